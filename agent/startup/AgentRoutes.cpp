// The agent's route table: each route's handler hands the request to the
// module of its feature.
#include "agent/startup/AgentRoutes.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/command/TolvCommandModule.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/httpkit/TolvParser.h"
#include "agent/localserver/MongooseServer.h"
#include "agent/relay/TolvViaTransferModule.h"
#include "agent/relay/ViaTransferInfoList.h"
#include "agent/speedcheck/TolvSpeedCheckModule.h"
#include "agent/traylink/TolvInfoModule.h"
#include "agent/traylink/TolvResponseModule.h"
#include "agent/traylink/TolvTrayTransferModule.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/upload/KeyPrivateKeyManager.h"
#include "agent/upload/TolvServerModule.h"
#include "agent/webpage/TolvWebpageModule.h"
#include "common/crypto/Encryption.h"
#include "common/file/FolderHandle.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/FileCheck.h"
#include "common/system/ScopedFileUser.h"
#include "common/system/SystemInfo.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include <boost/filesystem/operations.hpp>
#include <exception>
#include <fcntl.h>
#include <rapidjson/document.h>

namespace {

// The largest body a peer is meant to send to "/upload".
constexpr std::int64_t kClientMaxBodySize = 2147483648LL;

// The failure answer of a module's request: too large when what its body
// makes passed its memory bound, else form P 500.
void WriteFailureOf(mg_connection* connection, const CTolvParser& module)
{
    if (module.BodyTooLarge())
        WriteTooLarge(connection);
    else
        WritePFailure(connection);
}

// Whether the page's origin is one the origin rule allows. The rule judged
// the request by its Origin when it has one, and the page's host may become
// the service the device is linked to.
bool IsAllowedPage(const std::string& page)
{
    const std::shared_ptr<CMongooseServer> server = CMongooseServer::Current();
    if (server && server->GetOriginPolicy().IsAllowedOrigin(COriginPolicy::OriginOfReferer(page)))
        return true;
    LogErrorLine("command page " + LogExcerpt(page) + " not taken: its origin is not allowed");
    return false;
}

// A management command; the host of the page comes from Referer, else Origin.
void ServeCommand(mg_connection* connection, const mg_request_info& info)
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    CTolvCommandModule module(info.remotePort, config->GetOrigPath(), config->GetDestPath());
    const char* referer = mg_get_header(connection, "Referer");
    const char* origin = mg_get_header(connection, "Origin");
    const char* page = referer != nullptr ? referer : origin;
    if (page != nullptr && IsAllowedPage(page))
        module.SetHost(page);
    // One reply per request: a handler that wrote its own keeps it.
    if ((!module.Parse(connection) || !module.Run(connection)) && connection->WrittenBytes() == 0)
        WriteFailureOf(connection, module);
}

void ServeUpload(mg_connection* connection, const mg_request_info& info)
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    CTolvServerModule module(config->GetDestPath(), kClientMaxBodySize, config->GetLatitude(),
                             config->GetLongitude());
    if (!module.Parse(connection)) {
        LogRefusedRequest(info, "upload request could not be read");
        if (module.BodyTooLarge())
            WriteTooLarge(connection);
        else
            WritePForm(connection, false, module.GetResult());
    } else if (!module.Run()) {
        WriteFailureOf(connection, module);
    } else {
        WritePForm(connection, true, module.GetResult());
    }
}

void ServeResponse(mg_connection* connection, const mg_request_info& info)
{
    CTolvResponseModule module;
    module.SetSender(connection->Sender());
    if (!module.Parse(connection)) {
        LogRefusedRequest(info, "request could not be read");
        WriteFailureOf(connection, module);
        return;
    }
    module.Run(connection);
}

// Page actions; the module answers, or holds the request for a later answer.
void ServeWebpage(mg_connection* connection, const mg_request_info& info)
{
    CTolvWebpageModule module(info.remotePort);
    const char* origin = mg_get_header(connection, "Origin");
    const char* referer = mg_get_header(connection, "Referer");
    const std::string originText = origin != nullptr ? origin : "";
    const std::string refererText = referer != nullptr ? referer : originText;
    module.SetOrigin(origin != nullptr ? originText : COriginPolicy::OriginOfReferer(refererText));
    module.SetReferer(refererText);
    if (!module.Parse(connection)) {
        LogRefusedRequest(info, "page action request could not be read");
        WriteFailureOf(connection, module);
        return;
    }
    // One reply per request: a handler that answered before failing keeps it.
    if (!module.Run(connection) && connection->WrittenBytes() == 0)
        WriteFailureOf(connection, module);
}

