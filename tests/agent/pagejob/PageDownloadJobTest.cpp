#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tolv::test;

std::wstring W(const std::string& text)
{
    return Utf8ToWide(text);
}

class PageDownloadTest : public PageJobFixture {
protected:
    std::wstring FileEntry(const std::string& served, const std::string& name, bool withSize,
                           std::size_t size)
    {
        std::string entry =
            "{\"downloadUrl\":\"" + server_.NarrowUrl("/" + served) + "\",\"printFileName\":\"" + name + "\"";
        if (withSize)
            entry += ",\"fileSize\":" + std::to_string(size);
        return W(entry + "}");
    }
    std::wstring Request(const std::wstring& files, const std::string& extra = "")
    {
        return L"{\"files\":" + files + L",\"downloadPath\":\"" + W(target_.path()) +
               L"\",\"serverInfoUrl\":\"" + server_.Url("/info") +
               L"\",\"sliceSize\":65536,\"sessionCount\":2" + W(extra) + L"}";
    }
};

TEST_F(PageDownloadTest, APolledDownloadCompletesWithTheServersBytesAndLeavesTheTable)
{
    const std::string first = Pattern(200000, 'a');
    const std::string second = Pattern(70000, 'q');
    WriteBytes(server_.root().file("one.bin"), first);
    WriteBytes(server_.root().file("two.bin"), second);
    const std::wstring files = L"[" + FileEntry("one.bin", "one.bin", true, first.size()) + L"," +
                               FileEntry("two.bin", "two.bin", false, 0) + L"]";
    dispatcher_->PushStartWebpageDownload(
        DownloadRequest("dl-1", Request(files, ",\"resumeType\":\"overwrite\"")));

    const std::wstring reply = PollDownloadUntilFinal("dl-1");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    EXPECT_EQ(ReadBytes(target_.file("one.bin")), first);
    EXPECT_EQ(ReadBytes(target_.file("two.bin")), second);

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
    EXPECT_EQ(std::wstring(document[L"controlID"].GetString()), L"box-dl-1");
    EXPECT_EQ(document[L"transferBytes"].GetUint64(), first.size() + second.size());
    EXPECT_TRUE(document[L"customError"].IsNull());
    ASSERT_TRUE(document[L"files"].IsArray());
    ASSERT_EQ(document[L"files"].Size(), 2u);
    for (const WValue& record : document[L"files"].GetArray()) {
        EXPECT_EQ(std::wstring(record[L"fileState"].GetString()), L"complete");
        EXPECT_TRUE(record.HasMember(L"totalTransferTime"));
        EXPECT_TRUE(record[L"firstTransferCompleted"].GetBool());
    }
    // The size of the entry without "fileSize" was asked of the server.
    bool asked = false;
    for (const RecordedRequest& request : server_.Records())
        asked = asked || (request.method == "HEAD" && request.path == "/two.bin");
    EXPECT_TRUE(asked);

    // The final state was read and the job's erase item came: it is gone.
    EXPECT_TRUE(WaitUntil([&] {
        std::wstring state;
        return !dispatcher_->GetWebpageDownloadTransferState("dl-1", state);
    }));
}

TEST_F(PageDownloadTest, ALongListsFirstFilesArriveWhileItsLaterEntriesAreStillListed)
{
    // More entries than one batch, the last a listing whose fetch the server
    // holds: the first files must come in while it is held, and every file
    // ends in the result in the order the page listed it.
    constexpr std::size_t kFiles = 300;
    std::wstring files = L"[";
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteBytes(server_.root().file(name), Pattern(64, static_cast<char>('a' + i % 26)));
        files += FileEntry(name, name, true, 64) + L",";
    }
    WriteBytes(server_.root().file("late.bin"), Pattern(80, 'z'));
    WriteBytes(server_.root().file("listing.json"), "[{\"downloadUrl\":\"" + server_.NarrowUrl("/late.bin") +
                                                        "\",\"printFileName\":\"late.bin\","
                                                        "\"fileSize\":80}]");
    files +=
        L"{\"isVirtual\":true,\"downloadUrl\":\"" + server_.Url("/listing.json?slice.hold=listing") + L"\"}]";
    dispatcher_->PushStartWebpageDownload(
        DownloadRequest("dl-long", Request(files, ",\"resumeType\":\"overwrite\"")));

    ASSERT_TRUE(server_.WaitForHold("listing"));
    const bool firstArrived = WaitUntil([&] { return ReadBytes(target_.file("f0")) == Pattern(64, 'a'); },
                                        std::chrono::seconds(20));
    server_.Release("listing");
    EXPECT_TRUE(firstArrived) << "no file came in while the list was being made";

    const std::wstring reply = PollDownloadUntilFinal("dl-long");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos);
    WDocument document;
    ASSERT_TRUE(ParseJson(document, reply));
    ASSERT_TRUE(document[L"files"].IsArray());
    ASSERT_EQ(document[L"files"].Size(), kFiles + 1);
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_EQ(
            WideToUtf8(document[L"files"][static_cast<rapidjson::SizeType>(i)][L"fileName"].GetString()),
            name);
        EXPECT_EQ(ReadBytes(target_.file(name)), Pattern(64, static_cast<char>('a' + i % 26))) << name;
    }
    EXPECT_EQ(
        WideToUtf8(document[L"files"][static_cast<rapidjson::SizeType>(kFiles)][L"fileName"].GetString()),
        "late.bin");
    EXPECT_EQ(ReadBytes(target_.file("late.bin")), Pattern(80, 'z'));
}

