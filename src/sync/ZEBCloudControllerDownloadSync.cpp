// Download sync: the chain that sends local work up and merges every Download
// record into the three lists, the debounced upload of changes, cancellation
// and removal with the debounced deletion of records.

#include "sync/ZEBCloudController.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Wait in seconds before a fetch or an upload of changes tries again while another sync step is
// running.
constexpr double kBusyRetrySeconds = 5;
// Gathers changes made in quick succession into one upload.
constexpr double kChangeDebounceSeconds = 2;
// During a refresh sync changes go up almost at once; never at zero delay, so
// a chain that restarts itself still yields to the event loop.
constexpr double kRefreshChangeDebounceSeconds = 0.01;
// Gathers removals in the same way, so that several requests removed in a row are deleted in one
// operation.
constexpr double kRemoveDebounceSeconds = 2;
// Requests created this recently are kept by the merge even when the fetch
// does not carry them yet.
constexpr qint64 kPruneGraceMSecs = 3000;
// If the last cookie sync is older than this when a finished or failed request is queued again,
// the merge fetches cookies before it tells the observers.
constexpr double kCookieFreshnessSeconds = 5;

// Fields asked for when stored copies are fetched. syncedFieldsOf compares the same four to find
// out whether a request changed during a save, so a new synced field belongs in both places.
const QString kDesiredFN = QStringLiteral("fN");
const QString kDesiredMID = QStringLiteral("mID");
const QString kDesiredURL = QStringLiteral("url");
const QString kDesiredAD = QStringLiteral("aD");

// Seconds on the reference date scale, kept for the life of the process. The starting value 0 lies
// far in the past, so cookies count as stale until a sync has been noted.
double g_lastCookieSyncTime = 0;

// Both conditions count: a request without a sync date whose changes are marked as synced is not
// treated as new.
bool neverSynced(const ZEBDownload &download)
{
    return !download.dateSynced().isValid() && !download.changesSynced();
}

// Decides whether the stored version replaces the local one. A local date in the distant future
// marks a change in flight and wins over any record. A record without a valid date never wins; a
// local copy without one loses to a dated record. Equal dates are not newer: a record from
// 10:00:05 beats a copy from 10:00:03, but not one from 10:00:05.
bool isNewer(const ZEBCloudRecord &record, const ZEBDownload &download)
{
    const QDateTime local = download.modificationDate();
    if (ZEBReferenceDate::isDistantFuture(local))
        return false;
    return record.modificationDate().isValid() && (!local.isValid() || record.modificationDate() > local);
}

// Calls the handler directly, within the current call, and accepts an empty one.
void finish(const ZEBCloudController::CompletionHandler &completion, bool success, const ZEBError &error)
{
    if (completion)
        completion(success, error);
}

} // namespace

double ZEBCloudController::lastCookieSyncTime()
{
    return g_lastCookieSyncTime;
}

// The value must be in seconds since the reference date, because the merge subtracts it from the
// current time on that scale.
void ZEBCloudController::setLastCookieSyncTime(double seconds)
{
    g_lastCookieSyncTime = seconds;
}

// Builds the form of a request that this Mac can download itself. The source object is not
// changed, and the caller has to take it out of its old list. keepSyncState decides whether the
// copy still has a change to upload or counts as just confirmed by the store.
std::shared_ptr<ZEBLocalDownload> ZEBCloudController::localCopyOf(const ZEBDownload &download, bool keepSyncState) const
{
    auto local = std::make_shared<ZEBLocalDownload>();
    local->setRecordID(download.recordID());
    local->setFilename(download.filename());
    local->setFilesize(download.filesize());
    local->setMacRecordID(download.macRecordID());
    local->setUrl(download.url());
    local->setExternalAppUsedToDownload(download.externalAppUsedToDownload());
    local->setDateAssigned(download.dateAssigned());
    local->setIgnoresRules(download.ignoresRules());
    local->setCreationDate(download.creationDate());
    local->setModificationDate(download.modificationDate());
    local->setDownloadState(download.downloadState());
    local->setFromDeviceID(download.fromDeviceID());
    // A request assigned here keeps its unsynced flag, so the assignment still goes up. A copy of
    // values just read from a record is marked as synced now, as there is nothing to send back.
    if (keepSyncState) {
        local->setChangesSynced(download.changesSynced());
        local->setDateSynced(download.dateSynced());
        if (!download.desiredLocationForDownload().isEmpty())
            local->setDesiredLocationForDownload(download.desiredLocationForDownload());
    } else {
        local->setChangesSynced(true);
        local->setDateSynced(ZEBDispatch::now());
    }
    // Nothing is loaded yet. A total of 1 gives a progress of 0/1 instead of a division by zero
    // until the real size is known.
    local->setBytesLoaded(0);
    local->setTotalBytes(1);
    if (!m_extensionBuild)
        local->createProgressAndFakeFileForDownload();
    return local;
}

// Puts the request at the front of its Mac's list, creating the list if there is none. The request
// must already name its Mac, and callers sort out this Mac's own requests beforehand.
void ZEBCloudController::insertForOtherMac(const std::shared_ptr<ZEBDownload> &download)
{
    DownloadList &list = m_book.downloadsOnOtherMacs()[download->macRecordID()];
    list.insert(list.begin(), download);
}

