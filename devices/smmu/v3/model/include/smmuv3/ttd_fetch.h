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

// A host's transaction monitor. Every hook does nothing and every query answers "nothing
// known" unless the monitor overrides it, so a monitor overrides only what it watches.
class transaction_monitor_if : public about_to_walk_if {
public:
    // An answer the monitor has no opinion on: all ones, then 0.
    struct answer_t {
        uint64_t value = ~uint64_t(0);
        uint64_t detail = 0;
    };
    struct record_t {
        uint64_t word[3] = {};
    };
    struct event_t {
        uint32_t code = 0;
    };

    // Observation hooks.
    virtual void transaction_started(uint64_t trans_id) { (void)trans_id; }
    virtual void transaction_finished(uint64_t trans_id) { (void)trans_id; }
    // The descriptor read, reduced to the addresses and the label most monitors want.
    void about_to_walk(const pv::TransactionAttributes& attributes, uint64_t pa, const about_to_walk_t& r) override {
        walk_read(attributes, r.stage1_input, r.stage2_input, pa, r.mpam);
    }
    virtual void walk_read(const pv::TransactionAttributes& attributes, uint64_t stage1_input, uint64_t stage2_input,
                           uint64_t pa, uint32_t mpam) {
        (void)attributes, (void)stage1_input, (void)stage2_input, (void)pa, (void)mpam;
    }
    // Queries.
    virtual answer_t read_answer(uint64_t pa) { (void)pa; return answer_t(); }
    virtual answer_t write_answer(uint64_t pa) { (void)pa; return answer_t(); }
    virtual record_t transaction_record(uint64_t trans_id) { (void)trans_id; return record_t(); }
    // Events: the main operation, and its byte and record forms.
    virtual void observe(uint32_t code) { (void)code; }
    void observe(uint8_t code) { observe(uint32_t(code)); }
    void observe(const event_t& e) { observe(e.code); }
};

// Marks a read's data: the 64-bit value is non-zero when the data came back poisoned.
struct read_annotations_t {
    int32_t first = -1, second = -1;
    uint64_t poisoned = 0;
};

class ttd_fetch_if {
public:
    // The ten walk trace sources the reads fire.
    using trace_t = walk_trace_t;
    ttd_fetch_if() : traces(new walk_trace_t) {}
    virtual ~ttd_fetch_if() = default;
    ttd_fetch_if(const ttd_fetch_if&) = delete;
    ttd_fetch_if& operator=(const ttd_fetch_if&) = delete;

    // One 8-byte read; `data` in memory order.
    virtual pv::Tx_Result fetch_ttd(const structure_access_tag_t& tag, const pv::TransactionAttributes& attributes,
                                    uint64_t pa, const uint32_t (&detail)[2], uint8_t (&data)[8],
                                    read_annotations_t& annotations) = 0;
    // The model's name for the same read.
    pv::Tx_Result fetch_translation_table_descriptor(const structure_access_tag_t& tag,
                                                     const pv::TransactionAttributes& attributes, uint64_t pa,
                                                     const uint32_t (&detail)[2], uint8_t (&data)[8],
                                                     read_annotations_t& annotations) {
        return fetch_ttd(tag, attributes, pa, detail, data, annotations);
    }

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
