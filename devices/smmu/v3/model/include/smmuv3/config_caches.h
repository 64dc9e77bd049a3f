// The four configuration caches of the SMMUv3 model (L1STE, STE, L1CD, CD): one cache template
// over the structure's extra data and its key rule, on the generic cache pattern keyed by
// stream tags.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "mfw/component_trace.h"
#include "smmu/cache_pattern.h"
#include "smmu/message_stream.h"
#include "smmu/pool_size.h"
#include "smmuv3/structure_describers.h"

namespace smmuv3_val {
// Bit 63 Non-secure, 55:24 StreamID, bit 20 no SubstreamID, 19:0 SubstreamID; all ones invalid.
using streamtag_t = uint64_t;
} // namespace smmuv3_val

namespace smmuv3 {

using cc_pattern = generic_cache_pattern<smmuv3_val::streamtag_t>;

namespace details {
// The first StreamID of a level-1 descriptor's range; one SPLIT per security state (Non-secure
// first), all ones until the model sets them. A shift of 64 or more leaves an empty mask.
struct l1ste_key_normaliser {
    uint32_t split[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint64_t operator()(smmuv3_val::streamtag_t tag) const;
};
struct ste_key_normaliser {
    uint64_t operator()(smmuv3_val::streamtag_t tag) const { return (tag & ~uint64_t(0xFFFFFF)) | 0x100000; }
};
// The first SubstreamID of a level-1 descriptor's range, by STE.S1Fmt.
struct l1cd_key_normaliser {
    uint64_t operator()(smmuv3_val::streamtag_t tag, uint32_t s1fmt) const;
};
struct cd_key_normaliser {
    uint64_t operator()(smmuv3_val::streamtag_t tag) const { return tag; }
};
} // namespace details

// KELVANE_SMMUv3_CC_POOL_SIZE, default 10.
uint32_t cc_pool_size_from_environment();

class cc_t : public cc_pattern::cache_base_t {
public:
    void set_streams(SMMU::streams_if* streams) { streams_ = streams; }
    SMMU::streams_if* streams() const { return streams_; }
    // A configuration cache traces for as long as it is alive.
    bool tracing_enabled() override { return cache_alive_flag(); }
    void on_entry_placed(entry_base_t&, map_t&, map_t::iterator, uint64_t) override {}
    // The verbose commentary its range invalidations are named in: the stream while that
    // commentary is active, else none.
    using verbose_commentary_t = std::function<std::ostream*()>;
    void set_verbose_commentary(verbose_commentary_t c) { verbose_commentary_ = std::move(c); }
    std::ostream* verbose_commentary() const { return verbose_commentary_ ? verbose_commentary_() : nullptr; }

private:
    SMMU::streams_if* streams_ = nullptr;
    verbose_commentary_t verbose_commentary_;
};

// Invalidates every entry of `cache` whose key lies in [low, high], in both maps, adding
// `hazard` (when given) to each; named first in the cache's verbose commentary.
inline void invalidate_cache_range(cc_t& cache, thing_being_inv_hazarded_if* hazard, smmuv3_val::streamtag_t low,
                                   smmuv3_val::streamtag_t high) {
    if (std::ostream* verbose = cache.verbose_commentary()) {
        *verbose << "Invalidating entries in " << cache.instance() << " in the range:-\n" << "    [";
        SMMU::print_streamtag(low, *verbose) << ", ";
        SMMU::print_streamtag(high, *verbose) << "]" << std::endl;
    }
    cache.invalidate_range(low, high, hazard);
}

class cc_entry_t : public cc_pattern::entry_base_t {
public:
    explicit cc_entry_t(hazard_container* hazards) : cc_pattern::entry_base_t(hazards) {}
    void record_trans_id(uint64_t id) override { trans_id_ = id; }
    bool is_cacheable() const override { return true; }
    uint64_t key() const override { return key_; }
    void set_key(uint64_t k) { key_ = k; }
    uint64_t trans_id() const { return trans_id_; }
    void reset_fields() override {}
    void on_reset() override {}

private:
    uint64_t trans_id_ = 0;
    uint64_t key_ = ~uint64_t(0);
};

// ---- what each kind holds beside the cache entry ----

struct l1ste_extra_t : template2_l1ste_t<int> {
    static constexpr const char* kind = "L1STE";
    void reset_extra() {}
    std::ostream& describe(std::ostream& os) const;
};
struct l1cd_extra_t : template2_l1cd_t<int> {
    static constexpr const char* kind = "L1CD";
    void reset_extra() {}
    std::ostream& describe(std::ostream& os) const;
};
struct ste_extra_t : template2_ste_t<int> {
    static constexpr const char* kind = "STE";
    uint32_t legality = 0;  // 0 not yet checked, 1 legal, 2 illegal
    uint32_t s2_output_bits = 0;
    uint32_t s1cdmax = 0xFFFFFFFFu;
    bool vms_needed = false;
    bool vms_present = false;
    uint8_t vms[64] = {};
    void reset_extra() {
        legality = 0;
        s2_output_bits = 0;
        s1cdmax = 0xFFFFFFFFu;
        vms_needed = vms_present = false;
    }
    // Takes the fetched VMS once, when it is needed and not yet here.
    void store_vms(const uint8_t (&fetched)[64]);
    std::ostream& describe(std::ostream& os) const;
};
struct cd_extra_t : template2_cd_t<int> {
    static constexpr const char* kind = "CD";
    virtual ~cd_extra_t() = default;
    uint32_t legality = 0;
    uint32_t ips_bits = 0;
    uint32_t strw = 3;  // 0 EL1, 1 EL3, 2 EL2, 3 STRW has no effect
    uint8_t e2h = 0;
    uint8_t epd0 = 0;
    uint8_t epd1 = 0;
    void reset_extra() {
        legality = 0;
        ips_bits = 0;
        strw = 3;
    }
    std::ostream& describe(std::ostream& os) const;
    // The descriptor with its checked values.
    virtual std::ostream& print(std::ostream& os) const;
};

template <class Extra>
class struct_cc_entry_t : public Extra, public cc_entry_t {
public:
    explicit struct_cc_entry_t(hazard_container* hazards) : cc_entry_t(hazards) {}
    void reset_fields() override {
        Extra::reset_extra();
        cc_entry_t::reset_fields();
    }
    // "zombie-STE_entry_id:3-ns-sid:5-trans_id:9-STE:[ ... ]-is_hazarding_something"
    std::ostream& print(std::ostream& os) const override {
        if (is_zombie())
            os << "zombie-";
        os << Extra::kind << "_";
        SMMU::print_entry_id(id(), os) << "-";
        SMMU::print_streamtag(key(), os) << "-";
        SMMU::print_trans_id(trans_id(), os) << "-";
        Extra::describe(os);
        if (!const_cast<struct_cc_entry_t*>(this)->hazards().empty())
            os << "-is_hazarding_something";
        return os;
    }
};

// The entry-allocated source of each kind, as a row and its fire.
struct l1ste_allocated_t : SMMU::table_trace_t<void(uint64_t, uint8_t, uint32_t, uint64_t, uint32_t)> {
    l1ste_allocated_t();
    void fire_for(uint64_t id, const struct_cc_entry_t<l1ste_extra_t>& e);
};
struct ste_allocated_t : SMMU::table_trace_t<void(uint64_t, uint8_t, uint32_t, trace_fixed_length_string<700>)> {
    ste_allocated_t();
    void fire_for(uint64_t id, const struct_cc_entry_t<ste_extra_t>& e);
};
struct l1cd_allocated_t : SMMU::table_trace_t<void(uint64_t, bool, uint8_t, uint32_t, uint32_t, uint64_t)> {
    l1cd_allocated_t();
    void fire_for(uint64_t id, const struct_cc_entry_t<l1cd_extra_t>& e);
};
struct cd_allocated_t
    : SMMU::table_trace_t<void(uint64_t, uint8_t, uint32_t, uint32_t, trace_fixed_length_string<600>)> {
    cd_allocated_t();
    void fire_for(uint64_t id, const struct_cc_entry_t<cd_extra_t>& e);
};

template <class Extra>
struct allocated_source_of;
template <>
struct allocated_source_of<l1ste_extra_t> { using type = l1ste_allocated_t; };
template <>
struct allocated_source_of<ste_extra_t> { using type = ste_allocated_t; };
template <>
struct allocated_source_of<l1cd_extra_t> { using type = l1cd_allocated_t; };
template <>
struct allocated_source_of<cd_extra_t> { using type = cd_allocated_t; };

// One structure kind's cache: the four differ only in their extra and their key rule.
template <class Extra, class KeyRule>
class struct_cc_t : public cc_t {
public:
    using entry_t = struct_cc_entry_t<Extra>;
    // The entry-allocated source of this kind.
    using trace_entry_allocated_obj_t = typename allocated_source_of<Extra>::type;
    ~struct_cc_t() override { teardown(); }

