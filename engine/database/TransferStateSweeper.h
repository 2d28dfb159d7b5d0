#pragma once

// One sweep of the transfer-state folder: per-transfer store files whose
// status-change time is older than the age limit go, then the folders that
// are left empty. The global store files beside the transfer folders, and
// anything reached only through a symbolic link, are never touched; a
// transfer whose stores are open is left alone.

#include <cstdint>
#include <functional>
#include <string>

class TransferStateSweeper {
public:
    struct Hooks {
        // Checked before every entry; true ends the sweep at once.
        std::function<bool()> stopRequested;
        // A transfer with a store open is skipped.
        std::function<bool(const std::string& transferId)> isTransferOpen;
        // Called with the name of each removed top-level transfer folder.
        std::function<void(const std::string& transferId)> transferFolderRemoved;
    };

    TransferStateSweeper(std::string transferStateFolder, std::int64_t ageLimitSeconds, Hooks hooks);

    // One sweep at the wall-clock time now (seconds since the epoch). False
    // when a stop was requested; a file-system error that stops a listing
    // abandons the rest of the sweep (true).
    bool Sweep(std::int64_t now);

private:
    enum class Outcome { Done, Stopped, Abandoned };
    // Walks one transfer folder.
    Outcome SweepTransfer(const std::string& folder, const std::string& transferId, std::int64_t now);
    // Removes the top-level transfer folders left empty.
    Outcome RemoveEmptyTransfers();
    bool IsOld(const std::string& file, std::int64_t now) const;

    std::string m_folder;
    std::int64_t m_ageLimit;
    Hooks m_hooks;
};
