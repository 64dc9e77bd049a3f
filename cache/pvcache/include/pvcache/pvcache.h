// The general bus cache component "PVCache" (48 upstream, 48 downstream ports) and
// "PVCache64" (64 and 16): a set-associative cache on the one cache engine, or, with zero sets
// or ways, a cache of size zero that still orders, snoops and forwards.
//
// Besides the 22 described parameters the component reads, from the parameter map only:
// is_inner_cacheable (true), is_always_buffered, supports_wa (true), supports_ra (true),
// supports_wb (true), supports_wt, ignore_allocation_hints, ignore_abort_on_wa,
// imprecise_abort_on_wa, allocate_excl_wt_read (the memory-type switches; the zero-size cache
// keeps is_inner_cacheable only), is_iocoherent, squash_memory_type_to_non_cacheable_bitmap,
// squash_innerWTouterWT_to_non_cacheable_bitmap, enable_global_monitor_registers_and_tracker,
// the exclusive_monitor_* options, for_dvm_consider_downstream_as_ish, enable_logger and
// disable_runtime_params.
#pragma once

#include <array>
#include <iosfwd>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_base.h"
#include "cache/bus_map_node.h"
#include "cache/config_check.h"
#include "cache/debug_entry.h"
#include "cache/debug_view.h"
#include "cache/exclusive_monitors.h"
#include "cache/gcache.h"
#include "cache/maintenance_port.h"
#include "cache/port_glue.h"
#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/runtime_parameters.h"
#include "mfw/standard_ports.h"
#include "pv/bus_node.h"
#include "pv/exclusive_monitor.h"
#include "pv/far_atomic.h"
#include "pv/metadata.h"
#include "pv/master_adaptor.h"
#include "pv/remap.h"
#include "pv/slave_adaptor.h"

namespace oniv {
struct TableReadResult;
namespace r0master {
class OnivInstance;
}
} // namespace oniv

namespace pv {

// Timing-annotation latencies of a cache, read and changed while the simulation runs.
class CacheLatencyPort : public mfw::Port {
public:
    enum LatencyKind : uint32_t {
        WriteLatency = 0,
        ReadLatency = 1,
        SnoopDataTransferLatency = 2,
        SnoopIssueLatency = 3,
        CacheMaintenanceLatency = 4,
        WriteAccessLatency = 5,
        ReadAccessLatency = 6,
        MissLatency = 7,
        HitLatency = 8,
    };
    static constexpr uint32_t kKinds = 9;
    CacheLatencyPort();
    mfw::SlaveConnector<void(LatencyKind, uint64_t)> setLatency;
    mfw::SlaveConnector<uint64_t(LatencyKind)> getLatency;
};

} // namespace pv

