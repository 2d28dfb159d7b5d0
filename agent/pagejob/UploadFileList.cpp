// The page upload's file list: plain files listed (with the watermarked
// copies and thumbnails of chosen images), folders and every entry of a
// mass-file upload announced to the engine's file-info producer, virtual
// files for pages without local file access, or one archive of every
// batch when the page asks for compression.

#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "engine/uploadjob/UploadPacking.h"
#include "common/constants/ErrorTypes.h"
#include "common/system/ScopedFileUser.h"
#include "common/crypto/AesSizes.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace fs = boost::filesystem;

namespace {

// Whether the thread's file user may open the file for reading; only a
// refusal of its rights counts (a file that is gone, or a pipe, is judged
// later as for any user).
bool ReadableBySender(const boost::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != EACCES && errno != EPERM;
}

void LogFileList(const std::string& transferId, const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CWebpageUploadTransferThread\t" + Utf8ToWide(transferId) + L"\t" + text + L"\r\n",
                     1);
}

template <std::size_t Size>
std::array<unsigned char, Size> CopyBytes(const unsigned char* bytes)
{
    std::array<unsigned char, Size> copy{};
    if (bytes)
        std::copy(bytes, bytes + Size, copy.begin());
    return copy;
}

} // namespace

std::shared_ptr<CFileInfoList> CWebpageUploadTransferThread::NewFileList() const
{
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(m_upload->UseDb());
    list->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) {
        return const_cast<CWebpageUploadTransferThread*>(this)->LoadFromFileInfo(file);
    });
    return list;
}

void CWebpageUploadTransferThread::PushEndMarker()
{
    auto end = std::make_shared<CAdditionUploadFileInfo>();
    end->IsTerminate(true);
    m_additionQueue->Push(end);
    if (m_ecmAdditionQueue)
        m_ecmAdditionQueue->Push(end);
}

bool CWebpageUploadTransferThread::MakeFileList(const WValue& files, bool lastFiles, bool requestFiles)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    if (requestFiles && m_requestListed && m_fileList && m_additionQueue) {
        // A later run of this job: the list and the announced items stay.
        m_additionQueue->Terminate(false);
        return true;
    }
    if (!m_additionQueue)
        m_additionQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (m_upload->IsKeldaECM() && !m_ecmAdditionQueue)
        m_ecmAdditionQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (!m_fileList)
        m_fileList = NewFileList();
    m_fileList->SetMaxFileCount(m_settings->GetMaxFileCount());
    m_fileList->SetMaxTotalFileSize(m_settings->GetMaxTotalFileSize());

    bool taken = false;
    if (m_upload->IsCompress()) {
        taken = ArchiveBatch(files, lastFiles);
    } else {
        m_fileList->SetTotalFileSize(m_upload->GetTotalFileSize());
        if (!files.IsArray()) {
            LogFileList(m_upload->GetTransferId(), L"the files of a batch are not a JSON array: nothing listed");
            return false;
        }
        m_requestedFileCount += static_cast<std::int32_t>(files.Size());
        std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
        if (engine) {
            // The running engine took its list when it started: what this
            // batch adds is handed to it record by record.
            std::shared_ptr<CFileInfoList> batch = NewFileList();
            ListEntries(files, *batch);
            for (const std::shared_ptr<CFileInfo>& file : batch->GetFileInfo(0, batch->FileInfoListCount()))
                if (file)
                    engine->InsertFileInfo(file);
        } else {
            ListEntries(files, *m_fileList);
            if (m_sourceRefused) {
                SetStatusId(L"errorSocket", L"20001", FILE_ACCESS_ERROR_MESSAGE);
                SetStopRetrying(true);
                return false;
            }
        }
        taken = true;
        if (!IsTerminate() && lastFiles)
            PushEndMarker();
    }
    if (taken && requestFiles)
        m_requestListed = true;
    return taken;
}

