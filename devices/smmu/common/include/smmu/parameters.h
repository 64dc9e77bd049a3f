// Parameter readers of the SMMU models: the framework's readers, with the conversions they
// have ("no" and "off" read false; integers clamp to the reader's range; a present empty
// integer reads as the default).
#pragma once

#include <cstdint>
#include <string>

#include "mfw/parameters.h"

namespace SMMU {

inline std::string read_string_parameter(const mfw::Params& p, const std::string& name, const std::string& def) {
    return mfw::getStringParameter(p, name, def);
}
inline bool read_bool_parameter(const mfw::Params& p, const std::string& name, bool def) {
    return mfw::getBoolParameter(p, name, def);
}
inline uint32_t read_u32_parameter(const mfw::Params& p, const std::string& name, uint32_t def) {
    return uint32_t(mfw::getIntParameter(p, name, def, 0, 0xFFFFFFFFll));
}
// The whole 64-bit range: no clamp, the text's value as an unsigned number.
inline uint64_t read_u64_parameter(const mfw::Params& p, const std::string& name, uint64_t def) {
    return uint64_t(mfw::getIntParameter(p, name, int64_t(def), 1, 0));
}

} // namespace SMMU