// --- The chain -------------------------------------------------------------------

void ZEBCloudController::syncDownloadsWithCompletionHandler(CompletionHandler completionHandler)
{
    // Without a local device there is no Mac to sync for, and the extension build does not run the
    // chain; both cases answer with success.
    if (!m_book.localDevice() || m_extensionBuild) {
        callLater(std::move(completionHandler), true, ZEBError());
        return;
    }
    QPointer<ZEBCloudController> self(this);
    // Four stages in fixed order: pending deletions, new requests, changed requests, then the
    // fetch with its merge. Local work goes up first so that the fetch already reflects it. The
    // stages ignore each other's result, so one failed upload does not hold back the fetch, and
    // the handler hears only about the last stage. The null request means that nothing more is
    // removed, only pending deletions are sent.
    removeDownload(nullptr, [self, completionHandler = std::move(completionHandler)](bool, const ZEBError &) mutable {
        if (!self)
            return;
        self->syncUnsyncedDownloadsToCloudWithCompletionHandler(
            [self, completionHandler = std::move(completionHandler)](bool, const ZEBError &) mutable {
                if (!self)
                    return;
                // The true marks the call as part of the chain, which keeps the upload from
                // starting the chain again when it meets requests that were never synced.
                self->updateDownloads(true, [self, completionHandler = std::move(completionHandler)](bool, const ZEBError &) mutable {
                    if (!self)
                        return;
                    self->updateDownloadsFromCloudWithCompletionHandler(std::move(completionHandler));
                });
            });
    });
}

void ZEBCloudController::forceUpdateDownloads()
{
    syncDownloadsWithCompletionHandler(nullptr);
}

void ZEBCloudController::updateDownloadsFromCloudWithCompletionHandler(CompletionHandler completionHandler)
{
    // The extensions leave the fetch to the app.
    if (m_extensionBuild)
        return;
    // The handler travels with the postponed call, so the caller is answered after the later try.
    if (stepRuns()) {
        ZEBDispatch::after(kBusyRetrySeconds, this, [this, completionHandler = std::move(completionHandler)]() mutable {
            updateDownloadsFromCloudWithCompletionHandler(std::move(completionHandler));
        });
        return;
    }
    if (!m_database) {
        const ZEBError error = noDatabaseError();
        setLastEncounteredError(error);
        notifyObserversOfDownloads(error);
        callLater(std::move(completionHandler), false, error);
        return;
    }
    m_isSyncing = true;
    QPointer<ZEBCloudController> self(this);
    fetchAllRecordsOfType(downloadRecordType, [self, completionHandler = std::move(completionHandler)](
                                                  const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &error) mutable {
        if (!self)
            return;
        // A missing list counts as an error even when none was reported. Passed on as an empty
        // list, it would make the merge take every confirmed request for deleted.
        if (error || !records) {
            const ZEBError reported = error ? error : ZEBCloudErrors::make(ZEBCloudErrorInternal, QStringLiteral("no records"));
            self->setLastEncounteredError(reported);
            qWarning().noquote() << "got error retrieving downloads:" << reported.description();
            // The step is closed before observers and handler run, so they can start another sync
            // from there.
            self->endSyncStep();
            self->notifyObserversOfDownloads(reported);
            finish(completionHandler, false, reported);
            return;
        }
        self->setLastEncounteredError(ZEBError());
        // The step stays open during the merge, which ends it.
        self->mergeDownloadRecords(*records, std::move(completionHandler));
    });
}

// --- The merge -------------------------------------------------------------------

