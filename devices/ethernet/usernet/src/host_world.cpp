#include "usernet/host_world.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "usernet/stack.h"

namespace UserNetProxy {

namespace {
enum Ready : unsigned { kRead = 1, kWrite = 2, kExcept = 4 };

std::string dotted(uint32_t a) {
    char t[16];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return t;
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int stateFromError(int e) {
    switch (e) {
    case 0: return kConnected;
    case EINPROGRESS: return kConnecting;
    case ENETUNREACH:
    case EHOSTUNREACH: return kUnreachable;
    case ECONNREFUSED: return kRefused;
    case ETIMEDOUT: return kTimedOut;
    default: return kError;
    }
}
} // namespace

class WorldSocket {
public:
    WorldSocket(UserNetWorld& w, socket_callback_receiver* r, bool tcp) : world(w), receiver(r), isTcp(tcp) {}
    virtual ~WorldSocket() {
        if (linked) world.unlink(this, isTcp);
        if (fd >= 0) ::close(fd);
    }
    UserNetWorld& world;
    socket_callback_receiver* receiver;
    bool isTcp;
    bool linked = false;
    int fd = -1;
    int tcpState = kError;
    unsigned ready = 0;
    bool timerFired = false;
    WorldSocket *prev = nullptr, *next = nullptr;
};

namespace {

class kelvane_tcp_socket : public host_tcp_socket, public WorldSocket {
public:
    kelvane_tcp_socket(UserNetWorld& w, socket_callback_receiver* r) : WorldSocket(w, r, true) {}
    int state() override { return tcpState; }
    unsigned recv(uint8_t* buffer, unsigned length, bool* urgent, int* status) override {
        *status = 1;
        unsigned count = 0;
        if (!urgent || length > 1) {
            const size_t want = urgent ? length - 1 : length;
            const ssize_t n = ::recv(fd, buffer, want, 0);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    *status = -1;
                    tcpState = kError;
                    return 0;
                }
            } else if (n == 0 && want > 0) {
                *status = 0;
                return 0;
            } else {
                count = unsigned(n);
            }
        }
        if (!urgent) return count;
        *urgent = false;
        // With no room the urgent byte has nowhere to go; it is taken at the next readiness.
        if (length == 0) return 0;
        int mark = 0;
        if (::ioctl(fd, SIOCATMARK, &mark) != 0) {
            tcpState = kError;
            return 0;
        }
        if (!mark) return count;
        const ssize_t n = ::recv(fd, buffer + count, 1, 0);
        if (n == 1) {
            *urgent = true;
            return count + 1;
        }
        if (n == 0) *status = 0;
        else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *status = -1;
            tcpState = kError;
        }
        return count;
    }
    unsigned send(const uint8_t* data, unsigned length, int flags, int* status) override {
        const ssize_t n = ::send(fd, data, length, (flags & 0xff) | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                *status = 1;
                return 0;
            }
            *status = -1;
            tcpState = kError;
            return 0;
        }
        *status = 1;
        return unsigned(n);
    }
    void shutdown_write() override {
        if (::shutdown(fd, SHUT_WR) != 0) tcpState = kError;
    }
};

class kelvane_udp_socket : public host_udp_socket, public WorldSocket {
public:
    kelvane_udp_socket(UserNetWorld& w, socket_callback_receiver* r) : WorldSocket(w, r, false) {}
    void send_to(uint32_t address, uint16_t port, const uint8_t* data, unsigned length) override {
        if (fd < 0) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int recv_from(uint32_t* address, uint16_t* port, uint8_t* buffer, unsigned size) override {
        if (fd < 0) return 0;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0 || from.ss_family != AF_INET) return 0;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        *address = ntohl(in->sin_addr.s_addr);
        *port = ntohs(in->sin_port);
        return int(n);
    }
};

} // namespace

UserNetWorld::UserNetWorld(ToGuest toGuest, Messages messages, std::string dumpFilter)
    : toGuest_(std::move(toGuest)), messages_(std::move(messages)) {
    std::stringstream ss(dumpFilter);
    std::string item;
    while (std::getline(ss, item, ',')) filter_.push_back(item);
    base_ = clock();
}

UserNetWorld::~UserNetWorld() {
    while (tcp_) delete static_cast<kelvane_tcp_socket*>(tcp_);
    while (udp_) delete static_cast<kelvane_udp_socket*>(udp_);
    for (auto& l : listeners_) ::close(l.fd);
}

