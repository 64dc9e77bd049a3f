// The one cache pattern of the system-MMU models: the configuration caches, the TLB and the
// PCIe address translation cache are instances over their key. Entries live in two ordered
// multimaps (real and debug); a bounded real map replaces a random slot, an unbounded map thins
// itself at random above 10000 nodes. Each entry is a validity condition: invalidating it drops
// every bus decision made from it at once, and the entry leaves its map only when no
// transaction holds it any longer, releasing the invalidations its hazard set held back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "pv/drand48.h"
#include "smmu/conditions.h"
#include "smmu/hazards.h"
#include "smmu/message_stream.h"
#include "smmu/printers.h"
#include "smmu/trace_classes.h"
#include "mfw/component_trace.h"

namespace smmuv3 {

// Why an entry was invalidated, as the entry-invalidated source names it.
namespace invalidation_reason {
constexpr uint8_t reset = 0, victim = 1, table_walked_during_invalidate = 2, explicit_invalidate = 3,
                  infinite_size_reached = 4;
}

class explicit_invalidate_if {
public:
    virtual ~explicit_invalidate_if() = default;
    virtual bool is_tracing() = 0;
    virtual void trace_explicit_invalidate(uint64_t id) = 0;
    virtual void trace_entry_invalidated(uint64_t id, uint8_t reason) = 0;
    virtual void trace_not_invalidated_due_to_ril(uint64_t /*id*/) {}
};

// The two sources every cache has. A cache that fires further reasons adds their names.
extern const SMMU::trace_source_row_t entry_invalidated_row;
extern const SMMU::trace_source_row_t cache_commentary_row;
using trace_entry_invalidated_t = SMMU::table_trace_t<void(uint64_t, uint8_t)>;
// The commentary's source: one text field "output" of at most 120 characters.
struct trace_commentary_t : SMMU::string_trace_t<120> {
    using table_trace_t::table_trace_t;
};
// One event per line of a commentary message; a cache of another component may keep every
// blank piece (set_blank_pieces).
using cache_commentary_stream_t =
    mfw::no_defer_stream_to_trace_source_t<trace_commentary_t, 120, mfw::blank_pieces::one_per_line>;

// The printed form of a key in the commentary.
inline std::ostream& print_cache_key(std::ostream& os, uint64_t streamtag) { return SMMU::print_streamtag(streamtag, os); }

namespace cache_detail {
constexpr uint64_t kRandomStart = 0x1234ABCD330Eull, kRandomAfterReset = 0x8BDE2C6A330Eull;
constexpr uint64_t kNoId = ~uint64_t(0), kDebugIds = uint64_t(1) << 63;
constexpr std::size_t kThinAbove = 10000;
constexpr uint8_t kRealMap = 0, kDebugMap = 1, kRetiring = 2, kDetached = 0xFF;
} // namespace cache_detail

// A key type may name groups of keys, each contiguous in the key order, that invalidations
// often cover whole (the TLB's tags of one ASID and VMID). The cache then keeps each group's
// first node, so that an invalidation within one group starts there instead of descending the
// map: its cost follows the group's entries, not the cache's size.
template <class Key>
struct cache_key_group {
    static constexpr bool enabled = false;
    static uint64_t of(const Key&) { return 0; }
};

namespace cache_detail {
// Each occupied group's first node and node count, by open addressing (Fibonacci hashing,
// linear probing, backward-shift removal); a slot with no nodes is free.
template <class Iterator>
class group_index_t {
public:
    struct head_t {
        uint64_t group;
        Iterator first;
        std::size_t count;
    };

