/*
 * Implements bus filters that each put a mapper child between a slave port and a master port and
 * answer its remap() callback. The shared base creates the child and binds the callback; each
 * derived constructor adds its own signal ports and then calls connectModifier() to wire the path.
 * A remap() answer can be kept by the mapper and reused for later accesses. The three filters
 * steered by signals therefore attach remap_group to their answers and revoke that group when the
 * state behind them changes. The two squashers carry no such state and just alter the attributes.
 */
#include "interconnect/bus_filters.h"

#include <iostream>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "pv/bus_mapper.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties filterProperties(const char* type, const char* category, const char* description) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = category;
    p.description = description;
    return p;
}

// Compares with Set alone, so any other level counts as off.
bool isSet(mfw::Signal::State s) { return s == mfw::Signal::Set; }
} // namespace

// ---- the shared frame ------------------------------------------------------------------------

BusModifierFilter::BusModifierFilter(const char* type, const char* childName, const char* name,
                                     mfw::SimulationContext* context, const mfw::Params& params,
                                     const gen::ShellProperties& properties)
    : gen::ComponentShell(type, name, context, params, properties) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    // The modifier is the framework's own component, built directly; its parameters are the
    // entries under its name.
    modifier_ = adoptChild(childName, new pv::PVBusMapper(childInstanceName(childName), context, 1, 1,
                                                          childParameters(childName)));
    finishControl();
    // Bound once in the base. The call goes through this, so a request made after construction
    // lands in the remap() of the derived filter.
    bus_modifier_control.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
}

// Each derived constructor calls this last, when its own signals are bound and published, so the
// parameters are reapplied to a fully wired filter.
void BusModifierFilter::connectModifier() {
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    pvbus_s.connectTo(modifier_->findPort("pvbus_s"));
    modifier_->findPort("control").connectTo(bus_modifier_control); // the controller side answers
    modifier_->findPort("pvbus_m").connectTo(pvbus_m);
    reapplyParameters();
}

// ---- squashers -------------------------------------------------------------------------------

Component__PVBusExclusiveSquasher::Component__PVBusExclusiveSquasher(const char* name,
                                                                     mfw::SimulationContext* context,
                                                                     const mfw::Params& params)
    : BusModifierFilter("PVBusExclusiveSquasher", "bus_modifier", name, context, params,
                        filterProperties("PVBusExclusiveSquasher", "Bus",
                                         "Squashes the exclusive attribute on bus transactions")) {
    connectModifier();
}

// The result of a remap() is the index of the mapper's master port. This mapper is built with one,
// so 0 means the access simply continues with its altered attributes.
unsigned Component__PVBusExclusiveSquasher::remap(pv::RemapRequest& request) {
    // The same answer for every address and both directions: the mapper keeps it for the route.
    request.markAddressIndependent();
    request.markDirectionIndependent();
    request.attributes->setBit(pv::TransactionAttributes::EXCLUSIVE, false);
    return 0;
}

