#include "smmu/walk_records.h"

#include <iomanip>

#include "smmu/assert.h"

namespace SMMU {

namespace discretionary_mandatory {
const char* name(uint32_t kind) {
    static const char* const names[5] = {"mandatory_not_do", "discretionary", "mandatory_do",
                                         "mandatory_do_if_linked_performed", "mandatory_not_do_due_to_st2"};
    return kind >= 1 && kind <= 4 ? names[kind] : "<unknown>";
}
} // namespace discretionary_mandatory

std::ostream& walk_log_entry_t::print(std::ostream& os) const {
    os << "st" << stage() << "-L" << level() << " ";
    print_secure_address(os, {address, fetch_attributes.non_secure != 0});
    os << (short_format ? " short " : " long ");
    if (status == kIncomplete)
        return os << " <incomplete>";
    if (status != kData)
        return os << " ABORT";
    const std::ios_base::fmtflags f = os.flags();
    const char fill = os.fill();
    os << " data:0x" << std::hex << std::setfill('0') << std::setw(short_format ? 8 : 16) << value;
    os.flags(f);
    os.fill(fill);
    if (af_update)
        os << " af:" << discretionary_mandatory::name(af_update);
    if (dirty_update)
        os << " dbm:" << discretionary_mandatory::name(dirty_update);
    if (stage2_writable)
        os << " st2_wr";
    if (leaf)
        os << " vx64leaf";
    return os;
}

std::ostream& walk_log_t::print(std::ostream& os) const {
    SMMU_ASSERT(count <= kCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        os << std::setw(4) << i << ": ";
        entries[i].print(os) << "\n";
    }
    return os;
}

uint8_t access_permissions_t::stage1_denied(uint32_t ap21, bool single_privilege) {
    static const uint8_t two[4] = {0x07, 0x00, 0x27, 0x22};
    static const uint8_t one[4] = {0x00, 0x00, 0x22, 0x22};
    return (single_privilege ? one : two)[ap21 & 3];
}

uint8_t access_permissions_t::stage2_denied(uint32_t s2ap) {
    static const uint8_t t[4] = {0x33, 0x22, 0x11, 0x00};
    return t[s2ap & 3];
}

uint8_t access_permissions_t::short_denied(uint32_t ap) {
    static const uint8_t t[8] = {0x77, 0x07, 0x02, 0x00, 0xff, 0x27, 0x22, 0x22};
    return t[ap & 7];
}

bool access_permissions_t::allows(uint32_t attributes, bool is_write) const {
    const unsigned shift = (attributes & (1u << 10)) ? 4 : 0;
    const unsigned bit = is_write ? 1 : ((attributes & (1u << 12)) ? 2 : 0);
    return !((denied >> (shift + bit)) & 1);
}

bool access_permissions_t::privilege_levels_differ(bool is_write) const {
    const uint8_t mask = uint8_t((is_write ? 2 : 1) | 8);
    return (denied & mask) != ((denied >> 4) & mask);
}

bool access_permissions_t::execute_differs(bool privileged, bool is_write) const {
    const uint8_t n = uint8_t(privileged ? denied >> 4 : denied);
    return ((n >> 2) & 1) != ((n >> (is_write ? 1 : 0)) & 1);
}

std::ostream& access_permissions_t::print(std::ostream& os) const {
    if (denied == kNoRights)
        os << "afault";
    else {
        static const char letters[3] = {'r', 'w', 'x'};
        for (unsigned shift : {4u, 0u})
            for (unsigned b = 0; b < 3; ++b)
                os << (((denied >> (shift + b)) & 1) ? '-' : letters[b]);
    }
    if (flags & kWriteableClean)
        os << "[WriteableClean]";
    return os;
}

void walk_result_t::reset() {
    usable_lo = output_lo = 1;
    usable_hi = output_hi = 0;
    contiguous_size = 0;
    tbi = 0;
    walk_unpredictable = 0;
    unpredictable = 0;
    level = 255;
    granule = 255;
    nt = 0;
    hwu_enables = 255;
    ttb1 = 0;
}

void walk_result_t::set_ranges(uint64_t input, uint64_t output, uint64_t size, uint64_t limit) {
    output_limit = limit;
    usable_lo = output_lo = 1;
    usable_hi = output_hi = 0;
    block_lo = input & ~(size - 1);
    block_hi = block_lo + size - 1;
    if (block_hi < block_lo) {
        block_lo = 1;
        block_hi = 0;
    }
    const uint64_t olo = output & ~(size - 1), ohi = olo + size - 1;
    if (ohi < olo)
        return;
    const uint64_t clipped = limit ? std::min(ohi, limit - 1) : ohi;
    if (clipped < olo)
        return;
    usable_lo = block_lo;
    usable_hi = block_lo + (clipped - olo);
    output_lo = olo;
    output_hi = clipped;
}

address_ranges_t walk_result_t::contiguous_ranges() const {
    if (output_hi < output_lo || contiguous_size == 0 || contiguous_size >= 64)
        return {usable_lo, usable_hi, output_lo, output_hi};
    const uint64_t size = uint64_t(1) << contiguous_size;
    address_ranges_t r;
    r.input_lo = usable_lo & ~(size - 1);
    r.output_lo = output_lo & ~(size - 1);
    uint64_t ohi = r.output_lo + size - 1;
    if (ohi < r.output_lo || (output_limit && ohi > output_limit - 1))
        ohi = output_limit ? output_limit - 1 : ~uint64_t(0);
    r.output_hi = ohi;
    r.input_hi = r.input_lo + (ohi - r.output_lo);
    return r;
}

void walk_result_t::apply_contiguous_size() {
    if (output_hi < output_lo) {
        usable_lo = output_lo = 1;
        usable_hi = output_hi = 0;
        return;
    }
    const address_ranges_t r = contiguous_ranges();
    usable_lo = r.input_lo;
    usable_hi = r.input_hi;
    output_lo = r.output_lo;
    output_hi = r.output_hi;
}

} // namespace SMMU
