// Translation-table descriptor reads: the model's read operation, the traced read the walker
// interface makes for every descriptor, and the last processing of a successful walk result.
#pragma once

#include <cstdint>
#include <memory>

#include "pv/transaction_attributes.h"
#include "smmu/packed_memory_attributes.h"
#include "smmu/walk_records.h"
#include "smmuv3/access_tags.h"
#include "smmuv3/walk_traces.h"

namespace smmuv3 {

// What a host may want to know before each descriptor read.
struct about_to_walk_t {
    int32_t stage, regime, vmid, asid;
    uint64_t stage1_input, stage2_input;  // all ones when not applicable
    uint32_t mpam;
};
class about_to_walk_if {
public:
    virtual ~about_to_walk_if() = default;
    virtual void about_to_walk(const pv::TransactionAttributes& attributes, uint64_t pa, const about_to_walk_t& r) = 0;
};

// Marks a read's data: the 64-bit value is non-zero when the data came back poisoned.
struct read_annotations_t {
    int32_t first = -1, second = -1;
    uint64_t poisoned = 0;
};

class ttd_fetch_if {
public:
    ttd_fetch_if() : traces(new walk_trace_t) {}
    virtual ~ttd_fetch_if() = default;
    ttd_fetch_if(const ttd_fetch_if&) = delete;
    ttd_fetch_if& operator=(const ttd_fetch_if&) = delete;

    // One 8-byte read; `data` in memory order.
    virtual pv::Tx_Result fetch_ttd(const structure_access_tag_t& tag, const pv::TransactionAttributes& attributes,
                                    uint64_t pa, const uint32_t (&detail)[2], uint8_t (&data)[8],
                                    read_annotations_t& annotations) = 0;

    void register_trace_sources(mfw::ComponentTrace* trace);

    std::unique_ptr<walk_trace_t> traces;
    about_to_walk_if* about_to_walk_monitor = nullptr;
};

// What the traced read needs of the walk.
struct walk_read_t {
    uint32_t granule = 0;  // 0 4 KiB, 1 16 KiB, 2 64 KiB, 3 64 KiB with 52-bit output
    bool ttb1 = false;
    int32_t regime = 0;
    int32_t vmid = 0;
    int32_t asid = 0;
    bool fwb = false;
    uint64_t input_address = 0;
    bool nested = false;
    uint64_t stage1_input = 0;  // of the stage-1 walk a nested walk serves
    uint32_t hwu = 0;           // the hardware-use enables of this table
};

// Traces, tells the monitor, reads, substitutes 0xfafafafafafafafa for a failed read and
// fires the decode of a good one. Returns what the read returned.
pv::Tx_Result fetch_descriptor(ttd_fetch_if& fetch, const walk_read_t& walk, const structure_access_tag_t& tag,
                               const pv::TransactionAttributes& attributes, uint64_t pa,
                               const uint32_t (&detail)[2], uint8_t (&data)[8], read_annotations_t& annotations);

// After a successful walk: contiguous widening, WXN, UWXN and PAN, and the resolution of the
// memory attributes. `kind` is the expected identifier kind of the translation; `cd0` and
// `cd3` the context descriptor's words 0 and 3 (MAIR0 and MAIR1).
void finalise_walk_result(uint32_t kind, SMMU::walk_result_t& r, uint64_t cd0, uint64_t cd3, bool fwb,
                          SMMU::MemoryAttributeImpDef& hook);

} // namespace smmuv3
