/*
 * Runs the intents program as a process of its own and checks what it answers, what it leaves in
 * the record store and the shared lists, and what the app then makes of it. A call enters either
 * as a command, whose exit code and JSON are read back, or over D-Bus to the same program started
 * with --dbus. The two sides share the settings and the files in the test's home, so a setting
 * must be synchronized before a program starts and read afresh after it ends. Most cases register
 * two Macs first, send links, then compare the stored links with the answers. The later cases add
 * bursts, kills, held locks and a damaged file, where a link answered as saved must be found
 * exactly once.
 */
#include "ZEBLinkPolicyCases.h"
#include "ZEBLinkTextCases.h"
#include "ZEBTestLockHolder.h"
#include "ZEBTestMacs.h"
#include "ZEBTestPostgres.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSecretService.h"
#include "ZEBTestSupport.h"

#include "extensions/intents/IntentHandler.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/ZEBCorvaneCommons.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/intents/ZEBIntentsBusService.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "sync/ZEBCloudController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

using ZEBTestSupport::waitUntil;

namespace {

const QString kProgram = QStringLiteral(ZEB_INTENTS_PROGRAM);

// What one run of the command gave. The exit code starts at -1, which none of the expected codes
// here equals, so an answer that was never filled in fails its comparison.
struct Answer
{
    int exitCode = -1;
    QJsonObject json;
    QByteArray errors;
};

// Runs the command to its end and packs its result. The JSON goes through QJsonDocument::fromJson,
// so output that is not a JSON object becomes an empty object: value("code").toInt() then gives 0,
// a code no case expects, and the comparison fails instead of crashing.
Answer intents(const QStringList &arguments)
{
    const ZEBTestProgramRun run = runProgram(kProgram, arguments);
    EXPECT_TRUE(run.finished) << run.standardError.toStdString();
    return {run.exitCode, QJsonDocument::fromJson(run.standardOutput).object(), run.standardError};
}

// A call of the bus service's method.
QDBusMessage busMessage(const QString &method, const QVariantList &arguments = {})
{
    // Service name, path and interface come from ZEBIntentsBusService itself, so the cases address
    // the service by the same constants the program is built with. The argument list must match
    // the method's D-Bus types: a link is a QString, the Macs a QStringList.
    QDBusMessage message = QDBusMessage::createMethodCall(ZEBIntentsBusService::serviceName, ZEBIntentsBusService::objectPath,
                                                          ZEBIntentsBusService::interfaceName, method);
    message.setArguments(arguments);
    return message;
}

// Shared ground of the cases: a bus for the suite, and for each case a fresh home with, on
// request, two Macs. A case that never calls setUpMacs leaves m_macs empty and must not use it;
// the first case and the options failure case run that way on purpose.
class IntentsProgramTest : public ::testing::Test
{
protected:
    // Runs once for each suite, and so again for the burst suite that inherits it. It has to come
    // before a case first asks for QDBusConnection::sessionBus(), because Qt opens that connection
    // once per process and keeps the address it found then.
    static void SetUpTestSuite() { ZEBTestPrivateBus::start(); }

    // Each case starts in a home the app never ran in: the Macs, settings
    // and store of the case before are gone (the program runs its cases in
    // one process, and so in one home).
    void TearDown() override
    {
        // The Macs are destroyed before the home is forgotten, so no object of the case before is
        // still working on files that are being taken away.
        m_macs.reset();
        forgetTheAppsHome();
    }

    // Starts the program as the bus service and waits until it holds its name.
    static ::testing::AssertionResult startBusService(QProcess &service)
    {
        service.start(kProgram, {"--dbus"});
        if (!service.waitForStarted())
            return ::testing::AssertionFailure() << "the bus service did not start";
        // A started process is not yet a reachable one: a call sent before the name is registered
        // would fail or go to nobody. The wait therefore asks the bus, not the process, and allows
        // 30 s.
        if (!waitUntil([] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(ZEBIntentsBusService::serviceName).value();
            }, 30000))
            return ::testing::AssertionFailure() << "the bus service did not take its name";
        return ::testing::AssertionSuccess();
    }

    // Gives the case its two Macs, this one and Mac B. Call it inside ASSERT_TRUE, because the
    // helpers below use m_macs without a check. Settings changed after this call affect the
    // programs started later; a case that wants the Macs themselves on another backend changes the
    // settings first.
    bool setUpMacs()
    {
        m_macs = std::make_unique<ZEBTestMacs>();
        return m_macs->registerBoth();
    }

    // Tells whether a program left the mark that the shared lists changed. The mark is written by
    // another process, so synchronize() must come first; without it this process could answer from
    // the values it read earlier.
    bool extensionUpdateMarked()
    {
        ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
        shared.synchronize();
        return shared.boolValue(IntentHandler::extensionUpdateKey);
    }

    std::unique_ptr<ZEBTestMacs> m_macs;
};

// A loopback port nobody listens on.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. The server is destroyed on
    // return, which closes the port again, so a connection to it is refused at once rather than
    // left to time out.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Runs without setUpMacs, so the program finds a home without any registered Mac. The two link
