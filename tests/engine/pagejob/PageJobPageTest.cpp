#include "engine/pagejob/PageJobPage.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"

namespace {

const std::wstring kTrickyFiles = LR"([{"name":"a \"files\":null","size":1},{"name":"b","size":2}])";

PageResult ResultOf(const std::wstring& files)
{
    PageResult result;
    result.files = WideToUtf8(files);
    return result;
}

// A reply's "files" written on its own, or "(none)" when the reply has no
// such member.
std::wstring FilesOfReply(CPageJobPage& page, const std::wstring& controlId = L"c1")
{
    PageReplyParts parts;
    parts.controlId = controlId;
    parts.transferId = "t1";
    std::wstring text;
    page.StateReply(PageReplyProgress{}, parts, text);
    WDocument reply;
    EXPECT_TRUE(ParseJson(reply, text)) << text;
    if (!reply.IsObject() || !reply.HasMember(L"files"))
        return L"(none)";
    return WriteJson(reply[L"files"]);
}

} // namespace

// The result text is the document {"files": [...]} as written whole.
TEST(PageJobPageTest, ResultTextIsTheDocumentOfItsFiles)
{
    for (const std::wstring& files : {std::wstring(L"[]"), kTrickyFiles}) {
        WDocument document;
        document.SetObject();
        WDocument parsed;
        ASSERT_TRUE(ParseJson(parsed, files));
        document.AddMember(L"files", WValue(parsed, document.GetAllocator()), document.GetAllocator());
        EXPECT_EQ(ResultOf(files).Text(), WriteJson(document));
    }
}

// An ended or paused job's reply shows the files of its state's result,
// poll after poll, whatever the page's own texts hold; a result stored
// anew replaces them, and a state without a result shows none.
TEST(PageJobPageTest, ReplyShowsTheFilesOfTheStateResult)
{
    CPageJobPage page;
    EXPECT_EQ(FilesOfReply(page), L"(none)");
    page.PublishResult(WEBPAGE_TRANSFER_COMPLETE, ResultOf(kTrickyFiles));
    for (int poll = 0; poll < 2; ++poll) {
        EXPECT_EQ(FilesOfReply(page), kTrickyFiles);
        EXPECT_EQ(FilesOfReply(page, LR"(x","files":null,")"), kTrickyFiles);
    }
    EXPECT_EQ(page.ResultText(WEBPAGE_TRANSFER_COMPLETE), L"{\"files\":" + kTrickyFiles + L"}");

    page.PublishResult(WEBPAGE_TRANSFER_PAUSE, ResultOf(LR"([{"name":"first"}])"));
    EXPECT_EQ(FilesOfReply(page), LR"([{"name":"first"}])");
    page.StoreResult(WEBPAGE_TRANSFER_PAUSE, ResultOf(LR"([{"name":"second"}])"));
    EXPECT_EQ(FilesOfReply(page), LR"([{"name":"second"}])");
    page.StoreResult(WEBPAGE_TRANSFER_COMPLETE, ResultOf(L"[]"));
    EXPECT_EQ(FilesOfReply(page), LR"([{"name":"second"}])");
    page.SetState(WEBPAGE_TRANSFER_COMPLETE);
    EXPECT_EQ(FilesOfReply(page), L"[]");
    page.SetState(WEBPAGE_TRANSFER_ERROR);
    EXPECT_EQ(FilesOfReply(page), L"(none)");
}
