#include "agent/dispatcher/TransferActor.h"

namespace {

// (uid_t)-1 is no user's id: the kernel reads it as "unchanged".
constexpr std::int64_t kNoUser = static_cast<std::int64_t>(static_cast<uid_t>(-1));

} // namespace

TransferActor TransferActor::Agent()
{
    return TransferActor(Kind::Agent, -1);
}

TransferActor TransferActor::Sender(const std::optional<LocalUser>& sender)
{
    return sender ? TransferActor(Kind::User, static_cast<std::int64_t>(sender->uid))
                  : TransferActor(Kind::Unknown, kNoUser);
}

TransferActor TransferActor::OfRecord(std::int64_t uid)
{
    if (uid < 0)
        return Agent();
    if (uid >= kNoUser)
        return TransferActor(Kind::Unknown, kNoUser);
    return TransferActor(Kind::User, uid);
}

bool TransferActor::SeesAll() const
{
    if (m_kind == Kind::Agent)
        return true;
    if (m_kind == Kind::Unknown)
        return false;
    LocalUser user;
    user.uid = static_cast<uid_t>(m_uid);
    return user.ActsAsProcess();
}

bool TransferActor::MayActOn(std::int64_t requesterUid) const
{
    return SeesAll() || (m_kind == Kind::User && requesterUid >= 0 && requesterUid == m_uid);
}

bool TransferActor::Owns(std::int64_t requesterUid) const
{
    switch (m_kind) {
    case Kind::Agent:
        return true;
    case Kind::User:
        return requesterUid == m_uid || (requesterUid < 0 && SeesAll());
    default:
        return false;
    }
}

std::int64_t TransferActor::RecordUid() const
{
    return m_uid;
}
