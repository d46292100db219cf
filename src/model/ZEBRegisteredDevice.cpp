/*
 * Holds one device record, archives it and sends its changes to the shared cloud controller. The
 * setters here change a field, note the change and emit a signal; the update methods also mark the
 * record unsynced and upload it. A rename goes up at once and can be undone, while a status change
 * waits and goes up only if the controller's control date is still its own. Both uploads run
 * inside an in-flight marker. With no controller, the change stays in the object and the
 * completion gets an error.
 */
#include "model/ZEBRegisteredDevice.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCloudControlling.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBLocalizedText.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/undo/ZEBUndoManager.h"

#include <QPointer>

ZEB_REGISTER_ARCHIVE_CLASS(ZEBRegisteredDevice, "ZEBBaseSyncObject", &ZEBRegisteredDevice::decode)

namespace {

constexpr double kStatusUploadDelaySeconds = 2;

} // namespace

ZEBRegisteredDevice::ZEBRegisteredDevice()
{
    m_name = QStringLiteral("");
    m_serialNumber = QStringLiteral("");
    m_MACAddress = QStringLiteral("");
}

ZEBRegisteredDevice::~ZEBRegisteredDevice() = default;

QSet<QString> ZEBRegisteredDevice::encodingClasses()
{
    QSet<QString> classes = encodingClassesFor(QStringLiteral("ZEBRegisteredDevice"));
    classes.unite({ZEBArchiveClasses::String, ZEBArchiveClasses::Date,
                   ZEBArchiveClasses::Array, ZEBArchiveClasses::Dictionary});
    return classes;
}

ZEBCodingPtr ZEBRegisteredDevice::decode(ZEBKeyedUnarchiver &decoder)
{
    return decodeAs<ZEBRegisteredDevice>(decoder);
}

// Assigns the fields directly instead of through the setters, so loading emits none of this
// class's signals. The keys have to match those in encodeWithCoder.
void ZEBRegisteredDevice::decodeWithCoder(ZEBKeyedUnarchiver &decoder)
{
    ZEBBaseSyncObject::decodeWithCoder(decoder);
    m_nameChangedManually = decoder.decodeBool(QStringLiteral("nameChangedManually"));
    m_selectedInUI = decoder.decodeBool(QStringLiteral("selectedInUI"));
    m_isiOSDevice = decoder.decodeBool(QStringLiteral("isiOSDevice"));
    const auto string = [&decoder](const QString &key) {
        const QString value = decoder.decodeString(key);
        return value.isNull() ? QStringLiteral("") : value;
    };
    // Cleaned as in setName, so that m_name has one form whatever the archive holds; the
    // comparisons in setName and updateName count on it.
    m_name = ZEBShownText::name(string(QStringLiteral("name")));
    m_serialNumber = string(QStringLiteral("serialNumber"));
    m_MACAddress = string(QStringLiteral("MACAddress"));
    m_lastUsedDate = decoder.decodeDate(QStringLiteral("lastUsedDate"));
    m_type = ZEBDeviceType(decoder.decodeInt64(QStringLiteral("type")));
    m_status = ZEBDeviceStatus(decoder.decodeInt64(QStringLiteral("status")));
}

void ZEBRegisteredDevice::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    ZEBBaseSyncObject::encodeWithCoder(coder);
    coder.encodeBool(QStringLiteral("nameChangedManually"), m_nameChangedManually);
    coder.encodeBool(QStringLiteral("selectedInUI"), m_selectedInUI);
    coder.encodeBool(QStringLiteral("isiOSDevice"), m_isiOSDevice);
    coder.encodeString(QStringLiteral("name"), m_name);
    coder.encodeString(QStringLiteral("serialNumber"), m_serialNumber);
    coder.encodeString(QStringLiteral("MACAddress"), m_MACAddress);
    coder.encodeDate(QStringLiteral("lastUsedDate"), m_lastUsedDate);
    coder.encodeInt64(QStringLiteral("type"), qint64(m_type));
    coder.encodeInt64(QStringLiteral("status"), qint64(m_status));
}

void ZEBRegisteredDevice::setName(const QString &givenName)
{
    // A computer's name comes from another computer, the store or the host's
    // settings; it is kept as it reads, so every header, menu and picker shows
    // it the same way and a rename sends what the user saw.
    const QString name = ZEBShownText::name(givenName);
    // Compared after the cleaning: a name that differs only in what the cleaning changes notes and
    // emits nothing.
    if (name == m_name)
        return;
    m_name = name;
    noteChange();
    emit nameChanged();
}

void ZEBRegisteredDevice::setSelectedInUI(bool selected)
{
    // A picker that sets the flag again in answer to the signal ends here, so two followers cannot
    // call each other without end.
    if (selected == m_selectedInUI)
        return;
    m_selectedInUI = selected;
    noteChange();
    emit selectedInUIChanged(selected);
}

void ZEBRegisteredDevice::setStatus(ZEBDeviceStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    noteChange();
    emit statusChanged();
}

bool ZEBRegisteredDevice::isEqualToDevice(const ZEBRegisteredDevice *other) const
{
    return isSameRecordAs(other);
}

bool ZEBRegisteredDevice::isLocalDevice() const
{
    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller)
        return false;
    const auto local = controller->localDevice();
    return local && local->isEqualToDevice(this);
}

bool ZEBRegisteredDevice::identityDigestsMatch(const QString &digest, const QString &otherDigest)
{
    if (digest.isEmpty() || otherDigest.isEmpty())
        return false;
    // Testing one side is enough: if only the other were the all-zero digest, the comparison below
    // would give false anyway.
    if (digest == ZEBHostCategory::allZeroHardwareAddressDigest())
        return false;
    return digest == otherDigest;
}

