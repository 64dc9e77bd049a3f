/*
 * Turns the records a page-table walk leaves behind into text, and a finished result into the
 * ranges, memory attributes and verdicts its users need. Permissions are kept as denied bits: one
 * nibble per privilege level, with read, write and execute from the lowest bit up, the higher
 * nibble being the privileged one. A result pairs an input range with the output range it maps to;
 * its contiguous size can widen both together before the mapping is joined with an incoming one.
 */
#include "smmu/walk_records.h"

#include <algorithm>
#include <iomanip>

#include "smmu/assert.h"
#include "smmu/printers.h"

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
    // The entry is logged as incomplete before its read starts, so there is no data to show yet.
    if (status == kIncomplete)
        return os << " <incomplete>";
    if (status != kData)
        return os << " ABORT";
    // The hex flag and the fill stay set on a stream, unlike the width, so both are put back
    // afterwards.
    const std::ios_base::fmtflags f = os.flags();
    const char fill = os.fill();
    os << " data:" << std::hex << std::setfill('0') << std::setw(short_format ? 8 : 16) << value;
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

uint8_t access_permissions_t::short_denied(uint32_t ap) {
    static const uint8_t t[8] = {0x77, 0x07, 0x02, 0x00, 0xff, 0x27, 0x22, 0x22};
    return t[ap & 7];
}

bool access_permissions_t::allows(uint32_t attributes, bool is_write) const {
    // Bit 10 of the attributes picks the higher nibble; bit 12 makes a read test the execute bit.
    // A write ignores bit 12. With both bits set, a read tests bit 6 of denied.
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
        // The shift of 4 comes first, so the privileged letters lead: a denied value of 0x27
        // prints r-x---.
        static const char letters[3] = {'r', 'w', 'x'};
        for (unsigned shift : {4u, 0u})
            for (unsigned b = 0; b < 3; ++b)
                os << (((denied >> (shift + b)) & 1) ? '-' : letters[b]);
    }
    if (flags & kWriteableClean)
        os << "[WriteableClean]";
    return os;
}

address_ranges_t walk_result_t::contiguous_ranges() const {
    // An empty range, no contiguous size, or a size whose shift would overflow 64 bits leaves the
    // ranges as they are.
    if (output_hi < output_lo || contiguous_size == 0 || contiguous_size >= 64)
        return {usable_lo, usable_hi, output_lo, output_hi};
    // The size is a power of two exponent. With 16, an input of 0x12000 and an output of 0x85000
    // round down to 0x10000 and 0x80000, and the ranges end at 0x1FFFF and 0x8FFFF.
    const uint64_t size = uint64_t(1) << contiguous_size;
    address_ranges_t r;
    r.input_lo = usable_lo & ~(size - 1);
    r.output_lo = output_lo & ~(size - 1);
    uint64_t ohi = r.output_lo + size - 1;
    // The end is cut when the sum wraps or passes the output limit; a limit of 0 means none. The
    // input end below follows the cut end, so both ranges keep the same length.
    if (ohi < r.output_lo || (output_limit && ohi > output_limit - 1))
        ohi = output_limit ? output_limit - 1 : ~uint64_t(0);
    r.output_hi = ohi;
    r.input_hi = r.input_lo + (ohi - r.output_lo);
    return r;
}

