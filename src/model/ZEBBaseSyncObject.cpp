/*
 * Stores, restores and compares the dates, flag and record name shared by synced records. The
 * setters and the two in-flight methods go through noteChange, which raises the edition and calls
 * the sink of the current thread; construction and decoding fill the fields directly and report
 * nothing. An upload is bracketed by beginInFlightUpload and endInFlightUpload, and the date the
 * first returns must be handed to the second.
 */
#include "model/ZEBBaseSyncObject.h"

thread_local ZEBBaseSyncObject::ChangeSink ZEBBaseSyncObject::s_changeSink = nullptr;

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecordLists, "corvane.model.lists")

namespace {
constexpr double kInFlightThresholdSeconds = 345600; // four days
}

ZEB_REGISTER_ARCHIVE_CLASS(ZEBBaseSyncObject, "", &ZEBBaseSyncObject::decode)

ZEBBaseSyncObject::ZEBBaseSyncObject()
{
    // The clock is read once so that both dates of a new record are equal.
    const QDateTime now = ZEBDispatch::now();
    m_creationDate = now;
    m_modificationDate = now;
}

ZEBBaseSyncObject::~ZEBBaseSyncObject() = default;

QSet<QString> ZEBBaseSyncObject::encodingClasses()
{
    return encodingClassesFor(QStringLiteral("ZEBBaseSyncObject"));
}

QSet<QString> ZEBBaseSyncObject::encodingClassesFor(const QString &receivingClass)
{
    return {ZEBArchiveClasses::Date, ZEBArchiveClasses::String, ZEBArchiveClasses::Number, receivingClass};
}

// No data means an empty list and no log line. A read error is logged in place of the skipped
// count, and whatever the unarchiver returned is still handed on.
std::vector<ZEBCodingPtr> ZEBBaseSyncObject::readableListElements(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                                  const char *listName)
{
    if (data.isEmpty())
        return {};
    int skipped = 0;
    ZEBError error;
    std::vector<ZEBCodingPtr> elements =
        ZEBKeyedUnarchiver::unarchivedArrayOfReadableElements(data, allowedClasses, &skipped, &error);
    if (error)
        qCWarning(lcRecordLists) << "the stored list" << listName << "cannot be read:" << error.description();
    else if (skipped > 0)
        qCWarning(lcRecordLists) << "left" << skipped << "unreadable entries out of the stored list" << listName;
    return elements;
}

QMap<QString, std::vector<ZEBCodingPtr>> ZEBBaseSyncObject::readableListsByKey(const QByteArray &data,
                                                                               const QSet<QString> &allowedClasses,
                                                                               const char *listName)
{
    if (data.isEmpty())
        return {};
    int skipped = 0;
    ZEBError error;
    QMap<QString, std::vector<ZEBCodingPtr>> lists =
        ZEBKeyedUnarchiver::unarchivedDictionaryOfReadableArrays(data, allowedClasses, &skipped, &error);
    if (error)
        qCWarning(lcRecordLists) << "the stored lists" << listName << "cannot be read:" << error.description();
    else if (skipped > 0)
        qCWarning(lcRecordLists) << "left" << skipped << "unreadable entries out of the stored lists" << listName;
    return lists;
}

ZEBCodingPtr ZEBBaseSyncObject::decode(ZEBKeyedUnarchiver &decoder)
{
    return decodeAs<ZEBBaseSyncObject>(decoder);
}

void ZEBBaseSyncObject::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    coder.encodeBool(QStringLiteral("synced"), m_changesSynced);
    coder.encodeDate(QStringLiteral("dateSynced"), m_dateSynced);
    coder.encodeDate(QStringLiteral("creationDate"), m_creationDate);
    coder.encodeDate(QStringLiteral("modificationDate"), m_modificationDate);
    // A null name is left out, so decoding finds no key and leaves the new object's name null.
    if (!m_recordID.isNull())
        coder.encodeString(QStringLiteral("recordID"), m_recordID);
}

// Assigns the members instead of calling the setters, so loading the base fields neither raises
// the edition nor reaches the sink.
void ZEBBaseSyncObject::decodeWithCoder(ZEBKeyedUnarchiver &decoder)
{
    m_changesSynced = decoder.decodeBool(QStringLiteral("synced"));
    m_dateSynced = decoder.decodeDate(QStringLiteral("dateSynced"));
    m_creationDate = decoder.decodeDate(QStringLiteral("creationDate"));
    m_modificationDate = decoder.decodeDate(QStringLiteral("modificationDate"));
    if (decoder.containsValue(QStringLiteral("recordID")))
        m_recordID = decoder.decodeString(QStringLiteral("recordID"));
}

QDateTime ZEBBaseSyncObject::distantFuture()
{
    return ZEBReferenceDate::distantFuture();
}

// The test is a range, not equality with distantFuture(): 345600 seconds ahead is still an
// ordinary date, 345601 is a marker.
bool ZEBBaseSyncObject::isInFlightMarker(const QDateTime &date)
{
    return date.isValid() && ZEBDispatch::now().secsTo(date) > kInFlightThresholdSeconds;
}

// Names decide when both records have one: "AB1" and "ab1" are the same record whatever their
// dates. If just one has a name they differ, even with equal dates.
bool ZEBBaseSyncObject::isSameRecordAs(const ZEBBaseSyncObject *other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    if (!m_recordID.isEmpty() && !other->m_recordID.isEmpty())
        return m_recordID.compare(other->m_recordID, Qt::CaseInsensitive) == 0;
    if (m_recordID.isEmpty() && other->m_recordID.isEmpty())
        return m_creationDate == other->m_creationDate && m_modificationDate == other->m_modificationDate;
    return false;
}

// A second begin before the first has ended gets a null date, so its own end changes nothing and
// the first caller still holds the real date.
QDateTime ZEBBaseSyncObject::beginInFlightUpload()
{
    QDateTime remembered;
    if (!isInFlightMarker(m_modificationDate))
        remembered = m_modificationDate;
    m_modificationDate = distantFuture();
    noteChange();
    return remembered;
}

void ZEBBaseSyncObject::endInFlightUpload(const QDateTime &remembered)
{
    // A date set during the upload has replaced the marker and is kept. While the change is
    // unsynced the marker stays, so the local copy goes on winning merges.
    if (isInFlightMarker(m_modificationDate) && remembered.isValid() && m_changesSynced) {
        m_modificationDate = remembered;
        noteChange();
    }
}

void ZEBBaseSyncObject::setModificationDate(const QDateTime &date)
{
    if (date == m_modificationDate)
        return;
    m_modificationDate = date;
    // Comes before the signal, so a directly connected slot that asks for the edition sees the new
    // one.
    noteChange();
    emit modificationDateChanged();
}
