#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"

#include "CorvaneBuildConfig.h"
#include "ZEBLinkPolicyCases.h"
#include "ZEBLinkTextCases.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMimeData>
#include <QNetworkCookie>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

QString freeName(const QDir &dir, const QString &name)
{
    const QUrl url = ZEBCorvaneCommons::URLForNewFileWithFilename(name, QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(url.isLocalFile()) << name.toStdString();
    const QFileInfo info(url.toLocalFile());
    // Whatever the name, the result lies directly inside the folder.
    EXPECT_EQ(info.absolutePath(), dir.absolutePath()) << name.toStdString();
    return info.fileName();
}

QString freeName(const QTemporaryDir &dir, const QString &name)
{
    return freeName(QDir(dir.path()), name);
}

} // namespace

TEST(FreeNames, TakenNamesCountUpFromTwo)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        QStringList expected;
    };
    const Case cases[] = {
        {QStringLiteral("report.pdf"), {QStringLiteral("report.pdf"), QStringLiteral("report-2.pdf"), QStringLiteral("report-3.pdf")}},
        {QStringLiteral("a.tar.gz"), {QStringLiteral("a.tar.gz"), QStringLiteral("a.tar-2.gz"), QStringLiteral("a.tar-3.gz")}},
        {QStringLiteral("README"), {QStringLiteral("README"), QStringLiteral("README-2"), QStringLiteral("README-3")}},
    };
    for (const Case &c : cases) {
        for (const QString &expected : c.expected) {
            const QString got = freeName(dir, c.name);
            EXPECT_EQ(got, expected);
            touch(dir.filePath(got));
        }
    }
    // A dangling symbolic link still takes the name: nothing is written through it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("link.txt"))));
    EXPECT_EQ(freeName(dir, QStringLiteral("link.txt")), QStringLiteral("link-2.txt"));
}

TEST(FreeNames, NamesFromOutsideStayInsideTheFolder)
{
    // The folder sits inside one of the test's own, so "../x" is looked for
    // where no other program makes it.
    QTemporaryDir outer;
    ASSERT_TRUE(QDir(outer.path()).mkdir(QStringLiteral("in")));
    const QDir dir(QDir(outer.path()).filePath(QStringLiteral("in")));
    const QString tempName = ZEBLocalizedText::text(QStringLiteral("NSProgressCorvaneDownloadTempFilename"));
    const QString hostile[] = {
        QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("..%2Fx"), QStringLiteral("/etc/passwd"),
        QStringLiteral("."), QStringLiteral(".."), QStringLiteral(""), QStringLiteral("a\nb"),
        QString::fromUtf8("nul\0name", 8), QStringLiteral("tab\tname\x01.txt"), QStringLiteral("../../.."),
        QStringLiteral("dir/"), QStringLiteral("~/.bashrc"),
    };
    for (const QString &name : hostile) {
        const QString got = freeName(dir, name);
        EXPECT_FALSE(got.isEmpty()) << name.toStdString();
        EXPECT_NE(got, QStringLiteral("."));
        EXPECT_NE(got, QStringLiteral(".."));
        EXPECT_FALSE(got.contains(QLatin1Char('/')));
        for (const QChar c : got)
            EXPECT_GE(c.unicode(), 0x20) << name.toStdString();
        touch(dir.filePath(got));
    }
    // A name on disk is the name as it reads: "zw<ZWSP>sp<BOM>.txt" is made as "zwsp.txt".
    QTemporaryDir invisible;
    EXPECT_EQ(freeName(invisible, QStringLiteral("zw\u200Bsp\uFEFF.txt")), QStringLiteral("zwsp.txt"));
    // Names that are nothing once cleaned take the temporary name.
    QTemporaryDir clean;
    const QString forDots = freeName(clean, QStringLiteral(".."));
    EXPECT_TRUE(forDots.startsWith(QFileInfo(tempName).completeBaseName().left(3))) << forDots.toStdString();
    // Nothing was made outside the test folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(outer.path()).filePath(QStringLiteral("x"))));
}

