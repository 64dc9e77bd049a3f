// Single-client TCP servers on their own listener thread, over one engine: the terminals'
// `SocketIO` moves bytes between the client and two byte rings, the network plugins' `Socket`
// hands received bytes to its handler and sends whatever other threads queue. The newest
// client wins; a receive or send failure closes the client.
//
// Two ways to listen: a port search from a start port, retried until one is free (the
// terminals), or one fixed port (0: the system chooses) that either opens or fails for good.
#pragma once

#include "net/byte_ring.h"
#include "vqm/own_listeners.h"

#include <atomic>
#include <memory>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The engine both servers share: the listener thread, the connection and the two rings. Each
// server hands the engine's events to a handler of its own kind.
class SocketEngine {
public:
    // Listening states of a fixed-port listener.
    enum State : uint32_t { kNotListening = 0, kListening = 1, kOpenFailed = 2 };

    static constexpr uint32_t kPortCandidates = 1000;
    static constexpr std::size_t kChunk = 4096;
    // What one pass sends at most: a fixed-port listener (the plugins') up to kSendChunk,
    // a port-searching one (the terminals') up to kChunk.
    static constexpr std::size_t kSendChunk = 32768;
    // Between two searches of the whole range that found no port.
    static constexpr int kSearchPauseMs = 100;

    // transmitDrops: the transmit ring's producer may drop its oldest bytes (the terminals);
    // without, it copies faster (the plugins, which queue whole packets only).
    SocketEngine(const std::string& name, uint32_t ringSize, bool transmitDrops = true);
    // The transmit ring is the owner's: the socket reads the owner's pointer on every use, so
    // the owner may replace its ring (only while no producer writes and the loop is not running).
    // Its producer never drops bytes.
    SocketEngine(const std::string& name, uint32_t ringSize, std::unique_ptr<TransmitRing>& ownersTransmitRing);
    virtual ~SocketEngine();
    SocketEngine(const SocketEngine&) = delete;
    SocketEngine& operator=(const SocketEngine&) = delete;

    // The prefix of its lines ("GDBServer", a terminal's name).
    const std::string& name() const { return name_; }
    // Set before the listener thread starts.
    void setStartPort(uint16_t port) { startPort_ = port; }
    uint32_t startPort() const { return startPort_; }
    const std::string& listenAddress() const { return listenAddress_; }
    // Listens on exactly this address and port (port 0: the system chooses). An address that
    // is not IPv4 dotted form is refused: the open then fails. False for such an address.
    bool setFixedListener(const std::string& address, uint16_t port);
    // The two halves of setFixedListener.
    void setPort(uint16_t port) {
        fixed_ = true;
        startPort_ = port;
    }
    bool setAddress(const std::string& address);
    // One switch for the whole process, on from the start: the connection lines of every
    // fixed-port listener ("<name>: Connected!", ...) and its errors ("<name>: socket accept
    // error", "<name>: select error -1"), all on standard output. The failure of a fixed
    // listener ("Failed to open socket:...") is printed whatever it says; port-searching
    // listeners (the terminals) print none of these lines.
    static void setDiagnostics(bool on) { diagnosticsSwitch_.store(on, std::memory_order_relaxed); }
    static bool diagnostics() { return diagnosticsSwitch_.load(std::memory_order_relaxed); }
    // Losing the client also stops the loop.
    void setStopOnDisconnect(bool on) { stopOnDisconnect_ = on; }
    // Waits until the fixed-port listener has opened or failed (or the wait passed);
    // returns the state.
    uint32_t waitWhileNotListening(int timeoutMs);
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }
    bool isConnected() const { return connection_.load(std::memory_order_acquire) != -1; }
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    // Listener-thread body; returns when stopped, with both sockets closed.
    void run();

    // Bytes from the client (read by the simulation thread) and for it (written by it).
    ByteRing& receiveRing() { return receive_; }
    TransmitRing& transmitRing() { return **transmitRef_; }

    // Sends everything on the current connection (listener thread only, e.g. from a
    // handler); false when the connection failed.
    bool sendAll(const uint8_t* bytes, std::size_t len);

    // Queues all n bytes on the transmit ring or none: never a part of a packet. Any number
    // of threads may queue. On the listener thread a full ring is drained to the client
    // first; elsewhere the call waits up to waitMs for room. Without a client nothing makes
    // room, so a full ring refuses at once. False when nothing was queued.
    bool queueWhole(const uint8_t* bytes, uint32_t n, int waitMs = 1000);
    // Queues as many of the n bytes as the transmit ring has room for, at once; returns how many.
    uint32_t queueWhatFits(const uint8_t* bytes, uint32_t n);
    // Until the transmit ring has room for n bytes: on the listener thread the ring is drained
    // to the client; elsewhere the call waits up to waitMs. False at once without a client or
    // for more than the ring holds, else when the client took nothing or the wait passed.
    bool makeRoom(uint32_t n, int waitMs = 1000);

