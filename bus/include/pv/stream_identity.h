// The one reading and writing of a transaction's stream identity, the ExtendedID word of the
// attributes: bit 63 Secure, bit 62 SubstreamID valid, bits 51:32 SubstreamID, bits 31:0 StreamID.
// Every system MMU's "identify", the PCIe requesters that write it and the address translation
// cache that reads it use these.
#pragma once

#include <cstdint>

#include "pv/transaction_attributes.h"

namespace pv {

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
inline void identify(const TransactionAttributes* attributes, bool* nonSecure, uint32_t* streamId,
                     uint32_t* substreamId) {
    const StreamIdentity s = identify(attributes ? attributes->extraWord : 0);
    if (nonSecure) *nonSecure = s.nonSecure;
    if (streamId) *streamId = s.streamId;
    if (substreamId) *substreamId = s.substreamId;
}

// The word of a Non-secure stream; a SubstreamID above 0xFFFFF is none.
inline uint64_t encodeStreamIdentity(uint32_t streamId, uint32_t substreamId = 0xFFFFFFFFu) {
    uint64_t w = streamId;
    if (substreamId <= 0xFFFFF) w |= (uint64_t(substreamId) << 32) | (uint64_t(1) << 62);
    return w;
}

} // namespace pv
