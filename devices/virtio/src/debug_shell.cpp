#include "virtio/debug_shell.h"

#include <exception>

// The registers, events and breakpoints are served by the debug server's instance services:
// its client headers only, as the cache's tables are.
#include "dbgsrv/event_stream.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_breakpoint.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "mfw/component_interface.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

namespace mfw_virtio {

namespace {

oniv::r0master::OnivConnectionInterface* connectionOf(mfw::SimulationContext* context) {
    vrtapi::CAInterfaceRegistry* registry = context ? context->getGlobalInterface() : nullptr;
    if (!registry) return nullptr;
    return oniv::getOnivConnectionInterface(
        mfw::obtainComponentInterface(registry, "huveSimulation", oniv::CAOnivInterface::IFNAME(), 0));
}

} // namespace

DeviceComponentOniv::DeviceComponentOniv(Device& device, mfw::SimulationContext* context, const std::string& path,
                                       const std::vector<gen::ShellRegister>& registers,
                                       const std::function<void(const std::string&)>& refused)
    : device_(device) {
    oniv::r0master::OnivConnectionInterface* connection = connectionOf(context);
    if (!connection) return;
    const std::string name = "component." + path;
    try {
        instance_.reset(new oniv::r0master::OnivInstance(connection, name, oniv::r0master::OnivInstance::THROW_ON_ERROR));
    } catch (const std::exception& e) {
        if (refused) refused("no debug-server instance " + name + ": " + e.what());
        return;
    }
    reads_ = std::make_unique<oniv::RegisterEventEmitter>(instance_.get());
    writes_ = std::make_unique<oniv::RegisterEventEmitter>(instance_.get());
    oniv::OnivInstanceServices& s = instance_->getServices();
    s.resourceReadDelegate = [this](const oniv::ResourceDescription& r, oniv::ResourceReadResult& out) {
        auto it = offsets_.find(r.rscId);
        uint32_t v = 0;
        if (it == offsets_.end() || !device_.readRegister(it->second, v, true)) {
            out.data.push_back(0);
            return int32_t(oniv::E_error_reading_resource);
        }
        out.data.push_back(v);
        return int32_t(oniv::E_ok);
    };
    s.resourceWriteDelegate = [this](const oniv::ResourceDescription& r, const oniv::ResourceWriteValue& v) {
        auto it = offsets_.find(r.rscId);
        if (it == offsets_.end() || v.data.empty()) return int32_t(oniv::E_error_writing_resource);
        // A debugger's write has the bus write's effects: QueueNotify serves the queue.
        return device_.writeRegister(it->second, uint32_t(v.data[0]), true) ? int32_t(oniv::E_ok)
                                                                            : int32_t(oniv::E_error_writing_resource);
    };
    s.beginRegisterReadEvent("Virtio_REG_READ", reads_.get());
    s.beginRegisterWriteEvent("Virtio_REG_WRITE", writes_.get());
    s.beginResourceGroup("Default", "");
    for (const gen::ShellRegister& r : registers) {
        // The register offset is the resource's address offset, as debuggers list it.
        auto b = s.addRegister(r.name, r.bits, r.description, r.offset);
        b->rwMode = r.access == 1 ? "r" : "";
        const uint64_t id = b->rscId;
        ids_[r.offset] = id;
        offsets_[id] = r.offset;
        for (const gen::ShellField& f : r.fields) {
            auto field = b.addField(f.name, f.lsb, f.bits, f.description);
            field->rwMode = "r";
        }
    }
    s.finalizeRegisterReadEvents();
    s.finalizeRegisterWriteEvents();
    s.breakpoint();
    device_.setRegisterEvents(reads_.get(), writes_.get());
    device_.setRegisterView(this);
}

DeviceComponentOniv::~DeviceComponentOniv() {
    device_.setRegisterView(nullptr);
    device_.setRegisterEvents(nullptr, nullptr);
    instance_.reset();
}

uint64_t DeviceComponentOniv::resourceIdOf(uint32_t offset) const {
    auto it = ids_.find(offset);
    return it == ids_.end() ? kNoResource : it->second;
}

} // namespace mfw_virtio
