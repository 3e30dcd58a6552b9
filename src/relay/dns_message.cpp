#include "relay/dns_message.h"

namespace {

// A real name needs far fewer pointers than this (each one must lead to at least one label of
// the 255 characters); more means the pointers run in a circle.
constexpr int kMaxPointers = 128;

class CReader
{
public:
    explicit CReader(const QByteArray& data) : m_data(data) {}

    int Size() const { return int(m_data.size()); }
    quint8 Byte(int pos) const { return quint8(m_data[pos]); }
    quint16 U16(int pos) const { return quint16((Byte(pos) << 8) | Byte(pos + 1)); }
    quint32 U32(int pos) const { return (quint32(U16(pos)) << 16) | U16(pos + 2); }

    // Reads the name at `pos`, whose own bytes must lie before `limit`; a compression pointer
    // may lead anywhere in the datagram. `next` is the position just behind the name as it
    // stands at `pos` (behind its zero byte, or behind the first pointer).
    bool ReadName(int pos, int limit, QString& name, int& next) const
    {
        QByteArray text;
        int p = pos;
        int bound = limit;
        int pointers = 0;
        bool jumped = false;
        for (;;) {
            if (p < 0 || p >= bound)
                return false;
            const quint8 c = Byte(p);
            if (c == 0) {
                if (!jumped)
                    next = p + 1;
                break;
            }
            if ((c & 0xC0) == 0xC0) {  // RFC 1035 4.1.4
                if (p + 1 >= bound || ++pointers > kMaxPointers)
                    return false;
                if (!jumped)
                    next = p + 2;
                jumped = true;
                p = ((c & 0x3F) << 8) | Byte(p + 1);
                bound = Size();
                continue;
            }
            if (c > CDnsMessage::kMaxLabel) {  // reserved label types: skipped
                ++p;
                continue;
            }
            if (p + 1 + c > bound)
                return false;
            text.append(m_data.constData() + p + 1, c);
            text.append('.');
            if (text.size() > CDnsMessage::kMaxName + 1)
                return false;
            p += 1 + c;
        }
        if (!text.isEmpty())
            text.chop(1);
        name = QString::fromLatin1(text);
        return true;
    }

    bool ReadQuestion(int pos, SDnsQuestion& q, int& next) const
    {
        int p = 0;
        if (!ReadName(pos, Size(), q.name, p) || p + 4 > Size())
            return false;
        q.type = U16(p);
        q.qclass = U16(p + 2);
        next = p + 4;
        return true;
    }

    bool ReadRecord(int pos, SDnsRecord& r, int& next) const
    {
        int p = 0;
        if (!ReadName(pos, Size(), r.name, p) || p + 10 > Size())
            return false;
        r.type = U16(p);
        r.rclass = U16(p + 2);
        r.ttl = U32(p + 4);
        r.rdlength = U16(p + 8);
        p += 10;
        const int end = p + r.rdlength;
        if (end > Size() || !ReadData(r.type, p, end, r.data))
            return false;
        if (r.type == CDnsMessage::kTypeTxt)
            r.value = ReadStrings(p, end);
        else if (r.type == CDnsMessage::kTypeSrv)
            ReadService(p, end, r.value);  // a broken one keeps an empty value
        // The data length decides where the next record starts (RFC 1035 3.2.1), so data
        // longer than its type needs cannot shift the records behind it.
        next = end;
        return true;
    }

private:
    // RFC 1035 3.3.14: one or more <character-string>s, each a length byte and its bytes. A
    // string that runs past the data keeps the bytes before it.
    QByteArray ReadStrings(int p, int end) const
    {
        QByteArray joined;
        while (p < end) {
            const int length = Byte(p);
            if (p + 1 + length > end)
                break;
            joined.append(m_data.constData() + p + 1, length);
            p += 1 + length;
        }
        return joined;
    }