TEST_F(PageDownloadTest, AFileListThatFailsReadsErrorAndTheJobLeaves)
{
    for (const std::wstring& files : {std::wstring(L"{\"a\":1}"), std::wstring(L"\"text\"")}) {
        const std::string id = "bad-" + std::to_string(files.size());
        dispatcher_->PushStartWebpageDownload(DownloadRequest(id, Request(files)));
        const std::wstring reply = PollDownloadUntilFinal(id);
        EXPECT_NE(reply.find(L"\"transferState\":\"Error\""), std::wstring::npos) << WideToUtf8(reply);
        EXPECT_NE(reply.find(L"\"resourceID\":\"makeTransferList\""), std::wstring::npos);
        EXPECT_NE(reply.find(L"\"customError\":null"), std::wstring::npos);
        EXPECT_NE(reply.find(L"\"transferBytes\":0"), std::wstring::npos);
        EXPECT_EQ(reply.find(L"\"files\""), std::wstring::npos);
        EXPECT_TRUE(WaitUntil([&] {
            std::wstring state;
            return !dispatcher_->GetWebpageDownloadTransferState(id, state);
        }));
    }
}

TEST_F(PageDownloadTest, ListingsTable)
{
    WriteBytes(server_.root().file("array.json"), "[{\"downloadUrl\":\"" + server_.NarrowUrl("/x") +
                                                      "\",\"printFileName\":\"x\",\"fileSize\":1}," +
                                                      "{\"downloadUrl\":\"" + server_.NarrowUrl("/y") +
                                                      "\",\"printFileName\":\"y\",\"fileSize\":2}, 7]");
    WriteBytes(server_.root().file("object.json"), "{\"downloadUrl\":\"" + server_.NarrowUrl("/z") +
                                                       "\",\"printFileName\":\"z\",\"fileSize\":3}");
    WriteBytes(server_.root().file("null.json"), "null");
    WriteBytes(server_.root().file("text.json"), "not json at all");
    struct Case {
        const char* listing;
        int records;
    };
    const Case cases[] = {
        {"/array.json", 2}, {"/object.json", 1}, {"/null.json", 0}, {"/text.json", 0}, {"/status/404", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        const std::wstring files = L"[{\"isVirtual\":true,\"downloadUrl\":\"" + server_.Url(c.listing) +
                                   L"\"}," + FileEntry("after", "after", true, 9) + L"]";
        CWebpageDownloadTransferThread job(DownloadRequest(std::string("list") + c.listing, Request(files)),
                                           dispatcher_.get(), outbox_);
        ASSERT_TRUE(job.MakeFileList());
        // The next entry is handled whatever the listing gave.
        EXPECT_EQ(job.GetFileList()->FileInfoListCount(), c.records + 1);
    }
}

TEST_F(PageDownloadTest, EntriesThatAreNotObjectsAreSkipped)
{
    const std::wstring files = L"[1,\"x\",null," + FileEntry("a", "a", true, 4) + L"]";
    CWebpageDownloadTransferThread job(DownloadRequest("skip", Request(files)), dispatcher_.get(), outbox_);
    ASSERT_TRUE(job.MakeFileList());
    EXPECT_EQ(job.GetFileList()->FileInfoListCount(), 1);
    // A second build keeps what the first made.
    EXPECT_TRUE(job.MakeFileList());
    EXPECT_EQ(job.GetFileList()->FileInfoListCount(), 1);
}

TEST_F(PageDownloadTest, ADocumentServerDownloadWalksItsFolderAndTakesItsFilesByRowId)
{
    // The document server's tree "tree": its folder walk rebuilds it under
    // "R/Top"; a file entry of the page arrives beside it.
    const std::string tree = server_.root().path() + "/files/tree";
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "/A/B'").c_str()), 0);
    const std::string top = Pattern(90000, 'c');
    const std::string deep = Pattern(3000, 'd');
    const std::string single = Pattern(5000, 'e');
    WriteBytes(tree + "/top.bin", top);
    WriteBytes(tree + "/A/B/deep.bin", deep);
    WriteBytes(tree + "/single.bin", single);
    const std::string folder = "{\"isFolder\":true,\"userlvUrl\":\"" +
                               server_.NarrowUrl("/ecm/folders/tree?base=/srv/Top") + "\",\"pageUrl\":\"" +
                               server_.NarrowUrl("/ecm/files/tree?base=/srv/Top") +
                               "\",\"user\":\"kim\",\"printFileName\":\"Top\",\"basePath\":\"/srv\","
                               "\"subFolder\":\"R\",\"rowID\":\"root\",\"fileSize\":777}";
    const auto file = [&](const std::string& name) {
        return "{\"downloadUrl\":\"" + server_.NarrowUrl("/files/tree/single.bin") +
               "\",\"printFileName\":\"" + name +
               "\",\"rowID\":\"doc-7\",\"fileSize\":" + std::to_string(single.size()) + "}";
    };
    // The same row id twice: the second is refused by the list.
    const std::wstring files = W("[" + folder + "," + file("single.bin") + "," + file("again.bin") + "]");
    const std::wstring request =
        Request(files, ",\"keldaECM\":true,\"totalFileSize\":5,\"resumeType\":\"overwrite\"");

    {
        CWebpageDownloadTransferThread job(DownloadRequest("ecm-list", request), dispatcher_.get(), outbox_);
        ASSERT_TRUE(job.MakeFileList());
        ASSERT_EQ(job.GetFileList()->FileInfoListCount(), 1);
        const std::shared_ptr<CFileInfo> record = job.GetFileList()->GetFileInfo(0);
        EXPECT_EQ(record->GetUniqueId(), "doc-7");
        EXPECT_EQ(WideToUtf8(record->GetFileName()), "single.bin");
        // The folder is queued, not counted: the total stays the page's.
        EXPECT_EQ(job.GetFileList()->GetTotalFileSize(), 5u);
    }

    dispatcher_->PushStartWebpageDownload(DownloadRequest("ecm-1", request));
    const std::wstring reply = PollDownloadUntilFinal("ecm-1");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    EXPECT_EQ(ReadBytes(target_.file("R/Top/top.bin")), top);
    EXPECT_EQ(ReadBytes(target_.file("R/Top/A/B/deep.bin")), deep);
    EXPECT_EQ(ReadBytes(target_.file("single.bin")), single);
    EXPECT_NE(::access(target_.file("again.bin").c_str(), F_OK), 0);
    // The walk listed the tree through the document server's routes.
    std::size_t listings = 0;
    for (const RecordedRequest& recorded : server_.Records())
        listings += recorded.path.rfind("/ecm/", 0) == 0;
    EXPECT_GE(listings, 4u);
    EXPECT_TRUE(WaitUntil([&] {
        std::wstring state;
        return !dispatcher_->GetWebpageDownloadTransferState("ecm-1", state);
    }));
}

