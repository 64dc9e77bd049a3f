// How a register read the dispatcher has decoded ends: the holder that hands the read to its
// completion, and the completions of a 32-bit, a 64-bit and an alias's (indirect) register word.
// A completion that returns has stored the data, traced the value and called the callback; a read
// already refused is traced and its results word thrown, which the register file's entry catches.
#pragma once

#include <cstdint>

#include "smmuv3/register_access.h"

namespace SMMU {

// One register access of the model, from its dispatcher until it completes or fails: the record
// both register families' completions and lines work on.
struct register_access_t : smmuv3::v3_register_access_t {
    // The access to an 8-byte TLB invalidation register: a word at the low address reaches the
    // low word only, one at the high address is the upper word (`read`: it reads as zero, else
    // the write is ignored), a misaligned one faults. Any size but 4 and 8 bytes marks
    // access_size_violation and throws std::runtime_error "SMMU Unknown access\n".
    register_access_t& check_64bit_register_access(bool read);
    // The access to an 8-byte register also reachable as two words: any size but 4 and 8 bytes
    // faults as a wrong size, wherever it is.
    register_access_t& check_32_or_64bit_access();
};

template <class Location>
struct read_completion_t {
    register_access_t* pending_access = nullptr;  // null once the completion returned
    Location value_location = nullptr;                        // the register's word, or one composed
};

// The refused-access line of one register kind, shown by its slot (the value is what the slot
// prints). A read first fills its data, 0xFF bytes with read_as_one and zeros otherwise; either
// traces only when `trace` is set.
void trace_v2_register_read(smmuv3::register_trace_sink_if& sink, register_access_t& a,
                            const smmuv3::register_slot_t& slot, uint64_t value, bool trace);
void trace_v2_register_write(smmuv3::register_trace_sink_if& sink, const register_access_t& a,
                             const smmuv3::register_slot_t& slot, uint64_t value, bool trace);
// One of the two by the access's direction.
inline void trace_v2_register_refusal(smmuv3::register_trace_sink_if& sink, register_access_t& a,
                                      const smmuv3::register_slot_t& slot, uint64_t value, bool trace) {
    if (a.is_read)
        trace_v2_register_read(sink, a, slot, value, trace);
    else
        trace_v2_register_write(sink, a, slot, value, trace);
}

// Each writes its bus status (1 OK, 2 ABORT) into `status` and returns it.
uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace = true);
uint32_t& complete_read(uint32_t& status, read_completion_t<uint64_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace = true);
uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t**>& holder,
                        smmuv3::register_trace_sink_if& sink, const smmuv3::register_member_t& m, bool trace = true);

}  // namespace SMMU
