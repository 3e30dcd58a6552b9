// GMime's headers first: Qt's keyword macros must not reach GLib's.
#include <gmime/gmime.h>

#include "imap/imap_mime.h"

#include "imap/imap_writer.h"

#include <mutex>
#include <unistd.h>

namespace {
void InitGMime()
{
    static std::once_flag once;
    // call_once runs g_mime_init exactly once even when several session threads reach this at the
    // same time.
    std::call_once(once, [] { g_mime_init(); });
}

// A GObject reference released at the end of the scope.
template <typename T>
struct SRef
{
    // Holds one reference, which may be null; copying is deleted so the reference is released only
    // once.
    T* object = nullptr;
    explicit SRef(T* o) : object(o) {}
    ~SRef()
    {
        if (object)
            g_object_unref(object);
    }
    SRef(const SRef&) = delete;
    SRef& operator=(const SRef&) = delete;
};

QByteArray NString(const char* text)
{
    // A null C string becomes NIL; any other, even an empty one, is sent as an IMAP string.
    return text ? ImapString(QByteArrayView(text)) : QByteArray("NIL");
}

QByteArray Upper(const char* text)
{
    // Null is taken as the empty string, so this always gives a string, never NIL.
    return ImapString(QByteArray(text ? text : "").toUpper());
}

// "(" name value ... ")" or NIL (RFC 3501 section 9, "body-fld-param").
QByteArray Parameters(GMimeParamList* list)
{
    // A null or empty list gives NIL; otherwise the names (upper case) and values alternate in one
    // flat list.
    const int count = list ? g_mime_param_list_length(list) : 0;
    if (count == 0)
        return "NIL";
    QList<QByteArray> items;
    for (int i = 0; i < count; ++i) {
        GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
        items << Upper(g_mime_param_get_name(param)) << NString(g_mime_param_get_value(param));
    }
    return ImapList(items);
}

QByteArray Disposition(GMimeObject* object)
{
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    // A part without Content-Disposition gives NIL; otherwise the type and its parameters form a
    // two-item list.
    if (!disposition)
        return "NIL";
    return '(' + Upper(g_mime_content_disposition_get_disposition(disposition)) + ' '
           + Parameters(g_mime_content_disposition_get_parameters(disposition)) + ')';
}

// The address list of a header field, or NIL (RFC 3501 section 7.4.2, "env-from" ...).
void AppendAddresses(InternetAddressList* list, QList<QByteArray>* items)
{
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        const char* name = internet_address_get_name(address);
        // An absent or empty display name is NIL.
        const QByteArray shownName = name && *name ? NString(name) : QByteArray("NIL");
        // RFC 3501 marks a group by a start item whose mailbox is the group name and host NIL,
        // then its members, then an item of four NILs.
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // A group: its start (the name as the mailbox), the members, its end.
            items->append("(NIL NIL " + NString(name ? name : "") + " NIL)");
            AppendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), items);
            items->append("(NIL NIL NIL NIL)");
            continue;
        }
        const QByteArray addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        // Splitting at the last "@" keeps any earlier "@" in the local part: "a@b@c" gives local
        // "a@b" and host "c".
        const qsizetype at = addr.lastIndexOf('@');
        const QByteArray local = at < 0 ? addr : addr.left(at);
        // Without "@" the host stays null and is sent as NIL.
        const QByteArray host = at < 0 ? QByteArray() : addr.mid(at + 1);
        items->append('(' + shownName + " NIL " + ImapString(local) + ' '
                      + (host.isNull() ? QByteArray("NIL") : ImapString(host)) + ')');
    }
}

QByteArray AddressField(const QByteArray& header, const char* name)
{
    // An absent field is NIL; a field present but with nothing parsable also ends as NIL below.
    const QByteArray value = HeaderValue(header, name);
    if (value.isNull())
        return "NIL";
    // The parse may return null, which AppendAddresses treats as an empty list.
    InternetAddressList* list = internet_address_list_parse(nullptr, value.constData());
    QList<QByteArray> items;
    AppendAddresses(list, &items);
    if (list)
        g_object_unref(list);
    return items.isEmpty() ? QByteArray("NIL") : "(" + items.join() + ')';
}

QByteArray RawField(const QByteArray& header, const char* name)
{
    const QByteArray value = HeaderValue(header, name);
    // The value goes out unfolded but not decoded; encoded words stay as they are.
    return value.isNull() ? QByteArray("NIL") : ImapString(value);
}

// The file's bounds of a leaf part's content.
bool ContentBounds(GMimePart* part, qint64* start, qint64* end)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!stream)
        return false;
    *start = stream->bound_start;
    *end = stream->bound_end < 0 ? g_mime_stream_length(stream) + stream->bound_start : stream->bound_end;
    // false only for an inverted range.
    return *end >= *start;
}

