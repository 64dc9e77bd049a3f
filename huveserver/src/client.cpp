#include "huveserver/client.h"

#include "huveserver/receiver.h"
#include "huveserver/transport.h"
#include "dbgsrv/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace vrtapi {

namespace {

constexpr size_t kInitialBuffer = 524288;
constexpr int kSendAttempts = 200;
constexpr int kWouldBlockRetries = 200;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

sockaddr_in socketAddress(uint32_t address, int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address;
    return a;
}

bool connectSocket(int fd, uint32_t address, int32_t port) {
    const sockaddr_in a = socketAddress(address, port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

void reportUnresolved() { commlog::error("getInetAddress(server.c_str(), source_sin.sin_addr.s_addr) failed"); }

} // namespace

bool getInetAddress(const std::string& host, uint32_t& address) {
    address = INADDR_NONE;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(found);
    }
    return address != INADDR_NONE;
}

TCPIPConnection::TCPIPConnection() : buffer_(kInitialBuffer, 0) {}

TCPIPConnection::TCPIPConnection(int socket, int32_t port, std::string host, uint32_t channelId,
                                 bool retryOnWouldBlock)
    : socket_(socket), port_(port), host_(std::move(host)), channelId_(channelId),
      retryOnWouldBlock_(retryOnWouldBlock) {}

TCPIPConnection::TCPIPConnection(std::unique_ptr<oniv::impl::OnivTcpSocket> server, int32_t port, std::string host,
                                 uint32_t channelId)
    : port_(port), host_(std::move(host)), channelId_(channelId), server_(std::move(server)) {}

TCPIPConnection::TCPIPConnection(TCPIPConnection&& other) noexcept { takeFrom(other); }

TCPIPConnection& TCPIPConnection::operator=(TCPIPConnection&& other) noexcept {
    if (this != &other) {
        closeSocket(); // the socket it held would otherwise stay open with nobody to close it
        takeFrom(other);
    }
    return *this;
}

TCPIPConnection::~TCPIPConnection() { closeSocket(); }

void TCPIPConnection::takeFrom(TCPIPConnection& other) {
    socket_ = other.socket_;
    port_ = other.port_;
    host_ = std::move(other.host_);
    channelId_ = other.channelId_;
    retryOnWouldBlock_ = other.retryOnWouldBlock_;
    buffer_ = other.buffer_;
    server_ = std::move(other.server_);
    other.socket_ = -1;
    other.port_ = 0;
    other.host_.clear();
    other.channelId_ = 0;
    other.retryOnWouldBlock_ = false;
    other.buffer_.assign(kInitialBuffer, 0);
}

bool TCPIPConnection::createSocket(bool nonBlocking) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket_ < 0) {
        commlog::error("Allocating socket failed!");
        return false;
    }
    if (nonBlocking) {
        int on = 1;
        if (::ioctl(socket_, FIONBIO, &on) != 0) {
            const int error = errno;
            ::close(socket_);
            socket_ = -1;
            errno = error;
            commlog::error("ioctlsocket() failed");
            return false;
        }
    }
    const int on = 1;
    if (::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        commlog::error("Could not setsockopt(NO_DELAY)");
    timeval timeout{30, 0};
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        commlog::error("Could not setsockopt(SO_RCVTIMEO)");
    return true;
}

bool TCPIPConnection::connectTo(const std::string& host, int32_t port) {
    if (!createSocket(false)) return false;
    port_ = port;
    host_ = host;
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        reportUnresolved();
        return false;
    }
    return connectSocket(socket_, address, port);
}

bool TCPIPConnection::connectWithGreeting(const std::string& host, int32_t port) {
    if (!createSocket(false)) return false;
    port_ = port;
    host_ = host;
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        reportUnresolved();
        return false;
    }
    for (int k = 1; k <= 10; ++k) {
        if (connectSocket(socket_, address, port)) {
            if (isValid()) return true;
            if (commlog::level() >= 1) commlog::error("Handshake failed: Server: %s, port: %d", host.c_str(), int(port));
            shutdownSocket();
            closeSocket();
            TCPIPConnection none;
            takeFrom(none);
            return false;
        }
        closeSocket();
        if (k >= 2) std::this_thread::sleep_for(std::chrono::milliseconds((k - 1) * 10));
        if (!createSocket(false)) return false;
    }
    if (commlog::level() >= 1) commlog::error("Failed to connect to server: %s", host.c_str());
    return false;
}

int TCPIPConnection::waitReadable(int32_t timeoutMs) {
    pollfd p{socket_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0) return n > 0 ? 1 : 0;
        if (errno == EINTR) continue;
        if (commlog::level() >= 2) commlog::trace("select returned error %d", errno);
        return -1;
    }
}

