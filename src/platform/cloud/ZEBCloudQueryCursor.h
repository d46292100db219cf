#pragma once

#include <QByteArray>
#include <QString>

// Where a query stopped. Opaque to callers: hand it back to continueQuery() to
// get the next batch. A null cursor means the query has delivered everything.
class ZEBCloudQueryCursor
{
public:
    ZEBCloudQueryCursor() = default;

    bool isNull() const { return m_recordType.isEmpty(); }

    // For the store only.
    ZEBCloudQueryCursor(QString recordType, qint64 afterSequence, int resultsLimit)
        : m_recordType(std::move(recordType)), m_afterSequence(afterSequence), m_resultsLimit(resultsLimit) {}
    const QString &recordType() const { return m_recordType; }
    qint64 afterSequence() const { return m_afterSequence; }
    int resultsLimit() const { return m_resultsLimit; }

private:
    QString m_recordType;
    qint64 m_afterSequence = 0;
    int m_resultsLimit = 0;
};
