#include "ZEBKeyTyping.h"
#include "ZEBLinkPolicyCases.h"
#include "ZEBLinkTextCases.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"

#include "extensions/share/ZEBCorvaneURLShareViewController.h"
#include "extensions/share/ZEBShareInput.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacPicker.h"

#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A link check that answers only when told.
class HeldChecker final : public ZEBURLDownloadabilityChecking
{
public:
    void checkURLForDownloadability(const QUrl &url, Completion completion) override
    {
        asked << url;
        pending = std::move(completion);
    }
    QString cachedTitleForURL(const QUrl &) const override { return {}; }
    QList<QUrl> asked;
    Completion pending;
};

std::shared_ptr<ZEBRegisteredDevice> device(const QString &id, const QString &name)
{
    auto mac = std::make_shared<ZEBRegisteredDevice>();
    mac->setRecordID(id);
    mac->setName(name);
    mac->setStatus(ZEBDeviceStatusAvailable);
    return mac;
}

std::shared_ptr<ZEBDownload> request(const QString &recordID, const QString &fromDevice)
{
    auto download = std::make_shared<ZEBDownload>();
    download->setRecordID(recordID);
    download->setFromDeviceID(fromDevice);
    download->setUrl(QUrl(QStringLiteral("https://example.org/file.zip")));
    return download;
}

class ShareWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_clock.install();
        ZEBURLDownloadabilityChecking::setShared(&m_checker);
        m_cloud.local = device("this", "This Mac");
        m_cloud.devices = {device("b", "Mac B")};
        m_cloud.setManualCompletion();
        ZEBCorvaneCommons::userDefaults().removeObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey);
    }
    void TearDown() override { ZEBURLDownloadabilityChecking::setShared(nullptr); }

    std::unique_ptr<ZEBCorvaneURLShareViewController> window(const QStringList &items = {"https://example.org/file.zip"})
    {
        ZEBCorvaneURLShareViewController::Environment environment;
        environment.exitProcess = [this](int status) { exits << status; };
        environment.openApplication = [this](const QString &bundle) {
            opened << bundle;
            return true;
        };
        environment.ownPath = QStringLiteral("/opt/Corvane.APP/Contents/PlugIns/corvane-share");
        auto w = std::make_unique<ZEBCorvaneURLShareViewController>(&m_cloud, items, environment);
        ZEBTestSupport::drainMainQueue();
        m_cloud.publishMacs();
        return w;
    }

    int adds() const { return int(m_cloud.operations().count("addDownload")); }

    ZEBVirtualClock m_clock;
    HeldChecker m_checker;
    ZEBTestCloudController m_cloud;
    QList<int> exits;
    QStringList opened;
};

} // namespace

TEST_F(ShareWindowTest, ShowsTheLinkAndThisMacFirst)
{
    auto w = window();
    EXPECT_EQ(w->urlField()->text(), "https://example.org/file.zip");
    ASSERT_EQ(w->picker()->availableMacs().size(), 2u);
    EXPECT_EQ(w->picker()->availableMacs()[0]->name(), "This Mac");
    EXPECT_EQ(w->picker()->availableMacs()[1]->name(), "Mac B");
    EXPECT_TRUE(w->saveButton()->isEnabled());
    EXPECT_FALSE(w->emptyView()->isVisibleTo(w.get()));
}

TEST_F(ShareWindowTest, TheLinkCheckAndThreeSecondsRaceAndOnlyTheFirstStartsTheAdd)
{
    auto w = window();
    w->saveDownload();
    ASSERT_EQ(m_checker.asked.size(), 1);
    m_clock.advance(2.9);
    EXPECT_EQ(adds(), 0);
    m_clock.advance(0.2);
    EXPECT_EQ(adds(), 1) << "a slow check: the add starts at 3 s";
    m_checker.pending(QUrl("https://example.org/file.zip"), {}, true, {});
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(adds(), 1) << "the late check does nothing";

    m_cloud.complete(m_cloud.calls.size() - 1, true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(exits.isEmpty());
    m_clock.advance(1);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
              QStringList{});
}