qint64 CountLines(int fd, qint64 start, qint64 end, char* piece)
{
    qint64 lines = 0;
    for (qint64 at = start; at < end;) {
        const ssize_t got = ::pread(fd, piece, size_t(std::min<qint64>(kTextPiece, end - at)), off_t(at));
        if (got <= 0)
            break;
        // Lines are counted over raw file bytes; dropping stuffed dots changes no line count.
        lines += std::count(piece, piece + got, '\n');
        at += got;
    }
    return lines;
}

// Builds BODY or BODYSTRUCTURE text by walking the GMime tree; all reads share the caller's piece
// buffer and the message's descriptor.
class CStructureWriter
{
public:
    CStructureWriter(CImapMessageText& text, char* piece, bool extended)
        : m_text(text), m_fd(text.Fd()), m_piece(piece), m_extended(extended)
    {
    }

    QByteArray Write(GMimeObject* object)
    {
        // A structure deeper than 64 levels is told as an empty text/plain part, which bounds the
        // recursion on a crafted message.
        if (++m_depth > 64)
            return Plain(0, 0);   // nested beyond reason: told as text
        QByteArray text;
        if (GMIME_IS_MULTIPART(object))
            text = Multipart(GMIME_MULTIPART(object));
        else if (GMIME_IS_MESSAGE_PART(object))
            text = MessagePart(GMIME_MESSAGE_PART(object));
        else if (GMIME_IS_PART(object))
            text = Leaf(GMIME_PART(object));
        else
            text = Plain(0, 0);
        --m_depth;
        return text;
    }

    // The structure of a message that could not be taken apart: one text/plain part.
    static QByteArray Plain(qint64 size, qint64 lines)
    {
        // Only size and line count vary; the type, charset and encoding are fixed.
        return "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" " + QByteArray::number(size)
               + ' ' + QByteArray::number(lines) + ')';
    }

private:
    QByteArray Multipart(GMimeMultipart* multipart)
    {
        const int count = g_mime_multipart_get_count(multipart);
        QByteArray text = "(";
        // The children come first, then the subtype, as in RFC 3501 "body-type-mpart".
        for (int i = 0; i < count; ++i)
            text += Write(g_mime_multipart_get_part(multipart, i));
        // A multipart with no children still gets one body, since the grammar needs at least one.
        if (count == 0)
            text += Plain(0, 0);
        GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(multipart));
        text += ' ' + Upper(g_mime_content_type_get_media_subtype(type));
        if (m_extended)
            text += ' ' + Parameters(g_mime_content_type_get_parameters(type)) + ' '
                    + Disposition(GMIME_OBJECT(multipart)) + " NIL NIL";
        return text + ')';
    }

    QByteArray Basic(GMimeObject* object, const char* encoding, qint64 size)
    {
        GMimeContentType* type = g_mime_object_get_content_type(object);
        const char* description = g_mime_object_get_header(object, "Content-Description");
        // The order is that of "body-fields": type, subtype, parameters, id, description,
        // encoding, size.
        return Upper(g_mime_content_type_get_media_type(type)) + ' '
               + Upper(g_mime_content_type_get_media_subtype(type)) + ' '
               + Parameters(g_mime_content_type_get_parameters(type)) + ' '
               + NString(g_mime_object_get_content_id(object)) + ' ' + NString(description) + ' '
               + Upper(encoding) + ' ' + QByteArray::number(size);
    }

    QByteArray Extension(GMimeObject* object, const char* md5)
    {
        // BODY has no extension data, so nothing is appended.
        if (!m_extended)
            return {};
        return ' ' + NString(md5) + ' ' + Disposition(object) + ' '
               + NString(g_mime_object_get_header(object, "Content-Language")) + ' '
               + NString(g_mime_object_get_header(object, "Content-Location"));
    }

    QByteArray Leaf(GMimePart* part)
    {
        qint64 start = 0, end = 0;
        // When the bounds cannot be found, start and end stay 0 and the part is sized 0.
        ContentBounds(part, &start, &end);
        const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
        const char* encodingName = encoding == GMIME_CONTENT_ENCODING_DEFAULT
                                       ? "7BIT" : g_mime_content_encoding_to_string(encoding);
        // The size is counted in client octets, stuffed dots removed, so it matches what fetching
        // the part serves.
        QByteArray text = '(' + Basic(GMIME_OBJECT(part), encodingName, m_text.ClientLength(start, end, m_piece));
        GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
        if (g_mime_content_type_is_type(type, "text", "*"))
            text += ' ' + QByteArray::number(CountLines(m_fd, start, end, m_piece));
        return text + Extension(GMIME_OBJECT(part), g_mime_part_get_content_md5(part)) + ')';
    }

    QByteArray MessagePart(GMimeMessagePart* part)
    {
        GMimeMessage* message = g_mime_message_part_get_message(part);
        GMimeObject* body = message ? g_mime_message_get_mime_part(message) : nullptr;
        // The size of an encapsulated message is not kept by GMime's parser; its text is
        // written out once to count it.
        QByteArray written;
        if (message) {
            // The encapsulated message is written out through GMime, so its size and line count
            // are those of the written text, not of the file.
            gchar* raw = g_mime_object_to_string(GMIME_OBJECT(message), nullptr);
            written = raw;
            g_free(raw);
        }
        // The header runs to the first blank line, with the CR LF form tried first.
        QByteArray header = written.left(written.indexOf("\r\n\r\n") < 0 ? written.indexOf("\n\n") + 2
                                                                          : written.indexOf("\r\n\r\n") + 4);
        return '(' + Basic(GMIME_OBJECT(part), "7BIT", written.size()) + ' ' + EnvelopeOf(header) + ' '
               + (body ? Write(body) : Plain(0, 0)) + ' ' + QByteArray::number(written.count('\n'))
               + Extension(GMIME_OBJECT(part), nullptr) + ')';
    }

    CImapMessageText& m_text;
    int m_fd;
    char* m_piece;
    bool m_extended;
    int m_depth = 0;
};

