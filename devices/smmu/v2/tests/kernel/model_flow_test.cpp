// The translation flow as trace plugins and wrappers hear it, through the rig's ports and the
// model's component trace: the walk commentary, the records of each transaction from its start
// to its end, the attributes of a bypass or of a bank with its MMU off, the observers, and the
// listing of the model's sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "golden_text.h"
#include "kernel/model_rig.h"
#include "vp_testing/child_process.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

// Offsets within a context bank, as bank_reg and bank_reg64 take them. The listener test adds
// kCONTEXTIDR to the bank's base address to get the address it expects in the write trace.
constexpr uint32_t kTTBR1 = 0x28, kCONTEXTIDR = 0x34;
// Bit 21 of SMMU_CR0. With it set, a stream that matches two groups is refused, and the
// transaction ends in state 65.
constexpr uint32_t kSMCFCFG = 1u << 21;
// What the output address field holds when S2CR refuses a transaction, since no translation gave
// an address. Checks compare it in decimal, like the other numeric fields.
constexpr uint64_t kFaulted = 0xFAFAFAFAFAFAFAFAull;

// The lines of a text stream: a record of a full chunk goes on in the next record, and a line
// break inside a flushed text is an empty record of its own after the line's record.
std::string text_of(const source_log_t& log, const char* source) {
    std::string text;
    // True while the last record ended a line that had text. The next empty record is then that
    // line's break and adds nothing, while a second empty record in a row is a real blank line.
    // Records "a", "", "b" give "a\nb\n"; "a", "", "", "b" give "a\n\nb\n".
    bool spoke = false;
    for (const source_log_t::event_t* e : log.of(source)) {
        const std::string& piece = e->fields.at(0);
        if (piece.empty() && spoke) {
            spoke = false;
            continue;
        }
        // A piece of kStreamFieldSize - 1 characters filled its record, so the text may go on in
        // the next one and gets no newline yet. A shorter piece ends its line here.
        text += piece + (piece.size() == kStreamFieldSize - 1 ? "" : "\n");
        // After a full chunk this stays false, so an empty record that follows still adds the
        // newline. Without that, a line whose length is an exact multiple of the chunk would run
        // into the next line.
        spoke = !piece.empty() && piece.size() != kStreamFieldSize - 1;
    }
    return text;
}

// ---- the walk commentary ----

struct commentary_case_t {
    // Used twice: as the failure scope and as the "== " heading of the case in the golden text.
    // Renaming a case therefore changes the text that is compared.
    const char* what;
    std::function<void(dma_rig_t&)> program;
    // The input address of the one write that starts the walk. Its offset bits vary from case to
    // case.
    uint64_t va;
};

// SCTLR bits no view reads (31, 21, 11) are set to show the masks leave them out.
constexpr uint32_t kSctlrNoise = (1u << 31) | (1u << 21) | (1u << 11) | (1u << 9) | (1u << 12);

TEST(SMMUv2ModelFlow, TheWalkCommentaryShowsTheRegistersOfEachWalk) {
    const commentary_case_t cases[] = {
        {"st2only, RW64",
         [](dma_rig_t& r) {
             // steer writes the S2CR of group 0, the group that takes the rig's stream. A plain
             // number is the index of a translating context bank; bits 16 and 17 hold the type, so
             // 1u << 16 bypasses and 2u << 16 faults.
             r.steer(1);
             // The second argument is CBAR, whose bits 16 and 17 give the bank type: 0 is stage 2
             // only, 0x10000 stage 1 with stage 2 bypassed, 0x20000 stage 1 with a stage-2 fault
             // and 0x30000 nested. The third is CBA2R, where 1 makes the bank RW64. TCR, TCR2,
             // TTBR0 and SCTLR follow.
             r.program_bank(1, 0x5A, 1, kVtcr, 0, 0x60000, kM | kSctlrNoise | (2u << 22) | (0xFu << 16));
         },
         0x3124},
        {"st2only, RW32",
         [](dma_rig_t& r) {
             r.steer(1);
             // Bit 31 of the control register is set in the RW32 cases that use long descriptors;
             // the short-descriptor case further down leaves it clear.
             r.program_bank(1, 0x5A, 0, 0x80000000u | 24 | (1u << 6) | (1u << 8) | (3u << 12), 0, 0x60000);
         },
         0x3124},
        {"st1_st2bypass, RW64",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000 | (1u << 8) | (0xFu << 12) | (2u << 20) | (3u << 22), 1, kTtbcr64,
                            kTtbcr2 | (2u << 15), 0x0007000000010000ull, kM | kSctlrNoise);
             // TTBR1 has no parameter in program_bank, so it is written separately. The stage-1
             // cases set it, some to zero, because the commentary shows it even though these low
             // addresses are not walked through it.
             r.bank_reg64(4, kTTBR1, 0x1234000000ABC000ull);
         },
         0x1234},
        {"st1_st2bypass, RW32 long descriptors",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(5, 0x10000 | (2u << 8), 0, 0x80000000u | (1u << 8) | (1u << 10) | (1u << 22) | (2u << 16),
                            0, 0x0000000000020000ull);
             r.bank_reg64(5, kTTBR1, 0x00FF0000FFFFF000ull);
         },
         0x1abc},
        {"st1_st2bypass, RW32 short descriptors",
         [](dma_rig_t& r) {
             r.steer(6);
             r.program_bank(6, 0x10000, 0, 0x40004032u, 0, 0x30000 | 0x5B);
             r.bank_reg64(6, kTTBR1, 0xFFFFC000u | 0x24);
         },
         0x2344},
        {"st1_st2nested, RW64 over a stage-2 bank",
         [](dma_rig_t& r) {
             r.steer(5);
             // Bank 2 is the stage-2 half of the pair. Bank 5 names it in CBAR bits 8 and up, so
             // 0x30000 | (2u << 8) reads as nested, with bank 2 behind it. Both banks must be
             // programmed before the write.
             r.program_bank(2, 0x3C, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8) | 0x00FC0000u | (7u << 24), 1, kTtbcr64, kTtbcr2, 0x10000);
             r.bank_reg64(5, kTTBR1, 0);
         },
         0x1238},
        {"st1_st2bypass with the MMU off",
         [](dma_rig_t& r) {
             r.steer(7);
             // The last argument is SCTLR. Zero leaves the M bit clear, so this bank passes
             // addresses on without a walk, whereas leaving the argument out gives a bank that
             // translates.
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 0);
             r.bank_reg64(7, kTTBR1, 0);
         },
         0x9040},
    };
    std::ostringstream all;
    for (const commentary_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no TLB entry or register from an earlier case can save a
        // walk and with it the commentary.
        dma_rig_t r;
        r.build_tables();
        c.program(r);
        // Subscribed after the tables and banks are set up, so the log holds nothing but what the
        // write causes.
        source_log_t log;
        log.listen(r, {"tlb_commentary"});
        r.dma_write(c.va, 1);
        // The walk's own lines; the TLB goes on with its lookups and what it allocated.
        std::istringstream text(text_of(log, "tlb_commentary"));
        std::string line;
        all << "== " << c.what << "\n";
        // Takes the first line whatever it says, then goes on while lines are indented by four
        // spaces or are the "-----" rule. The first other line ends the loop and is dropped, so
        // TLB wording can change without touching the golden text.
        for (bool first = true; std::getline(text, line) && (first || line.rfind("    ", 0) == 0 || line == "-----");
             first = false)
            all << line << "\n";
    }
    // The cases are joined and compared once, so their order in the table is also the order in the
    // golden text.
    expect_golden_text(all.str(), vp_testing::sourceDir() + "/devices/smmu/v2/tests/golden/walk_commentary.txt");
}

