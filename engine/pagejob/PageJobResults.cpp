/*
 * Builds the text of a job's end result one file entry at a time and reads it back. PageEndResult
 * drives the walk over the files and passes each entry to CPageResultWriter, which holds plain
 * text up to 1 MiB and from then on deflates it in steps; PageResult's readers inflate it again
 * piece by piece. CKeptEndEntries spares that walk: entries made as files complete go to the same
 * writer in listed order. It needs Listed before Keep, TakeResult after the last Keep, and
 * ClearKept between runs.
 */
#include "engine/pagejob/PageJobResults.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/archive/RawZStream.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/jobreport/PageUploadDocuments.h"

#include <zlib.h>

#include <cstring>

namespace {

// Results smaller than this stay as text: deflating them would save little.
constexpr std::size_t kPackFrom = 1024 * 1024;
// Serves as the amount of text gathered before each deflate, the room added for its output, and
// the size of the buffer a result is inflated into.
constexpr std::size_t kPackStep = 256 * 1024;

// Where the text may be cut so that no character is split: before the
// start of a last character whose bytes are not all there.
std::size_t WholeCharactersEnd(std::string_view text)
{
    // Steps back over continuation bytes (10xxxxxx), four at most, so that start - 1 is the last
    // lead byte. With 10 bytes ending in E2 82, start stops at 9; the lead E2 asks for 3 bytes and
    // only 2 are there, so the cut is at 8.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    // Empty text, or nothing but continuation bytes: there is no lead byte to cut before, so the
    // whole is passed on.
    if (start == 0)
        return text.size();
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.size() - (start - 1) < length ? start - 1 : text.size();
}

void SetInput(z_stream& stream, std::string_view text)
{
    // The cast is only for zlib's non-const pointer; it does not write to its input. The stream
    // keeps pointing into the text, which must outlive the calls that read it, and the length must
    // fit zlib's 32-bit count.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
}

} // namespace

class CPageResultWriter::Deflater {
public:
    bool Ok() const { return m_stream.Ok(); }
    // The text deflated onto the packed bytes; finish ends the stream.
    void Add(std::string_view text, bool finish)
    {
        z_stream& stream = m_stream.Stream();
        SetInput(stream, text);
        // Each round adds 256 KiB of room and trims what deflate left unused: 1000 bytes held and
        // 200000 of the 262144 new ones unused leave 63144.
        for (;;) {
            const std::size_t used = m_packed.size();
            m_packed.resize(used + kPackStep);
            stream.next_out = reinterpret_cast<Bytef*>(&m_packed[used]);
            stream.avail_out = static_cast<uInt>(kPackStep);
            const int result = ::deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
            m_packed.resize(used + kPackStep - stream.avail_out);
            // Only a stream in a broken state fails: it takes nothing more.
            if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR))
                return;
            // A full output buffer may hide more pending output, so the loop goes round again even
            // with all input taken. That extra round may yield Z_BUF_ERROR, which only means there
            // was nothing to do. With finish only the stream's end or a failure leaves the loop.
            if (!finish && stream.avail_in == 0 && stream.avail_out != 0)
                return;
        }
    }
    std::string Take()
    {
        m_packed.shrink_to_fit();
        return std::move(m_packed);
    }

private:
    CRawZStream m_stream{CRawZStream::Direction::Deflate, Z_BEST_SPEED};
    std::string m_packed;
};

CPageResultWriter::CPageResultWriter() = default;
CPageResultWriter::~CPageResultWriter() = default;

// Text gathers in m_plain until it reaches 1 MiB, which starts the stream; from then on each 256
// KiB gathered is deflated and dropped. m_size counts the text before deflating, as it becomes
// packedSize.
void CPageResultWriter::Append(std::string_view text)
{
    m_size += text.size();
    m_plain.append(text);
    // The text goes to the stream in steps, not entry by entry.
    if (m_plain.size() < (m_deflater ? kPackStep : kPackFrom) || m_unpacked)
        return;
    if (!m_deflater) {
        m_deflater = std::make_unique<Deflater>();
        // Without a stream the text stays whole.
        if (!m_deflater->Ok()) {
            m_deflater.reset();
            m_unpacked = true;
            return;
        }
    }
    m_deflater->Add(m_plain, false);
    m_plain.clear();
}

// Ends the result, whichever form it took. A writer makes one result: neither m_size nor
// m_unpacked is set back here.
PageResult CPageResultWriter::Take()
{
    PageResult result;
    if (!m_deflater) {
        result.files = std::move(m_plain);
        return result;
    }
    m_deflater->Add(m_plain, true);
    // The swap gives the buffer's memory back, which clear would keep, before the packed bytes are
    // trimmed to size.
    std::string().swap(m_plain);
    // A new PageResult starts with "[]" as its files; packed text must leave them empty.
    result.files.clear();
    result.packed = m_deflater->Take();
    result.packedSize = m_size;
    m_deflater.reset();
    return result;
}

