#pragma once

// The members a merge slice is about to take, opened and checked for
// changes ahead of the packer on threads of their own, the same check the
// packer makes: per member that open, check and close were about half of
// the one schedule worker's time, and every member passes through that
// worker. The packer takes each member's answer as it comes to it, and
// makes the check itself when no answer is there yet; it never waits for a
// helper. Answers are begun for about two slices at a time and serve for a
// short while only (kAnswersServe): a packer that waited longer checks its
// members anew. Begin, Ahead, Take and End are called by the one packer.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread/BlockingQueue.h"
#include "common/util/Clock.h"

namespace boost {
class thread;
}

class CUploadFileInfo;

class CMergeMemberChecks {
public:
    struct Answer {
        bool opened = false;
        bool modified = false;
    };
    // Opens the member (not blocking) and checks it for changes; called on
    // the helpers and on the packer at once, so it keeps no state.
    using Check = std::function<Answer(const CUploadFileInfo&)>;
    // The member of an id, empty when there is none to check; called on the
    // helpers, which look the members up so that the packer need not.
    using Find = std::function<std::shared_ptr<CUploadFileInfo>(const std::string&)>;

    // Starts up to threads helpers; with none started every answer is
    // made by the packer.
    CMergeMemberChecks(int threads, Find find, Check check);
    ~CMergeMemberChecks();
    CMergeMemberChecks(const CMergeMemberChecks&) = delete;
    CMergeMemberChecks& operator=(const CMergeMemberChecks&) = delete;

    // The ids of the members the packer is about to take, in the order it
    // takes them; the answers not taken before are dropped.
    void Begin(std::vector<std::string> ids);
    // Whether the member is among those begun and not taken yet, and their
    // answers still serve.
    bool Ahead(const std::string& id);
    // The member's answer: the one checked ahead, or one made now.
    Answer Take(const std::shared_ptr<CUploadFileInfo>& member);
    // Drops the answers not taken; the helpers leave the rest unchecked.
    void End();

private:
    struct Entry {
        std::string id;
        // Set by whoever makes the answer: the member it was made for.
        std::shared_ptr<CUploadFileInfo> member;
        // Held by the helper making the answer and by the packer reading it.
        std::mutex mutex;
        bool done = false;
        Answer answer;
    };
    // One Begin's members; each helper takes the next unclaimed one.
    struct Batch {
        explicit Batch(std::size_t count) : entries(count) {}
        std::vector<Entry> entries;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> dropped{false};
    };

    void Run();
    // The entry's answer for the member, made now if none is there yet.
    Answer Settle(Entry& entry, const std::shared_ptr<CUploadFileInfo>& member) const;
    // A helper's turn at the entry: looks the member up and checks it.
    void SettleAhead(Entry& entry) const;
    // Drops the batch once its answers no longer serve.
    void DropStale();

    const Find m_find;
    const Check m_check;
    CBlockingQueue<std::shared_ptr<Batch>> m_batches;
    std::vector<std::shared_ptr<boost::thread>> m_threads;

    // The packer's side, touched by the packer (one thread) only.
    std::shared_ptr<Batch> m_batch;
    std::size_t m_taken = 0;
    CTolvClock::SteadyTime m_begun{};
};
