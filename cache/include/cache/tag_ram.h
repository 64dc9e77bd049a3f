// Storage of the cache engine: the geometry that maps addresses to entries, the 64-bit tag word
// and the tag and data RAM (one tag, one line of data, one status byte per 16-byte granule and an
// information record per entry), with the regular set/way entries followed by phantom entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "cache/address_range.h"
#include "pv/transaction_attributes.h"

namespace cache {

class GCache;
struct RequestRecord;

// Tag word bits (also the layout of every lookup key).
namespace tag {
constexpr uint64_t Valid = 1ull << 0;
constexpr uint64_t Unique = 1ull << 1;
constexpr uint64_t Dirty = 1ull << 2;
constexpr uint64_t IHittable = 1ull << 56;
constexpr uint64_t OHittable = 1ull << 57;
constexpr unsigned DomainShift = 58;
constexpr uint64_t RMon = 1ull << 60;
constexpr uint64_t WMon = 1ull << 61;
constexpr uint64_t Prefetched = 1ull << 62;
constexpr uint64_t NonSecure = 1ull << 63;
constexpr uint64_t MatchMask = 0x80fffffffffffff9ull;
constexpr uint64_t KeyMask = 0x80fffffffffffff8ull;
constexpr uint64_t LineMask = 0x80fffffffffffff8ull;
inline bool matches(uint64_t t, uint64_t key) { return ((t & MatchMask) ^ (key & KeyMask)) == 1; }
inline uint32_t domain(uint64_t t) { return uint32_t(t >> DomainShift) & 3; }
} // namespace tag

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

struct Geometry {
    uint32_t lineMask = 63;
    uint32_t lineShift = 6;
    uint32_t indexMask = 0;
    uint32_t ways = 1;
    uint32_t sets = 1;
    uint32_t lineLength = 64;

    // Sets must be at least 1 (the factory refuses 0).
    static Geometry make(uint32_t lineLength, uint32_t sets, uint32_t ways);
};

// First and last entry of a set, inclusive (first > last: empty).
struct EntryRange {
    uint32_t first = 1;
    uint32_t last = 0;
    uint32_t set = 0xFFFFFFFFu; // the set's index when the decode gives it
    bool empty() const { return first > last; }
    // First and last in one store: the range is read back as one word, and a word loaded
    // from two narrower stores waits for both to retire.
    void assign(uint32_t f, uint32_t l, uint32_t s) {
        const uint32_t both[2] = {f, l};
        std::memcpy(static_cast<void*>(this), both, sizeof both);
        set = s;
    }
    // The same from the bounds' word, built in a register: the set is stored first, so that the
    // compiler does not pack the word with the one stored before it into a vector store.
    static uint64_t boundsWord(uint64_t f, uint64_t l) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return uint64_t(uint32_t(f)) | uint64_t(uint32_t(l)) << 32;
#else
        return uint64_t(uint32_t(f)) << 32 | uint64_t(uint32_t(l));
#endif
    }
    void assignWord(uint64_t bounds, uint32_t s) {
        set = s;
        std::memcpy(static_cast<void*>(this), &bounds, sizeof bounds);
    }
};
static_assert(std::is_trivially_copyable_v<EntryRange> && offsetof(EntryRange, last) == sizeof(uint32_t),
              "first and last are one word");

// Plain set decode: line address (bit 63 kept, bits 56-62 and the offset cleared) and the set's entries.
uint64_t setIndexRange(const Geometry& g, uint64_t tagged, EntryRange& out);
// Its body, for the hot paths that know the plain decode is the cache's.
inline uint64_t plainLineOf(const Geometry& g, uint64_t tagged) { return tagged & ~(0x7Full << 56) & ~uint64_t(g.lineMask); }
inline uint32_t plainSetOf(const Geometry& g, uint64_t tagged) {
    uint32_t set = (uint32_t(tagged) & g.indexMask) >> g.lineShift;
    return set >= g.sets ? set - g.sets : set;
}
inline uint64_t plainSetIndexRange(const Geometry& g, uint64_t tagged, EntryRange& out) {
    uint64_t line = plainLineOf(g, tagged);
    uint32_t set = plainSetOf(g, tagged);
    uint64_t first = uint64_t(set) * g.ways;
    uint64_t last = first + g.ways - 1;
    if (g.ways == 0 || last > 0xFFFFFFFEull)
        out = EntryRange{};
    else
        out.assign(uint32_t(first), uint32_t(last), set);
    return line;
}

