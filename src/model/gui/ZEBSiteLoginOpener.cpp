/*
 * Keeps at most one sign-in window, made by a factory installed beforehand. A request reuses the
 * open window or has the factory make one, whose finish callback forgets the window before
 * reporting to the caller.
 */
#include "model/gui/ZEBSiteLoginOpener.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {

ZEBSiteLoginWindowFactory g_factory;
QPointer<QWidget> g_window;

void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

namespace ZEBSiteLoginOpener {

void install(ZEBSiteLoginWindowFactory factory)
{
    g_factory = std::move(factory);
}

bool isInstalled()
{
    return bool(g_factory.make);
}

void showLoginWindowControllerForURL(const QUrl &url, std::function<void(bool success)> completion)
{
    if (g_window) {
        if (g_factory.reset)
            g_factory.reset(g_window, url);
        bringToFront(g_window);
        return;
    }
    if (!g_factory.make) {
        qWarning("corvane: no site-login window in this build");
        QApplication::beep();
        if (completion)
            completion(false);
        return;
    }
    // The callback must exist before the window does, so both share this holder, filled in
    // afterwards. Comparing it keeps a closing window from clearing a newer one.
    auto made = std::make_shared<QPointer<QWidget>>();
    QWidget *window = g_factory.make(url, [made, completion = std::move(completion)](bool success) {
        if (g_window == *made)
            g_window = nullptr;
        if (completion)
            completion(success);
    });
    if (!window)
        return;
    *made = window;
    g_window = window;
    bringToFront(window);
}

QWidget *openWindow()
{
    return g_window;
}

} // namespace ZEBSiteLoginOpener
