#include "tray/ui/RememberedFolders.h"

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <glib.h>

namespace {

bool IsFolder(const std::wstring& path)
{
    struct stat facts {};
    return !path.empty() && stat(WideToUtf8(path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

} // namespace

std::wstring UserDownloadsFolder()
{
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return Utf8ToWide(folder);
    return AppendPath(Utf8ToWide(g_get_home_dir()), std::wstring(L"Downloads"));
}

CRememberedFolders::CRememberedFolders(std::function<std::wstring()> dataFolder)
    : m_dataFolder(std::move(dataFolder))
{
}

const char* CRememberedFolders::FileName(RememberedFolder which)
{
    switch (which) {
    case RememberedFolder::Default:
        return "DefaultPath.dat";
    case RememberedFolder::Download:
        return "DownloadPath.dat";
    case RememberedFolder::LastOpen:
        break;
    }
    return "LastOpenFolderPath.dat";
}

std::wstring CRememberedFolders::Get(RememberedFolder which)
{
    std::unique_lock<std::mutex> lock(m_lastOpenMutex, std::defer_lock);
    if (which == RememberedFolder::LastOpen)
        lock.lock();
    const std::string file = AppendPathToString(m_dataFolder(), std::string(FileName(which)));
    std::wstring folder;
    struct stat facts {};
    if (stat(file.c_str(), &facts) == 0) {
        CTolvaneFile reader(file, O_RDONLY);
        if (reader.IsOpen()) {
            folder = reader.ReadToWstring();
            reader.Close();
        }
    }
    return IsFolder(folder) ? folder : UserDownloadsFolder();
}

bool CRememberedFolders::Set(RememberedFolder which, const std::wstring& path)
{
    std::unique_lock<std::mutex> lock(m_lastOpenMutex, std::defer_lock);
    if (which == RememberedFolder::LastOpen)
        lock.lock();
    const std::wstring dataFolder = m_dataFolder();
    const std::string folder = WideToUtf8(dataFolder);
    boost::system::error_code error;
    if (!boost::filesystem::exists(folder, error)) {
        if (!boost::filesystem::create_directories(folder, error) || error)
            return false;
    }
    CTolvaneFile writer(AppendPathToString(dataFolder, std::string(FileName(which))),
                        O_CREAT | O_WRONLY | O_TRUNC);
    if (!writer.IsOpen())
        return false;
    writer.Write(path);
    writer.Close();
    return true;
}
