// The model's support routines and outcome descriptions, each as a table of examples.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "event_listener.h"
#include "smmu/output_size.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/model_support.h"
#include "smmuv3/outcome_descriptions.h"
#include "smmuv3/transaction.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// A source is active with a subscriber, or with the bypass, which a still undecided source
// resolves on the way.
TEST(ModelSupport, ATraceSourceIsActiveWithASubscriberOrTheBypass) {
    const struct {
        bool subscriber, bypass, active;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subscriber ? "subscriber" : "none") + (c.bypass ? ", bypass" : ""));
        // The environment variable and the stored bypass state both outlive one case, so both are
        // cleared before the model exists. Otherwise the forced bypass of the third case would
        // make a later case active for the wrong reason.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        if (c.bypass)
            mfw::EventSourceBase::forceBypass(1);
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->register_trace_sources(nullptr, nullptr);
        mfw::EventSourceBase& source = model->trace_initial_transaction();
        // The listener belongs to one iteration and is attached only in the subscriber cases. In
        // the third case it hears nothing, so the source can only be active through the bypass.
        Listener heard;
        if (c.subscriber)
            heard.listen(source);
        EXPECT_EQ(trace_event_is_active(source), c.active);
        // Without a subscriber the query has to settle the bypass state, and the check pins what
        // it was settled to. With the bypass not forced, the state goes from undecided to
        // BYPASS_OFF. Cases with a subscriber make no claim about the state.
        if (!c.subscriber) {
            const uint32_t resolved = c.bypass ? mfw::EventSourceBase::BYPASS_ON : mfw::EventSourceBase::BYPASS_OFF;
            EXPECT_EQ(source.getBypassState(), resolved);
        }
    }
    // The last case leaves the bypass forced on, and that state is shared by the whole process, so
    // it is put back for the tests that run after this one.
    mfw::EventSourceBase::resetBypass();
}

TEST(ModelSupport, SizesAndMasks) {
    // The covering mask fills every bit below the highest set one: 5 is binary 101 and gives 111,
    // which is 7, and 0x100 gives 0x1FF. Zero has no highest bit and stays 0. The last row reaches
    // bit 31, where computing the mask as a power of two minus one would overflow 32 bits.
    const struct {
        uint32_t in, covering;
    } masks[] = {{0, 0},          {1, 1},          {5, 7}, {0x20, 0x3F}, {0xFFFF, 0xFFFF}, {0x100, 0x1FF},
                 {0x80000000u, 0xFFFFFFFFu}};
    for (const auto& m : masks) {
        EXPECT_EQ(covering_mask(m.in), m.covering) << m.in;
        EXPECT_EQ(covering_mask_u32(m.in), m.covering) << m.in;
    }
    // Encodings 7 and 100 stand for no size and give 0 bits rather than a default. The way back
    // agrees: 41 bits has no encoding and yields 7, whose mask is 0, so an unsupported size ends
    // as an empty mask.
    const struct {
        uint32_t encoding, bits;
    } sizes[] = {{0, 32}, {5, 48}, {6, 52}, {7, 0}, {100, 0}};
    for (const auto& s : sizes)
        EXPECT_EQ(SMMU::oas_encoding_to_bits(s.encoding), s.bits) << s.encoding;
    EXPECT_EQ(SMMU::oas_bits_to_encoding(41), 7u);
    EXPECT_EQ(SMMU::oas_encoding_to_mask(7), 0u);
}

TEST(ModelSupport, QueueAttributes) {
    // The expected word holds the inner nibble in bits 3:0, the outer nibble in bits 7:4, the
    // shareability from bit 8 and non-secure in bit 11. Without the hint a write leaves bit 3 of a
    // write-back nibble clear (7) and a read leaves bit 2 clear (B); the hint sets both (F). The
    // last row shows which nibble is which: OC 1 gives the upper F, IC 3 the lower 3.
    const struct {
        uint32_t sh, ic, oc;
        bool is_read, hint, non_secure;
        uint32_t word;
        bool reserved;
    } rows[] = {
        {3, 1, 1, false, false, true, 0x77 | (1u << 8) | (1u << 10) | (1u << 11), false},
        {3, 1, 1, false, true, true, 0xFF | (1u << 8) | (1u << 10) | (1u << 11), false},
        {3, 1, 1, true, false, false, 0xBB | (1u << 8) | (1u << 10), false},
        {1, 0, 0, true, true, false, 0x33 | (2u << 8) | (1u << 10), false},   // non-cacheable: outer, SH unused
        {1, 2, 2, false, true, false, 0xEE | (0u << 8) | (1u << 10), true},   // SH 1 is reserved
        {2, 3, 1, false, true, false, 0xF3 | (2u << 8) | (1u << 10), true},   // IC 3 is reserved
    };
    for (const auto& r : rows) {
        // The result tells only whether a reserved encoding was met. The word is filled in either
        // way, with a reserved IC read as non-cacheable and a reserved SH as 0, so a caller that
        // ignores the result still gets a defined word.
        attribute_record_t out;
        EXPECT_EQ(queue_access_attributes(r.sh, r.ic, r.oc, r.is_read, r.hint, r.non_secure, out), r.reserved)
            << r.sh << r.ic << r.oc;
        EXPECT_EQ(out.word, r.word) << std::hex << out.word;
        EXPECT_EQ(out.second, -1);
    }
}

