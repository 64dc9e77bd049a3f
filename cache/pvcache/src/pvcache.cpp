// The cache component: creation by the "PVCache" and "PVCache64" factories, its ports and
// switches, maintenance walks, reset, and the engine's two sides.
#include "pvcache/pvcache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "cache/hln310_cache.h"
#include "cache/param_readers.h"
#include "cache/port_glue.h"
#include "cache/printers.h"
#include "mfw/component_trace.h"

namespace PVCache {

namespace {
using namespace ACE;

using cache::params::find;
using cache::params::readBool;
using cache::params::readText;
using cache::params::readU64;
// The parameters that size the line store: a number or a refusal naming the parameter.
uint64_t readSize(const std::string& type, const mfw::Params& p, const char* name, uint64_t dflt, uint64_t max) {
    // A missing parameter gives the default as it is, without testing it against max.
    const std::string* v = find(p, name);
    if (!v) return dflt;
    if (*v == "true") return 1; // as the framework's readers take it
    // Leading spaces are skipped by hand so that the sign test below sees the first real
    // character.
    const char* s = v->c_str();
    while (*s == ' ') ++s;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an earlier
    // error would otherwise be taken for this one.
    errno = 0;
    // A leading minus has to be caught here, because strtoull accepts it and wraps: "-1" would
    // become 18446744073709551615. Base 0 also takes "0x40" as 64.
    unsigned long long n = (*s == '-' || *s == '\0') ? 0 : std::strtoull(s, &end, 0);
    // Unlike parseVerbosity, text left after the number is refused: "64k" throws, and so does "64
    // " with a trailing space.
    if (*s == '-' || *s == '\0' || !end || *end != '\0' || errno == ERANGE)
        throw std::invalid_argument(type + ": parameter " + name + " \"" + *v + "\" is not a number");
    if (n > max)
        throw std::invalid_argument(type + ": parameter " + name + " " + std::to_string(n) + " is above " +
                                    std::to_string(max));
    return n;
}

gen::ShellProperties cacheProperties() {
    gen::ShellProperties p;
    p.componentType = "Bus";
    return p;
}

// Port numbers come out in ascending order. The counter is wider than the elements because an
// 8-bit one would wrap at 255 and never end the loop.
std::vector<uint8_t> portList(const cache::PortSet& s) {
    std::vector<uint8_t> out;
    for (uint32_t p = 0; p < 256; ++p)
        if (cache::portBit(s, p)) out.push_back(uint8_t(p));
    return out;
}

// Matches the 256 ports that portList walks and that the enable functions accept.
constexpr uint32_t kMaxPorts = 256;
} // namespace

namespace {
// What both of the component's policies change in the engine's.
void componentRules(cache::CachePolicy& policy) {
    // Applied after the base policy has been made, so these values win over whatever the base set.
    // Both the sized and the zero-size policy pass through here; a rule that should differ between
    // them belongs in policy() instead.
    policy.snoopCheckByCause = true;
    policy.sharedDebugReadAnswersIsSharedAlone = false;
    policy.dirtyBeforeWithdrawal = true;
    policy.grantRangesWithoutWorld = true;
    policy.readGrantsWithdrawnByChanges = true;
    policy.writeGrantsWriteOnly = true;
    policy.readHandlersGrant = true;
    policy.blankLineAfterDirtyClaim = true;
    policy.releasedDirtyLinesTurnClean = true;
    policy.failedLineWriteBeforeMerge = true;
    policy.failedUniqueFetchReadsEmptyLine = false;
    policy.fillsAddNoLatency = true;
    policy.quietFailedMaintenanceWriteBacks = true;
    policy.countsEveryStatement = true;
    policy.barriersPassThrough = false;
    policy.farAtomicTracedFromItsLine = false;
}
} // namespace

// The sized variant, chosen by the constructor when sets times ways is not 0. The sized flag is
// what cacheSizeOverride later tests.
cache::CachePolicy my_cache_policies::policy() {
    cache::CachePolicy p = cache::CachePolicy::sizedSystemCache();
    p.sized = true;
    componentRules(p);
    return p;
}

// The variant for a cache of no sets or no ways; with sized false a later cacheSizeOverride is
// ignored.
cache::CachePolicy my_zero_cache_policies::policy() {
    cache::CachePolicy p = cache::CachePolicy::zeroSizeSystemCache();
    p.sized = false;
    componentRules(p);
    return p;
}

// The order of the steps matters. The engine comes first, since nearly everything after it points
// into it; the modelled and tracker flags precede the monitors, which read them; the downstream
// masters precede the upstream slaves, whose routers are connected to them; and the debug view
// comes last.
ZeroAndNonZeroCache::ZeroAndNonZeroCache(const char* name, const char* type, mfw::SimulationContext* context,
                                         uint32_t setCount, uint32_t wayCount, uint32_t lineLength, bool modelled,
                                         bool ignoreLocalDvm, const cache::PortSet& snoopChannels,
                                         uint32_t upstreamCount, uint32_t downstreamCount, const mfw::Params& params)
    : pv::CacheBase(type, name, context, params, cacheProperties()), raw_(params), type_(type) {
    Shape shape;
    shape.sets = setCount;
    shape.ways = wayCount;
    shape.lineLength = lineLength;
    shape.phantoms = uint32_t(readSize(type_, params, "number_of_phantom_entries", 32, 0xFFFFFFFFull));
    shape.modelled = modelled;
    shape.ignoreLocalDvm = ignoreLocalDvm;
    shape.snoopChannels = snoopChannels;
    shape.upstream = upstreamCount;
    shape.downstream = downstreamCount;
    // Checked before anything is built. The two factories ask for 48 by 48 and 64 by 16 ports,
    // both within the limits.
    if (shape.upstream > kMaxPorts || shape.downstream > 63)
        throw std::invalid_argument(type_ + ": too many ports");
    // Multiplied in 64 bits: 65536 sets of 65536 ways would wrap to 0 in 32 bits and pass for a
    // zero-size cache instead of being refused by checkGeometry.
    const bool sized = uint64_t(shape.sets) * shape.ways != 0;
    // A zero-size cache still gets an engine with one set of one way, so entry arithmetic and the
    // line store have something to work on. The zero-size policy, not the geometry, makes it
    // behave as empty.
    const uint32_t sets = sized ? shape.sets : 1, ways = sized ? shape.ways : 1;
    checkGeometry(type_, sets, ways, shape.lineLength, shape.phantoms);

    // Memory types: the switches step by step, the masks computed again after each; the sized
    // cache keeps every switch, the zero-size one only the selector.
    cache::CachePolicy policy = sized ? my_cache_policies::policy() : my_zero_cache_policies::policy();
    cache::MemoryTypeSwitches& types = policy.switches;
    // Captures the policy by reference, and types refers to the switches inside that same policy,
    // so each call sees the switch just changed.
    auto step = [&] { cache::GCache::recomputeMemoryTypeMasks(policy); };
    step();
    const bool inner = readBool(raw_, "is_inner_cacheable", true);
    const bool alwaysBuffered = readBool(raw_, "is_always_buffered", false);
    const bool wa = readBool(raw_, "supports_wa", true), ra = readBool(raw_, "supports_ra", true);
    const bool wb = readBool(raw_, "supports_wb", true), wt = readBool(raw_, "supports_wt", false);
    const bool ignoreHints = readBool(raw_, "ignore_allocation_hints", false);
    const bool ignoreAbort = readBool(raw_, "ignore_abort_on_wa", false);
    const bool impreciseAbortOnWa = readBool(raw_, "imprecise_abort_on_wa", false);
    const bool exclusiveWtRead = readBool(raw_, "allocate_excl_wt_read", false);
    types.innerCacheable = inner;
    if (sized) types.alwaysBuffered = alwaysBuffered;
    step();
    if (sized) {
        types.supportsWa = wa;
        step();
        types.supportsRa = ra;
        step();
        types.supportsWb = wb;
        step();
        types.supportsWt = wt;
        step();
        // One parameter drives both the write and the read allocation hint.
        types.ignoreWaHint = types.ignoreRaHint = ignoreHints;
        step();
        types.ignoreAbortOnWa = ignoreAbort;
        types.impreciseAbortOnWa = impreciseAbortOnWa;
        types.allocateExclusiveWtRead = exclusiveWtRead;
        step();
    }
    // A second copy of the switches, kept beside the one the engine gets with its policy.
    // preload() reads this one, so setIsInner has to update both.
    switches_ = types;

    // Allocation failure is turned into the same exception type as a refused parameter, with the
    // requested size spelled out, so whoever creates the cache handles one kind of error.
    try {
        engine_ = std::make_unique<cache::GCache>(policy, shape.lineLength, sets, ways, shape.phantoms);
    } catch (const std::bad_alloc&) {
        throw std::invalid_argument(storeRefusal(type_, sets, ways, shape.lineLength, shape.phantoms));
    }
    // Points at the engine's own queue, so the engine has to outlive any use of these statistics.
    impreciseStats_.deferredActions = &engine_->deferred();
    impreciseStats_.impreciseError = &impreciseError_;
    engine_->setName(getHierarchicalName());
    traceEngine = engine_.get();
    engine_->preloadAccessTrace = [this](const cache::RequestRecord& r) { traceAccessB(r); };
    engine_->snoopAccessTrace = [this](const ACE::SnoopRequest& s, uint32_t e) { traceSnoopAccess(s, e); };
    engine_->verbosity = verbosity();
    // The engine calls back into this object on both sides: access() carries its requests down
    // through the downstream masters, and snoop() carries its questions up through the upstream
    // slaves.
    engine_->setDownstream(this);
    engine_->setUpstream(this);
    engine_->nonCoherentDownstream = false;
    engine_->hazards().init(*this, readText(raw_, "reentrancy_support", ""));
    // The entry and range given are not used: one withdrawn grant revokes all routes. That is
    // coarser than needed but leaves no stale grant behind.
    engine_->ram().withdrawGrant = [this](uint32_t, void*, cache::AddrRange) { revokeAll(); };
    // The port is worked out from the tagged address, as in reportImpreciseAbort, so both paths
    // name the same port for one address.
    engine_->onImpreciseAbort = [this](uint64_t t, pv::Tx_Result r) { recordImpreciseAbort(engine_->portFor(t), t, r); };
    // The tagged address is split for the trace: the non-secure bit becomes its own field, and the
    // masks leave just the base address of the line.
    engine_->onMaintenanceEviction = [this](uint32_t e, uint64_t t, bool clean) {
        eviction.fire(e, (t & cache::kNonSecureBit) != 0, t & cache::tag::LineMask & cache::kAddressMask, clean);
    };
    // Evaluated on each question, not stored, so a change of the broadcastatomic_ncdv input takes
    // effect without recomputing the maps.
    engine_->refusesFarAtomicBelow = [this](uint32_t w) {
        return !broadcast_.atomicNcdv && (((w >> 4) & 0xF) < 2 || (w & 0xEE) == 0x22); // device or both non-cacheable
    };
    // Only the sized cache reads the failure percentage; the zero-size one keeps the engine's
    // initial value, and it does not draw in the check either.
    if (sized) engine_->storeExclusiveFailPercent = uint32_t(readU64(raw_, "percent_of_stexes_to_fail", 0));
    engine_->drawInStoreExclusiveCheck = sized;
    attachLineReports();

    // Set before the flags are derived and before makeMonitors, which picks the delivery mode of
    // the cleared signal from it: 6 when modelled, 5 when not.
    modelled_ = shape.modelled;
    recomputeModelledFlags();
    engine_->localDvmProcessing = !shape.ignoreLocalDvm;
    snoopChannels_ = shape.snoopChannels;
    squashType_ = HLN310Interconnect::parseBin256(readText(raw_, "squash_memory_type_to_non_cacheable_bitmap", "0"));
    squashWT_ = readU64(raw_, "squash_innerWTouterWT_to_non_cacheable_bitmap", 0);
    broadcast_.ioCoherent = readBool(raw_, "is_iocoherent", false);
    // Needed right after ioCoherent is read, since the general map pointer depends on it.
    broadcast_.recompute();
    engine_->readOnlyLines = readBool(raw_, "is_read_only", false);
    broadcast_.report = [this](const std::string& text, int severity) { reportSignalProblem(text, severity); };
    broadcast_.domainBoundary =
        readU64(raw_, "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", 0);
    broadcast_.recompute();
    // One bit per upstream port. A value of 0 also makes preload() clear bit 23 of the attributes
    // instead of converting non-shared accesses.
    nonSharedAsShared_ = readU64(raw_, "bitmap_of_upstream_ports_that_treat_non_shared_as_shared", 0);
    considerDownstreamAsIsh_ = readBool(raw_, "for_dvm_consider_downstream_as_ish", false);
    cmoEvictionPolicy_ = uint32_t(readU64(raw_, "cmo_eviction_attributes_policy", 0));
    engine_->policy().snoopMemoryTypeMode = cmoEvictionPolicy_; // 0, 1 and 2 change the memory types, others not
    engine_->policy().zeroBeatReadsAllocate = true;
    // Has to be known before makeMonitors, which builds the tracker or the plain monitor by it,
    // and before the trace sources are defined, since GLOBAL_MONITOR exists only with the tracker.
    trackerOn_ = readBool(raw_, "enable_global_monitor_registers_and_tracker", false);

    {
        pv::ExclusiveMonitorConfig mc;
        mc.number_of_monitors = 48;
        // Forced off with the tracker; makeMonitors passes the access-width setting to the plain
        // monitor alone.
        mc.match_access_width = !trackerOn_ && readBool(raw_, "exclusive_monitor_match_access_width", false);
        mc.clear_on_stex_success = readBool(raw_, "exclusive_monitor_clear_on_stex_success", true);
        mc.clear_on_stex_address_mismatch = readBool(raw_, "exclusive_monitor_clear_on_stex_address_mismatch", true);
        // The default here is false and applies to the global monitor. makeMonitors reads the same
        // parameter again with default true for the engine's own reservations, so leaving it out
        // gives the two different behaviour, while setting it gives both the same.
        mc.clear_on_store_from_same_master = readBool(raw_, "exclusive_monitor_clear_on_store_from_same_master", false);
        mc.clear_on_atomic_from_same_master = readBool(raw_, "exclusive_monitor_clear_on_atomic_from_same_master", true);
        // Becomes the base-2 logarithm of the line length: 64 bytes end the loop at 6.
        // checkGeometry has limited the length to 2048, so the loop ends at 11 at the latest.
        uint32_t granule = 0;
        while ((1u << granule) < shape.lineLength) ++granule;
        mc.setGranule(granule);
        makeMonitors(mc);
    }

    // Latencies go through the port's own binding, kinds 1, 6, 0, 5, 2, 3, 4 in turn.
    using K = pv::CacheLatencyPort::LatencyKind;
    const std::pair<K, const char*> latencies[] = {
        {K::ReadLatency, "read_latency"},           {K::ReadAccessLatency, "read_access_latency"},
        {K::WriteLatency, "write_latency"},         {K::WriteAccessLatency, "write_access_latency"},
        {K::SnoopDataTransferLatency, "snoop_data_transfer_latency"}, {K::SnoopIssueLatency, "snoop_issue_latency"},
        {K::CacheMaintenanceLatency, "cache_maintenance_latency"}};
    // These first values are set before the changed callback below is assigned, so they reach the
    // table but not the engine; the snoop issue latency is therefore copied over separately
    // further down.
    for (const auto& l : latencies) latency_.port.setLatency(l.first, readU64(raw_, l.second, 0));
    latency_.readBusWidth = uint32_t(readU64(raw_, "read_bus_width_in_bytes", 8));
    latency_.writeBusWidth = uint32_t(readU64(raw_, "write_bus_width_in_bytes", 8));
    latency_.listener = [](uint32_t, uint64_t) {};
    // Forwards just three kinds to fields of the engine; a change of the others stays in the
    // table.
    latency_.changed = [this](uint32_t kind, uint64_t value) {
        if (!engine_) return;
        if (kind == K::HitLatency) engine_->hitLatency = value;
        if (kind == K::MissLatency) engine_->missLatency = value;
        if (kind == K::SnoopIssueLatency) engine_->snoopIssueLatency = value;
    };
    // The snoops the request paths issue carry it from the start, not from the first snoop from below.
    engine_->snoopIssueLatency = latency_.get(K::SnoopIssueLatency);
    finishControl();

    bool logger = readBool(raw_, "enable_logger", false);
    // The ports' masters, loggers, routers and slaves are this cache's children, in its scope.
    const pv::AdaptorOwner owner = adaptorOwner();
    // Built before the upstream side, whose loop connects routers to these masters by reference. A
    // port without a snoop channel gets a null device, so this cache is not handed to it as the
    // one to answer snoops.
    for (uint32_t j = 0; j < shape.downstream; ++j) {
        auto m = std::make_unique<pv::pvbusmaster_t>();
        m->initialise(j, "downstream", owner, context,
                      cache::portBit(snoopChannels_, j) ? static_cast<pv::pvbusmaster_t::device_if*>(this) : nullptr,
                      logger);
        downstream_.push_back(std::move(m));
    }
    pv::slave_config_t config;
    config.ace_operation_mask = 0xDFFFFF;
    config.forward_probes = 1;
    config.forward_exclusives = 1;
    config.forward_service_requests = 1; // far atomics come to the cache
    config.access_width = 4;
    for (uint32_t i = 0; i < shape.upstream; ++i) {
        auto s = std::make_unique<pv::pvbusslave_t>();
        s->initialise(context, i, "upstream", ~uint64_t(0), this, owner, true, config);
        // Every upstream router is joined to every downstream master, 48 * 48 = 2304 pairs for
        // "PVCache", so that an access may bypass the engine. A router without a master port for j
        // is passed over.
        for (uint32_t j = 0; j < shape.downstream; ++j)
            if (pv::Bus* out = s->getRouterMasterPort(j))
                bypasses_.connect(*out, *downstream_[j], [this] { return busMap_.answerProbe(); });
        upstream_.push_back(std::move(s));
        // Grows in step with upstream_, so index i means the same port in both. The revoke route
        // below keeps a raw pointer to the group, which stays good when the vector reallocates
        // because the group itself is held by unique_ptr.
        portDecisions_.push_back(std::make_unique<pv::RemapDecisionGroup>());
        upstreamRoutes_.revokeRoutes.push_back(
            [group = portDecisions_.back().get()](uint64_t, uint64_t) { group->revokeAll(); });
    }
    // Published after both loops, when every array element has its final object behind it.
    for (uint32_t i = 0; i < shape.upstream; ++i) publishPortArrayElement("upstream", upstream_[i].get(), i);
    for (uint32_t j = 0; j < shape.downstream; ++j) publishPortArrayElement("downstream", downstream_[j].get(), j);
    publishPort("reset_in", &resetIn_);
    publishPort("ram_clear_on_reset_disable", &ramClearOnResetDisable_);
    publishPort("maintenance", &maintenance_);
    publishPort("debug_ram", &debugRam_);

    resetIn_.setValue.bindFunction([this](mfw::Signal::State s) { setResetPin(s); });
    ramClearOnResetDisable_.setValue.bindFunction(
        [this](mfw::Signal::State s) { ramClearDisabled_ = (s == mfw::Signal::Set); });
    pv::bindDebugRamQueries(debugRam_, *engine_);
    debugRam_.peekLine.bindFunction([this](const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& e) { return peekLine(l, e); });
    debugRam_.pokeLine.bindFunction(
        [this](const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& e) { return pokeLine(l, e); });

    using W = Walk;
    // The three "all" behaviours pass false for the non-secure filter, so they cover lines of both
    // worlds. By address, the ns argument becomes part of the address and selects the one matching
    // line; by set and way it is a filter on the line found there.
    maintenance_.clean_all.bindFunction([this] { maintainAll(W::Clean, false); });
    maintenance_.clean_and_invalidate_all.bindFunction([this] { maintainAll(W::CleanAndInvalidate, false); });
    maintenance_.invalidate_all.bindFunction([this] { maintainAll(W::Invalidate, false); });
    maintenance_.clean_by_addr.bindFunction([this](uint64_t a, bool ns) { maintainAddress(W::Clean, a, ns); });
    maintenance_.clean_and_invalidate_by_addr.bindFunction(
        [this](uint64_t a, bool ns) { maintainAddress(W::CleanAndInvalidate, a, ns); });
    maintenance_.invalidate_by_addr.bindFunction([this](uint64_t a, bool ns) { maintainAddress(W::Invalidate, a, ns); });
    maintenance_.invalidate_by_addr_if_clean.bindFunction(
        [this](uint64_t a, bool ns) { maintainAddress(W::InvalidateIfClean, a, ns); });
    maintenance_.clean_by_set_way.bindFunction(
        [this](uint32_t s, uint32_t w, bool ns) { maintainSetWay(W::Clean, s, w, ns); });
    maintenance_.clean_and_invalidate_by_set_way.bindFunction(
        [this](uint32_t s, uint32_t w, bool ns) { maintainSetWay(W::CleanAndInvalidate, s, w, ns); });
    maintenance_.invalidate_by_set_way.bindFunction(
        [this](uint32_t s, uint32_t w, bool ns) { maintainSetWay(W::Invalidate, s, w, ns); });
    maintenance_.preload.bindFunction([this](const pv::MemoryAttributes& a, uint64_t address, bool unique, uint64_t& latency) {
        return preload(a, address, unique, latency);
    });
    // Looks up by line base plus the non-secure bit. With 64-byte lines a non-secure 0x1234 is
    // searched as 0x1200 with the bit set, so a secure copy of the same address does not count as
    // found.
    maintenance_.find_in_cache.bindFunction([this](const pv::MemoryAttributes& a, uint64_t address) {
        const uint64_t key = (address & cache::kAddressMask & ~uint64_t(engine_->geometry().lineMask)) |
                             (a.isNonSecure() ? cache::kNonSecureBit : 0);
        // The answer is taken before the flush, because the deferred calls handed out there may
        // lead to changes in the cache.
        const bool found = engine_->findEntry(key) != cache::kNoEntry;
        engine_->deferred().flush();
        return found;
    });
    maintenance_.setLockDown.bindFunction([this](uint32_t v) { setLockDown(v); });
    // These behaviours hand out what was deferred before them, as every walk does.
    maintenance_.getLockDown.bindFunction([this] {
        engine_->deferred().flush();
        return lockDown();
    });
    maintenance_.setIsInner.bindFunction([this](bool on) {
        setIsInner(on);
        engine_->deferred().flush();
    });
    maintenance_.getEnabled.bindFunction([this](bool ns) {
        engine_->deferred().flush();
        return enabled_[ns ? 1 : 0];
    });
    maintenance_.getCacheStateModelled.bindFunction([this] {
        engine_->deferred().flush();
        return modelled_;
    });
    // The port passes the value first and the world second; setEnabled takes them the other way
    // round, and two swapped bools would still compile.
    maintenance_.setEnabled.bindFunction([this](bool on, bool ns) { setEnabled(ns, on); });
    maintenance_.setCacheStateModelled.bindFunction([this](bool on) { setCacheStateModelled(on); });
    maintenance_.enableUpstreamAcceptsSnoopRequests.bindFunction(
        [this](uint32_t p, bool on) { enableUpstreamAcceptsSnoopRequests(p, on); });
    maintenance_.enableUpstreamAcceptsDVM.bindFunction([this](uint32_t p, bool on) { enableUpstreamAcceptsDVM(p, on); });
    maintenance_.enableLocalDVMMessageProcessing.bindFunction([this](bool on) { engine_->localDvmProcessing = on; });
    maintenance_.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared.bindFunction(
        [this](uint64_t b) { setDomainBoundaryPorts(b); });
    maintenance_.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared.bindFunction(
        [this](uint64_t b) { setNonSharedAsSharedPorts(b); });
    maintenance_.cacheSizeOverride.bindFunction([this](uint32_t line, uint32_t s, uint32_t w) {
        // A zero-size cache cannot be resized, and 0 sets or ways cannot turn a sized one into it;
        // both requests are dropped without a message.
        if (!engine_->policy().sized || s == 0 || w == 0) return;
        try {
            // Tested before the store is touched, so a refusal here leaves the cache and its
            // contents as they were.
            checkGeometry(type_, s, w, line, engine_->phantomCount());
        } catch (const std::invalid_argument& e) {
            std::cerr << getHierarchicalName() << ": cacheSizeOverride refused: " << e.what() << "\n";
            return;
        }
        // A copy, not a reference: setGeometry changes the engine's geometry, and the old numbers
        // are needed if the allocation fails.
        const cache::Geometry old = engine_->geometry();
        try {
            setGeometry(line, s, w);
        } catch (const std::bad_alloc&) {
            // The old geometry's store was given back first, so it can be made again.
            setGeometry(old.lineLength, old.sets, old.ways);
            std::cerr << getHierarchicalName() << ": cacheSizeOverride refused: "
                      << storeRefusal(type_, s, w, line, engine_->phantomCount()) << "\n";
        }
        // Reached after success and after a restored geometry alike. In both cases the store was
        // replaced, so routes granted on the former one must go.
        revokeAll();
    });

    // The broadcast inputs; every change alters routing and conversion.
    broadcastInner_.setValue.bindFunction([this](mfw::Signal::State s) { setBroadcastInput(0, s == mfw::Signal::Set); });
    broadcastOuter_.setValue.bindFunction([this](mfw::Signal::State s) { setBroadcastInput(1, s == mfw::Signal::Set); });
    broadcastCacheMaint_.setValue.bindFunction(
        [this](mfw::Signal::State s) { setBroadcastInput(2, s == mfw::Signal::Set); });
    // Index 3 lands in the default branch of setBroadcastInput, which stores the value without
    // recomputing the maps.
    broadcastAtomicNcdv_.setValue.bindFunction(
        [this](mfw::Signal::State s) { setBroadcastInput(3, s == mfw::Signal::Set); });
    publishPort("broadcastinner", &broadcastInner_);
    publishPort("broadcastouter", &broadcastOuter_);
    publishPort("broadcastcachemaint", &broadcastCacheMaint_);
    publishPort("broadcastatomic_ncdv", &broadcastAtomicNcdv_);
    publishPort("imprecise_error", &impreciseError_);
    publishPort("exclusive_monitor_cleared", &exclusiveMonitorCleared_);
    publishPort("ta_latency", &latency_.port);

    configCheck_ = pv::VerifyCacheConfigSingleton::attach();
    // A step that throws from here on leaves no partly built cache behind.
    struct Undo {
        ZeroAndNonZeroCache* cache;
        // C++ does not run the destructor of an object whose constructor throws, so this guard
        // calls teardown() in its place. It holds the pointer until the last line of the
        // constructor clears it.
        ~Undo() {
            if (cache) cache->teardown();
        }
    } undo{this};

    // The fields are defined before the sources are added to the debug view at the end, where a
    // plugin can list them. GLOBAL_MONITOR is defined and added under the same condition.
    upstreamDisabledTrace.defineFields();
    dvmDisabledTrace.defineFields();
    invSetWay.defineFields();
    cleanSetWay.defineFields();
    invalidateAllTrace.defineFields();
    impreciseAbort.defineFields();
    eviction.defineFields();
    if (trackerOn_) globalMonitor.defineFields();

    // Empty at construction, as after a clearing reset.
    clearAfterReset(true);
    reapplyParameters();
    setUpDvm();
    debugView_ = &view_;
    createDebugServerInstance();
    makeRuntimeParameters();
    // The debug view and its trace sources exist from construction on: a plugin may list them
    // before the run starts.
    createDebugObjectNow();
    // Without a debug object no trace source is added, and construction still succeeds.
    if (mfw::HUVEBase* huve = debugObject()) {
        mfw::ComponentTrace& trace = huve->componentTrace();
        pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& s = engine_->statistics();
        // Mixes this cache's own sources with those of the engine's statistics. They are
        // registered in exactly this sequence, so a new source placed in the middle shifts the
        // ones after it.
        mfw::EventSourceBase* const order[] = {
            &upstreamDisabledTrace, &dvmDisabledTrace, &s.allocLinefill, &s.allocWrite, &s.entryInvalid,
            &s.entryDirty, &s.mixedLine, &s.mixedPage, &s.attributesMismatch, &s.attributesLineInfo,
            &s.nsSDirtyHit, &s.readHit, &s.writeHit, &s.readMiss, &s.writeMiss, &s.entryAfterRead,
            &s.entryAfterWrite, &s.entryAfterFarAtomic, &s.atomicSlave, &invSetWay, &cleanSetWay,
            &invalidateAllTrace, &impreciseAbort, &eviction};
        for (mfw::EventSourceBase* src : order) trace.addTraceSource(src);
        if (trackerOn_) trace.addTraceSource(&globalMonitor);
    }
    // Disarms the guard: the object is complete and its own destructor takes over teardown. A
    // throwing step added below this line would not be covered.
    undo.cache = nullptr;
}

// Shares teardown() with the guard in the constructor, so that function has to cope with a cache
// built only in part.
ZeroAndNonZeroCache::~ZeroAndNonZeroCache() { teardown(); }

// The flush object hands out the deferred calls when the function is left, by return or by
// exception, and so after the forwarded start.
void ZeroAndNonZeroCache::initCode() {
    DeferredFlush flush{*engine_};
    // A held configuration error is fatal: it goes before anything else of the start.
    engine_->hazards().reportConfigurationError();
    onInit();
    forwardInit();
}

void ZeroAndNonZeroCache::resetCode(int level) {
    // While this is set, recomputeSnoopTargets changes the targets without revoking routes, which
    // is what keeps the routers' decisions over a simulation reset.
    resetInProgress_ = true;
    forwardReset(level);
    // Whatever ram_clear_on_reset_disable says; the routers keep their decisions, which no
    // input of them changes here.
    clearAfterReset(true);
    discoverDVMNodes(); // the DVM neighbours may have changed over the reset
    restImpreciseErrorSignal();
    onSimulationReset();
    // Lowered before the flush, so deferred calls that lead back into the cache meet it in normal
    // operation.
    resetInProgress_ = false;
    engine_->deferred().flush();
}

// The engine's reset (which allows every way again and drops the in-flight registrations), then
// what it does not keep: the snoop targets.
void ZeroAndNonZeroCache::clearAfterReset(bool clear) {
    // Runs with or without clearing. Only the case that keeps the lines needs the extra work
    // below.
    engine_->resetState(clear);
    if (!clear) {
        // The lines stay, but no master keeps direct access to them or a reservation on them.
        cache::TagAndDataRam& ram = engine_->ram();
        // Goes over all entries first, so that no prefetched access is outstanding when the
        // monitor is replaced.
        for (uint32_t e = 0; e < ram.entryCount(); ++e) ram.resolvePrefetchedB(e);
        // Emptied before the next loop, which brings the monitor bits kept in the tags into line
        // with it. In the opposite order the bits would be worked out from the old reservations.
        ram.monitor() = cache::TagAndDataRam::Monitor{};
        for (uint32_t e = 0; e < ram.entryCount(); ++e)
            if (ram.tagOf(e) & (cache::tag::RMon | cache::tag::WMon)) ram.updateMonitorBits(e);
    }
    recomputeSnoopTargets();
}

// Assertion closes the routes and refuses work; the lines are cleared or kept only at release, as
// ram_clear_on_reset_disable then stands. A repeated level does no more than flush.
void ZeroAndNonZeroCache::setResetPin(mfw::Signal::State s) {
    const bool assert = s == mfw::Signal::Set;
    // Warns when the first value on the pin arrives after upstream activity has already been seen,
    // which means the cache ran before anything drove its reset. At most one value can be the
    // first, so it is printed once.
    if (!resetValueReceived_ && upstreamActive_ && verbosity() >= 2)
        cache::printResetPinNotDriven(std::cerr, getName());
    resetValueReceived_ = true;
    if (assert == inReset_) {
        engine_->deferred().flush();
        return;
    }
    // The flag first: a decision asked for again inside the revocation is already refused.
    inReset_ = assert;
    upstreamActive_ = false;
    if (assert) {
        revokeAll();
        // The off monitor matters only while the cache state is not modelled; a modelling cache
        // keeps its reservations in the engine.
        if (!modelled_ && offMonitor_) offMonitor_->clearAllMonitors();
        onResetAsserted();
    } else {
        // The pin's level is read from ramClearDisabled_ at this moment, so that signal has to be
        // set before reset is released, not before it is asserted.
        clearAfterReset(!ramClearDisabled_);
        revokeAll(); // refusals made in reset are not kept
        discoverDVMNodes();
        onResetReleased();
    }
    engine_->deferred().flush();
}

// --- switches

// Each switch changes its input before it revokes: a route asked for again inside the revocation
// is decided on the new input.
// Both behaviours end by delivering the records their revocations deferred, changed or not.
void ZeroAndNonZeroCache::setEnabled(bool nonSecure, bool on) {
    // Index 1 is the non-secure world, 0 the secure one. An unchanged value skips the revocation,
    // which would otherwise cost every master its route.
    if (enabled_[nonSecure ? 1 : 0] != on) {
        enabled_[nonSecure ? 1 : 0] = on;
        recomputeModelledFlags();
        revokeAll();
    }
    engine_->deferred().flush();
}

// Kept apart from the switch itself so that each way out of it, including the refused and the
// unchanged one, is followed by a flush.
void ZeroAndNonZeroCache::setCacheStateModelled(bool on) {
    switchCacheStateModelled(on);
    engine_->deferred().flush();
}

// Modelling can be turned on but not off at run time; asking for off gives a message and changes
// nothing. Asking for the present state returns silently.
void ZeroAndNonZeroCache::switchCacheStateModelled(bool on) {
    if (on == modelled_) return;
    if (!on) {
        message("setCacheStateModelled() behaviour ignored. Cache state modelling can only be switched from off to "
                "on at runtime",
                0);
        return;
    }
    // Done while the cache still counts as not modelled. Afterwards snoops from below and the
    // reset pin no longer clear this monitor, so a reservation left in it would stay.
    if (offMonitor_) offMonitor_->clearAllMonitors();
    modelled_ = true;
    recomputeModelledFlags();
    // The clearings keep the delivery the cache was built with.
    snoopForward_ = cache::PortSet{};
    configCheckPending_ = true;
    if (configCheck_) configCheck_->markModellingChanged();
    revokeAll();
}

// Combines the two switches into one flag per world, so the access paths test a single value.
// Needed after a change of modelled_ or enabled_.
void ZeroAndNonZeroCache::recomputeModelledFlags() {
    for (int s = 0; s < 2; ++s) modelledFlags_[s] = modelled_ && enabled_[s];
}

// The setting lives in three places, the local copy and two fields of the engine's policy, and
// they are changed together before the routes are revoked.
void ZeroAndNonZeroCache::setIsInner(bool on) {
    if (switches_.innerCacheable == on) return;
    switches_.innerCacheable = on;
    engine_->policy().switches.innerCacheable = on;
    engine_->policy().isInner = on;
    revokeAll();
}

// preload() looks only at whether the bitmap is 0, so going from 0 to any other value changes how
// its attributes are converted.
void ZeroAndNonZeroCache::setNonSharedAsSharedPorts(uint64_t bitmap) {
    if (bitmap == nonSharedAsShared_) return;
    nonSharedAsShared_ = bitmap;
    revokeAll();
}

// broadcastDecision reads this bitmap for each access, but routes already granted were decided
// with the old one and have to be withdrawn.
void ZeroAndNonZeroCache::setDomainBoundaryPorts(uint64_t bitmap) {
    if (bitmap == broadcast_.domainBoundary) return;
    broadcast_.domainBoundary = bitmap;
    broadcast_.recompute();
    revokeAll();
}

// No comparison with the former range: each call revokes, even when the range is the same.
void ZeroAndNonZeroCache::setConfiguredRange(cache::AddrRange range) {
    engine_->configuredRange = range;
    revokeAll();
}

// The first three inputs also record that they were driven, which keeps broadcastDecision from
// reporting them as defaulted. The value is stored before recompute() reads it, and routes are
// revoked even if the level did not change.
void ZeroAndNonZeroCache::setBroadcastInput(int which, bool value) {
    switch (which) {
    case 0: broadcast_.inner = value, broadcast_.innerSet = true, broadcast_.recompute(); break;
    case 1: broadcast_.outer = value, broadcast_.outerSet = true, broadcast_.recompute(); break;
    case 2: broadcast_.cacheMaint = value, broadcast_.cacheMaintSet = true, broadcast_.recompute(); break;
    default: broadcast_.atomicNcdv = value ? 1 : 0; break; // no recomputation
    }
    revokeAll();
}

// A set bit locks a way against allocation. With 4 ways, 0b0011 leaves the mask 0b1100. If all
// four are locked the mask would be 0, and way 0 is left open instead, so an allocation still
// finds a place.
void ZeroAndNonZeroCache::setLockDown(uint32_t value) {
    lockDown_ = value;
    const uint32_t ways = engine_->geometry().ways;
    uint32_t mask = ~value;
    // Shifting a 32-bit value by 32 is undefined, so the cut to the existing ways is made only
    // below 32; from there on the whole inverted word serves as the mask.
    if (ways < 32) mask &= (1u << ways) - 1;
    engine_->allocation.wayMask = (ways == 0 || mask == 0) ? 1u : mask;
    engine_->deferred().flush();
}

// A snoop target is an upstream port whose snoop handler is bound and which is not disabled: ports
// 0 to 2 bound with port 1 disabled leave 0 and 2. Has to run after a change of disabled_ or of
// the bindings.
void ZeroAndNonZeroCache::recomputeSnoopTargets() {
    cache::PortSet bound{};
    for (uint32_t i = 0; i < upstream_.size() && i < 256; ++i)
        if (!upstream_[i]->aceSnoopRequest.isUnbound()) cache::setPortBit(bound, i, true);
    cache::PortSet targets{};
    for (int k = 0; k < 4; ++k) targets[k] = bound[k] & ~disabled_[k];
    bound_ = bound;
    // Routes are revoked only when the set really changed, as a route may have been granted on the
    // belief that no other port holds the line.
    if (targets != engine_->snoopTargets) {
        engine_->snoopTargets = targets;
        // Held in reset or resetting, the reset's own revocation follows.
        if (!inReset_ && !resetInProgress_) revokeAll();
    }
}

// The lists are passed as pointers into two local vectors, so a receiver that wants them after
// fire returns has to copy them. The plain bitmaps hold ports 0 to 31 only.
void ZeroAndNonZeroCache::fireDisabled(DisabledPortsTrace& t, const cache::PortSet& before, const cache::PortSet& after) {
    std::vector<uint8_t> a = portList(before), b = portList(after);
    t.fire(uint32_t(before[0]), uint32_t(after[0]), mfw::size_and_pointer<256>{a.size(), a.data()},
           mfw::size_and_pointer<256>{b.size(), b.data()});
}

// Takes enable, while the stored set names the disabled ports, hence the inversion. Port numbers
// from 256 on are ignored apart from the flush.
void ZeroAndNonZeroCache::enableUpstreamAcceptsSnoopRequests(uint32_t port, bool enable) {
    if (port >= 256) {
        engine_->deferred().flush();
        return;
    }
    cache::PortSet before = disabled_;
    cache::setPortBit(disabled_, port, !enable);
    if (before != disabled_) {
        // The new targets are in force before the trace event fires, so a receiver that looks at
        // the cache sees the state the event describes.
        recomputeSnoopTargets();
        fireDisabled(upstreamDisabledTrace, before, disabled_);
    }
    engine_->deferred().flush();
}

// Works like the snoop variant but leaves the snoop targets alone, since DVM messages have a set
// of their own.
void ZeroAndNonZeroCache::enableUpstreamAcceptsDVM(uint32_t port, bool enable) {
    if (port >= 256) {
        engine_->deferred().flush();
        return;
    }
    cache::PortSet before = dvmDisabled_;
    cache::setPortBit(dvmDisabled_, port, !enable);
    if (before != dvmDisabled_) fireDisabled(dvmDisabledTrace, before, dvmDisabled_);
    engine_->deferred().flush();
}

// --- maintenance walks

namespace {
const char* const kSetWayNote =
    "           (NOTE that this might be part of a clean-and-invalidate but the cache can't tell.)\n\n";
} // namespace

// Returns true when the caller has to stop. The request is refused whatever the verbosity; only
// the message depends on it. The caller supplies the tail of the text as a function, so nothing is
// formatted when nothing is printed, and the flush is already done here.
bool ZeroAndNonZeroCache::refuseInReset(const std::function<void(std::ostream&)>& rest) {
    if (!inReset_) return false;
    if (verbosity() >= 1) {
        std::cerr << "\n\n*** ERROR: Cache " << getHierarchicalName();
        rest(std::cerr);
    }
    engine_->deferred().flush();
    return true;
}

// The address comes from the tag of the entry, so the entry must still hold the line that failed.
void ZeroAndNonZeroCache::reportImpreciseAbort(uint32_t e, pv::Tx_Result r) {
    const uint64_t t = engine_->ram().tagOf(e) & cache::tag::LineMask;
    recordImpreciseAbort(engine_->portFor(t), t, r);
}

// Used by both maintenance walks. A failure is reported here and also returned, so a caller may go
// on without losing it. The port filled in by the engine is not used, since the report derives its
// own.
pv::Tx_Result ZeroAndNonZeroCache::cleanEntry(uint32_t e, bool invalidate) {
    uint32_t port = 0;
    const pv::Tx_Result r = engine_->cleanEntryForMaintenance(e, invalidate, port);
    if (!r.isOK()) reportImpreciseAbort(e, r);
    return r;
}

namespace {

// Three things depend on this number: the vector loop takes entries in pairs, so it must be even;
// the result mask has 32 bits; and the shift by the next index in cleanDirtyLinesOfRun reaches 16,
// which has to stay below 32.
constexpr uint32_t kWalkRun = 16;

// Bit i set when entry i of the run is dirty; out of line, so that the walk of a run keeps few
// registers live across its write-backs.
[[gnu::noinline]] uint32_t dirtyMaskOfRun(const uint64_t* run) {
    // The shift distance is taken from the tag constant, and the assertion stops the build if the
    // mark ever becomes more than one bit, which the shifts below could not handle.
    constexpr int kDirtyBit = __builtin_ctzll(cache::tag::Dirty);
    static_assert(cache::tag::Dirty == uint64_t(1) << kDirtyBit, "one dirty bit");
#if defined(__SSE2__)
    // Two tags at a time: the dirty bit moved to each lane's sign, and the signs taken together.
    uint32_t m = 0;
    // For the pair at i = 4 with only entry 5 dirty, the two signs read 0b10, and shifted by 4
    // they set bit 5 of the mask. The load is the unaligned one, so a run need not start on a
    // 16-byte boundary.
    for (uint32_t i = 0; i < kWalkRun; i += 2) {
        const __m128i v = _mm_slli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)), 63 - kDirtyBit);
        m |= uint32_t(_mm_movemask_pd(_mm_castsi128_pd(v))) << i;
    }
    return m;
