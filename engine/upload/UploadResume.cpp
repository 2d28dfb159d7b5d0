// Resume of a partly sent file from the server's description of what it
// holds: a record of the file's slices, or the list of a multipart upload's
// parts. The file's slices are rebuilt from it before its first slice of
// this run is cut, and the job's counters start at what was sent.
#include <algorithm>
#include <set>
#include <vector>

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/DuplicationFile.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadScheduleThread.h"

namespace {

// The slice restored at start: what the server holds, nothing of this run.
// A slice that claims more bytes than it has is taken as not sent.
std::shared_ptr<CFileSlice> RestoredSlice(std::uint64_t start, std::uint64_t end, std::uint64_t held,
                                          bool completed)
{
    auto slice = std::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    const std::uint64_t length = end >= start ? end - start + 1 : 0;
    if (held > length) {
        held = 0;
        completed = false;
    }
    slice->SetTransferCompleted(completed);
    slice->SetTotalTransferBytes(static_cast<std::int64_t>(held));
    slice->SetTransferBytes(0);
    return slice;
}

// The slices of one description, attached to the file at once so that a
// long list costs near-linear time. The first entry for a start offset holds.
class RestoredSlices {
public:
    bool Add(std::shared_ptr<CFileSlice> slice)
    {
        if (!m_starts.insert(slice->GetTransferStartOffset()).second)
            return false;
        m_held += static_cast<std::uint64_t>(slice->GetTotalTransferBytes());
        m_slices.push_back(std::move(slice));
        return true;
    }

    void AttachTo(CTransferFileInfo& file)
    {
        std::sort(m_slices.begin(), m_slices.end(), [](const auto& a, const auto& b) {
            return a->GetTransferStartOffset() < b->GetTransferStartOffset();
        });
        file.IncTransferBytes(m_held);
        file.AttachFileSlices(m_slices);
    }

private:
    std::set<std::uint64_t> m_starts;
    std::vector<std::shared_ptr<CFileSlice>> m_slices;
    std::uint64_t m_held = 0;
};

// The end of a restored slice: where a slice cut at start ends.
std::uint64_t RestoredEnd(std::uint64_t start, std::uint64_t sliceSize, std::uint64_t fileSize)
{
    if (fileSize == 0)
        return 0;
    return std::min(start - 1 + sliceSize, fileSize - 1);
}

} // namespace

bool CUploadScheduleThread::LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                                           const std::wstring& resumeInfo)
{
    if (!file)
        return false;
    if (file->IsNewTransfer()) {
        DebitJob(file->GetTransferBytes());
        file->ClearFileSlice();
        m_manager->CallbackInsertFileSlicesDB(file);
        return false;
    }
    const auto fallback = [&] {
        if (m_propertyData->GetDuplicationFile() != DUPLICATION_FILE_RELAY)
            return false;
        CreditJob(file->GetTransferBytes());
        return true;
    };
    if (resumeInfo.empty())
        return fallback();

    WDocument document;
    if (!ParseJson(document, resumeInfo)) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tresume information unreadable");
        return false;
    }
    const std::uint64_t fileSize = file->GetFileSize();
    const std::int64_t sliceSizeSetting = file->GetSliceSize();
    const std::uint64_t sliceSize = sliceSizeSetting > 0 ? static_cast<std::uint64_t>(sliceSizeSetting) : 1;

    if (!document.IsArray()) {
        const std::string transferId = JsonValueToString(JsonMember(document, L"transferId"), std::string());
        const std::wstring fileName =
            JsonValueToWideString(JsonMember(document, L"fileName"), std::wstring());
        const std::uint64_t size = JsonValueToUIntmax_t(JsonMember(document, L"fileSize"), 0);
        if (transferId != m_propertyData->GetTransferId() || fileName != file->GetFileName() ||
            size != fileSize)
            return fallback();
        DebitJob(file->GetTransferBytes());
        file->ClearFileSlice();
        const WValue& slices = JsonMember(document, L"fileSliceList");
        if (slices.IsArray()) {
            RestoredSlices restored;
            for (const WValue& entry : slices.GetArray()) {
                const std::uint64_t start =
                    JsonValueToUIntmax_t(JsonMember(entry, L"transferStartOffset"), 0);
                std::uint64_t end = JsonValueToUIntmax_t(JsonMember(entry, L"transferEndOffset"), 0);
                const std::uint64_t held = JsonValueToUIntmax_t(JsonMember(entry, L"totalTransferBytes"), 0);
                const bool completed = JsonValueToBool(JsonMember(entry, L"transferCompleted"), false);
                if (fileSize != 0)
                    end = RestoredEnd(start, sliceSize, fileSize);
                if (start < fileSize || start == 0)
                    restored.Add(RestoredSlice(start, end, held, completed));
            }
            restored.AttachTo(*file);
            CreditJob(file->GetTransferBytes());
        }
        return true;
    }

    DebitJob(file->GetTransferBytes());
    file->ClearFileSlice();
    m_manager->CallbackInsertFileSlicesDB(file);
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    RestoredSlices restored;
    for (const WValue& entry : document.GetArray()) {
        const std::int32_t partNumber = JsonValueToInt(JsonMember(entry, L"partNum"), 0);
        const std::wstring eTag = JsonValueToWideString(JsonMember(entry, L"eTag"), std::wstring());
        const std::uint64_t held = JsonValueToUIntmax_t(JsonMember(entry, L"size"), 0);
        // Checked before the multiplication: a part before the first or
        // beyond the file is dropped, and no product can overflow.
        if (partNumber < 1)
            continue;
        const auto index = static_cast<std::uint64_t>(partNumber - 1);
        if (fileSize != 0 && index > (fileSize - 1) / sliceSize)
            continue;
        if (fileSize == 0 && index != 0)
            continue;
        const std::uint64_t start = index * sliceSize;
        const std::uint64_t end = RestoredEnd(start, sliceSize, fileSize);
        const std::uint64_t length = end - start + 1;
        std::shared_ptr<CFileSlice> slice = RestoredSlice(start, end, held, held == length);
        slice->SetETag(eTag);
        // The completion request names every part by its ETag.
        if (restored.Add(slice) && upload && slice->IsTransferCompleted())
            upload->SetETag(start, eTag);
    }
    restored.AttachTo(*file);
    CreditJob(file->GetTransferBytes());
    return true;
}
