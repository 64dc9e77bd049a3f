#include "memory/ram_device.h"

#include <cstring>
#include <vector>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties ramProperties() {
    gen::ShellProperties p;
    p.componentName = "RAMDevice";
    p.componentType = "Peripheral";
    p.description = "RAM device, can be dynamic or static ram.";
    p.documentationFile = "RAMDevice.pdf";
    return p;
}
} // namespace

Component__RAMDevice::Component__RAMDevice(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params)
    : gen::ComponentShell("RAMDevice", name, context, params, ramProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    size_ = uintParameter("size");
    // The child's size is always the RAM's.
    mfw::ComponentBase* slave = createChild("bus_slave", {{"size", std::to_string(size_)}});
    slave_ = slave;
    finishControl();
    publishPort("pvbus", &pvbus);
    pvbus.connectTo(slave->findPort("pvbus_s"));
    control.connectTo(slave->findPort("control"));
    reapplyParameters();
}

Component__RAMDevice::~Component__RAMDevice() = default;

std::unique_ptr<mfw::HUVEBase> Component__RAMDevice::createDebugObject() {
    return std::make_unique<Component__RAMDevice_HUVE>(this, context());
}

void Component__RAMDevice::initCode() {
    forwardInit();
    ownControl_.connectTo(slave_->findPort("control"));
    ownControl_.setFillPattern(static_cast<uint32_t>(uintParameter("fill1")),
                              static_cast<uint32_t>(uintParameter("fill2")));
    ownControl_.setAccess(0, size_, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    if (mfw::HUVEBase* huve = debugObject()) {
        checkpoint_ = std::make_unique<pv::PVBusSlaveMemoryCP>(huve);
        checkpoint_->setControlPort(&ownControl_);
        vrtapi::CAInterfaceRegistry& registry = huve->interfaceRegistry();
        uint32_t revision = 0;
        vrtapi::CAInterface* existing = registry.ObtainInterface("CheckpointInterface0", 0, &revision);
        if (!existing || revision == 0) {
            registry.registerInterface("CheckpointInterface0", 0, checkpoint_.get());
            checkpointRegistered_ = true;
        }
    }
}

void Component__RAMDevice::terminateCode() {
    if (checkpointRegistered_ && debugObject()) debugObject()->interfaceRegistry().unregisterInterface("CheckpointInterface0");
    checkpointRegistered_ = false;
    checkpoint_.reset();
    forwardTerminate();
}

uint64_t Component__RAMDevice::debugCopy(uint64_t address, uint8_t* buffer, uint64_t bytes, bool write) {
    if (bytes == 0) return 0;
    if (size_ != 0) address %= size_;
    uint64_t done = 0;
    while (done < bytes) {
        unsigned long end = 0;
        uint8_t* host = nullptr;
        if (write)
            host = control.getWriteStorage(address, &end);
        else
            host = const_cast<uint8_t*>(control.getReadStorage(address, &end));
        if (!host || end <= address) break;
        uint64_t n = end - address;
        if (n > bytes - done) n = bytes - done;
        if (write)
            std::memcpy(host, buffer + done, n);
        else
            std::memcpy(buffer + done, host, n);
        done += n;
        address += n;
        if (size_ != 0) address %= size_;
    }
    return done;
}

mfw::AccessFuncResult Component__RAMDevice::debugWrite(uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                       const uint64_t* values, bool,
                                                       const mfw::HUVEMemAccessInfo& info) {
    uint64_t unit = info.bytesPerUnit ? info.bytesPerUnit : 1;
    uint64_t bytes = uint64_t(count) * unit;
    if (bytes == 0) return 0;
    std::vector<uint8_t> buf(bytes);
    for (uint64_t i = 0; i < count; ++i)
        for (uint64_t b = 0; b < unit; ++b) buf[i * unit + b] = static_cast<uint8_t>(values[i] >> (8 * (b % 8)));
    const bool copied = debugCopy(offset * unit, buf.data(), bytes, true) == bytes;
    return copied ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
}

mfw::AccessFuncResult Component__RAMDevice::debugRead(uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                      uint64_t* values, bool, const mfw::HUVEMemAccessInfo& info) {
    uint64_t unit = info.bytesPerUnit ? info.bytesPerUnit : 1;
    uint64_t bytes = uint64_t(count) * unit;
    if (bytes == 0) return 0;
    std::vector<uint8_t> buf(bytes, 0);
    uint64_t done = debugCopy(offset * unit, buf.data(), bytes, false);
    for (uint64_t i = 0; i < count && (i + 1) * unit <= done; ++i) {
        uint64_t v = 0;
        for (uint64_t b = 0; b < unit && b < 8; ++b) v |= uint64_t(buf[i * unit + b]) << (8 * b);
        values[i] = v;
    }
    return done == bytes ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(RAMDevice, Quorvel_Top_NMS::Component__RAMDevice);
