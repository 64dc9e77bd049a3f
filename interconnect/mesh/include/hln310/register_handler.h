// The mesh's register handler, as far as the mesh build goes: the node set, the configuration
// address of every node, the node directories and the discovery registers software walks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "hln310/config.h"
#include "hln310/control_if.h"
#include "hln310/mesh_trace.h"
#include "hln310/nodes.h"
#include "hln310/register_handler_base.h"
#include "hln310/sam_interface.h"
#include "mfw/huve_interface.h"
#include "pv/bus_master.h"

class ModelForgeComponent;

namespace HLN310Interconnect {

class SystemCacheInterface;

class hln310_register_handler : public RegisterHandlerBase, public SamInterface {
public:
    static constexpr unsigned kRegionShift = 14; // every node owns 16 KiB
    static constexpr uint64_t kMissingChild = 0xFFFFFFFF0FFFFFFFull;

    hln310_register_handler() = default;
    ~hln310_register_handler() override = default;
    hln310_register_handler(const hln310_register_handler&) = delete;
    hln310_register_handler& operator=(const hln310_register_handler&) = delete;

    // Builds the node set in the configuration's revision, gives every node its configuration
    // address, fills the directories, binds the registers and writes the discovery registers,
    // then prints the memory map. Counts past the mesh's limits throw std::length_error before
    // anything is built. Warnings (a crosspoint with more children than its 16 pointers) go out
    // as one warning message of the component, before the map.
    void buildMesh(const hln_base_config& config, ModelForgeComponent& component);
    // The same without a component: warnings go to warn or, with a message sink, out through it
    // as one warning message; the map goes through the sink or to the report stream.
    void buildMesh(const hln_base_config& config, std::ostream& warn);

    uint32_t composeNodeAddress(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t c) const override;
    uint32_t nodeAddress(uint32_t kind, uint32_t index) const override;
    uint32_t xpAddress(uint32_t crosspoint) const override;
    // Devices on the port in bits 31..16, the port's connection word in bits 15..0.
    uint32_t xpPortInfo(uint32_t port, uint32_t crosspoint) const override;
    void appendChildPointers(std::vector<uint64_t>& words, uint32_t kind, uint32_t index, bool flag) const override;
    // Writes the crosspoint's child pointers, highest port first; returns how many.
    uint32_t buildXpChildPointers(uint32_t crosspoint, std::ostream& warn);
    void initNodeIdentification() override;
    void bindNodeRegisters() override;
    // The registers whose writes act beyond themselves are the handler's: each is installed by
    // name in the bank of the node where software sees it, taking over the node's register
    // (name, value, masks, reset value, security), which stays unreachable in the node's record.
    using HandlerRegister = RegisterWithCallback<hln310_register_handler>;
    using HandlerArray = ArrayDefer<HandlerRegister>;
    // The handler's registers of an array: count fresh ones in place of what it held.
    static void createRegisterArray(HandlerArray& array, uint32_t count) { array.allocate(count); }
    void createSysCoReqRegisters() override;
    uint64_t sysCoReqValue(uint32_t which, uint32_t rnf) const override;

    // The fixed arrays' capacities: RNSAMs, and CXRA and CXHA nodes; a node past them keeps its
    // own registers, without effects.
    static constexpr uint32_t kRnsamCapacity = 106, kCcixCapacity = 10;
    HandlerArray hniCfgCtl, hniAuxCtl; // one per HN-I, HN-T and HN-D node
    HandlerRegister cfgmSecureAccess;
    // Controls non-secure access to the configuration master's six identification registers
    // (bit 0); installed in no node, so only the mesh itself writes it.
    HandlerRegister cfgmIdAccess;
    HandlerRegister dnSecureOverride, dnAuxCtl;
    HandlerArray xpSecureOverride, hnfSecureOverride, hnfSlcsfDbgrd, hniSecureOverride, rniSecureOverride,
        rndSecureOverride, rnsamSecureOverride, cxlaSecureOverride;
    HandlerArray hnfAuxCtl, hnfPpuPwpr, hnfSlcLockBase0, hnfSlcLockBase1, hnfSlcLockBase2, hnfSlcLockBase3,
        hnfSlcLockWays, hnfCfgCtl, hnfSamControl, hnfRnfRegionVec;
    HandlerArray hnfSamMemRegion; // m per HN-F: HN-F h's are h*m .. h*m+m-1
    HandlerArray dnVmfCtrl;
    // POR_MXP_P0_SYSCOREQ_CTL and POR_MXP_P1_SYSCOREQ_CTL of every RN-F; an RN-F with an RNSAM has
    // them installed on its crosspoint.
    HandlerArray mxpP0SysCoReq, mxpP1SysCoReq;
    HandlerArray rndSysCoReq;
    std::array<HandlerRegister, kRnsamCapacity> rnsamStatus, rnsamCalMode;
    std::array<HandlerRegister, 3 * kCcixCapacity> cxraLinkCtl, cxhaLinkCtl; // 3 * node + link
    std::array<HandlerRegister, 6 * kCcixCapacity> cxraSamRegion;           // 6 * CXRA + region
    std::array<HandlerRegister, kCcixCapacity> cxhaAuxCtl;

