// Walk results, permissions and the walk log.
#include <gtest/gtest.h>

#include <sstream>

#include "smmu/walk_records.h"

using namespace SMMU;

namespace {

template <class T>
std::string text(const T& v) {
    std::ostringstream os;
    v.print(os);
    return os.str();
}

TEST(WalkRecords, Permissions) {
    struct Row {
        uint8_t denied, flags;
        const char* text;
    } rows[] = {
        {access_permissions_t::stage1_denied(0, false), 0, "rwx---"},
        {access_permissions_t::stage1_denied(1, false), 0, "rwxrwx"},
        {access_permissions_t::stage1_denied(2, false), 0, "r-x---"},
        {access_permissions_t::stage1_denied(3, false), 0, "r-xr-x"},
        {access_permissions_t::stage1_denied(1, true), 0, "rwxrwx"},
        {access_permissions_t::stage1_denied(2, true), 0, "r-xr-x"},
        {access_permissions_t::stage2_denied(0), 0, "--x--x"},
        {access_permissions_t::stage2_denied(2), 0, "-wx-wx"},
        {access_permissions_t::short_denied(0), 0, "------"},
        {access_permissions_t::short_denied(4), 0, "afault"},
        {access_permissions_t::short_denied(3), access_permissions_t::kWriteableClean, "rwxrwx[WriteableClean]"},
    };
    for (const Row& r : rows) {
        access_permissions_t p;
        p.denied = r.denied;
        p.flags = r.flags;
        EXPECT_EQ(text(p), r.text);
    }
    access_permissions_t p;
    p.denied = 0x27 | 0x40;  // privileged read only; unprivileged nothing
    const uint32_t priv = 1u << 10, instr = 1u << 12;
    EXPECT_TRUE(p.allows(priv, false));
    EXPECT_FALSE(p.allows(priv, true));
    EXPECT_FALSE(p.allows(priv | instr, false));
    EXPECT_FALSE(p.allows(0, false));
    EXPECT_TRUE(p.privilege_levels_differ(false));
    EXPECT_FALSE(p.privilege_levels_differ(true));
    EXPECT_TRUE(p.execute_differs(true, false));
    EXPECT_FALSE(p.execute_differs(false, false));
}

TEST(WalkRecords, Ranges) {
    walk_result_t r;
    r.set_ranges(0x12345, 0x80345, 0x1000, 1ull << 40);
    EXPECT_EQ(r.block_lo, 0x12000u);
    EXPECT_EQ(r.block_hi, 0x12FFFu);
    EXPECT_EQ(r.usable_lo, 0x12000u);
    EXPECT_EQ(r.usable_hi, 0x12FFFu);
    EXPECT_EQ(r.output_lo, 0x80000u);
    EXPECT_EQ(r.output_hi, 0x80FFFu);
    // A 2 MiB block whose output crosses the output limit is clipped.
    r.set_ranges(0x40201000, 0xFFF00000, 0x200000, 1ull << 32);
    EXPECT_EQ(r.output_lo, 0xFFE00000u);
    EXPECT_EQ(r.output_hi, 0xFFFFFFFFu);
    EXPECT_EQ(r.usable_hi, 0x40200000u + 0x1FFFFF);
    r.set_ranges(0x1000, 1ull << 32, 0x1000, 1ull << 32);
    EXPECT_GT(r.usable_lo, r.usable_hi) << "the output lies beyond the limit";
    r.set_ranges(~0ull, ~0ull, 1ull << 63, 0);
    EXPECT_EQ(r.block_lo, 1ull << 63);
    EXPECT_EQ(r.block_hi, ~0ull);

    walk_result_t c;
    c.set_ranges(0x5000, 0x9000, 0x1000, 1ull << 48);
    c.contiguous_size = 16;
    c.apply_contiguous_size();
    EXPECT_EQ(c.usable_lo, 0x0u);
    EXPECT_EQ(c.usable_hi, 0xFFFFu);
    EXPECT_EQ(c.output_lo, 0x0u);
    EXPECT_EQ(c.output_hi, 0xFFFFu);
    walk_result_t e;
    e.contiguous_size = 16;
    e.apply_contiguous_size();
    EXPECT_GT(e.output_lo, e.output_hi);
    e.reset();
    EXPECT_EQ(e.level, 255);
    EXPECT_EQ(e.hwu_enables, 255);
}

TEST(WalkRecords, LogIsBoundedAndPrints) {
    walk_log_t log;
    for (uint32_t i = 0; i < walk_log_t::kCapacity; ++i)
        ASSERT_NE(log.append(), nullptr);
    EXPECT_EQ(log.append(), nullptr) << "a 26th descriptor read has no entry";
    EXPECT_EQ(log.count, 25u);

    walk_log_t two;
    walk_log_entry_t* a = two.append();
    a->stage_and_level = 0x01;
    a->address = 0x4000;
    a->fetch_attributes.non_secure = 1;
    a->status = walk_log_entry_t::kData;
    a->value = 0x40003;
    a->af_update = discretionary_mandatory::discretionary;
    a->leaf = 1;
    walk_log_entry_t* b = two.append();
    b->stage_and_level = 0x32;
    b->address = 0x8000;
    b->short_format = 1;
    b->status = 4;
    walk_log_entry_t* s = two.append();
    s->stage_and_level = 0x21;
    s->address = 0x9004;
    s->short_format = 1;
    s->status = walk_log_entry_t::kData;
    s->value = 0x1c0e;
    // Values print as bare digits, 16 for a long descriptor and 8 for a short one.
    EXPECT_EQ(text(two), "   0: st1-L0 ns-0x0000000000004000 long  data:0000000000040003 af:discretionary vx64leaf\n"
                         "   1: st2-L3 s-0x0000000000008000 short  ABORT\n"
                         "   2: st1-L2 s-0x0000000000009004 short  data:00001c0e\n");
    walk_log_entry_t c;
    EXPECT_EQ(text(c), "st0-L0 s-0x0000000000000000 long  <incomplete>");
    EXPECT_STREQ(discretionary_mandatory::name(9), "<unknown>");
}

} // namespace

