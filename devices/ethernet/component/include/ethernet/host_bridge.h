// The host bridge: the "eth" frame port and the "state" value port of one ethernet device,
// with the backend that carries its frames to the host. The state protocol: a write of 1 to 4
// selects a state, the next read or write of the port applies to it and clears the selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gen/component_shell.h"
#include "mfw/factory.h"
#include "mfw/standard_ports.h"

namespace eth {

// What the bridge needs of a backend that moves frames to and from the host.
class VEPBackend {
public:
    virtual ~VEPBackend() = default;
    // False: the backend cannot be used (its reasons already reported).
    virtual bool open() { return true; }
    virtual bool sendFrame(const uint8_t* data, size_t length) = 0;
    virtual void startProcess() = 0;
    virtual void stopProcess() = 0;
    virtual bool running() const = 0;
    virtual uint64_t offload() const = 0;
    virtual void setOffload(uint64_t flags) = 0;
    virtual uint64_t getVnetHeaderSize() const = 0;
    virtual uint64_t getMacAddress() const { return 0; }
};

class HostBridgeComponent : public gen::ComponentShell {
public:
    HostBridgeComponent(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~HostBridgeComponent() override;

    void handleFrame(EthernetFrame* frame);
    uint64_t getState();
    void setState(uint64_t value);

    // Takes the backend (tests, and the backends of the host); null leaves none.
    void setBackend(std::unique_ptr<VEPBackend> backend) { backend_ = std::move(backend); }
    VEPBackend* backend() const { return backend_.get(); }
    VirtualEthernet& ethPort() { return eth_; }
    uint64_t offloadParameter() const { return offload_; }
    // The debug register "actualUserNetPorts".
    std::string actualUserNetPorts() const;

    void terminateCode() override;

protected:
    std::string registerReadString(uint32_t address) override;

private:
    // A message of that severity through the control port: the path, ": ", the text, a line end.
    void warn(const std::string& text, int severity = 0);
    // True once the "No TAP device is specified" warning applies (given once).
    void noBackend();

    VirtualEthernet eth_;
    mfw::ValueStatePort64 state_;
    bool userNetworking_ = false;
    std::string interfaceName_;
    int selected_ = 0;
    uint64_t offload_ = 0;
    std::unique_ptr<VEPBackend> backend_;
};

} // namespace eth

// A fresh factory of the host network bridge; the caller releases it.
mfw::ComponentFactory* makeHostBridgeComponentFactory();
