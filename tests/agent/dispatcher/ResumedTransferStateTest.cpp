// What a transfer that went on from an earlier run tells of its end, through
// the agent program and the test transfer server: many small files, the
// server holding one request half-way, the run cut there (the agent killed
// with SIGKILL and started again, or the transfer paused), and the transfer
// started again (a page sends its request again; a "/command" transfer is
// resumed). The end counts the work of every run: a page reads every file
// listed and complete, the transferred bytes the total and the completed
// count the file count; a command transfer's end report lists every file
// complete, and an upload's status report, while that report waits,
// reads every byte and every file.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

constexpr int kFiles = 200;
constexpr int kSessions = 2;

std::string NameOf(int index)
{
    return "small-" + std::to_string(index) + ".bin";
}

// Sizes that differ, so that a byte count that misses a file shows.
std::string BytesOf(int index)
{
    return std::string(1000 + 13 * static_cast<std::size_t>(index), static_cast<char>('a' + index % 26));
}

enum class Starter { Page, Command };
enum class Kind { Download, Upload };
enum class Cut { KilledAndStartedAgain, PausedAndStartedAgain };

struct ResumedRow {
    const char* name;
    Starter starter;
    Kind kind;
    Cut cut;
};

void PrintTo(const ResumedRow& row, std::ostream* out)
{
    *out << row.name;
}

const ResumedRow kResumedRows[] = {
    {"PageDownloadKilled", Starter::Page, Kind::Download, Cut::KilledAndStartedAgain},
    {"PageDownloadPaused", Starter::Page, Kind::Download, Cut::PausedAndStartedAgain},
    {"PageUploadKilled", Starter::Page, Kind::Upload, Cut::KilledAndStartedAgain},
    {"PageUploadPaused", Starter::Page, Kind::Upload, Cut::PausedAndStartedAgain},
    {"CommandDownloadKilled", Starter::Command, Kind::Download, Cut::KilledAndStartedAgain},
    {"CommandDownloadPaused", Starter::Command, Kind::Download, Cut::PausedAndStartedAgain},
    {"CommandUploadKilled", Starter::Command, Kind::Upload, Cut::KilledAndStartedAgain},
    {"CommandUploadPaused", Starter::Command, Kind::Upload, Cut::PausedAndStartedAgain},
};

// What a state document or a report says of the transfer's progress.
struct Progress {
    std::uint64_t transferBytes = 0;
    std::uint64_t totalBytes = 0;
    int totalFileCount = 0;
    int completedFileCount = 0;
};

Progress ReadProgress(const rapidjson::Value& document)
{
    Progress progress;
    if (!document.IsObject())
        return progress;
    if (document.HasMember("transferBytes") && document["transferBytes"].IsUint64())
        progress.transferBytes = document["transferBytes"].GetUint64();
    if (document.HasMember("totalBytes") && document["totalBytes"].IsUint64())
        progress.totalBytes = document["totalBytes"].GetUint64();
    if (document.HasMember("totalFileCount") && document["totalFileCount"].IsInt())
        progress.totalFileCount = document["totalFileCount"].GetInt();
    if (document.HasMember("transferCompletedFileCount") && document["transferCompletedFileCount"].IsInt())
        progress.completedFileCount = document["transferCompletedFileCount"].GetInt();
    return progress;
}

// The "fileState" of each file of a document's "files", by file name.
std::map<std::string, std::string> ReadFiles(const rapidjson::Value& document, const char* nameMember)
{
    std::map<std::string, std::string> files;
    if (!document.IsObject() || !document.HasMember("files") || !document["files"].IsArray())
        return files;
    for (const rapidjson::Value& file : document["files"].GetArray()) {
        if (!file.IsObject() || !file.HasMember(nameMember) || !file[nameMember].IsString())
            continue;
        files[file[nameMember].GetString()] =
            file.HasMember("fileState") && file["fileState"].IsString() ? file["fileState"].GetString() : "";
    }
    return files;
}

void ExpectEveryFileComplete(const std::map<std::string, std::string>& files)
{
    int missing = 0;
    std::string otherwise;
    for (int i = 0; i < kFiles; ++i) {
        const auto listed = files.find(NameOf(i));
        if (listed == files.end())
            ++missing;
        else if (listed->second != "complete")
            otherwise += " " + NameOf(i) + ":" + listed->second;
    }
    EXPECT_EQ(missing, 0) << files.size() << " of " << kFiles << " files listed";
    EXPECT_EQ(otherwise, "");
}

