/*
 * Runs the welcome window: a stack of pages with Back, Next and Continue, whose list depends on
 * what the cloud account answers. It opens with the first page alone, and installSequence() puts
 * in the full list once the answer or the timeout arrives. Pages are made on demand and kept in a
 * cache by identifier, so a new list reuses those already there. Closing the window keeps it but
 * marks the cache stale, and showSplash() rebuilds the pages before showing it again. Continue
 * deletes the window and, after a delay, offers to import a backup of the rules.
 */
#include "app/onboarding/ZEBSplashScreenViewController.h"

#include "app/preferences/ZEBPreferencesWindowController.h"
#include "libraries/base/ZEBArtwork.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "model/reset/ZEBAppReset.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/strings/ZEBStrings.h"
#include "sync/ZEBCloudController.h"
#include "windows/help/ZEBHelpPopup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The one current window, which has no parent to own it. doContinue() and the destructor clear
// this pointer.
ZEBSplashScreenViewController *g_shared = nullptr;
// When set, it is asked instead of the cloud controller. The window asks while it is being
// constructed, so a source set later does not change that window's pages.
ZEBSplashScreenViewController::AccountStatusSource g_statusSource;
// Becomes null by itself when the alert is closed and deleted, which allows a later offer.
QPointer<QMessageBox> g_backupAlert;

const QString kTable = QStringLiteral("Onboarding");
// The pictures are drawn for a full-height page (360 x 240); the end page's icon is square.
constexpr int kPictureHeight = 240;
constexpr int kEndIconSide = 192;

QString text(const QString &key)
{
    return ZEBStrings::localized(key, kTable);
}

// The identifier picks the picture, is the page's key in the cache, and begins the keys of its
// title and text.
struct PagePicture {
    const char *identifier;
    const char *artwork; // our picture; none for the end page, which shows the app icon
    const char *themeIcon;
    QStyle::StandardPixmap fallback;
};

// Rows are found by identifier, not by position. The numbers in the artwork names do not follow
// the pages: splash5 shows splash_6_loginandretry and splash6 shows splash_5_notifications.
const PagePicture kPictures[] = {
    {"splash1", "splash_1_macMainWindow", "computer", QStyle::SP_ComputerIcon},
    {"splash2", "splash_2_assignFromiOS", "mail-send", QStyle::SP_ArrowRight},
    {"splash2iCloudError", "splash_storeError", "network-offline", QStyle::SP_MessageBoxWarning},
    {"splash3iCloudUsage", "splash_storeUsage", "security-high", QStyle::SP_DriveNetIcon},
    {"splash4", "splash_4_actions", "document-properties", QStyle::SP_FileDialogDetailedView},
    {"splash5", "splash_6_loginandretry", "dialog-password", QStyle::SP_DialogYesButton},
    {"splash6", "splash_5_notifications", "preferences-desktop-notification", QStyle::SP_MessageBoxInformation},
    {"splashEnd", nullptr, "at.halvorn.Corvane", QStyle::SP_DialogApplyButton},
};

// The maker's help page on rules.
QUrl rulesTipsPageURL()
{
    return QUrl(QStringLiteral("https://halvorn.at/corvane/help/rules/"));
}

