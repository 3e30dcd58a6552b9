// DKIM canonicalisation (RFC 6376 3.4): the header fields and the body in the form the
// signature hashes. The body is taken line by line and hashed as it comes, so that a message of
// any size costs one line of memory.
//
// Thread use: values and pure functions; a CDkimBodyHash belongs to one thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

typedef struct evp_md_ctx_st EVP_MD_CTX;

enum class EDkimCanon { Simple, Relaxed };

// One header field as it stands in the message (name, colon, value with its folding, without
// the CR LF that ends it) in its canonical form, with a CR LF at its end.
QByteArray CanonicalHeader(QByteArrayView field, EDkimCanon canon);

// The body hash (SHA-256) of the body lines fed to it.
class CDkimBodyHash
{
public:
    // `limit`: how many canonical bytes count (the l= tag); -1 for all.
    explicit CDkimBodyHash(EDkimCanon canon, qint64 limit = -1);
    ~CDkimBodyHash();
    CDkimBodyHash(const CDkimBodyHash&) = delete;
    CDkimBodyHash& operator=(const CDkimBodyHash&) = delete;

    // One body line as the recipient gets it, without its CR LF.
    void AddLine(QByteArrayView line);
    // Any run of body bytes: lines end at LF, a CR right before it is not part of the line.
    // What follows the last LF waits for the next call or for Finish.
    void Add(QByteArrayView bytes);
    // The raw digest. Call once, after the last line.
    QByteArray Finish();

private:
    void Emit(QByteArrayView bytes);

    EDkimCanon m_canon;
    qint64 m_limit;
    qint64 m_hashed = 0;
    qint64 m_emptyLines = 0;  // empty lines seen and not yet hashed: only a later line makes them count
    bool m_anyLine = false;
    QByteArray m_partial;
    QByteArray m_line;        // reused for the relaxed form of each line
    EVP_MD_CTX* m_ctx = nullptr;
};
