/*
 * Shows one download as a table row: file icon, two lines of text, progress bar, buttons, and a
 * sender icon that appears on hover. Rows are reused, so prepareForReuse must run before a new
 * m_download is set, and setupObservers after it. From then on the download's signals update the
 * texts, the bar and the buttons. Layout depends on the size, m_secondShown and m_trailing; code
 * that changes one of these calls layoutSubviews, directly or through applyButtonRules, or leaves
 * that to its caller. Clicks are turned into actions by the rules in ZEBDownloadListLogic.
 */
#include "windows/lists/ZEBBaseDownloadTableCellView.h"

#include "downloads/ZEBDownloadController.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "sync/ZEBCloudController.h"
#include "windows/lists/ZEBBackgroundProgressView.h"
#include "windows/lists/ZEBDownloadListLogic.h"
#include "windows/lists/ZEBElidingLabel.h"
#include "windows/lists/ZEBFade.h"
#include "windows/lists/ZEBWindowHooks.h"

#include <QFileInfo>
#include <QHash>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>

using namespace ZEBDownloadListLogic;

namespace {

// Kept in a function so that it is built on first use. While it is empty, engineList() asks the
// shared controller instead.
ZEBBaseDownloadTableCellView::EngineList &engineListOverride()
{
    static ZEBBaseDownloadTableCellView::EngineList list;
    return list;
}

// Returns the list by value, so callers work on a snapshot; without a controller it is empty.
std::vector<std::shared_ptr<ZEBLocalDownload>> engineList()
{
    if (engineListOverride())
        return engineListOverride()();
    ZEBDownloadController *engine = ZEBDownloadController::sharedController();
    return engine ? engine->downloads() : std::vector<std::shared_ptr<ZEBLocalDownload>>{};
}

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Theme look-ups are slow and rows are set up on every scroll step: each icon
// is looked up once.
QIcon themeIcon(const char *name, QStyle::StandardPixmap fallback, const QWidget *widget)
{
    // The key is the name alone: the fallback passed with the first look-up of a name stays in use
    // for that name.
    static QHash<QByteArray, QIcon> cache;
    auto it = cache.find(QByteArray(name));
    if (it == cache.end())
        it = cache.insert(QByteArray(name), QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback)));
    return *it;
}

QPixmap senderIcon(quint64 type)
{
    static QHash<quint64, QPixmap> cache;
    auto it = cache.find(type);
    if (it == cache.end())
        it = cache.insert(type, QPixmap::fromImage(ZEBHostCategory::templateMacIconForType(type)));
    return *it;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", and a name without a dot gives an empty
// string.
QString extensionOf(const QString &filename)
{
    return QFileInfo(filename).suffix();
}

// An unknown length becomes -1, the same total that setupObservers passes for a download that is
// not local.
double totalOf(const ZEBLocalDownload *local)
{
    // All bits set means the server sent no length.
    return local->totalBytes() == std::numeric_limits<quint64>::max() ? -1.0 : double(local->totalBytes());
}

// The click target over the sender icon: it draws nothing, the icon under it shows.
class TransparentButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override {}
};

// File icons go to many rows at once; each image is scaled to the icon
// view once, instead of by every label it is given to.
QPixmap iconPixmap(const QImage &icon, const QLabel *view)
{
    const double ratio = view->devicePixelRatioF();
    // Scaled in device pixels to stay sharp: a 32 by 32 view at a ratio of 1.5 needs 48 by 48. The
    // size is part of the key, so screens with different ratios get their own pixmaps.
    const QSize pixels = (QSizeF(view->size()) * ratio).toSize();
    static QHash<QPair<qint64, QSize>, QPixmap> cache;
    const QPair<qint64, QSize> key(icon.cacheKey(), pixels);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QPixmap pixmap = QPixmap::fromImage(icon.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Without the ratio the label would take the 48 pixels as 48 units and draw the icon too
        // large.
        pixmap.setDevicePixelRatio(ratio);
        it = cache.insert(key, pixmap);
    }
    return *it;
}

} // namespace

