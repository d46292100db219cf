/*
 * Registers a small shell script as the handler of a made-up link scheme and follows it from
 * lookup to launch. The test writes a desktop entry and a default list into the XDG folders, asks
 * the registry for the handler and its types, then starts it with a link. The script records its
 * arguments in a file, which shows what really arrived.
 */
#include "platform/workspace/ZEBApplicationRegistry.h"

#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A failed open ends this helper but not the calling test, which then fails at its own checks.
// Without permissions given, the file keeps those it was created with.
void write(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

} // namespace

// The handler of a link's scheme is found, read and started the way the
// engine hands links over: the link reaches the program as one argument.
TEST(ApplicationRegistry, SchemeHandlersAreFoundReadAndStartedWithTheLink)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("argv"));
    const QString handler = dir.filePath(QStringLiteral("handler"));
    // Written aside and renamed, so the file is whole once it exists.
    write(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\" && mv \"" + record.toUtf8()
                       + ".part\" \"" + record.toUtf8() + "\"\n",
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Both XDG variables have to be set before the test runs: an unset one reads as an empty
    // string, and the path would then start at the root folder.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/");
    const QString entry = apps + QStringLiteral("zeb-link-handler.desktop");
    write(entry, "[Desktop Entry]\nType=Application\nName=Link Handler\nExec=" + handler.toUtf8()
                     + " %u\nMimeType=x-scheme-handler/zebregtest;text/plain;\n");
    write(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/zebregtest=zeb-link-handler.desktop\n");
    QProcess::execute(QStringLiteral("update-desktop-database"), {apps});

    // The scheme is registered in lower case and asked for in mixed case, because schemes do not
    // depend on case.
    const auto found = ZEBApplicationRegistry::defaultApplicationForURIScheme(QStringLiteral("ZEBRegTest"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->desktopFile, entry);
    EXPECT_EQ(found->name, QStringLiteral("Link Handler"));
    EXPECT_EQ(ZEBApplicationRegistry::defaultApplicationForURIScheme(QStringLiteral("zebnohandler")), std::nullopt);
    EXPECT_EQ(ZEBApplicationRegistry::defaultApplicationForURIScheme(QString()), std::nullopt);

    // The types keep the order of the MimeType line, and the semicolon at its end adds no empty
    // type.
    EXPECT_EQ(ZEBApplicationRegistry::supportedTypesOfApplication(entry),
              (QStringList{QStringLiteral("x-scheme-handler/zebregtest"), QStringLiteral("text/plain")}));
    const QString missing = dir.filePath(QStringLiteral("missing.desktop"));
    // An entry that cannot be read gives no value, which callers can tell from an empty list.
    EXPECT_EQ(ZEBApplicationRegistry::supportedTypesOfApplication(missing), std::nullopt);

    // Characters a shell would act on stay part of the one argument.
    const QString link = QStringLiteral("zebregtest://host/a%20b?q=$(touch%20x);c&d");
    EXPECT_FALSE(ZEBApplicationRegistry::launchApplicationWithURIs(missing, {link}));
    ASSERT_TRUE(ZEBApplicationRegistry::launchApplicationWithURIs(entry, {link}));
    // A successful launch says that the program was started, not that it has finished, so the
    // record has to be waited for.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QFile::exists(record); }));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // The script prints one line per argument, so a link that was split or expanded would give
    // different text.
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), link + QLatin1Char('\n'));
}