// Parses the message in the file of `text`, its bodies left in the file.
GMimeMessage* ParseMessage(CImapMessageText& text, GMimeStream** stream)
{
    InitGMime();
    *stream = g_mime_stream_fs_new_with_bounds(text.Fd(), text.Served().start, text.FileSize());
    if (!*stream)
        return nullptr;
    // The stream must not close the descriptor; CImapMessageText owns it and closes it.
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(*stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(*stream);
    // Persisting the stream leaves the bodies in the file instead of copying them into memory.
    g_mime_parser_set_persist_stream(parser, TRUE);
    // The caller owns both the message and the stream and must release them; the stream is handed
    // back even when the parse fails.
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

// The object part numbers name (RFC 3501 section 6.4.5): in a multipart its children, in a
// message/rfc822 part the body of that message; part 1 of a single part is that part.
GMimeObject* FindPart(GMimeObject* object, const QList<int>& numbers)
{
    // Each number steps down one level: a message/rfc822 part is first replaced by its message's
    // body, then a multipart's child is chosen counting from 1. For [2, 1], the second child is
    // taken, then its first child or, if it is a single part, the part itself.
    for (const int number : numbers) {
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            object = inner ? g_mime_message_get_mime_part(inner) : nullptr;
            if (!object)
                return nullptr;
        }
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            if (number > g_mime_multipart_get_count(multipart))
                return nullptr;
            object = g_mime_multipart_get_part(multipart, number - 1);
        } else if (number != 1) {
            return nullptr;
        }
    }
    return object;
}

QByteArray WrittenHeaders(GMimeObject* object)
{
    gchar* headers = g_mime_object_get_headers(object, nullptr);
    QByteArray text = headers ? QByteArray(headers) : QByteArray();
    g_free(headers);
    // CR LF is first turned into LF and then every LF into CR LF, so mixed line ends become CR LF
    // without doubling: "a\r\nb\n" gives "a\r\nb\r\n".
    text.replace("\r\n", "\n").replace("\n", "\r\n");
    // The blank line after the header is added, as MIME sections include it.
    return text + "\r\n";
}

QByteArray Written(GMimeObject* object)
{
    gchar* raw = g_mime_object_to_string(object, nullptr);
    // A failed write gives an empty text.
    QByteArray text = raw ? QByteArray(raw) : QByteArray();
    g_free(raw);
    return text;
}
} // namespace

QByteArray EnvelopeOf(const QByteArray& header)
{
    // Set up here as well, since an envelope can be asked for without any parse.
    InitGMime();
    const QByteArray from = AddressField(header, "From");
    const QByteArray sender = AddressField(header, "Sender");
    const QByteArray replyTo = AddressField(header, "Reply-To");
    // RFC 3501 section 7.4.2: Sender and Reply-To default to From.
    return '(' + RawField(header, "Date") + ' ' + RawField(header, "Subject") + ' ' + from + ' '
           + (sender == "NIL" ? from : sender) + ' ' + (replyTo == "NIL" ? from : replyTo) + ' '
           + AddressField(header, "To") + ' ' + AddressField(header, "Cc") + ' '
           + AddressField(header, "Bcc") + ' ' + RawField(header, "In-Reply-To") + ' '
           + RawField(header, "Message-ID") + ')';
}

