#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <future>

namespace {

using namespace tolv::test;
using namespace std::chrono_literals;

enum class Place { Exists, Resumable, Neither };

void EmptyFolder(const std::string& folder)
{
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
        boost::filesystem::remove_all(it->path());
}

struct Outcome {
    bool download = true;
    bool resume = false;
    bool cancel = false;
    std::wstring newName;
};

class PageDownloadDuplicateTest : public PageJobFixture {
protected:
    std::shared_ptr<CWebpageDownloadTransferThread> Job(const std::string& id, const std::string& policy)
    {
        const std::wstring json = L"{\"files\":[{\"downloadUrl\":\"" + server_.Url("/f.txt") +
                                  L"\",\"printFileName\":\"f.txt\",\"fileSize\":5}],\"downloadPath\":\"" +
                                  Utf8ToWide(target_.path()) + L"\",\"resumeType\":\"" + Utf8ToWide(policy) +
                                  L"\",\"domain\":\"example.test\"}";
        auto job = std::make_shared<CWebpageDownloadTransferThread>(DownloadRequest(id, json),
                                                                    dispatcher_.get(), outbox_);
        EXPECT_TRUE(job->MakeFileList());
        return job;
    }

    std::shared_ptr<CDownloadFileInfo> Record(CWebpageDownloadTransferThread& job)
    {
        return std::dynamic_pointer_cast<CDownloadFileInfo>(job.GetFileList()->GetFileInfo(0));
    }

    void Prepare(Place place, CWebpageDownloadTransferThread& job)
    {
        if (place == Place::Exists)
            WriteBytes(target_.file("f.txt"), "older and longer");
        if (place == Place::Resumable) {
            // Another transfer of the same file left its partial file.
            auto other = Record(job);
            auto earlier = std::make_shared<CDownloadFileInfo>();
            earlier->SetUniqueId("earlier-file");
            earlier->SetRowId("earlier-row");
            earlier->SetFileName(other->GetFileName());
            earlier->SetNewFileName(other->GetFileName());
            earlier->SetFileSize(other->GetFileSize());
            earlier->SetDownloadPath(other->GetDownloadPath());
            earlier->SetTolvaneFileName(L"f.txt.tlv7");
            WriteBytes(target_.file("f.txt.tlv7"), "pa");
            CTransferInfoDBManager::Instance()->InsertDownloadResumeFileInfo("earlier", "example.test",
                                                                             earlier);
        }
    }

    Outcome Decide(CWebpageDownloadTransferThread& job)
    {
        Outcome outcome;
        auto record = Record(job);
        outcome.download = job.DuplicateFile(job.GetFileList(), record, outcome.resume, outcome.cancel);
        outcome.newName = record->GetNewFileName();
        return outcome;
    }
};

TEST_F(PageDownloadDuplicateTest, PolicyByPlaceTable)
{
    struct Case {
        const char* policy;
        Place place;
        bool download;
        const wchar_t* newName;
        bool asked;
    };
    const Case cases[] = {
        {"numbering", Place::Exists, true, L"f(1).txt", false},
        // Nothing at the name: another download's partial file does not
        // number it.
        {"numbering", Place::Resumable, true, L"f.txt", false},
        {"numbering", Place::Neither, true, L"f.txt", false},
        {"overwrite", Place::Exists, true, L"f.txt", false},
        {"overwrite", Place::Neither, true, L"f.txt", false},
        {"nosend", Place::Exists, false, L"f.txt", false},
        {"nosend", Place::Resumable, false, L"f.txt", false},
        {"nosend", Place::Neither, true, L"f.txt", false},
        {"relay", Place::Exists, true, L"f.txt", false},
        {"confirm", Place::Neither, true, L"f.txt", false},
        {"confirm", Place::Exists, true, L"f(1).txt", true},
        {"confirm", Place::Resumable, true, L"f.txt", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(static_cast<int>(c.place)));
        EmptyFolder(target_.path());
        tray_->SetReachable(false, false);
        auto job = Job("dup-" + std::to_string(n++), c.policy);
        Prepare(c.place, *job);
        const std::size_t before = tray_->Calls().size();
        const Outcome outcome = Decide(*job);
        EXPECT_EQ(outcome.download, c.download);
        EXPECT_EQ(outcome.newName, c.newName);
        EXPECT_FALSE(outcome.cancel);
        EXPECT_EQ(tray_->Calls().size() > before, c.asked);
        // An existing file is never touched by the decision itself.
        if (c.place == Place::Exists) {
            EXPECT_EQ(ReadBytes(target_.file("f.txt")), "older and longer");
        }
    }
}

TEST_F(PageDownloadDuplicateTest, AnswersOfTheUser)
{
    struct Case {
        const wchar_t* answer;
        bool download;
        const wchar_t* newName;
        bool cancel;
    };
    const Case cases[] = {
        {L"{\"type\":101}", true, L"f.txt", false},
        {L"{\"type\":104}", true, L"f(1).txt", false},
        {L"{\"type\":105}", false, L"f.txt", false},
        {L"{\"type\":5101}", true, L"f.txt", true},
        {L"{\"type\":103,\"filePath\":\"/elsewhere\",\"newFileName\":\"g.txt\"}", true, L"g.txt", false},
        // No usable answer: the taken name is not replaced.
        {L"{}", true, L"f(1).txt", false},
        {L"{\"type\":77}", true, L"f(1).txt", false},
        {L"not json", true, L"f(1).txt", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.answer));
        EmptyFolder(target_.path());
        tray_->SetReachable(true, true);
        tray_->SetAnswer(c.answer);
        auto job = Job("answer-" + std::to_string(n++), "confirm");
        Prepare(Place::Exists, *job);
        // The dispatcher does not hold this job: the answer is handed to it
        // directly, as the dispatcher would.
        tray_->SetDispatcher(nullptr);
        const std::size_t before = tray_->Calls().size();
        std::future<Outcome> decided = std::async(std::launch::async, [&] { return Decide(*job); });
        ASSERT_TRUE(WaitUntil([&] { return tray_->Calls().size() > before; }));
        job->SetAskResumeResult(c.answer);
        job->ConditionNotify();
        if (decided.wait_for(10s) != std::future_status::ready) {
            job->Terminate(false, false, false);
            FAIL() << "no decision";
        }
        const Outcome outcome = decided.get();
        EXPECT_EQ(outcome.download, c.download);
        EXPECT_EQ(outcome.newName, c.newName);
        EXPECT_EQ(outcome.cancel, c.cancel);
        tray_->SetDispatcher(dispatcher_.get());
    }
}

