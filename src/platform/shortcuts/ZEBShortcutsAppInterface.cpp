/*
 * Turns calls about Shortcuts into CBOR requests to a separate service process and its replies
 * into Qt values. Each request goes through _setupXPC, which makes the shared client when there is
 * none, and carries a timeout from the protocol header. The reply lambda unpacks the array by
 * position, sometimes on the serial utility queue, and then posts the caller's callback to the
 * main queue. A missing reply takes the same path with empty values, so the callback still runs.
 */
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"

#include "platform/bookmark/ZEBBookmark.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/ipc/ZEBIPCClient.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPointer>

namespace {

// The client is a child of the application object; QPointer turns null when it is deleted, and
// _setupXPC then makes a new one.
QPointer<ZEBIPCClient> g_client;
QStringList g_commandOverride;

// Gives an empty URL for a value that is not a byte string and for a bookmark that does not
// resolve, so callers can keep it as a placeholder.
QUrl resolvedBookmarkURL(const QCborValue &value)
{
    if (!value.isByteArray())
        return {};
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(value.toByteArray());
    return resolved.isValid() ? QUrl::fromLocalFile(resolved.path) : QUrl();
}

QCborArray boolArray(const QList<bool> &flags)
{
    QCborArray array;
    for (bool flag : flags)
        array.append(flag);
    return array;
}

} // namespace

QStringList ZEBShortcutsAppInterface::defaultServiceCommand()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(dir + QStringLiteral("/../XPCServices/CorvaneShortcutsService.xpc/Contents/MacOS/"
                                                 "CorvaneShortcutsService"))};
}

void ZEBShortcutsAppInterface::setServiceCommandForTesting(const QStringList &argv)
{
    // The stored command serves a client made later; a client that already exists is switched
    // below.
    g_commandOverride = argv;
    if (g_client)
        g_client->setServiceCommand(argv.isEmpty() ? defaultServiceCommand() : argv);
}

ZEBIPCClient &ZEBShortcutsAppInterface::_setupXPC()
{
    if (!g_client) {
        const QStringList command = g_commandOverride.isEmpty() ? defaultServiceCommand() : g_commandOverride;
        g_client = new ZEBIPCClient(ZEBShortcutsServiceProtocol::serviceName(), command, QCoreApplication::instance());
    }
    return *g_client;
}

bool ZEBShortcutsAppInterface::isServiceAvailable()
{
    return _setupXPC().canReachService();
}

void ZEBShortcutsAppInterface::cleanupXPC()
{
    // Returns early because _setupXPC would create a client here just to end the service.
    if (!g_client)
        return;
    // The message has to go out before the connection is dropped. The client object stays and
    // serves the next call.
    g_client->send(ZEBShortcutsServiceProtocol::terminateWithNoReply, {});
    g_client->disconnectFromService();
}

void ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
    std::function<void(const ShortcutList &)> completion)
{
    Q_ASSERT(completion);
    // The two false flags ask for neither icons nor input status.
    _setupXPC().call(ZEBShortcutsServiceProtocol::shortcutsWithIcons, QCborArray{false, false},
                     ZEBShortcutsServiceProtocol::listTimeoutSeconds,
                     [completion](const std::optional<QCborArray> &reply) {
                         // A missing reply, an empty one and a first element that is no array all
                         // give an empty list, since QCborArray::at returns undefined past the end
                         // and toArray turns that into an empty array.
                         const QCborArray elements = reply ? reply->at(0).toArray() : QCborArray();
                         ZEBDispatch::serialUtilityQueue().async([elements, completion] {
                             ShortcutList shortcuts;
                             for (const QCborValue &element : elements) {
                                 // Entries that are no bytes or do not decode are dropped, so the
                                 // list can be shorter than the reply: of [bytes, null, bytes] at
                                 // most two Shortcuts remain.
                                 if (!element.isByteArray())
                                     continue;
                                 if (auto shortcut = ZEBShortcutObject::decodedObject(element.toByteArray()))
                                     shortcuts.push_back(std::move(shortcut));
                             }
                             ZEBDispatch::main([completion, shortcuts] { completion(shortcuts); });
                         });
                     });
}