void CWebpageUploadTransferThread::ListEntries(const WValue& files, CFileInfoList& target)
{
    const std::string transferId = m_upload->GetTransferId();
    const std::wstring transferServer = m_upload->GetTransferServer();
    const eTransferMode mode = m_upload->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool createRootFolder = m_upload->IsCreateRootFolder();
    const bool sliceTransfer = m_upload->IsSliceTransfer();
    const bool massFiles = m_upload->IsMassFileTransfer();
    const bool noLocalFiles = m_settings->IsDisableClientIO();
    const bool checkAnotherProcess = m_settings->IsCheckAnotherProcess();
    const auto key = CopyBytes<AES_KEY_LENGTH>(m_settings->GetCryptKey());
    const auto iv = CopyBytes<AES_IV_LENGTH>(m_settings->GetCryptIV());

    std::int32_t index = -1;
    for (const WValue& entry : files.GetArray()) {
        ++index;
        if (IsTerminate())
            return;
        if (!entry.IsObject()) {
            LogFileList(transferId, L"a file entry that is not a JSON object, left out");
            continue;
        }
        const std::wstring path = JsonValueToWideString(JsonMember(entry, L"filePath"), L"");
        const std::wstring basePath = JsonValueToWideString(JsonMember(entry, L"basePath"), L"");
        const std::wstring rootName = JsonValueToWideString(JsonMember(entry, L"rootName"), L"");
        const std::wstring uniqueName = JsonValueToWideString(JsonMember(entry, L"uniqueFileName"), L"");
        const std::string rowId = JsonValueToString(JsonMember(entry, L"rowID"), "");
        const std::string boxId = JsonValueToString(JsonMember(entry, L"boxId"), "");
        const bool hasUrl = entry.FindMember(L"uploadUrl") != entry.MemberEnd();
        const std::wstring url = hasUrl ? JsonValueToWideString(JsonMember(entry, L"uploadUrl"), L"") : transferServer;
        const WValue& postData = JsonMember(entry, L"postData");
        const WValue& yelInfo = JsonMember(entry, L"yelInfo");
        if (url.empty())
            continue;
        if (noLocalFiles) {
            target.InsertVirtualUploadFileInfo(mode, url, JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0),
                                               key.data(), iv.data());
            ++m_listedFileCount;
            continue;
        }
        if (target.IsMaxFileError() || m_fileList->IsMaxFileError())
            break;

        boost::system::error_code error;
        boost::system::error_code folderError;
        const fs::path local(WideToUtf8(path));
        fs::file_status status;
        bool empty = false;
        {
            // What the page names is looked at with its user's rights.
            CScopedFileUser asUser(m_settings->GetFileUser());
            if (!asUser.Ok()) {
                LogFileList(transferId, L"cannot act for the user of " + path + L", left out");
                continue;
            }
            status = fs::status(local, error);
            if (!error && fs::is_directory(status)) {
                empty = fs::is_empty(local, folderError);
            } else if (!error && !ReadableBySender(local)) {
                LogFileList(transferId, L"the user who asked may not read " + path + L": nothing is sent");
                m_sourceRefused = true;
                continue;
            }
        }
        if (error && error != boost::system::errc::no_such_file_or_directory) {
            LogFileList(transferId, L"cannot read the state of " + path + L", left out");
            continue;
        }
        bool announce = massFiles;
        if (!error && fs::is_directory(status)) {
            if (folderError) {
                LogFileList(transferId, L"cannot read the folder " + path + L", left out");
                continue;
            }
            announce = announce || !empty;
        }
        if (announce) {
            auto item = std::make_shared<CAdditionUploadFileInfo>(url, path, mode, createRootFolder, sliceTransfer,
                                                                  rowId, boxId);
            item->SetBasePath(basePath);
            item->SetRootFolderName(rootName);
            item->SetPostData(postData);
            item->SetYelInfo(yelInfo);
            item->SetEncryptKey(key.data());
            item->SetEncryptIV(iv.data());
            item->IsCheckAnotherProcess(checkAnotherProcess);
            m_additionQueue->Push(item);
            if (m_ecmAdditionQueue)
                m_ecmAdditionQueue->Push(item);
            ++m_listedFileCount;
            continue;
        }
        std::map<std::wstring, CThumbnailFileInfo> images;
        try {
            images = MakeThumbnailImage(index, path);
        } catch (const std::exception& failure) {
            LogFileList(transferId, L"cannot make the images of " + path + L": " + Utf8ToWide(failure.what()));
            continue;
        }
        if (images.empty())
            images.emplace(path, CThumbnailFileInfo(path, false));
        // The sources are listed with their user's rights; the job's own
        // made copies with the process's.
        for (const auto& image : images) {
            CScopedFileUser asUser(m_settings->FileUserFor(image.second.GetFilePath()));
            if (!asUser.Ok())
                continue;
            target.InsertUploadFileInfo(mode, url, L"", image.second.GetFilePath(), uniqueName, postData, yelInfo,
                                        createRootFolder, sliceTransfer, image.second.IsRemove(), key.data(),
                                        iv.data(), basePath, rootName, rowId, boxId);
        }
        ++m_listedFileCount;
    }
}

// ---- images ----

std::map<std::wstring, CThumbnailFileInfo> CWebpageUploadTransferThread::MakeThumbnailImage(std::int32_t index,
                                                                                            const std::wstring& path)
{
    const std::string transferId = m_upload->GetTransferId();
    std::map<std::wstring, CThumbnailFileInfo> made =
        MakePageUploadImages(*m_upload, index, path, m_madeFiles,
                             [&transferId](const std::wstring& text) { LogFileList(transferId, text); },
                             m_settings->GetFileUser());
    // The made copies are read back with the process's rights.
    m_settings->AddOwnFileFolder(m_madeFiles.GetPath());
    return made;
}

// ---- archive ----

bool CWebpageUploadTransferThread::ArchiveBatch(const WValue& files, bool lastFiles)
{
    switch (m_archive.AddBatch(files, lastFiles, m_settings->GetResumeInfoPath(), Utf8ToWide(m_insertId),
                               m_upload->GetTransferId(), [this] { return IsTerminate(); },
                               m_settings->GetFileUser())) {
    case ePageArchiveBatch::Open:
    case ePageArchiveBatch::Stopped:
        return true;
    case ePageArchiveBatch::Failed:
        return false;
    case ePageArchiveBatch::Finished:
        break;
    }
    const eTransferMode mode = m_upload->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const auto key = CopyBytes<AES_KEY_LENGTH>(m_settings->GetCryptKey());
    const auto iv = CopyBytes<AES_IV_LENGTH>(m_settings->GetCryptIV());
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    std::shared_ptr<CFileInfoList> target = engine ? NewFileList() : m_fileList;
    target->InsertUploadFileInfo(mode, m_upload->GetTransferServer(), L"", m_archive.GetPath(), L"", false, true,
                                 m_upload->IsSliceTransfer(), false, key.data(), iv.data(), L"", L"", "", "");
    if (engine) {
        for (const std::shared_ptr<CFileInfo>& file : target->GetFileInfo(0, target->FileInfoListCount()))
            if (file)
                engine->InsertFileInfo(file);
    }
    PushEndMarker();
    return true;
}
