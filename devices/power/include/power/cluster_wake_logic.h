// Between the cores' wake-request sources and the power policy units of the cores and their
// cluster: the OR of the core requests as the cluster's request, and core requests held while
// the cluster unit reports neither FUNC_RET nor ON.
#pragma once

#include <cstdint>

#include "gen/component_factory.h"
#include "mfw/component.h"
#include "mfw/parameters.h"
#include "mfw/standard_ports.h"

namespace PPUv1_Cluster_Wakerequest_Logic_ {

class PPUv1_Cluster_Wakerequest_Logic : public mfw::Component {
public:
    static constexpr unsigned kCores = 8;

    PPUv1_Cluster_Wakerequest_Logic(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PPUv1_Cluster_Wakerequest_Logic() override;

    void handleReset(mfw::Signal::State state);
    void handlePpuHwStat(uint32_t value);
    void handleCoreWakeRequest(unsigned n, mfw::Signal::State state);

    uint32_t assertedRequests() const { return asserted_; }
    uint32_t heldRequests() const { return held_; }
    bool stalling() const { return stalling_; }

    mfw::Signal core_wake_request_in[kCores];
    mfw::Signal core_wake_request_out[kCores];
    mfw::Signal cluster_wake_request;
    mfw::ValuePort ppuhwstat;
    mfw::Signal reset_in;

private:
    void resetState();
    void driveCore(unsigned n, mfw::Signal::State s);
    void driveCluster(mfw::Signal::State s);

    uint32_t asserted_ = 0;
    uint32_t held_ = 0;
    bool stalling_ = false;
    bool disable_core_ppu_wakerequest_input_stall = false;
    bool core_ppu_wakerequest_stall_condition_after_reset = false;
    bool enable_cluster_wakeup_if_cluster_on_funcret = true;
};

// What `new_PPUv1_Cluster_Wakerequest_LogicFactory` makes.
class PPUv1_Cluster_Wakerequest_LogicFactory : public gen::ComponentFactoryClass<PPUv1_Cluster_Wakerequest_Logic> {
public:
    PPUv1_Cluster_Wakerequest_LogicFactory()
        : gen::ComponentFactoryClass<PPUv1_Cluster_Wakerequest_Logic>("PPUv1_Cluster_Wakerequest_Logic") {}
};

} // namespace PPUv1_Cluster_Wakerequest_Logic_

mfw::ComponentFactory* new_PPUv1_Cluster_Wakerequest_LogicFactory();
