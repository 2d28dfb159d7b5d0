// The agent's file-system commands on a fixture tree, as root and as
// "nobody": existdir checks, file counts, folder creation, renaming,
// removal and disk capacity.

#include "agent/command/FileSystemResults.h"

#include "common/text/CommandErrorMessages.h"
#include "tests/agent/command/FileCommandFixture.h"

#include <sys/statvfs.h>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

class AgentFileSystemCommandsTest : public FileCommandFixture {
protected:
    void SetUp() override
    {
        FileCommandFixture::SetUp();
        fs::create_directories(d + "/dir/sub");
        WriteWholeFile(d + "/dir/one", "1");
        WriteWholeFile(d + "/dir/two", "22");
        WriteWholeFile(d + "/dir/sub/three", "333");
        WriteWholeFile(d + "/dir/sub/.hidden", "4");
        WriteWholeFile(d + "/dir/sub/five", "5");
        WriteWholeFile(d + "/file.txt", "text");
        fs::create_directories(d + "/locked");
        WriteWholeFile(d + "/locked/x", "x");
        ::chmod((d + "/locked").c_str(), 0700);
        fs::create_directories(d + "/readonly");
        WriteWholeFile(d + "/readonly/kept", "k");
        ::chmod((d + "/readonly").c_str(), 0555);
        ::chmod((d + "/dir").c_str(), 0777);
    }

    std::string Outcome(const std::string& path, bool origin, const FixedFolders& folders = {}) const
    {
        const ExistDirOutcome outcome =
            CheckExistDir(Utf8ToWide(std::regex_replace(path, std::regex("@"), d)), origin, folders);
        return outcome.ok ? "ok" : WideToUtf8(outcome.errorCode);
    }
};

std::string Word(const wchar_t* word)
{
    return WideToUtf8(word);
}

