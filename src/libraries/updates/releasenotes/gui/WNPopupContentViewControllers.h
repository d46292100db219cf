/*
 * Declares the three widgets that can fill the popover of a change row's link: one for an image,
 * one for a video and one for any other web page. Each is made through its static newController(),
 * as the constructors are private, and is handed its link there. A showEvent() override and an
 * m_viewLoaded flag keep making the widget apart from loading the link. The video widget also has
 * to be stopped with pauseAndDetach(), which the change row calls when the popover is about to
 * close.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSize>
#include <QSizeF>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QMediaPlayer;
class QVideoWidget;
class QWebEngineView;

// The release-notes link popovers' contents. Each loads its link when it is
// first shown.

// Sides longer than 700 points are brought back to 700, keeping the ratio.
struct WNFittedSize {
    double width = 0;
    double height = 0;
};
WNFittedSize WNFitIntoPopover(double width, double height);

class WNPopupImageContentViewController : public QWidget
{
    Q_OBJECT
public:
    static WNPopupImageContentViewController *newController(const QUrl &url);

    QProgressBar *progInd() const { return m_progInd; }
    QLabel *imageView() const { return m_imageView; }
    QSizeF imageViewSize() const { return m_size; }
    bool isLoaded() const { return m_loaded; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    explicit WNPopupImageContentViewController(const QUrl &url);
    void viewDidLoad();
    void fit(double width, double height);

    QProgressBar *m_progInd;
    QLabel *m_imageView;
    // A default QSizeF is invalid, with both sides at -1, so imageViewSize() reports that until a
    // size is assigned.
    QSizeF m_size;
    QUrl m_imageURL;
    bool m_viewLoaded = false;
    // Kept apart from m_viewLoaded; only this flag is readable from outside, through isLoaded().
    bool m_loaded = false;
};

class WNPopupVideoContentViewController : public QWidget
{
    Q_OBJECT
public:
    static WNPopupVideoContentViewController *newController(const QUrl &url);
    ~WNPopupVideoContentViewController() override;

    QProgressBar *progInd() const { return m_progInd; }
    QVideoWidget *videoPlayer() const { return m_videoWidget; }
    QMediaPlayer *player() const { return m_player; }
    // The question mark shown when the video's size never came.
    QLabel *failureView() const { return m_failureView; }
    QSizeF videoViewSize() const { return m_size; }
    // Pauses and lets go of the player; the size wait ends with it.
    void pauseAndDetach();

    // How long the size is waited for before the question mark shows.
    static constexpr double maximumSizeWaitSeconds = 30;

protected:
    void showEvent(QShowEvent *event) override;

private:
    explicit WNPopupVideoContentViewController(const QUrl &url);
    void viewDidLoad();
    void waitForVideoSize();
    void showVideo(QSize size);
    void giveUp();

    QProgressBar *m_progInd;
    QVideoWidget *m_videoWidget;
    QLabel *m_failureView;
    // Starts out null, so users of player() must allow for a null pointer.
    QMediaPlayer *m_player = nullptr;
    QSizeF m_size;
    QUrl m_videoURL;
    bool m_viewLoaded = false;
    double m_waitStarted = 0;
    // Held through a shared pointer, so code that keeps a copy can still read the flag after this
    // widget is destroyed; atomic, so it may be read and set from different threads.
    std::shared_ptr<std::atomic_bool> m_stopped = std::make_shared<std::atomic_bool>(false);
};

class WNPopupBrowserContentViewController : public QWidget
{
    Q_OBJECT
public:
    static WNPopupBrowserContentViewController *newController(const QUrl &url);

    QWebEngineView *browserView() const { return m_browser; }
    QLabel *hostField() const { return m_hostField; }
    QToolButton *openBrowserButton() const { return m_openBrowserButton; }
    int browserTopConstraint() const { return m_top; }
    void openInBrowser();

protected:
    void showEvent(QShowEvent *event) override;

private:
    explicit WNPopupBrowserContentViewController(const QUrl &url);
    void viewDidLoad();

    // Starts out null, unlike the holder and the other controls, so browserView() may return null.
    QWebEngineView *m_browser = nullptr;
    QWidget *m_browserHolder;
    QLabel *m_hostField;
    QToolButton *m_openBrowserButton;
    int m_top = 0;
    QUrl m_webURL;
    bool m_viewLoaded = false;
};
