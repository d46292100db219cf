/*
 * Checks how the program learns its name, versions, resource modules and localized texts from a
 * bundle folder, and how the strings-table parser, the printf-style formatter and the file-name
 * helpers behave. The bundle tests share a fixture that builds a temporary Foo.app, registers it
 * as the main bundle and clears the remembered identity, so a test has to write Info.json before
 * its first identity lookup. The parser, formatter and URL tests work on values in memory, and one
 * further test reads the bundle that the build itself produced.
 */
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBFormat.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/base/ZEBStringsFile.h"
#include "libraries/base/ZEBURLHelpers.h"
#include "platform/strings/ZEBStrings.h"

#include "CorvaneBuildConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

namespace {

// QFile::open does not create missing folders, so the parent path is made first: section(u'/', 0,
// -2) drops the last part, turning "/t/Foo.app/Contents/Info.json" into "/t/Foo.app/Contents". The
// QFile closes at the end of the scope, so the contents can be read once this returns. ASSERT_TRUE
// leaves this helper alone; the calling test records the failure and carries on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(contents);
}

// A program bundle in a temporary folder that the test makes the main bundle.
class BundleFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The threadsafe style starts the test binary anew for each death check instead of
        // continuing in a plain fork. The child therefore runs SetUp too and has its own temporary
        // folder.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(m_dir.isValid());
        m_app = m_dir.path() + QStringLiteral("/Foo.app");
        QDir().mkpath(m_app + QStringLiteral("/Contents/Resources"));
        ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(m_app));
        // Drops a name or version that an earlier test in the same process has already read;
        // otherwise it would hide this test's Info.json.
        NSApplication::resetIdentityForTesting();
    }
    void TearDown() override
    {
        // Withdraws the override while the folder still exists, since m_dir deletes it when the
        // fixture is destroyed, after TearDown.
        ZEBBundle::setMainBundleForTesting(std::nullopt);
        NSApplication::resetIdentityForTesting();
    }
    void writeInfo(const QByteArray &json) { writeFile(m_app + QStringLiteral("/Contents/Info.json"), json); }

    QTemporaryDir m_dir;
    QString m_app;
};

} // namespace

