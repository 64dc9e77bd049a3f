// The mesh's address decoding as the system-cache routing asks it: which path a request takes,
// and which HN-F and slave node serve a home-node address.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hln310/address_range_map.h"

namespace HLN310Interconnect {

// One target group of the request-node address map: a single target, or 2^hashBits targets
// the address hash picks among (CAL pairs double the list: t0, t0+1, t1, t1+1, ...).
struct TargetGroup {
    int32_t nodeType = 0;
    int32_t hashBits = 0;
    std::vector<uint32_t> targets;
    bool calPairs = false;
    // The hash index is the fold of the address in hashBits (+1 with CAL pairs) wide chunks;
    // hashSpan[at 64 bytes] keeps the folded bits, shifted down to the first chunk. Set when the
    // group is added, for up to 8 bits.
    std::array<uint64_t, 2> hashSpan{};
    // That chunk width when the group hashes by such a fold; 0 otherwise.
    uint8_t foldBits = 0;
};

// The address map of one HN-F: its slave-node targets and memory regions.
struct hln310_hnf_sam {
    bool threeSn = false;
    bool sixSn = false;
    std::array<int32_t, 6> snTargets{{-1, -1, -1, -1, -1, -1}};
    uint32_t topBit0 = 0, topBit1 = 0, topBit2 = 0;
    int32_t defaultSn = -1;
    int32_t groupSn = -1;
    bool groupMismatch = false;
    bool invertTopBit = false;
    AddressRangeMap regionMap; // address -> SN index
};

class SamInterface {
public:
    static constexpr uint32_t kNoTarget = 0xFFFFFFFFu;
    virtual ~SamInterface() = default;
    // 0 the home-node path, hniRouteBase + n HN-I port n, kNoTarget no region.
    virtual uint32_t routeRequest(uint64_t address, uint32_t requester) = 0;
    // The SN index serving a home-node address, without SN hashing; kNoTarget when none.
    virtual uint32_t targetSnf(uint64_t address) = 0;
    // The same with the three- and six-SN hashing; mode is 0 for a memory region, 1 when hashed.
    virtual uint32_t targetSnfHashed(uint64_t address, uint8_t& mode) = 0;
    // The address map's own values at an address, whoever asks: route value, system-cache
    // region number (-1 for none) and the node type of its target group (INVALID_NODE for none).
    virtual int32_t lookupRoute(uint64_t address) = 0;
    virtual int32_t lookupRegion(uint64_t address) = 0;
    virtual uint32_t lookupTargetType(uint64_t address) = 0;
};

} // namespace HLN310Interconnect
