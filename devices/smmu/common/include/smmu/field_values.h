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

} // namespace field_values
} // namespace smmuv3

namespace SMMU {

// STE.PRIVCFG and STE.INSTCFG (also the GBPA fields of the same names).
enum privcfg_t : uint32_t { privcfg_use_trans, privcfg_reserved, privcfg_user, privcfg_privileged };
enum instcfg_t : uint32_t { instcfg_use_trans, instcfg_reserved, instcfg_data, instcfg_instruction };

} // namespace SMMU
