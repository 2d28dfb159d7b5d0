#pragma once

// Sizes of the AES-256-CBC key and chaining value (IV) in bytes, for every
// holder of a key or IV in the code base. Kept light so that records and
// settings need not include the crypto facade.

#include <array>
#include <cstddef>

inline constexpr std::size_t AES_KEY_LENGTH = 32;
inline constexpr std::size_t AES_IV_LENGTH = 16;

// A key or IV handed out by value.
using AesKey = std::array<unsigned char, AES_KEY_LENGTH>;
using AesIv = std::array<unsigned char, AES_IV_LENGTH>;
