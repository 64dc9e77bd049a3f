#include "net/socket_io.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

bool transientError(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

// A listening socket on the address (host order) and port, or -1 with `failure`: 3 no
// socket, 2 bind failed, 1 listen failed.
int openListening(uint32_t address, uint16_t port, int& failure) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = 3;
        return -1;
    }
    linger lg{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    failure = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ? 2 : ::listen(fd, 2) != 0 ? 1 : 0;
    if (failure) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port the socket is bound to, and its address as text.
uint32_t boundPort(int fd, char (&text)[INET_ADDRSTRLEN]) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    text[0] = 0;
    ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    return ntohs(bound.sin_port);
}

} // namespace

SocketEngine::SocketEngine(const std::string& name, uint32_t ringSize, bool transmitDrops)
    : name_(name), receive_(ringSize, false),
      ownTransmit_(new TransmitRing(ringSize, transmitDrops)), transmitRef_(&ownTransmit_) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SocketEngine::SocketEngine(const std::string& name, uint32_t ringSize, std::unique_ptr<TransmitRing>& ownersTransmitRing)
    : name_(name), receive_(ringSize, false), transmitRef_(&ownersTransmitRing) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SocketEngine::stop() {
    stop_.store(true, std::memory_order_release);
    if (wakeFd_ != -1) {
        const uint64_t one = 1;
        ssize_t n = ::write(wakeFd_, &one, sizeof one);
        (void)n; // a full counter is still readable
    }
}

SocketEngine::~SocketEngine() {
    if (wakeFd_ != -1) ::close(wakeFd_);
    int c = connection_.exchange(-1);
    if (c != -1) ::close(c);
    int l = listening_.exchange(-1);
    if (l != -1) ::close(l);
}

bool SocketEngine::setFixedListener(const std::string& address, uint16_t port) {
    setPort(port);
    return setAddress(address);
}

bool SocketEngine::setAddress(const std::string& address) {
    in_addr a{};
    addressRefused_ = ::inet_pton(AF_INET, address.c_str(), &a) != 1;
    listenAddress_ = address;
    if (!addressRefused_)
        listenAddr_ = ntohl(a.s_addr);
    return !addressRefused_;
}

std::atomic<bool> SocketEngine::diagnosticsSwitch_{true};

void SocketEngine::diag(const char* what) {
    if (!diagnosing())
        return;
    std::printf("%s: %s\n", name_.c_str(), what);
    std::fflush(stdout);
}

void SocketEngine::setState(uint32_t s) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_.store(s, std::memory_order_release);
    }
    stateChanged_.notify_all();
}

uint32_t SocketEngine::waitWhileNotListening(int timeoutMs) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return state() != kNotListening; });
    return state();
}

// 0 open, 1 listen failed, 2 socket or bind failed (the codes of the failure line).
int SocketEngine::open() {
    int code = 2;
    int fd = addressRefused_ ? -1 : openListening(listenAddr_, static_cast<uint16_t>(startPort_), code);
    if (fd < 0)
        return code == 3 ? 2 : code;
    char text[INET_ADDRSTRLEN];
    uint32_t port = boundPort(fd, text);
    boundPort_.store(port, std::memory_order_release);
    ownEntry_ = std::make_unique<vqm::OwnListenerEntry>(text, uint16_t(port));
    std::printf("%s: Listening on:%s port:%d\n", name_.c_str(), text, static_cast<int>(port));
    std::fflush(stdout);
    listening_.store(fd, std::memory_order_release);
    return 0;
}

bool SocketEngine::openFixed() {
    const int code = open();
    if (code == 0) {
        setState(kListening);
        return true;
    }
    std::printf("Failed to open socket:%s port:%d error:%d\n", listenAddress_.c_str(), static_cast<int>(startPort_),
                code);
    std::fflush(stdout);
    listenFailed();
    stop_.store(true, std::memory_order_release);
    setState(kOpenFailed);
    return false;
}

