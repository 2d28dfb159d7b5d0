#pragma once

// The result a page job keeps for each end of its run, in both programs:
// the text {"files": [...]}, one entry a file of the job.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;

// One end's result, kept as its "files" array as written, in UTF-8: the
// result text is {"files":<files>}, and the state replies show the files as
// they are instead of reading a large text back at every poll. A job of
// 100,000 files keeps it until its end is read, so it is kept in the
// compact form the reply is sent in, not as wide characters; a large one
// deflated, as the reply that escapes it is as large again and both are
// held at once (100,000 files are about 37 MB of text, a ninth of that
// deflated).
struct PageResult {
    // The text of a result that is not packed; empty while packed holds it.
    std::string files = "[]";
    // The text deflated (raw deflate), and its length.
    std::string packed;
    std::size_t packedSize = 0;

    std::size_t Size() const { return packed.empty() ? files.size() : packedSize; }
    // The text in order, in pieces that each end where a character ends.
    void ForEachPiece(const std::function<void(std::string_view)>& visit) const;
    std::string Whole() const;
    std::wstring Text() const;
};

// A result's text written as it comes; deflated once it is large.
class CPageResultWriter {
public:
    CPageResultWriter();
    ~CPageResultWriter();
    CPageResultWriter(const CPageResultWriter&) = delete;
    CPageResultWriter& operator=(const CPageResultWriter&) = delete;

    void Append(std::string_view text);
    PageResult Take();

private:
    class Deflater;
    std::string m_plain;
    std::unique_ptr<Deflater> m_deflater;
    bool m_unpacked = false; // no stream could be had
    std::size_t m_size = 0;
};

using PageFileVisitor = std::function<void(const std::shared_ptr<CFileInfo>&)>;
// Walks the job's files (stored rows, else its list) with the visitor.
using PageFileWalk = std::function<void(const PageFileVisitor&)>;
// The entry of one file; firstCompleted tells a file completed in this run.
using PageFileEntry =
    std::function<WValue(const std::shared_ptr<CFileInfo>&, bool firstCompleted, WAllocator&)>;

// At a pause no file counts as completed in this run. Otherwise a completed
// file's mark of this run is read, cleared on the record when
// clearFirstCompleted, and handed to storeCleared (when given) to clear
// its stored row as well.
PageResult PageEndResult(const PageFileWalk& walk, bool pause, bool clearFirstCompleted,
                         const PageFileVisitor& storeCleared, const PageFileEntry& entry);

// The end result of a page upload; storeCleared clears the rows' marks of
// this run. Transfer times are in timeUnit microseconds. A file without an
// end of its own reads as the run's end makes it.
PageResult PageUploadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                               const std::map<std::wstring, std::wstring>& settingsPostData,
                               const std::string& transferId, bool pause, bool clearFirstCompleted,
                               bool storeCleared, std::int64_t timeUnit, const RunEnd& end = RunEnd());
// The end entry of a page upload's completed file as the walk over its
// stored row writes it, made from the job's own record of the file.
WValue PageUploadKeptEndEntry(const std::shared_ptr<CFileInfo>& file,
                              const std::shared_ptr<CFileInfoList>& list,
                              const std::map<std::wstring, std::wstring>& settingsPostData,
                              std::int64_t timeUnit, WAllocator& allocator);
// The end result of a page download, its files as for an upload.
PageResult PageDownloadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                                 const CPropertyDataBase& settings, const std::string& transferId, bool pause,
                                 bool clearFirstCompleted, bool storeCleared, const RunEnd& end = RunEnd());

// The end entries of the files a page job completed in this run, each
// written as its file completed (compact JSON in UTF-8), so that a job of
// many files need not walk every stored row again to tell its end: the end
// result is the kept entries in the files' listed order, whenever they are
// every file that walk would visit, in its order.
class CKeptEndEntries {
public:
    // A file of the job's list, in the list's order; a file listed again
    // keeps its first place.
    void Listed(const std::string& uniqueId);
    // A file went on from a row of an earlier run: the stored rows are then
    // no longer in the list's order, and no result is made from the kept
    // entries.
    void ListedOutOfOrder();
    // The file's entry (an object) of the end result.
    void Keep(const std::string& uniqueId, const WValue& entry);
    // The kept entries as the end result, when every listed file's entry is
    // kept and they are fileCount files; none otherwise.
    std::optional<PageResult> TakeResult(std::size_t fileCount);
    // The entries of a run go when the next one starts; the places stay.
    void ClearKept();

private:
    // Writes the entries kept from the first place not yet written on,
    // up to the first place still without one, and lets go of them.
    void WriteFront();

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::size_t> m_places;
    // By place; empty where none is kept or it is written already.
    std::vector<std::string> m_entries;
    std::size_t m_kept = 0;
    bool m_inOrder = true;
    // The result's text of the entries before m_front, written as they are
    // kept: with 100,000 files the entries are as large as the result, and
    // nothing reads them again. An entry kept again after it was written
    // leaves the result to the walk.
    std::unique_ptr<CPageResultWriter> m_written;
    std::size_t m_front = 0;
    bool m_keptAgain = false;
};
