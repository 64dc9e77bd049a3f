// The SMMUv2 register texts: the documented examples and edge cases by hand, every row of the
// register data against a reviewed golden file, the views chosen by format and type, and the
// traced SMMU_CBn_TLBSTATUS accesses as a subscriber receives them.
#include "smmuv2/register_printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "golden_text.h"
#include "mfw/component_trace.h"
#include "vp_testing/trace_listener.h"

namespace {

using print_fn = std::function<void(std::ostream&)>;

// Every call prints into a stream of its own with default formatting, so a base, fill or error
// state left behind by one printer can't colour the text of the next case.
std::string text(const print_fn& f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

// A case is a label, a callable that prints into the stream it is given, and the exact text
// expected. Printers with extra arguments or other return types fit because the callable is a
// lambda that drops what it doesn't need.
struct text_case_t {
    const char* what;
    print_fn print;
    // Only a pointer is held, so the characters must outlive the call that compares them. A
    // literal does, and so does a temporary std::string built inside the argument list of
    // expect_texts, which lives to the end of that full expression; a case stored for later use
    // could not point at one.
    const char* expected;
};

// Compares the whole text, blanks and brackets included. A mismatch is reported with the case's
// label and the loop goes on, so one run shows every failing case.
void expect_texts(const std::initializer_list<text_case_t>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(text(c.print), c.expected) << c.what;
}

TEST(RegisterTexts, DocumentedExamplesAndEdgeCases) {
    using namespace SMMU;
    // Fields appear from the high bits down. For GFSR, 0x80000102 has bits 31, 8 and 1 set and
    // gives MULTI, UUT, USF. For IDR2, 0x6654 splits into bits 14 and 13 for the two granule
    // flags, then UBS 6, OAS 5 and IAS 4. Some fields are left out when zero, such as the IDR2
    // granule flags and NSCAFRO in SCR1, while others print their 0, so a new case has to follow
    // the field's own rule.
    expect_texts({
        {"IDR7", [](std::ostream& os) { print_SMMU_IDR7(os, 0x21); }, "SMMU_IDR7:[ MAJOR:2 MINOR:1 ]"},
        {"GFSR", [](std::ostream& os) { print_SMMU_GFSR(os, 0x80000102u); }, "SMMU_GFSR:[ MULTI:1 UUT:1 USF:1 ]"},
        {"TLBIVMID", [](std::ostream& os) { print_v2_register(os, smmuv3::v2::kSMMU_TLBIVMID, 5); },
         "SMMU_TLBIVMID:[ VMID:0x05 ]"},
        {"GATS1PR", [](std::ostream& os) { print_SMMU_GATS1PR(os, 0x12345005u); },
         "SMMU_GATS1PR:[ Address63_12:0x0000000012345[000] CBNDX:5 ]"},
        {"SSDRn", [](std::ostream& os) { print_SMMU_SSDRn(os, 0xFF); },
         "SMMU_SSDRn:[ All:0b00000000_00000000_00000000_11111111 ]"},
        {"CR0 0", [](std::ostream& os) { print_SMMU_CR0(os, 0); },
         "SMMU_CR0:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans shcfg_use_trans SMCFCFG:0 MTCFG:0 memattr_so "
         "bsu_no_effect FB:0 PTM:0 VMIDPNE:0 USFCFG:0 STALLD:0 transientcfg_use_trans GCFGFIE:0 GCFGFRE:0 "
         "EXIDENABLE:0 GFIE:0 GFRE:0 CLIENTPD:0 ]"},
        // A clear flag leaves neither its text nor its blank.
        {"GFSR 0", [](std::ostream& os) { print_SMMU_GFSR(os, 0); }, "SMMU_GFSR:[ ]"},
        {"SCR1 0", [](std::ostream& os) { print_SMMU_SCR1(os, 0); },
         "SMMU_SCR1:[ SPMEN:0 SIF:0 GEFRO:0 GASRAE:0 NSNUMIRPTO:0 NSNUMSMRGO:0 NSNUMCBO:0 ]"},
        {"SCR1 NSCAFRO", [](std::ostream& os) { print_SMMU_SCR1(os, 0x10000302u); },
         "SMMU_SCR1:[ NSCAFRO:1 SPMEN:0 SIF:0 GEFRO:0 GASRAE:0 NSNUMIRPTO:0 NSNUMSMRGO:3 NSNUMCBO:2 ]"},
        {"GFSR bit 7", [](std::ostream& os) { print_SMMU_GFSR(os, 0x80); }, "SMMU_GFSR:[ Reserved1:1 ]"},
        {"SGFSR bit 7", [](std::ostream& os) { print_SMMU_SGFSR(os, 0x80); }, "SMMU_SGFSR:[ PF:1 ]"},
        {"GFSYNR0 NESTED", [](std::ostream& os) { print_SMMU_GFSYNR0(os, 1); },
         "SMMU_GFSYNR0:[ NSATTR:0 NSSTATE:0 IND:0 PNU:0 WNR:0 NESTED:1 ]"},
        {"SGFSYNR0 bit 0", [](std::ostream& os) { print_SMMU_SGFSYNR0(os, 1); },
         "SMMU_SGFSYNR0:[ NSATTR:0 NSSTATE:0 IND:0 PNU:0 WNR:0 ]"},
        {"GFSYNR0 ImpDef", [](std::ostream& os) { print_SMMU_GFSYNR0(os, 0x1240); },
         "SMMU_GFSYNR0:[ ImpDef:18 ATS:1 NSATTR:0 NSSTATE:0 IND:0 PNU:0 WNR:0 NESTED:0 ]"},
        {"SCR0 0", [](std::ostream& os) { print_SMMU_SCR0(os, 0); },
         "SMMU_SCR0:[ nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans shcfg_use_trans SMCFCFG:0 "
         "MTCFG:0 memattr_so BSU:bsu_no_effect FB:0 PTM:0 USFCFG:0 STALLD:0 transientcfg_use_trans GCFGFIE:0 "
         "GCFGFRE:0 EXIDENABLE:0 GFIE:0 GFRE:0 CLIENTPD:0 ]"},
        {"IDR2 UBS 6", [](std::ostream& os) { print_SMMU_IDR2(os, 0x6654); },
         "SMMU_IDR2:[ PTFSv8_64kB:1 PTFSv8_16kB:1 UBS:addrsize_52_bits OAS:5 IAS:4 ]"},
        {"IDR2 UBS 7", [](std::ostream& os) { print_SMMU_IDR2(os, 0x1700); },
         "SMMU_IDR2:[ PTFSv8_4kB:1 UBS:<unknown> OAS:0 IAS:0 ]"},
        {"IDR2 UBS 15", [](std::ostream& os) { print_SMMU_IDR2(os, 0xF00); }, "SMMU_IDR2:[ UBS:<unknown> OAS:0 IAS:0 ]"},
        {"TTBCR2 PASize 7", [](std::ostream& os) { print_SMMU_CBn_TTBCR2(os, 0x40038007u); },
         "SMMU_CBn_TTBCR2:[ NSCFG1:1 SEP:sep_explicit_sign NSCFG0:0 TBI1:0 TBI0:0 AS:0 PASize:<unknown> ]"},
        {"TTBCR2 PASize 6", [](std::ostream& os) { print_SMMU_CBn_TTBCR2(os, 0x00034076u); },
         "SMMU_CBn_TTBCR2:[ NSCFG1:0 SEP:sep_reserved NSCFG0:1 TBI1:1 TBI0:1 AS:1 PASize:addrsize_52_bits ]"},
        {"FSR bit 0 only", [](std::ostream& os) { print_SMMU_CBn_FSR(os, 1); }, "SMMU_CBn_FSR:[ ]"},
        {"FSR Format", [](std::ostream& os) { print_SMMU_CBn_FSR(os, 0x600); }, "SMMU_CBn_FSR:[ Format:3 ]"},
        {"FSR flags", [](std::ostream& os) { print_SMMU_CBn_FSR(os, 0xC0000002u); },
         "SMMU_CBn_FSR:[ MULTI:1 SS:1 TF:1 ]"},
        {"GATS Reserved", [](std::ostream& os) { print_SMMU_GATS1UR(os, 0x300); },
         "SMMU_GATS1UR:[ Address63_12:0x0000000000000[000] Reserved:0x3 CBNDX:0 ]"},
        // Both views of a TTBR; ASID8 in decimal there, in hexadecimal in TLBIVA.
        {"TTBR", [](std::ostream& os) { print_SMMU_CBn_TTBR(os, 0x00AB000012345000ull); },
         "SMMU_CBn_TTBR:[ ASID16:0x00ab BaseAddress48:0x000012345000 ASID8:171 BaseAddress40:0x0012345000 ]"},
        {"TLBIVA_64", [](std::ostream& os) {
             // The address field takes the low 44 bits as they stand, with no shift by twelve:
             // 0x12345000 prints as the eleven digits 00012345000. TLBIVA_32 differs, since there
             // 0x12345678 is cut into the address 0x12345 and the ASID 0x78. The top bits feed two
             // views at once, ASID16 from bits 63:48 and ASID8 from bits 55:48.
             print_v2_register(os, smmuv3::v2::kSMMU_CBn_TLBIVA_64, 0x00AB000012345000ull);
         },
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x00ab ASID8:0xab Address55_12:0x00012345000 ]"},
        {"field-less", [](std::ostream& os) { print_SMMU_GFSYNR2(os, 0xFFFFFFFFu); }, "SMMU_GFSYNR2:[ ]"},
        {"field-less bank", [](std::ostream& os) { print_SMMU_CBn_FSYNR1(os, 0x1234); }, "SMMU_CBn_FSYNR1:[ ]"},
        {"CONTEXTIDR", [](std::ostream& os) { print_SMMU_CBn_CONTEXTIDR(os, 0x00012305u); },
         "SMMU_CBn_CONTEXTIDR:[ PROCID:0x000123 ASID:0x05 ]"},
        {"IPAFAR", [](std::ostream& os) { print_SMMU_CBn_IPAFAR(os, 0xFFFF0012345678ABull); },
         "SMMU_CBn_IPAFAR:[ FADDR:0x001234567[000] SharedWithFAR:0x8ab ]"},
        // The invalidation registers and the page handlers' pseudo-registers by their own printers.
        {"TLBIVMID", [](std::ostream& os) { print_SMMU_TLBIVMID(os, 0x1234); }, "SMMU_TLBIVMID:[ VMID:0x34 ]"},
        {"TLBIVAH_32", [](std::ostream& os) { print_SMMU_TLBIVAH_32(os, 0x12345678); },
         "SMMU_TLBIVAH_32:[ Address31_12:0x12345 ]"},
        {"STLBIVALM", [](std::ostream& os) { print_SMMU_STLBIVALM(os, 0x12345678); },
         "SMMU_STLBIVALM:[ Address55_12:0x00012345678 ]"},
        {"TLBIIPAS2L", [](std::ostream& os) { print_SMMU_CBn_TLBIIPAS2L(os, 0x12345678); },
         "SMMU_CBn_TLBIIPAS2L:[ Address47_12:0x012345678 ]"},
        {"TLBIASID", [](std::ostream& os) { print_SMMU_CBn_TLBIASID(os, 0x5678); },
         "SMMU_CBn_TLBIASID:[ ASID16:0x5678 ASID8:0x78 ]"},
        {"TLBIVA_32", [](std::ostream& os) { print_SMMU_CBn_TLBIVA_32(os, 0x12345678); },
         "SMMU_CBn_TLBIVA_32:[ Address31_12:0x12345 ASID:0x78 ]"},
        {"BadAddress_64", [](std::ostream& os) { print_SMMU_CBn_TLBInvalidate_BadAddress_64(os, 0); },
         "SMMU_CBn_TLBInvalidate_BadAddress_64:[ All:0x0000000000000000 ]"},
        {"CBn performance", [](std::ostream& os) { print_SMMU_CBn_UNIMPLEMENTED_PERFORMANCE(os, 0); },
         "SMMU_CBn_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x00000000 ]"},
        {"CBn access check", [](std::ostream& os) { print_SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"ignored", [](std::ostream& os) { print_SMMU_CBn_IGNORED(os, 0); }, "SMMU_CBn_IGNORED:[ All:0x00000000 ]"},
        {"GR0 product register", [](std::ostream& os) { print_SMMU_GR0_IMP_DEF_REGISTER(os, 0); },
         "SMMU_GR0_IMP_DEF_REGISTER:[ All:0x00000000 ]"},
        {"ID window check",
         [](std::ostream& os) { print_SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"GR1 check", [](std::ostream& os) { print_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"GID check", [](std::ostream& os) { print_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_GID_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"PM check", [](std::ostream& os) { print_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_PM_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"SSDR check", [](std::ostream& os) { print_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS(os, 0); },
         "SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"performance page", [](std::ostream& os) { print_SMMU_UNIMPLEMENTED_PERFORMANCE(os, 0x12); },
         "SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x00000012 ]"},
    });
}

// A stream in hexadecimal mode prints the plain numbers in hexadecimal and stays so; the
// hexadecimal fields keep their own form.
// SMMU_CBn_IPAFAR's page number is the page-field printer's: nine digits of bits 47:12 and the
// page offset's bracketed zeros, then the offset FAR shares; bits 63:48 are not shown.
TEST(RegisterTexts, IpafarShowsItsPageThroughThePageFieldPrinter) {
    // The values cover zero, a page with no offset, all bits set, the largest page number with a
    // zero offset, and bit 63 with an offset only. The last must print page 0 and offset abc,
    // which shows that the high bit doesn't leak into the page.
    for (uint64_t v : {0ull, 0x12345000ull, 0xFFFFFFFFFFFFFFFFull, 0x0000FFFFFFFFF000ull, 0x8000000000000ABCull}) {
        // Names the value in any failure of this pass through the loop; without it the five passes
        // would look alike in the report.
        SCOPED_TRACE(::testing::Message() << std::hex << v);
        std::ostringstream page;
        // The mask is 36 bits wide, the nine hexadecimal digits of bits 47:12. For the all-ones
        // value it turns 0xFFFFFFFFFFFFF into 0xFFFFFFFFF, dropping the part that came from bits
        // 63:48. The printer returns a bool, checked here, and writes its text to the stream
        // passed in.
        EXPECT_TRUE(SMMU::print_named_hex9_page_field("SMMU_CBn_IPAFAR", "FADDR", page, (v >> 12) & 0xFFFFFFFFFull));
        std::ostringstream shared;
        // The low twelve bits need their leading zeros, so offset 0 becomes 000. The width applies
        // to the next insertion only, which is why it is set right before the number; the
        // parentheses are needed because << binds tighter than &.
        shared << std::hex << std::setw(3) << std::setfill('0') << (v & 0xFFF);
        std::ostringstream got;
        SMMU::print_SMMU_CBn_IPAFAR(got, v);
        // The expected line is put together from the page printer's own output, so this case
        // checks that the register printer agrees with it and not how many digits the page field
        // has. The literal IPAFAR text in the table of examples pins that.
        EXPECT_EQ(got.str(), "SMMU_CBn_IPAFAR:[ " + page.str() + " SharedWithFAR:0x" + shared.str() + " ]");
    }
}

// The plain field NUMCB follows the base of the stream: 0x14 prints as 14 here, where a decimal
// stream would give 20. The final 255 comes out as ff only if both printers left the base as they
// found it. Both return the stream, so the separators can be chained on.
TEST(RegisterTexts, TheStreamKeepsItsNumberBase) {
    std::ostringstream os;
    os << std::hex;
    SMMU::print_SMMU_IDR1(os, 0x14) << " ";
    SMMU::print_v2_register(os, smmuv3::v2::kSMMU_TLBIVMID, 0x1A) << " " << 255;
    EXPECT_EQ(os.str(), "SMMU_IDR1:[ PAGESIZE:0 NUMPAGENDXB:0 NUMS2CB:0 SMCD:0 SSDTP:0 NUMSSDNDXB:0 NUMCB:14 ] "
                        "SMMU_TLBIVMID:[ VMID:0x1a ] ff");
}

// A caller's showbase gives no second "0x" to a hexadecimal field and is still set afterwards.
TEST(RegisterTexts, ShowbaseAddsNoSecondPrefix) {
    // The stream is shared by three printers on purpose, since a flag cleared by one and not put
    // back would show up in what follows. The closing 255 prints as 0xff only if showbase is still
    // set after all three; the hexadecimal base is switched on just before it, because until then
    // the stream is decimal.
    std::ostringstream os;
    os << std::showbase;
    SMMU::print_named_hex2_field("H", os, 0xA);
    os << " ";
    SMMU::print_Address63_12_field(os, 0x12345);
    os << " ";
    SMMU::print_v2_register(os, smmuv3::v2::kSMMU_TLBIVMID, 0x1A) << " " << std::hex << 255;
    EXPECT_EQ(os.str(), "H:0x0a Address63_12:0x0000000012345[000] SMMU_TLBIVMID:[ VMID:0x1a ] 0xff");
}

// Every row of both blocks at three values; regenerate with VP_UPDATE_GOLDEN=1 after a reviewed
// data change.
TEST(RegisterTexts, EveryRowMatchesTheGoldenFile) {
    // All rows go into one stream and are compared once at the end, so the golden file also fixes
    // the order of the rows.
    std::ostringstream os;
    // Rows shown by name, as a literal, by a printer, as another row's alias or through a layout
    // have no layout of their own.
    const smmuv3::v2_access_table_t& access = smmuv3::v2::access_table();
    // The access table is indexed with the row number of the main register table, so the two must
    // stay parallel; a row added to one alone would pair registers with the wrong access data.
    // Rows of the other table have no entry there and are accepted by the first test, which must
    // come before the indexing.
    const auto own_layout = [&](const smmuv3::register_table_t* t, std::size_t r) {
        return t != &smmuv3::v2::table() || (access.rows[r].shown < 0 && access.rows[r].slot == smmuv3::v2_slot_t::fields &&
                                             !access.rows[r].layout);
    };
    // The nesting sets the order of the golden lines: main table first, then the layouts, row by
    // row, with zero, all ones and the mixed pattern together for each row. Reordering the loops
    // or the values changes the file even when no register text does.
    for (const smmuv3::register_table_t* t : {&smmuv3::v2::table(), &smmuv3::v2_layouts::table()})
        for (std::size_t r = 0; r < t->count; ++r)
            for (uint64_t v : {uint64_t(0), ~uint64_t(0), uint64_t(0x0123456789ABCDEFull)}) {
                if (!own_layout(t, r))
                    continue;
                // A register that isn't 64 bits wide gets only the low word, so 0x0123456789ABCDEF
                // is printed as 0x89ABCDEF and all ones as 0xFFFFFFFF. No such row is handed bits
                // beyond 32.
                const uint64_t shown = t->rows[r].width == 64 ? v : v & 0xFFFFFFFFu;
                smmuv3::print_register(os, t->rows[r], shown) << "\n";
            }
    // VP_SMMUV2_GOLDEN supplies the directory, and the file name is appended to it.
    smmuv2_test::expect_golden_text(os.str(), std::string(VP_SMMUV2_GOLDEN) + "/register_texts.txt");
}

TEST(FieldPrinters, WriteNameColonValueAndNoBlank) {
    using namespace SMMU;
    // Turns a field printer that returns bool into the void callable a case holds, and checks the
    // result on the way, so each wrapped case tests both the return value and the text. The
    // callable is captured by copy because the returned lambda is run later, after the parameter
    // is gone.
    const auto field = [](std::function<bool(std::ostream&)> f) {
        return [f](std::ostream& os) { EXPECT_TRUE(f(os)); };
    };
    // Enumerated fields are tried at the edge of their names: SL0 3 and address size 6 still have
    // one, while SL0 4, address size 7 and cbartype 4 give <unknown> and still return true. The
    // whole-register printer in the list goes without the wrapper and brings its own brackets and
    // blanks.
    expect_texts({
        {"u32", field([](std::ostream& os) { return print_named_u32_field("NUMCB", os, 7); }), "NUMCB:7"},
        {"bool", field([](std::ostream& os) { return print_named_bool_field("M", os, true); }), "M:1"},
        {"hex2", field([](std::ostream& os) { return print_named_hex2_field("VMID", os, 5); }), "VMID:0x05"},
        // The digit count is a minimum.
        {"hex2 wide", field([](std::ostream& os) { return print_named_hex2_field("VMID", os, 0x123); }), "VMID:0x123"},
        {"hex5", field([](std::ostream& os) { return print_named_hex5_field("A", os, 0x12); }), "A:0x00012"},
        {"hex9", field([](std::ostream& os) { return print_named_hex9_field("F", os, 0x123456789ull); }),
         "F:0x123456789"},
        {"hex9 page", field([](std::ostream& os) {
             // The argument is a page number, not an address: 0x12345 is padded to nine digits and
             // the offset's zeros follow in brackets. The register name passed first doesn't
             // appear in the text.
             return print_named_hex9_page_field("SMMU_CBn_IPAFAR", "FADDR", os, 0x12345);
         }),
         "FADDR:0x000012345[000]"},
        {"hex16", field([](std::ostream& os) { return print_named_hex16_field("FADDR", os, 1); }),
         "FADDR:0x0000000000000001"},
        {"cbartype", field([](std::ostream& os) { return print_named_cbartype_field("TYPE", os, 3); }),
         "TYPE:cbartype_st1_st2nested"},
        {"cbartype 4", field([](std::ostream& os) { return print_named_cbartype_field("TYPE", os, 4); }),
         "TYPE:<unknown>"},
        {"region", field([](std::ostream& os) { return print_named_region_field("IRGN0", os, 1); }),
         "IRGN0:i_o_rgn_rawaWB"},
        {"sl0 3", field([](std::ostream& os) { return print_sl0_tg("SL0", os, 3); }), "SL0:sl0_tg_res_TG_l0"},
        {"sl0 4", field([](std::ostream& os) { return print_sl0_tg("SL0", os, 4); }), "SL0:<unknown>"},
        {"addrsize 6", field([](std::ostream& os) { return print_addrsize("PASize", os, 6); }),
         "PASize:addrsize_52_bits"},
        {"addrsize 7", field([](std::ostream& os) { return print_addrsize("PASize", os, 7); }), "PASize:<unknown>"},
        {"All", field([](std::ostream& os) { return print_All_field(os, 0xDEAD); }), "All:0x0000dead"},
        {"Address55_12", field([](std::ostream& os) { return print_Address55_12_field(os, 0x12345); }),
         "Address55_12:0x00000012345"},
        {"Address63_12", field([](std::ostream& os) { return print_Address63_12_field(os, 0x12345); }),
         "Address63_12:0x0000000012345[000]"},
        {"ID register", [](std::ostream& os) { print_SMMU_PERIPHERAL_OR_COMPONENT_ID(os, 0xB4); },
         "SMMU_PERIPHERAL_OR_COMPONENT_ID:[ All:0x000000b4 ]"},
        {"Reserved", field([](std::ostream& os) { return print_Reserved_field(os, 9); }), "Reserved:9"},
    });
    // A null name puts the stream in the bad state, after which it accepts no output, so neither
    // the colon nor the 7 appears. The printer returns true all the same: its result says nothing
    // about the stream, and a caller who cares has to ask the stream itself.
    std::ostringstream os;
    EXPECT_TRUE(SMMU::print_named_u32_field(nullptr, os, 7));
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(os.str(), "");
}

// Two ways to choose the view. By value alone, bit 31 decides: clear gives the short descriptor,
// set gives the long one and the 64-bit one joined by a dash, as the value can't tell these apart.
// By bank, the 64-bit flag and the bank's type decide as well, and one view at most is printed.
TEST(MultiFormatTexts, TranslationControlByValueAndByBank) {
    using namespace SMMU;
    const char* const long0 =
        "SMMU_CBn_TTBCR_v7_long_descriptor:[ EAE:1 NSCFG1:0 SH1:sh10_nsh ORGN1:i_o_rgn_nc IRGN1:i_o_rgn_nc EPD1:0 "
        "A1:0 T1SZ:0 NSCFG0:0 SH0:sh10_nsh ORGN0:i_o_rgn_nc IRGN0:i_o_rgn_nc EPD0:0 T0SZ:0 ]";
    const char* const v8_0 =
        "SMMU_CBn_TTBCR_v8:[ TG1:2 SH1:sh10_nsh ORGN1:i_o_rgn_nc IRGN1:i_o_rgn_nc EPD1:0 A1:0 T1SZ:0 TG0:0 "
        "SH0:sh10_nsh ORGN0:i_o_rgn_nc IRGN0:i_o_rgn_nc EPD0:0 T0SZ:0 ]";
    // The text of 0x40004035: bit 31 is clear, bits 30 and 14 give the two NSCFG flags, and the
    // low byte 0x35 gives PD1 from bit 5, PD0 from bit 4 and N:5 from the low three bits.
    const char* const short35 = "SMMU_CBn_TTBCR_v7_short_descriptor:[ EAE:0 NSCFG1:1 NSCFG0:1 PD1:1 PD0:1 N:5 ]";
    // Types 1 and 3 print a stage 1 view with a leading blank, type 0 a stage 2 view without one,
    // and types 2 and 7 nothing. Stage 2 shows EAE:1 even for value 0. In 0x000540D9, bits 18:16
    // are 5 for 48 bits, bit 14 gives TG0:1, bits 7:6 are 3 for SL0 and the low six bits are 25.
    // The strings joined in place live until this statement ends, long enough for their c_str()
    // pointers.
    expect_texts({
        {"short", [](std::ostream& os) { print_SMMU_CBn_TTBCR(os, 0x40004035u); }, short35},
        {"long and 64-bit", [](std::ostream& os) { print_SMMU_CBn_TTBCR(os, 0x80000000u); },
         (std::string(long0) + "-" + v8_0).c_str()},
        {"stage 2", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0, os, false, 0); },
         "SMMU_CBn_TTBCR_v7_stage2:[ EAE:1 SH0:sh10_nsh ORGN0:i_o_rgn_nc IRGN0:i_o_rgn_nc SL0:sl0_tg_l2_TG_l3 Sign:0 "
         "T0SZ:0 ]"},
        {"64-bit stage 2", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0x000540D9u, os, true, 0); },
         "SMMU_CBn_TTBCR_v8_stage2:[ EAE:1 PASize:addrsize_48_bits TG0:1 SH0:sh10_nsh ORGN0:i_o_rgn_nc "
         "IRGN0:i_o_rgn_nc SL0:sl0_tg_res_TG_l0 T0SZ:25 ]"},
        // TG1 reads 2 or 3 whatever bit 31 holds; TG0 is one bit.
        {"64-bit stage 1", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0x40008000u, os, true, 1); },
         " SMMU_CBn_TTBCR_v8:[ TG1:3 SH1:sh10_nsh ORGN1:i_o_rgn_nc IRGN1:i_o_rgn_nc EPD1:0 A1:0 T1SZ:0 TG0:0 "
         "SH0:sh10_nsh ORGN0:i_o_rgn_nc IRGN0:i_o_rgn_nc EPD0:0 T0SZ:0 ]"},
        {"nested long", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0x80000000u, os, false, 3); },
         (std::string(" ") + long0).c_str()},
        {"stage 1 short", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0x40004035u, os, false, 1); },
         (std::string(" ") + short35).c_str()},
        {"stage 1 fault", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0x80000000u, os, true, 2); }, ""},
        {"bad type", [](std::ostream& os) { print_SMMU_CBn_TTBCR_of_bank(0, os, false, 7); }, ""},
    });
}

