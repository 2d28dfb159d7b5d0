// The question a page download asks through the real tray program, on a
// desktop of the test's own, when a file's name is in the way: it is asked
// when the page names no policy; Skip passes the file over (its state reads
// "pass", its bytes count neither as transferred nor as total, the file in
// the way stays); a file under 1 KB shows its bytes; the empty file with
// which another download of the agent holds the name is asked about as
// that unfinished download, with the bytes it has received; and an answer
// posted to "/response" reaches the waiting download as the tray's own does,
// from root but not from another local user.
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/agent/support/TrayProgramAgent.h"
#include "tests/support/JsonQuote.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t kSlice = 1024 * 1024;

std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7) % 251);
    return bytes;
}

// Whether the question is shown at this moment (no wait).
bool QuestionShownNow()
{
    return !OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", kQuestionTitle}).empty();
}

// The question's buttons as the keyboard reaches them from Overwrite, which
// has the focus (Resume, when it is greyed, takes no focus).
const std::vector<std::string> kOverwrite = {"space"};
const std::vector<std::string> kAutosave = {"Tab", "Tab", "space"};
const std::vector<std::string> kSkip = {"Tab", "Tab", "Tab", "Tab", "space"};

struct Served {
    std::string name;
    std::size_t size;
    // What is under the name in the download folder before the start.
    std::optional<std::string> inTheWay;
};

// What the end of a page download reads: each file's state, and the bytes.
struct Outcome {
    std::string state;
    std::map<std::string, std::string> fileStates;
    std::uint64_t transferBytes = 0;
    std::uint64_t totalBytes = 0;
};

Outcome OutcomeOf(const std::string& document)
{
    Outcome outcome;
    outcome.state = PageSocket::TransferState(document);
    rapidjson::Document parsed;
    parsed.Parse(document.c_str());
    if (!parsed.IsObject())
        return outcome;
    if (parsed.HasMember("transferBytes") && parsed["transferBytes"].IsUint64())
        outcome.transferBytes = parsed["transferBytes"].GetUint64();
    if (parsed.HasMember("totalBytes") && parsed["totalBytes"].IsUint64())
        outcome.totalBytes = parsed["totalBytes"].GetUint64();
    if (parsed.HasMember("files") && parsed["files"].IsArray())
        for (const rapidjson::Value& file : parsed["files"].GetArray())
            if (file.IsObject() && file.HasMember("fileName") && file["fileName"].IsString() &&
                file.HasMember("fileState") && file["fileState"].IsString())
                outcome.fileStates[file["fileName"].GetString()] = file["fileState"].GetString();
    return outcome;
}

class TrayProgramQuestionTest : public TrayProgramAgentTest {
protected:
    // Serves the files and puts what is in the way into the download folder.
    void Prepare(const std::vector<Served>& files)
    {
        char seed = 'a';
        for (const Served& file : files) {
            served[file.name] = Pattern(file.size, seed++);
            WriteWholeFile(server.root().file(file.name), served[file.name]);
            if (file.inTheWay)
                WriteWholeFile(local.file(file.name), *file.inTheWay);
        }
    }

    std::string Start(const std::string& id, const std::string& members, const std::vector<Served>& files,
                      const std::string& query = std::string())
    {
        std::string list;
        for (const Served& file : files)
            list += std::string(list.empty() ? "" : ",") + R"({"downloadUrl":)" +
                    JsonQuoted(server.NarrowUrl("/" + file.name + query)) + R"(,"printFileName":)" +
                    JsonQuoted(file.name) + R"(,"fileSize":)" + std::to_string(file.size) + "}";
        return R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) + members +
               R"(,"mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) + R"(,"sliceSize":)" +
               std::to_string(kSlice) + R"(,"sessionCount":2,"files":[)" + list + "]}";
    }

    static std::string Taken() { return R"({"uuid":"go","action":"download","result":{"success":true}})"; }

    // Until the question shows or the download has ended without one:
    // whether it shows.
    static bool QuestionComesBeforeTheEnd(PageSocket& page, const std::string& id)
    {
        bool shown = false;
        WaitUntil(
            [&] {
                shown = QuestionShownNow();
                const std::string state = PageSocket::TransferState(page.State("download", id));
                return shown || state == "Complete" || state == "Cancel" || state == "Error";
            },
            std::chrono::minutes(2));
        return shown;
    }

    // Presses the keys on the question once it shows.
    static void Answer(const std::vector<std::string>& keys, const std::string& screenshot)
    {
        const std::string question = FindWindow(kQuestionTitle);
        ASSERT_FALSE(question.empty()) << "the question went away";
        SaveScreenshot(screenshot);
        for (const std::string& key : keys)
            ASSERT_TRUE(PressKey(question, key)) << key;
    }

    std::map<std::string, std::string> served;
};

