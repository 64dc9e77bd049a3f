#include "dbgsrv/tcp_server.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/websocket_frame.h"
#include "dbgsrv/text_utils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace oniv {
namespace impl {

OnivTcpServer::OnivTcpServer(r0master::OnivGlobalInstance* global) : global_(global) {
    verbose_ = getEnvU64("ONIV_TCP_SERVER_VERBOSE", 0);
    if (verbose_)
        onivLogInfo(logger_, "OnivTcpServer::OnivTcpServer(): verbose logging enabled (level %d)\n", int(verbose_));
}

OnivTcpServer::~OnivTcpServer() {
    if (thread_.joinable()) {
        stop_ = true;
        stopWaitForEvent();
        thread_.join();
    }
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer: stopping and disconnecting from all clients\n");
    {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        for (Connection& c : connections_) retire(c);
        connections_.clear();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

int32_t OnivTcpServer::bindAndListen(uint16_t minPort, uint16_t maxPort) {
    if (minPort == 0 || maxPort < minPort)
        throw r0master::OnivInternalError("OnivTcpSocket::bindAndListen(): Invalid ports specified");
    const bool remote = getEnvU64("ONIV_ALLOW_REMOTE_CONNECTION", 0) != 0;
    for (uint32_t port = minPort; port <= maxPort; ++port) {
        // Close-on-exec: the terminals' child processes must not inherit the server.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return E_socket_error;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(remote ? INADDR_ANY : INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EADDRINUSE || e == EADDRNOTAVAIL || e == EACCES) continue;
            return e == ETIMEDOUT ? E_timeout : e == ECONNREFUSED ? E_connection_refused : E_socket_error;
        }
        if (::listen(fd, 10) != 0) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(fd);
            return E_socket_error;
        }
        listenFd_ = fd;
        port_ = uint16_t(port);
        if (verbose_) onivLogInfo(logger_, "OnivTcpServer::startServer(): started on port %d\n", int(port));
        thread_ = std::thread([this] { processEvents(); });
        return E_ok;
    }
    return E_socket_error;
}

size_t OnivTcpServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    return connections_.size();
}

void OnivTcpServer::stopWaitForEvent() {
    const char c = 1;
    if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], &c, 1);
}

void OnivTcpServer::retire(Connection& c) {
    if (c.adapter) {
        // Requests waiting for this client are answered before its channel goes.
        c.adapter->disconnect();
        c.adapter->failPendingRequests();
        global_->unregisterChannel(c.adapter->channelId());
        retired_.push_back(std::move(c.adapter));
    }
    ::close(c.fd);
    c.fd = -1;
}

bool OnivTcpServer::serve(Connection& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        // A header has a bound: a peer that never ends one is not kept.
        if (c.format < 0 && c.received.size() + size_t(n) > 65536) return false;
        c.received.append(buf, size_t(n));
    }
    if (c.format >= FormatWebSocketOnivU64Json) return serveWebSocket(c);
    if (c.format >= 0) return !c.adapter || c.adapter->handleIncomingMessages(c.received);
    const ServerHandshake h = parseServerHandshake(c.received);
    if (!h.complete) return true;
    if (verbose_)
        onivLogInfo(logger_, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): format %d\n", h.format);
    if (!h.answer.empty() && !sendAll(c.fd, h.answer)) return false;
    if (h.code != E_ok) return false;
    c.format = h.format;
    c.received.erase(0, h.consumed);
    if (!global_) return true;
    c.adapter = std::make_shared<OnivRpcAdapterTcp>(c.fd, c.format, global_);
    c.adapter->setChannelId(global_->registerRemoteChannel(c.adapter.get()));
    // What followed the header in the same receive is read in the same pass.
    if (c.format >= FormatWebSocketOnivU64Json) return serveWebSocket(c);
    return c.adapter->handleIncomingMessages(c.received);
}

namespace {
std::string closeFrame(uint16_t code) {
    WebSocketFrame f(8, std::string{char(code >> 8), char(code & 0xFF)});
    return encodeWebSocketFrame(f);
}
} // namespace

bool OnivTcpServer::serveWebSocket(Connection& c) {
    for (;;) {
        std::vector<WebSocketFrame> parts, controls;
        size_t n = 0;
        const FrameStatus st = parseWebSocketMessage(reinterpret_cast<const uint8_t*>(c.received.data()),
                                                     c.received.size(), parts, controls, n);
        if (st == FrameStatus::TooLarge) {
            sendAll(c.fd, closeFrame(1009));
            return false;
        }
        if (st == FrameStatus::Incomplete) return true;
        c.received.erase(0, n);
        std::string message;
        int kind = 0;
        for (const WebSocketFrame& f : parts) {
            if (!f.masked) break;
            if (kind == 0 && (f.opcode == 1 || f.opcode == 2)) kind = f.opcode;
            if (f.opcode <= 2) message += f.payload;
        }
        for (auto& f : controls) parts.push_back(std::move(f));
        for (const WebSocketFrame& f : parts) {
            // Clients must mask every frame.
            if (!f.masked) {
                sendAll(c.fd, closeFrame(1002));
                return false;
            }
            if (f.opcode == 9) {
                if (!sendAll(c.fd, encodeWebSocketFrame(WebSocketFrame(10, f.payload)))) return false;
            } else if (f.opcode == 8) {
                sendAll(c.fd, encodeWebSocketFrame(WebSocketFrame(8, f.payload.substr(0, 2))));
                return false;
            }
        }
        if (c.adapter && kind == 1) c.adapter->handleJsonText(message);
        if (c.adapter && kind == 2) c.adapter->handleBinary(message);
    }
}

void OnivTcpServer::processEvents() {
    // poll rather than select: descriptors of 1024 and above stay safe.
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.assign({{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}});
        {
            std::lock_guard<std::mutex> lock(connectionsMutex_);
            for (const Connection& c : connections_) fds.push_back(pollfd{c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            char buf[64];
            while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(connectionsMutex_);
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                for (size_t k = 0; k < connections_.size(); ++k)
                    if (connections_[k].fd == fds[i].fd) {
                        if (!serve(connections_[k])) {
                            retire(connections_[k]);
                            connections_.erase(connections_.begin() + long(k));
                        }
                        break;
                    }
            }
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                std::lock_guard<std::mutex> lock(connectionsMutex_);
                Connection c;
                c.fd = client;
                connections_.push_back(std::move(c));
            }
        }
    }
}

} // namespace impl
} // namespace oniv
