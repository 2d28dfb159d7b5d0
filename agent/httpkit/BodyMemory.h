#pragma once

// The memory that request bodies hold across all requests of the local
// server at once has a bound; each request takes its share of it as its
// body grows and gives it back when it ends. A request whose body would
// pass the bound fails alone.

#include <cstdint>
#include <memory>
#include <mutex>

class CBodyMemoryBudget {
public:
    // Eight requests that each hold the most one request may hold.
    static constexpr std::uint64_t DEFAULT_BOUND = 256ull * 1024 * 1024;

    explicit CBodyMemoryBudget(std::uint64_t bound = DEFAULT_BOUND) : m_bound(bound) {}
    CBodyMemoryBudget(const CBodyMemoryBudget&) = delete;
    CBodyMemoryBudget& operator=(const CBodyMemoryBudget&) = delete;

    std::uint64_t Bound() const { return m_bound; }
    // False, taking nothing, when the bytes would pass the bound.
    bool Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes);

private:
    const std::uint64_t m_bound;
    std::mutex m_mutex;
    std::uint64_t m_held = 0;
};

// One request's share; without a budget (a parser outside the server) it
// covers anything.
class CBodyMemoryShare {
public:
    CBodyMemoryShare() = default;
    ~CBodyMemoryShare() { Return(); }
    CBodyMemoryShare(const CBodyMemoryShare&) = delete;
    CBodyMemoryShare& operator=(const CBodyMemoryShare&) = delete;

    void Use(std::shared_ptr<CBodyMemoryBudget> budget);
    // Makes the share at least that many bytes; false when the budget
    // cannot give them.
    bool Cover(std::uint64_t bytes);
    void Return();

private:
    std::shared_ptr<CBodyMemoryBudget> m_budget;
    std::uint64_t m_taken = 0;
};
