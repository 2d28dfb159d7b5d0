// What a page reads at the end of a transfer, through the agent program: the
// page starts a download or an upload over the page WebSocket, the test
// transfer server serves it, the row may change the files on the way, and
// the page polls the state until it is final, over the page WebSocket or,
// for the rows of both routes, over "/webpage" as well. A transfer that
// lost a file must never read as complete, and a final state tells what
// became of every file. One row per case: add rows, not tests.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/ArchiveReaders.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

std::string OutcomePattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7) % 251);
    return bytes;
}

bool FileExists(const std::string& path)
{
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// What the page read last: the state document of the final poll.
struct PageEnd {
    std::string text; // the document as the agent wrote it
    std::string transferState;
    std::uint64_t transferBytes = 0;
    std::uint64_t totalBytes = 0;
    int completedFiles = 0;
    std::string resourceCode;
    std::string customError;
    struct File {
        File() = default;
        File(std::string state_, std::string errorCode_, std::string errorMessage_ = std::string())
            : state(std::move(state_)), errorCode(std::move(errorCode_)),
              errorMessage(std::move(errorMessage_))
        {
        }
        std::string state;
        std::string errorCode;
        // Expected: a text the file's "errorMessage" holds (empty: any).
        std::string errorMessage;
    };
    std::map<std::string, File> files; // by the file's name
};

PageEnd ReadEnd(const std::string& text)
{
    PageEnd end;
    end.text = text;
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (!document.IsObject())
        return end;
    const auto textOf = [](const rapidjson::Value& object, const char* name) {
        return object.HasMember(name) && object[name].IsString() ? std::string(object[name].GetString())
                                                                 : std::string();
    };
    end.transferState = textOf(document, "transferState");
    end.resourceCode = textOf(document, "resourceCode");
    end.customError = textOf(document, "customError");
    if (document.HasMember("transferBytes") && document["transferBytes"].IsUint64())
        end.transferBytes = document["transferBytes"].GetUint64();
    if (document.HasMember("totalBytes") && document["totalBytes"].IsUint64())
        end.totalBytes = document["totalBytes"].GetUint64();
    if (document.HasMember("transferCompletedFileCount") && document["transferCompletedFileCount"].IsInt())
        end.completedFiles = document["transferCompletedFileCount"].GetInt();
    if (document.HasMember("files") && document["files"].IsArray()) {
        for (const rapidjson::Value& file : document["files"].GetArray()) {
            if (!file.IsObject())
                continue;
            // Uploads name the file "printFileName", downloads "fileName".
            std::string name = textOf(file, "printFileName");
            if (name.empty())
                name = textOf(file, "fileName");
            end.files[name] = PageEnd::File(textOf(file, "fileState"), textOf(file, "errorCode"),
                                            textOf(file, "errorMessage"));
        }
    }
    return end;
}

using Page = PageSocket;

// A server whose replies never end: each request is read, then a reply head
// (announcing 1 TiB, or no length) and zeros until the peer hangs up or
// kMostSent bytes went out. How many went out on each connection is kept.
class EndlessReplies {
public:
    static constexpr std::size_t kMostSent = std::size_t{512} << 20;

    explicit EndlessReplies(bool announced) : announced_(announced), server_([this](int fd) { Serve(fd); }) {}
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/up/files"; }
    std::vector<std::size_t> Sent()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    static void ReadRequest(int fd)
    {
        std::string request;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // A client waiting for "100 Continue" gets the reply instead.
        std::string head = request.substr(0, headEnd);
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head.find("expect: 100-continue") != std::string::npos)
            return;
        const std::size_t length = head.find("content-length:");
        const std::size_t wanted =
            length == std::string::npos ? 0 : std::strtoull(head.c_str() + length + 15, nullptr, 10);
        std::size_t have = request.size() - headEnd - 4;
        while (have < wanted) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            have += static_cast<std::size_t>(got);
        }
    }

    void Serve(int fd)
    {
        ReadRequest(fd);
        const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n") +
                                 (announced_ ? "Content-Length: 1099511627776\r\n" : "") +
                                 "Connection: close\r\n\r\n";
        std::size_t sent = 0;
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
            const std::string zeros(64 * 1024, '\0');
            while (sent < kMostSent) {
                const ssize_t put = ::send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += static_cast<std::size_t>(put);
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(sent);
    }

    const bool announced_;
    std::mutex mutex_;
    std::vector<std::size_t> sent_;
    // Last: its thread is joined before the members above go away.
    LoopbackServer server_;
};

// The way the page reaches the agent: its WebSocket, or "/webpage".
enum class Route { Socket, Webpage };

// What a row works with.
struct Scene {
    Scene(TransferTestServer& server_, TempDir& local_, TempDir& scratch_)
        : server(server_), local(local_), scratch(scratch_)
    {
    }
    TransferTestServer& server;
    TempDir& local; // the download folder, or the upload's sources
    TempDir& scratch;
    pid_t agent = -1; // once it runs
    Route route = Route::Socket;
    // Sends one page action of the transfer ("downloadCancel", ...) by the
    // scene's route; whether the agent took it.
    std::function<bool(const std::string& action)> act;
    std::string transferId;
    // Filled at the end: the agent's error log and every state the page read.
    std::string errorLog;
    std::vector<std::string> statesRead;
    // A row's own server, when it needs one.
    std::shared_ptr<EndlessReplies> endless;
};

