#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "tests/support/TempDir.h"

namespace {

using boost::posix_time::milliseconds;
using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

TEST(FileRecord, NewRecordState)
{
    CUploadFileInfo file;
    EXPECT_TRUE(file.IsFirstTransferCompleted());
    EXPECT_TRUE(file.IsNewTransfer());
    EXPECT_TRUE(file.IsSaveFolderTree());
    EXPECT_EQ(file.GetOpenFileErrorCount(), 0);
    for (bool flag :
         {file.IsTransferStart(), file.IsTransferCompleted(), file.IsTransferCancel(), file.IsTransferError(),
          file.IsTransferPass(), file.IsConfirmError(), file.IsShouldTransferPass(),
          file.IsGetFileInfoCompleted(), file.IsCreatingFileSlice(), file.IsCreationSliceCompleted(),
          file.IsSignalAttachFileCompleted(), file.IsSendMFTStartedFile(), file.IsSendMFTCompletedFile(),
          file.IsFolder(), file.IsCrypt(), file.IsCompress(), file.IsSliceTransfer()}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_FALSE(file.GetStartTransferTime().has_value());
    EXPECT_FALSE(file.GetStartFileTransferTime().has_value());
    EXPECT_EQ(file.GetTotalTransferTime(), milliseconds(0));
    EXPECT_EQ(file.GetFileTransferTime(), milliseconds(0));
}

TEST(FileRecord, PassAndConfirmFlagsAreTestAndSet)
{
    CTransferFileInfo file;
    EXPECT_TRUE(file.IsTransferPass(true));
    EXPECT_FALSE(file.IsTransferPass(true));
    EXPECT_FALSE(file.IsTransferPass(false));
    EXPECT_FALSE(file.IsConfirmError(true));
    EXPECT_TRUE(file.IsConfirmError(true));

    file.SetTotalTransferTime(std::int64_t{1500});
    EXPECT_EQ(file.GetTotalTransferTime(), milliseconds(1500));
    file.IncTransferBytes(10);
    file.DecTransferBytes(4);
    EXPECT_EQ(file.GetTransferBytes(), 6u);
}

TEST(FileRecord, UniqueFileNameFollowsTheId)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "1b4e28ba2fa111d2883f0016d3cca427.tlv0"},
        {"plainid", "plainid.tlv0"},
        {"", ".tlv0"},
    };
    for (const auto& [id, name] : cases) {
        CFileInfo file;
        file.SetUniqueId(id);
        EXPECT_EQ(file.GetUniqueId(), id);
        EXPECT_EQ(file.GetUniqueFileName(), name);
    }
    CFileInfo file;
    file.SetUniqueId("a-b");
    file.SetUniqueFileName("given");
    EXPECT_EQ(file.GetUniqueId(), "a-b");
    EXPECT_EQ(file.GetUniqueFileName(), "given");
}

TEST(FileRecord, DownloadPaths)
{
    struct Case {
        std::wstring downloadPath, folder, newName, expected;
    };
    const Case cases[] = {
        {L"/home/u/Downloads", L"", L"a.txt", L"/home/u/Downloads/a.txt"},
        {L"/home/u/Downloads", L"x/y", L"a.txt", L"/home/u/Downloads/x/y/a.txt"},
        {L"/home/u/Downloads/", L"", L"a.txt", L"/home/u/Downloads/a.txt"},
        {L"/home/u/Downloads", L"", L"", L""},
    };
    for (const Case& c : cases) {
        CDownloadFileInfo file;
        file.SetDownloadPath(c.downloadPath);
        file.SetFolderName(c.folder);
        file.SetNewFileName(c.newName);
        EXPECT_EQ(file.GetDownloadFullPath(), c.expected);
    }
    CDownloadFileInfo file;
    file.SetDownloadPath(L"/d");
    file.SetFileName(L"report.pdf");
    file.SetNewFileName(L"report (1).pdf");
    EXPECT_EQ(file.GetTolvaneFilePath(), L"");
    file.CreateTolvaneFileName(L".tlv0");
    EXPECT_EQ(file.GetTolvaneFileName(), L"report (1).pdf.tlv0");
    EXPECT_EQ(file.GetTolvaneFilePath(), L"/d/report (1).pdf.tlv0");
    EXPECT_EQ(file.GetOriginalFilePath(), L"/d/report.pdf");
}

