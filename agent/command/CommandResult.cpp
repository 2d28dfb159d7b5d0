// The results of socket commands: the result envelope, encrypted for the
// cloud server's key and written to the cloud socket, or posted to the
// command's "resultUrl".
#include "agent/command/ExecuteCommandThread.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <exception>

#include <rapidjson/document.h>

namespace {

const wchar_t* const kResultPostAccept =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::shared_ptr<CPropertyDataBase> DefaultSettings()
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    return settings;
}

void WriteDebugLog(const std::wstring& text)
{
    CTolvLog(DefaultSettings()).WriteLine(LOG_LEVEL_DEBUG, text);
}

// A key-store value never reaches a log: "getKey"'s "info" is masked.
std::wstring LoggedResult(const std::wstring& action, const std::wstring& result)
{
    if (action != L"getKey")
        return result;
    WDocument document;
    if (!ParseJson(document, result) || !document.IsObject())
        return result;
    auto info = document.FindMember(L"info");
    if (info != document.MemberEnd())
        info->value.SetString(L"***", document.GetAllocator());
    return WriteJson(document);
}

std::wstring BuildEnvelope(const WValue& command, const std::wstring& result)
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    std::string deviceId = config->GetUniqueId();
    if (deviceId.empty())
        deviceId = config->GetTempId();
    WDocument envelope(rapidjson::kObjectType);
    auto& allocator = envelope.GetAllocator();
    const auto text = [&allocator](const std::wstring& value) { return WValue(value.c_str(), allocator); };
    envelope.AddMember(L"uuid", text(JsonValueToWideString(JsonMember(command, L"uuid"), L"")), allocator);
    envelope.AddMember(L"deviceId", text(Utf8ToWide(deviceId)), allocator);
    envelope.AddMember(L"action", text(JsonValueToWideString(JsonMember(command, L"action"), L"")),
                       allocator);
    envelope.AddMember(L"result", text(result), allocator);
    return WriteJson(envelope);
}

} // namespace

std::wstring CExecuteCommandThread::EnvelopeText(const std::wstring& result) const
{
    return BuildEnvelope(m_command, result);
}

bool CExecuteCommandThread::SendResult(bool success, std::wstring*)
{
    return SendResult(std::wstring(success ? L"true" : L"false"), nullptr);
}

bool CExecuteCommandThread::SendResult(const std::wstring& result, std::wstring* reply)
{
    const std::wstring envelope = EnvelopeText(result);
    const std::wstring action = JsonValueToWideString(JsonMember(m_command, L"action"), L"");
    const std::wstring logged = LoggedResult(action, result);
    if (m_socketReply)
        return SendSocketAnswer(envelope, logged == result ? envelope : EnvelopeText(logged));
    return PostResult(envelope, logged, reply);
}

bool CExecuteCommandThread::SendSocketAnswer(const std::wstring& envelope, const std::wstring& logged)
{
    WriteDebugLog(logged);
    std::shared_ptr<CWebsocketSailsClient> cloud = CWebsocketSailsClient::Instance();
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("uuid",
                     rapidjson::Value(JsonValueToString(JsonMember(m_command, L"uuid"), ""), allocator),
                     allocator);
    std::string data;
    CEncryption encryption;
    const CryptoPP::RSAFunction key = cloud->GetServerKey();
    if (encryption.ValidateRSAPublicKey(key)) {
        try {
            data =
                encryption.StringEncryptBase64(encryption.RSAStringEncrypt(WideToUtf8(envelope), key, false));
        } catch (const std::exception& error) {
            LogErrorLine(std::string("SendResult\tencryption failed: ") + error.what());
            data.clear();
        }
    }
    if (!data.empty())
        answer.AddMember("data", rapidjson::Value(data, allocator), allocator);
    else
        answer.AddMember("error", "invalid key", allocator);
    return cloud->Write(WriteJson(answer));
}

bool CExecuteCommandThread::PostResult(const std::wstring& envelope, const std::wstring& logged,
                                       std::wstring* reply)
{
    const std::wstring url = JsonValueToWideString(JsonMember(m_command, L"resultUrl"), L"");
    if (url.empty())
        return false;
    WriteDebugLog(logged);
    for (int attempt = 0; attempt < RESULT_POST_ATTEMPTS; ++attempt) {
        CTolvCURL curl(std::string(), 10, 5, false, std::string(), std::string(), true);
        curl.SetURL(url, false);
        curl.SetHeader(L"Accept", kResultPostAccept);
        curl.SetHeader(L"Cache-Control", L"no-cache");
        curl.SetPostData(L"param", envelope, false);
        CResponseData response("UTF-8", false);
        curl.SetResponseHeaderPtr(&response);
        curl.SetDownloadDataPtr(&response, WriteResponseData);
        const CURLcode code = curl.Perform();
        if (code != CURLE_OK) {
            LogErrorLine(L"SendResult\t" + CTolvCURL::GetErrorMessage(code) + L"\t Failed");
            continue;
        }
        if (response.IsResponseOK()) {
            if (reply != nullptr)
                *reply = response.GetResponseData();
            return true;
        }
    }
    return false;
}
