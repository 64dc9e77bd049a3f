/*
 * Gives address regions their own slices of one on-chip store and steers bus accesses into them.
 * createOcmComponents puts a bus decoder in front of the store; for a page the decoder asks about,
 * remapOcmAccess looks up the region in regionMap_ and answers with a store offset or the abort
 * sink. A region marked by markOcmRegion is mapped whole, repeating over its slice, while in other
 * regions only ranges accepted by addRange are mapped. defineOcmRegion hands out slices in call
 * order, and resetAllRegions takes them back. With a capacity of zero neither decoder nor store is
 * made.
 */
#include "hln310/ocm.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "pv/bus_slave.h"

namespace HLN310Interconnect {

void simple_ocm::trace_ocm_access_t::defineFields() {
    defaultNameAndDescription("HLN310_OCM_Routing",
                              "DISPLAY Access to memory location %{ADDR} is routed to OCM offset %{OFFSET}.");
    // The widths of 8 and 4 bytes match the fireU64U32 call in remapOcmAccess.
    addField("ADDR", "Address of memory location being accessed.", 0, 8);
    addField("OFFSET", "OFFSET in OCM memory location to which access is routed.", 0, 4);
}

void simple_ocm::trace_invalid_ocm_region_t::defineFields() {
    defaultNameAndDescription("HLN310_Invalid_OCM_Region",
                              "DISPLAY OCM region %{OCM_REGION_START}-%{OCM_REGION_END} does not belong to Cache region "
                              "%{CACHE_REGION_START}-%{CACHE_REGION_END}.");
    // The fields stand in the order of the arguments that addRange passes to fire.
    addField("CACHE_REGION_START", "Start Address of memory location that belongs to the Cache.", 0, 8);
    addField("CACHE_REGION_END", "End Address of memory location that belongs to the Cache.", 0, 8);
    addField("OCM_REGION_START", "Start Address of OCM region.", 0, 8);
    addField("OCM_REGION_END", "End Address of OCM region.", 0, 8);
}

simple_ocm::simple_ocm() {
    ocmAccessTrace.defineFields();
    invalidRegionTrace.defineFields();
}

simple_ocm::~simple_ocm() = default;

void simple_ocm::createOcmComponents(mfw::ComponentBase& owner, mfw::SimulationContext* context, uint32_t capacity,
                                     const ChildAdopter& adopt) {
    capacity_ = capacity;
    if (!capacity)
        return;
    auto join = [&](const std::string& instance, mfw::ComponentBase* child) { adoptChild(owner, adopt, instance, child); };
    const std::string prefix = owner.getHierarchicalName() + ":";
    mfw::QZSComponentFactory* f = pv::makePVBusMapperFactory();
    decoder_ = static_cast<pv::PVBusMapper*>(f->instantiate(prefix + "ocm_decoder", context, mfw::Params()));
    f->release();
    decoder_->control.connectTo(decoderControl_);
    join("ocm_decoder", decoder_);
    storage_ = pv::BusSlave::create(prefix + "bus_slave_ocm", context, capacity, 3);
    join("bus_slave_ocm", storage_);
    storageControl_.connectTo(storage_->findPort("control"));
    storageControl_.setAccess(0, capacity, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    decoder_->masterPort(0).connectTo(storage_->pvbus_s);
    // The lambda keeps this, so the object must stay at its address while the decoder can still
    // call it.
    decoderControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remapOcmAccess(r); });
}

pv::Bus* simple_ocm::input() { return decoder_ ? &decoder_->slavePort(0) : nullptr; }

void simple_ocm::registerTraceSources(mfw::ComponentTrace& set) {
    set.addTraceSource(&ocmAccessTrace);
    set.addTraceSource(&invalidRegionTrace);
}

void simple_ocm::bankMapChanged() {
    if (decoder_)
        decoderControl_.allBusMapChanging();
}