TEST(FileRecord, PartialDownloadFileOnDisk)
{
    TempDir dir;
    CDownloadFileInfo file;
    file.SetDownloadPath(dir.wpath());
    file.SetNewFileName(L"report.pdf");
    file.CreateTolvaneFileName(L".tlv0");
    EXPECT_TRUE(file.CloseFile()); // nothing open yet

    ASSERT_TRUE(file.OpenFile(file.GetTolvaneFilePath()));
    EXPECT_TRUE(file.IsOpenFile());
    ASSERT_TRUE(file.Truncate(10));
    const unsigned char tail[] = {'w', 'o', 'r', 'l', 'd'};
    const unsigned char head[] = {'h', 'e', 'l', 'l', 'o'};
    // Slices arrive out of order; each lands at its own offset.
    ASSERT_TRUE(file.WriteFile(5, tail, sizeof tail));
    ASSERT_TRUE(file.WriteFile(0, head, sizeof head));
    unsigned char back[5] = {};
    EXPECT_EQ(file.ReadFile(5, back, sizeof back), 5);
    EXPECT_EQ(std::string(back, back + 5), "world");

    // Opening again closes the first descriptor.
    ASSERT_TRUE(file.OpenFile(file.GetTolvaneFilePath()));
    ASSERT_TRUE(file.CloseFile());
    EXPECT_FALSE(file.IsOpenFile());
    EXPECT_FALSE(file.WriteFile(0, head, sizeof head));
    EXPECT_EQ(ReadWholeFile(dir.file("report.pdf.tlv0")), "helloworld");

    CDownloadFileInfo missing;
    EXPECT_FALSE(missing.OpenFile(dir.wpath() + L"/no/such/folder/x.tlv0"));
    EXPECT_FALSE(missing.IsOpenFile());
}

// The file writer keeps writing while the manager closes the transfer's
// files and the descriptor number goes to another file at once: no byte
// may reach that other file.
TEST(FileRecordConcurrency, WriterNeverWritesThroughAClosedDescriptor)
{
    TempDir dir;
    CDownloadFileInfo file;
    ASSERT_TRUE(file.OpenFile(Utf8ToWide(dir.file("a.tlv0"))));
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        const unsigned char byte = 'x';
        std::uint64_t offset = 0;
        while (file.WriteFile(offset, &byte, 1)) {
            ++offset;
        }
        closed = true;
    });
    struct stat status {};
    while (::stat(dir.file("a.tlv0").c_str(), &status) != 0 || status.st_size < 16) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(file.CloseFile());
    CTolvaneFile other(dir.file("other.txt"), O_RDWR | O_CREAT);
    ASSERT_TRUE(other.IsOpen());
    writer.join();
    ASSERT_TRUE(other.Close());
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(ReadWholeFile(dir.file("other.txt")), "");
    EXPECT_GE(ReadWholeFile(dir.file("a.tlv0")).size(), 16u);
}

// The answer at the path; where the path opens, the answer on the open file
// must be the same.
bool ModifiedAtPathAndOpenFile(const CUploadFileInfo& file, const std::string& path)
{
    const bool atPath = file.CheckModifiedUploadFile();
    CTolvaneFile open(path, O_RDONLY | O_NONBLOCK);
    if (open.IsOpen()) {
        EXPECT_EQ(file.CheckModifiedUploadFile(open.Descriptor()), atPath) << path;
        open.Close();
    }
    return atPath;
}

TEST(FileRecord, ModifiedUploadFile)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    WriteWholeFile(path, "0123456789");
    CUploadFileInfo file;
    file.SetFilePath(Utf8ToWide(path));
    file.SetFileSize(10);
    EXPECT_FALSE(ModifiedAtPathAndOpenFile(file, path));
    file.RememberSourceIdentity(LookAtSource(path));
    EXPECT_FALSE(ModifiedAtPathAndOpenFile(file, path));

    // Rewritten with the same size but a new modification time.
    WriteWholeFile(path, "abcdefghij");
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    EXPECT_TRUE(ModifiedAtPathAndOpenFile(file, path));

    WriteWholeFile(path, "0123456789A");
    ::utimes(path.c_str(), times);
    EXPECT_TRUE(ModifiedAtPathAndOpenFile(file, path)); // grew by one byte

    std::remove(path.c_str());
    EXPECT_TRUE(ModifiedAtPathAndOpenFile(file, path));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_TRUE(ModifiedAtPathAndOpenFile(file, path)); // a folder where the file was
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(ModifiedAtPathAndOpenFile(file, path)); // a FIFO, opened without waiting

    CUploadFileInfo folder;
    folder.SetFolder(true);
    folder.SetFilePath(L"/no/such/path");
    EXPECT_FALSE(folder.CheckModifiedUploadFile());
    EXPECT_FALSE(folder.CheckModifiedUploadFile(-1));
}

// A source of the same size after a change that keeps it, by what the
// record remembered of it: the whole identity (as from its first slice's
// cut), or only the modification time (a row stored before the rest was
// kept, which behaves as it did).
struct SameSizeChange {
    const char* name;
    void (*change)(const std::string& path);
    bool modifiedByIdentity;
    bool modifiedByModificationTimeAlone;
};

