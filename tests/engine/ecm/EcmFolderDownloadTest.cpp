// ECM folder downloads through the download engine: the test server lists
// a folder tree under its root's files/<tree> (EcmModel.h) and serves the
// files; the walk must rebuild the tree under the download folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/util/TextConversion.h"
#include "engine/ecm/KeldaECMDownloadManagerThread.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using namespace tolv::test;

// Creates missing parents too, and succeeds when the folder is already there.
bool MakeFolders(const std::string& path)
{
    return std::system(("mkdir -p '" + path + "'").c_str()) == 0;
}

// False for a missing path as well as for a plain file.
bool IsFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// gtest builds a new fixture for each test, so every test starts with its own server, an empty
// download folder and no recorded requests.
class EcmFolderDownloadTest : public ::testing::Test {
protected:
    // A file of the tree, its content kept for the comparison.
    void Put(const std::string& below, std::size_t size)
    {
        const std::string path = server.root().path() + "/files/tree/" + below;
        ASSERT_TRUE(MakeFolders(path.substr(0, path.rfind('/'))));
        // The seed changes with the number of files kept, so that files of equal size do not share
        // one seed and a mix-up between them can show.
        contents[below] = PatternBytes(size, static_cast<unsigned>(contents.size() + 3));
        WriteWholeFile(path, contents[below]);
    }
    // An empty name creates the root of the tree itself.
    void Folder(const std::string& below)
    {
        ASSERT_TRUE(MakeFolders(server.root().path() + "/files/tree/" + below));
    }

    // One announced item for the tree, named "Top", rebuilt under "R".
    std::shared_ptr<CAdditionKeldaECMDownloadFileInfo> Item(const std::string& query, bool origin = false)
    {
        // The item carries two addresses, one listing subfolders and one listing files. The query
        // is appended to both behind base=, so it has to begin with an ampersand.
        auto item = std::make_shared<CAdditionKeldaECMDownloadFileInfo>(
            server.Url("/ecm/folders/tree?base=/srv/Top" + query),
            server.Url("/ecm/files/tree?base=/srv/Top" + query), L"kim", Utf8ToWide(target.path()), L"Top", 0,
            origin, TRANSFER_MODE_PLAIN, false, "root", "");
        // The base path is the part that does not appear locally: /srv/Top/A/f1000.bin is expected
        // at R/Top/A/f1000.bin.
        item->SetBasePath(L"/srv");
        item->SetRootFolderName(L"R");
        return item;
    }

    // Runs one item to its end and returns the counted callbacks. A negative stopAfterMs means no
    // stop; otherwise a second thread terminates the job after that time.
    JobOutcome Run(
        const std::shared_ptr<CAdditionKeldaECMDownloadFileInfo>& item,
        std::function<bool(CTransferError&)> answer = [](CTransferError&) { return false; },
        int stopAfterMs = -1)
    {
        // Slices of 65536 bytes make the 70000-byte file of the tree test larger than one slice.
        auto settings = DownloadSettings(server, "ecm-download", 2, 65536);
        auto list = std::make_shared<CFileInfoList>();
        list->SetDownloadPath(Utf8ToWide(target.path()));
        auto queue = std::make_shared<CAdditionFileInfoQueue>();
        queue->Push(item);
        CSlottedJob<CKeldaECMDownloadManagerThread> job(settings, list, queue, CSpeedCheckData(), nullptr);
        std::thread stopper;
        if (stopAfterMs >= 0)
            stopper = std::thread([&job, stopAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                job.Terminate(false);
            });
        const JobOutcome outcome = RunDownloadJob(job, std::move(answer));
        // The thread refers to the local job, so it must be joined before the job goes away.
        // Destroying a thread that is still joinable would also end the process.
        if (stopper.joinable())
            stopper.join();
        return outcome;
    }

    // The listing requests in order, as "<folders|files> <folder> <page>".
    std::vector<std::string> Listings() const
    {
        std::vector<std::string> seen;
        for (const RecordedRequest& request : server.Records()) {
            // rfind with position 0 is a prefix test; it leaves out the requests for the files
            // themselves.
            if (request.path.rfind("/ecm/", 0) != 0)
                continue;
            const bool files = request.path.rfind("/ecm/files/", 0) == 0;
            seen.push_back(std::string(files ? "files " : "folders ") + request.Field("folder") +
                           (files ? " " + request.Field("pgno") : std::string()));
        }
        return seen;
    }

    // at() throws for a name that was never put, so a typing error in a test cannot pass as an
    // empty file.
    void ExpectArrived(const std::string& below, const std::string& local)
    {
        EXPECT_EQ(ReadFileBytes(target.file(local)), contents.at(below)) << local;
    }

    TransferTestServer server;
    TempDir target;
    std::map<std::string, std::string> contents;
};

