/*
 * Checks the URL helpers, first on real files in a temporary folder and then on URLs alone. The
 * folder tests ask for a free file name and compare only the part below the folder, so the tables
 * need no full paths. Asking for a name does not reserve it: the tests create the file themselves,
 * and that is what makes the next call move on to a higher number. Limits on length are checked in
 * characters and in bytes, followed by sizes and errors.
 */
#include "libraries/base/ZEBGraphemes.h"
#include "libraries/base/ZEBURLHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own. QTemporaryDir deletes the folder and its contents when it is destroyed.
class FreeNames : public ::testing::Test
{
protected:
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.path() + u'/' + name); }
    QString nameOf(const std::optional<QUrl> &u) const
    {
        return u ? u->toLocalFile().mid(m_dir.path().size() + 1) : QStringLiteral("<none>");
    }
    // Creates the file or empties an existing one. The QFile closes as it goes out of scope, so
    // the contents are written before the caller looks at the size. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void touch(const QString &name, const QByteArray &contents = {})
    {
        QFile f(m_dir.path() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(name);
        f.write(contents);
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FreeNames, NumbersTheNameBeforeTheLastExtension)
{
    // Numbering starts at 2 and goes before the last extension only, so "a.tar.gz" becomes
    // "a.tar-2.gz". A leading dot does not begin an extension. If the name asked for is free it is
    // returned as it is, even when a numbered one exists.
    const struct
    {
        QStringList existing;
        const char *asked;
        const char *free;
    } cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report-2.pdf"},
        {{"report.pdf", "report-2.pdf"}, "report.pdf", "report-3.pdf"},
        {{"report-2.pdf"}, "report.pdf", "report.pdf"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar-2.gz"},
        {{"README"}, "README", "README-2"},
        {{".profile"}, ".profile", ".profile-2"},
        {{"folder"}, "folder", "folder-2"},
    };
    for (const auto &c : cases) {
        QTemporaryDir fresh;
        // Gives each row an empty folder. The previous one ends up in `fresh` and is deleted when
        // the row is finished.
        m_dir.swap(fresh);
        for (const QString &name : c.existing) {
            // This row needs a real directory, to show that folders occupy a name just as files
            // do.
            if (name == u"folder")
                QDir(m_dir.path()).mkdir(name);
            else
                touch(name);
        }
        EXPECT_EQ(nameOf(URL::guaranteedNonexistingURL(url(QLatin1String(c.asked)))), QLatin1String(c.free)) << c.asked;
    }
    EXPECT_EQ(URL::safeWritingURL(url(QStringLiteral("new.txt"))), url(QStringLiteral("new.txt")));
}

TEST_F(FreeNames, SymbolicLinksCount)
{
    touch(QStringLiteral("target.txt"));
    ASSERT_TRUE(QFile::link(m_dir.path() + QStringLiteral("/target.txt"), m_dir.path() + QStringLiteral("/link.txt")));
    // The target does not exist, so a check that follows links, as QFile::exists does, would
    // report this name as free.
    ASSERT_TRUE(QFile::link(m_dir.path() + QStringLiteral("/nowhere"), m_dir.path() + QStringLiteral("/dangling.txt")));
    EXPECT_EQ(nameOf(URL::guaranteedNonexistingURL(url(QStringLiteral("link.txt")))), QStringLiteral("link-2.txt"));
    // Writing through a dangling link would create its target elsewhere.
    EXPECT_EQ(nameOf(URL::guaranteedNonexistingURL(url(QStringLiteral("dangling.txt")))), QStringLiteral("dangling-2.txt"));
}

TEST_F(FreeNames, LongNamesAreCutTo250CharactersKeepingTheExtension)
{
    // 296 characters and ".txt" make 300. Cutting the base to 246 brings the whole name to 250.
    const QString base(296, u'x');
    const QString asked = base + QStringLiteral(".txt");
    const QString capped = QString(246, u'x') + QStringLiteral(".txt");
    EXPECT_EQ(nameOf(URL::guaranteedNonexistingURL(url(asked))), capped);
    touch(capped);
    const QString second = nameOf(URL::guaranteedNonexistingURL(url(asked)));
    // The number takes its room from the base: 244 + 2 + 4 is again 250.
    EXPECT_EQ(second, QString(244, u'x') + QStringLiteral("-2.txt"));
    EXPECT_EQ(second.size(), 250);

    // From -10 on the base is one shorter and stays so for the higher numbers.
    const QString exact = QString(246, u'y') + QStringLiteral(".txt");
    QStringList taken;
    // Creating each returned name pushes the next call one number further. The first entry carries
    // no number, so index 8 holds "-9" and index 9 holds "-10", where 243 + 3 + 4 makes 250.
    for (int n = 1; n <= 11; ++n) {
        taken.append(nameOf(URL::guaranteedNonexistingURL(url(exact))));
        touch(taken.last());
    }
    EXPECT_EQ(taken.at(0), exact);
    EXPECT_EQ(taken.at(8), QString(244, u'y') + QStringLiteral("-9.txt"));
    EXPECT_EQ(taken.at(9), QString(243, u'y') + QStringLiteral("-10.txt"));
    EXPECT_EQ(taken.at(10), QString(243, u'y') + QStringLiteral("-11.txt"));
}

TEST_F(FreeNames, MultibyteNamesFitTheByteLimit)
{
    const QString kanji = QString::fromUtf8("日"); // three bytes in UTF-8
    // With takeFirst the name is asked for twice and the second answer is compared. There 83
    // characters and "-2.txt" fill exactly 249 + 6 = 255 bytes. Without an extension, 85
    // characters and "-2" would need 257 bytes, so one character has to go.
    const struct
    {
        QString asked;
        bool takeFirst;
        QString expected;
    } cases[] = {
        // 100 characters but 300 bytes: cut to 83 characters (249 + 4 bytes).
        {kanji.repeated(100) + QStringLiteral(".txt"), false, kanji.repeated(83) + QStringLiteral(".txt")},
        {kanji.repeated(100) + QStringLiteral(".txt"), true, kanji.repeated(83) + QStringLiteral("-2.txt")},
        // 85 characters, exactly 255 bytes: kept.
        {kanji.repeated(85), false, kanji.repeated(85)},
        {kanji.repeated(85), true, kanji.repeated(84) + QStringLiteral("-2")},
    };
    for (const auto &c : cases) {
        QTemporaryDir fresh;
        m_dir.swap(fresh);
        if (c.takeFirst) {
            const QString first = nameOf(URL::guaranteedNonexistingURL(url(c.asked)));
            touch(first);
        }
        const QString got = nameOf(URL::guaranteedNonexistingURL(url(c.asked)));
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(got.toUtf8().size(), 255);
        touch(got); // the name can really be created
        EXPECT_TRUE(QFile::exists(m_dir.path() + u'/' + got));
    }
    // A combined character is never split.
    const QString accented = QString::fromUtf8("e\u0301"); // 3 bytes
    // 90 of these take 270 bytes; the 85 that remain take exactly 255, so the cut falls between
    // two characters and not between a letter and its accent.
    const QString name = nameOf(URL::guaranteedNonexistingURL(url(accented.repeated(90))));
    EXPECT_EQ(name, accented.repeated(85));
}

TEST_F(FreeNames, AnExtensionWithoutRoomIsAnError)
{
    EXPECT_EQ(URL::guaranteedNonexistingURL(url(QStringLiteral("a.") + QString(260, u'e'))), std::nullopt);
    // The dot and 249 characters already fill the 250, leaving nothing for the base name.
    EXPECT_EQ(URL::guaranteedNonexistingURL(url(QStringLiteral("ab.") + QString(249, u'e'))), std::nullopt);
    // 248 characters of extension leave one for the base name, but not for "-2".
    const QString tight = QStringLiteral("a.") + QString(248, u'e');
    EXPECT_EQ(nameOf(URL::guaranteedNonexistingURL(url(QStringLiteral("ab.") + QString(248, u'e')))), tight);
    touch(tight);
    // With the short name taken, even a one-character base with "-2" would need 252 characters, so
    // there is no answer.
    EXPECT_EQ(URL::guaranteedNonexistingURL(url(tight)), std::nullopt);
}

TEST_F(FreeNames, SizesOfFilesAndFolders)
{
    const QUrl folder = url(QStringLiteral("f"));
    QDir(m_dir.path()).mkpath(QStringLiteral("f/empty"));
    // A tree that contains folders but no file has no size at all, which is different from a size
    // of 0.
    EXPECT_EQ(URL::anySizeOfDirectory(folder, false), std::nullopt);
    touch(QStringLiteral("f/ten"), QByteArray(10, 'a'));
    EXPECT_EQ(URL::anySizeOfDirectory(folder, false), 10);
    touch(QStringLiteral("f/.hidden"), QByteArray(5, 'a'));
    QDir(m_dir.path()).mkpath(QStringLiteral("f/.cache/deep"));
    touch(QStringLiteral("f/.cache/deep/x"), QByteArray(100, 'a'));
    QDir(m_dir.path()).mkpath(QStringLiteral("f/sub/deeper"));
    touch(QStringLiteral("f/sub/deeper/y"), QByteArray(7, 'a'));
    // With true, hidden files and everything below hidden folders are left out: 10 + 7 = 17. With
    // false, the 5 and the 100 bytes are added, giving 122.
    EXPECT_EQ(URL::anySizeOfDirectory(folder, true), 17);
    EXPECT_EQ(URL::anySizeOfDirectory(folder, false), 122);
    // For a folder this gives the same sum as the directory function without hidden entries.
    EXPECT_EQ(URL::anyFileSize(folder), 17);
    EXPECT_EQ(URL::anyFileSize(url(QStringLiteral("f/ten"))), 10);
    EXPECT_EQ(URL::anyFileSize(url(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(URL::anyFileSize(QUrl(QStringLiteral("https://example.org/file"))), std::nullopt);

    EXPECT_TRUE(URL::isDirectory(folder));
    EXPECT_FALSE(URL::isDirectory(url(QStringLiteral("f/ten"))));
    EXPECT_FALSE(URL::isDirectory(url(QStringLiteral("missing"))));
    // A missing path merely gives false, but a URL that is not a file URL throws. The error is
    // caught by hand so that its text can be compared; the line after the call is reached only if
    // nothing was thrown.
    try {
        URL::isDirectory(QUrl(QStringLiteral("https://example.org/")));
        ADD_FAILURE() << "no error";
    } catch (const ZEBURLError &error) {
        EXPECT_EQ(error.rawValue(), QStringLiteral("URL not a file:// URL"));
    }
    try {
        URL::anySizeOfDirectory(url(QStringLiteral("f/ten")), true);
        ADD_FAILURE() << "no error";
    } catch (const ZEBURLError &error) {
        EXPECT_EQ(error, ZEBURLError(ZEBURLError::notAFolder));
        EXPECT_STREQ(error.what(), "URL not a folder");
    }
    EXPECT_EQ(ZEBURLError::fromRawValue(QStringLiteral("URL not a folder")), ZEBURLError(ZEBURLError::notAFolder));
    // The lookup is case-sensitive and needs the exact text.
    EXPECT_EQ(ZEBURLError::fromRawValue(QStringLiteral("url not a folder")), std::nullopt);
    EXPECT_EQ(qHash(ZEBURLError(ZEBURLError::notAFileURL)), qHash(QStringLiteral("URL not a file:// URL")));
}

TEST(URLHelpers, PathOperatorsQueriesAndParsing)
{
    const QUrl abc = QUrl::fromLocalFile(QStringLiteral("/a/b/c"));
    EXPECT_EQ(abc / QString(), abc);
    EXPECT_EQ(abc / QStringLiteral("d e"), QUrl::fromLocalFile(QStringLiteral("/a/b/c/d e")));
    QUrl u = QUrl::fromLocalFile(QStringLiteral("/a/"));
    // The slash that is already there is not doubled.
    u /= QStringLiteral("x");
    EXPECT_EQ(u, QUrl::fromLocalFile(QStringLiteral("/a/x")));
    // The parent keeps its trailing slash. A URL that itself ends in one still moves up a whole
    // level, and a query is dropped.
    EXPECT_EQ(URL::parent(abc), QUrl::fromLocalFile(QStringLiteral("/a/b/")));
    EXPECT_EQ(URL::parent(QUrl::fromLocalFile(QStringLiteral("/a/b/"))), QUrl::fromLocalFile(QStringLiteral("/a/")));
    EXPECT_EQ(URL::parent(QUrl(QStringLiteral("https://h/x/y?q=1"))), QUrl(QStringLiteral("https://h/x/")));

    // A repeated name keeps its last value, so a is 2. A value ends at a second equals sign, which
    // leaves x for d. "b=" and a bare "c" both give an empty text, and percent escapes are not
    // decoded.
    const auto query = URL::queryParametersDictionary(QUrl(QStringLiteral("https://h/p?a=1&b=&c&a=2&d=x=y&e=%26%20")));
    ASSERT_TRUE(query);
    const QHash<QString, QString> expected{{QStringLiteral("a"), QStringLiteral("2")},
                                           {QStringLiteral("b"), QString()},
                                           {QStringLiteral("c"), QString()},
                                           {QStringLiteral("d"), QStringLiteral("x")},
                                           {QStringLiteral("e"), QStringLiteral("%26%20")}};
    EXPECT_EQ(*query, expected);
    EXPECT_EQ(URL::queryParametersDictionary(QUrl(QStringLiteral("https://h/p"))), std::nullopt);
    // A question mark with nothing after it counts as a query with one empty name, whereas a URL
    // without the mark has no dictionary at all.
    const auto emptyQuery = URL::queryParametersDictionary(QUrl(QStringLiteral("https://h/p?")));
    ASSERT_TRUE(emptyQuery);
    EXPECT_EQ(*emptyQuery, (QHash<QString, QString>{{QString(), QString()}}));

    EXPECT_EQ(URL::fromString(QStringLiteral("https://example.org/x")), QUrl(QStringLiteral("https://example.org/x")));
    EXPECT_EQ(URL::fromString(QString()), std::nullopt);
    EXPECT_EQ(URL::fromString(QStringLiteral("http://exa mple.org/")), std::nullopt);

    // Only the part after the last dot counts. A name that merely starts or ends with its dot has
    // no extension.
    EXPECT_EQ(URL::pathExtension(QStringLiteral("a.tar.gz")), QStringLiteral("gz"));
    EXPECT_EQ(URL::pathExtension(QStringLiteral(".bashrc")), QString());
    EXPECT_EQ(URL::pathExtension(QStringLiteral("name.")), QString());
    // The text has seven UTF-16 code units: four for the flag, two for the accented letter and one
    // for x.
    EXPECT_EQ(ZEBGraphemes::count(QString::fromUtf8("🇦🇹e\u0301x")), 3);
}
