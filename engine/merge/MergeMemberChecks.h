#pragma once

// The members a merge slice is about to take, opened and checked for
// changes ahead of the packer on threads of their own, the same check the
// packer makes: per member that open, check and close were about half of
// the one schedule worker's time, and every member passes through that
// worker. The packer takes each member's answer as it comes to it, and
// makes the check itself when no answer is there yet; it never waits for a
// helper. Answers are begun a few slices ahead of the packer, a batch of
// members at a time after those begun before, so the helpers are never
// started cold on the member the packer wants next; each batch serves for
// a short while only (kAnswersServe): a packer that waited longer checks
// its members anew. Begin, Follow, Ahead, Take and End are called by the
// one packer.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread/BlockingQueue.h"
#include "common/util/Clock.h"
#include "engine/filemodel/SourceIdentity.h"

namespace boost {
class thread;
}

class CUploadFileInfo;

class CMergeMemberChecks {
public:
    struct Answer {
        bool opened = false;
        bool modified = false;
        // The member's path in UTF-8, as it was opened by.
        std::string path;
        // What the check found on the open member.
        SourceLook seen;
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
    // The ids of the members the packer takes after those begun so far.
    void Follow(std::vector<std::string> ids);
    // How many members from this one on are begun and not taken yet, with
    // answers that still serve; 0 when the member is not among them.
    std::size_t Ahead(const std::string& id);
    // The id begun last; empty when none is begun.
    std::string LastBegun() const;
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
    // One Begin's or Follow's members; each helper takes the next
    // unclaimed one.
    struct Batch {
        explicit Batch(std::size_t count) : entries(count) {}
        std::vector<Entry> entries;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> dropped{false};
        // Touched by the packer only.
        CTolvClock::SteadyTime begun{};
    };

    void Run();
    // The entry's answer for the member, made now if none is there yet.
    Answer Settle(Entry& entry, const std::shared_ptr<CUploadFileInfo>& member) const;
    // A helper's turn at the entry: looks the member up and checks it.
    void SettleAhead(Entry& entry) const;
    // Drops the batches whose answers no longer serve, and the ones taken
    // to their end.
    void DropStale();
    // Drops the oldest batch.
    void DropFront();
    // Where the id is among the members not taken yet: the batch's place
    // in m_begun and the entry's in the batch; false when it is not there.
    bool Locate(const std::string& id, std::size_t& batch, std::size_t& index) const;

    const Find m_find;
    const Check m_check;
    CBlockingQueue<std::shared_ptr<Batch>> m_batches;
    std::vector<std::shared_ptr<boost::thread>> m_threads;

    // The packer's side, touched by the packer (one thread) only: the
    // batches in the order they are taken, and how many of the first one's
    // members are taken or passed over.
    std::deque<std::shared_ptr<Batch>> m_begun;
    std::size_t m_taken = 0;
};
