/*
 * Keeps one shared set of RAS builders, created on first use and replaced whole by
 * set_ras_builders, and names walk kinds 0 to 7.
 */
#include "smmuv3wrx/ras_object.h"

namespace smmuv3 {

namespace {
ras_builders_t& installed() {
    static ras_builders_t b;
    return b;
}
} // namespace

void set_ras_builders(const ras_builders_t& b) { installed() = b; }
const ras_builders_t& ras_builders() { return installed(); }

const char* walk_kind_name(uint32_t walk_kind) {
    static const char* const names[] = {"none", "l1ste", "ste", "vms", "l1cd", "cd", "ttd", "cas_ttd"};
    return walk_kind < 8 ? names[walk_kind] : "<unknown>";
}

} // namespace smmuv3
