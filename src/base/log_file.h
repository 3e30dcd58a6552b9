// The server's log file: an append-only text file with the local date and time in front of
// every line. Used on the main thread only; worker threads post their lines to the engine.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <functional>

class CLogFile
{
public:
    CLogFile() = default;
    ~CLogFile() { Close(); }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Closes any open file, remembers the path and opens it for appending, creating it when
    // missing. On failure the error sink gets "Cannot create or open file: '%s'" and the file
    // stays closed (later writes do nothing).
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return m_file.isOpen(); }

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    // Writes the bytes when the file is open and writing is enabled.
    void Write(const QByteArray& text);
    // Date, time, the text, CR LF.
    void WriteLine(const QString& text);
    // Close, delete, open again and write "*** CLEARED LOGFILE ***".
    void Clear();
    const QString& Path() const { return m_path; }

    // Where the operator is told that the file could not be opened: a message box in the
    // console, standard error in the daemon.
    void SetErrorSink(std::function<void(const QString& text, const QString& caption)> sink)
    {
        m_errorSink = std::move(sink);
    }

    // "%02d/%02d/%04d " month, day, year and "%02d:%02d:%02d.%03d " of a local time.
    static QByteArray FormatDate(const QDateTime& time);
    static QByteArray FormatTime(const QDateTime& time);
    // The file line of a logged message: date, time, "[", thread id, "] ", message, CR LF.
    static QByteArray FormatLogLine(const QDateTime& time, quint64 threadId, const QString& message);
    // `message` with every control character written out ("\r", "\n", "\t", "\x1b", the C1
    // range as "\u0085"...), so that a client's text can neither start a line of its own in
    // the log nor reach an administrator's terminal as an escape sequence. The server's own
    // multi-line replies are written on one line too: a message's first bytes, logged with the
    // reply that sends it, are anybody's text.
    static QString EscapeControls(const QString& message);
    // "LogPath" with its trailing slashes removed (or the program's folder when empty),
    // followed by "/larkmail.log".
    static QString BuildPath(const QString& logPath, const QString& programFolder);

    static constexpr const char* kStartLine = "*** APPLICATION STARTED ***";
    static constexpr const char* kStopLine = "*** APPLICATION STOPPED ***";
    static constexpr const char* kClearedLine = "*** CLEARED LOGFILE ***";

private:
    bool m_enabled = false;
    QFile m_file;
    QString m_path;
    std::function<void(const QString&, const QString&)> m_errorSink;
};
