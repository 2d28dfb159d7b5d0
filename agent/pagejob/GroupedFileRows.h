#pragma once

// The rows of a running page job's files, which its sessions write at once:
// a writer that finds another one writing leaves its file and waits, and the
// one writing stores every file left meanwhile in one transaction (each
// file's row as its record is then), so the store's lock, its commit and the
// hand-over of the lock are paid once for all of them. A group whose
// transaction fails is written again file by file, so each file's result is
// its own. A write returns once its file's row is stored.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CFileInfo;

class CGroupedFileRows {
public:
    using WriteMany = std::function<bool(const std::vector<std::shared_ptr<CFileInfo>>& files)>;
    using WriteOne = std::function<bool(const std::shared_ptr<CFileInfo>& file)>;

    CGroupedFileRows(WriteMany writeMany, WriteOne writeOne);

    // Whether the file's row was stored.
    bool Write(const std::shared_ptr<CFileInfo>& file);

private:
    struct Waiting {
        std::shared_ptr<CFileInfo> file;
        bool done = false;
        bool stored = false;
    };
    // Writes the group, each file once (under no lock of this object).
    void WriteGroup(const std::vector<Waiting*>& group);

    const WriteMany m_writeMany;
    const WriteOne m_writeOne;
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<Waiting*> m_waiting;  // under the mutex
    bool m_writing = false;           // under the mutex
};
