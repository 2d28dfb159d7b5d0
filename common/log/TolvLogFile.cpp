#include "common/log/TolvLogFile.h"

#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"

#include <fcntl.h>

namespace {
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND;
}

CTolvLogFile::CTolvLogFile(const std::string& path)
{
    m_file.Open(path, kAppendFlags, kPrivateFileMode);
}

CTolvLogFile::CTolvLogFile(const std::wstring& path)
{
    m_file.Open(path, kAppendFlags, kPrivateFileMode);
}

CTolvLogFile::~CTolvLogFile()
{
    m_file.Close();
}

std::wstring CTolvLogFile::GetTolvLogFilePath() const
{
    return m_file.GetFilePath();
}

bool CTolvLogFile::IsOpen() const
{
    return m_file.IsOpen();
}

bool CTolvLogFile::WriteLog(const std::wstring& text, int flags)
{
    // The banner bit always means the HTTP banner here.
    return m_file.Write(CTolvLog::DecorateEntry(LOG_LEVEL_HTTP, text, flags));
}