// commands answer 100, the status 5 with exit code 0, and the options an error object with code
// 1024: a question that cannot be answered is still a completed run.
TEST_F(IntentsProgramTest, BeforeTheAppRanEverythingIsRefusedAndNothingIsWritten)
{
    EXPECT_EQ(intents({"save-link", "https://example.org/a"}).json.value("code").toInt(), 100);
    EXPECT_EQ(intents({"download-link", "https://example.org/a", "someone"}).json.value("code").toInt(), 100);
    const Answer status = intents({"mac-status", "someone"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.json.value("code").toInt(), 5);
    EXPECT_EQ(status.json.value("computer").toString(), "someone");
    const QJsonObject error = intents({"mac-options"}).json.value("error").toObject();
    EXPECT_EQ(error.value("code").toInt(), 1024);
    EXPECT_EQ(error.value("domain").toString(), "at.halvorn.Corvane-iOS.IntentsError");
    EXPECT_FALSE(error.value("description").toString().isEmpty());

    EXPECT_FALSE(extensionUpdateMarked());
    // These Macs are made only now, after the program's runs and after the mark was checked, and
    // only to read the store. Made earlier, they would themselves have given the program a home
    // the app had used.
    ZEBTestMacs macs;
    EXPECT_TRUE(macs.storedRequestLinks().isEmpty());
}

// Keeps two kinds of failure apart: exit code 2 is a link that was read and refused, 64 a command
// line that could not be used. Neither may leave a request or the update mark behind.
TEST_F(IntentsProgramTest, RefusedLinksAndBadUsageStoreNothing)
{
    ASSERT_TRUE(setUpMacs());
    for (const char *link : {"file:///etc/passwd", "javascript:alert(1)", "not a link", ""}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(intents({"save-link", link}).exitCode, 2);
        EXPECT_EQ(intents({"download-link", link, m_macs->macBID()}).exitCode, 2);
    }
    // A link of a scheme the app does not take says which scheme, in both commands.
    for (const char *command : {"save-link", "download-link"}) {
        // download-link gets no Mac here and still answers about the link, so the link is judged
        // before the missing Macs matter. With an acceptable link the same call is no error: it is
        // kept and answers 101, as a later case shows.
        const auto refused = intents({command, "javascript:alert(1)"}).json;
        EXPECT_EQ(refused.value("error").toString(), "the link is refused");
        EXPECT_TRUE(refused.value("reason").toString().contains("\u201cjavascript:\u201d")) << command;
    }
    EXPECT_EQ(intents({}).exitCode, 64);
    EXPECT_EQ(intents({"save-link"}).exitCode, 64);
    // mac-status takes a single Mac, so one argument too many is bad usage just as one too few is
    // for save-link.
    EXPECT_EQ(intents({"mac-status", "a", "b"}).exitCode, 64);
    EXPECT_EQ(intents({"launch-missiles"}).exitCode, 64);
    EXPECT_TRUE(m_macs->storedRequestLinks().isEmpty());
    EXPECT_FALSE(extensionUpdateMarked());
}

// Every refusal says why, in the command's answer and in the bus's error,
// for saving and for sending a link alike.
TEST_F(IntentsProgramTest, EveryRefusedLinkIsAnsweredWithItsReasonOnBothEntries)
{
    ASSERT_TRUE(setUpMacs());
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    struct Case
    {
        QString link;
        QString reason; // a part of the reason given
    };
    // Texts that fail before a scheme is judged, or for their server name. The blank text must
    // give the same reason as the empty one, and a host without a scheme must be told about the
    // scheme. The refused entries of the shared policy table are added below, so a new entry there
    // is tested here without a change.
    std::vector<Case> cases = {
        {"", "No link was given."},
        {"   ", "No link was given."},
        {"not a link", "begins with its scheme"},
        {"example.org/file.zip", "begins with its scheme"},
        {"http://localhost:18117/x", "\u201clocalhost\u201d has none"},
        {"https:///file.zip", "names no server after \u201chttps:\u201d"},
        {"http://1.2.3.4.5/x.zip", "not a link Corvane can take"},
    };
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        if (!ZEBLinkPolicyCases::accepted(c))
            cases.push_back({ZEBLinkPolicyCases::text(c), ZEBLinkPolicyCases::refusalNames(c)});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.left(80).toStdString());
        for (const char *command : {"save-link", "download-link"}) {
            // Both commands get the link as their first argument; only download-link takes Macs
            // after it. Mac B is a real target, so the refusal can come only from the link.
            QStringList arguments{command, c.link};
            if (QLatin1String(command) == QLatin1String("download-link"))
                arguments << m_macs->macBID();
            const Answer answer = intents(arguments);
            EXPECT_EQ(answer.exitCode, 2) << command;
            EXPECT_EQ(answer.json.value("error").toString(), "the link is refused") << command;
            EXPECT_TRUE(answer.json.value("reason").toString().contains(c.reason))
                << command << ": " << answer.json.value("reason").toString().toStdString();
        }
        // The calls block, but for at most 60 s, and both replies are collected before they are
        // checked. SaveLink and DownloadLink must then pass the same three checks, which keeps the
        // two methods from drifting apart in their wording.
        const QDBusMessage saved = bus.call(busMessage("SaveLink", {c.link}), QDBus::Block, 60000);
        const QDBusMessage sent =
            bus.call(busMessage("DownloadLink", {c.link, QStringList{m_macs->macBID()}}), QDBus::Block, 60000);
        for (const QDBusMessage &reply : {saved, sent}) {
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
            // A D-Bus error has one text where the command's JSON has two fields, so the service
            // joins them: error "the link is refused" and its reason become "the link is refused:
            // " followed by the reason.
            EXPECT_TRUE(reply.errorMessage().startsWith("the link is refused: ")) << reply.errorMessage().toStdString();
            EXPECT_TRUE(reply.errorMessage().contains(c.reason)) << reply.errorMessage().toStdString();
        }
    }
    EXPECT_TRUE(m_macs->storedRequestLinks().isEmpty());
    service.terminate();
    service.waitForFinished(10000);
}

// Sends each link of the policy table through both entries and then looks into the store once. An
// accepted link must end with exit code 0 and a reply, a refused one with exit code 2 and a bus
// error.
TEST_F(IntentsProgramTest, TheCommandAndTheBusServiceFollowTheLinkPolicy)
{
    ASSERT_TRUE(setUpMacs());
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        SCOPED_TRACE(c.link);
        const QString link = ZEBLinkPolicyCases::text(c);
        const bool accepted = ZEBLinkPolicyCases::accepted(c);
        const Answer answer = intents({"save-link", link});
        EXPECT_EQ(answer.exitCode, accepted ? 0 : 2);
        if (!accepted) {
            EXPECT_TRUE(answer.json.value("reason").toString().contains(ZEBLinkPolicyCases::refusalNames(c)));
        }
        const QDBusMessage reply = bus.call(busMessage("SaveLink", {link}), QDBus::Block, 60000);
        EXPECT_EQ(reply.type(), accepted ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage)
            << reply.errorMessage().toStdString();
    }
    const QStringList stored = m_macs->storedRequestLinks();
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        const QUrl link(ZEBLinkPolicyCases::text(c));
        // Links are compared as QUrl, not as text, so a spelling that parsing evens out does not
        // count as a difference. The check asks whether the link is there, not how often: it was
        // sent by two callers, the command and the bus, and each may have a request of its own.
        const bool found = std::any_of(stored.begin(), stored.end(), [&](const QString &s) { return QUrl(s) == link; });
        EXPECT_EQ(found, ZEBLinkPolicyCases::accepted(c)) << c.link;
    }
    service.terminate();
    service.waitForFinished(10000);
}

// The intents read a link text as every other entry does: the same link is
// stored, or the text is refused.
TEST_F(IntentsProgramTest, LinkTextsAreReadAsEveryEntryReadsThem)
{
    ASSERT_TRUE(setUpMacs());
    // A set, because several texts of the table may be read as one link. Both sides are written
    // FullyEncoded, so the same link has the same text whether it comes from the table or from the
    // store.
    QSet<QString> expected;
    for (const auto &c : ZEBLinkTextCases::cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(intents({"save-link", ZEBLinkTextCases::text(c)}).exitCode, ZEBLinkTextCases::accepted(c) ? 0 : 2);
        if (ZEBLinkTextCases::accepted(c))
            expected.insert(ZEBLinkTextCases::link(c).toString(QUrl::FullyEncoded));
    }
    QSet<QString> stored;
    for (const QString &link : m_macs->storedRequestLinks())
        stored.insert(QUrl(link).toString(QUrl::FullyEncoded));
    QStringList storedList(stored.begin(), stored.end());
    QStringList expectedList(expected.begin(), expected.end());
    storedList.sort();
    expectedList.sort();
    // The sets are sorted and joined into one string each, so a failure prints both lists in full
    // instead of only saying that two sets differ.
    EXPECT_EQ(storedList.join(' ').toStdString(), expectedList.join(' ').toStdString());
}

