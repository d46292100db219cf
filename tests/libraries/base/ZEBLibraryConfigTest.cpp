/*
 * Checks the process-wide configuration: the build-type texts, the shared app record, the two
 * defaults stores and the app group folder that draw on it, the background queues and the host
 * object. The set-up call fills the record, and the stores and the folder read it on first use.
 * They keep that first result, so a later set-up changes the record but not them. Since this state
 * outlives a test, the fixture clears it before its tests run. The queue and host tests stand
 * outside the fixture and undo their own override as their last steps.
 */
#include "libraries/base/ZEBAppBuildType.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

namespace {

// One text serves as the name of the defaults suite and as the name of a folder under the user's
// data home, so the folder test creates and removes a real path of this name.
const QString kGroup = QStringLiteral("TEAMID.at.halvorn.Corvane.test");

// Varies just what the tests differ in: the group and the two maps of defaults. No group is
// std::nullopt, which differs from an optional that holds a null QString.
ZEBLibraryAppInfo setUp(std::optional<QString> groupID, QVariantMap appDefaults = {},
                        QVariantMap groupAppDefaults = {})
{
    // Arguments go by position. The three std::nullopt after the URL are a second URL, the App
    // Store ID and the Setapp ID, in the order the record test passes them.
    return ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"),
                                                    QStringLiteral("CRVNMC"), std::move(groupID),
                                                    QUrl(QStringLiteral("https://example.org/")), std::nullopt,
                                                    std::nullopt, std::nullopt, std::move(appDefaults),
                                                    std::move(groupAppDefaults));
}

class LibraryConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The threadsafe style runs the test binary again for a death check instead of going on
        // from a bare fork, so threads already started in the parent can't leave the child with
        // held locks. The child passes through SetUp again on its way to the checked statement.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        // A record left by an earlier test would let the calls that must die before set-up
        // succeed.
        ZEBLibraryAppInfo::setShared(std::nullopt);
    }
};

} // namespace

