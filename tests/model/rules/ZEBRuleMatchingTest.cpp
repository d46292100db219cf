/*
 * Checks which rule is picked for a link or a finished download, and how file types are compared.
 * Each matching test writes a whole rule list into the defaults with storeRules, asks ZEBRule for
 * the match, and compares the rule's ID, so the order inside a stored list is part of the test.
 * The lists mix in inactive, empty and wrongly cased rules ahead of the expected one. Further
 * tests put unreadable bytes or single damaged elements in the store, and the last one tests the
 * type identifiers with no rules at all.
 */
#include "ZEBRuleTestSupport.h"

#include "model/rules/ZEBTypeIdentifiers.h"
#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {
// Gives "-" when no rule matched, so a table can expect "no match" in the same column as an ID and
// a failure prints something readable.
QString idOf(const ZEBRulePtr &rule)
{
    return rule ? rule->ruleID() : QStringLiteral("-");
}
} // namespace

TEST(RuleMatching, LinkRulesTable)
{
    storeRules(ZEBRuleBaseTypeLinks, {
                                         shortcutRule("inactive", ZEBRuleTypeURLHost, "EXAMPLE.org", false),
                                         shortcutRule("upperScheme", ZEBRuleTypeURLScheme, "FTP"),
                                         shortcutRule("magnet", ZEBRuleTypeURLScheme, "magnet"),
                                         shortcutRule("emptyHost", ZEBRuleTypeURLHost, ""),
                                         shortcutRule("emptyScheme", ZEBRuleTypeURLScheme, ""),
                                         shortcutRule("host", ZEBRuleTypeURLHost, "Example.org"),
                                         shortcutRule("host2", ZEBRuleTypeURLHost, "example"),
                                         shortcutRule("fileRuleInLinkList", ZEBRuleTypeFileExtension, "org"),
                                     });
    const std::pair<const char *, const char *> cases[] = {
        {"https://www.EXAMPLE.org/file.zip", "host"},      // contains, any letter case, earlier rule wins
        {"https://cdn.example.net/x", "host2"},
        {"MAGNET:?xt=urn:btih:abc", "magnet"},             // scheme in any case against a lower-case attribute
        {"ftp://files.test/a", "-"},                       // upper-case attribute never matches
        {"https://other.test/", "-"},                      // empty attributes match nothing
        {"file:///srv/example.org/a", "-"},                // a file is not a link
    };
    for (const auto &[link, expected] : cases)
        EXPECT_EQ(idOf(ZEBRule::ruleForAssignedURL(QUrl(QString::fromUtf8(link)))), QString::fromUtf8(expected)) << link;

    // The star stands in a rule of a file type, yet it matches links: a star is accepted whatever
    // the rule's type. It wins over "host" only because it comes first, and the inactive star
    // before it is passed over.
    storeRules(ZEBRuleBaseTypeLinks, {
                                         shortcutRule("inactiveStar", ZEBRuleTypeURLHost, "*", false),
                                         shortcutRule("other", ZEBRuleTypeURLHost, "nomatch"),
                                         shortcutRule("star", ZEBRuleTypeFileUTI, "*"),
                                         shortcutRule("host", ZEBRuleTypeURLHost, "example"),
                                     });
    EXPECT_EQ(idOf(ZEBRule::ruleForAssignedURL(QUrl("https://example.org"))), "star");
    // A mailto link has no host, so this match cannot come from comparing hosts.
    EXPECT_EQ(idOf(ZEBRule::ruleForAssignedURL(QUrl("mailto:a@b.c"))), "star");
    // Even a star does not make a local file count as a link.
    EXPECT_EQ(idOf(ZEBRule::ruleForAssignedURL(QUrl::fromLocalFile("/tmp/x"))), "-");
}

