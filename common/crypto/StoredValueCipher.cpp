#include "common/crypto/StoredValueCipher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/locale/encoding_utf.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include "common/crypto/AesSizes.h"
#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

namespace {

constexpr std::size_t kIvOffsetFromEnd = 19;
// Derived keys kept at most; a full cache starts again empty.
constexpr std::size_t kMaxKeptKeys = 1024;
// While the machine shows no hardware address, it is asked again at most
// this often.
constexpr std::chrono::seconds kAddressRetry{1};

struct StoredValueKey {
    std::array<unsigned char, AES_KEY_LENGTH> key{};
    std::array<unsigned char, AES_IV_LENGTH> iv{};
};

// ---- Base64 and AES-256-CBC with zero padding, as the crypto facade forms
// them, without its filter chains (whose set-up costs more than the work on
// a short value). ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(const unsigned char* data, std::size_t length)
{
    // Written in place: every stored value is encoded twice, and an append
    // per character cost more than the cipher.
    std::string out((length + 2) / 3 * 4, '\0');
    char* next = &out[0];
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        *next++ = kBase64Alphabet[(group >> 18) & 63];
        *next++ = kBase64Alphabet[(group >> 12) & 63];
        *next++ = kBase64Alphabet[(group >> 6) & 63];
        *next++ = kBase64Alphabet[group & 63];
    }
    if (i < length) {
        const bool two = i + 1 < length;
        const std::uint32_t group = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
        *next++ = kBase64Alphabet[(group >> 18) & 63];
        *next++ = kBase64Alphabet[(group >> 12) & 63];
        *next++ = two ? kBase64Alphabet[(group >> 6) & 63] : '=';
        *next = '=';
    }
    return out;
}

std::string EncodeBase64(const std::string& data)
{
    return EncodeBase64(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// As the facade decodes: characters outside the alphabet ("=" included) are
// passed over, and bits that do not fill a last byte are dropped.
std::string DecodeBase64Leniently(const std::string& text)
{
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table;
        table.fill(-1);
        for (int i = 0; i < 64; ++i) {
            table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
        }
        return table;
    }();
    // At most six bits per character: sized once, cut to what was decoded.
    std::string out(text.size() * 3 / 4 + 1, '\0');
    std::size_t length = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (unsigned char c : text) {
        const int value = values[c];
        if (value < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out[length++] = static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    out.resize(length);
    return out;
}

// The SHA-512 digest of the hardware address interleaved with the
// per-record text, in the facade's broken-line Base64 form (a line feed
// after 72 characters and one at the end): its first 32 characters are the
// key, the 16 that begin 19 before its end the IV.
StoredValueKey DeriveKey(const std::string& address, const std::string& perRecordText)
{
    const std::string mixed = MixString(address, perRecordText);
    std::array<CryptoPP::byte, CryptoPP::SHA512::DIGESTSIZE> digest;
    CryptoPP::SHA512().CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(mixed.data()),
                                       mixed.size());
    std::string text = EncodeBase64(digest.data(), digest.size());
    text.insert(CEncryption::BASE64_LINE_LENGTH, 1, '\n');
    text += '\n';
    StoredValueKey derived;
    std::memcpy(derived.key.data(), text.data(), AES_KEY_LENGTH);
    std::memcpy(derived.iv.data(), text.data() + text.size() - kIvOffsetFromEnd, AES_IV_LENGTH);
    return derived;
}

// The machine's part of every key and the keys derived from it, kept for
// the process: asking the system for the hardware address and hashing it
// cost many times more than the encryption itself. Once the machine has
// shown an address, that address is used for the life of the process, so
// that all the values one run stores open under one key.
class StoredValueKeys {
public:
    StoredValueKey KeyFor(const std::string& perRecordText)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RefreshAddress();
        auto found = m_keys.find(perRecordText);
        if (found != m_keys.end()) {
            return found->second;
        }
        if (m_keys.size() >= kMaxKeptKeys) {
            m_keys.clear();
        }
        return m_keys.emplace(perRecordText, DeriveKey(m_address, perRecordText)).first->second;
    }

private:
    // The lock is held.
    void RefreshAddress()
    {
        if (!m_address.empty()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_asked && now - m_askedAt < kAddressRetry) {
            return;
        }
        m_asked = true;
        m_askedAt = now;
        std::wstring mac = GetLocalMAC();
        mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
        if (!mac.empty()) {
            m_address = WideToUtf8(mac);
            m_keys.clear(); // made without an address
        }
    }

    std::mutex m_mutex;
    std::string m_address;
    bool m_asked = false;
    std::chrono::steady_clock::time_point m_askedAt;
    std::unordered_map<std::string, StoredValueKey> m_keys;
};

StoredValueKey KeyFor(const std::string& perRecordText)
{
    static StoredValueKeys keys;
    return keys.KeyFor(perRecordText);
}

// The AES key schedules of the keys a thread used last, each made once: a
// schedule costs about as much as encrypting a short value. Per thread,
// because a cipher object is not to be used by two threads at once; an
// entry is used only while its key is still the one derived for its text.
class ThreadKeySchedules {
public:
    CryptoPP::AES::Encryption& Encryption(const std::string& perRecordText, const StoredValueKey& key)
    {
        Schedules& entry = EntryFor(perRecordText, key);
        if (!entry.encryption)
            entry.encryption = std::make_unique<CryptoPP::AES::Encryption>(key.key.data(), key.key.size());
        return *entry.encryption;
    }
    CryptoPP::AES::Decryption& Decryption(const std::string& perRecordText, const StoredValueKey& key)
    {
        Schedules& entry = EntryFor(perRecordText, key);
        if (!entry.decryption)
            entry.decryption = std::make_unique<CryptoPP::AES::Decryption>(key.key.data(), key.key.size());
        return *entry.decryption;
    }

private:
    struct Schedules {
        std::array<unsigned char, AES_KEY_LENGTH> key{};
        std::unique_ptr<CryptoPP::AES::Encryption> encryption;
        std::unique_ptr<CryptoPP::AES::Decryption> decryption;
    };

    Schedules& EntryFor(const std::string& perRecordText, const StoredValueKey& key)
    {
        auto found = m_schedules.find(perRecordText);
        if (found != m_schedules.end() && found->second.key == key.key)
            return found->second;
        if (found == m_schedules.end() && m_schedules.size() >= kMaxKeptKeys)
            m_schedules.clear();
        Schedules& entry = m_schedules[perRecordText];
        entry = Schedules{};
        entry.key = key.key;
        return entry;
    }

    std::unordered_map<std::string, Schedules> m_schedules;
};

ThreadKeySchedules& KeySchedules()
{
    thread_local ThreadKeySchedules schedules;
    return schedules;
}

std::string EncryptZeroPadded(const std::string& perRecordText, const std::string& plain)
{
    const StoredValueKey key = KeyFor(perRecordText);
    std::string block = plain;
    block.resize((plain.size() + AES_IV_LENGTH - 1) / AES_IV_LENGTH * AES_IV_LENGTH, '\0');
    CryptoPP::AES::Encryption& aes = KeySchedules().Encryption(perRecordText, key);
    CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(aes, key.iv.data());
    auto* bytes = reinterpret_cast<CryptoPP::byte*>(&block[0]);
    cbc.ProcessData(bytes, bytes, block.size());
    return block;
}

// False for a length that is no whole number of blocks. The trailing zero
// bytes are the padding and go; nothing in front of them does.
bool DecryptZeroPadded(const std::string& perRecordText, const std::string& cipherText, std::string& plain)
{
    if (cipherText.size() % AES_IV_LENGTH != 0) {
        return false;
    }
    const StoredValueKey key = KeyFor(perRecordText);
    plain = cipherText;
    CryptoPP::AES::Decryption& aes = KeySchedules().Decryption(perRecordText, key);
    CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(aes, key.iv.data());
    auto* bytes = reinterpret_cast<CryptoPP::byte*>(&plain[0]);
    cbc.ProcessData(bytes, bytes, plain.size());
    const std::size_t end = plain.find_last_not_of('\0');
    plain.erase(end == std::string::npos ? 0 : end + 1);
    return true;
}

// A strict check, unlike Utf8ToWide, which drops what does not convert.
bool IsValidUtf8(const std::string& text)
{
    try {
        boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        return false;
    }
    return true;
}

// The bytes a well-formed Base64 text gives, or false: characters outside
// the alphabet, or any text that is not the exact encoding of its bytes.
bool DecodeExactBase64(const std::string& text, std::string& bytes)
{
    bytes = DecodeBase64Leniently(text);
    return EncodeBase64(bytes) == text;
}

} // namespace

