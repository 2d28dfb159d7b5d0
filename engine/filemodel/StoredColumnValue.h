#pragma once

// Conversions of the stored text of one number or flag column for SetValue of
// the file and slice records (text columns go through Utf8ToWide). A text
// that does not convert raises CStoredValueConversionError naming the column.

#include <cstdint>
#include <cstring>

inline bool IsColumn(const char* name, const char* column)
{
    return std::strcmp(name, column) == 0;
}

std::uint64_t StoredUnsignedValue(const char* name, const char* value);
std::int64_t StoredSignedValue(const char* name, const char* value);
bool StoredFlagValue(const char* name, const char* value);
