// The model's state dump of configured products: the register file's global state (geometry,
// register lines with their fixed bits, the tables a product has and the errata it emulates) and
// the context banks' (world, stages, tags, register lines), against reviewed golden texts and
// the documented edge cases.
#include "smmuv2/state_dump.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "golden_text.h"
#include "register_file_fixture.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_printers.h"

namespace {

using smmuv2_test::product_choice_t;
using smmuv2_test::rig_t;

// The base address is the only thing that differs from the chosen product, so a test can place the
// register file at 0 or elsewhere and check the addresses derived from it.
class based_product_t : public smmuv2_test::chosen_product_t {
public:
    based_product_t(product_choice_t c, uint64_t base) : chosen_product_t(std::move(c)), base_(base) {}
    uint64_t smmu_base_address() override { return base_; }

private:
    uint64_t base_;
};

struct dump_rig_t : rig_t {
    // The base rig is built unconfigured because the product must be the one with the chosen base
    // address before configure reads it. The TLB is attached first, and reset comes last so that
    // the dump shows reset values.
    dump_rig_t(const product_choice_t& c, uint64_t base) : rig_t(rig_t::unconfigured_t{}) {
        file->set_tlb(&tlb);
        product = std::make_unique<based_product_t>(c, base);
        file->configure(product.get(), 0x5EED, nullptr);
        file->reset();
    }
    std::string dump() {
        std::ostringstream os;
        SMMU::print_global_state(os, *file, 0);
        return os.str();
    }
};

// The width is a minimum: a shorter name is filled with spaces on the right, a longer one is kept
// whole. "nsgfsynr1_bits_30_16" has exactly 20 characters, so at width 20 the next name follows it
// without a space.
std::string padded(const char* name, int width) {
    std::ostringstream os;
    os << std::left << std::setw(width) << name;
    return os.str();
}

// The parentheses matter: with braces this would be a string of two characters, the first with
// code 25, instead of 25 dashes.
const std::string kDashes(25, '-');

void expect_golden(const std::string& text, const std::string& name) {
    smmuv2_test::expect_golden_text(text, std::string(VP_SMMUV2_GOLDEN) + "/" + name);
}

TEST(GlobalStateDump, GeometryRegisterLinesTablesAndErrata) {
    product_choice_t c;
    c.errata = {"nsgfsynr1_bits_30_16", "listed_only"};  // toggles 2 and 5
    dump_rig_t rig(c, 0);
    // Two cells without fixed bits of their own: only the dump's pattern bits show.
    rig.file->SMMU_CR0.cell.set_fixed_bits(0, 0);
    // The value is set without going through a register write, so only the cell changes. It must
    // stay equal to the 1 given to print_SMMU_CR0 below.
    rig.file->SMMU_CR0.cell.set_silently(1);
    rig.file->SMMU_GFSYNR0.set_fixed_bits(0, 0);
    const std::string text = rig.dump();
    // A search backwards from position 0 can match only at the start, so this is a prefix check.
    // The addresses follow from the geometry: 4096 * 16 = 0x10000 is the global size and thus the
    // start of the context banks, the top is twice that less one, and GR1, GID, PM and SSD lie one
    // to four pages above the base.
    EXPECT_EQ(text.rfind("Global state\n" + kDashes + "\nPAGESIZE            : 4096\nNUMPAGE             : 16\n"
                         "SMMU_BASE           : 0x0000000000000000\n"
                         "SMMU_GLOBAL_SIZE    : 0x0000000000010000\n"
                         "SMMU_TOP            : 0x000000000001ffff\n"
                         "SMMU_GLOBAL_TOP     : 0x000000000000ffff\n"
                         "SMMU_CB_BASE        : 0x0000000000010000\n"
                         "SMMU_GR0_BASE       : 0x0000000000000000\n"
                         "SMMU_GR1_BASE       : 0x0000000000001000\n"
                         "SMMU_GID_BASE       : 0x0000000000002000\n"
                         "SMMU_PM_BASE        : 0x0000000000003000\n"
                         "SMMU_SSD_BASE       : 0x0000000000004000\n"
                         "SMMU_CR0            : 0x00000001 0000----_--------_------0-_-------- ",
                         0),
              0u)
        << text;
    // The decoded text comes from the register's own printer, so this test checks where it stands
    // in the line and leaves its wording to the printer.
    std::ostringstream cr0;
    SMMU::print_SMMU_CR0(cr0, 1);
    EXPECT_NE(text.find("0000----_--------_------0-_-------- " + cr0.str() + "\n"), std::string::npos);
    std::ostringstream gfsynr0;
    // The current value is read back, so the expectation does not depend on what reset leaves in
    // this register.
    SMMU::print_SMMU_GFSYNR0(gfsynr0, uint32_t(rig.file->SMMU_GFSYNR0.get()));
    EXPECT_NE(text.find(padded("SMMU_GFSYNR0", 19) + " : "), std::string::npos);
    EXPECT_NE(text.find(" 00000000_00000000_--------_0------- " + gfsynr0.str() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(padded("SMMU_GFSYNR2", 19) + " : 0x00000000 00000000_00000000_00000000_00000000 "
                                                      "SMMU_GFSYNR2:[ ]\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nSSDR Table\n" + kDashes + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nStream Mapping Table\n" + kDashes + "\n"), std::string::npos);
    const std::string errata = "Implemented bugs\n" + kDashes + "\n" + padded("nsgfsynr1_bits_30_16", 20) +
                               padded("listed_only", 20) + "\n";
    // If the dump were shorter than the expected ending, the unsigned subtraction below would wrap
    // and substr would throw, so the test has to stop here.
    ASSERT_GE(text.size(), errata.size());
    EXPECT_EQ(text.substr(text.size() - errata.size()), errata);

    expect_golden(text, "global_state.txt");
}

TEST(GlobalStateDump, NeitherTableWithoutThemAndFourErrataToALine) {
    product_choice_t c;
    // Compared with the 0xF800FE30 of the bank tests, bits 28 and 27 are both clear, so NTS is
    // missing as well as SMS.
    c.idr0 = 0xE000FE30;  // SMS clear
    c.idr1 = 0x30100010;  // no SSD table, no SSD index bits
    // Five names are needed to see the line break: four fill the first line and the fifth starts a
    // second. The fourth is longer than its column of 20 and must not be cut.
    c.errata = {"gfsynr0_ns_bits", "nsgfsynr1_bits_30_16", "gfsr_pf_recorded", "downstream_abort_ignores_gfre",
                "listed_only"};
    dump_rig_t rig(c, 0x2B400000);
    // Zero index bits still make 2^0 = 1 entry, so the entry count alone cannot tell whether the
    // table exists; the word count can.
    ASSERT_EQ(rig.file->ssd_index_bits(), 0u);
    EXPECT_EQ(rig.file->ssd_words(), 0u) << "no table, no words";
    EXPECT_EQ(rig.file->ssd_entries(), 1u);
    const std::string text = rig.dump();
    EXPECT_EQ(text.find("SSDR Table"), std::string::npos);
    EXPECT_EQ(text.find("Stream Mapping Table"), std::string::npos);
    // The SSD base follows the product's address: 0x2B400000 plus four pages of 0x1000.
    EXPECT_NE(text.find("SMMU_SSD_BASE       : 0x000000002b404000\n"), std::string::npos) << text;
    const std::string errata = "Implemented bugs\n" + kDashes + "\n" + padded("gfsynr0_ns_bits", 20) +
                               padded("nsgfsynr1_bits_30_16", 20) + padded("gfsr_pf_recorded", 20) +
                               padded("downstream_abort_ignores_gfre", 20) + "\n" + padded("listed_only", 20) + "\n";
    ASSERT_GE(text.size(), errata.size());
    EXPECT_EQ(text.substr(text.size() - errata.size()), errata);
    // The register section ends the text when no toggle is set.
    dump_rig_t plain(product_choice_t(), 0);
    const std::string none = plain.dump();
    EXPECT_EQ(none.find("Implemented bugs"), std::string::npos);
}

// Prints the flags it receives, so the test sees both where the banks' text lands and that
// print_state passes 0. The other members do nothing, as the dump needs none of them.
struct printed_banks_t : SMMU::context_banks_if {
    void set_up(SMMU::register_file_t&) override {}
    void reset_all() override {}
    void set_stall_disable(bool, bool, bool) override {}
    void world_changed(unsigned) override {}
    std::ostream& print_banks(std::ostream& os, uint32_t flags) const override {
        return os << "banks with flags " << flags << "\n";
    }
    std::ostream& print_bank(std::ostream& os, unsigned, uint32_t) const override { return os; }
};

TEST(GlobalStateDump, TheStateIsTheGlobalStateThenTheBanks) {
    dump_rig_t rig(product_choice_t(), 0);
    printed_banks_t banks;
    rig.file->set_context_banks(&banks);
    std::ostringstream os;
    SMMU::print_state(os, *rig.file);
    // The global state is dumped a second time here, so the comparison also relies on dumping
    // leaving the registers unchanged.
    EXPECT_EQ(os.str(), rig.dump() + "banks with flags 0\n");
}

// ---- the context banks ----

// A register file with its context banks, as the model holds them (the banks go first).
struct banks_rig_t {
    // Members are destroyed in reverse order: the banks, then the file, then the TLB and the
    // product, to which the file was given plain pointers. Reordering them would change which of
    // these the file outlives.
    std::unique_ptr<smmuv2_test::chosen_product_t> product;
    smmuv2_test::recorded_tlb_t tlb;
    std::unique_ptr<smmuv2_test::test_register_file_t> file = std::make_unique<smmuv2_test::test_register_file_t>();
    std::unique_ptr<SMMU::context_banks_t> banks = std::make_unique<SMMU::context_banks_t>();

    explicit banks_rig_t(const product_choice_t& c, unsigned nsnumcbo) {
        product = std::make_unique<smmuv2_test::chosen_product_t>(c);
        file->set_tlb(&tlb);
        // The banks are attached before configure and reset, so that both run with the banks in
        // place.
        file->set_context_banks(banks.get());
        file->configure(product.get(), 0x5EED, nullptr);
        file->reset();
        // Written after reset, which could otherwise overwrite it. The low eight bits are replaced
        // and the rest kept; the count is not masked, so it must fit in eight bits. With 4 of 6
        // banks, banks 0 to 3 are non-secure and 4 and 5 secure.
        file->SMMU_sCR1.write((file->SMMU_sCR1.value() & ~0xFFu) | nsnumcbo);
    }
    SMMU::context_bank_t& bank(unsigned i) { return banks->bank(i); }
    std::string banks_text(uint32_t flags = 0) {
        std::ostringstream os;
        file->print_context_banks(os, flags);
        return os.str();
    }
    std::string bank_text(unsigned i, uint32_t flags = 0) {
        std::ostringstream os;
        file->print_context_bank(os, i, flags);
        return os.str();
    }
};

// SES, S1TS, S2TS, NTS, SMS, NUMSIDB 15, NUMSMRG 48; NUMS2CB 2 and NUMCB 6.
product_choice_t bank_product(uint32_t kind) {
    product_choice_t c;
    c.kind = kind;
    c.idr0 = 0xF800FE30;
    // The low byte 0x06 gives six banks and the byte 0x02 above bit 16 makes the first two stage 2
    // only, so banks 0 and 1 serve stage 2 and banks 2 to 5 can nest.
    c.idr1 = 0x30021306;
    c.transient_hints = kind == 8;
    return c;
}

// Gives the text from the first match up to the end of its line. A missing line yields a marker
// with its start, so the failed comparison names what was sought.
std::string line_of(const std::string& text, const std::string& start) {
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
        return "<no line " + start + ">";
    return text.substr(at, text.find('\n', at) - at);
}

// The name is right-aligned in 30 columns, so the colon follows it directly. That keeps the label
// of SMMU_CBn_TTBCR from matching the line of SMMU_CBn_TTBCR2.
std::string register_label(const char* name) {
    std::ostringstream os;
    os << std::setw(30) << name << " : ";
    return os.str();
}

TEST(ContextBankDump, EveryExistingBankOfEachVersionMatchesItsGolden) {
    for (uint32_t kind : {8u, 7u}) {
        SCOPED_TRACE(kind);
        banks_rig_t rig(bank_product(kind), 4);
        const std::string text = rig.banks_text();
        std::size_t banks = 0;
        // Each search resumes one character after the last hit; starting at the hit itself would
        // find it again and never end.
        for (std::size_t at = text.find("Context bank "); at != std::string::npos; at = text.find("Context bank ", at + 1))
            ++banks;
        EXPECT_EQ(banks, 6u) << "the six banks of NUMCB, none beyond";
        EXPECT_EQ(text.find("Context bank context_id:0\n" + kDashes + "\nWorld : non-secure\n"
                            "Stages: supports stage2 only\n"),
                  0u)
            << text;
        EXPECT_NE(text.find("Context bank context_id:2\n" + kDashes + "\nWorld : non-secure\n"
                            "Stages: supports nested translations\n"),
                  std::string::npos);
        // Bank 5 lies at or above the non-secure count of 4. The secure heading has no space
        // before its colon, unlike the non-secure one, and the match is exact.
        EXPECT_NE(text.find("Context bank context_id:5\n" + kDashes + "\nWorld: secure\n"), std::string::npos);
        // The model's whole state: the global state, then the banks.
        std::ostringstream whole, global;
        SMMU::print_state(whole, *rig.file);
        SMMU::print_global_state(global, *rig.file, 0);
        EXPECT_EQ(whole.str(), global.str() + text);
        expect_golden(text, kind == 8 ? "context_banks_kind8.txt" : "context_banks_kind7.txt");
    }
}

TEST(ContextBankDump, TagsNameTheFormatTheContextAndTheTlbTags) {
    const struct {
        const char* what;
        unsigned bank;
        // The low byte of cbar is the VMID and bits 17:16 the context type: 0 is stage 2 only and
        // 3 is nested, which adds the bracketed stage 2 tag. Bit 10 marks the hypervisor context
        // in the 0x10405 row. Bit 0 of cba2r selects the 64-bit format shown as v8; the value 3
        // also sets MONC.
        uint32_t cbar, cba2r, ttbcr, ttbcr2, contextidr;
        // With long or 64-bit descriptors the ASID sits at the top of a TTBR. 0xBEEF in the top 16
        // bits of TTBR1 gives 48879 with AS set, but only 0xEF = 239 without it. In the TTBR0 row
        // 0xAB gives 171, and the 0x55 in CONTEXTIDR is ignored. With short descriptors the low
        // byte of CONTEXTIDR counts: 0x78 is 120.
        uint64_t ttbr0, ttbr1;
        const char* tags;
    } cases[] = {
        {"stage 2 only: a VMID and no ASID", 0, 0x7, 1, 0, 0, 0, 0, 0, "Tags  : v8 vmid:7 stage2_only-vmid:7"},
        {"short descriptors: CONTEXTIDR's ASID", 2, 0x10005, 0, 0, 0, 0x12345678, 0, 0,
         "Tags  : v7 asid:120 vmid:5 ns-asid:120-vmid:5"},
        {"64-bit, A1 and AS: 16 bits of TTBR1", 2, 0x10005, 1, 1u << 22, 0x10, 0, 0, 0xBEEF000000000000ull,
         "Tags  : v8 asid:48879 vmid:5 ns-asid:48879-vmid:5"},
        {"64-bit without AS: 8 bits", 2, 0x10005, 1, 1u << 22, 0, 0, 0, 0xBEEF000000000000ull,
         "Tags  : v8 asid:239 vmid:5 ns-asid:239-vmid:5"},
        {"long descriptors: TTBR0 without A1", 3, 0x30209, 0, 1u << 31, 0, 0x55, 0x00AB000000000000ull, 0,
         "Tags  : v7 asid:171 vmid:9 ns-asid:171-vmid:9 [stage2_only-vmid:9]"},
        {"hypervisor context", 2, 0x10405, 0, 0, 0, 7, 0, 0, "Tags  : v7 hyp hyp"},
        {"secure monitor context", 4, 0x10000, 3, 0, 0, 0, 0, 0, "Tags  : v8 el3 el3"},
        {"secure VA64 and MONC of another type: the monitor's tag", 4, 0x20006, 3, 0, 0, 0, 0, 0,
         "Tags  : v8 asid:0 vmid:0 el3"},
        {"secure stage 1: no VMID", 4, 0x20006, 0, 0, 0, 3, 0, 0, "Tags  : v7 asid:3 vmid:0 s-asid:3-vmid:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row keeps register values of one case from reaching the next.
        banks_rig_t rig(bank_product(8), 4);
        SMMU::context_bank_t& b = rig.bank(c.bank);
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        b.ttbcr.write(c.ttbcr);
        b.ttbcr2.write(c.ttbcr2);
        b.contextidr.write(c.contextidr);
        b.ttbr0.write(c.ttbr0);
        b.ttbr1.write(c.ttbr1);
        EXPECT_EQ(line_of(rig.bank_text(c.bank), "Tags  :"), c.tags);
    }
}

TEST(ContextBankDump, LinesFollowTheBankTheVersionAndTheFlags) {
    const char* const stage1_only[] = {"SMMU_CBn_NMRR_MAIR1", "SMMU_CBn_PRRR_MAIR0", "SMMU_CBn_CONTEXTIDR",
                                       "SMMU_CBn_TTBR1"};
    const char* const later_only[] = {"SMMU_CBA2Rn", "SMMU_CBn_IPAFAR", "SMMU_CBn_TTBCR2"};
    banks_rig_t v8(bank_product(8), 4), v7(bank_product(7), 4);
    // Bank 1 is stage 2 only and bank 2 can nest, so the first two texts differ by bank on one
    // version, and the last two by version on the same bank.
    const std::string s2 = v8.bank_text(1), s1 = v8.bank_text(2), old = v7.bank_text(2);
    for (const char* name : stage1_only) {
        EXPECT_EQ(s2.find(register_label(name)), std::string::npos) << name;
        EXPECT_NE(s1.find(register_label(name)), std::string::npos) << name;
    }
    // IPAFAR needs both conditions: the later version and a bank that is not stage 2 only.
    EXPECT_EQ(s2.find(register_label("SMMU_CBn_IPAFAR")), std::string::npos);
    for (const char* name : later_only) {
        EXPECT_NE(s1.find(register_label(name)), std::string::npos) << name;
        EXPECT_EQ(old.find(register_label(name)), std::string::npos) << name;
    }
    for (const char* name : {"SMMU_CBARn", "SMMU_CBFRSYNRAn", "SMMU_CBn_FSYNR1", "SMMU_CBn_FSYNR0", "SMMU_CBn_FAR",
                             "SMMU_CBn_FSR", "SMMU_CBn_TTBCR", "SMMU_CBn_TTBR0", "SMMU_CBn_ACTLR", "SMMU_CBn_SCTLR"})
        EXPECT_NE(s2.find(register_label(name)), std::string::npos) << name;

    // FSR: the later version shows the bank's format (64-bit here), the earlier the stored one;
    // flag 2 squashes SS.
    constexpr uint32_t kSS = 1u << 30, kTF = 1u << 1;
    // Selecting 64-bit makes the dump show format 2 in bits 10:9, though the stored FSR holds 0
    // there: 0x40000002 is shown as 0x40000402. The earlier version gets format 1 stored directly,
    // and its 0x40000202 is printed unchanged.
    v8.bank(2).cba2r.write(1);
    v8.bank(2).fsr.set_silently(kSS | kTF);
    v7.bank(2).fsr.set_silently(kSS | (1u << 9) | kTF);
    const std::string fsr = register_label("SMMU_CBn_FSR");
    EXPECT_EQ(line_of(v8.bank_text(2), fsr),
              fsr + "0x40000402 --000000_00000000_00000---_-------0 SMMU_CBn_FSR:[ SS:1 Format:2 TF:1 ]");
    EXPECT_EQ(line_of(v8.bank_text(2, SMMU::context_bank_t::kSquashStallFlag), fsr),
              fsr + "0x00000402 --000000_00000000_00000---_-------0 SMMU_CBn_FSR:[ Format:2 TF:1 ] "
                    "(SS squashed to zero)");
    EXPECT_EQ(line_of(v7.bank_text(2), fsr),
              fsr + "0x40000202 --000000_00000000_00000---_-------0 SMMU_CBn_FSR:[ SS:1 Format:1 TF:1 ]");
    // Dumped again without the flag after a squashed dump, to show that the flag applies to one
    // call and leaves no trace.
    EXPECT_EQ(v8.bank_text(2).find(" (SS squashed"), std::string::npos);
}

// A caller's stream may be left in any format: the dumps' texts stay their own, and the stream
// gets its format back.
TEST(ContextBankDump, DumpsKeepTheirTextWhateverTheStreamsFormat) {
    banks_rig_t rig(bank_product(8), 4);
    std::ostringstream plain;
    SMMU::print_state(plain, *rig.file);
    // Bank 200 takes the error path, whose number would come out in hexadecimal if the stream's
    // own format were used.
    rig.file->print_context_bank(plain, 200, 0);
    rig.file->print_context_bank(plain, 1, SMMU::context_bank_t::kSquashStallFlag);
    std::ostringstream odd;
    odd << std::hex << std::uppercase << std::showbase << std::setfill('*');
    const std::ios::fmtflags flags = odd.flags();
    // A pending width pads the next item written, here with asterisks, and is not part of flags(),
    // so a dump that only set its own flags would still have its first text shifted.
    odd.width(7);
    SMMU::print_state(odd, *rig.file);
    EXPECT_EQ(odd.flags(), flags);
    EXPECT_EQ(odd.fill(), '*');
    rig.file->print_context_bank(odd, 200, 0);
    EXPECT_EQ(odd.flags(), flags);
    rig.file->print_context_bank(odd, 1, SMMU::context_bank_t::kSquashStallFlag);
    EXPECT_EQ(odd.flags(), flags);
    EXPECT_EQ(odd.fill(), '*');
    EXPECT_EQ(odd.str(), plain.str());
    // Comparing the two texts would not notice an error common to both, so one address is checked
    // in full, with lower-case digits and leading zeros.
    EXPECT_NE(plain.str().find("SMMU_BASE           : 0x000000002b400000\n"), std::string::npos) << plain.str();
}

TEST(ContextBankDump, ABankThatDoesNotExistIsNamed) {
    banks_rig_t rig(bank_product(8), 4);
    EXPECT_EQ(rig.bank_text(0xFAFA), "<ERROR context bank invalid_context_id doesn't exist!>\n");
    EXPECT_EQ(rig.bank_text(200), "<ERROR context bank context_id:200 doesn't exist!>\n");
    // The bank object for index 6 can still be reached, as the next check shows, so existence is
    // decided by the configured NUMCB. Asked directly, the bank gives its own message, which
    // differs from the register file's.
    EXPECT_EQ(rig.bank_text(6), "<ERROR context bank context_id:6 doesn't exist!>\n") << "beyond NUMCB";
    std::ostringstream own;
    rig.bank(6).print_state(own, 0);
    EXPECT_EQ(own.str(), "non-existent context bank context_id:6\n");
    // Printing through the printable base is the state with no flags.
    std::ostringstream printed;
    rig.bank(3).print(printed);
    EXPECT_EQ(printed.str(), rig.bank_text(3));
}

}  // namespace
