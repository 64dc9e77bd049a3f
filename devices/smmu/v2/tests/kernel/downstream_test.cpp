// What happens after the SMMUv2 model has translated an access: the access goes on through the
// model's intermediary, and an abort of the memory system behind it becomes an external global
// fault the product reports; configuration access faults of the register pages land in the same
// global fault registers. All through the rig's ports: the device, the register slave, the pins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

// Bits of several registers share these lines: GCFGFRE and GCFGFIE are set in SMMU_CR0 or
// SMMU_sCR0, GEFRO in SMMU_sCR1. EF and MULTI are status bits, so a second external fault reads as
// 0x40 | 0x80000000 = 0x80000040.
constexpr uint32_t kGCFGFRE = 1u << 4, kGCFGFIE = 1u << 5, kGEFRO = 1u << 25;
constexpr uint32_t kEF = 0x40, kMULTI = 0x80000000u;
// Beat statuses as the device receives them. None is zero, which lets a zero-filled status array
// show up a beat that nobody answered.
constexpr uint8_t kOk = 1, kAbort = 2, kDecodeAbort = 6, kExclusiveAbort = 7;

// Looks a trace source up by name so a listener can attach to it. An unknown name and a source of
// another type both end as a null pointer after the cast, and the throw fails the test at once
// instead of leaving a listener that hears nothing.
mfw::EventSourceBase& source(dma_rig_t& r, const char* name) {
    auto* s = dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
    if (!s)
        throw std::runtime_error(std::string("no source ") + name);
    return *s;
}

// The device's stream bypasses translation through its S2CR, unless the case maps it by a bank.
void bypass(dma_rig_t& r) { r.steer(1u << 16); }

// The kinds of device access the table rows choose from. burst_read has four beats, every other
// kind one, and the expected beat list of a row must have that same length.
enum access_t { write_word, exclusive_write, privileged_read, debug_read, burst_read };

// One access of the device; the statuses of its beats.
std::vector<uint8_t> access(dma_rig_t& r, access_t a, uint64_t va, bool* ok) {
    // Zero is no valid beat status here, so a beat left without an answer differs from every
    // expected value. The vector's length is also what the caller compares with the row's list.
    std::vector<uint8_t> status(a == burst_read ? 4 : 1, 0);
    uint32_t words[4] = {};
    // The attributes belong to the device, not to the single access, so they are set for this one
    // call and cleared again below. Left set, they would colour later accesses such as
    // dma_write().
    r.dev->setExclusive(a == exclusive_write);
    r.dev->setPrivileged(a == privileged_read);
    switch (a) {
    case write_word:
    case exclusive_write:
        *ok = r.dev->write(va, 2, words, false, status.data());
        break;
    case privileged_read:
    case debug_read:
        *ok = r.dev->read(va, 2, words, a == debug_read, status.data());
        break;
    case burst_read:
        *ok = r.dev->readBurst(va, words, 2, 4, false, status.data());
        break;
    }
    // Restores plain accesses for whatever the test does next with the same device.
    r.dev->setExclusive(false);
    r.dev->setPrivileged(false);
    return status;
}

// A software value of SMMU_(S)GFSYNR0 (PnU); a read's abort sets every bit but WNR that the register
// keeps on this product (not bits 15:8, NSSTATE or NSATTR).
constexpr uint32_t kKeptSyndrome = 0x4, kReadSyndrome = 0x4D;

// One abort scenario. gfsr and sgfsr choose the world: whichever is non-zero has its address and
// syndrome checked against gfar and gfsynr0, and with both zero nothing may have been recorded.
// multiple stands last with a default, so only the burst row has to give it.
struct downstream_case_t {
    const char* what;
    // Runs after the interrupt enables and the syndrome seeds are written, so it must change
    // SMMU_CR0 by read-modify-write to keep GFIE.
    std::function<void(dma_rig_t&)> program;
    access_t access;
    uint64_t va;
    std::vector<uint8_t> beats;  // what the device sees
    uint32_t gfsr, gfar, gfsynr0, sgfsr;
    bool multiple = false;
};

