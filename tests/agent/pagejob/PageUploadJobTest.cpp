// The page upload job: run by a real dispatcher against the test transfer
// server with real files and stores, and its file list, images and archive
// built directly on a job that is not run.
#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/image/TolvImage.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/QueueStopHold.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

std::wstring WideOf(const std::string& text)
{
    return Utf8ToWide(text);
}

// A 24-bit picture of width x height in the BMP format, every pixel the
// colour of its position.
std::string Bitmap(int width, int height, unsigned char shade)
{
    const int rowLength = (width * 3 + 3) / 4 * 4;
    const std::uint32_t dataLength = static_cast<std::uint32_t>(rowLength * height);
    std::string bytes;
    auto put16 = [&](std::uint16_t v) {
        bytes += static_cast<char>(v & 0xFF), bytes += static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bytes += "BM";
    put32(54 + dataLength);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(dataLength);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<std::size_t>(rowLength), '\0');
        for (int x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x * 3)] = static_cast<char>(shade);
            row[static_cast<std::size_t>(x * 3 + 1)] = static_cast<char>(x & 0xFF);
            row[static_cast<std::size_t>(x * 3 + 2)] = static_cast<char>(y & 0xFF);
        }
        bytes += row;
    }
    return bytes;
}

// The output of a command line (its standard output), empty when it fails.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, read);
    return ::pclose(pipe) == 0 ? out : std::string("(failed) ") + out;
}

// The lines of a text, sorted: walks list folders in the file system's order.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Names, sizes and the verdict of python3's zipfile on an archive: one line
// per entry "name size", then "ok" when every entry's CRC-32 checks.
std::string PythonListing(const std::string& archive)
{
    return RunCommand(
        "python3 -c 'import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
        "[print(i.filename, i.file_size) for i in z.infolist()]\nprint(\"ok\" if z.testzip() is None else "
        "\"bad\")' " +
        archive);
}

class PageUploadTest : public PageJobFixture {
protected:
    PageUploadTest() { CTolvImage::InitHandlers(); }

    std::shared_ptr<CWebpageTransferInfo> UploadRequest(const std::string& id, const std::string& files,
                                                        const std::string& extra = "")
    {
        const std::string json = "{\"transferServer\":" + JsonQuoted(server_.NarrowUrl("/up/files")) +
                                 ",\"serverInfoUrl\":" + JsonQuoted(server_.NarrowUrl("/up/info")) +
                                 ",\"files\":" + files + ",\"sliceSize\":65536,\"sessionCount\":2" + extra +
                                 "}";
        auto request = std::make_shared<CWebpageTransferInfo>(id);
        request->SetRequestParams(WideOf(json));
        EXPECT_TRUE(request->LoadFromParams());
        request->SetControlID(L"box-" + WideOf(id));
        return request;
    }

    std::string Source(const std::string& name, const std::string& bytes)
    {
        const std::string path = sources_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }

    static std::string Entry(const std::string& path, const std::string& more = "")
    {
        return "{\"filePath\":" + JsonQuoted(path) + more + "}";
    }

    std::wstring PollUploadUntilFinal(const std::string& id)
    {
        std::wstring reply;
        WaitUntil([&] {
            std::wstring state;
            if (!dispatcher_->GetWebpageUploadTransferState(id, state))
                return true;
            reply = state;
            return state.find(L"\"transferState\":\"Complete\"") != std::wstring::npos ||
                   state.find(L"\"transferState\":\"Cancel\"") != std::wstring::npos ||
                   state.find(L"\"transferState\":\"Error\"") != std::wstring::npos;
        });
        return reply;
    }

    // A paused job started again and given its last files, polled to its
    // final state, which must be "Complete". Its list, when given, must be
    // open for more files once the run has started.
    void StartAgainWithLastFiles(const std::shared_ptr<CWebpageTransferInfo>& request, const std::string& id,
                                 const std::string& entries, std::wstring& reply,
                                 const std::shared_ptr<CFileInfoList>& list = nullptr)
    {
        dispatcher_->PushStartWebpageUpload(request);
        ASSERT_TRUE(PollUntil(id, L"Transferring"));
        if (list) {
            EXPECT_FALSE(list->IsFinishAdditionFile());
        }
        EXPECT_TRUE(
            dispatcher_->AddUploadFiles(id, WideOf("{\"files\":[" + entries + "],\"lastFiles\":true}")));
        reply = PollUploadUntilFinal(id);
        ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    }

    bool PollUntil(const std::string& id, const std::wstring& word)
    {
        return WaitUntil([&] {
            std::wstring state;
            return dispatcher_->GetWebpageUploadTransferState(id, state) &&
                   state.find(L"\"transferState\":\"" + word + L"\"") != std::wstring::npos;
        });
    }

    bool JobGone(const std::string& id)
    {
        return WaitUntil([&] {
            std::wstring state;
            return !dispatcher_->GetWebpageUploadTransferState(id, state);
        });
    }

