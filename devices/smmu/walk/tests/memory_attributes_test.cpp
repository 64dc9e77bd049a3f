// Memory-attribute records, their bus-word forms, combinations, lists and the walk-attribute
// decoders, checked against the cases the architecture's encodings fix.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "smmu/memory_attributes.h"

using namespace SMMU;
using namespace SMMU::memory_type;

namespace {

// Only the first two arguments are required, so a table row names just the fields it exercises.
// The values are assigned over a default-constructed record, so any byte not named here keeps what
// the constructor left in it, which the byte-comparison test also covers.
memory_attributes_t rec(full_attr_t inner, full_attr_t outer, ACE::adomain_t sh = ACE::NonShareable, uint8_t ns = 0,
                        uint8_t hints = 0, uint8_t perm = 0) {
    memory_attributes_t a;
    a.inner = inner;
    a.outer = outer;
    a.shareability = sh;
    a.non_secure = ns;
    a.hints = hints;
    a.permission = perm;
    return a;
}

// Goes through the stream operator, so tests that compare by text also depend on the format pinned
// down in PrintedForm.
std::string text(const memory_attributes_t& a) {
    std::ostringstream os;
    os << a;
    return os.str();
}

TEST(MemoryAttributes, FromBusWords) {
    // The low nibble of the word carries the inner type and the next nibble the outer one; bits 8
    // and 9 carry the domain. For example 0xF7 with bit 8 set gives inner 7 (raWB), outer F
    // (rawaWB) and domain 1 (InnerShareable). Bits 15 and 16 mark inner and outer as transient,
    // which is why 0xFF with both set gives rawaWBtr twice.
    struct Row {
        uint32_t word;
        full_attr_t inner, outer;
        ACE::adomain_t sh;
    } rows[] = {
        {0x04 | 0x20 | (1u << 8), UNPRED, 0x10, ACE::InnerShareable},  // read-allocate without modifiable
        {0x10 | (1u << 13), UNPRED, nGRE, ACE::NonShareable},        // inner R without E: not a Device type
        {0x10 | (1u << 14) | (1u << 8), nGnRnE, nGnRE, ACE::OuterShareable},  // G without R is ignored
        {0x11 | (1u << 8), nGnRE, nGnRE, ACE::OuterShareable},                 // Device forces outer shareable
        {0x33, nc, nc, ACE::OuterShareable},                                   // Normal nc at both levels
        {0xFF | (3u << 8) | (1u << 15) | (1u << 16), rawaWBtr, rawaWBtr, ACE::System},
        {0xF7 | (1u << 8), raWB, rawaWB, ACE::InnerShareable},
        {0x1F, rawaWB, nGnRE, ACE::NonShareable},  // cacheable inner under a Device outer: no transient bit
        {0x1C, UNPRED, nGnRE, ACE::NonShareable},
    };
    for (const Row& r : rows) {
        memory_attributes_t a;
        a.from_bus_attributes(r.word);
        EXPECT_EQ(a.inner, r.inner) << std::hex << r.word;
        EXPECT_EQ(a.outer, r.outer) << std::hex << r.word;
        EXPECT_EQ(a.shareability, r.sh) << std::hex << r.word;
    }
    memory_attributes_t a;
    // Bits 10 to 12 are all set. The expected permission holds those three bits at its low end
    // plus bit 7: 7 + 0x80 = 0x87. Bit 11 is also what makes the record non-secure.
    a.from_bus_attributes(0x33 | (1u << 10) | (1u << 11) | (1u << 12));
    EXPECT_EQ(a.permission, 0x87);
    EXPECT_EQ(a.non_secure, 1);
    ACE::adomain_t sh;
    // The domain bits of this word are 0. The one-argument form turns the same 0x33 into
    // OuterShareable because both levels are nc, whereas this overload hands back NonShareable
    // through its second argument.
    EXPECT_TRUE(a.from_bus_attributes(0x33 | (1u << 11), sh));
    EXPECT_EQ(sh, ACE::NonShareable) << "the plain form keeps the word's domain";
    // The record is reused and still held 0x87 from the call before, so this shows that the
    // overload overwrites the permission instead of leaving it.
    EXPECT_EQ(a.permission, 0);
}

TEST(MemoryAttributes, IntoBusWords) {
    // The starting word matters as much as the record, because stale bits must be cleared and
    // unrelated ones kept. The nGRE row starts with bit 16 set and must lose it; the raWBtr row
    // starts with nearly every upper bit set and keeps those above bit 16. In the last row bit 11
    // is cleared because the record is secure, while permission 0x85 sets bits 10 and 12.
    struct Row {
        memory_attributes_t a;
        // The direction changes the encoding of the allocation hints: naWB becomes nibble 0xB for
        // a read but 0x7 for a write.
        bool read;
        uint32_t before, after;
    } rows[] = {
        {rec(naWB, naWB), true, 0, 0xBB},
        {rec(naWB, naWB), false, 0, 0x77},
        {rec(nGRE, nGRE, ACE::InnerShareable), true, 1u << 16, 0x11 | (1u << 13) | (2u << 8)},
        {rec(raWBtr, nc, ACE::InnerShareable, 1), true, 0xFFFFFF00u & ~(3u << 8),
         (0xFFFFFF00u & ~((3u << 8) | (1u << 13) | (1u << 14) | (1u << 16))) | 0x37 | (1u << 8) | (1u << 15)},
        {rec(raWB, raWB, ACE::OuterShareable, 0, 0, 0x85), true, 1u << 11, 0x77 | (2u << 8) | (1u << 10) | (1u << 12)},
    };
    for (const Row& r : rows) {
        // The call edits the word in place, so a copy is used and the row stays intact.
        uint32_t w = r.before;
        combine_memory_attribute_flags(r.a, w, r.read);
        EXPECT_EQ(w, r.after) << text(r.a) << std::hex << " got " << w << " want " << r.after;
    }
}

TEST(MemoryAttributes, Overrides) {
    // Each of these values yields the strongest Device type at both levels and a true result. The
    // domain is forced to OuterShareable, but the non-secure flag survives.
    for (uint32_t reserved : {4u, 8u, 12u}) {
        memory_attributes_t a = rec(raWB, raWB, ACE::InnerShareable, 1);
        EXPECT_TRUE(a.override_memory_type(reserved));
        EXPECT_EQ(a, rec(nGnRnE, nGnRnE, ACE::OuterShareable, 1));
    }
    memory_attributes_t b = rec(nc, raWT, ACE::InnerShareable);
    EXPECT_FALSE(b.override_memory_type(15));
    EXPECT_EQ(b.inner, rawaWB) << "no hints to keep: read- and write-allocate";
    EXPECT_EQ(b.outer, raWB) << "the old level's hints are kept";
    EXPECT_EQ(b.shareability, ACE::InnerShareable);
    // Value 5 selects nc at both levels. Non-cacheable memory is outer shareable here, so the
    // earlier InnerShareable is replaced.
    memory_attributes_t c = rec(raWB, raWB, ACE::InnerShareable);
    c.override_memory_type(5);
    EXPECT_EQ(c, rec(nc, nc, ACE::OuterShareable));

    // The arguments are read-allocate, write-allocate and transient, in that order. The outer
    // level is nc, which has no hints to change, so it must come through both calls untouched.
    memory_attributes_t d = rec(rawaWB, nc);
    d.override_allocation_hints(false, false, true);
    EXPECT_EQ(d.inner, naWB) << "no transient bit without an allocation hint";
    d.override_allocation_hints(true, false, true);
    EXPECT_EQ(d.inner, raWBtr);
    EXPECT_EQ(d.outer, nc);
}

TEST(MemoryAttributes, StageCombination) {
    // Without an override the weaker type wins and stage 1 supplies the allocation hints: raWB
    // with naWT gives raWT. The wider domain wins, and a non-secure stage 2 makes the result
    // non-secure. Stage 1's FAULT or UNPRED stands whatever stage 2 holds, and its permission 0x81
    // is carried over. The expected records have hints 0 even where stage 2 had an override.
    struct Row {
        memory_attributes_t s1, s2, want;
    } rows[] = {
        {rec(GRE, GRE), rec(nGnRE, nGnRE), rec(nGnRE, nGnRE, ACE::OuterShareable)},
        {rec(raWB, raWB, ACE::InnerShareable), rec(naWT, naWT, ACE::NonShareable, 1),
         rec(raWT, raWT, ACE::InnerShareable, 1)},
        {rec(UNPRED, raWB), rec(FAULT, raWB), rec(UNPRED, raWB)},
        {rec(FAULT, FAULT), rec(UNPRED, UNPRED), rec(FAULT, FAULT)},
        {rec(raWB, raWB, ACE::NonShareable, 0, 0, 0x81), rec(nc, raWB, ACE::InnerShareable),
         rec(nc, raWB, ACE::InnerShareable, 0, 0, 0x81)},
        // stage-2 allocation overrides: set write-allocate, clear read-allocate
        {rec(raWB, raWB), rec(rawaWB, rawaWB, ACE::NonShareable, 0, 0x0B), rec(waWB, waWB)},
        // forced write-back: stage 2's type, stage 1's hints
        {rec(raWT, nc), rec(naWB, naWB, ACE::NonShareable, 0, 0x80), rec(raWB, rawaWB)},
        {rec(raWT, raWT), rec(nGnRE, nc, ACE::NonShareable, 0, 0x80), rec(nGnRE, nc, ACE::OuterShareable)},
    };
    // Comparing the printed forms makes a failure readable, but it checks only what the stream
    // operator prints.
    for (const Row& r : rows)
        EXPECT_EQ(text(combine_stage_memory_attributes(r.s1, r.s2)), text(r.want)) << text(r.s1) << " + " << text(r.s2);
    // The last argument forces write-back. Without it naWT lowers raWB to raWT; with it stage 2's
    // write-back replaces raWT's write-through. The read-allocate hint comes from the first
    // operand both times.
    EXPECT_EQ(combine_full_attr(raWB, naWT, 0, false), raWT);
    EXPECT_EQ(combine_full_attr(raWT, naWB, 0, true), raWB);
    // The word starts as rawaWB at both levels, InnerShareable and privileged. Merging
    // write-through turns each nibble from F into E, the domain rises from 1 to 2, and the
    // record's non-secure flag sets bit 11.
    uint32_t w = 0xFF | (1u << 8) | (1u << 10);
    merge_memory_attributes_into_bus_attributes(rec(naWT, naWT, ACE::OuterShareable, 1), w, true);
    EXPECT_EQ(w & 0xFF, 0xFFu & 0xEE) << std::hex << w;  // write-through keeps the hints
    EXPECT_EQ((w >> 8) & 3, 2u);
    EXPECT_TRUE(w & (1u << 10)) << "the word's privileged bit stays";
    EXPECT_TRUE(w & (1u << 11));
}

// The walker keys its word caches on a record's 16 bytes: records equal as values must be equal
// as bytes, whichever way they were made.
TEST(MemoryAttributes, EqualRecordsAreEqualBytes) {
    // The collection mixes the ways of making a record: 12 from bus words through both overloads,
    // 4 from type overrides, 9 from stage combinations, and 2 built directly, 27 in all.
    std::vector<memory_attributes_t> made;
    for (uint32_t word : {0x000u, 0x0FFu, 0x3FFu, 0xBFFu, 0xE5Au, 0x855u}) {
        memory_attributes_t a;
        a.from_bus_attributes(word);
        made.push_back(a);
        ACE::adomain_t sh;
        memory_attributes_t b;
        b.from_bus_attributes(word, sh);
        made.push_back(b);
    }
    // Each override starts from the same raWB record, so bytes of the old value left behind would
    // show up as a mismatch.
    for (uint32_t memattr : {1u, 5u, 8u, 15u}) {
        memory_attributes_t a = rec(raWB, raWB, ACE::InnerShareable, 1);
        a.override_memory_type(memattr);
        made.push_back(a);
    }
    const memory_attributes_t stage1[] = {rec(raWB, raWB, ACE::InnerShareable), rec(GRE, GRE),
                                          rec(raWT, nc, ACE::NonShareable, 1, 0, 0x81)};
    const memory_attributes_t stage2[] = {rec(nGnRE, nGnRE), rec(naWB, naWB, ACE::NonShareable, 0, 0x80),
                                          rec(rawaWB, rawaWB, ACE::OuterShareable, 1, 0x0B)};
    for (const memory_attributes_t& s1 : stage1)
        for (const memory_attributes_t& s2 : stage2)
            made.push_back(combine_stage_memory_attributes(s1, s2));
    made.push_back(memory_attributes_t());
    made.push_back(rec(nGnRnE, nGnRnE));
    // All 27 × 27 = 729 ordered pairs are tested, and the check works both ways: equal values need
    // equal bytes, and differing values need differing bytes. A new field left out of the equality
    // operator, or padding left unset, would break it.
    for (const memory_attributes_t& a : made)
        for (const memory_attributes_t& b : made)
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a) == 0, a == b) << text(a) << " against " << text(b);
}

