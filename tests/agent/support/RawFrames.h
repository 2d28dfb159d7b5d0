#pragma once

// A WebSocket client for the page server's tests that shows the frames
// themselves and may connect from another loopback address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tolv::test {

class RawFrames {
public:
    explicit RawFrames(int port, const std::string& fromAddress = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawFrames()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The connection's socket (-1 when it did not connect).
    int fd() const { return fd_; }
    // The upgrade; the head of the answer.
    std::string Upgrade(const std::string& extraHeaders = std::string())
    {
        Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
             extraHeaders + "\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char byte;
            if (!ReadExactly(&byte, 1))
                break;
            head += byte;
        }
        return head;
    }
    // A masked text frame, its length in the shortest form.
    void SendText(const std::string& payload)
    {
        std::string frame(1, static_cast<char>(0x81));
        const std::uint64_t size = payload.size();
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else {
            const int bytes = size <= 0xFFFF ? 2 : 8;
            frame += static_cast<char>(0x80 | (bytes == 2 ? 126 : 127));
            for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
                frame += static_cast<char>((size >> shift) & 0xFF);
        }
        frame += std::string(4, '\0'); // a zero mask keeps the payload as it is
        Send(frame + payload);
    }
    // One frame: its first byte and its payload.
    bool ReadFrame(unsigned char& first, std::string& payload)
    {
        unsigned char head[2];
        if (!ReadExactly(head, 2))
            return false;
        first = head[0];
        std::uint64_t length = head[1] & 0x7F;
        if (length >= 126) {
            unsigned char extended[8];
            const int count = length == 126 ? 2 : 8;
            if (!ReadExactly(extended, count))
                return false;
            length = 0;
            for (int i = 0; i < count; ++i)
                length = (length << 8) | extended[i];
        }
        payload.resize(length);
        return ReadExactly(&payload[0], length);
    }

private:
    void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool ReadExactly(void* buffer, std::size_t length)
    {
        auto* at = static_cast<char*>(buffer);
        while (length > 0) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20000) <= 0)
                return false;
            const ssize_t n = ::recv(fd_, at, length, 0);
            if (n <= 0)
                return false;
            at += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd_ = -1;
};

} // namespace tolv::test
