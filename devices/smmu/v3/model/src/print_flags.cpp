#include "smmuv3/print_flags.h"

namespace smmuv3 {

uint64_t& current_print_flags() {
    thread_local uint64_t flags = 0;
    return flags;
}

} // namespace smmuv3
