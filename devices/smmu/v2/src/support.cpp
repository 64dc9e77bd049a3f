/*
 * Turns a context bank's register values into final permissions and memory attributes, and holds
 * small helpers for address sizes, register-change counting and read data. The helpers share no
 * state; each works only on its arguments.
 */
#include "smmuv2/support.h"

#include <cstring>
#include <stdexcept>

#include "smmuv3/register_access.h"

namespace SMMU {

int bake_permissions_and_attributes(const bake_facts_t& bank, access_permissions_t& permissions,
                                    packed_memory_attributes_t& attributes, MemoryAttributeImpDef& hook,
                                    const void* /*context*/) {
    uint8_t& b0 = permissions.flags;
    uint8_t& b1 = permissions.denied;
    const uint32_t type = (bank.cbar >> 16) & 3;
    const bool wxn = (bank.sctlr >> 9) & 1, uwxn = (bank.sctlr >> 10) & 1;
    constexpr uint8_t kBoth = access_permissions_t::kStage1Baked | access_permissions_t::kFinalBaked;
    // Where a level may write, it may not execute; the 32-bit formats extend that to both levels.
    auto writable_never_executes = [&](bool format64) {
        // Each clear write-denied bit (0x02, 0x20) sets the execute-denied bit just above it
        // (0x04, 0x40). With denied at 0x20 this gives 0x24, and a 32-bit format then widens it to
        // 0x64.
        b1 |= uint8_t((uint32_t(uint8_t(~b1)) << 1) & 0x44);
        if (!format64 && (b1 & 0x22) != 0x22)
            b1 |= 0x44;
    };
    if (type == 0) {
        bake_memory_attributes(attributes, hook, false);
        b0 |= kBoth;
        return 0;
    }
    // The monitor case is settled first because hyp is defined as excluding it.
    const bool monitor = !bank.non_secure && (bank.cba2r & 3) == 3 && type == 1;
    const bool hyp = !monitor && type == 1 && ((bank.cbar >> 10) & 1);
    const bool format64 = b0 & access_permissions_t::kStage1Format64;
    if (monitor) {
        b0 |= kBoth;
        if (wxn)
            writable_never_executes(format64);
    } else if (hyp) {
        // Here one writable level is enough to deny execution at both, whatever the format.
        b0 |= kBoth;
        if (wxn && (b1 & 0x22) != 0x22)
            b1 |= 0x44;
    } else {
        b0 |= access_permissions_t::kStage1Baked;
        if (wxn)
            writable_never_executes(format64);
        b0 |= kBoth;
        if (uwxn)
            b1 |= uint8_t((uint32_t(uint8_t(~b1)) << 5) & 0x40);  // unprivileged write: no privileged execute
        resolve_short_attributes(attributes, (bank.sctlr >> 1) & 1, hook);
    }
    return bake_stage1_memory_attributes(attributes, bank.prrr_mair0, bank.nmrr_mair1, hook);
}

uint32_t decode_idr2_address_size(uint32_t encoding, bool upstream) {
    static const uint32_t sizes[6] = {32, 36, 40, 42, 44, 48};
    if (encoding > 5)
        throw std::runtime_error("Unhandled SMMU IDR2 encoding\n");
    // Encoding 5 gives 49 upstream and 48 otherwise; larger encodings have thrown before the table
    // is indexed.
    return encoding == 5 && upstream ? 49 : sizes[encoding];
}

void count_register_change(void* counter, uint64_t old_value, uint64_t new_value) {
    register_change_counter_t& c = *static_cast<register_change_counter_t*>(counter);
    ++c.calls;
    // Only the low 32 bits of the latest change are kept, while calls accumulates.
    c.old_value = uint32_t(old_value);
    c.new_value = uint32_t(new_value);
}

void fill_read_data_with_zeros(const pv::ReadTransaction& read) {
    // A null data pointer leaves nothing to fill.
    if (uint8_t* data = read.data())
        std::memset(data, 0, smmuv3::remaining_data_bytes(read));
}

void fill_read_data_with_ones(const pv::ReadTransaction& read) {
    if (uint8_t* data = read.data())
        std::memset(data, 0xFF, std::size_t(read.getBeatBytes()) * read.getBeatCount());
}

}  // namespace SMMU