namespace PVCache {

// The process-wide verbosity of cache reports (KELVANE_PVCACHE_VERBOSE, automatic base, read
// once at program start).
int verbosity();
int parseVerbosity(const char* text);

// The latency table behind "ta_latency". A kind outside the table is ignored with a warning.
class LatencySettings {
public:
    LatencySettings();
    void set(uint32_t kind, uint64_t value);
    uint64_t get(uint32_t kind) const;
    // Told once per arming about a changed latency (kind, value).
    std::function<void(uint32_t, uint64_t)> listener;
    bool notifyArmed = false;
    // Told of every change, armed or not (the engine keeps its hit and miss latencies by it).
    std::function<void(uint32_t, uint64_t)> changed;
    pv::CacheLatencyPort port;
    uint32_t readBusWidth = 8, writeBusWidth = 8;

private:
    std::array<uint64_t, pv::CacheLatencyPort::kKinds> table_{};
};

// The memory-type switches the five masks the request paths read are computed from.
using MemoryTypePolicy = cache::MemoryTypeSwitches;

// The broadcast inputs and the decision whether an operation leaving through a downstream
// port is converted for a non-coherent downstream side.
struct BroadcastSettings {
    BroadcastSettings();
    bool inner = true, outer = true, cacheMaint = true;
    uint32_t atomicNcdv = 1;
    bool innerSet = false, outerSet = false, cacheMaintSet = false, warned = false;
    bool ioCoherent = false;
    uint64_t domainBoundary = 0;
    uint32_t passThroughMode = 1;
    // Operation map entries: operation in bits 0-6, bit 7 clears the domain and bit 23.
    uint8_t generalMap(ACE::ace_operation_t op) const;
    uint8_t maintenanceMap(ACE::ace_operation_t op) const;
    // What the decision reads, recomputed whenever broadcastinner, broadcastouter or
    // broadcastcachemaint changes and when the domain-boundary bitmap is set: the broadcast
    // level (1 both asserted, 2 only broadcastouter, 3 neither: the domain threshold) and the two
    // operation maps, one entry per operation.
    uint32_t broadcastLevel = 1;
    const uint8_t* general = nullptr;
    const uint8_t* maintenance = nullptr;
    void recompute();
    // The operation that leaves through the port (NoOperation: nothing is sent), its domain
    // cleared when the table says so.
    ACE::ace_operation_t plan(uint32_t downstreamPort, ACE::ace_operation_t op, uint32_t& attributeWord);
    // The first decision's reports: (text, severity 0 warning or -1 error).
    std::function<void(const std::string&, int)> report;
    // Normal non-cacheable and device accesses that pass around this level.
    bool isNonCacheableAtThisLevel(uint32_t attributeWord) const;
};
// True when an operation leaving through the downstream port is not broadcast and must be
// rewritten; the first call reports the signals never driven and an invalid combination.
bool broadcastDecision(BroadcastSettings& settings, uint32_t downstreamPort, ACE::ace_operation_t op,
                       uint32_t attributeWord);

// The trace sources the component adds to the engine's statistics.
struct SetWayTrace : trace_source_t<void(uint32_t, bool, uint8_t)> {
    explicit SetWayTrace(bool clean) : clean_(clean) {}
    void defineFields() override;

private:
    bool clean_;
};
// The classes of "MAINTENANCE_CLEAN_SET_WAY" and "MAINTENANCE_INV_SET_WAY", their names crossed
// over as the component has always had them.
struct maintenance_inv_set_way_trace_t : SetWayTrace {
    maintenance_inv_set_way_trace_t() : SetWayTrace(true) {}
};
struct maintenance_clean_set_way_trace_t : SetWayTrace {
    maintenance_clean_set_way_trace_t() : SetWayTrace(false) {}
};
struct maintenance_invalidate_all_trace_t : trace_source_t<void(bool)> {
    void defineFields() override;
};
struct imprecise_error_trace_t : trace_source_t<void(uint64_t, uint32_t, bool, bool)> {
    void defineFields() override;
};
struct eviction_trace_t : trace_source_t<void(uint32_t, bool, uint64_t, bool)> {
    void defineFields() override;
};
struct global_monitor_trace_t : trace_source_t<void(uint32_t, uint32_t, uint64_t, uint32_t, uint32_t)> {
    void defineFields() override;
};
struct DisabledPortsTrace : trace_source_t<void(uint32_t, uint32_t, mfw::size_and_pointer<256>, mfw::size_and_pointer<256>)> {
    explicit DisabledPortsTrace(bool dvm) : dvm_(dvm) {}
    void defineFields() override;

private:
    bool dvm_;
};

// A trace point for model testing: built with the cache, never registered, so no plugin sees it.
struct debug_trace_point_base_t : trace_source_t<void(uint64_t)> {};
struct debug_trace_point_t : debug_trace_point_base_t {
    void defineFields() override;
};

using DvmCounts = cache::DvmCounts;

// The engine policies of the component: a cache with lines, and a cache of size zero.
struct my_cache_policies {
    static cache::CachePolicy policy();
};
struct my_zero_cache_policies {
    static cache::CachePolicy policy();
};

// What one cache component is made of.
struct Shape {
    uint32_t sets = 2, ways = 2, lineLength = 8, phantoms = 32;
    bool modelled = true, ignoreLocalDvm = false;
    cache::PortSet snoopChannels{};
    uint32_t upstream = 48, downstream = 48;
};
// Refuses a line length that is not a power of two in 8..2048 and a product of sets and ways or an
// entry count that does not fit; the message names the parameter.
void checkGeometry(const std::string& type, uint64_t sets, uint64_t ways, uint64_t lineLength, uint64_t phantoms);
// The refusal of a geometry whose line store the host cannot allocate, naming the parameter.
std::string storeRefusal(const std::string& type, uint64_t sets, uint64_t ways, uint64_t lineLength, uint64_t phantoms);

} // namespace PVCache