    // The CAL flags of the four system-cache groups (bits 0, 16, 32 and 48 of whichever RNSAM's
    // CAL mode register was written last) and the CCIX SMP mode (bit 16 of a home agent's
    // auxiliary control).
    const std::array<bool, 4>& calGroups() const { return calGroups_; }
    bool smpModeEnabled() const { return smpMode_; }

    // The memory map: every directory entry's base address, kinds grouped, two per line.
    std::string memoryMapText() const;
    // With `print_hln_config`, the memory map as one information message of the component.
    void printMemoryMap(ModelForgeComponent& component) const;
    // The same through the message sink, or to the report stream without one.
    void printMemoryMap() const;

    // The system cache the register effects reach; null until the mesh has one.
    void setSystemCacheControl(control_if* c) { systemCacheControl_ = c; }
    control_if* systemCacheControl() const { return systemCacheControl_; }
    // The on-chip memory the cache-access registers read; null until the mesh has one.
    void setOcm(OcmInterface* o) { ocm_ = o; }
    // The routing told of every change of the address maps; null until the mesh has one.
    void setSystemCache(SystemCacheInterface* s) { systemCache_ = s; }
    // Where the component's messages go (text, severity); the CCIX report is severity 1 and,
    // without a sink, goes to the report stream.
    void setMessageSink(std::function<void(const std::string&, int)> sink) { messages_ = std::move(sink); }

    // The register software reaches at a configuration offset (bits 63..32 ignored), or null.
    Register* registerAt(uint64_t offset) const override;
    uint32_t regionShift() const override { return kRegionShift; }
    int32_t lookupRoute(uint64_t address) override { return routeMap_.lookup(address); }
    int32_t lookupRegion(uint64_t address) override { return regionMap_.lookup(address); }
    uint32_t lookupTargetType(uint64_t address) override;

    // HN-F cache control: bit 10 makes the HN-F's region on-chip memory as a whole, bit 9
    // locks its ways as on-chip memory over the lock bases. Acts only while the power status
    // byte is 32..63 and the HN-F is in a region.
    void onHnfCfgCtlWrite(uint32_t hnf);
    void applySlcWayLock(uint32_t hnf, bool lock);
    // Re-applies the HN-F's cache controls, as when it joins a system-cache region.
    void refreshHnfSettings(uint32_t hnf);
    // A CXRA address-region register k = 6 * CXRA + n was written (registers 6 and 7 have no effect).
    static constexpr uint32_t kCxraSamRegions = 6;
    void onCxraSamRegionWrite(uint32_t k);
    const AddressRangeMap& cxraSamMap() const { return cxraSamMap_; }
    bool cxraSamProgrammed() const { return cxraSamProgrammed_; }

    // Per HN-F: bits 15..0 its system-cache region, bits 31..16 the HN-F count of the region's
    // group (0: in no region), bits 63..32 its position in the group. Written by the address
    // map's programming; an HN-F past the table reads 0 and is not stored.
    static constexpr uint32_t kHnfRegionEntries = 64;
    uint64_t hnfRegionInfo(uint32_t hnf) const { return hnf < hnfRegionInfo_.size() ? hnfRegionInfo_[hnf] : 0; }
    void setHnfRegionInfo(uint32_t hnf, uint64_t info) {
        if (hnf < hnfRegionInfo_.size())
            hnfRegionInfo_[hnf] = info;
    }
    // Power field (bits 7..4) of the HN-F's PPU status is 2 or 3.
    bool hnfPowered(uint32_t hnf) const;