void ZEBCloudController::mergeDownloadRecords(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler)
{
    // Empty when there is no local device. The comparisons below guard against that, because an
    // unassigned record has an empty "mID" too and would otherwise seem to belong to this Mac.
    const QString thisMac = m_book.localDevice() ? m_book.localDevice()->recordID() : QString();
    const QDateTime now = ZEBDispatch::now();

    // Where each record name is found first: this Mac, the other Macs in
    // key order, then the unassigned list. One pass, so that the merge stays
    // linear in the number of requests.
    enum class Place { ThisMac, OtherMac, Unassigned };
    struct Found {
        std::shared_ptr<ZEBDownload> download;
        Place place;
    };
    // Maps a record name to the request already known under it, so each fetched record needs one
    // lookup instead of a search through three lists.
    QHash<QString, Found> index;
    index.reserve(qsizetype(m_book.downloadsOnThisMac().size() + m_book.unassignedDownloads().size()) + 16);
    // Backwards, so that a list holding one name twice gives its first entry.
    for (auto it = m_book.downloadsOnThisMac().rbegin(); it != m_book.downloadsOnThisMac().rend(); ++it)
        index.insert((*it)->recordID(), {*it, Place::ThisMac});
    // Names already in the index are not replaced, which gives this Mac's list precedence over the
    // others.
    for (const auto &[mac, list] : m_book.downloadsOnOtherMacs()) {
        for (const auto &download : list) {
            if (!index.contains(download->recordID()))
                index.insert(download->recordID(), {download, Place::OtherMac});
        }
    }
    for (const auto &download : m_book.unassignedDownloads()) {
        if (!index.contains(download->recordID()))
            index.insert(download->recordID(), {download, Place::Unassigned});
    }

    // Requests removed here whose record may still be stored. Without this set the fetch would
    // bring them back before their deletion has gone through.
    QSet<QString> pendingRemoval;
    for (const auto &download : m_book.deletedDownloads())
        pendingRemoval.insert(download->recordID());

    // New and moved requests are gathered first and put into the lists after the loop, so the
    // lists keep their content while the records are being read.
    LocalDownloadList newForThisMac;
    DownloadList newForOtherMacs;
    DownloadList newUnassigned;
    QSet<QString> leaveUnassigned;
    QSet<QString> fetchedNames;
    fetchedNames.reserve(records.size());
    bool cookiesFirst = false;

    for (const ZEBCloudRecord &record : records) {
        const QString name = record.recordName();
        fetchedNames.insert(name);
        const auto found = index.constFind(name);
        if (found != index.constEnd()) {
            const std::shared_ptr<ZEBDownload> &local = found->download;
            // An older or equal record changes nothing, so a local change that has yet to go up
            // survives the fetch.
            if (!isNewer(record, *local))
                continue;
            // Read before the record overwrites the request, since the old state is needed below
            // to notice a restart.
            const ZEBDownloadState before = local->downloadState();
            fillDownloadFromRecord(*local, record);
            // Only a request from the unassigned list that now has a Mac changes its list. The
            // check of leaveUnassigned keeps a name that appears twice in the fetch from being
            // moved twice.
            if (local->macRecordID().isEmpty() || found->place != Place::Unassigned || leaveUnassigned.contains(name))
                continue;
            leaveUnassigned.insert(name);
            if (local->macRecordID() == thisMac) {
                auto moved = localCopyOf(*local, false);
                newForThisMac.push_back(moved);
                // Detects a request that had ended here and was queued again for this Mac from
                // elsewhere. If the last cookie sync was 3 seconds ago, 3 > 5 is false and the
                // merge finishes directly; after 8 seconds the cookies are fetched first.
                const bool wasDone = before == ZEBDownloadStateFailed || before == ZEBDownloadStateFinished
                                  || before == ZEBDownloadStateFinishedOpenedInBrowser;
                if (wasDone && moved->downloadState() == ZEBDownloadStateWaitingInQueue
                    && ZEBReferenceDate::secondsSinceReferenceDate(now) - g_lastCookieSyncTime > kCookieFreshnessSeconds)
                    cookiesFirst = true;
            } else {
                newForOtherMacs.push_back(local);
            }
            continue;
        }
        // Checked only for names not in the index, as a removed request has already left the three
        // lists.
        if (pendingRemoval.contains(name))
            continue;
        const QString macID = record.object(QStringLiteral("mID")).toString();
        // A record for this Mac becomes a local download with its own progress; any other becomes
        // a plain request.
        if (!thisMac.isEmpty() && macID == thisMac) {
            auto download = std::make_shared<ZEBLocalDownload>();
            fillDownloadFromRecord(*download, record);
            download->setBytesLoaded(0);
            download->setTotalBytes(1);
            download->createProgressAndFakeFileForDownload();
            newForThisMac.push_back(download);
            // Entered at once, so that a second record with the same name in this fetch is treated
            // as known and not added again.
            index.insert(name, {download, Place::ThisMac});
        } else {
            auto download = std::make_shared<ZEBDownload>();
            fillDownloadFromRecord(*download, record);
            if (download->macRecordID().isEmpty()) {
                newUnassigned.push_back(download);
                index.insert(name, {download, Place::Unassigned});
            } else {
                newForOtherMacs.push_back(download);
                index.insert(name, {download, Place::OtherMac});
            }
        }
    }

    // The moved requests live on in the gathered lists, so erasing them here only takes away their
    // old place.
    if (!leaveUnassigned.isEmpty()) {
        std::erase_if(m_book.unassignedDownloads(), [&](const auto &d) { return leaveUnassigned.contains(d->recordID()); });
    }

    // Front insertion: the last one collected ends up first.
    LocalDownloadList thisMacList(newForThisMac.rbegin(), newForThisMac.rend());
    // If A and then B were collected and the list held C, the result is B, A, C.
    thisMacList.insert(thisMacList.end(), m_book.downloadsOnThisMac().begin(), m_book.downloadsOnThisMac().end());
    m_book.downloadsOnThisMac() = std::move(thisMacList);
    DownloadList unassigned(newUnassigned.rbegin(), newUnassigned.rend());
    unassigned.insert(unassigned.end(), m_book.unassignedDownloads().begin(), m_book.unassignedDownloads().end());
    m_book.unassignedDownloads() = std::move(unassigned);
    // Grouped by Mac first, so that each Mac's list is rebuilt once however many requests it
    // gains.
    std::map<QString, DownloadList> additions;
    for (const auto &download : newForOtherMacs)
        additions[download->macRecordID()].push_back(download);
    for (auto &[mac, added] : additions) {
        DownloadList &list = m_book.downloadsOnOtherMacs()[mac];
        DownloadList merged(added.rbegin(), added.rend());
        merged.insert(merged.end(), list.begin(), list.end());
        list = std::move(merged);
    }

    // Requests the store no longer has went away on another device.
    const auto gone = [&](const std::shared_ptr<ZEBDownload> &download) {
        // Only a request that was confirmed and has no pending change can count as deleted
        // elsewhere; new or changed ones are kept for upload. One without a creation date is kept
        // as well. A missing request created 2500 ms ago stays, and from 3000 ms on it is removed.
        return download->dateSynced().isValid() && download->changesSynced() && !fetchedNames.contains(download->recordID())
            && download->creationDate().isValid() && download->creationDate().msecsTo(now) >= kPruneGraceMSecs;
    };
    // Runs after the new requests were inserted. They cannot be hit, because their names are among
    // the fetched ones.
    m_book.removeRequests(gone);

    // The merged lists are stored before the step ends, so a step that starts next finds them
    // saved.
    _updateUserDefaults();
    endSyncStep();
    _handleLegacyDownloads();

    if (!cookiesFirst) {
        finishDownloadMerge(std::move(completionHandler));
        return;
    }
    // The engine starts waiting requests when told, so the newest logins come first.
    QPointer<ZEBCloudController> self(this);
    // The merge finishes whether or not the cookies could be fetched; a failure there only means
    // that the older ones are used.
    syncCookiesDownFromCloudWithCompletionHandler([self, completionHandler = std::move(completionHandler)](bool, const ZEBError &) mutable {
        if (self)
            self->finishDownloadMerge(std::move(completionHandler));
    });
}

