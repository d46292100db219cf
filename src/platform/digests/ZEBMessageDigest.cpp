/*
 * Computes digests through OpenSSL's EVP interface, from bytes in memory or from a file
 * descriptor. Both ways share the same steps: start() gives an initialised context, updates feed
 * it, and finish() turns it into raw bytes. A failed step yields an empty array, and the owning
 * Context frees the OpenSSL object on every return.
 */
#include "platform/digests/ZEBMessageDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

constexpr size_t kChunkSize = 1048576;

struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

const EVP_MD *evpAlgorithm(ZEBMessageDigest::Algorithm algorithm)
{
    switch (algorithm) {
    case ZEBMessageDigest::Algorithm::SHA256:
        return EVP_sha256();
    case ZEBMessageDigest::Algorithm::SHA512:
        return EVP_sha512();
    case ZEBMessageDigest::Algorithm::MD5:
        return EVP_md5();
    }
    return nullptr;
}

Context start(ZEBMessageDigest::Algorithm algorithm)
{
    // A value outside the enum gives no algorithm, so no context is made and the caller sees null.
    const EVP_MD *md = evpAlgorithm(algorithm);
    Context context(md ? EVP_MD_CTX_new() : nullptr);
    if (context && EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        context.reset();
    return context;
}

QByteArray finish(EVP_MD_CTX *context)
{
    // The buffer fits the longest digest; `length` says how much is used, 32 bytes for SHA256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace

namespace ZEBMessageDigest {

QByteArray ofData(Algorithm algorithm, const QByteArray &data)
{
    Context context = start(algorithm);
    if (!context || EVP_DigestUpdate(context.get(), data.constData(), size_t(data.size())) != 1)
        return QByteArray();
    return finish(context.get());
}

QByteArray ofFile(Algorithm algorithm, int fileDescriptor)
{
    Context context = start(algorithm);
    if (!context)
        return QByteArray();
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        const ssize_t got = ::read(fileDescriptor, chunk.get(), kChunkSize);
        if (got < 0) {
            // A signal interrupted the call before any byte was read, so trying again skips
            // nothing.
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.get(), size_t(got)) != 1)
            return QByteArray();
    }
    return finish(context.get());
}

} // namespace ZEBMessageDigest
