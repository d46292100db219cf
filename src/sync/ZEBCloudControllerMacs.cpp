// Mac records: the merge of every device's record into this Mac and the
// device list, this Mac's own record, and its status.

#include "sync/ZEBCloudController.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString kName = QStringLiteral("name");
const QString kMA = QStringLiteral("MA");
const QString kSN = QStringLiteral("sN");
const QString kMM = QStringLiteral("mM");
const QString kAD = QStringLiteral("aD");


// The leading integer of a text as a lenient reader takes it: optional
// spaces and sign, then digits; 0 when there are none.
qint64 leadingInteger(QStringView text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Stops before a further digit could overflow: past this bound, value times ten plus nine
        // may no longer fit. The digits read so far are kept, so an overlong number is cut short
        // rather than wrapped round.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

QString textField(const ZEBCloudRecord &record, const QString &key)
{
    const QVariant value = record.object(key);
    return value.isValid() ? value.toString() : QStringLiteral("");
}

} // namespace

// Packs three small values into the one aD text, which _additionalMacDataDictFromString takes
// apart again. A device with status 1, a name chosen by hand and no iOS flag gives
// "st:1;cM:1;ios:0". The short names must stay the ones applyMacRecord looks up.
QString ZEBCloudController::_additionalMacDataStringFromMacObject(const ZEBRegisteredDevice &device)
{
    return QStringLiteral("st:%1;cM:%2;ios:%3")
        .arg(qint64(device.status()))
        .arg(device.nameChangedManually() ? 1 : 0)
        .arg(device.isiOSDevice() ? 1 : 0);
}

// Splits at semicolons, then at the first colon of each piece. "st:1;cM:1;ios:0" gives st 1, cM 1
// and ios 0. A piece without a colon is skipped, a value without digits counts as 0, and a
// repeated name keeps its last value. Unknown names are kept, and applyMacRecord passes over them.
QMap<QString, qint64> ZEBCloudController::_additionalMacDataDictFromString(const QString &text)
{
    QMap<QString, qint64> values;
    if (text.isEmpty())
        return values;
    for (const QStringView piece : QStringView(text).split(u';')) {
        const qsizetype colon = piece.indexOf(u':');
        if (colon < 0)
            continue;
        values.insert(piece.left(colon).toString(), leadingInteger(piece.mid(colon + 1)));
    }
    return values;
}

// Tries the record name first, then the hardware address, then the serial. The order matters: when
// the serial test is reached, the addresses have already failed to match, so an equal serial must
// not join two machines that both have a telling address.
bool ZEBCloudController::recordMatchesDevice(const QString &recordName, const QString &macAddress,
                                             const QString &serialNumber, const ZEBRegisteredDevice &device)
{
    if (!recordName.isEmpty() && recordName == device.recordID())
        return true;
    if (ZEBRegisteredDevice::identityDigestsMatch(macAddress, device.MACAddress()))
        return true;
    // The serial is the machine-id, which cloned systems and container images
    // share: it names the device only while no hardware address tells two
    // machines apart.
    const auto telling = [](const QString &address) { return ZEBRegisteredDevice::identityDigestsMatch(address, address); };
    // An address is telling when it matches itself, which asks whether it can serve as an identity
    // at all. With equal serials, two telling but different addresses give false; if either
    // address is not telling, the serial decides and the result is true.
    if (ZEBRegisteredDevice::identityDigestsMatch(serialNumber, device.serialNumber()))
        return !telling(macAddress) || !telling(device.MACAddress());
    return false;
}

// Overwrites the device with the record's values, including local changes not yet uploaded, so
// callers must decide beforehand that the record wins. Taking over the record's modification date
// keeps a later merge from seeing the same record as newer.
void ZEBCloudController::applyMacRecord(ZEBRegisteredDevice &device, const ZEBCloudRecord &record) const
{
    const QMap<QString, qint64> additional = _additionalMacDataDictFromString(textField(record, kAD));
    device.setName(textField(record, kName));
    device.setMACAddress(textField(record, kMA));
    device.setSerialNumber(textField(record, kSN));
    device.setNameChangedManually(additional.value(QStringLiteral("cM")) != 0);
    device.setType(ZEBDeviceType(record.object(kMM).toLongLong()));
    device.setRecordID(record.recordName());
    device.setModificationDate(record.modificationDate());
    device.setCreationDate(record.creationDate());
    device.setChangesSynced(true);
    device.setDateSynced(ZEBDispatch::now());
    device.setStatus(ZEBDeviceStatus(additional.value(QStringLiteral("st"))));
    device.setIsiOSDevice(additional.value(QStringLiteral("ios")) != 0);
}

