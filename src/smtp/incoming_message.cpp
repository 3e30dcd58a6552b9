/*
 * Collects the text of a message being received, optionally passed through the header filter
 * first, and keeps it in memory until it would pass kMemoryLimit, after which all of it goes into
 * a body file. ReadText and Write then take the text from whichever place holds it. Begin starts
 * each message, and Write or Discard ends it.
 */
#include "smtp/incoming_message.h"

#include <QFile>

void CIncomingMessage::Begin(const QString& mailFolder, bool filtered, const QByteArray& hostName)
{
    // Discarding first keeps text or a body file left from an earlier message out of this one.
    Discard();
    m_bodyFolder = mailFolder;
    m_filtered = filtered;
    m_filter.Begin(hostName);
}

void CIncomingMessage::Append(QByteArrayView bytes)
{
    if (!m_filtered) {
        Store(bytes);
        return;
    }
    const QByteArray kept = m_filter.Feed(bytes);
    Store(kept);
}

bool CIncomingMessage::ReadText(QByteArray* text)
{
    if (m_filtered)
        Store(m_filter.Finish());
    if (!m_inFile) {
        *text = m_memory;
        return true;
    }
    if (!m_bodyError.isEmpty() || m_body.Failed() || !m_body.Flush())
        return false;
    QFile file(m_body.Path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = file.readAll();
    return file.error() == QFileDevice::NoError;
}

void CIncomingMessage::Store(QByteArrayView bytes)
{
    // With 60 KiB held, 4 KiB more makes exactly 64 KiB and stays in memory; 5 KiB more passes the
    // limit and moves everything to the file.
    if (!m_inFile && m_memory.size() + bytes.size() <= kMemoryLimit) {
        m_memory.append(bytes.data(), bytes.size());
        return;
    }
    if (!m_inFile) {
        // m_inFile stays set until Discard, so even small later appends go to the file; the bytes
        // already in memory are written first to keep their order.
        m_inFile = true;
        if (m_body.Create(m_bodyFolder, &m_bodyError))
            m_body.Append(m_memory);
        m_memory = QByteArray();
    }
    // Without a body file every append fails, and the failure is remembered for Write.
    m_body.Append(bytes.data(), bytes.size());
}

void CIncomingMessage::Discard()
{
    m_memory = QByteArray();
    m_body.Discard();
    m_inFile = false;
    m_bodyError.clear();
}

bool CIncomingMessage::Write(const QString& mailFolder, const QString& messageId,
                             const SpoolEnvelope& envelope, QString* path, QString* error)
{
    if (m_filtered)
        Store(m_filter.Finish());
    bool ok = false;
    if (!m_inFile) {
        ok = WriteSpoolFile(mailFolder, messageId, envelope, m_memory, path, error);
    } else if (!m_bodyError.isEmpty()) {
        if (error)
            *error = m_bodyError;
    } else {
        ok = WriteSpoolFile(mailFolder, messageId, envelope, m_body, path, error);
    }
    // The text is forgotten whether the write succeeded or not, so a failed Write cannot be
    // repeated with the same text.
    Discard();
    return ok;
}
