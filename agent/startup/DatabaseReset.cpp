#include "agent/startup/DatabaseReset.h"

#include "common/constants/ProtocolNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/file/TolvaneFile.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <set>

namespace fs = boost::filesystem;

namespace {

// Regular files below the folder; links to folders are not followed, and
// entries or folders that cannot be read are passed over.
void CollectFiles(const std::string& folder, std::set<std::string>& files)
{
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    fs::recursive_directory_iterator end;
    while (!error && it != end) {
        boost::system::error_code statusError;
        fs::file_status status = it->symlink_status(statusError);
        if (!statusError && fs::is_regular_file(status))
            files.insert(it->path().string());
        it.increment(error);
        if (error) {
            // A folder that cannot be listed: skip it and go on with the rest.
            error.clear();
            it.disable_recursion_pending();
        }
    }
}

} // namespace

void RemoveDb(const std::string& sqliteDbPath)
{
    std::string marker = AppendPathToString(sqliteDbPath, std::string(RESET_MARKER_FILE_NAME));
    boost::system::error_code error;
    if (fs::exists(fs::symlink_status(marker, error)))
        return;

    std::set<std::string> files;
    CollectFiles(AppendPathToString(sqliteDbPath, std::string(TRANSFERINFO_DB_FOLDER_NAME)), files);
    CollectFiles(AppendPathToString(sqliteDbPath, std::string(MFT_DB_FOLDER_NAME)), files);

    for (const std::string& path : files) {
        boost::system::error_code itemError;
        fs::remove(path, itemError);
    }

    CTolvaneFile file(marker, O_WRONLY | O_CREAT | O_CLOEXEC);
    file.Close();
}
