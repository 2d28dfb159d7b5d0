// Slices that break off part-way and are sent again: the file's, the slices'
// and the job's byte counters end where a clean run ends them, and an
// encrypted slice's copy is removed only once its slice went through.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/http/TransferError.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolv::test;

// Runs a real upload job against a local test server that breaks off or redirects chosen slices,
// then compares the byte counters and the leftover encrypted copies with what an undisturbed
// upload gives. A RetryRun row supplies the script, which travels in the query of the info and
// file URLs, and the owner's answer when a failure is put to it. The one test body builds two
// files, runs the job to its end and only then reads file, slice, job and server state. A
// cancelled run returns early, because its counters are not final.
constexpr std::size_t kRetrySlice = 65536;

// A missing folder counts as 0, which lets plain runs share the final check for leftover copies.
// The error_code overloads keep boost from throwing; a failure during the walk ends the loop with
// the count reached so far.
std::size_t FilesIn(const std::string& folder)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    if (!fs::is_directory(folder, error))
        return 0;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

struct RetryRun {
    // Becomes the gtest name suffix as well as part of the transfer id, so it must be unique and
    // made of letters, digits or underscores.
    const char* name;
    bool encrypt;
    // The owner's answer to the first confirmation: retry or cancel.
    bool cancel;
    // The server's script; "{files}" stands for the URL of the upload verbs.
    std::string script;
    // Slices broken off by the server; confirmations asked.
    std::size_t broken;
    // False for the redirect rows: a 307 has to be followed without the owner hearing of it.
    bool asks;
};

// Slices 2 and 4 break off after 5000 of their bytes.
const char* const kDrops = "attachFile.at=2,4&attachFile.dropAfter=5000";

std::ostream& operator<<(std::ostream& out, const RetryRun& r)
{
    return out << r.name;
}

class UploadSenderRetryTest : public ::testing::TestWithParam<RetryRun> {
protected:
    TransferTestServer server;
    TempDir source;
    // The job puts encrypted copies in the "encrypt" folder below this one, which is where the
    // test counts them.
    TempDir resume;
};

