// What the product's choices make of the model, through the rig's device port, its register port
// and the model's trace: the implementation kind, the security extensions and the product's
// fixed register bits and fault syndrome options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/model_rig.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kCmo = 1u << 19;
constexpr uint32_t kSES = 1u << 31, kS1TS = 1u << 30;
constexpr uint32_t kPTM = 1u << 12;
constexpr uint32_t kGASRAE = 1u << 24;
constexpr uint32_t kUSF = 0x2;
// The initial record's non-secure field.
constexpr unsigned kInNs = 5;

// A cache maintenance write from the device onto an unmatched stream that faults.
TEST(SMMUv2ProductChoices, OnKind8ACacheMaintenanceAccessIsAnsweredWithoutTranslation) {
    for (uint32_t kind : {7u, 8u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        product_choice_t c = dma_rig_t::choice();
        c.kind = kind;
        dma_rig_t r(c);
        invalidate_groups(r);
        r.reg(0, kUSFCFG);
        source_log_t log;
        log.listen(r, {"smmu_initial_transaction", "smmu_final_transaction"});
        r.put32(0x1000, 0x5555);
        pv::TransactionAttributes a;
        a.attributeWord = kCmo | pv::TransactionAttributes::NON_SECURE;
        r.dev->setTransactionAttributes(a);
        const bool ok = r.dev->write32(0x1000, 0x1234);
        ASSERT_FALSE(r.answers.empty());
        if (kind == 8) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(r.answers.back(), smmu_t::kCmoNotTranslated);
            EXPECT_EQ(log.names(), "") << "never translated";
            EXPECT_EQ(r.reg(kGFSR), 0u) << "no fault recorded";
            EXPECT_EQ(r.get32(0x1000), 0x5555u) << "nothing reached memory";
        } else {
            EXPECT_EQ(r.answers.back(), smmu_t::kFaultAnsweredOk);
            EXPECT_EQ(log.names(), "smmu_initial_transaction smmu_final_transaction");
            EXPECT_EQ(r.reg(kGFSR), kUSF) << "the unmatched stream's fault";
        }
    }
}

// Without the security extensions every transaction is non-secure, whatever the wrapper says of
// its security state; with them and no SSD table the wrapper's word decides.
TEST(SMMUv2ProductChoices, WithoutSecurityExtensionsEveryTransactionIsNonSecure) {
    const struct {
        bool ses;
        uint32_t ssd;
        const char* non_secure;
    } cases[] = {
        {false, smmu_t::kSsdSecure, "1"},
        {false, smmu_t::kSsdNonSecure, "1"},
        {false, 5, "1"},  // no table and no check: the value is not looked at
        {true, smmu_t::kSsdSecure, "0"},
        {true, smmu_t::kSsdNonSecure, "1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.ses ? "SES" : "no SES") + ", ssd " + std::to_string(k.ssd));
        product_choice_t c = dma_rig_t::choice();
        if (!k.ses)
            c.idr0 &= ~kSES;
        dma_rig_t r(c);
        r.ssd = k.ssd;
        source_log_t log;
        log.listen(r, {"smmu_initial_transaction"});
        r.dma_write(0x1000, 0x1234);
        const std::vector<const source_log_t::event_t*> in = log.of("smmu_initial_transaction");
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0]->fields[kInNs], k.non_secure);
    }
}

// Without the security extensions SMMU_sCR1 holds 0, yet every stream mapping group and every
// bank is the non-secure world's: software programs them through the register port, whatever the
// security state its accesses carry, and a device's data then goes through the bank.
TEST(SMMUv2ProductChoices, WithoutSecurityExtensionsSoftwareProgramsEveryGroupAndBank) {
    product_choice_t c = dma_rig_t::choice();
    c.idr0 &= ~kSES;
    dma_rig_t r(c);
    const uint64_t gr1 = r.model->smmu_base() + r.model->page_size();
    const auto write = [&](uint64_t address, uint64_t value, unsigned bytes, bool non_secure) {
        r.sw->setNonSecure(non_secure);
        dma_rig_t::must(bytes == 8 ? r.sw->write64(address, value) : r.sw->write32(address, uint32_t(value)),
                        "a write of software");
    };
    const auto read = [&](uint64_t address) {
        uint32_t v = 0;
        r.sw->setNonSecure(true);
        dma_rig_t::must(r.sw->read32(address, &v), "a read of software");
        return v;
    };
    const unsigned bank = 4;
    const uint64_t page = r.model->context_bank_address(bank);
    EXPECT_EQ(r.secure_reg(kSCR1), 0u);
    write(r.model->smmu_base() + kSMR0, 0x80000000u | kStream, 4, true);
    write(r.model->smmu_base() + kS2CR0, bank, 4, false);
    write(gr1 + 4 * bank, 0x0001F300u, 4, true);  // SMMU_CBARn: stage 1, stage 2 bypassed
    write(gr1 + 0x800 + 4 * bank, 1, 4, false);   // SMMU_CBA2Rn.VA64
    EXPECT_EQ(read(r.model->smmu_base() + kSMR0), 0x80000000u | kStream);
    EXPECT_EQ(read(r.model->smmu_base() + kS2CR0) & 0xFFu, bank);
    EXPECT_EQ(read(gr1 + 4 * bank) & 0x30000u, 0x10000u);
    EXPECT_EQ(read(gr1 + 0x800 + 4 * bank) & 1u, 1u);
    r.build_tables();
    write(page + kTTBCR, kTtbcr64, 4, true);
    write(page + kTTBCR2, kTtbcr2, 4, false);
    write(page + kTTBR0, 0x10000, 8, true);
    write(page + kMAIR0, 0, 4, false);
    write(page + kMAIR0 + 4, 0, 4, true);
    write(page + kSCTLR, kM, 4, false);
    EXPECT_EQ(read(page + kTTBCR), kTtbcr64);
    EXPECT_EQ(read(page + kSCTLR), kM);
    ASSERT_TRUE(r.dma_write(0x1234, 0xCAFE));
    EXPECT_EQ(r.get32(0x40234), 0xCAFEu) << "translated by the bank";
    EXPECT_EQ(r.reg(kGFSR), 0u);
}

