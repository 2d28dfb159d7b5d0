/*
 * Drives a CActivateTransferManagerThread through its Push calls, with stub jobs and recording
 * helpers around it, and checks the outcome by the lines those stubs leave in one shared call
 * record. Pushed items are handled on another thread, so a test pushes, waits with Barrier or
 * WaitUntil, and then reads the record or asks the dispatcher. Positions in the record show the
 * order of events, for example that one job was told to end before another was joined. Two tests
 * at the start exercise the item and its queue without a dispatcher. One test also swaps the
 * steady clock to make time pass without sleeping.
 */
#include "agent/dispatcher/ActivateTransferManagerThread.h"

#include "tests/agent/dispatcher/StubJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tolv::test;

namespace {

// Each call builds a new record, so the record that pauses or cancels a job is a different object
// from the one that started it. The tests thereby rely on the id alone to find a job.
std::shared_ptr<CTransferInfo> UploadRecord(const std::string& id)
{
    return std::make_shared<CTransferInfo>(id);
}
std::shared_ptr<CTransferDownloadInfo> DownloadRecord(const std::string& id)
{
    return std::make_shared<CTransferDownloadInfo>(id);
}
std::shared_ptr<CWebpageTransferInfo> PageUpload(const std::string& id)
{
    return std::make_shared<CWebpageTransferInfo>(id);
}
// Only the test of the per-user limit passes a requester; the other tests leave it at -1.
std::shared_ptr<CWebpageDownloadTransferInfo> PageDownload(const std::string& id, std::int64_t requester = -1)
{
    auto request = std::make_shared<CWebpageDownloadTransferInfo>(id);
    request->SetRequesterUid(requester);
    return request;
}

// The steady clock, moved on by the tests that need time to pass.
std::atomic<std::int64_t> g_steadyShiftSeconds{0};
// Reads the shift anew at every call, so a test moves time on by storing a number of seconds. The
// shift is atomic because the dispatcher may ask for the time on its own thread while the test
// changes it.
CTolvClock::SteadyTime ShiftedSteadyNow()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_steadyShiftSeconds.load());
}

// Owns the dispatcher and the stubs around it. The factory, the retry scheduler and the stored
// requests are kept as members because tests script them; the tray, the log sender and the relay
// notices are seen just through the lines they write to record_.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
    {
        factory_ = std::make_shared<StubJobFactory>(record_);
        retry_ = std::make_shared<RecordingRetryScheduler>(record_);
        stored_ = std::make_shared<StoredRequests>();
        dispatcher_ = std::make_unique<CActivateTransferManagerThread>(
            DispatcherEnvironment{factory_, retry_, std::make_shared<RecordingTray>(record_),
                                  std::make_shared<RecordingLogSender>(record_), stored_,
                                  std::make_shared<RecordingRelayNotices>(record_)});
    }
    // Ends the dispatcher in the destructor's body, while the record and the stubs it calls are
    // still alive, whatever order the members are declared in.
    ~DispatcherTest() override { dispatcher_.reset(); }

    // Every item pushed before has been handled once this returns.
    void Barrier()
    {
        // Pushes a marker start that the factory refuses: it leaves the line "Make upload
        // barrier-0" but no job. Items are handled in the order they were pushed, so once that
        // line is there the earlier items are done. The id must be new each time, since an old
        // line would satisfy the wait at once, and the refusal must be set before the push. The
        // barrier says nothing about job threads: their pause or end needs a WaitUntil of its own.
        const std::string id = "barrier-" + std::to_string(barriers_++);
        factory_->Refuse(id);
        dispatcher_->PushStartActivateTransfer(UploadRecord(id));
        ASSERT_TRUE(WaitUntil([&] { return record_.Has("Make upload " + id); }));
    }

    // Starts a command job and waits until it runs.
    std::shared_ptr<StubCommandJob> StartUpload(const std::string& id)
    {
        // The factory can be asked for the stub after the barrier, because the dispatcher has by
        // then handled the start that makes it.
        dispatcher_->PushStartActivateTransfer(UploadRecord(id));
        Barrier();
        return factory_->Command(id);
    }
    std::shared_ptr<StubCommandJob> StartDownload(const std::string& id)
    {
        dispatcher_->PushStartActivateDownloadTransfer(DownloadRecord(id));
        Barrier();
        return factory_->Command(id);
    }
    // Pauses the job and waits until its thread has ended paused.
    void Pause(const std::shared_ptr<StubCommandJob>& job, bool download)
    {
        // The two kinds have separate tables, so the pause must go through the call that matches
        // the job's kind; a download's id is not found among the uploads.
        if (download)
            dispatcher_->PushPauseActivateDownloadTransfer(DownloadRecord(job->Id()));
        else
            dispatcher_->PushPauseActivateTransfer(UploadRecord(job->Id()));
        // Both conditions are needed: a job can already show Pause while its thread is still
        // inside the run, and a test that went on then would meet a job that is not yet idle.
        ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
    }

    // Declared first and so destroyed last: the stubs write to this record for as long as they
    // live.
    CallRecord record_;
    std::shared_ptr<StubJobFactory> factory_;
    std::shared_ptr<RecordingRetryScheduler> retry_;
    std::shared_ptr<StoredRequests> stored_;
    std::unique_ptr<CActivateTransferManagerThread> dispatcher_;
    // Numbers the barrier ids, so that no two barriers of a test wait for the same line.
    int barriers_ = 0;
};