const SameSizeChange kSameSizeChanges[] = {
    {"Untouched", [](const std::string&) {}, false, false},
    {"Read", [](const std::string& path) { EXPECT_EQ(ReadWholeFile(path), "0123456789"); }, false, false},
    {"RewrittenWithANewModificationTime",
     [](const std::string& path) {
         WriteWholeFile(path, "abcdefghij");
         struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimes(path.c_str(), times), 0);
     },
     true, true},
    {"RewrittenWithItsTimesPutBack",
     [](const std::string& path) { ASSERT_TRUE(tolv::test::RewriteKeepingTimes(path, "abcdefghij")); }, true,
     false},
    {"ReplacedByACopyWithItsTimes",
     [](const std::string& path) {
         ASSERT_EQ(
             std::system(("cp -p " + path + " " + path + ".copy && mv " + path + ".copy " + path).c_str()),
             0);
     },
     true, false},
};

TEST(FileRecord, ModifiedUploadFileOfTheSameSizeByWhatWasRemembered)
{
    for (const SameSizeChange& row : kSameSizeChanges) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("data.bin");
        WriteWholeFile(path, "0123456789");
        // Times of the past: a rewrite's own are others.
        struct timeval past[2] = {{1500000000, 0}, {1500000000, 0}};
        ASSERT_EQ(::utimes(path.c_str(), past), 0);
        CUploadFileInfo whole;
        whole.SetFilePath(Utf8ToWide(path));
        whole.SetFileSize(10);
        const SourceLook written = LookAtSource(path);
        ASSERT_TRUE(written.found);
        whole.RememberSourceIdentity(written);
        CUploadFileInfo oldRow;
        oldRow.SetFilePath(Utf8ToWide(path));
        oldRow.SetFileSize(10);
        oldRow.SetLocalModificationTime(whole.GetLocalModificationTime());
        // A stored identity comes back whole with its row's columns.
        CUploadFileInfo stored;
        stored.SetValue("filePath", path.c_str());
        for (const auto& column : {std::make_pair("sourceModificationTime", whole.GetLocalModificationTime()),
                                   std::make_pair("sourceChangeTime", whole.GetSourceChangeTime()),
                                   std::make_pair("sourceInode", whole.GetSourceInode())})
            stored.SetValue(column.first, std::to_string(column.second).c_str());
        stored.SetFileSize(10);

        row.change(path);
        EXPECT_EQ(ModifiedAtPathAndOpenFile(whole, path), row.modifiedByIdentity);
        EXPECT_EQ(ModifiedAtPathAndOpenFile(stored, path), row.modifiedByIdentity);
        EXPECT_EQ(ModifiedAtPathAndOpenFile(oldRow, path), row.modifiedByModificationTimeAlone);
    }
}

TEST(FileRecord, ClearKeepsIdentityAndResetsProgress)
{
    CDecryptFileInfo file;
    file.SetErrorMessage(L"boom");
    file.SetSendMFTStartedFile(true);
    file.SetSendMFTCompletedFile(true);
    file.SetNewTransfer(false);
    file.IsPassDuplicateFile(true);
    file.SetSliceSize(100);
    file.SetTransferBytes(100);
    file.SetTransferCompleted(true);
    file.IsTransferPass(true);
    file.SetFirstSchedule(true);
    file.IsDecrypting(true);
    auto slice = std::make_shared<CDecryptFileSlice>();
    slice->SetTransferEndOffset(99);
    slice->PushDownloadBuffer(std::shared_ptr<unsigned char[]>(new unsigned char[1]), 1);
    file.InsertFileSlices(slice);

    file.Clear();
    EXPECT_EQ(file.GetErrorMessage(), L"boom");
    EXPECT_TRUE(file.IsSendMFTStartedFile());
    EXPECT_FALSE(file.IsSendMFTCompletedFile());
    EXPECT_FALSE(file.IsNewTransfer());
    EXPECT_TRUE(file.IsPassDuplicateFile());
    EXPECT_EQ(file.GetSliceSize(), 0);
    EXPECT_EQ(file.GetTransferBytes(), 0u);
    EXPECT_FALSE(file.IsTransferCompleted());
    EXPECT_FALSE(file.IsTransferPass());
    EXPECT_FALSE(file.GetFirstSchedule());
    EXPECT_FALSE(file.IsDecrypting());
    EXPECT_EQ(file.GetFileSliceCount(), 0);
    EXPECT_EQ(slice->GetDownloadBufferCount(), 0);
    EXPECT_EQ(file.GetDownloadFileSlice(), nullptr);
}

TEST(FileRecord, KeyAndIVSetters)
{
    CEncryptFileInfo file;
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i);
    }
    file.SetEncryptKey(key);
    file.SetEncryptKey(nullptr);
    const AesKey stored = file.GetEncryptKey();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), std::string(key, key + 32));
    key[0] = 99; // the record keeps its own copy
    EXPECT_EQ(file.GetEncryptKey()[0], 0);
}

} // namespace
