// The end records of a transaction as a plugin receives them from the three end sources.
#include "smmuv2/transaction_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "smmuv2/transaction.h"
#include "vp_testing/trace_listener.h"

namespace {

using SMMU::transaction_end_record_t;
using fields_t = std::vector<std::string>;

// Builds the record the tests fire. Apart from the state, its fields are fixed and differ from one
// another, so a value delivered under the wrong field shows up in a comparison of the whole event.
// The address 0x40001000 is the one a record keeps when its output address is not replaced.
transaction_end_record_t record(uint32_t state) {
    transaction_end_record_t r;
    r.trans_id = 41;
    r.tbu = 2;
    r.original_attributes = 0x40BB;
    r.mapped_attributes = 0x0477;
    r.stream_id = 0x123;
    r.ssd_index = 7;
    r.ssd_ns = true;
    r.type = SMMU::transaction_kind::SMMU_GATS12;
    r.input_address = 0x80001000;
    r.output_address = 0x40001000;
    r.context_id = 0x1FF;
    r.tlb_entry_index_st1 = 11;
    r.tlb_entry_index_st2 = 12;
    r.state = state;
    return r;
}

// The three end sources, wired to one allocator and one component trace. Members are destroyed in
// reverse order, so the sources go before the trace and the allocator they were connected to.
struct sources_t {
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    SMMU::smmu_final_transaction_trace_t final_;
    SMMU::smmu_unexpected_faulting_transaction_trace_t faulting;
    SMMU::smmu_st1_st2fault_transaction_trace_t st1_st2fault;
    sources_t() {
        // With deferral off, a heard record reaches its listener during the fire, so a test can
        // look at the events right after it. The deferral test turns this on again for itself.
        allocator.deferral_enabled = false;
        for (SMMU::transaction_end_trace_t* s :
             std::initializer_list<SMMU::transaction_end_trace_t*>{&final_, &faulting, &st1_st2fault}) {
            s->defineFields();
            // This is a pointer into the same object, so the allocator has to stay in place for as
            // long as a source can fire.
            s->deferral_context = &allocator;
            trace.addTraceSource(s);
        }
    }
};

TEST(SMMUv2TransactionEnd, AHeardFaultedRecordTakesTheFaultedOutputAddress) {
    // The bare 63 pins the upper edge of the states that keep their address. Two states also
    // appear unheard, which separates the effect of the state from the effect of having a
    // listener.
    const struct {
        uint32_t state;
        bool heard;
        uint64_t output;  // recorded, and the record's afterwards
    } cases[] = {
        {SMMU::ts_input, true, 0x40001000},
        {SMMU::ts_completed_stage1_stage2nested_ok, true, 0x40001000},
        {63, true, 0x40001000},
        {SMMU::ts_unidentified_stream_fault, true, SMMU::kFaultedOutputAddress},
        {SMMU::ts_invalid_context_fault, true, SMMU::kFaultedOutputAddress},
        {SMMU::ts_permission_fault_at_translation_for_st1, true, SMMU::kFaultedOutputAddress},
        {SMMU::ts_invalid_output_address_range, true, SMMU::kFaultedOutputAddress},
        // Nobody hears: nothing is recorded and the transaction keeps its address.
        {SMMU::ts_unidentified_stream_fault, false, 0x40001000},
        {SMMU::ts_input, false, 0x40001000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.heard ? " heard" : " unheard"));
        sources_t s;
        // Declared after the sources, so it is destroyed before the source it listens to.
        vp_testing::TraceListener heard;
        if (c.heard)
            heard.listen(s.faulting);
        transaction_end_record_t r = record(c.state);
        // The return value tells whether the record was heard. The call also works on the caller's
        // record, which is why the output address is checked again afterwards.
        EXPECT_EQ(SMMU::fire_transaction_end(s.faulting, r), c.heard);
        EXPECT_EQ(r.output_address, c.output);
        if (!c.heard) {
            EXPECT_TRUE(heard.events.empty());
            // Without a listener there is no event, and the checks below index the first one.
            continue;
        }
        // An ASSERT rather than an EXPECT, because it must leave the test before events[0] is read
        // from an empty list.
        ASSERT_EQ(heard.events.size(), 1u);
        // Events hold their fields as decimal text in field order: 0x40BB arrives as 16571, 0x0477
        // as 1143, 0x123 as 291 and 0x80001000 as 2147487744. Enumerated fields arrive as numbers
        // too, so ssd_ns true is 1 and the transaction type is 6.
        EXPECT_EQ(heard.events[0], (fields_t{"41", "2", "16571", "1143", "291", "7", "1", "6", "2147487744",
                                             std::to_string(c.output), "511", "11", "12",
                                             std::to_string(c.state)}));
    }
}

