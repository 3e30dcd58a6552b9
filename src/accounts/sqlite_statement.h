// Small helpers over the SQLite C interface for the mailbox index: a prepared statement that is
// finalised when it goes, a transaction that is rolled back unless committed, and error texts.
//
// Thread use: as the connection they are used with (one thread).
#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace IndexSql {

// One prepared statement, finalised when it goes.
class CSqlStatement
{
public:
    CSqlStatement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~CSqlStatement() { sqlite3_finalize(m_stmt); }
    CSqlStatement(const CSqlStatement&) = delete;
    CSqlStatement& operator=(const CSqlStatement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK; }
    void Bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    void Bind(int index, const QByteArray& value)
    {
        sqlite3_bind_text(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_stmt ? sqlite3_step(m_stmt) : m_rc; }
    // Runs a statement that returns no rows, ready to be bound and run again.
    bool Run()
    {
        const int rc = Step();
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE;
    }
    void Reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    qint64 Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QByteArray(text ? text : "", sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// The result code of the last failure DbError described on this thread.
inline thread_local int t_lastFailure = SQLITE_OK;

// The text of `db`'s last failure; its code is kept in t_lastFailure.
inline QString DbError(sqlite3* db, const QString& what)
{
    t_lastFailure = db ? sqlite3_errcode(db) : SQLITE_NOMEM;
    return QStringLiteral("%1: %2").arg(what, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
}

// True when that failure was a damaged database file.
inline bool LastFailureWasDamage()
{
    return (t_lastFailure & 0xff) == SQLITE_CORRUPT || (t_lastFailure & 0xff) == SQLITE_NOTADB;
}

inline bool Exec(sqlite3* db, const char* sql, QString* error)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    *error = DbError(db, QStringLiteral("mailbox index"));
    return false;
}

// Ends a write transaction: rolled back unless committed.
class CSqlTransaction
{
public:
    explicit CSqlTransaction(sqlite3* db) : m_db(db) {}
    ~CSqlTransaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // BEGIN IMMEDIATE: the write lock now, waiting (bounded) for another writer.
    bool Begin(QString* error) { return (m_open = Exec(m_db, "BEGIN IMMEDIATE", error)); }
    // A read snapshot that holds still for the statements in it.
    bool BeginRead(QString* error) { return (m_open = Exec(m_db, "BEGIN", error)); }
    bool Commit(QString* error)
    {
        if (!Exec(m_db, "COMMIT", error))
            return false;
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

} // namespace IndexSql
