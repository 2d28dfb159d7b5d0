#include "engine/merge/MergeMemberChecks.h"

#include <chrono>

#include <boost/thread/thread.hpp>

#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/EngineThread.h"

namespace {

// How long answers serve after they were begun: many times what the slices
// checked ahead take to pack when their members are small, short of
// anything a person could change a file in between.
constexpr std::chrono::milliseconds kAnswersServe{50};

} // namespace

CMergeMemberChecks::CMergeMemberChecks(int threads, Find find, Check check)
    : m_find(std::move(find)), m_check(std::move(check))
{
    for (int i = 0; i < threads; ++i) {
        std::shared_ptr<boost::thread> thread = StartEngineThread("merge-check", [this] { Run(); });
        if (!thread)
            break;
        m_threads.push_back(std::move(thread));
    }
}

CMergeMemberChecks::~CMergeMemberChecks()
{
    End();
    m_batches.Terminate(true);
    for (const auto& thread : m_threads)
        JoinEngineThread(thread);
}

void CMergeMemberChecks::Run()
{
    for (;;) {
        const std::shared_ptr<Batch> batch = m_batches.Pop();
        if (!batch)
            return;
        for (std::size_t index = batch->next.fetch_add(1);
             index < batch->entries.size() && !batch->dropped.load(); index = batch->next.fetch_add(1))
            SettleAhead(batch->entries[index]);
    }
}

void CMergeMemberChecks::SettleAhead(Entry& entry) const
{
    std::lock_guard<std::mutex> lock(entry.mutex);
    if (entry.done)
        return;
    std::shared_ptr<CUploadFileInfo> member = m_find(entry.id);
    if (!member)
        return;
    entry.answer = m_check(*member);
    entry.member = std::move(member);
    entry.done = true;
}

CMergeMemberChecks::Answer CMergeMemberChecks::Settle(Entry& entry,
                                                      const std::shared_ptr<CUploadFileInfo>& member) const
{
    // Never waits for a helper: on a busy machine a helper woken or put
    // off by the scheduler would hold the packer for a time slice. A check
    // under way is made again here instead; an answer made for another
    // record of the same id does not count. An entry is taken once: its
    // answer is handed over, not copied.
    std::unique_lock<std::mutex> lock(entry.mutex, std::try_to_lock);
    if (lock.owns_lock() && entry.done && entry.member == member)
        return std::move(entry.answer);
    return m_check(*member);
}

void CMergeMemberChecks::Begin(std::vector<std::string> ids)
{
    End();
    Follow(std::move(ids));
}

void CMergeMemberChecks::Follow(std::vector<std::string> ids)
{
    DropStale();
    if (m_threads.empty() || ids.empty())
        return;
    auto batch = std::make_shared<Batch>(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        batch->entries[i].id = std::move(ids[i]);
    batch->begun = CTolvClock::SteadyNow();
    m_begun.push_back(batch);
    // One item per helper, not per member, all queued under one hold of
    // the queue's lock with one wake-up: pushed one by one, each woke a
    // helper that, on a busy machine, took the processor from the packer
    // before its next push.
    const std::size_t helpers = std::min(m_threads.size(), batch->entries.size());
    m_batches.Update([&](std::deque<std::shared_ptr<Batch>>& items) {
        items.insert(items.end(), helpers, batch);
        return true;
    });
}

void CMergeMemberChecks::DropFront()
{
    m_begun.front()->dropped.store(true);
    m_begun.pop_front();
    m_taken = 0;
}

void CMergeMemberChecks::DropStale()
{
    // Batches are begun in order: the first that still serves is followed
    // by younger ones only.
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    while (!m_begun.empty() &&
           (now - m_begun.front()->begun > kAnswersServe || m_taken >= m_begun.front()->entries.size()))
        DropFront();
}

bool CMergeMemberChecks::Locate(const std::string& id, std::size_t& batch, std::size_t& index) const
{
    for (batch = 0; batch < m_begun.size(); ++batch) {
        const std::vector<Entry>& entries = m_begun[batch]->entries;
        for (index = batch == 0 ? m_taken : 0; index < entries.size(); ++index)
            if (entries[index].id == id)
                return true;
    }
    return false;
}

std::size_t CMergeMemberChecks::Ahead(const std::string& id)
{
    DropStale();
    std::size_t batch = 0;
    std::size_t index = 0;
    if (!Locate(id, batch, index))
        return 0;
    std::size_t ahead = m_begun[batch]->entries.size() - index;
    for (++batch; batch < m_begun.size(); ++batch)
        ahead += m_begun[batch]->entries.size();
    return ahead;
}

std::string CMergeMemberChecks::LastBegun() const
{
    return m_begun.empty() ? std::string() : m_begun.back()->entries.back().id;
}

CMergeMemberChecks::Answer CMergeMemberChecks::Take(const std::shared_ptr<CUploadFileInfo>& member)
{
    DropStale();
    std::size_t batch = 0;
    std::size_t index = 0;
    // Members are taken in the order they were begun; one passed over
    // (skipped, or found done) keeps its answer until its batch is dropped.
    if (!member->ReadUniqueId([&](const std::string& id) { return Locate(id, batch, index); }))
        return m_check(*member);
    for (; batch > 0; --batch)
        DropFront();
    const std::shared_ptr<Batch>& taken = m_begun.front();
    m_taken = index + 1;
    // The helpers go on after the packer, not behind it.
    std::size_t next = taken->next.load();
    while (next < m_taken && !taken->next.compare_exchange_weak(next, m_taken)) {
    }
    return Settle(taken->entries[index], member);
}

void CMergeMemberChecks::End()
{
    while (!m_begun.empty())
        DropFront();
}
