// JSON form of the transfer settings and the settings file.
//
// The settings file is the storage form, and the reader takes back every key
// that form holds, so a saved file loads into the same settings. Neither form
// carries the cookie, the session id, the proxy password or key material.

#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>

namespace {

// "logLevel" bits; each only switches its logs on.
constexpr std::uint64_t LOG_LEVEL_BASIC_AND_HTTP = 0x1;
constexpr std::uint64_t LOG_LEVEL_DEBUG = 0x2;
constexpr std::uint64_t LOG_LEVEL_MFT_TRANSFER = 0x4;
constexpr std::uint64_t LOG_LEVEL_DEVELOPER = 0x10000;

// Separator of the no-proxy hosts in "whiteList".
constexpr char WHITE_LIST_SEPARATOR[] = ", ";

// The writer side: keys are literals that outlive the document, values are copied.
class CObjectBuilder {
public:
    CObjectBuilder(WValue& object, WAllocator& allocator) : m_object(object), m_allocator(allocator) {}

    void Text(const wchar_t* key, const std::wstring& value)
    {
        Add(key, WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), m_allocator));
    }
    void Utf8(const wchar_t* key, const std::string& value) { Text(key, Utf8ToWide(value)); }
    void Int(const wchar_t* key, std::int32_t value) { Add(key, WValue(value)); }
    void Int64(const wchar_t* key, std::int64_t value) { Add(key, WValue(static_cast<int64_t>(value))); }
    void Uint64(const wchar_t* key, std::uint64_t value) { Add(key, WValue(static_cast<uint64_t>(value))); }
    void Bool(const wchar_t* key, bool value) { Add(key, WValue(value)); }
    void Add(const wchar_t* key, WValue&& value)
    {
        m_object.AddMember(rapidjson::StringRef(key), value, m_allocator);
    }

private:
    WValue& m_object;
    WAllocator& m_allocator;
};

std::wstring JoinWhiteList(const std::set<std::string>& hosts)
{
    std::string joined;
    for (const std::string& host : hosts) {
        if (!joined.empty()) {
            joined += WHITE_LIST_SEPARATOR;
        }
        joined += host;
    }
    return Utf8ToWide(joined);
}

std::vector<std::string> SplitWhiteList(const std::string& joined)
{
    std::vector<std::string> hosts;
    const std::size_t separatorLength = sizeof(WHITE_LIST_SEPARATOR) - 1;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = joined.find(WHITE_LIST_SEPARATOR, start);
        hosts.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return hosts;
        }
        start = end + separatorLength;
    }
}

} // namespace

