// The file list of a page download: the page's entries become records of
// the list now, or items of the addition queue that the engine's producer
// expands while it runs; records resume from their stored rows.

#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "engine/jobreport/JobCallbackProtocol.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/records/RequestJson.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include "common/system/ScopedFileUser.h"

#include <boost/filesystem/operations.hpp>

namespace {

// Looked at with the rights of the user the download is for.
bool PathExists(const std::wstring& path, const std::optional<LocalUser>& user)
{
    CScopedFileUser asUser(user);
    if (!asUser.Ok())
        return false;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(WideToUtf8(path), error);
    return !error && boost::filesystem::exists(status);
}

} // namespace

std::wstring CWebpageDownloadTransferThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    std::unique_ptr<CTolvCURL> curl = NewJobReportClient(*m_settings, url, false);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, WriteResponseData);
    if (curl->Perform() != CURLE_OK || !response.IsResponseOK())
        return std::wstring();
    return response.GetResponseData();
}

std::uint64_t CWebpageDownloadTransferThread::GetFileSizeFromUrl(const std::wstring& url)
{
    return AnnouncedFileSize(m_settings, url);
}

std::wstring CWebpageDownloadTransferThread::FirstFileUrl()
{
    std::shared_ptr<CFileInfo> first;
    if (m_download->UseDb())
        first = CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(m_download->GetTransferId(), m_insertId, 0);
    if (!first && m_fileList)
        first = m_fileList->GetFileInfo(0);
    return first ? first->GetURL(0) : std::wstring();
}

void CWebpageDownloadTransferThread::InsertEntry(const WValue& entry, bool ecmFile)
{
    const CWebpageDownloadTransferInfo& request = *m_download;
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const std::wstring url = RequestText(entry, L"downloadUrl");
    // A document-server file is known by its row id and never asked for
    // its size.
    std::uint64_t size = 0;
    if (HasJsonMember(entry, L"fileSize"))
        size = JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0);
    else if (!ecmFile)
        size = GetFileSizeFromUrl(url);
    m_fileList->InsertDownloadFileInfo(
        mode, url, request.GetViaUrl(), RequestText(entry, L"printFileName"), size,
        ecmFile ? RequestUtf8(entry, L"rowID") : std::string(), RequestFlag(entry, L"isTempFileSize", false),
        request.GetDownloadPath(), RequestText(entry, L"subFolder"),
        !ecmFile && RequestFlag(entry, L"isFolder", false), JsonMember(entry, L"postData"),
        JsonMember(entry, L"yelInfo"), RequestUtf8(entry, L"rowID"), RequestUtf8(entry, L"boxId"),
        !ecmFile && RequestFlag(entry, L"compress", false),
        request.IsSliceTransfer(), m_settings->GetCryptKey(), m_settings->GetCryptIV(), request.IsExecute(),
        RequestText(entry, L"serverHost"), RequestText(entry, L"serverID"), RequestText(entry, L"serverGroupID"),
        RequestText(entry, L"serverLatitude"), RequestText(entry, L"serverLongitude"), false);
}

void CWebpageDownloadTransferThread::InsertListing(const WValue& entry)
{
    const std::wstring listing = RecieveDownloadFileInfo(RequestText(entry, L"downloadUrl"));
    if (listing.empty())
        return;
    WDocument document;
    if (!ParseJson(document, listing)) {
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         Utf8ToWide(m_download->GetTransferId()) + L" file listing is not JSON: nothing listed\r\n", 1);
        return;
    }
    if (document.IsArray()) {
        for (const WValue& listed : document.GetArray()) {
            if (listed.IsObject())
                InsertEntry(listed);
        }
    } else if (document.IsObject()) {
        InsertEntry(document);
    } else {
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         Utf8ToWide(m_download->GetTransferId()) + L" file listing is not a list: nothing listed\r\n",
                         1);
    }
}

void CWebpageDownloadTransferThread::QueueEcmFolder(const WValue& entry)
{
    const CWebpageDownloadTransferInfo& request = *m_download;
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    auto item = std::make_shared<CAdditionKeldaECMDownloadFileInfo>(
        RequestText(entry, L"userlvUrl"), RequestText(entry, L"pageUrl"), RequestText(entry, L"user"),
        request.GetDownloadPath(), RequestText(entry, L"printFileName"),
        JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0), RequestFlag(entry, L"isOrigin", false), mode,
        request.IsSliceTransfer(), RequestUtf8(entry, L"rowID"), RequestUtf8(entry, L"boxId"));
    item->IsFolder(true);
    item->SetBasePath(RequestText(entry, L"basePath"));
    item->SetRootFolderName(RequestText(entry, L"subFolder"));
    item->SetPostData(JsonMember(entry, L"postData"));
    item->SetYelInfo(JsonMember(entry, L"yelInfo"));
    item->SetEncryptKey(m_settings->GetCryptKey());
    item->SetEncryptIV(m_settings->GetCryptIV());
    item->IsExecute(request.IsExecute());
    item->IsTempSize(RequestFlag(entry, L"isTempFileSize", false));
    item->SetServerHost(RequestText(entry, L"serverHost"));
    item->SetServerId(RequestText(entry, L"serverID"));
    item->SetServerGroupId(RequestText(entry, L"serverGroupID"));
    item->SetServerLatitude(RequestText(entry, L"serverLatitude"));
    item->SetServerLongitude(RequestText(entry, L"serverLongitude"));
    m_additionQueue->Push(item);
}

