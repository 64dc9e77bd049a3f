// DMA through the SMMUv2 model on the real scheduler, through the rig's bus ports: translation
// by each table format, global and context faults with their registers and pins, DVM
// invalidation, refused wrapper input, and fibers that replay, abort or stall.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <utility>

#include "kernel/model_rig.h"
#include "smmu/random.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

// ---- translation: the data lands at the PA ----

struct translation_case_t {
    const char* what;
    // Runs once the rig's tables are built and before the first access, so a case may point its
    // bank at them and may also change the rig's stream id.
    std::function<void(dma_rig_t&)> program;
    // The low 12 bits of both agree, since the tables map 4 KiB pages: 0x1234 goes to 0x40234. In
    // the rows that bypass translation the two are equal.
    uint64_t va, pa;
    // Descriptor reads counted over the write and the read back together. The read back finds what
    // the write left behind, so the number is that of a single walk, and 0 where no walk is
    // needed.
    unsigned table_reads;
};

// Each case writes through the device port, looks at physical memory behind the model, then reads
// back through the device port, so a wrong mapping can't be hidden by the same error in both
// directions.
TEST(SMMUv2ModelDma, TheDataLandsWhereSoftwareProgrammedIt) {
    const translation_case_t cases[] = {
        {"SMMU_CR0.CLIENTPD bypass", [](dma_rig_t& r) { r.reg(0, kCLIENTPD); }, 0x5010, 0x5010, 0},
        {"S2CR bypass", [](dma_rig_t& r) { r.steer(1u << 16); }, 0x6020, 0x6020, 0},
        {"unmatched stream, USFCFG clear", [](dma_rig_t& r) { r.steer(1u << 16), r.stream_id = 9; }, 0x7030, 0x7030, 0},
        {"stage 1 over 64-bit tables",
         [](dma_rig_t& r) {
             // The value is an S2CR: bits 17:16 clear mean translation by the bank in the low
             // bits, while 1, 2 and 3 in that field are the bypass, fault and reserved types the
             // other tests steer to.
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1234, 0x40234, 3},
        {"stage 1 over long-descriptor tables",
         [](dma_rig_t& r) {
             // A 32-bit bank (third argument 0) whose TTBCR has bit 31, EAE, set walks long
             // descriptors. The table base has to match that format: 0x20000 holds the
             // long-descriptor tables and 0x30000 the short ones.
             r.steer(5);
             r.program_bank(5, 0x10000, 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000);
         },
         0x1abc, 0x50abc, 3},
        {"stage 1 over short-descriptor tables",
         [](dma_rig_t& r) {
             // With TTBCR 0 the same kind of bank walks short descriptors, which takes two reads
             // instead of three. The page offset is kept as before: 0x2344 lands at 0x70344.
             r.steer(6);
             r.program_bank(6, 0x10000, 0, 0, 0, 0x30000);
         },
         0x2344, 0x70344, 2},
        {"stage 2 only",
         [](dma_rig_t& r) {
             // A CBAR of 0 makes the bank stage 2 only, so its translation control is the stage-2
             // value and its base is a stage-2 table. Giving it a stage-1 base here would walk the
             // wrong tables.
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
         },
         0x3124, 0x80124, 3},
        // Each of the three stage-1 table reads takes two stage-2 reads, then the IPA its own two.
        {"nested, stage 2 from bank 2",
         [](dma_rig_t& r) {
             // Type 3 in CBAR bits 17:16 makes bank 5 nested, and the bits from 8 up name bank 2
             // as its second stage. Reads add up to 3 * (2 + 1) + 2 = 11: every stage-1 descriptor
             // costs its own read and two for its address, then the final address costs two more.
             r.steer(5);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1238, 0x40238, 11},
        {"stage-1 bank with its MMU off",
         [](dma_rig_t& r) {
             // The last argument is the bank's SCTLR, here with M clear. The bank is still
             // selected and given a table base, but the address goes through unchanged and no
             // descriptor is read.
             r.steer(7);
             r.program_bank(7, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 0);
         },
         0x9040, 0x9040, 0},
    };
    for (const translation_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case keeps TLB entries, cached routes and the read counter of one
        // case out of the next; the counts checked below start from zero.
        dma_rig_t r;
        r.build_tables();
        c.program(r);
        // Clears the target word first, so the pattern found there afterwards can only come from
        // this write. The pattern holds the page offset, for example 0xD00D0234 for 0x1234.
        r.put32(c.pa, 0);
        ASSERT_TRUE(r.dma_write(c.va, 0xD00D0000 | uint32_t(c.va & 0xFFF)));
        // The device's own success is not enough, because a fault with its abort disabled is
        // answered OK too. The model's recorded answer is 0 only for an access that went through.
        ASSERT_EQ(r.answers.at(0), 0u) << "translated; SMMU_GFSR " << r.reg(kGFSR) << ", FSR of bank 4 "
                                      << r.bank(4).fsr.get();
        EXPECT_EQ(r.get32(c.pa), 0xD00D0000 | uint32_t(c.va & 0xFFF));
        uint32_t back = 0;
        ASSERT_TRUE(r.dev->read32(c.va, &back));
        EXPECT_EQ(back, 0xD00D0000 | uint32_t(c.va & 0xFFF));
        EXPECT_EQ(r.walk.reads, c.table_reads) << "the read decision hits the TLB entry the write filled; walks "
                                               << r.model->walks() << ", decisions " << r.answers.size();
        EXPECT_EQ(r.answers.size(), 2u) << "one decision for the write, one for the read";
    }
}

// SMMU_CBn_FSR.FORMAT names the bank's translation format, after the access it refused as well:
// a Non-secure bank's follows its type and TTBCR.EAE, a Secure bank that is not stage 1 with stage
// 2 bypassed shows the short format whatever its EAE.
TEST(SMMUv2ModelDma, TheFaultStatusFormatFollowsTheBanksRegistersInEitherWorld) {
    // Bit 31 is TTBCR.EAE, which selects the long-descriptor format. A case that sets it must also
    // be given the long-descriptor table base, which is chosen further down from this same bit.
    constexpr uint32_t kEae = 0x80000000 | (1u << 8) | (1u << 10);
    const struct {
        const char* what;
        uint32_t cbar, ttbcr, format;
    } cases[] = {
        {"stage 1, stage 2 faulting, EAE set", 0x20000, kEae, 1},
        {"stage 1, stage 2 faulting, EAE clear", 0x20000, 0, 0},
        {"nested, EAE set", 0x30000 | (7u << 8), kEae, 1},
        {"nested, EAE clear", 0x30000 | (7u << 8), 0, 0},
        {"stage 2 only", 0, 0, 1},
        {"stage 1, stage 2 bypassed, EAE set", 0x10000, kEae, 1},
        {"stage 1, stage 2 bypassed, EAE clear", 0x10000, 0, 0},
    };
    for (const auto& c : cases) {
        // Both worlds run the same CBAR and TTBCR values, so a difference in the result comes from
        // the bank's security alone.
        for (bool secure : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (secure ? ", Secure bank" : ", Non-secure bank"));
            dma_rig_t r;
            r.build_tables();
            // Banks from 5 up are Secure.
            r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFFFFu) | 5);
            // The threshold written to SMMU_SCR1 just above is 5, so bank 6 belongs to the Secure
            // world and bank 4 to the Non-secure one. The assertion on is_non_secure() guards this
            // before anything is concluded from the fault.
            const unsigned bank = secure ? 6 : 4;
            if (secure)
                r.ssd = smmu_t::kSsdSecure;
            r.steer(bank);
            r.program_bank(bank, c.cbar, 0, c.ttbcr, 0, (c.ttbcr & 0x80000000) ? 0x20000 : 0x30000);
            ASSERT_EQ(r.bank(bank).is_non_secure(), !secure);
            // Page 2 of the rig's tables has no valid descriptor, so even a bank that may
            // translate ends in a context fault and leaves an FSR whose FORMAT field can be read.
            // The answer itself is not what is tested.
            r.dma_write(0x2010, 1);
            // CBAR bits 17:16 hold the type. For 0x20000 the type is 2, for 0x30700 it is 3 and
            // for 0 it is 0, so a Secure bank is refused in those cases; 0x10000 gives type 1, the
            // one a Secure bank may use.
            const bool refused = secure && ((c.cbar >> 16) & 3u) != 1;
            // Read through the Secure port in both worlds. A refused Secure bank records its
            // global fault in the Secure copy, and a Non-secure bank, whose fault is a context
            // fault, must leave that copy untouched.
            EXPECT_EQ(r.secure_reg(kGFSR) & 1u, refused ? 1u : 0u) << "SMMU_sGFSR.ICF";
            // FORMAT sits in bits 10:9, hence the shift by 9 and the two-bit mask. A refused bank
            // is expected to show 0 even in the rows whose Non-secure twin shows 1.
            EXPECT_EQ((r.bank_reg(bank, kFSR) >> 9) & 3u, refused ? 0u : c.format) << "SMMU_CBn_FSR.FORMAT";
        }
    }
}

// An earlier product lets a nested bank go on when its second bank is not marked stage 2 only:
// the stage-2 walk is still long-descriptor, read through the second bank's view or, where that
// bank is not marked stage 2 only, the nested bank's, whatever its TYPE and TTBCR.EAE say.
TEST(SMMUv2ModelDma, ANestedBanksStage2WalkIsLongDescriptorWhateverItsSecondBankIsMarked) {
    for (uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE("second bank TYPE " + std::to_string(type));
        product_choice_t choice = dma_rig_t::choice();
        // The architecture kind has to be chosen before the rig is built, because the rig takes
        // the product's choices in its constructor.
        choice.kind = 7;
        dma_rig_t r(choice);
        r.build_tables();
        r.steer(5);
        // Bank 7 may hold stage 1 too; kVtcr leaves EAE clear.
        r.program_bank(7, type << 16, 0, kVtcr, 0, 0x64000);
        // Bank 5 is a 32-bit nested bank with EAE set, so its own walk is long-descriptor as well;
        // its second stage is bank 7, whose type the loop varies. The read count must come out the
        // same for all three types.
        r.program_bank(5, 0x30000 | (7u << 8), 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000);
        r.put32(0x50abc, 0);
        ASSERT_TRUE(r.dma_write(0x1abc, 0xD00D0abc));
        EXPECT_EQ(r.answers.at(0), 0u) << "translated; FSR of bank 5 " << r.bank_reg(5, kFSR);
        EXPECT_EQ(r.get32(0x50abc), 0xD00D0abcu);
        EXPECT_EQ(r.walk.reads, 11u) << "three stage-1 reads of two stage-2 reads each, then the IPA's two";
    }
}

// A decision is kept for its page and reused, so answers grows only when the model is really
// asked. This is what makes a write to SMMU_CR0 observable: without dropping the kept route the
// third write would still follow CLIENTPD.
TEST(SMMUv2ModelDma, AnSmmuCr0WriteDropsTheCachedRoutes) {
    dma_rig_t r;
    r.reg(0, kCLIENTPD);
    ASSERT_TRUE(r.dma_write(0x5010, 1));
    ASSERT_TRUE(r.dma_write(0x5014, 2));
    // Both writes fall in page 0x5000, and the second one used the route the first one obtained,
    // so the model was asked once.
    EXPECT_EQ(r.answers.size(), 1u);
    r.steer(1u << 16);
    r.reg(0, 0);  // S2CR bypass from now on: the route is decided again
    ASSERT_TRUE(r.dma_write(0x5018, 3));
    EXPECT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.get32(0x5018), 3u);
}

