#include "agent/linking/LocalServerSettings.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonValue.h"
#include "common/util/Utility.h"

#include <boost/locale/encoding_utf.hpp>
#include <fstream>
#include <iterator>
#include <rapidjson/document.h>

namespace {

void ReadText(const rapidjson::Value& object, const char* key, std::string& target)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd())
        return;
    std::string value = JsonValueToString(it->value, "");
    if (!value.empty())
        target = value;
}

} // namespace

LocalServerSettings ReadLocalServerSettings(const std::string& agentPath)
{
    LocalServerSettings settings;
    std::string certificate = DEFAULT_SSL_CERTIFICATE_FILE_NAME;

    std::ifstream in(AppendPathToString(agentPath, std::string(MONGOOSE_CONFIG_FILE_NAME)), std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (!document.HasParseError() && document.IsObject()) {
            ReadText(document, PORT_KEYWORD, settings.port);
            ReadText(document, SSL_PORT_KEYWORD, settings.sslPort);
            ReadText(document, "ssl_certificate", certificate);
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
    return boost::locale::conv::utf_to_utf<wchar_t>(url);
}
