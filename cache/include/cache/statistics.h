// What the engine counts and the seventeen trace sources of its statistics object, in their
// registration order. Five of them forbid direct-access grants while subscribed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mfw/activation_flag.h"
#include "mfw/trace_source.h"

namespace mfw {
class ComponentTrace;
}

namespace cache {

struct stats_t {
    uint32_t perOperation[24] = {};
    uint32_t snoops = 0;
    uint32_t readsAnsweredUpstream = 0;
    uint32_t readUniqueFromUniqueCopy = 0, readUniquePassedDirty = 0, readUniquePassedClean = 0,
             readUniqueFetched = 0;
    // ReadUnique hits: on a Unique line, a dirty one, a clean one passed dirty upstream, a clean one.
    uint32_t readUniqueHitUnique = 0, readUniqueHitDirty = 0, readUniqueHitPassedDirty = 0, readUniqueHitClean = 0;
    uint32_t verboseMessages = 0;
    uint32_t writeUniqueFoundDirty = 0, writeUniqueNoDirty = 0;
    uint32_t failedDownstream = 0, failedWriteBacks = 0, failedMaintenanceWriteBacks = 0;
    uint32_t writeBacks = 0, cleanEvictions = 0;
    uint32_t lineFills = 0;
    uint32_t monitorClearedByEviction = 0, monitorEvictions = 0;
    uint32_t mixedAttributeLines = 0;
    // Lookups that found the other world's copy of the line too, one of the two dirty.
    uint32_t otherWorldDirtyHits = 0;
    // The page-attribute check: mismatches reported and the cached lines listed with them.
    uint32_t pageMismatches = 0, pageMismatchLines = 0;
    // Requests that found no way to allocate into and went past the cache.
    uint32_t noVictim = 0;
    // Ownership passes started over because the line changed meanwhile.
    uint32_t ownershipRetries = 0;
    // Reads completed from the line buffer of a failed fill: completed OK, and failed.
    uint32_t readCompletionsSucceeded = 0, readCompletionsFailed = 0;
    // Maintenance by set and way that named an existing entry, and the invalidate-alls asked
    // for (those that dropped dirty lines apart).
    uint32_t setWayCleans = 0, setWayInvalidates = 0, invalidateAlls = 0, invalidateAllsWithDirtyLines = 0;
    // The exclusive monitor of a cache without state modelling, with its tracker: reservations
    // opened and cleared.
    uint32_t monitorsOpened = 0, monitorsCleared = 0;
    // Engine resets, with or without the lines.
    uint32_t resets = 0;
    // WriteBacks from upstream: into a line held here, into a line allocated for them, and past
    // the cache.
    uint32_t writeBackHits = 0, writeBacksAllocated = 0, writeBacksPassedOn = 0;
    // Snoops from below received, by operation: ReadOnce, ReadClean, ReadShared,
    // ReadNotSharedDirty, ReadUnique and MakeInvalid.
    uint32_t snoopsReadOnce = 0, snoopsReadClean = 0, snoopsReadShared = 0, snoopsReadNotSharedDirty = 0,
             snoopsReadUnique = 0, snoopsMakeInvalid = 0;
    // What ReadUnique, CleanShared and CleanInvalid snoops found: a dirty line, a clean one, none.
    struct SnoopOutcomes {
        uint32_t hitDirty = 0, hitClean = 0, miss = 0;
    } snoopReadUnique, snoopCleanShared, snoopCleanInvalid;
    // Read-class snoops that hit a line here, that missed, and those answered with data by a
    // cache above.
    uint32_t readSnoopHits = 0, readSnoopMisses = 0, readSnoopsAnsweredUpstream = 0;
};

using Bytes2048 = mfw::size_and_pointer<2048>;
using Bytes32 = mfw::size_and_pointer<32>;
using Bytes16 = mfw::size_and_pointer<16>;

// What every source class shares: the fields are declared by a table, and the sources that forbid direct
// access grants while subscribed are told so through the activation flag they feed.
template <class... F>
struct CacheTrace : trace_source_t<void(F...)> {
    using Define = void (*)(CacheTrace&);
    // `always`: the texts are set even over ones given before (the hit sources).
    CacheTrace(const char* name, const char* description, Define define, bool always = false)
        : trace_source_t<void(F...)>("", ""), name_(name), description_(description), define_(define),
          always_(always) {}
    void defineFields() override {
        if (always_) {
            this->setName(name_);
            this->setDescription(description_);
        } else {
            this->defaultNameAndDescription(name_, description_);
        }
        define_(*this);
    }
    int32_t field(const char* name, const TraceEnumDescription& d, uint32_t kind, uint32_t size, uint32_t max = 0) {
        return this->addField(name, d, kind, size, max);
    }

private:
    const char* name_;
    const char* description_;
    Define define_;
    bool always_;
};

struct allocate_linefill_into_rams_trace_t : CacheTrace<uint64_t, uint32_t, uint32_t, uint32_t> {
    using CacheTrace::CacheTrace;
};
struct allocate_write_into_rams_trace_t : CacheTrace<uint64_t, uint32_t, uint32_t> {
    using CacheTrace::CacheTrace;
};
struct mark_as_invalid_trace_t : CacheTrace<uint32_t> {
    using CacheTrace::CacheTrace;
};
struct entry_set_overall_dirty_trace_t : CacheTrace<uint32_t, uint8_t> {
    using CacheTrace::CacheTrace;
};
struct error_mixed_attributes_line_trace_t : CacheTrace<uint32_t, uint64_t> {
    using CacheTrace::CacheTrace;
};
struct error_mixed_attributes_page_trace_t : CacheTrace<uint64_t> {
    using CacheTrace::CacheTrace;
};
// Page key, the access's attribute word, the page's recorded attributes, its cached lines.
struct archmsg_error_mixed_attributes_page_t : CacheTrace<uint64_t, uint32_t, uint32_t, uint32_t> {
    using CacheTrace::CacheTrace;
};
struct archmsg_error_mixed_attributes_page_lineinfo_t : CacheTrace<uint64_t, uint64_t> {
    using CacheTrace::CacheTrace;
};
// Hits and misses: is-shared, is-preload, master id, latency.
struct cache_read_miss_trace_t : CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t> {
    using CacheTrace::CacheTrace;
};
struct cache_write_miss_trace_t : CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t> {
    using CacheTrace::CacheTrace;
};
// The two hit sources share one class; each instance sets the name and description it was given
// whatever was set before.
template <class Base>
struct cache_hit_trace_base_t : Base {
    cache_hit_trace_base_t(const char* name, const char* description, typename Base::Define define)
        : Base(name, description, define, true) {}
};
struct cache_hit_trace_t : cache_hit_trace_base_t<CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t>> {
    using cache_hit_trace_base_t::cache_hit_trace_base_t;
};
struct warning_ns_s_dirty_hit_trace_t : CacheTrace<uint64_t, uint32_t, uint64_t, uint32_t, uint64_t> {
    using CacheTrace::CacheTrace;
};
// Entry, line address, non-secure, snoop, operation, unique, dirty, transaction address, data.
struct entry_after_read_trace_class : CacheTrace<uint32_t, uint64_t, bool, bool, uint32_t, bool, bool, uint64_t, Bytes2048> {
    using CacheTrace::CacheTrace;
};
// Entry, line address, non-secure, operation, transaction address, data.
struct entry_after_write_trace_class : CacheTrace<uint32_t, uint64_t, bool, uint32_t, uint64_t, Bytes2048> {
    using CacheTrace::CacheTrace;
};
// Master, entry, line address, non-secure, transaction address, operation, big-endian, incoming,
// prior and line data.
struct entry_after_far_atomic_trace_class : CacheTrace<uint32_t, uint32_t, uint64_t, bool, uint64_t, uint32_t, bool, Bytes32, Bytes16, Bytes2048> {
    using CacheTrace::CacheTrace;
};
// Master, address, non-secure, operation, result, operand, compare, load and store values.
struct atomic_slave_access_t : CacheTrace<uint32_t, uint64_t, bool, uint32_t, uint32_t, Bytes16, Bytes16, Bytes16, Bytes16> {
    using CacheTrace::CacheTrace;
};

// A source whose subscribers must see every access to a cached line: while one listens, no line
// is handed out for direct access (the statistics watch their activation).
template <class C>
class trace_prevent_prefetch : public C {
public:
    // Told the context and true when the source has just lost its last listener.
    using ActivationCallback = void (*)(void* context, bool inactive);

