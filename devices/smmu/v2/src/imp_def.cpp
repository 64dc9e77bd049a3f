/*
 * Answers implementation-defined register reads with zeroes and an OK result.
 */
#include "smmuv2/imp_def.h"

#include <cstring>

namespace SMMU {

pv::Tx_Result imp_def_if::read_zero(imp_def_register_access_t& access) {
    // A null buffer or zero size writes nothing; size 16 clears eight bytes.
    if (access.data && access.size)
        std::memset(access.data, 0, access.size > 8 ? 8 : access.size);
    return pv::Tx_Result::OK;
}

pv::Tx_Result imp_def_if::read_acr(unsigned, imp_def_register_access_t& access) { return read_zero(access); }
pv::Tx_Result imp_def_if::read_cr2(unsigned, imp_def_register_access_t& access) { return read_zero(access); }

}  // namespace SMMU
