// Walk and range faults as software and trace plugins see them, through the rig's ports: each
// fault's own context-bank record and the context fault it leaves, read back through the
// register port, in the bank that owns the failing stage (a nested transaction's stage-2 bank
// for its stage 2), with the syndrome of that stage.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kFAR = 0x60, kFSYNR0 = 0x68, kIPAFAR = 0x70;
constexpr uint32_t kDebug = 1u << 18;
constexpr uint32_t kEPD0 = 1u << 7;
// SMMU_CBn_FSYNR0: S1CBNDX of bank 5 and NESTED; WNR for the rig's writes; PTWF; S1PTWF.
constexpr uint32_t kS1cbndx5 = (5u << 16) | (1u << 2), kWNR = 1u << 4, kPTWF = 1u << 10, kS1PTWF = 1u << 3;
// A 32-bit long-descriptor bank's TTBCR: EAE, write-back walks.
constexpr uint32_t kTtbcrLong = 0x80000000u | (1u << 8) | (1u << 10);
// The stage-2 descriptor attributes of the rig's tables: read/write, Normal write-back.
constexpr uint64_t kS2Page = 3 | (3u << 6) | (0xFu << 2) | kISH;

// Every source a fault report fires, and the two records of the bank's fault recording.
const char* const kFaultSources[] = {
    "v7sd_walk_process_is_disabled", "v7sd_descriptor_fetch_failed", "v7sd_descriptor_faults",
    "v7sd_access_fault", "ld_walk_process_is_disabled", "ld_stage1_non_hyp_no_ttbr_match",
    "ld_ipa_out_of_range", "ld_ipa_out_of_range_for_st1ptw_st2_mmu_off", "ld_hyp_mode_address_out_of_range",
    "ld_descriptor_fetch_failed", "ld_descriptor_invalid", "ld_last_level_descriptor_does_not_encode_a_page",
    "ld_access_fault", "ld_st2_produced_any_device_memory_for_st1ptw", "ld_st2_s1ptw_has_no_access_rights",
    "invalid_address_range", "ld_misprogramming_fault_trace", "add_ns_context_fault", "add_s_context_fault",
    "vexa64_TranslationFault_input_address_out_of_range", "vexa64_AddressSizeFault_in_final_block_address_trace",
    "vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent",
    "vexa64_AddressSizeFault_base_address_out_of_range", "vexa64_AddressSizeFault_in_table_descriptor",
    "vexa64_TranslationFault_as_block_too_large"};

// The records of the fault sources in the order a plugin receives them.
struct fault_log_t : source_log_t {
    explicit fault_log_t(dma_rig_t& r) {
        for (const char* name : kFaultSources)
            listen(r, {name});
    }
};

struct record_t {
    const char* source;
    std::vector<uint64_t> fields;  // every field, in order
};

// The bank's record as add_ns_context_fault carries it: FSR, FSYNR0, FSYNR1, CBFRSYNRA, FAR,
// IPAFAR, going_to_be_lost. The SSD index of a transaction without an SSD table is 0xFFFE.
record_t ns_record(unsigned bank, uint32_t fsr, uint32_t fsynr0, uint64_t far, uint64_t ipafar) {
    return {"add_ns_context_fault", {bank, fsr, fsynr0, 0, 0x7FFE0000u | kStream, far, ipafar, 0}};
}

// SMMU_CBn_FSR as read, without its Format field (the bank's descriptor format).
uint32_t fault_status(dma_rig_t& r, unsigned bank) { return r.bank_reg(bank, kFSR) & ~0x600u; }

uint64_t bank_reg64(dma_rig_t& r, unsigned bank, uint32_t offset) {
    return r.bank_reg(bank, offset) | (uint64_t(r.bank_reg(bank, offset + 4)) << 32);
}

// A stage-2 bank's tables for a nested bank: the stage-1 tables' pages (0x10000 to 0x12FFF) map
// onto themselves page by page; IPA 0x40000 by `ipa_0x40000` (0 leaves it invalid).
void nested_stage2_tables(dma_rig_t& r, uint64_t ipa_0x40000) {
    r.put64(0x68000, 0x69000 | 3);
    r.put64(0x69000, 0x6A000 | 3);
    for (uint64_t page : {0x10, 0x11, 0x12})
        r.put64(0x6A000 + page * 8, (page << 12) | kS2Page | kAF);
    r.put64(0x6A000 + 0x40 * 8, ipa_0x40000);
}