    // What the server assembled, by the name the engine registered (a file
    // registered again by a resumed run counts once).
    std::multimap<std::string, std::string> Arrived(const std::string& transferId)
    {
        std::map<std::string, std::string> names;
        for (const UploadEvent& event : server_.UploadEvents())
            if (event.transferId == transferId && event.verb == "getFileInfo" && !event.Value("name").empty())
                names[event.fileId] = event.Value("name");
        std::multimap<std::string, std::string> arrived;
        for (const auto& file : names) {
            const std::string output = server_.UploadOutput(transferId, file.first);
            if (fs::exists(output))
                arrived.emplace(file.second, ReadBytes(output));
        }
        for (const UploadViolation& violation : server_.UploadViolations())
            ADD_FAILURE() << violation.fileId << ": " << violation.rule;
        return arrived;
    }

    TempDir sources_;
};

TEST_F(PageUploadTest, BatchesUpToTheLastAllArriveAndTheJobLeavesAfterTheFinalRead)
{
    const std::string a = Source("a.bin", Pattern(200000, 'a'));
    const std::string b = Source("b.bin", Pattern(70000, 'b'));
    const std::string c = Source("more/c.bin", Pattern(65536, 'c'));
    const std::string d = Source("d.bin", "");
    dispatcher_->PushStartWebpageUpload(UploadRequest("up-1", "[" + Entry(a) + "]", ",\"lastFiles\":false"));
    ASSERT_TRUE(WaitUntil([&] { return dispatcher_->HasWebpageUploadTransferID("up-1"); }));
    EXPECT_TRUE(dispatcher_->AddUploadFiles("up-1", WideOf("{\"files\":[" + Entry(b) + "]}")));
    // Not a JSON object, then entries that are not objects: logged, nothing
    // lost of the batches around them.
    EXPECT_TRUE(dispatcher_->AddUploadFiles("up-1", L"[1,2"));
    EXPECT_TRUE(dispatcher_->AddUploadFiles("up-1", WideOf("{\"files\":[7,\"x\"," + Entry(c) + "]}")));
    EXPECT_TRUE(
        dispatcher_->AddUploadFiles("up-1", WideOf("{\"files\":[" + Entry(d) + "],\"lastFiles\":true}")));

    const std::wstring reply = PollUploadUntilFinal("up-1");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    const std::multimap<std::string, std::string> arrived = Arrived("up-1");
    ASSERT_EQ(arrived.size(), 4u);
    EXPECT_EQ(arrived.find("a.bin")->second, ReadBytes(a));
    EXPECT_EQ(arrived.find("b.bin")->second, ReadBytes(b));
    EXPECT_EQ(arrived.find("c.bin")->second, ReadBytes(c));
    EXPECT_EQ(arrived.find("d.bin")->second, "");

    WDocument document;
    ASSERT_TRUE(ParseJson(document, reply));
    std::vector<std::wstring> keys;
    for (const auto& member : document.GetObject())
        keys.push_back(member.name.GetString());
    const std::vector<std::wstring> expected{L"controlID",
                                             L"transferID",
                                             L"transferBytes",
                                             L"totalBytes",
                                             L"transferSpeed",
                                             L"totalFileCount",
                                             L"transferCompletedFileCount",
                                             L"files",
                                             L"transferState",
                                             L"client_ip",
                                             L"resourceID",
                                             L"resourceCode",
                                             L"customError",
                                             L"stopRetrying"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(std::wstring(document[L"controlID"].GetString()), L"box-up-1");
    EXPECT_EQ(document[L"transferBytes"].GetUint64(), 200000u + 70000u + 65536u);
    EXPECT_TRUE(document[L"customError"].IsNull());
    ASSERT_TRUE(document[L"files"].IsArray());
    ASSERT_EQ(document[L"files"].Size(), 4u);
    std::set<std::wstring> names;
    for (const WValue& record : document[L"files"].GetArray()) {
        std::vector<std::wstring> recordKeys;
        for (const auto& member : record.GetObject())
            recordKeys.push_back(member.name.GetString());
        const std::vector<std::wstring> recordExpected{L"transferType",
                                                       L"mode",
                                                       L"fileID",
                                                       L"rowID",
                                                       L"boxId",
                                                       L"uploadUrl",
                                                       L"basePath",
                                                       L"clientFilePath",
                                                       L"clientFileName",
                                                       L"filePath",
                                                       L"printFileName",
                                                       L"fileExt",
                                                       L"rootName",
                                                       L"fileState",
                                                       L"fileSize",
                                                       L"modificationTime",
                                                       L"serverFilePath",
                                                       L"serverFileName",
                                                       L"isFolder",
                                                       L"firstTransferCompleted",
                                                       L"totalTransferTime",
                                                       L"transferTime"};
        EXPECT_EQ(recordKeys, recordExpected);
        EXPECT_EQ(std::wstring(record[L"fileState"].GetString()), L"complete");
        EXPECT_EQ(std::wstring(record[L"fileExt"].GetString()), L"bin");
        EXPECT_TRUE(record[L"firstTransferCompleted"].GetBool());
        names.insert(record[L"clientFileName"].GetString());
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"a.bin", L"b.bin", L"c.bin", L"d.bin"}));
    EXPECT_TRUE(JobGone("up-1"));
}