TEST(FreeNames, LongMultibyteNamesFitTheByteCap)
{
    QTemporaryDir dir;
    // 84 three-byte characters + ".pdf" = 256 bytes: over the cap before any number is added.
    const QString base = QString(84, QChar(0x20AC));
    for (const QString &name : {base + QStringLiteral(".pdf"), QString(85, QChar(0x00E9)) + QStringLiteral(".txt"),
                                QString(63, QChar(0xD83D)).replace(QChar(0xD83D), QStringLiteral("\U0001F600"))}) {
        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            const QString got = freeName(dir, name);
            EXPECT_LE(got.toUtf8().size(), 255) << i;
            // Never a broken character.
            EXPECT_EQ(QString::fromUtf8(got.toUtf8()), got);
            EXPECT_FALSE(seen.contains(got));
            seen << got;
            touch(dir.filePath(got));
        }
    }
}

TEST(LinkNames, Table)
{
    const std::pair<const char *, const char *> cases[] = {
        {"https://example.org/files/report%20final.pdf", "report final.pdf"},
        {"https://example.org/dir/", "dir"},
        {"magnet:?xt=urn:btih:abc&dn=My%20Show.mkv&tr=udp://t", "My Show.mkv"},
        {"MAGNET:?DN=Name&x=1", "Name"},
        {"https://example.org/a%2Fb", "a/b"}, // sanitised only where it touches a path
    };
    for (const auto &[link, name] : cases)
        EXPECT_EQ(ZEBCorvaneCommons::filenameOfDownloadURL(QUrl(QString::fromLatin1(link))), QString::fromUtf8(name)) << link;
    EXPECT_EQ(ZEBCorvaneCommons::filenameOfDownloadURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:abc"))),
              ZEBLocalizedText::text(QStringLiteral("UnknownMagnetLinkTitle")));
    EXPECT_TRUE(ZEBCorvaneCommons::filenameOfDownloadURL(QUrl()).isNull());
}

TEST(ResumeFiles, OnlyPlainRecordNamesBecomeFileNames)
{
    EXPECT_TRUE(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QString()).isEmpty());
    const QFileInfo plain(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("A1B2-c3_d4")).toLocalFile());
    EXPECT_EQ(plain.fileName(), QStringLiteral("A1B2-c3_d4.crvstmp"));
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_TRUE(plain.absolutePath().startsWith(cacheRoot));
    for (const QString &id : {QStringLiteral("../../evil"), QStringLiteral("a/b"), QString(201, QLatin1Char('a')),
                              QStringLiteral("with space"), QStringLiteral(".."), QStringLiteral("A1B2-c3_d4\n")}) {
        const QFileInfo info(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(id).toLocalFile());
        EXPECT_EQ(info.absolutePath(), plain.absolutePath()) << id.toStdString();
        EXPECT_EQ(info.fileName(), QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex())
                                       + QStringLiteral(".crvstmp"));
    }
}

TEST(LinkValidity, Table)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://example.org/file.zip", true},
        {"http://a.b", true},
        {"ftp://files.example.org/x.iso", true},
        {"magnet:?xt=urn:btih:abc&dn=x.mkv", true},
        {"zebapp://x.y", true},                     // any scheme but the refused ones
        {"steam://run/440.x", true},
        {"mailto:a@b.c", true},                     // no host needed for other schemes
        {"javascript:alert(1)//.x", false},         // a scheme the link policy refuses
        {"http:/", false},                          // too short
        {"a.b:cd", false},                          // 6 characters
        {"https://example.org/a b", false},          // white space
        {"https://example.org/a\nb", false},
        {"https:///path.zip", false},                // http without host
        {"ftp:///path.iso", false},
        {"https://localhost", false},                // no "."
        {"file:///etc/passwd.txt", false},
        {"FILE:///etc/x.y", false},
        {"://example.org", false},                   // no scheme
        {"https://exa mple.org", false},
        {"https://[::1.org/x", false},               // does not parse
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(ZEBCorvaneCommons::URLStringIsValid(QString::fromUtf8(text)), valid) << text;
}

