/*
 * Tests the RSA part of CEncryption: key creation, block encryption, key texts and files, and
 * signatures. One key pair is made for the suite and shared by the tests, while helper functions
 * supply predictable plaintext and matching openssl options. Round trips show that the class
 * agrees with itself; the openssl runs show that other software can read its output and the
 * reverse. Failures are reported in three ways, by exception, by empty result or by a flag, and
 * the tests fix which operation uses which.
 */
#include "common/crypto/Encryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <cryptopp/cryptlib.h>

#include "tests/support/OpenSslCli.h"
#include "tests/support/TempDir.h"

using CryptoPP::InvertibleRSAFunction;
using CryptoPP::RSAFunction;
using tolv::test::Quote;
using tolv::test::ReadWholeFile;
using tolv::test::RunOpenSsl;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// OAEP options of openssl for our hash choice: digest and MGF1 alike.
std::string OaepOptions(bool useSHA256)
{
    // One name feeds both options, so digest and MGF1 cannot drift apart. If they differed,
    // openssl would reject the padding even with the right key.
    const std::string md = useSHA256 ? "sha256" : "sha1";
    return " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + md + " -pkeyopt rsa_mgf1_md:" + md;
}

std::string Text(std::size_t n)
{
    // Repeats A to Z; n = 0 gives an empty string. The pattern does not line up with the block
    // sizes: 214 % 26 is 6, so a second SHA-1 block starts with 'G', and swapped blocks would
    // show.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Key generation is the slow part; one pair serves the whole suite.
class EncryptionRsaTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created here and not as plain statics, so no key object is built before the suite
        // starts.
        s_private = std::make_unique<InvertibleRSAFunction>();
        s_public = std::make_unique<RSAFunction>();
        // The result is kept and checked in CreatedPairIsValid. If creation fails, the other tests
        // still run and fail as well, so look at that test first.
        s_created = CEncryption().CreateRSAKey(*s_private, *s_public);
    }
    static void TearDownTestSuite()
    {
        s_private.reset();
        s_public.reset();
    }

    // Static because gtest makes a new fixture object for each test. Tests may read the pair but
    // must not change it, as later tests use the same keys.
    static std::unique_ptr<InvertibleRSAFunction> s_private;
    static std::unique_ptr<RSAFunction> s_public;
    static bool s_created;
    CEncryption m_enc;
};

std::unique_ptr<InvertibleRSAFunction> EncryptionRsaTest::s_private;
std::unique_ptr<RSAFunction> EncryptionRsaTest::s_public;
bool EncryptionRsaTest::s_created = false;

TEST_F(EncryptionRsaTest, CreatedPairIsValid)
{
    EXPECT_TRUE(s_created);
    // The block sizes in the other tests rest on this: 2048 bits make 256 bytes of ciphertext per
    // block.
    EXPECT_EQ(2048u, s_private->GetModulus().BitCount());
    EXPECT_EQ(s_private->GetModulus(), s_public->GetModulus());
    EXPECT_EQ(CryptoPP::Integer(17), s_public->GetPublicExponent());
    EXPECT_TRUE(m_enc.ValidateRSAPublicKey(*s_public));
    EXPECT_TRUE(m_enc.ValidateRSAPrivateKey(*s_private));

    RSAFunction broken;
    broken.Initialize(CryptoPP::Integer(16), CryptoPP::Integer(3)); // even modulus
    EXPECT_FALSE(m_enc.ValidateRSAPublicKey(broken));
    // A default-constructed key is rejected with false, not with an exception.
    EXPECT_FALSE(m_enc.ValidateRSAPrivateKey(InvertibleRSAFunction()));
}

TEST_F(EncryptionRsaTest, EncryptionCutsTextIntoBlocks)
{
    // OAEP takes two digests and two bytes from each 256-byte block: 256 - 40 - 2 = 214 bytes
    // remain with SHA-1 and 256 - 64 - 2 = 190 with SHA-256. The rows sit on both sides of these
    // limits: 214 fits one block, 215 needs two, and 428 fills two exactly. Empty text gives empty
    // ciphertext, not a padded block.
    const struct {
        bool sha256;
        std::size_t plain, cipher;
    } cases[] = {{false, 0, 0},     {false, 1, 256},  {false, 214, 256}, {false, 215, 512},
                 {false, 428, 512}, {true, 190, 256}, {true, 191, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sha256 << " " << c.plain);
        const std::string plain = Text(c.plain);
        const std::string cipher = m_enc.RSAStringEncrypt(plain, *s_public, c.sha256);
        EXPECT_EQ(c.cipher, cipher.size());
        bool failed = false;
        EXPECT_EQ(plain, m_enc.RSAStringDecrypt(cipher, *s_private, c.sha256, failed));
        EXPECT_FALSE(failed);
    }
    // Random OAEP seeds.
    EXPECT_NE(m_enc.RSAStringEncrypt("same", *s_public, false),
              m_enc.RSAStringEncrypt("same", *s_public, false));
    // An unusable key gives nothing rather than an exception.
    RSAFunction zero;
    EXPECT_EQ("", m_enc.RSAStringEncrypt("x", zero, false));
}

