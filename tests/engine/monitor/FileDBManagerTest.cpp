#include <gtest/gtest.h>

#include "common/util/TextConversion.h"
#include "engine/monitor/FileDBManager.h"
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/engine/monitor/MonitorTestSupport.h"

namespace fs = boost::filesystem;

namespace {

using tolv::test::MakeFile;
using tolv::test::QueryValue;
using tolv::test::TempDir;

class FileDBManagerTest : public ::testing::Test {
protected:
    void SetUp() override { m_store->SetSqlitePath(m_dir.path()); }
    void TearDown() override { CFileDBManager::FreeInstance(); }
    std::string StoreFile(const std::string& id) const { return m_dir.file("fileInfo/" + id + "/fileData"); }

    TempDir m_dir;
    std::shared_ptr<CFileDBManager> m_store = CFileDBManager::Instance();
};

TEST_F(FileDBManagerTest, RecordsLooksUpAndReplacesByPath)
{
    ASSERT_TRUE(m_store->CreateFileTable("s1"));
    const std::wstring path = L"/data/it's here.txt";
    ASSERT_TRUE(m_store->InsertFileData("s1", path, L"it's here.txt", 10, L"abc"));
    ASSERT_TRUE(m_store->InsertFileData("s1", path, L"it's here.txt", 42, L"def"));
    EXPECT_EQ(QueryValue(StoreFile("s1"), "SELECT COUNT(*) FROM file_table;"), "1");
    EXPECT_EQ(QueryValue(StoreFile("s1"), "SELECT scheduleId FROM file_table;"), "s1");

    CFileData found;
    ASSERT_TRUE(m_store->SelectFileData("s1", path, found));
    EXPECT_EQ(found.GetFileSize(), 42u);
    EXPECT_EQ(found.GetIntegrity(), L"def");
    EXPECT_EQ(found.GetFileName(), L"it's here.txt");
    EXPECT_EQ(found.GetFilePath(), path);
    EXPECT_EQ(found.GetIdx(), -1);

    CFileData untouched;
    untouched.SetFileSize(7);
    EXPECT_FALSE(m_store->SelectFileData("s1", L"/data/other", untouched));
    EXPECT_EQ(untouched.GetFileSize(), 7u);

    // Two stores at once; closing one leaves the other; a closed store
    // answers nothing although its file is there.
    ASSERT_TRUE(m_store->CreateFileTable("s2"));
    ASSERT_TRUE(m_store->InsertFileData("s2", L"/b", L"b", 1, L""));
    m_store->CloseFileTable("s1");
    EXPECT_FALSE(m_store->SelectFileData("s1", path, found));
    EXPECT_FALSE(m_store->InsertFileData("s1", path, L"x", 1, L""));
    EXPECT_TRUE(m_store->SelectFileData("s2", L"/b", found));
}

TEST_F(FileDBManagerTest, DeletesOneStoreOrAllButPlainFiles)
{
    ASSERT_TRUE(m_store->CreateFileTable("s1"));
    ASSERT_TRUE(m_store->InsertFileData("s1", L"/a", L"a", 1, L""));
    m_store->DeleteFileInfoFile("s1");
    EXPECT_FALSE(fs::exists(StoreFile("s1")));
    EXPECT_FALSE(fs::exists(m_dir.file("fileInfo/s1")));
    ASSERT_TRUE(m_store->CreateFileTable("s1"));
    CFileData found;
    EXPECT_FALSE(m_store->SelectFileData("s1", L"/a", found));

    ASSERT_TRUE(m_store->CreateFileTable("s2"));
    MakeFile(m_dir.file("fileInfo/directoryMonitor"), "keep");
    MakeFile(m_dir.file("fileInfo/realTime"), "keep");
    m_store->DeleteFileDataDbFolder();
    EXPECT_FALSE(fs::exists(m_dir.file("fileInfo/s1")));
    EXPECT_FALSE(fs::exists(m_dir.file("fileInfo/s2")));
    EXPECT_TRUE(fs::exists(m_dir.file("fileInfo/directoryMonitor")));
    EXPECT_TRUE(fs::exists(m_dir.file("fileInfo/realTime")));
    EXPECT_FALSE(m_store->InsertFileData("s2", L"/a", L"a", 1, L""));
}

TEST_F(FileDBManagerTest, IdsThatAreNoPlainNameTouchNothing)
{
    MakeFile(m_dir.file("fileData"), "outside");
    MakeFile(m_dir.file("fileInfo/a/fileData"), "inside");
    for (const std::string& id :
         std::vector<std::string>{"..", ".", "", "a/b", "../x", std::string("a\0b", 3)}) {
        EXPECT_FALSE(m_store->CreateFileTable(id)) << id;
        m_store->DeleteFileInfoFile(id);
    }
    EXPECT_TRUE(fs::exists(m_dir.file("fileData")));
    EXPECT_TRUE(fs::exists(m_dir.file("fileInfo/a/fileData")));
    EXPECT_FALSE(fs::exists(m_dir.file("fileInfo/a/b")));
    EXPECT_FALSE(fs::exists(m_dir.file("x")));
}

} // namespace
