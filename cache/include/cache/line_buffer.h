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

// Copies the bytes where [srcStart, srcStart + srcLen) and [dstStart, dstStart + dstLen)
// meet; never more than either length. Returns the bytes copied.
inline uint64_t copyOverlappingBytes(uint64_t srcStart, const uint8_t* src, uint64_t srcLen, uint64_t dstStart,
                                     uint8_t* dst, uint64_t dstLen) {
    if (!src || !dst || srcLen == 0 || dstLen == 0) return 0;
    uint64_t lo = srcStart > dstStart ? srcStart : dstStart;
    uint64_t srcEnd = srcStart + srcLen, dstEnd = dstStart + dstLen;
    uint64_t hi = srcEnd < dstEnd ? srcEnd : dstEnd;
    if (hi <= lo) return 0;
    std::memmove(dst + (lo - dstStart), src + (lo - srcStart), hi - lo);
    return hi - lo;
}

} // namespace cache