namespace {

using namespace SMMU::memory_type;

walk_result_t result(uint64_t in_lo, uint64_t in_hi, uint64_t out_lo, full_attr_t inner, full_attr_t outer,
                     uint32_t sh, page_table_id_t id, uint8_t denied = 0x00) {
    walk_result_t r;
    r.usable_lo = in_lo;
    r.usable_hi = in_hi;
    r.output_lo = out_lo;
    r.output_hi = out_lo + (in_hi - in_lo);
    r.allowed_lo = 0;
    r.allowed_hi = (1ull << 48) - 1;
    r.attributes.w0 = uint32_t(inner) | (uint32_t(outer) << 8) | (sh << 22) | (1u << 26) | (1u << 30);
    r.identifier = id;
    r.permissions.denied = denied;
    r.granule = 12;
    r.level = 3;
    return r;
}

TEST(WalkResults, FinishTranslation) {
    const page_table_id_t s1 = ptid::make(ptid::ns_asid, 1, 2), s2 = ptid::make(ptid::stage2_only, 0, 2);
    memory_attributes_t in;
    in.inner = in.outer = raWBtr;
    in.shareability = ACE::InnerShareable;
    in.permission = 0x81;
    memory_attributes_t out;
    tagged_address_range_t req{0x1800, 0x27FF, 0x1800}, o{};
    result(0x1000, 0x1FFF, 0x80000, rawaWB, rawaWB, 1, s1).finish_translation(in, true, false, false, req, o, out);
    EXPECT_EQ(out.inner, raWBtr) << "write-allocate dropped, transient kept";
    EXPECT_EQ(out.permission, 0x81);
    EXPECT_EQ(o.lo, 0x80800u);
    EXPECT_EQ(o.hi, 0x80FFFu);
    EXPECT_EQ(req.hi, 0x1FFFu) << "the request is clipped to the walk's input range";
    in.inner = 0x99;  // naWB with the transient hint
    result(0x1000, 0x1FFF, 0x80000, rawaWB, rawaWB, 1, s1).finish_translation(in, true, false, false, req, o, out);
    EXPECT_EQ(out.inner, naWB) << "a transient hint alone is dropped";
    walk_result_t st2 = result(0x1000, 0x1FFF, 0x80000, naWB, naWB, 1, s2);
    st2.attributes.w0 |= 1u << 29;
    st2.finish_translation(in, false, false, false, req, o, out);
    EXPECT_EQ(out.permission, 0x81) << "stage 2 only: the incoming side's permission";
    EXPECT_EQ(out.non_secure, 1) << "and the walk's security";
}

TEST(WalkResults, CompareClasses) {
    const page_table_id_t id = ptid::make(ptid::ns_asid, 1, 2), other = ptid::make(ptid::ns_asid, 2, 2);
    const page_table_id_t secure = ptid::make(ptid::s_asid, 1, 2);
    struct Row {
        walk_result_t a, b;
        int want;
    } rows[] = {
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), 3},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, naWB, raWB, 1, id), 0},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, raWT, raWB, 1, id), 5},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 2, id), 5},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x6000, raWB, raWB, 1, id), 4},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id, 0x22), result(0x1000, 0x1FFF, 0x6000, raWB, raWB, 1, id, 0x22), 3},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, secure), 4},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, other), 0},
        {result(0x1000, 0x1FFF, 0x5000, raWB, raWB, 1, id), result(0x0, 0x1FFFFF, 0x4000, raWB, raWB, 1, id), 1},
        {result(0x1000, 0x1FFF, 0x5000, nGnRE, nGnRE, 0, id), result(0x1000, 0x1FFF, 0x5000, nGnRE, nGnRE, 1, id), 3},
    };
    for (std::size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        EXPECT_EQ(rows[i].a.compare(rows[i].b), rows[i].want) << i;
    walk_result_t n = result(0x0, 0x1FFFFF, 0x4000, raWB, raWB, 1, id);
    n.nt = 1;
    EXPECT_EQ(rows[0].a.compare(n), 2);
}

