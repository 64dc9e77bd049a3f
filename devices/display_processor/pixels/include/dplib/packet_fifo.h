// The platform's packet FIFO: 64 32-bit words (packet numbers), the count telling full from empty.
#pragma once

#include <cstdint>

class PacketFIFO {
public:
    static constexpr int kCapacity = 64;
    static constexpr uint32_t kFill = 0xCCCCCCCCu;

    PacketFIFO() { reset(); }
    virtual ~PacketFIFO() = default;

    void reset() {
        for (uint32_t& s : slots_) s = kFill;
        read_ = write_ = count_ = 0;
    }
    void clear() { reset(); }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kCapacity; }
    int size() const { return count_; }
    // Refused when full: nothing is stored.
    bool push(uint32_t word) {
        if (full()) return false;
        slots_[write_] = word;
        ++count_;
        write_ = (write_ + 1) % kCapacity;
        return true;
    }
    // The word at the read position: the oldest one, or what that slot last held when empty.
    uint32_t front() const { return slots_[read_]; }
    // Does nothing when empty.
    void pop() {
        if (empty()) return;
        --count_;
        read_ = (read_ + 1) % kCapacity;
    }

private:
    uint32_t slots_[kCapacity];
    int32_t read_, write_, count_;
};