// An access holds its own guard: that alone does not make it nested.
TEST(SMMUv2ModelDma, TopLevelRegisterAccessesAreTraced) {
    // The listeners are attached after the rig is built, so the register writes of its
    // construction are not counted and each list holds exactly the one access made here.
    dma_rig_t r;
    vp_testing::TraceListener reads, writes;
    reads.listen(r.model->accessor.register_read);
    writes.listen(r.model->accessor.register_write);
    const uint32_t gfsr = r.reg(kGFSR);
    r.reg(0, kCLIENTPD);
    ASSERT_EQ(reads.events.size(), 1u) << "a top-level read is traced";
    ASSERT_EQ(writes.events.size(), 1u);
    // The value field carries the bytes of the access, low byte first.
    auto bytes = [](uint32_t v) {
        // The text is 13 characters and a terminator, which fits the 16 bytes. A value of
        // 0x12345678 gives "[78 56 34 12]"; the last shift needs no mask since it leaves only the
        // top byte.
        char text[16];
        std::snprintf(text, sizeof text, "[%02x %02x %02x %02x]", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return std::string(text);
    };
    EXPECT_EQ(reads.events[0].back(), bytes(gfsr));
    EXPECT_EQ(writes.events[0].back(), bytes(kCLIENTPD));
}

// An identifier packs the world, the width and the place of a register in one number. A debugger's
// access must agree with what software sees through the port, so each value is compared with a
// port read of the same register.
TEST(SMMUv2ModelDma, ADebuggerReadsAndWritesRegistersByIdentifier) {
    dma_rig_t r;
    r.steer(2u << 16);
    r.dma_write(0x5010, 1);  // a global fault: SMMU_GFSR, SMMU_GFAR
    uint64_t v = 0;
    ASSERT_TRUE(r.model->debug_read(0xC0000048, &v));  // non-secure, page 0, SMMU_GFSR
    EXPECT_EQ(v, r.reg(kGFSR));
    v = 0;
    // The low bits are offset 0x40, SMMU_GFAR, which the fault above filled with the address
    // 0x5010. The 8-byte form returns the full fault address in one access.
    ASSERT_TRUE(r.model->debug_read(0xC1000040, &v)) << "bit 24: an 8-byte access";
    EXPECT_EQ(v, 0x5010u);
    v = 0;
    ASSERT_TRUE(r.model->debug_read(0x40000000, &v)) << "bit 31 clear: the Secure SMMU_sCR0";
    EXPECT_EQ(v, r.secure_reg(0));
    // The write takes its value through a pointer, as the read returns it. Afterwards v still
    // holds the Secure SMMU_sCR0 read before, which is how the last check sees that the Non-secure
    // write left the Secure copy alone.
    uint64_t w = kCLIENTPD;
    ASSERT_TRUE(r.model->debug_write(0xC0000000, &w));
    EXPECT_EQ(r.reg(0), kCLIENTPD);
    EXPECT_EQ(r.secure_reg(0), uint32_t(v)) << "the Secure copy unchanged";
}

struct registration_case_t {
    const char* internal;  // QEV_SMMU_INTERNAL, null when absent
    // The number of trace sources expected in total. Setting the variable adds two sources, so a
    // change to the list of rows has to be matched in both numbers.
    uint32_t count;
};

// Counting sources and counting known rows are two separate checks: equal totals alone would let a
// source with an unlisted name replace a row. The identity checks then make sure a name leads to
// this model's own source and not to another instance.
TEST(SMMUv2ModelDma, TheModelRegistersEveryRowWithItsPartsOwnInstances) {
    for (const registration_case_t& c : {registration_case_t{nullptr, 109}, registration_case_t{"1", 111}}) {
        SCOPED_TRACE(c.internal ? "QEV_SMMU_INTERNAL" : "plain");
        // The variable is set or removed explicitly in both branches, so a value inherited from
        // the shell that runs the tests cannot change the number of sources.
        if (c.internal)
            setenv("QEV_SMMU_INTERNAL", c.internal, 1);
        else
            unsetenv("QEV_SMMU_INTERNAL");
        // A wrapper's model, made by the creator and registered through the interface.
        std::unique_ptr<smmu_if> held{create_smmu()};
        // The interface is what a wrapper holds, while the checks below need the concrete model's
        // members. The cast relies on create_smmu() returning an smmu_t.
        smmu_t& model = static_cast<smmu_t&>(*held);
        mfw::ComponentTrace trace;
        EXPECT_EQ(held->register_trace_sources(trace), static_cast<silence_register_trace_if*>(&model))
            << "the model answers whether register traces are left out";
        // Removed as soon as registration is over, so the later tests of the process do not
        // register the extra sources.
        unsetenv("QEV_SMMU_INTERNAL");
        ASSERT_EQ(trace.getNumOfTraceSources(), c.count);
        // Looks up each row's name in what was registered. The rows that need the variable are
        // found only in the second case, so the sum follows the expected count.
        uint32_t rows = 0;
        for (const registration_entry_t& e : k_registration_order)
            rows += trace.getTraceSourceByName(e.row->name) != nullptr;
        EXPECT_EQ(rows, c.count) << "every source is one of the rows";
        // Compares addresses, not names: a source registered under the right name but belonging to
        // another object would still fail. The cast brings the member to the same base class the
        // lookup returns.
        const auto is_registered = [&](const char* name, auto& source) {
            EXPECT_EQ(trace.getTraceSourceByName(name), static_cast<RZO::v1::TraceSource*>(&source)) << name;
        };
        is_registered("smmu_final_transaction", model.smmu_final_transaction);
        is_registered("add_ns_context_fault", model.banks().add_ns_context_fault);
        is_registered("error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary",
                      model.banks().error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary);
        is_registered("tlb_entry_allocated", model.tlb().tlb_entry_allocated);
        is_registered("smrg_matched", model.stream_mapping_table.smrg_matched);
        is_registered("register_read", model.accessor.register_read);
        is_registered("ats_op_started", model.ats.ats_op_started);
        is_registered("error", static_cast<streams_t::error_trace_t&>(model.model_streams().error));
    }
}

// ---- global faults ----

struct global_fault_case_t {
    const char* what;
    // In the test of the global pin this runs after SMMU_CR0 was first written, so a case that
    // writes SMMU_CR0 itself replaces those bits.
    std::function<void(dma_rig_t&)> program;
    // The status after a single fault: 0x2 for an unidentified stream, 0x1 for a stream whose S2CR
    // faults, 0x8 for a bank the access's world may not use. A second fault adds bit 31 to it.
    uint32_t gfsr;
};

// A global fault of the flow is recorded before the transaction takes its state and its
// faulting-transaction record is fired.
TEST(SMMUv2ModelDma, AGlobalFaultIsRecordedBeforeTheFaultingRecord) {
    const global_fault_case_t cases[] = {
        {"unidentified stream", [](dma_rig_t& r) { r.steer(1u << 16), r.stream_id = 9, r.reg(0, kUSFCFG); }, 0x2},
        {"S2CR fault type", [](dma_rig_t& r) { r.steer(2u << 16); }, 0x1},
        {"S2CR reserved type", [](dma_rig_t& r) { r.steer(3u << 16); }, 0x1},
        {"a nested bank whose stage 2 is Secure",
         [](dma_rig_t& r) {
             // The low byte of SMMU_SCR1 is the number of the first Secure bank. With 8, bank 5
             // stays Non-secure while its second stage, bank 9, is Secure, and that mismatch is
             // the fault.
             r.secure_reg(4, (r.secure_reg(4) & ~0xFFu) | 8);
             r.program_bank(5, 0x30000 | (9u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
             r.steer(5);
         },
         0x8},
    };
    for (const global_fault_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        c.program(r);
        source_log_t log;
        // Attached after the case's programming, and with the Secure source included although no
        // case should fire it: an event from it would show up as an extra name in the order.
        log.listen(r, {"add_ns_global_fault", "add_s_global_fault", "smmu_faulting_transaction"});
        r.dma_write(0x5010, 0x2222);
        std::vector<std::string> order;
        for (const auto& e : log.events)
            order.push_back(e.source);
        // The log keeps the events of all its sources in the order they fired, so one comparison
        // checks the order, the count and that the Secure source stayed silent.
        EXPECT_EQ(order, (std::vector<std::string>{"add_ns_global_fault", "smmu_faulting_transaction"}));
        EXPECT_EQ(r.reg(kGFSR), c.gfsr);
    }
}

// Checks the software's view of a fault from start to end: status, address and stream id read
// back, the interrupt level, the effect of a second fault, and the clearing that lowers the
// interrupt.
TEST(SMMUv2ModelDma, GlobalFaultsReadBackAndRaiseTheGlobalPin) {
    const global_fault_case_t cases[] = {
        {"unidentified stream", [](dma_rig_t& r) { r.steer(1u << 16), r.stream_id = 9, r.reg(0, kUSFCFG | kGFIE); }, 0x2},
        {"S2CR fault type", [](dma_rig_t& r) { r.steer(2u << 16); }, 0x1},
        {"S2CR reserved type", [](dma_rig_t& r) { r.steer(3u << 16); }, 0x1},
        {"a bank of the Secure world",
         [](dma_rig_t& r) {
             // Bank 6 lies above the new limit of 4 and so turns Secure, while the access stays
             // Non-secure. The write must go through the Secure port because it sets up the Secure
             // copy of the register.
             r.secure_reg(4, (r.secure_reg(4) & ~0xFFu) | 4);  // SMMU_SCR1.NSNUMCBO 4
             r.steer(6);
         },
         0x8},
        {"a nested bank whose stage 2 is Secure",
         [](dma_rig_t& r) {
             r.secure_reg(4, (r.secure_reg(4) & ~0xFFu) | 8);
             r.program_bank(5, 0x30000 | (9u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
             r.steer(5);
         },
         0x8},
    };
    for (const global_fault_case_t& c : cases) {
        for (bool gfre : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gfre ? ", GFRE" : ""));
            dma_rig_t r;
            r.reg(0, kGFIE | (gfre ? kGFRE : 0));
            c.program(r);
            // The first case writes the whole of SMMU_CR0 to set USFCFG and would lose GFRE.
            // Reading the register back and adding the bit restores it without disturbing what the
            // case has set.
            if (gfre)
                r.reg(0, r.reg(0) | kGFRE);
            // A known value other than the one the device writes, so that an access leaking
            // through a fault is visible even when it is answered OK.
            r.put32(0x5010, 0x1111);
            EXPECT_EQ(r.dma_write(0x5010, 0x2222), !gfre) << "GFRE clear squashes the abort";
            EXPECT_EQ(r.get32(0x5010), 0x1111u) << "nothing reaches memory";
            EXPECT_EQ(r.reg(kGFSR), c.gfsr);
            EXPECT_EQ(r.reg(kGFAR), 0x5010u);
            // The stream id is in the low 16 bits. For the unidentified stream this reads 9, the
            // id the case gave the device, and for the others the rig's own id.
            EXPECT_EQ(r.reg(kGFSYNR1) & 0xFFFF, r.stream_id);
            EXPECT_TRUE(r.pins.global[1]) << "SMMU_NSgIrpt";
            if (!gfre) {
                // Heard now: the faulted output address is the one an unheard fault had.
                vp_testing::TraceListener final_records;
                // No one listened to this record during the first fault, so the second access
                // tells whether the output address of a faulted transaction is the same fixed
                // value once someone does.
                final_records.listen(r.model->smmu_final_transaction);
                r.dma_write(0x5020, 0x4444);
                ASSERT_EQ(final_records.events.size(), 1u);
                EXPECT_EQ(final_records.events[0][9], std::to_string(kFaultedOutputAddress));
            }
            // A second fault only sets MULTI.
            r.dma_write(0x6010, 0x3333);
            // MULTI is bit 31 and the first fault's cause stays: 0x2 becomes 0x80000002. The
            // causes are not added up, so software still sees the fault it was first interrupted
            // for.
            EXPECT_EQ(r.reg(kGFSR), c.gfsr | 0x80000000u);
            // The status is cleared by writing ones. Writing all ones clears the cause and MULTI
            // together, and with nothing left the interrupt line must fall.
            r.reg(kGFSR, 0xFFFFFFFF);
            EXPECT_EQ(r.reg(kGFSR), 0u);
            EXPECT_FALSE(r.pins.global[1]);
        }
    }
}

// With GFRE clear an ordinary access that faults is answered OK. An exclusive one can't be, since
// OK would tell the master its exclusive access had worked, so it gets an abort under the same
// settings.
TEST(SMMUv2ModelDma, ASquashedExclusiveAnswersExclusiveAbort) {
    dma_rig_t r;
    r.steer(2u << 16);
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::EXCLUSIVE | pv::TransactionAttributes::NON_SECURE;
    r.dev->setTransactionAttributes(a);
    uint32_t v = 0;
    EXPECT_FALSE(r.dev->read32(0x5000, &v)) << "EXCLUSIVEABORT";
    a.attributeWord = pv::TransactionAttributes::NON_SECURE;
    r.dev->setTransactionAttributes(a);
    EXPECT_TRUE(r.dev->read32(0x5000, &v)) << "OK";
    // The answers are in the order of the two reads: the exclusive one aborted, the plain one
    // faulted but answered OK. This shows both faulted, although the device saw two different
    // results.
    EXPECT_EQ(r.answers, (std::vector<uint32_t>{smmu_t::kAborted, smmu_t::kFaultAnsweredOk}));
}

// ---- context faults ----

struct context_fault_case_t {
    const char* what;
    // The page's base address; the test accesses offset 0x10 in it, and the fault address register
    // must hold that full address and not the page.
    uint64_t va;
    uint32_t fsr;
    // The table level of the descriptor that caused the fault, reported in the low two bits of the
    // syndrome.
    uint32_t level;
};

// Follows a context fault through its life: recorded, then blocking later accesses to the bank,
// then let through by HUPCF, and at last cleared by software, after which the bank translates
// again.
TEST(SMMUv2ModelDma, ContextFaultsReadBackWithTheirSyndromeAndPin) {
    const context_fault_case_t cases[] = {
        {"invalid descriptor: translation fault", 0x2000, 0x2, 3},
        {"no access flag: access flag fault", 0x3000, 0x4, 3},
    };
    for (const context_fault_case_t& c : cases) {
        for (bool cfre : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (cfre ? ", CFRE" : ""));
            dma_rig_t r;
            r.build_tables();
            r.steer(4);
            // CFIE raises the bank's interrupt and CFRE decides whether the device gets an abort.
            // The record in the bank's registers must be the same with either setting of CFRE.
            r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFIE | (cfre ? kCFRE : 0));
            EXPECT_EQ(r.dma_write(c.va + 0x10, 0x1234), !cfre);
            EXPECT_EQ(r.bank(4).fsr.get(), c.fsr);
            EXPECT_EQ(r.bank(4).far.get(), c.va + 0x10);
            // The mask 0x13 keeps bit 4, WNR, and the level in bits 1:0. A write that fails at
            // level 3 therefore gives 0x13.
            EXPECT_EQ(r.bank(4).fsynr0.get() & 0x13u, 0x10u | c.level) << "WNR and the level";
            EXPECT_TRUE(r.pins.context[4]);
            // Outstanding, HUPCF clear: the next access faults without a record.
            EXPECT_EQ(r.dma_write(0x1010, 1), !cfre);
            // The access to the good page 0x1000 was refused because of the outstanding fault, yet
            // the status is exactly the first one; had it been recorded, a further bit would be
            // set.
            EXPECT_EQ(r.bank(4).fsr.get(), c.fsr);
            // HUPCF set: later accesses translate while the fault is outstanding.
            r.bank_reg(4, kSCTLR, r.bank_reg(4, kSCTLR) | (1u << 8));
            ASSERT_TRUE(r.dma_write(0x1014, 0x66));
            EXPECT_EQ(r.get32(0x40014), 0x66u);
            // HUPCF is taken away again before the fault is cleared, so the success further down
            // is owed to the cleared status and not to this bit.
            r.bank_reg(4, kSCTLR, r.bank_reg(4, kSCTLR) & ~(1u << 8));
            // Writing the register's own value back clears exactly the bits that were set. The
            // interrupt follows the status and falls at once.
            r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));  // software clears it
            EXPECT_FALSE(r.pins.context[4]);
            ASSERT_TRUE(r.dma_write(0x1010, 0x77)) << r.answers.back() << " FSR " << r.bank(4).fsr.get();
            EXPECT_EQ(r.get32(0x40010), 0x77u);
        }
    }
    // A privileged instruction fetch: PNU and IND set, WNR clear; NSSTATE (bit 7) never set.
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFIE);
    pv::TransactionAttributes a;
    // NON_SECURE is left out of the attributes, yet the syndrome's bit 7 must still read 0.
    a.attributeWord = pv::TransactionAttributes::PRIVILEGED | pv::TransactionAttributes::INSTRUCTION;
    r.dev->setTransactionAttributes(a);
    uint32_t v = 0;
    r.dev->read32(0x2010, &v);
    EXPECT_EQ(r.bank(4).fsr.get(), 0x2u);
    // The mask 0xF3 covers bits 7:4 and 1:0. Bits 6 and 5 are IND and PNU, 0x60, the level adds 3,
    // and both WNR and bit 7 have to be clear, so the result is 0x63.
    EXPECT_EQ(r.bank(4).fsynr0.get() & 0xF3u, 0x60u | 3u) << "PNU, IND and the level";
}