TEST(MemoryAttributes, PrintedForm) {
    // When both levels hold the same Device type it is printed once, as so or dv. Permission 0
    // adds no suffix. Hints 0x5 print nothing, while 0xA prints as 10 and 0x86 as 6 with the FWB
    // note, so a nonzero hints byte is not always visible.
    struct Row {
        memory_attributes_t a;
        const char* want;
    } rows[] = {
        {rec(raWB, raWB, ACE::InnerShareable, 1, 0, 0x81), "ns-iraWB-oraWB-ish-DP"},
        {rec(raWB, raWB, ACE::InnerShareable, 1, 0x5, 0x86), "ns-iraWB-oraWB-ish-IU"},
        {rec(nGnRnE, nGnRnE, ACE::OuterShareable), "s-so-osh"},
        {rec(nGnRE, nGnRE, ACE::OuterShareable), "s-dv-osh"},
        {rec(nc, FAULT, ACE::System, 0, 0x86), "s-inc-oFAULT-sys-smmu_63_60:6-force-by-FWB"},
        {rec(UNPRED, 99, ACE::NonShareable), "s-iUNPRED-o<unknown>-nsh"},
        {rec(raWB, raWB, ACE::InnerShareable, 1, 0xA), "ns-iraWB-oraWB-ish-smmu_63_60:10"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(r.a), r.want);
        // The override is decimal whatever base the caller's stream is in, and the stream's
        // own format is kept.
        std::ostringstream hex;
        // In the last row the override must read 10 and not a, and the 255 that follows must still
        // come out as ff.
        hex << std::hex << r.a << " " << 255;
        EXPECT_EQ(hex.str(), std::string(r.want) + " ff");
    }
}

