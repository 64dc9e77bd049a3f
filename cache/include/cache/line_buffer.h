// Wide line buffers (2048 bytes of data with 128 status bytes) taken from a free list, and the
// bounded copies between transactions and lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cache/address_range.h"

namespace cache {

struct LineBuffer {
    static constexpr uint32_t kBytes = 2048;
    AddrRange range;
    uint8_t data[kBytes];
    uint8_t status[kBytes / 16];
    LineBuffer* nextFree = nullptr;
};

class LineBufferPool {
public:
    // A zeroed buffer covering [address, address + 2047] (empty when it wraps).
    LineBuffer* take(uint64_t address);
    // The same with only the first `bytes` of data (and their status bytes) zeroed, for a user
    // that reads no further: the rest holds what the buffer's last user left.
    LineBuffer* take(uint64_t address, uint32_t bytes);
    void giveBack(LineBuffer* b);
    std::size_t allocated() const { return all_.size(); }

    class Scope {
    public:
        Scope(LineBufferPool& p, uint64_t address) : pool_(p), b_(p.take(address)) {}
        Scope(LineBufferPool& p, uint64_t address, uint32_t bytes) : pool_(p), b_(p.take(address, bytes)) {}
        ~Scope() { pool_.giveBack(b_); }
        LineBuffer* operator->() const { return b_; }
        LineBuffer* get() const { return b_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    private:
        LineBufferPool& pool_;
        LineBuffer* b_;
    };

private:
    LineBuffer* free_ = nullptr;
    std::vector<std::unique_ptr<LineBuffer>> all_;
};

// Copies the bytes where the two ranges meet (whole 64-bit values, so spans of the two worlds
// never do) from the source to the destination; offsets on the 56 address bits, the memory may
// overlap. Returns the bytes copied.
inline uint64_t copyOverlap(const AddrRange& source, const uint8_t* sourceData, const AddrRange& destination,
                            uint8_t* destinationData) {
    if (!sourceData || !destinationData || !source.overlaps(destination)) return 0;
    const uint64_t lo = source.start > destination.start ? source.start : destination.start;
    const uint64_t hi = source.end < destination.end ? source.end : destination.end;
    const uint64_t n = (hi & kAddressMask) - (lo & kAddressMask) + 1;
    std::memmove(destinationData + ((lo - destination.start) & kAddressMask),
                 sourceData + ((lo - source.start) & kAddressMask), n);
    return n;
}
inline void copyOverlappingBytes(const AddrRange& source, const uint8_t* sourceData, const AddrRange& destination,
                                 uint8_t* destinationData) {
    copyOverlap(source, sourceData, destination, destinationData);
}
// The same between two byte runs of one world at 56-bit addresses; never more than either length.
inline uint64_t copyOverlappingBytes(uint64_t srcStart, const uint8_t* src, uint64_t srcLen, uint64_t dstStart,
                                     uint8_t* dst, uint64_t dstLen) {
    if (srcLen == 0 || dstLen == 0) return 0;
    return copyOverlap(AddrRange{srcStart, srcStart + srcLen - 1}, src, AddrRange{dstStart, dstStart + dstLen - 1},
                       dst);
}

// A copy put off until its operation ends (the newer bytes of an in-flight buffer laid over what
// a debug read or a snoop got from elsewhere).
struct DeferredCopy {
    uint64_t destinationStart;
    uint64_t destinationEnd;
    uint8_t* destination;
    const uint8_t* source;
    const uint8_t* sourceStatus;
    uint64_t sourceStart;
    uint64_t sourceEnd;
};
// Performs the copies in list order (one with an empty range moves nothing) and frees the list.
void flushDeferredCopies(std::vector<DeferredCopy>& list);

} // namespace cache