// Lays region r over start..last, both included, and gives it the next free slice. nextFree is not
// set here: clearRanges moves it to the new storageBase, so it has to run before addRange hands
// out space.
void simple_ocm::defineOcmRegion(uint32_t r, uint64_t start, uint64_t last, uint32_t size) {
    if (!capacity_ || r >= kRegions || last < start)
        return;
    if (uint64_t(allocated_) + size > capacity_)
        return; // no room left: nothing changes
    // The range takes r; the values either side stay. Keys are not merged.
    const int32_t value = int32_t(r);
    const int32_t g = regionAt(start);
    // last + 1 would wrap to 0 here, so there is no following run to keep and the later keys
    // simply go.
    if (last == ~uint64_t(0)) {
        regionMap_.erase(regionMap_.upper_bound(start), regionMap_.end());
    } else {
        // The value after the range is read before the erase, which may remove the key that
        // supplies it.
        const int32_t h = regionAt(last + 1);
        regionMap_.erase(regionMap_.upper_bound(start), regionMap_.upper_bound(last + 1));
        if (h != value)
            regionMap_[last + 1] = h;
    }
    if (g != value)
        regionMap_[start] = value;
    // The mask covers size rounded up to a power of two: 0x300000 gives m = 0x400000 and a mask of
    // 0x3FFFFF. The shift is 64 bits wide because a size above 2^31 shifts by 32. Size 0 gives
    // mask 0.
    const uint32_t m = (size & (size - 1)) == 0 ? (size ? size : 1) : uint32_t(uint64_t(1) << (32 - __builtin_clz(size)));
    OcmRegion& R = regions_[r];
    R.sizeMask = m - 1;
    R.size = size;
    R.storageBase = allocated_;
    allocated_ += size;
}

void simple_ocm::addRange(uint32_t r, uint64_t start, uint32_t size) {
    if (!capacity_ || r >= kRegions || !regions_[r].size)
        return;
    // A range of no bytes ends the byte before its start: inside the region it is kept, empty.
    const uint64_t last = start + size - 1;
    const bool wraps = size && last < start;
    if (regionAt(start) != int32_t(r) || regionAt(last) != int32_t(r) || wraps) {
        // The trace reports the first run of region r in the map, or 0 and 0 when it has none.
        uint64_t cacheStart = 0, cacheEnd = 0;
        for (auto it = regionMap_.begin(); it != regionMap_.end(); ++it)
            if (it->second == int32_t(r)) {
                auto next = std::next(it);
                cacheStart = it->first;
                cacheEnd = next == regionMap_.end() ? ~uint64_t(0) : next->first - 1;
                break;
            }
        invalidRegionTrace.fire(cacheStart, cacheEnd, start, last);
        return;
    }
    std::vector<OcmRange>& list = ranges_[r];
    for (const OcmRange& x : list)
        if (x.start <= start && start < x.end)
            return;
    OcmRegion& R = regions_[r];
    // Space is taken in order and comes back only as a whole. In a slice of 0x10000 with 0x8000
    // used, a range of 0x9000 is dropped without a trace.
    if (uint64_t(R.nextFree - R.storageBase) + size > R.size)
        return;
    list.push_back({start, start + size, R.nextFree});
    R.nextFree += size;
}

bool simple_ocm::isOcmPage(uint64_t address) {
    if (!capacity_)
        return false;
    const int32_t r = regionAt(address);
    if (r < 0 || r >= int32_t(kRegions))
        return false;
    if (isOcmRegion(uint32_t(r)))
        return true;
    // The 4 KB from address on must lie in one range. The address is not rounded down here as it
    // is in remapOcmAccess, so pass the base of a page.
    for (const OcmRange& x : ranges_[r])
        if (x.start <= address && address + 0x1000 <= x.end)
            return true;
    return false;
}