// Follows links from the command to the store and on to the app's lists. Code 4 goes with a link
// that was stored and synced; 101 also appears when no named Mac could be used, and the link is
// then kept as a request for no Mac.
TEST_F(IntentsProgramTest, SavedAndDownloadedLinksReachTheStoreAndTheApp)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();

    const Answer saved = intents({"save-link", "https://example.org/saved"});
    EXPECT_EQ(saved.exitCode, 0);
    EXPECT_EQ(saved.json.value("code").toInt(), 4);
    EXPECT_TRUE(extensionUpdateMarked());
    // The command has ended, but the app learns of the request through an announcement it handles
    // later, so its list is waited for and not read at once.
    ASSERT_TRUE(waitUntil([&] { return m_macs->unassignedLinks().contains("https://example.org/saved"); }, 30000))
        << "the app lists the request after the announcement";
    EXPECT_GE(m_macs->announcements(), 1);

    const Answer onB = intents({"download-link", "https://example.org/b", b});
    EXPECT_EQ(onB.json.value("code").toInt(), 4);
    EXPECT_EQ(onB.json.value("macs").toArray(), QJsonArray{b});

    // One known Mac is enough for code 4. The macs field repeats the Macs as they were asked for,
    // the unknown one included, and resolutions runs parallel to it: Mac B is "success", "gone" is
    // "unsupported".
    const Answer withGone = intents({"download-link", "https://example.org/b-and-gone", b, "gone"});
    EXPECT_EQ(withGone.json.value("code").toInt(), 4);
    EXPECT_EQ(withGone.json.value("macs").toArray(), (QJsonArray{b, "gone"}));
    EXPECT_EQ(withGone.json.value("resolutions").toArray(), (QJsonArray{"success", "unsupported"}));

    const Answer onlyGone = intents({"download-link", "https://example.org/gone", "gone"});
    EXPECT_EQ(onlyGone.json.value("code").toInt(), 101);
    EXPECT_FALSE(onlyGone.json.contains("macs"));

    // A Mac named twice is echoed twice in the answer, yet the list of stored links further down
    // holds this link once: the answer mirrors the question, the store holds requests.
    const Answer twice = intents({"download-link", "https://example.org/twice", b, b});
    EXPECT_EQ(twice.json.value("code").toInt(), 4);
    EXPECT_EQ(twice.json.value("macs").toArray(), (QJsonArray{b, b}));

    const Answer none = intents({"download-link", "https://example.org/none"});
    EXPECT_EQ(none.json.value("code").toInt(), 101);
    EXPECT_EQ(none.json.value("resolutions").toArray(), QJsonArray{"notRequired"});

    // The expected links stand in alphabetical order, not in the order they were sent, in which
    // "saved" came first. Six calls give six entries, so a request doubled for "gone" or for the
    // repeated Mac would show as a seventh.
    EXPECT_EQ(m_macs->storedRequestLinks(),
              (QStringList{"https://example.org/b", "https://example.org/b-and-gone", "https://example.org/gone",
                           "https://example.org/none", "https://example.org/saved", "https://example.org/twice"}))
        << "one request per link: the unknown Mac and the repeated Mac add none";
    ASSERT_TRUE(waitUntil([&] { return m_macs->linksFor(b).size() == 3; }, 30000));
    EXPECT_EQ(m_macs->linksFor(b),
              (QStringList{"https://example.org/b", "https://example.org/b-and-gone", "https://example.org/twice"}));
}

// The service answers for its own links: what it costs to start and save
// must not grow with the requests the other programs keep, so it never reads
// them, and a request of theirs it cannot read is never its concern.
TEST_F(IntentsProgramTest, TheProgramNeverReadsTheRequestsTheOtherProgramsKeep)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();
    // Opens the row file in the folder of the group's settings, where the program finds it too,
    // and writes as another program would. One row goes into each list the program's own two
    // commands add to, with bytes that are no request it could read.
    ZEBSharedRequestStore lists(QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath());
    qint64 sequence = 0;
    const QByteArray foreign("a request of a newer version");
    ASSERT_TRUE(lists.write(sequence, {{ZEBCloudController::unassignedDownloadsKey, QString(), "foreign", foreign, 0},
                                     {ZEBCloudController::downloadsOnOtherMacsKey, b, "foreign", foreign, 0}}).ok());

    for (const QStringList &call : {QStringList{"save-link", "https://example.org/own"},
                                    QStringList{"download-link", "https://example.org/own-b", b}}) {
        const Answer answer = intents(call);
        EXPECT_EQ(answer.json.value("code").toInt(), 4) << call.join(' ').toStdString();
        // A correct code alone would not show that the rows were left alone: the program could
        // have read them, complained and gone on. So its error output must not speak of anything
        // unreadable either.
        EXPECT_FALSE(answer.errors.contains("unreadable")) << answer.errors.toStdString();
    }

    std::vector<ZEBSharedRequestStore::Row> rows;
    ASSERT_TRUE(lists.load(rows, sequence).ok());
    QStringList foreignRows;
    for (const auto &row : rows) {
        // Record name and bytes must both match, so a row that was rewritten counts as lost. The
        // names of the lists are sorted before they are compared, since the order in which load
        // returns rows is not what is tested.
        if (row.record == QLatin1String("foreign") && row.data == foreign)
            foreignRows.append(row.list);
    }
    foreignRows.sort();
    EXPECT_EQ(foreignRows, (QStringList{ZEBCloudController::downloadsOnOtherMacsKey, ZEBCloudController::unassignedDownloadsKey}))
        << "the other programs' rows stay as they were";
    EXPECT_EQ(m_macs->storedRequestLinks(), (QStringList{"https://example.org/own", "https://example.org/own-b"}));
}

