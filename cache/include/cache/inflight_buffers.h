// Buffers of accesses the cache has sent on their way and not yet seen end: a debug read takes
// the newest bytes from them instead of waiting for the accesses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/address_range.h"

namespace cache {

struct InFlightBuffer {
    AddrRange range;               // the bytes it holds (tagged, inclusive)
    const uint8_t* data = nullptr; // the byte of range.start
    InFlightBuffer* prev = nullptr;
    InFlightBuffer* next = nullptr;
};

// In registration order, so that a later buffer's bytes win over an earlier one's.
class InFlightBuffers {
public:
    void add(InFlightBuffer* b) {
        b->prev = tail_;
        b->next = nullptr;
        (tail_ ? tail_->next : head_) = b;
        tail_ = b;
        ++count_;
    }
    void remove(InFlightBuffer* b) {
        (b->prev ? b->prev->next : head_) = b->next;
        (b->next ? b->next->prev : tail_) = b->prev;
        b->prev = b->next = nullptr;
        --count_;
    }
    const InFlightBuffer* first() const { return head_; }
    std::size_t size() const { return count_; }

    // Registered for the scope's life; nothing is registered without data or bytes.
    class Scope {
    public:
        Scope(InFlightBuffers& list, AddrRange range, const uint8_t* data) : list_(list) {
            if (!data || range.empty()) return;
            buffer_.range = range;
            buffer_.data = data;
            list_.add(&buffer_);
            added_ = true;
        }
        ~Scope() {
            if (added_) list_.remove(&buffer_);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        InFlightBuffers& list_;
        InFlightBuffer buffer_;
        bool added_ = false;
    };

private:
    InFlightBuffer* head_ = nullptr;
    InFlightBuffer* tail_ = nullptr;
    std::size_t count_ = 0;
};

} // namespace cache
