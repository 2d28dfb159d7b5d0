#pragma once

// The memory that requests and page messages make from their bodies: the
// bytes they hold, their copies as wide text, the documents parsed from
// them and their field tables. Each request or message has a share that is
// charged before such memory is made, and gives it all back when it ends;
// one budget bounds all shares at once. A request or message whose share
// would pass its own bound or the budget's is refused alone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CBodyMemoryBudget {
public:
    // All requests of the local server and all page messages at once.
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

// One request's or page message's share. Without a budget (a parser outside
// the server) only its own bound applies.
class CBodyMemoryShare {
public:
    // The most one request or message may make from its body.
    static constexpr std::uint64_t REQUEST_BOUND = 128ull * 1024 * 1024;
    // What a share makes up to this takes nothing from the budget: a small
    // request is served however many large ones hold the budget (the
    // requests and messages served at once are bounded by their threads).
    static constexpr std::uint64_t FREE_BYTES = 1024 * 1024;

    // what: the request's kind for the log ("local request", "page message").
    explicit CBodyMemoryShare(const char* what = "local request") : m_what(what) {}
    // Gives the share back; after a large one, the free memory goes back
    // to the system too.
    ~CBodyMemoryShare();
    CBodyMemoryShare(const CBodyMemoryShare&) = delete;
    CBodyMemoryShare& operator=(const CBodyMemoryShare&) = delete;

    void Use(std::shared_ptr<CBodyMemoryBudget> budget);
    // The bytes held in a buffer that grows and shrinks: the share covers
    // at least that many for them. False (logged once) when refused.
    bool CoverHeld(std::uint64_t bytes);
    // More memory made besides the held bytes, kept until the end.
    bool Add(std::uint64_t bytes);
    // A charge was refused: the request is answered as too large.
    bool Refused() const { return m_refused; }
    std::uint64_t Bytes() const { return m_held + m_made; }

private:
    bool Grow(std::uint64_t total);

    const char* m_what;
    std::shared_ptr<CBodyMemoryBudget> m_budget;
    std::uint64_t m_held = 0;
    std::uint64_t m_made = 0;
    std::uint64_t m_taken = 0; // of the budget
    bool m_refused = false;
};
