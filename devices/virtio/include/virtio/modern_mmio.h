// The virtio MMIO transport on the component shell: the register block, version 2 (or 1 with
// "transport"=legacy), the device's configuration space from 0x100, the "intr" line, a bus
// master for target memory ("virtio_m") and the registers as debug registers (a debugger's
// write has the driver's effects). The component owns its device and deletes it after
// terminate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"
#include "virtio/modern.h"
#include "virtio/virtio_component.h"

namespace pv {
class BusSlave;
class BusMaster;
} // namespace pv

namespace mfw_virtio {

class VirtioMMIO;

// The transport's debug register view: target "Virtio<device type>MMIO", version "0.11.34", one
// group "Default" of the transport's registers (read with debug visibility, written with the
// driver's effects).
class VirtioMMIODeviceHUVE : public gen::GeneratedHUVE {
public:
    VirtioMMIODeviceHUVE(VirtioMMIO& component, mfw::SimulationContext* context);
};

class VirtioMMIO : public VirtioComponent {
public:
    using DeviceMaker = std::function<std::unique_ptr<VirtioDevice>(
        VirtioMMIO&, pv::RandomContextTransactionGenerator*, const mfw::Params&)>;

    struct QueueRegisters {
        uint64_t desc = 0, avail = 0, used = 0;
        uint16_t num = 0;
        uint32_t alignOrReady = 0;
    };

    // The transport's name at the end of a device type's name ("VirtioNetMMIO").
    static constexpr const char* kShortName = "MMIO";

    VirtioMMIO(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
               const DeviceMaker& makeDevice);
    ~VirtioMMIO() override;

    // The transport registers, then resetTransport().
    void resetCode(int level) override;
    // The register window ("bus_slave") and the debug view, made at init; terminate leaves them.
    void setupTransport() override;
    void resetTransport() override {}
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    // The view made by setupTransport.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // The feature registers' fields name bits of the whole 64-bit value.
    uint64_t fieldValue(uint32_t address) override;
    void fieldValueWritten(uint32_t address, uint64_t value) override;

    // VirtioTransport
    void raiseInterrupt(uint32_t index) override;
    void lowerInterrupt() override;
    void deviceMessage(int severity, const std::string& text) override;

    // The bus's view: OK or ABORT.
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    // One register (offset below 0x100) as the bus or a debugger reads or writes it; false:
    // not a register of this transport, or not readable / writable that way.
    bool readRegister(uint32_t offset, uint32_t& value, bool debug);
    bool writeRegister(uint32_t offset, uint32_t value);

    bool enabled() const { return enabled_; }
    uint32_t windowSize() const { return window_; }
    static constexpr uint32_t kVendorId = 0x76564551;

private:
    void resetRegisters();
    QueueRegisters* selected();
    // Whether `offset` is a register of this transport (the register table, read once).
    bool isRegister(uint32_t offset) const;

    uint64_t registers_ = 0; // bit i: offset 4 * i
    bool enabled_;
    uint32_t window_ = 0x400;
    pv::Device devicePort_;
    pv::BusSlave* slave_ = nullptr;

    std::vector<QueueRegisters> queueRegisters;
    uint32_t queueSel = 0;
    bool queueSelValid = false;
    uint32_t deviceFeaturesSel = 0, driverFeaturesSel = 0;
    uint32_t lastNotify = 0, lastAck = 0;
    uint32_t pageShift_ = 12;
};


// The factories of the board composition.
mfw::ComponentFactory* makeEntropyDeviceFactory();

} // namespace mfw_virtio