ZEBBaseDownloadTableCellView::ZEBBaseDownloadTableCellView(QWidget *parent)
    : QWidget(parent),
      m_iconView(new QLabel(this)),
      m_titleField(new ZEBElidingLabel(this)),
      m_subtitleField(new ZEBElidingLabel(this)),
      m_progView(new ZEBBackgroundProgressView(this)),
      m_firstButton(new QToolButton(this)),
      m_secondButton(new QToolButton(this)),
      m_thirdButton(new TransparentButton(this)),
      m_addedFromIconView(new QLabel(this)),
      m_verticalLine(new QFrame(this))
{
    // The bar goes behind its siblings, since it fills the whole row.
    m_progView->lower();
    // Clicks on the icons and texts go through to what lies beneath, so these labels never take a
    // click meant for the row.
    for (QLabel *label : {m_iconView, m_titleField, m_subtitleField, m_addedFromIconView})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_addedFromIconView->setScaledContents(true);
    QFont title = font();
    title.setPointSizeF(13);
    m_titleField->setFont(title);
    QFont subtitle = font();
    subtitle.setPointSizeF(11);
    m_subtitleField->setFont(subtitle);
    m_subtitleField->setForegroundRole(QPalette::PlaceholderText);
    m_verticalLine->setFrameShape(QFrame::VLine);
    m_verticalLine->setFrameShadow(QFrame::Plain);
    for (QToolButton *button : {m_firstButton, m_secondButton, m_thirdButton}) {
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(14, 14));
    }
    styleFirstButton();
    setSecondButtonLook(false);
    connect(m_firstButton, &QToolButton::clicked, this, [this] { firstButtonClicked(); });
    connect(m_secondButton, &QToolButton::clicked, this, &ZEBBaseDownloadTableCellView::secondButtonAction);
    connect(m_thirdButton, &QToolButton::clicked, this, &ZEBBaseDownloadTableCellView::thirdButtonAction);
    // The height is fixed before the first layout, which centres the icons and buttons by it.
    setFixedHeight(rowHeight);
    prepareForReuse();
    layoutSubviews();
}

ZEBBaseDownloadTableCellView::~ZEBBaseDownloadTableCellView()
{
    // The connections go first, because their handlers read m_download.
    clearObservers();
    m_download.reset();
}

void ZEBBaseDownloadTableCellView::setEngineListForTesting(EngineList list)
{
    // Passing an empty function brings the shared controller's list back.
    engineListOverride() = std::move(list);
}

void ZEBBaseDownloadTableCellView::styleFirstButton()
{
    m_firstButton->setIcon(themeIcon("window-close", QStyle::SP_TitleBarCloseButton, this));
}

// Sets the tooltip along with the icon. Code that wants the button without a tooltip must clear it
// afterwards, as applyButtonRules does for a hidden button.
void ZEBBaseDownloadTableCellView::setSecondButtonLook(bool retry)
{
    if (retry) {
        m_secondButton->setIcon(themeIcon("view-refresh", QStyle::SP_BrowserReload, this));
        m_secondButton->setToolTip(text("TableViewRowActionRetryDownload"));
    } else {
        m_secondButton->setIcon(themeIcon("system-search", QStyle::SP_FileDialogContentsView, this));
        m_secondButton->setToolTip(text("TableViewRowActionRevealDownload"));
    }
}

double ZEBBaseDownloadTableCellView::effectiveStandardButtonAlphaValue() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5 ? 0.9 : 0.6;
}

