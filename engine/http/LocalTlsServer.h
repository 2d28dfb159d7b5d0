#pragma once

// The suites that the programs' local TLS servers (the agent's HTTPS port
// and page WebSocket, the tray's command server) offer: ECDHE key exchange
// only, so that no recorded connection can be read later with the server's
// key, and nothing older than TLS 1.2. A server's own upper version stays
// its own.

struct ssl_ctx_st;

// False when the library takes none of the suites.
bool OfferForwardSecretSuitesOnly(ssl_ctx_st* context);
