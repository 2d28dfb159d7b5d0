#include "tests/server/ServerRequest.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tolv::testserver {

namespace {

// The server runs in the "C" locale, whose lower case is ASCII's: compared
// in place, without a call into the locale for every character of every
// header and part header.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = LowerAscii(c);
    return text;
}

std::string Trim(const std::string& text)
{
    std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    std::string::size_type last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value of a parameter of a header value: name="value" or name=value;
// lower is the value in lower case.
std::string HeaderParameter(const std::string& value, const std::string& lower, const std::string& name)
{
    const std::string wanted = name + "=";
    std::string::size_type at = 0;
    while ((at = lower.find(wanted, at)) != std::string::npos) {
        if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ') {
            std::string::size_type start = at + name.size() + 1;
            if (start < value.size() && value[start] == '"') {
                std::string::size_type end = value.find('"', start + 1);
                return value.substr(start + 1,
                                    end == std::string::npos ? std::string::npos : end - start - 1);
            }
            std::string::size_type end = value.find(';', start);
            return Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
        at += name.size();
    }
    return std::string();
}

void AddUrlEncodedFields(const std::string& text, std::map<std::string, std::string>& into)
{
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find('&', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            std::string::size_type equals = piece.find('=');
            std::string name = PercentDecode(piece.substr(0, equals), true);
            std::string value =
                equals == std::string::npos ? std::string() : PercentDecode(piece.substr(equals + 1), true);
            into.emplace(name, value);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void Put(std::string& out, const char* key, const std::string& value)
{
    out += key;
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out += value;
    out += '\n';
}

} // namespace

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string PercentDecode(const std::string& text, bool plusIsSpace)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ServerRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
        if (EqualsNoCase(header.first, name))
            return header.second;
    return std::string();
}

void ServerRequest::SetTarget(const std::string& text)
{
    target = text;
    std::string::size_type question = target.find('?');
    path = PercentDecode(target.substr(0, question), false);
    query.clear();
    if (question != std::string::npos)
        AddUrlEncodedFields(target.substr(question + 1), query);
}

bool ServerRequest::HasHeader(const std::string& name) const
{
    for (const auto& header : headers)
        if (EqualsNoCase(header.first, name))
            return true;
    return false;
}

const FormPart* ServerRequest::Part(const std::string& name) const
{
    for (const FormPart& part : parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

std::vector<std::string> ServerRequest::PartNames() const
{
    std::vector<std::string> names;
    for (const FormPart& part : parts)
        names.push_back(part.name);
    return names;
}

std::string ServerRequest::Query(const std::string& name, const std::string& otherwise) const
{
    auto found = query.find(name);
    return found == query.end() ? otherwise : found->second;
}

std::int64_t ServerRequest::QueryNumber(const std::string& name, std::int64_t otherwise) const
{
    auto found = query.find(name);
    if (found == query.end())
        return otherwise;
    try {
        return std::stoll(found->second);
    } catch (const std::exception&) {
        return otherwise;
    }
}

std::string ServerRequest::Field(const std::string& name) const
{
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

std::string ServerRequest::Decoded(const std::string& name) const
{
    auto found = decoded.find(name);
    return found == decoded.end() ? std::string() : found->second;
}

BodyCollector::BodyCollector(const ServerRequest& head, SinkFactory sinks)
    : head_(head), sinks_(std::move(sinks))
{
    const std::string contentType = head.Header("Content-Type");
    const std::string lower = Lower(contentType);
    if (lower.rfind("multipart/form-data", 0) == 0) {
        std::string boundary = HeaderParameter(contentType, lower, "boundary");
        if (!boundary.empty()) {
            multipart_ = true;
            delimiter_ = "\r\n--" + boundary;
            // The first delimiter has no line end in front of it.
            pending_ = "\r\n";
        }
    } else if (lower.rfind("application/x-www-form-urlencoded", 0) == 0) {
        urlEncoded_ = true;
    }
}

void BodyCollector::Feed(const char* data, std::size_t size)
{
    size_ += size;
    if (kept_.size() < kKeptBytes)
        kept_.append(data, std::min(size, kKeptBytes - kept_.size()));
    if (multipart_) {
        FeedMultipart(data, size);
    } else if (!urlEncoded_) {
        if (!sinkAsked_ && sinks_)
            sink_ = sinks_(head_, parts_, nullptr);
        sinkAsked_ = true;
        ToSink(data, size);
    }
}

void BodyCollector::ToSink(const char* data, std::size_t size)
{
    if (sink_ && !aborted_ && size > 0 && !sink_->Write(data, size))
        aborted_ = true;
}

bool BodyCollector::FeedValueInPlace(const char*& data, std::size_t& size)
{
    // Only the few bytes that could begin a delimiter are carried between
    // pieces; the rest of a part's value goes to the sink from where it
    // was read, as a server streaming an upload to disk does.
    const std::size_t carried = pending_.size();
    const std::size_t reach = delimiter_.size() - 1;
    if ((state_ != State::Preamble && state_ != State::PartValue) || carried > reach || size < reach)
        return false;
    std::string joint = pending_;
    joint.append(data, reach);
    const std::string::size_type early = joint.find(delimiter_);
    if (early != std::string::npos && early < carried)
        return false;
    // glibc's memmem skips by pairs of bytes: several times faster than a
    // byte-wise search over a slice's data.
    const void* const found = ::memmem(data, size, delimiter_.data(), delimiter_.size());
    const std::size_t value =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size - reach;
    if (state_ == State::PartValue)
        AddToPart(pending_.data(), carried, data, value);
    pending_.assign(data + value, size - value);
    data += size;
    size = 0;
    return true;
}

void BodyCollector::FeedMultipart(const char* data, std::size_t size)
{
    if (!FeedValueInPlace(data, size))
        pending_.append(data, size);
    for (bool progress = true; progress && state_ != State::Done;) {
        progress = false;
        if (state_ == State::Preamble || state_ == State::PartValue) {
            std::string::size_type at = pending_.find(delimiter_);
            if (at != std::string::npos) {
                if (state_ == State::PartValue)
                    AddToPart(pending_.data(), at);
                pending_.erase(0, at + delimiter_.size());
                state_ = State::PartHeaders;
                progress = true;
            } else if (pending_.size() >= delimiter_.size()) {
                // Everything but a possible start of the delimiter is value.
                std::size_t sure = pending_.size() - (delimiter_.size() - 1);
                if (state_ == State::PartValue)
                    AddToPart(pending_.data(), sure);
                pending_.erase(0, sure);
            }
        } else if (state_ == State::PartHeaders) {
            if (pending_.size() < 2)
                break;
            if (pending_.compare(0, 2, "--") == 0) {
                state_ = State::Done;
                break;
            }
            std::string::size_type end = pending_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (pending_.size() > kKeptBytes)
                    state_ = State::Done; // not a form this server can read
                break;
            }
            StartPart(end >= 2 ? pending_.substr(2, end - 2) : std::string());
            pending_.erase(0, end + 4);
            state_ = State::PartValue;
            progress = true;
        }
    }
}

void BodyCollector::StartPart(const std::string& headerBlock)
{
    FormPart part;
    std::string::size_type start = 0;
    while (start < headerBlock.size()) {
        std::string::size_type end = headerBlock.find("\r\n", start);
        std::string line =
            headerBlock.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string::size_type colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::string value = Trim(line.substr(colon + 1));
            part.headers.emplace_back(name, value);
            if (EqualsNoCase(name, "Content-Disposition")) {
                const std::string lower = Lower(value);
                part.name = HeaderParameter(value, lower, "name");
                part.hasFilename = lower.find("filename=") != std::string::npos;
                part.filename = HeaderParameter(value, lower, "filename");
            } else if (EqualsNoCase(name, "Content-Type")) {
                part.contentType = value;
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    parts_.push_back(std::move(part));
    // The data of a form is its first file part.
    if (parts_.back().hasFilename && !sinkAsked_) {
        sinkAsked_ = true;
        sinkPart_ = parts_.size() - 1;
        if (sinks_) {
            // The parts before the data are handed over as they are held,
            // not copied: the data part, not yet filled, steps out meanwhile.
            FormPart data = std::move(parts_.back());
            parts_.pop_back();
            sink_ = sinks_(head_, parts_, &data);
            parts_.push_back(std::move(data));
        }
    }
}

void BodyCollector::AddToPart(const char* first, std::size_t firstSize, const char* second,
                              std::size_t secondSize)
{
    FormPart& part = parts_.back();
    if (parts_.size() == sinkPart_ + 1 && sink_ && !aborted_ && firstSize + secondSize > 0 &&
        !sink_->Write(first, firstSize, second, secondSize))
        aborted_ = true;
    part.size += firstSize + secondSize;
    for (const auto& piece : {std::make_pair(first, firstSize), std::make_pair(second, secondSize)})
        if (part.value.size() < kKeptBytes)
            part.value.append(piece.first, std::min(piece.second, kKeptBytes - part.value.size()));
}

void BodyCollector::AddToPart(const char* data, std::size_t size)
{
    FormPart& part = parts_.back();
    if (parts_.size() == sinkPart_ + 1)
        ToSink(data, size);
    part.size += size;
    if (part.value.size() < kKeptBytes)
        part.value.append(data, std::min(size, kKeptBytes - part.value.size()));
}

void BodyCollector::Finish(bool complete, ServerRequest& request)
{
    if (!multipart_ && !urlEncoded_ && !sinkAsked_ && sinks_)
        sink_ = sinks_(head_, parts_, nullptr); // an empty body
    if (sink_)
        sink_->Finish(complete && !aborted_);
    request.sink = sink_;
    request.bodySize = size_;
    request.bodyComplete = complete;
    request.body = std::move(kept_);
    request.parts = std::move(parts_);
    for (const FormPart& part : request.parts)
        if (!part.hasFilename)
            request.form.emplace(part.name, part.value);
    if (urlEncoded_)
        AddUrlEncodedFields(request.body, request.form);
}

RequestRecorder::RequestRecorder(std::string folder) : folder_(std::move(folder)) {}

std::string FormatRecord(const ServerRequest& request)
{
    std::string out;
    Put(out, "scheme", request.scheme);
    Put(out, "peer", request.peer);
    Put(out, "port", std::to_string(request.localPort));
    Put(out, "arrived", std::to_string(request.arrivedMs));
    Put(out, "method", request.method);
    Put(out, "target", request.target);
    for (const auto& header : request.headers)
        Put(out, "header", header.first + ": " + header.second);
    Put(out, "bodysize", std::to_string(request.bodySize));
    Put(out, "complete", request.bodyComplete ? "1" : "0");
    Put(out, "body", request.body);
    for (const FormPart& part : request.parts) {
        Put(out, "part", part.name);
        for (const auto& header : part.headers)
            Put(out, "partheader", header.first + ": " + header.second);
        if (part.hasFilename)
            Put(out, "partfilename", part.filename);
        Put(out, "partsize", std::to_string(part.size));
        Put(out, "partvalue", part.value);
    }
    for (const auto& field : request.decoded) {
        Put(out, "decodedname", field.first);
        Put(out, "decodedvalue", field.second);
    }
    Put(out, "pair", request.decryptedWith);
    return out;
}

ServerRequest ParseRecord(const std::string& record)
{
    ServerRequest request;
    std::string decodedName;
    std::size_t at = 0;
    while (at < record.size()) {
        std::size_t space = record.find(' ', at);
        std::size_t newline = record.find('\n', at);
        if (space == std::string::npos || newline == std::string::npos || space > newline)
            break;
        const std::string key = record.substr(at, space - at);
        const std::size_t length = std::stoul(record.substr(space + 1, newline - space - 1));
        const std::string value = record.substr(newline + 1, length);
        at = newline + 1 + length + 1;
        auto header = [&value] {
            std::string::size_type colon = value.find(':');
            return std::make_pair(value.substr(0, colon),
                                  colon == std::string::npos ? std::string() : Trim(value.substr(colon + 1)));
        };
        if (key == "scheme")
            request.scheme = value;
        else if (key == "peer")
            request.peer = value;
        else if (key == "port")
            request.localPort = std::stoi(value);
        else if (key == "arrived")
            request.arrivedMs = std::stoll(value);
        else if (key == "method")
            request.method = value;
        else if (key == "target")
            request.SetTarget(value);
        else if (key == "header")
            request.headers.push_back(header());
        else if (key == "bodysize")
            request.bodySize = std::stoull(value);
        else if (key == "complete")
            request.bodyComplete = value == "1";
        else if (key == "body")
            request.body = value;
        else if (key == "decodedname")
            decodedName = value;
        else if (key == "decodedvalue")
            request.decoded[decodedName] = value;
        else if (key == "pair")
            request.decryptedWith = value;
        else if (key == "part") {
            request.parts.emplace_back();
            request.parts.back().name = value;
        } else if (!request.parts.empty()) {
            FormPart& part = request.parts.back();
            if (key == "partheader")
                part.headers.push_back(header());
            else if (key == "partfilename") {
                part.hasFilename = true;
                part.filename = value;
            } else if (key == "partsize")
                part.size = std::stoull(value);
            else if (key == "partvalue")
                part.value = value;
        }
    }
    for (const FormPart& part : request.parts)
        if (!part.hasFilename)
            request.form.emplace(part.name, part.value);
    if (request.parts.empty() &&
        Lower(request.Header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0)
        AddUrlEncodedFields(request.body, request.form);
    return request;
}

void RequestRecorder::Record(const ServerRequest& request)
{
    if (folder_.empty())
        return;
    static std::atomic<unsigned> sequence{0};
    const std::string out = FormatRecord(request);
    char name[32];
    std::snprintf(name, sizeof name, "%08u", ++sequence);
    // Written under a temporary name: a reader sees whole records only.
    const std::string finalPath = folder_ + "/" + name + ".req";
    const std::string temporaryPath = finalPath + ".part";
    {
        std::ofstream file(temporaryPath, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    std::rename(temporaryPath.c_str(), finalPath.c_str());
}

} // namespace tolv::testserver