TEST(ActivateTransferItemTest, DefaultsAndCopies)
{
    const CActivateTransferItem defaulted;
    // A default item is not neutral: its type is a real command, the cancel of all uploads. Code
    // that pushes an item must therefore set the type.
    EXPECT_EQ(defaulted.GetActivateTransferType(), ACTIVATE_ALL_TERMINATE_UPLOAD);
    EXPECT_FALSE(defaulted.GetTransferInfo());
    const CActivateTransferItem kindOnly(ACTIVATE_ALL_TERMINATE_TRANSFER);
    EXPECT_FALSE(kindOnly.GetTransferInfo());
    EXPECT_FALSE(kindOnly.IsTerminateByCommand());
    EXPECT_FALSE(kindOnly.IsStopRetryTransfer());

    auto request = UploadRecord("t1");
    CActivateTransferItem item(ACTIVATE_TERMINATE_UPLOAD, request);
    // The same name sets the flag when given a value and reads it when called without one.
    item.IsTerminateByCommand(true);
    item.IsStopRetryTransfer(true);
    CActivateTransferQueue queue;
    queue.Push(item);
    const CActivateTransferItem out = queue.Pop();
    EXPECT_EQ(out.GetActivateTransferType(), ACTIVATE_TERMINATE_UPLOAD);
    // Compares the pointers, not the contents: the item that comes out must hold the very record
    // that went in.
    EXPECT_EQ(out.GetTransferInfo(), request) << "the request is shared, not copied";
    EXPECT_TRUE(out.IsTerminateByCommand());
    EXPECT_TRUE(out.IsStopRetryTransfer());

    // Counted after the copies in request, item and out exist, so the checks below see just what
    // the second queue adds and gives back.
    const long holders = request.use_count();
    {
        CActivateTransferQueue dropped;
        dropped.Push(CActivateTransferItem(ACTIVATE_START_UPLOAD, request));
        // The temporary item is gone at the end of the push statement, so the one extra holder is
        // the copy inside the queue.
        EXPECT_EQ(request.use_count(), holders + 1);
    }
    EXPECT_EQ(request.use_count(), holders) << "a destroyed queue releases its items' requests";
}

// Checks two promises of the queue: items of one producer keep their order when several push at
// once, and a Pop that is about to wait does not miss a push. A lost item or a lost wake-up would
// leave a Pop waiting, so the test would hang instead of failing a check.
TEST(ActivateTransferQueueTest, FifoAcrossProducersAndNoLostWakeUp)
{
    CActivateTransferQueue queue;
    constexpr int kProducers = 4;
    constexpr int kItems = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            // The producer's index travels as the item's type and its running number as the
            // transfer id, so the consumer can tell from the item alone who sent it and where it
            // belongs in that sender's order.
            for (int i = 0; i < kItems; ++i)
                queue.Push(CActivateTransferItem(static_cast<eActivateTransferType>(p),
                                                 std::make_shared<CTransferInfo>(std::to_string(i))));
        });
    }
    // Holds the number expected next from each producer. If producer 2 has delivered 0 and 1,
    // next[2] is 2 and its next item must have the id "2", whatever the others sent in between. No
    // order is asked for between producers.
    std::vector<int> next(kProducers, 0);
    for (int n = 0; n < kProducers * kItems; ++n) {
        const CActivateTransferItem item = queue.Pop();
        const int producer = item.GetActivateTransferType();
        ASSERT_EQ(item.GetTransferInfo()->GetTransferId(), std::to_string(next[producer]))
            << "each producer's items come out in its order";
        ++next[producer];
    }
    for (std::thread& producer : producers)
        producer.join();

    // One item at a time, handed over while the consumer is between its
    // empty check and its wait: each Pop must return.
    std::atomic<int> popped{0};
    std::thread consumer([&] {
        for (int i = 0; i < 20000; ++i) {
            queue.Pop();
            ++popped;
        }
    });
    // Runs the two threads in lockstep to hit the narrow moment between check and wait as often as
    // possible. After pushing item 0 the loop yields until popped is 1, and just then pushes item
    // 1, so every push meets an empty queue and a consumer that is about to wait or already
    // waiting.
    for (int i = 0; i < 20000; ++i) {
        queue.Push(CActivateTransferItem(ACTIVATE_START_UPLOAD));
        while (popped.load() <= i)
            std::this_thread::yield();
    }
    consumer.join();
    EXPECT_EQ(popped.load(), 20000);
}

TEST_F(DispatcherTest, CommandStartsRunOnceAndEndedJobsAreForgotten)
{
    auto job = StartUpload("u1");
    ASSERT_TRUE(job);
    EXPECT_TRUE(dispatcher_->HasActivateTransferId("u1"));
    EXPECT_TRUE(job->IsRunning());

    // A second start of a known transfer: running, paused, and ended but
    // not yet forgotten.
    dispatcher_->PushStartActivateTransfer(UploadRecord("u1"));
    Barrier();
    Pause(job, false);
    dispatcher_->PushStartActivateTransfer(UploadRecord("u1"));
    Barrier();
    // Three starts have been pushed by now and still one job was made and run once. The start sent
    // to the paused job did not resume it either: for a command job that takes a resume item,
    // unlike a page job.
    EXPECT_EQ(factory_->MadeCount("u1"), 1u);
    EXPECT_EQ(record_.Count("Run u1"), 1);

    // Resumed and cancelled: the run ends, its erase item forgets it after
    // the join.
    dispatcher_->PushResumeActivateTransfer(UploadRecord("u1"));
    Barrier();
    ASSERT_TRUE(job->IsRunning());
    // A pushed cancel comes back as a second item: the job's thread ends and asks to be erased,
    // and the dispatcher joins and forgets it when it handles that. A barrier would not cover
    // this, hence the wait on the id.
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("u1"), false, false);
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasActivateTransferId("u1"); }));
    EXPECT_TRUE(record_.Has("join u1"));
    // A run that was cancelled without failing must not be handed to the retry scheduler.
    EXPECT_FALSE(record_.Has("PushRetryTransferEvent u1"));

    // A failed run goes to the retry scheduler when forgotten.
    factory_->SetBehaviour("u2", StubBehaviour{false, true});
    auto failing = StartUpload("u2");
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("u2"), false, false);
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasActivateTransferId("u2"); }));
    // The join has to come first, so that the failed run's thread has ended before the transfer is
    // offered for another try.
    EXPECT_LT(record_.IndexOf("join u2"), record_.IndexOf("PushRetryTransferEvent u2"));
}