// Plain text is visited once, whole. Packed text is inflated through one buffer, so a view is
// valid only during its visit. If the stream cannot be read on, the visits made so far stand and
// the rest is left out with a log line.
void PageResult::ForEachPiece(const std::function<void(std::string_view)>& visit) const
{
    if (packed.empty()) {
        visit(files);
        return;
    }
    CRawZStream inflater(CRawZStream::Direction::Inflate);
    if (!inflater.Ok()) {
        LogErrorLine("a page result could not be read back");
        return;
    }
    z_stream& stream = inflater.Stream();
    SetInput(stream, packed);
    std::string buffer(kPackStep, '\0');
    std::size_t held = 0; // the bytes of a character cut at the last piece's end
    for (;;) {
        // New output goes behind the held bytes, so a character cut at the last piece's end is
        // whole again in this one.
        stream.next_out = reinterpret_cast<Bytef*>(&buffer[held]);
        stream.avail_out = static_cast<uInt>(buffer.size() - held);
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        const std::size_t filled = buffer.size() - stream.avail_out;
        const bool ended = status == Z_STREAM_END;
        if (!ended && status != Z_OK) {
            LogErrorLine("a page result could not be read back whole");
            return;
        }
        const std::string_view out(buffer.data(), filled);
        const std::size_t cut = ended ? filled : WholeCharactersEnd(out);
        // Nothing to show yet when all there is so far is the start of one character.
        if (cut > 0)
            visit(out.substr(0, cut));
        if (ended)
            return;
        held = filled - cut;
        // The held bytes, at most three, move to the front of the buffer; memmove because the two
        // ranges may overlap.
        std::memmove(&buffer[0], &buffer[cut], held);
    }
}

std::string PageResult::Whole() const
{
    if (packed.empty())
        return files;
    std::string whole;
    whole.reserve(packedSize);
    ForEachPiece([&whole](std::string_view piece) { whole.append(piece); });
    return whole;
}

std::wstring PageResult::Text() const
{
    std::wstring text = L"{\"files\":";
    // Each piece can be widened by itself, since none ends inside a character.
    ForEachPiece([&text](std::string_view piece) { AppendUtf8AsWide(piece, text); });
    return text + L"}";
}

PageResult PageEndResult(const PageFileWalk& walk, bool pause, bool clearFirstCompleted,
                         const PageFileVisitor& storeCleared, const PageFileEntry& entry)
{
    // Each entry is written as it is made, in UTF-8, the form the result is
    // kept in: a document of every entry, its writer's buffer and the wide
    // text together came to several times the result's size, the job's
    // peak memory with thousands of files.
    CPageResultWriter files;
    files.Append("[");
    bool first = true;
    std::string text; // one entry's, its storage kept for the next
    WAllocator allocator;
    walk([&](const std::shared_ptr<CFileInfo>& file) {
        bool firstCompleted = false;
        auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        // The mark is read before it is cleared, and the entry is made after both. An entry
        // function must therefore go by its firstCompleted argument, as the record may already
        // read false.
        if (!pause && transfer && transfer->IsTransferCompleted()) {
            firstCompleted = transfer->IsFirstTransferCompleted();
            if (clearFirstCompleted)
                transfer->IsFirstTransferCompleted(false);
            if (storeCleared)
                storeCleared(file);
        }
        if (!first)
            files.Append(",");
        first = false;
        text.clear();
        AppendJsonUtf8(entry(file, firstCompleted, allocator), text);
        files.Append(text);
        // The entry's values live in the allocator, so it is emptied only once their text has been
        // written; this keeps memory at one entry's size.
        allocator.Clear();
    });
    files.Append("]");
    return files.Take();
}

PageResult PageUploadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                               const std::map<std::wstring, std::wstring>& settingsPostData,
                               const std::string& transferId, bool pause, bool clearFirstCompleted,
                               bool storeCleared, std::int64_t timeUnit, const RunEnd& end)
{
    // The lambdas hold references to the arguments, which is enough because PageEndResult has
    // finished with them when it returns.
    return PageEndResult(
        walk, pause, clearFirstCompleted,
        storeCleared ? PageFileVisitor([&](const std::shared_ptr<CFileInfo>& file) {
            CTransferInfoDBManager::Instance()->InsertUploadFirstTransferCompleted(transferId, file, false);
        })
                     : PageFileVisitor(),
        [&](const std::shared_ptr<CFileInfo>& file, bool firstCompleted, WAllocator& allocator) {
            return PageUploadFileEntry(file, list, settingsPostData,
                                       pause ? ePageUploadEntry::Pause : ePageUploadEntry::End,
                                       firstCompleted, timeUnit, allocator, end);
        });
}