// Fills the row from m_download and follows its changes. Connections are added to those already
// held, so without a clearObservers before it each signal would be handled twice. The file icon is
// not loaded here; loadFileIcon runs from here only once the name or URL changes.
void ZEBBaseDownloadTableCellView::setupObservers()
{
    if (!m_download)
        qFatal("representedDownload must not be nil");
    ZEBDownload *d = m_download.get();
    m_connections << connect(d, &ZEBDownload::downloadStateChanged, this,
                             &ZEBBaseDownloadTableCellView::downloadStateChanged);
    if (!d->macRecordID().isEmpty())
        m_iconView->setToolTip(ZEBShownText::readOnlyLink(d->url()));

    // Names and texts come from servers, pages and other computers: they
    // are drawn as they read, never as a bidirectional control turns them.
    m_titleField->setText(d->shownFilename());
    m_subtitleField->setText(ZEBShownText::name(d->statusString()));
    const auto showName = [this] {
        m_titleField->setText(m_download->shownFilename());
        loadFileIcon();
    };
    // The icon is chosen by the shown name's extension, so a new name also needs a new icon.
    m_connections << connect(d, &ZEBDownload::filenameChanged, this, showName);
    m_connections << connect(d, &ZEBDownload::urlChanged, this, showName);
    m_connections << connect(d, &ZEBDownload::statusStringChanged, this,
                             [this] { m_subtitleField->setText(ZEBShownText::name(m_download->statusString())); });

    resetHover();

    // The sender is looked up by record ID, this computer first and then the registered devices.
    // m_sender is empty at this point if clearObservers ran, and it stays empty when no device
    // matches.
    const QString from = d->fromDeviceID();
    if (!from.isEmpty()) {
        if (ZEBCloudController *cloud = ZEBCloudController::sharedController()) {
            auto local = cloud->localDevice();
            if (local && local->recordID() == from) {
                m_sender = local;
            } else {
                for (const auto &device : cloud->registeredDevices()) {
                    if (device && device->recordID() == from) {
                        m_sender = device;
                        break;
                    }
                }
            }
        }
    }
    if (m_sender) {
        m_connections << connect(m_sender.get(), &ZEBRegisteredDevice::nameChanged, this,
                                 &ZEBBaseDownloadTableCellView::updateSenderName);
        updateSenderName();
    } else {
        m_addedFromIconView->setPixmap(senderIcon(0));
        const QString unknown = text("BaseDownloadTableCellViewAddedFromUnknown");
        m_addedFromIconView->setToolTip(unknown);
        m_thirdButton->setToolTip(unknown);
    }

    if (auto *local = dynamic_cast<ZEBLocalDownload *>(d)) {
        m_connections << connect(local, &ZEBLocalDownload::bytesChanged, this,
                                 &ZEBBaseDownloadTableCellView::updateProgress);
        // showValues and not setValues: the bar must stand at once and not move there from the
        // previous download's width.
        m_progView->showValues(local->downloadState(), double(local->bytesLoaded()), totalOf(local));
    } else {
        m_progView->showValues(d->downloadState(), -1, -1);
    }

    const ZEBDownloadState s = d->downloadState();
    // The order matters: a state that offers a retry is caught before the finished test, so its
    // second button shows the retry icon. In a state that fits none of the branches, the first
    // button keeps the empty tooltip left by prepareForReuse.
    if (secondButtonRetries(s)) {
        setSecondButtonLook(true);
        m_firstButton->setToolTip(text("RemoveDownloadFromListTooltip"));
    } else if (d->downloadStateIsFinished()) {
        setSecondButtonLook(false);
        m_firstButton->setToolTip(text("RemoveDownloadFromListTooltip"));
    } else if (ZEBDownloadStateRules::isWaiting(s) || ZEBDownloadStateRules::isRunning(s)) {
        m_firstButton->setToolTip(text(d->macRecordID().isEmpty() ? "AssignDownloadTooltip" : "CancelDownloadTooltip"));
    }
    applyButtonRules();
}

// Runs on every bytesChanged. setValues merges the calls of one event loop turn into one redraw,
// so frequent signals stay cheap. For a download that is not local it does nothing, and
// downloadStateChanged sets the bar's state itself.
void ZEBBaseDownloadTableCellView::updateProgress()
{
    auto *local = dynamic_cast<ZEBLocalDownload *>(m_download.get());
    if (!local)
        return;
    m_progView->setValues(local->downloadState(), double(local->bytesLoaded()), totalOf(local));
}

void ZEBBaseDownloadTableCellView::clearObservers()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_sender.reset();
}

