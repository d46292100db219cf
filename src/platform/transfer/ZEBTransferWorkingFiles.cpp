/*
 * Names the working files of transfers and finds or deletes them in a folder. The name pattern is
 * tested first and the file type second, and both list() and remove() rest on that one test, so a
 * change to either pattern changes what gets deleted.
 */
#include "platform/transfer/ZEBTransferWorkingFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>

namespace ZEBTransferWorkingFiles {

QString resumeRecordSuffix()
{
    return QStringLiteral(".crvstmp");
}

QString newPartialFileName()
{
    // QUuid prints lower-case hex, so the name fits the partial pattern below, which accepts no
    // capitals.
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
}

bool hasWorkingName(Kind kind, const QString &fileName)
{
    static const QRegularExpression partial(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.part")));
    // A record's name is the request's record name when that is plain, else
    // its SHA-256 in hex: either way this form.
    static const QRegularExpression resume(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,200}\\.crvstmp")));
    return (kind == Kind::PartialFile ? partial : resume).match(fileName).hasMatch();
}

bool isWorkingFile(Kind kind, const QString &path)
{
    if (!hasWorkingName(kind, QFileInfo(path).fileName()))
        return false;
    struct stat info {};
    // lstat() looks at a link itself, not at what it points to, so a symbolic link fails S_ISREG
    // even when its target is a regular file.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QStringList list(Kind kind, const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = dir.absoluteFilePath(name);
        if (isWorkingFile(kind, path))
            paths.append(path);
    }
    return paths;
}

int remove(Kind kind, const QString &folder, const QSet<QString> &keep)
{
    int removed = 0;
    for (const QString &path : list(kind, folder)) {
        // Paths are compared as text with those list() built, so an entry of `keep` spelled
        // another way does not protect its file.
        if (!keep.contains(path) && QFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace ZEBTransferWorkingFiles
