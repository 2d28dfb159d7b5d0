#include "tray/app/TrayPortFiles.h"

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tray/app/TrayConstants.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsPortFileName(const std::wstring& name)
{
    return IsPlainFolderName(WideToUtf8(name));
}

// The whole content becomes the port's digits.
bool WritePortFile(const std::wstring& agentFolder, const std::wstring& name, int port)
{
    const std::string path = AppendPathToString(agentFolder, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string digits = std::to_string(port);
    const bool written = ::write(fd, digits.data(), digits.size()) == static_cast<ssize_t>(digits.size());
    ::close(fd);
    return written;
}

void RemovePortFile(const std::wstring& agentFolder, const std::wstring& name)
{
    boost::system::error_code error;
    // A missing file or a failed removal leaves nothing to do: the next tray
    // overwrites the file.
    boost::filesystem::remove(boost::filesystem::path(AppendPathToString(agentFolder, name)), error);
}

} // namespace

std::wstring AccountFullName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_gecos == nullptr)
        return std::wstring();
    std::string gecos = found->pw_gecos;
    const std::size_t comma = gecos.find(',');
    if (comma != std::string::npos)
        gecos.erase(comma);
    return Utf8ToWide(gecos);
}

bool WriteTrayPortFiles(const std::wstring& agentFolder, int port, const std::wstring& launchUserName,
                        const std::wstring& fullName)
{
    const bool namedFile = !fullName.empty() && IsPortFileName(fullName);
    if (launchUserName != fullName || !namedFile) {
        if (!WritePortFile(agentFolder, TRAYAPP_PORT_FILE_NAME, port))
            return false;
        if (!namedFile)
            return true;
    }
    return WritePortFile(agentFolder, fullName, port);
}

void RemoveTrayPortFiles(const std::wstring& agentFolder, const std::wstring& launchUserName,
                         const std::wstring& fullName)
{
    if (launchUserName.empty())
        RemovePortFile(agentFolder, TRAYAPP_PORT_FILE_NAME);
    if (!fullName.empty() && IsPortFileName(fullName))
        RemovePortFile(agentFolder, fullName);
}
