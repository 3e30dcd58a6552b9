/*
 * Reads comma-separated addresses and CIDR ranges into (address, prefix length) pairs, and tests a
 * client address against them.
 */
#include "mailauth/trusted_networks.h"

#include <QStringList>

bool ParseNetworkList(const QString& text, NetworkList* networks, QString* error)
{
    networks->clear();
    for (const QString& part : text.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        QPair<QHostAddress, int> network;
        if (entry.contains(u'/')) {
            // parseSubnet gives a null address and length -1 for a bad range, which the check
            // below catches.
            network = QHostAddress::parseSubnet(entry);
        } else {
            network.first = QHostAddress(entry);
            // A single address becomes a full-length range: /32 for IPv4, /128 otherwise.
            network.second = network.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        }
        if (network.first.isNull() || network.second < 0) {
            *error = QStringLiteral("\"%1\" is neither an address nor a range (as 192.0.2.0/24)").arg(entry);
            return false;
        }
        networks->append(network);
    }
    return true;
}

bool IsInNetworks(const QHostAddress& address, const NetworkList& networks)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    const QHostAddress client = ok ? QHostAddress(v4) : address;
    for (const auto& network : networks) {
        if (client.isInSubnet(network.first, network.second))
            return true;
    }
    return false;
}
