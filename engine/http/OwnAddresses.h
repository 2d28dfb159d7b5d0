#pragma once

// Where the HTTP client never connects: an address of this machine on a port
// of this process's own servers (the agent's local servers install their
// ports as they start; a process that installs none serves none), so that no
// URL a request hands it makes the process send requests to itself; a
// server of another agent on this machine (a process of the sibling program,
// SiblingHoldsSocket), which would take the request as this one's; and, for
// a request kept off this machine (the relay's), an address of this machine
// on any port.

#include <cstdint>
#include <set>
#include <string>

struct sockaddr;

// The ports this process's servers listen on or may listen on; an empty set
// takes them out again.
void InstallOwnServerPorts(std::set<std::uint16_t> ports);

// Why a connection to that address is refused, or empty when it may be made.
std::string RefusalOfAddress(const sockaddr& address, bool offThisMachine);

// The same for every address the URL's host resolves to here (any spelling
// of an address, or a name): the first refusal, or empty. A URL that does
// not parse, or a name this machine cannot resolve, is not refused here;
// the connection itself is checked again as it is made.
std::string RefusalOfUrl(const std::string& url, bool offThisMachine);