protected:
    // One pass of client traffic.
    void poll();
    // Opens the fixed listener: 0, or 1 listen failed, 2 socket creation or bind failed.
    int open();
    // The pass the listener loop runs while a client is connected (each server's own).
    virtual void servePass() { poll(); }
    uint32_t state() const { return state_.load(std::memory_order_acquire); }
    // The bound port, 0 until one is bound.
    uint32_t port() const { return boundPort_.load(std::memory_order_acquire); }
    // Any thread; a wait of the listener thread ends at once.
    void stop();

    // The events, on the listener thread.
    virtual void connected(int fd) = 0;
    virtual void disconnected() = 0;
    // A fixed-port listener could not open; the loop ends after this.
    virtual void listenFailed() = 0;
    // Received bytes; bytes[len] may be written (room for a zero).
    virtual void received(uint8_t* bytes, std::size_t len) = 0;
    // Sees each chunk of the transmit ring before it goes out and may change it in place (one
    // spare byte follows it, for a terminating zero); returns how many of its bytes to send,
    // the rest staying queued.
    virtual uint32_t transmitting(uint8_t* bytes, uint32_t count) = 0;
    // Rewrites the `len` bytes to send in place, in a buffer that holds 2 * len bytes; returns
    // how many to send.
    virtual std::size_t filterOutgoingBytes(uint8_t* bytes, std::size_t len) = 0;

private:
    bool searchPort();
    void acceptPending();
    void closeClient();
    void closeListener();
    // The listener, then the client.
    void closeAll();
    // Sends one chunk of the queued bytes, if any, to the client.
    void sendPending();
    // Waits up to `ms`, waking early when stopped.
    void pause(int ms);
    // Opens the fixed listener, then tells its state and any failure.
    bool openFixed();
    // Listener thread: moves queued bytes to the client until at least `room` bytes of
    // the ring are free; false when there is no client or it stopped taking bytes.
    bool drainFor(uint32_t room);
    // The chunk to send next, from pending_ or newly from the ring; false when none.
    bool takeChunk();
    // A send took n bytes of pending_: the ring bytes they cover leave the ring.
    void sent(std::size_t n);
    void diag(const char* what);
    bool diagnosing() const { return fixed_ && diagnostics(); }
    void setState(uint32_t s);

    std::string name_;
    std::atomic<int> listening_{-1};
    // The platform's own listener, out of the guest network's reach while it listens.
    std::unique_ptr<vqm::OwnListenerEntry> ownEntry_;
    std::atomic<uint32_t> boundPort_{0};
    uint32_t startPort_ = 0;
    std::string listenAddress_ = "127.0.0.1";
    uint32_t listenAddr_ = 0x7F000001u; // host order
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1; // readable once stopped: the listener's waits watch it
    std::atomic<int> connection_{-1};
    bool quiet_ = false;
    bool fixed_ = false;
    bool addressRefused_ = false;
    static std::atomic<bool> diagnosticsSwitch_;
    bool stopOnDisconnect_ = false;
    std::atomic<uint32_t> state_{kNotListening};
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::mutex producerMutex_;
    std::atomic<std::thread::id> listenerThread_{};
    ByteRing receive_;
    std::unique_ptr<TransmitRing> ownTransmit_; // without an owner's ring
    std::unique_ptr<TransmitRing>* transmitRef_;
    // The filtered form of the oldest bytes of the transmit ring, which stay there until a
    // send takes them (listener thread only): a client change leaves the unsent ones to the
    // next client. pendingEnds_[i]: end in pending_ of ring byte i, when the filter changed
    // the length.
    std::vector<uint8_t> chunk_;       // the ring bytes of the chunk, as peeked
    std::vector<uint8_t> pending_;     // twice the chunk: room for the filter's output
    std::vector<uint32_t> pendingEnds_;
    std::size_t pendingStart_ = 0;
    std::size_t pendingEnd_ = 0;
    uint64_t pendingBase_ = 0; // ring position of the chunk's first byte
    uint32_t pendingIn_ = 0;   // ring bytes the chunk holds
    bool pendingMapped_ = false;
};