// Drives each row through the same steps: seed the registers, program the route, make one access,
// then compare the beats, both worlds' fault registers, the pins and the report the product was
// given.
TEST(SMMUv2Downstream, AnAbortBehindATranslatedRouteIsAnExternalGlobalFault) {
    const downstream_case_t cases[] = {
        {"DECODEABORT of a write, GFRE clear: squashed to OK", bypass, write_word, kDecodeAbortPage + 0x10, {kOk},
         kEF, 0, kKeptSyndrome, 0},
        {"DECODEABORT of an exclusive write, GFRE clear: EXCLUSIVEABORT", bypass, exclusive_write,
         kDecodeAbortPage + 0x20, {kExclusiveAbort}, kEF, 0, kKeptSyndrome, 0},
        {"ABORT of a privileged read, GFRE set: the abort goes up",
         [](dma_rig_t& r) { bypass(r), r.reg(0, r.reg(0) | kGFRE); }, privileged_read, kAbortPage + 0x30, {kAbort}, kEF, 0,
         kReadSyndrome, 0},
        {"GFRE set, exclusive: the abort goes up as it came", [](dma_rig_t& r) { bypass(r), r.reg(0, r.reg(0) | kGFRE); },
         exclusive_write, kDecodeAbortPage, {kDecodeAbort}, kEF, 0, kKeptSyndrome, 0},
        {"a burst read whose beats all fail is reported as several", bypass, burst_read, kDecodeAbortPage + 0x40,
         {kOk, kOk, kOk, kOk}, kEF, 0, kReadSyndrome, 0, true},
        {"SMMU_sCR1.GEFRO: the secure registers, GFRE of SMMU_sCR0",
         [](dma_rig_t& r) {
             // GFRE is set in SMMU_CR0 only. The row still expects OK, which shows that once GEFRO
             // sends the fault to the Secure registers, the GFRE of SMMU_sCR0 decides the answer.
             bypass(r);
             r.reg(0, r.reg(0) | kGFRE);
             r.secure_reg(kSCR1, r.secure_reg(kSCR1) | kGEFRO);
         },
         write_word, kDecodeAbortPage + 0x50, {kOk}, 0, 0, kKeptSyndrome, kEF},
        {"the product asks for the secure registers",
         [](dma_rig_t& r) {
             bypass(r);
             // The assignment inside the return does two things: it sets ns to false, choosing the
             // Secure registers, and its negation returns true, accepting the report.
             r.product->abort_hook = [](bool&, bool& ns, uint32_t&, uint32_t&, uint64_t&) { return !(ns = false); };
         },
         write_word, kDecodeAbortPage + 0x60, {kOk}, 0, 0, kKeptSyndrome, kEF},
        {"the product chooses the status, syndrome and address",
         [](dma_rig_t& r) {
             bypass(r);
             r.product->abort_hook = [](bool&, bool&, uint32_t& status, uint32_t& s1, uint64_t& address) {
                 // The register reads back 0x80000141: bits 0 and 6 come from 0x41, and of the
                 // ones above them only bits 8 and 31 survive.
                 status = 0xFFFFFF41;  // what the register does not keep is dropped
                 s1 = 0x77;
                 address = 0xABC000;
                 return true;
             };
         },
         write_word, kDecodeAbortPage + 0x70, {kOk}, 0x80000141, 0xABC000, kKeptSyndrome, 0},
        {"the product keeps the address the register holds",
         [](dma_rig_t& r) {
             bypass(r);
             // Gives SMMU_GFAR a value no abort here would produce, so finding 0x5550 afterwards
             // proves the register was left alone.
             r.reg(kGFAR, 0x5550);
             r.product->abort_hook = [](bool&, bool&, uint32_t&, uint32_t&, uint64_t& address) {
                 // An address of all ones means keep what the register holds; it is not stored as
                 // an address.
                 address = ~uint64_t(0);
                 return true;
             };
         },
         write_word, kDecodeAbortPage + 0x80, {kOk}, kEF, 0x5550, kKeptSyndrome, 0},
        {"the product declines: the abort goes up, nothing is recorded",
         [](dma_rig_t& r) {
             bypass(r);
             // Returning false declines the report. The product has still been asked, so
             // abort_reports holds an entry and the checks on that report apply to this row too.
             r.product->abort_hook = [](bool&, bool&, uint32_t&, uint32_t&, uint64_t&) { return false; };
         },
         write_word, kDecodeAbortPage + 0x90, {kDecodeAbort}, 0, 0, 0, 0},
        {"a debug read that aborts goes up unchanged, nothing is asked or recorded", bypass, debug_read,
         kDecodeAbortPage + 0xA0, {kDecodeAbort}, 0, 0, 0, 0},
        {"a route translated by a bank's stage 1",
         [](dma_rig_t& r) {
             // VA 0x1000 onto the DECODEABORT page.
             r.put64(0x10000, 0x11000 | 3);
             r.put64(0x11000, 0x12000 | 3);
             // Entry 1 of the last-level table covers VA 0x1000 to 0x1FFF. VA 0x1010 therefore
             // goes 0x10000, 0x11000, 0x12000 + 8 and comes out at kDecodeAbortPage + 0x10, so the
             // abort is met only after a full walk.
             r.put64(0x12000 + 8, kDecodeAbortPage | 3 | kAF | kISH | kAP1);
             // A plain bank number leaves the S2CR type field zero, which routes the stream to
             // that bank. bypass() puts 1 in the field at bit 16, and the fault cases put 2 there.
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         write_word, 0x1010, {kOk}, kEF, 0, kKeptSyndrome, 0},
    };
    for (const downstream_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row keeps the fault status, the hook and the seeded registers of one
        // row out of the next. A status left standing would add the MULTI bit to the next fault.
        dma_rig_t r(dma_rig_t::intercepting());
        // The interrupt enables of both worlds are needed for the pin checks below: a recorded
        // fault has to raise its world's pin, and the Non-secure pin must stay low when nothing
        // was recorded there.
        r.reg(0, r.reg(0) | kGFIE);
        r.secure_reg(0, r.secure_reg(0) | kGFIE);
        // What software left in the syndromes: a write's abort keeps it.
        r.reg(kGFSYNR0, kKeptSyndrome);
        r.secure_reg(kGFSYNR0, kKeptSyndrome);
        c.program(r);
        // Read after the row's program, because one row writes SMMU_GFAR itself. Read earlier, it
        // would not be the value the abort found.
        const uint32_t gfar_before = r.reg(kGFAR);
        bool ok = false;
        EXPECT_EQ(access(r, c.access, c.va, &ok), c.beats);
        // The access as a whole succeeds only if every beat is OK, so the expected result is
        // derived from the row's beat list, for one beat as for four.
        EXPECT_EQ(ok, c.beats == std::vector<uint8_t>(c.beats.size(), kOk));
        EXPECT_EQ(r.reg(kGFSR), c.gfsr);
        EXPECT_EQ(r.secure_reg(kGFSR), c.sgfsr) << "SMMU_SGFSR";
        if (c.gfsr) {
            EXPECT_EQ(r.reg(kGFAR), c.gfar);
            EXPECT_EQ(r.reg(kGFSYNR0), c.gfsynr0);
            EXPECT_TRUE(r.pins.global[1]) << "SMMU_NSgIrpt";
        } else {
            // With no Non-secure fault expected, the address register must still hold what it held
            // before the access, also in the rows whose fault went to the Secure registers.
            EXPECT_EQ(r.reg(kGFAR), gfar_before);
            EXPECT_FALSE(r.pins.global[1]);
        }
        if (c.sgfsr) {
            EXPECT_EQ(r.secure_reg(kGFAR), c.gfar) << "SMMU_SGFAR";
            EXPECT_EQ(r.secure_reg(kGFSYNR0), c.gfsynr0) << "SMMU_SGFSYNR0";
            EXPECT_TRUE(r.pins.global[0]) << "SMMU_gIrpt";
        }
        if (c.access == debug_read) {
            EXPECT_TRUE(r.product->abort_reports.empty());
        } else if (!r.product->abort_reports.empty()) {
            // The report holds what the model proposed before the hook or GEFRO had any effect.
            // That is why status is EF and report_in_non_secure is true even in the rows that end
            // with another status or in SMMU_SGFSR.
            const abort_report_t& a = r.product->abort_reports.back();
            EXPECT_EQ(a.multiple, c.multiple);
            const bool read = c.access == privileged_read || c.access == burst_read;
            // WNR is bit 1, so a read proposes 0xFFFFFFFD. The register keeps only part of that,
            // which is how a read row comes to expect 0x4D.
            EXPECT_EQ(a.syndrome0, read ? ~2u : ~0u) << "all ones keeps; a read clears WNR";
            EXPECT_EQ(a.status, kEF);
            EXPECT_TRUE(a.report_in_non_secure);
            EXPECT_EQ(a.syndrome1, 0u);
            EXPECT_EQ(a.address, 0u);
        } else {
            ADD_FAILURE() << "the product was not asked";
        }
    }
}

// The counterpart of the abort cases: with interception on, a successful access must leave the
// product unasked and the status zero.
TEST(SMMUv2Downstream, AnAccessThatSucceedsGoesThroughUntouched) {
    dma_rig_t r(dma_rig_t::intercepting());
    bypass(r);
    // Memory starts with a different value, so 0x2222 seen both by the device and directly in RAM
    // can only come from the write.
    r.put32(0x5010, 0x1111);
    EXPECT_TRUE(r.dma_write(0x5010, 0x2222));
    uint32_t v = 0;
    EXPECT_TRUE(r.dev->read32(0x5010, &v));
    EXPECT_EQ(v, 0x2222u);
    EXPECT_EQ(r.get32(0x5010), 0x2222u);
    EXPECT_TRUE(r.product->abort_reports.empty());
    EXPECT_EQ(r.reg(kGFSR), 0u);
}

// A read the model ends itself, answered OK with SMMU_(s)CR0.GFRE clear or aborted with it set,
// hands the master zeros in every beat, never what its own buffer held before.
TEST(SMMUv2Downstream, AReadTheModelEndsItselfReadsZerosInEveryBeat) {
    struct case_t {
        const char* what;
        // Written whole to both SMMU_CR0 and SMMU_sCR0, so the answer does not depend on which
        // world records the fault.
        uint32_t cr0;
        bool burst;
        bool answered_ok;
    };
    const case_t cases[] = {
        {"a word read, GFRE clear", 0, false, true},
        {"a word read, GFRE set", kGFRE, false, false},
        {"a four-beat burst, GFRE clear", 0, true, true},
        {"a four-beat burst, GFRE set", kGFRE, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        invalidate_groups(r);
        // The target words hold a recognisable value, so three outcomes can be told apart:
        // 0x12345678 means the read reached memory, 0xDEADBEEF that the buffer was left alone, and
        // zero that the model filled it.
        for (uint32_t i = 0; i < 4; ++i)
            r.put32(0x1010 + 4 * i, 0x12345678);
        r.reg(0, c.cr0);
        r.secure_reg(0, c.cr0);
        r.steer(2u << 16);  // SMMU_S2CRn.TYPE: fault
        uint32_t words[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        const bool ok = c.burst ? r.dev->readBurst(0x1010, words, 2, 4, false, nullptr)
                                : r.dev->read(0x1010, 2, words, false, nullptr);
        EXPECT_EQ(ok, c.answered_ok);
        EXPECT_EQ(r.reg(kGFSR), 0x1u) << "the fault is recorded";
        // A word read must clear words[0] and leave words[1] to words[3] at 0xDEADBEEF; a burst
        // must clear all four. The second loop catches a fill that runs past the access.
        const uint32_t beats = c.burst ? 4 : 1;
        for (uint32_t i = 0; i < beats; ++i)
            EXPECT_EQ(words[i], 0u) << "beat " << i;
        for (uint32_t i = beats; i < 4; ++i)
            EXPECT_EQ(words[i], 0xDEADBEEFu) << "beyond the access, word " << i;
    }
}

// Two aborts without a clear between them, then a third after one. The first fixes the address and
// syndrome, the second only adds MULTI, and the third is recorded as a first fault again.
TEST(SMMUv2Downstream, ASecondFaultOnlySetsMultiAndKeepsTheFirstAddress) {
    dma_rig_t r(dma_rig_t::intercepting());
    bypass(r);
    vp_testing::TraceListener recorded, lost;
    recorded.listen(source(r, "non_PTW_external_fault_recorded"));
    // Despite the variable's name, this source speaks for both faults. The last field of its event
    // tells them apart: 0 for the one recorded, 1 for the one lost.
    lost.listen(source(r, "add_ns_global_fault"));
    // The product reports each abort at an address of its own.
    uint64_t next_address = 0x1000;
    r.product->abort_hook = [&](bool&, bool&, uint32_t&, uint32_t&, uint64_t& address) {
        // Each call uses up an address, also when the fault is then lost: 0x1000 for the write,
        // 0x2000 for the read, 0x3000 for the write after the clear.
        address = next_address;
        next_address += 0x1000;
        return true;
    };
    // The write's abort keeps this value. The read's abort would replace it, so finding 0x4 at the
    // end shows that the second fault did not touch the syndrome.
    r.reg(kGFSYNR0, 0x4);
    bool ok = false;
    access(r, write_word, kDecodeAbortPage + 0x10, &ok);
    access(r, privileged_read, kAbortPage + 0x20, &ok);
    EXPECT_EQ(r.reg(kGFSR), kEF | kMULTI);
    EXPECT_EQ(r.reg(kGFAR), 0x1000u);
    EXPECT_EQ(r.reg(kGFSYNR0), 0x4u) << "the write kept the syndrome; the read's was lost";
    ASSERT_EQ(lost.events.size(), 2u);
    // The fields are status, syndrome 0, syndrome 1, address and the lost flag: 64 is EF and 4096
    // is 0x1000.
    EXPECT_EQ(lost.events[0], (std::vector<std::string>{"64", "4", "0", "4096", "0"}));
    // A lost fault is traced with its own values, 8192 being 0x2000, although no register takes
    // them. The traced syndrome 0xFF7D is also wider than the 0x4D a read leaves in the register.
    EXPECT_EQ(lost.events[1], (std::vector<std::string>{"64", std::to_string(0xFF7D), "0", "8192", "1"}));
    // ssd_ns, is_read, upstream NS, upstream address, downstream NS, downstream address, GEFRO,
    // syndrome 0, syndrome 1, GFRE, the result upstream (0 OK). The device's own word is Secure;
    // the stream's world and the S2CR make the route and its downstream word Non-secure. A write
    // records the syndrome the register held.
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0], (std::vector<std::string>{"1", "0", "0", std::to_string(0x300010), "1",
                                                            std::to_string(0x300010), "0", "4", "0", "0", "0"}));
    EXPECT_EQ(recorded.events[1][7], std::to_string(0xFF7D)) << "a read: all but WNR";
    EXPECT_EQ(recorded.events[1][1], "1") << "a read";
    // The status is cleared by writing ones. EF and MULTI must both go before the next fault can
    // record its address.
    r.reg(kGFSR, 0xFFFFFFFF);
    EXPECT_EQ(r.reg(kGFSR), 0u);
    access(r, write_word, kDecodeAbortPage + 0x30, &ok);
    EXPECT_EQ(r.reg(kGFAR), 0x3000u) << "a cleared status records afresh";
}

// The same write that is squashed to OK in the table's first row, with only the erratum added: the
// device now gets the DECODEABORT although GFRE is clear, and the fault is still recorded.
TEST(SMMUv2Downstream, TheErratumKeepsTheAbortWhenGfreIsClear) {
    product_choice_t c = dma_rig_t::intercepting();
    c.errata = {"downstream_abort_ignores_gfre"};
    dma_rig_t r(c);
    bypass(r);
    bool ok = true;
    EXPECT_EQ(access(r, write_word, kDecodeAbortPage, &ok), std::vector<uint8_t>{kDecodeAbort});
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.reg(kGFSR), kEF) << "recorded all the same";
}

