/*
 * Shows a small help popup beside a control, with an optional support menu and link button, and
 * reports once when it closes. showHelp checks its arguments, fills a new controller, sizes and
 * places it, and records it in a global pointer that the query and close functions read. The popup
 * owns itself: hiding it by any route runs popoverDidClose and schedules its deletion. The closing
 * handler is therefore called from the popup's own teardown, not from closePopover directly.
 */
#include "windows/help/ZEBHelpPopup.h"

#include "libraries/base/ZEBMakerLinks.h"
#include "model/ZEBLocalizedText.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QDesktopServices>
#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The popup showing now, or null; popoverDidClose resets it before the object itself is deleted.
QPointer<_ZEBHelpPopupViewController> g_controller;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Keeps the popup on the control's screen, flipping to the other side of the
// control when the preferred side has no room.
QPoint popupPosition(const QWidget *anchor, const QSize &size, int edge)
{
    const QRect bounds(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QPoint origin;
    // Edge 0 is left of the control, 2 right, 3 above, and anything else below. QRect's right and
    // bottom are the last pixels inside, hence the + 1: a control at y 50, 20 high, has its bottom
    // at 69 and the popup starts at 70.
    switch (edge) {
    case 0:
        origin = QPoint(bounds.left() - size.width(), bounds.center().y() - size.height() / 2);
        break;
    case 2:
        origin = QPoint(bounds.right() + 1, bounds.center().y() - size.height() / 2);
        break;
    case 3:
        origin = QPoint(bounds.center().x() - size.width() / 2, bounds.top() - size.height());
        break;
    default:
        origin = QPoint(bounds.center().x() - size.width() / 2, bounds.bottom() + 1);
        break;
    }
    const QScreen *screen = anchor->screen();
    if (!screen)
        return origin;
    const QRect area = screen->availableGeometry();
    // Only 3 and 1 change sides. With the screen's bottom at 1079 and a control from 1021 to 1040,
    // a popup 100 high would run from 1041 to 1141, so it moves up to 921. Left and right
    // placements are merely pushed inside by the clamps below.
    if (edge == 3 && origin.y() < area.top())
        origin.setY(bounds.bottom() + 1);
    else if (edge == 1 && origin.y() + size.height() > area.bottom())
        origin.setY(bounds.top() - size.height());
    // std::clamp needs its lower bound no greater than the upper. The inner max keeps that true
    // for a popup larger than the screen, which then lines up with the left or top edge.
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    return origin;
}

} // namespace

_ZEBHelpPopupViewController::_ZEBHelpPopupViewController(const QString &title, const QString &helpText)
    : QFrame(nullptr, Qt::Popup),
      m_titleString(title.isNull() ? QString(QLatin1String("")) : title),
      m_textString(helpText.isNull() ? QString(QLatin1String("")) : helpText),
      m_titleField(new QLabel),
      m_textField(new QLabel),
      m_linkButton(new QPushButton),
      m_contactButton(new QPushButton)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("ZEBHelpViewController"));

    QFont bold = m_titleField->font();
    bold.setBold(true);
    m_titleField->setFont(bold);
    m_titleField->setWordWrap(true);
    m_textField->setWordWrap(true);
    m_textField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_titleField->setMaximumWidth(320);
    m_textField->setMaximumWidth(320);
    m_titleField->setText(m_titleString);
    m_textField->setText(m_textString);
    // A missing part takes no room at all.
    m_titleField->setVisible(!m_titleString.isEmpty());
    m_textField->setVisible(!m_textString.isEmpty());

    m_linkButton->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    // Right-to-left layout puts the arrow after the title instead of before it.
    m_linkButton->setLayoutDirection(Qt::RightToLeft);
    m_linkButton->setFlat(true);
    m_contactButton->setText(text("OptionsMenuiCloudErrorAlertActionSupport"));
    m_contactButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    m_contactButton->setFlat(true);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_contactButton);
    buttons->addStretch(1);
    buttons->addWidget(m_linkButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    layout->addWidget(m_titleField);
    layout->addWidget(m_textField);
    layout->addLayout(buttons);

    connect(m_linkButton, &QPushButton::clicked, this, [this] { linkButtonPressed(); });
    connect(m_contactButton, &QPushButton::clicked, this, [this] {
        // Built anew for each click and deleted when it closes; as a child of the popup it also
        // goes if the popup is destroyed first.
        QMenu *menu = makeAdvancedHelpMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_contactButton->mapToGlobal(QPoint(m_contactButton->width(), m_contactButton->height())));
    });
}

_ZEBHelpPopupViewController::~_ZEBHelpPopupViewController()
{
    // Covers a popup destroyed without having been hidden; after a normal hide this call returns
    // at once.
    popoverDidClose();
}