// ---- DVM TLB invalidation ----

DVM::TLBInvalidate tlbiva(uint64_t va) {
    // Builds the message for one page, with all of its parts marked valid. Tests copy it and
    // change single fields, so a default changed here changes the meaning of several cases.
    DVM::TLBInvalidate m;
    m.exceptionLevel = 2;  // EL1
    m.security = 3;        // Non-secure
    m.vmidValid = m.asidValid = m.addressPresent = true;
    m.address = va;
    return m;
}

// One message against a TLB that holds one entry, for the page at 0x1000. A case states the
// model's answer, whether the entry is gone, and how far the message got.
struct dvm_case_t {
    const char* what;
    uint32_t cr0;
    DVM::TLBInvalidate message;
    uint32_t answer;
    // Shown by the walk counter: a second access to the page needs a second walk only when the
    // entry was removed.
    bool walks_again;
    // A message that is refused for its world or ignored through PTM is still noted as received.
    // The count is 0 only for a message of another kind.
    unsigned received;  // dvm_tlbinvalidate_received records
    bool completed;     // and the completion's
};

TEST(SMMUv2ModelDma, DvmInvalidationsRemoveTheEntriesTheyName) {
    DVM::TLBInvalidate other_world = tlbiva(0x1000);
    other_world.security = 1;
    DVM::TLBInvalidate all = tlbiva(0);
    // Without a VMID, an ASID and an address the message names no entry in particular and so
    // applies to all the Non-secure EL1 ones, whatever address it still carries.
    all.vmidValid = all.asidValid = all.addressPresent = false;
    // A message whose leading word is not a TLB invalidation's.
    DVM::TLBInvalidate other_kind = tlbiva(0x1000);
    other_kind.kind = DVM::SyncKind;
    const dvm_case_t cases[] = {
        {"TLBIVA of the page", 0, tlbiva(0x1000), 0, true, 1, true},
        {"TLBIVA of another page", 0, tlbiva(0x5000), 0, false, 1, true},
        {"TLBIALLNSNH", 0, all, 0, true, 1, true},
        {"ignored by SMMU_CR0.PTM", 1u << 12, tlbiva(0x1000), 0, false, 1, false},
        {"ignored by SMMU_CR0.VMIDPNE", 1u << 11, tlbiva(0x1000), 0, false, 1, true},
        {"an EL1 message of world 1", 0, other_world, 2, false, 1, false},
        {"another kind of message", 0, other_kind, 0, false, 0, false},
    };
    for (const dvm_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        r.reg(0, c.cr0);
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        // Fills the entry the message is aimed at. The counter checked next makes sure there was
        // one walk, without which the comparison after the message would prove nothing.
        ASSERT_TRUE(r.dma_write(0x1010, 1));
        EXPECT_EQ(r.model->walks(), 1u);
        // Listening starts after the set-up traffic, so the log holds just the records of the one
        // message sent below.
        source_log_t log;
        log.listen(r, {"dvm_tlbinvalidate_received", "dvm_tlbinvalidate_complete"});
        EXPECT_EQ(r.model->dvm_tlb_invalidate(c.message), c.answer);
        EXPECT_EQ(log.of("dvm_tlbinvalidate_received").size(), c.received);
        EXPECT_EQ(log.of("dvm_tlbinvalidate_complete").size(), c.completed ? 1u : 0u);
        if (c.completed) {
            EXPECT_EQ(log.names(), "dvm_tlbinvalidate_received dvm_tlbinvalidate_complete");
        }
        // Another word of the same page, so a surviving entry would serve it. The data must arrive
        // in either case, as an invalidation may cost a walk but not change the mapping.
        ASSERT_TRUE(r.dma_write(0x1020, 2));
        EXPECT_EQ(r.model->walks(), c.walks_again ? 2u : 1u);
        EXPECT_EQ(r.get32(0x40020), 2u);
    }
}

// The command a message becomes carries only the fields the message names; the rest are 0.
TEST(SMMUv2ModelDma, ADvmCommandCarriesOnlyTheFieldsItNames) {
    struct command_case_t {
        const char* what;
        uint32_t prot, world;
        // These say which fields of the message count. The message built below carries a VMID, an
        // ASID and an address whatever the flags are, so a field that leaks into the command shows
        // as a nonzero number.
        bool vmid, asid, address, by_ipa, stage1_only;
        // tlb_invalidate_command_queued: command, asid, vmid, address, ns, last_level
        std::vector<std::string> queued;
    };
    // With VMID 5, ASID 7 and address 4096 in the message, the plain Non-secure case by address
    // queues all three. The Secure one queues VMID 0, having no VMID to name, and the Non-secure
    // one without a valid VMID drops ASID and address as well, though both are marked valid.
    const command_case_t cases[] = {
        {"Non-secure EL1 without a VMID: TLBIALLNSNH", 2, 3, false, true, true, false, false,
         {"8", "0", "0", "0", "0", "0"}},
        {"Non-secure EL1 by VA", 2, 3, true, true, true, false, false, {"4", "7", "5", "4096", "1", "1"}},
        {"Non-secure EL1 by IPA", 2, 3, true, false, true, true, false, {"10", "0", "5", "4096", "1", "1"}},
        {"Non-secure EL1 stage 1 of a VMID", 2, 3, true, false, false, false, true, {"9", "0", "5", "0", "1", "0"}},
        {"Secure EL1 by VA", 2, 2, true, true, true, false, false, {"4", "7", "0", "4096", "0", "1"}},
        {"Secure EL1, everything", 2, 2, true, false, false, false, false, {"11", "0", "0", "0", "0", "0"}},
        {"EL2 by VA", 3, 3, true, true, true, false, false, {"6", "0", "0", "4096", "0", "1"}},
        {"EL2, everything", 3, 3, true, true, false, false, false, {"1", "0", "0", "0", "0", "0"}},
        {"EL3 by VA", 4, 2, true, true, true, false, false, {"7", "0", "0", "4096", "0", "1"}},
    };
    for (const command_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        DVM::TLBInvalidate m;
        m.exceptionLevel = c.prot;
        m.security = c.world;
        m.vmidValid = c.vmid;
        m.asidValid = c.asid;
        m.addressPresent = c.address;
        m.stage2Only = c.by_ipa;
        m.stage1Only = c.stage1_only;
        m.vmid = 5;
        m.asid = 7;
        m.address = 0x1000;
        // The leaf flag is set in every case but appears as last_level only in the commands that
        // carry an address; the commands without one queue 0 there.
        m.leaf = true;
        source_log_t log;
        log.listen(r, {"tlb_invalidate_command_queued"});
        EXPECT_EQ(r.model->dvm_tlb_invalidate(m), 0u);
        ASSERT_EQ(log.events.size(), 1u);
        const std::vector<std::string>& f = log.events[0].fields;
        // The first three fields of the record are skipped, and the rest are compared in the order
        // command, asid, vmid, address, ns, last_level.
        EXPECT_EQ(std::vector<std::string>(f.begin() + 3, f.end()), c.queued);
    }
}

TEST(SMMUv2ModelFibers, ADvmInvalidationIsAnsweredOnceTheWalkInFlightEnds) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    // Makes each table read wait for some ticks, which gives the second fiber time to act while
    // the walk is under way.
    r.walk.yield_ticks = 3;
    std::vector<std::string> order;
    r.spawn([&](fiber_t* f) {
        // The table reads must wait on the fiber that runs the walk, and its handle is known only
        // inside the fiber, so it is handed over before the access starts.
        r.walk.fiber = f;
        EXPECT_TRUE(r.dma_write(0x1044, 0xFEED));
        order.push_back("transaction");
    });
    r.spawn([&](fiber_t* f) {
        // After one tick the device fiber is inside its first table read, which waits for three.
        // The message thus arrives in the middle of the walk.
        r.pool->wait_ticks(1, f);
        EXPECT_EQ(r.model->dvm_tlb_invalidate(tlbiva(0x1000)), 0u);
        order.push_back("dvm");
    });
    r.run();
    // The invalidation is called while the walk is pending but returns after the transaction has
    // finished. Answering earlier would let the walk file an entry from tables the caller already
    // takes as forgotten.
    EXPECT_EQ(order, (std::vector<std::string>{"transaction", "dvm"}));
    EXPECT_EQ(r.get32(0x40044), 0xFEEDu);
    // The next access is made outside a fiber, where nothing could wait, so the table reads must
    // be immediate again.
    r.walk.yield_ticks = 0;
    ASSERT_TRUE(r.dma_write(0x1048, 1));
    // Two walks are expected, one before and one after the invalidation, plus one for each replay.
    // Adding the replay counter keeps the check exact whether or not the message made the first
    // walk start over.
    EXPECT_EQ(r.model->walks(), 2u + r.model->replays()) << "the entry the walk in flight made was invalidated";
}

// A reset lets go of every queue a walk held; a walk still in flight across it holds the
// invalidations committed after it until it ends.
TEST(SMMUv2ModelFibers, ADvmInvalidationAfterAResetWaitsForTheWalkStillInFlight) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.walk.yield_ticks = 3;
    std::vector<std::string> order;
    // The result of the write is left unchecked, as the reset that overtakes it decides how it
    // ends. The order of the two fibers is the point.
    r.spawn([&](fiber_t* f) {
        r.walk.fiber = f;
        r.dma_write(0x1044, 0xFEED);
        order.push_back("transaction");
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(1, f);  // the device fiber now waits in its first table read
        // The reset comes between the start of the walk and the message, so the model has to know
        // of the walk by something that a reset does not wipe out.
        r.model->reset();
        r.reg(0, 0);  // PTM clear: the message is acted on
        r.secure_reg(0, 0);
        EXPECT_EQ(r.model->dvm_tlb_invalidate(tlbiva(0x1000)), 0u);
        order.push_back("dvm");
    });
    r.run();
    EXPECT_EQ(order, (std::vector<std::string>{"transaction", "dvm"}));
}

// ---- the earlier products' hints ----

// On the earlier architecture every translated stage sets the two hints of the result flags from
// its entry's memory type and shareability fields: hint 1 (bit 20) for the types 5, 8 and 12;
// hint 0 (bit 21) for type 4 when outer shareable, and otherwise when not outer shareable and
// without hint 1.
TEST(SMMUv2ModelDma, AnEarlierProductsTranslationCarriesItsHints) {
    struct hint_case_t {
        const char* what;
        uint64_t attr_index, sh;  // the descriptor's AttrIndx (bits 4:2) and SH (bits 9:8)
        uint32_t hints;           // result flags bits 21:20
    };
    // By the rule above, index 5 gives hint 1 alone, bit 20, so the field reads 1. Index 4 with SH
    // 2 gives hint 0 alone, bit 21, so 2, and index 0 with SH 2 gives neither, so 0.
    const hint_case_t cases[] = {
        {"index 0, inner shareable", 0, 3, 2},
        {"index 5, inner shareable", 5, 3, 1},
        {"index 4, outer shareable", 4, 2, 2},
        {"index 0, outer shareable", 0, 2, 0},
        {"index 4, inner shareable", 4, 3, 2},
    };
    for (const hint_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = 7;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        // Rewrites entry 1 of the last-level table at 0x12000, the one for address 0x1000. It is
        // built from the output page 0x40000, the valid page bits 3, the access flag, the
        // permission, SH at bit 8 and AttrIndx at bit 2. This comes before the first access, so no
        // cached entry holds the old attributes.
        r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | (c.sh << 8) | (c.attr_index << 2));
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        uint64_t address = 0x1000;
        ACE::ace_operation_t op = ACE::ReadNoSnoop;
        uint32_t flags = 0;
        // Asks the model directly instead of through the device port, because the result flags are
        // an output of this call.
        const smmu_t::translation_answer_t answer =
            r.model->ask_for_translation(0, &a, &address, false, op, kStream, r.ssd, &flags, nullptr);
        EXPECT_EQ(answer.result, 0u);
        EXPECT_EQ((flags >> 20) & 3u, c.hints);
    }
}

// ---- the other entries: an ACE-Lite port's requests and barriers ----

// A hold list names a group once per decision that rested on it, each entry one hold of the
// group's; the release gives every hold back.
void expect_held_once_per_entry(dma_rig_t& r, const smmu_t::completion_token_t& token) {
    // Counts how often each group occurs in the token. The same group may be listed more than
    // once, and each listing must match one hold; for example a group listed twice must show holds
    // of 2.
    std::map<condition_t::ConditionRemapDecisionGroup*, uint32_t> listed;
    for (condition_t::ConditionRemapDecisionGroup* g : token)
        ++listed[g];
    for (const auto& [g, n] : listed)
        EXPECT_EQ(g->holds, n) << "a group's holds against its entries";
    // Gives back the holds, so the groups' counts have to be read before this call. A token may be
    // released once, and a caller that skipped this would leave the groups held.
    r.model->release_condition_holds(token);
    for (const auto& [g, n] : listed)
        EXPECT_EQ(g->holds, 0u) << "after the release";
}

