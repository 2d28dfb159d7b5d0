// The tray upload job's file list: the request's items listed directly (a
// folder with content announced to the engine's file-info producer, which
// walks it while the upload runs), or packed into one archive that becomes
// the only listed file; and the exclusion rule every file passes.

#include "tray/jobs/UploadThread.h"

#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/records/TransferInfo.h"
#include "engine/uploadjob/ScheduleFileStore.h"
#include "engine/uploadjob/UploadFileFilter.h"
#include "engine/uploadjob/UploadPacking.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <array>

namespace fs = boost::filesystem;

namespace {

void LogFileList(const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CUploadThread\t" + text + L"\r\n", 1);
}

std::wstring ParentOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring LastComponent(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

template <std::size_t Size>
std::array<unsigned char, Size> CopyBytes(const unsigned char* bytes)
{
    std::array<unsigned char, Size> copy{};
    std::copy(bytes, bytes + Size, copy.begin());
    return copy;
}

// The schedules' monitored-file stores of this process.
class CProcessScheduleFiles : public CScheduleFileStore {
public:
    bool IsNewRealTimeFile(const std::string& scheduleId, const std::wstring& path, std::uint64_t size) override
    {
        return CRealTimeScheduleThread::IsNewFile(scheduleId, path, size);
    }
    bool SelectFileSize(const std::string& scheduleId, const std::wstring& path, std::uint64_t& size) override
    {
        CFileData row;
        if (!CFileDBManager::Instance()->SelectFileData(scheduleId, path, row))
            return false;
        size = row.GetFileSize();
        return true;
    }
};

} // namespace

bool CUploadThread::ExcludeFile(const std::wstring&, const std::wstring& path, const std::wstring& name,
                                const std::wstring&, std::uint64_t size, std::int64_t, bool, std::wstring&)
{
    CProcessScheduleFiles schedules;
    return ExcludeUploadFile(*m_transferInfo, schedules, path, name, size);
}

bool CUploadThread::MakeFileList(const WValue& files, bool last)
{
    const std::wstring transferServer = m_transferInfo->GetTransferServer();
    const std::wstring viaUrl = m_transferInfo->GetViaUrl();
    if (transferServer.empty()) {
        LogFileList(L"no transfer server in request " + Utf8ToWide(m_transferInfo->GetTransferId()));
        return false;
    }
    if (m_fileInfoList && m_additionFileInfoQueue)
        return true;  // a later run: the first run's list and folders stay
    if (!m_additionFileInfoQueue)
        m_additionFileInfoQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (!m_fileInfoList) {
        m_fileInfoList = std::make_shared<CFileInfoList>();
        m_fileInfoList->UseDb(m_transferInfo->UseDb());
        m_fileInfoList->SetExcludeFileCallback(
            [this](const std::wstring& server, const std::wstring& path, const std::wstring& name,
                   const std::wstring& subFolder, std::uint64_t size, std::int64_t modified, bool folder,
                   std::wstring& integrity) {
                return ExcludeFile(server, path, name, subFolder, size, modified, folder, integrity);
            });
        m_fileInfoList->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) {
            return LoadFromFileInfo(file);
        });
    }
    m_fileInfoList->SetMaxFileCount(m_propertyData->GetMaxFileCount());
    m_fileInfoList->SetMaxTotalFileSize(m_propertyData->GetMaxTotalFileSize());

    const eTransferMode mode = m_transferInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool createRootFolder = m_transferInfo->IsCreateRootFolder();
    const std::array<unsigned char, AES_KEY_LENGTH> key = CopyBytes<AES_KEY_LENGTH>(m_propertyData->GetCryptKey());
    const std::array<unsigned char, AES_IV_LENGTH> iv = CopyBytes<AES_IV_LENGTH>(m_propertyData->GetCryptIV());

    if (m_transferInfo->IsCompress()) {
        bool stopped = false;
        if (!MakeCompressFileList(files, stopped))
            return false;
        if (stopped)
            return true;
        m_fileInfoList->InsertUploadFileInfo(mode, transferServer, viaUrl, m_archive.GetPath(), L"", createRootFolder,
                                             true, m_transferInfo->IsSliceTransfer(), false, key.data(), iv.data(),
                                             L"", L"", "", "");
    } else {
        if (!files.IsArray()) {
            LogFileList(L"the request's files are not a list");
            return false;
        }
        static const WValue kNull;
        const std::string scheduleId = m_transferInfo->GetScheduleId();
        for (const WValue& element : files.GetArray()) {
            if (IsTerminate())
                return true;
            const bool isObject = element.IsObject();
            const bool isText = element.IsString();
            if (!isObject && !isText)
                LogFileList(L"a files element that is neither a path nor an object, listed without a path");
            const std::wstring path = isObject ? JsonValueToWideString(JsonMember(element, L"filePath"), L"")
                                               : JsonValueToWideString(element, L"");
            const std::string rowId = isObject ? JsonValueToString(JsonMember(element, L"rowID"), "") : "";
            const std::string boxId = isObject ? JsonValueToString(JsonMember(element, L"boxId"), "") : "";
            const std::wstring basePath =
                isObject ? JsonValueToWideString(JsonMember(element, L"basePath"), L"") : L"";
            const WValue& postData = isObject ? JsonMember(element, L"postData") : kNull;
            const WValue& yelInfo = isObject ? JsonMember(element, L"yelInfo") : kNull;
            const bool sliceTransfer = (isObject || isText) && m_transferInfo->IsSliceTransfer();

            boost::system::error_code error;
            const fs::path local(WideToUtf8(path));
            const fs::file_status status = fs::status(local, error);
            if (error && error != boost::system::errc::no_such_file_or_directory) {
                LogFileList(L"cannot read the state of " + path + L", left out");
                continue;
            }
            const bool isFolder = !error && fs::is_directory(status);
            bool hasContent = false;
            if (isFolder) {
                hasContent = !fs::is_empty(local, error);
                if (error) {
                    LogFileList(L"cannot read the folder " + path + L", left out");
                    continue;
                }
            }
            if (isFolder) {
                if (m_baseFolderPath.empty())
                    m_baseFolderPath = path;
                else if (ParentOf(path).size() < m_baseFolderPath.size())
                    m_baseFolderPath = ParentOf(path);
            } else if (m_baseFolderPath.empty() || ParentOf(path).size() < m_baseFolderPath.size()) {
                m_baseFolderPath = ParentOf(path);
            }
            if (hasContent) {
                if (!scheduleId.empty() && m_transferInfo->IsRealTimeSchedule() && !m_baseFolderPath.empty())
                    CFileDBManager::Instance()->InsertFileData(scheduleId, path, LastComponent(path), 0, L"");
                auto folder = std::make_shared<CAdditionUploadFileInfo>(transferServer, path, mode, createRootFolder,
                                                                        sliceTransfer, rowId, boxId);
                if (isObject) {
                    folder->SetPostData(postData);
                    folder->SetYelInfo(yelInfo);
                }
                folder->SetBasePath(basePath);
                folder->SetEncryptKey(key.data());
                folder->SetEncryptIV(iv.data());
                folder->IsCheckAnotherProcess(m_propertyData->IsCheckAnotherProcess());
                folder->SetExcludeFileCallback([this](const std::wstring& server, const std::wstring& file,
                                                      const std::wstring& name, const std::wstring& subFolder,
                                                      std::uint64_t size, std::int64_t modified, bool isFolderEntry,
                                                      std::wstring& integrity) {
                    return ExcludeFile(server, file, name, subFolder, size, modified, isFolderEntry, integrity);
                });
                m_additionFileInfoQueue->Push(folder);
                continue;
            }
            if (isObject) {
                const bool sizeNotGiven = element.FindMember(L"fileSize") == element.MemberEnd();
                m_fileInfoList->InsertUploadFileInfo(
                    mode, transferServer, viaUrl, path,
                    sizeNotGiven ? 0 : JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0), sizeNotGiven,
                    JsonValueToWideString(JsonMember(element, L"uniqueFileName"), L""), postData, yelInfo,
                    createRootFolder, sliceTransfer, false, key.data(), iv.data(), basePath, L"", rowId, boxId);
            } else {
                m_fileInfoList->InsertUploadFileInfo(mode, transferServer, viaUrl, path, L"", createRootFolder,
                                                     sliceTransfer, false, key.data(), iv.data(), L"", L"", "", "");
            }
        }
    }
    if (last) {
        auto end = std::make_shared<CAdditionUploadFileInfo>();
        end->IsTerminate(true);
        m_additionFileInfoQueue->Push(end);
    }
    return true;
}