// Registers whose layout depends on their own value. CBAR is chosen by bits 17:16, with 0 to 3
// meaning stage 2, bypass, fault and nested. The PAR registers look at bit 0 first, for the fault
// view, then at bit 11, for the long or the 32-bit view. SCTLR has nothing in its value to choose
// by, so both stages are printed, joined by a dash.
TEST(MultiFormatTexts, ControlAttributeAndAddressRegisters) {
    using namespace SMMU;
    // In the bypass case, 0x12F5A705 gives interrupt index 0x12, printed as 18, type 1 from bits
    // 17:16 and VMID 5. VMID is hexadecimal in the stage 2 view and decimal in the other three.
    // For the long PAR, the top byte is the memory attribute, so 0x10 and 0xFF are both <unknown>.
    // Bits 31:30 of a fault differ by register: Reserved2 and UCBF in GPAR, ATOT and Reserved2 in
    // CBn_PAR.
    expect_texts({
        {"SCTLR", [](std::ostream& os) { print_SMMU_CBn_SCTLR_Stage1(os, 0x00000101u); },
         "SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
         "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 ASIDPNE:0 "
         "UWXN:0 WXN:0 HUPCF:1 CFCFG:0 CFIE:0 CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:1 ]-SMMU_CBn_SCTLR_Stage2:[ "
         "WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 MemAttr:memattr_so "
         "BSU:bsu_no_effect PTW:0 HUPCF:1 CFCFG:0 CFIE:0 CFRE:0 E:0 AFFD:0 M:1 ]"},
        {"CBAR stage 2", [](std::ostream& os) { print_SMMU_CBARn(os, 0x05); },
         "SMMU_CBARn_Stage2:[ IRPTNDX:0 TYPE:cbartype_st2 VMID:0x05 ]"},
        {"CBAR bypass", [](std::ostream& os) { print_SMMU_CBARn(os, 0x12F5A705u); },
         "SMMU_CBARn_Stage1_Stage2Bypass:[ IRPTNDX:18 WACFG:waracfg_no_allocate RACFG:waracfg_no_allocate BSU:bsu_ish "
         "TYPE:cbartype_st1_st2bypass MemAttr:memattr_oWT_iWT FB:0 HYPC:1 BPSHCFG:bpshcfg_nsh VMID:5 ]"},
        {"CBAR fault", [](std::ostream& os) { print_SMMU_CBARn(os, 0x00020005u); },
         "SMMU_CBARn_Stage1_Stage2Fault:[ IRPTNDX:0 TYPE:cbartype_st1_st2fault Reserved1:0 VMID:5 ]"},
        {"CBAR nested", [](std::ostream& os) { print_SMMU_CBARn(os, 0x01030305u); },
         "SMMU_CBARn_Stage1_Stage2Nested:[ IRPTNDX:1 TYPE:cbartype_st1_st2nested CBNDX:3 VMID:5 ]"},
        // Bit 0 chooses the fault view even with bit 11 set, which then shows in Reserved3.
        {"GPAR fault", [](std::ostream& os) { print_SMMU_GPAR(os, 0x801); },
         "SMMU_GPAR_v8Fault:[ STAGE:parstage_1 PLVL:0 Reserved3:0x00002 Format:partranslationformat_v7s ]"},
        {"GPAR fault bits 31:30", [](std::ostream& os) { print_SMMU_GPAR(os, 0x8C0000001ull); },
         "SMMU_GPAR_v8Fault:[ STAGE:parstage_2 PLVL:0 Reserved2:1 UCBF:1 Format:partranslationformat_v7s ]"},
        {"CBn_PAR fault bits 31:30", [](std::ostream& os) { print_SMMU_CBn_PAR(os, 0x3C00000FFull); },
         "SMMU_CBn_PAR_v8Fault:[ STAGE:parstage_1 PLVL:3 ATOT:1 Reserved2:0x1 Format:partranslationformat_v7s ASF:1 "
         "TLBLKF:1 TLBMCF:1 EF:1 PF:1 AFF:1 TF:1 ]"},
        {"SGPAR long, MATTR 16", [](std::ostream& os) { print_SMMU_SGPAR(os, 0x1000000000000800ull); },
         "SMMU_SGPAR_v8LPAE:[ MATTR:<unknown> PA_47_12:0x000000000[000] NS:0 SH:sh10_nsh ]"},
        {"CBn_PAR long", [](std::ostream& os) { print_SMMU_CBn_PAR(os, 0xFF12001234567F82ull); },
         "SMMU_CBn_PAR_v8LPAE:[ MATTR:<unknown> Reserved0:0x12 PA_47_12:0x001234567[000] IMP:1 NS:1 "
         "SH:sh10_ish Reserved1:0x01 ]"},
        {"GPAR 32-bit, Inner 2", [](std::ostream& os) { print_SMMU_GPAR(os, 0x20); },
         "SMMU_GPAR_v7:[ PA_31_12:0x00000[000] NOS:0 NS:0 SH:0 Inner:<unknown> Outer:parouter_nc SS:0 ]"},
        {"CBn_PAR 32-bit", [](std::ostream& os) { print_SMMU_CBn_PAR(os, 0x00000001ABCDE7DEull); },
         "SMMU_CBn_PAR_v7:[ Reserved:0x00000001 PA_31_12:0xabcde[000] NOS:1 NS:1 IMP:1 SH:1 Inner:parinner_wawb "
         "Outer:parouter_nwawb SS:1 ]"},
    });
}

