#pragma once

#include <QtCore/QByteArray>

// A freshly generated RSA key pair for signing test update archives.
class ZEBTestSigningKey
{
public:
    explicit ZEBTestSigningKey(int bits = 2048);
    ~ZEBTestSigningKey();
    ZEBTestSigningKey(const ZEBTestSigningKey &) = delete;
    ZEBTestSigningKey &operator=(const ZEBTestSigningKey &) = delete;

    // Public half as PEM (subject public key info).
    QByteArray publicKeyPem() const;
    // RSA PKCS#1 v1.5 signature with SHA-256 over message.
    QByteArray sign(const QByteArray &message) const;

private:
    void *m_key = nullptr;
};
