// The built agent program as a daemon (root, as on the machines it serves),
// driven by a second local user: curl run with setpriv as "nobody" for the
// HTTP routes, and a child process that became "nobody" for the page
// WebSocket. What such a request names on this machine is used with that
// user's rights: downloads land only where the user may write and belong to
// the user, uploads send only what the user may read, and the agent shows
// no file the user may not read.
#include "common/crypto/Encryption.h"
#include "common/system/PeerSocketOwner.h"
#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentProgramSocket.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/RawFrames.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/ArchiveReaders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MachineAddresses.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// A candidate port that the agent of that pid listens on: the one its
// servers took, where other agents on the machine (other tests') may hold
// the rest. Zero when it holds none.
int CandidatePortHeldBy(pid_t agent)
{
    for (const int port : {5055, 5056, 5057, 5624, 5625, 5626, 36033, 36543}) {
        const std::optional<std::uint64_t> inode = ListeningSocketInode(static_cast<std::uint16_t>(port));
        if (!inode)
            continue;
        const std::string socket = "socket:[" + std::to_string(*inode) + "]";
        boost::system::error_code error;
        for (fs::directory_iterator entry("/proc/" + std::to_string(agent) + "/fd", error), end;
             !error && entry != end; entry.increment(error))
            if (fs::read_symlink(entry->path(), error).string() == socket)
                return port;
    }
    return 0;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

std::size_t EntriesOf(const std::string& folder)
{
    std::size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Every folder and file beneath the folder (and the folder itself) that
// another user may read, list or enter, as "path mode"; and the files.
std::string OpenToOthers(const std::string& folder, std::vector<std::string>& files)
{
    std::string open;
    const auto note = [&](const fs::path& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            return;
        if ((status.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            open += path.string() + " " + mode + "\n";
        }
        if (S_ISREG(status.st_mode))
            files.push_back(path.string());
    };
    note(folder);
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        note(it->path());
    return open;
}

// What the agent says of a URL it refuses to fetch because it names itself.
constexpr const char* kOwnAddressRefusal = "Refused: the URL's address is this machine's own";

class AgentRightsProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the agent acts for a second local user";
        ASSERT_TRUE(server.started());
        // Every folder of the test is reachable for "nobody", as a home is.
        MakeReachableForOthers(agent.folder().path());
        MakeReachableForOthers(place.path());
        MakeReachableForOthers(receive.path());
        boost::filesystem::create_directories(receive.file("dest"));
        boost::filesystem::create_directories(receive.file("orig"));
        ::chmod(receive.file("dest").c_str(), 0755);
        ASSERT_EQ(agent.Start(), "");
        ASSERT_TRUE(WaitUntil([&] { return LoopbackPortAccepts(agent.httpPort()); })) << ErrorLog();

        WriteWholeFile(server.root().file("served.bin"), std::string(100000, 's'));
        WriteWholeFile(place.file("secret"), "root only");
        ::chmod(place.file("secret").c_str(), 0600);
        fs::create_directories(place.file("closed"));
        ::chmod(place.file("closed").c_str(), 0700);
        fs::create_directories(place.file("rootsOwn"));
        ::chmod(place.file("rootsOwn").c_str(), 0755);
        fs::create_directories(place.file("nobodysOwn"));
        ASSERT_EQ(::chown(place.file("nobodysOwn").c_str(), kNobody, kNobody), 0);
    }

    std::string ErrorLog() const { return agent.ErrorLog() + "\nlast state: " + lastState; }

    // A page action over "/webpage"; the reply body and status.
    std::pair<std::string, std::string> Webpage(bool asNobody, const std::string& action,
                                                const std::string& param,
                                                std::optional<mode_t> umask = std::nullopt)
    {
        const ProgramResult result =
            CurlAs(asNobody,
                   {"--data", "_action=" + action + "&_param=" + FormPercentEncoded(param),
                    "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/webpage"},
                   umask);
        const std::string::size_type line = result.output.rfind('\n');
        if (line == std::string::npos)
            return {result.output, ""};
        return {result.output.substr(0, line), result.output.substr(line + 1)};
    }

    std::string DownloadParam(const std::string& id, const std::string& folderPath) const
    {
        return DownloadParam(id, folderPath, server.NarrowUrl("/served.bin"));
    }

    std::string DownloadParam(const std::string& id, const std::string& folderPath, const std::string& url,
                              std::size_t size = 100000) const
    {
        return R"({"action":"download","transferID":")" + id + R"(","mode":"web","downloadPath":")" +
               folderPath + R"(","serverInfoUrl":")" + server.NarrowUrl("/info") +
               R"(","retryCount":0,"files":[{"downloadUrl":")" + url +
               R"(","printFileName":"served.bin","fileSize":)" + std::to_string(size) + "}]}";
    }

    std::string UploadParam(const std::string& id, const std::string& filePath) const
    {
        return R"({"action":"upload","transferID":")" + id + R"(","mode":"web","transferServer":")" +
               server.NarrowUrl("/up/files") + R"(","serverInfoUrl":")" + server.NarrowUrl("/up/info") +
               R"(","retryCount":0,"lastFiles":true,"files":[{"filePath":")" + filePath + R"("}]})";
    }

    // The final page state of the transfer ("Complete", "Error", ...),
    // asked by root: asking for a state names no file.
    std::string FinalState(const char* action, const std::string& id)
    {
        std::string state;
        const bool ended = WaitUntil(
            [&] {
                const std::string reply =
                    Webpage(false, action,
                            R"({"action":")" + std::string(action) + R"(","transferID":")" + id + R"("})")
                        .first;
                lastState = reply;
                std::smatch match;
                if (std::regex_search(reply, match, std::regex(R"re("transferState":"(\w+)")re")))
                    state = match[1];
                return state == "Complete" || state == "Error" || state == "Cancel";
            },
            std::chrono::seconds(120));
        return ended ? state : "still " + state;
    }

    // The agent's receive folders ("dest" and "orig"), named in its
    // configuration before it starts.
    static AgentProgram::Settings ReceiveFoldersIn(const TempDir& folder)
    {
        AgentProgram::Settings settings;
        settings.extraAgentConf = R"("dest_path": ")" + folder.file("dest") + R"(", "orig_path": ")" +
                                  folder.file("orig") + R"(", "use_commandUrl": true)";
        return settings;
    }

    TempDir receive;
    AgentProgram agent{ReceiveFoldersIn(receive)};
    TempDir place;
    TransferTestServer server;
    std::string lastState;
};

