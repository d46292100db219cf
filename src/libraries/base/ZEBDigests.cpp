/*
 * Runs the platform digest over bytes in memory or over an open descriptor and passes each result
 * through one shared step that makes the text.
 */
#include "libraries/base/ZEBDigests.h"

#include "platform/digests/ZEBMessageDigest.h"

namespace {

using Algorithm = ZEBMessageDigest::Algorithm;

QString hex(const QByteArray &digest)
{
    // A digest of empty input still has its full length, 32 bytes for SHA-256, so an empty one
    // means failure and stays empty text.
    return digest.isEmpty() ? QString() : QString::fromLatin1(digest.toHex());
}

} // namespace

namespace Data {

QString sha256HexFrom(const QByteArray &data)
{
    return hex(ZEBMessageDigest::ofData(Algorithm::SHA256, data));
}

QString sha512HexFrom(const QByteArray &data)
{
    return hex(ZEBMessageDigest::ofData(Algorithm::SHA512, data));
}

QString md5HexFrom(const QByteArray &data)
{
    return hex(ZEBMessageDigest::ofData(Algorithm::MD5, data));
}

QString sha256HexFrom(int fileDescriptor)
{
    return hex(ZEBMessageDigest::ofFile(Algorithm::SHA256, fileDescriptor));
}

QString md5HexFrom(int fileDescriptor)
{
    return hex(ZEBMessageDigest::ofFile(Algorithm::MD5, fileDescriptor));
}

} // namespace Data
