// The upload engine of this code base as the peer: whole upload jobs send
// files of several slices into the agent's "/upload" over HTTP and HTTPS,
// plain and encrypted (with the two-round key exchange at completion).
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

using namespace tolv::test;
namespace fs = boost::filesystem;

namespace {

// Runs complete upload jobs of the engine against the agent's receiver, once over HTTP and once
// over HTTPS as the bool parameter chooses. Send writes the source file, fills in the job settings
// and the file info, and runs the job to its end. The tests then compare the file in the receive
// folder with the bytes that were sent. The plain and the encrypted test differ mainly in the file
// info object they hand to Send.
class UploadEngineIntoReceiverTest : public LocalServerTest, public ::testing::WithParamInterface<bool> {
protected:
    std::wstring Url() const { return Utf8ToWide(GetParam() ? HttpsUrl("/upload") : HttpUrl("/upload")); }

    // Sends the file of that name with the content in one job; true when the
    // job completed.
    bool Send(const std::string& name, const std::string& content, std::shared_ptr<CUploadFileInfo> file)
    {
        WriteWholeFile(source.file(name), content);
        auto settings = std::make_shared<CPropertyDataBase>();
        // The name and the transport both go into the id, so no two jobs here share one.
        settings->SetTransferId(name + (GetParam() ? "-tls" : "-plain"));
        settings->SetBasicLog(true);
        settings->SetServerInfoUrl(Url());
        settings->SetUploadSliceSize(65536);
        settings->SetUploadSessionCount(3);
        settings->SetResumeInfoPath(resume.wpath());
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(Url());
        file->SetFilePath(Utf8ToWide(source.file(name)));
        file->SetFileName(Utf8ToWide(name));
        file->SetFileSize(content.size());
        auto list = std::make_shared<CFileInfoList>();
        if (!list->InsertFileInfo(file))
            return false;
        // Marks the list as complete before the job starts; no file is added later.
        list->IsFinishAdditionFile(true);
        CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
        bool completed = false;
        job.SetTransferCompletedCallback([&] { completed = true; });
        // The order matters: completed is set through a reference by the job's callback and is
        // read only after join has returned.
        return job.Run(false, false) && job.join() && completed && file->IsTransferCompleted();
    }

    // Without the i / 7 term the bytes would repeat every 256, and as 65536 is a multiple of 256
    // all slices would start alike, hiding a swapped one. With it byte 0 is 0 and byte 65536 is
    // 9362 & 0xff = 146.
    static std::string Content(std::size_t size, unsigned step)
    {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * step + i / 7) & 0xff);
        return content;
    }

    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TempDir source;
    TempDir resume;
};

// 327803 bytes make five full slices and a last one of 123 bytes, shared among three sessions.
TEST_P(UploadEngineIntoReceiverTest, AFileOfSeveralSlicesArrivesWhole)
{
    const std::string content = Content(5 * 65536 + 123, 131);
    EXPECT_TRUE(Send("engine.bin", content, std::make_shared<CUploadFileInfo>())) << ErrorLog();
    EXPECT_EQ(ReadWholeFile(dest.file("engine.bin")), content) << ErrorLog();
}

TEST_P(UploadEngineIntoReceiverTest, AnEncryptedFileIsDecryptedOnArrival)
{
    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 5 + 3);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i * 9 + 1);
    // 196685 bytes hold 12292 full blocks, so the padded size set below is 12293 * 16 = 196688. A
    // length that is already a multiple of 16 would gain a whole block.
    const std::string content = Content(3 * 65536 + 77, 31);
    auto file = std::dynamic_pointer_cast<CUploadFileInfo>(
        CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, key, iv));
    ASSERT_TRUE(file);
    // As the file-info producer sets it: the cipher text with its padding.
    std::dynamic_pointer_cast<CEncryptFileInfo>(file)->SetEncryptFileSize((content.size() / 16 + 1) * 16);
    EXPECT_TRUE(Send("secret.bin", content, file)) << ErrorLog();
    EXPECT_EQ(ReadWholeFile(dest.file("secret.bin")), content) << ErrorLog();
    EXPECT_FALSE(fs::exists(dest.file("secret.bin.tlven")));
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, UploadEngineIntoReceiverTest, ::testing::Values(false, true));

} // namespace
