// Address ranges of the cache engine: start and end inclusive, the non-secure bit in bit 63 of
// both and the 56-bit physical address below; compared as whole words, so the two worlds never
// overlap.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace cache {

constexpr uint64_t kNonSecureBit = uint64_t(1) << 63;
constexpr uint64_t kAddressMask = (uint64_t(1) << 56) - 1;

struct AddrRange {
    uint64_t start = 0x8000000000000001ull;
    uint64_t end = 0x8000000000000000ull;

    static constexpr AddrRange emptyRange() { return AddrRange{}; }
    static constexpr AddrRange wholeSpace() { return AddrRange{0, 0x80ffffffffffffffull}; }
    constexpr bool empty() const { return start > end; }
    constexpr bool overlaps(const AddrRange& o) const {
        return !empty() && !o.empty() && start <= o.end && end >= o.start;
    }
    constexpr bool operator==(const AddrRange& o) const { return start == o.start && end == o.end; }
};

// The cache's configured range (the downstream port choice): its bounds and whether routing has
// consulted it since it was made.
struct AddressRange {
    uint64_t start = 1;
    uint64_t end = 0;
    uint8_t consulted = 0;

    struct Classification {
        uint32_t result;  // 1 both ends inside, 0 neither, 0xFFFFFFFF one of them
        bool emptyRange;  // the object's own range is empty (result 0)
    };
    // Where [first, last] lies against the range, by the 56 address bits of its two ends.
    Classification classify(uint64_t first, uint64_t last) {
        consulted = 1;
        if (empty()) return Classification{0, true};
        const bool a = holds(first), b = holds(last);
        return Classification{a && b ? 1u : (a || b) ? 0xFFFFFFFFu : 0u, false};
    }
    constexpr bool empty() const { return start > end; }
    // The address lies inside (56 address bits); never for an empty range.
    constexpr bool holds(uint64_t address) const {
        return !empty() && (address & kAddressMask) >= (start & kAddressMask) &&
               (address & kAddressMask) <= (end & kAddressMask);
    }
    AddressRange& operator=(const AddrRange& r) {
        start = r.start;
        end = r.end;
        return *this;
    }
};

// The range widened to whole lines (bits 56-63 of the start kept).
inline AddrRange lineAligned(AddrRange r, uint64_t lineMask) {
    if (r.empty()) return r;
    AddrRange out{r.start & ~lineMask, r.end | lineMask};
    return out.empty() ? AddrRange{} : out;
}

// The first line boundary in (start, last] that falls inside a beat of `beatBytes` (a power of
// two) counted from start, or 0 when every boundary falls between beats: such a beat cannot be
// cut at its lines.
inline uint64_t boundaryInsideABeat(uint64_t start, uint64_t last, uint64_t lineLength, uint64_t beatBytes) {
    for (uint64_t boundary = (start & ~(lineLength - 1)) + lineLength; boundary > start && boundary <= last;
         boundary += lineLength)
        if ((boundary - start) & (beatBytes - 1)) return boundary;
    return 0;
}

// "[empty]" or "[" n|s start "-" end "]" in lower-case hexadecimal (the hazard dump's form).
std::ostream& printHazardRange(std::ostream& os, const AddrRange& r);
// "ns-" or " s-" and 16 zero-padded digits of the 56-bit address.
std::ostream& printTaggedAddress(std::ostream& os, uint64_t tagged);
// "[empty]" or "[" start ", " end "]" with the security prefixes.
std::ostream& printAddressRange(std::ostream& os, const AddrRange& r);

} // namespace cache
