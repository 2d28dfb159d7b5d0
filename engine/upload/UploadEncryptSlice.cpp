#include "engine/upload/UploadEncryptSlice.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>

#include "common/file/FolderHandle.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/upload/EncryptStages.h"
#include "engine/upload/UploadEncryptAhead.h"

namespace {

constexpr std::size_t kBlock = AES_IV_LENGTH;

// One CBC chain under a key: whole blocks continue it, the last piece of the
// stream is padded (PKCS #7). A chain is serial, so its speed is one core's
// AES latency: OpenSSL's loop (already linked for TLS) runs it about an
// eighth faster than Crypto++'s, the same bytes.
class CbcChain {
public:
    CbcChain(const unsigned char* key, const unsigned char* iv) : m_cipher(EVP_CIPHER_CTX_new())
    {
        // Padding is added here, on the final piece only.
        m_ready = m_cipher && EVP_EncryptInit_ex(m_cipher.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(m_cipher.get(), 0) == 1;
        if (!m_ready)
            LogErrorLine("CUploadEncryptSlice\tthe cipher did not start");
        std::memcpy(m_iv.data(), iv, kBlock);
    }

    // n is a whole number of blocks; false when the cipher failed (the
    // output is then not the chain's).
    bool Blocks(const unsigned char* in, unsigned char* out, std::size_t n)
    {
        if (n == 0)
            return m_ready;
        for (std::size_t done = 0; m_ready && done < n;) {
            // The length is an int: the piece stays well below its limit.
            const int piece = static_cast<int>(std::min<std::size_t>(n - done, 1U << 30));
            int written = 0;
            m_ready = EVP_EncryptUpdate(m_cipher.get(), out + done, &written, in + done, piece) == 1 &&
                      written == piece;
            done += static_cast<std::size_t>(piece);
        }
        std::memcpy(m_iv.data(), out + n - kBlock, kBlock);
        return m_ready;
    }

    // The final piece: n bytes and their padding; returns the bytes written
    // (0 when the cipher failed).
    std::size_t Final(const unsigned char* in, unsigned char* out, std::size_t n)
    {
        const std::size_t whole = n - n % kBlock;
        Blocks(in, out, whole);
        unsigned char last[kBlock];
        const std::size_t rest = n - whole;
        std::memcpy(last, in + whole, rest);
        std::memset(last + rest, static_cast<int>(kBlock - rest), kBlock - rest);
        return Blocks(last, out + whole, kBlock) ? whole + kBlock : 0;
    }

    const AesIv& Iv() const { return m_iv; }

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> m_cipher;
    bool m_ready = false;
    AesIv m_iv{};
};

// Reads until want bytes or the end; -1 when a read fails.
std::int64_t ReadFully(CTolvaneFile& file, unsigned char* buffer, std::size_t want)
{
    std::size_t done = 0;
    while (done < want) {
        const std::int32_t read = file.Read(buffer + done, static_cast<std::uint32_t>(want - done));
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        done += static_cast<std::size_t>(read);
    }
    return static_cast<std::int64_t>(done);
}

// The plain and cipher chunks of the calling thread, kept for its next
// slices: fresh zero-filled vectors for every slice cost their memset and a
// mapping whose pages fault in one by one, more than the AES.
struct ChunkBuffers {
    std::unique_ptr<unsigned char[]> plain{new unsigned char[CUploadEncryptSlice::CHUNK_SIZE]};
    std::unique_ptr<unsigned char[]> cipher{new unsigned char[CUploadEncryptSlice::CHUNK_SIZE + kBlock]};
};

ChunkBuffers& ThreadChunks()
{
    thread_local ChunkBuffers buffers;
    return buffers;
}

// From the last dot of the name on: "a.tar.gz" -> ".gz", ".profile" ->
// ".profile", "README" -> "".
std::wstring ExtensionWithDot(const std::wstring& path)
{
    const std::wstring::size_type slash = path.find_last_of(L"/\\");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::wstring::size_type dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

} // namespace

std::uint64_t PaddedCipherSize(std::uint64_t plainSize)
{
    return (plainSize / kBlock + 1) * kBlock;
}

CUploadEncryptSlice::CUploadEncryptSlice() = default;

CUploadEncryptSlice::~CUploadEncryptSlice()
{
    m_sourceFile.Close();
}

void CUploadEncryptSlice::SetEncryptKey(const unsigned char* key)
{
    if (key != nullptr)
        std::memcpy(m_key.data(), key, m_key.size());
}

void CUploadEncryptSlice::SetEncryptIV(const unsigned char* iv)
{
    if (iv != nullptr)
        std::memcpy(m_iv.data(), iv, m_iv.size());
}

std::shared_ptr<CEncryptFileSlice> CUploadEncryptSlice::Run(const std::shared_ptr<CUploadFileInfo>& file,
                                                            bool& last, bool& existing)
{
    if (!file)
        return nullptr;
    m_sourceFile.Close();
    OpenFileAsUser(file->GetFilePath(), O_RDONLY, m_fileUser, m_sourceFile);
    if (!file->IsFolder() && !m_sourceFile.IsOpen())
        return nullptr;
    CTolvaneFileCloser closeSource(m_sourceFile);

    const std::wstring extension = ExtensionWithDot(file->GetFilePath());
    std::wstring folder = m_folder.empty() ? ExtractFilePath(file->GetFilePath()) : m_folder;
    if (!folder.empty()) {
        // Several schedule threads make the folder at once: one that finds
        // it made by another has it too.
        if (!MakePrivateFolders(WideToUtf8(folder))) {
            LogErrorLine(L"CUploadEncryptSlice\tcannot make the folder " + folder);
            return nullptr;
        }
    }
    const std::wstring copyPath = AppendPath(folder, Utf8ToWide(CreateUUIDString()) + extension);

    const std::uint64_t size = file->GetFileSize();
    const std::shared_ptr<CFileSlice> pending = file->GetNextTransferFileSlice(false);
    std::shared_ptr<CEncryptFileSlice> slice = std::dynamic_pointer_cast<CEncryptFileSlice>(pending);
    // A slice restored from the server's resume description knows its range
    // and what the server holds, not its encryption: it is replaced by an
    // encrypted slice of the same range.
    const bool replaces = pending && !slice;
    if (replaces) {
        slice = std::make_shared<CEncryptFileSlice>();
        slice->SetTransferStartOffset(pending->GetTransferStartOffset());
        slice->SetEncryptStartOffset(pending->GetTransferStartOffset());
        slice->SetEncryptEndOffset(size == 0 ? 0 : std::min(pending->GetTransferEndOffset(), size - 1));
        slice->SetTransferEndOffset(slice->GetEncryptEndOffset());
        slice->SetTotalTransferBytes(pending->GetTotalTransferBytes());
        slice->SetTransferBytes(pending->GetTransferBytes());
        slice->SetETag(pending->GetETag());
    }
    bool isExisting = false;
    std::uint64_t start = 0;
    if (slice) {
        isExisting = true;
        start = slice->GetTransferStartOffset();
        if (size == 0 || slice->GetEncryptEndOffset() >= size - 1)
            last = true;
    } else {
        start = file->GetNextTransferStartOffset();
        if (start >= size && start != 0) {
            last = true;
            return nullptr;
        }
        slice = std::make_shared<CEncryptFileSlice>();
        slice->SetTransferStartOffset(start);
        slice->SetEncryptStartOffset(start);
        std::uint64_t end = 0;
        if (size == 0) {
            last = true;
        } else {
            end = start + static_cast<std::uint64_t>(file->GetSliceSize()) - 1;
            if (file->GetSliceSize() <= 0 || end >= size - 1) {
                end = size - 1;
                last = true;
            }
        }
        slice->SetEncryptEndOffset(end);
        slice->SetTransferEndOffset(end);
    }

    AesIv chain{};
    if (!ChainValueAt(file, start, chain.data()))
        return nullptr;
    std::shared_ptr<CEncryptFileSlice> made;
    if (!isExisting && m_ahead != nullptr && size != 0)
        made = m_ahead->Take(file->GetUniqueId(), start, slice->GetEncryptEndOffset(), chain);
    if (made) {
        slice = std::move(made);
    } else {
        slice->SetEncryptFilePath(copyPath);
        slice->SetBeginningEncryptIV(chain.data());
        if (size != 0)
            EncryptFileSlice(m_key.data(), slice, slice->GetEncryptEndOffset() >= size - 1);
    }
    if (!isExisting && !last)
        FollowWithAhead(file, *slice, folder, extension);
    if (replaces) {
        file->EraseFileSlice(start);
        file->InsertFileSlices(slice);
    }
    if (isExisting)
        existing = true;
    else
        file->InsertFileSlices(slice);
    return slice;
}

bool CUploadEncryptSlice::OpenSource(const std::wstring& path)
{
    m_sourceFile.Close();
    return OpenFileAsUser(path, O_RDONLY, m_fileUser, m_sourceFile);
}

void CUploadEncryptSlice::FollowWithAhead(const std::shared_ptr<CUploadFileInfo>& file,
                                          const CEncryptFileSlice& slice, const std::wstring& folder,
                                          const std::wstring& extension)
{
    if (m_ahead == nullptr || file->IsFolder() || file->GetSliceSize() <= 0)
        return;
    EncryptStreamSource source;
    source.uniqueId = file->GetUniqueId();
    source.path = file->GetFilePath();
    source.user = m_fileUser;
    source.folder = folder;
    source.extension = extension;
    source.key = m_key;
    source.fileSize = file->GetFileSize();
    source.sliceSize = static_cast<std::uint64_t>(file->GetSliceSize());
    m_ahead->Follow(source, slice.GetEncryptEndOffset() + 1, slice.GetEncryptIV());
}

bool CUploadEncryptSlice::ChainValueAt(const std::shared_ptr<CUploadFileInfo>& file, std::uint64_t offset,
                                       unsigned char* iv)
{
    const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
    if (offset == 0) {
        std::memcpy(iv, m_iv.data(), m_iv.size());
        return true;
    }
    if (encrypted && encrypted->GetNextEncryptIV(offset, iv))
        return true;
    // No slice records the value (slices restored from the server's resume
    // description carry none): it is the last cipher block of the stream
    // before offset, which the file's own bytes give exactly.
    if (offset % kBlock != 0 || m_sourceFile.Seek(0, SEEK_SET) != 0)
        return false;
    CbcChain chain(m_key.data(), m_iv.data());
    ChunkBuffers& buffers = ThreadChunks();
    unsigned char* plain = buffers.plain.get();
    unsigned char* cipher = buffers.cipher.get();
    for (std::uint64_t position = 0; position < offset;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, offset - position));
        if (ReadFully(m_sourceFile, plain, want) != static_cast<std::int64_t>(want))
            return false;
        if (!chain.Blocks(plain, cipher, want))
            return false;
        position += want;
    }
    std::memcpy(iv, chain.Iv().data(), kBlock);
    return true;
}

