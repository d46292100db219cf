#pragma once

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCloudObserver.h"
#include "platform/requests/ZEBRequestRowWriter.h"
#include "platform/requests/ZEBSharedRequestStore.h"

#include <QDeadlineTimer>
#include <QObject>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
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
// tells it when to save or reload. Main thread only; the file itself is
// reached by the book's writer on a thread of its own, and every answer of
// it comes back later, on the main thread.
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

    ZEBRequestBook();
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
    // `done` runs once the lists hold the rows (or the file could not be read).
    void load(const QString &thisMac, std::function<void()> done = {});
    bool isLoaded() const { return m_loaded; }
    // Writes this computer into the suite and hands the lists' changes since
    // the baseline to the writer. `done` hears whether they were written
    // (false: the file's lock could not be had within the bounded wait, or
    // the file could not be written; then none of them was, and a later save
    // tries them again), with the reason. While a write is under way the
    // changes made meanwhile wait for it and go in one more.
    using SaveDone = std::function<void(bool saved, const QString &reason)>;
    void save(SaveDone done = {});
    // Every wait of the calls given to the writer from now on ends by
    // `deadline` too (a caller with an answer to give in time); forever: the
    // file's own bound alone.
    void setDeadline(QDeadlineTimer deadline) { m_deadline = deadline; }
    // Set for the app: a set-aside is taken (told) when met, for its window
    // to show; the others only name it in their answers.
    void setTellsUser(bool tells) { m_tellsUser = tells; }
    // The quit: writes what is marked, waiting at most `waitMs`; what could
    // not be written is kept beside the file and written at the next start.
    void finish(int waitMs);
    // Called whenever an answer of the writer changed what the book knows of
    // the file (a set-aside met, a fresh file that needs everything again).
    void setFileNews(std::function<void()> news) { m_fileNews = std::move(news); }
    // Writes only this computer into the suite.
    void saveLocalDevice();
    // This computer as the suite holds it; null when absent or unreadable.
    std::shared_ptr<ZEBRegisteredDevice> storedLocalDevice() const;
    // Takes in what the other programs changed since this process last
    // looked: their new requests join the lists, and requests they removed
    // go unless changed here since. Nothing is written.
    void reload(std::function<void()> done = {});
    // Takes the given requests out of the lists again (they could not be
    // kept), and out of the requests made here.
    void forget(const std::vector<std::shared_ptr<ZEBDownload>> &made);
    // Requests made here whose first save has not answered yet: they may
    // still be refused, so no upload may carry them before it answers.
    void awaitRows(const std::vector<std::shared_ptr<ZEBDownload>> &made);
    void rowsAnswered(const std::vector<std::shared_ptr<ZEBDownload>> &made);
    bool awaitsRow(const QString &recordID) const { return m_awaitingRow.contains(recordID); }
    // Takes the requests `which` names out of every list of requests (this
    // computer's, the other computers', the unassigned), dropping a computer
    // whose list it empties; the next save writes their removal.
    void removeRequests(const std::function<bool(const std::shared_ptr<ZEBDownload> &)> &which);
    // Whether this computer's list, another computer's or the unassigned one
    // may hold a request of that record name: false only when none does, so
    // a caller looks through the list only when this says yes. It costs what
    // changed in the lists since it was last asked, not their length.
    bool mayHoldOnThisMac(const QString &recordName);
    bool mayHoldOnOtherMacs(const QString &recordName);
    bool mayHoldUnassigned(const QString &recordName);
    // Takes every request out of every list of the row file. False when the
    // file could not be written.
    void removeAllRows(std::function<void(bool removed)> done = {});
    // Empties every list, this computer's requests and the other computers'
    // alike, and takes every row out of the file (a reset): nothing of them
    // comes back at the next start. False when the file could not be written.
    void removeEverything(std::function<void(bool removed)> done = {});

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
    ZEBRequestRowWriter &writer();
    QDeadlineTimer deadline() const;
    // The lists' changes since the baseline, and the objects to agree on
    // once they are written.
    struct Pending
    {
        std::shared_ptr<ZEBBaseSyncObject> object;
        QString list;
        QString owner;
        QString key;
        quint64 edition = 0;
    };
    void markedChanges(std::vector<ZEBSharedRequestStore::Change> &changes, std::vector<Pending> &written);
    // Every list walked whole: the first save, and after anything the
    // lists' last look cannot tell (a reload, a failed write, a fresh file).
    void walkAllLists(std::vector<ZEBSharedRequestStore::Change> &changes, std::vector<Pending> &written);
    // The lists as the last save left them, by list and owner: a save then
    // compares each list with it by address (cheap, whatever the length),
    // and archives only the requests added, removed or changed since.
    struct LookEntry
    {
        const ZEBBaseSyncObject *object;
        QString key;
    };
    void rememberLists();
    static void noteChanged(const ZEBBaseSyncObject *object);
    void writeMarked();
    void fill(const std::vector<Row> &rows, bool loaded, const QString &thisMac);
    void retryLater();
    // After each answer of the writer: `replaced` the file was set aside and
    // a fresh one started; `untold` a set-aside no program told of yet.
    void noticeReplaced(bool replaced, const std::optional<ZEBSharedRequestStore::SetAside> &untold);
    void agree(const std::shared_ptr<ZEBBaseSyncObject> &object, const QString &list, const QString &owner, const QString &key,
               quint64 edition);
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

    // One list's record names as last asked: the elements' addresses and
    // their names then, and how many of them bear each name. The name a
    // held object took since (a rename) is kept in `m_namesTaken`, so a
    // stale count only ever answers yes, and the caller's own look decides.
    struct NameIndex
    {
        std::vector<const void *> addresses;
        std::vector<QString> names;
        QHash<QString, int> counts;
        QHash<const void *, int> held;
        bool valid = false;
    };
    template<typename List>
    static void catchUp(NameIndex &index, const List &elements);
    void catchUpNames();
    QHash<QString, NameIndex> m_otherMacsNames;
    NameIndex m_thisMacNames;
    NameIndex m_unassignedNames;
    // Objects edited since the names were last caught up with.
    QSet<const ZEBBaseSyncObject *> m_editedSinceNames;
    QSet<QString> m_namesTaken;
    bool m_namesIndexed = false;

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
    QSet<QString> m_awaitingRow;

    std::unique_ptr<ZEBRequestRowWriter> m_writer;
    // What only the writer's thread touches: the last change of the file
    // this process saw, and what an earlier run could not write.
    struct WriterSide;
    std::shared_ptr<WriterSide> m_side;
    // The context of the writer's answers: none runs once the book is gone.
    std::unique_ptr<QObject> m_answers = std::make_unique<QObject>();
    bool m_loaded = false;
    bool m_writeInFlight = false;
    bool m_saveAgain = false;
    bool m_retryQueued = false;
    double m_retrySeconds = 0;
    bool m_tellsUser = false;
    bool m_takingSetAside = false;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    std::vector<SaveDone> m_saveWaiters;
    std::function<void()> m_fileNews;
    // Each row's data as this process and the file last agreed on it: what
    // differs is this process's own change, and only that is written.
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
    // Node-based: a save holds on to one list's look while it adds others.
    std::map<QString, std::vector<LookEntry>> m_lastLook;
    bool m_lastLookValid = false;
    // The objects whose stored fields changed since the last save.
    QSet<const ZEBBaseSyncObject *> m_edited;
    quint64 m_saveRound = 0;
    // Rows of other programs seen while writing, for the next reload.
    std::vector<Row> m_unmerged;
    bool m_writeBackDue = false;
    std::optional<ZEBSharedRequestStore::SetAside> m_setAside;
    QString m_lastSaveError;
};