namespace pv {

// The cache's pulse on "imprecise_error" for an imprecise abort: 0 then 1 (its resting state),
// delivered with the deferred records, when something listens there.
struct imprecise_error_signal_statistics_t {
    trace_source_details::default_allocator* deferredActions = nullptr;
    mfw::Signal* impreciseError = nullptr;
    void pulseImpreciseError();
    void restImpreciseError();
};

// The master id of each cleared monitor on "exclusive_monitor_cleared", by the delivery mode:
// 0 never, 1 at once, 2 deferred; 4 + m: m once the port is known to be connected, else 0 for good.
struct exclusive_monitor_cleared_signal_statistics_t {
    uint8_t deliveryMode = 6;
    trace_source_details::default_allocator* deferredActions = nullptr;
    mfw::ValuePort* exclusiveMonitorCleared = nullptr;
    bool driven = false; // something inside drives the port (the global monitor tracker is on)
    void notifyMonitorCleared(uint32_t master);
};

// The trace sources the cache component adds to the engine's statistics, in the order they are
// made (registered in the order of the source table; the debug trace point never).
struct trace_statistics_t {
    PVCache::debug_trace_point_t debugTracePoint;
    PVCache::maintenance_inv_set_way_trace_t cleanSetWay;
    PVCache::maintenance_clean_set_way_trace_t invSetWay;
    PVCache::maintenance_invalidate_all_trace_t invalidateAllTrace;
    PVCache::imprecise_error_trace_t impreciseAbort;
    PVCache::global_monitor_trace_t globalMonitor;
    PVCache::eviction_trace_t eviction;
    // The engine whose lines the entry traces show.
    cache::GCache* traceEngine = nullptr;
    // The access trace of a preload handler: "entry_after_read" (not as a snoop) for a read,
    // "entry_after_write" for a write, of the request's entry.
    void traceAccessB(const cache::RequestRecord& r) { traceEngine->traceEntry(r); }
    // The access trace of a snoop that touched entry e: "entry_after_write" for the write-class
    // operations, "entry_after_read" marked as a snoop for the reads, with the snooped bytes.
    void traceSnoopAccess(const ACE::SnoopRequest& s, uint32_t e) { traceEngine->fireSnoopAccessTrace(s, e); }
};

} // namespace pv

