// xorshift64* with an atomically advanced state: any thread may draw, every draw
// consumes a distinct state.
#pragma once

#include <atomic>
#include <cstdint>

namespace mfw {

class AtomicXorShift64Star {
public:
    // A zero state stays zero and every draw is 0: owners seed with a non-zero value.
    explicit AtomicXorShift64Star(uint64_t seed = 0x1caf6809fd6cd5c2ull) : state_(seed) {}

    void seed(uint64_t value) {
        uint64_t old = state_.load();
        while (!state_.compare_exchange_weak(old, value)) {
        }
    }
    uint64_t state() const { return state_.load(); }

    uint64_t next() {
        uint64_t x = state_.load(std::memory_order_relaxed);
        uint64_t y;
        do {
            y = step(x);
        } while (!state_.compare_exchange_weak(x, y, std::memory_order_acq_rel, std::memory_order_relaxed));
        return y * 0x2545F4914F6CDD1Dull;
    }

    static constexpr uint64_t step(uint64_t x) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x;
    }

private:
    std::atomic<uint64_t> state_;
};

} // namespace mfw