TEST_F(PageDownloadTest, APausedDownloadResumesFromItsStoredRowsAfterTheAgentRestarts)
{
    constexpr std::size_t kSlice = 65536;
    const std::string bytes = Pattern(32 * kSlice + 123, 'r');
    WriteBytes(server_.root().file("big.bin"), bytes);
    // Slow enough that the page pauses it well before its end.
    const std::string url = server_.NarrowUrl("/big.bin?throttle=131072");
    const std::wstring request =
        Request(W("[{\"downloadUrl\":\"" + url +
                  "\",\"printFileName\":\"big.bin\",\"rowID\":\"big-1\",\"fileSize\":" +
                  std::to_string(bytes.size()) + "}]"),
                ",\"resume\":true,\"resumeType\":\"relay\"");
    std::shared_ptr<CWebpageDownloadTransferInfo> first = DownloadRequest("rs", request);
    dispatcher_->PushStartWebpageDownload(first);
    ASSERT_TRUE(WaitUntil([&] {
        std::wstring state;
        WDocument document;
        return dispatcher_->GetWebpageDownloadTransferState("rs", state) && ParseJson(document, state) &&
               document.HasMember(L"transferBytes") && document[L"transferBytes"].GetUint64() >= 6 * kSlice;
    }));
    dispatcher_->PushPauseWebpageDownload(first);
    ASSERT_TRUE(WaitUntil([&] {
        std::wstring state;
        return dispatcher_->GetWebpageDownloadTransferState("rs", state) &&
               state.find(L"\"transferState\":\"Pause\"") != std::wstring::npos;
    }));
    const auto servedBytes = [&](std::size_t from) {
        const std::vector<UploadEvent> events = server_.DownloadEvents();
        std::uint64_t sent = 0;
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].verb == "slice")
                sent += std::stoull("0" + events[i].Value("sent"));
        return std::make_pair(events.size(), sent);
    };
    const std::size_t eventsBefore = servedBytes(0).first;

    RestartAgent();
    dispatcher_->PushStartWebpageDownload(DownloadRequest("rs", request));
    const std::wstring reply = PollDownloadUntilFinal("rs");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    EXPECT_EQ(ReadBytes(target_.file("big.bin")), bytes);
    // What the first run had stored was not fetched again: of six slices'
    // bytes, each of the two sessions held at most one slice unfinished.
    EXPECT_LE(servedBytes(eventsBefore).second, bytes.size() - 4 * kSlice);
    EXPECT_TRUE(WaitUntil([&] {
        std::wstring state;
        return !dispatcher_->GetWebpageDownloadTransferState("rs", state);
    }));
}

