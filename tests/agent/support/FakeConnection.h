#pragma once

// A request without a socket of the kit: what the kit would hand a module,
// with a body to read and the answer bytes kept. Its peer is a real
// loopback connection of a child of this process, so the agent finds the
// test's own user as the request's sender.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/httpkit/HttpKit.h"
#include "common/system/Descriptors.h"

namespace tolv::test {

// A connection on 127.0.0.1 whose client end a child process holds (the
// agent never counts a socket of its own as a sender); the child ends and
// the sockets close when the object goes.
class LoopbackPair {
public:
    LoopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int ended[2] = {-1, -1};
        if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ::pipe2(ended, O_CLOEXEC) == 0) {
            serverPort_ = ntohs(address.sin_port);
            child_ = ::fork();
            if (child_ == 0) {
                // Only async-signal-safe calls: none of the parent's
                // descriptors kept, connect, then hold the socket until the
                // parent closes its end of the pipe.
                CloseInheritedDescriptors(ended[0]);
                const int client = ::socket(AF_INET, SOCK_STREAM, 0);
                if (client < 0 ||
                    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(1);
                char ignored;
                while (::read(ended[0], &ignored, 1) > 0) {
                }
                ::_exit(0);
            }
            ::close(ended[0]);
            endedWrite_ = ended[1];
            sockaddr_in clientAddress{};
            length = sizeof clientAddress;
            if (child_ > 0)
                server_ =
                    ::accept4(listener, reinterpret_cast<sockaddr*>(&clientAddress), &length, SOCK_CLOEXEC);
            if (server_ >= 0)
                clientPort_ = ntohs(clientAddress.sin_port);
        }
        if (listener >= 0)
            ::close(listener);
    }
    ~LoopbackPair()
    {
        for (int fd : {server_, endedWrite_})
            if (fd >= 0)
                ::close(fd);
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    int clientPort() const { return clientPort_; }
    int serverPort() const { return serverPort_; }

private:
    pid_t child_ = -1;
    int endedWrite_ = -1;
    int server_ = -1;
    int clientPort_ = 0;
    int serverPort_ = 0;
};

class FakeConnection : public mg_connection {
public:
    FakeConnection(const std::string& method, const std::string& uri, const std::string& body = std::string())
        : body_(body)
    {
        info_.method = method;
        info_.uri = uri;
        info_.remoteIp = 0x7F000001;
        info_.remotePort = peer_.clientPort();
        info_.localIp = 0x7F000001;
        info_.localPort = peer_.serverPort();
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
    std::shared_ptr<CHeldRequest> Hold(std::function<void()>, std::chrono::seconds) override
    {
        return nullptr;
    }

private:
    LoopbackPair peer_;
    mg_request_info info_;
    std::map<std::string, std::string> headers_;
    std::string body_;
    std::size_t read_ = 0;
    std::string written_;
};

} // namespace tolv::test
