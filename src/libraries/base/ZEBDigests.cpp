#include "libraries/base/ZEBDigests.h"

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

Context start(const EVP_MD *algorithm)
{
    Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        context.reset();
    return context;
}

QString finish(EVP_MD_CTX *context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString digestOfData(const EVP_MD *algorithm, const QByteArray &data)
{
    Context context = start(algorithm);
    if (!context || EVP_DigestUpdate(context.get(), data.constData(), size_t(data.size())) != 1)
        return QString();
    return finish(context.get());
}

QString digestOfFile(const EVP_MD *algorithm, int fd)
{
    Context context = start(algorithm);
    if (!context)
        return QString();
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kChunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return QString();
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.get(), size_t(got)) != 1)
            return QString();
    }
    return finish(context.get());
}

} // namespace

namespace Data {

QString sha256HexFrom(const QByteArray &data)
{
    return digestOfData(EVP_sha256(), data);
}

QString sha512HexFrom(const QByteArray &data)
{
    return digestOfData(EVP_sha512(), data);
}

QString md5HexFrom(const QByteArray &data)
{
    return digestOfData(EVP_md5(), data);
}

QString sha256HexFrom(int fileDescriptor)
{
    return digestOfFile(EVP_sha256(), fileDescriptor);
}

QString md5HexFrom(int fileDescriptor)
{
    return digestOfFile(EVP_md5(), fileDescriptor);
}

} // namespace Data
