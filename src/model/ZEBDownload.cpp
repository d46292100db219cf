/*
 * Holds the fields of a link request, archives them, and turns each change into status text and an
 * upload. The setters store a value, call noteChange() and mostly emit a signal; updateFilename()
 * and updateURL() call them, clear the synced flag and pass on to uploadChanges(), which has the
 * shared cloud controller do the upload. Cancel and retry are state changes through
 * updateFilename(), and each registers the other as its undo step. Delete goes straight to the
 * controller, and its undo works from values captured beforehand, since the request itself will be
 * gone.
 */
#include "model/ZEBDownload.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCloudControlling.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDeliveredNotifications.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/undo/ZEBUndoManager.h"

#include <QCoreApplication>
#include <QPointer>

ZEB_REGISTER_ARCHIVE_CLASS(ZEBDownload, "ZEBBaseSyncObject", &ZEBDownload::decode)

namespace {

// Looks for the record ID at ck/qry/rid in the payload, then at ck/qry/af/rID. A missing level
// reads as an empty map or string, so an incomplete payload matches no real ID; the caller must
// rule out an empty recordID, which would match every such push.
bool isPushAboutRecord(const ZEBDeliveredNotifications::Notification &notification, const QString &recordID)
{
    // Either sign of a push is enough: the flag, or an "aps" entry in the payload.
    if (!notification.fromPush && !notification.userInfo.contains(QStringLiteral("aps")))
        return false;
    const QVariantMap query = notification.userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap();
    if (query.value(QStringLiteral("rid")).toString() == recordID)
        return true;
    // A cross-device notification record names the request it is about.
    return query.value(QStringLiteral("af")).toMap().value(QStringLiteral("rID")).toString() == recordID;
}

} // namespace

// Both texts start empty rather than null because encodeWithCoder() writes them without a null
// check. The sender's device ID stays null, which keeps it out of the archive until it is set.
ZEBDownload::ZEBDownload()
{
    m_macRecordID = QStringLiteral("");
    m_statusString = QStringLiteral("");
}

ZEBDownload::~ZEBDownload() = default;

// The base set for this class plus the value types its fields use. The undo of a delete passes
// this set when it unarchives a finished request.
QSet<QString> ZEBDownload::encodingClasses()
{
    QSet<QString> classes = encodingClassesFor(QStringLiteral("ZEBDownload"));
    classes.unite({ZEBArchiveClasses::URL, ZEBArchiveClasses::Date,
                   ZEBArchiveClasses::String, ZEBArchiveClasses::Array, ZEBArchiveClasses::Dictionary});
    return classes;
}

ZEBCodingPtr ZEBDownload::decode(ZEBKeyedUnarchiver &decoder)
{
    return decodeAs<ZEBDownload>(decoder);
}

// The order matters: the base fields come first, the link is read before the status text that is
// compared with it, and the assignment date is settled last, once the Mac identifier is known.
void ZEBDownload::decodeWithCoder(ZEBKeyedUnarchiver &decoder)
{
    ZEBBaseSyncObject::decodeWithCoder(decoder);
    m_dateAssigned = decoder.decodeDate(QStringLiteral("dateAssigned"));
    m_ignoresRules = decoder.decodeBool(QStringLiteral("ignoresRules"));
    m_url = decoder.decodeURL(QStringLiteral("url"));
    // The setter turns a null name into an empty one, so an archive without this key still gives a
    // usable value.
    setExternalAppUsedToDownload(ZEBShownText::name(decoder.decodeString(QStringLiteral("externalAppUsedToDownload"))));
    // Without the key the name stays null, and encodeWithCoder() then leaves it out again, so "no
    // name" and "empty name" stay distinct across a round trip.
    if (decoder.containsValue(QStringLiteral("filename")))
        m_filename = decoder.decodeString(QStringLiteral("filename"));
    m_filesize = decoder.decodeInt64(QStringLiteral("filesize"));
    m_downloadState = ZEBDownloadState(decoder.decodeInt64(QStringLiteral("downloadState")));
    m_macRecordID = decoder.decodeString(QStringLiteral("macRecordID"));
    if (m_macRecordID.isNull())
        m_macRecordID = QStringLiteral("");
    m_statusString = decoder.decodeString(QStringLiteral("statusString"));
    if (m_statusString.isNull())
        m_statusString = QStringLiteral("");
    // Earlier builds stored an unassigned request's link as its status text,
    // password and all; the text keeps the link without it.
    if (!m_url.password().isEmpty() && m_statusString == m_url.toString(QUrl::FullyEncoded))
        m_statusString = ZEBShownText::readOnlyLink(m_url);
    m_fromDeviceID = decoder.decodeString(QStringLiteral("fromDeviceID"));
    if (m_fromDeviceID.isNull())
        m_fromDeviceID = QStringLiteral("");
    // A request that has a Mac but no stored assignment date counts as assigned when it was
    // created. An unassigned request keeps an invalid date.
    if (!m_macRecordID.isEmpty() && !m_dateAssigned.isValid())
        m_dateAssigned = creationDate();
}

