#include "dbgsrv/tcp_server.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oniv {
namespace impl {

OnivTcpServer::OnivTcpServer() {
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
        for (int fd : connections_) ::close(fd);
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

void OnivTcpServer::processEvents() {
    // poll rather than select: descriptors of 1024 and above stay safe.
    while (!stop_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            char buf[64];
            while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                // The connection's protocol belongs to the transport; until it is attached the
                // connection is held open and closed with the server.
                std::lock_guard<std::mutex> lock(connectionsMutex_);
                connections_.push_back(client);
            }
        }
    }
}

} // namespace impl
} // namespace oniv
