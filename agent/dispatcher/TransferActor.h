#pragma once

// Who asks for an action on a transfer named by its id: the agent's own side
// (its jobs and threads, the cloud service's commands), a local user who
// sent a request, or a sender that is not known. Root and the agent's own
// user see and steer every transfer; any other local user only the
// transfers it requested (their stored requester uid); an unknown sender
// none. To anyone else a transfer is no transfer at all.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <optional>

class TransferActor {
public:
    // The agent's own side.
    static TransferActor Agent();
    // The sender of a request; empty: not known.
    static TransferActor Sender(const std::optional<LocalUser>& sender);
    // The actor a queued record carries in its requester uid (negative:
    // the agent's own side).
    static TransferActor OfRecord(std::int64_t uid);

    bool Known() const { return m_kind != Kind::Unknown; }
    // Every transfer is its to see and steer.
    bool SeesAll() const;
    // It may see and steer the transfer that requesterUid asked for.
    bool MayActOn(std::int64_t requesterUid) const;
    // It asked for that transfer itself: only then does its read of a final
    // state let the transfer go.
    bool Owns(std::int64_t requesterUid) const;
    // The requester uid of a record queued for it (OfRecord gives it back);
    // an unknown sender's names no user at all.
    std::int64_t RecordUid() const;

private:
    enum class Kind { Agent, User, Unknown };
    TransferActor(Kind kind, std::int64_t uid) : m_kind(kind), m_uid(uid) {}

    Kind m_kind;
    std::int64_t m_uid;
};
