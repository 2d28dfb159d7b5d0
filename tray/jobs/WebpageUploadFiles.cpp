// The page upload's file list: plain files listed (with the watermarked
// copies and thumbnails of chosen images), folders with content and every
// element of a mass-file upload announced to the engine's file-info
// producer, virtual files for pages without local file access, or one
// archive of every batch when the page asks for compression. A batch that
// comes while the engine runs is handed to it.

#include "tray/jobs/WebpageUploadThread.h"

#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <array>

namespace fs = boost::filesystem;

namespace {

void LogFileList(const std::string& transferId, const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CWebpageUploadThread\t" + Utf8ToWide(transferId) + L"\t" + text + L"\r\n", 1);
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

std::shared_ptr<CFileInfoList> CWebpageUploadThread::NewFileList()
{
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(m_webpageInfo->UseDb());
    list->SetExcludeFileCallback([this](const std::wstring& server, const std::wstring& path, const std::wstring& name,
                                        const std::wstring& subFolder, std::uint64_t size, std::int64_t modified,
                                        bool folder, std::wstring& integrity) {
        return ExcludeFile(server, path, name, subFolder, size, modified, folder, integrity);
    });
    list->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    return list;
}

void CWebpageUploadThread::PushEndMarker()
{
    auto end = std::make_shared<CAdditionUploadFileInfo>();
    end->IsTerminate(true);
    m_additionFileInfoQueue->Push(end);
    if (m_ecmAdditionFileInfoQueue)
        m_ecmAdditionFileInfoQueue->Push(end);
}

void CWebpageUploadThread::HandToEngine(const std::shared_ptr<CFileInfoList>& batch)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return;
    for (const std::shared_ptr<CFileInfo>& file : batch->GetFileInfo(0, batch->FileInfoListCount()))
        if (file)
            engine->InsertFileInfo(file);
}

bool CWebpageUploadThread::MakeRequestFileList(const WValue& files, bool lastFiles)
{
    return ListBatch(files, lastFiles, true);
}

bool CWebpageUploadThread::MakeFileList(const WValue& files, bool lastFiles)
{
    return ListBatch(files, lastFiles, false);
}

bool CWebpageUploadThread::ListBatch(const WValue& files, bool lastFiles, bool requestFiles)
{
    const std::string transferId = m_webpageInfo->GetTransferId();
    if (m_webpageInfo->GetTransferServer().empty()) {
        LogFileList(transferId, L"no transfer server: nothing listed");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_listMutex);
    if (requestFiles && m_requestListed && m_fileInfoList && m_additionFileInfoQueue) {
        // A resumed run uploads the list its first run made.
        m_additionFileInfoQueue->Terminate(false);
        if (m_ecmAdditionFileInfoQueue)
            m_ecmAdditionFileInfoQueue->Terminate(false);
        return true;
    }
    if (!m_additionFileInfoQueue)
        m_additionFileInfoQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (m_webpageInfo->IsKeldaECM() && !m_ecmAdditionFileInfoQueue)
        m_ecmAdditionFileInfoQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (!m_fileInfoList)
        m_fileInfoList = NewFileList();
    m_fileInfoList->SetMaxFileCount(m_propertyData->GetMaxFileCount());
    m_fileInfoList->SetMaxTotalFileSize(m_propertyData->GetMaxTotalFileSize());

    bool taken = false;
    if (m_webpageInfo->IsCompress()) {
        taken = ArchiveBatch(files, lastFiles);
    } else {
        m_fileInfoList->SetTotalFileSize(m_webpageInfo->GetTotalFileSize());
        if (!files.IsArray()) {
            LogFileList(transferId, L"the files of a list are not a JSON array: nothing listed");
            return false;
        }
        m_listFileTotal += static_cast<std::int32_t>(files.Size());
        if (m_engineRuns) {
            // The running engine took its list when it started.
            const std::shared_ptr<CFileInfoList> batch = NewFileList();
            ListElements(files, *batch);
            HandToEngine(batch);
        } else {
            ListElements(files, *m_fileInfoList);
        }
        taken = true;
        // A stop while listing leaves the list without its end.
        if (lastFiles && !IsTerminate())
            PushEndMarker();
    }
    if (taken && requestFiles)
        m_requestListed = true;
    return taken;
}

void CWebpageUploadThread::ListElements(const WValue& files, CFileInfoList& target)
{
    const std::string transferId = m_webpageInfo->GetTransferId();
    const std::wstring transferServer = m_webpageInfo->GetTransferServer();
    const eTransferMode mode = m_webpageInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool createRootFolder = m_webpageInfo->IsCreateRootFolder();
    const bool sliceTransfer = m_webpageInfo->IsSliceTransfer();
    const bool massFiles = m_webpageInfo->IsMassFileTransfer();
    const bool noLocalFiles = m_propertyData->IsDisableClientIO();
    const bool checkAnotherProcess = m_propertyData->IsCheckAnotherProcess();
    const auto key = CopyBytes<AES_KEY_LENGTH>(m_propertyData->GetCryptKey());
    const auto iv = CopyBytes<AES_IV_LENGTH>(m_propertyData->GetCryptIV());

    std::int32_t index = -1;
    for (const WValue& element : files.GetArray()) {
        ++index;
        if (IsTerminate())
            return;
        if (!element.IsObject()) {
            LogFileList(transferId, L"a files element that is not a JSON object, left out");
            continue;
        }
        const std::wstring path = JsonValueToWideString(JsonMember(element, L"filePath"), L"");
        const std::wstring basePath = JsonValueToWideString(JsonMember(element, L"basePath"), L"");
        const std::wstring rootName = JsonValueToWideString(JsonMember(element, L"rootName"), L"");
        const std::wstring uniqueName = JsonValueToWideString(JsonMember(element, L"uniqueFileName"), L"");
        const std::wstring viaUrl = JsonValueToWideString(JsonMember(element, L"viaUrl"), L"");
        const std::string rowId = JsonValueToString(JsonMember(element, L"rowID"), "");
        const std::string boxId = JsonValueToString(JsonMember(element, L"boxId"), "");
        const bool hasUrl = element.FindMember(L"uploadUrl") != element.MemberEnd();
        const std::wstring url =
            hasUrl ? JsonValueToWideString(JsonMember(element, L"uploadUrl"), L"") : transferServer;
        const WValue& postData = JsonMember(element, L"postData");
        const WValue& yelInfo = JsonMember(element, L"yelInfo");
        if (url.empty())
            continue;
        if (noLocalFiles) {
            target.InsertVirtualUploadFileInfo(mode, url, JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0),
                                               key.data(), iv.data());
            ++m_listedFileCount;
            continue;
        }
        boost::system::error_code error;
        const fs::path local(WideToUtf8(path));
        const fs::file_status status = fs::status(local, error);
        if (error && error != boost::system::errc::no_such_file_or_directory) {
            LogFileList(transferId, L"cannot read the state of " + path + L", left out");
            continue;
        }
        bool announce = massFiles;
        if (!error && fs::is_directory(status)) {
            const bool empty = fs::is_empty(local, error);
            if (error) {
                LogFileList(transferId, L"cannot read the folder " + path + L", left out");
                continue;
            }
            announce = announce || !empty;
        }
        if (announce) {
            auto item = std::make_shared<CAdditionUploadFileInfo>(url, path, mode, createRootFolder, sliceTransfer,
                                                                  rowId, boxId);
            item->SetEncryptKey(key.data());
            item->SetEncryptIV(iv.data());
            item->SetBasePath(basePath);
            item->SetRootFolderName(rootName);
            item->SetPostData(postData);
            item->SetYelInfo(yelInfo);
            item->IsCheckAnotherProcess(checkAnotherProcess);
            item->SetExcludeFileCallback([this](const std::wstring& server, const std::wstring& file,
                                                const std::wstring& name, const std::wstring& subFolder,
                                                std::uint64_t size, std::int64_t modified, bool isFolder,
                                                std::wstring& integrity) {
                return ExcludeFile(server, file, name, subFolder, size, modified, isFolder, integrity);
            });
            m_additionFileInfoQueue->Push(item);
            if (m_ecmAdditionFileInfoQueue)
                m_ecmAdditionFileInfoQueue->Push(item);
            ++m_listedFileCount;
            continue;
        }
        std::map<std::wstring, CThumbnailFileInfo> images = MakePageUploadImages(
            *m_webpageInfo, index, path, m_madeFiles,
            [&transferId](const std::wstring& text) { LogFileList(transferId, text); });
        if (images.empty())
            images.emplace(path, CThumbnailFileInfo(path, false));
        for (const auto& image : images)
            target.InsertUploadFileInfo(mode, url, viaUrl, image.second.GetFilePath(), uniqueName, postData, yelInfo,
                                        createRootFolder, sliceTransfer, image.second.IsRemove(), key.data(),
                                        iv.data(), basePath, rootName, rowId, boxId);
        ++m_listedFileCount;
    }
}

