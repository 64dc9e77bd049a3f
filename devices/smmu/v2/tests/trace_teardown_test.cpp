// What destroying one of the model's trace objects releases, counted at the allocator: every
// allocation the object made, whichever part it is destroyed through.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include <atomic>
#include <memory>
#include <vector>
#include <cstdlib>
#include <new>
#include <string>

#include "mfw/component_trace.h"
#include "smmuv2/ats.h"
#include "smmuv2/model.h"
#include "smmuv2/stream_mapping_table.h"
#include "smmuv2/transaction.h"
#include "smmuv2/transaction_end.h"
#include "vp_testing/trace_listener.h"

namespace {
std::atomic<long> g_live{0};
}

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    ++g_live;
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (p) {
        --g_live;
        std::free(p);
    }
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// One life of a source: built on the heap, its first field renamed (the override map belongs to
// the trace-class part), defined, registered, heard and fired, then destroyed through a pointer
// to its event-source part.
template <class Source, class EventSource, class Fire>
void one_life(mfw::ComponentTrace& trace, SMMU::smmu_allocator_t& allocator, const char* field, Fire fire,
              std::size_t& heard) {
    Source* s = new Source;
    s->overrideFieldDescription(field, std::string(40, 'd'));
    s->defineFields();
    if constexpr (std::is_same_v<typename Source::allocator_type, SMMU::smmu_allocator_t>)
        s->deferral_context = &allocator;
    trace.addTraceSource(s);
    {
        vp_testing::TraceListener listener;
        listener.listen(*s);
        fire(*s);
        heard = listener.events.size();
    }
    EventSource* part = s;
    delete part;
}

template <class Source, class EventSource, class Fire>
void expect_nothing_left(const char* name, const char* field, Fire fire) {
    SCOPED_TRACE(name);
    mfw::ComponentTrace trace;
    SMMU::smmu_allocator_t allocator;
    allocator.deferral_enabled = false;
    std::size_t heard = 0;
    // The first life settles what the trace and the process keep for good.
    one_life<Source, EventSource>(trace, allocator, field, fire, heard);
    const long before = g_live.load();
    one_life<Source, EventSource>(trace, allocator, field, fire, heard);
    const long after = g_live.load();
    EXPECT_EQ(after, before);
    EXPECT_EQ(heard, 1u);
    EXPECT_EQ(trace.getNumOfTraceSources(), 0u) << "a destroyed source leaves its trace";
    EXPECT_EQ(trace.getTraceSourceByName(name), nullptr);
}

TEST(SMMUv2TraceTeardown, DestroyingThroughTheEventSourcePartLeavesNothingBehind) {
    using in_progress_t = SMMU::ats_t::ats_cb_operation_received_while_ats_in_progress_trace_t;
    expect_nothing_left<in_progress_t, mfw::EventSource<uint8_t, trace_fixed_length_string<200>>>(
        "ats_cb_operation_received_while_ats_in_progress", "desc",
        [](in_progress_t& s) { s.fire(3, "New ATS SMMU_CBn_ATS1PR"); });

    using started_t = SMMU::ats_t::ats_op_started_trace_t;
    expect_nothing_left<started_t, mfw::EventSource<uint8_t, uint64_t, bool, uint8_t, bool, bool, bool>>(
        "ats_op_started", "VA", [](started_t& s) { s.fire(0, 0x1000, false, 2, true, true, false); });

    using final_t = SMMU::smmu_final_transaction_trace_t;
    expect_nothing_left<final_t, mfw::EventSource<uint64_t, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, bool,
                                                  uint8_t, uint64_t, uint64_t, uint32_t, uint64_t, uint64_t, uint8_t>>(
        "smmu_final_transaction", "state", [](final_t& s) {
            SMMU::transaction_end_record_t r;
            r.state = SMMU::ts_unidentified_stream_fault;
            SMMU::fire_transaction_end(s, r);
        });

    using replay_t = SMMU::immediate_table_trace_t<void(uint64_t, bool, uint64_t, bool, uint64_t)>;
    struct unpred_replay_t : replay_t {
        unpred_replay_t() : replay_t(SMMU::v2_rows::unpred_ptw_replay_asked_for_different_data) {}
    };
    expect_nothing_left<unpred_replay_t, mfw::EventSource<uint64_t, bool, uint64_t, bool, uint64_t>>(
        "unpred_ptw_replay_asked_for_different_data", "trans_id",
        [](unpred_replay_t& s) { s.fire(1, true, 2, false, 3); });
}

