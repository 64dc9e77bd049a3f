/*
 * Assembles the mesh component and joins its parts. The constructor reads the configuration,
 * builds the register side, the cache and the register model, publishes the ports, and then adds
 * the on-chip memory and the debug view with its trace sources. The memory path is left to
 * initCode, because it depends on what the board has connected by then. A reset goes to the
 * register model before it goes to the children. The factory at the end makes meshes by type name
 * and reports their use to the engine.
 */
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
    // An unknown name comes back as a NullPort and not as a null pointer, so the cast below turns
    // it into null for connect(). Index -1 asks for a single port, 0 and above for an array
    // element.
    mfw::Port& p = index < 0 ? c->findPort(name) : c->findPortArrayElement(name, index);
    return dynamic_cast<mfw::NullPort*>(&p) ? nullptr : &p;
}

std::string exeDir() {
    std::string dir;
    return getExecutableDirectory(dir) == 0 ? dir : std::string();
}

// Either side may be null, as childPort returns it for a port the child lacks, and the pair is
// then left unconnected. The callers pass the sending side as a.
void connect(mfw::Port* a, mfw::Port* b) {
    if (a && b)
        a->connectTo(*b);
}

} // namespace

// ---- the component ----

HLN310::HLN310(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("HLN310", name, context, params, meshProperties()), params_(params) {
    config_.setLimits();
    // The event object keeps references to config_ and handler_, so it can be made before either
    // of them is filled.
    events_ = std::make_unique<event_links>(config_, handler_);
    config_.setInstanceName(getInstancePath());
    config_.configure(
        params, [this](const std::string& text, int severity) { message(text, severity); },
        exeDir());
    // Made after configure(), which settles configSpaceSize(), and before wire(), which connects
    // the cache's downstream port 2 to its bus input.
    registers_ = new simple_register_interface(childInstanceName("RegisterInterface"), context, handler_);
    registers_->attachBusSlave(context, config_.configSpaceSize());
    adoptChild("RegisterInterface", registers_);
    wire();
    finishControl();
    handler_.setMessageSink([this](const std::string& text, int severity) { message(text, severity); });
    // A std::length_error from building the mesh becomes a message of severity 0 instead of
    // leaving the constructor as an exception.
    try {
        handler_.buildMesh(config_, *this);
    } catch (const std::length_error& e) {
        message(e.what(), 0);
    }
    // The register model and the cache refer to each other, so these links are set only after
    // wire() has created the cache child.
    handler_.setSystemCache(&cache_);
    handler_.setSystemCacheControl(cache_.cacheControl());
    handler_.setOcm(&ocm_);
    cache_.setSam(&handler_);
    cache_.setOcm(&ocm_);

    publishPort("reset_in", &reset_in);
    // wire() has already used some of these ports, so publishAs has to catch up on them here.
    pvbus_s_rnf.publishAs(*this, "pvbus_s_rnf");
    pvbus_s_rni.publishAs(*this, "pvbus_s_rni");
    pvbus_m_snf.publishAs(*this, "pvbus_m_snf");
    pvbus_m_hni.publishAs(*this, "pvbus_m_hni");
    rnf_sci_s.publishAs(*this, "rnf_sci_s");
    rni_sci_s.publishAs(*this, "rni_sci_s");
    rnf_upstream_reset_in.publishAs(*this, "rnf_upstream_reset_in");
    rni_upstream_reset_in.publishAs(*this, "rni_upstream_reset_in");
    publishPort("event_clusters", &events_->clusters);
    const char* const links[] = {"event_downstream_link0_signal", "event_downstream_link1_signal",
                                 "event_downstream_link2_signal", "event_upstream_link0_signal",
                                 "event_upstream_link1_signal",   "event_upstream_link2_signal"};
    // Values 0 to 2 of g are the downstream links, 3 to 5 the upstream ones: g = 4 with i = 2
    // publishes upstream[1][2] as element 2 of event_upstream_link1_signal. Of the 10 signals per
    // link the first 6 are published.
    for (uint32_t g = 0; g < 6; ++g)
        for (uint32_t i = 0; i < kLinkPorts; ++i)
            publishPortArrayElement(links[g], g < 3 ? &events_->downstream[g][i] : &events_->upstream[g - 3][i], i);

    events_->clusters.setValue.bindFunction([this](mfw::Signal::State v) { events_->clusterEvent(v); });
    // The arrays are indexed by link and then element, while linkEvent takes the element first.
    for (uint32_t k = 0; k < event_links::kLinks; ++k)
        for (uint32_t j = 0; j < kLinkPorts; ++j)
            events_->upstream[k][j].setValue.bindFunction(
                [this, j, k](mfw::Signal::State v) { events_->linkEvent(j, k, v); });
    // Any state but Set is ignored. This path touches the register model only; the children are
    // reset through resetCode.
    reset_in.setValue.bindFunction([this](mfw::Signal::State v) {
        if (v == mfw::Signal::Set)
            resetRegisterModel();
    });
    // An unconnected requester is never in reset and never asks to enter or leave.

    publishPort("pvbus_m_cml", &pvbus_m_cml);
    publishPort("pvbus_s_cml", &pvbus_s_cml);
    publishPort("pvbus_m_cml_cfg", &handler_.busMaster().pvbus_m);
    buildOcm();
    reapplyParameters();
    // The debug view and its trace sources exist from construction on: a plugin may list them
    // before the run starts.
    createDebugObjectNow();
    addTraceSources();
}

HLN310::~HLN310() = default;

mfw::Port* HLN310::lookupPort(const std::string& name) {
    // Published ports are found first. A row then answers only for one of its elements not yet
    // made, so one look-up makes at most one port.
    if (mfw::Port* p = gen::ComponentShell::lookupPort(name)) return p;
    if (mfw::Port* p = pvbus_s_rnf.lookup(name)) return p;
    if (mfw::Port* p = pvbus_s_rni.lookup(name)) return p;
    if (mfw::Port* p = pvbus_m_snf.lookup(name)) return p;
    if (mfw::Port* p = pvbus_m_hni.lookup(name)) return p;
    if (mfw::Port* p = rnf_sci_s.lookup(name)) return p;
    if (mfw::Port* p = rni_sci_s.lookup(name)) return p;
    if (mfw::Port* p = rnf_upstream_reset_in.lookup(name)) return p;
    return rni_upstream_reset_in.lookup(name);
}

void HLN310::publishDeferredPorts() {
    // Making an element also publishes it through the maker that publishAs installed, so this
    // relies on the rows having been published.
    pvbus_s_rnf.makeAll();
    pvbus_s_rni.makeAll();
    pvbus_m_snf.makeAll();
    pvbus_m_hni.makeAll();
    rnf_sci_s.makeAll();
    rni_sci_s.makeAll();
    rnf_upstream_reset_in.makeAll();
    rni_upstream_reset_in.makeAll();
}

ChildAdopter HLN310::adopter() {
    return [this](const std::string& instance, mfw::ComponentBase* child) { adoptChild(instance, child); };
}

void HLN310::wire() {
    const mfw::Params p = cache_.configure(config_, params_);
    // The cache by its type name: the stand-in until the cache model registers above it.
    mfw::ComponentFactory* cacheFactory = gen::newComponentFactory("HLN310Cache");
    if (!cacheFactory)
        throw std::runtime_error(getHierarchicalName() + ": no factory for component type HLN310Cache");
    cache_.createCacheComponents(*this, context(), childParameters("hln310_cache", {p.begin(), p.end()}), cacheFactory,
                                 adopter());
    mfw::ComponentBase* cache = cache_.cache();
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
        connect(cache_.slaveOutput(i), &pvbus_m_snf[i]);
    handler_.setRouteBases(5, 3);
    // The cache's slave outputs count all memory-side nodes before the HN-I ones. With D = 12 only
    // outputs 0 to 7 get a memory port, yet HN-I 0 still sits at output 12. Each HN-I port is fed
    // from both its I/O port and that output.
    for (uint32_t i = 0; i < H && i < kHniPorts; ++i) {
        connect(&cache_.ioPort(i), &pvbus_m_hni[i]);
        connect(cache_.slaveOutput(D + i), &pvbus_m_hni[i]);
    }
    connect(childPort(cache, "downstream", 2), &registers_->busInput());
    // Port 1 leads to the on-chip memory once it is built.
    connect(childPort(cache_.homeMonitor(), "excl_cleared"), &events_->clusters);
    for (uint32_t i = 0; i < H && i < system_cache::kIoPortLimit; ++i)
        connect(childPort(cache_.ioMonitor(i), "excl_cleared"), &events_->clusters);
}

void HLN310::buildOcm() {
    // (HN-F count + the fixed sizing slices) HN-F caches; none builds nothing.
    const uint64_t bytes = (uint64_t(config_.hnfCount()) + config_.hnfSizingSlices()) * config_.hnfCacheSize();
    // With 4 HN-F, 10 sizing slices and 256 KB each this is 14 * 0x40000 = 3670016 bytes. The
    // product is formed in 64 bits but passed on in 32, so it has to stay below 4 GB.
    ocm_.createOcmComponents(*this, context(), uint32_t(bytes), adopter());
    connect(childPort(cache_.cache(), "downstream", 1), ocm_.input());
}

// Joins the cache's memory output to the home monitor, directly or with the CCIX path between
// them, out on pvbus_m_cml and back on pvbus_s_cml. The detour needs both a CXRH node and a
// connected configuration master, so this has to run after the board has made its connections.
void HLN310::interconnect() {
    mfw::Port* memory = childPort(cache_.cache(), "downstream", 0);
    mfw::Port* monitor = cache_.homeInput();
    if (config_.cxrhCount() == 0 || handler_.busMaster().pvbus_m.read.isUnbound()) {
        connect(memory, monitor);
    } else {
        connect(memory, &pvbus_m_cml);
        connect(&pvbus_s_cml, monitor);
    }
}

void HLN310::resetRegisterModel() {
    // Register values and the cache's HN-I controls; the decoding software built stays.
    handler_.reapplyAfterReset();
}

void HLN310::initCode() {
    interconnect();
    forwardInit();
}

void HLN310::resetCode(int level) {
    // The registers are back at their reset values before any child sees the reset; the level
    // matters to the children only.
    resetRegisterModel();
    forwardReset(level);
}

namespace {
// The mesh's debug interface: the type's target description, and one register group per node.
// The nodes' banks refuse a write of a read-only register and a read of a write-only one with
// their own status, so those accesses go to them.
class HLN310HUVE : public qzs::HUVEInterface {
public:
    HLN310HUVE(const std::string& name, mfw::SimulationContext* context) : qzs::HUVEInterface(name, context) {
        setDeviceAnswersAccessKinds(true);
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

// The groups come from the nodes of the register model, so buildMesh must have run before.
std::unique_ptr<mfw::HUVEBase> HLN310::createDebugObject() {
    auto huve = std::make_unique<HLN310HUVE>(getName(), context());
    handler_.registerNodeDebugGroups(*huve);
    return huve;
}

void HLN310::addTraceSources() {
    // The flag is set before the debug object is checked, so only the first call can add sources,
    // and createDebugObjectNow() has to precede it.
    if (tracesAdded_)
        return;
    tracesAdded_ = true;
    mfw::HUVEBase* huve = debugObject();
    if (!huve)
        return;
    mfw::ComponentTrace& t = huve->componentTrace();
    ocm_.registerTraceSources(t);
    simple_register_interface& r = *registers_;
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
             &r.readTrace, &r.writeTrace, &r.readWriteOnlyTrace, &r.writeReadOnlyTrace, &r.readReservedTrace,
             &r.writeReservedTrace, &r.nonSecureTrace})
        t.addTraceSource(s);
    handler_.registerTraceSources(t);
    cache_.registerTraceSources(t);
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
        // A null context or engine only skips the record; the mesh is made all the same.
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