// Only the tray reports here: browsers always send "Origin" or
// "Sec-Fetch-Site" with a POST, the tray never does, so no page steers jobs
// or lists downloads.
void ServeTrayTransferResult(mg_connection* connection, const mg_request_info& info)
{
    if (info.method != "POST" || mg_get_header(connection, "Origin") != nullptr ||
        mg_get_header(connection, "Sec-Fetch-Site") != nullptr) {
        LogRefusedRequest(info, "tray report not sent by the tray");
        WritePFailure(connection);
        return;
    }
    CTolvTrayTransferModule module;
    if (!module.Parse(connection) || !module.Run(connection))
        WriteFailureOf(connection, module);
}

// Engines carry their page's Origin, so the relay is outside the origin rule;
// browsers send "Sec-Fetch-Site" and engines never do, so no web page uses
// the relay to reach other hosts.
void ServeViaTransfer(mg_connection* connection, const mg_request_info& info)
{
    if (mg_get_header(connection, "Sec-Fetch-Site") != nullptr) {
        LogRefusedRequest(info, "relay request sent by a browser");
        WritePFailure(connection);
        return;
    }
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    CTolvViaTransferModule module(config->GetDestPath(), kClientMaxBodySize, config->GetLatitude(),
                                  config->GetLongitude());
    // One reply per request: a module that wrote part of its own keeps it.
    if ((!module.Parse(connection) || !module.Run(connection)) && connection->WrittenBytes() == 0)
        WriteFailureOf(connection, module);
}

void ServeSpeedCheck(mg_connection* connection, const mg_request_info& info)
{
    CTolvSpeedCheckModule module(info.remotePort);
    if (!module.Parse(connection) || !module.Run(connection))
        WriteFailureOf(connection, module);
}

void ServeInfo(mg_connection* connection, const mg_request_info& info)
{
    CTolvInfoModule(info.remotePort, connection->Sender()).Run(connection);
}

void ServeDeviceId(mg_connection* connection, const mg_request_info&)
{
    WritePForm(connection, true, CTolvagentConfig::Instance()->GetUniqueId());
}

void ServeCode(mg_connection* connection, const mg_request_info&)
{
    WritePForm(connection, true, CTolvagentConfig::Instance()->GetUniqueCode());
}

// The canonical path when it names a regular file inside the send or the
// receive folder; empty otherwise.
std::string LocalFileInsideAgentFolders(const std::string& path)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    const fs::path file = fs::canonical(fs::path(path), error);
    if (error || !fs::is_regular_file(file, error) || error)
        return std::string();
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    for (const std::wstring& folderText : {config->GetOrigPath(), config->GetDestPath()}) {
        if (folderText.empty())
            continue;
        const fs::path folder = fs::canonical(fs::path(WideToUtf8(folderText)), error);
        if (error)
            continue;
        const std::string prefix = folder.string() + (folder.string() == "/" ? "" : "/");
        if (file.string().compare(0, prefix.size(), prefix) == 0)
            return file.string();
    }
    return std::string();
}

// Writes the file as form G; false, writing nothing, when it does not open
// with the sender's rights.
bool WriteLocalFile(mg_connection* connection, const std::string& path, const std::string& mimeType,
                    const std::optional<LocalUser>& sender)
{
    CTolvaneFile file;
    if (!OpenFileAsUser(path, O_RDONLY, sender, file))
        return false;
    CTolvaneFileCloser closer(file);
    std::uint64_t size = 0;
    if (!file.RegularFileSize(size))
        return false;
    WriteGHead(connection, mimeType, size);
    char buffer[4096];
    for (;;) {
        const std::int32_t count = file.Read(buffer, sizeof buffer);
        if (count <= 0 || mg_write(connection, buffer, static_cast<std::size_t>(count)) != count)
            break;
    }
    return true;
}

