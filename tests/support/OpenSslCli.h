#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

// The openssl command line as an independent implementation to check against.
// Paths come from test temp folders, so single quotes are enough.
namespace tolv::test {

inline std::string Quote(const std::string& path)
{
    return "'" + path + "'";
}

// Exit status of "openssl <args>"; its diagnostics are discarded.
inline int RunOpenSsl(const std::string& args)
{
    const std::string command = "openssl " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ToHex(const unsigned char* data, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

} // namespace tolv::test