Component__PVBusSecureSquasher::Component__PVBusSecureSquasher(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : BusModifierFilter("PVBusSecureSquasher", "bus_modifier", name, context, params,
                        filterProperties("PVBusSecureSquasher", "Bus",
                                         "Squashes the secure attributes on bus transactions")) {
    connectModifier();
}

unsigned Component__PVBusSecureSquasher::remap(pv::RemapRequest& request) {
    // Leaves before any mark or attribute change, so a disabled squasher passes secure and
    // non-secure accesses on as they came.
    if (!boolParameter("enable")) return 0;
    request.markAddressIndependent();
    request.markDirectionIndependent();
    request.attributes->setBit(pv::TransactionAttributes::NON_SECURE, true);
    // Printed when the mapper asks, not per access: once an answer is kept for a route, further
    // accesses on it print nothing. Accesses that were already non-secure are reported too.
    if (intParameter("diagnostics") != 0)
        std::cout << getInstancePath() << ": modified access to non-secure." << std::endl;
    return 0;
}

// ---- address translator ----------------------------------------------------------------------

Component__Vanda2_AddrTran::Component__Vanda2_AddrTran(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : BusModifierFilter("Vanda2_AddrTran", "translator", name, context, params,
                        filterProperties("Vanda2_AddrTran", "Component", "Address Translator for Fenmoor Subsystem")) {
    enable.setValue.bindFunction([this](mfw::Signal::State s) { enableSetValue(s); });
    address_bits.setValue.bindFunction([this](unsigned int v) { addressBitsSetValue(v); });
    publishPort("enable", &enable);
    publishPort("address_bits", &address_bits);
    connectModifier();
}

// Leaves translation off with zero high bits, whatever the signals said before. Nothing is revoked
// when the state already has these values, since kept answers then still hold.
void Component__Vanda2_AddrTran::initCode() {
    // Routes decided before init must not outlive the reset of the state.
    if (enable_state != mfw::Signal::Clear || high_address_bits != 0) remap_group.revokeAll();
    enable_state = mfw::Signal::Clear;
    high_address_bits = 0;
    forwardInit();
}

// Gives the complete translated address, where remap() gives just the page. With a window of
// 0x40000000 to 0x40FFFFFF and address_bits 0x80, address 0x40125678 becomes 0x00120000 |
// 0x80000000 | 0x678 = 0x80120678; the 5 in bits 15:12 is dropped.
uint64_t Component__Vanda2_AddrTran::translate(uint64_t a) const {
    if (enable_state == mfw::Signal::Clear) return a;
    const uint64_t first = base();
    const uint64_t end = static_cast<uint32_t>(base() + size());
    // The bus keeps bits 11:0 of the access below the remapped page.
    if (first <= a && a < end) return (a & 0x00FF0000u) | high_address_bits | (a & 0xFFFu);
    return a;
}

unsigned Component__Vanda2_AddrTran::remap(pv::RemapRequest& request) {
    // Attached before the early return, so that an untranslated answer given while enable is Clear
    // is also dropped when enable rises.
    request.addCondition(&remap_group);
    if (enable_state == mfw::Signal::Clear) return 0;
    const uint64_t a = request.address;
    const uint64_t end = static_cast<uint32_t>(base() + size());
    // Bits 15:12 do not travel on: the sixteen 4 KiB pages of each 64 KiB block share one target page.
    if (base() <= a && a < end) request.outgoingPage = (a & 0x00FF0000u) | high_address_bits;
    return 0;
}

void Component__Vanda2_AddrTran::enableSetValue(mfw::Signal::State state) {
    // Repeating the present level keeps the cached routes; a real change drops them all, both
    // translated and untranslated.
    if (state != enable_state) remap_group.revokeAll();
    enable_state = state;
}

void Component__Vanda2_AddrTran::addressBitsSetValue(uint32_t value) {
    // Widened to 64 bits before the shift, so bits above the low eight survive: 0x80 gives
    // 0x80000000 and 0x123 gives 0x123000000.
    const uint64_t high = uint64_t(value) << 24;
    if (high != high_address_bits) remap_group.revokeAll();
    high_address_bits = high;
}

// ---- privileged-to-secure mapper -------------------------------------------------------------

Component__Vanda2_Privileged_to_Secure_Mapper::Component__Vanda2_Privileged_to_Secure_Mapper(
    const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : BusModifierFilter("Vanda2_Privileged_to_Secure_Mapper", "filter", name, context, params,
                        filterProperties("Vanda2_Privileged_to_Secure_Mapper", "Peripheral",
                                         "Vanda2 Security Enabler")) {
    enable.setValue.bindFunction([this](mfw::Signal::State s) { enableSetValue(s); });
    publishPort("enable", &enable);
    connectModifier();
}

// Used by both init and reset. The enable signal is not read again here, so the mapping stays off
// until enable.setValue is next called with Set.
void Component__Vanda2_Privileged_to_Secure_Mapper::switchOff() {
    // Routes promoted to Secure while the mapping was on must not survive it being switched off.
    if (secure_mapping_enabled) remap_group.revokeAll();
    secure_mapping_enabled = false;
}

void Component__Vanda2_Privileged_to_Secure_Mapper::initCode() {
    forwardInit();
    switchOff();
}

void Component__Vanda2_Privileged_to_Secure_Mapper::resetCode(int level) {
    forwardReset(level);
    switchOff();
}

unsigned Component__Vanda2_Privileged_to_Secure_Mapper::remap(pv::RemapRequest& request) {
    request.addCondition(&remap_group);
    const uint32_t both = pv::TransactionAttributes::PRIVILEGED | pv::TransactionAttributes::NON_SECURE;
    // Both bits must be present in the incoming word: unprivileged accesses and those already
    // secure pass unchanged. A match loses NON_SECURE but keeps PRIVILEGED. The condition above is
    // added in either case, so a later switch of the mapping reaches all kept answers.
    if (secure_mapping_enabled && (request.incoming.attributeWord & both) == both)
        request.attributes->setBit(pv::TransactionAttributes::NON_SECURE, false);
    return 0;
}

void Component__Vanda2_Privileged_to_Secure_Mapper::enableSetValue(mfw::Signal::State state) {
    const bool on = isSet(state);
    // Compares the on/off meaning rather than the raw level, so a move between two levels that are
    // both not Set revokes nothing.
    if (on != secure_mapping_enabled) remap_group.revokeAll();
    secure_mapping_enabled = on;
    // Tests for exactly 4, so higher values print nothing. The line appears on each call, even
    // when the mapping did not change.
    if (intParameter("diagnostics") == 4)
        std::cout << getInstancePath()
                  << ": Transformation of incoming Privileged transactions to 'Secure' world is "
                  << (on ? "enabled" : "disabled") << std::endl;
}

// ---- power-state gate ------------------------------------------------------------------------

Component__Vanda2_PowerStateGate::Component__Vanda2_PowerStateGate(const char* name, mfw::SimulationContext* context,
                                                                   const mfw::Params& params)
    : BusModifierFilter("Vanda2_PowerStateGate", "filter", name, context, params,
                        filterProperties("Vanda2_PowerStateGate", "Peripheral",
                                         " Power State Gate to filter the access to SYSTOP domain.")) {
    powerdown.setValue.bindFunction([this](mfw::Signal::State s) { powerdownSetValue(s); });
    publishPort("powerdown", &powerdown);
    connectModifier();
}

// Init and reset both end here, so the domain counts as powered until powerdown is next driven to
// Set.
void Component__Vanda2_PowerStateGate::powerUp() {
    // Abort or ignore answers cached while the domain was down must not outlive it.
    if (isSet(power_state)) remap_group.revokeAll();
    power_state = mfw::Signal::Clear;
}

void Component__Vanda2_PowerStateGate::initCode() {
    forwardInit();
    powerUp();
}

void Component__Vanda2_PowerStateGate::resetCode(int level) {
    forwardReset(level);
    powerUp();
}

unsigned Component__Vanda2_PowerStateGate::remap(pv::RemapRequest& request) {
    // Attached to the pass answer as well; otherwise a route kept while the domain was up would
    // still get through after power-down.
    request.addCondition(&remap_group);
    if (intParameter("diagnostics") > 1) std::cout << getInstancePath() << ": A transaction to SYSTOP domain." << std::endl;
    if (!isSet(power_state)) return 0;
    // A value of 1 selects the OK sink; any other value selects the abort sink.
    const bool ignore = intParameter("gate_behaviour") == 1;
    message(getInstancePath() + ": Domain is power down, transaction will be " + (ignore ? "ignored." : "aborted.") +
                "\n",
            0);
    // These constants stand in place of a port index and end the access in a sink, so it does not
    // reach pvbus_m.
    return ignore ? pv::REMAP_TO_OK_SINK : pv::REMAP_TO_ABORT_SINK;
}

void Component__Vanda2_PowerStateGate::powerdownSetValue(mfw::Signal::State state) {
    if (state != power_state) {
        // The text is chosen from the old power_state, so it must run before the assignment below:
        // an old Set means the domain was down and is now coming up.
        if (intParameter("diagnostics") > 1)
            std::cout << getInstancePath() << ": Power state changed from "
                      << (isSet(power_state) ? "power down to power on." : "power on to power down.") << std::endl;
        remap_group.revokeAll();
    }
    power_state = state;
}

} // namespace Quorvel_Top_NMS

// In these five lines the first argument equals the type string that the constructor passes to
// BusModifierFilter; keep the two in step when renaming.
GEN_COMPONENT_FACTORY(PVBusExclusiveSquasher, Quorvel_Top_NMS::Component__PVBusExclusiveSquasher);
GEN_COMPONENT_FACTORY(PVBusSecureSquasher, Quorvel_Top_NMS::Component__PVBusSecureSquasher);
GEN_COMPONENT_FACTORY(Vanda2_AddrTran, Quorvel_Top_NMS::Component__Vanda2_AddrTran);
GEN_COMPONENT_FACTORY(Vanda2_Privileged_to_Secure_Mapper, Quorvel_Top_NMS::Component__Vanda2_Privileged_to_Secure_Mapper);
GEN_COMPONENT_FACTORY(Vanda2_PowerStateGate, Quorvel_Top_NMS::Component__Vanda2_PowerStateGate);