bool CWebpageDownloadTransferThread::MakeFileList()
{
    if (m_fileList && m_additionQueue)
        return true;
    if (!m_additionQueue)
        m_additionQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (!m_fileList) {
        m_fileList = std::make_shared<CFileInfoList>();
        m_fileList->UseDb(m_download->UseDb());
        m_fileList->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    }
    const CWebpageDownloadTransferInfo& request = *m_download;
    m_fileList->SetTotalFileSize(request.GetTotalFileSize());
    m_fileList->SetDownloadPath(request.GetDownloadPath());
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray()) {
        CTolvLog().Write(LOG_LEVEL_ERROR, Utf8ToWide(request.GetTransferId()) + L" \"files\" is not a list\r\n", 1);
        return false;
    }
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    for (const WValue& entry : files->GetArray()) {
        if (IsTerminate())
            break;
        if (!entry.IsObject()) {
            CTolvLog().Write(LOG_LEVEL_ERROR,
                             Utf8ToWide(request.GetTransferId()) + L" file entry that is not an object skipped\r\n", 1);
            continue;
        }
        const bool isVirtual = RequestFlag(entry, L"isVirtual", false);
        if (isVirtual && request.IsMassFileTransfer()) {
            const std::uint64_t size = JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0);
            auto item = std::make_shared<CAdditionDownloadFileInfo>(
                RequestText(entry, L"downloadUrl"), request.GetDownloadPath(), RequestText(entry, L"printFileName"),
                size, mode, request.IsSliceTransfer(), RequestUtf8(entry, L"rowID"), RequestUtf8(entry, L"boxId"));
            item->IsFolder(RequestFlag(entry, L"isFolder", false));
            item->SetPostData(JsonMember(entry, L"postData"));
            item->SetYelInfo(JsonMember(entry, L"yelInfo"));
            item->SetEncryptKey(m_settings->GetCryptKey());
            item->SetEncryptIV(m_settings->GetCryptIV());
            item->SetServerHost(RequestText(entry, L"serverHost"));
            item->SetServerId(RequestText(entry, L"serverID"));
            item->SetServerGroupId(RequestText(entry, L"serverGroupID"));
            item->SetServerLatitude(RequestText(entry, L"serverLatitude"));
            item->SetServerLongitude(RequestText(entry, L"serverLongitude"));
            item->IsVirtual(true);
            m_additionQueue->Push(item);
            if (request.GetTotalFileSize() == 0)
                m_fileList->IncTotalFileSize(size);
        } else if (isVirtual) {
            InsertListing(entry);
        } else if (request.IsKeldaECM() && RequestFlag(entry, L"isFolder", false)) {
            QueueEcmFolder(entry);
        } else {
            InsertEntry(entry, request.IsKeldaECM());
        }
    }
    return true;
}

bool CWebpageDownloadTransferThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (!m_settings)
        return false;
    const std::string transferId = m_download->GetTransferId();
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    const auto store = [&] {
        InsertFileInfoDB(file);
        return false;
    };
    if (!download || !m_settings->GetResume() || download->IsTempFileSize() || !m_download->UseDb() ||
        m_download->IsMassFileTransfer())
        return store();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (!db->LoadDownloadFileInfoByTransferId(transferId, file))
        return store();
    if (download->IsTransferCompleted())
        return true;
    const std::wstring partial = download->GetTolvaneFilePath();
    if (PathExists(partial, m_settings->GetFileUser())) {
        // The engine takes the stored slices only of a file that goes on.
        download->SetNewTransfer(false);
        return true;
    }
    // The partial file is gone: the stored progress is void.
    download->SetNewFileName(L"");
    download->SetFirstSchedule(false);
    download->SetCreatedSliceSize(0);
    download->SetTransferBytes(0);
    download->SetTolvaneFileName(L"");
    db->RemoveDownloadFileSlice(transferId, file);
    db->RemoveDownloadResumeFileInfo(partial, std::string());
    return store();
}