TEST_F(AgentRightsProcessTest, ADownloadLandsOnlyWhereItsUserMayWriteAndBelongsToThatUser)
{
    // The codes are the engine's file-access statuses: 20002 a folder that
    // cannot be made, 20001 a file that cannot be created.
    struct Case {
        const char* label;
        std::string folder;
        const char* state;
        const char* code;
    } cases[] = {
        {"a folder to be made in a folder only root may enter", place.file("closed/sub"), "Error", "20002"},
        {"root's folder that others may only read", place.file("rootsOwn"), "Error", "20001"},
        {"the user's own folder", place.file("nobodysOwn/in"), "Complete", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string id = "dl-" + std::to_string(++index);
        const auto started = Webpage(true, "download", DownloadParam(id, c.folder));
        ASSERT_EQ(started.second, "200") << c.label;
        ASSERT_EQ(started.first, R"({"value":true})") << c.label;
        EXPECT_EQ(FinalState("downloadState", id), c.state) << c.label << "\n" << ErrorLog();
        EXPECT_NE(lastState.find(std::string(R"("resourceCode":")") + c.code + "\""), std::string::npos)
            << c.label << "\n"
            << lastState;
    }
    EXPECT_EQ(EntriesOf(place.file("closed")), 0u) << "nothing made where the user may not write";
    EXPECT_EQ(EntriesOf(place.file("rootsOwn")), 0u);
    const std::string landed = place.file("nobodysOwn/in/served.bin");
    EXPECT_EQ(ReadWholeFile(landed), std::string(100000, 's'));
    EXPECT_EQ(OwnerOf(landed), kNobody) << "the download belongs to the user who asked";
    EXPECT_EQ(OwnerOf(place.file("nobodysOwn/in")), kNobody);

    // Root's own download keeps today's rights.
    const auto rootStarted = Webpage(false, "download", DownloadParam("dl-root", place.file("rootsOwn")));
    ASSERT_EQ(rootStarted.first, R"({"value":true})");
    EXPECT_EQ(FinalState("downloadState", "dl-root"), "Complete") << ErrorLog();
    EXPECT_EQ(OwnerOf(place.file("rootsOwn/served.bin")), 0u);
}

// Another user who filled a shared sticky folder with every partial name of
// a file leaves a download of that file no name to write it under: the file
// fails with its file-access code, whatever the policy for a taken name,
// and the transfer is never "Complete" without it.
TEST_F(AgentRightsProcessTest, AFileWithoutAFreePartialNameFailsWithItsCode)
{
    const std::string shared = place.file("shared");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(RunAsNobody({"sh", "-c",
                           "cd '" + shared +
                               "' && i=0; while [ $i -lt 1000 ]; do : > served.bin.tlv$i; i=$((i+1)); done"})
                  .exitCode,
              0);
    struct Case {
        const char* label;
        const char* policy; // "resumeType"; empty: the page's default
        bool taken;         // a file of root's holds the name
        const char* state;
        const char* landed; // where the bytes are then, or nullptr
    } cases[] = {
        {"a free name, no question to ask", "", false, "Error", nullptr},
        {"a free name, numbering", "numbering", false, "Error", nullptr},
        {"a taken name, overwrite", "overwrite", true, "Error", nullptr},
        {"a taken name, resume with nothing to go on from", "relay", true, "Error", nullptr},
        {"a taken name, numbering: the next name has partial names", "numbering", true, "Complete",
         "served(1).bin"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(fs::path(shared) / "served.bin");
        fs::remove(fs::path(shared) / "served(1).bin");
        if (c.taken)
            WriteWholeFile(shared + "/served.bin", "root's");
        const std::string id = "np-" + std::to_string(++index);
        std::string param = DownloadParam(id, shared);
        if (*c.policy)
            param = R"({"resumeType":")" + std::string(c.policy) + R"(",)" + param.substr(1);
        ASSERT_EQ(Webpage(false, "download", param).first, R"({"value":true})");
        EXPECT_EQ(FinalState("downloadState", id), c.state) << ErrorLog();
        if (c.landed) {
            EXPECT_TRUE(ReadWholeFile(shared + "/" + c.landed) == std::string(100000, 's'));
            continue;
        }
        for (const char* member : {R"("resourceCode":"20001")", R"("fileState":"error")",
                                   R"("errorCode":"20001")", R"("transferCompletedFileCount":0)"})
            EXPECT_NE(lastState.find(member), std::string::npos) << member << " not in " << lastState;
        if (c.taken)
            EXPECT_TRUE(ReadWholeFile(shared + "/served.bin") == "root's") << "root's file was replaced";
        else
            EXPECT_FALSE(fs::exists(shared + "/served.bin"));
    }
    EXPECT_EQ(EntriesOf(shared), 1000u + 2u) << "the planted names, root's file and the numbered one";
    for (int n = 0; n < 1000; ++n)
        EXPECT_TRUE(ReadWholeFile(shared + "/served.bin.tlv" + std::to_string(n)).empty() &&
                    OwnerOf(shared + "/served.bin.tlv" + std::to_string(n)) == kNobody)
            << "the planted served.bin.tlv" << n << " was taken or removed";
}

TEST_F(AgentRightsProcessTest, AnUploadSendsNothingItsUserMayNotRead)
{
    const auto started = Webpage(true, "upload", UploadParam("up-secret", place.file("secret")));
    ASSERT_EQ(started.first, R"({"value":true})") << ErrorLog();
    EXPECT_EQ(FinalState("uploadState", "up-secret"), "Error") << ErrorLog();
    EXPECT_NE(lastState.find(R"("resourceCode":"20001")"), std::string::npos) << lastState;
    // The page is told which file it was.
    for (const char* member :
         {R"("printFileName":"secret")", R"("fileState":"error")", R"("errorCode":"20001")"})
        EXPECT_NE(lastState.find(member), std::string::npos) << member << " not in " << lastState;
    for (const UploadEvent& event : server.UploadEvents())
        ADD_FAILURE() << "the server heard of the file: " << event.verb;

    // The same file for root goes out whole.
    ASSERT_EQ(Webpage(false, "upload", UploadParam("up-root", place.file("secret"))).first,
              R"({"value":true})");
    EXPECT_EQ(FinalState("uploadState", "up-root"), "Complete") << ErrorLog();
    EXPECT_FALSE(server.UploadEvents().empty());
}

TEST_F(AgentRightsProcessTest, APreviewShowsOnlyWhatItsUserMayRead)
{
    // Inside the receive folder, where the agent reads files itself.
    WriteWholeFile(receive.file("dest/rootonly.txt"), "root only");
    ::chmod(receive.file("dest/rootonly.txt").c_str(), 0600);
    WriteWholeFile(receive.file("dest/shared.txt"), "for all");
    ::chmod(receive.file("dest/shared.txt").c_str(), 0644);
    auto preview = [&](bool asNobody, const std::string& path) {
        const std::string id = FormPercentEncoded(CEncryption().StringEncryptBase64(path));
        const ProgramResult result =
            CurlAs(asNobody, {"http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/preview?id=" + id});
        return result.output;
    };
    const std::string refused = preview(true, receive.file("dest/rootonly.txt"));
    EXPECT_EQ(refused.find("root only"), std::string::npos) << refused;
    EXPECT_EQ(preview(true, receive.file("dest/shared.txt")).substr(0, 7), "for all");
    EXPECT_EQ(preview(false, receive.file("dest/rootonly.txt")).substr(0, 9), "root only");
}

// A URL of the agent's own servers, handed to it by "nobody", would make the
// agent its own sender: a request it fetches from itself never ran with its
// rights, because it never fetches one.
TEST_F(AgentRightsProcessTest, TheAgentFetchesNoUrlOfItsOwnServers)
{
    WriteWholeFile(receive.file("dest/rootonly.txt"), "root only");
    ::chmod(receive.file("dest/rootonly.txt").c_str(), 0600);
    const std::string http = std::to_string(agent.httpPort());
    const auto inner = [&](const std::string& action, const std::string& param) {
        return "/webpage?_action=" + action + "&_param=" + FormPercentEncoded(param);
    };
    const std::string download = inner("download", DownloadParam("inner-dl", place.file("closed/inner")));
    const std::string upload = inner("upload", UploadParam("inner-up", place.file("secret")));
    const std::string preview =
        "/preview?id=" +
        FormPercentEncoded(CEncryption().StringEncryptBase64(receive.file("dest/rootonly.txt")));
    const std::vector<std::string> machine = InterfaceAddresses();
    struct Case {
        std::string label;
        std::string url;
        std::size_t size = 100000;
    } cases[] = {
        {"a download into a folder only root may enter", "http://127.0.0.1:" + http + download},
        {"an upload of a file only root may read", "http://127.0.0.1:" + http + upload},
        {"a preview of a file only root may read", "http://127.0.0.1:" + http + preview, 9},
        {"another loopback address", "http://127.0.0.9:" + http + download},
        {"the name of the loopback address", "http://localhost:" + http + download},
        {"every address", "http://0.0.0.0:" + http + download},
        {"the HTTPS port", "https://127.0.0.1:" + std::to_string(agent.httpsPort()) + download},
        {"the page WebSocket port", "http://127.0.0.1:" + std::to_string(agent.wsPort()) + download},
        {"the machine's own address",
         "http://" + (machine.empty() ? "127.0.0.1" : machine.front()) + ":" + http + download},
    };
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    // The candidate port this agent took; other tests' agents may hold the
    // rest, and one of theirs is refused as a sibling's (a test of its own).
    if (const int candidate = CandidatePortHeldBy(agent.pid()))
        rows.push_back({"a candidate port", "http://127.0.0.1:" + std::to_string(candidate) + download});
    else
        std::printf("[ note ] the agent holds no candidate port: other agents took them all\n");
    int index = 0;
    for (const Case& c : rows) {
        const std::string id = "own-" + std::to_string(++index);
        const std::string folder = place.file("nobodysOwn/" + id);
        const auto started = Webpage(true, "download", DownloadParam(id, folder, c.url, c.size));
        ASSERT_EQ(started.first, R"({"value":true})") << c.label;
        EXPECT_EQ(FinalState("downloadState", id), "Error") << c.label << "\n" << ErrorLog();
        EXPECT_NE(lastState.find(kOwnAddressRefusal), std::string::npos) << c.label << "\n" << lastState;
        EXPECT_EQ(ReadWholeFile(folder + "/served.bin").find("root only"), std::string::npos) << c.label;
    }
    EXPECT_EQ(EntriesOf(place.file("closed")), 0u) << "the agent ran a request of its own as root";
    for (const UploadEvent& event : server.UploadEvents())
        ADD_FAILURE() << "a file only root may read went out: " << event.verb;
    EXPECT_NE(agent.ErrorLog().find(kOwnAddressRefusal), std::string::npos) << "the refusal is logged";
}

// A candidate port that another program held when the agent started is that
// program's, not the agent's: a page's own server on it is fetched as any
// other (it was refused as one of the agent's own servers).
TEST(AgentOwnPortsTest, ACandidatePortAnotherProgramHoldsIsFetchedFrom)
{
    const std::string body = "a candidate's own server";
    // The first candidate port free now, held by a server of this test's
    // own before the agent starts; other tests' agents may hold some.
    int listener = -1;
    int port = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const int candidate : {36033, 5057, 5056, 5055, 36543, 5626, 5625, 5624}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(candidate));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 16) == 0) {
                listener = fd;
                port = candidate;
                return true;
            }
            ::close(fd);
        }
        return false;
    }));
    LoopbackServer own(
        [&](int fd) {
            char head[4096];
            (void)::recv(fd, head, sizeof head, 0);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        },
        listener, port);
    AgentProgram agent;
    ASSERT_EQ(agent.Start(), "");
    TempDir folder;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(
        page.Ask(R"({"uuid":"d","action":"download","transferID":"candidate","mode":"web","downloadPath":)" +
                 JsonQuoted(folder.path()) + R"(,"retryCount":0,"files":[{"downloadUrl":"http://127.0.0.1:)" +
                 std::to_string(port) + R"(/own.txt","printFileName":"own.txt","fileSize":)" +
                 std::to_string(body.size()) + "}]}"),
        R"({"uuid":"d","action":"download","result":{"success":true}})");
    EXPECT_EQ(page.FinalState("download", "candidate"), "Complete") << agent.ErrorLog();
    EXPECT_EQ(ReadWholeFile(folder.file("own.txt")), body);
}