namespace PVCache {

class ZeroAndNonZeroCache : public pv::CacheBase,
                            public cache::DownstreamPorts,
                            public cache::UpstreamPorts,
                            public pv::trace_statistics_t {
public:
    // Sets or ways 0: the cache of size zero, built with one set of one way. The number of phantom
    // entries comes from the parameter map.
    ZeroAndNonZeroCache(const char* name, const char* type, mfw::SimulationContext* context, uint32_t sets,
                        uint32_t ways, uint32_t lineLength, bool modelled, bool ignoreLocalDvm,
                        const cache::PortSet& snoopChannels, uint32_t upstream, uint32_t downstream,
                        const mfw::Params& params);
    ~ZeroAndNonZeroCache() override;

    std::string getTypeName() const override { return type_; }
    cache::GCache& engine() { return *engine_; }
    bool isZeroSize() const { return !engine_->policy().sized; }
    uint32_t upstreamCount() const { return uint32_t(upstream_.size()); }
    uint32_t downstreamCount() const { return uint32_t(downstream_.size()); }
    const cache::PortSet& snoopChannels() const { return snoopChannels_; }
    const cache::PortSet& snoopTargets() const { return engine_->snoopTargets; }
    bool inReset() const { return inReset_; }
    bool cacheStateModelled() const { return modelled_; }
    bool modelledFor(bool nonSecure) const { return modelledFlags_[nonSecure ? 1 : 0]; }
    pv::CacheBusNode& busNode() { return busMap_.node(); }
    LatencySettings& latencies() { return latency_; }
    BroadcastSettings& broadcast() { return broadcast_; }
    const MemoryTypePolicy& memoryTypes() const { return switches_; }
    // The routing decisions the upstream ports' routers keep, over every port, and the ports'
    // revocations.
    std::size_t routingDecisionCount() const;
    cache::simple_upstream& upstreamRoutes() { return upstreamRoutes_; }
    const cache::PortSet& snoopForwardSet() const { return snoopForward_; }
    uint32_t lockDown() const { return lockDown_; }

    // --- routing decision per page, and the entry of the accesses routed into the cache
    uint32_t remapUpstreamPage(uint32_t port, pv::TransactionAttributes* attributes, uint64_t pageBase,
                               bool isRead) override;
    uint32_t remap(uint32_t port, pv::RemapRequest& r) override;
    uint32_t remapUpstreamAccess(uint32_t port, pv::RemapRequest& r) { return remap(port, r); }
    // The routing step of both: the page-attribute check, the exclusive-port bookkeeping and the
    // route.
    uint32_t routeAccess(uint32_t port, uint64_t address, pv::TransactionAttributes& a, bool isRead,
                         pv::RemapRequest* request);
    pv::Tx_Result upstreamRead(uint32_t port, pv::ReadTransaction t) override;
    pv::Tx_Result upstreamWrite(uint32_t port, pv::WriteTransaction t) override;
    pv::Tx_Result upstreamDebugRead(uint32_t port, pv::ReadTransaction t) override;
    pv::Tx_Result upstreamDebugWrite(uint32_t port, pv::WriteTransaction t) override;

    // --- snoops from downstream
    void downstreamSnoop(uint32_t port, ACE::SnoopRequest* request) override;
    void downstreamDebugSnoop(uint32_t port, ACE::SnoopRequest* request) override;
    // Both snoop faces: forwarding, the in-reset refusal, the engine's handlers and the latency.
    void serveSnoop(ACE::SnoopRequest* request, bool debug);

    // --- engine sides
    pv::Tx_Result access(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                         ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                         uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer) override;
    pv::Tx_Result accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                             ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                             uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer,
                             pv::MetaData::MetaDataOpInterface* metadata) override;
    pv::Tx_Result accessWithMetadata(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                     ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                                     uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer,
                                     pv::MetaData::MetaDataOpInterface* metadata) override;
    bool snoop(uint32_t port, ACE::SnoopRequest& request) override;
    bool debugSnoop(uint32_t port, ACE::SnoopRequest& request) override;
    // An entry's write-back through the broadcast decision, while state is modelled.
    ACE::ace_operation_t planWriteBack(uint32_t port, ACE::ace_operation_t operation, uint32_t& attributeWord) override;
    // A far atomic's broadcast decision: yes makes this cache the one to perform it.
    bool farAtomicEndsHere(uint32_t port, ACE::ace_operation_t& operation, uint32_t& attributeWord) override;
    // A write around the cache with a holder's dirty line: yes merges the two into one write.
    bool writeEndsHere(uint32_t port, ACE::ace_operation_t operation, uint32_t attributeWord) override;
    // The broadcast decision and the operation maps, for the handlers of the cache of size zero.
    bool keptInsideDomain(uint32_t port, ACE::ace_operation_t operation, uint32_t attributeWord) override;
    uint8_t mappedOperation(ACE::ace_operation_t operation) override;

    // --- switches; each revokes the routing decisions first
    void setEnabled(bool nonSecure, bool on);
    void setCacheStateModelled(bool on); // off to on only
    void setIsInner(bool on);
    void setNonSharedAsSharedPorts(uint64_t bitmap);
    void setDomainBoundaryPorts(uint64_t bitmap);
    void setConfiguredRange(cache::AddrRange range);
    void setBroadcastInput(int which, bool value); // 0 inner, 1 outer, 2 cachemaint, 3 atomic_ncdv
    void setLockDown(uint32_t value);
    void enableUpstreamAcceptsSnoopRequests(uint32_t port, bool enable);
    void enableUpstreamAcceptsDVM(uint32_t port, bool enable);
    // Bound upstream ports that are not disabled; a change revokes the routes.
    void recomputeSnoopTargets();

    // The geometry of the sized cache's lines (the phantom entries follow them); empty afterwards.
    void setGeometry(uint32_t lineLength, uint32_t sets, uint32_t ways) { engine_->setGeometry(lineLength, sets, ways); }

    // --- maintenance walks (refused with a message while held in reset)
    enum class Walk { Clean, CleanAndInvalidate, Invalidate, InvalidateIfClean };
    void maintainAll(Walk w, bool nsOnly);
    void maintainAddress(Walk w, uint64_t address, bool nonSecure);
    void maintainSetWay(Walk w, uint32_t set, uint32_t way, bool nsOnly);
    // Writes one entry back (and drops it with invalidate) while it is marked busy.
    pv::Tx_Result cleanEntry(uint32_t e, bool invalidate);
    // Adds the hit or miss latency it applied to `latency`.
    pv::Tx_Result preload(const pv::MemoryAttributes& attributes, uint64_t address, bool makeUnique,
                          uint64_t& latency);

