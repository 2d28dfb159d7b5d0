#include "tray/commands/DownloadFolders.h"

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <glib.h>

std::wstring UserDownloadFolder()
{
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return Utf8ToWide(folder);
    return AppendPath(Utf8ToWide(g_get_home_dir()), std::wstring(L"Downloads"));
}

std::wstring LastDownloadFolder(const std::wstring& databaseFolder)
{
    std::string folder;
    if (ReadFileContent(AppendPathToString(databaseFolder, std::string("DownloadPath.dat")), folder)) {
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        boost::system::error_code error;
        if (!folder.empty() && boost::filesystem::is_directory(boost::filesystem::path(folder), error))
            return Utf8ToWide(folder);
    }
    return UserDownloadFolder();
}