// The network plugins' server: one fixed port, received bytes to the handler, queued bytes
// from any thread.
class Socket : public SocketEngine {
public:
    // Called on the listener thread.
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void onConnect(int fd) { (void)fd; }
        virtual void onListenFailed() {}
        // Received bytes; bytes[count] may be written (room for a zero). The result is not
        // looked at.
        virtual int onReceive(uint8_t* bytes, uint32_t count) {
            (void)bytes;
            return static_cast<int>(count);
        }
        // Sees each chunk before it goes out and may change it in place (one spare byte
        // follows it, for a terminating zero); returns how many of its bytes to send, the rest
        // staying queued.
        virtual uint32_t onTransmit(uint8_t* bytes, uint32_t count) {
            (void)bytes;
            return count;
        }
    };

    // transmitDrops: see SocketEngine; the plugins queue whole packets only.
    Socket(const std::string& name, uint32_t ringSize, bool transmitDrops = true)
        : SocketEngine(name, ringSize, transmitDrops) {}
    Socket(const std::string& name, uint32_t ringSize, std::unique_ptr<TransmitRing>& ownersTransmitRing)
        : SocketEngine(name, ringSize, ownersTransmitRing) {}

    // Null reinstates the default handler. Only while the thread is not running.
    void setHandler(EventHandler* handler) { handler_ = handler ? handler : &defaultHandler_; }
    // The port to bind; once bound, the port bound (the one the system chose for 0).
    uint32_t getPort() const { return port() != 0 ? port() : startPort(); }
    uint32_t getState() const { return state(); }
    // Any thread; a wait of the listener thread ends at once.
    void requestStop() { stop(); }
    // Any thread: queues as many of the bytes as fit (the rest is not queued); returns how many.
    uint32_t send(const uint8_t* bytes, uint32_t count) { return queueWhatFits(bytes, count); }

protected:
    // One pass of client traffic.
    void service() { poll(); }
    void servePass() override { service(); }
    void connected(int fd) override { handler_->onConnect(fd); }
    void disconnected() override {}
    void listenFailed() override { handler_->onListenFailed(); }
    void received(uint8_t* bytes, std::size_t len) override {
        handler_->onReceive(bytes, static_cast<uint32_t>(len));
    }
    uint32_t transmitting(uint8_t* bytes, uint32_t count) override { return handler_->onTransmit(bytes, count); }
    std::size_t filterOutgoingBytes(uint8_t*, std::size_t len) override { return len; }

private:
    EventHandler defaultHandler_;
    EventHandler* handler_ = &defaultHandler_;
};

// The terminals' server: a port searched from a start port, bytes between the client and the
// two rings.
class SocketIO : public SocketEngine {
public:
    // Called on the listener thread.
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void onConnect(int fd) { (void)fd; }
        virtual void onDisconnect() {}
        // Rewrites `len` received bytes in place; returns how many to keep.
        virtual std::size_t filterIncoming(uint8_t* bytes, std::size_t len) {
            (void)bytes;
            return len;
        }
        // Rewrites `len` bytes of the transmit ring in place; returns how many to send. The
        // buffer holds 2 * len bytes, so a filter may lengthen them up to twice.
        virtual std::size_t filterOutgoing(uint8_t* bytes, std::size_t len) {
            (void)bytes;
            return len;
        }
    };

    SocketIO(const std::string& name, uint32_t ringSize) : SocketEngine(name, ringSize, true) {}

    using SocketEngine::port;
    using SocketEngine::stop;

    // Null reinstates the default handler. Only while the thread is not running.
    void setHandler(EventHandler* handler) { handler_ = handler ? handler : &defaultHandler_; }

protected:
    using SocketEngine::poll;
    void connected(int fd) override { handler_->onConnect(fd); }
    void disconnected() override { handler_->onDisconnect(); }
    void listenFailed() override {}
    void received(uint8_t* bytes, std::size_t len) override {
        receiveRing().write(bytes, static_cast<uint32_t>(handler_->filterIncoming(bytes, len)));
    }
    uint32_t transmitting(uint8_t*, uint32_t count) override { return count; }
    std::size_t filterOutgoingBytes(uint8_t* bytes, std::size_t len) override {
        return handler_->filterOutgoing(bytes, len);
    }

private:
    EventHandler defaultHandler_;
    EventHandler* handler_ = &defaultHandler_;
};

