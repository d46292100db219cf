#include "platform/requests/ZEBRequestRowWriter.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifndef ZEB_TEST_CORE_APP
#include <QApplication>
#endif

#include <gtest/gtest.h>

#include <cstdlib>

// Each test program runs with its own private HOME and XDG folders so that no
// test touches the developer's files and tests can run in parallel.
int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX"));
    if (home.isValid() && !qEnvironmentVariableIsSet("ZEB_TEST_KEEP_HOME")) {
        const QByteArray root = home.path().toUtf8();
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_CACHE_HOME", root + "/cache");
        qputenv("XDG_STATE_HOME", root + "/state");
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    }
    QStandardPaths::setTestModeEnabled(false);
    // A test reads the lists right after it changed them; the programs it
    // starts answer later, as the app does.
    ZEBRequestRowWriter::setAnswersInTurnForTesting(true);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef ZEB_TEST_CORE_APP
    QCoreApplication app(argc, argv);
#else
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    return RUN_ALL_TESTS();
}
