/*
 * Checks which fields of a shortcut object survive encoding and decoding, and how its icon comes
 * from the named file, from the fallback, or stays null.
 */
#include "platform/shortcuts/ZEBShortcutObject.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ShortcutObject, ArchiveKeepsNameAndInputFlagOnly)
{
    ZEBShortcutObject original(QStringLiteral("Résumé \"quoted\" -x"));
    original.setAcceptsInput(true);
    original.setIconURL(QUrl::fromLocalFile(QStringLiteral("/tmp/icon.png")));
    original.setHasRequestedIcon(true);
    original.setHasLoadedInputStatus(true);

    // The setters above gave the URL and both flags non-empty or true values, so finding them
    // empty or false here shows they were not carried over.
    const auto decoded = ZEBShortcutObject::decodedObject(original.encodedObject());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name(), original.name());
    EXPECT_TRUE(decoded->acceptsInput());
    EXPECT_TRUE(decoded->iconURL().isEmpty());
    EXPECT_FALSE(decoded->hasRequestedIcon());
    EXPECT_FALSE(decoded->hasLoadedInputStatus());

    // Undecodable bytes, empty or not, must give null rather than an object with a blank name.
    EXPECT_EQ(ZEBShortcutObject::decodedObject({}), nullptr);
    EXPECT_EQ(ZEBShortcutObject::decodedObject("garbage"), nullptr);
}

TEST(ShortcutObject, IconFallsBackOnlyWhenAnIconFileWasNamed)
{
    ZEBShortcutObject withoutURL(QStringLiteral("A"));
    EXPECT_TRUE(withoutURL.icon().isNull());
    EXPECT_FALSE(withoutURL.iconIsLoaded());

    ZEBShortcutObject unreadable(QStringLiteral("B"));
    unreadable.setIconURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/icon.png")));
    EXPECT_EQ(unreadable.icon(), ZEBShortcutObject::fallbackIcon());
    EXPECT_FALSE(ZEBShortcutObject::fallbackIcon().isNull());
    // A failed read still counts as loaded; the object without a URL stays unloaded.
    EXPECT_TRUE(unreadable.iconIsLoaded());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("i.png"));
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(path));
    ZEBShortcutObject readable(QStringLiteral("C"));
    readable.setIconURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(readable.icon().size(), QSize(3, 2));
    QFile::remove(path);
    EXPECT_EQ(readable.icon().size(), QSize(3, 2)) << "loaded once, kept";
}
