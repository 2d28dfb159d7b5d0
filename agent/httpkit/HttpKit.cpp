// The kit's request operations and its text rules. The listeners and
// connections are in KitServer.cpp, the only file that sees Asio.
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/KitText.h"
#include "agent/httpkit/RequestSender.h"

#include "common/util/Utility.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Takes plain decimal digits only, so a sign, a blank or an empty entry fails; port is written
// only on success.
bool ParsePortNumber(const std::string& digits, std::uint16_t& port)
{
    // Five digits reach at most 99999, so value cannot overflow before the range check below.
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

// The default looks the sender up on every call; KitConnection overrides it to keep the first
// result for the whole connection.
std::optional<LocalUser> mg_connection::Sender() const
{
    return SenderOfRequest(RequestInfo());
}

const mg_request_info* mg_get_request_info(mg_connection* connection)
{
    return connection == nullptr ? nullptr : &connection->RequestInfo();
}

const char* mg_get_header(const mg_connection* connection, const char* name)
{
    return connection == nullptr || name == nullptr ? nullptr : connection->Header(name);
}

// A null connection reads as a failed one (-1), not as the end of the body (0).
int mg_read(mg_connection* connection, void* buffer, std::size_t length)
{
    return connection == nullptr ? -1 : connection->Read(buffer, length);
}

int mg_write(mg_connection* connection, const void* data, std::size_t length)
{
    return connection == nullptr ? -1 : connection->Write(data, length);
}

int mg_printf(mg_connection* connection, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up the argument list it is given, so it runs on a copy and the
    // second pass still has the original.
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(arguments);
        return -1;
    }
    // One byte more than the measured length, for the NUL that vsnprintf adds; the NUL itself is
    // not sent.
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return mg_write(connection, text.data(), static_cast<std::size_t>(length));
}

int mg_url_decode(const char* source, int sourceLength, char* destination, int destinationLength,
                  int isFormUrlEncoded)
{
    if (destination == nullptr || destinationLength <= 0)
        return -1;
    int in = 0;
    int out = 0;
    // Each round writes one byte, and the last byte of the destination stays free for the NUL.
    for (; in < sourceLength && out < destinationLength - 1; ++in, ++out) {
        const char c = source[in];
        // Both digits must lie inside the source, so an escape cut off at the end, such as "%4",
        // is copied as it stands. In "a%20b" (length 5) the "%" is at 1 and 3 < 5, so the digits 2
        // and 0 give byte 32; the decoded length is 3.
        const int high = in + 2 < sourceLength ? HexValue(static_cast<unsigned char>(source[in + 1])) : -1;
        const int low = in + 2 < sourceLength ? HexValue(static_cast<unsigned char>(source[in + 2])) : -1;
        if (c == '%' && high >= 0 && low >= 0) {
            destination[out] = static_cast<char>(high * 16 + low);
            in += 2;
        } else if (isFormUrlEncoded && c == '+') {
            destination[out] = ' ';
        } else {
            destination[out] = c;
        }
    }
    destination[out] = '\0';
    // Input left over means that the destination filled up first.
    return in >= sourceLength ? out : -1;
}

// "8080, 8443s, 8081" gives 8080 and 8443 (TLS) as required and 8081 as optional. One bad entry
// fails the whole list, and listeners may then hold the entries before it.
bool ParseListeningPorts(const std::string& text, std::vector<KitListener>& listeners)
{
    listeners.clear();
    bool plainSeen = false;
    bool tlsSeen = false;
    std::string::size_type start = 0;
    // With <=, a trailing comma or an empty text still yields an empty last entry, which
    // ParsePortNumber refuses.
    while (start <= text.size()) {
        std::string::size_type comma = text.find(',', start);
        std::string entry =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        boost::algorithm::trim(entry);
        KitListener listener;
        if (!entry.empty() && entry.back() == 's') {
            listener.tls = true;
            entry.pop_back();
        }
        if (!ParsePortNumber(entry, listener.port))
            return false;
        // A reference, so that setting it below marks the first entry of this kind only; plain and
        // TLS entries are counted apart.
        bool& seen = listener.tls ? tlsSeen : plainSeen;
        listener.required = !seen;
        seen = true;
        listeners.push_back(listener);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !listeners.empty();
}

// Decodes before splitting, so an encoded slash or dot acts like a plain one: "/a//b/../c%2Fd/"
// becomes the steps a, c, d and the result "/a/c/d/".
std::string NormaliseRequestPath(const std::string& rawPath)
{
    // Decoding never lengthens the text, so the raw size plus the NUL is enough.
    std::vector<char> decoded(rawPath.size() + 1);
    const int length = mg_url_decode(rawPath.data(), static_cast<int>(rawPath.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    // Taken whole: an encoded NUL stays in the path, which then names no route.
    const std::string path(decoded.data(), length < 0 ? 0 : static_cast<std::size_t>(length));

    std::vector<std::string> steps;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step == "..") {
            // At the root ".." is dropped, so the result never climbs above "/".
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string result;
    for (const std::string& step : steps)
        result += "/" + step;
    // A final slash is kept only behind a remaining step; with no steps the result is a single
    // "/".
    const bool trailingSlash = !path.empty() && path.back() == '/' && !steps.empty();
    if (result.empty() || trailingSlash)
        result += "/";
    return result;
}

// NoteAnswerBytes calls this again with all bytes gathered so far until the head is complete, so
// each call starts afresh.
AnswerHead ReadAnswerHead(const std::string& bytes)
{
    AnswerHead head;
    const std::string::size_type end = bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return head;
    head.complete = true;
    // Counts the blank line too: AfterAnswer keeps the connection only if the bytes written equal
    // headLength plus contentLength.
    head.headLength = end + 4;
    std::string::size_type lineStart = 0;
    bool first = true;
    while (lineStart < end) {
        // Always found: the last header line ends at end itself, where the blank line's marker
        // begins.
        std::string::size_type lineEnd = bytes.find("\r\n", lineStart);
        const std::string line = bytes.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            // "HTTP/1.1 100 Continue"
            const std::string::size_type blank = line.find(' ');
            head.interim = blank != std::string::npos && line.size() > blank + 1 && line[blank + 1] == '1';
            continue;
        }
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = boost::algorithm::to_lower_copy(line.substr(0, colon));
        const std::string value = boost::algorithm::trim_copy(line.substr(colon + 1));
        if (name == "content-length") {
            std::uint64_t number = 0;
            bool valid = !value.empty();
            for (char c : value) {
                // Checked before multiplying: number may be at most 1844674407370955160, and ten
                // times that plus 9 still fits 64 bits.
                if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) {
                    valid = false;
                    break;
                }
                number = number * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // A length the kit cannot read ends the connection after the answer.
            head.hasContentLength = valid;
            // After an invalid value this holds only the digits read before the fault; it counts
            // only together with hasContentLength.
            head.contentLength = number;
            if (!valid)
                head.connectionClose = true;
        } else if (name == "connection" && boost::algorithm::icontains(value, "close")) {
            // Matches anywhere in the value and in any case, so a list such as "keep-alive, Close"
            // counts too.
            head.connectionClose = true;
        }
    }
    return head;
}