TEST(AppBuildType, RawTextsParseExactlyAndRoundTrip)
{
    const struct
    {
        const char *text;
        // std::nullopt marks a text that must be refused. "WEB" is one of them, since the web
        // build's text is "DEMO", and so is "MAS " with its trailing space: neither case nor
        // blanks are forgiven.
        std::optional<ZEBAppBuildType> type;
    } cases[] = {
        {"MAS", ZEBAppBuildType::macAppStore}, {"IOS", ZEBAppBuildType::iosAppStore},
        {"SETAPP", ZEBAppBuildType::setapp},   {"DEMO", ZEBAppBuildType::web},
        {"setapp", std::nullopt},              {"mas", std::nullopt},
        {"WEB", std::nullopt},                 {"", std::nullopt},
        {"MAS ", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZEBAppBuildTypes::fromRawValue(QString::fromLatin1(c.text)), c.type) << c.text;
        // The way back is checked just for texts that parse, as a refused one has no type to turn
        // into text.
        if (c.type) {
            EXPECT_EQ(ZEBAppBuildTypes::rawValue(*c.type), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(LibraryConfig, SetupStoresAndReplacesTheSharedRecord)
{
    EXPECT_FALSE(ZEBLibraryAppInfo::shared());
    const ZEBLibraryAppInfo first = ZEBLibraryAppInfo::setupSharedObjectWith(
        ZEBAppBuildType::setapp, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"), kGroup,
        QUrl(QStringLiteral("https://example.org/")), QUrl(QStringLiteral("https://apps.example/app/id1")),
        QStringLiteral("123"), QStringLiteral("456"), {{QStringLiteral("a"), 1}}, {{QStringLiteral("b"), 2}});
    // A fatal check, because the next step dereferences the optional and that is undefined when it
    // is empty.
    ASSERT_TRUE(ZEBLibraryAppInfo::shared());
    // A copy, so the second set-up below can't change what is compared here.
    const ZEBLibraryAppInfo stored = *ZEBLibraryAppInfo::shared();
    EXPECT_EQ(stored.buildType(), ZEBAppBuildType::setapp);
    EXPECT_EQ(stored.urlScheme(), QStringLiteral("zebcrvnmac"));
    EXPECT_EQ(stored.appID(), QStringLiteral("CRVNMC"));
    EXPECT_EQ(stored.groupID(), kGroup);
    EXPECT_EQ(stored.appStoreID(), QStringLiteral("123"));
    EXPECT_EQ(stored.setappAppID(), QStringLiteral("456"));
    EXPECT_EQ(stored.appDefaults().value(QStringLiteral("a")), 1);
    EXPECT_EQ(stored.groupAppDefaults().value(QStringLiteral("b")), 2);
    // This URL was not among the arguments; the record supplies it itself.
    EXPECT_EQ(stored.allAppsOnMASURL(), halvornMacAppStoreDeveloperPageURL());
    EXPECT_EQ(stored.allAppsOnMASURL().scheme(), QStringLiteral("macappstore"));
    EXPECT_EQ(first.appID(), stored.appID());

    setUp(std::nullopt);
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->buildType(), ZEBAppBuildType::web);
    // The new record takes the place of the old one whole: kGroup is not carried over when the
    // second set-up gives no group.
    EXPECT_FALSE(ZEBLibraryAppInfo::shared()->groupID());
}

TEST_F(LibraryConfig, AppDefaultsRegistersWithoutWritingAndKeepsTheFirstRegistration)
{
    setUp(kGroup, {{QStringLiteral("SUEnableAutomaticChecks"), true}, {QStringLiteral("count"), 7}});
    ZEBDefaults &defaults = AppDefaults();
    // Compares addresses: the app's defaults are the standard store itself, not a second store
    // with equal contents.
    EXPECT_EQ(&defaults, &ZEBDefaults::standard());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("SUEnableAutomaticChecks")));
    EXPECT_EQ(defaults.integer(QStringLiteral("count")), 7);
    // A registered value answers reads, here 7, without counting as stored.
    EXPECT_FALSE(defaults.isStored(QStringLiteral("count")));

    // One real write makes sure there is a file to look into, so that the absence of the
    // registered keys in it means something.
    defaults.setString(QStringLiteral("written"), QStringLiteral("yes"));
    ASSERT_TRUE(defaults.synchronize());
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(defaults.filePath());
    const QByteArray contents = file.readAll();
    EXPECT_TRUE(contents.contains("written"));
    // The search runs over raw bytes, so it holds for key names whatever the file format, as long
    // as no other text in the file contains them.
    EXPECT_FALSE(contents.contains("SUEnableAutomaticChecks"));
    EXPECT_FALSE(contents.contains("count"));

    // A later set-up replaces the record but not what AppDefaults registered.
    setUp(kGroup, {{QStringLiteral("count"), 9}});
    // The store was registered with 7 on its first use and still answers 7, while the record now
    // carries 9.
    EXPECT_EQ(AppDefaults().integer(QStringLiteral("count")), 7);
    EXPECT_EQ(ZEBLibraryAppInfo::shared()->appDefaults().value(QStringLiteral("count")), 9);
}

TEST_F(LibraryConfig, EmptyAppDefaultsRegisterNothing)
{
    setUp(std::nullopt);
    EXPECT_TRUE(AppDefaults().registeredDefaults().isEmpty());
}

TEST_F(LibraryConfig, GroupAppDefaultsIsTheGroupSuiteWithItsRegistrations)
{
    setUp(kGroup, {{QStringLiteral("standardOnly"), 1}}, {{QStringLiteral("handOver"), QStringLiteral("x")}});
    ZEBDefaults &group = GroupAppDefaults();
    // The suite lookup gives a pointer, and the same name must lead to the same object.
    EXPECT_EQ(&group, ZEBDefaults::suite(kGroup));
    EXPECT_EQ(group.string(QStringLiteral("handOver")), QStringLiteral("x"));
    // Defaults meant for the standard store must not show through in the group's.
    EXPECT_FALSE(group.contains(QStringLiteral("standardOnly")));
    EXPECT_FALSE(group.isStored(QStringLiteral("handOver")));
}

TEST_F(LibraryConfig, GroupAppDefaultsWithoutRegistrations)
{
    setUp(kGroup);
    EXPECT_TRUE(GroupAppDefaults().registeredDefaults().isEmpty());
}

TEST_F(LibraryConfig, UseBeforeSetupOrWithoutGroupStopsTheProcess)
{
    // The statement runs in a child process and its error output is matched against the text. The
    // parent's state stays as it was, which allows several such checks in a row.
    EXPECT_DEATH(AppDefaults(), "AppDefaults used before ZEBLibraryAppInfo::setupSharedObjectWith");
    EXPECT_DEATH(GroupAppDefaults(), "GroupAppDefaults used before");
    EXPECT_DEATH(ZEBLibrary::appGroupURL(), "appGroupURL used before");
    setUp(std::nullopt);
    EXPECT_DEATH(GroupAppDefaults(), "GroupAppDefaults needs a ZEBLibraryAppInfo set up with an app group");
    EXPECT_DEATH(ZEBLibrary::appGroupURL(), "appGroupURL needs a ZEBLibraryAppInfo set up with an app group");
    // The optional holds a value here, but a null QString counts as no group just like
    // std::nullopt.
    setUp(QString());
    EXPECT_DEATH(GroupAppDefaults(), "needs a ZEBLibraryAppInfo set up with an app group");
}

TEST_F(LibraryConfig, AppGroupURLIsAPrivateFolderUnderTheDataHome)
{
    setUp(kGroup);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + kGroup + u'/';
    // A file where the folder belongs is reported, never replaced, and the
    // folder is asked for again once the way is clear.
    QDir(expected).removeRecursively();
    // The final slash has to go first. For ".../group/" the absolutePath call gives ".../group"
    // itself, and mkpath would then create the very folder whose place the blocking file needs.
    QDir().mkpath(QFileInfo(expected.chopped(1)).absolutePath());
    {
        QFile blocker(expected.chopped(1));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
    }
    // The failed attempt must not be remembered, or the call after the file's removal would fail
    // too.
    EXPECT_EQ(ZEBLibrary::appGroupURL(), std::nullopt);
    EXPECT_TRUE(QFileInfo(expected.chopped(1)).isFile());
    ASSERT_TRUE(QFile::remove(expected.chopped(1)));
    // value_or turns a failure into an empty URL, which the comparison below reports, where
    // dereferencing an empty optional would be undefined.
    const QUrl url = ZEBLibrary::appGroupURL().value_or(QUrl());
    EXPECT_EQ(url, QUrl::fromLocalFile(expected));
    const QFileInfo info(expected);
    EXPECT_TRUE(info.isDir());
    // Masks the bits of group and others; what is left must be empty. The owner's bits are not
    // judged.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // The first use decides, even after a new set-up.
    setUp(QStringLiteral("other.group"));
    // The record now names "other.group", yet the URL is still the one built from kGroup.
    EXPECT_EQ(ZEBLibrary::appGroupURL(), std::optional<QUrl>(url));
}

TEST(LibraryQueues, LabelsFollowTheMainBundleIdentifier)
{
    QTemporaryDir dir;
    const QString app = dir.path() + QStringLiteral("/X.app");
    // QFile doesn't create parent folders, so the open below needs this path to exist.
    QDir().mkpath(app + QStringLiteral("/Contents"));
    QFile info(app + QStringLiteral("/Contents/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleIdentifier": "org.example.X"})");
    // Closing flushes the buffered text, so the bundle finds the whole JSON when it reads the
    // file.
    info.close();
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(app));
    // The label is the bundle identifier plus a fixed ending: "org.example.X" gives
    // "org.example.X.ConcurrentQueue".
    EXPECT_EQ(ZEBLibrary::concurrentBackgroundQueue().label(), QStringLiteral("org.example.X.ConcurrentQueue"));
    EXPECT_EQ(ZEBLibrary::concurrentBackgroundQueue().kind(), ZEBDispatchQueue::Kind::Concurrent);
    EXPECT_EQ(ZEBLibrary::sequentialBackgroundQueue().label(), QStringLiteral("org.example.X.SequentialQueue"));
    EXPECT_EQ(ZEBLibrary::sequentialBackgroundQueue().kind(), ZEBDispatchQueue::Kind::Serial);
    ZEBBundle::setMainBundleForTesting(std::nullopt);
}