TEST_F(PageUploadTest, AFileListThatFailsReadsErrorAndTheJobLeaves)
{
    for (const std::string& files : {std::string("{\"a\":1}"), std::string("\"text\"")}) {
        const std::string id = "bad-" + std::to_string(files.size());
        dispatcher_->PushStartWebpageUpload(UploadRequest(id, files));
        const std::wstring reply = PollUploadUntilFinal(id);
        EXPECT_NE(reply.find(L"\"transferState\":\"Error\""), std::wstring::npos) << WideToUtf8(reply);
        EXPECT_NE(reply.find(L"\"resourceID\":\"makeTransferList\""), std::wstring::npos);
        EXPECT_NE(reply.find(L"\"transferBytes\":0"), std::wstring::npos);
        EXPECT_EQ(reply.find(L"\"files\""), std::wstring::npos);
        EXPECT_TRUE(JobGone(id));
    }
}

TEST_F(PageUploadTest, PauseResumeByANewStartThenCancel)
{
    const std::string a = Source("a.bin", Pattern(100000, 'p'));
    const std::string b = Source("b.bin", Pattern(1000, 'q'));
    // Without its last batch the run waits for more files: a stable point
    // to pause at.
    auto request = UploadRequest("pr", "[" + Entry(a) + "]", ",\"lastFiles\":false");
    dispatcher_->PushStartWebpageUpload(request);
    ASSERT_TRUE(PollUntil("pr", L"Transferring"));
    dispatcher_->PushPauseWebpageUpload(request);
    ASSERT_TRUE(PollUntil("pr", L"Pause"));
    // A paused job stays for its page.
    std::wstring state;
    EXPECT_TRUE(dispatcher_->GetWebpageUploadTransferState("pr", state));

    std::wstring reply;
    ASSERT_NO_FATAL_FAILURE(StartAgainWithLastFiles(request, "pr", Entry(b), reply));
    const std::multimap<std::string, std::string> arrived = Arrived("pr");
    ASSERT_EQ(arrived.count("a.bin"), 1u);
    ASSERT_EQ(arrived.count("b.bin"), 1u);
    EXPECT_EQ(arrived.find("a.bin")->second, ReadBytes(a));
    EXPECT_EQ(arrived.find("b.bin")->second, ReadBytes(b));
    // The run started again counts the file the first run had sent.
    WDocument document;
    ASSERT_TRUE(ParseJson(document, reply));
    EXPECT_EQ(document[L"totalFileCount"].GetInt(), 2) << WideToUtf8(reply);
    EXPECT_EQ(document[L"totalBytes"].GetUint64(), 101000u);
    EXPECT_EQ(document[L"transferBytes"].GetUint64(), 101000u);
    EXPECT_TRUE(JobGone("pr"));

    auto cancelled = UploadRequest("cx", "[" + Entry(a) + "]", ",\"lastFiles\":false");
    dispatcher_->PushStartWebpageUpload(cancelled);
    ASSERT_TRUE(PollUntil("cx", L"Transferring"));
    dispatcher_->PushTerminateWebpageUpload(cancelled);
    const std::wstring cancelReply = PollUploadUntilFinal("cx");
    EXPECT_NE(cancelReply.find(L"\"transferState\":\"Cancel\""), std::wstring::npos)
        << WideToUtf8(cancelReply);
    EXPECT_TRUE(JobGone("cx"));
}

// Files a run sent whole are let go of by the list: the run started again
// after a pause still counts them among the job's files and bytes. The pause
// finds the producer waiting for the page's next batch; in the second case
// the producer sees its queue stop before its own stop flag is set (the
// pause is held between the two until the producer has marked the list as
// having all its files): the run started again takes its list as open
// again, and must still take the page's last batch.
TEST_F(PageUploadTest, ARunStartedAgainAfterManyFilesWereSentCountsThemAll)
{
    constexpr int kSent = 40;
    const std::string last = Source("last.bin", Pattern(500, 'l'));
    for (const bool queueStopSeenFirst : {false, true}) {
        SCOPED_TRACE(queueStopSeenFirst ? "the queue's stop seen first" : "as it comes");
        const std::string id = queueStopSeenFirst ? "pm-late" : "pm";
        std::string entries;
        for (int i = 0; i < kSent; ++i)
            entries +=
                (i ? "," : "") + Entry(Source(id + "/s" + std::to_string(i) + ".bin", Pattern(1000, 'k')));
        auto request = UploadRequest(id, "[" + entries + "]", ",\"lastFiles\":false");
        dispatcher_->PushStartWebpageUpload(request);
        const std::wstring sent = L"\"transferCompletedFileCount\":" + std::to_wstring(kSent);
        ASSERT_TRUE(WaitUntil([&] {
            std::wstring state;
            return dispatcher_->GetWebpageUploadTransferState(id, state) &&
                   state.find(sent) != std::wstring::npos;
        }));
        // Held once, at the pause's stop of the queue.
        std::optional<QueueStopHold> hold;
        std::shared_ptr<CFileInfoList> list;
        if (queueStopSeenFirst) {
            const auto job = std::dynamic_pointer_cast<CWebpageUploadTransferThread>(factory_->Job(id));
            ASSERT_TRUE(job);
            list = job->GetFileList();
            ASSERT_FALSE(list->IsFinishAdditionFile());
            hold.emplace(job->GetAdditionQueue(), list);
        }
        dispatcher_->PushPauseWebpageUpload(request);
        ASSERT_TRUE(PollUntil(id, L"Pause"));
        if (hold) {
            // The producer took the stopped queue for the end of its files.
            ASSERT_TRUE(hold->Release());
        }

        std::wstring reply;
        ASSERT_NO_FATAL_FAILURE(StartAgainWithLastFiles(request, id, Entry(last), reply, list));
        EXPECT_EQ(Arrived(id).size(), static_cast<std::size_t>(kSent + 1));
        WDocument document;
        ASSERT_TRUE(ParseJson(document, reply));
        EXPECT_EQ(document[L"totalFileCount"].GetInt(), kSent + 1) << WideToUtf8(reply);
        EXPECT_EQ(document[L"totalBytes"].GetUint64(), kSent * 1000u + 500u);
        EXPECT_EQ(document[L"transferBytes"].GetUint64(), kSent * 1000u + 500u);
        EXPECT_TRUE(JobGone(id));
    }
}