// Never drawn larger than rendered: a picture only shrinks, on a low screen.
QPixmap fitted(QPixmap pixmap, int maxHeight, qreal ratio)
{
    // Heights are compared in logical pixels: a pixmap 480 pixels high with a ratio of 2 counts as
    // 240.
    const qreal height = pixmap.height() / pixmap.devicePixelRatio();
    if (height <= maxHeight)
        return pixmap;
    // Scaling works in device pixels. For a limit of 180 at ratio 2 the picture is scaled to 360,
    // and setting the ratio afterwards makes it measure 180 on the page.
    const int deviceHeight = qRound(maxHeight * ratio);
    pixmap = pixmap.scaledToHeight(deviceHeight, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// Tries the bundled artwork or app icon first, then the theme's icon, then the style's.
QPixmap pictureFor(const QString &identifier, int maxHeight, qreal ratio)
{
    for (const PagePicture &picture : kPictures) {
        if (identifier != QLatin1String(picture.identifier))
            continue;
        const QPixmap artwork = picture.artwork ? ZEBArtwork::picture(QString::fromLatin1(picture.artwork), ratio)
                                                : ZEBArtwork::appIcon().pixmap(QSize(kEndIconSide, kEndIconSide), ratio);
        if (!artwork.isNull())
            return fitted(artwork, maxHeight, ratio);
        // Without the bundle's artwork (a build without it), the theme's.
        const int side = qMin(maxHeight, kEndIconSide);
        const QPixmap pixmap = QIcon::fromTheme(QString::fromLatin1(picture.themeIcon),
                                                QApplication::style()->standardIcon(picture.fallback))
                                   .pixmap(side, side);
        // Style icons come small; the page wants its picture large.
        return pixmap.width() < side ? pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                     : pixmap;
    }
    // An identifier that is not in the table gets an empty pixmap, so its page shows no picture.
    return {};
}

// Reuses the widget's opacity effect where there is one. Setting a new effect deletes the old one,
// and with it the object a running fade works on.
void setOpacity(QWidget *widget, double opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

double opacityOf(const QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    // A widget that never had its opacity set has no effect and is fully opaque.
    return effect ? effect->opacity() : 1.0;
}

// Fades in on screen; the end value is set on the dispatch clock, so the
// entrance ends at a known time whatever the frames do.
void fadeIn(QWidget *widget, double seconds)
{
    // Besides hiding the widget this makes sure the effect exists, which the animation below takes
    // as its target.
    setOpacity(widget, 0);
    auto *animation = new QPropertyAnimation(widget->graphicsEffect(), "opacity", widget);
    animation->setDuration(int(seconds * 1000));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<QWidget> weak(widget);
    QPointer<QPropertyAnimation> running(animation);
    // By now the animation may have ended and deleted itself, so it is held weakly. If it still
    // runs it is stopped first, or a later frame would overwrite the final 1.
    ZEBDispatch::after(seconds, widget, [weak, running] {
        if (running)
            running->stop();
        if (weak)
            setOpacity(weak, 1);
    });
}

} // namespace

// ---- Pages -------------------------------------------------------------------------

ZEBSplashContentViewController::ZEBSplashContentViewController(const QString &identifier, int pageHeight,
                                                               QWidget *parent)
    : QWidget(parent), m_identifier(identifier)
{
    setObjectName(identifier);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 10);
    layout->setSpacing(14);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    // Half the page less 20, kept between 64 and 240. A page of 600 would give 280 and gets 240,
    // one of 400 gets 180, and one of 100 would give 30 and gets 64.
    m_imageView->setPixmap(pictureFor(identifier, qBound(64, pageHeight / 2 - 20, kPictureHeight), devicePixelRatioF()));
    m_titleField = new QLabel(text(identifier + QStringLiteral("_title")), this);
    m_titleField->setObjectName(QStringLiteral("titleField"));
    // Plain text keeps Qt from guessing that a string is rich text and reading characters such as
    // < as markup.
    m_titleField->setTextFormat(Qt::PlainText);
    m_titleField->setAlignment(Qt::AlignCenter);
    m_titleField->setWordWrap(true);
    QFont title = m_titleField->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    m_titleField->setFont(title);
    m_textField = new QLabel(text(identifier + QStringLiteral("_text")), this);
    m_textField->setObjectName(QStringLiteral("textField"));
    m_textField->setTextFormat(Qt::PlainText);
    m_textField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_textField->setWordWrap(true);
    // Only the picture stretches, so it takes up the spare height while title and text stay
    // together below it. Rows added later, such as a page's button, come under the text.
    layout->addWidget(m_imageView, 1);
    layout->addWidget(m_titleField);
    layout->addWidget(m_textField);
    // The same height as the stack, which has room for exactly one page.
    setFixedHeight(pageHeight);
}

// The base class has already made the picture, title, text and layout, so only the row of links is
// added here. The page starts with everything but its icon hidden, until startAnimation() runs.
ZEBSplashEndContentViewController::ZEBSplashEndContentViewController(int pageHeight, QWidget *parent)
    : ZEBSplashContentViewController(QStringLiteral("splashEnd"), pageHeight, parent)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    const std::pair<QString, QUrl> links[] = {
        {QStringLiteral("splashEnd_social"), ZEBHelpPopup::socialPageURL()},
        {QStringLiteral("splashEnd_blog"), halvornBlogURL()},
        {QStringLiteral("splashEnd_website"), halvornWebsiteURL()},
    };
    for (const auto &[key, url] : links) {
        auto *button = new QPushButton(text(key), this);
        button->setObjectName(key);
        button->setFlat(true);
        // A copy for the click handler: it runs long after the loop's array is gone, and before
        // C++20 a lambda cannot capture a structured binding.
        const QUrl page = url;
        connect(button, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
        row->addWidget(button);
        m_linkButtons << button;
    }
    row->addStretch(1);
    // The cast holds because the base constructor always installs a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
    reset();
}

// Back to the state before the entrance, with only the icon visible. It leaves m_run alone, so by
// itself it does not call off an entrance already under way.
void ZEBSplashEndContentViewController::reset()
{
    setOpacity(m_imageView, 1);
    setOpacity(m_titleField, 0);
    setOpacity(m_textField, 0);
    for (QPushButton *button : m_linkButtons)
        setOpacity(button, 0);
}

// The title and text fade in from 0.5 to 1.0 seconds after the start, the links from 1.25 to 1.75.
void ZEBSplashEndContentViewController::startAnimation()
{
    reset();
    // Each start gets its own number. Steps still waiting from an earlier start find that m_run
    // has moved on and do nothing, so two entrances do not mix.
    const int run = ++m_run;
    QPointer<ZEBSplashEndContentViewController> self(this);
    // Title and text first, then, a moment after they arrived, the links.
    ZEBDispatch::after(0.5, this, [self, run] {
        if (!self || self->m_run != run)
            return;
        fadeIn(self->m_titleField, 0.5);
        fadeIn(self->m_textField, 0.5);
        // Counted from the start of the text's fade, so the links follow a quarter of a second
        // after it has ended.
        ZEBDispatch::after(0.75, self, [self, run] {
            if (!self || self->m_run != run)
                return;
            for (QPushButton *button : self->m_linkButtons)
                fadeIn(button, 0.5);
        });
    });
}

double ZEBSplashEndContentViewController::textOpacity() const
{
    // The lower of the two, so it reaches 1 only when both title and text are fully shown.
    return qMin(opacityOf(m_titleField), opacityOf(m_textField));
}

double ZEBSplashEndContentViewController::buttonsOpacity() const
{
    // The least visible link decides; without links the result is 1.
    double lowest = 1;
    for (QPushButton *button : m_linkButtons)
        lowest = qMin(lowest, opacityOf(button));
    return lowest;
}

// ---- The window --------------------------------------------------------------------

bool ZEBSplashScreenViewController::showSplash()
{
    // At most one window is current: a second call brings the existing one to the front. After
    // Continue the pointer is null and a new window is made, which asks for the account again.
    if (!g_shared)
        g_shared = new ZEBSplashScreenViewController();
    ZEBSplashScreenViewController *window = g_shared;
    if (window->m_cacheStale)
        window->rebuildPages();
    // Only a hidden window is centred, so one already on screen stays where the user moved it. Its
    // size is settled first because the centre is worked out from it.
    if (!window->isVisible()) {
        window->adjustSize();
        if (QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    // The window itself takes the focus, so that the arrow keys, Return and Escape reach
    // keyPressEvent().
    window->setFocus();
    return true;
}

bool ZEBSplashScreenViewController::isInstantiated()
{
    // Only looks and does not make the window. It is true for a closed window too, and false as
    // soon as Continue is pressed.
    return g_shared != nullptr;
}

ZEBSplashScreenViewController *ZEBSplashScreenViewController::shared()
{
    return g_shared;
}

void ZEBSplashScreenViewController::setAccountStatusSource(AccountStatusSource source)
{
    g_statusSource = std::move(source);
}

int ZEBSplashScreenViewController::pageHeightForVisibleHeight(int visibleHeight)
{
    // From 810 visible pixels on, a page has its full 600.
    if (visibleHeight - 10 >= 800)
        return 600;
    // The pages leave room for the buttons below them: page + 200 fits the screen.
    return qBound(100, visibleHeight - 210, 599);
}

QStringList ZEBSplashScreenViewController::pagesForSequence(Sequence sequence)
{
    // Each list starts with splash1, the page already on screen while the answer is awaited. The
    // error page comes second when the account is unavailable or silent, and the usage page
    // appears only when it is available. Without an answer splash6 is left out as well.
    switch (sequence) {
    case Sequence::Pending:
        return {QStringLiteral("splash1")};
    case Sequence::Available:
        return {QStringLiteral("splash1"), QStringLiteral("splash2"), QStringLiteral("splash3iCloudUsage"),
                QStringLiteral("splash4"), QStringLiteral("splash5"), QStringLiteral("splash6"),
                QStringLiteral("splashEnd")};
    case Sequence::Unavailable:
        return {QStringLiteral("splash1"), QStringLiteral("splash2iCloudError"), QStringLiteral("splash2"),
                QStringLiteral("splash4"), QStringLiteral("splash5"), QStringLiteral("splash6"),
                QStringLiteral("splashEnd")};
    case Sequence::NoAnswer:
        return {QStringLiteral("splash1"), QStringLiteral("splash2iCloudError"), QStringLiteral("splash2"),
                QStringLiteral("splash4"), QStringLiteral("splash5"), QStringLiteral("splashEnd")};
    }
    // Reached only by a value outside the enum.
    return {};
}

ZEBSplashScreenViewController::ZEBSplashScreenViewController() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("ZEBSplashScreenViewController"));
    setWindowTitle(text(QStringLiteral("SplashWindowTitle")));
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pageController"));
    m_stack->setFixedWidth(640);
    layout->addWidget(m_stack);

    m_privacyPolicySeparatorBox = new QFrame(this);
    m_privacyPolicySeparatorBox->setFrameShape(QFrame::HLine);
    m_privacyPolicySeparatorBox->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(12);
    layout->addWidget(m_privacyPolicySeparatorBox);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 12);
    m_privacyPolicyButton = new QPushButton(text(QStringLiteral("SplashPrivacyPolicy")), this);
    m_privacyPolicyButton->setObjectName(QStringLiteral("privacyPolicyButton"));
    m_privacyPolicyButton->setFlat(true);
    // Slightly faded, so that it stands back behind the other buttons.
    setOpacity(m_privacyPolicyButton, 0.75);
    connect(m_privacyPolicyButton, &QPushButton::clicked, this, &ZEBSplashScreenViewController::showPrivacyPolicy);
    m_prevBtn = new QPushButton(text(QStringLiteral("SplashBack")), this);
    m_prevBtn->setObjectName(QStringLiteral("prevBtn"));
    m_nextBtn = new QPushButton(text(QStringLiteral("SplashNext")), this);
    m_nextBtn->setObjectName(QStringLiteral("nextBtn"));
    m_continueButton = new QPushButton(text(QStringLiteral("SplashContinue")), this);
    m_continueButton->setObjectName(QStringLiteral("continueButton"));
    // A button with the focus could take keys such as the arrows for itself; without it they go to
    // the window's keyPressEvent().
    for (QPushButton *button : {m_prevBtn, m_nextBtn, m_continueButton, m_privacyPolicyButton})
        button->setFocusPolicy(Qt::NoFocus);
    connect(m_prevBtn, &QPushButton::clicked, this, &ZEBSplashScreenViewController::previous);
    connect(m_nextBtn, &QPushButton::clicked, this, &ZEBSplashScreenViewController::next);
    connect(m_continueButton, &QPushButton::clicked, this, &ZEBSplashScreenViewController::doContinue);
    bar->addWidget(m_privacyPolicyButton);
    bar->addStretch(1);
    bar->addWidget(m_prevBtn);
    bar->addWidget(m_nextBtn);
    bar->addSpacing(20);
    bar->addWidget(m_continueButton);
    layout->addLayout(bar);
    // The window always has the size its contents ask for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Must come last: it installs the first page and updates the buttons, so the stack and the
    // buttons have to exist.
    viewWillAppear();
}