    // RFC 2782: priority, weight and port, then the target name.
    void ReadService(int p, int end, QByteArray& text) const
    {
        QString target;
        int unused = 0;
        if (end - p < 7 || !ReadName(p + 6, end, target, unused))
            return;
        text = QByteArray::number(U16(p)) + ' ' + QByteArray::number(U16(p + 2)) + ' '
               + QByteArray::number(U16(p + 4)) + ' '
               + (target.isEmpty() ? QByteArray(".") : target.toLatin1());  // the root: no service
    }

    bool ReadData(quint16 type, int p, int end, QString& text) const
    {
        int unused = 0;
        switch (type) {
        case 1:  // A
            if (end - p < 4)
                return false;
            text = QString::asprintf("%u.%u.%u.%u", Byte(p), Byte(p + 1), Byte(p + 2), Byte(p + 3));
            return true;
        case 28: {  // AAAA
            if (end - p < 16)
                return false;
            QStringList groups;
            for (int i = 0; i < 8; ++i)
                groups << QString::number(U16(p + 2 * i), 16);
            text = groups.join(QLatin1Char(':'));
            return true;
        }
        case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12:
            return ReadName(p, end, text, unused);
        case 15: {  // MX
            if (end - p < 2)
                return false;
            QString exchange;
            if (!ReadName(p + 2, end, exchange, unused))
                return false;
            text = QString::asprintf("%02u ", unsigned(U16(p))) + exchange;
            return true;
        }
        default:
            text = QStringLiteral("Unsupported");
            return true;
        }
    }

    const QByteArray& m_data;
};

void PutU16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

}  // namespace

bool CDnsMessage::BuildMxQuery(quint16 id, const QByteArray& domain, QByteArray& packet)
{
    return BuildQuery(id, domain, kTypeMx, packet);
}

bool CDnsMessage::BuildQuery(quint16 id, const QByteArray& domain, quint16 type, QByteArray& packet)
{
    packet.clear();
    if (domain.size() > kMaxName)
        return false;
    QByteArray out;
    PutU16(out, id);
    PutU16(out, kFlagRecursionDesired);
    PutU16(out, 1);  // QDCOUNT
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    // A trailing dot stands for the root, whose empty label the final zero byte already is, and
    // the empty name is the root itself. Written as a label of its own, that empty label would
    // end the name early and shift the type and class behind it by a byte.
    QByteArray name = domain;
    if (name.endsWith('.'))
        name.chop(1);
    // One scan: each '.' and the end of the text close the label gathered so far.
    QByteArray label;
    for (qsizetype i = 0; i <= name.size() && !name.isEmpty(); ++i) {
        if (i == name.size() || name[i] == '.') {
            out.append(char(label.size()));
            out.append(label);
            label.clear();
        } else {
            if (label.size() == kMaxLabel)
                return false;
            label.append(name[i]);
        }
    }
    out.append('\0');
    PutU16(out, type);
    PutU16(out, kClassIn);
    packet = out;
    return true;
}

CDnsMessage CDnsMessage::Decode(const QByteArray& datagram)
{
    CDnsMessage m;
    const CReader in(datagram);
    if (in.Size() < 12)
        return m;
    m.id = in.U16(0);
    m.flags = in.U16(2);
    m.qdcount = in.U16(4);
    m.ancount = in.U16(6);
    m.nscount = in.U16(8);
    m.arcount = in.U16(10);

    int pos = 12;
    for (int i = 0; i < m.qdcount; ++i) {
        SDnsQuestion q;
        if (!in.ReadQuestion(pos, q, pos))
            return m;
        m.questions.append(q);
    }
    QList<SDnsRecord>* sections[3] = {&m.answers, &m.authority, &m.additional};
    const int counts[3] = {m.ancount, m.nscount, m.arcount};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < counts[s]; ++i) {
            SDnsRecord r;
            if (!in.ReadRecord(pos, r, pos))
                return m;
            sections[s]->append(r);
        }
    }
    m.complete = true;
    return m;
}
