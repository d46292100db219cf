#pragma once

#include "model/ZEBBaseSyncObject.h"
#include "model/ZEBDeviceStatus.h"
#include "model/ZEBDeviceType.h"
#include "platform/error/ZEBError.h"

#include <functional>

// One of the user's Macs or other devices as the whole system sees it.
class ZEBRegisteredDevice : public ZEBBaseSyncObject
{
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(bool success, const ZEBError &error)>;

    ZEBRegisteredDevice();
    ~ZEBRegisteredDevice() override;

    static QSet<QString> encodingClasses();
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);
    QString archiveClassName() const override { return QStringLiteral("ZEBRegisteredDevice"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;

    bool nameChangedManually() const { return m_nameChangedManually; }
    void setNameChangedManually(bool manually) { m_nameChangedManually = manually; noteChange(); }
    bool selectedInUI() const { return m_selectedInUI; }
    // Every picker showing the device follows the flag through selectedInUIChanged.
    void setSelectedInUI(bool selected);
    bool isiOSDevice() const { return m_isiOSDevice; }
    void setIsiOSDevice(bool isiOS) { m_isiOSDevice = isiOS; noteChange(); }
    QString name() const { return m_name; }
    void setName(const QString &name);
    // Digest of the salted serial number (64 hex digits) or empty.
    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &digest) { m_serialNumber = digest; noteChange(); }
    // Digest of the salted hardware address (64 hex digits) or empty.
    QString MACAddress() const { return m_MACAddress; }
    void setMACAddress(const QString &digest) { m_MACAddress = digest; noteChange(); }
    QDateTime lastUsedDate() const { return m_lastUsedDate; }
    void setLastUsedDate(const QDateTime &date) { m_lastUsedDate = date; noteChange(); }
    ZEBDeviceType type() const { return m_type; }
    void setType(ZEBDeviceType type) { m_type = type; noteChange(); }
    ZEBDeviceStatus status() const { return m_status; }
    void setStatus(ZEBDeviceStatus status);

    bool isEqualToDevice(const ZEBRegisteredDevice *other) const;
    bool isLocalDevice() const;
    bool isMacDevice() const { return !m_isiOSDevice; }
    bool canBeDownloadedTo() const { return true; }

    // Whether two identity digests name the same machine. An empty digest, or
    // the digest of the all-zero hardware address every machine without a
    // network card shares, never matches anything.
    static bool identityDigestsMatch(const QString &digest, const QString &otherDigest);

    // An empty name resets it to this Mac's default name.
    void updateName(const QString &name, CompletionHandler completionHandler);
    // Uploaded 2 s later unless another device change comes in meanwhile.
    void updateStatus(ZEBDeviceStatus status, CompletionHandler completionHandler);
    void deleteWithCompletionHandler(CompletionHandler completionHandler);

    // The host's name, else "UnnamedDevice" with the login name and model name.
    static QString defaultDeviceName();

signals:
    void nameChanged();
    void statusChanged();
    void selectedInUIChanged(bool selected);

protected:
    void decodeWithCoder(ZEBKeyedUnarchiver &decoder) override;

private:
    void uploadWithMarker(const std::function<void(CompletionHandler)> &call,
                          CompletionHandler completionHandler);
    std::shared_ptr<ZEBRegisteredDevice> sharedSelf();

    bool m_nameChangedManually = false;
    bool m_selectedInUI = false;
    bool m_isiOSDevice = false;
    QString m_name;
    QString m_serialNumber;
    QString m_MACAddress;
    QDateTime m_lastUsedDate;
    ZEBDeviceType m_type = ZEBDeviceTypeUnknown;
    ZEBDeviceStatus m_status = ZEBDeviceStatusNone;
};

using ZEBRegisteredDevicePtr = std::shared_ptr<ZEBRegisteredDevice>;
