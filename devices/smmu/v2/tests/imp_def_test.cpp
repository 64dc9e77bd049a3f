/*
 * Checks what a product answers through the SMMU::imp_def_if interface when it overrides nothing
 * optional, then what changes when it does, and finally how erratum names become switches. The
 * products are mostly called through a reference to the interface, as a user of the interface
 * would do. For the switches, the product fills a list of names, choose() turns the list into
 * switches, and print() and on() show the outcome. Each test builds its own products and switch
 * lists, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "smmuv2/errata.h"
#include "test_products.h"

namespace {

using SMMU::rtl_bug_list_t;

// Gives the switches that are on as one comma-separated text; a list with none on gives an empty
// text.
std::string printed(const rtl_bug_list_t& bugs) {
    std::ostringstream os;
    bugs.print(os);
    return os.str();
}

TEST(ImpDefDefaults, AProductThatOverridesNothingOptionalGetsTheDefaults) {
    smmuv2_test::minimal_product_t product;
    SMMU::imp_def_if& p = product;
    EXPECT_EQ(p.tlb_entry_count(), 0u);
    EXPECT_EQ(p.tlb_random_percentage(), 10u);
    EXPECT_TRUE(p.reports_configuration_access_faults());
    EXPECT_TRUE(p.records_configuration_access_faults());
    EXPECT_EQ(p.smr_writable_mask() + p.s2cr_cbndx_width() + p.setup_value_c() + p.setup_value_d(), 0u);
    EXPECT_EQ(p.tlb_setup_values(), std::make_pair(0u, 0u));
    EXPECT_TRUE(p.smrg_access_faults());
    EXPECT_TRUE(p.register_access_flag_b());
    EXPECT_TRUE(p.unconsulted_flag());
    EXPECT_EQ(p.nested_stage2_bank_type_action(3), SMMU::allow_to_continue);
    EXPECT_EQ(p.attribute_bake_context(), nullptr);
    // The register file's names answer as the product's own.
    uint32_t own[4] = {}, asked[4] = {1, 1, 1, 1}, paged[4] = {2, 2, 2, 2};
    p.id_register_values(own[0], own[1], own[2], own[3]);
    // The two arrays start with fillers of 1 and 2, so a function that left its outputs alone
    // would differ from the product's own values unless those equalled the filler.
    p.id_registers(asked[0], asked[1], asked[2], asked[3]);
    p.get_id_registers(paged[0], paged[1], paged[2], paged[3]);
    EXPECT_EQ(std::vector<uint32_t>(asked, asked + 4), std::vector<uint32_t>(own, own + 4));
    EXPECT_EQ(std::vector<uint32_t>(paged, paged + 4), std::vector<uint32_t>(own, own + 4));
    uint64_t window_offset = 0;
    std::vector<uint32_t> window;
    EXPECT_EQ(p.get_id_window(window_offset, window), p.implementation_register_window(window_offset, window));
    EXPECT_EQ(p.memory_attribute_model(), p.memory_attribute_rules_name());
    for (uint32_t a : {p.register_access_action_a(), p.register_access_action_b(), p.register_access_action_c(),
                       p.register_access_action_d(), p.register_access_action_e(), p.register_access_action_f()})
        EXPECT_EQ(a, 2u);
    // The walk hooks live inside the interface object.
    const auto* hooks = reinterpret_cast<const char*>(&p.memory_attribute_hooks());
    EXPECT_GE(hooks, reinterpret_cast<const char*>(&product));
    EXPECT_LT(hooks, reinterpret_cast<const char*>(&product) + sizeof(product));

    // Reads of SMMU_IDR4/5, the auxiliary configuration register and CR2 answer zeros for their
    // size only; writes are ignored; other offsets are not handled.
    uint8_t buffer[8];
    // With size 4, bytes 0 to 3 must become zero and bytes 4 to 7 keep 0xAB; with size 8 no filler
    // is left.
    for (unsigned size : {1u, 4u, 8u}) {
        std::fill(std::begin(buffer), std::end(buffer), uint8_t(0xAB));
        SMMU::imp_def_register_access_t access;
        access.data = buffer;
        access.size = size;
        EXPECT_EQ(p.read_imp_def_id_register(4, access), pv::Tx_Result::OK);
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(buffer[i], i < size ? 0 : 0xAB) << size << " " << i;
        // The buffer is refilled because the read above has already zeroed it. The three reads
        // that follow share one check, which shows that none of them goes past the access size.
        std::fill(std::begin(buffer), std::end(buffer), uint8_t(0xAB));
        EXPECT_EQ(p.read_id_register(4, access), pv::Tx_Result::OK);
        EXPECT_EQ(p.read_acr(1, access), pv::Tx_Result::OK);
        EXPECT_EQ(p.read_cr2(0, access), pv::Tx_Result::OK);
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(buffer[i], i < size ? 0 : 0xAB) << size << " " << i;
        std::fill(std::begin(buffer), std::end(buffer), uint8_t(0x5A));
        access.is_read = false;
        EXPECT_EQ(p.write_imp_def_id_register(4, access), pv::Tx_Result::OK);
        EXPECT_EQ(p.write_id_register(5, access), pv::Tx_Result::OK);
        EXPECT_EQ(p.write_acr(0, access), pv::Tx_Result::OK);
        EXPECT_EQ(p.write_cr2(1, access), pv::Tx_Result::OK);
        EXPECT_EQ(buffer[0], 0x5A);
        // The 7 is a marker: an offset that is not handled returns false and must leave the
        // caller's outcome as it was.
        unsigned outcome = 7;
        EXPECT_FALSE(p.read_imp_def_register(outcome, access));
        EXPECT_FALSE(p.write_imp_def_register(outcome, access));
        EXPECT_EQ(outcome, 7u);
    }
    SMMU::imp_def_register_access_t none;  // an access without data
    EXPECT_EQ(p.read_acr(0, none), pv::Tx_Result::OK);

    // The entry already in the list shows that the default neither adds names nor clears what the
    // caller collected before.
    std::vector<std::string> names{"kept"};
    p.erratum_names(names);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    rtl_bug_list_t bugs;
    std::vector<std::string> none_named;
    p.erratum_names(none_named);
    bugs.choose(none_named);
    EXPECT_EQ(printed(bugs), "");
    EXPECT_FALSE(p.postprocess_transaction(0, false, pv::TransactionAttributes{}, 1));

    // Every area's access check allows by default.
    using check_t = unsigned (SMMU::imp_def_if::*)(uint32_t, uint32_t, unsigned);
    // A call through a pointer to member still reaches an override of a virtual function, so the
    // loop asks the product and not merely the interface.
    const check_t checks[] = {&SMMU::imp_def_if::check_gr0_access,  &SMMU::imp_def_if::check_gr1_access,
                              &SMMU::imp_def_if::check_ssd_access,  &SMMU::imp_def_if::check_pm_access,
                              &SMMU::imp_def_if::check_imp_def_page_access, &SMMU::imp_def_if::check_cb_access};
    for (check_t check : checks)
        EXPECT_EQ((p.*check)(0xFFC, 1u << 18, 0), 2u);
}

TEST(ImpDefDefaults, OverridingTheDefaultPostProcessingChangesTheAnswer) {
    smmuv2_test::kind7_product_t product({});
    SMMU::imp_def_if& p = product;
    EXPECT_EQ(p.implementation_kind(), 7u);
    EXPECT_EQ(p.tlb_entry_count(), 128u);
    // The answer follows the second argument here: false gives true and true gives false, whereas
    // the default answered false for false.
    EXPECT_TRUE(p.postprocess_transaction(1, false, pv::TransactionAttributes{}, 1));
    EXPECT_FALSE(p.postprocess_transaction(1, true, pv::TransactionAttributes{}, 1));
}

TEST(ErratumSwitches, TheProductsNamesChooseThemAndUnknownNamesFailTheModel) {
    const std::vector<std::string> all{"gfsynr0_ns_bits", "nsgfsynr1_bits_30_16", "gfsr_pf_recorded", "downstream_abort_ignores_gfre",
                                       "listed_only"};
    {
        rtl_bug_list_t bugs;
        EXPECT_EQ(printed(bugs), "");
        smmuv2_test::kind7_product_t product(all);
        std::vector<std::string> names;
        product.erratum_names(names);
        bugs.choose(names);
        EXPECT_EQ(printed(bugs),
                  "gfsynr0_ns_bits, nsgfsynr1_bits_30_16, gfsr_pf_recorded, downstream_abort_ignores_gfre, listed_only");
        // The names in the list together must cover every switch up to erratum_count, so a switch
        // added without its name here fails this loop.
        for (unsigned e = 0; e < rtl_bug_list_t::erratum_count; ++e)
            EXPECT_TRUE(bugs.on(rtl_bug_list_t::erratum_t(e)));
    }
    {
        // Order of the print is the switches' order, whatever the list's; repeats are harmless.
        rtl_bug_list_t bugs;
        bugs.choose({"downstream_abort_ignores_gfre", "gfsynr0_ns_bits", "downstream_abort_ignores_gfre"});
        EXPECT_EQ(printed(bugs), "gfsynr0_ns_bits, downstream_abort_ignores_gfre");
        EXPECT_FALSE(bugs.on(rtl_bug_list_t::keep_nsgfsr_bit7));
    }
    {
        rtl_bug_list_t bugs;
        try {
            // The unknown names stand on both sides of a known one, which shows that choose() goes
            // through the whole list before it throws and reports them together, in list order.
            bugs.choose({"ns_gfsr_pf", "gfsr_pf_recorded", "bogus"});
            FAIL() << "unknown names accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "SMMU understand bug list:-\n'ns_gfsr_pf' not recognised as a bug!\n"
                                   "'bogus' not recognised as a bug!\n");
        }
        // The known name of the list was still applied.
        EXPECT_TRUE(bugs.on(rtl_bug_list_t::keep_nsgfsr_bit7));
    }
    {
        std::ostringstream messages;
        rtl_bug_list_t bugs;
        EXPECT_FALSE(bugs.parse({}, messages));
        // parse() returns true when it met an unknown name, and false for an empty list. Names
        // must match in full: listed_onlyx is refused although it begins with the known
        // listed_only. The message here lacks the heading that the exception text of choose() has.
        EXPECT_TRUE(bugs.parse({"listed_onlyx"}, messages));
        EXPECT_EQ(messages.str(), "'listed_onlyx' not recognised as a bug!\n");
    }
}

}  // namespace