#else
    // Four partial masks, so that the sixteen reads do not wait on one another.
    uint32_t part[4] = {};
    // Entry i puts its dirty bit i places above kDirtyBit, and the last shift brings the group
    // down to bit 0: entry 3 alone gives 0b1000. The bit has to lie low enough for kDirtyBit + 15
    // to fit in 32 bits.
    for (uint32_t i = 0; i < kWalkRun; ++i) part[i % 4] |= uint32_t(run[i] & cache::tag::Dirty) << i;
    return ((part[0] | part[1]) | (part[2] | part[3])) >> kDirtyBit;
#endif
}

// The dirty lines of a run of `kWalkRun` entries from `first`, in order, written back; kept out of
// the walk so that its test of a clean run stays a tight loop. A write-back may change the lines
// after it, so the rest of the run is read again after each.
[[gnu::noinline]] void cleanDirtyLinesOfRun(ZeroAndNonZeroCache& c, cache::GCache& g, uint32_t first, bool nsOnly) {
    // Gives the dirty entries from index from onwards, read afresh. It takes the tag pointer anew
    // on each call and expects the sixteen tags to lie next to one another.
    auto dirtyFrom = [&g, first](uint32_t from) -> uint32_t {
        const uint64_t* run = &g.ram().tagRef(first);
        // Most write-backs leave no dirty line in the run: that is seen at one test of all its tags.
        uint64_t any = 0;
        for (uint32_t i = 0; i < kWalkRun; ++i) any |= run[i];
        // Masks off what has been passed: from = 6 drops bits 0 to 5, and from = 16 leaves nothing
        // of the run.
        return (any & cache::tag::Dirty) ? dirtyMaskOfRun(run) & (~0u << from) : 0;
    };
    for (uint32_t m = dirtyMaskOfRun(&g.ram().tagRef(first)); m != 0;) {
        // The lowest set bit is the next entry in order. The count of trailing zeros is undefined
        // for 0, which the loop condition excludes.
        const uint32_t i = uint32_t(__builtin_ctz(m));
        const uint64_t t = g.ram().tagOf(first + i);
        if ((t & cache::tag::Valid) && (!nsOnly || (t & cache::kNonSecureBit))) {
            c.cleanEntry(first + i, false); // a failure is counted and reported; the walk goes on
            // Starting behind entry i also guarantees an end: a line whose write-back failed and
            // which is still dirty is not tried again in this walk.
            m = dirtyFrom(i + 1);
        } else {
            // Clears the lowest set bit. Nothing was written back, so the mask in hand is still
            // right and no fresh read is needed.
            m &= m - 1;
        }
    }
}

} // namespace

