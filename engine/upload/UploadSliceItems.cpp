// The next slice of a file the worker holds, and its work item for the
// senders: a plain item reads the source file, an encrypted one the slice's
// encrypted copy, made here on the worker before the item exists.
#include <fcntl.h>

#include <algorithm>

#include "common/file/FolderHandle.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Utility.h"
#include "engine/filemodel/CompressFileSlice.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadEncryptSlice.h"
#include "engine/upload/UploadScheduleThread.h"

void CUploadScheduleThread::ResetSliceProgress(const std::shared_ptr<CUploadFileInfo>& file,
                                               const std::shared_ptr<CFileSlice>& slice)
{
    const std::int64_t bytes = slice->GetTransferBytes();
    if (bytes <= 0)
        return;
    file->DecTransferBytes(static_cast<std::uint64_t>(bytes));
    slice->DecTotalTransferBytes(bytes);
    DebitJob(static_cast<std::uint64_t>(bytes));
    slice->SetTransferBytes(0);
}

std::shared_ptr<CTransferItem>
CUploadScheduleThread::MakeTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                                        std::shared_ptr<CFileSlice>& slice, bool& last, bool& openFailed)
{
    if (!file->IsCrypt()) {
        if (!MakeFileSlice(file, slice, last))
            return nullptr;
        return MakeUploadTransferItem(file, slice, openFailed);
    }

    if (m_manager->GetTransferringThreadCount() < 1)
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_ENCRYPTING);
    CUploadEncryptSlice encryptor;
    encryptor.SetAhead(m_encryptAhead.get());
    encryptor.SetFileUser(m_propertyData->FileUserFor(file->GetFilePath()));
    encryptor.SetEncryptFolderPath(AppendPath(m_propertyData->GetResumeInfoPath(), std::wstring(L"encrypt")));
    if (const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file)) {
        encryptor.SetEncryptKey(encrypted->GetEncryptKey().data());
        encryptor.SetEncryptIV(encrypted->GetEncryptIV().data());
    }
    last = false;
    bool reused = false;
    slice = encryptor.Run(file, last, reused);
    if (!slice) {
        if (!last)
            openFailed = true;
        return nullptr;
    }
    if (reused)
        ResetSliceProgress(file, slice);
    return MakeEncryptTransferItem(file, slice, openFailed);
}

bool CUploadScheduleThread::MakeFileSlice(const std::shared_ptr<CUploadFileInfo>& file,
                                          std::shared_ptr<CFileSlice>& slice, bool& last)
{
    const std::uint64_t size = file->GetFileSize();
    const auto sliceSize = static_cast<std::uint64_t>(std::max<std::int64_t>(file->GetSliceSize(), 1));
    slice = file->GetNextTransferFileSlice(false);
    if (slice) {
        const std::uint64_t start = slice->GetTransferStartOffset();
        if (start >= size && start != 0) {
            last = true;
            return false;
        }
        if (size == 0 || slice->GetTransferEndOffset() >= size - 1)
            last = true;
        ResetSliceProgress(file, slice);
        return true;
    }
    for (;;) {
        const std::uint64_t start = file->GetNextTransferStartOffset();
        std::uint64_t end = size == 0 ? 0 : start - 1 + sliceSize;
        if (start >= size && start != 0) {
            last = true;
            return false;
        }
        if (size == 0) {
            last = true;
        } else if (end >= size - 1) {
            end = size - 1;
            last = true;
        }
        std::shared_ptr<CFileSlice> stored;
        if (!file->IsNewTransfer())
            stored = m_manager->CallbackLoadFileSliceDB(file, start);
        // A stored slice that does not lie in the file is not used: the
        // next start offset would not move past it.
        if (stored && (stored->GetTransferStartOffset() != start || stored->GetTransferEndOffset() < start ||
                       (size != 0 && stored->GetTransferEndOffset() >= size)))
            stored.reset();
        if (stored) {
            CreditJob(static_cast<std::uint64_t>(std::max<std::int64_t>(stored->GetTransferBytes(), 0)));
            slice = stored;
        } else {
            slice = std::make_shared<CFileSlice>();
            slice->SetTransferStartOffset(start);
            slice->SetTransferEndOffset(end);
        }
        file->InsertFileSlices(slice);
        // A stored slice the server holds whole: the next one is looked at.
        if (!slice->IsTransferCompleted())
            break;
        last = false;
    }
    ResetSliceProgress(file, slice);
    return true;
}

