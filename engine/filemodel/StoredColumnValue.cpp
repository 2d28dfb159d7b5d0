/*
 * Converts one column's stored text to a number or flag, turning a parser's false into an
 * exception that carries the column name and a fixed reason, not the text itself.
 */
#include "engine/filemodel/StoredColumnValue.h"

#include "engine/records/StoredValueError.h"
#include "engine/records/StoredValueText.h"

std::uint64_t StoredUnsignedValue(const char* name, const char* value)
{
    std::uint64_t number = 0;
    // The value must not be null, as std::string is built from it; ApplyRow skips NULL cells
    // beforehand.
    if (!ParseStoredNumber(std::string(value), number)) {
        throw CStoredValueConversionError(name, "not an unsigned 64-bit decimal number");
    }
    return number;
}

std::int64_t StoredSignedValue(const char* name, const char* value)
{
    std::int64_t number = 0;
    if (!ParseStoredNumber(std::string(value), number)) {
        throw CStoredValueConversionError(name, "not a signed 64-bit decimal number");
    }
    return number;
}

bool StoredFlagValue(const char* name, const char* value)
{
    bool flag = false;
    if (!ParseStoredFlag(std::string(value), flag)) {
        throw CStoredValueConversionError(name, "not a flag");
    }
    return flag;
}
