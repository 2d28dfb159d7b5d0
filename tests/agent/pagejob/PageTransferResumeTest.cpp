// A page transfer that the agent's death cut off goes on where it stopped:
// the page starts a download or an upload over the page WebSocket against
// the test transfer server (throttled, so the transfer is still under way
// when it is cut), the agent is killed with SIGKILL once slices have been
// stored, started again on the same configuration folder, and the page sends
// the same request again. The server's record shows that no stored slice
// travelled twice (at most one slice per session that was under way at the
// kill), and the files are identical; a download whose file the server
// swapped for another while the agent was down is fetched again whole,
// under If-Range, instead of joining the two. A command download cut off the same
// way is started again by the agent's retry scheduler and goes on alike. A
// download that a page sends as a transfer of its own meets the partial
// file through the stored resume record: the real tray asks, on a desktop
// of the test's own, the user presses Resume, and it goes on alike; the
// question names an unfinished download and the bytes it kept.
#include "common/constants/ErrorCodes.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/TrayProgramAgent.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/MissingTool.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t kSlice = 1024 * 1024;
constexpr int kSessions = 4;
constexpr std::uint64_t kFileSize = 32 * kSlice;
// Per connection: a slice takes a quarter of a second.
constexpr const char* kThrottle = "throttle=4194304";
// Slices the first run has moved before the kill.
constexpr int kSlicesBeforeKill = 12;

std::string ResumePattern(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    return names;
}

using Page = PageSocket;

// The byte ranges of the GETs of a path, as "Range: bytes=a-b" or a
// "stream" fetch's offsets asked them (the whole file for a GET without
// either); a file action fetches no bytes.
struct Fetched {
    std::uint64_t first;
    std::uint64_t last;
};

std::vector<Fetched> FetchesOf(const std::vector<RecordedRequest>& records, const std::string& path,
                               std::size_t from)
{
    std::vector<Fetched> fetched;
    for (std::size_t i = from; i < records.size(); ++i) {
        const RecordedRequest& request = records[i];
        if (request.method != "GET" || request.path != path || request.query.count("_Action"))
            continue;
        std::smatch match;
        const std::string range = request.Header("Range");
        if (std::regex_match(range, match, std::regex(R"(bytes=(\d+)-(\d+))")))
            fetched.push_back({std::stoull(match[1].str()), std::stoull(match[2].str())});
        else if (request.query.count("_StartOffset") && request.query.count("_EndOffset"))
            fetched.push_back(
                {std::stoull(request.query.at("_StartOffset")), std::stoull(request.query.at("_EndOffset"))});
        else
            fetched.push_back({0, kFileSize - 1});
    }
    return fetched;
}

std::uint64_t BytesOf(const std::vector<Fetched>& fetched)
{
    std::uint64_t bytes = 0;
    for (const Fetched& range : fetched)
        bytes += range.last - range.first + 1;
    return bytes;
}

// The starts of the slices that the server held whole before the event at
// index end.
std::set<std::int64_t> SlicesHeld(const std::vector<UploadEvent>& events, std::size_t end)
{
    std::set<std::int64_t> held;
    for (std::size_t i = 0; i < events.size() && i < end; ++i)
        if (events[i].verb == "attachFile" && events[i].Value("complete") == "1")
            held.insert(events[i].Number("start"));
    return held;
}

// The first run of a transfer the agent's death cuts off: a new agent
// takes the page's start and is killed once `cut` holds.
void StartAndKillWhen(AgentProgram& agent, const std::string& start, const std::string& taken,
                      const std::function<bool()>& cut)
{
    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(page.Ask(start), taken);
    ASSERT_TRUE(WaitUntil(cut));
    agent.Kill();
}

// A session asks for its next slice once the last one is written: with this
// many asked, all but the last of each session are stored.
bool SlicesStoredBeforeKill(const TransferTestServer& server)
{
    return FetchesOf(server.Records(), "/big.bin", 0).size() >=
           static_cast<std::size_t>(kSlicesBeforeKill + kSessions);
}

// What a download fetched after the restart (from the record at index
// `from`), when `askedBefore` slices had been asked for before the kill:
// what was missing and one slice per session again, never the first slice.
void ExpectOnlyMissingFetchedAgain(const TransferTestServer& server, std::size_t from,
                                   std::size_t askedBefore)
{
    const std::vector<Fetched> again = FetchesOf(server.Records(), "/big.bin", from);
    // Stored before the kill: every slice asked for but the last one of each
    // session.
    const std::uint64_t stored = (askedBefore - kSessions) * kSlice;
    EXPECT_LE(BytesOf(again), kFileSize - stored + kSessions * kSlice)
        << again.size() << " ranges fetched again after the restart";
    for (const Fetched& range : again)
        EXPECT_NE(range.first, 0u) << "the first slice, stored before the kill, was fetched again";
}

class PageTransferResumeTest : public ::testing::Test {
protected:
    TransferTestServer server;
    TempDir local;
    AgentProgram agent;
};

// A download sent again after the agent died, from a server that sends
// validators or none, its file swapped while the agent was down for another
// of its size (a new inode and a time 100 s earlier: another ETag and
// Last-Modified) or left alone. Left alone it goes on from the stored bytes;
// swapped, its stored slices are dropped and it is fetched again from its
// start, never two versions joined. Under a validator every range after the
// restart asks If-Range (with the one the stored row kept, at first). A file
// swapped again while the agent is down once more, after it started over,
// fails as changed again: it starts over once, not in every run.
struct ResentRow {
    const char* name;
    // The server's slice.validator (none: it sends neither).
    std::string validator;
    bool swappedWhileDown;
    // Killed again once the restarted run started the file over and stored
    // slices of it, and swapped for a third file before the last run.
    bool swappedAgain = false;
};

void PrintTo(const ResentRow& row, std::ostream* out)
{
    *out << row.name;
}

const ResentRow kResentRows[] = {
    {"WithoutValidators", "none", false},
    {"UnchangedUnderETagAndLastModified", "both", false},
    {"SwappedUnderETag", "etag", true},
    {"SwappedUnderLastModified", "modified", true},
    {"SwappedInEveryRunUnderETag", "etag", true, true},
};

// The file's "errorMessage" in a state document.
std::string FirstFileErrorMessage(const std::string& document)
{
    rapidjson::Document parsed;
    parsed.Parse(document.c_str());
    if (!parsed.IsObject() || !parsed.HasMember("files") || !parsed["files"].IsArray() ||
        parsed["files"].Empty() || !parsed["files"][0].IsObject())
        return std::string();
    const rapidjson::Value& file = parsed["files"][0];
    return file.HasMember("errorMessage") && file["errorMessage"].IsString()
               ? file["errorMessage"].GetString()
               : std::string();
}

