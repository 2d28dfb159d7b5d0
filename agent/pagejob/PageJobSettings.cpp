#include "agent/pagejob/PageJobSettings.h"

#include "agent/commandjob/CommandJobBase.h"
#include "common/json/JsonValue.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/records/TransferBaseInfo.h"

std::shared_ptr<CPropertyDataBase> LoadAgentSettings()
{
    return LoadedCommandJobSettings();
}

void ApplyRequestMaps(CPropertyDataBase& settings, const CTransferBaseInfo& request)
{
    const WValue& headers = request.GetCustomHeader();
    if (headers.IsObject()) {
        for (const auto& member : headers.GetObject())
            settings.AddCustomHeader(member.name.GetString(), JsonValueToWideString(member.value, L""));
    }
    const WValue& postData = request.GetPostData();
    if (postData.IsObject()) {
        for (const auto& member : postData.GetObject())
            settings.PushPostData(member.name.GetString(), JsonValueToWideString(member.value, L""));
    }
    const WValue& extra = request.GetMftExtraData();
    if (extra.IsObject()) {
        for (const auto& member : extra.GetObject())
            settings.PushMFTExtraData(member.name.GetString(), JsonValueToWideString(member.value, L""));
    }
    const WValue& noProxy = request.GetNoProxyDomain();
    if (noProxy.IsArray()) {
        for (const WValue& host : noProxy.GetArray()) {
            const std::string text = JsonValueToString(host, "");
            if (!text.empty())
                settings.SetNoProxyDomain(text);
        }
    }
}
