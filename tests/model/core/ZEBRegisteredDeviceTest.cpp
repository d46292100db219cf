/*
 * Checks a registered device against a cloud controller that records its calls, a clock that moves
 * only when a test advances it, and a fixed host identity. The fixture's device starts out synced
 * and manually named; a rename, status change or deletion then shows up in the controller's call
 * list, and the test completes a call by hand where it wants to see the handler run. Status
 * changes wait for a delay first, so the clock has to be advanced before their upload appears. The
 * last two tests need no fixture and check plain functions for identity digests and Mac model
 * names.
 */
#include "ZEBTestCloudController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/undo/ZEBUndoManager.h"

#include <gtest/gtest.h>

namespace {

class Devices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        identity.hostName = QStringLiteral("Studio");
        identity.loginName = QStringLiteral("ana");
        identity.model = QStringLiteral("MacBookAir10,1");
        ZEBHostIdentity::setProvider(&identity);
        // The undo manager is shared by the whole process, so an action left by an earlier test
        // would make canUndo() true in the rename test.
        ZEBCorvaneCommons::mainWindowUndoManager()->removeAllActions();
        device = std::make_shared<ZEBRegisteredDevice>();
        device->setRecordID(QStringLiteral("MAC-1"));
        device->setName(QStringLiteral("Old"));
        // These values are chosen so that a change can be seen: a rename turns the synced flag
        // off, clearing the name turns the manual flag off, and the date of ten seconds ago gives
        // way to the distant future.
        device->setNameChangedManually(true);
        device->setChangesSynced(true);
        device->setModificationDate(clock.now().addSecs(-10));
    }
    // The provider is a pointer to this fixture's member, so it has to be taken back before the
    // fixture is destroyed.
    void TearDown() override { ZEBHostIdentity::setProvider(nullptr); }

    ZEBVirtualClock clock{QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC)};
    ZEBTestCloudController cloud;
    ZEBStaticHostIdentity identity;
    std::shared_ptr<ZEBRegisteredDevice> device;
};

} // namespace

TEST_F(Devices, RenameCases)
{
    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    int calls = 0;
    // Success adds 1 and failure 100, so one total tells both: two successes give 2, a success and
    // a failure 101.
    const auto counted = [&calls](bool ok, const ZEBError &) { calls += ok ? 1 : 100; };

    // The name is unchanged, so the handler gets its success at once, with no cloud call and no
    // undo action.
    device->updateName(QStringLiteral("Old"), counted);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cloud.calls.empty());
    EXPECT_FALSE(undo->canUndo());

    device->updateName(QStringLiteral("New"), counted);
    EXPECT_EQ(device->name(), QStringLiteral("New"));
    EXPECT_TRUE(device->nameChangedManually());
    EXPECT_FALSE(device->changesSynced());
    // While the upload is pending, the modification date stands in the distant future.
    EXPECT_EQ(device->modificationDate(), ZEBBaseSyncObject::distantFuture());
    // An assertion that stops the test, because calls[0] is read next and must exist.
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("changeNameOfMac")});
    EXPECT_EQ(cloud.calls[0].object, device);
    EXPECT_EQ(cloud.calls[0].text, QStringLiteral("New"));
    EXPECT_EQ(undo->undoActionName(), ZEBLocalizedText::text(QStringLiteral("MacsWindowMenuRenameItem")));
    cloud.complete(0, true);
    EXPECT_EQ(calls, 2);

    // Clearing resets to this Mac's default name, not chosen by the user.
    device->updateName(QString(), {});
    EXPECT_EQ(device->name(), QStringLiteral("Studio"));
    EXPECT_FALSE(device->nameChangedManually());
    // Clearing again when the default is already set does nothing.
    const size_t before = cloud.calls.size();
    device->updateName(QString(), counted);
    EXPECT_EQ(cloud.calls.size(), before);

    // Undo restores the previous name as one the user chose.
    undo->undo();
    // The latest action is the clearing, so undo goes from "Studio" back to "New", not to "Old".
    EXPECT_EQ(device->name(), QStringLiteral("New"));
    EXPECT_TRUE(device->nameChangedManually());

    // Both empty: nothing to do.
    auto blank = std::make_shared<ZEBRegisteredDevice>();
    int blankCalls = 0;
    // Adding the bool counts successes only; a failure would leave the count at 0.
    blank->updateName(QString(), [&](bool ok, const ZEBError &) { blankCalls += ok; });
    EXPECT_EQ(blankCalls, 1);
}

TEST_F(Devices, DefaultNameWithoutHostName)
{
    // Without a host name the default is put together from the login name and the readable model
    // name, here "ana" and "MacBook Air".
    identity.hostName.clear();
    EXPECT_EQ(ZEBRegisteredDevice::defaultDeviceName(),
              ZEBLocalizedText::format(QStringLiteral("UnnamedDevice"), {QStringLiteral("ana"), QStringLiteral("MacBook Air")}));
    // A model that is not a known Mac is named by the plain word "computer".
    identity.model = QStringLiteral("ThinkPad X1");
    EXPECT_EQ(ZEBRegisteredDevice::defaultDeviceName(),
              ZEBLocalizedText::format(QStringLiteral("UnnamedDevice"), {QStringLiteral("ana"), QStringLiteral("computer")}));
}

