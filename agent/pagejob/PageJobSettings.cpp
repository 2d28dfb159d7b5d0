#include "agent/pagejob/PageJobSettings.h"

#include "agent/activatejob/CommandJobBase.h"
#include "common/crypto/AesSizes.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/records/TransferBaseInfo.h"

#include <openssl/rand.h>

#include <array>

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

bool ApplyTransferKey(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool content, bool metaData)
{
    if (!content && !metaData)
        return true;
    const std::string key = request.GetCryptKey();
    const std::string iv = request.GetCryptIv();
    if (key.size() == AES_KEY_LENGTH && iv.size() == AES_IV_LENGTH) {
        settings.SetCryptKey(key);
        settings.SetCryptIV(iv);
        return true;
    }
    if (content) {
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         Utf8ToWide(request.GetTransferId()) + L" encrypted transfer without its key and IV\r\n", 1);
        return false;
    }
    std::array<unsigned char, AES_KEY_LENGTH> freshKey{};
    std::array<unsigned char, AES_IV_LENGTH> freshIv{};
    if (RAND_bytes(freshKey.data(), static_cast<int>(freshKey.size())) != 1 ||
        RAND_bytes(freshIv.data(), static_cast<int>(freshIv.size())) != 1) {
        CTolvLog().Write(LOG_LEVEL_ERROR, Utf8ToWide(request.GetTransferId()) + L" no random key available\r\n", 1);
        return false;
    }
    settings.SetCryptKey(freshKey.data());
    settings.SetCryptIV(freshIv.data());
    return true;
}
