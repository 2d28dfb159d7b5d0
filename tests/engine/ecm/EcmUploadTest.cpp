// ECM uploads against the test server's document routes (EcmModel.h): the
// job mirrors its folder tree on the server before any document, then sends
// each file whole as one document and registers each empty folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "common/settings/KeldaECMUploadInfo.h"
#include "common/util/TextConversion.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using namespace tolv::test;

// Returns void because ASSERT_EQ needs that. A failure leaves only this helper; the caller runs
// on, with the test marked as failed.
void MakeEcmFolder(const std::string& path)
{
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
}

// An item as the owner announces it. The server path is what remains of path after basePath:
// docs/x under the source folder becomes /r/in/docs/x.
struct Announced {
    std::string path;
    std::string basePath;
};

// A copy of the error's fields, taken inside the callback, so that the test can look at them after
// the job has ended.
struct Confirmation {
    std::wstring type;
    std::int32_t status = 0;
    std::wstring title;
    std::wstring message;
    std::wstring function;
};

// What one run gave. The counters and lists are filled by the job's callbacks, the two byte sums
// from the transfer status once the job has been joined.
struct Outcome {
    int completed = 0;
    int errors = 0;
    int cancels = 0;
    std::vector<Confirmation> confirmations;
    std::uint64_t transferred = 0;
    std::uint64_t total = 0;
    // Completed records by name: their transferred bytes.
    std::map<std::string, std::uint64_t> completedBytes;
};

// Each test gets its own server and source folder. Files are put below source, Run sends them, and
// the checks read the server's recorded requests and stored documents.
class EcmUploadTest : public ::testing::Test {
protected:
    // A file under the source folder, its bytes kept for the comparison.
    void Put(const std::string& below, std::size_t size)
    {
        const std::string path = source.file(below);
        MakeEcmFolder(path.substr(0, path.rfind('/')));
        // The seed follows the number of files kept, so files of one size do not share it.
        contents[below] = PatternBytes(size, static_cast<unsigned>(contents.size() + 11));
        WriteWholeFile(path, contents[below]);
    }

    // Makes a new record at every call. Run relies on this to give each of its two queues a record
    // of its own.
    std::shared_ptr<CAdditionUploadFileInfo> Item(const Announced& announced, const std::string& query) const
    {
        auto item = std::make_shared<CAdditionUploadFileInfo>(server.Url("/ecm/upload/t" + query),
                                                              Utf8ToWide(announced.path), TRANSFER_MODE_PLAIN,
                                                              false, false, "row", "control");
        item->SetBasePath(Utf8ToWide(announced.basePath));
        return item;
    }

