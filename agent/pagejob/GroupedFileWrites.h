#pragma once

// A store write per file (a file's row, the removal of its slice rows) that
// a running page job's sessions make at once: a writer that finds another
// one writing leaves its file and waits, and the one writing makes the
// write for every file left meanwhile in one transaction (each file as its
// record is then), so the store's lock, its commit and the hand-over of the
// lock are paid once for all of them. A group whose transaction fails is
// written again file by file, so each file's result is its own. A write
// returns once its file's write is stored.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CFileInfo;

class CGroupedFileWrites {
public:
    using WriteMany = std::function<bool(const std::vector<std::shared_ptr<CFileInfo>>& files)>;
    using WriteOne = std::function<bool(const std::shared_ptr<CFileInfo>& file)>;

    CGroupedFileWrites(WriteMany writeMany, WriteOne writeOne);

    // Whether the file's write was stored.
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
