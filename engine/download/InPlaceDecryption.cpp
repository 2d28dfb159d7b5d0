#include "engine/download/InPlaceDecryption.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "common/crypto/AesSizes.h"
#include "engine/download/BusErrorGuard.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t kBlock = AES_IV_LENGTH;

// A shared mapping of a range of a file, its pages faulted in for writing
// at once: one call instead of a fault per page, and a range past the end
// of the file shows as a failure here rather than as a fault later.
class CFileWindow {
public:
    CFileWindow(int descriptor, std::uint64_t offset, std::size_t length)
    {
        static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = offset - offset % page;
        const std::size_t lead = static_cast<std::size_t>(offset - start);
        void* mapped = ::mmap(nullptr, lead + length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor,
                              static_cast<off_t>(start));
        if (mapped == MAP_FAILED)
            return;
        m_mapped = mapped;
        m_length = lead + length;
        if (::madvise(mapped, m_length, MADV_POPULATE_WRITE) != 0)
            return;
        m_data = static_cast<unsigned char*>(mapped) + lead;
    }
    ~CFileWindow()
    {
        if (m_mapped != nullptr)
            ::munmap(m_mapped, m_length);
    }
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;

    // The range's first byte, or null when it is not mapped and faulted in.
    unsigned char* Data() const { return m_data; }

private:
    void* m_mapped = nullptr;
    std::size_t m_length = 0;
    unsigned char* m_data = nullptr;
};

// What the guarded step works on; it only calls the cipher and copies.
struct InPlaceStep {
    EVP_CIPHER_CTX* cipher;
    const unsigned char* iv;
    unsigned char* data;
    std::size_t whole;
    unsigned char* next;
    unsigned char* last;
    bool ok;
};

void DecryptStep(void* context)
{
    auto& step = *static_cast<InPlaceStep*>(context);
    // The chaining value is the last cipher block, taken before it turns
    // into plaintext.
    std::memcpy(step.next, step.data + step.whole - kBlock, kBlock);
    step.ok = EVP_DecryptInit_ex(step.cipher, nullptr, nullptr, nullptr, step.iv) == 1;
    int written = 0;
    step.ok =
        step.ok &&
        EVP_DecryptUpdate(step.cipher, step.data, &written, step.data, static_cast<int>(step.whole)) == 1 &&
        static_cast<std::size_t>(written) == step.whole;
    std::memcpy(step.last, step.data + step.whole - kBlock, kBlock);
}

} // namespace

CInPlaceDecryption::CInPlaceDecryption(const unsigned char* key)
{
    std::memcpy(m_key, key, sizeof m_key);
    if (BusErrorGuardReady())
        Start();
}

bool CInPlaceDecryption::Start()
{
    m_cipher.reset(EVP_CIPHER_CTX_new());
    const bool ready = m_cipher &&
                       EVP_DecryptInit_ex(m_cipher.get(), EVP_aes_256_cbc(), nullptr, m_key, nullptr) == 1 &&
                       EVP_CIPHER_CTX_set_padding(m_cipher.get(), 0) == 1;
    if (!ready)
        m_cipher.reset();
    return ready;
}

CInPlaceDecryption::Result CInPlaceDecryption::Decrypt(int descriptor, std::uint64_t offset,
                                                       std::size_t length, const unsigned char* iv,
                                                       unsigned char* next, unsigned char* last)
{
    const std::size_t whole = length - length % kBlock;
    // A chunk of 1 MiB is far below the cipher's int length.
    if (!m_cipher || descriptor < 0 || whole == 0 || whole > (1U << 30))
        return Result::NotMapped;
    const CFileWindow window(descriptor, offset, whole);
    if (window.Data() == nullptr)
        return Result::NotMapped;
    InPlaceStep step{m_cipher.get(), iv, window.Data(), whole, next, last, false};
    if (!RunGuardedAgainstBusError(window.Data(), whole, DecryptStep, &step)) {
        // Left in the middle of a call: a fresh cipher for the next range.
        Start();
        return Result::Lost;
    }
    // The cipher cannot fail on whole blocks; should it, what it wrote is
    // not the plaintext, and the range is lost like a cut one.
    return step.ok ? Result::Decrypted : Result::Lost;
}
