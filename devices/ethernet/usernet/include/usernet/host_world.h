// The host side of the user-mode network: every host socket the stack opens, the port-forward
// listeners, the millisecond clock (monotonic) and the labelled packet dump, with the one
// readiness loop (poll) of the backend's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usernet/world.h"
#include "vqm/own_listeners.h"

namespace UserNetProxy {

class Stack;
class WorldSocket;

class UserNetWorld : public real_world_interface {
public:
    // severity: -1 error, 0 warning, 1 info.
    using Messages = std::function<void(int severity, const std::string& text)>;
    using ToGuest = std::function<bool(const uint8_t* frame, unsigned length)>;

    UserNetWorld(ToGuest toGuest, Messages messages, std::string dumpFilter);
    ~UserNetWorld() override;

    // The stack that accepted connections are handed to (null: they are closed).
    void setStack(Stack* stack) { stack_ = stack; }

    host_tcp_socket* create_tcp_socket(uint32_t address, uint16_t port, socket_callback_receiver* receiver,
                                       int buffer_size) override;
    host_udp_socket* create_udp_socket(socket_callback_receiver* receiver) override;
    uint64_t now() override { return now_; }
    bool send_to_guest(const uint8_t* frame, unsigned length) override { return toGuest_ && toGuest_(frame, length); }
    void dump(const uint8_t* data, int length, const char* label) override;
    bool refuses(uint32_t address, uint16_t port, const char* protocol) override;

    // Host order; address 0 listens on every address. Returns the port bound, 0 on failure. A
    // forward that named no address is told by its port alone, whatever address it listens on.
    int add_tcp_listener(uint32_t host_address, int host_port, uint32_t guest_address, int guest_port,
                         bool address_named = true);
    // One pass of the loop; false when the wait failed (the backend then stops). maxWaitMs >= 0
    // bounds the wait (a caller that must come back, such as a test's loop).
    bool poll(int wake_descriptor, int maxWaitMs = -1);

    size_t tcpSockets() const;
    size_t udpSockets() const;

    // Socket bookkeeping (the sockets link themselves).
    void link(WorldSocket* s, bool tcp);
    void unlink(WorldSocket* s, bool tcp);

private:
    struct Listener {
        int fd;
        uint32_t guest_address;
        int guest_port;
        std::unique_ptr<vqm::OwnListenerEntry> entry;
    };
    uint64_t clock() const;
    void warn(const std::string& text) const {
        if (messages_) messages_(0, text);
    }

    ToGuest toGuest_;
    Messages messages_;
    std::vector<std::string> filter_;
    std::vector<Listener> listeners_;
    WorldSocket* tcp_ = nullptr;
    WorldSocket* udp_ = nullptr;
    Stack* stack_ = nullptr;
    uint64_t base_ = 0, now_ = 0;
    unsigned refusals_ = 0;
};

} // namespace UserNetProxy