TEST(SMMUv2ModelFlow, AnUnheardCommentaryLeavesNothingBehind) {
    dma_rig_t r;
    r.build_tables();
    // The first walk is a stage-1 walk and the heard one is a stage-2 walk. Their headings differ,
    // so text kept back from the unheard walk would show up as "st1_st2bypass" in the log.
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1010, 1)) << "walked without a subscriber";
    r.steer(1);
    r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
    // The listener must come after the first write and before the second; otherwise there would be
    // no unheard walk to compare with.
    source_log_t log;
    log.listen(r, {"tlb_commentary"});
    ASSERT_TRUE(r.dma_write(0x3010, 2));
    const std::string text = text_of(log, "tlb_commentary");
    EXPECT_EQ(text.rfind("st2only walk:-\n", 0), 0u) << "the first text is the heard walk's:\n" << text;
    EXPECT_EQ(text.find("st1_st2bypass"), std::string::npos);
}

// ---- the records of a transaction ----


using field_checks_t = std::map<unsigned, uint64_t>;
// One expected record. The map goes from field index to value and is sparse: fields left out are
// not compared, and an empty map asks only that this source spoke at this position.
struct expected_event_t {
    const char* source;
    field_checks_t fields;
};
struct flow_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
    // The full sequence, in order, of records from the sources the test listens to. One record
    // more or less fails the case, so a new record on any of them has to be added here.
    std::vector<expected_event_t> events;
    uint32_t kind = 8;  // the implementation's architecture version
};

// Field indexes of the initial record and of the end records.
enum : unsigned { kInStream = 3, kInSsd = 4, kInNs = 5, kInKind = 6, kInAddress = 7, kInAccess = 8 };
// The end indexes serve the faulting record as well as the final one, since both carry the output
// address and the state at the same positions.
enum : unsigned { kEndInput = 8, kEndOutput = 9, kEndContext = 10, kEndState = 13 };