TEST_P(UploadSenderRetryTest, CountersEndExactAndCopiesGoOnlyOnSuccess)
{
    const RetryRun& r = GetParam();
    ASSERT_TRUE(server.started());
    std::string query = "?" + r.script;
    const std::string::size_type placeholder = query.find("{files}");
    // The target is the bare upload URL without the script, so the request that follows the
    // redirect is not redirected again. 7 is the length of "{files}".
    if (placeholder != std::string::npos)
        query.replace(placeholder, 7, server.NarrowUrl("/up/files"));
    const std::string transferId = std::string("retry-") + r.name;
    auto settings = JobSettings(transferId);
    settings->SetServerInfoUrl(server.Url("/up/info" + query));
    settings->SetUploadSliceSize(kRetrySlice);
    // With one session the slices go out one after another, so the request numbers in the script
    // hit the same requests on each run.
    settings->SetUploadSessionCount(1);
    // No automatic retries: a broken slice goes to the confirm callback below, which decides
    // whether it is sent again.
    settings->SetRetryTransferCount(0);
    settings->SetResumeInfoPath(Utf8ToWide(resume.path()));
    // Key and IV have the AES-256-CBC sizes, 32 and 16 bytes. Both strings outlive the list and
    // the job, as the list is handed raw pointers into them.
    const std::string key = PatternContent(32, 5);
    const std::string iv = PatternContent(16, 6);
    if (r.encrypt) {
        settings->SetTransferMode(TRANSFER_MODE_ENCRYPT);
        settings->SetIsCrypt(true);
        settings->SetCryptKey(key);
        settings->SetCryptIV(iv);
    }
    // 196618 and 131072 bytes: four slices, the last of 10 bytes, and two slices, so six in all.
    // Encryption adds no slice, since the padding rides on the last one.
    const std::vector<std::size_t> sizes = {3 * kRetrySlice + 10, 2 * kRetrySlice};
    auto list = std::make_shared<CFileInfoList>();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = source.file("r" + std::to_string(i));
        WriteWholeFile(path, PatternContent(sizes[i], static_cast<unsigned>(i + 70)));
        list->InsertUploadFileInfo(
            r.encrypt ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN, server.Url("/up/files" + query), L"",
            Utf8ToWide(path), L"", false, false, false,
            r.encrypt ? reinterpret_cast<const unsigned char*>(key.data()) : nullptr,
            r.encrypt ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr, L"", L"", "", "");
    }
    list->IsFinishAdditionFile(true);
    // Kept from before the run so that the counters can be read from the same objects afterwards.
    std::vector<std::shared_ptr<CTransferFileInfo>> files;
    for (const std::string& id : list->GetFileInfoOrder())
        files.push_back(std::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(id)));

    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    std::atomic<bool> completed{false};
    std::atomic<int> asked{0};
    std::atomic<std::size_t> copiesWhenAsked{0};
    const std::string copies = resume.file("encrypt");
    job.SetTransferCompletedCallback([&] { completed = true; });
    // The copies are counted before the answer is given, while the failed slice still waits for
    // its decision. Only the first question takes this snapshot; later ones just repeat the
    // answer.
    job.SetTransferErrorConfirmCallback([&](CTransferError& error) {
        if (++asked == 1)
            copiesWhenAsked = FilesIn(copies);
        if (r.cancel)
            error.SetCancel(true);
        job.SetRetryTransfer(!r.cancel);
        return true;
    });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(job.join());
    const std::string log = ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_EQ(asked.load() > 0, r.asks) << log;
    if (r.encrypt && r.asks) {
        EXPECT_GE(copiesWhenAsked.load(), 1u) << "the failed slice's copy is kept for its retry";
    }

    if (r.cancel) {
        EXPECT_FALSE(completed) << log;
        // The broken slice was not sent: its copy stays for a later run.
        if (r.encrypt) {
            EXPECT_GE(FilesIn(copies), 1u);
        }
        return;
    }
    EXPECT_TRUE(completed) << log;
    std::uint64_t counted = 0;
    ASSERT_EQ(files.size(), sizes.size());
    for (const std::shared_ptr<CTransferFileInfo>& file : files) {
        ASSERT_TRUE(file);
        // Encrypted files count cipher bytes, padding included: 196618 becomes 196624 and 131072
        // becomes 131088. The job total is then 327712 instead of the plain 327690.
        const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
        const std::uint64_t size = encrypted ? encrypted->GetEncryptFileSize() : file->GetFileSize();
        counted += size;
        EXPECT_EQ(file->GetTransferBytes(), size) << WideToUtf8(file->GetFileName());
        // Bytes of a broken attempt must be taken back before the slice is sent again. If the 5000
        // bytes of one drop stayed counted, the first plain file would end at 201618 instead of
        // 196618.
        std::uint64_t sliceBytes = 0;
        for (std::int32_t i = 0; i < file->GetFileSliceCount(); ++i)
            sliceBytes += static_cast<std::uint64_t>(file->GetFileSliceFromIndex(i)->GetTotalTransferBytes());
        EXPECT_EQ(sliceBytes, size) << WideToUtf8(file->GetFileName());
    }
    EXPECT_EQ(job.GetTransferStatus()->GetTransferTotalBytes(), counted);
    EXPECT_EQ(FilesIn(copies), 0u) << "every copy goes once its slice went through";
    const ServerVerdict verdict = JudgeServer(server, transferId);
    EXPECT_TRUE(verdict.violations.empty()) << Describe(verdict);
    std::size_t broken = 0;
    // Counts the drops the server really made, so a run in which the script did not take effect
    // cannot pass as a successful retry.
    for (const UploadEvent& event : server.UploadEvents())
        broken +=
            event.transferId == transferId && event.verb == "attachFile" && event.Value("broken") == "1";
    EXPECT_EQ(broken, r.broken);
    if (!r.asks) {
        // Six slices and the one request sent on elsewhere.
        std::size_t requests = 0;
        for (const RecordedRequest& record : server.Records())
            requests +=
                record.Decoded("_action") == "attachFile" && record.Decoded("_transferId") == transferId;
        EXPECT_EQ(requests, 7u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UploadSenderRetryTest,
    ::testing::Values(RetryRun{"PlainRetried", false, false, kDrops, 2, true},
                      RetryRun{"EncryptedRetried", true, false, kDrops, 2, true},
                      RetryRun{"EncryptedCancelled", true, true, kDrops, 2, true},
                      // The server sends the second slice elsewhere once its
                      // bytes arrived: they are taken back and sent again.
                      RetryRun{"Redirected", false, false,
                               "attachFile.at=2&attachFile.status=307&attachFile.location={files}", 0, false},
                      RetryRun{"EncryptedRedirected", true, false,
                               "attachFile.at=2&attachFile.status=307&attachFile.location={files}", 0,
                               false}),
    [](const ::testing::TestParamInfo<RetryRun>& info) { return std::string(info.param.name); });

} // namespace