// An empty link, a null file name, a null sender and an invalid date are left out instead of being
// written as empty values; decodeWithCoder() copes with their absence. The other fields are always
// written.
void ZEBDownload::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    ZEBBaseSyncObject::encodeWithCoder(coder);
    if (!m_url.isEmpty())
        coder.encodeURL(QStringLiteral("url"), m_url);
    if (!m_filename.isNull())
        coder.encodeString(QStringLiteral("filename"), m_filename);
    coder.encodeBool(QStringLiteral("ignoresRules"), m_ignoresRules);
    coder.encodeString(QStringLiteral("externalAppUsedToDownload"),
                       m_externalAppUsedToDownload.isNull() ? QStringLiteral("") : m_externalAppUsedToDownload);
    coder.encodeInt64(QStringLiteral("filesize"), m_filesize);
    coder.encodeInt64(QStringLiteral("downloadState"), qint64(m_downloadState));
    coder.encodeString(QStringLiteral("macRecordID"), m_macRecordID);
    coder.encodeString(QStringLiteral("statusString"), m_statusString);
    if (!m_fromDeviceID.isNull())
        coder.encodeString(QStringLiteral("fromDeviceID"), m_fromDeviceID);
    if (m_dateAssigned.isValid())
        coder.encodeDate(QStringLiteral("dateAssigned"), m_dateAssigned);
}

void ZEBDownload::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    noteChange();
    emit urlChanged();
}

void ZEBDownload::setFilename(const QString &givenFilename)
{
    // A name is kept as it reads, whoever gave it: what is stored and sent
    // to the other computers is what the user saw.
    const QString filename = ZEBShownText::name(givenFilename);
    // QString treats null and empty as equal, so the second test is what lets a change from null
    // to empty through. That change matters because only a null name is left out of the archive.
    if (filename == m_filename && filename.isNull() == m_filename.isNull())
        return;
    m_filename = filename;
    noteChange();
    emit filenameChanged();
}

// Unlike the setters that compare first, this one notes a change on every call, even for the same
// name, and emits no signal.
void ZEBDownload::setExternalAppUsedToDownload(const QString &name)
{
    m_externalAppUsedToDownload = name.isNull() ? QStringLiteral("") : name;
    noteChange();
}

QString ZEBDownload::shownFilename() const
{
    return ZEBShownText::name(m_filename, m_url);
}

void ZEBDownload::setFilesize(qint64 filesize)
{
    if (filesize == m_filesize)
        return;
    m_filesize = filesize;
    noteChange();
    emit filesizeChanged();
}

// The text is refreshed even for an unchanged state because it also depends on the size, the app
// name and the Mac. The signal comes last, so its listeners already find the new state and the new
// text.
void ZEBDownload::setDownloadState(ZEBDownloadState state)
{
    const bool changed = state != m_downloadState;
    m_downloadState = state;
    noteChange();
    _updateStatusStringBasedOnDownloadState();
    if (changed)
        emit downloadStateChanged();
}