// Invalidation is handed to the engine in one call; cleaning walks the entries here.
// Clean-and-invalidate visits every valid entry, while a plain clean touches dirty or busy ones
// and skips clean runs in blocks.
void ZeroAndNonZeroCache::maintainAll(Walk w, bool nsOnly) {
    cache::GCache& g = *engine_;
    if (w == Walk::Invalidate) {
        // Runs in reset too; dirty data is lost and reported.
        invalidateAllTrace.fire(false);
        g.invalidateAllReportDirty(nsOnly, "Invalidate all cache maintenance operation received whilst dirty lines "
                                           "exist in the cache");
        g.deferred().flush();
        return;
    }
    // Only the two cleaning walks get here, and they stop in reset because they would have to
    // write data below.
    if (refuseInReset([w](std::ostream& os) {
            if (w == Walk::Clean)
                os << " received a 'clean all request' whilst it was in reset!\n\n";
            else
                os << " received an 'clean-and-invalidate-all' whilst it was in reset! This implies that the core is "
                      "not\nin reset whilst the cache is?"
                   << std::endl;
        }))
        return;
    const bool inv = w == Walk::CleanAndInvalidate;
    const bool checked = g.hazards().enabled();
    constexpr uint32_t kBlock = kWalkRun;
    for (uint32_t e = 0; e < g.ram().entryCount(); ++e) {
        // The block path needs three things: no invalidation, since that concerns clean lines too;
        // no hazard checks, since a busy line does not show in its tag; and a full run left before
        // the end.
        if (!inv && !checked && e % kBlock == 0 && e + kBlock <= g.ram().entryCount()) {
            // Clean, idle lines are the common case: a run of them is skipped at one test.
            const uint64_t* tags = &g.ram().tagRef(e);
            // A bit is set in the combined value if it is set in at least one of the tags, so one
            // test answers for all sixteen.
            uint64_t any = 0;
            for (uint32_t i = 0; i < kBlock; ++i) any |= tags[i];
            if (any & cache::tag::Dirty) cleanDirtyLinesOfRun(*this, g, e, nsOnly);
            // The loop adds the last one itself. With 36 entries, blocks start at 0 and 16, and
            // entries 32 to 35 are then taken singly.
            e += kBlock - 1;
            continue;
        }
        const uint64_t t = g.ram().tagOf(e);
        // Clean, idle lines are the common case: nothing to do for them.
        if (!inv && !(t & cache::tag::Dirty) && !checked) continue;
        // The checker is asked only when it is enabled. Its answer counts below: a busy entry goes
        // to cleanEntry even when its tag reads invalid or clean, because the access in flight may
        // be about to change that.
        const bool busy = checked && g.hazards().isLineBusyAnyB(e);
        if (!(t & cache::tag::Valid) && !busy) continue;
        // With the filter on, secure lines are left alone, busy or not.
        if (nsOnly && !(t & cache::kNonSecureBit)) continue;
        if (!inv && !busy && !(t & cache::tag::Dirty)) continue; // a clean line stays as it is
        cleanEntry(e, inv); // a failure is counted and reported; the walk goes on
    }
    g.deferred().flush();
}

