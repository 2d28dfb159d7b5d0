#pragma once

#include <string>
#include <vector>

namespace tolv::test {

// This machine's IPv4 addresses on its interfaces, the loopback ones left
// out, in the system's order.
std::vector<std::string> InterfaceAddresses();

} // namespace tolv::test
