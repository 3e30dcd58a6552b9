/*
 * Holds the table of larkspanctl subcommands and the output helpers they share. CtlCommands builds
 * the list once, FindCtlCommand looks a name up in it, and UsageError uses that lookup to print
 * the matching usage lines. Report, Refuse and UsageError each print their message and return the
 * exit code a subcommand hands back, so a subcommand can end with "return Report(...)". PrintLine
 * writes to standard output and PrintNote to standard error, both after conversion to the local
 * 8-bit encoding.
 */
#include "ctl_commands.h"

#include "settings/settings_service.h"

#include <cstdio>

const QList<SCtlCommand>& CtlCommands()
{
    // The function-local static is built on the first call and lives until the program ends, so
    // the pointer FindCtlCommand returns stays valid. Each entry holds name, usage forms separated
    // by "\n", summary, details and the function that runs it.
    static const QList<SCtlCommand> commands{
        {"domain", "domain list\ndomain add DOMAIN\ndomain remove DOMAIN",
         "the local domains, whose mail is delivered into the mailboxes",
         "A domain name is letters, digits and hyphens in labels of 1 to 63 characters,\n"
         "separated by dots; a single label such as \"office\" is allowed.",
         &RunDomain},
        {"user",
         "user list\nuser add NAME [--full-name TEXT] [--password-stdin] [--start-empty]\n"
         "user passwd NAME [--password-stdin]\nuser remove NAME [--delete-mail]",
         "the user accounts and their mailbox folders",
         "A name is letters, digits and . - _ +, not starting with \".\". The password is\n"
         "asked twice on the terminal, or read from the first line of standard input\n"
         "with --password-stdin; it is never taken from the command line and cannot be\n"
         "empty. add makes the mailbox folder; remove --delete-mail removes it with its\n"
         "messages. The admin account cannot be removed. A removed account's kept folder\n"
         "gets no more mail; a new account of that name takes its messages, or with\n"
         "--start-empty starts empty and the old folder is kept as NAME.old-DATE.",
         &RunUser},
        {"filter",
         "filter list\nfilter add ADDRESS[-END] [--description TEXT]\n"
         "filter remove ADDRESS[-END]\nfilter mode [none|deny-listed|allow-listed]",
         "the IP address filter and its mode",
         "An address is four parts 0-255 separated by dots; \"*\" stands for any part of a\n"
         "single address (10.*.*.*). A range is START-END. mode none admits everyone,\n"
         "deny-listed refuses the listed addresses, allow-listed admits only them.",
         &RunFilter},
        {"forward", "forward list\nforward add FROM TO\nforward remove FROM",
         "forward rules that rewrite recipient addresses",
         "FROM and TO are address patterns (\"*\" and \"?\" match); remove takes every rule\n"
         "of that FROM.",
         &RunForward},
        {"block", "block list\nblock add ADDRESS\nblock remove ADDRESS",
         "senders whose mail is refused", "ADDRESS is an address pattern (\"*\" and \"?\" match).",
         &RunBlock},
        {"mx", "mx list\nmx add DOMAIN HOST[:PORT] [--user USER --password-stdin] [--fingerprint FP]\n"
               "mx remove DOMAIN",
         "predefined mail servers used instead of a DNS MX lookup",
         "DOMAIN is a domain name, or \"*\" for every domain without a record of its own.\n"
         "With --user the server is a smart host: mail goes to it over TLS only (port 465: TLS\n"
         "from the start; other ports: STARTTLS), after a login with the password read from\n"
         "standard input. --fingerprint pins the SHA-256 fingerprint of its certificate\n"
         "(AA:BB:...) instead of checking it against the system's trusted authorities.",
         &RunMx},
        {"get", "get KEY", "one setting's value",
         "KEY is a key of the section \"Settings\" (\"Port\") or \"Section/Key\"\n"
         "(\"RemoteIP/WebSite\"); see \"larkspanctl settings\" for all of them.",
         &RunGet},
        {"set", "set KEY VALUE\nset KEY --password-stdin", "change one setting",
         "The value is checked against the setting's type and range. A password setting\n"
         "takes its value from standard input or the terminal, never from the command line.",
         &RunSet},
        {"settings", "settings", "every setting with its value and default",
         "A \"*\" marks the values that differ from their default; passwords show as ****.",
         &RunSettings},
        {"status", "status",
         "whether a server runs on these settings, its ports and mailbox counts",
         "Exit status 3 when no server runs.", &RunStatus},
        {"reload", "reload", "make the running server read its settings again",
         "Sends the running larkspand SIGHUP and waits (at most 10 seconds) until it has\n"
         "read its settings, lists and accounts again. Exit status 3 when no server runs.",
         &RunReload},
        {"queue", "queue list\nqueue retry [ID]\nqueue delete ID [--bounce]",
         "the relay queue: messages waiting for a remote mail server",
         "list shows each message with its sender, the recipients still to serve, the\n"
         "tries so far, the next try and the last error. retry makes the message ID, or\n"
         "every message, due at once. delete removes the message ID from the queue; with\n"
         "--bounce its sender first gets a delivery report that it was not delivered to\n"
         "the remaining recipients. ID is a name that list shows (\".eml\" may be left\n"
         "out). After a change a running server is told (SIGUSR1) to look at the queue at\n"
         "once, and larkspanctl waits at most 10 seconds for its answer; without a\n"
         "running server the change takes effect at its next start.",
         &RunQueue},
        {"dkim",
         "dkim list [DOMAIN]\ndkim generate DOMAIN [--algorithm rsa|ed25519] [--bits 2048] [--selector NAME]\n"
         "dkim rotate DOMAIN\ndkim remove DOMAIN SELECTOR",
         "the DKIM keys that sign the mail the relay sends",
         "Keys are kept beside the settings file (folder dkim/, readable by its owner only)\n"
         "for a local domain or the host name. generate makes an RSA key of 2048 bits, or an\n"
         "Ed25519 key with --algorithm ed25519, under a selector named after the month\n"
         "(lark202612) unless --selector names one. list shows each key with the text of\n"
         "the DNS record to publish. rotate makes a new key of each kind the domain has under\n"
         "a new selector; mail is signed with the newest key of each kind, and the old keys\n"
         "stay until they are removed. remove deletes the key of a selector.",
         &RunDkim},
        {"dns", "dns records DOMAIN\ndns check DOMAIN",
         "the DNS records a mail domain needs, printed or checked",
         "records prints zone-file lines, each after a comment saying what it is for: MX,\n"
         "SPF of the domain and of the host name, the DKIM key of every selector, DMARC,\n"
         "TLS reporting and the SRV records of the mail services (\"0 0 0 .\" for those\n"
         "that are off); --json gives the same as data. check asks the DNS server of the\n"
         "settings (or the system's) for each record and says present, missing or different\n"
         "(with what it found), then checks the PTR of the addresses the host name has.\n"
         "Exit status 0 when everything is present, 1 otherwise.",
         &RunDns},
        {"cert", "cert status\ncert renew", "the TLS certificate: where it comes from, renewal",
         "status shows whether the certificate is a file named in \"TlsCertificate\", one\n"
         "from the ACME authority of \"AcmeDirectory\" or the self-signed one, with its\n"
         "names, issuer and expiry (exit status 1 while there is none). renew asks the\n"
         "running server (SIGUSR2) to order a new certificate from the ACME authority at\n"
         "once; the Server Log says how it went. Exit status 3 when no server runs.",
         &RunCert},
    };
    // The same list is returned to every caller, so the commands come out in the order written
    // here wherever the list is walked.
    return commands;
}

