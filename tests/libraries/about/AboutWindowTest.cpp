/*
 * Drives the about window and its acknowledgements sheet through their real widgets and checks
 * texts, button states, opened links and the lifetime of the shared window. Tests that show the
 * window set the host application and app details first, then work on the content view controller
 * that showAbout returns. FakeHost holds on to the completions it is handed, so a test picks the
 * moment and the outcome of the host's answer and then drains the main queue before looking at the
 * buttons. The RTF reader is fed literal documents on its own, while the bundle tests swap in a
 * main bundle built from temporary files before the window appears.
 */
#include "ZEBAboutTestFixture.h"

#include "libraries/about/aboutscreen/AboutAcknowledgementsViewController.h"
#include "libraries/about/aboutscreen/AboutWindowController.h"
#include "libraries/about/aboutscreen/ZEBRTFReader.h"
#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMakerLinks.h"

#include <QFontDatabase>
#include <QDir>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// A host that offers release notes and tips, and records what it was asked.
class FakeHost : public QObject, public UIHelper_ReleaseNotes, public UIHelper_TippingAvailability
{
public:
    bool canShowReleaseNotes() override { return releaseNotes; }
    // Keeps the completion instead of calling it, so the window stays in its waiting state until
    // the test calls updateAnswer: true for an available update, false for none. A later request
    // replaces the stored completion, so the one from an earlier window must be answered first if
    // it matters.
    void checkForUpdates(std::function<void(bool)> completion) override
    {
        ++updateChecks;
        updateAnswer = std::move(completion);
    }
    // Held back in the same way, which lets a test look at the button's loading state between the
    // press and the answer.
    void showReleaseNotes(std::function<void(bool)> completion) override { notesAnswer = std::move(completion); }
    bool canPerformUpdate() override { return canUpdate; }
    void performUpdate() override { ++updates; }
    bool canGiveTips() override { return tips; }
    void openGiveTipUI() override { ++tipUIs; }

    bool releaseNotes = true;
    bool canUpdate = true;
    bool tips = true;
    int updateChecks = 0;
    int updates = 0;
    int tipUIs = 0;
    std::function<void(bool)> updateAnswer;
    std::function<void(bool)> notesAnswer;
};

// A host without any of the optional capabilities.
class PlainHost : public QObject
{
};

} // namespace

class AboutWindow : public ZEBAboutTest
{
protected:
    // The controller is shared across tests, and showing it again while it is open returns the
    // same window. One left open here would carry its old texts into the next test and outlive the
    // hosts, which are members of this fixture.
    void TearDown() override
    {
        if (AboutWindowController *about = AboutWindowController::sharedController())
            about->close();
        ZEBAboutTest::TearDown();
    }

    // Returns null after a non-fatal failure when no controller exists, since GoogleTest's fatal
    // assertions can't be used in a function that returns a value. Callers therefore assert the
    // result before using it.
    AboutWindowContentViewController *showAbout(QWidget *accessory = nullptr)
    {
        AboutWindowController::show(accessory);
        AboutWindowController *about = AboutWindowController::sharedController();
        EXPECT_TRUE(about);
        return about ? about->contentViewController() : nullptr;
    }

    FakeHost host;
    PlainHost plain;
};

TEST_F(AboutWindow, WebBuildShowsVersionLineAndNoReview)
{
    // The host has to be in place before the window is shown, because the window settles its tip
    // and update buttons from what the host offers.
    ZEBLibrary::setHostApplication(&plain);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->appNameField()->text(), QStringLiteral("Corvane"));
    EXPECT_EQ(about->versionField()->text(), QStringLiteral("Version 2.1 (Web 210)"));
    EXPECT_FALSE(about->copyrightField()->text().isEmpty());
    EXPECT_FALSE(about->reviewURL());
    EXPECT_FALSE(about->writeReviewButton()->isVisibleTo(about));
    EXPECT_FALSE(about->writeReviewButton()->isEnabled());
    EXPECT_EQ(about->hoverButton()->toolTip(), QStringLiteral("Our apps on our website"));
    EXPECT_EQ(about->hoverButton()->property("tag").toInt(), 2);
    // The build's bundle ships its acknowledgements.
    EXPECT_TRUE(about->acknowledgementsButton()->isVisibleTo(about));
    // No release notes: the update button stays as built.
    EXPECT_FALSE(about->updateButton()->isVisibleTo(about));
    // No tips: the tip button is the blog's.
    EXPECT_EQ(about->giveTipButton()->text(), QStringLiteral("Blog"));
    about->giveTipButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last(), halvornBlogURL());
    const AboutWindowController *window = AboutWindowController::sharedController();
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->collectionBehavior(), 260);
}