// The "errorCode" of the first file of a state document.
std::string FirstFileErrorCode(const std::string& document)
{
    rapidjson::Document parsed;
    parsed.Parse(document.c_str());
    if (!parsed.IsObject() || !parsed.HasMember("files") || !parsed["files"].IsArray() ||
        parsed["files"].Empty())
        return std::string();
    const rapidjson::Value& file = parsed["files"][0];
    return file.IsObject() && file.HasMember("errorCode") && file["errorCode"].IsString()
               ? file["errorCode"].GetString()
               : std::string();
}

class PageDownloadResentTest : public ::testing::TestWithParam<ResentRow> {
protected:
    TransferTestServer server;
    TempDir local;
    AgentProgram agent;
};

TEST_P(PageDownloadResentTest, ADownloadResentAfterTheAgentDiedGoesOnOnlyFromTheSameVersion)
{
    const ResentRow& row = GetParam();
    ASSERT_TRUE(server.started());
    const std::string bytes = ResumePattern(kFileSize);
    const std::string source = server.root().file("big.bin");
    WriteWholeFile(source, bytes);
    const std::string query = std::string(kThrottle) + "&slice.validator=" + row.validator;
    const std::string id = "resume-download";
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) +
        R"(,"mode":"NVD","resume":true,"resumeType":"relay","domain":"resume.test","downloadPath":)" +
        JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(kSlice) + R"(,"sessionCount":)" +
        std::to_string(kSessions) + R"(,"files":[{"downloadUrl":)" +
        JsonQuoted(server.NarrowUrl("/big.bin?" + query)) + R"(,"printFileName":"big.bin","fileSize":)" +
        std::to_string(kFileSize) + "}]}";
    const std::string taken = R"({"uuid":"go","action":"download","result":{"success":true}})";

    ASSERT_NO_FATAL_FAILURE(
        StartAndKillWhen(agent, start, taken, [&] { return SlicesStoredBeforeKill(server); }));
    const std::vector<RecordedRequest> before = server.Records();
    const std::size_t askedBefore = FetchesOf(before, "/big.bin", 0).size();
    ASSERT_LT(askedBefore, kFileSize / kSlice) << "the first run ended before the kill";
    std::string served = bytes;
    // Another file of the same size: a new inode and a time 100 s earlier.
    const auto swap = [&](const std::string& with) {
        const std::string other = server.root().file("other.bin");
        WriteWholeFile(other, with);
        fs::last_write_time(other, fs::last_write_time(source) - 100);
        fs::rename(other, source);
    };
    if (row.swappedWhileDown) {
        served.assign(bytes.rbegin(), bytes.rend());
        swap(served);
    }
    if (row.swappedAgain) {
        // The restarted run goes on until it started the file over and
        // stored slices of the new version.
        ASSERT_EQ(agent.Start(), "");
        Page page(agent.wsPort());
        ASSERT_TRUE(page.connected());
        ASSERT_EQ(page.Ask(start), taken);
        ASSERT_TRUE(WaitUntil([&] {
            return agent.ErrorLog().find("fetched again from its start") != std::string::npos;
        })) << agent.ErrorLog();
        const std::size_t startedOver = server.Records().size();
        ASSERT_TRUE(WaitUntil([&] {
            return FetchesOf(server.Records(), "/big.bin", startedOver).size() >=
                   static_cast<std::size_t>(kSlicesBeforeKill + kSessions);
        }));
        agent.Kill();
        served = ResumePattern(kFileSize + 1).substr(1);
        swap(served);
    }

    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(page.Ask(start), taken);
    const std::string end = page.PollUntilFinal("download", id);
    EXPECT_EQ(Page::TransferState(end), row.swappedAgain ? "Error" : "Complete") << end << agent.ErrorLog();

    if (!row.swappedWhileDown)
        ExpectOnlyMissingFetchedAgain(server, before.size(), askedBefore);
    const std::vector<RecordedRequest> records = server.Records();
    for (std::size_t i = before.size(); i < records.size(); ++i) {
        if (records[i].method == "GET" && records[i].path == "/big.bin") {
            EXPECT_EQ(records[i].Header("If-Range").empty(), row.validator == "none")
                << records[i].Header("Range") << " asked after the restart with If-Range \""
                << records[i].Header("If-Range") << "\"";
        }
    }
    if (row.swappedAgain) {
        EXPECT_NE(FirstFileErrorMessage(end).find("changed on the server again"), std::string::npos) << end;
        EXPECT_FALSE(fs::exists(local.file("big.bin"))) << "a file of joined versions is under the name";
        return;
    }
    EXPECT_TRUE(ReadWholeFile(local.file("big.bin")) == served)
        << "the downloaded file is not the one served last";
    EXPECT_EQ(Entries(local.path()), std::vector<std::string>{"big.bin"});
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadResentTest, ::testing::ValuesIn(kResentRows),
                         [](const ::testing::TestParamInfo<ResentRow>& info) {
                             return std::string(info.param.name);
                         });

// An upload sent again after the agent died (or after the page paused it),
// its source left alone or changed meanwhile: rewritten in place with other
// bytes of its size (a new modification time, or its times put back as copy
// tools leave them), or grown. Left alone it sends
// only what the server was missing; changed, the server's bytes are of
// another version of the file, so it fails with the code of a file changed
// while it was sent, and the server never completes a file joined from the
// two. A source of another size after the agent died is another file to the
// stored rows (and to the server): it is sent whole.
enum class ResentEnd { OnlyMissingSent, FailsAsChanged, SentWhole };

struct UploadResentRow {
    const char* name;
    // Applied to the source while the agent is down; null: left alone.
    void (*change)(const std::string& source, const std::string& bytes);
    ResentEnd end;
    // The page pauses the upload and starts it again, the agent kept.
    bool paused = false;
};

void PrintTo(const UploadResentRow& row, std::ostream* out)
{
    *out << row.name;
}

// The source's bytes reversed, written over it in place: the size stays, the
// modification time moves on.
void RewriteInPlace(const std::string& source, const std::string& bytes)
{
    WriteWholeFile(source, std::string(bytes.rbegin(), bytes.rend()));
    fs::last_write_time(source, fs::last_write_time(source) + 100);
}

// The same, its times put back as copy tools leave them: only its inode's
// change time tells the rewrite.
void RewriteInPlaceKeepingTimes(const std::string& source, const std::string& bytes)
{
    ASSERT_TRUE(RewriteKeepingTimes(source, std::string(bytes.rbegin(), bytes.rend())));
}

void Grow(const std::string& source, const std::string& bytes)
{
    WriteWholeFile(source, bytes + std::string(kSlice / 2, 'g'));
}