void ZEBShortcutsAppInterface::updateShortcuts(
    const ShortcutList &shortcuts, const QList<bool> &byLoadingIconsIfNecessary, const QList<bool> &andAcceptsInputStatus,
    std::function<void(const IconURLs &, const InputStatuses &)> completionHandler)
{
    Q_ASSERT(completionHandler);
    QCborArray names;
    // A null Shortcut is sent as an empty name rather than left out, which keeps the names in step
    // with the two flag lists.
    for (const auto &shortcut : shortcuts)
        names.append(shortcut ? shortcut->name() : QString());
    _setupXPC().call(ZEBShortcutsServiceProtocol::updateShortcutsWithNames,
                     QCborArray{names, boolArray(byLoadingIconsIfNecessary), boolArray(andAcceptsInputStatus)},
                     ZEBShortcutsServiceProtocol::iconTimeoutSeconds,
                     [completionHandler](const std::optional<QCborArray> &reply) {
                         IconURLs urls;
                         InputStatuses statuses;
                         if (reply) {
                             // Each entry yields one URL, empty where nothing is known, so
                             // positions are kept. A reply of [[bytes, null], undefined] gives two
                             // URLs, the second empty, and no statuses.
                             for (const QCborValue &icon : reply->at(0).toArray())
                                 urls.append(resolvedBookmarkURL(icon));
                             for (const QCborValue &status : reply->at(1).toArray())
                                 statuses.append(status.isBool() ? std::optional<bool>(status.toBool()) : std::nullopt);
                         }
                         ZEBDispatch::main([completionHandler, urls, statuses] { completionHandler(urls, statuses); });
                     });
}

void ZEBShortcutsAppInterface::loadIconOfShortcutWithName(const QString &name,
                                                          std::function<void(const QImage &)> completionHandler)
{
    Q_ASSERT(completionHandler);
    _setupXPC().call(
        ZEBShortcutsServiceProtocol::singleIconOfShortcutWithName, QCborArray{name},
        ZEBShortcutsServiceProtocol::iconTimeoutSeconds, [completionHandler](const std::optional<QCborArray> &reply) {
            const QCborValue bytes = reply ? reply->at(0) : QCborValue();
            if (!bytes.isByteArray()) {
                ZEBDispatch::main([completionHandler] { completionHandler(QImage()); });
                return;
            }
            // The bookmark is resolved and the picture read on the utility queue, so a slow disk
            // does not hold up the main queue. A failure at either step leaves the image null, and
            // the callback gets that.
            ZEBDispatch::serialUtilityQueue().async([bytes, completionHandler] {
                const QUrl url = resolvedBookmarkURL(bytes);
                QImage image;
                if (url.isValid()) {
                    image = QImage(url.toLocalFile());
                    // Decode fully here rather than on the main queue when it is first shown.
                    if (!image.isNull())
                        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                }
                ZEBDispatch::main([completionHandler, image] { completionHandler(image); });
            });
        });
}

void ZEBShortcutsAppInterface::runShortcutWithName(const QString &name, const QString &withInput,
                                                   std::function<void(bool)> completionHandler)
{
    Q_ASSERT(completionHandler);
    runWithArguments(QCborArray{name, withInput}, std::move(completionHandler));
}

void ZEBShortcutsAppInterface::runShortcutWithNameForFile(const QString &name, const QByteArray &fileBookmark,
                                                          std::function<void(bool)> completionHandler)
{
    Q_ASSERT(completionHandler);
    // The undefined value fills the text's place, because the service tells text from file by
    // position: [name, text] or [name, undefined, bookmark].
    runWithArguments(QCborArray{name, QCborValue(QCborSimpleType::Undefined), fileBookmark}, std::move(completionHandler));
}

void ZEBShortcutsAppInterface::runWithArguments(const QCborArray &arguments, std::function<void(bool)> completionHandler)
{
    _setupXPC().call(ZEBShortcutsServiceProtocol::runShortcutWithName, arguments,
                     ZEBShortcutsServiceProtocol::runTimeoutSeconds,
                     [completionHandler](const std::optional<QCborArray> &reply) {
                         // Counts as run only when the service answers true; no reply, false and a
                         // first element of another type all give false.
                         const bool ran = reply && reply->at(0).isBool() && reply->at(0).toBool();
                         ZEBDispatch::main([completionHandler, ran] { completionHandler(ran); });
                     });
}
