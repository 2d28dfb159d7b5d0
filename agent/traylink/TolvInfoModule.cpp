#include "agent/traylink/TolvInfoModule.h"

#include "agent/httpkit/LocalReply.h"
#include "agent/traylink/TolvtrayManager.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonWriter.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"

#include <rapidjson/document.h>

bool CTolvInfoModule::Run(mg_connection* connection)
{
    const std::wstring userName = GetUserNameFromPort(m_remotePort);
    std::shared_ptr<CTolvtrayManager> tray = CTolvtrayManager::Instance();
    const std::wstring path = tray->GetTolvtrayPath();
    const bool served = tray->ServesSender(m_sender, userName);
    const int port = served ? tray->GetTolvtrayPort(userName, false) : 0;
    std::wstring error;
    const std::wstring version = served ? tray->SendGetVersion(userName, error) : std::wstring();

    WDocument answer;
    answer.SetObject();
    WAllocator& allocator = answer.GetAllocator();
    auto add = [&](const wchar_t* key, const std::wstring& value) {
        answer.AddMember(WValue(key, allocator),
                         WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                         allocator);
    };
    add(L"tolvagent_version", TOLVANE_VERSION);
    add(L"tolvtray_path", path);
    add(L"tolvtray_port", std::to_wstring(port));
    add(L"tolvtray_version", version);
    if (version.empty())
        add(L"tolvtray_error", error);
    add(L"tolvtray_connection", version.empty() ? L"Failed" : L"Succeeded");
    WritePForm(connection, true, WideToUtf8(WriteJson(answer, true)));
    return true;
}
