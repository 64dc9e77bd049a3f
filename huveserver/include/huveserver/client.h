// The client side of the remote-debug transport, what a debugger does to reach the server:
// connect (with or without the greeting), check the greeting, scan a port range for servers, and
// send and receive whole messages (a 32-bit little-endian length, then that many bytes). Blocking
// IPv4 sockets with TCP no-delay and a receive time-out of 30 seconds; failures are told in the
// transport's comm log.
#pragma once

#include "huveserver/transport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oniv {
namespace impl {
class OnivTcpSocket;
} // namespace impl
} // namespace oniv

namespace vrtapi {

// The first IPv4 address the system's resolver gives for the host; false when there is none,
// the address then 255.255.255.255 (which counts as unresolved too). Network byte order.
bool getInetAddress(const std::string& host, uint32_t& address);

class TCPIPConnection {
public:
    // No socket, and a receive buffer of 524,288 bytes.
    TCPIPConnection();
    // Takes the connected socket; an empty receive buffer.
    TCPIPConnection(int socket, int32_t port, std::string host, uint32_t channelId, bool retryOnWouldBlock);
    // The source is left without a socket and with a fresh receive buffer.
    TCPIPConnection(TCPIPConnection&& other) noexcept;
    TCPIPConnection& operator=(TCPIPConnection&& other) noexcept;
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;
    ~TCPIPConnection();

    // The server's listener: the first free port of [first, last] on the address (the loopback
    // address 127.0.0.1, also written "localhost", or every address for "0.0.0.0"), without
    // address reuse, with a backlog of 128, host "localhost". Null with a comm log error line.
    static std::unique_ptr<TCPIPConnection> createListener(const std::string& address, int32_t first, int32_t last);
    // On a listener: the next pending client, with the listener's port and host and the next
    // channel id of the process; null when none is pending.
    std::unique_ptr<TCPIPConnection> accept();
    // The listener and the server's peers run over the debug server's non-blocking socket; null
    // on a client connection.
    oniv::impl::OnivTcpSocket* serverSocket() const { return server_.get(); }

    // One connect, no greeting read.
    bool connectTo(const std::string& host, int32_t port);
    // Up to ten connects, waiting 0, 10, ... 90 ms after the failed ones, then the greeting.
    bool connectWithGreeting(const std::string& host, int32_t port);
    // The server's greeting within 5 seconds: 8 bytes, the accept code and the channel id.
    bool isValid();
    // Every server of [first, last] on the host that greets as ours, each left connected, in
    // port order; on "localhost" a port that can be bound has no listener and is passed over.
    static bool findServers(const std::string& host, int32_t first, int32_t last,
                            std::vector<TCPIPConnection>& found);

    // The buffer's size and its bytes from the start (its cursor is not used), one message of
    // this connection at a time.
    bool sendMessage(const MessageBuffer& buffer);
    // out becomes a view of the connection's receive buffer, valid until its next receive.
    bool receiveMessage(MessageBuffer& out);
    // As receiveMessage, once something has come within the time; false when nothing did.
    bool receiveMessageWithin(MessageBuffer& out, int32_t timeoutMs);

    // Each does its part once: a second call does nothing.
    bool shutdownSocket();
    bool closeSocket();

    bool hasSocket() const { return socket_ >= 0 || server_ != nullptr; }
    int32_t port() const { return port_; }
    const std::string& host() const { return host_; }
    uint32_t channelId() const { return channelId_; }

private:
    TCPIPConnection(std::unique_ptr<oniv::impl::OnivTcpSocket> server, int32_t port, std::string host,
                    uint32_t channelId);
    bool createSocket(bool nonBlocking);
    bool rawSend(const uint8_t* bytes, size_t length);
    bool recvAll(uint8_t* bytes, size_t length);
    // 1 when the socket can be read within the time, 0 when not, -1 when the wait failed.
    int waitReadable(int32_t timeoutMs);
    void takeFrom(TCPIPConnection& other);

    int socket_ = -1; // -1: none (0 is a descriptor like any other); a server's is in server_
    int32_t port_ = 0; // 0 also once the socket is shut down
    std::string host_;
    uint32_t channelId_ = 0;
    bool retryOnWouldBlock_ = false;
    std::mutex sendLock_;
    std::vector<uint8_t> buffer_; // only grows
    std::unique_ptr<oniv::impl::OnivTcpSocket> server_;
};

} // namespace vrtapi
