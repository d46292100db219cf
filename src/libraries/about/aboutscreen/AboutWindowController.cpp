/*
 * Shows a single About window with a hover overlay on the icon, version details, link buttons and
 * an optional accessory from the caller. AboutWindowController is the frame; its constructor
 * builds AboutWindowContentViewController and calls viewDidLoad(), which fills in what depends on
 * the bundle, the app's description and the host's helpers. Clicks go out through
 * ZEBAboutWorkspace or back to those helpers. ZEBLibraryAppInfo has to be set up before the window
 * is built, since the version line aborts without it. Closing detaches the accessory before Qt
 * deletes the window.
 */
#include "libraries/about/aboutscreen/AboutWindowController.h"

#include "libraries/about/ZEBAboutWorkspace.h"
#include "libraries/about/aboutscreen/AboutAcknowledgementsViewController.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/base/interface/TrackedImageView.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>


namespace {

const QString kMakerDisplayName = QStringLiteral("Halvorn");
const QString kAppStoreWebDomain = QStringLiteral("apps.apple.com");
const int kIconSize = 128;

ZEBBundle aboutBundle()
{
    return NSBundle::module(QStringLiteral("ZEBLibrary_AboutScreen"));
}

QString text(const char *key)
{
    return String::localizedString_Module(QString::fromLatin1(key), aboutBundle());
}

// The tag is kept as a dynamic property and read back on click: supportButtonPressed() picks its
// link by it, and updatePressed() tells updating from release notes. Changing a number can
// therefore redirect a button.
QPushButton *makeButton(const QString &name, const QString &title, int tag, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setProperty("tag", tag);
    return button;
}

void setSymbol(QPushButton *button, const QString &symbol, const QString &themeIcon)
{
    button->setProperty("symbolName", symbol);
    button->setIcon(QIcon::fromTheme(themeIcon));
}

QPointer<AboutWindowController> &shared()
{
    static QPointer<AboutWindowController> controller;
    return controller;
}

} // namespace

