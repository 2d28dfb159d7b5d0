#pragma once

// The stored rows of the files a page job lists: while the list is
// made they are held and written together, one transaction for many files
// instead of one for each, and before anything reads a stored row (a later
// entry may be the same file). Outside the list's making a row is written
// at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CFileInfo;

class CListedFileRows {
public:
    using WriteMany = std::function<bool(const std::vector<std::shared_ptr<CFileInfo>>& files)>;
    using WriteOne = std::function<bool(const std::shared_ptr<CFileInfo>& file)>;

    CListedFileRows(WriteMany writeMany, WriteOne writeOne);

    // Rows are held from now until Flush(false).
    void Hold();
    // Holds the file's row, or writes it when no list is being made.
    void Store(const std::shared_ptr<CFileInfo>& file);
    // Writes what is held; keepHolding: rows stored later are held too.
    void Flush(bool keepHolding);

private:
    void WriteLocked();

    const WriteMany m_writeMany;
    const WriteOne m_writeOne;
    std::mutex m_mutex;
    bool m_holding = false;
    std::vector<std::shared_ptr<CFileInfo>> m_held;
};