struct ace_case_t {
    const char* what;
    ACE::ace_operation_t operation;
    uint32_t word;  // inner type 3:0, outer 7:4, domain 9:8
    uint64_t address;
    // The first value is 0 for a translated request and a fault code otherwise; the second is the
    // answer the port's master gets. A fault with CFRE clear has a fault code and still the
    // response 1.
    uint32_t result, response;
    ACE::ace_operation_t after;
    // For a faulting request this is the address that came in, since there is no output address to
    // give.
    uint64_t address_after;
};

// The operation and the address are passed by reference and rewritten in place. The final
// operation depends on the memory type and shareability the translation found, not just on the one
// requested.
TEST(SMMUv2ModelDma, AnAceLitePortsRequestsAreTranslatedAndTheirOperationsRewritten) {
    constexpr uint32_t kNormal = 0xFF, kInner = 1u << 8;
    const ace_case_t cases[] = {
        {"WriteUnique, shareable normal memory", ACE::WriteUnique, kNormal | kInner, 0x1abc, 0, 1,
         ACE::PseudoWriteOnce, 0x40abc},
        {"WriteUnique, non-shareable normal memory", ACE::WriteUnique, kNormal, 0x1abc, 0, 1, ACE::WriteNoSnoop,
         0x40abc},
        {"ReadShared, shareable normal memory", ACE::ReadShared, kNormal | kInner, 0x1004, 0, 1, ACE::ReadOnce,
         0x40004},
        {"ReadShared, device memory", ACE::ReadShared, 0x00 | kInner, 0x1004, 0, 1, ACE::ReadNoSnoop, 0x40004},
        // A value past the last operation is a write; to device memory every write is WriteNoSnoop.
        {"an operation past DebugWrite, device memory", ACE::ace_operation_t(ACE::DebugWrite + 1), 0x00 | kInner,
         0x1004, 0, 1, ACE::WriteNoSnoop, 0x40004},
        {"CleanInvalid keeps its operation", ACE::CleanInvalid, kNormal | kInner, 0x1008, 0, 1, ACE::CleanInvalid,
         0x40008},
        {"a faulting address, CFRE clear", ACE::ReadOnce, kNormal, 0x2000, smmu_t::kFaultAnsweredOk, 1,
         ACE::ReadOnce, 0x2000},
    };
    for (const ace_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        // The page's memory type and shareability come from the bank's MAIR0 and the descriptor.
        r.bank_reg(4, 0x38, (c.word & 0xFF) ? 0xFFu : 0u);
        // The descriptor for page 1 is replaced with one that is inner shareable or not, as the
        // case asks. Stage and request then agree on the shareability, and the expected operation
        // follows from the one word in the table.
        r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | ((c.word & kInner) ? kISH : 0));
        vp_testing::TraceListener errors;
        errors.listen(static_cast<streams_t::error_trace_t&>(r.model->model_streams().error));
        pv::TransactionAttributes a;
        a.attributeWord = c.word | pv::TransactionAttributes::NON_SECURE;
        uint64_t address = c.address;
        ACE::ace_operation_t op = c.operation;
        smmu_t::completion_token_t token;
        const smmu_t::translation_answer_t answer = r.model->ask_for_translation(
            0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr, &token);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.response, c.response);
        EXPECT_EQ(op, c.after);
        EXPECT_EQ(address, c.address_after);
        // Bit 19 marks a cache maintenance operation. CleanInvalid gets it, and the other requests
        // must come back without it.
        EXPECT_EQ(bool(a.attributeWord & (1u << 19)), c.operation == ACE::CleanInvalid) << "the CMO bit";
        EXPECT_TRUE(errors.events.empty());
        // A request that faulted rests on no decision and must hand back an empty token, while a
        // translated one has at least one entry to release.
        EXPECT_EQ(token.empty(), c.result != 0) << "a translation's conditions come back held";
        expect_held_once_per_entry(r, token);
    }
}

// Operations no ACE-Lite master sends mean the wrapper connected the wrong port: a runtime error
// before anything is translated, the caller's values left as they were.
TEST(SMMUv2ModelDma, AnAceLitePortRaisesARuntimeErrorForOperationsItCannotCarry) {
    // The table pairs each operation with its exact message: the two unique operations have a text
    // of their own, and the rest share the general one.
    const struct {
        ACE::ace_operation_t operation;
        const char* text;
    } cases[] = {
        {ACE::CleanUnique, "Saw CleanUnique or MakeUnique -- but ACE-Lite port"},
        {ACE::MakeUnique, "Saw CleanUnique or MakeUnique -- but ACE-Lite port"},
        {ACE::Default, "Saw illegal operation on ACE-Lite port"},
        {ACE::MemoryBarrier, "Saw illegal operation on ACE-Lite port"},
        {ACE::SynchronisationBarrier, "Saw illegal operation on ACE-Lite port"},
        {ACE::NoOperation, "Saw illegal operation on ACE-Lite port"},
    };
    // One rig serves all the cases and the final translation as well, so an error that left the
    // model in a bad state would show in a later one.
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.bank_reg(4, 0x38, 0xFF);
    r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | kISH);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.operation));
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | pv::TransactionAttributes::NON_SECURE;
        uint64_t address = 0x1000;
        ACE::ace_operation_t op = c.operation;
        smmu_t::completion_token_t token;
        // The next transaction id, read before the call. It must be unchanged afterwards, which
        // shows the operation was refused before a transaction was begun.
        const uint64_t before = r.model->trans_id_counters().next_normal;
        std::string thrown;
        try {
            r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr, &token);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        // The string stays empty when nothing is thrown, so this comparison also catches an
        // operation that was let through.
        EXPECT_EQ(thrown, c.text);
        EXPECT_EQ(op, c.operation);
        EXPECT_EQ(address, 0x1000u);
        EXPECT_EQ(a.attributeWord, 0xFFu | pv::TransactionAttributes::NON_SECURE);
        EXPECT_TRUE(token.empty());
        EXPECT_EQ(r.model->trans_id_counters().next_normal, before) << "nothing translated";
    }
    // The model goes on translating afterwards.
    pv::TransactionAttributes a;
    a.attributeWord = 0xFF | pv::TransactionAttributes::NON_SECURE;
    uint64_t address = 0x1abc;
    ACE::ace_operation_t op = ACE::WriteUnique;
    EXPECT_EQ(r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr,
                                           nullptr)
                  .response,
              1u);
    EXPECT_EQ(address, 0x40abcu);
}

// Each translation hands its caller one hold per decision, again on a TLB hit; a fault rests on
// no decision, and without a hold list nothing is held, nor by a barrier.
TEST(SMMUv2ModelDma, AnAceLitePortsTranslationHoldsEachGroupOncePerDecision) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.bank_reg(4, 0x38, 0xFFu);
    r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | kISH);
    // The attributes and the address are local copies, because the call rewrites them and each use
    // must start from the same request. Passing a null token asks for the translation without
    // taking holds.
    const auto translate = [&](ACE::ace_operation_t op, uint64_t va, smmu_t::completion_token_t* token) {
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | (1u << 8) | pv::TransactionAttributes::NON_SECURE;
        uint64_t address = va;
        return r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr,
                                            token);
    };
    smmu_t::completion_token_t first;
    translate(ACE::ReadOnce, 0x1004, &first);
    ASSERT_FALSE(first.empty());
    // Copies the group pointers before the token is released. They are needed at the end to see
    // that neither the call without a token nor the barrier has taken a hold on them.
    const std::vector<condition_t::ConditionRemapDecisionGroup*> groups(first.begin(), first.end());
    expect_held_once_per_entry(r, first);
    const struct {
        const char* what;
        ACE::ace_operation_t op;
        uint64_t va;
        bool held;
    } cases[] = {
        {"ReadOnce, a TLB hit", ACE::ReadOnce, 0x1004, true},
        {"WriteUnique", ACE::WriteUnique, 0x1abc, true},
        {"CleanInvalid", ACE::CleanInvalid, 0x1008, true},
        {"a faulting address", ACE::ReadOnce, 0x2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new token for each request keeps the entries of one translation apart from the next,
        // which is what lets the helper compare entries with holds exactly.
        smmu_t::completion_token_t token;
        translate(c.op, c.va, &token);
        EXPECT_EQ(token.empty(), !c.held);
        expect_held_once_per_entry(r, token);
    }
    // Without a token the caller has no way to give holds back, so a hold taken here could not be
    // released; the loop at the end checks the groups are at 0.
    translate(ACE::ReadOnce, 0x1004, nullptr);
    uint32_t flags = 0;
    r.model->inject_barrier(0, ACE::InnerShareable, kStream, smmu_t::kSsdNonSecure, &flags);
    for (condition_t::ConditionRemapDecisionGroup* g : groups)
        EXPECT_EQ(g->holds, 0u) << "held by neither";
}

struct override_case_t {
    const char* what;
    uint32_t s2cr;
    // A bit in neither mask is not checked. The access comes in privileged and as a data access,
    // so a set of PRIVILEGED with a clear of INSTRUCTION means unchanged.
    uint32_t set, clear;  // attribute bits the answer must have, and must not
    // The default lets the rows leave it out; only those about the earlier architecture name 7.
    uint32_t kind = 8;
    bool unpredictable = false;  // bad_S2CRn in the result flags
};

// A bypassing S2CR has no PRIVCFG or INSTCFG (its bits 25:24 are the barriers' BSU): the access
// keeps its own. A translating one's reserved encodings are marked, never faulted: the bank goes on.
TEST(SMMUv2ModelDma, TheMatchedS2crOverridesTheAttributesTheAccessLeavesWith) {
    using A = pv::TransactionAttributes;
    // For a translating S2CR, bits 25:24 are PRIVCFG and bits 27:26 INSTCFG, where 2 forces the
    // unprivileged or data form and 3 the privileged or instruction one. The last row puts 1 in
    // INSTCFG, a reserved value, and the access then keeps what it came with and is marked.
    const override_case_t cases[] = {
        {"bypass, BSU and bits 27:26 set: privilege and instruction as they came",
         (1u << 16) | (3u << 24) | (3u << 26), A::PRIVILEGED, A::INSTRUCTION},
        {"bypass, BSU 1: no reserved PRIVCFG", (1u << 16) | (1u << 24), A::PRIVILEGED, A::INSTRUCTION},
        {"bypass on the earlier architecture, BSU 1", (1u << 16) | (1u << 24), A::PRIVILEGED, A::INSTRUCTION, 7},
        {"bypass, no override", 1u << 16, A::PRIVILEGED, A::INSTRUCTION},
        {"translation by bank 4, PRIVCFG unprivileged", 4 | (2u << 24), 0, A::PRIVILEGED},
        {"translation by bank 4, PRIVCFG privileged, INSTCFG instruction", 4 | (3u << 24) | (3u << 26),
         A::PRIVILEGED | A::INSTRUCTION, 0},
        {"translation on the earlier architecture, INSTCFG reserved", 4 | (1u << 26), A::PRIVILEGED, 0, 7, true},
    };
    for (const override_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        // Programmed for the bypassing cases as well, where it is not used. The same address
        // 0x1010 can then be asked for in all of them.
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        r.steer(c.s2cr);
        pv::TransactionAttributes a;
        a.attributeWord = A::PRIVILEGED | A::NON_SECURE;
        uint64_t address = 0x1010;
        ACE::ace_operation_t op = ACE::ReadOnce;
        uint32_t flags = 0;
        const smmu_t::translation_answer_t answer = r.model->ask_for_translation(
            0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        ASSERT_EQ(answer.result, 0u);
        EXPECT_EQ(a.attributeWord & c.set, c.set);
        EXPECT_EQ(a.attributeWord & c.clear, 0u);
        // Bit 4 of the result flags reports the reserved encoding to the wrapper. The answer was
        // already required to be 0, so the mark comes with a working translation and not with a
        // fault.
        EXPECT_EQ((flags >> 4) & 1u, c.unpredictable ? 1u : 0u) << "bad_S2CRn";
    }
}

// The answer is one 64-bit value: the domain the barrier leaves with in the upper half, and bit 0
// set when the stream it came from faults. It has no address, so the stream's S2CR alone decides.
TEST(SMMUv2ModelDma, ABarrierAnswersItsDomainAndWhetherItFaulted) {
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "S2CR fault" : "S2CR bypass");
        dma_rig_t r;
        r.steer(fault ? 2u << 16 : 1u << 16);
        const uint64_t answer =
            r.model->inject_barrier(0, ACE::OuterShareable, kStream, smmu_t::kSsdNonSecure, nullptr);
        EXPECT_EQ(answer >> 32, uint64_t(ACE::OuterShareable));
        EXPECT_EQ(answer & 1, fault ? 1u : 0u);
    }
}

// ---- input address ranges ----

struct range_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
    unsigned bank;
    // The status in the bank's registers and the transaction's end state. Two cases share the
    // status 0x2, and the state is what tells a range fault from a failed walk.
    uint32_t fsr, state;
};

constexpr uint32_t kTtbcr2Sep2 = kTtbcr2 | (2u << 15);  // sign bit 39

