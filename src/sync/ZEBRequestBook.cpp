// The request book: the lists a process holds, and their rows in the file
// the app, the intents service and the share tool all write. Each change is
// written in one transaction, and each reader takes only what changed since
// it last looked.

#include "sync/ZEBRequestBook.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/requests/ZEBUnwrittenRows.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcSharedLists, "corvane.sync.sharedlists")

namespace {

using Row = ZEBSharedRequestStore::Row;

// A request's name in its list: the record ID, case-folded once; a request
// an older version stored without one goes by its dates, as it is compared.
QString recordKey(const ZEBBaseSyncObject &object)
{
    if (!object.recordID().isEmpty())
        return object.recordID().toCaseFolded();
    return QStringLiteral("~%1~%2").arg(object.creationDate().toMSecsSinceEpoch()).arg(object.modificationDate().toMSecsSinceEpoch());
}

// The hash of an ASCII record ID as recordKey() folds it, without making the
// folded copy; none for any other ID, which is then folded in full.
std::optional<size_t> foldedAsciiHash(QStringView record)
{
    size_t hash = 14695981039346656037ull;
    for (const QChar c : record) {
        char16_t unit = c.unicode();
        if (unit >= 0x80)
            return std::nullopt;
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit + (u'a' - u'A'));
        hash = (hash ^ unit) * 1099511628211ull;
    }
    return hash;
}

QString rowKey(const QString &list, const QString &owner, const QString &record)
{
    return list + QChar(0x1f) + owner + QChar(0x1f) + record;
}

QString rowKey(const Row &row)
{
    return rowKey(row.list, row.owner, row.record);
}

template<typename T>
std::shared_ptr<T> decodeRow(const Row &row)
{
    auto object = std::dynamic_pointer_cast<T>(ZEBKeyedUnarchiver::unarchivedObject(row.data, T::encodingClasses()));
    if (!object)
        qCWarning(lcSharedLists) << "left an unreadable request out of the shared list" << row.list;
    return object;
}

// The lists that keep a new entry at their end (the removals in the order
// they were made, the other computers oldest first); the others keep it at
// their front. A row keeps the place it was first written in, so each list is
// written from its oldest entry on.
const QStringList &oldestFirstLists()
{
    static const QStringList lists = {ZEBRequestBook::deletedDownloadsKey, ZEBRequestBook::deletedMacsKey,
                                      ZEBRequestBook::registeredMacsKey};
    return lists;
}

// Visits a list's entries from its oldest on.
template<typename T, typename Visit>
void fromOldest(const QString &list, const std::vector<std::shared_ptr<T>> &elements, Visit visit)
{
    if (oldestFirstLists().contains(list)) {
        for (const auto &element : elements)
            visit(element);
    } else {
        for (auto it = elements.rbegin(); it != elements.rend(); ++it)
            visit(*it);
    }
}

// The rows of lists stored whole by an older version, in the order the
// lists held them.
template<typename T>
void appendImported(std::vector<ZEBSharedRequestStore::Change> &changes, const QString &list, const QString &owner,
                    const std::vector<std::shared_ptr<T>> &elements)
{
    fromOldest(list, elements, [&](const std::shared_ptr<T> &element) {
        const QByteArray data = ZEBKeyedArchiver::archivedData(*element);
        if (!data.isEmpty())
            changes.push_back({list, owner, recordKey(*element), data, 0});
    });
}

} // namespace

const QStringList &ZEBRequestBook::listKeys()
{
    static const QStringList keys = {unassignedDownloadsKey, downloadsOnThisMacKey, downloadsOnOtherMacsKey,
                                     deletedDownloadsKey,    deletedMacsKey,        registeredMacsKey};
    return keys;
}

namespace {
// More changes than this in one list since it was last looked at: walked whole.
constexpr size_t kMostLookedChanges = 256;
// The books of this thread, told of every change of a stored field.
std::vector<ZEBRequestBook *> &booksOfThisThread()
{
    static thread_local std::vector<ZEBRequestBook *> books;
    return books;
}
}

ZEBRequestBook::ZEBRequestBook()
{
    booksOfThisThread().push_back(this);
    ZEBBaseSyncObject::setChangeSinkOfThisThread(&ZEBRequestBook::noteChanged);
}

ZEBRequestBook::~ZEBRequestBook()
{
    // The writer goes first: its answers' context must outlive it.
    m_writer.reset();
    std::erase(booksOfThisThread(), this);
    if (booksOfThisThread().empty())
        ZEBBaseSyncObject::setChangeSinkOfThisThread(nullptr);
}

void ZEBRequestBook::noteChanged(const ZEBBaseSyncObject *object)
{
    for (ZEBRequestBook *book : booksOfThisThread()) {
        if (book->m_lastLookValid)
            book->m_edited.insert(object);
        if (book->m_namesIndexed)
            book->m_editedSinceNames.insert(object);
    }
}