TEST_F(ShareWindowTest, AQuickLinkCheckStartsTheAddAtOnce)
{
    auto w = window();
    w->picker()->availableMacs()[1]->setSelectedInUI(true);
    w->saveDownload();
    m_checker.pending(QUrl("https://example.org/file.zip"), {}, true, {});
    ZEBTestSupport::drainMainQueue();
    ASSERT_EQ(adds(), 1);
    EXPECT_EQ(m_cloud.calls.back().macs.size(), 1u);
    m_clock.advance(5);
    EXPECT_EQ(adds(), 1);
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
              QStringList{"b"});
}

TEST_F(ShareWindowTest, TheGuardCompletesOnceWhenTheStoreFailedAndTheAddNeverReturned)
{
    auto w = window();
    w->saveDownload();
    m_clock.advance(3);
    ASSERT_EQ(adds(), 1);
    m_clock.advance(14.9);
    EXPECT_TRUE(exits.isEmpty());
    m_cloud.setError(ZEBError(QStringLiteral("ZEBCloudErrorDomain"), 4));
    m_clock.advance(0.2);
    m_clock.advance(1);
    EXPECT_EQ(exits, QList<int>{0});
    m_cloud.complete(m_cloud.calls.size() - 1, false, ZEBError(QStringLiteral("ZEBCloudErrorDomain"), 4));
    m_clock.advance(2);
    EXPECT_EQ(exits, QList<int>{0}) << "one completion, one exit";
}

