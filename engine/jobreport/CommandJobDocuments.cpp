#include "engine/jobreport/CommandJobDocuments.h"

#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"

#include <algorithm>

ObjectBuilder& ObjectBuilder::Text(const wchar_t* name, const std::wstring& value)
{
    m_object.AddMember(WValue(name, m_allocator), WValue(value.c_str(), m_allocator), m_allocator);
    return *this;
}

ObjectBuilder& ObjectBuilder::Text(const std::wstring& name, const std::wstring& value)
{
    m_object.AddMember(WValue(name.c_str(), m_allocator), WValue(value.c_str(), m_allocator), m_allocator);
    return *this;
}

ObjectBuilder& ObjectBuilder::Number(const wchar_t* name, std::uint64_t value)
{
    m_object.AddMember(WValue(name, m_allocator), WValue(static_cast<std::uint64_t>(value)), m_allocator);
    return *this;
}

ObjectBuilder& ObjectBuilder::Flag(const wchar_t* name, bool value)
{
    m_object.AddMember(WValue(name, m_allocator), WValue(value), m_allocator);
    return *this;
}

std::wstring CommandFileState(const std::shared_ptr<CTransferFileInfo>& file, bool withPass)
{
    if (!file)
        return L"wait";
    if (file->IsTransferCompleted())
        return L"complete";
    if (file->IsTransferCancel())
        return L"cancel";
    if (file->IsTransferError())
        return L"error";
    if (withPass && file->IsTransferPass())
        return L"pass";
    return L"wait";
}

void AppendRunFailureTexts(ObjectBuilder& entry, const RunFailure& failure)
{
    entry.Text(L"errorCode", failure.code)
        .Text(L"errorMessage", failure.message)
        .Text(L"errorTitle", failure.title);
}

std::shared_ptr<CTransferFileInfo> AppendFailedFileTexts(ObjectBuilder& entry,
                                                         const std::shared_ptr<CTransferFileInfo>& record,
                                                         const std::shared_ptr<CFileInfoList>& ownList)
{
    std::shared_ptr<CTransferFileInfo> source = record;
    if (record && record->IsTransferError()) {
        const std::string id = record->GetUniqueId();
        if (ownList && ownList->HasUniqueId(id))
            if (auto own = std::dynamic_pointer_cast<CTransferFileInfo>(ownList->GetFileInfo(id)))
                source = own;
        entry.Text(L"errorCode", source->GetErrorCode())
            .Text(L"errorMessage", source->GetErrorMessage())
            .Text(L"errorTitle", source->GetErrorTitle());
    }
    return source;
}

void AppendCompletedFileValues(ObjectBuilder& entry, const std::shared_ptr<CTransferFileInfo>& record,
                               const std::shared_ptr<CFileInfoList>& ownList,
                               const std::map<std::wstring, std::wstring>& settingsPostData)
{
    const std::shared_ptr<CTransferFileInfo> source = AppendFailedFileTexts(entry, record, ownList);
    for (const auto& value : settingsPostData)
        entry.Text(value.first, value.second);
    if (!source)
        return;
    for (const auto& value : source->GetPostData())
        entry.Text(value.first, value.second);
    for (const auto& value : source->GetCustomValue())
        entry.Text(value.first, value.second);
}

void WalkFileRecords(
    std::int32_t storedCount,
    const std::function<std::vector<std::shared_ptr<CFileInfo>>(std::int32_t, std::int32_t)>& loadStored,
    const std::shared_ptr<CFileInfoList>& fileList,
    const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    constexpr std::int32_t kRowPage = 1000;
    std::int32_t count = storedCount;
    if (count == 0 && fileList)
        count = fileList->FileInfoListCount();
    for (std::int32_t start = 0; start < count;) {
        const std::int32_t n = std::min(kRowPage, count - start);
        std::vector<std::shared_ptr<CFileInfo>> page = loadStored(start, n);
        if (page.empty() && fileList)
            page = fileList->GetFileInfo(start, n);
        if (page.empty())
            break;
        for (const std::shared_ptr<CFileInfo>& file : page)
            if (file)
                visit(file);
        start += static_cast<std::int32_t>(page.size());
    }
}