// A job is entered in the tables around its start, so a start that fails has to be undone in each
// of them. Run is recorded for d1, which shows that the job was made and asked to run, and yet no
// lookup may find it afterwards.
TEST_F(DispatcherTest, AJobThatDoesNotStartLeavesNoTrace)
{
    factory_->SetBehaviour("d1", StubBehaviour{true, false});
    dispatcher_->PushStartActivateDownloadTransfer(DownloadRecord("d1"));
    factory_->SetBehaviour("p1", StubBehaviour{true, false});
    dispatcher_->PushStartWebpageDownload(PageDownload("p1"));
    Barrier();
    EXPECT_TRUE(record_.Has("Run d1"));
    EXPECT_FALSE(dispatcher_->HasActivateDownloadTransferId("d1"));
    EXPECT_FALSE(dispatcher_->HasWebpageDownloadTransferID("p1"));
    EXPECT_TRUE(dispatcher_->GetDownloadTransferIds("").empty());
    // The mark for a page transfer that is still being created must go too, or a poll would go on
    // being told that the job is about to appear.
    EXPECT_FALSE(dispatcher_->FindCreatingWebpageTransferId("p1"));

    // A paused job keeps its id among the running downloads; a resume
    // rebuilt from storage that does not start leaves none.
    auto job = StartDownload("d2");
    Pause(job, true);
    // The request has to be in storage, because a resume that finds no job builds one from the
    // stored request and would otherwise do nothing, so the failed start would not be reached.
    stored_->Store(DownloadRecord("d3"));
    factory_->SetBehaviour("d3", StubBehaviour{true, false});
    dispatcher_->PushResumeActivateDownloadTransfer(DownloadRecord("d3"));
    Barrier();
    EXPECT_TRUE(record_.Has("Run d3"));
    EXPECT_FALSE(dispatcher_->HasActivateDownloadTransferId("d3"));
    // The exact list proves both halves: the paused d2 is still counted and the failed d3 was
    // taken out again.
    EXPECT_EQ(dispatcher_->GetDownloadTransferIds(""), (std::vector<std::string>{"d2"}));
}

TEST_F(DispatcherTest, PauseAndResumeRunTheSameObject)
{
    auto job = StartDownload("d1");
    // A resume of a running job changes nothing.
    dispatcher_->PushResumeActivateDownloadTransfer(DownloadRecord("d1"));
    Barrier();
    // Checked after the barrier, so the resume has been handled and the missing line means that it
    // was ignored, not that it is still queued.
    EXPECT_FALSE(record_.Has("IsResume d1 1"));

    Pause(job, true);
    // The three digits are the arguments of the job's Terminate. A pause sets the first one, and a
    // cancel leaves it at 0.
    EXPECT_TRUE(record_.Has("Terminate d1 100"));
    EXPECT_TRUE(dispatcher_->HasActivateDownloadTransferId("d1")) << "a paused job stays";
    dispatcher_->PushResumeActivateDownloadTransfer(DownloadRecord("d1"));
    Barrier();
    EXPECT_EQ(factory_->MadeCount("d1"), 1u);
    // Two runs of one made object: the resume started the paused job again and did not build a
    // replacement.
    EXPECT_EQ(record_.Count("Run d1"), 2);
    EXPECT_LT(record_.IndexOf("IsRetryTransfer d1 1"), record_.IndexOf("IsResume d1 1"));
    EXPECT_TRUE(job->IsRunning());

    // Pause or cancel of an id without a job does nothing.
    dispatcher_->PushPauseActivateTransfer(UploadRecord("nobody"));
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("nobody"), false, true);
    Barrier();
    EXPECT_EQ(factory_->MadeCount("nobody"), 0u);
}

// A resume without a job may be answered from storage, but the stored request must be of the kind
// the resume asks for. The crossed pairs and the unknown id must make nothing, and the matching
// pair then shows that the same stored upload can be rebuilt.
TEST_F(DispatcherTest, ResumeWithoutAJobRebuildsOnlyFromAStoredRequestOfItsKind)
{
    stored_->Store(UploadRecord("stored-up"));
    stored_->Store(DownloadRecord("stored-down"));
    // An upload resume for a stored download, and the other way round.
    dispatcher_->PushResumeActivateTransfer(UploadRecord("stored-down"));
    dispatcher_->PushResumeActivateDownloadTransfer(DownloadRecord("stored-up"));
    dispatcher_->PushResumeActivateTransfer(UploadRecord("missing"));
    Barrier();
    // The counts cannot be negative, so a sum of zero means that none of the three ids was made.
    EXPECT_EQ(factory_->MadeCount("stored-down") + factory_->MadeCount("stored-up") +
                  factory_->MadeCount("missing"),
              0u);

    auto itemRequest = UploadRecord("stored-up");
    dispatcher_->PushResumeActivateTransfer(itemRequest);
    Barrier();
    auto job = factory_->Command("stored-up");
    ASSERT_TRUE(job);
    // The rebuilt job gets the same two marks as a paused job that is resumed, so its run
    // continues the transfer as a retry.
    EXPECT_TRUE(record_.Has("IsRetryTransfer stored-up 1"));
    EXPECT_TRUE(record_.Has("IsResume stored-up 1"));
    EXPECT_TRUE(dispatcher_->HasActivateTransferId("stored-up"));
}