void ZEBDownload::setStatusString(const QString &statusString)
{
    const QString value = statusString.isNull() ? QStringLiteral("") : statusString;
    if (value == m_statusString)
        return;
    m_statusString = value;
    noteChange();
    emit statusStringChanged();
}

bool ZEBDownload::downloadStateIsFinished() const
{
    return ZEBDownloadStateRules::isFinished(m_downloadState);
}

bool ZEBDownload::downloadStateIsFailed() const
{
    return ZEBDownloadStateRules::isFailed(m_downloadState);
}

bool ZEBDownload::isEqualToDownload(const ZEBDownload *other) const
{
    return isSameRecordAs(other);
}

// The texts for downloading and finished states read m_filesize at the time of the call, so a new
// size must be stored before the text is made.
QString ZEBDownload::statusStringForState(ZEBDownloadState state) const
{
    // Stands in for the app's name in the texts that mention one.
    const QString appName = m_externalAppUsedToDownload.isEmpty() ? QStringLiteral("app") : m_externalAppUsedToDownload;
    // A lambda, so the size is only formatted for the states that show it.
    const auto sizeText = [this] { return ZEBCorvaneCommons::localizedStringFromBytes(m_filesize); };
    switch (state) {
    case ZEBDownloadStateUnsynced:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadUnsynced"));
    case ZEBDownloadStateSynced:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadSynced"));
    case ZEBDownloadStateWaitingInQueue:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadWaitingInQueue"));
    case ZEBDownloadStateDownloading:
        return ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadDownloading"), {sizeText()});
    case ZEBDownloadStateFailed:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadFailed"));
    case ZEBDownloadStateFinished:
        return ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinished"), {sizeText()});
    case ZEBDownloadStateCancelled:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadCancelled"));
    case ZEBDownloadStateFinishedOpenedInBrowser:
        return ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadFinishedOpenedInBrowser"));
    case ZEBDownloadStateFailedOpeningInExternalApp:
        return ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFailedOwningApp"), {appName});
    case ZEBDownloadStateFinishedInOwningApp:
        return ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinishedOwningApp"), {appName});
    case ZEBDownloadStateFinishedAndOpenedInRuleApp:
        return ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinishedAndOpenedInRuleDefinedApp"),
                                        {sizeText(), appName});
    // These states, and any value outside the cases above, give a null string, so the previous
    // text stays. A download paused for sleep goes on showing what it showed before.
    case ZEBDownloadStateNone:
    case ZEBDownloadStatePausedForSystemSleep:
        break;
    }
    return QString();
}

void ZEBDownload::_updateStatusStringBasedOnDownloadState()
{
    // Without a Mac the text is the link, whatever the state. The first assignment therefore has
    // to run this method again to replace the link with a state text.
    if (m_macRecordID.isEmpty()) {
        setStatusString(ZEBShownText::readOnlyLink(m_url));
        return;
    }
    const QString text = statusStringForState(m_downloadState);
    // The test is for null, not for empty: null means that the state has no text of its own.
    if (!text.isNull())
        setStatusString(text);
    else if (m_statusString.isNull())
        setStatusString(QStringLiteral(""));
}

// Each field is compared on its own, and only a real change clears the synced flag. Cancelling,
// for instance, passes a null name, -1, the cancelled state and an empty Mac, so at most the state
// changes.
void ZEBDownload::updateFilename(const QString &filename, qint64 fileSize, ZEBDownloadState state,
                                 const QString &macRecordID, CompletionHandler completionHandler)
{
    // Cleaned before the comparison because m_filename holds the cleaned form; comparing the raw
    // name could report a change, and upload, on every call.
    const QString readable = ZEBShownText::name(filename);
    if (!readable.trimmed().isEmpty() && readable != m_filename) {
        setFilename(readable);
        setChangesSynced(false);
    }
    // Only -1 means "keep"; 0 is a real size. This step comes before the state because the state's
    // text may contain the size: with 2048 and the finished state in one call, the text is made
    // from 2048 rather than from the old size.
    if (fileSize != -1 && fileSize != m_filesize) {
        setFilesize(fileSize);
        setChangesSynced(false);
    }
    if (state != ZEBDownloadStateNone && state != m_downloadState) {
        setDownloadState(state);
        setChangesSynced(false);
    }
    // The state step above still ran with the old Mac. For a request that had none it wrote the
    // link as the text, so the text is made again here, after the identifier is stored.
    if (!macRecordID.isEmpty() && macRecordID != m_macRecordID) {
        m_dateAssigned = ZEBDispatch::now();
        m_macRecordID = macRecordID;
        noteChange();
        _updateStatusStringBasedOnDownloadState();
        setChangesSynced(false);
    }
    // Reached with nothing left to send: success is reported at once, within this call. If an
    // earlier change is still unsynced, the upload goes ahead even though this call changed
    // nothing.
    if (changesSynced()) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    uploadChanges(std::move(completionHandler));
}