TEST(SMMUv2Downstream, WithoutInterceptionTheAbortIsNeverSeen) {
    product_choice_t c = dma_rig_t::intercepting();
    // The rig takes its choices when it is built, so this must be set before the constructor runs.
    // The abort then passes to the device as it came, with no report and no status.
    c.downstream_intercept = false;
    dma_rig_t r(c);
    bypass(r);
    bool ok = true;
    EXPECT_EQ(access(r, write_word, kDecodeAbortPage, &ok), std::vector<uint8_t>{kDecodeAbort});
    EXPECT_TRUE(r.product->abort_reports.empty());
    EXPECT_EQ(r.reg(kGFSR), 0u);
}

// ---- configuration access faults ----

struct caf_case_t {
    const char* what;
    bool secure, is_read, debug, gcfgfre;
    uint32_t offset;
    uint32_t status;      // of the world's SMMU_sGFSR
    uint32_t syndrome0;   // its SMMU_sGFSYNR0
    bool answered_ok;
};

TEST(SMMUv2Downstream, AConfigurationAccessFaultIsRecordedInTheAccessesWorld) {
    // Stream mapping group 60 is beyond the 48 the product has.
    constexpr uint32_t kGroup60 = kSMR0 + 60 * 4;
    // Groups 0 to 47 exist, so group 60 is out of range for both SMR and S2CR. Syndrome 0x2 is
    // WNR, hence zero for the read. GCFGFRE changes only the answer, not what is recorded.
    const caf_case_t cases[] = {
        {"a secure write, SMMU_sCR0.GCFGFRE clear", true, false, false, false, kGroup60, 0x20, 0x2, true},
        {"a secure write, SMMU_sCR0.GCFGFRE set", true, false, false, true, kGroup60, 0x20, 0x2, false},
        {"a non-secure read, SMMU_CR0.GCFGFRE clear", false, true, false, false, kS2CR0 + 60 * 4, 0x20, 0x0, true},
        {"a non-secure write, SMMU_CR0.GCFGFRE set", false, false, false, true, kGroup60, 0x20, 0x2, false},
        {"a debugger's write: nothing recorded", true, false, true, false, kGroup60, 0, 0, true},
    };
    for (const caf_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r(dma_rig_t::intercepting());
        vp_testing::TraceListener group;
        group.listen(source(r, "configuration_access_fault_unimplemented_stream_mapping_register_group"));
        auto world_reg = [&](uint32_t offset) { return c.secure ? r.secure_reg(offset) : r.reg(offset); };
        auto set_world_reg = [&](uint32_t offset, uint32_t v) {
            c.secure ? r.secure_reg(offset, v) : r.reg(offset, v);
        };
        // A whole write: the register becomes 0x20, or 0x30 with GCFGFRE. GCFGFIE is in every row
        // because the pin check needs it.
        set_world_reg(0, kGCFGFIE | (c.gcfgfre ? kGCFGFRE : 0));
        r.sw->setNonSecure(!c.secure);
        const uint64_t address = r.model->smmu_base() + c.offset;
        // A start value other than zero shows that the zero expected of a faulted read was really
        // delivered.
        uint32_t v = 0xDEAD;
        const bool ok = c.is_read ? r.sw->read32(address, &v, c.debug) : r.sw->write32(address, 0x1234, c.debug);
        EXPECT_EQ(ok, c.answered_ok);
        if (c.is_read) {
            EXPECT_EQ(v, 0u);
        }
        EXPECT_EQ(world_reg(kGFSR), c.status);
        EXPECT_EQ(c.secure ? r.reg(kGFSR) : r.secure_reg(kGFSR), 0u) << "the other world";
        // The pin array is indexed by world, 0 for Secure and 1 for Non-secure, hence the
        // negation.
        EXPECT_EQ(r.pins.configuration[!c.secure], c.status != 0) << "the world's configuration fault pin";
        if (c.status) {
            // The fault address register holds the offset within the register space, while the
            // trace event below carries the full bus address, smmu_base() plus that offset.
            EXPECT_EQ(world_reg(kGFAR), c.offset);
            EXPECT_EQ(world_reg(kGFSYNR0), c.syndrome0);
        }
        ASSERT_EQ(group.events.size(), 1u) << "a debugger's access is traced too";
        {
            EXPECT_EQ(group.events[0], (std::vector<std::string>{"60", std::to_string(address),
                                                                 c.secure ? "0" : "1", c.is_read ? "1" : "0"}));
        }
    }
}

