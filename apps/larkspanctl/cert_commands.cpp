// The cert subcommand: where the server's certificate comes from and what it says, and a
// renewal from the ACME authority asked of the running server.
#include "ctl_commands.h"
#include "ctl_output.h"

#include "base/settings_store.h"
#include "settings/certificate_status.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Asks DescribeCertificate for the certificate named by the settings store and prints it either as
// one JSON object or as labelled lines; the exit code depends only on whether the file could be
// read.
int CertStatus(SCtlContext& context)
{
    const SCertificateStatus status = DescribeCertificate(context.store);
    if (context.json) {
        PrintJson(QJsonObject{{"source", status.SourceText()},
                              {"path", status.path},
                              {"readable", status.readable},
                              {"names", QJsonArray::fromStringList(status.names)},
                              {"issuer", status.issuer},
                              {"notAfter", status.notAfter.toString(Qt::ISODate)}});
    } else {
        PrintLine(QStringLiteral("Source:   %1").arg(status.SourceText()));
        PrintLine(QStringLiteral("File:     %1").arg(status.path));
        if (status.readable) {
            PrintLine(QStringLiteral("Names:    %1").arg(status.names.join(QStringLiteral(", "))));
            PrintLine(QStringLiteral("Issuer:   %1").arg(status.issuer));
            PrintLine(QStringLiteral("Expires:  %1").arg(status.notAfter.toString(Qt::ISODate)));
        } else {
            // With no readable certificate the text output leaves out names, issuer and expiry,
            // while the JSON form above still carries all six keys.
            PrintLine(QStringLiteral("The file holds no certificate yet."));
        }
    }
    // An unreadable certificate gives kExitRefused (1), which the help text describes as exit
    // status 1 while there is none.
    return status.readable ? kExitOk : kExitRefused;
}

// Only sends the signal; the renewal happens in the server, and this command neither waits for it
// nor checks that it was done.
int CertRenew(SCtlContext& context)
{
    const qint64 pid = RunningServerPid(context.store);
    // A pid of 0 means no server runs on these settings, which gives kExitNoServer (3).
    if (pid == 0) {
        PrintNote(QStringLiteral("larkspanctl: No Larkspan server runs on the settings %1.")
                      .arg(context.store.FilePath()));
        return kExitNoServer;
    }
    // When kill fails, for example because the process is gone or belongs to another user, the
    // errno text is printed and the exit code is 1.
    if (::kill(pid_t(pid), SIGUSR2) != 0)
        return Refuse(QStringLiteral("Cannot signal the server (process %1): %2.")
                          .arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno))));
    PrintLine(QStringLiteral("Renewal asked of the server (process %1); its log says how it goes.")
                  .arg(pid));
    return kExitOk;
}

} // namespace

int RunCert(SCtlContext& context, const QStringList& arguments)
{
    // Exactly one word is accepted, so a bare "cert" or "cert status now" reaches the usage error
    // (exit 2).
    if (arguments.size() == 1 && arguments[0] == u"status")
        return CertStatus(context);
    if (arguments.size() == 1 && arguments[0] == u"renew")
        return CertRenew(context);
    return UsageError(QStringLiteral("cert"), QStringLiteral("cert takes status or renew"));
}
