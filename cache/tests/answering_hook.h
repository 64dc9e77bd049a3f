// A requester's access hook (a transaction's metadata operation) with a chosen answer: 0 takes
// the copy (its completion gives the result), 1 and 2 refuse it, 3 and above leave it to the
// cache. It counts what it was asked and may complete a read with bytes of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "pv/metadata.h"
#include "pv/transaction.h"
#include "pv/transaction_attributes.h"

namespace cache_test {

struct AnsweringHook : pv::MetaData::MetaDataOpInterface {
    uint8_t answer = 0;
    uint8_t own = 0; // when not 0, the completion writes this byte over the access's data
    int checks = 0, completions = 0;
    bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
    uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override {
        ++checks;
        return answer;
    }
    pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
        return s;
    }
    pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext& c, pv::Tx_Result s) override {
        ++completions;
        if (own && c.tx && c.tx->data) std::memset(c.tx->data, own, size_t(c.tx->beatCount) * c.tx->beatBytes());
        return s;
    }
};

// The hooks a snoop case chooses from: the answering one (answers 0 to 3), or, as 4, the
// operation that reads the snooped granule's tags (a read) or sets them to 0x20 (a write).
struct SnoopHooks {
    AnsweringHook answering;
    uint8_t tags[1] = {0xEE};
    const uint8_t newTags[1] = {0x20};
    pv::MetaData::GetMetaDataOp get{tags, false};
    pv::MetaData::SetMetaDataOp set{newTags};
    pv::MetaData::MetaDataOpInterface* choose(int hook, bool write) {
        if (hook < 4) {
            answering.answer = uint8_t(hook);
            return &answering;
        }
        if (write) return &set;
        return &get;
    }
};

// A snoop of the domain nsh over [first, last] into `data`, carrying `hook`.
inline ACE::SnoopRequest nshSnoop(ACE::ace_operation_t op, uint64_t first, uint64_t last, uint8_t* data,
                                  pv::MetaData::MetaDataOpInterface* hook) {
    ACE::SnoopRequest q;
    q.operation = op;
    q.forOperation = op;
    q.domain = ACE::NonShareable;
    q.first = first;
    q.last = last;
    q.data = data;
    q.dataHook = hook;
    return q;
}

} // namespace cache_test