TEST(MultiFormatTexts, TranslationTableBaseCellAndAliases) {
    using namespace SMMU;
    // The aliases print the text of the register they stand for, with their own name in a prefix,
    // so a reader of the text sees both names.
    expect_texts({
        {"TTBR cell",
         [](std::ostream& os) {
             // The third argument is a mask over the 64 bits: a set bit becomes a digit and a
             // clear one a dash, here 16 digits, 45 dashes and 3 digits. The digits aren't those
             // of the value, since bit 48 is set in it and the cell still shows 0 there. The
             // register's usual text follows the pattern.
             print_SMMU_CBn_TTBR_with_preserved_bits(os, 0x0001000000001000ull, 0xFFFF000000000007ull, 0);
         },
         "0x0001000000001000 00000000_00000000_--------_--------_--------_--------_--------_-----000 "
         "SMMU_CBn_TTBR:[ ASID16:0x0001 BaseAddress48:0x000000001000 ASID8:1 BaseAddress40:0x0000001000 ]"},
        {"NSTLBGSTATUS", [](std::ostream& os) { print_SMMU_NSTLBGSTATUS(os, 1u); },
         "(as SMMU_NSTLBGSTATUS)SMMU_TLBGSTATUS:[ GSACTIVE:1 ]"},
        {"NSGFAR", [](std::ostream& os) { print_SMMU_NSGFAR(os, 0x123ull); },
         "(as SMMU_NSGFAR)SMMU_GFAR:[ FADDR:0x0000000000123 ]"},
        {"NSGATS12UW", [](std::ostream& os) { print_SMMU_NSGATS12UW(os, 0x7007ull); },
         "(as SMMU_NSGATS12UW)SMMU_GATS12UW:[ Address63_12:0x0000000000007[000] CBNDX:7 ]"},
    });
}