bool CWebpageUploadThread::ArchiveBatch(const WValue& files, bool lastFiles)
{
    const std::string transferId = m_webpageInfo->GetTransferId();
    switch (m_pageArchive.AddBatch(files, lastFiles, m_propertyData->GetResumeInfoPath(), Utf8ToWide(m_insertId),
                                   transferId, [this] { return IsTerminate(); })) {
    case ePageArchiveBatch::Open:
        m_compressFilePath = m_pageArchive.GetPath();
        return true;
    case ePageArchiveBatch::Stopped:
        return true;
    case ePageArchiveBatch::Failed:
        return false;
    case ePageArchiveBatch::Finished:
        break;
    }
    m_compressFilePath = m_pageArchive.GetPath();
    const eTransferMode mode = m_webpageInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const auto key = CopyBytes<AES_KEY_LENGTH>(m_propertyData->GetCryptKey());
    const auto iv = CopyBytes<AES_IV_LENGTH>(m_propertyData->GetCryptIV());
    const std::shared_ptr<CFileInfoList> target = m_engineRuns ? NewFileList() : m_fileInfoList;
    target->InsertUploadFileInfo(mode, m_webpageInfo->GetTransferServer(), L"", m_compressFilePath, L"", false, true,
                                 m_webpageInfo->IsSliceTransfer(), false, key.data(), iv.data(), L"", L"", "", "");
    if (m_engineRuns)
        HandToEngine(target);
    PushEndMarker();
    return true;
}
