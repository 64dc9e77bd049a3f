// Between the transport and the request servers: the channel interface, the call sender that
// sends callbacks and waits for their answers, and the connection callback that routes the
// payloads of attached channels by kind.
#pragma once

#include "huveserver/marshaller.h"
#include "huveserver/transport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vrtapi {

class IRequestServer;

class IChannel {
public:
    virtual ~IChannel() = default;
    virtual uint32_t getVersion() const = 0;
    virtual void setVersion(uint32_t version) = 0;
    virtual IRequestServer* getRequestServer() const = 0;
    // One payload, framed by the transport; false once the channel is disconnected.
    virtual bool send(const std::vector<uint8_t>& payload) = 0;
    virtual bool sendResponse(const std::vector<uint8_t>& payload) { return send(payload); }
    // Whether the channel can still take callbacks; a socket's channel always says so, also
    // after its disconnect (a send then fails).
    virtual bool isOpen() const { return true; }
    // Ends the connection; true the first time, false once it is disconnected.
    virtual bool disconnect() = 0;
    virtual uint32_t id() const = 0;
    // Whether the client has announced a version, 0 included; until then it is spoken to in 2.0.
    virtual bool versionAnnounced() const { return getVersion() != 0; }
    // Shared ownership where the channel has it, so queued work can keep it alive.
    virtual std::shared_ptr<IChannel> share() { return nullptr; }
};

// A payload as received; the data stays valid until the next message of its channel.
struct RequestPacket {
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    IChannel* channel = nullptr;
};

class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    virtual void handleRequest(const RequestPacket& packet) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

// Where a request server's responses go.
class IResponseReceiver {
public:
    virtual ~IResponseReceiver() = default;
    // The packet's data on the packet's channel; false without one, or when it is disconnected.
    virtual bool sendResponse(const RequestPacket& packet) = 0;
};

class ICallReceiver : public IRequestServer, public IResponseReceiver {
public:
    // Its own slot after connectionClosed; the one override serves both.
    bool sendResponse(const RequestPacket& packet) override = 0;
};

class ICallSender {
public:
    virtual ~ICallSender() = default;
    virtual void wakeWaiter() = 0;
    virtual std::vector<uint8_t> call(std::vector<uint8_t> message, IChannel& channel) = 0;
    virtual void post(std::vector<uint8_t> message, IChannel& channel) = 0;
    virtual void deliverResponse(const uint8_t* data, size_t size, IChannel& channel) = 0;
};

class HUVECallSender : public ICallSender {
public:
    HUVECallSender(int32_t timeoutMs, const HUVEMarshaller& marshaller, bool debug = false);
    void wakeWaiter() override;
    // Sends a callback (header and body, no sequence prefix) and waits for its answer, at most
    // the time-out; an empty result after a time-out. The answer is the whole payload received.
    std::vector<uint8_t> call(std::vector<uint8_t> message, IChannel& channel) override;
    // Sends without waiting; the sequence number does not move.
    void post(std::vector<uint8_t> message, IChannel& channel) override;
    // Every kind-2 payload, from the receiving thread.
    void deliverResponse(const uint8_t* data, size_t size, IChannel& channel) override;
    uint32_t sequence() const;
    int32_t timeout() const { return timeoutMs_; }

private:
    void addPrefix(std::vector<uint8_t>& message, const IChannel& channel) const;

    std::mutex callLock_;
    std::condition_variable wake_;
    std::vector<uint8_t> response_; // the last response stored
    std::mutex responseLock_;       // guards the response; taken after the wait lock
    uint32_t sequence_ = 0;
    mutable std::mutex waitLock_;
    bool waiting_ = false;
    const int32_t timeoutMs_;
    const HUVEMarshaller& marshaller_;
    bool woken_ = false; // set by wakeWaiter; nothing reads it
    const bool debug_;
};

// The call time-out: SERVER_HUVE_TIMEOUT in milliseconds, else 5000.
int32_t callTimeoutFromEnvironment();

// The traffic of bound channels.
class IConnectionCB {
public:
    virtual ~IConnectionCB() = default;
    virtual void dataReceived(size_t size, const uint8_t* data, IChannel& channel) = 0;
    virtual void connectionClosed(IChannel& channel) = 0;
};

class HUVEConnectionCB : public IConnectionCB {
public:
    // The debug switch follows HUVE_CALL_DEBUG.
    HUVEConnectionCB(const HUVEMarshaller& marshaller, HUVECallSender& sender, IRequestServer& requests,
                     bool serverRole = true);
    void dataReceived(size_t size, const uint8_t* data, IChannel& channel) override;
    void connectionClosed(IChannel& channel) override;
    bool debug() const { return debug_; }
    const HUVEMarshaller& marshaller() const { return marshaller_; }

private:
    HUVECallSender& sender_;
    IRequestServer& requests_;
    const HUVEMarshaller& marshaller_;
    const bool serverRole_;
    const bool debug_;
};

bool callDebugFromEnvironment();

// Hands each request to the request server its channel is bound to.
class HUVECallReceiver : public ICallReceiver {
public:
    void handleRequest(const RequestPacket& packet) override {
        if (IRequestServer* s = packet.channel ? packet.channel->getRequestServer() : nullptr) s->handleRequest(packet);
    }
    void connectionClosed(IChannel* channel) override {
        if (IRequestServer* s = channel ? channel->getRequestServer() : nullptr) s->connectionClosed(channel);
    }
    bool sendResponse(const RequestPacket& packet) override {
        if (!packet.channel) return false;
        return packet.channel->sendResponse(std::vector<uint8_t>(packet.data, packet.data + packet.size));
    }
};

// Hands every request at once to its target request server, on the calling thread.
class HUVENullCallReceiver : public IRequestServer {
public:
    explicit HUVENullCallReceiver(IRequestServer& target) : target_(target) {}
    void handleRequest(const RequestPacket& packet) override { target_.handleRequest(packet); }
    void connectionClosed(IChannel* channel) override { target_.connectionClosed(channel); }

private:
    IRequestServer& target_;
};

// Queues requests and channel closures for one worker thread, in arrival order, so the thread
// that receives never waits for a request to be served (answers to callbacks bypass it).
class HUVEStandaloneCallReceiver : public IRequestServer {
public:
    explicit HUVEStandaloneCallReceiver(IRequestServer& target);
    ~HUVEStandaloneCallReceiver() override; // serves what is queued, then ends the worker
    void handleRequest(const RequestPacket& packet) override;
    void connectionClosed(IChannel* channel) override;
    bool isWorkerThread() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    struct Item {
        std::vector<uint8_t> payload;
        IChannel* channel;
        std::shared_ptr<IChannel> keep;
        bool closed;
        bool end;
    };
    void run();

    IRequestServer& target_;
    std::mutex m_;
    std::deque<Item> queue_;
    LocalSemaphore count_;
    std::thread worker_;
};

} // namespace vrtapi
