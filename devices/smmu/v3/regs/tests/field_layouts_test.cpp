// The layout notes and address labels the register groups share: each named printer writes the
// note its field place gives, the same note a register's verbose description shows for its field
// there, and each label the field's name with its shift.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace {

using namespace smmuv3;

// In hex, a printer that wrote its numbers in the stream's own base would show [1f:0] for [31:0]
// and fail the comparison.
std::string text(std::ostream& (*print)(std::ostream&)) {
    std::ostringstream os;
    os << std::hex;  // the caller's base does not change the note
    print(os);
    return os.str();
}

// "(n-bits , [h:l], @lsb:M1 @0:M0)": the patterns top bit first, "_" between bytes.
std::string note(unsigned h, unsigned l, unsigned bits) {
    // Walks from the top bit down and puts the separator after each bit whose number is a non-zero
    // multiple of 8. A 32-bit pattern therefore has three separators, 35 characters in all, and
    // none at its end.
    auto pattern = [bits](uint64_t mask) {
        std::string p;
        for (int b = int(bits) - 1; b >= 0; --b) {
            p += (mask >> b) & 1 ? '1' : '-';
            if (b && b % 8 == 0)
                p += '_';
        }
        return p;
    };
    const unsigned width = h - l + 1;
    // Shifting a 64-bit value by 64 is undefined, so a full-width field takes the all-ones mask
    // directly. For [5:4] the width is 2 and mask0 is 3, which becomes 0x30 when shifted to its
    // place.
    const uint64_t mask0 = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    const std::string place =
        width == 1 ? "1-bit , bit[" + std::to_string(l) + "]"
                   : std::to_string(width) + "-bits , [" + std::to_string(h) + ":" + std::to_string(l) + "]";
    return "(" + place + ", @lsb:" + pattern(mask0 << l) + " @0:" + pattern(mask0) + ")";
}

// Finds the register by name and returns its description at verbosity 2. An unknown name returns a
// text that holds no note, so the caller's search fails and prints the missing name.
std::string verbose_description(const char* reg) {
    const register_table_t& t = v3::table();
    for (std::size_t i = 0; i < t.count; ++i)
        if (std::string(t.rows[i].name) == reg) {
            std::ostringstream os;
            field_print_context c;
            c.os = &os;
            c.verbosity = 2;
            describe_register(c, t.rows[i], 0);
            return os.str();
        }
    return "<no " + std::string(reg) + ">";
}

