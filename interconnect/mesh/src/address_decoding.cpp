// Decoding a request's address: its route, its HN-F and the slave node behind that HN-F.
#include <algorithm>

#include "hln310/register_handler.h"

namespace HLN310Interconnect {

namespace {
inline uint32_t bit(uint64_t a, uint32_t n) { return uint32_t(a >> (n & 63)) & 1; }
// The three- and six-SN hashes' sum of address bits 8 to 16, in threes.
inline uint32_t snSum(uint64_t a) { return uint32_t((a >> 14 & 7) + (a >> 11 & 7) + (a >> 8 & 7)); }

// The hash starts at bit s (12, or 6 at 64 bytes) and folds n / b chunks of b bits above the
// first (n 35, or 41) onto it: the span is those n / b + 1 chunks, cut at bit 63.
void fillHashSpans(TargetGroup& g) {
    const uint32_t b = uint32_t(g.hashBits) + (g.calPairs ? 1 : 0);
    g.foldBits = 0;
    if (g.hashBits <= 0 || b > 8)
        return;
    g.foldBits = uint8_t(b);
    for (uint32_t at64 = 0; at64 < 2; ++at64) {
        const uint32_t s = at64 ? 6 : 12, n = at64 ? 41 : 35;
        const uint32_t width = std::min(b * (n / b + 1), 64 - s);
        g.hashSpan[at64] = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    }
}

// Chunks of b bits aligned at 0 folded onto the first by halving: up to 64 chunks, so that a
// 48-bit span takes six shifts, not a chain of one per chunk.
inline uint32_t foldChunks(uint64_t y, uint32_t b) {
    for (uint32_t k = 32; k > 0; k >>= 1) {
        const uint32_t sh = b * k;
        if (sh < 64)
            y ^= y >> sh;
    }
    return uint32_t(y & ((uint64_t(1) << b) - 1));
}

// The same fold for a chunk width known when compiled: the shifts are constants, so that the
// chain on a decode's path is a shift and an xor per halving, with no test of the width.
template <uint32_t B>
inline uint32_t foldChunksOf(uint64_t y) {
    for (uint32_t k = 32; k > 0; k >>= 1)
        if (B * k < 64)
            y ^= y >> (B * k);
    return uint32_t(y & ((uint64_t(1) << B) - 1));
}

inline uint32_t foldChunksBy(uint64_t y, uint32_t b) {
    switch (b) {
    case 1: return foldChunksOf<1>(y);
    case 2: return foldChunksOf<2>(y);
    case 3: return foldChunksOf<3>(y);
    case 4: return foldChunksOf<4>(y);
    case 5: return foldChunksOf<5>(y);
    case 6: return foldChunksOf<6>(y);
    case 7: return foldChunksOf<7>(y);
    case 8: return foldChunksOf<8>(y);
    default: return foldChunks(y, b);
    }
}
} // namespace

uint32_t hln310_register_handler::addTargetGroup(uint64_t start, uint64_t end, uint32_t route, int32_t nodeType,
                                                 uint32_t target) {
    TargetGroup g;
    g.nodeType = nodeType;
    g.targets = {target};
    return addTargetGroup(start, end, route, std::move(g));
}

uint32_t hln310_register_handler::addTargetGroup(uint64_t start, uint64_t end, uint32_t route, TargetGroup group) {
    fillHashSpans(group);
    targetGroups_.push_back(std::move(group));
    const uint32_t g = uint32_t(targetGroups_.size() - 1);
    groupMap_.assign(start, end, int32_t(g));
    routeMap_.assign(start, end, int32_t(route));
    return g;
}

void hln310_register_handler::resetDecoding() {
    routeMap_.clear();
    groupMap_.clear();
    regionMap_.clear();
    targetGroups_.clear();
    regionGroups_.fill(0);
    samSourceRnsam_ = 0xFFFFFFFFu;
    regionCount_ = 0;
    std::fill(samEnabled_.begin(), samEnabled_.end(), uint8_t(0));
    for (auto& s : hnfSams_)
        s = hln310_hnf_sam();
    cxraSamMap_.clear();
    cxraSamProgrammed_ = false;
    // The HN-F region words stay: the next rebuild of the request-node map replaces them.
    if (ocm_)
        ocm_->resetAllRegions();
    announceMapChange();
}

uint32_t hln310_register_handler::routeRequest(uint64_t address, uint32_t requester) {
    if (!samEnabled(requester))
        return hniRouteBase_ + (config_ ? config_->defaultHniPort() : 0);
    return uint32_t(routeMap_.lookup(address));
}

// Inlined into the slave-node decodes, which ask it on every request.
namespace {
// The target the group's hash picks for the address; kNoTarget past its list.
inline __attribute__((always_inline)) uint32_t groupTarget(const TargetGroup& G, uint64_t address, bool at64) {
    uint32_t index = 0;
    if (G.foldBits) {
        // Up to 8 bits; one bit folds to the parity of address bits s to 47.
        index = foldChunksBy(address >> (at64 ? 6 : 12) & G.hashSpan[at64], G.foldBits);
    } else if (G.hashBits > 0) {
        const uint32_t s = at64 ? 6 : 12, n = at64 ? 41 : 35;
        const uint32_t b = uint32_t(G.hashBits) + (G.calPairs ? 1 : 0);
        const uint64_t m = b >= 64 ? ~uint64_t(0) : (uint64_t(1) << b) - 1;
        uint64_t x = ((address & 0xFFFFFFFFull) >> s) & m;
        uint64_t y = b + s >= 64 ? 0 : address >> (s + b);
        const uint32_t folds = n / b;
        for (uint32_t i = 0; i < folds; ++i) {
            x ^= y & m;
            y = b >= 64 ? 0 : y >> b;
        }
        index = uint32_t(x);
    }
    return index < G.targets.size() ? G.targets[index] : SamInterface::kNoTarget;
}

// The slave node an HN-F's map gives an address outside its memory regions; mode as
// targetSnfHashed sets it.
inline __attribute__((always_inline)) uint32_t hashedSn(const hln310_hnf_sam& R, uint64_t a, uint8_t& mode) {
    mode = 1;
    if (R.sixSn) {
        const uint32_t k = snSum(a) + bit(a, R.topBit0) + 2 * bit(a, R.topBit1) +
                           4 * (bit(a, R.topBit2) ^ uint32_t(R.invertTopBit));
        return uint32_t(R.snTargets[k % 6]);
    }
    if (R.threeSn) {
        const uint32_t k = snSum(a) + bit(a, R.topBit0) + 2 * (bit(a, R.topBit1) ^ uint32_t(R.invertTopBit));
        return uint32_t(R.snTargets[k % 3]);
    }
    mode = R.groupMismatch ? 1 : 0;
    return uint32_t(R.defaultSn);
}
} // namespace

inline __attribute__((always_inline)) uint32_t hln310_register_handler::decodeHnf(uint64_t address) {
    uint32_t hnf = kNoTarget;
    const int32_t g = groupMap_.lookup(address);
    if (g >= 0 && uint32_t(g) < targetGroups_.size())
        hnf = groupTarget(targetGroups_[g], address, hashAt64Bytes_);
    traces.targetHnf.fire(address, hnf);
    if (!config_ || hnf >= config_->hnfCount() || hnf >= hnfSams_.size())
        return kNoTarget;
    return hnf;
}

uint32_t hln310_register_handler::targetHnf(uint64_t address) { return decodeHnf(address); }

uint32_t hln310_register_handler::targetSnf(uint64_t address) {
    const uint32_t hnf = decodeHnf(address);
    if (hnf == kNoTarget)
        return kNoTarget;
    const hln310_hnf_sam& R = hnfSams_[hnf];
    const int32_t v = R.regionMap.lookup(address);
    if (v != -1)
        return uint32_t(v);
    if (R.groupMismatch) {
        fire_trace_event_u32(traces.cacheGroupHashing, hnf);
        return uint32_t(R.groupSn);
    }
    if (R.threeSn || R.sixSn)
        fire_trace_event_u32(traces.cacheGroupHashing, hnf); // hashing asked for where this path does not hash
    return uint32_t(R.defaultSn);
}

// Most decodes find their group and their HN-F's region where the last ones left them, with
// nobody hearing the HN-F event: that path makes no call, so it keeps no frame. It changes
// nothing before it answers, and leaves every other case, from the start, to the full decode.
uint32_t hln310_register_handler::targetSnfHashed(uint64_t address, uint8_t& mode) {
    int32_t g = -1;
    if (!groupMap_.lastHolds(address, g) || traces.targetHnf.mayBeHeard())
        return targetSnfHashedFull(address, mode);
    if (g < 0 || uint32_t(g) >= targetGroups_.size())
        return kNoTarget;
    const uint32_t hnf = groupTarget(targetGroups_[g], address, hashAt64Bytes_);
    if (!config_ || hnf >= config_->hnfCount() || hnf >= hnfSams_.size())
        return kNoTarget;
    const hln310_hnf_sam& R = hnfSams_[hnf];
    int32_t v = -1;
    if (!R.regionMap.lastHolds(address, v))
        return targetSnfHashedFull(address, mode);
    if (v != -1) {
        mode = 0;
        return uint32_t(v);
    }
    return hashedSn(R, address, mode);
}

__attribute__((noinline)) uint32_t hln310_register_handler::targetSnfHashedFull(uint64_t address, uint8_t& mode) {
    const uint32_t hnf = decodeHnf(address);
    if (hnf == kNoTarget)
        return kNoTarget;
    const hln310_hnf_sam& R = hnfSams_[hnf];
    const int32_t v = R.regionMap.lookup(address);
    if (v != -1) {
        mode = 0;
        return uint32_t(v);
    }
    return hashedSn(R, address, mode);
}

} // namespace HLN310Interconnect