    template <class... A>
    explicit trace_prevent_prefetch(A&&... a) : C(std::forward<A>(a)...) {}
    trace_prevent_prefetch(const trace_prevent_prefetch&) = delete;
    trace_prevent_prefetch& operator=(const trace_prevent_prefetch&) = delete;

    void setActivationHook(ActivationCallback callback, void* context) {
        callback_ = callback;
        context_ = context;
    }
    ActivationCallback activationCallback() const { return callback_; }
    void* activationContext() const { return context_; }
    // The source's activity notification.
    void activityChanged(bool active) override {
        C::activityChanged(active);
        if (callback_) callback_(context_, !active);
    }

private:
    ActivationCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// Map nodes go back to a free list of their type and are taken from it again, so that pages
// coming and going with their lines allocate nothing once warm.
template <class T>
struct NodeRecycler {
    using value_type = T;
    NodeRecycler() = default;
    template <class U>
    NodeRecycler(const NodeRecycler<U>&) {}
    T* allocate(std::size_t n) {
        void*& head = freeList();
        if (n == 1 && head) {
            void* p = head;
            head = *static_cast<void**>(p);
            return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        static_assert(sizeof(T) >= sizeof(void*), "a node holds the free-list link");
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        *reinterpret_cast<void**>(p) = freeList();
        freeList() = p;
    }
    static void*& freeList() {
        static void* head = nullptr;
        return head;
    }
    template <class U>
    bool operator==(const NodeRecycler<U>&) const { return true; }
    template <class U>
    bool operator!=(const NodeRecycler<U>&) const { return false; }
};

// What the page-attribute check remembers of a page with cached lines.
struct PageRecord {
    uint64_t key = 0;
    uint32_t attr = 0;
    uint32_t lines = 0;
};

} // namespace cache

namespace pv {

// A cache's statistics: the counters of Base, the page-attribute records and the seventeen trace
// sources, over every cache engine.
template <class Base>
class statistics_with_mismatched_attribute_checker_t {
public:
    statistics_with_mismatched_attribute_checker_t();
    ~statistics_with_mismatched_attribute_checker_t();
    statistics_with_mismatched_attribute_checker_t(const statistics_with_mismatched_attribute_checker_t&) = delete;
    statistics_with_mismatched_attribute_checker_t& operator=(const statistics_with_mismatched_attribute_checker_t&) = delete;

