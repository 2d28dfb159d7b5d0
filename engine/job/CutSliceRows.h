#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CFileInfo;
class CFileSlice;

// The rows of slices just cut, held until a slice-row write of the job needs
// them, which stores them ahead of its own rows in its transaction: a cut
// slice's row then costs no transaction of its own, and none at all when
// the slice's written row goes out in the same write. Every slice-row write
// of a job that holds rows goes through `OrderWrites` and takes the held
// rows of its files that start at or below its own slices, so a row is never
// stored while the row of a slice of its file that starts below it is held:
// the stored rows of a file stay a gapless run of its cut slices, and a
// resumed run cuts on from where they end.
class CCutSliceRows {
public:
    using Rows = std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>;

    // Held before the slice is handed out, so whoever stores the slice's
    // progress finds the row held or stored.
    void Hold(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rows.emplace_back(std::move(file), std::move(slice));
        m_holding.store(true, std::memory_order_release);
    }

    // Whether the job ever held a row: from then on its slice-row writes
    // keep the order. A job that never holds writes as before.
    bool Holding() const { return m_holding.load(std::memory_order_acquire); }

    // One slice-row write at a time, from taking the held rows to its commit.
    std::unique_lock<std::mutex> OrderWrites() { return std::unique_lock<std::mutex>(m_orderMutex); }

    // The held rows, in the order they were cut; under OrderWrites.
    Rows Take()
    {
        Rows rows;
        std::lock_guard<std::mutex> lock(m_mutex);
        rows.swap(m_rows);
        return rows;
    }

    // The held rows a write of these slices stores with them, in the order
    // they were cut: those of each file of the write that start at or below
    // the write's highest start offset in that file. The others stay held,
    // so a slice cut further on can go out as its written row alone; under
    // OrderWrites.
    Rows TakeThrough(const Rows& write);

    // For a write of a file's rows whole, or their removal: takes the write
    // order and drops the file's held rows, since the write covers them.
    // An empty lock for a job that never held a row.
    std::unique_lock<std::mutex> OrderWholeFileWrite(const std::string& uniqueId)
    {
        if (!Holding())
            return std::unique_lock<std::mutex>();
        std::unique_lock<std::mutex> order = OrderWrites();
        Forget(uniqueId);
        return order;
    }

private:
    void Forget(const std::string& uniqueId);

    std::mutex m_orderMutex;
    std::mutex m_mutex;
    Rows m_rows;
    std::atomic<bool> m_holding{false};
};
