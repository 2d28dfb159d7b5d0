#include "agent/pagejob/WebpageDownloadTransferThread.h"
#include "engine/downloadjob/Decompress.h"

#include "engine/filemodel/DownloadFileInfo.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

bool PathExists(const std::string& path)
{
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Runs a python3 script that writes the archive at argv[1].
void MakeArchive(const std::string& archive, const std::string& script, const TempDir& scratch)
{
    const std::string file = scratch.file("make.py");
    WriteBytes(file, script);
    ASSERT_EQ(std::system(("python3 " + file + " " + archive).c_str()), 0);
}

const std::string kLongName =
    "long/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f') + ".txt";

TEST(DecompressTest, EntriesLandInsideTheFolderOrAreSkipped)
{
    TempDir scratch;
    TempDir root;
    const std::string dest = root.file("dest");
    fs::create_directories(dest);
    const auto in = [&](const std::string& name) { return dest + "/" + name; };
    TempDir outside;
    const std::string archive = scratch.file("a.zip");
    MakeArchive(archive,
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                "z.writestr(zipfile.ZipInfo('a/'), '')\n"
                "z.writestr('a/b.txt', 'bee')\n"
                "z.writestr('c/d.txt', 'dee' * 1000)\n"
                "z.writestr(zipfile.ZipInfo('../x.txt'), 'escaped')\n"
                "z.writestr(zipfile.ZipInfo('/x.txt'), 'rooted')\n"
                "z.writestr('linked.txt', 'through a link')\n"
                "z.writestr('lnk/evil.txt', 'through a folder link')\n"
                "z.writestr('" +
                    kLongName +
                    "', 'long')\n"
                    "z.close()\n",
                scratch);
    // An existing longer file is replaced; links in an entry's place stay.
    fs::create_directories(in("a"));
    WriteBytes(in("a/b.txt"), "a much longer earlier text");
    WriteBytes(outside.file("victim.txt"), "untouched");
    fs::create_symlink(outside.file("victim.txt"), in("linked.txt"));
    fs::create_symlink(outside.path(), in("lnk"));

    // The entries left out make it no whole unpacking.
    EXPECT_EQ(Decompress(Utf8ToWide(archive), Utf8ToWide(dest)), UnpackFailure::FileNotMade);

    EXPECT_TRUE(fs::is_directory(in("a")));
    EXPECT_EQ(ReadBytes(in("a/b.txt")), "bee");
    std::string dees;
    for (int i = 0; i < 1000; ++i)
        dees += "dee";
    EXPECT_EQ(ReadBytes(in("c/d.txt")), dees);
    EXPECT_EQ(ReadBytes(in("x.txt")), "rooted");
    EXPECT_FALSE(PathExists(root.file("x.txt")));
    EXPECT_EQ(ReadBytes(outside.file("victim.txt")), "untouched");
    EXPECT_FALSE(PathExists(outside.file("evil.txt")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(in("linked.txt"))));
    EXPECT_EQ(ReadBytes(in(kLongName)), "long");
}

TEST(DecompressTest, ADamagedEntryEndsTheUnpackingKeepingWhatCameBefore)
{
    TempDir scratch;
    TempDir target;
    const std::string archive = scratch.file("bad.zip");
    MakeArchive(archive,
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                "z.writestr('one.txt', 'first' * 100)\n"
                "z.writestr('two.txt', 'second' * 100)\n"
                "z.writestr('three.txt', 'third' * 5000)\n"
                "z.writestr('four.txt', 'fourth')\n"
                "z.close()\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "info = z.getinfo('three.txt')\n"
                "z.close()\n"
                "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                "start = info.header_offset + 30 + len(info.filename)\n"
                "for i in range(start + 2, start + 40):\n"
                "    data[i] = 0xFF\n"
                "open(sys.argv[1], 'wb').write(data)\n",
                scratch);
    EXPECT_EQ(Decompress(Utf8ToWide(archive), Utf8ToWide(target.path())), UnpackFailure::ArchiveUnreadable);
    EXPECT_EQ(ReadBytes(target.file("one.txt")).size(), 500u);
    EXPECT_EQ(ReadBytes(target.file("two.txt")).size(), 600u);
    EXPECT_FALSE(PathExists(target.file("four.txt")));

    // Not an archive at all, and no archive: nothing is unpacked, and that
    // is no success.
    WriteBytes(scratch.file("plain.zip"), "just text");
    EXPECT_EQ(Decompress(Utf8ToWide(scratch.file("plain.zip")), Utf8ToWide(target.path())),
              UnpackFailure::ArchiveUnreadable);
    EXPECT_EQ(Decompress(Utf8ToWide(scratch.file("missing.zip")), Utf8ToWide(target.path())),
              UnpackFailure::ArchiveUnreadable);
}

class PageDownloadCompletionTest : public PageJobFixture {};

TEST_F(PageDownloadCompletionTest, FinishedFilesAreUnpackedAndOpenedThroughTheTray)
{
    TempDir scratch;
    fs::create_directories(target_.file("sub"));
    MakeArchive(target_.file("sub/f.zip"),
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                "z.writestr('inner/g.txt', 'gee')\n"
                "z.close()\n",
                scratch);
    struct Case {
        bool openFolder;
        bool execute;
        bool realExecute;
        std::vector<std::string> calls;
    };
    const std::string folder = target_.file("sub");
    const std::string file = target_.file("sub/f.zip");
    const Case cases[] = {
        {false, false, false, {}},
        {true, false, false, {"openFolder u " + folder}},
        {false, true, false, {"openFolder u " + folder}},
        {false, true, true, {"executeFile u " + file}},
        {true, true, false, {"openFolder u " + folder, "openFolder u " + folder}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string options = std::string(",\"useOpenFolder\":") + (c.openFolder ? "true" : "false");
        auto request = DownloadRequest("done-" + std::to_string(n++), L"{\"files\":[],\"downloadPath\":\"" +
                                                                          Utf8ToWide(target_.path()) + L"\"" +
                                                                          Utf8ToWide(options) + L"}");
        request->IsRealExecuteFile(c.realExecute);
        request->SetTrayUserName(L"u");
        CWebpageDownloadTransferThread job(request, dispatcher_.get(), outbox_);
        auto record = std::make_shared<CDownloadFileInfo>();
        record->SetUniqueId("id");
        record->SetFileName(L"f.zip");
        record->SetNewFileName(L"f.zip");
        record->SetDownloadPath(Utf8ToWide(target_.path()));
        record->SetFolderName(L"sub");
        record->SetCompress(true);
        record->SetExecute(c.execute);
        const std::size_t before = tray_->Calls().size();
        job.FileTransferCompleted(record);
        const std::vector<std::string> calls = tray_->Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.calls);
        // Unpacked into the download folder itself, not beside the archive.
        EXPECT_EQ(ReadBytes(target_.file("inner/g.txt")), "gee");
    }
}

} // namespace