TEST(SMMUv2ModelFlow, EachTransactionIsRecordedFromItsStartToItsEnd) {
    // The initial record of the rig's plain Non-secure write, shared by several cases. Field 2,
    // the incoming attributes, is left out because the loop compares it with the final record
    // instead.
    const field_checks_t write_of_0x1234 = {{0, 0},     {1, 0},         {kInStream, kStream}, {kInSsd, 0xFFFE},
                                            {kInNs, 1}, {kInKind, 0},   {kInAddress, 0x1234}, {kInAccess, 1}};
    const flow_case_t cases[] = {
        {"translated by stage 1",
         [](dma_rig_t& r) {
             r.steer(4);
             // The tables behind 0x10000 map the page at 0x1000 to 0x40000, so input 0x1234 keeps
             // its offset 0x234 and leaves as 0x40234.
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1234,
         {{"smmu_initial_transaction", write_of_0x1234},
          // Device memory leaves outer shareable; the Non-secure bit is one of aprot's three.
          {"post_s2crn_attributes", {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}},
          {"implementation_postprocess", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 2}}},
          {"smmu_final_transaction",
           {{2, 0}, {3, 0xA00}, {kEndInput, 0x1234}, {kEndOutput, 0x40234}, {kEndContext, 4}, {kEndState, 12}}}}},
        {"S2CR of the fault type", [](dma_rig_t& r) { r.steer(2u << 16); }, 0x1234,
         {{"smmu_initial_transaction", write_of_0x1234},
          {"smmu_faulting_transaction", {{kEndOutput, kFaulted}, {kEndState, 67}}},
          {"smmu_final_transaction", {{kEndOutput, kFaulted}, {kEndState, 67}}}}},
        {"two groups match, SMCFCFG set",
         [](dma_rig_t& r) {
             r.steer(1u << 16);
             // Group 1 gets the same stream as group 0: bit 31 marks the entry valid and the low
             // bits hold the stream. Both groups are of the bypass type, so the conflict comes
             // from the double match and not from differing routes.
             r.secure_reg(kSMR0 + 4, 0x80000000u | kStream);
             r.secure_reg(kS2CR0 + 4, 1u << 16);
             r.reg(0, kSMCFCFG);
         },
         0x1234,
         {{"smmu_initial_transaction", {}},
          {"warning_multiple_match_transaction", {{0, 0}, {1, 0}}},
          {"smmu_faulting_transaction", {{kEndState, 65}}},
          {"smmu_final_transaction", {{kEndState, 65}}}}},
        {"two groups match, the product bypasses",
         [](dma_rig_t& r) {
             r.steer(1u << 16);
             r.secure_reg(kSMR0 + 4, 0x80000000u | kStream);
             r.secure_reg(kS2CR0 + 4, 1u << 16);
             // Here the product hook decides, and SMCFCFG is not set. The warning record shows the
             // choice in field 1: 1 for this bypass, 0 for the refusal in the case above.
             r.product->match_bypass = [](bool) { return true; };
         },
         0x1234,
         [] {
             // Bypassed with SMMU_CR0's attributes: the multiple match is then summed up as an
             // unpredictable case on the warning stream, 21 records.
             std::vector<expected_event_t> e{{"smmu_initial_transaction", {}},
                                             {"warning_multiple_match_transaction", {{0, 0}, {1, 1}}},
                                             {"implementation_postprocess", {}},
                                             {"smmu_final_transaction", {{kEndOutput, 0x1234}, {kEndState, 4}}}};
             // Four records are spelled out and 21 warnings appended, 25 in all. The warnings come
             // after the final record because the summary is written once the transaction has
             // ended.
             e.resize(e.size() + 21, {"warning", {}});
             return e;
         }()},
        {"a 32-bit bank's address above 4 GiB",
         [](dma_rig_t& r) {
             r.steer(5);
             // CBA2R is 0, which makes this a 32-bit bank. The input 0x100001000 has bit 32 set,
             // so it lies outside what the bank can translate, and the fault names bank 5 with
             // state 128.
             r.program_bank(5, 0x10000, 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000);
         },
         0x100001000ull,
         {{"smmu_initial_transaction", {{kInAddress, 0x100001000ull}}},
          {"post_s2crn_attributes", {}},
          {"smmu_faulting_transaction", {{kEndContext, 5}, {kEndState, 128}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndState, 128}}}}},
        {"a stage-1 bank with its MMU off",
         [](dma_rig_t& r) {
             r.steer(7);
             // SCTLR holds kCFRE alone, so M is clear. The bank's MMU-off record must show that
             // very value in field 2, and the address 0x9040 comes out unchanged.
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kCFRE);
         },
         0x9040,
         {{"smmu_initial_transaction", {}},
          {"post_s2crn_attributes", {}},
          {"context_bank_mmu_off_stage1", {{0, 0}, {1, 7}, {2, kCFRE}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndOutput, 0x9040}, {kEndState, 11}}}}},
        {"a nested pair with its MMU off at stage 2",
         [](dma_rig_t& r) {
             r.steer(5);
             // Stage 2 has its MMU off while stage 1 still walks. Stage 1 takes 0x1238 to 0x40238
             // and stage 2 passes that on as it is, so the MMU-off record names bank 2, not bank
             // 5.
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000, 0);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1238,
         {{"smmu_initial_transaction", {}},
          {"post_s2crn_attributes", {}},
          {"context_bank_mmu_off_stage2", {{1, 2}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndOutput, 0x40238}, {kEndState, 14}}}}},
        {"a nested bank whose second bank is no stage-2 bank",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(8, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
             // Bank 5 points to bank 8, which was just given type 0x10000, a stage-1 type. The
             // pair is refused before any walk, so no post_s2crn_attributes record is expected.
             r.program_bank(5, 0x30000 | (8u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1238,
         {{"smmu_initial_transaction", {}},
          // three lines, each line break an empty record of its own
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"smmu_faulting_transaction", {{kEndContext, 5}, {kEndState, 67}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndState, 67}}}}},
        {"the same, earlier architecture: the product refuses it",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(8, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
             r.program_bank(5, 0x30000 | (8u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
             // From here on kind is 7, where the product is asked what to do with the mismatched
             // pair. Action 1 refuses it, and the records then match the case above apart from the
             // extra unpred record before the warnings.
             r.product->nested_action = [](unsigned) { return nested_stage2_action_t(1); };
         },
         0x1238,
         {{"smmu_initial_transaction", {}},
          {"unpred_nested_st2_bank_is_not_marked_as_st2", {{0, 5}, {1, 8}}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"smmu_faulting_transaction", {{kEndContext, 5}, {kEndState, 67}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndState, 67}}}},
         7},
        {"the same, earlier architecture: the product lets it go on",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(8, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
             // The same banks with no nested_action hook. The rig's product then lets the
             // transaction go on, so post_s2crn_attributes appears and there are neither warnings
             // nor a faulting record.
             r.program_bank(5, 0x30000 | (8u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1238,
         {{"smmu_initial_transaction", {}},
          {"unpred_nested_st2_bank_is_not_marked_as_st2", {{0, 5}, {1, 8}}},
          {"post_s2crn_attributes", {}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {}}},
         7},
        {"a bank of the st1_st2fault type",
         [](dma_rig_t& r) {
             r.steer(8);
             r.program_bank(8, 0x20000, 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1234,
         {{"smmu_initial_transaction", {}},
          // three lines, each line break an empty record of its own
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"warning", {}},
          {"smmu_faulting_transaction", {{kEndContext, 8}, {kEndState, 67}}},
          {"implementation_postprocess", {}},
          {"smmu_final_transaction", {{kEndState, 67}}}}},
    };
    for (const flow_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        // The architecture version is part of the choice the rig is built from, so it has to be
        // set before the rig exists.
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        // Runs before the case's program, which then writes back just the groups it needs. The
        // other way round, it would undo the case's own routes.
        invalidate_groups(r);
        c.program(r);
        source_log_t log;
        // smmu_st1_st2fault_transaction is listened to although no case expects it. If it ever
        // spoke, the count of records would no longer fit.
        log.listen(r, {"smmu_initial_transaction", "smmu_final_transaction", "smmu_faulting_transaction",
                       "smmu_st1_st2fault_transaction", "warning_multiple_match_transaction",
                       "context_bank_mmu_off_stage1", "context_bank_mmu_off_stage2",
                       "unpred_nested_st2_bank_is_not_marked_as_st2", "warning", "post_s2crn_attributes",
                       "implementation_postprocess"});
        r.dma_write(c.va, 1);
        // The product is asked at its point, with the transaction's world or the second bank.
        if (r.product->match_bypass) {
            // Comparing the whole vector checks two things: that the hook was asked once, and that
            // it was told 1, the Non-secure world.
            EXPECT_EQ(r.product->match_bypass_asked, std::vector<int>{1});
        }
        if (r.product->nested_action) {
            EXPECT_EQ(r.product->nested_action_asked, std::vector<unsigned>{8});
        }
        // The lengths must agree before the loop below indexes both lists with the same counter,
        // hence an assertion that stops the test. The names of the heard sources show where the
        // sequences part.
        ASSERT_EQ(log.events.size(), c.events.size()) << log.names();
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const source_log_t::event_t& got = log.events[i];
            // Stops at the first source that differs, because the field indexes of one source mean
            // nothing in the record of another.
            ASSERT_EQ(got.source, c.events[i].source) << "event " << i << " of: " << log.names();
            for (const auto& f : c.events[i].fields)
                EXPECT_EQ(got.fields.at(f.first), std::to_string(f.second)) << got.source << " field " << f.first;
        }
        const auto initial = log.of("smmu_initial_transaction");
        const auto final_ = log.of("smmu_final_transaction");
        EXPECT_EQ(initial.at(0)->fields.at(2), final_.at(0)->fields.at(2)) << "the attributes it came in with";
    }
}

struct configuration_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    // The exact text on the warning stream, line breaks included, after text_of has joined its
    // records.
    const char* text;
    // The whole expected value of the global fault status, not a mask. 0x1 is the context fault
    // bit that both the "Invalid Context" and the "Invalid Configuration" texts end in; 0x8 is the
    // unimplemented context bank fault.
    uint32_t gfsr;
    // Bit 0 of SMMU_GFSYNR0. It is expected set even for the bank of the st1_st2fault type, which
    // is not a nested one.
    bool nested_syndrome;
    bool nested_support = true;
    bool secure = false;  // a Secure transaction, whose faults go to SMMU_sGFSR
};

TEST(SMMUv2ModelFlow, EachRefusedBankConfigurationIsExplainedOnTheWarningStream) {
    const configuration_case_t cases[] = {
        {"a nested pair of different widths",
         [](dma_rig_t& r) {
             // Bank 2 gets CBA2R 0 and bank 5 gets 1, so the two halves disagree on RW64. Nothing
             // else is wrong with the pair.
             r.program_bank(2, 0, 0, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         "Mis-configured non-secure context bank context_id:5 as marked as 'nested' but first bank is configured "
         "as RW64 == 1\nbut second bank (context_id:2) is RW64 == 0.  This is an illegal\ncombination.\n"
         "This results in an Invalid Context Fault\n",
         0x1, true},
        {"a nested bank whose second bank is no stage-2 bank",
         [](dma_rig_t& r) {
             r.program_bank(8, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
             r.program_bank(5, 0x30000 | (8u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         "Mis-configured non-secure context bank context_id:5 as marked as 'nested' but second bank (context_id:8) is "
         "marked as\ncbartype_st1_st2bypass which should be stage 2 only.\nThis results in an Invalid Context Fault\n",
         0x1, true},
        {"a nested bank whose second bank is not implemented",
         [](dma_rig_t& r) { r.program_bank(5, 0x30000 | (20u << 8), 1, kTtbcr64, kTtbcr2, 0x10000); },
         "Mis-configured non-secure context bank context_id:5 as marked as 'nested' but second bank (context_id:20)\n"
         "is unimplemented or inaccessible to the current security state.\n"
         "This results in an Unimplemented Context Bank Fault\n",
         0x8, true},
        {"a bank of the st1_st2fault type", [](dma_rig_t& r) { r.program_bank(5, 0x20000, 1, kTtbcr64, kTtbcr2, 0x10000); },
         "Mis-configured non-secure context bank context_id:5 as:-\n     SMMU_CBARn.TYPE == st1_st2fault\n"
         "This results in an Invalid Configuration Fault\n",
         0x1, true},
        {"a nested bank where nested translation is not implemented",
         [](dma_rig_t& r) {
             // A pair that would be valid elsewhere. It is refused here because nested_support is
             // false and the loop clears the NTS bit of IDR0 before it builds the rig.
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         "Mis-configured non-secure context bank context_id:5 as the implementation doesn't support\n"
         "the required feature:-\n    SMMU_CBARn.TYPE == st1_st2nested but nested translations not supported\n"
         "This results in an Invalid Configuration Fault\n",
         0x1, false /* the register holds no Nested bit without nested translation */, false},
        {"a Secure transaction through a stage-2 bank",
         [](dma_rig_t& r) {
             // Banks from 4 and every stream mapping group Secure.
             r.secure_reg(4, (r.secure_reg(4) & ~0xFFFFu) | 4);
             // Fault status bits are cleared by writing ones. Starting from zero matters because
             // the test compares the whole register.
             r.secure_reg(kGFSR, 0xFFFFFFFF);
             // Overrides the loop's steer(5). Bank 6 is above the new boundary of 4 and so belongs
             // to the Secure side, as the Secure transaction needs.
             r.steer(6);
             r.program_bank(6, 0, 1, kVtcr, 0, 0x60000);
         },
         "Mis-configured secure context bank context_id:6 as:-\n"
         "     secure bank is configured with SMMU_CBARn.TYPE != cbartype_st1_st2bypass\n"
         "This results in an Invalid Configuration Fault\n",
         0x1, false, true, true},
    };
    for (const configuration_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        if (!c.nested_support)
            choice.idr0 &= ~(1u << 28);  // NTS
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        // The default route for the cases. It comes before the case's program so that a case can
        // steer elsewhere.
        r.steer(5);
        c.program(r);
        if (c.secure)
            r.ssd = smmu_t::kSsdSecure;
        source_log_t log;
        log.listen(r, {"warning"});
        r.dma_write(0x1238, 1);
        EXPECT_EQ(text_of(log, "warning"), c.text);
        // A Secure transaction reports in the Secure copy of the register and a Non-secure one in
        // its own, so the read has to go to the side the transaction came from.
        EXPECT_EQ(c.secure ? r.secure_reg(kGFSR) : r.reg(kGFSR), c.gfsr);
        EXPECT_EQ((c.secure ? r.secure_reg(kGFSYNR0) : r.reg(kGFSYNR0)) & 1u, c.nested_syndrome ? 1u : 0u)
            << "SMMU_GFSYNR0.Nested";
    }
}

// SMMU_sCR1.NSNUMSMRGO hands groups to the Secure side at once, cached routes included.
TEST(SMMUv2ModelFlow, GroupsHandedToTheSecureSideNoLongerMatchNonSecureStreams) {
    dma_rig_t r;
    r.build_tables();
    invalidate_groups(r);
    r.steer(1u << 16);
    // Makes an unmatched stream fault instead of bypassing. Without it the second write would
    // still go through once the group is gone, and the test could not tell the difference.
    r.reg(0, kUSFCFG);
    ASSERT_TRUE(r.dma_write(0x5010, 1));
    ASSERT_EQ(r.answers.back(), 0u) << "group 0 bypasses";
    // Bits 8 to 15 give the number of groups left to the Non-secure side. Clearing them leaves
    // none, so group 0 no longer matches the rig's stream.
    r.secure_reg(4, r.secure_reg(4) & ~0xFF00u);  // NSNUMSMRGO 0
    // The address lies in the same page as 0x5010, which the first write left routed. A route
    // still in place would answer this write without asking the model, and the answers would stay
    // at one.
    r.dma_write(0x5014, 2);
    EXPECT_EQ(r.answers.size(), 2u) << "the cached route was dropped";
    EXPECT_EQ(r.reg(kGFSR), 0x2u) << "an unidentified stream";
    // The refused write must not have reached memory: the word still reads zero, not 2.
    EXPECT_EQ(r.get32(0x5014), 0u);
}

TEST(SMMUv2ModelFibers, AStallIsRecordedWhereItStartsAndWhereItEnds) {
    for (uint32_t resume : {0u, 1u}) {
        SCOPED_TRACE(resume ? "terminate" : "retry");
        dma_rig_t r;
        r.build_tables();
        r.steer(4);
        // CFCFG makes a context fault stall the transaction instead of ending it. The page at
        // 0x2000 has no mapping yet, so the write below faults and waits.
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFCFG);
        source_log_t log;
        log.listen(r, {"start_stall_transaction", "end_stall_transaction", "smmu_final_transaction"});
        // A stalled write blocks its caller, so it runs in a fiber of its own while the second
        // fiber plays the software that handles the fault. Nothing runs until r.run(), and the
        // locals captured by reference live past it.
        r.spawn([&](fiber_t*) { r.dma_write(0x2010, 0xABCD); });
        r.spawn([&](fiber_t* f) {
            // Gives the first fiber time to fault and stall before the log is looked at and the
            // fault handled.
            r.pool->wait_ticks(2, f);
            EXPECT_EQ(log.names(), "smmu_final_transaction start_stall_transaction") << "heard once it stalls";
            if (!resume)
                r.put64(0x12000 + 16, 0x42000 | 3 | kAF | kISH | kAP1);
            // Reads the fault status and writes it back, which clears just the bits that are set.
            // For a retry the missing page entry is already in place: page 2 at eight bytes an
            // entry is offset 16 of the table at 0x12000, and it maps 0x2000 to 0x42000.
            r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));
            // Comes last, since it releases the stalled write: 0 retries it and 1 terminates it. A
            // retry before the entry was written would walk into the same fault.
            r.bank_reg(4, kRESUME, resume);
        });
        r.run();
        ASSERT_GE(log.events.size(), 3u) << log.names();
        const source_log_t::event_t& faulted = log.events[0];
        const source_log_t::event_t& start = log.events[1];
        const source_log_t::event_t& end = log.events[2];
        EXPECT_EQ(start.source, "start_stall_transaction");
        EXPECT_EQ(start.fields, (std::vector<std::string>{"0", "4", "1", faulted.fields.at(kEndState)}))
            << "head of line, stalled by the state its attempt ended in";
        EXPECT_EQ(end.source, "end_stall_transaction");
        // The last field is the outcome, and its numbers are not those of RESUME: terminate writes
        // 1 and is recorded as 1, retry writes 0 and is recorded as 2.
        EXPECT_EQ(end.fields, (std::vector<std::string>{"0", "4", resume ? "1" : "2"}));
        // Terminating adds no further final record, so three records remain. A retry translates
        // again and adds the final record of that attempt as the fourth.
        EXPECT_EQ(log.events.size(), resume ? 3u : 4u) << "a retry ends as a new attempt: " << log.names();
    }
}

DVM::TLBInvalidate tlbiva(uint64_t va) {
    DVM::TLBInvalidate m;
    m.exceptionLevel = 2;
    m.security = 3;
    // Sets the valid flags together with the values below, so each field of the record has
    // something other than zero to show. A test that needs another kind of message changes the
    // copy it gets back.
    m.vmidValid = m.asidValid = m.addressPresent = m.leaf = true;
    m.vmid = 9;
    m.asid = 7;
    m.address = va;
    return m;
}

TEST(SMMUv2ModelFlow, ADvmMessageIsRecordedWithWhetherItWasIgnored) {
    DVM::TLBInvalidate ipa = tlbiva(0x5000);
    // The ASID keeps its value 7 and loses just its valid flag, so the expected record holds "0"
    // followed by "7": the number is recorded even when it does not count.
    ipa.asidValid = false;
    ipa.stage2Only = true;
    const struct {
        const char* what;
        uint32_t cr0;
        DVM::TLBInvalidate message;
        // The whole record in decimal, so 0x1000 reads "4096" and 0x5000 reads "20480". The last
        // field tells what became of the message: 0 for taken, 1 for ignored by PTM and 2 for
        // ignored by VMIDPNE.
        std::vector<std::string> fields;
    } cases[] = {
        {"TLBIVA", 0, tlbiva(0x1000), {"2", "3", "1", "9", "1", "7", "1", "4096", "0", "0", "1", "0"}},
        {"TLBIIPAS2", 0, ipa, {"2", "3", "1", "9", "0", "7", "1", "20480", "1", "0", "1", "0"}},
        {"ignored by SMMU_CR0.PTM", 1u << 12, tlbiva(0x1000), {"2", "3", "1", "9", "1", "7", "1", "4096", "0", "0", "1", "1"}},
        {"ignored by SMMU_CR0.VMIDPNE", 1u << 11, tlbiva(0x1000),
         {"2", "3", "1", "9", "1", "7", "1", "4096", "0", "0", "1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.reg(0, c.cr0);
        source_log_t log;
        log.listen(r, {"dvm_tlbinvalidate_received"});
        // The call returns 0 for ignored messages too, so the record is the only place where this
        // test sees the difference.
        EXPECT_EQ(r.model->dvm_tlb_invalidate(c.message), 0u);
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].fields, c.fields);
    }
}

// Without a subscriber the bypass printer still shows every field, in the source's order, and
// the source counts no hit; a subscriber's event is counted.
TEST(SMMUv2ModelFlow, TheBypassPrinterShowsEveryFieldInOrderWithoutCountingAHit) {
    // Set before the rig is built and reset after it is gone, so it covers the whole life of the
    // sources and does not leak into later tests.
    mfw::EventSourceBase::forceBypass(1);
    testing::internal::CaptureStderr();
    std::string out;
    uint32_t unheard_count = 0, heard_count = 0;
    std::vector<std::string> names;
    {
        dma_rig_t r;
        r.reg(0, kCLIENTPD);
        r.dma_write(0x5010, 1);
        // The source belongs to the model and goes with the rig at the end of this block. Names
        // and counts are therefore copied into variables declared outside it.
        mfw::EventSourceBase& initial = source_of(r, "smmu_initial_transaction");
        unheard_count = initial.getFireCount();
        for (uint32_t i = 0; i < initial.getNumFields(); ++i)
            names.push_back(initial.getField(i)->getName());
        vp_testing::TraceListener listener;
        listener.listen(initial);
        // A different page from the first write, so no cached route answers it and a new initial
        // record is made for the listener.
        r.dma_write(0x6010, 2);
        heard_count = initial.getFireCount();
    }
    out = testing::internal::GetCapturedStderr();
    mfw::EventSourceBase::resetBypass();
    EXPECT_EQ(unheard_count, 0u) << "the bypass alone counts no hit";
    EXPECT_EQ(heard_count, 1u);
    // Finds the first such line, which is the write to 0x5010 made while nobody listened. The
    // later write to 0x6010 prints further down.
    const std::size_t at = out.find("smmu_initial_transaction:");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    const std::string line = out.substr(at, out.find('\n', at) - at);
    std::size_t from = 0;
    ASSERT_EQ(names.size(), 9u);
    for (const std::string& n : names) {
        // Each search starts just after the previous match, so a name that is printed too early is
        // not found. The leading space and the colon keep a name from matching the tail of a
        // longer one.
        const std::size_t p = line.find(" " + n + ": ", from);
        ASSERT_NE(p, std::string::npos) << n << " in order in: " << line;
        from = p + 1;
    }
    EXPECT_NE(line.find("input_address: 0x5010"), std::string::npos) << line;
    EXPECT_NE(out.find("smmu_final_transaction:"), std::string::npos);
}

// ---- attributes of a bypass and of a bank with its MMU off ----

struct attribute_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    // Bits of the attribute word after the call. The request goes in with kWriteBack and domain 1,
    // so clear 0x100 together with set 0x200 means the domain went from 1 to 2, and clear 0xEE
    // means at most 0x11 is left of 0xFF.
    uint32_t set, clear;     // attribute bits the answer must have, and must not
    uint32_t flags_set;      // result_flags bits
    // The top byte of the result flags. The checks below split it by range: under 64 the request
    // succeeds, from 64 on it is refused, and from 128 on the fault is recorded in the bank
    // instead of the global register.
    uint32_t state;
    const char* commentary;  // the start of the context-bank commentary, or null for none
    uint32_t kind = 8;       // the implementation's architecture version
};

// SHCFG outer shareable leaves as bus domain 2; MemAttr 1 is Device memory.
constexpr uint32_t kOshDomain = 2u << 8, kDomain = 3u << 8, kWriteBack = 0xFF;
constexpr uint32_t kDeviceMemAttr = (1u << 20) | (1u << 16);  // SCTLR MTCFG, MemAttr 1

TEST(SMMUv2ModelFlow, ABypassOrABankWithItsMmuOffGivesItsOwnAttributes) {
    const attribute_case_t cases[] = {
        {"SMMU_CR0.CLIENTPD, SHCFG outer shareable", [](dma_rig_t& r) { r.reg(0, kCLIENTPD | (1u << 22)); },
         kOshDomain, 0x100, 0, ts_bypassed_by_cr0_clientpd, nullptr},
        {"unmatched stream, SMMU_CR0 MTCFG and Device MemAttr",
         [](dma_rig_t& r) { r.steer(1u << 16), r.stream_id = 9, r.reg(0, (1u << 20) | (1u << 16)); }, 0, 0xEE, 0,
         ts_bypassed_by_unmatched_stream, nullptr},
        {"SMMU_CR0 RACFG reserved: replaced, and the access is unpredictable",
         [](dma_rig_t& r) { r.reg(0, kCLIENTPD | (1u << 24)); }, 0, 0, 1u << 3, ts_bypassed_by_cr0_clientpd, nullptr},
        {"SMMU_CR0 RACFG reserved, earlier architecture: the bypass faults",
         [](dma_rig_t& r) { r.reg(0, kCLIENTPD | (1u << 24)); }, 0, 0, 1u << 3,
         ts_bypassed_by_cr0_clientpd_but_reserved_encoding_faults, nullptr, 7},
        {"stage 1 MMU off, SCTLR SHCFG outer shareable and Device MemAttr",
         [](dma_rig_t& r) {
             r.steer(7);
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, (1u << 22) | kDeviceMemAttr);
         },
         kOshDomain, 0xEE, 0, ts_bypassed_by_sctlr_stage1_stage2bypass_ok,
         "Stage 1 context, MMU off, attributes come from SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:"},
        {"stage 1 MMU off, SCTLR RACFG reserved: replaced, and the access is unpredictable",
         [](dma_rig_t& r) {
             r.steer(7);
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 1u << 24);
         },
         0, 0, 1u << 6, ts_bypassed_by_sctlr_stage1_stage2bypass_ok,
         "Stage 1 context, MMU off, attributes come from SMMU_CBn_SCTLR_Stage1:[ "},
        {"stage 1 MMU off, SCTLR RACFG reserved, earlier architecture: a translation fault",
         [](dma_rig_t& r) {
             r.steer(7);
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 1u << 24);
         },
         0, 0, 1u << 6, ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage1,
         "Stage 1 context, MMU off, attributes come from SMMU_CBn_SCTLR_Stage1:[ ", 7},
        {"stage 2 MMU off, SCTLR MemAttr 5",
         [](dma_rig_t& r) {
             r.steer(1);
             // MemAttr sits in SCTLR bits 16 and up. The value 5 must raise bit 21 of the flags,
             // while the next case sets 15 in the same field and must leave that bit clear.
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000, 5u << 16);
         },
         0, 0, 1u << 21, ts_bypassed_by_sctlr_stage2_only_ok,
         "Stage 2 context, MMU off, attributes come from SMMU_CBn_SCTLR_Stage2:[ WACFG:"},
        {"stage 2 MMU off, SCTLR MemAttr 15", [](dma_rig_t& r) {
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000, 0xFu << 16);
         },
         0, 0, 0, ts_bypassed_by_sctlr_stage2_only_ok, "Stage 2 context, MMU off"},
    };
    for (const attribute_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        c.program(r);
        source_log_t log;
        log.listen(r, {"context_bank_commentary"});
        pv::TransactionAttributes a;
        // Starts from values the cases then change, so an attribute that was passed through
        // untouched can be told from one that was replaced.
        a.attributeWord = pv::TransactionAttributes::NON_SECURE | kWriteBack | (1u << 8);
        uint64_t address = 0x1010;
        ACE::ace_operation_t op = ACE::ReadOnce;
        uint32_t flags = 0;
        // Asks the model directly instead of through a write, because attributes, address and
        // flags are passed by pointer and their values after the call are what the test looks at.
        const smmu_t::translation_answer_t answer = r.model->ask_for_translation(
            0, &a, &address, false, op, r.stream_id, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(flags >> 24, c.state);
        EXPECT_EQ(flags & c.flags_set, c.flags_set);
        if (c.flags_set == 0) {
            EXPECT_EQ(flags & (1u << 21), 0u) << "tlu090_hint_0 only for MemAttr 5";
        }
        const std::string text = text_of(log, "context_bank_commentary");
        if (c.commentary) {
            EXPECT_EQ(text.rfind(c.commentary, 0), 0u) << text;
        } else {
            EXPECT_EQ(text, "");
        }
        if (c.state >= 64) {
            // A refused request has no attributes worth comparing, so this branch checks where the
            // fault was recorded and moves on. Bank 7 can be named outright, as the one case in
            // the table with a state from 128 up uses it.
            EXPECT_NE(answer.result, 0u);
            if (c.state >= 128) {
                EXPECT_EQ(r.bank(7).fsr.get() & 2u, 2u) << "TF in the bank";
            } else {
                EXPECT_EQ(r.reg(kGFSR), 0x2u) << "USF";
            }
            continue;
        }
        ASSERT_EQ(answer.result, 0u);
        EXPECT_EQ(a.attributeWord & c.set, c.set);
        EXPECT_EQ(a.attributeWord & c.clear, 0u) << std::hex << a.attributeWord;
        // Setting one bit does not pin a two-bit field, so when a case names a domain the whole
        // field is compared. Domain 3 would pass the check of the set bits and fail here.
        if (c.set & kDomain) {
            EXPECT_EQ(a.attributeWord & kDomain, c.set & kDomain);
        }
    }
}

struct sif_case_t {
    const char* what;
    uint32_t s2cr;           // group 0's, for stream 3
    // Goes into bit 26 of SMMU_sCR1. The loop clears that bit first, so a false here really means
    // clear, whatever the reset value is.
    bool sif;                // SMMU_sCR1.SIF
    bool instruction;        // the request's instruction bit
    uint32_t state;
    // At most one of the two is set in a case: a refusal at the S2CR shows as 0x80 in the global
    // register, one by the bank as bit 3 of the bank's own.
    uint32_t sgfsr, fsr;     // SMMU_sGFSR, and the FSR of bank 6
    uint32_t cba2r = 1;      // bank 6's: RW64
    uint32_t plvl = 0;       // SMMU_CBn_FSYNR0.PLVL of bank 6's fault: stage 1's level
};

// A Secure instruction fetch that the SMMU makes Non-secure is refused while SMMU_sCR1.SIF is set.
TEST(SMMUv2ModelFlow, ASecureInstructionFetchMadeNonSecureFaultsUnderSif) {
    const uint32_t to_ns = 3u << 18;  // S2CR NSCFG Non-secure
    const sif_case_t cases[] = {
        {"bypass, SIF clear", (1u << 16) | to_ns, false, true, ts_bypassed_by_s2crn, 0, 0},
        {"bypass, SIF set", (1u << 16) | to_ns, true, true, ts_permission_fault_by_global_sif_violation, 0x80, 0},
        {"bypass, SIF set, a data read", (1u << 16) | to_ns, true, false, ts_bypassed_by_s2crn, 0, 0},
        {"bypass staying Secure, SIF set", 1u << 16, true, true, ts_bypassed_by_s2crn, 0, 0},
        {"a Secure bank with its MMU off making it Non-secure, SIF set", 6, true, true,
         ts_permission_fault_by_context_sif_violation, 0, 1u << 3},
        {"the same bank of 32-bit contexts: its first level", 6, true, true,
         ts_permission_fault_by_context_sif_violation, 0, 1u << 3, 0, 1},
    };
    for (const sif_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        // Banks from 4 and every stream mapping group Secure.
        r.secure_reg(4, (r.secure_reg(4) & ~0xFFFFu & ~(1u << 26)) | 4 | (c.sif ? 1u << 26 : 0));
        // Both status registers are cleared with ones, this one and bank 6's below, so the values
        // read back belong to this one request.
        r.secure_reg(kGFSR, 0xFFFFFFFF);
        r.steer(c.s2cr);
        r.program_bank(6, 0x10000, c.cba2r, kTtbcr64, kTtbcr2, 0x10000, 3u << 28);  // MMU off, NSCFG Non-secure
        r.bank_reg(6, kFSR, 0xFFFFFFFF);
        pv::TransactionAttributes a;
        // NON_SECURE is left out of the word, since the fetch starts on the Secure side and it is
        // the S2CR or the bank that moves it.
        a.attributeWord = c.instruction ? uint32_t(pv::TransactionAttributes::INSTRUCTION) : 0u;
        uint64_t address = 0x1010;
        ACE::ace_operation_t op = ACE::ReadOnce;
        uint32_t flags = 0;
        r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdSecure, &flags, nullptr);
        EXPECT_EQ(flags >> 24, c.state);
        EXPECT_EQ(r.secure_reg(kGFSR), c.sgfsr) << "PF in SMMU_sGFSR";
        EXPECT_EQ(r.bank_reg(6, kFSR) & 0xFFu, c.fsr) << "PF in the bank (FORMAT above the fault bits)";
        if (c.fsr) {
            // Read only when the bank recorded a fault, since the syndrome describes nothing
            // otherwise. The RW64 bank reports level 0 and the 32-bit one level 1.
            EXPECT_EQ(r.bank_reg(6, 0x68) & 3u, c.plvl) << "SMMU_CBn_FSYNR0.PLVL";
        }
    }
}

