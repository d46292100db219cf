/*
 * Feeds the updater archives it must refuse and checks that the refusal comes at the right stage
 * and leaves nothing behind. Broken or wrongly signed answers have to fail before Unpacking, while
 * signed archives with bad contents must reach Unpacking and stop there. The tests share one path:
 * serve an answer, adjust the environment where needed, create a controller, call viewDidLoad,
 * wait in runToEnd, then look at phase, code and folders. The installed app stays at 1.0.0 through
 * the refusals, so the rows need not rebuild it.
 */
#include "UpdaterFlowFixture.h"

#include "ZEBTestSigningKey.h"
#include "ZEBTestZipWriter.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QDir>
#include <QFileInfo>

namespace {

// answer receives the archive and its well-formed response and returns what the server sends, so a
// row alters only what it is about. An empty publicKey keeps the environment's key.
struct VerificationCase {
    const char *what;
    std::function<ZEBTestHttpResponse(const QByteArray &archive, ZEBTestHttpResponse good)> answer;
    int code;
    bool verifies; // whether the Verifying display comes before the failure
    QByteArray publicKey = {};
};

} // namespace

TEST_F(UpdaterFlowTest, OnlyAnArchiveSignedWithTheKeyGetsPastVerification)
{
    const QByteArray archive = updateArchive(QStringLiteral("1.0.1"));
    const ZEBTestSigningKey otherKey;
    // A null value leaves the header out, while "" is empty but not null and sends the header with
    // no content; the two rows for a missing and an empty signature depend on this difference.
    auto withSignature = [](ZEBTestHttpResponse response, const QByteArray &value) {
        response.extraHeaders.clear();
        if (!value.isNull())
            response.extraHeaders.append({"x-update-signature", value});
        return response;
    };
    const QByteArray hex = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    const QByteArray rawDigest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256);
    // The rows split by stage: an unusable answer or signature text ends as badDownload before
    // Verifying, while a signature that decodes but does not match, or a key that cannot be
    // imported, fails after Verifying was shown.
    const VerificationCase cases[] = {
        {"404", [](const QByteArray &, ZEBTestHttpResponse) { return ZEBTestHttpResponse::withStatus(404, "missing"); },
         UpdaterViewController::badDownload, false},
        {"no signature header", [&](const QByteArray &, ZEBTestHttpResponse r) { return withSignature(r, QByteArray()); },
         UpdaterViewController::badDownload, false},
        {"empty signature", [&](const QByteArray &, ZEBTestHttpResponse r) { return withSignature(r, ""); },
         UpdaterViewController::badDownload, false},
        {"not base64", [&](const QByteArray &, ZEBTestHttpResponse r) { return withSignature(r, "@@not*base64@@"); },
         UpdaterViewController::badDownload, false},
        {"signature over the raw digest",
         [&](const QByteArray &, ZEBTestHttpResponse r) { return withSignature(r, m_key.sign(rawDigest).toBase64()); },
         UpdaterViewController::signatureMismatch, true},
        {"a flipped byte",
         [&](const QByteArray &a, ZEBTestHttpResponse r) {
             // Flipping the lowest bit of the middle byte keeps the length, so the download
             // completes and only the signature no longer fits. The header in r still belongs to
             // the unchanged archive.
             r.body = a;
             r.body[r.body.size() / 2] = char(r.body[r.body.size() / 2] ^ 0x01);
             return r;
         },
         UpdaterViewController::signatureMismatch, true},
        {"another key",
         [&](const QByteArray &, ZEBTestHttpResponse r) { return withSignature(r, otherKey.sign(hex).toBase64()); },
         UpdaterViewController::signatureMismatch, true},
        {"a key that does not import", [](const QByteArray &, ZEBTestHttpResponse r) { return r; },
         UpdaterViewController::keyUnusable, true, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"},
    };
    for (const VerificationCase &c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.answer(archive, archiveResponse(archive)));
        UpdaterEnvironment env = environment();
        if (!c.publicKey.isEmpty())
            env.publicKeyPem = c.publicKey;
        UpdaterViewController *controller = makeController(env);
        controller->setVersion(QStringLiteral("1.0.1"));
        controller->viewDidLoad();
        ASSERT_TRUE(runToEnd(controller));
        EXPECT_EQ(controller->phase(), Phase::Failed);
        EXPECT_EQ(controller->failureCode(), c.code);
        EXPECT_EQ(m_phases.contains(Phase::Verifying), c.verifies);
        EXPECT_FALSE(m_phases.contains(Phase::Unpacking));
        EXPECT_TRUE(controller->headlineField()->text().contains(QString::number(c.code)));
        EXPECT_FALSE(QFileInfo::exists(controller->workingFolder())); // no resume data either
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    }

    // The good archive goes on to unpacking (and here installs).
    serve(archiveResponse(archive));
    UpdaterViewController *controller = makeController();
    controller->viewDidLoad();
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller->phase(), Phase::Complete);
    // indexOf gives -1 for a phase that did not occur. Without the check for at least 0, a missing
    // Verifying would let the order comparison pass.
    const qsizetype verifying = m_phases.indexOf(Phase::Verifying);
    ASSERT_GE(verifying, 0);
    EXPECT_GT(m_phases.indexOf(Phase::Unpacking), verifying);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
    // The request carried nothing of ours: no feed header, no cookies.
    const auto requests = m_server.requests(downloadPath());
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_FALSE(requests.last().hasHeader("x-apprequest"));
    EXPECT_FALSE(requests.last().hasHeader("cookie"));
}

