#pragma once

// Whether an address leads to this machine: a loopback or unspecified
// address (which reaches the loopback), or one the kernel routes to itself
// (the addresses of its interfaces and its local ranges), asked of the
// routing service for that one address.

struct sockaddr;

// IPv4 and IPv6 (an IPv4-mapped address as its IPv4 one); any other family
// is not this machine's. Where the kernel cannot be asked, the address
// counts as this machine's.
bool IsAddressOfThisMachine(const sockaddr& address);