const UploadResentRow kUploadResentRows[] = {
    {"Unchanged", nullptr, ResentEnd::OnlyMissingSent},
    {"RewrittenInPlaceWithTheSameSize", RewriteInPlace, ResentEnd::FailsAsChanged},
    {"RewrittenInPlaceWithItsTimesPutBack", RewriteInPlaceKeepingTimes, ResentEnd::FailsAsChanged},
    {"Grown", Grow, ResentEnd::SentWhole},
    {"PausedUnchanged", nullptr, ResentEnd::OnlyMissingSent, true},
    {"PausedRewrittenInPlaceWithTheSameSize", RewriteInPlace, ResentEnd::FailsAsChanged, true},
    {"PausedRewrittenInPlaceWithItsTimesPutBack", RewriteInPlaceKeepingTimes, ResentEnd::FailsAsChanged,
     true},
    {"PausedGrown", Grow, ResentEnd::FailsAsChanged, true},
};

// The "isChangeFile" of a "getResumeListInfo" reply; none when the reply
// offers nothing.
std::optional<bool> OfferedAsChanged(const std::string& reply)
{
    rapidjson::Document parsed;
    parsed.Parse(reply.c_str());
    if (!parsed.IsObject() || !parsed.HasMember("result") || !parsed["result"].IsObject())
        return std::nullopt;
    const rapidjson::Value& result = parsed["result"];
    if (!result.HasMember("value") || !result["value"].IsObject() || !result["value"].HasMember("param") ||
        !result["value"]["param"].IsString())
        return std::nullopt;
    rapidjson::Document offer;
    offer.Parse(result["value"]["param"].GetString());
    if (!offer.IsObject() || !offer.HasMember("isChangeFile") || !offer["isChangeFile"].IsBool())
        return std::nullopt;
    return offer["isChangeFile"].GetBool();
}

class PageUploadResentTest : public ::testing::TestWithParam<UploadResentRow> {
protected:
    TransferTestServer server;
    TempDir local;
    AgentProgram agent;
};

TEST_P(PageUploadResentTest, AnUploadResentAfterTheAgentDiedSendsOnlyWhatWasMissingOfTheSameVersion)
{
    const UploadResentRow& row = GetParam();
    ASSERT_TRUE(server.started());
    const std::string bytes = ResumePattern(kFileSize);
    WriteWholeFile(local.file("big.bin"), bytes);
    const std::string id = "resume-upload";
    const std::string start =
        R"({"uuid":"go","action":"upload","transferID":)" + JsonQuoted(id) +
        R"(,"mode":"NVU","resume":true,"domain":"resume.test","lastFiles":true,"sliceSize":)" +
        std::to_string(kSlice) + R"(,"sessionCount":)" + std::to_string(kSessions) + R"(,"transferServer":)" +
        JsonQuoted(server.NarrowUrl(std::string("/up/files?") + kThrottle)) + R"(,"files":[{"filePath":)" +
        JsonQuoted(local.file("big.bin")) + R"(,"fileSize":)" + std::to_string(kFileSize) + "}]}";
    const std::string taken = R"({"uuid":"go","action":"upload","result":{"success":true}})";
    const auto held = [&] {
        return SlicesHeld(server.UploadEvents(), std::numeric_limits<std::size_t>::max()).size();
    };

    const auto cut = [&] { return held() >= static_cast<std::size_t>(kSlicesBeforeKill); };
    std::optional<Page> paused;
    if (row.paused) {
        ASSERT_EQ(agent.Start(), "");
        paused.emplace(agent.wsPort());
        ASSERT_TRUE(paused->connected());
        ASSERT_EQ(paused->Ask(start), taken);
        ASSERT_TRUE(WaitUntil(cut));
        const std::string pause =
            R"({"uuid":"p","action":"uploadPause","transferID":)" + JsonQuoted(id) + "}";
        ASSERT_NE(paused->Ask(pause).find(R"("success":true)"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return Page::TransferState(paused->State("upload", id)) == "Pause"; }));
    } else {
        ASSERT_NO_FATAL_FAILURE(StartAndKillWhen(agent, start, taken, cut));
    }
    // One reading, so that no slice completing meanwhile counts twice.
    const std::vector<UploadEvent> beforeRestart = server.UploadEvents();
    const std::size_t eventsBefore = beforeRestart.size();
    ASSERT_LT(SlicesHeld(beforeRestart, eventsBefore).size(), kFileSize / kSlice)
        << "the first run ended before the kill";
    if (row.change)
        row.change(local.file("big.bin"), bytes);

    if (!row.paused) {
        ASSERT_EQ(agent.Start(), "");
    }
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    // What the page is offered to go on with first: its file changed when
    // it did.
    const std::string offer =
        page.Ask(R"({"uuid":"o","action":"getResumeListInfo","domain":"resume.test","isUpload":true})");
    EXPECT_EQ(OfferedAsChanged(offer), std::optional<bool>(row.change != nullptr)) << offer;
    ASSERT_EQ(page.Ask(start), taken);
    const std::string end = page.PollUntilFinal("upload", id);
    if (row.end == ResentEnd::FailsAsChanged) {
        EXPECT_EQ(Page::TransferState(end), "Error") << end;
        EXPECT_EQ(FirstFileErrorCode(end), "20003") << end;
        EXPECT_FALSE(server.FileSent(id, "big.bin")) << "the server completed a file of two versions";
        for (const UploadViolation& violation : server.UploadViolations())
            ADD_FAILURE() << violation.fileId << ": " << violation.rule;
        return;
    }
    EXPECT_EQ(Page::TransferState(end), "Complete") << end;
    if (row.end == ResentEnd::SentWhole) {
        std::string output;
        for (const UploadEvent& event : server.UploadEvents())
            if (event.verb == "getFileInfo" && event.Value("name") == "big.bin")
                output = server.UploadOutput(event.transferId, event.fileId);
        EXPECT_TRUE(ReadWholeFile(output) == ReadWholeFile(local.file("big.bin")))
            << "the server holds another file than the source";
        return;
    }

    const std::vector<UploadEvent> events = server.UploadEvents();
    // What the restarted agent knows the server holds: what the server named
    // when the agent asked for the file again, else what it held at the
    // restart.
    std::size_t asked = eventsBefore;
    for (std::size_t i = eventsBefore; i < events.size(); ++i)
        if (events[i].verb == "getFileInfo") {
            asked = i;
            break;
        }
    const std::set<std::int64_t> heldWhenAsked = SlicesHeld(events, asked);
    std::string fileId;
    std::string serverTransferId;
    std::string heldSentAgain; // slice numbers
    int sentAgain = 0;
    for (std::size_t i = eventsBefore; i < events.size(); ++i) {
        const UploadEvent& event = events[i];
        if (event.verb != "attachFile")
            continue;
        fileId = event.fileId;
        serverTransferId = event.transferId;
        if (i > asked && heldWhenAsked.count(event.Number("start")))
            heldSentAgain += " " + std::to_string(event.Number("start") / static_cast<std::int64_t>(kSlice));
        sentAgain += event.Value("wasComplete") == "1";
    }
    EXPECT_EQ(heldSentAgain, "") << "slices the server held when the restarted agent asked were sent again";
    // A slice under way at the kill has its last bytes in the sockets: the
    // server may complete it only after it answered the restarted agent,
    // which then sends it again. At most one per session.
    EXPECT_LE(sentAgain, kSessions) << "slices the server held were sent again after the restart";
    ASSERT_FALSE(fileId.empty()) << "nothing was sent after the restart";
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput(serverTransferId, fileId)) == bytes)
        << "the uploaded file differs";
    for (const UploadViolation& violation : server.UploadViolations())
        ADD_FAILURE() << violation.fileId << ": " << violation.rule;
}

