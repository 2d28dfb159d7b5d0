/*
 * Chooses one key and IV pair, the request's own or a random one, and writes it to the settings
 * only once both halves are ready, so a false return leaves them untouched.
 */
#include "engine/job/TransferKey.h"

#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/records/TransferBaseInfo.h"

#include <openssl/rand.h>

#include <array>

bool ApplyTransferKey(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool content,
                      bool metaData)
{
    if (!content && !metaData)
        return true;
    const std::string key = request.GetCryptKey();
    const std::string iv = request.GetCryptIv();
    // Both lengths must match exactly: a full-length key with an empty IV counts as no pair, and
    // meta data alone then gets two new values.
    if (key.size() == AES_KEY_LENGTH && iv.size() == AES_IV_LENGTH) {
        settings.SetCryptKey(key);
        settings.SetCryptIV(iv);
        return true;
    }
    if (content) {
        LogErrorLine(Utf8ToWide(request.GetTransferId()) + L" encrypted transfer without its key and IV");
        return false;
    }
    std::array<unsigned char, AES_KEY_LENGTH> freshKey{};
    std::array<unsigned char, AES_IV_LENGTH> freshIv{};
    // RAND_bytes returns 1 only on success; any other result leaves the buffer unfit as a key.
    if (RAND_bytes(freshKey.data(), static_cast<int>(freshKey.size())) != 1 ||
        RAND_bytes(freshIv.data(), static_cast<int>(freshIv.size())) != 1) {
        LogErrorLine(Utf8ToWide(request.GetTransferId()) + L" no random key available");
        return false;
    }
    settings.SetCryptKey(freshKey.data());
    settings.SetCryptIV(freshIv.data());
    return true;
}
