#include "tray/commands/DownloadFolders.h"

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <glib.h>
#include <sstream>

std::wstring UserDownloadFolder()
{
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return Utf8ToWide(folder);
    return AppendPath(Utf8ToWide(g_get_home_dir()), std::wstring(L"Downloads"));
}

std::wstring LastDownloadFolder(const std::wstring& databaseFolder)
{
    std::ifstream file(AppendPathToString(databaseFolder, std::string("DownloadPath.dat")), std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        std::string folder = text.str();
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        boost::system::error_code error;
        if (!folder.empty() && boost::filesystem::is_directory(boost::filesystem::path(folder), error))
            return Utf8ToWide(folder);
    }
    return UserDownloadFolder();
}
