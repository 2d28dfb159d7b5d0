#pragma once

// TCP sockets that another local user made: a child process becomes the
// user, makes them (IPv4, not yet connected) and hands them back over a
// local socket. The kernel names that user as their owner wherever they
// go, so the test's own process can hold many connections of another user
// without a process of that user for each.

#include <sys/types.h>

#include <vector>

namespace tolv::test {

class UserSocket {
public:
    explicit UserSocket(int fd) : m_fd(fd) {}
    ~UserSocket();
    UserSocket(UserSocket&& other) noexcept : m_fd(other.Release()) {}
    UserSocket& operator=(UserSocket&& other) noexcept;
    UserSocket(const UserSocket&) = delete;
    UserSocket& operator=(const UserSocket&) = delete;

    int fd() const { return m_fd; }
    // The descriptor, which the caller closes from now on.
    int Release();

private:
    int m_fd = -1;
};

// count sockets of the user (any uid, with or without an account); fewer
// when the child could not become the user or make them all.
std::vector<UserSocket> TcpSocketsOf(uid_t user, int count);

} // namespace tolv::test
