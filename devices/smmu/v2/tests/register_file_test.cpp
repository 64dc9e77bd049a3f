// The register file through the model core's path: configured from a product of kind 7 or 8 and a
// seed, reset, written through its cells with the watchers the configuration installs, accessed
// through its entry points and observed through its trace sources.
#include "smmuv2/register_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "golden_text.h"
#include "smmuv2/register_printers.h"
#include "register_file_fixture.h"
#include "vp_testing/child_process.h"

namespace {

using namespace smmuv2_test;
using SMMU::register_file_t;
using events_t = std::vector<std::vector<std::string>>;

// ---- configuration ----

struct configuration_case_t {
    const char* what;
    product_choice_t product;
    // Expected values after configuration, which can differ from what the product supplied: kind 8
    // is given SMMU_IDR0 0xE8037430 and reports 0xE8017430, because NUMIRPT becomes 1.
    uint32_t idr0, idr1;
    uint64_t page_size;
    uint32_t numpage;
    // Masks of the bits software may write. With 10 stream ID bits the SMR mask 0x83FF03FF is bit
    // 31, a 10-bit mask field at bit 16 and a 10-bit ID field at bit 0; extended stream IDs open
    // all 32 bits.
    uint32_t smr, s2cr, cbar;
    // Here and on the next line, masks of the bits a register holds against writes, compared with
    // preserved(). They are not register values.
    uint32_t cr0_fixed, scr0_fixed, scr1_fixed;
    uint32_t gfsr_fixed, sgfsr_fixed, gfsynr0_fixed, sgfsynr0_fixed, gfsynr1_fixed;
    // For kind 7 the first two complement each other over 49 bits: the fault address keeps bits 0
    // to 39 and SMMU_GFAR holds bits 40 to 48. Kind 8 keeps all 49 bits and so holds none.
    uint64_t gfar_fixed, fault_mask, ipa_fault_mask;
};

// Differs from kind 8 in ways the expected masks show: three interrupts leave bits 24 and 25 of
// CBAR writable, and the absence of transient hints takes bits 28 and 29 out of the S2CR mask.
product_choice_t kind7() {
    product_choice_t p;
    p.kind = 7;
    p.idr0 = 0xE8037430;  // NUMIRPT 3, NUMSIDB 10
    p.idr1 = 0x30081310;  // NUMS2CB 8 of 16 banks
    p.transient_hints = false;
    return p;
}
product_choice_t kind8() {
    product_choice_t p;
    p.idr0 = 0xE8037430;  // NUMIRPT 3 is forced to 1
    return p;
}
// Without configuration access faults, bits 4 and 5 join the held bits of CR0 and sCR0 (0x8
// becomes 0x38), and bit 5, CAF, joins those of the fault status registers (0x90 becomes 0xB0).
// NUMIRPT is 0 here and is still reported as 1.
product_choice_t kind8_no_caf() {
    product_choice_t p = kind8();
    p.idr0 = 0xE8007400;  // NUMSMRG 0
    p.caf = false;
    return p;
}
// Bit 8 of SMMU_IDR0 is set here. It frees bit 3 of both CR0 copies, adds bit 10 to the S2CR mask
// and widens the stream ID field of GFSYNR1 from 10 to 16 bits.
product_choice_t kind8_exids() {
    product_choice_t p = kind8();
    p.idr0 = 0xE8007530;
    return p;
}

TEST(SMMUv2RegisterFile, ConfigurationFromTheProduct) {
    const configuration_case_t cases[] = {
        {"kind 8", kind8(), 0xE8017430, 0x30101310, 4096, 16, 0x83FF03FF, 0x3FFFFB0F, 0x00FFFFFF, 0x8, 0x8,
         0x00FFC0FF, 0x90, 0x10, 0xFF31, 0xFF00, 0x7FF8FC00, 0, 0x1FFFFFFFFFFFFull, 0xFFFFFFFFF000ull},
        {"kind 7 without transient hints", kind7(), 0xE8037430, 0x30081310, 4096, 16, 0x83FF03FF, 0x0FFFFB0F,
         0x03FFFFFF, 0xC8, 0xC8, 0x10FCC0E0, 0x180, 0x100, 0xFF71, 0xFF40, 0x7FF8FC00, 0x1FF0000000000ull,
         0xFFFFFFFFFFull, 0},
        {"kind 8, no configuration access faults, no groups", kind8_no_caf(), 0xE8017400, 0x30101310, 4096, 16,
         0x83FF03FF, 0x3FFFFB0F, 0x00FFFFFF, 0x38, 0x38, 0x10FFFFFF, 0xB0, 0x30, 0xFF31, 0xFF00, 0x7FF8FC00, 0,
         0x1FFFFFFFFFFFFull, 0xFFFFFFFFF000ull},
        {"kind 8 with extended stream IDs", kind8_exids(), 0xE8017530, 0x30101310, 4096, 16, 0xFFFFFFFF,
         0x3FFFFF0F, 0x00FFFFFF, 0, 0, 0x00FFC0FF, 0x90, 0x10, 0xFF31, 0xFF00, 0x7FF80000, 0, 0x1FFFFFFFFFFFFull,
         0xFFFFFFFFF000ull},
    };
    // A fresh rig per case is required, since a register file refuses to be configured twice. The
    // checks after the table's own columns hold for all four products.
    for (const configuration_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(c.product);
        register_file_t& f = *r.file;
        EXPECT_EQ(f.SMMU_IDR0, c.idr0);
        EXPECT_EQ(f.SMMU_IDR1, c.idr1);
        EXPECT_EQ(f.SMMU_IDR2, 0x7555u);
        EXPECT_EQ(f.SMMU_IDR7, 0x21u);
        EXPECT_EQ(f.page_size(), c.page_size);
        EXPECT_EQ(f.num_pages(), c.numpage);
        EXPECT_EQ(f.smr_writable_mask(), c.smr);
        EXPECT_EQ(f.s2cr_writable_mask(), c.s2cr);
        EXPECT_EQ(f.cbar_writable_mask(), c.cbar);
        EXPECT_EQ(f.SMMU_CR0.cell.preserved(), c.cr0_fixed);
        EXPECT_EQ(f.SMMU_sCR0.cell.preserved(), c.scr0_fixed);
        EXPECT_EQ(f.SMMU_sCR1.cell.preserved(), c.scr1_fixed);
        EXPECT_EQ(f.SMMU_GFSR.preserved(), c.gfsr_fixed);
        EXPECT_EQ(f.SMMU_SGFSR.preserved(), c.sgfsr_fixed);
        EXPECT_EQ(f.SMMU_GFSYNR0.preserved(), c.gfsynr0_fixed);
        EXPECT_EQ(f.SMMU_SGFSYNR0.preserved(), c.sgfsynr0_fixed);
        EXPECT_EQ(f.SMMU_GFSYNR1.preserved(), c.gfsynr1_fixed);
        // Both copies of the register share one expected mask, because the widths of the stream ID
        // and SSD index fields come from the same identification registers.
        EXPECT_EQ(f.SMMU_SGFSYNR1.preserved(), c.gfsynr1_fixed);
        EXPECT_EQ(f.SMMU_GFAR.preserved(), c.gfar_fixed);
        EXPECT_EQ(f.fault_address_mask(), c.fault_mask);
        EXPECT_EQ(f.ipa_fault_address_mask(), c.ipa_fault_mask);
        // Bits 8 to 11 of SMMU_IDR1 hold 3 in all four products, so there are 2^3 = 8 indices of
        // one bit each.
        EXPECT_EQ(f.ssd_index_bits(), 3u);
        EXPECT_EQ(f.ssd_entries(), 8u);
        EXPECT_EQ(f.ssd_words(), 1u) << "eight indices fit one SMMU_SSDRn";
        // This stays at 10 bits even for the product with extended stream IDs, whose wider fields
        // appear in the register masks and not here.
        EXPECT_EQ(f.stream_id_mask(), 0x3FFu);
        // The stream mapping table must be built with the same SMR mask the register file reports,
        // or the two would disagree on which bits a write keeps.
        EXPECT_EQ(f.stream_mapping_table.configuration().smr_implemented, c.smr);
        ASSERT_NE(f.memory_attributes(), nullptr);
    }
}

struct refusal_case_t {
    const char* what;
    product_choice_t product;
    std::string message;  // the whole text, or its start when `prefix`
    bool prefix;
};

TEST(SMMUv2RegisterFile, ConfigurationRefusesWhatCannotBeModelled) {
    product_choice_t banks129 = kind8(), groups129 = kind8(), pages = kind8(), errata = kind8(), ias = kind8();
    // NUMCB is 0x81 = 129. That also exceeds the 16 pages, yet the expected message is the one
    // about counts, so the count check has to run before the page check.
    banks129.idr1 = 0x30000081;
    groups129.idr0 = 0xE8037481;
    // NUMCB is 0x11 = 17, while NUMPAGENDXB 3 gives 2^(3+1) = 16 pages. The counts are within 128,
    // so the case gets past the first check and fails on the pages alone.
    pages.idr1 = 0x30001311;
    // A recognised name stands before the unknown one, so the message must list only the second.
    // The same product is used again below to see what became of the first.
    errata.errata = {"gfsr_pf_recorded", "nonsense"};
    ias.idr2 = 0x7556;
    const refusal_case_t cases[] = {
        {"NUMCB above 128", banks129, "SMMU: the implementation reports NUMCB = 129, NUMS2CB = 0 and NUMSMRG = 48",
         true},
        {"NUMSMRG above 128", groups129, "SMMU: the implementation reports NUMCB = 16, NUMS2CB = 16 and NUMSMRG = 129",
         true},
        {"fewer pages than banks", pages,
         "SMMU:  The SMMU_IDR1:[ PAGESIZE:0 NUMPAGENDXB:3 NUMS2CB:0 SMCD:0 SSDTP:1 NUMSSDNDXB:3 NUMCB:17 ] reports "
         "that there are 16 pages, but there are\n17 context banks, this cannot be true as each context bank\n"
         "requires a page.\n",
         false},
        {"an unknown erratum", errata, "SMMU understand bug list:-\n'nonsense' not recognised as a bug!\n", false},
        {"an address size beyond the encodings", ias, "Unhandled SMMU IDR2 encoding\n", false},
    };
    for (const refusal_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            rig_t r(c.product);
            // Reached only when the constructor accepted the product. The failure is not fatal, so
            // the remaining cases still run.
            ADD_FAILURE() << "configured";
        } catch (const std::runtime_error& e) {
            const std::string got = e.what();
            // The two count messages are pinned by their beginning, which carries the computed
            // counts; the others are compared whole, line breaks included.
            if (c.prefix)
                EXPECT_EQ(got.substr(0, c.message.size()), c.message);
            else
                EXPECT_EQ(got, c.message);
        }
    }
    // The known name of a refused list stays chosen.
    rig_t bare{rig_t::unconfigured_t{}};
    chosen_product_t product(errata);
    EXPECT_THROW(bare.file->configure(&product, 1, nullptr), std::runtime_error);
    // Errata are applied as the list is parsed and are not rolled back: the switch behind the
    // first name is on although the configuration was refused at the second.
    EXPECT_TRUE(bare.file->on(SMMU::rtl_bug_list_t::keep_nsgfsr_bit7));
    // A second configuration would install every watcher twice.
    rig_t once(kind8());
    try {
        once.file->configure(once.product.get(), 1, nullptr);
        ADD_FAILURE() << "configured twice";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already configured"), std::string::npos) << e.what();
    }
    // The refusal must come before any watcher is added. The count is still what the first
    // configuration installed, so a change of SMMU_sCR1 is handled once by each.
    EXPECT_EQ(once.file->SMMU_sCR1.cell.thunk_count(), 3u);
}