bool CPropertyDataBase::LoadFromJson(const WValue& value)
{
    if (!value.IsObject()) {
        return false;
    }
    const auto get = [&value](const wchar_t* key) -> const WValue& { return JsonMember(value, key); };

    m_transferName = JsonValueToString(get(L"transferName"), m_transferName);
    m_charset = JsonValueToString(get(L"charset"), m_charset);
    m_userAgent = JsonValueToString(get(L"userAgent"), m_userAgent);
    m_cookie = JsonValueToString(get(L"cookie"), m_cookie);
    m_jSessionId = JsonValueToString(get(L"JSessionId"), m_jSessionId);
    m_browserInfo = JsonValueToString(get(L"browserInfo"), m_browserInfo);
    m_downloadType = JsonValueToString(get(L"downloadType"), m_downloadType);
    m_transferBufferSize = JsonValueToIntmax_t(get(L"transferBufferSize"), m_transferBufferSize);
    m_uploadSliceSize = JsonValueToIntmax_t(get(L"uss"), m_uploadSliceSize);
    m_downloadSliceSize = JsonValueToIntmax_t(get(L"dss"), m_downloadSliceSize);
    m_attachFileSize = JsonValueToIntmax_t(get(L"attachFileSize"), m_attachFileSize);
    m_uploadSessionCount = JsonValueToInt(get(L"usc"), m_uploadSessionCount);
    m_downloadSessionCount = JsonValueToInt(get(L"dsc"), m_downloadSessionCount);
    m_autoSetting = JsonValueToBool(get(L"autoSetting"), m_autoSetting);
    m_optimizationSession = JsonValueToBool(get(L"optimizationSession"), m_optimizationSession);
    m_checkOptimizationSessionTime =
        JsonValueToInt(get(L"checkOptimizationSessionTime"), m_checkOptimizationSessionTime);
    m_optimizationSessionCount = JsonValueToInt(get(L"optimizationSessionCount"), m_optimizationSessionCount);
    m_limitRate = JsonValueToInt(get(L"limitRate"), m_limitRate);
    m_connectTimeoutSecond = JsonValueToInt(get(L"connectTimeoutSecond"), m_connectTimeoutSecond);
    m_socketTimeoutSecond = JsonValueToInt(get(L"socketTimeoutSecond"), m_socketTimeoutSecond);
    m_socketTimeoutSecondsPerBytes =
        JsonValueToInt(get(L"socketTimeoutSecondsPerBytes"), m_socketTimeoutSecondsPerBytes);
    m_socketTimeoutBytes = JsonValueToUIntmax_t(get(L"socketTimeoutBytes"), m_socketTimeoutBytes);
    m_lowSpeedTimeoutSecond = JsonValueToInt(get(L"lowSpeedTimeoutSecond"), m_lowSpeedTimeoutSecond);
    m_useProxy = JsonValueToBool(get(L"useProxy"), m_useProxy);
    m_proxyUserId = JsonValueToString(get(L"proxyUserID"), m_proxyUserId);
    m_proxyPassword = JsonValueToString(get(L"proxyPassword"), m_proxyPassword);
    m_integritySlice = JsonValueToWideString(get(L"integritySlice"), m_integritySlice);
    m_integrityFile = JsonValueToWideString(get(L"integrityFile"), m_integrityFile);
    m_downloadIntegrity = JsonValueToBool(get(L"downloadIntegrity"), m_downloadIntegrity);
    m_downloadIntegrityFile = JsonValueToBool(get(L"downloadIntegrityFile"), m_downloadIntegrityFile);

    // The switches as the storage form writes them come first, so that the
    // "logLevel" bits can still only add to them.
    m_basicLog = JsonValueToBool(get(L"basicLog"), m_basicLog);
    m_httpLog = JsonValueToBool(get(L"httpLog"), m_httpLog);
    m_debugLog = JsonValueToBool(get(L"debugLog"), m_debugLog);
    m_mftTransferLog = JsonValueToBool(get(L"MTLog"), m_mftTransferLog);
    const std::uint64_t logLevel = JsonValueToUIntmax_t(get(L"logLevel"), 0);
    if (logLevel & LOG_LEVEL_BASIC_AND_HTTP) {
        m_basicLog = true;
        m_httpLog = true;
    }
    if (logLevel & LOG_LEVEL_DEBUG) {
        m_debugLog = true;
    }
    if (logLevel & LOG_LEVEL_MFT_TRANSFER) {
        m_mftTransferLog = true;
    }
    if (logLevel & LOG_LEVEL_DEVELOPER) {
        m_developerLog = true;
    }

    m_yelVersion2 = JsonValueToBool(get(L"isYelVersion2"), m_yelVersion2);
    m_multipartYel = JsonValueToBool(get(L"isMultipartYel"), m_multipartYel);
    m_resumeInfoPath = JsonValueToWideString(get(L"resumeInfoPath"), m_resumeInfoPath);
    m_transferStatusDelay = JsonValueToInt(get(L"transferStatusDelay"), m_transferStatusDelay);
    m_speedCheckTimeoutSecond = JsonValueToInt(get(L"speedCheckTimeout"), m_speedCheckTimeoutSecond);
    m_speedCheckTime = JsonValueToInt(get(L"speedCheckTime"), m_speedCheckTime);
    m_retryTransferCount = JsonValueToInt(get(L"retryTransferCount"), m_retryTransferCount);
    m_retryTransferDelay = JsonValueToInt(get(L"retryTransferDelay"), m_retryTransferDelay);
    m_disableClientIO = JsonValueToBool(get(L"disableClientIO"), m_disableClientIO);
    m_disableServerIO = JsonValueToBool(get(L"disableServerIO"), m_disableServerIO);
    m_disableDB = JsonValueToBool(get(L"disableDB"), m_disableDB);
    // Read as signed 64-bit like the other sizes; the unsigned reader also
    // takes back the values above the signed range that the writer puts out.
    {
        const WValue& limit = get(L"limiteWriteBufferSize");
        const auto asSigned = static_cast<std::uint64_t>(
            JsonValueToIntmax_t(limit, static_cast<intmax_t>(m_limiteWriteBufferSize)));
        m_limiteWriteBufferSize = JsonValueToUIntmax_t(limit, asSigned);
    }
    m_uploadDiscount = JsonValueToInt(get(L"uploadDiscount"), m_uploadDiscount);
    m_downloadDiscount = JsonValueToInt(get(L"downloadDiscount"), m_downloadDiscount);
    m_multiAdapter = JsonValueToBool(get(L"multiAdapter"), m_multiAdapter);
    m_viaTransfer = JsonValueToBool(get(L"viaTransfer"), m_viaTransfer);
    m_hideClientPath = JsonValueToBool(get(L"hideClientPath"), m_hideClientPath);
    m_s3Transfer = JsonValueToBool(get(L"s3Transfer"), m_s3Transfer);
    m_preSignedUrl = JsonValueToBool(get(L"preSignedUrl"), m_preSignedUrl);
    m_checkAnotherProcess = JsonValueToBool(get(L"checkAnotherProcess"), m_checkAnotherProcess);
    m_useSendTransferCompleted =
        JsonValueToBool(get(L"useSendTransferCompleted"), m_useSendTransferCompleted);
    m_mftSendingInterval = JsonValueToInt(get(L"mtInterval"), m_mftSendingInterval);

    // The rest of what the storage form holds.
    m_origin = JsonValueToString(get(L"origin"), m_origin);
    m_referer = JsonValueToString(get(L"referer"), m_referer);
    m_maxFileCount = JsonValueToUIntmax_t(get(L"maxFileCount"), m_maxFileCount);
    m_maxTotalFileSize = JsonValueToUIntmax_t(get(L"maxTotalFileSize"), m_maxTotalFileSize);
    const WValue& whiteList = get(L"whiteList");
    if (!whiteList.IsNull()) {
        for (const std::string& host : SplitWhiteList(JsonValueToString(whiteList, std::string()))) {
            SetNoProxyDomain(host);
        }
    }
    const WValue& ecm = get(L"keldaECMUpload");
    if (ecm.IsObject()) {
        CKeldaECMUploadInfo& info = *m_keldaECMUploadInfo;
        info.SetUser(JsonValueToString(JsonMember(ecm, L"user"), info.GetUser()));
        info.SetRegfolUrl(JsonValueToWideString(JsonMember(ecm, L"regfolUrl"), info.GetRegfolUrl()));
        info.SetAuthSettingUrl(
            JsonValueToWideString(JsonMember(ecm, L"authSettingUrl"), info.GetAuthSettingUrl()));
        info.SetDocTitle(JsonValueToWideString(JsonMember(ecm, L"docTitle"), std::wstring()));
        info.IsMulti(JsonValueToBool(JsonMember(ecm, L"isMulti"), info.IsMulti()));
        info.IsAvailableZipUpload(
            JsonValueToBool(JsonMember(ecm, L"isAvailableZipUpload"), info.IsAvailableZipUpload()));
    }
    m_agentVersion = JsonValueToWideString(get(L"agentVersion"), m_agentVersion);

    // Bands as the storage form holds them (top-level arrays), then the
    // "speedCheckData" object, which wins when both are given.
    m_speedCheckData.SetSpeedCheckData(value);
    return m_speedCheckData.SetSpeedCheckData(get(L"speedCheckData"));
}