    // --- exclusive monitors: the engine's reservations while modelled, the global monitor's
    // entries while not; each clearing pulses "exclusive_monitor_cleared" with the master id.
    // The global monitor opened (cleared false) or cleared an entry of the master.
    void monitorChanged(uint32_t master, bool cleared, uint64_t address, bool nonSecure);
    void reservationCleared(uint32_t master, const cache::AddrRange& range);
    // 0 never, 1 at once, 2 deferred; 4 + m: m once the port is known to be connected.
    uint8_t clearedDeliveryMode() const { return clearedStats_.deliveryMode; }
    cache::CacheModellingOffExclusiveMonitor* modellingOffMonitor() { return offMonitor_.get(); }

    // --- the debug-RAM port's line behaviours (no coherency action, no bus traffic)
    bool peekLine(const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& out);
    bool pokeLine(const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& in);

    // --- life cycle, bus map and run-time parameter
    // The debugger's variant of setCacheStateModelled: true when the state is as asked afterwards.
    bool setCacheStateModelledForDebug(bool on) override;
    // The switch itself, without the flush of the deferred records the behaviours end with.
    void switchCacheStateModelled(bool on);
    // The bus map's discovery event (kind 0): the cache walks on downstream and describes its node.
    bool describeBusNode(int kind) { return busMap_.describeBusNode(kind); }
    uint32_t onBusMapEvent(int code) override { return describeBusNode(code) ? 1 : 0; }
    // Answers "cache_state_modelled" only; null when the type has no description.
    mfw::ComponentRuntimeParameters* runtimeParameters() { return runtime_.get(); }
    void parameterWritten(uint32_t id) override;
    void terminateCode() override;

    // --- reset
    void setResetPin(mfw::Signal::State s);
    void resetCode(int level) override;
    void initCode() override;

    // --- far atomics (an upstream read carrying a far-atomic request)
    pv::Tx_Result serveFarAtomic(uint32_t port, pv::TransactionBase& t);
    // Hands a far atomic to the downstream port's master; nothing when it has none.
    void sendServiceRequest(uint32_t port, uint64_t value, void* request, const pv::TransactionAttributes& attributes,
                            uint64_t address, pv::MetaData::MetaDataOpInterface* metadata) override;

    // --- the debug server's instance and its tables "Cache Content" and "Cache global monitor"
    oniv::r0master::OnivInstance* debugServerInstance() const { return debugServer_.get(); }
    // Rows first .. first + count - 1 that exist, then one error entry for all the rest; a
    // first index past the table is refused with the index-out-of-range code.
    int32_t readCacheContentTable(uint64_t first, uint64_t count, oniv::TableReadResult& out);
    int32_t readGlobalMonitorTable(uint64_t first, uint64_t count, oniv::TableReadResult& out);
    // The debug interface with the register view every cache shows.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    cache::CacheDebugView& debugView() { return view_; }

    // --- DVM: the cache is its own node, acting on instruction-cache invalidations
    DVMNodeSimpleImpl& dvmNode() { return *this; }
    // The node's hook: the engine acts on the message, and the hook sets where the node forwards
    // it (`dvmForwardMask`, the node's route mask).
    DVM::error_response_t handleDVMMessage(int arcId, DVM::Message* m);
    DVM::error_response_t handleMessageLocally(DVMNode*, int arcId, DVM::Message* m) override {
        return handleDVMMessage(arcId, m);
    }
    // The node keeps its forward mask per message: a message handed on from inside another's
    // delivery must not change where the outer one still goes.
    DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m) override;
    DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m) override;
    void discoverDVMNodes();
    bool invalidateLineCheckDirty(uint64_t tagged, const char* message, bool keepDirty) {
        return engine_->invalidateLineCheckDirty(tagged, message, keepDirty);
    }
    static uint32_t portOfArc(int id) {
        return uint32_t(id >= kUpperUpstreamArcBase ? id - kUpperUpstreamArcBase
                        : id >= kUpperDownstreamArcBase ? id - kUpperDownstreamArcBase
                        : id >= 16 ? id - 16 : id);
    }
    // Arc identifiers: upstream port i < 16 is i, downstream port j < 16 is 16 + j (their arc
    // bits); ports from 16 on, which have no bit, get identifiers above the 32 bits.
    static constexpr int kUpperUpstreamArcBase = 0x20000;
    static constexpr int kUpperDownstreamArcBase = 0x10000;
    static int upstreamArcId(uint32_t i) { return i < 16 ? int(i) : kUpperUpstreamArcBase + int(i); }
    static int downstreamArcId(uint32_t j) { return j < 16 ? 16 + int(j) : kUpperDownstreamArcBase + int(j); }
    static bool isDownstreamArc(int id) {
        return (id >= 16 && id < 32) || (id >= kUpperDownstreamArcBase && id < kUpperUpstreamArcBase);
    }

    DisabledPortsTrace upstreamDisabledTrace{false}, dvmDisabledTrace{true};

