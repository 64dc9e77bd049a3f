// The SMMUv2 model's state as text for a person debugging a platform: the register file's global
// state (geometry, the global registers with their values, fixed bits and fields, the security
// state determination and stream-mapping tables, the emulated errata), then every context bank
// (the banks' own state dumps, `context_bank_t::print_state`).
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/printers.h"
#include "smmuv2/register_file.h"

namespace SMMU {

// A dump's text is its own whatever format the caller left its stream in (upper-case hexadecimal
// with a base prefix and another fill would change every number and padding): decimal, lower case
// and a blank fill while it lives, the stream's own flags and fill again after.
class plain_stream_format_t {
public:
    explicit plain_stream_format_t(std::ostream& os) : kept_(os) {
        os.flags(std::ios::dec);
        os.fill(' ');
        os.width(0);
    }

private:
    saved_stream_format_t kept_;
};

// `flags` is not consulted. Changes nothing.
std::ostream& print_global_state(std::ostream& os, const register_file_t& file, uint32_t flags);
// The global state, then each existing context bank.
std::ostream& print_state(std::ostream& os, register_file_t& file);

}  // namespace SMMU
