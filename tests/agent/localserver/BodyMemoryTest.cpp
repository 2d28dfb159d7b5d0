// What the agent program makes from request bodies and page messages has
// one bound: bodies of the shapes that cost most (a long name, large JSON
// documents, many fields), from several peers at once over HTTP and the page
// WebSocket, are refused once they would pass it, the agent's resident
// memory stays within its budget meanwhile and comes back to within 64 MiB
// of idle once they are answered. One row per shape.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include "agent/httpkit/BodyMemory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolv::test {
namespace {

constexpr std::size_t kLarge = 30u << 20;
constexpr int kPeers = 4;
// The budget of all bodies at once, with room for what is not a body's:
// the peers' socket buffers, the threads' stacks, the allocator's rounding.
constexpr long kPeakAboveIdleKiB = (256 + 128) * 1024;
constexpr long kSettledAboveIdleKiB = 64 * 1024;

long AgentStatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

void ResetAgentPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::string Answer(const AgentProgram& agent, const std::string& request)
{
    RawConnection connection(agent.httpPort());
    std::thread sender([&] { connection.Send(request); });
    const std::string answer = connection.ReadAnswer(180000);
    sender.join();
    return AnswerStatusLine(answer);
}

std::string PageAnswer(const AgentProgram& agent, const std::string& message)
{
    TlsWebsocketClient ws(false);
    if (!ws.Connect(agent.wsPort()) || !ws.Send(message))
        return "not sent";
    const WebsocketMessage reply = ws.Read(std::chrono::seconds(180));
    return reply.ok ? reply.data : "no reply";
}

struct MemoryRow {
    const char* name;
    std::string request; // HTTP bytes, or the page message when page is set
    bool page;
    std::set<std::string> answers; // each peer's answer is one of them
};

// The address sanitizer's allocator keeps freed blocks in quarantine and pads
// every block: under it the agent's resident size tells nothing of its
// bodies' bounds, and only the answers are checked.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentSizeTellsBounds = false;
#else
constexpr bool kResidentSizeTellsBounds = true;
#endif

TEST(BodyMemoryTest, BodiesOfManyPeersStayWithinTheBudgetAndItsMemoryComesBack)
{
    TempDir receive;
    AgentProgram agent({"16", "", R"("dest_path": ")" + receive.path() + "\""});
    ASSERT_EQ(agent.Start(), "");
    const pid_t pid = agent.pid();
    // Idle once its start has settled: a page round trip answered.
    ASSERT_EQ(PageAnswer(agent, R"({"uuid":"v","action":"version"})").substr(0, 10), R"({"uuid":"v)");
    const long idle = AgentStatusKiB(pid, "VmRSS");
    ASSERT_GT(idle, 0);

