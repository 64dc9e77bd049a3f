// The legacy virtio component's own debug-server instance ("component." and its path): the
// device's eighteen MMIO registers as resources (a debugger's access has a bus access's effects),
// the "Virtio_REG_READ" and "Virtio_REG_WRITE" register events and the register breakpoints,
// which bus accesses hit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The debug server's instance services hold the register resources the shell adds: its client
// headers only.
#include "dbgsrv/instance_services.h"
#include "cp/checkpoint.h"
#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "virtio/legacy.h"

namespace mfw {
class SimulationContext;
}
namespace oniv {
class RegisterEventEmitter;
namespace r0master {
class OnivInstance;
}
} // namespace oniv

namespace mfw_virtio {

// A debug interface's target name and version, kept for as long as any interface may show them.
const gen::HUVETraits& debugTraitsOf(const std::string& typeName, const std::string& version);

// What both debug shells share: the device and the one list of its register descriptions,
// which each shell turns into its own register table.
class DeviceComponentDebugIf {
public:
    explicit DeviceComponentDebugIf(Device& device) : device(device) {}
    virtual ~DeviceComponentDebugIf() = default;

    // Builds the shell's register table.
    virtual void describeRegisters() = 0;
    virtual void addRegisterGroup(const char* name, const char* description) = 0;
    // `access`: "r" or "".
    virtual void addRegister(const char* name, uint32_t offset, uint32_t bitWidth, const char* description,
                             const std::string& access) = 0;
    // A bit field of the register added last.
    virtual void addField(const char* name, uint32_t lowestBit, uint32_t bitWidth, const char* description,
                          const std::string& access) = 0;

    // Group "Default", then the eighteen registers with their fields, in register order.
    void listRegisters();

protected:
    Device& device;
};

// The device's state, its queue's included, as the members of the stream "root".
class DeviceComponentCP : public cp::BaseCheckpoint {
public:
    DeviceComponentCP(Device& device, vrtapi::CAInterface* owner) : cp::BaseCheckpoint(owner), device(device) {}
    void serialize(cp::StreamInterface*, int32_t) override;

private:
    Device& device;
};

// The component's debug interface: the target name and version of its type, the device's
// registers (read and written with the debug flag) and the checkpoint, which it finds under
// "CheckpointInterface0" in its own interface map as long as it lives.
class DeviceComponentHUVE : public gen::GeneratedHUVE, public DeviceComponentDebugIf {
public:
    DeviceComponentHUVE(mfw::ComponentBase* owner, mfw::SimulationContext* context, Device& device,
                        const std::string& typeName, const std::string& version);
    ~DeviceComponentHUVE() override;

    // The register table: what the component shell's debug table is built from.
    void describeRegisters() override;
    void addRegisterGroup(const char* name, const char* description) override;
    void addRegister(const char* name, uint32_t offset, uint32_t bitWidth, const char* description,
                     const std::string& access) override;
    void addField(const char* name, uint32_t lowestBit, uint32_t bitWidth, const char* description,
                  const std::string& access) override;
    const std::vector<gen::ShellRegister>& registerTable() const { return table_; }
    DeviceComponentCP& checkpoint() { return *checkpoint_; }

private:
    std::unique_ptr<DeviceComponentCP> checkpoint_;
    std::vector<gen::ShellRegister> table_;
    std::string group_;
};

class DeviceComponentOniv : public DeviceComponentDebugIf {
public:
    // Becomes the device's register view.
    explicit DeviceComponentOniv(Device& device);
    ~DeviceComponentOniv() override;
    // Joins the debug server as `instanceName` and describes the registers; nothing happens when
    // the context publishes no debug server, and `refused` hears why when the name is taken.
    void connect(const std::string& instanceName, mfw::SimulationContext* context,
                 const std::function<void(const std::string&)>& refused = nullptr);
    oniv::r0master::OnivInstance* instance() const { return instance_.get(); }

    void describeRegisters() override;
    void addRegisterGroup(const char* name, const char* description) override;
    void addRegister(const char* name, uint32_t offset, uint32_t bitWidth, const char* description,
                     const std::string& access) override;
    void addField(const char* name, uint32_t lowestBit, uint32_t bitWidth, const char* description,
                  const std::string& access) override;

    // The resource id of the register described at exactly `offset`; kNoResource for none.
    static constexpr uint64_t kNoResource = ~uint64_t(0);
    uint64_t resourceIdOf(uint32_t offset) const;

private:
    std::unique_ptr<oniv::r0master::OnivInstance> instance_;
    oniv::OnivInstanceServices* services_ = nullptr;
    std::map<uint32_t, uint64_t> ids_;     // register offset -> resource id
    std::map<uint64_t, uint32_t> offsets_; // resource id -> register offset
    std::unique_ptr<oniv::RegisterEventEmitter> reads_, writes_;
    std::unique_ptr<oniv::OnivInstanceServices::RegisterBuilder> lastRegister_;
};

} // namespace mfw_virtio
