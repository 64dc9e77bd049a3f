#pragma once
// The lenient readers of a component's raw parameter map: automatic base, "true" is 1; booleans
// are false for "false", "0" and the empty text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mfw/parameters.h"

namespace cache::params {

inline const std::string* find(const mfw::Params& p, const char* name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : &it->second;
}
inline uint64_t readU64(const mfw::Params& p, const char* name, uint64_t dflt) {
    const std::string* v = find(p, name);
    if (!v) return dflt;
    if (*v == "true") return 1;
    return std::strtoull(v->c_str(), nullptr, 0);
}
inline bool readBool(const mfw::Params& p, const char* name, bool dflt) {
    const std::string* v = find(p, name);
    if (!v) return dflt;
    return !(*v == "false" || *v == "0" || v->empty());
}
inline std::string readText(const mfw::Params& p, const char* name, const char* dflt) {
    const std::string* v = find(p, name);
    return v ? *v : std::string(dflt);
}

} // namespace cache::params