// Checks the questions about Macs while Mac B is awake, and again once it sleeps. A sleeping Mac
// and an unknown one both answer 100 and not available, but only the sleeping one stays among the
// options, with the subtitle "Sleeping".
TEST_F(IntentsProgramTest, StatusAndOptionsDescribeTheOtherMacs)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();
    const Answer available = intents({"mac-status", b});
    EXPECT_EQ(available.json.value("code").toInt(), 4);
    EXPECT_EQ(available.json.value("macIsAvailable"), QJsonValue(true));
    EXPECT_EQ(available.json.value("computer").toString(), b);
    const Answer unknown = intents({"mac-status", "gone"});
    EXPECT_EQ(unknown.json.value("code").toInt(), 100);
    EXPECT_EQ(unknown.json.value("macIsAvailable"), QJsonValue(false));

    const QJsonArray options = intents({"mac-options"}).json.value("macs").toArray();
    ASSERT_EQ(options.size(), 1) << "this Mac is not offered";
    const QJsonObject option = options.first().toObject();
    EXPECT_EQ(option.value("identifier").toString(), b);
    EXPECT_EQ(option.value("name").toString(), "Mac B");
    EXPECT_EQ(option.value("subtitle").toString(), "Available");
    // JSON cannot carry raw bytes, so the command gives the icon as base64 text. Decoding it as a
    // PNG of 64 by 64 proves that the whole picture came through, not just that the field is
    // filled.
    const QImage icon = QImage::fromData(QByteArray::fromBase64(option.value("image").toString().toLatin1()), "PNG");
    EXPECT_EQ(icon.size(), QSize(64, 64));

    ASSERT_TRUE(m_macs->putMacBToSleep());
    const Answer asleep = intents({"mac-status", b});
    EXPECT_EQ(asleep.json.value("code").toInt(), 100);
    EXPECT_EQ(asleep.json.value("macIsAvailable"), QJsonValue(false));
    EXPECT_EQ(intents({"mac-options"}).json.value("macs").toArray().first().toObject().value("subtitle").toString(),
              "Sleeping");
}

// With the store out of reach the codes say what was kept: 101 for a plain save, 102 for a link to
// a known Mac, 103 for a link whose Mac could not be resolved. Questions have nothing to keep and
// give 5 or the error 1024.
TEST_F(IntentsProgramTest, AnUnreachableStoreKeepsTheRequestForTheApp)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();
    ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
    shared.setString(ZEBCloudStoreConfiguration::BackendSettingKey, "postgresql");
    shared.setString(ZEBCloudStoreConfiguration::ConnectionStringSettingKey,
                     QStringLiteral("host=127.0.0.1 port=%1 dbname=corvane user=corvane connect_timeout=3").arg(closedPort()));
    // The settings must be on disk before the first program starts, since it reads them from
    // there. The Macs were registered earlier, so only the programs started from here on meet the
    // closed port.
    shared.synchronizeWithin(5000);
    const int before = m_macs->announcements();

    EXPECT_EQ(intents({"save-link", "https://example.org/offline"}).json.value("code").toInt(), 101);
    EXPECT_EQ(intents({"download-link", "https://example.org/offline-b", b}).json.value("code").toInt(), 102);
    EXPECT_EQ(intents({"download-link", "https://example.org/offline-none", "gone"}).json.value("code").toInt(), 103);
    EXPECT_EQ(intents({"mac-status", b}).json.value("code").toInt(), 5);
    EXPECT_EQ(intents({"mac-options"}).json.value("error").toObject().value("code").toInt(), 1024);

    EXPECT_TRUE(extensionUpdateMarked());
    // Three link commands ran, so at least three announcements must follow the count taken before
    // them. The link for "gone" is then expected among the unassigned ones, because there is no
    // Mac to list it under.
    ASSERT_TRUE(waitUntil([&] { return m_macs->announcements() >= before + 3; }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        return m_macs->unassignedLinks().contains("https://example.org/offline") &&
               m_macs->unassignedLinks().contains("https://example.org/offline-none") &&
               m_macs->linksFor(b).contains("https://example.org/offline-b");
    }, 30000)) << "the app has the cached requests to upload";
}

// The server is reachable here but turns the login down, and the answer must say so instead of
// reporting a store out of reach. The order matters: the role gets the password "right" while the
// Secret Service is given "wrong" for this connection, and the settings name the server only after
// the Macs are registered.
TEST_F(IntentsProgramTest, AStoreThatRefusesTheLoginIsNamedWithItsReason)
{
    QString why;
    ASSERT_TRUE(ZEBTestSecretService::start(&why)) << why.toStdString();
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString role = cluster->createRole(QStringLiteral("corvane"));
    ASSERT_FALSE(role.isEmpty());
    const QString connection = cluster->createDatabaseOwnedBy(role);
    ASSERT_FALSE(connection.isEmpty());
    ASSERT_TRUE(cluster->requirePassword(role, QStringLiteral("right"), &why)) << why.toStdString();
    ASSERT_TRUE(ZEBTestSecretService::store(ZEBCloudStoreConfiguration::keychainService(),
                                            ZEBCloudStoreConfiguration::keychainAccount(connection), QStringLiteral("wrong")));
    ASSERT_TRUE(setUpMacs());
    ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
    shared.setString(ZEBCloudStoreConfiguration::BackendSettingKey, "postgresql");
    shared.setString(ZEBCloudStoreConfiguration::ConnectionStringSettingKey, connection);
    shared.synchronizeWithin(5000);

    const QJsonObject error = intents({"mac-options"}).json.value("error").toObject();
    EXPECT_EQ(error.value("code").toInt(), 1024);
    const QString description = error.value("description").toString();
    EXPECT_TRUE(description.startsWith("the record store refused the login: the password")) << description.toStdString();
    EXPECT_TRUE(description.contains("Secret Service")) << description.toStdString();
}