// The bank's restricted syndrome names the stream and the SSD index the fetch came with, as every
// other context fault of the transaction does.
TEST(SMMUv2ModelFlow, ASifFaultInABankRecordsTheStreamAndItsSsdIndex) {
    product_choice_t c = dma_rig_t::choice();
    // Turns on the SSD table with eight indexes, so the caller's index is looked up in SMMU_SSDR0
    // to find the security state.
    c.idr1 |= (1u << 12) | (3u << 8);  // SSDTP, NUMSSDNDXB 3
    dma_rig_t r(c);
    r.secure_reg(4 * uint32_t(r.model->page_size()), 0);  // SMMU_SSDR0: every index Secure
    invalidate_groups(r);
    // The low byte puts the first Secure bank at 4, the next byte leaves no group to the
    // Non-secure side and bit 26 sets SIF. The other bits of SMMU_sCR1 are kept.
    r.secure_reg(4, (r.secure_reg(4) & ~0xFFFFu) | 4 | (1u << 26));  // banks from 4 Secure, SIF
    r.steer(6);
    r.program_bank(6, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 3u << 28);  // MMU off, NSCFG Non-secure
    r.bank_reg(6, kFSR, 0xFFFFFFFF);
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::INSTRUCTION;
    uint64_t address = 0x1010;
    ACE::ace_operation_t op = ACE::ReadOnce;
    uint32_t flags = 0;
    // Passes index 5 rather than the kSsdSecure constant, so the syndrome has a distinct number to
    // show.
    r.model->ask_for_translation(0, &a, &address, false, op, kStream, 5, &flags, nullptr);
    ASSERT_EQ(flags >> 24, uint32_t(ts_permission_fault_by_context_sif_violation));
    EXPECT_EQ(r.bank_reg(6, kFSR) & 0xFFu, 1u << 3) << "PF";
    // The registers lie 0x400 into page 1, four bytes a bank, which puts bank 6 at 0x418. With
    // stream 3 the expected value is 0x50003.
    EXPECT_EQ(r.secure_reg(uint32_t(r.model->page_size()) + 0x400 + 4 * 6), (5u << 16) | kStream)
        << "SMMU_CBFRSYNRA6: SSD index and stream";
}