TEST(ModelSupport, Cr1Attributes) {
    // The fields are two bits wide: queue IC, OC and SH from bits 0, 2 and 4, table IC, OC and SH
    // from bits 6, 8 and 10. Both halves are packed as a read without the hint, hence B for
    // write-back and A for write-through. The flags 0x101 come from a row in which both halves
    // hold a reserved value.
    const struct {
        uint32_t cr1;
        bool non_secure;
        uint32_t queue, table, flags;
    } rows[] = {
        // QUEUE_IC 0, QUEUE_OC 0, QUEUE_SH 1: non-cacheable, outer shareable, no flag.
        {0x10, true, 0x33 | (2u << 8) | (1u << 10) | (1u << 11), 0x33 | (2u << 8) | (1u << 10) | (1u << 11), 0},
        // Queues write-back with SH 3, tables write-through with SH 2.
        {(1u << 0) | (1u << 2) | (3u << 4) | (2u << 6) | (2u << 8) | (2u << 10), false,
         0xBB | (1u << 8) | (1u << 10), 0xAA | (2u << 8) | (1u << 10), 0},
        // Reserved IC 3 in the table fields, reserved SH 1 in the queue fields.
        {(1u << 0) | (1u << 2) | (1u << 4) | (3u << 6) | (1u << 8) | (2u << 10), false,
         0xBB | (1u << 10), 0xB3 | (2u << 8) | (1u << 10), 0x101},
    };
    for (const auto& r : rows) {
        // The table record is passed before the queue record, the opposite of the field order in
        // the register. Both have the same type, so swapping them would compile and only show in
        // these values.
        attribute_record_t t, q;
        const uint32_t f = r.non_secure ? decode_cr1_attributes_ns(r.cr1, &t, &q) : decode_cr1_attributes_s(r.cr1, &t, &q);
        EXPECT_EQ(q.word, r.queue) << std::hex << r.cr1 << " queue " << q.word;
        EXPECT_EQ(t.word, r.table) << std::hex << r.cr1 << " table " << t.word;
        EXPECT_EQ(f, r.flags) << std::hex << r.cr1;
    }
    // The value has the reserved IC 3 in the table fields, yet the flags stay 0: a half is judged
    // only when its output record is wanted.
    EXPECT_EQ(decode_cr1_attributes_ns(0x3 << 6, nullptr, nullptr), 0u) << "absent outputs decode nothing";
}

TEST(ModelSupport, MsiMemoryAttributes) {
    // Memory attributes 1 to 3 are Device types and give nibbles of 1, whatever SH says; bits 13
    // and 14 are added step by step as the type gets more relaxed. Write-back uses the allocation
    // hints: write-allocate alone gives B, both hints give F. SH 3 becomes 1 in the field at bit 8
    // and SH 2 becomes 2. The transient flag sets bits 15 and 16, one for each nibble.
    const struct {
        uint32_t memattr, sh;
        bool ra, wa, transient;
        uint32_t word;
    } rows[] = {
        {3, 3, false, false, false, 0x11 | (2u << 8) | (1u << 13) | (1u << 14) | (1u << 11)},  // Device, R and G
        {2, 3, false, false, false, 0x11 | (2u << 8) | (1u << 13) | (1u << 11)},
        {1, 3, false, false, false, 0x11 | (1u << 11)},
        {4, 3, false, false, false, 0x00 | (1u << 11)},  // no type bits
        {5, 3, false, false, false, 0x33 | (1u << 11)},  // non-cacheable: no shareability bits
        {15, 3, false, true, true, 0xBB | (1u << 8) | (1u << 11) | (1u << 15) | (1u << 16)},
        {15, 2, true, true, false, 0xFF | (2u << 8) | (1u << 11)},
    };
    for (const auto& r : rows) {
        attribute_record_t out;
        memattr_to_transaction_attributes(out, r.memattr, r.sh, true, false, false, r.ra, r.wa, r.transient);
        EXPECT_EQ(out.word, r.word) << r.memattr << std::hex << " " << out.word;
    }
}

TEST(ModelSupport, TypeCodesAndMair) {
    // The code is the chosen nibble, plus 16 when that nibble's transient bit is set: 7 with bit
    // 15 gives 23 for the inner side, and bit 16 does the same for the outer side. The Device
    // nibble 1 is treated apart: bit 13 turns its code into 16, and bits 13 and 14 together into
    // 17.
    const struct {
        uint32_t word;
        bool inner;
        uint32_t code;
    } codes[] = {{0x00, true, 0}, {0x22, true, 2}, {0x77, true, 7}, {0x77 | (1u << 15), true, 23},
                 {0x77 | (1u << 16), false, 23}, {0x11, true, 1}, {0x11 | (1u << 13), true, 16},
                 {0x11 | (1u << 13) | (1u << 14), false, 17}};
    for (const auto& c : codes)
        EXPECT_EQ(attribute_nibble_code(c.word, c.inner), c.code) << std::hex << c.word;
    // An outer nibble of 1 makes the byte a Device type, refined by bits 13 and 14. Otherwise each
    // nibble is converted by itself, because the allocation bits sit elsewhere in a MAIR byte: in
    // 0x6B the outer 6 becomes A and the inner B becomes D. Transient clears the top bit of a
    // converted nibble, so 0x77 gives 0x66 instead of 0xEE.
    const struct {
        uint32_t word;
        uint8_t mair;
    } mairs[] = {{0x00, 0x00}, {0x10, 0x04}, {0x10 | (1u << 13), 0x08}, {0x10 | (1u << 13) | (1u << 14), 0x0C},
                 {0xFF, 0xFF}, {0x33, 0x44}, {0x6B, 0xAD}, {0x77 | (1u << 15) | (1u << 16), 0x66}};
    for (const auto& m : mairs)
        EXPECT_EQ(attributes_to_mair(m.word), m.mair) << std::hex << m.word;
}