private:
    // Delivers the deferred records when the scope ends, however it ends.
    struct DeferredFlush {
        cache::GCache& e;
        ~DeferredFlush() { e.deferred().flush(); }
    };
    pv::Tx_Result serve(uint32_t port, pv::TransactionBase& t, bool isRead);
    pv::Tx_Result serveLinePart(uint32_t port, pv::TransactionRecord& rec, const pv::TransactionAttributes& a,
                             ACE::ace_operation_t op, bool isRead, uint64_t address, uint32_t firstBeat,
                             uint32_t beats, uint8_t* data, uint8_t* status);
    // True when a latency was added.
    bool annotateLatency(pv::TransactionRecord& rec, ACE::ace_operation_t op, uint64_t bytes);
    // In reset a maintenance request changes nothing; at verbosity 1 the error names it (`rest`
    // writes what follows the cache's name).
    bool refuseInReset(const std::function<void(std::ostream&)>& rest);
    void reportImpreciseAbort(uint32_t e, pv::Tx_Result r);
    // IMPRECISE_ABORT, and a deferred pulse on "imprecise_error" when something listens there.
    void recordImpreciseAbort(uint32_t downstreamPort, uint64_t tagged, pv::Tx_Result r);
    // Drives "imprecise_error" to its resting state when something listens there.
    void restImpreciseErrorSignal();
    void revokeAll() { upstreamRoutes_.revokeAllRoutingDecisions(); }
    void reportSignalProblem(const std::string& text, int severity);
    void clearAfterReset(bool clear);
    void fireDisabled(DisabledPortsTrace& t, const cache::PortSet& before, const cache::PortSet& after);
    void createDebugServerInstance();
    void setUpDvm();
    // The cache of size zero's requests, to the engine's handlers of that cache.
    pv::Tx_Result dispatchZeroSize(cache::RequestRecord& r);
    void attachLineReports();
    pv::Tx_Result snoopDebugRead(ACE::SnoopRequest& q);
    pv::Tx_Result snoopDebugWrite(ACE::SnoopRequest& q);
    // The upstream holders but `except` asked through their debug snoops, `cause` the operation
    // they are told caused them; their bits ORed. `latency`, when given, receives the time the
    // holders were asked in.
    uint8_t debugSnoopHolders(ACE::SnoopRequest& q, ACE::ace_operation_t op, ACE::ace_operation_t cause,
                              uint32_t except, uint64_t* latency = nullptr);
    pv::Tx_Result debugReadHandler(cache::RequestRecord& r);
    // A cache with lines writes as the one of size zero does: wherever the line is.
    pv::Tx_Result debugWriteHandler(cache::RequestRecord& r) { return engine_->debugWriteZero(r); }

    mfw::Params raw_;
    std::string type_;
    std::unique_ptr<cache::GCache> engine_;
    std::vector<std::unique_ptr<pv::pvbusslave_t>> upstream_;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> downstream_;
    cache::RouterBypasses bypasses_;
    std::unique_ptr<cache::CacheModellingOffExclusiveMonitor> offMonitor_;
    pv::PVCacheMaintenance maintenance_;
    pv::PVCache_DebugRamPort debugRam_;
    mfw::Signal resetIn_, ramClearOnResetDisable_;
    // The cache component's own ports, in the order they are made; they go first at teardown,
    // the last made first.
    struct OwnPorts {
        mfw::Signal broadcastInner, broadcastOuter, broadcastCacheMaint, broadcastAtomicNcdv;
        mfw::Signal impreciseError;
        mfw::ValuePort exclusiveMonitorCleared;
    };
    std::unique_ptr<OwnPorts> ownPorts_ = std::make_unique<OwnPorts>();
    mfw::Signal& broadcastInner_ = ownPorts_->broadcastInner;
    mfw::Signal& broadcastOuter_ = ownPorts_->broadcastOuter;
    mfw::Signal& broadcastCacheMaint_ = ownPorts_->broadcastCacheMaint;
    mfw::Signal& broadcastAtomicNcdv_ = ownPorts_->broadcastAtomicNcdv;
    mfw::Signal& impreciseError_ = ownPorts_->impreciseError;
    mfw::ValuePort& exclusiveMonitorCleared_ = ownPorts_->exclusiveMonitorCleared;
    LatencySettings latency_;
    BroadcastSettings broadcast_;
    MemoryTypePolicy switches_;
    // Every routing decision depends on its own port's group, which that port's routing-revocation
    // behaviour revokes.
    std::vector<std::unique_ptr<pv::RemapDecisionGroup>> portDecisions_;
    cache::simple_upstream upstreamRoutes_;
    cache::CacheMapNode busMap_{downstream_, [this] { return getHierarchicalName(); }, [this] {
        const cache::Geometry& g = engine_->geometry();
        return cache::CacheMapNode::Description{modelled_, g.sets, g.ways, g.lineLength};
    }};
    pv::VerifyCacheConfigSingleton* configCheck_ = nullptr;

    cache::PortSet snoopChannels_{}, bound_{}, disabled_{}, dvmDisabled_{}, snoopForward_{}, squashType_{};
    // Downstream ports with DVM switched off; no behaviour switches one off, so it stays empty.
    cache::PortSet downstreamDvmDisabled_{};
    uint64_t squashWT_ = 0, nonSharedAsShared_ = 0;
    uint32_t lockDown_ = 0;
    bool modelled_ = true, enabled_[2] = {true, true};
    // Per security state: enabled and cache state modelled, recomputed on every change of either.
    bool modelledFlags_[2] = {true, true};
    void recomputeModelledFlags();
    bool inReset_ = false, ramClearDisabled_ = false, configCheckPending_ = false;
    // From construction to the end of the first simulation reset, and during every one.
    bool resetInProgress_ = true;
    // Upstream accesses routed since the reset pin last changed; whether the pin was ever driven.
    bool upstreamActive_ = false, resetValueReceived_ = false;
    bool trackerOn_ = false, considerDownstreamAsIsh_ = false;
    uint32_t cmoEvictionPolicy_ = 0;
    pv::imprecise_error_signal_statistics_t impreciseStats_;
    pv::exclusive_monitor_cleared_signal_statistics_t clearedStats_;
    cache::CacheDebugView view_{engine_, modelled_, offMonitor_};

    void makeMonitors(const pv::ExclusiveMonitorConfig& config);
    void makeRuntimeParameters();
    void teardown();
    std::unique_ptr<mfw::ComponentRuntimeParameters> runtime_;
    bool runtimeWriting_ = false;
    void traceGlobalMonitor(uint32_t master, bool exclusive, uint64_t tagged, bool empty);
    // It refers to the cache; the teardown lets it go.
    std::shared_ptr<oniv::r0master::OnivInstance> debugServer_;
};

// The creation step both factories share: the sized cache, or the cache of size zero when sets or
// ways is 0. The sized cache's debug interface goes to `debugInterface` when one is given.
ZeroAndNonZeroCache* createCache(const char* name, const char* type, mfw::SimulationContext* context, uint32_t sets,
                                 uint32_t ways, uint32_t lineLength, bool modelled, bool ignoreLocalDvm,
                                 const cache::PortSet& snoopChannels, uint32_t upstream, uint32_t downstream,
                                 const mfw::Params& params, mfw::HUVEBase** debugInterface = nullptr);

// The factories of "PVCache" (48 upstream and 48 downstream ports, a 32-bit snoop-channel
// bitmap) and "PVCache64" (64 and 16, a 64-bit bitmap).
class Factory : public mfw::FSComponentFactory {
public:
    Factory();
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
};
class Factory64 : public mfw::FSComponentFactory {
public:
    Factory64();
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
};

// Keeps the factory registrations in a program that names no cache component class itself.
void linkPVCache();

} // namespace PVCache