bool TCPIPConnection::isValid() {
    if (commlog::level() >= 2) commlog::trace("isValid %d", int(port_));
    if (waitReadable(5000) != 1) return false;
    uint8_t word[4];
    if (!recvAll(word, 4) || le32(word) != 8) return false;
    if (commlog::level() >= 2) commlog::trace("Received size %d", 8);
    uint8_t greeting[8];
    if (!recvAll(greeting, 8) || le32(greeting) != kAcceptCode) return false;
    channelId_ = le32(greeting + 4);
    return true;
}

bool TCPIPConnection::findServers(const std::string& host, int32_t first, int32_t last,
                                  std::vector<TCPIPConnection>& found) {
    uint32_t address = 0, probe = 0;
    const bool local = host == "localhost";
    if (!getInetAddress(host, address) || (local && !getInetAddress("0.0.0.0", probe))) {
        if (commlog::level() >= 1) commlog::error("Could not resolve address of host: %s", host.c_str());
        return false;
    }
    for (int32_t port = first; port <= last; ++port) {
        TCPIPConnection c(-1, 0, std::string(), 0, false); // a socket to try the port with
        if (!c.createSocket(false)) return false;
        if (local) {
            // A port this process can bind has nobody listening on it.
            const sockaddr_in a = socketAddress(probe, port);
            const bool bound = ::bind(c.socket_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
            c.closeSocket();
            if (bound) {
                if (commlog::level() >= 2) commlog::trace("Successful bind to port %d - continuing search\n", int(port));
                continue;
            }
            if (!c.createSocket(false)) return false;
        }
        if (!connectSocket(c.socket_, address, port) && errno != EALREADY && errno != EINPROGRESS && errno != EAGAIN) {
            const int error = errno;
            c.closeSocket();
            if (commlog::level() >= 2) commlog::trace("Error connecting to port %d: %d\n", int(port), error);
            continue;
        }
        if (commlog::level() >= 2) commlog::trace("Port connected %d", int(port));
        TCPIPConnection candidate(c.socket_, port, host, 0, true);
        c.socket_ = -1;
        if (candidate.isValid()) {
            found.push_back(std::move(candidate));
        } else {
            if (commlog::level() >= 2) commlog::trace("Not our server at port %d", int(port));
            candidate.closeSocket();
        }
    }
    return true;
}

bool TCPIPConnection::rawSend(const uint8_t* bytes, size_t length) {
    size_t sent = 0;
    for (int attempt = 0; attempt < kSendAttempts && sent < length; ++attempt) {
        const ssize_t n = ::send(socket_, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n == 0) {
            commlog::error("rawSend sz=0, wait before retrying\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (errno == EAGAIN || errno == EALREADY || errno == EINPROGRESS) {
            commlog::error("send OperationWouldBlock error");
        } else if (errno != EINTR) {
            if (commlog::level() >= 1) commlog::error("error during send, %d", errno);
            return false;
        }
    }
    return sent == length;
}

bool TCPIPConnection::recvAll(uint8_t* bytes, size_t length) {
    size_t got = 0;
    int wouldBlock = 0;
    while (got < length) {
        const ssize_t n = ::recv(socket_, bytes + got, length - got, 0);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n == 0) {
            if (commlog::level() >= 2) commlog::trace("recv returned 0 size, client closed gracefully");
            return false;
        }
        if (errno == EINTR) continue;
        // An expired receive time-out says EAGAIN too.
        if (errno == EAGAIN || errno == EALREADY || errno == EINPROGRESS || errno == ENOTCONN) {
            if (!retryOnWouldBlock_) continue;
            if (++wouldBlock == kWouldBlockRetries) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!retryOnWouldBlock_ && commlog::level() >= 1) commlog::error("recv on connection failed, %d", errno);
        return false;
    }
    return true;
}

bool TCPIPConnection::sendMessage(const MessageBuffer& buffer) {
    std::lock_guard<std::mutex> g(sendLock_);
    const uint32_t n = buffer.size() > 0 ? uint32_t(buffer.size()) : 0;
    const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return rawSend(length, 4) && rawSend(buffer.data(), n);
}

bool TCPIPConnection::receiveMessage(MessageBuffer& out) {
    uint8_t word[4];
    if (!recvAll(word, 4)) return false;
    const uint32_t n = le32(word);
    if (n > uint32_t(INT32_MAX)) return false; // more than a message buffer can hold
    if (buffer_.size() < n) buffer_.resize(n);
    if (!recvAll(buffer_.data(), n)) return false;
    out.assign(buffer_.data(), int32_t(n), true, false);
    return true;
}

bool TCPIPConnection::receiveMessageWithin(MessageBuffer& out, int32_t timeoutMs) {
    return waitReadable(timeoutMs) == 1 && receiveMessage(out);
}

bool TCPIPConnection::shutdownSocket() {
    if (port_ != 0) {
        port_ = 0;
        ::shutdown(socket_, SHUT_RDWR);
    }
    return true;
}

bool TCPIPConnection::closeSocket() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    return true;
}

} // namespace vrtapi