// A second agent of the same build runs beside this one, as root, on other
// ports and with a configuration folder of its own (a checkout beside an
// installed agent). Were this agent to fetch a URL of the other one's
// servers for "nobody", the other agent would take the request from this
// one's root socket as root's: its inner download would write into a folder
// only root may enter, its inner upload send a file only root may read. No
// spelling of the other agent's address and no redirect leads there.
TEST_F(AgentRightsProcessTest, TheAgentFetchesNoUrlOfAnotherAgentsServers)
{
    AgentProgram other;
    ASSERT_EQ(other.Start(), "");
    const std::string http = std::to_string(other.httpPort());
    const auto inner = [&](const std::string& action, const std::string& param) {
        return "/webpage?_action=" + action + "&_param=" + FormPercentEncoded(param);
    };
    const std::string download = inner("download", DownloadParam("inner-dl", place.file("closed/inner")));
    const std::string upload = inner("upload", UploadParam("inner-up", place.file("secret")));
    const std::vector<std::string> machine = InterfaceAddresses();
    const auto redirected = [&](const std::string& url) {
        return server.NarrowUrl("/redirect/302?to=" + FormPercentEncoded(url));
    };
    const struct {
        std::string label;
        std::string url;
    } cases[] = {
        {"a download into a folder only root may enter", "http://127.0.0.1:" + http + download},
        {"an upload of a file only root may read", "http://127.0.0.1:" + http + upload},
        {"the HTTPS port", "https://127.0.0.1:" + std::to_string(other.httpsPort()) + download},
        {"the page WebSocket port", "http://127.0.0.1:" + std::to_string(other.wsPort()) + download},
        {"every address, on the page WebSocket port",
         "http://0.0.0.0:" + std::to_string(other.wsPort()) + download},
        {"another loopback address", "http://127.0.0.9:" + http + download},
        {"the name of the loopback address", "http://localhost:" + http + download},
        {"the machine's own address",
         "http://" + (machine.empty() ? "127.0.0.1" : machine.front()) + ":" + http + download},
        {"behind a redirect of a server of the user's", redirected("http://127.0.0.1:" + http + download)},
        {"an upload behind a redirect", redirected("http://localhost:" + http + upload)},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string id = "other-" + std::to_string(++index);
        const std::string folder = place.file("nobodysOwn/" + id);
        const auto started = Webpage(true, "download", DownloadParam(id, folder, c.url));
        ASSERT_EQ(started.first, R"({"value":true})") << c.label;
        EXPECT_EQ(FinalState("downloadState", id), "Error") << c.label << "\n" << ErrorLog();
        EXPECT_NE(lastState.find(kOwnAddressRefusal), std::string::npos) << c.label << "\n" << lastState;
    }
    EXPECT_NE(agent.ErrorLog().find("is a server of another agent on this machine"), std::string::npos)
        << ErrorLog();
    // What the other agent was asked to start, it would have started by now.
    other.Stop();
    EXPECT_TRUE(fs::is_empty(place.file("closed"))) << "the other agent wrote as root for \"nobody\"";
    for (const UploadEvent& event : server.UploadEvents())
        ADD_FAILURE() << "a file only root may read went out: " << event.verb;
}