    // The master the CCIX peer listens on ("pvbus_m_cml_cfg" of the component).
    pv::BusMaster& busMaster();
    // The CCIX address ranges, then the CCIX configuration, as two service requests of kind
    // ServiceCcixConfig whose payload is the message's 64-bit words; then the cache forwards.
    void sendCcixConfiguration();
    // One CCIX message each: the configuration words, the address ranges.
    void sendCcixConfig();
    void sendCcixAddressRanges();
    std::vector<uint64_t> ccixConfigWords() const;
    std::vector<uint64_t> ccixAddressWords() const;
    // With "print_hln_ccix_config": the remote chips every HN-F's RN physical ids describe, as
    // one information message.
    void printCcixConfiguration() const;
    std::string ccixConfigurationText() const;
    void setReportStream(std::ostream* out) { report_ = out; }

    // The sixteen warning and report sources, defined and added to the component's set once.
    void registerTraceSources(mfw::ComponentTrace& set) override { traces.registerAll(set); }
    MeshTraceSources traces;

    // Reset of the mesh: every register back to its reset value and its defined security, so
    // every secure-register group is closed again.
    void reapplyAfterReset();

    // Decoding (the tables are filled by the address map's programming).
    uint32_t routeRequest(uint64_t address, uint32_t requester) override;
    uint32_t targetSnf(uint64_t address) override;
    uint32_t targetSnfHashed(uint64_t address, uint8_t& mode) override;
    // The HN-F the request-node map gives an address, after its event; kNoTarget when none
    // or when the group names no HN-F below the count.
    uint32_t targetHnf(uint64_t address);
    // Route values of HN-I port 0 and of the CCIX path (the component sets 5 and 3).
    void setRouteBases(uint32_t hniRouteBase, uint32_t ccixRoute) {
        hniRouteBase_ = hniRouteBase;
        ccixRoute_ = ccixRoute;
    }
    // A group of one target over [start, end] with that route; its index.
    uint32_t addTargetGroup(uint64_t start, uint64_t end, uint32_t route, int32_t nodeType, uint32_t target);
    // Any group over [start, end] with that route; its index.
    uint32_t addTargetGroup(uint64_t start, uint64_t end, uint32_t route, TargetGroup group);
    const std::vector<TargetGroup>& targetGroups() const { return targetGroups_; }
    const AddressRangeMap& routeMap() const { return routeMap_; }
    const AddressRangeMap& groupMap() const { return groupMap_; }
    // HN-F h's address map; the placeholder past the count is shared and never decoded.
    hln310_hnf_sam& hnfSam(uint32_t h) { return h < hnfSams_.size() ? hnfSams_[h] : spareSam_; }
    // One address map per HN-F, and the system-cache region to target-group table.
    const ArrayDefer<hln310_hnf_sam>& hnfSams() const { return hnfSams_; }
    const std::array<uint32_t, kHnfRegionEntries>& regionGroups() const { return regionGroups_; }
    // Whether a requester uses the request-node map; indices past the table are ignored.
    void setSamEnabled(uint32_t requester, bool on) {
        if (requester < samEnabled_.size())
            samEnabled_[requester] = on;
    }
    bool samEnabled(uint32_t requester) const { return requester < samEnabled_.size() && samEnabled_[requester]; }
    bool hashAt64Bytes() const { return hashAt64Bytes_; }
    // Request-node map programming, run after a write of RNSAM i's status: the writer's
    // requesters use the map or not, and the first RNSAM whose status reads 2 is its source.
    void onRnsamStatusWrite(uint32_t i);
    void programSysCacheGroups(RNSAMComponentBase& rnsam) override;
    void programNonHashedRegions(RNSAMComponentBase& rnsam) override;
    void addGicMemRegion(RNSAMComponentBase& rnsam);
    void addMemoryRegion(uint64_t start, uint64_t end, uint32_t nodeId, uint32_t type);
    uint32_t samSourceRnsam() const { return samSourceRnsam_; }
    uint32_t regionCount() const { return regionCount_; }
    const AddressRangeMap& regionMap() const { return regionMap_; }
    // The request-node map, one "\n START - END = TARGETS" line per range.
    std::string rnsamMemoryMapText() const;
    // HN-F address-map programming, run after writes of its SAM registers.
    void onHnfSamControlWrite(uint32_t h);
    void onHnfSamMemRegionWrite(uint32_t h);
    void addHnfMemRegion(uint64_t value, uint32_t h) override;
    // Whether the SN of every member of h's system-cache group agrees.
    void checkCacheGroupTargets(uint32_t h);
    // The HN-F's regions, one "\nSTART - END = TARGET" line each.
    static std::string describeHnfSam(const hln310_hnf_sam& sam);
    // Called whenever a decoding table changes, so cached routes are dropped.
    void setMapChangeListener(std::function<void()> f) { mapChanged_ = std::move(f); }
    // Back to the state before software programmed any map (a reset leaves the maps: this is for
    // callers that build them again from nothing, as the routing benchmark does).
    void resetDecoding();

