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
    : VirtioComponent(type, name, context, params, propertiesOf(type)) {
    createDmaMaster();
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

// The device leaves while the transport it calls is whole.
VirtioPCI::~VirtioPCI() { device_.reset(); }

void VirtioPCI::resetTransport() {
    info_ = 0;
    msixEnabled_ = false;
    queueVector = configVector = 0xFFFF;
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
    uint16_t vector = configVector;
    if (index != kConfigInterrupt) {
        if (!device_->queue(index)) return;
        vector = queueVector;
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
