#include "engine/config/TrayCertificateFile.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/system/ConfigurationFolder.h"
#include "common/system/SystemInfo.h"
#include "common/util/Utility.h"

#include <rapidjson/document.h>

namespace {

constexpr const char* TRAY_CERTIFICATE_MEMBER = "trayCertificate";
constexpr const char* TRAY_CERTIFICATE_DEFAULT_NAME = "tolvtray.pem";

} // namespace

std::string TrayCertificateFile(const std::string& configurationText, const std::string& agentFolder)
{
    std::string configured;
    rapidjson::Document document;
    if (!configurationText.empty() && ParseJson(document, configurationText) && document.IsObject())
        configured = JsonValueToString(JsonMember(document, TRAY_CERTIFICATE_MEMBER), "");
    if (!configured.empty() && configured[0] == '~')
        configured = GetHomeDir() + configured.substr(1);
    if (configured.empty())
        return AppendPathToString(agentFolder, std::string(TRAY_CERTIFICATE_DEFAULT_NAME));
    if (configured[0] == '/')
        return configured;
    return AppendPathToString(agentFolder, configured);
}

std::string ConfiguredTrayCertificateFile(const std::string& agentFolder)
{
    const std::string path =
        AppendPathToString(GetConfigurationFolder(), std::string(TOLVAGENTCONFIG_FILE_NAME));
    std::string text;
    ReadFileContent(path, text); // a missing file configures nothing
    return TrayCertificateFile(text, agentFolder);
}