// ---- observers ----

struct context_seen_t : context_observer_if {
    std::vector<std::vector<uint32_t>> calls;
    // Keeps each call as one row, so both the number of selections and their order can be compared
    // at once.
    void context_bank_selected(uint32_t cbar, uint32_t index, uint32_t stage2) override {
        calls.push_back({cbar, index, stage2});
    }
};

TEST(SMMUv2ModelFlow, AContextObserverHearsTheBankEachTransactionSelects) {
    dma_rig_t r;
    r.build_tables();
    context_seen_t seen;
    r.model->add_context_observer(&seen);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1010, 1));
    r.steer(5);
    r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
    r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1238, 2));
    r.steer(1u << 16);
    ASSERT_TRUE(r.dma_write(0x5010, 3));
    // 0xFFFFFFFF stands in the third place when the bank has no second stage. In the nested row,
    // 0x30200 holds the same bank 2 in its bits 8 and up that the third value gives.
    EXPECT_EQ(seen.calls, (std::vector<std::vector<uint32_t>>{{0x1F300, 4, 0xFFFFFFFF}, {0x30200, 5, 2}}))
        << "a bypass selects no bank";
}

struct fsr_heard_t : notify_fsr_changed_if {
    std::string name;
    // Shared by both listeners, so one list shows the order between them. It has no default and
    // must be set before the listener is added to the model.
    std::vector<std::string>* heard;
    dma_rig_t* rig = nullptr;
    // The old value comes before the new one here, while global_fsr_changed passes the new one
    // first. Both write "old->new" into the list, so the arguments must not be swapped when one is
    // copied from the other.
    void fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) override {
        heard->push_back(name + " cb" + std::to_string(bank) + " " + std::to_string(old_fsr) + "->" +
                         std::to_string(new_fsr));
        // A listener may access registers: they run nested; its read is not traced, its write is.
        if (rig && old_fsr == 0) {
            rig->bank_reg(bank, kFSR);
            rig->bank_reg(bank, kCONTEXTIDR, 0x42);
        }
    }
    void global_fsr_changed(bool ns, uint32_t new_gfsr, uint32_t old_gfsr) override {
        heard->push_back(name + (ns ? " gfsr " : " sgfsr ") + std::to_string(old_gfsr) + "->" +
                         std::to_string(new_gfsr));
    }
};