// A document-management upload mirrors its folder tree on the server before
// any document. Paused while it registers the first of two announced
// folders (that registration held by the server), the second one still
// queued: the run started again registers both trees, then sends their
// documents.
TEST_F(PageUploadTest, ADocumentUploadStartedAgainRegistersTheFoldersAPauseLeftUnregistered)
{
    const std::string base = sources_.file("ecm");
    const std::string first = Source("ecm/first/sub/f1.bin", Pattern(1000, 'f'));
    const std::string second = Source("ecm/second/s1.bin", Pattern(2000, 's'));
    const std::string ecm = "/ecm/regfol/t?regfol.hold=mirror&regfol.at=1";
    const std::string more =
        ",\"keldaECM\":true,\"keldaECMUpload\":{\"user\":\"kim\",\"isMulti\":true,\"regfolUrl\":" +
        JsonQuoted(server_.NarrowUrl(ecm)) +
        ",\"authSettingUrl\":" + JsonQuoted(server_.NarrowUrl("/ecm/auth/t")) + "}";
    const std::string basePath = ",\"basePath\":" + JsonQuoted(base);
    const std::string json = "{\"transferServer\":" + JsonQuoted(server_.NarrowUrl("/ecm/upload/t")) +
                             ",\"files\":[" + Entry(sources_.file("ecm/first"), basePath) + "," +
                             Entry(sources_.file("ecm/second"), basePath) + "]" + more + "}";
    auto request = std::make_shared<CWebpageTransferInfo>("pe");
    request->SetRequestParams(WideOf(json));
    ASSERT_TRUE(request->LoadFromParams());
    request->SetControlID(L"box-pe");
    const auto registered = [this] { return server_.RegisteredFolders(); };
    dispatcher_->PushStartWebpageUpload(request);
    ASSERT_TRUE(server_.WaitForHold("mirror"));
    const auto job = std::dynamic_pointer_cast<CWebpageUploadTransferThread>(factory_->Job("pe"));
    ASSERT_TRUE(job);
    dispatcher_->PushPauseWebpageUpload(request);
    // The registration is let go once the engine has taken the stop.
    const bool asked = WaitUntil([&] {
        const std::shared_ptr<CTransferManagerBaseThread> engine = job->GetEngine();
        return engine && engine->IsStopRequested();
    });
    server_.Release("mirror");
    ASSERT_TRUE(asked);
    ASSERT_TRUE(PollUntil("pe", L"Pause"));
    EXPECT_EQ(registered(), (std::set<std::string>{"first"}));

    dispatcher_->PushStartWebpageUpload(request);
    const std::wstring reply = PollUploadUntilFinal("pe");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    EXPECT_EQ(registered(), (std::set<std::string>{"first", "first/sub", "second"}));
    EXPECT_EQ(ReadBytes(server_.root().file("ecm/t/first/sub/f1.bin")), ReadBytes(first));
    EXPECT_EQ(ReadBytes(server_.root().file("ecm/t/second/s1.bin")), ReadBytes(second));
    EXPECT_TRUE(JobGone("pe"));
}

