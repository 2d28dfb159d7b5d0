// The manager's stored-value encryption, which the stores, the records and
// other programs' stores must agree on.
#include <gtest/gtest.h>

#include <array>

#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferBaseInfo.h"

namespace {

const std::string kEncryptedStoreId = "9a7c1e44-2b3d-4f6a-8e0f-1c2d3e4f5a6b";

// The stored length moves in steps of 16 value bytes: 1 and 16 bytes both give 32 characters, 17
// gives 60 and 33 gives 88. A value that fills its step exactly adds no further one, and an empty
// value is stored as empty text.
TEST(ManagerStoredValueEncryption, StoredLengthsFollowTheValueLength)
{
    const struct {
        std::size_t bytes;
        std::size_t stored;
    } cases[] = {{0, 0}, {1, 32}, {16, 32}, {17, 60}, {33, 88}};
    for (const auto& c : cases) {
        const std::string stored =
            CTransferInfoDBManager::EncryptText(kEncryptedStoreId, std::string(c.bytes, 'v'));
        EXPECT_EQ(stored.size(), c.stored) << c.bytes;
        // For the empty value nothing is found either, so this check passes there without saying
        // anything.
        EXPECT_EQ(
            stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
    }
}

// One derivation for the manager, the records and both text forms.
TEST(ManagerStoredValueEncryption, NarrowWideAndRecordFormsAgree)
{
    // Accented Latin, plain ASCII and Japanese text, so that the wide to narrow conversion has to
    // produce characters of more than one byte.
    const std::wstring values[] = {L"/home/kim/Übersicht.pdf", L"https://transfer.example/x?y=1", L"報告書"};
    for (const std::wstring& value : values) {
        // The narrow form is the reference; the wide overload and the record class have to give
        // the very same characters, or one side could not read what the other stored.
        const std::string narrow = CTransferInfoDBManager::EncryptText(
            kEncryptedStoreId, CTransferInfoDBManager::GetConvertString(value));
        EXPECT_EQ(CTransferInfoDBManager::EncryptText(kEncryptedStoreId, value), narrow);
        EXPECT_EQ(CTransferBaseInfo::EncryptText(kEncryptedStoreId, value), narrow);
        EXPECT_EQ(CTransferInfoDBManager::DecryptText(kEncryptedStoreId, narrow), value);
        EXPECT_EQ(CTransferBaseInfo::DecryptText(
                      kEncryptedStoreId, CTransferInfoDBManager::EncryptText(kEncryptedStoreId, value)),
                  value);
    }
    // The id takes part in the derivation, so equal text under two ids is stored differently.
    EXPECT_NE(CTransferInfoDBManager::EncryptText(kEncryptedStoreId, std::string("same")),
              CTransferInfoDBManager::EncryptText("other", std::string("same")));
}

TEST(ManagerStoredValueEncryption, TextUnderAnotherPerRecordStringIsReported)
{
    const std::string stored =
        CTransferInfoDBManager::EncryptText(kEncryptedStoreId, std::wstring(L"/srv/in/secret.txt"));
    bool failed = false;
    const std::wstring other = CTransferInfoDBManager::DecryptText("another transfer", stored, failed);
    // The wrong id does not have to be noticed for text. Either the call reports failure and
    // returns empty text, or it returns some other text, but the original must not come back.
    EXPECT_NE(other, L"/srv/in/secret.txt");
    if (failed) {
        EXPECT_EQ(other, L"");
    }
    // Set to true first, so the call itself has to clear it: empty stored text is an empty value,
    // not a failure.
    failed = true;
    EXPECT_EQ(CTransferInfoDBManager::DecryptTextToString(kEncryptedStoreId, "", failed), "");
    EXPECT_FALSE(failed);
}

TEST(ManagerStoredValueEncryption, ArrayOf16BytesIs44CharactersAndBack)
{
    std::array<unsigned char, 16> vector{};
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // Sixteen different bytes, from 255 down to 60, with values above and below 128, so a
        // swapped, cut or sign-extended byte shows up in the comparison.
        vector[i] = static_cast<unsigned char>(255 - i * 13);
    }
    const std::string stored =
        CTransferInfoDBManager::EncryptArray(kEncryptedStoreId, vector.data(), vector.size());
    EXPECT_EQ(stored.size(), 44u);
    std::array<unsigned char, 16> restored{};
    // Starts as true so that a call which forgets to set the flag fails the check below.
    bool failed = true;
    CTransferInfoDBManager::DecryptArray(kEncryptedStoreId, stored, restored.data(), restored.size(), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(restored, vector);

    // Unlike text, an array under the wrong id must be reported, and the output buffer has to keep
    // its zeros. The flag is false at this point, so the true that follows comes from this call.
    std::array<unsigned char, 16> untouched{};
    CTransferInfoDBManager::DecryptArray("another unique id", stored, untouched.data(), untouched.size(),
                                         failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(untouched, (std::array<unsigned char, 16>{}));
}

} // namespace