INSTANTIATE_TEST_SUITE_P(Rows, PageUploadResentTest, ::testing::ValuesIn(kUploadResentRows),
                         [](const ::testing::TestParamInfo<UploadResentRow>& info) {
                             return std::string(info.param.name);
                         });

// A download killed once its file is under its final name, before the
// agent finished its steps after that (the server holds the file's
// completion request, which a "stream" download with file actions sends),
// and sent again: the file is found complete, nothing
// is fetched again, no numbered copy is made, and the file is the source's.
// An empty file at the partial name (what a swap with the held name leaves
// when the kill cuts it) is no partial file to go on from. Killed just
// before the final name instead (every byte written, the rename refused by
// an immutable folder and waiting to be tried again), the download sent
// again finds its partial file complete and only renames it.
struct PlacedRow {
    const char* name;
    // Members added to the start message.
    std::string members;
    // An empty file is put at the partial name while the agent is down.
    bool emptyPartialBeside;
    // The kill comes while the rename is refused, not after it.
    bool renameRefused = false;
    // The second run is another transfer, which goes on from the first's
    // partial file through its resume record.
    bool anotherTransfer = false;
};

void PrintTo(const PlacedRow& row, std::ostream* out)
{
    *out << row.name;
}

const PlacedRow kPlacedRows[] = {
    {"AskedWithoutATray", R"("resume":true)", false},
    {"Overwritten", R"("resume":true,"resumeType":"overwrite")", false},
    {"GoneOnFromAResumeRecord", R"("resume":true,"resumeType":"relay","domain":"placed.test")", false},
    {"BesideAnEmptyPartialFile", R"("resume":true,"resumeType":"relay","domain":"placed.test")", true},
    {"KilledWhileItsRenameWasRefused",
     R"("resume":true,"resumeType":"relay","domain":"placed.test","retryCount":3,"retryDelay":60)", false,
     true},
    {"KilledWhileItsRenameWasRefusedThenAnotherTransferGoesOn",
     R"("resume":true,"resumeType":"relay","domain":"placed.test","retryCount":3,"retryDelay":60)", false,
     true, true},
};

bool RunCommand(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Makes a folder immutable (root is refused its renames too) for as long as
// it lives, or until Lift.
class ImmutableFolder {
public:
    explicit ImmutableFolder(std::string folder) : folder_(std::move(folder))
    {
        set_ = RunCommand("chattr +i '" + folder_ + "'");
    }
    ~ImmutableFolder() { Lift(); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool set() const { return set_; }
    void Lift()
    {
        if (set_)
            set_ = !RunCommand("chattr -i '" + folder_ + "'");
    }

private:
    std::string folder_;
    bool set_ = false;
};

class PageDownloadPlacedTest : public ::testing::TestWithParam<PlacedRow> {};

TEST_P(PageDownloadPlacedTest, AKillJustAfterTheFinalNameFetchesNothingAgain)
{
    const PlacedRow& row = GetParam();
    if (row.renameRefused && ::geteuid() != 0)
        GTEST_SKIP() << "needs root: the rename is refused by an immutable folder";
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    const std::string bytes = ResumePattern(kFileSize);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    const std::string firstId = std::string("placed-") + row.name;
    // The refused rename's row holds a slice of the middle, so that the
    // folder is immutable before the last byte is written.
    const std::string held = row.renameRefused
                                 ? "&slice.start=" + std::to_string(20 * kSlice) + "&slice.hold=mid"
                                 : std::string("&DownloadComplete.hold=placed");
    const auto startOf = [&](const std::string& id) {
        return R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) + "," + row.members +
               R"(,"isStream":true,"useDownloadAction":true,"mode":"NVD","downloadPath":)" +
               JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(kSlice) +
               R"(,"sessionCount":)" + std::to_string(kSessions) + R"(,"files":[{"downloadUrl":)" +
               JsonQuoted(server.NarrowUrl(std::string("/big.bin?") + kThrottle + held)) +
               R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
    };
    const std::string taken = R"({"uuid":"go","action":"download","result":{"success":true}})";
    AgentProgram agent;
    std::string partial;
    ASSERT_EQ(agent.Start(), "");
    {
        Page page(agent.wsPort());
        ASSERT_TRUE(page.connected());
        ASSERT_EQ(page.Ask(startOf(firstId)), taken);
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string& name : Entries(local.path()))
                if (std::regex_match(name, std::regex(R"(big\.bin\.tlv\d+)")))
                    partial = name;
            return !partial.empty();
        })) << "no partial file";
        if (row.renameRefused) {
            ASSERT_TRUE(server.WaitForHold("mid"));
            ImmutableFolder immutable(local.path());
            server.Release("mid");
            ASSERT_TRUE(immutable.set()) << "chattr +i failed";
            // Logged once the refusal's rows are stored, before the wait.
            ASSERT_TRUE(WaitUntil([&] {
                return agent.ErrorLog().find("rename into place failed") != std::string::npos;
            })) << agent.ErrorLog();
            agent.Kill();
        } else {
            const bool held = server.WaitForHold("placed");
            std::string asked;
            for (const RecordedRequest& request : server.Records())
                asked += request.method + " " + request.target + "\n";
            ASSERT_TRUE(held) << asked << agent.ErrorLog();
            agent.Kill();
        }
    }
    if (row.renameRefused) {
        ASSERT_TRUE(ReadWholeFile(local.file(partial)) == bytes)
            << "the first run had not written every byte";
    } else {
        server.Release("placed");
        ASSERT_TRUE(ReadWholeFile(local.file("big.bin")) == bytes)
            << "the first run had not put the file in place";
    }
    if (row.emptyPartialBeside)
        WriteWholeFile(local.file(partial), "");
    const std::size_t before = server.Records().size();

    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string id = row.anotherTransfer ? firstId + "-next" : firstId;
    ASSERT_EQ(page.Ask(startOf(id)), taken);
    EXPECT_EQ(page.FinalState("download", id), "Complete") << agent.ErrorLog();
    EXPECT_EQ(BytesOf(FetchesOf(server.Records(), "/big.bin", before)), 0u) << "bytes fetched again";
    EXPECT_TRUE(ReadWholeFile(local.file("big.bin")) == bytes) << "the downloaded file differs";
    EXPECT_EQ(Entries(local.path()), std::vector<std::string>{"big.bin"});
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadPlacedTest, ::testing::ValuesIn(kPlacedRows),
                         [](const ::testing::TestParamInfo<PlacedRow>& info) {
                             return std::string(info.param.name);
                         });