void ZEBBaseDownloadTableCellView::prepareForReuse()
{
    clearObservers();
    m_download.reset();
    // An icon still being made for the old download now carries an outdated token and is dropped
    // when it arrives.
    ++m_iconToken;
    m_titleField->clear();
    m_subtitleField->clear();
    // Set before stopSecondButtonSlide, which puts a button caught in mid-slide where this flag
    // says: hidden, under the first button.
    m_secondShown = false;
    m_addedFromIconView->clear();
    // Each change of a tooltip posts an event: only tooltips that are set are cleared.
    for (QWidget *widget : {static_cast<QWidget *>(m_secondButton), static_cast<QWidget *>(m_addedFromIconView),
                            static_cast<QWidget *>(m_thirdButton), static_cast<QWidget *>(m_firstButton),
                            static_cast<QWidget *>(m_iconView)}) {
        if (!widget->toolTip().isEmpty())
            widget->setToolTip(QString());
    }
    // The action belongs to the old download. Until a new one is set, a plain click on the sender
    // icon does nothing.
    m_thirdButtonActionBlock = nullptr;
    m_iconView->clear();
    stopSecondButtonSlide();
    resetHover();
    // No layout here: setupObservers lays the row out once for the new
    // download's buttons. Laying it out for "no second button" first would
    // hide and move that button and shift the texts, only to undo it for
    // every reused row that shows one again.
}

// Sets the icon from the cache, or has it made on the utility queue and set back on the main
// thread. After a change of name the old icon stays until the new one arrives.
void ZEBBaseDownloadTableCellView::loadFileIcon()
{
    if (!m_download)
        return;
    const quint64 token = ++m_iconToken;
    const QString extension = extensionOf(m_download->shownFilename());
    // Three times the view's size, 96 by 96 for the 32 by 32 view, so that there are enough pixels
    // for screens with a ratio of up to 3.
    const QSize size(m_iconView->width() * 3, m_iconView->height() * 3);
    // An icon made before is set at once: no trip through the queue, and no
    // second paint of the row when it comes back.
    const QImage made = ZEBCorvaneCommonsWidgets::cachedIconForFileType(extension, size);
    if (!made.isNull()) {
        m_iconView->setPixmap(iconPixmap(made, m_iconView));
        return;
    }
    // The row may be deleted while the icon is being made. The pointer is merely carried through
    // the worker and is tested on the main thread, where widgets live.
    QPointer<ZEBBaseDownloadTableCellView> cell(this);
    ZEBCorvaneCommons::utilitySerialQueue().async([cell, token, extension, size] {
        const QImage icon = ZEBCorvaneCommonsWidgets::iconForFileType(extension, size);
        ZEBDispatch::main([cell, token, icon] {
            // Lets just the latest request through. If request 5 is under way when the row is
            // reused, the token goes to 6 and the next load makes it 7, so the result of 5 is
            // ignored.
            if (cell && cell->m_iconToken == token)
                cell->m_iconView->setPixmap(iconPixmap(icon, cell->m_iconView));
        });
    });
}

void ZEBBaseDownloadTableCellView::updateSenderName()
{
    if (!m_sender || !m_download || m_sender->recordID() != m_download->fromDeviceID())
        return;
    QString tooltip = ZEBLocalizedText::format(QStringLiteral("BaseDownloadTableCellViewAddedFrom"), {m_sender->name()});
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    // Compares the device objects, not their IDs: the appendix is added when the sender is the
    // object the cloud controller holds for this computer.
    if (cloud && cloud->localDevice() == m_sender)
        tooltip += text("MacsWindowThisMacNameThisMacAppendix");
    m_addedFromIconView->setToolTip(tooltip);
    // The button lies over the icon and the icon lets the mouse through, so this is the tooltip
    // the pointer meets; both get the same text.
    m_thirdButton->setToolTip(tooltip);
    m_addedFromIconView->setPixmap(senderIcon(m_sender->type()));
}

void ZEBBaseDownloadTableCellView::downloadStateChanged()
{
    if (!m_download)
        return;
    const ZEBDownloadState s = m_download->downloadState();
    updateProgress();
    // updateProgress skips downloads that are not local. Their progress and total stay at the -1
    // given in setupObservers.
    if (!dynamic_cast<ZEBLocalDownload *>(m_download.get()))
        m_progView->setState(s);
    if (m_download->downloadStateIsFinished() || secondButtonRetries(s)) {
        m_firstButton->setToolTip(text("RemoveDownloadFromListTooltip"));
        setSecondButtonLook(secondButtonRetries(s));
    } else if (s == ZEBDownloadStateWaitingInQueue || s == ZEBDownloadStateDownloading) {
        m_firstButton->setToolTip(text("CancelDownloadTooltip"));
        m_secondButton->setToolTip(QString());
    } else {
        m_secondButton->setToolTip(QString());
    }
    // Animated, as the row is already on show and the second button may come or go with the new
    // state.
    applyButtonRules(true);
}

