#pragma once

#include <QByteArray>

// Message digests, as raw bytes.
namespace ZEBMessageDigest {

enum class Algorithm { SHA256, SHA512, MD5 };

// Empty when the digest cannot be made.
QByteArray ofData(Algorithm algorithm, const QByteArray &data);

// The digest of what the open file descriptor yields from its position to its
// end, read one MiB at a time. The descriptor is neither rewound nor closed.
// A failed read gives nothing: a digest of part of a file must never pass for
// the whole file's.
QByteArray ofFile(Algorithm algorithm, int fileDescriptor);

} // namespace ZEBMessageDigest