// Set groups of a cache split into slices: each group owns a run of sets, and a target hash
// names the group of an address. The hashed decode picks the set within the address's group.
struct SetGroups {
    struct Group {
        uint32_t baseSet = 0, sets = 0, shift = 0;
        uint64_t setMask = 0;
    };
    std::array<Group, 64> group{};
    uint64_t withSets = 0; // groups that have been given sets
    // Address (56 bits) -> group; null: every address is in group 0.
    std::function<uint32_t(uint64_t)> targetHash;
    uint32_t groupOf(uint64_t address) const { return (targetHash ? targetHash(address & kAddressMask) : 0u) % 64; }
};

// Hashed set decode: the set is the group's base plus the masked index within the group.
uint64_t setIndexRangeHashed(const Geometry& g, const SetGroups& groups, uint64_t tagged, EntryRange& out);

// The range of the line a tag or key names (empty when it would wrap).
inline AddrRange lineRangeOf(uint64_t tagOrKey, uint32_t lineMask) {
    AddrRange r{tagOrKey & tag::LineMask, (tagOrKey & tag::LineMask) | lineMask};
    return r.empty() ? AddrRange{} : r;
}

// Zero-filled storage of trivial elements whose pages the system maps on first touch (large
// arrays), so that the lines a cache never holds cost neither time nor memory. Nothing here
// writes a page that holds only zeros: a reset, a clear or a copy of untouched storage maps none.
class ZeroedBytes {
public:
    ZeroedBytes() = default;
    ~ZeroedBytes() { release(); }
    ZeroedBytes(const ZeroedBytes& o) { *this = o; }
    // The copy writes only the source's pages that hold a non-zero byte.
    ZeroedBytes& operator=(const ZeroedBytes& o);
    // `bytes` zero bytes; the old contents go.
    void reset(size_t bytes);
    // Every byte zero again, the size kept; pages of their own go back to the system.
    void clear();
    void* data() const { return p_; }
    size_t size() const { return bytes_; }
private:
    void release();
    void* p_ = nullptr;
    size_t bytes_ = 0;
    bool mapped_ = false;
};

template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
public:
    void reset(size_t n) {
        bytes_.reset(n * sizeof(T));
        n_ = n;
    }
    void clear() { bytes_.clear(); }
    size_t size() const { return n_; }
    T* data() const { return static_cast<T*>(bytes_.data()); }
    T& operator[](size_t i) const { return data()[i]; }
private:
    ZeroedBytes bytes_;
    size_t n_ = 0;
};

// What sizes a cache's entries: a number of entries of a line length.
class NumberOfCacheEntries_if {
public:
    virtual ~NumberOfCacheEntries_if() = default;
    virtual void setNumberOfCacheEntries(uint32_t lineLength, uint32_t entries) = 0;
};
// Told of an entry whenever a monitor stops watching it: the entry's monitor bits are recomputed.
class update_monitor_if {
public:
    virtual ~update_monitor_if() = default;
    virtual uint64_t updateMonitorBits(uint32_t e) = 0;
};

class TagAndDataRam : public NumberOfCacheEntries_if, public update_monitor_if {
public:
    static constexpr uint32_t kPorts = 48;
    static constexpr uint32_t kMonitorSlots = 48;

    struct EntryInfo {
        int32_t lineUser = -1;
        void* lineRecord = nullptr;
        uint32_t fillAttributes = 0;
        uint32_t fillMaster = 0xFFFFFFFFu;
        uint64_t fillUser = 0;
        uint64_t fillService = 0;
        uint32_t monitorFlags = 0;
        bool grantMonitored = false;
        bool grantPending = false;
        bool hasGrants = false;
        std::array<void*, kPorts> grantObservers{};
    };
    struct EntryView {
        uint64_t* tag;
        uint8_t* data;
        uint8_t* status;
        AddrRange range;
        EntryInfo* info;
    };
    // The engine's exclusive monitor: per slot the entry watched, its master and the load's range.
    struct Monitor {
        uint64_t occupied = 0;
        uint32_t nextVictim = 0;
        std::array<uint32_t, kMonitorSlots> entry;
        std::array<uint32_t, kMonitorSlots> master{};
        std::array<AddrRange, kMonitorSlots> range{};
        Monitor() { entry.fill(kNoEntry); }
    };

