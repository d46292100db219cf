/*
 * Checks how a support mail is put together, from plain pieces to the finished link. A fixed
 * record goes through the body formatter, locale names and environment variables through the
 * language lookup, and awkward texts through the mailto encoder. One test then installs a complete
 * process-wide state (app identity, library info, host, machine facts, palette, environment) and
 * follows it into the body and the link. That state has to be in place before the body is asked
 * for, and it is put back at the end because tests in the same process share it. The last test
 * pins the exact text of the web and store links.
 */
#include "libraries/base/ZEBAppBuildType.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMachineFacts.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/ZEBSupportMail.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSysInfo>
#include <QUrlQuery>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

namespace {

// A filled-in record that each test copies and changes only where it matters. The values are fixed
// instead of being read from the machine, so the expected body can be written out in full. No
// additional information is set here, which is why the first expected body ends at the appearance
// line.
ZEBSupportSystemInfo corvane23()
{
    ZEBSupportSystemInfo info;
    info.appName = QStringLiteral("Corvane");
    info.appVersionMain = QStringLiteral("2.3");
    info.appVersionSecondary = QStringLiteral("45");
    info.buildType = ZEBAppBuildType::web;
    info.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    info.model = QStringLiteral("ThinkPad X13");
    info.architecture = QStringLiteral("x86_64");
    info.languageCode = QStringLiteral("de");
    info.regionCode = QStringLiteral("AT");
    info.screenCount = 2;
    info.darkAppearance = true;
    return info;
}

// Gives the percent-encoded form, in which %20 and %26 stay visible. The default QUrl::toString()
// would turn an escaped space back into a plain one and hide such differences.
QString encoded(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

// Replaces the shared library info with one in which only the Setapp ID varies. std::nullopt means
// that there is no ID, which is not the same as an ID with empty text; the maker link test checks
// both.
void setUpLibrary(std::optional<QString> setappID)
{
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::setapp, std::nullopt, QStringLiteral("CRVNMC"), std::nullopt,
                                             QUrl(QStringLiteral("https://example.org/")), std::nullopt, std::nullopt,
                                             std::move(setappID), {}, {});
}

// A host whose answer can be set from the test; it starts out with nothing to add. The test that
// installs it works with the address of a local object and so takes it out again before that
// object dies.
class ExtendingHost : public QObject, public ZEBLibraryExtender_Support
{
public:
    std::optional<QString> additionalSupportMailInfo() override { return extra; }
    std::optional<QString> extra;
};

} // namespace

TEST(SupportMail, BodyHasTheExactLayout)
{
    // The adjacent literals join into one string, so every newline counts. The comparison covers
    // the complete body: three newlines stand before the heading, and none follows the last line.
    EXPECT_EQ(ZEBSupportMail::body(corvane23()),
              QStringLiteral("\n\n\n=== App and System Information ===\n"
                             "Corvane v2.3 (Web, Build 45)"
                             "\n\nOS: Debian GNU/Linux 12 (bookworm)"
                             "\nComputer Model: ThinkPad X13 (Architecture: x86_64)"
                             "\nLanguage: de-AT"
                             "\nScreens: 2"
                             "\nSystem Appearance: dark"));

    // Covers the gaps. A missing model or architecture is replaced by its placeholder, and a
    // missing region takes the hyphen with it, giving "de" and not "de-".
    ZEBSupportSystemInfo unknown = corvane23();
    unknown.buildType = ZEBAppBuildType::macAppStore;
    unknown.model.reset();
    unknown.architecture.reset();
    unknown.regionCode.reset();
    unknown.darkAppearance = false;
    // A count of zero is printed like any other number; the line is not dropped.
    unknown.screenCount = 0;
    // Text made up of whitespace alone counts as no addition, so the body ends right after "light"
    // without a blank line.
    unknown.additionalInfo = QStringLiteral(" \n\t");
    EXPECT_EQ(ZEBSupportMail::body(unknown),
              QStringLiteral("\n\n\n=== App and System Information ===\n"
                             "Corvane v2.3 (Mac App Store, Build 45)"
                             "\n\nOS: Debian GNU/Linux 12 (bookworm)"
                             "\nComputer Model: <unknown> (Architecture: <unknownArchitecture>)"
                             "\nLanguage: de"
                             "\nScreens: 0"
                             "\nSystem Appearance: light"));

    const struct
    {
        ZEBAppBuildType type;
        const char *line;
    } channels[] = {{ZEBAppBuildType::iosAppStore, "Corvane v2.3 (iOS App Store, Build 45)"},
                    {ZEBAppBuildType::setapp, "Corvane v2.3 (Setapp, Build 45)"}};
    for (const auto &c : channels) {
        ZEBSupportSystemInfo info = corvane23();
        info.buildType = c.type;
        // The heading's end and the start of the OS line are part of the searched text. They pin
        // the app line on both sides, so an additional word or a lost blank line fails too.
        EXPECT_TRUE(ZEBSupportMail::body(info).contains(QLatin1String("===\n") + QLatin1String(c.line) + QLatin1String("\n\nOS: ")));
    }

    // A host's addition goes in untrimmed after a blank line.
    ZEBSupportSystemInfo extra = corvane23();
    // Whitespace only decides whether there is an addition at all. Here the leading space and the
    // final newline both have to survive.
    extra.additionalInfo = QStringLiteral(" Licence: 42\n");
    EXPECT_TRUE(ZEBSupportMail::body(extra).endsWith(QStringLiteral("dark\n\n Licence: 42\n")));
}

