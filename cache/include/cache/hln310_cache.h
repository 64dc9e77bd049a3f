// The mesh's system cache "HLN310Cache": upstream slave ports with routers that ask it where each
// page goes, downstream master ports, the reset pin, and the mesh's control face. It holds one
// engine whose policy is the sized one, or the zero-size one when cache_size_in_bytes is 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cache/bus_map_node.h"
#include "cache/cache_base.h"
#include "cache/config_check.h"
#include "cache/debug_view.h"
#include "cache/exclusive_monitors.h"
#include "cache/gcache.h"
#include "cache/maintenance_port.h"
#include "cache/port_glue.h"
#include "gen/component_shell.h"
#include "hln310/control_if.h"
#include "mfw/runtime_parameters.h"
#include "mfw/standard_ports.h"
#include "pv/exclusive_monitor.h"
#include "pv/master_adaptor.h"
#include "pv/remap.h"
#include "pv/slave_adaptor.h"
#include "pv/system_coherency.h"
#include "pv/system_coherency_link.h"

namespace oniv { namespace r0master { class OnivInstance; } }

namespace xkp_cache {
// The system cache's list of its upstream ports.
struct my_upstream : cache::simple_upstream {};
} // namespace xkp_cache

namespace HLN310Interconnect {

// The engine policies of the system cache: a cache with storage, and one of size zero. The
// allocation checks answer from the engine's masks and its allocating slices.
struct my_cache_policies {
    static cache::CachePolicy policy() { return cache::CachePolicy::sizedSystemCache(); }
    static bool allocationAllowed(const cache::GCache& g, const cache::RequestRecord& r) {
        return g.writeAllocates(r);
    }
    static bool allocationAllowedByKind(const cache::GCache& g, const cache::RequestRecord& r) {
        return g.readAllocates(r);
    }
};
struct my_zero_cache_policies {
    static cache::CachePolicy policy() { return cache::CachePolicy::zeroSizeSystemCache(); }
};

// "change_upstream_disabled_ports" and "change_dvm_disabled_ports".
struct DisabledPortsTrace : trace_source_t<void(uint32_t, uint32_t, mfw::size_and_pointer<256>, mfw::size_and_pointer<256>)> {
    explicit DisabledPortsTrace(const char* name) : trace_source_t(name, "") {}
    void defineFields() override;
};

class Cache : public pv::CacheBase,
              public cache::DownstreamPorts,
              public cache::UpstreamPorts,
              public control_if,
              public SystemCoherency::sci_slave_if {
public:
    static constexpr uint32_t kLineLength = 64;
    // "HLN310_REMAP_ABORT_TRACE": why a routing decision answered the abort port.
    struct remap_abort_trace_t : trace_source_t<void(const char*)> {
        void defineFields() override;
    };
    // The upstream ports snoops are no longer sent to, and the ports DVM messages are not, as
    // each set changes.
    struct change_upstream_disabled_ports_trace_2_t : DisabledPortsTrace {
        change_upstream_disabled_ports_trace_2_t() : DisabledPortsTrace("change_upstream_disabled_ports") {}
    };
    struct change_dvm_disabled_ports_trace_2_t : DisabledPortsTrace {
        change_dvm_disabled_ports_trace_2_t() : DisabledPortsTrace("change_dvm_disabled_ports") {}
    };

    Cache(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Cache() override;

    cache::GCache& engine() { return *engine_; }
    // The shell's answers to its register view, and its memory viewer: the cache's own faces.
    pv::debug_if& debugInterface() { return *this; }
    pv::simple_memory_viewer_if& memoryViewer() { return *this; }
    bool isZeroSize() const { return !engine_->policy().sized; }
    uint32_t sciMode() const { return sciMode_; }
    bool inReset() const { return inReset_; }
    // The group an upstream port's routing decisions depend on, and the ports' revocations.
    pv::RemapDecisionGroup& portDecisions(uint32_t port) { return *portDecisions_.at(port); }
    xkp_cache::my_upstream& upstreamRoutes() { return upstreamRoutes_; }
    remap_abort_trace_t& remapAbortTrace() { return remapAbort_; }
    change_upstream_disabled_ports_trace_2_t& disabledPortsTrace() { return upstreamDisabledTrace_; }
    change_dvm_disabled_ports_trace_2_t& dvmDisabledPortsTrace() { return dvmDisabledTrace_; }
    const cache::PortSet& passThroughPorts() const { return passThrough_; }
    const cache::PortSet& snoopChannels() const { return snoopChannel_; }

    // --- upstream routing decision (mesh layer, then cache layer)
    uint32_t remap(uint32_t port, pv::RemapRequest& r) override;
    uint32_t remapUpstreamRequest(uint32_t port, uint64_t address, pv::TransactionAttributes& a, bool isRead,
                                  bool& emptyRange, pv::RemapRequest* request = nullptr);
    uint32_t cacheLayerRemap(uint32_t port, uint64_t address, pv::TransactionAttributes& a, bool isRead,
                             bool& emptyRange, pv::RemapRequest* request = nullptr);
    // The exclusive monitor of accesses routed past a cache that does not model its state.
    cache::CacheModellingOffExclusiveMonitor& modellingOffMonitor() { return *offMonitor_; }
    // The modelling-off monitor cleared a reservation (not with the tracker, which is its own).
    void exclusiveMonitorRequest(uint32_t masterId, uint64_t address, uint32_t log2Width, bool nonSecure) override;

    // --- requests the cache serves
    pv::Tx_Result upstreamRead(uint32_t port, pv::ReadTransaction t) override;
    pv::Tx_Result upstreamWrite(uint32_t port, pv::WriteTransaction t) override;
    pv::Tx_Result upstreamDebugRead(uint32_t port, pv::ReadTransaction t) override;
    pv::Tx_Result upstreamDebugWrite(uint32_t port, pv::WriteTransaction t) override;

    // --- snoops from downstream (not modelled beyond completing them with no data)
    void downstreamSnoop(uint32_t port, ACE::SnoopRequest* request) override;
    void downstreamDebugSnoop(uint32_t port, ACE::SnoopRequest* request) override;

    // --- engine sides
    pv::Tx_Result access(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                         ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                         uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer) override;
    bool snoop(uint32_t port, ACE::SnoopRequest& request) override;
    bool debugSnoop(uint32_t port, ACE::SnoopRequest& request) override;
    pv::Tx_Result accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                             ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                             uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer,
                             pv::MetaData::MetaDataOpInterface* metadata) override;
    pv::Tx_Result accessWithMetadata(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                     ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                                     uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer,
                                     pv::MetaData::MetaDataOpInterface* metadata) override;
    void sendServiceRequest(uint32_t port, uint64_t value, void* request, const pv::TransactionAttributes& attributes,
                            uint64_t address, pv::MetaData::MetaDataOpInterface* metadata) override;
    // A read carrying a far atomic: the monitors it hits are cleared, then the engine takes it.
    pv::Tx_Result serveFarAtomic(uint32_t port, pv::ReadTransaction t);
    // Off: every read builds its chunks' requests, even one the engine's remembered hit answers
    // without a turn (for comparison).
    bool answerRememberedHitsAtPort = true;

    // --- the mesh's control face
    // The mesh's names for the cache's own control operations.
    void setSnoopRequester(uint32_t port, bool enabled) override { setUpstreamSnoopEnabled(port, enabled); }
    void setRequesterMask(uint32_t port, bool enabled) override;
    void setHniCoherentRequestError(uint32_t hni, bool coherentRequestError) override {
        setIoPortCoherentRequestError(hni, coherentRequestError);
    }
    void addDvmDomain(uint32_t vmid, uint32_t vmidMask, const std::string& requesters) override {
        addDvmPortGroup(vmid, vmidMask, requesters);
    }
    void clearDvmDomains() override { clearDvmPortGroups(); }
    void setUpstreamSnoopEnabled(uint32_t port, bool enabled);
    void setIoPortCoherentRequestError(uint32_t port, bool coherentRequestError);
    void addDvmPortGroup(uint32_t match, uint32_t mask, const std::string& ports);
    void clearDvmPortGroups();
    void revokeUpstreamPortRoutes(uint32_t port) override;
    void changeUpstreamPortFlagA(uint32_t port, bool flag) override;
    void changeUpstreamPortFlagB(uint32_t port, bool flag) override;
    // The masks the two settings above keep (bit = port modulo 32).
    uint32_t upstreamPortFlagsA() const { return portFlagsA_; }
    uint32_t upstreamPortFlagsB() const { return portFlagsB_; }
    uint64_t readCacheTag(uint32_t region, uint32_t set, uint32_t way) override;
    uint64_t readCacheData(uint32_t region, uint32_t set, uint32_t way, uint32_t word) override;
    // The mesh's routing, asked for every request page before the cache's own layer; its answers
    // are cached per page until they change.
    // The remap's regions are the slices (set groups) of the hashed decode; an address of no
    // region is of group 63, which has no sets and never allocates.
    void setTargetRemap(TargetRemap* remap) override;
    void restartAddressMapSetup() override { revokeAll(); }
    // The mesh's SLC lock of a region (its target group): the locked-way count, then the lock
    // bases (valid by mask), each one region of lockBytes allocating into its own way.
    void setLockWays(uint32_t region, uint32_t ways) override;
    void setLockBases(const uint64_t (&bases)[4], uint32_t validMask, uint64_t lockBytes, uint32_t region) override;
    void setDvmForwardingEnabled(bool on);
    void setUpstreamDvmEnabled(uint32_t port, bool on);
    // The mesh's names for the region (slice) controls below: an HN-F's auxiliary control bits,
    // its cache enable and power, the way-lock and on-chip-memory region masks, the address
    // map's regions, and a CCIX link coming up (DVM and coherent requests go downstream).
    void applyAuxCtlBit4(uint32_t region, bool on) override { setSliceBit1(region, on); }
    void applyAuxCtlBit2(uint32_t region, bool on) override { setSliceBit12(region, on); }
    void applyAuxCtlBit5(uint32_t region, bool on) override { setSliceFlag(region, on); }
    void setRegionCacheEnable(uint32_t region, bool on) override { setSliceEnabled(region, on); }
    void setRegionPowered(uint32_t region, bool on) override { setSliceEnabledForward(region, on); }
    void setCcixForwarding(bool on) override { setDvmForwardingEnabled(on); }
    void setWayLockRegion(uint32_t region, bool on) override { setDownstreamMaskBitA(region, on); }
    void setOcmRegion(uint32_t region, bool on) override { setDownstreamMaskBitB(region, on); }
    void setDownstreamMaskBitA(uint32_t index, bool on) { setDownstreamMaskBit(wayLockRegions_, index, on); }
    void setDownstreamMaskBitB(uint32_t index, bool on) { setDownstreamMaskBit(ocmRegions_, index, on); }
    void resetRegions() override;
    void defineRegion(uint32_t region, uint64_t bytes) override { configureSlice(region, bytes); }
    uint32_t wayLockRegions() const { return wayLockRegions_; }
    uint32_t ocmRegions() const { return ocmRegions_; }
    bool dvmForwardingEnabled() const { return !engine_->nonCoherentDownstream; }
    // What the mesh may ask of a port (ports from 256 up have none).
    bool isDvmChannelPresent(uint32_t port) const override { return cache::portBit(dvmChannel_, port); }
    bool isSnoopEnabled(uint32_t port) const override {
        return cache::portBit(snoopChannel_, port) && cache::portBit(controlSnoop_, port);
    }
    bool isDvmEnabled(uint32_t port) const override { return cache::portBit(dvmEnabled_, port); }
    bool isSnoopEffective(uint32_t port) const override {
        return cache::portBit(controlSnoop_, port) && !cache::portBit(disabled_, port);
    }
    // Whether the upstream port's snoop connection is bound (false past the last port).
    bool isUpstreamConnectionPresent(uint32_t port) const override {
        return port < upstream_.size() && !upstream_[port]->aceSnoopRequest.isUnbound();
    }
    void setNonSharedAsSharedPorts(uint64_t bitmap) { nonSharedAsShared_ = bitmap; }
    // Modelling goes from off to on only (switching it off is refused with a warning); the
    // caches's routes are revoked first. The debugger's form answers whether the state is as asked.
    virtual void setCacheStateModelled(bool on);
    bool setCacheStateModelledForDebug(bool on) override;
    // Enables the cache for one world; a change revokes the routes first.
    virtual void setEnabled(bool enable, bool nonSecure);
    bool effectivelyModelled(bool nonSecure) const { return effective_[nonSecure ? 1 : 0]; }
    // Maintenance behaviours of the same names.
    virtual void enableUpstreamAcceptsSnoopRequests(uint32_t port, bool enable);
    virtual void enableUpstreamAcceptsDVM(uint32_t port, bool enable);
    // Snoops go to bound ports that are not disabled; the change trace reports each new set once.
    void setDisabledUpstreamPorts(const cache::PortSet& bitmap);
    const cache::PortSet& disabledPorts() const { return disabled_; }
    const cache::PortSet& lastReportedDisabled() const { return lastReported_; }
    // Maintenance of all lines, by address and by set and way; refused while held in reset.
    enum class Maintenance { Clean, Invalidate, CleanAndInvalidate, InvalidateIfClean };
    // How a refusal in reset ends: a blank line, the note that it may be half of a
    // clean-and-invalidate, or the remark that the core seems out of reset.
    enum class ResetNote { Blank, MaybeHalf, CoreOutOfReset };
    void maintainAll(Maintenance m, const char* what, ResetNote note);
    void maintainAddress(Maintenance m, uint64_t address, bool nonSecure, const char* what, ResetNote note);
    void maintainSetWay(Maintenance m, uint32_t set, uint32_t way, bool nonSecure, const char* what);
    // Whether a valid line holds the address in the attributes' world; false in reset or while
    // that world is switched off.
    virtual bool find_in_cache(const pv::MemoryAttributes& attributes, uint64_t address);
    // Replaces the geometry (every line dropped, grants withdrawn first); bad sizes are ignored.
    virtual void cacheSizeOverride(uint32_t lineLength, uint32_t sets, uint32_t ways);
    // Slices: each takes its share of the sets in the order they are configured. Disabling an
    // enabled slice writes back every dirty line of its sets, secure and non-secure alike, and
    // then drops them; a line whose write-back fails stays, valid and dirty.
    // The slices are the set groups of the engine's hashed decode. A WriteBack allocates only
    // in an enabled slice once slices are configured; a cache with no slice is one group.
    using Slice = cache::SetGroups::Group;
    void configureSlice(uint32_t slice, uint64_t bytes);
    // The result is the worst write-back of a disable.
    pv::Tx_Result switchSlice(uint32_t slice, bool enable);
    void setSliceEnabled(uint32_t slice, bool enable) override { setSetGroupEnable(slice, enable); }
    // The set-group operation: the group's sets may allocate again, or are written back and
    // dropped.
    void setSetGroupEnable(uint32_t group, bool enable) { switchSlice(group, enable); }
    const Slice& slice(uint32_t s) const { return engine_->setGroups.group[s % 64]; }
    uint64_t slicesEnabled() const { return sliceEnabled_; }
    // Slice flags, flag words and records the mesh keeps here; slice numbers wrap at 16
    // (the flag mask at 64). The zero-size cache keeps none.
    void setSliceFlag(uint32_t slice, bool on);
    void setSliceBit1(uint32_t slice, bool on);
    void setSliceBit12(uint32_t slice, bool on);
    void setSliceValue(uint32_t slice, uint32_t value);
    uint64_t sliceFlags() const { return sliceFlags_; }
    uint32_t sliceWord(uint32_t slice) const { return sliceWords_[slice % 16]; }
    uint32_t sliceValue(uint32_t slice) const { return sliceValues_[slice % 16]; }
    void resetSliceCounters() { sliceConfigurations_ = 0; }
    // Sets of the RAM the defined slices have taken so far.
    uint32_t setsHandedOut() const { return setsHandedOut_; }
    uint32_t sliceConfigurations() const { return sliceConfigurations_; }
    // A tag (0x80FFFFFFFFFFFFF8 of it) and a data word by slice, set within the slice and way,
    // the zero-size cache's entries too; 0 for an entry past the RAM or a word past the line.
    uint64_t readSliceTag(uint32_t slice, uint32_t set, uint32_t way);
    uint64_t readSliceData(uint32_t slice, uint32_t set, uint32_t way, uint32_t word);
    uint32_t sliceEntry(uint32_t slice, uint32_t set, uint32_t way) const;
    // Brings a line in ahead of use; refused in reset, nothing to do when the world is not modelled.
    // `latency` gains the time the preload's accesses below took, as an access's does.
    virtual pv::Tx_Result preload(const pv::MemoryAttributes& attributes, uint64_t address, bool makeUnique,
                                  uint64_t& latency);
    // The rest of the maintenance port's behaviours, each bound to the operation of its name.
    virtual void setLockDown(uint32_t mask);
    virtual uint32_t getLockDown();
    virtual void setIsInner(bool inner);
    virtual bool getEnabled(bool nonSecure) { return enabled_[nonSecure ? 1 : 0]; }
    virtual bool getCacheStateModelled() { return modelled_; }
    // The system cache passes DVM messages by its port groups alone.
    virtual void enableLocalDVMMessageProcessing(bool) {}
    virtual void setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(uint64_t bitmap) {
        setNonSharedAsSharedPorts(bitmap);
    }
    // No port below the system cache is such a boundary.
    virtual void setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(uint64_t) {}
    // The coherency interface's status print.
    bool printSciState(std::ostream& os) const;

    // --- the coherency interface: the link states of the "sci_s" ports, and what a link change
    // does to the port's snoops and DVM messages (effect codes 0 routed, 1 not routed, 10 the port
    // is not managed by the interface, 11 its channel is disabled).
    SystemCoherency::system_coherency_slave_ports_t& sciLinks() { return sciLinks_; }
    void changeCoherencyLink(uint32_t port, bool enable, uint32_t& snoopEffect, uint32_t& dvmEffect);
    std::ostream& print_name(std::ostream& os) override;
    bool describe(std::ostream& os) override;
    void set_port_coherency(unsigned port, bool coherent, SystemCoherency::sci_effect::effect_t* effectOnSnoops,
                            SystemCoherency::sci_effect::effect_t* effectOnDvm) override;
    trace_source_details::default_allocator* get_deferred_allocator() override { return &engine_->deferred(); }
    std::ostream* get_report_stream() override;
    // The cache's own names for the interface's operations above; the cache is its own origin in
    // the reports of its reset edges.
    std::ostream& printName(std::ostream& os) { return print_name(os); }
    void sciRequest(unsigned port, bool coherent, SystemCoherency::sci_effect::effect_t* effectOnSnoops,
                    SystemCoherency::sci_effect::effect_t* effectOnDvm) {
        set_port_coherency(port, coherent, effectOnSnoops, effectOnDvm);
    }
    trace_source_details::default_allocator* getOriginTraceAllocator() { return get_deferred_allocator(); }
    SystemCoherency::origin_info_if* getOriginObject() { return this; }

    // The upstream ports a DVM message goes to: for a message with a VMID, the vector of the
    // first group that matches it, else every DVM-enabled port.
    cache::PortSet dvmTargets(bool hasVmid, uint32_t vmid) const;

    // --- DVM messages passing through: to the selected upstream ports, and from upstream also
    // to the downstream DVM targets unless forwarding is off.
    DVM::error_response_t sendDvmUpstream(int arc, DVM::Message* m);
    DVM::error_response_t sendDvmBothWays(int arc, DVM::Message* m);
    // The node's own handling of a message arriving at the cache: nothing, ok. Neither path
    // above runs it.
    virtual DVM::error_response_t receiveDvmMessage(int arc, DVM::Message* m) {
        (void)arc, (void)m;
        return DVM::ok;
    }
    // Finds the DVM neighbours again through every enabled, bound port; the engine's
    // announcement on leaving reset.
    void rediscoverDVMNeighbours() override;
    // The cache is its own DVM node: messages through it take the two paths above, and one
    // arriving at it is received by receiveDvmMessage.
    DVMNodeSimpleImpl& dvmNode() { return *this; }
    DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode*, int arc, DVM::Message* m) override {
        return sendDvmUpstream(arc, m);
    }
    DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode*, int arc, DVM::Message* m) override {
        return sendDvmBothWays(arc, m);
    }
    DVM::error_response_t handleMessageLocally(DVMNode*, int arc, DVM::Message* m) override {
        return receiveDvmMessage(arc, m);
    }
    pv::CacheBusNode& busNode() { return busMap_.node(); }
    // Arc identifiers: upstream port i is i, downstream port j is kDownstreamArcBase + j.
    static constexpr int kDownstreamArcBase = 0x10000;

    // --- the debug view's cache-entry registers: select an entry, read what it holds
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // 0 done, 1 unknown register, 2 unknown method, 3 entry out of range or not writable.
    uint32_t debugRegisterRead(int32_t id, uint64_t& value) const { return view_.readEntryRegister(id, value); }
    uint32_t debugSelect(int32_t id, uint64_t value) { return view_.select(id, value); }
    // Global monitor `slot`: the engine's while state is modelled, else the modelling-off one's.
    void monitorEntry(uint32_t slot, bool& held, uint64_t& address, uint32_t& master) const {
        view_.monitorEntry(slot, held, address, master);
    }

    // --- the debug server's instance "component.<path>" (none without a debug server)
    oniv::r0master::OnivInstance* debugServerInstance() const { return debugServer_.get(); }
    // --- run-time parameters: "cache_state_modelled" goes only from off to on
    mfw::ComponentRuntimeParameters* runtimeParameters() const { return runtime_.get(); }
    bool modelledState() const { return modelled_; }
    // --- the debug server's tables "Cache Content" and "Cache global monitor"
    struct TableValue {
        enum Kind { NumberU64, Boolean, NumberU64Array } kind = NumberU64;
        uint64_t number = 0;
        std::vector<uint64_t> words;
    };
    struct TableRows {
        std::vector<std::pair<uint64_t, std::vector<std::pair<std::string, TableValue>>>> rows;
        std::vector<std::tuple<uint64_t, std::string, uint32_t>> errors;
    };
    static constexpr uint32_t kIndexOutOfRange = 0xE12A;
    // Rows first .. first + count - 1; the zero-size cache has no content rows.
    uint32_t readCacheContentRows(uint64_t first, uint64_t count, TableRows& out) const;
    uint32_t readGlobalMonitorRows(uint64_t first, uint64_t count, TableRows& out) const;

    // --- the memory viewer (the shell's face): bytes address .. address + (count << sizeCode) - 1
    // (one byte for sizeCode -1 or a zero length) from the cache's own copy of the line; ABORT
    // when no line holds them all, and the viewer reads elsewhere. It only reads.

    // --- the block-to-target table of the home nodes: 16 records of up to 16 (block, target)
    // pairs; record indices of 16 and above are ignored.
    struct BlockRecord {
        std::array<uint64_t, 16> key;
        std::array<uint32_t, 16> target{};
        uint32_t used = 0, mode = 0;
        uint64_t mask = 0;
        BlockRecord() { key.fill(~uint64_t(0)); }
    };
    void setBlockTableMode(uint32_t record, uint32_t mode);
    void updateSliceRecord(const uint64_t (&addresses)[4], uint32_t validMask, uint32_t blockSize,
                           uint32_t record) override;
    // The target of the address's block in the record; false when none is entered.
    bool blockTarget(uint32_t record, uint64_t address, uint32_t& target) const;
    uint32_t blockTableValid() const { return blocksValid_; }
    const BlockRecord& blockRecord(uint32_t record) const { return blocks_[record % 16]; }

    // --- reset
    void resetPinChanged(mfw::Signal::State s);
    void resetCode(int level) override;
    void initCode() override;
    void interconnectCode() override;
    void terminateCode() override;

    // The simulation reset applies force_on_from_start and the upstream reset-state records;
    // "reset_in" entering reset disables snoops and DVM per port, and both edges are told to the
    // coherency interface's ports.
    // The discovery event (code 0) walks on through every downstream port and describes the
    // cache's node: 1. Any other event: 0.
    uint32_t onBusMapEvent(int code) override { return busMap_.describeBusNode(code) ? 1 : 0; }
    void onSimulationReset() override;
    void onResetAsserted() override;
    void onResetReleased() override;
    // Each world's effective enable: its enable while cache state is modelled. Answers the
    // non-secure one.
    virtual bool updateEffectiveEnables();

