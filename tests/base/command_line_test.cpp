#include "base/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, IniSwitchForms)
{
    struct Case
    {
        QStringList arguments;
        QString iniPath;
    };
    const Case cases[] = {
        {{}, QString()},
        {{"/c:/etc/lark.ini"}, "/etc/lark.ini"},
        {{"-c:/etc/lark.ini"}, "/etc/lark.ini"},
        {{"/C:/etc/lark.ini"}, "/etc/lark.ini"},
        {{"-c:\"/etc/lark.ini\""}, "/etc/lark.ini"},
        {{"/c:\"/srv/my mail/lark.ini\""}, "/srv/my mail/lark.ini"},
        // Only the first colon separates; quotes anywhere after it go.
        {{"/c:C:\\lark\"s.ini"}, "C:\\larks.ini"},
        // Without a colon the rest of the parameter is the path, quotes and all.
        {{"/cfg.ini"}, "fg.ini"},
        {{"-c\"x.ini\""}, "\"x.ini\""},
        {{"/C"}, QString()},
        // Other switches and plain parameters change nothing.
        {{"/x:/etc/a.ini", "c:/etc/a.ini", "lark.ini", "-", "/"}, QString()},
        // A later c switch replaces an earlier one, even a bare one.
        {{"/c:a.ini", "-c:b.ini"}, "b.ini"},
        {{"/c:a.ini", "/C"}, QString()},
        {{"/c:a.ini", "/d:b.ini", "plain"}, "a.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIniSwitch(c.arguments), c.iniPath) << c.arguments.join(' ').toStdString();
}

} // namespace
