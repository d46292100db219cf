/*
 * Builds the tip jar's form and runs the parts that do not depend on how a tip is paid. The
 * constructor creates the widgets; viewDidLoad runs once later, when the window and the subclass
 * can be asked for the accessory, the width and the totals. The send button goes through sendTip,
 * which may ask first, to the subclass's doSendTip. The last tip's date is read from the shared
 * key-value store. A subclass must override doSendTip and notifyAccessoryView, since the versions
 * here end the program.
 */
#include "libraries/about/tipping/BaseTippingWindowContentViewController.h"

#include "libraries/about/ZEBAboutWorkspace.h"
#include "libraries/about/tipping/BaseTippingWindowController.h"
#include "libraries/about/tipping/TippingDefaultAccessoryViewController.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/base/interface/ZEBCelebrations.h"
#include "libraries/base/interface/ZEBMenuItem.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *makeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ZEBBundle BaseTippingWindowContentViewController::tippingBundle()
{
    return NSBundle::module(QStringLiteral("ZEBLibrary_Tipping"));
}

BaseTippingWindowContentViewController::BaseTippingWindowContentViewController(QWidget *parent) : QWidget(parent)
{
    const ZEBBundle bundle = tippingBundle();
    // Captures the bundle by reference, so it may only be used inside this constructor and must
    // not be captured by the button handlers below.
    auto text = [&bundle](const char *key) { return String::localizedString_Module(QString::fromLatin1(key), bundle); };

    auto *layout = new QVBoxLayout(this);
    m_headerField = makeLabel(QStringLiteral("headerField"), text("tipping_header"), this);
    QFont headerFont = m_headerField->font();
    headerFont.setBold(true);
    // Scales whatever size the label's font has, for example 10 points to 13.
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    m_headerField->setFont(headerFont);
    m_subheaderField = makeLabel(QStringLiteral("subheaderField"), text("tipping_subheader"), this);
    // Stays empty until viewDidLoad puts the accessory into its layout.
    m_accVContainerView = new QWidget(this);
    m_accVContainerView->setObjectName(QStringLiteral("accVContainerView"));
    auto *accLayout = new QVBoxLayout(m_accVContainerView);
    accLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // An empty range makes QProgressBar show a busy indicator instead of a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setMaximumWidth(120);
    m_tipUnavailableField = makeLabel(QStringLiteral("tipUnavailableField"), text("tipping_unavailable"), this);
    m_thankYouField = makeLabel(QStringLiteral("thankYouField"), text("tipping_thankyou"), this);

    m_tippingContainerView = new QWidget(this);
    m_tippingContainerView->setObjectName(QStringLiteral("tippingContainerView"));
    m_tippingLayout = new QVBoxLayout(m_tippingContainerView);
    m_tippingLayout->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout();
    m_sendTipButton = new QPushButton(text("tipping_send"), m_tippingContainerView);
    m_sendTipButton->setObjectName(QStringLiteral("sendTipButton"));
    m_sendTipButton->setDefault(true);
    m_otherOptionsButton = new QPushButton(text("tipping_otheroptions"), m_tippingContainerView);
    m_otherOptionsButton->setObjectName(QStringLiteral("otherOptionsButton"));
    buttons->addStretch();
    buttons->addWidget(m_otherOptionsButton);
    buttons->addWidget(m_sendTipButton);
    buttons->addStretch();
    // The button row is the layout's only item at this point. A subclass has to insert its
    // controls at an index before it; a plain addWidget would put them below the buttons.
    m_tippingLayout->addLayout(buttons);

    m_footerField = makeLabel(QStringLiteral("footerField"), text("tipping_footer"), this);
    m_footerField->setForegroundRole(QPalette::PlaceholderText);

    layout->addWidget(m_headerField);
    layout->addWidget(m_subheaderField);
    layout->addWidget(m_accVContainerView);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_tipUnavailableField);
    layout->addWidget(m_thankYouField);
    layout->addWidget(m_tippingContainerView);
    layout->addWidget(m_footerField);
    layout->addStretch();
    // Only a lower limit: viewDidLoad replaces it with a fixed width when the subclass offers
    // UIHelper_ViewControllerWidth.
    setMinimumWidth(420);

    connect(m_sendTipButton, &QPushButton::clicked, this, [this] { sendTip(); });
    connect(m_otherOptionsButton, &QPushButton::clicked, this, [this] { showOtherOptions(m_otherOptionsButton); });
}