    entry_base_t* new_entry() override { return new entry_t(hazards()); }
    void delete_entry(entry_base_t* e) override { delete static_cast<entry_t*>(e); }
    void trace_entry_allocated(uint64_t id, entry_base_t& e) override {
        allocated_.fire_for(id, static_cast<entry_t&>(e));
    }
    void register_trace_sources(mfw::ComponentTrace& trace) {
        cc_t::register_trace_sources(trace);
        allocated_.defineFields();
        trace.addTraceSource(&allocated_);
    }
    entry_t* acquire() { return static_cast<entry_t*>(acquire_entry()); }
    trace_entry_allocated_obj_t& allocated_source() { return allocated_; }

    KeyRule key_rule;

private:
    trace_entry_allocated_obj_t allocated_;
};

using l1ste_cc_t = struct_cc_t<l1ste_extra_t, details::l1ste_key_normaliser>;
using ste_cc_t = struct_cc_t<ste_extra_t, details::ste_key_normaliser>;
using l1cd_cc_t = struct_cc_t<l1cd_extra_t, details::l1cd_key_normaliser>;
using cd_cc_t = struct_cc_t<cd_extra_t, details::cd_key_normaliser>;

// Names the cache as the model does ("STE"/"ste_cc" ...) with its pool cap and hazard container.
template <class Cache>
void configure_cache(Cache& c, const char* kind, const char* instance, uint32_t pool_cap, hazard_container* h) {
    c.set_names(kind, instance);
    c.set_pool_size(pool_cap);
    c.set_hazard_container(h);
}

} // namespace smmuv3
