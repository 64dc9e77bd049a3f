// One breakpoint a debugger set on a component: its number, a copy of the
// request and what is needed to read the watched memory unit or register.
#pragma once

#include <cstdint>

#include "vrtapi/huve_types.h"

namespace vrtapi {
class HUVE;
}

namespace mfw {

class Breakpoint {
public:
    Breakpoint(uint32_t id, const vrtapi::HUVEBptRequest_t& request);

    // Current value of the watched unit or register (little-endian, at most 8 bytes);
    // 0 for other types or when it cannot be read (the owner's error text says why).
    uint64_t GetCurrentValue(vrtapi::HUVE* owner) const;

    // Unit size for a memory space whose units are `bitsPerMau` wide.
    static uint32_t unitSizeFor(uint32_t bitsPerMau);

    uint32_t id = 0;
    vrtapi::HUVEBptRequest_t request;
    uint32_t unitSize = 0;
    uint32_t unitWidth = 0;
    uint32_t status = 0;
    uint64_t lastValue = 0;
};

} // namespace mfw