// Observers are told last, when lists, defaults and, where needed, cookies are in place. It
// reports success, since failed fetches do not get this far.
void ZEBCloudController::finishDownloadMerge(CompletionHandler completionHandler)
{
    qCDebug(lcTrace) << "*!!* synced all downloads";
    notifyObserversOfDownloads(ZEBError());
    finish(completionHandler, true, ZEBError());
}

// --- Upload of changes ---------------------------------------------------------------

void ZEBCloudController::moveAssignedOutOfUnassigned()
{
    // A request that was given a Mac while in the unassigned list stays there until this function
    // sorts it into the right one. Both parts keep their order; the moved ones are then inserted
    // at the front one by one, so the last ends up first.
    DownloadList keep;
    DownloadList moved;
    for (const auto &download : m_book.unassignedDownloads())
        (download->macRecordID().isEmpty() ? keep : moved).push_back(download);
    if (moved.empty())
        return;
    // The list is replaced before the requests are placed elsewhere, so none of them is in two
    // lists afterwards.
    m_book.unassignedDownloads() = std::move(keep);
    const QString thisMac = m_book.localDevice() ? m_book.localDevice()->recordID() : QString();
    const QDateTime now = ZEBDispatch::now();
    for (const auto &download : moved) {
        for (const auto &device : m_book.registeredDevices()) {
            // Being given a request counts as use of the device; the first device with the
            // matching record name gets the date.
            if (device && device->recordID() == download->macRecordID()) {
                device->setLastUsedDate(now);
                break;
            }
        }
        // This Mac needs a local download object, and true keeps its unsynced flag, so that the
        // assignment is still uploaded. For another Mac the same object moves over.
        if (!thisMac.isEmpty() && download->macRecordID() == thisMac)
            m_book.downloadsOnThisMac().insert(m_book.downloadsOnThisMac().begin(), localCopyOf(*download, true));
        else
            insertForOtherMac(download);
    }
}

// Entry for changes made outside the chain. An upload started here may start the chain if it finds
// requests that were never synced.
void ZEBCloudController::updateDownloadsWithCompletionHandler(CompletionHandler completionHandler)
{
    updateDownloads(false, std::move(completionHandler));
}

// Lists, observers and defaults are brought up to date at once; only the upload waits for the
// debounce. The requests to send are collected when it runs, so changes made in the meantime go
// along.
void ZEBCloudController::updateDownloads(bool fromChain, CompletionHandler completionHandler)
{
    moveAssignedOutOfUnassigned();
    notifyObserversOfDownloads(ZEBError());
    _updateUserDefaults();
    const double delay = m_isRefreshSync ? kRefreshChangeDebounceSeconds : kChangeDebounceSeconds;
    afterDebounce(m_updateDownloadsSyncControlDate, delay, std::move(completionHandler), [this, fromChain](CompletionHandler completion) {
        syncUpdatedDownloads(fromChain, std::move(completion));
    });
}

void ZEBCloudController::_syncUpdatedDownloads(CompletionHandler completionHandler)
{
    syncUpdatedDownloads(false, std::move(completionHandler));
}

// Uploads changed requests in stages: this Mac's own record if it has none yet, then the check by
// mayUploadChanges, the fetch of the stored copies and the save. The first stages can return here,
// and then the changes are collected again from the lists.
void ZEBCloudController::syncUpdatedDownloads(bool fromChain, CompletionHandler completionHandler)
{
    // Requests refer to their Mac by record name, so this Mac is synced before the requests that
    // may point to it.
    if (m_book.localDevice() && !m_book.localDevice()->dateSynced().isValid() && !m_extensionBuild) {
        syncMacsBeforeChanges(fromChain, std::move(completionHandler));
        return;
    }
    const ChangedRequests changed = changedRequests();
    // When the answer is no, the handler has already been called or passed on, so nothing more may
    // be done with it here.
    if (!mayUploadChanges(changed, fromChain, completionHandler))
        return;
    m_isSyncing = true;
    fetchStoredCopies(changed.collected, fromChain, std::move(completionHandler));
}