QByteArray BodyStructureOf(CImapMessageText& text, bool extended, char* piece)
{
    GMimeStream* stream = nullptr;
    GMimeMessage* message = ParseMessage(text, &stream);
    // Both references are released at scope end, the message before the stream since they are
    // declared in that order.
    SRef<GMimeStream> streamRef(stream);
    SRef<GMimeMessage> messageRef(message);
    GMimeObject* body = message ? g_mime_message_get_mime_part(message) : nullptr;
    if (!body) {
        // Whatever the message holds, the client gets a structure it can show.
        const qint64 size = text.Size() - text.Header().size();
        return CStructureWriter::Plain(size, CountLines(text.Fd(), text.FileSize() - size, text.FileSize(), piece));
    }
    return CStructureWriter(text, piece, extended).Write(body);
}

bool LocateSection(CImapMessageText& text, const SFetchItem& item, char* piece,
                   SSectionWindow* window, QByteArray* made)
{
    using EText = SFetchItem::EText;
    const qint64 headerSize = text.Header().size();
    // Without part numbers the windows come from the cached header and size, with no parse.
    if (item.part.isEmpty()) {
        switch (item.text) {
        case EText::Whole:
            *window = {0, text.Size(), false};
            return true;
        case EText::Header:
            *window = {0, headerSize, false};
            return true;
        case EText::Text:
            *window = {headerSize, text.Size() - headerSize, false};
            return true;
        case EText::HeaderFields:
        case EText::HeaderFieldsNot:
            *made = HeaderFields(text.Header(), item.fields, item.text == EText::HeaderFieldsNot);
            *window = {0, made->size(), true};
            return true;
        case EText::Mime:
            // MIME needs a part number, so it names nothing at the top level.
            return false;
        }
    }
    GMimeStream* stream = nullptr;
    GMimeMessage* message = ParseMessage(text, &stream);
    SRef<GMimeStream> streamRef(stream);
    SRef<GMimeMessage> messageRef(message);
    GMimeObject* body = message ? g_mime_message_get_mime_part(message) : nullptr;
    if (!body) {
        // A message without a structure is one part: part 1 is its text.
        if (item.part != QList<int>{1} || item.text != EText::Whole)
            return false;
        *window = {headerSize, text.Size() - headerSize, false};
        return true;
    }
    GMimeObject* part = FindPart(body, item.part);
    if (!part)
        return false;
    qint64 start = 0, end = 0;
    switch (item.text) {
    case EText::Whole:
        // A leaf part is served straight from the file, its file bounds turned into client
        // positions.
        if (GMIME_IS_PART(part) && ContentBounds(GMIME_PART(part), &start, &end)) {
            *window = {text.ClientOffset(start, piece), text.ClientLength(start, end, piece), false};
            return true;
        }
        // An encapsulated message or a multipart has no single range in the file, so its text is
        // written out again by GMime and served from memory.
        if (GMIME_IS_MESSAGE_PART(part)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
            *made = inner ? Written(GMIME_OBJECT(inner)) : QByteArray();
        } else {
            // A multipart's text: what stands between its header and its end, written again.
            const QByteArray whole = Written(part);
            // The LF form is the fallback; the CR LF form is used when found.
            const qsizetype split = whole.indexOf("\n\n") < 0 ? -1 : whole.indexOf("\n\n") + 2;
            const qsizetype crlf = whole.indexOf("\r\n\r\n");
            *made = crlf >= 0 ? whole.mid(crlf + 4) : split >= 0 ? whole.mid(split) : whole;
        }
        *window = {0, made->size(), true};
        return true;
    case EText::Mime:
        *made = WrittenHeaders(part);
        *window = {0, made->size(), true};
        return true;
    case EText::Header:
    case EText::HeaderFields:
    case EText::HeaderFieldsNot:
    case EText::Text: {
        // These name the header and text of an encapsulated message (message/rfc822).
        if (!GMIME_IS_MESSAGE_PART(part))
            return false;
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (!inner)
            return false;
        const QByteArray whole = Written(GMIME_OBJECT(inner));
        const qsizetype crlf = whole.indexOf("\r\n\r\n");
        // When no blank line is found the whole text is the header and TEXT is empty.
        const qsizetype split = crlf >= 0 ? crlf + 4 : whole.indexOf("\n\n") < 0 ? whole.size() : whole.indexOf("\n\n") + 2;
        const QByteArray header = whole.left(split);
        if (item.text == EText::Text)
            *made = whole.mid(split);
        else if (item.text == EText::Header)
            *made = header;
        else
            *made = HeaderFields(header, item.fields, item.text == EText::HeaderFieldsNot);
        *window = {0, made->size(), true};
        return true;
    }
    }
    return false;
}

QByteArray DecodeHeaderText(const QByteArray& value)
{
    InitGMime();
    gchar* decoded = g_mime_utils_header_decode_text(nullptr, value.constData());
    // When decoding gives null, the value comes back unchanged.
    QByteArray text = decoded ? QByteArray(decoded) : value;
    g_free(decoded);
    return text;
}
