// A member file that disappears after it was packed into a merge slice: it
// fails alone with the file-access code of a file that is gone, its slice
// goes without it, the other members complete, and the job ends in error
// without a question to its owner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolv::test;

TEST(MergeMemberGoneTest, AMemberDeletedAfterPackingIsAFileAccessError)
{
    TransferTestServer server;
    TempDir source;
    TempDir resume;
    ASSERT_TRUE(server.started());
    auto settings = JobSettings("merge-gone");
    settings->SetServerInfoUrl(server.Url("/up/info"));
    settings->SetUploadSliceSize(1024);
    settings->SetUploadSessionCount(2);
    settings->SetRetryTransferCount(0);
    settings->SetResumeInfoPath(Utf8ToWide(resume.path()));
    auto list = std::make_shared<CFileInfoList>();
    std::vector<std::string> members;
    for (int i = 0; i < 5; ++i) {
        members.push_back(source.file("m" + std::to_string(i) + ".bin"));
        WriteWholeFile(members.back(), PatternContent(700, static_cast<unsigned>(i + 1)));
        list->InsertUploadFileInfo(TRANSFER_MODE_PLAIN, server.Url("/up/files"), L"",
                                   Utf8ToWide(members.back()), L"", false, false, false, nullptr, nullptr,
                                   L"", L"", "", "");
    }
    list->IsFinishAdditionFile(true);
    // Held here: the job lets go of the records it is done with.
    std::vector<std::shared_ptr<CUploadFileInfo>> records;
    for (const std::string& id : list->GetFileInfoOrder())
        records.push_back(std::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(id)));
    auto record = std::make_shared<CMergeUploadFileInfo>();
    record->SetURL(server.Url("/up/files"));
    record->SetUniqueId("merge-gone");
    record->SetUniqueFileName("merge-gone");
    record->SetFilePath(L"merge-gone");
    record->SetFileName(L"merge-gone");
    CSlottedJob<CMergeUploadManagerThread> job(record, settings, list, CSpeedCheckData(), nullptr);

    // The first slice is stored once packed, before a sender reads it: its
    // first member goes then.
    std::once_flag removed;
    job.SetInsertFileSliceDBCallback([&](std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>) {
        std::call_once(removed, [&] { std::remove(members[0].c_str()); });
        return true;
    });
    std::mutex mutex;
    std::vector<std::pair<std::wstring, std::int32_t>> confirmations;
    std::atomic<int> errors{0};
    std::atomic<int> completed{0};
    job.SetTransferErrorCallback([&] { ++errors; });
    job.SetTransferCompletedCallback([&] { ++completed; });
    job.SetTransferErrorConfirmCallback([&](CTransferError& error) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            confirmations.emplace_back(error.GetErrorType(), error.GetStatusCode());
        }
        job.SetRetryTransfer(false);
        return true;
    });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());
    EXPECT_EQ(completed.load(), 0);
    EXPECT_EQ(errors.load(), 1);
    EXPECT_TRUE(confirmations.empty());
    ASSERT_EQ(records.size(), members.size());
    EXPECT_TRUE(records[0]->IsTransferError());
    EXPECT_EQ(records[0]->GetErrorCode(), L"20001");
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_TRUE(records[i]->IsTransferCompleted()) << i;
        EXPECT_TRUE(
            ReadWholeFile(tolv::testserver::MemberPath(server.stateFolder(), "merge-gone", "merge-gone", "",
                                                       "m" + std::to_string(i) + ".bin")) ==
            PatternContent(700, static_cast<unsigned>(i + 1)))
            << i;
    }
}

} // namespace
