#pragma once

#include "app/sitelogin/ZEBLoginPageRule.h"

#include <QList>
#include <QNetworkCookie>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

#include <QDialog>
class QLineEdit;
#include <QMessageBox>
class QProgressBar;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class ZEBResponseProbe;

// A small browser in which the user signs in to a site. On Done and after
// the user agreed, the cookies the site set while the window was open get a
// far-future expiry, go into the shared cookie storage every download uses
// and are uploaded, so that downloads needing the sign-in work on every
// machine. The web view starts from the shared cookies and keeps nothing of
// its own between openings.
class ZEBLoginWindowController : public QWidget
{
    Q_OBJECT
public:
    static inline const QString userAgent = QStringLiteral(
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.3 "
        "Safari/605.1.15");
    // How long loading waits for the web view to echo the seeded cookies.
    static constexpr double seedingTimeoutSeconds = 2;
    static constexpr double loadRetrySeconds = 0.1;

    // The completion runs once: YES after the cookies were saved, NO when the
    // window closes otherwise.
    ZEBLoginWindowController(const QUrl &url, std::function<void(bool)> completionHandler, QWidget *parent = nullptr);
    ~ZEBLoginWindowController() override;

    // Makes this the site-login window the commons open.
    static void install();
    // Where harvested cookies are uploaded; the default is the shared cloud
    // controller. The done callback runs when the upload ended, whatever its outcome.
    using CookieUploader = std::function<void(const QList<QNetworkCookie> &, std::function<void()> done)>;
    static void setCookieUploader(CookieUploader uploader);

    // Whether a failed load of the typed text may be tried again over plain
    // http: only when the user typed no scheme, and only after a connection or
    // name lookup failure, never a certificate or TLS one.
    static bool shouldRetryOverHTTP(bool schemeWasTyped, int errorDomain, int errorCode);

    // The largest page the window shows, and whether a page whose header
    // announces this Content-Type and Content-Length may be shown.
    static constexpr qint64 maxPageBytes = ZEBLoginPageRule::maxPageBytes;
    static bool pageMayBeShown(const QByteArray &contentType, const QByteArray &contentLength)
    {
        return ZEBLoginPageRule::mayBeShown(contentType, contentLength);
    }

    void resetWithURL(const QUrl &url);
    void loadSite();
    void done_();

    bool initialCookiesSet() const { return m_initialCookiesSet; }
    bool isShowingAlert() const { return m_isShowingAlert; }
    bool isSyncingCookies() const { return m_isSyncingCookies; }
    QWebEngineView *webView() const { return m_webView; }
    QLineEdit *urlField() const { return m_urlField; }
    QPushButton *saveButton() const { return m_saveButton; }
    QMessageBox *saveAlert() const { return m_alert; }
    // Whether the header of a page about to load is being asked for.
    bool isCheckingPage() const { return m_pageCheck != nullptr; }
    // The cookies the web view holds, as its store reported them.
    QList<QNetworkCookie> webViewCookies() const { return m_webCookies; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowDidLoad();
    void seedCookies();
    void cookieAdded(const QNetworkCookie &cookie);
    void cookieRemoved(const QNetworkCookie &cookie);
    bool acceptNavigation(const QUrl &url, int type, bool isMainFrame);
    void checkPage(const QUrl &url);
    void cancelPageCheck();
    void loadingChanged(bool loading);
    void loadFinished(bool ok);
    void answerAlert(int choice);
    void alertShowHelp();
    void saveCookies();
    void finishSaving();
    void windowWillClose();

    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_webView = nullptr;
    QLineEdit *m_urlField = nullptr;
    QPushButton *m_saveButton = nullptr;
    QProgressBar *m_progInd = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QDialog> m_loadingSheet;
    ZEBResponseProbe *m_pageCheck = nullptr;
    // The one page whose header passed, on its way into the web view.
    QUrl m_checkedURL;
    QUrl m_initialURL;
    std::function<void(bool)> m_completionHandler;
    QList<QNetworkCookie> m_webCookies;
    // Seeded cookies not yet echoed by the web view's store.
    QList<QNetworkCookie> m_pendingSeeds;
    quint64 m_seedGeneration = 0;
    bool m_initialCookiesSet = false;
    bool m_isShowingAlert = false;
    bool m_isSyncingCookies = false;
    // Whether the text being loaded had its scheme typed by the user.
    bool m_schemeWasTyped = true;
    bool m_retriedOverHTTP = false;
    bool m_closed = false;
};