// Decides whether the second button shows, then lays the row out. The button slides when that
// answer changes and animation is possible; otherwise it is shown or hidden at once.
void ZEBBaseDownloadTableCellView::applyButtonRules(bool animated)
{
    const bool isLocal = dynamic_cast<ZEBLocalDownload *>(m_download.get()) != nullptr;
    const bool shown = m_download && secondButtonVisible(m_download->downloadState(), isLocal);
    const bool changed = shown != m_secondShown;
    m_secondShown = shown;
    if (!shown && !m_secondButton->toolTip().isEmpty())
        m_secondButton->setToolTip(QString());
    if (animated && changed && ZEBFade::canAnimate(this)) {
        slideSecondButton();
    } else if (!m_secondSlideEnd.isValid()) {
        m_secondButton->setVisible(shown);
    }
    // Must follow the start of the slide: layoutSubviews leaves the button's place to the
    // animation only if it is already running.
    layoutSubviews();
}

// Worked example: in a row 400 wide, with kButtonSize taken as 20, the first button is at 400 - 8
// - 20 = 372 and the shown second button at 372 - 8 - 20 = 344.
QPoint ZEBBaseDownloadTableCellView::secondButtonPosition(bool shown) const
{
    // Hidden, it lies under the first button, from where it slides out to the left.
    const int firstX = width() - 8 - kButtonSize;
    return QPoint(shown ? firstX - 8 - kButtonSize : firstX, (height() - kButtonSize) / 2);
}

void ZEBBaseDownloadTableCellView::slideSecondButton()
{
    const double seconds = ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(true);
    const bool shown = m_secondShown;
    // The end of an earlier slide would otherwise fire in the middle of this one and stop it.
    m_secondSlideEnd.cancel();
    // Needed in both directions: a button on its way out must stay visible until it has faded.
    m_secondButton->show();
    ZEBFade::start(m_secondButton, shown ? 0.0 : 1.0, shown ? 1.0 : 0.0, seconds);
    if (!m_secondSlide) {
        m_secondSlide = new QPropertyAnimation(m_secondButton, "pos", this);
        m_secondSlide->setEasingCurve(QEasingCurve::OutCubic);
    }
    m_secondSlide->stop();
    m_secondSlide->setDuration(int(seconds * 1000));
    // Starts where the button is now, so a slide turned round halfway goes back from there.
    m_secondSlide->setStartValue(m_secondButton->pos());
    m_secondSlide->setEndValue(secondButtonPosition(shown));
    m_secondSlide->start();
    m_secondSlideEnd = ZEBDispatch::after(seconds, this, [this] { stopSecondButtonSlide(); });
}

void ZEBBaseDownloadTableCellView::stopSecondButtonSlide()
{
    // Read before the token is cancelled and replaced, since the token is one of the signs that a
    // slide is under way.
    const bool sliding = m_secondSlideEnd.isValid() || ZEBFade::isFading(m_secondButton)
                         || (m_secondSlide && m_secondSlide->state() == QAbstractAnimation::Running);
    m_secondSlideEnd.cancel();
    // An empty token tells applyButtonRules that no slide is pending, so it sets the visibility
    // itself again.
    m_secondSlideEnd = ZEBDispatchToken();
    if (!sliding)
        return; // the button already stands where the last layout put it
    if (m_secondSlide)
        m_secondSlide->stop();
    ZEBFade::finish(m_secondButton);
    m_secondButton->setVisible(m_secondShown);
    // The place is worked out anew, because the row may have been resized after the animation got
    // its end value.
    m_secondButton->move(secondButtonPosition(m_secondShown));
}

// Puts the row into its state without the pointer, with no animation. It sets m_trailing but does
// not lay out; the caller must do so for the texts to get their width back.
void ZEBBaseDownloadTableCellView::resetHover()
{
    m_hoverEnd.cancel();
    if (m_trailingAnimation)
        m_trailingAnimation->stop();
    m_hovered = false;
    m_trailing = kTrailing;
    ZEBFade::finish(m_addedFromIconView);
    ZEBFade::finish(m_verticalLine);
    m_addedFromIconView->hide();
    m_verticalLine->hide();
}

