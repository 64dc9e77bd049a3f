// The printed form of a transaction: what the entry was given, both attribute sets, the
// unpredictable summary when there is one, then what the answer rests on.
#include "smmuv2/transaction.h"

#include <ios>
#include <iomanip>

#include "pv/transaction_attributes.h"
#include "smmuv2/trace_enumerations.h"

namespace SMMU {

namespace {

// result_flags, bit by bit; 20 to 22 are hints, printed only beside an unpredictable bit.
constexpr const char* kSummaryBits[23] = {
    "bad_CBARn_st2", "nested_st2_not_marked_st2", "bad_secure_cbarn_marked_nested", "bad_xCR0", "bad_S2CRn",
    "bad_SCTLR_st2", "bad_SCTLR_st1", "bad_descriptor", "unpred_inner_alloc", "unpred_outer_alloc",
    "unpred_memattr", "unsafe_smr_multi_match", "unpred_aprot_PnU", "unpred_aprot_NS", "unpred_aprot_InD",
    "unpred_permission_fault", "unpred_shareability", "unsafe_inner", "unpred_mair_prrr_nmrr",
    "unpred_input_address_range_of_descriptor_bad", "tlu090_hint_1", "tlu090_hint_0", "inner_cacheability_forced",
};

// Linear search in which the first match wins; a value not in the list gives a printable string
// rather than null, so callers can stream the result directly.
const char* name_in(const value_list_t& list, uint32_t value) {
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.pairs[i].value == value)
            return list.pairs[i].name;
    return "<unknown>";
}

}  // namespace

pv::TransactionAttributes transaction_t::bus_attributes(uint32_t word) const {
    pv::TransactionAttributes a = original_attributes;
    a.attributeWord = word;
    return a;
}

// Writing switches the base and the fill, so both are saved here and put back at the end; the
// caller's stream keeps its format.
std::ostream& transaction_t::print(std::ostream& os) const {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << std::dec;
    switch (type_of_transaction) {
    case 0: os << (is_read ? "R " : "W "); break;
    case 1: os << (is_read ? "Read barrier " : "Write barrier "); break;
    case 2: os << (is_read ? "R (FIXED) " : "W (FIXED) "); break;
    default:
        // A kind outside 0 to 2 prints its listed name, then P or U from bit 10 of the attribute
        // word: a read with that bit set ends in "PR ".
        os << name_in(v2_value_lists::transaction_kind, type_of_transaction) << ((original_attributes.attributeWord >> 10) & 1u ? "P" : "U")
           << (is_read ? "R" : "W") << " ";
        break;
    }
    // Bit 63 marks a debug id and is stripped from the number, so 0x8000000000000005 prints as
    // trans_id_dbg:5.
    if (trans_id >> 63)
        os << "trans_id_dbg:" << (trans_id & ~(uint64_t(1) << 63));
    else
        os << "trans_id:" << trans_id;
    os << " tbu:" << tbu << " ";
    if (stream_id == 0xFFFF)
        os << "stream_id:invalid ";
    else
        os << "stream_id:" << stream_id << " ";
    // A barrier (kind 1) prints no address, range or attributes.
    if (type_of_transaction != 1) {
        if (ssd_index != 0xFFFF)
            os << "ssd_index:" << ssd_index << " ";
        // Only the address is padded, to 16 digits. The caller's fill returns before the range,
        // which is still in hex, and decimal comes back after it.
        os << (ssd_ns ? "ns" : "s") << " 0x" << std::hex << std::setw(16) << std::setfill('0') << input_address
           << std::setfill(fill) << "-[" << input_range.first << ", " << input_range.last << "]" << std::dec << "\n";
        os << " attributes:[" << original_attributes << "\n"
           << "          -> " << (mapped_attributes ? *mapped_attributes : original_attributes) << "] ";
    }
    if (unpredictable()) {
        os << " UnpredictableSummary:[ ";
        // Bits 0 to 22 index kSummaryBits, bit 23 is the read flag and the bits from 24 up the
        // state. Flags of 0x01800001 thus give bad_CBARn_st2, is_read set and the name of state 1.
        for (unsigned bit = 0; bit < 23; ++bit)
            if ((result_flags >> bit) & 1u)
                os << kSummaryBits[bit] << ":" << true << " ";
        // The state the flow handed the product's post-processing, as the result flags carry it.
        os << "is_read:" << bool((result_flags >> 23) & 1u)
           << " ts_state:" << name_in(v2_value_lists::transaction_state, result_flags >> 24) << " ]";
    }
    os << "\n";
    if (!empty())
        conditions_t::print(os);
    os.flags(flags);
    os.fill(fill);
    return os << std::flush;
}

}  // namespace SMMU
