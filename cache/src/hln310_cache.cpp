/*
 * Models a system cache between upstream and downstream bus ports. remap decides per page whether
 * a request enters the cache, goes straight to a downstream port or is aborted. serve cuts
 * entering requests at line boundaries and gives the chunks to the engine, which calls back
 * through accessLine and snoop. Routes given out last until revoked, so setters here revoke them
 * when a routing input changes. Reset, enable and modelling flags gate the request paths, and many
 * entry points flush the engine's deferred records before they return. The rest binds maintenance,
 * DVM, debug tables and the component factory.
 */
#include "cache/hln310_cache.h"
#include "cache/debug_tables.h"
#include "cache/param_readers.h"
#include "cache/printers.h"
#include "hln310/system_cache_routing.h"

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <iostream>
#include <new>
#include <stdexcept>

// The system cache registers its own debug-server instance with its content and monitor
// tables; it reaches the server only through the server's client headers.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_table.h"
#include "dbgsrv/oniv_instance.h"
#include "cache/exclusive_monitors.h"
#include "gen/component_factory.h"
#include "gen/huve_component.h"
#include "mfw/huve_interface.h"
#include "mfw/component_interface.h"
#include "mfw/simulation_context.h"
#include "mfw/singleton.h"
#include "vrtapi/ca_interface_registry.h"
#include "mfw/component_trace.h"
#include "pv/dvm_message.h"
#include "vqm/environment.h"