TEST(MemoryAttributes, MemoryTypeLists) {
    std::ostringstream err;
    // Blanks and tabs around a name are dropped before it is looked up.
    EXPECT_EQ(parse_memory_type_list(" raWB , nc\t", "", &err), (std::vector<full_attr_t>{177, 17}));
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(parse_memory_type_list(" \n\t", "", &err).empty());
    // The names so and nGnRnE both give 0, and dv and nGnRE both give 1. A null error stream is
    // accepted.
    EXPECT_EQ(parse_memory_type_list("so,nGnRnE,dv,nGnRE", "", nullptr), (std::vector<full_attr_t>{0, 0, 1, 1}));
    const std::string names =
        "so, dv, nGnRnE, nGnRE, nGRE, GRE, nc_nb, nc, naWT, raWT, waWT, rawaWT, raWTtr, waWTtr, rawaWTtr, naWB, raWB, "
        "waWB, rawaWB, raWBtr, waWBtr, rawaWBtr";
    // The good entry is kept, and the two bad ones, an empty name and foo, add a single 255
    // between them. The stream was never cleared, so the exact match on its text also shows that
    // the earlier calls wrote nothing. The prefix begins each of the two lines.
    EXPECT_EQ(parse_memory_type_list("raWB,, foo ", "p: ", &err), (std::vector<full_attr_t>{177, 255}));
    EXPECT_EQ(err.str(), "p: Failed to parse memory type(s): '', 'foo'\np: Acceptable memory types are: " + names);
    std::ostringstream err2;
    // UNPRED is a type the code can hold and print, but it is not accepted as a list entry.
    EXPECT_EQ(parse_memory_type_list("UNPRED", "", &err2), (std::vector<full_attr_t>{255}));
    // A search limited to position 0 is a starts-with test, so the long list of names need not be
    // repeated.
    EXPECT_EQ(err2.str().rfind("Failed to parse memory type(s): 'UNPRED'\nAcceptable", 0), 0u);

    const std::vector<full_attr_t> l{177, 17};
    // Both levels must be in the list; the last argument also demands that they be the same type.
    // So 177 with 17 passes only when it is false, and an empty list matches nothing.
    EXPECT_TRUE(memory_type_in_list(177, 17, l, false));
    EXPECT_FALSE(memory_type_in_list(177, 17, l, true));
    EXPECT_TRUE(memory_type_in_list(177, 177, l, true));
    EXPECT_FALSE(memory_type_in_list(176, 177, l, false));
    EXPECT_FALSE(memory_type_in_list(177, 176, l, false));
    EXPECT_FALSE(memory_type_in_list(177, 177, {}, false));
}