ZEBSplashScreenViewController::~ZEBSplashScreenViewController()
{
    // After Continue the pointer may already name a newer window, since this one is deleted later;
    // only its own entry may be cleared.
    if (g_shared == this)
        g_shared = nullptr;
}

void ZEBSplashScreenViewController::viewWillAppear()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // The height is fixed here, before any page is made, because each page takes it over when it
    // is constructed. Without a screen it is 600.
    m_pageHeight = screen ? pageHeightForVisibleHeight(screen->availableGeometry().height()) : 600;
    m_stack->setFixedHeight(m_pageHeight);
    // Gives the window a page to show while the account has not answered.
    installSequence(Sequence::Pending);

    // The account answer and the timeout race; whichever comes first decides,
    // once, and the other is ignored.
    auto decided = std::make_shared<bool>(false);
    // Both callbacks can arrive after the window is gone, for instance when the user continues at
    // once, so they hold it weakly.
    QPointer<ZEBSplashScreenViewController> self(this);
    ZEBDispatch::after(accountStatusTimeoutSeconds, this, [self, decided] {
        if (*decided || !self)
            return;
        *decided = true;
        self->installSequence(Sequence::NoAnswer);
    });
    // The flag is tested inside the dispatched block rather than on arrival, so a timeout that
    // gets in between still wins.
    auto answer = [self, decided](ZEBCloudAccountStatus status, const ZEBError &error) {
        ZEBDispatch::main([self, decided, status, error] {
            if (*decided || !self)
                return;
            *decided = true;
            // An error makes the account unavailable even when the status beside it says
            // otherwise.
            self->installSequence(status == ZEBCloudAccountStatus::Available && error.isNull() ? Sequence::Available
                                                                                                 : Sequence::Unavailable);
        });
    };
    // The set source goes first, then the controller's database if both exist.
    if (g_statusSource) {
        g_statusSource(answer);
    } else if (ZEBCloudController *controller = ZEBCloudController::sharedController(); controller && controller->database()) {
        controller->database()->accountStatus(answer);
    } else {
        // No record store is set up: the pages say so.
        answer(ZEBCloudAccountStatus::NoAccount, ZEBError());
    }
}