// A web or ftp link's server name is read as the URL Standard reads a domain:
// UTS 46 without hyphen or length checks, with the bidirectional and joiner
// rules; a label that fails them, such as Punycode that decodes to nothing
// valid, leaves no server to reach. Other schemes' hosts are no domains.
TEST(LinkValidity, ServerNamesAreDomainsAsTheURLStandardReadsThem)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("https://xn--bcher-kva.de/a.zip"), true},
        {QStringLiteral("https://b\u00FCcher.de/a.zip"), true},
        {QStringLiteral("https://xn--80ak6aa92e.com/a.zip"), true},
        {QStringLiteral("https://my_host.example.org/a.zip"), true},
        {QStringLiteral("https://example.org./a.zip"), true},
        {QStringLiteral("https://ab--cd.example.org/a.zip"), true},
        {QStringLiteral("http://127.0.0.1/a.zip"), true},
        {QStringLiteral("http://[::1]/a.zip"), true},
        {QStringLiteral("https://\u0915\u094D\u200D\u0937.\u092D\u093E\u0930\u0924/a.zip"), true},
        {QStringLiteral("sftp://xn--pokxncvks.example/a.zip"), true},
        {QStringLiteral("https://xn--pokxncvks.example/a.zip"), false},
        {QStringLiteral("https://files.xn--pokxncvks/a.zip"), false},
        {QStringLiteral("HTTPS://XN--POKXNCVKS.EXAMPLE/a.zip"), false},
        {QStringLiteral("https://xn--a.example.org/a.zip"), false},
        {QStringLiteral("wss://xn--pokxncvks.example/a.zip"), false},
        {QStringLiteral("https://a\u05D0.example/a.zip"), false},
        {QStringLiteral("https://\u0661\u0662\u0663.example/a.zip"), false},
    };
    for (const auto &[text, valid] : cases) {
        EXPECT_EQ(ZEBCorvaneCommons::URLStringIsValid(text), valid) << text.toStdString();
        EXPECT_EQ(ZEBCorvaneCommons::linkLineOfText(text).link.isEmpty(), !valid) << text.toStdString();
        if (!valid)
            EXPECT_FALSE(ZEBLinkSchemes::refusalMessageForText(text).isEmpty()) << text.toStdString();
    }
}

TEST(LinkValidity, EveryLinkFollowsTheLinkPolicy)
{
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        const QString link = ZEBLinkPolicyCases::text(c);
        EXPECT_EQ(ZEBLinkSchemes::routeOf(QUrl(link)), c.route) << c.link;
        EXPECT_EQ(ZEBCorvaneCommons::URLStringIsValid(link), ZEBLinkPolicyCases::accepted(c)) << c.link;
        QMimeData data;
        data.setText(link);
        EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&data).isEmpty(), !ZEBLinkPolicyCases::accepted(c)) << c.link;
        if (!ZEBLinkPolicyCases::accepted(c)) {
            EXPECT_TRUE(ZEBLinkSchemes::refusalMessage(QUrl(link)).contains(ZEBLinkPolicyCases::refusalNames(c))) << c.link;
            EXPECT_TRUE(ZEBLinkSchemes::refusalMessageForText(link).contains(ZEBLinkPolicyCases::refusalNames(c))) << c.link;
        } else {
            EXPECT_TRUE(ZEBLinkSchemes::refusalMessageForText(link).isEmpty()) << c.link;
        }
    }
    // Only web links are opened in a browser.
    EXPECT_TRUE(ZEBLinkSchemes::isWebLink(QUrl(QStringLiteral("https://example.org/"))));
    for (const char *link : {"ftp://example.org/x", "https:///x", "javascript:alert(1)//.x", "mailto:a@example.org"})
        EXPECT_FALSE(ZEBLinkSchemes::isWebLink(QUrl(QString::fromUtf8(link)))) << link;
}