std::string EncryptStoredText(const std::string& perRecordText, const std::string& value)
{
    if (value.empty()) {
        return std::string();
    }
    return EncodeBase64(EncodeBase64(EncryptZeroPadded(perRecordText, value)));
}

std::string DecryptStoredText(const std::string& perRecordText, const std::string& stored, bool& failed)
{
    failed = false;
    if (stored.empty()) {
        return std::string();
    }
    const std::string cipherText = DecodeBase64Leniently(DecodeBase64Leniently(stored));
    std::string plain;
    const bool opened = !cipherText.empty() && DecryptZeroPadded(perRecordText, cipherText, plain);
    // Only non-empty values are stored, so an empty result means the stored
    // form held no ciphertext. A value made under another key opens to bytes
    // that are not UTF-8 text (or hold a zero inside).
    if (!opened || plain.empty() || plain.find('\0') != std::string::npos || !IsValidUtf8(plain)) {
        failed = true;
        return std::string();
    }
    return plain;
}

std::string EncryptStoredArray(const std::string& perRecordText, const unsigned char* bytes,
                               std::size_t length)
{
    return EncodeBase64(EncryptZeroPadded(perRecordText, EncodeBase64(bytes, length)));
}

void DecryptStoredArray(const std::string& perRecordText, const std::string& stored, unsigned char* buffer,
                        std::size_t length, bool& failed)
{
    failed = false;
    if (stored.empty()) {
        return;
    }
    std::string encoded;
    std::string bytes;
    if (!DecryptZeroPadded(perRecordText, DecodeBase64Leniently(stored), encoded) ||
        !DecodeExactBase64(encoded, bytes) || bytes.size() != length) {
        failed = true;
        return;
    }
    std::memcpy(buffer, bytes.data(), length);
}