// A request whose socket a process of the agent's program holds (here
// "tolvagent add", waiting for its input; an agent of another build, which
// still fetched what it was handed, would be one too) has no sender: it
// names no path with that process's rights, on any route.
TEST_F(AgentRightsProcessTest, ARequestFromAProcessOfTheAgentsProgramHasNoSender)
{
    WriteWholeFile(receive.file("dest/rootonly.txt"), "root only");
    ::chmod(receive.file("dest/rootonly.txt").c_str(), 0600);
    const auto webpage = [&](const std::string& action, const std::string& param) {
        return ExchangeHeldByAgentProgram(
            agent.httpPort(), UrlEncodedFormRequest("/webpage", {{"_action", action}, {"_param", param}}));
    };
    const auto pageSocket = [&](const std::string& param) {
        RawFrames frames(agent.wsPort());
        const SocketHeldByAgentProgram holder(frames.fd());
        if (!holder.Holding())
            return std::string("the agent's program does not hold the socket");
        if (frames.Upgrade().rfind("HTTP/1.1 101", 0) != 0)
            return std::string("no upgrade");
        frames.SendText(R"({"uuid":"held",)" + param.substr(1));
        unsigned char first = 0;
        std::string payload;
        return frames.ReadFrame(first, payload) ? payload : std::string("no answer");
    };
    const std::string preview =
        "GET /preview?id=" +
        FormPercentEncoded(CEncryption().StringEncryptBase64(receive.file("dest/rootonly.txt"))) +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const struct {
        std::string label;
        std::function<std::string()> send;
        std::string granted; // what the answer holds had the request been taken
        std::string refusal; // the error log's line
    } cases[] = {
        {"a download into a folder only root may enter",
         [&] { return webpage("download", DownloadParam("held-1", place.file("closed/held"))); },
         R"({"value":true})", "page transfer refused: its sender is not known"},
        {"an upload of a file only root may read",
         [&] { return webpage("upload", UploadParam("held-2", place.file("secret"))); }, R"({"value":true})",
         "page transfer refused: its sender is not known"},
        {"a preview of a file only root may read",
         [&] { return ExchangeHeldByAgentProgram(agent.httpPort(), preview); }, "root only",
         "picture refused: its sender is not known"},
        {"a download over the page WebSocket",
         [&] { return pageSocket(DownloadParam("held-3", place.file("closed/held"))); }, R"("success":true)",
         "page transfer refused: its sender is not known"},
    };
    for (const auto& c : cases) {
        const std::string answer = c.send();
        EXPECT_EQ(answer.find("the agent's program does not hold"), std::string::npos) << c.label;
        EXPECT_EQ(answer.find(c.granted), std::string::npos) << c.label << ": taken as root's\n" << answer;
        EXPECT_TRUE(WaitUntil([&] { return agent.ErrorLog().find(c.refusal) != std::string::npos; }))
            << c.label << "\n"
            << ErrorLog();
    }
    EXPECT_TRUE(fs::is_empty(place.file("closed"))) << "a request of the agent's program ran as root";
    for (const UploadEvent& event : server.UploadEvents())
        ADD_FAILURE() << "a file only root may read went out: " << event.verb;
}