// A transaction's condition set lists the decision groups of what it rests on; destroying the
// transaction through any base gives that list back and leaves the conditions themselves alone.
// Each part of the chain holds its own fields: the request's in the input transaction, the
// translation's in the contexted one; the constructed type adds none.
TEST(SMMUv2TransactionTeardown, EachClassOfTheChainHoldsItsOwnFields) {
    using SMMU::contexted_transaction_t;
    using SMMU::input_transaction_t;
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::state), uint32_t input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::trans_id), uint64_t input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::input_address), uint64_t input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::result_flags), uint32_t input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::cmo_permission_record),
                                 SMMU::stage_permission_record_t input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::original_attributes),
                                 pv::TransactionAttributes input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::mapped_attributes),
                                 pv::TransactionAttributes* input_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::model_sink),
                                 SMMU::transaction_to_model_if* input_transaction_t::*>);
    static_assert(std::is_base_of_v<SMMU::transaction_to_model_if, SMMU::smmu_t>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::match_count), unsigned SMMU::stream_match_result_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::context_id), uint16_t contexted_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::regime_key), uint64_t contexted_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::attribute_overrides),
                                 SMMU::attribute_override_t contexted_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::intermediate_range),
                                 SMMU::address_range_t contexted_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::output_address), uint64_t contexted_transaction_t::*>);
    static_assert(std::is_same_v<decltype(&SMMU::transaction_t::st2_level), uint32_t contexted_transaction_t::*>);
    // The construction values the chain gives.
    SMMU::transaction_t t;
    EXPECT_EQ(t.state, 0u);
    EXPECT_EQ(t.context_id, SMMU::kNoContextBank);
    EXPECT_EQ(t.st2_level, 0xFFFFu);
    EXPECT_EQ(t.tlb_entry_index_st1, uint64_t(INT64_MAX));
    EXPECT_EQ(t.tlb_entry_index_st2, uint64_t(INT64_MAX));
}

TEST(SMMUv2TransactionTeardown, DestroyingThroughAnyBaseFreesOnlyTheConditionList) {
    std::vector<std::unique_ptr<SMMU::stream_mapping_table_entry_t>> conditions;
    for (int i = 0; i < 40; ++i)
        conditions.push_back(std::make_unique<SMMU::stream_mapping_table_entry_t>());
    {
        // The groups keep the room their listener lists once took.
        SMMU::transaction_t warm;
        for (auto& c : conditions)
            warm.add(*c);
    }
    for (int through = 0; through < 4; ++through) {
        SCOPED_TRACE(through);
        const long before = g_live.load();
        auto* t = new SMMU::transaction_t;
        for (auto& c : conditions)
            t->add(*c);
        EXPECT_GT(g_live.load(), before + 1) << "the list grew on the heap";
        switch (through) {
        case 0: delete t; break;
        case 1: delete static_cast<SMMU::FaultInfo*>(t); break;
        case 2: delete static_cast<SMMU::contexted_transaction_t*>(t); break;
        default: delete static_cast<SMMU::print_t*>(t); break;
        }
        EXPECT_EQ(g_live.load(), before);
        for (auto& c : conditions)
            EXPECT_TRUE(c->group()->listeners.empty()) << "the set no longer lists itself with the group";
    }
}

} // namespace

// An allocator that owns its bound store deletes it when it goes, with both of its lists; one
// that does not (the model's) leaves the store to its owner.
TEST(SMMUv2TraceTeardown, AnAllocatorThatOwnsItsStoreTakesItWithIt) {
    using event_t = SMMU::deferred_table_trace_t<void(uint64_t, uint8_t)>;
    struct warning_t : event_t {
        warning_t() : event_t(SMMU::v2_rows::warning_multiple_match_transaction) {}
    } source;
    source.defineFields();
    vp_testing::TraceListener listener;
    listener.listen(source);
    // One life of a store: two attempts recorded through an allocator, then the allocator goes.
    // Answers how many allocations it left behind.
    const auto life = [&source](bool owns) {
        const long before = g_live.load();
        SMMU::per_trace_allocator_t* store = new SMMU::per_trace_allocator_t;
        {
            SMMU::smmu_allocator_t allocator;
            allocator.deferral_enabled = true;
            allocator.store = store;
            allocator.owns_store = owns;
            source.deferral_context = &allocator;
            store->deliver();
            source.fire(1, 2);
            store->deliver();
            source.fire(3, 4);
            source.deferral_context = nullptr;
        }
        const long left = g_live.load() - before;
        if (!owns)
            delete store;
        return left;
    };
    // The chunks the lists take stay with the thread's free list for good; the lives differ only
    // by the store.
    life(true);
    const long unowned = life(false), owned = life(true);
    EXPECT_EQ(owned, unowned - 1) << "an owned store goes with its allocator, another outlives it";
    EXPECT_EQ(listener.events.size(), 3u) << "each store's first attempt";
}
