#pragma once

#include "platform/error/ZEBResult.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Accepts an update archive only when a detached RSA signature (PKCS#1 v1.5,
// SHA-256) matches it. The signed message is the archive's SHA-256 digest
// written as 64 lower-case hexadecimal characters, hashed again by the
// signature scheme. The public key is given by the caller: the shipped
// Updater passes its compiled-in constant, never a key from a setting, a file
// or the environment.
class ZEBUpdateSignatureVerifier
{
public:
    enum class Failure {
        KeyUnusable,       // the public key could not be imported
        SignatureMismatch, // the signature does not match the archive
    };
    // Success: the signature matches.
    using Result = ZEBResult<void, Failure>;

    explicit ZEBUpdateSignatureVerifier(QByteArray publicKeyPem);

    // Reads the archive in 1 MiB pieces. An unreadable archive is a mismatch:
    // the caller has already checked that it opens.
    Result verifyFile(const QString &archivePath, const QByteArray &signature) const;
    Result verifyMessage(const QByteArray &message, const QByteArray &signature) const;

    // The lower-case hex SHA-256 of a file, or empty when it cannot be read.
    static QByteArray sha256HexOfFile(const QString &path);

    // PEM text whose lines carry a leading blank (as written in source) is
    // accepted: OpenSSL needs each armour line at the start of a line.
    static QByteArray normalisedPem(const QByteArray &pem);

private:
    QByteArray m_publicKeyPem;
};
