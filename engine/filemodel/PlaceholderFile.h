#pragma once

// The empty file that holds the final names of a job's downloads while they
// run. Each name it holds is one more link to it, so holding a name costs a
// directory entry rather than a file made and deleted again: on ext4 without
// a journal every recently deleted file is passed over, one inode read each,
// by every later create in its group, and a download of many small files
// deleted one file per download and made two.
//
// A name the file cannot be linked under (another file system, no /proc, too
// many links) or a file that is no longer empty (written through one of its
// names) is served by a new empty file, which then serves the names after it.

#include "common/file/TolvaneFile.h"
#include "engine/filemodel/DownloadFolder.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class CPlaceholderFile {
public:
    CPlaceholderFile() = default;
    ~CPlaceholderFile();
    CPlaceholderFile(const CPlaceholderFile&) = delete;
    CPlaceholderFile& operator=(const CPlaceholderFile&) = delete;

    // Puts the empty file under the name, which must be free, with the
    // folder user's rights; status is the file's. False with errno (EEXIST:
    // the name is taken) when the name is not held.
    bool Hold(const CDownloadFolder& folder, const std::wstring& path, struct stat& status);
    // Closes the file once no download will hold a name again: its last
    // name goes with the last download, and a descriptor of a file without
    // names must not stay open in the user's folder after the job's end.
    // A later Hold makes a new file.
    void Release();

private:
    // The open empty file can take one more name of that user's.
    bool Serves(const std::optional<LocalUser>& user, struct stat& status) const;

    std::mutex m_mutex;
    CTolvaneFile m_file;
    // The user whose rights made it; -1: the process's own.
    std::int64_t m_owner = -1;
};
