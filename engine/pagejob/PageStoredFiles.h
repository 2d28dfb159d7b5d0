#pragma once

// A page names its files without ids of its own, so each request makes
// fresh ones: the same request sent again, after the agent died in the
// middle of it, would find none of the rows its transfer stored and start
// every file over. A record of such a request takes the ids of the stored
// row of its transfer that names the same file (its identity: the source
// and the name), each row once, so that its row, its slices and the
// server's record of it are found again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CFileInfo;

class CStoredPageFiles {
public:
    // The stored rows of the transfer, read once, in pages from an offset.
    using Count = std::function<std::int32_t()>;
    using LoadPage =
        std::function<std::vector<std::shared_ptr<CFileInfo>>(std::int32_t offset, std::int32_t size)>;
    using Identity = std::function<std::wstring(const CFileInfo&)>;
    CStoredPageFiles(Count count, LoadPage load, Identity identity);
    // The rows of every run of the transfer in the transfer-state store.
    CStoredPageFiles(const std::string& transferId, bool upload);

    // Reads the stored rows now (once): rows stored later are not adopted.
    // Adopt reads them first otherwise.
    void LoadOnce();
    // Gives file the unique id and row id of the stored row of the same
    // file; false when there is none left.
    bool Adopt(CFileInfo& file);

private:
    void LoadLocked();

    Count m_count;
    LoadPage m_load;
    Identity m_identity;
    std::mutex m_mutex;
    bool m_loaded = false;
    // identity -> (unique id, row id) of the rows not adopted yet
    std::multimap<std::wstring, std::pair<std::string, std::string>> m_rows;
};

// A download's identity: its URL and its name; an upload's: its source
// path and name.
std::wstring PageDownloadIdentity(const CFileInfo& file);
std::wstring PageUploadIdentity(const CFileInfo& file);