AboutWindowContentViewController::AboutWindowContentViewController(QWidget *accessory, QWidget *parent)
    : QWidget(parent), m_accessory(accessory)
{
    setObjectName(QStringLiteral("about"));
    auto *layout = new QHBoxLayout(this);

    m_iconView = new TrackedImageView(this);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setFixedSize(kIconSize, kIconSize);
    // The blur sits on the picture inside the icon view: the view's own effect is its fade.
    m_iconImage = new QLabel(m_iconView);
    m_iconImage->setObjectName(QStringLiteral("iconImage"));
    m_iconImage->setGeometry(0, 0, kIconSize, kIconSize);
    m_iconImage->setAlignment(Qt::AlignCenter);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    // The app icon has a rendering for every density; a small theme icon is
    // drawn up to the icon's size rather than left tiny.
    const qreal ratio = devicePixelRatioF();
    // Device pixels wanted: at a ratio of 2 this is 256. A square 48-pixel theme icon falls short,
    // is scaled to 256 and then tagged with ratio 2, so it still measures 128 logical pixels.
    const int side = qRound(kIconSize * ratio);
    QPixmap pixmap = icon.pixmap(QSize(kIconSize, kIconSize), ratio);
    if (pixmap.width() < side) {
        pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    m_iconImage->setPixmap(pixmap);
    m_blur = new QGraphicsBlurEffect(m_iconImage);
    m_blur->setBlurRadius(0);
    m_iconImage->setGraphicsEffect(m_blur);
    // Created after the picture, so it stacks above it. As a sibling of the blurred label and not
    // its child, it stays sharp when the blur rises.
    m_mouseOverView = new QWidget(m_iconView);
    m_mouseOverView->setObjectName(QStringLiteral("mouseOverView"));
    m_mouseOverView->setGeometry(0, 0, kIconSize, kIconSize);
    auto *overlay = new QVBoxLayout(m_mouseOverView);
    m_hoverLabel = new QLabel(text("AboutScreen_HoverLabel"), m_mouseOverView);
    m_hoverLabel->setObjectName(QStringLiteral("hoverLabel"));
    m_hoverLabel->setAlignment(Qt::AlignCenter);
    m_hoverButton = makeButton(QStringLiteral("hoverButton"), text("AboutScreen_MoreAppsButton_Title"), 2, m_mouseOverView);
    m_hoverButton->setToolTip(text("AboutScreen_MoreAppsButton_DEMOTooltip"));
    m_moreAppsButton = m_hoverButton;
    m_writeReviewButton =
        makeButton(QStringLiteral("writeReviewButton"), text("AboutScreen_WriteReview_Title"), 0, m_mouseOverView);
    overlay->addStretch();
    overlay->addWidget(m_hoverLabel);
    overlay->addWidget(m_hoverButton);
    overlay->addWidget(m_writeReviewButton);
    overlay->addStretch();

    auto *column = new QVBoxLayout();
    m_appNameField = new QLabel(this);
    m_appNameField->setObjectName(QStringLiteral("appNameField"));
    QFont nameFont = m_appNameField->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    m_appNameField->setFont(nameFont);
    m_versionField = new QLabel(this);
    m_versionField->setObjectName(QStringLiteral("versionField"));
    m_versionField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copyrightField = new QLabel(this);
    m_copyrightField->setObjectName(QStringLiteral("copyrightField"));
    m_copyrightField->setForegroundRole(QPalette::PlaceholderText);

    m_updateButton = makeButton(QStringLiteral("updateButton"), text("About_UpdateBtnTitle"), 0, this);
    // Stays hidden and disabled until handleUpdateAnswer() runs, which viewDidLoad() arranges if
    // the host can show release notes.
    m_updateButton->hide();
    m_updateButton->setEnabled(false);
    m_privPolBtn = makeButton(QStringLiteral("privPolBtn"), text("About_PrivacyBtnTitle"), 2, this);
    m_supportButton = makeButton(QStringLiteral("supportButton"), text("About_SupportBtnTitle"), 0, this);
    m_websiteButton = makeButton(QStringLiteral("websiteButton"), text("About_WebsiteBtnTitle"), 1, this);
    m_giveTipButton = makeButton(QStringLiteral("giveTipButton"), text("About_TipBtnTitle"), 3, this);
    m_acknowledgementsButton =
        makeButton(QStringLiteral("acknowledgementsButton"), text("About_AcknowledgementsBtnTitle"), 0, this);

    auto *buttons = new QGridLayout();
    buttons->addWidget(m_privPolBtn, 0, 0);
    buttons->addWidget(m_supportButton, 0, 1);
    buttons->addWidget(m_websiteButton, 1, 0);
    buttons->addWidget(m_giveTipButton, 1, 1);
    buttons->addWidget(m_acknowledgementsButton, 2, 0);
    buttons->addWidget(m_updateButton, 2, 1);

    m_accessoryContainerView = new QWidget(this);
    m_accessoryContainerView->setObjectName(QStringLiteral("accessoryContainerView"));
    auto *accessoryLayout = new QVBoxLayout(m_accessoryContainerView);
    accessoryLayout->setContentsMargins(0, 0, 0, 0);
    // No parent yet: viewDidLoad() places it if there is no accessory from the caller. Otherwise
    // the destructor has to delete it.
    m_defaultAccessoryView = new QWidget();
    m_defaultAccessoryView->setObjectName(QStringLiteral("defaultAccessoryView"));

    column->addWidget(m_appNameField);
    column->addWidget(m_versionField);
    column->addWidget(m_copyrightField);
    column->addSpacing(8);
    column->addLayout(buttons);
    column->addWidget(m_accessoryContainerView);
    column->addStretch();
    layout->addWidget(m_iconView, 0, Qt::AlignTop);
    layout->addLayout(column, 1);

    connect(m_acknowledgementsButton, &QPushButton::clicked, this, [this] { showAcknowledgements(); });
    for (QPushButton *button : {m_privPolBtn.data(), m_supportButton.data(), m_websiteButton.data()})
        connect(button, &QPushButton::clicked, this, [this, button] { supportButtonPressed(button); });
    connect(m_updateButton, &QPushButton::clicked, this, [this] { updatePressed(m_updateButton); });
    connect(m_hoverButton, &QPushButton::clicked, this, [this] { moreApps(); });
    connect(m_writeReviewButton, &QPushButton::clicked, this, [this] { writeReview(); });
    connect(m_giveTipButton, &QPushButton::clicked, this, [this] { giveTipButtonPressed(); });
}

AboutWindowContentViewController::~AboutWindowContentViewController()
{
    // A default accessory that was not placed has no Qt parent to delete it; a placed one goes
    // with its container.
    if (m_defaultAccessoryView && !m_defaultAccessoryView->parent())
        delete m_defaultAccessoryView;
    qCDebug(lcTrace).nospace() << "<AboutWindowContentViewController: " << static_cast<const void *>(this) << "> deinit'";
}

double AboutWindowContentViewController::opacity(const QWidget *widget)
{
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
        return effect->opacity();
    return 1;
}

// Reuses the widget's opacity effect or installs one. A widget holds a single graphics effect and
// setGraphicsEffect() deletes the former one, so calling this on the icon picture would destroy
// its blur.
void AboutWindowContentViewController::setOpacity(QWidget *widget, double value)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

QString AboutWindowContentViewController::fallbackCopyright()
{
    return QStringLiteral("© ") + QString::number(ZEBDispatch::now().toLocalTime().date().year()) +
           QStringLiteral(", ") + kMakerDisplayName;
}

// Short label for the version line, such as MAS for a Mac App Store build. The web case leaves the
// switch for the final return. A missing app description stops the process through qFatal().
QString AboutWindowContentViewController::channelCode()
{
    const auto info = ZEBLibraryAppInfo::shared();
    if (!info)
        qFatal("the About window needs the app's description set up first");
    switch (info->buildType()) {
    case ZEBAppBuildType::macAppStore:
        return QStringLiteral("MAS");
    case ZEBAppBuildType::iosAppStore:
        return QStringLiteral("iAS");
    case ZEBAppBuildType::setapp:
        return QStringLiteral("Stp");
    case ZEBAppBuildType::web:
        break;
    }
    return QStringLiteral("Web");
}

// Needs both the right build type and a non-empty ID: the store ID for a Mac App Store build, the
// Setapp ID for a Setapp build. Web and iOS builds give nullopt, as does a missing description,
// and the review button then stays hidden.
std::optional<QUrl> AboutWindowContentViewController::reviewURL() const
{
    const auto info = ZEBLibraryAppInfo::shared();
    if (!info)
        return std::nullopt;
    if (info->buildType() == ZEBAppBuildType::macAppStore && info->appStoreID() && !info->appStoreID()->isEmpty())
        return macAppStoreReviewURL(*info->appStoreID());
    if (info->buildType() == ZEBAppBuildType::setapp && info->setappAppID() && !info->setappAppID()->isEmpty())
        return setappInAppAppPageURL(*info->setappAppID());
    return std::nullopt;
}

// Fills the view from the bundle, the app's description and the host. m_loaded turns a second call
// into a no-op, so the update check is not started twice.
void AboutWindowContentViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_appNameField->setText(NSApplication::appName());
    const QVariant copyright = ZEBBundle::mainBundle().infoDictionary().value(QStringLiteral("NSHumanReadableCopyright"));
    m_copyrightField->setText(copyright.typeId() == QMetaType::QString ? copyright.toString() : fallbackCopyright());

    if (auto *notes = ZEBLibrary::hostAdopting<UIHelper_ReleaseNotes>(); notes && notes->canShowReleaseNotes()) {
        // The answer may come after this view is gone. The pointer is tested inside the block
        // given to ZEBDispatch::main, right before use, because the view could also vanish while
        // that block waits.
        QPointer<AboutWindowContentViewController> self(this);
        notes->checkForUpdates([self](bool available) {
            ZEBDispatch::main([self, available] {
                if (self)
                    self->handleUpdateAnswer(available);
            });
        });
    }

    // The pointer turns null if the caller's widget has been deleted, and the empty default then
    // takes its place. Reparenting hides a widget, hence the explicit show().
    QWidget *accessory = m_accessory ? m_accessory.data() : m_defaultAccessoryView.data();
    accessory->setParent(m_accessoryContainerView);
    m_accessoryContainerView->layout()->addWidget(accessory);
    accessory->show();

    const bool hasAcknowledgements = !AboutAcknowledgementsViewController::documentPath().isEmpty();
    m_acknowledgementsButton->setEnabled(hasAcknowledgements);
    m_acknowledgementsButton->setVisible(hasAcknowledgements);

    // Main version 2.1 and secondary version 345 in a web build read "Version 2.1 (Web 345)".
    m_versionField->setText(QStringLiteral("Version ") + NSApplication::appVersionMain() + QStringLiteral(" (") +
                            channelCode() + QLatin1Char(' ') + NSApplication::appVersionSecondary() + QLatin1Char(')'));

    // Resting state: a sharp picture, with the label and buttons hidden and at opacity 0. The
    // overlay itself is shown, since its children cannot appear inside a hidden parent.
    m_blur->setBlurRadius(0);
    m_mouseOverView->show();
    m_hoverLabel->hide();
    setOpacity(m_hoverLabel, 0);
    m_hoverButton->hide();
    setOpacity(m_hoverButton, 0);
    m_writeReviewButton->hide();
    setOpacity(m_writeReviewButton, 0);
    if (const auto review = reviewURL()) {
        m_writeReviewButton->setEnabled(true);
        m_writeReviewButton->show();
        // The tooltip follows the link: the App Store scheme or web domain in it selects the store
        // text, and other links get the DEMO text.
        const QString link = review->toString();
        m_hoverButton->setToolTip(link.contains(QLatin1String("macappstore")) || link.contains(kAppStoreWebDomain)
                                      ? text("AboutScreen_MoreAppsButton_MASTooltip")
                                      : text("AboutScreen_MoreAppsButton_DEMOTooltip"));
    } else {
        m_writeReviewButton->setEnabled(false);
        m_writeReviewButton->hide();
    }

    setSymbol(m_privPolBtn, QStringLiteral("hand.raised"), QStringLiteral("security-high"));

    // Without a host that can take tips, the button becomes a blog button. giveTipButtonPressed()
    // asks the host again on click instead of relying on what was decided here.
    if (auto *tips = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>(); tips && tips->canGiveTips()) {
        setSymbol(m_giveTipButton, QStringLiteral("heart.rectangle"), QStringLiteral("emblem-favorite"));
    } else {
        setSymbol(m_giveTipButton, QStringLiteral("square.and.pencil"), QStringLiteral("document-edit"));
        m_giveTipButton->setText(text("About_BlogBtnTitle"));
    }

    QPointer<AboutWindowContentViewController> self(this);
    m_iconView->setAdditionalMouseEnteredAction([self](const QEvent &, bool, double) {
        if (self)
            self->hoverEntered();
    });
    m_iconView->setAdditionalMouseExitedAction([self](const QEvent &, bool finished, double) {
        if (self)
            self->hoverExited(finished);
    });
}

