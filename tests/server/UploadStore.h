#pragma once

// What the test server holds of each uploaded file, per (transfer id, file
// id), kept in files of its state folder (UploadRecord.h) so that it
// outlives the client's runs and the server's own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/server/UploadRecord.h"

namespace tolv::testserver {

// One slice as the server holds it, in the coordinates of the stream it
// received (the encrypted stream for an encrypted file).
struct HeldSlice {
    std::uint64_t start = 0;
    std::uint64_t length = 0; // bytes the slice has in all
    std::uint64_t held = 0;   // bytes from start that arrived
    std::int64_t index = 0;   // part number, counted from 1
    std::string etag;         // the ETag the server gave for the bytes held
    std::string blockId;      // pre-signed: the block id given with the URL
    std::string signature;    // pre-signed: the signature of the URL
    bool Complete() const { return held >= length; }
};

// The bytes of a record's file and of its spare copy as last written, so
// that a spare no longer than the next text is not cut; unknown (the
// largest size) for a record an earlier server left.
struct SavedLengths {
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::size_t record = kUnknown;
    std::size_t spare = kUnknown;
};

struct HeldFile {
    std::string transferId;
    std::string fileId;
    std::string name;
    std::uint64_t size = 0;
    bool encrypt = false;
    bool folder = false;
    std::string uploadId;
    int registrations = 0;
    int run = 0;           // the transfer's run of the last registration
    bool skipped = false;  // the last registration answered file_skip
    bool complete = false; // assembled
    int completions = 0;   // successful assemblies
    std::uint64_t etagCount = 0;
    std::map<std::uint64_t, HeldSlice> slices; // by start

    // Whether the held slices cover [0, length) without a gap.
    bool Covers(std::uint64_t length) const;
};

// Each record has a lock of its own, taken around its change and the write
// of its file, so that the connections of different files do not queue
// behind each other's file-system calls; the store's lock guards only the
// table of records and the transfers' run words.
class UploadStore {
public:
    // Reads what an earlier server left in the folder.
    explicit UploadStore(std::string folder);

    const std::string& folder() const { return folder_; }
    // Runs change on the file's record under the record's lock and saves it;
    // `known` tells the change whether the file existed before.
    void Change(const std::string& transferId, const std::string& fileId,
                const std::function<void(HeldFile& file, bool known)>& change);
    // A copy of the record; false when the file is unknown.
    bool Find(const std::string& transferId, const std::string& fileId, HeldFile& file);
    std::vector<HeldFile> FilesOf(const std::string& transferId);

    // The transfer's last uploadCompleted word (empty: none since the run began).
    void SetEndWord(const std::string& transferId, const std::string& word);
    std::string EndWord(const std::string& transferId);
    // A run of the transfer begins (its getServerInfo); the runs so far.
    void BeginRun(const std::string& transferId);
    int Run(const std::string& transferId);

    void Event(const UploadEvent& event);
    void Violation(const std::string& transferId, const std::string& fileId, const std::string& rule);

private:
    struct Record {
        std::mutex mutex;
        HeldFile file;
        bool exists = false; // a change has made it (its folder and file are there)
        SavedLengths lengths;
    };
    using Key = std::pair<std::string, std::string>;

    // The record of that file, made empty when there is none.
    std::shared_ptr<Record> RecordOf(const Key& key);
    // The record of that file; empty when there is none.
    std::shared_ptr<Record> FoundRecord(const Key& key);
    // A file lines are appended to, opened for appending on its first line
    // and kept open: a line is then one write call, not an open, a write and
    // a close. Whole lines go in one write each, so the kernel puts them at
    // the end in turn and lines of different connections neither mix nor
    // need a lock of the server's.
    class AppendedFile {
    public:
        explicit AppendedFile(std::string path) : path_(std::move(path)) {}
        ~AppendedFile();
        AppendedFile(const AppendedFile&) = delete;
        AppendedFile& operator=(const AppendedFile&) = delete;
        void Append(const std::string& line);

    private:
        const std::string path_;
        std::once_flag opened_;
        int fd_ = -1;
    };

    // exists: whether the record's file is there already.
    void Save(Record& record, bool exists) const;

    std::string folder_;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<Record>> files_;
    std::map<std::string, std::string> endWords_;
    std::map<std::string, int> runs_;
    AppendedFile events_;
    AppendedFile violations_;
};

std::string FormatHeldFile(const HeldFile& file);
HeldFile ParseHeldFile(const std::string& text);

} // namespace tolv::testserver