TEST(RuleMatching, FinishedDownloadRulesTable)
{
    QTemporaryDir dir;
    // A real image is encoded, so the file is a PNG by its content as well as by its name.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath("Picture.PNG"), "PNG"));
    writeFile(dir.filePath("Report.PDF"), "%PDF-1.4\n");
    writeFile(dir.filePath("notes"), "plain words\n");
    // The four bytes are the signature at the start of a ZIP entry. No rule below fits this file,
    // so it stands for a known type that goes unmatched.
    writeFile(dir.filePath("archive.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(30, '\0'));

    // For Report.PDF the entry "PDF" fails because the attribute is compared as written with a
    // lower-cased extension, the empty ones match nothing, the inactive one is skipped, and "pdf"
    // is the first to fit. For "notes" the empty extension rule must not match a file that has no
    // extension.
    storeRules(ZEBRuleBaseTypeFinishedDownloads, {
                                                     shortcutRule("upperExt", ZEBRuleTypeFileExtension, "PDF"),
                                                     shortcutRule("emptyExt", ZEBRuleTypeFileExtension, ""),
                                                     shortcutRule("emptyType", ZEBRuleTypeFileUTI, ""),
                                                     shortcutRule("inactivePdf", ZEBRuleTypeFileExtension, "pdf", false),
                                                     shortcutRule("pdf", ZEBRuleTypeFileExtension, "pdf"),
                                                     shortcutRule("image", ZEBRuleTypeFileUTI, "public.image"),
                                                     shortcutRule("cdn", ZEBRuleTypeFileFromHost, "CDN.example"),
                                                     shortcutRule("linkRuleInFileList", ZEBRuleTypeURLHost, "example"),
                                                 });
    // One download: the file's name in the folder, the link it came from, and the ID of the rule
    // that should be picked, or "-".
    struct Case {
        QString file;
        const char *from;
        const char *expected;
    };
    const Case cases[] = {
        {"Report.PDF", "https://x.test/r", "pdf"},
        {"Picture.PNG", "https://x.test/p", "image"},           // conformance, not equality
        {"notes", "https://downloads.cdn.EXAMPLE.com/n", "cdn"}, // no extension; host rule, any case
        {"notes", "magnet:?xt=urn:btih:abc", "-"},                // a link without host never matches a host rule
        {"archive.zip", "https://x.test/a", "-"},
    };
    for (const Case &c : cases) {
        const QUrl file = QUrl::fromLocalFile(dir.filePath(c.file));
        EXPECT_EQ(idOf(ZEBRule::ruleForDownloadedFileURL(file, QUrl(QString::fromUtf8(c.from)))),
                  QString::fromUtf8(c.expected))
            << c.file.toStdString() << " from " << c.from;
    }
    // The extension would fit the "pdf" rule, but the first argument has to be a local file, and a
    // web address is not.
    EXPECT_EQ(idOf(ZEBRule::ruleForDownloadedFileURL(QUrl("https://x.test/Report.pdf"), QUrl("https://x.test"))), "-");

    // The star works the other way round too: a link type in the download list matches a file,
    // even when the source link is empty.
    storeRules(ZEBRuleBaseTypeFinishedDownloads, {shortcutRule("star", ZEBRuleTypeURLHost, "*")});
    EXPECT_EQ(idOf(ZEBRule::ruleForDownloadedFileURL(QUrl::fromLocalFile(dir.filePath("notes")), QUrl())), "star");
}

TEST(RuleMatching, UnreadableListsMatchNothing)
{
    // Two different states must end alike: bytes that cannot be decoded here, and a key that is
    // absent below. Both give an empty list, and the lookup then returns null instead of failing.
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks), "not an archive");
    EXPECT_TRUE(ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks).empty());
    EXPECT_EQ(ZEBRule::ruleForAssignedURL(QUrl("https://example.org")), nullptr);
    ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads));
    EXPECT_TRUE(ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads).empty());
}