// ---- transactions the product refuses as unsupported ----

struct unsupported_case_t {
    const char* what;
    uint32_t kind;
    bool by_bank;
    uint32_t state;  // of the end record
    uint32_t gfsr;   // SMMU_GFSR
    uint32_t fsr;    // bank 4's SMMU_CBn_FSR
};

TEST(SMMUv2Downstream, ATransactionTheProductRefusesIsAnUnsupportedTransactionFault) {
    const unsupported_case_t cases[] = {
        {"kind 8, bypassed by its S2CR: global UUT", 8, false, ts_bypassed_by_s2crn_but_unsupported_transaction,
         0x100, 0},
        {"kind 8, translated by a bank: the bank's UUT", 8, true,
         ts_completed_stage1_stage2bypass_but_unsupported_transaction, 0, 0x100},
        {"kind 7, bypassed: global EF", 7, false, ts_bypassed_by_s2crn_but_unsupported_transaction, 0x40, 0},
        {"kind 7, translated by a bank: the bank's EF", 7, true,
         ts_completed_stage1_stage2bypass_but_unsupported_transaction, 0, 0x10},
    };
    for (const unsupported_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::intercepting();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        // Only writes are refused. The read that goes first thus proves the route works, and the
        // write's fault can be put down to the refusal alone.
        r.product->refuse = [](unsigned, bool is_read, uint32_t) { return !is_read; };
        if (c.by_bank) {
            r.build_tables();
            r.steer(4);
            r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        } else {
            bypass(r);
        }
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        // Both routes end at the same word: the bypass passes 0x40010 through, and the bank maps
        // page 0x1000 onto 0x40000, giving 0x1010 the address 0x40010.
        const uint64_t va = c.by_bank ? 0x1010 : 0x40010, pa = 0x40010;
        r.put32(pa, 0x1111);
        uint32_t v = 0;
        EXPECT_TRUE(r.dev->read32(va, &v)) << "reads are let through";
        EXPECT_EQ(v, 0x1111u);
        EXPECT_TRUE(r.dma_write(va, 0x2222)) << "GFRE and CFRE clear: answered OK";
        EXPECT_EQ(r.get32(pa), 0x1111u) << "the refused write never reaches memory";
        // One end record for the read and one for the write, in that order, so index 1 is the
        // refused write. Field 13 of a record is its final state.
        ASSERT_EQ(ends.events.size(), 2u);
        EXPECT_EQ(ends.events[1][13], std::to_string(c.state));
        EXPECT_EQ(r.reg(kGFSR), c.gfsr);
        EXPECT_EQ(r.bank_reg(4, kFSR) & 0x1FF, c.fsr) << "the fault bits of SMMU_CBn_FSR";
        if (c.fsr) {
            // The fault address is the one the device used, 0x1010, not the translated 0x40010.
            EXPECT_EQ(r.bank_reg(4, 0x60), 0x1010u) << "SMMU_CBn_FAR";
        }
        if (c.gfsr) {
            EXPECT_EQ(r.reg(kGFAR), va);
        }
    }
}