// A socket closed by its process is held by no file, and the kernel names
// root as its owner: a request whose sender closed its end before the agent
// asked who sent it has no sender. The request is corked, so that it leaves
// only as "nobody" closes the socket.
TEST_F(AgentRightsProcessTest, ARequestWhoseSenderClosedItsEndAtOnceHasNoSender)
{
    const std::string body =
        "_action=download&_param=" + FormPercentEncoded(DownloadParam("gone-1", place.file("closed/gone")));
    const std::string request = "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in agentAddress{};
    agentAddress.sin_family = AF_INET;
    agentAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    agentAddress.sin_port = htons(static_cast<std::uint16_t>(agent.httpPort()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // System calls only, as "nobody".
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&agentAddress), sizeof agentAddress) != 0 ||
            ::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            ::_exit(3);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(WaitUntil([&] {
        return agent.ErrorLog().find("its sender is not known") != std::string::npos;
    })) << ErrorLog();
    EXPECT_EQ(EntriesOf(place.file("closed")), 0u) << "a closed socket's request ran as root";
}

// Over the page WebSocket, from a child process that became "nobody".
TEST_F(AgentRightsProcessTest, APageSessionActsWithTheRightsOfTheUserWhoOpenedIt)
{
    const std::string param = DownloadParam("ws-1", place.file("closed/ws"));
    const std::string reply = AskAsNobody(agent.wsPort(), R"({"uuid":"w1",)" + param.substr(1));
    EXPECT_NE(reply.find(R"("success":true)"), std::string::npos) << reply;
    EXPECT_EQ(FinalState("downloadState", "ws-1"), "Error") << ErrorLog();
    EXPECT_EQ(EntriesOf(place.file("closed")), 0u);
}