// Fired from a transaction, a heard faulted record leaves the faulted address in the
// transaction too; nobody hearing (no subscriber, no printing bypass), the transaction keeps the
// address it has, faulted or not.
TEST(SMMUv2TransactionEnd, OnlyAHeardFaultedRecordChangesTheTransactionsOutputAddress) {
    // One page walk fault appears with a subscriber alone, with the bypass alone and with neither,
    // so each way of being heard is shown to be enough by itself.
    const struct {
        uint32_t state;
        bool subscriber, bypass;
        uint64_t output;  // the transaction's afterwards
    } cases[] = {
        {SMMU::ts_unidentified_stream_fault, true, false, SMMU::kFaultedOutputAddress},
        {SMMU::ts_page_walk_failed_for_st1_translation, true, false, SMMU::kFaultedOutputAddress},
        {SMMU::ts_page_walk_failed_for_st1_translation, false, true, SMMU::kFaultedOutputAddress},
        {SMMU::ts_unidentified_stream_fault, false, false, 0x40001000},
        {SMMU::ts_page_walk_failed_for_st1_translation, false, false, 0x40001000},
        {SMMU::ts_completed_stage1_stage2nested_ok, true, false, 0x40001000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.subscriber ? " subscriber" : "") + (c.bypass ? " bypass" : ""));
        if (c.bypass)
            mfw::EventSourceBase::forceBypass(1);
        {
            // Sources and listener are built anew in an inner scope for each case, after the
            // bypass is forced and gone again before it is reset.
            sources_t s;
            vp_testing::TraceListener heard;
            if (c.subscriber)
                heard.listen(s.final_);
            // The transaction holds just a pointer to its mapped attributes, so this object is
            // declared first and outlives it.
            pv::TransactionAttributes mapped;
            SMMU::transaction_t t;
            t.mapped_attributes = &mapped;
            t.trans_id = 41;
            t.input_address = 0x80001000;
            t.output_address = 0x40001000;
            t.state = c.state;
            // The printing bypass writes to stderr; capturing keeps those records out of the
            // test's own output.
            testing::internal::CaptureStderr();
            EXPECT_EQ(SMMU::fire_transaction_end(s.final_, t), c.subscriber || c.bypass);
            // The text is not needed here, but the call is: it ends the capture, and googletest
            // allows one stderr capture at a time.
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(t.output_address, c.output);
            if (c.subscriber) {
                ASSERT_EQ(heard.events.size(), 1u);
                // Field 9 is output_address. States above 63 are the faulted ones, so the
                // delivered event must carry the same address that was left in the transaction.
                EXPECT_EQ(heard.events[0][9], std::to_string(c.state > 63 ? SMMU::kFaultedOutputAddress : 0x40001000));
            }
        }
        // The bypass is set through static calls and not on one source, so without this reset the
        // later cases that expect nobody to hear would be heard.
        mfw::EventSourceBase::resetBypass();
    }
}

// A source whose bypass prints is heard as well: the record is printed with the faulted address.
// A transaction starts with empty intermediate and output ranges (first 1, last 0); the input
// page is its own, and the output address stands apart from the output range.
TEST(SMMUv2TransactionEnd, IntermediateAndOutputRangesStartEmpty) {
    SMMU::transaction_t t;
    EXPECT_EQ(t.intermediate_range.first, 1u);
    EXPECT_EQ(t.intermediate_range.last, 0u);
    EXPECT_EQ(t.intermediate_range.address, 0u);
    EXPECT_TRUE(t.intermediate_range.empty());
    EXPECT_EQ(t.output_range.first, 1u);
    EXPECT_EQ(t.output_range.last, 0u);
    EXPECT_EQ(t.output_address, 0u);
    // Both bounds belong to the range: 0x1000 to 0x1FFF is a 4 KiB page, with 0x1234 an address
    // inside it.
    const SMMU::address_range_t page{0x1000, 0x1FFF, 0x1234};
    EXPECT_FALSE(page.empty());
}

