#pragma once

// The local user who sent a request to the agent's local servers: the owner
// of the peer's socket (SenderSocketOwner), as an account of the user
// database, with the umask of the process that holds the socket
// (SocketHolderUmask): what the agent makes for the user takes the modes
// that process would have made. What a request names on this machine (folders, files) is used
// with that user's rights (CScopedFileUser), and a request whose sender
// cannot be found is refused where it names local paths. A request whose
// peer socket is the agent's own has no sender: the agent never acts on its
// own requests' behalf.

#include "common/system/LocalUser.h"
#include "common/system/PeerSocketOwner.h"

#include <optional>
#include <sys/types.h>

struct mg_request_info;

// The sender of an HTTP request, looked up each call (the kit's connections
// keep theirs: mg_connection::Sender); empty when its peer is no loopback
// socket of another process of this machine or has no account (the callers
// that need a sender log their refusal).
std::optional<LocalUser> SenderOfRequest(const mg_request_info& info);
// The same for a peer socket found by other means (a WebSocket session's
// socket); empty for none or no account.
std::optional<LocalUser> SenderOfSocket(const std::optional<PeerSocket>& socket);
// The account of a peer socket's owner, its file mask unknown.
std::optional<LocalUser> SenderOfOwner(std::optional<uid_t> owner);