void CPropertyDataBase::MakeJsonFromPropertyData(WDocument& document, bool logForm)
{
    document.SetObject();
    CObjectBuilder json(document, document.GetAllocator());

    json.Utf8(L"transferName", m_transferName);
    json.Utf8(L"charset", m_charset);
    json.Utf8(L"userAgent", m_userAgent);
    json.Utf8(L"browserInfo", m_browserInfo);
    json.Utf8(L"downloadType", m_downloadType);
    json.Int64(L"transferBufferSize", m_transferBufferSize);
    if (m_developerLog) {
        json.Utf8(L"origin", m_origin);
        json.Utf8(L"referer", m_referer);
        json.Int64(L"uss", m_uploadSliceSize);
        json.Int64(L"dss", m_downloadSliceSize);
        json.Int(L"usc", m_uploadSessionCount);
        json.Int(L"dsc", m_downloadSessionCount);
        json.Bool(L"optimizationSession", m_optimizationSession);
        json.Int(L"checkOptimizationSessionTime", m_checkOptimizationSessionTime);
        json.Int(L"optimizationSessionCount", m_optimizationSessionCount);
        json.Int64(L"attachFileSize", m_attachFileSize);
        json.Bool(L"multiAdapter", m_multiAdapter);
        json.Bool(L"viaTransfer", m_viaTransfer);
    }
    json.Bool(L"autoSetting", m_autoSetting);
    json.Int(L"limitRate", m_limitRate);
    json.Uint64(L"maxFileCount", m_maxFileCount);
    json.Uint64(L"maxTotalFileSize", m_maxTotalFileSize);
    json.Int(L"connectTimeoutSecond", m_connectTimeoutSecond);
    json.Int(L"socketTimeoutSecond", m_socketTimeoutSecond);
    json.Int(L"socketTimeoutSecondsPerBytes", m_socketTimeoutSecondsPerBytes);
    json.Uint64(L"socketTimeoutBytes", m_socketTimeoutBytes);
    json.Int(L"lowSpeedTimeoutSecond", m_lowSpeedTimeoutSecond);
    json.Text(L"integritySlice", m_integritySlice);
    json.Text(L"integrityFile", m_integrityFile);
    json.Bool(L"downloadIntegrity", m_downloadIntegrity);
    json.Bool(L"downloadIntegrityFile", m_downloadIntegrityFile);
    json.Bool(L"basicLog", m_basicLog);
    json.Bool(L"httpLog", m_httpLog);
    json.Bool(L"debugLog", m_debugLog);
    json.Bool(L"MTLog", m_mftTransferLog);
    json.Int(L"speedCheckTimeout", m_speedCheckTimeoutSecond);
    json.Int(L"speedCheckTime", m_speedCheckTime);
    json.Text(L"resumeInfoPath", m_resumeInfoPath);
    json.Int(L"transferStatusDelay", m_transferStatusDelay);
    json.Int(L"retryTransferCount", m_retryTransferCount);
    json.Int(L"retryTransferDelay", m_retryTransferDelay);
    json.Text(L"whiteList", JoinWhiteList(m_noProxyDomain));
    json.Bool(L"useProxy", m_useProxy);
    json.Bool(L"disableClientIO", m_disableClientIO);
    json.Bool(L"disableServerIO", m_disableServerIO);
    json.Bool(L"disableDB", m_disableDB);
    json.Uint64(L"limiteWriteBufferSize", m_limiteWriteBufferSize);
    json.Bool(L"checkAnotherProcess", m_checkAnotherProcess);
    json.Bool(L"useSendTransferCompleted", m_useSendTransferCompleted);
    json.Int(L"mtInterval", m_mftSendingInterval);
    if (!logForm) {
        json.Utf8(L"proxyUserID", m_proxyUserId);
        m_speedCheckData.MakeJson(document);
    } else {
        json.Utf8(L"transferId", m_transferId);
        json.Text(L"MFTServerURL", m_mftServerUrl);
        json.Bool(L"isHighSpeed", m_highSpeed);
        json.Bool(L"isCrypt", m_isCrypt);
        json.Bool(L"isEncryptMetaData", m_encryptMetaData);
        json.Bool(L"isEncryptMetaDataV2", m_encryptMetaDataV2);
        json.Bool(L"isResume", m_resume);
        json.Bool(L"isDownloadAction", m_downloadAction);
        json.Bool(L"isDownloadFileSliceCompleted", m_downloadFileSliceCompleted);
        json.Bool(L"isViaTransfer", m_viaTransfer);
        json.Bool(L"hideClientPath", m_hideClientPath);
        json.Bool(L"isS3Transfer", m_s3Transfer);
        json.Bool(L"isPreSignedUrl", m_preSignedUrl);
    }
    const CKeldaECMUploadInfo& info = *m_keldaECMUploadInfo;
    const std::string ecmUser = info.GetUser();
    if (!ecmUser.empty()) {
        WValue ecm(rapidjson::kObjectType);
        CObjectBuilder ecmJson(ecm, document.GetAllocator());
        ecmJson.Utf8(L"user", ecmUser);
        ecmJson.Text(L"regfolUrl", info.GetRegfolUrl());
        ecmJson.Text(L"authSettingUrl", info.GetAuthSettingUrl());
        ecmJson.Text(L"docTitle", info.GetDocTitle());
        ecmJson.Bool(L"isMulti", info.IsMulti());
        ecmJson.Bool(L"isAvailableZipUpload", info.IsAvailableZipUpload());
        json.Add(L"keldaECMUpload", std::move(ecm));
    }
    if (!m_agentVersion.empty()) {
        json.Text(L"agentVersion", m_agentVersion);
    }
}

