/*
 * Keeps the cache's tags, line data, status bytes and entry info in zero-filled storage, and works
 * out which entries an address can occupy. A zero tag is not valid, so resizing or zeroing the
 * tags empties the cache; forgetLines then drops the monitor, the per-set aids and the read memo
 * that described the old lines. Those aids cover the regular entries only and are rebuilt from the
 * valid tags. Prefetched grants have to be resolved or withdrawn while their tag and info still
 * exist, which is why the bulk operations do that first.
 */
#include "cache/tag_ram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cache {

namespace {
// Below this, the allocator's zeroed blocks; above, pages of their own.
constexpr size_t kMapFrom = 64 * 1024;
} // namespace

// The length must still be the mapped one when munmap runs, so the fields are reset afterwards. A
// second call then frees null, which does nothing.
void ZeroedBytes::release() {
    if (mapped_)
        munmap(p_, bytes_);
    else
        std::free(p_);
    p_ = nullptr;
    bytes_ = 0;
    mapped_ = false;
}

// Leaves a block of the given size that reads as zero. A mapping of the same size is reused.
// Otherwise the old block goes before the new one is requested, so if the allocation throws, the
// object is left empty.
void ZeroedBytes::reset(size_t bytes) {
    if (mapped_ && bytes == bytes_) {
        clear();
        return;
    }
    release();
    if (bytes == 0) return;
    if (bytes >= kMapFrom) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        p_ = p;
        mapped_ = true;
    } else {
        p_ = std::calloc(bytes, 1);
        if (!p_) throw std::bad_alloc();
    }
    bytes_ = bytes;
}

void ZeroedBytes::clear() {
    if (!bytes_) return;
    // A private anonymous mapping reads as zero pages again once its pages are dropped.
    if (!mapped_ || madvise(p_, bytes_, MADV_DONTNEED) != 0) std::memset(p_, 0, bytes_);
}

namespace {
// Words are read through memcpy because p need not be aligned. A length of 20 is tested as two
// words and four single bytes.
bool allZero(const unsigned char* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i) any |= p[i];
    return any == 0;
}
} // namespace

ZeroedBytes& ZeroedBytes::operator=(const ZeroedBytes& o) {
    // Without this test reset would zero the source before it is copied.
    if (this == &o) return *this;
    reset(o.bytes_);
    if (!bytes_) return *this;
    if (!mapped_) {
        std::memcpy(p_, o.p_, bytes_);
        return *this;
    }
    // The new pages read as zero: only the source's pages that hold data are written. Reading an
    // untouched source page maps the shared zero page, which costs no memory.
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const auto* from = static_cast<const unsigned char*>(o.p_);
    auto* to = static_cast<unsigned char*>(p_);
    for (size_t at = 0; at < bytes_; at += page) {
        const size_t n = std::min(page, bytes_ - at);
        if (!allZero(from + at, n)) std::memcpy(to + at, from + at, n);
    }
    return *this;
}

// Builds the info of the whole run that holds e, cut short at phantomEnd, and marks the run as
// made. Calling it for a run already made would overwrite the info in use there.
void TagAndDataRam::makeInfo(uint32_t e) {
    const uint32_t run = e / kInfoRun;
    for (uint32_t i = run * kInfoRun; i < (run + 1) * kInfoRun && i < phantomEnd; ++i) new (&info_[i]) EntryInfo{};
    infoMade_[run / 64] |= uint64_t(1) << (run % 64);
}

// The mask and shift need a line length that is a power of two: 64 gives mask 63 and shift 6.
Geometry Geometry::make(uint32_t lineLength, uint32_t sets, uint32_t ways) {
    Geometry g;
    g.lineLength = lineLength;
    g.lineMask = lineLength - 1;
    g.lineShift = 0;
    for (uint32_t m = g.lineMask; m; m >>= 1) ++g.lineShift;
    g.sets = sets;
    g.ways = ways;
    if (sets && (sets & (sets - 1)) == 0) {
        // With 256 sets and 64-byte lines this is 255 << 6 = 0x3FC0.
        g.indexMask = (sets - 1) << g.lineShift;
    } else {
        // The loop reduces h to the highest set bit of the count: 12 sets give h = 8 and the mask
        // 15 << 6 = 0x3C0. Such a mask can also yield indexes 12 to 15, which are past the last
        // set.
        uint32_t h = sets;
        while (h & (h - 1)) h &= h - 1;
        g.indexMask = (2 * h - 1) << g.lineShift;
    }
    return g;
}

uint64_t setIndexRange(const Geometry& g, uint64_t tagged, EntryRange& out) {
    return plainSetIndexRange(g, tagged, out);
}