// Repeats the main questions over the bus and expects the codes of the command, then leaves the
// service alone to see it end. No call may be added after the last reply if the wait is to measure
// idle time.
TEST_F(IntentsProgramTest, TheBusServiceAnswersTheSameAndEndsWhenIdle)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto call = [&](const QString &method, const QVariantList &args) {
        return bus.call(busMessage(method, args), QDBus::Block, 60000);
    };
    // An error reply may carry a text or nothing at all instead of a map. An empty list gives an
    // empty map, so the lookups yield 0 and fail their comparison rather than reading past the
    // end.
    auto map = [](const QDBusMessage &reply) {
        return reply.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(reply.arguments().first());
    };

    QDBusMessage saved = call("SaveLink", {"https://example.org/bus"});
    ASSERT_EQ(saved.type(), QDBusMessage::ReplyMessage) << saved.errorMessage().toStdString();
    EXPECT_EQ(saved.signature(), "a{sv}");
    EXPECT_EQ(map(saved).value("code").toLongLong(), 4);

    const QVariantMap both = map(call("DownloadLink", {"https://example.org/bus-b", QStringList{b, "gone"}}));
    EXPECT_EQ(both.value("code").toLongLong(), 4);
    EXPECT_EQ(both.value("macs").toStringList(), (QStringList{b, "gone"}));
    EXPECT_EQ(map(call("DownloadLink", {"https://example.org/bus-gone", QStringList{"gone"}})).value("code").toLongLong(), 101);

    const QDBusMessage refused = call("SaveLink", {"file:///etc/passwd"});
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");

    const QVariantMap status = map(call("GetMacStatus", {b}));
    EXPECT_EQ(status.value("code").toLongLong(), 4);
    EXPECT_TRUE(status.value("macIsAvailable").toBool());

    const QDBusMessage options = call("ProvideMacOptions", {});
    ASSERT_EQ(options.type(), QDBusMessage::ReplyMessage) << options.errorMessage().toStdString();
    // The signature is the contract with other callers: an array of structures of three strings
    // and a byte array. The icon travels as raw PNG bytes here, whereas the command's JSON needs
    // base64.
    EXPECT_EQ(options.signature(), "a(sssay)");
    // Both the structure and the list of it must be registered with Qt's D-Bus types before
    // qdbus_cast can take the reply apart; otherwise the cast gives an empty list.
    qDBusRegisterMetaType<ZEBIntentsBusMacOption>();
    qDBusRegisterMetaType<QList<ZEBIntentsBusMacOption>>();
    const auto list = qdbus_cast<QList<ZEBIntentsBusMacOption>>(options.arguments().first());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().identifier, b);
    EXPECT_EQ(QImage::fromData(list.first().image, "PNG").size(), QSize(64, 64));

    EXPECT_TRUE(m_macs->storedRequestLinks().contains("https://example.org/bus-b"));
    EXPECT_FALSE(m_macs->storedRequestLinks().contains("file:///etc/passwd"));
    ASSERT_TRUE(waitUntil([&] { return m_macs->unassignedLinks().contains("https://example.org/bus"); }, 30000));

    // Ten idle seconds end the service, so the next call starts one that sees new Macs.
    EXPECT_TRUE(waitUntil([&] { return service.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(service.exitCode(), 0);
}

TEST_F(IntentsProgramTest, ManyConcurrentBusCallsAreAllAnsweredAndARepeatedSaveIsStoredOnce)
{
    ASSERT_TRUE(setUpMacs());
    const QString b = m_macs->macBID();
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Sends without waiting, so the calls pile up at the service. Each may take 120 s, less than
    // the 150 s the case waits for them: a call that is never answered ends as an error in time
    // and is reported as such, not as a wait that ran out.
    auto send = [&](const QString &method, const QVariantList &args) { return bus.asyncCall(busMessage(method, args), 120000); };

    // 300 status calls and 40 saves at once; each save is sent twice, as a
    // caller whose first call timed out would send it again.
    std::vector<QDBusPendingCall> status;
    std::vector<QDBusPendingCall> saves;
    for (int i = 0; i < 300; ++i)
        status.push_back(send("GetMacStatus", {b}));
    for (int i = 0; i < 40; ++i) {
        const QString link = QStringLiteral("https://example.org/burst-%1").arg(i);
        saves.push_back(send("SaveLink", {link}));
        saves.push_back(send("SaveLink", {link}));
    }
    const auto done = [](const std::vector<QDBusPendingCall> &calls) {
        return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall &c) { return c.isFinished(); });
    };
    ASSERT_TRUE(waitUntil([&] { return done(status) && done(saves); }, 150000));
    // Turns a finished call into its code. A reply without arguments gives -1, and an error reply
    // is reported with its text, so a failure shows what the service said.
    auto code = [](const QDBusPendingCall &call) {
        const QDBusMessage reply = call.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty() ? -1 : qdbus_cast<QVariantMap>(reply.arguments().first()).value("code").toLongLong();
    };
    for (const QDBusPendingCall &call : status)
        EXPECT_EQ(code(call), 4);
    for (const QDBusPendingCall &call : saves)
        EXPECT_EQ(code(call), 4) << "stored and synced, never \"saved, not synced\"";

    const QStringList stored = m_macs->storedRequestLinks();
    // 80 save calls were sent for 40 links, two for each from the same connection. The count must
    // be exactly 1: 0 would be a save lost in the burst, 2 a repeat taken for a new request.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(stored.count(QStringLiteral("https://example.org/burst-%1").arg(i)), 1) << i;
    service.kill();
    service.waitForFinished();
}

// Saves that arrive together are each answered as a single call is: a
// caller's repeat shares its first answer and is stored once, another
// caller's copy of the link is a request of its own, a refused link is
// refused and stores nothing.
TEST_F(IntentsProgramTest, SavesSentTogetherAreEachAnsweredAsAlone)
{
    ASSERT_TRUE(setUpMacs());
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString otherName = QStringLiteral("another caller");
    // A second connection has a unique bus name of its own, so the service sees a different caller
    // although both belong to this process. The shared session connection could not stand for two
    // callers.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, otherName);
    ASSERT_TRUE(other.isConnected());
    struct Call
    {
        QDBusConnection *from;
        const char *link;
        bool accepted;
    };
    // The first save goes alone; the others arrive while it is under way.
    const Call calls[] = {
        {&bus, "https://example.org/first", true},  {&bus, "https://example.org/twice", true},
        {&bus, "javascript:alert(1)", false},       {&bus, "https://example.org/twice", true},
        {&other, "https://example.org/twice", true}, {&bus, "https://example.org/once", true},
        {&bus, "file:///etc/passwd", false},
    };
    // Kept in the order of the calls array, so that answer i belongs to call i when the two are
    // compared below.
    std::vector<QDBusPendingCall> pending;
    for (const Call &c : calls)
        pending.push_back(c.from->asyncCall(busMessage("SaveLink", {QString::fromLatin1(c.link)}), 120000));
    ASSERT_TRUE(waitUntil([&] { return std::all_of(pending.begin(), pending.end(), [](const auto &p) { return p.isFinished(); }); },
                          150000));
    for (size_t i = 0; i < pending.size(); ++i) {
        SCOPED_TRACE(calls[i].link);
        const QDBusMessage reply = pending[i].reply();
        if (!calls[i].accepted) {
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
            continue;
        }
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(qdbus_cast<QVariantMap>(reply.arguments().value(0)).value("code").toLongLong(), 4);
    }
    // Seven calls, two of them refused, leave five accepted ones but four requests. The first
    // caller's two calls for "twice" make one and the other caller's call makes the second, so the
    // link stands there two times.
    EXPECT_EQ(m_macs->storedRequestLinks(),
              (QStringList{"https://example.org/first", "https://example.org/once", "https://example.org/twice",
                           "https://example.org/twice"}))
        << "the repeat is stored once, the other caller's copy on its own";
    QDBusConnection::disconnectFromBus(otherName);
    service.kill();
    service.waitForFinished();
}