template<typename List>
void ZEBRequestBook::catchUp(NameIndex &index, const List &elements)
{
    const auto nameOf = [](const auto &element) { return element ? element->recordID() : QString(); };
    const std::vector<const void *> &addresses = index.addresses;
    size_t prefix = 0;
    size_t suffix = 0;
    if (index.valid) {
        while (prefix < elements.size() && prefix < addresses.size() && elements[prefix].get() == addresses[prefix])
            ++prefix;
        while (suffix < elements.size() - prefix && suffix < addresses.size() - prefix
               && elements[elements.size() - 1 - suffix].get() == addresses[addresses.size() - 1 - suffix])
            ++suffix;
        if (prefix + suffix == elements.size() && prefix + suffix == addresses.size())
            return;
    }
    const size_t removed = addresses.size() - prefix - suffix;
    const size_t added = elements.size() - prefix - suffix;
    if (!index.valid || removed + added > kMostLookedChanges) {
        index.addresses.clear();
        index.names.clear();
        index.counts.clear();
        index.held.clear();
        index.addresses.reserve(elements.size());
        index.names.reserve(elements.size());
        for (const auto &element : elements) {
            index.addresses.push_back(element.get());
            index.names.push_back(nameOf(element));
            ++index.counts[index.names.back()];
            ++index.held[element.get()];
        }
        index.valid = true;
        return;
    }
    for (size_t i = prefix; i < prefix + removed; ++i) {
        const auto count = index.counts.find(index.names[i]);
        if (count != index.counts.end() && --*count <= 0)
            index.counts.erase(count);
    }
    std::vector<const void *> newAddresses;
    std::vector<QString> newNames;
    newAddresses.reserve(added);
    newNames.reserve(added);
    for (size_t i = prefix; i < prefix + added; ++i) {
        newAddresses.push_back(elements[i].get());
        newNames.push_back(nameOf(elements[i]));
        ++index.counts[newNames.back()];
    }
    for (size_t i = prefix; i < prefix + removed; ++i) {
        const auto times = index.held.find(index.addresses[i]);
        if (times != index.held.end() && --*times <= 0)
            index.held.erase(times);
    }
    for (const void *address : newAddresses)
        ++index.held[address];
    const auto at = std::ptrdiff_t(prefix);
    const auto until = std::ptrdiff_t(prefix + removed);
    index.addresses.erase(index.addresses.begin() + at, index.addresses.begin() + until);
    index.addresses.insert(index.addresses.begin() + at, newAddresses.begin(), newAddresses.end());
    index.names.erase(index.names.begin() + at, index.names.begin() + until);
    index.names.insert(index.names.begin() + at, std::make_move_iterator(newNames.begin()), std::make_move_iterator(newNames.end()));
}

void ZEBRequestBook::catchUpNames()
{
    if (!m_namesIndexed) {
        m_namesTaken.clear();
        m_editedSinceNames.clear();
    }
    m_namesIndexed = true;
    catchUp(m_thisMacNames, m_downloadsOnThisMac);
    catchUp(m_unassignedNames, m_unassignedDownloads);
    for (auto it = m_otherMacsNames.begin(); it != m_otherMacsNames.end();)
        it = m_downloadsOnOtherMacs.count(it.key()) ? std::next(it) : m_otherMacsNames.erase(it);
    for (const auto &[mac, list] : m_downloadsOnOtherMacs)
        catchUp(m_otherMacsNames[mac], list);
    // An edited object a list holds may have been renamed: its name now
    // may be held too. (An object no list holds is not looked at: it may be
    // gone, and a list that takes it later counts its name then.)
    const auto held = [&](const void *object) {
        if (m_thisMacNames.held.contains(object) || m_unassignedNames.held.contains(object))
            return true;
        for (const NameIndex &index : std::as_const(m_otherMacsNames)) {
            if (index.held.contains(object))
                return true;
        }
        return false;
    };
    for (const ZEBBaseSyncObject *object : std::as_const(m_editedSinceNames)) {
        if (held(object))
            m_namesTaken.insert(object->recordID());
    }
    m_editedSinceNames.clear();
    // Many renames (or edits, which cannot be told apart): counted afresh.
    if (m_namesTaken.size() > 4096) {
        m_namesTaken.clear();
        m_thisMacNames.valid = false;
        m_unassignedNames.valid = false;
        m_otherMacsNames.clear();
        catchUpNames();
    }
}

bool ZEBRequestBook::mayHoldOnThisMac(const QString &recordName)
{
    catchUpNames();
    return m_thisMacNames.counts.contains(recordName) || m_namesTaken.contains(recordName);
}

bool ZEBRequestBook::mayHoldUnassigned(const QString &recordName)
{
    catchUpNames();
    return m_unassignedNames.counts.contains(recordName) || m_namesTaken.contains(recordName);
}

bool ZEBRequestBook::mayHoldOnOtherMacs(const QString &recordName)
{
    catchUpNames();
    if (m_namesTaken.contains(recordName))
        return true;
    for (const NameIndex &index : std::as_const(m_otherMacsNames)) {
        if (index.counts.contains(recordName))
            return true;
    }
    return false;
}

struct ZEBRequestBook::WriterSide
{
    qint64 sequence = 0;
    // The app's own: what its last quit could not write, written first.
    bool keepsUnwritten = false;
    bool unwrittenRead = false;
    std::vector<ZEBSharedRequestStore::Change> unwritten;

