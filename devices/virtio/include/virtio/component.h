// The legacy virtio components on the component shell: "VirtioBlockDevice" (legacy MMIO
// window), "VirtioPCIBlockDevice" (legacy PCI window, MSI-X lines) and "VirtioP9Device" (the
// 9P2000.L server). One class with options: a bus slave for the register window, a bus master
// for target memory ("virtio_m"), the interrupt lines, and the device's registers as debug
// registers (a debugger's QueueNotify starts queue processing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"
#include "virtio/legacy.h"
#include "virtio/debug_shell.h"
#include "virtio/trace.h"

namespace pv {
class BusSlave;
class BusMaster;
} // namespace pv

namespace mfw_virtio {

class LegacyVirtioComponent : public gen::ComponentShell {
public:
    enum class Kind { BlockMmio, BlockPci, P9 };
    LegacyVirtioComponent(const char* type, Kind kind, const char* name, mfw::SimulationContext* context,
                          const mfw::Params& params);
    ~LegacyVirtioComponent() override;

    // A platform reset leaves the device, its queue and its image as they are.
    void resetCode(int level) override { forwardReset(level); }
    // The block devices' trace sources join the component's trace interface.
    void initCode() override;
    void terminateCode() override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    // A register the device refuses (an unrecognised write, a page size that is no power of two)
    // fails for the debugger.
    bool registerReadChecked(uint32_t address, uint32_t& value) override;
    bool registerWriteChecked(uint32_t address, uint32_t value) override;
    void serialize(const char* name, cp::SerializationInterface* s) override;
    // The debug interface of the type, which carries the checkpoint.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    Device& device() { return *device_; }
    VirtioModel& model() { return *model_; }
    Kind kind() const { return kind_; }
    LegacyTrace* trace() const { return model_->tracer(); }
    DeviceComponentOniv* debugShell() const { return shell_.get(); }

private:
    Kind kind_;
    pv::Bus pvbus_;
    pv::Device devicePort_;
    mfw::Signal intr_;
    mfw::Signal msix_[2];
    mfw::ValuePort64 info_;
    pv::TransactionMasterControl masterControl_;
    pv::BusSlave* slave_ = nullptr;
    pv::BusMaster* master_ = nullptr;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    std::unique_ptr<VirtioModel> model_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<DeviceComponentOniv> shell_;
};

// "VirtioBlockDevice" (legacy MMIO window) or, with `pci_transport`, "VirtioPCIBlockDevice"
// (legacy PCI window, MSI-X lines).
class BlockDeviceComponent : public LegacyVirtioComponent {
public:
    BlockDeviceComponent(const char* instanceName, mfw::SimulationContext* context, const mfw::Params& parameters,
                         bool pci_transport);
};

// "VirtioP9Device": the 9P2000.L server over a host directory.
class P9DeviceComponent : public LegacyVirtioComponent {
public:
    P9DeviceComponent(const char* instanceName, mfw::SimulationContext* context, const mfw::Params& parameters);
};

// Describes and creates one of the two block types.
class BlockDeviceComponentFactory : public gen::DescribedFactory {
public:
    explicit BlockDeviceComponentFactory(bool pci_transport);
    mfw::ComponentBase* instantiate(const std::string& instanceName, mfw::SimulationContext* context,
                                    const mfw::Params& parameters) override;

private:
    bool pci_transport;
};

class P9DeviceComponentFactory : public gen::DescribedFactory {
public:
    P9DeviceComponentFactory();
    mfw::ComponentBase* instantiate(const std::string& instanceName, mfw::SimulationContext* context,
                                    const mfw::Params& parameters) override;
};

// The three types' factories (the board composition's creators).
mfw::ComponentFactory* makeBlockDeviceComponentFactory();
mfw::ComponentFactory* makePCIBlockDeviceComponentFactory();
mfw::ComponentFactory* makeP9DeviceComponentFactory();

// Keeps the factory registrations in a test executable.
void linkModels();

} // namespace mfw_virtio