// The address keeps its offset within the line, and the non-secure bit is joined to it so that the
// engine looks for the line of that world. All four kinds are refused in reset, including the
// invalidations, unlike invalidate-all.
void ZeroAndNonZeroCache::maintainAddress(Walk w, uint64_t address, bool nonSecure) {
    const uint64_t tagged = (address & cache::kAddressMask) | (nonSecure ? cache::kNonSecureBit : 0);
    if (refuseInReset([w, tagged](std::ostream& os) {
            static const char* const names[] = {"a 'clean all by addr'", "an 'clean-and-invalidate-by-address'",
                                                "an 'invalidate-by-address'", "an 'invalidate-by-address-if-clean'"};
            os << " received " << names[int(w)] << " ";
            cache::printTaggedAddress(os, tagged) << " whilst it was in reset!\n"
                                                  << (w == Walk::CleanAndInvalidate ? "\n" : kSetWayNote);
        }))
        return;
    cache::GCache& g = *engine_;
    // A clean hands the whole work to the engine, and its second argument says whether the line
    // also goes. Both invalidations take the other path below.
    if (w == Walk::Clean || w == Walk::CleanAndInvalidate) {
        g.cleanLineByAddress(tagged, w == Walk::CleanAndInvalidate);
        g.deferred().flush();
        return;
    }
    // A dirty line loses its data, reported; or, if-clean, stays valid and dirty.
    g.invalidateLineCheckDirty(tagged, "Invalidate by address (from local core) hit dirty line",
                               w == Walk::InvalidateIfClean);
    g.deferred().flush();
}

