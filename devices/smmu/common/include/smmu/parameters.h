// Parameter readers of the SMMU models. The booleans are the framework's reader ("no" and "off"
// read false). An integer that is present is its text as strtoul reads it ("true" reads 1), the
// 32-bit reader keeping its low 32 bits: "-1" is all ones, 2^32 is 0, the empty text 0.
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
inline uint64_t read_u64_parameter(const mfw::Params& p, const std::string& name, uint64_t def) {
    const ParameterEntry e(p, name);
    return e.present() ? uint64_t(e.toULong()) : def;
}
inline uint32_t read_u32_parameter(const mfw::Params& p, const std::string& name, uint32_t def) {
    return uint32_t(read_u64_parameter(p, name, def));
}

} // namespace SMMU
