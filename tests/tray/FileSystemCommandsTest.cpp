// File-system queries and single-item commands, sent as raw messages to the
// dispatcher and checked against exact replies on a fixture tree.

#include "tray/commands/TolvTrayWebsocketModule.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <regex>
#include <sys/statvfs.h>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

std::string Reply(const std::string& message)
{
    CTolvTrayWebsocketModule module;
    bool isFile = false;
    return module.Run(message, nullptr, isFile);
}

// The message with "@" replaced by the fixture folder.
std::string At(const std::string& text, const std::string& root)
{
    return std::regex_replace(text, std::regex("@"), root);
}

class FileSystemCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tree.path();
        WriteWholeFile(tree.file("ten.bin"), "0123456789");
        WriteWholeFile(tree.file("five.txt"), "12345");
        WriteWholeFile(tree.file("report.txt"), "r");
        WriteWholeFile(tree.file("report(1).txt"), "r");
        WriteWholeFile(tree.file("archive.tar.gz"), "a");
        WriteWholeFile(tree.file("README"), "m");
        WriteWholeFile(tree.file(".profile"), "p");
        WriteWholeFile(tree.file("other.txt"), "o");
        fs::create_directory(root + "/folder");
        WriteWholeFile(tree.file("image.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    }

    std::uint64_t UserFree() const
    {
        struct statvfs info {};
        ::statvfs(root.c_str(), &info);
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    TempDir tree;
    std::string root;
};

TEST_F(FileSystemCommandsTest, QueriesAnswerExactly)
{
    struct Case {
        std::string message;
        std::string reply; // "#FREE" stands for the user's free space
    } cases[] = {
        {R"({"action":"existFile","filePath":"@/ten.bin","isOrigin":true})",
         R"({"value":true,"freeDiskSpace":#FREE})"},
        {R"({"action":"existFile","filePath":"@/missing","isOrigin":true})",
         R"({"value":false,"errorMessage":"ERROR_EXISTSDIR_NOT_EXISTS"})"},
        {R"({"action":"existFile","filePath":"@/ten.bin"})",
         R"({"value":false,"errorMessage":"ERROR_EXISTSDIR_INVALID_PATH"})"},
        {R"({"action":"existFile","filePath":"@/folder"})", R"({"value":true,"freeDiskSpace":#FREE})"},
        {R"({"action":"existFile","filePath":"@/new/deeper/still"})",
         R"({"value":true,"freeDiskSpace":#FREE})"},
        {R"({"action":"existFile","filePath":"no-such-first/second"})",
         R"({"value":false,"errorMessage":"ERROR_EXISTSDIR_NOT_EXISTS"})"},
        {R"({"action":"sameFile","filePath":"@/folder","fileSize":77})", R"({"value":true})"},
        {R"({"action":"sameFile","filePath":"@/ten.bin","fileSize":10})", R"({"value":true})"},
        {R"({"action":"sameFile","filePath":"@/ten.bin","fileSize":11})", R"({"value":false})"},
        {R"({"action":"sameFile","filePath":"@/missing","fileSize":0})", R"({"value":false})"},
        {R"({"action":"getDiskCapacity","path":"@/missing"})", R"({"value":false,"error":true})"},
        {R"({"action":"networkDrive","filePath":"@"})",
         R"({"_networkPath":"","_connectionName":"","_remainingPath":""})"},
        {R"({"action":"getNumberingFileName","filePath":"@/report.txt"})",
         R"({"value":true,"newFileName":"report(2).txt"})"},
        {R"({"action":"getNumberingFileName","filePath":"@/archive.tar.gz"})",
         R"({"value":true,"newFileName":"archive.tar(1).gz"})"},
        {R"({"action":"getNumberingFileName","filePath":"@/README"})",
         R"j({"value":true,"newFileName":"README(1)"})j"},
        {R"({"action":"getNumberingFileName","filePath":"@/.profile"})",
         R"({"value":true,"newFileName":"(1).profile"})"},
        {R"({"action":"getNumberingFileName","filePath":"@/missing"})", R"({"value":false})"},
        {R"({"action":"checkImageFile","filePath":"@/image.png"})", R"({"value":true})"},
        {R"({"action":"checkImageFile","filePath":"@/ten.bin"})", R"({"value":false})"},
        {R"({"action":"removeDirectoryMonitor","monitorId":"unknown"})", R"({"value":true})"},
    };
    // Free space moves while other programs write: it is checked apart.
    const std::regex freeNumber("\"freeDiskSpace\":[0-9]+");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(std::regex_replace(Reply(At(c.message, root)), freeNumber, "\"freeDiskSpace\":#FREE"),
                  c.reply);
    }
    // What the user may write, not the blocks kept for the superuser.
    const std::uint64_t before = UserFree();
    const std::string folderReply = Reply(At(R"({"action":"existFile","filePath":"@/folder"})", root));
    const std::uint64_t after = UserFree();
    std::smatch number;
    ASSERT_TRUE(std::regex_search(folderReply, number, std::regex("[0-9]+")));
    const std::uint64_t reported = std::stoull(number.str());
    const std::uint64_t slack = 256u << 20;
    EXPECT_LE(reported, std::max(before, after) + slack);
    EXPECT_GE(reported + slack, std::min(before, after));
    const std::string capacity = Reply(At(R"({"action":"getDiskCapacity","path":"@/ten.bin"})", root));
    EXPECT_TRUE(std::regex_match(capacity,
                                 std::regex(R"(\{"value":true,"totalSize":[1-9][0-9]*,"freeSize":[0-9]+\})")))
        << capacity;
}

TEST_F(FileSystemCommandsTest, SingleItemCommandsChangeOnlyWhatTheyName)
{
    EXPECT_EQ(Reply(At(R"({"action":"createFile","filePath":"@/five.txt"})", root)), R"({"value":true})");
    EXPECT_EQ(fs::file_size(root + "/five.txt"), 5u);
    EXPECT_EQ(Reply(At(R"({"action":"createFile","filePath":"@/five.txt","isTrunc":true})", root)),
              R"({"value":true})");
    EXPECT_EQ(fs::file_size(root + "/five.txt"), 0u);
    EXPECT_EQ(Reply(At(R"({"action":"createFile","filePath":"@/nowhere/x"})", root)), R"({"value":false})");

    EXPECT_EQ(Reply(At(R"({"action":"createDirectories","filePath":"@/ten.bin"})", root)),
              R"({"value":true})");
    EXPECT_EQ(Reply(At(R"({"action":"createDirectories","filePath":"@/a/b/c"})", root)), R"({"value":true})");
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    EXPECT_EQ(Reply(At(R"({"action":"createDirectories","filePath":"@/ten.bin/below"})", root)),
              R"({"value":false})");

    EXPECT_EQ(Reply(At(R"({"action":"createFolder","param":"{\"path\":\"@/x/y\"}"})", root)),
              At(R"({"value":true,"path":"@/x/y"})", root));
    EXPECT_TRUE(fs::is_directory(root + "/x/y"));
    EXPECT_EQ(Reply(R"({"action":"createFolder","param":"abc"})"),
              R"({"value": false, "error":"not parsed param"})");
    EXPECT_EQ(Reply(At(R"({"action":"createFolder","param":"{\"path\":\"@/ten.bin/z\"}"})", root)),
              At(R"({"value":false,"path":"@/ten.bin/z","error":"permission error"})", root));

    struct RenameCase {
        std::string source;
        std::string name;
        std::string errorType; // empty: renamed
    } renames[] = {
        {"@/missing", "n", "not exist src"},
        {"@/report.txt", "other.txt", "exist rename file"},
        {"@/report.txt", "../escaped.txt", "permission error rename file"},
        {"@/report.txt", "sub/x", "permission error rename file"},
        {"@/report.txt", "..", "permission error rename file"},
        {"@/report.txt", "renamed.txt", ""},
        {"@/folder", "folder2", ""},
    };
    for (const RenameCase& c : renames) {
        SCOPED_TRACE(c.name);
        const std::string source = At(c.source, root);
        const std::string reply =
            Reply(R"({"action":"renameFile","src":")" + source + R"(","rename":")" + c.name + R"("})");
        if (c.errorType.empty())
            EXPECT_EQ(reply, R"({"value":true})");
        else
            EXPECT_EQ(reply, R"({"value":false,"error":{"src":")" + source + R"(","rename":")" + c.name +
                                 R"(","errorType":")" + c.errorType + R"("}})");
    }
    EXPECT_EQ(ReadWholeFile(root + "/other.txt"), "o");
    EXPECT_FALSE(fs::exists(fs::path(root).parent_path() / "escaped.txt"));
    EXPECT_TRUE(fs::exists(root + "/renamed.txt"));
    EXPECT_TRUE(fs::is_directory(root + "/folder2"));
}

} // namespace
