// The debug server's listening socket and the thread that serves it. Clients connect on
// 127.0.0.1 unless ONIV_ALLOW_REMOTE_CONNECTION is set; any local user can connect, as many as
// come, each a channel of the global instance from its accept on.
#pragma once

#include "dbgsrv/oniv_log.h"
#include "dbgsrv/process_events.h"
#include "dbgsrv/tcp_socket.h"

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <mutex>
#include <vector>

namespace oniv {
namespace r0master {
class OnivGlobalInstance;
}
namespace impl {
class OnivRpcAdapterTcp;

class OnivTcpServer : public OnivProcessEventsInterface {
public:
    // Messages of the clients go to `global`'s routing (none: the handshake only).
    explicit OnivTcpServer(r0master::OnivGlobalInstance* global = nullptr);
    // Stops the thread, closes every client connection and the listening socket.
    ~OnivTcpServer() override;
    OnivTcpServer(const OnivTcpServer&) = delete;
    OnivTcpServer& operator=(const OnivTcpServer&) = delete;

    // Listens on the first free port from minPort up; E_socket_error when none is free,
    // E_timeout or E_connection_refused for other bind errors. A minimum of 0 or a maximum
    // below it is OnivInternalError "OnivTcpSocket::bindAndListen(): Invalid ports specified".
    int32_t bindAndListen(uint16_t minPort, uint16_t maxPort);
    uint16_t port() const { return port_; }
    // Ends the thread, closes every client connection and the listening socket; once.
    void stopServer();
    size_t connectionCount() const;
    // Adapters of closed connections still kept (while a sender may hold a route to them).
    size_t retiredCount() const;
    // True on the thread that serves the clients (their requests run on it).
    bool onServerThread() const { return thread_ && thread_->isCurrentThread(); }

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

private:
    OnivLogger logger_{"framework.TcpServer"};
    uint64_t verbose_ = 0;
    OnivTcpSocket listen_;
    OnivTcpSocketSet set_;
    uint16_t port_ = 0;
    std::unique_ptr<OnivProcessEventsThread> thread_;
    mutable std::mutex connectionsMutex_;
    // A client's connection: its socket, and the form agreed once its handshake is done.
    struct Connection {
        std::unique_ptr<OnivTcpSocket> socket;
        int format = -1;
        std::shared_ptr<OnivRpcAdapterTcp> adapter;
    };
    r0master::OnivGlobalInstance* global_;
    // Adapters of closed connections: the routing may still hold one for a moment.
    std::vector<std::shared_ptr<OnivRpcAdapterTcp>> retired_;
    void retire(Connection& c);
    std::vector<Connection> connections_;
    // False when the connection is to be closed.
    bool serve(Connection& c, std::string& received);
};

} // namespace impl
} // namespace oniv