// Returns the line address with the world bit kept, and puts the entries of its set in out, or an
// empty range. Within the group the index comes from the low 32 bits of the address only.
uint64_t setIndexRangeHashed(const Geometry& g, const SetGroups& groups, uint64_t tagged, EntryRange& out) {
    const uint32_t id = groups.groupOf(tagged);
    const SetGroups::Group& grp = groups.group[id];
    uint64_t line = tagged & ~(0x7Full << 56) & ~uint64_t(g.lineMask);
    // A group given no sets has mask 0: all its lines share the group's base set.
    uint64_t index = (uint64_t(uint32_t(tagged)) & grp.setMask) >> grp.shift;
    // With base set 32, index 5 and 4 ways the set is 37 and its entries are 148 to 151, both ends
    // included. The 64-bit sums keep large values from wrapping before they are tested below.
    uint64_t set = uint64_t(grp.baseSet) + index;
    uint64_t first = set * g.ways, last = first + g.ways - 1;
    // A set past the RAM (a base or mask the groups were set up with) holds nothing.
    if (g.ways == 0 || set >= g.sets || last > 0xFFFFFFFEull)
        out = EntryRange{};
    else
        out.assign(uint32_t(first), uint32_t(last), uint32_t(set));
    return line;
}

void TagAndDataRam::setNumberOfCacheEntries(uint32_t lineLength, uint32_t entries) {
    // Runs before anything is resized, while phantomEnd, the tags and the info still describe the
    // old entries.
    for (uint32_t e = 0; e < phantomEnd; ++e) resolvePrefetched(e);
    lineLength_ = lineLength;
    phantomEnd = entries;
    // Zero pages, touched only by the lines the cache comes to hold.
    tags_.reset(entries);
    data_.reset(size_t(entries) * lineLength);
    status_.reset(size_t(entries) * lineLength);
    info_.reset(entries);
    // One word covers 64 runs, rounded up. Zero marks each run as not yet made, to match the info
    // just zeroed.
    infoMade_.assign((entries + kInfoRun * 64 - 1) / (kInfoRun * 64), 0);
    forgetLines();
}

void TagAndDataRam::clearTags() {
    for (uint32_t e = 0; e < phantomEnd; ++e) resolvePrefetched(e);
    tags_.clear();
    info_.clear();
    infoMade_.assign(infoMade_.size(), 0);
    forgetLines();
}

void TagAndDataRam::forgetLines() {
    monitor_ = Monitor{};
    signature_.assign(signature_.size(), 0);
    worlds_.assign(worlds_.size(), 0);
    hint_.assign(hint_.size(), kNoEntry);
    memo_.m = ReadHitMemo{};
}

void TagAndDataRam::setLayout(uint32_t ways) {
    setAids(ways);
    for (uint32_t e = 0; e < phantomStart && ways; ++e)
        if (tags_[e] & tag::Valid) noteValid(e);
}

void TagAndDataRam::setAids(uint32_t ways) {
    ways_ = ways;
    // For 4 ways the shift is 2; for 6, or for none, -1 says that there is no shift to use.
    waysShift_ = ways && (ways & (ways - 1)) == 0 ? __builtin_ctz(ways) : -1;
    uint32_t sets = ways ? phantomStart / ways : 0;
    signature_.assign(sets, 0);
    worlds_.assign(sets, 0);
    hint_.assign(sets, kNoEntry);
    aidSets_ = sets;
    memo_.m = ReadHitMemo{};
}

void TagAndDataRam::layOutEntries(uint32_t lineLength, uint32_t regular, uint32_t phantoms, uint32_t ways) {
    setNumberOfCacheEntries(lineLength, regular + phantoms);
    // Phantom entries follow the regular ones, and their used range starts empty. setAids reads
    // phantomStart to count the sets, so this has to come first.
    phantomStart = phantomUsedEnd = regular;
    setAids(ways);
}

// Clears the set's summary and builds it again from its valid ways, which drops what a line no
// longer there had added. Entries from phantomStart on belong to no set and are left out.
[[gnu::hot]] void TagAndDataRam::refreshSignature(uint32_t e) {
    if (!ways_ || e >= phantomStart || setOfEntry(e) >= signature_.size()) return;
    const uint32_t s = setOfEntry(e);
    signature_[s] = 0;
    worlds_[s] = 0;
    for (uint32_t x = s * ways_; x < (s + 1) * ways_; ++x)
        if (tags_[x] & tag::Valid) noteValid(x);
}

TagAndDataRam::EntryView TagAndDataRam::entryView(uint32_t e) {
    return EntryView{&tags_[e], dataOf(e), statusOf(e), lineRangeOf(tags_[e], lineMask()), &info(e)};
}