// Before configuration nothing is decoded: a read, by the bus or a debugger, answers ABORT with
// zeros in every beat, never what the buffer held.
TEST(SMMUv2RegisterFile, AReadBeforeConfigurationReadsZeros) {
    rig_t bare{rig_t::unconfigured_t{}};
    for (bool debug : {false, true}) {
        for (unsigned beats : {1u, 4u}) {
            SCOPED_TRACE(std::string(debug ? "debug" : "bus") + ", beats " + std::to_string(beats));
            // Filled with a recognisable pattern, so that words the read cleared can be told from
            // words it left alone.
            uint32_t words[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
            pv::TransactionRecord record;
            pv::setTransactionAccessSize(record, 4);
            record.beatCount = beats;
            record.data = reinterpret_cast<uint8_t*>(words);
            pv::ReadTransaction tx(0x20, &record, nullptr);
            // Starts as OK so that the ABORT checked below can only have been stored by the read.
            pv::Tx_Result outcome = pv::Tx_Result::OK;
            if (debug)
                bare.file->debug_read(outcome, tx);
            else
                bare.file->bus_read(outcome, tx);
            EXPECT_EQ(outcome, pv::Tx_Result::ABORT);
            // The clearing must cover the transaction exactly: with one beat, word 0 becomes zero
            // and words 1 to 3 keep the pattern; with four beats all words become zero. Clearing
            // more would overrun a caller's smaller buffer.
            for (unsigned i = 0; i < 4; ++i)
                EXPECT_EQ(words[i], i < beats ? 0u : 0xDEADBEEFu) << "word " << i;
        }
    }
}

// ---- reset ----

// Every value a reset draws or sets, in one text.
std::string state_of(test_register_file_t& f) {
    std::ostringstream os;
    // The hexadecimal setting stays on the stream, so the loops below print in hexadecimal as
    // well.
    os << std::hex << "CR0 " << f.SMMU_CR0.value() << " sCR0 " << f.SMMU_sCR0.value() << " sCR1 " << f.SMMU_sCR1.value()
       << " GFAR " << f.SMMU_GFAR.get() << " SGFAR " << f.SMMU_SGFAR.get() << " GFSR " << f.SMMU_GFSR.get()
       << " SGFSR " << f.SMMU_SGFSR.get() << " GFSYNR0 " << f.SMMU_GFSYNR0.get() << " SGFSYNR0 "
       << f.SMMU_SGFSYNR0.get() << " GFSYNR1 " << f.SMMU_GFSYNR1.get() << " SGFSYNR1 " << f.SMMU_SGFSYNR1.get()
       << " GFSYNR2 " << f.SMMU_GFSYNR2 << " SGFSYNR2 " << f.SMMU_SGFSYNR2 << "\nSSDR";
    for (unsigned i = 0; i < f.ssdr.word_count(); ++i)
        os << " " << f.ssdr.read_word(i);
    os << "\nSMR/S2CR";
    for (unsigned g = 0; g < f.numsmrg(); ++g)
        os << " " << f.stream_mapping_table.entry(g).smr.value << "/" << f.stream_mapping_table.entry(g).s2cr.value;
    // The generator's own state is part of the text. Two files whose registers agree but whose
    // resets drew a different number of values still compare unequal here, before the difference
    // shows at the next reset.
    os << "\ngenerator " << f.generator() << "\n";
    return os.str();
}

TEST(SMMUv2RegisterFile, ResetsFromOneSeedAreIdenticalBitForBit) {
    for (const product_choice_t& p : {kind7(), kind8()}) {
        SCOPED_TRACE(p.kind);
        // Two rigs share a seed and the third differs in its lowest bit only, which shows both
        // that the seed determines the state and that it is used at all.
        rig_t a(p, 0xC0FFEE), b(p, 0xC0FFEE), other(p, 0xC0FFEF);
        a.file->reset();
        b.file->reset();
        other.file->reset();
        const std::string first = state_of(*a.file);
        EXPECT_EQ(first, state_of(*b.file));
        EXPECT_NE(first, state_of(*other.file));
        // The generator carries on from where the first reset left it and is not seeded again, so
        // a second reset gives new values that still agree between rigs with one seed.
        a.file->reset();
        b.file->reset();
        EXPECT_NE(first, state_of(*a.file)) << "a second reset draws new UNKNOWN bits";
        EXPECT_EQ(state_of(*a.file), state_of(*b.file));
        // One reset of the register file resets the product and the TLB exactly once, hence 2
        // after two resets.
        EXPECT_EQ(a.product->resets, 2u);
        EXPECT_EQ(a.tlb.resets, 2u);
        // Architectural reset values.
        register_file_t& f = *a.file;
        // The two constants combine to 0xF00000FF, so only bits 0 to 7 and 28 to 31 are compared.
        // Bits 8 to 27 are left out of the check.
        EXPECT_EQ(f.SMMU_CR0.value() & 0xF02FFDFFu & ~0x0FFFFD00u, 1u) << "CLIENTPD 1, the defined fields 0";
        // The low byte of sCR1 is the number of non-secure banks and the next byte the number of
        // non-secure stream mapping groups. Both start at the full count, so 16 banks and 48
        // groups read as 0x10 and 0x30.
        EXPECT_EQ(f.SMMU_sCR1.value() & 0xFF, f.numcb()) << "every bank non-secure";
        EXPECT_EQ((f.SMMU_sCR1.value() >> 8) & 0xFF, f.numsmrg());
        EXPECT_EQ(f.SMMU_CR0.value() & ~register_file_t::kCR0Valid, 0u);
        // Held bits of the fault status must read zero even though the other bits are drawn at
        // random.
        EXPECT_EQ(f.SMMU_GFSR.get() & f.SMMU_GFSR.preserved(), 0u);
    }
}

// The first two resets of one product of each kind, as a reviewed text.
TEST(SMMUv2RegisterFile, ResetValuesMatchTheGolden) {
    // The text collects all four resets, kind 7 first, and is compared once. Any change to the
    // order or number of the random draws changes it, even when each register still gets a legal
    // value.
    std::string got;
    for (const product_choice_t& p : {kind7(), kind8()}) {
        rig_t r(p, 0x2B4);
        // Both resets use one rig, so the second block depends on the generator state the first
        // left behind.
        for (int i = 0; i < 2; ++i) {
            r.file->reset();
            got += "kind " + std::to_string(p.kind) + " reset " + std::to_string(i + 1) + "\n" + state_of(*r.file);
        }
    }
    smmuv2_test::expect_golden_text(got, vp_testing::sourceDir() +
                                             "/devices/smmu/v2/tests/golden/register_file_resets.txt");
}

TEST(SMMUv2RegisterFile, WithoutSecurityExtensionsTheSecureCopiesStayZero) {
    product_choice_t p = kind8();
    // Bit 31, which reports the security extensions, is clear; the other bits are those of the
    // usual kind 8 value.
    p.idr0 = 0x68037430;
    rig_t r(p);
    r.file->reset();
    EXPECT_EQ(r.file->SMMU_sCR0.value(), 0u);
    EXPECT_EQ(r.file->SMMU_sCR1.value(), 0u);
    // All ones are written, so a single writable bit in either secure register would show.
    r.file->SMMU_sCR0.write(0xFFFFFFFF);
    r.file->SMMU_sCR1.write(0xFFFFFFFF);
    EXPECT_EQ(r.file->SMMU_sCR0.value(), 0u);
    EXPECT_EQ(r.file->SMMU_sCR1.value(), 0u);
    // Both queries answer true in this configuration, the secure one as well, although sCR0 reads
    // zero.
    EXPECT_TRUE(r.file->non_secure_stall_disable_all());
    EXPECT_TRUE(r.file->secure_stall_disable_all());
}

// ---- cells and watchers ----

TEST(SMMUv2RegisterFile, ControlCellsKeepTheirValidBitsAndTakeConditionStepsUnderTheirMasks) {
    // Extended stream IDs are chosen because only then is no CR0 or sCR0 bit held by the product.
    // What is lost from a write of all ones is then due to the valid masks alone.
    rig_t r(kind8_exids());
    register_file_t& f = *r.file;
    smmuv2_test::counting_deferral_owner_t owner;
    // The owner counts how often the register's condition is revoked, which is how the test sees
    // whether a change matters to those who depend on it.
    f.SMMU_sCR1.group()->deferral_owner = &owner;
    f.SMMU_CR0.write(0xFFFFFFFF);
    f.SMMU_sCR0.write(0xFFFFFFFF);
    // Bits 9 and 28 to 31 of CR0 do not stick; for sCR0 they are bits 9, 11, 30 and 31.
    EXPECT_EQ(f.SMMU_CR0.value(), 0x0FFFFDFFu);
    EXPECT_EQ(f.SMMU_sCR0.value(), 0x3FFFF5FFu);
    // SPMEN is bit 27, the one bit missing from the condition mask 0xf7ffffff, so setting it
    // revokes nothing. SIF is bit 26, inside the mask, so the next write revokes once.
    f.SMMU_sCR1.write(0x08000000 | (f.SMMU_sCR1.value() & 0xFF));  // SPMEN only
    EXPECT_EQ(owner.deferred, 0);
    f.SMMU_sCR1.write(f.SMMU_sCR1.value() | 0x04000000);  // SIF
    EXPECT_EQ(owner.deferred, 1);
    // The owner is declared after the rig and is destroyed before it. The pointer must be cleared
    // first, or the group would keep pointing at a dead object.
    f.SMMU_sCR1.group()->deferral_owner = nullptr;
    // The cell's text.
    const std::string t = text([&](std::ostream& os) { f.SMMU_sCR1.print(os); });
    EXPECT_EQ(t.substr(0, 12), "SMMU_SCR1:[ ");
    EXPECT_EQ(t.substr(t.size() - 32), "] with condition mask 0xf7ffffff") << t;
    // Asking through depend_on_scr1 must also enter the cell in the caller's condition set;
    // otherwise a result based on sCR1 would outlive a change of the register.
    SMMU::conditions_t set;
    EXPECT_TRUE(f.depend_on_scr1(set).contains(f.SMMU_sCR1));
}

// The cell kinds on a scratch control register: held bits keep their preserved values, the
// watchers added with add_thunk are called in order with the packed (old, new) value when a bit
// of their mask changes, and one a watcher adds is visited in the same pass.
struct watcher_log_t {
    std::vector<std::string> calls;
    // Used by adds_one only, and must be set before that watcher can run.
    SMMU::SMMU_CR0_reg_t* cell = nullptr;
    void gfie(uint64_t packed) { log("gfie", packed); }
    void clientpd(uint64_t packed) { log("clientpd", packed); }
    // Extends the watcher list while the cell is walking it. The cell therefore has to tolerate
    // growth in mid-walk, which a saved iterator or end position would not. Each call adds one
    // more watcher.
    void adds_one(uint64_t packed) {
        log("adds", packed);
        cell->add_thunk<&watcher_log_t::late>(this, 0x1);
    }
    void late(uint64_t packed) { log("late", packed); }
    void log(const char* who, uint64_t packed) {
        std::ostringstream os;
        // The old value is in the low 32 bits and the new one in the high 32: 0x2000000021 is
        // printed as 21->20.
        os << who << ":" << std::hex << (packed & 0xFFFFFFFFu) << "->" << (packed >> 32);
        calls.push_back(os.str());
    }
};

TEST(SMMUv2RegisterFile, CellKindsHoldTheirBitsAndCallTheirWatchersInOrder) {
    SMMU::SMMU_CR0_reg_t cr0(&SMMU::print_SMMU_CR0, register_file_t::kCR0Valid, 0xFFFFFFFF);
    watcher_log_t log;
    log.cell = &cr0;
    EXPECT_EQ(cr0.preserved_mask(), 0u);
    EXPECT_EQ(cr0.thunk_count(), 0u);
    EXPECT_EQ(cr0.condition_mask(), 0xFFFFFFFFu);
    // The first argument says which bits are held, the second what they hold: bits 4 and 5, both
    // at zero.
    cr0.set_preserved(0x30, 0);
    EXPECT_EQ(cr0.preserved_mask(), 0x30u);
    EXPECT_EQ(cr0.preserved_bits(), 0u);
    cr0.add_thunk<&watcher_log_t::gfie>(&log, 0x20);
    cr0.add_thunk<&watcher_log_t::clientpd>(&log, 0x1);
    EXPECT_EQ(cr0.thunk_count(), 2u);
    // 0x31 asks for bits 0, 4 and 5. The last two are held at zero, so the value becomes 0x01 and
    // only bit 0 changes. The watcher of bit 5 stays silent because the stored change counts, not
    // the written value.
    cr0.write(0x31);
    EXPECT_EQ(cr0.value(), 0x01u) << "the held bits keep their preserved value";
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clientpd:0->1"})) << "no watcher of a held bit";
    // Held bits may hold ones: configuration stores them at once and tells the watchers.
    log.calls.clear();
    // The stored value goes from 0x01 to 0x21 at once, without a write, so the watcher of bit 5
    // runs now. A watcher thus has to be ready to run during configuration.
    cr0.set_preserved(0x20, 0x20);
    EXPECT_EQ(cr0.preserved_bits(), 0x20u);
    EXPECT_EQ(cr0.value(), 0x21u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"gfie:1->21"}));
    // A watcher that adds one: the new one hears the same change.
    log.calls.clear();
    cr0.add_thunk<&watcher_log_t::adds_one>(&log, 0x1);
    // Bit 5 is held at one, so writing 0 gives 0x20. Only bit 0 changes: its watchers run in the
    // order they were added, then the one added on the way, and the watcher of bit 5 is not
    // called.
    cr0.write(0x0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clientpd:21->20", "adds:21->20", "late:21->20"}));
    const std::string t = text([&](std::ostream& os) { cr0.print(os); });
    EXPECT_EQ(t.substr(0, 11), "SMMU_CR0:[ ");
    EXPECT_EQ(t.substr(t.size() - 32), "] with condition mask 0xffffffff") << t;
}

