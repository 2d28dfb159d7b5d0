#include "tray/ui/DropUriList.h"

#include "common/log/TolvLog.h"
#include "common/util/Utility.h"

#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

std::string Decoded(const std::string& text)
{
    std::unique_ptr<char, FreeDeleter> decoded(URLDecode(text.c_str()));
    return decoded ? std::string(decoded.get()) : std::string();
}

// The path of one line, or empty when the line names no local file.
std::string LocalPathOf(const std::string& line)
{
    static const std::string scheme = "file://";
    if (line.compare(0, scheme.size(), scheme) != 0)
        return std::string();
    std::string rest = line.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return std::string();
    return Decoded(rest);
}

} // namespace

std::vector<std::string> ParseDroppedUriList(const std::string& data)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string path = LocalPathOf(line);
        if (path.empty()) {
            CTolvLog().Write(LOG_LEVEL_ERROR, "drop: not a local file: " + line, LOG_FLAG_TIME);
            continue;
        }
        paths.push_back(path);
    }
    return paths;
}
