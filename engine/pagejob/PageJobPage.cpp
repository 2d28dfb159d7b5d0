#include "engine/pagejob/PageJobPage.h"

#include <utility>

#include "common/json/JsonWriter.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"

namespace {

void AddReplyText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(text.c_str(), allocator), allocator);
}

} // namespace

const wchar_t* WebpageTransferStateWord(eWebpageTransferState state)
{
    switch (state) {
    case WEBPAGE_TRANSFER_TRANSFERRING:
        return L"Transferring";
    case WEBPAGE_TRANSFER_COMPLETE:
        return L"Complete";
    case WEBPAGE_TRANSFER_CANCEL:
        return L"Cancel";
    case WEBPAGE_TRANSFER_PAUSE:
        return L"Pause";
    case WEBPAGE_TRANSFER_ERROR:
        return L"Error";
    default:
        return L"Ready";
    }
}

void CPageJobPage::Reset()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = WEBPAGE_TRANSFER_READY;
        m_endSeen = false;
    }
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_stopRetrying = false;
    m_runEnded = false;
}

eWebpageTransferState CPageJobPage::GetState()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void CPageJobPage::SetState(eWebpageTransferState state, const std::function<void()>& whileLocked)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = state;
    if (whileLocked)
        whileLocked();
}

void CPageJobPage::PublishResult(eWebpageTransferState state, PageResult result,
                                 const std::function<void()>& whileLocked)
{
    auto kept = std::make_shared<const PageResult>(std::move(result));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_results[state] = std::move(kept);
    m_state = state;
    m_endSeen = true;
    if (whileLocked)
        whileLocked();
}

void CPageJobPage::StoreResult(eWebpageTransferState state, PageResult result)
{
    auto kept = std::make_shared<const PageResult>(std::move(result));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_results[state] = std::move(kept);
}

void CPageJobPage::SetStateIfNoEnd(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_endSeen)
        m_state = state;
}

std::wstring CPageJobPage::ResultText(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const auto found = m_results.find(state);
    return found == m_results.end() ? std::wstring() : found->second->Text();
}

void CPageJobPage::SetStatus(const std::wstring& resourceId, const std::wstring& resourceCode,
                             const std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_resourceId = resourceId;
    m_resourceCode = resourceCode;
    m_customError = customError;
}

void CPageJobPage::SetStatusId(eTRANSFER_STATUS_ID id)
{
    const wchar_t* text = PageStatusIdText(id);
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (!text || m_runEnded)
        return;
    m_resourceId = text;
    m_resourceCode.clear();
    m_customError.clear();
}

void CPageJobPage::SetFailureStatus(const std::wstring& code, const std::wstring& title)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (m_runEnded)
        return;
    m_resourceId = L"errorSocket";
    m_resourceCode = code;
    m_customError = title;
}

RunEnd CPageJobPage::EndStatus(eWebpageTransferState state, const std::optional<RunFailure>& failure)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_runEnded = true;
    if (state == WEBPAGE_TRANSFER_CANCEL)
        return RunEnd::Cancelled();
    if (state != WEBPAGE_TRANSFER_ERROR)
        return RunEnd();
    if (failure) {
        m_resourceId = L"errorSocket";
        m_resourceCode = failure->code;
        m_customError = failure->title;
        return RunEnd::Failed(*failure);
    }
    if (m_resourceId == L"errorSocket")
        return RunEnd::Failed(RunFailure{m_resourceCode, std::wstring(), m_customError});
    return RunEnd::Failed(RunFailure());
}

void CPageJobPage::GetStatus(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    resourceId = m_resourceId;
    resourceCode = m_resourceCode;
    customError = m_customError;
}

void CPageJobPage::SetStopRetrying(bool value)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_stopRetrying = value;
}

bool CPageJobPage::StopRetrying()
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_stopRetrying;
}