TEST(FieldLayouts, EachPrinterWritesItsPlacesNoteAsTheRegistersDescriptionShowsIt) {
    // Rows with a null reg are compared with note() alone; the others must also turn up in a real
    // register's description.
    const struct {
        std::ostream& (*print)(std::ostream&);
        unsigned h, l, bits;
        const char* reg;  // a register whose verbose description has a field there
    } rows[] = {
        {print_field_layout_b7, 7, 7, 32, "SMMU_IDR3"},
        {print_field_layout_b6, 6, 6, 32, "SMMU_IDR5"},
        {print_field_layout_9_0, 9, 0, 32, "SMMU_IDR2"},
        {print_field_layout_5_4, 5, 4, 32, "SMMU_CR1"},
        {print_field_layout_31_0, 31, 0, 32, "SMMU_IDR4"},
        {print_field_layout_3_0, 3, 0, 32, "SMMU_AIDR"},
        {print_field_layout_b20, 20, 20, 32, "SMMU_IDR0"},
        {print_field_layout_b31, 31, 31, 32, "SMMU_GBPA"},
        {print_field_layout_b4, 4, 4, 32, "SMMU_IDR0"},
        {print_field_layout_19_0, 19, 0, 32, "SMMU_S_EVENTQ_PROD"},
        {print_field_layout_23_0, 23, 0, 32, "SMMU_CMDQ_PROD"},
        {print_field_layout_30_24, 30, 24, 32, "SMMU_CMDQ_CONS"},
        {print_field_layout_47_2_w64, 47, 2, 64, "SMMU_GERROR_IRQ_CFG0"},
        {print_field_layout_47_5_w64, 47, 5, 64, "SMMU_CMDQ_BASE"},
        {print_field_layout_4_0_w64, 4, 0, 64, "SMMU_CMDQ_BASE"},
        {print_field_layout_51_2_w64, 51, 2, 64, nullptr},
        {print_field_layout_51_48_w64, 51, 48, 64, nullptr},
        {print_field_layout_51_5_w64, 51, 5, 64, nullptr},
        {print_field_layout_b62_w64, 62, 62, 64, "SMMU_STRTAB_BASE"},
        {print_field_layout_23_16, 23, 16, 32, "SMMU_GMPAM"},
        {print_field_layout_15_0, 15, 0, 32, "SMMU_GMPAM"},
        {print_bitfield_layout_bit0, 0, 0, 32, nullptr},
        {print_bitfield_layout_bit1, 1, 1, 32, nullptr},
        {print_bitfield_layout_bit2, 2, 2, 32, nullptr},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(std::to_string(w.h) + ":" + std::to_string(w.l) + " w" + std::to_string(w.bits));
        const std::string got = text(w.print);
        EXPECT_EQ(got, note(w.h, w.l, w.bits));
        if (w.reg) {
            // The leading spaces and the newline tie the match to the end of an indented line, so
            // a note buried in the middle of other text does not count.
            EXPECT_NE(verbose_description(w.reg).find("    " + got + "\n"), std::string::npos)
                << verbose_description(w.reg);
        }
    }
    // Spelled out by hand, since the loop compares the printers with note(), which is the test's
    // own calculation. This literal would show a layout mistake that the two had in common.
    EXPECT_EQ(text(print_field_layout_5_4),
              "(2-bits , [5:4], @lsb:--------_--------_--------_--11---- @0:--------_--------_--------_------11)");
}

// The shift in a label is the field's low bit, so the fields ending in _5 show <<5. IMPDEF has no
// bit range in its name and no shift in its label.
TEST(FieldLayouts, AddressLabelsNameTheFieldAndItsShift) {
    const struct {
        std::ostream& (*print)(std::ostream&);
        const char* text;
    } rows[] = {
        {print_ADDR_47_6_label, "ADDR_47_6<<6:"},           {print_ADDR_51_6_label, "ADDR_51_6<<6:"},
        {print_ADDR_47_5_label, "ADDR_47_5<<5:"},           {print_ADDR_51_5_label, "ADDR_51_5<<5:"},
        {print_MSIAddress_47_2_label, "MSIAddress_47_2<<2:"}, {print_MSIAddress_51_2_label, "MSIAddress_51_2<<2:"},
        {print_IMPDEF_label, "IMPDEF:"},
    };
    for (const auto& w : rows)
        EXPECT_EQ(text(w.print), w.text);
}

