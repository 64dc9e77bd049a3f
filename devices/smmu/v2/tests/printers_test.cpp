/*
 * Pins the exact text that the register, clamp and identifier printers write, and how the self
 * test checks behave when texts differ. Printer cases run through text(), which hands the printer
 * a new string stream and returns what it wrote, so a format flag set in one case cannot reach the
 * next. Checks that end the process on a mismatch run under EXPECT_EXIT, in a child process whose
 * standard error is matched against a pattern. The expected strings fix field order, spacing and
 * value names, so changing a printer means changing them too.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <string>

#include "smmu/self_test_check.h"
#include "smmuv2/register_printers.h"
#include "smmuv2/errata.h"
#include "smmuv2/printers.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_file.h"

namespace SMMU {
// Arrays of unknown bound: they compare as text through std::string, but sizeof cannot be applied
// to them here.
extern const char kAddressRangeClampExpected[];
extern const char kStreamIdPrintingExpected[];
}

namespace {

// F is anything callable with a std::ostream&, a lambda or a plain function. Manipulators a caller
// applies inside f last no longer than this one stream.
template <class F>
std::string text(F f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

// The control registers print SHCFG, MemAttr and TRANSIENTCFG by value name alone; the secure
// copy names BSU, and a clear NSCAFRO flag leaves nothing, not even a space.
TEST(ControlRegisterPrinters, BareValueNamesFlagsAndCounts) {
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CR0(os, 0); }),
              "SMMU_CR0:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans shcfg_use_trans SMCFCFG:0 MTCFG:0 "
              "memattr_so bsu_no_effect FB:0 PTM:0 VMIDPNE:0 USFCFG:0 STALLD:0 transientcfg_use_trans GCFGFIE:0 "
              "GCFGFRE:0 EXIDENABLE:0 GFIE:0 GFRE:0 CLIENTPD:0 ]");
    // Bit 29 set with bit 28 clear is the two-bit value 0b10, shown as nscfg_secure; the remaining
    // fields are zero.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_SCR0(os, 0x20000000); }),
              "SMMU_SCR0:[ nscfg_secure WACFG:waracfg_use_trans RACFG:waracfg_use_trans shcfg_use_trans SMCFCFG:0 "
              "MTCFG:0 memattr_so BSU:bsu_no_effect FB:0 PTM:0 USFCFG:0 STALLD:0 transientcfg_use_trans GCFGFIE:0 "
              "GCFGFRE:0 EXIDENABLE:0 GFIE:0 GFRE:0 CLIENTPD:0 ]");
    // One count per byte: 0x30 in bits 23:16 gives 48, 0x20 in 15:8 gives 32, 0x08 in 7:0 gives 8.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_SCR1(os, 0x00302008); }),
              "SMMU_SCR1:[ SPMEN:0 SIF:0 GEFRO:0 GASRAE:0 NSNUMIRPTO:48 NSNUMSMRGO:32 NSNUMCBO:8 ]");
    // Bit 28 is the flag that prints nothing when clear. The 21 characters compared end just after
    // its digit.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_SCR1(os, 0x10000000); }).substr(0, 21),
              "SMMU_SCR1:[ NSCAFRO:1");
    // The top digit 0xB is 0b1011: bit 31 gives PAGESIZE:1 and bits 30:28 give NUMPAGENDXB:3.
    // Below, 0x10 in 23:16 is 16, bit 12 is SSDTP, bits 11:8 are 3 and the low byte 0x10 is 16.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_IDR1(os, 0xB0101310); }),
              "SMMU_IDR1:[ PAGESIZE:1 NUMPAGENDXB:3 NUMS2CB:16 SMCD:0 SSDTP:1 NUMSSDNDXB:3 NUMCB:16 ]");
}

TEST(SctlrPrinters, BothFormsNameEveryFieldTheirStageReads) {
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CBn_SCTLR_stage2(os, 0); }),
              "SMMU_CBn_SCTLR_Stage2:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 "
              "MemAttr:memattr_so BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:0 CFRE:0 E:0 AFFD:0 M:0 ]");
    // Bits 31 and 11 have no field in the stage 1 form; stage 2 shows nothing of 31:28, 20, 12:9, 2, 1.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CBn_SCTLR_stage1(os, 0xFFFFFFFFu); }),
              "SMMU_CBn_SCTLR_Stage1:[ UCI:1 NSCFG:nscfg_non_secure WACFG:waracfg_no_allocate "
              "RACFG:waracfg_no_allocate SHCFG:shcfg_nsh MTCFG:1 MemAttr:memattr_oWB_iWB "
              "TRANSIENTCFG:transientcfg_transient Reserved2:1 ASIDPNE:1 UWXN:1 WXN:1 HUPCF:1 CFCFG:1 CFIE:1 "
              "CFRE:1 E:1 AFFD:1 AFE:1 TRE:1 M:1 ]");
    // Sets exactly the bits stage 2 leaves out and expects the same text as for value 0, so a
    // stage 1 field leaking into this form would show.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CBn_SCTLR_stage2(os, 0xF0101E06u); }),
              "SMMU_CBn_SCTLR_Stage2:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 "
              "MemAttr:memattr_so BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:0 CFRE:0 E:0 AFFD:0 M:0 ]");
    // Each bit is a digit, on a stream that writes booleans as words too.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CBn_SCTLR_stage2(os << std::boolalpha, 0x00202011u); }),
              "SMMU_CBn_SCTLR_Stage2:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:1 "
              "MemAttr:memattr_so BSU:bsu_no_effect PTW:1 HUPCF:0 CFCFG:0 CFIE:0 CFRE:0 E:1 AFFD:0 M:1 ]");
    // Bits 30 and 0 alone: UCI and M print as 1, not as true, even though the stream has boolalpha
    // set.
    EXPECT_EQ(text([](std::ostream& os) { SMMU::print_SMMU_CBn_SCTLR_stage1(os << std::boolalpha, 0x40000001u); }),
              "SMMU_CBn_SCTLR_Stage1:[ UCI:1 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
              "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 "
              "ASIDPNE:0 UWXN:0 WXN:0 HUPCF:0 CFCFG:0 CFIE:0 CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:1 ]");
}

// Bits 17:16 pick the form: 0b00 translation, 0b01 bypass, 0b10 fault, and 0b11 gives "<error>"
// whatever the other bits hold. The first three values differ only there: 0x1234, 0x1235 and
// 0x1236 in the upper half. The same low bits then read differently: 0x78 is VMID or CBNDX 120,
// while the fault form takes bits 9:0, 0x278, as Reserved3:632.
TEST(S2crPrinter, TheTypeChoosesTheLayout) {
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0x12365678u, "SMMU_S2CRn_Fault:[ ImpDef:1 Reserved0:2 Reserved1:13 s2crtype_fault Reserved2:10 EXIDVALID:1 "
                      "Reserved3:632 ]"},
        {0x12355678u, "SMMU_S2CRn_Bypass:[ transientcfg_reserved FB:0 bsu_osh WACFG:waracfg_use_trans "
                      "RACFG:waracfg_no_allocate nscfg_reserved s2crtype_bypass memattr_oNC_iNC MTCFG:0 EXIDVALID:1 "
                      "shcfg_ish VMID:120 ]"},
        {0x12345678u, "SMMU_S2CRn_Translation:[ transientcfg_reserved instcfg_use_trans privcfg_user "
                      "WACFG:waracfg_use_trans RACFG:waracfg_no_allocate nscfg_reserved s2crtype_translate "
                      "memattr_oNC_iNC MTCFG:0 EXIDVALID:1 shcfg_ish CBNDX:120 ]"},
        // ImpDef shows in the translation and bypass forms only for bits 31:30, Reserved0 only when set.
        {0xC8010000u, "SMMU_S2CRn_Bypass:[ ImpDef:3 transientcfg_use_trans Reserved0:1 FB:0 bsu_no_effect "
                      "WACFG:waracfg_use_trans RACFG:waracfg_use_trans nscfg_use_trans s2crtype_bypass memattr_so "
                      "MTCFG:0 EXIDVALID:0 shcfg_use_trans VMID:0 ]"},
        {0x40000000u, "SMMU_S2CRn_Translation:[ ImpDef:1 transientcfg_use_trans instcfg_use_trans privcfg_use_trans "
                      "WACFG:waracfg_use_trans RACFG:waracfg_use_trans nscfg_use_trans s2crtype_translate memattr_so "
                      "MTCFG:0 EXIDVALID:0 shcfg_use_trans CBNDX:0 ]"},
        {0x00020000u, "SMMU_S2CRn_Fault:[ Reserved0:0 Reserved1:0 s2crtype_fault Reserved2:0 EXIDVALID:0 "
                      "Reserved3:0 ]"},
        {0x00030000u, "<error>"},
        {0xFFFFFFFFu, "<error>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text([&](std::ostream& os) { SMMU::print_SMMU_S2CRn(os, c.value); }), c.text) << std::hex << c.value;
}

// One-bit fields are booleans: a stream that writes booleans as words shows them so; wider fields
// stay numbers.
TEST(S2crPrinter, OneBitFieldsFollowTheStreamsBooleanFormat) {
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0x12365678u, "SMMU_S2CRn_Fault:[ ImpDef:1 Reserved0:2 Reserved1:13 s2crtype_fault Reserved2:10 "
                      "EXIDVALID:true Reserved3:632 ]"},
        {0xC8010000u, "SMMU_S2CRn_Bypass:[ ImpDef:3 transientcfg_use_trans Reserved0:true FB:false bsu_no_effect "
                      "WACFG:waracfg_use_trans RACFG:waracfg_use_trans nscfg_use_trans s2crtype_bypass memattr_so "
                      "MTCFG:false EXIDVALID:false shcfg_use_trans VMID:0 ]"},
        {0x12345E78u, "SMMU_S2CRn_Translation:[ transientcfg_reserved instcfg_use_trans privcfg_user "
                      "WACFG:waracfg_use_trans RACFG:waracfg_no_allocate nscfg_reserved s2crtype_translate "
                      "memattr_oNC_iNC MTCFG:true EXIDVALID:true shcfg_ish CBNDX:120 ]"},
    };
    // The manipulator has to be applied before the printer runs; it returns the same stream, so it
    // fits in the argument. The SCTLR printers differ: they write digits on such a stream.
    for (const auto& c : cases)
        EXPECT_EQ(text([&](std::ostream& os) { SMMU::print_SMMU_S2CRn(os << std::boolalpha, c.value); }), c.text)
            << std::hex << c.value;
}

TEST(AddressRangeClamp, SignExtendsAroundBit31AndFaultsBeyond32Bits) {
    // The arguments after the stream are begin, point and the inclusive end. The point 0x80000000
    // has bit 31 set and becomes 0xFFFFFFFF80000000; begin 0xFFFF becomes 0xFFFFFFFF0000FFFF,
    // gaining the upper ones although its own bit 31 is clear.
    const std::string upper =
        text([](std::ostream& os) { SMMU::print_address_range_clamp(os, 0xFFFF, 0x80000000u, ~uint64_t(0)); });
    EXPECT_NE(upper.find("    begin'   0b11111111_11111111_11111111_11111111_00000000_00000000_11111111_11111111\n"),
              std::string::npos)
        << upper;
    EXPECT_NE(upper.find("    point'   0b11111111_11111111_11111111_11111111_10000000_00000000_00000000_00000000\n"),
              std::string::npos);
    EXPECT_NE(upper.find("    end_incl'0b11111111_11111111_11111111_11111111_11111111_11111111_11111111_11111111\n\n"),
              std::string::npos);
    // begin lies just below bit 31 and the point just above it, yet both are extended with ones,
    // so the range stays contiguous across 0x80000000.
    const std::string below =
        text([](std::ostream& os) { SMMU::print_address_range_clamp(os, 0x7FFFFFFF, 0x80000001u, 0x80000002u); });
    EXPECT_NE(below.find("    begin'   0b11111111_11111111_11111111_11111111_01111111_11111111_11111111_11111111\n"),
              std::string::npos)
        << below;
    EXPECT_NE(below.find("    end_incl'0b11111111_11111111_11111111_11111111_10000000_00000000_00000000_00000010\n"),
              std::string::npos);
    const std::string fault =
        text([](std::ostream& os) { SMMU::print_address_range_clamp(os, 0x7FFFFFFF, 0x100000001ull, 0x100000002ull); });
    // The last 14 characters are the whole verdict line with the line ends around it; the check
    // after it makes sure no clamped values follow the arrow.
    EXPECT_EQ(fault.substr(fault.size() - 14), "\n    -> fault\n");
    EXPECT_EQ(fault.find("->\n    begin'"), std::string::npos);
    // An empty range keeps the caps of the lower half.
    const std::string empty = text([](std::ostream& os) { SMMU::print_address_range_clamp(os, 9, 0x10, 3); });
    // begin 9 lies above the inclusive end 3, so the range holds nothing; the begin' expected is
    // 1, not 9.
    EXPECT_NE(empty.find("    begin'   0b00000000_00000000_00000000_00000000_00000000_00000000_00000000_00000001\n"),
              std::string::npos)
        << empty;
}

TEST(ModelSelfTests, PrintExactlyTheStoredTextsAndBalanceTheirDecisions) {
    EXPECT_EQ(text(SMMU::address_range_clamp_self_test), SMMU::kAddressRangeClampExpected);
    EXPECT_EQ(text(SMMU::stream_id_printing_self_test), SMMU::kStreamIdPrintingExpected);
    EXPECT_EQ(SMMU::remap_decision_bookkeeping_self_test(), 1u);
    SMMU::smmu_model_self_test();  // returns: a mismatch would end the process
}

TEST(SelfTestCheck, BlanksBeforeLineEndsDoNotCountAndAMismatchEndsTheProcessWithBothTexts) {
    // Blanks and tabs are dropped before each line end and at the end of the text. Leading blanks
    // still count, as the " a" case shows.
    EXPECT_TRUE(SMMU::self_test_texts_match("a  \nb\t \nc \t", "a\nb\nc"));
    EXPECT_TRUE(SMMU::self_test_texts_match("", ""));
    EXPECT_FALSE(SMMU::self_test_texts_match(" a\n", "a\n"));
    SMMU::check_stream_output("f", 1, [](std::ostream& os) -> std::ostream& { return os; }, "");
    // Each quoted text runs straight into the rule that follows it.
    EXPECT_EXIT(SMMU::check_string_output("devices/x", 12, " a\n", "a\n"), ::testing::ExitedWithCode(1),
                "^devices/x:12: ERROR:-\n-{70}\nExpected:-\n\"a\\\\n\"\n\"\"-{70}\nGot:-\n\" a\\\\n\"\n\"\"-{70}\n$");
    // The text found comes before the text expected in the arguments, but the report prints
    // Expected first. Each line is quoted separately with its line end spelled as a backslash and
    // n, and whatever follows the last line end gets its own quotes. The blank after b would be
    // ignored; the one before b makes the mismatch.
    EXPECT_EXIT(SMMU::check_string_output("devices/x", 13, "a\nb ", "a\n b"), ::testing::ExitedWithCode(1),
                "^devices/x:13: ERROR:-\n-{70}\nExpected:-\n\"a\\\\n\"\n\" b\"-{70}\nGot:-\n\"a\\\\n\"\n\"b \"-{70}\n$");
    // The TLB invalidation self test's text check is the same comparison.
    SMMU::expect_text_equal("f", 2, "Found:\n", std::string("Found: \n"));
    EXPECT_EXIT(SMMU::expect_text_equal("devices/x", 14, "a\n", std::string("b\n")), ::testing::ExitedWithCode(1),
                "^devices/x:14: ERROR:-\n-{70}\nExpected:-\n\"b\\\\n\"\n\"\"-{70}\nGot:-\n\"a\\\\n\"\n\"\"-{70}\n$");
}

// A recorder's check compares exactly: a trailing blank is a mismatch, which reports both texts
// unquoted and aborts the process.
TEST(SelfTestCheck, ARecordedTextMustMatchExactlyOrTheProcessAborts) {
    SMMU::check_recorded_output("devices/x", 20, "tlbiallh (0)\n", "tlbiallh (0)\n");
    // Ends by SIGABRT, not by exit code 1 as the checks above do, so the two kinds of check are
    // not interchangeable here.
    EXPECT_EXIT(SMMU::check_recorded_output("devices/x", 21, "tlbiallh (0)\n", "tlbiallh (0) \n"),
                ::testing::KilledBySignal(SIGABRT),
                 "^devices/x:21: \\*\\* ERROR \\*\\*:-\n-{70}\nExpected:-\ntlbiallh \\(0\\) \n-{70}\nGot:-\n"
                 "tlbiallh \\(0\\)\n-{70}\n$");
}

TEST(PrintableBase, DebugPrintWritesThePrintToStandardError) {
    SMMU::rtl_bug_list_t bugs;
    // Parsed before the capture starts, so anything parse writes to std::cerr stays out of the
    // captured text.
    bugs.parse({"gfsr_pf_recorded"}, std::cerr);
    testing::internal::CaptureStderr();
    bugs.debug_print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gfsr_pf_recorded");
    std::ostringstream os;
    // The cast selects the operator for the base type, which must still reach the list's own text.
    os << static_cast<const SMMU::print_t&>(bugs);
    EXPECT_EQ(os.str(), "gfsr_pf_recorded");
}

}  // namespace

// Identifiers print in decimal and give a caller's hexadecimal stream its own base back, so the
// value that follows them is still hexadecimal.
TEST(IdentifierPrinters, DecimalInsideAndTheCallersBaseAfter) {
    SMMU::context_bank_t bank;
    SMMU::v2_SMMU_SSDR_reg_t::ssdr_t ssdr;
    // 12 would print as c if the caller's base leaked in; likewise 300 as 12c, 20 as 14 and 17 as
    // 11.
    ssdr.index = 12;
    // The index of a default bank is read back, not assumed, and std::to_string always gives
    // decimal.
    const std::string bank_text = "condition-on-context-bank-" + std::to_string(bank.bank_index());
    const struct {
        std::string want;
        // The lambdas have different types, and two hold references to bank and ssdr, which must
        // outlive the rows.
        std::function<void(std::ostream&)> print;
    } rows[] = {
        {"stream_id:300", [](std::ostream& os) { SMMU::print_stream_id(os, 300); }},
        {"ssd_index:20", [](std::ostream& os) { SMMU::print_ssd_index(os, 20); }},
        {"context_id:17", [](std::ostream& os) { SMMU::print_context_id(17, os); }},
        {bank_text, [&](std::ostream& os) { bank.condition.print(os); }},
        {"SMMU_SSDR12-00000000_00000000_00000000_00000000", [&](std::ostream& os) { ssdr.print(os); }},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        os << std::hex;
        r.print(os);
        // 255 tells the base left behind: ff if hexadecimal was restored, 255 if the printer left
        // the stream decimal.
        os << " " << 255;
        EXPECT_EQ(os.str(), r.want + " ff");
    }
}