// Bank 5 nested over stage-2 bank 2, stage 1 over the rig's 64-bit tables (VA 0x1000 -> IPA 0x40000).
void nested_pair(dma_rig_t& r, uint64_t ipa_0x40000, uint32_t stage2_sctlr = kM) {
    r.steer(5);
    nested_stage2_tables(r, ipa_0x40000);
    r.program_bank(2, 0, 1, kVtcr, 0, 0x68000, stage2_sctlr);
    r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
}

struct fault_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
    uint32_t state;
    unsigned bank;  // the bank that records the fault
    uint32_t fsr;
    uint64_t far, ipafar;
    uint32_t fsynr0;
    std::vector<record_t> records;
    std::vector<unsigned> untouched = {};  // banks the fault leaves without a record
    product_choice_t choice = dma_rig_t::choice();
};

product_choice_t oas_32_bits() {
    product_choice_t c = dma_rig_t::choice();
    c.idr2 = (c.idr2 & ~0xF0u);  // OAS 32 bits, IAS and UBS 48
    return c;
}

TEST(SMMUv2FaultReports, EachWalkFaultFiresItsOwnRecordAndFaultsTheBankOfItsStage) {
    const fault_case_t cases[] = {
        {"nested, stage 2 meets an invalid descriptor: the stage-2 bank, FAR the input, IPAFAR the IPA",
         [](dma_rig_t& r) { nested_pair(r, 0); }, 0x1010, ts_page_walk_failed_for_st2_translation, 2, 0x2, 0x1010,
         0x40010, kS1cbndx5 | kWNR | 3,
         {{"ld_descriptor_invalid", {5, 3, 2, 0x6A200, 0x6A200, 1}},
          ns_record(2, 0x2, kS1cbndx5 | kWNR | 3, 0x1010, 0x40010)},
         {5}},
        {"stage 2 only, an invalid descriptor: FAR and IPAFAR the IPA, no S1CBNDX",
         [](dma_rig_t& r) {
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
         },
         0x2010, ts_page_walk_failed_for_st2_translation, 1, 0x2, 0x2010, 0x2010, kWNR | 3,
         {{"ld_descriptor_invalid", {1, 3, 2, 0x63010, 0x63010, 1}}, ns_record(1, 0x2, kWNR | 3, 0x2010, 0x2010)}},
        {"nested, stage 2 without the access flag",
         [](dma_rig_t& r) { nested_pair(r, 0x40000 | kS2Page); }, 0x1010, ts_page_walk_failed_for_st2_translation,
         2, 0x4, 0x1010, 0x40010, kS1cbndx5 | kWNR | 3,
         {{"ld_access_fault", {5, 3, 2, 0x40010, 1}}, ns_record(2, 0x4, kS1cbndx5 | kWNR | 3, 0x1010, 0x40010)},
         {5}},
        {"nested, a stage-1 table read that stage 2 cannot translate: S1PTWF, IPAFAR the table's IPA",
         [](dma_rig_t& r) {
             nested_pair(r, 0x40000 | kS2Page | kAF);
             r.put64(0x6A000 + 0x11 * 8, 0);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 2, 0x2, 0x1010, 0x11000, kS1cbndx5 | kWNR | kS1PTWF | 3,
         {{"ld_descriptor_invalid", {5, 3, 2, 0x6A088, 0x6A088, 1}},
          ns_record(2, 0x2, kS1cbndx5 | kWNR | kS1PTWF | 3, 0x1010, 0x11000)},
         {5}},
        {"nested, stage 2 refuses to read a stage-1 table: PF in the stage-2 bank with S1PTWF",
         [](dma_rig_t& r) {
             nested_pair(r, 0x40000 | kS2Page | kAF);
             r.put64(0x6A000 + 0x11 * 8, 0x11000 | (kS2Page & ~uint64_t(3u << 6)) | kAF);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 2, 0x8, 0x1010, 0x11000, kS1cbndx5 | kWNR | kS1PTWF | 3,
         {{"ld_st2_s1ptw_has_no_access_rights", {5, 3, 0x11000}},
          ns_record(2, 0x8, kS1cbndx5 | kWNR | kS1PTWF | 3, 0x1010, 0x11000)},
         {5}},
        {"64-bit, an address sign-extended into TTBR1's disabled range: TF at level 0",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(5, 0x10000, 1, kTtbcr64, kTtbcr2 | (2u << 15), 0x10000);
         },
         0x8000001000ull, ts_page_walk_failed_for_st1_translation, 5, 0x2, 0x8000001000ull, 0, kWNR,
         {{"vexa64_TranslationFault_input_address_out_of_range", {5, 1, 0xFFFFFF8000001000ull, 1}},
          ns_record(5, 0x2, kWNR, 0x8000001000ull, 0)}},
        {"32-bit long descriptors, TTBR0 beyond 40 bits: a misprogramming, ASF without PLVL",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(5, 0x10000, 0, kTtbcrLong, 0, 0x10000020000ull);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 5, 0x80, 0x1010, 0, kWNR,
         {{"ld_misprogramming_fault_trace", {5, 0x1010, 1, 5}}, ns_record(5, 0x80, kWNR, 0x1010, 0)}},
        {"short descriptors, the level-2 table read fails: EF, PLVL 2, PTWF",
         [](dma_rig_t& r) {
             r.steer(6);
             r.put32(0x30000 + 8, uint32_t(kRam) | 1);
             r.program_bank(6, 0x10000, 0, 0, 0, 0x30000);
         },
         0x00200010, ts_page_walk_failed_for_st1_translation, 6, 0x10, 0x00200010, 0, kPTWF | kWNR | 2,
         {{"v7sd_descriptor_fetch_failed", {6, 2, kRam, kRam, 1}},
          ns_record(6, 0x10, kPTWF | kWNR | 2, 0x00200010, 0)}},
        {"64-bit, the walk's table read fails: EF, PTWF, the level of the read",
         [](dma_rig_t& r) {
             r.steer(4);
             r.put64(0x11000, kRam | 3);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 4, 0x10, 0x1010, 0, kPTWF | kWNR | 3,
         {{"ld_descriptor_fetch_failed", {4, 3, 1, kRam + 8, kRam + 8, 1}}, ns_record(4, 0x10, kPTWF | kWNR | 3, 0x1010, 0)}},
        {"a 32-bit stage 1 above 32 bits: an input range check, TF",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(5, 0x10000, 0, kTtbcrLong, 0, 0x20000);
         },
         0x100001000ull, ts_invalid_input_address_range, 5, 0x2, 0x100001000ull, 0, kWNR | 1,
         {{"invalid_address_range", {5, 0x100001000ull, 64}}, ns_record(5, 0x2, kWNR | 1, 0x100001000ull, 0)}},
        {"nested, the IPA beyond the output size with stage 2 off: ASF in the stage-2 bank, IPAFAR the IPA",
         [](dma_rig_t& r) {
             r.steer(5);
             r.put64(0x22000 + 8, 0x100050000ull | 3 | kAF | kISH | kAP1);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x68000, 0);
             r.program_bank(5, 0x30000 | (2u << 8), 0, kTtbcrLong, 0, 0x20000);
         },
         0x1010, ts_invalid_output_address_range, 2, 0x80, 0x1010, 0x100050010ull, kS1cbndx5 | kWNR,
         {{"invalid_address_range", {2, 0x100050010ull, 140}},
          ns_record(2, 0x80, kS1cbndx5 | kWNR, 0x1010, 0x100050010ull)},
         {5},
         oas_32_bits()},
        {"64-bit hypervisor context with its walks disabled: PLVL 0",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000 | (1u << 10), 1, kTtbcr64 | kEPD0, kTtbcr2, 0x10000);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 4, 0x2, 0x1010, 0, kWNR | (1u << 5),
         {{"ld_walk_process_is_disabled", {4, 1, 0, 0x1010, 1}}, ns_record(4, 0x2, kWNR | (1u << 5), 0x1010, 0)}},
        {"32-bit long descriptors with TTBR0's walks disabled: PLVL 1",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(5, 0x10000, 0, kTtbcrLong | kEPD0, 0, 0x20000);
         },
         0x1010, ts_page_walk_failed_for_st1_translation, 5, 0x2, 0x1010, 0, kWNR | 1,
         {{"ld_walk_process_is_disabled", {5, 1, 0, 0x1010, 1}}, ns_record(5, 0x2, kWNR | 1, 0x1010, 0)}},
    };
    for (const fault_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r(c.choice);
        r.build_tables();
        invalidate_groups(r);
        c.program(r);
        fault_log_t log(r);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        EXPECT_TRUE(r.dma_write(c.va, 1)) << "CFRE clear: the fault is answered OK";
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(ends.events[0][13], std::to_string(c.state)) << "the state the flow ends in";
        EXPECT_EQ(fault_status(r, c.bank), c.fsr) << "FSR";
        EXPECT_EQ(bank_reg64(r, c.bank, kFAR), c.far) << "FAR";
        // IPAFAR's page offset reads as FAR's.
        EXPECT_EQ(bank_reg64(r, c.bank, kIPAFAR), (c.ipafar & ~uint64_t(0xFFF)) | (c.far & 0xFFF)) << "IPAFAR";
        EXPECT_EQ(r.bank_reg(c.bank, kFSYNR0), c.fsynr0) << "FSYNR0";
        for (unsigned b : c.untouched)
            EXPECT_EQ(fault_status(r, b), 0u) << "bank " << b << " records nothing";
        ASSERT_EQ(log.events.size(), c.records.size()) << log.names();
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(log.events[i].source, c.records[i].source);
            ASSERT_EQ(log.events[i].fields.size(), c.records[i].fields.size()) << log.events[i].source;
            for (std::size_t f = 0; f < c.records[i].fields.size(); ++f)
                EXPECT_EQ(log.events[i].fields[f], std::to_string(c.records[i].fields[f]))
                    << log.events[i].source << " field " << f;
        }
    }
}