// Each register type's traits: its row, and per field its place, as the register's row has them.
TEST(FieldLayouts, RegisterTraitsGiveEachFieldItsPlace) {
    // Holds what the traits say about one field, next to the names under which the table is
    // searched.
    struct place_t {
        const char* reg;
        const char* field;
        std::size_t row;
        unsigned lsb, width;
    };
// The names are written once and used both as strings for the run-time search and as tokens for
// the compile-time traits, so the two cannot drift apart within a row.
#define VP_PLACE(R, F) {#R, #F, template_##R##_traits::row, template_##R##_traits::F##_traits::lsb, \
                        template_##R##_traits::F##_traits::width}
    const place_t rows[] = {
        VP_PLACE(SMMU_IDR2, BA_VATOS),        VP_PLACE(SMMU_GATOS_CTRL, RUN),      VP_PLACE(SMMU_S_INIT, INV_ALL),
        VP_PLACE(SMMU_IRQ_CTRL, PRIQ_IRQEN),  VP_PLACE(SMMU_IRQ_CTRL, EVENTQ_IRQEN), VP_PLACE(SMMU_IRQ_CTRL, GERROR_IRQEN),
        VP_PLACE(SMMU_AGBPA, IMPDEF),         VP_PLACE(SMMU_IDR4, ImpDef),         VP_PLACE(SMMU_CMDQ_PROD, WR_and_WR_wrap),
        VP_PLACE(SMMU_CMDQ_CONS, ERR),        VP_PLACE(SMMU_CMDQ_CONS, RD_and_RD_wrap), VP_PLACE(SMMU_CMDQ_BASE, RA),
        VP_PLACE(SMMU_CMDQ_BASE, ADDR_47_5),  VP_PLACE(SMMU_CMDQ_BASE, LOG2SIZE),  VP_PLACE(SMMU_PRIQ_BASE, WA),
        VP_PLACE(SMMU_CR1, QUEUE_SH),         VP_PLACE(SMMU_CR1, TABLE_OC),        VP_PLACE(SMMU_MPAMIDR, PMG_MAX),
        VP_PLACE(SMMU_MPAMIDR, PARTID_MAX),   VP_PLACE(SMMU_GATOS_ADDR, RnW),      VP_PLACE(SMMU_GATOS_ADDR, TYPE),
        VP_PLACE(SMMU_S_CR0, NSSTALLD),       VP_PLACE(SMMU_S_CR0, SIF),           VP_PLACE(SMMU_S_CR0, VMW),
        VP_PLACE(SMMU_STRTAB_BASE_CFG, FMT),  VP_PLACE(SMMU_STRTAB_BASE_CFG, SPLIT), VP_PLACE(SMMU_VATOS_SEL, VMID),
        VP_PLACE(SMMU_S_VATOS_SEL, VMID),
    };
#undef VP_PLACE
    const register_table_t& t = v3::table();
    for (const auto& w : rows) {
        SCOPED_TRACE(std::string(w.reg) + "." + w.field);
        // An ASSERT leaves the test at once, which keeps a row number beyond the table from being
        // used as an index on the next line.
        ASSERT_LT(w.row, t.count);
        const register_row_t& r = t.rows[w.row];
        EXPECT_STREQ(r.name, w.reg);
        // Without this flag a field name absent from the row would run no comparison in the loop,
        // and the entry would pass unchecked.
        bool found = false;
        for (uint16_t i = 0; i < r.field_count; ++i)
            if (std::string(r.fields[i].name) == w.field) {
                found = true;
                EXPECT_EQ(r.fields[i].lsb, w.lsb);
                EXPECT_EQ(r.fields[i].width, w.width);
            }
        EXPECT_TRUE(found);
    }
    // These hold at compile time: they show that the traits work in constant expressions, and a
    // wrong value stops the build before a test can run.
    static_assert(template_SMMU_IDR2_traits::BA_VATOS_traits::lsb == 0 &&
                      template_SMMU_IDR2_traits::BA_VATOS_traits::width == 10,
                  "BA_VATOS is [9:0]");
    static_assert(template_SMMU_CMDQ_CONS_traits::ERR_traits::lsb == 24, "ERR is [30:24]");
    // SMMU_S_CR0ACK prints the fields of SMMU_S_CR0, in the same places.
    const register_row_t& cr0 = t.rows[template_SMMU_S_CR0_traits::row];
    const register_row_t& ack = t.rows[v3::kSMMU_S_CR0ACK];
    // The counts have to match before the loop, because the loop's bound comes from cr0 while its
    // index also reaches into ack.fields.
    ASSERT_EQ(ack.field_count, cr0.field_count);
    for (uint16_t i = 0; i < cr0.field_count; ++i) {
        EXPECT_STREQ(ack.fields[i].name, cr0.fields[i].name);
        EXPECT_EQ(ack.fields[i].lsb, cr0.fields[i].lsb) << cr0.fields[i].name;
        EXPECT_EQ(ack.fields[i].width, cr0.fields[i].width) << cr0.fields[i].name;
    }
}

