// The interrupt configuration registers through the register port: the guards of their
// writes (features, the interrupt's enable in IRQ_CTRL or its acknowledge) in their order, what
// reads back, and the printed forms of the MSI address, data and attribute fields.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "bank_access.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;
using namespace smmuv3::v3;

namespace {

// Each flag drives several ID fields together so that the set stays consistent enough for
// configure() to accept: msi sets bit 13 in both SMMU_IDR0 and SMMU_S_IDR0, and pri sets SMMU_IDR0
// bit 16 along with the size 6 in SMMU_IDR1. The Secure side is present in all four combinations
// through SMMU_S_IDR1 bit 31.
smmu_ids_t features(bool msi, bool pri) {
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27) | (1u << 9) | (1u << 10) | (msi ? 1u << 13 : 0) | (pri ? 1u << 16 : 0);
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | (pri ? 6u << 11 : 0) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    f.SMMU_S_IDR0 = (1u << 24) | (msi ? 1u << 13 : 0);
    f.SMMU_S_IDR1 = 1u << 31;
    return f;
}

// The listener is attached after configure() and reset(), so refused holds what the test's own
// accesses caused. The port overwrites results, so a test has to check it before it makes the next
// access.
struct Rig {
    v3_register_file_t rf;
    vp_testing::TraceListener refused;
    uint32_t results = 0;
    explicit Rig(bool msi = true, bool pri = true) : rf(features(msi, pri)) {
        std::ostringstream errors;
        EXPECT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        refused.listen(rf.tracer().register_disallowed_write_string);
    }
    // A 4-byte access hands back the low 32 bits alone, an 8-byte access the whole value, so a
    // comparison does not depend on the upper half of a 4-byte read.
    uint64_t access(uint32_t addr, bool write, uint64_t value = 0, bool ns = true, uint32_t bytes = 4) {
        const uint64_t v = smmuv3::v3::port_rig::bankAccess(rf, addr, write, value, {1, ns, bytes, 1, 0, nullptr, &results});
        return bytes == 8 ? v : v & 0xFFFFFFFFu;
    }
    // Calling back() on an empty vector is undefined, so the case without a refusal is answered
    // first.
    std::string last_refusal() { return refused.events.empty() ? "" : refused.events.back().back(); }
};

