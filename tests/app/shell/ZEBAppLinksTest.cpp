#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBAppUIProxy.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "app/shell/ZEBSingleInstance.h"
#include "model/ZEBCorvaneCommons.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "platform/services/ZEBServicesProvider.h"
#include "windows/lists/ZEBWindowHooks.h"

#include "ZEBLinkPolicyCases.h"
#include "ZEBLinkTextCases.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDialog>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stands in for the add-download sheet: records what it was given.
class SheetHooks : public ZEBWindowHooks
{
public:
    QDialog *makeAddDownloadSheet(QWidget *window) override
    {
        ++made;
        auto *sheet = new QDialog(window);
        sheet->setObjectName(QStringLiteral("addDownloadSheet"));
        return sheet;
    }
    void setAddDownloadSheetURLString(QDialog *, const QString &urlString) override { given << urlString; }
    int made = 0;
    QStringList given;
};

class AppLinksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZEBLibraryIntegration::initializeWithDefaults(ZEBLibraryIntegration::programDefaults(), std::nullopt);
        ZEBWindowHooks::install(&hooks);
        ZEBAppDelegate::Hooks h;
        h.makeCloudController = [this] {
            controller = new ZEBTestCloudController();
            return controller;
        };
        h.exit = [](int) {};
        h.servicesBusName.clear();
        delegate = std::make_unique<ZEBAppDelegate>(h);
        delegate->finishDidLaunch(false);
    }
    void TearDown() override
    {
        delegate.reset();
        ZEBAppUIProxy::resetForTesting();
        delete controller;
        ZEBWindowHooks::install(nullptr);
    }

    static QString stored() { return ZEBCorvaneCommons::userDefaults().string(ZEBAppDelegate::overrideAddURLKey); }
    static void clearStored() { ZEBCorvaneCommons::userDefaults().removeObject(ZEBAppDelegate::overrideAddURLKey); }

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    SheetHooks hooks;
    ZEBTestCloudController *controller = nullptr;
    std::unique_ptr<ZEBAppDelegate> delegate;
    QTemporaryDir dir;
};

} // namespace

