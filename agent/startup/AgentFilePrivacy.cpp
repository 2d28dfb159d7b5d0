#include "agent/startup/AgentFilePrivacy.h"

#include "agent/traylink/TrayProcess.h"

#include "common/constants/ConfigNames.h"
#include "common/constants/ProtocolNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/uploadjob/UploadPacking.h"

void MakeAgentFilesPrivate(const std::string& databaseFolder, const std::string& agentFolder)
{
    for (const char* stores : {TRANSFERINFO_DB_FOLDER_NAME, LASTFOLDER_DATA_DB_FOLDER_NAME,
                               MFT_DB_FOLDER_NAME, LOCALKEY_DB_FOLDER_NAME})
        MakePrivate(AppendPathToString(databaseFolder, std::string(stores)));
    MakePrivate(WideToUtf8(UploadArchiveFolder(Utf8ToWide(databaseFolder))));
    MakePrivate(CTolvLog::GetLogFolder());
    MakePrivate(TrayErrorOutputPath(agentFolder));
}