void ZEBBaseDownloadTableCellView::layoutSubviews()
{
    const int W = width(), H = height();
    // Rows are set up on every scroll step; a layout that would come out the same is skipped.
    const LayoutKey key{W, H, m_secondShown, m_trailing};
    // Whatever else comes to affect the layout must go into LayoutKey too, or a change of it alone
    // is skipped here.
    if (key == m_laidOutFor)
        return;
    m_laidOutFor = key;
    m_progView->setGeometry(0, 0, W, H);
    m_iconView->setGeometry(16, (H - 32) / 2, 32, 32);
    const int button = kButtonSize;
    const int firstX = W - 8 - button;
    m_firstButton->setGeometry(firstX, (H - button) / 2, button, button);
    const int secondX = firstX - 8 - button;
    // A sliding button is moved by its animation.
    if (!m_secondSlide || m_secondSlide->state() != QAbstractAnimation::Running)
        m_secondButton->setGeometry(QRect(secondButtonPosition(m_secondShown), QSize(button, button)));
    const int buttonsLeft = m_secondShown ? secondX : firstX;
    // The sender icon and line take 40 pixels left of the buttons: a gap of 8, the icon's 24, and
    // 8 more to the line. On hover m_trailing keeps the texts back from that side.
    const int senderX = buttonsLeft - 8 - 24;
    m_addedFromIconView->setGeometry(senderX, (H - 24) / 2, 24, 24);
    m_thirdButton->setGeometry(senderX, (H - 24) / 2, 24, 24);
    m_verticalLine->setGeometry(senderX - 8, 8, 1, H - 16);
    // Texts start at 64: a margin of 16, the 32 wide icon and a gap of 16. In a narrow row the
    // difference can fall below zero, so it is held at 0.
    const int textWidth = std::max(0, buttonsLeft - m_trailing - 64);
    // Each line as tall as its font, so underscores and descenders stay in it;
    // the title stands on the middle, the status line hangs from it.
    const int titleHeight = std::max(18, m_titleField->fontMetrics().height());
    const int subtitleHeight = std::max(16, m_subtitleField->fontMetrics().height());
    // In a row 48 high with a title height of 18, the title runs from 5 to 23 and the status line
    // starts at 25, which leaves 2 pixels between them.
    m_titleField->setGeometry(64, H / 2 - 1 - titleHeight, textWidth, titleHeight);
    m_subtitleField->setGeometry(64, H / 2 + 1, textWidth, subtitleHeight);
    // Keeps the click target above its siblings, the sender icon among them.
    m_thirdButton->raise();
}

void ZEBBaseDownloadTableCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void ZEBBaseDownloadTableCellView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void ZEBBaseDownloadTableCellView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    mouseEntered();
}

void ZEBBaseDownloadTableCellView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}

// Shows the sender icon and line and shortens the texts at once to make room. While help is
// showing nothing changes, so moving the pointer across other rows does not disturb them.
void ZEBBaseDownloadTableCellView::mouseEntered()
{
    if (ZEBWindowHooks::installed().isHelpShowing())
        return;
    // A fade-out still under way would otherwise end in resetHover and hide the icon beneath the
    // pointer.
    m_hoverEnd.cancel();
    if (m_trailingAnimation)
        m_trailingAnimation->stop();
    m_hovered = true;
    m_trailing = kHoverTrailing;
    layoutSubviews();
    // Read before show(), which would make it true. A row already fully hovered does not fade in
    // again when thirdButtonAction calls this method.
    const bool wasShown = m_addedFromIconView->isVisible();
    m_addedFromIconView->show();
    m_verticalLine->show();
    if (!ZEBFade::canAnimate(this)) {
        ZEBFade::finish(m_addedFromIconView);
        ZEBFade::finish(m_verticalLine);
        return;
    }
    // Fades in from where a fade-out got to, or from nothing.
    if (!wasShown || ZEBFade::isFading(m_addedFromIconView)) {
        ZEBFade::start(m_addedFromIconView, 0.0, 1.0, ZEBFade::kDefaultSeconds);
        ZEBFade::start(m_verticalLine, 0.0, 1.0, ZEBFade::kDefaultSeconds);
        m_hoverEnd = ZEBDispatch::after(ZEBFade::kDefaultSeconds, this, [this] {
            ZEBFade::finish(m_addedFromIconView);
            ZEBFade::finish(m_verticalLine);
        });
    }
}