// Walks the list in order and compares names case-sensitively: "Cert" finds nothing and gives
// nullptr, and with a repeated name the first entry wins.
const SCtlCommand* FindCtlCommand(const QString& name)
{
    for (const SCtlCommand& command : CtlCommands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// A refused result goes to standard error with the "larkspanctl: " prefix and exit 1; an accepted
// one prints its text on standard output and gives exit 0.
int Report(const SChangeResult& result)
{
    if (!result.ok)
        return Refuse(result.text);
    PrintLine(result.text);
    return kExitOk;
}

// The reason is expected without the prefix, which is added here.
int Refuse(const QString& reason)
{
    PrintNote(QStringLiteral("larkspanctl: ") + reason);
    return kExitRefused;
}

// Prints the problem first, then one "usage:" line per form of the subcommand. For "cert" that
// gives "usage: larkspanctl [-c:FILE] cert status" and "usage: larkspanctl [-c:FILE] cert renew",
// then the hint "Try "larkspanctl cert --help".".
int UsageError(const QString& command, const QString& problem)
{
    PrintNote(QStringLiteral("larkspanctl: ") + problem);
    const SCtlCommand* found = FindCtlCommand(command);
    if (found) {
        // The usage text holds several forms separated by "\n", and each form gets its own
        // prefixed line.
        for (const QString& line : QString::fromLatin1(found->usage).split(u'\n'))
            PrintNote(QStringLiteral("usage: larkspanctl [-c:FILE] ") + line);
    }
    // A name missing from the table still gets the problem line and the general hint, with no
    // usage lines.
    PrintNote(found ? QStringLiteral("Try \"larkspanctl %1 --help\".").arg(command)
                    : QStringLiteral("Try \"larkspanctl --help\"."));
    return kExitUsage;
}

// Callers pass text without a line end, and the newline is added here.
void PrintLine(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

// Notes go to standard error so that standard output carries only the data, which matters to
// scripts that read the --json output.
void PrintNote(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}
