#pragma once

// A folder tree under inotify watch. Three threads per watched tree:
//   reader  keeps one watch per folder, reads the kernel's events and hands
//           each changed entry to the user (RecordEntry), keeping the watch
//           set in step as folders come and go;
//   scan    walks the tree once at the start and asks the user about every
//           entry (ScanEntry), so that what changed unwatched is not missed;
//   sender  wakes once a second, or at once on Notify, and lets the user pass
//           on what is due (SendDue).
// Users derive from it and override the steps they need. A user's destructor
// calls StopAndJoin() first: the threads call the user's steps.

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

// The watched events: modify, moved from, moved to, create, delete, delete
// self and move self.
inline constexpr std::uint32_t FOLDER_WATCH_MASK = 0xFC2;

// The folder that holds fullPath, relative to the normalized root: empty for
// an entry directly in the root, "a/b" for an entry in root/a/b.
std::wstring GetSubDirectory(const std::wstring& normalizedRoot, const std::wstring& fullPath);
// The root without a trailing "/" ("/" itself stays); a root without any "/"
// gets one.
std::wstring NormalizeMonitoredRoot(const std::wstring& root);

struct CChangedEntry {
    std::wstring fullPath;
    std::wstring name;
    std::uint64_t size = 0;
    bool isFolder = false;
    std::wstring subFolder;
};

enum class EFolderChange { Modified, Created, MovedIn };

class CFolderWatch {
public:
    CFolderWatch(std::string ownerId, std::wstring monitoredRoot);
    virtual ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // Starts reader (when the root exists), scan (the same) and sender, each
    // once. False on a file-system error or a thread that cannot start;
    // threads started before keep running until the stop.
    bool RunThread();
    // Only the reader, for users without scan and sender.
    bool RunReader();

    // True: the stop request (flag, every watch removed, sender woken).
    void IsTerminate(bool terminate);
    bool IsTerminate() const;
    void Notify();
    // Waits for reader, scan and sender; from one of the watch's own threads
    // nothing is waited for.
    void join();
    void StopAndJoin();

    bool WatchMonitoringPath();
    bool WatchSubDirectory(const std::wstring& path);
    void RemoveWatchSubDirectory(const std::wstring& path);

    const std::string& GetOwnerId() const { return m_ownerId; }
    const std::wstring& GetMonitoredRoot() const { return m_monitoredRoot; }
    std::wstring GetNormalizedRoot() const { return NormalizeMonitoredRoot(m_monitoredRoot); }
    std::size_t WatchCount() const;

protected:
    // Reader thread, under the watch-table lock.
    virtual void RecordEntry(const CChangedEntry& entry, EFolderChange change) { (void)entry, (void)change; }
    // Reader thread, after a batch that held a named event (or an overflow),
    // with no lock held.
    virtual void OnBatchEnd() {}
    // Scan: one walked entry; false ends the walk.
    virtual bool ScanEntry(const std::wstring& fullPath, std::uint64_t size)
    {
        (void)fullPath, (void)size;
        return true;
    }
    // Scan: after a complete walk.
    virtual void OnScanComplete() {}
    // Sender, on every tick that is no stop.
    virtual void SendDue(const std::string& ownerId, const std::wstring& normalizedRoot)
    {
        (void)ownerId, (void)normalizedRoot;
    }

    // The thread bodies.
    void Entry();
    void EntrySearchDb();
    void EntrySend();

private:
    // The watch-table lock is held by the caller.
    bool AddWatch(const std::wstring& path);
    bool WatchSubDirectoryLocked(const std::wstring& path);
    void RemoveWatchSubDirectoryLocked(const std::wstring& path);
    void HandleBuffer(const char* buffer, std::size_t length, bool& named, bool& overflow);
    void RecordCreatedFolderContents(const std::wstring& folder);
    bool BuildEntry(const std::wstring& fullPath, const std::wstring& name, CChangedEntry& entry) const;
    // After the kernel dropped events: the watch set brought in step with the
    // tree and the scan steps run again.
    void RecoverFromOverflow();
    // One walk calling ScanEntry; true when it completed.
    bool Walk();

    const std::string m_ownerId;
    const std::wstring m_monitoredRoot;

    mutable std::shared_mutex m_stopLock;
    bool m_terminate = false;

    bool m_hasScan = false;
    std::mutex m_walkMutex;

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakePending = false;

    std::shared_ptr<boost::thread> m_readerThread;
    std::shared_ptr<boost::thread> m_scanThread;
    std::shared_ptr<boost::thread> m_senderThread;

    mutable std::mutex m_watchTableLock;
    std::map<int, std::wstring> m_watchTable;
    int m_inotify = -1;
};
