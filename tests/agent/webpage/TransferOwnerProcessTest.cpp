// The built agent program as a daemon (root), a transfer root started and a
// second local user ("nobody": curl run with setpriv for the HTTP routes, a
// child process that became that user for the page WebSocket). A transfer
// is its requester's: every action that names it, on every route, is taken
// only from its requester or root; to anyone else it is no transfer at all,
// and such a request changes nothing and tells nothing of it. Root sees every
// transfer and leaves a user's final state to that user.
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// The two kinds of page transfer, by the words their actions use.
struct TransferKind {
    const char* name;     // "download", "upload"
    const char* trayType; // "_transferType" of the tray's reports
    // The test server's script for a transfer it holds until the test lets
    // it go, and then sends or takes in a few seconds, so that a pause
    // finds it at work.
    const char* slowScript;
};

const TransferKind kDownload{"download", "4", "slice.throttle=200000&slice.hold="};
const TransferKind kUpload{"upload", "3", "attachFile.delay=500&attachFile.hold="};

constexpr std::size_t kFileSize = 1000000;

// Whether the agent has taken in a request on a connection to its port:
// bytes came in on the connection and none wait unread.
bool ARequestOnThePortIsRead(int port)
{
    const ProgramResult sockets =
        RunProgram("ss", {"-Htni", "state", "established", "( sport = :" + std::to_string(port) + " )"});
    std::istringstream lines(sockets.output);
    std::string line;
    bool unread = true;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        // A socket's line starts with its queues; the details follow on the next.
        if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])))
            unread = first != "0";
        else if (!unread && line.find("bytes_received:") != std::string::npos &&
                 line.find("bytes_received:0 ") == std::string::npos)
            return true;
    }
    return false;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class TransferOwnerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the agent serves a second local user";
        ASSERT_TRUE(server.started());
        MakeReachableForOthers(agent.folder().path());
        MakeReachableForOthers(place.path());
        ASSERT_EQ(agent.Start(), "");
        WriteWholeFile(server.root().file("served.bin"), std::string(kFileSize, 's'));
        fs::create_directories(place.file("closed"));
        ::chmod(place.file("closed").c_str(), 0700);
        WriteWholeFile(place.file("closed/secret"), std::string(kFileSize, 'r'));
        ::chmod(place.file("closed/secret").c_str(), 0600);
        fs::create_directories(place.file("nobodysOwn"));
        ASSERT_EQ(::chown(place.file("nobodysOwn").c_str(), kNobody, kNobody), 0);
    }

    std::string ErrorLog() const { return agent.ErrorLog(); }

    // A page action over "/webpage": the reply body and status.
    std::pair<std::string, std::string> Webpage(bool asNobody, const std::string& action,
                                                const std::string& param) const
    {
        return Split(CurlAs(asNobody, {"--data", "_action=" + action + "&_param=" + FormPercentEncoded(param),
                                       Url("/webpage")}));
    }
    // A report of the tray's over "/trayTransferResult".
    std::pair<std::string, std::string> TrayReport(bool asNobody,
                                                   const std::vector<std::string>& fields) const
    {
        std::vector<std::string> arguments;
        for (const std::string& field : fields) {
            arguments.push_back("-F");
            arguments.push_back(field);
        }
        arguments.push_back(Url("/trayTransferResult"));
        return Split(CurlAs(asNobody, arguments));
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(agent.httpPort()) + path;
    }
    static std::pair<std::string, std::string> Split(const ProgramResult& result)
    {
        const std::string::size_type line = result.output.rfind('\n');
        if (line == std::string::npos)
            return {result.output, ""};
        return {result.output.substr(0, line), result.output.substr(line + 1)};
    }

    // The start of a transfer of the kind; the server holds it under hold
    // (none: it runs through at once).
    std::string StartParam(const TransferKind& kind, const std::string& id, const std::string& folder,
                           const std::string& hold, const std::string& more = "") const
    {
        const std::string script = hold.empty() ? "" : "?" + std::string(kind.slowScript) + hold;
        if (std::string(kind.name) == "download")
            return R"({"action":"download","transferID":")" + id + R"(","mode":"web","downloadPath":")" +
                   folder + R"(","retryCount":0)" + more + R"(,"files":[{"downloadUrl":")" +
                   server.NarrowUrl("/served.bin" + script) +
                   R"(","printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
        // Slices of a tenth of the file, one at a time.
        return R"({"action":"upload","transferID":")" + id + R"(","mode":"NVU","transferServer":")" +
               server.NarrowUrl("/up/files" + script) + R"(","serverInfoUrl":")" +
               server.NarrowUrl("/up/info") + R"(","sessionCount":1,"sliceSize":)" +
               std::to_string(kFileSize / 10) + R"(,"retryCount":0,"lastFiles":true)" + more +
               R"(,"files":[{"filePath":")" + folder + R"(/secret"}]})";
    }
    static std::string IdParam(const std::string& action, const std::string& id)
    {
        return R"({"action":")" + action + R"(","transferID":")" + id + R"("})";
    }
    std::string StateOf(bool asNobody, const TransferKind& kind, const std::string& id) const
    {
        const std::string action = std::string(kind.name) + "State";
        return Webpage(asNobody, action, IdParam(action, id)).first;
    }
    // Polls the state as the user until it reads wanted; the last reply.
    std::string WaitForState(bool asNobody, const TransferKind& kind, const std::string& id,
                             const std::string& wanted) const
    {
        std::string reply;
        WaitUntil(
            [&] {
                reply = StateOf(asNobody, kind, id);
                return reply.find(R"("transferState":")" + wanted + "\"") != std::string::npos;
            },
            std::chrono::seconds(60));
        return reply;
    }

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    TempDir place;
    TransferTestServer server;
};

