#include "dbgsrv/tcp_socket.h"

#include "dbgsrv/oniv_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace oniv {
namespace impl {

using r0master::OnivInternalError;

int32_t mapSocketError(int error) {
    return error == ETIMEDOUT ? E_timeout : error == ECONNREFUSED ? E_connection_refused : E_socket_error;
}

double getWallClockSeconds() {
    timeval tv{};
    if (::gettimeofday(&tv, nullptr) != 0) return 0.0;
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

bool sendAll(int fd, const std::string& data, SocketFailureHook hook, bool withinSecond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t sent = 0;
    bool toldWouldBlock = false;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            // A peer that takes a byte now and then must not hold a bounded send longer.
            if (!withinSecond) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            if (hook) hook(SocketFailure::Send, errno);
            return false;
        }
        if (n < 0 && errno != EINTR && hook && !toldWouldBlock) {
            hook(SocketFailure::SendWouldBlock, errno);
            toldWouldBlock = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return true;
}

bool sendWhole(int fd, const std::string& data, SocketFailureHook hook, const std::atomic<bool>& stop,
               const std::atomic<bool>* alsoStop) {
    size_t sent = 0;
    bool toldWouldBlock = false;
    while (sent < data.size()) {
        if (stop.load() || (alsoStop && alsoStop->load())) return false;
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            if (hook) hook(SocketFailure::Send, errno);
            return false;
        }
        if (n < 0 && errno != EINTR && hook && !toldWouldBlock) {
            hook(SocketFailure::SendWouldBlock, errno);
            toldWouldBlock = true;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return true;
}

namespace {
bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
} // namespace

OnivTcpSocket::OnivTcpSocket(const OnivLogger& logger, uint64_t verbose) : logger_(logger), verbose_(verbose) {}

OnivTcpSocket::~OnivTcpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

int32_t OnivTcpSocket::create() {
    if (fd_ >= 0) throw OnivInternalError("OnivTcpSocket::create(): Socket was already created.");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        lastSystemError_ = errno;
        createFailed_ = true;
        return mapSocketError(errno);
    }
    createFailed_ = false;
    fd_ = fd;
    return E_ok;
}

bool OnivTcpSocket::setNoDelay() {
    const int on = 1;
    if (fd_ >= 0 && ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) return true;
    failed(SocketFailure::NoDelay, fd_ >= 0 ? errno : EBADF);
    return false;
}

int32_t OnivTcpSocket::connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    // A socket() the system refused is no misuse: the connection fails as a system call would.
    if (fd_ < 0 && createFailed_) return E_socket_error;
    if (fd_ < 0) throw OnivInternalError("OnivTcpSocket::connect(): Socket not yet created.");
    if (connected_) throw OnivInternalError("OnivTcpSocket::connect(): Socket already connected.");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return E_socket_error;
    sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    a.sin_port = htons(port);
    // The server's address names the connection in its log lines, as a client's does.
    peerAddress_ = a.sin_addr.s_addr;
    peerPort_ = port;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        connected_ = true;
        return E_ok;
    }
    if (errno != EINPROGRESS) return mapSocketError(errno);
    const double start = getWallClockSeconds();
    int remaining = int(timeoutMs);
    for (;;) {
        pollfd p{fd_, POLLOUT, 0};
        const int n = ::poll(&p, 1, remaining);
        if (n > 0) {
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return mapSocketError(errno);
            if (error != 0) return mapSocketError(error);
            connected_ = true;
            return E_ok;
        }
        if (n < 0 && errno != EINTR) return mapSocketError(errno);
        const double elapsed = (getWallClockSeconds() - start) * 1000.0;
        if (elapsed >= double(timeoutMs)) return E_timeout;
        remaining = int(double(timeoutMs) - elapsed);
    }
}

