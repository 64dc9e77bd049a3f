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
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"
#include "virtio/modern.h"

namespace pv {
class BusSlave;
class BusMaster;
} // namespace pv

namespace mfw_virtio {

class VirtioMMIO : public gen::ComponentShell, public VirtioTransport {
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

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    // The feature registers' fields name bits of the whole 64-bit value.
    uint64_t fieldValue(uint32_t address) override;
    void fieldValueWritten(uint32_t address, uint64_t value) override;

    // VirtioTransport
    void raiseInterrupt(uint32_t index) override;
    void lowerInterrupt() override;
    bool legacyTransport() const override { return legacy_; }
    bool swapRings() const override { return legacy_ && targetEndian_; }
    void deviceMessage(int severity, const std::string& text) override;

    // The bus's view: OK or ABORT.
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    // One register (offset below 0x100) as the bus or a debugger reads or writes it; false:
    // not a register of this transport, or not readable / writable that way.
    bool readRegister(uint32_t offset, uint32_t& value, bool debug);
    bool writeRegister(uint32_t offset, uint32_t value);

    VirtioDevice& device() { return *device_; }
    bool enabled() const { return enabled_; }
    uint32_t windowSize() const { return window_; }
    static constexpr uint32_t kVendorId = 0x76564551;

private:
    void resetRegisters();
    QueueRegisters* selected();
    // Whether `offset` is a register of this transport (the register table, read once).
    bool isRegister(uint32_t offset) const;

    bool legacy_;
    uint64_t registers_ = 0; // bit i: offset 4 * i
    bool enabled_;
    bool targetEndian_;
    uint32_t window_ = 0x400;
    pv::Bus pvbus_;
    pv::Device devicePort_;
    mfw::Signal intr_;
    pv::TransactionMasterControl masterControl_;
    pv::BusSlave* slave_ = nullptr;
    pv::BusMaster* master_ = nullptr;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    std::unique_ptr<VirtioDevice> device_;

    std::vector<QueueRegisters> queueRegisters_;
    uint32_t queueSel_ = 0;
    bool queueSelValid_ = false;
    uint32_t deviceFeaturesSel_ = 0, driverFeaturesSel_ = 0;
    uint32_t lastNotify_ = 0, lastAck_ = 0;
    uint32_t pageShift_ = 12;
};

// "transport" names the legacy register map (any case).
bool legacyTransportRequested(const mfw::Params& params);

// The factories of the board composition.
mfw::ComponentFactory* makeEntropyDeviceFactory();

} // namespace mfw_virtio
