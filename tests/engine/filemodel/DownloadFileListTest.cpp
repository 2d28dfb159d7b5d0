#include <gtest/gtest.h>

#include <string>

#include "engine/filemodel/DecompressFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/NasDownloadFileInfo.h"

namespace {

const std::wstring kDownloads = L"/home/u/Downloads";

// The form with yel information only, as the command-started job uses it.
bool Add(CFileInfoList& list, const std::wstring& name, const std::wstring& folder,
         const std::string& uniqueId = "", const std::string& rowId = "",
         eTransferMode mode = TRANSFER_MODE_PLAIN, bool compress = false)
{
    const WValue none;
    return list.InsertDownloadFileInfo(mode, L"https://dl.example/f", L"", name, 10, uniqueId, false,
                                       kDownloads, folder, false, none, rowId, "ctl", compress, true, nullptr,
                                       nullptr, false, L"host", L"", L"", L"", L"", false);
}

std::shared_ptr<CDownloadFileInfo> Only(const CFileInfoList& list)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(list.GetFileInfo(0));
}

} // namespace

TEST(DownloadFileList, NamesAndFoldersThatLeaveTheDownloadFolderAreRefused)
{
    struct Case {
        std::wstring name;
        std::wstring folder;
        bool added;
        std::wstring path;
    };
    const Case cases[] = {
        {L"x.txt", L"a\\b\\c", true, L"/home/u/Downloads/a/b/c/x.txt"},
        {L"x.txt", L"", true, L"/home/u/Downloads/x.txt"},
        {L"x..txt", L"a/./b", true, L"/home/u/Downloads/a/./b/x..txt"},
        {L"", L"a", true, L""}, // no name: no path, still listed
        {L"..", L"", false, L""},
        {L".", L"", false, L""},
        {L"../x.txt", L"", false, L""},
        {L"a/x.txt", L"", false, L""},
        {std::wstring(L"x\0y", 3), L"", false, L""},
        {L"x.txt", L"/etc", false, L""},
        {L"x.txt", L"..", false, L""},
        {L"x.txt", L"a\\..\\..\\b", false, L""},
        {L"x.txt", L"a/../b", false, L""},
        {L"x.txt", std::wstring(L"a\0b", 3), false, L""},
        // Judged as the file system sees them: a lone surrogate is dropped
        // when the path is converted, so these are "..", "." and nothing.
        {L"..\xD800", L"sub", false, L""},
        {L"x.txt", L"sub/..\xD800", false, L""},
        {L"x.txt", L"..\xDFFF/b", false, L""},
        {L"\xD800", L"a", false, L""},
        {L".", L"a", false, L""},
        {L".\xDC00", L"a", false, L""},
    };
    for (const auto& c : cases) {
        CFileInfoList list;
        EXPECT_EQ(Add(list, c.name, c.folder), c.added) << c.name << " in " << c.folder;
        EXPECT_EQ(list.FileInfoListCount(), c.added ? 1 : 0);
        if (c.added) {
            EXPECT_EQ(Only(list)->GetFilePath(), c.path);
        }
    }
}

TEST(DownloadFileList, IdsRowIdsAndRecordFields)
{
    CFileInfoList list;
    ASSERT_TRUE(Add(list, L"a.txt", L"", "", ""));
    ASSERT_TRUE(Add(list, L"b.txt", L"", "abc", ""));
    ASSERT_TRUE(Add(list, L"c.txt", L"", "def", "row"));
    const auto fresh = list.GetFileInfo(0);
    EXPECT_EQ(fresh->GetUniqueId().size(), 36u);
    EXPECT_EQ(fresh->GetRowId(), fresh->GetUniqueId());
    EXPECT_EQ(list.GetFileInfo(1)->GetRowId(), "abc");
    EXPECT_EQ(list.GetFileInfo(2)->GetRowId(), "row");

    auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(list.GetFileInfo(1));
    EXPECT_EQ(record->GetNewFileName(), L"b.txt");
    EXPECT_EQ(record->GetDownloadPath(), kDownloads);
    EXPECT_EQ(record->GetURL(0), L"https://dl.example/f");
    EXPECT_EQ(record->GetServerHost(), L"host");
    EXPECT_TRUE(record->IsSliceTransfer());

    CFileInfoList modes;
    ASSERT_TRUE(Add(modes, L"n", L"", "n", "", TRANSFER_MODE_NAS));
    ASSERT_TRUE(Add(modes, L"z", L"", "z", "", TRANSFER_MODE_COMPRESS, false));
    auto nas = std::dynamic_pointer_cast<CNasDownloadFileInfo>(modes.GetFileInfo(std::string("n")));
    ASSERT_NE(nas, nullptr);
    EXPECT_EQ(nas->GetNasDownloadFilePath(), L"");
    auto zipped = std::dynamic_pointer_cast<CDecompressFileInfo>(modes.GetFileInfo(std::string("z")));
    ASSERT_NE(zipped, nullptr);
    EXPECT_FALSE(zipped->IsCompress());
}

TEST(DownloadFileList, RefusedInsertsAndExclusionsReportFalse)
{
    CFileInfoList limited;
    limited.SetMaxFileCount(1);
    EXPECT_TRUE(Add(limited, L"a", L""));
    EXPECT_FALSE(Add(limited, L"b", L""));
    EXPECT_EQ(limited.FileInfoListCount(), 1);
    EXPECT_TRUE(limited.IsMaxFileCountError());

    CFileInfoList duplicates;
    EXPECT_TRUE(Add(duplicates, L"a", L"", "same"));
    EXPECT_FALSE(Add(duplicates, L"b", L"", "same"));
    EXPECT_FALSE(duplicates.IsMaxFileError());

    CFileInfoList excluded;
    std::wstring seenPath;
    std::wstring seenFolder;
    excluded.SetExcludeFileCallback([&](const std::wstring&, const std::wstring& path, const std::wstring&,
                                        const std::wstring& folder, std::uint64_t, std::int64_t, bool,
                                        std::wstring&) {
        seenPath = path;
        seenFolder = folder;
        return true;
    });
    EXPECT_FALSE(Add(excluded, L"a", L"sub"));
    EXPECT_EQ(excluded.FileInfoListCount(), 0);
    EXPECT_EQ(seenPath, kDownloads + L"/sub/a");
    EXPECT_EQ(seenFolder, kDownloads);
}