TEST_F(AppLinksTest, LinkTable)
{
    const QString good = QStringLiteral("https://example.org/f.bin");
    struct Row
    {
        const char *name;
        QList<QUrl> urls;
        bool accepted;
        QString stored; // empty: nothing stored
    };
    const std::vector<Row> rows = {
        {"webloc", {QUrl::fromLocalFile(write(QStringLiteral("a.webloc"),
                                              "<plist><dict><key>URL</key><string>https://example.org/f.bin</string>"
                                              "</dict></plist>"))},
         true, good},
        {"url shortcut", {QUrl::fromLocalFile(write(QStringLiteral("b.url"), "[InternetShortcut]\nURL=https://example.org/f.bin\n"))},
         true, good},
        {"desktop link", {QUrl::fromLocalFile(write(QStringLiteral("c.desktop"),
                                                    "[Desktop Entry]\nType=Link\nURL=https://example.org/f.bin\n"))},
         true, good},
        {"webloc with an invalid link", {QUrl::fromLocalFile(write(QStringLiteral("d.webloc"),
                                                                   "<plist><dict><key>URL</key><string>not a link</string>"
                                                                   "</dict></plist>"))},
         false, {}},
        {"url shortcut to a file link", {QUrl::fromLocalFile(write(QStringLiteral("e.url"), "[InternetShortcut]\nURL=file:///etc/passwd\n"))},
         false, {}},
        {"unreadable", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.webloc")))}, false, {}},
        {"rules file (no importer in this build)", {QUrl::fromLocalFile(write(QStringLiteral("r.zebcvac"), "x"))}, false, {}},
        {"other file", {QUrl::fromLocalFile(write(QStringLiteral("x.txt"), "https://example.org/f.bin"))}, false, {}},
        {"what's new", {QUrl(QStringLiteral("zebcrvnmac://whatsnew"))}, true, {}},
        {"own scheme, other host: the whole link to the sheet",
         {QUrl(QStringLiteral("zebcrvnmac://add/x.bin?u=https%3A%2F%2Fexample.org%2Ff.bin#top"))}, true,
         QStringLiteral("zebcrvnmac://add/x.bin?u=https%3A%2F%2Fexample.org%2Ff.bin#top")},
        {"two links: the first", {QUrl(good), QUrl(QStringLiteral("https://example.org/second"))}, true, good},
        {"none", {}, false, {}},
    };
    for (const Row &row : rows) {
        clearStored();
        const qsizetype givenBefore = hooks.given.size();
        EXPECT_EQ(delegate->openURLs(row.urls), row.accepted) << row.name;
        // The first link opens the sheet, which reads the stored link itself;
        // while it is open, the window hands it the later ones.
        const QString delivered = !stored().isEmpty()                 ? stored()
                                  : hooks.given.size() > givenBefore ? hooks.given.last()
                                                                     : QString();
        EXPECT_EQ(delivered, row.stored) << row.name;
    }
    // The sheet was opened once and then given the later links.
    EXPECT_EQ(hooks.made, 1);
    EXPECT_FALSE(hooks.given.isEmpty());
}

TEST_F(AppLinksTest, EveryEntryFollowsTheLinkPolicy)
{
    int file = 0;
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        const QString link = ZEBLinkPolicyCases::text(c);
        const bool accepted = ZEBLinkPolicyCases::accepted(c);
        // The first accepted link opens the sheet, which reads the stored
        // link; while it is open, the window hands it the later ones.
        const auto delivered = [&] {
            const QString s = !stored().isEmpty() ? stored() : hooks.given.isEmpty() ? QString() : hooks.given.last();
            hooks.given.clear();
            return s;
        };

        // A link handed to the program (a second launch's arguments, the
        // desktop opening a link of the app's own scheme).
        // The app's own links and links too long to store go to the sheet
        // whole, which refuses them (the add sheet's own test).
        clearStored();
        const bool toSheet = accepted || ZEBLinkPolicyCases::opensSheetToBeRefused(c);
        EXPECT_EQ(delegate->openURLs(ZEBSingleInstance::urlsFromArguments({link}, dir.path())), toSheet) << c.link;
        const QString handed = delivered();
        EXPECT_EQ(handed.isEmpty(), !toSheet) << c.link;
        if (!accepted && toSheet) {
            EXPECT_EQ(handed, link) << c.link;
        }

        // Internet-location files.
        const QByteArray escaped = link.toHtmlEscaped().toUtf8();
        const QString webloc = write(QStringLiteral("p%1.webloc").arg(++file),
                                     "<plist><dict><key>URL</key><string>" + escaped + "</string></dict></plist>");
        const QString shortcut = write(QStringLiteral("p%1.url").arg(++file), "[InternetShortcut]\nURL=" + link.toUtf8() + "\n");
        for (const QString &path : {webloc, shortcut}) {
            clearStored();
            EXPECT_EQ(delegate->openURLs({QUrl::fromLocalFile(path)}), accepted) << c.link << " in " << path.toStdString();
            EXPECT_EQ(delivered().isEmpty(), !accepted) << c.link << " in " << path.toStdString();
        }

        // The Services entry: a refused link says why.
        clearStored();
        QString error;
        EXPECT_EQ(delegate->serviceAddDownloadString(link, &error), accepted) << c.link;
        EXPECT_EQ(delivered().isEmpty(), !accepted) << c.link;
        EXPECT_EQ(error.isEmpty(), accepted) << c.link;
        if (!accepted) {
            EXPECT_TRUE(error.contains(ZEBLinkPolicyCases::refusalNames(c))) << c.link << ": " << error.toStdString();
        }
    }
}