// The service is killed right after a group of saves was answered, with the
// next group under way: every answered link is in the store, and neither the
// service started again nor the app's upload of the requests left in the
// shared lists stores a link twice.
TEST_F(IntentsProgramTest, AnsweredSavesOutliveAKillAndNoneIsStoredTwice)
{
    ASSERT_TRUE(setUpMacs());
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Each link is kept beside its call, because after the kill the case must know which links
    // were answered and which were cut off.
    std::vector<std::pair<QString, QDBusPendingCall>> calls;
    const auto send = [&](const QString &wave, int count) {
        for (int i = 0; i < count; ++i) {
            const QString link = QStringLiteral("https://example.org/%1-%2").arg(wave).arg(i);
            calls.emplace_back(link, bus.asyncCall(busMessage("SaveLink", {link}), 120000));
        }
    };
    // Counts the finished calls from a position on: finished(0) covers both waves, finished(60)
    // only the second, as the first wave fills positions 0 to 59.
    const auto finished = [&](qsizetype from) {
        return std::count_if(calls.begin() + from, calls.end(), [](const auto &c) { return c.second.isFinished(); });
    };
    send(QStringLiteral("answered"), 60);
    ASSERT_TRUE(waitUntil([&] { return finished(0) == 60; }, 150000));
    send(QStringLiteral("under-way"), 60);
    // Waits for the first answer of the second wave and no longer, so the kill is likely to fall
    // among calls still open.
    ASSERT_TRUE(waitUntil([&] { return finished(60) > 0; }, 150000));
    service.kill();
    service.waitForFinished();
    // The bus ends the open calls of a process that vanished with an error, so all of them finish.
    // An error means the caller was promised nothing; only real replies go into the answered list.
    ASSERT_TRUE(waitUntil([&] { return finished(0) == qsizetype(calls.size()); }, 150000));

    QStringList answered;
    for (const auto &[link, call] : calls) {
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            EXPECT_EQ(qdbus_cast<QVariantMap>(reply.arguments().value(0)).value("code").toLongLong(), 4) << link.toStdString();
            answered << link;
        }
    }
    // All 60 of the first wave and at least one of the second were finished before the kill, which
    // makes 61 the least number of answers.
    EXPECT_GE(answered.size(), 61);
    const QStringList afterKill = m_macs->storedRequestLinks();
    for (const QString &link : answered)
        EXPECT_EQ(afterKill.count(link), 1) << link.toStdString();

    ASSERT_TRUE(startBusService(service));
    const QDBusMessage again = bus.call(busMessage("SaveLink", {"https://example.org/after-restart"}), QDBus::Block, 60000);
    ASSERT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QVariantMap>(again.arguments().value(0)).value("code").toLongLong(), 4);
    // The app takes in the shared lists, the killed group's requests among
    // them, and uploads what it finds not yet uploaded.
    m_macs->thisMac().reloadDownloadsFromShareExtension();
    // Empty until the handler runs, so the wait can tell a sync that has not ended from one that
    // ended in failure. The handler writes through a reference, which is why the case waits before
    // it goes on.
    std::optional<bool> synced;
    m_macs->thisMac().syncDownloadsWithCompletionHandler([&](bool success, const ZEBError &) { synced = success; });
    ASSERT_TRUE(waitUntil([&] { return synced.has_value(); }, 60000));
    EXPECT_TRUE(*synced);

    const QStringList stored = m_macs->storedRequestLinks();
    for (const auto &[link, call] : calls) {
        // A link that got no answer may have been stored before the kill, uploaded by the app
        // afterwards, or not kept at all, so 0 and 1 are both right. Twice is wrong for any link,
        // and an answered one must still be there.
        EXPECT_LE(stored.count(link), 1) << link.toStdString();
        if (answered.contains(link)) {
            EXPECT_EQ(stored.count(link), 1) << link.toStdString();
        }
    }
    EXPECT_EQ(stored.count("https://example.org/after-restart"), 1);
    service.kill();
    service.waitForFinished();
}

// No Macs are set up, so the service has nothing to offer. It must answer with a D-Bus error, not
// an empty list, which a caller would take for "no other Mac". The number of the error leads the
// text, as in "1024: ".
TEST_F(IntentsProgramTest, TheBusServiceReportsOptionsFailureAsAnIntentsError)
{
    QProcess service;
    ASSERT_TRUE(startBusService(service));
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage reply = bus.call(busMessage("ProvideMacOptions"), QDBus::Block, 60000);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), "at.halvorn.Corvane.IntentsError");
    EXPECT_TRUE(reply.errorMessage().startsWith("1024: ")) << reply.errorMessage().toStdString();
    service.kill();
    service.waitForFinished();
}

namespace {

// The programs' answers that say a link was kept: stored and synced, or
// kept in the shared lists for the app to upload.
bool answeredSaved(const Answer &answer)
{
    const int code = answer.json.value("code").toInt();
    return answer.exitCode == 0 && (code == 4 || code == 101 || code == 102 || code == 103);
}

// Runs the burst once for each backend, whose name is the test's parameter. The cases below call
// useBackend before setUpMacs, so that the Macs and the programs work on the same store.
class IntentsProgramBurst : public IntentsProgramTest, public ::testing::WithParamInterface<const char *>
{
protected:
    // Makes the settings name the backend under test; false with a reason when it is missing.
    ::testing::AssertionResult useBackend()
    {
        // A fresh home already works on SQLite, so nothing is set and m_connection stays empty.
        // For PostgreSQL each case gets a role and a database of its own, so links of another run
        // cannot be counted here.
        if (QLatin1String(GetParam()) == QLatin1String("sqlite"))
            return ::testing::AssertionSuccess();
        ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
        if (!cluster)
            return ::testing::AssertionFailure() << ZEBTestPostgres::reason().toStdString();
        const QString role = cluster->createRole(QStringLiteral("corvane"));
        m_connection = role.isEmpty() ? QString() : cluster->createDatabaseOwnedBy(role);
        if (m_connection.isEmpty())
            return ::testing::AssertionFailure() << "no database";
        setStore(QStringLiteral("postgresql"), m_connection);
        return ::testing::AssertionSuccess();
    }

    static void setStore(const QString &backend, const QString &connection)
    {
        ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
        shared.setString(ZEBCloudStoreConfiguration::BackendSettingKey, backend);
        shared.setString(ZEBCloudStoreConfiguration::ConnectionStringSettingKey, connection);
        shared.synchronizeWithin(5000);
    }

    // Starts every program at once, half of them saving a link, half
    // sending one to Mac B, and waits for all answers.
    std::vector<std::pair<QString, Answer>> burst(const QString &wave, int count)
    {
        // The processes are held by pointer because a QProcess can be neither copied nor moved,
        // while the vector moves its elements as it grows. Keeping them in start order ties each
        // answer to its link.
        std::vector<std::pair<QString, std::unique_ptr<QProcess>>> running;
        for (int i = 0; i < count; ++i) {
            const QString link = QStringLiteral("https://example.org/%1-%2").arg(wave).arg(i);
            auto process = std::make_unique<QProcess>();
            // Even numbers save and odd ones send to Mac B: of 100 programs 50 do each, so both
            // shared lists are written at the same time.
            process->start(kProgram, i % 2 ? QStringList{"download-link", link, m_macs->macBID()} : QStringList{"save-link", link});
            running.emplace_back(link, std::move(process));
        }
        const bool ended = waitUntil([&] {
            return std::all_of(running.begin(), running.end(), [](const auto &r) { return r.second->state() == QProcess::NotRunning; });
        }, 180000);
        EXPECT_TRUE(ended) << "every program answers";
        std::vector<std::pair<QString, Answer>> answers;
        for (auto &[link, process] : running) {
            // A program still running after 180 s has already failed the case. It is killed so
            // that its output can be collected and no process outlives the burst.
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
            answers.emplace_back(link, Answer{process->exitCode(), QJsonDocument::fromJson(process->readAllStandardOutput()).object(),
                                              process->readAllStandardError()});
        }
        return answers;
    }