// A download that goes on from another's partial file must never take one
// that a download of this agent still writes: the first "relay" download
// of a file waits with two slices written (its third held by the server),
// and a second "relay" download of the same file, sent meanwhile, finds the
// first one's resume record. It starts afresh and fetches the whole file;
// both end complete and the one file under the name is the source's.
TEST_F(PageTransferResumeTest, ARelayDownloadNeverGoesOnFromAPartialFileAnotherDownloadWrites)
{
    ASSERT_TRUE(server.started());
    constexpr std::uint64_t kSize = 4 * kSlice;
    const std::string bytes = ResumePattern(kSize);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    const auto start = [&](const std::string& id, const std::string& query) {
        return R"({"uuid":)" + JsonQuoted(id) + R"(,"action":"download","transferID":)" + JsonQuoted(id) +
               R"(,"mode":"NVD","resume":true,"resumeType":"relay","domain":"relay.test","downloadPath":)" +
               JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(kSlice) +
               R"(,"sessionCount":1,"files":[{"downloadUrl":)" +
               JsonQuoted(server.NarrowUrl("/big.bin" + query)) +
               R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(kSize) + "}]}";
    };
    const auto taken = [](const std::string& id) {
        return R"({"uuid":)" + JsonQuoted(id) + R"(,"action":"download","result":{"success":true}})";
    };
    // The GETs of the second download: those without the first one's script.
    const auto secondsFetches = [&] {
        std::vector<RecordedRequest> seconds;
        for (const RecordedRequest& request : server.Records())
            if (request.query.count("slice.hold") == 0)
                seconds.push_back(request);
        return FetchesOf(seconds, "/big.bin", 0);
    };

    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(
        page.Ask(start("relay-first", "?slice.start=" + std::to_string(2 * kSlice) + "&slice.hold=first")),
        taken("relay-first"));
    ASSERT_TRUE(server.WaitForHold("first"));
    ASSERT_EQ(page.Ask(start("relay-second", "")), taken("relay-second"));
    EXPECT_EQ(page.FinalState("download", "relay-second"), "Complete");
    const std::vector<Fetched> seconds = secondsFetches();
    EXPECT_EQ(BytesOf(seconds), kSize) << seconds.size() << " ranges fetched by the second download";
    EXPECT_TRUE(std::any_of(seconds.begin(), seconds.end(), [](const Fetched& range) {
        return range.first == 0;
    })) << "the second download went on from the first one's partial file";
    server.Release("first");
    EXPECT_EQ(page.FinalState("download", "relay-first"), "Complete");
    EXPECT_TRUE(ReadWholeFile(local.file("big.bin")) == bytes) << "the downloaded file differs";
    EXPECT_EQ(Entries(local.path()), std::vector<std::string>{"big.bin"});
}

class TrayProgramAskResumeTest : public TrayProgramAgentTest {};

TEST_F(TrayProgramAskResumeTest, ResumeGoesOnFromTheStoredSlicesOfTheRunTheAgentDiedIn)
{
    const std::string bytes = ResumePattern(kFileSize);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    // The first run's request for this slice is held back, so that it cannot
    // end before the kill however late the test looks.
    const std::string heldStart = std::to_string(20 * kSlice);
    const auto start = [&](const std::string& id) {
        return R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) +
               R"(,"mode":"NVD","resume":true,"resumeType":"confirm","domain":"ask.test","downloadPath":)" +
               JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(kSlice) +
               R"(,"sessionCount":)" + std::to_string(kSessions) + R"(,"files":[{"downloadUrl":)" +
               JsonQuoted(server.NarrowUrl(std::string("/big.bin?") + kThrottle +
                                           "&slice.start=" + heldStart + "&slice.at=1&slice.delay=60000")) +
               R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";
    };
    const std::string taken = R"({"uuid":"go","action":"download","result":{"success":true}})";
    const auto heldAsked = [&] {
        const std::vector<RecordedRequest> records = server.Records();
        return std::any_of(records.begin(), records.end(), [&](const RecordedRequest& request) {
            return request.Header("Range").rfind("bytes=" + heldStart + "-", 0) == 0;
        });
    };

    // The earlier run: nothing is in the way, so nothing is asked.
    ASSERT_NO_FATAL_FAILURE(StartAndKillWhen(agent, start("earlier-run"), taken,
                                             [&] { return SlicesStoredBeforeKill(server) && heldAsked(); }));
    const std::vector<RecordedRequest> before = server.Records();
    const std::size_t askedBefore = FetchesOf(before, "/big.bin", 0).size();
    std::vector<std::string> partials;
    for (const std::string& name : Entries(local.path()))
        if (std::regex_match(name, std::regex(R"(big\.bin\.tlv\d+)")))
            partials.push_back(local.file(name));
    ASSERT_EQ(partials.size(), 1u) << ::testing::PrintToString(Entries(local.path()));
    const std::uint64_t partialSize = fs::file_size(partials[0]);

    // The agent started anew takes the page's download of the same file as
    // a transfer of its own; the tray asks, and the user presses Resume: the
    // second of the question's buttons, after Overwrite, which has the focus.
    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(page.Ask(start("this-run")), taken);
    std::string question;
    ASSERT_TRUE(
        WaitUntil([&] { return !(question = FindWindow(kQuestionTitle)).empty(); }, std::chrono::minutes(2)))
        << "no question shown\n"
        << agent.ErrorLog();
    SaveScreenshot("ask-resume-earlier-partial");
    ASSERT_TRUE(PressKey(question, "Tab"));
    ASSERT_TRUE(PressKey(question, "space"));
    EXPECT_EQ(page.FinalState("download", "this-run"), "Complete") << agent.ErrorLog();

    // What the question showed, as the tray noted it: an unfinished
    // download with the bytes the earlier run kept, not the size its partial
    // file was made to, nor that of an empty file nor the new file's. This
    // run fetched what was not kept and at most a slice per session again.
    const std::vector<AskedQuestion> asked = QuestionsAsked(agent.ErrorLog());
    ASSERT_EQ(asked.size(), 1u) << agent.ErrorLog();
    EXPECT_EQ(asked[0].sentence, "An unfinished download of 'big.bin' is in the folder.");
    const std::uint64_t notFetched =
        kFileSize - BytesOf(FetchesOf(server.Records(), "/big.bin", before.size()));
    std::smatch megabytes;
    ASSERT_TRUE(std::regex_match(asked[0].sizeLine, megabytes, std::regex(R"((\d+)\.(\d\d)MB received)")))
        << asked[0].sizeLine;
    const std::uint64_t shown = std::stoull(megabytes[1].str()) * 100 + std::stoull(megabytes[2].str());
    EXPECT_GE(shown, notFetched * 100 / kSlice)
        << asked[0].sizeLine << "; " << partialSize << " bytes in the partial file";
    EXPECT_LE(shown, (notFetched + kSessions * kSlice) * 100 / kSlice) << asked[0].sizeLine;
    EXPECT_EQ(asked[0].newSize, "The size of the new file is " + QuestionSizeText(kFileSize) + ".");

    ExpectOnlyMissingFetchedAgain(server, before.size(), askedBefore);
    EXPECT_TRUE(ReadWholeFile(local.file("big.bin")) == bytes) << "the downloaded file differs";
    EXPECT_EQ(Entries(local.path()), std::vector<std::string>{"big.bin"});
}

