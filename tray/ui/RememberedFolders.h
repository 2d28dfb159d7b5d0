#pragma once

// The folders each picker starts in: the last choice of that picker, kept in
// a small file of the tray's data folder so that it survives a restart. A
// remembered folder that no longer exists gives the user's downloads folder.

#include <functional>
#include <mutex>
#include <string>

enum class RememberedFolder {
    Default,  // the folder picker, "DefaultPath.dat"
    Download, // the download-folder picker, "DownloadPath.dat"
    LastOpen, // the open-file picker, "LastOpenFolderPath.dat"
};

class CRememberedFolders {
public:
    // The data folder is asked for on every call.
    explicit CRememberedFolders(std::function<std::wstring()> dataFolder);

    // Always an existing folder when the user's downloads folder exists.
    std::wstring Get(RememberedFolder which);
    // Stores the path as given; false when the data folder or the file
    // cannot be made.
    bool Set(RememberedFolder which, const std::wstring& path);

    static const char* FileName(RememberedFolder which);

private:
    std::function<std::wstring()> m_dataFolder;
    // Serialises the open-file picker's folder; the other two take no lock.
    std::mutex m_lastOpenMutex;
};

// The desktop user's downloads folder.
std::wstring UserDownloadsFolder();