void AboutWindowContentViewController::hoverEntered()
{
    m_hoverLabel->show();
    setOpacity(m_hoverLabel, 1);
    m_hoverButton->show();
    m_hoverButton->setEnabled(true);
    setOpacity(m_hoverButton, 1);
    if (reviewURL()) {
        m_writeReviewButton->show();
        m_writeReviewButton->setEnabled(true);
        setOpacity(m_writeReviewButton, 1);
    }
    m_blur->setBlurRadius(11);
}

void AboutWindowContentViewController::hoverExited(bool finished)
{
    if (QWidget *first = m_mouseOverView->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        first->hide();
    m_blur->setBlurRadius(0);
    setOpacity(m_hoverLabel, 0);
    setOpacity(m_hoverButton, 0);
    const bool hasReview = reviewURL().has_value();
    if (hasReview)
        setOpacity(m_writeReviewButton, 0);
    // Opacity affects drawing alone, and a transparent button still takes clicks. A finished exit
    // therefore also hides and disables the buttons, while an unfinished one only fades them.
    if (finished) {
        m_hoverLabel->hide();
        m_hoverButton->hide();
        m_hoverButton->setEnabled(false);
        if (hasReview) {
            m_writeReviewButton->hide();
            m_writeReviewButton->setEnabled(false);
        }
    }
}

// Picks one of two button states. With a newer version and a host able to install it, the title
// and tag 0 stay and a click updates; otherwise whatsNewTag makes updatePressed() ask for the
// release notes.
void AboutWindowContentViewController::handleUpdateAnswer(bool newerVersionAvailable)
{
    m_updateButton->show();
    m_updateButton->setEnabled(true);
    auto *notes = ZEBLibrary::hostAdopting<UIHelper_ReleaseNotes>();
    if (newerVersionAvailable && notes && notes->canPerformUpdate())
        return;
    m_updateButton->setText(text("AboutWindow_WhatsNew_BtnTitle"));
    m_updateButton->setProperty("tag", whatsNewTag);
}

void AboutWindowContentViewController::updatePressed(QPushButton *button)
{
    if (!button)
        return;
    auto *notes = ZEBLibrary::hostAdopting<UIHelper_ReleaseNotes>();
    if (button->property("tag").toInt() == whatsNewTag) {
        // Disabled so that a second click cannot start another request. The title is saved before
        // the loading text replaces it, so a failed request can put it back.
        button->setEnabled(false);
        const QString title = button->text();
        button->setText(text("Loading"));
        button->setFlat(true);
        if (!notes || !notes->canShowReleaseNotes())
            return;
        QPointer<AboutWindowContentViewController> self(this);
        // Both view and button are guarded, as the window may be closed while the host works.
        // Success closes the window; failure restores title and frame for another try.
        QPointer<QPushButton> guardButton(button);
        notes->showReleaseNotes([self, guardButton, title](bool shown) {
            ZEBDispatch::main([self, guardButton, title, shown] {
                if (!self || !guardButton)
                    return;
                guardButton->setEnabled(true);
                if (shown) {
                    if (QWidget *window = self->window())
                        window->close();
                } else {
                    guardButton->setText(title);
                    guardButton->setFlat(false);
                }
            });
        });
        return;
    }
    if (notes && notes->canPerformUpdate()) {
        notes->performUpdate();
        window()->close();
    }
}

// Chooses by tag: 0 writes a support mail, 1 opens the website, 2 the privacy policy, 3 the blog;
// other tags do nothing. A refused link beeps, except for mail, which brings up an alert.
void AboutWindowContentViewController::supportButtonPressed(QPushButton *button)
{
    if (!button)
        return;
    switch (button->property("tag").toInt()) {
    case 0: {
        if (ZEBAboutWorkspace::openURL(ZEBLibrary::createSupportMailtoURL()))
            return;
        // Allocated on the heap because open() returns at once; WA_DeleteOnClose frees it when
        // dismissed. Window-modal, so it blocks the About window and not the whole app.
        auto *alert = new QMessageBox(window());
        alert->setObjectName(QStringLiteral("sendMailFailAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->setText(text("sendmail_failalert_title"));
        alert->setInformativeText(text("sendmail_failalert_msg"));
        alert->addButton(String::localizedString_Module(QStringLiteral("OK"), NSBundle::baseModule()),
                         QMessageBox::AcceptRole);
        alert->open();
        return;
    }
    case 1:
        if (!ZEBAboutWorkspace::openURL(halvornWebsiteURL()))
            ZEBAboutWorkspace::beep();
        return;
    case 2:
        if (!ZEBAboutWorkspace::openURL(halvornPrivacyPolicyURL()))
            ZEBAboutWorkspace::beep();
        return;
    case 3:
        if (!ZEBAboutWorkspace::openURL(halvornBlogURL()))
            ZEBAboutWorkspace::beep();
        return;
    default:
        return;
    }
}

void AboutWindowContentViewController::moreApps()
{
    ZEBAboutWorkspace::openURL(halvornWebsiteURL());
}

void AboutWindowContentViewController::writeReview()
{
    if (const auto review = reviewURL())
        ZEBAboutWorkspace::openURL(*review);
}

void AboutWindowContentViewController::giveTipButtonPressed()
{
    if (auto *tips = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>(); tips && tips->canGiveTips())
        tips->openGiveTipUI();
    else
        ZEBAboutWorkspace::openURL(halvornBlogURL());
}

void AboutWindowContentViewController::showAcknowledgements()
{
    // open() does not wait, so the sheet deletes itself on close. viewDidLoad() runs before open()
    // so that the sheet appears with its text already in place.
    auto *sheet = new AboutAcknowledgementsViewController(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->viewDidLoad();
    sheet->open();
}

AboutWindowController::AboutWindowController(QWidget *accessory)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_accessory(accessory)
{
    setObjectName(QStringLiteral("aboutWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(text("About_WindowTitle") + QLatin1Char(' ') + NSApplication::appName());
    auto *layout = new QVBoxLayout(this);
    m_content = new AboutWindowContentViewController(accessory, this);
    layout->addWidget(m_content);
    // Loaded before show() calls adjustSize(), so the measured size counts the filled labels and
    // the accessory.
    m_content->viewDidLoad();
}

AboutWindowController::~AboutWindowController()
{
    qCDebug(lcTrace).nospace() << "<AboutWindowController: " << static_cast<const void *>(this) << "> deinit'";
}

AboutWindowController *AboutWindowController::sharedController()
{
    return shared();
}

// While a window is open, a further call just brings it forward and ignores the accessory passed
// in. QWidget::show() is spelled out because this overload hides the base's.
void AboutWindowController::show(QWidget *accessoryViewController)
{
    if (AboutWindowController *existing = shared()) {
        existing->QWidget::show();
        existing->raise();
        existing->activateWindow();
        return;
    }
    auto *controller = new AboutWindowController(accessoryViewController);
    controller->adjustSize();
    // Relies on adjustSize() having set the final size: a 600 by 400 window on a 1920 by 1080 area
    // at the origin lands at (660, 340).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        controller->move(screen->availableGeometry().center() - controller->rect().center());
    controller->QWidget::show();
    controller->raise();
    controller->activateWindow();
    shared() = controller;
}

// The accessory is unparented so that the window's deletion does not take it along. shared() is
// cleared here and not left to QPointer, because deletion on close comes later and a show() in
// between would bring back the closing window.
void AboutWindowController::windowWillClose()
{
    if (m_accessory) {
        m_accessory->setParent(nullptr);
        m_accessory = nullptr;
    }
    if (shared() == this)
        shared() = nullptr;
}

void AboutWindowController::closeEvent(QCloseEvent *event)
{
    windowWillClose();
    QWidget::closeEvent(event);
}

// Children that accept a press, such as the buttons, keep it. The offset is taken from the frame's
// corner, not the content's, because move() places the frame.
void AboutWindowController::mousePressEvent(QMouseEvent *event)
{
    // Moved by its background.
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

// A grab at (500, 300) with the frame at (420, 250) stores the offset (80, 50); moving the pointer
// to (510, 305) then puts the frame at (430, 255).
void AboutWindowController::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}
