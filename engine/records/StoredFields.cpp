#include "engine/records/StoredFields.h"

std::wstring StoredWide(const char*, const char* value)
{
    return Utf8ToWide(value);
}

std::string StoredUtf8(const char*, const char* value)
{
    return value;
}

std::uint64_t StoredUnsigned(const char* key, const char* value)
{
    std::uint64_t number = 0;
    if (!ParseStoredNumber(std::string(value), number))
        throw CStoredValueConversionError(key, "not an unsigned 64-bit decimal number");
    return number;
}

std::int64_t StoredSigned(const char* key, const char* value)
{
    std::int64_t number = 0;
    if (!ParseStoredNumber(std::string(value), number))
        throw CStoredValueConversionError(key, "not a signed 64-bit decimal number");
    return number;
}

bool StoredFlag(const char* key, const char* value)
{
    bool flag = false;
    if (!ParseStoredFlag(std::string(value), flag))
        throw CStoredValueConversionError(key, "not a flag");
    return flag;
}

const unsigned char* StoredBytes(const char*, const char* value)
{
    return reinterpret_cast<const unsigned char*>(value);
}