TEST(SMMUv2ModelDma, AddressesBeyondAStagesRangeFault) {
    // With the sign bit at 39, 0x8000001000 has bit 39 set and counts as an upper-range address,
    // so it gets as far as a walk. 0x10000000000 has bit 40 set but bit 39 clear, so it is no
    // extension of its sign bit and is out of range.
    const range_case_t cases[] = {
        {"stage 1, 32-bit bank, above 32 bits",
         [](dma_rig_t& r) { r.program_bank(5, 0x10000, 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000); },
         0x100001000ull, 5, 0x2, ts_invalid_input_address_range},
        {"stage 1, 64-bit bank, above the sign bit",
         [](dma_rig_t& r) { r.program_bank(5, 0x10000, 1, kTtbcr64, kTtbcr2Sep2, 0x10000); }, 0x10000000000ull, 5, 0x2,
         ts_invalid_input_address_range},
        // Sign-extended into the upper range, whose walks EPD1 disables: a walk fault, not a range fault.
        {"stage 1, 64-bit bank, the sign bit set",
         [](dma_rig_t& r) { r.program_bank(5, 0x10000, 1, kTtbcr64, kTtbcr2Sep2, 0x10000); }, 0x8000001000ull, 5, 0x2,
         ts_page_walk_failed_for_st1_translation},
        {"stage 2 with its MMU off, 32-bit bank, above 40 bits",
         [](dma_rig_t& r) { r.program_bank(1, 0, 0, 0, 0, 0, 0); }, 0x10000000000ull, 1, 0x80,
         ts_invalid_output_address_range},
    };
    for (const range_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        r.steer(c.bank);
        c.program(r);
        vp_testing::TraceListener final_records;
        final_records.listen(r.model->smmu_final_transaction);
        EXPECT_TRUE(r.dma_write(c.va, 1)) << "CFRE clear";
        EXPECT_EQ(r.bank(c.bank).fsr.get(), c.fsr);
        // The full address is kept, including the bits that put it out of range; a value cut to 32
        // or 40 bits would hide why the access failed.
        EXPECT_EQ(r.bank(c.bank).far.get(), c.va);
        ASSERT_EQ(final_records.events.size(), 1u);
        EXPECT_EQ(final_records.events[0][13], std::to_string(c.state));
    }
}

// A stage with its MMU off passes the address it checked on as it is: a 32-bit stage 2 takes IPAs
// below 40 bits, also beyond a 36-bit output size, and the end record shows the address the stage
// gave (only the route's page is cut to the output size).
TEST(SMMUv2ModelDma, AStageWithItsMmuOffPassesItsAddressOnUncut) {
    product_choice_t c = dma_rig_t::choice();
    // Replaces the four bits from bit 4 of the identification value and leaves the rest as the rig
    // chose it. It must be done before the rig is built.
    c.idr2 = (c.idr2 & ~0xF0u) | (1u << 4);  // OAS 36 bits
    dma_rig_t r(c);
    r.steer(1);
    r.program_bank(1, 0, 0, 0, 0, 0, 0);  // stage 2 only, 32-bit, MMU off
    vp_testing::TraceListener final_records;
    final_records.listen(r.model->smmu_final_transaction);
    // Bit 39 is set, so the address is below the 40-bit input limit but above the 36-bit output
    // size. Cutting it to 36 bits would give 0x1000, which the record must not show.
    r.dma_write(0x8000001000ull, 1);
    ASSERT_EQ(final_records.events.size(), 1u);
    EXPECT_EQ(final_records.events[0][9], std::to_string(0x8000001000ull)) << "output_address";
    EXPECT_EQ(final_records.events[0][13], std::to_string(ts_bypassed_by_sctlr_stage2_only_ok));
}

// ---- the printed transaction on the model's streams ----

// The lines a stream was given: a line break inside a flushed text is an empty record of its own
// after the line's record.
std::string lines_of(const vp_testing::TraceListener& l) {
    // The flag spoke says the last record had text, so an empty record right after it is that
    // line's break and is dropped. The records "a", "", "", "b" give "a", an empty line and "b",
    // since the second empty record is a line of its own.
    std::string said;
    bool spoke = false;
    for (const auto& e : l.events) {
        if (e[0].empty() && spoke) {
            spoke = false;
            continue;
        }
        said += e[0] + "\n";
        spoke = !e[0].empty();
    }
    return said;
}

// Four transactions follow each other on one rig: a translated write, a faulting write, an
// unpredictable bypass and a barrier. They take ids 0 to 3 counted from the first, so the
// barrier's id also shows that barriers draw from the ordinary counter.
TEST(SMMUv2ModelDma, TheStreamsPrintEachTransactionAsItEnds) {
    dma_rig_t r;
    r.build_tables();
    invalidate_groups(r);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    vp_testing::TraceListener debug, warnings;
    debug.listen(static_cast<streams_t::debug_trace_t&>(r.model->model_streams().debug));
    warnings.listen(static_cast<streams_t::warning_trace_t&>(r.model->model_streams().warning));
    // The counters are shared by the whole process, so the expected texts are built relative to
    // the current value and don't depend on which tests ran before.
    const uint64_t first = r.model->trans_id_counters().next_normal;
    const auto id = [first](uint64_t n) { return "trans_id:" + std::to_string(first + n); };
    ASSERT_TRUE(r.dma_write(0x1234, 1));
    // What the entry was given, both attribute sets (the bank's stage 1 made it Non-secure and
    // shareable), then the conditions, the bank's among them.
    const std::string translated = lines_of(debug);
    // Comparing the position with 0 asks for the text at the very start of what was printed;
    // finding it somewhere later would mean something was printed before it.
    EXPECT_EQ(translated.find("W " + id(0) + " tbu:0 stream_id:3 ssd_index:65534 ns 0x0000000000001234-[1000, 1fff]\n"
                              " attributes:[pSD-u0x0-m0xffffffff-SO-SO\n"
                              "          -> pND-u0x0-m0xffffffff-ish-osh-SO-SO] \n"
                              "Conditional on:-\n"),
              0u)
        << translated;
    EXPECT_NE(translated.find("    condition-on-context-bank-4\n"), std::string::npos) << translated;
    EXPECT_TRUE(warnings.events.empty()) << "nothing unpredictable";

    // A faulting access is printed as it finishes; a reserved RACFG in a bypassing S2CR makes
    // the access unpredictable, which the warning stream says with the summary.
    debug.events.clear();
    r.steer(2u << 16);
    r.dma_write(0x5678, 1);
    EXPECT_EQ(lines_of(debug).find("W " + id(1) + " tbu:0 stream_id:3 ssd_index:65534 ns 0x0000000000005678-[5000, 5fff]\n"),
              0u)
        << lines_of(debug);
    // Type 1 in bits 17:16 is a bypass, and bit 20 puts the reserved value in RACFG. The access
    // goes through, so the read must succeed although it is reported as unpredictable.
    r.steer((1u << 16) | (1u << 20));
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(0x9abc, &v));
    ASSERT_FALSE(warnings.events.empty());
    const std::string unpredictable = lines_of(warnings);
    EXPECT_EQ(unpredictable.find("Unpredictable: R " + id(2) + " tbu:0 stream_id:3 "), 0u) << unpredictable;
    std::string joined;  // the summary may cross a record's length
    for (const auto& e : warnings.events)
        joined += e[0];
    EXPECT_NE(joined.find(" UnpredictableSummary:[ bad_S2CRn:1 is_read:1 ts_state:ts_bypassed_by_s2crn ]"),
              std::string::npos)
        << joined;

    // A barrier shows who sent it and nothing of an address.
    debug.events.clear();
    r.steer(4);
    r.model->inject_barrier(0, ACE::OuterShareable, kStream, smmu_t::kSsdNonSecure, nullptr);
    ASSERT_FALSE(debug.events.empty());
    // Compares the whole record and not a part of it, which is how the absence of an address or
    // attributes after the stream id is checked.
    EXPECT_EQ(debug.events[0][0], "Read barrier " + id(3) + " tbu:0 stream_id:3 ");
}

// The summary's state is the one the flow handed the product's post-processing (bits 31:24 of
// the result flags, what the wrapper is given too), not the unsupported form the product's
// refusal turns it into afterwards.
TEST(SMMUv2ModelDma, ThePrintedSummaryNamesTheStateThePostProcessingWasHanded) {
    dma_rig_t r;
    // Stands in for a product that refuses writes. It answers after the flow has decided on a
    // bypass, which creates the two different states this test tells apart.
    r.product->refuse = [](unsigned, bool is_read, uint32_t) { return !is_read; };
    vp_testing::TraceListener debug, ends;
    debug.listen(static_cast<streams_t::debug_trace_t&>(r.model->model_streams().debug));
    ends.listen(r.model->smmu_final_transaction);
    // A bypassing S2CR with a reserved RACFG: unpredictable, so the summary is printed.
    r.steer((1u << 16) | (1u << 20));
    uint32_t flags = 0;
    // Replaces the rig's own remap function so that the result flags can be passed in and looked
    // at afterwards. An answer of 0 goes on to the translated address, anything else is sent to
    // the abort sink.
    r.control.remap.bindFunction([&](pv::RemapRequest& q) {
        const uint32_t a = r.model->remap_transaction(q, 0, kStream, r.ssd, &flags);
        return a == 0 ? 0u : pv::REMAP_TO_ABORT_SINK;
    });
    EXPECT_TRUE(r.dma_write(0x5678, 1)) << "refused, squashed: GFRE clear";
    // The bus asks again after the squashed answer: each attempt ends refused.
    ASSERT_FALSE(ends.events.empty());
    for (const auto& e : ends.events)
        EXPECT_EQ(e[13], std::to_string(ts_bypassed_by_s2crn_but_unsupported_transaction));
    // Bits 31:24 hold the state as it was handed over: still the plain bypass, although each end
    // record above names the unsupported form.
    EXPECT_EQ(flags >> 24, uint32_t(ts_bypassed_by_s2crn));
    std::string joined;  // the summary may cross a record's length
    for (const auto& e : debug.events)
        joined += e[0];
    EXPECT_NE(joined.find(" UnpredictableSummary:[ bad_S2CRn:1 is_read:0 ts_state:ts_bypassed_by_s2crn ]"),
              std::string::npos)
        << joined;
    // The longer name begins with the shorter one, so the search before this one relies on the
    // closing bracket to tell them apart, and this one makes sure the longer name was not printed
    // at all.
    EXPECT_EQ(joined.find("ts_state:ts_bypassed_by_s2crn_but_unsupported_transaction"), std::string::npos) << joined;
}

// A transaction keeps all the caller gave: a TBU number past 8 bits (only the trace records carry
// its low byte) and the request's master, user flags and service kind, which its printed form
// shows on both attribute sets and the product's post-processing is handed.
TEST(SMMUv2ModelDma, ATransactionKeepsTheTbuAndTheAttributesItWasGiven) {
    dma_rig_t r;
    vp_testing::TraceListener debug, initial;
    debug.listen(static_cast<streams_t::debug_trace_t&>(r.model->model_streams().debug));
    initial.listen(source_of(r, "smmu_initial_transaction"));
    r.steer(1u << 16);
    r.control.remap.bindFunction([&](pv::RemapRequest& q) {
        // The request carries two sets of attributes of its own and a pointer to a third that may
        // be null, hence the test in the loop. They are all changed alike, so it does not matter
        // which one the model reads.
        for (pv::TransactionAttributes* a : {&q.incoming, &q.downstream, q.attributes})
            if (a) {
                a->setServiceKind(1);  // PCIe
                a->masterId = 0x77;
                a->userFlags = 5;
            }
        // The TBU number 300 does not fit in 8 bits. The printed form must show it whole, while
        // the trace record keeps 300 - 256 = 44.
        return r.model->remap_transaction(q, 300, kStream, r.ssd, nullptr) == 0 ? 0u : pv::REMAP_TO_ABORT_SINK;
    });
    EXPECT_TRUE(r.dma_write(0x5678, 1));
    std::string joined;
    for (const auto& e : debug.events)
        joined += e[0];
    // The rig's own route asks first; the access comes through the bound remap after it.
    const std::size_t at = joined.find(" tbu:300 stream_id:3 ");
    ASSERT_NE(at, std::string::npos) << joined;
    EXPECT_NE(joined.find(" attributes:[pSD-u0x5-m0x77-SO-SO-PCIe", at), std::string::npos) << joined;
    EXPECT_NE(joined.find("          -> pND-u0x5-m0x77-ish-osh-SO-SO-PCIe] ", at), std::string::npos) << joined;
    // What the product's post-processing was given, kept by the rig's product. The master and the
    // user flags must arrive here as the wrapper set them, not only in the printed text.
    EXPECT_EQ(r.product->postprocessed.masterId, 0x77u);
    EXPECT_EQ(r.product->postprocessed.userFlags, 5u);
    EXPECT_EQ(r.product->postprocessed.serviceKind(), 1u);
    EXPECT_EQ(r.product->postprocessed.attributeWord & pv::TransactionAttributes::NON_SECURE,
              pv::TransactionAttributes::NON_SECURE) << "the word it leaves with";
    ASSERT_FALSE(initial.events.empty());
    EXPECT_EQ(initial.events.back()[1], "44") << "the record's 8-bit tbu";
}

// ---- bad input from the wrapper ----

struct stream_observer_t : stream_observer_if {
    // Lists the SSD table words the model reported reading. An empty list after a refusal means
    // the check on the index came before the table was looked at.
    std::vector<uint32_t> words;
    void ssd_word_read(uint32_t word_index, uint32_t) override { words.push_back(word_index); }
};

struct refusal_case_t {
    const char* what;
    // Bits added to the identification register before the rig is built. Together with the stream
    // id and the SSD index they make one value that the registers do not allow.
    uint32_t idr1_or, stream_id, ssd;
    const char* text;
};

