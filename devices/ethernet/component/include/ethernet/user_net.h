// The host bridge's user-mode network backend: the guest's frames go into a small IPv4 stack on
// the backend's thread (router, DHCP server, DNS relay, TCP and UDP proxies over host sockets);
// frames for the guest come back through the frame ring and the asynchronous signal. Every start
// of the thread rebuilds the whole network from the stored texts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ethernet/frame_ring.h"
#include "ethernet/host_bridge.h"
#include "mfw/async_signal.h"

namespace UserNetProxy {
class Stack;
class UserNetWorld;
} // namespace UserNetProxy

namespace eth {

class UserNet : public VEPBackend {
public:
    // severity: -1 error, 0 warning, 1 info.
    using Messages = std::function<void(int severity, const std::string& text)>;
    static constexpr size_t kMaxFrame = 65568;

    // resolverFile: empty reads KELVANE_USERNET_RESOLV_CONF, else /etc/resolv.conf.
    UserNet(mfw::SimulationContext* context, const std::string& owner, std::string subnet, std::string ports,
            std::string options, VirtualEthernet* port, uint64_t offload, Messages messages,
            std::string resolverFile = "");
    ~UserNet() override;

    bool open() override;
    bool sendFrame(const uint8_t* data, size_t length) override;
    void startProcess() override;
    void stopProcess() override;
    bool running() const override { return thread_.joinable(); }
    uint64_t offload() const override { return offload_; }
    void setOffload(uint64_t flags) override { offload_ = flags; }
    uint64_t getVnetHeaderSize() const override { return 0; }
    // Every start rebuilds the network: the running one discarded, configured anew, the frames
    // queued towards it dropped.
    void onStart() override;
    bool queueFrame(const uint8_t* frame, size_t length) override;

    std::string effectivePorts() const { return effective_; }
    const std::vector<std::string>& optionList() const { return options_; }
    // Runs the frames queued for the guest (the asynchronous signal does this on the simulation thread).
    void deliverFrames();
    // Receives frames for the guest instead of the port (tests and the relay of two bridges).
    void setGuestSink(std::function<void(const uint8_t*, size_t)> sink) { sink_ = std::move(sink); }

private:
    void configure();
    void discard();
    void process();
    void interruptProcess();

    std::string subnet_, ports_, optionText_, resolverFile_, effective_;
    std::vector<std::string> options_;
    VirtualEthernet* port_;
    uint64_t offload_;
    Messages messages_;
    FrameRing toBackend_, toGuest_;
    std::unique_ptr<mfw::AsyncSignal> async_;
    std::unique_ptr<UserNetProxy::UserNetWorld> world_;
    std::unique_ptr<UserNetProxy::Stack> stack_;
    std::function<void(const uint8_t*, size_t)> sink_;
    // Messages of the backend's thread wait for the simulation thread (deliverFrames).
    std::mutex messageLock_;
    std::vector<std::pair<int, std::string>> threadMessages_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace eth
