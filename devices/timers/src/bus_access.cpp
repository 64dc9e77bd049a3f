/*
 * Packs integers into bus transaction data and back, least significant byte first, and derives the
 * width code and security state of an access.
 */
#include "timers/bus_access.h"

#include <cstring>

namespace timers {

// Rounds down to a power of two: 8 gives 3, and 0 and 1 both give 0.
uint32_t widthCode(uint32_t bytes) {
    uint32_t code = 0;
    while (bytes > 1) {
        bytes >>= 1;
        ++code;
    }
    return code;
}

void putValue(pv::ReadTransaction& t, uint64_t value) {
    const uint32_t bytes = accessBytes(t);
    uint8_t out[16] = {};
    for (uint32_t i = 0; i < 8 && i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    t.setData(out, bytes <= 16 ? bytes : 16);
}

uint64_t writtenValue(const pv::WriteTransaction& t) {
    const uint32_t bytes = accessBytes(t);
    uint8_t in[8] = {};
    t.getData(in, bytes < 8 ? bytes : 8);
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v |= uint64_t(in[i]) << (8 * i);
    return v;
}

// A transaction without attributes counts as secure.
bool isNonSecure(const pv::TransactionBase& t) {
    const pv::TransactionAttributes* a = t.getAttributes();
    return a && a->isNonSecure();
}

} // namespace timers
