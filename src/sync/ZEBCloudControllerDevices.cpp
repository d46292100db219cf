// Device rename and removal: the debounced uploads that bring the Mac records
// in line with the device list, and the pass that deletes removed devices'
// records and gives their unfinished requests back as unassigned ones.

#include "sync/ZEBCloudController.h"

#include "model/ZEBDownload.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>

#include <algorithm>

namespace {

// Wait in seconds before a name upload or a removal pass starts, and again before each new try
// while another sync step is running.
constexpr double kDebounceSeconds = 2;

// Record fields that the name upload fetches, compares and writes. The fetch asks for these three
// keys, so a comparison that needs another field must add its key to the request as well.
const QString kName = QStringLiteral("name");
const QString kMM = QStringLiteral("mM");
const QString kAD = QStringLiteral("aD");

} // namespace

// Picks the devices whose changesSynced flag is off. The local device is checked separately and
// comes last. The result can hold devices that have no record yet, so both callers look at
// dateSynced before they count on one.
ZEBCloudController::DeviceList ZEBCloudController::changedDevices() const
{
    DeviceList changed;
    for (const auto &device : m_book.registeredDevices()) {
        if (!device->changesSynced())
            changed.push_back(device);
    }
    if (m_book.localDevice() && !m_book.localDevice()->changesSynced())
        changed.push_back(m_book.localDevice());
    return changed;
}

// Neither the device nor the name passed in is looked at. What goes up is found through
// changedDevices, so the new name must be set and the device marked as unsynced before this call.
// If no marked device has reached the cloud, the call reports success at once and schedules
// nothing.
void ZEBCloudController::changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &, const QString &,
                                         CompletionHandler completionHandler)
{
    if (m_extensionBuild) {
        callLater(std::move(completionHandler), true, ZEBError());
        return;
    }
    const DeviceList changed = changedDevices();
    // A valid dateSynced stands for a record in the cloud. A device without one keeps its unsynced
    // flag and is left out of this upload, because there is no stored name to change.
    const bool anyInCloud = std::any_of(changed.begin(), changed.end(), [](const auto &d) { return d->dateSynced().isValid(); });
    if (!anyInCloud) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    ZEBDispatch::main(this, [this] { notifyObserversOfUpdatedMacs(ZEBError()); });
    // The names are read when the upload runs, not here, so two renames within the two seconds
    // send the second name.
    afterDebounce(m_updateMacNameChangesSyncControlDate, kDebounceSeconds, std::move(completionHandler), [this](CompletionHandler completion) {
        _syncMacNameChangesWithCompletionHandler(std::move(completion));
    });
}

