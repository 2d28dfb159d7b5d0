#include "engine/database/TransferStateSweeper.h"

#include <boost/filesystem.hpp>

#include "common/system/FileCheck.h"

namespace fs = boost::filesystem;

namespace {

// The entry's own type: a symbolic link is neither a file nor a folder here.
fs::file_type TypeOf(const fs::path& path)
{
    boost::system::error_code error;
    return fs::symlink_status(path, error).type();
}

bool IsEmptyFolder(const fs::path& path)
{
    boost::system::error_code error;
    return TypeOf(path) == fs::directory_file && fs::is_empty(path, error) && !error;
}

// Removes a file, or a folder that is empty; errors leave it in place.
void RemoveFileOrEmptyFolder(const fs::path& path)
{
    boost::system::error_code error;
    if (TypeOf(path) == fs::regular_file || IsEmptyFolder(path)) {
        fs::remove(path, error);
    }
}

} // namespace

TransferStateSweeper::TransferStateSweeper(std::string transferStateFolder, std::int64_t ageLimitSeconds,
                                           Hooks hooks)
    : m_folder(std::move(transferStateFolder)), m_ageLimit(ageLimitSeconds), m_hooks(std::move(hooks))
{
}

bool TransferStateSweeper::IsOld(const std::string& file, std::int64_t now) const
{
    std::int64_t changeTime = 0;
    return GetFileTimes(file, &changeTime, nullptr, nullptr) && now - changeTime > m_ageLimit;
}

bool TransferStateSweeper::Sweep(std::int64_t now)
{
    boost::system::error_code error;
    if (!fs::is_directory(m_folder, error)) {
        return true;
    }
    fs::directory_iterator entry(m_folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (m_hooks.stopRequested()) {
            return false;
        }
        const fs::path transfer = entry->path();
        if (TypeOf(transfer) != fs::directory_file || m_hooks.isTransferOpen(transfer.filename().string())) {
            continue;
        }
        Outcome outcome = SweepTransfer(transfer.string(), transfer.filename().string(), now);
        if (outcome == Outcome::Done) {
            outcome = RemoveEmptyTransfers();
        }
        if (outcome != Outcome::Done) {
            return outcome == Outcome::Abandoned;
        }
    }
    return true;
}

TransferStateSweeper::Outcome TransferStateSweeper::SweepTransfer(const std::string& folder,
                                                                  const std::string& transferId,
                                                                  std::int64_t now)
{
    // An entry is removed only once the walk has left it.
    fs::path pending;
    const auto removePending = [&] {
        if (!pending.empty() && !m_hooks.isTransferOpen(transferId)) {
            RemoveFileOrEmptyFolder(pending);
        }
        pending.clear();
    };
    boost::system::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (m_hooks.stopRequested()) {
            return Outcome::Stopped;
        }
        removePending();
        const fs::path path = walk->path();
        const fs::file_type type = TypeOf(path);
        if ((type == fs::regular_file && IsOld(path.string(), now)) || IsEmptyFolder(path)) {
            pending = path;
        }
    }
    // A sub-folder emptied here names no transfer: its resume entries stay.
    removePending();
    return error ? Outcome::Abandoned : Outcome::Done;
}

TransferStateSweeper::Outcome TransferStateSweeper::RemoveEmptyTransfers()
{
    fs::path pending;
    const auto removePending = [&] {
        const std::string transferId = pending.filename().string();
        if (!pending.empty() && IsEmptyFolder(pending) && !m_hooks.isTransferOpen(transferId)) {
            boost::system::error_code error;
            fs::remove(pending, error);
            if (!error) {
                m_hooks.transferFolderRemoved(transferId);
            }
        }
        pending.clear();
    };
    boost::system::error_code error;
    fs::directory_iterator entry(m_folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (m_hooks.stopRequested()) {
            return Outcome::Stopped;
        }
        removePending();
        if (IsEmptyFolder(entry->path())) {
            pending = entry->path();
        }
    }
    removePending();
    return error ? Outcome::Abandoned : Outcome::Done;
}