TEST_F(PageUploadTest, APausedUploadResumesFromItsStoredRowsAfterTheAgentRestarts)
{
    const std::string a = Source("a.bin", Pattern(200000, 'm'));
    const std::string b = Source("b.bin", Pattern(3000, 'n'));
    // Without its last batch the run waits for more files once a.bin is
    // sent: a stable point to pause at.
    const std::string files = "[" + Entry(a, ",\"rowID\":\"a-1\"") + "]";
    auto first = UploadRequest("ru", files, ",\"lastFiles\":false,\"resume\":true");
    dispatcher_->PushStartWebpageUpload(first);
    ASSERT_TRUE(WaitUntil([&] {
        std::wstring state;
        return dispatcher_->GetWebpageUploadTransferState("ru", state) &&
               state.find(L"\"transferCompletedFileCount\":1") != std::wstring::npos;
    }));
    dispatcher_->PushPauseWebpageUpload(first);
    ASSERT_TRUE(PollUntil("ru", L"Pause"));
    const std::size_t eventsBefore = server_.UploadEvents().size();

    RestartAgent();
    dispatcher_->PushStartWebpageUpload(UploadRequest("ru", files, ",\"lastFiles\":false,\"resume\":true"));
    ASSERT_TRUE(WaitUntil([&] { return dispatcher_->HasWebpageUploadTransferID("ru"); }));
    EXPECT_TRUE(
        dispatcher_->AddUploadFiles("ru", WideOf("{\"files\":[" + Entry(b) + "],\"lastFiles\":true}")));
    const std::wstring reply = PollUploadUntilFinal("ru");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    const std::multimap<std::string, std::string> arrived = Arrived("ru");
    ASSERT_EQ(arrived.count("a.bin"), 1u);
    ASSERT_EQ(arrived.count("b.bin"), 1u);
    EXPECT_EQ(arrived.find("a.bin")->second, ReadBytes(a));
    EXPECT_EQ(arrived.find("b.bin")->second, ReadBytes(b));
    // The stored row said a.bin was sent: the new agent sent none of it.
    std::string aId;
    for (const UploadEvent& event : server_.UploadEvents())
        if (event.transferId == "ru" && event.verb == "getFileInfo" && event.Value("name") == "a.bin")
            aId = event.fileId;
    const std::vector<UploadEvent> events = server_.UploadEvents();
    for (std::size_t i = eventsBefore; i < events.size(); ++i)
        EXPECT_FALSE(events[i].fileId == aId && events[i].verb == "attachFile") << i;
    EXPECT_TRUE(JobGone("ru"));
}

TEST_F(PageUploadTest, APageThatStopsPollingIsCancelledByTheWatchdog)
{
    const std::string a = Source("a.bin", Pattern(1000, 'w'));
    dispatcher_->PushStartWebpageUpload(UploadRequest(
        "wd", "[" + Entry(a) + "]",
        ",\"lastFiles\":false,\"browserCheckTime\":1,\"uploadCompletedEvent\":{\"use\":true,\"url\":" +
            JsonQuoted(server_.NarrowUrl("/up/done")) + "}"));
    // One poll arms the watchdog; then the page is silent until the run
    // has ended and told the server.
    ASSERT_TRUE(PollUntil("wd", L"Transferring"));
    EXPECT_TRUE(WaitUntil([&] {
        for (const UploadEvent& event : server_.UploadEvents())
            if (event.transferId == "wd" && event.verb == "uploadCompleted")
                return true;
        return false;
    }));
    const std::wstring reply = PollUploadUntilFinal("wd");
    EXPECT_NE(reply.find(L"\"transferState\":\"Cancel\""), std::wstring::npos) << WideToUtf8(reply);
}

// ---- the file list, on a job that is not run ----

TEST_F(PageUploadTest, FileListTable)
{
    const std::string plain = Source("plain.txt", "text");
    const std::string skipped = Source("skipped.txt", "text");
    Source("folder/inside.txt", "x");
    const std::string folder = sources_.file("folder");
    const std::string empty = sources_.file("empty");
    fs::create_directories(empty);

    CWebpageUploadTransferThread job(UploadRequest("list", "[]"), dispatcher_.get(), outbox_);
    WDocument files;
    ASSERT_TRUE(ParseJson(files, WideOf("[" + Entry(plain) + "," + Entry(skipped, ",\"uploadUrl\":\"\"") +
                                        "," + Entry(folder) + "," +
                                        Entry(empty, ",\"uploadUrl\":\"http://127.0.0.1:1/u\"") + ",7]")));
    job.SetStatusId(L"makeTransferList", L"", L"");
    ASSERT_TRUE(job.MakeFileList(files, false, true));
    EXPECT_EQ(job.GetRequestedFileCount(), 5);
    EXPECT_EQ(job.GetListedFileCount(), 3);
    // Listed: the file (to the request's server) and the empty folder (to
    // its own URL); the folder with content is announced, no end marker yet.
    std::map<std::wstring, std::wstring> urls;
    for (const auto& file : job.GetFileList()->GetFileInfo(0, 10))
        urls[file->GetFilePath()] = file->GetUrlToString();
    EXPECT_EQ(urls, (std::map<std::wstring, std::wstring>{{WideOf(plain), server_.Url("/up/files")},
                                                          {WideOf(empty), L"http://127.0.0.1:1/u"}}));
    auto announced = job.GetAdditionQueue()->TryPop();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->GetFilePath(), WideOf(folder));
    EXPECT_FALSE(job.GetAdditionQueue()->TryPop());

    // The reply while the list is built carries its progress.
    std::wstring reply;
    job.GetWebpageTransferState(reply);
    EXPECT_NE(reply.find(L"\"client_ip\":"), std::wstring::npos);
    EXPECT_NE(
        reply.find(L"\"makeTransferList\":{\"completedFileCount\":3,\"totalFileCount\":5},\"resourceID\":"
                   L"\"makeTransferList\""),
        std::wstring::npos)
        << WideToUtf8(reply);
    job.SetStatusId(L"finishTransferList", L"", L"");
    job.GetWebpageTransferState(reply);
    EXPECT_EQ(reply.find(L"\"makeTransferList\":{"), std::wstring::npos);

    // The request's own files again (a resumed run) list nothing; an added
    // batch is listed and its last flag ends the announcements.
    ASSERT_TRUE(job.MakeFileList(files, true, true));
    EXPECT_EQ(job.GetFileList()->FileInfoListCount(), 2);
    EXPECT_FALSE(job.GetAdditionQueue()->TryPop());
    WDocument added;
    ASSERT_TRUE(ParseJson(added, WideOf("[" + Entry(skipped) + "]")));
    ASSERT_TRUE(job.MakeFileList(added, true));
    EXPECT_EQ(job.GetFileList()->FileInfoListCount(), 3);
    auto end = job.GetAdditionQueue()->TryPop();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->IsTerminate());

    for (const std::wstring& notList :
         {std::wstring(L"{\"a\":1}"), std::wstring(L"\"text\""), std::wstring(L"null")}) {
        WDocument bad;
        ASSERT_TRUE(ParseJson(bad, notList));
        EXPECT_FALSE(job.MakeFileList(bad, true));
    }
}