int32_t OnivTcpSocket::bindAndListen(uint16_t lowest, uint16_t highest, bool remoteAllowed) {
    ListenOptions options;
    // No address reuse: a port whose last connections linger in TIME_WAIT counts as in use.
    options.reuseAddress = false;
    // Clients of a burst beyond it are refused or slowed at connect, and try again.
    options.backlog = 10;
    return bindAndListenAt(lowest, highest, remoteAllowed ? INADDR_ANY : INADDR_LOOPBACK, options);
}

int32_t OnivTcpSocket::bindAndListenAt(uint16_t lowest, uint16_t highest, uint32_t address, ListenOptions options) {
    if (fd_ < 0 && !createFailed_) throw OnivInternalError("OnivTcpSocket::bindAndListen(): Socket not yet created.");
    if (lowest == 0 || highest < lowest)
        throw OnivInternalError("OnivTcpSocket::bindAndListen(): Invalid ports specified");
    if (fd_ < 0) return E_socket_error;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    const int on = 1;
    if (options.reuseAddress && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        lastSystemError_ = errno;
        return mapSocketError(errno);
    }
    uint32_t port = lowest;
    for (;; ++port) {
        if (port > highest) return E_socket_error;
        a.sin_port = htons(uint16_t(port));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            lastSystemError_ = errno;
            if (errno != EADDRINUSE && errno != EADDRNOTAVAIL) {
                failed(SocketFailure::Bind, errno);
                return mapSocketError(errno);
            }
            continue;
        }
        if (::listen(fd_, options.backlog > 0 ? options.backlog : SOMAXCONN) == 0) break;
        lastSystemError_ = errno;
        if (errno != EADDRINUSE) {
            failed(SocketFailure::Listen, errno);
            return mapSocketError(errno);
        }
        // Another server bound the same port (both may, with SO_REUSEADDR) and listened first.
        // This socket stays bound to the port: the next one is tried with a fresh socket.
        ::close(fd_);
        fd_ = -1;
        const int32_t rc = create();
        if (rc != E_ok) return rc;
        if (options.reuseAddress && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            lastSystemError_ = errno;
            return mapSocketError(errno);
        }
    }
    lastSystemError_ = 0;
    localPort_ = uint16_t(port);
    listening_ = true;
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ownEntry_ = std::make_unique<vqm::OwnListenerEntry>(text, localPort_);
    return setNonBlocking(fd_) ? E_ok : E_socket_error;
}

std::unique_ptr<OnivTcpSocket> OnivTcpSocket::accept(bool askPeer) {
    if (!listening_)
        throw OnivInternalError("OnivTcpSocket::accept(): Socket must be a server socket (call bindAndListen() "
                                "before accepting connections).");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd;
    do {
        fd = askPeer ? ::accept4(fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK)
                     : ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // No pending connection is no failure; asked for its address, neither is one the peer
        // gave up before it was taken.
        if (errno != EAGAIN && errno != EWOULDBLOCK && (errno != ECONNABORTED || !askPeer))
            failed(SocketFailure::Accept, errno);
        return nullptr;
    }
    std::unique_ptr<OnivTcpSocket> s(new OnivTcpSocket(logger_, verbose_));
    s->failureHook_ = failureHook_;
    s->fd_ = fd;
    s->connected_ = true;
    s->peerAddress_ = a.sin_addr.s_addr;
    s->peerPort_ = ntohs(a.sin_port);
    return s;
}

std::string OnivTcpSocket::peerText() const {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&peerAddress_);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3], int(peerPort_));
    return text;
}