void ServePicture(mg_connection* connection, const mg_request_info& info, bool image)
{
    CTolvParser parser;
    if (!parser.Parse(connection)) {
        WriteGFailure(connection);
        return;
    }
    // The file is read with the rights of the local user who asked; no
    // sender, no file.
    const std::optional<LocalUser> sender = connection->Sender();
    if (!sender) {
        LogErrorLine("picture refused: its sender is not known");
        WriteGFailure(connection);
        return;
    }
    const std::string id = parser.GetQuery("id");
    const std::string path = CEncryption().StringDecryptBase64(id);
    const std::string mimeType = GetMimeType(path);
    std::string local;
    bool isImage = false;
    {
        CScopedFileUser asSender(sender);
        if (asSender.Ok()) {
            local = LocalFileInsideAgentFolders(path);
            isImage = !local.empty() && image && IsImageFile(local);
        }
    }
    if (!local.empty()) {
        if (image && !isImage) {
            WriteGFailure(connection);
            return;
        }
        if (WriteLocalFile(connection, local, mimeType, sender))
            return;
    }
    const std::wstring userName = GetUserNameFromPort(info.remotePort);
    std::shared_ptr<CTolvtrayManager> tray = CTolvtrayManager::Instance();
    // Another user's tray is never asked for this user's file.
    const std::optional<uid_t> forUser =
        sender->ActsAsProcess() ? std::nullopt : std::optional<uid_t>(sender->uid);
    if (forUser && !tray->TrayRunsFor(userName, *forUser)) {
        LogErrorLine("picture refused: no tray runs for the user who asked");
        WriteGFailure(connection);
        return;
    }
    const bool answered = image ? tray->SendImage(userName, connection, id, mimeType, forUser)
                                : tray->SendPreview(userName, connection, id, mimeType, forUser);
    // One answer per request: the tray manager answers it in every case;
    // the failure here only covers a request it left unanswered.
    if (!answered && connection->WrittenBytes() == 0)
        WriteGFailure(connection);
}

void ServeImage(mg_connection* connection, const mg_request_info& info)
{
    ServePicture(connection, info, true);
}

void ServePreview(mg_connection* connection, const mg_request_info& info)
{
    ServePicture(connection, info, false);
}

void ServeRegister(mg_connection* connection, const mg_request_info& info)
{
    std::shared_ptr<CWebsocketSailsClient> cloud = CWebsocketSailsClient::Instance();
    if (info.method == "GET") {
        WritePForm(connection, true, cloud->GetPublicKeyString());
        return;
    }
    CTolvParser parser;
    if (info.method != "POST" || !parser.Parse(connection)) {
        LogRefusedRequest(info, "registration request could not be read");
        WriteFailureOf(connection, parser);
        return;
    }
    const std::wstring plain = cloud->DecryptText(WideToUtf8(parser.GetValue(L"_param")));
    rapidjson::Document document;
    if (plain.empty() || !ParseJson(document, WideToUtf8(plain)) || !document.IsObject()) {
        LogRefusedRequest(info, "registration data did not decrypt");
        WritePFailure(connection);
        return;
    }
    const std::string id = JsonValueToString(JsonMember(document, "id"), "");
    const std::string password = JsonValueToString(JsonMember(document, "password"), "");
    const bool sent =
        cloud->SendRegister(connection, id, password, CTolvagentConfig::Instance()->GetUniqueCode());
    WritePForm(connection, true, sent ? "true" : "false");
}