// The syndrome of an unsupported transaction in its bank: kind 7 names the bank (S1CBNDX, NESTED)
// unless it is a stage-2 bank; other kinds never do, and mark a bank that is not VA64.
struct unsupported_syndrome_case_t {
    const char* what;
    uint32_t kind;
    unsigned bank;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
    uint32_t fsr, fsynr0;
    uint64_t ipafar;  // kept only by a stage-2 bank
};

TEST(SMMUv2Downstream, AnUnsupportedTransactionsBankSyndromeNamesTheBankByKind) {
    // An unprivileged data write; this product keeps NSATTR and NESTED at zero.
    constexpr uint32_t kWrite = 1u << 4, kNsAttr = 0, kNested = 0;
    const auto stage1 = [](dma_rig_t& r) {
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    };
    // Nesting takes two banks: 5 does stage 1, and the 2 in bits 15:8 of its second argument names
    // bank 2 for stage 2. Both must be programmed, though the stream is steered to 5 alone and the
    // fault is read there.
    const auto nested = [](dma_rig_t& r) {
        r.steer(5);
        r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
        r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
    };
    const auto stage2 = [](dma_rig_t& r) {
        r.steer(1);
        r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
    };
    // The third argument is 0 here and 1 in the other set-ups. This makes bank 4 a 32-bit bank
    // with tables of its own at 0x20000, the one case that expects bit 0 of the syndrome.
    const auto stage1_32 = [](dma_rig_t& r) {
        r.steer(4);
        r.program_bank(4, 0x10000, 0, 0x80000000u | (1u << 8) | (1u << 10), 0, 0x20000);
    };
    // Worked out, kind 7 gives 0x40010 for bank 4 and 0x50010 for bank 5, the bank number sitting
    // at bit 16. Its stage-2 row and the VA64 rows of kind 8 give 0x10, the write alone, and the
    // 32-bit row 0x11.
    const unsupported_syndrome_case_t cases[] = {
        {"kind 7, stage-1 bank 4", 7, 4, stage1, 0x1010, 0x10, kNsAttr | kWrite | (4u << 16) | kNested, 0},
        {"kind 7, nested bank 5", 7, 5, nested, 0x1010, 0x10, kNsAttr | kWrite | (5u << 16) | kNested, 0},
        {"kind 7, stage-2 bank 1", 7, 1, stage2, 0x3010, 0x10, kNsAttr | kWrite, 0},
        {"kind 8, stage-1 bank 4", 8, 4, stage1, 0x1010, 0x100, kNsAttr | kWrite, 0},
        {"kind 8, nested bank 5", 8, 5, nested, 0x1010, 0x100, kNsAttr | kWrite, 0},
        {"kind 8, 32-bit bank 4", 8, 4, stage1_32, 0x1010, 0x100, kNsAttr | kWrite | 1u, 0},
    };
    for (const unsupported_syndrome_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::intercepting();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.product->refuse = [](unsigned, bool is_read, uint32_t) { return !is_read; };
        r.build_tables();
        c.program(r);
        EXPECT_TRUE(r.dma_write(c.va, 0x2222));
        EXPECT_EQ(r.bank_reg(c.bank, kFSR) & 0x1FF, c.fsr);
        EXPECT_EQ(r.bank_reg(c.bank, 0x60), c.va) << "SMMU_CBn_FAR";
        EXPECT_EQ(r.bank_reg(c.bank, 0x68), c.fsynr0) << "SMMU_CBn_FSYNR0";
        EXPECT_EQ(r.bank(c.bank).ipafar.get(), c.ipafar) << "SMMU_CBn_IPAFAR";
        // Only the low 16 bits are compared: they hold the stream ID, and the rest of the register
        // is not this test's concern.
        EXPECT_EQ(r.bank(c.bank).cbfrsynra.get() & 0xFFFF, kStream) << "SMMU_CBFRSYNRAn's stream";
    }
}

