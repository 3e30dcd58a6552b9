/*
 * Parses, masks and checks the parts of a predefined mail server entry; each function works on the
 * text it is given alone.
 */
#include "relay/predefined_server.h"

#include <QStringList>

SPredefinedServer ParsePredefinedServer(const QString& entry)
{
    // Fields after the fifth are ignored. The domain is lowered but not trimmed.
    const QStringList fields = entry.split(u'|');
    SPredefinedServer server;
    server.domain = fields.value(0).toLower();
    server.server = fields.value(1).trimmed();
    server.user = fields.value(2).trimmed();
    server.password = fields.value(3);
    server.fingerprint = fields.value(4).trimmed();
    return server;
}

QString HidePredefinedPassword(const QString& entry)
{
    QStringList fields = entry.split(u'|');
    // Split and join give back the text unchanged except for the password, so an entry with fewer
    // than four fields comes back as typed.
    if (fields.size() > 3 && !fields[3].isEmpty())
        fields[3] = QStringLiteral("****");
    return fields.join(u'|');
}

QByteArray ParseSha256Fingerprint(const QString& text)
{
    QString hex = text.trimmed();
    // Either every pair of digits is followed by a ":" but the last, or none is.
    if (hex.contains(u':')) {
        // An empty piece, as from "AA::BB" or a trailing colon, fails the size test.
        const QStringList pairs = hex.split(u':');
        for (const QString& pair : pairs) {
            if (pair.size() != 2)
                return QByteArray();
        }
        hex = pairs.join(QString());
    }
    // Example: 32 pairs joined by 31 colons, or 64 digits without any colon, give 32 bytes.
    if (hex.size() != 64)
        return QByteArray();
    for (const QChar c : hex) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return QByteArray();
    }
    return QByteArray::fromHex(hex.toLatin1());
}
