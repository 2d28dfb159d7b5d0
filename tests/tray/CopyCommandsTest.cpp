// Copy, cut and remove of file lists on fixture trees, through the
// dispatcher with exact replies.

#include "tray/commands/TolvTrayWebsocketModule.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <regex>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

class CopyCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d = tree.path();
        WriteWholeFile(d + "/report.txt", "12345");
        fs::create_directories(d + "/photos/empty");
        fs::create_directories(d + "/photos/sub/deeper");
        WriteWholeFile(d + "/photos/a.jpg", "aa");
        WriteWholeFile(d + "/photos/sub/b.jpg", "bbb");
        WriteWholeFile(d + "/photos/sub/deeper/c.jpg", "c");
        fs::create_directories(d + "/out");
    }

    // Runs the action with the param object, "@" standing for the fixture.
    std::string Run(const std::string& action, const std::string& param)
    {
        const std::string escaped =
            std::regex_replace(std::regex_replace(param, std::regex("@"), d), std::regex("\""), "\\\"");
        CTolvTrayWebsocketModule module;
        bool isFile = false;
        const std::string reply =
            module.Run(R"({"action":")" + action + R"(","param":")" + escaped + R"("})", nullptr, isFile);
        return std::regex_replace(reply, std::regex(d), "@");
    }

    TempDir tree;
    std::string d;
};

// Contents arrive byte for byte, larger than any one read, and a new copy
// keeps the source's permission bits.
TEST_F(CopyCommandsTest, CopiedFilesKeepTheirBytesAndPermissions)
{
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 + (i >> 12));
    WriteWholeFile(d + "/photos/sub/large.bin", large);
    fs::permissions(d + "/photos/sub/large.bin", fs::owner_read | fs::owner_write | fs::group_read);
    fs::permissions(d + "/report.txt", fs::owner_all);
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/photos","@/report.txt"],"dest":"@/out"})"),
        R"({"value":true,"succeededFileCount":6,"totalFileCount":6,"info":[{"name":"photos","isFolder":true},{"name":"report.txt","size":5,"isFolder":false}]})");
    EXPECT_EQ(ReadWholeFile(d + "/out/photos/sub/large.bin"), large);
    EXPECT_EQ(ReadWholeFile(d + "/out/photos/sub/deeper/c.jpg"), "c");
    EXPECT_EQ(fs::status(d + "/out/photos/sub/large.bin").permissions(),
              fs::owner_read | fs::owner_write | fs::group_read);
    EXPECT_EQ(fs::status(d + "/out/report.txt").permissions(), fs::owner_all);
}

TEST_F(CopyCommandsTest, CopiesNameTheirCopiesAndCountWhatTheyHandled)
{
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/report.txt"],"dest":"@/missing"})"),
        R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"info":[],"error":[{"dest":"@/missing","errorType":"not exist dest"}]})");
    EXPECT_EQ(Run("copyFiles", R"({"dest":"@"})"),
              R"({"value":true,"succeededFileCount":0,"totalFileCount":0,"info":[]})");
    EXPECT_EQ(Run("copyFiles", "abc"), R"({"value": false, "error":"not parsed param"})");

    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/report.txt"],"dest":"@"})"),
        R"({"value":true,"succeededFileCount":1,"totalFileCount":1,"info":[{"name":"report - Copy.txt","size":5,"isFolder":false}]})");
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/report.txt"],"dest":"@"})"),
        R"({"value":true,"succeededFileCount":1,"totalFileCount":1,"info":[{"name":"report - Copy (2).txt","size":5,"isFolder":false}]})");

    // A folder into its own folder, given with a trailing "/": two files, an
    // empty folder and one more file below.
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/photos/"],"dest":"@"})"),
        R"({"value":true,"succeededFileCount":4,"totalFileCount":4,"info":[{"name":"photos - Copy","isFolder":true}]})");
    EXPECT_EQ(ReadWholeFile(d + "/photos - Copy/sub/deeper/c.jpg"), "c");
    EXPECT_TRUE(fs::is_directory(d + "/photos - Copy/empty"));
    EXPECT_NE(
        Run("copyFiles", R"({"value":["@/photos"],"dest":"@"})").find(R"x("name":"photos - Copy (2)")x"),
        std::string::npos);

    // An existing file is kept without "overwrite" and replaced with it.
    WriteWholeFile(d + "/out/report.txt", "old");
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/report.txt"],"dest":"@/out"})"),
        R"({"value":true,"succeededFileCount":1,"totalFileCount":1,"info":[{"name":"report.txt","size":3,"isFolder":false}]})");
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/report.txt"],"dest":"@/out","overwrite":true})"),
        R"({"value":true,"succeededFileCount":1,"totalFileCount":1,"info":[{"name":"report.txt","size":5,"isFolder":false}]})");

    // A folder whose copy exists already: its contents stay, and the items
    // after it are still handled. An empty item and a missing one fail.
    fs::create_directories(d + "/out/photos");
    fs::create_directories(d + "/lone");
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/photos","","@/nothing","@/lone"],"dest":"@/out"})"),
        R"({"value":false,"succeededFileCount":1,"totalFileCount":1,"info":[{"name":"photos","isFolder":true},{"name":"lone","isFolder":true}],"error":[{"src":"","dest":"@/out","errorType":"not exist src"},{"src":"@/nothing","dest":"@/out","errorType":"not exist src"}]})");
    EXPECT_FALSE(fs::exists(d + "/out/photos/a.jpg"));

    // A file given as itself under another spelling is never truncated.
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@//report.txt"],"dest":"@","overwrite":true})"),
        R"({"value":false,"succeededFileCount":0,"totalFileCount":1,"info":[],"error":[{"src":"@//report.txt","dest":"@","errorType":"permission error src"}]})");
    EXPECT_EQ(ReadWholeFile(d + "/report.txt"), "12345");

    // A destination inside the item itself would never end.
    EXPECT_EQ(
        Run("copyFiles", R"({"value":["@/photos"],"dest":"@/photos/sub"})"),
        R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"info":[],"error":[{"src":"@/photos","dest":"@/photos/sub","errorType":"permission error src"}]})");
    EXPECT_FALSE(fs::exists(d + "/photos/sub/photos"));
}

