// The on-chip memory carved out of the system cache: a private store behind a decoder, with up
// to 16 regions (one per system-cache region number), each OCM as a whole or through ranges laid
// one after another into its slice of the store.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hln310/control_if.h"
#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/trace_source.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"

namespace pv {
class BusSlave;
class PVBusMapper;
} // namespace pv

namespace HLN310Interconnect {

class simple_ocm : public OcmInterface {
public:
    static constexpr uint32_t kRegions = 16;

    struct trace_ocm_access_t : trace_source_t<void(uint64_t, uint32_t)> {
        void defineFields() override;
    };
    struct trace_invalid_ocm_region_t : trace_source_t<void(uint64_t, uint64_t, uint64_t, uint64_t)> {
        void defineFields() override;
    };

    struct OcmRegion {
        uint32_t storageBase = 0;
        uint32_t nextFree = 0;
        uint32_t size = 0; // 0: not defined
        uint32_t sizeMask = 0;
        uint32_t ocmWayCount = 0;
    };
    struct OcmRange {
        uint64_t start = 0;
        uint64_t end = 0; // first address after the range
        uint32_t storageOffset = 0;
    };

    simple_ocm();
    ~simple_ocm() override;
    simple_ocm(const simple_ocm&) = delete;
    simple_ocm& operator=(const simple_ocm&) = delete;

    // Creates "ocm_decoder" and "bus_slave_ocm" as children of owner (through adopt when
    // given); capacity 0 creates nothing and the on-chip memory stays absent.
    void createOcmComponents(mfw::ComponentBase& owner, mfw::SimulationContext* context, uint32_t capacity,
                             const ChildAdopter& adopt = {});
    // Where requests for the on-chip memory come in; null while it is absent.
    pv::Bus* input();
    // Publishes the two routing sources in the component's trace set.
    void registerTraceSources(mfw::ComponentTrace& set);

    void clearRanges(uint32_t region) override;
    void resetAllRegions() override;
    bool isOcmPage(uint64_t address) override;
    void addRange(uint32_t region, uint64_t start, uint32_t bytes) override;
    void defineOcmRegion(uint32_t region, uint64_t start, uint64_t last, uint32_t bytes) override;
    void markOcmRegion(uint32_t region, bool on) override;
    uint64_t readOcmWord(uint32_t region, uint32_t offset) override;
    std::string describeRanges() override;
    bool isOcmRegion(uint32_t region) override;
    uint32_t ocmWays(uint32_t region) override;
    void setOcmWays(uint32_t region, uint32_t ways) override;

    // The decoder's remap: output 0 with the page moved to its store offset, or abort.
    unsigned remapOcmAccess(pv::RemapRequest& request);

    uint32_t capacity() const { return capacity_; }
    uint32_t allocated() const { return allocated_; }
    const OcmRegion& region(uint32_t r) const { return regions_[r < kRegions ? r : 0]; }
    const std::vector<OcmRange>& ranges(uint32_t r) const { return ranges_[r < kRegions ? r : 0]; }
    // start -> region number; equal neighbours are not merged.
    const std::map<uint64_t, int32_t>& regionMap() const { return regionMap_; }
    // Bit n: region n is on-chip memory as a whole.
    uint64_t wholeRegion() const { return wholeRegion_; }
    // Bound to the decoder's and the store's "control" ports.
    pv::PVBusMapperControl& decoderControl() { return decoderControl_; }
    pv::BusSlaveControl& storageControl() { return storageControl_; }
    int32_t regionAt(uint64_t address) const { return std::prev(regionMap_.upper_bound(address))->second; }

    trace_ocm_access_t ocmAccessTrace;
    trace_invalid_ocm_region_t invalidRegionTrace;

private:
    void bankMapChanged();

    pv::PVBusMapper* decoder_ = nullptr; // children of the owner
    pv::BusSlave* storage_ = nullptr;
    pv::PVBusMapperControl decoderControl_;
    pv::BusSlaveControl storageControl_; // the store's "control"
    std::array<OcmRegion, kRegions> regions_{};
    std::array<std::vector<OcmRange>, kRegions> ranges_;
    uint32_t allocated_ = 0;
    uint32_t capacity_ = 0;
    uint64_t wholeRegion_ = 0;
    std::map<uint64_t, int32_t> regionMap_{{0, -1}};
};

} // namespace HLN310Interconnect