void ZEBCloudController::syncMacsWithCompletionHandler(CompletionHandler completionHandler)
{
    if (!m_book.localDevice()) {
        callLater(std::move(completionHandler), true, ZEBError());
        return;
    }
    if (stepRuns()) {
        // Every caller that arrives while a step runs shares the one Mac sync
        // that follows it, so many callers cost one fetch and none waits
        // longer than the running step and that sync.
        m_macSyncWaiters.push_back(std::move(completionHandler));
        if (m_macSyncWaiters.size() == 1)
            whenNoStepRuns([this] { startQueuedMacSync(); });
        return;
    }
    m_isSyncing = true;
    QPointer<ZEBCloudController> self(this);
    fetchAllRecordsOfType(macRecordType, [self, completionHandler = std::move(completionHandler)](
                                             const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &error) mutable {
        if (!self)
            return;
        // A failed fetch must not reach the merge: finishMacSync drops devices absent from the
        // records, so an empty list in place of an error would clear the device list.
        if (!records) {
            self->setLastEncounteredError(error);
            qWarning().noquote() << "error fetching macs from cloud:" << error.description();
            self->endSyncStep();
            self->notifyObserversOfUpdatedMacs(error);
            if (completionHandler)
                completionHandler(false, error);
            return;
        }
        self->setLastEncounteredError(ZEBError());
        self->mergeMacRecords(*records, std::move(completionHandler));
    });
}

void ZEBCloudController::startQueuedMacSync()
{
    if (m_macSyncWaiters.empty())
        return;
    // The waiters are taken out before the sync starts, so callers arriving during it form a new
    // batch. Should another step have started meanwhile, syncMacsWithCompletionHandler queues this
    // whole batch again as one waiter. The clear below gives the moved-from vector a known, empty
    // state.
    auto waiters = std::make_shared<std::vector<CompletionHandler>>(std::move(m_macSyncWaiters));
    m_macSyncWaiters.clear();
    syncMacsWithCompletionHandler([waiters](bool success, const ZEBError &error) {
        for (const CompletionHandler &waiter : *waiters) {
            if (waiter)
                waiter(success, error);
        }
    });
}

// Sorts each record into one of three cases: it is this Mac's, it belongs to a device already
// known, or it is new. Afterwards it decides whether this Mac still needs a record of its own
// before finishMacSync ends the step.
void ZEBCloudController::mergeMacRecords(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler)
{
    bool foundThisMac = false;
    for (const ZEBCloudRecord &record : records) {
        const QString macAddress = textField(record, kMA);
        const QString serialNumber = textField(record, kSN);
        if (recordMatchesDevice(record.recordName(), macAddress, serialNumber, *m_book.localDevice())) {
            foundThisMac = true;
            ZEBRegisteredDevice &local = *m_book.localDevice();
            // Equal dates count as not newer, so a pending local change also wins a tie. While
            // updateThisMacStatus has an upload out, its distant-future date leads here in the
            // same way. The record's name and creation date are still taken over, so the device
            // stays tied to its record.
            if (!(record.modificationDate() > local.modificationDate()) && !local.changesSynced()) {
                // A local change still to upload wins over an older record.
                local.setRecordID(record.recordName());
                local.setCreationDate(record.creationDate());
                local.setDateSynced(record.modificationDate().isValid() ? record.modificationDate() : record.creationDate());
                continue;
            }
            applyMacRecord(local, record);
            // Compared as the name is kept, or a host name with characters
            // that read as nothing would rename this computer on every sync.
            const QString hostName = ZEBShownText::name(m_identity->localizedHostName());
            // Only the app names this Mac: an extension runs with the host
            // name of the moment and would rename the record behind its back.
            if (!m_extensionBuild && !local.nameChangedManually() && !hostName.isEmpty() && hostName != local.name()) {
                // Handed to ZEBDispatch::main instead of called in the loop, because the rename
                // changes the device again and starts work of its own.
                ZEBDispatch::main(this, [this] { renameThisMacToHostName(); });
            }
            continue;
        }

        const auto matches = [&](const std::shared_ptr<ZEBRegisteredDevice> &device) {
            return recordMatchesDevice(record.recordName(), macAddress, serialNumber, *device);
        };
        // Both lists are searched, since a removal under way may already have taken the device out
        // of the registered ones. Found only in deletedMacs, it is left out; still registered, it
        // is updated as usual.
        const auto registered = std::find_if(m_book.registeredDevices().begin(), m_book.registeredDevices().end(), matches);
        const bool beingRemoved = std::any_of(m_book.deletedMacs().begin(), m_book.deletedMacs().end(), matches);
        if (registered == m_book.registeredDevices().end() && !beingRemoved) {
            auto device = std::make_shared<ZEBRegisteredDevice>();
            applyMacRecord(*device, record);
            m_book.registeredDevices().push_back(device);
            continue;
        }
        if (registered == m_book.registeredDevices().end())
            continue; // a device being removed is not brought back
        ZEBRegisteredDevice &entry = **registered;
        if (record.modificationDate() > entry.modificationDate()) {
            applyMacRecord(entry, record);
        } else {
            if (entry.changesSynced())
                entry.setDateSynced(ZEBDispatch::now());
            entry.setModificationDate(ZEBDispatch::now().addMSecs(-500));
        }
    }

    QPointer<ZEBCloudController> self(this);
    // Moves the handler out, so finish may run only once; createThisMacsRecord calls it at most
    // once on any path.
    auto finish = [self, records, completionHandler]() mutable {
        if (self)
            self->finishMacSync(records, std::move(completionHandler));
    };
    if (foundThisMac || m_book.localDevice()->recordID().isEmpty()) {
        finish();
        return;
    }
    // A valid sync date means this Mac's record was in the store before, so its absence now is a
    // removal. A refresh sync is exempt and goes on to create the record again, except in the
    // extension build, which just finishes.
    if (m_book.localDevice()->dateSynced().isValid() && !m_isRefreshSync) {
        // Another device removed this Mac. The sync never completes.
        resetAppAndQuit();
        return;
    }
    if (m_extensionBuild) {
        finish();
        return;
    }
    createThisMacsRecord(std::move(finish));
}

