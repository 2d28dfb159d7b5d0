#pragma once

// A callback receiver on 127.0.0.1 for the jobs' reports: records each
// request raw (request line, headers, body), when it arrived and what it was
// answered, and answers the scripted statuses in turn, the last one
// repeating (302 with a Location); a status of 0 stalls the answer until
// Release, then answers 200; kNoAnswer answers nothing until the client
// gives up and closes. An outage answers its status instead, to every
// request from its first one on that arrives within its length of that one;
// a request whose body holds the stall text stalls whatever its turn.

#include "common/util/TextConversion.h"
#include "tests/support/LoopbackServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tolv::test {

class CallbackReceiver {
public:
    static constexpr int kNoAnswer = -1;

    explicit CallbackReceiver(std::vector<int> statuses)
        : statuses_(std::move(statuses)), server_([this](int fd) { Serve(fd); })
    {
    }
    ~CallbackReceiver() { Release(); }

    // From the first-th request on (counted from 1): status for length.
    void SetOutage(std::size_t first, int status, std::chrono::milliseconds length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outage_ = Outage{first, status, length, {}};
    }

    // A request whose body holds this text stalls as a status of 0 does.
    void StallWhenBodyHolds(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stallText_ = std::move(text);
    }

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
    // The status each request was answered (kNoAnswer: none), in order.
    std::vector<int> Answers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    // When each request arrived, in milliseconds of the steady clock (the
    // test server's clock too).
    std::vector<std::int64_t> ArrivedMs()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivedMs_;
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
            const auto now = std::chrono::steady_clock::now();
            requests_.push_back(request);
            arrivedMs_.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
            status = statuses_[std::min(requests_.size() - 1, statuses_.size() - 1)];
            if (outage_.first != 0 && requests_.size() >= outage_.first) {
                if (requests_.size() == outage_.first)
                    outage_.began = now;
                if (now - outage_.began < outage_.length)
                    status = outage_.status;
            }
            if (!stallText_.empty() && bodyStart != std::string::npos &&
                request.find(stallText_, bodyStart) != std::string::npos)
                status = 0;
            answers_.push_back(status == 0 ? 200 : status);
            releasedChanged_.notify_all();
            if (status == 0) {
                releasedChanged_.wait(lock, [this] { return released_; });
                status = 200;
            }
        }
        if (status == kNoAnswer) {
            WaitForClose(fd);
            return;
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
    // Until the client closes the connection, or Release.
    void WaitForClose(int fd)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (released_)
                    return;
            }
            char byte = 0;
            const ssize_t count = ::recv(fd, &byte, 1, 0);
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return;
        }
    }

    struct Outage {
        std::size_t first = 0; // 0: none
        int status = 500;
        std::chrono::milliseconds length{0};
        std::chrono::steady_clock::time_point began;
    };

    std::vector<int> statuses_;
    std::string stallText_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> answers_;
    std::vector<std::int64_t> arrivedMs_;
    Outage outage_;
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
