/*
 * Reads a bounded amount of a file through a raw descriptor, judging the kind of file only after
 * opening it, so the check and the reads concern the same one.
 */
#include "platform/files/ZEBRegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZEBRegularFile {

std::optional<QByteArray> read(const QString &path, qint64 limit)
{
    if (path.isEmpty() || limit < 0)
        return std::nullopt;
    // Non-blocking open: a FIFO would otherwise wait here for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    // One byte beyond the reported size lets the last read see the end without growing: 10 bytes
    // with limit 100 get a buffer of 11. Files that report size 0 yet hold data grow in the loop.
    data.resize(qsizetype(qMin<qint64>(limit, qMax<qint64>(st.st_size, 0) + 1)));
    qint64 done = 0;
    while (done < limit) {
        if (done == data.size())
            data.resize(qsizetype(qMin<qint64>(limit, done * 2 + 4096)));
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    data.truncate(qsizetype(done));
    return data;
}

} // namespace ZEBRegularFile