enum class Direction { Download, Upload };

struct Expected {
    Expected(std::string state, std::map<std::string, PageEnd::File> files_, int completed,
             std::string resourceCode_ = std::string(), std::string customError_ = std::string())
        : transferState(std::move(state)), files(std::move(files_)), completedFiles(completed),
          resourceCode(std::move(resourceCode_)), customError(std::move(customError_))
    {
    }
    std::string transferState;
    std::map<std::string, PageEnd::File> files;
    int completedFiles = 0;
    // The transfer's "resourceCode", and a text its "customError" holds
    // (empty: not looked at).
    std::string resourceCode;
    std::string customError;
};

struct OutcomeRow {
    const char* name;
    Direction direction;
    // Makes the files and returns the start message's members after
    // "transferID" (mode, folder or server, files, slices, sessions).
    std::function<std::string(Scene&)> prepare;
    // Runs once the start was taken, while the transfer goes on; may be empty.
    std::function<void(Scene&)> meanwhile;
    Expected expected;
    // Texts the agent's error log must hold.
    std::vector<std::string> errorLog;
    // Checks of what is left on disk; may be empty.
    std::function<void(Scene&)> check;
};

void PrintTo(const OutcomeRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string DownloadOf(Scene& scene, const std::string& name, bool compress)
{
    const std::string served = scene.server.root().file(name);
    return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
           R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
           JsonQuoted(scene.server.NarrowUrl("/" + name)) + R"(,"printFileName":)" + JsonQuoted(name) +
           R"(,"fileSize":)" + std::to_string(fs::file_size(served)) +
           (compress ? R"(,"compress":true)" : "") + "}]";
}

std::string ArchiveDownload(Scene& scene, const std::vector<std::pair<std::string, std::string>>& entries)
{
    EXPECT_TRUE(MakeZipArchive(scene.server.root().file("pack.zip"), entries, scene.scratch));
    return DownloadOf(scene, "pack.zip", true);
}

// An upload of the sources, in order, in slices of 64 KiB over `sessions`
// sessions; query scripts the transfer server, options are more members.
std::string UploadOf(Scene& scene, const std::vector<std::string>& sources, const std::string& query,
                     const std::string& options, int sessions = 1)
{
    std::string files;
    for (const std::string& source : sources)
        files += std::string(files.empty() ? "" : ",") + R"({"filePath":)" +
                 JsonQuoted(scene.local.file(source)) + "}";
    return R"("mode":"NVU","sliceSize":65536,"sessionCount":)" + std::to_string(sessions) +
           R"(,"lastFiles":true,"transferServer":)" +
           JsonQuoted(scene.server.NarrowUrl("/up/files" + query)) + R"(,"files":[)" + files + "]" + options;
}

// The victim of 4 slices, then a second file of 2.
std::string UploadVictimFirst(Scene& scene, const std::string& options = std::string())
{
    WriteWholeFile(scene.local.file("victim.bin"), OutcomePattern(4 * 65536, 'v'));
    WriteWholeFile(scene.local.file("other.bin"), OutcomePattern(2 * 65536, 'o'));
    return UploadOf(scene, {"victim.bin", "other.bin"}, "?attachFile.at=1&attachFile.hold=first-slice",
                    options);
}

// The victim of `slices` slices, then a second file of 2; the victim's
// second slice reaches the server and waits while its source changes, then
// its connection is cut without an answer: that slice is sent again, a
// second later, from the changed source.
std::string UploadVictimWhoseHeldSliceIsCut(Scene& scene, int slices)
{
    WriteWholeFile(scene.local.file("victim.bin"), OutcomePattern(slices * 65536, 'v'));
    WriteWholeFile(scene.local.file("other.bin"), OutcomePattern(2 * 65536, 'o'));
    return UploadOf(scene, {"victim.bin", "other.bin"},
                    "?attachFile.at=2&attachFile.hold=held-slice&attachFile.noreply=1",
                    R"(,"retryCount":2,"retryDelay":1)");
}

// The victim's bytes reversed, written over it: its size stays, its
// modification time moves on, or is put back.
void RewriteWithANewTime(const std::string& source)
{
    const std::string bytes = ReadWholeFile(source);
    WriteWholeFile(source, std::string(bytes.rbegin(), bytes.rend()));
    fs::last_write_time(source, fs::last_write_time(source) + 100);
}

void RewriteKeepingItsTimes(const std::string& source)
{
    const std::string bytes = ReadWholeFile(source);
    ASSERT_TRUE(RewriteKeepingTimes(source, std::string(bytes.rbegin(), bytes.rend())));
}

void ShrinkTheSource(const std::string& source)
{
    fs::resize_file(source, 1000);
}

// The server never completed the victim, a file joined from two versions.
void ExpectVictimNotCompleted(Scene& scene)
{
    EXPECT_FALSE(scene.server.FileSent(scene.transferId, "victim.bin"))
        << "the server completed a file of two versions";
}

// The first slice of the victim has reached the server and waits for its
// answer while the source changes. The slice after it may have been cut
// already (its source opened) or not; its bytes are not read yet, as the
// one session waits for the held answer. A source that is gone is still
// read through a slice's open file: the change is met when the next slice
// is cut.
std::function<void(Scene&)> WhileTheFirstSliceWaits(std::function<void(const std::string&)> change,
                                                    const std::string& hold = "first-slice")
{
    return [change, hold](Scene& scene) {
        ASSERT_TRUE(scene.server.WaitForHold(hold));
        change(scene.local.file("victim.bin"));
        scene.server.Release(hold);
    };
}

// The requests the transfer server received for the path.
std::size_t RequestsFor(const Scene& scene, const std::string& path)
{
    std::size_t count = 0;
    for (const RecordedRequest& request : scene.server.Records())
        count += request.path == path ? 1 : 0;
    return count;
}

// The error log has one line that holds every text.
void ExpectLogLineWithAll(const std::string& log, const std::vector<std::string>& texts)
{
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all)
            return;
        start = end + 1;
    }
    std::string wanted;
    for (const std::string& text : texts)
        wanted += " [" + text + "]";
    ADD_FAILURE() << "no line of the error log holds" << wanted << ":\n" << log;
}

