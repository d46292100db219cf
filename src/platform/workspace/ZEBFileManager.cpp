/*
 * Shows a file in the desktop's file manager through an asynchronous D-Bus call, with xdg-open on
 * the folder as the fallback. The function returns before the outcome is known; the rest happens
 * in the watcher's finished handler, which needs a running event loop.
 */
#include "platform/workspace/ZEBFileManager.h"

#include "platform/workspace/ZEBProcessLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>

namespace ZEBFileManager {

void revealItem(const QString &path, std::function<void()> handedOver)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // The second argument is the startup ID, left empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    // Worked out now and captured by value, because path is a reference that may be gone when the
    // answer arrives.
    const QString folder = QFileInfo(path).absolutePath();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder, handedOver = std::move(handedOver)](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             ZEBProcessLauncher::shared().startDetached({QStringLiteral("xdg-open"), folder});
                         // The watcher has no parent, so its handler has to dispose of it.
                         finished->deleteLater();
                         if (handedOver)
                             handedOver();
                     });
}

} // namespace ZEBFileManager