TEST(SupportMail, LocaleCodesComeFromThePosixName)
{
    using Codes = std::pair<std::optional<QString>, std::optional<QString>>;
    // The encoding after the dot and the modifier after the @ are cut off, so "sr_RS@latin" gives
    // sr and RS. "C", "POSIX" and an empty name stand for no language and give two empty
    // optionals.
    const struct
    {
        const char *name;
        Codes codes;
    } cases[] = {
        {"de_AT.UTF-8", {QStringLiteral("de"), QStringLiteral("AT")}},
        {"sr_RS@latin", {QStringLiteral("sr"), QStringLiteral("RS")}},
        {"de", {QStringLiteral("de"), std::nullopt}},
        {"fr.UTF-8", {QStringLiteral("fr"), std::nullopt}},
        {"C.UTF-8", {std::nullopt, std::nullopt}},
        {"POSIX", {std::nullopt, std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBSupportMail::localeCodes(QString::fromLatin1(c.name)), c.codes) << c.name;
}

TEST(SupportMail, TheUsersLanguageIsKnownEvenUnderTheCLocale)
{
    // Each row sets or clears all five, including those it does not care about. A value inherited
    // from the shell that runs the tests would otherwise change the result.
    const char *const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "LC_TIME"};
    // LC_MESSAGES wins over LANG for the language, hence fr and not de in the second row. Under a
    // C locale the first entry of LANGUAGE is used, so "pt_BR:en" gives pt and BR. LC_TIME can add
    // a missing region (nl with nl_BE gives BE) or supply both codes. If nothing helps, the answer
    // is en without a region.
    const struct
    {
        const char *values[5]; // in the order of `variables`; null = unset
        const char *language;
        const char *region;    // null = none known
    } cases[] = {
        {{nullptr, nullptr, "de_AT.UTF-8", nullptr, nullptr}, "de", "AT"},
        {{nullptr, "fr_CA.UTF-8", "de_AT.UTF-8", nullptr, nullptr}, "fr", "CA"},
        {{"C.UTF-8", nullptr, nullptr, nullptr, nullptr}, "en", nullptr},
        {{nullptr, nullptr, "C.UTF-8", "pt_BR:en", nullptr}, "pt", "BR"},
        {{nullptr, nullptr, "C.UTF-8", "nl", "nl_BE.UTF-8"}, "nl", "BE"},
        {{nullptr, nullptr, "C.UTF-8", nullptr, "en_GB.UTF-8"}, "en", "GB"},
        // LC_ALL rules every category, formats too.
        {{"C", nullptr, nullptr, nullptr, "en_GB.UTF-8"}, "en", nullptr},
        {{nullptr, nullptr, nullptr, nullptr, nullptr}, "en", nullptr},
    };
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The loop at the end relies on that difference to restore exactly what was there.
    QByteArray saved[5];
    for (int i = 0; i < 5; ++i)
        saved[i] = qgetenv(variables[i]);
    for (const auto &c : cases) {
        for (int i = 0; i < 5; ++i) {
            if (c.values[i])
                qputenv(variables[i], c.values[i]);
            else
                qunsetenv(variables[i]);
        }
        const auto [language, region] = ZEBSupportMail::userLocaleCodes();
        EXPECT_EQ(language, QString::fromLatin1(c.language));
        // The explicit optional gives both arms of the conditional a common type; a QString and
        // std::nullopt have none.
        EXPECT_EQ(region, c.region ? std::optional<QString>(QString::fromLatin1(c.region)) : std::nullopt)
            << c.language << (c.region ? c.region : "");
    }
    for (int i = 0; i < 5; ++i) {
        if (saved[i].isNull())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], saved[i]);
    }
}