TEST(MemoryAttributes, SmallTables) {
    const full_attr_t rgn[4] = {nc, rawaWB, raWT, raWB};
    const ACE::adomain_t sh[4] = {ACE::NonShareable, ACE::System, ACE::OuterShareable, ACE::InnerShareable};
    // Running to 7 covers each two-bit value with bit 2 clear and set: 5 must give the same
    // answers as 1.
    for (uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(walk_cacheability_to_full_attr(v), rgn[v & 3]) << "only two bits are read";
        EXPECT_EQ(sh_encoding_to_domain(v), sh[v & 3]);
        // For example 1 maps to System, whose value is 3, and 3 maps back to InnerShareable, whose
        // value is 1.
        EXPECT_EQ(sh_encoding_to_domain(sh_encoding_to_domain(v)), ACE::adomain_t(v & 3)) << "its own inverse";
        EXPECT_EQ(memory_type_of_region(v), rgn[v & 3]);
        EXPECT_EQ(domain_of_sh10_encoding(v), sh[v & 3]);
    }
    full_attr_t i = 0, o = 0;
    // 11 is binary 1011: the upper pair, 2, is the outer write-through and the lower pair, 3, the
    // inner write-back. No allocation hints are implied. The reserved value 8 is refused.
    EXPECT_TRUE(memattr_to_full_attr(11, i, o));
    EXPECT_EQ(i, naWB);
    EXPECT_EQ(o, naWT);
    EXPECT_FALSE(memattr_to_full_attr(8, i, o));
}

