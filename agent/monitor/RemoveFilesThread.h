#pragma once

// Old-log removal: sweeps the log folder at start and then after every pause
// of the delete time, removing regular files whose status changed more than
// the delete time ago and every empty folder below the log folder (never the
// log folder itself). It logs nothing and reports to nobody.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CRemoveFilesThread {
public:
    CRemoveFilesThread(std::string folderPath, int deleteTimeSeconds);
    ~CRemoveFilesThread();
    CRemoveFilesThread(const CRemoveFilesThread&) = delete;
    CRemoveFilesThread& operator=(const CRemoveFilesThread&) = delete;

    void Run();
    // Ends the worker within one entry of a sweep, at once during a pause;
    // does not wait for it.
    void Terminate();
    void Entry();

    // One sweep (steps of a pass without the pause); false when a stop ended it.
    bool Sweep();

private:
    const std::string m_folderPath;
    const int m_deleteTime;
    std::atomic<bool> m_terminate{false};
    std::unique_ptr<std::thread> m_thread;
    std::mutex m_mutex;
    std::condition_variable_any m_wakeCondition;
};