// ---- secure instruction fetches from Non-secure memory ----

struct sif_case_t {
    const char* what;
    uint32_t kind;
    bool secure, instruction, is_read, sif, by_bank;
    uint32_t sgfsr, fsr;  // nothing recorded: the access lands
};

TEST(SMMUv2Downstream, SmmuScr1SifFaultsASecureInstructionFetchOfNonSecureMemory) {
    const sif_case_t cases[] = {
        {"kind 8, a read: global PF in SMMU_SGFSR", 8, true, true, true, true, false, 0x80, 0},
        {"kind 8, SIF clear: the fetch goes ahead", 8, true, true, true, false, false, 0, 0},
        {"kind 8, a write is not a fetch", 8, true, true, false, true, false, 0, 0},
        {"kind 8, a data read is not a fetch", 8, true, false, true, true, false, 0, 0},
        {"a Non-secure fetch is not checked", 8, false, true, true, true, false, 0, 0},
        {"kind 7 checks writes too", 7, true, true, false, true, false, 0x80, 0},
        {"kind 6 does not check", 6, true, true, true, true, false, 0, 0},
        {"kind 9 does not check", 9, true, true, true, true, false, 0, 0},
        {"through a Secure bank: the bank's PF", 8, true, true, true, true, true, 0, 0x8},
    };
    for (const sif_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::intercepting();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        // The stream's world comes from here and not from the Non-secure attribute the device sets
        // later, so a Secure stream can carry Non-secure accesses.
        r.ssd = c.secure ? smmu_t::kSsdSecure : smmu_t::kSsdNonSecure;
        uint64_t va = 0x40010;
        if (c.by_bank) {
            r.build_tables();
            // Banks from 4 up and every stream mapping group are Secure.
            r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFFFFu) | 4);
            // Bank 6 lies at or above the boundary of 4 just written, which makes it a Secure
            // bank. Its faults land in its own FSR, not in SMMU_SGFSR.
            r.steer(6);
            r.program_bank(6, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
            // The Secure bank's page is Non-secure memory (descriptor NS).
            r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kISH | kAP1 | (1u << 5));
            va = 0x1010;  // onto 0x40010
        } else {
            bypass(r);
        }
        if (c.sif)
            r.secure_reg(kSCR1, r.secure_reg(kSCR1) | (1u << 26));
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        r.put32(0x40010, 0x1111);
        // The device marks its accesses Non-secure whatever world its stream is in.
        r.dev->setNonSecure(true);
        r.dev->setInstruction(c.instruction);
        uint32_t v = 0xDEAD;
        const bool ok = c.is_read ? r.dev->read32(va, &v) : r.dev->write32(va, 0x2222);
        EXPECT_TRUE(ok) << "GFRE and CFRE clear";
        // A faulted read must return zero and a faulted write must leave 0x1111 in memory.
        // Otherwise the read sees 0x1111 and the write leaves 0x2222.
        const bool faulted = c.sgfsr || c.fsr;
        if (c.is_read) {
            EXPECT_EQ(v, faulted ? 0u : 0x1111u);
        } else {
            EXPECT_EQ(r.get32(0x40010), faulted ? 0x1111u : 0x2222u);
        }
        EXPECT_EQ(r.secure_reg(kGFSR), c.sgfsr);
        EXPECT_EQ(r.reg(kGFSR), 0u);
        if (c.sgfsr) {
            EXPECT_EQ(r.secure_reg(kGFAR), va);
        }
        if (c.by_bank) {
            EXPECT_EQ(r.bank_reg(6, kFSR) & 0x1FF, c.fsr);
            EXPECT_EQ(r.bank_reg(6, 0x60), va) << "SMMU_CBn_FAR";
        }
        ASSERT_EQ(ends.events.size(), 1u);
        // The end state names the level that found the violation: the bank when the stream is
        // translated, the global check when it is bypassed.
        const uint32_t state = c.by_bank ? uint32_t(ts_permission_fault_by_context_sif_violation)
                                         : uint32_t(ts_permission_fault_by_global_sif_violation);
        if (faulted) {
            EXPECT_EQ(ends.events[0][13], std::to_string(state));
        }
        // Once the route was decided, setting SIF drops it: the next fetch is checked again.
        if (!c.sif && c.secure && c.instruction && c.is_read) {
            // Only the row with SIF clear gets here. Its first fetch left 0x1111 in v and a
            // decided route; if that route survived the register write, the second fetch would
            // read 0x1111 again instead of faulting with zero.
            r.secure_reg(kSCR1, r.secure_reg(kSCR1) | (1u << 26));
            EXPECT_TRUE(r.dev->read32(va, &v));
            EXPECT_EQ(v, 0u);
            EXPECT_EQ(r.secure_reg(kGFSR), 0x80u);
        }
    }
}

