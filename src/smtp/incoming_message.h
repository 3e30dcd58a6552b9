// The text of the message an SMTP session is receiving, from the first byte after the 354 reply
// to the terminating line included, and its filing as a spool file.
//
// A session's memory must not grow with the message: the first kMemoryLimit bytes are kept in
// memory, and a message that grows beyond that goes on into a body file in the drop folder
// (CSpoolBody), which the spool file is then assembled from. Most mail is smaller than the
// limit and so costs no body file at all.
//
// Thread use: one object per SMTP session, on its thread.
#pragma once

#include "smtp/header_filter.h"
#include "smtp/spool_writer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class CIncomingMessage
{
public:
    static constexpr qsizetype kMemoryLimit = 64 * 1024;

    // Starts an empty message; a body file, if one is needed, goes under `mailFolder`. With
    // `filtered`, the header section is kept for the checks and Authentication-Results fields
    // claiming `hostName` are left out (CHeaderFilter).
    void Begin(const QString& mailFolder, bool filtered = false, const QByteArray& hostName = {});
    // The header section kept (filtered messages only).
    const QByteArray& Header() const { return m_filter.Header(); }
    // The whole text received so far, read back from memory or the body file (for the
    // checks that need the body); false when it cannot be read.
    bool ReadText(QByteArray* text);
    // Appends received bytes, unchanged. A failure to store them is remembered and reported
    // by Write, so that the session can read on to the end of the data.
    void Append(QByteArrayView bytes);
    // Forgets the text (and deletes a body file).
    void Discard();
    // Writes the spool file "<drop folder>/<messageId>.eml" durably and forgets the text.
    // True with the file's `path`, or false with `error` and no file.
    bool Write(const QString& mailFolder, const QString& messageId, const SpoolEnvelope& envelope,
               QString* path, QString* error);

private:
    void Store(QByteArrayView bytes);

    CHeaderFilter m_filter;
    bool m_filtered = false;
    QString m_bodyFolder;
    QByteArray m_memory;
    CSpoolBody m_body;
    bool m_inFile = false;      // the text went on into the body file
    QString m_bodyError;        // why the body file could not be made
};
