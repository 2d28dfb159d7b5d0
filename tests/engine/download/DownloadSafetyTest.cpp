// Names and links that would put a download outside its folder, met by whole
// downloads of the test owner: the file is refused, nothing is written
// outside the download folder, and the job does not end as complete.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/engine/download/DownloadOwnerSupport.h"
#include "tests/engine/download/DownloadTestSupport.h"

namespace {

using namespace tolv::test;

// Puts the download folder "dl" inside a second temporary folder, so that a name climbing one
// level up lands in outer, where Outside() can see it. The tests compare that listing with the
// files they allow.
class DownloadSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // server and the folder being there.
        ASSERT_TRUE(server.started());
        folder = outer.file("dl");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        // The length is repeated as the literal 70000 in the JSON of the list and relay tests, so
        // change them together. It is above the request's default sliceSize of 65536.
        content = PatternContent(70000, 9);
        WriteWholeFile(server.root().file("f.bin"), content);
    }

    // The jobs of one test share the owner, so a test that runs several passes a different
    // transferId for each.
    DownloadRequest Request(const std::string& transferId)
    {
        DownloadRequest request;
        request.transferId = transferId;
        request.serverInfoUrl = server.NarrowUrl("/info");
        request.downloadPath = folder;
        request.sessionCount = 2;
        request.retryCount = 1;
        return request;
    }

    // The name is only the local one: whatever it is, the URL fetches f.bin, and the declared size
    // is that of the served content.
    DownloadFileEntry File(const std::string& name)
    {
        DownloadFileEntry file = FileAt(server.NarrowUrl("/f.bin"));
        file.name = name;
        file.size = content.size();
        return file;
    }

    // What lies in the folder around the download folder, and in it.
    std::vector<std::string> Outside() const
    {
        // Paths are relative to outer, so a good file reads "dl/ok.bin" and an escaped one
        // "x.bin". Directories are not listed, so an empty "dl" gives an empty result. Directory
        // order is unspecified, hence the sort before comparing.
        std::vector<std::string> names = FilesBelow(outer.path());
        std::sort(names.begin(), names.end());
        return names;
    }

    TransferTestServer server;
    TempDir outer;
    std::string folder;
    std::string content;
    TestOwner owner;
};

TEST_F(DownloadSafetyTest, ListedNamesThatLeaveTheFolderAreRefusedAndTheJobEndsInError)
{
    // Three ways out of the folder: straight up, an absolute path, and a/../../y.bin, which goes
    // down one level and up two, ending beside "dl". The fourth entry is good and must still
    // arrive, although the job as a whole ends in error.
    WriteWholeFile(server.root().file("names.json"),
                   "[{\"downloadUrl\":\"/f.bin\",\"printFileName\":\"../x.bin\",\"fileSize\":70000},"
                   "{\"downloadUrl\":\"/f.bin\",\"printFileName\":\"/abs.bin\",\"fileSize\":70000},"
                   "{\"downloadUrl\":\"/f.bin\",\"printFileName\":\"a/../../y.bin\",\"fileSize\":70000},"
                   "{\"downloadUrl\":\"/f.bin\",\"printFileName\":\"ok.bin\",\"fileSize\":70000}]");
    DownloadRequest request = Request("names-list");
    request.fileListUrl = server.NarrowUrl("/list/names.json");
    const OwnerReport report = owner.Run(request.Json());
    EXPECT_EQ(report.end, "error") << ::testing::PrintToString(report.lines);
    EXPECT_TRUE(ReadFileBytes(folder + "/ok.bin") == content);
    EXPECT_EQ(Outside(), std::vector<std::string>{"dl/ok.bin"});
}

