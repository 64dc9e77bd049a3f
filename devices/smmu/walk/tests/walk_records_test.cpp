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
    EXPECT_EQ(text(two), "   0: st1-L0 ns-0x0000000000004000 long  data:0x0000000000040003 af:discretionary vx64leaf\n"
                         "   1: st2-L3 s-0x0000000000008000 short  ABORT\n");
    walk_log_entry_t c;
    EXPECT_EQ(text(c), "st0-L0 s-0x0000000000000000 long  <incomplete>");
    EXPECT_STREQ(discretionary_mandatory::name(9), "<unknown>");
}

} // namespace