TEST(SupportMail, MailtoLinksKeepEveryTextInsideItsField)
{
    // A missing body still produces the field, with nothing after the equals sign.
    EXPECT_EQ(encoded(ZEBLibrary::createMailtoURL(QStringLiteral("a@b.example"), QStringLiteral("Hi"), std::nullopt)),
              QStringLiteral("mailto:a@b.example?subject=Hi&body="));
    // Letters outside ASCII go out as their UTF-8 bytes, so ö becomes %C3%B6. The characters &, #
    // and % must be escaped because they would end the field, end the query or start an escape;
    // space and newline are escaped as well. The other marks, the equals sign among them, stay as
    // they are.
    EXPECT_EQ(encoded(ZEBLibrary::createMailtoURL(QStringLiteral("a@b.example"), QStringLiteral("Größe & Co"),
                                                  QStringLiteral("a&cc=x\n#1 100% ok?/:@'()!*+,;=$~"))),
              QStringLiteral("mailto:a@b.example?subject=Gr%C3%B6%C3%9Fe%20%26%20Co"
                             "&body=a%26cc=x%0A%231%20100%25%20ok?/:@'()!*+,;=$~"));
    // "a&cc=x" stays one body: no second header appears.
    const QUrlQuery query(ZEBLibrary::createMailtoURL(QStringLiteral("a@b.example"), QStringLiteral("s"), QStringLiteral("a&cc=x")));
    // Comparing the whole ordered list, and not just the body, is what would expose an additional
    // cc item.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{QStringLiteral("subject"), QStringLiteral("s")},
                                                  {QStringLiteral("body"), QStringLiteral("a&cc=x")}}));
}