    const std::string tooLarge = "HTTP/1.1 413 Payload Too Large";
    std::string manyFields;
    for (int i = 0; manyFields.size() < kLarge; ++i)
        manyFields +=
            "--b0\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n\r\n";
    const MemoryRow rows[] = {
        {"getFileInfo with a 30 MiB name",
         MultipartFormRequest("/upload", {{"_action", "getFileInfo"},
                                          {"_transferId", "m"},
                                          {"_filesize", "0"},
                                          {"_orig_filename", std::string(kLarge, 'n')}}),
         false,
         {tooLarge}},
        {"attachFile with a 30 MiB merged-slice description",
         MultipartFormRequest("/upload", {{"_action", "attachFile"},
                                          {"_transferId", "m"},
                                          {"_merge", "1"},
                                          {"_serverpath", "merged"},
                                          {"_start_offset", "0"},
                                          {"_end_offset", "0"},
                                          {"_orig_start_offset", "0"},
                                          {"_filesize", "1"},
                                          {"_mergeFileInfo", ZeroArrayText(kLarge)}}),
         false,
         {tooLarge}},
        {"\"/webpage\" with a 30 MiB \"_param\"",
         UrlEncodedFormRequest("/webpage", {{"_action", "existPath"},
                                            {"_param", R"({"action":"existPath","path":"/tmp","x":)" +
                                                           ZeroArrayText(kLarge / 3) + "}"}}),
         false,
         {tooLarge}},
        {"a 16 MiB page message",
         R"({"uuid":"m","action":"existPath","path":"/tmp","x":)" + ZeroArrayText((16u << 20) - 64) + "}",
         true,
         {R"({"uuid":"m","action":"existPath","result":{"success":false}})"}},
        {"a body of many fields",
         RequestWithBody("POST", "/upload", "multipart/form-data; boundary=b0",
                         "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\ngetServerInfo\r\n" +
                             manyFields + "--b0--\r\n"),
         false,
         {"HTTP/1.1 200 OK", tooLarge}},
    };
    for (const MemoryRow& row : rows) {
        ResetAgentPeak(pid);
        std::vector<std::string> answers(kPeers);
        std::vector<std::thread> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.emplace_back([&, i] {
                answers[static_cast<std::size_t>(i)] =
                    row.page ? PageAnswer(agent, row.request) : Answer(agent, row.request);
            });
        }
        for (std::thread& peer : peers)
            peer.join();
        const long peak = AgentStatusKiB(pid, "VmHWM");
        for (const std::string& answer : answers)
            EXPECT_EQ(row.answers.count(answer), 1u) << row.name << ": " << answer.substr(0, 200);
        if (!kResidentSizeTellsBounds)
            continue;
        EXPECT_LE(peak - idle, kPeakAboveIdleKiB)
            << row.name << ": idle " << idle << " KiB, peak " << peak << " KiB";
        long settled = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                settled = AgentStatusKiB(pid, "VmRSS");
                return settled - idle <= kSettledAboveIdleKiB;
            },
            std::chrono::seconds(60)))
            << row.name << ": idle " << idle << " KiB, still " << settled << " KiB";
    }
}

// A page transfer's list is charged as what is made of it once: the
// message's wide text and the document parsed from it, which the transfer's
// record takes over, not a second copy and a second document on top. A
// download whose list takes a little over half of one message's bound is
// started and its files arrive, over the page WebSocket and "/webpage".
TEST(BodyMemoryTest, APageDownloadWhoseListFitsTheBoundOnceIsStarted)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir downloads;
    TempDir receive;
    AgentProgram agent({"4", "", R"("dest_path": ")" + receive.path() + "\""});
    ASSERT_EQ(agent.Start(), "");
    // Each "0," costs about 75 bytes once (4 of wide text per byte, its
    // value, its place on the parser's stack): twice that passes the bound.
    const std::string zeros = ZeroArrayText(2 * CBodyMemoryShare::REQUEST_BOUND / 100);
    const auto message = [&](const std::string& id, const std::string& name) {
        WriteWholeFile(server.root().file(name), id);
        return R"({"uuid":"d","action":"download","mode":"NVD","transferID":")" + id +
               R"(","resumeType":"overwrite","downloadPath":)" + JsonQuoted(downloads.path()) +
               R"(,"files":[{"downloadUrl":)" + JsonQuoted(server.NarrowUrl("/" + name)) +
               R"(,"printFileName":")" + name + R"(","fileSize":)" + std::to_string(id.size()) + "}," +
               zeros.substr(1) + "}";
    };
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    EXPECT_NE(page.Ask(message("over-websocket", "a.bin")).find(R"("success":true)"), std::string::npos);
    EXPECT_NE(page.FinalState("download", "over-websocket"), "");
    const std::string form = UrlEncodedFormRequest(
        "/webpage", {{"_action", "download"}, {"_param", message("over-webpage", "b.bin")}});
    EXPECT_EQ(Answer(agent, form), "HTTP/1.1 200 OK");
    EXPECT_NE(page.FinalState("download", "over-webpage"), "");
    EXPECT_EQ(ReadWholeFile(downloads.path() + "/a.bin"), "over-websocket");
    EXPECT_EQ(ReadWholeFile(downloads.path() + "/b.bin"), "over-webpage");
}

} // namespace
} // namespace tolv::test