bool CUploadThread::MakeCompressFileList(const WValue& files, bool& stopped)
{
    stopped = false;
    const std::string transferId = m_transferInfo->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateVirtualFileInfoTable(transferId, true);
    const std::wstring monitoringUrl = m_transferInfo->GetLastFolderMonitoringUrl();
    UploadPackingHooks hooks;
    hooks.isTerminate = [this] { return IsTerminate(); };
    hooks.recordEntry = [&](const PackedUploadEntry& entry) {
        db->InsertVirutalFileInfo(transferId, entry.fileId, entry.rowId, entry.boxId, entry.sourcePath,
                                  entry.entryName, entry.size, entry.isFolder, entry.yelInfo);
        db->InsertLastFolderInfo(transferId, entry.sourcePath, entry.entryName, entry.size, entry.monitoringPath,
                                 monitoringUrl);
        db->InsertSendRelayFileSlice(transferId, entry.fileId, entry.entryName, entry.size, entry.isFolder, true);
    };
    switch (PackUploadFiles(files, m_propertyData->GetResumeInfoPath(), m_archive, hooks)) {
    case eUploadPackResult::Stopped:
        stopped = true;
        return true;
    case eUploadPackResult::Failed:
        return false;
    case eUploadPackResult::Packed:
        break;
    }
    m_compressFilePath = m_archive.GetPath();
    return true;
}
