#include "engine/monitor/FolderWatch.h"

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/job/EngineThread.h"

#include <boost/filesystem.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kReadBufferSize = 32768;

std::uint64_t RegularFileSize(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::is_regular_file(path, error))
        return 0;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace

std::wstring NormalizeMonitoredRoot(const std::wstring& root)
{
    const std::size_t slashes = std::count(root.begin(), root.end(), L'/');
    if (slashes == 0)
        return root + L"/";
    if (root.size() > 1 && root.back() == L'/' && slashes > 1)
        return root.substr(0, root.size() - 1);
    return root;
}

std::wstring GetSubDirectory(const std::wstring& normalizedRoot, const std::wstring& fullPath)
{
    const std::size_t slash = fullPath.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    const std::wstring folder = fullPath.substr(0, slash);
    std::wstring root = normalizedRoot;
    while (!root.empty() && root.back() == L'/')
        root.pop_back();
    if (folder == root)
        return std::wstring();
    const std::wstring prefix = root + L"/";
    if (folder.compare(0, prefix.size(), prefix) == 0)
        return folder.substr(prefix.size());
    return folder;
}

CFolderWatch::CFolderWatch(std::string ownerId, std::wstring monitoredRoot)
    : m_ownerId(std::move(ownerId)), m_monitoredRoot(std::move(monitoredRoot)),
      m_inotify(inotify_init1(IN_CLOEXEC))
{
}

CFolderWatch::~CFolderWatch()
{
    // Users stop and join in their own destructor; this only covers a watch
    // used without user steps.
    StopAndJoin();
    if (m_inotify != -1)
        ::close(m_inotify);
}

bool CFolderWatch::RunThread()
{
    m_hasScan = true;
    const std::string root = WideToUtf8(m_monitoredRoot);
    for (int step = 0; step < 2; ++step) {
        boost::system::error_code error;
        const fs::file_status status = fs::symlink_status(root, error);
        if (error && status.type() != fs::file_not_found)
            return false;
        if (status.type() == fs::file_not_found || status.type() == fs::status_error)
            continue;
        std::shared_ptr<boost::thread>& thread = step == 0 ? m_readerThread : m_scanThread;
        if (thread)
            continue;
        thread = step == 0 ? StartEngineThread("watch-read", [this] { Entry(); })
                           : StartEngineThread("watch-scan", [this] { EntrySearchDb(); });
        if (!thread)
            return false;
    }
    if (!m_senderThread) {
        m_senderThread = StartEngineThread("watch-send", [this] { EntrySend(); });
        if (!m_senderThread)
            return false;
    }
    return true;
}

bool CFolderWatch::RunReader()
{
    if (m_readerThread)
        return true;
    boost::system::error_code error;
    const fs::file_status status = fs::status(WideToUtf8(m_monitoredRoot), error);
    if (status.type() == fs::file_not_found)
        return true;
    if (error)
        return false;
    m_readerThread = StartEngineThread("watch-read", [this] { Entry(); });
    return static_cast<bool>(m_readerThread);
}

void CFolderWatch::IsTerminate(bool terminate)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_stopLock);
        m_terminate = terminate;
    }
    if (!terminate)
        return;
    {
        std::lock_guard<std::mutex> lock(m_watchTableLock);
        for (const auto& watch : m_watchTable)
            inotify_rm_watch(m_inotify, watch.first);
        m_watchTable.clear();
    }
    Notify();
}

bool CFolderWatch::IsTerminate() const
{
    std::shared_lock<std::shared_mutex> lock(m_stopLock);
    return m_terminate;
}

void CFolderWatch::Notify()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakePending = true;
    m_wakeCondition.notify_one();
}

void CFolderWatch::join()
{
    JoinEngineThread(m_readerThread);
    JoinEngineThread(m_scanThread);
    JoinEngineThread(m_senderThread);
}

void CFolderWatch::StopAndJoin()
{
    IsTerminate(true);
    join();
}

std::size_t CFolderWatch::WatchCount() const
{
    std::lock_guard<std::mutex> lock(m_watchTableLock);
    return m_watchTable.size();
}

bool CFolderWatch::AddWatch(const std::wstring& path)
{
    const int descriptor = inotify_add_watch(m_inotify, WideToUtf8(path).c_str(), FOLDER_WATCH_MASK);
    if (descriptor < 0)
        return false;
    m_watchTable[descriptor] = path;
    return true;
}

bool CFolderWatch::WatchMonitoringPath()
{
    std::lock_guard<std::mutex> lock(m_watchTableLock);
    return AddWatch(m_monitoredRoot) && WatchSubDirectoryLocked(m_monitoredRoot);
}

bool CFolderWatch::WatchSubDirectory(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_watchTableLock);
    return WatchSubDirectoryLocked(path);
}

bool CFolderWatch::WatchSubDirectoryLocked(const std::wstring& path)
{
    boost::system::error_code error;
    fs::recursive_directory_iterator walk(WideToUtf8(path), fs::directory_options::none, error);
    if (error)
        return false;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            return false;
        boost::system::error_code statusError;
        if (fs::is_directory(walk->path(), statusError) && !AddWatch(Utf8ToWide(walk->path().string())))
            return false;
    }
    return !error;
}

void CFolderWatch::RemoveWatchSubDirectory(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_watchTableLock);
    RemoveWatchSubDirectoryLocked(path);
}

void CFolderWatch::RemoveWatchSubDirectoryLocked(const std::wstring& path)
{
    const std::wstring below = path + L"/";
    for (auto watch = m_watchTable.begin(); watch != m_watchTable.end();) {
        if (watch->second == path || watch->second.compare(0, below.size(), below) == 0) {
            inotify_rm_watch(m_inotify, watch->first);
            watch = m_watchTable.erase(watch);
        } else {
            ++watch;
        }
    }
}

