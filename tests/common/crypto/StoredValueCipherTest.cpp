/*
 * Checks the functions that store and open texts and byte arrays under a per-record text, first by
 * round trips and refusals, then byte for byte against the same steps composed from CEncryption
 * calls. The Facade functions are that reference: FacadeCrypto derives key and IV, two functions
 * build the stored forms, and two open them and give "failed" for a refusal. The local MAC address
 * goes into the key, so expected texts are computed during the run and cannot be written down as
 * constants.
 */
#include "common/crypto/StoredValueCipher.h"

#include <gtest/gtest.h>

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

namespace {

const std::string kUniqueId = "3d0f9a52-1c7e-4b8e-9a64-5e2b7c1d0f88";

// The array must end in zeros: byte 14 is 14 * 37 + 250 = 768, which is cut to 0, and byte 15 is
// set to 0. Trimming zero padding would remove them if the bytes were encrypted directly and not
// as Base64.
std::array<unsigned char, 16> Vector()
{
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 250); // zero and high bytes included
    }
    bytes[15] = 0;
    return bytes;
}

TEST(StoredValueCipherTest, ArrayRoundTripsAs44Characters)
{
    const auto vector = Vector();
    const std::string stored = EncryptStoredArray(kUniqueId, vector.data(), vector.size());
    // The 16 bytes become 24 Base64 characters, zero padding fills these to 32, and Base64 of 32
    // bytes has 44 characters.
    EXPECT_EQ(stored.size(), 44u);
    EXPECT_EQ(EncryptStoredArray(kUniqueId, vector.data(), vector.size()), stored);

    std::array<unsigned char, 16> restored{};
    // Starting from true shows that the call clears the flag itself, unlike
    // CEncryption::AESStringDecrypt, which only raises it.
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
    // The cut text decodes to 15 bytes and the foreign one, once its other characters are skipped,
    // to 6, so neither holds a whole block. The last case opens correctly but gives 15 bytes for a
    // buffer of 16, and the length must match exactly.
    const struct {
        const char* what;
        std::string perRecord;
        std::string text;
    } cases[] = {
        {"other per-record text", "another-unique-id", stored},
        {"cut text", kUniqueId, stored.substr(0, 20)},
        {"no Base64", kUniqueId, "!!!!not stored!!!!"},
        {"fewer bytes than the buffer", kUniqueId,
         EncryptStoredArray(kUniqueId, shorter.data(), shorter.size())},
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
    // An empty stored text counts as nothing stored, not as a failure. The buffer keeps what it
    // held, so a caller has to fill it with a default beforehand.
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

// ---- The stored forms are those the crypto facade composes ----
// The cipher keeps its machine address and keys and does its own Base64 and
// block chaining; what it stores and what it opens must stay the facade's
// composition with a key derived afresh at every call, byte for byte.

constexpr auto kZeros = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;

// The key is the first 32 characters of the digest's Base64 text, not the digest's raw bytes. A
// change to the text form of SHA512, even to its line breaks, would therefore make stored values
// unreadable.
CEncryption FacadeCrypto(const std::string& perRecordText)
{
    std::wstring mac = GetLocalMAC();
    mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
    const std::string digest = CEncryption().SHA512(MixString(WideToUtf8(mac), perRecordText));
    CEncryption crypto;
    crypto.SetAESKey(reinterpret_cast<const unsigned char*>(digest.data()));
    // The digest text has 90 characters: 72, a line break, 16 and a final line break. Starting 19
    // from the end, the 16 IV bytes are the last character of the first line, the line break and
    // the 14 characters before "==".
    crypto.SetAESIV(reinterpret_cast<const unsigned char*>(digest.data() + digest.size() - 19));
    return crypto;
}

// AESStringEncrypt already returns Base64 and the result is encoded once more, so a value of five
// bytes becomes 16, then 24, then 32 characters.
std::string FacadeText(const std::string& perRecordText, const std::string& value)
{
    const CEncryption crypto = FacadeCrypto(perRecordText);
    return crypto.StringEncryptBase64(crypto.AESStringEncrypt(value, kZeros));
}

// Here the inner Base64 lies beneath the encryption, which keeps zero bytes at the end of the
// array apart from the zero padding.
std::string FacadeArray(const std::string& perRecordText, const std::string& bytes)
{
    const CEncryption crypto = FacadeCrypto(perRecordText);
    return crypto.AESStringEncrypt(
        crypto.StringEncryptBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
        kZeros);
}

// What the facade's decryption gives before the checks on the value: the
// text with its padding gone, or "failed" when the library refuses it.
std::string FacadeOpenText(const std::string& perRecordText, const std::string& stored)
{
    const CEncryption crypto = FacadeCrypto(perRecordText);
    const std::string cipherText = crypto.StringDecryptBase64(stored);
    bool failed = false;
    const std::string plain = cipherText.empty() ? "" : crypto.AESStringDecrypt(cipherText, kZeros, failed);
    // Zero padding gives the library no means to notice a wrong key; it returns arbitrary bytes.
    // What refuses them is the check on the value: valid UTF-8, not empty and no zero byte inside.
    // The conversion is run only for its exception.
    bool valid = true;
    try {
        boost::locale::conv::utf_to_utf<wchar_t>(plain, boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        valid = false;
    }
    return failed || !valid || plain.empty() || plain.find('\0') != std::string::npos ? "failed" : plain;
}

std::string FacadeOpenArray(const std::string& perRecordText, const std::string& stored, std::size_t length)
{
    const CEncryption crypto = FacadeCrypto(perRecordText);
    bool failed = false;
    const std::string encoded = crypto.AESStringDecrypt(stored, kZeros, failed);
    const std::string bytes = crypto.StringDecryptBase64(encoded);
    // Decoding skips foreign characters, so arbitrary bytes from a wrong key could still decode to
    // something. Requiring that encoding the result again gives the same text rules this out:
    // "aGV*sbG8=" decodes to "hello" but does not come back with its star.
    return failed || crypto.StringEncryptBase64(bytes) != encoded || bytes.size() != length ? "failed"
                                                                                            : bytes;
}

const std::vector<std::string>& PerRecordTexts()
{
    static const std::vector<std::string> texts = {"", "x", kUniqueId, std::string(120, 'q') + "-long",
                                                   "\xED\x95\x9C\xEA\xB8\x80-id"};
    return texts;
}

// Bytes 0..n-1 of a pattern that holds zeros, high bytes and every Base64
// remainder as n grows.
std::string Pattern(std::size_t n, unsigned seed)
{
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
        bytes += static_cast<char>((i * 89 + seed * 31) % 256);
    }
    return bytes;
}

TEST(StoredValueCipherTest, StoresWhatTheFacadeStores)
{
    std::vector<std::string> values = {"  two blanks first", "\xC3\xBC/\xE8\xB7\xAF\xE5\xBE\x84/file.txt"};
    // Lengths 1 to 66 pass the block boundaries at 16, 32, 48 and 64, where the amount of padding
    // drops to zero and starts again at 15.
    for (std::size_t n = 1; n <= 66; ++n) {
        values.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    }
    for (const std::string& perRecord : PerRecordTexts()) {
        for (const std::string& value : values) {
            EXPECT_EQ(EncryptStoredText(perRecord, value), FacadeText(perRecord, value))
                << perRecord << " / " << value;
        }
        // Zero bytes are stored as an empty text. At 12 and 24 bytes the inner Base64 has exactly
        // 16 and 32 characters, so no padding is added.
        for (std::size_t n = 0; n <= 34; ++n) {
            const std::string bytes = Pattern(n, static_cast<unsigned>(perRecord.size()));
            EXPECT_EQ(EncryptStoredArray(perRecord, reinterpret_cast<const unsigned char*>(bytes.data()), n),
                      FacadeArray(perRecord, bytes))
                << perRecord << " / " << n << " bytes";
        }
    }
}

// The key schedules kept per thread and per text give the same bytes as
// fresh ones: texts taken in turn (each key used again after another) on
// several threads at once store and open what the facade does.
TEST(StoredValueCipherTest, KeptKeySchedulesStoreAndOpenWhatTheFacadeDoes)
{
    struct Expected {
        std::string perRecord;
        std::string value;
        std::string stored;
    };
    // Filled completely before the threads start and only read afterwards, so it needs no lock.
    std::vector<Expected> expected;
    for (std::size_t n = 1; n <= 40; n += 13) {
        for (const std::string& perRecord : PerRecordTexts()) {
            const std::string value = "/srv/in/" + std::string(n, 'v') + perRecord;
            expected.push_back({perRecord, value, FacadeText(perRecord, value)});
        }
    }
    // Each thread writes only to its own element, and the vector keeps its size while they run.
    // The faults are checked on the main thread after the joins.
    std::vector<std::string> faults(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < faults.size(); ++t) {
        threads.emplace_back([&expected, &faults, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    // The offset starts each thread at another entry, and neighbouring entries
                    // have different per-record texts, so the key changes from call to call.
                    const Expected& e = expected[(i + t) % expected.size()];
                    bool failed = false;
                    if (EncryptStoredText(e.perRecord, e.value) != e.stored ||
                        DecryptStoredText(e.perRecord, e.stored, failed) != e.value || failed) {
                        faults[t] = e.perRecord + " / " + e.value;
                        return;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& fault : faults) {
        EXPECT_EQ(fault, "");
    }
}

// Well-formed, damaged and foreign stored texts open (or are refused)
// exactly as the facade opens them.
TEST(StoredValueCipherTest, OpensWhatTheFacadeOpens)
{
    const std::string text = FacadeText(kUniqueId, "/srv/data/in/report.pdf");
    const std::string array = FacadeArray(kUniqueId, Pattern(16, 3));
    std::vector<std::string> stored = {text,
                                       array,
                                       FacadeText("other", "/srv/data/in/report.pdf"),
                                       FacadeArray("other", Pattern(16, 3)),
                                       FacadeArray(kUniqueId, Pattern(15, 3)),
                                       "!!!!not stored!!!!",
                                       "====",
                                       "A",
                                       "\n\t "};
    for (const std::string& base : {text, array}) {
        // Steps of three reach each remainder of the length modulo four: 1, 4, 7, 10. The cuts
        // start at 1 because DecryptStoredArray accepts an empty text while FacadeOpenArray calls
        // it "failed".
        for (std::size_t cut = 1; cut < base.size(); cut += 3) {
            stored.push_back(base.substr(0, cut));
        }
        for (const std::string& noise :
             {std::string("="), std::string("\n"), std::string("*"), std::string("AAAA")}) {
            for (std::size_t at : {std::size_t{0}, base.size() / 2, base.size() - 2, base.size()}) {
                stored.push_back(std::string(base).insert(at, noise));
            }
        }
        std::string flipped = base;
        // Whichever letter stands here, it is replaced by a different one, so the text is certain
        // to change while remaining well-formed Base64.
        flipped[5] = flipped[5] == 'B' ? 'C' : 'B';
        stored.push_back(flipped);
    }
    for (const std::string& candidate : stored) {
        bool failed = false;
        const std::string plain = DecryptStoredText(kUniqueId, candidate, failed);
        const std::string expected = FacadeOpenText(kUniqueId, candidate);
        EXPECT_EQ(failed ? "failed" : plain, expected) << candidate;
        EXPECT_TRUE(!failed || plain.empty()) << candidate;

        // The fill takes part in the comparison: if the call reported success without writing all
        // 16 bytes, the remaining 0x5A bytes would differ from the facade's result.
        std::string buffer(16, '\x5A');
        failed = false;
        DecryptStoredArray(kUniqueId, candidate, reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size(),
                           failed);
        EXPECT_EQ(failed ? "failed" : buffer, FacadeOpenArray(kUniqueId, candidate, 16)) << candidate;
    }
}

} // namespace
