// A requester's access hook (a transaction's metadata operation) with a chosen answer: 0 takes
// the copy (its completion gives the result), 1 and 2 refuse it, 3 and above leave it to the
// cache. It counts what it was asked and may complete a read with bytes of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "pv/metadata.h"
#include "pv/transaction.h"

namespace cache_test {

struct AnsweringHook : pv::MetaData::MetaDataOpInterface {
    uint8_t answer = 0;
    uint8_t own = 0; // when not 0, the completion writes this byte over the access's data
    int checks = 0, completions = 0;
    bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
    uint8_t check(const pv::MetaData::MetaDataOpContext&) override {
        ++checks;
        return answer;
    }
    pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
        return s;
    }
    pv::Tx_Result complete(const pv::MetaData::MetaDataOpContext& c, pv::Tx_Result s) override {
        ++completions;
        if (own && c.tx && c.tx->data) std::memset(c.tx->data, own, size_t(c.tx->beatCount) * c.tx->beatBytes());
        return s;
    }
};

} // namespace cache_test
