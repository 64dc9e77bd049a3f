// What the protocol stack of the user-mode network sees of the host: sockets, the clock, the way
// to the guest and the packet dump. The real one is UserNetWorld; tests give their own.
#pragma once

#include <cstdint>
#include <string>

namespace UserNetProxy {

class socket_callback_receiver {
public:
    virtual ~socket_callback_receiver() = default;
    virtual void on_connected() = 0;
    virtual void on_readable(bool urgent) = 0;
    virtual void on_writable() = 0;
    virtual void on_timer() = 0;
    virtual bool wants_read() = 0;
    virtual bool wants_write() = 0;
    // True with an absolute time on the world clock when the receiver has a deadline.
    virtual bool next_deadline(uint64_t* when) = 0;
};

// Connection states of a host TCP socket.
enum TcpState { kConnecting = 0, kConnected = 1, kRefused = 2, kUnreachable = 3, kTimedOut = 4, kError = 5 };

class host_tcp_socket {
public:
    virtual ~host_tcp_socket() = default;
    virtual int state() = 0;
    // status: 1 success (also nothing available now), 0 end of stream, -1 error (state becomes 5).
    virtual unsigned recv(uint8_t* buffer, unsigned length, bool* urgent, int* status) = 0;
    virtual unsigned send(const uint8_t* data, unsigned length, int flags, int* status) = 0;
    virtual void shutdown_write() = 0;
};

class host_udp_socket {
public:
    virtual ~host_udp_socket() = default;
    // Address in host order here; the socket converts.
    virtual void send_to(uint32_t address, uint16_t port, const uint8_t* data, unsigned length) = 0;
    // 0 when nothing arrived, on an error, or from a non-IPv4 sender.
    virtual int recv_from(uint32_t* address, uint16_t* port, uint8_t* buffer, unsigned size) = 0;
};

class real_world_interface {
public:
    virtual ~real_world_interface() = default;
    virtual host_tcp_socket* create_tcp_socket(uint32_t address, uint16_t port, socket_callback_receiver* receiver,
                                               int buffer_size) = 0;
    virtual host_udp_socket* create_udp_socket(socket_callback_receiver* receiver) = 0;
    virtual uint64_t now() = 0;
    virtual bool send_to_guest(const uint8_t* frame, unsigned length) = 0;
    virtual void dump(const uint8_t* data, int length, const char* label) = 0;
    // True when address:port (host order) is one of the platform's own listeners, which the guest
    // must not reach; the world logs the refusal.
    virtual bool refuses(uint32_t address, uint16_t port, const char* protocol) {
        (void)address, (void)port, (void)protocol;
        return false;
    }
};

} // namespace UserNetProxy
