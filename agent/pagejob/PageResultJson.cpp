#include "agent/pagejob/PageResultJson.h"

#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"

#include <algorithm>
#include <functional>

void AddJsonText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator),
                     WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                     allocator);
}

void AddJsonInt64(WValue& object, const wchar_t* key, std::int64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue().SetInt64(value), allocator);
}

void AddJsonBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value), allocator);
}

void AddJsonPairs(WValue& object, const std::map<std::wstring, std::wstring>& pairs, WAllocator& allocator)
{
    for (const auto& pair : pairs)
        AddJsonText(object, pair.first.c_str(), pair.second, allocator);
}

void WalkTransferFiles(std::int32_t storedCount, const StoredFileBatch& stored, const CFileInfoList& list,
                       const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    const std::int32_t count = storedCount > 0 ? storedCount : list.FileInfoListCount();
    std::int32_t position = 0;
    while (position < count) {
        const std::int32_t size = std::min<std::int32_t>(1000, count - position);
        std::vector<std::shared_ptr<CFileInfo>> batch =
            storedCount > 0 ? stored(position, size) : std::vector<std::shared_ptr<CFileInfo>>();
        if (batch.empty())
            batch = list.GetFileInfo(position, size);
        if (batch.empty())
            return;
        for (const std::shared_ptr<CFileInfo>& file : batch) {
            if (file)
                visit(file);
        }
        position += static_cast<std::int32_t>(batch.size());
    }
}

std::wstring FileStateWord(const CFileInfo& file, const wchar_t* startedWord)
{
    const auto* transfer = dynamic_cast<const CTransferFileInfo*>(&file);
    if (!transfer)
        return L"wait";
    if (transfer->IsTransferCompleted())
        return L"complete";
    if (transfer->IsTransferCancel())
        return L"cancel";
    if (transfer->IsTransferError())
        return L"error";
    if (transfer->IsTransferPass())
        return L"pass";
    if (startedWord && *startedWord && transfer->IsTransferStart())
        return startedWord;
    return L"wait";
}