// A page download of one file at the server's path, retried twice a second
// apart; sizeMember is empty or ',"fileSize":N'.
std::string FailingDownload(Scene& scene, const std::string& path, const std::string& name,
                            const std::string& sizeMember)
{
    return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
           R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":2,"retryDelay":1,"files":[{"downloadUrl":)" +
           JsonQuoted(scene.server.NarrowUrl(path)) + R"(,"printFileName":)" + JsonQuoted(name) + sizeMember +
           "}]";
}

// Retried twice a second apart: the first try and two retries reach the
// server (after the question for the size, when the page gave none), and
// the page reads the transfer as going on until it gives up.
void ExpectTriedThreeTimes(const Scene& scene, const std::string& path, std::size_t sizeQuestions = 0)
{
    EXPECT_LE(RequestsFor(scene, path), 3u + sizeQuestions);
    EXPECT_GE(RequestsFor(scene, path), 1u);
    for (const std::string& state : scene.statesRead)
        EXPECT_TRUE(state == "Ready" || state == "Transferring" || state == "Error") << state;
}

// An upload of one file, retried twice a second apart, to the server URL.
std::string FailingUpload(const std::string& source, const std::string& serverUrl)
{
    return R"("mode":"NVU","sliceSize":65536,"sessionCount":1,"lastFiles":true,"retryCount":2,"retryDelay":1,)" +
           (serverUrl.empty() ? std::string() : R"("transferServer":)" + JsonQuoted(serverUrl) + ",") +
           R"("files":[{"filePath":)" + JsonQuoted(source) + "}]";
}

// A loopback port nothing listens on.
std::string RefusingUrl()
{
    return "http://127.0.0.1:1/up/files";
}

const std::vector<std::pair<std::string, std::string>> kFileWhereAFolderGoes = {
    {"first.txt", "first"},
    {"a", "a file named like the folder below"},
    {"a/b.txt", "bee"},
    {"last.txt", "last"}};

// An upload to a server whose every reply goes on without end, its length
// announced (far past what is held of a reply) or not: each attempt ends
// long before the server's end, and the file is not sent.
OutcomeRow EndlessReplyRow(const char* name, bool announced)
{
    return {name,
            Direction::Upload,
            [announced](Scene& scene) {
                WriteWholeFile(scene.local.file("unending.bin"), OutcomePattern(1000, 'u'));
                scene.endless = std::make_shared<EndlessReplies>(announced);
                return FailingUpload(scene.local.file("unending.bin"), scene.endless->Url());
            },
            nullptr,
            {"Error", {{"unending.bin", {"error", "C63"}}}, 0, "C63"},
            {},
            [](Scene& scene) {
                const std::vector<std::size_t> sent = scene.endless->Sent();
                EXPECT_FALSE(sent.empty());
                for (const std::size_t bytes : sent)
                    EXPECT_LT(bytes, EndlessReplies::kMostSent / 2);
                ExpectLogLineWithAll(scene.errorLog,
                                     {scene.transferId, "libcurl error 63: Maximum file size exceeded"});
            }};
}

// The victim of `slices` slices changed while its second slice waits, and
// that slice's connection cut. Rewritten with its size, the slices before it
// are of the first version, the one sent again and those after it of the
// second; with its times put back (as copy tools leave them) the rewrite is
// told by its inode's change time. Shrunk, the slice sent again reads
// short. Met as that slice is read, or, had it been read before, at the
// next cut, the change fails the file alone, and the other is sent.
OutcomeRow ChangedWhileASliceWaitsRow(const char* name, int slices, void (*change)(const std::string&))
{
    return {name,
            Direction::Upload,
            [slices](Scene& scene) { return UploadVictimWhoseHeldSliceIsCut(scene, slices); },
            WhileTheFirstSliceWaits(change, "held-slice"),
            {"Error", {{"victim.bin", {"error", "20003"}}, {"other.bin", {"complete", ""}}}, 1, "20003"},
            {},
            ExpectVictimNotCompleted};
}

