#include "smmu/translation_helpers.h"

#include <algorithm>

#include "smmu/printers.h"

namespace SMMU {

void init_trans_id_counters(trans_id_counters_t& c) {
    c.next_normal = 0;
    c.next_debug = uint64_t(1) << 63;
}

uint64_t allocate_trans_id(trans_id_counters_t& c, bool debug) { return debug ? c.next_debug++ : c.next_normal++; }

namespace {
constexpr uint64_t kTopByte = 0xFF00000000000000ull;
constexpr uint64_t kLow56 = 0x00FFFFFFFFFFFFFFull;

// Clips [lo, hi] to the window of addr and converts the three values by bit 55 of addr.
void clip_and_convert(uint64_t& lo, uint64_t& hi, uint64_t& addr, bool strip, bool extend) {
    const uint64_t ws = addr & kTopByte, we = addr | kLow56;
    if (hi < lo || std::max(lo, ws) > std::min(hi, we)) {
        lo = 1;
        hi = 0;
    } else {
        lo = std::max(lo, ws);
        hi = std::min(hi, we);
    }
    if ((addr >> 55) & 1) {
        if (extend) {
            addr |= kTopByte;
            lo |= kTopByte;
            hi |= kTopByte;
        }
    } else if (strip) {
        addr &= kLow56;
        lo &= kLow56;
        hi &= kLow56;
    }
}
} // namespace

tagged_address_range_t clip_tagged_range(tagged_address_range_t& range, bool strip, bool extend) {
    if (!strip && !extend)
        return range;
    uint64_t lo = range.lo, hi = range.hi, addr = range.addr;
    const uint64_t ws = addr & kTopByte, we = addr | kLow56;
    if (hi < lo || std::max(lo, ws) > std::min(hi, we)) {
        range.lo = 1;
        range.hi = 0;
    } else {
        range.lo = std::max(lo, ws);
        range.hi = std::min(hi, we);
    }
    clip_and_convert(lo, hi, addr, strip, extend);
    return tagged_address_range_t{lo, hi, addr};
}

void map_range_through(const tagged_address_range_t& mapping, bool strip, bool extend, tagged_address_range_t& range,
                       tagged_address_range_t& result, uint64_t* out_addr) {
    uint64_t lo = range.lo, hi = range.hi, addr = range.addr;
    uint64_t adj = 0;
    if (strip || extend) {
        const uint64_t before = lo;
        clip_and_convert(lo, hi, addr, strip, extend);
        adj = before - lo;
    }
    uint64_t clo, chi;
    if (hi < lo || mapping.empty() || std::max(lo, mapping.lo) > std::min(hi, mapping.hi)) {
        clo = 1;
        chi = 0;
    } else {
        clo = std::max(lo, mapping.lo);
        chi = std::min(hi, mapping.hi);
    }
    const uint64_t delta = mapping.addr - mapping.lo;
    result = tagged_address_range_t{clo + delta, chi + delta, addr + delta};
    range.lo = clo + adj;
    range.hi = chi + adj;
    if (out_addr)
        *out_addr = addr;
}

tagged_address_range_t& realign_range_to(tagged_address_range_t& range, const tagged_address_range_t& other) {
    if (range.size() == other.size())
        return range;
    const uint64_t shift = range.addr - other.addr;
    range.lo = other.lo + shift;
    range.hi = other.hi + shift;
    if (range.hi < range.lo) {
        range.lo = 1;
        range.hi = 0;
    }
    return range;
}

bool same_range_layout(const tagged_address_range_t& a, const tagged_address_range_t& b) {
    return (a.addr & 0xFFF) == (b.addr & 0xFFF) && a.addr - a.lo == b.addr - b.lo && a.hi - a.addr == b.hi - b.addr;
}

std::ostream& print_tagged_address_range(std::ostream& os, const tagged_address_range_t& r) {
    saved_stream_format_t saved(os);
    // The form is fixed: lower-case digits, and a width the caller left pending is for the
    // insertion after this one.
    const std::streamsize width = os.width(0);
    os << "0x" << std::hex << std::noshowbase << std::nouppercase << std::right;
    os.fill('0');
    os.width(16);
    os << r.addr;
    os.fill(' ');
    os << "-" << "[" << r.lo << ", " << r.hi << "]";
    os.width(width);
    return os;
}

bool effective_instruction_access(const permission_inputs_t& t, const incoming_attributes_t& a, bool present,
                                  bool overrides_supported) {
    if (overrides_supported && (t.instcfg == 2 || t.instcfg == 3))
        return t.instcfg == 3;
    return present && a.instruction;
}

uint8_t combine_stage_permissions(const permission_inputs_t& t, const incoming_attributes_t& a, bool present,
                                  uint8_t& denying, bool overrides_supported, bool ignore_stage2) {
    denying = 0;
    if (t.state >= 1 && t.state <= 3)
        return 6;
    unsigned shift;
    if (overrides_supported && t.instcfg == 3)
        shift = 3;
    else if (overrides_supported && t.instcfg == 2)
        shift = 0;
    else
        shift = (present && a.instruction) ? 3 : 0;
    const uint32_t none = 0xFFFFFFFFu >> shift;
    const uint32_t s1 = t.stage1_applies ? t.stage1_perms >> shift : none;
    const uint32_t s2 = (t.stage2_applies && !ignore_stage2) ? t.stage2_perms >> shift : none;
    const uint32_t p = s1 & s2;
    const uint32_t priv = present && a.privileged ? 1 : 0;
    const uint32_t p0 = p & 1, p1 = (p >> 1) & 1, p2 = (p >> 2) & 1;
    uint32_t r;
    const unsigned privcfg = overrides_supported ? t.privcfg : 0;
    if (privcfg == 2) {
        r = (p2 << 2) | (p1 << 1) | (p2 & priv);
    } else if (privcfg == 3) {
        r = (p0 << 2) | (p1 << 1) | (p0 & priv);
    } else {
        r = (p2 << 2) | (p1 << 1) | (p2 & p0 & priv);
        auto denies = [](uint32_t w) { return (w & 1) && !(w & 4); };
        denying = uint8_t((denies(s1) ? 1 : 0) + (denies(s2) ? 2 : 0) + (denies(p) ? 4 : 0));
    }
    if (present && a.instruction)
        r |= 1u << 4;
    return uint8_t(r);
}

namespace {
uint8_t fault_code_of_event(uint32_t event) {
    switch (event) {
    case 2: case 3: case 4: case 6: case 8: case 9: case 10: case 11:
    case 16: case 17: case 18: case 19: case 32: case 33: case 37:
        return uint8_t(event);
    default:
        return 0xFD;
    }
}

bool record_bit(const uint8_t (&r)[32], unsigned bit) { return (r[bit / 8] >> (bit % 8)) & 1; }

uint64_t record_dword(const uint8_t (&r)[32], unsigned index) {
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= uint64_t(r[index * 8 + i]) << (8 * i);
    return v;
}

bool success_state(uint32_t s) { return s <= 15; }

uint64_t fault_from_record(const atos_transaction_t& t, const atos_features_t& f) {
    const uint32_t d = t.event_record[0];
    const bool s2 = record_bit(t.event_record, 103);
    const uint32_t cls = (record_bit(t.event_record, 105) << 1) | record_bit(t.event_record, 104);
    const uint64_t code = fault_code_of_event(d);
    const uint64_t plain = code * 16 + 1;
    const bool walk_fault = d == 11 || (d >= 16 && d <= 19);
    switch (t.kind) {
    case 0: case 1: case 4: case 8:
        if (t.stage2_applied && walk_fault && s2)
            return cls == 0 ? 0x91 : 0xB1;
        return plain;
    case 3: case 6:
        if (walk_fault && s2) {
            static const uint64_t reason_of_class[4] = {1, 2, 3, 3};
            uint64_t v = plain | (reason_of_class[cls] << 1);
            if (d >= 16 && d <= 19) {
                v |= record_dword(t.event_record, 3) & 0x000FFFFFFFFFF000ull;
                v |= uint64_t(record_bit(t.event_record, 102)) << 3;
            }
            return v;
        }
        return plain;
    case 2: case 5:
        if (d == 17 && !s2 && (f.arch_minor_rev != 0 || f.imp_def_v3_atos_fault == 1))
            return plain;
        return code * 16 + 7;
    default:  // 7 and above 8
        return 0xFD1;
    }
}
} // namespace

uint64_t compute_atos_par_fault(const atos_transaction_t& t, const atos_features_t& f) {
    const bool has_ste = t.ste != -1;
    const bool s1 = has_ste && t.ste_config > 4 && (t.ste_config & 1);
    const bool s2 = has_ste && t.ste_config > 4 && (t.ste_config & 2);
    bool available;
    switch (t.kind) {
    case 0: case 1: case 4: case 8: available = s1; break;
    case 3: case 6: available = s1 && s2; break;
    case 2: case 5: available = s2; break;
    default: available = true; break;  // 7 and above 8
    }
    if (available) {
        if (success_state(t.state))
            return 0;
        if (t.state == 137 || t.state == 140)
            return 0xFD1;
        if (t.state == 160)
            return 0xFE1;
        return fault_from_record(t, f);
    }
    if (success_state(t.state))
        return 0xFE1;
    if (t.state == 137 || t.state == 140)
        return 0xFD1;
    if (t.state == 160)
        return 0xFE1;
    if (t.state == 167 || !has_ste)
        return fault_from_record(t, f);
    const uint32_t d = t.event_record[0];
    if (d >= 40)
        return fault_from_record(t, f);
    switch (d) {
    case 1: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 16: case 17: case 18: case 19:
    case 32: case 33: case 36: case 37: case 38: case 39:
        return 0xFE1;
    default:
        return fault_from_record(t, f);
    }
}

uint64_t l1cd_group_key(uint64_t key, uint32_t s1fmt) {
    static const unsigned split[4] = {0, 6, 10, 0};
    return key & (~uint64_t(0) << split[s1fmt & 3]);
}

std::pair<uint64_t, uint64_t> l1cd_key_span(uint64_t key) { return {key & ~uint64_t(0x3FF), key | 0x3FF}; }

} // namespace SMMU
