// A download from a plain server that does not answer ranges, through the
// agent program: Python's own file server answers every GET with the whole
// file and the same Last-Modified, whatever Range was asked. A file in more
// than one slice cannot be had from it: it ends in error as a range the
// server did not answer, never as a file that changed on the server (its
// validator never moved). A file in one slice asks for the whole file and
// is complete. A page download and a "/command" download alike (one row
// per case: add rows, not tests); the tray's downloads run the same slice
// fetch.
#include "tests/agent/pagejob/PageEndChecks.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/MissingTool.h"
#include "tests/support/PythonHttpServer.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t kFileSize = 4 * 1024 * 1024;
const char* const kRangeNotAnswered = "Content-Length Error: the server did not answer the range requested";

enum class Via { Page, Command };

struct RangelessRow {
    const char* name;
    Via via;
    std::uint64_t sliceSize;
    bool complete;
};

void PrintTo(const RangelessRow& row, std::ostream* out)
{
    *out << row.name;
}

// Two sessions, two retries a second apart: the retries ask the ranges
// If-Range under the Last-Modified of the first reply.
const RangelessRow kRows[] = {
    {"AFileInSlicesFromAPageFailsAsARangeNotAnswered", Via::Page, 1024 * 1024, false},
    {"AFileInSlicesByCommandFailsAsARangeNotAnswered", Via::Command, 1024 * 1024, false},
    {"AFileInOneSliceFromAPageIsComplete", Via::Page, kFileSize, true},
    {"AFileInOneSliceByCommandIsComplete", Via::Command, kFileSize, true},
};

std::string ServedBytes()
{
    std::string bytes(kFileSize, '\0');
    for (std::uint64_t i = 0; i < kFileSize; ++i)
        bytes[i] = static_cast<char>((i * 29 + i / 4099) % 253);
    return bytes;
}

// The final state a page polls.
void PageEnd(AgentProgram& agent, const RangelessRow& row, const std::string& url, const TempDir& local,
             rapidjson::Document& end, std::string& text)
{
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":"rangeless","mode":"NVD","downloadPath":)" +
        JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(row.sliceSize) +
        R"(,"sessionCount":2,"resumeType":"overwrite","retryCount":2,"retryDelay":1,"files":[{"downloadUrl":)" +
        JsonQuoted(url) + R"(,"printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
    ASSERT_EQ(page.Ask(start), R"({"uuid":"go","action":"download","result":{"success":true}})");
    std::vector<std::string> states;
    text = page.PollUntilFinal("download", "rangeless", &states);
    ASSERT_NO_FATAL_FAILURE(ReadFinalEnd(text, states, row.complete ? "Complete" : "Error", end));
}

// The result report of a "/command" download, sent to its callback URL.
void CommandEnd(AgentProgram& agent, const RangelessRow& row, const std::string& url, const TempDir& local,
                rapidjson::Document& end, std::string& text)
{
    CallbackReceiver callbacks{{200}};
    const std::string param =
        R"({"action":"download","transferID":"rangeless","rootpath":)" + JsonQuoted(local.path()) +
        R"(,"callbackURL":)" + JsonQuoted(WideToUtf8(callbacks.Url())) + R"(,"sliceSize":)" +
        std::to_string(row.sliceSize) +
        R"(,"sessionCount":2,"retryCount":2,"retryDelay":1,"files":[{"downloadUrl":)" + JsonQuoted(url) +
        R"(,"printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
    const RawReply started =
        RawPost(agent.httpPort(), "/command", {{"_action", "download"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    text = BodyOf(callbacks.Requests().back());
    end.Parse(text.c_str());
    ASSERT_TRUE(end.IsObject() && end.HasMember("transferResult") && end["transferResult"].IsString())
        << text;
    EXPECT_STREQ(end["transferResult"].GetString(), row.complete ? "transferCompleted" : "transferError")
        << text;
    ASSERT_TRUE(end.HasMember("files") && end["files"].IsArray() && end["files"].Size() == 1) << text;
}

// A member's text; a callback report's texts are percent-encoded.
std::string Member(const rapidjson::Value& file, const char* name)
{
    const std::string text = file.HasMember(name) && file[name].IsString() ? file[name].GetString() : "";
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

class ServerWithoutRangesTest : public ::testing::TestWithParam<RangelessRow> {};

TEST_P(ServerWithoutRangesTest, AFileEndsAsWhatTheServerAnswered)
{
    const RangelessRow& row = GetParam();
    TempDir served;
    const std::string bytes = ServedBytes();
    WriteWholeFile(served.file("served.bin"), bytes);
    if (Python3Program().empty())
        TOLV_MISSING_TOOL("no python3");
    PythonHttpServer server(served.path());
    ASSERT_TRUE(server.started());
    TempDir local;
    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;

    rapidjson::Document end;
    std::string text;
    if (row.via == Via::Page)
        ASSERT_NO_FATAL_FAILURE(PageEnd(agent, row, server.Url("/served.bin"), local, end, text));
    else
        ASSERT_NO_FATAL_FAILURE(CommandEnd(agent, row, server.Url("/served.bin"), local, end, text));
    ASSERT_TRUE(end.HasMember("files") && end["files"].IsArray() && end["files"].Size() == 1) << text;
    const rapidjson::Value& file = end["files"][0];
    if (row.complete) {
        EXPECT_EQ(Member(file, "fileState"), "complete") << text;
        EXPECT_TRUE(ReadWholeFile(local.file("served.bin")) == bytes) << "the file is not the one served";
        return;
    }
    EXPECT_EQ(Member(file, "fileState"), "error") << text;
    EXPECT_EQ(Member(file, "errorCode"), "C23") << text;
    EXPECT_EQ(Member(file, "errorMessage"), kRangeNotAnswered) << text;
    EXPECT_FALSE(fs::exists(local.file("served.bin")) && fs::file_size(local.file("served.bin")) != 0)
        << "a file of the wrong bytes stays under the name";
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerWithoutRangesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RangelessRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
