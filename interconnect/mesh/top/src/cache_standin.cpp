// A stand-in for the mesh's system cache until its own model lands: it caches nothing and
// passes every request on where the mesh's routing sends it ("downstream" port 0 for the
// home-node path). It has the cache's ports and control interface, and registers at the
// placeholder rank, so the real model replaces it without any change here.
#include <memory>
#include <vector>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "hln310/control_if.h"
#include "hln310/system_cache_routing.h"
#include "mfw/parameters.h"
#include "mfw/standard_ports.h"
#include "pv/bus_mapper.h"
#include "pv/system_coherency.h"

namespace HLN310Interconnect {
namespace {

gen::ShellProperties cacheProperties() {
    gen::ShellProperties p;
    p.componentName = "HLN310Cache";
    p.componentType = "Bus";
    return p;
}

// Requests only: DVM messages and snoops end at the router.
mfw::Params routerParameters() {
    return {{"handling_of_dvm_messages_from_upstream", "terminate"},
            {"handling_of_dvm_messages_from_downstream", "terminate"},
            {"handling_of_upstream_snoop_requests", "terminate"}};
}

uint32_t portCount(const mfw::Params& p, const char* name, uint32_t fallback) {
    return uint32_t(mfw::getIntParameter(p, name, fallback, 0, 256));
}

class CacheStandIn : public gen::ComponentShell, public control_if {
public:
    CacheStandIn(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
        : gen::ComponentShell("HLN310Cache", name, context, params, cacheProperties()),
          up_(portCount(params, "num_upstream_ports", 1)),
          down_(portCount(params, "num_downstream_ports", 5)),
          router_(std::string(name) + ".router", context, up_, down_, routerParameters(), true),
          sci_(up_), resetState_(up_) {
        finishControl();
        control_.remap.bindFunction([this](pv::RemapRequest& r) -> unsigned {
            if (!remap_)
                return 0;
            uint32_t hni = 0xFFFFFFFF;
            const uint32_t to = remap_->remap(r.inputPort, r.address & ~uint64_t(0xFFF), hni);
            if (to == 0)
                return 0;
            return to == system_cache::kAbort || to - 1 >= down_ ? pv::REMAP_TO_ABORT_SINK : to - 1;
        });
        router_.control.connectTo(control_);
        for (uint32_t i = 0; i < up_; ++i) {
            publishPortArrayElement("upstream", &router_.slavePort(i), i);
            publishPortArrayElement("sci_s", &sci_[i], i);
            publishPortArrayElement("reset_state_of_upstream_port", &resetState_[i], i);
            // Nothing here depends on the coherency domain: every request is accepted.
            sci_[i].doDownstreamAction.bindFunction([](const SystemCoherency::DownstreamAction&) { return true; });
            resetState_[i].setValue.bindFunction([](mfw::Signal::State) {});
        }
        for (uint32_t k = 0; k < down_; ++k)
            publishPortArrayElement("downstream", &router_.masterPort(k), k);
        reapplyParameters();
    }

    void setTargetRemap(TargetRemap* remap) override {
        remap_ = remap;
        control_.allBusMapChanging();
    }
    void setSnoopRequester(uint32_t, bool) override {}
    void setRequesterMask(uint32_t, bool) override {}
    void setHniCoherentRequestError(uint32_t, bool) override {}
    void restartAddressMapSetup() override { control_.allBusMapChanging(); }

private:
    uint32_t up_, down_;
    pv::PVBusMapper router_;
    pv::PVBusMapperControl control_;
    std::vector<pv::SystemCoherencyInterfacePort> sci_;
    std::vector<mfw::Signal> resetState_;
    TargetRemap* remap_ = nullptr;
};

mfw::ComponentFactory* newCacheStandIn() { return new gen::ComponentFactoryClass<CacheStandIn>("HLN310Cache"); }
gen::ComponentFactoryRegistration cacheStandIn("HLN310Cache", &newCacheStandIn, gen::kPlaceholderRank);

} // namespace

// Named by the mesh's factory, so that programs linking the archive keep the registration.
void linkCacheStandIn() { (void)&cacheStandIn; }

} // namespace HLN310Interconnect