TEST_F(DispatcherTest, CancelsByCommandReachTheJobOrTheRetryScheduler)
{
    auto job = StartUpload("u1");
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("u1"), true, true);
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasActivateTransferId("u1"); }));
    // The last two digits carry the two flags of the push, both true here, and the leading 0 tells
    // the job that this is a cancel and not a pause.
    EXPECT_TRUE(record_.Has("Terminate u1 011"));

    // Held only by the retry scheduler: one cancel report under the held
    // transfer's own id, then it is forgotten.
    retry_->Hold(UploadRecord("held"));
    // The first flag says whether the cancel came by command. Without it the held transfer stays
    // with the scheduler, which is why the next push can still find it.
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("held"), false, false);
    Barrier();
    EXPECT_FALSE(record_.Has("PushYelCancel held")) << "not by command: nothing";
    dispatcher_->PushTerminateActivateTransfer(UploadRecord("held"), true, false);
    Barrier();
    // The count proves that the earlier cancel, sent without the flag, added no report, and that
    // this one added a single report.
    EXPECT_EQ(record_.Count("PushYelCancel held"), 1);
    EXPECT_TRUE(record_.Has("Retry.Remove held"));
    EXPECT_FALSE(dispatcher_->HasActivateTransferId("held"));
    EXPECT_FALSE(record_.Has("Run held"));

    // A download cancel finds only downloads among the held requests.
    retry_->Hold(UploadRecord("held-up"));
    // The id is held, but as an upload, so a cancel meant for downloads must leave it there.
    dispatcher_->PushTerminateActivateDownloadTransfer(DownloadRecord("held-up"), true, false);
    Barrier();
    EXPECT_FALSE(record_.Has("Retry.Remove held-up"));
    retry_->Hold(DownloadRecord("held-down"));
    dispatcher_->PushTerminateActivateDownloadTransfer(DownloadRecord("held-down"), true, false);
    Barrier();
    EXPECT_TRUE(record_.Has("PushYelCancel held-down"));
    EXPECT_TRUE(record_.Has("Retry.Remove held-down"));
}

// One table covers the four kinds, since a cancel of all has to keep the same order for each: tray
// first, then Terminate for every job of the kind, then the joins. Joining inside the first pass
// would make the later jobs run on while an earlier one winds down.
TEST_F(DispatcherTest, CancelAllOfAKindTellsTheTraysThenTerminatesAndJoinsEveryJob)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> start;
        std::function<void()> cancelAll;
        std::function<bool(const std::string&)> has;
        // The number the tray line must show for this kind, from 1 for command uploads to 4 for
        // page downloads.
        std::string trayType;
    };
    const Case cases[] = {
        {"command uploads",
         [&](const std::string& id) { dispatcher_->PushStartActivateTransfer(UploadRecord(id)); },
         [&] { dispatcher_->PushAllTerminateActivateTransfer(); },
         [&](const std::string& id) { return dispatcher_->HasActivateTransferId(id); }, "1"},
        {"command downloads",
         [&](const std::string& id) { dispatcher_->PushStartActivateDownloadTransfer(DownloadRecord(id)); },
         [&] { dispatcher_->PushAllTerminateActivateDownloadTransfer(); },
         [&](const std::string& id) { return dispatcher_->HasActivateDownloadTransferId(id); }, "2"},
        {"page uploads", [&](const std::string& id) { dispatcher_->PushStartWebpageUpload(PageUpload(id)); },
         [&] { dispatcher_->PushAllTerminateWebpageUpload(); },
         [&](const std::string& id) { return dispatcher_->HasWebpageUploadTransferID(id); }, "3"},
        {"page downloads",
         [&](const std::string& id) { dispatcher_->PushStartWebpageDownload(PageDownload(id)); },
         [&] { dispatcher_->PushAllTerminateWebpageDownload(); },
         [&](const std::string& id) { return dispatcher_->HasWebpageDownloadTransferID(id); }, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is not cleared between the cases, so the ids contain the kind's name;
        // otherwise a line from an earlier case could satisfy a later check. Two jobs are the
        // least that can show the order of telling and joining.
        const std::string a = std::string(c.what) + " a";
        const std::string b = std::string(c.what) + " b";
        c.start(a);
        c.start(b);
        Barrier();
        ASSERT_TRUE(c.has(a) && c.has(b));
        c.cancelAll();
        // A barrier is enough here, unlike after a single cancel: the dispatcher joins and removes
        // the jobs while it handles this one item, so they are gone before the next item is taken.
        Barrier();
        EXPECT_FALSE(c.has(a));
        EXPECT_FALSE(c.has(b));
        const int tray = record_.IndexOf("Tray.TrayTransferAllCancel " + c.trayType);
        // Checked by itself first, because a negative index would pass the comparison below
        // without the tray having been told.
        ASSERT_GE(tray, 0);
        EXPECT_LT(tray, record_.IndexOf("Terminate " + a + " 000"));
        // With jobs a and b the order must be Terminate a, Terminate b, join a. Ending them one by
        // one would give Terminate a, join a, Terminate b, and this comparison would fail.
        EXPECT_LT(record_.IndexOf("Terminate " + b + " 000"), record_.IndexOf("join " + a))
            << "every job is told before the first join";
    }
    EXPECT_TRUE(dispatcher_->GetDownloadTransferIds("").empty());
}