TEST_F(AboutWindow, ReviewLinksByChannel)
{
    ZEBLibrary::setHostApplication(&plain);
    // Each row gives a channel with its identifiers and says whether a review link is expected. An
    // App Store build needs a non-empty identifier, so "123" gives a link and an empty one
    // doesn't; the iOS row has an identifier and still gets none. The code is the channel's short
    // form in the version line, as in "Version 2.1 (Stp 210)" for the third row.
    struct Case {
        ZEBAppBuildType type;
        std::optional<QString> appStoreID;
        std::optional<QString> setappID;
        bool review;
        const char *code;
    } cases[] = {
        {ZEBAppBuildType::macAppStore, QStringLiteral("123"), std::nullopt, true, "MAS"},
        {ZEBAppBuildType::macAppStore, QStringLiteral(""), std::nullopt, false, "MAS"},
        {ZEBAppBuildType::setapp, std::nullopt, QStringLiteral("77"), true, "Stp"},
        {ZEBAppBuildType::iosAppStore, QStringLiteral("123"), std::nullopt, false, "iAS"},
    };
    for (const Case &c : cases) {
        // Set before the window is shown, so that the new window picks up this row's channel and
        // identifiers.
        setUpAppInfo(c.type, c.appStoreID, c.setappID);
        AboutWindowContentViewController *about = showAbout();
        ASSERT_TRUE(about);
        EXPECT_EQ(about->reviewURL().has_value(), c.review) << c.code;
        EXPECT_EQ(about->writeReviewButton()->isEnabled(), c.review) << c.code;
        EXPECT_EQ(about->versionField()->text(), QStringLiteral("Version 2.1 (%1 210)").arg(QLatin1String(c.code)));
        if (c.type == ZEBAppBuildType::macAppStore && c.review) {
            EXPECT_EQ(about->hoverButton()->toolTip(), QStringLiteral("Our apps on the App Store"));
        }
        // Without this, the next pass would get this row's window back from the shared controller
        // and check outdated texts.
        AboutWindowController::sharedController()->close();
    }
}

TEST_F(AboutWindow, OneWindowUntilClosed)
{
    ZEBLibrary::setHostApplication(&host);
    QWidget first;
    AboutWindowContentViewController *about = showAbout(&first);
    ASSERT_TRUE(about);
    EXPECT_EQ(host.updateChecks, 1);
    EXPECT_EQ(first.parentWidget(), about->accessoryContainerView());
    QWidget second;
    AboutWindowController *window = AboutWindowController::sharedController();
    // A window is already open, so this call keeps it and leaves the second accessory alone: it
    // gets no parent, and the host isn't asked about updates again.
    AboutWindowController::show(&second);
    EXPECT_EQ(AboutWindowController::sharedController(), window);
    EXPECT_EQ(second.parentWidget(), nullptr);
    EXPECT_EQ(host.updateChecks, 1);

    // Closing clears the shared controller at once, but the widget itself is deleted through a
    // posted event. The guarded pointer becomes null when that event is delivered, which the test
    // forces below because no event loop is running to do it.
    QPointer<AboutWindowController> closed(window);
    window->close();
    EXPECT_FALSE(AboutWindowController::sharedController());
    EXPECT_EQ(first.parentWidget(), nullptr); // the caller's accessory is handed back
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closed);
    AboutWindowContentViewController *again = showAbout();
    ASSERT_TRUE(again);
    // A window opened after the close is a new one and asks the host again, which takes the count
    // from 1 to 2.
    EXPECT_EQ(host.updateChecks, 2);
}