int32_t OnivTcpSocket::sendPendingData() {
    if (!connected_) {
        if (verbose()) onivLogInfo(logger_, "OnivTcpSocket::sendPendingData(): E_not_connected\n");
        return E_not_connected;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (pendingSendData.empty()) return E_ok;
    const ssize_t n = ::send(fd_, pendingSendData.data(), pendingSendData.size(), MSG_NOSIGNAL);
    const int error = n < 0 ? errno : 0;
    if (verbose())
        onivLogInfo(logger_, "OnivTcpSocket::sendPendingData(): send() numBytes=%d, getLastError()=%d, "
                             "pendingSendData.length()=%llu\n",
                    int(n), error, static_cast<unsigned long long>(pendingSendData.size()));
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return E_ok;
    if (n < 0) {
        failed(SocketFailure::Send, error);
        return mapSocketError(error);
    }
    pendingSendData.erase(0, size_t(n));
    return E_ok;
}

int32_t OnivTcpSocket::sendReceive() {
    const int32_t rc = sendPendingData();
    if (rc != E_ok) return rc;
    std::lock_guard<std::mutex> lock(receiveMutex_);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        const int error = n < 0 ? errno : 0;
        if (verbose())
            onivLogInfo(logger_, "OnivTcpSocket::sendReceive(): recv() numBytes=%d, getLastError()=%d\n", int(n),
                        error);
        if (n < 0) {
            if (error == EINTR) continue;
            return error == EAGAIN || error == EWOULDBLOCK ? E_ok : mapSocketError(error);
        }
        if (n == 0) {
            if (verbose())
                onivLogInfo(logger_, "OnivTcpSocket::sendReceive(): Read 0 bytes: Peer closed connection. Closing "
                                     "our side as well.\n");
            close();
            return E_ok;
        }
        pendingReceivedData.append(buf, size_t(n));
        if (size_t(n) < sizeof buf) return E_ok;
    }
}

int32_t OnivTcpSocket::close() {
    if (verbose()) onivLogInfo(logger_, "OnivTcpSocket::close()\n");
    // Under the send lock: no sender writes to a descriptor number that is reused meanwhile.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0) return E_socket_error;
    const int32_t rc = ::close(fd_) == 0 ? E_ok : mapSocketError(errno);
    fd_ = -1;
    connected_ = false;
    listening_ = false;
    ownEntry_.reset();
    return rc;
}

bool OnivTcpSocket::sendNow(const std::string& bytes, bool withinSecond) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0 || !connected_) return false;
    if (!pendingSendData.empty()) {
        pendingSendData += bytes;
        const bool ok = sendAll(fd_, pendingSendData, failureHook_, withinSecond);
        pendingSendData.clear();
        return ok;
    }
    return sendAll(fd_, bytes, failureHook_, withinSecond);
}

bool OnivTcpSocket::sendWhole(const std::string& bytes, const std::atomic<bool>* alsoStop) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0 || !connected_) return false;
    if (!pendingSendData.empty()) {
        pendingSendData += bytes;
        const bool ok = impl::sendWhole(fd_, pendingSendData, failureHook_, stopSends_, alsoStop);
        pendingSendData.clear();
        return ok;
    }
    return impl::sendWhole(fd_, bytes, failureHook_, stopSends_, alsoStop);
}

int32_t OnivTcpSocket::shutdown() {
    stopSends_.store(true);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0) return E_socket_error;
    connected_ = false;
    return ::shutdown(fd_, SHUT_RDWR) == 0 ? E_ok : mapSocketError(errno);
}

void OnivTcpSocket::queueSendData(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    pendingSendData += bytes;
}

size_t OnivTcpSocket::pendingSendSize() const {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return pendingSendData.size();
}

std::string OnivTcpSocket::peekPendingReceivedData() const {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    return pendingReceivedData;
}

void OnivTcpSocket::consumeReceivedData(size_t n) {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    pendingReceivedData.erase(0, std::min(n, pendingReceivedData.size()));
}

OnivTcpSocketSet::OnivTcpSocketSet(const OnivLogger& logger, uint64_t verbose) : logger_(logger), verbose_(verbose) {
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw r0master::OnivErrorExceptionCString(E_socket_error, "OnivTcpSocketSet: Error creating wake-pipe.");
}

