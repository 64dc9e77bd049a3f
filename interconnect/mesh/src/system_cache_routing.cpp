#include "hln310/system_cache_routing.h"

#include "pv/exclusive_monitor_component.h"

namespace HLN310Interconnect {

void adoptChild(mfw::ComponentBase& owner, const ChildAdopter& adopt, const std::string& instance,
                mfw::ComponentBase* child) {
    if (adopt)
        adopt(instance, child);
    else if (auto* c = dynamic_cast<mfw::Component*>(&owner))
        c->addChild(child);
    else if (auto* c = dynamic_cast<mfw::ComponentWithPorts*>(&owner))
        c->addChild(child);
}

void system_cache::trace_cache_access_t::defineFields() {
    defaultNameAndDescription("HLN310_Cache_Routing", "DISPLAY Access to memory location %{ADDR} is routed to System Cache.");
    addField("ADDR", "Address of memory location being accessed.", 0, 8);
}

void system_cache::trace_downstream_access_t::defineFields() {
    defaultNameAndDescription("HLN310_Downstream_Routing",
                              "DISPLAY Access to memory location %{ADDR} is routed to %{TYPE} port %{PORT}.");
    addField("ADDR", "Address of memory location being accessed.", 0, 8);
    addField("PORT", "Downstream port number to which access is routed.", 0, 4);
    addField("TYPE", "Downstream port type to which access is routed.", 5, 0, 10);
}

system_cache::system_cache() {
    cacheAccessTrace.defineFields();
    downstreamTrace.defineFields();
}

system_cache::~system_cache() = default;

void system_cache::registerTraceSources(mfw::ComponentTrace& set) {
    set.addTraceSource(&downstreamTrace);
    set.addTraceSource(&cacheAccessTrace);
}

mfw::Params system_cache::cacheParameters(const hln_base_config& c, const mfw::Params& params) {
    mfw::Params p = params;
    const uint64_t ccix = uint64_t(c.cxraCount()) + c.cxrhCount() + 1;
    const uint64_t size = (uint64_t(c.hnfCount()) + c.hnfSizingSlices()) * c.hnfCacheSize() * ccix;
    p["cache_size_in_bytes"] = std::to_string(size);
    p["num_upstream_ports"] = std::to_string((c.rniCount() + c.rndCount()) * c.limits().rnPortCount + c.rnfCount());
    p["num_downstream_ports"] = std::to_string(c.hniClassCount() + kFirstIoDownstreamPort);
    p["num_full_ace_ports"] = std::to_string(c.rnfCount());
    p["num_master_io_ports"] = std::to_string(c.hniClassCount());
    p["acchannelen_snoop"] = c.snoopEnableString();
    p["acchannelen_dvm"] = c.dvmEnableString();
    p["sci_enable"] = c.sciEnableString();
    p["num_cache_partitions"] = std::to_string(c.hnfCount());
    p["num_cache_ways"] = std::to_string(c.hnfCacheWays());
    p["handling_of_dvm_messages_from_upstream"] = "terminate";
    p["handling_of_dvm_messages_from_downstream"] = "terminate";
    p["handling_of_upstream_snoop_requests"] = "terminate";
    return p;
}

mfw::Params system_cache::configure(const hln_base_config& config, const mfw::Params& params) {
    configuration_.reset(new hln_base_config(config));
    const hln_base_config& copy = *configuration_;
    snHashing = mfw::getBoolParameter(params, "enable_snf_hashing", false) &&
                mfw::getBoolParameter(params, "cache_state_modelled", false);
    configBase = copy.periphbase();
    configShift = copy.configSpaceAddressBits();
    firstIoPort = copy.snfCount() + copy.sbsxCount();
    return cacheParameters(copy, params);
}

void system_cache::createCacheComponents(mfw::ComponentBase& owner, mfw::SimulationContext* context,
                                         const mfw::Params& params, mfw::ComponentFactory* cacheFactory,
                                         const ChildAdopter& adopt) {
    auto join = [&](const std::string& instance, mfw::ComponentBase* child) { adoptChild(owner, adopt, instance, child); };
    const std::string prefix = owner.getHierarchicalName() + ":";
    if (cacheFactory) {
        cache_ = cacheFactory->instantiate(prefix + "hln310_cache", context, params);
        cacheFactory->release();
        if (cache_)
            join("hln310_cache", cache_);
    }
    mfw::QZSComponentFactory* mapperFactory = pv::makePVBusMapperFactory();
    slaveMapper_ = static_cast<pv::PVBusMapper*>(mapperFactory->instantiate(prefix + "snf_mapper", context, params));
    mapperFactory->release();
    join("snf_mapper", slaveMapper_);
    slaveMapper_->control.connectTo(slaveMapperControl_);
    slaveMapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remapSlaveAccess(r); });

    mfw::QZSComponentFactory* monitorFactory = pv::makePVBusExclusiveMonitorFactory();
    auto* home = static_cast<pv::PVBusExclusiveMonitor*>(
        monitorFactory->instantiate(prefix + "hnf_exclusive_monitor", context, params));
    home->setParent(&owner);
    join("hnf_exclusive_monitor", home);
    homeMonitor_ = home;
    home->pvbus_m().connectTo(slaveMapper_->slavePort(0));

    uint32_t ioCount = 1;
    ParameterEntry(params, "num_master_io_ports").getUInt32Wide(ioCount);
    uint32_t downstream = 0;
    if (ParameterEntry(params, "num_downstream_ports").getUInt32Wide(downstream))
        downstreamPorts_ = downstream;
    for (uint32_t n = 0; n < ioCount && n < ioPortLimit_; ++n) {
        const std::string instance = "hni_exclusive_monitor" + std::to_string(n);
        auto* m = static_cast<pv::PVBusExclusiveMonitor*>(monitorFactory->instantiate(prefix + instance, context, params));
        m->setParent(&owner);
        join(instance, m);
        ioMonitors_[n] = m;
        if (cache_)
            if (mfw::Port* p = cache_->lookupPortArrayElement("downstream", int(n + kFirstIoDownstreamPort)))
                p->connectTo(m->pvbus_s());
        m->pvbus_m().connectTo(ioPorts_[n]);
    }
    monitorFactory->release();

    cacheControlIf_ = dynamic_cast<control_if*>(cache_);
    if (cacheControlIf_)
        cacheControlIf_->setTargetRemap(this);
}

