#pragma once

// Text as it goes into a URL's query or a URL-encoded form body.

#include <string>

namespace tolv::test {

// Every byte but letters, digits and "-_.~" as "%XX".
std::string FormPercentEncoded(const std::string& text);

} // namespace tolv::test