// A launch's arguments, an internet-location file and Services read a link
// text as the add sheet, paste and drop do: the same link reaches the sheet,
// or none.
TEST_F(AppLinksTest, EveryEntryReadsALinkTextOneWay)
{
    int file = 0;
    for (const auto &c : ZEBLinkTextCases::cases) {
        const QString text = ZEBLinkTextCases::text(c);
        const bool accepted = ZEBLinkTextCases::accepted(c);
        const QString expected = ZEBLinkTextCases::link(c).toString(QUrl::FullyEncoded);
        const auto delivered = [&] {
            const QString s = !stored().isEmpty() ? stored() : hooks.given.isEmpty() ? QString() : hooks.given.last();
            hooks.given.clear();
            return s.toStdString();
        };

        clearStored();
        EXPECT_EQ(delegate->openURLs(ZEBSingleInstance::urlsFromArguments({text}, dir.path())), accepted) << c.text;
        EXPECT_EQ(delivered(), expected.toStdString()) << "arguments: " << c.text;

        const QString shortcut = write(QStringLiteral("t%1.url").arg(++file), "[InternetShortcut]\nURL=" + text.toUtf8() + "\n");
        const QString webloc = write(QStringLiteral("t%1.webloc").arg(++file),
                                     "<plist><dict><key>URL</key><string>" + text.toHtmlEscaped().toUtf8()
                                         + "</string></dict></plist>");
        for (const QString &path : {shortcut, webloc}) {
            clearStored();
            EXPECT_EQ(delegate->openURLs({QUrl::fromLocalFile(path)}), accepted) << c.text;
            EXPECT_EQ(delivered(), expected.toStdString()) << path.toStdString() << ": " << c.text;
        }

        clearStored();
        QString error;
        EXPECT_EQ(delegate->serviceAddDownloadString(text, &error), accepted) << c.text;
        EXPECT_EQ(delivered(), expected.toStdString()) << "Services: " << c.text;
    }
}

TEST_F(AppLinksTest, LinksHandedInBeforeLaunchOpenAfterIt)
{
    delegate.reset();
    ZEBAppUIProxy::resetForTesting();
    delete controller;
    controller = nullptr;
    clearStored();

    ZEBAppDelegate::Hooks h;
    h.makeCloudController = [this] { return controller = new ZEBTestCloudController(); };
    h.servicesBusName.clear();
    delegate = std::make_unique<ZEBAppDelegate>(h);
    delegate->receiveURLs({QUrl(QStringLiteral("https://example.org/early.bin"))});
    EXPECT_TRUE(stored().isEmpty());
    delegate->finishDidLaunch(false);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return !stored().isEmpty(); }));
    EXPECT_EQ(stored(), QStringLiteral("https://example.org/early.bin"));
}

