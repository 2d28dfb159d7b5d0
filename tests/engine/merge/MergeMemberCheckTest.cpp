// Members that changed or went away after they were listed, before the merge
// job packed them: each fails alone with its file-access code (or, when the
// settings say so, the job ends at once) and never reaches a slice; every
// other member arrives whole, however the members' checks are spread over
// threads, and the job ends in error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>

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

enum class MemberChange { Grown, Removed };

struct ChangedMemberCase {
    const char* name;
    MemberChange change;
    bool cancelModified;
};

void PrintTo(const ChangedMemberCase& c, std::ostream* out)
{
    *out << c.name;
}

class MergeMemberCheckTest : public ::testing::TestWithParam<ChangedMemberCase> {};

// Members changed in the first slice, in the second and as the last one.
const std::set<int> kChangedMembers = {3, 120, 249};
constexpr int kMemberCount = 250;

TEST_P(MergeMemberCheckTest, AMemberChangedBeforePackingNeverReachesASlice)
{
    const ChangedMemberCase& c = GetParam();
    TransferTestServer server;
    TempDir source;
    TempDir resume;
    ASSERT_TRUE(server.started());
    const std::string transferId = std::string("merge-check-") + c.name;
    auto settings = JobSettings(transferId);
    settings->SetServerInfoUrl(server.Url("/up/info"));
    settings->SetUploadSliceSize(65536);
    settings->SetUploadSessionCount(3);
    settings->SetRetryTransferCount(0);
    settings->SetResumeInfoPath(Utf8ToWide(resume.path()));
    settings->IsCancelModifiedUploadFile(c.cancelModified);
    auto list = std::make_shared<CFileInfoList>();
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (int i = 0; i < kMemberCount; ++i) {
        paths.push_back(source.file("m" + std::to_string(i) + ".bin"));
        contents.push_back(PatternContent(100, static_cast<unsigned>(i + 1)));
        WriteWholeFile(paths.back(), contents.back());
        list->InsertUploadFileInfo(TRANSFER_MODE_PLAIN, server.Url("/up/files"), L"",
                                   Utf8ToWide(paths.back()), L"", false, false, false, nullptr, nullptr, L"",
                                   L"", "", "");
    }
    list->IsFinishAdditionFile(true);
    // Held here: the job lets go of the records it is done with.
    std::vector<std::shared_ptr<CUploadFileInfo>> records;
    for (const std::string& id : list->GetFileInfoOrder())
        records.push_back(std::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(id)));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kMemberCount));
    for (int i : kChangedMembers) {
        if (c.change == MemberChange::Grown)
            WriteWholeFile(paths[i], contents[i] + "more");
        else
            ASSERT_EQ(std::remove(paths[i].c_str()), 0);
    }

    auto record = std::make_shared<CMergeUploadFileInfo>();
    record->SetURL(server.Url("/up/files"));
    record->SetUniqueId(transferId);
    record->SetUniqueFileName(transferId);
    record->SetFilePath(Utf8ToWide(transferId));
    record->SetFileName(Utf8ToWide(transferId));
    CSlottedJob<CMergeUploadManagerThread> job(record, settings, list, CSpeedCheckData(), nullptr);
    std::atomic<int> errors{0};
    std::atomic<int> completed{0};
    job.SetTransferErrorCallback([&] { ++errors; });
    job.SetTransferCompletedCallback([&] { ++completed; });
    job.SetTransferErrorConfirmCallback([&](CTransferError&) {
        job.SetRetryTransfer(false);
        return true;
    });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());

    if (c.cancelModified) {
        EXPECT_EQ(errors.load(), 1);
        EXPECT_EQ(completed.load(), 0);
        return;
    }
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(completed.load(), 0);
    for (int i = 0; i < kMemberCount; ++i) {
        const std::string stored = ReadWholeFile(tolv::testserver::MemberPath(
            server.stateFolder(), transferId, transferId, "", "m" + std::to_string(i) + ".bin"));
        if (kChangedMembers.count(i) != 0) {
            EXPECT_TRUE(records[i]->IsTransferPass()) << i;
            EXPECT_FALSE(records[i]->IsTransferCompleted()) << i;
            EXPECT_TRUE(records[i]->IsTransferError()) << i;
            EXPECT_EQ(records[i]->GetErrorCode(), c.change == MemberChange::Grown ? L"20003" : L"20001") << i;
            EXPECT_TRUE(stored.empty()) << i;
        } else {
            EXPECT_TRUE(records[i]->IsTransferCompleted()) << i;
            EXPECT_TRUE(stored == contents[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Members, MergeMemberCheckTest,
                         ::testing::Values(ChangedMemberCase{"GrownPassed", MemberChange::Grown, false},
                                           ChangedMemberCase{"RemovedPassed", MemberChange::Removed, false},
                                           ChangedMemberCase{"GrownEndsTheJob", MemberChange::Grown, true}),
                         [](const ::testing::TestParamInfo<ChangedMemberCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
