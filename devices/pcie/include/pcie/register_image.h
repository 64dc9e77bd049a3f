// A function's configuration bytes with a write mask and a write-one-to-clear flag per byte,
// and the one chunked walk that configuration reads and writes share.
#pragma once

#include <cstdint>
#include <vector>

namespace pcie {

class register_image_t {
public:
    explicit register_image_t(uint32_t size = 4096);

    uint32_t size() const { return uint32_t(values_.size()); }
    void clear();

    // Little-endian field of 1 to 8 bytes: value, write mask and (for every byte) the flag.
    void set(uint32_t offset, uint32_t bytes, uint64_t value, uint64_t mask = 0, bool w1c = false);
    // Only the value (masks unchanged).
    void setValue(uint32_t offset, uint32_t bytes, uint64_t value);
    uint64_t get(uint32_t offset, uint32_t bytes) const;
    uint8_t byte(uint32_t offset) const { return values_[offset]; }
    uint8_t maskByte(uint32_t offset) const { return mask_[offset]; }
    bool w1cByte(uint32_t offset) const { return w1c_[offset] != 0; }

    // The inclusive range served from the arrays (empty at first).
    void setWindow(uint64_t first, uint64_t last) { first_ = first; last_ = last; }
    uint64_t windowFirst() const { return first_; }
    uint64_t windowLast() const { return last_; }
    bool windowEmpty() const { return last_ < first_; }

    // Chunk sizes of 1, 2, 4 and 8 bytes are served when enabled (all are by default).
    void enableSize(uint32_t bytes, bool on);
    bool sizeServed(uint64_t bytes) const;

    // Walks the part of [start, start + total - 1] inside the window in chunks of
    // min(beat, rest) bytes, calling chunk(offset, bytes, served). Answers the bytes walked.
    template <class F>
    uint64_t walk(uint64_t start, uint64_t total, uint32_t beat, F chunk) const {
        if (total == 0 || windowEmpty() || start + total - 1 < start) return 0;
        const uint64_t end = start + total - 1;
        const uint64_t lo = start > first_ ? start : first_;
        const uint64_t hi = end < last_ ? end : last_;
        if (lo > hi) return 0;
        uint64_t n = 0;
        for (uint64_t d = lo; d <= hi;) {
            const uint64_t m = beat < hi + 1 - d ? beat : hi + 1 - d;
            if (m == 0) break;
            chunk(d, uint32_t(m), sizeServed(m));
            n += m;
            d += m;
        }
        return n;
    }
    // Copies bytes out / merges written bytes through the masks and flags.
    void readBytes(uint64_t offset, uint32_t bytes, uint8_t* out) const;
    void writeBytes(uint64_t offset, uint32_t bytes, const uint8_t* in);

private:
    std::vector<uint8_t> values_, mask_, w1c_;
    uint64_t first_ = 1, last_ = 0;
    bool sizes_[4] = {true, true, true, true};
};

} // namespace pcie