// The product's fixed bits of the control registers are the cells' preserved mask and bits.
TEST(SMMUv2RegisterFile, ProductFixedBitsAreTheControlCellsPreservedBits) {
    product_choice_t p = kind8();
    // A two-bit field is fixed at 01 in CR0 and, below, another at 10 in sCR0, so each holds a one
    // and a zero.
    p.cr0_mask = 0x00030000;
    p.cr0_value = 0x00010000;
    p.scr0_mask = 0x00C00000;
    p.scr0_value = 0x00800000;
    rig_t r(p);
    register_file_t& f = *r.file;
    EXPECT_EQ(f.SMMU_CR0.preserved_mask() & 0x00030000u, 0x00030000u);
    EXPECT_EQ(f.SMMU_CR0.preserved_bits() & 0x00030000u, 0x00010000u);
    EXPECT_EQ(f.SMMU_sCR0.preserved_mask() & 0x00C00000u, 0x00C00000u);
    EXPECT_EQ(f.SMMU_sCR0.preserved_bits() & 0x00C00000u, 0x00800000u);
    // CR0 is written with zeros to show that the held one survives, sCR0 with ones to show that
    // the held zero does.
    f.SMMU_CR0.write(0);
    f.SMMU_sCR0.write(0xFFFFFFFF);
    EXPECT_EQ(f.SMMU_CR0.value() & 0x00030000u, 0x00010000u);
    EXPECT_EQ(f.SMMU_sCR0.value() & 0x00C00000u, 0x00800000u);
}