// Goes back to syncUpdatedDownloads after a successful sync of the Macs. A failure is reported and
// ends the upload, while the requests keep their unsynced flags.
void ZEBCloudController::syncMacsBeforeChanges(bool fromChain, CompletionHandler completionHandler)
{
    QPointer<ZEBCloudController> self(this);
    syncMacsWithCompletionHandler([self, fromChain, completionHandler = std::move(completionHandler)](bool success,
                                                                                                   const ZEBError &error) mutable {
        if (!self)
            return;
        if (!success) {
            finish(completionHandler, false, error);
            return;
        }
        self->syncUpdatedDownloads(fromChain, std::move(completionHandler));
    });
}

// Sorts out what needs uploading. Requests that were never synced are only noted, not collected,
// because there is no stored copy to fetch for them.
ZEBCloudController::ChangedRequests ZEBCloudController::changedRequests() const
{
    ChangedRequests changed;
    const auto consider = [&](const std::shared_ptr<ZEBDownload> &download) {
        if (neverSynced(*download))
            changed.anyNeverSynced = true;
        else if (!download->changesSynced())
            changed.collected.push_back(download);
    };
    for (const auto &download : m_book.downloadsOnThisMac())
        consider(download);
    for (const auto &download : m_book.unassignedDownloads()) {
        // A request in this list that already names a Mac is passed over;
        // moveAssignedOutOfUnassigned puts it into a Mac's list, where it is considered.
        if (download->macRecordID().isEmpty())
            consider(download);
    }
    for (const auto &[mac, list] : m_book.downloadsOnOtherMacs()) {
        for (const auto &download : list)
            consider(download);
    }
    return changed;
}

// Decides whether the upload may go on now. The handler is taken by reference: on false it has
// been used or handed to a later call, on true it is untouched and still belongs to the caller.
bool ZEBCloudController::mayUploadChanges(const ChangedRequests &changed, bool fromChain, CompletionHandler &completionHandler)
{
    // New requests go up first, through the chain. The chain's own pass goes
    // on without them, so that a request the store keeps refusing cannot make
    // the chain start itself over and over.
    if (changed.anyNeverSynced && !fromChain) {
        // The extension build cannot run the chain, so it reports success and leaves the new
        // requests marked as unsynced.
        if (m_extensionBuild)
            finish(completionHandler, true, ZEBError());
        else
            syncDownloadsWithCompletionHandler(std::move(completionHandler));
        return false;
    }
    if (changed.collected.empty()) {
        finish(completionHandler, true, ZEBError());
        return false;
    }
    // The later try starts from syncUpdatedDownloads rather than with this collection, which can
    // be out of date after five seconds.
    if (stepRuns()) {
        ZEBDispatch::after(kBusyRetrySeconds, this, [this, fromChain, completionHandler = std::move(completionHandler)]() mutable {
            syncUpdatedDownloads(fromChain, std::move(completionHandler));
        });
        return false;
    }
    if (!m_database) {
        callLater(std::move(completionHandler), false, noDatabaseError());
        return false;
    }
    return true;
}

// Reads the stored version of each changed request, because the save has to know which side is
// newer and writes onto the fetched record. The caller has already opened the step; it is closed
// in the recovery, here when there is nothing to save, or at the end of the save.
void ZEBCloudController::fetchStoredCopies(const DownloadList &collected, bool fromChain, CompletionHandler completionHandler)
{
    QPointer<ZEBCloudController> self(this);
    QStringList names;
    // Leads from a record name in the answer back to the request it was asked for.
    QHash<QString, std::shared_ptr<ZEBDownload>> byName;
    for (const auto &download : collected) {
        names.append(download->recordID());
        byName.insert(download->recordID(), download);
    }
    m_database->fetchRecords(names, QStringList{kDesiredFN, kDesiredMID, kDesiredURL, kDesiredAD},
                             [self, fromChain, collected, byName, completionHandler = std::move(completionHandler)](
                                 const QHash<QString, ZEBCloudRecord> &fetched, const ZEBError &error) mutable {
        if (!self)
            return;
        self->setLastEncounteredError(error);
        // Even a partial failure saves nothing in this round. The recovery removes what is gone
        // and starts over with the remaining requests.
        if (error) {
            self->recoverFromChangeFetchError(error, collected, byName, fromChain, std::move(completionHandler));
            return;
        }
        const QList<ZEBCloudRecord> toSave = self->mergeStoredCopies(fetched, byName);
        self->_updateUserDefaults();
        // Empty when each stored copy proved newer and was taken over instead.
        if (toSave.isEmpty()) {
            self->endSyncStep();
            self->notifyObserversOfDownloads(ZEBError());
            finish(completionHandler, true, ZEBError());
            return;
        }
        self->saveChangedRecords(toSave, byName, fromChain, std::move(completionHandler));
    });
}

