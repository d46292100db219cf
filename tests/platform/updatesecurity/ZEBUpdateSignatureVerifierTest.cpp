/*
 * Signs archives with a key pair made for the test and checks how the verifier judges the file,
 * the signature and the key. The verifier hashes the file with SHA-256 and expects a signature
 * over the lowercase hex text of that digest, so the tests build their signatures through
 * hexDigest() and sign(). Each failure case alters one ingredient and leaves the others valid, so
 * that the reported code can be traced to that ingredient.
 */
#include "platform/updatesecurity/ZEBUpdateSignatureVerifier.h"

#include "ZEBTestSigningKey.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Failure = ZEBUpdateSignatureVerifier::Failure;
constexpr std::nullopt_t Valid = std::nullopt;

// Why a check failed, none when the signature matched; the reason is never empty.
std::optional<Failure> failureOf(const ZEBUpdateSignatureVerifier::Result &result)
{
    if (result.ok())
        return std::nullopt;
    EXPECT_FALSE(result.reason().isEmpty());
    return result.code();
}

class UpdateSignatureVerifierTest : public ::testing::Test
{
protected:
    static ZEBTestSigningKey &key()
    {
        // Created on the first call and kept for the whole run. The tests call key() separately
        // for signing and for the public key, and both have to come from the same pair, since
        // another instance has another key.
        static ZEBTestSigningKey shared;
        return shared;
    }

    QString writeArchive(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("dl.zip"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static QByteArray hexDigest(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

    QTemporaryDir m_dir;
    // 16 + 3 * 1048576 + 17 = 3145761 bytes: several mebibytes and not a whole number of them, so
    // a hash that stops early or drops a short last piece comes out wrong.
    const QByteArray m_archive = QByteArray("PK archive body ") + QByteArray(3 * 1048576 + 17, 'z');
};

TEST_F(UpdateSignatureVerifierTest, AcceptsOnlyASignatureOverTheHexDigestUnderItsOwnKey)
{
    const QString path = writeArchive(m_archive);
    EXPECT_EQ(ZEBUpdateSignatureVerifier::sha256HexOfFile(path), hexDigest(m_archive));

    const ZEBUpdateSignatureVerifier verifier(key().publicKeyPem());
    EXPECT_EQ(failureOf(verifier.verifyFile(path, key().sign(hexDigest(m_archive)))), Valid);

    // Signed over the raw 32-byte digest instead of its hex text.
    const QByteArray rawDigest = QCryptographicHash::hash(m_archive, QCryptographicHash::Sha256);
    EXPECT_EQ(failureOf(verifier.verifyFile(path, key().sign(rawDigest))), Failure::SignatureMismatch);

    // Signed with another key.
    ZEBTestSigningKey other;
    EXPECT_EQ(failureOf(verifier.verifyFile(path, other.sign(hexDigest(m_archive)))), Failure::SignatureMismatch);

    // An empty signature and one of filler bytes have no code of their own; both count as a
    // mismatch.
    EXPECT_EQ(failureOf(verifier.verifyFile(path, QByteArray())), Failure::SignatureMismatch);
    EXPECT_EQ(failureOf(verifier.verifyFile(path, QByteArray(256, '\x01'))), Failure::SignatureMismatch);
}

TEST_F(UpdateSignatureVerifierTest, AFlippedArchiveByteBreaksTheSignature)
{
    const QByteArray signature = key().sign(hexDigest(m_archive));
    QByteArray tampered = m_archive;
    // This position holds 'z' in the original, so the byte really changes while the length stays
    // the same.
    tampered[2 * 1048576 + 5] = 'y'; // beyond the first read piece
    const QString path = writeArchive(tampered);
    EXPECT_EQ(failureOf(ZEBUpdateSignatureVerifier(key().publicKeyPem()).verifyFile(path, signature)),
              Failure::SignatureMismatch);
}

TEST_F(UpdateSignatureVerifierTest, KeyProblemsAreReportedBeforeTheSignatureIsJudged)
{
    const QString path = writeArchive(m_archive);
    const QByteArray signature = key().sign(hexDigest(m_archive));
    QByteArray damaged = key().publicKeyPem();
    // Picks a letter that differs from the present one whatever the key is. The exclamation marks
    // inserted next are outside the base64 alphabet, so the text cannot be decoded as it stands.
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
    damaged.insert(60, "!!");

    for (const QByteArray &pem : {QByteArray(), QByteArray("not a key"), damaged,
                                  QByteArray("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n")}) {
        SCOPED_TRACE(pem.constData());
        // Archive and signature are sound here, so the key alone can be the reason for the
        // failure.
        EXPECT_EQ(failureOf(ZEBUpdateSignatureVerifier(pem).verifyFile(path, signature)), Failure::KeyUnusable);
    }
    // A missing archive with a good key is a mismatch, not a key problem.
    EXPECT_EQ(failureOf(ZEBUpdateSignatureVerifier(key().publicKeyPem()).verifyFile(m_dir.filePath("none"), signature)),
              Failure::SignatureMismatch);
}

TEST_F(UpdateSignatureVerifierTest, PemWrittenWithIndentedLinesIsAccepted)
{
    // The compiled-in key is kept in source with every line after the first
    // indented by one blank.
    QByteArray indented;
    // Trimming removes the final line break, which would otherwise give an empty last line. A text
    // "A\nB\n" comes out of the loop as "A\n B\n".
    const QList<QByteArray> lines = key().publicKeyPem().trimmed().split('\n');
    for (int i = 0; i < lines.size(); ++i)
        indented += (i == 0 ? QByteArray() : QByteArray(" ")) + lines[i] + '\n';
    const QString path = writeArchive(m_archive);
    EXPECT_EQ(failureOf(ZEBUpdateSignatureVerifier(indented).verifyFile(path, key().sign(hexDigest(m_archive)))),
              Valid);
}

} // namespace
