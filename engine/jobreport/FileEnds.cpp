#include "engine/jobreport/FileEnds.h"

#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

bool HasEnd(const CTransferFileInfo& file, bool withPass)
{
    return file.IsTransferCompleted() || file.IsTransferCancel() || file.IsTransferError() ||
           (withPass && file.IsTransferPass());
}

} // namespace

std::shared_ptr<CTransferFileInfo> EndTellerOf(const std::shared_ptr<CTransferFileInfo>& walked,
                                               const std::shared_ptr<CFileInfoList>& ownList, bool withPass)
{
    if (!walked || HasEnd(*walked, withPass) || !ownList || !ownList->HasUniqueId(walked->GetUniqueId()))
        return walked;
    auto own = std::dynamic_pointer_cast<CTransferFileInfo>(ownList->GetFileInfo(walked->GetUniqueId()));
    return own && HasEnd(*own, withPass) ? own : walked;
}

const wchar_t* UnfinishedFileWord(const RunEnd& end)
{
    switch (end.kind) {
    case RunEnd::Kind::Cancelled:
        return L"cancel";
    case RunEnd::Kind::Failed:
        return L"error";
    default:
        return nullptr;
    }
}