// Swaps the whole list and goes back to the first page.
void ZEBSplashScreenViewController::installSequence(Sequence sequence)
{
    m_sequence = sequence;
    m_pages = pagesForSequence(sequence);
    // Removing a widget from the stack does not delete it; the page lives on in the cache and can
    // be added again.
    while (m_stack->count() > 0)
        m_stack->removeWidget(m_stack->widget(0));
    for (const QString &identifier : m_pages)
        m_stack->addWidget(pageForIdentifier(identifier));
    m_index = 0;
    m_stack->setCurrentIndex(0);
    updateButtons();
}

ZEBSplashContentViewController *ZEBSplashScreenViewController::pageForIdentifier(const QString &identifier)
{
    // This is how splash1 stays the same widget when the full list replaces the pending one.
    if (ZEBSplashContentViewController *cached = m_cache.value(identifier))
        return cached;
    // The stack is the parent, so pages are deleted with the window even while they are not in the
    // current list.
    ZEBSplashContentViewController *page =
        identifier == QLatin1String("splashEnd")
            ? new ZEBSplashEndContentViewController(m_pageHeight, m_stack)
            : new ZEBSplashContentViewController(identifier, m_pageHeight, m_stack);
    // A page's own button, centred under its text.
    auto addButton = [page](const QString &key, const QString &name, auto handler) {
        auto *button = new QPushButton(text(key), page);
        button->setObjectName(name);
        // With the page as context the connection ends when the page is deleted. The handler that
        // captures the window is covered by this too, since the window owns the stack and the
        // stack its pages.
        connect(button, &QPushButton::clicked, page, handler);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(button);
        row->addStretch(1);
        static_cast<QVBoxLayout *>(page->layout())->addLayout(row);
    };
    // Only these three pages have a button of their own; the end page adds its links itself.
    if (identifier == QLatin1String("splash2iCloudError"))
        addButton(QStringLiteral("splash2iCloudError_settings"), QStringLiteral("iCloudSettingsButton"),
                  [this] { showiCloudSettings(); });
    else if (identifier == QLatin1String("splash2"))
        addButton(QStringLiteral("splash2_apps"), QStringLiteral("appStoreButton"),
                  [] { QDesktopServices::openUrl(halvornCompanionAppsPageURL()); });
    else if (identifier == QLatin1String("splash4"))
        addButton(QStringLiteral("splash4_tips"), QStringLiteral("rulesTipsButton"),
                  [] { QDesktopServices::openUrl(rulesTipsPageURL()); });
    m_cache.insert(identifier, page);
    return page;
}