const OutcomeRow kRows[] = {
    {"AnArchiveThatUnpacksWholeIsComplete",
     Direction::Download,
     [](Scene& scene) {
         return ArchiveDownload(scene, {{"first.txt", "first"}, {"a/b.txt", "bee"}});
     },
     nullptr,
     {"Complete", {{"pack.zip", {"complete", ""}}}, 1},
     {},
     [](Scene& scene) {
         EXPECT_EQ(ReadWholeFile(scene.local.file("first.txt")), "first");
         EXPECT_EQ(ReadWholeFile(scene.local.file("a/b.txt")), "bee");
     }},
    {"AnArchiveOfManyEntriesLeavesNoFileOfItOpen",
     Direction::Download,
     [](Scene& scene) {
         std::vector<std::pair<std::string, std::string>> entries;
         for (int i = 0; i < 40; ++i)
             entries.emplace_back("many/f" + std::to_string(i) + ".txt", "entry " + std::to_string(i));
         return ArchiveDownload(scene, entries);
     },
     nullptr,
     {"Complete", {{"pack.zip", {"complete", ""}}}, 1},
     {},
     [](Scene& scene) {
         EXPECT_EQ(ReadWholeFile(scene.local.file("many/f39.txt")), "entry 39");
         const std::vector<std::string> open = FilesOpenBelow(scene.agent, scene.local.path());
         EXPECT_TRUE(open.empty()) << open.size() << " still open, the first " << open.front();
     }},
    {"AnArchiveEntryThatCannotBeMadeFailsTheFileAndTheRestIsUnpacked",
     Direction::Download,
     [](Scene& scene) { return ArchiveDownload(scene, kFileWhereAFolderGoes); },
     nullptr,
     {"Error", {{"pack.zip", {"error", "20002"}}}, 0},
     {"unzip: entry a/b.txt of ", "/pack.zip not made: "},
     [](Scene& scene) {
         EXPECT_EQ(ReadWholeFile(scene.local.file("first.txt")), "first");
         EXPECT_EQ(ReadWholeFile(scene.local.file("a")), "a file named like the folder below");
         EXPECT_EQ(ReadWholeFile(scene.local.file("last.txt")), "last");
         // The archive itself stays where it was downloaded.
         EXPECT_TRUE(FileExists(scene.local.file("pack.zip")));
     }},
    {"AnUntouchedUploadIsComplete",
     Direction::Upload,
     [](Scene& scene) { return UploadVictimFirst(scene); },
     WhileTheFirstSliceWaits([](const std::string&) {}),
     {"Complete", {{"victim.bin", {"complete", ""}}, {"other.bin", {"complete", ""}}}, 2},
     {},
     nullptr},
    {"ASourceDeletedDuringTheUploadFailsTheFileAndTheRestIsSent",
     Direction::Upload,
     [](Scene& scene) { return UploadVictimFirst(scene); },
     WhileTheFirstSliceWaits([](const std::string& source) { fs::remove(source); }),
     {"Error", {{"victim.bin", {"error", "20001"}}, {"other.bin", {"complete", ""}}}, 1},
     {},
     nullptr},
    // The shrink is met by a slice cut before it, which reads short, or by
    // the next cut: with "skipErrorFile" both fail the file and go on.
    {"ASourceThatShrinksDuringTheUploadFailsTheFileAndTheRestIsSent",
     Direction::Upload,
     [](Scene& scene) { return UploadVictimFirst(scene, R"(,"skipErrorFile":true)"); },
     WhileTheFirstSliceWaits([](const std::string& source) { fs::resize_file(source, 1000); }),
     {"Error", {{"victim.bin", {"error", "20003"}}, {"other.bin", {"complete", ""}}}, 1},
     {},
     nullptr},
    ChangedWhileASliceWaitsRow("ASourceRewrittenWithANewTimeWhileASliceWaitsFailsAlone", 4,
                               RewriteWithANewTime),
    ChangedWhileASliceWaitsRow("ASourceRewrittenWithItsTimesPutBackWhileASliceWaitsFailsAlone", 4,
                               RewriteKeepingItsTimes),
    ChangedWhileASliceWaitsRow("ASourceRewrittenWithItsTimesPutBackWhileItsLastSliceWaitsFailsAlone", 2,
                               RewriteKeepingItsTimes),
    ChangedWhileASliceWaitsRow("ASourceShrunkWhileASliceWaitsFailsAloneAndTheRestIsSent", 4, ShrinkTheSource),
    // The change fails the file while the other sessions still send slices
    // of it, and tell the page so as the transfer ends: the end still names
    // the failure that ended it.
    {"ASourceRewrittenWhileOtherSessionsSendItFailsWithItsCode",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("victim.bin"), OutcomePattern(64 * 65536, 'v'));
         return UploadOf(scene, {"victim.bin"},
                         "?throttle=1048576&attachFile.at=2&attachFile.hold=held-slice&attachFile.noreply=1",
                         R"(,"retryCount":2,"retryDelay":1)", 4);
     },
     WhileTheFirstSliceWaits(RewriteKeepingItsTimes, "held-slice"),
     {"Error", {{"victim.bin", {"error", "20003"}}}, 0, "20003"},
     {},
     ExpectVictimNotCompleted},
    {"ADownloadAnswering404WithoutASizeFailsTheFile",
     Direction::Download,
     [](Scene& scene) { return FailingDownload(scene, "/status/404", "missing.bin", ""); },
     nullptr,
     {"Error", {{"missing.bin", {"error", "404"}}}, 0},
     {},
     [](Scene& scene) {
         ExpectTriedThreeTimes(scene, "/status/404", 1);
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "missing.bin", "HTTP 404"});
     }},
    {"ADownloadAnswering500IsTriedOnceAndRetriedTwice",
     Direction::Download,
     [](Scene& scene) {
         return FailingDownload(scene, "/status/500", "broken.bin", R"(,"fileSize":100000)");
     },
     nullptr,
     {"Error", {{"broken.bin", {"error", "500"}}}, 0},
     {},
     [](Scene& scene) {
         ExpectTriedThreeTimes(scene, "/status/500");
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "broken.bin", "HTTP 500"});
     }},
    {"AnUploadOfASourceThatIsNotThereFailsTheFile",
     Direction::Upload,
     [](Scene& scene) {
         return FailingUpload(scene.local.file("absent.bin"), scene.server.NarrowUrl("/up/files"));
     },
     nullptr,
     {"Error", {{"absent.bin", {"error", "20001"}}}, 0, "20001"},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "absent.bin", "No such file or directory"});
     }},
    {"AnUploadWithoutATransferServerFails",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("unsent.bin"), OutcomePattern(1000, 'u'));
         return FailingUpload(scene.local.file("unsent.bin"), "");
     },
     nullptr,
     // The request's own error, not a file's.
     {"Error", {{"unsent.bin", {"error", "3", "\"transferServer\""}}}, 0, "3", "\"transferServer\""},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "unsent.bin", "transferServer"});
     }},
    {"OneMissingSourceOfThreeFailsAloneAndTheOthersAreSent",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("first.bin"), OutcomePattern(3 * 65536, 'f'));
         WriteWholeFile(scene.local.file("last.bin"), OutcomePattern(1000, 'l'));
         return UploadOf(scene, {"first.bin", "gone.bin", "last.bin"}, "", "");
     },
     nullptr,
     {"Error",
      {{"first.bin", {"complete", ""}}, {"gone.bin", {"error", "20001"}}, {"last.bin", {"complete", ""}}},
      2,
      "20001"},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "gone.bin", "No such file or directory"});
         std::size_t completions = 0;
         for (const UploadEvent& event : scene.server.UploadEvents())
             completions += event.verb == "attachFileCompleted" && event.Value("code") == "0";
         EXPECT_EQ(completions, 2u);
     }},
    EndlessReplyRow("AnUploadToAServerWhoseReplyNeverEndsFailsWithoutHoldingIt", false),
    EndlessReplyRow("AnUploadToAServerAnnouncingAReplyTooLargeToHoldFailsBeforeIt", true),
    {"ADownloadNamedOutOfItsFolderIsLeftOutWithItsReason",
     Direction::Download,
     [](Scene& scene) {
         WriteWholeFile(scene.server.root().file("served.bin"), OutcomePattern(1000, 's'));
         return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
                R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                JsonQuoted(scene.server.NarrowUrl("/served.bin")) +
                R"(,"printFileName":"../escape.bin","fileSize":1000}])";
     },
     nullptr,
     {"Error", {{"../escape.bin", {"error", "20001", "download folder"}}}, 0, "20001"},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "../escape.bin", "not a name for a file"});
     }},
    {"ADownloadNamedOutOfItsFolderFailsAloneAndTheOtherIsFetched",
     Direction::Download,
     [](Scene& scene) {
         WriteWholeFile(scene.server.root().file("served.bin"), OutcomePattern(1000, 's'));
         const std::string url = JsonQuoted(scene.server.NarrowUrl("/served.bin"));
         return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
                R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                url + R"(,"printFileName":"../escape.bin","fileSize":1000},{"downloadUrl":)" + url +
                R"(,"printFileName":"inside.bin","fileSize":1000}])";
     },
     nullptr,
     {"Error",
      {{"../escape.bin", {"error", "20001", "download folder"}}, {"inside.bin", {"complete", ""}}},
      1,
      "20001"},
     {},
     [](Scene& scene) {
         EXPECT_TRUE(ReadWholeFile(scene.local.file("inside.bin")) == OutcomePattern(1000, 's'));
         EXPECT_FALSE(FileExists(fs::path(scene.local.path()).parent_path().append("escape.bin").string()));
     }},
    {"ADownloadIntoAFolderWhereAFileIsFailsWithTheSystemsReason",
     Direction::Download,
     [](Scene& scene) {
         WriteWholeFile(scene.server.root().file("served.bin"), OutcomePattern(1000, 's'));
         WriteWholeFile(scene.local.file("blocker"), "a file where the folder goes");
         return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
                R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":0,"retryDelay":1,"files":[{"downloadUrl":)" +
                JsonQuoted(scene.server.NarrowUrl("/served.bin")) +
                R"(,"printFileName":"inner.bin","subFolder":"blocker","fileSize":1000}])";
     },
     nullptr,
     {"Error", {{"inner.bin", {"error", "20002"}}}, 0},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "inner.bin", "Not a directory"});
         EXPECT_EQ(ReadWholeFile(scene.local.file("blocker")), "a file where the folder goes");
     }},

};