OnivTcpSocketSet::~OnivTcpSocketSet() {
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void OnivTcpSocketSet::addSocket(OnivTcpSocket* socket) {
    if (std::find(sockets_.begin(), sockets_.end(), socket) == sockets_.end()) sockets_.push_back(socket);
}

void OnivTcpSocketSet::removeSocket(OnivTcpSocket* socket) {
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

bool OnivTcpSocketSet::mayBeReady(const OnivTcpSocket* socket) const {
    if (!polledValid_) return true;
    for (const auto& p : polled_)
        if (p.first == socket) return p.second != 0;
    return true;
}

namespace {
// Descriptors 0 to 63 of a wait, as the bits of a select() set print them.
struct DescriptorBits {
    unsigned long long read = 0, write = 0;
    void add(int fd, bool r, bool w) {
        if (fd < 0 || fd >= 64) return;
        if (r) read |= 1ull << fd;
        if (w) write |= 1ull << fd;
    }
};
} // namespace

int32_t OnivTcpSocketSet::waitForEvent(int timeoutMs) {
    polledValid_ = false;
    polled_.clear();
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    fds.reserve(sockets_.size() + 1);
    fds.push_back(pollfd{wakePipe_[0], POLLIN, 0});
    for (OnivTcpSocket* s : sockets_) {
        if (!s->hasDescriptor()) continue;
        short events = POLLIN;
        if (s->pendingSendSize() != 0) events |= POLLOUT;
        fds.push_back(pollfd{s->descriptor(), events, 0});
        polled_.emplace_back(s, 0);
    }
    if (verbose_ > 2) {
        int maxFd = -1;
        DescriptorBits asked;
        for (const pollfd& p : fds) {
            maxFd = std::max(maxFd, p.fd);
            asked.add(p.fd, true, (p.events & POLLOUT) != 0);
        }
        onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): before select(maxFd=%d, readset=0x%08llX, "
                             "writeset=0x%08llX) (wakeFd=%d)\n",
                    maxFd, asked.read, asked.write, wakePipe_[0]);
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    // Before any log line can change it.
    const int error = n < 0 ? errno : 0;
    if (verbose_ > 2) {
        // As select() counts: once for each set a descriptor is ready in.
        int ready = 0;
        DescriptorBits got;
        for (const pollfd& p : fds) {
            const bool r = n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            const bool w = n > 0 && (p.revents & (POLLOUT | POLLERR)) != 0 && (p.events & POLLOUT) != 0;
            ready += int(r) + int(w);
            got.add(p.fd, r, w);
        }
        onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): after select(): numReady=%d, readset=0x%08llX, "
                             "writeset=0x%08llX)\n",
                    n > 0 ? ready : n, got.read, got.write);
    }
    if (n > 0) {
        if (fds[0].revents & POLLIN) {
            if (verbose_ > 2)
                onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): woken up by stopWaitForEvent()\n");
            char byte;
            (void)!::read(wakePipe_[0], &byte, 1);
        } else {
            // Only a wait that was not woken tells which sockets have something.
            for (size_t i = 0; i < polled_.size(); ++i) polled_[i].second = fds[i + 1].revents;
            polledValid_ = true;
        }
        return E_ok;
    }
    if (n == 0) {
        if (verbose_ > 2) onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): timeout()\n");
        return E_timeout;
    }
    if (error == EINTR) {
        if (verbose_ > 2) onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): EINTR (ok)\n");
        return E_ok;
    }
    if (verbose_ > 2) onivLogInfo(logger_, "OnivTcpSocketSet::waitForEvent(): E_socket_error\n");
    return E_socket_error;
}

void OnivTcpSocketSet::stopWaitForEvent() {
    if (verbose_ > 1) onivLogInfo(logger_, "OnivTcpSocketSet::stopWaitForEvent()\n");
    const char zero = 0;
    (void)!::write(wakePipe_[1], &zero, 1);
}

} // namespace impl
} // namespace oniv
