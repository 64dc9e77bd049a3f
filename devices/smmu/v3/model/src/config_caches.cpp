/*
 * Supplies the key arithmetic, printing and allocation traces for the caches of stream table and
 * context descriptor structures. Entries are keyed by a 64-bit tag: bit 63 is the non-secure
 * world, the StreamID starts at bit 24, bit 20 says there is no SubstreamID, and bits 19:0 hold it
 * otherwise. The normalisers clear low tag bits so that every stream or substream sharing a level
 * 1 descriptor finds the same entry. The fire_for methods take keys apart again and send the
 * values in the column order of the trace tables.
 */
#include <iostream>
#include "smmuv3/config_caches.h"

#include <iomanip>
#include <sstream>

#include "smmu/conditions.h"
#include "smmu_registers.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"
#include "vqm/environment.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace details {
// Non-secure tags use split[0], secure ones split[1]. With a split of 8 the shift is 32, so
// StreamID 0x1234 becomes 0x1200. The SubstreamID is masked away too, and bit 20 is set to mark it
// absent.
uint64_t l1ste_key_normaliser::operator()(smmuv3_val::streamtag_t tag) const {
    const uint64_t shift = uint64_t(split[(tag >> 63) ? 0 : 1]) + 24;
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the separate case.
    const uint64_t mask = shift >= 64 ? 0 : ~uint64_t(0) << shift;
    return (tag & mask) | 0x100000;
}
// Format 1 groups 64 SubstreamIDs and format 2 groups 1024: 0x12345 becomes 0x12340 or 0x12000.
// Formats 0 and 3 leave the tag whole, and masking the index keeps it inside the table.
uint64_t l1cd_key_normaliser::operator()(smmuv3_val::streamtag_t tag, uint32_t s1fmt) const {
    static const unsigned kShift[4] = {0, 6, 10, 0};
    return tag & (~uint64_t(0) << kShift[s1fmt & 3]);
}
} // namespace details

// Text that is no number counts as 0, and so as a pool of one.
uint32_t cc_pool_size_from_environment() { return pool_size_from_environment("KELVANE_SMMUv3_CC_POOL_SIZE", 10, 1); }

namespace {
uint8_t ns_of(uint64_t key) { return uint8_t(key >> 63); }
// The cast to 32 bits drops everything above the StreamID, including the world bit.
uint32_t sid_of(uint64_t key) { return uint32_t(key >> 24); }
// All ones stands for no SubstreamID, which no real value can equal as those have 20 bits.
uint32_t ssid_of(uint64_t key) { return (key >> 20) & 1 ? 0xFFFFFFFFu : uint32_t(key & 0xFFFFF); }

const value_name_t k_ns[] = {{0, "s"}, {1, "ns"}};
const value_list_t l_ns{k_ns, 2};
#define ENTRY_ID {"entry_id", field_kind::u64, "The id of the cache entry. Top bit is set if is a debug entry."}
#define NS_FIELD {"ns", field_kind::enum8, "For the non-secure world", &l_ns}
// The rows must stay in the order of the arguments that the matching fire_for passes.
const trace_field_row_t k_l1ste[] = {
    ENTRY_ID,
    NS_FIELD,
    {"first_streamid_of_range", field_kind::u32,
     "The first StreamID of the range of StreamIDs that this L1STE entry will match."},
    {"pa_l2", field_kind::u64, "The PA of the L2 ST table. This is L2Ptr << 6 and aligned to the size of the table."},
    {"num_entries_in_l2", field_kind::u32, "The number of entries in the L2 table. This is 2**(Span-1) or 0 if invalid."},
};
const trace_field_row_t k_ste[] = {
    ENTRY_ID,
    NS_FIELD,
    {"streamid", field_kind::u32, "The StreamID of the entry this will match."},
    {"ste", field_kind::string, "A textual description of the STE.", nullptr, 700},
};
// Here valid comes ahead of the world field, unlike in the other three tables, and
// l1cd_allocated_t::fire_for follows that order.
const trace_field_row_t k_l1cd[] = {
    ENTRY_ID,
    {"valid", field_kind::boolean, "Is the entry valid."},
    NS_FIELD,
    {"streamid", field_kind::u32, "The StreamID this CD is for."},
    {"normalised_substreamid", field_kind::u32,
     "The first SubstreamID of the range of SubstreamIDs that this L1CD entry will match."},
    {"pa_l2", field_kind::u64, "The PA of the L2 CD table.  This is L2Ptr << 12."},
};
const trace_field_row_t k_cd[] = {
    ENTRY_ID,
    NS_FIELD,
    {"streamid", field_kind::u32, "The StreamID of the entry this will match."},
    {"substreamid", field_kind::u32,
     "The SubstreamID of the entry this will match.  This may be zero for transactions without a SubstreamID."},
    {"cd", field_kind::string, "A textual description of the CD.", nullptr, 600},
};
#undef ENTRY_ID
#undef NS_FIELD
const SMMU::trace_source_row_t r_l1ste = SMMU::make_row("l1ste_entry_allocated", "An L1 STE entry has been allocated.", k_l1ste);
const SMMU::trace_source_row_t r_ste = SMMU::make_row("ste_entry_allocated", "An STE entry has been allocated.", k_ste);
const SMMU::trace_source_row_t r_l1cd = SMMU::make_row("l1cd_entry_allocated", "An L1 CD entry has been allocated.", k_l1cd);
const SMMU::trace_source_row_t r_cd = SMMU::make_row("cd_entry_allocated", "An CD entry has been allocated.", k_cd);

} // namespace