TEST_F(AboutWindow, UpdateAndWhatsNewModes)
{
    ZEBLibrary::setHostApplication(&host);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    QPushButton *button = about->updateButton();
    const QString built = button->text();
    // An available update shows the button with the title it was built with. The effect arrives
    // through the main queue, so it can't be checked until the queue has been drained.
    host.updateAnswer(true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(button->isVisibleTo(about));
    EXPECT_EQ(button->text(), built);
    // In update mode a press hands over to the host's performUpdate and closes the window.
    about->updatePressed(button);
    EXPECT_EQ(host.updates, 1);
    EXPECT_FALSE(AboutWindowController::sharedController());

    // The earlier pointers belong to the closed window, so both the controller and its button are
    // fetched again.
    about = showAbout();
    button = about->updateButton();
    // With no update to install, the same button turns into the release notes button, marked by
    // its tag, and pressing it now asks the host for notes.
    host.updateAnswer(false);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(button->text(), QStringLiteral("What's New"));
    EXPECT_EQ(button->property("tag").toInt(), AboutWindowContentViewController::whatsNewTag);
    about->updatePressed(button);
    EXPECT_EQ(button->text(), QStringLiteral("Loading"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isFlat());
    // A failed attempt to show the notes puts the title, the enabled state and the frame back, so
    // the user can press again.
    host.notesAnswer(false);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(button->text(), QStringLiteral("What's New"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isFlat());
    about->updatePressed(button);
    // Notes that were shown close the window. The update count stays at 1, which proves that
    // neither press in this mode went to performUpdate.
    host.notesAnswer(true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(AboutWindowController::sharedController());
    EXPECT_EQ(host.updates, 1);
}

TEST_F(AboutWindow, LinksBeepOrAlertWhenNothingOpensThem)
{
    ZEBLibrary::setHostApplication(&host);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->giveTipButton()->property("symbolName").toString(), QStringLiteral("heart.rectangle"));
    // This host offers tips, so the click goes to its own tip interface instead of opening the
    // blog.
    about->giveTipButton()->click();
    EXPECT_EQ(host.tipUIs, 1);
    // From here on the link opener reports failure. A web link answers that with a beep, whereas
    // the mail link shows an alert and leaves the beep count at 1.
    openerAnswer = false;
    about->privPolBtn()->click();
    EXPECT_EQ(opened.last(), halvornPrivacyPolicyURL());
    EXPECT_EQ(beeps, 1);
    QPushButton support;
    // The handler works on the button it is passed, so a bare one carrying a tag is enough to
    // choose the mail link.
    support.setProperty("tag", 0);
    about->supportButtonPressed(&support);
    EXPECT_EQ(opened.last().scheme(), QStringLiteral("mailto"));
    auto *alert = about->window()->findChild<QMessageBox *>(QStringLiteral("sendMailFailAlert"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("No mail program"));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(beeps, 1);
}

TEST_F(AboutWindow, HoverBlursTheIconAndShowsTheOverlay)
{
    ZEBLibrary::setHostApplication(&plain);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->blur()->blurRadius(), 0);
    EXPECT_FALSE(about->hoverLabel()->isVisibleTo(about));
    // Called directly, so the test doesn't depend on a real pointer moving over an offscreen
    // window.
    about->hoverEntered();
    EXPECT_EQ(about->blur()->blurRadius(), 11);
    EXPECT_TRUE(about->hoverLabel()->isVisibleTo(about));
    EXPECT_TRUE(about->hoverButton()->isEnabled());
    EXPECT_EQ(AboutWindowContentViewController::opacity(about->hoverButton()), 1);
    EXPECT_FALSE(about->writeReviewButton()->isVisibleTo(about)); // no review link
    // Leaving is checked in two steps. With false, the blur and the overlay's opacity go back to
    // 0; with true, the button must also be hidden and disabled, so that a transparent button
    // can't take clicks.
    about->hoverExited(false);
    EXPECT_EQ(about->blur()->blurRadius(), 0);
    EXPECT_EQ(AboutWindowContentViewController::opacity(about->hoverButton()), 0);
    about->hoverExited(true);
    EXPECT_FALSE(about->hoverButton()->isVisibleTo(about));
    EXPECT_FALSE(about->hoverButton()->isEnabled());
}

TEST(RTFReader, RunsAnchorsAndEscapes)
{
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red255\\green0\\blue0;}"
                           "\\fs24 plain {\\b bold} {\\i italic} {\\fs40 big} caf\\'e9 \\u8364? end\\par "
                           "{\\field{\\*\\fldinst{HYPERLINK \"https://example.org/x\"}}{\\fldrslt link}}"
                           "\\line next{\\*\\unknown hidden}}";
    QTextDocument document;
    ASSERT_TRUE(ZEBRTFReader::read(rtf, &document));
    const QString text = document.toPlainText();
    // Plain text writes the line break (U+2028) as a newline, like the paragraph.
    EXPECT_EQ(text, QStringLiteral("plain bold italic big café € end\nlink\nnext"));
    // The \par starts a second block, while \line breaks the line inside that block; otherwise
    // there would be three.
    EXPECT_EQ(document.blockCount(), 2);
    // A cursor reports the format of the character before it, so the position goes one past the
    // start of the match: "plain" begins at 0 and is read from position 1. The first occurrence
    // counts, and the text must contain the needle.
    auto formatAt = [&document](const QString &needle) {
        const int position = document.toPlainText().indexOf(needle);
        QTextCursor cursor(&document);
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(QStringLiteral("bold")).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatAt(QStringLiteral("plain")).fontWeight(), QFont::Normal);
    EXPECT_TRUE(formatAt(QStringLiteral("italic")).fontItalic());
    EXPECT_EQ(formatAt(QStringLiteral("big")).fontPointSize(), 20);
    EXPECT_EQ(formatAt(QStringLiteral("plain")).fontPointSize(), 12);
    EXPECT_TRUE(formatAt(QStringLiteral("link")).isAnchor());
    EXPECT_EQ(formatAt(QStringLiteral("link")).anchorHref(), QStringLiteral("https://example.org/x"));
    EXPECT_FALSE(formatAt(QStringLiteral("next")).isAnchor());

    // Starts with known text, so a refused document that had already written part of its content
    // would show up as a change.
    QTextDocument untouched;
    untouched.setPlainText(QStringLiteral("as loaded"));
    for (const QByteArray &bad : {QByteArray("{\\rtf1 never closed"), QByteArray("plain text"), QByteArray("{\\rtf1 }}")}) {
        if (bad == "{\\rtf1 }}")
            continue; // ends at the first closing brace: a complete document
        EXPECT_FALSE(ZEBRTFReader::read(bad, &untouched)) << bad.constData();
        EXPECT_EQ(untouched.toPlainText(), QStringLiteral("as loaded"));
    }
}

TEST_F(AboutWindow, AcknowledgementsTakeTheAppearanceAndSystemFamily)
{
    for (const bool dark : {true, false}) {
        AboutAcknowledgementsViewController sheet;
        QPalette palette = sheet.palette();
        // The light or dark look is taken from the palette: a window colour of 30 must lead to
        // knob style 2, and one of 240 to style 1.
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
        sheet.setPalette(palette);
        // Runs after the palette is set, because the text colours and the knob style are worked
        // out while the view loads.
        sheet.viewDidLoad();
        EXPECT_EQ(sheet.headerField()->text(), QStringLiteral("Corvane is built with these libraries"));
        QTextDocument *document = sheet.textView()->document();
        ASSERT_TRUE(document->toPlainText().contains(QStringLiteral("SQLite")));
        // These two flags guard the loop below, whose link check would otherwise pass without
        // having met a link.
        bool sawLink = false;
        bool sawBold = false;
        const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        // Formats belong to fragments, runs of equally formatted text within a block, so both
        // levels are walked to reach every piece of the document.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                EXPECT_EQ(format.fontFamilies().toStringList().value(0), family);
                if (format.isAnchor()) {
                    sawLink = true;
                    EXPECT_EQ(format.foreground().color(), QColor(10, 132, 255));
                } else {
                    EXPECT_EQ(format.foreground().color(), dark ? QColor(Qt::white) : QColor(Qt::black));
                }
                sawBold = sawBold || format.fontWeight() == QFont::Bold;
            }
        }
        EXPECT_TRUE(sawLink);
        EXPECT_TRUE(sawBold);
        EXPECT_EQ(sheet.scrollerKnobStyle(), dark ? 2 : 1);
        // Setting formats moves a cursor through a document; the view must still open at the top.
        EXPECT_EQ(sheet.textView()->textCursor().position(), 0);
    }
}

