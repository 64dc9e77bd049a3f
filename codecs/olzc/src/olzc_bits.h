// Bit streams of the layout: values least significant bit first from bit 0 of byte 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olzc {

// Reads past the limit give 0 and leave the stream failed.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : data_(data), limit_(uint64_t(bytes) * 8) {}
    uint32_t read(int n) {
        if (n <= 0) return 0;
        if (failed_ || pos_ + uint64_t(n) > limit_) {
            failed_ = true;
            return 0;
        }
        uint64_t byte = pos_ >> 3;
        int shift = int(pos_ & 7);
        int need = (shift + n + 7) >> 3;
        uint64_t v = 0;
        for (int i = 0; i < need; ++i) v |= uint64_t(data_[byte + i]) << (8 * i);
        pos_ += uint64_t(n);
        return uint32_t((v >> shift) & ((n >= 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
    }
    void skip(int n) { pos_ += uint64_t(n); }
    bool failed() const { return failed_; }
    uint64_t pos() const { return pos_; }

private:
    const uint8_t* data_;
    uint64_t limit_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

// Writes into zeroed storage; a write past the limit fails the stream for good.
class BitWriter {
public:
    BitWriter(uint8_t* data, size_t bytes) : data_(data), limit_(uint64_t(bytes) * 8) {}
    void write(uint32_t v, int n) {
        if (n <= 0) return;
        if (failed_ || pos_ + uint64_t(n) > limit_) {
            failed_ = true;
            return;
        }
        uint64_t val = uint64_t(v) & ((n >= 32) ? 0xFFFFFFFFull : ((1ull << n) - 1));
        uint64_t byte = pos_ >> 3;
        int shift = int(pos_ & 7);
        val <<= shift;
        int need = (shift + n + 7) >> 3;
        for (int i = 0; i < need; ++i) data_[byte + i] |= uint8_t(val >> (8 * i));
        pos_ += uint64_t(n);
    }
    bool failed() const { return failed_; }
    uint64_t pos() const { return pos_; }

private:
    uint8_t* data_;
    uint64_t limit_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

inline int bitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

} // namespace olzc