// The traits of the control, queue base, MSI and address translation registers put each field
// at the architecture's bits, whichever security state's register.
TEST(FieldLayouts, TraitsOfTheControlQueueMsiAndTranslationRegistersFollowTheArchitecture) {
    // Here the expected bits are literals and v3::table() is not consulted. The test above
    // compares traits with table rows, so it would accept a mistake made alike in both; this one
    // would not.
    struct place_t {
        const char* field;
        unsigned lsb, width, expected_lsb, expected_width;
    };
// Takes the range as it is usually written, high bit first, and turns it into a width: 47, 2 gives
// 47 - 2 + 1 = 46. The joined register and field name serves as the failure message.
#define VP_AT(R, F, MSB, LSB) {#R "." #F, template_##R##_traits::F##_traits::lsb, \
                               template_##R##_traits::F##_traits::width, LSB, MSB - LSB + 1}
// The group macros expand VP_AT where they are used, not where they are defined, so VP_AT has to
// stay defined until the table below is complete.
#define VP_ADDR(R) VP_AT(R, TYPE, 11, 10), VP_AT(R, PnU, 9, 9), VP_AT(R, RnW, 8, 8), VP_AT(R, InD, 7, 7), \
                   VP_AT(R, HTTUI, 6, 6)
#define VP_CFG2(R) VP_AT(R, SH, 5, 4), VP_AT(R, MemAttr, 3, 0)
// Both forms of the address start at bit 2 and differ in their upper end, giving widths of 46 and
// 50.
#define VP_CFG0(R) VP_AT(R, MSIAddress_47_2, 47, 2), VP_AT(R, MSIAddress_51_2, 51, 2)
// The ranges overlap: ATTR at 63:56 contains IMPDEF at 63:60, and the ADDR and FADDR fields lie on
// the same bits. Each trait is therefore checked by itself, not as part of a division of the word.
#define VP_PAR(R) VP_AT(R, FAULT, 0, 0), VP_AT(R, ATTR, 63, 56), VP_AT(R, ADDR_47_12, 47, 12), \
                  VP_AT(R, ADDR_51_12, 51, 12), VP_AT(R, Size, 11, 11), VP_AT(R, SH, 9, 8), \
                  VP_AT(R, IMPDEF, 63, 60), VP_AT(R, FADDR_47_12, 47, 12), VP_AT(R, FADDR_51_12, 51, 12), \
                  VP_AT(R, FAULTCODE, 11, 4), VP_AT(R, REASON, 2, 1)
    const place_t rows[] = {
        VP_AT(SMMU_CR1, TABLE_SH, 11, 10), VP_AT(SMMU_CR1, TABLE_OC, 9, 8), VP_AT(SMMU_CR1, TABLE_IC, 7, 6),
        VP_AT(SMMU_CR1, QUEUE_SH, 5, 4), VP_AT(SMMU_CR1, QUEUE_OC, 3, 2), VP_AT(SMMU_CR1, QUEUE_IC, 1, 0),
        VP_AT(SMMU_EVENTQ_BASE, WA, 62, 62), VP_AT(SMMU_PRIQ_BASE, WA, 62, 62),
        VP_AT(SMMU_CMDQ_CONS, RD_and_RD_wrap, 23, 0),
        VP_AT(SMMU_VATOS_SEL, VMID, 15, 0), VP_AT(SMMU_S_VATOS_SEL, VMID, 15, 0),
        VP_AT(SMMU_STRTAB_BASE_CFG, FMT, 17, 16), VP_AT(SMMU_MPAMIDR, PMG_MAX, 23, 16),
        VP_ADDR(SMMU_VATOS_ADDR), VP_ADDR(SMMU_S_VATOS_ADDR), VP_ADDR(SMMU_S_GATOS_ADDR),
        VP_CFG2(SMMU_GERROR_IRQ_CFG2), VP_CFG2(SMMU_S_GERROR_IRQ_CFG2), VP_CFG2(SMMU_EVENTQ_IRQ_CFG2),
        VP_CFG2(SMMU_S_EVENTQ_IRQ_CFG2), VP_CFG2(SMMU_PRIQ_IRQ_CFG2),
        VP_CFG0(SMMU_GERROR_IRQ_CFG0), VP_CFG0(SMMU_EVENTQ_IRQ_CFG0), VP_CFG0(SMMU_PRIQ_IRQ_CFG0),
        VP_PAR(SMMU_GATOS_PAR), VP_PAR(SMMU_S_GATOS_PAR),
    };
#undef VP_PAR
#undef VP_CFG0
#undef VP_CFG2
#undef VP_ADDR
#undef VP_AT
    for (const place_t& p : rows) {
        EXPECT_EQ(p.lsb, p.expected_lsb) << p.field;
        EXPECT_EQ(p.width, p.expected_width) << p.field;
    }
}

}  // namespace

