#include "engine/filemodel/PathChecks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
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
// The checks wait on the kernel. Those of an in-order run may also do the
// caller's work ahead of it (a listing makes its records there), and three
// helpers then fall behind the caller; past six, more mostly contend.
constexpr std::size_t kMaxHelpers = 6;

// Hands out the indices and keeps the first failure.
class CheckRun {
public:
    CheckRun(std::size_t count, const std::function<void(std::size_t)>& check)
        : m_count(count), m_check(check)
    {
    }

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

// The indices of an in-order run: each is free, being checked by a helper,
// taken by the caller before any helper began it, or answered.
class OrderedCheckRun {
public:
    OrderedCheckRun(std::size_t count, const std::function<void(std::size_t)>& checkAhead)
        : m_items(count), m_checkAhead(checkAhead)
    {
    }

    void WorkAhead()
    {
        while (!m_stopped.load() && CheckNext()) {
        }
    }

    // True when index i's answer was kept by a check ahead; false when the
    // caller is to check it itself.
    bool Answered(std::size_t i)
    {
        Item& item = m_items[i];
        std::uint8_t expected = kFree;
        if (item.state.compare_exchange_strong(expected, kTaken))
            return false;
        // A helper is at it: check the next indices meanwhile, and this one
        // again only when none is left, rather than wait for a helper the
        // machine may not run for a while.
        while (expected == kChecking) {
            if (!CheckNext())
                return false;
            expected = item.state.load(std::memory_order_acquire);
        }
        if (item.failure)
            std::rethrow_exception(item.failure);
        return true;
    }

    void Stop() { m_stopped.store(true); }

private:
    // Checks the next index nobody has begun; false when none is left.
    bool CheckNext()
    {
        for (std::size_t i = m_next++; i < m_items.size(); i = m_next++) {
            Item& item = m_items[i];
            std::uint8_t expected = kFree;
            if (!item.state.compare_exchange_strong(expected, kChecking))
                continue;
            try {
                m_checkAhead(i);
            } catch (...) {
                // Thrown again on the caller when it takes this index.
                item.failure = std::current_exception();
            }
            item.state.store(kAnswered, std::memory_order_release);
            return true;
        }
        return false;
    }

    static constexpr std::uint8_t kFree = 0;
    static constexpr std::uint8_t kChecking = 1;
    static constexpr std::uint8_t kTaken = 2;
    static constexpr std::uint8_t kAnswered = 3;

    struct Item {
        std::atomic<std::uint8_t> state{kFree};
        // Written by the thread that checks the index ahead, before it is answered.
        std::exception_ptr failure;
    };

    std::vector<Item> m_items;
    const std::function<void(std::size_t)>& m_checkAhead;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stopped{false};
};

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

// Starts helperCount threads running work as the user.
template <typename Work>
void StartHelpers(HelperThreads& helpers, std::size_t helperCount, const LocalUser* user, Work work)
{
    helpers.Reserve(helperCount);
    for (std::size_t i = 0; i < helperCount; ++i) {
        // A helper that cannot start leaves its share to the others.
        auto helper = StartEngineThread("path-check", [work, user] {
            CScopedFileUser asUser(user);
            if (asUser.Ok())
                work();
        });
        if (helper)
            helpers.Add(std::move(helper));
    }
}

} // namespace

void RunPathChecks(std::size_t count, const std::function<void(std::size_t)>& check)
{
    CheckRun run(count, check);
    {
        HelperThreads helpers;
        StartHelpers(helpers, HelperCount(count), ThreadFileUser(), [&run] { run.Work(); });
        run.Work();
    }
    run.RethrowFailure();
}

void TakeIndicesInOrder(std::size_t count, const std::function<void(std::size_t)>& checkAhead,
                        const std::function<bool(std::size_t, bool)>& takeAt)
{
    OrderedCheckRun run(count, checkAhead);
    HelperThreads helpers;
    // Declared after the helpers, so that they are told to stop before they
    // are joined, however the caller leaves.
    struct StopOnLeaving {
        OrderedCheckRun& run;
        ~StopOnLeaving() { run.Stop(); }
    } stop{run};
    StartHelpers(helpers, HelperCount(count), ThreadFileUser(), [&run] { run.WorkAhead(); });
    for (std::size_t i = 0; i < count; ++i) {
        if (!takeAt(i, run.Answered(i)))
            return;
    }
}
