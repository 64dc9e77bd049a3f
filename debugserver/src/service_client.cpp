#include "dbgsrv/service_client.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/text_utils.h"

namespace oniv {
namespace impl {

OnivServiceClient::OnivServiceClient(r0master::OnivGlobalInstance* global)
    : verbose_(getEnvU64("ONIV_TCP_CLIENT_VERBOSE", 0)), global_(global), set_(logger_, verbose_) {
    if (verbose_)
        onivLogInfo(logger_, "OnivServiceClient::OnivServiceClient(): verbose logging enabled (level %d)\n",
                    int(verbose_));
    thread_.reset(new OnivProcessEventsThread(*this, "ServiceClientSock"));
}

OnivServiceClient::~OnivServiceClient() {
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient: stopping and disconnecting from all servers.\n");
    thread_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* map : {&connections_, &incoming_}) {
        for (auto& c : *map) remove(c.second);
        map->clear();
    }
}

size_t OnivServiceClient::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size() + incoming_.size();
}

int32_t OnivServiceClient::connectService(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                          std::string& errorAnswer) {
    if (verbose_)
        onivLogInfo(logger_, "OnivServiceClient::connectService(hostname=%s, port=%u, timeout=%u) enter\n",
                    host.c_str(), unsigned(port), unsigned(timeoutMs));
    const std::string key = host + ":" + std::to_string(port);
    auto leave = [&](int32_t rc) {
        if (verbose_)
            onivLogInfo(logger_, "OnivServiceClient::connectService(): leave (%s)\n", errorCodeName(rc).c_str());
        return rc;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connections_.count(key) || incoming_.count(key)) return leave(E_already_connected);
    }
    Connection c;
    c.socket.reset(new OnivTcpSocket(logger_, verbose_));
    int32_t rc = c.socket->create();
    if (rc != E_ok) return leave(rc);
    rc = c.socket->connect(host, port, timeoutMs);
    if (rc != E_ok) return leave(rc);
    c.adapter = std::make_shared<OnivRpcAdapterTcp>(c.socket.get(), FormatOnivU64Json, global_);
    c.adapter->setSocketSet(&set_);
    c.adapter->setLogger(logger_.name, verbose_);
    // Instances behind the other server are outside this process.
    c.adapter->registerAs(OnivRpcAdapterTcp::Client, global_, global_->registerRemoteChannel(c.adapter.get()));
    rc = c.adapter->handshakeClient(errorAnswer, int(timeoutMs));
    if (rc != E_ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        retireAdapter(c.adapter, global_, retired_);
        return leave(rc);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connections_.count(key) || incoming_.count(key)) {
            // Another thread won the same key meanwhile.
            remove(c);
            return leave(E_already_connected);
        }
        incoming_.emplace(key, std::move(c));
    }
    set_.stopWaitForEvent();
    return leave(E_ok);
}

int32_t OnivServiceClient::disconnectService(const std::string& host, uint16_t port) {
    const std::string key = host + ":" + std::to_string(port);
    int32_t rc = E_ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(key);
        if (it == connections_.end()) {
            it = incoming_.find(key);
            if (it == incoming_.end()) return E_not_connected;
        }
        // The adapter writes no more; the client's next pass removes the connection.
        it->second.adapter->disconnect();
        if (it->second.socket->isConnected()) rc = it->second.socket->shutdown();
    }
    set_.stopWaitForEvent();
    return rc;
}

void OnivServiceClient::remove(Connection& c) {
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient: removing closed connection.\n");
    retireAdapter(c.adapter, global_, retired_);
    set_.removeSocket(c.socket.get());
    if (c.socket->hasDescriptor()) c.socket->close();
}

void OnivServiceClient::waitForEvent() {
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient::waitForEvent() enter\n");
    set_.waitForEvent(-1);
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient::waitForEvent() leave\n");
}

void OnivServiceClient::stopWaitForEvent() {
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient::stopWaitForEvent()\n");
    set_.stopWaitForEvent();
}

void OnivServiceClient::processEvents() {
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient::processEvents() enter\n");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& in : incoming_) {
        set_.addSocket(in.second.socket.get());
        connections_.emplace(in.first, std::move(in.second));
    }
    incoming_.clear();
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = it->second;
        const bool readOk = c.socket->isConnected() && c.socket->sendReceive() == E_ok;
        c.socket->withReceivedData([&](std::string& r) {
            if (!r.empty()) c.adapter->handleIncomingMessages(r);
        });
        if (readOk && c.socket->isConnected()) {
            ++it;
            continue;
        }
        remove(c);
        it = connections_.erase(it);
    }
    if (verbose_) onivLogInfo(logger_, "OnivServiceClient::processEvents(): leave\n");
}

} // namespace impl
} // namespace oniv
