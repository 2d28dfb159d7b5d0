#include "agent/traylink/TolvTrayTransferModule.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"

#include "common/util/TextConversion.h"
#include "engine/records/TransferInfo.h"

#include <limits>

namespace {

// UTF-8 of the id, without code points that are no Unicode scalar value.
std::string IdToUtf8(const std::wstring& id)
{
    std::wstring kept;
    kept.reserve(id.size());
    for (wchar_t c : id) {
        const std::uint32_t code = static_cast<std::uint32_t>(c);
        if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
            kept.push_back(c);
    }
    return WideToUtf8(kept);
}

} // namespace

std::int32_t CTolvTrayTransferModule::ReadTransferType(const std::wstring& text)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    if (at == text.size())
        return 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < L'0' || text[at] > L'9')
            return 0;
        value = value * 10 + (text[at] - L'0');
        if (value > limit)
            return 0;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string CTolvTrayTransferModule::QuoteIdList(const std::vector<std::string>& ids)
{
    std::string list;
    for (const std::string& id : ids) {
        if (!list.empty())
            list += ',';
        list += '\'';
        for (char c : id) {
            list += c;
            if (c == '\'')
                list += '\'';
        }
        list += '\'';
    }
    return list;
}

bool CTolvTrayTransferModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    const eTransferInfoType type =
        static_cast<eTransferInfoType>(ReadTransferType(GetValue(L"_transferType")));
    const std::string transferId = IdToUtf8(GetValue(L"_transferId"));
    // A tray reports only on its own user's transfers: another user's job
    // is no job to it.
    const TransferActor actor = TransferActor::Sender(connection->Sender());

    std::shared_ptr<CActivateTransferManagerThread> dispatcher = CActivateTransferManagerThread::Instance();
    bool taken = false;
    if (action == L"resultStart") {
        taken = dispatcher->DeliveryTransferStart(type, transferId, actor);
    } else if (action == L"resultCompleted") {
        taken = dispatcher->DeliveryTransferCompleted(type, transferId, GetValue(L"_param"), actor);
    } else if (action == L"resultCancel") {
        taken = dispatcher->DeliveryTransferCancel(type, transferId, GetValue(L"_param"), actor);
    } else if (action == L"resultError") {
        taken = dispatcher->DeliveryTransferError(type, transferId, GetValue(L"_param"), actor);
    } else if (action == L"resultPause") {
        taken = dispatcher->DeliveryTransferPause(type, transferId, actor);
    } else if (action == L"eraseTransferThread") {
        auto request = std::make_shared<CTransferInfo>(transferId);
        request->SetTransferInfoType(type);
        request->SetRequesterUid(actor.RecordUid());
        // A dispatcher without its relay notices has reported them missing.
        // The notices are of the agent's command uploads.
        const std::shared_ptr<CRelayCompletionNotices> notices = dispatcher->GetRelayNotices();
        if (notices && (actor.SeesAll() || dispatcher->HasActivateTransferId(transferId, actor))) {
            if (std::shared_ptr<CRelayCompletionNotice> notice = notices->GetRelayFileList(transferId))
                notices->Push(std::move(notice));
        }
        dispatcher->PushEraseTransfer(request);
        taken = true;
    } else if (action == L"getDownloadTransferIds") {
        m_result = QuoteIdList(dispatcher->GetDownloadTransferIds(transferId, actor));
        taken = true;
    }
    if (!taken)
        return false;
    WritePForm(connection, true, m_result);
    return true;
}