WValue PageUploadKeptEndEntry(const std::shared_ptr<CFileInfo>& file,
                              const std::shared_ptr<CFileInfoList>& list,
                              const std::map<std::wstring, std::wstring>& settingsPostData,
                              std::int64_t timeUnit, WAllocator& allocator)
{
    // The mark of this run is only read here, not cleared, and a file that is not completed keeps
    // the times its entry was given.
    const auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    WValue entry = PageUploadFileEntry(file, list, settingsPostData, ePageUploadEntry::End,
                                       transfer && transfer->IsFirstTransferCompleted(), timeUnit, allocator);
    if (!transfer || !transfer->IsTransferCompleted())
        return entry;
    // The walk reads the times from the file's row, which keeps whole
    // milliseconds of them; the record holds microseconds.
    const auto asStored = [timeUnit](const boost::posix_time::time_duration& duration) {
        // For example 1234567 microseconds become 1234 milliseconds, then 1234000 with a timeUnit
        // of 1 or 1234 with one of 1000. A special duration, such as not-a-date-time, counts as 0,
        // and a timeUnit of 0 or less as 1.
        const std::int64_t milliseconds = duration.is_special() ? 0 : duration.total_microseconds() / 1000;
        return static_cast<int64_t>(milliseconds * 1000 / (timeUnit > 0 ? timeUnit : 1));
    };
    entry[L"totalTransferTime"].SetInt64(asStored(transfer->GetTotalTransferTime()));
    entry[L"transferTime"].SetInt64(asStored(transfer->GetFileTransferTime()));
    return entry;
}

PageResult PageDownloadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                                 const CPropertyDataBase& settings, const std::string& transferId, bool pause,
                                 bool clearFirstCompleted, bool storeCleared, const RunEnd& end)
{
    return PageEndResult(
        walk, pause, clearFirstCompleted,
        storeCleared ? PageFileVisitor([&](const std::shared_ptr<CFileInfo>& file) {
            // A file of another type has no download row to clear, but still gets its entry.
            if (auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file))
                CTransferInfoDBManager::Instance()->InsertDownloadFirstTransferCompleted(transferId, download,
                                                                                         false);
        })
                     : PageFileVisitor(),
        [&](const std::shared_ptr<CFileInfo>& file, bool firstCompleted, WAllocator& allocator) {
            return PageDownloadResultEntry(file, list, settings,
                                           pause ? PageResultKind::Pause : PageResultKind::End,
                                           firstCompleted, allocator, end);
        });
}

void CKeptEndEntries::Listed(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Listing A, B, A gives A place 0 and B place 1, and two slots in all; TakeResult then matches
    // a count of two files, not three.
    if (m_places.emplace(uniqueId, m_entries.size()).second)
        m_entries.emplace_back();
}

void CKeptEndEntries::ListedOutOfOrder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing sets this back, ClearKept included, so it holds for the object's later runs too.
    m_inOrder = false;
}

void CKeptEndEntries::Keep(const std::string& uniqueId, const WValue& entry)
{
    // The text is made before the lock is taken, so that threads keeping other entries do not wait
    // for it.
    std::string text;
    AppendJsonUtf8(entry, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto place = m_places.find(uniqueId);
    if (place == m_places.end())
        return;
    // The old text has already gone to the writer and cannot be replaced there.
    if (place->second < m_front) {
        m_keptAgain = true;
        return;
    }
    std::string& kept = m_entries[place->second];
    // Counted once per file, since m_kept is compared with the number of places. Empty can stand
    // for "none" because an object's text is at least "{}".
    if (kept.empty())
        ++m_kept;
    kept = std::move(text);
    WriteFront();
}

// The caller holds m_mutex, which cannot be locked twice. With three files kept in the order 2, 0,
// 1, the first call writes nothing, the second writes entry 0, and the third writes 1 and 2.
void CKeptEndEntries::WriteFront()
{
    if (!m_inOrder || m_keptAgain)
        return;
    if (!m_written) {
        m_written = std::make_unique<CPageResultWriter>();
        m_written->Append("[");
    }
    for (; m_front < m_entries.size() && !m_entries[m_front].empty(); ++m_front) {
        if (m_front > 0)
            m_written->Append(",");
        m_written->Append(m_entries[m_front]);
        std::string().swap(m_entries[m_front]);
    }
}

std::optional<PageResult> CKeptEndEntries::TakeResult(std::size_t fileCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inOrder || m_keptAgain || m_kept != m_entries.size() || m_kept != fileCount)
        return std::nullopt;
    // Needed for a job without files: Keep never ran, so the writer with its "[" is made here and
    // the result is "[]".
    WriteFront();
    if (m_front != m_entries.size())
        return std::nullopt;
    // With the count at 0, a second call for a job with files gives none instead of using the
    // writer that is gone.
    m_kept = 0;
    m_written->Append("]");
    PageResult result = m_written->Take();
    m_written.reset();
    return result;
}

// Forgets the texts and the half-written result but leaves the slots empty in their places, so the
// next run can call Keep without listing its files again.
void CKeptEndEntries::ClearKept()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string& entry : m_entries)
        std::string().swap(entry);
    m_kept = 0;
    m_written.reset();
    m_front = 0;
    m_keptAgain = false;
}
