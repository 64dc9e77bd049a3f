#include "virtio/modern_pci.h"

#include "pv/bus_master.h"
#include "virtio/modern_mmio.h"

namespace mfw_virtio {

namespace {

gen::ShellProperties propertiesOf(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    return p;
}

} // namespace

VirtioPCI::VirtioPCI(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                     const DeviceMaker& makeDevice)
    : gen::ComponentShell(type, name, context, params, propertiesOf(type)), legacy_(legacyTransportRequested(params)),
      targetEndian_(boolParameter("target_endian")) {
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("dma_master", new pv::BusMaster(childInstanceName("dma_master"), context)));
    masterControl_.connectTo(master_->control);
    generator_ = masterControl_.createRandomContextTransactionGenerator();
    device_ = makeDevice(*this, generator_, params);
    finishControl();
    info_s_.setValue.bindFunction([this](unsigned long v) { setInfo(v); });
    publishPort("pvbus", &pvbus_);
    publishPort("virtio_m", &master_->pvbus_m);
    publishPort("intr", &intr_);
    publishPortArrayElement("msixintr", &msix_[0], 0);
    publishPortArrayElement("msixintr", &msix_[1], 1);
    publishPort("info_s", &info_s_);
    reapplyParameters();
}

VirtioPCI::~VirtioPCI() = default;

void VirtioPCI::initCode() {
    device_->init();
    forwardInit();
}

void VirtioPCI::resetCode(int level) {
    resetTransport();
    forwardReset(level);
}

void VirtioPCI::terminateCode() {
    device_->terminateDevice();
    forwardTerminate();
}

void VirtioPCI::resetTransport() {
    info_ = 0;
    msixEnabled_ = false;
    queueVector_ = configVector_ = 0xFFFF;
}

void VirtioPCI::setInfo(uint64_t value) {
    info_ = value;
    msixEnabled_ = (value & 1) != 0;
}

void VirtioPCI::raiseInterrupt(uint32_t index) {
    if (!msixEnabled_) {
        if (!intr_.setValue.isUnbound()) intr_.setValue(mfw::Signal::Set);
        return;
    }
    uint16_t vector = configVector_;
    if (index != kConfigInterrupt) {
        if (!device_->queue(index)) return;
        vector = queueVector_;
    }
    if (vector > 1 || msix_[vector].setValue.isUnbound()) return;
    msix_[vector].setValue(mfw::Signal::Set);
    msix_[vector].setValue(mfw::Signal::Clear);
}

void VirtioPCI::lowerInterrupt() {
    if (!msixEnabled_ && !intr_.setValue.isUnbound()) intr_.setValue(mfw::Signal::Clear);
}

void VirtioPCI::deviceMessage(int severity, const std::string& text) {
    const std::string path = getHierarchicalName();
    const size_t dot = path.find('.');
    message((dot == std::string::npos ? path : path.substr(dot + 1)) + ": " + text + "\n", severity);
}

} // namespace mfw_virtio
