#include "agent/traylink/TrayCertificate.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/system/SystemInfo.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"

#include <rapidjson/document.h>

#include <fstream>
#include <iterator>

std::string TrayCertificatePath(const std::string& configurationText, const std::string& agentFolder)
{
    std::string configured;
    rapidjson::Document document;
    if (!configurationText.empty() && ParseJson(document, configurationText) && document.IsObject())
        configured = JsonValueToString(JsonMember(document, TRAY_CERTIFICATE_KEYWORD), "");
    if (!configured.empty() && configured[0] == '~')
        configured = GetHomeDir() + configured.substr(1);
    if (configured.empty())
        return AppendPathToString(agentFolder, std::string(DEFAULT_TRAY_CERTIFICATE_FILE_NAME));
    if (configured[0] == '/')
        return configured;
    return AppendPathToString(agentFolder, configured);
}

std::string AgentTrayCertificatePath()
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::string path =
        AppendPathToString(config->GetTolvagentConfigPath(), std::string(TOLVAGENTCONFIG_FILE_NAME));
    std::ifstream file(path, std::ios::binary);
    const std::string text = file ? std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())
                                  : std::string();
    return TrayCertificatePath(text, config->GetTolvagentPath());
}