// What a page download leaves in its folder when it ends: the engine holds
// the final name with an empty file while the partial file fills, and
// neither may outlive the download unless a later one can go on from it.
struct EndRow {
    const char* name;
    // Members added to the start message (policy, resume, domain).
    std::string members;
    // Puts files into the download folder before the start; may be empty.
    std::function<void(TempDir& local)> before;
    // The page cancels the download once it runs; else it runs to its end.
    bool cancel;
    std::string finalState;
    // What the folder holds at the end: the names, the partial file (if any)
    // as "<name>.tlv*".
    std::vector<std::string> entries;
    // Checks of the files; may be empty.
    std::function<void(TempDir& local, const std::string& bytes)> check;
    // Added to the file's URL (a script of the test server's); may be empty.
    std::string query;
    // The page cancels once the server holds this request, before any byte
    // came; empty: once slices are under way.
    std::string cancelWhenHeld;
};

void PrintTo(const EndRow& row, std::ostream* out)
{
    *out << row.name;
}

// The folder's names, each partial file's as "<name>.tlv*".
std::vector<std::string> Shapes(const std::string& folder)
{
    std::vector<std::string> shapes;
    for (const std::string& name : Entries(folder))
        shapes.push_back(std::regex_replace(name, std::regex(R"(\.tlv\d+$)"), ".tlv*"));
    std::sort(shapes.begin(), shapes.end());
    return shapes;
}

const EndRow kEndRows[] = {
    // A page download's partial file stays offered by its resume record.
    {"ACancelledDownloadLeavesNoEmptyFileUnderItsName",
     R"("resumeType":"overwrite")",
     nullptr,
     true,
     "Cancel",
     {"big.bin.tlv*"},
     nullptr,
     "",
     ""},
    {"ACancelledDownloadThatALaterOneMayContinueKeepsOnlyItsPartialFile",
     R"("resume":true,"resumeType":"relay","domain":"resume.test")",
     nullptr,
     true,
     "Cancel",
     {"big.bin.tlv*"},
     nullptr,
     "",
     ""},
    {"TheUsersOwnFileUnderTheNameOutlivesACancelledDownload",
     R"("resumeType":"overwrite")",
     [](TempDir& local) { WriteWholeFile(local.file("big.bin"), "mine"); },
     true,
     "Cancel",
     {"big.bin", "big.bin.tlv*"},
     [](TempDir& local, const std::string&) { EXPECT_EQ(ReadWholeFile(local.file("big.bin")), "mine"); },
     "",
     ""},
    {"TheUsersEmptyFileUnderTheNameOutlivesACancelledDownload",
     R"("resumeType":"overwrite")",
     [](TempDir& local) { WriteWholeFile(local.file("big.bin"), ""); },
     true,
     "Cancel",
     {"big.bin", "big.bin.tlv*"},
     nullptr,
     "",
     ""},
    // Numbered only because a file is at the name; the extension of a name
    // that starts with its dot is all of it.
    {"ANameThatStartsWithItsDotIsNumberedInFrontOfIt",
     R"("resumeType":"numbering","rename":".profile")",
     [](TempDir& local) { WriteWholeFile(local.file(".profile"), "mine"); },
     false,
     "Complete",
     {"(1).profile", ".profile"},
     [](TempDir& local, const std::string& bytes) {
         EXPECT_EQ(ReadWholeFile(local.file(".profile")), "mine");
         EXPECT_TRUE(ReadWholeFile(local.file("(1).profile")) == bytes);
     },
     "",
     ""},
    // A partial file stays only with received bytes a resume record offers.
    {"AnHttpErrorLeavesNoPartialFile",
     R"("resumeType":"overwrite","retryCount":0)",
     nullptr,
     false,
     "Error",
     {},
     nullptr,
     "slice.status=500",
     ""},
    {"ACancelBeforeAnyByteLeavesNoPartialFile",
     R"("resumeType":"overwrite")",
     nullptr,
     true,
     "Cancel",
     {},
     nullptr,
     "slice.hold=nobytes",
     "nobytes"},
};

class PageDownloadEndTest : public ::testing::TestWithParam<EndRow> {};

