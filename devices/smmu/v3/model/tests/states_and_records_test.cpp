// Translation states and the event records of failed accesses.
#include <gtest/gtest.h>

#include <sstream>

#include "smmuv3/event_records.h"
#include "smmuv3/translation_states.h"

using namespace smmuv3;

namespace {

TEST(TranslationStates, ClassesFormsAndNames) {
    // The two forms of a fault lie 120 apart, so asking for the RAZ form of 185 gives 65, and the
    // next line goes back.
    EXPECT_EQ(to_form(185, false), 65);
    EXPECT_EQ(to_form(65, true), 185);
    EXPECT_EQ(to_form(197, false), 197) << "no RAZ form";
    EXPECT_EQ(to_form(6, true), 6);
    // Already in the requested form, so it must not be shifted a second time.
    EXPECT_EQ(to_form(66, false), 66);
    EXPECT_FALSE(is_failed(11));
    EXPECT_TRUE(is_failed(92));
    for (uint32_t s : {0u, 4u, 15u, 16u, 92u, 217u})
        EXPECT_EQ(is_fault_status(s), is_failed(transaction_state_v3_t(s))) << s;
    // Pins the boundary: 15 is the last status that is not a fault and 16 the first that is.
    EXPECT_FALSE(is_fault_status(15));
    EXPECT_TRUE(is_fault_status(16));
    // Failed and aborted are different questions: 92 is a failure without being an abort.
    EXPECT_FALSE(is_abort(92));
    EXPECT_TRUE(is_abort(136));
    EXPECT_TRUE(is_bypass(3));
    EXPECT_FALSE(is_bypass(4));
    for (int s = 57; s <= 74; ++s) {
        EXPECT_TRUE(has_raz_and_abort_forms(s));
        const std::string raz = transaction_state_name(s), abort = transaction_state_name(s + 120);
        // Cuts "raz" and "abort" off the ends, so 57 and 177, for instance, must agree in all that
        // comes before.
        EXPECT_EQ(raz.substr(0, raz.size() - 3), abort.substr(0, abort.size() - 5)) << s;
        EXPECT_EQ(raz.substr(raz.size() - 4), "_raz");
    }
    // The abort forms run from 177 to 194, so this is the first value past them.
    EXPECT_FALSE(has_raz_and_abort_forms(195));
    EXPECT_STREQ(transaction_state_name(0), "ts_input");
    EXPECT_STREQ(transaction_state_name(217), "ts_service_failure_mode");
    EXPECT_STREQ(transaction_state_name(12), "<unknown>");
    EXPECT_STREQ(transaction_state_name(142), "<unknown>");
    // Both lookups must agree on named values and gaps alike.
    for (transaction_state_v3_t v : {0, 11, 12, 142, 217})
        EXPECT_STREQ(state_name(v), transaction_state_name(v)) << v;
    EXPECT_STREQ(transaction_state_name(-1), "<unknown>");
    struct Row {
        // The first number selects the event and the second the state named after it. Zero prints
        // just "ok", and the unknown 3 prints "ERROR" without a state.
        ssid_check_result_t r;
        const char* text;
    } rows[] = {{{0, 0}, "ok"},
                {{1, 163}, "C_BAD_SUBSTREAMID:ts_c_bad_substreamid_out_of_range_of_s1cdmax"},
                {{2, 167}, "F_STREAM_DISABLED:ts_f_stream_disabled_ssid0_disallowed_by_s1dss"},
                {{3, 0}, "ERROR"}};
    for (const Row& r : rows) {
        std::ostringstream os;
        os << r.r;
        EXPECT_EQ(os.str(), r.text);
    }
}

// StreamID 0x42 from bit 24, with bit 20 set to say there is no SubstreamID. The second tag leaves
// that bit clear and carries the SubstreamID 0x1234 in its low twenty bits.
const uint64_t kNoSsid = (uint64_t(0x42) << 24) | (1u << 20);
const uint64_t kSsid = (uint64_t(0x42) << 24) | 0x1234;

TEST(TranslationStates, NamedStatesAndTheUnnamedGaps) {
    // Values without a state name, as ranges of [first, last].
    const std::pair<int, int> gaps[] = {{12, 56},   {75, 91},   {94, 136},  {142, 142}, {147, 154},
                                        {161, 161}, {170, 170}, {212, 213}, {218, 255}};
    int named = 0;
    for (int s = 0; s <= 255; ++s) {
        bool gap = false;
        for (const auto& g : gaps) gap = gap || (s >= g.first && s <= g.second);
        const std::string name = transaction_state_name(s);
        if (gap) {
            EXPECT_EQ(name, "<unknown>") << s;
        } else {
            EXPECT_EQ(name.rfind("ts_", 0), 0u) << s << " " << name;
            ++named;
        }
    }
    // The gaps cover 156 of the 256 values, leaving 100. Adding or removing a state therefore
    // means changing both the ranges and this count.
    EXPECT_EQ(named, 100);
    EXPECT_STREQ(transaction_state_name(216), "ts_f_permission_SIF_bypassing_st1_and_st2trans");
    EXPECT_STREQ(transaction_state_name(57), "ts_f_translation_fault_vexa32_va_greater_than_4GiB_raz");
    EXPECT_STREQ(transaction_state_name(177), "ts_f_translation_fault_vexa32_va_greater_than_4GiB_abort");
}

TEST(EventRecords, WordZero) {
    // Without a SubstreamID the field from bit 12 is all ones and the valid flag in bit 11 stays
    // clear, which gives 0xFFFFF010 with the event number 0x10.
    EXPECT_EQ(event_word0(kNoSsid, event::F_TRANSLATION), (0x42ull << 32) | 0xFFFFF010ull);
    EXPECT_EQ(event_word0(kSsid, event::F_TRANSLATION), (0x42ull << 32) | (0x1234ull << 12) | (1u << 11) | 0x10);
    // Unlike the general word, this record leaves the SubstreamID field at zero when there is
    // none.
    EXPECT_EQ(bad_substreamid_record(kNoSsid).w[0], (0x42ull << 32) | 0x08);
    EXPECT_EQ(bad_substreamid_record(kSsid).w[0], (0x42ull << 32) | (0x1234ull << 12) | 0x08) << "never SSV";
    // The SubstreamID is left out altogether, even though the tag has one.
    EXPECT_EQ(stream_disabled_record(kSsid).w[0], (0x42ull << 32) | 0x06);
}

TEST(EventRecords, TranslationClass) {
    fault_access_t a;
    a.streamtag = kSsid;
    // These two attribute bits and is_read account for the three flags at bits 33 to 35, which
    // each row expects as 7 << 33.
    a.output_attributes = (1u << 10) | (1u << 12);
    a.is_read = true;
    a.input_address = 0xABC000;
    struct Row {
        uint8_t type;
        // In order: stage 2, NSIPA, class and IPA. They land in bit 39, bit 38, the two bits from
        // 40, and word 3.
        fault_site_t site;
        uint64_t w1, w3;
    } rows[] = {
        {event::F_TRANSLATION, {false, false, class_IN, 0x1234567}, (7ull << 33) | (2ull << 40), 0},
        {event::F_TRANSLATION, {false, false, class_CD, 0}, (7ull << 33), 0},
        {event::F_PERMISSION, {true, true, class_TT, 0xFFFF12345678},
         (7ull << 33) | (1ull << 38) | (1ull << 39) | (1ull << 40) | (1ull << 44), 0x12345000},
        {event::F_PERMISSION, {true, false, class_IN, 0x5000}, (7ull << 33) | (1ull << 39) | (2ull << 40), 0x5000},
        {event::F_TLB_CONFLICT, {true, false, class_IN, 0x5000}, (7ull << 33) | (1ull << 39), 0x5000},
        {event::F_ACCESS, {false, true, class_IN, 0x5000}, (7ull << 33) | (2ull << 40), 0},  // NSIPA only with S2
    };
    for (const Row& r : rows) {
        // The last argument masks the IPA. 0xFFFF12345678 is cut to 0x12345678 and then to its
        // page, 0x12345000. Without stage 2, word 3 stays zero whatever the site holds.
        const event_record_t e = translation_class_record(r.type, a, r.site, 0xFFFFFFFFull);
        EXPECT_EQ(e.type(), r.type);
        EXPECT_EQ(e.w[1], r.w1) << int(r.type) << " cls " << r.site.cls;
        EXPECT_EQ(e.w[2], 0xABC000u);
        EXPECT_EQ(e.w[3], r.w3) << int(r.type);
    }
    // The mask is all ones here, so the record itself drops the address's top 0xFFF and clears its
    // low three bits: ...9ABF becomes ...9AB8.
    const event_record_t w = walk_external_abort_at(a, false, false, false, 0xFFF0123456789ABFull, false, ~0ull);
    EXPECT_EQ(w.w[3], 0x0000123456789AB8ull);
    EXPECT_EQ((w.w[1] >> 40) & 3, uint64_t(class_TT)) << "stage 1: TT";
    // The shift and mask take bits 38 to 41 together: 3 means NSIPA and stage 2 are set and the
    // class is zero, CD.
    EXPECT_EQ((walk_external_abort_at(a, true, true, false, 0, true, ~0ull).w[1] >> 38) & 0xF, 0x3u)
        << "S2, NSIPA and CLASS CD";
    // Stage 2 serving a stage 1 table walk reports TT. With neither purpose set, the next line
    // expects IN.
    EXPECT_EQ((walk_external_abort_at(a, true, false, true, 0, false, ~0ull).w[1] >> 40) & 3, uint64_t(class_TT));
    EXPECT_EQ((walk_external_abort_at(a, true, false, false, 0, false, ~0ull).w[1] >> 40) & 3, uint64_t(class_IN));
}

TEST(EventRecordsDeathTest, BothWalkPurposesAtOnceIsAnInternalError) {
    fault_access_t a;
    // EXPECT_DEATH runs the call in a child process and matches its error output against a regular
    // expression, hence the escaped brackets and bars.
    EXPECT_DEATH(walk_external_abort_at(a, true, true, true, 0, false, ~0ull),
                 "ASSERT failed: \\(is_doing_CD_IPA_translation && is_doing_stage2_pagewalk_for_stage1\\) == false");
}

TEST(EventRecords, ConfigurationFetchAndAts) {
    // The top 0xFFF and the low bits of the fetch address are dropped, so ...1237 is reported as
    // 0x1230.
    EXPECT_EQ(fetch_fault_record(event::F_STE_FETCH, kNoSsid, 0xFFF0000000001237ull).w[3], 0x0000000000001230ull);
    EXPECT_EQ(configuration_record(event::C_BAD_STE, kSsid).w[1], 0u);
    fault_access_t a;
    a.streamtag = kNoSsid;
    a.is_read = false;
    a.input_address = 0x7000;
    const event_record_t t = translation_forbidden_record(a);
    EXPECT_EQ(t.w[0], (0x42ull << 32) | 0x07);
    // Only the address is reported: word 1 stays empty, with no stage or class.
    EXPECT_EQ(t.w[1], 0u);
    EXPECT_EQ(t.w[2], 0x7000u);
    ats_request_t q;
    q.execute = q.privileged = true;
    q.span = 3;
    // Bits 31 and 30 are read and write, and the span sits at the bottom. Execute and privileged
    // are requested, but show only once a SubstreamID is present.
    EXPECT_EQ(bad_ats_request_record(a, q).w[1], (1ull << 31) | (1ull << 30) | 3) << "no flags without SubstreamID";
    a.streamtag = kSsid;
    q.no_write = true;
    // no_write clears bit 30, and with a SubstreamID the execute and privileged requests now
    // appear in bits 29 and 28.
    EXPECT_EQ(bad_ats_request_record(a, q).w[1], (1ull << 31) | (1ull << 29) | (1ull << 28) | 3);
    EXPECT_STREQ(ste_fetch_event_name(), "F_STE_FETCH");
    EXPECT_STREQ(vms_fetch_event_name(), "F_VMS_FETCH");
}

} // namespace