// Cleaning lets the engine act and traces the state it returns. Invalidation is done here step by
// step, because the trace has to describe the line as it was before it is released.
void ZeroAndNonZeroCache::maintainSetWay(Walk w, uint32_t set, uint32_t way, bool nsOnly) {
    if (refuseInReset([w, set, way](std::ostream& os) {
            static const char* const names[] = {"a 'clean all by set-way'", "an 'clean-and-invalidate-by-set-way'",
                                                "an 'invalidate-by-set-way'", ""};
            os << " received " << names[int(w)] << " set = " << set << ", way = " << way
               << " whilst it was in reset!\n"
               << kSetWayNote;
        }))
        return;
    cache::GCache& g = *engine_;
    const cache::Geometry& geo = g.geometry();
    // A set or way beyond the geometry is ignored without a trace event; used unchecked, it would
    // index another set or run past the store.
    if (set >= geo.sets || way >= geo.ways) {
        g.deferred().flush();
        return;
    }
    // Entries are laid out set by set: with 4 ways, set 3 and way 2 give 3 * 4 + 2 = 14.
    const uint32_t e = set * geo.ways + way;
    if (w != Walk::Invalidate) {
        const uint8_t state = g.cleanLineBySetWay(set, way, nsOnly, w == Walk::CleanAndInvalidate);
        cleanSetWay.fireSetWayMaintenance(e, nsOnly, state);
        g.deferred().flush();
        return;
    }
    cache::simple_hazard_checker& h = g.hazards();
    while (h.enabled() && h.isLineBusyAnyB(e) && h.recordRemovedSignal()) h.waitForFewerBusyEntries();
    // Read after the wait for a busy line, since the access that was waited for may have changed
    // the tag.
    const uint64_t t = g.ram().tagOf(e);
    const bool valid = t & cache::tag::Valid, dirty = t & cache::tag::Dirty;
    // A non-secure request may not affect a secure line, which is then traced as it stands and
    // kept.
    const bool untouched = nsOnly && !(t & cache::kNonSecureBit);
    // The letters are the state values named in SetWayTrace: 'I' was invalid already, 'D' and 'C'
    // are dirty and clean lines left alone, 'x' and 'X' are dirty and clean lines now invalidated.
    const uint8_t state = !valid ? 'I' : untouched ? (dirty ? 'D' : 'C') : (dirty ? 'x' : 'X');
    if (valid && !untouched && dirty) {
        if (verbosity() >= 2) {
            std::cerr << getHierarchicalName() << ": invalidate-by-set" << set << "-way" << way << " hit a dirty line ";
            cache::printTagEntry(std::cerr, t) << "\n";
        }
        // The dirty mark goes before the release, so the entry is given up as a clean one. The
        // data is lost on purpose, as the operation is an invalidation without a clean.
        g.markClean(e);
    }
    invSetWay.fireSetWayMaintenance(e, nsOnly, state);
    if (valid && !untouched) g.releaseEntry(e);
    g.deferred().flush();
}

