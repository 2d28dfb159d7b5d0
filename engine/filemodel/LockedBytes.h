#pragma once

// A 16-byte AES chaining value (or a 32-byte key) held inside a record. The
// getters of the records hand out the address of the record's own buffer, so
// the bytes must stay where they are for the record's lifetime.

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/crypto/AesSizes.h"

template <std::size_t N>
class LockedBytes {
public:
    LockedBytes() { m_bytes.fill(0); }
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    // Address of the record's own bytes (it never changes, so no lock is
    // taken); callers copy them at once.
    const unsigned char* Get() const { return m_bytes.data(); }
    // Copies exactly N bytes; a null pointer leaves the value unchanged.
    void Set(const unsigned char* bytes)
    {
        if (bytes == nullptr) {
            return;
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        std::memcpy(m_bytes.data(), bytes, N);
    }
    // Copy of the bytes taken under the lock.
    std::array<unsigned char, N> Copy() const
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    mutable std::shared_mutex m_mutex;
    std::array<unsigned char, N> m_bytes;
};

using LockedIV = LockedBytes<AES_IV_LENGTH>;
using LockedKey = LockedBytes<AES_KEY_LENGTH>;
