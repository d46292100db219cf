/*
 * Shows a checkout page in a dialog with a busy bar and a Done button. The constructor builds the
 * frame, and the web view is made on the first show, so link, txnID and completionBlock have to be
 * set between the two. All dialogs share one persistent browser profile, which outlives them. Done
 * hands the transaction to the completion and then closes, while a plain dismissal closes without
 * calling it.
 */
#include "libraries/about/checkout/PaddleTippingWebViewController.h"

#include "libraries/about/tipping/BaseTippingWindowContentViewController.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

// Starts with a space because it is appended directly to the engine's own user agent.
const QByteArray PaddleTippingWebViewController::userAgentSuffix = " ZEBLibrary_WKWebView_Tipping";

namespace {

// Every request to open a window (a link with a new-window target, or a
// script) opens nothing.
class CheckoutWebView : public QWebEngineView
{
public:
    using QWebEngineView::QWebEngineView;

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType) override { return nullptr; }
};

} // namespace

// The application object owns the profile and deletes it at exit; the QPointer then reads null
// instead of dangling. The application must exist before the first call.
QWebEngineProfile *PaddleTippingWebViewController::profile()
{
    static QPointer<QWebEngineProfile> shared;
    if (!shared) {
        const QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString folder = root + QStringLiteral("/TippingCheckout");
        // The folder has to exist before its permissions can be set.
        QDir().mkpath(folder);
        // The provider's cookies are the user's business only.
        for (const QString &path : {root, folder})
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        shared = new QWebEngineProfile(QStringLiteral("ZEBLibrary_TippingCheckout"), QCoreApplication::instance());
        shared->setPersistentStoragePath(folder + QStringLiteral("/Storage"));
        shared->setCachePath(folder + QStringLiteral("/Cache"));
        shared->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        // Done inside the creation branch, so the suffix is added once and not again at each call.
        shared->setHttpUserAgent(shared->httpUserAgent() + QString::fromLatin1(userAgentSuffix));
        shared->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        // Window requests from scripts are let through to CheckoutWebView::createWindow, which
        // answers them with null.
        shared->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    }
    return shared;
}

PaddleTippingWebViewController::PaddleTippingWebViewController(QWidget *parent) : QDialog(parent)
{
    const ZEBBundle bundle = NSBundle::module(QStringLiteral("ZEBLibrary_TippingCheckout"));
    setWindowTitle(String::localizedString_Module(QStringLiteral("tipping_webview_title"), bundle));
    auto *layout = new QVBoxLayout(this);
    m_webContainerView = new QWidget(this);
    m_webContainerView->setObjectName(QStringLiteral("webContainerView"));
    auto *containerLayout = new QVBoxLayout(m_webContainerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout();
    m_progInd = new QProgressBar(this);
    m_progInd->setObjectName(QStringLiteral("progInd"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_progInd->setRange(0, 0);
    m_progInd->setTextVisible(false);
    m_progInd->setMaximumWidth(80);
    m_progInd->hide();
    m_doneButton = new QPushButton(String::localizedString_Module(QStringLiteral("tipping_webview_done"), bundle), this);
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    bar->addWidget(m_progInd);
    bar->addStretch();
    bar->addWidget(m_doneButton);
    layout->addWidget(m_webContainerView, 1);
    layout->addLayout(bar);
    resize(720, 640);
    // The lambda picks the done() without arguments, which hides QDialog::done(int) and runs the
    // completion first.
    connect(m_doneButton, &QPushButton::clicked, this, [this] { done(); });
}

PaddleTippingWebViewController::~PaddleTippingWebViewController()
{
    // The page must go before the profile it belongs to; the profile lives on.
    delete m_webView;
}

void PaddleTippingWebViewController::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    viewDidLoad();
}

// showEvent calls this at each show, and the flag keeps a second show from building another view.
// link is read here once, so changing it later loads nothing.
void PaddleTippingWebViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_webView = new CheckoutWebView(m_webContainerView);
    m_webView->setObjectName(QStringLiteral("webView"));
    // The page is a child of the view, so deleting the view in the destructor takes the page with
    // it while the profile still exists.
    auto *page = new QWebEnginePage(profile(), m_webView);
    m_webView->setPage(page);
    m_webContainerView->layout()->addWidget(m_webView);
    connect(m_webView, &QWebEngineView::loadStarted, this, [this] { setLoading(true); });
    connect(m_webView, &QWebEngineView::loadFinished, this, [this](bool) { setLoading(false); });
    setLoading(true);
    if (link)
        m_webView->load(*link);
}

void PaddleTippingWebViewController::setLoading(bool loading)
{
    if (m_progInd)
        m_progInd->setVisible(loading);
}

// The block is moved out and cleared before it runs, so a second call, even from inside the block,
// finds nothing to run. Without a txnID it receives an empty string.
void PaddleTippingWebViewController::done()
{
    if (completionBlock) {
        auto block = std::move(completionBlock);
        completionBlock = nullptr;
        block(txnID.value_or(QString()));
    }
    if (m_webView)
        m_webView->stop();
    QDialog::done(QDialog::Accepted);
}

void PaddleTippingWebViewController::reject()
{
    // Escape or the window's close button: dismissed without Done, so no
    // re-check here; the form's window watcher catches a payment later.
    if (m_webView)
        m_webView->stop();
    QDialog::reject();
}
