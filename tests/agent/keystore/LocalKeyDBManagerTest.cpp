#include "agent/keystore/LocalKeyDBManager.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

class LocalKeyDBManagerTest : public ::testing::Test {
protected:
    TempDir folder;
    CLocalKeyDBManager store;

    void Open()
    {
        store.SetSqlitePath(folder.path());
        ASSERT_TRUE(store.CreateLocalKeyTable());
    }
};

TEST_F(LocalKeyDBManagerTest, StoresReplacesReadsAndDeletes)
{
    Open();
    EXPECT_TRUE(store.InsertLocalKey("name", "first"));
    EXPECT_TRUE(store.InsertLocalKey("name", "second"));
    EXPECT_EQ(store.SelectLocalKey("name"), "second");
    EXPECT_EQ(store.SelectLocalKey("never"), "");
    EXPECT_TRUE(store.DeleteLocalKey("name"));
    EXPECT_EQ(store.SelectLocalKey("name"), "");
    EXPECT_TRUE(store.DeleteLocalKey("not stored"));
}

TEST_F(LocalKeyDBManagerTest, TextsReachTheDatabaseUnchanged)
{
    Open();
    const char* texts[] = {"it's",   "a\"b",       "x'; DROP TABLE key_table; --", "SELECT * FROM key_table",
                           "日本語", "line\nbreak"};
    for (const char* text : texts) {
        EXPECT_TRUE(store.InsertLocalKey(text, text)) << text;
        EXPECT_EQ(store.SelectLocalKey(text), text) << text;
    }
    store.DeleteAllLocalKey();
    for (const char* text : texts)
        EXPECT_EQ(store.SelectLocalKey(text), "") << text;
}

TEST_F(LocalKeyDBManagerTest, EmptyNameOrValueIsRefused)
{
    Open();
    EXPECT_FALSE(store.InsertLocalKey("", "value"));
    EXPECT_FALSE(store.InsertLocalKey("name", ""));
    EXPECT_EQ(store.SelectLocalKey(""), "");
    EXPECT_FALSE(store.DeleteLocalKey(""));
}

TEST_F(LocalKeyDBManagerTest, ClosedStoreAnswersFalseOrEmpty)
{
    store.SetSqlitePath(folder.path());
    EXPECT_FALSE(store.InsertLocalKey("name", "value"));
    EXPECT_FALSE(store.DeleteLocalKey("name"));
    EXPECT_EQ(store.SelectLocalKey("name"), "");

    // A file where the folder should be: the store stays closed.
    WriteWholeFile(folder.file("blocked"), "x");
    CLocalKeyDBManager blocked;
    blocked.SetSqlitePath(folder.file("blocked"));
    EXPECT_FALSE(blocked.CreateLocalKeyTable());
    EXPECT_FALSE(blocked.InsertLocalKey("name", "value"));
}

TEST_F(LocalKeyDBManagerTest, ReopeningKeepsTheDatabaseAndItsRows)
{
    Open();
    ASSERT_TRUE(store.InsertLocalKey("name", "value"));
    EXPECT_TRUE(store.CreateLocalKeyTable());
    EXPECT_EQ(store.SelectLocalKey("name"), "value");
    store.CloseLocalKeyTable();
    EXPECT_EQ(store.SelectLocalKey("name"), "");

    CLocalKeyDBManager again;
    again.SetSqlitePath(folder.path());
    ASSERT_TRUE(again.CreateLocalKeyTable());
    EXPECT_EQ(again.SelectLocalKey("name"), "value");
}

TEST_F(LocalKeyDBManagerTest, OnlyTheOwnerCanReachTheStore)
{
    Open();
    ASSERT_TRUE(store.InsertLocalKey("name", "value"));
    EXPECT_EQ(ModeOf(folder.file("key")), 0700u);
    EXPECT_EQ(ModeOf(folder.file("key/key")), 0600u);
    for (const char* side : {"key/key-wal", "key/key-shm"})
        if (boost::filesystem::exists(folder.file(side))) {
            EXPECT_EQ(ModeOf(folder.file(side)) & 077, 0u) << side;
        }
}

TEST(LocalKeyDBManagerInstanceTest, FreeInstanceDropsTheSingleton)
{
    std::shared_ptr<CLocalKeyDBManager> first = CLocalKeyDBManager::Instance();
    EXPECT_EQ(first, CLocalKeyDBManager::Instance());
    CLocalKeyDBManager::FreeInstance();
    EXPECT_NE(first, CLocalKeyDBManager::Instance());
    CLocalKeyDBManager::FreeInstance();
}

} // namespace