// Refused with ABORT in reset and answered OK without effect when the state is not modelled for
// this world. Otherwise a copy of the attributes is adjusted and passed to the engine; the
// caller's are not changed.
pv::Tx_Result ZeroAndNonZeroCache::preload(const pv::MemoryAttributes& memoryAttributes, uint64_t address,
                                           bool makeUnique, uint64_t& latency) {
    const pv::TransactionAttributes attributes = memoryAttributes.transactionAttributes();
    // Flushes on every return path, after the return value has been worked out.
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    if (inReset_) {
        if (verbosity() >= 1) {
            std::ostringstream a;
            a << "0x" << std::hex << std::setw(16) << std::setfill('0') << address;
            std::cerr << "\n\n*** ERROR: Cache " << getHierarchicalName() << " received a preload request for ";
            attributes.printMemoryAttributes(std::cerr)
                << " to " << a.str() << (makeUnique ? " (and make it unique)" : "") << " whilst it was in reset!\n\n";
        }
        return pv::Tx_Result::ABORT;
    }
    if (!modelledFor(attributes.isNonSecure())) return pv::Tx_Result::OK;
    pv::TransactionAttributes a = attributes;
    uint32_t& w = a.attributeWord;
    // An inner cache judges cacheability by the low nibble of the attribute word, an outer one by
    // the nibble above it.
    const uint32_t judged = switches_.innerCacheable ? (w & 0xF) : ((w >> 4) & 0xF);
    // With no port treating non-shared as shared, bit 23 is cleared. Otherwise a cacheable access
    // in domain 0 is moved to domain 2 with bit 23 set, so 0x44 becomes 0x800244. That bit is also
    // what broadcastDecision tests for boundary ports.
    if (nonSharedAsShared_ == 0)
        w &= ~(1u << 23);
    else if (((w >> 8) & 3) == 0 && (judged & 0xC))
        w = (w & 0xff7ffcffu) | 0x800200u;
    return engine_->preload(a, address, makeUnique, latency);
}