// Runs before QWidget deletes its children, so an accessory detached here survives. The default
// accessory stays a child and is deleted with the form. An accessory that was destroyed earlier
// reads as null through the QPointer and is skipped.
BaseTippingWindowContentViewController::~BaseTippingWindowContentViewController()
{
    // A caller's accessory is not ours to delete.
    if (m_installedAccessory && m_installedAccessory != m_defAccVC)
        m_installedAccessory->setParent(nullptr);
}

// Static, so not virtual: newController calls Controller::viewController() by class name, and a
// subclass hides this version with its own. Reaching this one ends the program.
BaseTippingWindowContentViewController *BaseTippingWindowContentViewController::viewController()
{
    qFatal("must be overridden by subclass");
}

void BaseTippingWindowContentViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    // Set before the call, so that a nested loadViewIfNeeded from within viewDidLoad returns at
    // once instead of installing the accessory twice.
    m_viewLoaded = true;
    viewDidLoad();
}

// The window's accessory is found only once this form sits inside a BaseTippingWindowController;
// embedded in another window the cast gives null and the default is used. The default is created
// on first need and then kept, so repeated calls return the same widget.
QWidget *BaseTippingWindowContentViewController::accessoryViewController()
{
    if (m_accessoryVC)
        return m_accessoryVC;
    if (auto *tipWindow = qobject_cast<BaseTippingWindowController *>(window()); tipWindow && tipWindow->accessoryVC())
        return tipWindow->accessoryVC();
    if (!m_defAccVC)
        m_defAccVC = new TippingDefaultAccessoryViewController();
    return m_defAccVC;
}

// Cannot be done in the constructor: the dynamic_cast and the virtual notifyAccessoryView need the
// finished subclass object, and the accessory may depend on the window the form has been put into.
void BaseTippingWindowContentViewController::viewDidLoad()
{
    const QString name = NSApplication::appName();
    m_headerField->setText(m_headerField->text().replace(QStringLiteral("APPNAME"), name));
    m_subheaderField->setText(m_subheaderField->text().replace(QStringLiteral("APPNAME"), name));
    if (auto *width = dynamic_cast<UIHelper_ViewControllerWidth *>(this)) {
        m_mainWidth = int(width->desiredWidth());
        setFixedWidth(m_mainWidth);
    }
    QWidget *accessory = accessoryViewController();
    // Tells the subclass before the accessory is inserted and shown, which gives it the chance to
    // supply the total first.
    notifyAccessoryView(std::nullopt);
    m_installedAccessory = accessory;
    accessory->setParent(m_accVContainerView);
    m_accVContainerView->layout()->addWidget(accessory);
    // setParent hides a widget, so the accessory has to be shown explicitly.
    accessory->show();
}

// Loading comes first so that the accessory and final texts are in place when the base class
// handles the event. Later shows stop at m_appeared and leave the window title alone.
void BaseTippingWindowContentViewController::showEvent(QShowEvent *event)
{
    loadViewIfNeeded();
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    // Embedded elsewhere (the preferences pane) the host's title stays.
    if (auto *tipWindow = qobject_cast<BaseTippingWindowController *>(window()))
        tipWindow->setWindowTitle(String::localizedString_ModuleWith(QStringLiteral("tipping_windowtitle"),
                                                                     tippingBundle(), {NSApplication::appName()}));
}

void BaseTippingWindowContentViewController::notifyAccessoryView(const std::optional<TippingValue> &)
{
    qFatal("must be implemented by subclass");
}

void BaseTippingWindowContentViewController::doSendTip()
{
    qFatal("override in subclass");
}