// Sorts out a failed fetch of stored copies. A request whose record is gone was deleted elsewhere
// and is removed here too; then the upload is tried again without it. The step is closed first,
// because that new try asks stepRuns.
void ZEBCloudController::recoverFromChangeFetchError(const ZEBError &error, const DownloadList &collected,
                                                     const QHash<QString, std::shared_ptr<ZEBDownload>> &byName, bool fromChain,
                                                     CompletionHandler completionHandler)
{
    endSyncStep();
    if (error.code() == ZEBCloudErrorUnknownItem) {
        // With a single request asked for, the error can only mean that one.
        if (collected.size() == 1) {
            removeDownload(collected.front(), nullptr);
            syncUpdatedDownloads(fromChain, std::move(completionHandler));
        } else if (fromChain) {
            // Which one is gone is not said: let the chain's merge sort it out.
            finish(completionHandler, false, error);
        } else {
            // The chain ends with a full fetch, whose merge removes the confirmed requests that
            // are missing from the store.
            syncDownloadsWithCompletionHandler(std::move(completionHandler));
        }
        return;
    }
    if (error.code() == ZEBCloudErrorPartialFailure) {
        // The upload is repeated only if a request was removed. Otherwise it would ask for the
        // same names and could meet the same error without end. With three requests and one
        // unknown, the second round asks for two.
        bool removed = false;
        for (const auto &[name, itemError] : error.itemErrors()) {
            if (itemError.code() != ZEBCloudErrorUnknownItem)
                continue;
            if (const auto download = byName.value(name)) {
                removeDownload(download, nullptr);
                removed = true;
            }
        }
        if (removed)
            syncUpdatedDownloads(fromChain, std::move(completionHandler));
        else
            finish(completionHandler, false, error);
        return;
    }
    finish(completionHandler, false, error);
}

// Settles each request between its stored and its local version and returns the records to save.
// If the record is newer, its values replace the local ones and nothing is sent. Otherwise, also
// with equal dates, the local values are written onto the fetched record.
QList<ZEBCloudRecord> ZEBCloudController::mergeStoredCopies(const QHash<QString, ZEBCloudRecord> &fetched,
                                                            const QHash<QString, std::shared_ptr<ZEBDownload>> &byName)
{
    const QString thisMac = m_book.localDevice() ? m_book.localDevice()->recordID() : QString();
    QList<ZEBCloudRecord> toSave;
    // Looked up once per fetched record: a scan of the list each time
    // cost the square of the user's requests.
    QSet<const ZEBDownload *> unassigned;
    unassigned.reserve(qsizetype(m_book.unassignedDownloads().size()));
    for (const auto &d : m_book.unassignedDownloads())
        unassigned.insert(d.get());
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it) {
        const ZEBCloudRecord &record = it.value();
        const auto local = byName.value(record.recordName());
        if (!local)
            continue;
        if (!isNewer(record, *local)) {
            toSave.append(recordFromDownload(*local, record));
            continue;
        }
        // The local change loses to the newer record here. As the request is plainly in the store,
        // a state of unsynced is raised to synced.
        fillDownloadFromRecord(*local, record);
        if (local->downloadState() == ZEBDownloadStateUnsynced)
            local->setDownloadState(ZEBDownloadStateSynced);
        // A move is needed only if the request is still in the unassigned list and the record has
        // now given it a Mac.
        if (!unassigned.contains(local.get()) || local->macRecordID().isEmpty())
            continue;
        std::erase_if(m_book.unassignedDownloads(), [&](const auto &d) {
            const bool same = d->recordID() == local->recordID();
            // The pointer leaves the set together with the list entry, so the set never points to
            // an entry the list has given up. The request itself stays alive through the shared
            // pointer held in this loop.
            if (same)
                unassigned.remove(d.get());
            return same;
        });
        // The values come straight from the store, so the local copy is made as synced, unlike in
        // moveAssignedOutOfUnassigned.
        if (!thisMac.isEmpty() && local->macRecordID() == thisMac)
            m_book.downloadsOnThisMac().insert(m_book.downloadsOnThisMac().begin(), localCopyOf(*local, false));
        else
            insertForOtherMac(local);
    }
    return toSave;
}

