#include "agent/monitor/RemoveFilesThread.h"
#include "common/thread/ThreadName.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <set>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The status-change time of the entry itself (a link's own, not its target's).
bool GetChangeTime(const fs::path& path, std::time_t& changed)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    changed = status.st_ctime;
    return true;
}

bool IsEmptyFolder(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_directory(path, error) && !error && fs::is_empty(path, error) && !error;
}

} // namespace

CRemoveFilesThread::CRemoveFilesThread(std::string folderPath, int deleteTimeSeconds)
    : m_folderPath(std::move(folderPath)), m_deleteTime(deleteTimeSeconds)
{
}

CRemoveFilesThread::~CRemoveFilesThread()
{
    Terminate();
    if (m_thread && m_thread->joinable())
        m_thread->join();
}

void CRemoveFilesThread::Run()
{
    m_thread = std::make_unique<std::thread>([this] {
        NameThisThread("log-cleanup");
        Entry();
    });
}

void CRemoveFilesThread::Terminate()
{
    m_terminate = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeCondition.notify_one();
}

bool CRemoveFilesThread::Sweep()
{
    boost::system::error_code error;
    if (!fs::is_directory(m_folderPath, error) || error)
        return true;
    const std::time_t now = std::time(nullptr);

    // The walk only collects; nothing is removed while folders are listed.
    std::set<std::string> removals;
    bool listed = true;
    fs::recursive_directory_iterator walk(m_folderPath, fs::directory_options::none, error);
    if (error)
        listed = false;
    for (; listed && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) {
            listed = false;
            break;
        }
        if (m_terminate)
            return false;
        boost::system::error_code entryError;
        const fs::file_status status = fs::status(walk->path(), entryError);
        if (entryError)
            continue;
        if (fs::is_regular_file(status)) {
            std::time_t changed = 0;
            if (GetChangeTime(walk->path(), changed) && now - changed > m_deleteTime)
                removals.insert(walk->path().string());
        } else if (fs::is_directory(status) && IsEmptyFolder(walk->path())) {
            removals.insert(walk->path().string());
        }
    }
    if (!listed)
        return true;

    for (const std::string& path : removals) {
        if (m_terminate)
            return false;
        boost::system::error_code removeError;
        const fs::file_status status = fs::status(path, removeError);
        if (removeError)
            continue;
        if (fs::is_regular_file(status) || IsEmptyFolder(path))
            fs::remove(path, removeError);
    }

    // Per-transfer folders that this sweep emptied.
    std::set<std::string> topLevel;
    for (fs::directory_iterator entry(m_folderPath, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        if (m_terminate)
            return false;
        if (IsEmptyFolder(entry->path()))
            topLevel.insert(entry->path().string());
    }
    if (error)
        return true;
    for (const std::string& path : topLevel) {
        if (m_terminate)
            return false;
        boost::system::error_code removeError;
        if (IsEmptyFolder(path))
            fs::remove(path, removeError);
    }
    return true;
}

void CRemoveFilesThread::Entry()
{
    while (!m_terminate) {
        if (!Sweep())
            return;
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock() && !m_terminate)
            m_wakeCondition.wait_for(lock, std::chrono::seconds(m_deleteTime));
    }
}