TEST(SMMUv2ModelDma, WhatTheWrapperGetsWrongIsARuntimeErrorOutOfItsRemap) {
    const char* const bad = "This implies that something the SMMU wrapper is doing is bad\n";
    // The three refusals are a stream id past the claimed maximum, an index where only the two
    // fixed states are allowed, and an index past the end of a table. The texts are compared
    // whole, line breaks included, and each is followed by the common last line.
    const refusal_case_t cases[] = {
        {"a stream id beyond the ID registers", 0, 0x10000, smmu_t::kSsdNonSecure,
         "SMMU was given a stream_id:65536 but the ID codes of the SMMU claim a maximum of stream_id:32767\n"},
        {"an SSD index without an SSD table", 0, kStream, 5,
         "SMMU was given an ssd_index_or_ssd_state:5\n"
         " but the ID codes of the SMMU claim a that there is no SSD index table\n"
         "and so we expect that this parameter be either SSD_SECURE (4294967295)\n"
         "or SSD_NON_SECURE (4294967294).\n"},
        // SSDTP with 8 index bits: 255 is the last index.
        {"an SSD index beyond the SSD table", 0x1800, kStream, 256,
         "SMMU was given an ssd_index:256 but the ID codes of the SMMU claim a maximum of 255\n"},
    };
    for (const refusal_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.idr1 |= c.idr1_or;
        dma_rig_t r(choice);
        vp_testing::TraceListener errors;
        errors.listen(static_cast<streams_t::error_trace_t&>(r.model->model_streams().error));
        stream_observer_t streams;
        r.model->add_stream_observer(&streams);
        r.reg(0, kCLIENTPD);
        r.stream_id = c.stream_id;
        r.ssd = c.ssd;
        // Read before the refused access and compared twice: unchanged after the refusal, and one
        // higher after the mended access, so the refusal has used up no id.
        const uint64_t before = r.model->trans_id_counters().next_normal;
        // The device's write reaches the rig's remap, which hands the wrapper's choice in and
        // catches what the model raises.
        EXPECT_FALSE(r.dma_write(0x5000, 1));
        // Exactly one error is expected, so the device's single write must not lead to the same
        // refusal being raised again.
        EXPECT_EQ(r.wrapper_errors, std::vector<std::string>{std::string(c.text) + bad});
        EXPECT_TRUE(r.answers.empty()) << "the model gave no answer";
        EXPECT_EQ(r.model->trans_id_counters().next_normal, before) << "no transaction id taken";
        EXPECT_TRUE(streams.words.empty()) << "no stream observer told";
        EXPECT_TRUE(errors.events.empty()) << "the error is the exception's, not the stream's";
        // A wrapper that mends its choice is translated again.
        r.stream_id = kStream;
        // Bit 12 of the added value says there is an SSD table, and the 8 above bit 8 gives its
        // index bits, so the last valid index is 2^8 - 1 = 255. Without a table one of the two
        // fixed states has to be given.
        r.ssd = (c.idr1_or & 0x1000) ? 255 : smmu_t::kSsdNonSecure;
        EXPECT_TRUE(r.dma_write(0x5000, 1));
        EXPECT_EQ(r.model->trans_id_counters().next_normal, before + 1);
    }
    // A prefetch probe the model marked as a debugger's look leaves its caller's attributes
    // unmarked even when the wrapper's stream id is refused.
    struct probe_t final : pv::RemapRequest {
        void setResult(pv::Tx_Result) override {}
        pv::TransactionBase* getTransaction() override { return nullptr; }
    } probe;
    pv::TransactionAttributes caller;
    probe.attributes = &caller;
    // A request with no data beats is a prefetch probe, which the model in this access mode treats
    // as a debugger's look and marks with bit 18 while it works on it.
    probe.zeroBeats = true;
    probe.address = 0x5000;
    dma_rig_t r;
    r.model->set_debug_access_mode(1);
    EXPECT_THROW(r.model->remap_transaction(probe, 0, 0x10000, smmu_t::kSsdNonSecure, nullptr), std::runtime_error);
    // Both the request's own attributes and the caller's must be free of the mark. The call ended
    // in an exception, so the mark must be taken back on that way out too.
    EXPECT_EQ(probe.incoming.attributeWord & (1u << 18), 0u);
    EXPECT_EQ(caller.attributeWord & (1u << 18), 0u);
}

// Only an addressed or a fixed transaction's request is completed; a prefetch probe is always
// answered WONTPREFETCH, which then answers 0xFFFFFFFF.
TEST(SMMUv2ModelDma, CompleteRequestCompletesOnlyAddressedAndFixedRequests) {
    // Records each result it is given, so the test sees whether a request was completed, how
    // often, and with what code.
    struct request_t final : pv::RemapRequest {
        std::vector<uint32_t> results;
        void setResult(pv::Tx_Result r) override { results.push_back(r.value()); }
        pv::TransactionBase* getTransaction() override { return nullptr; }
    };
    dma_rig_t r;
    for (uint32_t kind = 0; kind < 8; ++kind) {
        for (bool probe : {false, true}) {
            for (pv::Tx_Result given : {pv::Tx_Result(pv::Tx_Result::OK), pv::Tx_Result(pv::Tx_Result::ABORT)}) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " probe " << probe << " code "
                                                  << given.value());
                // Kind 0 is an addressed transaction and kind 2 a fixed one. For the other six the
                // request must come back untouched, with no result set.
                const bool completed = kind == 0 || kind == 2;
                request_t q;
                q.zeroBeats = probe;
                // The code is passed by reference and may be rewritten, so each call gets a fresh
                // copy of the given one and the copy is compared afterwards.
                pv::Tx_Result code = given;
                const uint32_t answer = r.model->complete_request(kind, q, code);
                const uint32_t expected_code = completed && probe ? uint32_t(pv::Tx_Result::WONTPREFETCH)
                                                                  : given.value();
                EXPECT_EQ(code.value(), expected_code);
                EXPECT_EQ(q.results, completed ? std::vector<uint32_t>{expected_code} : std::vector<uint32_t>{});
                EXPECT_EQ(q.doNotCache, completed) << "another kind's request is left alone";
                // The answer follows the final code. An OK probe of kind 0 becomes WONTPREFETCH
                // and so counts as aborted, while the same probe of kind 1 keeps its OK and is
                // answered as a fault that was squashed.
                EXPECT_EQ(answer, expected_code == pv::Tx_Result::OK ? smmu_t::kFaultAnsweredOk : smmu_t::kAborted);
            }
        }
    }
}

TEST(SMMUv2ModelDma, AResetIsMarkedAtItsStartAndItsEnd) {
    dma_rig_t r;
    source_log_t log;
    log.listen(r, {"reset_sequence", "smmu_iprt_xgirpt"});
    r.reg(0, kGFIE);
    r.steer(2u << 16);
    EXPECT_TRUE(r.dma_write(0x5010, 1));
    ASSERT_TRUE(r.pins.global[1]) << "a fault raised SMMU_NSgIrpt";
    // Drops the records of the fault that raised the interrupt, so the first and last events below
    // belong to the reset.
    log.events.clear();
    r.model->reset();
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front().source, "reset_sequence");
    EXPECT_EQ(log.events.front().fields, std::vector<std::string>{"1"}) << "starting";
    EXPECT_EQ(log.events.back().source, "reset_sequence");
    EXPECT_EQ(log.events.back().fields, std::vector<std::string>{"0"}) << "done";
    // Together with the checks on the first and last event this says that what the reset does to
    // the interrupts falls between its two marks.
    EXPECT_EQ(log.of("reset_sequence").size(), 2u);
}

TEST(SMMUv2ModelDma, DestroyingTheModelResetsItWithoutThePins) {
    // A listener the owner keeps past the model hears the teardown's register reset as any reset.
    struct gfsr_heard_t : notify_fsr_changed_if {
        std::vector<std::pair<uint32_t, uint32_t>> global;  // (old, new) of SMMU_GFSR
        void fsr_changed(uint16_t, uint32_t, uint32_t) override {}
        // The new value comes before the old one in the arguments, while the pairs are stored as
        // old and new. Only the Non-secure copy is kept, as the fault in this test is a Non-secure
        // one.
        void global_fsr_changed(bool ns, uint32_t new_value, uint32_t old_value) override {
            if (ns)
                global.emplace_back(old_value, new_value);
        }
    } listener;
    source_log_t log;
    // Held by pointer so that the test can destroy the rig at a chosen moment. The listener and
    // the log are declared earlier and so outlive it, which they must, since the teardown calls
    // them.
    auto r = std::make_unique<dma_rig_t>();
    r->model->add_fsr_listener(&listener);
    log.listen(*r, {"reset_sequence", "smmu_iprt_xgirpt"});
    r->reg(0, kGFIE);
    r->steer(2u << 16);
    EXPECT_TRUE(r->dma_write(0x5010, 1));
    ASSERT_TRUE(r->pins.global[1]) << "a fault raised SMMU_NSgIrpt";
    ASSERT_FALSE(listener.global.empty()) << "the fault was heard";
    const uint32_t faulted = r->reg(kGFSR);
    ASSERT_NE(faulted & 0x1u, 0u) << "ICF";
    // The number of changes heard up to here. The teardown must add exactly one, the step from the
    // faulted value to the reset value.
    const std::size_t before = listener.global.size();
    log.events.clear();
    // This is the pointer's reset, which destroys the rig and the model in it, not the model's own
    // reset(). The rig must not be used after this line.
    r.reset();
    ASSERT_EQ(listener.global.size(), before + 1) << "the teardown's reset of SMMU_GFSR was heard";
    EXPECT_EQ(listener.global.back().first, faulted);
    EXPECT_NE(listener.global.back().second, faulted) << "SMMU_GFSR took its reset value";
    // The sources went with the model: nothing is left to unhook.
    log.hooks.clear();
    // The register file's reset lowers SMMU_NSgIrpt; the pins' own initial drive is left out.
    ASSERT_EQ(log.names(), "reset_sequence smmu_iprt_xgirpt reset_sequence");
    // The two fields are the world and the level: the Non-secure interrupt going to 0. The fault
    // had raised it, and the teardown must not leave it raised for those who listen.
    EXPECT_EQ(log.events[1].fields, (std::vector<std::string>{"1", "0"})) << "SMMU_NSgIrpt lowered";
    EXPECT_EQ(log.events.front().fields, std::vector<std::string>{"1"}) << "starting";
    EXPECT_EQ(log.events.back().fields, std::vector<std::string>{"0"}) << "done";
}

TEST(SMMUv2ModelDma, AResetBeforeThePinsAreConnectedIsRefused) {
    // The product outlives the model: the model's teardown resets the register file, which asks it.
    stalling_product_t product(dma_rig_t::choice());
    smmu_t model;
    model.set_imp_def(&product, 1);
    mfw::ComponentTrace trace;
    model.register_trace_sources(trace);
    vp_testing::TraceListener marks;
    // The model is built by hand here, without the rig, so the source is looked up by name in the
    // trace it was registered with.
    marks.listen(*static_cast<mfw::EventSourceBase*>(trace.getTraceSourceByName("reset_sequence")));
    try {
        model.reset();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The SMMU should have been given a pin wiggle before calling reset\n");
    }
    // One record with the value 1 and no matching 0: the refusal happens after the reset has
    // announced itself and before it is done.
    EXPECT_EQ(marks.events, std::vector<std::vector<std::string>>{{"1"}}) << "only the start was marked";
}

// ---- the wrapper's settings ----

TEST(SMMUv2ModelDma, ASpecialTransactionMatchMarksItsRequestsFixed) {
    struct match_case_t {
        const char* what;
        bool set;
        uint32_t mask, value, user_flags;
        unsigned kind;  // type_of_transaction: 0 addressed, 2 fixed
    };
    // User flags 0x5A under the mask 0xF0 give 0x50, which equals the value and makes the request
    // fixed; 0x4A gives 0x40 and does not. The default mask of 0 gives 0, which can't equal the
    // default value 0xFFFFFFFF, so nothing matches until a wrapper sets a match.
    const match_case_t cases[] = {
        {"the defaults match nothing", false, 0, 0, 0xFFFFFFFF, 0},
        {"masked flags equal the value", true, 0xF0, 0x50, 0x5A, 2},
        {"masked flags differ", true, 0xF0, 0x50, 0x4A, 0},
        {"an empty mask against zero matches every request", true, 0, 0, 0x1234, 2},
    };
    for (const match_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.steer(1u << 16);
        if (c.set)
            r.model->set_special_transaction_match(c.mask, c.value);
        EXPECT_EQ(r.model->get_special_transaction_match(),
                  std::make_pair(c.set ? c.mask : 0u, c.set ? c.value : 0xFFFFFFFFu));
        vp_testing::TraceListener final_records;
        final_records.listen(r.model->smmu_final_transaction);
        pv::TransactionAttributes a;
        a.userFlags = c.user_flags;
        r.dev->setTransactionAttributes(a);
        ASSERT_TRUE(r.dma_write(0x6020, 1));
        ASSERT_EQ(final_records.events.size(), 1u);
        EXPECT_EQ(final_records.events[0][7], std::to_string(c.kind)) << "type_of_transaction";
    }
}