// Every action of another user that names root's transfer, on each route:
// what it is answered, as for an id no transfer has, and that it leaves the
// transfer as it was.
TEST_F(TransferOwnerProcessTest, AnotherUsersTransferIsNoTransferOnAnyRoute)
{
    for (const TransferKind* kind : {&kDownload, &kUpload}) {
        SCOPED_TRACE(kind->name);
        const std::string name = kind->name;
        const std::string id = "root-" + name;
        const std::string start = StartParam(*kind, id, place.file("closed"), id);
        ASSERT_EQ(Webpage(false, name, start).first, R"({"value":true})");
        ASSERT_TRUE(server.WaitForHold(id)) << ErrorLog();
        const std::string state = name + "State";
        const std::string pause = name + "Pause";
        const std::string cancel = name + "Cancel";
        const std::string nobodysStart = StartParam(*kind, id, place.file("nobodysOwn"), "");
        const std::string refusedStart = "start of " + id + " by user 65534 refused";

        struct Probe {
            std::string label;
            std::pair<std::string, std::string> answer;
            std::pair<std::string, std::string> expected; // body, status
        };
        const std::vector<Probe> overHttp = {
            {"its state", Webpage(true, state, IdParam(state, id)), {"", "500"}},
            {"its pause",
             Webpage(true, pause, IdParam(pause, id)),
             {R"({"value":true,"hasTransferID":"false"})", "200"}},
            {"its cancel",
             Webpage(true, cancel, IdParam(cancel, id)),
             {R"({"value":true,"hasTransferID":"false"})", "200"}},
            {"files for it",
             Webpage(true, "addUploadFiles",
                     R"({"action":"addUploadFiles","transferID":")" + id +
                         R"(","lastFiles":true,"files":[]})"),
             {R"({"value":false})", "200"}},
            {"the tray's start",
             TrayReport(true, {"_action=resultStart", std::string("_transferType=") + kind->trayType,
                               "_transferId=" + id}),
             {"", "500"}},
            {"the tray's end",
             TrayReport(true, {"_action=resultError", std::string("_transferType=") + kind->trayType,
                               "_transferId=" + id, "_param={}"}),
             {"", "500"}},
            {"the tray's done with it",
             TrayReport(true, {"_action=eraseTransferThread", std::string("_transferType=") + kind->trayType,
                               "_transferId=" + id}),
             {"", "200"}},
            {"the running downloads",
             TrayReport(true, {"_action=getDownloadTransferIds", "_transferId=x"}),
             {"", "200"}},
            {"its start again, into the user's own folder",
             Webpage(true, name, nobodysStart),
             {R"({"value":true})", "200"}},
        };
        for (const Probe& probe : overHttp)
            EXPECT_EQ(probe.answer, probe.expected) << probe.label;
        // Over the page WebSocket the state of no transfer gets no answer.
        const std::vector<std::string> overSocket =
            AnswersAsNobody(agent.wsPort(), {R"({"uuid":"s",)" + IdParam(state, id).substr(1),
                                             R"({"uuid":"p",)" + IdParam(pause, id).substr(1),
                                             R"({"uuid":"c",)" + IdParam(cancel, id).substr(1)});
        const std::vector<std::string> noTransfer = {
            R"({"uuid":"p","action":")" + pause +
                R"(","result":{"success":true,"value":{"hasTransferID":"false"}}})",
            R"({"uuid":"c","action":")" + cancel +
                R"(","result":{"success":true,"value":{"hasTransferID":"false"}}})"};
        EXPECT_EQ(overSocket, noTransfer);
        EXPECT_TRUE(WaitUntil([&] { return ErrorLog().find(refusedStart) != std::string::npos; }))
            << ErrorLog();

        // Root's transfer went on as it was: still at work, told of no end.
        const std::string running = StateOf(false, *kind, id);
        EXPECT_NE(running.find(R"("transferState":"Transferring")"), std::string::npos) << running;

        // Paused, it is not the other user's to start again or cancel.
        server.Release(id);
        ASSERT_EQ(Webpage(false, pause, IdParam(pause, id)).first,
                  R"({"value":true,"hasTransferID":"true"})");
        WaitForState(false, *kind, id, "Pause");
        EXPECT_EQ(Webpage(true, name, nobodysStart).first, R"({"value":true})");
        EXPECT_TRUE(WaitUntil([&] { return Occurrences(ErrorLog(), refusedStart) == 2; })) << ErrorLog();
        EXPECT_EQ(Webpage(true, cancel, IdParam(cancel, id)).first,
                  R"({"value":true,"hasTransferID":"false"})");
        const std::string paused = StateOf(false, *kind, id);
        EXPECT_NE(paused.find(R"("transferState":"Pause")"), std::string::npos) << paused;

        // Its owner resumes it and reads its end once.
        ASSERT_EQ(Webpage(false, name, start).first, R"({"value":true})");
        const std::string complete = WaitForState(false, *kind, id, "Complete");
        EXPECT_NE(complete.find(R"("transferState":"Complete")"), std::string::npos)
            << complete << ErrorLog();
        EXPECT_EQ(Webpage(false, state, IdParam(state, id)),
                  std::make_pair(std::string(), std::string("500")))
            << "the owner's read of the end let the transfer go";
    }
    EXPECT_EQ(ReadWholeFile(place.file("closed/served.bin")), std::string(kFileSize, 's'));
    EXPECT_TRUE(fs::is_empty(place.file("nobodysOwn"))) << "the other user's start ran";
}

