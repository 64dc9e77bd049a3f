// The process-wide record of the platform's own listening sockets (address and port). Every
// server enters its listener once bound and leaves when it closes, so that the guest's network
// can refuse to reach them. Shared with the plugins through the singleton table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vqm {

constexpr const char* kOwnListenersKey = "12OwnListeners";

// An address of "0.0.0.0" (or empty) stands for every address the listener accepts on.
void enterOwnListener(const std::string& address, uint16_t port);
void leaveOwnListener(const std::string& address, uint16_t port);
// True when a connection to address:port would reach one of the platform's listeners: the
// port is recorded at that address, at every address, or (for a loopback address) at any
// 127.0.0.0/8 address.
bool isOwnListener(const std::string& address, uint16_t port);
std::vector<std::pair<std::string, uint16_t>> ownListeners();

// Enters a listener for its lifetime.
class OwnListenerEntry {
public:
    OwnListenerEntry() = default;
    OwnListenerEntry(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {
        enterOwnListener(address_, port_);
    }
    ~OwnListenerEntry() { reset(); }
    OwnListenerEntry(const OwnListenerEntry&) = delete;
    OwnListenerEntry& operator=(const OwnListenerEntry&) = delete;
    void reset() {
        if (port_) leaveOwnListener(address_, port_);
        port_ = 0;
    }

private:
    std::string address_;
    uint16_t port_ = 0;
};

} // namespace vqm