TEST(SMMUv2ModelFlow, FsrListenersHearEveryFaultStatusChangeInTheOrderTheyCame) {
    // The listeners outlive the model: its teardown's reset is heard too.
    std::vector<std::string> heard;
    fsr_heard_t first, second;
    dma_rig_t r;
    r.build_tables();
    // Only the first listener gets a rig and so makes register accesses from inside the callback.
    // The second must still hear the same change after it.
    first.name = "first", first.heard = &heard, first.rig = &r;
    second.name = "second", second.heard = &heard;
    r.model->add_fsr_listener(&first);
    r.model->add_fsr_listener(&second);
    vp_testing::TraceListener reads;
    reads.listen(r.model->accessor.register_read);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    vp_testing::TraceListener writes;
    // Added after the bank is programmed, so the set-up writes are not counted and the listener's
    // own write is the single event.
    writes.listen(r.model->accessor.register_write);
    r.dma_write(0x2010, 1);  // TF
    EXPECT_EQ(reads.events.size(), 0u) << "the listener's read runs nested";
    ASSERT_EQ(writes.events.size(), 1u) << "the listener's write is traced";
    // The trace gives the full address: the base of bank 4 plus 0x34.
    EXPECT_EQ(writes.events[0][2], std::to_string(r.model->context_bank_address(4) + kCONTEXTIDR)) << "address";
    // Writing 2 clears the translation fault bit, which the listeners hear as "2->0". The old
    // value is not 0 then, so the first listener makes no accesses this time.
    r.bank_reg(4, kFSR, 2);
    r.steer(2u << 16);
    r.dma_write(0x5010, 1);  // an invalid context fault
    r.reg(kGFSR, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"first cb4 0->2", "second cb4 0->2", "first cb4 2->0", "second cb4 2->0",
                                               "first gfsr 0->1", "second gfsr 0->1", "first gfsr 1->0",
                                               "second gfsr 1->0"}));
    // The rig's buses go before the model does.
    first.rig = nullptr;
}