// Root sees a user's transfers, and the user's final state stays the user's
// to read; listings name the user's own transfers only.
TEST_F(TransferOwnerProcessTest, RootSeesAUsersTransferAndLeavesItsEndToIt)
{
    const std::string rootStart = StartParam(kDownload, "roots", place.file("closed"), "roots");
    ASSERT_EQ(Webpage(false, "download", rootStart).first, R"({"value":true})");
    const std::string usersStart = StartParam(kDownload, "users", place.file("nobodysOwn"), "users");
    ASSERT_EQ(Webpage(true, "download", usersStart).first, R"({"value":true})");
    ASSERT_TRUE(server.WaitForHold("roots"));
    ASSERT_TRUE(server.WaitForHold("users"));
    const auto listed = [&](bool asNobody) {
        return TrayReport(asNobody, {"_action=getDownloadTransferIds", "_transferId=x"}).first;
    };
    EXPECT_EQ(listed(true), "'users'");
    EXPECT_EQ(listed(false), "'roots','users'");

    server.Release("users");
    const std::string seenByRoot = WaitForState(false, kDownload, "users", "Complete");
    EXPECT_NE(seenByRoot.find(R"("transferState":"Complete")"), std::string::npos)
        << seenByRoot << ErrorLog();
    EXPECT_NE(StateOf(false, kDownload, "users").find(R"("transferState":"Complete")"), std::string::npos)
        << "root's read let the user's transfer go";
    EXPECT_NE(StateOf(true, kDownload, "users").find(R"("transferState":"Complete")"), std::string::npos);
    EXPECT_EQ(Webpage(true, "downloadState", IdParam("downloadState", "users")).second, "500")
        << "the user's own read lets it go";
    EXPECT_EQ(listed(false), "'roots'");
    server.Release("roots");
}