    // Runs the job over the announced items. answer: the owner's reply to
    // each confirmation (true: retry); stopper: runs beside the job.
    Outcome Run(
        const std::vector<Announced>& items, const std::string& query, int sessions,
        std::function<bool(const CTransferError&)> answer = [](const CTransferError&) { return false; },
        bool finalList = true, std::function<void(CKeldaECMUploadManagerThread&)> stopper = nullptr)
    {
        auto settings = JobSettings("ecm-upload");
        // Root path and subfolder together give /r/in, the prefix of every server path expected
        // below.
        settings->SetRootPath(L"/r/");
        settings->SetSubDir(L"in");
        settings->IsHighSpeed(true);
        settings->SetUploadSessionCount(sessions);
        // No retries by the job's own count, so a failure reaches the confirmation callback, where
        // the test decides.
        settings->SetRetryTransferCount(0);
        // This field also serves as a mark: a sender's requests carry the post data first, whereas
        // the mirroring begins with "user". The tree test tells the two kinds of folder
        // registration apart by it.
        settings->PushPostData(L"k", L"v");
        auto ecm = settings->GetKeldaECMUploadInfo();
        ecm->SetUser("kim");
        ecm->IsMulti(true);
        // Every route gets the same query. The prefix of a parameter, such as regfol, auth or
        // upload, names the route it is meant for.
        ecm->SetRegfolUrl(server.Url("/ecm/regfol/t" + query));
        ecm->SetAuthSettingUrl(server.Url("/ecm/auth/t" + query));
        auto list = std::make_shared<CFileInfoList>();
        // The job takes two queues, one for the items to send and one for the folders to mirror,
        // and both are filled with the same items.
        auto announced = std::make_shared<CAdditionFileInfoQueue>();
        auto folders = std::make_shared<CAdditionFileInfoQueue>();
        for (const Announced& entry : items) {
            announced->Push(Item(entry, query));
            folders->Push(Item(entry, query));
        }
        // The terminating record says that no more items will come, and both queues need it.
        // Without it the job keeps waiting, which one of the cancel tests uses.
        if (finalList) {
            auto end = std::make_shared<CAdditionFileInfo>();
            end->IsTerminate(true);
            announced->Push(end);
            folders->Push(end);
        }
        CSlottedJob<CKeldaECMUploadManagerThread> job(settings, list, announced, folders, CSpeedCheckData(),
                                                      nullptr);
        // The callbacks hold references to these locals, so the job has to be joined before this
        // function returns.
        Outcome outcome;
        std::mutex mutex;
        job.SetTransferCompletedCallback([&] { ++outcome.completed; });
        job.SetTransferErrorCallback([&] { ++outcome.errors; });
        job.SetTransferCancelCallback([&] { ++outcome.cancels; });
        job.SetFileTransferCompletedCallback([&](std::shared_ptr<CFileInfo> file) {
            const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
            // Several sessions can finish files at the same time, and the map is shared between
            // them.
            std::lock_guard<std::mutex> lock(mutex);
            // The key is the bare file name, so two files of one name in different folders would
            // overwrite each other. A record that is no transfer record counts as 0 bytes.
            outcome.completedBytes[WideToUtf8(file->GetFileName())] = record ? record->GetTransferBytes() : 0;
        });
        job.SetTransferErrorConfirmCallback([&](CTransferError& error) {
            {
                // The lock covers only the copy and is released before the test's answer runs.
                std::lock_guard<std::mutex> lock(mutex);
                outcome.confirmations.push_back({error.GetErrorType(), error.GetStatusCode(),
                                                 error.GetTitle(), error.GetErrorMessage(),
                                                 error.GetErrorFunction()});
            }
            // The decision travels through SetRetryTransfer; the callback returns true whatever
            // the answer was.
            job.SetRetryTransfer(answer(error));
            return true;
        });
        // The stopper is started only after the job runs, so a Terminate call cannot come before
        // the start.
        EXPECT_TRUE(job.Run(false, false));
        std::thread side;
        if (stopper)
            side = std::thread([&] { stopper(job); });
        EXPECT_TRUE(job.join());
        if (side.joinable())
            side.join();
        // Read after both joins, when nothing changes the sums any more.
        outcome.transferred = job.GetTransferStatus()->GetTransferTotalBytes();
        outcome.total = job.GetTransferStatus()->GetTotalBytes();
        return outcome;
    }

    // The requests for one route in the order the server recorded them; "upload" selects paths
    // beginning with /ecm/upload/.
    std::vector<RecordedRequest> Requests(const std::string& verb) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : server.Records())
            if (request.path.rfind("/ecm/" + verb + "/", 0) == 0)
                found.push_back(request);
        return found;
    }

    // The folder registrations and authority settings in the order sent.
    std::vector<RecordedRequest> FolderRequests() const
    {
        // Both routes go into one list on purpose: the tree test relies on a registration and its
        // authority setting being neighbours in it.
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : server.Records())
            if (request.path.rfind("/ecm/regfol/", 0) == 0 || request.path.rfind("/ecm/auth/", 0) == 0)
                found.push_back(request);
        return found;
    }

    // The document /r/in/docs/a.txt is read from ecm/t/r/in/docs/a.txt under the server's root.
    std::string Stored(const std::string& serverPath) const
    {
        return ReadFileBytes(server.root().file("ecm/t" + serverPath));
    }

    TransferTestServer server;
    TempDir source;
    // Keyed by the path below the source folder.
    std::map<std::string, std::string> contents;
};

