#include "common/crypto/StoredValueCipher.h"

#include <gtest/gtest.h>

#include <array>

namespace {

const std::string kUniqueId = "3d0f9a52-1c7e-4b8e-9a64-5e2b7c1d0f88";

std::array<unsigned char, 16> Vector()
{
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 250);  // zero and high bytes included
    }
    bytes[15] = 0;
    return bytes;
}

TEST(StoredValueCipherTest, ArrayRoundTripsAs44Characters)
{
    const auto vector = Vector();
    const std::string stored = EncryptStoredArray(kUniqueId, vector.data(), vector.size());
    EXPECT_EQ(stored.size(), 44u);
    EXPECT_EQ(EncryptStoredArray(kUniqueId, vector.data(), vector.size()), stored);

    std::array<unsigned char, 16> restored{};
    bool failed = true;
    DecryptStoredArray(kUniqueId, stored, restored.data(), restored.size(), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(restored, vector);
}

// A stored text that does not give exactly the buffer's bytes is reported
// and leaves the buffer as it was.
TEST(StoredValueCipherTest, ArrayThatDoesNotOpenIsReported)
{
    const auto vector = Vector();
    const std::string stored = EncryptStoredArray(kUniqueId, vector.data(), vector.size());
    const std::array<unsigned char, 15> shorter{};
    const struct {
        const char* what;
        std::string perRecord;
        std::string text;
    } cases[] = {
        {"other per-record text", "another-unique-id", stored},
        {"cut text", kUniqueId, stored.substr(0, 20)},
        {"no Base64", kUniqueId, "!!!!not stored!!!!"},
        {"fewer bytes than the buffer", kUniqueId, EncryptStoredArray(kUniqueId, shorter.data(), shorter.size())},
    };
    for (const auto& c : cases) {
        std::array<unsigned char, 16> buffer;
        buffer.fill(0xAB);
        bool failed = false;
        DecryptStoredArray(c.perRecord, c.text, buffer.data(), buffer.size(), failed);
        EXPECT_TRUE(failed) << c.what;
        for (unsigned char byte : buffer) {
            EXPECT_EQ(byte, 0xAB) << c.what;
        }
    }
}

TEST(StoredValueCipherTest, EmptyStoredArrayLeavesTheBuffer)
{
    std::array<unsigned char, 16> buffer;
    buffer.fill(7);
    bool failed = true;
    DecryptStoredArray(kUniqueId, "", buffer.data(), buffer.size(), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[15], 7);
}

TEST(StoredValueCipherTest, TextRoundTripKeepsLeadingBlanks)
{
    for (const std::string value : {"  two blanks first", "   ", "ü/路径/file.txt"}) {
        const std::string stored = EncryptStoredText(kUniqueId, value);
        bool failed = true;
        EXPECT_EQ(DecryptStoredText(kUniqueId, stored, failed), value);
        EXPECT_FALSE(failed);
    }
}

} // namespace