// ---- the syndrome of a global fault ----

// An unidentified stream's fault: WNR and NSATTR (the access's own Non-secure attribute) in every
// world's syndrome; NSSTATE only for a Non-secure transaction, whose SMMU_GFSYNR0 keeps neither
// bit 4 nor 5 on this product. Where the product lets SMMU_sCR1.GEFRO redirect, a Non-secure
// transaction's fault goes to the Secure registers while SMMU_CR0.GFRE is set.
TEST(SMMUv2Downstream, AGlobalFaultsSyndromeNamesTheAccessAndItsWorld) {
    // Separates two notions of Non-secure: secure_stream is the world of the transaction,
    // ns_attribute the mark on the access itself. secure_registers says where the fault must
    // appear, and the other world's status must stay zero.
    struct syndrome_case_t {
        const char* what;
        bool secure_stream, ns_attribute, redirect, gefro;
        bool secure_registers;  // where the fault is recorded
        uint32_t syndrome0;
    };
    // WNR is bit 1, NSSTATE bit 4 and NSATTR bit 5. A redirected Non-secure write therefore shows
    // 0x2 + 0x10 + 0x20 = 0x32 in the Secure register, while the Non-secure register keeps just
    // 0x2 of the same fault.
    const syndrome_case_t cases[] = {
        {"a Secure transaction with the Non-secure attribute", true, true, false, false, true, 0x22},
        {"a Secure transaction with the Secure attribute", true, false, false, false, true, 0x2},
        {"a Non-secure transaction", false, true, false, false, false, 0x2},
        {"a Non-secure transaction, GEFRO set, no redirect", false, true, false, true, false, 0x2},
        {"a Non-secure transaction redirected by GEFRO", false, true, true, true, true, 0x32},
        {"redirect allowed but GEFRO clear", false, true, true, false, false, 0x2},
    };
    for (const syndrome_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.gefro_redirect = c.redirect;
        dma_rig_t r(choice);
        // With no valid mapping group the stream matches nothing, and USFCFG below turns that into
        // a fault. GFRE is set as well, since the redirect depends on it.
        invalidate_groups(r);
        r.reg(0, kUSFCFG | kGFRE);
        r.secure_reg(0, kUSFCFG | kGFRE);
        if (c.gefro)
            r.secure_reg(kSCR1, r.secure_reg(kSCR1) | kGEFRO);
        r.ssd = c.secure_stream ? smmu_t::kSsdSecure : smmu_t::kSsdNonSecure;
        r.dev->setNonSecure(c.ns_attribute);
        EXPECT_FALSE(r.dma_write(0x5010, 1)) << "GFRE set: aborted";
        EXPECT_EQ(r.reg(kGFSR), c.secure_registers ? 0u : 2u) << "USF in SMMU_GFSR";
        EXPECT_EQ(r.secure_reg(kGFSR), c.secure_registers ? 2u : 0u) << "USF in SMMU_SGFSR";
        const uint32_t syndrome = c.secure_registers ? r.secure_reg(kGFSYNR0) : r.reg(kGFSYNR0);
        EXPECT_EQ(syndrome, c.syndrome0);
    }
}

// ---- prefetch probes ----

