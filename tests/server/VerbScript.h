#pragma once

// What the test names in the request's query for one verb of the transfer
// protocol, with the verb's name as prefix ("attachFile.status=500"):
//   at=LIST           the requests of the verb the script applies to,
//                     counted from 1 by the server process over every path
//                     ("2", "1,3", "1-4"); without it, every request
//   status=N          HTTP status of the reply
//   location=URL      a Location header
//   retryAfter=T      a Retry-After header (seconds, or an HTTP date)
//   body=TEXT         this body instead of the tagged reply
//   code=T            the file_code text (the request is then not acted on)
//   customcode=T      adds file_customerrorcode (not acted on either)
//   custommsg=T, customdetail=T, confirm=T, cancel=T: the custom-error tags
//   tag.NAME=T        sets the reply tag NAME (added when the reply has none)
//   drop=1            the reply head comes, then the connection closes
//   noreply=1         the connection closes without any reply
//   dropAfter=K       the connection closes after K bytes of the request's
//                     data (file part or PUT body) have arrived; a request
//                     without data closes without a reply
//   delay=MS          wait before the reply
//   hold=NAME         the reply waits until the test releases NAME: once
//                     the request has been read the server makes
//                     "holds/NAME.held" in its state folder, then waits
//                     (60 s at most, against a hang) for "holds/NAME.release"
//   spoil=1           a protected reply that does not decrypt

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerRequest.h"
#include "tests/support/JsonQuote.h"

namespace tolv::testserver {

using tolv::test::JsonQuoted;

using TagList = std::vector<std::pair<std::string, std::string>>;

class VerbScript {
public:
    // ordinal: the request's number among the requests of the verb; a
    // request that is not eligible is left out whatever `at` says.
    VerbScript(const ServerRequest& request, const std::string& verb, std::int64_t ordinal,
               bool eligible = true);

    // False when `at` leaves this request out; every option is then absent.
    bool Selected() const { return selected_; }
    bool Has(const std::string& name) const;
    std::string Get(const std::string& name, const std::string& otherwise = std::string()) const;
    std::int64_t Number(const std::string& name, std::int64_t otherwise) const;
    // A script that replaces the verb's own answer (status, body, location,
    // code, customcode, drop or noreply given).
    bool ReplacesAnswer() const;
    // The tags the reply is to carry: `own` as the verb answers, then the
    // script's code and custom tags and tag.NAME values over them.
    TagList Tags(TagList own) const;

private:
    const ServerRequest& request_;
    std::string prefix_;
    bool selected_ = true;
};

// Counts the requests of each verb.
class VerbCounter {
public:
    std::int64_t Next(const std::string& verb);

private:
    std::mutex mutex_;
    std::map<std::string, std::int64_t> counts_;
};

// "<name>value</name>" for each tag in order.
std::string RenderTags(const TagList& tags);
// Whether the number lies in a list like "1,3-5".
bool InOrdinalList(const std::string& list, std::int64_t number);

} // namespace tolv::testserver