TEST(SMMUv2RegisterFile, GlobalFaultLinesFollowTheirEnablesAndFaults) {
    rig_t r(kind8());
    register_file_t& f = *r.file;
    // Brings enables and faults to a known quiet state. The line calls this causes are dropped, so
    // the list below contains only the four steps that follow.
    f.SMMU_CR0.write(0);
    f.SMMU_GFSR.write(0);
    r.file->calls.clear();
    f.SMMU_GFSR.write(0x20);  // CAF only: the configuration fault line
    f.SMMU_CR0.write(0x4);    // GFIE on: the global line stays low
    f.SMMU_CR0.write(0x24);   // GCFGFIE on
    f.SMMU_GFSR.write(0x22);  // USF as well
    // Each of the four writes evaluates one line and reports its level, even when the level stays
    // 0. The two lines are independent: CAF with GFIE set does not raise the global line, and USF
    // raises it only because GFIE is still on from the earlier write.
    EXPECT_EQ(r.file->calls, (std::vector<std::string>{"ns-gCfgIrpt:0", "ns-gIrpt:0", "ns-gCfgIrpt:1", "ns-gIrpt:1"}));
    r.file->calls.clear();
    f.SMMU_sCR0.write(f.SMMU_sCR0.value() | 0x4);
    f.SMMU_SGFSR.write(0x1);
    // Only the last call is compared, since the first write may report the secure line as well.
    EXPECT_EQ(r.file->calls.back(), "s-gIrpt:1");
}

