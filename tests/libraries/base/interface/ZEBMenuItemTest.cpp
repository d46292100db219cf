/*
 * Checks menu entries that run a block when chosen, the two-line view such an entry can carry, and
 * the steps from a mouse release to the block's run. Enter, leave and release events are sent
 * straight to the view, so no real pointer is needed. A release counts only while the view is
 * highlighted, so an enter event has to come first. The blink that follows is stepped with a
 * virtual clock: the menu closes and the block runs 0.08 s after the release.
 */
#include "libraries/base/interface/ZEBMenuItem.h"
#include "libraries/base/interface/ZEBSubtitledMenuItemView.h"
#include "libraries/base/interface/ZEBSystemFonts.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using ZEBLibrary_Base::ZEBMenuItem;
using ZEBLibrary_Base::ZEBSubtitledMenuItemView;

namespace {

// An unusual colour, so that one exact pixel comparison tells the highlight from the white window
// and the text.
const QColor highlight(10, 200, 30);

QPalette testPalette()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    return palette;
}

// sendEvent() delivers at once, so the view has handled the event when this returns and its state
// can be checked on the next line.
void sendEnter(QWidget *view)
{
    const QPointF inside(view->width() / 2.0, view->height() / 2.0);
    QEnterEvent enter(inside, inside, view->mapToGlobal(inside));
    QCoreApplication::sendEvent(view, &enter);
}

// The button is named as the cause, but the set of held buttons is empty, as Qt reports it once
// the last button is up. No press is sent before it.
void sendRelease(QWidget *view)
{
    const QPointF inside(view->width() / 2.0, view->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, inside, view->mapToGlobal(inside), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
}

TEST(ZEBMenuItem, ConstructionAndMenuAdditions)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Existing"));
    int runs = 0;
    ZEBMenuItem *chosen = nullptr;
    // addItem() appends and returns the new entry, and the block receives that same entry when it
    // is triggered. With no key equivalent given, the shortcut stays empty.
    auto *item = NSMenu::addItem(&menu, QStringLiteral("Versions"), [&](ZEBMenuItem *i) {
        ++runs;
        chosen = i;
    });
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().last(), item);
    EXPECT_EQ(item->text(), QStringLiteral("Versions"));
    EXPECT_EQ(item->keyEquivalent(), QString());
    EXPECT_TRUE(item->shortcut().isEmpty());
    item->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(chosen, item);

    // A replaced block is the one the next choice runs.
    int replaced = 0;
    item->setBlock([&](ZEBMenuItem *) { ++replaced; });
    item->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(replaced, 1);

    // A key without a translation falls back to the key itself as the text. The null block is
    // accepted, since nothing triggers this entry.
    auto *localized = NSMenu::addItem(&menu, NSMenu::WithLocalizedStringKey{QStringLiteral("NoSuchKeyAnywhere")},
                                      nullptr);
    EXPECT_EQ(localized->text(), QStringLiteral("NoSuchKeyAnywhere"));
    EXPECT_EQ(menu.actions().last(), localized);

    // Without a view of its own the item is an ordinary entry of the menu.
    menu.popup(QPoint(0, 0));
    EXPECT_GT(menu.actionGeometry(item).height(), 0);
    EXPECT_EQ(item->defaultWidget(), nullptr);
    menu.close();

    // The single letter of a key equivalent becomes a shortcut with Ctrl: "q" gives Ctrl+Q.
    ZEBMenuItem withKey(QStringLiteral("Quit"), nullptr, QStringLiteral("q"));
    EXPECT_EQ(withKey.keyEquivalent(), QStringLiteral("q"));
    EXPECT_EQ(withKey.shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST(ZEBMenuItem, WithoutBlockWritesOneLine)
{
    ZEBMenuItem item(QStringLiteral("Empty"), nullptr);
    // The line carries the object's address in unpadded hexadecimal, so the expected text has to
    // be built from this very item.
    const QString expected = QStringLiteral("NO BLOCK SET FOR THIS MENU ITEM <ZEBLibrary_Base.ZEBMenuItem: 0x%1 Empty>\n")
                                 .arg(quintptr(&item), 0, 16);
    // Capturing starts right before the trigger, so the comparison sees the output of this one
    // call and nothing printed earlier.
    testing::internal::CaptureStdout();
    item.trigger();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, expected.toStdString());
}

