#pragma once

// The validator a download job's files were first served under (the
// reply's ETag, else its Last-Modified), so that every later range asks
// with If-Range and a reply under another validator is known for a file
// that changed on the server: its bytes would not fit the ones already
// written. A server that sends neither keeps the file unchecked.

#include <map>
#include <mutex>
#include <string>

class CFileValidators {
public:
    // The file's validator, or empty while none is known.
    std::wstring Get(const std::string& file) const;
    // A reply of the file came with this validator (empty: none); false
    // when the file had another one.
    bool Same(const std::string& file, const std::wstring& validator);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::wstring> m_validators;
};
