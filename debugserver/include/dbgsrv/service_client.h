// The simulator's connections out to other debug servers ("service_connect"): each is a
// socket and an adapter registered as a channel of the global instance, like a client of the
// TCP server, and the instances behind the remote server are reached through it.
#pragma once

#include "dbgsrv/oniv_log.h"
#include "dbgsrv/process_events.h"
#include "dbgsrv/tcp_socket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oniv {
namespace r0master {
class OnivGlobalInstance;
}
namespace impl {
class OnivRpcAdapterTcp;

class OnivServiceClient : public OnivProcessEventsInterface {
public:
    // Starts its thread ("ServiceClientSock") at once.
    explicit OnivServiceClient(r0master::OnivGlobalInstance* global);
    // Stops the thread, then closes every connection; their waiting requests are answered.
    ~OnivServiceClient() override;
    OnivServiceClient(const OnivServiceClient&) = delete;
    OnivServiceClient& operator=(const OnivServiceClient&) = delete;

    // On the caller's thread: connects, registers the channel and does the handshake within
    // timeoutMs. E_already_connected for a key (host as written, ":", port) already held, the
    // connect and handshake codes otherwise; nothing of a failed attempt is kept.
    int32_t connectService(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& errorAnswer);
    // Closes the connection from the caller's thread; the client's thread removes it.
    // E_not_connected when there is none for the key.
    int32_t disconnectService(const std::string& host, uint16_t port);
    size_t connectionCount() const;

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

private:
    struct Connection {
        std::unique_ptr<OnivTcpSocket> socket;
        std::shared_ptr<OnivRpcAdapterTcp> adapter;
    };
    void remove(Connection& c);

    OnivLogger logger_{"framework.ServiceClient"};
    uint64_t verbose_ = 0;
    r0master::OnivGlobalInstance* global_;
    OnivTcpSocketSet set_;
    // Guards the connections. The socket set is the client thread's own: new connections wait
    // in `incoming_` until its next pass takes them in.
    mutable std::mutex mutex_;
    std::map<std::string, Connection> connections_;
    std::map<std::string, Connection> incoming_;
    std::vector<std::shared_ptr<OnivRpcAdapterTcp>> retired_;
    std::unique_ptr<OnivProcessEventsThread> thread_;
};

} // namespace impl
} // namespace oniv