TEST(SMMUv2RegisterFile, MovingNsnumcboTracesTheBanksBelowNumcbAndSplitsTheTlb) {
    product_choice_t p = kind8();
    p.idr1 = 0x30001304;  // NUMCB 4, NUMS2CB 0
    rig_t r(p);
    vp_testing::TraceListener changes;
    changes.listen(r.file->changing_security_state_of_context_bank);
    // Starts from two non-secure banks. What this first move reports is discarded below, so that
    // only the step from 2 to 6 is judged.
    r.file->SMMU_sCR1.write((r.file->SMMU_sCR1.value() & ~0xFFu) | 2);
    changes.events.clear();
    r.tlb.splits.clear();
    r.file->calls.clear();
    // NSNUMCBO has bit width 3 for four banks: 6 fits.
    r.file->SMMU_sCR1.write((r.file->SMMU_sCR1.value() & ~0xFFu) | 6);
    // Moving the limit from 2 to 6 passes banks 2 to 5, but only banks 2 and 3 exist, so two
    // events are expected. The TLB is still given the raw limit 6 together with the bank count 4.
    EXPECT_EQ(changes.events, (events_t{{"2", "0", "1"}, {"3", "0", "1"}}));
    EXPECT_EQ(r.tlb.splits, (std::vector<std::pair<unsigned, unsigned>>{{6, 4}}));
    EXPECT_EQ(r.file->calls, (std::vector<std::string>{"banks:2->6"}));
}

TEST(SMMUv2RegisterFile, NsnumsmrgoBeyondTheGroupsIsClampedWithAMessage) {
    product_choice_t p = kind8();
    p.idr0 = 0xE8037480;  // NUMSMRG 128
    rig_t r(p);
    // Only the NSNUMSMRGO byte is replaced, so that the other fields keep their values and their
    // watchers stay quiet.
    r.file->SMMU_sCR1.write((r.file->SMMU_sCR1.value() & ~0xFF00u) | (200u << 8));
    EXPECT_EQ(r.file->recorded.error.str(), "SMMU_SCR1.NSNUMSMRGO changed to 200 but we only have 128\n");
    // The clamp applies to the count that is used: 200 is treated as all 128 groups. A later value
    // within range, 20, is taken as it is.
    EXPECT_EQ(r.file->non_secure_group_count(), 128u);
    r.file->SMMU_sCR1.write((r.file->SMMU_sCR1.value() & ~0xFF00u) | (20u << 8));
    EXPECT_EQ(r.file->non_secure_group_count(), 20u);
}

TEST(SMMUv2RegisterFile, ExidenableChangesReachTheStreamMappingTable) {
    rig_t r(kind8_exids());
    r.file->SMMU_CR0.write(r.file->SMMU_CR0.value() | 0x8);
    // The argument picks the security state, true for non-secure. Setting bit 3 in CR0 must reach
    // only the non-secure side; the secure side follows sCR0 below.
    EXPECT_TRUE(r.file->stream_mapping_table.exidenable(true));
    EXPECT_FALSE(r.file->stream_mapping_table.exidenable(false));
    r.file->SMMU_sCR0.write(r.file->SMMU_sCR0.value() | 0x8);
    EXPECT_TRUE(r.file->stream_mapping_table.exidenable(false));
    // Without extended stream IDs the bit is fixed at 0.
    rig_t plain(kind8());
    plain.file->SMMU_CR0.write(0x8);
    EXPECT_EQ(plain.file->SMMU_CR0.value() & 0x8, 0u);
}

// The cell self-check that SELF_TEST asks for leaves the register file as it would be without.
TEST(SMMUv2RegisterFile, SelfCheckLeavesNoTrace) {
    rig_t plain(kind7(), 7);
    plain.file->reset();
    // The variable has to be set before the rig is built, because the check belongs to its
    // configuration. It is removed straight afterwards, as the environment is shared with the rest
    // of the process.
    setenv("SELF_TEST", "", 1);
    rig_t checked(kind7(), 7);
    unsetenv("SELF_TEST");
    checked.file->reset();
    // The text includes the generator, so the check may neither leave a register changed nor
    // consume a random draw.
    EXPECT_EQ(state_of(*checked.file), state_of(*plain.file));
    // Watchers are not part of the text compared above, so one left behind by the check has to be
    // looked for separately.
    EXPECT_EQ(checked.file->SMMU_GFSR.thunk_count(), plain.file->SMMU_GFSR.thunk_count());
}

