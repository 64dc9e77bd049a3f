// The frame ring between a host backend's thread (the only producer) and the simulation thread
// (the only consumer): up to 16 blocks of 131200 bytes, allocated as the ring grows and kept
// until cleared, no lock. A record is a 16-byte header and the frame padded to 16 bytes; a
// record never crosses a block end (a block-end record fills the rest).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace eth {

class FrameRing {
public:
    static constexpr uint32_t kBlock = 131200;
    static constexpr uint32_t kBlocks = 16;
    static constexpr uint32_t kSpan = kBlock * kBlocks;
    static constexpr uint32_t kMaxFrame = kBlock - 16;
    static constexpr uint32_t kMarker = 0x1234ABCD;

    FrameRing() = default;
    ~FrameRing() { clear(); }
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Producer. False: empty or too long a frame, the ring is full, or no memory (the frame is lost).
    bool push(const uint8_t* data, size_t length);
    // Consumer: hands every queued frame to deliver(bytes, length) in order; returns the count.
    template <class F> size_t drain(F&& deliver);
    // Neither side running: empty, every block freed.
    void clear();

    unsigned allocatedBlocks() const { return count_.load(std::memory_order_acquire); }
    uint32_t writePosition() const { return w_.load(std::memory_order_acquire); }
    uint32_t readPosition() const { return r_.load(std::memory_order_acquire); }

private:
    struct Header {
        uint32_t marker, dataOffset, length;
        uint8_t blockEnd, unused[3];
    };
    uint8_t* at(uint32_t position) const {
        return blocks_[position / kBlock].load(std::memory_order_acquire) + position % kBlock;
    }
    void writeHeader(uint32_t position, uint32_t length, bool blockEnd);

    std::atomic<uint8_t*> blocks_[kBlocks] = {};
    std::atomic<unsigned> count_{0};
    std::atomic<uint32_t> w_{0}, r_{0};
};

template <class F> size_t FrameRing::drain(F&& deliver) {
    size_t frames = 0;
    for (;;) {
        const uint32_t w = w_.load(std::memory_order_acquire);
        uint32_t r = r_.load(std::memory_order_relaxed);
        if (w == r) return frames;
        Header* h = reinterpret_cast<Header*>(at(r));
        const uint32_t size = ((h->length + 15u) & ~15u) + 16u;
        if (!h->blockEnd) {
            deliver(reinterpret_cast<uint8_t*>(h) + 16, h->length);
            ++frames;
        }
        h->marker = 0;
        h->length = 0;
        r_.store((r + size) % kSpan, std::memory_order_release);
    }
}

} // namespace eth
