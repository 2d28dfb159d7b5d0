#include "agent/webpage/PageTransferActions.h"

#include "agent/dispatcher/PageTransferDispatcher.h"
#include "agent/traylink/TolvtrayManager.h"

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

constexpr std::int32_t kErrorParams = 2;                     // "_param" unreadable, or no download folder
constexpr std::int32_t kErrorRequest = REQUEST_ERROR_STATUS; // no mode, or a request the record cannot load

InstallSlot<CPageTransferDispatcher>& DispatcherSlot()
{
    static InstallSlot<CPageTransferDispatcher> slot("page transfer dispatcher");
    return slot;
}

std::wstring TransferParamText(const WValue& params, const wchar_t* key)
{
    return JsonValueToWideString(JsonMember(params, key), L"");
}

std::string TransferId(const WValue& params)
{
    return JsonValueToString(JsonMember(params, L"transferID"), "");
}

bool IsTransferAction(const WValue& params, const wchar_t* action)
{
    return TransferParamText(params, L"action") == action;
}

template <typename Record> void FillFromPage(Record& record, const PageRequester& page)
{
    record.SetOrigin(page.origin);
    record.SetReferer(page.referer);
    record.SetTrayUserName(page.userName);
    if (page.sender)
        record.SetRequester(*page.sender);
}

// A transfer names local files: it is started only for a known sender.
bool SenderKnown(const PageRequester& page)
{
    if (page.sender)
        return true;
    LogErrorLine("page transfer refused: its sender is not known");
    return false;
}

// Loads the rest of the record and applies the mode ("NV?" keeps what the
// page asked for); false with code 3 when the parameters do not load.
template <typename Record>
bool LoadRecord(Record& record, const std::wstring& mode, const wchar_t* keepMode, std::int32_t& code)
{
    if (!record.LoadFromParams()) {
        code = kErrorRequest;
        return false;
    }
    if (mode != keepMode)
        record.SetNormalTransfer();
    return true;
}

} // namespace

std::shared_ptr<CPageTransferDispatcher> PageDispatcher()
{
    return DispatcherSlot().Get();
}

void InstallPageTransferDispatcher(std::shared_ptr<CPageTransferDispatcher> dispatcher)
{
    DispatcherSlot().Install(std::move(dispatcher));
}

bool StartPageUpload(WDocument&& params, std::wstring&& paramsText, const PageRequester& page,
                     std::int32_t& code)
{
    if (!IsTransferAction(params, L"upload"))
        return true;
    if (!SenderKnown(page))
        return false;
    const std::wstring mode = TransferParamText(params, L"mode");
    if (mode.empty()) {
        code = kErrorRequest;
        return false;
    }
    auto record = std::make_shared<CWebpageTransferInfo>(TransferId(params));
    FillFromPage(*record, page);
    record->AdoptRequestParams(std::move(paramsText), std::move(params));
    if (!LoadRecord(*record, mode, L"NVU", code))
        return false;
    const std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    dispatcher->PushStartWebpageUpload(record);
    return true;
}

bool StartPageDownload(WDocument&& params, std::wstring&& paramsText, const PageRequester& page,
                       std::int32_t& code)
{
    std::string text = WideToUtf8(paramsText);
    std::wstring().swap(paramsText);
    return StartPageDownload(std::move(params), std::move(text), page, code);
}

bool StartPageDownload(WDocument&& params, std::string&& paramsText, const PageRequester& page,
                       std::int32_t& code)
{
    if (!IsTransferAction(params, L"download"))
        return true;
    if (!SenderKnown(page))
        return false;
    const std::wstring mode = TransferParamText(params, L"mode");
    if (mode.empty()) {
        code = kErrorRequest;
        return false;
    }
    if (TransferParamText(params, L"downloadPath").empty()) {
        code = kErrorParams;
        return false;
    }
    auto record = std::make_shared<CWebpageDownloadTransferInfo>(TransferId(params));
    FillFromPage(*record, page);
    if (JsonValueToBool(JsonMember(params, L"useExecute"), false)) {
        record->IsExecute(true);
        record->IsRealExecuteFile(true);
    }
    record->AdoptRequestParams(std::move(paramsText), std::move(params));
    if (!LoadRecord(*record, mode, L"NVD", code))
        return false;
    const std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    dispatcher->PushStartWebpageDownload(record);
    return true;
}