// Texts are cut to their field when they are delivered, and the warning stream splits long text.
TEST(SMMUv2RegisterFile, AccessorTextSourcesCutAndSplitTheirText) {
    rig_t r(kind8());
    SMMU::register_accessor_t& a = r.file->accessor;
    vp_testing::TraceListener reserved, warning;
    reserved.listen(a.register_write_reserved);
    warning.listen(a.warning_reg_after_doesnt_match_written_value);
    // With deferral on and a store installed, a fired event is parked in the store and reaches its
    // listeners only through deliver().
    r.allocator.deferral_enabled = true;
    SMMU::per_trace_allocator_t store;
    r.allocator.store = &store;
    const std::string long_text(450, 'w');
    a.register_write_reserved.fire(long_text.c_str());
    EXPECT_TRUE(reserved.events.empty()) << "held until the scope ends";
    // The store is detached before delivery, so the warnings written later in the test go straight
    // to their listener.
    r.allocator.store = nullptr;
    store.deliver();
    ASSERT_EQ(reserved.events.size(), 1u);
    EXPECT_EQ(reserved.events[0][0], std::string(399, 'w'));
    std::ostream& os = a.warning_reg_after_doesnt_match_written_value.stream();
    os << std::string(300, 'x') << std::flush;
    os << "first line\nsecond line\n" << std::flush;
    std::vector<size_t> sizes;
    for (const auto& e : warning.events)
        sizes.push_back(e[0].size());
    // The 300 characters leave as 119 + 119 + 62. A line break also ends an event and is not part
    // of it, so the two short lines arrive with 10 and 11 characters.
    EXPECT_EQ(sizes, (std::vector<size_t>{119, 119, 62, 10, 11}));
}

// ---- geometry, identifiers and entry points ----

TEST(SMMUv2RegisterFile, GeometryAndRegisterIdentifiers) {
    rig_t r(kind8());
    register_file_t& f = *r.file;
    const uint64_t base = 0x2B400000;
    EXPECT_EQ(f.smmu_base(), base);
    // The global space is 16 pages of 4096 bytes and the banks follow it, one page each. Bank 3 is
    // page 19, at 19 * 4096 = 77824. Both top addresses are inclusive.
    EXPECT_EQ(f.global_top(), base + 65535);
    EXPECT_EQ(f.context_bank_address(3), base + 77824);
    EXPECT_EQ(f.top(), base + 131071);
    struct id_case_t {
        // As the cases show, bit 31 marks a non-secure access, bits 30, 29 and 28 select global
        // pages 0, 1 and 4, and with none of these set the bank number starts at bit 16. Bit 24
        // means 8 bytes. So 0x01030020 is an 8-byte register at offset 0x20 of bank 3.
        uint32_t id;
        uint64_t address;
        bool non_secure;
        unsigned size;
    } ids[] = {
        {0x40000020, base + 0x20, false, 4},
        {0xC0000020, base + 0x20, true, 4},
        {0x20000004, base + 4096 + 4, false, 4},
        {0x10000010, base + 4 * 4096 + 0x10, false, 4},
        {0x00030000, base + (16 + 3) * 4096, false, 4},
        {0x01030020, base + (16 + 3) * 4096 + 0x20, false, 8},
    };
    for (const id_case_t& c : ids) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(f.register_id_address(c.id), c.address);
        // The static form needs no register file: given the page size and the size of the global
        // space, it yields the offset from the base.
        EXPECT_EQ(register_file_t::register_id_offset(c.id, 4096, 16 * 4096), c.address - base);
        EXPECT_EQ(register_file_t::register_id_is_non_secure(c.id), c.non_secure);
        EXPECT_EQ(register_file_t::register_id_access_size(c.id), c.size);
    }
    vp_testing::TraceListener pagesize;
    pagesize.listen(f.changed_PAGESIZE);
    // The page size becomes 65536 while the number of pages stays 16, so bank 2 moves to page 18
    // of the larger size. Bit 31 of SMMU_IDR1 must follow, since software derives the layout from
    // it.
    f.set_page_size(true);
    EXPECT_EQ(f.context_bank_address(2), base + 18 * 65536);
    EXPECT_EQ(f.num_pages(), 16u);
    EXPECT_EQ(f.SMMU_IDR1 >> 31, 1u);
    EXPECT_EQ(pagesize.events, (events_t{{"1"}}));
    f.set_coherent_table_walk(false);
    EXPECT_EQ(f.SMMU_IDR0 & (1u << 14), 0u);
    // Only bit 14 is toggled, so setting it again restores the configured SMMU_IDR0 exactly.
    f.set_coherent_table_walk(true);
    EXPECT_EQ(f.SMMU_IDR0, 0xE8017430u);
}

TEST(SMMUv2RegisterFile, BitWidth) {
    const std::pair<uint64_t, unsigned> cases[] = {{0, 0}, {1, 1}, {3, 2}, {0x1000, 13}, {~uint64_t(0), 64},
                                                   {0x8000000000000000ull, 64}};
    // The width is the position of the highest set bit plus one: 0x1000 has bit 12 set and needs
    // 13. Zero and the values with bit 63 set are the ends where a shift-based calculation easily
    // fails.
    for (const auto& c : cases)
        EXPECT_EQ(SMMU::bit_width(c.first), c.second) << c.first;
}

// The dispatcher a later stage supplies: answers OK and names bank 2 for the context bank half.
struct dispatcher_t : SMMU::register_access_dispatcher_if {
    unsigned reads = 0, writes = 0;
    // The bank is assigned only for addresses beyond the global space. Otherwise it keeps the
    // value the register file passed in, which the trace shows as 255.
    void read(pv::Tx_Result& outcome, register_file_t& f, bool, pv::ReadTransaction& tx, uint16_t& bank) override {
        ++reads;
        outcome = pv::Tx_Result::OK;
        if (tx.getAddress() >= f.smmu_base() + f.num_pages() * f.page_size())
            bank = 2;
        // Fills every beat, so the caller's buffer must hold the beat size times the beat count;
        // the reads in this file need at most 8 bytes.
        std::memset(tx.data(), 0xA5, tx.getBeatBytes() * tx.getBeatCount());
    }
    void write(pv::Tx_Result& outcome, register_file_t&, bool, pv::WriteTransaction&, uint16_t&) override {
        ++writes;
        outcome = pv::Tx_Result::ABORT;
    }
};

// Answers `on` and notes each ask as "r|w width bank address attributes".
struct silencer_t : SMMU::silence_register_trace_if {
    bool on = false;
    std::vector<std::string> asks;
    bool ask(char kind, uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) {
        asks.push_back(std::string(1, kind) + " " + std::to_string(width) + " " + std::to_string(bank) + " " +
                       std::to_string(address) + " " + std::to_string(attributes));
        // The ask is noted before the answer is given, so silenced accesses appear in the list
        // too.
        return on;
    }
    bool silence_read_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) override {
        return ask('r', width, bank, address, attributes);
    }
    bool silence_write_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) override {
        return ask('w', width, bank, address, attributes);
    }
};