    // One debugger group per node with a region, in region order, named after the node.
    void registerNodeDebugGroups(qzs::HUVEInterface& debug);

    const NodeSet& nodes() const { return nodes_; }
    // kind << 16 | logical index -> configuration offset.
    const std::map<uint32_t, uint32_t>& nodeAddresses() const { return nodeAddresses_; }
    // offset >> 14 -> the node whose registers answer there.
    const std::map<uint32_t, TableNode*>& nodesByRegion() const { return nodesByRegion_; }
    TableNode* nodeAtOffset(uint32_t offset) const;

private:
    // targetHnf's body, which the slave-node decodes take inline.
    uint32_t decodeHnf(uint64_t address);
    // targetSnfHashed in full: every case the call-free path leaves to it.
    uint32_t targetSnfHashedFull(uint64_t address, uint8_t& mode);
    void enter(uint32_t key, uint32_t offset, TableNode* node);
    // buildMesh up to the memory map, warnings to warn.
    void buildNodes(const hln_base_config& config, std::ostream& warn);
    uint32_t rnsamRequester(uint32_t i, uint32_t& kind) const;
    bool targetUsed(uint32_t kind, uint32_t index) const;
    int32_t snIndexOf(uint32_t nodeId) const;
    void reportHnfSam(uint32_t h);
    void announceMapChange();
    void applyVmfDomains(uint32_t index) override;
    // What a write of a handler-bound register does beyond the register; the index tells the
    // node (or, for the CCIX link controls, 3 x gateway + link).
    void onCfgmSecureAccessWrite(uint32_t index) override;
    void onCfgmIdAccessWrite(uint32_t index) override;
    void onDnSecureOverrideWrite(uint32_t index) override;
    void onHnfSecureOverrideWrite(uint32_t hnf) override;
    void onHniSecureOverrideWrite(uint32_t hni) override;
    void onRndSecureOverrideWrite(uint32_t rnd) override;
    void onRndSysCoReqWrite(uint32_t rnd) override;
    void onRniSecureOverrideWrite(uint32_t rni) override;
    void onXpSecureOverrideWrite(uint32_t crosspoint) override;
    void onRnsamSecureOverrideWrite(uint32_t rnsam) override;
    void onCxlaSecureOverrideWrite(uint32_t cxla) override;
    // Post-write operations of RN-F rnf's two SYSCOREQ registers.
    void onP0SysCoReqWrite(uint32_t rnf);
    void onP1SysCoReqWrite(uint32_t rnf);
    void onCalModeWrite(uint32_t rnsam);
    void onCxhaAuxCtlWrite(uint32_t cxha);
    void onHniCfgCtlWrite(uint32_t hni);
    void onCxraLinkCtlWrite(uint32_t index);
    void onCxhaLinkCtlWrite(uint32_t index);
    // A crosspoint port's coherency request: bit j for the j-th device on the port.
    void applySysCoReqToPort(uint64_t value, uint32_t crosspoint, uint32_t port);
    // Creates the handler's arrays and binds each register's post-write operation and index.
    void createHandlerRegisters();
    void bindArray(HandlerArray& array, uint32_t count, HandlerRegister::PostWriteHandler op);
    // Installs the handler's register in place of the node's register of that name (node name
    // at definition, '.', register name); a name the bank lacks leaves it as it is.
    static void bindRegister(TableNode& node, const std::string& fullName, Register& reg);
    // RNSAM k's handler registers in place of the registers named m + '.' + register name.
    void installRnsamRegisters(uint32_t k, const std::string& m);
    // Node-info (code 0xF, its node id and index k) and unit-info, as values and reset values.
    void writeRnsamIdentification(uint32_t k);
    HandlerArray& hnfSlcLockBase(uint32_t k);
    static Register* item(HandlerArray& a, uint32_t i) { return i < a.size() ? &a[i] : nullptr; }
    void onLinkCtlWrite(uint64_t value, Register* control, Register* status, bool requestAgent);
    void sendCcixMessage(const std::vector<uint64_t>& words);
    void onHnfAuxCtlWrite(uint32_t hnf);
    void onHnfPpuPwprWrite(uint32_t hnf);
    void onHnfSlcLockBaseWrite(uint32_t hnf);
    void onHnfSlcLockWaysWrite(uint32_t hnf);
    void onHnfSlcsfDbgrdWrite(uint32_t hnf) override;
    // The RN-F region vector has no effect beyond its value.
    void onHnfRnfRegionVecWrite(uint32_t hnf);
    // The child-pointer word of a directory key: offset bits 27..0, the flag in bit 31.
    uint64_t childWord(uint32_t key, bool flag) const;

