// The virtio PCI transport: a component that carries a modern device for a PCI function model.
// It has no register window; it delivers the device's interrupts on "intr" while MSI-X is off, or
// as pulses on "msixintr[0]" / "msixintr[1]" once the function reports MSI-X enabled on "info_s".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"
#include "virtio/modern.h"
#include "virtio/virtio_component.h"

namespace pv {
class BusMaster;
}

namespace mfw_virtio {

class VirtioPCI : public VirtioComponent {
public:
    using DeviceMaker = std::function<std::unique_ptr<VirtioDevice>(
        VirtioPCI&, pv::RandomContextTransactionGenerator*, const mfw::Params&)>;

    VirtioPCI(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
              const DeviceMaker& makeDevice);
    ~VirtioPCI() override;

    // No register window and no debug view; terminate has nothing of its own to undo.
    void setupTransport() override {}
    // MSI-X off, the vectors none.
    void resetTransport() override;

    void raiseInterrupt(uint32_t index) override;
    void lowerInterrupt() override;
    void deviceMessage(int severity, const std::string& text) override;

    // No register window, so no debug view either.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override { return nullptr; }

    void setInfo(uint64_t value);
    bool msixEnabled() const { return msixEnabled_; }

private:

    mfw::Signal msix_[2];
    mfw::ValuePort64 info_s_;
    uint64_t info_ = 0;
    bool msixEnabled_ = false;
    // No register sets them; with MSI-X on and these at 0xFFFF nothing is delivered.
    uint16_t queueVector = 0xFFFF, configVector = 0xFFFF;
};

} // namespace mfw_virtio
