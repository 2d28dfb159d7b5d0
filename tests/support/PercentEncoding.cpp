/*
 * Copies letters, digits and four punctuation marks as they are and writes other bytes in hex, so
 * a space becomes %20, not a plus sign.
 */
#include "tests/support/PercentEncoding.h"

#include <cctype>

namespace tolv::test {

std::string FormPercentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            encoded += static_cast<char>(c);
        else
            encoded += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return encoded;
}

} // namespace tolv::test
