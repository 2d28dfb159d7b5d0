#pragma once

// The record into which one HTTP reply is received: status, headers, the raw
// header text for logs, and the body, either as protocol text (filled by
// WriteResponseData, decrypted on reading when the exchange asks for it) or
// as a byte buffer (filled by WriteFullDownloaded).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "common/crypto/AesSizes.h"

namespace CryptoPP {
class InvertibleRSAFunction;
}

class CResponseData {
public:
    using ByteBuffer = std::shared_ptr<std::vector<unsigned char>>;

    // The most of one reply's body held in memory, as much as the local
    // server holds of a request's: a server whose reply goes on past it
    // fails the exchange instead of taking the agent's memory (the text
    // read from a body and the documents parsed from it cost several times
    // its size again).
    static constexpr std::uint64_t MOST_HELD_BYTES = 32ull * 1024 * 1024;

    // AES mode; key and IV are copied when given.
    CResponseData(const std::string& charset, bool crypt, const unsigned char* key = nullptr,
                  const unsigned char* iv = nullptr);
    // RSA mode: the body is answered under the public half of privateKey.
    CResponseData(const std::string& charset, bool crypt, bool rsa,
                  const CryptoPP::InvertibleRSAFunction& privateKey);
    CResponseData(const CResponseData& other);
    CResponseData& operator=(const CResponseData& other);
    virtual ~CResponseData();

    // ---- status and headers ----
    // First header, in map order, whose name matches without case; empty when none.
    std::wstring GetHeader(const std::wstring& name) const;
    void SetHeader(const std::wstring& name, const std::wstring& value);
    // Takes the text when it is a whole optionally signed 32-bit decimal number.
    void SetStatusCode(const std::wstring& text);
    bool IsStatusCode() const { return m_hasStatus; }
    std::int32_t GetStatusCode() const { return m_status; }
    bool IsResponseOK() const { return m_status / 100 == 2; }
    // The seconds the reply's Retry-After asks to wait, given as seconds (at
    // most a year) or as an HTTP date (none when past); negative when it
    // asks nothing that reads as either.
    std::int64_t RetryAfterSeconds() const;
    // A status line: the reply it starts replaces an earlier one (an interim
    // 1xx, a proxy's CONNECT answer), its headers and status included.
    void StartReply(const std::wstring& statusText);

    void AddResponseMessage(const std::wstring& text) { m_responseMessage += text; }
    // The header lines as received, Set-Cookie values masked.
    std::wstring GetResponseMessage() const;
    void ClearResponseMessage() { m_responseMessage.clear(); }

    // ---- protocol body ----
    // False, keeping nothing of it, when the body would pass MOST_HELD_BYTES.
    bool AddResponseData(const char* data, std::size_t count);
    // The body as wide text, decrypted first in crypt mode. A body that does
    // not decrypt whole gives empty text (IsDecryptFailed then tells).
    std::wstring GetResponseData() const;
    bool IsDecryptFailed() const { return m_decryptFailed; }
    // Some of the body was refused for passing MOST_HELD_BYTES.
    bool IsOverlong() const { return m_overlong; }

    // ---- byte body ----
    void CreateData(std::uint64_t size);
    bool AddData(const unsigned char* data, std::uint64_t count);
    // False, as AddResponseData.
    bool AddChunkedData(const unsigned char* data, std::uint64_t count);
    bool IsNULL() const { return !m_buffer; }
    ByteBuffer GetData() const { return m_buffer; }
    std::uint64_t GetLength() const { return m_buffer ? m_buffer->size() : 0; }
    void IncWriteSize(std::uint64_t count) { m_writtenSize += count; }
    std::uint64_t GetWriteSize() const { return m_writtenSize; }

    // The mask that replaces cookie values and other secrets in log texts.
    static const wchar_t* const LOG_MASK;

private:
    void CopyFrom(const CResponseData& other);
    std::string Decrypt(const std::string& text) const;

    ByteBuffer m_buffer;
    std::uint64_t m_writtenSize = 0;
    std::map<std::wstring, std::wstring> m_headers;
    std::int32_t m_status = 0;
    bool m_hasStatus = false;
    std::wstring m_responseMessage;
    std::string m_body;
    std::string m_charset;
    bool m_crypt = false;
    bool m_rsa = false;
    std::shared_ptr<const CryptoPP::InvertibleRSAFunction> m_privateKey;
    std::array<unsigned char, AES_IV_LENGTH> m_iv{};
    std::array<unsigned char, AES_KEY_LENGTH> m_key{};
    mutable bool m_decryptFailed = false;
    bool m_overlong = false;
};

// Receive call-backs in libcurl's write-call-back form; the user pointer is
// the CResponseData. Each consumes every byte it is given, up to
// MOST_HELD_BYTES of a body; past it none, which ends the exchange.
// The body as protocol text.
std::size_t WriteResponseData(char* data, std::size_t size, std::size_t count, void* record);
// One header line (status lines included).
std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* record);
// The body as bytes; the buffer grows with what arrives.
std::size_t WriteFullDownloaded(char* data, std::size_t size, std::size_t count, void* record);
// Whether the call-back holds the body in the record (one of the two above).
bool HoldsBodyInMemory(curl_write_callback function);
