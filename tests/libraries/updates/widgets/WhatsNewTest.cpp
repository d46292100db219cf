/*
 * Covers the What's New window: whether it opens by itself, which rows a note yields, where links
 * lead, and how the popovers and the versions menu behave. Notes are either built in memory by
 * note() and entry() and passed straight to a controller, or served as JSON and awaited. The
 * window controller, the host and the URL handlers are shared by the whole process, so the fixture
 * and SystemOpens put them back after use. Seen versions are recorded as keys in a key-value store
 * that lives in a temporary folder for each test.
 */
#include "ZEBUpdatesTestFixture.h"

#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/interface/ZEBViewAnimationOverlay.h"
#include "libraries/updates/releasenotes/gui/WNApplicationURLHandling.h"
#include "libraries/updates/releasenotes/gui/WNLinks.h"
#include "libraries/updates/releasenotes/gui/WNPopover.h"
#include "libraries/updates/releasenotes/gui/WNPopupContentViewControllers.h"
#include "libraries/updates/releasenotes/gui/WNTableCellViews.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowContentViewController.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"
#include "libraries/base/interface/ZEBSymbols.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"

#include "ZEBRecordingSchemeHandler.h"
#include "ZEBTestSupport.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QMenu>
#include <QTemporaryDir>

namespace {

UpdateInfo::ChangeEntry entry(const QString &text, std::optional<QUrl> link = std::nullopt)
{
    // The build is fixed, which is why a cell made from any such entry reads "(build 301)".
    // Thanks, emphasis and symbol are left for the tests that need them.
    UpdateInfo::ChangeEntry e;
    e.build = "301";
    e.text = {{"en", text}};
    e.link = std::move(link);
    return e;
}

UpdateInfo note(const QString &version, const QString &build, bool automatic = false)
{
    // Sets a headline but no change lists, subheadline or footer, so a test adds just the groups
    // it checks. The date is the same for all notes; the order of a list, newest first, carries
    // their age.
    UpdateInfo n;
    n.version = version;
    n.build = build;
    n.releaseDate = 802008000;
    n.isPublic = true;
    n.automaticallyShowInApp = automatic;
    n.headlineStrings = QList<UpdateInfo::InfoText>{{"en", "Headline " + version}};
    return n;
}

// The host's gate and URL handler.
class Host : public QObject, public WhatsNewUIHelper_AfterUpdateNotice, public WNApplicationURLHandling
{
public:
    bool canShowWhatsNewAfterUpdate() override { return gateOpen; }
    // Appends each link of a call, so the size of opened counts links and not calls.
    void openURLs(const QList<QUrl> &urls) override { opened.append(urls); }
    // Closed unless a test opens it; while closed, the show decision leaves the seen markers as
    // they are.
    bool gateOpen = false;
    QList<QUrl> opened;
};

// Catches what would go to the system's browser or mail program.
class SystemOpens : public QObject
{
    Q_OBJECT
public:
    SystemOpens()
    {
        // QDesktopServices calls the slot by its name, so "open" must match the slot below and the
        // class needs Q_OBJECT, and with it the moc include at the end.
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~SystemOpens() override
    {
        // The handlers are global while this object is local to a test; left in place they would
        // point to a destroyed receiver. The schemes must match those of the constructor.
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class WhatsNew : public ZEBUpdatesTest
{
protected:
    void SetUp() override
    {
        ZEBUpdatesTest::SetUp();
        ZEBLibrary::setHostApplication(&host);
        // Drops the window and state an earlier test may have left before this test's own store is
        // set.
        WhatsNewWindowController::resetForTesting();
        // A failure here skips the test body but still runs TearDown, which copes with the two
        // pointers being null.
        ASSERT_TRUE(dir.isValid());
        ZEBCloudStoreConfiguration configuration;
        configuration.sqlitePath = dir.filePath("CloudStore.sqlite");
        store = std::make_unique<ZEBCloudStore>(configuration);
        // Built on a bare pointer to the store, so the store must be created first and outlive it.
        // The members are declared in that order for the same reason.
        keyValues = std::make_unique<ZEBCloudKeyValueStore>(store.get());
        WhatsNewWindowController::setKeyValueStore(keyValues.get());
    }
    void TearDown() override
    {
        // The controller holds a bare pointer to the key-value store, so it is reset first, and
        // queued work runs while both stores still exist. After that the stores go in reverse
        // order of creation.
        WhatsNewWindowController::resetForTesting();
        ZEBTestSupport::drainMainQueue();
        keyValues.reset();
        store.reset();
        ZEBLibrary::setHostApplication(nullptr);
        ZEBUpdatesTest::TearDown();
    }
    // Runs the decision and answers whether the window was shown and which note.
    std::pair<std::optional<bool>, QString> decide(const QList<UpdateInfo> &notes, bool automatic)
    {
        std::optional<bool> shown;
        // The callback writes to a local variable and nothing waits here, so the decision must
        // answer before decideShow() returns. An empty first value would mean that no answer came.
        WhatsNewWindowController::decideShow(notes, automatic, [&](bool s) { shown = s; });
        QString onShow;
        // hasShared() is asked first, so shared() is called only when a window exists.
        if (WhatsNewWindowController::hasShared() && WhatsNewWindowController::shared()->isVisible()) {
            if (auto v = WhatsNewWindowController::shared()->contentViewController()->currentlyDisplayedVersion())
                onShow = v->version;
        }
        return {shown, onShow};
    }
    QStringList keys() const
    {
        QStringList k = keyValues->dictionaryRepresentation().keys();
        // Sorted so that the comparison does not depend on the order in which the store lists its
        // keys.
        k.sort();
        return k;
    }

    Host host;
    QTemporaryDir dir;
    std::unique_ptr<ZEBCloudStore> store;
    std::unique_ptr<ZEBCloudKeyValueStore> keyValues;
};

} // namespace

TEST_F(WhatsNew, TheShowDecisionFollowsTheFlagTheNotesAndTheSeenMarker)
{
    // The newest note is not automatic, the one behind it is. With 3.0 as the last seen version,
    // 3.2 is passed over and 3.1, still newer than 3.0, is the note shown. With 3.2 as the last
    // seen nothing newer remains and no window opens.
    const QList<UpdateInfo> autoSecond{note("3.2", "320"), note("3.1", "310", true)};
    const struct {
        const char *name;
        QList<UpdateInfo> notes;
        bool automatic;
        // An open gate lets the decision replace old markers by the running version's, 2.1 (210),
        // even when the last seen note is the newest and nothing is shown. It writes nothing when
        // no notes were loaded, or when an automatic check finds no marker and the first note is
        // not automatic.
        bool gate;
        // Keys present before the decision. The last case includes "x_zeb_changeLog_macy", which
        // merely contains the marker text, and expects it gone too: old markers are found anywhere
        // in a key, not just at its start.
        QStringList storeBefore;
        std::optional<bool> shown;
        QString onShow;
        // The full set of keys afterwards, so a marker left over or written by mistake fails the
        // case as well.
        QStringList storeAfter;
    } cases[] = {
        {"on demand, not automatic", {note("2.1", "210")}, false, false, {}, true, "2.1", {}},
        {"nothing loaded", {}, false, true, {"_zeb_changeLog_mac3.0,,300"}, false, "", {"_zeb_changeLog_mac3.0,,300"}},
        {"first note automatic", {note("3.2", "320", true)}, true, false, {}, true, "3.2", {}},
        {"automatic note before the last seen", autoSecond, true, false, {"_zeb_changeLog_mac3.0,,300"}, true, "3.1",
         {"_zeb_changeLog_mac3.0,,300"}},
        {"last seen is the newest, gate open", autoSecond, true, true, {"_zeb_changeLog_mac3.2,,320"}, false, "",
         {"_zeb_changeLog_mac2.1,,210"}},
        {"last seen is the newest, gate closed", autoSecond, true, false, {"_zeb_changeLog_mac3.2,,320"}, false, "",
         {"_zeb_changeLog_mac3.2,,320"}},
        {"no marker", autoSecond, true, true, {"other"}, false, "", {"other"}},
        {"shown with gate open writes the marker", {note("2.1", "210")}, false, true,
         {"_zeb_changeLog_mac1.0,,10", "x_zeb_changeLog_macy"}, true, "2.1", {"_zeb_changeLog_mac2.1,,210"}},
    };
    for (const auto &c : cases) {
        // The reset comes before each case so that a window shown by the last one cannot pass for
        // this one's. The store is then set anew.
        WhatsNewWindowController::resetForTesting();
        WhatsNewWindowController::setKeyValueStore(keyValues.get());
        // keys() returns a list of its own, so removing entries does not disturb the loop.
        for (const QString &key : keyValues->dictionaryRepresentation().keys())
            keyValues->removeObject(key);
        // The value is empty because the key itself carries the version and build.
        for (const QString &key : c.storeBefore)
            keyValues->setObject(key, QString());
        host.gateOpen = c.gate;
        const auto [shown, onShow] = decide(c.notes, c.automatic);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(onShow, c.onShow) << c.name;
        EXPECT_EQ(keys(), c.storeAfter) << c.name;
    }
    // These checks build on the last case, which left the marker of 2.1 (210) in the store. A
    // closed gate answers no by itself; an open one answers no while the marker is there and yes
    // once it is removed.
    host.gateOpen = false;
    EXPECT_FALSE(WhatsNewWindowController::needsToShowForCurrentVersion());
    host.gateOpen = true;
    EXPECT_FALSE(WhatsNewWindowController::needsToShowForCurrentVersion()) << "the marker of 2.1 (210) is there";
    keyValues->removeObject(WhatsNewWindowController::changeLogMarkerKey());
    EXPECT_TRUE(WhatsNewWindowController::needsToShowForCurrentVersion());
    EXPECT_EQ(WhatsNewWindowController::changeLogMarkerKey(), "_zeb_changeLog_mac2.1,,210");
    // At 600 this agrees with the update notice, but 1200 gives 630 here and 410 there, so the two
    // functions cannot stand in for each other.
    EXPECT_EQ(WhatsNewWindowController::windowHeight(600), 400);
    EXPECT_EQ(WhatsNewWindowController::windowHeight(1200), 630);
}

TEST_F(WhatsNew, ShowLoadsTheRunningVersionsNotes)
{
    // Just the notes of the running version are served and no feed, so no list of versions is
    // known and the versions button stays hidden.
    serveNotes("2.1", QJsonArray{noteJSON("2.1", "210")});
    std::optional<bool> shown;
    WhatsNewWindowController::show(false, [&](bool s) { shown = s; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    EXPECT_TRUE(*shown);
    auto *content = WhatsNewWindowController::shared()->contentViewController();
    EXPECT_EQ(content->whatsNewHeader()->text(), "What's New in Corvane");
    EXPECT_EQ(content->versionField()->text(), "Version 2.1 (210)");
    EXPECT_FALSE(content->tipButton()->isVisibleTo(content));
    EXPECT_EQ(ZEBSymbols::symbolName(content->tipButton()), "heart.rectangle");
    EXPECT_FALSE(content->alwaysShowCheckbox()->isVisibleTo(content));
    EXPECT_EQ(content->reviewButton(), nullptr) << "the web build has no review button";
    EXPECT_FALSE(content->versionButton()->isVisibleTo(content)) << "fewer than two public versions";
}

TEST_F(WhatsNew, RowKeysFollowTheNote)
{
    // Rows come in a fixed order: header, features, fixes, footer. A group row precedes its lines,
    // which are numbered from 0 within their own list, so two features give FT_0 and FT_1 and the
    // single fix starts again at FX_0.
    UpdateInfo full = note("3.0", "300");
    full.features = QList<UpdateInfo::ChangeEntry>{entry("a"), entry("b")};
    full.bugfixes = QList<UpdateInfo::ChangeEntry>{entry("c")};
    full.footerStrings = QList<UpdateInfo::InfoText>{{"en", "Footer"}};
    EXPECT_EQ(WhatsNewWindowBaseContentViewController::rowKeys(full),
              (QStringList{"HDL", "GRP_FT", "FT_0", "FT_1", "GRP_FX", "FX_0", "FTL"}));

    UpdateInfo subOnly = note("3.0", "300");
    // The French headline is empty and gives nothing to show, yet the header row stays because the
    // subheadline has text.
    subOnly.headlineStrings = QList<UpdateInfo::InfoText>{{"fr", ""}};
    subOnly.subheadlineStrings = QList<UpdateInfo::InfoText>{{"en", "Sub"}};
    EXPECT_EQ(WhatsNewWindowBaseContentViewController::rowKeys(subOnly), QStringList{"HDL"});

    UpdateInfo improvements = note("3.0", "300");
    // Without headline and subheadline the header row goes. The features list is present but
    // empty, and that yields no group row either.
    improvements.headlineStrings.reset();
    improvements.improvements = QList<UpdateInfo::ChangeEntry>{entry("x")};
    improvements.features = QList<UpdateInfo::ChangeEntry>{};
    EXPECT_EQ(WhatsNewWindowBaseContentViewController::rowKeys(improvements), (QStringList{"GRP_IMP", "IMP_0"}));
    EXPECT_TRUE(WhatsNewWindowBaseContentViewController::isGroupRow("GRP_IMP"));
    EXPECT_FALSE(WhatsNewWindowBaseContentViewController::isGroupRow("IMP_0"));
}

namespace {
// Exposes makeCell for keys the table never builds itself.
class CellProbe : public WhatsNewWindowBaseContentViewController
{
public:
    using WhatsNewWindowBaseContentViewController::makeCell;
};
} // namespace

// The notes' links follow the app's link policy: a link of another accepted
// scheme goes to the desktop's handler for it, the link its one argument,
// whether from a change line, the footer or the blog button; a refused link
// gets no button, and reaches nothing even when asked to open.
TEST_F(WhatsNew, LinksOfOtherSchemesGoToTheDesktopsHandlerAndRefusedOnesNowhere)
{
    SystemOpens browser;
    // The recorder also stands in for the schemes that must be refused, so a link that slipped
    // through would turn up in its runs instead of being lost.
    ZEBRecordingSchemeHandler handler(dir.path(), {"mailto", "smb", "javascript", "file", "data", "vbscript"});
    // QUrl lowers the case of a scheme, so the mixed-case script link has to be refused like the
    // plain one. The last entry has no scheme at all.
    const struct {
        const char *link;
        bool handed;
    } cases[] = {
        {"mailto:team@example.org", true},
        {"smb://server.example.org/share", true},
        {"javascript:alert(1)//.x", false},
        {"JavaScript:alert(1)", false},
        {"vbscript:msgbox(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"relative/path", false},
    };
    QStringList expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const QUrl url(QString::fromLatin1(c.link));
        WNChangeLineTableCellView line;
        line.setup(entry("x", url), false);
        EXPECT_EQ(line.moreButton()->isEnabled(), c.handed);
        // The cell is never put on screen, so this asks whether the button would show along with
        // its parent.
        EXPECT_EQ(line.moreButton()->isVisibleTo(&line), c.handed);
        WNFooterTableCellView footer;
        footer.setFooterLink(url);
        EXPECT_EQ(footer.linkButton()->isEnabled(), c.handed);
        // A new controller for each link, so no button state carries over from the case before.
        CellProbe content;
        UpdateInfo withBlog = note("3.0", "300");
        withBlog.blogURL = url;
        content.setup(withBlog);
        EXPECT_EQ(content.readBlogButton()->isEnabled(), c.handed);
        if (c.handed) {
            line.moreButton()->click();
            footer.linkButton()->click();
            content.readBlogButton()->click();
            // Line, footer and blog button each hand the link over once, so the two accepted links
            // make six runs in all. The newline ends the one argument the recorder writes down.
            for (int i = 0; i < 3; ++i)
                expected << url.toString(QUrl::FullyEncoded) + u'\n';
        } else {
            // click() does nothing on a disabled button, so the methods behind the buttons are
            // called directly to show that they refuse the link themselves.
            line.showLink();
            footer.openLink();
            content.openBlogPost();
        }
    }
    // Waits for at least the expected number; a surplus run ends the wait too and then fails the
    // exact comparison below.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return handler.runs().size() >= expected.size(); }, 30000))
        << handler.runs().join(u'|').toStdString();
    // The comparison goes by sorted text, since the order in which the runs are recorded need not
    // be that of the clicks.
    expected.sort();
    EXPECT_EQ(handler.runs(), expected) << "each link one argument of its own run; no refused link handed over";
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(WhatsNew, RowKeysOutsideTheirListGiveNoCell)
{
    CellProbe probe;
    UpdateInfo n = note("3.0", "300");
    n.features = QList<UpdateInfo::ChangeEntry>{entry("a")};
    probe.setup(n);
    // The note has one feature, so FT_0 is the sole valid line. The keys cover an index past the
    // end, a negative one, one that is no number, lists the note lacks, an unknown kind, and a
    // number too large for 64 bits.
    for (const char *key : {"FT_1", "FT_-1", "FT_x", "IMP_0", "FX_0", "ZZZ", "FT_99999999999999999999"})
        EXPECT_EQ(std::unique_ptr<QWidget>(probe.makeCell(QString::fromLatin1(key))), nullptr) << key;
    // The kind is found inside the key, not just at its start, so a leading letter still gives the
    // line cell. The caller owns what makeCell() returns.
    std::unique_ptr<QWidget> cell(probe.makeCell("xFT_0"));
    EXPECT_TRUE(qobject_cast<WNChangeLineTableCellView *>(cell.get()));
}

// The feed's texts show as they read: an override or a zero-width character
// in a headline, a line or a footer is left out; the lines of a text stay.
TEST_F(WhatsNew, TheFeedsTextsShowAsTheyRead)
{
    CellProbe probe;
    UpdateInfo n = note("3.0", "300");
    // U+202E makes the text after it run right to left, so "seknil" would appear as "linkes". With
    // the mark removed the letters show in the order in which they are stored.
    n.headlineStrings = QList<UpdateInfo::InfoText>{{"en", "Safer \u202Eseknil"}};
    // A zero-width space before the line break and a byte order mark inside "two" must go, while
    // the break between them stays.
    n.subheadlineStrings = QList<UpdateInfo::InfoText>{{"en", "one\u200B\nt\uFEFFwo"}};
    // An isolate that is opened and not closed at the end of the text.
    n.footerStrings = QList<UpdateInfo::InfoText>{{"en", "bye\u2066"}};
    n.features = QList<UpdateInfo::ChangeEntry>{entry("fast\u200Der")};
    probe.setup(n);
    std::unique_ptr<QWidget> header(probe.makeCell("HDL"));
    auto *headerCell = qobject_cast<WNHeaderTableCellView *>(header.get());
    // The cast gives null for a cell of another kind; stopping here avoids using it below.
    ASSERT_NE(headerCell, nullptr);
    EXPECT_EQ(headerCell->headerTextField()->text(), QStringLiteral("Safer seknil"));
    EXPECT_EQ(headerCell->subheaderTextField()->text(), QStringLiteral("one\ntwo"));
    std::unique_ptr<QWidget> footer(probe.makeCell("FTL"));
    auto *footerCell = qobject_cast<WNFooterTableCellView *>(footer.get());
    ASSERT_NE(footerCell, nullptr);
    EXPECT_EQ(footerCell->footerTextField()->text(), QStringLiteral("bye"));
    std::unique_ptr<QWidget> line(probe.makeCell("FT_0"));
    auto *lineCell = qobject_cast<WNChangeLineTableCellView *>(line.get());
    ASSERT_NE(lineCell, nullptr);
    EXPECT_EQ(lineCell->changeField()->text(), QStringLiteral("faster"));
}

TEST_F(WhatsNew, TheVersionsMenuStopsAtTheLowerBoundAndMarksTheNoteOnShow)
{
    serveFeed({vers("3.2", "320"), vers("3.1", "310"), vers("3.0", "300"), vers("2.9", "290")});
    // The menu is filled from the versions the last check found, so the check must finish before
    // any menu is built.
    ASSERT_TRUE(check().newer);
    WhatsNewWindowContentViewController content;
    const auto titles = [&](const std::optional<QString> &lowest) {
        content.setLowestVersionToAllowForSelection(lowest);
        // Builds the menu again under the bound just set. The star stands for the check mark, so
        // one string compares both title and state.
        content.showVersions(nullptr);
        QStringList out;
        for (QAction *a : content.versionsMenu()->actions())
            out.append(a->text() + (a->isChecked() ? "*" : ""));
        return out;
    };
    content.setup(note("3.1", "310"));
    // No menu exists until the versions are first asked for.
    EXPECT_EQ(content.versionsMenu(), nullptr);
    // The bound itself is still offered: 3.2 and 3.1 stay, while 3.0 and 2.9 fall away.
    EXPECT_EQ(titles(QString("3.1")), (QStringList{"3.2 (320)", "3.1 (310)*"}));
    EXPECT_EQ(titles(std::nullopt), (QStringList{"3.2 (320)", "3.1 (310)*", "3.0 (300)", "2.9 (290)"}));
    // A bound below the oldest version cuts nothing off.
    EXPECT_EQ(titles(QString("1.0")).size(), 4);
    EXPECT_EQ(content.versionsMenu()->title(), "VersionsMenu");
    // The note on show is not among the known versions, so no entry is marked.
    content.setup(note("9.9", "990"));
    EXPECT_EQ(titles(std::nullopt), (QStringList{"3.2 (320)", "3.1 (310)", "3.0 (300)", "2.9 (290)"}));

    // Picking loads that version's note and writes the version line.
    serveNotes("3.0", QJsonArray{noteJSON("3.0", "300")});
    // Index 2 is 3.0 because the menu was last built without a bound, in the order 3.2, 3.1, 3.0,
    // 2.9. The note is served before the pick, as the pick starts the request.
    content.versionsMenu()->actions().at(2)->trigger();
    EXPECT_TRUE(content.loadingIndicator()->isVisibleTo(&content));
    // The displayed version changes when the note arrives, not when the entry is picked; until
    // then it is still 9.9.
    ASSERT_TRUE(waitFor([&] { return content.currentlyDisplayedVersion()->version == "3.0"; }));
    EXPECT_EQ(content.versionField()->text(), "Version 3.0 (300)");
    EXPECT_FALSE(content.loadingIndicator()->isVisibleTo(&content));
    EXPECT_TRUE(content.versionButton()->isEnabled());
}

TEST_F(WhatsNew, ChangeLinesShowTheirLinkClass)
{
    SystemOpens system;
    // The file ending decides between film and photo, and the upper case of "MP4" does not matter.
    // A link of the app's own scheme gets the scope symbol; before an update its button is hidden
    // and disabled, though symbol and tooltip are still set.
    const struct {
        const char *link;
        bool beforeUpdate;
        bool buttonShown;
        const char *symbol;
        const char *tooltip;
    } cases[] = {
        {"https://example.org/clip.MP4", false, true, "film", "Watch a video"},
        {"https://example.org/shot.png", false, true, "photo", "Show a picture"},
        {"https://example.org/blog", false, true, "link", "Learn more"},
        {"mailto:team@example.org", false, true, "link", "Learn more"},
        {"zebcrvnmac://downloads", false, true, "scope", "Show in Corvane"},
        {"zebcrvnmac://downloads", true, false, "scope", "Show in Corvane"},
    };
    for (const auto &c : cases) {
        WNChangeLineTableCellView cell;
        cell.setup(entry("x", QUrl(QString::fromLatin1(c.link))), c.beforeUpdate);
        EXPECT_EQ(cell.moreButton()->isVisibleTo(&cell), c.buttonShown) << c.link;
        EXPECT_EQ(cell.moreButton()->isEnabled(), c.buttonShown) << c.link;
        EXPECT_EQ(ZEBSymbols::symbolName(cell.moreButton()), c.symbol) << c.link;
        EXPECT_EQ(cell.moreButton()->toolTip(), c.tooltip) << c.link;
    }
    // Without a link the button stays hidden; a reused cell forgets the credits.
    WNChangeLineTableCellView cell;
    // The first setup fills the thanks, the emphasis and a symbol name that does not exist, so the
    // second one, after prepareForReuse(), shows whether any of it stays behind.
    UpdateInfo::ChangeEntry thanked = entry("y");
    thanked.specialThanks = QList<UpdateInfo::InfoText>{{"en", "Thanks, Ann"}};
    thanked.isEmphasized = true;
    thanked.emphasizeSymbol = "no.such.symbol";
    cell.setup(thanked, false);
    EXPECT_EQ(cell.specialThanksField()->text(), "Thanks, Ann");
    EXPECT_EQ(cell.changeField()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(ZEBSymbols::symbolName(cell.emphasisIconView()), "") << "unknown symbols show nothing";
    EXPECT_NE(cell.lineColor().alphaF(), 0.1);
    cell.prepareForReuse();
    cell.setup(entry("z"), false);
    EXPECT_EQ(cell.specialThanksField()->text(), "");
    EXPECT_FALSE(cell.moreButton()->isVisibleTo(&cell));
    EXPECT_EQ(cell.buildField()->text(), "(build 301)");
    EXPECT_EQ(cell.changeField()->textFormat(), Qt::PlainText);
}

TEST_F(WhatsNew, OnlyTheExactShakeLinkShakesTheWindowOtherAppLinksGoToTheApp)
{
    // The link is the app's scheme followed by a single host word, with no path or query.
    EXPECT_EQ(WNLinks::shakeLinkText(), "zebcrvnmac://" + WNLinks::shakeHostWord());
    QWidget window;
    // The cell sits in a content widget inside the window because it is the content that shakes.
    // Both belong to the window through their parents and need no delete.
    auto *content = new QWidget(&window);
    auto *cell = new WNChangeLineTableCellView(content);
    window.show();
    const QString shake = WNLinks::shakeLinkText();
    // Two near misses of the shake link, one with a path and one with a query, and an ordinary app
    // link. All three must go to the host, which makes the count of 3 below.
    for (const QString &link : {shake + "/more", shake + "?x=1", QString("zebcrvnmac://downloads")}) {
        cell->setup(entry("x", QUrl(link)), false);
        cell->showLink();
    }
    EXPECT_EQ(host.opened.size(), 3);
    EXPECT_FALSE(ZEBViewAnimationOverlay::running(content, "shake"));
    cell->setup(entry("x", QUrl(shake)), false);
    cell->showLink();
    EXPECT_TRUE(ZEBViewAnimationOverlay::running(content, "shake"));
    // Still 3: the exact link is dealt with by the cell and not passed on as well.
    EXPECT_EQ(host.opened.size(), 3);
}

TEST_F(WhatsNew, TheReviewLinkFollowsTheBuildType)
{
    // The web and iOS builds get no link although both IDs are set. The Mac App Store build
    // prefers its store ID and falls back to the Setapp page when that ID is empty; the Setapp
    // build disregards the store ID.
    const struct {
        ZEBAppBuildType type;
        std::optional<QString> storeID, setappID;
        std::optional<QUrl> expected;
    } cases[] = {
        {ZEBAppBuildType::web, QString("123"), QString("77"), std::nullopt},
        {ZEBAppBuildType::iosAppStore, QString("123"), QString("77"), std::nullopt},
        {ZEBAppBuildType::macAppStore, QString("123"), QString("77"), macAppStoreReviewURL("123")},
        {ZEBAppBuildType::macAppStore, QString(""), QString("77"), setappInAppAppPageURL("77")},
        {ZEBAppBuildType::setapp, QString("123"), QString("77"), setappInAppAppPageURL("77")},
        {ZEBAppBuildType::setapp, QString("123"), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        ZEBLibraryAppInfo::setupSharedObjectWith(c.type, QString("zebcrvnmac"), QString("CRVNMC"), std::nullopt,
                                                 QUrl("https://example.org/"), std::nullopt, c.storeID, c.setappID, {}, {});
        EXPECT_EQ(WhatsNewWindowContentViewController::reviewURL(), c.expected) << ZEBAppBuildTypes::rawValue(c.type).toStdString();
        WhatsNewWindowContentViewController content;
        // The button depends on the build type alone: the last case has no link to open and still
        // has a button.
        EXPECT_EQ(content.reviewButton() != nullptr,
                  c.type == ZEBAppBuildType::macAppStore || c.type == ZEBAppBuildType::setapp);
    }
    // The app information is shared by the whole process, so the last case's values are removed.
    // Without any there is no link.
    ZEBLibraryAppInfo::setShared(std::nullopt);
    EXPECT_EQ(WhatsNewWindowContentViewController::reviewURL(), std::nullopt);
}

TEST_F(WhatsNew, AVideoWhoseSizeNeverComesEndsWithAQuestionMarkOrWhenItsPopoverCloses)
{
    // The error page takes the place of a video, so no picture size ever becomes known.
    server.route("/clip.mp4", ZEBTestHttpResponse::withStatus(404, "<html>gone</html>"));
    QWidget window;
    window.show();
    auto *video = WNPopupVideoContentViewController::newController(server.url("/clip.mp4"));
    WNPopover popover(video, &window);
    // The popover is a local variable; if Qt deleted it on closing, it would be destroyed a second
    // time at the end of the test.
    popover.setAttribute(Qt::WA_DeleteOnClose, false);
    popover.showRelativeTo(&window);
    EXPECT_TRUE(video->progInd()->isVisibleTo(video));
    // Goes 0.2 seconds past the longest wait, so the controller has to give up.
    clock.advance(WNPopupVideoContentViewController::maximumSizeWaitSeconds + 0.2);
    ASSERT_TRUE(waitFor([&] { return video->failureView()->isVisibleTo(video); }));
    EXPECT_EQ(ZEBSymbols::symbolName(video->failureView()), "questionmark.square");
    EXPECT_FALSE(video->progInd()->isVisibleTo(video));
    EXPECT_EQ(clock.pendingCount(), 0) << "the wait is over";

    auto *closed = WNPopupVideoContentViewController::newController(server.url("/clip.mp4"));
    WNPopover second(closed, &window);
    second.setAttribute(Qt::WA_DeleteOnClose, false);
    second.showRelativeTo(&window);
    // Ends the wait long before its limit, so the empty clock below is due to this call and not to
    // the time running out.
    closed->pauseAndDetach();
    clock.advance(0.2);
    EXPECT_EQ(clock.pendingCount(), 0) << "a closed popover stops waiting";
    EXPECT_FALSE(closed->failureView()->isVisibleTo(closed));
}

TEST(PopoverFitting, SidesBeyondTheClampAreFittedKeepingTheRatio)
{
    // The longer side is brought down to 700 and the other follows: 1400 x 700 is halved to 700 x
    // 350, and 500 x 2000 is scaled by 0.35 to 175 x 700. Sizes up to 700 stay as they are. The
    // large square gives 700.01 on both sides, and the comparison is close enough to tell that
    // from 700.
    const struct {
        double w, h, fw, fh;
    } cases[] = {
        {400, 300, 400, 300}, {1400, 700, 700, 350}, {500, 2000, 175, 700}, {1000, 1000, 700.01, 700.01}, {700, 700, 700, 700},
    };
    for (const auto &c : cases) {
        const WNFittedSize s = WNFitIntoPopover(c.w, c.h);
        EXPECT_DOUBLE_EQ(s.width, c.fw) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(s.height, c.fh) << c.w << "x" << c.h;
    }
}

TEST_F(WhatsNew, TheImagePopoverShowsThePictureOrAQuestionMark)
{
    // Twice the popover's limit in width, so the view is expected at 700 x 350 further down.
    QImage picture(1400, 700, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named because a buffer has no file name to take it from.
    picture.save(&buffer, "PNG");
    ZEBTestHttpResponse image = ZEBTestHttpResponse::withStatus(200, png);
    image.contentType = "image/png";
    server.route("/shot.png", image);
    server.route("/missing.png", ZEBTestHttpResponse::withStatus(404, "<html>not here</html>"));

    // In a window that has the focus, as in the app: popups close when the
    // application loses it.
    QWidget window;
    // Created with the window as its parent, which deletes it; the reference just spares the
    // arrows.
    auto &cell = *new WNChangeLineTableCellView(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return window.isActiveWindow(); }));
    cell.setup(entry("x", server.url("/shot.png")), false);
    cell.showLink();
    ASSERT_TRUE(cell.popover());
    auto *shown = qobject_cast<WNPopupImageContentViewController *>(cell.popover()->contentViewController());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitFor([&] { return shown->isLoaded(); }));
    EXPECT_EQ(shown->imageViewSize(), QSizeF(700, 350));
    EXPECT_FALSE(shown->imageView()->pixmap().isNull());
    // An empty symbol name shows that the view holds the picture and not the question mark.
    EXPECT_EQ(ZEBSymbols::symbolName(shown->imageView()), "");

    // A new link closes the popover before it opens its own.
    QPointer<WNPopover> first = cell.popover();
    cell.setup(entry("x", server.url("/missing.png")), false);
    cell.showLink();
    // The old popover may be deleted already or merely hidden, and either counts as closed.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    ASSERT_TRUE(cell.popover());
    EXPECT_NE(cell.popover(), first.data());
    // The error page, in a popover of its own (the offscreen platform may
    // close a popup opened while another closes, as focus moves).
    auto *missing = WNPopupImageContentViewController::newController(server.url("/missing.png"));
    WNPopover alone(missing, &window);
    alone.setAttribute(Qt::WA_DeleteOnClose, false);
    alone.showRelativeTo(&cell);
    // isLoaded() means that the attempt is over, not that it succeeded: it turns true for the
    // error page as well.
    ASSERT_TRUE(waitFor([&] { return missing->isLoaded(); }));
    EXPECT_EQ(ZEBSymbols::symbolName(missing->imageView()), "questionmark.square");
}

TEST_F(WhatsNew, RendersTheNoteWithItsGroupsAndLines)
{
    QJsonObject fixture = noteJSON("2.1", "210");
    // Subheadline and footer are single objects with a text for each language, while the change
    // lists are arrays of entries. The bold tags are expected back unchanged in the label's text.
    fixture.insert("subheadlineStrings", QJsonObject{{"text", QJsonObject{{"en", "Faster links <b>everywhere</b>"}}}});
    fixture.insert("featureStrings", QJsonArray{changeJSON("Send links to several computers at once")});
    fixture.insert("improvementStrings", QJsonArray{changeJSON("Downloads resume after sleep")});
    fixture.insert("bugfixStrings", QJsonArray{changeJSON("The badge no longer sticks at 1")});
    fixture.insert("footerStrings", QJsonObject{{"text", QJsonObject{{"en", "Thank you for using Corvane"}}}});
    serveNotes("2.1", QJsonArray{fixture});
    std::optional<bool> shown;
    WhatsNewWindowController::show(false, [&](bool s) { shown = s; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    auto *window = WhatsNewWindowController::shared();
    QStringList texts;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Rows are built as widgets inside the window, so each text of the note has to turn up in
        // some label that is not hidden.
        if (label->isVisibleTo(window))
            texts.append(label->text());
    }
    for (const char *expected : {"Headline 2.1", "Faster links <b>everywhere</b>", "New Features", "Improvements",
                                 "Bug Fixes", "Send links to several computers at once", "Downloads resume after sleep",
                                 "The badge no longer sticks at 1", "Thank you for using Corvane"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // The folder may not exist yet, and save() returns false if it cannot write there. The macro
    // has to be a string literal, as it is joined to the file name at compile time.
    QDir().mkpath(CORVANE_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(window->grab().save(QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR "/whats-new.png")));
}

#include "WhatsNewTest.moc"