// PTM of the Secure SMMU_sCR0 holds at 0 on kind 8 without stage 1; the Non-secure copy and
// every other product keep it writable.
TEST(SMMUv2ProductChoices, SecurePtmHoldsAtZeroOnKind8WithoutStage1) {
    const struct {
        uint32_t kind;
        bool s1ts;
        uint32_t secure_ptm;
    } cases[] = {{8, false, 0}, {8, true, kPTM}, {7, false, kPTM}};
    for (const auto& k : cases) {
        SCOPED_TRACE("kind " + std::to_string(k.kind) + (k.s1ts ? " with stage 1" : " without stage 1"));
        product_choice_t c = dma_rig_t::choice();
        c.kind = k.kind;
        if (!k.s1ts)
            c.idr0 &= ~kS1TS;
        dma_rig_t r(c);
        r.secure_reg(0, kPTM);
        r.reg(0, kPTM);
        EXPECT_EQ(r.secure_reg(0) & kPTM, k.secure_ptm);
        EXPECT_EQ(r.reg(0) & kPTM, kPTM) << "SMMU_CR0.PTM";
    }
}

// On kind 7 SMMU_sCR1.GASRAE also locks the Non-secure world out of the identification window:
// it reads zero and the refusal is recorded; kind 8 serves it.
TEST(SMMUv2ProductChoices, OnKind7GasraeLocksTheIdentificationWindowToo) {
    for (uint32_t kind : {7u, 8u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        product_choice_t c = dma_rig_t::choice();
        c.kind = kind;
        c.window_offset = 0xFE0;
        c.window = {0x11, 0x22, 0x33, 0x44};
        dma_rig_t r(c);
        source_log_t log;
        log.listen(r, {"denied_access_due_to_smmu_scr1_gasrae"});
        EXPECT_EQ(r.reg(0xFE4), 0x22u) << "GASRAE clear";
        r.secure_reg(kSCR1, r.secure_reg(kSCR1) | kGASRAE);
        EXPECT_EQ(r.secure_reg(0xFE4), 0x22u) << "a Secure read";
        log.events.clear();
        EXPECT_EQ(r.reg(0xFE4), kind == 7 ? 0u : 0x22u) << "a Non-secure read";
        EXPECT_EQ(log.of("denied_access_due_to_smmu_scr1_gasrae").size(), kind == 7 ? 1u : 0u);
    }
}

// The product's fixed SMMU_sCR1 bits and its fault syndrome options: which bits of SMMU_sCR1,
// the global fault syndrome registers and SMMU_S2CRn software can change.
TEST(SMMUv2ProductChoices, TheProductsFixedBitsAndSyndromeOptionsShapeTheRegisters) {
    constexpr uint32_t kSPMEN = 1u << 27, kSIF = 1u << 26;
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "the product's choices" : "no choices");
        product_choice_t c = dma_rig_t::choice();
        if (chosen) {
            c.scr1_fixed_mask = kSPMEN;
            c.scr1_fixed_value = kSPMEN;
            c.gfsynr0_writable = 0x0F00;
            c.s2cr_writable = 0xC0000000u;
            c.gfsynr1_writable = 1u << 15;
        }
        dma_rig_t r(c);
        const uint32_t scr1 = r.secure_reg(kSCR1) & ~(kSPMEN | kSIF);
        r.secure_reg(kSCR1, scr1);
        EXPECT_EQ(r.secure_reg(kSCR1) & (kSPMEN | kSIF), chosen ? kSPMEN : 0u) << "SPMEN fixed at 1";
        r.secure_reg(kSCR1, scr1 | kSIF | kSPMEN);
        EXPECT_EQ(r.secure_reg(kSCR1) & (kSPMEN | kSIF), kSIF | kSPMEN) << "SIF stays writable";
        for (bool secure : {false, true}) {
            SCOPED_TRACE(secure ? "SMMU_SGFSYNR0/1" : "SMMU_GFSYNR0/1");
            const auto write = [&](uint32_t offset, uint32_t v) {
                secure ? r.secure_reg(offset, v) : r.reg(offset, v);
            };
            const auto read = [&](uint32_t offset) { return secure ? r.secure_reg(offset) : r.reg(offset); };
            write(kGFSYNR0, 0xFFFFFFFF);
            EXPECT_EQ(read(kGFSYNR0) & 0xFF00, chosen ? 0x0F00u : 0u) << "IMPLEMENTATION DEFINED bits 15:8";
            write(kGFSYNR1, 0);
            const uint32_t cleared = read(kGFSYNR1) & (1u << 15);
            write(kGFSYNR1, 1u << 15);
            const uint32_t set = read(kGFSYNR1) & (1u << 15);
            EXPECT_EQ(cleared != set, chosen) << "StreamID bit 15, above NUMSIDB";
        }
        r.secure_reg(kS2CR0, 0xC0000000u | (1u << 16));
        EXPECT_EQ(r.secure_reg(kS2CR0) & 0xC0000000u, chosen ? 0xC0000000u : 0u) << "SMMU_S2CRn ImpDef bits";
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