// Drops the listed devices whose record was not in the fetch, which is how a removal on another
// device reaches this one. The records must therefore be the complete list. This Mac is kept
// outside registeredDevices and is not affected.
void ZEBCloudController::finishMacSync(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler)
{
    QSet<QString> names;
    for (const ZEBCloudRecord &record : records)
        names.insert(record.recordName());
    m_book.registeredDevices().erase(std::remove_if(m_book.registeredDevices().begin(), m_book.registeredDevices().end(),
                                             [&](const auto &device) { return !names.contains(device->recordID()); }),
                              m_book.registeredDevices().end());
    std::stable_sort(m_book.registeredDevices().begin(), m_book.registeredDevices().end(),
                     [](const auto &a, const auto &b) { return a->creationDate() < b->creationDate(); });
    _updateUserDefaults();
    notifyObserversOfUpdatedMacs(ZEBError());
    qCDebug(lcTrace) << "retrieved all macs";
    endSyncStep();
    if (completionHandler)
        completionHandler(true, ZEBError());
}

void ZEBCloudController::adoptSavedRecord(const ZEBCloudRecord &record)
{
    m_book.localDevice()->setCreationDate(record.creationDate());
    m_book.localDevice()->setModificationDate(record.modificationDate());
    m_book.localDevice()->setRecordID(record.recordName());
    m_book.localDevice()->setChangesSynced(true);
    m_book.localDevice()->setDateSynced(ZEBDispatch::now());
    _updateUserDefaults();
}

// Saves a record under the ID this Mac already has. An answer that such a record exists is not a
// failure: the record is fetched and adopted. If saving or fetching fails, finish still runs, so
// the sync ends as a success and the failure is kept as the last encountered error.
void ZEBCloudController::createThisMacsRecord(std::function<void()> finish)
{
    qCDebug(lcTrace) << "hasn't been registered";
    ZEBCloudRecord record(macRecordType, m_book.localDevice()->recordID());
    record.setObject(kName, m_book.localDevice()->name());
    record.setObject(kMA, m_book.localDevice()->MACAddress());
    record.setObject(kSN, m_book.localDevice()->serialNumber());
    // Must come before the aD text is built below, since that text carries the status.
    m_book.localDevice()->setStatus(ZEBDeviceStatusAvailable);
    record.setObject(kMM, qint64(m_book.localDevice()->type()));
    record.setObject(kAD, _additionalMacDataStringFromMacObject(*m_book.localDevice()));

    QPointer<ZEBCloudController> self(this);
    m_database->saveRecord(record, [self, finish = std::move(finish)](const ZEBCloudRecord &saved, const ZEBError &error) {
        if (!self)
            return;
        self->setLastEncounteredError(error);
        bool exists = error.code() == ZEBCloudErrorServerRecordChanged;
        if (error.code() == ZEBCloudErrorPartialFailure) {
            // One record was sent, so the first item error tells its fate; a partial failure that
            // names no item is taken as a conflict too.
            const auto items = error.itemErrors();
            exists = items.empty() || items.front().second.code() == ZEBCloudErrorServerRecordChanged;
        }
        if (error && !exists) {
            qWarning().noquote() << "error creating new Mac record:" << error.description();
            finish();
            return;
        }
        if (!error && !saved.isNull()) {
            self->adoptSavedRecord(saved);
            finish();
            return;
        }
        // A record of this name exists already (made by an earlier run or another process of this Mac).
        self->m_database->fetchRecord(self->m_book.localDevice()->recordID(), [self, finish](const ZEBCloudRecord &existing,
                                                                                      const ZEBError &fetchError) {
            if (!self)
                return;
            if (!existing.isNull() && !fetchError) {
                // The conflict is resolved: it is no error the user should see.
                self->setLastEncounteredError(ZEBError());
                self->adoptSavedRecord(existing);
            } else {
                self->setLastEncounteredError(fetchError);
            }
            finish();
        });
    });
}

