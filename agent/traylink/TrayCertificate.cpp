#include "agent/traylink/TrayCertificate.h"

#include "engine/config/TolvagentConfig.h"
#include "engine/config/TrayCertificateFile.h"

std::string AgentTrayCertificatePath()
{
    return ConfiguredTrayCertificateFile(CTolvagentConfig::Instance()->GetTolvagentPath());
}
