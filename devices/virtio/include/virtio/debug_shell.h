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

#include "gen/component_shell.h"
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

class DeviceComponentOniv {
public:
    // No instance when the context publishes no debug server or the name is taken (`refused`
    // hears why).
    DeviceComponentOniv(Device& device, mfw::SimulationContext* context, const std::string& path,
                       const std::vector<gen::ShellRegister>& registers,
                       const std::function<void(const std::string&)>& refused);
    ~DeviceComponentOniv();
    oniv::r0master::OnivInstance* instance() const { return instance_.get(); }

    // The resource id of the register described at exactly `offset`; kNoResource for none.
    static constexpr uint64_t kNoResource = ~uint64_t(0);
    uint64_t resourceIdOf(uint32_t offset) const;

private:
    Device& device_;
    std::unique_ptr<oniv::RegisterEventEmitter> reads_, writes_;
    std::unique_ptr<oniv::r0master::OnivInstance> instance_;
    std::map<uint32_t, uint64_t> ids_;     // register offset -> resource id
    std::map<uint64_t, uint32_t> offsets_; // resource id -> register offset
};

} // namespace mfw_virtio