TEST(ModelSupport, Texts) {
    std::ostringstream a;
    // PARTID is the low 16 bits and PMG the byte above, so 0x020001 prints as 0x0001 and 0x02. The
    // 255 printed afterwards reveals any format left behind in the stream; it must still come out
    // in hexadecimal.
    a << std::hex;
    print_mpam_fields(0x020001, a) << " " << 255;
    EXPECT_EQ(a.str(), "PARTID:0x0001-PMG:0x02 ff") << "the stream's format is kept";
    std::ostringstream b;
    // These settings would each spoil a careless printer: showbase would add a second prefix, and
    // the fill character would replace the padding zeros. Both have to be overridden while
    // printing and be back in force for the 255.
    b << std::hex << std::uppercase << std::showbase << std::setfill('*');
    print_mpam_fields(0xABABCD, b) << " " << 255;
    EXPECT_EQ(b.str(), "PARTID:0xABCD-PMG:0xAB 0XFF") << "one prefix, the stream's case, the caller's format kept";
    // Each set bit is one beat, and neighbours are joined into a range: 0xD has bits 0, 2 and 3
    // and prints "0, 2-3". Bit 63 in the last row checks that a run may end at the top of the
    // word. A group or record of -1 is left out of the text.
    const struct {
        uint64_t beats;
        int64_t group, record;
        const char* text;
    } rows[] = {{0xD, -1, -1, "Poisoned beats: 0, 2-3"},
                {0x1, 2, 4, "Poisoned beats: 0 group_id:2 record_index_in_group:4"},
                {0x8000000000000003ull, -1, 7, "Poisoned beats: 0-1, 63 record_index_in_group:7"}};
    for (const auto& r : rows) {
        std::ostringstream os;
        print_poisoned_beats(os, r.beats, r.group, r.record);
        EXPECT_EQ(os.str(), r.text);
    }
}

TEST(ModelSupport, ClampIndexRange) {
    // The range includes its last index while the limit is a count, so 0-10 with a limit of 4
    // becomes 0-3. A start at or past the limit, a limit of 0 and an inverted range all become
    // 1-0, the one form for empty. Limit 0 needs its own care, since limit minus one would wrap
    // around in an unsigned type.
    const struct {
        uint64_t first, last, limit, out_first, out_last;
    } rows[] = {{0, 10, 4, 0, 3}, {2, 3, 8, 2, 3}, {5, 9, 4, 1, 0}, {0, 3, 0, 1, 0}, {1, 0, 8, 1, 0}};
    for (const auto& r : rows) {
        index_range_t x{r.first, r.last};
        // The result is true in every row, even where nothing is left of the range. Emptiness must
        // be read from first being greater than last, not from the return value.
        EXPECT_TRUE(clamp_index_range(x, r.limit));
        EXPECT_EQ(x.first, r.out_first) << r.first << "-" << r.last << " / " << r.limit;
        EXPECT_EQ(x.last, r.out_last) << r.first << "-" << r.last << " / " << r.limit;
    }
}

// ---- outcome descriptions ----

