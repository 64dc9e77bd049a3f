// Port masks of 128 and 256 bits with hexadecimal parsing and printing, for the sets of
// upstream ports the mesh hands the system cache.
#pragma once

#include <bitset>
#include <cstdint>
#include <ostream>
#include <string>

#include "mfw/port_set.h"

namespace HLN310Interconnect {

// Removes every trailing space (0x20) in place.
void trimTrailingSpaces(std::string& text);
// A 64-bit hexadecimal value ("0x" optional); false unless the whole text is digits.
bool parseHex64(const std::string& text, uint64_t& value);

template <std::size_t W>
class PortMask {
public:
    using Bits = std::bitset<W>;
    static constexpr std::size_t kWidth = W;
    static constexpr std::size_t kWords = W / 64;

    PortMask() = default;
    explicit PortMask(const Bits& b) : bits_(b) {}

    void clear() { bits_.reset(); }
    void fill(uint64_t v) {
        bits_.reset();
        for (std::size_t i = 0; i < kWords; ++i)
            bits_ |= Bits(v) << (64 * i);
    }
    void orWord(uint64_t v) { bits_ |= Bits(v); }
    void orAssign(const PortMask& m) { bits_ |= m.bits_; }
    void andAssign(const PortMask& m) { bits_ &= m.bits_; }
    // n >= W sets every bit; 0 changes nothing.
    void setLowBits(uint32_t n) {
        if (n >= W)
            bits_.set();
        else if (n)
            bits_ |= ~Bits() >> (W - n);
    }
    bool isZero() const { return bits_.none(); }
    // Shifts of the whole width or more give 0.
    void shiftLeft(uint32_t n) { bits_ = n >= W ? Bits() : bits_ << n; }
    void shiftRight(uint32_t n) { bits_ = n >= W ? Bits() : bits_ >> n; }
    PortMask shiftedLeft(uint32_t n) const {
        PortMask m(*this);
        m.shiftLeft(n);
        return m;
    }
    PortMask shiftedRight(uint32_t n) const {
        PortMask m(*this);
        m.shiftRight(n);
        return m;
    }
    uint64_t word(std::size_t i) const { return i < kWords ? ((bits_ >> (64 * i)) & Bits(~uint64_t(0))).to_ullong() : 0; }
    bool test(std::size_t bit) const { return bit < W && bits_.test(bit); }
    void set(std::size_t bit) {
        if (bit < W)
            bits_.set(bit);
    }
    const Bits& bits() const { return bits_; }
    bool operator==(const PortMask& o) const { return bits_ == o.bits_; }
    bool operator!=(const PortMask& o) const { return bits_ != o.bits_; }

    // Hexadecimal text, optional "0x"; trailing spaces ignored; of more than W/4 digits the
    // last W/4 count. 1 <= width < W keeps the width lowest bits. False (value 0) on any other
    // character or no digit.
    bool parseHex(const std::string& text, uint32_t width);
    // W/4 lowercase digits, most significant word first; the stream's flags are kept.
    void print(std::ostream& os) const;

private:
    Bits bits_;
};

// 128 bits: empty text fails and leaves the value as it was.
using PortMask128 = PortMask<128>;
// 256 bits: the width of mfw::PortSet.
class PortMask256 : public PortMask<256> {
public:
    PortMask256() = default;
    explicit PortMask256(const mfw::PortSet& s) : PortMask<256>(s) {}
    PortMask128 half(std::size_t i) const;
    mfw::PortSet portSet() const { return bits(); }
    // Unlike the narrow mask, leaves the stream in hexadecimal for what its callers write next.
    void print(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, const PortMask128& m);
std::ostream& operator<<(std::ostream& os, const PortMask256& m);

extern template class PortMask<128>;
extern template class PortMask<256>;

} // namespace HLN310Interconnect
