#pragma once

// Decrypts a range of a partial file where it lies, through a shared mapping
// of the file. Reading the ciphertext back and writing the plaintext over it
// cost twice the cipher itself, and each write took the inode's write lock
// that the writer takes for every chunk of ciphertext; stores into mapped
// pages take neither a copy nor that lock.
//
// A mapped page whose file was cut below it raises SIGBUS when touched: the
// decryption runs under a guard that turns such a fault into a result, so a
// partial file shrinking under it (removed as the file starts over, cut by
// another program) fails the range instead of ending the process.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>

class CInPlaceDecryption {
public:
    // AES-256-CBC under the key (32 bytes).
    explicit CInPlaceDecryption(const unsigned char* key);
    CInPlaceDecryption(const CInPlaceDecryption&) = delete;
    CInPlaceDecryption& operator=(const CInPlaceDecryption&) = delete;

    enum class Result {
        Decrypted,
        // Nothing changed: the range is not all within the file, or it
        // cannot be mapped here; the caller reads and writes it instead.
        NotMapped,
        // The file shrank under the decryption: the bytes before the cut
        // may be plaintext already.
        Lost,
    };
    // Decrypts the whole cipher blocks of the length bytes at offset of the
    // descriptor (open for reading and writing) in place, chained from iv.
    // next gets the chaining value after them (iv when there is no whole
    // block), last the plaintext of the last block. Bytes short of a block
    // at the end stay as they are.
    Result Decrypt(int descriptor, std::uint64_t offset, std::size_t length, const unsigned char* iv,
                   unsigned char* next, unsigned char* last);

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    bool Start();

    unsigned char m_key[32];
    std::unique_ptr<EVP_CIPHER_CTX, Free> m_cipher;
};
