/*
 * Publishes a device's registers to debuggers in two ways and ties its state into checkpoints.
 * listRegisters walks a static table and hands groups, registers and fields to overridable hooks:
 * DeviceComponentHUVE collects them in a local table, DeviceComponentOniv turns them into
 * debug-server resources. Accesses through those resources come back by id, are mapped to an
 * offset and go to the device's readRegister and writeRegister with debug set. On the Oniv side,
 * connect has to succeed first; until then its hooks return without effect.
 */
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
#include "virtioregisters_registers.h"
#include "vrtapi/ca_interface_registry.h"

namespace mfw_virtio {

namespace {

// A null context or registry gives nullptr, which connect takes as having no debug server to join,
// and it then returns without a message.
oniv::r0master::OnivConnectionInterface* connectionOf(mfw::SimulationContext* context) {
    vrtapi::CAInterfaceRegistry* registry = context ? context->getGlobalInterface() : nullptr;
    if (!registry) return nullptr;
    return oniv::getOnivConnectionInterface(
        mfw::obtainComponentInterface(registry, "huveSimulation", oniv::CAOnivInterface::IFNAME(), 0));
}

} // namespace

// The order matters to the hooks: a register comes right before its own fields, because addField
// attaches to the register added last.
void DeviceComponentDebugIf::listRegisters() {
    addRegisterGroup("Default", "");
    for (const regs::Row& r : regs::kRows) {
        // A row whose writes store no bits is read-only.
        addRegister(r.name, r.offset, r.width, r.text, r.writeMask == 0 ? "r" : "");
        // Fields of all rows share one flat array, and a row names its slice: firstField 5 with
        // fieldCount 3 takes entries 5, 6 and 7, and a fieldCount of 0 adds none.
        for (uint32_t k = r.firstField; k < uint32_t(r.firstField) + r.fieldCount; ++k)
            addField(regs::kFields[k].name, regs::kFields[k].lsb, regs::kFields[k].width, regs::kFields[k].text, "r");
    }
}

void DeviceComponentCP::serialize(cp::StreamInterface*, int32_t) { device.serialize(openStream("root")); }

// Builds the traits for a type and version once and returns the same object on later calls with
// that pair. The traits hold bare character pointers, so both the traits and their texts are kept
// in statics until the program ends.
const gen::HUVETraits& debugTraitsOf(const std::string& typeName, const std::string& version) {
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<gen::HUVETraits>> kept;
    // Each string sits in its own allocation because a short string keeps its characters inside
    // the object. Growing the vector then moves the owning pointers and leaves the characters
    // where they are.
    static std::vector<std::unique_ptr<std::string>> texts;
    std::unique_ptr<gen::HUVETraits>& t = kept[{typeName, version}];
    if (!t) {
        // Each cut to 1023 characters, as the interface's fields hold them.
        texts.push_back(std::make_unique<std::string>(typeName.substr(0, 1023)));
        // Stays valid across the next push_back, for the reason given at texts.
        const char* type = texts.back()->c_str();
        texts.push_back(std::make_unique<std::string>(version.substr(0, 1023)));
        t = std::make_unique<gen::HUVETraits>(gen::HUVETraits{type, texts.back()->c_str(), 0, 0xFFFFFFFFu});
    }
    return *t;
}

DeviceComponentHUVE::DeviceComponentHUVE(mfw::ComponentBase* owner, mfw::SimulationContext* context, Device& device,
                                         const std::string& typeName, const std::string& version)
    : gen::GeneratedHUVE(debugTraitsOf(typeName, version), owner, context), DeviceComponentDebugIf(device),
      checkpoint_(std::make_unique<DeviceComponentCP>(device, this)) {
    interfaceRegistry().registerInterface("CheckpointInterface0", 0, checkpoint_.get());
}

// The interface is withdrawn from the registry before the checkpoint object is destroyed, so the
// registry never holds a pointer to a dead object. Keep this order.
DeviceComponentHUVE::~DeviceComponentHUVE() {
    interfaceRegistry().unregisterInterface("CheckpointInterface0");
    checkpoint_.reset();
}

// The table is emptied first, so a repeated call rebuilds it instead of listing every register
// twice.
void DeviceComponentHUVE::describeRegisters() {
    table_.clear();
    listRegisters();
}

void DeviceComponentHUVE::addRegisterGroup(const char* name, const char*) { group_ = name; }

// listRegisters passes "r" or an empty text, so its registers get code 1 or 0 here.
void DeviceComponentHUVE::addRegister(const char* name, uint32_t offset, uint32_t bitWidth,
                                      const char* description, const std::string& access) {
    // 1 read-only, 2 write-only, 0 read-write.
    const uint32_t code = access == "r" ? 1u : access == "w" ? 2u : 0u;
    table_.push_back({name, offset, bitWidth, description, code});
}

void DeviceComponentHUVE::addField(const char* name, uint32_t lowestBit, uint32_t bitWidth,
                                   const char* description, const std::string& access) {
    // A field with no register before it is dropped; back() on an empty vector would be undefined.
    if (table_.empty()) return;
    // Writable for "r" and "w": a debugger may write every field; the device decides what it does.
    const int32_t attribute = access == "r" || access == "w" ? 0 : 1;
    table_.back().fields.push_back({name, lowestBit, bitWidth, description, attribute});
}

// The device keeps a plain pointer to this object and asks it for resource ids whenever it reports
// an access, so the destructor has to take the pointer back.
DeviceComponentOniv::DeviceComponentOniv(Device& device) : DeviceComponentDebugIf(device) {
    device.setRegisterView(this);
}

// The device is detached first, so a register access can no longer reach this view or its emitters
// while they go away. The builder, obtained from the instance's services, is released before the
// instance.
DeviceComponentOniv::~DeviceComponentOniv() {
    device.setRegisterView(nullptr);
    device.setRegisterEvents(nullptr, nullptr);
    lastRegister_.reset();
    instance_.reset();
}

// Joins the debug server under instanceName. THROW_ON_ERROR turns a failed creation into an
// exception, which ends here as a call to refused, if one was given; services_ is then not set by
// this call.
void DeviceComponentOniv::connect(const std::string& instanceName, mfw::SimulationContext* context,
                                  const std::function<void(const std::string&)>& refused) {
    oniv::r0master::OnivConnectionInterface* connection = connectionOf(context);
    if (!connection) return;
    try {
        instance_.reset(new oniv::r0master::OnivInstance(connection, instanceName,
                                                         oniv::r0master::OnivInstance::THROW_ON_ERROR));
    } catch (const std::exception& e) {
        if (refused) refused("no debug-server instance " + instanceName + ": " + e.what());
        return;
    }
    services_ = &instance_->getServices();
    // Maps the resource id back to a register offset. One word is pushed on failure too, a 0
    // beside the error code. Reading with debug set also reaches registers that the bus may not
    // read, such as 0x014, and triggers no breakpoints.
    services_->resourceReadDelegate = [this](const oniv::ResourceEntry& r, oniv::ResourceReadResult& out) {
        auto it = offsets_.find(r.rscId);
        uint32_t v = 0;
        if (it == offsets_.end() || !device.readRegister(it->second, v, true)) {
            out.data.push_back(0);
            return int32_t(oniv::E_error_reading_resource);
        }
        out.data.push_back(v);
        return int32_t(oniv::E_ok);
    };
    // The first word alone is used, cut to 32 bits: 0x100000005 is written as 5. An empty value is
    // refused before data[0] is touched.
    services_->resourceWriteDelegate = [this](const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v) {
        auto it = offsets_.find(r.rscId);
        if (it == offsets_.end() || v.data.empty()) return int32_t(oniv::E_error_writing_resource);
        // A debugger's write has the bus write's effects: QueueNotify serves the queue.
        return device.writeRegister(it->second, uint32_t(v.data[0]), true) ? int32_t(oniv::E_ok)
                                                                           : int32_t(oniv::E_error_writing_resource);
    };
    // Runs after both delegates are in place, so the registers are not listed before they can be
    // served.
    describeRegisters();
}

// The registers are added between the begin and finalize calls of the two events. The device gets
// the new emitters before listRegisters runs; an access to an offset not yet in ids_ yields no
// event.
void DeviceComponentOniv::describeRegisters() {
    if (!services_) return;
    reads_ = std::make_unique<oniv::RegisterEventEmitter>(instance_.get());
    writes_ = std::make_unique<oniv::RegisterEventEmitter>(instance_.get());
    services_->beginRegisterReadEvent("Virtio_REG_READ", reads_.get());
    services_->beginRegisterWriteEvent("Virtio_REG_WRITE", writes_.get());
    device.setRegisterEvents(reads_.get(), writes_.get());
    listRegisters();
    // From here addField finds no register and returns, until addRegister makes the next builder.
    lastRegister_.reset();
    services_->finalizeRegisterReadEvents();
    services_->finalizeRegisterWriteEvents();
    services_->breakpoint();
}

void DeviceComponentOniv::addRegisterGroup(const char* name, const char* description) {
    if (services_) services_->beginResourceGroup(name, description);
}

void DeviceComponentOniv::addRegister(const char* name, uint32_t offset, uint32_t bitWidth,
                                      const char* description, const std::string& access) {
    if (!services_) return;
    // The register offset is the resource's address offset, as debuggers list it.
    lastRegister_ = std::make_unique<oniv::OnivInstanceServices::RegisterBuilder>(
        services_->addRegister(name, bitWidth, description, offset));
    (*lastRegister_)->rwMode = access;
    const uint64_t id = (*lastRegister_)->rscId;
    // The two maps are inverses and must be filled together: the device's reports go from offset
    // to id, the delegates from id to offset. A register at 0x010 with id 7 gives ids_[0x010] = 7
    // and offsets_[7] = 0x010.
    ids_[offset] = id;
    offsets_[id] = offset;
}

void DeviceComponentOniv::addField(const char* name, uint32_t lowestBit, uint32_t bitWidth,
                                   const char* description, const std::string& access) {
    if (!lastRegister_) return;
    auto field = lastRegister_->addField(name, lowestBit, bitWidth, description);
    field->rwMode = access;
}

// An offset that was not listed gives kNoResource, on which reportRead and reportWrite return
// without an event.
uint64_t DeviceComponentOniv::resourceIdOf(uint32_t offset) const {
    auto it = ids_.find(offset);
    return it == ids_.end() ? kNoResource : it->second;
}

} // namespace mfw_virtio
