#include "model/ZEBPlaceholderFiles.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <mutex>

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

} // namespace

namespace ZEBPlaceholderFiles {

void remember(const QString &recordID, const QString &path)
{
    const QByteArray bookmark = ZEBBookmark::create(path);
    if (recordID.isEmpty() || bookmark.isEmpty())
        return;
    QCborMap entries = load();
    entries.insert(recordID, bookmark);
    save(entries);
}

void forget(const QString &recordID)
{
    QCborMap entries = load();
    if (!entries.contains(recordID))
        return;
    entries.remove(recordID);
    save(entries);
}

QString untouchedPlaceholder(const QString &recordID)
{
    return untouchedPath(load().value(recordID));
}

void removeIfUntouched(const QString &recordID)
{
    QCborMap entries = load();
    if (!entries.contains(recordID))
        return;
    const QString path = untouchedPath(entries.value(recordID));
    if (!path.isEmpty())
        QFile::remove(path);
    entries.remove(recordID);
    save(entries);
}

int sweep(const std::function<bool(const QString &, const QString &)> &owns)
{
    const QCborMap entries = load();
    QCborMap kept;
    int removed = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QString recordID = it.key().toString();
        if (owns(recordID, recordedPath(it.value()))) {
            kept.insert(it.key(), it.value());
            continue;
        }
        const QString path = untouchedPath(it.value());
        if (!path.isEmpty() && QFile::remove(path))
            ++removed;
    }
    if (kept.size() != entries.size())
        save(kept);
    return removed;
}

} // namespace ZEBPlaceholderFiles