// Each case breaks the middle one of three stored rules in its own way. The rules before and after
// it must survive in order, so one bad element may not make the whole list unreadable.
TEST(RuleMatching, ADamagedRuleCostsThatRuleOnly)
{
    const struct {
        const char *what;
        // Edits the element's raw CBOR map in place, since such states cannot be produced through
        // ZEBRule's own setters.
        std::function<void(QCborMap &)> damage;
    } cases[] = {
        {"a map where a name belongs", [](QCborMap &e) { e.insert(QStringLiteral("ruleAttribute"), QCborMap{{QStringLiteral("a"), 1}}); }},
        {"a number where a name belongs", [](QCborMap &e) { e.insert(QStringLiteral("ruleID"), 42); }},
        {"an element of an unknown class", [](QCborMap &e) { e.insert(ZEBArchiveFormat::ClassKey, QStringLiteral("NSWindow")); }},
        {"an element with no class", [](QCborMap &e) { e.remove(ZEBArchiveFormat::ClassKey); }},
    };
    const QString key = ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        storeRules(ZEBRuleBaseTypeLinks, {shortcutRule("first", ZEBRuleTypeURLHost, "one.example"),
                                          shortcutRule("damaged", ZEBRuleTypeURLHost, "two.example"),
                                          shortcutRule("third", ZEBRuleTypeURLHost, "three.example")});
        // Qt's CBOR containers are values: toMap and toArray return copies. The damaged element
        // therefore has to be put back into the array, the array into the map, and the map into
        // the defaults, or nothing would change in the store.
        QCborMap archive = QCborValue::fromCbor(ZEBDefaults::standard().data(key)).toMap();
        QCborArray root = archive.value(ZEBArchiveFormat::RootKey).toArray();
        // Guards the access to index 1 below and shows that the archive held all three rules
        // before the damage.
        ASSERT_EQ(root.size(), 3);
        QCborMap element = root.at(1).toMap();
        c.damage(element);
        root[1] = element;
        archive.insert(ZEBArchiveFormat::RootKey, root);
        ZEBDefaults::standard().setData(key, QCborValue(archive).toCbor());

        QStringList kept;
        for (const ZEBRulePtr &rule : ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks))
            kept << rule->ruleID();
        EXPECT_EQ(kept, (QStringList{"first", "third"}));
        // A rule behind the damaged one still takes part in matching, so the lookup does not stop
        // at the bad element.
        EXPECT_EQ(idOf(ZEBRule::ruleForAssignedURL(QUrl("https://three.example/f"))), "third");
    }
    // The defaults are shared by the tests in this process, so the damaged list is taken out
    // again.
    ZEBDefaults::standard().removeObject(key);
}

// Checks both directions: whether a MIME type falls under a given identifier, and which identifier
// stands for a MIME type. The first is a question of kinds, so one MIME type can conform to
// several identifiers, as image/png does to public.png and public.image.
TEST(TypeIdentifiers, ConformanceFollowsMimeInheritance)
{
    struct Case {
        const char *mime;
        const char *identifier;
        bool conforms;
    };
    // Besides exact pairs the table holds parents (a C source is text, a compressed tar is an
    // archive), near misses such as PNG against JPEG, and identifiers that are empty or unknown,
    // which must give false and not count as a wildcard.
    const Case cases[] = {
        {"image/png", "public.image", true},
        {"image/png", "public.png", true},
        {"image/png", "public.jpeg", false},
        {"image/svg+xml", "public.image", true},
        {"text/x-csrc", "public.text", true},          // every text type inherits text/plain
        {"text/html", "public.plain-text", true},
        {"application/x-compressed-tar", "public.archive", true},
        {"application/pdf", "com.adobe.pdf", true},
        {"application/pdf", "public.image", false},
        {"video/mp4", "public.movie", true},
        {"audio/mpeg", "public.audiovisual-content", true},
        {"application/octet-stream", "public.data", true},
        {"image/png", "image/png", true},              // a MIME type given directly
        {"image/png", "", false},
        {"image/png", "com.example.unknown", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEBTypeIdentifiers::mimeTypeConformsTo(c.mime, c.identifier), c.conforms) << c.mime << " " << c.identifier;

    // The answer is the closest identifier known. PNG has its own; a portable bitmap falls back to
    // the general image identifier, C source to text, and a type nobody knows to public.data.
    EXPECT_EQ(ZEBTypeIdentifiers::identifierForMimeType("image/png"), "public.png");
    EXPECT_EQ(ZEBTypeIdentifiers::identifierForMimeType("image/x-portable-bitmap"), "public.image");
    EXPECT_EQ(ZEBTypeIdentifiers::identifierForMimeType("text/x-csrc"), "public.text");
    EXPECT_EQ(ZEBTypeIdentifiers::identifierForMimeType("application/x-unknown-thing"), "public.data");
}