TEST_F(PageUploadTest, MassFilesAreAnnouncedAndPagesWithoutLocalFilesListVirtualOnes)
{
    const std::string plain = Source("plain.txt", "text");
    WDocument files;
    ASSERT_TRUE(ParseJson(files, WideOf("[" + Entry(plain) + "]")));
    CWebpageUploadTransferThread mass(UploadRequest("mass", "[]", ",\"massFileTransfer\":true"),
                                      dispatcher_.get(), outbox_);
    ASSERT_TRUE(mass.MakeFileList(files, true, true));
    EXPECT_EQ(mass.GetFileList()->FileInfoListCount(), 0);
    auto item = mass.GetAdditionQueue()->TryPop();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetFilePath(), WideOf(plain));
    EXPECT_TRUE(mass.GetAdditionQueue()->TryPop()->IsTerminate());

    WDocument missing;
    ASSERT_TRUE(ParseJson(missing, WideOf("[{\"filePath\":\"/no/such/file\",\"fileSize\":1234}]")));
    CWebpageUploadTransferThread virtualJob(UploadRequest("virtual", "[]", ",\"virtualTransfer\":true"),
                                            dispatcher_.get(), outbox_);
    ASSERT_TRUE(virtualJob.MakeFileList(missing, true, true));
    ASSERT_EQ(virtualJob.GetFileList()->FileInfoListCount(), 1);
    EXPECT_EQ(virtualJob.GetFileList()->GetFileInfo(0)->GetFileSize(), 1234u);
    EXPECT_EQ(virtualJob.GetListedFileCount(), 1);
}

// ---- images ----

