/*
 * Holds CEncryption to outside references: the openssl command line run on files in a temporary
 * folder, and otherwise fixed digests, sizes and texts. The AES cases share KEY and IV, which the
 * class receives as raw bytes and openssl receives as hex built from the same bytes. In the text
 * forms ciphertext travels as Base64, so a test strips that layer before openssl reads it, while
 * the file forms hold raw ciphertext. The failure cases pin down which calls return an empty text
 * or false, which raise a flag and which let the library's exception out.
 */
#include "common/crypto/Encryption.h"

#include <gtest/gtest.h>

#include <cstring>

#include <boost/filesystem.hpp>
#include <cryptopp/cryptlib.h>

#include "tests/support/LogFixtures.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/TempDir.h"

using tolv::test::Quote;
using tolv::test::ReadWholeFile;
using tolv::test::RunOpenSsl;
using tolv::test::TempDir;
using tolv::test::ToHex;
using tolv::test::WriteWholeFile;

namespace {

// PKCS padding adds 1 to 16 bytes, so even an empty text becomes one block. Zero padding adds 0 to
// 15, so whole blocks, and an empty text, keep their length.
constexpr auto PKCS = CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING;
constexpr auto ZEROS = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;

// The 32 characters are the key bytes themselves; they are not hex digits to be decoded. The same
// holds for the 16 characters of IV.
const std::string KEY = "0123456789abcdef0123456789ABCDEF";
const std::string IV = "fedcba9876543210";

std::string KeyHex()
{
    return ToHex(reinterpret_cast<const unsigned char*>(KEY.data()), 32);
}

std::string IvHex()
{
    return ToHex(reinterpret_cast<const unsigned char*>(IV.data()), 16);
}

// The mode goes in unquoted so that it can carry several switches, as in "-d -nopad". With -K and
// -iv openssl derives no key from a password and writes no salt header, which is what lets
// ciphertexts be compared byte for byte.
std::string OpenSslAes(const std::string& mode, const std::string& in, const std::string& out)
{
    return "enc -aes-256-cbc " + mode + " -K " + KeyHex() + " -iv " + IvHex() + " -in " + Quote(in) +
           " -out " + Quote(out);
}

// Byte i is seed + 7 * i cut to eight bits, so the data is the same on every run and soon leaves
// ASCII: from 'x' (120) it goes 120, 127, 134. A seed of zero puts a zero byte first.
std::string Bytes(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// ---- AES text forms ----

TEST(EncryptionAesTest, InteroperatesWithOpenSslBothWays)
{
    TempDir dir;
    // Only the first 32 and 16 bytes may count. openssl is given just those, so if the added text
    // had an effect the two sides would disagree.
    CEncryption enc(KEY + "ignored", IV + "ignored");
    // The lengths 15, 16 and 17 lie on both sides of a block boundary, and the 17-byte text starts
    // with a zero byte, which would cut it to nothing if it were handled as a C string.
    const std::string plains[] = {
        "", "a", Bytes(15, 'x'), Bytes(16, 'y'), Bytes(17, '\0'), u8"日本語のテキスト", Bytes(1000, 'z')};
    for (const std::string& plain : plains) {
        SCOPED_TRACE(plain.size());
        // Ours -> openssl.
        const std::string b64 = enc.AESStringEncrypt(plain, PKCS);
        EXPECT_EQ(std::string::npos, b64.find('\n'));
        // StringDecryptBase64 undoes the Base64 only; what it returns is still ciphertext. For 15
        // bytes the size is (0 + 1) * 16 = 16, for 16 bytes (1 + 1) * 16 = 32.
        EXPECT_EQ((plain.size() / 16 + 1) * 16, enc.StringDecryptBase64(b64).size());
        WriteWholeFile(dir.file("c"), enc.StringDecryptBase64(b64));
        ASSERT_EQ(0, RunOpenSsl(OpenSslAes("-d", dir.file("c"), dir.file("p"))));
        EXPECT_EQ(plain, ReadWholeFile(dir.file("p")));

        // openssl -> ours.
        WriteWholeFile(dir.file("p2"), plain);
        ASSERT_EQ(0, RunOpenSsl(OpenSslAes("-e", dir.file("p2"), dir.file("c2"))));
        const std::string theirs = ReadWholeFile(dir.file("c2"));
        bool failed = false;
        EXPECT_EQ(plain, enc.AESStringDecrypt(enc.StringEncryptBase64(theirs), PKCS, failed));
        EXPECT_FALSE(failed);
        // CBC with a fixed key and IV has one result for a given text, so both sides must produce
        // identical ciphertext, not just text the other can read.
        EXPECT_EQ(theirs, enc.StringDecryptBase64(b64));
    }
}

TEST(EncryptionAesTest, ZeroPaddingMatchesOpenSslWithoutPadding)
{
    TempDir dir;
    CEncryption enc(KEY, IV);
    const std::string plain = "stored value";
    const std::string b64 = enc.AESStringEncrypt(plain, ZEROS);
    WriteWholeFile(dir.file("c"), enc.StringDecryptBase64(b64));
    // With -nopad openssl leaves the padding in its output. The 12 characters fill up to 16 with
    // four zero bytes, which become visible here.
    ASSERT_EQ(0, RunOpenSsl(OpenSslAes("-d -nopad", dir.file("c"), dir.file("p"))));
    EXPECT_EQ(plain + std::string(4, '\0'), ReadWholeFile(dir.file("p")));

    // Zero padding adds no block to an empty text, so nothing is encrypted. PKCS adds a whole one,
    // and its 16 bytes make 24 Base64 characters.
    EXPECT_EQ("", enc.AESStringEncrypt("", ZEROS));
    EXPECT_EQ(24u, enc.AESStringEncrypt("", PKCS).size());
    EXPECT_EQ("", enc.AESStringDecrypt("", ZEROS));
}

TEST(EncryptionAesTest, ZeroPaddingTrimRemovesOnlyTrailingZeros)
{
    CEncryption enc(KEY, IV);
    // Zero padding keeps no record of the original length, so the trim cannot tell padding from
    // zeros that belong to the value: five zero bytes come back as an empty text. A zero followed
    // by another character survives.
    const struct {
        std::string plain;
        std::string expected;
    } cases[] = {
        {"  abc", "  abc"}, // leading spaces are part of the value
        {"   ", "   "},
        {std::string(5, '\0'), ""},
        {std::string("ab\0c", 4), std::string("ab\0c", 4)},
        {Bytes(16, 'q'), Bytes(16, 'q')},
        {" x ", " x "},
    };
    for (const auto& c : cases) {
        bool failed = false;
        EXPECT_EQ(c.expected, enc.AESStringDecrypt(enc.AESStringEncrypt(c.plain, ZEROS), ZEROS, failed));
        EXPECT_FALSE(failed);
    }
}

TEST(EncryptionAesTest, FailedDecryptionIsReportedAndGivesNoPartialText)
{
    CEncryption enc(KEY, IV);
    const std::string longText = Bytes(100, 'a');
    const std::string good = enc.AESStringEncrypt(longText, PKCS);
    // Same IV, other key: the last block then decrypts to bytes that do not end in valid PKCS
    // padding, which is how the wrong key is noticed. Zero padding has no such check.
    CEncryption other(std::string(32, 'k'), IV);

    // Twenty bytes are one block and a quarter, which fails under either padding. An empty text
    // fails under PKCS because a padded ciphertext has at least one block, whereas under zero
    // padding it is a valid empty value.
    const struct {
        const char* name;
        CEncryption* decryptor;
        std::string text;
        CEncryption::BlockPaddingScheme padding;
    } cases[] = {
        {"wrong key", &other, good, PKCS},
        {"not whole blocks", &enc, enc.StringEncryptBase64(std::string(20, 'x')), ZEROS},
        {"not whole blocks pkcs", &enc, enc.StringEncryptBase64(std::string(20, 'x')), PKCS},
        {"empty pkcs", &enc, "", PKCS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        const std::string plain = c.decryptor->AESStringDecrypt(c.text, c.padding, failed);
        EXPECT_TRUE(failed);
        EXPECT_EQ("", plain);
        // Without the flag a failure looks the same as an empty value, so a caller who must tell
        // them apart needs the form with the flag.
        EXPECT_EQ("", c.decryptor->AESStringDecrypt(c.text, c.padding));
    }

    // The flag is only ever raised.
    bool failed = true;
    // The call succeeds and still leaves true standing, so a caller must set the flag to false
    // before a call to read that call's outcome.
    EXPECT_EQ(longText, enc.AESStringDecrypt(good, PKCS, failed));
    EXPECT_TRUE(failed);

    // "AAAA" decodes to three bytes, less than one block.
    std::wstring wideFailed = enc.AESStringDecrypt(std::wstring(L"AAAA"), PKCS);
    EXPECT_EQ(L"", wideFailed);
}

TEST(EncryptionAesTest, CipherObjectFormsUseTheGivenCipher)
{
    CEncryption enc(KEY, IV);
    const unsigned char* key = enc.GetAESKey();
    const unsigned char* iv = enc.GetAESIV();
    // Built from the key and IV that enc holds, so the results must match AESStringEncrypt, which
    // is given no cipher object.
    CEncryption::AESEncryption e(key, 32, iv);
    CEncryption::AESDecryption d(key, 32, iv);
    const std::string b64 = enc.StringEncryptBase64("hello", e, PKCS);
    EXPECT_EQ(enc.AESStringEncrypt("hello", PKCS), b64);
    EXPECT_EQ("hello", enc.StringDecryptBase64(b64, d, PKCS));

    // No padding and a broken length: the encryption error is swallowed.
    CEncryption::AESEncryption e2(key, 32, iv);
    EXPECT_EQ("", enc.StringEncryptBase64("12345", e2, CryptoPP::BlockPaddingSchemeDef::NO_PADDING));
}

TEST(EncryptionAesTest, WideFormsGoThroughUtf8)
{
    CEncryption enc(KEY, IV);
    // The last character lies beyond U+FFFF and takes four bytes in UTF-8, so a conversion limited
    // to 16-bit units would lose it.
    const std::wstring text = L"Grüße \u65e5\u672c \U0001F600";
    const std::wstring b64 = enc.AESStringEncrypt(text, PKCS);
    EXPECT_EQ(CEncryption::ConvertString(enc.AESStringEncrypt(CEncryption::ConvertString(text), PKCS)), b64);
    EXPECT_EQ(text, enc.AESStringDecrypt(b64, PKCS));
    EXPECT_EQ(text, enc.AESStringDecrypt(enc.AESStringEncrypt(text, ZEROS), ZEROS));
}

TEST(EncryptionAesTest, ArrayForms)
{
    CEncryption enc(KEY, IV);
    // The 20 bytes are padded to 32. The 0xEE fill shows that the byte just after the ciphertext
    // is not written.
    unsigned char array[64];
    std::memset(array, 0xEE, sizeof array);
    EXPECT_EQ(32, enc.AESStringEncryptToArray(Bytes(20, 'a'), array, sizeof array, PKCS));
    EXPECT_EQ(0xEE, array[32]);
    EXPECT_EQ(Bytes(20, 'a'), enc.AESArrayDecryptToString(array, 32, PKCS));
    // Zero padding is left in place by the array form.
    EXPECT_EQ(16, enc.AESStringEncryptToArray("abc", array, sizeof array, ZEROS));
    // The string forms trim trailing zeros but this one returns whole blocks, here 3 + 13 bytes,
    // so cutting them is left to the caller.
    EXPECT_EQ(std::string("abc") + std::string(13, '\0'), enc.AESArrayDecryptToString(array, 16, ZEROS));

    unsigned char small[20];
    // Forty bytes would encrypt to 48. The return value stops at the array's 20, so a result equal
    // to the capacity can mean a cut ciphertext.
    EXPECT_EQ(20, enc.AESStringEncryptToArray(Bytes(40, 'b'), small, sizeof small, PKCS));
    // The array form passes the library's exception on, whereas StringEncryptBase64 turns the same
    // five unpadded bytes into an empty text.
    EXPECT_THROW(enc.AESStringEncryptToArray("12345", array, sizeof array,
                                             CryptoPP::BlockPaddingSchemeDef::NO_PADDING),
                 CryptoPP::Exception);
}

// Library failures become an error-log line; nothing reaches standard output.
class EncryptionFailureLogTest : public tolv::test::CapturedLogTest {};

TEST_F(EncryptionFailureLogTest, RefusedCallsAreLoggedNotPrinted)
{
    CEncryption enc(KEY, IV);
    unsigned char array[64];
    ASSERT_EQ(32, enc.AESStringEncryptToArray(Bytes(20, 'a'), array, sizeof array, PKCS));

    // Capturing starts here and must be ended by GetCapturedStdout. The successful encryption
    // comes first so that the refused calls are what the capture covers.
    testing::internal::CaptureStdout();
    bool failed = false;
    // Only 20 of the 32 ciphertext bytes are passed, so the second block is incomplete.
    EXPECT_EQ("", enc.AESArrayDecryptToString(array, 20, PKCS, failed));
    EXPECT_TRUE(failed);
    CEncryption::AESEncryption cipher(reinterpret_cast<const CryptoPP::byte*>(KEY.data()), KEY.size(),
                                      reinterpret_cast<const CryptoPP::byte*>(IV.data()));
    EXPECT_EQ("", enc.StringEncryptBase64("12345", cipher, CryptoPP::BlockPaddingSchemeDef::NO_PADDING));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    const std::string log = ErrorLog();
    EXPECT_NE(log.find("AES decryption failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("AES encryption failed: "), std::string::npos) << log;
}

TEST(EncryptionAesTest, KeyAndIvAccess)
{
    CEncryption zero;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(0, zero.GetAESKey()[i]);
    CEncryption fromStrings(KEY, IV);
    // This form takes bare pointers without lengths, so they must point to at least 32 key bytes
    // and 16 IV bytes.
    CEncryption fromBytes(reinterpret_cast<const unsigned char*>(KEY.data()),
                          reinterpret_cast<const unsigned char*>(IV.data()));
    zero.SetAESKey(fromStrings.GetAESKey());
    zero.SetAESIV(fromStrings.GetAESIV());
    const std::string expected = fromStrings.AESStringEncrypt("x", PKCS);
    EXPECT_EQ(expected, fromBytes.AESStringEncrypt("x", PKCS));
    EXPECT_EQ(expected, zero.AESStringEncrypt("x", PKCS));
    // Each call starts again from the stored IV.
    EXPECT_EQ(expected, zero.AESStringEncrypt("x", PKCS));
}

// ---- AES files ----

TEST(EncryptionAesFileTest, BufferedAndStreamedEncryptionAgreeAndOpenSslDecrypts)
{
    TempDir dir;
    CEncryption enc(KEY, IV);
    // PKCS decides the sizes: 1048576 is a multiple of 16 and gains a full block, giving 1048592,
    // while 1048581 needs just 11 more bytes to reach the same total.
    const struct {
        std::size_t size;
        std::size_t encrypted;
    } cases[] = {{0, 16},
                 {15, 16},
                 {16, 32},
                 {1048576, 1048592},
                 {1048581, 1048592},
                 {2 * 1048576 + 3, 2 * 1048576 + 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string plain = Bytes(c.size, 'f');
        WriteWholeFile(dir.file("src"), plain);
        ASSERT_TRUE(enc.AESFileBufferEncrypt(dir.file("src"), dir.file("buf")));
        ASSERT_TRUE(enc.AESFileEncrypt(dir.file("src"), dir.file("whole")));
        const std::string buffered = ReadWholeFile(dir.file("buf"));
        EXPECT_EQ(c.encrypted, buffered.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data, as
        // EXPECT_EQ would.
        EXPECT_TRUE(buffered == ReadWholeFile(dir.file("whole")));

        ASSERT_EQ(0, RunOpenSsl(OpenSslAes("-d", dir.file("buf"), dir.file("back"))));
        EXPECT_TRUE(plain == ReadWholeFile(dir.file("back")));
        ASSERT_TRUE(enc.AESFileDecrypt(dir.file("whole"), dir.file("ours")));
        EXPECT_TRUE(plain == ReadWholeFile(dir.file("ours")));
    }
}

TEST(EncryptionAesFileTest, WidePathsAndOpenSslInput)
{
    TempDir dir;
    CEncryption enc(KEY, IV);
    const std::string plain = Bytes(5000, 'w');
    WriteWholeFile(dir.file("src"), plain);
    ASSERT_EQ(0, RunOpenSsl(OpenSslAes("-e", dir.file("src"), dir.file("c"))));
    const std::wstring w = dir.wpath() + L"/\u00e4\u00f6.bin";
    ASSERT_TRUE(enc.AESFileDecrypt(dir.wpath() + L"/c", w));
    // The wide path must name the file whose name is its UTF-8 form, so the file is read back
    // through the converted path.
    EXPECT_EQ(plain, ReadWholeFile(CEncryption::ConvertString(w)));
    ASSERT_TRUE(enc.AESFileBufferEncrypt(w, dir.wpath() + L"/c2"));
    EXPECT_EQ(ReadWholeFile(dir.file("c")), ReadWholeFile(dir.file("c2")));
}

TEST(EncryptionAesFileTest, Failures)
{
    TempDir dir;
    CEncryption enc(KEY, IV);
    EXPECT_FALSE(enc.AESFileEncrypt(dir.file("missing"), dir.file("d1")));
    EXPECT_FALSE(enc.AESFileDecrypt(dir.file("missing"), dir.file("d2")));
    EXPECT_FALSE(enc.AESFileBufferEncrypt(dir.file("missing"), dir.file("d3")));
    // A missing source must be noticed before the destination is created, or an empty file would
    // be left behind.
    for (const char* name : {"d1", "d2", "d3"})
        EXPECT_FALSE(boost::filesystem::exists(dir.file(name))) << name;

    WriteWholeFile(dir.file("src"), "abc");
    // The two ways of encrypting differ when the destination cannot be opened: the buffered one
    // returns false, the other throws. Callers of AESFileEncrypt have to handle both outcomes.
    EXPECT_FALSE(enc.AESFileBufferEncrypt(dir.file("src"), dir.file("no/such/dir")));
    EXPECT_THROW(enc.AESFileEncrypt(dir.file("src"), dir.file("no/such/dir")), CryptoPP::Exception);
    // Not a ciphertext: the library's error reaches the caller.
    EXPECT_THROW(enc.AESFileDecrypt(dir.file("src"), dir.file("d4")), CryptoPP::Exception);
}

// ---- Base64, digests, conversion ----

TEST(EncryptionBase64Test, DecodeSkipsForeignCharactersAndRespectsCapacity)
{
    CEncryption enc;
    EXPECT_EQ("", enc.StringEncryptBase64(""));
    EXPECT_EQ("AAEC/w==", enc.StringEncryptBase64(std::string("\x00\x01\x02\xff", 4)));
    const std::string long64 = enc.StringEncryptBase64(Bytes(100, 'L'));
    EXPECT_EQ(std::string::npos, long64.find('\n'));
    EXPECT_EQ(Bytes(100, 'L'), enc.StringDecryptBase64(long64));
    // Without the line break, the star and the blank this reads "aGVsbG8=", which is "hello".
    EXPECT_EQ("hello", enc.StringDecryptBase64("aGV\nsb*G8 ="));

    const std::string forty = Bytes(40, 'A');
    // One byte more than the capacity passed below. Forty bytes are decoded, 32 may be written,
    // and the last element shows whether the limit held.
    unsigned char array[33];
    std::memset(array, 0x5A, sizeof array);
    enc.ArrayDecryptBase64(enc.StringEncryptBase64(forty), array, 32);
    EXPECT_EQ(0, std::memcmp(array, forty.data(), 32));
    EXPECT_EQ(0x5A, array[32]);
}

TEST(EncryptionDigestTest, KnownVectors)
{
    CEncryption enc;
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    // SHA digests are Base64 with a line break at the end, and SHA512's 88 characters are also
    // broken after the 72nd. MD5 and CRC are upper-case hex without a break. Code that stores or
    // compares these texts depends on the exact form.
    const struct {
        std::string text, sha1, sha256, sha512, md5, crc;
    } cases[] = {
        {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk=\n", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\n",
         "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdB\neoGlODJ6+SfaPg==\n",
         "D41D8CD98F00B204E9800998ECF8427E", "00000000"},
        {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=\n", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=\n",
         "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q8\n6A4qmslPpUyknw==\n",
         "900150983CD24FB0D6963F7D28E17F72", "C2412435"},
        {fox, "L9ThxnotKPzthJ7hu3bnORuT6xI=\n", "16j7swfXgJRpypq8sAguT41WUeRtPNt2LQLQvzfJ5ZI=\n",
         "B+VH2VhvanP3P7rAQ17XaVEhj7fQyNeIownXhUNru2Quk6JSqVTyORJUfR6KO17W4b/XCXgh\nIz+gU489uFT+5g==\n",
         "9E107D9D372BB6826BD81D3542A419D6", "39A34F41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.sha1, enc.SHA1(c.text));
        EXPECT_EQ(c.sha256, enc.SHA256(c.text));
        EXPECT_EQ(c.sha512, enc.SHA512(c.text));
        EXPECT_EQ(c.md5, enc.MD5String(c.text));
        EXPECT_EQ(c.crc, enc.CRC32String(c.text));
        EXPECT_EQ(CEncryption::ConvertString(c.md5), enc.MD5String(CEncryption::ConvertString(c.text)));
        EXPECT_EQ(CEncryption::ConvertString(c.crc), enc.CRC32String(CEncryption::ConvertString(c.text)));
    }
    // The usual CRC-32 check value for this text is CBF43926. The expected text has the same four
    // bytes lowest first: 26 39 F4 CB.
    EXPECT_EQ("2639F4CB", enc.CRC32String("123456789"));

    // Text digests in hex stop at a zero byte; SHA digests take every byte.
    const std::string withZero("abc\0def", 7);
    EXPECT_EQ(enc.MD5String("abc"), enc.MD5String(withZero));
    EXPECT_EQ(enc.CRC32String("abc"), enc.CRC32String(withZero));
    EXPECT_NE(enc.SHA256("abc"), enc.SHA256(withZero));
}

TEST(EncryptionDigestTest, FileDigestsCoverWholeContent)
{
    TempDir dir;
    CEncryption enc;
    // The zero byte in the middle must count here, unlike in CRC32String, which would stop after
    // "a".
    WriteWholeFile(dir.file("a"), std::string("a\0b", 3));
    EXPECT_EQ("7178E815", enc.CRC32(dir.file("a")));
    EXPECT_EQ(L"7178E815", enc.CRC32(dir.wpath() + L"/a"));
    WriteWholeFile(dir.file("fox"), "The quick brown fox jumps over the lazy dog");
    EXPECT_EQ("9E107D9D372BB6826BD81D3542A419D6", enc.MD5(dir.file("fox")));
    EXPECT_EQ(L"9E107D9D372BB6826BD81D3542A419D6", enc.MD5(dir.wpath() + L"/fox"));
    EXPECT_THROW(enc.MD5(dir.file("missing")), CryptoPP::Exception);
    EXPECT_THROW(enc.CRC32(dir.file("missing")), CryptoPP::Exception);
}

TEST(EncryptionConvertTest, DropsIllFormedInputAndStopsAtZero)
{
    // A lone surrogate and a value above 0x10FFFF are dropped and the text goes on after them,
    // while a zero character ends it. The value 0x110000 needs a wchar_t wider than 16 bits.
    const struct {
        std::wstring wide;
        std::string utf8;
    } toUtf8[] = {
        {L"a\u00e9\u65e5\U0001F600", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {std::wstring(L"ab") + wchar_t(0xD800) + L"c", "abc"},
        {std::wstring(L"a") + wchar_t(0x110000) + L"b", "ab"},
        {std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const auto& c : toUtf8)
        EXPECT_EQ(c.utf8, CEncryption::ConvertString(c.wide));

    // The literals are split because a hex escape takes every hex digit that follows, so "\x80b"
    // would be read as one escape including the b.
    const struct {
        std::string utf8;
        std::wstring wide;
    } toWide[] = {
        {"a\x80"
         "b",
         L"ab"}, // stray continuation byte
        {"a\xc3"
         "b",
         L"a"}, // bad continuation: dropped with it
        {"a\xc0\xaf"
         "b",
         L"ab"}, // overlong
        {"a\xed\xa0\x80"
         "b",
         L"ab"},               // surrogate
        {"ab\xe6\x97", L"ab"}, // cut off at the end
        {std::string("ab\0cd", 5), L"ab"},
    };
    for (const auto& c : toWide)
        EXPECT_EQ(c.wide, CEncryption::ConvertString(c.utf8)) << c.utf8;
}

} // namespace
