#pragma once

#include "platform/archive/ZEBSecureCoding.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <map>
#include <vector>

class ZEBKeyedArchiver;
class ZEBKeyedUnarchiver;

// Base of every synced record: the cloud record name and the dates and flag
// the sync uses to decide which copy wins. Instances live in shared_ptrs
// (make_shared); the lists and the windows hold the same objects.
class ZEBBaseSyncObject : public QObject, public ZEBSecureCoding, public std::enable_shared_from_this<ZEBBaseSyncObject>
{
    Q_OBJECT
public:
    ZEBBaseSyncObject();
    ~ZEBBaseSyncObject() override;

    static bool supportsSecureCoding() { return true; }
    static QSet<QString> encodingClasses();
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);

    QString archiveClassName() const override { return QStringLiteral("ZEBBaseSyncObject"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;

    bool changesSynced() const { return m_changesSynced; }
    void setChangesSynced(bool synced) { m_changesSynced = synced; noteChange(); }
    QDateTime dateSynced() const { return m_dateSynced; }
    void setDateSynced(const QDateTime &date) { m_dateSynced = date; noteChange(); }
    QDateTime creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime &date) { m_creationDate = date; noteChange(); }
    QDateTime modificationDate() const { return m_modificationDate; }
    // Announces a change, so that views showing the record can refresh.
    void setModificationDate(const QDateTime &date);
    QString recordID() const { return m_recordID; }
    void setRecordID(const QString &recordID) { m_recordID = recordID; noteChange(); }

    // Grows with every change of a stored field, so that whoever keeps the
    // record can tell that it changed since it was last written without
    // archiving it again.
    quint64 edition() const { return m_edition; }
    // Told of every change of a stored field made on the thread that set it
    // (the main thread's request book), so that a save looks only at what
    // changed; none by default.
    using ChangeSink = void (*)(const ZEBBaseSyncObject *changed);
    static void setChangeSinkOfThisThread(ChangeSink sink) { s_changeSink = sink; }

    // A stored list of records of class T (ZEBDownload with its subclasses,
    // ZEBRegisteredDevice): an element that cannot be read is left out and
    // the others are kept, so one damaged entry never costs the whole list.
    // The log says how many were left out, never what they held.
    template<typename T>
    static std::vector<std::shared_ptr<T>> listFromArchivedData(const QByteArray &data, const char *listName)
    {
        std::vector<std::shared_ptr<T>> list;
        for (const ZEBCodingPtr &object : readableListElements(data, T::encodingClasses(), listName)) {
            if (auto typed = std::dynamic_pointer_cast<T>(object))
                list.push_back(std::move(typed));
        }
        return list;
    }

    // A stored dictionary of such lists (the requests of each other device),
    // read the same way: a damaged entry or element is left out, the rest kept.
    template<typename T>
    static std::map<QString, std::vector<std::shared_ptr<T>>> listsByKeyFromArchivedData(const QByteArray &data,
                                                                                          const char *listName)
    {
        std::map<QString, std::vector<std::shared_ptr<T>>> lists;
        const auto read = readableListsByKey(data, T::encodingClasses(), listName);
        for (auto it = read.cbegin(); it != read.cend(); ++it) {
            std::vector<std::shared_ptr<T>> &list = lists[it.key()];
            for (const ZEBCodingPtr &object : it.value()) {
                if (auto typed = std::dynamic_pointer_cast<T>(object))
                    list.push_back(std::move(typed));
            }
        }
        return lists;
    }

    // The date that marks a change as being uploaded, so that the local copy
    // wins every merge until the cloud has the change.
    static QDateTime distantFuture();
    // Whether a date lies more than four days ahead: such a date is the marker,
    // never a real modification date.
    static bool isInFlightMarker(const QDateTime &date);

signals:
    void modificationDateChanged();

private:
    static std::vector<ZEBCodingPtr> readableListElements(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                          const char *listName);
    static QMap<QString, std::vector<ZEBCodingPtr>> readableListsByKey(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                                       const char *listName);

protected:
    // Every write of a stored field calls this.
    void noteChange()
    {
        ++m_edition;
        if (s_changeSink)
            s_changeSink(this);
    }

    // The base set names the class asking, so that a device list never admits
    // requests and a request list never admits devices.
    static QSet<QString> encodingClassesFor(const QString &receivingClass);

    // Same identity rule for requests and devices: same object, equal record
    // names ignoring case, or (both without a name) equal dates.
    bool isSameRecordAs(const ZEBBaseSyncObject *other) const;

    // Reads the base keys; subclasses read theirs after calling this.
    virtual void decodeWithCoder(ZEBKeyedUnarchiver &decoder);

    // Sets the in-flight marker and returns the date to put back afterwards
    // (null when the old date was itself a marker).
    QDateTime beginInFlightUpload();
    // Puts the remembered date back when the marker is still set, a date was
    // remembered and the change reached the cloud.
    void endInFlightUpload(const QDateTime &remembered);

    template<typename T>
    static std::shared_ptr<T> decodeAs(ZEBKeyedUnarchiver &decoder)
    {
        auto object = std::make_shared<T>();
        static_cast<ZEBBaseSyncObject *>(object.get())->decodeWithCoder(decoder);
        return object;
    }

private:
    bool m_changesSynced = false;
    QDateTime m_dateSynced;
    QDateTime m_creationDate;
    QDateTime m_modificationDate;
    QString m_recordID;
    quint64 m_edition = 0;
    static thread_local ChangeSink s_changeSink;
};
