// The capacity of a model's pool of spare cache entries, read from its environment variable.
#pragma once

#include <cstdint>

namespace smmuv3 {

// A pool cap from the environment: a C-notation number, 0 meaning 1; unset gives the default.
// Text that is no number gives `unparsed_size`, with a warning naming the variable on the
// error output.
uint32_t pool_size_from_environment(const char* name, uint32_t default_size, uint32_t unparsed_size);

} // namespace smmuv3
