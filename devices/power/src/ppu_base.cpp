/*
 * Provides the common shell of a power policy unit: a register map reached from the bus and from a
 * debug view, with trace events that record the accesses. Bus transactions and debug hooks both
 * end in readRegister and writeRegister, which look up the offset, refuse what the register's
 * access kind forbids and fire a trace event. A derived unit fills the map with addRegister and
 * then has the debug view populated from it. Reset restores the registers first and then calls
 * onReset, so that a derived unit can lay its configured defaults over them.
 */
#include "power/ppu.h"

#include <cstring>
#include <stdexcept>

#include "mfw/component_trace.h"
#include "pv/bus_slave.h"
#include "vrtapi/huve_types.h"

namespace power {

// The framework's readers, as the debug view reads the same texts back; a name the map lacks
// (or, for a boolean, a text that is no boolean word) leaves the member as it is.
void readParam(const mfw::Params& params, const char* name, uint32_t& member) {
    ParameterEntry(params, name).getUInt32(member);
}

void readParam(const mfw::Params& params, const char* name, bool& member) {
    ParameterEntry(params, name).getBool(member);
}

void readParam(const mfw::Params& params, const char* name, std::string& member) {
    ParameterEntry(params, name).getString(member);
}

} // namespace power

namespace PPUBaseNS {

using power::readParam;

void TraceRegRead::defineFields() {
    defaultNameAndDescription("PPU_RegRead",
                              "DISPLAY PPU Register Offset: %{REG_OFFSET} Value: %{VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register read.", 0, 8);
    addField("VALUE", "Read Value from the register.", 0, 4);
    addField("REG_NAME", "The name of the register read.", 5, 0, 64);
}

// The fields stand in the order of fire's arguments in writeRegister: offset, value before, value
// after, name. A change to one order has to be made in the other as well.
void TraceRegWrite::defineFields() {
    defaultNameAndDescription("PPU_RegWrite", "DISPLAY PPU Register Offset: %{REG_OFFSET} Updated: From value "
                                              "%{VALUE} To value %{UPDATED_VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register updated.", 0, 8);
    addField("VALUE", "Old Value in the register.", 0, 4);
    addField("UPDATED_VALUE", "New Value in the register.", 0, 4);
    addField("REG_NAME", "The name of the register updated.", 5, 0, 64);
}

void TraceWriteToReadOnlyRegister::defineFields() {
    defaultNameAndDescription("PPU_WriteToReadOnlyRegister",
                              "DISPLAY PPU Register Write to address: %{ADDR} FAILED as the register is read-only.");
    addField("ADDR", "Address of the accessed register.", 0, 8);
}

void TraceReadToWriteOnlyRegister::defineFields() {
    defaultNameAndDescription("PPU_ReadToWriteOnlyRegister",
                              "DISPLAY PPU Register Read to address: %{ADDR} FAILED as the register is write-only.");
    addField("ADDR", "Address of the accessed register.", 0, 8);
}

// READ picks a word from the pair in the format text, so readRegister fires true to show READ and
// writeRegister fires false to show WRITE.
void TraceAccessToUnimplementedRegister::defineFields() {
    defaultNameAndDescription("PPU_AccessToUnimplementedRegister",
                              "DISPLAY PPU Register %{READ:(WRITE|READ)} to address: %{ADDR} FAILED as the register "
                              "is unimplemented.");
    addField("READ", "Transaction type is read or write.", 2, 1);
    addField("ADDR", "Address of the accessed register.", 0, 8);
}

PPUBase_HUVE::PPUBase_HUVE(PowerPolicyUnitBase* unit, mfw::SimulationContext* context)
    : qzs::HUVEInterface("PPUBase", context), unit_(unit) {
    // The unit refuses a write of a read-only register itself, traced, whoever writes it.
    setDeviceAnswersAccessKinds(true);
}

// Takes the same path as a bus read, so a debugger's read fires the trace events too. A write-only
// or unimplemented register still returns success, with the value 0. The buffer must have room for
// four bytes.
mfw::AccessFuncResult PPUBase_HUVE::readHook(uint32_t id, uint8_t* value, bool) {
    const uint32_t v = unit_->readRegister(id);
    std::memcpy(value, &v, 4);
    return mfw::AccessFuncResult(0);
}

mfw::AccessFuncResult PPUBase_HUVE::writeHook(uint32_t id, uint8_t* value, bool) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    unit_->writeRegister(id, v);
    return mfw::AccessFuncResult(0);
}

// Uses each register's offset as its id, which is what lets the hooks pass the id straight to the
// unit. It lists what the map holds at the time of the call, so it has to run after the last
// addRegister.
void PPUBase_HUVE::populateRegisters() {
    addRegisterGroup("Default", hook(this, &PPUBase_HUVE::readHook), hook(this, &PPUBase_HUVE::writeHook));
    for (const auto& e : unit_->registerMap()) {
        const int a = e.second->access();
        const uint32_t attribute = a == VandaNS::RegisterBase::ReadOnly    ? vrtapi::HUVE_REG_READ_ONLY
                                   : a == VandaNS::RegisterBase::WriteOnly ? vrtapi::HUVE_REG_WRITE_ONLY
                                                                           : vrtapi::HUVE_REG_READ_WRITE;
        addRegister(e.second->name(), static_cast<uint32_t>(e.first), 32, e.second->description(), attribute);
    }
}

void PPUBase_HUVE::setTargetName(const char* name) {
    // strncpy writes no terminator when the name fills all 1023 characters, so the last byte is
    // set by hand.
    std::strncpy(features.targetName, name, 1023);
    features.targetName[1023] = '\0';
}