TEST_F(ShareWindowTest, NetworkCodesCountAsStoredAndOtherErrorsGiveTheControlsBackWithoutACopy)
{
    auto w = window();
    // What the add puts into the lists before it fails.
    auto made = request(QStringLiteral("MADE-HERE"), QStringLiteral("this"));
    m_cloud.whileAdding = [&](const QUrl &, const auto &) { m_cloud.unassigned.insert(m_cloud.unassigned.begin(), made); };
    w->saveDownload();
    m_clock.advance(3);
    m_cloud.whileAdding = nullptr;
    EXPECT_FALSE(w->errorLabel()->isVisibleTo(w.get()));
    m_cloud.complete(m_cloud.calls.size() - 1, false,
                     ZEBError(QStringLiteral("ZEBCloudErrorDomain"), 9,
                              QStringLiteral("the login was <b>refused</b>\u202E\u0007")));
    ZEBTestSupport::drainMainQueue();
    // The window says why, not only the log, in the store's words as they read.
    EXPECT_TRUE(w->errorLabel()->isVisibleTo(w.get()));
    EXPECT_TRUE(w->errorLabel()->text().contains(QStringLiteral("the login was <b>refused</b>"))) << w->errorLabel()->text().toStdString();
    EXPECT_FALSE(w->errorLabel()->text().contains(QChar(0x202E)));
    EXPECT_EQ(w->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(m_cloud.operations().contains("removeDownload"));
    EXPECT_EQ(m_cloud.calls.back().object, made);
    EXPECT_TRUE(w->saveButton()->isEnabled());
    EXPECT_TRUE(w->cancelButton()->isEnabled());
    EXPECT_TRUE(w->urlField()->isEnabled());
    m_clock.advance(20);
    EXPECT_TRUE(exits.isEmpty());

    // Still an observer: a refresh comes back.
    m_cloud.publishMacs();
    EXPECT_FALSE(w->refreshProgInd()->isVisibleTo(w.get()));

    w->saveDownload();
    EXPECT_FALSE(w->errorLabel()->isVisibleTo(w.get())) << "a new save starts without the old error";
    m_clock.advance(3);
    EXPECT_EQ(adds(), 2);
    m_cloud.complete(m_cloud.calls.size() - 1, false, ZEBError(QStringLiteral("ZEBCloudErrorDomain"), 3));
    m_clock.advance(1);
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(ShareWindowTest, AFailedSaveRemovesOnlyTheRequestsItMade)
{
    auto w = window();
    auto mine = request(QStringLiteral("MINE"), QStringLiteral("this"));
    m_cloud.whileAdding = [&](const QUrl &, const auto &) { m_cloud.unassigned.insert(m_cloud.unassigned.begin(), mine); };
    w->saveDownload();
    m_clock.advance(3);
    ASSERT_EQ(adds(), 1);
    // While the save waits, a sync brings other computers' new requests, one
    // of them for this computer, and replaces the objects of the lists.
    auto theirs = request(QStringLiteral("THEIRS"), QStringLiteral("b"));
    auto forHere = std::make_shared<ZEBLocalDownload>();
    forHere->setRecordID(QStringLiteral("FOR-HERE"));
    forHere->setFromDeviceID(QStringLiteral("b"));
    forHere->setMacRecordID(QStringLiteral("this"));
    auto mineMerged = request(QStringLiteral("MINE"), QStringLiteral("this"));
    m_cloud.unassigned = {mineMerged, theirs};
    m_cloud.thisMac.push_back(forHere);
    m_cloud.otherMacs[QStringLiteral("b")].push_back(request(QStringLiteral("THEIRS-ON-B"), QStringLiteral("b")));
    m_cloud.publishDownloads();

    m_cloud.complete(m_cloud.calls.size() - 1, false, ZEBError(QStringLiteral("ZEBCloudErrorDomain"), 9));
    ZEBTestSupport::drainMainQueue();
    QStringList removed;
    for (const auto &call : m_cloud.calls)
        if (call.operation == QLatin1String("removeDownload"))
            removed << std::dynamic_pointer_cast<ZEBDownload>(call.object)->recordID();
    EXPECT_EQ(removed, QStringList{QStringLiteral("MINE")});
}

TEST_F(ShareWindowTest, RefreshComesBackTenSecondsAfterTheLastMacUpdate)
{
    auto w = window();
    EXPECT_FALSE(w->refreshMacsButton()->isEnabled());
    m_clock.advance(5);
    m_cloud.publishMacs();
    m_clock.advance(9.9);
    EXPECT_FALSE(w->refreshMacsButton()->isEnabled()) << "a newer update moved the moment on";
    m_clock.advance(0.2);
    EXPECT_TRUE(w->refreshMacsButton()->isEnabled());
    w->reloadMacs();
    EXPECT_FALSE(w->refreshMacsButton()->isVisibleTo(w.get()));
    EXPECT_TRUE(w->refreshProgInd()->isVisibleTo(w.get()));
}

TEST_F(ShareWindowTest, CancelRemembersTheChoiceAndEndsASecondLater)
{
    auto w = window();
    w->picker()->availableMacs()[0]->setSelectedInUI(true);
    w->cancel();
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
              QStringList{"this"});
    EXPECT_FALSE(w->saveButton()->isEnabled());
    m_clock.advance(0.9);
    EXPECT_TRUE(exits.isEmpty());
    m_clock.advance(0.2);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(adds(), 0);
}

TEST_F(ShareWindowTest, ReturnPressesSaveAndEscapeCancelsFromTheKeyboard)
{
    {
        auto w = window();
        w->show();
        w->activateWindow();
        w->urlField()->setFocus();
        // Not a link: Save is disabled and Return does nothing.
        w->urlField()->setText(QStringLiteral("not a link"));
        QTest::keyClick(w->urlField(), Qt::Key_Return);
        EXPECT_TRUE(m_checker.asked.isEmpty());
        w->urlField()->setText(QStringLiteral("https://example.org/file.zip"));
        QTest::keyClick(w->urlField(), Qt::Key_Enter, Qt::KeypadModifier);
        ASSERT_EQ(m_checker.asked.size(), 1);
        EXPECT_EQ(m_checker.asked[0], QUrl(QStringLiteral("https://example.org/file.zip")));
        // Saving: Escape no longer cancels.
        QTest::keyClick(w->urlField(), Qt::Key_Escape);
        m_clock.advance(3.1);
        EXPECT_EQ(adds(), 1);
    }
    exits.clear();
    auto w = window();
    w->show();
    w->activateWindow();
    w->picker()->setFocus();
    QTest::keyClick(w->picker(), Qt::Key_Escape);
    EXPECT_FALSE(w->saveButton()->isEnabled());
    m_clock.advance(1.1);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(adds(), 1);
}

TEST_F(ShareWindowTest, BeforeTheAppRanOnlyItsButtonWorks)
{
    m_cloud.local = nullptr;
    auto w = window();
    EXPECT_TRUE(w->emptyView()->isVisibleTo(w.get()));
    EXPECT_FALSE(w->saveButton()->isEnabled());
    EXPECT_FALSE(w->cancelButton()->isEnabled());
    EXPECT_TRUE(w->urlField()->text().isEmpty()) << "nothing is read from the shared items";
    w->saveDownload();
    m_clock.advance(5);
    EXPECT_EQ(adds(), 0);
    w->launchCorvane();
    EXPECT_EQ(opened, QStringList{"/opt/Corvane.APP"});
    m_clock.advance(1.1);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey));
}

