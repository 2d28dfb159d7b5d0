#pragma once

// A callback receiver on 127.0.0.1 for the jobs' reports: records each
// request raw (request line, headers, body) and answers the scripted
// statuses in turn, the last one repeating (302 with a Location); a status
// of 0 stalls the answer until Release, then answers 200.

#include "common/util/TextConversion.h"
#include "tests/support/LoopbackServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tolv::test {

class CallbackReceiver {
public:
    explicit CallbackReceiver(std::vector<int> statuses)
        : statuses_(std::move(statuses)), server_([this](int fd) { Serve(fd); })
    {
    }
    ~CallbackReceiver() { Release(); }

    // Ends every stall, now and later.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        releasedChanged_.notify_all();
    }
    // Waits (bounded, against a hang only) until count requests arrived.
    bool WaitForRequests(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return releasedChanged_.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return requests_.size() >= count; });
    }

    std::wstring Url(const std::string& path = "/callback") const
    {
        return Utf8ToWide("http://127.0.0.1:" + std::to_string(server_.port()) + path);
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve(int fd)
    {
        std::string request;
        char chunk[4096];
        std::size_t bodyStart = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
            if (count <= 0)
                break;
            request.append(chunk, static_cast<std::size_t>(count));
            if (bodyStart == std::string::npos &&
                (bodyStart = request.find("\r\n\r\n")) != std::string::npos) {
                bodyStart += 4;
                const std::size_t header = request.find("Content-Length: ");
                length = header < bodyStart ? std::stoul(request.substr(header + 16)) : 0;
                if (request.find("Expect: 100-continue") < bodyStart)
                    Send(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (bodyStart != std::string::npos && request.size() >= bodyStart + length)
                break;
        }
        int status = 200;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            requests_.push_back(request);
            status = statuses_[std::min(requests_.size() - 1, statuses_.size() - 1)];
            releasedChanged_.notify_all();
            if (status == 0) {
                releasedChanged_.wait(lock, [this] { return released_; });
                status = 200;
            }
        }
        const std::string body = status == 204 ? std::string() : "answer " + std::to_string(status);
        Send(fd, "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
                     std::to_string(body.size()) + (status == 302 ? "\r\nLocation: /elsewhere" : "") +
                     "\r\nConnection: close\r\n\r\n" + body);
    }
    static void Send(int fd, const std::string& bytes)
    {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    std::vector<int> statuses_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    LoopbackServer server_;
};

inline std::string BodyOf(const std::string& request)
{
    const std::size_t start = request.find("\r\n\r\n");
    return start == std::string::npos ? std::string() : request.substr(start + 4);
}

inline bool HasHeader(const std::string& request, const std::string& line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

} // namespace tolv::test