TEST_F(EncryptionRsaTest, DecryptionFailuresRaiseTheFlag)
{
    // 300 bytes split into 214 and 86, hence two blocks.
    const std::string twoBlocks = m_enc.RSAStringEncrypt(Text(300), *s_public, false);
    ASSERT_EQ(512u, twoBlocks.size());
    // In the cut row the first 256 bytes are a whole block and 44 are left over. The text of the
    // good block is still returned, so a caller must look at the flag and not at whether the
    // result is empty. Empty input is no failure.
    const struct {
        const char* name;
        std::string cipher;
        bool sha256;
        std::string expected;
        bool failed;
    } cases[] = {
        {"empty", "", false, "", false},
        {"cut block", twoBlocks.substr(0, 300), false, Text(214), true},
        {"other hash", m_enc.RSAStringEncrypt("abc", *s_public, true), false, "", true},
        {"garbage", std::string(256, '\x01'), false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        EXPECT_EQ(c.expected, m_enc.RSAStringDecrypt(c.cipher, *s_private, c.sha256, failed));
        EXPECT_EQ(c.failed, failed);
    }
    // The flag is never lowered.
    bool failed = true;
    // A successful call leaves the flag as it was. This lets one flag collect the outcome of
    // several calls, but it has to be set to false before the first.
    m_enc.RSAStringDecrypt(m_enc.RSAStringEncrypt("ok", *s_public, false), *s_private, false, failed);
    EXPECT_TRUE(failed);
}

TEST_F(EncryptionRsaTest, AesKeyAndIvBlocks)
{
    // Multiples of 9 cut to a byte, so the 32 key bytes all differ and a shifted or partial copy
    // is noticed.
    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 9);
    std::memcpy(iv, key + 8, 16);
    const std::string keyBlock = m_enc.RSAByteKeyEncrypt(key, *s_public, false);
    const std::string ivBlock = m_enc.RSAByteIvEncrypt(iv, *s_public, true);
    EXPECT_EQ(256u, keyBlock.size());
    EXPECT_EQ(256u, ivBlock.size());

    // One byte longer than the key. The extra byte keeps its 0x77 unless the call writes past the
    // 32 it was told it may use.
    unsigned char back[33];
    std::memset(back, 0x77, sizeof back);
    bool failed = false;
    m_enc.RSAByteKeyDecrypt(keyBlock, *s_private, back, 32, false, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(0, std::memcmp(key, back, 32));
    EXPECT_EQ(0x77, back[32]);

    std::memset(back, 0x77, sizeof back);
    // The IV block holds 16 bytes although 32 are allowed, so the size passed is an upper limit
    // and not the amount written.
    m_enc.RSAByteKeyDecrypt(ivBlock, *s_private, back, 32, true, failed);
    EXPECT_EQ(0, std::memcmp(iv, back, 16));
    EXPECT_EQ(0x77, back[16]); // never more than the plaintext holds
}

TEST_F(EncryptionRsaTest, KeyTexts)
{
    const std::string text = m_enc.RSAPublicKeyToString(*s_public);
    const std::string privateText = m_enc.RSAPrivateKeyToString(*s_private);
    for (const std::string& t : {text, privateText}) {
        ASSERT_FALSE(t.empty());
        EXPECT_EQ('\n', t.back());
        // The check above that the text ends in a line break guarantees that find succeeds each
        // time. Full lines have 72 characters, and just the last may be shorter, though not empty.
        for (std::size_t pos = 0, next; pos < t.size(); pos = next + 1) {
            next = t.find('\n', pos);
            const std::size_t line = next - pos;
            EXPECT_TRUE(line == 72 || (next + 1 == t.size() && line > 0 && line <= 72));
        }
    }
    std::string oneLine = text;
    oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
    // Line breaks are optional on input, so a key passed on as a single line still loads.
    for (const std::string& t : {text, oneLine}) {
        const RSAFunction key = m_enc.RSAPublicKeyFromString(t);
        EXPECT_EQ(s_public->GetModulus(), key.GetModulus());
        EXPECT_EQ(s_public->GetPublicExponent(), key.GetPublicExponent());
    }
    EXPECT_THROW(m_enc.RSAPublicKeyFromString("bm90IGEga2V5"), CryptoPP::Exception);
}

TEST_F(EncryptionRsaTest, KeyFilesAndTextsAreReadByOpenSsl)
{
    TempDir dir;
    m_enc.RSAPublicKeySave(dir.file("pub.der"), *s_public);
    m_enc.RSAPrivateKeySave(dir.file("priv.der"), *s_private);
    EXPECT_EQ(0, RunOpenSsl("pkey -pubin -inform DER -in " + Quote(dir.file("pub.der")) + " -noout"));
    EXPECT_EQ(0, RunOpenSsl("pkey -inform DER -in " + Quote(dir.file("priv.der")) + " -check -noout"));
    // Both carry the rsaEncryption algorithm with NULL parameters up front:
    // SubjectPublicKeyInfo and PKCS #8, not bare PKCS #1.
    const std::string rsaAlgorithm("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);
    // The length of 13 is given because the bytes end in a zero, which would otherwise be dropped.
    // A missing sequence also fails here, since npos is far above 16.
    EXPECT_LT(ReadWholeFile(dir.file("pub.der")).find(rsaAlgorithm), 16u);
    EXPECT_LT(ReadWholeFile(dir.file("priv.der")).find(rsaAlgorithm), 16u);
    // The key text is the DER file in Base64.
    EXPECT_EQ(ReadWholeFile(dir.file("pub.der")),
              m_enc.StringDecryptBase64(m_enc.RSAPublicKeyToString(*s_public)));
    EXPECT_EQ(ReadWholeFile(dir.file("priv.der")),
              m_enc.StringDecryptBase64(m_enc.RSAPrivateKeyToString(*s_private)));

    RSAFunction pub;
    InvertibleRSAFunction priv;
    m_enc.RSAPublicKeyLoad(dir.file("pub.der"), pub);
    m_enc.RSAPrivateKeyLoad(dir.file("priv.der"), priv);
    EXPECT_EQ(s_public->GetModulus(), pub.GetModulus());
    EXPECT_EQ(s_private->GetPrivateExponent(), priv.GetPrivateExponent());

    // Key files report errors by exception, unlike encryption and signing. This covers a missing
    // file, unusable content and a target folder that does not exist; saving does not create it.
    EXPECT_THROW(m_enc.RSAPublicKeyLoad(dir.file("missing"), pub), CryptoPP::Exception);
    WriteWholeFile(dir.file("junk"), "junk");
    EXPECT_THROW(m_enc.RSAPrivateKeyLoad(dir.file("junk"), priv), CryptoPP::Exception);
    EXPECT_THROW(m_enc.RSAPublicKeySave(dir.file("no/dir/pub"), *s_public), CryptoPP::Exception);
}

TEST_F(EncryptionRsaTest, OaepInteroperatesWithOpenSsl)
{
    TempDir dir;
    m_enc.RSAPublicKeySave(dir.file("pub.der"), *s_public);
    m_enc.RSAPrivateKeySave(dir.file("priv.der"), *s_private);
    const std::string pub = " -pubin -keyform DER -inkey " + Quote(dir.file("pub.der"));
    const std::string priv = " -keyform DER -inkey " + Quote(dir.file("priv.der"));
    for (bool sha256 : {false, true}) {
        SCOPED_TRACE(sha256);
        // The most that fits one block, because pkeyutl does a single RSA operation and does not
        // split its input.
        const std::string plain = Text(sha256 ? 190 : 214);

        // Ours -> openssl.
        WriteWholeFile(dir.file("c"), m_enc.RSAStringEncrypt(plain, *s_public, sha256));
        ASSERT_EQ(0, RunOpenSsl("pkeyutl -decrypt" + priv + OaepOptions(sha256) + " -in " +
                                Quote(dir.file("c")) + " -out " + Quote(dir.file("p"))));
        EXPECT_EQ(plain, ReadWholeFile(dir.file("p")));

        // openssl -> ours.
        WriteWholeFile(dir.file("p2"), plain);
        ASSERT_EQ(0, RunOpenSsl("pkeyutl -encrypt" + pub + OaepOptions(sha256) + " -in " +
                                Quote(dir.file("p2")) + " -out " + Quote(dir.file("c2"))));
        bool failed = false;
        EXPECT_EQ(plain, m_enc.RSAStringDecrypt(ReadWholeFile(dir.file("c2")), *s_private, sha256, failed));
        EXPECT_FALSE(failed);
    }
}

TEST_F(EncryptionRsaTest, OpenSslGeneratedKeyIsUsable)
{
    TempDir dir;
    ASSERT_EQ(0, RunOpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                            Quote(dir.file("k.pem"))));
    // Converted to unencrypted PKCS #8 in DER, the form that the loader is shown to accept above.
    ASSERT_EQ(0, RunOpenSsl("pkcs8 -topk8 -nocrypt -in " + Quote(dir.file("k.pem")) + " -outform DER -out " +
                            Quote(dir.file("k.der"))));
    ASSERT_EQ(0, RunOpenSsl("pkey -in " + Quote(dir.file("k.pem")) + " -pubout -outform DER -out " +
                            Quote(dir.file("kpub.der"))));
    InvertibleRSAFunction priv;
    m_enc.RSAPrivateKeyLoad(dir.file("k.der"), priv);
    EXPECT_TRUE(m_enc.ValidateRSAPrivateKey(priv));
    // The DER file goes through Base64 first, since this function takes key text and not raw
    // bytes.
    const RSAFunction pub =
        m_enc.RSAPublicKeyFromString(m_enc.StringEncryptBase64(ReadWholeFile(dir.file("kpub.der"))));
    EXPECT_TRUE(m_enc.ValidateRSAPublicKey(pub));
    bool failed = false;
    EXPECT_EQ("peer text",
              m_enc.RSAStringDecrypt(m_enc.RSAStringEncrypt("peer text", pub, false), priv, false, failed));
    EXPECT_FALSE(failed);
}

TEST_F(EncryptionRsaTest, PssSignatureVerifiesWithOpenSsl)
{
    TempDir dir;
    m_enc.RSAPublicKeySave(dir.file("pub.der"), *s_public);
    const std::string message = "message to sign \xe2\x82\xac";
    const std::string signature = m_enc.RSAStringSign(message, *s_private);
    // 256 signature bytes make 86 Base64 groups of four, or 344 characters. Unlike the key texts,
    // the signature has no line breaks.
    EXPECT_EQ(344u, signature.size());
    EXPECT_EQ(std::string::npos, signature.find('\n'));
    // PSS salts each signature at random, so signatures can be checked by verifying them but not
    // by comparing them.
    EXPECT_NE(signature, m_enc.RSAStringSign(message, *s_private));

    WriteWholeFile(dir.file("msg"), message);
    WriteWholeFile(dir.file("sig"), m_enc.StringDecryptBase64(signature));
    // Ends in a space so that the file to verify can be appended. The salt length of 32 equals the
    // SHA-256 digest size, and openssl is told to insist on it.
    const std::string verify = "dgst -sha256 -keyform DER -verify " + Quote(dir.file("pub.der")) +
                               " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"
                               " -sigopt rsa_mgf1_md:sha256 -signature " +
                               Quote(dir.file("sig")) + " ";
    EXPECT_EQ(0, RunOpenSsl(verify + Quote(dir.file("msg"))));
    WriteWholeFile(dir.file("other"), message + "!");
    // Without this, a verify command that accepted anything would go unnoticed.
    EXPECT_NE(0, RunOpenSsl(verify + Quote(dir.file("other"))));

    // The wide form signs the UTF-8 bytes.
    const std::wstring wideSignature = m_enc.RSAStringSign(L"message to sign \u20ac", *s_private);
    // Overwrites the earlier signature but keeps the msg file, so verification succeeds only if
    // the wide text was signed as the same bytes as the narrow one.
    WriteWholeFile(dir.file("sig"), m_enc.StringDecryptBase64(CEncryption::ConvertString(wideSignature)));
    EXPECT_EQ(0, RunOpenSsl(verify + Quote(dir.file("msg"))));

    // Signing with an unusable key returns an empty string and does not throw, so callers have to
    // check for that.
    EXPECT_EQ("", m_enc.RSAStringSign(message, InvertibleRSAFunction()));
}

TEST_F(EncryptionRsaTest, WideFormsUseUtf8)
{
    // Has characters of one, two and three UTF-8 bytes: 7 characters become 12 bytes. Decryption
    // returns those bytes as narrow text, so the caller converts them back if wide text is needed.
    const std::wstring text = L"caf\u00e9 \u65e5\u672c";
    const std::string cipher = m_enc.RSAStringEncrypt(text, *s_public, false);
    bool failed = false;
    EXPECT_EQ(CEncryption::ConvertString(text), m_enc.RSAStringDecrypt(cipher, *s_private, false, failed));
    EXPECT_FALSE(failed);
}

} // namespace
