#pragma once

#include <QUrl>

#include <functional>

class QWidget;

// How the site-login window is made and re-targeted; the app installs it, so
// that the commons open the window without linking the web view.
struct ZEBSiteLoginWindowFactory {
    // A window for the link (an empty link: none), not yet shown, that calls
    // `finished` once, with whether the sign-in was saved, when it closes.
    std::function<QWidget *(const QUrl &url, std::function<void(bool success)> finished)> make;
    // Points an open window at another link.
    std::function<void(QWidget *window, const QUrl &url)> reset;
};

// The one site-login window of the app.
namespace ZEBSiteLoginOpener {

void install(ZEBSiteLoginWindowFactory factory);
bool isInstalled();

// An open window is pointed at the link and keeps reporting to the completion
// it was opened with (the new one is dropped); otherwise a new window reports
// to this completion. Either way the window comes to the front. Without an
// installed window the request fails: a beep and NO.
void showLoginWindowControllerForURL(const QUrl &url, std::function<void(bool success)> completion);

// The open window, or nullptr.
QWidget *openWindow();

} // namespace ZEBSiteLoginOpener