TEST_F(PageUploadTest, ImagesTable)
{
    WriteBytes(server_.root().file("mark.bmp"), Bitmap(20, 10, 200));
    const std::string photo = Source("photo.bmp", Bitmap(400, 300, 10));
    const std::string text = Source("notes.txt", "not a picture");
    const std::string mark = ",\"watermark\":{\"url\":" + JsonQuoted(server_.NarrowUrl("/mark.bmp")) +
                             ",\"position_x\":\"RIGHT\",\"position_y\":\"BOTTOM\",\"index\":[3]}";
    const std::string lostMark =
        ",\"watermark\":{\"url\":" + JsonQuoted(server_.NarrowUrl("/status/404")) + ",\"index\":[3]}";
    const std::string twoSizes = ",\"thumbnail\":[{\"width\":200,\"height\":150,\"index\":[3]},"
                                 "{\"width\":100,\"height\":100,\"index\":[1]}]";
    struct Case {
        const char* name;
        std::string extra;
        int index;
        std::string path;
        std::vector<std::string> madeNames; // made files, in path order
        bool sourceKept;
    };
    const Case cases[] = {
        {"nothing chosen", "", 3, photo, {}, true},
        {"watermark and a thumbnail",
         mark + twoSizes,
         3,
         photo,
         {"photo.bmp", "photo_thumb_200x150_1.bmp"},
         false},
        {"second setting's number",
         ",\"thumbnail\":[{\"width\":10,\"height\":10,\"index\":[1]},"
         "{\"width\":40,\"height\":30,\"index\":[0]}]",
         0,
         photo,
         {"photo_thumb_40x30_2.bmp"},
         true},
        {"watermark not fetched", lostMark + twoSizes, 3, photo, {"photo_thumb_200x150_1.bmp"}, true},
        {"not a picture", mark + twoSizes, 3, text, {}, false},
        {"a folder", mark + twoSizes, 3, sources_.path(), {}, false},
        {"missing", mark + twoSizes, 3, "/no/such/photo.bmp", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWebpageUploadTransferThread job(UploadRequest(std::string("img-") + c.name, "[]", c.extra),
                                         dispatcher_.get(), outbox_);
        const std::map<std::wstring, CThumbnailFileInfo> made =
            job.MakeThumbnailImage(c.index, WideOf(c.path));
        std::vector<std::string> madeNames;
        bool sourceKept = false;
        for (const auto& file : made) {
            EXPECT_EQ(file.first, file.second.GetFilePath());
            if (file.first == WideOf(c.path)) {
                sourceKept = true;
                EXPECT_FALSE(file.second.IsRemove());
                continue;
            }
            EXPECT_TRUE(file.second.IsRemove());
            // Made in a folder of the job's own.
            EXPECT_EQ(file.first.rfind(job.GetMadeFilesFolder() + L"/", 0), 0u);
            madeNames.push_back(fs::path(WideToUtf8(file.first)).filename().string());
        }
        EXPECT_EQ(madeNames, c.madeNames);
        EXPECT_EQ(sourceKept, c.sourceKept);
        for (const auto& file : made) {
            const std::string name = fs::path(WideToUtf8(file.first)).filename().string();
            const CTolvImage image = CTolvImage::Load(file.first);
            ASSERT_TRUE(image.IsOk()) << name;
            if (name == "photo_thumb_200x150_1.bmp") {
                EXPECT_EQ(std::make_pair(image.GetWidth(), image.GetHeight()), std::make_pair(200, 150));
            }
            if (name == "photo.bmp" && file.second.IsRemove()) {
                EXPECT_EQ(std::make_pair(image.GetWidth(), image.GetHeight()), std::make_pair(400, 300));
                // The mark (blue 200) sits in the bottom right corner only.
                EXPECT_EQ(image.GetRgb(399, 299) & 0xFF, 200u);
                EXPECT_EQ(image.GetRgb(0, 0), CTolvImage::Load(WideOf(photo)).GetRgb(0, 0));
            }
        }
    }
}

TEST_F(PageUploadTest, TheServerGetsTheMadeImagesAndTheyAreGoneAfterUpload)
{
    TempDir temporary;
    ScopedEnv temporaryEnv("TMPDIR", temporary.path());
    WriteBytes(server_.root().file("mark.bmp"), Bitmap(8, 8, 255));
    const std::string first = Source("one/photo.bmp", Bitmap(64, 48, 1));
    const std::string second = Source("two/photo.bmp", Bitmap(64, 48, 2));
    const std::string extra = ",\"watermark\":{\"url\":" + JsonQuoted(server_.NarrowUrl("/mark.bmp")) +
                              ",\"index\":[0]},\"thumbnail\":[{\"width\":32,\"height\":24,\"index\":[0,1]}]";
    dispatcher_->PushStartWebpageUpload(
        UploadRequest("imgs", "[" + Entry(first) + "," + Entry(second) + "]", extra));
    const std::wstring reply = PollUploadUntilFinal("imgs");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);

    const std::multimap<std::string, std::string> arrived = Arrived("imgs");
    ASSERT_EQ(arrived.count("photo.bmp"), 2u);
    ASSERT_EQ(arrived.count("photo_thumb_32x24_1.bmp"), 2u);
    // The second source went as it is; the first only as its marked copy.
    std::vector<std::string> photos;
    for (auto it = arrived.lower_bound("photo.bmp"); it != arrived.upper_bound("photo.bmp"); ++it)
        photos.push_back(it->second);
    EXPECT_TRUE(photos[0] == ReadBytes(second) || photos[1] == ReadBytes(second));
    EXPECT_NE(photos[0], ReadBytes(first));
    EXPECT_NE(photos[1], ReadBytes(first));
    // Both sources stay; no made file is left.
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(JobGone("imgs"));
    std::size_t leftFiles = 0;
    for (fs::recursive_directory_iterator it(temporary.path()), end; it != end; ++it)
        leftFiles += fs::is_regular_file(it->path());
    EXPECT_EQ(leftFiles, 0u);
}

// ---- the archive ----

class PageUploadArchiveTest : public PageUploadTest {
protected:
    std::shared_ptr<CWebpageUploadTransferThread> CompressJob(const std::string& id)
    {
        return std::make_shared<CWebpageUploadTransferThread>(UploadRequest(id, "[]", ",\"isCompress\":true"),
                                                              dispatcher_.get(), outbox_);
    }
    static bool Batch(CWebpageUploadTransferThread& job, const std::string& json, bool last)
    {
        WDocument files;
        EXPECT_TRUE(ParseJson(files, WideOf(json)));
        return job.MakeFileList(files, last);
    }
};

