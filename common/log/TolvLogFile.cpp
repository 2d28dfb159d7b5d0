#include "common/log/TolvLogFile.h"

#include "common/file/FolderHandle.h"
#include "common/log/LogFolder.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

CTolvLogFile::CTolvLogFile(std::shared_ptr<const CLogFolder> folder, const std::string& name)
    : m_folder(std::move(folder)), m_name(name)
{
    if (m_folder)
        m_folder->OpenToAppend(name, m_file);
}

CTolvLogFile::CTolvLogFile(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    const CFolderHandle folder = CFolderHandle::Open(slash == std::string::npos ? std::string(".")
                                                     : slash == 0               ? std::string("/")
                                                                                : path.substr(0, slash));
    if (!folder.IsOpen() || !OpenOwnFileToAppend(folder, m_name, m_file))
        m_file.Adopt(-1, path);
}

CTolvLogFile::CTolvLogFile(const std::wstring& path) : CTolvLogFile(WideToUtf8(path)) {}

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