pv::Bus* system_cache::homeInput() {
    return homeMonitor_ ? &static_cast<pv::PVBusExclusiveMonitor*>(homeMonitor_)->pvbus_s() : nullptr;
}

pv::Bus* system_cache::slaveOutput(uint32_t i) {
    return slaveMapper_ && i < slaveMapper_->masterPortCount() ? &slaveMapper_->masterPort(i) : nullptr;
}

bool system_cache::lowRoute(uint32_t, uint32_t&, uint32_t&, const char*&) { return false; }

uint32_t system_cache::remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) {
    hniIndex = kAbort;
    // The configuration space comes first: one shift and compare.
    if (page >> configShift == configBase >> configShift)
        return 3;
    const uint32_t route = sam_ ? sam_->routeRequest(page, requester) : kAbort;
    if (route == 0) {
        if (ocm_ && ocm_->isOcmPage(page))
            return 2;
        cacheAccessTrace.fire(page);
        return 0;
    }
    uint32_t result = route, index = route - 5;
    const char* type = "HNI";
    if (route != kAbort && route < 5)
        lowRoute(route, index, result, type);
    // A route past the cache's downstream ports has nowhere to go.
    if (route == kAbort || (downstreamPorts_ && result != 0 && result - 1 >= downstreamPorts_)) {
        downstreamTrace.fire(page, kAbort, "ABORT");
        return kAbort;
    }
    hniIndex = index;
    downstreamTrace.fire(page, index, type);
    return result;
}

bool system_cache_cml::lowRoute(uint32_t route, uint32_t& hniIndex, uint32_t& result, const char*& type) {
    if (route == kCcixRoute) {
        hniIndex = kAbort;
        result = 1;
        type = "CXRA";
        return true;
    }
    if (route == 1 || route == 2) {
        hniIndex = 0;
        result = route;
        return true;
    }
    return false;
}

int32_t system_cache::regionOf(uint64_t address) { return sam_ ? sam_->lookupRegion(address) : -1; }

void system_cache::announceBusMapChange() {
    if (slaveMapper_)
        slaveMapperControl_.allBusMapChanging();
    if (cacheControlIf_)
        cacheControlIf_->restartAddressMapSetup();
}

unsigned system_cache::remapSlaveAccess(pv::RemapRequest& request) {
    const uint64_t a = request.address;
    const uint32_t route = sam_ ? uint32_t(sam_->lookupRoute(a)) : kAbort;
    if (route == 0) {
        uint32_t port = kAbort;
        if (snHashing) {
            uint8_t mode = 0;
            port = sam_->targetSnfHashed(a, mode);
            request.reserved = (request.reserved & ~uint64_t(0xFF)) | mode;
            // A hashed SN changes within a page: the decision holds for this access only.
            if (mode)
                request.doNotCache = true;
        } else {
            port = sam_->targetSnf(a);
        }
        downstreamTrace.fire(a, port, "SNF");
        return port < outputs() ? port : kAbort;
    }
    if (route == kAbort) {
        downstreamTrace.fire(a, kAbort, "ABORT");
        return kAbort;
    }
    const uint32_t n = route < 4 ? 0 : route - 5;
    downstreamTrace.fire(a, n, "HNI");
    return firstIoPort + n < outputs() ? firstIoPort + n : kAbort;
}

uint32_t system_cache::outputs() const { return slaveMapper_ ? slaveMapper_->masterPortCount() : 0; }

} // namespace HLN310Interconnect
