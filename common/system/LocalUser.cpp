#include "common/system/LocalUser.h"

#include "common/log/TolvLog.h"

#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kFirstBufferSize = 4096;
constexpr std::size_t kLargestBufferSize = 1 << 20;
constexpr int kFirstGroupCount = 32;
// The kernel's default overflow group ("nogroup").
constexpr gid_t kOverflowGroup = 65534;

void LogMissing(uid_t uid, const std::string& what)
{
    LogErrorLine("local user " + std::to_string(uid) + ": " + what);
}

} // namespace

std::optional<LocalUser> RequesterFileUser(std::int64_t uid, std::int64_t fileMask)
{
    if (uid < 0 || uid > static_cast<std::int64_t>(static_cast<uid_t>(-2)))
        return std::nullopt;
    std::optional<LocalUser> user = LookUpLocalUser(static_cast<uid_t>(uid));
    if (!user) {
        user.emplace();
        user->uid = static_cast<uid_t>(uid);
        user->gid = kOverflowGroup;
    }
    user->fileMask = fileMask < 0 ? kUnknownFileMask : static_cast<mode_t>(fileMask & 0777);
    return user;
}

bool LocalUser::ActsAsProcess() const
{
    return uid == 0 || uid == ::geteuid();
}

std::optional<LocalUser> LookUpLocalUser(uid_t uid)
{
    std::vector<char> buffer(kFirstBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kLargestBufferSize)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr) {
        LogMissing(uid, "no entry in the user database");
        return std::nullopt;
    }
    LocalUser user;
    user.uid = uid;
    user.gid = entry.pw_gid;
    int count = kFirstGroupCount;
    user.groups.resize(static_cast<std::size_t>(count));
    while (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) {
        if (count <= static_cast<int>(user.groups.size())) {
            LogMissing(uid, "groups cannot be read");
            return std::nullopt;
        }
        user.groups.resize(static_cast<std::size_t>(count));
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}