TEST_F(PageDownloadTest, ADownloadPausedAndStartedAgainCountsTheFilesItHadFinished)
{
    // Small files end while the big one is still slow: the pause comes
    // between, and the run started again by the page goes on in this agent.
    constexpr std::size_t kSmallFiles = 4;
    std::wstring files = L"[";
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kSmallFiles; ++i) {
        const std::string name = "small" + std::to_string(i) + ".bin";
        const std::string bytes = Pattern(3000 + i, static_cast<char>('a' + i));
        WriteBytes(server_.root().file(name), bytes);
        files += FileEntry(name, name, true, bytes.size()) + L",";
        total += bytes.size();
    }
    const std::string big = Pattern(24 * 65536, 'b');
    WriteBytes(server_.root().file("big.bin"), big);
    total += big.size();
    files += W("{\"downloadUrl\":\"" + server_.NarrowUrl("/big.bin?throttle=262144") +
               "\",\"printFileName\":\"big.bin\",\"fileSize\":" + std::to_string(big.size()) + "}]");
    const std::wstring request = Request(files, ",\"resume\":true,\"resumeType\":\"relay\"");
    std::shared_ptr<CWebpageDownloadTransferInfo> first = DownloadRequest("again", request);
    dispatcher_->PushStartWebpageDownload(first);
    ASSERT_TRUE(WaitUntil([&] {
        std::wstring state;
        WDocument document;
        return dispatcher_->GetWebpageDownloadTransferState("again", state) && ParseJson(document, state) &&
               document.HasMember(L"transferCompletedFileCount") &&
               document[L"transferCompletedFileCount"].GetInt() >= static_cast<int>(kSmallFiles);
    }));
    dispatcher_->PushPauseWebpageDownload(first);
    ASSERT_TRUE(WaitUntil([&] {
        std::wstring state;
        return dispatcher_->GetWebpageDownloadTransferState("again", state) &&
               state.find(L"\"transferState\":\"Pause\"") != std::wstring::npos;
    }));

    dispatcher_->PushStartWebpageDownload(DownloadRequest("again", request));
    const std::wstring reply = PollDownloadUntilFinal("again");
    ASSERT_NE(reply.find(L"\"transferState\":\"Complete\""), std::wstring::npos) << WideToUtf8(reply);
    EXPECT_EQ(ReadBytes(target_.file("big.bin")), big);
    WDocument document;
    ASSERT_TRUE(ParseJson(document, reply));
    EXPECT_EQ(document[L"totalFileCount"].GetInt(), static_cast<int>(kSmallFiles + 1)) << WideToUtf8(reply);
    EXPECT_EQ(document[L"totalBytes"].GetUint64(), total);
    EXPECT_EQ(document[L"transferBytes"].GetUint64(), total);
    ASSERT_TRUE(document[L"files"].IsArray());
    EXPECT_EQ(document[L"files"].Size(), kSmallFiles + 1);
}

} // namespace
