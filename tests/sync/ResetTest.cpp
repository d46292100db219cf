// A reset of the app, whichever way it comes, leaves no request of this
// computer in the row file: after a restart the lists are empty.

#include "SyncTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/reset/ZEBAppReset.h"

using namespace SyncTest;

namespace {

// What another computer's removal pass does to this computer's record.
bool deleteRecord(ZEBCloudDatabase &db, const QString &name)
{
    std::optional<ZEBError> result;
    db.modifyRecords({}, {name}, nullptr, [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) { result = error; });
    return ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs) && !*result;
}

class Reset : public SyncFixture
{
protected:
    // This computer on the app group's own suite, as the app runs, holding
    // requests of its own, of another computer and of nobody.
    Machine &thisComputer()
    {
        Machine &m = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
        m.defaults = &ZEBCorvaneCommons::userDefaults();
        m.launch();
        EXPECT_TRUE(m.syncMacs());
        auto other = std::make_shared<ZEBRegisteredDevice>();
        other->setRecordID(QStringLiteral("other"));
        other->setName(QStringLiteral("other"));
        m->setRegisteredDevices({other});
        for (const auto &macs : {ZEBCloudController::DeviceList{m->localDevice()}, ZEBCloudController::DeviceList{other},
                                 ZEBCloudController::DeviceList{}})
            m->addDownloadAtURL(QUrl(QStringLiteral("ftp://example.org/file.zip")), macs, QUrl(), QString(), {});
        EXPECT_FALSE(sharedRows(*m.defaults).empty());
        return m;
    }

    void expectNothingAfterARestart(Machine &m)
    {
        EXPECT_TRUE(sharedRows(*m.defaults).empty());
        m.launch();
        EXPECT_TRUE(m->downloadsOnThisMac().empty());
        EXPECT_TRUE(m->downloadsOnOtherMacs().empty());
        EXPECT_TRUE(m->unassignedDownloads().empty());
        EXPECT_TRUE(m->registeredDevices().empty());
        EXPECT_TRUE(sharedRows(*m.defaults).empty());
    }

    void TearDown() override
    {
        ZEBAppReset::resetAppState({});
        SyncFixture::TearDown();
    }
};

TEST_P(Reset, TheUsersDeleteAllLeavesNoRow)
{
    Machine &m = thisComputer();
    Outcome deleted;
    m->deleteAllDataWithCompletionHandler(deleted.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return deleted.calls > 0; }, kWaitMs));
    ASSERT_TRUE(deleted.success);
    // As the app does on success.
    ZEBAppReset::resetAppState({});
    expectNothingAfterARestart(m);
}

TEST_P(Reset, TheUserRemovingThisComputerLeavesNoRow)
{
    Machine &m = thisComputer();
    // The computers window resets the app once this computer's record is
    // gone; the controller is not asked.
    ASSERT_TRUE(deleteRecord(*m.store, m->localDevice()->recordID()));
    ZEBAppReset::resetAppState({});
    expectNothingAfterARestart(m);
}

TEST_P(Reset, AnotherComputerRemovingThisOneLeavesNoRow)
{
    Machine &m = thisComputer();
    // Another computer's removal pass deleted this computer's record.
    ASSERT_TRUE(deleteRecord(*m.store, m->localDevice()->recordID()));
    m->setIsRefreshSync(false);
    Outcome never;
    m->syncMacsWithCompletionHandler(never.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return m.resets == 1; }, kWaitMs));
    expectNothingAfterARestart(m);
}

INSTANTIATE_TEST_SUITE_P(Backends, Reset, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