unsigned simple_ocm::remapOcmAccess(pv::RemapRequest& request) {
    const uint64_t page = request.address & ~uint64_t(0xFFF);
    const int32_t r = regionAt(page);
    if (r < 0 || r >= int32_t(kRegions))
        return pv::REMAP_TO_ABORT_SINK;
    const OcmRegion& R = regions_[r];
    uint32_t off = 0;
    if (isOcmRegion(uint32_t(r))) {
        if (!R.size)
            return pv::REMAP_TO_ABORT_SINK; // a region of no bytes holds no page
        // Addresses repeat over the slice. With size 0x300000 and storageBase 0x200000, page
        // 0x80500000 leaves remainder 0x100000 and goes to offset 0x300000. The mask is used only
        // for powers of two, where it equals the remainder.
        off = uint32_t((R.size & (R.size - 1)) == 0 ? (page & R.sizeMask) : page % R.size) + R.storageBase;
    } else {
        const OcmRange* hit = nullptr;
        for (const OcmRange& x : ranges_[r])
            if (x.start <= page && page + 0x1000 <= x.end) {
                hit = &x;
                break;
            }
        if (!hit)
            return pv::REMAP_TO_ABORT_SINK;
        off = uint32_t(hit->storageOffset + (page - hit->start));
    }
    request.outgoingPage = off;
    ocmAccessTrace.fireU64U32(page, off);
    return 0;
}

// Frees the region's whole slice for new ranges; its place in regionMap_ and its storageBase stay.
void simple_ocm::clearRanges(uint32_t r) {
    if (!capacity_ || r >= kRegions)
        return;
    ranges_[r].clear();
    bankMapChanged();
    regions_[r].nextFree = regions_[r].storageBase;
}

void simple_ocm::resetAllRegions() {
    if (!capacity_)
        return;
    regions_.fill(OcmRegion());
    for (auto& list : ranges_)
        list.clear();
    allocated_ = 0;
    regionMap_.clear();
    // One key at 0 with -1 puts the whole address space in no region. The marks in wholeRegion_
    // are left as they are.
    regionMap_[0] = -1;
    bankMapChanged();
}

uint64_t simple_ocm::readOcmWord(uint32_t r, uint32_t offset) {
    if (!capacity_ || !storage_ || r >= kRegions || offset >= regions_[r].size)
        return 0;
    // A word that begins inside the slice is read whole, on into the next slice; the bytes past
    // the end of the store read as 0, since the store has no host bytes there.
    uint8_t bytes[8] = {};
    uint64_t address = uint64_t(regions_[r].storageBase) + offset;
    // More than one pass is needed when the word crosses from one host block to the next; limit is
    // the address where the current block ends.
    for (uint32_t done = 0; done < 8;) {
        uint64_t limit = 0;
        const uint8_t* p = address < capacity_ ? storageControl_.getReadStorage(address, &limit) : nullptr;
        if (!p || limit <= address)
            break;
        const uint32_t n = uint32_t(std::min<uint64_t>(8 - done, limit - address));
        std::memcpy(bytes + done, p, n);
        done += n;
        address += n;
    }
    uint64_t v = 0;
    // The byte at the lowest address becomes the lowest byte of the result: 78 56 34 12 and four
    // zeros give 0x12345678.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | bytes[i];
    return v;
}

std::string simple_ocm::describeRanges() {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (uint32_t r = 0; r < kRegions; ++r)
        for (const OcmRange& x : ranges_[r])
            if (!isOcmRegion(r)) // a whole region's pages are all on-chip memory: no range to list
                out << "\n 0x" << std::setw(16) << x.start << " - 0x" << std::setw(16) << x.end - 1 << " = 0x"
                    << std::setw(0) << x.storageOffset;
    return out.str();
}

void simple_ocm::markOcmRegion(uint32_t r, bool on) {
    if (r >= kRegions)
        return;
    wholeRegion_ = on ? wholeRegion_ | uint64_t(1) << r : wholeRegion_ & ~(uint64_t(1) << r);
}

bool simple_ocm::isOcmRegion(uint32_t r) { return r < kRegions && (wholeRegion_ >> r & 1) != 0; }

uint32_t simple_ocm::ocmWays(uint32_t r) { return r < kRegions ? regions_[r].ocmWayCount : 0; }

void simple_ocm::setOcmWays(uint32_t r, uint32_t ways) {
    if (r < kRegions)
        regions_[r].ocmWayCount = ways;
}

} // namespace HLN310Interconnect
