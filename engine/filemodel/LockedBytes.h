#pragma once

// A 16-byte AES chaining value (or a 32-byte key) held inside a record that
// several threads share. Readers get a copy taken under the lock, so a setter
// on another thread can never tear what they read.

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/crypto/AesSizes.h"
#include "common/thread/SharedWordMutex.h"

template <std::size_t N> class LockedBytes {
public:
    LockedBytes() { m_bytes.fill(0); }
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    // Copies exactly N bytes; a null pointer leaves the value unchanged.
    void Set(const unsigned char* bytes)
    {
        if (bytes == nullptr) {
            return;
        }
        std::unique_lock<CSharedWordMutex> lock(m_mutex);
        std::memcpy(m_bytes.data(), bytes, N);
    }
    // Copy of the bytes taken under the lock.
    std::array<unsigned char, N> Get() const
    {
        std::shared_lock<CSharedWordMutex> lock(m_mutex);
        return m_bytes;
    }

private:
    mutable CSharedWordMutex m_mutex;
    std::array<unsigned char, N> m_bytes;
};

using LockedIV = LockedBytes<AES_IV_LENGTH>;
using LockedKey = LockedBytes<AES_KEY_LENGTH>;