void TagAndDataRam::clearStatusChangeBits(uint32_t e) {
    // Eight status bytes a word: a byte store could alias lineLength_, which kept the loop
    // from being widened.
    uint8_t* s = statusOf(e);
    const uint32_t n = lineLength_;
    uint32_t i = 0;
    // The usual line, at a known length: the loop is laid out without its tests.
    if (n == 64) {
        for (; i < 64; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            // Clears bits 4 and 6 of each status byte and keeps the rest, so 0x5F becomes 0x0F.
            w &= 0xafafafafafafafafull;
            std::memcpy(s + i, &w, 8);
        }
        return;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        w &= 0xafafafafafafafafull;
        std::memcpy(s + i, &w, 8);
    }
    for (; i < n; ++i) s[i] &= 0xaf;
}

[[gnu::hot]] void TagAndDataRam::setEntry(uint32_t e, bool dirty, bool unique, uint64_t key, uint32_t attributes, uint32_t master) {
    if (!dirty) clearStatusChangeBits(e);
    // The mask drops bits 62:60, 2 and 0 of the key. A monitor bit, which updateMonitorBits keeps
    // at bit 61, is therefore not carried into the new entry.
    uint64_t t = (key & 0x8ffffffffffffffaull) | tag::Valid | (dirty ? tag::Dirty : 0);
    t = (t & ~tag::Unique) | (unique ? tag::Unique : 0);
    tags_[e] = t;
    EntryInfo& in = info(e);
    in.fillAttributes = attributes;
    in.fillMaster = master;
    noteValid(e);
}

void TagAndDataRam::setWriteMonitored(uint32_t e) {
    if ((tags_[e] & tag::Prefetched) && info(e).hasGrants) resolvePrefetched(e);
    tags_[e] |= tag::WMon;
}

// Works out the monitor bits afresh from the reservations and the entry's info, and returns the
// new tag. The loop ends past the highest occupied slot: with slots 0 and 2 in use it visits 0 to
// 2 and skips 1. A g of 2 shifted by 60 sets bit 61, and 0 clears both monitor bits.
uint64_t TagAndDataRam::updateMonitorBits(uint32_t e) {
    uint64_t g = 0;
    for (uint32_t s = 0; s < kMonitorSlots && (monitor_.occupied >> s); ++s)
        if (((monitor_.occupied >> s) & 1) && monitor_.entry[s] == e) g = 2;
    if (info(e).grantMonitored || info(e).monitorFlags) g = 2;
    if (g && (tags_[e] & tag::Prefetched)) resolvePrefetched(e);
    tags_[e] = (tags_[e] & ~(tag::RMon | tag::WMon)) | (g << 60);
    return tags_[e];
}

void TagAndDataRam::forgetGrants() {
    // Only runs marked as made are visited. Each pass takes the lowest set bit and then clears it;
    // bit 3 of word 1 is run 67.
    for (size_t w = 0; w < infoMade_.size(); ++w)
        for (uint64_t runs = infoMade_[w]; runs; runs &= runs - 1) {
            const uint32_t run = uint32_t(w * 64 + unsigned(__builtin_ctzll(runs)));
            for (uint32_t e = run * kInfoRun; e < (run + 1) * kInfoRun && e < phantomEnd; ++e) {
                resolvePrefetched(e);
                EntryInfo& in = info_[e];
                in.grantMonitored = in.grantPending = in.hasGrants = false;
                in.grantObservers.fill(nullptr);
                if (tags_[e] & tag::Prefetched) tags_[e] &= ~tag::Prefetched;
            }
        }
}

void TagAndDataRam::withdrawPrefetched(uint32_t e) {
    uint64_t& t = tags_[e];
    t &= ~tag::Prefetched;
    EntryInfo& in = info(e);
    // Read now, because the loop below clears the flag.
    bool monitored = in.grantMonitored;
    AddrRange range = lineRangeOf(t, lineMask());
    if (grantRangesWithoutWorld)
        range = range.empty() ? AddrRange{1, 0} : AddrRange{range.start & kAddressMask, range.end & kAddressMask};
    for (uint32_t p = 0; p < kPorts; ++p) {
        // Flags and pointer are cleared before the callback, so one that looks at this entry again
        // finds the grant gone.
        in.grantMonitored = in.grantPending = in.hasGrants = false;
        void* observer = in.grantObservers[p];
        in.grantObservers[p] = nullptr;
        if (observer && withdrawGrant) withdrawGrant(p, observer, range);
    }
    // Comes after the flag is cleared, so the bit stays set only if a reservation or other monitor
    // flags still hold it.
    if (monitored) updateMonitorBits(e);
}

} // namespace cache
