#pragma once

// The validator a download job's files are served under (the reply's ETag,
// else its Last-Modified), so that every later range asks with If-Range and
// a reply under another validator is known for a file that changed on the
// server: its bytes would not fit the ones already written. A file that
// changes once is fetched again from its start under its new validator; one
// that changes again fails. A server that sends neither keeps the file
// unchecked. A file that goes on from a run before starts under the
// validator its stored row kept, and with the restarts the row counted: a
// file that started over in a run before fails at its next change.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CFileValidators {
public:
    enum class Served {
        Same,         // the bytes are of the version the file is fetched under
        Stale,        // asked under a version replaced meanwhile: ask again
        Changed,      // the file changed: its bytes are fetched again from its start
        ChangedAgain, // the file changed once more: it fails
    };

    // The file's validator, or empty while none is known. A file not met
    // before in this run takes `stored` (the validator its stored row kept
    // for the bytes it goes on from; empty: none) and the restarts the row
    // counted.
    std::wstring Get(const std::string& file, const std::wstring& stored, std::int64_t storedRestarts);
    // How often the file started over after a change (TakeRestart), runs
    // before included: what the file's row keeps with Started.
    std::int64_t Restarts(const std::string& file) const;
    // The validator of the version the file's bytes from its start are of:
    // the first one, or the one it was last started over under (empty: none
    // known). What the file's row keeps.
    std::wstring Started(const std::string& file) const;
    // A reply of the file, asked while `asked` was its validator (empty:
    // none known then), came with `validator` (empty: none); `whole`: a
    // whole file (200) against If-Range, which is of another version
    // unless it names the validator the range was asked under.
    Served Check(const std::string& file, const std::wstring& asked, const std::wstring& validator,
                 bool whole);
    // Whether the file changed on the way since it was last started; true
    // once for each change.
    bool TakeRestart(const std::string& file);

private:
    struct Entry {
        std::wstring validator;
        std::wstring started;
        std::int64_t changes = 0;
        std::int64_t restarts = 0;
        bool restart = false;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_files;
};
