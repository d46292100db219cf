/*
 * Copies, moves and removes files and folder trees with POSIX calls that look at a link itself,
 * not at its target. moveTree tries a rename and falls back on copyTree between file systems;
 * copyTree walks the tree through copyItem and clears a partial result with removeItem. Copying
 * and moving both refuse a destination that exists.
 */
#include "libraries/updates/updater/UpdaterFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool copyFileContents(const QByteArray &from, const QByteArray &to, mode_t mode)
{
    // O_NOFOLLOW makes the open fail if the file was exchanged for a link after copyItem looked at
    // it.
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL refuses a file that is already there. The copy stays private to the user until its
    // contents are complete.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A write may take less than asked: if 4096 of 65536 bytes went out, the next round sends
        // the remaining 61440 from buffer + 4096.
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    // The mask drops the special bits, so 04755 becomes 0755. Unlike the mode given to open,
    // fchmod is not cut down by the umask.
    ok = ok && ::fchmod(out, mode & 0777) == 0;
    // close stands first so that it runs even after a failure; it can also report a late write
    // error.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    return ok;
}

bool copyItem(const QByteArray &from, const QByteArray &to)
{
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        // readlink cuts a long target without saying so, so a completely filled buffer counts as a
        // failure.
        if (n < 0 || n >= target.size())
            return false;
        target.truncate(n);
        return ::symlink(target.constData(), to.constData()) == 0;
    }
    if (S_ISREG(info.st_mode))
        return copyFileContents(from, to, info.st_mode);
    if (!S_ISDIR(info.st_mode))
        return false;
    // Writable while it is being filled, even if the source is 0555; the real mode is set after
    // the last entry.
    if (::mkdir(to.constData(), 0700) != 0)
        return false;
    DIR *dir = ::opendir(from.constData());
    if (!dir)
        return false;
    bool ok = true;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!copyItem(from + '/' + name, to + '/' + name)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok && ::chmod(to.constData(), info.st_mode & 0777) == 0;
}

} // namespace

namespace UpdaterFiles {

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool removeItem(const QString &path)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(name.constData()) == 0;
    // Folders of ours made read-only (an unpacked bundle may be) still go.
    ::chmod(name.constData(), 0700);
    DIR *dir = ::opendir(name.constData());
    if (dir) {
        while (struct dirent *entry = ::readdir(dir)) {
            const QByteArray child(entry->d_name);
            if (child == "." || child == "..")
                continue;
            // The result is not needed here: a child that stays makes the rmdir below fail.
            removeItem(path + u'/' + QFile::decodeName(child));
        }
        ::closedir(dir);
    }
    return ::rmdir(name.constData()) == 0;
}

bool copyTree(const QString &from, const QString &to)
{
    if (exists(to))
        return false;
    if (copyItem(QFile::encodeName(from), QFile::encodeName(to)))
        return true;
    removeItem(to);
    return false;
}

bool moveTree(const QString &from, const QString &to)
{
    // Checked first because rename would silently replace an existing file.
    if (exists(to))
        return false;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // Only a move across file systems is worth a copy; any other error leaves the source where it
    // was.
    if (errno != EXDEV)
        return false;
    if (!copyTree(from, to))
        return false;
    removeItem(from);
    return true;
}

} // namespace UpdaterFiles
