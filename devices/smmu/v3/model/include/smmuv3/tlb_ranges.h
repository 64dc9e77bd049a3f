// The range and level hints of an invalidation by address (RIL_TG, NUM, SCALE, TTL) and the
// inclusive interval of input addresses they select, with the rules the command broke.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

namespace smmuv3 {

namespace field_values {
enum ril_tg_t : uint32_t {
    riltg_no_tg_no_range_no_ttl_hint = 0,
    riltg_4KiB = 1,
    riltg_16KiB = 2,
    riltg_64KiB = 3
};
} // namespace field_values

struct ril_fields {
    field_values::ril_tg_t tg = field_values::riltg_no_tg_no_range_no_ttl_hint;
    uint8_t num = 0;
    uint8_t scale = 0;
    uint8_t ttl = 0;
    uint8_t effective_ttl = 0;

    // From the command's fields: a 16 KiB TTL of 1 behaves as 0.
    static ril_fields make(uint32_t tg, uint32_t num, uint32_t scale, uint32_t ttl);
    // TG in bits 31:0, NUM 39:32, SCALE 47:40, TTL 55:48, effective TTL 63:56.
    uint64_t as_word() const;
    static ril_fields from_word(uint64_t w);
};

namespace ril_flags {
constexpr uint32_t res0_not_zero = 1, misaligned = 2, overflow = 4, empty_range = 8, ttl_taken_as_0 = 16,
                   empty_16k_ttl1 = 32;
}

// Inclusive (lo, hi); the empty interval is (1, 0). `flags`, when given, always receives the flags.
std::pair<uint64_t, uint64_t> tlbi_range_interval(const ril_fields& r, uint64_t address, uint32_t* flags);
std::ostream& print_ril_fields(std::ostream& os, const ril_fields& r);

} // namespace smmuv3