TEST(SMMUv2RegisterFile, EntryPointsTraceWithBusAndDebugIdentifiers) {
    rig_t r(kind8());
    register_file_t& f = *r.file;
    dispatcher_t d;
    silencer_t s;
    f.set_dispatcher(&d);
    f.set_trace_silencer(&s);
    uint8_t data[8] = {};
    uint8_t beat_status[2] = {0, 0};
    pv::TransactionAttributes ns;
    ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
    // Builds a fresh record for each access, so that the completed beats returned belong to this
    // access alone. The data and beat status buffers are shared between calls.
    auto read = [&](uint64_t address, uint32_t bytes, uint32_t beats, bool debug) {
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, bytes);
        record.beatCount = beats;
        record.data = data;
        record.beatStatus = beat_status;
        pv::ReadTransaction tx(address, &record, &ns);
        pv::Tx_Result outcome;
        debug ? f.debug_read(outcome, tx) : f.bus_read(outcome, tx);
        return std::make_pair(outcome, record.completedBeats);
    };
    // Unheard accesses consume no identifier.
    read(f.smmu_base(), 4, 1, false);
    vp_testing::TraceListener reads, writes;
    reads.listen(f.accessor.register_read);
    read(f.smmu_base() + 0x20, 4, 1, false);
    const auto pair = read(f.context_bank_address(2), 4, 2, true);
    EXPECT_EQ(pair.first, pv::Tx_Result::OK);
    EXPECT_EQ(pair.second, 2u) << "both beats of a 64-bit register as two 4-byte beats";
    EXPECT_EQ(beat_status[0], 1u);
    EXPECT_EQ(beat_status[1], 1u);
    s.on = true;
    read(f.smmu_base(), 4, 1, false);  // silenced: consumes identifier 1
    s.on = false;
    read(f.smmu_base(), 8, 1, false);
    ASSERT_EQ(reads.events.size(), 3u);
    // Drops the last column of an event, leaving the six that are compared.
    auto head = [](std::vector<std::string> e) {
        e.pop_back();
        return e;
    };
    const std::string base = std::to_string(f.smmu_base());
    // The fifth column is the base-two logarithm of the beat size: 2 for 4 bytes, 3 for the 8-byte
    // read. The second is the bank, 255 when the dispatcher named none.
    EXPECT_EQ(head(reads.events[0]), (std::vector<std::string>{"0", "255", std::to_string(f.smmu_base() + 0x20), "1", "2", "1"}));
    // Debug accesses count from 2^63 = 9223372036854775808 in a counter of their own, so a
    // debugger's read does not shift the identifiers of bus accesses.
    EXPECT_EQ(head(reads.events[1]), (std::vector<std::string>{"9223372036854775808", "2",
                                                               std::to_string(f.context_bank_address(2)), "1", "2", "1"}));
    // The identifier is 2, not 1, since the silenced read used one up without producing an event.
    EXPECT_EQ(head(reads.events[2]), (std::vector<std::string>{"2", "255", base, "1", "3", "1"}));
    // All five reads were dispatched, including the unheard and the silenced one: tracing must not
    // decide whether an access takes place.
    EXPECT_EQ(d.reads, 5u);
    // Bus reads and writes take their identifiers from one counter; an 8-byte beat is left alone.
    writes.listen(f.accessor.register_write);
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, 8);
    record.data = data;
    pv::WriteTransaction tx(f.smmu_base(), &record, &ns);
    pv::Tx_Result outcome;
    f.bus_write(outcome, tx);
    EXPECT_EQ(outcome, pv::Tx_Result::ABORT);
    // An aborted access completes no beat, whereas the successful read above completed both of its
    // beats.
    EXPECT_EQ(record.completedBeats, 0u);
    ASSERT_EQ(writes.events.size(), 1u);
    EXPECT_EQ(writes.events[0][0], "3");
    EXPECT_EQ(writes.events[0][5], "2");
    EXPECT_EQ(f.accessor.bus_access_id, 4u) << "the next bus access's identifier";
    EXPECT_EQ(f.accessor.debug_access_id, f.accessor.kFirstDebugId + 1);
    // The silencer is asked only for heard accesses, with each access's width, bank, address and
    // attribute word.
    const std::string word = std::to_string(ns.attributeWord);
    EXPECT_EQ(s.asks, (std::vector<std::string>{"r 4 255 " + std::to_string(f.smmu_base() + 0x20) + " " + word,
                                                "r 4 2 " + std::to_string(f.context_bank_address(2)) + " " + word,
                                                "r 4 255 " + base + " " + word, "r 8 255 " + base + " " + word,
                                                "w 8 255 " + base + " " + word}));
}

// ---- security state determination registers ----

TEST(SMMUv2RegisterFile, SsdRegistersHoldTheirFixedBitsAndRevokeOnChange) {
    struct case_t {
        unsigned width, words, indices;
    } widths[] = {{0, 0, 1}, {3, 1, 8}, {5, 1, 32}, {15, 1024, 32768}};
    for (const case_t& c : widths) {
        SCOPED_TRACE(c.width);
        product_choice_t p = kind8();
        // Replaces the SSD index width in bits 8 to 11 of SMMU_IDR1 and leaves the other fields
        // alone.
        p.idr1 = (p.idr1 & ~0xF00u) | (c.width << 8);
        rig_t r(p);
        SMMU::v2_SMMU_SSDR_reg_t& s = r.file->ssdr;
        EXPECT_EQ(s.word_count(), c.words);
        EXPECT_EQ(s.index_count(), c.indices);
        s.write_word(0, 0xFFFFFFFF);
        // Eight indices keep only the low 8 bits, 0xFF. The full word is a separate case because
        // shifting a 32-bit one by 32 is undefined. With width 0 there is no word, so the write is
        // ignored and the read gives 0.
        EXPECT_EQ(s.read_word(0), c.words ? (c.indices < 32 ? (1u << c.indices) - 1 : 0xFFFFFFFFu) : 0u);
        // Reading one past the last word answers 0 and does not touch storage beyond the table.
        EXPECT_EQ(s.read_word(c.words), 0u);
        if (!c.words) {
            EXPECT_EQ(text([&](std::ostream& os) { s.print(os); }),
                      "('N'/'S' -- fixed as non-secure/secure, 'n'/'s' programmable, resets to non-secure/secure)\n");
        }
    }
    // Every bit of word 0 fixed non-secure: writes change nothing and revoke nothing.
    product_choice_t p = kind8();
    p.idr1 = (p.idr1 & ~0xF00u) | (6u << 8);  // 64 indices, two words
    p.ssdr_value = 0xFFFFFFFF;
    p.ssdr_fixed = 0xFFFFFFFF;
    rig_t r(p);
    SMMU::v2_SMMU_SSDR_reg_t& s = r.file->ssdr;
    smmuv2_test::counting_deferral_owner_t owner;
    // A condition belongs to a whole word in this form, so one owner on entry 0 sees the changes
    // of all 32 indices in it.
    s.entry(0).group()->deferral_owner = &owner;
    // Each bit is fixed at one, so nothing stored changes and results that depend on the word
    // remain valid. The reset below revokes all the same, without comparing.
    s.write_word(0, 0);
    EXPECT_EQ(s.read_word(0), 0xFFFFFFFFu);
    EXPECT_EQ(owner.deferred, 0);
    s.reset();
    EXPECT_EQ(owner.deferred, 1) << "reset revokes every word";
    s.entry(0).group()->deferral_owner = nullptr;
    EXPECT_EQ(text([&](std::ostream& os) { s.print(os); }),
              "('N'/'S' -- fixed as non-secure/secure, 'n'/'s' programmable, resets to non-secure/secure)\n"
              "SMMU_SSDR0000..0001 : 11111111_11111111_11111111_11111111-NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN "
              "11111111_11111111_11111111_11111111-NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n");
    EXPECT_EQ(text([&](std::ostream& os) { s.entry(1).print(os); }),
              "SMMU_SSDR1-11111111_11111111_11111111_11111111");
}

