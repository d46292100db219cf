/*
 * Generates an RSA key pair in memory and uses it to sign messages and to export the public half
 * as PEM. The object owns the OpenSSL key from construction to destruction.
 */
#include "ZEBTestSigningKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

ZEBTestSigningKey::ZEBTestSigningKey(int bits)
    : m_key(EVP_RSA_gen(static_cast<unsigned int>(bits)))
{
    if (!m_key)
        throw std::runtime_error("RSA key generation failed");
}

ZEBTestSigningKey::~ZEBTestSigningKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY *>(m_key));
}

QByteArray ZEBTestSigningKey::publicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY *>(m_key));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied before the BIO is freed.
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

QByteArray ZEBTestSigningKey::sign(const QByteArray &message) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Belongs to the digest context and is freed with it.
    EVP_PKEY_CTX *keyContext = nullptr;
    size_t length = 0;
    QByteArray signature;
    // The first EVP_DigestSign, without a buffer, only asks for the maximum length (256 bytes for
    // a 2048-bit key); the second one signs. A failed step yields an empty array.
    if (EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, static_cast<EVP_PKEY *>(m_key)) == 1
        && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) > 0
        && EVP_DigestSign(context, nullptr, &length,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1) {
        signature.resize(int(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                           reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1)
            signature.resize(int(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    return signature;
}