TEST_F(DownloadSafetyTest, RelayRecordsWithNamesThatLeaveTheFolderAreRefused)
{
    DownloadRequest request = Request("names-relay");
    request.newRelay = true;
    // Record a climbs out by its name, record b by its subFolder while its name is harmless.
    // Record c is good, but its slice list also holds a string and a zero-sized slice; the usable
    // ones, 0 to 40000 and 40000 to 70000, cover the file. The bare 7 at the end is no record at
    // all.
    request.relayFiles =
        "[{\"fileId\":\"a\",\"printFileName\":\"../x.bin\",\"downloadUrl\":\"" + server.NarrowUrl("/f.bin") +
        "\",\"fileSize\":70000,\"slice\":[{\"startOffset\":0,"
        "\"sliceSize\":70000}]},{\"fileId\":\"b\",\"printFileName\":\"ok.bin\",\"subFolder\":\"..\","
        "\"downloadUrl\":\"" +
        server.NarrowUrl("/f.bin") +
        "\",\"fileSize\":70000,\"slice\":"
        "[{\"startOffset\":0,\"sliceSize\":70000}]},{\"fileId\":\"c\",\"printFileName\":\"ok.bin\","
        "\"downloadUrl\":\"" +
        server.NarrowUrl("/f.bin") +
        "\",\"fileSize\":70000,\"slice\":"
        "[{\"startOffset\":0,\"sliceSize\":40000},\"junk\",{\"startOffset\":40000,\"sliceSize\":0},"
        "{\"startOffset\":40000,\"sliceSize\":30000}]},7]";
    const OwnerReport report = owner.Run(request.Json());
    EXPECT_EQ(report.end, "error") << ::testing::PrintToString(report.lines);
    EXPECT_TRUE(ReadFileBytes(folder + "/ok.bin") == content);
    // Record b shares the name ok.bin, so if its subFolder were followed, a second "ok.bin" would
    // show up next to "dl/ok.bin".
    EXPECT_EQ(Outside(), std::vector<std::string>{"dl/ok.bin"});
}

TEST_F(DownloadSafetyTest, ALinkPlantedAtEitherNameFailsTheFileAndLeavesItsTargetAlone)
{
    // The link is planted once at the final name and once at the partial file's name. Both rounds
    // use the same folder, so the names are unlinked at the end of each; unlink removes a link,
    // not its target.
    for (const char* planted : {"f.bin", "f.bin.tlv0"}) {
        SCOPED_TRACE(planted);
        const std::string victim = outer.file(std::string("victim-") + planted);
        WriteWholeFile(victim, "keep");
        const std::string link = folder + "/" + planted;
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        DownloadRequest request = Request(std::string("link-") + planted);
        request.files.push_back(File("f.bin"));
        const OwnerReport report = owner.Run(request.Json(), {"--answers", "no"});
        EXPECT_EQ(report.end, "error") << ::testing::PrintToString(report.lines);
        // Must be fatal, since front() on an empty vector is undefined.
        ASSERT_FALSE(report.confirms.empty());
        EXPECT_EQ(report.confirms.front().rfind("FileAccess 20001", 0), 0u) << report.confirms.front();
        // A write that followed the link would have replaced this text.
        EXPECT_EQ(ReadFileBytes(victim), "keep");
        ::unlink(link.c_str());
        ::unlink((folder + "/f.bin").c_str());
        ::unlink((folder + "/f.bin.tlv0").c_str());
    }
}

TEST_F(DownloadSafetyTest, ARenameAtTheDuplicateQuestionMustStayInTheFolder)
{
    // From "dl", ../evil.bin would land in outer. The empty listing rules out that file and also
    // any partial file left in the download folder.
    DownloadRequest request = Request("rename-out");
    request.files.push_back(File("f.bin"));
    const OwnerReport report =
        owner.Run(request.Json(), {"--duplicate", "rename=../evil.bin", "--answers", "no"});
    EXPECT_EQ(report.end, "error") << ::testing::PrintToString(report.lines);
    ASSERT_FALSE(report.confirms.empty());
    EXPECT_EQ(report.confirms.front().rfind("FileAccess 20001", 0), 0u) << report.confirms.front();
    EXPECT_TRUE(Outside().empty()) << ::testing::PrintToString(Outside());

    // The counterpart: the same kind of rename with a name that stays inside completes, so it is
    // the path that is refused above, not renaming.
    DownloadRequest inside = Request("rename-in");
    inside.files.push_back(File("f.bin"));
    const OwnerReport renamed = owner.Run(inside.Json(), {"--duplicate", "rename=g.bin"});
    EXPECT_EQ(renamed.end, "complete") << ::testing::PrintToString(renamed.lines);
    EXPECT_TRUE(ReadFileBytes(folder + "/g.bin") == content);
}

} // namespace