// Undoes mouseEntered, but keeps the row in its hover state while help is showing at its sender
// icon, so the popup does not lose the icon it points to.
void ZEBBaseDownloadTableCellView::mouseExited()
{
    if (ZEBWindowHooks::installed().isHelpShowingAtView(m_addedFromIconView))
        return;
    if (!m_hovered && m_addedFromIconView->isHidden())
        return; // nothing to undo: rows the pointer never entered
    m_hoverEnd.cancel();
    m_hovered = false;
    if (!ZEBFade::canAnimate(this)) {
        resetHover();
        layoutSubviews();
        return;
    }
    // The sender icon and line fade out while the texts widen back.
    ZEBFade::start(m_addedFromIconView, 1.0, 0.0, ZEBFade::kDefaultSeconds);
    ZEBFade::start(m_verticalLine, 1.0, 0.0, ZEBFade::kDefaultSeconds);
    if (!m_trailingAnimation) {
        m_trailingAnimation = new QVariantAnimation(this);
        m_trailingAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_trailingAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // A changed m_trailing gives a new LayoutKey, so each new value really moves the
            // texts.
            m_trailing = value.toInt();
            layoutSubviews();
        });
    }
    m_trailingAnimation->stop();
    m_trailingAnimation->setDuration(int(ZEBFade::kDefaultSeconds * 1000));
    // Starts from the present value, which may lie between the two constants if an earlier
    // widening was interrupted.
    m_trailingAnimation->setStartValue(m_trailing);
    m_trailingAnimation->setEndValue(kTrailing);
    m_trailingAnimation->start();
    // The timer and the animation last equally long and may end in either order. resetHover stops
    // the animation and sets kTrailing itself, so the result is the same.
    m_hoverEnd = ZEBDispatch::after(ZEBFade::kDefaultSeconds, this, [this] {
        resetHover();
        layoutSubviews();
    });
}

void ZEBBaseDownloadTableCellView::firstButtonAction()
{
    // The Option key and the engine's list go in because the rules may pick more downloads than
    // this row's. The loops run over the lists in action, so a cancel that changes the engine's
    // own list does not disturb them.
    const ButtonAction action = ZEBDownloadListLogic::firstButtonAction(
        m_download, ZEBCorvaneCommons::onlyOptionPressed(), engineList());
    for (const auto &d : action.cancel)
        d->cancelWithCompletionHandler({});
    for (const auto &d : action.remove)
        d->deleteWithCompletionHandler({});
}

void ZEBBaseDownloadTableCellView::secondButtonAction()
{
    const bool isLocal = dynamic_cast<ZEBLocalDownload *>(m_download.get()) != nullptr;
    const ButtonAction action = ZEBDownloadListLogic::secondButtonAction(
        m_download, isLocal, ZEBCorvaneCommons::onlyOptionPressed(), engineList());
    for (const auto &d : action.retry)
        d->retryWithCompletionHandler({});
    // A preview takes precedence over revealing the file when both are set. The row takes the
    // keyboard focus before the preview opens.
    if (action.quickLook) {
        setFocus();
        ZEBWindowHooks::installed().showPreview(std::dynamic_pointer_cast<ZEBLocalDownload>(m_download), m_iconView);
        setSecondButtonLook(false);
        m_secondButton->setStyleSheet(QString());
    } else if (action.reveal) {
        m_download->showFinishedDownloadInFinder();
    }
}

void ZEBBaseDownloadTableCellView::thirdButtonAction()
{
    // With Control alone held down, the click counts as a request for the context menu and the
    // row's own action is skipped.
    if (ZEBCorvaneCommons::onlyControlPressed()) {
        emit contextMenuRequested();
        return;
    }
    if (!m_thirdButtonActionBlock)
        return;
    // Comes before the block, because mouseEntered does nothing once help is showing, and the
    // block may open it.
    mouseEntered();
    // Works on a copy: if the row is reused during the call, prepareForReuse clears the member,
    // which would destroy the function while it runs.
    const ThirdButtonAction block = m_thirdButtonActionBlock;
    block(m_download);
}
