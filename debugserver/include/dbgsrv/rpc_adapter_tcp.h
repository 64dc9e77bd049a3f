// One client connection of the TCP server once its handshake is done: cuts what the client
// sends into messages for the agreed form and hands them to the routing, and writes what the
// routing gives it back in the same form.
#pragma once

#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/tcp_socket.h"
#include "vqm/peer_text.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace oniv {
namespace r0master {
class OnivGlobalInstance;
}
namespace impl {

// Where a connection stands, as its log lines show it.
enum OnivConnectionState : int32_t {
    WaitingForHandshake = 0,
    Connected = 1,
    Disconnected = 2,
};

// Closes `socket` when it is connected (that result, else E_ok); `state` becomes Disconnected.
int32_t closeConnection(int32_t& state, OnivTcpSocket* socket);

class OnivRpcAdapterTcp : public r0master::OnivInterface {
public:
    // Writes to `fd` (not owned) in `format`; messages go to `target`.
    OnivRpcAdapterTcp(int fd, int format, r0master::OnivInterface* target);
    // Writes through `socket` (not owned), which it may close.
    OnivRpcAdapterTcp(OnivTcpSocket* socket, int format, r0master::OnivInterface* target);
    // A release still waiting runs now.
    ~OnivRpcAdapterTcp() override;
    OnivRpcAdapterTcp(const OnivRpcAdapterTcp&) = delete;
    OnivRpcAdapterTcp& operator=(const OnivRpcAdapterTcp&) = delete;

    void setFormat(int format) { effectiveSendingFormat = format; }
    // The creator's logger name and verbosity.
    void setLogger(const std::string& name, uint64_t level) {
        logger = OnivLogger(name);
        logLevel = level;
    }
    int format() const { return effectiveSendingFormat; }
    // The creator's socket set, woken when data is left queued for its event loop to send.
    void setSocketSet(OnivTcpSocketSet* set) { socketSet = set; }
    // The client side of the handshake on a connected socket: CONNECT, then the server's answer
    // within timeoutMs. E_ok (the form is chosen), E_timeout (the socket stays open),
    // E_not_compatible (the answer's header in errorResponse, the socket closed) or
    // E_socket_error.
    int32_t handshakeClient(std::string& errorResponse, int timeoutMs);
    // The server side of the handshake over what the client has sent so far, while the state is
    // WaitingForHandshake: nothing until a whole header has arrived; then the answer goes out and
    // the state becomes Connected (the form chosen, the header taken from `received`) or
    // Disconnected. False when the connection must close.
    bool tryToEstablishConnectionFromServerSide(std::string& received);

    // WaitingForHandshake, Connected or Disconnected.
    int32_t connectionState() const { return state; }
    void setConnectionState(int32_t to) { state = to; }
    // Server side: the accept value answered to the client's WebSocket key.
    void setWebSocketAcceptKey(const std::string& key) { webSocketAcceptKey = key; }

    void setChannelId(uint64_t id) { channelId_ = id; }
    uint64_t channelId() const { return channelId_; }
    // Which end of the connection this adapter serves, once registered (0 before).
    enum Role : int32_t { Client = 1, Server = 2 };
    // Registered as a channel of `connection` under `id`, for the side `as`.
    void registerAs(int32_t as, r0master::OnivConnectionInterface* connection, uint64_t id) {
        role = as;
        connectionInterface = connection;
        channelId_ = id;
    }
    int32_t adapterRole() const { return role; }
    r0master::OnivConnectionInterface* channelConnection() const { return connectionInterface; }
    // The forms the peer offered in its handshake, bit n for form n.
    uint64_t peerFormats() const { return formatsSupportedByPeer; }
    void setFormatsSupportedByPeer(uint64_t bits) { formatsSupportedByPeer = bits; }

