/*
 * Builds the surroundings of each updater test: a temporary folder with an installed bundle, a
 * local server, a signing key and an environment that points the flow at them. An archive goes
 * from bundleSpec() through updateArchive() and archiveResponse(), which signs it, to serve();
 * makeController() then creates the controller that fetches it, and runToEnd() waits for the
 * outcome. Much of the state lies in process-wide objects, so SetUp() resets it before use and
 * TearDown() once more for the next test.
 */
#include "UpdaterFlowFixture.h"

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/files/ZEBBundleSwap.h"

#include "CorvaneBuildConfig.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

void UpdaterFlowTest::SetUp()
{
    // A failed ASSERT here makes GoogleTest skip the test body but still call TearDown(), which
    // must therefore cope with a half-finished setup.
    ASSERT_TRUE(m_dir.isValid());
    // A bus of its own: what the Updater asks the desktop for stays in this run.
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
    // The texts come from the build tree's app bundle.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"),
                                             QStringLiteral(CORVANE_GROUP_ID), QUrl(QStringLiteral("https://example.org/")),
                                             std::nullopt, std::nullopt, std::nullopt, {}, {});
    ASSERT_TRUE(m_server.start());
    m_bundleID = ZEBTestBundles::uniqueBundleID();
    m_installFolder = m_dir.path() + QStringLiteral("/Applications");
    m_documents = m_dir.path() + QStringLiteral("/group/Documents");
    ZEBTestAppBundle installed;
    installed.bundleID = m_bundleID;
    installed.standIn = false;
    m_installed = ZEBTestBundles::make(m_installFolder, installed);
    ASSERT_FALSE(m_installed.isEmpty());
}

void UpdaterFlowTest::TearDown()
{
    // The controller goes first, while the server and the folders it uses still exist. Queued work
    // is drained before the overrides are lifted, so late callbacks still meet the test's
    // settings.
    m_controller.reset();
    m_server.stop();
    ZEBTestSupport::drainMainQueue();
    ZEBBundleSwap::setExchangeErrorForTesting(std::nullopt);
    ZEBBundle::setMainBundleForTesting(std::nullopt);
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
}

UpdaterEnvironment UpdaterFlowTest::environment() const
{
    UpdaterEnvironment env;
    env.appName = QStringLiteral("Corvane");
    env.bundleID = m_bundleID;
    env.publicKeyPem = m_key.publicKeyPem();
    env.mainAppPath = m_installed;
    env.ownBundlePath = m_installed + QStringLiteral("/Contents/MacOS/Updater.app");
    env.ownVersion = QStringLiteral("1.0.0");
    env.documentsFolder = m_documents;
    // The address is taken from the running server, so environment() is of use only after SetUp()
    // has started it.
    env.downloadURL = m_server.url(QString::fromLatin1(downloadPath()));
    env.quitTimeLimit = 20;
    // The method is const, and so is m_exits within it; the cast lets the callback append. The
    // callback keeps a bare pointer, so no copy of the environment may be used after the fixture
    // is gone.
    auto *exits = const_cast<QList<int> *>(&m_exits);
    env.terminateProcess = [exits](int status) { exits->append(status); };
    return env;
}

UpdaterViewController *UpdaterFlowTest::makeController(UpdaterEnvironment env)
{
    // The old controller is destroyed before the list is cleared, so nothing it emits on its way
    // out ends up among the new phases. Pointers from earlier calls are dead from here on. m_exits
    // is not cleared and keeps earlier statuses.
    m_controller.reset();
    m_phases.clear();
    m_controller = std::make_unique<UpdaterViewController>(std::move(env));
    QObject::connect(m_controller.get(), &UpdaterViewController::phaseChanged, m_controller.get(),
                     [this](Phase phase) { m_phases.append(phase); });
    return m_controller.get();
}

ZEBTestAppBundle UpdaterFlowTest::bundleSpec(const QString &version) const
{
    ZEBTestAppBundle spec;
    // The same identifier as the installed bundle, so that the update counts as the same app.
    spec.bundleID = m_bundleID;
    spec.version = version;
    spec.standIn = false;
    return spec;
}

QByteArray UpdaterFlowTest::updateArchive(const ZEBTestAppBundle &spec, qint64 paddingBytes)
{
    // The counter gives payload-1, payload-2 and so on, which keeps several archives of one test
    // from mixing their files.
    const QString folder = m_dir.path() + QStringLiteral("/payload-") + QString::number(++m_payloads);
    const QString bundle = ZEBTestBundles::make(folder, spec);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_FALSE(bundle.isEmpty());
    if (paddingBytes > 0) {
        // The buffer starts without defined content and the loop sets each byte to a value from 0
        // to 255. Random data cannot be compressed, so the archive is at least as long as the
        // padding and byte offsets in the tests stay valid.
        QByteArray padding(paddingBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < padding.size(); ++i)
            padding[i] = char(QRandomGenerator::global()->bounded(256));
        QFile file(bundle + QStringLiteral("/Contents/Resources/padding"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(padding);
    }
    return ZEBTestBundles::zipOfTree(bundle);
}

QByteArray UpdaterFlowTest::signatureHeader(const QByteArray &archive) const
{
    // The signed message is the 64-character lowercase hex text of the SHA-256 digest, not its 32
    // raw bytes and not the archive itself. The signature then travels as Base64.
    const QByteArray hex = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    return m_key.sign(hex).toBase64();
}

ZEBTestHttpResponse UpdaterFlowTest::archiveResponse(const QByteArray &archive) const
{
    ZEBTestHttpResponse response;
    response.body = archive;
    response.contentType = "application/zip";
    response.etag = "release-1";
    // The signature covers the whole body, so a download joined from several ranges fits it only
    // if every byte is in place.
    response.extraHeaders.append({"x-update-signature", signatureHeader(archive)});
    return response;
}

void UpdaterFlowTest::serve(const ZEBTestHttpResponse &response)
{
    m_server.route(downloadPath(), response);
}

bool UpdaterFlowTest::runToEnd(UpdaterViewController *controller, int timeoutMs)
{
    // True means only that the flow has ended, perhaps in Failed, so callers check the phase
    // themselves. False means that the time ran out.
    return ZEBTestSupport::waitUntil(
        [controller] {
            const Phase phase = controller->phase();
            return phase == Phase::Complete || phase == Phase::Failed || phase == Phase::ManualInstallation;
        },
        timeoutMs);
}

bool UpdaterFlowTest::waitForPhase(UpdaterViewController *controller, Phase phase, int timeoutMs)
{
    // Looks at the current phase only, so one that is passed through quickly can be missed;
    // m_phases records each change.
    return ZEBTestSupport::waitUntil([controller, phase] { return controller->phase() == phase; }, timeoutMs);
}

QString UpdaterFlowTest::installedVersion() const
{
    // Read from disk on each call, so it shows what the swap really left. A missing file, broken
    // JSON or an absent key gives an empty string, and a comparison with a version then fails.
    QFile file(m_installed + QStringLiteral("/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

QStringList UpdaterFlowTest::installFolderEntries() const
{
    // Hidden and system entries are included so that leftovers such as dot files or broken links
    // show up too; sorting by name gives a fixed order to compare with.
    return QDir(m_installFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                           QDir::Name);
}
