#include "agent/speedcheck/TolvSpeedCheckModule.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "engine/config/TolvagentConfig.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/http/SpeedCheck.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

CTolvSpeedCheckModule::CTolvSpeedCheckModule(std::int32_t peerPort)
    : m_peerPort(peerPort), m_settings(std::make_shared<CPropertyDataBase>()),
      m_desktopUser(GetUserNameFromPort(peerPort))
{
    m_settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
}

CTolvSpeedCheckModule::~CTolvSpeedCheckModule() = default;

std::string CTolvSpeedCheckModule::GetJsonResult(bool success, std::int32_t code)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(success);
    if (code != 0) {
        writer.Key("error");
        writer.Int(code);
    }
    writer.EndObject();
    return text.GetString();
}

std::string CTolvSpeedCheckModule::GetJsonResult(bool success, const std::string& name,
                                                 const std::string& value)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(success);
    writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndObject();
    return text.GetString();
}

bool CTolvSpeedCheckModule::Run(mg_connection* connection)
{
    if (const char* origin = mg_get_header(connection, "Origin"))
        m_settings->SetOrigin(origin);
    if (const char* referer = mg_get_header(connection, "Referer"))
        m_settings->SetReferer(referer);
    // The form of a POST, else the query of a GET.
    auto field = [this](const wchar_t* name) {
        const std::wstring value = GetValue(name);
        return value.empty() ? Utf8ToWide(GetQuery(WideToUtf8(name))) : value;
    };
    const std::wstring parameters = field(L"_param");
    const std::wstring action = field(L"_action");
    bool checked = false;
    if (action == L"uploadSpeedCheck")
        checked = UploadSpeedCheck(parameters);
    else if (action == L"downloadSpeedCheck")
        checked = DownloadSpeedCheck(parameters);
    if (!checked) {
        LogErrorLine("speed check refused: action \"" + LogExcerpt(WideToUtf8(action)) +
                     "\" or its parameters not usable");
        return false;
    }
    WritePForm(connection, true, m_result);
    return true;
}

bool CTolvSpeedCheckModule::UploadSpeedCheck(const std::wstring& parameters)
{
    return Check(parameters, true);
}

bool CTolvSpeedCheckModule::DownloadSpeedCheck(const std::wstring& parameters)
{
    return Check(parameters, false);
}

bool CTolvSpeedCheckModule::Check(const std::wstring& parameters, bool upload)
{
    rapidjson::Document document;
    if (!ParseJson(document, WideToUtf8(parameters)) || !document.IsObject())
        return false;
    if (JsonValueToString(JsonMember(document, "action"), "") !=
        (upload ? "uploadSpeedCheck" : "downloadSpeedCheck"))
        return true;

    auto file = std::make_shared<CFileInfo>();
    const rapidjson::Value& urls = JsonMember(document, "url");
    if (urls.IsArray()) {
        for (const rapidjson::Value& url : urls.GetArray())
            file->SetURL(JsonValueToWideString(url, L""));
    } else if (!urls.IsNull()) {
        file->SetURL(JsonValueToWideString(urls, L""));
    }
    if (!upload)
        file->SetFileSize(JsonValueToUIntmax_t(JsonMember(document, "fileSize"), 0));
    // Each session is a thread of its own.
    const std::int32_t sessions =
        std::clamp(JsonValueToInt(JsonMember(document, "sessionCount"), 1), std::int32_t{1}, kMaxSessions);
    const std::int32_t checkTime = JsonValueToInt(JsonMember(document, "speedCheckTime"), 1500);
    const bool isStream = !upload && JsonValueToBool(JsonMember(document, "isStream"), false);
    const bool useProxy = JsonValueToBool(JsonMember(document, "useProxy"), false);
    std::int32_t discount = JsonValueToInt(JsonMember(document, "discount"), 0);
    const bool isSave = JsonValueToBool(JsonMember(document, "isSave"), false);
    const std::int32_t excludePercent = JsonValueToInt(JsonMember(document, "excludePercent"), 0);
    const std::int32_t sampleInterval =
        JsonValueToInt(JsonMember(document, "calculateTransferSpeedTime"), 200);

    m_settings->SetSpeedCheckTime(checkTime);
    if (static_cast<std::int64_t>(m_settings->GetSpeedCheckTimeoutSecond()) * 1000 <= checkTime)
        m_settings->SetSpeedCheckTimeoutSecond((checkTime + 1000) / 1000);
    if (isStream)
        m_settings->SetDownloadType("stream");
    const std::int32_t storedDiscount =
        upload ? m_settings->GetUploadDiscount() : m_settings->GetDownloadDiscount();
    if (storedDiscount != -1)
        discount = storedDiscount;
    const rapidjson::Value& whiteList = JsonMember(document, "whiteList");
    if (whiteList.IsArray()) {
        for (const rapidjson::Value& host : whiteList.GetArray()) {
            const std::string text = JsonValueToString(host, "");
            if (!text.empty())
                m_settings->SetNoProxyDomain(text);
        }
    }
    if (!m_settings->GetUseProxy())
        m_settings->SetUseProxy(useProxy);

    CSpeedCheck probe(m_settings, file, upload);
    double megabytes = 0, megabits = 0;
    std::int32_t responseTime = 0;
    if (!probe.Execute(sessions, sampleInterval, megabytes, megabits, responseTime, excludePercent,
                       discount)) {
        m_result = GetJsonResult(false, 10);
        return true;
    }
    if (isSave)
        CTolvagentConfig::Instance()->SetSpeedCheckValue(file->GetURL(0),
                                                         static_cast<std::uint64_t>(megabytes * 1024 * 1024));
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("mbytePerSecond");
    writer.Double(megabytes);
    writer.Key("mbitePerSecond");
    writer.Double(megabits);
    writer.Key("responseTime");
    writer.Int(responseTime);
    writer.EndObject();
    m_result = text.GetString();
    return true;
}
