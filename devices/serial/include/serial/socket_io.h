// The TCP side of a terminal: a single-client server on its own listener thread that
// moves bytes between the client and two byte rings the simulation thread fills and drains.
// The newest client wins; a receive or send failure closes the client.
#pragma once

#include "serial/byte_ring.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class SocketIO {
public:
    // Connection events and byte filters, called on the listener thread.
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void onConnect(int fd) { (void)fd; }
        virtual void onDisconnect() {}
        // Rewrites `len` received bytes in place; returns how many to keep.
        virtual std::size_t filterIncoming(uint8_t* bytes, std::size_t len) { (void)bytes; return len; }
        // Writes the bytes to send for `len` bytes of the transmit ring into `out`, which
        // holds 2 * len bytes; returns how many.
        virtual std::size_t filterOutgoing(const uint8_t* bytes, std::size_t len, uint8_t* out);
    };

    static constexpr uint32_t kPortCandidates = 1000;
    static constexpr std::size_t kChunk = 4096;

    SocketIO(const std::string& name, uint32_t ringSize);
    ~SocketIO();
    SocketIO(const SocketIO&) = delete;
    SocketIO& operator=(const SocketIO&) = delete;

    // Set before the listener thread starts.
    void setStartPort(uint16_t port) { startPort_ = port; }
    uint32_t startPort() const { return startPort_; }
    // IPv4 address in dotted form; false (address unchanged) when it is not one.
    bool setListenAddress(const std::string& address);
    const std::string& listenAddress() const { return listenAddress_; }
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }
    // Null reinstates the default handler. Only while the thread is not running.
    void setHandler(EventHandler* handler) { handler_ = handler ? handler : &defaultHandler_; }

    bool isConnected() const { return connection_.load(std::memory_order_acquire) != -1; }
    uint32_t port() const { return boundPort_.load(std::memory_order_acquire); }
    void stop() { stop_.store(true, std::memory_order_release); }
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    // Listener-thread body; returns when stopped, with both sockets closed.
    void run();

    // Bytes from the client (read by the simulation thread) and for it (written by it).
    ByteRing& receiveRing() { return receive_; }
    ByteRing& transmitRing() { return transmit_; }

    // Sends everything on the current connection (listener thread only, e.g. from a
    // handler); false when the connection failed.
    bool sendAll(const uint8_t* bytes, std::size_t len);

private:
    bool searchPort();
    void acceptPending();
    void poll();
    void dropConnection();
    void closeListener();
    // Waits up to `ms`, waking early when stopped.
    void pause(int ms);

    std::string name_;
    EventHandler defaultHandler_;
    EventHandler* handler_;
    std::atomic<int> listening_{-1};
    std::atomic<uint32_t> boundPort_{0};
    uint32_t startPort_ = 0;
    std::string listenAddress_ = "127.0.0.1";
    uint32_t listenAddr_ = 0x7F000001u; // host order
    std::atomic<bool> stop_{false};
    std::atomic<int> connection_{-1};
    bool quiet_ = false;
    bool searchFailureReported_ = false;
    ByteRing receive_;
    ByteRing transmit_;
    // Filtered bytes taken from the transmit ring but not yet sent (listener thread only).
    uint8_t pending_[2 * kChunk];
    std::size_t pendingStart_ = 0;
    std::size_t pendingEnd_ = 0;
};