struct QuestionRow {
    const char* name;
    // Members the start adds (the policy); may be empty.
    std::string members;
    std::vector<Served> files;
    std::vector<std::string> keys;
    // What the question said: its sentence and its size line.
    std::string sentence;
    std::string sizeLine;
    // The files the answer passed over; the others are downloaded.
    std::vector<std::string> passed;
};

void PrintTo(const QuestionRow& row, std::ostream* out)
{
    *out << row.name;
}

class TrayProgramQuestionRowTest : public TrayProgramQuestionTest,
                                   public ::testing::WithParamInterface<QuestionRow> {};

TEST_P(TrayProgramQuestionRowTest, TheQuestionIsAskedAndItsAnswerHolds)
{
    const QuestionRow& row = GetParam();
    Prepare(row.files);
    ASSERT_EQ(agent.Start(), "");
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string id = std::string("ask-") + row.name;
    ASSERT_EQ(page.Ask(Start(id, row.members, row.files)), Taken());
    ASSERT_TRUE(QuestionComesBeforeTheEnd(page, id)) << "no question was asked\n" << agent.ErrorLog();
    ASSERT_NO_FATAL_FAILURE(Answer(row.keys, std::string("question-") + row.name));
    Outcome outcome = OutcomeOf(page.PollUntilFinal("download", id));

    const std::vector<AskedQuestion> asked = QuestionsAsked(agent.ErrorLog());
    ASSERT_EQ(asked.size(), 1u) << agent.ErrorLog();
    EXPECT_EQ(asked[0].sentence, row.sentence);
    EXPECT_EQ(asked[0].sizeLine, row.sizeLine);

    EXPECT_EQ(outcome.state, "Complete") << agent.ErrorLog();
    std::uint64_t downloaded = 0;
    for (const Served& file : row.files) {
        const bool passed = std::count(row.passed.begin(), row.passed.end(), file.name) != 0;
        EXPECT_EQ(outcome.fileStates[file.name], passed ? "pass" : "complete") << file.name;
        if (passed) {
            EXPECT_EQ(ReadWholeFile(local.file(file.name)), *file.inTheWay)
                << file.name << " was not left as it was";
        } else {
            downloaded += file.size;
            EXPECT_TRUE(ReadWholeFile(local.file(file.name)) == served[file.name]) << file.name << " differs";
        }
    }
    EXPECT_EQ(outcome.transferBytes, downloaded);
    EXPECT_EQ(outcome.totalBytes, downloaded);
}

const QuestionRow kQuestionRows[] = {
    {"NoPolicyNamed",
     "",
     {{"x.bin", 2 * kSlice, std::string("twelve bytes")}},
     kOverwrite,
     "The 'x.bin' file already exists in the folder.",
     "12 bytes",
     {}},
    {"SkipTheOnlyFile",
     R"(,"resumeType":"confirm")",
     {{"x.bin", 3 * kSlice, std::string("mine")}},
     kSkip,
     "The 'x.bin' file already exists in the folder.",
     "4 bytes",
     {"x.bin"}},
    {"SkipOneOfTwoFiles",
     R"(,"resumeType":"confirm")",
     {{"x.bin", 3 * kSlice, std::string(3000, 'm')}, {"y.bin", kSlice, std::nullopt}},
     kSkip,
     "The 'x.bin' file already exists in the folder.",
     "2.92KB",
     {"x.bin"}},
};

INSTANTIATE_TEST_SUITE_P(TrayProgramRows, TrayProgramQuestionRowTest, ::testing::ValuesIn(kQuestionRows),
                         [](const ::testing::TestParamInfo<QuestionRow>& info) {
                             return std::string(info.param.name);
                         });

