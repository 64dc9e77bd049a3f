// The register handler as the mesh's register interface and a derived handler see it: every
// operation a derived handler may replace, reached through this table.
#pragma once

#include <cstdint>
#include <vector>

namespace mfw {
class ComponentTrace;
}

namespace HLN310Interconnect {

class Register;
class RNSAMComponentBase;

class RegisterHandlerBase {
public:
    virtual ~RegisterHandlerBase() = default;

    // The register software reaches at a configuration offset (bits 63..32 ignored), or null.
    virtual Register* registerAt(uint64_t offset) const = 0;
    // Every node owns 2^regionShift bytes of the configuration space.
    virtual uint32_t regionShift() const = 0;
    virtual void initNodeIdentification() = 0;
    // Every node defines its registers; the registers whose writes act are then the handler's.
    virtual void bindNodeRegisters() = 0;
    virtual uint32_t nodeAddress(uint32_t kind, uint32_t index) const = 0;
    virtual uint32_t composeNodeAddress(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t c) const = 0;
    virtual uint32_t xpAddress(uint32_t crosspoint) const = 0;
    virtual void programNonHashedRegions(RNSAMComponentBase& rnsam) = 0;
    virtual void programSysCacheGroups(RNSAMComponentBase& rnsam) = 0;
    // The two crosspoint SYSCOREQ arrays, one register per RN-F each.
    virtual void createSysCoReqRegisters() = 0;
    virtual void addHnfMemRegion(uint64_t value, uint32_t hnf) = 0;
    virtual void appendChildPointers(std::vector<uint64_t>& words, uint32_t kind, uint32_t index, bool flag) const = 0;
    virtual uint32_t xpPortInfo(uint32_t port, uint32_t crosspoint) const = 0;
    // The coherency request of port `which` (0 or 1) for RN-F rnf; 0 for any other port.
    virtual uint64_t sysCoReqValue(uint32_t which, uint32_t rnf) const = 0;
    virtual void onCfgmSecureAccessWrite(uint32_t index) = 0;
    virtual void onCfgmIdAccessWrite(uint32_t index) = 0;
    virtual void onDnSecureOverrideWrite(uint32_t index) = 0;
    // The index is not used: every domain group is evaluated again.
    virtual void applyVmfDomains(uint32_t index) = 0;
    virtual void onHnfSecureOverrideWrite(uint32_t hnf) = 0;
    virtual void onHnfSlcsfDbgrdWrite(uint32_t hnf) = 0;
    virtual void onHniSecureOverrideWrite(uint32_t hni) = 0;
    virtual void onRndSecureOverrideWrite(uint32_t rnd) = 0;
    virtual void onRndSysCoReqWrite(uint32_t rnd) = 0;
    virtual void onRniSecureOverrideWrite(uint32_t rni) = 0;
    virtual void onXpSecureOverrideWrite(uint32_t crosspoint) = 0;
    virtual void onRnsamSecureOverrideWrite(uint32_t rnsam) = 0;
    virtual void onCxlaSecureOverrideWrite(uint32_t cxla) = 0;
    virtual uint32_t routeRequest(uint64_t address, uint32_t requester) = 0;
    virtual int32_t lookupRoute(uint64_t address) = 0;
    virtual uint32_t targetSnf(uint64_t address) = 0;
    virtual uint32_t targetSnfHashed(uint64_t address, uint8_t& mode) = 0;
    virtual int32_t lookupRegion(uint64_t address) = 0;
    virtual uint32_t lookupTargetType(uint64_t address) = 0;
    virtual void registerTraceSources(mfw::ComponentTrace& set) = 0;
};

} // namespace HLN310Interconnect