TEST(SMMUv2TransactionEnd, ThePrintingBypassHearsTheRecord) {
    mfw::EventSourceBase::forceBypass(1);
    {
        sources_t s;
        transaction_end_record_t r = record(SMMU::ts_multiple_stream_match_fault);
        testing::internal::CaptureStderr();
        // No listener is attached, so the true answer comes from the bypass alone.
        EXPECT_TRUE(SMMU::fire_transaction_end(s.final_, r));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.output_address, SMMU::kFaultedOutputAddress);
        EXPECT_NE(printed.find("smmu_final_transaction"), std::string::npos) << printed;
        // The printed form shows the address in hexadecimal, whereas a listener's events carry it
        // in decimal.
        EXPECT_NE(printed.find("0xfafafafafafafafa"), std::string::npos) << printed;
    }
    mfw::EventSourceBase::resetBypass();
}

// While an attempt runs the record waits in its store; the transaction's address is set at the fire.
TEST(SMMUv2TransactionEnd, ADeferredRecordIsDeliveredWithTheAttempt) {
    sources_t s;
    vp_testing::TraceListener heard;
    heard.listen(s.final_);
    s.allocator.deferral_enabled = true;
    SMMU::per_trace_allocator_t store;
    // Deferral takes effect here with both the flag set and a store in place for the event to wait
    // in.
    s.allocator.store = &store;
    transaction_end_record_t r = record(SMMU::ts_page_walk_failed_for_st1_translation);
    EXPECT_TRUE(SMMU::fire_transaction_end(s.final_, r));
    // The caller's record already has the faulted address although the listener has heard nothing
    // yet.
    EXPECT_EQ(r.output_address, SMMU::kFaultedOutputAddress);
    EXPECT_TRUE(heard.events.empty());
    // The store is a local that dies before the sources, so the allocator must not keep pointing
    // at it.
    s.allocator.store = nullptr;
    store.deliver();
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(heard.events[0][9], std::to_string(SMMU::kFaultedOutputAddress));
}

TEST(SMMUv2TransactionEnd, StateAndSecurityAreNamedEnumerations) {
    sources_t s;
    const RZO::v1::EventFieldType* ssd_ns = s.final_.getField(6);
    EXPECT_STREQ(ssd_ns->getName(), "ssd_ns");
    EXPECT_EQ(ssd_ns->getKind(), uint32_t(RZO::v1::FIELD_ENUM));
    ASSERT_EQ(ssd_ns->getNumEnumValues(), 2u);
    // Value 0 is Secure, which matches the boolean: a record with ssd_ns true is delivered as 1,
    // named ns.
    EXPECT_EQ(ssd_ns->getEnumValue(0).value, 0u);
    EXPECT_STREQ(ssd_ns->getEnumValue(0).name, "s");
    EXPECT_STREQ(ssd_ns->getEnumValue(1).name, "ns");

    const RZO::v1::EventFieldType* state = s.final_.getField(13);
    EXPECT_STREQ(state->getName(), "state");
    // Pins the number of named states; naming another one changes this count.
    EXPECT_EQ(state->getNumEnumValues(), 55u);
    // An unnamed number travels as itself.
    vp_testing::TraceListener heard;
    heard.listen(s.final_);
    // Two of these numbers lie below the faulted states' lower bound of 64 and two above it. The
    // inner loop first proves that each really has no name, so the check cannot quietly turn into
    // one of a named state.
    for (uint32_t unnamed : {1u, 17u, 71u, 127u}) {
        for (uint32_t v = 0; v < state->getNumEnumValues(); ++v)
            EXPECT_NE(state->getEnumValue(v).value, unnamed);
        transaction_end_record_t r = record(unnamed);
        SMMU::fire_transaction_end(s.final_, r);
        // The listener collects events over the whole loop, so the newest one is at the back.
        EXPECT_EQ(heard.events.back()[13], std::to_string(unnamed));
    }
}