TEST_F(UpdaterFlowTest, HostileArchivesNeverReachOutsideTheUnpackFolder)
{
    const QString escapeName = QStringLiteral("zeb-update-escape-") + QFileInfo(m_dir.path()).fileName();
    // Identifier and version are ones the updater would accept, so they give no other cause for
    // the refusal.
    const QByteArray info = "{\"CFBundleIdentifier\":\"" + m_bundleID.toUtf8()
                            + "\",\"CFBundleShortVersionString\":\"1.0.1\",\"CFBundleExecutable\":\"Corvane\"}";
    // The third field is a Unix mode with its file type bits, as in 040755 for a folder and
    // 0120777 for a link; a link's content is its target.
    auto withApp = [&](ZEBTestZipEntry hostile) {
        return zebTestZip({{"Corvane.app/", {}, 040755},
                           {"Corvane.app/Contents/Info.json", info, 0100644},
                           hostile});
    };
    // A zip's directory stands at its end, so cutting the file in half loses it.
    QByteArray truncated = withApp({"Corvane.app/Contents/MacOS/Corvane", QByteArray(8192, 'x'), 0100755});
    truncated.truncate(truncated.size() / 2);
    // In the dot-dot row the first of five steps up cancels Corvane.app, which leaves four levels
    // above the unpack folder. The "link up and out" target resolves from Contents: one step is
    // Corvane.app, two the unpack folder, three the folder above it.
    const struct {
        const char *what;
        QByteArray zip;
    } cases[] = {
        {"dot-dot", withApp({"Corvane.app/../../../../../" + escapeName.toUtf8(), "x", 0100644})},
        {"absolute", withApp({"/tmp/" + escapeName.toUtf8(), "x", 0100644})},
        {"link up and out", withApp({"Corvane.app/Contents/up", "../../..", 0120777})},
        {"link to /etc", withApp({"Corvane.app/Contents/etc", "/etc", 0120777})},
        {"device", withApp({"Corvane.app/Contents/disk", {}, 060644})},
        {"character device", withApp({"Corvane.app/Contents/tty", {}, 020644})},
        {"fifo", withApp({"Corvane.app/Contents/pipe", {}, 010644})},
        {"truncated", truncated},
        {"not a zip", QByteArray("PK\x03\x04 this is not an archive")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(archiveResponse(c.zip));
        UpdaterViewController *controller = makeController();
        controller->viewDidLoad();
        ASSERT_TRUE(runToEnd(controller));
        EXPECT_EQ(controller->phase(), Phase::Failed);
        // Either code passes, so the test does not fix which row ends with which.
        EXPECT_TRUE(controller->failureCode() == UpdaterViewController::unpackFailed
                    || controller->failureCode() == UpdaterViewController::cannotUnpack)
            << controller->failureCode();
        // Shows that verification was passed, so the archive's contents caused the failure.
        EXPECT_TRUE(m_phases.contains(Phase::Unpacking));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/") + escapeName));
        EXPECT_FALSE(QFileInfo::exists(m_dir.path() + u'/' + escapeName));
        EXPECT_FALSE(QFileInfo::exists(controller->workingFolder()));
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Corvane.app")});
    }
}

// A validly signed archive that unpacks to more than an update ever holds is
// refused as a bad archive, and nothing of it stays.
TEST_F(UpdaterFlowTest, ASignedArchiveBeyondTheUnpackLimitsFailsAndLeavesNothing)
{
    const QByteArray fits = updateArchive(bundleSpec(QStringLiteral("1.0.1")));
    const QByteArray oversized = updateArchive(bundleSpec(QStringLiteral("1.0.1")), 256 * 1024);
    // Each row is meant to break one limit only: 128 KiB against the 256 KiB asked for above, with
    // room for 10000 entries, or 3 entries with 512 MiB allowed.
    const struct {
        const char *what;
        QByteArray zip;
        ZEBSafeZipExtractor::Limits limits;
    } cases[] = {
        {"bytes", oversized, {128 * 1024, 10000}},
        {"entries", fits, {qint64(512) * 1024 * 1024, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(archiveResponse(c.zip));
        UpdaterEnvironment env = environment();
        env.unpackLimits = c.limits;
        UpdaterViewController *controller = makeController(env);
        controller->viewDidLoad();
        ASSERT_TRUE(runToEnd(controller));
        EXPECT_EQ(controller->phase(), Phase::Failed);
        EXPECT_EQ(controller->failureCode(), UpdaterViewController::unpackFailed);
        EXPECT_TRUE(m_phases.contains(Phase::Unpacking));
        // An unusable archive must be found before the running app is asked to quit.
        EXPECT_FALSE(m_phases.contains(Phase::Quitting));
        // Hidden is included so that a leftover whose name starts with a dot is found too.
        EXPECT_EQ(QDir(m_documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Corvane.app")});
    }
}
