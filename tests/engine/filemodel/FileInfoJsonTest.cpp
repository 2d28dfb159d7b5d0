#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

WDocument Parse(const wchar_t* text)
{
    WDocument document;
    document.Parse(text);
    return document;
}

} // namespace

TEST(FileInfoJson, UrlSetAcceptsOneUrlOrAnArrayAndRendersInSetOrder)
{
    struct Case {
        std::vector<std::wstring> inputs;
        std::wstring first;
        std::wstring rendered;
    };
    const Case cases[] = {
        {{L"https://b.example/up"}, L"https://b.example/up", L"https://b.example/up"},
        {{LR"(["https://z/","https://a/"])"}, L"https://a/", LR"(["https://a/","https://z/"])"},
        {{LR"(["https://a/","https://a/",""])"}, L"https://a/", L"https://a/"},
        {{L"[]"}, L"", L""},
        {{L"null"}, L"", L""},
        {{L""}, L"", L""}, // the empty URL is stored, and renders as the empty text
        {{L"https://x/", L"https://w/"}, L"https://w/", LR"(["https://w/","https://x/"])"},
    };
    for (const auto& c : cases) {
        CFileInfo file;
        for (const auto& input : c.inputs) {
            file.SetURL(input);
        }
        EXPECT_EQ(file.GetURL(0), c.first) << c.inputs.front();
        EXPECT_EQ(file.GetUrlToString(), c.rendered) << c.inputs.front();
    }

    CFileInfo three;
    three.SetURL(LR"(["c","a","b"])");
    EXPECT_EQ(three.GetURL(4), L"b");
    EXPECT_EQ(CFileInfo().GetURL(3), L"");

    // Records of one listing share its set; adding to one leaves the others.
    const CFileInfo::URLSet listed = CFileInfo::URLsOfText(L"https://b/");
    CFileInfo first;
    CFileInfo second;
    first.AddURLs(listed);
    second.AddURLs(listed);
    first.SetURL(L"https://a/");
    EXPECT_EQ(first.GetUrlToString(), LR"(["https://a/","https://b/"])");
    EXPECT_EQ(second.GetUrlToString(), L"https://b/");
    EXPECT_EQ(*listed, std::set<std::wstring>{L"https://b/"});
}

TEST(FileInfoJson, PostDataStoresValueTextsAndRendersThemAsStrings)
{
    CFileInfo file;
    file.SetPostData(std::wstring(LR"({"s":"x\"y","n":12,"t":true,"z":null,"a":[1],"o":{"k":1}})"));
    const auto map = file.GetPostData();
    ASSERT_EQ(map.size(), 6u);
    EXPECT_EQ(map.at(L"s"), L"x\"y");
    EXPECT_EQ(map.at(L"n"), L"12");
    EXPECT_EQ(map.at(L"t"), L"true");
    EXPECT_EQ(map.at(L"z"), L"");
    EXPECT_EQ(map.at(L"a"), L"");
    EXPECT_EQ(map.at(L"o"), LR"({"k":1})");
    EXPECT_EQ(file.GetPostDataToString(),
              R"({"a":"","n":"12","o":"{\"k\":1}","s":"x\"y","t":"true","z":""})");

    // Not an object, or not JSON: nothing changes. A known name is replaced.
    file.SetPostData(std::wstring(L"[1,2]"));
    file.SetPostData(std::wstring(L"not json"));
    file.SetPostData(Parse(LR"({"n":"13"})"));
    EXPECT_EQ(file.GetPostDataSize(), 6);
    EXPECT_EQ(file.GetPostData().at(L"n"), L"13");

    // A rendering given back to the setter yields the same map.
    CFileInfo copy;
    copy.SetPostData(Utf8ToWide(file.GetPostDataToString()));
    EXPECT_EQ(copy.GetPostData(), file.GetPostData());
}

TEST(FileInfoJson, EmptyMapsRenderAsEmptyTextOrBraces)
{
    CTransferFileInfo file;
    EXPECT_EQ(file.GetPostDataToString(), "");
    EXPECT_EQ(file.GetYelInfoToString(), "{}");
    EXPECT_EQ(file.GetCustomValueToString(), "{}");
}

TEST(FileInfoJson, CustomValueKeepsBareTextAndIgnoresOtherJson)
{
    struct Case {
        std::wstring text;
        int size;
    };
    const Case cases[] = {{L"", 0},    {L"\"s\"", 0},      {L"5", 0},
                          {L"[1]", 0}, {L"plain text", 1}, {LR"({"a":"1","b":2})", 2}};
    for (const auto& c : cases) {
        CTransferFileInfo file;
        file.SetCustomValue(c.text);
        EXPECT_EQ(file.GetCustomValueSize(), c.size) << c.text;
    }
    CTransferFileInfo file;
    file.SetCustomValue(L"plain text");
    EXPECT_EQ(file.GetCustomValue(L"customValue"), L"plain text");
    EXPECT_EQ(file.GetCustomValue(L"absent"), L"");
}

TEST(FileInfoJson, PartETagsFollowPartNumbersAndSkipEmptyTags)
{
    CUploadFileInfo file;
    file.SetSliceSize(1 << 20);
    file.SetETag(2u << 20, L"e3");
    file.SetETag(0, L"old");
    file.SetETag(1u << 20, L"");
    file.SetETag(0, L"e1");
    EXPECT_EQ(file.GetPartETags(), LR"([{"index":1,"eTag":"e1"},{"index":3,"eTag":"e3"}])");

    CUploadFileInfo empty;
    empty.SetETag(0, L"");
    EXPECT_EQ(empty.GetPartETags(), L"");
}

TEST(FileInfoJson, ResumeRecordListsEverySliceInOrder)
{
    CDownloadFileInfo file;
    EXPECT_EQ(file.GetResumeDownloadFileInfo(L"t1"), L"");

    file.SetFilePath(L"/d/a.txt");
    file.SetFileName(L"a.txt");
    file.SetFileSize(200);
    for (std::uint64_t start : {100u, 0u}) {
        auto slice = std::make_shared<CDownloadFileSlice>();
        slice->SetTransferStartOffset(start);
        slice->SetTransferEndOffset(start + 99);
        slice->SetTotalTransferBytes(start == 0 ? 100 : 7);
        slice->SetTransferCompleted(start == 0);
        file.InsertFileSlices(slice);
    }
    EXPECT_EQ(
        file.GetResumeDownloadFileInfo(L"t1"),
        LR"({"transferId":"t1","filePath":"/d/a.txt","fileName":"a.txt","fileSize":200,"isFolder":false,)"
        LR"("fileSliceList":[{"transferStartOffset":0,"transferEndOffset":99,"totalTransferBytes":100,)"
        LR"("downloadCompleted":true},{"transferStartOffset":100,"transferEndOffset":199,)"
        LR"("totalTransferBytes":7,"downloadCompleted":false}]})");
}
