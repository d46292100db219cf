/*
 * Provides the contents of the release-note popovers: a picture, a video or a web page. Each
 * constructor only builds the widgets at a provisional size, and the first show event starts the
 * loading, once. Picture and video stay hidden behind a busy indicator until their outcome is
 * known, then take a size fitted to the popover's limit and let the window adjust, or show a
 * question-mark symbol on failure. The web page keeps a fixed size and offers a button that opens
 * the same address in the browser.
 */
#include "libraries/updates/releasenotes/gui/WNPopupContentViewControllers.h"

#include "libraries/base/ZEBShownText.h"
#include "libraries/updates/releasenotes/gui/WNResources.h"
#include "libraries/base/interface/ZEBSymbols.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/network/ZEBEphemeralRequest.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QHBoxLayout>
#include <QImage>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QNetworkRequest>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWebEngineView>

namespace {

// Slightly above the fitted size, so a side equal to this value shows that it was cut, while a
// side of exactly 700 is left alone.
constexpr double kClamp = 700.01;
constexpr double kFitted = 700;
// The popovers' own size until their content knows better.
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

QProgressBar *makeSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setRange(0, 0); // indeterminate: the busy form
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    return spinner;
}

} // namespace

// Limits a size to the popover while keeping its proportions. For 1400 by 700 the width is cut to
// the clamp, the ratio is 2, and the result is 700 by 350. A size within the limit comes back
// unchanged, so small content is not enlarged.
WNFittedSize WNFitIntoPopover(double width, double height)
{
    WNFittedSize size{qMin(width, kClamp), qMin(height, kClamp)};
    // The exact comparison is sound because qMin returns the clamp value itself. The checks on
    // positive sides keep the division below from meeting a zero height.
    if ((size.width == kClamp || size.height == kClamp) && width > 0 && height > 0) {
        const double ratio = width / height;
        if (width > height) {
            size.height = kFitted / ratio;
            size.width = kFitted;
        } else if (width < height) {
            // A square matches neither branch: 1000 by 1000 stays at 700.01 on both sides, which
            // the callers round to 700.
            size.width = ratio * kFitted;
            size.height = kFitted;
        }
    }
    return size;
}

// ---------------------------------------------------------------- image

WNPopupImageContentViewController *WNPopupImageContentViewController::newController(const QUrl &url)
{
    return new WNPopupImageContentViewController(url);
}

WNPopupImageContentViewController::WNPopupImageContentViewController(const QUrl &url)
    : m_imageURL(url)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progInd = makeSpinner(this);
    m_imageView = new QLabel(this);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setScaledContents(true);
    m_size = QSizeF(kDefaultWidth, kDefaultHeight);
    m_imageView->setFixedSize(kDefaultWidth, kDefaultHeight);
    layout->addWidget(m_progInd, 0, Qt::AlignCenter);
    layout->addWidget(m_imageView, 0, Qt::AlignCenter);
}

void WNPopupImageContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again each time the widget is shown; the flag keeps a later one from
    // requesting the picture again.
    if (!m_viewLoaded) {
        m_viewLoaded = true;
        viewDidLoad();
    }
}

void WNPopupImageContentViewController::viewDidLoad()
{
    m_imageView->hide();
    m_progInd->show();
    ZEBEphemeralRequest::Options options;
    options.timeoutSeconds = 60;
    ZEBEphemeralRequest::get(m_imageURL, options, this, [this](std::optional<int>, const QByteArray &body) {
        // Any body is tried, whatever the status: an error page simply is no image.
        const QImage image = body.isEmpty() ? QImage() : QImage::fromData(body);
        if (!image.isNull()) {
            m_imageView->setPixmap(QPixmap::fromImage(image));
            m_imageView->setProperty("symbolName", QString());
            // The size in points divides the pixels by the image's device pixel ratio: 800 by 600
            // pixels at ratio 2 are fitted as 400 by 300.
            const QSizeF points = image.deviceIndependentSize();
            fit(points.width(), points.height());
        } else {
            // With scaling left on, the symbol would be stretched over the whole label, which
            // keeps its provisional size here.
            m_imageView->setScaledContents(false);
            ZEBSymbols::apply(m_imageView, QStringLiteral("questionmark.square"), 64);
        }
        m_imageView->show();
        m_progInd->hide();
        m_loaded = true;
    });
}

void WNPopupImageContentViewController::fit(double width, double height)
{
    const WNFittedSize size = WNFitIntoPopover(width, height);
    m_size = QSizeF(size.width, size.height);
    m_imageView->setFixedSize(qRound(size.width), qRound(size.height));
    // The popover was sized around the provisional content, so it has to be adjusted once the real
    // size is known.
    if (QWidget *w = window())
        w->adjustSize();
}

// ---------------------------------------------------------------- video

WNPopupVideoContentViewController *WNPopupVideoContentViewController::newController(const QUrl &url)
{
    return new WNPopupVideoContentViewController(url);
}

WNPopupVideoContentViewController::WNPopupVideoContentViewController(const QUrl &url)
    : m_videoURL(url)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progInd = makeSpinner(this);
    m_videoWidget = new QVideoWidget(this);
    m_videoWidget->setFixedSize(kDefaultWidth, kDefaultHeight);
    m_failureView = new QLabel(this);
    m_failureView->hide();
    m_size = QSizeF(kDefaultWidth, kDefaultHeight);
    layout->addWidget(m_progInd, 0, Qt::AlignCenter);
    layout->addWidget(m_videoWidget, 0, Qt::AlignCenter);
    layout->addWidget(m_failureView, 0, Qt::AlignCenter);
}