// The commands of "/command" that name a transfer root started steer it
// only for root: another user's pause, resume and retry find no transfer,
// and its cancel (answered as every cancel is) leaves the transfer running
// to its end.
TEST_F(TransferOwnerProcessTest, AnotherUsersCommandsLeaveRootsCommandTransferAsItIs)
{
    const auto command = [&](bool asNobody, const std::string& action, const std::string& param) {
        return Split(CurlAs(asNobody, {"--data", "_action=" + action + "&_param=" + FormPercentEncoded(param),
                                       Url("/command")}));
    };
    const std::string download =
        R"({"action":"download","transferID":"cmd","rootpath":")" + place.file("closed") +
        R"(","retryCount":0,"files":[{"downloadUrl":")" + server.NarrowUrl("/served.bin?slice.hold=cmd") +
        R"(","printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
    ASSERT_EQ(command(false, "download", download), std::make_pair(std::string("true"), std::string("200")));
    ASSERT_TRUE(server.WaitForHold("cmd")) << ErrorLog();
    const struct {
        const char* action;
        std::pair<std::string, std::string> answer;
    } probes[] = {
        {"downloadPause", {"", "500"}},
        {"downloadResume", {"", "500"}},
        {"downloadCancel", {"true", "200"}},
        {"retryTransfer", {"", "500"}},
    };
    for (const auto& probe : probes)
        EXPECT_EQ(command(true, probe.action, IdParam(probe.action, "cmd")), probe.answer) << probe.action;
    EXPECT_TRUE(WaitUntil([&] {
        return ErrorLog().find("cancel of cmd by user 65534 refused") != std::string::npos;
    })) << ErrorLog();
    server.Release("cmd");
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(place.file("closed/served.bin")).size() == kFileSize; }))
        << "root's transfer did not end as it would have\n"
        << ErrorLog();
}

