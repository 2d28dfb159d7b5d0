/*
 * Answers what a request's query asks of one verb's reply. The constructor settles once whether
 * the script applies, and the option lookups go through that result, so an unselected script reads
 * as one without options. The ordinal is handed in by the caller; a number from the locked
 * per-verb counter fits, as both count from 1. Tags merges the script's values over the verb's
 * own, and RenderTags turns such a list into body text.
 */
#include "tests/server/VerbScript.h"

#include <cstdio>
#include <sstream>

namespace tolv::testserver {

namespace {

// The whole text must be used up: "12x" stops after two of three characters and fails. Empty or
// out-of-range text makes stoll throw, which also counts as failure.
bool ParseNumber(const std::string& text, std::int64_t& value)
{
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

void SetTag(TagList& tags, const std::string& name, const std::string& value)
{
    for (auto& tag : tags)
        if (tag.first == name) {
            tag.second = value;
            return;
        }
    tags.emplace_back(name, value);
}

} // namespace

bool InOrdinalList(const std::string& list, std::int64_t number)
{
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Searched from the second character, so a leading minus stays a sign: "-3" is one number,
        // "1-4" splits at 1.
        const std::string::size_type dash = item.find('-', 1);
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (dash == std::string::npos) {
            if (ParseNumber(item, first) && first == number)
                return true;
        } else if (ParseNumber(item.substr(0, dash), first) && ParseNumber(item.substr(dash + 1), last) &&
                   first <= number && number <= last) {
            return true;
        }
    }
    return false;
}

// Keeps a reference to the request, which must outlive the script.
VerbScript::VerbScript(const ServerRequest& request, const std::string& verb, std::int64_t ordinal,
                       bool eligible)
    : request_(request), prefix_(verb + "."), selected_(eligible)
{
    auto at = request.query.find(prefix_ + "at");
    if (selected_ && at != request.query.end())
        selected_ = InOrdinalList(at->second, ordinal);
}

bool VerbScript::Has(const std::string& name) const
{
    return selected_ && request_.query.count(prefix_ + name) != 0;
}

std::string VerbScript::Get(const std::string& name, const std::string& otherwise) const
{
    return Has(name) ? request_.query.at(prefix_ + name) : otherwise;
}

std::int64_t VerbScript::Number(const std::string& name, std::int64_t otherwise) const
{
    std::int64_t value = 0;
    return Has(name) && ParseNumber(Get(name), value) ? value : otherwise;
}

// Presence alone counts, whatever the value: "drop=0" replaces the answer too.
bool VerbScript::ReplacesAnswer() const
{
    for (const char* name : {"status", "body", "location", "code", "customcode", "drop", "noreply"})
        if (Has(name))
            return true;
    return false;
}

TagList VerbScript::Tags(TagList own) const
{
    if (own.empty() || own.front().first != "file_code")
        own.insert(own.begin(), {"file_code", "0"});
    if (Has("code"))
        SetTag(own, "file_code", Get("code"));
    if (Has("customcode"))
        SetTag(own, "file_customerrorcode", Get("customcode"));
    for (const char* tag : {"custommsg", "customdetail", "confirm", "cancel"})
        if (Has(tag))
            SetTag(own, std::string("file_") + tag, Get(tag));
    // This loop reads the query without Has, so it needs its own check. Running last,
    // tag.file_code=7 wins over code=5.
    if (selected_) {
        const std::string tagPrefix = prefix_ + "tag.";
        for (const auto& entry : request_.query)
            if (entry.first.compare(0, tagPrefix.size(), tagPrefix) == 0)
                SetTag(own, entry.first.substr(tagPrefix.size()), entry.second);
    }
    return own;
}

std::int64_t VerbCounter::Next(const std::string& verb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++counts_[verb];
}

std::string RenderTags(const TagList& tags)
{
    std::string body;
    for (const auto& tag : tags)
        body += "<" + tag.first + ">" + tag.second + "</" + tag.first + ">";
    return body;
}

} // namespace tolv::testserver
