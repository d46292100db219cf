#pragma once

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCloudObserver.h"
#include "platform/requests/ZEBSharedRequestStore.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class ZEBBaseSyncObject;
class ZEBDefaults;
class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// Every list of requests and computers a process holds: this computer, the
// user's other computers, the requests of each, the unassigned ones and the
// removals still to upload. The lists live as rows of the app group's row
// file, shared with the other programs of the group; the book remembers the
// baseline (each row as this process and the file last agreed on it), so a
// save writes only this process's own changes and a reload takes in only
// what the others changed since. This computer itself is kept in the suite.
//
// The cloud controller is the front: it asks the book for the lists and
// tells it when to save or reload. Main thread only.
class ZEBRequestBook
{
public:
    using DeviceList = ZEBCloudControlling::DeviceList;
    using DownloadList = std::vector<std::shared_ptr<ZEBDownload>>;
    using LocalDownloadList = std::vector<std::shared_ptr<ZEBLocalDownload>>;
    using DownloadsByMac = ZEBDownloadsByMac;
    using Row = ZEBSharedRequestStore::Row;

    // The lists' names: the rows' list column, and the suite keys an older
    // version kept them under.
    static inline const QString unassignedDownloadsKey = QStringLiteral("unassignedDownloads");
    static inline const QString downloadsOnThisMacKey = QStringLiteral("downloadsOnThisMac");
    static inline const QString downloadsOnOtherMacsKey = QStringLiteral("downloadsOnOtherMacs");
    static inline const QString deletedDownloadsKey = QStringLiteral("deletedDownloads");
    static inline const QString deletedMacsKey = QStringLiteral("deletedMacs");
    static inline const QString registeredMacsKey = QStringLiteral("registeredMacs");
    // This computer, in the suite.
    static inline const QString registeredCurrentMacKey = QStringLiteral("registeredCurrentMac");
    // The six lists, in the order they are written.
    static const QStringList &listKeys();

    ZEBRequestBook() = default;
    ~ZEBRequestBook();
    ZEBRequestBook(const ZEBRequestBook &) = delete;
    ZEBRequestBook &operator=(const ZEBRequestBook &) = delete;

    // The suite this computer is kept in; the row file lies beside it.
    // `ownRequestsOnly`: a program that answers only for the requests it
    // makes holds the computers' lists and never reads the other requests,
    // so its start and its saves cost the same whatever the history.
    void setSuite(ZEBDefaults *defaults, bool ownRequestsOnly = false);

    // --- The lists -----------------------------------------------------------

    std::shared_ptr<ZEBRegisteredDevice> &localDevice() { return m_localDevice; }
    const std::shared_ptr<ZEBRegisteredDevice> &localDevice() const { return m_localDevice; }
    DeviceList &registeredDevices() { return m_registeredDevices; }
    const DeviceList &registeredDevices() const { return m_registeredDevices; }
    LocalDownloadList &downloadsOnThisMac() { return m_downloadsOnThisMac; }
    const LocalDownloadList &downloadsOnThisMac() const { return m_downloadsOnThisMac; }
    DownloadsByMac &downloadsOnOtherMacs() { return m_downloadsOnOtherMacs; }
    const DownloadsByMac &downloadsOnOtherMacs() const { return m_downloadsOnOtherMacs; }
    DownloadList &unassignedDownloads() { return m_unassignedDownloads; }
    const DownloadList &unassignedDownloads() const { return m_unassignedDownloads; }
    DownloadList &deletedDownloads() { return m_deletedDownloads; }
    const DownloadList &deletedDownloads() const { return m_deletedDownloads; }
    DeviceList &deletedMacs() { return m_deletedMacs; }
    const DeviceList &deletedMacs() const { return m_deletedMacs; }
    // The record names of the requests this process made (an extension
    // uploads only these).
    QSet<QString> &requestsMadeHere() { return m_requestsMadeHere; }
    const QSet<QString> &requestsMadeHere() const { return m_requestsMadeHere; }

    // --- The row file --------------------------------------------------------

