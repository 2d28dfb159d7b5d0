#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/records/TransferBaseInfo.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kEncryptedRecordId = "6f1c2a9e-0b7d-4c55-9a13-2f0e8d7c6b5a";

TEST(StoredValueEncryption, RoundTripsValues)
{
    const std::wstring values[] = {
        L"x",
        L"https://transfer.example/upload?session=1",
        L"/home/user/Dokumente/Übersicht — 報告書.pdf",
        L"   three leading blanks",
        L"trailing blanks   ",
        L"inner  blanks\tand tab",
        std::wstring(16, L'a'),
        std::wstring(1000, L'z'),
    };
    for (const std::wstring& value : values) {
        const std::string stored = CTransferBaseInfo::EncryptText(kEncryptedRecordId, value);
        bool failed = true;
        EXPECT_EQ(CTransferBaseInfo::DecryptText(kEncryptedRecordId, stored, failed), value);
        EXPECT_FALSE(failed);
        EXPECT_EQ(CTransferBaseInfo::DecryptTextToString(kEncryptedRecordId, stored, failed),
                  WideToUtf8(value));
        EXPECT_FALSE(failed);
    }
}

TEST(StoredValueEncryption, EmptyStaysEmpty)
{
    EXPECT_EQ(CTransferBaseInfo::EncryptText(kEncryptedRecordId, L""), "");
    bool failed = true;
    EXPECT_EQ(CTransferBaseInfo::DecryptText(kEncryptedRecordId, "", failed), L"");
    EXPECT_FALSE(failed);
    EXPECT_EQ(CTransferBaseInfo::DecryptTextToString(kEncryptedRecordId, "", failed), "");
    EXPECT_FALSE(failed);
}

TEST(StoredValueEncryption, IsDeterministicPerTransferId)
{
    const std::wstring value = L"nPass-secret";
    const std::string first = CTransferBaseInfo::EncryptText(kEncryptedRecordId, value);
    EXPECT_EQ(CTransferBaseInfo::EncryptText(kEncryptedRecordId, value), first);
    EXPECT_NE(CTransferBaseInfo::EncryptText("another-id", value), first);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

TEST(StoredValueEncryption, StoredLengths)
{
    const struct {
        std::size_t bytes;
        std::size_t stored;
    } cases[] = {{1, 32}, {16, 32}, {17, 60}, {32, 60}, {33, 88}};
    for (const auto& c : cases) {
        EXPECT_EQ(CTransferBaseInfo::EncryptText(kEncryptedRecordId, std::wstring(c.bytes, L'q')).size(),
                  c.stored)
            << c.bytes;
    }
}

TEST(StoredValueEncryption, ValueThatDoesNotOpenIsReported)
{
    const std::string stored = CTransferBaseInfo::EncryptText(kEncryptedRecordId, L"/srv/data/in");
    CEncryption base64;
    const std::string inner = base64.StringDecryptBase64(stored);
    const std::string cipher = base64.StringDecryptBase64(inner);
    const std::string cut = base64.StringEncryptBase64(base64.StringEncryptBase64(cipher.substr(0, 10)));

    const std::string damaged[] = {
        cut,                                // not a whole number of blocks
        "!!!!",                             // no Base64 at all
        base64.StringEncryptBase64("@@@@"), // inner text is no Base64
    };
    for (const std::string& text : damaged) {
        bool failed = false;
        EXPECT_EQ(CTransferBaseInfo::DecryptText(kEncryptedRecordId, text, failed), L"") << text;
        EXPECT_TRUE(failed) << text;
        failed = false;
        EXPECT_EQ(CTransferBaseInfo::DecryptTextToString(kEncryptedRecordId, text, failed), "") << text;
        EXPECT_TRUE(failed) << text;
    }

    // Under another transfer id the value never comes back; it is either
    // reported or (rarely) opens to other valid text.
    bool failed = false;
    const std::wstring other = CTransferBaseInfo::DecryptText("other-id", stored, failed);
    EXPECT_NE(other, L"/srv/data/in");
    if (failed) {
        EXPECT_EQ(other, L"");
    }
}

// The stored form is plain AES-256-CBC with zero padding under the digest
// key, Base64 twice: an independent implementation opens it.
TEST(StoredValueEncryption, OpensWithOpenSsl)
{
    std::wstring mac = GetLocalMAC();
    mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
    const std::string digest = CEncryption().SHA512(MixString(WideToUtf8(mac), kEncryptedRecordId));
    ASSERT_EQ(digest.size(), 90u);
    const std::string key = digest.substr(0, 32);
    const std::string iv = digest.substr(digest.size() - 19, 16);
    const auto hex = [](const std::string& bytes) {
        std::ostringstream out;
        for (unsigned char c : bytes) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            out << pair;
        }
        return out.str();
    };

    const std::wstring value = L"C:/Users/kim/한글 폴더/report.xlsx";
    const std::string stored = CTransferBaseInfo::EncryptText(kEncryptedRecordId, value);
    tolv::test::TempDir dir;
    tolv::test::WriteWholeFile(dir.file("cipher.bin"),
                               CEncryption().StringDecryptBase64(CEncryption().StringDecryptBase64(stored)));
    const std::string command = "openssl enc -d -aes-256-cbc -nopad -K " + hex(key) + " -iv " + hex(iv) +
                                " -in " + dir.file("cipher.bin") + " -out " + dir.file("plain.bin");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string plain = tolv::test::ReadWholeFile(dir.file("plain.bin"));
    ASSERT_EQ(plain.size() % 16, 0u);
    plain.erase(plain.find_last_not_of('\0') + 1);
    EXPECT_EQ(plain, WideToUtf8(value));
}

} // namespace
