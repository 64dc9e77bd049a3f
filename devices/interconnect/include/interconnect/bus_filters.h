// Bus filters built on a one-in, one-out bus modifier child: each answers the modifier's
// "remap" question for a route and may rewrite the attributes the route carries on.
#pragma once

#include <cstdint>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

// The shared frame: pvbus_s -> child modifier -> pvbus_m, with the child's control port
// answered by remap().
class BusModifierFilter : public gen::ComponentShell {
public:
    BusModifierFilter(const char* type, const char* childName, const char* name, mfw::SimulationContext* context,
                      const mfw::Params& params, const gen::ShellProperties& properties);

    virtual unsigned remap(pv::RemapRequest& request) = 0;

    PVBus_93 pvbus_s;
    PVBus_93 pvbus_m;
    PVBusMapperControl_93 bus_modifier_control; // internal: bound to the child's control port

protected:
    // Second half of construction (after the type's own ports are bound): publish and connect.
    void connectModifier();
    mfw::ComponentBase* modifier_ = nullptr; // a child: deleted with the children
};

// Clears the exclusive bit of every access.
class Component__PVBusExclusiveSquasher : public BusModifierFilter {
public:
    Component__PVBusExclusiveSquasher(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    unsigned remap(pv::RemapRequest& request) override;
};

// Sets the non-secure bit of every access while `enable` is true.
class Component__PVBusSecureSquasher : public BusModifierFilter {
public:
    Component__PVBusSecureSquasher(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    unsigned remap(pv::RemapRequest& request) override;
};

// Moves a fixed 32-bit window to address_bits << 24 while `enable` is Set.
class Component__Vanda2_AddrTran : public BusModifierFilter {
public:
    Component__Vanda2_AddrTran(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    unsigned remap(pv::RemapRequest& request) override;
    void initCode() override;
    void enableSetValue(mfw::Signal::State state);
    void addressBitsSetValue(uint32_t value);
    // The downstream address of `address` under the current state (what remap would choose).
    uint64_t translate(uint64_t address) const;

    Signal_93 enable;
    Value_93 address_bits;
    pv::RemapDecisionGroup& group() { return remap_group; }

private:
    uint32_t base() const { return static_cast<uint32_t>(uintParameter("base_addr")); }
    uint32_t size() const { return static_cast<uint32_t>(uintParameter("block_size")); }
    mfw::Signal::State enable_state = mfw::Signal::Clear;
    uint64_t high_address_bits = 0;
    pv::RemapDecisionGroup remap_group;
};

// Clears the non-secure bit of privileged non-secure accesses while enabled.
class Component__Vanda2_Privileged_to_Secure_Mapper : public BusModifierFilter {
public:
    Component__Vanda2_Privileged_to_Secure_Mapper(const char* name, mfw::SimulationContext* context,
                                                  const mfw::Params& params);
    unsigned remap(pv::RemapRequest& request) override;
    void initCode() override;
    void resetCode(int level) override;
    void enableSetValue(mfw::Signal::State state);
    bool mappingEnabled() const { return secure_mapping_enabled; }

    Signal_93 enable;
    pv::RemapDecisionGroup& group() { return remap_group; }

private:
    void switchOff();
    bool secure_mapping_enabled = false;
    pv::RemapDecisionGroup remap_group;
};

// Aborts or ignores every access while the gated domain is powered down.
class Component__Vanda2_PowerStateGate : public BusModifierFilter {
public:
    Component__Vanda2_PowerStateGate(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    unsigned remap(pv::RemapRequest& request) override;
    void initCode() override;
    void resetCode(int level) override;
    void powerdownSetValue(mfw::Signal::State state);
    mfw::Signal::State powerState() const { return power_state; }

    Signal_93 powerdown;
    pv::RemapDecisionGroup& group() { return remap_group; }

private:
    void powerUp();
    mfw::Signal::State power_state = mfw::Signal::Clear;
    pv::RemapDecisionGroup remap_group;
};

} // namespace Quorvel_Top_NMS
