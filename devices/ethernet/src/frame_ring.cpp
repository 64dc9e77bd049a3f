#include "ethernet/frame_ring.h"

#include <cstdlib>
#include <cstring>

namespace eth {

void FrameRing::writeHeader(uint32_t position, uint32_t length, bool blockEnd) {
    Header* h = reinterpret_cast<Header*>(at(position));
    h->marker = kMarker;
    h->dataOffset = position % kBlock + 16;
    h->length = length;
    h->blockEnd = blockEnd ? 1 : 0;
}

bool FrameRing::push(const uint8_t* data, size_t n) {
    if (n == 0 || n > kMaxFrame) return false;
    const uint32_t size = ((uint32_t(n) + 15u) & ~15u) + 16u;
    uint32_t w = w_.load(std::memory_order_relaxed);
    const uint32_t r = r_.load(std::memory_order_acquire);
    const uint32_t wb = w / kBlock, wo = w % kBlock, rb = r / kBlock, ro = r % kBlock;
    const uint32_t end = wo + size, nb = (wb + 1) % kBlocks;
    uint32_t place = w;
    if (wb == rb && wo < ro) {
        if (end >= ro) return false;
    } else if (end == kBlock) {
        if (nb == rb && ro == 0) return false;
    } else if (end > kBlock) {
        if (nb == rb && ro <= size) return false;
        writeHeader(w, kBlock - wo - 16, true);
        place = nb * kBlock;
        // The block-end record is published with the frame (or alone when the frame is lost).
    }
    if (place % kBlock == 0) {
        const uint32_t b = place / kBlock;
        const unsigned count = count_.load(std::memory_order_relaxed);
        if (!blocks_[b].load(std::memory_order_relaxed) || count < kBlocks) {
            if (count < kBlocks) {
                if (count == (b + kBlocks - rb) % kBlocks) {
                    void* p = std::aligned_alloc(16, kBlock);
                    if (!p) {
                        if (place != w) w_.store(place, std::memory_order_release);
                        return false;
                    }
                    blocks_[b].store(static_cast<uint8_t*>(p), std::memory_order_release);
                    count_.store(count + 1, std::memory_order_release);
                } else {
                    // The block the reader has left behind is reused.
                    const uint32_t from = (b + kBlocks - count) % kBlocks;
                    uint8_t* p = blocks_[from].exchange(nullptr, std::memory_order_acq_rel);
                    blocks_[b].store(p, std::memory_order_release);
                }
            }
        }
    }
    uint8_t* rec = at(place);
    std::memcpy(rec + 16, data, n);
    writeHeader(place, uint32_t(n), false);
    w_.store((place + size) % kSpan, std::memory_order_release);
    return true;
}

void FrameRing::clear() {
    for (auto& b : blocks_) std::free(b.exchange(nullptr));
    count_.store(0);
    w_.store(0);
    r_.store(0);
}

} // namespace eth
