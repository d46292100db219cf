#include "platform/files/ZEBFileReplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZEBFileReplacement {

namespace {

QString reason(const char *step, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A short hidden name, whatever the length of the target's: the target may
// already use all the bytes a name may have.
QByteArray scratchName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name(".corvane-save-");
    for (int i = 0; i < 12; ++i)
        name.append(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool write(const QString &path, const QByteArray &data, QString *error)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..")
        return fail(error, QStringLiteral("no file name"));
    // The folder is held open, so the scratch file and the rename act in the
    // one folder that was looked at, even if its path changes meanwhile.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(error, reason("the folder cannot be opened", errno));

    struct stat existing {};
    const bool keepMode = ::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(existing.st_mode);

    QByteArray scratch;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        scratch = scratchName();
        fd = ::openat(folder, scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int why = errno;
        ::close(folder);
        return fail(error, reason("the file cannot be created", why));
    }

    bool written = writeAll(fd, data);
    int why = errno;
    if (written && keepMode)
        ::fchmod(fd, existing.st_mode & 0777);
    if (written && ::fsync(fd) != 0) {
        written = false;
        why = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        why = errno;
    }
    if (written && ::renameat(folder, scratch.constData(), folder, name.constData()) != 0) {
        written = false;
        why = errno;
    }
    if (!written) {
        ::unlinkat(folder, scratch.constData(), 0);
        ::close(folder);
        return fail(error, reason("the file cannot be written", why));
    }
    // The new name itself reaches the disk with the folder.
    ::fsync(folder);
    ::close(folder);
    return true;
}

} // namespace ZEBFileReplacement