// An empty link or one with the same text counts as success and starts no upload, whether or not
// other changes are waiting.
void ZEBDownload::updateURL(const QUrl &url, CompletionHandler completionHandler)
{
    const QString newText = url.toString();
    if (newText.isEmpty() || newText == m_url.toString()) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    setUrl(url);
    setChangesSynced(false);
    uploadChanges(std::move(completionHandler));
}

// The value from beginInFlightUpload() is kept and handed back to endInFlightUpload() when the
// controller answers, on success and on failure alike.
void ZEBDownload::uploadChanges(CompletionHandler completionHandler)
{
    const QDateTime remembered = beginInFlightUpload();
    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller) {
        if (completionHandler)
            completionHandler(false, ZEBCloudControlling::notInstalledError());
        return;
    }
    // The request may be deleted before the answer arrives. The weak pointer then skips the
    // bookkeeping, while the caller's handler still runs.
    QPointer<ZEBDownload> self(this);
    controller->updateDownloadsWithCompletionHandler(
        [self, remembered, completionHandler = std::move(completionHandler)](bool success, const ZEBError &error) {
            if (self)
                self->endInFlightUpload(remembered);
            if (completionHandler)
                completionHandler(success, error);
        });
}

// Gives null when no shared pointer owns this object; undoStep() allows for that.
std::shared_ptr<ZEBDownload> ZEBDownload::sharedSelf()
{
    return std::static_pointer_cast<ZEBDownload>(weak_from_this().lock());
}

void ZEBDownload::clearNotifications()
{
    ZEBDeliveredNotifications *center = ZEBDeliveredNotifications::installed();
    const QString identifier = recordID();
    if (!center || identifier.isEmpty())
        return;
    // Local notifications use the record ID as their identifier and can be removed directly. A
    // push has an identifier of its own, so it must first be found in the list of shown
    // notifications.
    center->removeNotifications({identifier});
    // The callback may come on any thread and after this request is gone, so it captures copies
    // and the center, not this object.
    center->getDeliveredNotifications([center, identifier](const std::vector<ZEBDeliveredNotifications::Notification> &list) {
        for (const auto &notification : list) {
            if (isPushAboutRecord(notification, identifier)) {
                center->removeNotifications({notification.identifier});
                return;
            }
        }
    });
}

namespace {

// Undo steps keep their request alive, as the undo manager of the main
// windows retains its targets.
template<typename Fn>
std::function<void()> undoStep(ZEBDownload *download, std::shared_ptr<ZEBDownload> strong, Fn fn)
{
    // Without a shared owner there is nothing to keep alive. The weak pointer then makes the step
    // do nothing once the request has been deleted.
    QPointer<ZEBDownload> weak(download);
    return [weak, strong, fn] {
        if (ZEBDownload *target = strong ? strong.get() : weak.data())
            fn(target);
    };
}

} // namespace

void ZEBDownload::cancelWithCompletionHandler(CompletionHandler completionHandler)
{
    clearNotifications();
    if (ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager()) {
        // The undo step is a retry, which in turn registers a cancel.
        undo->registerUndo(this, undoStep(this, sharedSelf(), [](ZEBDownload *d) { d->retryWithCompletionHandler({}); }));
        // While undoing, this cancel is the reverse of a retry, so the step keeps the name of what
        // the user did: retry, undone by this cancel, is still called retry.
        undo->setActionName(ZEBLocalizedText::text(undo->isUndoing() ? QStringLiteral("TableViewRowActionRetryDownload")
                                                                     : QStringLiteral("TableViewRowActionCancelDownload")));
    }
    // Only the state is given; name, size and Mac keep their values.
    updateFilename(QString(), -1, ZEBDownloadStateCancelled, QString(), std::move(completionHandler));
}