    // Request-node maps are named after their requester ("RNF0.RNSAM", "RNI0.RNSAM", ...), the
    // CCIX request agents' maps "CXRA<i>.RASAM"; their registers keep the names they were given.
    void nameAddressMapNodes();
    // Renames RNSAM k (CXRA i) and gives it its index; its registers keep the names they had.
    // An RNSAM takes its identification values here.
    void bindRnsamRegisters(uint32_t k, const std::string& newName);
    void bindCxraRegisters(uint32_t i, const std::string& newName);
    void message(const std::string& text, int severity) const;
    bool anyCcixLinkUp() const;

    const hln_base_config* config_ = nullptr;
    std::ostream* warn_ = nullptr; // during buildMesh
    SystemCacheInterface* systemCache_ = nullptr;
    std::function<void(const std::string&, int)> messages_;
    AddressRangeMap cxraSamMap_;
    bool cxraSamProgrammed_ = false;
    NodeSet nodes_;
    std::map<uint32_t, uint32_t> nodeAddresses_;
    std::map<uint32_t, TableNode*> nodesByRegion_;
    std::vector<TableNode*> regionIndex_; // region -> node, for every access
    std::vector<uint32_t> xpChildCounts_;
    control_if* systemCacheControl_ = nullptr;
    OcmInterface* ocm_ = nullptr;
    std::unique_ptr<pv::BusMaster> busMaster_;
    pv::RandomContextTransactionGenerator* cmlGenerator_ = nullptr;
    std::ostream* report_ = nullptr; // standard output when null
    std::vector<uint64_t> hnfRegionInfo_ = std::vector<uint64_t>(kHnfRegionEntries, 0);
    std::array<bool, 4> calGroups_{};
    AddressRangeMap routeMap_, groupMap_, regionMap_;
    std::vector<TargetGroup> targetGroups_;
    std::array<uint32_t, kHnfRegionEntries> regionGroups_{};
    std::function<void()> mapChanged_;
    uint32_t samSourceRnsam_ = 0xFFFFFFFFu, regionCount_ = 0;
    ArrayDefer<hln310_hnf_sam> hnfSams_;
    hln310_hnf_sam spareSam_;
    std::vector<uint8_t> samEnabled_;
    bool hashAt64Bytes_ = true;
    uint32_t hniRouteBase_ = 0, ccixRoute_ = 0; // the component gives them when it wires the mesh
    bool smpMode_ = false;
};

} // namespace HLN310Interconnect
