// Parameter readers of the SMMU models, each answering its default when the name is absent. A
// boolean that is present is false for "false" in any case, "0" and the empty text, and true for
// every other text, silently. An integer that is present is its text as strtoul reads it ("true"
// reads 1), the 32-bit reader keeping its low 32 bits: "-1" is all ones, 2^32 is 0, the empty
// text 0. The text reader takes its default over: a default it answers is left empty.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "mfw/parameters.h"

namespace SMMU {

inline std::string getStringParameter(const mfw::Params& p, const std::string& name, std::string&& def) {
    const ParameterEntry e(p, name);
    if (e.present()) return e.text();
    std::string taken = std::move(def);
    def.clear();
    return taken;
}
inline bool getBoolParameter(const mfw::Params& p, const std::string& name, bool def) {
    const ParameterEntry e(p, name);
    if (!e.present()) return def;
    std::string t = e.text();
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return !(t.empty() || t == "0" || t == "false");
}
inline uint64_t getULongParameter(const mfw::Params& p, const std::string& name, uint64_t def) {
    const ParameterEntry e(p, name);
    return e.present() ? uint64_t(e.toULong()) : def;
}
inline uint32_t getUInt32Parameter(const mfw::Params& p, const std::string& name, uint32_t def) {
    return uint32_t(getULongParameter(p, name, def));
}
// The same four readers under the names the SMMUv3 component reads its values by.
inline bool read_bool_parameter(const mfw::Params& p, const std::string& name, bool def) {
    return getBoolParameter(p, name, def);
}
inline uint32_t read_int_parameter(const mfw::Params& p, const std::string& name, uint32_t def) {
    return getUInt32Parameter(p, name, def);
}
inline uint64_t read_u64_parameter(const mfw::Params& p, const std::string& name, uint64_t def) {
    return getULongParameter(p, name, def);
}
inline std::string read_string_parameter(const mfw::Params& p, const std::string& name, std::string&& def) {
    return getStringParameter(p, name, std::move(def));
}

} // namespace SMMU