WNPopupVideoContentViewController::~WNPopupVideoContentViewController()
{
    // Uses the same flag as pauseAndDetach, which the size wait checks before it touches the
    // player.
    m_stopped->store(true);
}

void WNPopupVideoContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A second run would create another player and start another wait beside the first.
    if (!m_viewLoaded) {
        m_viewLoaded = true;
        viewDidLoad();
    }
}

void WNPopupVideoContentViewController::viewDidLoad()
{
    m_videoWidget->hide();
    m_progInd->show();
    m_player = new QMediaPlayer(this);
    m_player->setVideoOutput(m_videoWidget);
    m_player->setSource(m_videoURL);
    // The start time must be set before the first poll, which measures the elapsed time from it.
    m_waitStarted = ZEBDispatch::monotonicSeconds();
    waitForVideoSize();
}

// The player reports its size only from the main thread, so the wait is a
// 0.1-s poll there; it ends when the popover closed or after 30 s.
void WNPopupVideoContentViewController::waitForVideoSize()
{
    if (m_stopped->load() || !m_player)
        return;
    // The metadata is asked first and the video sink serves as the fallback; an empty size from
    // either counts as not known yet.
    QSize size = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
    if (!size.isValid() || size.isEmpty())
        size = m_player->videoSink() ? m_player->videoSink()->videoSize() : QSize();
    if (size.isValid() && !size.isEmpty()) {
        showVideo(size);
        return;
    }
    // Checked after the size, so a size that arrives with the last poll still shows the video. An
    // invalid medium or a player error ends the wait at once instead of using up the time limit.
    if (ZEBDispatch::monotonicSeconds() - m_waitStarted >= maximumSizeWaitSeconds
        || m_player->mediaStatus() == QMediaPlayer::InvalidMedia || m_player->error() != QMediaPlayer::NoError) {
        giveUp();
        return;
    }
    // Each poll schedules at most one successor, and none once the video is shown, the wait is
    // given up or the stop flag is set.
    ZEBDispatch::after(0.1, this, [this] { waitForVideoSize(); });
}

void WNPopupVideoContentViewController::showVideo(QSize size)
{
    m_progInd->hide();
    m_videoWidget->show();
    // Playback starts only here, so a video whose size never becomes known is not played.
    m_player->play();
    const WNFittedSize fitted = WNFitIntoPopover(size.width(), size.height());
    m_size = QSizeF(fitted.width, fitted.height);
    m_videoWidget->setFixedSize(qRound(fitted.width), qRound(fitted.height));
    if (QWidget *w = window())
        w->adjustSize();
}

void WNPopupVideoContentViewController::giveUp()
{
    m_progInd->hide();
    m_videoWidget->hide();
    ZEBSymbols::apply(m_failureView, QStringLiteral("questionmark.square"), 64);
    m_failureView->show();
}

void WNPopupVideoContentViewController::pauseAndDetach()
{
    // Set before the player is touched, so a poll still pending returns without showing the video
    // or starting playback again. None of these methods clears the flag, so a detached controller
    // does not resume.
    m_stopped->store(true);
    if (m_player) {
        m_player->pause();
        m_player->setVideoOutput(static_cast<QObject *>(nullptr));
    }
}

// ---------------------------------------------------------------- browser

WNPopupBrowserContentViewController *WNPopupBrowserContentViewController::newController(const QUrl &url)
{
    return new WNPopupBrowserContentViewController(url);
}

WNPopupBrowserContentViewController::WNPopupBrowserContentViewController(const QUrl &url)
    : m_webURL(url)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    m_hostField = new QLabel(this);
    // Plain text keeps the label from interpreting anything in the host as markup.
    m_hostField->setTextFormat(Qt::PlainText);
    m_openBrowserButton = new QToolButton(this);
    m_openBrowserButton->setText(WNResources.text(QStringLiteral("WhatsNew_OpenInBrowser")));
    connect(m_openBrowserButton, &QToolButton::clicked, this, &WNPopupBrowserContentViewController::openInBrowser);
    bar->addWidget(m_hostField, 1);
    bar->addWidget(m_openBrowserButton);
    layout->addLayout(bar);
    m_browserHolder = new QWidget(this);
    m_browserHolder->setFixedSize(640, 480);
    auto *holderLayout = new QVBoxLayout(m_browserHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browserHolder);
}

void WNPopupBrowserContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_viewLoaded) {
        m_viewLoaded = true;
        viewDidLoad();
    }
}

void WNPopupBrowserContentViewController::viewDidLoad()
{
    m_top = 35;
    // The web view is created on the first show, so a controller that is never shown does not
    // create one.
    m_browser = new QWebEngineView(m_browserHolder);
    m_browserHolder->layout()->addWidget(m_browser);
    m_browser->load(m_webURL);
    m_hostField->setText(ZEBShownText::host(m_webURL));
}

void WNPopupBrowserContentViewController::openInBrowser()
{
    // Hands over the address the controller was created with, even after the user has followed
    // links inside the view.
    ZEBLinkSchemes::openWebLink(m_webURL);
}