TEST_F(Devices, StatusDebounceUploadsOnlyTheLastChange)
{
    cloud.controlDate = QDateTime();
    QStringList results;
    // In virtual seconds, this change is made at 0 and the next at 1. By 2.5 the first has been
    // answered with success but without an upload, since a later change replaced it. The second is
    // still waiting then, and its upload starts by 3.
    device->updateStatus(ZEBDeviceStatusUnknown, [&](bool ok, const ZEBError &) { results << (ok ? "first-ok" : "first-fail"); });
    clock.advance(1);
    device->updateStatus(ZEBDeviceStatusAvailable, [&](bool ok, const ZEBError &) { results << (ok ? "second-ok" : "second-fail"); });
    EXPECT_TRUE(cloud.calls.empty());

    clock.advance(1.5); // the first delay is over, a later change came in
    EXPECT_EQ(results, QStringList{QStringLiteral("first-ok")});
    EXPECT_TRUE(cloud.calls.empty());

    clock.advance(0.5);
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("syncMacNameChanges")});
    EXPECT_EQ(device->modificationDate(), ZEBBaseSyncObject::distantFuture());
    // The test sets the synced flag itself before it completes the call; the date is checked only
    // after that.
    device->setChangesSynced(true);
    cloud.complete(0, true);
    EXPECT_EQ(results, (QStringList{QStringLiteral("first-ok"), QStringLiteral("second-ok")}));
    // The clock has moved 1 + 1.5 + 0.5 = 3 seconds since SetUp, so now minus 13 is the date the
    // device had at the start: the distant future was only temporary.
    EXPECT_EQ(device->modificationDate(), clock.now().addSecs(-10 - 3));

    // The same status again answers at once.
    int same = 0;
    device->updateStatus(ZEBDeviceStatusAvailable, [&](bool ok, const ZEBError &) { same += ok; });
    EXPECT_EQ(same, 1);

    // Two changes in the same instant still leave one upload.
    cloud.calls.clear();
    // The second change returns to the status held before both, and an upload is still expected.
    // The two also share one time, so comparing times could not tell which came later.
    device->updateStatus(ZEBDeviceStatusUnavailable, {});
    device->updateStatus(ZEBDeviceStatusAvailable, {});
    clock.advance(2);
    EXPECT_EQ(cloud.operations(), QStringList{QStringLiteral("syncMacNameChanges")});
}

TEST_F(Devices, EqualityLocalDeviceAndDelete)
{
    auto twin = std::make_shared<ZEBRegisteredDevice>();
    // The record ID differs from "MAC-1" in case only, and the two still count as the same device.
    twin->setRecordID(QStringLiteral("mac-1"));
    EXPECT_TRUE(device->isEqualToDevice(twin.get()));
    // The local device is recognised by its record ID, not by being the same object.
    cloud.local = twin;
    EXPECT_TRUE(device->isLocalDevice());
    auto other = std::make_shared<ZEBRegisteredDevice>();
    other->setRecordID(QStringLiteral("MAC-2"));
    EXPECT_FALSE(other->isLocalDevice());
    EXPECT_TRUE(other->canBeDownloadedTo());

    other->deleteWithCompletionHandler({});
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("deleteMac")});
    EXPECT_EQ(cloud.calls[0].object, other);
}

TEST(DeviceIdentityMatching, EmptyAndAllZeroNeverMatch)
{
    const QString zero = ZEBHostCategory::allZeroHardwareAddressDigest();
    const QString real = ZEBHostCategory::identityDigest(ZEBHostCategory::saltedHardwareAddress(QByteArray("\x01\x02\x03\x04\x05\x06", 6)));
    EXPECT_FALSE(ZEBRegisteredDevice::identityDigestsMatch(QString(), QString()));
    EXPECT_FALSE(ZEBRegisteredDevice::identityDigestsMatch(QStringLiteral(""), QStringLiteral("")));
    // Even equal values do not match here: the all-zero digest identifies no particular computer,
    // just as an empty one does not.
    EXPECT_FALSE(ZEBRegisteredDevice::identityDigestsMatch(zero, zero));
    EXPECT_FALSE(ZEBRegisteredDevice::identityDigestsMatch(real, QString()));
    EXPECT_TRUE(ZEBRegisteredDevice::identityDigestsMatch(real, real));
    // A missing address gives an empty digest, which the checks above refuse to match.
    EXPECT_EQ(ZEBHostCategory::identityDigest(QString()), QString());
    EXPECT_EQ(ZEBHostCategory::identityDigest(std::nullopt), QString());
}

TEST(HostModel, DisplayNames)
{
    // Several models share a beginning, such as MacBook, MacBookAir and MacBookPro, so the shorter
    // name must not win over the longer one.
    const std::pair<const char *, const char *> cases[] = {
        {"iMacPro1,1", "Mac Pro"},      {"MacBookAir10,1", "MacBook Air"}, {"Mac14,2", "Mac Studio"},
        {"MacBookPro18,3", "MacBook Pro"}, {"MacBook10,1", "MacBook"},    {"iMac21,1", "iMac"},
        {"PowerMac7,2", "PowerMac"},    {"MacMini9,1", "Mac Mini"},       {"ADP3,2", "Developer Transitioning Kit"},
    };
    for (const auto &[model, name] : cases)
        EXPECT_EQ(ZEBHostCategory::macModelHumanReadableString(QString::fromLatin1(model)), QString::fromLatin1(name)) << model;
    // An unknown model gives a null string, not a guess or the raw identifier.
    EXPECT_TRUE(ZEBHostCategory::macModelHumanReadableString(QStringLiteral("Xserve1,1")).isNull());
    EXPECT_TRUE(ZEBHostCategory::macModelHumanReadableString(QString()).isNull());
}
