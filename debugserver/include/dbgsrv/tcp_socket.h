// IPv4 TCP sockets of the debug server (listening, accepted and outgoing), each with its queue
// of bytes to send and of bytes received, and the set of sockets one thread waits on.
// Descriptors are non-blocking and close-on-exec (the terminals' children must not inherit
// them); -1 means none, since 0 is a valid descriptor when standard input is closed.
#pragma once

#include "dbgsrv/oniv_log.h"
#include "vqm/own_listeners.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oniv {
namespace impl {

// Error codes of failed system calls: E_timeout, E_connection_refused, else E_socket_error.
int32_t mapSocketError(int error);

// A system call that failed on a socket, for an owner that reports such failures in its own
// words: a bind that is not for want of a free port, listen, accept (not for want of a pending
// connection), TCP no-delay, a send the peer does not take yet, a send that failed.
enum class SocketFailure { Bind, Listen, Accept, NoDelay, SendWouldBlock, Send };
using SocketFailureHook = void (*)(SocketFailure what, int error);

// Sends all of `data` on a non-blocking descriptor; false after an error or a second without
// progress (a peer that stops reading does not hold its sender longer), or with `withinSecond`
// a second from the call, however the peer takes it. The hook hears of an error, and of the
// first time the peer takes nothing.
bool sendAll(int fd, const std::string& data, SocketFailureHook hook = nullptr, bool withinSecond = false);
// The same without the second: waits for the peer as long as it takes, and ends false only on
// an error or once `stop` is set, so a slow reader never gets half a message.
bool sendWhole(int fd, const std::string& data, SocketFailureHook hook, const std::atomic<bool>& stop,
               const std::atomic<bool>* alsoStop = nullptr);

// Seconds since the epoch, to the microsecond; 0.0 when the clock cannot be read.
double getWallClockSeconds();

// How a listener is made: address reuse (a port left in TIME_WAIT by the last run is taken again
// at once) and its backlog (0: the system's largest).
struct ListenOptions {
    bool reuseAddress = true;
    int backlog = 0;
};

class OnivTcpSocket {
public:
    // The owner's logger (kept, not owned) and verbosity: socket lines above level 2.
    OnivTcpSocket(const OnivLogger& logger, uint64_t verbose);
    ~OnivTcpSocket();
    OnivTcpSocket(const OnivTcpSocket&) = delete;
    OnivTcpSocket& operator=(const OnivTcpSocket&) = delete;

    // A second create is OnivInternalError "OnivTcpSocket::create(): Socket was already created.".
    // After a socket() the system refused, connect and bindAndListen answer E_socket_error.
    int32_t create();
    // Told of this socket's failed system calls (see SocketFailure); accepted sockets inherit it.
    void setFailureHook(SocketFailureHook hook) { failureHook_ = hook; }
    // TCP no-delay on: small messages leave at once. False when the system refuses.
    bool setNoDelay();
    // Waits at most timeoutMs for the connection; E_timeout, E_connection_refused or
    // E_socket_error (also for a host that does not resolve).
    int32_t connect(const std::string& host, uint16_t port, uint32_t timeoutMs);
    // The first free port of [lowest, highest] on 127.0.0.1 (any address when remoteAllowed),
    // without address reuse: a port left in TIME_WAIT by the last run counts as in use. Only
    // ports in use or not available are passed over: any other refusal (a port this user may
    // not take) ends the search with its code.
    int32_t bindAndListen(uint16_t lowest, uint16_t highest, bool remoteAllowed);
    // The same on one IPv4 address (host byte order; INADDR_ANY for every address), made as
    // the options say.
    int32_t bindAndListenAt(uint16_t lowest, uint16_t highest, uint32_t address, ListenOptions options = {});
    // The errno of the last failed create, bind or listen (0: none).
    int lastSystemError() const { return lastSystemError_; }
    // A pending connection, or null. Without askPeer the peer's address is not asked for (and
    // the connection's log lines name none), and every failure but the want of a pending
    // connection is told, one the peer gave up included.
    std::unique_ptr<OnivTcpSocket> accept(bool askPeer = true);
    // Sends what the kernel takes of the queued bytes (one send()).
    int32_t sendPendingData();
    // sendPendingData, then every byte that can be read. A peer's close closes this side
    // (E_ok, isConnected() false).
    int32_t sendReceive();
    int32_t close();
    // Any thread: ends the connection without giving up the descriptor, which the owner's
    // thread closes when it next finds the socket not connected.
    int32_t shutdown();