TEST(LinkEscaping, Table)
{
    const std::pair<const char *, const char *> cases[] = {
        {"https://example.org/a b.pdf", "https://example.org/a%20b.pdf"},
        {"https://example.org/a%20b.pdf", "https://example.org/a%20b.pdf"},     // already encoded stays
        {"https://example.org/100%", "https://example.org/100%25"},            // lone % is encoded
        {"https://example.org/%zz", "https://example.org/%25zz"},
        {"https://example.org/p#frag#more", "https://example.org/p#frag%23more"}, // first # kept
        {"https://example.org/ü", "https://example.org/%C3%BC"},
        {"https://example.org/q?a=1&b=[2]~'x'", "https://example.org/q?a=1&b=[2]~'x'"},
        {"https://e.org/\"<>{}|\\^`", "https://e.org/%22%3C%3E%7B%7D%7C%5C%5E%60"},
        // A host in another script goes by its ASCII form, never escaped away.
        {"http://\u0430pple.com/x.bin", "http://xn--pple-43d.com/x.bin"},
        {"https://user:p\u00e4ss@b\u00fccher.example:8080/\u00fc?q=\u00fc", "https://user:p%C3%A4ss@xn--bcher-kva.example:8080/%C3%BC?q=%C3%BC"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ZEBCorvaneCommons::_escapedURLStringFromString(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // Escaping is stable: an escaped link escapes to itself.
    for (const auto &[in, out] : cases) {
        Q_UNUSED(in);
        EXPECT_EQ(ZEBCorvaneCommons::_escapedURLStringFromString(QString::fromUtf8(out)), QString::fromUtf8(out));
    }
}

// Read on its own, pasted as text, dropped as a link list or from a
// browser's link type: the same text is the same link, or no link, each time.
TEST(LinkText, EveryTextIsReadOneWayWhereverItIsGiven)
{
    for (const auto &c : ZEBLinkTextCases::cases) {
        const QString text = ZEBLinkTextCases::text(c);
        const QUrl expected = ZEBLinkTextCases::link(c);
        const ZEBCorvaneCommons::LinkLine line = ZEBCorvaneCommons::linkLineOfText(text);
        EXPECT_EQ(line.link.toString(QUrl::FullyEncoded).toStdString(), expected.toString(QUrl::FullyEncoded).toStdString())
            << c.text;
        EXPECT_EQ(line.refusal == ZEBLinkSchemes::Refusal::None, ZEBLinkTextCases::accepted(c)) << c.text;

        QMimeData pasted;
        pasted.setText(text);
        QMimeData dropped;
        dropped.setData(QStringLiteral("text/uri-list"), text.toUtf8() + "\r\n");
        QMimeData fromBrowser;
        const QString moz = text + QStringLiteral("\nTitle");
        fromBrowser.setData(QStringLiteral("text/x-moz-url"),
                            QByteArray(reinterpret_cast<const char *>(moz.utf16()), moz.size() * 2));
        for (const QMimeData *data : {&pasted, &dropped, &fromBrowser}) {
            EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(data), expected) << c.text << " as " << data->formats().join(',').toStdString();
            const QList<ZEBCorvaneCommons::LinkLine> lines = ZEBCorvaneCommons::linkLinesOnPasteboard(data);
            ASSERT_EQ(lines.size(), 1) << c.text;
            EXPECT_EQ(lines.first().refusal, line.refusal) << c.text;
        }
        // What the app makes of a link it took reads the same again.
        if (!expected.isEmpty()) {
            EXPECT_EQ(ZEBCorvaneCommons::linkLineOfText(expected.toString(QUrl::FullyEncoded)).link, expected) << c.text;
        }
    }
}

TEST(Pasteboard, FirstUsableLinkWins)
{
    QMimeData files;
    files.setData(QStringLiteral("text/uri-list"), "file:///home/u/doc.pdf\r\n");
    EXPECT_TRUE(ZEBCorvaneCommons::URLOnPasteboard(&files).isEmpty());

    QMimeData mixed;
    mixed.setData(QStringLiteral("text/uri-list"), "# comment\r\nfile:///x.y\r\nhttps://example.org/a b.zip\r\n");
    mixed.setText(QStringLiteral("https://other.org/x.zip"));
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&mixed), QUrl(QStringLiteral("https://example.org/a%20b.zip")));

    // The order the source offers its types decides, not the kind of type.
    QMimeData textFirst;
    textFirst.setText(QStringLiteral("https://first.org/a.zip"));
    textFirst.setData(QStringLiteral("text/uri-list"), "https://second.org/b.zip\r\n");
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&textFirst), QUrl(QStringLiteral("https://first.org/a.zip")));
    QMimeData unusableTextFirst;
    unusableTextFirst.setText(QStringLiteral("doc.pdf"));
    unusableTextFirst.setData(QStringLiteral("text/uri-list"), "https://second.org/b.zip\r\n");
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&unusableTextFirst), QUrl(QStringLiteral("https://second.org/b.zip")));

    QMimeData text;
    text.setText(QStringLiteral("https://example.org/typed with space.zip"));
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&text).toString(QUrl::FullyEncoded),
              QStringLiteral("https://example.org/typed%20with%20space.zip"));

    // A text of several lines holds several links: the first one is taken,
    // never all of them joined by escaped line breaks.
    QStringList fifty;
    for (int i = 1; i <= 50; ++i)
        fifty << QStringLiteral("https://example.org/file-%1.zip").arg(i);
    for (const QString &separator : {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\n\n  ")}) {
        QMimeData list;
        list.setText(fifty.join(separator) + separator);
        EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&list), QUrl(fifty.first()));
        const QList<QUrl> all = ZEBCorvaneCommons::URLsOnPasteboard(&list);
        ASSERT_EQ(all.size(), 50);
        EXPECT_EQ(all.last(), QUrl(fifty.last()));
    }
    QMimeData wordsThenLink;
    wordsThenLink.setText(QStringLiteral("Here it is:\n  https://example.org/after.zip  \n"));
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&wordsThenLink), QUrl(QStringLiteral("https://example.org/after.zip")));
    EXPECT_EQ(ZEBCorvaneCommons::URLsOnPasteboard(&wordsThenLink).size(), 1);

    QMimeData moz;
    const QString mozText = QStringLiteral("https://example.org/m.zip\nTitle");
    moz.setData(QStringLiteral("text/x-moz-url"), QByteArray(reinterpret_cast<const char *>(mozText.utf16()), mozText.size() * 2));
    EXPECT_EQ(ZEBCorvaneCommons::URLOnPasteboard(&moz), QUrl(QStringLiteral("https://example.org/m.zip")));

    QMimeData nothing;
    nothing.setText(QStringLiteral("just words"));
    EXPECT_TRUE(ZEBCorvaneCommons::URLOnPasteboard(&nothing).isEmpty());
    EXPECT_TRUE(ZEBCorvaneCommons::URLOnPasteboard(nullptr).isEmpty());
}

