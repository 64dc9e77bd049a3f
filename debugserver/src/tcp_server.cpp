#include "dbgsrv/tcp_server.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"

#include <algorithm>
#include <cstdlib>

namespace oniv {
namespace impl {

OnivTcpServer::OnivTcpServer(r0master::OnivGlobalInstance* global)
    : verbose_(getEnvU64("ONIV_TCP_SERVER_VERBOSE", 0)), listen_(logger_, verbose_), set_(logger_, verbose_),
      global_(global) {
    if (verbose_)
        onivLogInfo(logger_, "OnivTcpServer::OnivTcpServer(): verbose logging enabled (level %d)\n", int(verbose_));
    set_.addSocket(&listen_);
}

OnivTcpServer::~OnivTcpServer() { stopServer(); }

void OnivTcpServer::stopServer() {
    // The thread ends first: nothing else touches the connections while they go.
    thread_.reset();
    if (!listen_.hasDescriptor()) return;
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer: stopping and disconnecting from all clients\n");
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (Connection& c : connections_) {
        if (c.adapter) c.adapter->setConnectionState(Disconnected);
        retire(c);
    }
    connections_.clear();
    listen_.close();
}

int32_t OnivTcpServer::bindAndListen(uint16_t minPort, uint16_t maxPort) {
    if (minPort == 0 || maxPort < minPort)
        throw r0master::OnivInternalError("OnivTcpSocket::bindAndListen(): Invalid ports specified");
    const bool remote = getEnvU64("ONIV_ALLOW_REMOTE_CONNECTION", 0) != 0;
    int32_t rc = listen_.create();
    if (rc == E_ok) rc = listen_.bindAndListen(minPort, maxPort, remote);
    if (rc != E_ok) {
        if (listen_.hasDescriptor()) listen_.close();
        return rc;
    }
    port_ = listen_.localPort();
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::startServer(): started on port %d\n", int(port_));
    thread_.reset(new OnivProcessEventsThread(*this, "TcpServerSock"));
    return E_ok;
}

size_t OnivTcpServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    return connections_.size();
}

size_t OnivTcpServer::retiredCount() const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    return retired_.size();
}

void OnivTcpServer::waitForEvent() {
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::waitForEvent() enter\n");
    set_.waitForEvent(-1);
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::waitForEvent() leave\n");
}

void OnivTcpServer::stopWaitForEvent() {
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::stopWaitForEvent()\n");
    set_.stopWaitForEvent();
}

void OnivTcpServer::retire(Connection& c) {
    if (verbose_)
        onivLogInfo(logger_, "OnivTcpServer: removing closed connection (%s)\n", c.socket->peerText().c_str());
    if (global_)
        retireAdapter(c.adapter, global_, retired_);
    else
        c.adapter.reset();
    set_.removeSocket(c.socket.get());
    if (c.socket->hasDescriptor()) c.socket->close();
}

bool OnivTcpServer::serve(Connection& c, std::string& received) {
    // A header has a bound: a peer that never ends one is not kept.
    // (What follows a whole header in the same receive, requests sent at once, may be longer.)
    if (c.format < 0 && received.size() > 65536) {
        const size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos || end > 65536) return false;
    }
    // Without a global instance the adapter answers the handshake only: what follows goes nowhere.
    OnivRpcAdapterTcp* routed = global_ ? c.adapter.get() : nullptr;
    // A WebSocket peer's pings and close are answered all the same.
    if (c.format >= FormatWebSocketOnivU64Json) return c.adapter->handleIncomingMessages(received);
    if (c.format >= 0) return !routed || routed->handleIncomingMessages(received);
    if (!c.adapter->tryToEstablishConnectionFromServerSide(received)) return false;
    if (c.adapter->connectionState() != Connected) return true;
    c.format = c.adapter->format();
    if (!global_) return true;
    // What followed the header in the same receive is read in the same pass.
    return serve(c, received);
}

void OnivTcpServer::processEvents() {
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::processEvents() enter\n");
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // Sockets the last wait found nothing for are not asked (one system call fewer each).
    while (std::unique_ptr<OnivTcpSocket> s = set_.mayBeReady(&listen_) ? listen_.accept() : nullptr) {
        if (verbose_)
            onivLogInfo(logger_, "OnivTcpServer::processEvents(): new incoming connection from %s\n",
                        s->peerText().c_str());
        Connection c;
        c.socket = std::move(s);
        set_.addSocket(c.socket.get());
        // An adapter from the accept on, waiting for its handshake; with a global instance also a
        // channel, so that a connection failing it leaves through the same retirement as any other.
        c.adapter = std::make_shared<OnivRpcAdapterTcp>(c.socket.get(), -1, global_);
        c.adapter->setSocketSet(&set_);
        c.adapter->setConnectionState(WaitingForHandshake);
        if (global_)
            c.adapter->registerAs(OnivRpcAdapterTcp::Server, global_, global_->registerRemoteChannel(c.adapter.get()));
        connections_.push_back(std::move(c));
    }
    for (size_t k = 0; k < connections_.size();) {
        Connection& c = connections_[k];
        const bool readOk = !set_.mayBeReady(c.socket.get()) || c.socket->sendReceive() == E_ok;
        // What arrived before a close is still served.
        const bool keep = c.socket->withReceivedData([&](std::string& r) { return r.empty() || serve(c, r); });
        if (readOk && keep && c.socket->isConnected()) {
            ++k;
            continue;
        }
        retire(c);
        connections_.erase(connections_.begin() + long(k));
    }
    if (verbose_) onivLogInfo(logger_, "OnivTcpServer::processEvents(): leave\n");
}

} // namespace impl
} // namespace oniv
