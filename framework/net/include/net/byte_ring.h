// A fixed-size byte ring shared by one producer thread and one consumer thread.
// Positions are free-running 64-bit counters (slot = position mod size), so "only
// forward" is a plain comparison and a drop of the oldest byte by the producer can
// never undo bytes the consumer has already taken.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

class ByteRing {
public:
    // Holds at most size - 1 bytes (one slot stays empty). A ring whose producer never drops
    // bytes (dropOldest refused) copies with memcpy: no slot is then ever written while the
    // consumer may be reading it.
    explicit ByteRing(uint32_t size, bool producerDrops = true);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    uint32_t size() const { return size_; }
    bool isEmpty() const { return used() == 0; }
    bool isFull() const { return freeSpace() == 0; }
    uint32_t used() const;
    uint32_t freeSpace() const { return size_ ? (size_ - 1) - used() : 0u; }

    // Consumer side.
    int getByte();                                 // oldest byte, -1 when empty
    // Copies without removing; a following consume counts from the position peeked.
    uint32_t peek(uint8_t* dst, uint32_t n);
    // Removes up to n bytes: to at least (peeked position + n), so a byte the producer
    // dropped in between is not counted twice (max-advance, not fetch-add).
    uint32_t consume(uint32_t n);
    // Removes and returns up to n of the oldest bytes; bytes the producer drops meanwhile
    // are left out, never sent twice and never replaced by newer ones.
    uint32_t read(uint8_t* dst, uint32_t n);
    // Copies up to n of the oldest bytes without removing them and gives the position of the
    // first; bytes the producer drops meanwhile are left out, as by read.
    uint32_t peekAt(uint8_t* dst, uint32_t n, uint64_t& position);
    // Removes every byte before `position` (a position peekAt gave plus a count); never
    // moves back.
    void consumeTo(uint64_t position) { advanceReadTo(std::min(position, write_.load(std::memory_order_acquire))); }

    // Producer side.
    int putByte(uint8_t b);                          // 1, or -1 when full
    uint32_t write(const uint8_t* src, uint32_t n); // as many as fit
    // Producer's drop of the oldest byte (a full transmit ring); false when empty or when
    // the ring was made without drops.
    bool dropOldest();

    // Either side, while the other is not running.
    void clear();

protected:
    // No storage yet: holds nothing and takes nothing until allocate.
    struct NoStorage {};
    ByteRing(NoStorage, bool producerDrops) : size_(0), drops_(producerDrops) {}
    // Storage of `size` bytes (at least 2), zeroed, and both positions at 0. Neither side may
    // be running.
    void allocate(uint32_t size);
    // Drops the storage; the ring then holds nothing and takes nothing.
    void freeStorage();

private:
    // Moves the read position to at least `target` (never backwards, never past write).
    void advanceReadTo(uint64_t target);

    // With drops, every byte is accessed as a relaxed atomic: after a drop the producer may
    // reuse a slot the consumer is still copying; the copy is then discarded (see read), and
    // no access is a data race. Without drops, plain copies (ordered by the positions).
    void copyIn(const uint8_t* from, uint32_t slot, uint32_t n);
    void copyOut(uint32_t slot, uint8_t* to, uint32_t n) const;
    // Page-aligned: a ring's copies then keep their buffers' own relative alignment.
    struct AlignedFree {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kStorageAlignment)); }
    };
    static constexpr std::size_t kStorageAlignment = 4096;
    std::unique_ptr<uint8_t[], AlignedFree> data_;
    uint32_t size_;
    bool drops_;
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> write_{0};
    uint64_t peekBase_ = 0; // consumer only
    bool peeked_ = false;
};

// The ring a socket drains to its client; one per server, held by the server's owner or, for
// the terminals, by the socket itself. An owner's ring has its storage from init to release.
class TransmitRing : public ByteRing {
public:
    // An owner's ring: no storage until init, and its producer never drops bytes.
    TransmitRing() : ByteRing(NoStorage{}, false) {}
    // With its storage at once (the socket's own ring).
    explicit TransmitRing(uint32_t capacity, bool producerDrops = true) : ByteRing(capacity, producerDrops) {}
    // Allocates `capacity` bytes of storage and sets both positions to 0.
    void init(uint32_t capacity) { allocate(capacity); }
    // Frees the storage.
    void release() { freeStorage(); }
    // The bytes that can still be written.
    uint32_t free() const { return freeSpace(); }
};