// Runs as one sync step: it collects the changed devices afresh, fetches their records, then lets
// saveChangedMacRecords compare and save. While another step runs it puts itself off under the
// same control date that changeNameOfMac uses, so waiting tries and new renames share one
// debounce.
void ZEBCloudController::_syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler)
{
    if (stepRuns()) {
        afterDebounce(m_updateMacNameChangesSyncControlDate, kDebounceSeconds, std::move(completionHandler), [this](CompletionHandler completion) {
            _syncMacNameChangesWithCompletionHandler(std::move(completion));
        });
        return;
    }
    if (!m_database) {
        callLater(std::move(completionHandler), false, noDatabaseError());
        return;
    }
    DeviceList changed;
    QStringList names;
    for (const auto &device : changedDevices()) {
        // The record name is the key for the fetch, so a device with a sync date but an empty name
        // cannot be looked up and is skipped.
        if (device->dateSynced().isValid() && !device->recordID().isEmpty()) {
            changed.push_back(device);
            names.append(device->recordID());
        }
    }
    if (changed.empty()) {
        qCDebug(lcTrace) << "macs nothing to be synced";
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    // The step is marked as running before the first asynchronous call. From here on, the paths
    // that report a result must go through endSyncStep first, or later steps would keep waiting.
    m_isSyncing = true;
    // The answer can arrive after the controller is gone. The QPointer is then null and the
    // callback returns without touching members and without calling the handler.
    QPointer<ZEBCloudController> self(this);
    m_database->fetchRecords(names, QStringList{kName, kMM, kAD},
                             [self, changed, completionHandler = std::move(completionHandler)](
                                 const QHash<QString, ZEBCloudRecord> &records, const ZEBError &error) mutable {
        if (!self)
            return;
        if (error) {
            qWarning().noquote() << "error fetching Mac records for changing their names:" << error.description();
            // A partial failure still brings the records that could be read, so the upload goes on
            // with those. Any other error leaves nothing to compare and ends the step.
            if (error.code() != ZEBCloudErrorPartialFailure) {
                self->setLastEncounteredError(error);
                qWarning().noquote() << "some other error syncing mac name changes:" << error.description();
                self->endSyncStep();
                if (completionHandler)
                    completionHandler(false, error);
                return;
            }
            for (const auto &[name, itemError] : error.itemErrors()) {
                // Other item errors do not prove that the record is gone. Such a device stays in
                // the list with its unsynced flag, and the save skips it because its record is not
                // among the fetched ones.
                if (itemError.code() != ZEBCloudErrorUnknownItem)
                    continue;
                // When this Mac's own record has vanished, the app resets itself and quits, except
                // during a refresh sync, where the missing record is passed over and the remaining
                // items are still handled.
                if (self->m_book.localDevice() && name == self->m_book.localDevice()->recordID()) {
                    if (!self->m_isRefreshSync) {
                        self->resetAppAndQuit();
                        return;
                    }
                    continue;
                }
                self->dropVanishedDevice(name);
                self->_updateUserDefaults();
            }
        } else {
            self->setLastEncounteredError(ZEBError());
        }
        // The step is still open here; saveChangedMacRecords ends it.
        self->saveChangedMacRecords(changed, records, std::move(completionHandler));
    });
}

// Takes the device out of both the registered and the to-be-deleted list, since there is no record
// left to rename or to delete. The local device is a separate member and is not touched.
void ZEBCloudController::dropVanishedDevice(const QString &recordName)
{
    const auto named = [&](const auto &device) { return device->recordID() == recordName; };
    m_book.registeredDevices().erase(std::remove_if(m_book.registeredDevices().begin(), m_book.registeredDevices().end(), named),
                              m_book.registeredDevices().end());
    m_book.deletedMacs().erase(std::remove_if(m_book.deletedMacs().begin(), m_book.deletedMacs().end(), named), m_book.deletedMacs().end());
}

// Must be called inside a running step, which it ends on both of its paths. Each fetched record is
// compared with its device; equal ones are confirmed without an upload, and the rest are
// overwritten and saved together.
void ZEBCloudController::saveChangedMacRecords(const DeviceList &changed, const QHash<QString, ZEBCloudRecord> &records,
                                               CompletionHandler completionHandler)
{
    QList<ZEBCloudRecord> toSave;
    for (const auto &device : changed) {
        const auto found = records.constFind(device->recordID());
        if (found == records.constEnd())
            continue; // gone from the store; dropped above
        ZEBCloudRecord record = found.value();
        // Only this Mac's own type is compared and written. For other devices the stored "mM"
        // stays as it was fetched.
        const bool isThisMac = device == m_book.localDevice();
        const QMap<QString, qint64> additional = _additionalMacDataDictFromString(record.object(kAD).toString());
        // A key missing from the additional data reads as 0, so a record without "st" matches
        // status 0 and one without "cM" matches a name not changed by hand. For example, a stored
        // "cM" of 1 with the flag off gives true against false, so the record differs and is
        // saved.
        const bool differs = record.object(kName).toString() != device->name()
            || additional.value(QStringLiteral("st")) != qint64(device->status())
            || (additional.value(QStringLiteral("cM")) != 0) != device->nameChangedManually()
            || (isThisMac && record.object(kMM).toLongLong() != qint64(device->type()));
        // The store already holds these values, for instance after an earlier save whose answer
        // was lost. The device takes over the record's modification date, so that later
        // comparisons start from the stored version.
        if (!differs) {
            device->setChangesSynced(true);
            device->setModificationDate(record.modificationDate());
            device->setDateSynced(ZEBDispatch::now());
            continue;
        }
        // The fetched record is changed in place rather than built anew, so it goes back under the
        // same identity it was fetched with.
        record.setObject(kName, device->name());
        if (isThisMac)
            record.setObject(kMM, qint64(device->type()));
        record.setObject(kAD, _additionalMacDataStringFromMacObject(*device));
        toSave.append(record);
    }
    // With nothing to send, the confirmations made in the loop still have to be written to the
    // defaults before the step ends.
    if (toSave.isEmpty()) {
        qCDebug(lcTrace) << "macs nothing to be synced";
        _updateUserDefaults();
        endSyncStep();
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }

    // Filled by the per-record callback and read by the final one. It is shared because both
    // callbacks outlive this function.
    auto saved = std::make_shared<QSet<QString>>();
    QPointer<ZEBCloudController> self(this);
    m_database->modifyRecordsInSlices(
        toSave, {},
        [self, saved](const ZEBCloudRecord &record, const ZEBError &error) {
            if (!self)
                return;
            // Each record's answer replaces the last error, and a success clears it. The final
            // callback then sets it from the result of the whole operation.
            self->setLastEncounteredError(error);
            if (error) {
                qWarning().noquote() << "an error occurred saving the new name for record:" << record.recordName()
                                     << error.description();
                return;
            }
            saved->insert(record.recordName());
            std::shared_ptr<ZEBRegisteredDevice> device;
            // The device is looked up again by record name because the lists can change while the
            // save is under way. The local device is tried first, as it need not be in the
            // registered list.
            if (self->m_book.localDevice() && self->m_book.localDevice()->recordID() == record.recordName())
                device = self->m_book.localDevice();
            for (const auto &entry : self->m_book.registeredDevices()) {
                if (!device && entry->recordID() == record.recordName())
                    device = entry;
            }
            if (!device) {
                qWarning() << "the updated Mac was not in our array? reload?";
                return;
            }
            // The flag is cleared only after the store has confirmed this record. A device whose
            // save failed stays marked, and changedDevices finds it again at the next upload.
            device->setChangesSynced(true);
            device->setDateSynced(ZEBDispatch::now());
            device->setModificationDate(record.modificationDate());
        },
        [self, toSave, saved, completionHandler = std::move(completionHandler)](
            const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) {
            if (!self)
                return;
            // The outcome is judged by record, not by the error alone. With two records sent and
            // one name in the saved set, the handler gets false and the error; with both in the
            // set it gets true and an empty error.
            self->setLastEncounteredError(error);
            self->_updateUserDefaults();
            self->endSyncStep();
            // Devices found unchanged were confirmed above; only a record
            // that had to be saved and was not makes the upload fail.
            const bool success = std::all_of(toSave.begin(), toSave.end(),
                                             [&](const ZEBCloudRecord &r) { return saved->contains(r.recordName()); });
            if (completionHandler)
                completionHandler(success, success ? ZEBError() : error);
        });
}

// --- Removal -------------------------------------------------------------------

void ZEBCloudController::deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler)
{
    // A null device is allowed and removes nothing; the call then just schedules the removals that
    // are still pending.
    if (device) {
        const QString recordID = device->recordID();
        // Matches the same object or another object for the same record. The check for an empty ID
        // matters: without it, two devices that have no record name yet would count as one.
        const auto same = [&](const std::shared_ptr<ZEBRegisteredDevice> &entry) {
            return entry == device || (!recordID.isEmpty() && entry->recordID() == recordID);
        };
        m_book.registeredDevices().erase(std::remove_if(m_book.registeredDevices().begin(), m_book.registeredDevices().end(), same),
                                  m_book.registeredDevices().end());
        // The pending list holds a device once, even if its removal is asked for repeatedly.
        const bool pending = std::any_of(m_book.deletedMacs().begin(), m_book.deletedMacs().end(), same);
        // A device that never reached the cloud has no records to delete.
        if (!pending && device->dateSynced().isValid())
            m_book.deletedMacs().push_back(device);
        _updateUserDefaults();
    }
    // Observers hear of the removal before the cloud work starts, so the lists they show do not
    // wait for the debounce or the network.
    notifyObserversOfUpdatedMacs(ZEBError());
    notifyObserversOfDownloads(ZEBError());
    if (m_book.deletedMacs().empty()) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    afterDebounce(m_updateDeleteMacsSyncControlDate, kDebounceSeconds, std::move(completionHandler), [this](CompletionHandler completion) {
        _deleteMacsWithCompletionHandler(std::move(completion));
    });
}

