#include "model/ZEBPlaceholderFiles.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcPlaceholders, "corvane.placeholders")

namespace {

constexpr qint64 kMaxRegistrySize = 4 * 1024 * 1024;

QString registryPath()
{
    // Beside the resume records: private to the user, kept across runs.
    const QString probe = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("probe")).toLocalFile();
    return QFileInfo(probe).absolutePath() + QStringLiteral("/Placeholders.cbor");
}

// A damaged registry is read as empty: its files are then left alone, as
// files this app cannot tell it made.
QCborMap load()
{
    QString why;
    const std::optional<QCborValue> value = ZEBCheckedCbor::readFile(registryPath(), kMaxRegistrySize, &why);
    if (value && value->isMap())
        return value->toMap();
    if (value || !why.isEmpty()) {
        static std::once_flag logged;
        std::call_once(logged, [&] { qCWarning(lcPlaceholders) << "the placeholder record is unreadable:" << why; });
    }
    return {};
}

void save(const QCborMap &entries)
{
    if (entries.isEmpty()) {
        QFile::remove(registryPath());
        return;
    }
    QSaveFile file(registryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(QCborValue(entries).toCbor()) < 0 || !file.commit())
        qCWarning(lcPlaceholders) << "cannot record the placeholder files";
}

// The path of an entry while the file there is still the empty regular file
// made (same device, inode and times, nothing written, not a link).
QString untouchedPath(const QCborValue &entry)
{
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(entry.toByteArray());
    if (!resolved.isValid() || resolved.stale)
        return {};
    struct stat st {};
    if (::lstat(QFile::encodeName(resolved.path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return {};
    return resolved.path;
}

QString recordedPath(const QCborValue &entry)
{
    return ZEBBookmark::resolve(entry.toByteArray()).path;
}

// Makes the first free form of `name` in `folder` exclusively: the create
// itself is the look, so nothing that appears meanwhile is written through.
QString createFree(const QString &folder, const QString &name)
{
    const QUrl folderURL = QUrl::fromLocalFile(folder);
    constexpr qint64 kFormsTriedByCreate = 64;
    for (qint64 attempt = 0; attempt < kFormsTriedByCreate + 100; ++attempt) {
        // A folder full of the name's forms goes on with a look for the first free one.
        const QUrl candidate = attempt < kFormsTriedByCreate
            ? ZEBCorvaneCommons::candidateForNewFile(name, folderURL, attempt + 1)
            : ZEBCorvaneCommons::URLForNewFileWithFilename(name, folderURL);
        if (!candidate.isLocalFile())
            return {};
        const QString path = candidate.toLocalFile();
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The changes asked and not yet made, and whether a worker is on them. The
// record itself lives only on the queue's thread, for the length of a batch.
struct Lane
{
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool draining = false;
};

Lane &lane()
{
    static auto *lane = new Lane; // outlives every static that may still ask
    return *lane;
}

struct Batch
{
    std::optional<QCborMap> entries;
    bool dirty = false;
};

Batch &batch()
{
    static Batch batch;
    return batch;
}

QCborMap &entries()
{
    Batch &b = batch();
    if (!b.entries)
        b.entries = load();
    return *b.entries;
}

void changed()
{
    batch().dirty = true;
}

void endBatch()
{
    Batch &b = batch();
    if (b.dirty && b.entries)
        save(*b.entries);
    b.dirty = false;
    b.entries.reset();
}

void drain()
{
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(lane().mutex);
            work.swap(lane().pending);
            if (work.empty()) {
                lane().draining = false;
                return;
            }
        }
        for (auto &step : work)
            step();
        endBatch();
    }
}

void enqueue(std::function<void()> step)
{
    bool start = false;
    {
        std::lock_guard lock(lane().mutex);
        lane().pending.push_back(std::move(step));
        start = !std::exchange(lane().draining, true);
    }
    if (start)
        ZEBDispatch::serialUtilityQueue().async(drain);
}

// Runs `step` on the queue once the changes asked before are made, and waits.
void onQueue(const std::function<void()> &step)
{
    ZEBDispatch::serialUtilityQueue().sync([&step] {
        step();
        endBatch();
    });
}

} // namespace

namespace ZEBPlaceholderFiles {

void make(const QString &recordID, const QString &folder, const QString &name,
          std::function<void(const QString &path)> made)
{
    enqueue([recordID, folder, name, made = std::move(made)]() mutable {
        QCborMap &map = entries();
        QString path;
        // A run that ended without clearing (a crash, a kill) left this
        // download's own placeholder behind: it is taken back where it still
        // fits, so that the download keeps its name.
        const QString earlier = recordID.isEmpty() ? QString() : untouchedPath(map.value(recordID));
        if (!earlier.isEmpty() && QFileInfo(earlier).fileName() == name
            && QFileInfo(earlier).absolutePath() == QDir(folder).absolutePath()) {
            path = earlier;
        } else {
            if (!earlier.isEmpty())
                QFile::remove(earlier);
            if (map.contains(recordID)) {
                map.remove(recordID);
                changed();
            }
            path = createFree(folder, name);
            const QByteArray bookmark = path.isEmpty() ? QByteArray() : ZEBBookmark::create(path);
            if (!recordID.isEmpty() && !bookmark.isEmpty()) {
                map.insert(recordID, bookmark);
                changed();
            }
        }
        ZEBDispatch::main([made = std::move(made), path] {
            if (made)
                made(path);
        });
    });
}

void clear(const QString &recordID, const QString &path)
{
    enqueue([recordID, path] {
        QCborMap &map = entries();
        if (map.contains(recordID)) {
            const QString untouched = untouchedPath(map.value(recordID));
            if (!untouched.isEmpty())
                QFile::remove(untouched);
            map.remove(recordID);
            changed();
            return;
        }
        // Never recorded (the record could not be written): only an empty
        // plain file at the place it was made goes.
        struct stat st {};
        if (!path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_size == 0)
            QFile::remove(path);
    });
}

void afterPendingChanges(std::function<void()> work)
{
    enqueue(std::move(work));
}

void waitForPendingChanges()
{
    onQueue([] {});
}

QString untouchedPlaceholder(const QString &recordID)
{
    QString path;
    onQueue([&] { path = untouchedPath(entries().value(recordID)); });
    return path;
}

int sweep(const std::function<bool(const QString &, const QString &)> &owns)
{
    QCborMap recorded;
    onQueue([&] { recorded = entries(); });
    // Who owns what is the caller's to say, on its own thread.
    QCborMap dropped;
    for (auto it = recorded.constBegin(); it != recorded.constEnd(); ++it) {
        if (!owns(it.key().toString(), recordedPath(it.value())))
            dropped.insert(it.key(), it.value());
    }
    int removed = 0;
    if (dropped.isEmpty())
        return removed;
    onQueue([&] {
        QCborMap &map = entries();
        for (auto it = dropped.constBegin(); it != dropped.constEnd(); ++it) {
            // Made again meanwhile: that one is owned.
            if (map.value(it.key()) != it.value())
                continue;
            const QString path = untouchedPath(it.value());
            if (!path.isEmpty() && QFile::remove(path))
                ++removed;
            map.remove(it.key());
            changed();
        }
    });
    return removed;
}

} // namespace ZEBPlaceholderFiles
