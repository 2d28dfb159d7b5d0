#include "engine/job/TransferManagerBaseThread.h"

#include <array>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/AesSizes.h"
#include "common/crypto/Encryption.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "engine/job/TransferServerRequest.h"

namespace {

// The metadata key and IV of an RSA-protected getServerInfo reply, stored
// whatever the code; a pair with a side missing changes nothing.
void StoreMetaKey(CPropertyDataBase& settings, const CCodeParser& tags)
{
    const std::string key = WideToUtf8(tags.GetCodeData(L"meta_key"));
    const std::string iv = WideToUtf8(tags.GetCodeData(L"meta_iv"));
    if (key.empty() || iv.empty())
        return;
    CEncryption encryption;
    std::array<unsigned char, AES_KEY_LENGTH> keyBytes{};
    std::array<unsigned char, AES_IV_LENGTH> ivBytes{};
    encryption.ArrayDecryptBase64(key, keyBytes.data(), keyBytes.size());
    encryption.ArrayDecryptBase64(iv, ivBytes.data(), ivBytes.size());
    settings.SetCryptMetaKey(keyBytes.data());
    settings.SetCryptMetaIV(ivBytes.data());
}

// The fields and protection that connectNas and cancelNas share.
TransferServerVerb NasVerb(const CPropertyDataBase& settings, const std::wstring& url,
                           const std::wstring& verbName)
{
    TransferServerVerb verb;
    verb.url = url;
    verb.action = verbName;
    verb.fields = {{L"_transferId", Utf8ToWide(settings.GetTransferId())}};
    verb.sendsPagePostData = false;
    verb.reply = TransferServerVerb::ReplyMode::Rsa;
    verb.encryptFields = true;
    verb.key = settings.GetCryptMetaKey();
    verb.iv = settings.GetCryptMetaIV();
    verb.errorType = ErrorTypeName(ErrorType::Nas);
    verb.errorFunction = verbName;
    verb.base = ServerCodeBase(ErrorType::Nas);
    verb.customErrors = false;
    verb.serverErrorAsSendFailure = true;
    verb.noCodeIsScriptError = false;
    verb.logName = verbName;
    verb.httpLogHead = verbName + L"\r\n\r\n";
    verb.transportTail = L"\t" + verbName + L" Failed\r\n";
    verb.httpFailureTail = L"\tHttp error\r\n";
    verb.serverErrorTail = L"\terror\r\n";
    verb.serverErrorTarget = url;
    return verb;
}

} // namespace

bool CTransferManagerBaseThread::SendGetServerInfo(CTransferError& error, bool nasMode)
{
    const std::wstring url = propertyData->GetServerInfoUrl(0);
    if (url.empty())
        return true;
    CPropertyDataBase& settings = *propertyData;
    const bool rsaCase =
        (settings.IsEncryptMetaData() && settings.IsEncryptMetaDataV2()) || settings.IsVerifyKey() || nasMode;

    TransferServerVerb verb;
    verb.url = url;
    verb.action = L"getServerInfo";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {{L"_transferId", Utf8ToWide(settings.GetTransferId())}};
    if (rsaCase) {
        verb.reply = TransferServerVerb::ReplyMode::Rsa;
    } else {
        verb.encryptFields = settings.IsEncryptMetaData();
        verb.key = settings.GetCryptKey();
        verb.iv = settings.GetCryptIV();
        verb.reply = settings.IsEncryptMetaData() ? TransferServerVerb::ReplyMode::Aes
                                                  : TransferServerVerb::ReplyMode::Plain;
        verb.replyKey = settings.GetCryptKey();
        verb.replyIv = settings.GetCryptIV();
    }
    verb.errorType = ErrorTypeName(ErrorType::GetServerInfo);
    verb.errorFunction = L"getServerInfo";
    verb.base = ServerCodeBase(ErrorType::GetServerInfo);
    verb.onCode = [&settings, rsaCase](std::int32_t, const CCodeParser& tags) {
        if (rsaCase)
            StoreMetaKey(settings, tags);
        const std::wstring receiverId = tags.GetCodeData(L"receiver_id");
        if (!receiverId.empty() && !settings.GetMFTExtraData(L"senderId").empty())
            settings.PushMFTExtraData(L"receiverId", receiverId);
        return TransferServerVerb::CodeDecision::Judge;
    };
    verb.logName = L"getServerInfo";
    verb.preSendLine = L"getServerInfo\t" + url + L"\r\n";
    verb.httpLogHead = L"sendGetServerInfo\r\n\r\n";
    verb.transportTail = L"\tgetServerInfo Failed\r\n";
    verb.serverErrorTarget = url;
    verb.customLogHead = L"getServerInfo";
    return SendTransferServerRequest(*this, verb, error).success;
}

bool CTransferManagerBaseThread::SendConnectNas(const std::wstring& address, const std::wstring& id,
                                                const std::wstring& password, CTransferError& error)
{
    const std::wstring url = propertyData->GetServerInfoUrl(0);
    if (url.empty() || address.empty())
        return false;
    TransferServerVerb verb = NasVerb(*propertyData, url, L"connectNas");
    verb.fields.insert(verb.fields.end(), {{L"_ip", address}, {L"_id", id}, {L"_password", password}});
    return SendTransferServerRequest(*this, verb, error).success;
}

bool CTransferManagerBaseThread::SendCancelNas(const std::wstring& address)
{
    const std::wstring url = propertyData->GetServerInfoUrl(0);
    if (url.empty() || address.empty())
        return false;
    TransferServerVerb verb = NasVerb(*propertyData, url, L"cancelNas");
    verb.fields.emplace_back(L"_ip", address);
    verb.fillsError = false;
    CTransferError unused;
    return SendTransferServerRequest(*this, verb, unused).success;
}
