#pragma once

#include <QByteArray>
#include <QString>

// Digests as lowercase hexadecimal text, two digits a byte, no separators.
namespace Data {

QString sha256HexFrom(const QByteArray &data);
QString sha512HexFrom(const QByteArray &data);
QString md5HexFrom(const QByteArray &data);

// The digest of what the open file descriptor yields from its position to its
// end, read one MiB at a time. The descriptor is neither rewound nor closed.
// A failed read gives the empty text: a digest of part of a file must never
// pass for the whole file's.
QString sha256HexFrom(int fileDescriptor);
QString md5HexFrom(int fileDescriptor);

} // namespace Data
