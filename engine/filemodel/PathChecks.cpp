#include "engine/filemodel/PathChecks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "common/system/ScopedFileUser.h"
#include "engine/job/EngineThread.h"

namespace {

// A helper thread costs about as much to start as a few dozen checks.
constexpr std::size_t kChecksPerThread = 64;
constexpr std::size_t kMaxHelpers = 3;

// Hands out the indices and keeps the first failure.
class CheckRun {
public:
    CheckRun(std::size_t count, const std::function<void(std::size_t)>& check) : m_count(count), m_check(check) {}

    void Work()
    {
        for (std::size_t i = m_next++; i < m_count; i = m_next++) {
            try {
                m_check(i);
            } catch (...) {
                // Kept for the caller, which throws it again after the join.
                std::lock_guard<std::mutex> lock(m_failureMutex);
                if (!m_failure)
                    m_failure = std::current_exception();
            }
        }
    }

    void RethrowFailure() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    const std::size_t m_count;
    const std::function<void(std::size_t)>& m_check;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;
};

std::size_t HelperCount(std::size_t count)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({count / kChecksPerThread, kMaxHelpers, cores - 1});
}

// Joins the helpers however the caller leaves, so that none outlives the
// run it works on.
class HelperThreads {
public:
    HelperThreads() = default;
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;
    ~HelperThreads()
    {
        for (const auto& helper : m_threads)
            JoinEngineThread(helper);
    }

    void Reserve(std::size_t count) { m_threads.reserve(count); }
    void Add(std::shared_ptr<boost::thread> thread) { m_threads.push_back(std::move(thread)); }

private:
    std::vector<std::shared_ptr<boost::thread>> m_threads;
};

} // namespace

void RunPathChecks(std::size_t count, const std::function<void(std::size_t)>& check)
{
    CheckRun run(count, check);
    {
        const LocalUser* user = ThreadFileUser();
        const std::size_t helperCount = HelperCount(count);
        HelperThreads helpers;
        helpers.Reserve(helperCount);
        for (std::size_t i = 0; i < helperCount; ++i) {
            // A helper that cannot start leaves its share to the others.
            auto helper = StartEngineThread([&run, user] {
                CScopedFileUser asUser(user);
                if (asUser.Ok())
                    run.Work();
            });
            if (helper)
                helpers.Add(std::move(helper));
        }
        run.Work();
    }
    run.RethrowFailure();
}