TEST(OutcomeDescriptions, TranslationTableSelection) {
    // Bit 41 of the descriptor's first word selects the 64-bit format. There address bit 55 alone
    // picks the table, so T0SZ and T1SZ play no part in the last two rows.
    const uint64_t vexa64 = uint64_t(1) << 41;
    // In the 32-bit format T0SZ is in the low bits and T1SZ starts at bit 16. TTB1 covers
    // addresses whose top T1SZ bits are all ones, TTB0 those whose top T0SZ bits are all zeros.
    // With both 1, 0x80000000 goes to TTB1; with T1SZ 2 it needs bit 30 as well and falls into the
    // gap between the two, reported as -1.
    const struct {
        uint64_t address, cd0;
        int32_t ttb;
    } rows[] = {
        {0xC0000000, 2u << 16, 1},                  // T0SZ 0, T1SZ 2, bits 31:30 set
        {0x40000000, 2u << 16, 0},                  // bit 31 clear
        {0x80000000, 1 | (1u << 16), 1},            // T0SZ 1, T1SZ 1
        {0x80000000, 1 | (2u << 16), -1},           // T1SZ 2: bit 30 clear, neither
        {0x40000000, 1 | (2u << 16), 0},            // top bit clear: TTB0
        {0x100000000ull, 2u << 16, -1},             // above 4 GiB
        {0x80000000, 1, 1},                         // T1SZ 0 takes the rest
        {uint64_t(1) << 55, vexa64, 1},
        {0xFFFF, vexa64, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(select_ttb(r.address, r.cd0), r.ttb) << std::hex << r.address << " " << r.cd0;
}

TEST(OutcomeDescriptions, IdentifierDescriptions) {
    const uint64_t vexa64 = uint64_t(1) << 41;
    // Only the upper range's TBI bit is set. A tbi of 1 in the results therefore proves that
    // TTB1's bit was read, and 0 that TTB0's was.
    uint64_t cd[8] = {vexa64 | (uint64_t(1) << 39) | (uint64_t(1) << 47)};  // TBI1, ASET
    // Packs an identifier as the table needs it: the kind in bits 4:0, the ASID from bit 5 and the
    // VMID from bit 21.
    auto id = [](uint32_t kind, uint32_t asid, uint32_t vmid) {
        return uint64_t(kind) | (uint64_t(asid) << 5) | (uint64_t(vmid) << 21);
    };
    // Bit 55 set asks for TTB1, but only regimes with two address ranges can honour it. EL2
    // without E2H, EL3 and the stage 2 only kind stay at TTB 0 with this same address.
    const uint64_t high = uint64_t(1) << 55;
    const uint32_t none = 0xFFFFFFFFu;
    // An ASID or VMID that the kind does not use is reported as all ones, not as 0, which would be
    // a valid number. Table and TBI use -1 for unknown: without a descriptor TBI cannot be known,
    // while the table is still 0 for some kinds. The all-ones identifier is described like kind 0,
    // with nothing known.
    const struct {
        const char* what;
        uint64_t identifier;
        bool with_cd, e2h, sel2;
        uint64_t address;
        identifier_description_t d;
    } rows[] = {
        {"EL1 with ASID, TTB1", id(8, 3, 4), true, false, false, high, {3, 4, 1, 1, 1, 1}},
        {"EL1 stage 2 only", id(4, 0, 9), true, false, false, high, {none, 9, 1, 0, 0, 1}},
        {"EL2 without E2H", id(1, 0, 0), true, false, false, high, {none, none, 2, 0, 0, 1}},
        {"EL2 with E2H", id(1, 0, 0), true, true, false, high, {none, none, 2, 1, 1, 1}},
        {"EL3", id(9, 0, 0), true, false, false, high, {none, none, 3, 0, 0, 1}},
        {"Secure EL1, no SEL2", id(16, 0, 5), true, false, false, 0, {none, none, 1, 0, 0, 1}},
        {"Secure EL1 with SEL2", id(16, 0, 5), true, false, true, 0, {none, 5, 1, 0, 0, 1}},
        {"no CD, EL2", id(1, 0, 0), false, false, false, high, {none, none, 2, 0, -1, 0}},
        {"no CD, needs a CD", id(8, 3, 4), false, false, false, high, {3, 4, 1, -1, -1, 0}},
        {"no CD, E2H", id(10, 0, 0), false, true, false, high, {none, none, 2, 0, -1, 0}},
        {"no CD, EL2 with ASID, E2H", id(12, 3, 0), false, true, false, high, {3, none, 2, -1, -1, 0}},
        {"kind 0", id(0, 1, 1), true, false, false, high, {none, none, 0, -1, -1, 0}},
        {"invalid identifier", ~uint64_t(0), true, false, false, high, {none, none, 0, -1, -1, 0}},
    };
    for (const auto& r : rows) {
        const identifier_description_t d = describe_identifier(r.identifier, r.with_cd ? cd : nullptr, r.address, r.e2h, r.sel2);
        EXPECT_EQ(d.asid, r.d.asid) << r.what;
        EXPECT_EQ(d.vmid, r.d.vmid) << r.what;
        EXPECT_EQ(d.exception_level, r.d.exception_level) << r.what;
        EXPECT_EQ(d.ttb_selected, r.d.ttb_selected) << r.what;
        EXPECT_EQ(d.tbi, r.d.tbi) << r.what;
        EXPECT_EQ(d.aset, r.d.aset) << r.what;
    }
    // Whether an entry is global follows from its kind, and for kind 1 also from E2H: it is global
    // only with E2H set. Kinds 6 and 16 are global with E2H clear, and kind 3 is not global even
    // with it set.
    const struct {
        uint32_t kind;
        bool e2h, global;
    } globals[] = {{6, false, true}, {16, false, true}, {1, false, false}, {1, true, true}, {3, true, false}};
    for (const auto& g : globals)
        EXPECT_EQ(stage1_global(g.kind, g.e2h), g.global) << g.kind;
    // SH is taken from bits 23:22 of the attribute word. The numbers returned differ from those in
    // the queue attribute words: SH 3 gives 2 here and 1 there, so the two results must not be
    // mixed.
    const struct {
        uint32_t sh, domain;
    } shares[] = {{0, 0}, {1, 3}, {2, 2}, {3, 2}};
    for (const auto& s : shares)
        EXPECT_EQ(packed_shareability(s.sh << 22), s.domain);
}

} // namespace

namespace {

TEST(OutcomeDescriptions, StageDescriptions) {
    SMMU::walk_result_t s1;
    s1.identifier = 6 | (uint64_t(7) << 21);  // kind 6: global whatever E2H says
    s1.attributes.w0 = (2u << 30) | (5u << 16) | (2u << 22);  // AttrIndx 5, SH 2
    s1.upper_attributes = 0x9;
    s1.usable_lo = 0x1000;
    s1.usable_hi = 0x1FFF;
    s1.permissions.denied = 0;
    uint64_t cd[8] = {uint64_t(1) << 41};
    // Each byte names its own position, 0x55 for byte 5 and 0xF5 for its partner in the next word,
    // so a wrong index shows at once in the summary.
    cd[3] = 0x7766554433221100ull;  // MAIR0 low, MAIR1 high
    cd[4] = 0xF7F6F5F4F3F2F1F0ull;
    // The summary packs the index from bit 0, the byte from each of the two descriptor words at
    // bits 32 and 40, the upper attributes at 48 and the global flag at 56. A value without an
    // index reports 255, and its low three bits explain why byte 7 is read. Without a descriptor
    // both bytes are 0xFF.
    const struct {
        const char* what;
        uint32_t w0;
        bool with_cd;
        uint64_t summary;
    } rows[] = {
        {"AttrIndx 5", (2u << 30) | (5u << 16), true, 5 | (0x55ull << 32) | (0xF5ull << 40) | (0x9ull << 48) | (1ull << 56)},
        {"not indexed: byte 7", (1u << 30), true, 255 | (0x77ull << 32) | (0xF7ull << 40) | (0x9ull << 48) | (1ull << 56)},
        {"no descriptor", (2u << 30) | (1u << 16), false, 1 | (0xFFull << 32) | (0xFFull << 40) | (0x9ull << 48) | (1ull << 56)},
    };
    for (const auto& r : rows) {
        // The rows change a copy, because describe_stage1 below still needs the original word with
        // SH 2 in it.
        SMMU::walk_result_t x = s1;
        x.attributes.w0 = r.w0;
        EXPECT_EQ(stage1_attribute_summary(x, r.with_cd ? cd : nullptr, true), r.summary) << r.what;
    }
    // An ASID-tagged translation (kind 8) that hit a global entry: the description names the
    // translation's ASID and VMID, the global flag comes from the entry's own kind.
    const SMMU::tagged_address_range_t in{0, ~uint64_t(0), 1ull << 55};
    v3_transaction_t t(nullptr, 1, access_kind::read, 0, 0, in, 5ull << 24, nullptr, 0, 0);
    t.set_page_table_identifier(SMMU::ptid::make(SMMU::ptid::kind_t(8), 0x33, 7));
    t.set_cd(cd);
    t.set_stage1_entry(&s1);
    const stage_description_t d = describe_stage1(t, false, false);
    EXPECT_EQ(d.attributes >> 56, 1u) << "kind 6 is global";
    EXPECT_EQ(d.last, uint64_t(2) << 32) << "shareability 2, E2H 0";
    // The entry denies nothing, and the description lists what is allowed: six permission bits,
    // all set.
    EXPECT_EQ(d.permissions, 0x3Fu);
    EXPECT_EQ(d.usable_hi, 0x1FFFu);
    EXPECT_EQ(d.identifier.asid, 0x33u);
    EXPECT_EQ(d.identifier.vmid, 7u);
    EXPECT_EQ(d.identifier.exception_level, 1);
    EXPECT_EQ(d.identifier.ttb_selected, 1) << "address bit 55";

    SMMU::walk_result_t s2;
    s2.attributes.w0 = (1u << 30) | (0xFu << 16) | (1u << 22);
    s2.attributes.w1 = 1u << 22;
    s2.upper_attributes = 0x3;
    // With the tag 1 in bits 31:30 of the first word, the memory attributes 0xF appear at the
    // bottom of the summary. The next case has the tag 2, and the low 32 bits become all ones, so
    // that a missing value cannot be mistaken for attribute 0.
    EXPECT_EQ(stage2_attribute_summary(s2), 0xFull | (1ull << 32) | (1ull << 40) | (0x3ull << 48));
    s2.attributes.w0 = 2u << 30;
    s2.attributes.w1 = 1u << 23;
    EXPECT_EQ(stage2_attribute_summary(s2), 0xFFFFFFFFull | (0x3ull << 48));
    s2.identifier = SMMU::ptid::make(SMMU::ptid::kind_t(5), 0, 7);
    t.set_stage2_entry(&s2);
    const stage_description_t d2 = describe_stage2(t, false, false);
    EXPECT_EQ(d2.last, 0u);
    EXPECT_EQ(d2.identifier.asid, 0x33u) << "the nested translation's identifier, not the stage-2 entry's";
    EXPECT_EQ(d2.identifier.ttb_selected, 1);
}

// What the output transforms read of a transaction: the leaf descriptors' PBHA (bits 62:59, the
// upper-attribute byte's bits 6:3) and STE bits 127:116; 0 without the entry.
TEST(OutcomeDescriptions, LeafPbhaAndSteImpdefBits) {
    const SMMU::tagged_address_range_t in{0, ~uint64_t(0), 0};
    SMMU::walk_result_t s1, s2;
    s1.upper_attributes = 0x5A;  // PBHA 0xB
    s2.upper_attributes = 0x38;  // PBHA 0x7
    // STE bits 127:116 are the top twelve bits of the second word, here 0xABC. The 0x123 at the
    // bottom lies outside the field and must not show up in the result.
    uint64_t ste[8] = {0, 0xABC0000000000000ull | 0x123};
    const struct {
        const SMMU::walk_result_t *s1, *s2;
        const uint64_t* ste;
        uint32_t pbha1, pbha2, impdef;
    } rows[] = {{&s1, &s2, ste, 0xB, 0x7, 0xABC}, {nullptr, nullptr, nullptr, 0, 0, 0}};
    for (const auto& r : rows) {
        v3_transaction_t t(nullptr, 1, access_kind::read, 0, 0, in, 0, nullptr, 0, 0);
        t.set_stage1_entry(r.s1);
        t.set_stage2_entry(r.s2);
        t.set_ste(r.ste);
        EXPECT_EQ(t.stage1_leaf_pbha(), r.pbha1);
        EXPECT_EQ(t.stage2_leaf_pbha(), r.pbha2);
        EXPECT_EQ(t.ste_impdef_field(), r.impdef);
        // The same field can be read under two names, and the two must agree, also when no entry
        // is set and both give 0.
        EXPECT_EQ(t.stage1_leaf_pbha(), t.stage1_entry_pbha());
        EXPECT_EQ(t.ste_impdef_field(), t.ste_word1_top_bits());
    }
}

} // namespace

namespace {

TEST(ModelSupport, Stage2StartLevel) {
    const uint32_t stt = 1u << 8;
    // The input size is 64 minus T0SZ. With 4 KiB pages SL0 2, 1 and 0 start at levels 0, 1 and 2,
    // with the larger granules SL0 3, 2 and 1 do. A level 1 start with 4 KiB resolves 39 bits, or
    // 43 with sixteen joined tables, so the 48 bits of the fourth row do not fit. With 64 KiB a
    // level 2 start resolves exactly 16 + 13 + 13 = 42 bits.
    const struct {
        uint32_t tg, sl0, pa, t0sz;
        uint32_t features;
        bool ok;
        const char* text;  // a part of the explanation
    } rows[] = {
        {0, 2, 40, 16, 0, false, "Illegal STE: Vexa64: Starting level (S2TG:tg_4KiB, S2SL0:2->0) and the OAS (PAMax = 40) are inconsistent\n"},
        {0, 2, 48, 16, 0, true, ""},                 // level 0, 48-bit input
        {0, 1, 40, 24, 0, true, ""},                 // level 1, 40-bit input: 4 bits at the start
        {0, 1, 48, 16, 0, false, "                  level     = 1\n                  inputsize = 48\n"},
        {0, 3, 48, 40, 0, false, "S2SL0:3->-1)"},    // level 3 only with small tables
        {1, 3, 48, 16, 0, false, "S2TG:tg_64KiB, S2SL0:3->0)"},
        {2, 2, 40, 24, 0, false, "S2TG:tg_16KiB, S2SL0:2->1)"},
        {2, 2, 44, 20, 0, true, ""},
        {1, 1, 48, 22, 0, true, ""},                 // 64 KiB, level 2, 42 bits
        {0, 0, 48, 41, 0, false, " S2T0SZ is inconsistent with the size that can be capture:-\n                  grainsize = 12\n                  S2T0SZ    = 41\n"},
        {0, 0, 48, 14, 0, false, "S2T0SZ    = 14\n"},  // 50 bits exceed PAMax
        {3, 1, 40, 24, 0, true, ""},                 // reserved granule read as 4 KiB
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        EXPECT_EQ(check_stage2_start_level(r.tg, r.sl0, r.pa, r.t0sz, false, true, r.features, "Illegal STE:", &os), r.ok)
            << r.tg << "/" << r.sl0 << "/" << r.pa << "/" << r.t0sz << ": " << os.str();
        // An empty text is found in any string, so for accepted rows this check says nothing; the
        // one below it then demands that no explanation was written at all.
        EXPECT_NE(os.str().find(r.text), std::string::npos) << os.str();
        if (r.ok) {
            EXPECT_TRUE(os.str().empty());
        }
    }
    // SL0 3 is accepted here because the small-table feature, bit 8, is given; the input is 64 -
    // 44 = 20 bits. It also shows that the explanation stream may be null.
    EXPECT_TRUE(check_stage2_start_level(0, 3, 48, 44, false, true, stt, "x", nullptr)) << "level 3 with small tables";
    // A rejected size gives 0. The lower bound is 25 bits, or with small tables 16, and 17 for 64
    // KiB pages. The upper bound is the physical size, raised to the minimum where one is given:
    // with 36 and 40 an input of 40 passes and 41 fails. Sizes up to 52 bits also need 64 KiB
    // pages.
    const struct {
        uint32_t input;
        bool k64;
        uint32_t pa, minimum;
        bool vexa64, small_tables;
        uint32_t out;
    } sizes[] = {{40, false, 40, 0, false, false, 40}, {24, false, 48, 0, false, false, 0},
                 {41, false, 36, 40, false, false, 0}, {40, false, 36, 40, false, false, 40},
                 {52, false, 52, 0, true, false, 0},   {52, true, 52, 0, true, false, 52},
                 {14, false, 48, 0, true, true, 0},    {17, true, 48, 0, true, true, 17},
                 {16, true, 48, 0, true, true, 0},     {16, false, 48, 0, true, true, 16},
                 {20, false, 48, 0, true, true, 20},   {24, false, 48, 0, true, false, 0},
                 {25, false, 44, 40, false, true, 25}, {44, false, 44, 40, false, true, 44},
                 {45, false, 44, 40, false, true, 0}};
    for (const auto& s : sizes) {
        EXPECT_EQ(check_stage2_input_size(s.input, s.k64, s.pa, s.minimum, s.vexa64, s.small_tables), s.out)
            << s.input;
        // As the start-level check asks it: STT in the features' second byte.
        const uint32_t features = s.small_tables ? 0x100u : 0x0FFu;
        // The argument before the features selects the form of the answer: the size itself when
        // true, a plain 1 or 0 when false. The features without small tables have the whole low
        // byte set, so reading the wrong byte would accept sizes that must fail.
        EXPECT_EQ(stage2_input_size(s.input, s.k64, s.pa, s.minimum, s.vexa64, true, features), s.out) << s.input;
        EXPECT_EQ(stage2_input_size(s.input, s.k64, s.pa, s.minimum, s.vexa64, false, features), s.out != 0 ? 1u : 0u)
            << s.input;
    }
}

TEST(ModelSupport, BehaviourChoicesAndMsiAddresses) {
    // The state is the caller's and is advanced only by a choice that really draws. Were 0, 1 or 7
    // to touch it, every later draw would shift and a run could no longer be repeated from its
    // starting state.
    uint64_t state = 0;
    EXPECT_FALSE(behaviour_choice(0, state));
    EXPECT_TRUE(behaviour_choice(1, state));
    EXPECT_TRUE(behaviour_choice(7, state));
    EXPECT_EQ(state, 0u) << "fixed choices draw nothing";
    EXPECT_TRUE(behaviour_choice(2, state)) << "r = 0x80000000, 48 mod 100";
    // The exact next state is pinned, so a change to the generator's constants fails here even if
    // the choice happens to come out the same.
    EXPECT_EQ(state, 0x40942DE6BAull);
    // The register value keeps bits 51:2. The top twelve bits and the two lowest, the 3 in the
    // final 0x93, are dropped, which leaves an address aligned to four bytes.
    EXPECT_EQ(msi_address_from_irq_cfg0(0xFFF0001234567893ull), 0x0000001234567890ull);
}

TEST(ModelSupport, StageOneInputSizes) {
    // The function takes the input size, so the loop passes 64 - TxSZ. TxSZ 39 gives 25 bits, the
    // smallest without small tables; with them 16 is allowed, but 17 for 64 KiB pages. More than
    // 48 bits takes both 64 KiB pages and the large address option: TxSZ 12 gives 52 with both and
    // 0 with the option alone.
    struct Row {
        uint32_t txsz;
        bool k64, vax, stt;
        uint32_t out;
    } rows[] = {
        {39, false, false, false, 25}, {40, false, false, false, 0}, {16, false, false, false, 48},
        {15, false, false, false, 0},  {48, false, false, true, 16}, {48, true, false, true, 0},
        {47, true, false, true, 17},   {12, true, true, false, 52},  {11, true, true, false, 0},
        {12, false, true, false, 0},   {16, false, true, false, 48},
    };
    for (const Row& r : rows)
        EXPECT_EQ(check_stage1_input_size(64 - r.txsz, r.k64, r.vax, r.stt), r.out) << "TxSZ " << r.txsz << " 64K " << r.k64;
}

} // namespace

#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/random_context_generator.h"

namespace {

// A real mapper in front of a RAM whose controller ends every access through `end`, as the
// model's translation entry does; `direct` sees the RAM beside the mapper.
struct TerminatingMapper {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.dma", nullptr)};
    std::unique_ptr<pv::PVBusMapper> mapper{new pv::PVBusMapper("top.smmu", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    pv::PVBusMapperControl control;
    pv::BusMaster side{"top.side", nullptr};
    pv::TransactionGenerator* direct = nullptr;
    // Each test must set this before its first access through the mapper, since calling an empty
    // std::function throws.
    std::function<uint32_t(pv::RemapRequest&)> end;
    TerminatingMapper() {
        // The handler captures the fixture's own address, so the object has to stay where it was
        // constructed.
        control.remap.bindFunction([this](pv::RemapRequest& r) -> unsigned {
            // Set before the ending is chosen, so that the mapper asks again for each access. A
            // cached answer would keep the previous termination when a test moves on to its next
            // row at the same address.
            r.doNotCache = true;
            return end(r);
        });
        master->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        mapper->control.connectTo(control);
        // The side master joins at the decoder, behind the mapper, so its accesses are not
        // terminated and it sees what the RAM really holds.
        side.pvbus_m.connectTo(decoder->pvbus_s);
        direct = side.control.createTransactionGenerator();
    }
};

TEST(ModelSupport, TerminatedAccessesThroughABusMapper) {
    TerminatingMapper m;
    int how = 0;  // 0 RAZ/WI, 1 abort, 2 reset
    // The variable is captured by reference, so changing it in the loop changes how the next
    // access ends without binding a new handler.
    m.end = [&](pv::RemapRequest& r) {
        return how == 2 ? terminate_transaction_on_reset(r) : terminate_transaction(r, how == 1);
    };
    pv::TransactionGenerator* gen = m.master->control.createTransactionGenerator();
    pv::TransactionGenerator* direct = m.direct;
    // The pattern is written beside the mapper, since a write through it would be dropped. It is
    // nonzero, so zeros read later come from the termination and not from an empty RAM.
    ASSERT_TRUE(direct->write64(0x100, 0x1122334455667788ull));

    const struct {
        int how;
        bool ok;
        uint8_t status;
    } rows[] = {{0, true, pv::Tx_Result::OK}, {1, false, pv::Tx_Result::ABORT}, {2, false, pv::Tx_Result::RESET_OCCURRED}};
    for (const auto& r : rows) {
        how = r.how;
        // Both buffers start with values that no expected result contains, so data or a status
        // left unwritten in any of the four beats is noticed.
        uint64_t data[4] = {~0ull, ~0ull, ~0ull, ~0ull};
        uint8_t status[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(gen->readBurst(0x100, data, 3, 4, false, status), r.ok) << r.how;
        // An aborted read hands back no stale buffer either: its data is cleared as well.
        for (uint64_t d : data)
            EXPECT_EQ(d, 0u) << r.how;
        for (uint8_t s : status)
            EXPECT_EQ(s, r.status) << r.how;
        const uint64_t w = 0xABCDu;
        EXPECT_EQ(gen->write(0x100, 3, &w, false, status), r.ok) << r.how;
        // Read back through the side master: through the mapper the RAZ/WI case would answer 0
        // whether or not the write had reached the memory.
        uint64_t kept = 0;
        ASSERT_TRUE(direct->read64(0x100, &kept));
        EXPECT_EQ(kept, 0x1122334455667788ull) << "writes are ignored";
    }
}

// A far atomic ends in its own record and a request without beats is only answered: the carrier
// of either hears WONTPREFETCH, whatever the termination.
TEST(ModelSupport, TerminatedFarAtomicsAndBeatlessRequestsThroughABusMapper) {
    TerminatingMapper m;
    pv::Tx_Result how = pv::Tx_Result::OK;
    m.end = [&](pv::RemapRequest& r) { return terminate_transaction_with_result(r, how); };
    pv::RandomContextTransactionGenerator* gen = m.master->control.createRandomContextTransactionGenerator();
    ASSERT_NE(gen, nullptr);
    pv::TransactionGenerator* direct = m.direct;
    ASSERT_TRUE(direct->write64(0x100, 0x1122334455667788ull));

    for (pv::Tx_Result c : {pv::Tx_Result(pv::Tx_Result::OK), pv::Tx_Result(pv::Tx_Result::ABORT),
                            pv::Tx_Result(pv::Tx_Result::TRANSFAULT), pv::Tx_Result(pv::Tx_Result::RESET_OCCURRED)}) {
        SCOPED_TRACE(::testing::Message() << "result " << c.value());
        how = c;
        const bool ok = c == pv::Tx_Result(pv::Tx_Result::OK);
        // Sizes 1 to 16 hand back a prior value of zero; any other size hands back none.
        for (uint8_t size : {1, 2, 4, 8, 16, 3}) {
            SCOPED_TRACE(::testing::Message() << "size " << unsigned(size));
            const uint8_t operands[32] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                          0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
            pv::FarAtomicRequest swap(far_atomic::atomic_swap, false, true, operands, size);
            // Filled with a marker so that bytes the termination wrote as zero can be told from
            // bytes it never touched.
            std::memset(swap.priorValue, 0xEE, sizeof swap.priorValue);
            pv::UserPayloadBase payload(sizeof swap, &swap, 2);
            pv::TransactionRecord tx;
            tx.extension = &payload;
            tx.wantsGrant = true;
            // The atomic carries its operands and its answer in the extension record, so the
            // transaction around it has no beats of its own.
            tx.beatCount = 0;
            tx.sizeCode = -1;
            pv::TransactionAttributes a;
            a.attributeWord = 0xFF | pv::TransactionAttributes::NON_SECURE;
            a.setServiceKind(pv::ServiceFarAtomic);
            // The returned value is the same for success and failure. A caller has to look at the
            // request's own result, checked next, to learn how the atomic ended.
            EXPECT_EQ(gen->readRecord(&a, 0x100, tx), pv::Tx_Result(pv::Tx_Result::WONTPREFETCH));
            EXPECT_TRUE(swap.serviceFound);
            EXPECT_EQ(swap.result, c);
            const bool valued = ok && size != 3;
            EXPECT_EQ(swap.priorValueValid, valued);
            // Only the operand's own bytes are cleared. With size 4 and an OK result bytes 0 to 3
            // become 0 and bytes 4 to 15 keep 0xEE; after a failure, or with size 3, all sixteen
            // keep it.
            for (unsigned i = 0; i < 16; ++i)
                EXPECT_EQ(swap.priorValue[i], valued && i < size ? 0 : 0xEE) << i;
        }
        // Requests without beats, in either direction: answered, their status bytes untouched.
        for (bool read : {true, false}) {
            uint8_t status[2] = {0xEE, 0xEE};
            pv::TransactionRecord tx;
            tx.wantsGrant = true;
            tx.beatCount = 0;
            tx.sizeCode = -1;
            tx.beatStatus = status;
            pv::TransactionAttributes a;
            a.attributeWord = pv::TransactionAttributes::NON_SECURE;
            EXPECT_EQ(read ? gen->readRecord(&a, 0x100, tx) : gen->writeRecord(&a, 0x100, tx),
                      pv::Tx_Result(pv::Tx_Result::WONTPREFETCH))
                << read;
            EXPECT_EQ(status[0], 0xEE);
            // A grant was asked for, and none may be given: with direct access to the memory the
            // master could go round the mapper.
            EXPECT_EQ(tx.readGrant, nullptr);
            EXPECT_EQ(tx.writeGrant, nullptr);
        }
    }
    uint64_t kept = 0;
    ASSERT_TRUE(direct->read64(0x100, &kept));
    EXPECT_EQ(kept, 0x1122334455667788ull) << "no atomic reached the memory";
}

} // namespace

// The TLB entry a walk built hangs on the log's last descriptor only, and only when that
// descriptor is not neutral: an Access-flag update of any kind, or a dirty-state update that is
// wanted (not 0 and not forbidden by stage 2).
TEST(ModelSupport, ADependencyIsAttachedToTheLastStepUnlessItIsNeutral) {
    struct entry_t : SMMU::httu_committed_if {
        int marked = 0;
        void set_needs_rewalk() override { ++marked; }
        void clear_needs_rewalk() override {}
        void invalidate(thing_being_inv_hazarded_if*, uint8_t) override {}
        void httu_committed() override {}
    };
    // The last two rows show that only the final step decides: an update in the first step is
    // ignored when the last is neutral, and a neutral first step does not prevent attaching. In
    // the last row the Access-flag update 2 is enough, although its dirty-state update 4 is
    // neutral by itself.
    const struct {
        std::vector<std::pair<uint32_t, uint32_t>> steps;  // AF update, dirty-state update
        bool attached;
    } rows[] = {{{}, false},           {{{0, 0}}, false},         {{{0, 4}}, false},
                {{{0, 1}}, true},      {{{3, 0}}, true},          {{{4, 0}}, true},
                {{{5, 0}, {0, 0}}, false}, {{{0, 0}, {2, 4}}, true}};
    for (const auto& row : rows) {
        SMMU::walk_log_t log;
        for (const auto& st : row.steps) {
            SMMU::walk_log_entry_t* e = log.append();
            e->af_update = st.first;
            e->dirty_update = st.second;
        }
        entry_t d;
        attach_dependency_to_last_step(log, d);
        const std::string where = std::to_string(row.steps.size()) + " steps";
        EXPECT_EQ(d.marked, row.attached ? 1 : 0) << where;
        // The loop covers the whole capacity and not just the steps in use, so a pointer written
        // past the end of the log is found too. For an empty log the count is 0, no index matches,
        // and every slot must be null.
        for (uint32_t i = 0; i < SMMU::walk_log_t::kCapacity; ++i)
            EXPECT_EQ(log.entries[i].committed, row.attached && i + 1 == log.count ? &d : nullptr)
                << where << " step " << i;
    }
    // A full log: the twenty-fifth descriptor takes it.
    SMMU::walk_log_t full;
    // Filled through append until the log reports itself full, so the last slot in use is also the
    // last that exists, index 24.
    while (!full.full())
        full.append();
    full.last()->af_update = 1;
    entry_t d;
    attach_dependency_to_last_step(full, d);
    EXPECT_EQ(full.entries[24].committed, &d);
    EXPECT_EQ(d.marked, 1);
}