    // The queued bytes and then `bytes`, sent before returning (sendAll); false when the
    // socket is closed or the peer does not take them.
    bool sendNow(const std::string& bytes, bool withinSecond = false);
    // The same with sendWhole: waits for a slow peer; shutdown (or alsoStop, the owner's own
    // stop) ends the wait.
    bool sendWhole(const std::string& bytes, const std::atomic<bool>* alsoStop = nullptr);
    void queueSendData(const std::string& bytes);
    size_t pendingSendSize() const;
    std::string peekPendingReceivedData() const;
    void consumeReceivedData(size_t n);
    // The received bytes worked on in place by the thread that owns the socket.
    template <class F>
    auto withReceivedData(F f) {
        std::lock_guard<std::mutex> lock(receiveMutex_);
        return f(pendingReceivedData);
    }

    bool isConnected() const { return connected_.load(); }
    bool isListening() const { return listening_; }
    bool hasDescriptor() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    uint16_t localPort() const { return localPort_; }
    // "a.b.c.d:port" of the peer (an accepted client, or the server connected to).
    std::string peerText() const;

private:
    bool verbose() const { return verbose_ > 2; }
    void failed(SocketFailure what, int error) const {
        if (failureHook_) failureHook_(what, error);
    }

    const OnivLogger& logger_;
    uint64_t verbose_;
    int fd_ = -1;
    std::atomic<bool> connected_{false};
    // Set by shutdown before it waits for the send lock, so that a waiting sendWhole lets go.
    std::atomic<bool> stopSends_{false};
    bool listening_ = false;
    uint16_t localPort_ = 0;
    int lastSystemError_ = 0;
    bool createFailed_ = false;
    SocketFailureHook failureHook_ = nullptr;
    // The debug server's listener, out of the guest network's reach while it listens.
    std::unique_ptr<vqm::OwnListenerEntry> ownEntry_;
    uint32_t peerAddress_ = 0; // network order
    uint16_t peerPort_ = 0;
    mutable std::mutex sendMutex_;
    std::string pendingSendData;
    mutable std::mutex receiveMutex_;
    std::string pendingReceivedData;
};

// The sockets one thread waits on (not owned) and the pipe that wakes it from other threads.
class OnivTcpSocketSet {
public:
    // A failed pipe is OnivErrorExceptionCString E_socket_error.
    OnivTcpSocketSet(const OnivLogger& logger, uint64_t verbose);
    ~OnivTcpSocketSet();
    OnivTcpSocketSet(const OnivTcpSocketSet&) = delete;
    OnivTcpSocketSet& operator=(const OnivTcpSocketSet&) = delete;

    void setVerbose(uint64_t verbose) { verbose_ = verbose; }
    void addSocket(OnivTcpSocket* socket);
    void removeSocket(OnivTcpSocket* socket);
    const std::vector<OnivTcpSocket*>& sockets() const { return sockets_; }
    // One wait (poll, so any descriptor number is safe) until a socket is readable, one with
    // queued bytes is writable, or the set is woken; -1: no time-out. E_ok, E_timeout or
    // E_socket_error.
    int32_t waitForEvent(int timeoutMs);
    // False only when the last wait polled the socket and found nothing for it (so a pass over
    // the set need not ask it); true after a time-out, a wake or an error, and for sockets the
    // last wait did not poll.
    bool mayBeReady(const OnivTcpSocket* socket) const;
    // Any thread: wakes one wait (a wake that finds no waiter ends the next one at once).
    void stopWaitForEvent();

private:
    const OnivLogger& logger_;
    uint64_t verbose_;
    std::vector<OnivTcpSocket*> sockets_;
    int wakePipe_[2] = {-1, -1};
    // What the last wait found: the polled sockets and their events.
    std::vector<std::pair<const OnivTcpSocket*, short>> polled_;
    bool polledValid_ = false;
    std::vector<pollfd> fds_; // the wait's, kept so that a wait allocates nothing
};

} // namespace impl
} // namespace oniv
