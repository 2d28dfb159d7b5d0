// A page upload keeps each completed file's end entry from its own record,
// so that the completed run's result need not read every stored row back:
// the kept result must be the walk's over the rows, byte for byte.
#include "engine/pagejob/PageJobResults.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "tests/engine/database/DatabaseTestSupport.h"

namespace tolv::test {
namespace {

const std::string kTransfer = "kept-upload";
const std::string kRun = "run-1";

class PageUploadKeptEntryTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateUploadFileInfoTable(kTransfer));
    }

    // A completed file of the job, its source in the test's folder unless
    // it is gone (a removed copy).
    std::shared_ptr<CUploadFileInfo> Completed(std::shared_ptr<CUploadFileInfo> file, const std::string& name,
                                               bool present)
    {
        const std::string path = sources.file(name);
        if (present)
            std::ofstream(path) << "bytes of " << name;
        file->SetUniqueId("unique-" + std::to_string(++m_made));
        file->SetRowId("row-" + std::to_string(m_made));
        file->SetControlId("box");
        file->SetURL(L"https://transfer.example/upload?x=1");
        file->SetFilePath(Utf8ToWide(path));
        file->SetFileName(Utf8ToWide(name));
        file->SetFileSize(4096);
        file->SetTransferCompleted(true);
        // Microseconds the row keeps only in whole milliseconds.
        file->SetTotalTransferTime(boost::posix_time::microseconds(1500999));
        file->SetFileTransferTime(boost::posix_time::microseconds(999));
        return file;
    }

    TempDir sources;

private:
    int m_made = 0;
};

TEST_F(PageUploadKeptEntryTest, TheKeptResultIsTheWalksOverTheStoredRows)
{
    std::vector<std::shared_ptr<CFileInfo>> files;
    files.push_back(Completed(std::make_shared<CUploadFileInfo>(), "plain.bin", true));
    {
        auto file = Completed(std::make_shared<CUploadFileInfo>(), "Übersicht \"q\".pdf", true);
        file->SetNewFileName(L"server name.pdf");
        file->SetServerFilePath(L"/remote/dir");
        file->SetRootFolderName(L"up");
        file->SetPostData(L"field", L"välue");
        file->SetCustomValue(L"{\"k\":\"v\"}");
        files.push_back(file);
    }
    {
        auto file = Completed(std::make_shared<CEncryptFileInfo>(), "secret.bin", true);
        file->SetCrypt(true);
        std::dynamic_pointer_cast<CEncryptFileInfo>(file)->SetEncryptFileSize(4112);
        files.push_back(file);
    }
    files.push_back(Completed(std::make_shared<CUploadFileInfo>(), "removed copy.jpg", false));
    {
        auto file = Completed(std::make_shared<CUploadFileInfo>(), "folder", true);
        file->SetFolder(true);
        file->SetTotalTransferTime(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
        files.push_back(file);
    }
    ASSERT_TRUE(manager->InsertUploadFileInfos(kTransfer, kRun, files));

    const auto list = std::make_shared<CFileInfoList>();
    const std::map<std::wstring, std::wstring> settingsPostData{{L"page", L"1"}};
    CKeptEndEntries kept;
    for (const auto& file : files)
        kept.Listed(file->GetUniqueId());
    // Files complete out of their listed order.
    for (const std::size_t index : {2, 0, 4, 1, 3}) {
        WAllocator allocator;
        kept.Keep(files[index]->GetUniqueId(),
                  PageUploadKeptEndEntry(files[index], list, settingsPostData, 1, allocator));
    }
    const std::int32_t stored = manager->GetUploadFileInfoCount(kTransfer, kRun);
    ASSERT_EQ(stored, static_cast<std::int32_t>(files.size()));
    const std::optional<PageResult> result = kept.TakeResult(static_cast<std::size_t>(stored));
    ASSERT_TRUE(result.has_value());

    const PageResult walked = PageUploadEndResult(
        [&](const PageFileVisitor& visit) {
            for (const auto& file : manager->LoadUploadFileInfo(kTransfer, kRun, 0, stored))
                visit(file);
        },
        list, settingsPostData, kTransfer, false, true, false, 1);
    EXPECT_EQ(result->Whole(), walked.Whole());
    EXPECT_NE(walked.Whole().find("\"totalTransferTime\":1500000"), std::string::npos) << walked.Whole();
}

} // namespace
} // namespace tolv::test
