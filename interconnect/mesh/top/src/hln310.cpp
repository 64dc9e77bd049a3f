#include "hln310/hln310.h"

#include <sstream>
#include <stdexcept>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/huve_component.h"
#include "mfw/analytics.h"
#include "mfw/component_trace.h"
#include "mfw/huve_interface.h"
#include "pv/exclusive_monitor_component.h"
#include "vqm/os.h"

namespace HLN310Interconnect {

namespace {

gen::ShellProperties meshProperties() {
    gen::ShellProperties p;
    p.componentName = "HLN310";
    p.componentType = "Bus";
    return p;
}

// A port of a child, or null when the child does not have it.
mfw::Port* childPort(mfw::ComponentBase* c, const std::string& name, int index = -1) {
    if (!c)
        return nullptr;
    mfw::Port& p = index < 0 ? c->findPort(name) : c->findPortArrayElement(name, index);
    return dynamic_cast<mfw::NullPort*>(&p) ? nullptr : &p;
}

std::string exeDir() {
    std::string dir;
    return getExecutableDirectory(dir) == 0 ? dir : std::string();
}

void connect(mfw::Port* a, mfw::Port* b) {
    if (a && b)
        a->connectTo(*b);
}

} // namespace

// ---- the system-cache side ----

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

mfw::Params system_cache::cacheParameters(const hln_base_config& c, const mfw::Params& params) {
    mfw::Params p = params;
    const uint64_t ccix = uint64_t(c.cxraCount()) + c.cxrhCount() + 1;
    const uint64_t size = (uint64_t(c.hnfCount()) + c.hnfSizingSlices()) * c.hnfCacheSize() * ccix;
    const uint32_t stride = c.limits().rnPortCount;
    p["cache_size_in_bytes"] = std::to_string(size);
    p["num_upstream_ports"] = std::to_string((c.rniCount() + c.rndCount()) * stride + c.rnfCount());
    p["num_downstream_ports"] = std::to_string(c.hniClassCount() + 4);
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

void system_cache::configure(gen::ComponentShell& owner, const hln_base_config& config, const mfw::Params& params) {
    const bool modelled = mfw::getBoolParameter(params, "cache_state_modelled", false);
    snHashing = mfw::getBoolParameter(params, "enable_snf_hashing", false) && modelled;
    configBase = config.periphbase();
    configShift = config.configSpaceShift();
    firstIoPort = config.snfCount() + config.sbsxCount();
    const mfw::Params p = cacheParameters(config, params);
    std::vector<std::pair<std::string, std::string>> fixed(p.begin(), p.end());
    cache = owner.createChild("hln310_cache", fixed);
    mapper = owner.createChildOfType("pv::PVBusMapper", "snf_mapper", fixed);
    connect(&mapperControl, childPort(mapper, "control"));
    mapperControl.remap.bindFunction([this](pv::RemapRequest& r) { return remapSlaveAccess(r); });
    hnfMonitor = owner.createChildOfType("PVBusExclusiveMonitor", "hnf_exclusive_monitor", fixed);
    connect(childPort(hnfMonitor, "pvbus_m"), childPort(mapper, "pvbus_s"));
    const uint32_t n = uint32_t(mfw::getIntParameter(p, "num_master_io_ports", 1, 0, -1));
    for (uint32_t i = 0; i < n && i < kHniPorts; ++i) {
        mfw::ComponentBase* m = owner.createChildOfType("PVBusExclusiveMonitor", "hni_exclusive_monitor" + std::to_string(i), fixed);
        hniMonitors.push_back(m);
        connect(childPort(cache, "downstream", int(i + 4)), childPort(m, "pvbus_s"));
        connect(childPort(m, "pvbus_m"), &ioPorts[i]);
    }
    cacheControl_ = dynamic_cast<control_if*>(cache);
    if (auto* user = dynamic_cast<TargetRemapUser*>(cache))
        user->setTargetRemap(this);
}

uint32_t system_cache::remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) {
    hniIndex = 0xFFFFFFFF;
    if (page >> configShift == configBase >> configShift)
        return 3;
    const uint32_t route = sam ? sam->routeRequest(page, requester) : 0;
    if (route == 0) {
        if (ocm && ocm->isOcmPage(page))
            return 2;
        cacheTrace.fire(page);
        return 0;
    }
    if (route == 0xFFFFFFFF) {
        downstreamTrace.fire(page, 0xFFFFFFFF, "ABORT");
        return 0xFFFFFFFF;
    }
    if (route == 3) { // the CCIX request agent
        downstreamTrace.fire(page, hniIndex, "CXRA");
        return 1;
    }
    hniIndex = route < 4 ? 0 : route - 5;
    downstreamTrace.fire(page, hniIndex, "HNI");
    return route;
}

int32_t system_cache::regionOf(uint64_t address) { return decoding ? decoding->regionMap().lookup(address) : -1; }

unsigned system_cache::remapSlaveAccess(pv::RemapRequest& r) {
    const uint64_t a = r.address;
    const uint32_t route = decoding ? uint32_t(decoding->routeMap().lookup(a)) : 0;
    if (route == 0) {
        uint32_t port = 0xFFFFFFFF;
        if (sam) {
            uint8_t mode = 0;
            port = snHashing ? sam->targetSnfHashed(a, mode) : sam->targetSnf(a);
        }
        downstreamTrace.fire(a, port, "SNF");
        return port == 0xFFFFFFFF ? pv::REMAP_TO_ABORT_SINK : port;
    }
    if (route == 0xFFFFFFFF) {
        downstreamTrace.fire(a, 0xFFFFFFFF, "ABORT");
        return pv::REMAP_TO_ABORT_SINK;
    }
    const uint32_t n = route < 4 ? 0 : route - 5;
    downstreamTrace.fire(a, n, "HNI");
    return firstIoPort + n;
}

void system_cache::announceBusMapChange() {
    if (!mapperControl.allBusMapChanging.isUnbound())
        mapperControl.allBusMapChanging();
    if (auto* user = dynamic_cast<TargetRemapUser*>(cache))
        user->routesChanged();
}

// ---- the component ----

HLN310::HLN310(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("HLN310", name, context, params, meshProperties()), params_(params) {
    config_.applyProductLimits();
    events_ = std::make_unique<event_links>(config_, handler_);
    config_.setInstanceName(getInstancePath());
    config_.configure(
        params, [this](const std::string& text, int severity) { message(text, severity); },
        exeDir());
    registers_ = std::make_unique<simple_register_interface>(childInstanceName("RegisterInterface"), context, handler_,
                                                             config_.configSpaceSize());
    wire();
    finishControl();
    std::ostringstream warn;
    try {
        handler_.buildMesh(config_, warn);
    } catch (const std::length_error& e) {
        warn << e.what();
    }
    if (!warn.str().empty())
        message(warn.str(), 0);
    if (config_.printHlnConfig())
        message(handler_.memoryMapText(), hln_base_config::kInfo);
    handler_.setSystemCacheControl(cache_.cacheControl());
    handler_.setMapChangeListener([this] { cache_.announceBusMapChange(); });
    cache_.sam = &handler_;
    cache_.decoding = &handler_;

    publishPort("reset_in", &reset_in);
    for (uint32_t i = 0; i < kRnfPorts; ++i) publishPortArrayElement("pvbus_s_rnf", &pvbus_s_rnf[i], i);
    for (uint32_t i = 0; i < kRniPorts; ++i) publishPortArrayElement("pvbus_s_rni", &pvbus_s_rni[i], i);
    for (uint32_t i = 0; i < kSnfPorts; ++i) publishPortArrayElement("pvbus_m_snf", &pvbus_m_snf[i], i);
    for (uint32_t i = 0; i < kHniPorts; ++i) publishPortArrayElement("pvbus_m_hni", &pvbus_m_hni[i], i);
    for (uint32_t i = 0; i < kRnfPorts; ++i) publishPortArrayElement("rnf_sci_s", &rnf_sci_s[i], i);
    for (uint32_t i = 0; i < kRniPorts; ++i) publishPortArrayElement("rni_sci_s", &rni_sci_s[i], i);
    for (uint32_t i = 0; i < kRnfPorts; ++i) publishPortArrayElement("rnf_upstream_reset_in", &rnf_upstream_reset_in[i], i);
    for (uint32_t i = 0; i < kRniPorts; ++i) publishPortArrayElement("rni_upstream_reset_in", &rni_upstream_reset_in[i], i);
    publishPort("event_clusters", &events_->clusters);
    const char* const links[] = {"event_downstream_link0_signal", "event_downstream_link1_signal",
                                 "event_downstream_link2_signal", "event_upstream_link0_signal",
                                 "event_upstream_link1_signal",   "event_upstream_link2_signal"};
    for (uint32_t g = 0; g < 6; ++g)
        for (uint32_t i = 0; i < kLinkPorts; ++i)
            publishPortArrayElement(links[g], g < 3 ? &events_->downstream[g][i] : &events_->upstream[g - 3][i], i);

    events_->clusters.setValue.bindFunction([this](mfw::Signal::State v) { events_->clusterEvent(v); });
    for (uint32_t k = 0; k < event_links::kLinks; ++k)
        for (uint32_t j = 0; j < kLinkPorts; ++j)
            events_->upstream[k][j].setValue.bindFunction(
                [this, j, k](mfw::Signal::State v) { events_->linkEvent(j, k, v); });
    reset_in.setValue.bindFunction([this](mfw::Signal::State v) {
        if (v == mfw::Signal::Set)
            resetRegisterModel();
    });
    // An unconnected requester is never in reset and never asks to enter or leave.

    publishPort("pvbus_m_cml", &pvbus_m_cml);
    publishPort("pvbus_s_cml", &pvbus_s_cml);
    publishPort("pvbus_m_cml_cfg", &handler_.cmlConfigMaster().pvbus_m);
    reapplyParameters();
}

HLN310::~HLN310() = default;

void HLN310::wire() {
    cache_.configure(*this, config_, params_);
    mfw::ComponentBase* cache = cache_.cache;
    mfw::ComponentBase* mapper = cache_.mapper;
    const uint32_t F = config_.rnfCount();
    const uint32_t I = (config_.rniCount() + config_.rndCount()) * config_.limits().rnPortCount;
    const uint32_t D = config_.snfCount() + config_.sbsxCount();
    const uint32_t H = config_.hniClassCount();
    for (uint32_t i = 0; i < F && i < kRnfPorts; ++i) {
        connect(&pvbus_s_rnf[i], childPort(cache, "upstream", int(i)));
        connect(&rnf_upstream_reset_in[i], childPort(cache, "reset_state_of_upstream_port", int(i)));
        connect(&rnf_sci_s[i], childPort(cache, "sci_s", int(i)));
    }
    for (uint32_t i = 0; i < I && i < kRniPorts; ++i) {
        connect(&pvbus_s_rni[i], childPort(cache, "upstream", int(F + i)));
        connect(&rni_upstream_reset_in[i], childPort(cache, "reset_state_of_upstream_port", int(F + i)));
        connect(&rni_sci_s[i], childPort(cache, "sci_s", int(F + i)));
    }
    // Only as many memory-side nodes as ports: the configuration refuses more.
    for (uint32_t i = 0; i < D && i < kSnfPorts; ++i)
        connect(childPort(mapper, "pvbus_m", int(i)), &pvbus_m_snf[i]);
    handler_.setRouteBases(5, 3);
    for (uint32_t i = 0; i < H && i < kHniPorts; ++i) {
        connect(&cache_.ioPorts[i], &pvbus_m_hni[i]);
        connect(childPort(mapper, "pvbus_m", int(D + i)), &pvbus_m_hni[i]);
    }
    connect(childPort(cache, "downstream", 2), &registers_->busInput());
    connect(childPort(cache, "downstream", 1), &ocmBus);
    connect(childPort(cache_.hnfMonitor, "excl_cleared"), &events_->clusters);
    for (mfw::ComponentBase* m : cache_.hniMonitors)
        connect(childPort(m, "excl_cleared"), &events_->clusters);
}

void HLN310::interconnect() {
    mfw::Port* memory = childPort(cache_.cache, "downstream", 0);
    mfw::Port* monitor = childPort(cache_.hnfMonitor, "pvbus_s");
    if (config_.cxrhCount() == 0 || handler_.cmlConfigMaster().pvbus_m.read.isUnbound()) {
        connect(memory, monitor);
    } else {
        connect(memory, &pvbus_m_cml);
        connect(&pvbus_s_cml, monitor);
    }
}

void HLN310::resetRegisterModel() {
    // Registers, decoding tables and the cache's HN-I controls; the routes taken so far go.
    handler_.reapplyAfterReset();
    cache_.announceBusMapChange();
}

void HLN310::initCode() {
    interconnect();
    forwardInit();
    addTraceSources();
}

void HLN310::resetCode(int level) {
    resetRegisterModel();
    forwardReset(level);
}

namespace {
// The mesh's debug interface: the type's target description, and one register group per node.
class HLN310HUVE : public qzs::HUVEInterface {
public:
    HLN310HUVE(const std::string& name, mfw::SimulationContext* context) : qzs::HUVEInterface(name, context) {
        vrtapi::setText(features.targetName, "HLN310");
        vrtapi::setText(features.targetVersion, "0.11.34");
        if (const gen::HUVETraits* t = gen::findHUVETraits("HLN310")) {
            features.nExtendedTargetFeaturesRegNumValid = true;
            features.nExtendedTargetFeaturesRegNum = t->extendedFeaturesRegNum;
            features.nPCRegNum = t->pcRegNum;
        }
    }
};
} // namespace

std::unique_ptr<mfw::HUVEBase> HLN310::createDebugObject() {
    auto huve = std::make_unique<HLN310HUVE>(getName(), context());
    handler_.registerNodeDebugGroups(*huve);
    return huve;
}

void HLN310::addTraceSources() {
    if (tracesAdded_)
        return;
    tracesAdded_ = true;
    mfw::HUVEBase* huve = debugObject();
    if (!huve)
        return;
    mfw::ComponentTrace& t = huve->componentTrace();
    simple_register_interface& r = *registers_;
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
             &r.readTrace, &r.writeTrace, &r.readWriteOnlyTrace, &r.writeReadOnlyTrace, &r.readReservedTrace,
             &r.writeReservedTrace, &r.nonSecureTrace})
        t.addTraceSource(s);
    handler_.registerTraceSources(t);
    cache_.downstreamTrace.defineFields();
    cache_.cacheTrace.defineFields();
    t.addTraceSource(&cache_.downstreamTrace);
    t.addTraceSource(&cache_.cacheTrace);
}

void linkCacheStandIn();

namespace {
// The mesh's factory: its description with the cache's entry, and a usage record per mesh.
class HLN310_Factory : public gen::ComponentFactoryClass<HLN310> {
public:
    HLN310_Factory() : gen::ComponentFactoryClass<HLN310>("HLN310") {}
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "HLN310");
        return gen::ComponentFactoryClass<HLN310>::instantiate(name, context, params);
    }
};
} // namespace

mfw::ComponentFactory* makeHLN310_Factory() {
    linkCacheStandIn();
    return new HLN310_Factory();
}

namespace {
gen::ComponentFactoryRegistration meshRegistration("HLN310", &makeHLN310_Factory, gen::kModelRank);
} // namespace

} // namespace HLN310Interconnect