TEST_F(PageUploadArchiveTest, BatchesGoIntoOneArchiveThatTheToolsRead)
{
    const std::string a = Source("u/a.txt", Pattern(131072, 'a'));
    const std::string b = Source("u/b.txt", Pattern(131073, 'b'));
    Source("u/docs/x.txt", "x");
    fs::create_directories(sources_.file("u/docs/e"));
    const std::string docs = sources_.file("u/docs/");
    const std::string same = Source("v/a.txt", "other a");

    auto job = CompressJob("zip");
    ASSERT_TRUE(Batch(
        *job, "[" + Entry(a, ",\"rowID\":\"r1\",\"yelInfo\":{\"k\":1}") + "," + JsonQuoted(b) + "]", false));
    // Open-ended until the last batch: nothing listed yet.
    EXPECT_EQ(job->GetFileList()->FileInfoListCount(), 0);
    const std::wstring archive = job->GetArchivePath();
    EXPECT_EQ(fs::path(WideToUtf8(archive)).filename().string(), "a.zip");
    ASSERT_TRUE(Batch(*job, "[" + Entry(docs) + "," + JsonQuoted(same) + "]", true));
    ASSERT_EQ(job->GetFileList()->FileInfoListCount(), 1);
    EXPECT_EQ(job->GetFileList()->GetFileInfo(0)->GetFilePath(), archive);
    EXPECT_TRUE(job->GetAdditionQueue()->TryPop()->IsTerminate());

    const std::string path = WideToUtf8(archive);
    const std::string listing = PythonListing(path);
    // The first batch's entries first, in their order; the walked folder's
    // in the file system's order.
    EXPECT_EQ(listing.rfind("a.txt 131072\nb.txt 131073\n", 0), 0u) << listing;
    EXPECT_EQ(SortedLines(listing),
              (std::vector<std::string>{"a.txt 131072", "a.txt 7", "b.txt 131073", "e/ 0", "ok", "x.txt 1"}));
    EXPECT_EQ(SortedLines(RunCommand("zipinfo -1 " + path)),
              (std::vector<std::string>{"a.txt", "a.txt", "b.txt", "e/", "x.txt"}));
    EXPECT_EQ(RunCommand("unzip -p " + path + " b.txt"), ReadBytes(b));

    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    ASSERT_EQ(db->GetVirutalFileInfoCount("zip"), 5);
    const auto rows = db->LoadVirtualFileInfo("zip", 0, 0);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]->GetRowId(), "r1");
    EXPECT_EQ(rows[2]->GetRowId(), "");
}

TEST_F(PageUploadArchiveTest, SkippedStoppedAndConcurrentArchives)
{
    // A last batch whose every entry is skipped still ends the archive: only
    // its end records.
    auto skipped = CompressJob("skip");
    ASSERT_TRUE(Batch(*skipped, "[" + JsonQuoted(sources_.file("gone.txt")) + ",5]", true));
    EXPECT_EQ(fs::file_size(WideToUtf8(skipped->GetArchivePath())), 98u);
    EXPECT_EQ(skipped->GetFileList()->FileInfoListCount(), 1);

    // A stop leaves no archive behind, and the batch counts as taken.
    const std::string a = Source("a.txt", Pattern(300000, 'z'));
    auto stopped = CompressJob("stop");
    stopped->Terminate(false, false, false);
    ASSERT_TRUE(Batch(*stopped, "[" + JsonQuoted(a) + "]", true));
    EXPECT_FALSE(fs::exists(WideToUtf8(stopped->GetArchivePath())));
    EXPECT_EQ(stopped->GetFileList()->FileInfoListCount(), 0);

    // Two jobs packing a.txt at the same time make two intact archives.
    auto first = CompressJob("one");
    auto second = CompressJob("two");
    bool firstTaken = false;
    std::thread other([&] { firstTaken = Batch(*first, "[" + JsonQuoted(a) + "]", true); });
    EXPECT_TRUE(Batch(*second, "[" + JsonQuoted(a) + "]", true));
    other.join();
    EXPECT_TRUE(firstTaken);
    EXPECT_NE(first->GetArchivePath(), second->GetArchivePath());
    for (const auto& job : {first, second})
        EXPECT_EQ(PythonListing(WideToUtf8(job->GetArchivePath())), "a.txt 300000\nok\n");

    for (const std::string& notFiles : {std::string("[]"), std::string("{\"a\":1}")})
        EXPECT_FALSE(Batch(*CompressJob("bad"), notFiles, true));
}

TEST_F(PageUploadArchiveTest, ACompressedUploadSendsTheArchiveAndRemovesIt)
{
    const std::string a = Source("a.txt", Pattern(70000, 'k'));
    const std::string b = Source("b.txt", Pattern(10, 'l'));
    dispatcher_->PushStartWebpageUpload(
        UploadRequest("zup", "[" + JsonQuoted(a) + "]", ",\"isCompress\":true,\"lastFiles\":false"));
    ASSERT_TRUE(WaitUntil([&] { return dispatcher_->HasWebpageUploadTransferID("zup"); }));
    EXPECT_TRUE(
        dispatcher_->AddUploadFiles("zup", WideOf("{\"files\":[" + JsonQuoted(b) + "],\"lastFiles\":true}")));
    const std::wstring reply = PollUploadUntilFinal("zup");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    const std::multimap<std::string, std::string> arrived = Arrived("zup");
    ASSERT_EQ(arrived.count("a.zip"), 1u);
    const std::string copy = sources_.file("arrived.zip");
    WriteBytes(copy, arrived.find("a.zip")->second);
    EXPECT_EQ(PythonListing(copy), "a.txt 70000\nb.txt 10\nok\n");
    EXPECT_TRUE(JobGone("zup"));
}

} // namespace
