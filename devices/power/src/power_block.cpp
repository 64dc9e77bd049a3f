#include "power/power_block.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "pv/bus_decoder.h"

namespace power {

std::string hex(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

const char* stateName(mfw::Signal::State s) { return s == mfw::Signal::Set ? "Set" : "Clear"; }

namespace {
constexpr uint32_t kDiagnosticsId = 0x10000000u;
constexpr uint64_t kWindowSize = 0x10000;

void connect(mfw::Port& a, mfw::Port& b, const std::string& who) {
    if (!a.connectTo(b)) throw std::logic_error(who + ": a port of the register window could not be connected");
}
} // namespace

gen::ShellProperties peripheralProperties(const char* type, const char* description) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = "Peripheral";
    p.description = description;
    p.version = "unreleased";
    return p;
}

PowerBlock::PowerBlock(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                       const gen::ShellProperties& properties, std::vector<gen::ShellRegister> registers)
    : gen::ComponentShell(type, name, context, params, properties, std::move(registers)) {
    diagnostics_ = static_cast<int>(intParameter("diagnostics"));
    // A debugger write has the effects and trace of the one bus write, and no more.
    debugWritesAreBusWrites();
}

void PowerBlock::parameterWritten(uint32_t id) {
    if (id == kDiagnosticsId) diagnostics_ = static_cast<int>(intParameter("diagnostics"));
    parametersChanged();
}

void PowerBlock::createWindow(Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& control) {
    control.setName("tmp_addressmap_control");
    control.setParent(this);
    windowControl_ = &control;
    decoder_ = dynamic_cast<pv::BusDecoder*>(createChild("busdecoder"));
    if (!decoder_) throw std::logic_error(getHierarchicalName() + ": child 'busdecoder' is not a bus decoder");
    slave_ = createChild("pvbusslave", {{"size", std::to_string(kWindowSize)}});
}

void PowerBlock::connectWindow(mfw::Port& pvbus_s) {
    const std::string me = getHierarchicalName();
    bindRegisterDevice(device_);
    connect(pvbus_s, decoder_->pvbus_s, me);
    mapWindowRange(0x0, kWindowSize - 1, 0x0, slave_->findPort("pvbus_s"));
    connect(slave_->findPort("device"), device_, me);
}

void PowerBlock::mapWindowRange(uint64_t first, uint64_t last, uint64_t targetFirst, mfw::Port& target) {
    windowControl_->connectTo(decoder_->pvbus_m_range);
    mfw::Port* range = windowControl_->mapRange.invokeA(first, last, targetFirst, targetFirst + (last - first));
    if (range) connect(*range, target, getHierarchicalName());
    windowControl_->disconnectFrom(decoder_->pvbus_m_range);
    if (!range) throw std::logic_error(getHierarchicalName() + ": the window decoder refused a range");
}

void PowerBlock::line(const char* text) const {
    if (diagnostics_ <= 3) return;
    std::cout << getInstancePath() << text << std::endl;
}

void PowerBlock::stateLine(const char* before, mfw::Signal::State s, const char* after) const {
    if (diagnostics_ <= 3) return;
    std::cout << getInstancePath() << before << stateName(s) << after << std::endl;
}

void PowerBlock::info(const std::string& text) { message(text, 1); }

void PowerBlock::traceRead(uint32_t offset) {
    if (diagnostics_ == 4) info(getInstancePath() + ": read from " + hex(offset) + "\n");
}

void PowerBlock::traceWrite(uint32_t offset, uint32_t value) {
    if (diagnostics_ == 4) info(getInstancePath() + ": write of " + hex(value) + " to " + hex(offset) + "\n");
}

void PowerBlock::invalidRead(uint32_t offset) {
    message(getInstancePath() + ": Read access error: Invalid address 0x" + hex(offset) + "\n", 0);
}

void PowerBlock::invalidWrite(uint32_t offset) {
    message(getInstancePath() + ": Write access error: Invalid address 0x" + hex(offset) + "\n", 0);
}

} // namespace power