TEST_F(DispatcherTest, StopTerminatesEverythingBeforeTheFirstJoinAndHandlesNothingAfter)
{
    StartUpload("u1");
    StartDownload("d1");
    dispatcher_->PushStartWebpageUpload(PageUpload("pu1"));
    dispatcher_->PushStartWebpageDownload(PageDownload("pd1"));
    Barrier();
    // One paused job joins at once.
    Pause(factory_->Command("u1"), false);

    dispatcher_->PushAllTerminateTransfer();
    // Queued behind the stop item, so it must be dropped: the dispatcher's thread takes no further
    // item once it has handled the stop.
    dispatcher_->PushStartActivateTransfer(UploadRecord("late"));
    // Returns when the dispatcher's thread has ended, so the record is complete and the checks
    // below need no waiting.
    dispatcher_->join();

    const int firstJoin = record_.IndexOf("join u1");
    ASSERT_GE(firstJoin, 0);
    for (const char* id : {"u1", "d1", "pu1", "pd1"}) {
        EXPECT_LT(record_.IndexOf(std::string("Terminate ") + id + " 000"), firstJoin) << id;
        EXPECT_TRUE(record_.Has(std::string("join ") + id));
    }
    // The joins go table by table: command uploads, command downloads, page uploads, page
    // downloads.
    EXPECT_LT(record_.IndexOf("join u1"), record_.IndexOf("join d1"));
    EXPECT_LT(record_.IndexOf("join d1"), record_.IndexOf("join pu1"));
    EXPECT_LT(record_.IndexOf("join pu1"), record_.IndexOf("join pd1"));
    EXPECT_FALSE(record_.Has("Make upload late"));
    // A stop of the whole program differs from a cancel of one kind: the upload cancel is not
    // announced to the trays.
    EXPECT_FALSE(record_.Has("Tray.TrayTransferAllCancel 1"));
    EXPECT_FALSE(dispatcher_->HasActivateTransferId("u1"));
    EXPECT_TRUE(dispatcher_->GetDownloadTransferIds("").empty());
}

// A finished page job may be forgotten after two things have happened, in either order: its
// thread's erase item was handled, and a read picked up the final state. Whichever comes second
// removes the job, so a page can still learn how its transfer ended.
TEST_F(DispatcherTest, PageUploadEraseHandshakeInEitherOrder)
{
    // A poll between the start request and the job's creation.
    auto request = PageUpload("p1");
    {
        // Hold the dispatcher busy so that the start stays queued.
        dispatcher_->InsertCreatingWebpageTransferId("p1");
        std::wstring state;
        EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("p1", state));
        EXPECT_EQ(state, L"");
    }
    dispatcher_->PushStartWebpageUpload(request);
    Barrier();
    auto job = factory_->Page("p1");
    ASSERT_TRUE(job);
    // The mark is dropped once the job is in the table, so later polls are answered by the job
    // itself.
    EXPECT_FALSE(dispatcher_->FindCreatingWebpageTransferId("p1"));
    std::wstring state;
    EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("p1", state));
    EXPECT_EQ(state, L"{\"state\":1}");

    // Erase item first: the next read reports Complete and removes the job.
    job->Finish();
    // Becomes true when the dispatcher has handled the erase item. Waiting for it fixes the order
    // of this half: erase first, read second.
    ASSERT_TRUE(WaitUntil([&] { return job->CheckEraseThreadEvent(); }));
    // Cleared before the read, so that the text checked below must come from this call.
    state.clear();
    EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("p1", state));
    EXPECT_EQ(state, L"{\"state\":2}");
    EXPECT_TRUE(record_.Has("RemoveResumeDb p1"));
    EXPECT_TRUE(record_.Has("WriteLog p1 Upload complete event\r\n"));
    EXPECT_FALSE(dispatcher_->HasWebpageUploadTransferID("p1"));
    state.clear();
    // The read before this one removed the job, so the same question now finds nothing.
    EXPECT_FALSE(dispatcher_->GetWebpageUploadTransferState("p1", state));

    // Read first: the job stays, reads keep returning its final state, and
    // its erase item removes it.
    dispatcher_->PushStartWebpageUpload(PageUpload("p2"));
    Barrier();
    auto second = factory_->Page("p2");
    // Sets a final state while the job's thread still runs, so that the reads come before the
    // erase item.
    second->SetState(WEBPAGE_TRANSFER_ERROR);
    EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("p2", state));
    EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("p2", state));
    // Each read of a final state writes the log line again, so two reads give two lines; the reads
    // do not remove the job while its thread has not ended.
    EXPECT_EQ(record_.Count("WriteLog p2 Upload error event\r\n"), 2);
    EXPECT_TRUE(dispatcher_->HasWebpageUploadTransferID("p2"));
    second->Terminate(false, false, false); // its thread ends and asks to be forgotten
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasWebpageUploadTransferID("p2"); }));
    EXPECT_TRUE(record_.Has("join p2"));
}

