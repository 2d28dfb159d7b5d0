#pragma once

// The files of a page upload that may have rows in the transfer's slice
// store: every file when the store held rows as the job began, else those
// whose slice rows the job wrote since (less the completed ones whose rows
// it removed). A file that has none needs no removal of its rows.

#include <mutex>
#include <set>
#include <string>

class CStoredSliceFiles {
public:
    // The store as the job found it.
    void Begin(bool storeHeldRows);
    // A slice row of the file is about to be written.
    void Writing(const std::string& uniqueId);
    // The file's rows were removed and none is written again.
    void RemovedForGood(const std::string& uniqueId);
    bool MayHoldRows(const std::string& uniqueId) const;
    // The file's rows were removed with its completed row, so the file's
    // completed notice that follows has none to remove; Take answers
    // whether that was so, once.
    void RemovedAtCompletion(const std::string& uniqueId);
    bool TakeRemovedAtCompletion(const std::string& uniqueId);

private:
    mutable std::mutex m_mutex;
    bool m_every = true;
    std::set<std::string> m_files;
    std::set<std::string> m_removedAtCompletion;
};