// May run some time after the merge that asked for it, so each condition is tested afresh: the
// user may have chosen a name, or the host name may have changed meanwhile.
void ZEBCloudController::renameThisMacToHostName()
{
    const QString hostName = ZEBShownText::name(m_identity->localizedHostName());
    if (m_extensionBuild || !m_book.localDevice() || m_book.localDevice()->nameChangedManually() || hostName.isEmpty()
        || hostName == m_book.localDevice()->name())
        return;
    m_book.localDevice()->setName(hostName);
    m_book.localDevice()->setNameChangedManually(false);
    m_book.localDevice()->setChangesSynced(false);
    changeNameOfMac(m_book.localDevice(), hostName, [](bool success, const ZEBError &error) {
        if (!success)
            qWarning().noquote() << "updating this Mac's name to the host name didn't work:" << error.description();
    });
}

// --- Status ------------------------------------------------------------------

void ZEBCloudController::setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler)
{
    updateThisMacStatus(ZEBDeviceStatusUnavailable, std::move(completionHandler));
}

void ZEBCloudController::_setThisMacSleepingWithCompletionHandler(std::function<void()> completionHandler)
{
    updateThisMacStatus(ZEBDeviceStatusUnknown, std::move(completionHandler));
}

void ZEBCloudController::_setThisMacAwakeWithCompletionHandler(std::function<void()> completionHandler)
{
    updateThisMacStatus(ZEBDeviceStatusAvailable, std::move(completionHandler));
}

// Marks the device, fetches its record, rewrites aD in it and saves it. The marker date and the
// unsynced flag are set before the requests go out, and restoreDate takes the marker away again
// when an answer arrives.
void ZEBCloudController::updateThisMacStatus(int status, std::function<void()> completionHandler)
{
    const auto complete = [completionHandler] {
        if (completionHandler)
            ZEBDispatch::main(completionHandler);
    };
    if (!m_book.localDevice() || (status == ZEBDeviceStatusAvailable && m_book.localDevice()->recordID().isEmpty())) {
        complete();
        return;
    }
    m_book.localDevice()->setStatus(ZEBDeviceStatus(status));
    // Unsynced until the save succeeds, so that a failed save is sent again
    // by the next device-change upload.
    m_book.localDevice()->setChangesSynced(false);
    const QDateTime remembered = m_book.localDevice()->modificationDate();
    // Later than a record's own date, so mergeMacRecords does not let a record fetched during the
    // upload replace the new status.
    m_book.localDevice()->setModificationDate(ZEBBaseSyncObject::distantFuture());
    const std::shared_ptr<ZEBRegisteredDevice> device = m_book.localDevice();
    // Puts the old date back only while the marker is still there: something else may have set a
    // real date in between, and that one must stay.
    const auto restoreDate = [device, remembered] {
        if (ZEBBaseSyncObject::isInFlightMarker(device->modificationDate()))
            device->setModificationDate(remembered);
    };
    if (!m_database) {
        restoreDate();
        setLastEncounteredError(noDatabaseError());
        complete();
        return;
    }

    QPointer<ZEBCloudController> self(this);
    m_database->fetchRecord(device->recordID(), [self, device, status, restoreDate, complete](const ZEBCloudRecord &fetched,
                                                                                             const ZEBError &error) {
        if (!self)
            return;
        if (status == ZEBDeviceStatusAvailable || error)
            self->setLastEncounteredError(error);
        if (fetched.isNull() || error) {
            restoreDate();
            complete();
            return;
        }
        ZEBCloudRecord record = fetched;
        // Built when the fetch has answered, so it carries the status the device has by then. The
        // other fields of the fetched record go back unchanged.
        record.setObject(kAD, _additionalMacDataStringFromMacObject(*device));
        self->m_database->saveRecord(record, [self, device, restoreDate, complete](const ZEBCloudRecord &saved,
                                                                                  const ZEBError &saveError) {
            if (!self)
                return;
            self->setLastEncounteredError(saveError);
            restoreDate();
            if (!saveError) {
                device->setChangesSynced(true);
                device->setDateSynced(ZEBDispatch::now());
                if (!saved.isNull())
                    device->setCreationDate(saved.creationDate());
            } else {
                qWarning().noquote() << "saving this Mac's status failed:" << saveError.description();
            }
            self->_updateUserDefaults();
            complete();
        });
    });
}