// What a page start does depends on the job it finds under the same id, and uploads and downloads
// differ in one case: a completed upload whose state was not read is replaced, while a completed
// download in the same position is kept and the start is ignored.
TEST_F(DispatcherTest, PageStartsOverExistingJobs)
{
    // Upload: running → ignored; paused → same object resumed; ended with its
    // erase item seen but state unread → replaced.
    dispatcher_->PushStartWebpageUpload(PageUpload("pu"));
    dispatcher_->PushStartWebpageUpload(PageUpload("pu"));
    Barrier();
    EXPECT_EQ(factory_->MadeCount("pu"), 1u);
    auto first = factory_->Page("pu");
    dispatcher_->PushPauseWebpageUpload(PageUpload("pu"));
    ASSERT_TRUE(WaitUntil([&] { return first->IsPause() && !first->IsRunning(); }));
    dispatcher_->PushStartWebpageUpload(PageUpload("pu"));
    Barrier();
    EXPECT_EQ(factory_->MadeCount("pu"), 1u);
    EXPECT_TRUE(record_.Has("IsResume pu 1"));
    EXPECT_EQ(record_.Count("Run pu"), 2);
    first->Finish();
    // The start must come after the erase item was handled, or it could meet a job that still
    // counts as running and be ignored.
    ASSERT_TRUE(WaitUntil([&] { return first->CheckEraseThreadEvent(); }));
    dispatcher_->PushStartWebpageUpload(PageUpload("pu"));
    Barrier();
    ASSERT_EQ(factory_->MadeCount("pu"), 2u);
    // Index 1 is the second job made for the id. The first one stays at index 0 in the factory,
    // though the dispatcher has replaced it.
    EXPECT_TRUE(factory_->Page("pu", 1)->IsRunning());

    // Download: idle in Cancel → replaced; idle in Complete → ignored.
    dispatcher_->PushStartWebpageDownload(PageDownload("pd"));
    Barrier();
    auto download = factory_->Page("pd");
    download->Terminate(false, false, false);
    ASSERT_TRUE(WaitUntil([&] { return download->CheckEraseThreadEvent(); }));
    dispatcher_->PushStartWebpageDownload(PageDownload("pd"));
    Barrier();
    ASSERT_EQ(factory_->MadeCount("pd"), 2u);
    // The replacement must not leave the id in the list twice.
    EXPECT_EQ(dispatcher_->GetDownloadTransferIds(""), (std::vector<std::string>{"pd"}));
    auto replacement = factory_->Page("pd", 1);
    replacement->Finish();
    ASSERT_TRUE(WaitUntil([&] { return replacement->CheckEraseThreadEvent(); }));
    dispatcher_->PushStartWebpageDownload(PageDownload("pd"));
    Barrier();
    // Still two: the completed download was neither replaced nor run again, so its final state can
    // still be read.
    EXPECT_EQ(factory_->MadeCount("pd"), 2u);
}

// A paused job has no running thread that could report its own cancel, so the dispatcher does that
// work: it creates the cancel report first and then sends the erase event. Terminate is not called
// on the job.
TEST_F(DispatcherTest, PageCancelOfAPausedJobReportsAndForgetsIt)
{
    dispatcher_->PushStartWebpageDownload(PageDownload("pd"));
    Barrier();
    auto job = factory_->Page("pd");
    dispatcher_->PushPauseWebpageDownload(PageDownload("pd"));
    ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
    dispatcher_->PushTerminateWebpageDownload(PageDownload("pd"));
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasWebpageDownloadTransferID("pd"); }));
    EXPECT_LT(record_.IndexOf("CreateTransferCancelMftInfo pd"),
              record_.IndexOf("PushEraseTransferThreadEvent pd"));
    EXPECT_FALSE(record_.Has("Terminate pd 000"));
    EXPECT_TRUE(dispatcher_->GetDownloadTransferIds("").empty());
}

TEST_F(DispatcherTest, APageStartOrCancelSentWhileAPausedJobWindsDownActsOnTheIdleJob)
{
    // The page reads Pause while the job's thread is still inside its run;
    // the start or cancel it sends then waits for that thread.
    for (const bool cancel : {false, true}) {
        const std::string id = cancel ? "wind-cancel" : "wind-start";
        SCOPED_TRACE(id);
        StubBehaviour behaviour;
        // Keeps the job's thread inside its run after the state has changed to Pause, until
        // Release. That holds open a gap which would otherwise be too short to test.
        behaviour.holdAfterPause = true;
        factory_->SetBehaviour(id, behaviour);
        dispatcher_->PushStartWebpageUpload(PageUpload(id));
        Barrier();
        auto job = factory_->Page(id);
        ASSERT_TRUE(job);
        dispatcher_->PushPauseWebpageUpload(PageUpload(id));
        // Waits for the state alone, not for the end of the run as the fixture's Pause does, since
        // the point is to act in between.
        ASSERT_TRUE(WaitUntil([&] { return job->GetTransferState() == WEBPAGE_TRANSFER_PAUSE; }));
        EXPECT_TRUE(job->IsRunning());
        if (cancel)
            dispatcher_->PushTerminateWebpageUpload(PageUpload(id));
        else
            dispatcher_->PushStartWebpageUpload(PageUpload(id));
        // The stub records the join as it begins, so this line shows that the dispatcher is now
        // waiting for the held thread. A Barrier here would time out, because no further item is
        // handled until Release lets the thread end.
        ASSERT_TRUE(WaitUntil([&] { return record_.Has("join " + id); }));
        job->Release();
        if (cancel) {
            ASSERT_TRUE(WaitUntil([&] { return !dispatcher_->HasWebpageUploadTransferID(id); }));
            EXPECT_TRUE(record_.Has("CreateTransferCancelMftInfo " + id));
            EXPECT_FALSE(record_.Has("Terminate " + id + " 000"));
        } else {
            // The start took effect after the join: the same object runs a second time, with the
            // resume mark, and no new job is made.
            ASSERT_TRUE(WaitUntil([&] { return record_.Count("Run " + id) == 2; }));
            EXPECT_TRUE(record_.Has("IsResume " + id + " 1"));
            EXPECT_EQ(factory_->MadeCount(id), 1u);
            job->Finish();
            ASSERT_TRUE(WaitUntil([&] { return job->CheckEraseThreadEvent(); }));
        }
    }
}