void SocketEngine::pause(int ms) {
    for (int waited = 0; waited < ms && !stopping(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool SocketEngine::searchPort() {
    for (uint32_t candidate = startPort_; candidate < startPort_ + kPortCandidates; ++candidate) {
        int failure = 0;
        int fd = openListening(listenAddr_, static_cast<uint16_t>(candidate % 65536), failure);
        if (failure == 3) break; // no socket at all: abandon this search
        if (fd < 0) continue;
        char text[INET_ADDRSTRLEN];
        uint32_t port = boundPort(fd, text);
        boundPort_.store(port, std::memory_order_release);
        ownEntry_ = std::make_unique<vqm::OwnListenerEntry>(text, uint16_t(port));
        if (!quiet_) {
            std::printf("%s: Listening for serial connection on port %d\n", name_.c_str(), static_cast<int>(port));
            std::fflush(stdout);
        }
        listening_.store(fd, std::memory_order_release);
        return true;
    }
    return false;
}

void SocketEngine::acceptPending() {
    int l = listening_.load(std::memory_order_acquire);
    if (l == -1) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stopping() ? 0 : 1);
    for (;;) {
        pollfd fds[2] = {{l, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        // Waits in slices; a stop request wakes the wait at once through the wake descriptor.
        if (left > std::chrono::milliseconds(100)) left = std::chrono::milliseconds(100);
        int rc = ::poll(fds, wakeFd_ != -1 ? 2 : 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[0].revents & POLLNVAL)) return;
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) break;
        // Timed out, or woken by a stop: a waiting client is still taken while stopping (the
        // close below accepts it to close it).
        if (stopping() || std::chrono::steady_clock::now() >= deadline) return;
    }
    diag("accepting inbound connection");
    int fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (!stopping() && diagnosing()) {
            std::printf("%s: socket accept error\n", name_.c_str());
            std::fflush(stdout);
        }
        return;
    }
    if (isConnected()) closeClient();
    pendingStart_ = pendingEnd_ = 0;
    connection_.store(fd, std::memory_order_release);
    connected(fd);
    diag("Connected!");
}

void SocketEngine::closeClient() {
    int fd = connection_.load(std::memory_order_acquire);
    if (fd == -1) return;
    disconnected();
    ::close(fd);
    connection_.store(-1, std::memory_order_release);
    pendingStart_ = pendingEnd_ = 0;
    if (stopOnDisconnect_) stop();
}

bool SocketEngine::takeChunk() {
    if (pendingEnd_ > pendingStart_) return true;
    pendingStart_ = pendingEnd_ = 0;
    uint8_t* buf = chunk_.data();
    uint64_t base = 0;
    uint32_t n = transmitRing().peekAt(buf, static_cast<uint32_t>(chunk_.size() - 1), base);
    if (n == 0) return false;
    n = std::min(n, transmitting(buf, n));
    std::memcpy(pending_.data(), buf, n);
    std::size_t out = std::min<std::size_t>(filterOutgoingBytes(pending_.data(), n), 2 * std::size_t(n));
    pendingMapped_ = out != n;
    if (pendingMapped_) {
        // A filter that changes the length is applied byte by byte, so that a partial send
        // tells which ring bytes it took.
        out = 0;
        for (uint32_t i = 0; i < n; ++i) {
            pending_[out] = buf[i];
            out += std::min<std::size_t>(filterOutgoingBytes(pending_.data() + out, 1), 2);
            pendingEnds_[i] = static_cast<uint32_t>(out);
        }
    }
    pendingBase_ = base;
    pendingIn_ = n;
    pendingEnd_ = out;
    if (out == 0) {
        transmitRing().consumeTo(base + n); // the filter kept nothing of them
        return false;
    }
    return true;
}

void SocketEngine::sent(std::size_t n) {
    pendingStart_ += n;
    uint32_t taken = pendingIn_;
    if (pendingStart_ < pendingEnd_) {
        if (!pendingMapped_) {
            taken = static_cast<uint32_t>(pendingStart_);
        } else {
            taken = 0;
            while (taken < pendingIn_ && pendingEnds_[taken] <= pendingStart_) ++taken;
        }
    } else {
        pendingStart_ = pendingEnd_ = 0;
    }
    transmitRing().consumeTo(pendingBase_ + taken);
}

bool SocketEngine::sendAll(const uint8_t* bytes, std::size_t len) {
    int fd = connection_.load(std::memory_order_acquire);
    while (len > 0) {
        if (fd == -1) return false;
        ssize_t n = ::send(fd, bytes, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

void SocketEngine::poll() {
    int fd = connection_.load(std::memory_order_acquire);
    int l = listening_.load(std::memory_order_acquire);
    const bool hasOutput = pendingEnd_ > pendingStart_ || !transmitRing().isEmpty();
    const bool wantInput = receive_.freeSpace() > 0;
    pollfd fds[2] = {{fd, static_cast<short>(POLLPRI | (wantInput ? POLLIN : 0) | (hasOutput ? POLLOUT : 0)), 0},
                     {l, POLLIN, 0}};
    // Other threads queue output without waking this wait, so it is short.
    const timespec slice{0, 500000};
    int ready = ::ppoll(fds, l != -1 ? 2 : 1, &slice, nullptr);
    if (ready < 0 && errno != EINTR && diagnosing()) {
        std::printf("%s: select error %d\n", name_.c_str(), ready);
        std::fflush(stdout);
    }
    if (ready <= 0) return;
    const short got = fds[0].revents;
    bool readable = false, writable = false;
    if (fixed_) {
        readable = wantInput && (got & (POLLIN | POLLHUP));
        writable = hasOutput && (got & POLLOUT);
        // A failed connection, urgent data (no client of these servers sends any) and a hang-up
        // the read below cannot see end it.
        if ((got & (POLLERR | POLLNVAL | POLLPRI)) || ((got & POLLHUP) && !wantInput)) {
            diag("Disconnected");
            closeClient();
            acceptPending();
            return;
        }
    } else {
        // The terminals' server reads readiness as select does: an error or a hang-up makes the
        // connection readable (an error also writable) only where it was asked for, and only
        // urgent data is an exception. A failed connection thus ends at the end of stream that
        // its receive reads after the error.
        readable = wantInput && (got & (POLLIN | POLLHUP | POLLERR));
        writable = hasOutput && (got & (POLLOUT | POLLERR));
        if (got & (POLLPRI | POLLNVAL)) {
            closeClient();
            acceptPending();
            return;
        }
        if (!readable && !writable && !(l != -1 && (fds[1].revents & POLLIN))) {
            // Woken only by a state it did not ask about (a gone client while the ring is
            // full): wait out the slice as select would, rather than spin.
            pollfd listener{l, POLLIN, 0};
            ::ppoll(&listener, l != -1 ? 1 : 0, &slice, nullptr);
            return;
        }
    }
    if (readable) {
        uint32_t room = receive_.freeSpace();
        if (room > 0) {
            uint8_t buf[kChunk + 1];
            ssize_t n = ::recv(fd, buf, room < kChunk ? room : kChunk, 0);
            if (n > 0) {
                received(buf, static_cast<std::size_t>(n));
                if (!isConnected()) return; // the handler gave up on the client
            } else if (n == 0 || (fixed_ && !transientError(errno))) {
                // End of stream, or (a fixed-port listener's) failed connection. The terminals'
                // server ignores a failed receive: the next pass tries again.
                diag(n == 0 ? "Disconnected" : "Closing connection");
                closeClient();
                acceptPending();
                return;
            }
        }
    }
    if (writable) {
        sendPending();
        if (!isConnected()) return;
    }
    if (l != -1 && (fds[1].revents & POLLIN)) {
        // Another client is waiting: the newest one wins.
        diag("New connection");
        closeClient();
        acceptPending();
    }
}

void SocketEngine::sendPending() {
    const int fd = connection_.load(std::memory_order_acquire);
    if (fd == -1 || !takeChunk()) return;
    ssize_t n = ::send(fd, pending_.data() + pendingStart_, pendingEnd_ - pendingStart_, MSG_NOSIGNAL);
    if (n > 0)
        sent(static_cast<std::size_t>(n));
    else if (n < 0 && fixed_ && !transientError(errno))
        closeClient(); // the terminals' server offers the bytes again in a later pass
}

void SocketEngine::closeAll() {
    closeListener();
    closeClient();
}

void SocketEngine::closeListener() {
    int l = listening_.load(std::memory_order_acquire);
    if (l == -1) return;
    ::shutdown(l, SHUT_RDWR);
    acceptPending(); // a client already waiting is accepted, then closed below
    ::close(l);
    listening_.store(-1, std::memory_order_release);
    ownEntry_.reset();
}

bool SocketEngine::drainFor(uint32_t room) {
    while (transmitRing().freeSpace() < room || pendingEnd_ > pendingStart_) {
        int fd = connection_.load(std::memory_order_acquire);
        if (fd == -1 || stopping()) return false;
        if (!takeChunk()) continue;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, wakeFd_ != -1 ? 2 : 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            closeClient();
            return false;
        }
        if (ready <= 0 || !(fds[0].revents & POLLOUT)) continue; // a stalled client: stop() ends the wait
        ssize_t n = ::send(fd, pending_.data() + pendingStart_, pendingEnd_ - pendingStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent(static_cast<std::size_t>(n));
        } else if (n < 0 && !transientError(errno)) {
            closeClient();
            return false;
        }
    }
    return true;
}

bool SocketEngine::makeRoom(uint32_t n, int waitMs) {
    if (transmitRing().size() == 0 || n > transmitRing().size() - 1) return false;
    const bool onListener = std::this_thread::get_id() == listenerThread_.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (transmitRing().freeSpace() >= n) return true;
        if (!isConnected()) return false; // nobody to make room for
        if (onListener) {
            if (!drainFor(n)) return false;
        } else {
            if (stopping() || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

bool SocketEngine::queueWhole(const uint8_t* bytes, uint32_t n, int waitMs) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(producerMutex_);
            if (transmitRing().size() != 0 && transmitRing().freeSpace() >= n) {
                transmitRing().write(bytes, n);
                return true;
            }
        }
        // Another producer may take the room made before this one gets the lock: try again.
        if (!makeRoom(n, waitMs)) return false;
    }
}

uint32_t SocketEngine::queueWhatFits(const uint8_t* bytes, uint32_t n) {
    std::lock_guard<std::mutex> lock(producerMutex_);
    return transmitRing().write(bytes, n);
}

void SocketEngine::run() {
    const std::size_t chunk = fixed_ ? kSendChunk : kChunk;
    chunk_.assign(chunk + 1, 0); // one spare byte behind a chunk for the handler's terminating zero
    pending_.assign(2 * chunk, 0);
    pendingEnds_.assign(chunk, 0);
    listenerThread_.store(std::this_thread::get_id());
    while (!stopping()) {
        if (isConnected())
            servePass();
        else if (listening_.load(std::memory_order_acquire) != -1)
            acceptPending();
        else if (fixed_) {
            if (!openFixed()) break;
        } else if (!searchPort())
            pause(kSearchPauseMs); // nothing else in this pass blocks: without it a thread spins
    }
    closeAll();
}
