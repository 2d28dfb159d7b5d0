// getVerifyKey: whether the peer's verify key and this agent's go together,
// as the verify-key server says.
#include "agent/upload/TolvServerModule.h"

#include "engine/config/TolvagentConfig.h"

#include "common/constants/ProtocolNames.h"
#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <exception>

std::wstring CTolvServerModule::GetVerifyKey()
{
    unsigned char key[AES_KEY_LENGTH];
    unsigned char iv[AES_IV_LENGTH];
    if (!FindMetaKey(GetValue(L"_transferId"), key, iv)) {
        m_fileCode = ReceiverCodeText(ReceiverCode::NoMetaKey);
        return Element(L"file_code", m_fileCode);
    }
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::wstring url = config->GetVerifyKeyUrl();
    const std::string ownKey = config->GetVerifyKey();
    CEncryption meta(key, iv);
    const auto padding = CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING;
    const std::string peerKey = WideToUtf8(meta.AESStringDecrypt(GetValue(L"_verifyKey"), padding));
    const std::string peerPublic = WideToUtf8(meta.AESStringDecrypt(GetValue(L"_public"), padding));

    if (url.empty())
        m_fileCode = ReceiverCodeText(ReceiverCode::NoVerifyKeyUrl);
    else if (ownKey.empty())
        m_fileCode = ReceiverCodeText(ReceiverCode::NoOwnVerifyKey);
    else if (peerKey.empty())
        m_fileCode = ReceiverCodeText(ReceiverCode::PeerKeyEmpty);
    if (CheckVerifyKey(url, peerKey, ownKey) != "true")
        m_fileCode = ReceiverCodeText(ReceiverCode::NotConfirmed);
    const std::wstring reply = Element(L"file_code", m_fileCode);
    if (GetValue(L"_public").empty())
        return reply;
    try {
        CEncryption encryption;
        CryptoPP::RSAFunction publicKey = encryption.RSAPublicKeyFromString(peerPublic);
        return Utf8ToWide(
            encryption.StringEncryptBase64(encryption.RSAStringEncrypt(WideToUtf8(reply), publicKey, false)));
    } catch (const std::exception& error) {
        Refuse(std::string("\"_public\" of getVerifyKey is no RSA public key: ") + error.what());
        return std::wstring();
    }
}

std::string CTolvServerModule::CheckVerifyKey(const std::wstring& url, const std::string& peerKey,
                                              const std::string& ownKey)
{
    if (url.empty())
        return "false";
    CTolvCURL client("", 10, 30, false, "", "", true);
    client.SetURL(url, true);
    client.SetHeader(L"Accept", Utf8ToWide(TRANSFER_SERVER_ACCEPT));
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_origVerifyKey", peerKey, false);
    client.SetPostData(L"_destVerifyKey", ownKey, false);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, &WriteResponseData);
    const bool confirmed =
        client.Perform() == CURLE_OK && response.IsResponseOK() && response.GetResponseData() == L"true";
    return confirmed ? "true" : "false";
}
