/*
 * Follows a desktop entry from its text to a running program: parsing, expanding the Exec line
 * into an argument list, and starting that list through the process launcher. The expansion is
 * first compared as plain lists, then proved with real programs that record what they receive. Two
 * layers of escaping are undone on the way, that of the file's values and that of Exec quoting,
 * and a value put in afterwards must not be read as either. The launcher tests cover exit status
 * and the time limit, where a run must end together with what it started.
 */
#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBProcessLauncher.h"
#include "ZEBProcessEnded.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "ZEBTestSupport.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <csignal>

namespace {

ZEBDesktopEntry entryWithExec(const QString &exec)
{
    const auto entry = ZEBDesktopEntry::fromText(QStringLiteral("[Desktop Entry]\nType=Application\nName=Viewer\n"
                                                                "Icon=viewer\nExec=") + exec + QLatin1Char('\n'),
                                                 QStringLiteral("/usr/share/applications/viewer.desktop"));
    // A parse failure is reported here, and the empty entry returned lets the remaining cases
    // still run.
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
    // File codes give a bare path for local files and fall back to the encoded link for web
    // addresses; link codes give an encoded URL in both cases. Without a code the URL is not
    // passed on at all. %i becomes two arguments, %% a single percent sign, and %d vanishes
    // without leaving an empty argument. In the sh case \\$HOME in the file is \$HOME as a value
    // and $HOME after the quoting is undone. An unclosed quote gives an empty list.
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
    // The action group comes first and has an Exec of its own, so a reader that ignores groups
    // would pick up "wrong". The German name must not replace the plain one, and \s in a value
    // stands for a blank.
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

// A path the app writes into an Exec line reads back as exactly that path,
// whatever characters the folders it was moved into hold.
TEST(DesktopEntry, AWrittenProgramPathReadsBackWhole)
{
    for (const QString path : {QStringLiteral("/opt/Corvane.app/Contents/MacOS/Corvane"), QStringLiteral("/home/a b/Corvane"),
                               QStringLiteral("/x/Bob's \"Apps\" $HOME/`id`/Corvane"), QStringLiteral("/x/100%/a\\b/Corvane"),
                               QStringLiteral("/x/line\nbreak\ttab/Corvane"), QStringLiteral("/x/#;&|<>~*?()/Corvane")}) {
        // The same path is written in two ways: execArgument() also has to survive Exec quoting
        // and field codes, as with the percent sign in /x/100%/, while escapeValue() covers the
        // value escapes of the file.
        const QString line = QStringLiteral("[Desktop Entry]\nType=Application\nExec=") + ZEBDesktopEntry::execArgument(path)
                             + QStringLiteral(" %U\nTryExec=") + ZEBDesktopEntry::escapeValue(path) + QStringLiteral("\n");
        const auto entry = ZEBDesktopEntry::fromText(line);
        ASSERT_TRUE(entry) << line.toStdString();
        EXPECT_EQ(entry->commandForURLs({QUrl(QStringLiteral("https://example.org/a"))}),
                  (QStringList{path, QStringLiteral("https://example.org/a")}))
            << line.toStdString();
        // The group header, Type, Exec and TryExec end one line each. A line break taken over from
        // the path unescaped would add a fifth and split an entry.
        EXPECT_EQ(line.count(QLatin1Char('\n')), 4) << line.toStdString();
    }
    // A plain path stays plain, as tools that take the first word of Exec expect.
    EXPECT_EQ(ZEBDesktopEntry::execArgument(QStringLiteral("/opt/Corvane.app/Contents/MacOS/Corvane")),
              QStringLiteral("/opt/Corvane.app/Contents/MacOS/Corvane"));
}

TEST(ProcessLauncher, RunReportsSuccessOnlyForExitStatusZero)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("arg"));
    struct Case {
        QStringList argv;
        bool succeeded;
    };
    // sh takes the first argument after the script as $0 and the next as $1, so the first case
    // writes "a;b $(x)" into the marker file. A program that does not exist and an empty list also
    // have to answer through the callback, with false.
    const Case cases[] = {
        {{"/bin/sh", "-c", "printf %s \"$1\" > \"$0\"", marker, "a;b $(x)"}, true},
        {{"/bin/sh", "-c", "exit 3"}, false},
        {{"/nonexistent/program"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        std::optional<bool> result;
        ZEBProcessLauncher::shared().run(c.argv, 600, [&](bool ok) { result = ok; });
        // The callback writes to a variable of this loop pass, so the pass must not end before the
        // answer is in.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); })) << c.argv.join(' ').toStdString();
        EXPECT_EQ(*result, c.succeeded) << c.argv.join(' ').toStdString();
    }
    QFile written(marker);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("a;b $(x)"));
}

namespace {

// A program that appends each of its arguments, NUL-terminated, to "args" in
// its working folder.
QString writeRecorder(const QString &folder)
{
    const QString path = folder + QStringLiteral("/record");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Names may contain line breaks but no NUL, so NUL is the one separator that keeps arguments
    // apart. Output is appended because some commands run the recorder twice, first with the value
    // and then with END.
    file.write("#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"$PWD/args\"\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}
} // namespace

TEST(DesktopEntry, HostileNamesAndLinksReachTheProgramAsPlainTextWhateverTheExecQuoting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rec = writeRecorder(dir.path());

    // Names and links a stranger's server or another device can choose.
    QList<QUrl> inputs;
    // None of these files exist; what counts is their names as arguments. Any touch that did run
    // would leave a file in the working folder of its case.
    for (const char *name : {"x; touch PWNED; $(touch PWNED2).pdf", "it's; touch PWNED '.pdf",
                             "\"; touch PWNED; \".pdf", "`touch PWNED`.pdf", "a\\\"$(touch PWNED)\\ b\\.pdf",
                             "line\ntouch PWNED\n.pdf", "${IFS}$((1))%f %u.pdf"})
        inputs << QUrl::fromLocalFile(dir.path() + QStringLiteral("/in/") + QString::fromUtf8(name));
    for (const char *link : {"https://h/$(touch$IFS'PWNED')", "https://h/a;touch$IFS'PWNED';b",
                             "https://h/x?q='$(touch$IFS'PWNED')'&r=`touch$IFS'PWNED2'`"})
        inputs << QUrl(QString::fromUtf8(link));

    auto asFile = [](const QUrl &url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded); };
    auto asLink = [](const QUrl &url) { return url.toString(QUrl::FullyEncoded); };
    // Single quotes cannot hold a single quote, so each one closes the text, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    auto shellQuoted = [](QString value) { return "'" + value.replace("'", R"('\'')") + "'"; };
    struct Form {
        QString exec; // as written in the file, before its escapes are undone
        std::function<QString(const QUrl &)> expected;
    };
    // The escapes nest. In the second form the C++ literal puts \\"%f\\" into the file, which is
    // \"%f\" as a value and "%f" in the script that sh reads. END is always the last argument, so
    // its arrival marks the end of the whole command. In the form with "%u" no shell removes the
    // quotes put around the value, so the program is expected to see them.
    const QList<Form> forms = {
        {QStringLiteral("sh -c \"%1 %f; %1 END\""), asFile},
        {QStringLiteral("sh -c \"%1 \\\\\"%f\\\\\"; %1 END\""), asFile},
        {QStringLiteral("sh -c \"%1 '%f'; %1 END\""), asFile},
        {QStringLiteral("%1 --opt=%f END"), [&](const QUrl &u) { return "--opt=" + asFile(u); }},
        {QStringLiteral("%1 %f END"), asFile},
        {QStringLiteral("sh -c \"%1 %u; %1 END\""), asLink},
        {QStringLiteral("sh -c \"%1 \\\\\"%u\\\\\"; %1 END\""), asLink},
        {QStringLiteral("sh -c \"%1 --opt=%u; %1 END\""), [&](const QUrl &u) { return "--opt=" + asLink(u); }},
        {QStringLiteral("%1 \"%u\" END"), [&](const QUrl &u) { return shellQuoted(asLink(u)); }},
        {QStringLiteral("%1 %u END"), asLink},
    };

    struct Run {
        QString folder;
        QString exec;
        QByteArray expected;
    };
    QList<Run> runs;
    for (const Form &form : forms) {
        for (const QUrl &input : std::as_const(inputs)) {
            const QString folder = dir.path() + QStringLiteral("/case-%1").arg(runs.size());
            ASSERT_TRUE(QDir().mkpath(folder));
            // Fills in the recorder's path wherever %1 stands; arg() replaces numbered places only
            // and leaves %f and %u alone.
            const QString exec = form.exec.arg(rec);
            const auto entry = ZEBDesktopEntry::fromText(
                "[Desktop Entry]\nType=Application\nName=Tool\nPath=" + folder + "\nExec=" + exec + "\n");
            ASSERT_TRUE(entry);
            const QStringList argv = entry->commandForURLs({input});
            ASSERT_FALSE(argv.isEmpty()) << exec.toStdString();
            // Started without waiting: 10 forms with 10 inputs give 100 programs, which run side
            // by side and are checked in the loop below. Each has its own folder, so their records
            // cannot mix.
            ASSERT_TRUE(ZEBProcessLauncher::shared().startDetached(argv, entry->workingDirectory()));
            runs.append({folder, exec, form.expected(input).toUtf8() + '\0' + "END" + '\0'});
        }
    }
    for (const Run &run : std::as_const(runs)) {
        const QString args = run.folder + QStringLiteral("/args");
        auto finished = [&] {
            QFile file(args);
            // The length 4 takes in the NUL that ends the literal, so the record counts as
            // complete once END is followed by its terminator.
            return file.open(QIODevice::ReadOnly) && file.readAll().endsWith(QByteArray("END", 4));
        };
        ASSERT_TRUE(ZEBTestSupport::waitUntil(finished, 20000)) << run.exec.toStdString();
        QFile file(args);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), run.expected) << run.exec.toStdString();
        // Checked after END has arrived, when a command hidden in the value would already have run
        // and left its file here.
        EXPECT_EQ(QDir(run.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"args"})
            << "a command ran from a name or link: " << run.exec.toStdString() << " / " << run.expected.toStdString();
    }

