// The DNS records of a mail domain: what is printed, and what the check makes of the answers.
#include "mailauth/mail_dns_records.h"

#include "fake_resolver.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

SMailDnsInputs Inputs()
{
    SMailDnsInputs in;
    in.domain = "Example.org";
    in.hostName = "mail.example.org";
    // The first key's text is 18 characters of tags plus 400 of key, 418 in all, so it cannot fit
    // one DNS string of 255; the second key fits in one.
    in.dkimKeys = {{"lark202612", "v=DKIM1; k=rsa; p=" + QByteArray(400, 'A')},
                   {"lark202612b", "v=DKIM1; k=ed25519; p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}};
    // A port of 0 is expected to come out as "SRV 0 0 0 .", with a target of "." and not the host
    // name.
    in.services = {{"_submissions._tcp", 465}, {"_imaps._tcp", 0}};
    return in;
}

TEST(MailDnsRecords, ZoneLines)
{
    SMailDnsInputs in = Inputs();
    const QString zone = FormatZoneLines(BuildMailDnsRecords(in), in.hostName);
    for (const char* line : {
             "example.org. 3600 IN MX 10 mail.example.org.",
             "example.org. 3600 IN TXT \"v=spf1 mx ~all\"",
             "mail.example.org. 3600 IN TXT \"v=spf1 a ~all\"",
             "_dmarc.example.org. 3600 IN TXT \"v=DMARC1; p=none; rua=mailto:postmaster@example.org\"",
             "_smtp._tls.example.org. 3600 IN TXT \"v=TLSRPTv1; rua=mailto:postmaster@example.org\"",
             "_submissions._tcp.example.org. 3600 IN SRV 0 1 465 mail.example.org.",
             "_imaps._tcp.example.org. 3600 IN SRV 0 0 0 .",
             "lark202612b._domainkey.example.org. 3600 IN TXT \"v=DKIM1; k=ed25519; "
             "p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\"",
         }) {
        // The newline after each line means the expected text must end the record there, not just
        // begin it.
        EXPECT_TRUE(zone.contains(QLatin1String(line) + u'\n')) << line << "\n" << zone.toStdString();
    }
    // Every record line follows the comment that says what it is for.
    const QStringList lines = zone.trimmed().split(u'\n');
    // Counting from 0, the even lines are checked to start with "; ". The closing line is a
    // comment about the PTR record, not a record.
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
        EXPECT_TRUE(lines[i].startsWith("; ")) << lines[i].toStdString();
    EXPECT_TRUE(lines.last().startsWith("; the PTR record"));

    // The long key is cut into strings of 255 characters at most.
    const QByteArray text = in.dkimKeys[0].dnsText;
    // Worked: 418 characters split into 255 and 163, written as two quoted strings on one line,
    // separated by a space.
    const QString key = "lark202612._domainkey.example.org. 3600 IN TXT \"" + text.left(255) + "\" \""
                        + text.mid(255) + "\"\n";
    EXPECT_TRUE(zone.contains(key)) << zone.toStdString();

    // Internet addresses of the host name join both SPF records.
    in.publicAddresses = {"192.0.2.1"};
    const QString withAddress = FormatZoneLines(BuildMailDnsRecords(in), in.hostName);
    EXPECT_TRUE(withAddress.contains("example.org. 3600 IN TXT \"v=spf1 mx ip4:192.0.2.1 ~all\""));
    EXPECT_TRUE(withAddress.contains("mail.example.org. 3600 IN TXT \"v=spf1 a ip4:192.0.2.1 ~all\""));

    // These are fresh inputs without the address. The fourth record is expected to be the longer
    // DKIM key, so the order of the built records matters here.
    const QJsonArray json = RecordsToJson(BuildMailDnsRecords(Inputs()));
    const QJsonObject dkim = json[3].toObject();
    EXPECT_EQ(dkim["name"].toString(), "lark202612._domainkey.example.org.");
    EXPECT_EQ(dkim["strings"].toArray().size(), 2);
}

TEST(MailDnsRecords, CheckSaysPresentMissingOrDifferent)
{
    const SMailDnsInputs in = Inputs();
    const QList<SMailDnsRecord> records = BuildMailDnsRecords(in);
    CFakeResolver dns;
    const auto add = [&dns](const QByteArray& name, EDnsType type, const QList<QByteArray>& records) {
        SDnsAnswer answer;
        answer.status = SDnsAnswer::EStatus::Found;
        answer.records = records;
        dns.SetAnswer(name, type, answer);
    };
    // Each built record is served back unchanged under its name without the trailing dot. The
    // answers set after this loop for the same name and type are the ones the expectations assume.
    for (const SMailDnsRecord& r : records)
        add(r.name.chopped(1).toLatin1(), r.type, {r.value});
    // Another kind of TXT record beside SPF does not count; another SPF record differs.
    add("example.org", EDnsType::TXT, {"google-site-verification=x", "v=spf1 -all"});
    // A NoRecords answer is expected to give "missing", with "no record" as what was found.
    dns.SetAnswer("_dmarc.example.org", EDnsType::TXT, SDnsAnswer{SDnsAnswer::EStatus::NoRecords, {}, -1, {}});
    add("example.org", EDnsType::MX, {"10 MAIL.example.org"});
    add("mail.example.org", EDnsType::A, {"192.0.2.1", "192.0.2.2"});
    add("1.2.0.192.in-addr.arpa", EDnsType::PTR, {"mail.example.org"});
    // The PTR of the second address names another host, so it is expected to be "different".
    add("2.2.0.192.in-addr.arpa", EDnsType::PTR, {"host.provider.test"});

    QMap<QString, QString> states;
    QMap<QString, QStringList> found;
    for (const SMailDnsCheck& check : CheckMailDnsRecords(records, in.hostName, dns)) {
        states[check.what] = CheckStateName(check.state);
        found[check.what] = check.found;
    }
    EXPECT_EQ(states["example.org. MX"], "present");  // names compare without regard to case
    EXPECT_EQ(states["example.org. TXT"], "different");
    EXPECT_EQ(found["example.org. TXT"], QStringList{"v=spf1 -all"});
    EXPECT_EQ(states["_dmarc.example.org. TXT"], "missing");
    EXPECT_EQ(found["_dmarc.example.org. TXT"], QStringList{"no record"});
    EXPECT_EQ(states["_imaps._tcp.example.org. SRV"], "present");
    EXPECT_EQ(states["lark202612._domainkey.example.org. TXT"], "present");
    EXPECT_EQ(states["PTR of 192.0.2.1"], "present");
    EXPECT_EQ(states["PTR of 192.0.2.2"], "different");
    EXPECT_EQ(found["PTR of 192.0.2.2"], QStringList{"host.provider.test"});
    EXPECT_EQ(states.count(), int(records.size()) + 2);
}

}  // namespace