namespace HLN310Interconnect {

namespace {
using namespace ACE;
// Bits of the attribute word. serve sets kCmo and kDebug from the operation. kPromoted marks a
// non-shared request that was raised to a shared domain, so whoever withdraws the promotion has to
// clear this bit too.
constexpr uint32_t kCmo = 1u << 19, kDebug = 1u << 18, kPromoted = 1u << 23, kExclusive = 1u << 17;

gen::ShellProperties cacheProperties() {
    gen::ShellProperties p;
    p.componentType = "Bus";
    return p;
}

// The environment is read on the first call and the level kept from then on. Base 0 lets strtol
// take 2 and 0x2 alike, and text that is no number gives 0.
int verbosity() {
    static const int level = [] {
        std::string v;
        if (!VQMEnvironmentVariables::get_env_optional("KELVANE_PVCACHE_VERBOSE", v) || v.empty()) return 0;
        return int(std::strtol(v.c_str(), nullptr, 0));
    }();
    return level;
}
// The level is the environment's at program start, not at the first cache.
[[maybe_unused]] const int kVerbosityAtStart = verbosity();

using cache::params::find;
using cache::params::readBool;
using cache::params::readText;
using cache::params::readU64;

// A memory type is four bits, and either of the upper two makes it cacheable, so types 4 to 15
// pass. Callers cut the inner type from bits 0 to 3 of the attribute word and the outer one from
// bits 4 to 7.
bool cacheableType(uint32_t t) { return (t & 0xC) != 0; }
// Among the cacheable types a clear bit 0 means write-through here: 0xA passes and 0xF does not.
bool writeThroughType(uint32_t t) { return cacheableType(t) && !(t & 1); }
// Clears bits 0 to 9 and 13 to 16, then sets inner type 3, outer type 3 and domain 2, so a
// squashed word compares equal to 0x33 in its low byte. cacheLayerRemap tests for that value to
// route past the cache.
uint32_t squash(uint32_t w) { return (w & ~0x1E3FFu) | 0x233u; }

// The list rises by port number and has at most 256 items, which is the size the trace fields are
// declared with. Port numbers stop at 255 and so fit a byte.
std::vector<uint8_t> portList(const cache::PortSet& s) {
    std::vector<uint8_t> out;
    for (uint32_t p = 0; p < 256; ++p)
        if (cache::portBit(s, p)) out.push_back(uint8_t(p));
    return out;
}
} // namespace

cache::PortSet parseHex256(const std::string& parameter, const std::string& text) {
    cache::PortSet out{};
    if (text.empty()) return out;
    // The cache's bitmaps are hexadecimal digits only: no blanks, sign or base as a stream takes.
    const size_t read = text.size() > 64 ? text.size() - 64 : 0;
    // The digit test covers the last 64 characters, which hold the 256 bits of a port set;
    // parsePortBitmap has to accept the whole text as well. The parameter's name goes into the
    // message so that the user can find the bad setting.
    if (text.find_first_not_of("0123456789abcdefABCDEF", read) != std::string::npos ||
        !cache::parsePortBitmap(text, out))
        throw std::invalid_argument("HLN310Cache: parameter " + parameter +
                                    " is not a hexadecimal port bitmap: \"" + text + "\"");
    return out;
}

// Read as a 256-bit set from text: only the first 256 characters are looked at, and one of them
// that is neither '0' nor '1' is refused with the set conversion's own message.
std::array<uint64_t, 4> parseBin256(const std::string& text) {
    std::array<uint64_t, 4> out{};
    size_t n = text.size() < 256 ? text.size() : 256;
    for (size_t i = 0; i < n; ++i)
        if (text[i] != '0' && text[i] != '1') throw std::invalid_argument("bitset::_M_copy_from_ptr");
    for (size_t i = 0; i < n; ++i) {
        // The last character is bit 0, as in a written binary number: "100" has n = 3, and its 1
        // at index 0 sets bit 2.
        size_t bit = n - 1 - i;
        if (text[i] == '1') out[bit / 64] |= uint64_t(1) << (bit % 64);
    }
    return out;
}

// One class serves two trace sources and tells them apart by name, so the name given at
// construction must match the text compared here. The 4-byte bitmaps show ports 0 to 31; the lists
// carry the port numbers up to 255.
void DisabledPortsTrace::defineFields() {
    const bool dvm = std::strcmp(getName(), "change_dvm_disabled_ports") == 0;
    const char* list = "A list of port numbers that were disabled.";
    if (dvm) {
        defaultNameAndDescription(getName(), "This reports a bitmap of which ports are disabled to receive DVM messages.");
        addField("old_bitmap", "The old bitmap of disabled ports", RZO::v1::FIELD_UNSIGNED, 4);
        addField("new_bitmap", "The new bitmap of disabled ports", RZO::v1::FIELD_UNSIGNED, 4);
    } else {
        defaultNameAndDescription(getName(), "This reports a bitmap of which upstream ports of the cache are _disabled_ "
                                             "and so we won't sends snoop requests to them.");
        const char* bits = "The bitmap of the first 32 upstream ports that are disabled.";
        addField("old_bitmap", bits, RZO::v1::FIELD_UNSIGNED, 4);
        addField("new_bitmap", bits, RZO::v1::FIELD_UNSIGNED, 4);
    }
    addField("old_bitmap_list", list, RZO::v1::FIELD_UNSIGNED, 0, 256);
    addField("new_bitmap_list", list, RZO::v1::FIELD_UNSIGNED, 0, 256);
}

void Cache::remap_abort_trace_t::defineFields() {
    defaultNameAndDescription("HLN310_REMAP_ABORT_TRACE", "remap() returns abort port");
    addField("ABORT_REASON", "Reason for routing to ABORT port in HLN310Interconnect cache", RZO::v1::FIELD_STRING,
             0, 80);
}

namespace {
// Entries are indexed by 32-bit numbers (0xFFFFFFFF is no entry): a geometry past them would wrap
// to a few entries.
std::string geometryProblem(uint64_t sets, uint64_t ways, uint64_t phantoms) {
    const uint64_t entries = sets * ways; // both below 2^32
    // The total may be 0xFFFFFFFE at most, which keeps the highest index below 0xFFFFFFFF. With
    // 2147483648 sets of 2 ways the product is 4294967296 and is refused, where a 32-bit product
    // would have wrapped to 0.
    if (sets > 0xFFFFFFFFull || entries + phantoms > 0xFFFFFFFEull)
        return std::to_string(sets) + " sets of " + std::to_string(ways) + " ways and " + std::to_string(phantoms) +
               " phantom entries do not fit 32-bit entry indices";
    return {};
}

// A line store of any size is made when the host can allocate it.
std::string storeProblem(uint64_t sets, uint64_t ways, uint64_t phantoms) {
    return std::to_string(sets * ways) + " entries and " + std::to_string(phantoms) + " phantom entries ask for a " +
           std::to_string((sets * ways + phantoms) * Cache::kLineLength) + "-byte line store that cannot be allocated";
}

// The one run-time parameter of the cache.
class CacheRuntimeParameters : public mfw::ComponentRuntimeParameters {
public:
    CacheRuntimeParameters(const mfw::SubcomponentInfo& d, const mfw::Params& p, Cache& c)
        : mfw::ComponentRuntimeParameters(d, p, nullptr, nullptr), cache_(c) {}
    bool getRuntimeParameter(const std::string& name, int64_t& value, std::string&) override {
        if (name != "cache_state_modelled") return false;
        value = cacheModelled() ? 1 : 0;
        return true;
    }
    bool setRuntimeParameter(const std::string& name, int64_t value, const std::string&) override {
        // False tells the caller that the parameter is unknown or the write was refused. The cache
        // refuses a change from on to off, and parameterWritten then restores the shown value.
        if (name != "cache_state_modelled") return false;
        return cache_.setCacheStateModelledForDebug(value != 0);
    }

private:
    bool cacheModelled() const { return cache_.modelledState(); }
    Cache& cache_;
};
} // namespace

// Builds the cache in dependency order: geometry and engine first, then the monitor, the ports
// that call the engine, the DVM arcs, the reset inputs and last the run-time parameters and
// traces. Bad sizes and bad bitmaps throw std::invalid_argument, while a bad reentrancy value is
// held back until initCode.
Cache::Cache(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : pv::CacheBase("HLN310Cache", name, context, params, cacheProperties()), raw_(params) {
    // Geometry: one rule picks the policy, and bad geometries are refused.
    uint64_t size = readU64(raw_, "cache_size_in_bytes", 0);
    uint64_t ways = readU64(raw_, "num_cache_ways", 16);
    uint64_t phantoms = readU64(raw_, "number_of_phantom_entries", 32);
    upstreamCount_ = uint32_t(readU64(raw_, "num_upstream_ports", 0));
    downstreamCount_ = uint32_t(readU64(raw_, "num_downstream_ports", 0));
    if (upstreamCount_ > 256)
        throw std::invalid_argument("HLN310Cache: num_upstream_ports " + std::to_string(upstreamCount_) +
                                    " is above 256");
    // At least one phantom entry is required, and the upper bound protects the 32-bit cast where
    // the engine is made.
    if (phantoms == 0 || phantoms > 0xFFFFFFFFull)
        throw std::invalid_argument("HLN310Cache: number_of_phantom_entries must be 1 to 4294967295");
    // The policy without storage, with one set of one way, is the starting point. It is replaced
    // below when the size yields at least one whole set.
    cache::CachePolicy policy = my_zero_cache_policies::policy();
    uint32_t sets = 1, w = 1;
    uint64_t wholeSets = 0;
    if (size != 0) {
        if (ways == 0 || ways > 0xFFFFFFFFull)
            throw std::invalid_argument("HLN310Cache: num_cache_ways must be 1 to 4294967295 with a non-zero "
                                        "cache_size_in_bytes (got " + std::to_string(ways) + ")");
        // The remainder is dropped. With 16 ways and 64-byte lines a set takes 1024 bytes, so a
        // size of 1048576 gives 1024 sets, 1500 gives one and 1000 gives none.
        wholeSets = size / (ways * kLineLength);
    }
    // A size below one whole set holds no line of its own: the cache is the one without storage.
    if (wholeSets != 0) {
        const std::string problem = geometryProblem(wholeSets, ways, phantoms);
        if (!problem.empty())
            throw std::invalid_argument("HLN310Cache: cache_size_in_bytes " + std::to_string(size) + ": " + problem);
        sets = uint32_t(wholeSets);
        w = uint32_t(ways);
        policy = my_cache_policies::policy();
    }
    try {
        engine_ = std::make_unique<cache::GCache>(policy, kLineLength, sets, w, uint32_t(phantoms));
    } catch (const std::bad_alloc&) {
        // Allocation failure is turned into the same exception type as a bad parameter, with the
        // byte count asked for, so the user sees which setting to lower.
        throw std::invalid_argument("HLN310Cache: cache_size_in_bytes " + std::to_string(size) + ": " +
                                    storeProblem(sets, w, phantoms));
    }
    engine_->setName(getHierarchicalName());
    engine_->verbosity = verbosity();
    engine_->checkLookups = true;
    // No slice allocates until the mesh enables it.
    engine_->allocatingGroups = 0;
    // The engine reaches the bus through this object: access and accessLine for requests going
    // down, snoop and debugSnoop for requests going up.
    engine_->setDownstream(this);
    engine_->setUpstream(this);
    engine_->hazards().init(*this, readText(raw_, "reentrancy_support", ""));
    // Routes kept by the upstream routers are what hands out direct access: the holder's go.
    engine_->ram().withdrawGrant = [this](uint32_t port, void*, cache::AddrRange) { revokeUpstreamPortRoutes(port); };

    modelled_ = readBool(raw_, "cache_state_modelled", true);
    effective_[0] = effective_[1] = modelled_;
    forceOnFromStart_ = readBool(raw_, "force_on_from_start", false);
    squashWT_ = readU64(raw_, "squash_innerWTouterWT_to_non_cacheable_bitmap", 0);
    squashType_ = parseBin256(readText(raw_, "squash_memory_type_to_non_cacheable_bitmap", "0"));
    trackerOn_ = readBool(raw_, "enable_global_monitor_registers_and_tracker", false);
    dvmChannel_ = parseHex256("acchannelen_dvm", readText(raw_, "acchannelen_dvm", "0"));
    fullAcePorts_ = uint32_t(readU64(raw_, "num_full_ace_ports", 0));
    ioPorts_ = uint32_t(readU64(raw_, "num_master_io_ports", 0));
    cache::PortSet snoop = parseHex256("acchannelen_snoop", readText(raw_, "acchannelen_snoop", "0"));
    // Snoop channels count for full ACE ports alone. Bits given for higher ports are left out of
    // snoopChannel_, and setUpstreamSnoopEnabled masks with that set, so those ports cannot be
    // enabled by mistake.
    for (uint32_t p = 0; p < 256 && p < fullAcePorts_; ++p) cache::setPortBit(snoopChannel_, p, cache::portBit(snoop, p));
    sci_ = parseHex256("sci_enable", readText(raw_, "sci_enable", "0"));
    cache::PortSet all{};
    for (uint32_t p = 0; p < upstreamCount_; ++p) cache::setPortBit(all, p, true);
    // Mode 1 means no port has the interface, 3 that the set equals the existing upstream ports,
    // and 2 anything between. With four ports a bitmap of 0 gives 1, f gives 3 and 5 gives 2.
    sciMode_ = !cache::anyPort(sci_) ? 1 : (sci_ == all ? 3 : 2);

    {
        const bool success = readBool(raw_, "exclusive_monitor_clear_on_stex_success", true);
        const bool mismatch = readBool(raw_, "exclusive_monitor_clear_on_stex_address_mismatch", true);
        const bool store = readBool(raw_, "exclusive_monitor_clear_on_store_from_same_master", false);
        const bool atomic = readBool(raw_, "exclusive_monitor_clear_on_atomic_from_same_master", true);
        // The tracker setting picks the monitor used while state is not modelled. The choice is
        // made once, and the width-matching parameter is read for the second kind alone.
        if (trackerOn_)
            offMonitor_.reset(new cache::L1CacheModellingOffExclusiveMonitor(engine_->statistics().counts, 48, kLineLength,
                                                                             success, mismatch, store, atomic));
        else
            offMonitor_.reset(new cache::CacheModellingOffExclusiveMonitor(
                this, 48, kLineLength, success, mismatch, store, atomic,
                readBool(raw_, "exclusive_monitor_match_access_width", false)));
    }
    finishControl();

    // Ports: upstream routers ask the cache per page; router output k + 1 leads to downstream k.
    bool logger = readBool(raw_, "enable_logger", false);
    // The ports' masters, loggers, routers and slaves are this cache's children, in its scope.
    const pv::AdaptorOwner owner = adaptorOwner();
    for (uint32_t j = 0; j < downstreamCount_; ++j) {
        auto m = std::make_unique<pv::pvbusmaster_t>();
        // Port 0 is the one that gets the cache as its device interface; the others get null.
        m->initialise(j, "downstream", owner, context, j == 0 ? static_cast<pv::pvbusmaster_t::device_if*>(this) : nullptr,
                      logger);
        publishPortArrayElement("downstream", m.get(), j);
        downstream_.push_back(std::move(m));
    }
    // Every coherent operation reaches the cache: cleans, invalidations, claims and barriers too,
    // and the dataless ones and direct-access probes.
    pv::slave_config_t config;
    config.ace_operation_mask = 0xFFFFFF;
    config.forward_probes = 1;
    config.forward_service_requests = 1; // far atomics
    for (uint32_t i = 0; i < upstreamCount_; ++i) {
        auto s = std::make_unique<pv::pvbusslave_t>();
        s->initialise(context, i, "upstream", ~uint64_t(0), this, owner, true, config);
        publishPortArrayElement("upstream", s.get(), i);
        for (uint32_t j = 0; j < downstreamCount_; ++j)
            // Requests routed past the cache reach the downstream port; a bus-map walk's probe stops
            // at the cache's own node, which walks on below. DVM discovery does not take this path,
            // so DVM neighbours meet only through the cache's own node.
            if (pv::Bus* out = s->getRouterMasterPort(j))
                bypass_.connect(*out, *downstream_[j], [this] { return busMap_.answerProbe(); });
        upstream_.push_back(std::move(s));
        // One decision group per port, pushed in step with upstream_ so that the indices agree.
        // The lambda may keep the raw pointer because the group lives on the heap and does not
        // move when the vector grows. remap attaches the group to the decisions it hands out, and
        // revoking the port cancels them through it.
        portDecisions_.push_back(std::make_unique<pv::RemapDecisionGroup>());
        upstreamRoutes_.revokeRoutes.push_back(
            [group = portDecisions_.back().get()](uint64_t, uint64_t) { group->revokeAll(); });
    }
    // Neighbours find the cache's DVM node through its ports, each port on an arc of its own.
    for (uint32_t i = 0; i < upstreamCount_; ++i) {
        DVMArcRecord* arc = getArcRecord(int(i));
        upstream_[i]->discoverDownstreamChildDVMNodes.bindFunction(
            [arc](DVM::DownstreamVisitor* v) { arc->acceptDownstreamVisitor(v); });
    }
    for (uint32_t j = 0; j < downstreamCount_; ++j) {
        DVMArcRecord* arc = getArcRecord(kDownstreamArcBase + int(j));
        downstream_[j]->discoverUpstreamParentDVMNodes.bindFunction(
            [arc](DVM::UpstreamVisitor* v) { arc->acceptUpstreamVisitor(v); });
    }
    DVMNodeSimpleImpl::setName(getHierarchicalName());
    debugView_ = &view_;
    startListening();
    getControlPort().disconnect.bindFunction([this] {
        DeferredFlush flush{*engine_};
        onDisconnect();
        forwardDisconnect();
    });
    // The check is shared between caches and released in the destructor. A cache without storage
    // or without modelled state is recorded with a false first flag.
    configCheck_ = pv::VerifyCacheConfigSingleton::attach();
    configCheck_->record({getHierarchicalName(), modelled_ && engine_->policy().sized, engine_->geometry().sets,
                          engine_->geometry().ways, kLineLength});
    publishPort("reset_in", &resetIn_);
    publishPort("maintenance", &maintenance_);
    publishPort("debug_ram", &debugRam_);
    pv::bindDebugRamQueries(debugRam_, *engine_);
    debugRam_.peekLine.bindFunction(
        [this](const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& e) { return engine_->readDebugEntry(l, e); });
    debugRam_.pokeLine.bindFunction(
        [this](const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& e) { return engine_->writeDebugEntry(l, e); });
    bindMaintenance();
    resetIn_.setValue.bindFunction([this](mfw::Signal::State s) { resetPinChanged(s); });
    publishPort("ram_clear_on_reset_disable", &ramClearOnResetDisable_);
    ramClearOnResetDisable_.setValue.bindFunction(
        [this](mfw::Signal::State s) { ramClearDisabled_ = (s == mfw::Signal::Set); });
    // One reset-state input per possible upstream port; only those below the count act.
    for (uint32_t i = 0; i < 256; ++i) {
        resetStatePorts_.push_back(std::make_unique<mfw::Signal>());
        resetRecords_[i].index = i;
        resetRecords_[i].active = i < upstreamCount_;
        publishPortArrayElement("reset_state_of_upstream_port", resetStatePorts_.back().get(), i);
        resetStatePorts_.back()->setValue.bindFunction([this, i](mfw::Signal::State st) { resetStateDriven(i, st); });
    }
    setUpSciLinks();
    // At least one element is kept even without downstream ports, because the next line writes
    // index 0. That makes port 0 the only one that sendDvmBothWays sends down to.
    downstreamDvm_.assign(downstreamCount_ ? downstreamCount_ : 1, false);
    downstreamDvm_[0] = true;

    // The RAM was sized above and has held nothing since: there is nothing to clear.
    engine_->resetState(false);
    remapAbort_.defineFields();
    upstreamDisabledTrace_.defineFields();
    dvmDisabledTrace_.defineFields();
    refreshSnoopable();
    reapplyParameters();
    if (!readBool(raw_, "disable_runtime_params", false))
        if (const mfw::SubcomponentInfo* d = gen::ownRecord("HLN310Cache")) {
            mfw::Params values = raw_;
            // The parameter's starting value is replaced by the state just decided, so that
            // applying the parameters asks for no change. modelled_ may have come from the default
            // rather than from the user's text.
            values["cache_state_modelled"] = modelled_ ? "true" : "false";
            runtime_.reset(new CacheRuntimeParameters(*d, values, *this));
            runtime_->applyParameters();
        }
    // The debug view and its trace sources exist from construction on: a plugin may list them
    // before the run starts.
    createDebugObjectNow();
    // Without a debug object there is nowhere to register the trace sources, and they are left
    // unlisted.
    if (mfw::HUVEBase* huve = debugObject()) {
        mfw::ComponentTrace& trace = huve->componentTrace();
        trace.addTraceSource(&upstreamDisabledTrace_);
        trace.addTraceSource(&dvmDisabledTrace_);
        engine_->statistics().registerSources(trace);
        trace.addTraceSource(&remapAbort_);
    }
}

// Listening stops first, so that no more events arrive while parts go away. The shared
// configuration check loses this cache's record before its reference is released.
Cache::~Cache() {
    stopListening();
    if (configCheck_) {
        configCheck_->forget(getHierarchicalName());
        // The last cache to go takes the check with it.
        if (mfw::singletonRelease(pv::VerifyCacheConfigSingleton::kRegistryKey)) delete configCheck_;
        configCheck_ = nullptr;
    }
    // The DVM vectors, then the reset-state ports from the last to the first; the bus ports,
    // each array from its last adaptor to its first, go before the engine their behaviours call.
    downstreamDvm_.clear();
    dvmGroups_.clear();
    while (!resetStatePorts_.empty()) resetStatePorts_.pop_back();
    while (!upstream_.empty()) upstream_.pop_back();
    while (!downstream_.empty()) downstream_.pop_back();
}

// Every life-cycle behaviour delivers the deferred records when it returns, however it returns.
void Cache::initCode() {
    DeferredFlush flush{*engine_};
    // A held configuration error is fatal: it goes before anything else of the start.
    engine_->hazards().reportConfigurationError();
    onInit();
    forwardInit();
}

// The cache does its own part first and then forwards to its children. resetCode goes the other
// way round and resets the children before itself.
void Cache::interconnectCode() {
    DeferredFlush flush{*engine_};
    onInterconnect();
    forwardInterconnect();
}

void Cache::terminateCode() {
    DeferredFlush flush{*engine_};
    onTerminate();
    forwardTerminate();
}

// A simulation reset, as opposed to the reset pin. resetting_ keeps setDisabledUpstreamPorts from
// revoking routes for its changes on the way, and one revokeAll at the end stands in for them.
void Cache::resetCode(int level) {
    resetting_ = true;
    forwardReset(level);
    engine_->resetState(true);
    refreshSnoopable();
    rediscoverDVMNeighbours();
    resetPending_ = false;
    onSimulationReset();
    resetting_ = false;
    revokeAll();
    engine_->deferred().flush();
}

void Cache::onSimulationReset() {
    resetEnables();
    // Reset-state records: a reset leaves -1; a value driven before the first reset is applied
    // now and becomes the record's state, so that the next change acts at once.
    for (ResetRecord& r : resetRecords_) {
        // States: -2, -3 and -4 belong to the time before the first reset, -1 is a reset with no
        // value driven since, 0 is running and 1 is held. A pin set before the first reset left
        // -3, so it becomes 1 here and resetStateChanged acts on it.
        if (r.state >= -2 && r.state <= 1) {
            r.state = -1;
        } else if (r.state == -3 || r.state == -4) {
            const bool held = r.state == -3;
            r.state = held ? 1 : 0;
            resetStateChanged(r, held);
        }
    }
}

// The interface ports hear of the edge before the enables are cleared.
void Cache::onResetAsserted() {
    tellSciPorts(SystemCoherency::slave_signal_reset_rising_edge);
    resetEnables();
}

void Cache::onResetReleased() { tellSciPorts(SystemCoherency::slave_signal_reset_falling_edge); }

// No port is snooped; with force_on_from_start the ports outside the coherency interface come
// back per their channels unless their upstream is held in reset.
void Cache::resetEnables() {
    controlSnoop_ = cache::PortSet{};
    // The argument lists disabled ports, so all ones turns snooping off for the 256 possible
    // ports.
    setDisabledUpstreamPorts(cache::PortSet{~0ull, ~0ull, ~0ull, ~0ull});
    if (!forceOnFromStart_) return;
    for (uint32_t i = 0; i < upstreamCount_; ++i) {
        if (cache::portBit(sci_, i)) continue;
        int32_t st = resetRecords_[i].state;
        // Held states are 1 and -3. The states with no value driven yet count as running, so a
        // port whose reset input is left unconnected still comes up.
        bool on = st == -2 || st == -1 || st == 0 || st == -4;
        setUpstreamDvmEnabled(i, on && cache::portBit(dvmChannel_, i));
        if (i < fullAcePorts_) setUpstreamSnoopEnabled(i, on && cache::portBit(snoopChannel_, i));
    }
}

// The upstream side of port i entered (held) or left reset: its snoops and DVM messages follow
// at once, unless the coherency interface rules the port or the cache is in reset itself.
void Cache::resetStateChanged(ResetRecord& r, bool held) {
    const uint32_t i = r.index;
    // Ports beyond the count, ports ruled by the coherency interface and caches in reset are left
    // alone. Without force_on_from_start the pin has no effect on the enables, though its state is
    // still recorded by the caller.
    if (!r.active || cache::portBit(sci_, i) || inReset_ || !forceOnFromStart_) return;
    const bool dvm = !held && cache::portBit(dvmChannel_, i);
    const bool snoop = !held && cache::portBit(snoopChannel_, i);
    setUpstreamDvmEnabled(i, dvm);
    if (i < fullAcePorts_) setUpstreamSnoopEnabled(i, snoop);
    engine_->deferred().flush();
}

// A value on "reset_state_of_upstream_port[i]": Set (0) holds the upstream side in reset. Values
// before the first reset are kept for it (-3 held, -4 out of reset).
void Cache::resetStateDriven(uint32_t index, mfw::Signal::State st) {
    ResetRecord& r = resetRecords_[index % 256];
    r.value = uint32_t(st);
    const bool held = st == mfw::Signal::Set;
    // Before the first reset the value is stored and nothing else happens, and a later value
    // overwrites it. Thus -2 followed by Set and then Clear ends as -4, and onSimulationReset acts
    // on that last value.
    if (r.state == -2 || r.state == -3 || r.state == -4) {
        r.state = held ? -3 : -4;
        return;
    }
    // State -1 counts as not held. The first value after a reset therefore acts when it is Set and
    // does nothing when it is not.
    const bool wasHeld = r.state == 1;
    r.state = held ? 1 : 0;
    if (held != wasHeld) resetStateChanged(r, held);
}

// Routes are revoked only when the mask really changes, as a revoke sends the masters back through
// remap. Regions share 32 bits: region 33 uses bit 1.
void Cache::setDownstreamMaskBit(uint32_t& mask, uint32_t region, bool on) {
    const uint32_t bit = 1u << (region % 32);
    const uint32_t before = mask;
    mask = on ? (mask | bit) : (mask & ~bit);
    if (mask != before) revokeAll();
}

// With no remap object upstream requests go to the cache, as remapUpstreamRequest then takes route
// 0. The object is kept by pointer, here and in the hash, so it has to outlive its use or be
// replaced by null first.
void Cache::setTargetRemap(TargetRemap* remap) {
    route_ = remap;
    if (remap)
        engine_->setGroups.targetHash = [remap](uint64_t address) {
            const int32_t r = remap->regionOf(address);
            // Regions the remap cannot name, whether negative or from 63 up, share group 63, so
            // the result stays a valid index into the 64 groups.
            return r < 0 || r >= 63 ? 63u : uint32_t(r);
        };
    else
        engine_->setGroups.targetHash = nullptr;
    upstreamRoutes_.revokeAllRoutingDecisions();
}

// The address map is rebuilt: its regions are defined again from the first set. Lines placed by
// the old decode are written back and dropped first, or they would not be found again.
void Cache::resetRegions() {
    resetSliceCounters();
    if (!engine_->policy().sized) return;
    // withSets has a bit for a group that was given sets. When it is zero no slice has placed
    // lines under a decode of its own, and the costly clean is skipped.
    if (engine_->setGroups.withSets) {
        engine_->cleanOrInvalidateAll(true);
        revokeAll();
    }
    engine_->setGroups.withSets = 0;
    // configureSlice hands out sets from this count, so zero makes the next slice start again at
    // set 0 of the RAM.
    setsHandedOut_ = 0;
    engine_->deferred().flush();
}

void Cache::resetPinChanged(mfw::Signal::State s) {
    bool assert = s == mfw::Signal::Set;
    // Said at the first value on the pin when requests came in before it, and only at a verbosity
    // above 1.
    if (!resetValueReceived_ && transactionSeen_ && verbosity() > 1)
        cache::printResetPinNotDriven(verboseStream(), getName());
    resetValueReceived_ = true;
    // A repeated value is no edge. Contents and routes stay, and just the deferred records are
    // delivered.
    if (assert == inReset_) {
        engine_->deferred().flush();
        return;
    }
    transactionSeen_ = false;
    if (!assert) {
        // Leaving reset: contents kept only when the clear is disabled; refusals were not kept.
        inReset_ = false;
        engine_->resetState(!ramClearDisabled_);
        refreshSnoopable();
        engine_->announceDvmPorts();
        onResetReleased();
    } else {
        // The flag goes up before the routes are withdrawn, so a master that asks again at once is
        // refused rather than given a route it would keep through the reset. While the flag is up
        // setDisabledUpstreamPorts does not revoke, so this call has to.
        inReset_ = true;
        revokeAll();
        if (!modelled_ && offMonitor_) offMonitor_->clearAllMonitors();
        onResetAsserted();
    }
    engine_->deferred().flush();
}

namespace {
std::vector<bool> asVector(const cache::PortSet& s, size_t n) {
    std::vector<bool> v(n, false);
    for (size_t p = 0; p < n && p < 256; ++p) v[p] = cache::portBit(s, uint32_t(p));
    return v;
}
// TLB and virtual instruction cache invalidations carry a VMID that can narrow the targets to a
// port group. Other messages go to the ports in dvmEnabled_.
cache::PortSet messageTargets(const Cache& c, DVM::Message* m) {
    if (auto* t = dynamic_cast<DVM::TLBInvalidate*>(m)) return c.dvmTargets(t->vmidValid, t->vmid);
    if (auto* v = dynamic_cast<DVM::VirtualInstructionCacheInvalidate*>(m)) return c.dvmTargets(v->vmidValid, v->vmid);
    return c.dvmTargets(false, 0);
}
} // namespace

// With a non-coherent downstream nothing is sent and the answer is ok, so the sender does not take
// the silence for an error.
DVM::error_response_t Cache::sendDvmUpstream(int, DVM::Message* m) {
    if (engine_->nonCoherentDownstream) return DVM::ok;
    return sendUpstreamTo(m, asVector(messageTargets(*this, m), upstreamCount_), nullptr);
}

// Upstream goes first, and an error there stops the message before it goes down. A non-coherent
// downstream limits the send to the upstream side.
DVM::error_response_t Cache::sendDvmBothWays(int, DVM::Message* m) {
    DVM::error_response_t r = sendUpstreamTo(m, asVector(messageTargets(*this, m), upstreamCount_), nullptr);
    if (r != DVM::ok || engine_->nonCoherentDownstream) return r;
    return sendDownstreamTo(m, downstreamDvm_, nullptr);
}

// Asks the bus again who the DVM neighbours are, first through upstream ports that accept DVM and
// then through the downstream ports. Ports with no discovery function bound are passed over.
void Cache::rediscoverDVMNeighbours() {
    // Wraps one port's walk between a push and a pop of the discovery state. The pop has to happen
    // on each way out, exceptions included, or the mask of this walk would stay behind for the
    // next one.
    auto walk = [this](auto& port, uint32_t index, uint32_t mask, bool up) {
        auto pop = [&] { return up ? popUpstreamDiscovery(mask) : popDownstreamDiscovery(mask); };
        try {
            if (up) {
                auto visit = pushUpstreamDiscovery(mask, int(index));
                port.discoverUpstreamParentDVMNodes(visit.first);
            } else {
                auto visit = pushDownstreamDiscovery(mask, int(index));
                port.discoverDownstreamChildDVMNodes(visit.first);
            }
            pop();
        } catch (DVM::potential_infiniteness_exception& e) {
            // The cache adds itself to the list of nodes on the loop. A true result from pop
            // passes the exception on to the outer caller; otherwise the walk ends here and the
            // collected nodes are printed.
            e.nodes.push_back(static_cast<DVMNodeSimpleImpl*>(this));
            if (pop()) throw;
            e.printNodes(errorStream());
        } catch (...) {
            pop();
            throw;
        }
    };
    // The mask has bits 0 to 15 for upstream and 16 to 31 for downstream ports: upstream port 3
    // gives 0x8 and downstream port 3 gives 0x80000. Ports from 16 up have no bit and walk with a
    // mask of 0, since a larger shift would land in the other side's half or be undefined.
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        if (!cache::portBit(dvmDisabled_, i) && !upstream_[i]->discoverUpstreamParentDVMNodes.isUnbound())
            walk(*upstream_[i], i, i < 16 ? 1u << i : 0u, true);
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        if (!downstream_[j]->discoverDownstreamChildDVMNodes.isUnbound())
            walk(*downstream_[j], j, j < 16 ? 1u << (16 + j) : 0u, false);
    engine_->deferred().flush();
}

// Returns true when the operation must be dropped, whether or not the verbosity lets the message
// through. The note picks the closing text.
bool Cache::refuseInReset(const std::string& what, ResetNote note) {
    if (!inReset_) return false;
    if (verbosity() >= 1) {
        errorStream() << "\n\n*** ERROR: Cache " << engine_->name() << " received " << what << " whilst it was in reset!";
        if (note == ResetNote::Blank)
            errorStream() << "\n\n";
        else if (note == ResetNote::MaybeHalf)
            errorStream() << "\n           (NOTE that this might be part of a clean-and-invalidate but the cache can't "
                         "tell.)\n\n";
        else
            errorStream() << " This implies that the core is not\nin reset whilst the cache is?" << std::endl;
    }
    return true;
}

// Applies one maintenance step to one entry; an invalid entry is OK with nothing done. Waiting for
// the entry and marking it busy is the caller's job, as maintainAll and switchSlice show.
pv::Tx_Result Cache::maintainEntry(Maintenance m, uint32_t e, const char* dirtyMessage) {
    uint64_t t = engine_->ram().tagOf(e);
    if (!(t & cache::tag::Valid)) return pv::Tx_Result::OK;
    // A dirty line survives this operation untouched and still counts as OK, so no data can be
    // lost by it.
    if (m == Maintenance::InvalidateIfClean) {
        if (!(t & cache::tag::Dirty)) engine_->releaseEntry(e);
        return pv::Tx_Result::OK;
    }
    if (m == Maintenance::Invalidate) {
        // The dirty data is dropped on purpose; said when asked for.
        if ((t & cache::tag::Dirty) && dirtyMessage && verbosity() > 1) {
            verboseStream() << engine_->name() << dirtyMessage;
            cache::printTagEntry(verboseStream(), t) << std::endl;
            ++engine_->statistics().counts.verboseMessages;
        }
        // The dirty mark goes first, so that releaseEntry finds a clean line and no data is left
        // to be written down.
        if (t & cache::tag::Dirty) engine_->markClean(e);
        engine_->releaseEntry(e);
        return pv::Tx_Result::OK;
    }
    // Both cleaning operations end here, and the flag says whether the line goes as well. The
    // result is the write-back's own, so a failure below reaches the caller.
    return engine_->writeBackEntry(e, m == Maintenance::CleanAndInvalidate);
}

void Cache::setLockDown(uint32_t mask) {
    engine_->setLockDown(mask);
    engine_->deferred().flush();
}

uint32_t Cache::getLockDown() { return engine_->lockDown(); }

// remap judges cacheability by the inner type for an inner cache and by the outer type otherwise,
// so routes decided under the old setting no longer hold.
void Cache::setIsInner(bool inner) {
    engine_->policy().isInner = inner;
    revokeAll();
}

// Connects the maintenance port to the methods below. The quoted phrases end up in the refusal
// messages during reset, and the note with them chooses the hint that follows.
void Cache::bindMaintenance() {
    using M = Maintenance;
    using N = ResetNote;
    maintenance_.clean_all.bindFunction([this] { maintainAll(M::Clean, "a 'clean all request'", N::Blank); });
    // Runs even in reset.
    maintenance_.invalidate_all.bindFunction([this] {
        ++engine_->statistics().counts.invalidateAlls;
        engine_->invalidateAllBothWorlds("Invalidate all cache maintenance operation received whilst dirty lines "
                                         "exist in the cache");
        engine_->deferred().flush();
    });
    maintenance_.clean_and_invalidate_all.bindFunction([this] {
        maintainAll(M::CleanAndInvalidate, "an 'clean-and-invalidate-all'", N::CoreOutOfReset);
    });
    maintenance_.clean_by_addr.bindFunction([this](uint64_t a, bool ns) {
        maintainAddress(M::Clean, a, ns, "a 'clean all by addr'", N::MaybeHalf);
    });
    maintenance_.invalidate_by_addr.bindFunction([this](uint64_t a, bool ns) {
        maintainAddress(M::Invalidate, a, ns, "an 'invalidate-by-address'", N::MaybeHalf);
    });
    maintenance_.clean_and_invalidate_by_addr.bindFunction([this](uint64_t a, bool ns) {
        maintainAddress(M::CleanAndInvalidate, a, ns, "an 'clean-and-invalidate-by-address'", N::Blank);
    });
    maintenance_.invalidate_by_addr_if_clean.bindFunction([this](uint64_t a, bool ns) {
        maintainAddress(M::InvalidateIfClean, a, ns, "an 'invalidate-by-address-if-clean'", N::MaybeHalf);
    });
    maintenance_.clean_by_set_way.bindFunction([this](uint32_t set, uint32_t way, bool ns) {
        maintainSetWay(M::Clean, set, way, ns, "a 'clean all by set-way'");
    });
    maintenance_.invalidate_by_set_way.bindFunction([this](uint32_t set, uint32_t way, bool ns) {
        maintainSetWay(M::Invalidate, set, way, ns, "an 'invalidate-by-set-way'");
    });
    maintenance_.clean_and_invalidate_by_set_way.bindFunction([this](uint32_t set, uint32_t way, bool ns) {
        maintainSetWay(M::CleanAndInvalidate, set, way, ns, "an 'clean-and-invalidate-by-set-way'");
    });
    maintenance_.preload.bindFunction(
        [this](const pv::MemoryAttributes& a, uint64_t address, bool unique, uint64_t& latency) {
            return preload(a, address, unique, latency);
        });
    maintenance_.find_in_cache.bindFunction(
        [this](const pv::MemoryAttributes& a, uint64_t address) { return find_in_cache(a, address); });
    maintenance_.setLockDown.bindFunction([this](uint32_t mask) { setLockDown(mask); });
    maintenance_.getLockDown.bindFunction([this] { return getLockDown(); });
    maintenance_.setIsInner.bindFunction([this](bool on) { setIsInner(on); });
    maintenance_.getEnabled.bindFunction([this](bool ns) { return getEnabled(ns); });
    maintenance_.setEnabled.bindFunction([this](bool on, bool ns) { setEnabled(on, ns); });
    maintenance_.setCacheStateModelled.bindFunction([this](bool on) { setCacheStateModelled(on); });
    maintenance_.getCacheStateModelled.bindFunction([this] { return getCacheStateModelled(); });
    maintenance_.enableUpstreamAcceptsSnoopRequests.bindFunction([this](uint32_t p, bool on) {
        enableUpstreamAcceptsSnoopRequests(p, on);
        engine_->deferred().flush();
    });
    maintenance_.enableUpstreamAcceptsDVM.bindFunction([this](uint32_t p, bool on) {
        enableUpstreamAcceptsDVM(p, on);
        engine_->deferred().flush();
    });
    maintenance_.enableLocalDVMMessageProcessing.bindFunction([this](bool on) { enableLocalDVMMessageProcessing(on); });
    maintenance_.cacheSizeOverride.bindFunction(
        [this](uint32_t line, uint32_t sets, uint32_t ways) { cacheSizeOverride(line, sets, ways); });
    maintenance_.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared.bindFunction(
        [this](uint64_t b) { setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(b); });
    maintenance_.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared.bindFunction(
        [this](uint64_t b) { setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(b); });
}

// Bad sizes are refused as at construction; the grants go before the RAM does.
void Cache::cacheSizeOverride(uint32_t line, uint32_t sets, uint32_t ways) {
    // A cache without storage ignores the request, as it has no geometry to change.
    if (!engine_->policy().sized) return;
    std::string problem;
    if (line != kLineLength)
        problem = "the lines are " + std::to_string(kLineLength) + " bytes, not " + std::to_string(line);
    else if (sets == 0 || ways == 0 || ways > 32)
        problem = std::to_string(sets) + " sets of " + std::to_string(ways) + " ways is not 1 or more sets of 1 to 32 ways";
    else
        problem = geometryProblem(sets, ways, engine_->phantomCount());
    if (!problem.empty()) {
        errorStream() << getHierarchicalName() << ": cacheSizeOverride refused: " << problem << std::endl;
        return;
    }
    const cache::Geometry old = engine_->geometry();
    // setGeometry has given up the old store by the time an allocation fails, so the old sizes are
    // set again and the cache stays usable. The lines are gone in either case, which is why the
    // routes are revoked after both.
    try {
        engine_->setGeometry(line, sets, ways);
    } catch (const std::bad_alloc&) {
        // The old geometry's store was given back first, so it can be made again.
        engine_->setGeometry(old.lineLength, old.sets, old.ways);
        errorStream() << getHierarchicalName() << ": cacheSizeOverride refused: "
                      << storeProblem(sets, ways, engine_->phantomCount()) << std::endl;
    }
    revokeAll();
}

void Cache::reportInReset(const char* request, const pv::TransactionAttributes& a, uint64_t address, const char* tail) {
    if (verbosity() < 1) return;
    std::ostringstream text;
    // The address is formatted in a stream of its own, so the hexadecimal format and zero fill do
    // not stay behind on the error stream.
    text << "0x" << std::hex << std::setw(16) << std::setfill('0') << address;
    errorStream() << "\n\n*** ERROR: Cache " << getHierarchicalName() << " received a " << request << " for " << a << " to "
              << text.str() << tail << " whilst it was in reset!\n\n";
}

// Through the same set decode as the request paths, so that a line they placed is found.
bool Cache::find_in_cache(const pv::MemoryAttributes& attributes, uint64_t address) {
    const pv::TransactionAttributes a = attributes.transactionAttributes();
    DeferredFlush flush{*engine_};
    if (inReset_) {
        reportInReset("'find_in_cache'", a, address, "");
        return false;
    }
    const bool nonSecure = a.isNonSecure();
    if (!effective_[nonSecure ? 1 : 0]) return false;
    // The key is the line's address with the security world in the top bit, so the same address in
    // the two worlds names two lines. With 64-byte lines a non-secure 0x1234 becomes 0x1200 with
    // that bit set.
    uint64_t key = (address & cache::kAddressMask & ~uint64_t(kLineLength - 1)) | (nonSecure ? cache::kNonSecureBit : 0);
    cache::simple_hazard_checker& hazards = engine_->hazards();
    for (;;) {
        const uint32_t e = engine_->findEntry(key);
        if (e == cache::kNoEntry || !(engine_->ram().tagOf(e) & cache::tag::Valid)) return false;
        // A line another master is working on is answered once that work is done: it may go.
        if (!hazards.perLine() || !hazards.isLineBusy(e, ACE::NoOperation)) return true;
        // The lookup is done again after the wait, because the entry may by then hold another line
        // or none. If the line is still busy after waiting, no thread could sleep, and the present
        // answer is given instead of looping.
        engine_->deferred().flush();
        hazards.wait_for_line_state(e, ACE::NoOperation);
        if (hazards.isLineBusy(e, ACE::NoOperation)) return true; // no thread to wait on
    }
}

// Stores the mode alone. The keys of the record are rebuilt by the next updateSliceRecord, so the
// mode has to be set before it.
void Cache::setBlockTableMode(uint32_t record, uint32_t mode) {
    if (record < blocks_.size()) blocks_[record].mode = mode;
}

void Cache::updateSliceRecord(const uint64_t (&v)[4], uint32_t validMask, uint32_t blockSize, uint32_t record) {
    if (record >= blocks_.size()) return;
    BlockRecord& r = blocks_[record];
    const uint32_t mode = r.mode;
    // The record is emptied and rebuilt from the arguments, keeping only the mode. A mode or block
    // size of zero then leaves it empty and marks it not valid.
    r = BlockRecord{};
    r.mode = mode;
    if (mode == 0 || blockSize == 0) {
        blocksValid_ &= ~(1u << record);
        return;
    }
    blocksValid_ |= 1u << record;
    const uint64_t b = blockSize;
    // Keeps the block number of a 48-bit address. The mask works for a power of two: a block size
    // of 0x1000 turns 0x12345678 into 0x12345000.
    r.mask = 0x0000FFFFFFFFFFFFull & ~(b - 1);
    auto enter = [&r](uint64_t key, uint32_t target) {
        // A key entered twice keeps one place and takes the later target.
        for (uint32_t k = 0; k < r.used; ++k)
            if (r.key[k] == key) {
                r.target[k] = target;
                return;
            }
        if (r.used >= r.key.size()) return; // full: dropped
        r.key[r.used] = key;
        r.target[r.used++] = target;
    };
    for (uint32_t j = 0; j < 4; ++j) {
        if (!((validMask >> j) & 1)) continue;
        const uint64_t x = v[j] & r.mask;
        switch (mode) {
        case 1:
        case 2:
            // Mode 1 uses the first value and mode 2 the first two, with the value's position as
            // its target; further values are ignored.
            if (j < mode) enter(x, j);
            break;
        case 4: enter(x, j); break;
        case 8:
            // In mode 8 a value covers two neighbouring blocks: value 1 gives target 2 for its own
            // block and target 3 for the next one.
            enter(x, 2 * j);
            enter(x + b, 2 * j + 1);
            break;
        case 12:
            // In mode 12 values 0 and 1 cover two blocks each and give targets 0 to 3. Values 2
            // and 3 cover four blocks each and give targets 4 to 7 and 8 to 11.
            if (j < 2) {
                enter(x, 2 * j);
                enter(x + b, 2 * j + 1);
            } else {
                for (uint32_t k = 0; k < 4; ++k) enter(x + k * b, (j == 2 ? 4 : 8) + k);
            }
            break;
        default: break;
        }
    }
}

// False leaves target untouched. The address is cut with the mask stored by updateSliceRecord, so
// any address inside an entered block finds that block's target.
bool Cache::blockTarget(uint32_t record, uint64_t address, uint32_t& target) const {
    if (record >= blocks_.size() || !((blocksValid_ >> record) & 1)) return false;
    const BlockRecord& r = blocks_[record];
    const uint64_t key = address & r.mask;
    for (uint32_t k = 0; k < r.used; ++k)
        if (r.key[k] == key) {
            target = r.target[k];
            return true;
        }
    return false;
}

// Gives slice s the next free run of sets in the RAM. Slices are packed in the order of the calls,
// and a call after the sets have run out changes no slice. resetRegions has to come first when the
// map is rebuilt.
void Cache::configureSlice(uint32_t s, uint64_t bytes) {
    const cache::Geometry& g = engine_->geometry();
    cache::SetGroups& groups = engine_->setGroups;
    Slice& sl = groups.group[s % 64];
    // The number of address bits inside a line: 64 bytes give 6.
    uint32_t shift = 0;
    while ((uint64_t(1) << shift) < g.lineLength) ++shift;
    if (!engine_->policy().sized) {
        sl = Slice{0, g.sets, shift, g.sets ? uint64_t(g.sets - 1) << shift : uint64_t(1) << shift};
        return;
    }
    ++sliceConfigurations_;
    if (setsHandedOut_ < g.sets && g.lineLength && g.ways) {
        // With 64-byte lines and 16 ways a slice of 262144 bytes gets 256 sets. If it is the first
        // one its base is 0, the next starts at 256, and its mask is 255 << 6 = 0x3fc0.
        uint64_t sets = bytes / (uint64_t(g.lineLength) * g.ways);
        if (sets > g.sets - setsHandedOut_) sets = g.sets - setsHandedOut_; // never past the RAM
        sl.baseSet = setsHandedOut_;
        sl.sets = uint32_t(sets);
        sl.shift = shift;
        sl.setMask = sets ? (sets - 1) << shift : 0;
        setsHandedOut_ += uint32_t(sets);
        if (sets) groups.withSets |= uint64_t(1) << (s % 64);
        // Lines placed by the old decode would not be found again: written back and dropped.
        engine_->cleanOrInvalidateAll(true);
        revokeAll();
    }
    // Having sets does not let a slice allocate; that takes its bit in sliceEnabled_, which
    // switchSlice sets.
    engine_->allocatingGroups = sliceEnabled_;
}

// Records how many ways the region reserves. Without lock regions the reservation applies to the
// group as a whole and its bit is set in reservedWayGroups; with lock regions the other mask is
// used. setLockBases repeats this test, so either call may come last.
void Cache::setLockWays(uint32_t region, uint32_t ways) {
    if (region >= 16 || !engine_->policy().sized) return;
    cache::GCache& g = *engine_;
    g.allocation.groups[region].reservedWays = ways;
    const uint32_t bit = 1u << region;
    const bool regions = g.allocation.groups[region].regions != 0;
    g.allocation.reservedWayGroups = (ways && !regions) ? (g.allocation.reservedWayGroups | bit) : (g.allocation.reservedWayGroups & ~bit);
}

void Cache::setLockBases(const uint64_t (&bases)[4], uint32_t validMask, uint64_t lockBytes, uint32_t region) {
    if (region >= 16 || !engine_->policy().sized) return;
    cache::GCache& g = *engine_;
    cache::GCache::LockGroup& lock = g.allocation.groups[region];
    const uint32_t ways = lock.reservedWays, bit = 1u << region;
    lock.regions = 0;
    // The size is rounded up to a power of two so that a mask can describe it: 0x30000 bytes
    // become 0x40000. The limit at bit 48 ends the loop for larger values.
    uint64_t size = 1;
    while (size < lockBytes && size < (uint64_t(1) << 48)) size <<= 1;
    lock.regionMask = 0x0000FFFFFFFFFFFFull & ~(size - 1);
    // Base k locks way k, so a base is taken only when its way is among the reserved ones. The
    // ways are read from the group, which means setLockWays must have run before this.
    for (uint32_t k = 0; k < 4 && lockBytes && k < ways; ++k)
        if ((validMask >> k) & 1) {
            lock.base[lock.regions] = bases[k] & lock.regionMask;
            lock.way[lock.regions++] = k;
        }
    // The group's bit stands in one of the two masks at most: locked regions when a base was
    // taken, plain reservation when ways are reserved without a base.
    g.allocation.lockedRegionGroups = lock.regions ? (g.allocation.lockedRegionGroups | bit) : (g.allocation.lockedRegionGroups & ~bit);
    g.allocation.reservedWayGroups = (ways && !lock.regions) ? (g.allocation.reservedWayGroups | bit) : (g.allocation.reservedWayGroups & ~bit);
}

// The flags have one bit for each of 64 slices, while the slice words and values below have 16
// places, so slice 17 shares a place with slice 1 there.
void Cache::setSliceFlag(uint32_t s, bool on) {
    if (!engine_->policy().sized) return;
    const uint64_t bit = uint64_t(1) << (s % 64);
    sliceFlags_ = on ? (sliceFlags_ | bit) : (sliceFlags_ & ~bit);
}
void Cache::setSliceBit1(uint32_t s, bool on) {
    if (!engine_->policy().sized) return;
    uint32_t& w = sliceWords_[s % 16];
    w = on ? (w | 2u) : (w & ~2u);
}
void Cache::setSliceBit12(uint32_t s, bool on) {
    if (!engine_->policy().sized) return;
    uint32_t& w = sliceWords_[s % 16];
    w = on ? (w | 0x1000u) : (w & ~0x1000u);
}
void Cache::setSliceValue(uint32_t s, uint32_t value) { sliceValues_[s % 16] = value; }

// The entry of a slice's set and way, or none past the RAM (a way or set past the slice's may
// name another set's entry, as the decode does).
uint32_t Cache::sliceEntry(uint32_t s, uint32_t set, uint32_t way) const {
    const cache::Geometry& g = engine_->geometry();
    const Slice& sl = slice(s);
    // Entries lie set by set, with the ways of a set side by side. For a slice with base 256, 16
    // ways, set 3 and way 2 the index is (256 + 3) * 16 + 2 = 4146. The set is cut to the slice's
    // mask first.
    const uint64_t index = uint64_t(way) + (uint64_t(sl.baseSet) + (set & (sl.setMask >> sl.shift))) * g.ways;
    return index < engine_->ram().entryCount() ? uint32_t(index) : cache::kNoEntry;
}

uint64_t Cache::readSliceTag(uint32_t s, uint32_t set, uint32_t way) {
    const uint32_t e = sliceEntry(s, set, way);
    // Keeps bit 63 and bits 3 to 55 of the stored tag. An index past the RAM reads as 0.
    return e == cache::kNoEntry ? 0 : engine_->ram().tagOf(e) & 0x80FFFFFFFFFFFFF8ull;
}

uint64_t Cache::readSliceData(uint32_t s, uint32_t set, uint32_t way, uint32_t word) {
    const uint32_t e = sliceEntry(s, set, way);
    // The word must lie wholly inside the line: with 64 bytes word 7 ends at byte 64 and is read,
    // while word 8 gives 0.
    if (e == cache::kNoEntry || uint64_t(word) * 8 + 8 > engine_->geometry().lineLength) return 0;
    uint64_t v = 0;
    std::memcpy(&v, engine_->ram().dataOf(e) + size_t(word) * 8, 8);
    return v;
}

// Turns a slice's allocation on or off. Turning it off writes back and drops the lines in the
// slice's sets and returns the worst result of those write-backs; turning it on moves no data.
pv::Tx_Result Cache::switchSlice(uint32_t s, bool enable) {
    if (!engine_->policy().sized) return pv::Tx_Result::OK;
    const uint64_t bit = uint64_t(1) << (s % 64);
    // Copies the slice bits to the engine on whichever return is taken, so the two cannot drift
    // apart.
    struct Gate {
        Cache& c;
        ~Gate() { c.engine_->allocatingGroups = c.sliceEnabled_; }
    } gate{*this};
    // When the state is not modelled no lines need writing back, so switching off is as simple as
    // switching on.
    if (enable || !modelled_) {
        sliceEnabled_ = enable ? (sliceEnabled_ | bit) : (sliceEnabled_ & ~bit);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result worst = pv::Tx_Result::OK;
    if (sliceEnabled_ & bit) {
        const cache::Geometry& g = engine_->geometry();
        const Slice& sl = slice(s);
        for (uint64_t set = sl.baseSet; set < uint64_t(sl.baseSet) + sl.sets && set < g.sets; ++set)
            for (uint32_t w = 0; w < g.ways; ++w) {
                // Each line in turn: a fill or write-back in flight on it lands first.
                const uint32_t e = uint32_t(set * g.ways + w);
                engine_->waitWhileLineBusy(e, ACE::CleanInvalid);
                // The mark holds the entry against other threads until the write-back is done, and
                // lifts at the end of this iteration. It comes after the wait, or this thread
                // would wait for its own mark.
                cache::simple_hazard_checker::BusyMark busy(engine_->hazards(), e, ACE::CleanInvalid);
                worst = pv::combineTxResults(worst, maintainEntry(Maintenance::CleanAndInvalidate, e));
            }
        engine_->deferred().flush();
    }
    sliceEnabled_ &= ~bit;
    return worst;
}

// Brings a line into the cache without returning its data. A disabled or unmodelled world gives OK
// with nothing done, because a preload is not needed for correct results.
pv::Tx_Result Cache::preload(const pv::MemoryAttributes& memoryAttributes, uint64_t address, bool makeUnique,
                             uint64_t& latency) {
    const pv::TransactionAttributes attributes = memoryAttributes.transactionAttributes();
    DeferredFlush flush{*engine_};
    if (inReset_) {
        reportInReset("preload request", attributes, address, makeUnique ? " (and make it unique)" : "");
        return pv::Tx_Result::ABORT;
    }
    if (!effective_[attributes.isNonSecure() ? 1 : 0]) return pv::Tx_Result::OK;
    cache::RequestRecord r;
    r.attributes = attributes;
    uint32_t& w = r.attributes.attributeWord;
    uint32_t judged = engine_->policy().isInner ? (w & 0xF) : ((w >> 4) & 0xF);
    // The same promotion as in cacheLayerRemap: a non-shared cacheable request becomes domain 2
    // with kPromoted set. No port is known here, so one set bit in the bitmap is enough to apply
    // it.
    if (nonSharedAsShared_ == 0)
        w &= ~kPromoted;
    else if (((w >> 8) & 3) == 0 && (judged & 0xC))
        w = (w & 0xff7ffcffu) | 0x800200u;
    // A preload is neither exclusive nor debug nor maintenance, whatever the caller's attributes
    // say, so those bits must not steer the lookup.
    w &= ~(kExclusive | kDebug | kCmo);
    r.port = 0xFFFF;
    // Making the line unique goes the way of a write, a plain preload that of a read.
    r.isRead = !makeUnique;
    r.address = address & cache::kAddressMask;
    // The engine needs somewhere to put data, so the request is a single byte into this local. The
    // record points at it and at the scope below, which is why neither may be kept after the call.
    uint8_t byte = 0;
    r.data = &byte;
    r.beats = 1;
    r.sizeCode = 0;
    // The preload's turn on its line, and the way it fills held busy through it.
    cache::simple_hazard_checker::LineScope scope(engine_->hazards(),
                                                     cache::transactionLineRange(engine_->geometry().lineMask, r),
                                                     ACE::Default);
    r.scope = &scope;
    engine_->deferred().flush();
    engine_->lookupWithConsistencyChecks(r);
    const pv::Tx_Result res = engine_->accessForPreload(r, makeUnique);
    r.scope = nullptr;
    // Added to what the caller already counted, not stored over it.
    latency += r.belowLatency;
    return res;
}

void Cache::maintainAll(Maintenance m, const char* what, ResetNote note) {
    DeferredFlush flush{*engine_}; // also when refused
    if (refuseInReset(what, note)) return;
    const ACE::ace_operation_t op = hazardOperation(m);
    for (uint32_t e = 0; e < engine_->ram().entryCount(); ++e) {
        // The tag is read after the wait, since the work in flight may have filled, cleaned or
        // dropped the entry. A tag read earlier could send the wrong line down.
        engine_->waitWhileLineBusy(e, op);
        if (!(engine_->ram().tagOf(e) & cache::tag::Valid)) continue;
        // Held while its data goes down: a write meanwhile would land in a line then marked clean.
        cache::simple_hazard_checker::BusyMark busy(engine_->hazards(), e, op);
        maintainEntry(m, e); // a failed write-back keeps its line, counted and reported
    }
}

// The operation decides how the hazard checker queues and waits for the maintenance. Both kinds of
// invalidation count as MakeInvalid, as neither writes data down.
ACE::ace_operation_t Cache::hazardOperation(Maintenance m) {
    switch (m) {
    case Maintenance::Clean: return ACE::CleanShared;
    case Maintenance::CleanAndInvalidate: return ACE::CleanInvalid;
    default: return ACE::MakeInvalid;
    }
}

void Cache::maintainAddress(Maintenance m, uint64_t address, bool nonSecure, const char* what, ResetNote note) {
    DeferredFlush flush{*engine_}; // also when refused
    if (inReset_) {
        std::ostringstream request;
        request << what << " ";
        cache::printTaggedAddress(request, (address & cache::kAddressMask) | (nonSecure ? cache::kNonSecureBit : 0));
        refuseInReset(request.str(), note);
        return;
    }
    uint64_t key = (address & cache::kAddressMask & ~uint64_t(kLineLength - 1)) | (nonSecure ? cache::kNonSecureBit : 0);
    const uint32_t op = hazardOperation(m);
    // In turn with the requests on the line, and on an entry nobody else is working on.
    cache::simple_hazard_checker::QueueScope queue(engine_->hazards(), cache::AddrRange{key, key | (kLineLength - 1)},
                                                   op);
    engine_->deferred().flush();
    // The lookup waits for a busy entry, so the index it returns can be marked busy at once. The
    // queue scope above is left last, after the mark, because locals are destroyed in reverse
    // order.
    const uint32_t e = engine_->findEntryWaiting(key, op);
    if (e != cache::kNoEntry) {
        cache::simple_hazard_checker::BusyMark busy(engine_->hazards(), e, op);
        maintainEntry(m, e, ": Invalidate by address (from local core) hit dirty line\n    ");
    }
    engine_->deferred().flush();
}

// A non-secure operation leaves secure lines alone.
void Cache::maintainSetWay(Maintenance m, uint32_t set, uint32_t way, bool nonSecure, const char* what) {
    DeferredFlush flush{*engine_}; // also when refused or out of range
    if (inReset_) {
        refuseInReset(std::string(what) + " set = " + std::to_string(set) + ", way = " + std::to_string(way),
                      ResetNote::MaybeHalf);
        return;
    }
    const cache::Geometry& g = engine_->geometry();
    // Numbers outside the geometry are ignored without a message and before the counters, so the
    // counts cover valid requests.
    if (!engine_->policy().sized || set >= g.sets || way >= g.ways) return;
    ++(m == Maintenance::Invalidate ? engine_->statistics().counts.setWayInvalidates
                                    : engine_->statistics().counts.setWayCleans);
    const uint32_t e = set * g.ways + way;
    const uint32_t op = hazardOperation(m);
    engine_->waitWhileLineBusy(e, op);
    // Tested after the wait, when the tag is the one that will be acted on.
    if (nonSecure && !(engine_->ram().tagOf(e) & cache::tag::NonSecure)) return;
    engine_->deferred().flush();
    // An invalidation only waits; a clean holds the entry while its data goes down.
    std::unique_ptr<cache::simple_hazard_checker::BusyMark> busy;
    if (m != Maintenance::Invalidate) busy.reset(new cache::simple_hazard_checker::BusyMark(engine_->hazards(), e, op));
    const std::string text = ": invalidate-by-set" + std::to_string(set) + "-way" + std::to_string(way) + " hit a dirty line ";
    maintainEntry(m, e, text.c_str());
    engine_->deferred().flush();
}

bool Cache::printSciState(std::ostream& os) const {
    if (inReset_) {
        os << "Is in reset.\n";
        return true;
    }
    std::ios::fmtflags f = os.flags();
    char fill = os.fill();
    os << "Bitmap of ports with SCI interfaces: " << std::hex << std::setfill('0') << std::setw(48) << sci_[1]
       << std::setw(16) << sci_[0] << "\n";
    // The stream belongs to the caller, so its format and fill are given back.
    os.flags(f);
    os.fill(fill);
    return true;
}

// Withdraws the routes of the upstream ports. Their next requests come through remap again and are
// decided by the settings of that moment, so a setting has to be stored before this is called.
void Cache::revokeAll() { upstreamRoutes_.revokeAllRoutingDecisions(); }

// --- routing

uint32_t Cache::remap(uint32_t port, pv::RemapRequest& r) {
    pv::TransactionAttributes none;
    // Requests may come without attributes. The decision then works on a local set, and the
    // changes made to it are dropped.
    pv::TransactionAttributes& a = r.attributes ? *r.attributes : none;
    bool empty = false;
    uint32_t d = remapUpstreamRequest(port, r.address, a, r.isRead, empty, &r);
    if (empty) r.zeroBeats = true;
    // A refusal while held in reset is not kept past the reset.
    if (inReset_ && d == 0xFFFFFFFFu)
        r.doNotCache = true;
    else {
        // Ties the decision to the port's group, so that revoking the port cancels it.
        if (port < portDecisions_.size()) r.addCondition(portDecisions_[port].get());
    }
    return d;
}

// Returns 0 for the cache itself, k + 1 for downstream port k, 0xFFFFFFFF for abort, and
// 0xFFFFFFFE for a maintenance operation that is not passed on. It may rewrite the domain bits of
// the attributes for requests that go around the cache.
uint32_t Cache::remapUpstreamRequest(uint32_t port, uint64_t address, pv::TransactionAttributes& a, bool isRead,
                                     bool& emptyRange, pv::RemapRequest* request) {
    uint32_t ioPort = 0xFFFFFFFFu;
    uint32_t route = route_ ? route_->remap(port, address & ~uint64_t(0xFFF), ioPort) : 0;
    if (route == 0) return cacheLayerRemap(port, address, a, isRead, emptyRange, request);
    // ioPort starts as 0xFFFFFFFF, so a route that names no I/O port takes this return with its
    // attributes unchanged.
    if (ioPort >= ioPorts_) return route;
    uint32_t w = a.attributeWord;
    if (w & kCmo) return 0xFFFFFFFEu;
    bool cacheable = cacheableType(w & 0xF) || cacheableType((w >> 4) & 0xF);
    if (cacheable && ((w >> 8) & 3) != 0 && ioPort < 16 && hniError_[ioPort]) {
        remapAbort_.fire("Coherent access to HNI port with incorrect HNI_CFG_CTL.reqerr_cohreq_en value");
        return 0xFFFFFFFFu;
    }
    // The domain is derived anew from the memory type. An inner type of 0 or 1, or inner and outer
    // types both 2 or 3, give domain 2; the rest give 0. So a low byte of 0x33 gets 2 and 0xFF
    // gets 0.
    uint32_t domain = ((w & 0xF) <= 1 || (w & 0xEE) == 0x22) ? 2 : 0;
    a.attributeWord = (w & ~0x300u) | (domain << 8);
    return route;
}

// Decides a page that the address map sends to the cache. The attributes are adjusted first
// (squashed, promoted), and what follows, including the bypass test, works on the adjusted word.
uint32_t Cache::cacheLayerRemap(uint32_t port, uint64_t address, pv::TransactionAttributes& a, bool isRead,
                                bool& emptyRange, pv::RemapRequest* request) {
    DeferredFlush flush{*engine_};
    // Switching the modelling on changes the bus map, but the broadcast waits for the next
    // decision here. takeModellingChanged is asked so that, with several caches changed, the news
    // need not go out for each.
    if (modellingChangePending_) {
        modellingChangePending_ = false;
        if (configCheck_ && configCheck_->takeModellingChanged())
            pv::BusMapSingleton::instance().broadcast(pv::MapChanged, nullptr);
    }
    uint32_t& w = a.attributeWord;
    bool cmo = w & kCmo;
    // Both the inner and the outer type must be write-through, and the port's bit must be set.
    // Maintenance operations keep their attributes, as they have to find lines whatever the type.
    if (((squashWT_ >> (port % 64)) & 1) && !cmo && writeThroughType(w & 0xF) &&
        writeThroughType((w >> 4) & 0xF))
        w = squash(w);
    if ((squashType_[0] | squashType_[1] | squashType_[2] | squashType_[3]) &&
        ((squashType_[(w & 0xFF) / 64] >> ((w & 0xFF) % 64)) & 1) && !cmo)
        w = squash(w);
    // Port 0xFFFFFFFF stands for no particular port and is promoted when any port is. Otherwise
    // the port's own bit decides.
    bool p = port == 0xFFFFFFFFu ? nonSharedAsShared_ != 0 : ((nonSharedAsShared_ >> (port % 64)) & 1);
    if (p) {
        uint32_t judged = engine_->policy().isInner ? (w & 0xF) : ((w >> 4) & 0xF);
        if (((w >> 8) & 3) == 0 && (cmo || cacheableType(judged))) w = (w & ~0x300u) | 0x200u | kPromoted;
    } else {
        // Clears a promotion bit that arrived with the request, so that from here on the bit means
        // this cache's own decision.
        w &= ~kPromoted;
    }
    // Service kinds 0 and 2 go on; others are aborted. The promotion made above is taken back, as
    // the request goes no further.
    if (a.serviceKind() != 0 && a.serviceKind() != 2) {
        w &= ~kPromoted;
        return 0xFFFFFFFFu;
    }
    // Remembered for resetPinChanged, which can then tell that requests came before the reset pin
    // was first driven.
    transactionSeen_ = true;
    // Debug accesses are routed even during reset, so a debugger can still look. Others are
    // aborted, and remap marks that answer as not to be cached.
    if (inReset_ && !(w & kDebug)) {
        if (verbosity() > 1) {
            std::ostream& os = verboseStream();
            os << getName() << ": received transactions from upstream whilst in reset.\n"
               << "    The transaction have attributes " << a << " and were for the page ";
            cache::printTaggedAddress(os, (address & 0xFFFFFFFFFFF000ull) | (a.isNonSecure() ? cache::kNonSecureBit : 0));
            os << "\nThis is almost certainly an error in the way that resets are being used.\n";
        }
        w &= ~kPromoted;
        return 0xFFFFFFFFu;
    }
    uint64_t start = (address & 0xFFFFFFFFFFF000ull) | (a.isNonSecure() ? cache::kNonSecureBit : 0);
    cache::AddrRange page{start, start + 0xFFF};
    if (page.empty()) page = cache::AddrRange{};
    int k = a.isNonSecure() ? 1 : 0;
    if (effective_[k]) {
        // The page is compared with the cached lines once per decision, whichever way it goes.
        if (!cmo && !(!isRead && (w & 0xFF) == 0x66)) engine_->checkPageAttributesOf(start, w);
        // A cache with storage is bypassed by requests it could not keep, judged by inner or outer
        // type as the policy says. One without storage also passes on domains 0 and 3, as it has
        // nothing to offer a request that needs no coherency.
        bool bypass;
        uint32_t inner = w & 0xF, outer = (w >> 4) & 0xF, dom = (w >> 8) & 3;
        if (engine_->policy().sized) {
            bypass = engine_->policy().isInner ? !cacheableType(inner) : (outer <= 1 || (w & 0xFF) == 0x33);
        } else {
            bypass = engine_->policy().isInner ? !cacheableType(inner) : !(outer & 2);
            bypass = bypass || dom == 0 || dom == 3 || (w & 0xFF) == 0x33;
        }
        // Maintenance has to reach the cache even for types that would pass it by, since lines may
        // be held from earlier accesses.
        if (!bypass || cmo) return 0;
        const uint32_t d = uint32_t(engine_->routeByWindow(port, isRead, a, page));
        // No downstream window covers the page, so the cache takes the request itself. A found
        // port is shifted by one because 0 means the cache.
        if (d == 0xFFFFFFFFu) return 0;
        return d + 1;
    }
    const uint64_t where = engine_->routeByWindow(port, isRead, a, page);
    // The low 32 bits are the downstream port; a non-zero upper half marks an empty range, which
    // remap turns into zeroBeats.
    if (where >> 32) emptyRange = true;
    if (uint32_t(where) == 0xFFFFFFFFu) return 0;
    uint32_t out = uint32_t(where) + 1;
    bool nc = engine_->nonCoherentDownstream;
    // The cache keeps no lines here but still has to judge exclusives. The monitor sees the
    // request only when a request record was passed in, so a mere question about the route does
    // not touch it.
    if (!modelled_ && enabled_[k] && ((engine_->policy().cacheableMask >> (w & 0xF)) & 1)) {
        bool x = (w & kExclusive) && isRead;
        bool bound = isUpstreamConnectionPresent(port);
        if ((!bound || ((w >> 8) & 3) != 0) && ((x && trackerOn_) || nc) && request && offMonitor_)
            offMonitor_->classifyAccess(*request);
        // This port now holds a reservation made past the cache. downstreamSnoop and
        // exclusiveMonitorRequest send to the ports in passThrough_, or the reservation would not
        // hear of other writers.
        if (!trackerOn_ && x && bound && port <= 255) cache::setPortBit(passThrough_, port, true);
        if (a.serviceKind() == 2) return nc ? 0 : out;
    }
    if (cmo) return nc ? 0xFFFFFFFEu : out;
    // A non-coherent downstream gets cacheable requests as non-shared: the mask clears the two
    // domain bits and the promotion bit.
    if ((cacheableType(w & 0xF) || cacheableType((w >> 4) & 0xF)) && nc) w &= 0xFF7FFCFFu;
    return out;
}

// --- requests

namespace {
// One access cut at line boundaries: the whole access [first, last] (one byte without bytes),
// the current chunk [chunkStart, chunkEnd], the beats before it, and the worst result so far.
struct LineChunkIterator {
    uint64_t mask, first, last, bytes;
    int32_t sizeCode;
    uint32_t beats;
    uint64_t chunkStart, chunkEnd;
    uint32_t worst = pv::Tx_Result::Undefined;
    LineChunkIterator(uint64_t lineMask, uint64_t start, uint64_t end, uint64_t length, int32_t code, uint32_t n)
        : mask(lineMask), first(start), last(end), bytes(length), sizeCode(code), beats(n), chunkStart(start),
          chunkEnd(end) {
        chunkEnd = endOf(chunkStart);
    }
    // With 64-byte lines, a start of 0x38 and four 8-byte beats the access ends at 0x57. The
    // chunks are 0x38 to 0x3f with one beat and 0x40 to 0x57 with three.
    uint64_t endOf(uint64_t chunk) const { return bytes ? std::min<uint64_t>(last, chunk | mask) : chunk; }
    // Beats are powers of two in size: shifts, not divisions, on every access.
    uint32_t beatsBefore() const { return bytes ? uint32_t((chunkStart - first) >> sizeCode) : 0; }
    uint32_t chunkBeats() const { return bytes ? uint32_t((chunkEnd - chunkStart + 1) >> sizeCode) : beats; }
    // The test for no beats comes first, because a request without beats would have nothing to
    // move on by.
    bool done() const { return chunkBeats() == 0 || chunkEnd >= last; }
    void next() {
        chunkStart = chunkEnd + 1;
        chunkEnd = endOf(chunkStart);
    }
};
} // namespace

// Answers a request that entered the cache. It refuses what cannot be cut at line boundaries, then
// builds one engine request per line and merges their results, statuses and latency into the
// transaction's record.
[[gnu::hot]] pv::Tx_Result Cache::serve(uint32_t port, pv::TransactionBase& t, bool isRead) {
    pv::TransactionRecord* rec = t.record();
    const pv::TransactionAttributes& a = *t.getAttributes();
    cache::GCache& e = *engine_;
    const ACE::ace_operation_t asked = rec->aceOperation;
    // The slave side offers the access beat by beat; the cache takes the rest of it at once.
    const uint32_t size = rec->beatBytes();
    // Beats already answered are skipped: with 8 beats and 3 completed the remaining 5 are served,
    // and data and statuses start at the fourth.
    const uint32_t done = rec->completedBeats < rec->beatCount ? rec->completedBeats : 0;
    const uint32_t beats = rec->beatCount - done;
    uint8_t* const data = rec->data;
    uint8_t* const status = rec->beatStatus ? rec->beatStatus + done : nullptr;
    const uint64_t start = t.getAddress();
    const uint64_t lineLength = e.geometry().lineLength, mask = e.geometry().lineMask;
    // A negative size code means a request that moves no bytes. It is then handled as one chunk at
    // its start address.
    const uint64_t bytes = rec->sizeCode < 0 ? 0 : uint64_t(beats) * size;
    const bool wraps = bytes && start + bytes - 1 < start;
    const uint64_t last = bytes && !wraps ? start + bytes - 1 : start;
    // The one way out of this function. The beats are marked as done, the data pointer goes back
    // to the first beat of the access, and deferred records are delivered, so an early return must
    // come through here.
    auto finish = [&](pv::Tx_Result r) {
        if (rec->beatCount) {
            rec->completedBeats = rec->beatCount;
            if (rec->data) rec->data -= size_t(done) * size;
        }
        if (!e.deferred().empty()) e.deferred().flush();
        return r;
    };
    auto failAll = [&](pv::Tx_Result r) {
        if (status)
            for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(r.value());
        return finish(r);
    };
    // Addresses have 56 bits: the bytes of an access at or past the top would be taken for
    // bytes at 0.
    if (cache::runsPastAddressTop(start, bytes)) {
        if (e.verbosity > 0) cache::printPastAddressTop(errorStream(), getHierarchicalName(), t);
        return failAll(pv::Tx_Result::ABORT);
    }
    const bool crosses = bytes && !wraps && (last & ~mask) != (start & ~mask);
    if (crosses) {
        // An exclusive access has to succeed or fail as one, which two separate line accesses
        // cannot promise.
        if (a.isExclusive()) return failAll(pv::Tx_Result::EXCLUSIVEABORT);
        // A beat that itself straddles two lines cannot be cut at line boundaries.
        if (const uint64_t boundary = cache::boundaryInsideABeat(start, last, lineLength, size)) {
            if (e.verbosity > 0) {
                errorStream() << getHierarchicalName() << ": a beat of " << size << " bytes crosses the line at ";
                cache::printTaggedAddress(errorStream(), boundary) << "; the access is refused:\n    ";
                pv::printTransactionSummary(errorStream(), t) << "\n";
            }
            return failAll(pv::Tx_Result::ABORT);
        }
        // No direct-access window for a split access.
        rec->readGrant = nullptr;
        rec->writeGrant = nullptr;
        rec->grantWindow = pv::Range{};
    }
    const bool modelled = effective_[a.isNonSecure() ? 1 : 0];
    for (LineChunkIterator it(mask, start, last, bytes, rec->sizeCode, beats);; it.next()) {
        const uint64_t chunk = it.chunkStart;
        const uint32_t first = it.beatsBefore();
        const uint32_t n = it.chunkBeats();
        cache::RequestRecord r;
        r.port = port;
        // Debug operations are kept as asked. Others are adjusted to the domain in the attributes,
        // so the engine sees operations that suit it.
        r.operation = (asked == DebugRead || asked == DebugWrite) ? asked : adjustedOperation(isRead, asked, a);
        r.attributes = a;
        // The debug and maintenance bits say what the operation is, whatever the master set.
        uint32_t& w = r.attributes.attributeWord;
        w &= ~(kDebug | kCmo);
        if (r.operation == DebugRead || r.operation == DebugWrite) w |= kDebug;
        if (r.operation == CleanShared || r.operation == CleanInvalid || r.operation == MakeInvalid) w |= kCmo;
        r.isRead = isRead;
        r.address = chunk;
        r.beats = n;
        r.sizeCode = rec->sizeCode;
        r.data = data ? data + size_t(first) * size : nullptr;
        r.beatStatus = status ? status + first : nullptr;
        r.metadataOp = rec->metadataOp;
        r.record = rec;
        pv::Tx_Result res = pv::Tx_Result::OK;
        if (inReset_ && r.operation != DebugRead && r.operation != DebugWrite) {
            if (e.verbosity > 0) {
                errorStream() << viewerName() << ": Received a downstream request whilst cache is held in reset.\n"
                          << "This implies that the upstream system is not in reset but we are.\n"
                          << "The request from upstream was:-\n    ";
                // The chunk as the rest of the cache sees it: its start and its beats.
                const uint32_t whole = rec->beatCount;
                // The beat count is lowered for the print alone and put back at once, as the rest
                // of the loop and finish rely on the true one.
                rec->beatCount = n;
                pv::printTransactionSummary(errorStream(), chunk, *rec, a) << "\n";
                rec->beatCount = whole;
            }
            res = pv::Tx_Result::ABORT;
        } else if (modelled && asked > DebugWrite) {
            // An operation the cache does not know (the domain table reads it as its first row) is refused.
            res = pv::Tx_Result::ABORT;
        } else if (modelled) {
            const bool writeBack = r.operation == WriteBack || r.operation == WriteClean;
            res = e.dispatchChunk(r);
            // The cache of size zero passes a write-back on for its entry point to send.
            if (writeBack && !e.policy().sized && res == pv::Tx_Result::WONTPREFETCH) res = e.sendOnBelow(r);
            // A probe for direct access (no beats) is answered by the grant alone.
            if (!crosses && rec->wantsGrant && (res.isOK() || n == 0) && e.offerGrant(r, *rec, false, true) && n == 0)
                res = pv::Tx_Result::OK;
        } else {
            // Past a cache that does not model its state: the request as it came.
            res = e.forwardUnmodelled(r);
        }
        rec->responseFlags = r.responseFlags;
        rec->accumulatedLatency += r.belowLatency;
        // When the engine has set statuses per beat they stand; otherwise each beat of the chunk
        // gets the chunk's result.
        if (r.beatStatus && !r.statusesSet)
            for (uint32_t b = 0; b < n; ++b) r.beatStatus[b] = uint8_t(res.value());
        // Results are ordered by their number and the largest wins, so an OK line cannot hide a
        // failed one.
        it.worst = std::max(it.worst, uint32_t(res.value()));
        if (it.done()) return finish(pv::Tx_Result(it.worst));
    }
}

Cache::Adjusted::Adjusted() {
    pv::TransactionAttributes a;
    a.attributeWord = 0;
    op = ACE::adjustOperationForDomain(ACE::ace_operation_t(0), a);
}

// Past its tests the engine's remembered hit reads none of the request's other fields, and the
// rest of serve's work for one chunk of one beat is the grant, the flags, the status and the count.
bool Cache::answerRememberedHit(uint32_t port, uint64_t address, pv::TransactionRecord& rec,
                                const pv::TransactionAttributes& a) {
    // The short way for a read that hits the line of an earlier one. False means that the record
    // is unchanged and the caller must take the whole way; nothing may be written to rec before
    // the hit is sure.
    cache::GCache& e = *engine_;
    // Taken only for a single beat of size code 3, which is 8 bytes, with data and without
    // metadata. Debug, reset, unknown operations and worlds that are not modelled go the whole
    // way, where they are refused or forwarded.
    if (rec.beatCount != 1 || rec.sizeCode != 3 || !rec.data || rec.metadataOp || a.isDebug() || inReset_ ||
        rec.aceOperation > ACE::DebugWrite || !effective_[a.isNonSecure() ? 1 : 0])
        return false;
    // A member reused between calls to spare building a record. Fields not set here still hold the
    // previous request's values and must not be read.
    cache::RequestRecord& r = hitRequest_;
    r.port = port;
    // A remembered operation is a read, neither debug nor maintenance: serve would set no bit back.
    // Of the attributes the hit reads the word alone.
    r.operation = adjustedOperation(true, rec.aceOperation, a);
    r.attributes.attributeWord = a.attributeWord & ~(kDebug | kCmo);
    r.address = address;
    r.data = rec.data;
    r.responseFlags = 0;
    if (!e.turnFreeRememberedHitAtPort(r)) return false;
    // The grant needs the full attributes, where the hit needed the word alone, so the copy is
    // made only when a grant is wanted.
    if (rec.wantsGrant) {
        r.attributes = a;
        r.attributes.attributeWord &= ~(kDebug | kCmo);
        e.rememberedGrant(r, rec);
    }
    rec.responseFlags = r.responseFlags;
    if (rec.beatStatus) rec.beatStatus[0] = uint8_t(pv::Tx_Result::OK);
    rec.completedBeats = 1;
    // The hit itself defers nothing (nobody hears it, and nothing was waiting): only the grant may.
    if (rec.wantsGrant && !e.deferred().empty()) e.deferred().flush();
    return true;
}

// Not inlined: the port's thunk then only adjusts this and jumps here, not copying the
// transaction again for a call of its own.
[[gnu::hot, gnu::noinline]] pv::Tx_Result Cache::upstreamRead(uint32_t port, pv::ReadTransaction t) {
    // The line test first, in line: every other read pays only it.
    if (answerRememberedHitsAtPort && engine_->inRememberedLine(t.getAddress()) &&
        t.getAttributes()->serviceKind() != 2 &&
        answerRememberedHit(port, t.getAddress(), *t.record(), *t.getAttributes()))
        return pv::Tx_Result::OK;
    return readTheWholeWay(port, t);
}
[[gnu::hot]] pv::Tx_Result Cache::readTheWholeWay(uint32_t port, pv::ReadTransaction t) {
    // A read of service kind 2 with a service record is a far atomic and has its own path. Without
    // the record it is served like a plain read.
    if (t.getAttributes()->serviceKind() == 2 && t.record()->serviceRecord()) return serveFarAtomic(port, t);
    return serve(port, t, true);
}
[[gnu::hot]] pv::Tx_Result Cache::upstreamWrite(uint32_t port, pv::WriteTransaction t) { return serve(port, t, false); }
// A debug access is one by its operation alone, not by the debug bit a master may set: the record
// says so to whoever reads it after, and a far atomic stays one (refused in reset).
pv::Tx_Result Cache::upstreamDebugRead(uint32_t port, pv::ReadTransaction t) {
    t.record()->aceOperation = ACE::DebugRead;
    const pv::Tx_Result r = readTheWholeWay(port, t);
    if (!engine_->deferred().empty()) engine_->deferred().flush();
    return r;
}
pv::Tx_Result Cache::upstreamDebugWrite(uint32_t port, pv::WriteTransaction t) {
    t.record()->aceOperation = ACE::DebugWrite;
    const pv::Tx_Result r = write(port, t);
    if (!engine_->deferred().empty()) engine_->deferred().flush();
    return r;
}

// A cleared reservation of a master this cache passed lines to: the holders of the granule are
// asked to give it up, and dirty data they pass goes on downstream.
void Cache::exclusiveMonitorRequest(uint32_t, uint64_t address, uint32_t log2Width, bool nonSecure) {
    const uint64_t start = address & cache::kAddressMask;
    // The width is a power of two capped at the buffer's size, which the data returned by a holder
    // must fit: a log2 width of 6 gives 64 bytes.
    const uint64_t bytes = log2Width >= 11 ? cache::LineBuffer::kBytes : uint64_t(1) << log2Width;
    const uint64_t end = start + bytes - 1;
    // A granule past the top of the space asks nobody: a holder takes an empty snoop range for the
    // byte at its start and would give up its line at non-secure address 0.
    if (end > cache::kAddressMask || !cache::anyPort(passThrough_)) return;
    cache::LineBufferFreeLists::Normal buffer(engine_->lineBuffers());
    const uint64_t ns = nonSecure ? cache::kNonSecureBit : 0;
    for (uint32_t p = 0; p < 256 && p < upstream_.size(); ++p) {
        // Ports that passed no exclusive read through are not asked, as they hold no reservation
        // made past this cache.
        if (!cache::portBit(passThrough_, p) || !isUpstreamConnectionPresent(p)) continue;
        ACE::SnoopRequest s;
        s.operation = ACE::CleanInvalid;
        s.first = start | ns;
        s.last = end | ns;
        s.data = buffer->data;
        s.domain = ACE::adomain_t(3);
        s.forOperation = ACE::CleanInvalid;
        upstream_[p]->aceSnoopRequest(&s);
        // Data without the dirty flag already matches what lies below and can be dropped. Dirty
        // data exists nowhere else once its holder has given it up, so it is written down here.
        if ((s.response & ACE::RespDataTransfer) && (s.response & ACE::RespPassDirty)) {
            pv::TransactionAttributes a;
            a.attributeWord = 0xFF | (nonSecure ? uint32_t(pv::TransactionAttributes::NON_SECURE) : 0u);
            cache::DownstreamAnswer below;
            const ACE::ace_operation_t op = engine_->nonCoherentDownstream ? ACE::WriteNoSnoop : ACE::WriteBack;
            // Size code 3 makes beats of 8 bytes, so 64 bytes go down as 8 beats.
            access(engine_->portFor(start), false, a, op, start, buffer->data, nullptr, uint32_t(bytes / 8), 3, below);
        }
    }
}

void Cache::downstreamSnoop(uint32_t downstreamPort, ACE::SnoopRequest* request) {
    if (!request) return;
    // While lines are passed through, the upstream masters hold them and this cache does not, so
    // the snoop goes to those ports and no lookup is done. Turning the modelling on empties the
    // set.
    if (cache::anyPort(passThrough_)) {
        for (uint32_t p = 0; p < 256; ++p)
            if (cache::portBit(passThrough_, p) && isUpstreamConnectionPresent(p))
                upstream_[p]->aceSnoopRequest(request);
        return;
    }
    if (modelled_) {
        if (!inReset_) {
            // A failed lookup is told to the asker by the error flag in the response. In reset the
            // response is left as it came.
            if (!engine_->handleSnoop(downstreamPort, *request).isOK()) request->response |= ACE::RespError;
        } else if (request->operation != ACE::DebugRead && request->operation != ACE::DebugWrite && verbosity() > 0) {
            errorStream() << "\n\n*** ERROR: Cache " << getName() << " received a snoop request whilst it was in reset!\n\n";
        }
    }
    engine_->deferred().flush();
}

void Cache::downstreamDebugSnoop(uint32_t downstreamPort, ACE::SnoopRequest* request) {
    // Unlike the ordinary snoop this does not look at modelled_ or at the passed-through ports,
    // and during reset it is silent.
    if (request && !inReset_ && !engine_->handleSnoop(downstreamPort, *request).isOK())
        request->response |= ACE::RespError;
    engine_->deferred().flush();
}

pv::Tx_Result Cache::access(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                            ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                            uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer) {
    return Cache::accessWithMetadata(port, isRead, attributes, operation, address, data, status, beats, sizeCode,
                                     answer, nullptr);
}

pv::Tx_Result Cache::accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                                uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer,
                                pv::MetaData::MetaDataOpInterface* metadata) {
    // Named, not looked up: a line's fill and write-back go straight to the port.
    return Cache::accessWithMetadata(port, isRead, attributes, operation, address, data, status, beats, sizeCode,
                                     answer, metadata);
}

pv::Tx_Result Cache::accessWithMetadata(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                        ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                        uint8_t* status, uint32_t beats, int32_t sizeCode,
                                        cache::DownstreamAnswer& answer, pv::MetaData::MetaDataOpInterface* metadata) {
    // Without a downstream port there is nowhere to go. A port number past the end falls back to
    // port 0, so the index is valid in each case.
    if (downstream_.empty()) return pv::Tx_Result::ABORT;
    return cache::accessThrough(*downstream_[port < downstream_.size() ? port : 0], isRead, attributes, operation,
                                address, data, status, beats, sizeCode, answer.responseFlags, answer.latency,
                                metadata);
}

bool Cache::snoop(uint32_t port, ACE::SnoopRequest& request) {
    // False tells the engine that nobody was asked, as opposed to a holder that had nothing to
    // give.
    if (!isUpstreamConnectionPresent(port)) return false;
    upstream_[port]->aceSnoopRequest(&request);
    return true;
}

// A debugger's look into the holders must not disturb them; a master without a debug snoop
// channel is asked through its ordinary one, as before.
bool Cache::debugSnoop(uint32_t port, ACE::SnoopRequest& request) {
    if (port >= upstream_.size()) return false;
    if (upstream_[port]->debugACESnoopRequest.isUnbound()) return snoop(port, request);
    upstream_[port]->debugACESnoopRequest(&request);
    return true;
}

// --- debug registers

std::unique_ptr<mfw::HUVEBase> Cache::createDebugObject() {
    // The debug view's registers are declared before the debug server instance is made. The server
    // is created here too, so it exists as soon as the debug object does.
    std::unique_ptr<qzs::HUVEInterface> h = cache::makeCacheDebugInterface(getName(), simulationContext, "HLN310Cache");
    view_.declare(*h, *this, trackerOn_, cache::TagAndDataRam::kMonitorSlots);
    createDebugServerInstance();
    return h;
}

// --- tables

uint32_t Cache::readCacheContentRows(uint64_t first, uint64_t count, TableRows& out) const {
    const cache::Geometry& g = engine_->geometry();
    uint64_t n = engine_->policy().sized ? engine_->regularEntries() : 0;
    // A request that starts past the end fails as a whole. One that merely runs past it gets the
    // rows there are and an error for each missing one: with 100 entries, first 98 and count 4
    // give rows 98 and 99 and errors for 100 and 101.
    if (first >= n) return kIndexOutOfRange;
    cache::GCache& e = const_cast<cache::GCache&>(*engine_);
    for (uint64_t i = first; i < first + count; ++i) {
        if (i >= n) {
            out.errors.emplace_back(i, "Entire cache entry", kIndexOutOfRange);
            continue;
        }
        uint64_t t = e.ram().tagOf(uint32_t(i));
        std::vector<std::pair<std::string, TableValue>> row;
        auto num = [&](const char* c, uint64_t v) { row.push_back({c, TableValue{TableValue::NumberU64, v, {}}}); };
        auto flag = [&](const char* c, bool v) { row.push_back({c, TableValue{TableValue::Boolean, v ? 1u : 0u, {}}}); };
        // Entries are numbered set by set, so with 16 ways entry 35 is way 3 of set 2.
        num("Set", i / g.ways);
        num("Way", i % g.ways);
        flag("Valid", t & cache::tag::Valid);
        flag("Dirty", t & cache::tag::Dirty);
        num("Shared", cache::tag::domain(t));
        flag("NS", t & cache::tag::NonSecure);
        // Address bits 3 to 55 of the tag; the state bits outside them have columns of their own.
        num("PAddr", t & 0x00FFFFFFFFFFFFF8ull);
        TableValue data{TableValue::NumberU64Array, 0, std::vector<uint64_t>(g.lineLength / 8)};
        std::memcpy(data.words.data(), e.ram().dataOf(uint32_t(i)), g.lineLength);
        row.push_back({"Data", data});
        out.rows.emplace_back(i, std::move(row));
    }
    return 0;
}

uint32_t Cache::readGlobalMonitorRows(uint64_t first, uint64_t count, TableRows& out) const {
    // The slots come from the RAM's monitor while state is modelled and from the separate monitor
    // otherwise, so the table's length can change when the modelling is switched on.
    uint64_t n = modelled_ ? cache::TagAndDataRam::kMonitorSlots : offMonitor_->config.number_of_monitors;
    if (first >= n) return kIndexOutOfRange;
    const cache::TagAndDataRam::Monitor& m = const_cast<cache::GCache&>(*engine_).ram().monitor();
    for (uint64_t i = first; i < first + count; ++i) {
        if (i >= n) {
            out.errors.emplace_back(i, "Entire monitor entry", kIndexOutOfRange);
            continue;
        }
        bool open;
        uint32_t master;
        uint64_t tagged;
        if (modelled_) {
            // A free slot shows zeros rather than what its last owner left there.
            open = (m.occupied >> i) & 1;
            master = open ? m.master[i] : 0;
            tagged = open ? m.range[i].start : 0;
        } else {
            open = offMonitor_->isMonitorExclusive(uint32_t(i));
            master = offMonitor_->getMonitorMasterId(uint32_t(i));
            tagged = offMonitor_->getMonitorAddress(uint32_t(i)) |
                     (offMonitor_->getMonitorNonSecure(uint32_t(i)) ? cache::kNonSecureBit : 0);
        }
        std::vector<std::pair<std::string, TableValue>> row;
        row.push_back({"Master ID", TableValue{TableValue::NumberU64, master, {}}});
        row.push_back({"State", TableValue{TableValue::Boolean, open ? 1u : 0u, {}}});
        row.push_back({"Address", TableValue{TableValue::NumberU64, tagged & cache::kAddressMask, {}}});
        row.push_back({"Secure State", TableValue{TableValue::Boolean, tagged >> 63, {}}});
        row.push_back({"Extent", TableValue{TableValue::NumberU64, open ? kLineLength : 0u, {}}});
        out.rows.emplace_back(i, std::move(row));
    }
    return 0;
}

// --- control

void Cache::refreshSnoopable() {
    snoopable_ = cache::PortSet{};
    for (uint32_t p = 0; p < upstreamCount_ && p < 256; ++p)
        cache::setPortBit(snoopable_, p, isUpstreamConnectionPresent(p));
    // The engine may snoop a port that is connected and not disabled. Both sets change
    // independently, so this is worked out again whenever either does.
    for (int i = 0; i < 4; ++i) engine_->snoopTargets[i] = snoopable_[i] & ~disabled_[i];
}

void Cache::setDisabledUpstreamPorts(const cache::PortSet& bitmap) {
    if (bitmap == disabled_) return;
    cache::PortSet before = engine_->snoopTargets;
    disabled_ = bitmap;
    for (int i = 0; i < 4; ++i) engine_->snoopTargets[i] = snoopable_[i] & ~disabled_[i];
    // Routes depend on the ports really snooped, so a change for an unconnected port revokes
    // nothing. In reset and during a simulation reset the callers revoke on their own.
    if (!inReset_ && !resetting_ && before != engine_->snoopTargets) revokeAll();
    // The trace compares with the bitmap last reported, not the last one set. Setting the same
    // value again is silent, except that the first report is made in any case.
    if (reported_ && lastReported_ == bitmap) return;
    cache::PortSet old = lastReported_;
    lastReported_ = bitmap;
    reported_ = true;
    if (!upstreamDisabledTrace_.isActive() && !upstreamDisabledTrace_.isBypassActive()) return;
    std::vector<uint8_t> a = portList(old), b = portList(bitmap);
    upstreamDisabledTrace_.fire(uint32_t(old[0]), uint32_t(bitmap[0]), mfw::size_and_pointer<256>{a.size(), a.data()},
                                mfw::size_and_pointer<256>{b.size(), b.data()});
}

void Cache::setUpstreamSnoopEnabled(uint32_t port, bool enabled) {
    if (port >= 256) return;
    cache::setPortBit(controlSnoop_, port, enabled);
    // A port without a snoop channel cannot be enabled. The disabled set is then the complement of
    // what remains, so this replaces changes made through enableUpstreamAcceptsSnoopRequests.
    for (int i = 0; i < 4; ++i) controlSnoop_[i] &= snoopChannel_[i];
    setDisabledUpstreamPorts(cache::PortSet{~controlSnoop_[0], ~controlSnoop_[1], ~controlSnoop_[2], ~controlSnoop_[3]});
}

void Cache::enableUpstreamAcceptsSnoopRequests(uint32_t port, bool enable) {
    // Works on a copy, because setDisabledUpstreamPorts compares its argument with disabled_ and
    // would see no change if the member were altered first.
    cache::PortSet copy = disabled_;
    cache::setPortBit(copy, port, !enable);
    setDisabledUpstreamPorts(copy);
    engine_->deferred().flush();
}

void Cache::enableUpstreamAcceptsDVM(uint32_t port, bool enable) {
    // The set steers which ports rediscoverDVMNeighbours asks; the targets of a message come from
    // dvmEnabled_ instead. The old value is kept for the trace, which fires only on a change.
    cache::PortSet old = dvmDisabled_;
    cache::setPortBit(dvmDisabled_, port, !enable);
    if (old != dvmDisabled_ && (dvmDisabledTrace_.isActive() || dvmDisabledTrace_.isBypassActive())) {
        std::vector<uint8_t> a = portList(old), b = portList(dvmDisabled_);
        dvmDisabledTrace_.fire(uint32_t(old[0]), uint32_t(dvmDisabled_[0]), mfw::size_and_pointer<256>{a.size(), a.data()},
                               mfw::size_and_pointer<256>{b.size(), b.data()});
    }
    engine_->deferred().flush();
}

void Cache::setRequesterMask(uint32_t port, bool enabled) { setUpstreamDvmEnabled(port, enabled); }

void Cache::setUpstreamDvmEnabled(uint32_t port, bool on) {
    if (port >= 256) return;
    bool channel = cache::portBit(dvmChannel_, port);
    cache::setPortBit(dvmEnabled_, port, on && channel);
    // The port groups keep a ready-made vector each, so the change is entered there as well. A
    // port outside a group stays out of its vector.
    for (DvmGroup& g : dvmGroups_) cache::setPortBit(g.vector, port, on && cache::portBit(g.ports, port));
}

// The setting is stored before the routes go: a master that asks for its route again while it
// drops the old one is answered by the new setting, not given a route it would keep by the old.
void Cache::setIoPortCoherentRequestError(uint32_t hni, bool coherentRequestError) {
    if (hni >= hniError_.size()) return;
    const bool changed = hniError_[hni] != coherentRequestError;
    hniError_[hni] = coherentRequestError;
    if (changed) revokeAll();
}

void Cache::changeUpstreamPortFlagA(uint32_t port, bool flag) {
    revokeAll();
    const uint32_t bit = 1u << (port % 32);
    portFlagsA_ = flag ? portFlagsA_ | bit : portFlagsA_ & ~bit;
}

void Cache::changeUpstreamPortFlagB(uint32_t port, bool flag) {
    revokeAll();
    const uint32_t bit = 1u << (port % 32);
    portFlagsB_ = flag ? portFlagsB_ | bit : portFlagsB_ & ~bit;
}

void Cache::addDvmPortGroup(uint32_t vmid, uint32_t vmidMask, const std::string& requesters) {
    // A bad bitmap throws here, before the group is added. The vector keeps the requesters that
    // have a DVM channel, and setUpstreamDvmEnabled alters it later.
    DvmGroup g{vmid, vmidMask, parseHex256("DVM domain requesters", requesters), cache::PortSet{}};
    for (uint32_t p = 0; p < upstreamCount_ && p < 256; ++p)
        cache::setPortBit(g.vector, p, cache::portBit(g.ports, p) && cache::portBit(dvmChannel_, p));
    dvmGroups_.push_back(g);
}

void Cache::clearDvmPortGroups() { dvmGroups_.clear(); }

cache::PortSet Cache::dvmTargets(bool hasVmid, uint32_t vmid) const {
    cache::PortSet out = dvmEnabled_;
    if (hasVmid) {
        for (const DvmGroup& g : dvmGroups_) {
            // The first group that matches wins, so the order of addDvmPortGroup calls matters
            // where groups overlap. With vmid 0x10 and mask 0xf0 a message for 0x1a matches.
            // Without a match the message goes to the ports in dvmEnabled_.
            if ((vmid & g.mask) == (g.vmid & g.mask)) {
                out = g.vector;
                break;
            }
        }
    }
    return out;
}

void Cache::setDvmForwardingEnabled(bool on) {
    // The engine's flag has the opposite sense: forwarding on means that the downstream is
    // coherent. remap decides by this flag, so the routes go when it changes.
    if (engine_->nonCoherentDownstream == !on) return;
    engine_->nonCoherentDownstream = !on;
    revokeAll();
}

// A world is effective when it is enabled and the state is modelled. The request paths read these
// two flags, so each change of enabled_ or modelled_ has to be followed by this call.
bool Cache::updateEffectiveEnables() {
    effective_[0] = enabled_[0] && modelled_;
    effective_[1] = enabled_[1] && modelled_;
    return effective_[1];
}

// State modelling only goes from off to on during a run.
void Cache::setEnabled(bool enable, bool nonSecure) {
    const int k = nonSecure ? 1 : 0;
    if (enabled_[k] != enable) {
        // Stored first, as every setting a route is decided by (setIoPortCoherentRequestError).
        enabled_[k] = enable;
        updateEffectiveEnables();
        revokeAll();
    }
    engine_->deferred().flush();
}

bool Cache::setCacheStateModelledForDebug(bool on) {
    if (modelled_ == on) return true;
    if (!on) {
        message("setCacheStateModelled() behaviour ignored. Cache state modelling can only be switched from off to on "
                "at runtime",
                0);
        return false;
    }
    // Reservations made past the cache are dropped, as from now on the modelled state tracks them.
    // A master that held one has to begin its exclusive sequence again.
    if (offMonitor_) offMonitor_->clearAllMonitors();
    passThrough_ = cache::PortSet{};
    modelled_ = true;
    updateEffectiveEnables();
    revokeAll();
    // Picked up by the next cacheLayerRemap, which then announces the changed bus map.
    modellingChangePending_ = true;
    if (configCheck_) configCheck_->markModellingChanged();
    if (configCheck_)
        configCheck_->record({getHierarchicalName(), engine_->policy().sized, engine_->geometry().sets,
                              engine_->geometry().ways, kLineLength});
    return true;
}

void Cache::setCacheStateModelled(bool on) {
    setCacheStateModelledForDebug(on);
    engine_->deferred().flush();
}


// A write of the run-time parameter goes to the cache; a refused one fails and leaves the
// parameter showing the state the cache kept.
void Cache::parameterWritten(uint32_t id) {
    // runtimeWriting_ stops a nested call, should writing the kept value back lead here again.
    // Parameters other than the one named are not this method's concern.
    if (runtimeWriting_ || !runtime_ || id != parameter_name_to_id("cache_state_modelled")) return;
    runtimeWriting_ = true;
    int64_t v = 0;
    parameter_read_func(id, &v);
    if (!runtime_->setRuntimeParameter("cache_state_modelled", v, std::string())) {
        int64_t kept = modelled_ ? 1 : 0;
        parameter_write_func(id, &kept);
        refuseParameterWrite();
    }
    runtimeWriting_ = false;
}

void Cache::createDebugServerInstance() {
    // The old instance is given up before the new one is made under the same hierarchical name.
    debugServer_.reset();
    debugServer_ = cache::createDebugServerInstance(simulationContext, getHierarchicalName(),
                                                    [this](const std::string& m) { message(m, 0); });
    if (debugServer_) registerTables();
}

namespace {
oniv::OnivValue tableValue(const Cache::TableValue& v) {
    switch (v.kind) {
    case Cache::TableValue::Boolean: return oniv::OnivValue::b(v.number != 0);
    case Cache::TableValue::NumberU64Array: {
        oniv::OnivValue a;
        a.setFromU64Vector(v.words);
        return a;
    }
    default: return oniv::OnivValue::u(v.number);
    }
}

int32_t toTableResult(uint32_t code, const Cache::TableRows& rows, oniv::TableReadResult& out) {
    // Copies the rows and cell errors into the server's types and passes the code on unchanged, so
    // 0 stays success.
    for (const auto& r : rows.rows) {
        oniv::TableRecord rec;
        rec.index = r.first;
        for (const auto& cell : r.second) rec.row[cell.first] = tableValue(cell.second);
        out.data.push_back(std::move(rec));
    }
    for (const auto& e : rows.errors) out.error.push_back(oniv::TableCellError{std::get<0>(e), std::get<1>(e), std::get<2>(e)});
    return int32_t(code);
}
} // namespace

// "Cache Content" for a cache with storage, "Cache global monitor" with the monitor registers.
void Cache::registerTables() {
    if (!debugServer_) return;
    oniv::r0master::OnivInstanceTable& tables = debugServer_->getServices().table();
    const cache::Geometry& g = engine_->geometry();
    // The content table needs sets and ways to have columns that make sense. The lambdas hold this
    // cache by pointer and read its state at the time of the query, not at registration.
    if (engine_->policy().sized && g.sets && g.ways)
        cache::buildCacheContentTable(tables, g, [this](const oniv::TableInfo&, uint64_t first, uint64_t count,
                                                 oniv::TableReadResult& out) {
            TableRows rows;
            return toTableResult(readCacheContentRows(first, count, rows), rows, out);
        });
    if (trackerOn_)
        cache::buildGlobalMonitorTable(tables, cache::TagAndDataRam::kMonitorSlots,
                               [this](const oniv::TableInfo&, uint64_t first, uint64_t count, oniv::TableReadResult& out) {
                                   TableRows rows;
                                   return toTableResult(readGlobalMonitorRows(first, count, rows), rows, out);
                               });
}

void Cache::revokeUpstreamPortRoutes(uint32_t port) { upstreamRoutes_.revokeRoutingDecisions(port); }

// The mesh's debug reads of the tag and data RAM are the slice reads.
uint64_t Cache::readCacheTag(uint32_t region, uint32_t set, uint32_t way) { return readSliceTag(region, set, way); }

uint64_t Cache::readCacheData(uint32_t region, uint32_t set, uint32_t way, uint32_t word) {
    return readSliceData(region, set, way, word);
}

} // namespace HLN310Interconnect

GEN_COMPONENT_FACTORY(HLN310Cache, HLN310Interconnect::Cache);

// The caller gets a new factory and has to release it, as createSystemCache does.
mfw::ComponentFactory* HLN310Interconnect::newSystemCacheFactory() { return new_HLN310Cache_ComponentFactoryClass(); }

mfw::ComponentBase* HLN310Interconnect::createSystemCache(const std::string& name, mfw::SimulationContext* context,
                                                          const mfw::Params& params) {
    // The factory is needed for this one call and is released whether or not instantiate throws.
    // The caller owns the component returned.
    mfw::ComponentFactory* f = newSystemCacheFactory();
    std::unique_ptr<mfw::ComponentBase> c;
    try {
        c.reset(f->instantiate(name, context, params));
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    return c.release();
}

void HLN310Interconnect::linkSystemCache() {
    // Refers to the factory function so that a static link keeps this object file and the
    // component with it; volatile stops the compiler from dropping the otherwise idle reference.
    static volatile auto creator = &new_HLN310Cache_ComponentFactoryClass;
    (void)creator;
}
