#include "tests/server/UploadStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tolv::testserver {

namespace {

void MakeStoreFolder(const std::string& path)
{
    // Looked for first: mkdir takes the parent folder's lock for writing even
    // when the folder is there.
    struct stat present {};
    if (::stat(path.c_str(), &present) != 0)
        ::mkdir(path.c_str(), 0755);
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

// Writes the whole text, or as much as the file takes.
void WriteWhole(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
}

// Written under a temporary name, so that a reader (or a server started
// after this one died) sees a whole record. Swapped with the old record
// rather than renamed over it: ext4 writes the new file back to disk inside
// a rename that replaces a file, milliseconds for every slice an upload
// sends, all under the record's lock. The old record stays as the next
// write's temporary file, which is overwritten in place: a new file for
// every write (and the old one deleted) would make ext4 look through its
// recently freed inodes on each file the server creates.
// The first write of a file takes its name with a plain rename: there is no
// record to swap with yet. lengths holds the bytes of the record and of its
// spare copy as last written (SavedLengths::kUnknown: not known) and is kept up.
void WriteText(const std::string& path, const std::string& text, bool exists, SavedLengths& lengths)
{
    // The spare copy is written over in place and cut to the new length:
    // emptying it first would free its blocks, and on a file system mounted
    // with discard every freed block waits for the device, once per request
    // while the record's lock is held. A spare no longer than the new text
    // needs no cut: records mostly grow.
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteWhole(fd, text);
    if (lengths.spare > text.size() && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        ::close(fd);
        lengths.spare = SavedLengths::kUnknown;
        return;
    }
    ::close(fd);
    if (exists && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        lengths.spare = lengths.record;
        lengths.record = text.size();
    } else if (std::rename(temporary.c_str(), path.c_str()) == 0) {
        lengths.spare = 0; // none: the next write makes it
        lengths.record = text.size();
    } else {
        lengths = SavedLengths();
    }
}

std::uint64_t ParseStoredUnsigned(const std::string& text)
{
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

bool HeldFile::Covers(std::uint64_t length) const
{
    std::uint64_t reached = 0;
    for (const auto& entry : slices) {
        const HeldSlice& slice = entry.second;
        if (slice.start > reached)
            break;
        reached = std::max(reached, slice.start + slice.held);
    }
    return reached >= length;
}

std::string FormatHeldFile(const HeldFile& file)
{
    std::ostringstream out;
    out << "transferId " << EscapeField(file.transferId) << "\n"
        << "fileId " << EscapeField(file.fileId) << "\n"
        << "name " << EscapeField(file.name) << "\n"
        << "size " << file.size << "\n"
        << "encrypt " << file.encrypt << "\n"
        << "folder " << file.folder << "\n"
        << "uploadId " << EscapeField(file.uploadId) << "\n"
        << "registrations " << file.registrations << "\n"
        << "run " << file.run << "\n"
        << "skipped " << file.skipped << "\n"
        << "complete " << file.complete << "\n"
        << "completions " << file.completions << "\n"
        << "etagCount " << file.etagCount << "\n";
    for (const auto& entry : file.slices) {
        const HeldSlice& slice = entry.second;
        out << "slice " << slice.start << " " << slice.length << " " << slice.held << " " << slice.index
            << " " << EscapeField(slice.etag) << "% " << EscapeField(slice.blockId) << "% "
            << EscapeField(slice.signature) << "%\n";
    }
    return out.str();
}

HeldFile ParseHeldFile(const std::string& text)
{
    HeldFile file;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string value;
        if (key == "slice") {
            HeldSlice slice;
            std::string etag, blockId, signature;
            words >> slice.start >> slice.length >> slice.held >> slice.index >> etag >> blockId >> signature;
            // Each text ends with a '%' of its own, so that an empty one is still a word.
            const auto text = [](const std::string& word) {
                return UnescapeField(word.substr(0, word.size() - 1));
            };
            slice.etag = text(etag);
            slice.blockId = text(blockId);
            slice.signature = text(signature);
            file.slices[slice.start] = slice;
            continue;
        }
        words >> value;
        if (key == "transferId")
            file.transferId = UnescapeField(value);
        else if (key == "fileId")
            file.fileId = UnescapeField(value);
        else if (key == "name")
            file.name = UnescapeField(value);
        else if (key == "size")
            file.size = ParseStoredUnsigned(value);
        else if (key == "encrypt")
            file.encrypt = value == "1";
        else if (key == "folder")
            file.folder = value == "1";
        else if (key == "uploadId")
            file.uploadId = UnescapeField(value);
        else if (key == "registrations")
            file.registrations = static_cast<int>(ParseStoredUnsigned(value));
        else if (key == "run")
            file.run = static_cast<int>(ParseStoredUnsigned(value));
        else if (key == "skipped")
            file.skipped = value == "1";
        else if (key == "complete")
            file.complete = value == "1";
        else if (key == "completions")
            file.completions = static_cast<int>(ParseStoredUnsigned(value));
        else if (key == "etagCount")
            file.etagCount = ParseStoredUnsigned(value);
    }
    return file;
}

UploadStore::UploadStore(std::string folder)
    : folder_(std::move(folder)), events_(EventsPath(folder_)), violations_(ViolationsPath(folder_))
{
    MakeStoreFolder(folder_);
    const std::string files = folder_ + "/files";
    MakeStoreFolder(files);
    DIR* listing = ::opendir(files.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string text = ReadText(files + "/" + name + "/record");
        if (text.empty())
            continue;
        auto record = std::make_shared<Record>();
        record->file = ParseHeldFile(text);
        record->exists = true;
        files_[{record->file.transferId, record->file.fileId}] = record;
    }
    ::closedir(listing);
}

std::shared_ptr<UploadStore::Record> UploadStore::RecordOf(const Key& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Record>& record = files_[key];
    if (!record)
        record = std::make_shared<Record>();
    return record;
}

std::shared_ptr<UploadStore::Record> UploadStore::FoundRecord(const Key& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(key);
    return found == files_.end() ? nullptr : found->second;
}

void UploadStore::Change(const std::string& transferId, const std::string& fileId,
                         const std::function<void(HeldFile& file, bool known)>& change)
{
    const std::shared_ptr<Record> record = RecordOf({transferId, fileId});
    std::lock_guard<std::mutex> lock(record->mutex);
    const bool known = record->exists;
    // A record read from the folder, or saved before, has its file there.
    const bool saved = known;
    if (!known) {
        record->file.transferId = transferId;
        record->file.fileId = fileId;
        // A file the store does not know has no folder yet, as a rule: made
        // at once, without a look first that would wait on the folders made
        // beside it.
        ::mkdir(FileFolder(folder_, transferId, fileId).c_str(), 0755);
        record->exists = true;
    }
    change(record->file, known);
    Save(*record, saved);
}

bool UploadStore::Find(const std::string& transferId, const std::string& fileId, HeldFile& file)
{
    const std::shared_ptr<Record> record = FoundRecord({transferId, fileId});
    if (!record)
        return false;
    std::lock_guard<std::mutex> lock(record->mutex);
    if (!record->exists)
        return false;
    file = record->file;
    return true;
}

std::vector<HeldFile> UploadStore::FilesOf(const std::string& transferId)
{
    std::vector<std::shared_ptr<Record>> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : files_)
            if (entry.first.first == transferId)
                records.push_back(entry.second);
    }
    std::vector<HeldFile> files;
    for (const std::shared_ptr<Record>& record : records) {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->exists)
            files.push_back(record->file);
    }
    return files;
}

