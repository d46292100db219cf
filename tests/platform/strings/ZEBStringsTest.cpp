/*
 * Checks that a text lookup falls back to the key itself when the key or its table is not found,
 * and that the JSON tables in the resources have the shape of flat key and text pairs.
 */
#include "platform/strings/ZEBStrings.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>

#include <gtest/gtest.h>

TEST(ZEBStrings, LooksUpKeysAndGivesBackMissingOnes)
{
    EXPECT_TRUE(ZEBStrings::contains(QStringLiteral("Undo %@")));
    EXPECT_EQ(ZEBStrings::localized(QStringLiteral("Undo %@")), QStringLiteral("Undo %@"));
    EXPECT_EQ(ZEBStrings::localized(QStringLiteral("no such key ü")), QStringLiteral("no such key ü"));
    EXPECT_EQ(ZEBStrings::localized(QStringLiteral("Undo"), QStringLiteral("NoSuchTable")), QStringLiteral("Undo"));
    EXPECT_EQ(ZEBStrings::localized(QStringLiteral("Undo"), QStringLiteral("../Localizable")), QStringLiteral("Undo"));
}

TEST(ZEBStrings, EveryShippedTableIsAFlatObjectOfTexts)
{
    const QStringList tables = QDir(QStringLiteral(":/strings")).entryList({QStringLiteral("*.json")});
    // With no tables listed, the loop below would pass without checking anything.
    ASSERT_FALSE(tables.isEmpty());
    for (const QString &name : tables) {
        QFile file(QStringLiteral(":/strings/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // A syntax error gives a null document, so this one check catches both broken JSON and a
        // top level that is not an object.
        ASSERT_TRUE(document.isObject()) << name.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject object = document.object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            EXPECT_TRUE(it.value().isString()) << name.toStdString() << ": " << it.key().toStdString();
    }
}
