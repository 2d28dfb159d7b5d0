#include "engine/uploadjob/PageUploadArchive.h"

#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/uploadjob/UploadPacking.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

void LogArchive(const std::string& transferId, const std::wstring& text)
{
    LogErrorLine(L"PageUploadArchive\t" + Utf8ToWide(transferId) + L"\t" + text);
}

// The last element of a path without its extension ("a" of "/home/u/a.txt").
std::wstring StemOf(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return Utf8ToWide(fs::path(WideToUtf8(path)).stem().string());
}

} // namespace

ePageArchiveBatch CPageUploadArchive::AddBatch(const WValue& files, bool lastFiles,
                                               const std::wstring& resumeInfoFolder,
                                               const std::wstring& jobFolderName,
                                               const std::string& transferId,
                                               const std::function<bool()>& isTerminate,
                                               const std::optional<LocalUser>& sourceUser)
{
    if (!files.IsArray() || files.Empty()) {
        LogArchive(transferId,
                   L"the files of a compressed batch are not a non-empty JSON array: nothing packed");
        return ePageArchiveBatch::Failed;
    }
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (!m_open) {
        const WValue& first = files[0];
        const std::wstring firstPath = first.IsObject()
                                           ? JsonValueToWideString(JsonMember(first, L"filePath"), L"")
                                           : JsonValueToWideString(first, L"");
        std::wstring stem = StemOf(firstPath);
        if (stem.empty())
            stem = L"archive";
        const std::wstring folder = AppendPath(UploadArchiveFolder(resumeInfoFolder), jobFolderName);
        if (!MakePrivateFolders(WideToUtf8(folder))) {
            LogArchive(transferId, L"cannot make the archive folder " + folder);
            return ePageArchiveBatch::Failed;
        }
        if (!m_archive.Create(AppendPath(folder, stem + L".zip")))
            return ePageArchiveBatch::Failed;
        m_open = true;
        db->CreateVirtualFileInfoTable(transferId, true);
    }
    UploadPackingHooks hooks;
    hooks.isTerminate = isTerminate;
    hooks.sourceUser = sourceUser;
    hooks.recordEntry = [&](const PackedUploadEntry& entry) {
        const std::wstring yelInfo =
            entry.fromObject && entry.yelInfo.empty() ? std::wstring(L"null") : entry.yelInfo;
        db->InsertVirutalFileInfo(transferId, entry.fileId, entry.rowId, entry.boxId, entry.sourcePath,
                                  entry.entryName, entry.size, entry.isFolder, yelInfo);
    };
    switch (PackUploadEntries(files, m_archive, hooks)) {
    case eUploadPackResult::Stopped:
        m_open = false;
        return ePageArchiveBatch::Stopped;
    case eUploadPackResult::Failed:
        m_open = false;
        return ePageArchiveBatch::Failed;
    case eUploadPackResult::Packed:
        break;
    }
    if (!lastFiles)
        return ePageArchiveBatch::Open;
    m_open = false;
    return m_archive.Finish() ? ePageArchiveBatch::Finished : ePageArchiveBatch::Failed;
}