// The order is CFBundleName, CFBundleDisplayName, CFBundleExecutable, then the folder name without
// its .app. A value that is not a string counts as absent: in the second row the number 5 is
// passed over and the display name wins over the executable. A file that is not JSON acts like one
// without keys.
TEST_F(BundleFixture, AppNameFallsBackThroughTheInfoKeysToTheFolderName)
{
    const struct
    {
        QByteArray info;
        const char *name;
    } cases[] = {
        {R"({"CFBundleName": "N", "CFBundleDisplayName": "D", "CFBundleExecutable": "E"})", "N"},
        {R"({"CFBundleName": 5, "CFBundleDisplayName": "Foo", "CFBundleExecutable": "E"})", "Foo"},
        {R"({"CFBundleExecutable": "E"})", "E"},
        {R"({"CFBundleName": ["x"]})", "Foo"},
        {R"({})", "Foo"},
        {"not json", "Foo"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A folder per case: a bundle's information is read once per process.
        const QString app = m_dir.path() + QStringLiteral("/case%1/Foo.app").arg(++n);
        writeFile(app + QStringLiteral("/Contents/Info.json"), c.info);
        EXPECT_EQ(NSApplication::appNameOfBundle(*ZEBBundle::bundleWithPath(app)), QLatin1String(c.name))
            << c.info.constData();
    }
}

TEST_F(BundleFixture, IdentityIsReadOnceAndMayBeAssigned)
{
    writeInfo(R"({"CFBundleDisplayName": "Foo", "CFBundleShortVersionString": "2.1", "CFBundleVersion": "210"})");
    EXPECT_EQ(NSApplication::appName(), QStringLiteral("Foo"));
    EXPECT_EQ(NSApplication::appNameWithForAppendix(), QStringLiteral("Foo for Mac"));
    EXPECT_EQ(NSApplication::appVersionMain(), QStringLiteral("2.1"));
    EXPECT_EQ(NSApplication::appVersionSecondary(), QStringLiteral("210"));

    // The name was read by the lookups above, so the rewritten file has no effect on it.
    writeInfo(R"({"CFBundleName": "Changed"})");
    EXPECT_EQ(NSApplication::appName(), QStringLiteral("Foo"));
    // An assigned name replaces the one that was read. The longer form is built from the current
    // name at the time of the call, so it changes from "Foo for Mac" to "Bar for Mac".
    NSApplication::setAppName(QStringLiteral("Bar"));
    EXPECT_EQ(NSApplication::appNameWithForAppendix(), QStringLiteral("Bar for Mac"));
}

// Unlike the name, a version has no fallback. The short version is absent here and CFBundleVersion
// is the number 12 instead of a string; both count as lacking, and the process ends with a message
// that names the key.
TEST_F(BundleFixture, MissingVersionsStopTheProcess)
{
    writeInfo(R"({"CFBundleName": "Foo", "CFBundleVersion": 12})");
    // The child process runs this test from the top, so it writes its own Info.json before it
    // reaches the call that ends it.
    EXPECT_DEATH(NSApplication::appVersionMain(), "lacks the text \"CFBundleShortVersionString\"");
    EXPECT_DEATH(NSApplication::appVersionSecondary(), "lacks the text \"CFBundleVersion\"");
}

// Compares the built bundle with the macros the tests were compiled with, so a bundle left over
// from another version or identifier makes it fail. It does not use the fixture, and the bundle is
// opened by path rather than as the main bundle.
TEST(BuildBundle, TheStampedBundleDescribesCorvane)
{
    const auto bundle = ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(NSApplication::appNameOfBundle(*bundle), QStringLiteral("Corvane"));
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    EXPECT_EQ(bundle->infoDictionary().value(QStringLiteral("CFBundleShortVersionString")),
              QStringLiteral(CORVANE_VERSION_STRING));
    EXPECT_TRUE(QFileInfo(bundle->resourcePath() + QStringLiteral("/ZEBLibrary_ZEBLibrary_Base.bundle")).isDir());
}

// Both candidates exist at first, so the first answer shows which one takes precedence. Deleting
// it and asking again shows the fallback, and also that an earlier answer for the same name is not
// kept.
TEST_F(BundleFixture, ModuleLookupPrefersTheResourcesFolderThenTheBundleFolder)
{
    const QString inResources = m_app + QStringLiteral("/Contents/Resources/ZEBLibrary_Foo.bundle");
    const QString inBundle = m_app + QStringLiteral("/ZEBLibrary_Foo.bundle");
    QDir().mkpath(inResources);
    QDir().mkpath(inBundle);
    EXPECT_EQ(NSBundle::module(QStringLiteral("Foo")).bundlePath(), inResources);
    QDir(inResources).removeRecursively();
    EXPECT_EQ(NSBundle::module(QStringLiteral("Foo")).bundlePath(), inBundle);

    const QStringList places = NSBundle::moduleSearchPaths();
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places.first(), m_app + QStringLiteral("/Contents/Resources"));
    EXPECT_EQ(places.last(), m_app);
}

// A missing module ends the process instead of being reported to the caller. The second check
// names no bundle, so the lookup turns to the base module, which this test does not create.
TEST_F(BundleFixture, AMissingModuleStopsWithTheExactMessage)
{
    EXPECT_DEATH(NSBundle::module(QStringLiteral("Missing")), "unable to find bundle named ZEBLibrary_Missing");
    EXPECT_DEATH(String::localizedString_Module(QStringLiteral("key")),
                 "unable to find bundle named ZEBLibrary_ZEBLibrary_Base");
}

