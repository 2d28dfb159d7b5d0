#pragma once

#include <cstdint>

// How the files of a transfer travel. Stored as its 32-bit value; whoever
// picks a file record class treats an unknown value as plain.
enum eTransferMode : std::int32_t {
    TRANSFER_MODE_PLAIN = 0,
    TRANSFER_MODE_ENCRYPT = 1, // AES-256 with a per-file key and IV
    TRANSFER_MODE_COMPRESS = 2,
    TRANSFER_MODE_NAS = 3,
};