// The structures print through their describers; versioned fields follow the thread's print flags.
std::ostream& l1ste_extra_t::describe(std::ostream& os) const { return describe_L1STE(descriptor, os); }
std::ostream& l1cd_extra_t::describe(std::ostream& os) const { return describe_L1CD(descriptor, os); }
std::ostream& ste_extra_t::describe(std::ostream& os) const {
    field_print_context printer;
    printer.os = &os;
    printer.words = ste;
    os << kind << ":[ ";
    describe_STE_fields(printer, ste);
    return os << "]";
}
std::ostream& cd_extra_t::describe(std::ostream& os) const { return describe_CD(cd, os); }

// The first copy wins: once the bytes are present, later calls change nothing, and an entry that
// does not need them stays without. The reference to an array makes the compiler insist on exactly
// 64 bytes.
void ste_extra_t::store_vms(const uint8_t (&fetched)[64]) {
    if (!vms_needed || vms_present)
        return;
    for (int i = 0; i < 64; ++i)
        vms[i] = fetched[i];
    vms_present = true;
}

// The effective values are printed only when legality is 1. A value of 2 adds the ILLEGAL prefix,
// and anything else prints the plain descriptor.
std::ostream& cd_extra_t::print(std::ostream& os) const {
    if (legality != 1) {
        if (legality == 2)
            os << "ILLEGAL ";
        return describe(os);
    }
    // std::dec stays in force on a stream after use, so the caller's format is saved first.
    SMMU::saved_stream_format_t keep(os);
    describe(os) << std::dec << " effective_EPD0:" << unsigned(epd0) << " effective_EPD1:" << unsigned(epd1)
                 << " effective_IPS_as_bits:" << ips_bits;
    if (strw == 3)
        return os << " fetched by an STE where STRW has no effect";
    static const char* const kStrw[] = {"strw_el1", "strw_el3", "strw_el2"};
    // The name table has three entries; the comparison keeps larger values from indexing past it.
    return os << " fetched by an STE with " << (strw < 3 ? kStrw[strw] : "<unknown>")
              << " and SMMU_CR2.E2H=" << unsigned(e2h);
}

l1ste_allocated_t::l1ste_allocated_t() : table_trace_t(r_l1ste) {}
ste_allocated_t::ste_allocated_t() : table_trace_t(r_ste) {}
l1cd_allocated_t::l1cd_allocated_t() : table_trace_t(r_l1cd) {}
cd_allocated_t::cd_allocated_t() : table_trace_t(r_cd) {}

void l1ste_allocated_t::fire_for(uint64_t id, const struct_cc_entry_t<l1ste_extra_t>& e) {
    // Span 0 marks an invalid descriptor and reports zero for both address and count. Span 9 means
    // 256 entries, or 2^14 bytes, so the low 14 bits of the address are cleared.
    const uint32_t span = uint32_t(e.descriptor & 0x1F);
    uint64_t pa = 0;
    uint32_t entries = 0;
    if (span != 0) {
        entries = (span - 1) < 32 ? uint32_t(1u << (span - 1)) : 0;
        const uint64_t bytes_log2 = (span - 1) + 6;  // entries of 64 bytes
        pa = e.descriptor & 0xFFFFFFFFFFFC0ull;
        pa &= bytes_log2 >= 64 ? 0 : ~uint64_t(0) << bytes_log2;
    }
    fire(id, ns_of(e.key()), sid_of(e.key()), pa, entries);
}

void ste_allocated_t::fire_for(uint64_t id, const struct_cc_entry_t<ste_extra_t>& e) {
    std::string text;
    // Describing an entry is costly, so the text is built only when someone listens; otherwise an
    // empty string is passed.
    if (trace_event_is_active(*this)) {
        std::ostringstream os;
        e.describe(os);
        text = os.str();
    }
    fire(id, ns_of(e.key()), sid_of(e.key()), text.c_str());
}

void l1cd_allocated_t::fire_for(uint64_t id, const struct_cc_entry_t<l1cd_extra_t>& e) {
    // Bit 0 of the descriptor is its valid flag, and the mask keeps address bits 51:12. The
    // address is reported even when the entry is invalid.
    fire(id, (e.descriptor & 1) != 0, ns_of(e.key()), sid_of(e.key()), ssid_of(e.key()),
         e.descriptor & 0xFFFFFFFFFF000ull);
}

void cd_allocated_t::fire_for(uint64_t id, const struct_cc_entry_t<cd_extra_t>& e) {
    std::string text;
    if (trace_event_is_active(*this)) {
        std::ostringstream os;
        e.describe(os);
        text = os.str();
    }
    fire(id, ns_of(e.key()), sid_of(e.key()), ssid_of(e.key()), text.c_str());
}

} // namespace smmuv3