// Free bytes with the superuser's reserve, as the commands count them.
std::uint64_t FreeBytes(const std::string& path)
{
    struct statvfs info {};
    ::statvfs(path.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
}

TEST_F(AgentFileSystemCommandsTest, ExistDirChecksOriginsAndDestinations)
{
    const FixedFolders fixed{true, Utf8ToWide(d + "//dir"), Utf8ToWide(d + "/dir/sub")};
    const struct {
        const char* path;
        bool origin;
        bool fixedFolders;
        bool asNobody;
        std::string outcome;
    } cases[] = {
        {"", true, false, false, ""},
        {"", false, false, false, ""},
        {"@/dir", true, false, false, "ok"},
        {"@/file.txt", true, false, false, "ok"},
        {"@/missing", true, false, false, Word(ERROR_NOT_EXISTS_PATH)},
        {"@/file.txt/below", true, false, false, Word(ERROR_NOT_EXISTS_PATH)},
        {"@/file.txt", false, false, false, Word(ERROR_INVALID_PATH)},
        {"@/dir/new/deeper", false, false, false, "ok"},
        {"no/such/relative/folder", false, false, false, Word(ERROR_NOT_EXISTS_PATH)},
        {"@/dir", true, true, false, "ok"},
        {"@/dir/", true, true, false, Word(ERROR_PERMISSION_DEFINED)},
        {"@/file.txt", true, true, false, Word(ERROR_PERMISSION_DEFINED)},
        {"@/dir", false, true, false, Word(ERROR_PERMISSION_DEFINED)},
        {"@/dir/sub", false, true, false, "ok"},
        {"@/locked", true, false, true, Word(ERROR_READ_PERMISSION)},
        {"@/locked", false, false, true, Word(ERROR_READ_PERMISSION)},
        {"@/readonly", true, false, true, "ok"},
        {"@/readonly", false, false, true, Word(ERROR_WRITE_PERMISSION)},
        {"@/readonly/new", false, false, true, Word(ERROR_WRITE_PERMISSION)},
        {"@/dir/new", false, false, true, "ok"},
        {"@/locked/x", true, false, true, Word(ERROR_PERMISSION_DEFINED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.origin ? " origin" : " destination"));
        const FixedFolders folders = c.fixedFolders ? fixed : FixedFolders{};
        const auto check = [&] { return Outcome(c.path, c.origin, folders); };
        if (c.asNobody && !MayBecomeNobody())
            continue;
        EXPECT_EQ(c.asNobody ? AsNobody(check) : check(), c.outcome);
    }
}

TEST_F(AgentFileSystemCommandsTest, ExistDirAnswersByPlatformVersion)
{
    EXPECT_EQ(ExistDirResult(Param(R"({"path":"@/dir"})"), L"", true, {}), L"true");
    EXPECT_EQ(ExistDirResult(Param(R"({"path":""})"), L"", true, {}), L"false");
    EXPECT_EQ(ExistDirResult(Param(R"({"path":""})"), L"9.2.19.2808", true, {}),
              L"{\"value\":false,\"errorMessage\":\"\",\"changeRelayTransfer\":false}");
    EXPECT_EQ(Short(ExistDirResult(Param(R"({"path":"@/file.txt"})"), L"9.2.19.2808", false, {})),
              R"({"value":false,"errorMessage":"ERROR_EXISTSDIR_INVALID_PATH","changeRelayTransfer":false})");

    // A file's free space is that of its folder, the reserve included.
    WDocument result;
    ASSERT_TRUE(
        ParseJson(result, ExistDirResult(Param(R"({"path":"@/file.txt"})"), L"9.2.19.2808", true, {})));
    EXPECT_TRUE(JsonMember(result, L"value").IsTrue());
    const std::int64_t reported = JsonMember(result, L"freeDiskSpace").GetInt64();
    const std::int64_t measured = static_cast<std::int64_t>(FreeBytes(d));
    EXPECT_LT(std::llabs(reported - measured), 256LL << 20); // other tests write meanwhile

    // The HTTP form only asks whether something is there.
    const struct {
        std::wstring param;
        bool answer;
    } http[] = {
        {L"{\"action\":\"existdir\",\"path\":\"@/file.txt\"}", true},
        {L"{\"action\":\"existdir\",\"path\":\"@/readonly\"}", true},
        {L"{\"action\":\"existdir\",\"path\":\"@/missing\"}", false},
        {L"{\"action\":\"existdir\",\"path\":\"\"}", false},
        {L"{\"path\":\"@/file.txt\"}", false},
        {L"{\"action\":\"fileCount\",\"path\":\"@/file.txt\"}", false},
        {L"not json", false},
    };
    for (const auto& c : http) {
        const std::wstring param = Utf8ToWide(std::regex_replace(WideToUtf8(c.param), std::regex("@"), d));
        EXPECT_EQ(ExistDirHttp(param), c.answer) << WideToUtf8(c.param);
    }
}

TEST_F(AgentFileSystemCommandsTest, FileCountCountsRegularFilesBelow)
{
    fs::create_symlink(d + "/dir/sub", d + "/dir/link-to-sub");
    fs::create_symlink(d + "/missing", d + "/dir/dangling");
    const struct {
        std::string param;
        std::wstring socket;
    } cases[] = {
        {R"({"path":"@/dir"})", L"5"},     {R"({"path":"@/dir/"})", L"5"}, {R"({"path":"@/file.txt"})", L"0"},
        {R"({"path":"@/missing"})", L"0"}, {R"({"path":""})", L"0"},       {R"({})", L"0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileCountResult(Param(c.param)), c.socket) << c.param;

    const std::string dir = d + "/dir";
    EXPECT_EQ(FileCountHttp(Utf8ToWide(R"({"action":"fileCount","path":")" + dir + R"("})")), 5);
    EXPECT_EQ(FileCountHttp(Utf8ToWide(R"({"action":"existdir","path":")" + dir + R"("})")), 0);
    EXPECT_EQ(FileCountHttp(L"{\"action\":\"fileCount\""), 0);
    if (MayBecomeNobody()) {
        EXPECT_EQ(AsNobody([&] {
                      return std::to_string(FileCountHttp(
                          Utf8ToWide(R"({"action":"fileCount","path":")" + d + R"(/locked"})")));
                  }),
                  "0");
    }
}

TEST_F(AgentFileSystemCommandsTest, CreateFolderMakesMissingLevelsOnly)
{
    const struct {
        std::string param;
        std::string result;
        bool asNobody;
    } cases[] = {
        {R"({"path":"@/dir/a/b/c"})", R"({"value":true,"path":"@/dir/a/b/c"})", false},
        {R"({"path":"@/dir/a/b/c"})", R"({"value":true,"path":"@/dir/a/b/c"})", false},
        {R"({"path":"@/file.txt"})", R"({"value":false,"path":"@/file.txt","error":"permission error"})",
         false},
        {R"({"path":""})", R"({"value":false,"path":"","error":"permission error"})", false},
        {R"({"path":"@/readonly/new"})",
         R"({"value":false,"path":"@/readonly/new","error":"permission error"})", true},
        {R"({"path":"@/locked/new"})", R"({"value":false,"path":"@/locked/new","error":"permission error"})",
         true},
    };
    for (const auto& c : cases) {
        const auto run = [&] { return Short(CreateFolderResult(Param(c.param))); };
        if (c.asNobody && !MayBecomeNobody())
            continue;
        EXPECT_EQ(c.asNobody ? AsNobody(run) : run(), c.result) << c.param;
    }
    EXPECT_TRUE(fs::is_directory(d + "/dir/a/b/c"));
    EXPECT_EQ(ReadWholeFile(d + "/file.txt"), "text");
    EXPECT_FALSE(fs::exists(d + "/readonly/new"));
}

TEST_F(AgentFileSystemCommandsTest, RenameFileStaysInItsFolderAndNeverReplaces)
{
    fs::create_directories(d + "/dir/sub/inner");
    const struct {
        std::string param;
        std::string result;
        bool asNobody;
    } cases[] = {
        {R"({"src":"@/dir/one","rename":"uno"})", R"({"value":true})", false},
        {R"({"src":"@/dir/two","rename":"uno"})",
         R"({"value":false,"error":{"src":"@/dir/two","rename":"uno","errorType":"exist rename file"}})",
         false},
        {R"({"src":"@/dir/missing","rename":"anything"})",
         R"({"value":false,"error":{"src":"@/dir/missing","rename":"anything","errorType":"not exist src"}})",
         false},
        {R"({"src":"@/dir/two","rename":"sub/inner/deux"})", R"({"value":true})", false},
        {R"({"src":"@/readonly/kept","rename":"gone"})",
         R"({"value":false,"error":{"src":"@/readonly/kept","rename":"gone","errorType":"permission error rename file"}})",
         true},
        {R"({"src":"@/locked/x","rename":"y"})",
         R"({"value":false,"error":{"src":"@/locked/x","rename":"y","errorType":"permission error src"}})",
         true},
    };
    for (const auto& c : cases) {
        const auto run = [&] { return Short(RenameFileResult(Param(c.param))); };
        if (c.asNobody && !MayBecomeNobody())
            continue;
        EXPECT_EQ(c.asNobody ? AsNobody(run) : run(), c.result) << c.param;
    }
    EXPECT_EQ(ReadWholeFile(d + "/dir/uno"), "1");
    EXPECT_EQ(ReadWholeFile(d + "/dir/sub/inner/deux"), "22");
    EXPECT_EQ(ReadWholeFile(d + "/readonly/kept"), "k");
}

TEST_F(AgentFileSystemCommandsTest, RemoveFilesTakesWhatItMayAndSaysWhatNot)
{
    fs::create_symlink(d + "/dir", d + "/link");
    fs::create_symlink(d + "/missing", d + "/dangling");
    EXPECT_EQ(RemoveFilesResult(Param(R"({"value":"@/dir"})")), std::nullopt);
    EXPECT_EQ(RemoveFilesResult(Param(R"({"value":[]})")), std::optional<std::wstring>(L"{\"value\":true}"));
    EXPECT_EQ(Short(*RemoveFilesResult(Param(R"({"value":["@/link","@/missing","","@/dangling"]})"))),
              R"({"value":true})");
    EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/link")));
    EXPECT_TRUE(fs::exists(d + "/dir/one"));
    EXPECT_TRUE(fs::is_symlink(d + "/dangling"));

    ::chmod((d + "/dir/sub").c_str(), 0777);
    if (MayBecomeNobody()) {
        EXPECT_EQ(
            AsNobody([&] {
                return Short(*RemoveFilesResult(Param(R"({"value":["@/readonly/kept","@/dir/sub"]})")));
            }),
            R"({"value":false,"error":[{"path":"@/readonly/kept","errorType":"permission error src"}]})");
        EXPECT_TRUE(fs::exists(d + "/readonly/kept"));
        EXPECT_FALSE(fs::exists(d + "/dir/sub"));
    }
    EXPECT_EQ(Short(*RemoveFilesResult(Param(R"({"value":["@/dir","@/file.txt"]})"))), R"({"value":true})");
    EXPECT_FALSE(fs::exists(d + "/dir"));
    EXPECT_FALSE(fs::exists(d + "/file.txt"));
}

TEST_F(AgentFileSystemCommandsTest, DiskCapacityMeasuresTheFileSystemOfThePath)
{
    struct statvfs info {};
    ASSERT_EQ(::statvfs(d.c_str(), &info), 0);
    const std::uint64_t total = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    for (const char* path : {"@/file.txt", "@/dir", "@/dir/"}) {
        WDocument result;
        ASSERT_TRUE(ParseJson(result, DiskCapacityResult(Param(std::string(R"({"path":")") + path + "\"}"))));
        EXPECT_TRUE(JsonMember(result, L"value").IsTrue()) << path;
        EXPECT_EQ(JsonMember(result, L"totalSize").GetUint64(), total) << path;
        const std::int64_t reported = static_cast<std::int64_t>(JsonMember(result, L"freeSize").GetUint64());
        EXPECT_LT(std::llabs(reported - static_cast<std::int64_t>(FreeBytes(d))), 256LL << 20) << path;
    }
    for (const char* param : {R"({"path":"@/missing"})", R"({"path":""})"})
        EXPECT_EQ(DiskCapacityResult(Param(param)), L"{\"value\":false,\"error\":true}") << param;
}

} // namespace