// Saves the merged records and closes the step. What was sent is remembered for each record, so
// that a change made during the save is noticed when the answer arrives.
void ZEBCloudController::saveChangedRecords(const QList<ZEBCloudRecord> &toSave,
                                            const QHash<QString, std::shared_ptr<ZEBDownload>> &byName, bool fromChain,
                                            CompletionHandler completionHandler)
{
    QPointer<ZEBCloudController> self(this);
    // Shared with the per-record callback, which needs it after this function has returned. Each
    // entry pairs the request with the field values at the time of sending.
    auto sent = std::make_shared<QHash<QString, SentRequest>>();
    for (const ZEBCloudRecord &record : toSave)
        sent->insert(record.recordName(), {byName.value(record.recordName()), syncedFieldsOf(record)});
    auto perRecord = [self, sent](const ZEBCloudRecord &record, const ZEBError &itemError) {
        if (!self)
            return;
        self->setLastEncounteredError(itemError);
        // A request whose save failed keeps its unsynced flag and is collected again by the next
        // upload.
        if (itemError) {
            qWarning().noquote() << "---error saving updated record:" << itemError.description();
            return;
        }
        const auto it = sent->constFind(record.recordName());
        if (it == sent->constEnd() || !it->download)
            return;
        self->takeSavedRecord(*it, record);
        // Written after each record, so confirmations already received are kept even if a later
        // part of the save fails.
        self->_updateUserDefaults();
    };
    m_database->modifyRecordsInSlices(toSave, {}, std::move(perRecord),
                                      [self, fromChain, completionHandler = std::move(completionHandler)](
                                          const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &saveError) {
        if (!self)
            return;
        self->setLastEncounteredError(saveError);
        self->endSyncStep();
        // A request changed while it was being saved, so another round is scheduled, after the
        // step has ended. It gets no handler, because the caller's handler answers for this save.
        // The mark is cleared first, so that the new round can set it again.
        if (self->m_pendingChangeAfterUpload) {
            self->m_pendingChangeAfterUpload = false;
            self->updateDownloads(fromChain, nullptr);
        }
        finish(completionHandler, !saveError, saveError);
        self->notifyObserversOfDownloads(saveError);
    });
}

// --- Answers of a save ---------------------------------------------------------------

QVariantMap ZEBCloudController::syncedFieldsOf(const ZEBCloudRecord &record)
{
    // Reduces a record to the fields that matter for a comparison. Keys the record lacks are left
    // out, so a missing field and a present one count as different.
    QVariantMap fields;
    for (const QString &key : {kDesiredMID, kDesiredURL, kDesiredFN, kDesiredAD}) {
        if (record.hasKey(key))
            fields.insert(key, record.object(key));
    }
    return fields;
}

// Handles the confirmation of one saved record. The request's present values are compared with
// those sent: if equal, it is synced; if not, it stays marked and asks for another round. The
// request in sent must not be null, which the calling callback checks.
void ZEBCloudController::takeSavedRecord(const SentRequest &sent, const ZEBCloudRecord &record)
{
    ZEBDownload &download = *sent.download;
    download.setDateSynced(ZEBDispatch::now());
    download.setCreationDate(record.creationDate());
    if (download.downloadState() == ZEBDownloadStateUnsynced)
        download.setDownloadState(ZEBDownloadStateSynced);
    // If the filename was a.zip when sent and has become b.zip since, "fN" differs and the request
    // is not marked as synced, although the save itself succeeded.
    if (syncedFieldsOf(recordFromDownload(download)) == sent.fields) {
        download.setChangesSynced(true);
        download.setModificationDate(record.modificationDate());
        return;
    }
    // The request changed while the save was under way: what the store holds
    // is already behind it, so it stays unsynced and goes up again. A change
    // still marked as in flight keeps its mark, so no merge takes it back.
    download.setChangesSynced(false);
    if (!ZEBBaseSyncObject::isInFlightMarker(download.modificationDate()))
        download.setModificationDate(record.modificationDate());
    m_pendingChangeAfterUpload = true;
}

// Brings a request together with a record the store already holds under its name. If the request
// is as it was when sent and the record is newer, the record is taken over. Otherwise the local
// values stand, and the request is synced only if they equal the stored ones.
void ZEBCloudController::adoptStoredRecord(const SentRequest &sent, const ZEBCloudRecord &record)
{
    ZEBDownload &download = *sent.download;
    // Worked out before anything is changed, since filling the request from the record would spoil
    // the comparison.
    const bool unchangedHere = syncedFieldsOf(recordFromDownload(download)) == sent.fields;
    if (unchangedHere && isNewer(record, download)) {
        fillDownloadFromRecord(download, record);
        if (download.downloadState() == ZEBDownloadStateUnsynced)
            download.setDownloadState(ZEBDownloadStateSynced);
        return;
    }
    // This copy has moved on (a transfer ran here meanwhile): it is the
    // record's newer state, so the record takes its values.
    download.setDateSynced(ZEBDispatch::now());
    download.setCreationDate(record.creationDate());
    if (download.downloadState() == ZEBDownloadStateUnsynced)
        download.setDownloadState(ZEBDownloadStateSynced);
    // Compares with the stored record and not with what was sent, because the question now is
    // whether the store still lacks something.
    const bool same = syncedFieldsOf(recordFromDownload(download)) == syncedFieldsOf(record);
    download.setChangesSynced(same);
    if (!ZEBBaseSyncObject::isInFlightMarker(download.modificationDate()))
        download.setModificationDate(record.modificationDate());
    if (!same)
        m_pendingChangeAfterUpload = true;
}

// --- Cancellation and removal ------------------------------------------------------------

void ZEBCloudController::cancelDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler)
{
    // A missing request is the one case that is answered here; otherwise the handler goes along
    // with the state change.
    if (!download) {
        callLater(std::move(completionHandler), false,
                  ZEBError(QStringLiteral("ZEBCorvaneErrorDomain"), 3, QStringLiteral("no request to cancel")));
        return;
    }
    // Cancelling is a change of state, not a removal: no list is touched here, in contrast to
    // removeDownload.
    download->updateFilename(QString(), -1, ZEBDownloadStateCancelled, QString(), std::move(completionHandler));
}

