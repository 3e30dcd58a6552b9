// The rules of the stored message format that its writer (the SMTP session's spool writer) and
// its readers (local delivery, the relay, POP3) share: the envelope keys at the head of a spool
// file, and the white space that the trimming of a message's end removes.
//
// A spool file starts with its envelope, one entry a line: "x-sender: " and the sender, then
// "x-receiver: " and a recipient for each recipient. The writer puts the keys in lower case
// with one blank after the colon; readers take them in any letter case.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QByteArrayView>

inline constexpr char kEnvelopeSenderKey[] = "x-sender:";
inline constexpr char kEnvelopeReceiverKey[] = "x-receiver:";
// After the recipients, for mail the checks of incoming mail send to the recipients' Junk
// folder: "x-folder: Junk". Readers skip it as part of the envelope.
inline constexpr char kEnvelopeFolderKey[] = "x-folder:";
inline constexpr char kJunkFolderName[] = "Junk";

enum class EEnvelopeKey {
    None,   // not an envelope line: the envelope has ended
    Sender,
    Receiver,
    Folder,
};

// The envelope key that `line` (without its line end) begins with, in any letter case.
// `value` (when given) receives the rest of the line after the key, as it stands.
EEnvelopeKey EnvelopeKeyOf(QByteArrayView line, QByteArrayView* value = nullptr);

// White space as the trimming of a message's end sees it: blank, TAB, CR, LF, vertical tab,
// form feed.
constexpr bool IsTrimmedSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
