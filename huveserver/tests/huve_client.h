// The client side of the remote-debug transport, as a debugger reaches the server: connect and
// check the greeting, and scan a port range for servers. Blocking sockets; test use only.
#pragma once

#include "huveserver/receiver.h"
#include "huveserver/transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace huveclient {

using namespace vrtapi;

class Connection {
public:
    Connection() = default;
    explicit Connection(int fd, int port) : fd_(fd), port_(port) {}
    Connection(Connection&& o) noexcept : fd_(o.fd_), port_(o.port_), channelId_(o.channelId_) { o.fd_ = -1; }
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            port_ = o.port_;
            channelId_ = o.channelId_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    uint32_t channelId() const { return channelId_; }
    bool connected() const { return fd_ >= 0; }

    // The server's greeting within 5 seconds: 8 bytes, the accept code, then the channel id.
    bool isValid() {
        if (commlog::level() >= 2) commlog::trace("isValid %d", port_);
        uint8_t head[4], body[8];
        if (!readWithin(head, 4, 5000) || le(head) != 8) return false;
        if (commlog::level() >= 2) commlog::trace("Received size %d", 8);
        if (!readWithin(body, 8, 5000) || le(body) != kAcceptCode) return false;
        channelId_ = le(body + 4);
        return true;
    }

    // Ten attempts, waiting 0, 10, ... 90 ms between them; false when none was greeted.
    bool connectWithGreeting(int port) {
        port_ = port;
        for (int k = 1; k <= 10; ++k) {
            fd_ = dial(port);
            if (fd_ >= 0) {
                if (isValid()) return true;
                if (commlog::level() >= 1) commlog::error("Handshake failed: Server: %s, port: %d", "127.0.0.1", port);
                ::close(fd_);
                fd_ = -1;
                return false;
            }
            if (k >= 2) std::this_thread::sleep_for(std::chrono::milliseconds((k - 1) * 10));
        }
        if (commlog::level() >= 1) commlog::error("Failed to connect to server: %s", "127.0.0.1");
        return false;
    }

    static int dial(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a = address(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

private:
    static uint32_t le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
    bool readWithin(uint8_t* p, size_t n, int ms) {
        while (n) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, ms) <= 0) return false;
            const ssize_t k = ::recv(fd_, p, n, 0);
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    uint32_t channelId_ = 0;
};

// Every server in [first, last] on 127.0.0.1 that greets as ours, each left connected. A port
// that can be bound has no listener and is skipped without connecting.
inline std::vector<Connection> findServers(int first, int last) {
    std::vector<Connection> found;
    for (int port = first; port <= last; ++port) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Connection::address(port);
        const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(probe);
        if (free) {
            if (commlog::level() >= 2) commlog::trace("Successful bind to port %d - continuing search\n", port);
            continue;
        }
        const int fd = Connection::dial(port);
        if (fd < 0) continue;
        if (commlog::level() >= 2) commlog::trace("Port connected %d", port);
        Connection c(fd, port);
        if (c.isValid()) found.push_back(std::move(c));
        else if (commlog::level() >= 2) commlog::trace("Not our server at port %d", port);
    }
    return found;
}

} // namespace huveclient
