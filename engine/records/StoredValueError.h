#pragma once

#include <stdexcept>
#include <string>

// Raised by SetValue of a request record when a stored text does not convert
// to its field (a damaged row) or a stored encrypted value does not open.
// The message names the key, never the value.
class CStoredValueConversionError : public std::runtime_error {
public:
    CStoredValueConversionError(const std::string& key, const std::string& reason)
        : std::runtime_error("stored value of \"" + key + "\": " + reason), m_key(key)
    {
    }
    const std::string& GetKey() const { return m_key; }

private:
    std::string m_key;
};
