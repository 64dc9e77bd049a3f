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
struct register_access_t : smmuv3::v3_register_access_t {};

template <class Location>
struct read_completion_t {
    register_access_t* pending_access = nullptr;  // null once the completion returned
    Location value_location = nullptr;                        // the register's word, or one composed
};

// Each writes its bus status (1 OK, 2 ABORT) into `status` and returns it.
uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace = true);
uint32_t& complete_read(uint32_t& status, read_completion_t<uint64_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace = true);
uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t**>& holder,
                        smmuv3::register_trace_sink_if& sink, const smmuv3::register_member_t& m, bool trace = true);

}  // namespace SMMU