    // Takes every whole frame (HTTP message, WebSocket frame set) from the front of `received`
    // and leaves a partial one there. False when the connection must be closed.
    bool handleIncomingMessages(std::string& received);
    // One message in the word form, `words` long at most.
    void handleIncomingMessage(const uint64_t* message, size_t words);
    // A WebSocket message: JSON text, or the words themselves. Text that does not convert is
    // logged and dropped; a result of at least one word is taken as a message.
    void handleJsonText(const std::string& text);
    void handleBinary(const std::string& bytes);
    // Outbound: the message in the agreed form.
    void onivHandleMessage(const uint64_t* message) override;
    // Answers every request still waiting for this peer with E_not_connected. Once.
    void failPendingRequests();
    // After this nothing more is written to the socket.
    void disconnect();
    // Sends a close frame of `status` and `reason`, closes the socket; the state is Disconnected.
    void closeWebSocket(uint16_t status, const std::string& reason);

    size_t pendingRequestCount() const;
    // An error this connection's peer caused: one line each.
    void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Once the connection has gone: `release` runs when no answer to a request of the client is
    // still on its way here (at once when none is), or when the adapter goes, whichever is first.
    void whenDrained(std::function<void()> release);
    // The release has run.
    bool drained() const { return drained_.load(std::memory_order_acquire); }

private:
    // A request of the client goes to the routing: its answer is awaited.
    void expect(uint64_t id);
    // The answer to `id` passed, or will never come; the release, when it is due now.
    std::function<void()> settle(uint64_t id);
    // Runs a release that is due and marks the adapter drained.
    void finish(std::function<void()> release);
    size_t prefixIntake(const char* data, size_t size); // bytes taken; 0: wait
    size_t httpIntake(const char* data, size_t size);
    size_t webSocketIntake(const char* data, size_t size);
    bool send(const std::string& bytes);
    // Sends what it can of the socket's queued data and holds the caller while more than
    // sendBufferLimit bytes stay queued.
    int32_t sendPendingDataThrottled();
    // An error response written by the adapter itself, to a request that never reached the
    // routing; `id` null: unknown.
    void replyError(const uint64_t* id, int32_t code, const std::string& message);
    // JSON text in the agreed text form; an HTTP response carries `status`.
    std::string frame(uint64_t kind, const std::string& text, const char* status) const;

    uint64_t sendBufferLimit;
    int32_t state = Disconnected;
    OnivTcpSocket* socket = nullptr;
    OnivTcpSocketSet* socketSet = nullptr;
    r0master::OnivInterface* messageTarget;
    int32_t role = 0;
    int effectiveSendingFormat;
    uint64_t formatsSupportedByPeer = 0;
    uint64_t logLevel = 0;
    OnivLogger logger{"framework.TcpServer"};
    std::string webSocketAcceptKey;
    bool sendIntegersAsObjects = false;
    r0master::OnivConnectionInterface* connectionInterface = nullptr;
    uint64_t channelId_ = 0;
    int fd_;
    bool connected_ = true;
    // The intake closed the connection (a WebSocket close, or a frame it refuses).
    bool closing_ = false;
    std::mutex sendMutex_;
    std::vector<uint64_t> pendingRequestIds;
    mutable std::mutex pendingRequestMutex; // guards pendingRequestIds
    // Requests of a client without an instance of its own, by the slot of their rewritten id:
    // the client's id, given back in the answer.
    std::mutex returnMutex_;
    std::map<uint32_t, uint64_t> returnIds_;
    uint32_t nextReturnSlot_ = 0;
    // The other requests of the client whose answers have not passed yet, by id; the release
    // of the channel waits for them (and for returnIds_) once the connection has gone.
    std::unordered_multiset<uint64_t> awaited_;
    std::function<void()> release_;
    std::atomic<bool> drained_{false};
};

// A connection that goes: nothing more is written, its waiting requests are answered and its
// instances leave `global`; its channel and their ids follow once the answers still on their
// way to its client have passed. The adapter is kept in `retired` until then, and while the
// routing may still hold it for a moment.
void retireAdapter(std::shared_ptr<OnivRpcAdapterTcp>& adapter, r0master::OnivGlobalInstance* global,
                   std::vector<std::shared_ptr<OnivRpcAdapterTcp>>& retired);

} // namespace impl
} // namespace oniv