struct ssd_seen_t : stream_observer_if {
    std::vector<std::pair<uint32_t, uint32_t>> words;
    void ssd_word_read(uint32_t w, uint32_t value) override { words.emplace_back(w, value); }
};

TEST(SMMUv2ModelFlow, AStreamObserverHearsTheSsdWordOfEachTransaction) {
    product_choice_t c = dma_rig_t::choice();
    c.idr1 |= (1u << 12) | (3u << 8);  // SSDTP, eight SSD indexes
    // One bit for each index, set for Non-secure. 0xF0 makes indexes 4 to 7 Non-secure, so of the
    // two used below 5 is Non-secure and 2 is Secure.
    c.ssdr_reset = 0xF0;
    dma_rig_t r(c);
    ssd_seen_t seen;
    r.model->add_stream_observer(&seen);
    r.reg(0, kCLIENTPD);
    // The two transactions belong to different worlds, so both control registers are set to
    // bypass.
    r.secure_reg(0, kCLIENTPD);
    for (uint32_t ssd : {5u, 2u}) {
        r.ssd = ssd;
        r.dma_write(0x5010 + 0x1000 * ssd, ssd);  // a page of its own: no cached route
    }
    ASSERT_EQ(seen.words.size(), 2u);
    // Indexes 5 and 2 share word 0, as one word holds 32 bits, yet each transaction reports its
    // own read of it.
    EXPECT_EQ(seen.words[0], std::make_pair(0u, r.model->ssdr.read_word(0)));
    EXPECT_EQ(seen.words[1].first, 0u);
}