// Starts a fresh pass: attempt 0, with nothing carried over from earlier attempts.
void ZEBCloudController::_deleteMacsWithCompletionHandler(CompletionHandler completionHandler)
{
    runDeleteMacsPass(0, {}, std::move(completionHandler));
}

// One attempt of the removal: it fetches the Mac records, then the Download records, deletes those
// of the removed devices in one operation, and finally recreates their unfinished requests. The
// carry takes what earlier attempts already deleted from one attempt to the next. Attempts count
// from 0, so the pass runs at most kMaxRemovalRetries + 1 times.
void ZEBCloudController::runDeleteMacsPass(int attempt, RemovalCarry carry, CompletionHandler completionHandler)
{
    // Waiting for another step does not use up an attempt: the same attempt number and carry are
    // handed to the postponed call.
    if (stepRuns()) {
        afterDebounce(m_updateDeleteMacsSyncControlDate, kDebounceSeconds, std::move(completionHandler), [this, attempt, carry](CompletionHandler completion) mutable {
            runDeleteMacsPass(attempt, std::move(carry), std::move(completion));
        });
        return;
    }
    m_isSyncing = true;
    QPointer<ZEBCloudController> self(this);
    // Shared end for both failed fetches. The step is closed before giving up, because giving up
    // can create new requests. The lambda uses self unchecked, so callers test it first.
    const auto fail = [self](const ZEBError &error, RemovalCarry &carry, CompletionHandler &completion) {
        self->endSyncStep();
        self->giveUpDeleteMacsPass(error, std::move(carry), std::move(completion));
    };
    fetchAllRecordsOfType(macRecordType, [self, attempt, carry, fail, completionHandler = std::move(completionHandler)](
                                             const std::optional<QList<ZEBCloudRecord>> &macs, const ZEBError &error) mutable {
        if (!self)
            return;
        if (!macs) {
            fail(error, carry, completionHandler);
            return;
        }
        QSet<QString> macNames;
        for (const ZEBCloudRecord &record : *macs)
            macNames.insert(record.recordName());
        // Devices whose Mac record still exists stay pending and are deleted below. The others
        // drop out of the list when it is replaced by the kept ones.
        DeviceList kept;
        QStringList macIDs;
        for (const auto &device : self->m_book.deletedMacs()) {
            if (macNames.contains(device->recordID())) {
                kept.push_back(device);
                macIDs.append(device->recordID());
                continue;
            }
            // Its record is gone already.
            if (self->m_book.localDevice() && device->isEqualToDevice(self->m_book.localDevice().get()) && !self->m_isRefreshSync) {
                self->resetAppAndQuit();
                return;
            }
        }
        self->m_book.deletedMacs() = kept;

        self->fetchAllRecordsOfType(downloadRecordType, [self, attempt, carry, fail, macIDs,
                                                         completionHandler = std::move(completionHandler)](
                                                            const std::optional<QList<ZEBCloudRecord>> &downloads,
                                                            const ZEBError &error) mutable {
            if (!self)
                return;
            if (!downloads) {
                fail(error, carry, completionHandler);
                return;
            }
            self->setLastEncounteredError(ZEBError());
            // An empty result of the first fetch leaves this set empty, and then no Download
            // record is matched.
            const QSet<QString> removed(macIDs.begin(), macIDs.end());
            QStringList toDelete;
            std::vector<std::pair<QString, Recreation>> fromRecords;
            for (const ZEBCloudRecord &record : *downloads) {
                const QString macID = record.object(QStringLiteral("mID")).toString();
                // Records with an empty "mID" belong to no Mac and are left alone, as are those of
                // devices that are not being removed.
                if (macID.isEmpty() || !removed.contains(macID))
                    continue;
                // Finished requests are deleted along with the rest; only unfinished ones are also
                // noted for recreation below.
                toDelete.append(record.recordName());
                // An unreadable "aD" reads as the lenient reader's defaults
                // (state 0, no sender): the request is given back rather than lost.
                const QVariantMap additional =
                    _additionalDownloadDataDictionaryFromData(record.object(QStringLiteral("aD")).toString()).value_or(QVariantMap());
                // A temporary object that serves to read the state through the usual record
                // reader. It joins no list.
                ZEBDownload state;
                fillDownloadFromRecord(state, record);
                if (!ZEBDownloadStateRules::isFinished(state.downloadState())) {
                    // The sender is taken over only if it is stored as a string; any other type
                    // counts as no sender.
                    const QVariant sender = additional.value(QStringLiteral("fID"));
                    fromRecords.push_back({record.recordName(),
                                           {QUrl(record.object(QStringLiteral("url")).toString()),
                                            sender.typeId() == QMetaType::QString ? sender.toString() : QString()}});
                }
            }
            // Requests for a removed device that were never uploaded have no record, so the loop
            // above cannot see them. Those with a sync date are skipped here, or they would be
            // given back twice. They are grouped by Mac so that they are recreated only once that
            // Mac's record is really deleted.
            std::map<QString, std::vector<Recreation>> fromLocal;
            for (const auto &device : self->m_book.deletedMacs()) {
                if (!device->dateSynced().isValid())
                    continue;
                const auto listed = self->m_book.downloadsOnOtherMacs().find(device->recordID());
                if (listed == self->m_book.downloadsOnOtherMacs().end())
                    continue;
                for (const auto &download : listed->second) {
                    if (!download->dateSynced().isValid())
                        fromLocal[device->recordID()].push_back({download->url(), download->fromDeviceID()});
                }
            }
            // The Mac records go to the end of the list, behind their requests. A Mac record
            // deleted ahead of its requests would hide them from a later attempt, which matches
            // only devices whose Mac record still exists.
            toDelete += macIDs;
            self->m_database->modifyRecordsInSlices(
                {}, toDelete, nullptr,
                [self, attempt, carry, macIDs, fromRecords, fromLocal, completionHandler = std::move(completionHandler)](
                    const QList<ZEBCloudRecord> &, const QStringList &deleted, const ZEBError &error) mutable {
                    if (!self)
                        return;
                    // Closed before the evaluation, because a retry starts by asking stepRuns and
                    // would otherwise wait for this very step.
                    self->endSyncStep();
                    // What this attempt did delete must not be lost when the pass
                    // starts over: the next pass no longer sees those records.
                    const QSet<QString> gone(deleted.begin(), deleted.end());
                    // Only requests whose record was deleted are carried. One that is still stored
                    // is found again by the next attempt, and carrying it too would duplicate it.
                    // With five requests of which three were deleted, three are carried now and
                    // the other two are picked up later.
                    for (const auto &[name, entry] : fromRecords) {
                        if (gone.contains(name))
                            carry.entries.push_back(entry);
                    }
                    for (const QString &macID : macIDs) {
                        if (!gone.contains(macID))
                            continue;
                        // Remembers the Mac across attempts, because the next one no longer finds
                        // its record and so leaves it out of macIDs.
                        carry.macIDs.append(macID);
                        const auto local = fromLocal.find(macID);
                        if (local != fromLocal.end())
                            carry.entries.insert(carry.entries.end(), local->second.begin(), local->second.end());
                    }
                    if (!error) {
                        self->setLastEncounteredError(ZEBError());
                        // Covers the Macs of all attempts, not just this one. Their request lists
                        // go before the requests are recreated.
                        for (const QString &macID : carry.macIDs)
                            self->m_book.downloadsOnOtherMacs().erase(macID);
                        self->_updateUserDefaults();
                        self->notifyObserversOfDownloads(ZEBError());
                        if (carry.entries.empty()) {
                            if (completionHandler)
                                completionHandler(true, ZEBError());
                            return;
                        }
                        self->recreateRequests(std::move(carry.entries), carry.macIDs, std::move(completionHandler));
                        return;
                    }
                    const int code = error.code();
                    // These codes can be cured by starting over from fresh fetches. Any other
                    // error gives up at once.
                    if (code == ZEBCloudErrorPartialFailure || code == ZEBCloudErrorUnknownItem
                        || code == ZEBCloudErrorServerRecordChanged) {
                        if (code == ZEBCloudErrorPartialFailure) {
                            // The failed names can be request records or Mac records. A request's
                            // name matches no device here, so only Macs whose record is already
                            // gone leave the pending list.
                            for (const auto &[name, itemError] : error.itemErrors()) {
                                if (itemError.code() == ZEBCloudErrorUnknownItem) {
                                    auto &list = self->m_book.deletedMacs();
                                    list.erase(std::remove_if(list.begin(), list.end(),
                                                              [&](const auto &d) { return d->recordID() == name; }),
                                               list.end());
                                }
                            }
                            self->_updateUserDefaults();
                        } else if (code == ZEBCloudErrorUnknownItem) {
                            self->m_book.deletedMacs().clear();
                            self->_updateUserDefaults();
                        }
                        // The carry moves on to the next attempt, so the handler is answered once,
                        // after the last attempt.
                        if (attempt < kMaxRemovalRetries) {
                            self->runDeleteMacsPass(attempt + 1, std::move(carry), std::move(completionHandler));
                            return;
                        }
                    }
                    qWarning().noquote() << "---ERROR DELETING:" << error.description();
                    self->giveUpDeleteMacsPass(error, std::move(carry), std::move(completionHandler));
                });
        });
    });
}