// A page's record of its unfinished transfer is kept under the user who
// started it: another user with the same "domain" and "resumeId" neither
// reads nor removes it, nor puts its own in its place. Records kept before,
// under no user, stay readable for every user.
TEST_F(TransferOwnerProcessTest, ResumeListRecordsAreTheirUsersOwn)
{
    const std::string page = R"(,"domain":"http://127.0.0.1:8000/page.html")";
    struct Key {
        std::string label;
        std::string members;
    } keys[] = {
        {"by the page", page},
        {"by the page's key", page + R"(,"resumeId":"key-1")"},
    };
    int index = 0;
    for (const Key& key : keys) {
        SCOPED_TRACE(key.label);
        const std::string rootsId = "roots-" + std::to_string(++index);
        ASSERT_EQ(Webpage(false, "download",
                          StartParam(kDownload, rootsId, place.file("closed"), rootsId, key.members))
                      .first,
                  R"({"value":true})");
        ASSERT_TRUE(server.WaitForHold(rootsId));
        const std::string get = R"({"action":"getResumeListInfo","uuid":"g")" + key.members + "}";
        const std::string remove = R"({"action":"removeResumeListInfo")" + key.members + "}";
        const auto readBy = [&](bool asNobody) { return Webpage(asNobody, "getResumeListInfo", get).first; };
        ASSERT_TRUE(WaitUntil([&] {
            return readBy(false).find("\\\"transferId\\\":\\\"" + rootsId + "\\\"") != std::string::npos;
        })) << readBy(false);

        EXPECT_EQ(readBy(true), R"({"value":false})") << "another user read root's record";
        const std::vector<std::string> overSocket = AnswersAsNobody(
            agent.wsPort(), {R"({"uuid":"g","action":"getResumeListInfo")" + key.members + "}"});
        EXPECT_EQ(overSocket, std::vector<std::string>{
                                  R"({"uuid":"g","action":"getResumeListInfo","result":{"success":false}})"});
        EXPECT_EQ(Webpage(true, "removeResumeListInfo", remove).first, R"({"value":true})");
        EXPECT_NE(readBy(false).find(rootsId), std::string::npos) << "another user removed root's record";

        // The other user's own transfer of the same page has its own record.
        const std::string usersId = "users-" + std::to_string(index);
        ASSERT_EQ(Webpage(true, "download",
                          StartParam(kDownload, usersId, place.file("nobodysOwn"), usersId, key.members))
                      .first,
                  R"({"value":true})");
        ASSERT_TRUE(server.WaitForHold(usersId));
        EXPECT_NE(readBy(true).find(usersId), std::string::npos) << readBy(true);
        EXPECT_NE(readBy(false).find(rootsId), std::string::npos) << "the user's record took root's place";
        server.Release(rootsId);
        server.Release(usersId);
    }

    // A record of an earlier run, kept under no user.
    agent.Stop();
    {
        std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
        database->SetSqlitePath(agent.folder().file("agent"));
        ASSERT_TRUE(database->CreateTable());
        ASSERT_TRUE(
            database->InsertDomainInfo("http://127.0.0.1:8000/old.html", "earlier", L"[]", "", L"", false));
        CTransferInfoDBManager::FreeInstance();
    }
    ASSERT_EQ(agent.Start(), "");
    const std::string old =
        R"({"action":"getResumeListInfo","uuid":"o","domain":"http://127.0.0.1:8000/old.html"})";
    for (const bool asNobody : {false, true})
        EXPECT_NE(Webpage(asNobody, "getResumeListInfo", old).first.find("earlier"), std::string::npos)
            << asNobody;
}