    // Writes what an earlier quit left, as the first change of this run;
    // the rows it wrote are then taken in as another program's would be.
    void writeUnwritten(ZEBSharedRequestStore &store, std::vector<Row> &taken)
    {
        if (!keepsUnwritten)
            return;
        if (!unwrittenRead) {
            unwritten = ZEBUnwrittenRows::read(store.filePath().section(QLatin1Char('/'), 0, -2));
            unwrittenRead = true;
        }
        if (unwritten.empty())
            return;
        if (!store.write(sequence, unwritten, [&](std::vector<Row> &&others) {
                taken.insert(taken.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
            }))
            return;
        taken.insert(taken.end(), unwritten.begin(), unwritten.end());
        unwritten.clear();
        ZEBUnwrittenRows::remove(store.filePath().section(QLatin1Char('/'), 0, -2));
    }
};

void ZEBRequestBook::setSuite(ZEBDefaults *defaults, bool ownRequestsOnly)
{
    if (defaults != m_defs) {
        m_writer.reset();
        m_side.reset();
    }
    m_defs = defaults;
    m_ownRequestsOnly = ownRequestsOnly;
}

ZEBRequestRowWriter &ZEBRequestBook::writer()
{
    if (!m_writer) {
        m_writer = std::make_unique<ZEBRequestRowWriter>(QFileInfo(m_defs->filePath()).absolutePath(),
                                                         ZEBSharedRequestStore::kDefaultBusyWaitMs);
        m_side = std::make_shared<WriterSide>();
        m_side->keepsUnwritten = m_tellsUser;
    }
    return *m_writer;
}

QDeadlineTimer ZEBRequestBook::deadline() const
{
    return m_deadline;
}

void ZEBRequestBook::noticeReplaced(bool replaced, const std::optional<ZEBSharedRequestStore::SetAside> &untold)
{
    if (replaced) {
        // Nothing held is in the fresh file: every held request is written again.
        m_lastLookValid = false;
        forgetAllAgreed();
        if (!m_baseline.isEmpty()) {
            m_baseline.clear();
            m_writeBackDue = true;
        }
    }
    if (untold && !m_setAside) {
        if (!m_tellsUser) {
            // Named in this program's answer; the app's window tells it.
            m_setAside = untold;
        } else if (!m_takingSetAside) {
            m_takingSetAside = true;
            writer().post(m_answers.get(), [this](ZEBSharedRequestStore &store) -> std::function<void()> {
                const auto taken = store.takeUntoldSetAside();
                return [this, taken] {
                    m_takingSetAside = false;
                    if (taken && !m_setAside) {
                        m_setAside = taken;
                        qCWarning(lcSharedLists).noquote() << "the request lists' file was set aside as" << taken->damagedFile << "("
                                                           << taken->reason << "); a fresh one took its place";
                    }
                    if (m_fileNews)
                        m_fileNews();
                };
            });
        }
    }
    if ((replaced || m_setAside) && m_fileNews)
        m_fileNews();
}

std::optional<ZEBSharedRequestStore::SetAside> ZEBRequestBook::takeSetAside()
{
    return std::exchange(m_setAside, std::nullopt);
}

void ZEBRequestBook::load(const QString &thisMac, std::function<void()> done)
{
    // The lists an older version kept in the suite, read here: the writer
    // touches no settings.
    std::vector<ZEBSharedRequestStore::Change> imported;
    appendImported(imported, unassignedDownloadsKey, QString(),
                   ZEBBaseSyncObject::listFromArchivedData<ZEBDownload>(m_defs->data(unassignedDownloadsKey), "unassignedDownloads"));
    appendImported(imported, downloadsOnThisMacKey, QString(),
                   ZEBBaseSyncObject::listFromArchivedData<ZEBLocalDownload>(m_defs->data(downloadsOnThisMacKey), "downloadsOnThisMac"));
    for (const auto &[mac, list] : ZEBBaseSyncObject::listsByKeyFromArchivedData<ZEBDownload>(
             m_defs->data(downloadsOnOtherMacsKey), "downloadsOnOtherMacs"))
        appendImported(imported, downloadsOnOtherMacsKey, mac, list);
    appendImported(imported, deletedDownloadsKey, QString(),
                   ZEBBaseSyncObject::listFromArchivedData<ZEBDownload>(m_defs->data(deletedDownloadsKey), "deletedDownloads"));
    appendImported(imported, deletedMacsKey, QString(),
                   ZEBBaseSyncObject::listFromArchivedData<ZEBRegisteredDevice>(m_defs->data(deletedMacsKey), "deletedMacs"));
    appendImported(imported, registeredMacsKey, QString(),
                   ZEBBaseSyncObject::listFromArchivedData<ZEBRegisteredDevice>(m_defs->data(registeredMacsKey), "registeredMacs"));
    // Rows never read are never held, so never written or removed here.
    const QStringList lists = m_ownRequestsOnly ? QStringList{deletedMacsKey, registeredMacsKey} : QStringList();
    writer().post(m_answers.get(), [this, side = m_side, imported = std::move(imported), lists, thisMac,
                                     done = std::move(done)](ZEBSharedRequestStore &store) mutable -> std::function<void()> {
        std::vector<Row> early;
        side->writeUnwritten(store, early);
        bool wasImported = false;
        const auto importOutcome = store.importOnce([&] { return imported; }, &wasImported);
        const QString importError = importOutcome ? QString() : store.lastError();
        std::vector<Row> rows;
        qint64 sequence = 0;
        const auto loaded = store.load(rows, sequence, lists, oldestFirstLists());
        const QString loadError = loaded ? QString() : store.lastError();
        if (loaded)
            side->sequence = sequence;
        const bool replaced = store.takeReplaced();
        const auto untold = store.peekUntoldSetAside();
        return [this, rows = std::move(rows), importOK = bool(importOutcome), importError, loadOK = bool(loaded), loadError, replaced,
                untold, thisMac, done = std::move(done)]() mutable {
            if (importOK) {
                // The old values go only once their rows are committed; a
                // program killed between the two left them, and they go at
                // the next start (what the file holds is what they held).
                for (const QString &key : listKeys()) {
                    if (m_defs->isStored(key))
                        m_defs->removeObject(key);
                }
            } else {
                qCWarning(lcSharedLists) << "the stored request lists were not taken over this time:" << importError;
            }
            fill(rows, loadOK, thisMac);
            if (!loadOK)
                qCWarning(lcSharedLists) << "the shared request lists cannot be read:" << loadError;
            m_loaded = true;
            noticeReplaced(replaced, untold);
            if (done)
                done();
        };
    }, deadline());
}

void ZEBRequestBook::fill(const std::vector<Row> &rows, bool loaded, const QString &thisMac)
{
    // What was added before the rows came (a link given in the first
    // moments) stays, after what the file held.
    const DownloadList earlyUnassigned = std::exchange(m_unassignedDownloads, {});
    const LocalDownloadList earlyThisMac = std::exchange(m_downloadsOnThisMac, {});
    const DownloadsByMac earlyOtherMacs = std::exchange(m_downloadsOnOtherMacs, {});
    m_registeredDevices.clear();
    m_deletedDownloads.clear();
    m_deletedMacs.clear();
    m_baseline.clear();
    forgetAllAgreed();
    m_unmerged.clear();
    m_lastLookValid = false;
    if (loaded) {
        for (const Row &row : rows) {
            std::shared_ptr<ZEBBaseSyncObject> kept;
            if (row.list == unassignedDownloadsKey || row.list == deletedDownloadsKey || row.list == downloadsOnOtherMacsKey) {
                if (auto download = decodeRow<ZEBDownload>(row)) {
                    if (row.list == unassignedDownloadsKey)
                        m_unassignedDownloads.push_back(download);
                    else if (row.list == deletedDownloadsKey)
                        m_deletedDownloads.push_back(download);
                    else
                        m_downloadsOnOtherMacs[row.owner].push_back(download);
                    kept = download;
                }
            } else if (row.list == downloadsOnThisMacKey) {
                auto download = decodeRow<ZEBLocalDownload>(row);
                // Settings copied from another computer (a cloned system) hold
                // that computer's requests: they are not this one's to download.
                // The store gives them back under their own computer on the next sync.
                if (download && !(!thisMac.isEmpty() && !download->macRecordID().isEmpty() && download->macRecordID() != thisMac)) {
                    m_downloadsOnThisMac.push_back(download);
                    kept = download;
                }
            } else if (row.list == deletedMacsKey || row.list == registeredMacsKey) {
                if (auto device = decodeRow<ZEBRegisteredDevice>(row)) {
                    (row.list == deletedMacsKey ? m_deletedMacs : m_registeredDevices).push_back(device);
                    kept = device;
                }
            }
            // A row left out stays out of the baseline: it is this process's to
            // remove only once it held it.
            if (kept) {
                const QString key = rowKey(row);
                m_baseline.insert(key, BaselineRow{row.data});
                agree(kept, row.list, row.owner, key);
            }
        }
        // The other computers are kept oldest first; rows an older build wrote
        // in another order come back in it too.
        std::stable_sort(m_registeredDevices.begin(), m_registeredDevices.end(),
                         [](const auto &a, const auto &b) { return a->creationDate() < b->creationDate(); });
    }
    const auto keepEarly = [](auto &list, const auto &early) {
        QSet<QString> known;
        for (const auto &element : list)
            known.insert(recordKey(*element));
        for (const auto &element : early) {
            if (element && !known.contains(recordKey(*element)))
                list.insert(list.begin(), element);
        }
    };
    keepEarly(m_unassignedDownloads, earlyUnassigned);
    keepEarly(m_downloadsOnThisMac, earlyThisMac);
    for (const auto &[mac, list] : earlyOtherMacs)
        keepEarly(m_downloadsOnOtherMacs[mac], list);
}

void ZEBRequestBook::saveLocalDevice()
{
    const QByteArray data = m_localDevice ? ZEBKeyedArchiver::archivedData(*m_localDevice) : QByteArray();
    if (data.isEmpty())
        m_defs->removeObject(registeredCurrentMacKey);
    else
        m_defs->setData(registeredCurrentMacKey, data);
}

std::shared_ptr<ZEBRegisteredDevice> ZEBRequestBook::storedLocalDevice() const
{
    const QByteArray data = m_defs->data(registeredCurrentMacKey);
    if (data.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<ZEBRegisteredDevice>(
        ZEBKeyedUnarchiver::unarchivedObject(data, ZEBRegisteredDevice::encodingClasses()));
}

void ZEBRequestBook::agree(const std::shared_ptr<ZEBBaseSyncObject> &object, const QString &list, const QString &owner,
                           const QString &key)
{
    agree(object, list, owner, key, object->edition());
}

void ZEBRequestBook::agree(const std::shared_ptr<ZEBBaseSyncObject> &object, const QString &list, const QString &owner,
                           const QString &key, quint64 edition)
{
    Agreed entry{object, list, owner, key, edition, m_saveRound, 0};
    // Sharing the baseline's copy of the key makes the save's comparison of
    // the two a pointer check.
    const auto row = m_baseline.find(key);
    if (row != m_baseline.end()) {
        row->agreedBy = object.get();
        entry.key = row.key();
    }
    const auto it = m_agreed.find(object.get());
    if (it == m_agreed.end()) {
        m_agreedByKey.insert(entry.key, object.get());
        m_agreed.insert(object.get(), std::move(entry));
        return;
    }
    if (it->key != entry.key) {
        m_agreedByKey.remove(it->key, object.get());
        m_agreedByKey.insert(entry.key, object.get());
    }
    *it = std::move(entry);
}

void ZEBRequestBook::forgetAgreed(const ZEBBaseSyncObject *object)
{
    const auto it = m_agreed.constFind(object);
    if (it == m_agreed.cend())
        return;
    m_agreedByKey.remove(it->key, object);
    m_agreed.erase(it);
}

void ZEBRequestBook::forgetAllAgreed()
{
    m_agreed.clear();
    m_agreedByKey.clear();
}

bool ZEBRequestBook::isRowMatched(const QString &key) const
{
    for (auto it = m_agreedByKey.constFind(key); it != m_agreedByKey.cend() && it.key() == key; ++it) {
        const auto agreed = m_agreed.constFind(it.value());
        if (agreed != m_agreed.cend() && agreed->matchedIn == m_saveRound && agreed->key == key)
            return true;
    }
    return false;
}

bool ZEBRequestBook::isAgreed(const ZEBBaseSyncObject *object, const QString &list, const QString &owner) const
{
    const auto it = m_agreed.constFind(object);
    return it != m_agreed.cend() && it->edition == object->edition() && it->list == list && it->owner == owner;
}

void ZEBRequestBook::walkAllLists(std::vector<ZEBSharedRequestStore::Change> &changes, std::vector<Pending> &written)
{
    // Only what this process changed since it last agreed with the file is
    // written: a request another program changed meanwhile keeps its change.
    // A request unchanged since then is not archived again; only the
    // changed ones are.
    // A row is still held when an object agreed on it is met unchanged in
    // its list (marked on the object's entry, so a save of years of history
    // builds no set of every key), or when a changed or new object names it
    // (the few keys kept here).
    ++m_saveRound;
    QSet<QString> named;
    const auto isPresent = [&](const QString &key) { return named.contains(key) || isRowMatched(key); };
    const auto visit = [&](const QString &list, const QString &owner, const std::shared_ptr<ZEBBaseSyncObject> &object) {
        const auto agreed = m_agreed.find(object.get());
        if (agreed != m_agreed.end()) {
            agreed->visitedIn = m_saveRound;
            if (agreed->edition == object->edition() && agreed->list == list && agreed->owner == owner) {
                agreed->matchedIn = m_saveRound;
                return;
            }
        }
        const QString key = rowKey(list, owner, recordKey(*object));
        if (isPresent(key))
            return;
        named.insert(key);
        const QByteArray data = ZEBKeyedArchiver::archivedData(*object);
        if (data.isEmpty())
            return;
        const auto known = m_baseline.constFind(key);
        if (known != m_baseline.cend() && known->data == data) {
            // The object's earlier row, met unchanged before, stays held.
            if (agreed != m_agreed.end() && agreed->matchedIn == m_saveRound)
                named.insert(agreed->key);
            agree(object, list, owner, key);
            return;
        }
        changes.push_back({list, owner, recordKey(*object), data, 0});
        written.push_back({object, list, owner, key, object->edition()});
    };
    const auto walk = [&](const QString &list, const QString &owner, const auto &elements) {
        // Oldest first, so that the rows made for new requests keep the lists' order.
        fromOldest(list, elements, [&](const auto &element) {
            if (element)
                visit(list, owner, element);
        });
    };
    walk(unassignedDownloadsKey, QString(), m_unassignedDownloads);
    walk(downloadsOnThisMacKey, QString(), m_downloadsOnThisMac);
    for (const auto &[mac, list] : m_downloadsOnOtherMacs)
        walk(downloadsOnOtherMacsKey, mac, list);
    walk(deletedDownloadsKey, QString(), m_deletedDownloads);
    walk(deletedMacsKey, QString(), m_deletedMacs);
    walk(registeredMacsKey, QString(), m_registeredDevices);
    for (auto it = m_baseline.cbegin(); it != m_baseline.cend(); ++it) {
        if (it->agreedBy) {
            const auto agreed = m_agreed.constFind(it->agreedBy);
            if (agreed != m_agreed.cend() && agreed->matchedIn == m_saveRound && agreed->key == it.key())
                continue;
        }
        if (isPresent(it.key()))
            continue;
        const QStringList parts = it.key().split(QChar(0x1f));
        if (parts.size() == 3)
            changes.push_back({parts[0], parts[1], parts[2], QByteArray(), 0});
    }
    // Objects no list holds any more are let go.
    for (auto it = m_agreed.begin(); it != m_agreed.end();) {
        if (it->visitedIn == m_saveRound) {
            ++it;
            continue;
        }
        m_agreedByKey.remove(it->key, it.key());
        it = m_agreed.erase(it);
    }
}


namespace {
QString lookName(const QString &list, const QString &owner)
{
    return list + QChar(0x1f) + owner;
}
}

void ZEBRequestBook::rememberLists()
{
    m_lastLook.clear();
    const auto remember = [&](const QString &list, const QString &owner, const auto &elements) {
        std::vector<LookEntry> &look = m_lastLook[lookName(list, owner)];
        look.reserve(elements.size());
        for (const auto &element : elements)
            look.push_back({element.get(), element ? rowKey(list, owner, recordKey(*element)) : QString()});
    };
    remember(unassignedDownloadsKey, QString(), m_unassignedDownloads);
    remember(downloadsOnThisMacKey, QString(), m_downloadsOnThisMac);
    for (const auto &[mac, list] : m_downloadsOnOtherMacs)
        remember(downloadsOnOtherMacsKey, mac, list);
    remember(deletedDownloadsKey, QString(), m_deletedDownloads);
    remember(deletedMacsKey, QString(), m_deletedMacs);
    remember(registeredMacsKey, QString(), m_registeredDevices);
    m_edited.clear();
    m_lastLookValid = true;
}

void ZEBRequestBook::markedChanges(std::vector<ZEBSharedRequestStore::Change> &changes, std::vector<Pending> &written)
{
    if (!m_lastLookValid) {
        walkAllLists(changes, written);
        rememberLists();
        return;
    }
    // Each list against the last look, by address: what lies between their
    // common start and common end was added or removed.
    struct Diff
    {
        QString list;
        QString owner;
        std::vector<std::shared_ptr<ZEBBaseSyncObject>> added;
        std::vector<LookEntry> removed;
        std::vector<LookEntry> *look = nullptr;
        size_t prefix = 0;
        size_t suffix = 0;
        size_t length = 0;
    };
    std::vector<Diff> diffs;
    QSet<QString> seenLooks;
    bool tooMany = false;
    const auto compare = [&](const QString &list, const QString &owner, const auto &elements) {
        const QString name = lookName(list, owner);
        seenLooks.insert(name);
        std::vector<LookEntry> &look = m_lastLook[name];
        size_t prefix = 0;
        while (prefix < elements.size() && prefix < look.size() && elements[prefix].get() == look[prefix].object)
            ++prefix;
        size_t suffix = 0;
        while (suffix < elements.size() - prefix && suffix < look.size() - prefix
               && elements[elements.size() - 1 - suffix].get() == look[look.size() - 1 - suffix].object)
            ++suffix;
        if (prefix + suffix == elements.size() && prefix + suffix == look.size())
            return;
        Diff diff{list, owner, {}, {}, &look, prefix, suffix, elements.size()};
        for (size_t i = prefix; i < elements.size() - suffix; ++i)
            diff.added.push_back(elements[i]);
        for (size_t i = prefix; i < look.size() - suffix; ++i)
            diff.removed.push_back(look[i]);
        tooMany = tooMany || diff.added.size() + diff.removed.size() > kMostLookedChanges;
        diffs.push_back(std::move(diff));
    };
    compare(unassignedDownloadsKey, QString(), m_unassignedDownloads);
    compare(downloadsOnThisMacKey, QString(), m_downloadsOnThisMac);
    for (const auto &[mac, list] : m_downloadsOnOtherMacs)
        compare(downloadsOnOtherMacsKey, mac, list);
    compare(deletedDownloadsKey, QString(), m_deletedDownloads);
    compare(deletedMacsKey, QString(), m_deletedMacs);
    compare(registeredMacsKey, QString(), m_registeredDevices);
    // A computer whose list went: all of it was removed.
    for (auto it = m_lastLook.begin(); it != m_lastLook.end(); ++it) {
        if (seenLooks.contains(it->first) || it->second.empty())
            continue;
        const QStringList parts = it->first.split(QChar(0x1f));
        Diff diff{parts.value(0), parts.value(1), {}, it->second, &it->second, 0, 0, 0};
        tooMany = tooMany || diff.removed.size() > kMostLookedChanges;
        diffs.push_back(std::move(diff));
    }
    if (tooMany) {
        walkAllLists(changes, written);
        rememberLists();
        return;
    }

    QSet<QString> named;
    QSet<const ZEBBaseSyncObject *> placed;
    const auto write = [&](const std::shared_ptr<ZEBBaseSyncObject> &object, const QString &list, const QString &owner,
                           const QString &key) {
        const QByteArray data = ZEBKeyedArchiver::archivedData(*object);
        if (data.isEmpty())
            return;
        const auto known = m_baseline.constFind(key);
        if (known != m_baseline.cend() && known->data == data) {
            agree(object, list, owner, key);
            return;
        }
        changes.push_back({list, owner, key.section(QChar(0x1f), 2), data, 0});
        written.push_back({object, list, owner, key, object->edition()});
    };
    QSet<const ZEBBaseSyncObject *> gone;
    for (const Diff &diff : diffs) {
        for (const LookEntry &entry : diff.removed)
            gone.insert(entry.object);
    }
    // A row another request of the list still holds, as it was agreed.
    const auto heldByAnother = [&](const QString &key, const ZEBBaseSyncObject *object) {
        for (auto it = m_agreedByKey.constFind(key); it != m_agreedByKey.cend() && it.key() == key; ++it) {
            if (it.value() != object && !gone.contains(it.value()) && !placed.contains(it.value()))
                return true;
        }
        return false;
    };
    // Added: oldest first, so that their rows keep the lists' order.
    for (Diff &diff : diffs) {
        const bool oldestFirst = oldestFirstLists().contains(diff.list);
        std::vector<std::shared_ptr<ZEBBaseSyncObject>> order = diff.added;
        if (!oldestFirst)
            std::reverse(order.begin(), order.end());
        for (const auto &object : order) {
            if (!object)
                continue;
            placed.insert(object.get());
            const QString key = rowKey(diff.list, diff.owner, recordKey(*object));
            if (named.contains(key) || heldByAnother(key, object.get()))
                continue;
            named.insert(key);
            const auto agreed = m_agreed.constFind(object.get());
            if (agreed != m_agreed.cend() && agreed->edition == object->edition() && agreed->list == diff.list
                && agreed->owner == diff.owner && agreed->key == key && m_baseline.contains(key))
                continue;
            write(object, diff.list, diff.owner, key);
        }
    }
    // Changed where they stood.
    for (const ZEBBaseSyncObject *object : std::as_const(m_edited)) {
        if (placed.contains(object) || gone.contains(object))
            continue;
        const auto agreed = m_agreed.constFind(object);
        if (agreed == m_agreed.cend() || agreed->edition == object->edition() || named.contains(agreed->key))
            continue;
        named.insert(agreed->key);
        const Agreed entry = *agreed;
        write(entry.object, entry.list, entry.owner, entry.key);
    }
    // Removed: the row goes unless a request still held names it.
    for (const Diff &diff : diffs) {
        for (const LookEntry &entry : diff.removed) {
            // A request no list holds any more is let go, whoever holds its row now.
            if (!placed.contains(entry.object)) {
                const auto agreed = m_agreed.constFind(entry.object);
                if (agreed != m_agreed.cend() && agreed->key == entry.key)
                    forgetAgreed(entry.object);
            }
            if (entry.key.isEmpty() || named.contains(entry.key) || !m_baseline.contains(entry.key))
                continue;
            bool stillHeld = false;
            for (size_t i = 0; i < diff.prefix && !stillHeld; ++i)
                stillHeld = (*diff.look)[i].key == entry.key;
            for (size_t i = diff.look->size() - diff.suffix; i < diff.look->size() && !stillHeld; ++i)
                stillHeld = (*diff.look)[i].key == entry.key;
            if (stillHeld)
                continue;
            named.insert(entry.key);
            const QStringList parts = entry.key.split(QChar(0x1f));
            if (parts.size() == 3)
                changes.push_back({parts[0], parts[1], parts[2], QByteArray(), 0});
        }
    }
    // The look moves on: the lists as they are now.
    for (Diff &diff : diffs) {
        std::vector<LookEntry> look;
        look.reserve(diff.length);
        for (size_t i = 0; i < diff.prefix; ++i)
            look.push_back((*diff.look)[i]);
        for (const auto &object : diff.added)
            look.push_back({object.get(), object ? rowKey(diff.list, diff.owner, recordKey(*object)) : QString()});
        for (size_t i = diff.look->size() - diff.suffix; i < diff.look->size(); ++i)
            look.push_back((*diff.look)[i]);
        *diff.look = std::move(look);
    }
    std::erase_if(m_lastLook, [](const auto &entry) { return entry.second.empty(); });
    m_edited.clear();
}

void ZEBRequestBook::save(SaveDone done)
{
    saveLocalDevice();
    if (done)
        m_saveWaiters.push_back(std::move(done));
    // The changes made while a write is under way go in the next one, once
    // its answer set the baseline: never two of this process's writes at once.
    if (m_writeInFlight) {
        m_saveAgain = true;
        return;
    }
    writeMarked();
}

void ZEBRequestBook::writeMarked()
{
    std::vector<ZEBSharedRequestStore::Change> changes;
    std::vector<Pending> written;
    markedChanges(changes, written);
    std::vector<SaveDone> waiters = std::exchange(m_saveWaiters, {});
    if (changes.empty() && !(m_side && m_side->keepsUnwritten && !m_side->unwrittenRead)) {
        m_lastSaveError.clear();
        for (const SaveDone &waiter : waiters)
            waiter(true, QString());
        return;
    }
    m_writeInFlight = true;
    writer().post(m_answers.get(), [this, side = m_side, changes = std::move(changes), written = std::move(written),
                                     waiters = std::move(waiters)](ZEBSharedRequestStore &store) mutable -> std::function<void()> {
        std::vector<Row> taken;
        side->writeUnwritten(store, taken);
        QSet<QString> keys;
        for (const auto &change : changes)
            keys.insert(rowKey(change));
        const auto outcome = changes.empty() ? ZEBSharedRequestStore::Result()
                                             : store.write(side->sequence, changes, [&](std::vector<Row> &&others) {
                                                   // This process's own change of a request wins; the rest wait for the reload.
                                                   for (Row &row : others) {
                                                       if (!keys.contains(rowKey(row)))
                                                           taken.push_back(std::move(row));
                                                   }
                                               });
        const QString reason = outcome ? QString() : store.lastError();
        const bool replaced = store.takeReplaced();
        // In the same call: a program that names the set-aside in its answer
        // waits no second time for it.
        const auto untold = outcome ? store.peekUntoldSetAside() : std::nullopt;
        return [this, changes = std::move(changes), written = std::move(written), waiters = std::move(waiters),
                taken = std::move(taken), ok = bool(outcome), reason, replaced, untold]() mutable {
            m_writeInFlight = false;
            m_unmerged.insert(m_unmerged.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
            if (ok) {
                m_lastSaveError.clear();
                m_retrySeconds = 0;
                for (const auto &change : changes) {
                    if (change.removed())
                        m_baseline.remove(rowKey(change));
                    else
                        m_baseline.insert(rowKey(change), BaselineRow{change.data});
                }
                for (const Pending &pending : written)
                    agree(pending.object, pending.list, pending.owner, pending.key, pending.edition);
            } else {
                qCWarning(lcSharedLists) << "the shared request lists were not written:" << reason;
                m_lastSaveError = reason;
                // Its changes are found again against the baseline.
                m_lastLookValid = false;
                retryLater();
            }
            noticeReplaced(replaced, untold);
            for (const SaveDone &waiter : waiters)
                waiter(ok, reason);
            if (std::exchange(m_saveAgain, false) && !m_writeInFlight)
                writeMarked();
        };
    }, deadline());
}

void ZEBRequestBook::retryLater()
{
    if (m_retryQueued)
        return;
    m_retryQueued = true;
    // Another program holds the file: its lock is asked for again, less
    // often the longer it is held.
    m_retrySeconds = std::clamp(m_retrySeconds * 2, 1.0, 30.0);
    ZEBDispatch::after(m_retrySeconds, m_answers.get(), [this] {
        m_retryQueued = false;
        save();
    });
}

void ZEBRequestBook::finish(int waitMs)
{
    if (!m_writer)
        return;
    saveLocalDevice();
    // What the writer is on now is left: its changes are in these too, as
    // none of them is agreed before its answer.
    std::vector<ZEBSharedRequestStore::Change> changes;
    std::vector<Pending> written;
    if (m_writeInFlight)
        m_lastLookValid = false;
    markedChanges(changes, written);
    const QDeadlineTimer allowed(std::max(waitMs - 100, 0));
    writer().post(m_answers.get(), [side = m_side, changes = std::move(changes)](ZEBSharedRequestStore &store) -> std::function<void()> {
        std::vector<Row> taken;
        side->writeUnwritten(store, taken);
        if (changes.empty())
            return {};
        if (store.write(side->sequence, changes))
            return {};
        // Kept for the next start, which writes them before anything else.
        if (side->keepsUnwritten) {
            const QString folder = store.filePath().section(QLatin1Char('/'), 0, -2);
            if (!ZEBUnwrittenRows::append(folder, changes))
                qCWarning(lcSharedLists) << "the request lists' changes could not be kept for the next start";
        }
        return {};
    }, allowed, true);
    writer().finish(waitMs);
}

void ZEBRequestBook::awaitRows(const std::vector<std::shared_ptr<ZEBDownload>> &made)
{
    for (const auto &download : made)
        m_awaitingRow.insert(download->recordID());
}

void ZEBRequestBook::rowsAnswered(const std::vector<std::shared_ptr<ZEBDownload>> &made)
{
    for (const auto &download : made)
        m_awaitingRow.remove(download->recordID());
}

void ZEBRequestBook::forget(const std::vector<std::shared_ptr<ZEBDownload>> &made)
{
    QSet<const ZEBDownload *> gone;
    for (const auto &download : made) {
        gone.insert(download.get());
        m_requestsMadeHere.remove(download->recordID());
        m_awaitingRow.remove(download->recordID());
    }
    removeRequests([&](const std::shared_ptr<ZEBDownload> &download) { return gone.contains(download.get()); });
}

void ZEBRequestBook::removeRequests(const std::function<bool(const std::shared_ptr<ZEBDownload> &)> &which)
{
    std::erase_if(m_unassignedDownloads, [&](const auto &download) { return which(download); });
    std::erase_if(m_downloadsOnThisMac, [&](const std::shared_ptr<ZEBLocalDownload> &download) { return which(download); });
    for (auto it = m_downloadsOnOtherMacs.begin(); it != m_downloadsOnOtherMacs.end();) {
        std::erase_if(it->second, [&](const auto &download) { return which(download); });
        it = it->second.empty() ? m_downloadsOnOtherMacs.erase(it) : std::next(it);
    }
}

void ZEBRequestBook::removeAllRows(std::function<void(bool removed)> done)
{
    writer().post(m_answers.get(), [this, side = m_side, done = std::move(done)](ZEBSharedRequestStore &store) mutable -> std::function<void()> {
        const bool removed = bool(store.removeAll(side->sequence));
        if (removed && side->keepsUnwritten) {
            side->unwritten.clear();
            side->unwrittenRead = true;
            ZEBUnwrittenRows::remove(store.filePath().section(QLatin1Char('/'), 0, -2));
        }
        const bool replaced = store.takeReplaced();
        return [this, removed, replaced, done = std::move(done)] {
            noticeReplaced(replaced, std::nullopt);
            if (removed) {
                m_baseline.clear();
                forgetAllAgreed();
                m_unmerged.clear();
                m_lastLookValid = false;
            }
            if (done)
                done(removed);
        };
    }, deadline());
}

void ZEBRequestBook::removeEverything(std::function<void(bool removed)> done)
{
    m_registeredDevices.clear();
    m_downloadsOnThisMac.clear();
    m_downloadsOnOtherMacs.clear();
    m_unassignedDownloads.clear();
    m_deletedDownloads.clear();
    m_deletedMacs.clear();
    m_requestsMadeHere.clear();
    m_awaitingRow.clear();
    removeAllRows(std::move(done));
}

void ZEBRequestBook::reload(std::function<void()> done)
{
    writer().post(m_answers.get(), [this, side = m_side, done = std::move(done)](ZEBSharedRequestStore &store) mutable -> std::function<void()> {
        std::vector<Row> rows;
        side->writeUnwritten(store, rows);
        std::vector<Row> more;
        const auto read = store.readAfter(side->sequence, more);
        const QString reason = read ? QString() : store.lastError();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        const bool replaced = store.takeReplaced();
        const auto untold = read ? store.peekUntoldSetAside() : std::nullopt;
        return [this, rows = std::move(rows), reason, replaced, untold, done = std::move(done)]() mutable {
            if (!reason.isEmpty())
                qCWarning(lcSharedLists) << "the shared request lists cannot be read:" << reason;
            std::vector<Row> all = std::exchange(m_unmerged, {});
            all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            noticeReplaced(replaced, untold);
            takeIn(std::move(all));
            if (done)
                done();
        };
    }, deadline());
}

void ZEBRequestBook::takeIn(std::vector<Row> rows)
{
    std::erase_if(rows, [](const Row &row) {
        return row.list != unassignedDownloadsKey && row.list != downloadsOnThisMacKey && row.list != downloadsOnOtherMacsKey;
    });
    if (rows.empty())
        return;
    // The lists change here as the file has them already: the next save
    // walks them whole rather than take these for this process's changes.
    m_lastLookValid = false;
    // Where the held requests the rows name are, by row. A reload follows
    // every request another program saves, so it must not cost a copy of
    // every held request's name: the record IDs are matched in place first.
    QSet<QString> named;
    QSet<size_t> namedRecords;
    bool plainRecords = true;
    for (const Row &row : rows) {
        named.insert(rowKey(row));
        plainRecords = plainRecords && foldedAsciiHash(row.record).has_value();
        if (plainRecords)
            namedRecords.insert(*foldedAsciiHash(row.record));
    }
    QHash<QString, std::shared_ptr<ZEBDownload>> held;
    const auto hold = [&](const QString &list, const QString &owner, const std::shared_ptr<ZEBDownload> &download) {
        if (plainRecords && !download->recordID().isEmpty()) {
            const std::optional<size_t> hash = foldedAsciiHash(download->recordID());
            if (hash && !namedRecords.contains(*hash))
                return;
        }
        const QString key = rowKey(list, owner, recordKey(*download));
        if (named.contains(key))
            held.insert(key, download);
    };
    for (const auto &download : m_unassignedDownloads)
        hold(unassignedDownloadsKey, QString(), download);
    for (const auto &download : m_downloadsOnThisMac)
        hold(downloadsOnThisMacKey, QString(), download);
    for (const auto &[mac, list] : m_downloadsOnOtherMacs) {
        for (const auto &download : list)
            hold(downloadsOnOtherMacsKey, mac, download);
    }

    LocalDownloadList front;
    QSet<const ZEBDownload *> removed;
    for (const Row &row : rows) {
        const QString key = rowKey(row);
        const auto found = held.constFind(key);
        if (row.removed()) {
            // Taken out elsewhere: gone here too, unless changed here since.
            if (found != held.cend()) {
                const auto known = m_baseline.constFind(key);
                const bool unchanged = known != m_baseline.cend()
                                    && (isAgreed(found->get(), row.list, row.owner) || ZEBKeyedArchiver::archivedData(**found) == known->data);
                if (unchanged) {
                    removed.insert(found->get());
                    forgetAgreed(found->get());
                    held.remove(key);
                    m_baseline.remove(key);
                }
            } else {
                m_baseline.remove(key);
            }
            continue;
        }
        // A request held here stays as this process has it; one this process
        // does not hold stays with the programs that keep it.
        if (found != held.cend() || m_ownRequestsOnly)
            continue;
        std::shared_ptr<ZEBDownload> added;
        if (row.list == downloadsOnThisMacKey) {
            if (auto local = decodeRow<ZEBLocalDownload>(row)) {
                front.push_back(local);
                added = local;
            }
        } else if (auto download = decodeRow<ZEBDownload>(row)) {
            if (row.list == unassignedDownloadsKey)
                m_unassignedDownloads.push_back(download);
            else
                m_downloadsOnOtherMacs[row.owner].push_back(download);
            added = download;
        }
        if (added) {
            held.insert(key, added);
            m_baseline.insert(key, BaselineRow{row.data});
            agree(added, row.list, row.owner, key);
        }
    }
    // Newest first, as the list keeps them.
    m_downloadsOnThisMac.insert(m_downloadsOnThisMac.begin(), front.rbegin(), front.rend());
    if (!removed.isEmpty())
        removeRequests([&](const std::shared_ptr<ZEBDownload> &download) { return removed.contains(download.get()); });
}
