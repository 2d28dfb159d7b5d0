#pragma once

// Conversions of the stored text of one column for SetValue of the file and
// slice records. A number or flag text that does not convert raises
// CStoredValueConversionError naming the column.

#include <cstdint>
#include <cstring>
#include <string>

inline bool IsColumn(const char* name, const char* column)
{
    return std::strcmp(name, column) == 0;
}

std::uint64_t StoredUnsignedValue(const char* name, const char* value);
std::int64_t StoredSignedValue(const char* name, const char* value);
bool StoredFlagValue(const char* name, const char* value);
// UTF-8 to wide text; invalid byte sequences are skipped.
std::wstring StoredTextValue(const char* value);
