#pragma once

// Integrity values of a file or of a byte range of it: CRC-32 (unsigned
// decimal), MD5, SHA-1 and SHA-256 (lower-case hex). An empty text means no value was
// made: the path is missing or a folder, the file does not open or seek, or
// the range runs past its end. Each call opens, streams and closes the file.

#include <cstdint>
#include <string>

#include "common/crypto/StreamDigest.h"
#include "common/system/LocalUser.h"

#include <optional>

class CFolderHandle;

// The bytes the transfers' digests read at a time.
constexpr std::int32_t kDigestBlock = 20480;

class CTolvIntegrity {
public:
    explicit CTolvIntegrity(const std::wstring& path) : m_path(path) {}
    // A file a local user named, opened with that user's rights (none: the
    // process's own).
    CTolvIntegrity(const std::wstring& path, std::optional<LocalUser> user)
        : m_path(path), m_user(std::move(user))
    {
    }
    // A file beneath a folder handle, opened through it (no link followed,
    // with the handle's user's rights); the handle outlives the object.
    CTolvIntegrity(const CFolderHandle& folder, const std::string& name) : m_folder(&folder), m_name(name) {}

    // length 0: the whole file. bufferSize: bytes read at a time.
    std::wstring GetCRC32(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const;
    std::wstring GetMD5(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const;
    std::wstring GetSHA1(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const;
    std::wstring GetSHA256(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const;

private:
    std::wstring Digest(CStreamDigest::Kind kind, std::uint64_t start, std::uint64_t length,
                        std::int32_t bufferSize) const;

    std::wstring m_path;
    std::optional<LocalUser> m_user;
    const CFolderHandle* m_folder = nullptr;
    std::string m_name;
};
