#include "common/system/SystemInfo.h"

#include "common/file/TolvaneFile.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <limits>
#include <sstream>

namespace {

class CSocketHandle {
public:
    CSocketHandle(int domain, int type) : m_fd(::socket(domain, type | SOCK_CLOEXEC, 0)) {}
    ~CSocketHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

constexpr std::size_t INTERFACE_BUFFER_SIZE = 4000;

// Calls visit(socket, record, address text) for each usable IPv4 interface
// record in the system's order until visit returns true.
void ForEachUsableInterface(const std::function<bool(int, const ifreq&, const std::wstring&)>& visit)
{
    CSocketHandle sock(AF_INET, SOCK_DGRAM);
    if (!sock.IsOpen())
        return;

    alignas(ifreq) char buffer[INTERFACE_BUFFER_SIZE] = {};
    ifconf conf = {};
    conf.ifc_len = sizeof(buffer);
    conf.ifc_buf = buffer;
    if (::ioctl(sock.Get(), SIOCGIFCONF, &conf) < 0 || conf.ifc_len <= 0)
        return;

    const std::size_t length = static_cast<std::size_t>(conf.ifc_len);
    for (std::size_t offset = 0; offset + sizeof(ifreq) <= length; offset += sizeof(ifreq)) {
        ifreq record;
        std::memcpy(&record, buffer + offset, sizeof(record));
        if (record.ifr_addr.sa_family != AF_INET)
            continue;
        sockaddr_in address;
        std::memcpy(&address, &record.ifr_addr, sizeof(address));
        const std::uint32_t host = ntohl(address.sin_addr.s_addr);
        if ((host >> 24) == 127 || host == 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)))
            continue;
        const std::wstring wideText(text, text + std::strlen(text));
        if (visit(sock.Get(), record, wideText))
            return;
    }
}

// The interface's hardware address as text, or empty when the request fails.
std::wstring HardwareAddressOf(int sock, const ifreq& record)
{
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::memcpy(request.ifr_name, record.ifr_name, sizeof(request.ifr_name));
    if (::ioctl(sock, SIOCGIFHWADDR, &request) < 0)
        return std::wstring();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    wchar_t text[18] = {};
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}

// Optional sign and one or more digits, within the signed 32-bit range.
bool ParseDecimalInt32(const std::string& text, std::int32_t& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::wstring GetLocalIP()
{
    std::wstring result;
    ForEachUsableInterface([&](int, const ifreq&, const std::wstring& address) {
        result = address;
        return true;
    });
    return result;
}

std::set<std::wstring> GetLocalIpList()
{
    std::set<std::wstring> result;
    ForEachUsableInterface([&](int, const ifreq&, const std::wstring& address) {
        result.insert(address);
        return false;
    });
    return result;
}

std::wstring GetLocalMAC()
{
    std::wstring result;
    ForEachUsableInterface([&](int sock, const ifreq& record, const std::wstring&) {
        result = HardwareAddressOf(sock, record);
        return !result.empty();
    });
    return result;
}

std::wstring GetLocalMAC(const std::wstring& address)
{
    std::wstring result;
    ForEachUsableInterface([&](int sock, const ifreq& record, const std::wstring& recordAddress) {
        if (recordAddress != address)
            return false;
        result = HardwareAddressOf(sock, record);
        return !result.empty();
    });
    return result;
}

bool CheckTcpPort(const std::string& port)
{
    std::int32_t number = 0;
    if (!ParseDecimalInt32(port, number))
        return false;
    CSocketHandle sock(AF_INET, SOCK_STREAM);
    if (!sock.IsOpen())
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) & 0xFFFFu));
    return ::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

std::string ReadCpuModel(const std::string& cpuinfoPath)
{
    std::string content;
    if (!ReadFileContent(cpuinfoPath, content))
        return std::string();
    std::istringstream in(content);
    static const std::string key = "model name";
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos || colon + 1 >= line.size())
            continue;
        if (colon >= key.size() && line.compare(0, key.size(), key) == 0)
            return line.substr(colon + 1);
    }
    return std::string();
}

std::string GetCpuModel()
{
    return ReadCpuModel("/proc/cpuinfo");
}

std::uint64_t ReadFreeMemory(const std::string& meminfoPath)
{
    CTolvaneFile file;
    if (!file.Open(meminfoPath, 0))
        return 0;
    const std::string content = file.ReadToString();
    file.Close();

    static const std::string label = "MemFree:";
    const std::string::size_type found = content.find(label);
    if (found == std::string::npos)
        return 0;
    const std::string::size_type start = found + label.size();
    const std::string::size_type unit = content.find("kB", start);
    const std::string field =
        content.substr(start, unit == std::string::npos ? std::string::npos : unit - start);

    std::string digits;
    for (char c : field) {
        if (c != ' ')
            digits += c;
    }
    if (digits.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t GetFreeMemory()
{
    return ReadFreeMemory("/proc/meminfo");
}

std::string GetHomeDir()
{
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty())
        return home;
    std::string drive = EnvOrEmpty("HOMEDRIVE");
    if (!drive.empty())
        return drive;
    return EnvOrEmpty("HOMEPATH");
}

std::wstring GetUserNameFromPort(std::int32_t /*port*/)
{
    return std::wstring();
}
