// Stored form of request values (see CTransferBaseInfo::EncryptText); the
// cipher itself is the programs' one stored-value cipher.
#include "engine/records/TransferBaseInfo.h"

#include "common/crypto/StoredValueCipher.h"
#include "common/util/TextConversion.h"

std::string CTransferBaseInfo::EncryptText(const std::string& perRecordText, const std::wstring& value)
{
    return EncryptStoredText(perRecordText, WideToUtf8(value));
}

std::string CTransferBaseInfo::DecryptTextToString(const std::string& perRecordText,
                                                   const std::string& stored, bool& failed)
{
    return DecryptStoredText(perRecordText, stored, failed);
}

std::string CTransferBaseInfo::DecryptTextToString(const std::string& perRecordText,
                                                   const std::string& stored)
{
    bool failed = false;
    return DecryptTextToString(perRecordText, stored, failed);
}

std::wstring CTransferBaseInfo::DecryptText(const std::string& perRecordText, const std::string& stored,
                                            bool& failed)
{
    return Utf8ToWide(DecryptTextToString(perRecordText, stored, failed));
}

std::wstring CTransferBaseInfo::DecryptText(const std::string& perRecordText, const std::string& stored)
{
    bool failed = false;
    return DecryptText(perRecordText, stored, failed);
}
