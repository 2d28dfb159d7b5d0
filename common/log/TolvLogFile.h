#pragma once

#include "common/file/TolvaneFile.h"

#include <string>

// One open daily log file, append only, its user's alone. Closed when the
// object goes away.
class CTolvLogFile {
public:
    explicit CTolvLogFile(const std::string& path);
    explicit CTolvLogFile(const std::wstring& path);
    ~CTolvLogFile();

    CTolvLogFile(const CTolvLogFile&) = delete;
    CTolvLogFile& operator=(const CTolvLogFile&) = delete;

    std::wstring GetTolvLogFilePath() const;
    // False when the open failed; every write then fails.
    bool IsOpen() const;

    // Appends the text decorated by `flags` (1 time stamp and TAB, 2 the HTTP
    // banner, 4 the trailer).
    bool WriteLog(const std::wstring& text, int flags);

private:
    CTolvaneFile m_file;
};