// The report of a callback request's body that names this result.
std::optional<std::string> ResultReport(CallbackReceiver& callbacks, const std::string& result)
{
    for (const std::string& request : callbacks.Requests()) {
        const std::string body = BodyOf(request);
        if (body.find("\"transferResult\":\"" + result + "\"") != std::string::npos)
            return body;
    }
    return std::nullopt;
}

// The "_param" of each status report ("_action=transferStatus").
std::vector<std::string> StatusReports(CallbackReceiver& responses)
{
    const std::string form = "_action=transferStatus&_param=";
    std::vector<std::string> reports;
    for (const std::string& request : responses.Requests()) {
        const std::string body = BodyOf(request);
        if (body.rfind(form, 0) == 0)
            reports.push_back(body.substr(form.size()));
    }
    return reports;
}

class ResumedTransferStateTest : public ::testing::TestWithParam<ResumedRow> {
protected:
    TransferTestServer server;
    TempDir local;
    CallbackReceiver callbacks{{200}};
    CallbackReceiver responses{{200}};
    // Commands are taken over "/command".
    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
};

TEST_P(ResumedTransferStateTest, TheEndCountsTheFilesAndBytesOfEveryRun)
{
    const ResumedRow& row = GetParam();
    ASSERT_TRUE(server.started());
    const bool download = row.kind == Kind::Download;
    const bool page = row.starter == Starter::Page;
    const std::string kind = download ? "download" : "upload";
    const std::string id = std::string("resumed-") + row.name;
    // The request of the verb half-way through the files is held.
    const std::string verb = download ? "slice" : "attachFile";
    const std::string held = verb + ".at=" + std::to_string(kFiles / 2 + 1) + "&" + verb + ".hold=half";
    std::uint64_t totalBytes = 0;
    std::string files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = BytesOf(i);
        totalBytes += bytes.size();
        if (!files.empty())
            files += ",";
        if (download) {
            WriteWholeFile(server.root().file(NameOf(i)), bytes);
            files += R"({"downloadUrl":)" + JsonQuoted(server.NarrowUrl("/" + NameOf(i) + "?" + held)) +
                     R"(,"printFileName":)" + JsonQuoted(NameOf(i)) + R"(,"fileSize":)" +
                     std::to_string(bytes.size()) + "}";
        } else if (page) {
            WriteWholeFile(local.file(NameOf(i)), bytes);
            files += R"({"filePath":)" + JsonQuoted(local.file(NameOf(i))) + R"(,"fileSize":)" +
                     std::to_string(bytes.size()) + "}";
        } else {
            WriteWholeFile(local.file(NameOf(i)), bytes);
            files += JsonQuoted(local.file(NameOf(i)));
        }
    }
    const std::string common = R"("transferID":)" + JsonQuoted(id) + R"(,"sessionCount":)" +
                               std::to_string(kSessions) + R"(,"files":[)" + files + "]";
    std::string start;
    if (page && download)
        start =
            R"({"uuid":"go","action":"download",)" + common +
            R"(,"mode":"NVD","resume":true,"resumeType":"relay","domain":"resumed.test","downloadPath":)" +
            JsonQuoted(local.path()) + "}";
    else if (page)
        start = R"({"uuid":"go","action":"upload",)" + common +
                R"(,"mode":"NVU","resume":true,"domain":"resumed.test","lastFiles":true,"transferServer":)" +
                JsonQuoted(server.NarrowUrl("/up/files?" + held)) + "}";
    else if (download)
        start = R"({"action":"download",)" + common + R"(,"rootpath":)" + JsonQuoted(local.file("in")) +
                R"(,"callbackURL":)" + JsonQuoted(WideToUtf8(callbacks.Url())) + "}";
    else
        start = R"({"action":"upload",)" + common + R"(,"isSliceTransfer":true,"transferServer":)" +
                JsonQuoted(server.NarrowUrl("/up/files?" + held)) + R"(,"serverInfoUrl":)" +
                JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"callbackURL":)" +
                JsonQuoted(WideToUtf8(callbacks.Url())) + R"(,"responseServer":)" +
                JsonQuoted(WideToUtf8(responses.Url("/response"))) + "}";
    const std::string taken = R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})";
    // A command on the transfer names itself in its parameter too.
    const auto onTransfer = [&](const std::string& action) {
        return R"({"action":)" + JsonQuoted(action) + R"(,"transferID":)" + JsonQuoted(id) + "}";
    };
    const auto command = [&](const std::string& action, const std::string& param) {
        return RawPost(agent.httpPort(), "/command", {{"_action", action}, {"_param", param}}).status;
    };

    ASSERT_EQ(agent.Start(), "");
    std::optional<PageSocket> firstPage;
    if (page) {
        firstPage.emplace(agent.wsPort());
        ASSERT_TRUE(firstPage->connected());
        ASSERT_EQ(firstPage->Ask(start), taken);
    } else {
        ASSERT_EQ(command(kind, start), 200);
    }
    ASSERT_TRUE(server.WaitForHold("half")) << agent.ErrorLog();
    if (row.cut == Cut::KilledAndStartedAgain) {
        agent.Kill();
        server.Release("half");
        ASSERT_EQ(agent.Start(), "");
    } else if (page) {
        ASSERT_NE(
            firstPage
                ->Ask(R"({"uuid":"p","action":")" + kind + R"(Pause","transferID":)" + JsonQuoted(id) + "}")
                .find(R"("success":true)"),
            std::string::npos);
        server.Release("half");
        ASSERT_TRUE(
            WaitUntil([&] { return PageSocket::TransferState(firstPage->State(kind, id)) == "Pause"; }));
    } else {
        ASSERT_EQ(command(kind + "Pause", onTransfer(kind + "Pause")), 200);
        server.Release("half");
    }
    firstPage.reset();

    if (page) {
        PageSocket again(agent.wsPort());
        ASSERT_TRUE(again.connected());
        ASSERT_EQ(again.Ask(start), taken);
        const std::string text = again.PollUntilFinal(kind, id);
        ASSERT_EQ(PageSocket::TransferState(text), "Complete") << agent.ErrorLog();
        rapidjson::Document end;
        end.Parse(text.c_str());
        const Progress progress = ReadProgress(end);
        EXPECT_EQ(progress.totalBytes, totalBytes);
        EXPECT_EQ(progress.transferBytes, totalBytes);
        EXPECT_EQ(progress.totalFileCount, kFiles);
        EXPECT_EQ(progress.completedFileCount, kFiles);
        ExpectEveryFileComplete(ReadFiles(end, download ? "fileName" : "clientFileName"));
        return;
    }

    // A paused job takes its resume once its run has ended: asked again
    // until its end report comes, which waits while the test reads the
    // upload's status reports, as they go on meanwhile.
    callbacks.StallWhenBodyHolds(R"("transferResult":"transferCompleted")");
    std::optional<std::string> report;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return command(kind + "Resume", onTransfer(kind + "Resume")) == 200 &&
                   (report = ResultReport(callbacks, "transferCompleted")).has_value();
        },
        std::chrono::seconds(120)))
        << agent.ErrorLog();
    if (!download) {
        // One that began after the end report reads the end's counts.
        const std::size_t before = StatusReports(responses).size();
        ASSERT_TRUE(WaitUntil([&] { return StatusReports(responses).size() >= before + 2; }))
            << agent.ErrorLog();
        rapidjson::Document status;
        status.Parse(StatusReports(responses).back().c_str());
        const Progress progress = ReadProgress(status);
        EXPECT_EQ(progress.totalBytes, totalBytes);
        EXPECT_EQ(progress.transferBytes, totalBytes);
        EXPECT_EQ(progress.totalFileCount, kFiles);
        EXPECT_EQ(progress.completedFileCount, kFiles);
    }
    callbacks.Release();
    rapidjson::Document end;
    end.Parse(report->c_str());
    ExpectEveryFileComplete(ReadFiles(end, download ? "fileName" : "clientFileName"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ResumedTransferStateTest, ::testing::ValuesIn(kResumedRows),
                         [](const ::testing::TestParamInfo<ResumedRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
