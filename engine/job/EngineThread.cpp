#include "engine/job/EngineThread.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include <boost/thread/thread.hpp>

#include "common/log/TolvLog.h"
#include "common/thread/ThreadName.h"
#include "common/thread/UnjoinedThread.h"

namespace {

constexpr std::size_t kMinimumStack = 102400;

} // namespace

std::size_t EngineThreadStackSize()
{
    const long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t size = std::max<std::size_t>(kMinimumStack, systemMinimum > 0 ? systemMinimum : 0);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const std::size_t pageSize = static_cast<std::size_t>(page);
        size = (size + pageSize - 1) / pageSize * pageSize;
    }
    return size;
}

std::shared_ptr<boost::thread> StartEngineThread(const char* name, std::function<void()> body)
{
    boost::thread::attributes attributes;
    attributes.set_stack_size(EngineThreadStackSize());
    try {
        return std::make_shared<boost::thread>(attributes, [name, body = std::move(body)] {
            NameThisThread(name);
            body();
        });
    } catch (const boost::thread_resource_error& error) {
        LogErrorLine(std::string("thread ") + name + " not started: " + error.what());
    }
    return nullptr;
}

bool JoinEngineThread(const std::shared_ptr<boost::thread>& thread)
{
    if (!thread || !thread->joinable() || thread->get_id() == boost::this_thread::get_id())
        return false;
    thread->join();
    return true;
}

void JoinAtOwnersEnd(const std::shared_ptr<boost::thread>& thread, const char* owner)
{
    if (!thread || !thread->joinable())
        return;
    if (thread->get_id() == boost::this_thread::get_id()) {
        LogErrorLine(std::string(owner) + ": ends on its own thread, which cannot wait for itself");
        std::terminate();
    }
    if (thread->try_join_for(boost::chrono::milliseconds(0)))
        return;
    NotifyUnjoinedThread(owner);
    thread->join();
}