// --- the engine's sides

pv::Tx_Result ZeroAndNonZeroCache::access(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                          ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                          uint8_t* status, uint32_t beats, int32_t sizeCode,
                                          cache::DownstreamAnswer& answer) {
    // The engine's plain entry point: the same path as accessLine, with no metadata.
    return accessLine(port, isRead, attributes, operation, address, data, status, beats, sizeCode, answer, nullptr);
}

pv::Tx_Result ZeroAndNonZeroCache::accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                              ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                              uint8_t* status, uint32_t beats, int32_t sizeCode,
                                              cache::DownstreamAnswer& answer,
                                              pv::MetaData::MetaDataOpInterface* metadata) {
    // A cache without downstream ports has nowhere to send the access. This comes before the
    // conversion, so such a cache aborts even what would not have been broadcast.
    if (downstream_.empty()) return pv::Tx_Result::ABORT;
    // Copied because the planning step below is given the attribute word of the copy, while the
    // caller's attributes are const and stay as they are.
    pv::TransactionAttributes a = attributes;
    // A debugger's access is converted for the side below only in the inner and outer shareable
    // domains; elsewhere it keeps its operation, domain and bit 23.
    const uint32_t domain = (a.attributeWord >> 8) & 3;
    const bool debug = operation == ACE::DebugRead || operation == ACE::DebugWrite;
    if (modelledFor(a.isNonSecure()) && (!debug || domain == 1 || domain == 2)) {
        operation = engine_->planDownstreamOperationE(port, operation, a.attributeWord);
        if (operation == ACE::NoOperation) {
            // The answer is reset so that the caller does not read flags or latency left from an
            // earlier access as belonging to this one.
            answer = cache::DownstreamAnswer{};
            return pv::Tx_Result::OK; // not broadcast: the downstream side does not take part
        }
    }
    return accessWithMetadata(port, isRead, a, operation, address, data, status, beats, sizeCode, answer, metadata);
}