// The page cancels the transfer while a slice of it waits at the server,
// then lets the slice go: the slices after it, a quarter of a second each,
// take many seconds more, and the cancel ends the transfer long before.
std::function<void(Scene&)> CancelWhileHeld(const std::string& action, const std::string& hold)
{
    return [action, hold](Scene& scene) {
        ASSERT_TRUE(scene.server.WaitForHold(hold));
        EXPECT_TRUE(scene.act(action));
        scene.server.Release(hold);
    };
}

// Slices of 64 KiB a quarter of a second each, for each connection.
constexpr const char* kSlowSlices = "throttle=262144";
constexpr int kManySlices = 64;

// A download of a file of many slices and a second file after it, the
// first file's second slice held at the server as `hold`.
std::string DownloadHeldThenOther(Scene& scene, const std::string& hold)
{
    WriteWholeFile(scene.server.root().file("held.bin"), OutcomePattern(kManySlices * 65536, 'h'));
    WriteWholeFile(scene.server.root().file("after.bin"), OutcomePattern(1000, 'a'));
    return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
           R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
           JsonQuoted(scene.server.NarrowUrl("/held.bin?" + std::string(kSlowSlices) +
                                             "&slice.at=2&slice.hold=" + hold)) +
           R"(,"printFileName":"held.bin","fileSize":)" + std::to_string(kManySlices * 65536) +
           R"(},{"downloadUrl":)" + JsonQuoted(scene.server.NarrowUrl("/after.bin")) +
           R"(,"printFileName":"after.bin","fileSize":1000}])";
}

