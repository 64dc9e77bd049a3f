// Trace classes as data: a source is a row (name, description, typed fields with their value
// lists) and one definition step registers any row on its trace class. Each owner adds its
// sources as rows beside its code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfw/trace_source.h"
#include "pv/remap.h"
#include "smmu/assert.h"
#include "smmu/field_values.h"

namespace SMMU {

struct value_name_t {
    uint32_t value;
    const char* name;
};
struct value_list_t {
    const value_name_t* pairs;
    std::size_t count;
};
template <std::size_t N>
constexpr value_list_t list_of(const value_name_t (&p)[N]) {
    return value_list_t{p, N};
}

// The shared value lists of the SMMU trace fields, pairs in the order plugins list them.
namespace value_lists {
extern const value_list_t transaction_state_v3;
extern const value_list_t event_number;
extern const value_list_t full_attr;
extern const value_list_t memory_type_8bit;
extern const value_list_t shareability;
extern const value_list_t input_prot;
extern const value_list_t access_kind;
extern const value_list_t operation_kind;
extern const value_list_t axmmuflow;
// Of the SMMUv3 component's own sources.
extern const value_list_t atc_invalidate_response;
extern const value_list_t pri_response;
extern const value_list_t pri_fake_return_what;
extern const value_list_t thread_event;
} // namespace value_lists

// How a field is declared; an enumeration is an unsigned integer of its stored width.
// bytes: a block of at most max_length bytes (fired as mfw::size_and_pointer).
enum class field_kind : uint8_t { u8, u16, u32, u64, boolean, enum8, enum32, string, bytes };

struct trace_field_row_t {
    const char* name;
    field_kind kind;
    const char* description;
    const value_list_t* values = nullptr;  // none: a plain field
    uint32_t max_length = 0;               // strings: capacity with the NUL, 0 for free length; bytes: at most
    bool keep_repeated_names = false;      // a value named twice is listed with both names
};

struct trace_source_row_t {
    const char* name;  // the default; an owner may have named the source already
    const char* description;
    const trace_field_row_t* fields;
    std::size_t field_count;
};

template <std::size_t N>
constexpr trace_source_row_t make_row(const char* name, const char* description, const trace_field_row_t (&f)[N]) {
    return trace_source_row_t{name, description, f, N};
}

// Sets the row's name and description where the source has none, then registers the fields
// in order with their value lists (a value named twice keeps its first name, unless its field
// keeps repeated names). Every row field is added, a name given twice as two fields.
void define_trace_fields(trace_source_details::base& holder, mfw::EventSourceBase& source,
                         const trace_source_row_t& row);

// A trace class over a fire signature whose fields come from a row.
template <class Signature, class Allocator = trace_source_details::default_allocator>
class table_trace_t;

template <class... Args, class Allocator>
class table_trace_t<void(Args...), Allocator> : public trace_source_t<void(Args...), Allocator> {
public:
    explicit table_trace_t(const trace_source_row_t& row) : row_(&row) {}
    // Runs once: owners that fire before registering define early, and registration then
    // leaves the fields as they are.
    void defineFields() override {
        SMMU_ASSERT(row_->field_count == sizeof...(Args));
        if (defined_)
            return;
        defined_ = true;
        define_trace_fields(*this, *this, *row_);
    }
    const trace_source_row_t& row() const { return *row_; }
    // Whether a fire would reach anyone: a subscriber, or the trace bypass printing it. Every
    // source of the family asks this before composing its values.
    bool isActive() {
        return mfw::EventSourceBase::isActive() ||
               (this->getBypassState() != mfw::EventSourceBase::BYPASS_OFF && this->isBypassActive());
    }

private:
    const trace_source_row_t* row_;
    bool defined_ = false;
};

// A source whose listeners change the route: whenever it goes from unheard to heard or back,
// the decisions of its group are revoked, so accesses are remapped and pass (or skip) the
// path that fires it.
template <class Signature>
class route_revoking_trace_t : public table_trace_t<Signature> {
public:
    route_revoking_trace_t(const trace_source_row_t& row, pv::RemapDecisionGroup* group)
        : table_trace_t<Signature>(row), group_(group) {}
    void onActiveChanged(bool active) override {
        table_trace_t<Signature>::onActiveChanged(active);
        if (group_)
            group_->revokeAll();
    }

private:
    pv::RemapDecisionGroup* group_;
};

// The sources of the SMMUv3 component shell.
namespace component_sources {
extern const trace_source_row_t debug;
extern const trace_source_row_t info;
extern const trace_source_row_t warning;
extern const trace_source_row_t error;
extern const trace_source_row_t smmu_atc_inv_start;
extern const trace_source_row_t smmu_atc_inv_end;
extern const trace_source_row_t smmu_priq_resp_start;
extern const trace_source_row_t smmu_priq_resp_fake_return;
extern const trace_source_row_t smmu_thread_wait_wake;
} // namespace component_sources

enum class atc_invalidate_response_t : uint32_t { Success = 0, UnsupportedRequest = 1, timeout = 2 };

enum class thread_event_t : uint32_t {
    wait_before_pri_resp_ticks = 0,
    woke_from_pri_resp_ticks,
    wait_before_msi_ticks,
    woke_from_msi_ticks,
    wait_before_cmdq_ticks,
    woke_from_cmdq_ticks,
    wait_before_eventq_ticks,
    woke_from_eventq_ticks,
    wait_before_atos_ticks,
    woke_from_atos_ticks,
    wait_before_pri_req_ticks,
    woke_from_pri_req_ticks,
    wait_before_imp_def_work_ticks,
    woke_from_imp_def_work_ticks,
    waiting_for_work = 20,
    waking_to_see_if_any_work,
    thread_event_t_last
};

using atc_inv_start_trace_t = table_trace_t<void(uint32_t, uint32_t, uint64_t, uint8_t, bool)>;
using atc_inv_end_trace_t = table_trace_t<void(uint32_t, uint32_t, uint64_t, uint8_t, bool, atc_invalidate_response_t)>;
using priq_resp_trace_t = table_trace_t<void(uint32_t, uint32_t, uint32_t, uint8_t)>;
using thread_wait_wake_trace_t = table_trace_t<void(uint64_t, uint32_t, thread_event_t, uint64_t)>;

} // namespace SMMU
