/*
 * Starts three programs as child processes, each with three argument lists, and checks how they
 * exit, what they print and what they leave on disk. Each run gets a fresh temporary home, so a
 * leftover file can only come from that run.
 */
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Asking a program for help prints its usage and ends at once: no display,
// no bus, no record store, nothing written to the user's folders. The
// environment makes any of those fail loudly if the program reached for it.
TEST(ProgramHelp, EveryProgramPrintsItsUsageAndTouchesNothing)
{
    const struct
    {
        const char *program;
        const char *firstLine;
    } programs[] = {
        {CORVANE_PROGRAM, "usage: corvane [LINK-OR-FILE...]\n"},
        {CORVANE_SHARE_PROGRAM, "usage: corvane-share LINK-OR-FILE...\n"},
        {CORVANE_INTENTS_PROGRAM, "usage: corvane-intents save-link URL\n"},
    };
    for (const auto &p : programs) {
        // The third list puts a link first: help must still win over opening it.
        for (const QStringList &arguments : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
                                             QStringList{QStringLiteral("https://example.org/a"), QStringLiteral("--help")}}) {
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Inherited logging rules could add lines to standard error, which must stay empty
            // below.
            for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_LOGGING_RULES"})
                environment.remove(QString::fromLatin1(variable));
            // With DISPLAY removed, xcb finds no server, so creating a GUI application would abort
            // the child and fail the exit checks.
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
            environment.insert(QStringLiteral("HOME"), home.path());
            // Inherited XDG paths would take precedence over HOME and lead writes outside the
            // folder checked at the end.
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(QString::fromLatin1(p.program), arguments);
            // Also false when the program could not be started; the assertion then ends the whole
            // test, skipping the remaining runs.
            ASSERT_TRUE(process.waitForFinished(60000)) << p.program;
            const QByteArray output = process.readAllStandardOutput();
            const QByteArray errors = process.readAllStandardError();
            const std::string shown = std::string(p.program) + " " + arguments.join(' ').toStdString();
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << shown;
            EXPECT_EQ(process.exitCode(), 0) << shown << errors.toStdString();
            EXPECT_TRUE(output.startsWith(p.firstLine)) << shown << output.toStdString();
            EXPECT_TRUE(output.contains("-h, --help") || output.contains("Exit status")) << shown;
            EXPECT_EQ(errors, QByteArray()) << shown;
            // The test never creates config, data or cache, so even an empty folder made by the
            // program shows up here.
            EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
                << shown;
        }
    }
}
