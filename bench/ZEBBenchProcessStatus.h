#pragma once

#include <QByteArray>
#include <QFile>

// A figure of this process's /proc/self/status in KiB ("VmRSS:" the resident
// memory, "VmHWM:" its peak); -1 when it cannot be read.
inline qint64 ZEBBenchStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