std::wstring CPageJobPage::ReplyWithoutFiles(const PageReplyProgress& progress, const PageReplyParts& parts,
                                             eWebpageTransferState& state,
                                             std::shared_ptr<const PageResult>& result)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        state = m_state;
        const auto found = m_results.find(state);
        if (state != WEBPAGE_TRANSFER_READY && state != WEBPAGE_TRANSFER_TRANSFERRING &&
            found != m_results.end())
            result = found->second;
    }
    WDocument reply;
    reply.SetObject();
    WAllocator& allocator = reply.GetAllocator();
    AddReplyText(reply, L"controlID", parts.controlId, allocator);
    AddReplyText(reply, L"transferID", Utf8ToWide(parts.transferId), allocator);
    reply.AddMember(L"transferBytes", WValue().SetUint64(progress.transferBytes), allocator);
    reply.AddMember(L"totalBytes", WValue().SetUint64(progress.totalBytes), allocator);
    reply.AddMember(L"transferSpeed", WValue().SetUint64(progress.speed), allocator);
    reply.AddMember(L"totalFileCount", WValue(progress.fileCount), allocator);
    reply.AddMember(L"transferCompletedFileCount", WValue(progress.completedCount), allocator);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        WValue files(rapidjson::kArrayType);
        if (parts.transferringFiles && parts.transferringFiles(files, allocator))
            reply.AddMember(L"files", files, allocator);
    } else if (result) {
        // A final or paused state shows the files of its result, written
        // into the reply's text afterwards.
        reply.AddMember(L"files", WValue(), allocator);
    }
    AddReplyText(reply, L"transferState", WebpageTransferStateWord(state), allocator);
    AddReplyText(reply, L"client_ip", GetLocalIP(), allocator);
    std::wstring resourceId;
    std::wstring resourceCode;
    std::wstring customError;
    GetStatus(resourceId, resourceCode, customError);
    if (parts.listProgress)
        parts.listProgress(reply, allocator, resourceId);
    AddReplyText(reply, L"resourceID", resourceId, allocator);
    AddReplyText(reply, L"resourceCode", resourceCode, allocator);
    if (customError.empty())
        reply.AddMember(L"customError", WValue(), allocator);
    else
        AddReplyText(reply, L"customError", customError, allocator);
    reply.AddMember(L"stopRetrying", WValue(StopRetrying()), allocator);
    return WriteJson(reply);
}

namespace {

// Where a result's files go in the reply written without them: the first
// null "files" is that member, as every member before it is a number or a
// string, whose quotes are escaped. npos when the reply has none.
std::size_t FilesPlace(const std::wstring& reply)
{
    static const std::wstring member = L"\"files\":null";
    const std::size_t at = reply.find(member);
    return at == std::wstring::npos ? std::wstring::npos : at + member.size() - 4;
}

} // namespace

eWebpageTransferState CPageJobPage::StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                               std::wstring& out)
{
    eWebpageTransferState state;
    std::shared_ptr<const PageResult> result;
    out = ReplyWithoutFiles(progress, parts, state, result);
    const std::size_t cut = result ? FilesPlace(out) : std::wstring::npos;
    if (cut != std::wstring::npos) {
        // Written once at its full length: a result of 100,000 files is
        // hundreds of megabytes as wide text.
        std::wstring whole;
        whole.reserve(out.size() + result->Size());
        whole.append(out, 0, cut);
        result->ForEachPiece([&whole](std::string_view piece) { AppendUtf8AsWide(piece, whole); });
        whole.append(out, cut + 4, std::wstring::npos);
        out = std::move(whole);
    }
    return state;
}

eWebpageTransferState CPageJobPage::StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                               std::string& out)
{
    PageStateText pieces;
    const eWebpageTransferState state = StateReply(progress, parts, pieces);
    out = pieces.Joined();
    return state;
}

eWebpageTransferState CPageJobPage::StateReply(const PageReplyProgress& progress, const PageReplyParts& parts,
                                               PageStateText& out)
{
    eWebpageTransferState state;
    std::shared_ptr<const PageResult> result;
    // Only the members around the files are ever wide: the files are kept
    // in UTF-8 and go into the reply as they are.
    const std::wstring head = ReplyWithoutFiles(progress, parts, state, result);
    const std::size_t cut = result ? FilesPlace(head) : std::wstring::npos;
    out = PageStateText();
    if (cut == std::wstring::npos) {
        out.before = WideToUtf8(head);
        return state;
    }
    out.before = WideToUtf8(head.substr(0, cut));
    out.result = std::move(result);
    out.after = WideToUtf8(head.substr(cut + 4));
    return state;
}

void CPageJobPage::AddListProgress(WValue& reply, WAllocator& allocator, const std::wstring& resourceId,
                                   std::int32_t listed, std::int32_t requested)
{
    if (resourceId != L"makeTransferList" || requested <= 0)
        return;
    WValue progress(rapidjson::kObjectType);
    progress.AddMember(L"completedFileCount", WValue(listed), allocator);
    progress.AddMember(L"totalFileCount", WValue(requested), allocator);
    reply.AddMember(L"makeTransferList", progress, allocator);
}

RunEnd EndPageRun(CPageJobPage& page, eWebpageTransferState state, const CTransferManagerBaseThread* engine,
                  const CFileInfoList* list)
{
    std::optional<RunFailure> failure;
    if (state == WEBPAGE_TRANSFER_ERROR && engine)
        failure = engine->GetRunFailure();
    if (state == WEBPAGE_TRANSFER_ERROR && !failure && list)
        failure = FirstFailedFileOf(*list);
    return page.EndStatus(state, failure);
}