// One field list and one display text; only the names and the first part of the descriptions
// differ. The faulting source's first part ends in one line break, the others' in two.
TEST(SMMUv2TransactionEnd, TheThreeSourcesShareTheirFieldsAndDisplayText) {
    sources_t s;
    const struct {
        const char* name;
        const char* lead;
    } sources[] = {
        {"smmu_final_transaction", "This is a trace of the SMMU transaction after it has been fully remapped.\n\n"},
        {"smmu_faulting_transaction", "or where the access flag or permission model is not allowing the\n"
                                      "transaction.\n"},
        {"smmu_st1_st2fault_transaction", "This is a trace of transactions that map to stage 1 with stage 2 "
                                          "faulting.\n\n"},
    };
    const RZO::v1::TraceSource* first = s.trace.getTraceSourceByName(sources[0].name);
    ASSERT_NE(first, nullptr);
    // Everything from the DISPLAY line to the end of the first source's description becomes the
    // yardstick for the other sources.
    const std::string display = std::strstr(first->getDescription(), "DISPLAY trans_id:%{trans_id}-tbu:%{tbu}");
    EXPECT_NE(display.find("\n\nPRIMARY KEY address"), std::string::npos);
    for (const auto& src : sources) {
        SCOPED_TRACE(src.name);
        const RZO::v1::TraceSource* t = s.trace.getTraceSourceByName(src.name);
        ASSERT_NE(t, nullptr);
        const std::string d = t->getDescription();
        // Sizes are unsigned, so this must hold before the subtraction below, which would
        // otherwise wrap to a huge offset.
        ASSERT_GT(d.size(), display.size());
        EXPECT_EQ(d.substr(d.size() - display.size()), display);
        const std::string lead = d.substr(0, d.size() - display.size());
        // Compares just the end of the lead. That is why the faulting source's expected text can
        // begin in the middle of a sentence.
        EXPECT_EQ(lead.substr(lead.size() - std::strlen(src.lead)), src.lead);
        // Stops the test before the loop asks for fields that a shorter list would not have.
        ASSERT_EQ(t->getNumFields(), 14u);
        for (uint32_t i = 0; i < 14; ++i) {
            EXPECT_STREQ(t->getField(i)->getName(), first->getField(i)->getName());
            EXPECT_EQ(t->getField(i)->getKind(), first->getField(i)->getKind());
            EXPECT_EQ(t->getField(i)->getSize(), first->getField(i)->getSize());
        }
    }
}

// Each source's definition adds its fields through the common base's
// add_transaction_record_fields, and a second definition adds none.
TEST(SMMUv2TransactionEnd, TheCommonBaseAddsTheRecordFields) {
    // A bare source, neither defined nor added to a trace, so the fields counted below come from
    // the base's method alone.
    SMMU::smmu_final_transaction_trace_t fresh;
    SMMU::transaction_end_trace_t& base = fresh;
    base.add_transaction_record_fields();
    ASSERT_EQ(fresh.getNumFields(), 14u);
    // This order is a contract: listeners find values by position, as the tests above do with 6
    // for ssd_ns, 9 for output_address and 13 for state.
    const fields_t names = {"trans_id",      "tbu",           "original_attributes", "mapped_attributes",
                            "stream_id",     "ssd_index",     "ssd_ns",              "type_of_transaction",
                            "input_address", "output_address", "context_id",         "tlb_entry_index_st1",
                            "tlb_entry_index_st2", "state"};
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_EQ(fresh.getField(i)->getName(), names[i]);
    EXPECT_EQ(fresh.getField(6)->getNumEnumValues(), 2u) << "ssd_ns names s and ns";
    // Defining again must leave 14 fields; a second set would make 28.
    fresh.defineFields();
    EXPECT_EQ(fresh.getNumFields(), 14u);
    static_assert(std::is_base_of_v<SMMU::transaction_end_trace_t,
                                    SMMU::row_trace_sources_t::smmu_faulting_transaction_source_t>,
                  "the model's sources share the base");
}

} // namespace