// Covers the program's own texts and those of a module's en.lproj table. On both routes an unknown
// key is returned as the text, and the variants with arguments then use that key as the format:
// "Missing %@ and %d" with "a" and 2 gives "Missing a and 2".
TEST_F(BundleFixture, LocalizedStringsComeFromTheTablesOrAreTheKey)
{
    const QString module = m_app + QStringLiteral("/Contents/Resources/ZEBLibrary_Lib.bundle");
    writeFile(module + QStringLiteral("/en.lproj/Localizable.strings"),
              "/* library */\n\"Title\" = \"Library title\";\n\"Count\" = \"%1$@ has %2$ld files\";\n");

    // The program's own texts are its compiled-in tables.
    EXPECT_EQ(String::localizedString(QStringLiteral("Undo")), ZEBStrings::localized(QStringLiteral("Undo")));
    EXPECT_EQ(String::localizedString(QStringLiteral("Missing key")), QStringLiteral("Missing key"));
    EXPECT_EQ(NSString::localizedStringWith(QStringLiteral("Missing %@ and %d"), {QStringLiteral("a"), 2}),
              QStringLiteral("Missing a and 2"));

    const ZEBBundle lib = NSBundle::module(QStringLiteral("Lib"));
    EXPECT_EQ(String::localizedString_Module(QStringLiteral("Title"), lib), QStringLiteral("Library title"));
    EXPECT_EQ(String::localizedString_ModuleWith(QStringLiteral("Count"), lib, {QStringLiteral("Disk"), 3}),
              QStringLiteral("Disk has 3 files"));
    EXPECT_EQ(String::localizedString_Module(QStringLiteral("Hello"), lib), QStringLiteral("Hello"));
    EXPECT_EQ(String::localizedString_ModuleWith(QStringLiteral("Missing %@ here"), lib, {QStringLiteral("word")}),
              QStringLiteral("Missing word here"));
}

// A call without a bundle, or with nullopt, uses the base module. The folder name repeats the
// prefix because lookup puts "ZEBLibrary_" before the module name, which here is itself
// ZEBLibrary_Base.
TEST_F(BundleFixture, TheBaseModuleServesLookupsWithoutABundle)
{
    writeFile(m_app + QStringLiteral("/Contents/Resources/ZEBLibrary_ZEBLibrary_Base.bundle/en.lproj/Localizable.strings"),
              "\"Shared\" = \"Shared text\";");
    EXPECT_EQ(String::localizedString_Module(QStringLiteral("Shared")), QStringLiteral("Shared text"));
    EXPECT_EQ(String::localizedString_ModuleWith(QStringLiteral("%@ missing"), std::nullopt, {QStringLiteral("A")}),
              QStringLiteral("A missing"));
}

