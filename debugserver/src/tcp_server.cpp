#include "dbgsrv/tcp_server.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/websocket_frame.h"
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

namespace {
std::string closeFrame(uint16_t code, const std::string& reason) {
    WebSocketFrame f(8, std::string{char(code >> 8), char(code & 0xFF)} + reason);
    return encodeWebSocketFrame(f);
}

const char kIntake[] = "OnivTcpServer::handleIncomingMessagesFromClient(): ";

// The close frame with its status and reason; the connection is Disconnected from here and its
// socket closes once the caller returns false.
void closeWebSocket(OnivTcpSocket& socket, OnivRpcAdapterTcp* adapter, uint16_t status, const char* reason) {
    socket.sendNow(closeFrame(status, reason));
    if (adapter) adapter->setConnectionState(Disconnected);
}

// Takes the WebSocket messages at the front of `received`; false when the connection must close
// (the close frame, with its status and reason, is sent).
bool serveWebSocket(OnivTcpSocket& socket, OnivRpcAdapterTcp* adapter, const OnivLogger& logger,
                    std::string& received) {
    size_t at = 0;
    bool open = true;
    auto error = [&](const std::string& what) {
        if (adapter)
            adapter->logError("%s%s", kIntake, what.c_str());
        else
            onivLogError(logger, "%s%s", kIntake, what.c_str());
    };
    auto close = [&](uint16_t status, const char* reason) {
        closeWebSocket(socket, adapter, status, reason);
        open = false;
    };
    while (open && at < received.size()) {
        std::vector<WebSocketFrame> parts, controls;
        size_t n = 0;
        const FrameStatus st = parseWebSocketFrameSet(reinterpret_cast<const uint8_t*>(received.data()) + at,
                                                     received.size() - at, parts, controls, n);
        if (st == FrameStatus::TooLarge) {
            close(1009, "Message too large");
            break;
        }
        if (st == FrameStatus::Incomplete) {
            onivLogInfo(logger, "%sWaiting for full WebSockets frame (set).\n", kIntake);
            break;
        }
        at += n;
        // Control frames between fragments are answered first, as they arrived.
        for (auto& f : parts) controls.push_back(std::move(f));
        std::string message;
        int kind = 0;
        for (const WebSocketFrame& f : controls) {
            if (!open) break;
            if (f.opcode == 0) {
                if (kind == 0) {
                    error("Received continuation frame without text/binary frame.\n");
                    close(1002, "Unexpected continuation frame");
                } else {
                    message += f.payload;
                }
            } else if (f.opcode == 1 || f.opcode == 2) {
                if (kind != 0) {
                    error("Received combination of text and binary data from WebSockets socket.\n");
                    close(1002, "Mixed binary/text data");
                } else {
                    kind = f.opcode;
                    message += f.payload;
                }
            } else if (f.opcode == 8) {
                close(1000, "Client close requested");
            } else if (f.opcode == 9) {
                if (!socket.sendNow(encodeWebSocketFrame(WebSocketFrame(10, f.payload)))) open = false;
            } else if (f.opcode != 10) {
                error("Received unexpected WebSockets frame type " + std::to_string(f.opcode) + ".\n");
                close(1002, "Unexpected frame type");
            }
        }
        if (!open || !adapter) continue;
        if (kind == 1) adapter->handleJsonText(message);
        if (kind == 2) adapter->handleBinary(message);
    }
    received.erase(0, at);
    return open;
}
} // namespace

bool OnivTcpServer::serve(Connection& c, std::string& received) {
    // A header has a bound: a peer that never ends one is not kept.
    // (What follows a whole header in the same receive, requests sent at once, may be longer.)
    if (c.format < 0 && received.size() > 65536) {
        const size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos || end > 65536) return false;
    }
    // Without a global instance the adapter answers the handshake only: what follows goes nowhere.
    OnivRpcAdapterTcp* routed = global_ ? c.adapter.get() : nullptr;
    if (c.format >= FormatWebSocketOnivU64Json) return serveWebSocket(*c.socket, routed, logger_, received);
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