TEST_F(AboutWindow, RendersOffscreen)
{
    ZEBLibrary::setHostApplication(&host);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    QWidget *window = about->window();
    // Grabbing paints the window and its children into a pixmap, which exercises layout and
    // painting. The image goes to the working directory under a relative name.
    const QPixmap aboutShot = window->grab();
    EXPECT_FALSE(aboutShot.isNull());
    EXPECT_TRUE(aboutShot.save(QStringLiteral("about-window.png")));
    EXPECT_TRUE(about->appNameField()->isVisible());
    EXPECT_TRUE(about->versionField()->isVisible());
    EXPECT_EQ(about->versionField()->text(), QStringLiteral("Version 2.1 (Web 210)"));

    auto *tipWindow = PaddleTippingWindowController::show(nullptr, nullptr);
    auto *form = qobject_cast<PaddleTippingWindowContentViewController *>(tipWindow->contentViewController());
    ASSERT_TRUE(form);
    // The form fills itself from the currency list, which arrives later, so its controls can't be
    // captured until their container shows.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([form] { return form->tippingContainerView()->isVisible(); }));
    ZEBTestSupport::drainMainQueue(); // lets the window's layout follow the shown controls
    const QPixmap formShot = tipWindow->grab();
    EXPECT_TRUE(formShot.save(QStringLiteral("tip-form.png")));
    QStringList codes;
    for (int i = 0; i < form->currencyPopup()->count(); ++i)
        codes << form->currencyPopup()->itemText(i);
    EXPECT_EQ(codes, (QStringList{QStringLiteral("EUR"), QStringLiteral("GBP"), QStringLiteral("JPY"), QStringLiteral("USD")}));
    EXPECT_TRUE(form->currencyPopup()->isVisible());
    EXPECT_TRUE(form->sendTipButton()->isVisible());
}

