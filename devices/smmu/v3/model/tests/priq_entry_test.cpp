// PRI queue entries: where each field lands in the 16 bytes, what is cut, and the printed form.
#include <gtest/gtest.h>

#include <sstream>

#include "smmuv3/priq_entry.h"
#include "smmuv3/register_access.h"

using namespace smmuv3;

namespace {

// Over-wide inputs show that encode masks each field before packing. Without the mask, the extra
// SubstreamID bits would run on towards the flags from bit 58 up.
TEST(SMMUv3PriqEntry, FieldsLandOnTheirBits) {
    ppr_entry_t e;
    e.stream_id = 0xDEADBEEF;
    e.substream_id = 0xFFFFFFu;  // wider than the field: cut to 20 bits
    e.priv = e.l = e.ssv = true;
    e.prg_index = 0x3FF;       // cut to 9 bits
    // The low twelve bits are set on purpose. They share the second word with the PRG index in
    // bits 8 to 0, so encode has to drop them: ...3FFF becomes ...3000.
    e.page_address = 0xFEDCBA9876543FFFull;
    uint64_t w[2];
    e.encode(w);
    EXPECT_EQ(w[0], 0xDEADBEEFull | (0xFFFFFull << 32) | (1ull << 58) | (1ull << 62) | (1ull << 63));
    EXPECT_EQ(w[1], 0x1FFull | 0xFEDCBA9876543000ull);
    const ppr_entry_t d = ppr_entry_t::decode(w);
    EXPECT_EQ(d.stream_id, 0xDEADBEEFu);
    EXPECT_EQ(d.substream_id, 0xFFFFFu);
    EXPECT_TRUE(d.priv && d.l && d.ssv);
    // These three were left at their defaults, so decoding must not pick them up from neighbouring
    // bits 59 to 61.
    EXPECT_FALSE(d.x || d.r || d.w);
    EXPECT_EQ(d.prg_index, 0x1FF);
    EXPECT_EQ(d.page_address, 0xFEDCBA9876543000ull);
    // Each flag alone.
    const struct {
        // A pointer to member lets one loop set and read back any flag, which would expose two
        // flags swapped in both encode and decode.
        bool ppr_entry_t::*flag;
        unsigned bit;
    } flags[] = {{&ppr_entry_t::priv, 58}, {&ppr_entry_t::x, 59}, {&ppr_entry_t::r, 60},
                 {&ppr_entry_t::w, 61},    {&ppr_entry_t::l, 62}, {&ppr_entry_t::ssv, 63}};
    for (const auto& f : flags) {
        ppr_entry_t one;
        one.*f.flag = true;
        one.encode(w);
        // Comparing the whole word also proves that a default entry encodes as zero everywhere
        // else.
        EXPECT_EQ(w[0], 1ull << f.bit) << f.bit;
        EXPECT_EQ(w[1], 0u);
        EXPECT_TRUE(ppr_entry_t::decode(w).*f.flag);
    }
}

TEST(SMMUv3PriqEntry, PrintedForm) {
    ppr_entry_t e;
    e.stream_id = 4;
    e.page_address = 0x80000000;
    e.prg_index = 7;
    e.r = e.w = e.l = true;
    std::ostringstream os;
    // Leaves the stream in hex before printing. The trailing 255 must still come out as ff, so
    // print_ppr may not leave its own base or fill behind.
    os << std::hex << 255 << " ";
    print_ppr(e, os) << " " << 255;
    EXPECT_EQ(os.str(), "ff PPR:[ StreamID:4 SubstreamID:0 Priv:0 X:0 R:1 W:1 L:1 SSV:0 PRGIndex:7 "
                        "PageAddress_63_12:0x0000000080000[000] ] ff")
        << "the stream's own format is kept";
    // All ones in the address gives thirteen f digits, the 52 bits above the page offset. The
    // offset always prints as [000], even though the entry holds ones there.
    e.page_address = ~uint64_t(0);
    e.substream_id = 0xFFFFF;
    e.ssv = true;
    std::ostringstream top;
    print_ppr(e, top);
    EXPECT_EQ(top.str(), "PPR:[ StreamID:4 SubstreamID:1048575 Priv:0 X:0 R:1 W:1 L:1 SSV:1 PRGIndex:7 "
                         "PageAddress_63_12:0xfffffffffffff[000] ]");
}

TEST(SMMUv3PriqEntry, DescribedFieldByFieldAtHigherVerbosities) {
    ppr_entry_t e;
    e.stream_id = 4;
    e.page_address = 0x80000000;
    e.prg_index = 7;
    e.r = e.w = e.l = true;
    // Builds a new stream and context per call, so no level's output or settings reach the next.
    auto described = [&](uint32_t level) {
        std::ostringstream os;
        field_print_context c;
        c.os = &os;
        c.verbosity = level;
        describe_ppr(c, e);
        return os.str();
    };
    std::ostringstream line;
    print_ppr(e, line);
    EXPECT_EQ(described(0), line.str());
    // L, R and W are all set: the pseudo-field over them would read 7, but never shows a value.
    for (uint32_t level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::string t = described(level);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(t.rfind("PPR:[     StreamID: StreamID:4\n", 0), 0u) << t;
        EXPECT_NE(t.find("\n    model_internal_LWR: \n"), std::string::npos) << t;
        EXPECT_EQ(t.find("LWR:7"), std::string::npos) << t;
        EXPECT_NE(t.find("\n    PageAddress_63_12: PageAddress_63_12:0x0000000080000[000]\n"), std::string::npos);
        EXPECT_NE(t.substr(t.size() - 2), " ]") << "no closing bracket above level 0";
        // Compares two truths, so the text must be absent at level 1 as well as present from level
        // 2.
        EXPECT_EQ(t.find("Page Request Group Index.") != std::string::npos, level >= 2);
        // Bit positions count through the whole 128-bit entry: bit 76 is bit 12 of the second
        // word, and bits 72 to 64 on the next line are its low nine.
        EXPECT_EQ(t.find("(52-bits , [127:76],") != std::string::npos, level >= 2);
        EXPECT_EQ(t.find("(9-bits , [72:64],") != std::string::npos, level >= 2);
        EXPECT_EQ(t.find("            OxShifted<12>\n") != std::string::npos, level >= 3);
        EXPECT_EQ(t.find("            really_silent\n") != std::string::npos, level >= 3);
    }
}

} // namespace
