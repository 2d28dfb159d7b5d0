#pragma once

#include "common/file/TolvaneFile.h"

#include <memory>
#include <string>

class CLogFolder;

// One open daily log file, append only, its user's alone, opened beneath its
// folder with no link followed (CLogFolder). Closed when the object goes
// away.
class CTolvLogFile {
public:
    CTolvLogFile(std::shared_ptr<const CLogFolder> folder, const std::string& name);
    // The file at the path, opened the same way beneath the folder the path
    // names.
    explicit CTolvLogFile(const std::string& path);
    explicit CTolvLogFile(const std::wstring& path);
    ~CTolvLogFile();

    CTolvLogFile(const CTolvLogFile&) = delete;
    CTolvLogFile& operator=(const CTolvLogFile&) = delete;

    std::wstring GetTolvLogFilePath() const;
    // False when the open failed; every write then fails.
    bool IsOpen() const;
    // The folder and the name it was opened as (no folder for one opened
    // by its path).
    const std::shared_ptr<const CLogFolder>& Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }

    // Appends the text decorated by `flags` (1 time stamp and TAB, 2 the HTTP
    // banner, 4 the trailer).
    bool WriteLog(const std::wstring& text, int flags);

private:
    std::shared_ptr<const CLogFolder> m_folder;
    std::string m_name;
    CTolvaneFile m_file;
};
