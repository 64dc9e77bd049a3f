// What the mesh tells its system cache, as far as register writes reach it; the system cache
// model implements it, tests fake it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mfw {
class ComponentBase;
}

namespace HLN310Interconnect {

class TargetRemap;

// How a shell's child joins the component that owns it (instance name, child).
using ChildAdopter = std::function<void(const std::string&, mfw::ComponentBase*)>;
// Through adopt when given, else as a plain child of owner.
void adoptChild(mfw::ComponentBase& owner, const ChildAdopter& adopt, const std::string& instance,
                mfw::ComponentBase* child);

class control_if {
public:
    virtual ~control_if() = default;
    // Whether the requester at that port takes part in coherency (its snoop channel).
    virtual void setSnoopRequester(uint32_t port, bool enabled) = 0;
    virtual void setRequesterMask(uint32_t port, bool enabled) = 0;
    // Bits 4, 2 and 5 of an HN-F's auxiliary control, for the HN-F's system-cache region.
    virtual void applyAuxCtlBit4(uint32_t region, bool on) { (void)region, (void)on; }
    virtual void applyAuxCtlBit2(uint32_t region, bool on) { (void)region, (void)on; }
    virtual void applyAuxCtlBit5(uint32_t region, bool on) { (void)region, (void)on; }
    // Bit 0 of HN-I i's configuration control: coherent requests to it are errors.
    virtual void setHniCoherentRequestError(uint32_t hni, bool coherentRequestError) = 0;
    // The mesh's entry for the same control: the flag is stored, and the upstream side is told
    // when it changes.
    void setHniControl(uint32_t hni, bool on) { setHniCoherentRequestError(hni, on); }
    virtual void setRegionCacheEnable(uint32_t region, bool on) { (void)region, (void)on; }
    virtual void setRegionPowered(uint32_t region, bool on) { (void)region, (void)on; }
    virtual void setLockWays(uint32_t region, uint32_t ways) { (void)region, (void)ways; }
    virtual void setLockBases(const uint64_t (&bases)[4], uint32_t validMask, uint64_t lockBytes, uint32_t region) {
        (void)bases, (void)validMask, (void)lockBytes, (void)region;
    }
    virtual void setCcixForwarding(bool on) { (void)on; }
    // Slice (set group) `slice` may allocate; disabling one writes back and drops its lines.
    // Nothing in a cache without sets.
    virtual void setSliceEnabled(uint32_t slice, bool enable) { (void)slice, (void)enable; }
    // The mesh's entry for the same request.
    void setSliceEnabledForward(uint32_t slice, bool enable) { setSliceEnabled(slice, enable); }
    // The 64-bit word at word * 8 of a line of the cache's data store; 0 outside the line.
    virtual uint64_t readCacheData(uint32_t region, uint32_t set, uint32_t way, uint32_t word) {
        (void)region, (void)set, (void)way, (void)word;
        return 0;
    }
    virtual uint64_t readCacheTag(uint32_t region, uint32_t set, uint32_t way) {
        (void)region, (void)set, (void)way;
        return 0;
    }
    // A DVM domain: its VMID, the VMID mask and its requesters as the
    // 64-digit hexadecimal text of a 256-bit port mask.
    virtual void addDvmDomain(uint32_t vmid, uint32_t vmidMask, const std::string& requesters) {
        (void)vmid, (void)vmidMask, (void)requesters;
    }
    virtual void clearDvmDomains() {}
    // The address map's system-cache regions: all dropped, then each defined with its capacity.
    virtual void resetRegions() {}
    virtual void defineRegion(uint32_t region, uint64_t bytes) { (void)region, (void)bytes; }
    // Drops what the upstream port has cached of the old routes; the other ports keep theirs.
    virtual void revokeUpstreamPortRoutes(uint32_t port) { (void)port; }
    // The mesh's entry for the same request.
    void invalidateUpstreamPort(uint32_t port) { revokeUpstreamPortRoutes(port); }
    // Two per-port settings the cache records but does not consult: each drops every route.
    virtual void changeUpstreamPortFlagA(uint32_t port, bool flag) { (void)port, (void)flag; }
    virtual void changeUpstreamPortFlagB(uint32_t port, bool flag) { (void)port, (void)flag; }
    // Bit r of the way-lock and of the on-chip-memory region masks.
    virtual void setWayLockRegion(uint32_t region, bool on) { (void)region, (void)on; }
    virtual void setOcmRegion(uint32_t region, bool on) { (void)region, (void)on; }
    // Whether the requester at that port has a DVM channel, takes DVM messages, takes part in
    // coherency by its register, and is snooped now.
    virtual bool isDvmChannelPresent(uint32_t port) const { return (void)port, false; }
    virtual bool isDvmEnabled(uint32_t port) const { return (void)port, false; }
    virtual bool isSnoopEnabled(uint32_t port) const { return (void)port, false; }
    virtual bool isSnoopEffective(uint32_t port) const { return (void)port, false; }
    // Whether the upstream port's connection is bound.
    virtual bool isUpstreamConnectionPresent(uint32_t port) const { return (void)port, false; }
    // Block-to-target record `record`: its four block addresses (valid by mask) and block size.
    virtual void updateSliceRecord(const uint64_t (&addresses)[4], uint32_t validMask, uint32_t blockSize,
                                   uint32_t record) {
        (void)addresses, (void)validMask, (void)blockSize, (void)record;
    }
    // Where the cache asks, for every request page, which way the request goes.
    virtual void setTargetRemap(TargetRemap* remap) { (void)remap; }
    // The remap's answers changed (a map rebuild or a reset): the routes the cache took go.
    virtual void restartAddressMapSetup() {}
};

// The on-chip memory as the register effects and the routing see it.
class OcmInterface {
public:
    virtual ~OcmInterface() = default;
    virtual void clearRanges(uint32_t region) = 0;
    virtual void resetAllRegions() = 0;
    virtual bool isOcmPage(uint64_t address) = 0;
    virtual void addRange(uint32_t region, uint64_t start, uint32_t bytes) = 0;
    virtual void defineOcmRegion(uint32_t region, uint64_t start, uint64_t last, uint32_t bytes) = 0;
    virtual void markOcmRegion(uint32_t region, bool on) = 0;
    // The 8 bytes at a byte offset of the region's slice.
    virtual uint64_t readOcmWord(uint32_t region, uint32_t offset) = 0;
    virtual std::string describeRanges() = 0;
    virtual bool isOcmRegion(uint32_t region) = 0;
    virtual uint32_t ocmWays(uint32_t region) = 0;
    // The cache ways of the region that serve as on-chip memory; kept for the cache-access registers.
    virtual void setOcmWays(uint32_t region, uint32_t ways) = 0;
};

} // namespace HLN310Interconnect