// Stands in for the implementation-defined choices, so a test can fix each answer and see where it
// ends up. The constructor takes the cacheable type second, although the field is declared last.
struct walker_hooks_t : MemoryAttributeImpDefPageWalkAttributes {
    ACE::adomain_t reserved, shareable;
    full_attr_t cacheable;
    walker_hooks_t(ACE::adomain_t r, full_attr_t c, ACE::adomain_t s) : reserved(r), shareable(s), cacheable(c) {}
    ACE::adomain_t shareability_for_reserved_sh() override { return reserved; }
    full_attr_t inner_type_for_cacheable_walk() override { return cacheable; }
    ACE::adomain_t shareability_for_shareable_walk() override { return shareable; }
};

struct walk_row_t {
    full_attr_t inner, outer;
    ACE::adomain_t sh;
    // Bit 0 reports a reserved shareability encoding, and bit 1 reports that nc at both levels
    // forced the domain to OuterShareable. Both can be set together, giving 3.
    uint8_t flags;
};

// Failures are reported at these shared lines, so the caller's text is what identifies the row.
void expect(const memory_attributes_t& a, uint8_t flags, const walk_row_t& w, const std::string& what) {
    EXPECT_EQ(a.inner, w.inner) << what;
    EXPECT_EQ(a.outer, w.outer) << what;
    EXPECT_EQ(a.shareability, w.sh) << what;
    EXPECT_EQ(flags, w.flags) << what;
}

TEST(WalkAttributes, FieldAndTranslationControlDecoders) {
    walker_hooks_t nsh(ACE::NonShareable, 0, ACE::NonShareable);
    // The inputs list outer before inner, but the expected row lists inner first: orgn 1 with irgn
    // 3 means raWB inside and rawaWB outside. Encoding 1 of sh is reserved and takes the hook's
    // NonShareable, unless both levels are nc. Encoding 2 already means OuterShareable, so nc then
    // raises no flag.
    struct Row {
        uint32_t sh, orgn, irgn;
        walk_row_t want;
    } rows[] = {
        {0, 0, 0, {nc, nc, ACE::OuterShareable, 2}}, {3, 0, 0, {nc, nc, ACE::OuterShareable, 2}},
        {2, 0, 0, {nc, nc, ACE::OuterShareable, 0}}, {3, 1, 3, {raWB, rawaWB, ACE::InnerShareable, 0}},
        {1, 0, 0, {nc, nc, ACE::OuterShareable, 3}}, {1, 1, 1, {rawaWB, rawaWB, ACE::NonShareable, 1}},
    };
    for (const Row& r : rows) {
        memory_attributes_t a;
        // An arbitrary marker that shows whether the decoder writes this field.
        a.hints = 0x42;
        uint8_t flags = 0;
        nsh.walk_attributes(a, flags, r.sh, r.orgn, r.irgn, true);
        expect(a, flags, r.want, "sh " + std::to_string(r.sh) + " o " + std::to_string(r.orgn));
        EXPECT_EQ(a.hints, 0x42) << "fields after the fourth are left alone";
        EXPECT_EQ(a.non_secure, 1);
        memory_attributes_t b;
        b.hints = 0x42;
        uint8_t again = 0;
        nsh.decode_walk_attributes(b, again, r.sh, r.orgn, r.irgn, true);
        EXPECT_TRUE(a == b && flags == again) << "the decoder's other name";
    }
    // The fields are shareability in bits 13:12, outer in 11:10 and inner in 9:8. 0x3500 splits
    // into 3, 1 and 1, which gives InnerShareable and rawaWB twice.
    struct VRow {
        uint32_t vtcr;
        walk_row_t want;
    } vrows[] = {{0x3500, {rawaWB, rawaWB, ACE::InnerShareable, 0}},
                 {0x2F00, {raWB, raWB, ACE::OuterShareable, 0}},
                 {0, {nc, nc, ACE::OuterShareable, 2}}};
    for (const VRow& r : vrows) {
        memory_attributes_t a;
        uint8_t flags = 0;
        nsh.long32_stage2_walk_attributes(r.vtcr, a, flags);
        expect(a, flags, r.want, "vtcr " + std::to_string(r.vtcr));
        memory_attributes_t b;
        uint8_t again = 0;
        nsh.decode_vtcr_walk_attributes(r.vtcr, b, again);
        EXPECT_TRUE(a == b && flags == again) << "the decoder's other name";
        EXPECT_EQ(a.non_secure, 1);
    }
}

