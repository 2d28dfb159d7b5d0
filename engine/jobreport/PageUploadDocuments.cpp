#include "engine/jobreport/PageUploadDocuments.h"

#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/jobreport/FileEnds.h"

namespace {

void AddEntryText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator),
                     WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                     allocator);
}

void AddInt(WValue& object, const wchar_t* key, std::int64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(static_cast<int64_t>(value)), allocator);
}

void AddPairs(WValue& object, const std::map<std::wstring, std::wstring>& pairs, WAllocator& allocator)
{
    for (const auto& pair : pairs)
        object.AddMember(WValue(pair.first.c_str(), allocator), WValue(pair.second.c_str(), allocator),
                         allocator);
}

// "gz" of "a.tar.gz", "bashrc" of ".bashrc"; none without a dot.
std::wstring ExtensionWithoutDot(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::int64_t Divided(const boost::posix_time::time_duration& duration, std::int64_t divisor)
{
    if (duration.is_special())
        return 0;
    return duration.total_microseconds() / (divisor > 0 ? divisor : 1);
}

} // namespace

WValue PageUploadFileEntry(const std::shared_ptr<CFileInfo>& file,
                           const std::shared_ptr<CFileInfoList>& ownList,
                           const std::map<std::wstring, std::wstring>& settingsPostData,
                           ePageUploadEntry kind, bool firstCompleted, std::int64_t timeDivisor,
                           WAllocator& allocator, const RunEnd& end)
{
    const auto walked = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    const bool endEntry = kind != ePageUploadEntry::Transferring;
    const auto transfer = endEntry ? EndTellerOf(walked, ownList, true) : walked;
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    const std::wstring path = file->GetFilePath();
    WValue entry(rapidjson::kObjectType);
    if (endEntry) {
        AddEntryText(entry, L"transferType", L"upload", allocator);
        AddEntryText(entry, L"mode", L"upload", allocator);
    }
    AddEntryText(entry, L"fileID", Utf8ToWide(file->GetUniqueId()), allocator);
    AddEntryText(entry, L"rowID", Utf8ToWide(file->GetRowId()), allocator);
    AddEntryText(entry, L"boxId", Utf8ToWide(file->GetControlId()), allocator);
    AddEntryText(entry, L"uploadUrl", file->GetUrlToString(), allocator);
    if (endEntry)
        AddEntryText(entry, L"basePath", ParentFolderOf(path), allocator);
    AddEntryText(entry, L"clientFilePath", path, allocator);
    AddEntryText(entry, L"clientFileName", file->GetFileName(), allocator);
    if (endEntry) {
        AddEntryText(entry, L"filePath", path, allocator);
        AddEntryText(entry, L"printFileName", file->GetFileName(), allocator);
        AddEntryText(entry, L"fileExt", ExtensionWithoutDot(path), allocator);
    }
    AddEntryText(entry, L"rootName", upload ? upload->GetRootFolderName() : L"", allocator);
    const wchar_t* started = kind == ePageUploadEntry::Pause          ? L"pause"
                             : kind == ePageUploadEntry::Transferring ? L"transferring"
                                                                      : L"";
    std::wstring state = PageFileStateWord(transfer, started);
    const wchar_t* unfinished = kind == ePageUploadEntry::End ? UnfinishedFileWord(end) : nullptr;
    const bool failedWithRun = unfinished && state == L"wait" && end.kind == RunEnd::Kind::Failed;
    if (unfinished && state == L"wait")
        state = unfinished;
    AddEntryText(entry, L"fileState", state, allocator);
    entry.AddMember(L"fileSize", WValue(static_cast<uint64_t>(file->GetFileSize())), allocator);
    if (endEntry) {
        std::int64_t modified = 0;
        if (GetFileTimes(path, nullptr, &modified, nullptr))
            AddInt(entry, L"modificationTime", modified, allocator);
    }
    AddEntryText(entry, L"serverFilePath", upload ? upload->GetServerFilePath() : L"", allocator);
    AddEntryText(entry, L"serverFileName", transfer ? transfer->GetNewFileName() : L"", allocator);
    entry.AddMember(L"isFolder", WValue(file->IsFolder()), allocator);
    if (kind == ePageUploadEntry::End)
        entry.AddMember(L"firstTransferCompleted", WValue(firstCompleted), allocator);
    std::shared_ptr<CFileInfo> detail = file;
    if (transfer && transfer->IsTransferCompleted()) {
        AddInt(entry, L"totalTransferTime", Divided(transfer->GetTotalTransferTime(), timeDivisor),
               allocator);
        AddInt(entry, L"transferTime", Divided(transfer->GetFileTransferTime(), timeDivisor), allocator);
    } else if (transfer && transfer->IsTransferError()) {
        // The stored row may lag behind the job's own record of the file.
        if (endEntry && ownList && ownList->HasUniqueId(file->GetUniqueId()))
            if (std::shared_ptr<CFileInfo> own = ownList->GetFileInfo(file->GetUniqueId()))
                detail = own;
        const auto failed = std::dynamic_pointer_cast<CTransferFileInfo>(detail);
        AddEntryText(entry, L"errorCode", failed ? failed->GetErrorCode() : L"", allocator);
        AddEntryText(entry, L"errorMessage", failed ? failed->GetErrorMessage() : L"", allocator);
        AddEntryText(entry, L"errorTitle", failed ? failed->GetErrorTitle() : L"", allocator);
    } else if (failedWithRun) {
        AddEntryText(entry, L"errorCode", end.failure.code, allocator);
        AddEntryText(entry, L"errorMessage", end.failure.message, allocator);
        AddEntryText(entry, L"errorTitle", end.failure.title, allocator);
    }
    AddPairs(entry, settingsPostData, allocator);
    AddPairs(entry, detail->GetPostData(), allocator);
    if (const auto values = std::dynamic_pointer_cast<CTransferFileInfo>(detail))
        AddPairs(entry, values->GetCustomValue(), allocator);
    if (detail->IsCrypt()) {
        const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(detail);
        entry.AddMember(L"encryptFileSize",
                        WValue(static_cast<uint64_t>(encrypted ? encrypted->GetEncryptFileSize() : 0)),
                        allocator);
    }
    return entry;
}

std::uint64_t SmoothGraphSpeed(std::uint64_t lastShown, std::uint64_t measured)
{
    if (measured < lastShown * 90 / 100)
        return lastShown * 98 / 100;
    return measured;
}

const wchar_t* PageStatusIdText(eTRANSFER_STATUS_ID id)
{
    switch (id) {
    case TRANSFER_STATUS_ID_ENCRYPTING:
        return L"encrypt";
    case TRANSFER_STATUS_ID_DECRYPTING:
        return L"decrypt";
    case TRANSFER_STATUS_ID_TRANSFERRING:
        return L"transferring";
    case TRANSFER_STATUS_ID_WAITING_SERVER:
        return L"workingServer";
    case TRANSFER_STATUS_ID_TRANSFER_COMPLETED:
        return L"transferCompleted";
    default:
        return nullptr;
    }
}

std::wstring PageFileStateWord(const std::shared_ptr<CTransferFileInfo>& file, const wchar_t* startedWord)
{
    if (!file)
        return L"wait";
    if (file->IsTransferCompleted())
        return L"complete";
    if (file->IsTransferCancel())
        return L"cancel";
    if (file->IsTransferError())
        return L"error";
    if (file->IsTransferPass())
        return L"pass";
    if (*startedWord && file->IsTransferStart())
        return startedWord;
    return L"wait";
}