// A fixed transaction may not reach shareable memory that is not Device memory: the product's
// policy refuses it where it is met (0), notes it and refuses it once translated (1), or refuses
// every bypassed one (any other). A refused transaction is reported as unsupported.
TEST(SMMUv2ModelDma, FixedTransactionsToMemoryTheyMayNotReachAreRefused) {
    constexpr uint32_t kNormal = 0xFF;  // inner and outer write-back, allocating
    // Both are bypasses; the first also sets bits 9:8 to 2, which makes the access shareable. The
    // difference between the two is the shareability alone, which is what decides in the first two
    // rows.
    constexpr uint32_t kS2crBypassIsh = (1u << 16) | (2u << 8), kS2crBypass = 1u << 16;
    struct fixed_case_t {
        const char* what;
        uint32_t policy;
        bool fixed;
        uint32_t word;
        std::function<void(dma_rig_t&)> route;
        uint32_t state;
        // The record is global for a bypassed transaction and the bank's for a translated one. At
        // most one of the two is nonzero in a row, and both are 0 where the access is let through.
        uint32_t gfsr, fsr;  // the unsupported transaction's record
    };
    const auto s2cr = [](uint32_t value) { return [value](dma_rig_t& r) { r.steer(value); }; };
    // Returns the programming step for a translation through bank 4. The value is captured by
    // copy, because the inner function runs long after the outer one has returned.
    const auto bank4 = [](uint32_t mair) {
        return [mair](dma_rig_t& r) {
            r.build_tables();
            r.steer(4);
            r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
            r.bank_reg(4, kMAIR0, mair);
        };
    };
    // The same shareable word is refused or let through depending on the policy, the memory type
    // and whether the transaction is fixed. Policy 2 refuses even a bypass to non-shareable Device
    // memory, which policy 0 would let through.
    const fixed_case_t cases[] = {
        {"bypassed by S2CR into shareable memory", 0, true, kNormal, s2cr(kS2crBypassIsh),
         ts_bypassed_by_s2crn_but_unsupported_transaction, 0x100, 0},
        {"bypassed by S2CR into non-shareable memory", 0, true, kNormal, s2cr(kS2crBypass), ts_bypassed_by_s2crn, 0, 0},
        {"bypassed by S2CR into Device memory", 0, true, 0, s2cr(kS2crBypassIsh), ts_bypassed_by_s2crn, 0, 0},
        {"noted by policy 1, refused once translated", 1, true, kNormal, s2cr(kS2crBypassIsh),
         ts_bypassed_by_s2crn_but_unsupported_transaction, 0x100, 0},
        {"any other policy refuses every bypass", 2, true, 0, s2cr(kS2crBypass),
         ts_bypassed_by_s2crn_but_unsupported_transaction, 0x100, 0},
        {"bypassed by SMMU_CR0.CLIENTPD into shareable memory", 0, true, kNormal,
         [](dma_rig_t& r) { r.reg(0, kCLIENTPD | (2u << 22)); }, ts_bypassed_by_cr0_clientpd_but_unsupported_transaction,
         0x100, 0},
        {"translated into shareable memory", 0, true, kNormal, bank4(0xFF),
         ts_completed_stage1_stage2bypass_but_unsupported_transaction, 0, 0x100},
        {"translated into Device memory", 0, true, kNormal, bank4(0), ts_completed_stage1_stage2bypass_ok, 0, 0},
        {"an addressed transaction is not checked", 0, false, kNormal, s2cr(kS2crBypassIsh), ts_bypassed_by_s2crn, 0, 0},
    };
    for (const fixed_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.fixed_transaction_policy = c.policy;
        dma_rig_t r(choice);
        invalidate_groups(r);
        c.route(r);
        if (c.fixed)
            r.model->set_special_transaction_match(0xF, 0x5);
        vp_testing::TraceListener final_records;
        final_records.listen(r.model->smmu_final_transaction);
        pv::TransactionAttributes a;
        a.attributeWord = c.word | pv::TransactionAttributes::NON_SECURE;
        // The user flags are the same in every row. Only the rows that also set the match below
        // mask 0xF turn them into a fixed transaction, so the last row differs by the setting and
        // not by the request.
        a.userFlags = 0x5;
        r.dev->setTransactionAttributes(a);
        // The translated rows use 0x1010, which the tables map to 0x40010, and the bypassed rows
        // use 0x40010 itself. Either way the same word of memory shows whether the access arrived.
        const uint64_t va = c.fsr || c.state == ts_completed_stage1_stage2bypass_ok ? 0x1010 : 0x40010;
        r.put32(0x40010, 0);
        EXPECT_TRUE(r.dma_write(va, 0xF1ED)) << "GFRE and CFRE clear: answered OK";
        ASSERT_EQ(final_records.events.size(), 1u);
        EXPECT_EQ(final_records.events[0][13], std::to_string(c.state));
        // Relies on the numbering of the states: the unsupported forms are expected at 64 and
        // above, the successful ones below.
        EXPECT_EQ(r.get32(0x40010), c.state < 64 ? 0xF1EDu : 0u) << "a refused access reaches nothing";
        EXPECT_EQ(r.reg(kGFSR), c.gfsr) << "UUT";
        // Only the low nine bits are compared, which hold the fault causes. The format field above
        // them may be nonzero and is not part of this check.
        EXPECT_EQ(r.bank(4).fsr.get() & 0x1FF, c.fsr) << "UUT";
    }
}

// The end record names the TLB entry that served each stage: the one a walk filed, the same one
// on a hit; none (INT64_MAX) for a stage that did not run.
TEST(SMMUv2ModelDma, TheEndRecordNamesTheEntriesThatServedEachStage) {
    const std::string none = std::to_string(0x7FFFFFFFFFFFFFFFull);
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    source_log_t log;
    log.listen(r, {"tlb_entry_allocated", "smmu_final_transaction"});
    ASSERT_TRUE(r.dma_write(0x1010, 1));
    ASSERT_TRUE(r.dma_write(0x1014, 2));  // from the route
    r.reg(0, kGFIE);                      // the route is dropped, the entry stays
    ASSERT_TRUE(r.dma_write(0x1018, 3));
    const auto filed = log.of("tlb_entry_allocated");
    const auto ends = log.of("smmu_final_transaction");
    ASSERT_EQ(filed.size(), 1u);
    // Three writes but two end records: the second write used the kept route and did not come to
    // the model, so it has no record of its own.
    ASSERT_EQ(ends.size(), 2u);
    for (const auto* e : ends) {
        EXPECT_EQ(e->fields[11], filed[0]->fields[0]) << "tlb_entry_index_st1";
        EXPECT_EQ(e->fields[12], none) << "tlb_entry_index_st2";
    }
    // Changes the stream to a bypass, so the next transaction runs neither stage and must name no
    // entry, even though the entry of bank 4 was filed earlier.
    r.steer(1u << 16);
    ASSERT_TRUE(r.dma_write(0x5010, 4));
    EXPECT_EQ(log.of("smmu_final_transaction").back()->fields[11], none) << "a bypass uses no entry";
}

// A walk here takes three reads, so the counter stands at 3 as long as the entry serves and goes
// to 6 when a new walk was needed. Leaving the route in place would let the third write pass
// without asking at all.
TEST(SMMUv2ModelDma, InvalidatingTheWholeTlbMakesTheNextAccessWalk) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1010, 1));
    ASSERT_TRUE(r.dma_write(0x1010, 2));
    EXPECT_EQ(r.walk.reads, 3u) << "the second access hit";
    r.model->invalidate_all_tlb();
    ASSERT_TRUE(r.dma_write(0x1010, 3));
    EXPECT_EQ(r.walk.reads, 6u) << "the entry and the route resting on it are gone";
    EXPECT_EQ(r.get32(0x40010), 3u);
}

TEST(SMMUv2ModelDma, TheWrappersSettingsReadBackThroughThePort) {
    constexpr uint32_t kIDR0 = 0x20, kIDR1 = 0x24;
    dma_rig_t r;
    r.model->set_cttw(true);
    EXPECT_TRUE(r.reg(kIDR0) & (1u << 14)) << "CTTW";
    r.model->set_cttw(false);
    EXPECT_FALSE(r.reg(kIDR0) & (1u << 14));
    EXPECT_EQ(r.model->get_bank_counts().second, r.model->numcb());

    // 64 KiB pages: the bank pages move, and software finds the bank where the ID register says.
    vp_testing::TraceListener page_size;
    page_size.listen(r.model->changed_PAGESIZE);
    // The switch comes before any bank is programmed, so the programming below already goes to the
    // moved pages. The change must be announced once, with the new value.
    r.model->set_pagesize_64KiB(true);
    ASSERT_EQ(page_size.events.size(), 1u);
    EXPECT_EQ(page_size.events[0][0], "1");
    EXPECT_TRUE(r.reg(kIDR1) & (1u << 31)) << "PAGESIZE";
    // The bank pages follow the global ones, each 65536 bytes long. Bank 4 is therefore found at
    // the number of global pages plus 4, times the page size, above the base.
    EXPECT_EQ(r.model->context_bank_address(4), r.model->smmu_base() + (uint64_t(r.model->num_pages()) + 4) * 65536);
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1010, 0x5A5A));
    EXPECT_EQ(r.get32(0x40010), 0x5A5Au);
    uint64_t sctlr = 0;
    ASSERT_TRUE(r.model->debug_read(4u << 16, &sctlr)) << "bank 4's SMMU_CBn_SCTLR by identifier";
    // M is the one bit the rig sets in SCTLR by default, so the identifier still leads to bank 4's
    // register after the pages have moved.
    EXPECT_EQ(sctlr, uint64_t(kM));
}

// A nonzero seed sets up the generator and a percentage of 90, so most of the model's random
// decisions go towards a replay. A seed of 0 takes the percentage to 0 and turns them off.
TEST(SMMUv2ModelDma, TheRandomSeedDrivesReplaysAndTheRegisterFilesDecisions) {
    dma_rig_t r;
    r.model->set_random_seed(1);
    EXPECT_EQ(r.model->decision_generator(), rand48_seed_state(0x4F9F9F10));
    EXPECT_EQ(r.model->decision_percentage(), 90u);
    r.model->set_random_seed(0);
    EXPECT_EQ(r.model->decision_percentage(), 0u);
}

TEST(SMMUv2ModelDma, TheStateDumpLeavesOutWhatItsFlagsSay) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    ASSERT_TRUE(r.dma_write(0x1010, 1));
    std::ostringstream banks;
    // The banks printed on their own serve as a landmark: the full dump must contain this same
    // text, and the places of the other parts are measured from it.
    r.model->print_context_banks(banks, 0);
    ASSERT_FALSE(banks.str().empty());
    struct flags_case_t {
        uint32_t flags;
        bool pins, tlb;
    };
    // Bit 0 of the flags leaves out the TLB entries and bit 2 the interrupt pins, so 5 leaves out
    // both. The banks are printed with each of the four values.
    for (const flags_case_t& c : {flags_case_t{0, true, true}, {1, true, false}, {4, false, true}, {5, false, false}}) {
        SCOPED_TRACE(c.flags);
        std::ostringstream os;
        r.model->print_state(os, c.flags);
        const std::string text = os.str();
        const std::size_t banks_at = text.find(banks.str());
        ASSERT_NE(banks_at, std::string::npos) << "the banks after the global state";
        const std::size_t pins_at = text.find("Interrupt pins:-\n"), tlb_at = text.find("     Entries:-\n");
        EXPECT_EQ(pins_at != std::string::npos, c.pins);
        EXPECT_EQ(tlb_at != std::string::npos, c.tlb);
        if (c.pins) {
            EXPECT_GE(pins_at, banks_at + banks.str().size());
        }
        // The order can be compared only when both parts are there, since a part left out is
        // reported with the largest position.
        if (c.pins && c.tlb) {
            EXPECT_GT(tlb_at, pins_at);
        }
    }
}

TEST(SMMUv2ModelDma, TheStateDumpKeepsItsTextWhateverTheStreamsFormat) {
    dma_rig_t r;
    std::ostringstream plain, odd;
    r.model->print_state(plain, 0);
    // Each of these would change how a number is printed: base, letter case, prefix and padding.
    // The dump must set its own format and put the caller's back, which the checks of flags and
    // fill confirm.
    odd << std::hex << std::uppercase << std::showbase << std::setfill('*');
    const std::ios::fmtflags flags = odd.flags();
    r.model->print_state(odd, 0);
    EXPECT_EQ(odd.str(), plain.str());
    EXPECT_EQ(odd.flags(), flags);
    EXPECT_EQ(odd.fill(), '*');
    // The number is padded with spaces to a fixed width. With the caller's fill character it would
    // be padded with stars, so this text pins down what the two dumps have in common.
    EXPECT_NE(plain.str().find("    context pin   [         0] : "), std::string::npos) << plain.str();
}

// ---- fibers: replays, resets and stalls ----

TEST(SMMUv2ModelFibers, ARegisterWriteDuringATableReadReplaysWithoutASecondBusRead) {
    // The replay's own record is registered only with QEV_SMMU_INTERNAL.
    setenv("QEV_SMMU_INTERNAL", "", 1);
    dma_rig_t r;
    // The variable is needed while the rig registers its trace sources and is removed right after,
    // so the other tests are not affected by it.
    unsetenv("QEV_SMMU_INTERNAL");
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.walk.yield_ticks = 3;
    vp_testing::TraceListener final_records;
    final_records.listen(r.model->smmu_final_transaction);
    source_log_t log;
    log.listen(r, {"internals_replay_transaction", "smmu_final_transaction"});
    bool ok = false;
    r.spawn([&](fiber_t* f) {
        r.walk.fiber = f;
        ok = r.dma_write(0x1044, 0xFEED);
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(1, f);  // the device fiber now waits in its first table read
        // Any register write during a walk makes the model start the transaction over, because the
        // registers it has used may have changed. This one clears a status that is empty, so the
        // outcome must be the same as without it.
        r.reg(kGFSR, 0xFFFFFFFF);
    });
    r.run();
    EXPECT_TRUE(ok);
    ASSERT_EQ(final_records.events.size(), 1u) << "the replayed transaction ends once";
    EXPECT_EQ(final_records.events[0][9], std::to_string(0x40044)) << "output address";
    EXPECT_EQ(final_records.events[0][13], std::to_string(ts_completed_stage1_stage2bypass_ok));
    EXPECT_EQ(r.get32(0x40044), 0xFEEDu);
    EXPECT_EQ(r.model->replays(), 1u);
    // The walk needs three descriptors, and starting over would make four bus reads if the first
    // were fetched again. It is taken from the transaction's record instead.
    EXPECT_EQ(r.walk.reads, 3u) << "the replay read its first descriptor back from its record";
    EXPECT_EQ(r.model->bus_table_reads(), 3u);
    EXPECT_EQ(log.names(), "internals_replay_transaction smmu_final_transaction");
    EXPECT_EQ(log.events[0].fields, (std::vector<std::string>{"0", "0"})) << "trans_id and replay_number";
}

