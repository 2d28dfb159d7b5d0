// What the callback of a command transfer reads at its end, through the
// agent program and the test transfer server. "/command" starts a merge
// upload of many members, a member changes or goes while the others are on
// their way, and the result report names every member once, the changed
// one failed with its file-access code, the merge record never; every
// other member arrives whole (one row per case: add rows, not tests). A
// command download names a file that would leave its folder. A cancelled
// command transfer, or one whose server is not there, tells every file's
// end.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// Members of this size, ten to a slice of this size, one session.
constexpr std::size_t kMemberSize = 1000;
constexpr std::size_t kSliceSize = 10 * kMemberSize;

std::string MemberBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((seed * 131 + i * 7) % 251);
    return bytes;
}

std::string Reversed(const std::string& bytes)
{
    return std::string(bytes.rbegin(), bytes.rend());
}

std::string MemberName(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "m%03d.bin", index);
    return name;
}

// Rewritten: other bytes of its size over it, with a new modification
// time or with its times put back as copy tools leave them.
enum class Change { Delete, Grow, Shrink, Rewrite, RewriteKeepingTimes };

struct MergeRow {
    const char* name;
    int members;
    // The member that changes, and its size when it is not kMemberSize.
    int victim;
    std::size_t victimSize;
    Change change;
    // The transfer server's script: "hold" names the hold during which the
    // victim changes.
    std::string script;
    std::string expectedCode;
};

void PrintTo(const MergeRow& row, std::ostream* out)
{
    *out << row.name;
}

// The change is made while the third slice waits for its answer. The
// members of the last slices are not packed yet; a member that spans the
// third and the fourth slice has its first part on the server; the fourth
// slice is packed and its first attempt is answered 500, so its members are
// read again when it is sent again. A member rewritten with its size, its
// times put back or not, is another version wherever it is met: at the cut
// of a slice that carries it or as such a slice is read.
const MergeRow kRows[] = {
    {"AMemberDeletedBeforeItIsPacked", 120, 110, kMemberSize, Change::Delete,
     "attachFile.at=3&attachFile.hold=change", "20001"},
    {"AMemberGrownBeforeItIsPacked", 120, 110, kMemberSize, Change::Grow,
     "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberShrunkBeforeItIsPacked", 120, 110, kMemberSize, Change::Shrink,
     "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberDeletedInAPackedSlice", 120, 35, kMemberSize, Change::Delete,
     "attachFile.at=4&attachFile.status=500&attachFile.hold=change", "20001"},
    {"AMemberGrownInAPackedSlice", 120, 35, kMemberSize, Change::Grow,
     "attachFile.at=4&attachFile.status=500&attachFile.hold=change", "20003"},
    {"AMemberDeletedWithItsFirstPartSent", 120, 25, 15 * kMemberSize, Change::Delete,
     "attachFile.at=3&attachFile.hold=change", "20001"},
    {"AMemberShrunkWithItsFirstPartSent", 120, 25, 15 * kMemberSize, Change::Shrink,
     "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberDeletedOfFourHundred", 400, 390, kMemberSize, Change::Delete,
     "attachFile.at=20&attachFile.hold=change", "20001"},
    {"AMemberRewrittenWithItsFirstPartSent", 120, 25, 15 * kMemberSize, Change::Rewrite,
     "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberRewrittenWithItsTimesPutBackWithItsFirstPartSent", 120, 25, 15 * kMemberSize,
     Change::RewriteKeepingTimes, "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberOfFourSlicesRewrittenKeepingItsTimes", 120, 25, 35 * kMemberSize, Change::RewriteKeepingTimes,
     "attachFile.at=3&attachFile.hold=change", "20003"},
    {"AMemberRewrittenWithItsTimesPutBackInAPackedSlice", 120, 35, kMemberSize, Change::RewriteKeepingTimes,
     "attachFile.at=4&attachFile.status=500&attachFile.hold=change", "20003"},
};

class CommandMergeOutcomeTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(CommandMergeOutcomeTest, TheCallbackNamesEveryMemberAndTheChangedOneFailed)
{
    const MergeRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir source;
    CallbackReceiver callbacks{{200}};
    std::map<std::string, std::string> contents;
    std::string files;
    for (int i = 0; i < row.members; ++i) {
        const std::string name = MemberName(i);
        contents[name] =
            MemberBytes(i == row.victim ? row.victimSize : kMemberSize, static_cast<unsigned>(i + 1));
        WriteWholeFile(source.file(name), contents[name]);
        files += std::string(files.empty() ? "" : ",") + JsonQuoted(source.file(name));
    }
    const std::string id = std::string("merge-") + row.name;
    const std::string param =
        R"({"action":"upload","transferID":)" + JsonQuoted(id) + R"(,"isMerge":true,"transferServer":)" +
        JsonQuoted(server.NarrowUrl("/up/files?" + row.script)) + R"(,"serverInfoUrl":)" +
        JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"callbackURL":)" +
        JsonQuoted(WideToUtf8(callbacks.Url())) + R"(,"sliceSize":)" + std::to_string(kSliceSize) +
        R"(,"sessionCount":1,"retryCount":1,"retryDelay":1,"files":[)" + files + "]}";

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started =
        RawPost(agent.httpPort(), "/command", {{"_action", "upload"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    ASSERT_TRUE(server.WaitForHold("change")) << agent.ErrorLog();
    const std::string victim = source.file(MemberName(row.victim));
    switch (row.change) {
    case Change::Delete:
        fs::remove(victim);
        break;
    case Change::Grow:
        WriteWholeFile(victim, contents[MemberName(row.victim)] + "more");
        break;
    case Change::Shrink:
        fs::resize_file(victim, kMemberSize / 2);
        break;
    case Change::Rewrite:
        WriteWholeFile(victim, Reversed(contents[MemberName(row.victim)]));
        fs::last_write_time(victim, fs::last_write_time(victim) + 100);
        break;
    case Change::RewriteKeepingTimes:
        ASSERT_TRUE(RewriteKeepingTimes(victim, Reversed(contents[MemberName(row.victim)])));
        break;
    }
    server.Release("change");

    // The start report, then the end report.
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    // What the server rebuilt of the changed member, once it holds all of
    // it, is one version of it, never the start of one and the rest of the
    // other.
    const std::string victimPath =
        tolv::testserver::MemberPath(server.stateFolder(), id, id, "", MemberName(row.victim));
    const std::string rebuilt = ReadWholeFile(victimPath);
    const std::string before = contents[MemberName(row.victim)];
    std::size_t same = 0;
    while (same < rebuilt.size() && same < before.size() && rebuilt[same] == before[same])
        ++same;
    if (rebuilt.size() == row.victimSize &&
        (row.change == Change::Rewrite || row.change == Change::RewriteKeepingTimes)) {
        EXPECT_TRUE(rebuilt == before || rebuilt == Reversed(before))
            << "the server holds the member's first " << same
            << " bytes of its first version and the rest of another";
    }
    const std::string body = BodyOf(callbacks.Requests().back());
    rapidjson::Document end;
    end.Parse(body.c_str());
    ASSERT_TRUE(end.IsObject()) << body;
    ASSERT_TRUE(end.HasMember("transferResult") && end["transferResult"].IsString()) << body;
    EXPECT_STREQ(end["transferResult"].GetString(), "transferError") << body;
    ASSERT_TRUE(end.HasMember("files") && end["files"].IsArray()) << body;
    std::map<std::string, int> seen;
    for (const rapidjson::Value& file : end["files"].GetArray()) {
        ASSERT_TRUE(file.IsObject()) << body;
        const std::string name = file["clientFileName"].GetString();
        ++seen[name];
        EXPECT_NE(name, id) << "the merge record is no file of the transfer";
        const std::string state = file["fileState"].GetString();
        if (name == MemberName(row.victim)) {
            EXPECT_EQ(state, "error") << body;
            ASSERT_TRUE(file.HasMember("errorCode") && file["errorCode"].IsString()) << name;
            EXPECT_EQ(std::string(file["errorCode"].GetString()), row.expectedCode) << name;
            ASSERT_TRUE(file.HasMember("errorMessage") && file["errorMessage"].IsString()) << name;
            EXPECT_STRNE(file["errorMessage"].GetString(), "") << name;
        } else {
            EXPECT_EQ(state, "complete") << name;
        }
    }
    EXPECT_EQ(seen.size(), contents.size()) << body.substr(0, 2000);
    for (const auto& [name, count] : seen)
        EXPECT_EQ(count, 1) << name;

    // Every other member arrived whole, and the server saw nothing out of order.
    for (const auto& [name, bytes] : contents) {
        if (name == MemberName(row.victim))
            continue;
        EXPECT_TRUE(ReadWholeFile(tolv::testserver::MemberPath(server.stateFolder(), id, id, "", name)) ==
                    bytes)
            << name;
    }
    for (const UploadViolation& violation : server.UploadViolations())
        ADD_FAILURE() << violation.fileId << ": " << violation.rule;
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandMergeOutcomeTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<MergeRow>& info) {
                             return std::string(info.param.name);
                         });

// The name is refused and reported failed with its code; nothing is
// written outside the folder, and the other file arrives.
TEST(CommandDownloadOutcomeTest, ANameOutOfTheFolderFailsAloneAndTheOtherArrives)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    CallbackReceiver callbacks{{200}};
    const std::string bytes = MemberBytes(kMemberSize, 7);
    WriteWholeFile(server.root().file("served.bin"), bytes);
    const std::string folder = target.file("in");
    const std::string url = JsonQuoted(server.NarrowUrl("/served.bin"));
    const std::string param = R"({"action":"download","transferID":"escape","rootpath":)" +
                              JsonQuoted(folder) + R"(,"callbackURL":)" +
                              JsonQuoted(WideToUtf8(callbacks.Url())) +
                              R"(,"retryCount":0,"files":[{"downloadUrl":)" + url +
                              R"(,"printFileName":"../escape.bin","fileSize":1000},{"downloadUrl":)" + url +
                              R"(,"printFileName":"inside.bin","fileSize":1000}]})";

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started =
        RawPost(agent.httpPort(), "/command", {{"_action", "download"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    const std::string body = BodyOf(callbacks.Requests().back());
    rapidjson::Document end;
    end.Parse(body.c_str());
    ASSERT_TRUE(end.IsObject() && end.HasMember("files") && end["files"].IsArray()) << body;
    EXPECT_STREQ(end["transferResult"].GetString(), "transferError") << body;
    std::map<std::string, std::pair<std::string, std::string>> files;
    for (const rapidjson::Value& file : end["files"].GetArray())
        files[file["fileName"].GetString()] = {
            file["fileState"].GetString(), file.HasMember("errorCode") ? file["errorCode"].GetString() : ""};
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"../escape.bin", {"error", "20001"}}, {"inside.bin", {"complete", ""}}};
    EXPECT_EQ(files, expected) << body;
    EXPECT_TRUE(ReadWholeFile(target.file("in/inside.bin")) == bytes);
    EXPECT_FALSE(fs::exists(target.file("escape.bin")));
}

// What the callback of a command transfer reads of each file at an end
// that is not the files' own: a cancel while a slice waits at the server,
// a server that is not there or does not serve the request. Every file
// reads what became of it, never "wait" (one row per case).
struct CommandEndRow {
    const char* name;
    bool upload;
    // The transfer server's script ("hold" names the hold the cancel comes
    // in); refused: no server listens where the transfer goes.
    std::string script;
    bool refused;
    std::string cancel; // the "/command" action sent while "hold" waits; empty: none
    std::string result;
    std::string state; // of every file
    std::string code;  // of every file, when it failed
};

void PrintTo(const CommandEndRow& row, std::ostream* out)
{
    *out << row.name;
}

// The cancelled rows' slices take a quarter of a second each: the first
// file's many slices after the held one take far longer than the cancel.
const CommandEndRow kEndRows[] = {
    {"AnUploadCancelledWhileASliceWaits", true, "throttle=262144&attachFile.at=1&attachFile.hold=hold", false,
     "uploadCancel", "transferCancel", "cancel", ""},
    {"ADownloadCancelledWhileASliceWaits", false, "throttle=262144&slice.at=2&slice.hold=hold", false,
     "downloadCancel", "transferCancel", "cancel", ""},
    {"AnUploadToAPortThatRefuses", true, "", true, "", "transferError", "error", "C7"},
    {"AnUploadToAServerAnswering501", true, "getServerInfo.status=501", false, "", "transferError", "error",
     "501"},
    {"ADownloadFromAPortThatRefuses", false, "", true, "", "transferError", "error", "C7"},
};

class CommandEndTest : public ::testing::TestWithParam<CommandEndRow> {};

TEST_P(CommandEndTest, TheCallbackReadsWhatBecameOfEveryFile)
{
    const CommandEndRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    CallbackReceiver callbacks{{200}};
    const std::string id = std::string("end-") + row.name;
    const std::string origin = row.refused ? std::string("http://127.0.0.1:1") : server.NarrowUrl("");
    const std::string query = row.script.empty() ? std::string() : "?" + row.script;
    const std::map<std::string, std::size_t> sizes = {{"first.bin", 64 * 65536}, {"second.bin", 1000}};
    std::string files;
    for (const auto& [name, size] : sizes) {
        const std::string bytes = MemberBytes(size, static_cast<unsigned>(size % 7));
        WriteWholeFile(row.upload ? local.file(name) : server.root().file(name), bytes);
        files += std::string(files.empty() ? "" : ",") +
                 (row.upload ? JsonQuoted(local.file(name))
                             : R"({"downloadUrl":)" +
                                   JsonQuoted(origin + "/" + name + (name == "first.bin" ? query : "")) +
                                   R"(,"printFileName":)" + JsonQuoted(name) + R"(,"fileSize":)" +
                                   std::to_string(size) + "}");
    }
    const std::string action = row.upload ? "upload" : "download";
    const std::string param =
        R"({"action":")" + action + R"(","transferID":)" + JsonQuoted(id) +
        (row.upload
             ? R"(,"isSliceTransfer":true,"transferServer":)" + JsonQuoted(origin + "/up/files" + query) +
                   R"(,"serverInfoUrl":)" + JsonQuoted(origin + "/up/info" + query)
             : R"(,"rootpath":)" + JsonQuoted(local.file("in"))) +
        R"(,"callbackURL":)" + JsonQuoted(WideToUtf8(callbacks.Url())) +
        R"(,"sliceSize":65536,"sessionCount":1,"retryCount":1,"retryDelay":1,"files":[)" + files + "]}";

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const RawReply started = RawPost(agent.httpPort(), "/command", {{"_action", action}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head;
    if (!row.cancel.empty()) {
        ASSERT_TRUE(server.WaitForHold("hold")) << agent.ErrorLog();
        const RawReply cancelled = RawPost(
            agent.httpPort(), "/command",
            {{"_action", row.cancel},
             {"_param", R"({"action":")" + row.cancel + R"(","transferID":)" + JsonQuoted(id) + "}"}});
        EXPECT_EQ(cancelled.status, 200) << cancelled.head;
        server.Release("hold");
    }

    // The start report, then the end report.
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    const std::string body = BodyOf(callbacks.Requests().back());
    rapidjson::Document end;
    end.Parse(body.c_str());
    ASSERT_TRUE(end.IsObject() && end.HasMember("files") && end["files"].IsArray()) << body;
    EXPECT_EQ(std::string(end["transferResult"].GetString()), row.result) << body;
    std::map<std::string, std::pair<std::string, std::string>> read;
    for (const rapidjson::Value& file : end["files"].GetArray()) {
        const char* nameKey = row.upload ? "clientFileName" : "fileName";
        read[file[nameKey].GetString()] = {file["fileState"].GetString(),
                                           file.HasMember("errorCode") ? file["errorCode"].GetString() : ""};
        if (row.state == "error") {
            EXPECT_TRUE(file.HasMember("errorMessage") && file["errorMessage"].IsString() &&
                        file["errorMessage"].GetStringLength() != 0)
                << body;
        }
    }
    std::map<std::string, std::pair<std::string, std::string>> expected;
    for (const auto& entry : sizes)
        expected[entry.first] = {row.state, row.code};
    EXPECT_EQ(read, expected) << body;
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandEndTest, ::testing::ValuesIn(kEndRows),
                         [](const ::testing::TestParamInfo<CommandEndRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