    // Sizes the RAM for `entries` entries of `lineLength` bytes, all invalid. Grants on the old
    // data are withdrawn first: upstream ports may still point into it.
    void setNumberOfCacheEntries(uint32_t lineLength, uint32_t entries) final;
    // The cache component's name of the same sizing.
    void resize(uint32_t lineLength, uint32_t entries) { setNumberOfCacheEntries(lineLength, entries); }
    // Every entry invalid, its tag word 0, its record as new; the line bytes stay, stale, as a
    // reset that clears the RAM leaves them.
    void clearTags();

    uint32_t entryCount() const { return phantomEnd; }
    uint32_t lineLength() const { return lineLength_; }
    uint32_t lineMask() const { return lineLength_ ? lineLength_ - 1 : 0; }
    uint64_t tagOf(uint32_t e) const { return tags_[e]; }
    uint64_t& tagRef(uint32_t e) { return tags_[e]; }
    uint8_t* dataOf(uint32_t e) { return &data_[size_t(e) * lineLength_]; }
    uint8_t* statusOf(uint32_t e) { return &status_[size_t(e) * lineLength_]; }
    // Information records are made, a run of kInfoRun at a time, when first asked for.
    EntryInfo& info(uint32_t e) {
        if (!infoMade(e)) makeInfo(e);
        return info_[e];
    }
    bool infoMade(uint32_t e) const { return (infoMade_[e / kInfoRun / 64] >> (e / kInfoRun % 64)) & 1; }
    Monitor& monitor() { return monitor_; }

    // Phantom bookkeeping: regular entries, then phantoms from phantomStart up to phantomEnd (all
    // the entries; set by resize alone), those in use below phantomUsedEnd.
    uint32_t phantomStart = 0;
    uint32_t phantomUsedEnd = 0;
    uint32_t phantomEnd = 0;

