#include "engine/config/HostFileKey.h"

#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

// Key and IV come from the SHA-512 of the address interleaved with the key
// word: the first 32 characters of its Base64 text, and the 16 that begin 19
// before its end. Changing the word makes every linked device forget its link.
bool SetHostFileKey(CEncryption& encryption, const std::string& keyWord)
{
    if (keyWord.empty())
        return false;
    std::wstring digits;
    for (wchar_t c : GetLocalMAC())
        if (c != L':')
            digits.push_back(c);
    std::string material = MixString(WideToUtf8(digits), keyWord);
    std::string digest = encryption.SHA512(material);
    std::string key = digest.substr(0, AES_KEY_LENGTH);
    std::string iv = digest.substr(digest.size() - 19, AES_IV_LENGTH);
    encryption.SetAESKey(reinterpret_cast<const unsigned char*>(key.data()));
    encryption.SetAESIV(reinterpret_cast<const unsigned char*>(iv.data()));
    return true;
}