// The per-index form: a condition made for an index when asked, revoked by a change of its bit.
TEST(SMMUv2RegisterFile, PerIndexSsdRegistersRevokeTheIndicesWhoseBitsChange) {
    product_choice_t p = kind8();
    p.idr1 = (p.idr1 & ~0xF00u) | (6u << 8);  // 64 indices, two words
    p.ssdr_value = 0x0000000F;
    p.ssdr_fixed = 0x00000003;
    p.ssdr_reset = 0xFFFFFFFF;
    rig_t r(p);
    EXPECT_EQ(r.file->implementation()->ssd_fixed_bits(0), 0x000000030000000Full) << "mask high, values low";
    // This form is built directly on the product's implementation and is separate from the table
    // in the register file. The last argument is the index width: 6 gives 64 indices in two words.
    SMMU::v1_SMMU_SSDR_reg_t s;
    s.initialise(r.file->implementation(), 7, 6);
    EXPECT_EQ(s.word_count(), 2u);
    EXPECT_EQ(s.index_count(), 64u);
    EXPECT_EQ(s.read_word(0), 0x0000000Fu) << "every bit has a defined reset value";
    auto& c2 = s.condition_for_index(2);
    auto& c33 = s.condition_for_index(33);
    EXPECT_EQ(&s.condition_for_index(2), &c2) << "made once";
    smmuv2_test::counting_deferral_owner_t o2, o33;
    c2.group()->deferral_owner = &o2;
    c33.group()->deferral_owner = &o33;
    struct case_t {
        unsigned word;
        uint32_t written, held;
        // Running totals after each row, not counts for that row alone.
        int revokes2, revokes33;
    } const cases[] = {
        {0, 0x0000000F, 0x0000000F, 0, 0},  // nothing differs
        {0, 0x0000000B, 0x0000000B, 1, 0},  // bit 2 cleared
        {0, 0x00000000, 0x00000003, 1, 0},  // bits 0 and 1 are fixed, bit 3 has no condition
        {1, 0x0000000D, 0x0000000F, 1, 1},  // index 33: bit 1 of word 1
        {0, 0x00000001, 0x00000003, 1, 1},  // a fixed bit written differently revokes its index only
    };
    for (const case_t& c : cases) {
        s.write_word(c.word, c.written);
        // Revocation compares the written word with the held one. In the fourth row 0xD differs
        // from the held 0xF in bit 1, which is index 32 + 1 = 33, so its condition is revoked
        // although the fixed bit keeps the word at 0xF.
        EXPECT_EQ(s.read_word(c.word), c.held) << std::hex << c.written;
        EXPECT_EQ(o2.deferred, c.revokes2) << std::hex << c.written;
        EXPECT_EQ(o33.deferred, c.revokes33) << std::hex << c.written;
    }
    s.revoke_index(33);
    EXPECT_EQ(o33.deferred, 2);
    s.revoke_index(40);  // none made: nothing
    c2.group()->deferral_owner = nullptr;
    c33.group()->deferral_owner = nullptr;
    EXPECT_EQ(text([&](std::ostream& os) { c33.print(os); }), "SMMU_SSDR-for-ssd_index:33");
    // A condition that was never tied to an index must still be printable.
    SMMU::v1_SMMU_SSDR_reg_t::ssd_conditions_t::ssd_condition_t none;
    EXPECT_EQ(text([&](std::ostream& os) { none.print(os); }), "SMMU_SSDR-for-ssd_index:invalid");
    // Clears bits 2 and 3 of word 1. The text below still shows them as 'n', because the letters
    // give the reset state and whether the bit is fixed, while the digits give the current value.
    s.write_word(1, 0x00000003);
    EXPECT_EQ(text([&](std::ostream& os) { s.print(os); }),
              "('N'/'S' -- fixed as non-secure/secure, 'n'/'s' programmable, resets to non-secure/secure)\n"
              "SMMU_SSDR0000..0001 : 00000000_00000000_00000000_00000011-ssssssssssssssssssssssssssssnnNN "
              "00000000_00000000_00000000_00000011-ssssssssssssssssssssssssssssnnNN\n");
}

TEST(SMMUv2RegisterFile, SsdTextFoldsRepeatedPairs) {
    struct case_t {
        unsigned width;
        std::string text;
    } cases[] = {
        // Eight equal words: the first pair, one fold line, nothing for the other pairs.
        {8,
         "SMMU_SSDR0000..0001 : 00000000_00000000_00000000_00000101-sssssssssssssssssssssssssssssnsn "
         "00000000_00000000_00000000_00000101-sssssssssssssssssssssssssssssnsn\n"
         "                    : ... (same as above)\n"},
    };
    for (const case_t& c : cases) {
        product_choice_t p = kind8();
        // Width 8 means 256 indices in 8 words, printed as four pairs. The first pair is shown and
        // the three equal ones share one fold line.
        p.idr1 = (p.idr1 & ~0xF00u) | (c.width << 8);
        // Bits 0 and 2 reset to non-secure, which gives the letters nsn at the right end of each
        // word.
        p.ssdr_value = 0x5;
        p.ssdr_reset = 0xFFFFFFFF;
        rig_t r(p);
        const std::string t = text([&](std::ostream& os) { r.file->ssdr.print(os); });
        // Skips the first line, the legend that explains the letters, and compares the rest.
        EXPECT_EQ(t.substr(t.find('\n') + 1), c.text);
    }
    // Index counts are powers of two, so the word count is 1, 2 or a multiple of 4: a last single
    // word follows a pair only in a one-word table.
}

}  // namespace