    // First match in the set range, then among the used phantom entries; kNoEntry when none.
    // A set's last hit is tried first, and a per-set signature of its lines' addresses lets
    // most misses skip the scan, so the cost stays flat across associativity.
    uint32_t findEntry(uint64_t key, EntryRange set) const { return find<false>(key, set, nullptr); }
    // The cache component's name of the same search (its debug accesses').
    uint32_t findEntryC(uint64_t key, EntryRange set) const { return findEntry(key, set); }
    uint32_t findEntryB(uint64_t key, EntryRange set) const { return findEntry(key, set); }
    // What findEntry finds first without a scan of the set beside its hint (or of the set when
    // it has no lookup aids) and without the phantoms; else kNoEntry.
    uint32_t hintedEntry(uint64_t key, EntryRange set) const {
        if (set.empty()) return kNoEntry;
        const uint32_t s = setOf(set);
        if (s >= hint_.size()) return scanSet(key, set);
        const uint32_t h = hint_[s];
        return h >= set.first && h <= set.last && tag::matches(tags_[h], key) ? h : kNoEntry;
    }
    // What a lookup learnt of its set, so that the same line's copy in the other world is looked
    // for in the same probe (the plain set decode reads no world bit: both copies live in one set).
    struct Probe {
        uint32_t set = 0xFFFFFFFFu; // the set, when it has a hint and a signature
        bool hintIsOwn = false;     // the set's hint is the entry found
        bool otherAbsent = false;   // the set has no line of the other world, and no phantom is used
    };
    uint32_t findEntry(uint64_t key, EntryRange set, Probe& p) const { return find<true>(key, set, &p); }
    // The set's last hit when neither the set nor a phantom can hold the other world's copy of
    // the key's line (what a probe that finds the hint learns as otherAbsent); else kNoEntry.
    uint32_t hintAlone(uint64_t key, uint32_t s) const {
        if (s >= aidSets_ || (worlds_[s] & worldBit(key ^ tag::NonSecure)) || phantomUsedEnd > phantomStart)
            return kNoEntry;
        return hint_[s];
    }
    // findEntry(key ^ world bit, set), after findEntry(key, set, p) found the line, with nothing
    // changed in between.
    uint32_t findOtherWorld(uint64_t key, EntryRange set, const Probe& p) const {
        if (p.otherAbsent) return kNoEntry;
        const uint64_t otherKey = key ^ tag::NonSecure;
        uint32_t e = kNoEntry;
        if (p.set != 0xFFFFFFFFu) {
            // A hint holding this world's copy cannot hold the other's.
            e = p.hintIsOwn ? findBySignature(otherKey, set, p.set) : findInSet(otherKey, set, p.set);
        } else if (!set.empty()) {
            e = scanSet(otherKey, set);
        }
        return e != kNoEntry ? e : findPhantom(otherKey);
    }
    // The last 8-byte read hit of the engine's short paths: the request's operation, line address
    // and attribute word, the policy it was judged under and what its lookup gave. It holds while the entry's
    // tag and its set's last hit are what they were then; a new size or layout forgets it.
    struct ReadHitMemo {
        uint64_t lineStart = 0; // the line's first byte
        uint64_t span = 0;      // the 8-byte reads of the line start below lineStart + span
        // The operation its handler served and the request's attribute word, in a request's
        // order: the two are compared as one word.
        uint32_t operation = 0xFFFFFFFFu;
        uint32_t word = 0;
        uint32_t judged = 0;    // the policy's word the request's checks were made under
        uint64_t tag = 0;       // the entry's tag at the hit
        uint64_t key = 0;
        EntryRange set;
        uint32_t entry = kNoEntry;
        const uint8_t* data = nullptr; // the entry's line
        uint64_t operationAndWord() const {
            static_assert(offsetof(ReadHitMemo, word) == offsetof(ReadHitMemo, operation) + sizeof(uint32_t),
                          "operation and word are one word");
            uint64_t w;
            std::memcpy(&w, &operation, sizeof w);
            return w;
        }
        static uint32_t operationOf(uint64_t operationAndWord) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return uint32_t(operationAndWord);
#else
            return uint32_t(operationAndWord >> 32);
#endif
        }
    };
    const ReadHitMemo& readHitMemo() const { return memo_.m; }
    // Kept only when the hit is its set's last hit (the lookup's own answer); else forgotten.
    void noteReadHit(const ReadHitMemo& m) {
        if (m.set.set < hint_.size() && hint_[m.set.set] == m.entry) memo_.m = m;
        else memo_.m = ReadHitMemo{};
    }
    bool memoStillHolds(const ReadHitMemo& m) const { return tags_[m.entry] == m.tag && hint_[m.set.set] == m.entry; }

    // The set/way layout the lookup aids follow (entries below phantomStart).
    void setLayout(uint32_t ways);
    // Sizes the RAM as setNumberOfCacheEntries does, `regular` set/way entries first, and lays
    // them out in `ways`: the lines are all gone, so no entry needs noting.
    void layOutEntries(uint32_t lineLength, uint32_t regular, uint32_t phantoms, uint32_t ways);
    // Rebuilds the signature of the entry's set after the entry lost its line.
    void refreshSignature(uint32_t e);
    EntryView entryView(uint32_t e);
    void setEntry(uint32_t e, bool dirty, bool unique, uint64_t key, uint32_t attributes, uint32_t master = 0xFFFFFFFFu);
    // A line filled into e: its tag from `tag` with the state given, and the access's attributes.
    void installLine(uint32_t e, bool dirty, bool unique, uint64_t tag, const pv::TransactionAttributes& attributes) {
        setEntry(e, dirty, unique, tag, attributes.attributeWord, attributes.masterId);
    }
    // A debugger's tag, as given: the line's metadata and records stay as they are, and the lookup
    // aids learn the line.
    void pokeTag(uint32_t e, uint64_t t) {
        tags_[e] = t;
        noteValid(e);
    }
    void setWriteMonitored(uint32_t e);
    void setWriteMonitoredB(uint32_t e) { setWriteMonitored(e); }
    uint64_t updateMonitorBits(uint32_t e) final;
    // A write into the request's entry: unless `skip`, clears the reservations the owner's rules
    // say it clears (a far atomic by the atomic rule, any other store by the store rule), each
    // with the owner's notifications, counts the pass and recomputes the entry's monitor bits
    // when one went. OK.
    pv::Tx_Result updateMonitorsAfterWrite(GCache& owner, const RequestRecord& r, bool skip = false);
    // The same for a store that hits a line (the cache component's name for it).
    pv::Tx_Result clearMonitorsOnStore(GCache& owner, const RequestRecord& r) {
        return updateMonitorsAfterWrite(owner, r, false);
    }
    // The same when the request's entry is write-monitored; nothing otherwise. OK.
    pv::Tx_Result clearReservationsOnWrite(GCache& owner, const RequestRecord& r);
    // A far atomic performed on the request's hit entry: Dirty when it changed the line, the
    // reservations it breaks cleared.
    pv::Tx_Result writeRequestIntoEntry(GCache& owner, RequestRecord& r);
    // The request's bytes of its entry's line, with the direct-access window the entry allows.
    pv::Tx_Result readEntryIntoRequestWithWindow(GCache& owner, RequestRecord& r);
    // Most lines are not granted: the test stays inline, the withdrawal out of line.
    void resolvePrefetchedD(uint32_t e) { resolvePrefetched(e); }
    void resolvePrefetchedB(uint32_t e) { resolvePrefetched(e); }
    void resolvePrefetched(uint32_t e) {
        if ((tags_[e] & (tag::Valid | tag::Prefetched)) == (tag::Valid | tag::Prefetched)) withdrawPrefetched(e);
    }
    // One trace source that must see every access to a cached line starts (or, `decrement`,
    // stops) listening: no line is marked prefetched while any listens, and every prefetched
    // line is resolved when the count leaves or reaches zero.
    // The activation hook of the five prefetch-blocking sources, the engine its context; the
    // general cache's name for it.
    static void prefetchPreventionChanged(void* engine, bool inactive);
    static void adjustPrefetchBlockers(void* engine, bool inactive) { prefetchPreventionChanged(engine, inactive); }
    void changePrefetchObserverCount(bool decrement) {
        const bool before = prefetchPreventers != 0;
        prefetchPreventers += decrement ? -1 : 1;
        if (before != (prefetchPreventers != 0))
            for (uint32_t e = 0; e < phantomEnd; ++e) resolvePrefetched(e);
    }
    // The sources of those five that listen now.
    int32_t prefetchPreventers = 0;
    int32_t prefetchBlockerCount() const { return prefetchPreventers; }
    void clearStatusChangeBits(uint32_t e);
    // Withdraws every direct-access grant and forgets it. Only entries whose records were made
    // can hold one, so the storage of the others stays untouched.
    void forgetGrants();

    // Grant withdrawal: (port, observer, line range) for each port that held one.
    std::function<void(uint32_t, void*, AddrRange)> withdrawGrant;
    // The range told carries 56 address bits only (empty: 1 to 0).
    bool grantRangesWithoutWorld = false;