namespace {

// The page printer and the 64-bit pattern printer keep the caller's stream settings, and the
// address registers print their page field through the page printer.
TEST(FieldLayouts, PageAddressesAndSixtyFourBitPatterns) {
    // The stream starts with settings that give a printer away. Padding with the stream's own fill
    // would show stars instead of zeros, and a base left at hex would turn the following 17 into
    // 11. The page 0x80000 has five digits, so eight zeros come before it.
    std::ostringstream os;
    os << std::dec << std::setfill('*');
    print_page_address_13(os, 0x80000) << " " << 17;
    EXPECT_EQ(os.str(), "0x0000000080000[000] 17");
    // The shorter page fields: 10 and 9 digits, the stream's settings kept alike.
    os.str("");
    // Emptying the text with str("") leaves the base and the fill as they were, so the same traps
    // still apply. The five digits of 0x12345 are padded with five zeros and then with four.
    print_page_address_10(os, 0x12345) << " " << 17 << " ";
    print_page_address_9(os, 0x12345) << " " << 17;
    EXPECT_EQ(os.str(), "0x0000012345[000] 17 0x000012345[000] 17");
    std::string indent = "    ";
    EXPECT_EQ(append_indent8(indent), std::string(12, ' '));
    // The argument itself must have grown from 4 to 12 characters, not just the returned text.
    EXPECT_EQ(indent.size(), 12u);
    // A care bit of 1 shows the value's digit and a care bit of 0 shows a dash. With value 0, care
    // 0x100 and width 9, bit 8 prints as 0, then come the separator and eight dashes.
    const struct {
        uint64_t value, care;
        int width;
        const char* pattern;
    } rows[] = {
        {0x1, 0x1, 1, "1"},
        {0x0, 0x100, 9, "0_--------"},
        {0x8000000000000001ull, 0x8000000000000003ull, 64,
         "1-------_--------_--------_--------_--------_--------_--------_------01"},
    };
    for (const auto& r : rows) {
        std::ostringstream p;
        p << std::hex << std::setfill('*');
        // The 10 written after the pattern must come out as "a", which shows that the stream is
        // still in hex.
        print_flag_bits(p, flag_bits_t{r.value, r.care, r.width}) << 10;
        EXPECT_EQ(p.str(), std::string(r.pattern) + "a") << r.pattern;
    }
    std::ostringstream reg;
    // The page number is placed at bit 12 and must come back as the same 13 digits as in the
    // direct call above. The colon in the searched text is the end of the field's label.
    print_register(reg, v3::table().rows[v3::kSMMU_GATOS_ADDR], uint64_t(0x80000) << 12, 4);
    EXPECT_NE(reg.str().find(":0x0000000080000[000] "), std::string::npos) << reg.str();
}

} // namespace