TEST(DeviceTypes, IconTypesWithFallbacks)
{
    const std::pair<quint64, const char *> cases[] = {
        {205, "com.apple.imac-2021-silver"}, {211, "com.apple.imac-2021-silver"}, {750, "com.apple.macstudio"},
        {700, "com.apple.macstudio"},        {701, "com.apple.macstudio-2025"},    {450, "com.apple.iphone"},
        {699, "com.apple.iphone"},           {900, "com.apple.mac"},               {0, "com.apple.mac"},
        {800, "com.apple.visionpo"},         {1, "com.apple.macbook-white"},       {404, "com.apple.ipad-pro-9point7-a1673-b9b7ba"},
    };
    for (const auto &[type, uti] : cases)
        EXPECT_EQ(ZEBCorvaneCommons::UTIOfDeviceType(type), QString::fromLatin1(uti)) << type;
}

TEST(DeviceTypes, ModelStrings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("models.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"MacBookPro": {"MacBookPro16,1": 8, "MacBookPro16,": 7, "default": 9},
                   "Mac": {"mac14,": 700}, "Empty": {}})");
    file.close();
    ZEBCorvaneCommons::setModelTablePathForTesting(path);
    const std::pair<const char *, quint64> cases[] = {
        {"MacBookPro16,1", 8},  // exact key wins over the prefix
        {"MacBookPro16,4", 7},  // prefix
        {"MacBookPro99,1", 9},  // known family: default
        {"MacBookPro16", 0},    // no comma: unknown
        {"Mac14,9", 700},       // prefix in any letter case
        {"Xserve1,1", 0},       // unknown family
        {"Empty1,1", 0},
        {"NoDigits", 0},
        {"", 0},
    };
    for (const auto &[model, type] : cases)
        EXPECT_EQ(quint64(ZEBCorvaneCommons::deviceTypeForModelString(QString::fromLatin1(model))), type) << model;

    ZEBCorvaneCommons::setModelTablePathForTesting(dir.filePath(QStringLiteral("missing.json")));
    EXPECT_EQ(ZEBCorvaneCommons::deviceTypeForModelString(QStringLiteral("MacBookPro16,1")), ZEBDeviceTypeUnknown);

    // The bundled table knows the common families.
    ZEBCorvaneCommons::setModelTablePathForTesting(QString());
    EXPECT_EQ(ZEBCorvaneCommons::deviceTypeForModelString(QStringLiteral("MacBookAir10,1")), ZEBDeviceTypeMacBookAir2020);
    EXPECT_EQ(ZEBCorvaneCommons::deviceTypeForModelString(QStringLiteral("Macmini9,1")), ZEBDeviceTypeMacMini2018);
    EXPECT_EQ(ZEBCorvaneCommons::deviceTypeForModelString(QStringLiteral("iMac21,1")), ZEBDeviceTypeIMac2021);
}

