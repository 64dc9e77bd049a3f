// How a debugger reaches an SMMU's registers by identifier (bit 31 Non-secure, bits 30:27 the
// size in bytes, bits 26:0 the offset).
#pragma once

#include <cstdint>

namespace SMMU {

// A debugger's register access by identifier; false when the model did not perform it. The
// debug interface's own register number and its side-effects choice come along as it gave them.
class smmu_debug_read_write_if {
public:
    virtual ~smmu_debug_read_write_if() = default;
    virtual bool debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes, int32_t register_number,
                            bool side_effects) = 0;
    virtual bool debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes, int32_t register_number,
                             bool side_effects) = 0;
    // A caller with no debug interface behind it: no register number, side effects run.
    bool debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes) {
        return debug_read(identifier, value, bytes, -1, true);
    }
    bool debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes) {
        return debug_write(identifier, value, bytes, -1, true);
    }
};

} // namespace SMMU