TEST(ShareInput, EachItemGivesItsLinkOrNothing)
{
    const QString dir = QDir::homePath();
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir + "/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    const QString webloc = write("a.webloc", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                             "<key>URL</key><string>https://example.org/webloc</string></dict></plist>");
    const QString url = write("b.url", "[InternetShortcut]\r\nURL=https://example.org/url\r\n");
    const QString desktop = write("c.desktop", "[Desktop Entry]\nType=Link\nName=x\nURL=https://example.org/desktop\n");
    const QString fileLink = write("d.url", "[InternetShortcut]\nURL=file:///etc/passwd\n");
    const QString plain = write("e.txt", "https://example.org/inside-a-text-file");
    const struct {
        QString item;
        QString link;
    } cases[] = {
        {"https://example.org/plain", "https://example.org/plain"},
        {webloc, "https://example.org/webloc"},
        {QUrl::fromLocalFile(url).toString(), "https://example.org/url"},
        {desktop, "https://example.org/desktop"},
        {fileLink, ""},
        {plain, ""},
        {"file:///etc/passwd", ""},
        {"  https://example.org/spaced\n", "https://example.org/spaced"},
        {"see https://example.org/in-text please", ""},
        {"no link here", ""},
        {"https://example.org/one\nhttps://example.org/two", "https://example.org/one"},
        {"javascript:alert(1)//.x", ""},
        {write("f.url", "[InternetShortcut]\nURL=javascript:alert(1)//.x\n"), ""},
        {write("g.url", "[InternetShortcut]\nURL=https://example.org/a%2Fb%20c\n"), "https://example.org/a%2Fb%20c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBShareInput::linkOfInputItem(c.item), c.link) << c.item.toStdString();
}

TEST(ShareInput, OfSeveralItemsTheLastLinkIsTakenAndTheUserIsTold)
{
    const struct {
        QStringList items;
        QString link;
        QString note;
    } cases[] = {
        {{"https://a.example/1"}, "https://a.example/1", ""},
        {{}, "", ""},
        {{"https://a.example/1", "https://b.example/2", "https://c.example/3"}, "https://c.example/3",
         "3 items given; the window takes one link, the last: https://c.example/3"},
        {{"https://a.example/1", "https://b.example/2", "no link here"}, "https://b.example/2",
         "3 items given; the window takes one link, the last: https://b.example/2"},
        {{"no link", "file:///etc/passwd"}, "", "none of the 2 items holds a link"},
        // The note is a log line: the link without its password, which the taken link keeps.
        {{"https://a.example/1", "https://me:secret@b.example/2"}, "https://me:secret@b.example/2",
         "2 items given; the window takes one link, the last: https://me@b.example/2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZEBShareInput::takenLink(c.items), c.link) << c.items.join(' ').toStdString();
        EXPECT_EQ(ZEBShareInput::noteOnTakenLink(c.items), c.note) << c.items.join(' ').toStdString();
    }
}

TEST_F(ShareWindowTest, EveryLinkIsJudgedByTheLinkPolicy)
{
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        const QString link = ZEBLinkPolicyCases::text(c);
        const bool accepted = ZEBLinkPolicyCases::accepted(c);
        auto w = window({link});
        EXPECT_EQ(w->saveButton()->isEnabled(), accepted) << c.link;
        EXPECT_EQ(w->urlField()->text().isEmpty(), !accepted) << c.link;
        // Typed by hand: the same verdict, and a refusal says why.
        w->urlField()->setText(link);
        EXPECT_EQ(w->saveButton()->isEnabled(), accepted) << c.link;
        if (!accepted) {
            EXPECT_FALSE(w->messageLabel()->isHidden()) << c.link;
            EXPECT_TRUE(w->messageLabel()->text().contains(ZEBLinkPolicyCases::refusalNames(c)))
                << c.link << ": " << w->messageLabel()->text().toStdString();
        }
        if (accepted)
            continue;
        // Even a save forced past the button stores nothing.
        w->saveDownload();
        m_clock.advance(5);
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(adds(), 0) << c.link;
        EXPECT_TRUE(m_checker.asked.isEmpty()) << c.link;
    }
}

// Shared as an item, in a link file or typed into the field: the share tool
// reads a link text as every other entry does and adds that link, or none.
TEST_F(ShareWindowTest, EveryLinkTextIsReadAsEveryEntryReadsIt)
{
    int file = 0;
    for (const auto &c : ZEBLinkTextCases::cases) {
        const QString text = ZEBLinkTextCases::text(c);
        const bool accepted = ZEBLinkTextCases::accepted(c);
        const QUrl expected = ZEBLinkTextCases::link(c);
        QFile shortcut(QDir::homePath() + QStringLiteral("/text-%1.url").arg(++file));
        ASSERT_TRUE(shortcut.open(QIODevice::WriteOnly));
        shortcut.write("[InternetShortcut]\nURL=" + text.toUtf8() + "\n");
        shortcut.close();
        for (const QString &item : {text, shortcut.fileName()}) {
            EXPECT_EQ(QUrl(ZEBShareInput::chooseLink({item}).link), expected) << c.text << " from " << item.toStdString();
            auto w = window({item});
            EXPECT_EQ(w->saveButton()->isEnabled(), accepted) << c.text;
        }
        auto w = window();
        w->urlField()->clear();
        ZEBTestSupport::typeText(w->urlField(), text);
        EXPECT_EQ(w->saveButton()->isEnabled(), accepted) << "typed: " << c.text;
        const size_t callsBefore = m_cloud.calls.size();
        w->saveDownload();
        m_clock.advance(5);
        ZEBTestSupport::drainMainQueue();
        QUrl added;
        for (size_t i = callsBefore; i < m_cloud.calls.size(); ++i) {
            if (m_cloud.calls[i].operation == QLatin1String("addDownload"))
                added = m_cloud.calls[i].url;
        }
        EXPECT_EQ(added, expected) << "typed: " << c.text;
    }
}

TEST(ShareInput, LinksAreNeverStoredAltered)
{
    const QString longLink = "https://example.org/" + QString(ZEBShareInput::maxLinkLength, QLatin1Char('a'));
    QStringList thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand << QStringLiteral("https://example.org/%1").arg(i);
    const struct {
        const char *what;
        QStringList items;
        QString link;
        const char *messageHas; // empty: no message
    } cases[] = {
        {"one link", {"https://example.org/a"}, "https://example.org/a", ""},
        {"too long to store whole", {longLink}, "", "cannot be stored whole"},
        {"too long, then one that fits", {longLink, "https://example.org/b"}, "https://example.org/b", "cannot be stored whole"},
        {"two lines are two links", {"https://example.org/1\r\nhttps://example.org/2"}, "https://example.org/2", "2 links"},
        {"a thousand items: the last", thousand, "https://example.org/1000", "1000 links"},
        {"a refused scheme, then a web link", {"javascript:alert(1)//.x", "https://example.org/c"}, "https://example.org/c",
         "javascript"},
        {"nothing usable", {"no link here"}, "", ""},
    };
    for (const auto &c : cases) {
        const ZEBShareInput::Choice choice = ZEBShareInput::chooseLink(c.items);
        EXPECT_EQ(choice.link, c.link) << c.what;
        if (*c.messageHas) {
            EXPECT_TRUE(choice.message.contains(QString::fromUtf8(c.messageHas))) << c.what << ": " << choice.message.toStdString();
        } else {
            EXPECT_TRUE(choice.message.isEmpty()) << c.what << ": " << choice.message.toStdString();
        }
    }
}

TEST_F(ShareWindowTest, ALinkIsShownAsItReads)
{
    // An internet-location file gives its link as it stands, controls and all.
    QFile file(QDir::homePath() + QStringLiteral("/invoice.url"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[InternetShortcut]\nURL=http://host.example/invoice\xE2\x80\xAE" "fdp.exe\n");
    file.close();
    auto w = window({file.fileName()});
    EXPECT_EQ(w->urlField()->text(), QStringLiteral("http://host.example/invoice%E2%80%AEfdp.exe"));
    EXPECT_TRUE(w->saveButton()->isEnabled());
    EXPECT_EQ(QUrl(w->urlField()->text()),
              QUrl(QStringLiteral("http://host.example/invoice") + QChar(0x202E) + QStringLiteral("fdp.exe")));
}

// A host with a Cyrillic "а" among Latin letters shows in its ASCII form
// whether it came from a link file in its letters or as a link in that form.
TEST_F(ShareWindowTest, ALookAlikeHostShowsInItsAsciiFormFromEveryInput)
{
    QFile file(QDir::homePath() + QStringLiteral("/lookalike.url"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[InternetShortcut]\nURL=https://ex\xD0\xB0mple.com/f.zip\n");
    file.close();
    const QString shown = QStringLiteral("https://xn--exmple-4nf.com/f.zip");
    for (const QString &given : {file.fileName(), QStringLiteral("https://xn--exmple-4nf.com/f.zip")}) {
        auto w = window({given});
        EXPECT_EQ(w->urlField()->text(), shown) << given.toStdString();
        EXPECT_TRUE(w->saveButton()->isEnabled());
    }
}

TEST_F(ShareWindowTest, ALinkTooLongForTheFieldIsRefusedNotCut)
{
    const QString longLink = "https://example.org/" + QString(40000, QLatin1Char('a'));
    auto w = window({longLink});
    EXPECT_TRUE(w->urlField()->text().isEmpty());
    EXPECT_FALSE(w->saveButton()->isEnabled());
    EXPECT_FALSE(w->messageLabel()->isHidden());
    EXPECT_EQ(w->messageLabel()->textFormat(), Qt::PlainText);

    auto several = window({"https://example.org/1", "https://example.org/2"});
    EXPECT_EQ(several->urlField()->text(), "https://example.org/2");
    EXPECT_TRUE(several->messageLabel()->text().contains("2 links"));
    several->urlField()->setText("https://example.org/typed");
    EXPECT_TRUE(several->messageLabel()->isHidden()) << "the note is about the shared items only";
}