QMenu *_ZEBHelpPopupViewController::makeAdvancedHelpMenu()
{
    auto *menu = new QMenu(this);
    QAction *header = menu->addAction(text("OptionsMenuiCloudErrorAlertActionSupport"));
    header->setEnabled(false);
    // Indented one level under the header.
    const QString indent = QStringLiteral("    ");
    menu->addAction(ZEBMenuItem::itemWithTitle(indent + text("HelpPopupMenuSupportMail"),
                                               [](ZEBMenuItem *) { QDesktopServices::openUrl(ZEBHelpPopup::supportMailURL()); },
                                               {}, menu));
    menu->addAction(ZEBMenuItem::itemWithTitle(indent + text("HelpPopupMenuSupportTwitter"),
                                               [](ZEBMenuItem *) { QDesktopServices::openUrl(ZEBHelpPopup::socialPageURL()); },
                                               {}, menu));
    return menu;
}

void _ZEBHelpPopupViewController::linkButtonPressed()
{
    if (m_linkButtonHandler)
        m_linkButtonHandler();
}

void _ZEBHelpPopupViewController::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Hiding counts as closing, whether it came from close or from a click outside the popup. The
    // deletion is deferred because the object is still handling this event.
    popoverDidClose();
    deleteLater();
}

void _ZEBHelpPopupViewController::popoverDidClose()
{
    if (m_closed)
        return;
    // Set before the handler runs, so neither the destructor nor a handler that leads back here
    // gets past the check above.
    m_closed = true;
    // A newer popup may already have taken the pointer; closing the older one must not clear it.
    if (g_controller == this)
        g_controller = nullptr;
    // Run once, and cleared before it runs so that a handler which shows
    // another popup cannot make this one run it again.
    std::function<void()> handler = std::move(m_closingHandler);
    m_closingHandler = nullptr;
    if (handler)
        handler();
}

void ZEBHelpPopup::showHelp(const QString &title, const QString &helpText, QWidget *uiElement, int edge,
                            bool showsContactButton, bool showsLinkButton, const QString &linkButtonTitle,
                            std::function<void()> linkButtonAction, std::function<void()> closingHandler)
{
    // Each broken precondition below ends the process through qFatal. Besides a control, the popup
    // needs a title or a text, and a link button needs its title, its action and the contact
    // button: asking for the link with showsContactButton false is fatal even when the other two
    // are given.
    if (!uiElement)
        qFatal("UIElement must be set");
    if (title.isEmpty() && helpText.isEmpty())
        qFatal("At least one of itle or helpText must be set");
    if (showsLinkButton && (linkButtonTitle.isEmpty() || !linkButtonAction || !showsContactButton))
        qFatal("If showSLinkButton is YES, linkButtonTitle and linkButtonAction must be set, too, and "
               "showContactButton must be set to YES");

    auto *controller = new _ZEBHelpPopupViewController(title, helpText);
    controller->m_showsContactButton = showsContactButton;
    controller->m_referenceView = uiElement;
    controller->m_closingHandler = std::move(closingHandler);
    controller->m_contactButton->setVisible(showsContactButton);
    if (showsLinkButton) {
        controller->m_linkButton->setEnabled(true);
        controller->m_linkButton->setVisible(true);
        controller->m_linkButton->setText(linkButtonTitle);
        controller->m_linkButtonHandler = std::move(linkButtonAction);
    } else {
        controller->m_linkButton->setEnabled(false);
        controller->m_linkButton->setVisible(false);
    }
    g_controller = controller;
    // Sizing has to follow the texts and button visibility, and placing has to follow sizing,
    // because popupPosition works from the final size.
    controller->adjustSize();
    controller->move(popupPosition(uiElement, controller->size(), edge));
    controller->show();
}

bool ZEBHelpPopup::isShowing()
{
    return !g_controller.isNull();
}

bool ZEBHelpPopup::isShowingAtView(const QWidget *view)
{
    // Compares the very widget passed to showHelp, so a parent or child of it does not match. With
    // no popup or a null view the answer is false.
    return g_controller && view && g_controller->referenceView() == view;
}

void ZEBHelpPopup::closePopover()
{
    // close hides the popup within this call, so the closing handler has run by the time it
    // returns, while the object is deleted later.
    if (g_controller)
        g_controller->close();
}

_ZEBHelpPopupViewController *ZEBHelpPopup::currentController()
{
    return g_controller;
}

QUrl ZEBHelpPopup::socialPageURL()
{
    return QUrl(QStringLiteral("https://mastodon.social/@corvane"));
}

QUrl ZEBHelpPopup::supportMailURL()
{
    // Already percent-encoded: QUrl must take the subject as it stands.
    return QUrl(QStringLiteral("mailto:%1?subject=Corvane%20Support%20-%20Linux").arg(halvornSupportMailAddress()),
                QUrl::StrictMode);
}
