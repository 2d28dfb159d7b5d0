#include "agent/linking/LocalServerSettings.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <fcntl.h>
#include <rapidjson/document.h>

namespace {

// A missing member or an empty text keeps what the target holds.
void ReadText(const rapidjson::Value& object, const char* key, std::string& target)
{
    std::string value = JsonValueToString(JsonMember(object, key), "");
    if (!value.empty())
        target = value;
}

} // namespace

LocalServerSettings ReadLocalServerSettings(const std::string& agentPath)
{
    LocalServerSettings settings;
    std::string certificate = DEFAULT_SSL_CERTIFICATE_FILE_NAME;

    CTolvaneFile file(AppendPathToString(agentPath, std::string(MONGOOSE_CONFIG_FILE_NAME)), O_RDONLY | O_CLOEXEC);
    if (file.IsOpen()) {
        std::string text = file.ReadToString();
        file.Close();
        rapidjson::Document document;
        if (ParseJson(document, text) && document.IsObject()) {
            ReadText(document, PORT_KEYWORD, settings.port);
            ReadText(document, SSL_PORT_KEYWORD, settings.sslPort);
            ReadText(document, SSL_CERTIFICATE_KEYWORD, certificate);
        }
    }
    settings.certificatePath =
        !certificate.empty() && certificate[0] == '/' ? certificate : AppendPathToString(agentPath, certificate);
    return settings;
}

std::wstring LocalAgentUrl(const LocalServerSettings& settings, const std::string& route)
{
    std::string url = settings.sslPort.empty() ? "http://127.0.0.1:" + settings.port + "/" + route
                                               : "https://127.0.0.1:" + settings.sslPort + "/" + route;
    return Utf8ToWide(url);
}