    // Where no quoting can keep a value plain text, nothing is launched.
    for (const char *exec : {R"x(sh -c "tool $(echo %f)")x", "sh -c \"tool `echo %u`\"", R"x(sh -c "tool \\\\%f")x",
                             R"x(sh -c "tool \\"\\\\%f\\"")x"}) {
        // Command substitution, in either spelling, has the shell parse the value anew, and a
        // backslash right before the value would act on the first character of its quoting. In the
        // third text \\\\%f shrinks to \\%f as a value and to \%f in the script.
        const auto entry = ZEBDesktopEntry::fromText(QStringLiteral("[Desktop Entry]\nType=Application\nExec=") +
                                                     QString::fromUtf8(exec) + QLatin1Char('\n'));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->commandForURLs({inputs.first()}), QStringList()) << exec;
    }
}

TEST(ProcessLauncher, ARunStillGoingAtItsLimitIsEndedWithEverythingItStarted)
{
    QTemporaryDir dir;
    ZEBVirtualClock clock;
    // Has to come before run(), so that the limit is counted on this clock and passes when the
    // test advances it, not while a slow machine is still starting the script.
    clock.install();
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // A script that starts a helper and waits for it for ever.
    const QString script = QStringLiteral("sleep 100000 & echo $$ $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait");
    std::optional<bool> result;
    ZEBProcessLauncher::shared().run({"/bin/sh", "-c", script, pidFile}, 300, [&](bool ok) { result = ok; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QFile::exists(pidFile); }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = file.readAll().trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    const qint64 shell = pids[0].toLongLong(), helper = pids[1].toLongLong();
    // A number that cannot be read converts to 0, and kill() with 0 would hit the test's own
    // process group further down.
    ASSERT_GT(helper, 0);

    // One short of the limit of 300 nothing may have ended; the next step reaches it exactly.
    clock.advance(299);
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    // The shell alone ending is not enough: the helper is a separate process that would go on
    // sleeping if the shell alone were killed.
    const bool helperEnded = ZEBTestSupport::waitUntil([&] { return processHasEnded(helper); });
    // Clears away a helper that survived, so that a failing test does not leave it sleeping. The
    // outcome was stored before, so this cannot turn the failure into a success.
    if (!helperEnded)
        ::kill(pid_t(helper), SIGKILL);
    EXPECT_TRUE(helperEnded) << "what the script started must end with it";
    // Ours to reap: gone entirely once the launcher has seen it end.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(shell)); }));
}