// Both times are seconds since the same reference date, and 86400 is one day. A last tip at
// 1000000 sends directly from 1086401 on; at exactly 1086400 it still warns. A stored date later
// than now gives a negative difference and warns too. Without a store the last date is 0, which
// counts as long ago.
void BaseTippingWindowContentViewController::sendTip()
{
    const double last = ZEBTipping::storedDouble(ubqt_defaults_lastTippingTransactionDate);
    const double now = ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
    if (now - last > 86400) {
        doSendTip();
        return;
    }
    const ZEBBundle bundle = tippingBundle();
    auto *alert = new QMessageBox(window());
    alert->setObjectName(QStringLiteral("recentlyTippedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(String::localizedString_Module(QStringLiteral("Preferences_TipJar_Warning_RecentlyTipped_Title"), bundle));
    alert->setInformativeText(
        String::localizedString_Module(QStringLiteral("Preferences_TipJar_Warning_RecentlyTipped_Msg"), bundle));
    QPushButton *cancel = alert->addButton(String::localizedString_Module(QStringLiteral("Cancel"), NSBundle::baseModule()),
                                           QMessageBox::RejectRole);
    // The other answer spends money: Return and Escape keep it.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    QAbstractButton *anyway = alert->addButton(
        String::localizedString_Module(QStringLiteral("Preferences_TipJar_Warning_RecentlyTipped_ButtontTitle_TipAnyway"),
                                       bundle),
        QMessageBox::AcceptRole);
    anyway->setObjectName(QStringLiteral("tipAnywayButton"));
    // The alert belongs to the window, which can outlive this form, so the handler checks that the
    // form still exists before it sends.
    QPointer<BaseTippingWindowContentViewController> self(this);
    connect(alert, &QMessageBox::buttonClicked, alert, [self, anyway](QAbstractButton *button) {
        if (button == anyway && self)
            self->doSendTip();
    });
    // open() returns at once, so sendTip ends before the user has answered; the tip is sent from
    // the handler above.
    alert->open();
}

// Makes a new menu on each call, owned by this form. The caller arranges for its earlier deletion,
// as showOtherOptions does.
QMenu *BaseTippingWindowContentViewController::otherOptionsMenu()
{
    auto *menu = new QMenu(QStringLiteral("WordOfMouth"), this);
    menu->setObjectName(QStringLiteral("WordOfMouth"));
    // QMenu shows no tooltips for its entries by default.
    menu->setToolTipsVisible(true);
    const ZEBBundle bundle = tippingBundle();
    auto *item = new ZEBLibrary_Base::ZEBMenuItem(
        String::localizedString_Module(QStringLiteral("Preferences_TipJar_AltMenu_Item_BrowseWebsite_Title"), bundle),
        [](ZEBLibrary_Base::ZEBMenuItem *) { ZEBAboutWorkspace::openURL(halvornWebsiteURL()); }, std::nullopt, menu);
    item->setToolTip(
        String::localizedString_Module(QStringLiteral("Preferences_TipJar_AltMenu_Item_BrowseWebsite_Tooltip"), bundle));
    item->setIcon(QIcon::fromTheme(QStringLiteral("web-browser")));
    item->setProperty("symbolName", QStringLiteral("safari"));
    menu->addAction(item);
    return menu;
}

void BaseTippingWindowContentViewController::showOtherOptions(QObject *sender)
{
    auto *button = qobject_cast<QAbstractButton *>(sender);
    if (!button)
        return;
    QMenu *menu = otherOptionsMenu();
    // Without this, each click would leave another closed menu behind until the form itself is
    // deleted.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The point (0, height) is the button's lower left corner, so the menu opens right below it.
    // popup() does not wait for a choice.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// The helper is a plain C++ interface that a subclass may also inherit, hence dynamic_cast rather
// than qobject_cast. Without it content stays empty, which stands for the default colours.
void BaseTippingWindowContentViewController::showHooray()
{
    std::optional<QVariantList> content;
    if (auto *helper = dynamic_cast<UIHelper_Tipping *>(this))
        content = helper->hoorayConfettiContent();
    NSView::showConfetti(this, content, false, 200);
}
