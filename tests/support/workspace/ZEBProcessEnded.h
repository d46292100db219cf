#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Whether a process no longer runs: gone, or a zombie nobody reaped yet (in a
// container the first process may never reap what it inherits).
inline bool processHasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}
