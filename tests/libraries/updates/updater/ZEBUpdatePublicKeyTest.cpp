/*
 * Checks that the compiled-in public key can be imported and used: a made-up signature of 512
 * bytes must fail as SignatureMismatch, not for some other reason.
 */
#include "libraries/updates/updater/ZEBUpdatePublicKey.h"
#include "platform/updatesecurity/ZEBUpdateSignatureVerifier.h"

#include <gtest/gtest.h>

TEST(UpdatePublicKey, TheCompiledInKeyImportsAndRejectsAForeignSignature)
{
    const QByteArray pem(kZEBUpdatePublicKeyPem);
    EXPECT_EQ(pem.count('\n'), 14);
    const ZEBUpdateSignatureVerifier verifier(pem);
    const auto verified = verifier.verifyMessage(QByteArray(64, 'a'), QByteArray(512, '\x01'));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.code(), ZEBUpdateSignatureVerifier::Failure::SignatureMismatch);
}
