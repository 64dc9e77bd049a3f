// Accesses for tests that drive a register directly: an 8-byte one at offset 0, a 4-byte one
// at the lower or upper word.
#pragma once

#include <cstdint>

#include "hln310/register.h"

namespace mesh_test {

inline HLN310Interconnect::RegisterAccess slotAccess(bool read = false) {
    HLN310Interconnect::RegisterAccess a;
    a.isRead = read;
    a.is64 = 1;
    return a;
}
inline HLN310Interconnect::RegisterAccess wordAccess(bool upper, bool read = false) {
    HLN310Interconnect::RegisterAccess a;
    a.isRead = read;
    a.is32 = 1;
    a.offset = upper ? 4 : 0;
    return a;
}
inline uint64_t read64(HLN310Interconnect::Register& r) {
    uint64_t v = 0;
    (void)r.read64(slotAccess(true), &v);
    return v;
}
inline uint32_t read32(HLN310Interconnect::Register& r, bool upper) {
    uint32_t v = 0;
    (void)r.read32(wordAccess(upper, true), &v);
    return v;
}
inline uint32_t write64(HLN310Interconnect::Register& r, uint64_t v) { return r.write64(slotAccess(), v); }
inline uint32_t write32(HLN310Interconnect::Register& r, bool upper, uint32_t v) {
    return r.write32(wordAccess(upper), v);
}

} // namespace mesh_test
