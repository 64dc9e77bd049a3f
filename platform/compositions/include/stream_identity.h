// The one reading of a transaction's stream identity, shared by every composition that answers
// a system MMU's "identify": the ExtendedID word of the attributes (bit 63 Secure, bit 62
// SubstreamID valid, bits 51:32 SubstreamID, bits 31:0 StreamID).
#pragma once

#include <cstdint>

#include "pv/transaction_attributes.h"

namespace compositions {

struct StreamIdentity {
    bool nonSecure;
    uint32_t streamId;
    uint32_t substreamId; // 0xFFFFFFFF when the SubstreamID is not valid
};

inline StreamIdentity identify(uint64_t extendedId) {
    StreamIdentity s;
    s.nonSecure = (extendedId >> 63) == 0;
    s.streamId = static_cast<uint32_t>(extendedId);
    s.substreamId = (extendedId >> 62) & 1 ? static_cast<uint32_t>((extendedId >> 32) & 0xFFFFF) : 0xFFFFFFFFu;
    return s;
}

// The "identify" behaviour: absent attributes read as an all-zero word; null outputs are skipped.
inline void identify(const pv::TransactionAttributes* attributes, bool* nonSecure, uint32_t* streamId,
                     uint32_t* substreamId) {
    const StreamIdentity s = identify(attributes ? attributes->extraWord : 0);
    if (nonSecure) *nonSecure = s.nonSecure;
    if (streamId) *streamId = s.streamId;
    if (substreamId) *substreamId = s.substreamId;
}

} // namespace compositions