// The same of an upload, its first file's first slice held.
std::string UploadHeldThenOther(Scene& scene, const std::string& hold)
{
    WriteWholeFile(scene.local.file("held.bin"), OutcomePattern(kManySlices * 65536, 'h'));
    WriteWholeFile(scene.local.file("after.bin"), OutcomePattern(1000, 'a'));
    return UploadOf(scene, {"held.bin", "after.bin"},
                    "?" + std::string(kSlowSlices) + "&attachFile.at=1&attachFile.hold=" + hold, "");
}

// Ends whose state answer the two routes write each: a final state reads
// what became of every file, never "wait", over either route.
const OutcomeRow kRowsOverBothRoutes[] = {
    {"ADownloadCancelledWhileASliceWaitsReadsEveryFileCancelled",
     Direction::Download,
     [](Scene& scene) { return DownloadHeldThenOther(scene, "cancelled"); },
     CancelWhileHeld("downloadCancel", "cancelled"),
     {"Cancel", {{"held.bin", {"cancel", ""}}, {"after.bin", {"cancel", ""}}}, 0},
     {},
     nullptr},
    {"AnUploadCancelledWhileASliceWaitsReadsEveryFileCancelled",
     Direction::Upload,
     [](Scene& scene) { return UploadHeldThenOther(scene, "cancelled"); },
     CancelWhileHeld("uploadCancel", "cancelled"),
     {"Cancel", {{"held.bin", {"cancel", ""}}, {"after.bin", {"cancel", ""}}}, 0},
     {},
     nullptr},
    {"ADownloadFromAPortThatRefusesFailsTheFile",
     Direction::Download,
     [](Scene& scene) {
         return R"("mode":"NVD","downloadPath":)" + JsonQuoted(scene.local.path()) +
                R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","retryCount":2,"retryDelay":1,"files":[{"downloadUrl":"http://127.0.0.1:1/gone.bin","printFileName":"gone.bin","fileSize":1000},{"downloadUrl":"http://127.0.0.1:1/also.bin","printFileName":"also.bin","fileSize":1000}])";
     },
     nullptr,
     {"Error", {{"gone.bin", {"error", "C7"}}, {"also.bin", {"error", "C7"}}}, 0, "C7"},
     {},
     nullptr},
    {"AnUploadToAPortThatRefusesFailsTheFile",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("refused.bin"), OutcomePattern(1000, 'r'));
         return FailingUpload(scene.local.file("refused.bin"), RefusingUrl());
     },
     nullptr,
     // The job failed before the file was sent: the file failed with it.
     {"Error", {{"refused.bin", {"error", "C7"}}}, 0, "C7"},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "libcurl error 7: Couldn't connect"});
     }},
    {"AnUploadToAServerAnswering500FailsTheFile",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("rejected.bin"), OutcomePattern(1000, 'j'));
         return FailingUpload(scene.local.file("rejected.bin"), scene.server.NarrowUrl("/status/500"));
     },
     nullptr,
     {"Error", {{"rejected.bin", {"error", "500"}}}, 0, "500"},
     {},
     [](Scene& scene) {
         ExpectTriedThreeTimes(scene, "/status/500");
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "HTTP 500"});
     }},
    {"AnUploadToAServerAnswering501FailsTheFile",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("unserved.bin"), OutcomePattern(1000, 'n'));
         return FailingUpload(scene.local.file("unserved.bin"), scene.server.NarrowUrl("/status/501"));
     },
     nullptr,
     {"Error", {{"unserved.bin", {"error", "501"}}}, 0, "501"},
     {},
     [](Scene& scene) {
         ExpectLogLineWithAll(scene.errorLog, {scene.transferId, "HTTP 501"});
     }},
    // The second file never started: the transfer ended in error before it.
    {"AnUploadWhoseSliceIsRefusedForGoodFailsTheFilesNotSent",
     Direction::Upload,
     [](Scene& scene) {
         WriteWholeFile(scene.local.file("first.bin"), OutcomePattern(2 * 65536, 'f'));
         WriteWholeFile(scene.local.file("second.bin"), OutcomePattern(1000, 's'));
         return UploadOf(scene, {"first.bin", "second.bin"}, "?attachFile.status=500",
                         R"(,"retryCount":1,"retryDelay":1)");
     },
     nullptr,
     {"Error", {{"first.bin", {"error", "500"}}, {"second.bin", {"error", "500"}}}, 0, "500"},
     {},
     nullptr},
};

