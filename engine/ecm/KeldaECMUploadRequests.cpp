// The folder requests of an ECM upload job: the folder registration and the
// authority setting that every new folder gets.
#include <functional>
#include <map>

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/KeldaECMUploadInfo.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/ecm/KeldaECMApi.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

namespace {

// One folder request with its redirects: the attempt's fields, then the
// judgement of a 2xx reply. Answers as the request's rows say.
class FolderRequest {
public:
    FolderRequest(CKeldaECMUploadManagerThread& job, bool multipart, std::wstring title)
        : m_job(job), m_settings(*job.GetPropertyData()),
          m_curl(kelda_ecm::NewUploadSideClient(job, multipart)), m_title(std::move(title))
    {
    }

    // fields fills the attempt (its URL given); judge reads a 2xx reply;
    // failureHead names the failed exchange in its log line.
    bool Send(const std::wstring& url, const std::string& preSendLine, bool jsonBody,
              const std::function<void(CTolvCURL&, const std::wstring&)>& fields,
              const std::function<bool(const WValue&)>& judge, const std::wstring& failureHead)
    {
        std::wstring current = url;
        for (int followed = 0;; ++followed) {
            m_job.WriteLog(LOG_LEVEL_BASIC, preSendLine, LOG_FLAG_TIME);
            kelda_ecm::PrepareUploadSide(*m_curl, m_settings, current, std::wstring(), std::wstring(),
                                         jsonBody);
            fields(*m_curl, current);
            CResponseData reply(m_settings.GetCharset(), false);
            m_curl->SetResponseHeaderPtr(&reply);
            m_curl->SetDownloadDataPtr(&reply, WriteResponseData);
            const CURLcode code = m_curl->Perform();
            if (code != CURLE_OK) {
                const std::wstring next = kelda_ecm::RedirectTarget(*m_curl, current, followed);
                if (!next.empty()) {
                    current = next;
                    continue;
                }
                if (m_job.IsStopRequested() || m_job.IsTerminate() || m_job.IsTransferError())
                    return true;
                m_job.WriteLogLine(LOG_LEVEL_BASIC, failureHead + L"\t" + CTolvCURL::GetErrorMessage(code) +
                                                        L"\t" + m_title + L" Failed");
                return false;
            }
            kelda_ecm::LogExchange(m_job, m_title, *m_curl, reply);
            if (!reply.IsResponseOK()) {
                const std::wstring next = kelda_ecm::RedirectTarget(*m_curl, current, followed);
                if (next.empty())
                    return false;
                current = next;
                continue;
            }
            WDocument document;
            return kelda_ecm::ReadReply(reply.GetResponseData(), document) && judge(document);
        }
    }

private:
    CKeldaECMUploadManagerThread& m_job;
    const CPropertyDataBase& m_settings;
    std::unique_ptr<CTolvCURL> m_curl;
    std::wstring m_title;
};

} // namespace

bool CKeldaECMUploadManagerThread::GetAuthSetting(const std::string& actType, const std::string& folderId)
{
    const std::shared_ptr<CKeldaECMUploadInfo> ecm = propertyData->GetKeldaECMUploadInfo();
    const std::string body = kelda_ecm::AuthSettingBody(actType, folderId, ecm->GetUser());
    FolderRequest request(*this, false, L"GetAuthSetting");
    return request.Send(
        ecm->GetAuthSettingUrl(), "GetAuthSetting\t" + folderId + "\r\n", true,
        [&](CTolvCURL& curl, const std::wstring&) {
            curl.SetPostData(std::wstring(), Utf8ToWide(body), true);
        },
        [](const WValue& reply) { return kelda_ecm::IsSuccess(JsonMember(reply, L"data")); },
        Utf8ToWide(folderId));
}

bool CKeldaECMUploadManagerThread::CreateFolder(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    if (path.empty())
        return true;
    const std::wstring serverPath = kelda_ecm::ServerPath(*propertyData, path);
    if (m_createdFolders.count(serverPath) != 0)
        return true;
    const std::shared_ptr<CKeldaECMUploadInfo> ecm = propertyData->GetKeldaECMUploadInfo();
    const std::wstring user = Utf8ToWide(ecm->GetUser());
    const std::map<std::wstring, std::wstring> postData = propertyData->GetPostData();
    std::string folderId;
    FolderRequest request(*this, true, L"CreateFolder");
    const bool sent = request.Send(
        ecm->GetRegfolUrl(), WideToUtf8(L"CreateFolder\t" + path + L" - Upload\r\n"), false,
        [&](CTolvCURL& curl, const std::wstring& url) {
            curl.SetPostData(L"user", user, false);
            curl.SetPostData(L"userId", user, false);
            curl.SetPostData(L"path", serverPath, false);
            curl.SetPostData(L"url", url, false);
            curl.SetPostData(postData, false);
        },
        [&](const WValue& reply) {
            folderId = kelda_ecm::ConfirmedFolderId(reply);
            return !folderId.empty();
        },
        path);
    // A stop during the exchange answers true without a folder id.
    if (!sent || folderId.empty())
        return sent;
    if (!GetAuthSetting("C", folderId))
        return false;
    m_createdFolders.insert(serverPath);
    return true;
}