TEST(WalkAttributes, ShortDescriptorTableBases) {
    walker_hooks_t v3(ACE::NonShareable, 0, ACE::NonShareable);           // answers 0 to everything
    walker_hooks_t v2(ACE::NonShareable, rawaWB, ACE::OuterShareable);    // a context bank's answers
    walker_hooks_t nc_inner(ACE::NonShareable, nc, ACE::NonShareable);
    // In the split form bit 0 is the high bit of the inner field and bit 6 the low one, so 0x0B
    // gives inner 2 (raWT) and 0x41 gives 3 (raWB). Bits 4:3 are the outer field and bit 1 is
    // shareable. Without the split, bit 0 only says cacheable and the hook names the type, while
    // bit 1 asks the hook for the domain. A value of 0 gives flags 2 when split and 0 when not.
    struct Row {
        walker_hooks_t* hooks;
        bool split;
        uint32_t ttbr;
        walk_row_t want;
    } rows[] = {
        {&v3, true, 0x00, {nc, nc, ACE::OuterShareable, 2}},
        {&v3, true, 0x0B, {raWT, rawaWB, ACE::OuterShareable, 0}},
        {&v3, true, 0x22, {nc, nc, ACE::OuterShareable, 2}},
        {&v3, true, 0x41, {raWB, nc, ACE::NonShareable, 0}},
        {&v3, false, 0x00, {nc, nc, ACE::OuterShareable, 0}},
        {&v3, false, 0x0A, {nc, rawaWB, ACE::NonShareable, 0}},
        {&v2, false, 0x01, {rawaWB, nc, ACE::NonShareable, 0}},
        {&v2, false, 0x03, {rawaWB, nc, ACE::OuterShareable, 0}},
        {&v3, false, 0x03, {0, nc, ACE::NonShareable, 0}},
        {&nc_inner, false, 0x01, {nc, nc, ACE::OuterShareable, 2}},
    };
    for (const Row& r : rows) {
        memory_attributes_t a;
        uint8_t flags = 0;
        r.hooks->short_walk_attributes(r.split, false, r.ttbr, a, flags);
        expect(a, flags, r.want, (r.split ? "split " : "") + std::to_string(r.ttbr));
        memory_attributes_t b;
        uint8_t again = 0;
        r.hooks->decode_short_ttbr_walk_attributes(r.split, false, r.ttbr, b, again);
        EXPECT_TRUE(a == b && flags == again) << "the decoder's other name";
        EXPECT_EQ(a.non_secure, 0);
    }
}

TEST(WalkAttributes, TestEngineHalfwords) {
    for (uint16_t legal : {0x0000, 0x0002, 0x0F08, 0x0010, 0x0014, 0x001C, 0x0022, 0x0023, 0x00A6, 0x00FF, 0xFF00, 0x0133})
        EXPECT_FALSE(SMMUv3TestEngine::attributes_halfword_is_illegal(legal)) << std::hex << legal;
    // Legality is not a simple range: 0x0018 to 0x001B are refused while 0x0014 and 0x001C pass,
    // and 0x0021 is refused while 0x0022 passes.
    for (uint16_t illegal : {0x0018, 0x0019, 0x001A, 0x001B, 0x0021, 0x0044})
        EXPECT_TRUE(SMMUv3TestEngine::attributes_halfword_is_illegal(illegal)) << std::hex << illegal;
}

} // namespace