TEST(WalkResults, PrintedForm) {
    walk_result_t r = result(0x1000, 0x1FFF, 0x80000, raWB, raWB, 1, ptid::make(ptid::ns_asid, 1, 2), 0x07);
    r.attributes.w0 |= 1u << 29;
    r.tbi = 1;
    std::ostringstream os;
    os << r << " " << 10;
    EXPECT_EQ(os.str(), "[1000, 1fff] -> [80000, 80fff] ns-asid:1-vmid:2 rwx--- ns-iraWB-oraWB-ish tg_4KiB-ttl:3-tbi 10");
    // The level is decimal on a stream left in hexadecimal; the identifier keeps the stream's base.
    walk_result_t no_leaf = result(0x1000, 0x1FFF, 0x80000, raWB, raWB, 1, ptid::make(ptid::ns_asid, 10, 2));
    no_leaf.level = 255;
    std::ostringstream hex;
    hex << std::hex << no_leaf << " " << 255;
    EXPECT_EQ(hex.str(), "[1000, 1fff] -> [80000, 80fff] ns-asid:a-vmid:2 rwxrwx s-iraWB-oraWB-ish tg_4KiB-ttl:255 ff");
    walk_result_t f;
    set_default_memory_attributes(f.attributes);
    f.walk_unpredictable = 3;
    f.unpredictable = walk_result_t::contig_as_inconsistent;
    EXPECT_EQ(text(f), "page-walk-unpred-S:[ is_any_unpredictable:0x03 unpredictable_SH10_encoding:1 "
                       "unpredictable_shareability_for_iNC_oNC:1 ]-faulting");
    walk_result_t bad = result(0x1000, 0x1FFF, 0x80000, nc, nc, 2, 0);
    bad.allowed_hi = 0xFFF;
    bad.granule = 16;
    bad.unpredictable = walk_result_t::vtcr_sl0_encoding | walk_result_t::input_address_range_of_descriptor_bad;
    EXPECT_EQ(text(bad), "[1000, 1fff] -> [80000, 80fff] ERROR:allowed_input_address_range:[[0, fff]] invalid-tag "
                         "rwxrwx s-nc-osh tg_64KiB-ttl:3 Unpred:[ vtcr_sl0_encoding:1 "
                         "input_address_range_of_descriptor_bad:1 ]");
    bool same = false;
    EXPECT_EQ(first_common_output({0x1000, 0x1FFF, 0x80000}, {0x1800, 0x27FF, 0x1800}, same), 0x80800u);
    EXPECT_FALSE(same);
    EXPECT_EQ(first_common_output({0x1000, 0x1FFF, 0x80000}, {0x3000, 0x3FFF, 0x82000}, same), 1u);
    EXPECT_TRUE(same);
}

} // namespace

// Every format's leaf writes the same two bytes of the record.
TEST(WalkResult, PermissionSettersWriteFlagsAndDeniedRights) {
    using setter_t = void (walk_result_t::*)(uint8_t, uint8_t);
    const setter_t setters[] = {&walk_result_t::set_stage1_permissions, &walk_result_t::set_stage2_permissions,
                                &walk_result_t::set_short_permissions};
    for (setter_t set : setters) {
        walk_result_t r;
        EXPECT_EQ(r.permissions.denied, access_permissions_t::kNoRights);
        (r.*set)(access_permissions_t::kWriteableClean | access_permissions_t::kStage2, 0x44);
        EXPECT_EQ(r.permissions.flags, 0x84);
        EXPECT_EQ(r.permissions.denied, 0x44);
    }
}