TEST_F(EcmUploadTest, MirrorsTheTreeThenStoresEachFileAsADocument)
{
    ASSERT_TRUE(server.started());
    Put("docs/a.txt", 1000);
    Put("docs/x/b.bin", 70000);
    Put("docs/x/y/c.bin", 5);
    Put("docs/x/y/d.bin", 6);
    // An empty file gives no document: it is missing from the titles expected below, and the job
    // still completes without asking the owner.
    Put("docs/zero.bin", 0);
    Put("other/f.txt", 300);
    // Holds nothing, so no document can stand for it and a sender has to register it.
    MakeEcmFolder(source.file("docs/e"));
    // FIFOs without a writer, in the tree and announced: never waited on.
    ASSERT_EQ(::mkfifo(source.file("docs/x/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(source.file("pipe").c_str(), 0600), 0);

    // Announces a folder, a single file and a FIFO. The single file must bring its folder along,
    // hence /r/in/other among the mirrored ones.
    const Outcome outcome = Run({{source.file("docs"), source.path()},
                                 {source.file("other/f.txt"), source.path()},
                                 {source.file("pipe"), source.path()}},
                                "", 3);
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_TRUE(outcome.confirmations.empty());

    // The mirroring (fields "user" first) registers each folder once, a
    // parent before its children, each followed by its authority setting;
    // the empty folder's own registration by a sender carries the post
    // data first.
    const std::vector<RecordedRequest> folderRequests = FolderRequests();
    std::vector<std::string> mirrored;
    std::vector<std::string> bySender;
    for (std::size_t i = 0; i < folderRequests.size(); ++i) {
        const RecordedRequest& request = folderRequests[i];
        // Authority settings are checked together with the registration before them.
        if (request.path.rfind("/ecm/auth/", 0) == 0)
            continue;
        const std::string path = request.Field("path");
        EXPECT_EQ(request.Field("user"), "kim");
        EXPECT_EQ(request.Field("userId"), "kim");
        // The registration names its own address; the query is empty in this run, so nothing
        // follows the path.
        EXPECT_EQ(request.Field("url"), server.NarrowUrl("/ecm/regfol/t"));
        EXPECT_EQ(request.Part("file"), nullptr);
        const std::vector<std::string> names = request.PartNames();
        // Fatal, because the next statement reads the first name.
        ASSERT_FALSE(names.empty());
        (names.front() == "user" ? mirrored : bySender).push_back(path);
        // The next folder request is this folder's authority setting.
        ASSERT_LT(i + 1, folderRequests.size());
        // Three sessions do not disturb this pairing, as the mirroring comes before the senders
        // and just one folder is left for a sender.
        const RecordedRequest& auth = folderRequests[i + 1];
        EXPECT_EQ(auth.path, "/ecm/auth/t");
        // The folder id expected here is the server path of the folder.
        EXPECT_EQ(tolv::testserver::PercentDecode(auth.body, false),
                  "{\"actType\":\"C\",\"folderId\":\"" + path + "\",\"userId\":\"kim\"}");
    }
    // Every registration has one setting and no setting stands alone: five from the mirroring and
    // one from a sender make six.
    EXPECT_EQ(Requests("auth").size(), mirrored.size() + bySender.size());
    // A set drops duplicates, so a smaller size than the list's means that a folder was registered
    // twice.
    const std::set<std::string> unique(mirrored.begin(), mirrored.end());
    EXPECT_EQ(unique.size(), mirrored.size()) << "a folder registered twice by the mirroring";
    // /r/in itself is not in the set: only folders below the upload path are registered.
    EXPECT_EQ(unique, (std::set<std::string>{"/r/in/docs", "/r/in/docs/e", "/r/in/docs/x", "/r/in/docs/x/y",
                                             "/r/in/other"}));
    // The parent must stand at a smaller index: /r/in/docs before /r/in/docs/x. Children of /r/in
    // are left out, since /r/in has no entry to find.
    for (std::size_t i = 0; i < mirrored.size(); ++i) {
        const std::string parent = mirrored[i].substr(0, mirrored[i].rfind('/'));
        if (parent != "/r/in") {
            const auto at = std::find(mirrored.begin(), mirrored.end(), parent);
            EXPECT_TRUE(at != mirrored.end() && at < mirrored.begin() + static_cast<std::ptrdiff_t>(i))
                << mirrored[i] << " before its parent";
        }
    }
    // docs/e is thus registered twice in all, once by the mirroring and once by a sender; its
    // parents only by the mirroring.
    EXPECT_EQ(bySender, std::vector<std::string>{"/r/in/docs/e"});

    // Every document: its own title, its folder, the flags, bit-exact bytes;
    // mirroring first, then documents.
    const std::vector<RecordedRequest> uploads = Requests("upload");
    std::set<std::string> titles;
    for (const RecordedRequest& upload : uploads) {
        const RecordedPart* file = upload.Part("file");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(upload.Field("docTitle"), file->filename);
        EXPECT_EQ(upload.Field("user"), "kim");
        EXPECT_EQ(upload.Field("isMulti"), "true");
        EXPECT_EQ(upload.Field("isAvailableZipUpload"), "false");
        EXPECT_EQ(upload.Field("k"), "v");
        titles.insert(file->filename);
    }
    EXPECT_EQ(titles, (std::set<std::string>{"a.txt", "b.bin", "c.bin", "d.bin", "f.txt"}));
    // With the set check above this rules out a document sent twice, which the set alone would
    // hide.
    EXPECT_EQ(uploads.size(), titles.size());
    EXPECT_EQ(Stored("/r/in/docs/a.txt"), contents["docs/a.txt"]);
    EXPECT_EQ(Stored("/r/in/docs/x/b.bin"), contents["docs/x/b.bin"]);
    EXPECT_EQ(Stored("/r/in/docs/x/y/c.bin"), contents["docs/x/y/c.bin"]);
    EXPECT_EQ(Stored("/r/in/docs/x/y/d.bin"), contents["docs/x/y/d.bin"]);
    EXPECT_EQ(Stored("/r/in/other/f.txt"), contents["other/f.txt"]);
    // The skipped empty file and the FIFOs must leave no gap between the two sums.
    EXPECT_EQ(outcome.transferred, outcome.total);
}

// One reply of the server and the end it must lead to. For a case that completes, the fields from
// type on are not looked at.
struct ReplyCase {
    const char* name;
    // What is announced: a file in a folder, an empty folder.
    bool emptyFolder;
    // Written without the question mark, which the test puts in front.
    std::string query;
    bool completes;
    std::wstring type;
    std::int32_t status;
    std::wstring title;
    std::wstring message;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c)
{
    return out << c.name;
}

const std::wstring kNotConfirmed = L"Save path does not exist in the server.";

// Takes over the whole upload fixture and adds the parameter, so that TEST_P can use Run and the
// request helpers.
class EcmUploadReplyTest : public EcmUploadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(EcmUploadReplyTest, EndsAsTheReplySays)
{
    const ReplyCase& c = GetParam();
    ASSERT_TRUE(server.started());
    // The path is set before the file exists; the branch below either creates it or points the
    // item at an empty folder.
    Announced item{source.file("d/doc.bin"), source.path()};
    if (c.emptyFolder) {
        MakeEcmFolder(source.file("d/empty"));
        item.path = source.file("d/empty");
    } else {
        Put("d/doc.bin", 3000);
    }
    // A single session keeps the order of the requests fixed, which cases counting up to the third
    // registration depend on.
    const Outcome outcome = Run({item}, "?" + c.query, 1);
    if (c.completes) {
        EXPECT_EQ(outcome.completed, 1);
        EXPECT_TRUE(outcome.confirmations.empty());
        if (!c.emptyFolder) {
            EXPECT_EQ(Stored("/r/in/d/doc.bin"), contents["d/doc.bin"]);
        }
        return;
    }
    EXPECT_EQ(outcome.completed, 0);
    EXPECT_EQ(outcome.errors, 1);
    // The default answer is no retry, so one failure must ask once and then end the job.
    ASSERT_EQ(outcome.confirmations.size(), 1u);
    const Confirmation& seen = outcome.confirmations[0];
    EXPECT_EQ(seen.type, c.type);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.title, c.title);
    // An empty message in the table means that the text is not compared.
    if (!c.message.empty()) {
        EXPECT_EQ(seen.message, c.message);
    }
}

// The redirect cases mark the limit: five are followed, while the sixth is reported with its own
// status 302 and body. A failing HTTP status is passed on as it is, 500 for ServerError, whereas
// replies refused for their content come as 20007 or 50000. NoData, DocumentNotAList and
// NumericDocId fix which unusual replies still count as stored.
INSTANTIATE_TEST_SUITE_P(
    Replies, EcmUploadReplyTest,
    ::testing::Values(
        ReplyCase{"Stored", false, "", true, L"", 0, L"", L""},
        ReplyCase{"NoData", false, "upload.reply=nodata", true, L"", 0, L"", L""},
        ReplyCase{"DocumentNotAList", false, "upload.reply=docobject", true, L"", 0, L"", L""},
        ReplyCase{"NumericDocId", false, "upload.reply=numberdoc", true, L"", 0, L"", L""},
        ReplyCase{"FiveRedirects", false, "upload.hops=5", true, L"", 0, L"", L""},
        ReplyCase{"Refused", false, "upload.reply=fail", false, L"FileAccess", 20007, kNotConfirmed,
                  kNotConfirmed},
        ReplyCase{"LowerCaseStatus", false, "upload.reply=lower", false, L"FileAccess", 20007, kNotConfirmed,
                  L""},
        ReplyCase{"EmptyDocId", false, "upload.reply=emptydoc", false, L"FileAccess", 20007, kNotConfirmed,
                  L""},
        ReplyCase{"NoDocument", false, "upload.reply=emptyarray", false, L"FileAccess", 20007, kNotConfirmed,
                  L""},
        ReplyCase{"NotJson", false, "upload.reply=notjson", false, L"AttachFile", 50000,
                  L"Exception has occurred in the server script.", L"<html>server error page</html>"},
        ReplyCase{"ServerError", false, "upload.status=500&upload.body=broken", false, L"AttachFile", 500,
                  L"Exception has occurred while checking the server.", L"broken"},
        ReplyCase{"SixRedirects", false, "upload.hops=6", false, L"AttachFile", 302,
                  L"Exception has occurred while checking the server.", L"moved"},
        ReplyCase{"FolderRegistered", true, "", true, L"", 0, L"", L""},
        // The mirroring registers the folder and its parent; the sender's
        // own registration of the empty folder is the third.
        ReplyCase{"FolderWithoutId", true, "regfol.at=3&regfol.reply=emptyid", false, L"FileAccess", 20007,
                  kNotConfirmed, L""},
        ReplyCase{"FolderAuthorityRefused", true, "auth.at=3&auth.reply=fail", false, L"FileAccess", 20007,
                  kNotConfirmed, L""},
        ReplyCase{"MirroringRefused", false, "regfol.reply=fail", false, L"FileAccess", 20007,
                  L"No permission to write in the upload path of the server ", L""},
        ReplyCase{"MirroringAuthorityTopLevelOnly", false, "auth.reply=topstatus", false, L"FileAccess",
                  20007, L"No permission to write in the upload path of the server ", L""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(EcmUploadTest, MirroringRefusedSendsNoDocument)
{
    ASSERT_TRUE(server.started());
    Put("d/a/doc.bin", 10);
    // The folders are registered from the top down, so the second registration is the one for d/a.
    const Outcome outcome = Run({{source.file("d"), source.path()}}, "?regfol.at=2&regfol.reply=fail", 2);
    EXPECT_EQ(outcome.errors, 1);
    ASSERT_EQ(outcome.confirmations.size(), 1u);
    EXPECT_EQ(outcome.confirmations[0].function, L"CreateFolders");
    // A folder missing on the server must hold back every document, not just those inside it.
    EXPECT_TRUE(Requests("upload").empty());
    // The first folder stays registered; nothing after the refused one.
    EXPECT_EQ(Requests("regfol").size(), 2u);
    // Only d got its authority setting; the refused folder must not be given one.
    EXPECT_EQ(Requests("auth").size(), 1u);
}

TEST_F(EcmUploadTest, ARetryRestoresTheCountersAndSendsTheDocumentAgain)
{
    ASSERT_TRUE(server.started());
    Put("d/big.bin", 300000);
    // Together 302000 bytes. The two sizes differ widely, so mixed-up counters would show.
    Put("d/small.bin", 2000);
    // The first document breaks off after 100000 bytes of its file part.
    Outcome outcome = Run({{source.file("d"), source.path()}}, "?upload.at=1&upload.dropAfter=100000", 2,
                          [](const CTransferError&) { return true; });
    EXPECT_EQ(outcome.completed, 1);
    ASSERT_EQ(outcome.confirmations.size(), 1u);
    EXPECT_EQ(outcome.confirmations[0].type, L"Curl");
    EXPECT_EQ(outcome.completedBytes["big.bin"], 300000u);
    EXPECT_EQ(outcome.completedBytes["small.bin"], 2000u);
    // The bytes sent before the break must be taken back before the retry. If they stayed counted,
    // the sum would end above 302000.
    EXPECT_EQ(outcome.transferred, 302000u);
    EXPECT_EQ(outcome.total, 302000u);
    // Two documents and one repeated attempt; the file that went through is not sent again.
    EXPECT_EQ(Requests("upload").size(), 3u);
    EXPECT_EQ(Stored("/r/in/d/big.bin"), contents["d/big.bin"]);
    EXPECT_EQ(Stored("/r/in/d/small.bin"), contents["d/small.bin"]);
}

TEST_F(EcmUploadTest, ACancelWhileFoldersAreCreatedEndsTheJob)
{
    ASSERT_TRUE(server.started());
    // The chain t, t/f0 to t/f29 makes 31 folders, each to be registered on its own.
    std::string deep = "t";
    for (int i = 0; i < 30; ++i)
        deep += "/f" + std::to_string(i);
    Put(deep + "/doc.bin", 10);
    // Each registration takes a while; the stop comes after the first.
    const Outcome outcome = Run(
        {{source.file("t"), source.path()}}, "?regfol.delay=200", 2,
        [](const CTransferError&) { return false; }, true,
        [this](CKeldaECMUploadManagerThread& job) {
            // Waits until the server has recorded a request, so the stop falls into the mirroring
            // and not before it.
            server.WaitForRecords(1);
            job.Terminate(false);
        });
    EXPECT_EQ(outcome.cancels, 1);
    EXPECT_EQ(outcome.completed, 0);
    EXPECT_TRUE(Requests("upload").empty());
    // All 31 would mean that the mirroring ran to its end in spite of the stop.
    EXPECT_LT(Requests("regfol").size(), 31u);
}

TEST_F(EcmUploadTest, ACancelEndsAMirroringThatWaitsForMoreItems)
{
    ASSERT_TRUE(server.started());
    Put("w/doc.bin", 10);
    // The owner's list never becomes final: the mirroring waits for more.
    const Outcome outcome = Run(
        {{source.file("w"), source.path()}}, "", 1, [](const CTransferError&) { return false; }, false,
        [this](CKeldaECMUploadManagerThread& job) {
            // The folder and its authority setting.
            server.WaitForRecords(2);
            // Both requests for the folder w are through, so the mirroring has no work left and
            // waits on its queue. The stop has to end that wait, or the join in Run would never
            // return.
            job.Terminate(false);
        });
    EXPECT_EQ(outcome.cancels, 1);
    // The document was already queued, but sending must not begin while the mirroring is
    // unfinished.
    EXPECT_TRUE(Requests("upload").empty());
}

} // namespace