TEST_F(EcmFolderDownloadTest, WalksDepthFirstAndRebuildsTheTree)
{
    ASSERT_TRUE(server.started());
    Put("top.bin", 70000);
    // Counting from 1000 keeps every name at four digits, so sorting by name and by number agree
    // and f1249 is the last one.
    for (int i = 0; i < 250; ++i)
        Put("A/f" + std::to_string(1000 + i) + ".bin", 10);
    Folder("B");
    Put("C/D/deep.bin", 3);
    Folder("C/E");

    const JobOutcome outcome = Run(Item(""));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.errors, 0);
    ExpectArrived("top.bin", "R/Top/top.bin");
    ExpectArrived("A/f1000.bin", "R/Top/A/f1000.bin");
    ExpectArrived("A/f1249.bin", "R/Top/A/f1249.bin");
    ExpectArrived("C/D/deep.bin", "R/Top/C/D/deep.bin");
    // No file lies in B or C/E, so these folders exist only if the walk creates them for their own
    // sake.
    EXPECT_TRUE(IsFolder(target.file("R/Top/B")));
    EXPECT_TRUE(IsFolder(target.file("R/Top/C/E")));

    // A folder's files before its subfolders; 250 files take three pages.
    const std::vector<std::string> expected = {"files root 1", "folders root", "files A 1", "files A 2",
                                               "files A 3",    "files B 1",    "files C 1", "folders C",
                                               "files C/D 1",  "files C/E 1"};
    // Order and number both count. A, B, C/D and C/E have no subfolders, and no "folders" request
    // may be made for them.
    EXPECT_EQ(Listings(), expected);
}

TEST_F(EcmFolderDownloadTest, OriginalFilesAreFetchedFromTheirOriginUrl)
{
    ASSERT_TRUE(server.started());
    Put("orig.bin", 5000);
    const JobOutcome outcome = Run(Item("&userSuffix=1", true));
    EXPECT_EQ(outcome.completed, 1);
    ExpectArrived("orig.bin", "R/Top/orig.bin");
    std::size_t original = 0;
    for (const RecordedRequest& request : server.Records())
        original += request.method == "GET" && request.path == "/orgfiles/tree/orig.bin";
    // At least one, because the test does not fix how many requests the job spends on one file.
    EXPECT_GE(original, 1u);
}

TEST_F(EcmFolderDownloadTest, AHiddenTopFolderIsOneFolderRecord)
{
    ASSERT_TRUE(server.started());
    // Only the empty root of the tree exists, so the local folder cannot be a side effect of a
    // file arriving.
    Folder("");
    const JobOutcome outcome = Run(Item("&topHidden=1"));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_TRUE(IsFolder(target.file("R/Top")));
}

TEST_F(EcmFolderDownloadTest, AFailedWalkAsksTheOwner)
{
    ASSERT_TRUE(server.started());
    Put("A/a.bin", 10);
    Put("B/b.bin", 10);
    Put("C/c.bin", 10);
    {
        // Retried: the walk runs again and every file arrives once.
        const JobOutcome outcome = Run(Item("&files.failAt=4"), [](CTransferError&) { return true; });
        EXPECT_EQ(outcome.completed, 1);
        // One confirmation means that the second walk got through without failing again.
        EXPECT_EQ(outcome.confirmations, 1);
        ASSERT_EQ(outcome.errorFunctions.size(), 1u);
        EXPECT_EQ(outcome.errorFunctions[0], L"GetKeldaUserlv");
        ExpectArrived("C/c.bin", "R/Top/C/c.bin");
    }
}

TEST_F(EcmFolderDownloadTest, AFailedWalkNotRetriedNeverEndsComplete)
{
    ASSERT_TRUE(server.started());
    Put("A/a.bin", 10);
    Put("B/b.bin", 10);
    Put("C/c.bin", 10);
    // The walk asks for the files of root, A, B and C in that order, so the fourth file listing is
    // the one for C.
    const JobOutcome outcome = Run(Item("&files.failAt=4"));
    EXPECT_EQ(outcome.completed, 0);
    EXPECT_EQ(outcome.errors, 1);
    // C was never listed, so its file must not be there.
    EXPECT_FALSE(FileExists(target.file("R/Top/C/c.bin")));
}

TEST_F(EcmFolderDownloadTest, AnEscapingNameIsRefused)
{
    ASSERT_TRUE(server.started());
    Put("in.bin", 10);
    // The file does exist on the server, so its absence below is not explained by a missing
    // source.
    Put("escape.bin", 1);
    const JobOutcome outcome = Run(Item("&escape=1"));
    EXPECT_EQ(outcome.completed, 0);
    EXPECT_EQ(outcome.errors, 1);
    ExpectArrived("in.bin", "R/Top/in.bin");
    // Looked for one level above Top and, in the next line, at the root of the download folder.
    EXPECT_FALSE(FileExists(target.file("R/escape.bin")));
    EXPECT_FALSE(FileExists(target.file("escape.bin")));
}

TEST_F(EcmFolderDownloadTest, AStopDuringTheWalkEndsPromptly)
{
    ASSERT_TRUE(server.started());
    for (int i = 0; i < 20; ++i)
        Folder("F" + std::to_string(i));
    // The stop comes from the second thread after 500 ms, while folders are still being listed.
    // The job must report a cancel and not a completion.
    const JobOutcome outcome = Run(
        Item("&stall=200"), [](CTransferError&) { return false; }, 500);
    EXPECT_EQ(outcome.cancels, 1);
    EXPECT_EQ(outcome.completed, 0);
    // The walk stops at the next folder: most of the twenty are never listed.
    EXPECT_LT(Listings().size(), 12u);
}

} // namespace