void CPropertyDataBase::SaveToFile(const std::wstring& path)
{
    const boost::filesystem::path target(WideToUtf8(path));
    const boost::filesystem::path folder = target.parent_path();
    boost::system::error_code error;
    if (!folder.empty()) {
        // A missing folder is reported as an error too; only other errors stop here.
        const boost::filesystem::file_status status = boost::filesystem::status(folder, error);
        if (status.type() == boost::filesystem::file_not_found) {
            error.clear();
            boost::filesystem::create_directories(folder, error);
        }
        if (error) {
            return;
        }
    }

    WDocument document;
    MakeJsonFromPropertyData(document, false);
    const std::wstring text = WriteJson(document, true);

    CTolvaneFile file(target.string(), O_WRONLY | O_CREAT | O_TRUNC);
    if (file.IsOpen()) {
        file.Write(text);
        file.Close();
    }
}

bool CPropertyDataBase::LoadFromFile(const std::string& path)
{
    CTolvaneFile file(path, O_RDONLY);
    if (!file.IsOpen()) {
        return false;
    }
    const std::wstring text = file.ReadToWstring();
    file.Close();

    WDocument document;
    // Only an object holds settings; anything else is not a settings file.
    if (!ParseJson(document, text) || !document.IsObject()) {
        return false;
    }
    LoadFromJson(document);
    return true;
}