// A route rests on the SMMU_SSDRn word its security state came from: software moving the index
// to the other world drops it, and the next access is translated in its new world.
TEST(SMMUv2ModelFlow, ARouteRestsOnItsSsdWord) {
    product_choice_t c = dma_rig_t::choice();
    c.idr1 |= (1u << 12) | (3u << 8);  // SSDTP, eight SSD indexes
    c.ssdr_reset = 0xF0;               // indexes 4 to 7 Non-secure
    dma_rig_t r(c);
    r.reg(0, kCLIENTPD);
    r.secure_reg(0, kCLIENTPD);
    r.ssd = 5;
    vp_testing::TraceListener final_records;
    final_records.listen(r.model->smmu_final_transaction);
    ASSERT_TRUE(r.dma_write(0x5010, 1));
    ASSERT_TRUE(r.dma_write(0x5014, 2));
    ASSERT_EQ(final_records.events.size(), 1u) << "the second access took the cached route";
    // Secure software makes index 5 Secure (SMMU_SSDR0 on page 4).
    r.secure_reg(4 * r.model->page_size(), 0xD0);
    // Still in the page of the first two writes, so a route that was kept would answer it and no
    // second final record would appear.
    ASSERT_TRUE(r.dma_write(0x5018, 3));
    ASSERT_EQ(final_records.events.size(), 2u) << "the route was dropped";
    EXPECT_EQ(final_records.events[1][6], "0") << "ssd_ns: Secure now";
    EXPECT_EQ(final_records.events[1][13], std::to_string(ts_bypassed_by_scr0_clientpd));
}

// ---- the listing ----

// The reviewed list holds the sources in the order the model registers them; the component
// trace lists what was registered (sorted by name, as plugins see it).
TEST(SMMUv2ModelFlow, TheModelRegistersItsSourcesInTheListedOrder) {
    std::ifstream in(vp_testing::sourceDir() + "/devices/smmu/v2/tests/golden/model_trace_source_names.txt");
    std::vector<std::string> listed;
    for (std::string line; std::getline(in, line);)
        listed.push_back(line);
    // Stops here if the list is not complete, before its content is compared. A source added to
    // the model needs a line in the list, and this number and the two counts at the end of the
    // test change with it.
    ASSERT_EQ(listed.size(), 111u);
    std::vector<std::string> order;
    for (const registration_entry_t& e : k_registration_order)
        order.push_back(e.row->name);
    EXPECT_EQ(order, listed) << "the registration order";
    // The cast gives both elements the same type, without which the braced list does not compile.
    // A null stands for the variable being unset.
    for (const char* internal : {"1", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(internal ? "QEV_SMMU_INTERNAL" : "plain");
        if (internal)
            setenv("QEV_SMMU_INTERNAL", internal, 1);
        else
            unsetenv("QEV_SMMU_INTERNAL");
        // The rig is built while the variable has the value of this round and the variable is
        // removed right after, so nothing later in the process inherits it.
        dma_rig_t r;
        unsetenv("QEV_SMMU_INTERNAL");
        std::vector<std::string> want;
        // Without the variable the two internals_ sources are not registered, which leaves 109 of
        // the 111.
        for (const std::string& n : listed)
            if (internal || (n != "internals_replay_transaction" && n != "internals_trace_replay_notification"))
                want.push_back(n);
        // The list is in registration order and the component trace is sorted by name, so the
        // expected names are sorted before the two are compared.
        std::sort(want.begin(), want.end());
        std::vector<std::string> got;
        for (uint32_t i = 0; i < r.trace.getNumOfTraceSources(); ++i)
            got.push_back(r.trace.getTraceSource(i)->getName());
        EXPECT_EQ(got.size(), internal ? 111u : 109u);
        EXPECT_EQ(got, want);
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
