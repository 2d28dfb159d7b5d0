// The file-system, copy and search commands reached through the command
// thread (cloud socket) and through "/command".
#include <filesystem>

#include "tests/agent/command/CommandTestSupport.h"

namespace tolv::test {
namespace {

class FileCommandFormsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        SetIds("U-1", "");
        std::filesystem::create_directories(tree.file("dir/sub"));
        WriteWholeFile(tree.file("dir/a.txt"), "abc");
        WriteWholeFile(tree.file("dir/sub/b.log"), "defg");
    }

    // The results of one socket command, in the order they were sent.
    std::vector<std::string> Socket(const std::string& action, const std::string& param)
    {
        const std::size_t before = cloud->Results().size();
        EXPECT_TRUE(RunCommand(Command(action, "U-1", param)));
        const std::vector<std::string> results = cloud->Results();
        return std::vector<std::string>(results.begin() + static_cast<std::ptrdiff_t>(before), results.end());
    }

    std::string Path(const std::string& name) const { return tree.file(name); }

    TempDir tree;
};

TEST_F(FileCommandFormsTest, OverTheSocket)
{
    const std::string dir = Path("dir");
    const struct {
        std::string action, param, result;
    } cases[] = {
        {"existdir", R"({"path":")" + dir + R"("})", "true"},
        {"existdirOrigin", R"({"path":")" + Path("missing") + R"("})", "false"},
        {"existdirDestination", R"({"path":")" + dir + R"("})", "true"},
        {"fileCount", R"({"path":")" + dir + R"("})", "2"},
        {"createFolder", R"({"path":")" + Path("made") + R"("})", R"({"value":true)"},
        {"copyFiles", R"({"value":[")" + dir + R"(/a.txt"],"dest":")" + Path("made") + R"("})",
         R"({"value":true)"},
        {"renameFile", R"({"src":")" + Path("made/a.txt") + R"(","rename":"c.txt"})", R"({"value":true)"},
        {"cutFiles", R"({"value":[")" + Path("made/c.txt") + R"("],"dest":")" + dir + R"("})",
         R"({"value":true)"},
        {"removeFiles", R"({"value":[")" + Path("made") + R"("]})", R"({"value":true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.param);
        const std::vector<std::string> results = Socket(c.action, c.param);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].rfind(c.result, 0), 0u) << results[0];
    }
    EXPECT_TRUE(std::filesystem::exists(Path("dir/c.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("made")));

    // A removal without a list sends nothing; a capacity and a search answer.
    EXPECT_TRUE(Socket("removeFiles", R"({"value":"x"})").empty());
    const std::vector<std::string> capacity = Socket("getDiskCapacity", R"({"path":")" + dir + R"("})");
    ASSERT_EQ(capacity.size(), 1u);
    EXPECT_NE(capacity[0].find("\"value\":true"), std::string::npos) << capacity[0];
    const std::vector<std::string> search =
        Socket("fileSearch", R"({"path":")" + dir + R"(","pattern":"b.log"})");
    ASSERT_FALSE(search.empty());
    EXPECT_NE(search.back().find("b.log"), std::string::npos) << search.back();
    EXPECT_NE(search.back().find("\"finished\":true"), std::string::npos) << search.back();
}

TEST_F(FileCommandFormsTest, OverCommandRoute)
{
    const std::string dir = Path("dir");
    const struct {
        std::string action, param, body;
    } cases[] = {
        {"existdir", R"({"action":"existdir","path":")" + dir + R"("})", "true"},
        {"existdir", R"({"action":"existdir","path":")" + Path("missing") + R"("})", "false"},
        {"fileCount", R"({"action":"fileCount","path":")" + dir + R"("})", "2"},
        {"fileCount", "not json", "0"},
        {"fileSearchV1", "not json", "500"},
        {"fileSearchV2", R"({"uuid":"s-1","action":"fileSearch","path":")" + dir + R"("})",
         R"({"totalFileSize":0, "finished":true, "fileList":[]})"},
        // Only the socket carries these.
        {"existdirOrigin", R"({"path":")" + dir + R"("})", "500"},
        {"createFolder", R"({"path":")" + Path("made") + R"("})", "500"},
        {"copyFiles", "{}", "500"},
        {"removeFiles", "{}", "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.param);
        EXPECT_EQ(HttpCommand(c.action, c.param), c.body);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("made")));

    const std::string found =
        HttpCommand("fileSearchV2",
                    R"({"uuid":"s-2","action":"fileSearchV2","pattern":"b.log","path":")" + dir + R"("})");
    EXPECT_NE(found.find("b.log"), std::string::npos) << found;
    EXPECT_NE(found.find("\"finished\":true"), std::string::npos) << found;
    // The search answered its own request and left no entry behind.
    EXPECT_FALSE(CTolvCommandModule::EraseFileSearchCommand(L"s-2"));
}

} // namespace
} // namespace tolv::test