// An erase item can reach the dispatcher while a job of that id is in a run, for example when it
// was resumed meanwhile. Joining it then would block the dispatcher until the transfer ends, so
// the item must be ignored.
TEST_F(DispatcherTest, EraseOfAJobStillInItsRunIsIgnored)
{
    auto command = StartUpload("u1");
    dispatcher_->PushStartWebpageUpload(PageUpload("p1"));
    Barrier();
    dispatcher_->PushEraseTransfer(UploadRecord("u1"));
    dispatcher_->PushEraseTransfer(PageUpload("p1"));
    Barrier();
    EXPECT_TRUE(dispatcher_->HasActivateTransferId("u1"));
    EXPECT_TRUE(dispatcher_->HasWebpageUploadTransferID("p1"));
    // The erase must not be noted on the page job either; a noted erase would let a later read of
    // a final state remove the job during its run.
    EXPECT_FALSE(factory_->Page("p1")->CheckEraseThreadEvent());
    EXPECT_TRUE(command->IsRunning());
}

TEST_F(DispatcherTest, DeliveriesAndLookups)
{
    StartUpload("u1");
    StartDownload("d1");
    StartDownload("d0");
    dispatcher_->PushStartWebpageUpload(PageUpload("pu"));
    dispatcher_->PushStartWebpageDownload(PageDownload("pd"));
    Barrier();

    // The calls are made while the array is being filled, in the order written, and their answers
    // are stored in told. By the time the loop runs they have all happened, so the loop just
    // compares answers and looks for the recorded lines. A null event means that there is no line
    // to look for.
    struct Case {
        const char* what;
        bool told;
        bool expected;
        const char* event;
    };
    const Case cases[] = {
        {"pause of a command job", dispatcher_->DeliveryTransferPause(TRANSFER_INFO_TYPE_UPLOAD, "u1"), true,
         "SetRunning u1 0"},
        {"pause of a page job", dispatcher_->DeliveryTransferPause(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "pu"),
         false, nullptr},
        {"start of a command job", dispatcher_->DeliveryTransferStart(TRANSFER_INFO_TYPE_UPLOAD, "u1"), true,
         "TrayTransferStart u1"},
        {"start of a page job", dispatcher_->DeliveryTransferStart(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "pd"),
         true, "TrayTransferStart pd"},
        {"start of no job", dispatcher_->DeliveryTransferStart(TRANSFER_INFO_TYPE_DOWNLOAD, "u1"), false,
         nullptr},
        {"completed", dispatcher_->DeliveryTransferCompleted(TRANSFER_INFO_TYPE_DOWNLOAD, "d1", L"{}"), true,
         "TrayTransferCompleted d1"},
        {"cancel of a page job",
         dispatcher_->DeliveryTransferCancel(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "pd", L"{\"x\":1}"), true,
         "TrayTransferCancel pd {\"x\":1}"},
        {"error", dispatcher_->DeliveryTransferError(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "pu", L"e"), true,
         "TrayTransferError pu e"},
        {"the wrong table", dispatcher_->DeliveryTransferCompleted(TRANSFER_INFO_TYPE_UPLOAD, "d1", L""),
         false, nullptr},
        {"no such kind", dispatcher_->DeliveryTransferError(TRANSFER_INFO_TYPE_BASE, "u1", L""), false,
         nullptr},
        {"files for a download", dispatcher_->AddDownloadFiles("d1", WValue(), true, L"t"), true,
         "AddDownloadFiles d1 1 t"},
        {"files for no download", dispatcher_->AddDownloadFiles("u1", WValue(), true, L"t"), false, nullptr},
        {"files for a page upload", dispatcher_->AddUploadFiles("pu", L"[]"), true, "AddMakeFilesInfo pu []"},
        {"files for no page upload", dispatcher_->AddUploadFiles("pd", L"[]"), false, nullptr},
        {"an answer", dispatcher_->SetAskResumeResult("pd", L"{\"type\":101}"), true,
         "SetAskResumeResult pd {\"type\":101}"},
        {"an answer for no page download", dispatcher_->SetAskResumeResult("pu", L"{}"), false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.told, c.expected) << c.what;
        if (c.event) {
            EXPECT_TRUE(record_.Has(c.event)) << c.what;
        }
    }
    EXPECT_EQ(record_.Count("LogSender.NotifyWait"), 1);
    EXPECT_TRUE(record_.Has("ConditionNotify pd"));

    // The id passed in is left out of the answer; the rest includes command and page downloads but
    // no uploads. d0 comes before d1 although it was started later.
    EXPECT_EQ(dispatcher_->GetDownloadTransferIds("d1"), (std::vector<std::string>{"d0", "pd"}));
    // An id that is not in the list leaves nothing out.
    EXPECT_EQ(dispatcher_->GetDownloadTransferIds("zz"), (std::vector<std::string>{"d0", "d1", "pd"}));
}