TEST_F(CopyCommandsTest, CutsMoveWhatTheyCanAndLeaveTheRest)
{
    WriteWholeFile(d + "/out/report.txt", "old");
    EXPECT_EQ(Run("cutFiles", R"({"value":["@/report.txt"],"dest":"@/out"})"),
              R"({"value":true,"succeededFileCount":1,"totalFileCount":1})");
    EXPECT_EQ(ReadWholeFile(d + "/out/report.txt"), "12345");
    EXPECT_FALSE(fs::exists(d + "/report.txt"));

    // One file of the tree is already there: it stays, everything else
    // moves, and emptied folders go.
    fs::create_directories(d + "/out/photos/sub");
    WriteWholeFile(d + "/out/photos/sub/b.jpg", "theirs");
    EXPECT_EQ(
        Run("cutFiles", R"({"value":["@/photos"],"dest":"@/out"})"),
        R"({"value":false,"succeededFileCount":3,"totalFileCount":4,"error":[{"src":"@/photos","dest":"@/out","errorType":"exist same file"}]})");
    EXPECT_EQ(ReadWholeFile(d + "/out/photos/sub/b.jpg"), "theirs");
    EXPECT_EQ(ReadWholeFile(d + "/photos/sub/b.jpg"), "bbb");
    EXPECT_EQ(ReadWholeFile(d + "/out/photos/sub/deeper/c.jpg"), "c");
    EXPECT_TRUE(fs::is_directory(d + "/out/photos/empty"));
    EXPECT_FALSE(fs::exists(d + "/photos/sub/deeper"));
    EXPECT_FALSE(fs::exists(d + "/photos/empty"));
    EXPECT_FALSE(fs::exists(d + "/photos/a.jpg"));

    // A whole nested tree leaves nothing behind.
    fs::create_directories(d + "/tree/x/y");
    WriteWholeFile(d + "/tree/x/y/z.txt", "z");
    EXPECT_EQ(Run("cutFiles", R"({"value":["@/tree"],"dest":"@/out"})"),
              R"({"value":true,"succeededFileCount":1,"totalFileCount":1})");
    EXPECT_FALSE(fs::exists(d + "/tree"));
    EXPECT_EQ(ReadWholeFile(d + "/out/tree/x/y/z.txt"), "z");

    EXPECT_EQ(
        Run("cutFiles", R"({"value":["@/out"],"dest":"@/out/tree"})"),
        R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"error":[{"src":"@/out","dest":"@/out/tree","errorType":"permission error src"}]})");
}

TEST_F(CopyCommandsTest, RemovesTakeLinksNotTheirTargets)
{
    fs::create_symlink(d + "/photos", d + "/link");
    fs::create_symlink(d + "/gone", d + "/dangling");
    EXPECT_EQ(Run("removeFiles", R"({"value":["@/report.txt","@/missing","@/link","@/dangling"]})"),
              R"({"value":true})");
    EXPECT_FALSE(fs::exists(d + "/report.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/link")));
    EXPECT_TRUE(fs::exists(d + "/photos/a.jpg"));
    EXPECT_TRUE(fs::is_symlink(d + "/dangling"));
    EXPECT_EQ(Run("removeFiles", R"({"value":["@/photos"]})"), R"({"value":true})");
    EXPECT_FALSE(fs::exists(d + "/photos"));
    EXPECT_EQ(Run("removeFiles", R"({"value":"@/out"})"), "{}");
    EXPECT_EQ(Run("removeFiles", R"({"value":[]})"), R"({"value":true})");
    EXPECT_TRUE(fs::exists(d + "/out"));
}

} // namespace