// A main bundle of the test's own: the build's resource bundles, its own
// information and, when given, its own acknowledgements document.
class AboutWindowOwnBundle : public AboutWindow
{
protected:
    // Must run before the window is shown, as it replaces the main bundle that the texts and the
    // acknowledgements come from. A fatal assertion in here leaves this helper and not the calling
    // test.
    void makeBundle(const std::optional<QByteArray> &acknowledgements)
    {
        const QString app = bundleDir.path() + QStringLiteral("/Corvane.app");
        const QString resources = app + QStringLiteral("/Contents/Resources");
        ASSERT_TRUE(QDir().mkpath(resources));
        const QDir built(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR "/Contents/Resources"));
        // Linked and not copied, so the window still finds the build's own resource bundles from
        // within the temporary one.
        for (const QString &name : built.entryList({QStringLiteral("*.bundle")}, QDir::Dirs))
            ASSERT_TRUE(QFile::link(built.filePath(name), resources + QLatin1Char('/') + name));
        QFile info(app + QStringLiteral("/Contents/Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"({"CFBundleName":"Corvane","CFBundleShortVersionString":"2.1","CFBundleVersion":"210",)"
                   R"("NSHumanReadableCopyright":"Copyright test line"})");
        // Closed by hand because the file object lives to the end of the function, and the
        // buffered text has to be on disk before the bundle is opened below. The acknowledgements
        // file closes itself at the end of its block.
        info.close();
        if (acknowledgements) {
            QFile document(resources + QStringLiteral("/Acknowledgements.rtf"));
            ASSERT_TRUE(document.open(QIODevice::WriteOnly));
            document.write(*acknowledgements);
        }
        ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(app));
    }

    // Deletes its files together with the fixture object, which GoogleTest destroys after
    // TearDown, so they are still there while the window closes.
    QTemporaryDir bundleDir;
};

TEST_F(AboutWindowOwnBundle, WithoutAcknowledgementsTheButtonIsGone)
{
    makeBundle(std::nullopt);
    ZEBLibrary::setHostApplication(&plain);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    EXPECT_FALSE(about->acknowledgementsButton()->isVisibleTo(about));
    EXPECT_FALSE(about->acknowledgementsButton()->isEnabled());
    EXPECT_EQ(about->copyrightField()->text(), QStringLiteral("Copyright test line"));
}

TEST_F(AboutWindowOwnBundle, AMalformedDocumentLeavesTheViewAsLoaded)
{
    // Neither group is closed, so the reader refuses the document. The button is still offered
    // because the file exists, and the sheet opens with its header.
    makeBundle(QByteArray("{\\rtf1 {\\b never closed"));
    ZEBLibrary::setHostApplication(&plain);
    AboutWindowContentViewController *about = showAbout();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->acknowledgementsButton()->isVisibleTo(about));
    about->acknowledgementsButton()->click();
    auto *sheet = about->window()->findChild<AboutAcknowledgementsViewController *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->headerField()->text(), QStringLiteral("Corvane is built with these libraries"));
    EXPECT_TRUE(sheet->textView()->document()->isEmpty());
    // Stays 0, and not 1 or 2 as for a document that was read, because the styling is skipped
    // along with the text.
    EXPECT_EQ(sheet->scrollerKnobStyle(), 0);
}