// In IRQ_CTRL and IRQ_CTRLACK bit 0 guards GERROR, bit 1 PRIQ and bit 2 EVENTQ, and the bit in
// either register is enough to refuse. The row with neither feature also has the PRIQ bit set in
// both, yet it ends in 0x48000002 and not 0x4000000A: the feature guards come before the enable
// guard, PRIQ before MSIs.
TEST(InterruptRegisters, WritesAreGuardedInOrder) {
    const struct {
        const char* what;
        bool msi, pri;
        uint32_t irq_ctrl, irq_ctrlack;
        uint32_t addr;
        bool ns;
        // 0x48000002 goes with an ignored write, 0x4000000A with an unpredictable one, 0x60000000
        // with a Non-secure access to a Secure register, and 0 with an accepted write.
        uint32_t results;
        const char* notes;  // the refusal's lines in order, or none for an accepted write
    } rows[] = {
        {"no MSIs", false, true, 0, 0, 0xB8, true, 0x48000002, "\nIgnored as: RES0 if MSIs not supported\n"},
        {"PRIQ_IRQEN disable not acknowledged", true, true, 0, 2, 0xD8, true, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_IRQ_CTRL.PRIQ_IRQEN\n"},
        {"PRIQ_IRQEN off in both", true, true, 0, 0, 0xD8, true, 0, nullptr},
        {"neither PRI nor MSIs", false, false, 2, 2, 0xD8, true, 0x48000002,
         "\nIgnored as: RES0 if PRIQ not supported\n\nIgnored as: RES0 if MSIs not supported\n"},
        {"GERROR_IRQEN on", true, true, 1, 1, 0x70, true, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_IRQ_CTRL.GERROR_IRQEN\n"},
        {"EVENTQ_IRQEN acknowledged only", true, true, 0, 4, 0xBC, true, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_IRQ_CTRL.EVENTQ_IRQEN\n"},
        {"Secure GERROR_IRQEN", true, true, 1, 0, 0x8074, false, 0x4000000A,
         "\nUnpredictable as: Guarded by SMMU_S_IRQ_CTRL.GERROR_IRQEN\n"},
        {"Secure register, Non-secure access", true, true, 0, 0, 0x80B8, true, 0x60000000, ""},
    };
    for (const auto& r : rows) {
        Rig g(r.msi, r.pri);
        const bool secure_reg = r.addr >= 0x8000;
        // Both registers are set directly in storage, so a row can hold an enable and an
        // acknowledge that disagree, as they do while a change is still pending.
        g.rf.bank().storage(secure_reg ? kSMMU_S_IRQ_CTRL : kSMMU_IRQ_CTRL).set_silently(r.irq_ctrl);
        g.rf.bank().storage(secure_reg ? kSMMU_S_IRQ_CTRLACK : kSMMU_IRQ_CTRLACK).set_silently(r.irq_ctrlack);
        // The reads use the register's own security state and not the row's; otherwise the
        // Non-secure row could not see whether the Secure register kept its value.
        const uint64_t before = g.access(r.addr, false, 0, !secure_reg);
        g.access(r.addr, true, 0x5, r.ns);
        EXPECT_EQ(g.results, r.results) << r.what;
        EXPECT_EQ(g.access(r.addr, false, 0, !secure_reg), r.notes ? before : 5u) << r.what << ": refused, unchanged";
        if (!r.msi) {
            EXPECT_EQ(before, 0u) << r.what << ": held at 0 without MSIs";
        }
        if (r.notes && *r.notes) {
            const std::string line = g.last_refusal();
            EXPECT_GE(line.size(), std::strlen(r.notes)) << r.what;
            // Just the tail of the refusal is compared, so the text in front of the notes is left
            // open while the notes and their order are fixed.
            EXPECT_EQ(line.substr(line.size() - std::strlen(r.notes)), r.notes) << r.what << "\n" << line;
        }
    }
}

TEST(InterruptRegisters, WhatReadsBack) {
    Rig g;
    g.access(0x68, true, 3, true, 8);
    // The address field starts at bit 2, so the value 3 lies wholly below it and still has to come
    // back.
    EXPECT_EQ(g.access(0x68, false, 0, true, 8), 3u) << "bits without a field are stored";
    g.access(0x80BC, true, 0x80000000u, false);
    EXPECT_EQ(g.access(0x80BC, false, 0, false), 0x80000000u);
    Rig none(false, false);
    EXPECT_EQ(none.access(0x68, false, 0, true, 8), 0u);
}

TEST(InterruptRegisters, PrintedForms) {
    // Flag 0x1 selects the 47-bit form of the address, 0x2 the 51-bit form, 0 prints both and 0x8
    // neither. In the attribute rows 0x25 splits into SH 2 (bits 5:4) and MemAttr 5 (bits 3:0),
    // and 0x1F into SH 1 and MemAttr 15. Bit 31 is printed as LO for the PRIQ register; the EVENTQ
    // register has no such field, so the same value shows nothing for it.
    const struct {
        std::size_t row;
        uint64_t value, flags;
        const char* text;
    } rows[] = {
        {kSMMU_GERROR_IRQ_CFG0, 0xFEE00004, 0x2, "SMMU_GERROR_IRQ_CFG0:[ MSIAddress_51_2<<2:0x00000fee00004 ]"},
        {kSMMU_GERROR_IRQ_CFG0, 0xFEE00004, 0x1, "SMMU_GERROR_IRQ_CFG0:[ MSIAddress_47_2<<2:0x0000fee00004 ]"},
        {kSMMU_GERROR_IRQ_CFG0, 0xFEE00004, 0,
         "SMMU_GERROR_IRQ_CFG0:[ MSIAddress_47_2<<2:0x0000fee00004 MSIAddress_51_2<<2:0x00000fee00004 ]"},
        {kSMMU_S_EVENTQ_IRQ_CFG0, ~uint64_t(0), 0,
         "SMMU_S_EVENTQ_IRQ_CFG0:[ MSIAddress_47_2<<2:0xfffffffffffc MSIAddress_51_2<<2:0xffffffffffffc ]"},
        {kSMMU_PRIQ_IRQ_CFG0, 0x123, 0x8, "SMMU_PRIQ_IRQ_CFG0:[ ]"},
        {kSMMU_PRIQ_IRQ_CFG1, 0xDEADBEEF, 0, "SMMU_PRIQ_IRQ_CFG1:[ MSIData:3735928559 ]"},
        {kSMMU_PRIQ_IRQ_CFG2, 0x80000025, 0, "SMMU_PRIQ_IRQ_CFG2:[ LO:1 SH:v3sh_osh MemAttr:memattr_oNC_iNC ]"},
        {kSMMU_EVENTQ_IRQ_CFG2, 0x80000025, 0, "SMMU_EVENTQ_IRQ_CFG2:[ SH:v3sh_osh MemAttr:memattr_oNC_iNC ]"},
        {kSMMU_GERROR_IRQ_CFG2, 0x1F, 0, "SMMU_GERROR_IRQ_CFG2:[ SH:v3sh_reserved_1 MemAttr:memattr_oWB_iWB ]"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        print_register(os, table().rows[r.row], r.value, r.flags);
        EXPECT_EQ(os.str(), r.text);
    }
}

// With a width of 16, writing 0xFFFFFFFF leaves 0xFFFF in the register, and the difference between
// the written and the held value is told through the warning source.
TEST(InterruptRegisters, AgbpaKeepsTheBitsAboveItsWidth) {
    smmu_ids_t f = features(true, true);
    f.width_of_agbpa_impdef = 16;
    v3_register_file_t rf(f);
    std::ostringstream errors;
    ASSERT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
    rf.reset();
    vp_testing::TraceListener warning;
    // Sources are found by name here, so a renamed source would leave the listener unattached and
    // the text check below would fail on an empty text.
    for (mfw::EventSourceBase* s : rf.tracer().sources())
        if (std::string(s->getName()) == "warning_reg_after_doesnt_match_written_value")
            warning.listen(*s);
    uint8_t buf[8] = {0xFF, 0xFF, 0xFF, 0xFF};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    // The transaction is built from pointers to the record and the attributes, and the record
    // points to buf, so all three have to outlive the write.
    pv::WriteTransaction tx(0x48, &rec, &at);
    rf.bank().write(1, tx);
    EXPECT_EQ(rf.get(kSMMU_AGBPA), 0xFFFFu);
    std::string text;
    for (const auto& e : warning.events)
        text += e.back() + "\n";
    EXPECT_NE(text.find("IMPDEF:[4294967295 -> 65535]"), std::string::npos) << text;
    std::ostringstream os;
    print_register(os, table().rows[kSMMU_IDR4], 7);
    EXPECT_EQ(os.str(), "SMMU_IDR4:[ ImpDef:7 ]");
}

} // namespace
