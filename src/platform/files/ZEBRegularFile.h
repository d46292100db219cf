#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ZEBRegularFile {

// The first `limit` bytes of the regular file at `path` (following links);
// nullopt when it cannot be opened or is anything but a regular file. A FIFO,
// socket or device named like a document is refused without waiting for a
// writer or reading without end, so a caller on the main thread never hangs.
std::optional<QByteArray> read(const QString &path, qint64 limit);

} // namespace ZEBRegularFile