// Takes the request out of the lists at once and notes it as deleted, then schedules the deletion
// of its record. With a null request nothing is removed and only pending deletions are sent, which
// is how the chain uses it.
void ZEBCloudController::removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler)
{
    if (download) {
        // Equality is tested as well as identity, because a list can hold another object for the
        // same request, such as a copy made by localCopyOf.
        const auto same = [&](const auto &d) { return d == download || d->isEqualToDownload(download.get()); };
        std::erase_if(m_book.downloadsOnThisMac(), same);
        std::erase_if(m_book.unassignedDownloads(), same);
        // Stops at the first Mac with a match. The break is also needed because erasing the
        // emptied list makes the iterator invalid.
        for (auto entry = m_book.downloadsOnOtherMacs().begin(); entry != m_book.downloadsOnOtherMacs().end(); ++entry) {
            DownloadList &list = entry->second;
            const auto it = std::find_if(list.begin(), list.end(), same);
            if (it != list.end()) {
                list.erase(it);
                // A Mac without requests has no list.
                if (list.empty())
                    m_book.downloadsOnOtherMacs().erase(entry);
                break;
            }
        }
        // The note keeps the merge from bringing the request back while its record is still
        // stored, and the request is noted once even if it is removed repeatedly.
        if (std::none_of(m_book.deletedDownloads().begin(), m_book.deletedDownloads().end(), same))
            m_book.deletedDownloads().push_back(download);
        _updateUserDefaults();
    }
    // Requests without a sync date have no record to delete, so if there are no others the call
    // succeeds without any cloud work.
    const bool anyInCloud = std::any_of(m_book.deletedDownloads().begin(), m_book.deletedDownloads().end(),
                                        [](const auto &d) { return d->dateSynced().isValid(); });
    notifyObserversOfDownloads(ZEBError());
    if (!anyInCloud) {
        finish(completionHandler, true, ZEBError());
        return;
    }
    afterDebounce(m_updateRemoveDownloadsSyncControlDate, kRemoveDebounceSeconds, std::move(completionHandler), [this](CompletionHandler completion) {
        _removeDownloadsWithCompletionHandler(std::move(completion));
    });
}

// Deletes the records of the noted requests in one step. Entries whose deletion is confirmed leave
// the list; those that failed for another reason than a missing record stay in it for a later run.
void ZEBCloudController::_removeDownloadsWithCompletionHandler(CompletionHandler completionHandler)
{
    if (stepRuns()) {
        afterDebounce(m_updateRemoveDownloadsSyncControlDate, kRemoveDebounceSeconds, std::move(completionHandler), [this](CompletionHandler completion) {
            _removeDownloadsWithCompletionHandler(std::move(completion));
        });
        return;
    }
    // Collected when the step runs, so removals made during the debounce are included. A name is
    // sent once, even if two entries share it.
    QStringList names;
    for (const auto &download : m_book.deletedDownloads()) {
        if (download->dateSynced().isValid() && !names.contains(download->recordID()))
            names.append(download->recordID());
    }
    if (names.isEmpty()) {
        finish(completionHandler, true, ZEBError());
        return;
    }
    if (!m_database) {
        callLater(std::move(completionHandler), false, noDatabaseError());
        return;
    }
    // Marked only now, because the returns above start no cloud work and so have no step to end.
    m_isSyncing = true;
    QPointer<ZEBCloudController> self(this);
    m_database->modifyRecordsInSlices({}, names, nullptr,
                                      [self, completionHandler = std::move(completionHandler)](
                                          const QList<ZEBCloudRecord> &, const QStringList &deleted, const ZEBError &error) {
        if (!self)
            return;
        ZEBCloudController &c = *self;
        if (!error) {
            c.setLastEncounteredError(ZEBError());
        } else if (error.code() == ZEBCloudErrorUnknownItem) {
            c.setLastEncounteredError(ZEBError());
            c.m_book.deletedDownloads().clear();
        } else if (error.code() == ZEBCloudErrorPartialFailure) {
            // Item errors by record name, so that each noted request can be matched with its own
            // result.
            QHash<QString, ZEBError> items;
            for (const auto &[name, itemError] : error.itemErrors())
                items.insert(name, itemError);
            ZEBError last = c.m_lastEncounteredError;
            std::erase_if(c.m_book.deletedDownloads(), [&](const auto &d) {
                const auto it = items.constFind(d->recordID());
                if (it == items.constEnd())
                    return false;
                // A record that is no longer there needs no deletion, so its entry has reached its
                // goal and goes.
                if (it->code() == ZEBCloudErrorUnknownItem) {
                    last = ZEBError();
                    return true;
                }
                last = error;
                return false;
            });
            c.setLastEncounteredError(last);
        } else {
            c.setLastEncounteredError(error);
        }
        // Applied after an error too: what was deleted before or beside the failure is not sent
        // again.
        const QSet<QString> gone(deleted.begin(), deleted.end());
        std::erase_if(c.m_book.deletedDownloads(), [&](const auto &d) { return gone.contains(d->recordID()); });
        // The shortened list is stored before the step ends and before the handler is told.
        c._updateUserDefaults();
        c.endSyncStep();
        finish(completionHandler, !error, error);
    });
}