private:
    // A group's vector starts as its ports that have a DVM channel and then follows each
    // port's DVM enable: cleared when disabled, the port's group bit again when enabled.
    struct DvmGroup {
        uint32_t vmid, mask;
        cache::PortSet ports, vector;
    };
    pv::Tx_Result serve(uint32_t port, pv::TransactionBase& t, bool isRead);
    // A read of one 8-byte beat that the engine's remembered hit answers without a turn, served
    // as serve serves its one chunk; false, with nothing changed, otherwise.
    __attribute__((noinline)) bool answerRememberedHit(uint32_t port, uint64_t address, pv::TransactionRecord& rec,
                                                       const pv::TransactionAttributes& a);
    // Every other read.
    __attribute__((noinline)) pv::Tx_Result readTheWholeWay(uint32_t port, pv::ReadTransaction t);
    // The request of those reads, kept from one to the next: each writes only its own fields.
    cache::RequestRecord hitRequest_ = oneBeatOf8();
    // The last operation and attribute word of each direction as one word, and the operation
    // adjusted for its domain: the next of the same two takes it without the table.
    struct Adjusted {
        Adjusted();
        uint64_t from = 0; // operation 0 in attribute word 0
        ACE::ace_operation_t op;
    };
    Adjusted adjusted_[2]; // by isRead
    ACE::ace_operation_t adjustedOperation(bool isRead, ACE::ace_operation_t op, const pv::TransactionAttributes& a) {
        Adjusted& m = adjusted_[isRead ? 1 : 0];
        const uint64_t from = uint64_t(uint32_t(op)) | uint64_t(a.attributeWord) << 32;
        if (__builtin_expect(from != m.from, 0)) {
            m.op = ACE::adjustOperationForDomain(op, a);
            m.from = from;
        }
        return m.op;
    }
    static cache::RequestRecord oneBeatOf8() {
        cache::RequestRecord r;
        r.beats = 1;
        r.sizeCode = 3;
        return r;
    }
    struct ResetRecord {
        uint32_t index = 0;
        bool active = false;
        uint32_t value = 0;
        int32_t state = -2; // never seen
    };
    void revokeAll();
    void refreshSnoopable();
    void resetEnables();
    void resetStateChanged(ResetRecord& r, bool held);
    void resetStateDriven(uint32_t index, mfw::Signal::State st);
    // Bit (region mod 32) of a region mask; the routes taken so far go.
    void setDownstreamMaskBit(uint32_t& mask, uint32_t region, bool on);
    void tellSciPorts(uint32_t action);
    void setUpSciLinks();

    mfw::Params raw_;
    std::unique_ptr<cache::GCache> engine_;
    uint32_t upstreamCount_ = 0, downstreamCount_ = 0;
    std::vector<std::unique_ptr<pv::pvbusslave_t>> upstream_;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> downstream_;
    // Invalidating a dirty line prints the engine's name, the message and the entry (verbosity 2).
    pv::Tx_Result maintainEntry(Maintenance m, uint32_t e, const char* dirtyMessage = nullptr);
    void bindMaintenance();
    bool refuseInReset(const std::string& what, ResetNote note);
    static ACE::ace_operation_t hazardOperation(Maintenance m);

    // Delivers the deferred trace records when the scope ends, however it ends.
    struct DeferredFlush {
        cache::GCache& e;
        ~DeferredFlush() { e.deferred().flush(); }
    };
    // "*** ERROR: Cache <name> received a <request> for <attributes> to 0x<address><tail> whilst
    // it was in reset!" at verbosity 1 and more.
    void reportInReset(const char* request, const pv::TransactionAttributes& a, uint64_t address, const char* tail);
    void createDebugServerInstance();
    void registerTables();
    void parameterWritten(uint32_t id) override;
    std::unique_ptr<oniv::r0master::OnivInstance> debugServer_;
    std::unique_ptr<mfw::ComponentRuntimeParameters> runtime_;
    bool runtimeWriting_ = false;
    std::unique_ptr<cache::CacheModellingOffExclusiveMonitor> offMonitor_;
    pv::PVCacheMaintenance maintenance_;
    pv::PVCache_DebugRamPort debugRam_;
    mfw::Signal resetIn_;
    mfw::Signal ramClearOnResetDisable_;
    // Every routing decision depends on its own port's group, which that port's routing-revocation
    // behaviour revokes.
    std::vector<std::unique_ptr<pv::RemapDecisionGroup>> portDecisions_;
    xkp_cache::my_upstream upstreamRoutes_;
    uint32_t portFlagsA_ = 0, portFlagsB_ = 0;
    remap_abort_trace_t remapAbort_;
    change_upstream_disabled_ports_trace_2_t upstreamDisabledTrace_;
    change_dvm_disabled_ports_trace_2_t dvmDisabledTrace_;
    TargetRemap* route_ = nullptr;

    bool modelled_ = true;
    bool forceOnFromStart_ = false;
    bool inReset_ = false;
    bool transactionSeen_ = false;
    bool resetPending_ = true;
    bool ramClearDisabled_ = false;
    bool enabled_[2] = {true, true};
    bool effective_[2] = {true, true};
    bool trackerOn_ = false;
    // The debug view's selection and returned registers.
    cache::CacheDebugView view_{engine_, modelled_, offMonitor_};
    uint32_t sciMode_ = 1;
    uint32_t ioPorts_ = 0, fullAcePorts_ = 0;
    std::array<bool, 16> hniError_{};
    uint64_t squashWT_ = 0;
    std::array<uint64_t, 4> squashType_{};
    uint64_t nonSharedAsShared_ = 0;
    cache::PortSet sci_{}, dvmChannel_{}, snoopChannel_{}, dvmEnabled_{}, passThrough_{};
    cache::PortSet disabled_{~0ull, ~0ull, ~0ull, ~0ull};
    std::vector<DvmGroup> dvmGroups_;
    cache::PortSet controlSnoop_{}, snoopable_{}, lastReported_{}, dvmDisabled_{};
    bool reported_ = false, resetting_ = false, resetValueReceived_ = false;
    std::array<ResetRecord, 256> resetRecords_{};
    std::vector<std::unique_ptr<mfw::Signal>> resetStatePorts_;
    SystemCoherency::system_coherency_slave_ports_t sciLinks_;
    cache::CacheMapNode busMap_{downstream_, [this] { return getHierarchicalName(); }, [this] {
        const cache::Geometry& g = engine_->geometry();
        return cache::CacheMapNode::Description{modelled_, g.sets, g.ways, g.lineLength};
    }};
    pv::VerifyCacheConfigSingleton* configCheck_ = nullptr;
    bool modellingChangePending_ = false;
    uint64_t sliceFlags_ = 0;
    std::array<BlockRecord, 16> blocks_{};
    uint32_t blocksValid_ = 0;
    std::array<uint32_t, 16> sliceWords_{}, sliceValues_{};
    uint32_t setsHandedOut_ = 0, sliceConfigurations_ = 0;
    uint64_t sliceEnabled_ = 0;
    uint32_t wayLockRegions_ = 0, ocmRegions_ = 0;
    cache::RouterBypasses bypass_;
    std::vector<bool> downstreamDvm_;
};

// Keeps the "HLN310Cache" factory registration in a program that names no cache class itself.
void linkSystemCache();
// The system cache's component factory (the caller releases it), and one system cache made by it:
// sized or of size zero as its parameters say. A failure leaves nothing built.
mfw::ComponentFactory* newSystemCacheFactory();
mfw::ComponentBase* createSystemCache(const std::string& name, mfw::SimulationContext* context,
                                      const mfw::Params& params);

// Bitmap texts of the cache's parameters; both throw std::invalid_argument, the hexadecimal one
// naming the parameter.
cache::PortSet parseHex256(const std::string& parameter, const std::string& text);
std::array<uint64_t, 4> parseBin256(const std::string& text);

} // namespace HLN310Interconnect