    const head_t* find(uint64_t group) const {
        if (used_ == 0)
            return nullptr;
        for (std::size_t i = home(group);; i = (i + 1) & mask_) {
            const head_t& s = slots_[i];
            if (s.count == 0)
                return nullptr;
            if (s.group == group)
                return &s;
        }
    }
    // A node joins its group; `leading` when no node of the group precedes it.
    void add(uint64_t group, Iterator node, bool leading) {
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        head_t& s = slots_[probe(group)];
        if (s.count++ == 0) {
            s.group = group;
            ++used_;
        } else if (!leading) {
            return;
        }
        s.first = node;
    }
    // A node leaves its group; `next` follows it in the map.
    void remove(uint64_t group, Iterator node, Iterator next) {
        std::size_t i = probe(group);
        head_t& s = slots_[i];
        if (--s.count != 0) {
            if (s.first == node)
                s.first = next;
            return;
        }
        --used_;
        // Pull back every later slot of the probe run that may now sit nearer its home.
        for (std::size_t j = (i + 1) & mask_; slots_[j].count != 0; j = (j + 1) & mask_) {
            if (((j - home(slots_[j].group)) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                slots_[j].count = 0;
                i = j;
            }
        }
    }
    void clear() {
        slots_.clear();
        shift_ = 64;
        mask_ = 0;
        used_ = 0;
    }
    std::size_t size() const { return used_; }

private:
    std::size_t home(uint64_t group) const {
        return shift_ >= 64 ? 0 : std::size_t((group * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    // The group's slot, or the free slot that ends its probe run.
    std::size_t probe(uint64_t group) const {
        std::size_t i = home(group);
        while (slots_[i].count != 0 && slots_[i].group != group)
            i = (i + 1) & mask_;
        return i;
    }
    void grow() {
        std::vector<head_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, head_t{0, Iterator{}, 0});
        mask_ = slots_.size() - 1;
        shift_ = 64;
        for (std::size_t n = slots_.size(); n > 1; n >>= 1)
            --shift_;
        for (const head_t& s : old)
            if (s.count != 0)
                slots_[probe(s.group)] = s;
    }
    std::vector<head_t> slots_;
    unsigned shift_ = 64;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// The slot table of a bounded real map. Up to kDenseSlots slots it is a vector; above that only
// the occupied slots are kept, so that any size up to 2^32 - 1 costs what the cache holds
// rather than the size asked for.
template <class Iterator>
class slot_table_t {
public:
    static constexpr uint32_t kDenseSlots = 1u << 16;

    // n slots, all holding `empty`.
    void assign(uint32_t n, Iterator empty) {
        size_ = n;
        empty_ = empty;
        sparse_.clear();
        dense_.clear();
        if (dense())
            dense_.assign(n, empty);
    }
    uint32_t size() const { return size_; }
    Iterator get(uint64_t id) const {
        if (dense())
            return dense_[id];
        const auto it = sparse_.find(uint32_t(id));
        return it == sparse_.end() ? empty_ : it->second;
    }
    void set(uint64_t id, Iterator node) {
        if (dense())
            dense_[id] = node;
        else
            sparse_[uint32_t(id)] = node;
    }
    void clear(uint64_t id) {
        if (dense())
            dense_[id] = empty_;
        else
            sparse_.erase(uint32_t(id));
    }
    void clear_all() {
        if (dense())
            dense_.assign(size_, empty_);
        else
            sparse_.clear();
    }
    // Every occupied slot's number, in slot order.
    template <class Each>
    void for_each_occupied_number(Each each) const {
        if (dense()) {
            for (uint32_t i = 0; i < size_; ++i)
                if (dense_[i] != empty_)
                    each(i);
            return;
        }
        std::vector<uint32_t> numbers;
        numbers.reserve(sparse_.size());
        for (const auto& s : sparse_)
            numbers.push_back(s.first);
        std::sort(numbers.begin(), numbers.end());
        for (uint32_t i : numbers)
            each(i);
    }
    // Every occupied slot's node, in slot order for a vector.
    template <class Each>
    void for_each_occupied(Each each) const {
        if (dense()) {
            for (const Iterator& s : dense_)
                if (s != empty_)
                    each(s);
        } else {
            for (const auto& s : sparse_)
                each(s.second);
        }
    }

private:
    bool dense() const { return size_ <= kDenseSlots; }
    uint32_t size_ = 0;
    Iterator empty_{};
    std::vector<Iterator> dense_;
    std::unordered_map<uint32_t, Iterator> sparse_;
};
} // namespace cache_detail

template <class Key>
struct generic_cache_pattern {
    class cache_base_t;

    class entry_base_t : public SMMU::condition_t {
    public:
        using map_t = std::multimap<Key, entry_base_t*>;

        explicit entry_base_t(hazard_container* hazards) {
            if (hazards)
                hazard_set_attach(hazards_, *hazards, false);
        }
        ~entry_base_t() override = default;

        virtual void reset_fields() = 0;
        virtual void record_trans_id(uint64_t trans_id) = 0;
        virtual bool is_cacheable() const = 0;
        virtual Key key() const = 0;
        virtual void on_reset() = 0;

        // Once nobody holds the invalidated entry it leaves its map and goes back to its cache.
        void revoke_completed() override { retire(); }

        cache_base_t* owner() const { return owner_; }
        uint8_t map_index() const { return map_index_; }
        uint64_t id() const { return id_; }
        uint64_t inv_seq_id() const { return inv_seq_id_; }
        bool is_zombie() const { return zombie_; }
        hazard_set& hazards() { return hazards_; }

    private:
        friend class cache_base_t;
        void retire();

        cache_base_t* owner_ = nullptr;
        typename map_t::iterator node_{};
        bool has_node_ = false;
        uint8_t map_index_ = 0;
        hazard_set hazards_;
        uint64_t id_ = cache_detail::kNoId;
        uint64_t inv_seq_id_ = cache_detail::kNoId;
        bool zombie_ = false;
    };

    class cache_base_t : public explicit_invalidate_if {
    public:
        using entry_base_t = typename generic_cache_pattern::entry_base_t;
        using map_t = typename entry_base_t::map_t;
        using group_t = cache_key_group<Key>;
        struct map_record_t {
            map_t map;
            uint64_t count = 0;
            uint64_t next_id = 0;
            using group_index_t = cache_detail::group_index_t<typename map_t::iterator>;
            group_index_t groups;

            typename map_t::iterator insert(const Key& key, entry_base_t* e) {
                const typename map_t::iterator node = map.insert(typename map_t::value_type(key, e));
                if constexpr (group_t::enabled) {
                    const uint64_t g = group_t::of(key);
                    groups.add(g, node, node == map.begin() || group_t::of(std::prev(node)->first) != g);
                }
                return node;
            }
            void erase(typename map_t::iterator node) {
                if constexpr (group_t::enabled)
                    groups.remove(group_t::of(node->first), node, std::next(node));
                map.erase(node);
            }
            void clear() {
                map.clear();
                groups.clear();
            }
        };

        cache_base_t() : commentary_(cache_commentary_row) { maps_[1].next_id = cache_detail::kDebugIds; }
        // The concrete cache calls teardown() in its destructor, while its entries can still be deleted.
        ~cache_base_t() override = default;
        cache_base_t(const cache_base_t&) = delete;
        cache_base_t& operator=(const cache_base_t&) = delete;

        virtual entry_base_t* new_entry() = 0;
        virtual void delete_entry(entry_base_t* e) = 0;
        virtual bool tracing_enabled() { return false; }
        virtual void trace_entry_allocated(uint64_t id, entry_base_t& e) = 0;
        virtual void on_entry_placed(entry_base_t& e, map_t& map, typename map_t::iterator node, uint64_t extra) = 0;
        // The invalidation sequence number a placed entry takes; a cache whose invalidations
        // are numbered elsewhere (queued commands) gives that number.
        virtual uint64_t placement_sequence() { return inv_seq_; }
        // Told of a filed entry before it takes its slot's victim or thins the maps, while its
        // neighbours are as the insertion found them.
        virtual void on_entry_inserted(entry_base_t& /*e*/, map_t& /*map*/, typename map_t::iterator /*node*/) {}
        // Thinning: whether the node of a draw (its two steps) is evicted, and whether an
        // insertion outside the slots thins every map above the threshold or only its own.
        virtual bool thinning_evicts(uint64_t first_step, uint64_t /*second_step*/) {
            return ((first_step >> 17) & 0xF) == 0;
        }
        virtual bool thins_every_map() { return false; }
        // The commentary on a placed entry, written when the commentary is active.
        virtual void comment_allocation(entry_base_t& e) {
            if (commentary_.active()) {
                std::ostream& os = commentary_.stream();
                os << kind_ << " entry allocated:-" << std::endl;
                e.print(os) << std::endl;
            }
        }

        bool is_tracing() override { return tracing_enabled(); }
        // The cache alive query answers what the alive flag operation answers: true from the
        // cache's construction until its owner starts tearing it down.
        virtual bool cache_alive() { return cache_alive_flag(); }
        virtual bool cache_alive_flag() { return alive_; }
        // The owner's last word before it destroys the cache.
        void clear_cache_alive() { alive_ = false; }
        void trace_explicit_invalidate(uint64_t id) override { trace_entry_invalidated(id, invalidation_reason::explicit_invalidate); }
        void trace_entry_invalidated(uint64_t id, uint8_t reason) override { entry_invalidated_.fire(id, reason); }

        void set_names(const std::string& kind, const std::string& instance) {
            kind_ = kind;
            instance_ = instance;
            const std::string prefix = instance.empty() ? kind : instance + "." + kind;
            entry_invalidated_.setName(prefix + "_entry_invalidated");
            commentary_.setName(prefix + "_commentary");
        }
        const std::string& kind() const { return kind_; }
        const std::string& instance() const { return instance_; }
        trace_entry_invalidated_t& entry_invalidated_source() { return entry_invalidated_; }
        cache_commentary_stream_t& commentary() { return commentary_; }
        // Registers the entry-invalidated and commentary sources (after set_names).
        void register_trace_sources(mfw::ComponentTrace& trace) {
            entry_invalidated_.defineFields();
            commentary_.defineFields();
            trace.addTraceSource(&entry_invalidated_);
            trace.addTraceSource(&commentary_);
        }

        // `one_over`: the count is checked before the append, so the pool may end one entry
        // beyond `cap` (the SMMUv2's TLB); otherwise it never holds more than `cap`.
        void set_pool_size(uint32_t cap, bool one_over = false) {
            pool_cap_ = cap;
            pool_one_over_ = one_over;
        }
        void set_hazard_container(hazard_container* c) { hazard_container_ = c; }
        hazard_container* hazards() const { return hazard_container_; }

        void resize(uint32_t n) {
            std::vector<entry_base_t*> held;
            slots_.for_each_occupied([&](typename map_t::iterator s) {
                if (!s->second->zombie_)
                    held.push_back(s->second);
            });
            for (entry_base_t* e : held)
                make_zombie(*e);
            slots_.assign(n, maps_[0].map.end());
        }
        uint32_t slot_count() const { return uint32_t(slots_.size()); }

        entry_base_t* acquire_entry() {
            entry_base_t* e;
            if (!pool_.empty()) {
                e = pool_.back();
                pool_.pop_back();
                return e;
            }
            e = new_entry();
            reset_for_reuse(*e);
            return e;
        }

        void release_entry(entry_base_t* e) {
            if (pool_.size() >= uint64_t(pool_cap_) + (pool_one_over_ ? 1 : 0)) {
                delete_entry(e);
                return;
            }
            reset_for_reuse(*e);
            pool_.push_back(e);
        }

        // The commentary names the key twice, or, given what the requester asked with (a stream
        // tag that the key rule normalised), that and then " norm:" and the key.
        entry_base_t* lookup(bool is_debug, const Key& key, bool comment, const Key* asked = nullptr) {
            entry_base_t* found = find_in(maps_[0].map, key);
            if (!found && is_debug)
                found = find_in(maps_[1].map, key);
            if (comment && commentary_.active()) {
                std::ostream& os = commentary_.stream();
                auto keys = [&]() -> std::ostream& {
                    return print_cache_key(print_cache_key(os, asked ? *asked : key) << (asked ? " norm:" : " "), key);
                };
                if (found) {
                    os << "Found a match for ";
                    keys() << " -> ";
                    found->print(os) << std::endl;
                } else {
                    os << "Failed to find a match for " << (is_debug ? "a debug " : "");
                    keys() << std::endl;
                }
            }
            return found;
        }

        entry_base_t* fill(bool is_debug, entry_base_t* e, uint64_t trans_id, SMMU::conditions_t& requester,
                           const hazard_set& hazards_seen, uint64_t extra) {
            requester.add(*e);
            if (!e->is_cacheable()) {
                // Not in the cache, so nothing to invalidate: a pooled entry must stay usable.
                release_entry(e);
                return e;
            }
            place(is_debug, *e, trans_id, extra);
            if (!hazards_seen.empty())
                pessimistic_invalidate(*e, hazards_seen);
            return e;
        }

        void make_zombie(entry_base_t& e) {
            if (e.zombie_)
                return;
            e.zombie_ = true;
            if (e.owner_ && e.map_index_ != cache_detail::kDetached && e.id_ < e.owner_->slots_.size())
                e.owner_->slots_.clear(e.id_);
            e.revoke();
        }

        // Invalidates every entry placed before this call whose key lies in [first, last] (both
        // maps), tying each (zombies too) to `hazard` so that it completes only when they go.
        void invalidate_range(const Key& first, const Key& last, thing_being_inv_hazarded_if* hazard) {
            invalidate_range(first, last, hazard, next_invalidation());
        }
        // Numbers one invalidation, which may then take several ranges (or none) under that
        // number: entries placed from here on are not its.
        uint64_t next_invalidation() { return ++inv_seq_; }
        // The same under the number `s` of an invalidation begun by `next_invalidation`.
        void invalidate_range(const Key& first, const Key& last, thing_being_inv_hazarded_if* hazard, uint64_t s) {
            const bool traced = tracing_enabled();
            for_each_in_range(first, last, [&](entry_base_t& e) {
                if (!(e.inv_seq_id_ < s))
                    return;
                if (traced)
                    trace_explicit_invalidate(e.id_);
                if (hazard)
                    hazard_set_add(e.hazards_, hazard);
                make_zombie(e);
            });
        }

        // Hands `each` every entry whose key lies in [first, last], zombies too, the real map's
        // first; `each` may turn the entry into a zombie (and so take it out of its map).
        template <class Each>
        void for_each_in_range(const Key& first, const Key& last, Each each) {
            for (map_record_t& m : maps_) {
                if (m.map.empty())
                    continue;
                if constexpr (group_t::enabled) {
                    // A range within one group, or reaching just into the next (an ASID's tags
                    // end there), visits only those groups' nodes, counted so that no step
                    // leaves them.
                    const uint64_t g = group_t::of(first), span = group_t::of(last) - g;
                    if (span <= 1) {
                        for (uint64_t k = 0; k <= span; ++k) {
                            const typename map_record_t::group_index_t::head_t* r = m.groups.find(g + k);
                            if (!r)
                                continue;
                            typename map_t::iterator it = r->first;
                            for (std::size_t n = r->count; n > 0; --n) {
                                if (last < it->first)
                                    break;
                                const bool below = it->first < first;
                                entry_base_t& e = *it->second;
                                if (n > 1)
                                    ++it;  // the entry may leave its map when it turns zombie
                                if (!below)
                                    each(e);
                            }
                        }
                        continue;
                    }
                }
                for (typename map_t::iterator it = m.map.lower_bound(first); it != m.map.end() && !(last < it->first);) {
                    entry_base_t& e = *it->second;
                    ++it;  // the entry may leave its map when it turns zombie
                    each(e);
                }
            }
        }

        // Empties the cache on a model reset; entries still held retire when released.
        void reset() {
            random_ = cache_detail::kRandomAfterReset;
            detach_all(tracing_enabled(), false);
            while (!pool_.empty()) {
                delete_entry(pool_.back());
                pool_.pop_back();
            }
            slots_.clear_all();
        }

        // The listing: "All " (every entry) or "Current " (the live ones), the kind, " entries",
        // " in " and the instance when it has one, ":-\n"; the real map's entries then the debug
        // map's, in key order, one being invalidated as "  [ " entry " ]\n", any other as "    "
        // entry "\n"; then the live and the invalidated entries counted, real and debug apart (a
        // debug entry's id has bit 63 set).
        std::ostream& print_entries(std::ostream& os, bool all = true) const {
            os << (all ? "All " : "Current ") << kind_ << " entries";
            if (!instance_.empty())
                os << " in " << instance_;
            os << ":-\n";
            uint64_t live[2] = {0, 0}, dying[2] = {0, 0};
            for (const map_record_t& m : maps_)
                for (const typename map_t::value_type& v : m.map) {
                    const entry_base_t& e = *v.second;
                    const int debug = (e.id() >> 63) ? 1 : 0;
                    if (e.is_zombie()) {
                        ++dying[debug];
                        if (all)
                            e.print(os << "  [ ") << " ]\n";
                    } else {
                        ++live[debug];
                        e.print(os << "    ") << "\n";
                    }
                }
            SMMU::saved_stream_format_t keep(os);
            os << std::dec << std::setfill(' ');
            os << "Counts: " << std::setw(6) << live[0] << " real  " << std::setw(6) << live[1] << " debug\n";
            os << "Counts of entries in the process of being invalidated:-\n";
            os << "      : " << std::setw(6) << dying[0] << " real  " << std::setw(6) << dying[1] << " debug\n";
            return os;
        }

        const map_record_t& map(uint32_t i) const { return maps_[i & 1]; }
        std::size_t pool_size() const { return pool_.size(); }
        uint64_t invalidation_sequence() const { return inv_seq_; }
        uint64_t random_state() const { return random_; }

    protected:
        // The concrete cache's destructor: every entry detached without events, the pool
        // emptied, the spare condition groups drained.
        void teardown() {
            random_ = cache_detail::kRandomAfterReset;
            detach_all(false, true);
            while (!pool_.empty()) {
                delete_entry(pool_.back());
                pool_.pop_back();
            }
            SMMU::condition_t::drain_group_pool();
        }
        // The generator the victims and the thinning draw from, for a cache's own draws.
        uint64_t& random_state_ref() { return random_; }
        // A reset in two passes: each slot's entry reported, in slot order, and the slot emptied;
        // then every entry of the real map and then the debug map, in key order, reported when
        // `report_entries` and taken out for good (one still held is deleted once released); the
        // spare pool emptied.
        void reset_by_slots_then_maps(bool report_entries) {
            random_ = cache_detail::kRandomAfterReset;
            slots_.for_each_occupied_number(
                [&](uint32_t id) { trace_entry_invalidated(id, invalidation_reason::reset); });
            slots_.clear_all();
            detach_all(report_entries, true);
            while (!pool_.empty()) {
                delete_entry(pool_.back());
                pool_.pop_back();
            }
        }
        // Files a filled, cacheable entry (fill without its requester and hazards).
        void place_entry(bool is_debug, entry_base_t& e, uint64_t trans_id, uint64_t extra) {
            place(is_debug, e, trans_id, extra);
        }

    private:
        friend class generic_cache_pattern::entry_base_t;

        static entry_base_t* find_in(map_t& map, const Key& key) {
            typename map_t::iterator it = map.lower_bound(key);
            while (it != map.end() && it->second->zombie_)
                ++it;
            if (it != map.end() && !(key < it->first) && !(it->first < key))
                return it->second;
            return nullptr;
        }

        void reset_for_reuse(entry_base_t& e) {
            e.owner_ = nullptr;
            e.has_node_ = false;
            e.map_index_ = 0;
            e.id_ = cache_detail::kNoId;
            e.zombie_ = false;
            e.reset_fields();
        }

        void place(bool is_debug, entry_base_t& e, uint64_t trans_id, uint64_t extra) {
            const Key key = e.key();
            map_record_t& m = maps_[is_debug ? 1 : 0];
            uint64_t id;
            const uint64_t n = slots_.size();
            if (is_debug || n == 0)
                id = m.next_id++;
            else
                id = pv::drand48Draw(random_) % n;
            const typename map_t::iterator node = m.insert(key, &e);
            ++m.count;
            e.owner_ = this;
            e.node_ = node;
            e.has_node_ = true;
            e.inv_seq_id_ = placement_sequence();
            e.map_index_ = is_debug ? 1 : 0;
            e.id_ = id;
            e.record_trans_id(trans_id);
            on_entry_inserted(e, m.map, node);
            const bool t = tracing_enabled();
            if (!is_debug && id < n) {
                const typename map_t::iterator held = slots_.get(id);
                if (held != maps_[0].map.end()) {
                    entry_base_t& victim = *held->second;
                    if (t)
                        trace_entry_invalidated(id, invalidation_reason::victim);
                    make_zombie(victim);
                }
                slots_.set(id, node);
            } else if (thins_every_map()) {
                for (map_record_t& r : maps_)
                    if (r.count > cache_detail::kThinAbove)
                        thin(r, e, t);
            } else if (m.count > cache_detail::kThinAbove) {
                thin(m, e, t);
            }
            on_entry_placed(e, m.map, node, extra);
            if (t) {
                trace_entry_allocated(id, e);
                comment_allocation(e);
            }
        }

        // One draw per node; one node in sixteen is evicted, never the entry being filled.
        void thin(map_record_t& m, entry_base_t& filled, bool t) {
            for (typename map_t::iterator it = m.map.begin(); it != m.map.end();) {
                entry_base_t& e = *it->second;
                ++it;
                const uint64_t x1 = pv::drand48Step(random_);
                random_ = pv::drand48Step(x1);
                if (!thinning_evicts(x1, random_) || &e == &filled)
                    continue;
                if (t)
                    trace_entry_invalidated(e.id_, invalidation_reason::infinite_size_reached);
                make_zombie(e);
            }
        }

        void pessimistic_invalidate(entry_base_t& e, const hazard_set& hazards_seen) {
            if (commentary_.active()) {
                std::ostream& os = commentary_.stream();
                os << kind_ << " entry " << e.id_ << " was pessimistically invalidated as soon as it was put in the\n"
                   << kind_ << " as it was formed by a table walk that was\n"
                   << "walking whilst an invalidate occurred.  Rather than track if the\n"
                   << "walk would have been affected, then we pessimistically assume it was." << std::endl;
            }
            if (tracing_enabled())
                trace_entry_invalidated(e.id_, invalidation_reason::table_walked_during_invalidate);
            hazard_set_merge(e.hazards_, hazards_seen);
            make_zombie(e);
        }

        // `orphan`: the cache is going, so an entry still held deletes itself when released.
        void detach_all(bool t, bool orphan) {
            for (map_record_t& m : maps_) {
                // Detaching may retire entries (and so erase nodes): take the entries first.
                std::vector<entry_base_t*> entries;
                entries.reserve(m.map.size());
                for (typename map_t::value_type& v : m.map)
                    entries.push_back(v.second);
                for (entry_base_t* e : entries) {
                    e->has_node_ = false;
                    e->map_index_ = cache_detail::kDetached;
                }
                m.clear();
                m.count = 0;
                for (entry_base_t* e : entries) {
                    if (t)
                        trace_entry_invalidated(e->id_, invalidation_reason::reset);
                    e->on_reset();
                    e->pin_group();
                    if (orphan)
                        e->owner_ = nullptr;
                    // A zombie still in its map is held: it retires when released.
                    if (!e->zombie_) {
                        e->zombie_ = true;
                        e->revoke();
                    }
                }
            }
        }

        std::string kind_ = "<unknown-kind>";
        std::string instance_ = "<unknown-instance>";
        map_record_t maps_[2];
        cache_detail::slot_table_t<typename map_t::iterator> slots_;
        std::vector<entry_base_t*> pool_;
        uint32_t pool_cap_ = 1000;
        bool pool_one_over_ = false;
        uint64_t inv_seq_ = 0;
        uint64_t random_ = cache_detail::kRandomStart;
        hazard_container* hazard_container_ = nullptr;
        bool alive_ = true;
        trace_entry_invalidated_t entry_invalidated_{entry_invalidated_row};
        cache_commentary_stream_t commentary_;
    };
};

template <class Key>
void generic_cache_pattern<Key>::entry_base_t::retire() {
    cache_base_t* owner = owner_;
    if (map_index_ != cache_detail::kDetached && has_node_ && owner) {
        owner->maps_[map_index_].erase(node_);
        --owner->maps_[map_index_].count;
    }
    has_node_ = false;
    map_index_ = cache_detail::kRetiring;
    hazard_set_release_all(hazards_);
    owner_ = nullptr;
    if (owner)
        owner->release_entry(this);
    else
        delete this;  // its cache has gone
}

} // namespace smmuv3
