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

// The reply in UTF-8 is the wide reply's text in UTF-8, byte for byte,
// with a result's files or without, whatever the page's texts hold.
TEST(PageJobPageTest, ReplyInUtf8IsTheWideReplyInUtf8)
{
    const struct {
        eWebpageTransferState state;
        std::wstring files;
        std::wstring controlId;
        std::wstring customError;
    } cases[] = {
        {WEBPAGE_TRANSFER_READY, L"[]", L"c1", L""},
        {WEBPAGE_TRANSFER_TRANSFERRING, L"[]", L"c1", L"\u00e9chec"},
        {WEBPAGE_TRANSFER_COMPLETE, kTrickyFiles, L"c1", L""},
        {WEBPAGE_TRANSFER_COMPLETE, LR"([{"name":"\u5b8c\u4e86 \U0001F600","size":1}])",
         LR"(x","files":null,")", L"\u30a8\u30e9\u30fc"},
        {WEBPAGE_TRANSFER_PAUSE, LR"([{"name":"p\u00e4use"}])", L"\u00fcber", L""},
        {WEBPAGE_TRANSFER_ERROR, kTrickyFiles, L"c1", L"e"},
    };
    for (const auto& one : cases) {
        CPageJobPage page;
        page.PublishResult(one.state, ResultOf(one.files));
        page.SetStatus(L"id", L"code", one.customError);
        PageReplyProgress progress;
        progress.fileCount = 2;
        progress.transferBytes = 3;
        PageReplyParts parts;
        parts.controlId = one.controlId;
        parts.transferId = "t\xc3\xa9";
        std::wstring wide;
        std::string utf8;
        EXPECT_EQ(page.StateReply(progress, parts, utf8), page.StateReply(progress, parts, wide));
        EXPECT_EQ(utf8, WideToUtf8(wide)) << WideToUtf8(one.files);
    }
}

// Once a run has ended its status stays: the engine's threads that are still
// winding down (a session that started a slice as the run ended) change it
// no more, an end in error tells the failure that ended the run, and the
// next run takes the engine's statuses again.
TEST(PageJobPageTest, AnEndedRunsStatusStaysUntilTheNextRun)
{
    const auto status = [](CPageJobPage& page) {
        std::wstring id, code, title;
        page.GetStatus(id, code, title);
        return id + L"|" + code + L"|" + title;
    };
    CPageJobPage page;
    page.SetFailureStatus(L"C56", L"cut");
    page.SetStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
    EXPECT_EQ(status(page), L"transferring||");

    const RunEnd failed = page.EndStatus(WEBPAGE_TRANSFER_ERROR, RunFailure{L"20003", L"changed", L"File"});
    EXPECT_EQ(failed.kind, RunEnd::Kind::Failed);
    EXPECT_EQ(failed.failure.code, L"20003");
    page.SetStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
    page.SetStatusId(TRANSFER_STATUS_ID_WAITING_SERVER);
    page.SetFailureStatus(L"C42", L"stopped");
    EXPECT_EQ(status(page), L"errorSocket|20003|File");

    // Without a failure the engine knows, the one given up on last tells it.
    page.Reset();
    page.SetFailureStatus(L"C7", L"refused");
    EXPECT_EQ(page.EndStatus(WEBPAGE_TRANSFER_ERROR, std::nullopt).failure.code, L"C7");
    EXPECT_EQ(status(page), L"errorSocket|C7|refused");

    page.Reset();
    page.SetStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
    EXPECT_EQ(page.EndStatus(WEBPAGE_TRANSFER_CANCEL, std::nullopt).kind, RunEnd::Kind::Cancelled);
    page.SetStatusId(TRANSFER_STATUS_ID_TRANSFER_COMPLETED);
    EXPECT_EQ(status(page), L"transferring||");
    EXPECT_EQ(page.EndStatus(WEBPAGE_TRANSFER_PAUSE, std::nullopt).kind, RunEnd::Kind::AsTheyStand);
}