// A page request held under its uuid while the agent works on it is its
// sender's: another user's request under the same uuid, over either
// transport, neither takes its place, ends it nor receives its answer. The
// held request is a resume-list lookup of an upload whose files take
// seconds to look at (each path goes through a chain of long links), so
// that the other user's requests come while it is held.
TEST_F(TransferOwnerProcessTest, AnotherUsersRequestUnderTheSameUuidLeavesAHeldRequestAlone)
{
    const std::string slow = place.file("slow");
    fs::create_directories(slow);
    std::string dots;
    while (dots.size() < 4080)
        dots += "./";
    ASSERT_EQ(::symlink(dots.c_str(), (slow + "/l").c_str()), 0);
    std::string chain = slow;
    for (int link = 0; link < 39; ++link)
        chain += "/l";
    std::string files = "[";
    for (int file = 0; file < 500; ++file)
        files += std::string(file == 0 ? "" : ",") + R"({"filePath":")" + chain + "/gone-" +
                 std::to_string(file) + R"(","fileSize":1})";
    files += "]";

    struct Row {
        const char* label;
        bool holderIsNobody;
    } rows[] = {
        {"root's request held", false},
        {"another user's request held", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string holdersId = row.holderIsNobody ? "users-held" : "roots-held";
        const std::string domain = "http://127.0.0.1:8000/" + holdersId + ".html";
        agent.Stop();
        {
            std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
            database->SetSqlitePath(agent.folder().file("agent"));
            ASSERT_TRUE(database->CreateTable());
            ASSERT_TRUE(database->InsertDomainInfo(domain, holdersId, Utf8ToWide(files), "",
                                                   row.holderIsNobody ? L"65534" : L"0", true));
            CTransferInfoDBManager::FreeInstance();
        }
        ASSERT_EQ(agent.Start(), "");

        const std::string get =
            R"({"action":"getResumeListInfo","uuid":"held","isUpload":true,"domain":")" + domain + "\"}";
        std::future<std::pair<std::string, std::string>> held = std::async(
            std::launch::async, [&] { return Webpage(row.holderIsNobody, "getResumeListInfo", get); });
        // The other user's requests come once the agent has taken this one:
        // sent beside it, one may be taken first and hold the uuid itself.
        ASSERT_TRUE(WaitUntil([&] {
            return ARequestOnThePortIsRead(agent.httpPort()) ||
                   held.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        // The other user's requests under the same uuid, in turn, until the
        // held one is answered: each gets its own failure answer.
        const bool proberIsNobody = !row.holderIsNobody;
        struct Probe {
            std::function<std::string()> send;
            std::string answer;
        };
        std::vector<Probe> probes = {
            {[&] { return Webpage(proberIsNobody, "getResumeListInfo", get).first; }, R"({"value":false})"},
            {[&] {
                 return proberIsNobody ? AskAsNobody(agent.wsPort(), get)
                                       : PageSocket(agent.wsPort()).Ask(get);
             },
             R"({"uuid":"held","action":"getResumeListInfo","result":{"success":false}})"},
        };
        // The tray's answer at "/response" is the agent's side's to give.
        if (proberIsNobody)
            probes.push_back({[&] {
                                  return Split(CurlAs(true, {"-F", "_action=fileinfo", "-F", "_id=held", "-F",
                                                             "_fileinfo=[]", Url("/response")}))
                                      .first;
                              },
                              ""});
        std::size_t sent = 0;
        while (held.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            const Probe& probe = probes[sent++ % probes.size()];
            const std::string answer = probe.send();
            EXPECT_EQ(answer, probe.answer) << answer.substr(0, 200);
        }
        const std::pair<std::string, std::string> answer = held.get();
        EXPECT_NE(answer.first.find(holdersId), std::string::npos) << answer.first.substr(0, 200);
    }
}

// A transfer stored before the agent restarted is still its requester's:
// another user's start under its id, resumed or not, neither goes on from
// its stored rows nor reads or changes them, and the requester's own start
// goes on from what was stored.
TEST_F(TransferOwnerProcessTest, AnotherUsersStartLeavesAStoredTransferToItsRequester)
{
    for (const TransferKind* kind : {&kDownload, &kUpload}) {
        SCOPED_TRACE(kind->name);
        const std::string name = kind->name;
        const std::string id = "stored-" + name;
        const bool download = name == "download";
        // Ten slices, one at a time; the sixth is held, so that five are
        // stored when the agent dies.
        const auto start = [&](const std::string& folder) {
            const std::string slices = R"(,"resume":true,"sessionCount":1,"sliceSize":)" +
                                       std::to_string(kFileSize / 10) + R"(,"retryCount":0)";
            if (download)
                return R"({"action":"download","transferID":")" + id + R"(","mode":"NVD","downloadPath":")" +
                       folder + "\"" + slices + R"(,"files":[{"downloadUrl":")" +
                       server.NarrowUrl("/served.bin?slice.start=" + std::to_string(kFileSize / 2) +
                                        "&slice.hold=" + id) +
                       R"(","printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
            return R"({"action":"upload","transferID":")" + id + R"(","mode":"NVU","transferServer":")" +
                   server.NarrowUrl("/up/files?attachFile.at=6&attachFile.hold=" + id) +
                   R"(","serverInfoUrl":")" + server.NarrowUrl("/up/info") + "\"" + slices +
                   R"(,"lastFiles":true,"files":[{"filePath":")" + folder + R"(/secret"}]})";
        };
        WriteWholeFile(place.file("nobodysOwn/secret"), std::string(kFileSize, 'n'));
        ASSERT_EQ(::chown(place.file("nobodysOwn/secret").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(Webpage(false, name, start(place.file("closed"))).first, R"({"value":true})");
        ASSERT_TRUE(server.WaitForHold(id)) << ErrorLog();
        agent.Kill();
        server.Release(id);
        ASSERT_EQ(agent.Start(), "");
        const std::size_t restarted = server.Records().size();
        const std::size_t eventsBefore = server.UploadEvents().size();

        // The other user's start under the id, into its own folder.
        ASSERT_EQ(Webpage(true, name, start(place.file("nobodysOwn"))).first, R"({"value":true})");
        const std::string refused = "start of " + id + " by user 65534 refused";
        std::string seen;
        EXPECT_TRUE(WaitUntil(
            [&] {
                seen = StateOf(true, *kind, id);
                return ErrorLog().find(refused) != std::string::npos ||
                       seen.find("\"transferState\":\"Complete\"") != std::string::npos ||
                       seen.find("\"transferState\":\"Error\"") != std::string::npos;
            },
            std::chrono::seconds(60)))
            << seen;
        EXPECT_EQ(seen.substr(0, 300), "") << "the other user's start made a transfer";
        // Nor does a command start of the other user's under the id.
        const std::string nobodys = place.file("nobodysOwn");
        const std::string command =
            download ? R"({"action":"download","transferID":")" + id + R"(","rootpath":")" + nobodys +
                           R"(","retryCount":0,"files":[{"downloadUrl":")" + server.NarrowUrl("/served.bin") +
                           R"(","printFileName":"served.bin","fileSize":)" + std::to_string(kFileSize) + "}]}"
                     : R"({"action":"upload","transferID":")" + id + R"(","transferServer":")" +
                           server.NarrowUrl("/up/files") + R"(","serverInfoUrl":")" +
                           server.NarrowUrl("/up/info") + R"(","retryCount":0,"files":[")" + nobodys +
                           R"(/secret"]})";
        EXPECT_EQ(Split(CurlAs(true, {"--data", "_action=" + name + "&_param=" + FormPercentEncoded(command),
                                      Url("/command")})),
                  std::make_pair(std::string("true"), std::string("200")));
        EXPECT_TRUE(WaitUntil([&] { return Occurrences(ErrorLog(), refused) == 2; })) << ErrorLog();
        EXPECT_EQ(server.Records().size(), restarted) << "the other user's start reached the server";

        // The requester goes on from the five stored slices.
        ASSERT_EQ(Webpage(false, name, start(place.file("closed"))).first, R"({"value":true})");
        const std::string complete = WaitForState(false, *kind, id, "Complete");
        EXPECT_NE(complete.find(R"("transferState":"Complete")"), std::string::npos)
            << complete.substr(0, 300) << ErrorLog();
        // Nothing of the file's start is asked or sent again.
        const std::vector<RecordedRequest> records = server.Records();
        for (std::size_t i = restarted; i < records.size(); ++i)
            EXPECT_NE(records[i].Header("Range").rfind("bytes=0-", 0), 0u)
                << "the stored slices were fetched again";
        const std::vector<UploadEvent> events = server.UploadEvents();
        for (std::size_t i = eventsBefore; i < events.size(); ++i)
            EXPECT_FALSE(events[i].verb == "attachFile" && events[i].Number("start") == 0)
                << "the stored slices were sent again";
        if (download) {
            EXPECT_EQ(ReadWholeFile(place.file("closed/served.bin")), std::string(kFileSize, 's'));
        }
        fs::remove(place.file("nobodysOwn/secret"));
        EXPECT_TRUE(fs::is_empty(place.file("nobodysOwn"))) << "the other user's start wrote into its folder";
    }
}

} // namespace
} // namespace tolv::test
