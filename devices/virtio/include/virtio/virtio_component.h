// The component that carries one modern virtio device: the bus ports the transports share, the
// device's bus master ("dma_master"), the "transport" choice, the life cycle (the device's init
// and terminate around the transport's own steps) and the objects a device hands over to it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"
#include "virtio/modern.h"

namespace pv {
class BusMaster;
}

namespace mfw_virtio {

// "transport" names the legacy register map (any case).
bool legacyTransportRequested(const mfw::Params& params);

class VirtioComponent : public gen::ComponentShell, public VirtioTransport {
public:
    VirtioComponent(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                    const gen::ShellProperties& properties, std::vector<gen::ShellRegister> registers = {});
    ~VirtioComponent() override;

    // init: the device's init, then the transport's window; terminate: the device's terminate
    // sequence, then the transport's.
    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;

    virtual void setupTransport() = 0;
    virtual void resetTransport() = 0;
    virtual void terminateTransport() {}

    bool legacyTransport() const override { return legacy_; }
    bool swapRings() const override { return legacy_ && targetEndian_; }
    VirtioDevice& device() { return *device_; }

    // Keeps an object a device hands over (a port to a child) until the component is destroyed,
    // after the device.
    template <class T> T* own(std::unique_ptr<T> object) {
        T* kept = object.get();
        ownedObjects.emplace_back(object.release(), [](void* p) { delete static_cast<T*>(p); });
        return kept;
    }
    size_t ownedCount() const { return ownedObjects.size(); }

protected:
    // Makes "dma_master", connects its control port and takes the device's transaction generator.
    void createDmaMaster();

    bool legacy_;
    bool targetEndian_;
    pv::Bus pvbus_;
    mfw::Signal intr_;
    pv::TransactionMasterControl masterControl_;
    pv::BusMaster* master_ = nullptr;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    std::vector<std::unique_ptr<void, void (*)(void*)>> ownedObjects;
    // Declared after ownedObjects: the device goes first.
    std::unique_ptr<VirtioDevice> device_;
};

} // namespace mfw_virtio
