#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBProcessLauncher.h"
#include "ZEBTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

ZEBDesktopEntry entryWithExec(const QString &exec)
{
    const auto entry = ZEBDesktopEntry::fromText(QStringLiteral("[Desktop Entry]\nType=Application\nName=Viewer\n"
                                                                "Icon=viewer\nExec=") + exec + QLatin1Char('\n'),
                                                 QStringLiteral("/usr/share/applications/viewer.desktop"));
    EXPECT_TRUE(entry.has_value());
    return entry.value_or(ZEBDesktopEntry());
}

} // namespace

TEST(DesktopEntry, ExecExpandsIntoWholeArguments)
{
    const QUrl web(QStringLiteral("https://example.org/a b;$(rm -rf ~)"));
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/u/My File's \"x\".pdf"));
    struct Case {
        const char *exec;
        QUrl url;
        QStringList argv;
    };
    const Case cases[] = {
        {"viewer %U", web, {"viewer", "https://example.org/a%20b;$(rm%20-rf%20~)"}},
        {"viewer %f", file, {"viewer", "/home/u/My File's \"x\".pdf"}},
        {"viewer %u", file, {"viewer", "file:///home/u/My%20File's%20%22x%22.pdf"}},
        {"viewer --open=%f", file, {"viewer", "--open=/home/u/My File's \"x\".pdf"}},
        {"viewer %F", web, {"viewer", "https://example.org/a%20b;$(rm%20-rf%20~)"}},
        {"viewer", file, {"viewer"}},
        {"\"/opt/My Viewer/bin/viewer\" %i --name %c %k 100%% %d %f", file,
         {"/opt/My Viewer/bin/viewer", "--icon", "viewer", "--name", "Viewer", "/usr/share/applications/viewer.desktop",
          "100%", "/home/u/My File's \"x\".pdf"}},
        {R"(sh -c "echo \\$HOME \\"q\\"" %f)", file, {"sh", "-c", "echo $HOME \"q\"", "/home/u/My File's \"x\".pdf"}},
        {"viewer \"unterminated %f", file, {}},
    };
    for (const Case &c : cases) {
        const ZEBDesktopEntry entry = entryWithExec(QString::fromUtf8(c.exec));
        EXPECT_EQ(entry.commandForURLs({c.url}), c.argv) << c.exec;
    }
}

TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly)
{
    const auto entry = ZEBDesktopEntry::fromText(QStringLiteral("# c\n[Desktop Action New]\nExec=wrong\n"
                                                                "[Desktop Entry]\nName=Foo\\sBar\nName[de]=Fu\nType=Application\n"
                                                                "Exec=foo %U\n"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name(), QStringLiteral("Foo Bar"));
    EXPECT_EQ(entry->exec(), QStringLiteral("foo %U"));
    EXPECT_TRUE(entry->isApplication());
    EXPECT_FALSE(ZEBDesktopEntry::fromText(QStringLiteral("[Other]\nExec=x\n")));
    EXPECT_FALSE(ZEBDesktopEntry::fromText(QStringLiteral("[Desktop Entry]\nType=Link\nURL=x\n"))->isApplication());
}

TEST(ProcessLauncher, RunReportsSuccessOnlyForExitStatusZero)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("arg"));
    struct Case {
        QStringList argv;
        bool succeeded;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "printf %s \"$1\" > \"$0\"", marker, "a;b $(x)"}, true},
        {{"/bin/sh", "-c", "exit 3"}, false},
        {{"/nonexistent/program"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        std::optional<bool> result;
        ZEBProcessLauncher::shared().run(c.argv, [&](bool ok) { result = ok; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); })) << c.argv.join(' ').toStdString();
        EXPECT_EQ(*result, c.succeeded) << c.argv.join(' ').toStdString();
    }
    QFile written(marker);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("a;b $(x)"));
}