// A user runs at most kTransfersPerUser transfers at once: the rest wait,
// are shown waiting, and take the turns that user's ended or paused runs
// give back, in the order they came; another user's start runs at once, a
// waiting job that is cancelled is forgotten without a run, and a paused
// job sent again waits for a turn like any other.
TEST_F(DispatcherTest, EachUserRunsABoundedNumberOfTransfersAndTheRestWaitInOrder)
{
    constexpr std::int64_t kUser = 65534;
    const std::size_t turns = CActivateTransferManagerThread::kTransfersPerUser;
    const auto id = [](std::size_t index) { return "u" + std::to_string(index); };
    // Three more than the limit, one for each way out of the queue tested below: a turn freed by
    // an end, a turn freed by a pause, and a cancel while waiting.
    for (std::size_t i = 0; i < turns + 3; ++i)
        dispatcher_->PushStartWebpageDownload(PageDownload(id(i), kUser));
    // Pushed last, behind a user who already has jobs waiting, so it would not run if the limit
    // were shared between users.
    dispatcher_->PushStartWebpageDownload(PageDownload("other", 1000));
    Barrier();
    for (std::size_t i = 0; i < turns; ++i)
        EXPECT_TRUE(record_.Has("Run " + id(i))) << id(i);
    // A waiting job is already in the table, so polls and cancels can find it, though Run has not
    // been called.
    for (std::size_t i = turns; i < turns + 3; ++i) {
        EXPECT_FALSE(record_.Has("Run " + id(i))) << id(i);
        EXPECT_TRUE(record_.Has("ShowWaiting " + id(i))) << id(i);
        EXPECT_TRUE(dispatcher_->HasWebpageDownloadTransferID(id(i)));
    }
    EXPECT_TRUE(record_.Has("Run other"));

    struct Step {
        const char* label;
        std::function<void()> act;
        std::string runs;       // the job that gets the turn
        std::string stillWaits; // empty: none is left waiting
    };
    // With a limit of 3, u0 to u2 run and u3 to u5 wait. The end of u0 gives its turn to u3 while
    // u4 waits, and the pause of u1 then gives its turn to u4 while u5 waits.
    const Step steps[] = {
        {"a run ends", [&] { factory_->Page(id(0))->Finish(); }, id(turns), id(turns + 1)},
        {"a run is paused", [&] { dispatcher_->PushPauseWebpageDownload(PageDownload(id(1), kUser)); },
         id(turns + 1), id(turns + 2)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.act();
        EXPECT_TRUE(WaitUntil([&] { return record_.Has("Run " + step.runs); }));
        // Gives a wrongly started second job the chance to show up in the record before the check
        // that it did not run.
        Barrier();
        EXPECT_FALSE(record_.Has("Run " + step.stillWaits));
    }

    // Cancelled while it waits: gone at once, never run.
    dispatcher_->PushTerminateWebpageDownload(PageDownload(id(turns + 2), kUser));
    Barrier();
    EXPECT_FALSE(dispatcher_->HasWebpageDownloadTransferID(id(turns + 2)));
    EXPECT_FALSE(record_.Has("Run " + id(turns + 2)));

    // The paused job sent again waits for a turn; it runs when one is free.
    auto paused = factory_->Page(id(1));
    ASSERT_TRUE(WaitUntil([&] { return paused->IsPause() && !paused->IsRunning(); }));
    dispatcher_->PushStartWebpageDownload(PageDownload(id(1), kUser));
    Barrier();
    // The pause gave u1's turn away, so the limit is full again and the new start must wait. The
    // single run counted here is the one from before the pause.
    EXPECT_EQ(record_.Count("Run " + id(1)), 1);
    EXPECT_TRUE(record_.Has("ShowWaiting " + id(1)));
    // u2 has been running since the beginning, so its end frees the turn that u1 waits for.
    factory_->Page(id(2))->Finish();
    EXPECT_TRUE(WaitUntil([&] { return record_.Count("Run " + id(1)) == 2; }));
}

// A page job whose final state no poll reads is joined and forgotten once
// its end is kUnreadEndLife old, and not before; one whose end was read
// went at the read.
TEST_F(DispatcherTest, AnEndNobodyReadsIsForgottenAfterItsLife)
{
    // Puts the real clock and a zero shift back when the test is left, even through a failed
    // ASSERT, so that no later test runs on shifted time.
    struct ShiftedClock {
        ShiftedClock() { CTolvClock::SetSteadySource(ShiftedSteadyNow); }
        ~ShiftedClock()
        {
            CTolvClock::SetSteadySource(nullptr);
            g_steadyShiftSeconds = 0;
        }
    } clock;
    dispatcher_->PushStartWebpageDownload(PageDownload("unread"));
    Barrier();
    auto job = factory_->Page("unread");
    job->Finish();
    ASSERT_TRUE(WaitUntil([&] { return job->CheckEraseThreadEvent(); }));
    // Drops the test's own hold on the job before the dispatcher is expected to forget it.
    job.reset();
    const std::int64_t life =
        std::chrono::duration_cast<std::chrono::seconds>(CActivateTransferManagerThread::kUnreadEndLife)
            .count();

    // Five seconds short of the limit, which leaves room for the real time that passes during the
    // test. With a life of 600 seconds the shift would be 595, then 605.
    g_steadyShiftSeconds = life - 5;
    // The barrier also gives the dispatcher an item to handle at the shifted time, so it has had a
    // turn in which to look for old ends.
    Barrier();
    EXPECT_TRUE(dispatcher_->HasWebpageDownloadTransferID("unread"));

    g_steadyShiftSeconds = life + 5;
    Barrier();
    EXPECT_FALSE(dispatcher_->HasWebpageDownloadTransferID("unread"));
    EXPECT_TRUE(record_.Has("join unread"));
    EXPECT_EQ(dispatcher_->GetDownloadTransferIds(""), std::vector<std::string>{});
    std::wstring state;
    // After the job is forgotten a late poll gets false, as for an id that was not started.
    EXPECT_FALSE(dispatcher_->GetWebpageDownloadTransferState("unread", state));
}

} // namespace