// A row as the page plays it over one route. Rows whose end is told
// differently by the two routes' replies run over both.
struct RoutedRow {
    OutcomeRow row;
    Route route;
};

void PrintTo(const RoutedRow& routed, std::ostream* out)
{
    *out << routed.row.name << (routed.route == Route::Webpage ? " over /webpage" : "");
}

std::vector<RoutedRow> Routed()
{
    std::vector<RoutedRow> routed;
    for (const OutcomeRow& row : kRows)
        routed.push_back({row, Route::Socket});
    for (const OutcomeRow& row : kRowsOverBothRoutes) {
        routed.push_back({row, Route::Socket});
        routed.push_back({row, Route::Webpage});
    }
    return routed;
}

// One page action of the transfer over "/webpage"; its answer's body, empty
// unless it was answered 200.
std::string OverWebpage(int port, const std::string& action, const std::string& id)
{
    const RawReply reply =
        RawPost(port, "/webpage",
                {{"_action", action},
                 {"_param", R"({"action":")" + action + R"(","transferID":)" + JsonQuoted(id) + "}"}});
    return reply.status == 200 ? reply.body : std::string();
}

class PageTransferOutcomeTest : public ::testing::TestWithParam<RoutedRow> {};

TEST_P(PageTransferOutcomeTest, ThePageReadsTheEndItHad)
{
    const OutcomeRow& row = GetParam().row;
    const Route route = GetParam().route;
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    TempDir scratch;
    Scene scene{server, local, scratch};
    scene.transferId = std::string("outcome-") + row.name;
    scene.route = route;
    const std::string members = row.prepare(scene);
    ASSERT_FALSE(HasFatalFailure());

    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    scene.agent = agent.pid();
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string kind = row.direction == Direction::Download ? "download" : "upload";
    const std::string& id = scene.transferId;
    scene.act = [&](const std::string& action) {
        if (route == Route::Webpage)
            return OverWebpage(agent.httpPort(), action, id).find(R"("value":true)") != std::string::npos;
        return page.Ask(R"({"uuid":"a","action":")" + action + R"(","transferID":)" + JsonQuoted(id) + "}")
                   .find(R"("success":true)") != std::string::npos;
    };
    ASSERT_EQ(page.Ask(R"({"uuid":"go","action":")" + kind + R"(","transferID":)" + JsonQuoted(id) + "," +
                       members + "}"),
              R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
    if (row.meanwhile)
        row.meanwhile(scene);

    const PageEnd end =
        ReadEnd(route == Route::Webpage
                    ? page.PollUntilFinal(kind, id, &scene.statesRead,
                                          [&] { return OverWebpage(agent.httpPort(), kind + "State", id); })
                    : page.PollUntilFinal(kind, id, &scene.statesRead));
    EXPECT_EQ(end.transferState, row.expected.transferState) << end.text;
    EXPECT_LE(end.transferBytes, end.totalBytes) << end.text;
    EXPECT_EQ(end.completedFiles, row.expected.completedFiles) << end.text;
    ASSERT_EQ(end.files.size(), row.expected.files.size()) << end.text;
    for (const auto& file : row.expected.files) {
        SCOPED_TRACE(file.first);
        const auto found = end.files.find(file.first);
        ASSERT_NE(found, end.files.end()) << end.text;
        EXPECT_EQ(found->second.state, file.second.state) << end.text;
        EXPECT_EQ(found->second.errorCode, file.second.errorCode) << end.text;
        if (file.second.state == "error") {
            EXPECT_FALSE(found->second.errorMessage.empty()) << end.text;
        }
        EXPECT_NE(found->second.errorMessage.find(file.second.errorMessage), std::string::npos) << end.text;
    }
    // A transfer that ended in error names the failure that ended it.
    if (end.transferState == "Error") {
        EXPECT_FALSE(end.resourceCode.empty()) << end.text;
    }
    if (!row.expected.resourceCode.empty()) {
        EXPECT_EQ(end.resourceCode, row.expected.resourceCode) << end.text;
    }
    EXPECT_NE(end.customError.find(row.expected.customError), std::string::npos) << end.text;
    const std::string errors = agent.ErrorLog();
    scene.errorLog = errors;
    for (const std::string& text : row.errorLog)
        EXPECT_NE(errors.find(text), std::string::npos) << text << " not in the error log:\n" << errors;
    if (row.check)
        row.check(scene);
    if (row.direction == Direction::Upload)
        for (const UploadViolation& violation : server.UploadViolations())
            ADD_FAILURE() << violation.fileId << ": " << violation.rule;
}

INSTANTIATE_TEST_SUITE_P(Rows, PageTransferOutcomeTest, ::testing::ValuesIn(Routed()),
                         [](const ::testing::TestParamInfo<RoutedRow>& info) {
                             return std::string(info.param.row.name) +
                                    (info.param.route == Route::Webpage ? "OverWebpage" : "");
                         });

// The files a running download of the agent still writes, its partial file
// and the empty file that holds its final name, are refused for a page's
// upload and a command's with the file-access code and never sent; the
// other file goes, and the download goes on unhurt.
TEST(PageUploadOfADownloadTest, TheFilesARunningDownloadWritesAreRefused)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    CallbackReceiver callbacks{{200}};
    const std::string coming = OutcomePattern(200000, 'd');
    WriteWholeFile(server.root().file("coming.bin"), coming);
    WriteWholeFile(local.file("ready.bin"), OutcomePattern(1000, 'r'));
    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(
        page.Ask(R"({"uuid":"d","action":"download","transferID":"running","mode":"NVD","downloadPath":)" +
                 JsonQuoted(local.path()) +
                 R"(,"sliceSize":65536,"sessionCount":1,"resumeType":"overwrite","files":[{"downloadUrl":)" +
                 JsonQuoted(server.NarrowUrl("/coming.bin?slice.hold=running")) +
                 R"(,"printFileName":"coming.bin","fileSize":200000}]})"),
        R"({"uuid":"d","action":"download","result":{"success":true}})");
    ASSERT_TRUE(server.WaitForHold("running"));
    std::string partial;
    ASSERT_TRUE(WaitUntil([&] {
        boost::system::error_code error;
        for (fs::directory_iterator it(local.path(), error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().rfind("coming.bin.tlv", 0) == 0)
                partial = it->path().filename().string();
        return !partial.empty() && FileExists(local.file("coming.bin"));
    }));

    std::string files;
    for (const std::string& name : {std::string("coming.bin"), partial, std::string("ready.bin")})
        files +=
            std::string(files.empty() ? "" : ",") + R"({"filePath":)" + JsonQuoted(local.file(name)) + "}";
    ASSERT_EQ(
        page.Ask(
            R"({"uuid":"u","action":"upload","transferID":"up-of-download","mode":"NVU","lastFiles":true,)"
            R"("transferServer":)" +
            JsonQuoted(server.NarrowUrl("/up/files")) + R"(,"files":[)" + files + "]}"),
        R"({"uuid":"u","action":"upload","result":{"success":true}})");
    const PageEnd end = ReadEnd(page.PollUntilFinal("upload", "up-of-download"));
    EXPECT_EQ(end.transferState, "Error") << end.text;
    ASSERT_EQ(end.files.size(), 3u) << end.text;
    for (const std::string& refused : {std::string("coming.bin"), partial}) {
        EXPECT_EQ(end.files.at(refused).state, "error") << end.text;
        EXPECT_EQ(end.files.at(refused).errorCode, "20001") << end.text;
    }
    EXPECT_EQ(end.files.at("ready.bin").state, "complete") << end.text;

    // The same files in a command's upload.
    std::string paths;
    for (const std::string& name : {std::string("coming.bin"), partial, std::string("ready.bin")})
        paths += std::string(paths.empty() ? "" : ",") + JsonQuoted(local.file(name));
    const RawReply commanded = RawPost(
        agent.httpPort(), "/command",
        {{"_action", "upload"},
         {"_param",
          R"({"action":"upload","transferID":"command-of-download","isSliceTransfer":true,"transferServer":)" +
              JsonQuoted(server.NarrowUrl("/up/files")) + R"(,"serverInfoUrl":)" +
              JsonQuoted(server.NarrowUrl("/up/info")) + R"(,"callbackURL":)" +
              JsonQuoted(WideToUtf8(callbacks.Url())) + R"(,"retryCount":0,"files":[)" + paths + "]}"}});
    ASSERT_EQ(commanded.status, 200) << commanded.head;
    ASSERT_TRUE(callbacks.WaitForRequests(2)) << agent.ErrorLog();
    rapidjson::Document report;
    report.Parse(BodyOf(callbacks.Requests().back()).c_str());
    ASSERT_TRUE(report.IsObject() && report.HasMember("files") && report["files"].IsArray());
    EXPECT_STREQ(report["transferResult"].GetString(), "transferError");
    std::map<std::string, std::string> reported;
    for (const rapidjson::Value& file : report["files"].GetArray())
        reported[file["clientFileName"].GetString()] =
            std::string(file["fileState"].GetString()) + " " +
            (file.HasMember("errorCode") ? file["errorCode"].GetString() : "");
    const std::map<std::string, std::string> expected = {
        {"coming.bin", "error 20001"}, {partial, "error 20001"}, {"ready.bin", "complete "}};
    EXPECT_EQ(reported, expected) << agent.ErrorLog();

    for (const UploadEvent& event : server.UploadEvents())
        EXPECT_FALSE(event.verb == "getFileInfo" && event.Value("name").rfind("coming.bin", 0) == 0)
            << event.Value("name");

    server.Release("running");
    EXPECT_EQ(page.FinalState("download", "running"), "Complete");
    EXPECT_TRUE(ReadWholeFile(local.file("coming.bin")) == coming);
}

} // namespace
} // namespace tolv::test
