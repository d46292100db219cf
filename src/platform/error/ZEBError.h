#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <utility>
#include <vector>

// A domain-and-code error. A default-constructed error means "no error".
// Cloud errors also carry a retry-after hint and per-item errors keyed by
// record name (or subscription ID).
class ZEBError
{
public:
    ZEBError() = default;
    ZEBError(QString domain, int code, QString message = {}, QVariantMap userInfo = {});

    bool isNull() const { return m_domain.isEmpty() && m_code == 0; }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    void setUserInfoValue(const QString &key, const QVariant &value) { m_userInfo.insert(key, value); }

    // Seconds the caller should wait before retrying; <= 0 when the service gave none.
    double retryAfterSeconds() const { return m_retryAfter; }
    void setRetryAfterSeconds(double seconds) { m_retryAfter = seconds; }

    // Per-item errors of a partial failure, in the order they were added.
    void addItemError(const QString &itemID, const ZEBError &error);
    const ZEBError *itemError(const QString &itemID) const;
    std::vector<std::pair<QString, ZEBError>> itemErrors() const;
    bool hasItemErrors() const { return m_items && !m_items->empty(); }

    // "domain code: message", never including user-info values (they may hold secrets).
    QString description() const;

    bool operator==(const ZEBError &other) const;

private:
    QString m_domain;
    int m_code = 0;
    QString m_message;
    QVariantMap m_userInfo;
    double m_retryAfter = 0;
    std::shared_ptr<std::vector<std::pair<QString, ZEBError>>> m_items;
};

Q_DECLARE_METATYPE(ZEBError)
