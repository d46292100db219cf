/*
 * Runs two controllers in one process as two Macs that share a store, and starts real programs
 * against the same settings. Each Mac has its own identity, device ID and store object, while both
 * stores are configured from the same group settings. The controllers answer through callbacks, so
 * the helpers here start an operation and then wait for its answer up to a time limit.
 * registerBoth() has to succeed before a test can expect this Mac to know Mac B.
 */
#include "ZEBTestMacs.h"

#include "ZEBTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/distributed/ZEBDistributedNotificationCenter.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

// Limit for each single wait, not for a whole test: registerBoth() makes three syncs and can wait
// three times this long.
constexpr int kWaitMs = 30000;

ZEBStaticHostIdentity identity(const QString &name, const QString &serial, char last)
{
    ZEBStaticHostIdentity id;
    id.serial = serial;
    // The length is given explicitly and one byte is appended, making six. The two Macs differ
    // only in that last byte, 1 or 2.
    id.address = QByteArray("\x02\x11\x22\x33\x44", 5) + last;
    id.model = QStringLiteral("MacBookPro18,1");
    id.hostName = name;
    id.loginName = QStringLiteral("tester");
    return id;
}

ZEBCloudStoreConfiguration storeConfiguration(const QString &device)
{
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    ZEBCloudStoreConfiguration config =
        ZEBCloudStoreConfiguration::fromSettings(group.string(ZEBCloudStoreConfiguration::BackendSettingKey),
                                                 group.string(ZEBCloudStoreConfiguration::ConnectionStringSettingKey));
    // Backend and connection come from the shared settings; only the device ID tells the two
    // stores apart.
    config.deviceID = device;
    return config;
}

bool syncMacs(ZEBCloudController &controller)
{
    std::optional<bool> ok;
    controller.syncMacsWithCompletionHandler([&](bool success, const ZEBError &error) { ok = success && !error; });
    // A timeout and an answer with an error both give false; ok is read only once it has a value.
    return ZEBTestSupport::waitUntil([&] { return ok.has_value(); }, kWaitMs) && *ok;
}

} // namespace

ZEBTestMacs::ZEBTestMacs()
    : m_thisIdentity(identity(QStringLiteral("This Mac"), QStringLiteral("SERIALTHIS"), 1)),
      m_macBIdentity(identity(QStringLiteral("Mac B"), QStringLiteral("SERIALB"), 2))
{
    // The connection is tied to m_context, which is the last member and so is destroyed first.
    // After that no notification can reach the counter.
    QObject::connect(&ZEBDistributedNotificationCenter::defaultCenter(),
                     &ZEBDistributedNotificationCenter::notificationPosted, m_context.get(), [this](const QString &name) {
                         if (name == ZEBCloudController::shareExtensionDidAddURLNotification)
                             ++m_announcements;
                     });
    m_thisStore = std::make_unique<ZEBCloudStore>(storeConfiguration(QStringLiteral("this-mac")));
    m_macBStore = std::make_unique<ZEBCloudStore>(storeConfiguration(QStringLiteral("mac-b")));

    ZEBCloudController::Configuration thisConfig;
    thisConfig.database = m_thisStore.get();
    // The controller gets pointers to the store and the identity, which this object owns. They are
    // declared before the controllers and therefore outlive them.
    thisConfig.identity = &m_thisIdentity;
    thisConfig.extensionBuild = false;
    thisConfig.resetAppAndQuit = [] {};
    m_thisMac = std::make_unique<ZEBCloudController>(thisConfig);

    ZEBCloudController::Configuration macBConfig;
    macBConfig.database = m_macBStore.get();
    // A suite of its own keeps Mac B's settings apart from this Mac's, though both live in one
    // process.
    macBConfig.defaults = ZEBDefaults::suite(QStringLiteral("corvane.test.macb"));
    macBConfig.identity = &m_macBIdentity;
    macBConfig.extensionBuild = false;
    macBConfig.resetAppAndQuit = [] {};
    // Mac B's app runs elsewhere: it does not take this session's announcements.
    macBConfig.distributedCenter = new ZEBDistributedNotificationCenter(QDBusConnection(QString()), m_macBStore.get());
    m_macB = std::make_unique<ZEBCloudController>(macBConfig);
}

ZEBTestMacs::~ZEBTestMacs() = default;

bool ZEBTestMacs::registerBoth()
{
    // The order matters: this Mac's first sync runs before Mac B has registered, so it needs a
    // second one to find Mac B. The first failure stops the chain.
    if (!(syncMacs(*m_thisMac) && syncMacs(*m_macB) && syncMacs(*m_thisMac)))
        return false;
    // The settings file is written on the next turn of the main loop; the
    // extension programs started after this read the Macs from it.
    ZEBTestSupport::drainMainQueue();
    return true;
}

bool ZEBTestMacs::putMacBToSleep()
{
    bool done = false;
    // The callback carries no result, so true means that it was called in time, not that the store
    // accepted the change.
    m_macB->_setThisMacSleepingWithCompletionHandler([&] { done = true; });
    return ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs);
}

QString ZEBTestMacs::macBID() const
{
    return m_macB->localDevice() ? m_macB->localDevice()->recordID() : QString();
}

QStringList ZEBTestMacs::storedRequestLinks() const
{
    // The marker entry stays when no answer arrives in time, so a test expecting an empty list
    // fails instead of passing. Sorting makes the result independent of the order in which the
    // store returns records.
    std::optional<QStringList> links;
    m_thisMac->fetchAllRecordsOfType(ZEBCloudController::downloadRecordType,
                                     [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
                                         QStringList out;
                                         for (const ZEBCloudRecord &record : records.value_or(QList<ZEBCloudRecord>()))
                                             out << record.object(QStringLiteral("url")).toString();
                                         links = out;
                                     });
    ZEBTestSupport::waitUntil([&] { return links.has_value(); }, kWaitMs);
    QStringList sorted = links.value_or(QStringList{QStringLiteral("<fetch failed>")});
    sorted.sort();
    return sorted;
}

QStringList ZEBTestMacs::unassignedLinks() const
{
    QStringList out;
    for (const auto &download : m_thisMac->unassignedDownloads())
        out << download->url().toString();
    return out;
}

QStringList ZEBTestMacs::linksFor(const QString &macID) const
{
    QStringList out;
    // The map is returned by value and kept in a local, so the iterator stays valid through the
    // loop. An unknown Mac gives an empty list.
    const auto byMac = m_thisMac->downloadsOnOtherMacs();
    const auto it = byMac.find(macID);
    if (it != byMac.end()) {
        for (const auto &download : it->second)
            out << download->url().toString();
    }
    return out;
}

ZEBTestProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    // The limit applies to the start and to the run separately, so a call can take about twice
    // timeoutMs. A program that does not start or has to be killed returns the defaults, exit code
    // -1 and no output; one that crashes has finished false but keeps its output.
    QProcess process;
    process.start(program, arguments);
    ZEBTestProgramRun run;
    if (!process.waitForStarted(timeoutMs))
        return run;
    ZEBTestSupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits for the killed program to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

void forgetTheAppsHome()
{
    // Pending work is delivered first, since a settings write arriving after the removal could
    // create the files again. Both variables must name folders of a private home, because
    // everything in them is deleted.
    ZEBTestSupport::drainMainQueue();
    ZEBDefaults::resetForTesting();
    for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        QDir(qEnvironmentVariable(folder)).removeRecursively();
}