TEST(ZEBSubtitledMenuItemView, LayoutAndTexts)
{
    QPixmap image(64, 64);
    image.fill(Qt::blue);
    struct Case {
        const char *name;
        std::optional<QPixmap> image;
        std::optional<QFont> titleFont;
        int side;
        int titleX;
    };
    // The title starts after the 14 px inset, the image side and a 4 px gap: 14 + 32 + 4 = 50, or
    // 46 with the small font's side of 28. Without an image both side and gap fall away and it
    // starts at 14, but the side still sets the row height.
    const Case cases[] = {
        {"no image, default font", std::nullopt, std::nullopt, 32, 14},
        {"image, default font", image, std::nullopt, 32, 14 + 32 + 4},
        {"image, small font", image, NSFont::menuFont(NSFont::smallSystemFontSize()), 28, 14 + 28 + 4},
        {"image, 12 pt font", image, NSFont::menuFont(12), 32, 14 + 32 + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZEBSubtitledMenuItemView view(QStringLiteral("Title"), QStringLiteral("Subtitle"), c.image, c.titleFont,
                                      std::nullopt);
        // The fixed width makes the right edge predictable: 300 - 14 = 286. The height is the
        // image side plus 4 px above and below, so 40 for a side of 32 and 36 for 28.
        view.resize(300, view.sizeHint().height());
        view.show();
        EXPECT_EQ(view.imageSide(), c.side);
        EXPECT_EQ(view.height(), c.side + 8);
        EXPECT_EQ(view.titleField()->x(), c.titleX);
        EXPECT_EQ(view.subtitleField()->x(), c.titleX);
        // Without an image the image view stays in the layout with width 0 and full height.
        EXPECT_EQ(view.imageView()->geometry(), QRect(14, 4, c.image ? c.side : 0, c.side));
        EXPECT_EQ(view.titleField()->y(), 4);
        // QRect::bottom() is the last row inside the rectangle, one less than the edge, hence the
        // + 1 here and for right() below.
        EXPECT_EQ(view.subtitleField()->geometry().bottom() + 1, 4 + c.side);
        EXPECT_EQ(view.titleField()->geometry().right() + 1, 300 - 14);
    }

    // A style replaces the sizes that would come from the fonts: its 28 gives the image side,
    // where the default font gave 32, its 12 the title's point size and its 4 the corner radius.
    ZEBSubtitledMenuItemView app(QStringLiteral("T"), QStringLiteral("S"), image, std::nullopt, std::nullopt,
                                 ZEBSubtitledMenuItemView::Style{28, 12, 10, 4, false, true});
    EXPECT_EQ(app.imageSide(), 28);
    EXPECT_EQ(app.cornerRadius(), 4);
    EXPECT_EQ(app.titleField()->font().pointSizeF(), 12);
}

TEST(ZEBSubtitledMenuItemView, CleanedElidedTitle)
{
    // Line breaks and tabs turn into single spaces and the ends are trimmed. title() keeps the
    // whole cleaned text, while the label holds a version cut to fit, so the two differ in a
    // narrow view.
    const QString title = QStringLiteral("  Report\nfor\tMarch with a title far too long to fit in the entry \n");
    ZEBSubtitledMenuItemView view(title, QStringLiteral("sub\ntitle"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(view.title(), QStringLiteral("Report for March with a title far too long to fit in the entry"));
    EXPECT_EQ(view.subtitle(), QStringLiteral("sub title"));
    view.resize(160, view.height());
    view.show();
    const QString shown = view.titleField()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Report for"))) << shown.toStdString();
    // 0x2026 is the ellipsis character. The shown text has to fit between the two 14 px insets,
    // 160 - 28 = 132 px.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(view.titleField()->font()).horizontalAdvance(shown), 160 - 28);
}

TEST(ZEBSubtitledMenuItemView, HoverPaintsHighlightInset)
{
    QWidget window;
    window.setPalette(testPalette());
    window.resize(300, 60);
    auto *view = new ZEBSubtitledMenuItemView(QStringLiteral("Hello"), QStringLiteral("Subtitle"), std::nullopt,
                                              std::nullopt, std::nullopt, &window);
    view->setGeometry(0, 0, 300, view->height());
    window.show();

    // Grabs the window anew on each call, so it shows the state after the latest event.
    auto colourAt = [&](int x, int y) { return window.grab().toImage().pixelColor(x, y); };
    EXPECT_NE(colourAt(150, 3), highlight);
    sendEnter(view);
    EXPECT_TRUE(view->isHighlighted());
    // The points at 20 px from the right edge are clear of the short texts. Row 3 lies above the
    // title, which starts at 4, and is still highlighted, while the columns 3 px from either side
    // are not: the highlight is inset at the sides.
    EXPECT_EQ(colourAt(view->width() - 20, view->height() / 2), highlight);
    EXPECT_EQ(colourAt(view->width() - 20, 3), highlight);
    EXPECT_NE(colourAt(3, view->height() / 2), highlight);
    EXPECT_NE(colourAt(view->width() - 3, view->height() / 2), highlight);

    // Without an image the title's first ink is at the 14 px inset.
    const QImage shot = window.grab().toImage();
    // Searches column by column from x = 10, inside the highlight, for the first pixel that is not
    // highlight colour. If none turns up the value stays -1 and the lower bound fails. The range
    // up to 17 leaves room for the blank space a font may put before the letter.
    int firstInk = -1;
    for (int x = 10; x < 60 && firstInk < 0; ++x) {
        for (int y = 9; y < 4 + view->titleField()->height(); ++y) {
            if (shot.pixelColor(x, y) != highlight) {
                firstInk = x;
                break;
            }
        }
    }
    EXPECT_GE(firstInk, 14);
    EXPECT_LE(firstInk, 17);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->isHighlighted());
    EXPECT_NE(colourAt(150, view->height() / 2), highlight);
}

// Choosing an entry blinks its highlight, closes the menu and then runs it.
class MenuFlash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        item = ZEBMenuItem::subtitledMenuItem(QStringLiteral("Title"), QStringLiteral("Subtitle"), std::nullopt,
                                              std::nullopt, std::nullopt, [this](ZEBMenuItem *) { ++runs; }, &menu);
        menu.addAction(item);
        // popup() returns at once, unlike exec(), so the test can go on sending events and
        // stepping the clock.
        menu.popup(QPoint(10, 10));
        view = qobject_cast<ZEBLibrary_Base::ZEBBaseCustomMenuItemView *>(item->defaultWidget());
        // A fatal failure in SetUp() keeps googletest from running the test body, so the tests can
        // use the view without checking it.
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(menu.isVisible());
        ASSERT_EQ(view->enclosingMenuItem(), item);
    }

    ZEBVirtualClock clock;
    QMenu menu;
    ZEBMenuItem *item = nullptr;
    ZEBLibrary_Base::ZEBBaseCustomMenuItemView *view = nullptr;
    int runs = 0;
};