TEST_P(PageDownloadEndTest, TheFolderHoldsWhatTheEndLeaves)
{
    const EndRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    const std::string bytes = ResumePattern(kFileSize / 4);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    if (row.before)
        row.before(local);
    // A file named by the row's "rename" is served under that name.
    std::string name = "big.bin";
    std::smatch renamed;
    if (std::regex_search(row.members, renamed, std::regex(R"re("rename":"([^"]+)")re"))) {
        name = renamed[1].str();
        WriteWholeFile(server.root().file(name), bytes);
    }
    std::string members = std::regex_replace(row.members, std::regex(R"re(,?"rename":"[^"]+")re"), "");
    const std::string id = std::string("end-") + row.name;
    // Slow enough that a cancel meets it under way; a run to its end is not
    // slowed.
    std::string query = row.cancel ? std::string(kThrottle) : std::string();
    if (!row.query.empty())
        query += (query.empty() ? "" : "&") + row.query;
    const std::string url = server.NarrowUrl("/" + name + (query.empty() ? "" : "?" + query));
    AgentProgram agent;
    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(page.Ask(R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) + "," + members +
                       R"(,"mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) + R"(,"sliceSize":)" +
                       std::to_string(kSlice) + R"(,"sessionCount":)" + std::to_string(kSessions) +
                       R"(,"files":[{"downloadUrl":)" + JsonQuoted(url) + R"(,"printFileName":)" +
                       JsonQuoted(name) + R"(,"fileSize":)" + std::to_string(bytes.size()) + "}]}"),
              R"({"uuid":"go","action":"download","result":{"success":true}})");
    if (row.cancel) {
        // Slices are under way (or asked for, none answered): the names are held.
        if (row.cancelWhenHeld.empty())
            ASSERT_TRUE(WaitUntil(
                [&] { return FetchesOf(server.Records(), "/" + name, 0).size() >= kSessions + 1u; }));
        else
            ASSERT_TRUE(server.WaitForHold(row.cancelWhenHeld));
        page.Ask(R"({"uuid":"c","action":"downloadCancel","transferID":)" + JsonQuoted(id) + "}");
    }
    EXPECT_EQ(page.FinalState("download", id), row.finalState);
    if (!row.cancelWhenHeld.empty())
        server.Release(row.cancelWhenHeld);
    EXPECT_EQ(Shapes(local.path()), row.entries);
    if (row.check)
        row.check(local, bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadEndTest, ::testing::ValuesIn(kEndRows),
                         [](const ::testing::TestParamInfo<EndRow>& info) {
                             return std::string(info.param.name);
                         });

// What a page download's cancelled or failed attempts leave in the folder:
// a partial file only while it holds received bytes a stored resume record
// offers, at most one per file (a new attempt of the file takes the offered
// one up instead of making another), never a file under the final name,
// and never one that failed because the disk is full.
struct LitterRow {
    const char* name;
    // Members added to the start message.
    std::string members;
    // Attempts of the same file, each a transfer of its own.
    int attempts;
    // Each attempt is paused once its slices are under way, then cancelled;
    // else cancelled then. Without cancel an attempt runs to its end.
    bool pause;
    bool cancel;
    // The size of a tmpfs the test mounts as the download folder ("8m");
    // empty: a folder of the disk's.
    std::string folderSize;
    std::uint64_t fileSize;
    // Empty: the transfer is forgotten at once, as a cancelled paused one
    // is, and the page's polls get nothing.
    std::string finalState;
    // The folder's names after each attempt, the partial file as "<name>.tlv*".
    std::vector<std::string> entries;
    // The file entry's "errorCode" at the end; empty: not looked at.
    std::string errorCode;
    // The server holds each attempt's end report until the next attempt's
    // end is read: an ended attempt's job is still there while the next one
    // starts.
    bool holdEnd = false;
};

void PrintTo(const LitterRow& row, std::ostream* out)
{
    *out << row.name;
}

const LitterRow kLitterRows[] = {
    {"RepeatedCancelsLeaveOnePartialFileEachAttemptTakesUp",
     R"("resumeType":"overwrite")",
     4,
     false,
     true,
     "",
     kFileSize / 4,
     "Cancel",
     {"big.bin.tlv*"},
     "",
     true},
    {"APausedDownloadCancelledLeavesNothingUnderItsName",
     R"("resumeType":"overwrite")",
     1,
     true,
     true,
     "",
     kFileSize / 4,
     "",
     {"big.bin.tlv*"},
     ""},
    {"APartialFileThatFilledTheDiskGoes",
     R"("resumeType":"overwrite","retryCount":0)",
     1,
     false,
     false,
     "8m",
     kFileSize / 2,
     "Error",
     {},
     std::to_string(StatusCode(FileAccessCode::Write))},
};

// A tmpfs of its own size at a folder, for as long as it lives.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& folder, const std::string& size) : folder_(folder)
    {
        const std::string options = "size=" + size;
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            failure_ = std::strerror(errno);
    }
    ~ScopedTmpfs()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string failure_;
};

std::vector<std::string> PartialNames(const std::string& folder)
{
    std::vector<std::string> partials;
    for (const std::string& name : Entries(folder))
        if (std::regex_match(name, std::regex(R"(big\.bin\.tlv\d+)")))
            partials.push_back(name);
    return partials;
}

class PageDownloadLitterTest : public ::testing::TestWithParam<LitterRow> {};

TEST_P(PageDownloadLitterTest, AttemptsLeaveAtMostTheOnePartialFileOffered)
{
    const LitterRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    std::optional<ScopedTmpfs> tmpfs;
    if (!row.folderSize.empty()) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system of its size";
        tmpfs.emplace(local.path(), row.folderSize);
        if (!tmpfs->mounted())
            TOLV_MISSING_TOOL("no tmpfs mounted at " << local.path() << ": " << tmpfs->failure());
    }
    const std::string bytes = ResumePattern(row.fileSize);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    // Slow enough that a pause or a cancel meets it under way.
    const std::string url = server.NarrowUrl(std::string("/big.bin?") + kThrottle);
    AgentProgram agent;
    ASSERT_EQ(agent.Start(), "");
    Page page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    std::vector<std::string> partialsSeen;
    for (int attempt = 1; attempt <= row.attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::string id = std::string("litter-") + row.name + "-" + std::to_string(attempt);
        const std::size_t before = server.Records().size();
        std::string members = row.members;
        if (row.holdEnd)
            members += R"(,"transferCompletedEvent":{"use":true,"url":)" +
                       JsonQuoted(server.NarrowUrl("/done?downloadCompleted.hold=" + id)) + "}";
        ASSERT_EQ(page.Ask(R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) + "," +
                           members + R"(,"mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
                           R"(,"sliceSize":)" + std::to_string(kSlice) + R"(,"sessionCount":)" +
                           std::to_string(kSessions) + R"(,"files":[{"downloadUrl":)" + JsonQuoted(url) +
                           R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(bytes.size()) +
                           "}]}"),
                  R"({"uuid":"go","action":"download","result":{"success":true}})");
        if (row.cancel) {
            // A session asks for its next slice once its last one is
            // written: received bytes are in the partial file.
            ASSERT_TRUE(WaitUntil(
                [&] { return FetchesOf(server.Records(), "/big.bin", before).size() >= kSessions + 1u; }));
            if (row.pause) {
                page.Ask(R"({"uuid":"p","action":"downloadPause","transferID":)" + JsonQuoted(id) + "}");
                ASSERT_TRUE(
                    WaitUntil([&] { return Page::TransferState(page.State("download", id)) == "Pause"; }));
            }
            page.Ask(R"({"uuid":"c","action":"downloadCancel","transferID":)" + JsonQuoted(id) + "}");
        }
        if (row.finalState.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return page.State("download", id).empty(); }));
        } else {
            const std::string end = page.PollUntilFinal("download", id);
            EXPECT_EQ(Page::TransferState(end), row.finalState) << end;
            if (!row.errorCode.empty()) {
                EXPECT_EQ(FirstFileErrorCode(end), row.errorCode) << end;
            }
        }
        EXPECT_EQ(Shapes(local.path()), row.entries) << agent.ErrorLog();
        const std::vector<std::string> partials = PartialNames(local.path());
        if (!partials.empty())
            partialsSeen.push_back(partials.front());
        if (row.holdEnd) {
            // The job is still in its end when the next attempt starts.
            ASSERT_TRUE(server.WaitForHold(id));
            if (attempt > 1)
                server.Release(std::string("litter-") + row.name + "-" + std::to_string(attempt - 1));
        }
    }
    if (row.holdEnd)
        server.Release(std::string("litter-") + row.name + "-" + std::to_string(row.attempts));
    // Each attempt took up the partial file the one before it left.
    if (!partialsSeen.empty()) {
        EXPECT_EQ(partialsSeen, std::vector<std::string>(partialsSeen.size(), partialsSeen.front()))
            << agent.ErrorLog();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadLitterTest, ::testing::ValuesIn(kLitterRows),
                         [](const ::testing::TestParamInfo<LitterRow>& info) {
                             return std::string(info.param.name);
                         });

