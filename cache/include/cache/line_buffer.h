// Line buffers (2048 bytes of data with 128 status bytes) taken from the cache's free lists, and
// the bounded copies between transactions and lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cache/address_range.h"

namespace cache {

// A line buffer record of the normal kind: 2048 bytes of data with one status byte per 16.
struct LineBuffer {
    static constexpr uint32_t kBytes = 2048;
    static constexpr uint32_t kMarker = 0x19AB4DEF;
    uint8_t data[kBytes];
    uint8_t* status = nullptr; // the record's own status area
    uint8_t statusArea[kBytes / 16];
    uint32_t marker = 0;
    LineBuffer* nextFree = nullptr;
    // Run once at allocation: the status bytes cleared and pointed at.
    void init();
};
// The larger kind: a status byte for every data byte too, which the request paths fill.
struct WideLineBuffer {
    static constexpr uint32_t kBytes = LineBuffer::kBytes;
    uint8_t data[kBytes];
    uint8_t* status = nullptr;
    uint8_t statusArea[kBytes / 16];
    uint8_t byteStatus[kBytes];
    uint32_t marker = 0;
    WideLineBuffer* nextFree = nullptr;
    void init();
};

// A fresh record, initialised, marked and unlinked.
std::unique_ptr<LineBuffer> allocateLineBuffer();
std::unique_ptr<WideLineBuffer> allocateWideLineBuffer();

// A buffer's bytes and status bytes and the range they describe.
struct LineView {
    uint8_t* data = nullptr;
    uint8_t* status = nullptr;
    AddrRange range;
};

// The cache's free lists, one of each kind; records live as long as the cache.
class LineBufferFreeLists {
public:
    WideLineBuffer* takeWide();
    LineBuffer* takeNormal();
    void giveBack(WideLineBuffer* b);
    void giveBack(LineBuffer* b);
    std::size_t allocatedWide() const { return wide_.size(); }
    std::size_t allocatedNormal() const { return normal_.size(); }

    // A record of the normal kind held for one operation, zeroed.
    class Normal {
    public:
        explicit Normal(LineBufferFreeLists& l) : lists_(l), b_(l.takeNormal()) {
            std::memset(b_->data, 0, sizeof b_->data);
            std::memset(b_->statusArea, 0, sizeof b_->statusArea);
        }
        ~Normal() { lists_.giveBack(b_); }
        LineBuffer* operator->() const { return b_; }
        Normal(const Normal&) = delete;
        Normal& operator=(const Normal&) = delete;
    private:
        LineBufferFreeLists& lists_;
        LineBuffer* b_;
    };

private:
    WideLineBuffer* wideFree_ = nullptr;
    LineBuffer* normalFree_ = nullptr;
    std::vector<std::unique_ptr<WideLineBuffer>> wide_;
    std::vector<std::unique_ptr<LineBuffer>> normal_;
};

struct RequestRecord;

// What one operation holds: a wide record (taken at its first take), the window its views
// describe, [address, address + 2047] (empty when it wraps), and the free list it gives the record
// back to when it ends.
class LineBufferPool {
public:
    // The record's bytes and their status are zeroed when it is taken.
    LineBufferPool(LineBufferFreeLists& lists, uint64_t address) : LineBufferPool(lists, address, LineBuffer::kBytes) {}
    // Only the first `bytes` (and their status bytes) zeroed, for a user that reads no further: the
    // rest holds what the record's last user left.
    LineBufferPool(LineBufferFreeLists& lists, uint64_t address, uint32_t bytes);
    ~LineBufferPool() { lists_.giveBack(held_); }
    LineBufferPool(const LineBufferPool&) = delete;
    LineBufferPool& operator=(const LineBufferPool&) = delete;

    // A view of the held record; a second take gives the same record.
    LineView take();
    // The held record filled from a request: its bytes, a status byte per 16 bytes and each byte's
    // beat status (nothing for an empty range; the request has a beat size).
    LineView takeB(const RequestRecord& r);
    const LineView* operator->() {
        view_ = take();
        return &view_;
    }
    WideLineBuffer* record() const { return held_; }

private:
    LineBufferFreeLists& lists_;
    WideLineBuffer* held_ = nullptr;
    AddrRange window_;
    uint32_t zeroed_;
    LineView view_;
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