// Ends a failed pass. The handler always receives false and the error of the pass, whatever
// becomes of the requests given back.
void ZEBCloudController::giveUpDeleteMacsPass(const ZEBError &error, RemovalCarry carry, CompletionHandler completionHandler)
{
    // The requests that attempts of this pass deleted were waiting for the
    // remaining computers: they are given back before the failure is told,
    // or they would be lost with it. The devices whose records went leave
    // the lists as on success.
    if (!carry.macIDs.isEmpty()) {
        for (const QString &macID : std::as_const(carry.macIDs))
            m_book.downloadsOnOtherMacs().erase(macID);
        _updateUserDefaults();
        notifyObserversOfDownloads(ZEBError());
    }
    // Ignores its own arguments on purpose: they describe the giving back, not the removal. The
    // last error is set here, at the very end, so that the error of the pass is the one that
    // remains.
    auto report = [self = QPointer<ZEBCloudController>(this), error,
                   completionHandler = std::move(completionHandler)](bool, const ZEBError &) {
        if (self)
            self->setLastEncounteredError(error);
        if (completionHandler)
            completionHandler(false, error);
    };
    if (carry.entries.empty()) {
        report(false, ZEBError());
        return;
    }
    // A failure to recreate requests is only logged; the caller is told about the removal error
    // that led here.
    recreateRequests(std::move(carry.entries), carry.macIDs, [report](bool success, const ZEBError &recreation) {
        if (!success)
            qWarning().noquote() << "---ERROR GIVING BACK REQUESTS:" << recreation.description();
        report(false, recreation);
    });
}