    // Every source in registration order.
    std::vector<mfw::EventSourceBase*> sources();
    void registerSources(mfw::ComponentTrace& trace);
    // The five sources, each of whose subscriptions the tag RAM counts.
    std::array<mfw::EventSourceBase*, 5> prefetchPreventing();

    Base counts;

private:
    // The page map comes before the sources and goes after them.
    std::map<uint64_t, cache::PageRecord, std::less<uint64_t>,
             cache::NodeRecycler<std::pair<const uint64_t, cache::PageRecord>>>
        pages_;

public:
    cache::allocate_linefill_into_rams_trace_t allocLinefill;
    cache::allocate_write_into_rams_trace_t allocWrite;
    cache::mark_as_invalid_trace_t entryInvalid;
    cache::entry_set_overall_dirty_trace_t entryDirty;
    cache::error_mixed_attributes_line_trace_t mixedLine;
    cache::error_mixed_attributes_page_trace_t mixedPage;
    cache::archmsg_error_mixed_attributes_page_t attributesMismatch;
    cache::archmsg_error_mixed_attributes_page_lineinfo_t attributesLineInfo;
    cache::cache_read_miss_trace_t readMiss;
    cache::cache_write_miss_trace_t writeMiss;
    cache::trace_prevent_prefetch<cache::cache_hit_trace_t> readHit;
    cache::trace_prevent_prefetch<cache::cache_hit_trace_t> writeHit;
    cache::warning_ns_s_dirty_hit_trace_t nsSDirtyHit;
    cache::trace_prevent_prefetch<cache::entry_after_read_trace_class> entryAfterRead;
    cache::trace_prevent_prefetch<cache::entry_after_write_trace_class> entryAfterWrite;
    cache::trace_prevent_prefetch<cache::entry_after_far_atomic_trace_class> entryAfterFarAtomic;
    cache::atomic_slave_access_t atomicSlave;