void UploadStore::SetEndWord(const std::string& transferId, const std::string& word)
{
    std::lock_guard<std::mutex> lock(mutex_);
    endWords_[transferId] = word;
}

std::string UploadStore::EndWord(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = endWords_.find(transferId);
    return found == endWords_.end() ? std::string() : found->second;
}

void UploadStore::BeginRun(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    endWords_[transferId].clear();
    ++runs_[transferId];
}

int UploadStore::Run(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = runs_.find(transferId);
    return found == runs_.end() ? 0 : found->second;
}

void UploadStore::Event(const UploadEvent& event)
{
    events_.Append(FormatEvent(event));
}

void UploadStore::Violation(const std::string& transferId, const std::string& fileId, const std::string& rule)
{
    violations_.Append(EscapeField(transferId) + "\t" + EscapeField(fileId) + "\t" + EscapeField(rule));
}

void UploadStore::Save(Record& record, bool exists) const
{
    const HeldFile& file = record.file;
    WriteText(FileFolder(folder_, file.transferId, file.fileId) + "/record", FormatHeldFile(file), exists,
              record.lengths);
}

UploadStore::AppendedFile::~AppendedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void UploadStore::AppendedFile::Append(const std::string& line)
{
    std::call_once(opened_,
                   [this] { fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); });
    if (fd_ < 0)
        return;
    WriteWhole(fd_, line + "\n");
}

} // namespace tolv::testserver