// Adds each request again without its old Mac and answers once for the whole group. The entries
// must not be empty, since the handler is called only from the callbacks; both callers check this
// beforehand.
void ZEBCloudController::recreateRequests(std::vector<Recreation> entries, const QStringList &deletedMacRecordNames,
                                          CompletionHandler completionHandler)
{
    // State shared by the callbacks of one group. The reported flag keeps the handler from being
    // called twice.
    struct Progress {
        size_t remaining = 0;
        bool reported = false;
        CompletionHandler completion;
    };
    auto progress = std::make_shared<Progress>();
    // The full count is set before the first request is added, so an early callback cannot bring
    // it to zero too soon. With three entries of which the second fails, the handler gets false at
    // that point, and the third callback only counts down and updates the lists.
    progress->remaining = entries.size();
    progress->completion = std::move(completionHandler);
    QPointer<ZEBCloudController> self(this);
    for (const Recreation &entry : entries) {
        // Only the URL and the sender are passed on, so the new request takes nothing else from
        // the deleted one.
        addDownloadAtURL(entry.url, {}, QUrl(), entry.fromDeviceID,
                         [self, progress, deletedMacRecordNames](bool success, const ZEBError &error) {
            --progress->remaining;
            // The deleted Macs leave the pending list once a request has been given back. Later
            // successes find nothing more to remove, and a failed request leaves the list as it
            // is.
            if (success && self) {
                auto &list = self->m_book.deletedMacs();
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const auto &d) { return deletedMacRecordNames.contains(d->recordID()); }),
                           list.end());
                self->_updateUserDefaults();
            }
            if (progress->reported)
                return;
            if (!success) {
                progress->reported = true;
                if (progress->completion)
                    progress->completion(false, error);
                return;
            }
            if (progress->remaining == 0) {
                progress->reported = true;
                if (progress->completion)
                    progress->completion(true, ZEBError());
            }
        });
    }
}