void walk_result_t::apply_contiguous_size() {
    if (output_hi < output_lo) {
        // An empty result is brought to one form, low 1 and high 0, whatever bounds it had.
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

namespace SMMU {

void translate_block_range(const tagged_address_range_t& mapping, bool tbi0, bool tbi1,
                           tagged_address_range_t& requested, tagged_address_range_t& output, uint64_t* address_out) {
    map_range_through(mapping, tbi0, tbi1, requested, output, address_out);
}

uint64_t first_common_output(const tagged_address_range_t& a, const tagged_address_range_t& b, bool& same_offset) {
    // The flag is set even when the ranges do not meet. Otherwise the answer is where the first
    // shared input lands through a: if a maps 0x1000 to 0x81000 and b starts at 0x2000, that is
    // 0x82000.
    same_offset = a.addr - a.lo == b.addr - b.lo;
    if (a.empty() || b.empty() || std::max(a.lo, b.lo) > std::min(a.hi, b.hi))
        return 1;
    return std::max(a.lo, b.lo) + (a.addr - a.lo);
}

memory_attributes_t walk_result_t::attribute_view() const {
    memory_attributes_t v;
    v.inner = attributes.inner();
    v.outer = attributes.outer();
    v.shareability = is_device(v.inner) ? ACE::OuterShareable : attributes.shareability();
    v.non_secure = attributes.non_secure();
    v.hints = uint8_t(((attributes.w1 >> 12) & 0xF) | ((attributes.w1 & (1u << 23)) ? memory_attributes_t::kForceByFwb : 0));
    v.permission = 0;
    return v;
}

namespace {
full_attr_t merge_hints_of(full_attr_t walk, full_attr_t in) {
    // Bits 0x20 and 0x40 survive where both sides have them. Bit 8 is taken from either side, but
    // dropped when neither of the other two survives.
    if (!is_cacheable(walk) || !is_cacheable(in))
        return walk;
    const full_attr_t ra = walk & in & 0x20, wa = walk & in & 0x40;
    const full_attr_t tr = (ra || wa) ? ((walk | in) & 8) : 0;
    return (walk & ~0x68) | ra | wa | tr;
}
} // namespace

void walk_result_t::finish_translation(const memory_attributes_t& incoming, bool merge_hints, bool tbi0, bool tbi1,
                                       tagged_address_range_t& requested, tagged_address_range_t& output,
                                       memory_attributes_t& result) const {
    const uint32_t kind = ptid::kind_of(identifier);
    // A stage-2 result has to be combined with the incoming stage-1 attributes; other results
    // replace them and take over just the allocation hints, if asked, and the permission.
    if (kind == ptid::stage2_only || kind == ptid::s_ns_stage2_only || kind == ptid::s_s_stage2_only) {
        result = combine_stage_memory_attributes(incoming, attribute_view());
    } else {
        result = attribute_view();
        if (merge_hints) {
            result.inner = merge_hints_of(result.inner, incoming.inner);
            result.outer = merge_hints_of(result.outer, incoming.outer);
        }
        result.permission = incoming.permission;
    }
    translate_block_range(tagged_address_range_t{usable_lo, usable_hi, output_lo}, tbi0, tbi1, requested, output);
}

int walk_result_t::compare(const walk_result_t& b) const {
    const memory_attributes_t va = attribute_view(), vb = b.attribute_view();
    // The codes are ordered by test: 5 for clashing attributes, 4 for a clashing output or top
    // identifier bit, 3 for a full duplicate, 0 for the same range with other differences, 1 or 2
    // for differing ranges. Mask 0x97 leaves out exactly the hint bits that merge_hints_of may
    // change.
    if (((va.inner ^ vb.inner) & 0x97) || ((va.outer ^ vb.outer) & 0x97) || va.shareability != vb.shareability)
        return 5;
    // Input-to-output offsets are compared rather than addresses, so two pieces of one linear
    // mapping agree. Differing offsets are tolerated when both results deny writes at both
    // privilege levels.
    if (output_lo - usable_lo != b.output_lo - b.usable_lo) {
        const bool read_only = (permissions.denied & 0x22) == 0x22 && (b.permissions.denied & 0x22) == 0x22;
        if (!read_only)
            return 4;
    }
    if ((identifier ^ b.identifier) >> 63)
        return 4;
    if (usable_lo == b.usable_lo && usable_hi == b.usable_hi) {
        if (identifier == b.identifier && va == vb && ((permissions.denied ^ b.permissions.denied) & 0x77) == 0)
            return 3;
        return 0;
    }
    return (nt || b.nt) ? 2 : 1;
}

std::ostream& walk_result_t::print(std::ostream& os) const {
    const std::ios_base::fmtflags f = os.flags();
    const char fill = os.fill();
    if (walk_unpredictable) {
        os << "page-walk-unpred-" << "S:[ " << "is_any_unpredictable" << ":" << "0x" << std::hex << std::setfill('0')
           << std::setw(2) << unsigned(walk_unpredictable) << " ";
        os.flags(f);
        os.fill(fill);
        if (walk_unpredictable & 1)
            os << "unpredictable_SH10_encoding" << ":1 ";
        if (walk_unpredictable & 2)
            os << "unpredictable_shareability_for_iNC_oNC" << ":1 ";
        os << "]" << "-";
    }
    if (attributes.outer() == 255)
        return os << "faulting";
    os << std::hex << std::noshowbase << "[" << usable_lo << ", " << usable_hi << "]" << " -> " << "[" << output_lo
       << ", " << output_hi << "]";
    if (usable_lo <= usable_hi && !(allowed_lo <= usable_lo && usable_hi <= allowed_hi))
        os << " ERROR:allowed_input_address_range:[" << "[" << allowed_lo << ", " << allowed_hi << "]" << "]";
    os.flags(f);
    os.fill(fill);
    os << " ";
    print_tlb_tag(identifier, os) << " ";
    permissions.print(os) << " ";
    attributes.print(os);
    switch (granule) {
    case 12: os << " tg_4KiB"; break;
    case 14: os << " tg_16KiB"; break;
    case 16: os << " tg_64KiB"; break;
    default: break;
    }
    print_decimal(os << "-ttl:", level);
    if (nt) os << "-nT";
    if (tbi) os << "-tbi";
    if (ttb1) os << "-ttb1";
    if (unpredictable & 0x1FF) {
        // The name at index i belongs to flag bit i, so the order must follow the flag values.
        static const char* const names[9] = {
            "contig_as_inconsistent",       "contig_as_out_of_range",        "vtcr_sl0_encoding",
            "vtcr_sl0_and_t0sz_incompatible", "v7_vtcr_s_and_t0sz_disagree", "vttbr_bottom_bits_non_zero",
            "ttbr_bottom_bits_non_zero",    "httbr_bottom_bits_non_zero",    "input_address_range_of_descriptor_bad"};
        os << " " << "Unpred:[ ";
        for (unsigned i = 0; i < 9; ++i)
            if (unpredictable & (1u << i))
                os << names[i] << ":1 ";
        os << "]";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const walk_result_t& r) { return r.print(os); }

} // namespace SMMU
