// The host bridge's TAP backend: frames to and from a TAP (or macvtap) device of the host.
// A thread of its own waits for host frames and queues them in the frame ring; the simulation
// thread delivers them to the bridge's "eth" port through an asynchronous signal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ethernet/frame_ring.h"
#include "ethernet/host_bridge.h"
#include "mfw/async_signal.h"

namespace eth {

class VEPTun : public VEPBackend {
public:
    // severity: -1 error, 0 warning, 1 info; the text ends with the interface name in quotes.
    using Messages = std::function<void(int severity, const std::string& text)>;

    VEPTun(mfw::SimulationContext* context, const std::string& owner, const std::string& interfaceName,
           VirtualEthernet* port, uint64_t offload, Messages messages);
    ~VEPTun() override;

    bool open() override;
    bool sendFrame(const uint8_t* data, size_t length) override;
    void startProcess() override;
    void stopProcess() override;
    bool running() const override { return thread_.joinable(); }
    uint64_t offload() const override { return offload_; }
    void setOffload(uint64_t flags) override;
    uint64_t getVnetHeaderSize() const override;
    uint64_t getMacAddress() const override;
    bool queueFrame(const uint8_t* frame, size_t length) override;

    int descriptor() const { return fd_; }
    const std::string& interfaceName() const { return name_; }
    // The interface flags TUNSETIFF was given (0 before a successful open).
    int interfaceFlags() const { return ifFlags_; }
    // Runs the frames queued so far (the asynchronous signal does this on the simulation thread).
    void deliverFrames();

private:
    void process();
    bool configureOffload();
    void message(int severity, const char* text) const;

    std::string name_;
    VirtualEthernet* port_;
    uint64_t offload_;
    Messages messages_;
    int fd_ = -1;
    int ifFlags_ = 0;
    uint8_t mac_[6] = {};
    FrameRing ring_;
    std::unique_ptr<mfw::AsyncSignal> async_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace eth