PowerPolicyUnitBase::PowerPolicyUnitBase(const char* name, mfw::SimulationContext* context,
                                         const mfw::Params& params)
    : mfw::ComponentWithSchedulerAccess(name, context) {
    readParam(params, "device_channels", device_channels);
    readParam(params, "default_power_state_on", default_power_state_on);
    readParam(params, "func_ret", func_ret);
    readParam(params, "mem_off", mem_off);
    readParam(params, "full_ret", full_ret);
    readParam(params, "mem_ret", mem_ret);
    readParam(params, "dynamic_off", dynamic_off);
    readParam(params, "dynamic_on", dynamic_on);
    readParam(params, "logic_ret", logic_ret);
    readParam(params, "dynamic_warm_reset", dynamic_warm_reset);
    readParam(params, "use_active_signal", use_active_signal);
    readParam(params, "revision", revision_);

    // The window is always 64 KiB, whatever the configuration asks of the slave.
    busSlave_ = pv::BusSlave::create(getHierarchicalName() + ":busslave", context, kWindowSize,
                                     pv::accessWidthCode(8));
    if (!busSlave_) throw std::runtime_error(getHierarchicalName() + ": the register window could not be built");
    addChild(busSlave_);

    publishSlavePort("pvbus_s", &pvbus_s);
    publishSlavePort("standbywfi", &standbywfi);
    publishSlavePort("smpen", &smpen);
    publishSlavePort("wakerequest", &wakerequest);
    publishMasterPort("irq", &irq);
    publishMasterPort("powerdown", &powerdown);
    publishMasterPort("ppuhwstat", &ppuhwstat);
    pvbus_s.connectTo(busSlave_->pvbus_s);
    busSlave_->device.connectTo(device_);

    huve_.reset(new PPUBase_HUVE(this, context));
    addHUVEInterface("", huve_.get());

    // The owner's debug map, and through it debuggers, trace plugins and the owner's parameter
    // filter, find the view under the unit's own name.
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
    controlPort().configure.bindFunction([](const mfw::Params&) {});
    controlPort().reset.bindFunction([this](int) { resetRegisters(); });
    device_.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    // Debug transactions share the functions of ordinary ones, so they too fire traces, and a
    // debug write has the full side effects of a register write.
    device_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    device_.write.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx); });
    device_.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx); });
    standbywfi.setValue.bindFunction([this](mfw::Signal::State s) { onStandbyWfi(s); });
    smpen.setValue.bindFunction([this](mfw::Signal::State s) { smpenAsserted = s == mfw::Signal::Set; });
    wakerequest.setValue.bindFunction([this](mfw::Signal::State s) { onWakeRequest(s); });
    ppuhwstat.setValue.bindFunction([](unsigned int) {});

    describeAndAdd(huve_->componentTrace(), traceRegRead_, traceRegWrite_, traceWriteRO_, traceReadWO_,
                   traceUnimplemented_);
}

// The body runs before the members are destroyed, so the view is removed while huve_ still exists.
// The empty name matches the one given to addHUVEInterface.
PowerPolicyUnitBase::~PowerPolicyUnitBase() { removeHUVEInterface(""); }

// The map stores plain pointers and this class deletes none of them, so a register must live as
// long as the unit uses it. emplace keeps the first entry when an offset is added twice.
void PowerPolicyUnitBase::addRegister(uint64_t offset, VandaNS::RegisterBase* reg) { map_.emplace(offset, reg); }

uint32_t PowerPolicyUnitBase::readRegister(uint64_t offset) {
    auto it = map_.find(offset);
    if (it == map_.end()) {
        traceUnimplemented_.fire(true, offset);
        return 0;
    }
    if (it->second->access() == VandaNS::RegisterBase::WriteOnly) {
        traceReadWO_.fire(offset);
        return 0;
    }
    const uint32_t v = it->second->read();
    traceRegRead_.fire(offset, v, it->second->name());
    return v;
}

void PowerPolicyUnitBase::writeRegister(uint64_t offset, uint32_t value) {
    auto it = map_.find(offset);
    if (it == map_.end()) {
        traceUnimplemented_.fire(false, offset);
        return;
    }
    VandaNS::RegisterBase* r = it->second;
    if (r->access() == VandaNS::RegisterBase::ReadOnly) {
        traceWriteRO_.fire(offset);
        return;
    }
    // The old value is fetched first and the register is read again after the write, because a
    // register may store something other than what was written. Where writing ones clears bits, a
    // write of 0x4 to 0x6 is traced as 0x6 to 0x2.
    const uint32_t before = r->read();
    r->write(value);
    traceRegWrite_.fire(offset, before, r->read(), r->name());
}

pv::Tx_Result PowerPolicyUnitBase::busRead(pv::ReadTransaction tx) {
    // Only aligned four-byte beats are accepted: address 0x8 passes, while 0x6 leaves 2 after the
    // mask and aborts. The abort comes before the lookup, so it fires no trace event.
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    const uint32_t v = readRegister(tx.getAddress());
    return tx.setData(&v, 4);
}

pv::Tx_Result PowerPolicyUnitBase::busWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    uint32_t v;
    tx.getData(&v, 4);
    writeRegister(tx.getAddress(), v);
    // A write that writeRegister refused still completes as OK on the bus; only the trace shows
    // the refusal.
    return pv::Tx_Result::OK;
}

void PowerPolicyUnitBase::resetRegisters() {
    // A snapshot: a reset hook may not change which registers are reset.
    const std::map<uint64_t, VandaNS::RegisterBase*> snapshot = map_;
    for (const auto& e : snapshot) e.second->reset();
    onReset();
}

} // namespace PPUBaseNS