uint64_t UserNetWorld::clock() const {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

void UserNetWorld::link(WorldSocket* s, bool tcp) {
    WorldSocket*& head = tcp ? tcp_ : udp_;
    s->prev = nullptr;
    s->next = head;
    if (head) head->prev = s;
    head = s;
    s->linked = true;
}

void UserNetWorld::unlink(WorldSocket* s, bool tcp) {
    WorldSocket*& head = tcp ? tcp_ : udp_;
    if (s->prev) s->prev->next = s->next;
    else head = s->next;
    if (s->next) s->next->prev = s->prev;
    s->linked = false;
}

size_t UserNetWorld::tcpSockets() const {
    size_t n = 0;
    for (WorldSocket* s = tcp_; s; s = s->next) ++n;
    return n;
}

size_t UserNetWorld::udpSockets() const {
    size_t n = 0;
    for (WorldSocket* s = udp_; s; s = s->next) ++n;
    return n;
}

host_tcp_socket* UserNetWorld::create_tcp_socket(uint32_t address, uint16_t port, socket_callback_receiver* r,
                                                 int buffer_size) {
    auto* s = new kelvane_tcp_socket(*this, r);
    s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (s->fd < 0 || ::setsockopt(s->fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one) != 0) {
        s->tcpState = kError;
        return s;
    }
    ::setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    nonBlocking(s->fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const int rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    s->tcpState = stateFromError(rc == 0 ? 0 : errno);
    link(s, true);
    return s;
}

host_udp_socket* UserNetWorld::create_udp_socket(socket_callback_receiver* r) {
    auto* s = new kelvane_udp_socket(*this, r);
    s->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (s->fd >= 0) nonBlocking(s->fd);
    if (s->fd < 0 || ::bind(s->fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        if (s->fd >= 0) ::close(s->fd);
        s->fd = -1;
        return s;
    }
    link(s, false);
    return s;
}

bool UserNetWorld::refuses(uint32_t address, uint16_t port, const char* protocol) {
    if (!vqm::isOwnListener(dotted(address), port)) return false;
    // A guest cannot fill the log: after so many refusals the rest go unlogged.
    if (++refusals_ > 100) return true;
    if (refusals_ == 100) {
        warn("refused 100 guest flows to the platform's own listeners; further refusals are not logged");
        return true;
    }
    warn(std::string("refused a guest ") + protocol + " flow to " + dotted(address) + ":" + std::to_string(port) +
         ", a listener of the platform itself");
    return true;
}

int UserNetWorld::add_tcp_listener(uint32_t host_address, int host_port, uint32_t guest_address, int guest_port,
                                   bool address_named) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        warn("Unable to create tcp listener socket");
        return 0;
    }
    nonBlocking(fd);
    const std::string text = dotted(host_address);
    const bool any = host_address == 0 || !address_named;
    int port = host_port;
    // Port 0 asks the host for any free port: one attempt.
    const int attempts = host_port == 0 ? 1 : 100;
    bool bound = false;
    for (int i = 0; i < attempts && port <= 65535; ++i, ++port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(host_address);
        at.sin_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            bound = true;
            break;
        }
        warn(any ? "Unable to bind to port '" + std::to_string(port) + "'"
                 : "Unable to bind to '" + text + ":" + std::to_string(port) + "'");
    }
    if (!bound) {
        ::close(fd);
        return 0;
    }
    if (::listen(fd, 5) != 0) {
        warn(any ? "Failed to launch tcp listener on port '" + std::to_string(port) + "'"
                 : "Failed to launch tcp listener on '" + text + ":" + std::to_string(port) + "'");
        ::close(fd);
        return 0;
    }
    sockaddr_in at{};
    socklen_t len = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0) port = ntohs(at.sin_port);
    listeners_.push_back(
        Listener{fd, guest_address, guest_port, std::make_unique<vqm::OwnListenerEntry>(text, uint16_t(port))});
    return port;
}

void UserNetWorld::dump(const uint8_t* data, int length, const char* label) {
    bool wanted = false;
    for (const auto& f : filter_) wanted |= f == label;
    if (!wanted) return;
    std::printf("#%lu %s:\n", static_cast<unsigned long>(now_), label);
    for (int row = 0; row < length; row += 16) {
        std::printf("%06x  ", row);
        const int n = std::min(16, length - row);
        for (int i = 0; i < n; ++i) std::printf(" %02x", data[row + i]);
        for (int i = n; i < 16; ++i) std::printf("   ");
        std::printf(" | ");
        for (int i = 0; i < n; ++i) std::putchar(std::isprint(data[row + i]) ? data[row + i] : '.');
        std::printf(" |\n");
    }
    std::fflush(stdout);
}

