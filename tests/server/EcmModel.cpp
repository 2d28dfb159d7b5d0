#include "tests/server/EcmModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace tolv::testserver {

namespace {

ServerReply JsonReply(const std::string& body)
{
    ServerReply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body.text = body;
    return reply;
}

// The entries of a folder by name: sub-folders or regular files.
std::vector<std::string> Entries(const std::string& folder, bool folders)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::stat((folder + "/" + name).c_str(), &info) != 0)
            continue;
        if (folders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// "root" is the tree; other ids are the path below it. Nothing leaves it.
bool PathOf(const std::string& id, std::string& path)
{
    if (id == "root") {
        path.clear();
        return true;
    }
    if (id.empty() || id.find("..") != std::string::npos || id.front() == '/')
        return false;
    path = id;
    return true;
}

} // namespace

std::int64_t EcmModel::Count(const std::string& what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++counts_[what];
}

ServerReply EcmModel::Answer(const ServerRequest& request)
{
    const std::vector<std::string> segments = PathSegments(request.path);
    if (segments.size() != 3 || segments[2].find("..") != std::string::npos)
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"no such route\"}");
    if (segments[1] == "folders")
        return Folders(request, segments[2]);
    if (segments[1] == "files")
        return Files(request, segments[2]);
    return JsonReply("{\"status\":\"FAIL\",\"message\":\"no such route\"}");
}

ServerReply EcmModel::Folders(const ServerRequest& request, const std::string& tree)
{
    const std::int64_t ordinal = Count("folders " + tree);
    std::string path;
    const std::string id = request.Field("folder");
    if (ordinal == request.QueryNumber("folders.failAt", -1) || !PathOf(id, path))
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"folder list refused\"}");
    if (id == "root" && request.Query("topHidden") == "1")
        return JsonReply("{\"status\":\"FAIL\",\"message\":" +
                         JsonQuoted("\xEC\xA1\xB0\xED\x9A\x8C \xEA\xB0\x80\xEB\x8A\xA5\xED\x95\x9C \xED\x8F\xB4\xEB\x8D\x94"
                              "\xEA\xB0\x80 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.\n") +
                         "}");
    const std::string base = request.Query("base", "/base");
    const std::string folder = root_ + "/files/" + tree + (path.empty() ? "" : "/" + path);
    std::string list;
    for (const std::string& name : Entries(folder, true)) {
        const std::string below = path.empty() ? name : path + "/" + name;
        if (!list.empty())
            list += ",";
        list += "{\"folderPath\":" + JsonQuoted(base + "/" + below) + ",\"name\":" + JsonQuoted(name) +
                ",\"folderId\":" + JsonQuoted(below) +
                ",\"childrenCount\":" + std::to_string(Entries(folder + "/" + name, true).size()) + "}";
    }
    return JsonReply("{\"status\":\"SUCCESS\",\"data\":{\"folders\":[" + list + "]}}");
}

ServerReply EcmModel::Files(const ServerRequest& request, const std::string& tree)
{
    const std::int64_t ordinal = Count("files " + tree);
    std::string path;
    const std::string id = request.Field("folder");
    if (ordinal == request.QueryNumber("files.failAt", -1) || !PathOf(id, path))
        return JsonReply("{\"status\":\"FAIL\",\"message\":\"file page refused\"}");
    const std::int64_t size = std::max<std::int64_t>(1, std::atoll(request.Field("pgsz").c_str()));
    const std::int64_t number = std::max<std::int64_t>(1, std::atoll(request.Field("pgno").c_str()));
    const std::string folder = root_ + "/files/" + tree + (path.empty() ? "" : "/" + path);
    std::vector<std::string> names = Entries(folder, false);
    const std::string host = request.Header("Host");
    const std::string user = request.Field("user");
    std::string list;
    const auto add = [&](const std::string& name, const std::string& url, std::uint64_t bytes) {
        if (!list.empty())
            list += ",";
        list += "{\"downloadUrl\":" + JsonQuoted(url) + ",\"name\":" + JsonQuoted(name) + ",\"fileId\":" +
                JsonQuoted(tree + "/" + (path.empty() ? name : path + "/" + name)) +
                ",\"contentSize\":" + std::to_string(bytes) + "}";
    };
    const std::size_t from = static_cast<std::size_t>((number - 1) * size);
    for (std::size_t i = from; i < names.size() && i < from + static_cast<std::size_t>(size); ++i) {
        struct stat info {};
        const std::string file = folder + "/" + names[i];
        ::stat(file.c_str(), &info);
        std::string url = "http://" + host + "/files/" + tree + "/" + (path.empty() ? "" : path + "/") + names[i];
        if (request.Query("userSuffix") == "1")
            url += "/" + user;
        add(names[i], url, static_cast<std::uint64_t>(info.st_size));
    }
    if (path.empty() && number == 1 && request.Query("escape") == "1")
        add("../escape.bin", "http://" + host + "/files/" + tree + "/escape.bin", 1);
    return JsonReply("{\"status\":\"SUCCESS\",\"data\":{\"files\":[" + list + "]}}");
}

} // namespace tolv::testserver