// A walk fault of an attempt that is replayed reaches a plugin once, and is recorded once.
TEST(SMMUv2FaultReports, AReplayedWalkFaultIsRecordedAndHeardOnce) {
    dma_rig_t r;
    r.build_tables();
    invalidate_groups(r);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.walk.yield_ticks = 3;
    fault_log_t log(r);
    r.spawn([&](fiber_t* f) {
        r.walk.fiber = f;
        r.dma_write(0x2044, 1);
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(1, f);  // the device fiber now waits in its first table read
        r.reg(kGFSR, 0xFFFFFFFF);
    });
    r.run();
    EXPECT_EQ(r.model->replays(), 1u);
    EXPECT_EQ(log.names(), "ld_descriptor_invalid add_ns_context_fault");
    EXPECT_EQ(fault_status(r, 4), 0x2u);
    EXPECT_EQ(r.bank_reg(4, kFSYNR0), kWNR | 3);
}

// A debug transaction's fault writes no register and, for the reports that say so, fires no
// record; its answer follows the CFRE of the bank whose stage faulted.
TEST(SMMUv2FaultReports, ADebugTransactionsStage2AccessFaultIsOnlyMarkedAtStage2) {
    for (bool stage2_cfre : {false, true}) {
        SCOPED_TRACE(stage2_cfre ? "stage-2 bank CFRE set" : "stage-2 bank CFRE clear");
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        nested_pair(r, 0x40000 | kS2Page, kM | (stage2_cfre ? kCFRE : 0));
        fault_log_t log(r);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        // A debugger's look through the ACE-Lite entry: the device port's accesses are never debug ones.
        pv::TransactionAttributes a;
        a.attributeWord = kDebug;
        uint64_t address = 0x1010;
        ACE::ace_operation_t op = ACE::WriteNoSnoop;
        const smmu_t::translation_answer_t answer =
            r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr, nullptr);
        EXPECT_EQ(answer.response, stage2_cfre ? 2u : 1u) << "answered by the stage-2 bank's CFRE";
        EXPECT_EQ(log.events.size(), 0u) << log.names();
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(ends.events[0][13], std::to_string(ts_page_walk_failed_for_st2_translation));
        for (unsigned b : {2u, 5u})
            EXPECT_EQ(fault_status(r, b), 0u) << "bank " << b;
        // The same access, not a debug one: the record and the fault.
        EXPECT_EQ(r.dma_write(0x1010, 1), !stage2_cfre);
        EXPECT_EQ(fault_status(r, 2), 0x4u);
        EXPECT_EQ(log.events.size(), 2u) << log.names();
    }
}

