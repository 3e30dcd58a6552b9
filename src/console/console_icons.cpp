/*
 * Maps each console image number to a desktop theme icon name and an SVG among the program's
 * resources, and builds the QIcon for it: the theme's icon when the theme has that name, otherwise
 * the SVG. The table is built once and only read afterwards; ProgramIcon goes straight to the SVG
 * and skips the table.
 */
#include "console/console_icons.h"

#include <QHash>

namespace {
struct SIconSource
{
    const char* themeName; // a name of the freedesktop icon naming scheme, or nullptr
    const char* file;      // the product's own drawing
};

// Built on the first call as a function-local static; a number missing from it has no icon.
const QHash<int, SIconSource>& Sources()
{
    static const QHash<int, SIconSource> sources = {
        {kIconProgram, {nullptr, "larkspan"}},
        {kIconAbout, {"help-about", "about"}},
        {kIconStart, {"media-playback-start", "start"}},
        {kIconStop, {"media-playback-stop", "stop"}},
        {kIconHome, {"go-home", "home"}},
        {kIconServerLog, {nullptr, "server-log"}},
        {kIconConfiguration, {nullptr, "configuration"}},
        {kIconUserAccounts, {nullptr, "user-accounts"}},
        {kIconIpFilter, {nullptr, "ip-filter"}},
        {kIconStatistics, {nullptr, "statistics"}},
        {kIconSetupWizard, {nullptr, "setup-wizard"}},
        {kIconPublicIp, {nullptr, "public-ip"}},
        {kIconOnlineSupport, {"help-faq", "online-support"}},
        {kIconIntroduction, {"help-contents", "introduction"}},
        {kIconCopyLog, {"edit-copy", "copy"}},
        {kIconSaveLog, {"document-save", "save"}},
        {kIconClearLog, {"edit-clear", "clear"}},
        {kIconAddUser, {nullptr, "user-add"}},
        {kIconEditUser, {nullptr, "user-edit"}},
        {kIconDeleteUser, {nullptr, "user-delete"}},
        {kIconAddAddress, {nullptr, "address-add"}},
        {kIconEditAddress, {nullptr, "address-edit"}},
        {kIconDeleteAddress, {nullptr, "address-delete"}},
    };
    return sources;
}

QIcon OwnIcon(const char* file)
{
    // A resource path: "about" gives ":/icons/about.svg".
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file)));
}
} // namespace

QIcon ConsoleIcon(int id)
{
    const auto it = Sources().constFind(id);
    if (it == Sources().constEnd())
        return {};
    const QIcon own = OwnIcon(it->file);
    // Entries with no theme name, such as kIconServerLog, always take the SVG.
    if (!it->themeName)
        return own;
    // The SVG is the fallback when the current theme lacks the name.
    return QIcon::fromTheme(QLatin1String(it->themeName), own);
}

QIcon ProgramIcon()
{
    return OwnIcon("larkspan");
}