TEST(SMMUv2Downstream, APrefetchProbeIsTranslatedOnlyAsADebuggersLook) {
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode ? "debug-access mode 1" : "debug-access mode 0");
        dma_rig_t r(dma_rig_t::intercepting());
        r.model->set_debug_access_mode(mode);
        bypass(r);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        uint8_t status = 0;
        uint32_t v = 0;
        // Taken before the probe, so that the checks can tell which of the two counters moved.
        // next_debug is the id the next debug transaction will get.
        const SMMU::trans_id_counters_t before = r.model->trans_id_counters();
        // A burst of zero beats is the probe: it asks for a translation and moves no data.
        const bool ok = r.dev->readBurst(0x40010, &v, 2, 0, false, &status);
        EXPECT_EQ(ok, mode == 1);
        EXPECT_EQ(r.model->trans_id_counters().next_normal, before.next_normal) << "no ordinary transaction id is used";
        if (mode == 0) {
            EXPECT_TRUE(ends.events.empty());
        } else {
            ASSERT_EQ(ends.events.size(), 1u);
            EXPECT_EQ(std::stoull(ends.events[0][0]), before.next_debug) << "a debug transaction's id";
            EXPECT_EQ(r.model->trans_id_counters().next_debug, before.next_debug + 1);
        }
        // The probe leaves no route behind: the access that follows is translated afresh.
        r.put32(0x40010, 0x1234);
        EXPECT_TRUE(r.dev->read32(0x40010, &v));
        EXPECT_EQ(v, 0x1234u);
        // Exactly one ordinary id is used after the snapshot, in both modes, and it belongs to the
        // read just made and not to the probe.
        EXPECT_EQ(r.model->trans_id_counters().next_normal, before.next_normal + 1);
    }
}

// A probe that faults is refused as every probe is, whatever GFRE says.
TEST(SMMUv2Downstream, AFaultedPrefetchProbeIsRefused) {
    // With GFRE clear an ordinary faulting read would be answered OK. A probe must not be, so both
    // settings expect the same refusal and the same kAborted answer from the model.
    for (bool gfre : {false, true}) {
        SCOPED_TRACE(gfre ? "GFRE set" : "GFRE clear");
        dma_rig_t r;
        r.model->set_debug_access_mode(1);
        r.reg(0, gfre ? kGFRE : 0);
        r.steer(2u << 16);  // S2CR fault type: an invalid context fault
        uint8_t status = 0;
        uint32_t v = 0;
        EXPECT_FALSE(r.dev->readBurst(0x40010, &v, 2, 0, false, &status));
        ASSERT_EQ(r.answers.size(), 1u);
        EXPECT_EQ(r.answers[0], smmu_t::kAborted);
        EXPECT_EQ(r.reg(kGFSR), 0u) << "a debugger's look records nothing";
    }
}

// ---- listeners of the fault status ----

struct fsr_log_t : notify_fsr_changed_if {
    std::vector<std::string> calls;
    // The two callbacks take their values in opposite order: new before old here, old before new
    // in fsr_changed(). Both are logged old first.
    void global_fsr_changed(bool ns, uint32_t new_value, uint32_t old_value) override {
        calls.push_back(std::string(ns ? "ns " : "s ") + std::to_string(old_value) + "->" + std::to_string(new_value));
    }
    void fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) override {
        calls.push_back("cb" + std::to_string(bank) + " " + std::to_string(old_fsr) + "->" + std::to_string(new_fsr));
    }
};

TEST(SMMUv2Downstream, FsrListenersHearBothWorldsAndTheBanks) {
    // The first listener adds the second when it first hears something: the second hears that too.
    struct adding_t : fsr_log_t {
        smmu_t* model = nullptr;
        notify_fsr_changed_if* next = nullptr;
        void global_fsr_changed(bool ns, uint32_t new_value, uint32_t old_value) override {
            fsr_log_t::global_fsr_changed(ns, new_value, old_value);
            // The exchange empties next before the listener is added, so the second listener is
            // registered once only, however many changes follow.
            if (next)
                model->add_fsr_listener(std::exchange(next, nullptr));
        }
    } first;
    fsr_log_t second;
    // The listeners outlive the model: its teardown's reset is heard too.
    dma_rig_t r(dma_rig_t::intercepting());
    // The model pointer can be filled in only now, since the listener has to be declared before
    // the rig that owns the model.
    first.model = r.model.get();
    first.next = &second;
    r.model->add_fsr_listener(&first);
    bypass(r);
    bool ok = false;
    access(r, write_word, kDecodeAbortPage, &ok);
    // Sends the second abort to the Secure registers. Without it the Non-secure status would gain
    // MULTI and no Secure change would be heard.
    r.secure_reg(kSCR1, r.secure_reg(kSCR1) | kGEFRO);
    access(r, write_word, kDecodeAbortPage, &ok);
    r.reg(kGFSR, 0xFFFFFFFF);
    // A translation fault of bank 4 (VA 0x2000 has no page).
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    EXPECT_TRUE(r.dma_write(0x2000, 1));
    // In order: the first abort sets EF (64) in the Non-secure status, the redirected one sets it
    // in the Secure status, software clears the Non-secure one, and bank 4 reports its translation
    // fault (2).
    const std::vector<std::string> expected{"ns 0->64", "s 0->64", "ns 64->0", "cb4 0->2"};
    EXPECT_EQ(first.calls, expected);
    EXPECT_EQ(second.calls, expected) << "each listener once, the one added while they were told included";
}

TEST(SMMUv2Downstream, EveryGlobalFaultIsHeardAlsoWhenTheStatusStaysAsItWas) {
    fsr_log_t heard;
    dma_rig_t r(dma_rig_t::intercepting());
    r.model->add_fsr_listener(&heard);
    bypass(r);
    bool ok = false;
    // The three aborts take the status from 0 to 0x40, then to 0x80000040, and then leave it
    // there. The last notification has equal old and new values, so a listener must not take a
    // call as proof of a change.
    for (int i = 0; i < 3; ++i)
        access(r, write_word, kDecodeAbortPage, &ok);
    const std::string multi = std::to_string(kEF | kMULTI);
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"ns 0->64", "ns 64->" + multi, "ns " + multi + "->" + multi}))
        << "the third fault changes nothing, yet it is a fault";
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
