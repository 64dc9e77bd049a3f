// An engine over a memory that answers every read, with one 8-byte read hit remembered.
#pragma once

#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace remembered_read {

// Answers every read with 0x5A bytes and takes every write.
struct FilledBelow : cache::DownstreamPorts {
    pv::Tx_Result access(uint32_t, bool, const pv::TransactionAttributes&, ACE::ace_operation_t, uint64_t,
                         uint8_t* data, uint8_t*, uint32_t beats, int32_t sizeCode, cache::DownstreamAnswer& answer) override {
        answer = cache::DownstreamAnswer{};
        if (data) std::memset(data, 0x5A, size_t(beats) << sizeCode);
        return pv::Tx_Result::OK;
    }
};

// An 8-byte ReadNoSnoop of 0x1008, write-back and not shareable, into `v`.
inline cache::RequestRecord readOf(uint64_t& v) {
    cache::RequestRecord read;
    read.port = 0;
    read.operation = ACE::ReadNoSnoop;
    read.attributes.attributeWord = 0xFF;
    read.address = 0x1008;
    read.beats = 1;
    read.sizeCode = 3;
    read.data = reinterpret_cast<uint8_t*>(&v);
    return read;
}

// Runs `read` three times: the fill, a hit that leaves its set's hint, the one remembered.
inline void remember(cache::GCache& g, const cache::RequestRecord& read, const char* what) {
    for (int i = 0; i < 3; ++i) {
        cache::RequestRecord r = read;
        ASSERT_TRUE(g.dispatchChunk(r).isOK()) << what;
    }
    ASSERT_EQ(g.ram().readHitMemo().operation, uint32_t(ACE::ReadNoSnoop)) << what;
}

} // namespace remembered_read