    // What the app lists after taking in the shared lists, each link as often as listed.
    QStringList appLinks()
    {
        m_macs->thisMac().reloadDownloadsFromShareExtension();
        return m_macs->unassignedLinks() + m_macs->linksFor(m_macs->macBID());
    }

    QString m_connection;
};

} // namespace

// Programs started together, as scripts and the share entry start them,
// each save a link: none of them is lost and none is kept twice, with the
// store up and with it out of reach (then the shared lists hold the only
// copy until the app uploads it).
TEST_P(IntentsProgramBurst, EveryLinkAnsweredAsSavedIsKeptOnce)
{
    ASSERT_TRUE(useBackend());
    ASSERT_TRUE(setUpMacs());
    // Remembers the backend as the settings held it, so that the case can go back to it after the
    // time with the store out of reach.
    const QString store = ZEBCorvaneCommons::userDefaults().string(ZEBCloudStoreConfiguration::BackendSettingKey);

    // Answered as synced: in the store; as saved but not synced (a server
    // short of connections): in the shared lists, for the app to upload.
    QStringList saved;
    QStringList inStore;
    for (const auto &[link, answer] : burst(QStringLiteral("up"), 100)) {
        EXPECT_TRUE(answeredSaved(answer)) << link.toStdString() << " answered " << answer.exitCode << " "
                                           << answer.json.value("code").toInt() << answer.errors.toStdString();
        if (answeredSaved(answer))
            saved << link;
        if (answer.json.value("code").toInt() == 4)
            inStore << link;
    }
    // Some programs may find no free connection and answer "saved, not synced", so not all 100
    // need code 4. At least half must have it, or the case would hardly test the store under load.
    EXPECT_GE(inStore.size(), 50);
    QStringList stored = m_macs->storedRequestLinks();
    QStringList listed = appLinks();
    for (const QString &link : saved) {
        // A link answered as synced must be in the store already. For the others 0 and 1 are both
        // right, as the app may or may not have uploaded them by now; either way the app lists the
        // link once.
        if (inStore.contains(link))
            EXPECT_EQ(stored.count(link), 1) << link.toStdString();
        else
            EXPECT_LE(stored.count(link), 1) << link.toStdString();
        EXPECT_EQ(listed.count(link), 1) << "the app lists " << link.toStdString();
    }

    setStore(QStringLiteral("postgresql"),
             QStringLiteral("host=127.0.0.1 port=%1 dbname=corvane user=corvane connect_timeout=3").arg(closedPort()));
    QStringList kept;
    for (const auto &[link, answer] : burst(QStringLiteral("down"), 100)) {
        EXPECT_TRUE(answeredSaved(answer)) << link.toStdString() << " answered " << answer.exitCode << " "
                                           << answer.json.value("code").toInt() << answer.errors.toStdString();
        // The port is closed, so code 4 would be a promise the program could not have kept. The
        // links of this wave exist only in the shared lists until the upload below.
        EXPECT_NE(answer.json.value("code").toInt(), 4) << "nothing reached the store";
        if (answeredSaved(answer))
            kept << link;
    }
    listed = appLinks();
    for (const QString &link : kept)
        EXPECT_EQ(listed.count(link), 1) << "the shared lists keep " << link.toStdString();

    // Once the store is back, the app uploads what the programs kept.
    setStore(store, m_connection);
    std::optional<bool> synced;
    m_macs->thisMac().syncDownloadsWithCompletionHandler([&](bool success, const ZEBError &) { synced = success; });
    ASSERT_TRUE(waitUntil([&] { return synced.has_value(); }, 120000));
    EXPECT_TRUE(*synced);
    stored = m_macs->storedRequestLinks();
    // Covers both waves: those synced at once must not have been uploaded a second time, and those
    // only kept must have arrived now. After this sync each link counts exactly 1, whatever its
    // answer was.
    for (const QString &link : saved + kept)
        EXPECT_EQ(stored.count(link), 1) << link.toStdString();
}

// The second argument names each run after its backend, so the results end in /sqlite and
// /postgresql instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Backends, IntentsProgramBurst, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return std::string(info.param); });

// Another program holds a lock of the app group's settings for good, or left
// QSettings' lock file naming a program that runs. A save-link, from the
// command and from the bus service, is answered within 5 s all the same: the
// request goes to the row file, which the settings' lock does not guard, and
// the settings wait in memory.
TEST_F(IntentsProgramTest, ASettingsLockHeldForGoodDelaysNoSaveLink)
{
    ASSERT_TRUE(setUpMacs());
    const QString settings = ZEBCorvaneCommons::userDefaults().filePath();
    QStringList saved;
    for (const ZEBTestLockHolder::Kind kind : ZEBTestLockHolder::allKinds()) {
        SCOPED_TRACE(ZEBTestLockHolder::name(kind));
        // Lives until the end of the round, so the lock is held during the command's call and the
        // bus call alike. The links carry the number of the kind, which keeps the rounds apart in
        // the final count.
        ZEBTestLockHolder holder(kind, settings);
        ASSERT_TRUE(holder.start());

        const QString fromCommand = QStringLiteral("https://example.org/held-command-%1").arg(int(kind));
        QProcess command;
        QElapsedTimer sinceStart;
        sinceStart.start();
        command.start(kProgram, {QStringLiteral("save-link"), fromCommand});
        QByteArray answer;
        // Reads until the first line is complete instead of waiting for the process to end. The
        // limit is for the answer; the program may take longer to finish, and gets up to 30 s for
        // that below.
        EXPECT_TRUE(waitUntil([&] {
            answer += command.readAllStandardOutput();
            return answer.contains('\n');
        }, 30000)) << command.readAllStandardError().toStdString();
        EXPECT_LT(sinceStart.elapsed(), 5000) << "the save-link waited for its answer";
        EXPECT_EQ(QJsonDocument::fromJson(answer).object().value("code").toInt(), 4) << answer.toStdString();
        EXPECT_TRUE(command.waitForFinished(30000));
        EXPECT_EQ(command.exitCode(), 0);
        saved.append(fromCommand);

        QProcess service;
        ASSERT_TRUE(startBusService(service));
        const QString fromBus = QStringLiteral("https://example.org/held-bus-%1").arg(int(kind));
        // The limit of 5 s is the call's own timeout: a service that waits for the lock yields an
        // error here instead of a reply, and the next check fails.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(busMessage("SaveLink", {fromBus}), QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(qdbus_cast<QVariantMap>(reply.arguments().first()).value("code").toLongLong(), 4);
        saved.append(fromBus);
        service.terminate();
        EXPECT_TRUE(service.waitForFinished(30000));
    }
    // Read only after the last holder is gone. Each link was sent once, so a count of 2 would mean
    // that waiting for the lock made a program store it again.
    const QStringList stored = m_macs->storedRequestLinks();
    for (const QString &link : std::as_const(saved))
        EXPECT_EQ(stored.count(link), 1) << link.toStdString();
}