// A stage-2 fault of a nested transaction stalls the stage-2 bank: a resume there ends it.
TEST(SMMUv2FaultReports, ANestedStage2FaultStallsTheStage2BankUntilItIsResumed) {
    dma_rig_t r;
    r.build_tables();
    invalidate_groups(r);
    nested_pair(r, 0, kM | kCFCFG | kCFRE);
    bool answered = false, ok = true;
    r.spawn([&](fiber_t*) {
        ok = r.dma_write(0x1010, 1);
        answered = true;
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(2, f);
        EXPECT_FALSE(answered) << "stalled";
        EXPECT_EQ(fault_status(r, 2), 0x40000002u) << "SS and TF in the stage-2 bank";
        EXPECT_EQ(fault_status(r, 5), 0u);
        r.bank_reg(2, kFSR, r.bank_reg(2, kFSR));  // software clears the fault, then terminates it
        r.bank_reg(2, kRESUME, 1);
    });
    r.run();
    EXPECT_TRUE(answered) << "the resume in the stage-2 bank ended the stall";
    EXPECT_FALSE(ok) << "terminated under the stage-2 bank's CFRE";
}

struct reserved_case_t {
    const char* what;
    bool secure;
};

// The stage-2 stand-in of a TYPE 1 bank meets a reserved BPSHCFG set to fault: no context fault
// register is written; SMMU_GFSR (or SMMU_sGFSR for a Secure transaction) records ICF.
TEST(SMMUv2FaultReports, AReservedEncodingOfATypeOneBanksStage2IsAnInvalidContextFault) {
    const reserved_case_t cases[] = {{"Non-secure", false}, {"Secure", true}};
    for (const reserved_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = 7;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        const unsigned bank = c.secure ? 6 : 4;
        if (c.secure) {
            // Banks from 4 and every stream mapping group Secure.
            r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFFFFu) | 4);
            r.ssd = smmu_t::kSsdSecure;
        }
        r.steer(bank);
        r.program_bank(bank, 0x10000 | (0xFu << 12), 1, kTtbcr64, kTtbcr2, 0x10000);
        fault_log_t log(r);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        r.dma_write(0x1010, 1);
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(ends.events[0][13], std::to_string(ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2));
        EXPECT_EQ(r.reg(kGFSR), c.secure ? 0u : 1u) << "SMMU_GFSR";
        EXPECT_EQ(r.secure_reg(kGFSR), c.secure ? 1u : 0u) << "SMMU_sGFSR";
        EXPECT_EQ(r.bank(bank).fsr.get(), 0u) << "no context fault";
        EXPECT_EQ(log.events.size(), 0u) << log.names();
    }
}