    // Takes the lists from the row file, after moving an older version's
    // lists out of the suite into it once. `thisMac`: this computer's record
    // name, whose list keeps only its own requests (empty: keep them all).
    // A file that cannot be read leaves the lists empty.
    void load(const QString &thisMac);
    // Writes this computer into the suite and the lists' changes since the
    // baseline into the row file. False when the rows could not be written
    // within the file's bounded wait: then none of them was, and the next
    // save tries them again.
    bool save();
    // Writes only this computer into the suite.
    void saveLocalDevice();
    // This computer as the suite holds it; null when absent or unreadable.
    std::shared_ptr<ZEBRegisteredDevice> storedLocalDevice() const;
    // Takes in what the other programs changed since this process last
    // looked: their new requests join the lists, and requests they removed
    // go unless changed here since. Nothing is written.
    void reload();
    // Takes the given requests out of the lists again (they could not be
    // kept), and out of the requests made here.
    void forget(const std::vector<std::shared_ptr<ZEBDownload>> &made);
    // Takes every request out of every list of the row file. False when the
    // file could not be written.
    bool removeAllRows();
    // Empties every list, this computer's requests and the other computers'
    // alike, and takes every row out of the file (a reset): nothing of them
    // comes back at the next start. False when the file could not be written.
    bool removeEverything();

    ZEBSharedRequestStore &store();

    // Set when the row file was found damaged and started afresh: it holds
    // only what could be read of the old one, so everything held here is to
    // be saved again (the baseline is forgotten) and the rows it lacks taken
    // in by a reload. Taken once.
    bool takeWriteBackDue() { return std::exchange(m_writeBackDue, false); }
    // A set-aside of the file that no program has told its user of; whoever
    // takes it tells.
    std::optional<ZEBSharedRequestStore::SetAside> takeSetAside();
    bool hasSetAside() const { return m_setAside.has_value(); }
    // Why the last save failed; empty when it went through.
    const QString &lastSaveError() const { return m_lastSaveError; }

private:
    void importOnce();
    // After each call of the row file.
    void noticeReplaced();
    void takeIn(std::vector<Row> rows);
    // Remembers that the object's row, as it is now, is the baseline's.
    void agree(const std::shared_ptr<ZEBBaseSyncObject> &object, const QString &list, const QString &owner, const QString &key);
    // Whether the object is unchanged since its row was agreed, in that list.
    bool isAgreed(const ZEBBaseSyncObject *object, const QString &list, const QString &owner) const;
    void forgetAgreed(const ZEBBaseSyncObject *object);
    void forgetAllAgreed();
    // Whether an object agreed on the row was found unchanged in its list by
    // the save under way.
    bool isRowMatched(const QString &key) const;

    ZEBDefaults *m_defs = nullptr;
    bool m_ownRequestsOnly = false;

    std::shared_ptr<ZEBRegisteredDevice> m_localDevice;
    DeviceList m_registeredDevices;
    LocalDownloadList m_downloadsOnThisMac;
    DownloadsByMac m_downloadsOnOtherMacs;
    DownloadList m_unassignedDownloads;
    DownloadList m_deletedDownloads;
    DeviceList m_deletedMacs;
    QSet<QString> m_requestsMadeHere;

    std::unique_ptr<ZEBSharedRequestStore> m_store;
    // The last change of the file this process saw, and each row's data as
    // this process and the file last agreed on it: what differs is this
    // process's own change, and only that is written.
    qint64 m_sequence = 0;
    struct BaselineRow
    {
        QByteArray data;
        // The object last agreed on the row, so that a save finds the row
        // still held without looking its name up; a hint, checked before use.
        const ZEBBaseSyncObject *agreedBy = nullptr;
    };
    QHash<QString, BaselineRow> m_baseline;
    // The objects whose rows the baseline holds, and their edition then: a
    // save archives only the objects changed since, whatever the history.
    // The object is held so that its address names no other meanwhile.
    struct Agreed
    {
        std::shared_ptr<ZEBBaseSyncObject> object;
        QString list;
        QString owner;
        QString key;
        quint64 edition = 0;
        // The saves that last walked past the object, and that last found
        // it unchanged in the list it was agreed in.
        quint64 visitedIn = 0;
        quint64 matchedIn = 0;
    };
    QHash<const ZEBBaseSyncObject *, Agreed> m_agreed;
    // The same objects by their rows' keys: a save learns whether a row is
    // still held from the objects it met, without a set of every key.
    QMultiHash<QString, const ZEBBaseSyncObject *> m_agreedByKey;
    quint64 m_saveRound = 0;
    // Rows of other programs seen while writing, for the next reload.
    std::vector<Row> m_unmerged;
    bool m_writeBackDue = false;
    std::optional<ZEBSharedRequestStore::SetAside> m_setAside;
    QString m_lastSaveError;
};
