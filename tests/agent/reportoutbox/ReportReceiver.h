/*
 * Plays the server side of a report post and keeps what it was sent for the test to read. The
 * loopback server hands each connection to Serve, which reads one request to the end of its body,
 * picks the next scripted reply, sends it, and then records the head and the parsed fields and
 * wakes the waiters. The test thread reads copies under the same mutex that guards the script and
 * the records. A connection carries one request, as each reply announces its close.
 */
#pragma once

// A monitoring server on 127.0.0.1 for the report senders: records the form
// fields of each multipart POST in order and answers the scripted replies in
// turn, the last one repeating.

#include "common/util/TextConversion.h"
#include "tests/support/LoopbackServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolv::test {

struct ScriptedReply {
    int status;
    std::string body;
};

using ReceivedFields = std::vector<std::pair<std::string, std::string>>;

class ReportReceiver {
public:
    explicit ReportReceiver(std::vector<ScriptedReply> replies)
        : replies_(std::move(replies)), server_([this](int fd) { Serve(fd); })
    {
    }

    // Serve does not look at the path, so a post to any other path on this port is answered and
    // recorded too.
    std::wstring Url() const
    {
        return Utf8ToWide("http://127.0.0.1:" + std::to_string(server_.port()) + "/mft");
    }
    // Waits (bounded, against a hang only) until count posts arrived.
    bool WaitForPosts(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count covers all posts since construction, and posts that are already there satisfy
        // it at once. False means the time ran out.
        return arrived_.wait_for(lock, std::chrono::seconds(120), [&] { return posts_.size() >= count; });
    }
    std::vector<ReceivedFields> Posts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }
    std::vector<std::string> Heads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }
    void Script(std::vector<ScriptedReply> replies)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_ = std::move(replies);
        // The new script starts at its first reply; posts and heads recorded so far are kept.
        served_ = 0;
    }

    // The fields of a multipart body in order.
    static ReceivedFields ParseFields(const std::string& head, const std::string& body)
    {
        ReceivedFields fields;
        const std::size_t at = head.find("boundary=");
        if (at == std::string::npos)
            return fields;
        std::string boundary = "--" + head.substr(at + 9, head.find("\r\n", at) - at - 9);
        if (!boundary.empty() && boundary.back() == '"')
            boundary.pop_back();
        std::size_t part = body.find(boundary);
        while (part != std::string::npos) {
            // The line break before a delimiter belongs to the delimiter, so it is searched along
            // with it and stays out of the value. The closing delimiter has no successor, which
            // ends the loop.
            const std::size_t next = body.find("\r\n" + boundary, part + boundary.size());
            if (next == std::string::npos)
                break;
            const std::string chunk =
                body.substr(part + boundary.size() + 2, next - part - boundary.size() - 2);
            const std::size_t name = chunk.find("name=\"");
            const std::size_t split = chunk.find("\r\n\r\n");
            if (name != std::string::npos && split != std::string::npos)
                fields.emplace_back(chunk.substr(name + 6, chunk.find('"', name + 6) - name - 6),
                                    chunk.substr(split + 4));
            // Skips that line break, so that part points at the dashes of the next delimiter.
            part = next + 2;
        }
        return fields;
    }

private:
    void Serve(int fd)
    {
        std::string request;
        char chunk[8192];
        std::size_t bodyStart = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
            // A connection that ends early is neither answered nor recorded and uses up no
            // scripted reply.
            if (count <= 0)
                return;
            request.append(chunk, static_cast<std::size_t>(count));
            // The whole request is searched, not just the new chunk, because the blank line may be
            // split between two reads.
            if (bodyStart == std::string::npos &&
                (bodyStart = request.find("\r\n\r\n")) != std::string::npos) {
                bodyStart += 4;
                std::string lower = request.substr(0, bodyStart);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                const std::size_t header = lower.find("content-length: ");
                // A missing header gives npos, which is not below bodyStart, so the length is 0.
                // The 16 skips "content-length: ".
                length = header < bodyStart ? std::stoul(request.substr(header + 16)) : 0;
                // A client that sends this header holds its body back for the interim reply, while
                // the loop waits for that body.
                if (lower.find("expect: 100-continue") < bodyStart)
                    Send(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (bodyStart != std::string::npos && request.size() >= bodyStart + length)
                break;
        }
        ScriptedReply reply{200, "{\"success\":true}"};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With two replies the third request gets index min(2, 1) = 1, the last one again. The
            // check for an empty script keeps size() - 1 from wrapping around.
            if (!replies_.empty())
                reply = replies_[std::min(served_, replies_.size() - 1)];
            ++served_;
        }
        // Recorded once answered, so that a test that saw the post also sees
        // its reply reach the sender's bookkeeping soon after.
        Send(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                     " Scripted\r\nContent-Type: application/json\r\n"
                     "Content-Length: " +
                     std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(request.substr(0, bodyStart));
        posts_.push_back(ParseFields(request.substr(0, bodyStart), request.substr(bodyStart)));
        arrived_.notify_all();
    }
    static void Send(int fd, const std::string& bytes)
    {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ScriptedReply> replies_;
    std::size_t served_ = 0;
    std::vector<ReceivedFields> posts_;
    std::vector<std::string> heads_;
    // Declared last, so that it starts after the members Serve uses are built and is destroyed
    // before them.
    LoopbackServer server_;
};

} // namespace tolv::test