TEST_F(AppLinksTest, AddDownloadStringOverTheSessionBus)
{
    const QString busName = QStringLiteral("at.halvorn.CorvaneTest.p%1").arg(QCoreApplication::applicationPid());
    ZEBServicesProvider provider(
        [this](const QString &text, QString *error) { return delegate->serviceAddDownloadString(text, error); });
    QString error;
    ASSERT_TRUE(provider.registerOn(QDBusConnection::sessionBus(), busName, &error)) << error.toStdString();

    auto call = [&](const QString &text) {
        QDBusMessage message = QDBusMessage::createMethodCall(busName, ZEBServicesProvider::objectPath,
                                                              ZEBServicesProvider::interfaceName,
                                                              QStringLiteral("AddDownloadString"));
        message << text;
        // The answer needs this thread's event loop: call without blocking it.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    };

    clearStored();
    QDBusMessage reply = call(QStringLiteral("https://example.org/f.bin"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.arguments().size(), 2);
    EXPECT_TRUE(reply.arguments().at(0).toBool());
    EXPECT_TRUE(reply.arguments().at(1).toString().isEmpty());
    EXPECT_EQ(stored(), QStringLiteral("https://example.org/f.bin"));

    clearStored();
    reply = call(QStringLiteral("no link in here"));
    ASSERT_EQ(reply.arguments().size(), 2);
    EXPECT_FALSE(reply.arguments().at(0).toBool());
    EXPECT_FALSE(reply.arguments().at(1).toString().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
}

TEST(SingleInstance, TheSecondLaunchHandsOverAbsolutePathsAndLinks)
{
    const QString service = QStringLiteral("app-test-%1").arg(QCoreApplication::applicationPid());
    ZEBSingleInstance first(service);
    ASSERT_TRUE(first.elect());
    QList<QUrl> received;
    int reopened = 0;
    QObject::connect(&first, &ZEBSingleInstance::openURLsRequested, [&](const QList<QUrl> &urls) { received = urls; });
    QObject::connect(&first, &ZEBSingleInstance::reopenRequested, [&] { ++reopened; });

    ZEBSingleInstance second(service);
    QString error;
    EXPECT_FALSE(second.elect(&error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(second.forward({QStringLiteral("http://127.0.0.1:8080/f.bin"), QStringLiteral("sub/a.webloc")},
                               QStringLiteral("/home/someone")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/f.bin")),
                                     QUrl::fromLocalFile(QStringLiteral("/home/someone/sub/a.webloc"))}));
    EXPECT_TRUE(second.forward({}, QStringLiteral("/")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return reopened == 1; }));
}

TEST(SingleInstance, TheHandOverGetsThroughWhileSilentPeersHoldEverySlot)
{
    const QString service = QStringLiteral("flood-test-%1").arg(QCoreApplication::applicationPid());
    ZEBSingleInstance first(service);
    ASSERT_TRUE(first.elect());
    QList<QUrl> received;
    QObject::connect(&first, &ZEBSingleInstance::openURLsRequested, [&](const QList<QUrl> &urls) { received = urls; });

    // More silent peers than the running app keeps.
    const QString path = ZEBIPCEndpoint::socketPathForService(service);
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < ZEBIPCServer::maxConnections + 8; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(path);
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    ZEBTestSupport::drainMainQueue();

    ZEBSingleInstance second(service);
    EXPECT_FALSE(second.elect());
    EXPECT_TRUE(second.forward({QStringLiteral("https://example.org/f.bin")}, QStringLiteral("/")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QUrl>{QUrl(QStringLiteral("https://example.org/f.bin"))});
}

// A running app that has begun to quit takes no more links: it would lose
// them. The later launch waits, and either hands them over once the quit
// is cancelled, or is free to become the app once the first has ended.
TEST(SingleInstance, AnAppThatIsEndingRefusesLinksAndTheLaterLaunchWaitsForItsOutcome)
{
    struct Case {
        const char *name;
        bool cancelled; // the quit is cancelled; else the first app ends
    };
    const Case cases[] = {{"quit cancelled", true}, {"app ended", false}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString service = QStringLiteral("ending-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++round);
        auto *first = new ZEBSingleInstance(service);
        ASSERT_TRUE(first->elect());
        bool ending = true;
        first->refuseArgumentsWhile([&ending] { return ending; });
        QList<QUrl> received;
        QObject::connect(first, &ZEBSingleInstance::openURLsRequested, [&](const QList<QUrl> &urls) { received = urls; });
        // Past the time a silent first one is given: the wait follows the
        // quit, not the clock of a hand-over.
        QObject guard;
        ZEBDispatch::after(ZEBSingleInstance::forwardTimeoutSeconds + 1, &guard, [&, first] {
            if (c.cancelled)
                ending = false;
            else
                delete first;
        });

        ZEBSingleInstance second(service);
        EXPECT_FALSE(second.elect());
        bool firstEnded = false;
        const bool handedOver = second.forward({QStringLiteral("https://example.org/ending.bin")}, QStringLiteral("/"), &firstEnded);
        EXPECT_EQ(handedOver, c.cancelled);
        EXPECT_EQ(firstEnded, !c.cancelled);
        if (c.cancelled) {
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, QList<QUrl>{QUrl(QStringLiteral("https://example.org/ending.bin"))});
            delete first;
        } else {
            EXPECT_TRUE(received.isEmpty());
            EXPECT_TRUE(second.elect()) << "the later launch stands in the place of the app that ended";
        }
    }
}
