#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/util/Clock.h"
#include "common/util/LockedField.h"

class CFileInfoList;
class CTransferManagerBaseThread;

// The live progress of one transfer job: byte counters, the ids of the files
// in transfer, completed and cancelled, and the speed. Every item has its own
// reader-writer lock, so the senders' frequent counter updates contend only
// with users of the same item.
//
// Speed: each GetTransferSpeed(transferred, ...) call is a sampling step. It
// returns the bytes moved in this run (transferred minus the carried-over
// "excluded" bytes) over the active time so far, and records the rate of the
// interval since the previous step. GetTransferSpeed() is the mean of the
// upper half of those interval rates. Intervals are measured on the
// monotonic clock.
class CTransferStatus {
public:
    CTransferStatus(CTransferManagerBaseThread* manager, std::shared_ptr<CFileInfoList> fileInfoList);
    CTransferStatus(const CTransferStatus&) = delete;
    CTransferStatus& operator=(const CTransferStatus&) = delete;

    // The speed clock starts now; counters and samples stay.
    void Start();

    void IncTransferTotalBytes(std::uint64_t n);
    void DecTransferTotalBytes(std::uint64_t n);
    void IncTotalBytes(std::uint64_t n);
    void DecTotalBytes(std::uint64_t n);
    void IncExcludeTransferBytes(std::uint64_t n);
    void DecExcludeTransferBytes(std::uint64_t n);
    std::uint64_t GetTransferTotalBytes() const { return m_transferredBytes.Get(); }
    std::uint64_t GetTotalBytes() const { return m_totalBytes.Get(); }
    // The job's file count (0 without a job).
    int TotalFileCount() const;

    // Appends unless listed.
    void PushTransferringId(const std::string& id);
    // Moves the id out of the transferring list (when there) into the
    // completed or cancelled list, which may list an id twice.
    // The id is moved into the list.
    void PushTransferCompletedId(std::string id);
    void PushTransferCancelId(std::string id);
    void EraseFileInfoIndexFromTransferringId(const std::string& id);
    // The entry at the index (left in place), or empty when out of range.
    std::string PopTransferCompletedId(int index) const;
    std::string PopTransferCancelId(int index) const;
    std::string PopTransferringId(int index) const;
    int TransferCompletedIdCount() const;
    // Files an earlier run of the transfer completed: they count as
    // completed in this run's reports, though no id of theirs is listed.
    void AddEarlierCompletedFiles(int n);
    // The listed completed ids and the earlier runs' completed files.
    int CompletedFileCount() const;
    int TransferCancelIdCount() const;
    int TransferringIdCount() const;

    // The sampling step. Only whether limitRate is 0 matters; adjust reshapes
    // the result against the reference rate (bytes per second, 0 = none).
    std::uint64_t GetTransferSpeed(std::uint64_t transferred, std::uint64_t limitRate, bool adjust,
                                   std::uint64_t reference);
    // The sample summary.
    std::uint64_t GetTransferSpeed();
    // Pulls a speed above 95 % of the reference just under it and lifts one
    // under 90 % toward 90 % over the seconds still to go.
    std::uint64_t GetModifyTransferSpeed(std::uint64_t transferred, std::uint64_t speed,
                                         std::uint64_t reference);

private:
    using IdList = std::list<std::string>;

    // The ids in transfer in the order they came, indexed by id: each slice's
    // request lists its file, and a search along the list cost every request
    // as many comparisons as files were in flight, under the list's lock.
    class TransferringIds {
    public:
        TransferringIds() = default;
        TransferringIds(const TransferringIds&) = delete;
        TransferringIds& operator=(const TransferringIds&) = delete;

        void PushUnlessListed(const std::string& id);
        void Erase(const std::string& id);
        const IdList& InOrder() const { return m_order; }

    private:
        IdList m_order;
        // Keys view the list's own strings, which a list never moves.
        std::unordered_map<std::string_view, IdList::iterator> m_byId;
    };

    static std::string IdAt(const IdList& ids, int index);
    static void MoveFromTransferring(LockedField<IdList>& target, LockedField<TransferringIds>& transferring,
                                     std::string id);

    // Declared in the lock order of the sampling step where it takes several.
    LockedField<IdList> m_completedIds;
    LockedField<IdList> m_cancelIds;
    LockedField<TransferringIds> m_transferringIds;
    LockedField<int> m_earlierCompleted{0};
    LockedField<std::uint64_t> m_transferredBytes{0};
    LockedField<std::uint64_t> m_totalBytes{0};
    LockedField<std::uint64_t> m_excludedBytes{0};
    LockedField<CTolvClock::SteadyTime> m_startTime;
    LockedField<std::chrono::microseconds> m_elapsedTime{std::chrono::microseconds(0)};
    LockedField<std::uint64_t> m_lastTransferredBytes{0};
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    LockedField<std::vector<std::uint64_t>> m_speedSamples;
    CTransferManagerBaseThread* m_manager;
};