// Mirrors cancelWithCompletionHandler(), with the names swapped. The request goes back to waiting
// in the queue, not straight to downloading.
void ZEBDownload::retryWithCompletionHandler(CompletionHandler completionHandler)
{
    clearNotifications();
    if (ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager()) {
        undo->registerUndo(this, undoStep(this, sharedSelf(), [](ZEBDownload *d) { d->cancelWithCompletionHandler({}); }));
        undo->setActionName(ZEBLocalizedText::text(undo->isUndoing() ? QStringLiteral("TableViewRowActionCancelDownload")
                                                                     : QStringLiteral("TableViewRowActionRetryDownload")));
    }
    updateFilename(QString(), -1, ZEBDownloadStateWaitingInQueue, QString(), std::move(completionHandler));
}

void ZEBDownload::deleteWithCompletionHandler(CompletionHandler completionHandler)
{
    clearNotifications();
    if (ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager()) {
        // Copied now because the undo step runs after the removal and cannot read this object.
        const QUrl url = m_url;
        const QString macRecordID = m_macRecordID;
        const QString fromDeviceID = m_fromDeviceID;
        // A finished request comes back as it stands now, its file with it;
        // only one that had not finished is asked for again and goes on.
        const QByteArray finished = downloadStateIsFinished() ? ZEBKeyedArchiver::archivedData(*this) : QByteArray();
        // The request itself is going away, so the undo belongs to the application.
        undo->registerUndo(QCoreApplication::instance(), [url, macRecordID, fromDeviceID, finished] {
            ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
            if (!controller)
                return;
            std::vector<std::shared_ptr<ZEBRegisteredDevice>> macs;
            // Looks up the Mac when the undo runs, not when the request is deleted, trying this
            // device first and then the registered ones. If the Mac is no longer known the list
            // stays empty.
            if (!macRecordID.isEmpty()) {
                const auto local = controller->localDevice();
                if (local && local->recordID() == macRecordID) {
                    macs.push_back(local);
                } else {
                    for (const auto &device : controller->registeredDevices()) {
                        if (device && device->recordID() == macRecordID) {
                            macs.push_back(device);
                            break;
                        }
                    }
                }
            }
            // Restoring needs both the Mac and an archive that decodes to a download. Otherwise,
            // as for a finished request whose Mac is gone, the link is added again as a request.
            if (!macs.empty() && !finished.isEmpty()) {
                if (auto copy = std::dynamic_pointer_cast<ZEBDownload>(
                        ZEBKeyedUnarchiver::unarchivedObject(finished, ZEBDownload::encodingClasses()))) {
                    controller->restoreDownload(copy, macs.front(), {});
                    return;
                }
            }
            controller->addDownloadAtURL(url, macs, QUrl(), fromDeviceID, {});
        });
        // When this deletion is itself the undo of an added request, the step is named after the
        // adding.
        undo->setActionName(ZEBLocalizedText::text(undo->isUndoing() ? QStringLiteral("UndoManagerUndoAddDownload")
                                                                     : QStringLiteral("TableViewRowActionDeleteDownload")));
    }
    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller) {
        if (completionHandler)
            completionHandler(false, ZEBCloudControlling::notInstalledError());
        return;
    }
    controller->removeDownload(sharedSelf(), std::move(completionHandler));
}

// Uses the read-only form of the link, which leaves out its password, and gives the state as its
// number.
QString ZEBDownload::description() const
{
    return QStringLiteral("<%1 (id: %2): URL: %3, downloadState: %4>")
        .arg(archiveClassName(), recordID(), ZEBShownText::readOnlyLink(m_url))
        .arg(qint64(m_downloadState));
}
