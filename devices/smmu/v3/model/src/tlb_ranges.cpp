/*
 * Packs the range fields of a TLB invalidation into one word, turns them with an address into a
 * byte interval, and prints them. Masking the raw fields also settles an effective TTL, which
 * drives the interval arithmetic, while the raw TTL serves flags and printing. Odd input is
 * reported through flag bits beside the computed interval, not by failing.
 */
#include "smmuv3/tlb_ranges.h"

#include <ios>

namespace smmuv3 {

namespace {
// Shifting a 64-bit value by 64 is undefined, so widths from 64 up return all ones.
uint64_t low_ones(uint32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }
} // namespace

ril_fields ril_fields::make(uint32_t tg, uint32_t num, uint32_t scale, uint32_t ttl) {
    ril_fields r;
    r.tg = field_values::ril_tg_t(tg & 3);
    r.num = uint8_t(num & 0x1F);
    r.scale = uint8_t(scale & 0x1F);
    r.ttl = uint8_t(ttl & 3);
    r.effective_ttl = (r.tg == field_values::riltg_16KiB && r.ttl == 1) ? 0 : r.ttl;
    return r;
}

uint64_t ril_fields::as_word() const {
    return uint64_t(tg) | (uint64_t(num) << 32) | (uint64_t(scale) << 40) | (uint64_t(ttl) << 48) |
           (uint64_t(effective_ttl) << 56);
}

ril_fields ril_fields::from_word(uint64_t w) {
    ril_fields r;
    r.tg = field_values::ril_tg_t(uint32_t(w) & 3);
    r.num = uint8_t(w >> 32);
    r.scale = uint8_t(w >> 40);
    r.ttl = uint8_t(w >> 48);
    r.effective_ttl = uint8_t(w >> 56);
    return r;
}

// Both ends are inclusive, so the empty result is the pair (1, 0), recognised by its first value
// exceeding its second; flags may be null.
std::pair<uint64_t, uint64_t> tlbi_range_interval(const ril_fields& r, uint64_t address, uint32_t* flags) {
    const std::pair<uint64_t, uint64_t> empty(1, 0);
    if (r.tg != 0 && r.num == 0 && r.scale == 0 && r.effective_ttl == 0) {
        if (flags)
            *flags = r.ttl == 0 ? ril_flags::empty_range : ril_flags::empty_16k_ttl1;
        return empty;
    }
    uint32_t f = 0;
    if (r.tg == 0 && (r.num || r.scale || r.effective_ttl))
        f = ril_flags::res0_not_zero;
    else if (r.tg == field_values::riltg_16KiB && r.ttl != r.effective_ttl)
        f = ril_flags::ttl_taken_as_0;
    const uint32_t g = r.tg == field_values::riltg_16KiB ? 14 : r.tg == field_values::riltg_64KiB ? 16 : 12;
    const uint64_t a = address & ~uint64_t(0xFFF);
    if (a & low_ones(g))
        f |= ril_flags::misaligned;
    const uint64_t base = a & ~low_ones(g);
    // Widens the interval to whole blocks when a level is hinted: with a 4KiB granule, level 2
    // gives b = 12 + 1 * 9 = 21, so both ends move out to 2MiB bounds.
    uint32_t b = g;
    const uint32_t level = r.effective_ttl & 3;
    if (r.tg != 0 && level != 0)
        b = g + (3 - level) * (g - 3);
    if (b > 12 && (base & low_ones(b) & ~uint64_t(0xFFF)))
        f |= ril_flags::misaligned;
    const uint64_t lo = base & ~low_ones(b);
    uint64_t hi;
    if (r.tg == 0) {
        hi = (base + 0xFFF) | low_ones(b);
    } else {
        // NUM 3 and SCALE 1 with 4KiB granules span (3 + 1) << 1 = 8 granules, 0x8000 bytes; from
        // base 0x10000 the last byte is 0x17FFF. A sum past 64 bits is clamped to the top address.
        const uint64_t span = ((uint64_t(r.num & 0x1F) + 1) << (r.scale & 0x1F)) << g;  // at most 2^52
        uint64_t last;
        if (__builtin_add_overflow(base, span - 1, &last)) {
            hi = ~uint64_t(0);
            f |= ril_flags::overflow;
        } else {
            hi = last | low_ones(b);
        }
    }
    if (flags)
        *flags = f;
    return lo > hi ? empty : std::make_pair(lo, hi);
}

namespace {
std::ostream& print_ril_fields_decimal(std::ostream& os, const ril_fields& r) {
    if (r.tg == 0) {
        os << "no-hints";
        if (!r.num && !r.scale && !r.effective_ttl)
            return os;
        os << "-should-be-RES0";
        if (r.num)
            os << "-NUM:" << unsigned(r.num);
        if (r.scale)
            os << "-SCALE:" << unsigned(r.scale);
        if (r.effective_ttl)
            os << "-TTL:" << unsigned(r.ttl);
        return os;
    }
    static const char* const kTg[] = {"", "RIL_TG:4KiB", "RIL_TG:16KiB", "RIL_TG:64KiB"};
    os << kTg[r.tg & 3] << "-NUM:" << unsigned(r.num) << "-SCALE:" << unsigned(r.scale) << "-TTL:" << unsigned(r.ttl);
    if (r.effective_ttl != r.ttl)
        os << "-effective-TTL:" << unsigned(r.effective_ttl);
    return os;
}
} // namespace

std::ostream& print_ril_fields(std::ostream& os, const ril_fields& r) {
    // The numbers are decimal whatever the caller's stream is set to; its format is kept.
    const std::ios_base::fmtflags kept = os.flags();
    os << std::dec;
    print_ril_fields_decimal(os, r);
    os.flags(kept);
    return os;
}

} // namespace smmuv3