// A download paused on the way holds the file's name with an empty file of
// the agent's own: a second download of the same name asks about that
// unfinished download, with what it has received, not about an empty file
// of the user's.
TEST_F(TrayProgramQuestionTest, ANameAnotherDownloadHoldsIsAskedAboutAsThatUnfinishedDownload)
{
    const std::vector<Served> files = {{"x.bin", 8 * kSlice, std::nullopt}};
    Prepare(files);
    ASSERT_EQ(agent.Start(), "");
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    // Slow enough to be paused on its way: 1 MiB/s per session.
    ASSERT_EQ(page.Ask(Start("held-first", R"(,"resumeType":"overwrite","domain":"held.test")", files,
                             "?throttle=1048576")),
              Taken());
    ASSERT_TRUE(WaitUntil([&] {
        rapidjson::Document state;
        state.Parse(page.State("download", "held-first").c_str());
        return state.IsObject() && state.HasMember("transferBytes") && state["transferBytes"].IsUint64() &&
               state["transferBytes"].GetUint64() >= 2 * kSlice;
    })) << agent.ErrorLog();
    page.Ask(R"({"uuid":"p","action":"downloadPause","transferID":"held-first"})");
    std::string paused;
    ASSERT_TRUE(WaitUntil([&] {
        paused = page.State("download", "held-first");
        return PageSocket::TransferState(paused) == "Pause";
    })) << paused;
    const Outcome first = OutcomeOf(paused);
    ASSERT_GT(first.transferBytes, 0u) << paused;

    ASSERT_EQ(page.Ask(Start("held-second", R"(,"resumeType":"confirm","domain":"held.test")", files)),
              Taken());
    ASSERT_TRUE(QuestionComesBeforeTheEnd(page, "held-second")) << "no question was asked\n"
                                                                << agent.ErrorLog();
    ASSERT_NO_FATAL_FAILURE(Answer(kAutosave, "question-name-held-by-a-paused-download"));
    EXPECT_EQ(page.FinalState("download", "held-second"), "Complete") << agent.ErrorLog();

    const std::vector<AskedQuestion> asked = QuestionsAsked(agent.ErrorLog());
    ASSERT_EQ(asked.size(), 1u) << agent.ErrorLog();
    EXPECT_EQ(asked[0].sentence, "An unfinished download of 'x.bin' is in the folder.");
    EXPECT_EQ(asked[0].sizeLine, QuestionSizeText(first.transferBytes) + " received");
    EXPECT_TRUE(ReadWholeFile(local.file("x(1).bin")) == served["x.bin"]) << "the second download differs";
}

// A tray that answers the question by posting it to "/response": the
// waiting download takes the answer from root, never from another local
// user, whose answer (Overwrite) would otherwise have replaced the file.
TEST_F(TrayProgramQuestionTest, AnAnswerPostedToTheResponseRouteReachesTheWaitingDownload)
{
    const std::vector<Served> files = {{"x.bin", 2 * kSlice, std::string("mine")}};
    Prepare(files);
    ASSERT_EQ(agent.Start(), "");
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(page.Ask(Start("posted", R"(,"resumeType":"confirm")", files)), Taken());
    ASSERT_TRUE(QuestionComesBeforeTheEnd(page, "posted")) << "no question was asked\n" << agent.ErrorLog();
    const auto post = [&](bool asNobody, const std::string& answer) {
        return CurlAs(asNobody, {"-F", "_action=resultResumeDialog", "-F", "_transferId=posted", "-F",
                                 "_param=" + answer,
                                 "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/response"})
            .output;
    };
    if (::geteuid() == 0) {
        EXPECT_EQ(post(true, R"({"isCheckAll":false,"type":101})"), "\n200");
    }
    EXPECT_EQ(post(false, R"({"isCheckAll":false,"type":104})"), "\n200");
    EXPECT_EQ(page.FinalState("download", "posted"), "Complete") << agent.ErrorLog();
    EXPECT_EQ(ReadWholeFile(local.file("x.bin")), "mine");
    EXPECT_TRUE(ReadWholeFile(local.file("x(1).bin")) == served["x.bin"]) << "the download differs";
}

} // namespace
} // namespace tolv::test
