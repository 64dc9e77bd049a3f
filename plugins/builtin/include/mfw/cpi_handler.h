// The handler through which a processor core obtains the cycles of each executed instruction.
#pragma once

#include <cstdint>

namespace mfw {

class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // codeType: the instruction state the opcode was executed in (0 V32, 1 Pinna, 3 P2XE,
    // 4 and 6 V64).
    virtual double ComputeCpi(uint32_t opcode, int codeType) = 0;
};

} // namespace mfw