private:
    void withdrawPrefetched(uint32_t e);
    static uint64_t signatureBit(uint64_t key) {
        return uint64_t(1) << ((((key & tag::LineMask) >> 6) * 0x9E3779B97F4A7C15ull) >> 58);
    }
    // One body for both lookups, so that the plain one compiles as straight as it always did.
    template <bool kProbing>
    uint32_t find(uint64_t key, EntryRange set, Probe* p) const {
        const uint64_t* t = tags_.data();
        if constexpr (kProbing) *p = Probe{};
        if (!set.empty()) {
            uint32_t s = setOf(set);
            if (s < hint_.size()) {
                if constexpr (kProbing) p->set = s;
                uint32_t h = hint_[s];
                if (h >= set.first && h <= set.last && tag::matches(t[h], key)) return foundInSet<kProbing>(p, key, h);
                if (signature_[s] & signatureBit(key)) {
                    for (uint32_t e = set.first; e <= set.last; ++e)
                        if (tag::matches(t[e], key)) {
                            hint_[s] = e;
                            return foundInSet<kProbing>(p, key, e);
                        }
                }
            } else {
                for (uint32_t e = set.first; e <= set.last; ++e)
                    if (tag::matches(t[e], key)) return e;
            }
        }
        for (uint32_t e = phantomStart; e < phantomUsedEnd; ++e)
            if (tag::matches(t[e], key)) return e;
        return kNoEntry;
    }
    // The entry found in the probe's set is the set's hint; the set's worlds tell whether the
    // other world's copy can be there.
    template <bool kProbing>
    uint32_t foundInSet(Probe* p, uint64_t key, uint32_t e) const {
        if constexpr (kProbing) {
            p->hintIsOwn = true;
            p->otherAbsent = !(worlds_[p->set] & worldBit(key ^ tag::NonSecure)) && phantomUsedEnd <= phantomStart;
        }
        return e;
    }
    uint32_t setOf(EntryRange set) const { return set.set != 0xFFFFFFFFu ? set.set : (ways_ ? set.first / ways_ : 0); }
    // The set's last hit, then (when the signature allows the line) a scan that becomes the hint.
    uint32_t findInSet(uint64_t key, EntryRange set, uint32_t s) const {
        const uint32_t h = hint_[s];
        if (h >= set.first && h <= set.last && tag::matches(tags_[h], key)) return h;
        return findBySignature(key, set, s);
    }
    uint32_t findBySignature(uint64_t key, EntryRange set, uint32_t s) const {
        if (!(signature_[s] & signatureBit(key))) return kNoEntry;
        const uint64_t* t = tags_.data();
        for (uint32_t e = set.first; e <= set.last; ++e)
            if (tag::matches(t[e], key)) {
                hint_[s] = e;
                return e;
            }
        return kNoEntry;
    }
    uint32_t scanSet(uint64_t key, EntryRange set) const {
        const uint64_t* t = tags_.data();
        for (uint32_t e = set.first; e <= set.last; ++e)
            if (tag::matches(t[e], key)) return e;
        return kNoEntry;
    }
    uint32_t findPhantom(uint64_t key) const {
        const uint64_t* t = tags_.data();
        for (uint32_t e = phantomStart; e < phantomUsedEnd; ++e)
            if (tag::matches(t[e], key)) return e;
        return kNoEntry;
    }
    // Bit 0: the set has held a secure line since its aids were last rebuilt, bit 1: a non-secure one.
    static uint8_t worldBit(uint64_t key) { return uint8_t(1u << (key >> 63)); }
    void noteValid(uint32_t e) {
        if (ways_ && e < phantomStart) {
            const uint32_t s = setOfEntry(e);
            if (s < signature_.size()) {
                signature_[s] |= signatureBit(tags_[e]);
                worlds_[s] |= worldBit(tags_[e]);
                // A second copy of the hinted line in an earlier way (a debugger's write) is the
                // one a scan would find first.
                const uint32_t h = hint_[s];
                if (h != kNoEntry && h > e && tag::matches(tags_[h], tags_[e])) hint_[s] = e;
            }
        }
    }
    // The set of entry e (ways_ not 0): a shift where the ways are a power of two, as they
    // mostly are; a division costs more than the rest of a line's install.
    uint32_t setOfEntry(uint32_t e) const { return waysShift_ >= 0 ? e >> waysShift_ : e / ways_; }

    // Trace sources listening that must see every access to a cached line.
    uint32_t ways_ = 0;
    int32_t waysShift_ = -1; // log2 of ways_ when it is a power of two, else -1
    std::vector<uint64_t> signature_;
    std::vector<uint8_t> worlds_; // per set, as the signature
    mutable std::vector<uint32_t> hint_;
    uint32_t aidSets_ = 0; // the sets the three aids above cover
    uint32_t lineLength_ = 0;
    static constexpr uint32_t kInfoRun = 16;
    void makeInfo(uint32_t e);
    void setAids(uint32_t ways);
    // No monitor slot, lookup aid or memo names a line any more.
    void forgetLines();

    // A copy of the RAM starts with no memo: the memo points into this RAM's data.
    struct MemoSlot {
        ReadHitMemo m;
        MemoSlot() = default;
        MemoSlot(const MemoSlot&) {}
        MemoSlot& operator=(const MemoSlot&) {
            m = ReadHitMemo{};
            return *this;
        }
    } memo_;
    ZeroedArray<uint64_t> tags_;
    ZeroedArray<uint8_t> data_;
    ZeroedArray<uint8_t> status_;
    ZeroedArray<EntryInfo> info_;       // valid in the runs infoMade_ marks
    std::vector<uint64_t> infoMade_;    // a bit per run of kInfoRun records
    Monitor monitor_;
};

} // namespace cache