TEST(Formatting, BytesAndModifiers)
{
    EXPECT_EQ(ZEBCorvaneCommons::localizedStringFromBytes(-1), ZEBCorvaneCommons::localizedStringFromBytes(0));
    EXPECT_TRUE(ZEBCorvaneCommons::localizedStringFromBytes(0).endsWith(QStringLiteral("KB")));
    EXPECT_TRUE(ZEBCorvaneCommons::localizedStringFromBytes(1'500'000).endsWith(QStringLiteral("MB")));
    EXPECT_TRUE(ZEBCorvaneCommons::localizedStringFromBytes(2'000'000'000'000'000).endsWith(QStringLiteral("TB")));
    const QString date = ZEBCorvaneCommons::stringFromDate(QDateTime(QDate(2026, 12, 17), QTime(12, 0)));
    EXPECT_TRUE(date.contains(QStringLiteral("2026")) && date.contains(QStringLiteral("17"))) << date.toStdString();
    EXPECT_FALSE(date.contains(QLocale().dayName(4))) << date.toStdString(); // no weekday in the medium style
    EXPECT_EQ(ZEBCorvaneCommons::stringFromCount(42), QLocale().toString(42));

    struct Case {
        Qt::KeyboardModifiers held;
        bool option, shift, control;
    };
    const Case cases[] = {
        {Qt::NoModifier, false, false, false},
        {Qt::AltModifier, true, false, false},
        {Qt::ShiftModifier, false, true, false},
        {Qt::MetaModifier, false, false, true}, // the control role is Meta: Ctrl is the command key
        {Qt::ControlModifier, false, false, false},
        {Qt::ShiftModifier | Qt::MetaModifier, false, false, false},
        {Qt::ShiftModifier | Qt::KeypadModifier, false, true, false}, // other flags do not count
    };
    for (const Case &c : cases) {
        ZEBCorvaneCommons::setModifierSourceForTesting([c] { return c.held; });
        EXPECT_EQ(ZEBCorvaneCommons::onlyOptionPressed(), c.option);
        EXPECT_EQ(ZEBCorvaneCommons::onlyShiftPressed(), c.shift);
        EXPECT_EQ(ZEBCorvaneCommons::onlyControlPressed(), c.control);
    }
    // A click opens a row's menu with the control role alone (Alt may come along).
    EXPECT_TRUE(ZEBCorvaneCommons::isControlClick(Qt::MetaModifier));
    EXPECT_TRUE(ZEBCorvaneCommons::isControlClick(Qt::MetaModifier | Qt::AltModifier));
    EXPECT_FALSE(ZEBCorvaneCommons::isControlClick(Qt::ControlModifier));
    EXPECT_FALSE(ZEBCorvaneCommons::isControlClick(Qt::MetaModifier | Qt::ControlModifier));
    EXPECT_FALSE(ZEBCorvaneCommons::isControlClick(Qt::MetaModifier | Qt::ShiftModifier));
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    EXPECT_EQ(ZEBCorvaneCommons::animationDurationRespectingModifier(true), 0.75);
    EXPECT_EQ(ZEBCorvaneCommons::animationDurationRespectingModifier(false), 0.3);
    EXPECT_EQ(ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(true), 0.425);
    ZEBCorvaneCommons::setModifierSourceForTesting({});
    EXPECT_EQ(ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(true), 0.175);
}

TEST(DownloadFolder, ChosenStandardAndFallback)
{
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl());
    const QUrl standard = ZEBCorvaneCommons::downloadFolderURL();
    EXPECT_TRUE(standard.toLocalFile().endsWith(QStringLiteral("/Corvane")));
    EXPECT_TRUE(QFileInfo(standard.toLocalFile()).isDir());

    QTemporaryDir chosen;
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(chosen.path()));
    EXPECT_EQ(ZEBCorvaneCommons::downloadFolderURL(), QUrl::fromLocalFile(chosen.path()));

    // A folder that is gone: the standard folder for now, the choice stays.
    QTemporaryDir vanishing;
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(vanishing.path()));
    vanishing.remove();
    EXPECT_EQ(ZEBCorvaneCommons::downloadFolderURL(), standard);
    EXPECT_TRUE(ZEBDefaults::standard().isStored(ZEBCorvaneCommons::downloadLocationKey));
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl());
    EXPECT_FALSE(ZEBDefaults::standard().isStored(ZEBCorvaneCommons::downloadLocationKey));
}

