// The value types that SMMUv3 trace fields carry as enumerations: the enumerators are the
// value names trace plugins list, so the value lists are built from them.
#pragma once

#include <cstdint>

namespace smmuv3 {
namespace field_values {

// The event numbers of the SMMUv3 event records (0x26 is the model's own).
enum event_number_t : uint32_t {
    num_F_UUT = 0x01, num_C_BAD_STREAMID = 0x02, num_F_STE_FETCH = 0x03, num_C_BAD_STE = 0x04,
    num_F_BAD_ATS_TREQ = 0x05, num_F_STREAM_DISABLED = 0x06, num_F_TRANSL_FORBIDDEN = 0x07,
    num_C_BAD_SUBSTREAMID = 0x08, num_F_CD_FETCH = 0x09, num_C_BAD_CD = 0x0A, num_F_WALK_EABT = 0x0B,
    num_F_TRANSLATION = 0x10, num_F_ADDR_SIZE = 0x11, num_F_ACCESS = 0x12, num_F_PERMISSION = 0x13,
    num_F_TLB_CONFLICT = 0x20, num_F_CFG_CONFLICT = 0x21, num_E_PAGE_REQUEST = 0x24, num_F_VMS_FETCH = 0x25,
    num_aAAbbCCdd = 0x26,
};

// SMMU_(S_)CMDQ_CONS.ERR as the command queue reports it; the sentinel ends the names.
enum cmdq_cons_err_t : uint32_t {
    CERROR_NONE, CERROR_ILL, CERROR_ABT, CERROR_ATC_INV_SYNC, baaBBccDD, cmdq_cons_err_t_last,
};

// The enumerated fields of the stream table entry, the context descriptor and the registers,
// their names in value order as the field printers write them.
enum v3shcfg_t : uint32_t { v3shcfg_nsh, v3shcfg_use_trans, v3shcfg_osh, v3shcfg_ish };
enum attr2_t : uint32_t { attr2_nc, attr2_rawb, attr2_rawt, attr2_nrawb };
enum endi_t : uint32_t { endi_le, endi_be };
enum tg_t : uint32_t { tg_4KiB, tg_64KiB, tg_16KiB, tg_reserved };
enum tg1_t : uint32_t { tg1_reserved, tg1_16KiB, tg1_4KiB, tg1_64KiB };
enum v3sh_t : uint32_t { v3sh_nsh, v3sh_reserved_1, v3sh_osh, v3sh_ish };
enum v3_oas_t : uint32_t { oas_32bits, oas_36bits, oas_40bits, oas_42bits, oas_44bits, oas_48bits, oas_52bits };
enum strw_t : uint32_t { strw_el1, strw_el3, strw_el2, strw_reserved };
enum eats_t : uint32_t { eats_no_ats, eats_all_stages, eats_split, eats_reserved };
enum s1dss_t : uint32_t { stes1dss_abort, stes1dss_st1bypass, stes1dss_use_ssid0, stes1dss_reserved };
enum s1fmt_t : uint32_t { s1fmt_linear, s1fmt_two_level_4KiB, s1fmt_two_level_64KiB, s1fmt_reserved };
enum ste_config_t : uint32_t {
    steconfig_silent_abort, steconfig_reserved_1, steconfig_reserved_2, steconfig_reserved_3,
    steconfig_st1bypass_st2bypass, steconfig_st1trans_st2bypass, steconfig_st1bypass_st2trans,
    steconfig_st1trans_st2trans,
};
enum strtab_fmt_t : uint32_t { strtabfmt_linear, strtabfmt_two_level, strtabfmt_reserved_2, strtabfmt_reserved_3 };
enum stall_model_t : uint32_t {
    stallmodel_stall_and_terminate, stallmodel_terminate_only, stallmodel_stall_only, stallmodel_reserved,
};
enum table_queue_c_t : uint32_t { tablequeue_nc, tablequeue_wb, tablequeue_wt, tablequeue_reserved_3 };
enum bbml_t : uint32_t { bbml_l0_no_support, bbml_l1_use_nT, bbml_l2_always_works, bbml_l3_reserved };
// The address translation operations: SMMU_(S_)(G|V)ATOS_ADDR.TYPE, and the PAR's REASON and
// FAULTCODE (the fault codes are the event numbers an ATOS can report, and three of its own).
enum atos_type_t : uint32_t { atostype_reserved, atostype_va_ipa, atostype_ipa_pa, atostype_va_pa };
enum atos_reason_t : uint32_t { atosreason_st1, atosreason_CD, atosreason_TT, atosreason_IN };
enum atos_fault_t : uint32_t {
    atosfault_C_BAD_STREAMID = 0x02, atosfault_F_STE_FETCH = 0x03, atosfault_C_BAD_STE = 0x04,
    atosfault_F_STREAM_DISABLED = 0x06, atosfault_C_BAD_SUBSTREAMID = 0x08, atosfault_F_CD_FETCH = 0x09,
    atosfault_C_BAD_CD = 0x0A, atosfault_F_WALK_EABT = 0x0B, atosfault_F_TRANSLATION = 0x10,
    atosfault_F_ADDR_SIZE = 0x11, atosfault_F_ACCESS = 0x12, atosfault_F_PERMISSION = 0x13,
    atosfault_F_TLB_CONFLICT = 0x20, atosfault_F_CFG_CONFLICT = 0x21, atosfault_F_VMS_FETCH = 0x25,
    atosfault_INTERNAL_ERR = 0xFD, atosfault_INV_STAGE = 0xFE, atosfault_INV_REQ = 0xFF,
};

} // namespace field_values
} // namespace smmuv3

namespace SMMU {

// STE.PRIVCFG and STE.INSTCFG (also the GBPA fields of the same names).
enum privcfg_t : uint32_t { privcfg_use_trans, privcfg_reserved, privcfg_user, privcfg_privileged };
enum instcfg_t : uint32_t { instcfg_use_trans, instcfg_reserved, instcfg_data, instcfg_instruction };
// The translation table walks' cacheability, their shareability and STE.NSCFG.
enum ttbcr_i_o_rgn_t : uint32_t { i_o_rgn_nc, i_o_rgn_rawaWB, i_o_rgn_raWT, i_o_rgn_raWB };
enum sh10_encoding_t : uint32_t { sh10_nsh, sh10_unpred, sh10_osh, sh10_ish };
enum nscfg_t : uint32_t { nscfg_use_trans, nscfg_reserved, nscfg_secure, nscfg_non_secure };

} // namespace SMMU