int ZEBSplashScreenViewController::selectedIndex() const
{
    return m_index;
}

ZEBSplashContentViewController *ZEBSplashScreenViewController::selectedPage() const
{
    // Null while the stack is empty.
    return qobject_cast<ZEBSplashContentViewController *>(m_stack->currentWidget());
}

void ZEBSplashScreenViewController::updateButtons()
{
    // With a single page, as in the pending list, it is both first and last, and neither Back nor
    // Next is shown.
    const bool first = m_index == 0;
    const bool last = m_index >= m_pages.size() - 1;
    // During a page change the buttons stay visible but disabled, so the bar does not jump.
    m_prevBtn->setEnabled(!first && !m_paging);
    m_prevBtn->setVisible(!first);
    m_nextBtn->setEnabled(!last && !m_paging);
    m_nextBtn->setVisible(!last);
}

void ZEBSplashScreenViewController::showPageAt(int index, bool animated)
{
    // Requests outside the list, for the current page or during a change are dropped, not queued.
    // next() and previous() rely on this and do no range check.
    if (index < 0 || index >= m_pages.size() || index == m_index || m_paging)
        return;
    const bool forward = index > m_index;
    m_index = index;
    // Set before the buttons are updated, so that they are disabled for the length of the slide.
    m_paging = true;
    updateButtons();
    QWidget *page = m_stack->widget(index);
    m_stack->setCurrentIndex(index);
    // Hides the end page's text and links before the page is painted; its entrance starts only
    // when the slide is over.
    if (auto *end = qobject_cast<ZEBSplashEndContentViewController *>(page))
        end->reset();
    if (animated && page) {
        // The new page slides in from the side it comes from.
        auto *slide = new QPropertyAnimation(page, "pos", page);
        slide->setDuration(int(pagingDurationSeconds * 1000));
        // Going forward the page starts one stack width to the right, at x 640, and going back at
        // -640.
        slide->setStartValue(QPoint(forward ? m_stack->width() : -m_stack->width(), 0));
        slide->setEndValue(QPoint(0, 0));
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    QPointer<ZEBSplashScreenViewController> self(this);
    QPointer<QWidget> shown(page);
    // Ends the change at a known time and puts the page exactly in place, whatever the animation
    // has done. The page is held weakly because rebuildPages() may have deleted it meanwhile.
    ZEBDispatch::after(animated ? pagingDurationSeconds : 0, this, [self, shown] {
        if (!self)
            return;
        if (shown)
            shown->move(0, 0);
        self->m_paging = false;
        self->updateButtons();
        // The entrance is dispatched separately, after the buttons are released, and goes to the
        // page selected at that moment, which need not be the one that slid in.
        ZEBDispatch::main(self, [self] {
            if (ZEBSplashContentViewController *current = self ? self->selectedPage() : nullptr)
                current->startAnimation();
        });
    });
}

void ZEBSplashScreenViewController::next()
{
    showPageAt(m_index + 1, true);
}

void ZEBSplashScreenViewController::previous()
{
    showPageAt(m_index - 1, true);
}

void ZEBSplashScreenViewController::keyPressEvent(QKeyEvent *event)
{
    // Keys act through the buttons' click(), so they do just what the mouse does. An arrow whose
    // button is hidden or disabled is still consumed.
    switch (event->key()) {
    case Qt::Key_Left:
        if (m_prevBtn->isVisible() && m_prevBtn->isEnabled())
            m_prevBtn->click();
        return;
    case Qt::Key_Right:
        if (m_nextBtn->isVisible() && m_nextBtn->isEnabled())
            m_nextBtn->click();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Escape counts as Continue and not as closing: the window is deleted and the backup offer
        // follows.
        m_continueButton->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ZEBSplashScreenViewController::closeEvent(QCloseEvent *event)
{
    // Closed without Continue: the window is kept, its pages are made anew on
    // the next showing, and no backup is offered.
    QWidget::closeEvent(event);
    // Read by showSplash(), so the pages are replaced only if the window is shown again.
    m_cacheStale = true;
}

void ZEBSplashScreenViewController::rebuildPages()
{
    m_cacheStale = false;
    // The stack is emptied and the cache cleared before the list is installed, or
    // pageForIdentifier() would hand out pages that are about to be deleted.
    while (m_stack->count() > 0)
        m_stack->removeWidget(m_stack->widget(0));
    for (const auto &page : std::as_const(m_cache))
        if (page)
            page->deleteLater();
    m_cache.clear();
    // Uses the list last decided on; the account is not asked again.
    installSequence(m_sequence);
}

void ZEBSplashScreenViewController::doContinue()
{
    hide();
    // Deletion waits for the event loop. Clearing the pointer now lets a showSplash() in between
    // make a new window instead of reviving this one.
    if (g_shared == this)
        g_shared = nullptr;
    deleteLater();
    // Not tied to the window, which will be gone when the delay ends; offerBackupImport() needs no
    // instance.
    ZEBDispatch::after(backupOfferDelaySeconds, [] { offerBackupImport(); });
}

void ZEBSplashScreenViewController::showiCloudSettings()
{
    ZEBPreferencesWindowController *preferences = ZEBPreferencesWindowController::sharedController();
    preferences->showWindow();
    preferences->changePreferencePane(preferences->itemWithTag(ZEBPreferencesWindowController::ICloud));
}

void ZEBSplashScreenViewController::showPrivacyPolicy()
{
    QDesktopServices::openUrl(halvornPrivacyPolicyURL());
}

QMessageBox *ZEBSplashScreenViewController::backupAlert()
{
    // Null when no offer is open.
    return g_backupAlert;
}

void ZEBSplashScreenViewController::offerBackupImport()
{
    const QString file = ZEBAppReset::rulesBackupPath();
    // Nothing is offered without a backup file, or while an earlier offer is still open.
    if (!QFileInfo(file).isFile() || g_backupAlert)
        return;
    auto *alert = new QMessageBox(QMessageBox::Question, text(QStringLiteral("BackupOfActionsFoundAlertTitle")),
                                  text(QStringLiteral("BackupOfActionsFoundAlertMsg")));
    alert->setObjectName(QStringLiteral("backupAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *import = alert->addButton(text(QStringLiteral("BAckupOfActionsFoundImport")), QMessageBox::AcceptRole);
    import->setObjectName(QStringLiteral("importButton"));
    QPushButton *discard =
        alert->addButton(text(QStringLiteral("BAckupOfActionsFoundDiscard")), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    alert->setDefaultButton(import);
    // The path is copied into the handler, which runs after this function has returned. The alert
    // is the context, so the connection ends with it.
    QObject::connect(alert, &QMessageBox::buttonClicked, alert, [import, discard, file](QAbstractButton *clicked) {
        if (clicked == discard) {
            // Discarding removes the backup at once, without a further question.
            ZEBAppReset::removeRulesBackup();
        } else if (clicked == import) {
            ZEBPreferencesWindowController *preferences = ZEBPreferencesWindowController::sharedController();
            preferences->showWindow();
            // The backup is the only copy of those rules: it goes only once they are stored.
            preferences->importRulesFromFile(QUrl::fromLocalFile(file), [](bool stored) {
                if (stored)
                    ZEBAppReset::removeRulesBackup();
            });
        }
    });
    g_backupAlert = alert;
    // open() returns at once instead of waiting for an answer, which is why the alert lives on the
    // heap and deletes itself on closing.
    alert->open();
}
