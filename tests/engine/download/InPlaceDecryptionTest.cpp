/*
 * Checks decryption inside a file against ciphertext that OpenSSL made from a known pattern, and
 * the guard that turns a bus error in a mapping into a false return. The table cases write the
 * ciphertext to a file, decrypt one range through its descriptor and compare the whole file
 * afterwards, so a stray write anywhere shows. A further test walks a file range by range and
 * hands the chaining block from each call to the next. The guard tests cut a file under its
 * mapping, because touching pages past the end of the file is what raises the fault.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "engine/download/BusErrorGuard.h"
#include "engine/download/InPlaceDecryption.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 32 bytes make this an AES-256 key. Encrypt and the decryption under test both use it, so it has
// to stay the same for both.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// One cipher block long. It is the chaining value for a range at offset 0 only; later ranges chain
// from ciphertext.
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};

// The bytes depend on the index alone, so a wrong offset gives wrong content. The i / 251 term
// keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256 is 1.
Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

// OpenSSL's own chain over whole blocks, without padding.
Bytes Encrypt(const Bytes& plain)
{
    // The deleter frees the context on every way out of the function.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // The output is as long as the input only for whole blocks, so plain.size() must be a multiple
    // of 16.
    Bytes cipher(plain.size());
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, kKey, kIv), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(context.get(), 0), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), cipher.data(), &written, plain.data(),
                                static_cast<int>(plain.size())),
              1);
    // Catches a size that is no multiple of 16: 20 bytes would give 16 written. With whole blocks
    // and no padding nothing is left for a final call, so none is made.
    EXPECT_EQ(static_cast<std::size_t>(written), plain.size());
    return cipher;
}

// Owns a file in the given folder and a read-write descriptor to it that stays open as long as the
// object lives.
class FileOfBytes {
public:
    FileOfBytes(const tolv::test::TempDir& folder, const Bytes& content)
        : m_path(folder.file("partial.tlv0")), m_fd(::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600))
    {
        // An EXPECT, since gtest's fatal assertions return from the function and cannot be used in
        // a constructor.
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::pwrite(m_fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    }
    ~FileOfBytes() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    FileOfBytes(const FileOfBytes&) = delete;
    FileOfBytes& operator=(const FileOfBytes&) = delete;

    int Descriptor() const { return m_fd; }
    // Reads the file again by its path, so the tests compare what the file holds and not a buffer
    // of their own.
    Bytes Content() const
    {
        const std::string text = tolv::test::ReadWholeFile(m_path);
        return Bytes(text.begin(), text.end());
    }

private:
    // Must stay declared before m_fd: members are initialised in this order, and the open call
    // uses the path.
    std::string m_path;
    int m_fd;
};

struct RangeCase {
    const char* name;
    std::size_t fileSize;
    std::size_t offset;
    std::size_t length;
    CInPlaceDecryption::Result result;
};

// gtest prints this name for a failing case in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RangeCase& c)
{
    return out << c.name;
}

class InPlaceDecryptionTableTest : public ::testing::TestWithParam<RangeCase> {};

// The range's whole blocks turn into OpenSSL's plaintext, chained from the
// cipher block before them; every other byte stays ciphertext. A range the
// file does not hold changes nothing.
TEST_P(InPlaceDecryptionTableTest, TheRangeBecomesTheChainsPlaintextAndNothingElseChanges)
{
    const RangeCase& c = GetParam();
    const Bytes plain = Pattern(c.fileSize);
    const Bytes cipher = Encrypt(plain);
    const tolv::test::TempDir folder;
    const FileOfBytes file(folder, cipher);

    unsigned char iv[16];
    // The range at offset 4144 chains from cipher bytes 4128 to 4143. An offset other than 0 must
    // therefore be at least 16.
    std::memcpy(iv, c.offset == 0 ? kIv : cipher.data() + c.offset - 16, 16);
    unsigned char next[16] = {};
    unsigned char last[16] = {};
    CInPlaceDecryption decryption(kKey);
    ASSERT_EQ(decryption.Decrypt(file.Descriptor(), c.offset, c.length, iv, next, last), c.result);

    // Starts as pure ciphertext, so bytes around the range, and the whole file after a refused
    // range, must come back unchanged.
    Bytes expected = cipher;
    if (c.result == CInPlaceDecryption::Result::Decrypted) {
        // Length 1000 gives 992. From offset 32, bytes 32 to 1023 become plaintext and the last 8
        // of the range stay ciphertext.
        const std::size_t whole = c.length - c.length % 16;
        std::memcpy(expected.data() + c.offset, plain.data() + c.offset, whole);
        // next holds the range's last cipher block, which a following range needs as its chaining
        // value; in the example above that is bytes 1008 to 1023.
        EXPECT_EQ(Bytes(next, next + 16),
                  Bytes(cipher.begin() + c.offset + whole - 16, cipher.begin() + c.offset + whole));
        // last holds the same block as plaintext.
        EXPECT_EQ(Bytes(last, last + 16),
                  Bytes(plain.begin() + c.offset + whole - 16, plain.begin() + c.offset + whole));
    }
    EXPECT_EQ(file.Content(), expected);
}

// Offset 4144 is a multiple of 16 but not of the 4096-byte page. SecondChunkToTheEnd stops exactly
// at the file's end, whereas PastTheEndOfTheFile asks for bytes up to 20480 of a 12288-byte file.
INSTANTIATE_TEST_SUITE_P(
    Ranges, InPlaceDecryptionTableTest,
    ::testing::Values(
        RangeCase{"WholeFile", 1 << 20, 0, 1 << 20, CInPlaceDecryption::Result::Decrypted},
        RangeCase{"OffPageStart", 256 * 1024, 4096 + 48, 64 * 1024, CInPlaceDecryption::Result::Decrypted},
        RangeCase{"SecondChunkToTheEnd", 3 * 1024 * 1024 + 4096, 1 << 20, 2 * 1024 * 1024 + 4096,
                  CInPlaceDecryption::Result::Decrypted},
        RangeCase{"TrailingBytesShortOfABlock", 8192, 32, 1000, CInPlaceDecryption::Result::Decrypted},
        RangeCase{"PastTheEndOfTheFile", 3 * 4096, 4096, 4 * 4096, CInPlaceDecryption::Result::NotMapped},
        RangeCase{"LessThanABlock", 4096, 16, 15, CInPlaceDecryption::Result::NotMapped}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Two ranges one after the other, the second chained from what the first
// gave: the same plaintext as one range.
TEST(InPlaceDecryptionTest, RangesChainedByTheirNextValueGiveTheWholePlaintext)
{
    const Bytes plain = Pattern(5 * 65536);
    const Bytes cipher = Encrypt(plain);
    const tolv::test::TempDir folder;
    const FileOfBytes file(folder, cipher);
    CInPlaceDecryption decryption(kKey);
    unsigned char chain[16];
    std::memcpy(chain, kIv, 16);
    for (std::size_t offset = 0; offset < plain.size(); offset += 65536) {
        unsigned char next[16];
        unsigned char last[16];
        ASSERT_EQ(decryption.Decrypt(file.Descriptor(), offset, 65536, chain, next, last),
                  CInPlaceDecryption::Result::Decrypted);
        // The value has to come from the call: the file already holds plaintext where the block
        // before the next range was ciphertext.
        std::memcpy(chain, next, 16);
    }
    EXPECT_EQ(file.Content(), plain);
}

// Reads and writes one byte in each of two 4096-byte pages, so context must point at 8192 mapped
// bytes. The volatile access keeps the compiler from dropping the touches.
void TouchEveryPage(void* context)
{
    auto* bytes = static_cast<volatile unsigned char*>(context);
    for (std::size_t i = 0; i < 2 * 4096; i += 4096)
        bytes[i] = static_cast<unsigned char>(bytes[i] + 1);
}

// A mapping whose file was cut under it: the guarded work ends at the fault
// and says so, and the process goes on; the same work on pages the file
// still holds runs through.
TEST(BusErrorGuardTest, AFaultInTheGuardedRangeEndsTheWorkInsteadOfTheProcess)
{
    ASSERT_TRUE(BusErrorGuardReady());
    const tolv::test::TempDir folder;
    const FileOfBytes file(folder, Pattern(2 * 4096));
    void* mapped = ::mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file.Descriptor(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_TRUE(RunGuardedAgainstBusError(mapped, 2 * 4096, TouchEveryPage, mapped));
    // The mapping stays in place but no longer has file pages behind it, so the next touch raises
    // the bus error.
    ASSERT_EQ(::ftruncate(file.Descriptor(), 0), 0);
    EXPECT_FALSE(RunGuardedAgainstBusError(mapped, 2 * 4096, TouchEveryPage, mapped));
    // A second fault shows that the guard still works after it has caught one.
    EXPECT_FALSE(RunGuardedAgainstBusError(mapped, 2 * 4096, TouchEveryPage, mapped)) << "and again";
    // Growing the file puts zero-filled pages behind the same addresses, so the old mapping can be
    // used again.
    ASSERT_EQ(::ftruncate(file.Descriptor(), 2 * 4096), 0);
    EXPECT_TRUE(RunGuardedAgainstBusError(mapped, 2 * 4096, TouchEveryPage, mapped));
    ::munmap(mapped, 2 * 4096);
}

// A fault outside any guarded range still ends the process, as without the
// guard.
TEST(BusErrorGuardDeathTest, AFaultOutsideTheGuardedRangeStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(BusErrorGuardReady());
    const tolv::test::TempDir folder;
    const FileOfBytes file(folder, Pattern(2 * 4096));
    void* mapped = ::mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file.Descriptor(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(::ftruncate(file.Descriptor(), 0), 0);
    // The touch runs in a child process. The parent never touches the cut pages and goes on to
    // unmap them.
    EXPECT_DEATH(TouchEveryPage(mapped), "");
    ::munmap(mapped, 2 * 4096);
}

} // namespace
