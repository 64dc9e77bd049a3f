// The 3-bit output-address-size encoding of SMMU_IDR5.OAS, CD.IPS and STE.S2PS.
#pragma once

#include <cstdint>

namespace SMMU {

// 32, 36, 40, 42, 44, 48, 52 bits for 0 to 6; 0 for 7 and above.
inline uint32_t oas_encoding_to_bits(uint32_t encoding) {
    static const uint32_t bits[7] = {32, 36, 40, 42, 44, 48, 52};
    return encoding < 7 ? bits[encoding] : 0;
}
// 2^bits - 1; 0 for 7 and above.
inline uint64_t oas_encoding_to_mask(uint32_t encoding) {
    const uint32_t b = oas_encoding_to_bits(encoding);
    return b ? (uint64_t(1) << b) - 1 : 0;
}
// 7 for a size without an encoding.
inline uint32_t oas_bits_to_encoding(uint32_t bits) {
    for (uint32_t e = 0; e < 7; ++e)
        if (oas_encoding_to_bits(e) == bits)
            return e;
    return 7;
}

} // namespace SMMU
