// What the cache still has to do while it serves an access, as one-line diagnostics: snoops
// sent upstream, transfers into or out of entries, line fills and invalidations.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "cache/address_range.h"
#include "mfw/port_set.h"
#include "pv/transaction.h"

namespace cache {

struct AceTransfer {
    AddrRange range;
    uint32_t entry = 0xFFFFFFFFu; // none
    pv::TransactionAttributes attributes;
    int32_t port = -1;
    int32_t sizeCode = -1; // log2 of the access size, -1 for none
    uint32_t beats = 0;
    // Beats from the range and the size (0 for an empty range or no size); the maintenance bit
    // of the attribute word set for CleanShared, CleanInvalid and MakeInvalid, cleared otherwise.
    static AceTransfer make(AddrRange range, uint32_t entry, pv::TransactionAttributes attributes, int32_t port,
                            int32_t sizeCode, ACE::ace_operation_t operation);
};

struct UpstreamAction {
    ACE::ace_operation_t operation = ACE::NoOperation;
    AddrRange range;
    int32_t fromPort = -1;
    mfw::PortSet toPorts;
    uint8_t response = 0;
};

struct Linefill {
    int32_t fromPort = -1;
    ACE::ace_operation_t upstreamOperation = ACE::NoOperation;
    mfw::PortSet toPorts;
    uint8_t response = 0;
    uint64_t tag = 0; // tag-word form: address and world, domain in bits 58-59, hints in 56-57
    AceTransfer transfer;
};

struct InvalidateAction {
    AddrRange range;
    ACE::ace_operation_t upstreamOperation = ACE::NoOperation;
    int32_t fromPort = -1;
    mfw::PortSet toPorts;
    uint8_t response = 0;
    AceTransfer transfer;
};

// An operation-map result (operation in the low half, a clear-domain flag in the upper half)
// applied to an operation and its attribute word.
void applyOperationMapping(uint32_t mapping, ACE::ace_operation_t& operation, uint32_t& attributeWord);

// The engine's plain policy: the printed forms of the records, each on one line, the stream's fill
// character kept and every number in decimal. The cache component's policies print none.
struct cache_policies {
    // "PassDirty"/"PassClean", "-Shared"/"-Unique", then "-DataTransfer", "-WasUnique", "-Error".
    static std::ostream& printSnoopResponse(std::ostream& os, uint8_t flags);
    static std::ostream& printAceTransfer(std::ostream& os, const AceTransfer& t);
    static std::ostream& printUpstreamAction(std::ostream& os, const UpstreamAction& a);
    static std::ostream& printLinefill(std::ostream& os, const Linefill& l);
    static std::ostream& printInvalidateAction(std::ostream& os, const InvalidateAction& a);
};

inline std::ostream& operator<<(std::ostream& os, const AceTransfer& t) { return cache_policies::printAceTransfer(os, t); }
inline std::ostream& operator<<(std::ostream& os, const UpstreamAction& a) {
    return cache_policies::printUpstreamAction(os, a);
}
inline std::ostream& operator<<(std::ostream& os, const Linefill& l) { return cache_policies::printLinefill(os, l); }
inline std::ostream& operator<<(std::ostream& os, const InvalidateAction& a) {
    return cache_policies::printInvalidateAction(os, a);
}

} // namespace cache
