/*
 * Checks the RSA signature of an update file with OpenSSL. verifyFile() hashes the file and hands
 * the hash to verifyMessage() as 64 characters of hex text, and that text is the signed message,
 * not the file's bytes. The public key is kept as PEM text and parsed anew for each check. A key
 * that cannot be used is reported ahead of a signature that does not match, and the order of the
 * steps in both methods keeps it so.
 */
#include "platform/updatesecurity/ZEBUpdateSignatureVerifier.h"

#include <QtCore/QFile>
#include <QtCore/QList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Files are hashed in pieces of 1 MiB, so memory use does not grow with their size.
constexpr qint64 kChunkSize = 1048576;

} // namespace

ZEBUpdateSignatureVerifier::ZEBUpdateSignatureVerifier(QByteArray publicKeyPem)
    : m_publicKeyPem(std::move(publicKeyPem))
{
}

QByteArray ZEBUpdateSignatureVerifier::normalisedPem(const QByteArray &pem)
{
    QByteArray result;
    for (const QByteArray &line : pem.split('\n')) {
        // trimmed() also takes off a carriage return, so a key with Windows line ends, indentation
        // or blank lines comes out as bare lines, each ended by one newline.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        result += trimmed;
        result += '\n';
    }
    return result;
}

QByteArray ZEBUpdateSignatureVerifier::sha256HexOfFile(const QString &path)
{
    // Each failure below returns an empty array and never a partial hash, so the caller can tell
    // by the length.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), kChunkSize);
        // A read error must stay apart from the end of the file, or the hash of the part read so
        // far would pass for that of the whole.
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(got)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    // The 32 bytes of SHA-256 become 64 lower-case hex characters, the length verifyFile() tests
    // for.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

namespace {

ZEBUpdateSignatureVerifier::Result keyUnusable()
{
    return ZEBUpdateSignatureVerifier::Result::failure(ZEBUpdateSignatureVerifier::Failure::KeyUnusable,
                                                       QStringLiteral("The key that checks updates cannot be used."));
}

ZEBUpdateSignatureVerifier::Result mismatch()
{
    return ZEBUpdateSignatureVerifier::Result::failure(
        ZEBUpdateSignatureVerifier::Failure::SignatureMismatch,
        QStringLiteral("The update's signature does not match it: it may have been damaged or changed."));
}

} // namespace

ZEBUpdateSignatureVerifier::Result ZEBUpdateSignatureVerifier::verifyMessage(const QByteArray &message,
                                                                            const QByteArray &signature) const
{
    const QByteArray pem = normalisedPem(m_publicKeyPem);
    // The BIO reads from `pem` without copying it, so `pem` must outlive it. Being declared first,
    // it is destroyed last.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return keyUnusable();
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return keyUnusable();

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // This pointer belongs to `context`, which frees it, so it has no deleter of its own.
    EVP_PKEY_CTX *keyContext = nullptr;
    if (!context
        || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) <= 0)
        return keyUnusable();
    // An empty signature is turned away only after the key has been set up. verifyFile() relies on
    // this order to test the key alone.
    if (signature.isEmpty())
        return mismatch();
    const int verified = EVP_DigestVerify(context.get(),
                                          reinterpret_cast<const unsigned char *>(signature.constData()),
                                          size_t(signature.size()),
                                          reinterpret_cast<const unsigned char *>(message.constData()),
                                          size_t(message.size()));
    // Only 1 means a match. OpenSSL may return a negative number for an error, which a plain test
    // for non-zero would accept.
    if (verified != 1)
        return mismatch();
    return {};
}

ZEBUpdateSignatureVerifier::Result ZEBUpdateSignatureVerifier::verifyFile(const QString &archivePath,
                                                                         const QByteArray &signature) const
{
    const QByteArray message = sha256HexOfFile(archivePath);
    // The key is imported before the archive is judged, so a broken key is
    // reported as such even for an unreadable archive.
    Result keyCheck = verifyMessage(QByteArray(), QByteArray());
    // With a usable key the empty signature makes the call above fail as a mismatch, which is
    // expected and ignored here.
    if (!keyCheck.ok() && keyCheck.code() == Failure::KeyUnusable)
        return keyCheck;
    // An unreadable file gives an empty hash and is reported as a mismatch.
    if (message.size() != 64)
        return mismatch();
    return verifyMessage(message, signature);
}
