// Small routines of the SMMUv2 model: a context bank's last word on a translation's permissions
// and memory attributes, the address sizes of SMMU_IDR2, the trace-bypass half of an activity
// test and the all-ones completion of a refused read.
#pragma once

#include <cstdint>

#include "mfw/event_source.h"
#include "pv/transaction.h"
#include "smmu/packed_memory_attributes.h"
#include "smmu/walk_records.h"

namespace SMMU {

// What the baking reads of a context bank.
struct bake_facts_t {
    uint32_t cbar = 0;        // TYPE 17:16, HYPC 10
    uint32_t cba2r = 0;       // RW64 0, MONC 1
    uint32_t sctlr = 0;       // TRE 1, WXN 9, UWXN 10
    uint32_t prrr_mair0 = 0;
    uint32_t nmrr_mair1 = 0;
    bool non_secure = true;
};

// Applies the bank's execute-never rules (WXN, UWXN, the 32-bit formats' rule that writable
// memory never executes) to the permissions and completes the attributes: a stage-2 bank
// through the stage-2 decoding (answers 0), every other bank through TRE and the remap or
// MAIR registers (answers the remap baking's result). `context` is the implementation's bake
// context, which the baking itself does not read.
int bake_permissions_and_attributes(const bake_facts_t& bank, access_permissions_t& permissions,
                                    packed_memory_attributes_t& attributes, MemoryAttributeImpDef& hook,
                                    const void* context = nullptr);

// SMMU_IDR2.IAS/OAS/UBS in bits: 0 32, 1 36, 2 40, 3 42, 4 44, 5 48 (49 for the upstream bus
// size). A larger encoding throws std::runtime_error("Unhandled SMMU IDR2 encoding\n").
uint32_t decode_idr2_address_size(uint32_t encoding, bool upstream);

// The bypass half of a source's activity test (the caller tests subscriptions first); settles
// an undecided bypass on first use.
inline bool trace_bypass_is_on(mfw::EventSourceBase& source) { return source.isBypassActive(); }

// The counting watcher of the cell self-check: how many changes a cell reported, and the last
// one (old value, new value), each folded to 32 bits.
struct register_change_counter_t {
    uint32_t calls = 0;
    uint32_t old_value = 0;
    uint32_t new_value = 0;
};
// A change-watcher target; `counter` is a register_change_counter_t.
void count_register_change(void* counter, uint64_t old_value, uint64_t new_value);

// A read answered with every byte of every beat 0xFF.
void fill_read_data_with_ones(const pv::ReadTransaction& read);
// And with zeros, from the beat the bus has come to.
void fill_read_data_with_zeros(const pv::ReadTransaction& read);

}  // namespace SMMU