// Sends the access as it is, without the conversion that accessLine makes, so a direct caller must
// already have the operation meant for the side below. The test for an empty downstream side is
// repeated for such callers.
pv::Tx_Result ZeroAndNonZeroCache::accessWithMetadata(uint32_t port, bool isRead,
                                                      const pv::TransactionAttributes& attributes,
                                                      ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                                      uint8_t* status, uint32_t beats, int32_t sizeCode,
                                                      cache::DownstreamAnswer& answer,
                                                      pv::MetaData::MetaDataOpInterface* metadata) {
    if (downstream_.empty()) return pv::Tx_Result::ABORT;
    // A port number beyond the downstream ports falls back to port 0: with 16 ports, 20 goes out
    // on 0.
    return cache::accessThrough(*downstream_[port < downstream_.size() ? port : 0], isRead, attributes, operation,
                                address, data, status, beats, sizeCode, answer.responseFlags, answer.latency,
                                metadata);
}

// False means that the port was not asked, not that it lacks the line. The range test stands first
// because the other two index by port, and the disabled set is consulted again here, whatever
// targets the engine chose.
bool ZeroAndNonZeroCache::snoop(uint32_t port, ACE::SnoopRequest& request) {
    if (port >= upstream_.size() || cache::portBit(disabled_, port) || upstream_[port]->aceSnoopRequest.isUnbound())
        return false;
    upstream_[port]->aceSnoopRequest(&request);
    return true;
}

// The debug counterpart has its own handler, so a port may answer normal snoops and still return
// false here. It is disabled by the same set.
bool ZeroAndNonZeroCache::debugSnoop(uint32_t port, ACE::SnoopRequest& request) {
    if (port >= upstream_.size() || cache::portBit(disabled_, port) || upstream_[port]->debugACESnoopRequest.isUnbound())
        return false;
    upstream_[port]->debugACESnoopRequest(&request);
    return true;
}

void ZeroAndNonZeroCache::downstreamSnoop(uint32_t, ACE::SnoopRequest* request) {
    // The global monitor drops what a snoop from below reaches before anyone answers.
    if (request && !modelled_ && !inReset_ && offMonitor_) offMonitor_->clearByAddress(request->first, request->last);
    serveSnoop(request, false);
}

// Leaves the global monitor alone, unlike the normal snoop: a debugger's look must not cost a
// master its reservation.
void ZeroAndNonZeroCache::downstreamDebugSnoop(uint32_t, ACE::SnoopRequest* request) { serveSnoop(request, true); }

// --- creation

namespace {

// Collects what the two factories read alike; wide selects the layout of "PVCache64". The sizes
// are limited to 32 bits by readSize, so the casts below lose nothing, and the finer checks wait
// for the constructor.
Shape readShape(const char* type, const mfw::Params& p, bool wide) {
    Shape s;
    s.sets = uint32_t(readSize(type, p, "number_of_sets", 2, 0xFFFFFFFFull));
    s.ways = uint32_t(readSize(type, p, "number_of_ways", 2, 0xFFFFFFFFull));
    s.lineLength = uint32_t(readSize(type, p, "cache_line_length_in_bytes", 8, 0xFFFFFFFFull));
    s.modelled = readBool(p, "cache_state_modelled", true);
    s.ignoreLocalDvm = readBool(p, "ignore_local_dvm_messages", false);
    // The narrow form keeps 32 bits of the bitmap while it has 48 downstream ports, so ports 32 to
    // 47 have no snoop channel. The wide form covers its 16 ports and has the channel on all of
    // them by default.
    const uint64_t bitmap = wide ? readU64(p, "bitmap_of_downstream_ports_with_a_snoop_channel", ~uint64_t(0))
                                 : uint32_t(readU64(p, "bitmap_of_downstream_ports_with_a_snoop_channel", 0xFFFFFFFFu));
    s.snoopChannels = cache::PortSet{bitmap, 0, 0, 0};
    s.upstream = wide ? 64 : 48;
    s.downstream = wide ? 16 : 48;
    return s;
}

mfw::ComponentFactory* newPVCacheFactory() { return new Factory; }
mfw::ComponentFactory* newPVCache64Factory() { return new Factory64; }

// These objects register the factories while the program's static data is initialised, before
// main. They do so only if this object file is part of the link, which linkPVCache provides for.
gen::ComponentFactoryRegistration pvCacheRegistration("PVCache", &newPVCacheFactory, gen::kModelRank);
gen::ComponentFactoryRegistration pvCache64Registration("PVCache64", &newPVCache64Factory, gen::kModelRank);

} // namespace

// The caller owns the returned cache. A refused configuration leaves here as an exception from the
// constructor, and the new expression then frees the memory.
ZeroAndNonZeroCache* createCache(const char* name, const char* type, mfw::SimulationContext* context, uint32_t sets,
                                 uint32_t ways, uint32_t lineLength, bool modelled, bool ignoreLocalDvm,
                                 const cache::PortSet& snoopChannels, uint32_t upstream, uint32_t downstream,
                                 const mfw::Params& params, mfw::HUVEBase** debugInterface) {
    auto* cache = new ZeroAndNonZeroCache(name, type, context, sets, ways, lineLength, modelled, ignoreLocalDvm,
                                          snoopChannels, upstream, downstream, params);
    // For a zero-size cache the caller's pointer is not written, so it has to be initialised
    // beforehand.
    if (debugInterface && !cache->isZeroSize()) *debugInterface = cache->debugObject();
    return cache;
}

namespace {
ZeroAndNonZeroCache* createFromShape(const char* name, const char* type, mfw::SimulationContext* context,
                                     const Shape& s, const mfw::Params& params) {
    return createCache(name, type, context, s.sets, s.ways, s.lineLength, s.modelled, s.ignoreLocalDvm,
                       s.snoopChannels, s.upstream, s.downstream, params);
}
} // namespace

// Each factory enters itself under the type name that its instantiate() also passes on and that
// appears in the refusal messages.
Factory::Factory() { gen::addOwnEntry(*this, "PVCache"); }

mfw::ComponentBase* Factory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                         const mfw::Params& params) {
    return createFromShape(name.c_str(), "PVCache", context, readShape("PVCache", params, false), params);
}

Factory64::Factory64() { gen::addOwnEntry(*this, "PVCache64"); }

mfw::ComponentBase* Factory64::instantiate(const std::string& name, mfw::SimulationContext* context,
                                           const mfw::Params& params) {
    return createFromShape(name.c_str(), "PVCache64", context, readShape("PVCache64", params, true), params);
}

void linkPVCache() {
    // A call to this function from elsewhere makes the linker take this object file out of a
    // static library, and the registrations above come with it. The volatile variables keep the
    // references from being optimised away.
    static volatile auto a = &newPVCacheFactory, b = &newPVCache64Factory;
    (void)a, (void)b;
}

} // namespace PVCache
