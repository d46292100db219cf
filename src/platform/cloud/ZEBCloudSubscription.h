#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What a push of a subscription shows and carries. Alert texts are resolved on
// the receiving device from the localisation keys; the *Args lists name record
// fields whose values fill them.
struct ZEBCloudNotificationInfo
{
    bool shouldSendContentAvailable = false;
    QString alertLocalizationKey;
    QStringList alertLocalizationArgs;
    QString titleLocalizationKey;
    QStringList titleLocalizationArgs;
    QString subtitleLocalizationKey;
    QStringList subtitleLocalizationArgs;
    QString alertActionLocalizationKey;
    bool shouldBadge = false;
    // Fields copied into the push ("af"); empty = none.
    QStringList desiredKeys;

    bool operator==(const ZEBCloudNotificationInfo &other) const = default;
};

// A query subscription of the user's database, shared by all of the user's
// devices. The predicate is kept exactly as given; the store understands
// "TRUEPREDICATE" and "<field> == <integer>" (e.g. "type == 3").
class ZEBCloudSubscription
{
public:
    enum Option : int {
        FiresOnRecordCreation = 1,
        FiresOnRecordUpdate = 2,
        FiresOnRecordDeletion = 4,
    };

    ZEBCloudSubscription() = default;
    ZEBCloudSubscription(QString subscriptionID, QString recordType, QString predicate, int options)
        : m_subscriptionID(std::move(subscriptionID)), m_recordType(std::move(recordType)),
          m_predicate(std::move(predicate)), m_options(options) {}

    const QString &subscriptionID() const { return m_subscriptionID; }
    const QString &recordType() const { return m_recordType; }
    const QString &predicate() const { return m_predicate; }
    int options() const { return m_options; }
    const ZEBCloudNotificationInfo &notificationInfo() const { return m_info; }
    void setNotificationInfo(const ZEBCloudNotificationInfo &info) { m_info = info; }

    // Empty when the store can keep it; otherwise why not.
    QString validationProblem() const;
    // Whether a record with these fields satisfies the predicate.
    bool matches(const QVariantMap &fields) const;

    // The store's own encoding of the notification info; nothing when the
    // stored bytes are damaged.
    QByteArray encodedNotificationInfo() const;
    static std::optional<ZEBCloudNotificationInfo> decodeNotificationInfo(const QByteArray &bytes);

    bool operator==(const ZEBCloudSubscription &other) const = default;

private:
    QString m_subscriptionID;
    QString m_recordType;
    QString m_predicate;
    int m_options = 0;
    ZEBCloudNotificationInfo m_info;
};