bool CUploadEncryptSlice::EncryptFileSlice(const unsigned char* key,
                                           std::shared_ptr<CEncryptFileSlice>& slice, bool last,
                                           const EncryptStagePlan* staged)
{
    const std::uint64_t first = slice->GetTransferStartOffset();
    const std::uint64_t end = slice->GetEncryptEndOffset();
    const std::uint64_t plainLength = end >= first ? end - first + 1 : 0;
    // The copy's range whether or not the source gives every byte: a short
    // copy is then short of its slice, and the send fails.
    slice->SetTransferEndOffset(last ? first + PaddedCipherSize(plainLength) - 1 : end);

    // With the stages, the copy is made, written and closed on the writer.
    CEncryptStages* const stages = staged != nullptr ? staged->stages : nullptr;
    CTolvaneFile copy;
    CTolvaneFileCloser closeCopy(copy);
    if (stages != nullptr) {
        stages->OpenCopy(slice->GetEncryptFilePath(), staged->madeCopy);
        stages->ReadFrom(staged->keep, m_sourceFile, first, staged->fileSize, staged->sliceSize);
    } else {
        copy.Open(slice->GetEncryptFilePath(), O_WRONLY | O_CREAT | O_TRUNC);
        if (!copy.IsOpen())
            LogErrorLine(L"CUploadEncryptSlice\tcannot create the copy " + slice->GetEncryptFilePath());
        if (m_sourceFile.Seek(first, SEEK_SET) < 0)
            return false;
    }

    const AesIv beginning = slice->GetBeginningEncryptIV();
    CbcChain chain(key, beginning.data());
    // With the stages, the chunk comes from the read-ahead and its cipher
    // goes to the write-behind; else this thread reads and writes.
    ChunkBuffers& buffers = ThreadChunks();
    const auto encryptChunks = [&]() -> bool {
        for (std::uint64_t position = first; position <= end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, end - position + 1));
            CEncryptStages::Chunk* in = nullptr;
            const unsigned char* plain = buffers.plain.get();
            std::int64_t read = 0;
            if (stages != nullptr) {
                in = stages->NextRead();
                if (in != nullptr && (in->offset != position || in->want != want)) {
                    // Not the plan of this slice: it is read anew from here.
                    stages->Recycle(in);
                    stages->StopReading();
                    stages->ReadFrom(staged->keep, m_sourceFile, position, staged->fileSize,
                                     staged->sliceSize);
                    in = stages->NextRead();
                }
                if (in == nullptr)
                    return false;
                plain = in->bytes.get();
                read = in->count;
            } else {
                read = ReadFully(m_sourceFile, buffers.plain.get(), want);
            }
            if (read != static_cast<std::int64_t>(want)) {
                if (in != nullptr)
                    stages->Recycle(in);
                LogErrorLine(L"CUploadEncryptSlice\tthe source ended or failed before offset " +
                             std::to_wstring(end + 1) + L"; the slice is left short");
                return false;
            }
            const bool finalPiece = last && position + want > end;
            if (!finalPiece && want % kBlock != 0) {
                // Only the file's final piece may end inside a block.
                LogErrorLine("CUploadEncryptSlice\ta slice not ending on a block");
                if (in != nullptr)
                    stages->Recycle(in);
                return false;
            }
            if (stages == nullptr) {
                unsigned char* cipher = buffers.cipher.get();
                std::size_t produced = want;
                if (finalPiece)
                    produced = chain.Final(plain, cipher, want);
                else if (!chain.Blocks(plain, cipher, want))
                    produced = 0;
                if (produced == 0)
                    return false;
                if (copy.IsOpen() && !copy.WriteAll(cipher, produced))
                    return false;
                position += want;
                continue;
            }
            // The chunk goes to the writer in pieces of at most PIECE_SIZE, so
            // that the wait for the copy at the slice's end is for a small
            // last write. The chain over the pieces is the chain over the chunk.
            for (std::size_t done = 0; done < want;) {
                const std::size_t piece = std::min(CEncryptStages::PIECE_SIZE, want - done);
                CEncryptStages::Chunk* out = stages->FreeWrite();
                if (out == nullptr) {
                    stages->Recycle(in);
                    return false;
                }
                unsigned char* cipher = out->bytes.get();
                std::size_t produced = piece;
                if (finalPiece && done + piece == want)
                    produced = chain.Final(plain + done, cipher, piece);
                else if (!chain.Blocks(plain + done, cipher, piece))
                    produced = 0;
                // A failed cipher's buffer goes back through the writer empty.
                out->count = static_cast<std::int64_t>(produced);
                stages->Write(out);
                if (produced == 0) {
                    stages->Recycle(in);
                    return false;
                }
                done += piece;
            }
            stages->Recycle(in);
            if (stages->WriteFailed())
                return false;
            position += want;
        }
        return true;
    };
    bool encrypted = encryptChunks();
    if (stages != nullptr && encrypted && staged->closed) {
        slice->SetEncryptIV(chain.Iv().data());
        stages->CloseCopyThen(staged->closed);
        return true;
    }
    if (stages != nullptr) {
        // Every chunk handed is in the copy, and it is closed, before the
        // slice is handed out.
        encrypted = stages->CloseCopy() && encrypted;
        if (!encrypted)
            stages->StopReading();
    }
    if (!encrypted)
        return false;
    slice->SetEncryptIV(chain.Iv().data());
    return true;
}
