// The host bridge: the "eth" frame port and the "state" value port of one ethernet device,
// with the backend that carries its frames to the host. The state protocol: a write of 1 to 4
// selects a state, the next read or write of the port applies to it and clears the selection.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "mfw/factory.h"
#include "mfw/standard_ports.h"

namespace eth {

// What the bridge needs of a backend that moves frames to and from the host.
class VEPBackend {
public:
    // `owner`: the bridge's instance path, for the messages' prefix.
    explicit VEPBackend(std::string owner = {}) : owner_(std::move(owner)) {}
    virtual ~VEPBackend() = default;
    // Called by startProcess before the thread starts; nothing by default.
    virtual void onStart() {}
    // Backend thread only: a frame for the guest into the queue towards the simulation thread.
    // False: refused (empty, too long, no room): the frame is lost. A backend without a queue
    // refuses every frame.
    virtual bool queueFrame(const uint8_t* frame, size_t length) {
        (void)frame;
        (void)length;
        return false;
    }
    // The owner's instance path without everything up to and including its first '.', then ": ".
    void messagePrefix(std::ostream& os) const { writeMessagePrefix(os, owner_); }
    static void writeMessagePrefix(std::ostream& os, const std::string& path) {
        const size_t dot = path.find('.');
        os << (dot == std::string::npos ? path : path.substr(dot + 1)) << ": ";
    }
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

private:
    std::string owner_;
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
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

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

// The bridge's debug view ("HostBridge", "0.11.34"): its one register is a text.
class HostBridgeComponentHUVE : public gen::GeneratedHUVE {
public:
    HostBridgeComponentHUVE(HostBridgeComponent* bridge, mfw::SimulationContext* context);
    // Register 0, "actualUserNetPorts": at most 255 characters, then a NUL, into `text` (256
    // bytes); any other register reads empty. Always 0 (success).
    uint32_t readRegister(uint32_t reg, char* text) const;

private:
    HostBridgeComponent* bridge_;
};

// The "HostBridge" type's factory.
class HostBridgeComponentFactory : public gen::ComponentFactoryClass<HostBridgeComponent> {
public:
    HostBridgeComponentFactory() : gen::ComponentFactoryClass<HostBridgeComponent>("HostBridge") {}
};

} // namespace eth

// A fresh factory of the host network bridge; the caller releases it.
mfw::ComponentFactory* makeHostBridgeComponentFactory();
