#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include <functional>
#include <optional>

class QProgressBar;
class QPushButton;
class QWebEngineProfile;

// A small browser on the payment provider's checkout page. Its pages keep
// their cookies between checkouts (a profile of its own in the app's private
// data folder) and cannot open further windows. Done runs the completion once.
class PaddleTippingWebViewController : public QDialog
{
    Q_OBJECT
public:
    static const QByteArray userAgentSuffix; // " ZEBLibrary_WKWebView_Tipping"

    explicit PaddleTippingWebViewController(QWidget *parent = nullptr);
    ~PaddleTippingWebViewController() override;

    std::optional<QUrl> link;
    std::optional<QString> txnID;
    std::function<void(const QString &)> completionBlock;

    // Builds the web view and loads `link`; runs once.
    void viewDidLoad();
    void done();

    QWidget *webContainerView() const { return m_webContainerView; }
    QWebEngineView *webView() const { return m_webView; }
    QPushButton *doneButton() const { return m_doneButton; }
    QProgressBar *progInd() const { return m_progInd; }

    // The checkout's browser profile, made on first use and kept for the
    // process: "<app data>/TippingCheckout" (0700).
    static QWebEngineProfile *profile();

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void setLoading(bool loading);

    QPointer<QWidget> m_webContainerView;
    QPointer<QWebEngineView> m_webView;
    QPointer<QPushButton> m_doneButton;
    QPointer<QProgressBar> m_progInd;
    bool m_loaded = false;
};