// No enter event was sent, so the view is not highlighted and the release is ignored. Half a
// second is well past the 0.08 s a choice takes.
TEST_F(MenuFlash, ReleaseOutsideTheHighlightDoesNothing)
{
    sendRelease(view);
    clock.advance(0.5);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(runs, 0);
}

TEST_F(MenuFlash, ReleaseInsideClosesTheMenuThenRunsOnce)
{
    sendEnter(view);
    sendRelease(view);
    // The highlight goes off at once and is on again by 0.06 s. At 0.06 + 0.019 = 0.079 s the
    // block has not run yet; the last millisecond closes the menu and runs it. The further second
    // shows that no timer is left to run it again.
    EXPECT_FALSE(view->isHighlighted());
    clock.advance(0.06);
    EXPECT_TRUE(view->isHighlighted());
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(runs, 0);
    clock.advance(0.019);
    EXPECT_EQ(runs, 0);
    clock.advance(0.001);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(runs, 1);
    clock.advance(1);
    EXPECT_EQ(runs, 1);
}

// A subtitled entry in a submenu: choosing it closes the submenu and every
// menu that opened it, as choosing a plain entry does.
TEST(MenuChain, ChoosingAnEntryInASubmenuClosesTheWholeChain)
{
    ZEBVirtualClock clock;
    clock.install();
    int runs = 0;
    auto *top = new QMenu;
    // The top menu deletes itself when it closes, the hardest case for a block that runs after
    // closing. The deletion is a posted event, so the menu still exists inside the block.
    top->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMenu> topAlive(top);
    top->addAction(QStringLiteral("Plain"));
    QMenu *middle = top->addMenu(QStringLiteral("Middle"));
    QMenu *inner = middle->addMenu(QStringLiteral("Inner"));
    ZEBMenuItem *item = ZEBMenuItem::subtitledMenuItem(QStringLiteral("Title"), QStringLiteral("Subtitle"), std::nullopt,
                                                       std::nullopt, std::nullopt,
                                                       [&](ZEBMenuItem *) {
                                                           // The chain is closed but still there while the entry runs.
                                                           EXPECT_TRUE(topAlive);
                                                           // The null test keeps a failed expectation above
                                                           // from turning into a null dereference.
                                                           EXPECT_FALSE(topAlive && topAlive->isVisible());
                                                           ++runs;
                                                       },
                                                       inner);
    inner->addAction(item);
    top->popup(QPoint(10, 10));
    // Down the chain from the keyboard, as a user opens submenus.
    top->setActiveAction(middle->menuAction());
    // The key is sent only if making the action active did not already open the submenu, since a
    // second step would move on inside it.
    if (!middle->isVisible())
        QTest::keyClick(top, Qt::Key_Right);
    ASSERT_TRUE(middle->isVisible());
    middle->setActiveAction(inner->menuAction());
    if (!inner->isVisible())
        QTest::keyClick(middle, Qt::Key_Right);
    ASSERT_TRUE(inner->isVisible());
    // The search climbs from a submenu through the menus that opened it. A menu that nothing
    // opened is its own outermost menu.
    EXPECT_EQ(ZEBLibrary_Base::ZEBBaseCustomMenuItemView::outermostMenu(inner), top);
    EXPECT_EQ(ZEBLibrary_Base::ZEBBaseCustomMenuItemView::outermostMenu(top), top);

    auto *view = qobject_cast<ZEBLibrary_Base::ZEBBaseCustomMenuItemView *>(item->defaultWidget());
    ASSERT_NE(view, nullptr);
    sendEnter(view);
    const QPoint inside(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(view, Qt::LeftButton, {}, inside);
    // Submenus made by addMenu() belong to their parent and go with it, so plain pointers could
    // dangle after the close. The loop below therefore accepts a menu that is either gone or
    // hidden.
    QPointer<QMenu> middleAlive(middle);
    QPointer<QMenu> innerAlive(inner);
    clock.advance(0.079);
    EXPECT_TRUE(inner->isVisible());
    EXPECT_EQ(runs, 0);
    clock.advance(0.001);
    EXPECT_EQ(runs, 1);
    // Closed, and the menu that deletes itself on close gone once the event loop was back.
    for (const QPointer<QMenu> &menu : {innerAlive, middleAlive, topAlive})
        EXPECT_TRUE(!menu || !menu->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Delivers the deletion posted by the close, as no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(topAlive);
    clock.uninstall();
}

} // namespace
