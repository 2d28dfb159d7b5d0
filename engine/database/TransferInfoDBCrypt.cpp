// The manager's stored-value encryption: the programs' one stored-value
// cipher, under the names the stores and their neighbours call.
#include "engine/database/TransferInfoDBManager.h"

#include "common/crypto/StoredValueCipher.h"
#include "common/util/TextConversion.h"

std::string CTransferInfoDBManager::EncryptText(const std::string& perRecordText, const std::string& value)
{
    return EncryptStoredText(perRecordText, value);
}

std::string CTransferInfoDBManager::EncryptText(const std::string& perRecordText, const std::wstring& value)
{
    return EncryptStoredText(perRecordText, WideToUtf8(value));
}

std::string CTransferInfoDBManager::DecryptTextToString(const std::string& perRecordText,
                                                        const std::string& stored, bool& failed)
{
    return DecryptStoredText(perRecordText, stored, failed);
}

std::string CTransferInfoDBManager::DecryptTextToString(const std::string& perRecordText,
                                                        const std::string& stored)
{
    bool failed = false;
    return DecryptStoredText(perRecordText, stored, failed);
}

std::wstring CTransferInfoDBManager::DecryptText(const std::string& perRecordText, const std::string& stored,
                                                 bool& failed)
{
    return Utf8ToWide(DecryptStoredText(perRecordText, stored, failed));
}

std::wstring CTransferInfoDBManager::DecryptText(const std::string& perRecordText, const std::string& stored)
{
    bool failed = false;
    return DecryptText(perRecordText, stored, failed);
}

std::string CTransferInfoDBManager::EncryptArray(const std::string& perRecordText, const unsigned char* bytes,
                                                 std::size_t length)
{
    return EncryptStoredArray(perRecordText, bytes, length);
}

void CTransferInfoDBManager::DecryptArray(const std::string& perRecordText, const std::string& stored,
                                          unsigned char* buffer, std::size_t length, bool& failed)
{
    DecryptStoredArray(perRecordText, stored, buffer, length, failed);
}

void CTransferInfoDBManager::DecryptArray(const std::string& perRecordText, const std::string& stored,
                                          unsigned char* buffer, std::size_t length)
{
    bool failed = false;
    DecryptStoredArray(perRecordText, stored, buffer, length, failed);
}