// A command download that the agent's death cut off is started again by
// the retry scheduler when the agent starts again, and goes on from the
// slices it stored: the server sees at most what was missing and one slice
// per session again.
class CommandTransferResumeTest : public ::testing::Test {
protected:
    TransferTestServer server;
    TempDir local;
    // Commands are taken over "/command".
    AgentProgram commanded{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
};

TEST_F(CommandTransferResumeTest, ADownloadTheNextStartRetriesFetchesOnlyWhatWasMissing)
{
    ASSERT_TRUE(server.started());
    const std::string bytes = ResumePattern(kFileSize);
    WriteWholeFile(server.root().file("big.bin"), bytes);
    const std::string param = R"({"action":"download","transferID":"resume-command","rootpath":)" +
                              JsonQuoted(local.path()) + R"(,"sliceSize":)" + std::to_string(kSlice) +
                              R"(,"sessionCount":)" + std::to_string(kSessions) +
                              R"(,"retryCount":3,"retryDelay":1,"files":[{"downloadUrl":)" +
                              JsonQuoted(server.NarrowUrl(std::string("/big.bin?") + kThrottle)) +
                              R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(kFileSize) + "}]}";

    ASSERT_EQ(commanded.Start(), "");
    const RawReply started =
        RawPost(commanded.httpPort(), "/command", {{"_action", "download"}, {"_param", param}});
    ASSERT_EQ(started.status, 200) << started.head << started.body;
    ASSERT_TRUE(WaitUntil([&] { return SlicesStoredBeforeKill(server); }));
    commanded.Kill();
    const std::vector<RecordedRequest> before = server.Records();
    const std::size_t askedBefore = FetchesOf(before, "/big.bin", 0).size();
    ASSERT_LT(askedBefore, kFileSize / kSlice) << "the first run ended before the kill";

    ASSERT_EQ(commanded.Start(), "");
    // The scheduler's first retry waits a minute.
    ASSERT_TRUE(WaitUntil([&] { return Entries(local.path()) == std::vector<std::string>{"big.bin"}; },
                          std::chrono::seconds(240)))
        << ::testing::PrintToString(Entries(local.path()))
        << " fetched after restart: " << FetchesOf(server.Records(), "/big.bin", before.size()).size() << "\n"
        << commanded.ErrorLog();
    ExpectOnlyMissingFetchedAgain(server, before.size(), askedBefore);
    EXPECT_TRUE(ReadWholeFile(local.file("big.bin")) == bytes) << "the downloaded file differs";
}

// What a page download that the agent's death cut off, and that no page
// sends again, leaves in its folder once the agent has started again: the
// empty file that held the final name goes, never the user's own file
// there, and the partial file goes unless it holds received bytes and a
// stored resume record offers it.
struct DiedRow {
    const char* name;
    // Members added to the start message.
    std::string members;
    // The user's own file at the final name before the start, if any.
    std::optional<std::string> usersFile;
    // The folder's names after the restart, the partial file as "<name>.tlv*".
    std::vector<std::string> entries;
    // The server holds every slice under this name, and the kill comes
    // before any byte; empty: once slices are under way.
    std::string killWhenHeld = {};
};

void PrintTo(const DiedRow& row, std::ostream* out)
{
    *out << row.name;
}

const DiedRow kDiedRows[] = {
    {"WithoutAResumeRecordNothingStays", R"("useDb":false,"resumeType":"overwrite")", std::nullopt, {}},
    {"APartialFileTheResumeRecordOffersStays", R"("resumeType":"overwrite")", std::nullopt, {"big.bin.tlv*"}},
    {"TheUsersEmptyFileUnderTheNameStays",
     R"("useDb":false,"resumeType":"overwrite")",
     std::string(),
     {"big.bin"}},
    {"TheUsersOwnFileUnderTheNameStays",
     R"("useDb":false,"resumeType":"overwrite")",
     std::string("mine"),
     {"big.bin"}},
    {"AnEmptyPartialFileTheResumeRecordOffersGoes",
     R"("resumeType":"overwrite")",
     std::nullopt,
     {},
     "nobytes"},
};

class PageDownloadDiedTest : public ::testing::TestWithParam<DiedRow> {};

TEST_P(PageDownloadDiedTest, TheNextStartClearsWhatTheDiedRunLeft)
{
    const DiedRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    WriteWholeFile(server.root().file("big.bin"), ResumePattern(kFileSize / 4));
    if (row.usersFile)
        WriteWholeFile(local.file("big.bin"), *row.usersFile);
    AgentProgram agent;
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(std::string("died-") + row.name) +
        "," + row.members + R"(,"mode":"NVD","downloadPath":)" + JsonQuoted(local.path()) +
        R"(,"sliceSize":)" + std::to_string(kSlice) + R"(,"sessionCount":)" + std::to_string(kSessions) +
        R"(,"files":[{"downloadUrl":)" +
        JsonQuoted(server.NarrowUrl(std::string("/big.bin?") + kThrottle +
                                    (row.killWhenHeld.empty() ? "" : "&slice.hold=" + row.killWhenHeld))) +
        R"(,"printFileName":"big.bin","fileSize":)" + std::to_string(kFileSize / 4) + "}]}";
    // Slices are under way (or asked for, none answered): the names are held.
    ASSERT_NO_FATAL_FAILURE(
        StartAndKillWhen(agent, start, R"({"uuid":"go","action":"download","result":{"success":true}})", [&] {
            return row.killWhenHeld.empty()
                       ? FetchesOf(server.Records(), "/big.bin", 0).size() >= kSessions + 1u
                       : server.WaitForHold(row.killWhenHeld);
        }));
    if (!row.killWhenHeld.empty())
        server.Release(row.killWhenHeld);
    ASSERT_EQ(Shapes(local.path()), (std::vector<std::string>{"big.bin", "big.bin.tlv*"}))
        << "the died run left other names";

    ASSERT_EQ(agent.Start(), "");
    EXPECT_EQ(Shapes(local.path()), row.entries);
    if (row.usersFile) {
        EXPECT_EQ(ReadWholeFile(local.file("big.bin")), *row.usersFile);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadDiedTest, ::testing::ValuesIn(kDiedRows),
                         [](const ::testing::TestParamInfo<DiedRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