namespace {

// An item of the file's slice: its unique id and transfer range.
template <typename Item> std::shared_ptr<Item> NewItem(const CUploadFileInfo& file, const CFileSlice& slice)
{
    auto item = std::make_shared<Item>();
    item->SetUniqueId(file.GetUniqueId());
    item->SetTransferStartOffset(slice.GetTransferStartOffset());
    item->SetTransferEndOffset(slice.GetTransferEndOffset());
    return item;
}

// The item owns the file at path, opened for reading with the rights of the
// user it is for; false when it does not open.
bool OpenInto(CUploadTransferItem& item, const std::wstring& path, const CPropertyDataBase& settings)
{
    CTolvaneFile source;
    if (!OpenFileAsUser(path, O_RDONLY, settings.FileUserFor(path), source))
        return false;
    item.SetFileHandle(source);
    return true;
}

} // namespace

std::shared_ptr<CTransferItem>
CUploadScheduleThread::MakeUploadTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                                              const std::shared_ptr<CFileSlice>& slice, bool& openFailed)
{
    auto item = NewItem<CUploadTransferItem>(*file, *slice);
    if (!file->IsFolder() && !m_propertyData->IsDisableClientIO() &&
        !OpenInto(*item, file->GetFilePath(), *m_propertyData)) {
        openFailed = true;
        return nullptr;
    }
    return item;
}

std::shared_ptr<CTransferItem>
CUploadScheduleThread::MakeEncryptTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                                               const std::shared_ptr<CFileSlice>& slice, bool& openFailed)
{
    auto item = NewItem<CEncryptTransferItem>(*file, *slice);
    if (file->IsFolder())
        return item;
    const auto encrypted = std::dynamic_pointer_cast<CEncryptFileSlice>(slice);
    if (!encrypted ||
        !OpenInto(*item, file->GetFileSize() == 0 ? file->GetFilePath() : encrypted->GetEncryptFilePath(),
                  *m_propertyData)) {
        openFailed = true;
        return nullptr;
    }
    item->SetEncryptStartOffset(encrypted->GetEncryptStartOffset());
    item->SetEncryptEndOffset(encrypted->GetEncryptEndOffset());
    item->SetEncryptFilePath(encrypted->GetEncryptFilePath());
    item->SetBeginningEncryptIV(encrypted->GetBeginningEncryptIV().data());
    item->SetEncryptIV(encrypted->GetEncryptIV().data());
    return item;
}

std::shared_ptr<CTransferItem>
CUploadScheduleThread::MakeCompressTransferItem(const std::shared_ptr<CUploadFileInfo>& file,
                                                const std::shared_ptr<CFileSlice>& slice, bool& openFailed)
{
    auto item = NewItem<CCompressTransferItem>(*file, *slice);
    if (file->IsFolder())
        return item;
    const auto compressed = std::dynamic_pointer_cast<CCompressFileSlice>(slice);
    if (!compressed ||
        !OpenInto(*item, file->GetFileSize() == 0 ? file->GetFilePath() : compressed->GetCompressFilePath(),
                  *m_propertyData)) {
        openFailed = true;
        return nullptr;
    }
    item->SetCompressaFilePath(compressed->GetCompressFilePath());
    item->SetCompressStartOffset(compressed->GetCompressStartOffset());
    item->SetCompressEndOffset(compressed->GetCompressEndOffset());
    return item;
}
