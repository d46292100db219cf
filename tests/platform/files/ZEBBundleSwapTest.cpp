/*
 * Checks that putting a staged app folder in the place of an installed one ends in an exchange, in
 * a replacement by renames, or in a failure that leaves the old copy standing. Each case builds
 * both folders in a fresh temporary directory and sets the error the exchange is to meet. A
 * version file inside the folders then tells which copy stands at the installed path.
 */
#include "platform/files/ZEBBundleSwap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

void makeApp(const QString &path, const QByteArray &version)
{
    // Missing parents are made too, so the .staging folder comes into being with the staged copy.
    QDir().mkpath(path + QStringLiteral("/Contents"));
    QFile file(path + QStringLiteral("/Contents/version"));
    file.open(QIODevice::WriteOnly);
    file.write(version);
}

QByteArray versionAt(const QString &path)
{
    QFile file(path + QStringLiteral("/Contents/version"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(BundleSwap, TheNewCopyTakesThePlaceWhateverTheFileSystemOffers)
{
    struct Case {
        const char *what;
        std::optional<int> error;
        std::optional<ZEBBundleSwap::Way> way; // none: it failed
        QByteArray after;
    };
    // EINVAL is taken to mean that no exchange is possible here, so renames are tried. EIO is a
    // real failure and must not lead to the fallback.
    const Case cases[] = {
        {"exchange", std::nullopt, ZEBBundleSwap::Way::Exchanged, "new"},
        {"no exchange here: rename", EINVAL, ZEBBundleSwap::Way::ReplacedByRename, "new"},
        {"exchange failed", EIO, std::nullopt, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString installed = dir.path() + QStringLiteral("/Corvane.app");
        const QString staged = dir.path() + QStringLiteral("/.staging/Corvane.app");
        makeApp(installed, "old");
        makeApp(staged, "new");
        ZEBBundleSwap::setExchangeErrorForTesting(c.error);
        const auto result = ZEBBundleSwap::replace(installed, staged, QStringLiteral("Corvane_oldv_backup.app"));
        ASSERT_EQ(result.ok(), c.way.has_value());
        if (c.way) {
            EXPECT_EQ(result.value(), *c.way);
        } else {
            EXPECT_FALSE(result.reason().isEmpty());
        }
        ZEBBundleSwap::setExchangeErrorForTesting(std::nullopt);
        EXPECT_EQ(versionAt(installed), c.after);
        // The third argument of replace() names a backup, which must not be left beside the app in
        // any of the cases, the failed one included.
        EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/Corvane_oldv_backup.app")));
        // After a swap nothing of the old copy is left where the new one was.
        EXPECT_EQ(QFile::exists(staged), !c.way.has_value());
    }
}