// A reserved encoding set to fault in the stage-2 bank of a nested pair (SCTLR.RACFG 1, stage 2
// with its MMU off, the earlier architecture): a translation fault of the stage-2 bank, in the
// nested pair's own state.
TEST(SMMUv2FaultReports, ANestedPairsStage2ReservedEncodingFaultsItsStage2Bank) {
    product_choice_t choice = dma_rig_t::choice();
    choice.kind = 7;
    dma_rig_t r(choice);
    r.build_tables();
    invalidate_groups(r);
    r.steer(5);
    r.program_bank(2, 0, 0, kVtcr, 0, 0x68000, 1u << 24);
    r.program_bank(5, 0x30000 | (2u << 8), 0, kTtbcrLong, 0, 0x20000);
    fault_log_t log(r);
    vp_testing::TraceListener ends;
    ends.listen(r.model->smmu_final_transaction);
    r.dma_write(0x1010, 1);
    ASSERT_EQ(ends.events.size(), 1u);
    EXPECT_EQ(ends.events[0][13], std::to_string(ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2));
    EXPECT_EQ(fault_status(r, 2), 0x2u);
    EXPECT_EQ(fault_status(r, 5), 0u);
    EXPECT_EQ(bank_reg64(r, 2, kFAR), 0x1010u);
    // PLVL 1: the stage-2 bank reads 32-bit tables; NESTED is not kept by the earlier architecture.
    EXPECT_EQ(r.bank_reg(2, kFSYNR0), (5u << 16) | kWNR | 1);
    ASSERT_EQ(log.names(), "add_ns_context_fault");
    EXPECT_EQ(log.events[0].fields.at(2), std::to_string(kS1cbndx5 | kWNR | 1)) << "FSYNR0 as recorded";
}

// A nested pair's stage-2 access flag is the stage-2 bank's to disable: its SCTLR.AFFD decides
// whether a stage-2 page without the flag faults, whatever the nested bank's AFFD says.
TEST(SMMUv2FaultReports, ANestedPairsStage2AccessFlagFollowsTheStage2BanksAffd) {
    constexpr uint32_t kAFFD = 1u << 3;
    const struct {
        uint32_t nested_sctlr, stage2_sctlr;
        bool faults;
    } cases[] = {
        {kM, kM, true},
        {kM | kAFFD, kM, true},
        {kM, kM | kAFFD, false},
        {kM | kAFFD, kM | kAFFD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("nested SCTLR " + std::to_string(c.nested_sctlr) + ", stage-2 SCTLR " +
                     std::to_string(c.stage2_sctlr));
        dma_rig_t r;
        r.build_tables();
        nested_pair(r, 0x40000 | kS2Page, c.stage2_sctlr);
        r.bank_reg(5, kSCTLR, c.nested_sctlr);
        r.put32(0x40010, 0);
        r.dma_write(0x1010, 0x5A5A);
        EXPECT_EQ(fault_status(r, 2), c.faults ? 0x4u : 0u) << "SMMU_CBn_FSR.AFF of the stage-2 bank";
        EXPECT_EQ(fault_status(r, 5), 0u);
        EXPECT_EQ(r.get32(0x40010), c.faults ? 0u : 0x5A5Au);
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
