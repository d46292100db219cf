#pragma once

#include "platform/shortcuts/ZEBShortcutObject.h"

#include <QCborArray>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class ZEBIPCClient;

// The app's side of the Shortcuts service: one connection, made on first use
// (starting the service when it is not running) and made anew after the
// service went away. Every callback is required and runs on the main queue,
// always after the call returned. A service that cannot be reached, goes away
// or does not answer in time gives the empty answer: an empty list, no URLs
// and statuses, no image, NO.
class ZEBShortcutsAppInterface
{
public:
    ZEBShortcutsAppInterface() = delete;

    using ShortcutList = std::vector<ZEBShortcutObjectPtr>;
    // A null entry (empty URL, absent status) means "not asked or not known".
    using IconURLs = QList<QUrl>;
    using InputStatuses = QList<std::optional<bool>>;

    static void loadShortcutsWithNamesOnlyWithCompletionHandler(std::function<void(const ShortcutList &)> completion);
    static void updateShortcuts(const ShortcutList &shortcuts, const QList<bool> &byLoadingIconsIfNecessary,
                                const QList<bool> &andAcceptsInputStatus,
                                std::function<void(const IconURLs &, const InputStatuses &)> completionHandler);
    static void loadIconOfShortcutWithName(const QString &name, std::function<void(const QImage &)> completionHandler);
    static void runShortcutWithName(const QString &name, const QString &withInput,
                                    std::function<void(bool)> completionHandler);
    // A run for a finished file: the file travels as a bookmark in an
    // argument of its own, so no text can ever pose as a file.
    static void runShortcutWithNameForFile(const QString &name, const QByteArray &fileBookmark,
                                           std::function<void(bool)> completionHandler);

    // Tells the service to end and drops the connection.
    static void cleanupXPC();

    // Whether Shortcuts can be run at all: the service is running or can be started.
    static bool isServiceAvailable();

    // argv of the service program; the default lies in the app's bundle.
    static QStringList defaultServiceCommand();
    // Points the client at another service program (tests); empty restores the default.
    static void setServiceCommandForTesting(const QStringList &argv);

    static ZEBIPCClient &_setupXPC();

private:
    static void runWithArguments(const QCborArray &arguments, std::function<void(bool)> completionHandler);
};
