#pragma once

// A request without a socket: what the kit would hand a module, with a body
// to read and the answer bytes kept.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "agent/httpkit/HttpKit.h"

namespace tolv::test {

class FakeConnection : public mg_connection {
public:
    FakeConnection(const std::string& method, const std::string& uri, const std::string& body = std::string())
        : body_(body)
    {
        info_.method = method;
        info_.uri = uri;
        info_.remoteIp = 0x7F000001;
        if (!body.empty())
            headers_["content-length"] = std::to_string(body.size());
    }

    void SetQuery(const std::string& query)
    {
        info_.hasQueryString = true;
        info_.queryString = query;
    }
    void SetHeader(const std::string& name, const std::string& value)
    {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        headers_[lower] = value;
    }
    void RemoveHeader(const std::string& name) { headers_.erase(name); }
    // The answer bytes the module wrote.
    const std::string& written() const { return written_; }

    const mg_request_info& RequestInfo() const override { return info_; }
    const char* Header(const char* name) const override
    {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        auto found = headers_.find(lower);
        return found == headers_.end() ? nullptr : found->second.c_str();
    }
    int Read(void* buffer, std::size_t length) override
    {
        const std::size_t count = std::min(length, body_.size() - read_);
        std::memcpy(buffer, body_.data() + read_, count);
        read_ += count;
        return static_cast<int>(count);
    }
    int Write(const void* data, std::size_t length) override
    {
        written_.append(static_cast<const char*>(data), length);
        return static_cast<int>(length);
    }
    std::uint64_t WrittenBytes() const override { return written_.size(); }
    std::shared_ptr<CHeldRequest> Hold(std::function<void()>, std::chrono::seconds) override { return nullptr; }

private:
    mg_request_info info_;
    std::map<std::string, std::string> headers_;
    std::string body_;
    std::size_t read_ = 0;
    std::string written_;
};

} // namespace tolv::test