// Null when no shared_ptr owns the device, where shared_from_this would throw.
std::shared_ptr<ZEBRegisteredDevice> ZEBRegisteredDevice::sharedSelf()
{
    return std::static_pointer_cast<ZEBRegisteredDevice>(weak_from_this().lock());
}

QString ZEBRegisteredDevice::defaultDeviceName()
{
    const QString hostName = ZEBHostCategory::localizedHostName();
    if (!hostName.isEmpty())
        return hostName;
    QString model = ZEBHostCategory::macModelHumanReadableString();
    if (model.isEmpty())
        model = QStringLiteral("computer");
    return ZEBLocalizedText::format(QStringLiteral("UnnamedDevice"), {ZEBHostCategory::userLoginName(), model});
}

// Runs `call` between the start and the end of an in-flight upload, handing the date from the
// start back at the end, on failure too. The device may be gone when the answer comes: the marker
// is then skipped and the completion still runs. The marker ends first, so a completion that looks
// at the device finds this upload closed.
void ZEBRegisteredDevice::uploadWithMarker(const std::function<void(CompletionHandler)> &call,
                                           CompletionHandler completionHandler)
{
    const QDateTime remembered = beginInFlightUpload();
    QPointer<ZEBRegisteredDevice> self(this);
    call([self, remembered, completionHandler = std::move(completionHandler)](bool success, const ZEBError &error) {
        if (self)
            self->endInFlightUpload(remembered);
        if (completionHandler)
            completionHandler(success, error);
    });
}

// Stops early when nothing would change; otherwise registers the undo, changes the object and
// uploads. With the default name "Studio", typing nothing over "Desk" gives "Studio" and clears
// nameChangedManually; typing nothing over "Studio" reports success without an upload.
void ZEBRegisteredDevice::updateName(const QString &typedName, CompletionHandler completionHandler)
{
    // A name that reads as nothing is no name: it resets as an empty one does.
    const QString newName = ZEBShownText::name(typedName);
    const QString previousName = m_name;
    const auto done = [&completionHandler] {
        if (completionHandler)
            completionHandler(true, ZEBError());
    };
    if (newName.isEmpty() == previousName.isEmpty() && newName == previousName) {
        done();
        return;
    }
    const QString defaultName = ZEBShownText::name(defaultDeviceName());
    if (newName.isEmpty() && previousName == defaultName) {
        done();
        return;
    }

    if (ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager()) {
        // The undo entry keeps a shared device alive; one that no shared_ptr owns is only watched,
        // and the step does nothing once it is gone. Undoing goes through updateName, so it
        // uploads the old name and registers a step of its own.
        std::shared_ptr<ZEBRegisteredDevice> strong = sharedSelf();
        QPointer<ZEBRegisteredDevice> weak(this);
        undo->registerUndo(this, [strong, weak, previousName] {
            if (ZEBRegisteredDevice *device = strong ? strong.get() : weak.data())
                device->updateName(previousName, {});
        });
        undo->setActionName(ZEBLocalizedText::text(QStringLiteral("MacsWindowMenuRenameItem")));
    }
    setName(newName.isEmpty() ? defaultName : newName);
    const QString name = m_name;
    m_nameChangedManually = !newName.isEmpty();
    noteChange();
    // Marked before the controller is looked up, so that a rename made without one still counts as
    // unsynced.
    setChangesSynced(false);

    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller) {
        if (completionHandler)
            completionHandler(false, ZEBCloudControlling::notInstalledError());
        return;
    }
    std::shared_ptr<ZEBRegisteredDevice> strong = sharedSelf();
    uploadWithMarker([controller, strong, name](CompletionHandler handler) { controller->changeNameOfMac(strong, name, std::move(handler)); },
                     std::move(completionHandler));
}

void ZEBRegisteredDevice::updateStatus(ZEBDeviceStatus status, CompletionHandler completionHandler)
{
    if (status == m_status) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    setStatus(status);
    setChangesSynced(false);
    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller) {
        if (completionHandler)
            completionHandler(false, ZEBCloudControlling::notInstalledError());
        return;
    }
    // The token must differ from the one a change made in the same instant
    // left, or both changes would upload.
    QDateTime token = ZEBDispatch::now();
    const QDateTime previous = controller->updateMacNameChangesSyncControlDate();
    // If the last token is 10:00:00.500 and the clock gives that time or an earlier one, the new
    // token is 10:00:00.501.
    if (previous.isValid() && token <= previous)
        token = previous.addMSecs(1);
    controller->setUpdateMacNameChangesSyncControlDate(token);

    QPointer<ZEBRegisteredDevice> self(this);
    ZEBDispatch::after(kStatusUploadDelaySeconds, [self, token, completionHandler = std::move(completionHandler)]() mutable {
        ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
        if (!self || !controller || controller->updateMacNameChangesSyncControlDate() != token) {
            // A later change supersedes this one and carries it along.
            if (completionHandler)
                completionHandler(true, ZEBError());
            return;
        }
        // The in-flight marker starts only here, so it does not cover the waiting time.
        self->uploadWithMarker(
            [controller](CompletionHandler handler) { controller->_syncMacNameChangesWithCompletionHandler(std::move(handler)); },
            std::move(completionHandler));
    });
}

void ZEBRegisteredDevice::deleteWithCompletionHandler(CompletionHandler completionHandler)
{
    ZEBCloudControlling *controller = ZEBCloudControlling::sharedController();
    if (!controller) {
        if (completionHandler)
            completionHandler(false, ZEBCloudControlling::notInstalledError());
        return;
    }
    controller->deleteMac(sharedSelf(), std::move(completionHandler));
}
