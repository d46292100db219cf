/*
 * Answers questions about the Shortcuts on disk: which there are, whether one takes input, its
 * icon and the program to start. A question about one Shortcut goes through trustedFolder(), which
 * checks the name, the root folder, the Shortcut's folder and its `run` in that order. An empty
 * path from there becomes false, an empty string or no value. Only the root path is kept in
 * memory, so an answer reflects the disk at the time of the call and may differ on the next.
 */
#include "extensions/shortcuts-service/ZEBShortcutsBackend.h"

#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include "platform/files/ZEBScratchFolder.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcBackend, "corvane.shortcuts.backend")

constexpr qint64 kMaxInfoBytes = 64 * 1024;
constexpr qint64 kMaxIconBytes = 16 * 1024 * 1024;

// Mode 0755 passes; 0775 fails on the group's write bit and 0757 on the others'.
bool ownedAndNotWritableByOthers(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// lstat() describes a symbolic link itself, so the S_ISDIR and S_ISREG tests of the callers refuse
// links.
bool lstatPath(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QByteArray readCapped(const QString &path, qint64 cap)
{
    struct stat st {};
    // A link could point anywhere; only a plain file of the Shortcut is read.
    if (!lstatPath(path, &st) || !S_ISREG(st.st_mode) || st.st_size > cap)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The size was taken before the file was opened, so the read is bounded too: a file that has
    // grown since gives at most cap bytes.
    return file.read(cap + 1).left(cap);
}

} // namespace

QString ZEBShortcutsBackend::defaultRootFolder()
{
    return ZEBShortcutsServiceProtocol::shortcutsFolder();
}

ZEBShortcutsBackend::ZEBShortcutsBackend(QString rootFolder) : m_root(std::move(rootFolder)) {}

bool ZEBShortcutsBackend::isValidName(const QString &name)
{
    // The name is appended to the root folder as it is, so "." would mean the root itself, ".."
    // its parent, and a NUL would cut the path short in the system calls.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

bool ZEBShortcutsBackend::rootIsPrivate() const
{
    QString error;
    QDir().mkpath(QFileInfo(m_root).absolutePath());
    if (ZEBScratchFolder::ensurePrivateFolder(m_root, &error))
        return true;
    qCWarning(lcBackend) << "Shortcuts folder refused:" << error;
    return false;
}

QString ZEBShortcutsBackend::trustedFolder(const QString &name) const
{
    // The name is tested first, so a bad one is refused without touching the disk.
    if (!isValidName(name) || !rootIsPrivate())
        return {};
    const QString folder = m_root + QLatin1Char('/') + name;
    struct stat st {};
    if (!lstatPath(folder, &st) || !S_ISDIR(st.st_mode) || !ownedAndNotWritableByOthers(st))
        return {};
    struct stat run {};
    const QString program = folder + QStringLiteral("/run");
    // The owner's execute bit is required as well: a `run` with mode 0644 is refused, one with
    // 0700 passes.
    if (!lstatPath(program, &run) || !S_ISREG(run.st_mode) || !ownedAndNotWritableByOthers(run) ||
        (run.st_mode & S_IXUSR) == 0)
        return {};
    return folder;
}

QStringList ZEBShortcutsBackend::allShortcutNames() const
{
    if (!rootIsPrivate())
        return {};
    // Hidden folders are included because a name with a leading dot is valid. Links to folders are
    // listed here too, but trustedFolder() leaves them out.
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList names;
    for (const QString &entry : entries) {
        if (!trustedFolder(entry).isEmpty())
            names.append(entry);
        else
            qCWarning(lcBackend) << "Shortcut left out: it is not the user's alone or cannot run:" << entry;
    }
    // Ties need the second comparison for a fixed order: "alpha" comes before "Beta", and "Mail"
    // before "mail" because M has the lower code point.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

bool ZEBShortcutsBackend::exists(const QString &name) const
{
    return !trustedFolder(name).isEmpty();
}

std::optional<bool> ZEBShortcutsBackend::acceptsInput(const QString &name) const
{
    const QString folder = trustedFolder(name);
    if (folder.isEmpty())
        return std::nullopt;
    // A missing, oversized or malformed Info.json gives an empty object, and so false, as does a
    // value that is not a boolean. No value is returned only when the Shortcut itself is not
    // found.
    const QJsonDocument info = QJsonDocument::fromJson(readCapped(folder + QStringLiteral("/Info.json"), kMaxInfoBytes));
    return info.object().value(QStringLiteral("acceptsInput")).toBool(false);
}

std::optional<QImage> ZEBShortcutsBackend::icon(const QString &name) const
{
    const QString folder = trustedFolder(name);
    if (folder.isEmpty())
        return std::nullopt;
    const QByteArray bytes = readCapped(folder + QStringLiteral("/icon.png"), kMaxIconBytes);
    QImage image;
    // A missing or unreadable picture leaves a null image, which is still returned as a value;
    // callers tell it apart from a Shortcut that is not found.
    if (!bytes.isEmpty())
        image.loadFromData(bytes);
    return image;
}

QString ZEBShortcutsBackend::executablePath(const QString &name) const
{
    const QString folder = trustedFolder(name);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/run");
}
