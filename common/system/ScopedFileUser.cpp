#include "common/system/ScopedFileUser.h"

#include "common/log/TolvLog.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// -1 is no valid id: the calls then only report the current value.
constexpr long kQueryOnly = -1;

// The user the thread acts for now (innermost switch), and the identity it
// had before its outermost switch.
struct ThreadFileIdentity {
    const LocalUser* user = nullptr;
    uid_t ownUid = 0;
    gid_t ownGid = 0;
    std::vector<gid_t> ownGroups;
};
thread_local ThreadFileIdentity t_identity;

long CurrentFsUid()
{
    return ::syscall(SYS_setfsuid, kQueryOnly);
}

long CurrentFsGid()
{
    return ::syscall(SYS_setfsgid, kQueryOnly);
}

bool SetThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

bool ReadThreadGroups(std::vector<gid_t>& groups)
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count < 0)
        return false;
    groups.resize(static_cast<std::size_t>(count));
    return count == 0 || ::syscall(SYS_getgroups, count, groups.data()) == count;
}

// Groups first: while the file-system user is still the one who may change
// them. True when the thread has the identity afterwards.
bool TakeIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    if (!SetThreadGroups(groups))
        return false;
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    return CurrentFsGid() == static_cast<long>(gid) && CurrentFsUid() == static_cast<long>(uid);
}

// The user first: the file capabilities come back with it, and with them the
// right to set the groups.
bool GiveBackIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    ::syscall(SYS_setfsuid, uid);
    ::syscall(SYS_setfsgid, gid);
    return SetThreadGroups(groups) && CurrentFsUid() == static_cast<long>(uid) &&
           CurrentFsGid() == static_cast<long>(gid);
}

void LogFailure(const std::string& what)
{
    const int error = errno;
    LogErrorLine("file user: " + what + " (" + std::strerror(error) + ")");
}

} // namespace

const LocalUser* ThreadFileUser()
{
    return t_identity.user;
}

CScopedFileUser::CScopedFileUser(const LocalUser* user)
{
    if (user == nullptr || user->ActsAsProcess())
        return;
    m_savedUid = static_cast<uid_t>(CurrentFsUid());
    m_savedGid = static_cast<gid_t>(CurrentFsGid());
    if (!ReadThreadGroups(m_savedGroups)) {
        LogFailure("groups of the thread cannot be read");
        m_ok = false;
        return;
    }
    errno = 0;
    if (!TakeIdentity(user->uid, user->gid, user->groups)) {
        if (errno == 0)
            errno = EPERM;
        GiveBackIdentity(m_savedUid, m_savedGid, m_savedGroups);
        LogFailure("identity of user " + std::to_string(user->uid) + " cannot be taken");
        m_ok = false;
        return;
    }
    m_switched = true;
    m_outerUser = t_identity.user;
    if (m_outerUser == nullptr) {
        t_identity.ownUid = m_savedUid;
        t_identity.ownGid = m_savedGid;
        t_identity.ownGroups = m_savedGroups;
    }
    t_identity.user = user;
}

CScopedFileUser::~CScopedFileUser()
{
    Restore();
}

void CScopedFileUser::Restore()
{
    if (!m_switched)
        return;
    m_switched = false;
    t_identity.user = m_outerUser;
    if (!GiveBackIdentity(m_savedUid, m_savedGid, m_savedGroups))
        LogFailure("identity of the thread not restored");
}

CScopedProcessFiles::CScopedProcessFiles() : m_user(t_identity.user)
{
    if (m_user == nullptr)
        return;
    if (!GiveBackIdentity(t_identity.ownUid, t_identity.ownGid, t_identity.ownGroups))
        m_user = nullptr; // the thread stays as it is; nothing to take back
}

CScopedProcessFiles::~CScopedProcessFiles()
{
    if (m_user != nullptr)
        TakeIdentity(m_user->uid, m_user->gid, m_user->groups);
}