namespace {
// Adopts one capability interface and no other, so the same object serves for the lookup that
// succeeds and for those that must give null.
class TippingHost : public QObject, public UIHelper_TippingAvailability
{
public:
    bool canGiveTips() override { return true; }
    void openGiveTipUI() override { ++opened; }
    int opened = 0;
};
} // namespace

TEST(LibraryHost, CapabilitiesAreFoundOnlyWhenAdopted)
{
    TippingHost host;
    ZEBLibrary::setHostApplication(&host);
    auto *tipping = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>();
    ASSERT_NE(tipping, nullptr);
    EXPECT_TRUE(tipping->canGiveTips());
    tipping->openGiveTipUI();
    // The count on the original object shows that the interface pointer leads to it and not to a
    // copy.
    EXPECT_EQ(host.opened, 1);
    EXPECT_EQ(ZEBLibrary::hostAdopting<UIHelper_ReleaseNotes>(), nullptr);
    EXPECT_EQ(ZEBLibrary::hostAdopting<ZEBLibraryExtender_Support>(), nullptr);

    // The host lives on this test's stack, so the library has to let go of it before the test
    // returns. With null it falls back to the application object, which doesn't adopt the
    // interface.
    ZEBLibrary::setHostApplication(nullptr);
    EXPECT_EQ(ZEBLibrary::hostApplication(), QCoreApplication::instance());
    EXPECT_EQ(ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>(), nullptr);
}
