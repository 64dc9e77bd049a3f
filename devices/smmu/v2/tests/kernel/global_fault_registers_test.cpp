// The global fault registers of the model behind its register port, with the pins a wrapper wires:
// what the product's access check records as a configuration access fault, how writes of the
// status copies drive the global interrupts, and the defects the product may ask for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/model_rig.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kGCFGFRE = 1u << 4, kGCFGFIE = 1u << 5;
constexpr uint32_t kCAF = 1u << 5;
constexpr uint32_t kGFSRRESTORE = 0x4C, kNSGFSR = 0x448, kNSGFSRRESTORE = 0x44C, kNSGFSYNR1 = 0x454;
constexpr uint32_t kIDR0 = 0x20;

// One world's view of the rig's register port.
struct world_t {
    dma_rig_t& r;
    bool secure;
    void write(uint32_t offset, uint32_t v) { secure ? r.secure_reg(offset, v) : r.reg(offset, v); }
    uint32_t read(uint32_t offset) { return secure ? r.secure_reg(offset) : r.reg(offset); }
};

std::string pin(const char* name, bool secure, bool level) {
    return std::string(secure ? "g" : "NSg") + name + "=" + (level ? "1" : "0");
}

// The product's check refuses SMMU_IDR0 as a configuration fault: a bus access records it in its
// own world's registers, answers ABORT only with that world's GCFGFRE, and raises that world's
// configuration interrupt; software clearing CAF drops it again.
TEST(SMMUv2GlobalFaultRegisters, TheAccessChecksConfigurationFaultIsRecordedInTheAccessesWorld) {
    const struct {
        bool secure, is_read, gcfgfre;
    } cases[] = {
        {false, true, false}, {false, false, true}, {true, true, true}, {true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.secure ? "Secure " : "Non-secure ") + (c.is_read ? "read" : "write") +
                     (c.gcfgfre ? ", GCFGFRE set" : ", GCFGFRE clear"));
        dma_rig_t r;
        world_t own{r, c.secure}, other{r, !c.secure};
        own.write(0, kGCFGFIE | (c.gcfgfre ? kGCFGFRE : 0));
        r.product->check_of = [](imp_def_if::register_area_t area, uint32_t offset) {
            return area == imp_def_if::gr0_area && offset == kIDR0 ? 1u : 2u;
        };
        r.pins.changes.clear();
        r.sw->setNonSecure(!c.secure);
        uint32_t v = 0xDEAD;
        const uint64_t address = r.model->smmu_base() + kIDR0;
        const bool ok = c.is_read ? r.sw->read32(address, &v) : r.sw->write32(address, 0x1234);
        r.product->check_of = nullptr;
        EXPECT_EQ(ok, !c.gcfgfre) << "ABORT only with GCFGFRE";
        if (c.is_read && ok) {
            EXPECT_EQ(v, 0u);
        }
        EXPECT_EQ(own.read(kGFSR), kCAF);
        EXPECT_EQ(own.read(kGFAR), kIDR0) << "the offset in the register file";
        EXPECT_EQ(own.read(kGFSYNR0) & 0x2, c.is_read ? 0u : 0x2u) << "WNR";
        EXPECT_EQ(other.read(kGFSR), 0u) << "the other world records nothing";
        EXPECT_EQ(r.pins.changes, (std::vector<std::string>{pin("CfgIrpt", c.secure, true)}));
        own.write(kGFSR, kCAF);
        EXPECT_EQ(own.read(kGFSR), 0u);
        EXPECT_EQ(r.pins.changes,
                  (std::vector<std::string>{pin("CfgIrpt", c.secure, true), pin("CfgIrpt", c.secure, false)}));
    }
}

// The product's check refuses a bank page as a configuration fault: on kind 7 a bus access records
// it in its own world's registers and answers ABORT only with that world's GCFGFRE; a debugger's
// write answers ABORT and records nothing; kind 8 answers a bus write OK and records nothing. The
// bank's register never changes, and a refused read returns zeros.
TEST(SMMUv2GlobalFaultRegisters, TheAccessChecksConfigurationFaultOnABankPageIsTheModelsToAnswer) {
    const struct {
        uint32_t kind;
        bool secure, gcfgfre, debug, is_read;
        bool ok, recorded;
    } cases[] = {
        {7, false, true, false, false, false, true}, {7, false, false, false, false, true, true},
        {7, true, true, false, false, false, true},  {7, true, false, false, false, true, true},
        {7, false, true, true, false, false, false}, {8, false, true, false, false, true, false},
        {7, false, true, false, true, false, true},  {7, true, false, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.secure ? ", Secure bank" : ", Non-secure bank") +
                     (c.gcfgfre ? ", GCFGFRE set" : ", GCFGFRE clear") + (c.debug ? ", debugger" : ", bus") +
                     (c.is_read ? " read" : " write"));
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFFu) | 8u);  // banks 8 and up are Secure
        const unsigned bank = c.secure ? 10 : 4;
        world_t own{r, c.secure}, other{r, !c.secure};
        own.write(0, c.gcfgfre ? kGCFGFRE : 0);
        const uint32_t sctlr = r.bank_reg(bank, kSCTLR);
        r.product->check_of = [](imp_def_if::register_area_t area, uint32_t) {
            return area == imp_def_if::cb_area ? 1u : 2u;
        };
        r.sw->setNonSecure(!c.secure);
        const uint64_t address = r.model->context_bank_address(bank) + kSCTLR;
        uint32_t v = 0xDEAD;
        const bool ok =
            c.is_read ? r.sw->read32(address, &v, c.debug) : r.sw->write32(address, sctlr ^ kM, c.debug);
        r.product->check_of = nullptr;
        EXPECT_EQ(ok, c.ok);
        if (c.is_read && ok) {
            EXPECT_EQ(v, 0u);
        }
        EXPECT_EQ(r.bank_reg(bank, kSCTLR), sctlr) << "nothing written";
        EXPECT_EQ(own.read(kGFSR), c.recorded ? kCAF : 0u);
        if (c.recorded) {
            EXPECT_EQ(own.read(kGFAR), address - r.model->smmu_base()) << "the offset in the register file";
            EXPECT_EQ(own.read(kGFSYNR0) & 0x2, c.is_read ? 0u : 0x2u) << "WNR";
        }
        EXPECT_EQ(other.read(kGFSR), 0u) << "the other world records nothing";
    }
}