    // --- the page-attribute check
    // The attributes a page's records compare: allocation hints only as present or absent,
    // privilege and instruction bits ignored, the device ordering only for device memory.
    static uint32_t canonicalAttributes(uint32_t attributeWord);
    static uint64_t pageKey(uint64_t tagged) { return tagged & ~uint64_t(0xFFF); }
    // The record of the line's page, counting one more line; the first line sets its attributes.
    cache::PageRecord* pageRecordFor(uint64_t taggedLine, uint32_t attributeWord);
    // One line of the page went. A record without lines is kept for the page's next line (lines
    // move between a few pages on every miss), until the kept ones outnumber the pages with lines.
    void releasePageLine(cache::PageRecord* record);
    // True when the access agrees with the page's cached lines (or the page has none).
    bool checkPageAttributes(uint64_t key, uint32_t attributeWord) const;
    // The quick answer of the check, inline for the hit path: no page has lines, or the page and
    // attributes are one of the last two found consistent. False means: ask checkPageAttributes.
    bool knownConsistent(uint64_t key, uint32_t attributeWord) const {
        return withLines_ == 0 || answered(pageKey(key), attributeWord);
    }
    // Fires the two page sources and counts the report; the caller lists the lines.
    void reportMixedAttributesPage(uint64_t key, uint32_t attributeWord);
    void reportPageMismatch(uint64_t key, uint32_t attributeWord) { reportMixedAttributesPage(key, attributeWord); }
    std::size_t pagesWithLines() const { return withLines_; }
    void clearPages() {
        pages_.clear();
        recent_.forget();
        withLines_ = kept_ = 0;
        last_[0].key = last_[1].key = ~uint64_t(0);
    }

private:
    // The records last found, one slot per low bits of the page number, in front of the map: the
    // lines of a miss come from a few pages. Forgotten whenever a record leaves the map; a copy
    // starts empty, as its pointers would be into another map.
    struct RecentPages {
        static constexpr uint32_t kSlots = 8;
        cache::PageRecord* slot[kSlots] = {};
        RecentPages() = default;
        RecentPages(const RecentPages&) {}
        RecentPages& operator=(const RecentPages&) {
            forget();
            return *this;
        }
        void forget() {
            for (cache::PageRecord*& p : slot) p = nullptr;
        }
        cache::PageRecord*& of(uint64_t key) { return slot[(key >> 12) & (kSlots - 1)]; }
        cache::PageRecord* find(uint64_t key) const {
            cache::PageRecord* p = slot[(key >> 12) & (kSlots - 1)];
            return p && p->key == key ? p : nullptr;
        }
    } recent_;
    // The page's record, or none, through the slots first.
    const cache::PageRecord* findPage(uint64_t key) const {
        if (const cache::PageRecord* p = recent_.find(key)) return p;
        auto it = pages_.find(key);
        return it == pages_.end() ? nullptr : &it->second;
    }
    // The last two accesses found consistent (the newer first), until their page's record comes
    // back with other attributes: a miss's victim and its line are most often of two pages.
    struct Answer {
        uint64_t key = ~uint64_t(0);
        uint32_t word = 0;
    };
    mutable Answer last_[2];
    bool answered(uint64_t page, uint32_t attributeWord) const {
        return (page == last_[0].key && attributeWord == last_[0].word) ||
               (page == last_[1].key && attributeWord == last_[1].word);
    }
    void remember(uint64_t page, uint32_t attributeWord) const {
        if (last_[0].key != page) last_[1] = last_[0];
        last_[0].key = page;
        last_[0].word = attributeWord;
    }
    std::size_t withLines_ = 0; // records with lines
    std::size_t kept_ = 0;      // records without
};

} // namespace pv
