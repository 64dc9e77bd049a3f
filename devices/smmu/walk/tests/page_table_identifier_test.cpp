// The page-table identifier: encoding order, the identify rule, global forms, the printer and
// the bracketing report against the golden text written from the encoding alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "smmu/page_table_identifier.h"
#include "vp_testing/child_process.h"

using namespace SMMU;
using namespace SMMU::ptid;

namespace {

std::string tag(page_table_id_t id) {
    std::ostringstream os;
    print_tlb_tag(id, os);
    return os.str();
}

TEST(PageTableIdentifier, EncodingOrderAndPrintedForm) {
    struct Row {
        page_table_id_t id;
        uint64_t value;
        const char* text;
    } rows[] = {
        {make(invalid_tag), 0, "invalid-tag"},
        {make(hyp), 1, "hyp"},
        {make(hyp_aset1), 2, "hyp-aset1"},
        {make(hyp_asid, 4), (4 << 5) | 3, "hyp-asid:4"},
        {make(ns_mmu_off, 0, 0), 0x2000000004ull, "ns-mmu-off-vmid:0"},
        {make(stage2_only, 0, 0), 0x2000000005ull, "stage2_only-vmid:0"},
        {make(ns_global_aset1, 0, 1), 0x2000000007ull + (1ull << 21), "ns-global-aset1-vmid:1"},
        {make(ns_mmu_off, 0, 2), 0x2000000004ull + (2ull << 21), "ns-mmu-off-vmid:2"},
        {make(ns_asid, 2, 7), 0x2000000008ull + (7ull << 21) + (2 << 5), "ns-asid:2-vmid:7"},
        {make(el3), 0x8000000000000009ull, "el3"},
        {make(s_hyp), 0x800000000000000Aull, "s-hyp"},
        {make(s_hyp_asid, 9), 0x800000000000000Cull + (9 << 5), "s-hyp-asid:9"},
        {make(s_mmu_off, 0, 0), 0x800000200000000Dull, "s-mmu-off-vmid:0"},
        {make(s_ns_stage2_only, 0, 2), 0x800000200000000Eull + (2ull << 21), "s-ns-stage2_only-vmid:2"},
        {make(s_s_stage2_only, 0, 2), 0x800000200000000Full + (2ull << 21), "s-s-stage2_only-vmid:2"},
        {make(s_global, 0, 5), 0x8000002000000010ull + (5ull << 21), "s-global-vmid:5"},
        {make(s_asid, 65535, 65535), 0x8000002000000012ull + (65535ull << 21) + (65535ull << 5),
         "s-asid:65535-vmid:65535"},
        {kLast, kLast, "last"},
        {19, 19, "ERROR"},
    };
    for (std::size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        EXPECT_EQ(rows[i].id, rows[i].value) << rows[i].text;
        EXPECT_EQ(tag(rows[i].id), rows[i].text);
        if (i && rows[i].id != 19) {  // the last row only shows the printer
            EXPECT_LT(rows[i - 1].id, rows[i].id) << rows[i].text;
        }
    }
    std::ostringstream hex;
    hex << std::hex;
    print_tlb_tag(make(ns_asid, 26, 255), hex);
    EXPECT_EQ(hex.str(), "ns-asid:1a-vmid:ff") << "numbers in the stream's base";
}

TEST(PageTableIdentifier, IdentifyRule) {
    struct Row {
        const char* what;
        page_table_context_t c;
        page_table_id_t want;
        bool strw_decided;
    };
    auto ctx = [](bool ns, uint32_t config, uint32_t strw, bool hyp_ok, bool s2p, bool sel2, bool e2h,
                  bool ns_ipa = false) {
        page_table_context_t c;
        c.non_secure = ns;
        c.ste_config = config;
        c.strw = strw;
        c.s2vmid = 7;
        c.asid = 3;
        c.idr0_hyp = hyp_ok;
        c.idr0_s2p = s2p;
        c.s_idr1_sel2 = sel2;
        c.e2h = e2h;
        c.secure_stage2_ns_ipa = ns_ipa;
        return c;
    };
    const Row rows[] = {
        {"bypass", ctx(true, 0b1000, 0, true, true, true, false), kInvalid, false},
        {"ns stage 1, EL1, S2P", ctx(true, 0b1010, 0, true, true, false, false), make(ns_asid, 3, 7), true},
        {"ns stage 1, EL1, no S2P", ctx(true, 0b1010, 0, true, false, false, false), make(ns_asid, 3, 0), true},
        {"ns stage 1 without EL2", ctx(true, 0b1010, 2, false, true, false, true), make(ns_asid, 3, 7), false},
        {"ns stage 1, EL3", ctx(true, 0b1010, 1, true, true, false, false), kInvalid, true},
        {"ns stage 1, EL2", ctx(true, 0b1010, 2, true, true, false, false), make(hyp), true},
        {"ns stage 1, EL2-E2H", ctx(true, 0b1010, 2, true, true, false, true), make(hyp_asid, 3), true},
        {"ns STRW 3", ctx(true, 0b1010, 3, true, true, false, false), kInvalid, true},
        {"s stage 1, EL1", ctx(false, 0b1010, 0, true, true, true, false), make(s_asid, 3, 0), true},
        {"s stage 1, EL3", ctx(false, 0b1010, 1, true, true, false, false), make(el3), true},
        {"s stage 1, EL2 without SEL2", ctx(false, 0b1010, 2, true, true, false, true), kInvalid, true},
        {"s stage 1, EL2", ctx(false, 0b1010, 2, true, true, true, false), make(s_hyp), true},
        {"s stage 1, EL2-E2H", ctx(false, 0b1010, 2, true, true, true, true), make(s_hyp_asid, 3), true},
        {"ns stage 2", ctx(true, 0b1100, 0, true, true, false, false), make(stage2_only, 0, 7), false},
        {"s stage 2 without SEL2", ctx(false, 0b1100, 0, true, true, false, false), kInvalid, false},
        {"s stage 2, ns IPA", ctx(false, 0b1100, 0, true, true, true, false, true), make(s_ns_stage2_only, 0, 7), false},
        {"s stage 2, s IPA", ctx(false, 0b1100, 0, true, true, true, false), make(s_s_stage2_only, 0, 7), false},
        {"ns nested", ctx(true, 0b1110, 2, true, true, false, true), make(ns_asid, 3, 7), false},
        {"s nested", ctx(false, 0b1110, 0, true, true, true, false), make(s_asid, 3, 7), false},
    };
    for (const Row& r : rows) {
        bool decided = !r.strw_decided;
        EXPECT_EQ(tag(identify_page_table(r.c, &decided)), tag(r.want)) << r.what;
        EXPECT_EQ(decided, r.strw_decided) << r.what;
    }
}

TEST(PageTableIdentifier, GlobalForms) {
    EXPECT_EQ(make_global_identifier(5, false, false), make(ns_global, 0, 5));
    EXPECT_EQ(make_global_identifier(5, true, true), make(s_global_aset1, 0, 5));
    struct Row {
        page_table_id_t context;
        bool aset;
        page_table_id_t want;
    } rows[] = {
        {make(ns_asid, 3, 7), false, make(ns_global, 0, 7)},
        {make(ns_asid, 3, 7), true, make(ns_global_aset1, 0, 7)},
        {make(s_asid, 3, 7), true, make(s_global_aset1, 0, 7)},
        {make(hyp_asid, 3), true, make(hyp_aset1)},
        {make(hyp), true, make(hyp)},  // not an E2H context: ASET has no global form
        {make(s_hyp_asid, 3), false, make(s_hyp)},
        {make(s_hyp), true, make(s_hyp)},
        {make(el3), true, make(el3)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tag(global_identifier_for(r.context, r.aset)), tag(r.want)) << tag(r.context);
}

TEST(PageTableIdentifier, ScopesAreIntervals) {
    namespace b = bracketing;
    EXPECT_EQ(b::hyp_asid(65535).second, 0x2000000004ull);
    EXPECT_EQ(b::s_hyp_asid(65535).second, 0x800000200000000Dull);
    EXPECT_EQ(b::vmid(true, 65535).second, kEl3);
    EXPECT_EQ(b::vmid(false, 65535).second, kLast);
    EXPECT_EQ(b::asid_vmid(true, 65535, 9).second, b::vmid(true, 9).second);
    const id_interval_t s1 = b::vmid_s1(true, 9);
    auto in = [](const id_interval_t& r, page_table_id_t id) { return r.first <= id && id < r.second; };
    EXPECT_FALSE(in(s1, make(ns_mmu_off, 0, 9)));
    EXPECT_FALSE(in(s1, make(stage2_only, 0, 9)));
    EXPECT_TRUE(in(s1, make(ns_global, 0, 9)));
    EXPECT_TRUE(in(s1, make(ns_global_aset1, 0, 9)));
    EXPECT_TRUE(in(s1, make(ns_asid, 65535, 9)));
    EXPECT_FALSE(in(s1, make(ns_mmu_off, 0, 10)));
    EXPECT_TRUE(in(b::world(true), make(ns_asid, 65535, 65535)));
    EXPECT_FALSE(in(b::world(true), kEl3));
    EXPECT_TRUE(in(b::el3(), kEl3));
    EXPECT_FALSE(in(b::el3(), make(s_hyp)));
}

TEST(PageTableIdentifier, BracketingReportMatchesTheGoldenText) {
    std::ifstream f(vp_testing::sourceDir() + "/devices/smmu/walk/tests/data/bracketing.txt");
    ASSERT_TRUE(f) << "golden text";
    std::stringstream golden;
    golden << f.rdbuf();
    EXPECT_EQ(bracketing_report(), golden.str());
}

} // namespace

namespace {

// The start-up check passes on the rules as they are, and a report that drifted from them is
// answered with both texts between dash lines.
TEST(PageTableIdentifier, SelfTestChecksTheBracketingText) {
    std::ostringstream quiet;
    EXPECT_TRUE(bracketing_report_matches(bracketing_report(), quiet));
    EXPECT_EQ(quiet.str(), "");
    page_table_identifier_self_test();  // returns: nothing to report

    const std::string expected = bracketing_report();
    std::string drifted = expected;
    drifted.replace(drifted.find("[hyp, el3)"), 10, "[hyp, s-hyp)");
    std::ostringstream err;
    EXPECT_FALSE(bracketing_report_matches(drifted, err));
    const std::string dashes(70, '-');
    EXPECT_EQ(err.str(), dashes + "\ndevices/smmu/walk/SMMUPageTableIdentifier:757: **ERROR**:-\nExpected:-\n" + expected +
                             dashes + "\nGot:-\n" + drifted + dashes + "\n");
}

} // namespace