bool UserNetWorld::poll(int wake, int maxWaitMs) {
    uint64_t wait = maxWaitMs >= 0 ? uint64_t(maxWaitMs) : ~uint64_t(0);
    std::vector<pollfd> fds;
    std::vector<WorldSocket*> owners;
    fds.push_back({wake, POLLIN, 0});
    owners.push_back(nullptr);
    auto deadline = [&](socket_callback_receiver* r) {
        uint64_t when;
        if (r && r->next_deadline(&when) && when > now_ && when - now_ < wait) wait = when - now_;
    };
    for (WorldSocket* s = tcp_; s; s = s->next) {
        s->ready = 0;
        s->timerFired = false;
        socket_callback_receiver* r = s->receiver;
        short ev = 0;
        const bool rd = r && r->wants_read(), wr = r && r->wants_write();
        if (s->tcpState == kConnecting) ev |= POLLOUT;
        else if (wr) ev |= POLLOUT;
        if (rd) ev |= POLLIN | POLLPRI;
        deadline(r);
        if (ev) {
            fds.push_back({s->fd, ev, 0});
            owners.push_back(s);
        }
    }
    for (WorldSocket* s = udp_; s; s = s->next) {
        s->ready = 0;
        s->timerFired = false;
        socket_callback_receiver* r = s->receiver;
        short ev = 0;
        if (r && r->wants_read()) ev |= POLLIN;
        if (r && r->wants_write()) ev |= POLLOUT;
        deadline(r);
        if (ev) {
            fds.push_back({s->fd, ev, 0});
            owners.push_back(s);
        }
    }
    const size_t firstListener = fds.size();
    for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
    const int timeout = wait == ~uint64_t(0) ? -1 : wait > 0x7fffffff ? 0x7fffffff : int(wait);
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (rc == 0) now_ += wait;
    else now_ = std::max(now_, clock() - base_);
    for (size_t i = 1; i < firstListener; ++i) {
        WorldSocket* s = owners[i];
        const short re = rc < 0 ? fds[i].events : fds[i].revents;
        if (re & (POLLIN | POLLHUP | POLLERR)) s->ready |= kRead;
        if (re & POLLPRI) s->ready |= kExcept;
        if (re & (POLLOUT | POLLERR | POLLHUP)) s->ready |= kWrite;
    }
    if (fds[0].revents & POLLIN) {
        char drain[4096];
        (void)!::read(wake, drain, sizeof drain);
    }
    // After every delivered event the scan starts again at the head: the callback may have
    // destroyed sockets. Each socket gets at most one timer call per pass.
    for (WorldSocket* s = tcp_; s;) {
        socket_callback_receiver* r = s->receiver;
        bool event = true;
        uint64_t when = 0;
        const bool rd = r && r->wants_read(), wr = r && r->wants_write();
        const bool timed = r && r->next_deadline(&when);
        if (!r) {
            event = false;
        } else if (rd && (s->ready & kExcept)) {
            s->ready &= ~unsigned(kExcept);
            r->on_readable(true);
        } else if (rd && (s->ready & kRead)) {
            s->ready &= ~unsigned(kRead);
            r->on_readable(false);
        } else if ((s->tcpState == kConnecting || wr) && (s->ready & kWrite)) {
            s->ready &= ~unsigned(kWrite);
            if (s->tcpState == kConnecting) {
                int err = 0;
                socklen_t len = sizeof err;
                s->tcpState = ::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ? kError
                              : err == EINPROGRESS                                        ? kError
                                                                                          : stateFromError(err);
                r->on_connected();
            } else {
                r->on_writable();
            }
        } else if (timed && now_ >= when && !s->timerFired) {
            s->timerFired = true;
            r->on_timer();
        } else {
            event = false;
        }
        s = event ? tcp_ : s->next;
    }
    for (WorldSocket* s = udp_; s;) {
        socket_callback_receiver* r = s->receiver;
        bool event = true;
        uint64_t when = 0;
        if (!r) {
            event = false;
        } else if (r->wants_read() && (s->ready & kRead)) {
            s->ready &= ~unsigned(kRead);
            r->on_readable(false);
        } else if (r->wants_write() && (s->ready & kWrite)) {
            s->ready &= ~unsigned(kWrite);
            r->on_writable();
        } else if (r->next_deadline(&when) && now_ >= when && !s->timerFired) {
            s->timerFired = true;
            r->on_timer();
        } else {
            event = false;
        }
        s = event ? udp_ : s->next;
    }
    for (size_t i = 0; i < listeners_.size(); ++i) {
        if (!(fds[firstListener + i].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listeners_[i].fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto* s = new kelvane_tcp_socket(*this, nullptr);
        s->fd = fd;
        s->tcpState = kConnected;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
        nonBlocking(fd);
        link(s, true);
        if (!stack_) {
            delete s;
            continue;
        }
        uint32_t from = ntohl(peer.sin_addr.s_addr);
        if (from == 0x7f000001u) from = stack_->ipv4.host_alias;
        TCP::connection* c = stack_->tcp.accept_forwarded(from, listeners_[i].guest_address, ntohs(peer.sin_port),
                                                          uint32_t(listeners_[i].guest_port), s);
        if (c) s->receiver = c;
    }
    if (stack_) stack_->ipv4.expire(now_);
    return true;
}

} // namespace UserNetProxy
