/*
 * Carries bytes from a producer to a consumer through a circular buffer without locks. Both
 * positions are running 64-bit counts, reduced modulo the size only to find a slot, so their
 * difference is the fill level and an old position stays recognisable after a lap. The producer
 * fills slots before publishing the write position; the consumer copies before advancing the read
 * position. In drop mode the producer may advance the read position too, so consumer calls retry
 * or discard what was overtaken.
 */
#include "net/byte_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

ByteRing::ByteRing(uint32_t size, bool producerDrops)
    : data_(static_cast<uint8_t*>(::operator new[](size < 2 ? 2 : size, std::align_val_t(kStorageAlignment)))),
      size_(size < 2 ? 2 : size), drops_(producerDrops) {
    std::memset(data_.get(), 0, size_);
}

// Storage, size and positions change in separate steps, so neither side may use the ring
// meanwhile.
void ByteRing::allocate(uint32_t size) {
    size = size < 2 ? 2 : size;
    data_.reset(static_cast<uint8_t*>(::operator new[](size, std::align_val_t(kStorageAlignment))));
    std::memset(data_.get(), 0, size);
    size_ = size;
    read_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
    peekBase_ = 0;
    peeked_ = false;
}

void ByteRing::freeStorage() {
    data_.reset();
    size_ = 0;
    read_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
    peekBase_ = 0;
    peeked_ = false;
}

void ByteRing::copyOut(uint32_t slot, uint8_t* to, uint32_t n) const {
    const uint8_t* from = data_.get() + slot;
    if (!drops_) {
        std::memcpy(to, from, n);
        return;
    }
    // In drop mode the producer may refill these slots during the copy; atomic bytes keep that
    // overlap from being a data race.
    for (uint32_t i = 0; i < n; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
}

void ByteRing::copyIn(const uint8_t* from, uint32_t slot, uint32_t n) {
    uint8_t* to = data_.get() + slot;
    if (!drops_) {
        std::memcpy(to, from, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) __atomic_store_n(to + i, from[i], __ATOMIC_RELAXED);
}

uint32_t ByteRing::used() const {
    uint64_t r = read_.load(std::memory_order_acquire);
    uint64_t w = write_.load(std::memory_order_acquire);
    return w > r ? static_cast<uint32_t>(w - r) : 0u;
}

int ByteRing::getByte() {
    uint64_t r = read_.load(std::memory_order_acquire);
    for (;;) {
        uint64_t w = write_.load(std::memory_order_acquire);
        if (r >= w) return -1;
        uint8_t b;
        copyOut(static_cast<uint32_t>(r % size_), &b, 1);
        // A concurrent drop may have moved the read position past r: take the next one then.
        if (read_.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return b;
    }
}

uint32_t ByteRing::peek(uint8_t* dst, uint32_t n) {
    uint64_t r = read_.load(std::memory_order_acquire);
    // Remembered so that consume() removes the bytes shown here: peeked at 10, with 3 dropped
    // since, consume(5) moves the read position to 15, not 18.
    peekBase_ = r;
    peeked_ = true;
    uint64_t w = write_.load(std::memory_order_acquire);
    uint32_t held = w > r ? static_cast<uint32_t>(w - r) : 0u;
    n = std::min(n, held);
    if (n == 0) return 0;
    uint32_t start = static_cast<uint32_t>(r % size_);
    // The copy splits at the end of storage: size 8, position 14 and n 5 give slot 6, so 2 bytes
    // there and 3 from slot 0.
    uint32_t first = std::min(n, size_ - start);
    copyOut(start, dst, first);
    if (n > first) copyOut(0, dst + first, n - first);
    return n;
}

// Only ever moves forward; a failed exchange reloads cur, and a target already passed ends the
// loop.
void ByteRing::advanceReadTo(uint64_t target) {
    uint64_t cur = read_.load(std::memory_order_acquire);
    while (cur < target &&
           !read_.compare_exchange_weak(cur, target, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

uint32_t ByteRing::consume(uint32_t n) {
    uint64_t r = peeked_ ? peekBase_ : read_.load(std::memory_order_acquire);
    peeked_ = false;
    uint64_t w = write_.load(std::memory_order_acquire);
    uint32_t held = w > r ? static_cast<uint32_t>(w - r) : 0u;
    n = std::min(n, held);
    // Max-advance: a byte the producer dropped meanwhile is not counted twice.
    advanceReadTo(r + n);
    return n;
}

uint32_t ByteRing::read(uint8_t* dst, uint32_t n) {
    n = peek(dst, n);
    uint64_t r = peekBase_;
    peeked_ = false;
    // Bytes the producer dropped while they were copied may already be overwritten: a
    // slot is reused only after the read position has passed it, so whatever still lies
    // at or after the read position seen now was copied intact.
    uint64_t now = read_.load(std::memory_order_acquire);
    // With r 100, n 10 and now 104, 4 bytes are stale: the last 6 move to the front and 6 is
    // returned.
    uint32_t stale = now > r ? static_cast<uint32_t>(std::min<uint64_t>(now - r, n)) : 0u;
    // Must follow the load of now, or this removal would itself look like a drop.
    advanceReadTo(r + n);
    if (stale) std::memmove(dst, dst + stale, n - stale);
    return n - stale;
}

// Removes nothing; position is the running count of the first byte returned, from which a caller
// can later work out how far to consume.
uint32_t ByteRing::peekAt(uint8_t* dst, uint32_t n, uint64_t& position) {
    n = peek(dst, n);
    uint64_t r = peekBase_;
    peeked_ = false;
    uint64_t now = read_.load(std::memory_order_acquire);
    uint32_t stale = now > r ? static_cast<uint32_t>(std::min<uint64_t>(now - r, n)) : 0u;
    if (stale) std::memmove(dst, dst + stale, n - stale);
    position = r + stale;
    return n - stale;
}

int ByteRing::putByte(uint8_t b) {
    if (isFull()) return -1;
    uint64_t w = write_.load(std::memory_order_relaxed);
    copyIn(&b, static_cast<uint32_t>(w % size_), 1);
    write_.store(w + 1, std::memory_order_release);
    return 1;
}

uint32_t ByteRing::write(const uint8_t* src, uint32_t n) {
    n = std::min(n, freeSpace());
    if (n == 0) return 0;
    uint64_t w = write_.load(std::memory_order_relaxed);
    uint32_t start = static_cast<uint32_t>(w % size_);
    uint32_t first = std::min(n, size_ - start);
    copyIn(src, start, first);
    if (n > first) copyIn(src + first, 0, n - first);
    // Release ordering after the copies lets a consumer that acquires this position see the bytes.
    write_.store(w + n, std::memory_order_release);
    return n;
}

// True only if this call removed a byte; if the consumer took it first, the next one is tried.
bool ByteRing::dropOldest() {
    if (!drops_) return false;
    uint64_t w = write_.load(std::memory_order_relaxed);
    uint64_t r = read_.load(std::memory_order_acquire);
    while (r < w) {
        if (read_.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
    return false;
}

void ByteRing::clear() {
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
}
