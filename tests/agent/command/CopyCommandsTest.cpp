// The agent's "copyFiles" and "cutFiles" on fixture trees: what a folder
// given against itself does, who may read, and the logged result.

#include "agent/command/CopyResults.h"

#include "tests/agent/command/FileCommandFixture.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

class AgentCopyCommandsTest : public FileCommandFixture {
protected:
    void SetUp() override
    {
        FileCommandFixture::SetUp();
        fs::create_directories(d + "/photos/empty");
        fs::create_directories(d + "/photos/sub");
        WriteWholeFile(d + "/photos/a.jpg", "aa");
        WriteWholeFile(d + "/photos/sub/b.jpg", "bbb");
        WriteWholeFile(d + "/f.txt", "12345");
        fs::create_directories(d + "/out");
    }

    std::string Copy(const std::string& param) { return Short(CopyFilesResult(Param(param))); }
    std::string Cut(const std::string& param) { return Short(CutFilesResult(Param(param))); }
};

// A destination inside the folder, however it is written, is refused for
// that folder alone; a folder cut into the folder that holds it stays as it
// is, its empty folders too; a file is never copied onto itself.
TEST_F(AgentCopyCommandsTest, AFolderNeverMeetsItself)
{
    fs::create_symlink(d + "/photos/sub", d + "/inside");
    const struct {
        bool cut;
        const char* param;
        const char* result;
    } cases[] = {
        {false, R"({"value":["@/photos"],"dest":"@/inside"})",
         R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"info":[],"error":[{"src":"@/photos","dest":"@/inside","errorType":"permission error src"}]})"},
        {false, R"({"value":["@/photos"],"dest":"@/photos/./sub/.."})",
         R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"info":[],"error":[{"src":"@/photos","dest":"@/photos/./sub/..","errorType":"permission error src"}]})"},
        {true, R"({"value":["@/photos"],"dest":"@/photos/sub"})",
         R"({"value":false,"succeededFileCount":0,"totalFileCount":0,"error":[{"src":"@/photos","dest":"@/photos/sub","errorType":"permission error src"}]})"},
        {true, R"({"value":["@/photos/"],"dest":"@/./"})",
         R"({"value":true,"succeededFileCount":3,"totalFileCount":3})"},
        {true, R"({"value":["@/photos/empty"],"dest":"@/photos/sub/.."})",
         R"({"value":true,"succeededFileCount":1,"totalFileCount":1})"},
        {false, R"({"value":["@/f.txt"],"dest":"@/.","overwrite":true})",
         R"({"value":false,"succeededFileCount":0,"totalFileCount":1,"info":[],"error":[{"src":"@/f.txt","dest":"@/.","errorType":"permission error src"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(c.cut ? Cut(c.param) : Copy(c.param), c.result);
        EXPECT_EQ(ReadWholeFile(d + "/photos/a.jpg"), "aa");
        EXPECT_EQ(ReadWholeFile(d + "/photos/sub/b.jpg"), "bbb");
        EXPECT_TRUE(fs::is_directory(d + "/photos/empty"));
        EXPECT_FALSE(fs::exists(d + "/photos/sub/photos"));
        EXPECT_EQ(ReadWholeFile(d + "/f.txt"), "12345");
    }
}

// The spec'd numbering of copies into the source's own folder, for files
// with and without an extension and for folders.
TEST_F(AgentCopyCommandsTest, CopiesIntoTheirOwnFolderAreNumbered)
{
    WriteWholeFile(d + "/f", "x");
    const std::string names[][3] = {
        {"f.txt", "f - Copy.txt", "f - Copy (2).txt"},
        {"f", "f - Copy", "f - Copy (2)"},
        {"photos", "photos - Copy", "photos - Copy (2)"},
    };
    for (const auto& row : names) {
        for (int round = 1; round <= 2; ++round) {
            const std::string result = Copy(R"({"value":["@/)" + row[0] + R"("],"dest":"@"})");
            EXPECT_NE(result.find("\"name\":\"" + row[round] + "\""), std::string::npos) << result;
            EXPECT_TRUE(fs::exists(d + "/" + row[round]));
        }
    }
    EXPECT_EQ(ReadWholeFile(d + "/photos - Copy (2)/sub/b.jpg"), "bbb");
    EXPECT_EQ(ReadWholeFile(d + "/f - Copy (2).txt"), "12345");
}

// What "nobody" may not read or write fails for that source alone.
TEST_F(AgentCopyCommandsTest, UnreadableSourcesFailAlone)
{
    if (!MayBecomeNobody())
        return;
    ::chmod((d + "/out").c_str(), 0777);
    WriteWholeFile(d + "/secret.txt", "s");
    ::chmod((d + "/secret.txt").c_str(), 0600);
    fs::create_directories(d + "/locked");
    WriteWholeFile(d + "/locked/x.txt", "x");
    ::chmod((d + "/locked").c_str(), 0700);
    const std::string result = AsNobody([this] {
        return Copy(R"({"value":["@/secret.txt","@/f.txt","@/photos","@/locked"],"dest":"@/out"})");
    });
    EXPECT_EQ(
        result,
        R"({"value":false,"succeededFileCount":4,"totalFileCount":5,"info":[{"name":"f.txt","size":5,"isFolder":false},{"name":"photos","isFolder":true},{"name":"locked","isFolder":true}],"error":[{"src":"@/secret.txt","dest":"@/out","errorType":"permission error src"},{"src":"@/locked","dest":"@/out","errorType":"permission error src"}]})");
    EXPECT_EQ(ReadWholeFile(d + "/out/photos/sub/b.jpg"), "bbb");
    EXPECT_FALSE(fs::exists(d + "/out/secret.txt"));
}

class AgentCopyLogTest : public CapturedLogTest {};

TEST_F(AgentCopyLogTest, TheResultIsLoggedAsSent)
{
    TempDir tree;
    WDocument param;
    ASSERT_TRUE(ParseJson(param, Utf8ToWide(R"({"value":[],"dest":")" + tree.path() + R"("})")));
    const std::wstring result = CutFilesResult(param);
    EXPECT_EQ(result, L"{\"value\":true,\"succeededFileCount\":0,\"totalFileCount\":0}");
    EXPECT_NE(ErrorLog().find(WideToUtf8(result) + "\r\n"), std::string::npos);
}

} // namespace