// One text covers both comment styles, quoted and bare words, escapes, and an entry without a
// value, which stands for its own key. A repeated key keeps its last value.
TEST(StringsFile, ParsesTheTableSyntax)
{
    const QByteArray text = "// line comment\n"
                            "/* block\n comment */ \"a\" = \"1\";\n"
                            "\"quote\\\"d\"=\"tab\\there\\nnew \\\\ \\U00e9\\U2026\";\n"
                            "plain_word = other.word;\n"
                            "\"self\";\n"
                            "\"a\" = \"later wins\";\n";
    const auto table = ZEBStringsFile::parse(text);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value(QStringLiteral("a")), QStringLiteral("later wins"));
    // The backslashes are doubled for the C++ literal. The parser sees a backslash, U and four hex
    // digits and makes one character of them: 00e9 becomes é and 2026 the ellipsis.
    EXPECT_EQ(table->value(QStringLiteral("quote\"d")), QString::fromUtf8("tab\there\nnew \\ é…"));
    EXPECT_EQ(table->value(QStringLiteral("plain_word")), QStringLiteral("other.word"));
    EXPECT_EQ(table->value(QStringLiteral("self")), QStringLiteral("self"));

    // UTF-16 with a byte-order mark, as string tables are often saved.
    QByteArray utf16("\xFF\xFE");
    const QString entry = QString::fromUtf8("\"k\" = \"Grüße\";");
    // utf16() gives 16-bit units in the machine's byte order, which fits the FF FE mark on a
    // little-endian machine. size() counts units, hence twice as many bytes.
    utf16.append(reinterpret_cast<const char *>(entry.utf16()), entry.size() * 2);
    const auto wide = ZEBStringsFile::parse(utf16);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->value(QStringLiteral("k")), QString::fromUtf8("Grüße"));

    // Each text breaks one rule: no semicolon, no value, an unclosed quote, an unclosed comment,
    // an unclosed brace, no key. Each must give no table and a filled error text.
    for (const char *bad : {"\"a\" = \"1\"", "\"a\" = ;", "\"a = \"1\";", "/* open", "{\"a\" = \"1\";", "= \"x\";"}) {
        QString error;
        EXPECT_FALSE(ZEBStringsFile::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
    // Braces around the whole table are accepted once they are closed, and empty input counts as a
    // table, not as an error.
    EXPECT_TRUE(ZEBStringsFile::parse("{ \"a\" = \"1\"; }"));
    EXPECT_TRUE(ZEBStringsFile::parse(""));
}

// The directive decides the conversion, not the type stored in the QVariant: -1 under %u wraps at
// 32 bits to 4294967295, while %ld keeps all of 1 << 40. With %*d the width comes from the list,
// so 4 and 7 give 7 padded to four columns. A missing argument prints as "(null)" for %@ and as
// nothing for %d; a lone percent sign at the end and an unknown directive stay as written.
TEST(Format, PrintfDirectivesAndObjects)
{
    const struct
    {
        const char *format;
        QVariantList arguments;
        const char *expected;
    } cases[] = {
        {"%@ and %@", {QStringLiteral("a"), 2}, "a and 2"},
        {"%2$@ before %1$@", {QStringLiteral("one"), QStringLiteral("two")}, "two before one"},
        {"%d|%5d|%-5d|%05d", {-3, 42, 42, 42}, "-3|   42|42   |00042"},
        {"%ld %lld %lu %llu", {qint64(1) << 40, -5, 7u, quint64(1) << 63}, "1099511627776 -5 7 9223372036854775808"},
        {"%u", {-1}, "4294967295"},
        {"%x %X %o %#x", {255, 255, 8, 255}, "ff FF 10 0xff"},
        {"%.2f %f %e %g", {3.14159, 1.5, 1500.0, 0.0001}, "3.14 1.500000 1.500000e+03 0.0001"},
        {"%5.1f%%", {99.44}, " 99.4%"},
        {"%s|%.3s|%6@", {QStringLiteral("text"), QStringLiteral("abcdef"), QStringLiteral("r")}, "text|abc|     r"},
        {"%c%C", {65, 0x2026}, "A\u2026"},
        {"%*d", {4, 7}, "   7"},
        {"%@ %@", {QStringLiteral("only")}, "only (null)"},
        {"%d missing", {}, " missing"},
        {"100%", {}, "100%"},
        {"%k stays", {}, "%k stays"},
        {"%@", {QUrl(QStringLiteral("https://example.org/a b"))}, "https://example.org/a%20b"},
        {"%@ %@", {1.5, true}, "1.5 1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBFormat::format(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.expected)) << c.format;
}

// Just the last extension is dropped, so archive.tar.gz becomes archive.tar. A leading dot does
// not start an extension, which keeps .hidden whole, and the slash at the end of a folder URL is
// ignored. The flag of localizedFilename chooses whether the extension is hidden.
TEST(URLName, LocalizedNameDropsTheExtension)
{
    EXPECT_EQ(URL::localizedName(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app/"))), QStringLiteral("Foo"));
    EXPECT_EQ(URL::localizedFilename(QUrl::fromLocalFile(QStringLiteral("/x/archive.tar.gz")), true),
              QStringLiteral("archive.tar"));
    EXPECT_EQ(URL::localizedFilename(QUrl::fromLocalFile(QStringLiteral("/x/archive.tar.gz")), false),
              QStringLiteral("archive.tar.gz"));
    EXPECT_EQ(URL::localizedName(QUrl::fromLocalFile(QStringLiteral("/x/.hidden"))), QStringLiteral(".hidden"));
    EXPECT_EQ(URL::localizedName(QUrl::fromLocalFile(QStringLiteral("/x/README"))), QStringLiteral("README"));
}