std::string ModeOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return mode;
}

// What the agent makes for a local user takes the modes the user's own
// process would have given it: the umask of the process that sent the
// request (curl over "/webpage", a page WebSocket), for the downloaded file,
// the folders made on the way to it and an unpacked archive's entries; never
// wider than 0644 for a file and 0755 for a folder, whatever the umask and
// the agent's own allow. Root's requests too. What another sender's
// transfer leaves in the receive folder is the agent user's alone.
TEST_F(AgentRightsProcessTest, WhatTheAgentMakesForAUserTakesTheModesOfThatUsersUmask)
{
    // The agent's own umask takes nothing away: started again with none.
    agent.Stop();
    const mode_t testsOwn = ::umask(0);
    const std::string started = agent.Start();
    ::umask(testsOwn);
    ASSERT_EQ(started, "");
    TempDir scratch;
    ASSERT_TRUE(MakeZipArchive(server.root().file("pack.zip"), {{"unpacked/entry.txt", "entry"}}, scratch));
    const std::size_t packSize = ReadWholeFile(server.root().file("pack.zip")).size();
    struct Case {
        const char* label;
        bool asNobody;
        bool overSocket;
        mode_t umask;
        const char* file;   // the mode of what is made as a file
        const char* folder; // and as a folder
    } cases[] = {
        {"nobody, umask 022", true, false, 022, "0644", "0755"},
        {"nobody, umask 027", true, false, 027, "0640", "0750"},
        {"nobody, umask 077", true, false, 077, "0600", "0700"},
        {"nobody over the page WebSocket, umask 027", true, true, 027, "0640", "0750"},
        {"nobody, umask 002: no wider than 0644", true, false, 002, "0644", "0755"},
        {"nobody over the page WebSocket, umask 000", true, true, 0, "0644", "0755"},
        {"root, umask 077", false, false, 077, "0600", "0700"},
        {"root over the page WebSocket, umask 027", false, true, 027, "0640", "0750"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = "mask-" + std::to_string(++index);
        const std::string made = place.file(std::string(c.asNobody ? "nobodysOwn/" : "rootsOwn/") + id);
        const std::string param =
            R"({"action":"download","transferID":")" + id + R"(","mode":"NVD","downloadPath":)" +
            JsonQuoted(made + "/sub") + R"(,"retryCount":0,"sessionCount":1,"files":[{"downloadUrl":)" +
            JsonQuoted(server.NarrowUrl("/served.bin")) +
            R"(,"printFileName":"served.bin","fileSize":100000},{"downloadUrl":)" +
            JsonQuoted(server.NarrowUrl("/pack.zip")) + R"(,"printFileName":"pack.zip","fileSize":)" +
            std::to_string(packSize) + R"(,"compress":true}]})";
        if (c.overSocket) {
            const std::string reply =
                AskAs(c.asNobody, c.umask, agent.wsPort(), R"({"uuid":"m",)" + param.substr(1));
            ASSERT_NE(reply.find(R"("success":true)"), std::string::npos) << reply;
        } else {
            ASSERT_EQ(Webpage(c.asNobody, "download", param, c.umask).first, R"({"value":true})")
                << ErrorLog();
        }
        ASSERT_EQ(FinalState("downloadState", id), "Complete") << ErrorLog();
        ASSERT_EQ(ReadWholeFile(made + "/sub/unpacked/entry.txt"), "entry");
        for (const char* file : {"/sub/served.bin", "/sub/pack.zip", "/sub/unpacked/entry.txt"})
            EXPECT_EQ(ModeOf(made + file), c.file) << file;
        for (const char* folder : {"", "/sub", "/sub/unpacked"})
            EXPECT_EQ(ModeOf(made + folder), c.folder) << "folder " << folder;
        EXPECT_EQ(OwnerOf(made + "/sub/served.bin"), c.asNobody ? kNobody : 0u);
    }

    // Another sender's file in the receive folder, registered by "nobody" and
    // by root: made with the folders it asked for, the agent user's alone.
    for (const bool asNobody : {true, false}) {
        SCOPED_TRACE(asNobody ? "received from nobody" : "received from root");
        const std::string folder = asNobody ? "fromNobody" : "fromRoot";
        const ProgramResult registered = CurlAs(
            asNobody,
            {"-F", "_action=getFileInfo", "-F", "_filesize=4", "-F", "_subdir=" + folder + "/deep", "-F",
             "_orig_filename=got.txt", "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/upload"},
            022);
        EXPECT_NE(registered.output.find("<file_code>0000</file_code>"), std::string::npos)
            << registered.output;
        EXPECT_EQ(ModeOf(receive.file("dest/" + folder + "/deep/got.txt")), "0600");
        EXPECT_EQ(ModeOf(receive.file("dest/" + folder)), "0700");
        EXPECT_EQ(ModeOf(receive.file("dest/" + folder + "/deep")), "0700");
    }
}

// The agent's stores and logs, and the folders that hold them, are its
// user's alone: made so by a transfer and a relayed file, and made so at
// start where an earlier run left them open. What others read (the
// authority a browser trusts, the tray's pinned certificate and port file)
// stays readable.
TEST_F(AgentRightsProcessTest, StoresAndLogsAreTheAgentUsersAlone)
{
    const auto started = Webpage(true, "download", DownloadParam("private-1", place.file("nobodysOwn/in")));
    ASSERT_EQ(started.first, R"({"value":true})") << ErrorLog();
    ASSERT_EQ(FinalState("downloadState", "private-1"), "Complete") << ErrorLog();
    // A relayed file's marker and spool in the receive folder.
    const auto relay = [&](const FormFields& fields, const std::string* bytes = nullptr) {
        return RawExchange(agent.httpPort(), MultipartPost("/viatransfer", fields, "", bytes)).substr(0, 15);
    };
    const FormFields sent = {
        {"_transferId", "R"}, {"_orig_filename", "r.txt"},     {"_new_filename", "r.txt"}, {"_filesize", "7"},
        {"_index", "0"},      {"_clientpath", "/home/u/r.txt"}};
    const auto verb = [&](const std::string& action, const FormFields& more = {}) {
        FormFields fields = {{"_action", action}};
        fields.insert(fields.end(), sent.begin(), sent.end());
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    const std::string relayed = "relayed";
    ASSERT_EQ(relay({{"_action", "downloadFileInfo"},
                     {"_transferId", "R"},
                     {"_fileName", "r.txt"},
                     {"_fileSize", "7"},
                     {"_resumeInfo", ""}}),
              "HTTP/1.1 200 OK");
    ASSERT_EQ(relay(verb("getFileInfo")), "HTTP/1.1 200 OK");
    ASSERT_EQ(relay(verb("attachFile", {{"_start_offset", "0"},
                                        {"_end_offset", "6"},
                                        {"_orig_start_offset", "0"},
                                        {"_serverpath", "/srv/r.txt"}}),
                    &relayed),
              "HTTP/1.1 200 OK");
    const std::string agentFolder = agent.folder().file("agent");
    for (const char* shared : {"tolvagent-ca.pem", "tolvagent.crt", "trayport"}) {
        WriteWholeFile(agentFolder + "/" + shared, "for every user");
        ::chmod((agentFolder + "/" + shared).c_str(), 0644);
    }
    // A relayed file's spool lives as long as its transfer: the start knows
    // of none to tighten.
    const std::vector<std::string> trees = {
        agentFolder + "/transferInfo", agentFolder + "/fileInfo",          agentFolder + "/mftInfo",
        agentFolder + "/key",          agent.folder().file("log/TOLVANE"),
    };
    const auto checkPrivate = [&](const std::vector<std::string>& trees, const char* when) {
        for (const std::string& tree : trees) {
            std::vector<std::string> files;
            EXPECT_EQ(OpenToOthers(tree, files), "") << when;
            EXPECT_FALSE(files.empty()) << when << ": " << tree;
            for (const std::string& file : files)
                EXPECT_NE(RunAsNobody({"cat", file}).exitCode, 0)
                    << when << ": " << file << " read by another user";
        }
        for (const char* shared : {"tolvagent-ca.pem", "tolvagent.crt", "trayport"})
            EXPECT_EQ(RunAsNobody({"cat", agentFolder + "/" + shared}).output, "for every user")
                << when << ": " << shared;
    };
    std::vector<std::string> made = trees;
    made.push_back(receive.file("dest/R"));
    checkPrivate(made, "made by this run");

    // As an earlier run left them: open to every user, with links among
    // them to what is not the agent's, which the start leaves as it is.
    agent.Stop();
    for (const std::string& tree : trees)
        ASSERT_EQ(RunProgram("/bin/chmod", {"-R", "go+rX", tree}).exitCode, 0) << tree;
    WriteWholeFile(place.file("shared.txt"), "for all");
    ::chmod(place.file("shared.txt").c_str(), 0644);
    fs::create_symlink(place.file("shared.txt"), agentFolder + "/transferInfo/to-a-file");
    fs::create_symlink(place.file("rootsOwn"), agentFolder + "/transferInfo/to-a-folder");
    ASSERT_EQ(agent.Start(), "");
    checkPrivate(trees, "left by an earlier run");
    struct stat status {};
    ASSERT_EQ(::stat(place.file("shared.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(place.file("rootsOwn").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

// "/response" calls that answer a tray command or drop the device are the
// agent's own side's: another local user's are refused and logged.
TEST_F(AgentRightsProcessTest, TheTraysCallsAreTakenOnlyFromTheAgentsOwnUser)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/response";
    for (const char* action :
         {"fileinfo", "dirPath", "downloadPath", "selectFolderPath", "disconnectDevice", "cancelRegister"}) {
        SCOPED_TRACE(action);
        const ProgramResult refused =
            CurlAs(true, {"-F", std::string("_action=") + action, "-F", "_id=u-1", url});
        EXPECT_EQ(refused.output, "\n200");
        EXPECT_NE(
            agent.ErrorLog().find(std::string("tray call \"") + action + "\" refused: sent by user 65534"),
            std::string::npos)
            << ErrorLog();
    }
    // The agent's own user is answered: without a unique id there is
    // nothing to disconnect.
    EXPECT_EQ(CurlAs(false, {"-F", "_action=disconnectDevice", url}).output, "true\n200");
    EXPECT_EQ(agent.ErrorLog().find("tray call \"disconnectDevice\" refused: sent by user 0"),
              std::string::npos);
}

// A page links the device to its cloud service with "/command" "connect",
// and the host it comes from becomes the service the agent connects to and
// whose commands it runs with its own rights. Any local user can send that
// request, naming any page: a host of this machine, in any spelling, never
// becomes the service. The listener stands for a service that user runs.
TEST_F(AgentRightsProcessTest, NoRequestLinksTheDeviceToAServiceOnThisMachine)
{
    LocalTestServer listener([](const LocalTestServer::Request&) { return LocalTestServer::Reply(); });
    const std::string port = std::to_string(listener.port());
    const std::string command = "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/command";
    const std::string devices = "https://127.0.0.1:" + std::to_string(agent.httpsPort()) + "/getDevices";
    for (const std::string& page :
         {"http://LOCALHOST:" + port + "/p.html", "http://LocalHost:" + port + "/"}) {
        SCOPED_TRACE(page);
        const ProgramResult linked =
            CurlAs(true, {"-H", "Referer: " + page, "--data",
                          "_action=connect&_param=" +
                              FormPercentEncoded(R"({"action":"connect","UniqueId":"dev-1"})"),
                          command});
        EXPECT_EQ(linked.output.rfind(R"({"connected":true,)", 0), 0u) << linked.output;
        // A cloud route has the agent connect to its service at once.
        CurlAs(true, {"-k", "-m", "5", "-X", "POST", devices});
        for (const LocalTestServer::Request& request : listener.requests())
            ADD_FAILURE() << "the agent connected to a service on this machine: " << request.method << " "
                          << request.path;
    }
    EXPECT_NE(agent.ErrorLog().find("is on this machine"), std::string::npos) << ErrorLog();
}

// The origin rule judges a request by its Origin when it has one, and the
// host was taken from its Referer: a local user naming a loopback page as
// Origin could name any server as Referer, which the agent then took for
// its service and, as a linked server, for an allowed origin. A page links
// the device only to an origin the rule allows.
TEST_F(AgentRightsProcessTest, APageLinksTheDeviceOnlyToAnOriginTheRuleAllows)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(agent.httpPort());
    const std::string forged = "http://portal.example:8080";
    const auto statusFor = [&](const std::string& origin) {
        const std::string reply =
            CurlAs(true, {"-H", "Origin: " + origin, base + "/webpage?_action=version"}).output;
        return reply.substr(reply.rfind('\n') + 1);
    };
    ASSERT_EQ(statusFor(forged), "403");
    const ProgramResult linked = CurlAs(
        true, {"-H", "Origin: http://127.0.0.1:1", "-H", "Referer: " + forged + "/p.html", "--data",
               "_action=connect&_param=" + FormPercentEncoded(R"({"action":"connect","UniqueId":"dev-2"})"),
               base + "/command"});
    EXPECT_EQ(linked.output.rfind(R"({"connected":true,)", 0), 0u) << linked.output;
    EXPECT_EQ(statusFor(forged), "403") << "the forged page became the device's service\n" << ErrorLog();
}

} // namespace
} // namespace tolv::test
