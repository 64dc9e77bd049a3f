/*
 * Checks attribute override records from raw configuration fields to their effect on a bus word,
 * and then the results of translation walks applied to the same kind of word. A policy and nine
 * raw fields make a record, whose flags and printed text show how reserved encodings were settled;
 * records are then upgraded, merged and applied. Bus words are built from memory types on the way
 * in and decoded again on the way out, so expectations speak of types rather than bits. The walk
 * tests reuse those two helpers and add permissions and address ranges.
 */
#include "smmuv2/attribute_override.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pv/transaction_attributes.h"

namespace {

using SMMU::attribute_override_t;
using SMMU::attribute_policy_t;
namespace mt = SMMU::memory_type;

std::string printed(const SMMU::print_t& p) {
    std::ostringstream os;
    p.print(os);
    return os.str();
}

// The members stand in the order in which set_up takes its arguments, and the tests fill them by
// position. In {0, 0, 0, 1, 0, 0, 0, 0, 5} the fourth value is mt, which turns the MemAttr
// override on, and the last is the MemAttr code 5. Moving a member changes the meaning of every
// row without a compile error.
struct fields_t {
    uint32_t ns, inst, priv, mt, ra, wa, sh, tr, memattr;
};

// The record receives the policy by address. The callers here pass a policy that is a named local
// of the test, so it is still alive while the returned record is used; a temporary policy would
// not be.
attribute_override_t built(const attribute_policy_t& p, fields_t f) {
    attribute_override_t o(&p);
    o.set_up(f.ns, f.inst, f.priv, f.mt, f.ra, f.wa, f.sh, f.tr, f.memattr);
    return o;
}

TEST(AttributeOverrides, ReservedEncodingsAreReplacedAsThePolicySays) {
    attribute_policy_t v7;
    attribute_policy_t v7_substitutes;
    v7_substitutes.reserved_2_memattr = 5;
    v7_substitutes.reserved_4_memattr = -1;
    v7_substitutes.reserved_ra_wa_cfg = 3;
    v7_substitutes.reserved_nscfg = 2;
    attribute_policy_t v8;
    v8.arch = 8;
    // The flags can be read by comparing rows. 0x23 comes from a reserved RA alone and 0x82 from a
    // reserved MemAttr alone, so 0x20 and 0x80 mark those fields, 2 marks that something reserved
    // was met, and 1 goes with the text "fault". In 0x6A, which is 2 + 0x20 + 8 + 0x40, the last
    // two belong to NSCFG and WA.
    const struct {
        const attribute_policy_t* policy;
        fields_t f;
        uint16_t flags;
        const char* text;
    } cases[] = {
        {&v7, {0, 0, 0, 1, 0, 0, 0, 0, 5}, 0x00, "memattr_oNC_iNC"},
        {&v7, {0, 0, 0, 0, 0, 0, 0, 0, 2}, 0x00, "none"},  // no MemAttr override, nothing checked
        {&v7, {0, 0, 0, 1, 0, 0, 0, 0, 2}, 0x83, "fault"},  // the substitute is reserved too
        {&v7_substitutes, {0, 0, 0, 1, 0, 0, 0, 0, 2}, 0x82, "[res]memattr_oNC_iNC"},
        {&v7_substitutes, {0, 0, 0, 2, 0, 0, 0, 0, 4}, 0x82, "[res]"},  // all ones: no MemAttr override
        {&v7, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0x23, "fault"},  // a substitute of 1 stays reserved
        {&v7_substitutes, {1, 0, 0, 0, 1, 1, 0, 0, 0}, 0x6A, "[res]nranwa-S"},
        {&v8, {0, 0, 0, 1, 0, 0, 0, 0, 2}, 0x00, "memattr_v8_nGRE"},  // 2 and 3 are not reserved for v8
        {&v8, {0, 0, 0, 1, 1, 0, 0, 0, 12}, 0xA2, "[res]memattr_so"},
        {&v8, {1, 1, 1, 0, 0, 1, 0, 1, 0}, 0x15E, "[res]p-N-I"},
        {&v7, {2, 2, 3, 2, 2, 3, 2, 3, 15}, 0x00, "ish-tr-ranwa-P-S-D-stronger-than-memattr_oWB_iWB"},
    };
    for (const auto& c : cases) {
        const attribute_override_t o = built(*c.policy, c.f);
        EXPECT_EQ(o.flags, c.flags) << c.text;
        EXPECT_EQ(printed(o), c.text);
    }
    v8.reserved_instcfg = 1;  // not asked for v8: fixed substitutes
    // A raw INSTCFG of 1 comes out as 3 although the policy now names 1 as its substitute, which
    // shows that the policy's value is not consulted on this path.
    EXPECT_EQ(built(v8, {0, 1, 0, 0, 0, 0, 0, 0, 0}).instcfg, 3u);
}

TEST(AttributeOverrides, UpgradesConversionsAndMerges) {
    attribute_policy_t v7;
    attribute_override_t barrier(&v7);
    const char* const bsu[] = {"none", ">=ish", ">=osh", ">=sys"};
    for (uint32_t b = 0; b < 4; ++b) {
        // The bits are planted afresh in each round so that the zero expected below proves the
        // call clears them, not that they were never set.
        barrier.upgrade_flags = 0x5;
        barrier.barrier_upgrade(b);
        EXPECT_EQ(printed(barrier), bsu[b]);
        EXPECT_EQ(barrier.upgrade_flags, 0u) << "nothing but the shareability";
    }
    attribute_override_t o = built(v7, {0, 0, 0, 1, 2, 3, 1, 0, 7});
    // The two conversions run on the same record, one after the other. With false, the
    // shareability of 1 becomes the lower bound ">=osh" and the rest stays an override; with true,
    // the MemAttr becomes a bound as well and the read-allocate half of "ranwa" is dropped,
    // leaving "nwa".
    o.convert_to_upgrades(false);
    EXPECT_EQ(printed(o), ">=osh-ranwa-memattr_oNC_iWB");
    o.convert_to_upgrades(true);
    EXPECT_EQ(printed(o), ">=osh-nwa-N-stronger-than-memattr_oNC_iWB") << "v7 keeps only no-allocate hints";

    // MemAttr: per level the weaker of the two, a Device encoding the smaller code.
    attribute_override_t a = built(v7, {0, 0, 0, 1, 0, 0, 0, 0, 13});  // oWB_iNC
    // Each code is two 2-bit halves, outer above inner. 13 is 0b1101 and 11 is 0b1011; the smaller
    // of 3 and 2 is 2, the smaller of 1 and 3 is 1, and 0b1001 is 9. The next merge brings in code
    // 1, whose outer half is 0, and there the whole smaller code wins.
    a.merge(built(v7, {0, 0, 0, 1, 0, 0, 0, 0, 11}));                  // oWT_iWB
    EXPECT_EQ(a.memattr, 9u);                                          // oWT_iNC
    a.merge(built(v7, {0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(a.memattr, 1u);
    attribute_override_t only_second = built(v7, {0, 0, 0, 0, 2, 0, 0, 0, 0});
    // The first record sets just RA and the second just WA, so the merged "ranwa" takes one half
    // from each. Fields the first leaves at 0 come from the second.
    only_second.merge(built(v7, {3, 0, 0, 1, 0, 3, 3, 0, 10}));
    EXPECT_EQ(printed(only_second), ">=nsh-ranwa-N-stronger-than-memattr_oWT_iWT");
    attribute_policy_t v8;
    v8.arch = 8;
    attribute_override_t later = built(v8, {0, 0, 0, 0, 3, 0, 2, 0, 0});
    later.merge(built(v8, {0, 0, 0, 0, 2, 0, 3, 0, 0}));
    EXPECT_EQ(printed(later), "ish-ra") << "v8 takes the second's hint; shareability the smaller code";
}

// The word starts out privileged so that a test of PRIVCFG can see the bit being cleared. The read
// argument matters to the flag combination, so words meant for writes pass false.
uint32_t word_of(SMMU::full_attr_t inner, SMMU::full_attr_t outer, ACE::adomain_t domain, bool ns, bool read = true) {
    SMMU::memory_attributes_t m;
    m.inner = inner;
    m.outer = outer;
    m.shareability = domain;
    m.non_secure = ns;
    uint32_t w = pv::TransactionAttributes::PRIVILEGED;
    SMMU::combine_memory_attribute_flags(m, w, read);
    return w;
}

SMMU::memory_attributes_t decoded(uint32_t word) {
    SMMU::memory_attributes_t m;
    ACE::adomain_t d;
    m.from_bus_attributes(word, d);
    return m;
}

TEST(AttributeOverrides, ApplyingToABusWordFollowsTheFieldsAndReportsReservedOnes) {
    attribute_policy_t v7;
    attribute_policy_t v8;
    v8.arch = 8;
    const uint32_t wb = word_of(mt::rawaWB, mt::rawaWB, ACE::InnerShareable, true);
    {
        // MemAttr replaces the types; two non-cacheable levels are outer shareable.
        uint32_t w = wb, report = 0;
        // The fields ask for non-shareable (3), yet the result is outer shareable, because code 5
        // makes both levels non-cacheable and that settles the domain. Reading the expectation
        // from the sh field alone would give the wrong answer.
        EXPECT_EQ(built(v7, {2, 0, 2, 1, 0, 0, 3, 0, 5}).apply(w, true, report), 1);
        const auto m = decoded(w);
        EXPECT_EQ(m.inner, mt::nc);
        EXPECT_EQ(m.outer, mt::nc);
        EXPECT_EQ(m.shareability, ACE::OuterShareable);
        EXPECT_EQ(m.non_secure, 0) << "NSCFG Secure";
        EXPECT_EQ(w & pv::TransactionAttributes::PRIVILEGED, 0u) << "PRIVCFG unprivileged";
        EXPECT_EQ(report, 0x400000u);
    }
    {
        // Hints without MemAttr, on cacheable levels; shareability and transient from the fields.
        uint32_t w = wb, report = 0;
        EXPECT_EQ(built(v7, {0, 0, 0, 0, 3, 0, 3, 3, 0}).apply(w, true, report), 1);
        const auto m = decoded(w);
        EXPECT_EQ(m.inner, mt::waWBtr);
        EXPECT_EQ(m.shareability, ACE::NonShareable);
        EXPECT_EQ(m.non_secure, 1);
        EXPECT_EQ(report, 0u);
    }
    {
        // A cache maintenance operation of the earlier architecture: only shareability,
        // instruction and privilege.
        uint32_t w = wb | (1u << 19), report = 0;
        // NSCFG 2 and MemAttr 5 are set on purpose and must have no effect: the type stays rawaWB
        // and the word stays non-secure. Bits 9:8 hold the domain, and 0 there is non-shareable.
        EXPECT_EQ(built(v7, {2, 3, 0, 1, 0, 0, 3, 0, 5}).apply(w, true, report), 1);
        const auto m = decoded(w);
        EXPECT_EQ(m.inner, mt::rawaWB);
        EXPECT_EQ((w >> 8) & 3, 0u);
        EXPECT_NE(w & pv::TransactionAttributes::INSTRUCTION, 0u);
        EXPECT_NE(w & pv::TransactionAttributes::NON_SECURE, 0u);
    }
    {
        // INSTCFG on writes only for the earlier architecture; later ones write data.
        uint32_t w7 = word_of(mt::rawaWB, mt::rawaWB, ACE::InnerShareable, true, false), w8 = w7, r8 = w7, report = 0;
        built(v7, {0, 3, 0, 0, 0, 0, 0, 0, 0}).apply(w7, false, report);
        built(v8, {0, 3, 0, 0, 0, 0, 0, 0, 0}).apply(w8, false, report);
        built(v8, {0, 3, 0, 0, 0, 0, 0, 0, 0}).apply(r8, true, report);
        EXPECT_NE(w7 & pv::TransactionAttributes::INSTRUCTION, 0u);
        EXPECT_EQ(w8 & pv::TransactionAttributes::INSTRUCTION, 0u);
        EXPECT_NE(r8 & pv::TransactionAttributes::INSTRUCTION, 0u);
    }
    {
        // Reserved encodings with substitutes: the report names them.
        attribute_policy_t p;
        p.reserved_ra_wa_cfg = 2;
        p.reserved_privcfg = 3;
        p.reserved_nscfg = 3;
        p.reserved_instcfg = 2;
        p.reserved_2_memattr = 15;
        uint32_t w = word_of(mt::rawaWB, mt::rawaWB, ACE::InnerShareable, true, false), report = 0;
        // The substitutes in p are themselves usable encodings, so the record applies and answers
        // 1. With substitutes that stay reserved it would be a fault record, which answers 0 and
        // leaves the word as it was, as the last case of this test shows.
        EXPECT_EQ(built(p, {1, 1, 1, 1, 0, 1, 0, 0, 2}).apply(w, false, report), 1);
        EXPECT_EQ(report, 0x400u | 0x100u | 0x200u | 0x1000u | 0x2000u | 0x4000u | 0x400000u);
    }
    uint32_t w = wb, report = 0;
    EXPECT_EQ(built(v7, {0, 0, 0, 0, 1, 0, 0, 0, 0}).apply(w, true, report), 0) << "a fault record faults the access";
    EXPECT_EQ(w, wb);
}

TEST(AttributeOverrides, ThePolicyPrintsEveryField) {
    attribute_policy_t p;
    std::ostringstream os;
    // Decimal whatever the stream was set to, which it is again afterwards.
    os << std::hex << std::boolalpha;
    p.print(os) << " " << 255 << " " << true;
    EXPECT_EQ(os.str(), "arch:7, reserved_ra_wa_cfg:1, reserved_2_memattr:2, reserved_3_memattr:3, "
                        "reserved_4_memattr:4, reserved_8_memattr:8, reserved_12_memattr:12, reserved_instcfg:1, "
                        "reserved_nscfg:1, reserved_privcfg:1, reserved_transientcfg:1, reserved_bpshcfg:0, "
                        "shareability_upgrade_will_affect_iNC_oNC:0 ff true");
    SMMU::full_attr_t outer, inner;
    // Code 6 is 0b0110: outer half 1 is non-cacheable and inner half 2 is write-through. Code 8 is
    // 0b1000, a cacheable outer half over an inner half of 0, and is reported as FAULT.
    SMMU::smmuv2_memattr_pair(6, outer, inner);
    EXPECT_EQ(outer, mt::nc);
    EXPECT_EQ(inner, mt::naWT);
    SMMU::smmuv2_memattr_pair(8, outer, inner);
    EXPECT_EQ(outer, mt::FAULT);
}

}  // namespace

namespace {

// The inner type goes in bits 7:0, the outer in 15:8, the domain from bit 22 and the baked mark in
// bit 26. The usable range 0x10000 to 0x1FFFF maps to 0x80010000 onwards, so an output address is
// the input plus 0x80000000.
SMMU::walk_result_t walk_result(SMMU::full_attr_t inner, SMMU::full_attr_t outer, uint32_t kind, uint8_t denied,
                                bool baked = true) {
    SMMU::walk_result_t r;
    r.attributes.w0 = uint32_t(inner) | (uint32_t(outer) << 8) | (uint32_t(ACE::InnerShareable) << 22) |
                      (baked ? 1u << 26 : 0) | (1u << 29);
    r.identifier = kind;
    r.permissions.denied = denied;
    r.usable_lo = 0x10000;
    r.usable_hi = 0x1FFFF;
    r.output_lo = 0x80010000;
    return r;
}

TEST(WalkResultApplication, FaultsPermissionsMaintenanceAndRanges) {
    const uint32_t read_word = word_of(mt::rawaWB, mt::rawaWB, ACE::InnerShareable, false);
    SMMU::walk_permission_context_t plain;
    uint64_t lo = 0, hi = 0;
    uint32_t report = 0;
    const struct {
        SMMU::walk_result_t result;
        uint32_t word;
        bool is_read;
        int answer;
        uint64_t lo, hi;
    } cases[] = {
        {walk_result(mt::FAULT, mt::FAULT, 6, 0), read_word, true, 1, 0, 0},
        {walk_result(mt::rawaWB, mt::rawaWB, 6, 0x22), read_word, false, 2, 0, 0},  // no write right
        {walk_result(mt::rawaWB, mt::rawaWB, 6, 0x22), read_word, true, 0, 0x80018000, 0x8001FFFF},
        {walk_result(mt::rawaWB, mt::rawaWB, 6, 0xFF), read_word | (1u << 19), true, 3, 0x80018000, 0x8001FFFF},
    };
    for (const auto& c : cases) {
        uint32_t w = c.word;
        lo = hi = 7;
        // The request 0x18000 to 0x2FFFF is cut to the part the walk covers, 0x18000 to 0x1FFFF,
        // and then moved to 0x80018000 to 0x8001FFFF. The range is compared for the answers 0 and
        // 3, the two that let the access go on; 3 is given to the maintenance word even with 0xFF
        // denied.
        EXPECT_EQ(SMMU::apply_walk_result(c.result, plain, w, c.is_read, 0x18000, 0x2FFFF, lo, hi, report), c.answer);
        if (c.answer == 0 || c.answer == 3) {
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
            EXPECT_NE(w & pv::TransactionAttributes::NON_SECURE, 0u) << "the walk's world";
        }
    }
    // Outside the walk's range: empty.
    uint32_t w = read_word;
    EXPECT_EQ(SMMU::apply_walk_result(walk_result(mt::nc, mt::nc, 6, 0), plain, w, true, 0x40000, 0x40FFF, lo, hi,
                                      report),
              0);
    // An empty range is written as low 1 and high 0, low above high, so a caller must test for
    // that rather than for two zeros. The answer is still 0.
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 0u);
    // A stage 2 result merges with what stage 1 gave: the weaker type wins.
    w = word_of(mt::nc, mt::nc, ACE::InnerShareable, false);
    EXPECT_EQ(SMMU::apply_walk_result(walk_result(mt::rawaWB, mt::rawaWB, SMMU::ptid::stage2_only, 0), plain, w, true,
                                      0x10000, 0x10FFF, lo, hi, report),
              0);
    EXPECT_EQ(decoded(w).inner, mt::nc);
    // The bank's own rule may refuse what the record allows.
    SMMU::walk_permission_context_t bank;
    bank.bank_check = [](const void*, const SMMU::access_permissions_t&, uint32_t, bool, uint32_t& r) {
        r |= 0x8000;
        return false;
    };
    w = read_word;
    report = 0;
    EXPECT_EQ(SMMU::apply_walk_result(walk_result(mt::rawaWB, mt::rawaWB, 6, 0), bank, w, true, 0x10000, 0x10FFF, lo,
                                      hi, report),
              2);
    EXPECT_EQ(report, 0x8000u);
    // Unbaked attributes keep the transaction's transient hint where allocation hints remain.
    w = word_of(mt::rawaWBtr, mt::rawaWBtr, ACE::InnerShareable, false);
    EXPECT_EQ(SMMU::apply_walk_result(walk_result(mt::raWB, mt::nc, 6, 0, false), plain, w, true, 0x10000, 0x10FFF, lo,
                                      hi, report),
              0);
    EXPECT_EQ(decoded(w).inner, mt::raWBtr);
    EXPECT_EQ(decoded(w).outer, mt::nc);
}

}  // namespace
