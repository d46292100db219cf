#include "ZEBTestSupport.h"

#include "windows/help/ZEBHelpPopup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class MailCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class HelpPopup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        anchor.resize(40, 20);
        other.resize(40, 20);
        window.resize(300, 200);
        window.move(200, 300);
        anchor.setParent(&window);
        other.setParent(&window);
        other.move(100, 0);
        window.show();
    }
    void TearDown() override
    {
        ZEBHelpPopup::closePopover();
        ZEBTestSupport::drainMainQueue();
    }
    QWidget window;
    QWidget anchor;
    QWidget other;
};

} // namespace

using HelpPopupDeathTest = HelpPopup;

TEST_F(HelpPopupDeathTest, PreconditionsStopWithTheirMessages)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZEBHelpPopup::showHelp(QStringLiteral("T"), QStringLiteral("x"), nullptr, 1, false, false, QString(),
                                        nullptr, nullptr),
                 "UIElement must be set");
    EXPECT_DEATH(ZEBHelpPopup::showHelp(QString(), QString(), &anchor, 1, false, false, QString(), nullptr, nullptr),
                 "At least one of itle or helpText must be set");
    const char *third = "If showSLinkButton is YES, linkButtonTitle and linkButtonAction must be set, too, and "
                        "showContactButton must be set to YES";
    // A link button without the contact button, without a title, without an action.
    EXPECT_DEATH(ZEBHelpPopup::showHelp(QStringLiteral("T"), QString(), &anchor, 1, false, true, QStringLiteral("Go"),
                                        [] {}, nullptr),
                 third);
    EXPECT_DEATH(ZEBHelpPopup::showHelp(QStringLiteral("T"), QString(), &anchor, 1, true, true, QString(), [] {}, nullptr),
                 third);
    EXPECT_DEATH(ZEBHelpPopup::showHelp(QStringLiteral("T"), QString(), &anchor, 1, true, true, QStringLiteral("Go"),
                                        nullptr, nullptr),
                 third);
}

TEST_F(HelpPopup, ShowingAtViewFollowsTheRememberedPopup)
{
    EXPECT_FALSE(ZEBHelpPopup::isShowing());
    EXPECT_FALSE(ZEBHelpPopup::isShowingAtView(&anchor));
    ZEBHelpPopup::closePopover(); // nothing showing: nothing happens

    ZEBHelpPopup::showHelp(QString(), QStringLiteral("Only text"), &anchor, 1, false, false, QString(), nullptr, nullptr);
    struct Case {
        const QWidget *view;
        bool expected;
    };
    for (const Case &c : {Case{&anchor, true}, Case{&other, false}, Case{nullptr, false}, Case{&window, false}})
        EXPECT_EQ(ZEBHelpPopup::isShowingAtView(c.view), c.expected);
    ASSERT_TRUE(ZEBHelpPopup::isShowing());

    // A missing title takes no room; the text shows alone.
    _ZEBHelpPopupViewController *popup = ZEBHelpPopup::currentController();
    EXPECT_FALSE(popup->titleField()->isVisibleTo(popup));
    EXPECT_TRUE(popup->textField()->isVisibleTo(popup));
    EXPECT_EQ(popup->textField()->text(), QStringLiteral("Only text"));
    EXPECT_FALSE(popup->linkButton()->isVisibleTo(popup));
    EXPECT_FALSE(popup->contactButton()->isVisibleTo(popup));
    // Below the control.
    EXPECT_GE(popup->geometry().top(), anchor.mapToGlobal(QPoint(0, anchor.height())).y());

    ZEBHelpPopup::closePopover();
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(ZEBHelpPopup::isShowing());
    EXPECT_FALSE(ZEBHelpPopup::isShowingAtView(&anchor));
}

TEST_F(HelpPopup, ClosingRunsTheHandlerOnceAndTheLinkKeepsThePopupOpen)
{
    int closed = 0;
    int linked = 0;
    ZEBHelpPopup::showHelp(QStringLiteral("Title"), QStringLiteral("Text"), &anchor, 3, true, true,
                           QStringLiteral("More"), [&] { ++linked; }, [&] { ++closed; });
    _ZEBHelpPopupViewController *popup = ZEBHelpPopup::currentController();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->linkButton()->isVisibleTo(popup));
    EXPECT_EQ(popup->linkButton()->text(), QStringLiteral("More"));
    popup->linkButton()->click();
    EXPECT_EQ(linked, 1);
    EXPECT_TRUE(ZEBHelpPopup::isShowing());
    // Above the control.
    EXPECT_LT(popup->geometry().top(), anchor.mapToGlobal(QPoint(0, 0)).y());

    ZEBHelpPopup::closePopover();
    ZEBHelpPopup::closePopover();
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(ZEBHelpPopup::isShowing());

    // A second popup replaces the reference to the first.
    int firstClosed = 0;
    ZEBHelpPopup::showHelp(QStringLiteral("A"), QString(), &anchor, 0, false, false, QString(), nullptr,
                           [&] { ++firstClosed; });
    ZEBHelpPopup::showHelp(QStringLiteral("B"), QString(), &other, 2, false, false, QString(), nullptr, nullptr);
    EXPECT_TRUE(ZEBHelpPopup::isShowingAtView(&other));
    EXPECT_FALSE(ZEBHelpPopup::isShowingAtView(&anchor));
}

TEST_F(HelpPopup, ContactMenuOpensTheSupportMail)
{
    MailCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    ZEBHelpPopup::showHelp(QStringLiteral("Title"), QStringLiteral("Text"), &anchor, 1, true, false, QString(), nullptr,
                           nullptr);
    _ZEBHelpPopupViewController *popup = ZEBHelpPopup::currentController();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->contactButton()->isVisibleTo(popup));
    std::unique_ptr<QMenu> menu(popup->makeAdvancedHelpMenu());
    const QList<QAction *> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(items[0]->isEnabled());
    items[1]->trigger();
    items[2]->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(catcher.urls[0].toString(QUrl::FullyEncoded).endsWith(QStringLiteral("?subject=Corvane%20Support%20-%20Linux")))
        << catcher.urls[0].toString(QUrl::FullyEncoded).toStdString();
    EXPECT_FALSE(catcher.urls[0].path().isEmpty());
    EXPECT_EQ(catcher.urls[1], ZEBHelpPopup::socialPageURL());
}

#include "ZEBHelpPopupTest.moc"
