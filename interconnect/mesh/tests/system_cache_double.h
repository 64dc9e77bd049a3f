// A system cache as the mesh sees it, until the real one exists: one "upstream" port, the port
// array "downstream", the home-node path "home", and control_if recording its calls. For every
// request page it asks the installed remap (the requester is the transaction's master id) and
// the region of the page; 0 leaves through "home", r through "downstream" r - 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hln310/system_cache_routing.h"
#include "pv/bus_mapper.h"

namespace meshtest {

class SystemCacheDouble : public mfw::Component, public HLN310Interconnect::control_if {
public:
    SystemCacheDouble(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
        : mfw::Component(name, context) {
        uint32_t n = 4;
        ParameterEntry(params, "num_downstream_ports").getUInt32Wide(n);
        mfw::QZSComponentFactory* f = pv::makePVBusMapperFactory();
        mapper_ = static_cast<pv::PVBusMapper*>(f->instantiate(getHierarchicalName() + ":router", context, mfw::Params()));
        f->release();
        addChild(mapper_);
        mapper_->control.connectTo(control_);
        control_.remap.bindFunction([this](pv::RemapRequest& r) { return route(r); });
        publishPeerPort("upstream", &mapper_->slavePort(0));
        publishPeerPort("home", &mapper_->masterPort(0));
        for (uint32_t i = 0; i < n && i + 1 < mapper_->masterPortCount(); ++i)
            publishPeerPortIndexed("downstream", i, &mapper_->masterPort(i + 1));
    }

    void setTargetRemap(HLN310Interconnect::TargetRemap* r) override { remap_ = r; }
    void revokeUpstreamPortRoutes(uint32_t port) override {
        calls.push_back("invalidate " + std::to_string(port));
        control_.allBusMapChanging();
    }
    void setSnoopRequester(uint32_t, bool) override {}
    void setRequesterMask(uint32_t, bool) override {}
    void setHniCoherentRequestError(uint32_t, bool) override {}
    void resetRegions() override { calls.push_back("reset regions"); }
    void defineRegion(uint32_t r, uint64_t bytes) override {
        calls.push_back("region " + std::to_string(r) + " " + std::to_string(bytes));
    }
    void setOcmRegion(uint32_t r, bool on) override { calls.push_back("ocm " + std::to_string(r) + (on ? "+" : "-")); }
    void setWayLockRegion(uint32_t r, bool on) override {
        calls.push_back("waylock " + std::to_string(r) + (on ? "+" : "-"));
    }

    HLN310Interconnect::TargetRemap* remap_ = nullptr;
    std::vector<std::string> calls;
    std::vector<uint32_t> hniIndices;  // the index each remap gave
    std::vector<int32_t> regions;      // regionOf of each page asked
    uint64_t remaps = 0;

private:
    unsigned route(pv::RemapRequest& r) {
        ++remaps;
        if (!remap_)
            return pv::REMAP_TO_ABORT_SINK;
        const uint64_t page = r.address & ~uint64_t(0xFFF);
        uint32_t index = 0;
        const uint32_t result = remap_->remap(r.incoming.masterId, page, index);
        hniIndices.push_back(index);
        regions.push_back(remap_->regionOf(page));
        return result == HLN310Interconnect::system_cache::kAbort || result >= mapper_->masterPortCount()
                   ? pv::REMAP_TO_ABORT_SINK
                   : result;
    }
    pv::PVBusMapper* mapper_ = nullptr;
    pv::PVBusMapperControl control_;
};

class SystemCacheDoubleFactory : public mfw::QZSComponentFactory {
public:
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return new SystemCacheDouble(name, context, params);
    }
};

} // namespace meshtest