bool StartImmediateOpen(const WValue& params, const PageRequester& page, std::int32_t& code)
{
    if (!IsTransferAction(params, L"immediateOpen") || !SenderKnown(page))
        return false;
    const std::wstring mode = TransferParamText(params, L"mode");
    if (mode.empty()) {
        code = kErrorRequest;
        return false;
    }
    const std::wstring temporary = CTolvtrayManager::Instance()->SendGetTempDirectoryPath(page.userName);
    if (temporary.empty())
        return false;
    const std::wstring folder = AppendPath(temporary, CreateUUIDWideString());
    // A folder the page named itself comes first and is the one used.
    WDocument rewritten;
    CopyJsonValue(rewritten, params, rewritten.GetAllocator());
    rewritten.AddMember(WValue(L"downloadPath", rewritten.GetAllocator()),
                        WValue(folder.c_str(), rewritten.GetAllocator()), rewritten.GetAllocator());
    auto record = std::make_shared<CWebpageDownloadTransferInfo>(TransferId(params));
    record->SetRequestParams(WriteJson(rewritten));
    FillFromPage(*record, page);
    record->IsExecute(true);
    record->IsRealExecuteFile(true);
    std::int32_t loadCode = 0;
    if (!LoadRecord(*record, mode, L"NVD", loadCode))
        return false;
    const std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    dispatcher->PushStartWebpageDownload(record);
    return true;
}

bool ReadPageTransferState(PageTransferKind kind, const WValue& params, const wchar_t* action,
                           const std::optional<LocalUser>& sender, PageStateText& document)
{
    if (!IsTransferAction(params, action))
        return false;
    document = PageStateText();
    std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    const TransferActor actor = TransferActor::Sender(sender);
    return kind == PageTransferKind::Upload
               ? dispatcher->GetWebpageUploadTransferStateUtf8(TransferId(params), actor, document)
               : dispatcher->GetWebpageDownloadTransferStateUtf8(TransferId(params), actor, document);
}

bool PauseOrCancelPageTransfer(PageTransferKind kind, const WValue& params, const wchar_t* action, bool pause,
                               const std::optional<LocalUser>& sender, bool& hasTransferId)
{
    if (!IsTransferAction(params, action))
        return false;
    const std::string transferId = TransferId(params);
    std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    // The record carries its sender, whom the dispatcher judges again when
    // it takes the item.
    const TransferActor actor = TransferActor::Sender(sender);
    if (kind == PageTransferKind::Upload) {
        hasTransferId = dispatcher->HasWebpageUploadTransferID(transferId, actor);
        if (!hasTransferId)
            return true;
        auto record = std::make_shared<CWebpageTransferInfo>(transferId);
        record->SetRequesterUid(actor.RecordUid());
        if (pause)
            dispatcher->PushPauseWebpageUpload(record);
        else
            dispatcher->PushTerminateWebpageUpload(record);
        return true;
    }
    hasTransferId = dispatcher->HasWebpageDownloadTransferID(transferId, actor);
    if (!hasTransferId)
        return true;
    auto record = std::make_shared<CWebpageDownloadTransferInfo>(transferId);
    record->SetRequesterUid(actor.RecordUid());
    if (pause)
        dispatcher->PushPauseWebpageDownload(record);
    else
        dispatcher->PushTerminateWebpageDownload(record);
    return true;
}

bool AddPageUploadFiles(const WValue& params, const std::wstring& paramsText,
                        const std::optional<LocalUser>& sender)
{
    if (!IsTransferAction(params, L"addUploadFiles"))
        return false;
    const std::string transferId = TransferId(params);
    std::shared_ptr<CPageTransferDispatcher> dispatcher = PageDispatcher();
    if (!dispatcher)
        return false;
    // The files are read with the rights of the upload's own sender: no
    // other user's upload takes them.
    if (!dispatcher->AddUploadFiles(transferId, TransferActor::Sender(sender), paramsText)) {
        LogErrorLine("files refused: no upload " + LogExcerpt(transferId) + " runs for " +
                     LogExcerpt(WideToUtf8(paramsText)));
        return false;
    }
    return true;
}