TEST(CookieStorage, SharedFileIsPrivate)
{
    QNetworkCookie cookie("sid", "value");
    cookie.setDomain(QStringLiteral(".example.org"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    ZEBCorvaneCommons::cookieStorage().setCookie(cookie);
    EXPECT_EQ(&ZEBCorvaneCommons::cookieStorage(), &ZEBCookieStorage::shared());
    const QFileInfo file(ZEBCorvaneCommons::cookieStorage().databasePath());
    ASSERT_TRUE(file.exists());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(file.permissions() & others, QFileDevice::Permissions());
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & others, QFileDevice::Permissions());
}

TEST(LaunchAtLogin, SwitchesTheAutostartEntryOutsideExtensionsOnly)
{
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + QStringLiteral(CORVANE_IDENTIFIER_PREFIX) + QStringLiteral(".desktop");
    ZEBCorvaneCommons::setAppShouldLaunchAtLogin(true);
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(ZEBCorvaneCommons::appShouldLaunchAtLogin());

    // The extensions neither switch nor report it.
    ZEBCorvaneCommons::setRunsInExtension(true);
    EXPECT_FALSE(ZEBCorvaneCommons::appShouldLaunchAtLogin());
    ZEBCorvaneCommons::setAppShouldLaunchAtLogin(false);
    ZEBCorvaneCommons::setRunsInExtension(false);
    EXPECT_TRUE(QFileInfo::exists(entry));

    ZEBCorvaneCommons::setAppShouldLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(ZEBCorvaneCommons::appShouldLaunchAtLogin());
}

// An application's name comes from its entry's file or the file's own name,
// written by whoever installed it; menus and rows show it as any name from
// outside reads, and one that reads as nothing gives way to the next.
TEST(AppNames, ReadAsEveryNameFromOutside)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char *what;
        QString file;
        QString entryName; // empty: no entry file, a program
        QString shown;
    } cases[] = {
        {"an entry's name with an override and a mark", QStringLiteral("viewer.desktop"),
         QStringLiteral("\u202Eweiv\u200F\u0007"), QStringLiteral("weiv")},
        {"an entry's name that reads as nothing", QStringLiteral("player.desktop"), QStringLiteral("\u200B\u202E"),
         QStringLiteral("player")},
        {"a program's file name", QStringLiteral("to\u202Eol.sh"), QString(), QStringLiteral("tool")},
        {"a plain entry", QStringLiteral("editor.desktop"), QStringLiteral("Text Editor"), QStringLiteral("Text Editor")},
    };
    for (const auto &c : cases) {
        const QString path = folder.filePath(c.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.what;
        if (!c.entryName.isEmpty())
            file.write("[Desktop Entry]\nType=Application\nExec=true\nName=" + c.entryName.toUtf8() + "\n");
        file.close();
        EXPECT_EQ(ZEBCorvaneCommons::nameForAppAtURL(QUrl::fromLocalFile(path)).toStdString(), c.shown.toStdString())
            << c.what;
    }
}