// A restore of a status copy raises its world's fault and configuration interrupts where they are
// enabled; clearing CAF drops only the configuration interrupt, clearing the rest the other one.
TEST(SMMUv2GlobalFaultRegisters, StatusWritesDriveTheirWorldsGlobalInterrupts) {
    const struct {
        const char* what;
        bool secure_access;  // who writes
        uint32_t restore, status;
        bool secure_copy;  // the copy written, its enables and pins
        uint32_t restored;
    } cases[] = {
        // Kind 8 holds UCIF, and bit 7 of the Non-secure copy.
        {"SMMU_GFSRRESTORE", false, kGFSRRESTORE, kGFSR, false, 0x8000016F},
        {"SMMU_SGFSRRESTORE", true, kGFSRRESTORE, kGFSR, true, 0x800001EF},
        {"SMMU_NSGFSRRESTORE", true, kNSGFSRRESTORE, kNSGFSR, false, 0x8000016F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        world_t by{r, c.secure_access}, copy{r, c.secure_copy};
        copy.write(0, kGFIE | kGCFGFIE);
        r.pins.changes.clear();
        by.write(c.restore, 0xFFFFFFFF);
        EXPECT_EQ(copy.read(kGFSR), c.restored);
        EXPECT_EQ(r.pins.changes, (std::vector<std::string>{pin("Irpt", c.secure_copy, true),
                                                            pin("CfgIrpt", c.secure_copy, true)}));
        r.pins.changes.clear();
        by.write(c.status, kCAF);
        EXPECT_EQ(copy.read(kGFSR), c.restored & ~kCAF);
        EXPECT_EQ(r.pins.changes, (std::vector<std::string>{pin("CfgIrpt", c.secure_copy, false)}))
            << "the fault interrupt stays up";
        by.write(c.status, 0);
        EXPECT_EQ(r.pins.changes.size(), 1u) << "a write of 0 changes nothing";
        by.write(c.status, 0xFFFFFFFF);
        EXPECT_EQ(copy.read(kGFSR), 0u);
        EXPECT_EQ(r.pins.changes, (std::vector<std::string>{pin("CfgIrpt", c.secure_copy, false),
                                                            pin("Irpt", c.secure_copy, false)}))
            << "the rest cleared";
        // Without the enables a restore raises nothing.
        copy.write(0, 0);
        r.pins.changes.clear();
        by.write(c.restore, 0x21);
        EXPECT_EQ(copy.read(kGFSR), 0x21u);
        EXPECT_TRUE(r.pins.changes.empty());
    }
}

// The three defects of the global fault registers a product may ask for, through the port.
TEST(SMMUv2GlobalFaultRegisters, EachRegisterDefectChangesOnlyItsBits) {
    const struct {
        const char* erratum;
        uint32_t kind;
        // Software's writes and what it reads back, with and without the defect.
        std::function<void(dma_rig_t&, bool on)> probe;
    } cases[] = {
        {"gfsr_pf_recorded", 8,
         [](dma_rig_t& r, bool on) {
             r.reg(kGFSRRESTORE, 0x81);
             EXPECT_EQ(r.reg(kGFSR), on ? 0x81u : 0x1u);
         }},
        {"gfsynr0_ns_bits", 7,
         [](dma_rig_t& r, bool on) {
             r.reg(kGFSYNR0, 0x32);
             EXPECT_EQ(r.reg(kGFSYNR0) & 0x32, on ? 0x32u : 0x2u);
         }},
        {"gfsynr0_ns_bits", 8,  // kind 8 holds them whatever the product asks
         [](dma_rig_t& r, bool) {
             r.reg(kGFSYNR0, 0x32);
             EXPECT_EQ(r.reg(kGFSYNR0) & 0x32, 0x2u);
         }},
        // Secure software sees SMMU_NSGFSYNR1.SSD_Index, and sets it, unless the defect hides it;
        // a Non-secure read never shows it.
        {"nsgfsynr1_bits_30_16", 8,
         [](dma_rig_t& r, bool on) {
             r.secure_reg(kNSGFSYNR1, (5u << 16) | 3);
             EXPECT_EQ(r.secure_reg(kNSGFSYNR1), on ? 3u : (5u << 16) | 3);
             EXPECT_EQ(r.reg(kGFSYNR1), 3u);
         }},
    };
    for (const auto& c : cases) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(std::string(c.erratum) + " on kind " + std::to_string(c.kind) + (on ? ", asked" : ", not asked"));
            product_choice_t choice = dma_rig_t::choice();
            choice.kind = c.kind;
            choice.idr1 |= 0x1300;  // an SSD table of 3 index bits
            if (on)
                choice.errata = {c.erratum};
            dma_rig_t r(choice);
            c.probe(r, on);
        }
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