// The page's RSA public key from "_publicKey"; false when empty or no key.
bool ReadPageKey(const CTolvParser& parser, CryptoPP::RSAFunction& key)
{
    const std::string text = WideToUtf8(parser.GetValue(L"_publicKey"));
    if (text.empty())
        return false;
    try {
        key = CEncryption().RSAPublicKeyFromString(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ServeVerifyKey(mg_connection* connection, const mg_request_info& info)
{
    CTolvParser parser;
    CryptoPP::RSAFunction pageKey;
    if (!parser.Parse(connection) || !ReadPageKey(parser, pageKey)) {
        LogRefusedRequest(info, "no usable \"_publicKey\"");
        WriteFailureOf(connection, parser);
        return;
    }
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("senderId", rapidjson::Value(config->GetUniqueId(), allocator), allocator);
    document.AddMember("verifyKey", rapidjson::Value(config->GetVerifyKey(), allocator), allocator);
    CEncryption encryption;
    try {
        WritePForm(
            connection, true,
            encryption.StringEncryptBase64(encryption.RSAStringEncrypt(WriteJson(document), pageKey, false)));
    } catch (const std::exception& error) {
        LogRefusedRequest(info, std::string("answer could not be encrypted: ") + error.what());
        WritePFailure(connection);
    }
}

// The cloud routes: the cloud client answers later when it sent the event.
template <typename Send>
void ServeCloudRoute(mg_connection* connection, const mg_request_info& info, Send send)
{
    CTolvParser parser;
    if (!parser.Parse(connection) || !send(parser)) {
        if (connection->WrittenBytes() == 0)
            WriteFailureOf(connection, parser);
        LogRefusedRequest(info, "not sent to the cloud dispatch service");
    }
}

std::string Field(const CTolvParser& parser, const wchar_t* name)
{
    return WideToUtf8(parser.GetValue(name));
}

void ServeCheckDevice(mg_connection* connection, const mg_request_info& info)
{
    ServeCloudRoute(connection, info, [connection](const CTolvParser& parser) {
        return CWebsocketSailsClient::Instance()->SendCheckDevice(connection, Field(parser, L"_user"),
                                                                  Field(parser, L"_password"));
    });
}

void ServeGetDevices(mg_connection* connection, const mg_request_info& info)
{
    ServeCloudRoute(connection, info, [connection](const CTolvParser&) {
        return CWebsocketSailsClient::Instance()->SendGetDevices(connection);
    });
}

void ServeGetUploadUrl(mg_connection* connection, const mg_request_info& info)
{
    ServeCloudRoute(connection, info, [connection](const CTolvParser& parser) {
        return CWebsocketSailsClient::Instance()->SendGetUploadUrl(connection, Field(parser, L"_group"),
                                                                   Field(parser, L"_name"));
    });
}

void ServeGetObjectStorage(mg_connection* connection, const mg_request_info& info)
{
    ServeCloudRoute(connection, info, [connection](const CTolvParser& parser) {
        CryptoPP::RSAFunction pageKey;
        if (!ReadPageKey(parser, pageKey))
            return false;
        return CWebsocketSailsClient::Instance()->SendGetObjectStorage(
            connection, Field(parser, L"_group"), Field(parser, L"_name"), Field(parser, L"_publicKey"));
    });
}

} // namespace

std::vector<LocalRoute> AgentRoutes()
{
    // In the order in which the URI is tested.
    return {
        {"/command", RouteGuard::CommandSwitch, true, ServeCommand},
        {"/upload", RouteGuard::None, false, ServeUpload},
        {"/response", RouteGuard::Loopback, true, ServeResponse},
        {"/webpage", RouteGuard::Loopback, true, ServeWebpage},
        {"/speedcheck", RouteGuard::Loopback, true, ServeSpeedCheck},
        {"/trayTransferResult", RouteGuard::Loopback, true, ServeTrayTransferResult},
        {"/info", RouteGuard::Loopback, true, ServeInfo},
        {"/deviceId", RouteGuard::Loopback, true, ServeDeviceId},
        {"/viatransfer", RouteGuard::None, false, ServeViaTransfer},
        {"/image", RouteGuard::Loopback, true, ServeImage},
        {"/preview", RouteGuard::Loopback, true, ServePreview},
        {"/code", RouteGuard::Loopback, true, ServeCode},
        {"/register", RouteGuard::Loopback, true, ServeRegister},
        {"/verifyKey", RouteGuard::LoopbackTls, true, ServeVerifyKey},
        {"/checkDevice", RouteGuard::LoopbackTls, true, ServeCheckDevice},
        {"/getDevices", RouteGuard::LoopbackTls, true, ServeGetDevices},
        {"/getUploadUrl", RouteGuard::LoopbackTls, true, ServeGetUploadUrl},
        {"/getObjectStorage", RouteGuard::LoopbackTls, true, ServeGetObjectStorage},
    };
}

bool StartAgentLocalServer(const std::string& serverConfigPath)
{
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    server->SetRoutes(AgentRoutes());
    return server->Start(serverConfigPath);
}

void FreeAgentLocalServer()
{
    if (CMongooseServer::Current())
        CTolvtrayManager::EndWaits();
    CMongooseServer::FreeInstance();
    CViaTransferInfoList::FreeInstance();
    CKeyPrivateKeyManager::FreeInstance();
}