bool CFolderWatch::BuildEntry(const std::wstring& fullPath, const std::wstring& name,
                              CChangedEntry& entry) const
{
    const fs::path path(WideToUtf8(fullPath));
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && status.type() != fs::file_not_found)
        return false;
    entry.fullPath = fullPath;
    entry.name = name;
    entry.isFolder = status.type() == fs::directory_file;
    entry.size = status.type() == fs::regular_file ? RegularFileSize(path) : 0;
    entry.subFolder = GetSubDirectory(GetNormalizedRoot(), fullPath);
    return true;
}

void CFolderWatch::RecordCreatedFolderContents(const std::wstring& folder)
{
    // Entries made before the new folder's watch was added raise no event of
    // their own.
    boost::system::error_code error;
    fs::recursive_directory_iterator walk(WideToUtf8(folder), fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const std::wstring fullPath = Utf8ToWide(walk->path().string());
        CChangedEntry entry;
        if (BuildEntry(fullPath, LastPathComponent(fullPath), entry))
            RecordEntry(entry, EFolderChange::Created);
    }
}

void CFolderWatch::HandleBuffer(const char* buffer, std::size_t length, bool& named, bool& overflow)
{
    std::lock_guard<std::mutex> lock(m_watchTableLock);
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof(event));
        const char* nameBytes = buffer + offset + sizeof(inotify_event);
        offset += sizeof(inotify_event) + event.len;
        if (event.mask & IN_Q_OVERFLOW)
            overflow = true;
        if (event.len == 0 || offset > length)
            continue;
        const auto folder = m_watchTable.find(event.wd);
        if (folder == m_watchTable.end())
            continue;
        named = true;
        const std::wstring name = Utf8ToWide(std::string(nameBytes, strnlen(nameBytes, event.len)));
        const std::wstring fullPath = AppendPath(folder->second, name);
        const bool isFolder = (event.mask & IN_ISDIR) != 0;
        CChangedEntry entry;
        if (event.mask & IN_MODIFY) {
            if (BuildEntry(fullPath, name, entry))
                RecordEntry(entry, EFolderChange::Modified);
        } else if (event.mask & IN_CREATE) {
            if (BuildEntry(fullPath, name, entry))
                RecordEntry(entry, EFolderChange::Created);
            if (isFolder && AddWatch(fullPath)) {
                WatchSubDirectoryLocked(fullPath);
                RecordCreatedFolderContents(fullPath);
            }
        } else if (event.mask & IN_MOVED_FROM) {
            if (isFolder)
                RemoveWatchSubDirectoryLocked(fullPath);
        } else if (event.mask & IN_MOVED_TO) {
            // Watched before it is recorded: whoever reads the record may
            // change the tree at once, and those changes must be seen.
            if (isFolder && AddWatch(fullPath))
                WatchSubDirectoryLocked(fullPath);
            if (BuildEntry(fullPath, name, entry))
                RecordEntry(entry, EFolderChange::MovedIn);
        }
    }
}

void CFolderWatch::RecoverFromOverflow()
{
    {
        std::lock_guard<std::mutex> lock(m_watchTableLock);
        for (auto watch = m_watchTable.begin(); watch != m_watchTable.end();) {
            boost::system::error_code error;
            if (!fs::is_directory(WideToUtf8(watch->second), error)) {
                inotify_rm_watch(m_inotify, watch->first);
                watch = m_watchTable.erase(watch);
            } else {
                ++watch;
            }
        }
        if (AddWatch(m_monitoredRoot))
            WatchSubDirectoryLocked(m_monitoredRoot);
    }
    if (m_hasScan && Walk())
        OnScanComplete();
}

void CFolderWatch::Entry()
{
    if (m_inotify == -1 || !WatchMonitoringPath())
        return;
    std::vector<char> buffer(kReadBufferSize);
    while (!IsTerminate()) {
        pollfd readable{m_inotify, POLLIN, 0};
        const int ready = ::poll(&readable, 1, 1000);
        if (ready <= 0)
            continue;
        const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (length == 0)
            continue;
        bool named = false;
        bool overflow = false;
        HandleBuffer(buffer.data(), static_cast<std::size_t>(length), named, overflow);
        if (overflow && !IsTerminate())
            RecoverFromOverflow();
        if (named || overflow)
            OnBatchEnd();
    }
}

bool CFolderWatch::Walk()
{
    // One walk at a time: the start-up scan and an overflow's new scan share
    // the user's scan state.
    std::lock_guard<std::mutex> walking(m_walkMutex);
    boost::system::error_code error;
    fs::recursive_directory_iterator walk(WideToUtf8(GetNormalizedRoot()), fs::directory_options::none,
                                          error);
    if (error)
        return false;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error || IsTerminate())
            return false;
        if (!ScanEntry(Utf8ToWide(walk->path().string()), RegularFileSize(walk->path())))
            return true;
    }
    return !error;
}

void CFolderWatch::EntrySearchDb()
{
    if (Walk() && !IsTerminate())
        OnScanComplete();
}

void CFolderWatch::EntrySend()
{
    const std::wstring normalizedRoot = GetNormalizedRoot();
    while (!IsTerminate()) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex, std::try_to_lock);
            if (lock.owns_lock()) {
                m_wakeCondition.wait_for(lock, std::chrono::seconds(1), [this] { return m_wakePending; });
                m_wakePending = false;
            }
        }
        if (IsTerminate())
            return;
        // The wake mutex is free while the user sends, so a reader's Notify
        // never waits behind a report in flight.
        SendDue(m_ownerId, normalizedRoot);
    }
}