// The TLBSTATUS traces as a subscriber of the accessor's sources receives them.
struct string_sources_t {
    // Declared ahead of the sources, so it is built before them and destroyed after them.
    mfw::ComponentTrace trace;
    // The row handed to the base class is what makes this the read source; the write source
    // differs in that row alone. Both are members of the fixture, which owns them, and only their
    // addresses go to the component.
    struct read_t : SMMU::register_string_trace_t {
        read_t() : v2_table_trace_t(SMMU::v2_rows::register_read_string) {}
    } read;
    struct write_t : SMMU::register_string_trace_t {
        write_t() : v2_table_trace_t(SMMU::v2_rows::register_write_string) {}
    } write;
    string_sources_t() {
        // The two sources have different derived types, and a braced list in a range-for needs a
        // single element type, so each address is cast to the common base.
        for (SMMU::register_string_trace_t* s : {static_cast<SMMU::register_string_trace_t*>(&read),
                                                 static_cast<SMMU::register_string_trace_t*>(&write)}) {
            // The fields are defined before the source is added, so the component is handed a
            // source that is already complete.
            s->defineFields();
            trace.addTraceSource(s);
        }
    }
};

// Drives the read and write trace functions directly, with no register file behind them, and
// checks the one line each delivers.
TEST(ValueTraces, TlbStatusAccessesTraceSummaryRegisterAndResults) {
    string_sources_t sources;
    uint8_t buf[4] = {1, 0, 0, 0};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.beatCount = 1;
    // The record points at the local buffer, and the transactions below are given the addresses of
    // the record and the attributes. All of them are locals of the test body and outlive the last
    // use of the transactions.
    rec.data = buf;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, true);
    const pv::ReadTransaction rd(0x107F4, &rec, &at);
    const pv::WriteTransaction wr(0x107F4, &rec, &at);
    std::ostringstream summary_read, summary_write;
    // The start of each line is taken from the transaction's own stream operator, so a change in
    // the wording of the summary doesn't break this test.
    summary_read << rd;
    summary_write << wr;
    {
        // Nobody listens: nothing is delivered.
        vp_testing::TraceListener other;
        // This listener subscribes to the write source only, so the read traced next has no
        // subscriber of its own and must not arrive here either.
        other.listen(sources.write);
        SMMU::trace_SMMU_CBn_TLBSTATUS_read(sources.read, rd, 1, 0);
        EXPECT_TRUE(other.events.empty());
    }
    vp_testing::TraceListener reads, writes;
    reads.listen(sources.read);
    writes.listen(sources.write);
    // Value and results are passed in, not taken from the transaction: the write below carries 1
    // in its buffer but passes 0, and its line says SACTIVE:0. A results argument of 0 prints an
    // empty list, while kReadOnly prints three entries.
    SMMU::trace_SMMU_CBn_TLBSTATUS_read(sources.read, rd, 1, 0);
    SMMU::trace_SMMU_CBn_TLBSTATUS_write(sources.write, wr, 0, smmuv3::results::kReadOnly);
    // Stops the test on a wrong count, because the checks below index the first event. Exactly one
    // read also shows that the access traced before this listener subscribed was not kept and
    // delivered late.
    ASSERT_EQ(reads.events.size(), 1u);
    ASSERT_EQ(writes.events.size(), 1u);
    // The first field of the event holds the whole line, in the order summary, register text,
    // results, with an arrow between the parts.
    EXPECT_EQ(reads.events[0][0], summary_read.str() + "->SMMU_CBn_TLBSTATUS:[ SACTIVE:1 ]->results:[ ]");
    EXPECT_EQ(writes.events[0][0], summary_write.str() +
                                       "->SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ is_non_updating:0x1 "
                                       "read_write_violation:1 write_ignored:1 ]");
}

}  // namespace