// Another program holds the request lists' file: its write lock (a helper
// in a BEGIN IMMEDIATE) or the whole file, readers too (locking_mode
// EXCLUSIVE, taken before the service opened it). The command and the bus
// service each answer within 12 s, the link saved or a reason, and the bus
// well before its callers' 25 s; a link answered as saved is read back once
// the holder lets go, one answered with a reason is not kept.
TEST_F(IntentsProgramTest, ARowFileHeldByAnotherProgramGetsEveryCallAnAnswerInTime)
{
    ASSERT_TRUE(setUpMacs());
    const QString group = QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath();
    QStringList saved;
    QStringList refused;
    for (const char *hold : {"hold", "hold-exclusive"}) {
        SCOPED_TRACE(hold);
        // The whole file can be taken only before anyone else opened it, as
        // a holder at login takes it: this process lets go of it first.
        m_macs.reset();
        QProcess holder;
        holder.start(QStringLiteral(ZEB_REQUESTS_WRITER), {QString::fromLatin1(hold), group});
        // The helper writes "held" once it has the lock. Starting the command before that line
        // arrives would test a file that nobody holds yet.
        ASSERT_TRUE(holder.waitForReadyRead(30000) && holder.readLine().trimmed() == "held") << holder.readAllStandardError().toStdString();

        // Sorts a link by its answer for the check at the end. Only code 4 counts as saved here,
        // unlike in answeredSaved: any other code must bring a reason, and its link is expected to
        // be absent.
        const auto kept = [&](const QString &link, const QJsonObject &answer) {
            const int code = answer.value("code").toInt();
            if (code == 4) {
                saved.append(link);
                return;
            }
            EXPECT_FALSE(answer.value("reason").toString().isEmpty()) << "a link not saved says why";
            refused.append(link);
        };
        const QString fromCommand = QStringLiteral("https://example.org/rows-held-command-%1").arg(hold);
        QProcess command;
        QElapsedTimer sinceStart;
        sinceStart.start();
        command.start(kProgram, {QStringLiteral("save-link"), fromCommand});
        QByteArray answer;
        EXPECT_TRUE(waitUntil([&] {
            answer += command.readAllStandardOutput();
            return answer.contains('\n');
        }, 60000)) << command.readAllStandardError().toStdString();
        EXPECT_LT(sinceStart.elapsed(), 12000) << "the save-link answered in time";
        kept(fromCommand, QJsonDocument::fromJson(answer).object());
        EXPECT_TRUE(command.waitForFinished(30000));

        QProcess service;
        ASSERT_TRUE(startBusService(service));
        const QString fromBus = QStringLiteral("https://example.org/rows-held-bus-%1").arg(hold);
        QElapsedTimer sinceCall;
        sinceCall.start();
        // The timeout is the 25 s of a usual caller, while the check below asks for 12 s. A late
        // answer is thus told apart from none at all: the first fails the time check, the second
        // the type check.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(busMessage("SaveLink", {fromBus}), QDBus::Block, 25000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_LT(sinceCall.elapsed(), 12000) << "the bus answered in time";
        kept(fromBus, QJsonObject::fromVariantMap(qdbus_cast<QVariantMap>(reply.arguments().first())));
        service.terminate();
        EXPECT_TRUE(service.waitForFinished(30000));
        // Closing its input is how the helper is told to let go. Waiting for its end matters,
        // since the next round takes the file anew and needs it free.
        holder.closeWriteChannel();
        EXPECT_TRUE(holder.waitForFinished(30000));
    }
    // The fixture's Macs were dropped in the loop, so new ones are made, and only to read the
    // store; they need not be registered for that.
    m_macs = std::make_unique<ZEBTestMacs>();
    const QStringList stored = m_macs->storedRequestLinks();
    for (const QString &link : std::as_const(saved))
        EXPECT_EQ(stored.count(link), 1) << link.toStdString();
    for (const QString &link : std::as_const(refused))
        EXPECT_EQ(stored.count(link), 0) << link.toStdString();
}

// The command meets the request lists' file damaged and sets it aside: its
// answer names the set-aside, but the telling is the app's, which shows it
// once, while it runs; a later answer no longer names it.
TEST_F(IntentsProgramTest, ASetAsideTheCommandMeetsIsNamedInItsAnswerAndToldOnceByTheApp)
{
    ASSERT_TRUE(setUpMacs());
    const QString rows = QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath() + "/" + ZEBSharedRequestStore::fileName;
    // The file beside the database must go first, because QFile::link does not replace an existing
    // name. A symbolic link then takes the place of SQLite's write-ahead log, so the database
    // meets something there that it did not write.
    QFile::remove(rows + "-wal");
    ASSERT_TRUE(QFile::link(QDir::homePath() + "/nowhere", rows + "-wal"));

    const Answer first = intents({QStringLiteral("save-link"), QStringLiteral("https://example.org/after-damage")});
    // The damage must not cost the new link: the answer is still 4 and carries the name of the
    // file set aside next to it.
    EXPECT_EQ(first.json.value("code").toInt(), 4) << QJsonDocument(first.json).toJson().toStdString();
    EXPECT_TRUE(first.json.value("setAside").toObject().value("damagedFile").toString().contains("Requests.damaged-"))
        << QJsonDocument(first.json).toJson().toStdString();

    ZEBCloudController &app = m_macs->thisMac();
    int told = 0;
    QObject::connect(&app, &ZEBCloudController::sharedListsSetAside, [&] { ++told; });
    app.reloadDownloadsFromShareExtension();
    EXPECT_TRUE(waitUntil([&] { return told > 0; }, 15000)) << "the app hears of it while it runs";
    // Taking the notice also removes it, so the second take is empty. That is what makes the
    // telling happen once, however often the signal is heard.
    const auto aside = app.takeSharedListsSetAside();
    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(aside->damagedFile.contains("Requests.damaged-"));
    EXPECT_FALSE(app.takeSharedListsSetAside().has_value()) << "told once";

    // Runs after the app took the notice. The answer must be an ordinary one again, which shows
    // that the taking is seen by other processes and not just inside the app.
    const Answer second = intents({QStringLiteral("save-link"), QStringLiteral("https://example.org/later")});
    EXPECT_EQ(second.json.value("code").toInt(), 4);
    EXPECT_FALSE(second.json.contains("setAside")) << "the app told it already";
}
