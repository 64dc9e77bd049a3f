// The structure describers: the STE, CD, level-1 descriptor and VMS printers, their versioned
// fields under each revision, the CD's hardware-use bits and the verbose format.
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "smmu/field_values.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/structure_describers.h"

using namespace smmuv3;

namespace {
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(StructureDescribers, StreamTableEntriesUnderEachRevision) {
    template_ste_t ste = {};
    ste[0] = 1 | (5u << 1) | 0x80001000ull;  // V, Config st1trans_st2bypass, S1ContextPtr
    ste[2] = 300;                            // S2VMID
    ste[3] = 1u << 1;                        // S2NSA
    const struct {
        uint64_t flags;
        const char* begins;
        const char* present;
        const char* absent;
    } cases[] = {
        {1, "STE:[ V:1 steconfig_st1trans_st2bypass s1fmt_linear S1ContextPtr_47_6<<6:0x000080001000 stes1dss_abort ",
         "S2VMID:vmid:300 ", "S1ContextPtr_51_6"},
        {1, "STE:[ ", "S2TTB_47_4:0x00000000000[0] ", "S2TTB_51_4"},
        {1, "STE:[ ", "S2VMID:", "PMG:"},
        {2, "STE:[ V:1 steconfig_st1trans_st2bypass s1fmt_linear S1ContextPtr_51_6<<6:0x0000080001000 ", "S2NSA:1 ",
         "S2FWB"},
        {4, "STE:[ ", "PMG:0x00 ", "S2HWU59"},
        {0, "STE:[ V:1 steconfig_st1trans_st2bypass s1fmt_linear S1ContextPtr_47_6<<6:0x000080001000 "
            "S1ContextPtr_51_6<<6:0x0000080001000 ", "S2TTB_47_4:0x00000000000[0] S2TTB_51_4:0x000000000000[0] ",
         "IMPDEF3"},
    };
    for (const auto& c : cases) {
        const print_flags_scope_t scope(c.flags);
        std::ostringstream os;
        print_STE(ste, os);
        EXPECT_EQ(os.str().rfind(c.begins, 0), 0u) << os.str();
        EXPECT_TRUE(has(os.str(), c.present)) << c.present << " in " << os.str();
        EXPECT_FALSE(has(os.str(), c.absent)) << c.absent << " in " << os.str();
        EXPECT_EQ(os.str().back(), ']');
        // The configuration cache's printout frames the same field list itself.
        std::ostringstream framed;
        field_print_context printer;
        printer.os = &framed;
        framed << "STE:[ ";
        describe_STE_fields(printer, ste);
        framed << "]";
        EXPECT_EQ(framed.str(), os.str());
    }
    // The should-be-zero and model-internal pseudo-fields never show a value: at verbosity 1
    // only their header, which no compact line has.
    ste[0] |= 0xFull << 48;
    ste[1] |= 0xFull << 8;
    std::ostringstream verbose;
    field_print_context printer;
    printer.os = &verbose;
    printer.verbosity = 1;
    describe_STE_fields(printer, ste);
    EXPECT_TRUE(has(verbose.str(), "    SBZ_SMMUv3_0_a_S1ContextPtr: \n")) << verbose.str();
    EXPECT_TRUE(has(verbose.str(), "    S2HWU62: S2HWU62:1\n    model_internal_S2HWU: \n    S1CDMax:"))
        << verbose.str();
    std::ostringstream compact;
    print_STE(ste, compact);
    EXPECT_FALSE(has(compact.str(), "SBZ_")) << compact.str();
    EXPECT_FALSE(has(compact.str(), "model_")) << compact.str();
}

TEST(StructureDescribers, ContextDescriptorsAndTheirHardwareUseBits) {
    template_cd_t cd = {};
    cd[0] = 7ull << 32;                       // IPS 7
    cd[1] = 0x80002000ull | (1ull << 63);     // TTB0, HWU062
    const struct {
        uint64_t flags;
        const char* present;
        const char* absent;
    } cases[] = {
        {1, "TTB0_47_4:0x00008000200[0] ", "HWU062"},
        {1, "IPS:<unknown> ", "TTB0_51_4"},
        {2, "HWU062:1 ", "HWU059"},
        {4, "TTB0_51_4:0x000008000200[0] ", "TTB0_47_4"},
        {0, "TTB0_47_4:0x00008000200[0] TTB0_51_4:0x000008000200[0] ", "SBZ_"},
        {0, "HWU062:1 ", "AMAIR0"},
    };
    for (const auto& c : cases) {
        const print_flags_scope_t scope(c.flags);
        std::ostringstream os;
        describe_CD(cd, os);
        EXPECT_EQ(os.str().rfind("CD:[ T0SZ_vexa64:", 0), 0u) << os.str();
        EXPECT_TRUE(has(os.str(), c.present)) << c.present << " in " << os.str();
        EXPECT_FALSE(has(os.str(), c.absent)) << c.absent << " in " << os.str();
    }
    // One hardware-use bit's describer on its own: nothing for 0 or before SMMUv3.1, the verbose
    // lines and its one property otherwise.
    const struct {
        uint64_t flags;
        uint32_t verbosity;
        uint64_t value;
        std::string text;
    } bits[] = {
        {2, 0, 0, ""},
        {1, 0, 1, ""},
        {4, 0, 1, "HWU160:1 "},
        {0, 0, 1, "HWU160:1 "},
        {2, 3, 1,
         "    HWU160: HWU160:1\n        SMMUv3.1: Page Based Hardware Attribute bit 60 for TT1\n"
         "        (1-bit , bit[189], @lsb:--1-----_--------_--------_--------_--------_--------_--------_--------"
         " @0:--------_--------_--------_--------_--------_--------_--------_-------1)\n"
         "        Properties:\n            print_if_non_zero_and_current_print_flags<0x0000000000000006>\n\n"},
    };
    for (const auto& b : bits) {
        std::ostringstream os;
        field_print_context printer;
        printer.os = &os;
        printer.flags = b.flags;
        printer.verbosity = b.verbosity;
        describe_CD_HWU160(printer, b.value);
        EXPECT_EQ(os.str(), b.text) << b.flags << " " << b.value;
    }
    // The CD's own fields without properties show an empty block, an enumerated one its line.
    std::ostringstream verbose;
    field_print_context printer;
    printer.os = &verbose;
    printer.verbosity = 3;
    describe_CD_fields(field_describer_t{&printer, cd});
    EXPECT_TRUE(has(verbose.str(), "    EPD0: EPD0:0\n        TT0 table walk disable\n")) << verbose.str();
    EXPECT_TRUE(has(verbose.str(), "@0:--------_--------_--------_--------_--------_--------_--------_-------1)\n"
                                   "        Properties:\n\n    ENDI:"))
        << verbose.str();
    EXPECT_TRUE(has(verbose.str(), "    TG0: TG0:tg_4KiB\n")) << verbose.str();
    EXPECT_TRUE(has(verbose.str(), "        Properties:\n            as<<some-type>>\n\n    IR0: ")) << verbose.str();
}

TEST(StructureDescribers, LevelOneDescriptorsAndTheVms) {
    const struct {
        uint64_t flags;
        bool cd;
        uint64_t descriptor;
        const char* text;
    } cases[] = {
        {2, true, 0x80000001, "L1CD:[ V:1 L2Ptr_51_12:0x0000080000[000] ]"},
        {1, true, 0x80000001, "L1CD:[ V:1 L2Ptr_47_12:0x000080000[000] ]"},
        {0, true, 0x80000001, "L1CD:[ V:1 L2Ptr_47_12:0x000080000[000] L2Ptr_51_12:0x0000080000[000] ]"},
        {2, false, 0x000F0000000001FFull, "L1STE:[ Span:31 L2Ptr_51_6<<6:0xf0000000001c0 ]"},
        {1, false, 0x000F0000000001FFull, "L1STE:[ Span:31 L2Ptr_47_6<<6:0x0000000001c0 ]"},
    };
    for (const auto& c : cases) {
        const print_flags_scope_t scope(c.flags);
        std::ostringstream os;
        (c.cd ? describe_L1CD : describe_L1STE)(c.descriptor, os);
        EXPECT_EQ(os.str(), c.text);
    }
    const uint64_t vms[8] = {};
    std::ostringstream os;
    print_VMS(vms, os);
    std::string expected = "VMS:[ ";
    for (unsigned i = 0; i < 32; i += 4)
        expected += "PARTID_MAP_" + std::to_string(i) + "_" + std::to_string(i + 3) + ":0x0000000000000000 ";
    EXPECT_EQ(os.str(), expected + "]");
}

TEST(StructureDescribers, EnumeratedFieldsNameEachValue) {
    // Each enumeration's values are the field printers' names, in the order the printers count.
    struct name_t {
        uint32_t value;
        const char* name;
    };
    struct enumeration_t {
        const enum_table_t* table;
        std::vector<name_t> names;
    };
#define V(T, N) name_t{uint32_t(T::N), #N}
    using namespace smmuv3;
    const enumeration_t enumerations_of_fields[] = {
        {&enumerations::v3shcfg, {V(field_values::v3shcfg_t, v3shcfg_nsh),
                                V(field_values::v3shcfg_t, v3shcfg_use_trans),
                                V(field_values::v3shcfg_t, v3shcfg_osh), V(field_values::v3shcfg_t, v3shcfg_ish)}},
        {&enumerations::attr2, {V(field_values::attr2_t, attr2_nc), V(field_values::attr2_t, attr2_rawb),
                                V(field_values::attr2_t, attr2_rawt), V(field_values::attr2_t, attr2_nrawb)}},
        {&enumerations::endi, {V(field_values::endi_t, endi_le), V(field_values::endi_t, endi_be)}},
        {&enumerations::tg, {V(field_values::tg_t, tg_4KiB), V(field_values::tg_t, tg_64KiB),
                                V(field_values::tg_t, tg_16KiB), V(field_values::tg_t, tg_reserved)}},
        {&enumerations::tg1, {V(field_values::tg1_t, tg1_reserved), V(field_values::tg1_t, tg1_16KiB),
                                V(field_values::tg1_t, tg1_4KiB), V(field_values::tg1_t, tg1_64KiB)}},
        {&enumerations::v3sh, {V(field_values::v3sh_t, v3sh_nsh), V(field_values::v3sh_t, v3sh_reserved_1),
                                V(field_values::v3sh_t, v3sh_osh), V(field_values::v3sh_t, v3sh_ish)}},
        {&enumerations::v3oas, {V(field_values::v3_oas_t, oas_32bits), V(field_values::v3_oas_t, oas_36bits),
                                V(field_values::v3_oas_t, oas_40bits), V(field_values::v3_oas_t, oas_42bits),
                                V(field_values::v3_oas_t, oas_44bits), V(field_values::v3_oas_t, oas_48bits),
                                V(field_values::v3_oas_t, oas_52bits)}},
        {&enumerations::strw, {V(field_values::strw_t, strw_el1), V(field_values::strw_t, strw_el3),
                                V(field_values::strw_t, strw_el2), V(field_values::strw_t, strw_reserved)}},
        {&enumerations::eats, {V(field_values::eats_t, eats_no_ats), V(field_values::eats_t, eats_all_stages),
                                V(field_values::eats_t, eats_split), V(field_values::eats_t, eats_reserved)}},
        {&enumerations::s1dss, {V(field_values::s1dss_t, stes1dss_abort),
                                V(field_values::s1dss_t, stes1dss_st1bypass),
                                V(field_values::s1dss_t, stes1dss_use_ssid0),
                                V(field_values::s1dss_t, stes1dss_reserved)}},
        {&enumerations::s1fmt, {V(field_values::s1fmt_t, s1fmt_linear),
                                V(field_values::s1fmt_t, s1fmt_two_level_4KiB),
                                V(field_values::s1fmt_t, s1fmt_two_level_64KiB),
                                V(field_values::s1fmt_t, s1fmt_reserved)}},
        {&enumerations::steconfig, {V(field_values::ste_config_t, steconfig_silent_abort),
                                V(field_values::ste_config_t, steconfig_reserved_1),
                                V(field_values::ste_config_t, steconfig_reserved_2),
                                V(field_values::ste_config_t, steconfig_reserved_3),
                                V(field_values::ste_config_t, steconfig_st1bypass_st2bypass),
                                V(field_values::ste_config_t, steconfig_st1trans_st2bypass),
                                V(field_values::ste_config_t, steconfig_st1bypass_st2trans),
                                V(field_values::ste_config_t, steconfig_st1trans_st2trans)}},
        {&enumerations::strtabfmt, {V(field_values::strtab_fmt_t, strtabfmt_linear),
                                V(field_values::strtab_fmt_t, strtabfmt_two_level),
                                V(field_values::strtab_fmt_t, strtabfmt_reserved_2),
                                V(field_values::strtab_fmt_t, strtabfmt_reserved_3)}},
        {&enumerations::stallmodel, {V(field_values::stall_model_t, stallmodel_stall_and_terminate),
                                V(field_values::stall_model_t, stallmodel_terminate_only),
                                V(field_values::stall_model_t, stallmodel_stall_only),
                                V(field_values::stall_model_t, stallmodel_reserved)}},
        {&enumerations::tablequeue, {V(field_values::table_queue_c_t, tablequeue_nc),
                                V(field_values::table_queue_c_t, tablequeue_wb),
                                V(field_values::table_queue_c_t, tablequeue_wt),
                                V(field_values::table_queue_c_t, tablequeue_reserved_3)}},
        {&enumerations::bbml, {V(field_values::bbml_t, bbml_l0_no_support),
                                V(field_values::bbml_t, bbml_l1_use_nT),
                                V(field_values::bbml_t, bbml_l2_always_works),
                                V(field_values::bbml_t, bbml_l3_reserved)}},
        {&enumerations::i_o_rgn, {V(SMMU::ttbcr_i_o_rgn_t, i_o_rgn_nc), V(SMMU::ttbcr_i_o_rgn_t, i_o_rgn_rawaWB),
                                V(SMMU::ttbcr_i_o_rgn_t, i_o_rgn_raWT), V(SMMU::ttbcr_i_o_rgn_t, i_o_rgn_raWB)}},
        {&enumerations::sh10, {V(SMMU::sh10_encoding_t, sh10_nsh), V(SMMU::sh10_encoding_t, sh10_unpred),
                                V(SMMU::sh10_encoding_t, sh10_osh), V(SMMU::sh10_encoding_t, sh10_ish)}},
        {&enumerations::nscfg, {V(SMMU::nscfg_t, nscfg_use_trans), V(SMMU::nscfg_t, nscfg_reserved),
                                V(SMMU::nscfg_t, nscfg_secure), V(SMMU::nscfg_t, nscfg_non_secure)}},
        {&enumerations::atostype, {V(field_values::atos_type_t, atostype_reserved),
                                V(field_values::atos_type_t, atostype_va_ipa),
                                V(field_values::atos_type_t, atostype_ipa_pa),
                                V(field_values::atos_type_t, atostype_va_pa)}},
        {&enumerations::atosreason, {V(field_values::atos_reason_t, atosreason_st1),
                                V(field_values::atos_reason_t, atosreason_CD),
                                V(field_values::atos_reason_t, atosreason_TT),
                                V(field_values::atos_reason_t, atosreason_IN)}},
    };
    // The ATOS fault codes are sparse: each listed code has its enumerator's name, any other none.
    using F = field_values::atos_fault_t;
    const name_t fault_codes[] = {
        V(F, atosfault_C_BAD_STREAMID), V(F, atosfault_F_STE_FETCH), V(F, atosfault_C_BAD_STE),
        V(F, atosfault_F_STREAM_DISABLED), V(F, atosfault_C_BAD_SUBSTREAMID), V(F, atosfault_F_CD_FETCH),
        V(F, atosfault_C_BAD_CD), V(F, atosfault_F_WALK_EABT), V(F, atosfault_F_TRANSLATION),
        V(F, atosfault_F_ADDR_SIZE), V(F, atosfault_F_ACCESS), V(F, atosfault_F_PERMISSION),
        V(F, atosfault_F_TLB_CONFLICT), V(F, atosfault_F_CFG_CONFLICT), V(F, atosfault_F_VMS_FETCH),
        V(F, atosfault_INTERNAL_ERR), V(F, atosfault_INV_STAGE), V(F, atosfault_INV_REQ),
    };
#undef V
    EXPECT_EQ(enumerations::atosfault.count, sizeof fault_codes / sizeof fault_codes[0]);
    for (const name_t& n : fault_codes)
        EXPECT_STREQ(enumerations::atosfault.name_of(n.value), n.name) << n.value;
    for (uint32_t unnamed : {0x00u, 0x01u, 0x05u, 0x14u, 0x26u, 0xFCu})
        EXPECT_STREQ(enumerations::atosfault.name_of(unnamed), "<unknown>") << unnamed;
    for (const enumeration_t& e : enumerations_of_fields) {
        SCOPED_TRACE(e.table->name);
        ASSERT_EQ(e.table->count, e.names.size());
        for (std::size_t i = 0; i < e.names.size(); ++i) {
            EXPECT_EQ(e.names[i].value, i);
            EXPECT_STREQ(e.table->name_of(e.names[i].value), e.names[i].name);
        }
        EXPECT_STREQ(e.table->name_of(e.names.size()), "<unknown>");
    }
}

TEST(StructureDescribers, FieldTraitsFollowTheFieldLists) {
    // Each traits class names its field, its lowest bit over the whole structure and its width
    // as the printed lists have them, in the lists' order.
    struct traits_row_t {
        const char* name;
        unsigned lsb, width;
    };
#define TRAITS_ROW(F) traits_row_t{T::F##_traits::name, T::F##_traits::lsb, T::F##_traits::width},
    {
        using T = template_ste_t_traits;
        const traits_row_t rows[] = {VP_TEMPLATE_STE_T_TRAITS_FIELD_TRAITS(TRAITS_ROW)};
        std::string names;
        for (const traits_row_t& r : rows) {
            const structure_field_t f = find_structure_field(ste_fields::table(), r.name);
            ASSERT_NE(f.field, nullptr) << r.name;
            EXPECT_EQ(r.lsb, 64 * f.word + f.field->lsb) << r.name;
            EXPECT_EQ(r.width, f.field->width) << r.name;
            names += std::string(r.name) + " ";
        }
        EXPECT_EQ(names.rfind("V Config S1Fmt S1ContextPtr_47_6 S1ContextPtr_51_6 SBZ_SMMUv3_0_a_S1ContextPtr S1DSS ", 0),
                  0u)
            << names;
        EXPECT_EQ(T::CONT_traits::lsb, 77u);
        EXPECT_EQ(T::S2PS_traits::lsb, 176u);
        EXPECT_EQ(T::SHCFG_traits::lsb, 108u);
        EXPECT_EQ(T::SHCFG_traits::width, 2u);
    }
    {
        using T = template_cd_t_traits;
        const traits_row_t rows[] = {VP_TEMPLATE_CD_T_TRAITS_FIELD_TRAITS(TRAITS_ROW)};
        for (const traits_row_t& r : rows) {
            const structure_field_t f = find_structure_field(cd_fields::table(), r.name);
            ASSERT_NE(f.field, nullptr) << r.name;
            EXPECT_EQ(r.lsb, 64 * f.word + f.field->lsb) << r.name;
            EXPECT_EQ(r.width, f.field->width) << r.name;
        }
        EXPECT_STREQ(T::EPD0_traits_priv::traits_t::name, "EPD0");
        EXPECT_EQ(T::EPD0_traits::lsb, 14u);
        EXPECT_EQ(T::T0SZ_vexa64_traits::width, 6u);
    }
#undef TRAITS_ROW
    // The policies are the traits' bases, in order; unused places hold their numbered empty base.
    using namespace default_bitfield_properties;
    using bitfield_properties::null_property_base;
    using cd = template_cd_t_traits;
    using ste = template_ste_t_traits;
    static_assert(std::is_base_of<default_field_property, cd::EPD0_traits>::value, "");
    static_assert(std::is_base_of<null_property_base<0>, cd::EPD0_traits>::value, "no policy");
    static_assert(std::is_base_of<null_property_base<15>, cd::EPD0_traits>::value, "");
    static_assert(std::is_base_of<as<field_values::v3_oas_t>, cd::IPS_traits>::value, "");
    static_assert(std::is_base_of<as<field_values::v3_oas_t>, ste::S2PS_traits>::value, "");
    static_assert(std::is_base_of<as<field_values::v3shcfg_t>, ste::SHCFG_traits>::value, "");
    static_assert(std::is_base_of<null_property_base<0>, ste::CONT_traits>::value, "");
    static_assert(std::is_base_of<helper_OxShifted<4u, false>, cd::TTB0_51_4_traits>::value, "");
    static_assert(std::is_base_of<print_if_current_print_flags<6ull>, cd::TTB0_51_4_traits>::value, "");
    static_assert(std::is_base_of<null_property_base<2>, cd::TTB0_51_4_traits>::value, "two policies");
    static_assert(std::is_base_of<helper_OxShifted<6u, true>, ste::S1ContextPtr_51_6_traits>::value, "");
    static_assert(std::is_base_of<bitfield_properties::really_silent, ste::model_internal_S2HWU_traits>::value, "");
    static_assert(std::is_base_of<as<vmid_t>, ste::S2VMID_traits>::value, "");
    static_assert(std::is_base_of<constant<13ull>, ras::template_ERRCIDR0_t_traits::PRMBL_0_traits>::value, "");
    EXPECT_EQ(ras::template_ERRCIDR0_t_traits::PRMBL_0_traits::width, 8u);
}
