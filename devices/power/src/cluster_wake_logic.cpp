/*
 * Relays wake requests from a set of cores to matching outputs and can derive one cluster request
 * that stands while at least one core asks. A stall flag closes the core outputs; depending on the
 * mode, a request that arrives meanwhile is held or dropped. Hardware-status values from the power
 * policy unit open and close the stall, and opening it sends out what was held. The bit masks
 * asserted_ and held_ use bit n for core n, and a reset clears both.
 */
#include "power/cluster_wake_logic.h"

#include "gen/component_factory.h"
#include "power/power_block.h"
#include "power/ppu.h"

namespace PPUv1_Cluster_Wakerequest_Logic_ {

using S = mfw::Signal::State;

PPUv1_Cluster_Wakerequest_Logic::PPUv1_Cluster_Wakerequest_Logic(const char* name, mfw::SimulationContext* context,
                                                                 const mfw::Params& params)
    : mfw::Component(name, context) {
    // The parameters must be read before stalling_ is computed at the end of the constructor; a
    // missing entry keeps the member's default.
    power::readParam(params, "disable_core_ppu_wakerequest_input_stall", disable_core_ppu_wakerequest_input_stall);
    power::readParam(params, "core_ppu_wakerequest_stall_condition_after_reset",
                     core_ppu_wakerequest_stall_condition_after_reset);
    power::readParam(params, "enable_cluster_wakeup_if_cluster_on_funcret",
                     enable_cluster_wakeup_if_cluster_on_funcret);
    for (unsigned n = 0; n < kCores; ++n) publishPeerPortIndexed("core_wake_request_in", n, &core_wake_request_in[n]);
    for (unsigned n = 0; n < kCores; ++n)
        publishPeerPortIndexed("core_wake_request_out", n, &core_wake_request_out[n]);
    publishMasterPort("cluster_wake_request", &cluster_wake_request);
    publishSlavePort("ppuhwstat", &ppuhwstat);
    publishSlavePort("reset_in", &reset_in);
    reset_in.setValue.bindFunction([this](S s) { handleReset(s); });
    ppuhwstat.setValue.bindFunction([this](unsigned int v) { handlePpuHwStat(v); });
    // n is captured by value, so each handler keeps its own core number after the loop variable
    // has gone.
    for (unsigned n = 0; n < kCores; ++n)
        core_wake_request_in[n].setValue.bindFunction([this, n](S s) { handleCoreWakeRequest(n, s); });
    asserted_ = held_ = 0;
    stalling_ = core_ppu_wakerequest_stall_condition_after_reset && !disable_core_ppu_wakerequest_input_stall;
}

PPUv1_Cluster_Wakerequest_Logic::~PPUv1_Cluster_Wakerequest_Logic() = default;

void PPUv1_Cluster_Wakerequest_Logic::driveCore(unsigned n, S s) { power::drive(core_wake_request_out[n], s); }

void PPUv1_Cluster_Wakerequest_Logic::driveCluster(S s) { power::drive(cluster_wake_request, s); }

void PPUv1_Cluster_Wakerequest_Logic::resetState() {
    stalling_ = core_ppu_wakerequest_stall_condition_after_reset && !disable_core_ppu_wakerequest_input_stall;
    // Silent: a cluster request that stood before stays until a later first/last edge drives it.
    asserted_ = held_ = 0;
}

void PPUv1_Cluster_Wakerequest_Logic::handleReset(S state) {
    // Acts when reset is asserted; releasing it changes nothing.
    if (state == mfw::Signal::Set) resetState();
}

void PPUv1_Cluster_Wakerequest_Logic::handlePpuHwStat(uint32_t value) {
    // With the cluster wake-up disabled, any status value ends an after-reset stall, even 0.
    if (!enable_cluster_wakeup_if_cluster_on_funcret || disable_core_ppu_wakerequest_input_stall) {
        // Nothing is held in these modes, so there is nothing to release.
        stalling_ = false;
        return;
    }
    // Tests bits 7 and 8: a value of 0x100 opens the outputs, while 0x040 stalls them.
    if (value & 0x180u) {
        stalling_ = false;
        // Re-read after each forwarded request: the call may change the set.
        for (unsigned n = 0; n < kCores; ++n)
            if (held_ & (1u << n)) {
                // The bit goes before the call, so a nested call does not find this request still
                // held.
                held_ &= ~(1u << n);
                driveCore(n, mfw::Signal::Set);
            }
        return;
    }
    stalling_ = true;
}

void PPUv1_Cluster_Wakerequest_Logic::handleCoreWakeRequest(unsigned n, S state) {
    const uint32_t bit = 1u << n;
    const bool set = state == mfw::Signal::Set;
    // This mode leaves asserted_ alone and does not drive the cluster request.
    if (!enable_cluster_wakeup_if_cluster_on_funcret) {
        // Pass-through; during an after-reset stall the request is dropped.
        if (!stalling_) driveCore(n, state);
        return;
    }
    const bool asserted = (asserted_ & bit) != 0;
    if (set) {
        // A repeated Set is no new edge, so the cluster request is not driven again.
        if (asserted) {
            if (!stalling_) driveCore(n, state);
            return;
        }
        if (stalling_) held_ |= bit;
        else driveCore(n, state);
        // Taken before the bit is added, otherwise it would be false each time. The cluster is
        // driven even during a stall: core 3 alone gives held_ and asserted_ 0x8 and a cluster
        // Set.
        const bool first = asserted_ == 0;
        asserted_ |= bit;
        if (first) driveCluster(mfw::Signal::Set);
        return;
    }
    // Returning here keeps a stray Clear from reaching the cluster, since asserted_ may already be
    // 0.
    if (!asserted) {
        if (!stalling_) driveCore(n, state);
        return;
    }
    if (stalling_) held_ &= ~bit;
    else driveCore(n, state);
    asserted_ &= ~bit;
    // With cores 0 and 2 asking, asserted_ is 0x5; clearing core 0 leaves 0x4 and the cluster
    // request stands until core 2 clears.
    if (asserted_ == 0) driveCluster(mfw::Signal::Clear);
}

} // namespace PPUv1_Cluster_Wakerequest_Logic_

mfw::ComponentFactory* new_PPUv1_Cluster_Wakerequest_LogicFactory() {
    return new PPUv1_Cluster_Wakerequest_Logic_::PPUv1_Cluster_Wakerequest_LogicFactory();
}
mfw::ComponentFactory* new_PPUv1_Cluster_Wakerequest_Logic_ComponentFactoryClass() {
    return new_PPUv1_Cluster_Wakerequest_LogicFactory();
}
// Registers by type name during static initialisation; the factory itself is created when the
// function is called.
static gen::ComponentFactoryRegistration gClusterWakeLogicRegistration(
    "PPUv1_Cluster_Wakerequest_Logic", &new_PPUv1_Cluster_Wakerequest_Logic_ComponentFactoryClass);