TEST(SupportMail, SupportLinkCarriesTheRunningAppsInformation)
{
    // This stands before any global is changed, so leaving the test here leaves nothing to
    // restore.
    ASSERT_TRUE(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    setUpLibrary(std::nullopt);
    NSApplication::setAppName(QStringLiteral("Corvane"));
    NSApplication::setAppVersionMain(QStringLiteral("2.3"));
    NSApplication::setAppVersionSecondary(QStringLiteral("45"));
    // The facts are looked up below a folder that does not exist. That makes the model unknown on
    // every machine, as the expected body requires.
    ZEBMachineFacts noFirmware(QStringLiteral("/nonexistent"));
    ZEBMachineFacts::setCurrent(&noFirmware);
    ExtendingHost host;
    host.extra = QStringLiteral("extra");
    ZEBLibrary::setHostApplication(&host);
    const QPalette lightPalette = QGuiApplication::palette();
    QPalette darkPalette = lightPalette;
    // A black window with white text makes the appearance dark whatever the desktop uses. The
    // earlier palette is kept for the restore.
    darkPalette.setColor(QPalette::Window, Qt::black);
    darkPalette.setColor(QPalette::WindowText, Qt::white);
    QGuiApplication::setPalette(darkPalette);
    // LC_ALL and LC_MESSAGES rank above LANG, as the locale test shows, so both must be cleared
    // before pt_BR can take effect.
    const QByteArray savedLang = qgetenv("LANG"), savedAll = qgetenv("LC_ALL"), savedMessages = qgetenv("LC_MESSAGES");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "pt_BR.UTF-8");

    // The body is checked from both ends. The architecture in between depends on the machine and
    // is left open.
    const QString body = ZEBLibrary::defaultSupportMailBody();
    EXPECT_TRUE(body.startsWith(QStringLiteral("\n\n\n=== App and System Information ===\nCorvane v2.3 (Setapp, Build 45)\n\nOS: ")
                                + QSysInfo::prettyProductName() + QStringLiteral("\nComputer Model: <unknown> (Architecture: ")))
        << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral(")\nLanguage: pt-BR\nScreens: %1\nSystem Appearance: dark\n\nextra")
                                  .arg(QGuiApplication::screens().size())))
        << body.toStdString();

    const QUrl support = ZEBLibrary::createSupportMailtoURL();
    EXPECT_TRUE(encoded(support).startsWith(
        QStringLiteral("mailto:support@halvorn.at?subject=Corvane%20-%20Support&body=%0A%0A%0A===%20App")));
    // The link builds its own body from the same globals. The two can only agree while nothing has
    // changed between the calls, so the restoring comes afterwards.
    EXPECT_EQ(QUrlQuery(support).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);

    qputenv("LANG", savedLang);
    if (!savedAll.isEmpty())
        qputenv("LC_ALL", savedAll);
    if (!savedMessages.isEmpty())
        qputenv("LC_MESSAGES", savedMessages);
    QGuiApplication::setPalette(lightPalette);
    // The host and the machine facts are locals of this test, so both pointers are cleared while
    // the objects still exist.
    ZEBLibrary::setHostApplication(nullptr);
    ZEBMachineFacts::setCurrent(nullptr);
    NSApplication::resetIdentityForTesting();
    ZEBLibraryAppInfo::setShared(std::nullopt);
}

TEST(MakerLinks, LinksHaveTheirExactForms)
{
    // Must come before the table, whose links are built on the spot: the Setapp in-app link
    // carries the app name as its sender.
    NSApplication::setAppName(QStringLiteral("Corvane"));
    const struct
    {
        QUrl url;
        const char *text;
    } cases[] = {
        {halvornWebsiteURL(), "https://halvorn.at"},
        {halvornStoreURL(), "https://halvorn.at/store"},
        {halvornPrivacyPolicyURL(), "https://halvorn.at/privacypolicy/"},
        {halvornTermsOfServiceURL(), "https://halvorn.at/tos/"},
        {halvornBlogURL(), "https://blog.halvorn.at/"},
        {halvornContactURL(), "https://halvorn.at/contact/"},
        {macAppStoreAppURL(QStringLiteral("123")), "https://apps.apple.com/app/id123?mt=12"},
        {iosAppStoreAppURL(QStringLiteral("123")), "https://apps.apple.com/app/id123?mt=8"},
        {macAppStoreReviewURL(QStringLiteral("123")), "macappstore://apps.apple.com/app/id123?mt=12&action=write-review"},
        {setappWebsiteAppPageURL(QStringLiteral("77")), "https://go.setapp.com/stp/halvorn?refAppID=77"},
        {setappInAppAppPageURL(QStringLiteral("77")),
         "setappdiscovery://open_collection?should_launch=0&app_id=77&sender=Corvane"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encoded(c.url), QLatin1String(c.text));

    setUpLibrary(std::nullopt);
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->setappAppURL(), std::nullopt);
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->setappAppInappReviewURL(), std::nullopt);
    // With an ID, the shared info has to give the same links as the free functions, whose text the
    // table has already pinned.
    setUpLibrary(QStringLiteral("77"));
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->setappAppURL(), setappWebsiteAppPageURL(QStringLiteral("77")));
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->setappAppInappReviewURL(), setappInAppAppPageURL(QStringLiteral("77")));
    // An ID that is present but has no text still yields a link, with nothing after "refAppID=".
    // Only std::nullopt switches the links off.
    setUpLibrary(QString());
    EXPECT_EQ(encoded(*ZEBLibraryAppInfo::shared()->setappAppURL()), QStringLiteral("https://go.setapp.com/stp/halvorn?refAppID="));
    ZEBLibraryAppInfo::setShared(std::nullopt);
    NSApplication::resetIdentityForTesting();
}