TEST_F(PageDownloadDuplicateTest, AnAllFilesAnswerIsKeptAndStoredForTheNextRun)
{
    tray_->SetReachable(true, true);
    auto job = Job("all", "confirm");
    Prepare(Place::Exists, *job);
    std::future<Outcome> decided = std::async(std::launch::async, [&] { return Decide(*job); });
    ASSERT_TRUE(WaitUntil([&] { return !tray_->Calls().empty(); }));
    job->SetAskResumeResult(L"{\"isCheckAll\":true,\"type\":105}");
    job->ConditionNotify();
    ASSERT_EQ(decided.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(decided.get().download);
    // The next duplicate is decided without a question.
    const std::size_t asked = tray_->Calls().size();
    EXPECT_FALSE(Decide(*job).download);
    EXPECT_EQ(tray_->Calls().size(), asked);
    bool allCheck = false;
    int type = -1;
    CTransferInfoDBManager::Instance()->GetDuplicationInfo("all", allCheck, type);
    EXPECT_TRUE(allCheck);
    EXPECT_EQ(type, 105);
}

TEST_F(PageDownloadDuplicateTest, AnAnswerGivenBeforeTheWaitIsNotLostAndAStrayOneIsIgnored)
{
    tray_->SetReachable(true, true);
    auto job = Job("early", "confirm");
    Prepare(Place::Exists, *job);
    // Given while nobody asks: dropped.
    job->SetAskResumeResult(L"{\"type\":105}");
    // The tray answers from inside the question, before the job waits.
    tray_->SetAnswer(L"{\"type\":101}");
    tray_->SetDeliver([&](const std::string&, const std::wstring& answer) {
        job->SetAskResumeResult(answer);
        job->ConditionNotify();
    });
    std::future<Outcome> decided = std::async(std::launch::async, [&] { return Decide(*job); });
    if (decided.wait_for(10s) != std::future_status::ready) {
        job->Terminate(false, false, false);
        FAIL() << "the early answer was lost";
    }
    const Outcome outcome = decided.get();
    EXPECT_TRUE(outcome.download);
    EXPECT_EQ(outcome.newName, L"f.txt");
    tray_->SetDeliver(nullptr);
}

TEST_F(PageDownloadDuplicateTest, TheWaitEndsWithoutATrayAndAtOnceOnTerminate)
{
    // Reached, but the tray process is gone: the wait ends at its next
    // check, within five seconds.
    tray_->SetReachable(true, false);
    tray_->SetAnswer(L"");
    auto job = Job("gone", "confirm");
    Prepare(Place::Exists, *job);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Decide(*job);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(outcome.download);
    EXPECT_EQ(outcome.newName, L"f(1).txt");

    // A tray that runs but never answers: a stop ends the wait at once.
    tray_->SetReachable(true, true);
    auto waiting = Job("stopped", "confirm");
    std::future<Outcome> decided = std::async(std::launch::async, [&] { return Decide(*waiting); });
    ASSERT_TRUE(WaitUntil([&] { return tray_->Calls().size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    waiting->Terminate(false, false, false);
    ASSERT_EQ(decided.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(decided.get().download);
}

} // namespace
