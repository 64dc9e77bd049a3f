// The register file's global state dump of configured products: geometry, register lines with
// their fixed bits, the tables a product has and the errata it emulates, against a reviewed
// golden text and the documented edge cases.
#include "smmuv2/state_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "register_file_fixture.h"
#include "smmuv2/register_printers.h"

namespace {

using smmuv2_test::product_choice_t;
using smmuv2_test::rig_t;

class based_product_t : public smmuv2_test::chosen_product_t {
public:
    based_product_t(product_choice_t c, uint64_t base) : chosen_product_t(std::move(c)), base_(base) {}
    uint64_t smmu_base_address() override { return base_; }

private:
    uint64_t base_;
};

struct dump_rig_t : rig_t {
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

std::string padded(const char* name, int width) {
    std::ostringstream os;
    os << std::left << std::setw(width) << name;
    return os.str();
}

const std::string kDashes(25, '-');

TEST(GlobalStateDump, GeometryRegisterLinesTablesAndErrata) {
    product_choice_t c;
    c.errata = {"nsgfsynr1_bits_30_16", "listed_only"};  // toggles 2 and 5
    dump_rig_t rig(c, 0);
    // Two cells without fixed bits of their own: only the dump's pattern bits show.
    rig.file->SMMU_CR0.cell.set_fixed_bits(0, 0);
    rig.file->SMMU_CR0.cell.set_silently(1);
    rig.file->SMMU_GFSYNR0.set_fixed_bits(0, 0);
    const std::string text = rig.dump();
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
    std::ostringstream cr0;
    SMMU::print_SMMU_CR0(cr0, 1);
    EXPECT_NE(text.find("0000----_--------_------0-_-------- " + cr0.str() + "\n"), std::string::npos);
    std::ostringstream gfsynr0;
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
    ASSERT_GE(text.size(), errata.size());
    EXPECT_EQ(text.substr(text.size() - errata.size()), errata);

    // The whole text of this product, reviewed; VP_UPDATE_GOLDEN=1 rewrites it.
    const std::string golden = std::string(VP_SMMUV2_GOLDEN) + "/global_state.txt";
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << text;
        return;
    }
    std::ifstream f(golden);
    std::stringstream expected;
    expected << f.rdbuf();
    EXPECT_EQ(text, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

TEST(GlobalStateDump, NeitherTableWithoutThemAndFourErrataToALine) {
    product_choice_t c;
    c.idr0 = 0xE000FE30;  // SMS clear
    c.idr1 = 0x30100010;  // no SSD table, no SSD index bits
    c.errata = {"gfsynr0_ns_bits", "nsgfsynr1_bits_30_16", "gfsr_pf_recorded", "downstream_abort_ignores_gfre",
                "listed_only"};
    dump_rig_t rig(c, 0x2B400000);
    ASSERT_EQ(rig.file->ssd_index_width(), 0u);
    const std::string text = rig.dump();
    EXPECT_EQ(text.find("SSDR Table"), std::string::npos);
    EXPECT_EQ(text.find("Stream Mapping Table"), std::string::npos);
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

struct printed_banks_t : SMMU::context_banks_if {
    void set_up(SMMU::register_file_t&) override {}
    void reset_all() override {}
    void set_stall_disable(bool, bool, bool) override {}
    void world_changed(unsigned) override {}
    std::ostream& print_context_banks(std::ostream& os, uint32_t flags) override {
        return os << "banks with flags " << flags << "\n";
    }
    std::ostream& print_context_bank(std::ostream& os, unsigned, uint32_t) override { return os; }
};

TEST(GlobalStateDump, TheStateIsTheGlobalStateThenTheBanks) {
    dump_rig_t rig(product_choice_t(), 0);
    printed_banks_t banks;
    rig.file->set_context_banks(&banks);
    std::ostringstream os;
    SMMU::print_state(os, *rig.file);
    EXPECT_EQ(os.str(), rig.dump() + "banks with flags 0\n");
}

}  // namespace