TEST(SMMUv2ModelFibers, UnderRandomReplaysEveryWalkStillCompletes) {
    // Indexed by the seed, so the seeds have to be 0 and 1. The run without replays comes first
    // and gives the number the other is held against.
    unsigned reads[2] = {};
    for (uint32_t seed : {0u, 1u}) {
        SCOPED_TRACE(seed);
        dma_rig_t r;
        r.build_tables();
        // VA pages 4 to 7 onto 0x48000 upwards, through the nested pair of banks 5 and 2.
        for (uint64_t page = 4; page < 8; ++page)
            r.put64(0x12000 + 8 * page, (0x48000 + 0x1000 * (page - 4)) | 3 | kAF | kISH | kAP1);
        r.steer(5);
        r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
        r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
        // The seed is set once the tables and banks are ready, so the random decisions affect the
        // accesses and not the set-up.
        r.model->set_random_seed(seed);
        for (uint64_t page = 4; page < 8; ++page) {
            ASSERT_TRUE(r.dma_write(page * 0x1000 + 0x20, uint32_t(page)));
            // Page 4 holds its number at 0x48020, page 5 at 0x49020 and so on. Each page gets its
            // own value, so an access that a replay sent to another page would be noticed.
            EXPECT_EQ(r.get32(0x48000 + 0x1000 * (page - 4) + 0x20), page);
        }
        if (seed) {
            EXPECT_GT(r.model->replays(), 10u) << "nearly every resumption replays";
        }
        reads[seed] = r.walk.reads;
    }
    // A replay reads its record back, or the TLB entry an abandoned attempt filled: never a table twice.
    EXPECT_LE(reads[1], reads[0]);
}

// Every call of a transaction observer, in order.
struct observer_log_t : transaction_observer_if {
    // Each call becomes one line of text, which lets a test compare a whole life of a transaction,
    // its order included, with a list of strings.
    std::vector<std::string> calls;
    // Ids are printed counted from here.
    uint64_t base = 0;
    void transaction_started(uint64_t id) override { calls.push_back("started " + std::to_string(id - base)); }
    void transaction_replayed(uint64_t id) override { calls.push_back("replayed " + std::to_string(id - base)); }
    void translation_attempted(uint64_t id) override { calls.push_back("attempted " + std::to_string(id - base)); }
    void transaction_faulted(uint64_t id, bool is_read, uint32_t state) override {
        calls.push_back("faulted " + std::to_string(id - base) + (is_read ? " R " : " W ") + std::to_string(state));
    }
    void transaction_stall(uint64_t id, uint32_t context, bool entering) override {
        calls.push_back("stall " + std::to_string(id - base) + " cb" + std::to_string(context) + (entering ? " in" : " out"));
    }
    void stage_attributes_reported(uint64_t id, unsigned stage, const stage_attributes_t& a) override {
        calls.push_back("stage " + std::to_string(id - base) + " " + std::to_string(stage) + " " + std::to_string(a.inner));
    }
};

TEST(SMMUv2ModelFibers, TransactionObserversHearEachStepOfATransactionsLife) {
    struct life_case_t {
        const char* what;
        std::function<void(dma_rig_t&)> run;
        std::vector<std::string> calls;
    };
    // The state number is turned into text here because it ends the line of a faulted transaction.
    const std::string tf = std::to_string(ts_page_walk_failed_for_st1_translation);
    const life_case_t cases[] = {
        {"translated", [](dma_rig_t& r) { EXPECT_TRUE(r.dma_write(0x1010, 1)); }, {"started 0", "stage 0 1 0", "attempted 0"}},
        {"faulted (CFRE clear answers OK)", [](dma_rig_t& r) { EXPECT_TRUE(r.dma_write(0x2010, 1)); },
         {"started 0", "attempted 0", "faulted 0 W " + tf}},
        {"replayed after a register write during its table read",
         [](dma_rig_t& r) {
             // The slow table read and the two fibers repeat the scheme of the replay test: the
             // register write falls into the first read. The abandoned attempt reports neither its
             // attributes nor an attempt, so those lines appear once, after the replay.
             r.walk.yield_ticks = 3;
             r.spawn([&r](fiber_t* f) {
                 r.walk.fiber = f;
                 EXPECT_TRUE(r.dma_write(0x1010, 1));
             });
             r.spawn([&r](fiber_t* f) {
                 r.pool->wait_ticks(1, f);
                 r.reg(kGFSR, 0xFFFFFFFF);
             });
             r.run();
         },
         {"started 0", "replayed 0", "stage 0 1 0", "attempted 0"}},
        {"stalled, then retried",
         [](dma_rig_t& r) {
             // CFCFG makes the bank stall a faulting access instead of ending it. The access can
             // then complete only through the second fiber, and without its write to RESUME the
             // first would go on waiting.
             r.bank_reg(4, kSCTLR, kM | kCFCFG);
             r.spawn([&r](fiber_t*) { EXPECT_TRUE(r.dma_write(0x2010, 1)); });
             r.spawn([&r](fiber_t* f) {
                 r.pool->wait_ticks(2, f);
                 // Entry 2 of the last-level table, for address 0x2000, becomes a valid page. It
                 // has to be in place before the resume, as the retry walks the tables again.
                 r.put64(0x12000 + 16, 0x42000 | 3 | kAF | kISH | kAP1);
                 r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));
                 r.bank_reg(4, kRESUME, 0);
             });
             r.run();
         },
         {"started 0", "attempted 0", "stall 0 cb4 in", "stall 0 cb4 out", "stage 0 1 0", "attempted 0"}},
    };
    for (const life_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        observer_log_t log;
        // Ids are counted from the value at this point, so every case expects its transaction as
        // number 0 whatever the process has done before.
        log.base = r.model->trans_id_counters().next_normal;
        r.model->add_transaction_observer(&log);
        c.run(r);
        EXPECT_EQ(log.calls, c.calls);
    }
}

// The two transaction-id counters are the process's: a model made after another goes on where
// the first left them, ordinary and debug ids alike, and a replay keeps its id.
TEST(SMMUv2ModelDma, EveryModelOfTheProcessTakesItsIdsFromTheSameTwoCounters) {
    std::vector<uint64_t> ordinary, debug;
    // The first rig is destroyed at the end of its pass, before the second is made. Ids that went
    // on counting can therefore not have been kept in the model.
    for (int model = 0; model < 2; ++model) {
        SCOPED_TRACE(model ? "the second model" : "the first model");
        dma_rig_t r;
        r.model->set_debug_access_mode(1);
        r.reg(0, kCLIENTPD);
        observer_log_t log;
        r.model->add_transaction_observer(&log);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        EXPECT_TRUE(r.dma_write(0x5000, 1));
        uint8_t status = 0;
        uint32_t v = 0;
        EXPECT_TRUE(r.dev->readBurst(0x5010, &v, 2, 0, false, &status)) << "a prefetch probe: a debugger's look";
        // The write ends first and the probe second, and the id is field 0 of each record. Both
        // must have been recorded for the two lists to have one entry per model.
        ASSERT_EQ(ends.events.size(), 2u);
        ordinary.push_back(std::stoull(ends.events[0][0]));
        debug.push_back(std::stoull(ends.events[1][0]));
        // The observer's base is left at 0 here, so it prints the absolute id. Its first call has
        // to name the same id as the end record.
        EXPECT_EQ(log.calls.at(0), "started " + std::to_string(ordinary.back()));
    }
    EXPECT_EQ(ordinary[1], ordinary[0] + 1);
    EXPECT_EQ(debug[0] >> 63, 1u) << "debug ids carry bit 63";
    EXPECT_EQ(debug[1], debug[0] + 1);
    EXPECT_EQ(smmu_t::trans_id_counters().next_normal, ordinary[1] + 1);
    EXPECT_EQ(smmu_t::trans_id_counters().next_debug, debug[1] + 1);
}

TEST(SMMUv2ModelDma, AStagesAttributesReachTheRecordAndEveryObserver) {
    dma_rig_t r;
    observer_log_t first, second;
    // The first observer adds the second while it is called: the second hears the same report.
    struct adding_t : observer_log_t {
        smmu_t* model = nullptr;
        transaction_observer_if* next = nullptr;
        void stage_attributes_reported(uint64_t id, unsigned stage, const stage_attributes_t& a) override {
            observer_log_t::stage_attributes_reported(id, stage, a);
            // The pointer is cleared as it is read, so the second observer is added once and not
            // again at the next report. Adding during the call is deliberate: the model must cope
            // with its list growing while it goes through it.
            if (next)
                model->add_transaction_observer(std::exchange(next, nullptr));
        }
    } adding;
    adding.model = r.model.get();
    adding.next = &second;
    r.model->add_transaction_observer(&adding);
    transaction_t t;
    t.trans_id = 7;
    stage_attributes_t a;
    a.inner = 5;
    a.outer = 6;
    a.shareability = 2;
    a.non_secure = true;
    a.allocation_hints = 0x9;  // WACFG 2, RACFG 1
    // Unheard: nothing recorded, the observers told all the same.
    r.model->report_stage_attributes(t, false, a);
    // The flag passed is false for stage 1 and true for stage 2; the text shows the id, the stage
    // and the inner type.
    EXPECT_EQ(adding.calls, std::vector<std::string>{"stage 7 1 5"});
    EXPECT_EQ(second.calls, std::vector<std::string>{"stage 7 1 5"});
    vp_testing::TraceListener records;
    auto* source = dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName("extended_attributes_for_stage"));
    ASSERT_NE(source, nullptr);
    records.listen(*source);
    r.model->report_stage_attributes(t, true, a);
    ASSERT_EQ(records.events.size(), 1u);
    // The fields are the id 7, stage 2, inner type 5, outer type 6, shareability 2 and 1 for
    // Non-secure. The hints 0x9 are binary 1001: the low two bits give 1 and the next two give 2,
    // which are the last two fields.
    EXPECT_EQ(records.events[0], (std::vector<std::string>{"7", "2", "5", "6", "2", "1", "1", "2"}));
    EXPECT_EQ(second.calls.back(), "stage 7 2 5");
}

TEST(SMMUv2ModelFibers, AResetDuringAStallAbortsTheTransaction) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFCFG);
    source_log_t log;
    log.listen(r, {"debug", "start_stall_transaction", "end_stall_transaction"});
    // Starts as true, so the false found at the end can only have been stored by the write itself.
    bool ok = true, done = false;
    r.spawn([&](fiber_t*) {
        ok = r.dma_write(0x2010, 0xABCD);
        done = true;
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(2, f);
        // Confirms that the transaction is waiting when the reset comes. Had the write already
        // finished, the rest of the test would say nothing about stalls.
        EXPECT_FALSE(done) << "stalled";
        r.model->reset();
    });
    r.run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(ok) << "ABORT";
    EXPECT_EQ(log.of("start_stall_transaction").size(), 1u);
    EXPECT_TRUE(log.of("end_stall_transaction").empty()) << "a stall ended by a reset has no end record";
    ASSERT_FALSE(log.of("debug").empty());
    EXPECT_EQ(log.of("debug").back()->fields[0], "Detected reset whilst an active transaction in the SMMU -- aborting it.");
}

TEST(SMMUv2ModelFibers, AResetDuringATableReadAbortsTheTransaction) {
    dma_rig_t r;
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.walk.yield_ticks = 3;
    bool ok = true;
    r.spawn([&](fiber_t* f) {
        // The reset one tick later arrives while this fiber waits for its first descriptor. The
        // transaction must notice it when it goes on, and not complete with what it had read.
        r.walk.fiber = f;
        ok = r.dma_write(0x1044, 0xFEED);
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(1, f);
        r.model->reset();
    });
    r.run();
    EXPECT_FALSE(ok) << "ABORT";
    // The address the good tables would have led to. It was not written before, and the aborted
    // access must leave it at 0.
    EXPECT_EQ(r.get32(0x40044), 0u);
}

// The two ways out of a stall differ in the value written to RESUME: 0 walks again with the mended
// table, 1 gives the access up. The device sees OK both times, so memory and the printed line have
// to tell them apart.
TEST(SMMUv2ModelFibers, AStallEndsByAResumeWriteFromASecondFiber) {
    for (uint32_t resume : {0u, 1u}) {
        SCOPED_TRACE(resume ? "terminate" : "retry");
        dma_rig_t r;
        r.build_tables();
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFCFG);
        vp_testing::TraceListener debug;
        debug.listen(static_cast<streams_t::debug_trace_t&>(r.model->model_streams().debug));
        bool ok = false, done = false;
        const uint64_t id = r.model->trans_id_counters().next_normal;
        r.spawn([&](fiber_t*) {
            ok = r.dma_write(0x2010, 0xABCD);
            done = true;
        });
        r.spawn([&](fiber_t* f) {
            r.pool->wait_ticks(2, f);
            EXPECT_FALSE(done) << "stalled";
            EXPECT_EQ(r.bank(4).fsr.get(), (1u << 30) | 0x2u) << "SS and TF";
            // The table is mended for the retry alone. A retry without it would fault and stall
            // again, and in the other case the entry is left invalid since no second walk is
            // expected.
            if (!resume)
                r.put64(0x12000 + 16, 0x42000 | 3 | kAF | kISH | kAP1);  // software mends the table
            r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));  // software clears the fault, then resumes
            r.bank_reg(4, kRESUME, resume);
        });
        r.run();
        EXPECT_TRUE(done);
        EXPECT_TRUE(ok) << "CFRE clear: a termination answers OK";
        // Page 2 was mapped to 0x42000, so a retried write to 0x2010 arrives at 0x42010. A
        // terminated one leaves the word at 0, even though the device was told OK.
        EXPECT_EQ(r.get32(0x42010), resume ? 0u : 0xABCDu);
        const std::string said = lines_of(debug);
        // The line must be there for the termination and be absent for the retry; the comparison
        // of the two truth values checks both with one expression.
        EXPECT_EQ(said.find("Transaction trans_id:" + std::to_string(id) + " terminated after being stalled\n") !=
                      std::string::npos,
                  resume == 1)
            << said;
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
