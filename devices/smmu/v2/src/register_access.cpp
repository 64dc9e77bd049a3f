// The page decode of the SMMUv2 register file: the identification window, the global pages, the
// SSD table, the special pages, the context-bank half and what lies beyond; and the global
// register space 0 reads and writes over the shared completions. A refusal is carried in the
// record's results word and turned into the bus result once, by the entry.
#include <algorithm>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <utility>

#include "smmuv2/register_file.h"
#include "smmuv2/register_printers.h"
#include "register_members.h"
#include "vqm/printers.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
using smmuv3::register_trace_t;
namespace v2rows = smmuv3::v2;
using members::check_attributes;
using members::heard;
using members::is_non_secure;
using members::name_member;
using members::row_member;
using members::single_word;

namespace {



// A single 32-bit access: one 4-byte beat (a pair of beats is a 64-bit access).



void print_named_hex_field(std::ostream& os, const char* name, uint64_t v) {
    // The value is cut to its low 32 bits before it is printed.
    os << name << ":";
    smmuv3::print_plain_hex_with_width(os, uint32_t(v), 8);
}

std::ostream& print_all_word(std::ostream& os, const char* name, uint64_t value) {
    os << name << ":[ ";
    print_All_field(os, uint32_t(value));
    return os << " ]";
}

// Builds a member that has a printer and the v2 mark but no register behind it, so that
// pseudo-registers can go through the same trace calls as real ones.
register_member_t printer_member(std::ostream& (*p)(std::ostream&, uint64_t)) {
    register_member_t m;
    m.slot.printer = p;
    m.v2 = true;
    return m;
}


std::ostream& hex16(std::ostream& os, uint64_t v) {
    // The base and the fill are put back to decimal and blank afterwards, because both would
    // otherwise stick to the stream and change the caller's next output. The value 0x1000 comes
    // out as 0x0000000000001000.
    return os << "0x" << std::hex << std::setw(16) << std::setfill('0') << v << std::dec << std::setfill(' ');
}

// Read or write, the record's direction.
template <class Tx>
constexpr bool reading() {
    return std::is_same_v<Tx, pv::ReadTransaction>;
}

}  // namespace

namespace {
const register_member_t& id_word_member() {
    // Built on the first call and shared by the later ones, so that tracing an access does not
    // build the member anew.
    static const register_member_t m = printer_member(print_SMMU_PERIPHERAL_OR_COMPONENT_ID);
    return m;
}
const register_member_t& out_of_range_member() {
    static const register_member_t m = name_member("SMMU_OUT_OF_RANGE");
    return m;
}
}  // namespace

void trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_read(register_access_t& a, uint64_t value, bool report) {
    report_disallowed_read(a, id_word_member(), value, report);
}
void trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_write(const register_access_t& a, uint64_t value, bool report) {
    report_disallowed_write(a, id_word_member(), value, report);
}
void trace_SMMU_OUT_OF_RANGE_read(register_access_t& a, uint64_t value, bool report) {
    report_disallowed_read(a, out_of_range_member(), value, report);
}
void trace_SMMU_OUT_OF_RANGE_write(const register_access_t& a, uint64_t value, bool report) {
    report_disallowed_write(a, out_of_range_member(), value, report);
}

std::ostream& print_SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t v) {
    return print_all_word(os, "SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS", v);
}
std::ostream& print_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t v) {
    return print_all_word(os, "SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS", v);
}
std::ostream& print_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t v) {
    return print_all_word(os, "SMMU_GID_IMP_DEF_DISALLOWED_ACCESS", v);
}
std::ostream& print_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t v) {
    return print_all_word(os, "SMMU_PM_IMP_DEF_DISALLOWED_ACCESS", v);
}
std::ostream& print_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t v) {
    return print_all_word(os, "SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS", v);
}
std::ostream& print_SMMU_UNIMPLEMENTED_PERFORMANCE(std::ostream& os, uint64_t v) {
    os << "SMMU_UNIMPLEMENTED_PERFORMANCE:[ ";
    // This pseudo-register shows one named field in place of the whole-word form that the
    // disallowed-access printers use.
    print_named_hex_field(os, "Dummy", v);
    return os << " ]";
}

// ---- the accessor's sources ----

bool register_file_t::accessor_sink_t::active(register_trace_t t) const {
    register_accessor_t& a = accessor_;
    // Lets a caller skip building text for an event that is not active:
    // complete_out_of_range_write asks here before it formats its warning. A kind not listed
    // counts as inactive, and fire ignores it likewise.
    switch (t) {
    case register_trace_t::read_string: return heard(a.register_read_string);
    case register_trace_t::disallowed_read_string: return heard(a.register_disallowed_read_string);
    case register_trace_t::write_string: return heard(a.register_write_string);
    case register_trace_t::disallowed_write_string: return heard(a.register_disallowed_write_string);
    case register_trace_t::read_reserved: return heard(a.register_read_reserved);
    case register_trace_t::write_reserved: return heard(a.register_write_reserved);
    case register_trace_t::warning: return a.warning_reg_after_doesnt_match_written_value.enabled();
    default: return false;
    }
}

void register_file_t::accessor_sink_t::fire(register_trace_t t, const std::string& text) {
    register_accessor_t& a = accessor_;
    switch (t) {
    case register_trace_t::read_string: fire_trace_event_cstr(a.register_read_string, text.c_str()); break;
    case register_trace_t::disallowed_read_string:
        fire_trace_event_cstr(a.register_disallowed_read_string, text.c_str());
        break;
    case register_trace_t::write_string: fire_trace_event_cstr(a.register_write_string, text.c_str()); break;
    case register_trace_t::disallowed_write_string:
        fire_trace_event_cstr(a.register_disallowed_write_string, text.c_str());
        break;
    case register_trace_t::read_reserved: fire_trace_event_cstr(a.register_read_reserved, text.c_str()); break;
    case register_trace_t::write_reserved: fire_trace_event_cstr(a.register_write_reserved, text.c_str()); break;
    // The warning goes out through the stream form and needs the flush to end the event; the other
    // kinds are fired in one call with the whole text.
    case register_trace_t::warning:
        a.warning_reg_after_doesnt_match_written_value << text;
        a.warning_reg_after_doesnt_match_written_value.flush();
        break;
    default: break;
    }
}

std::size_t register_file_t::accessor_sink_t::capacity(register_trace_t t) const {
    // Reserved writes hold 400 characters, warnings have no limit, and the other kinds hold 600.
    if (t == register_trace_t::write_reserved)
        return 400;
    return t == register_trace_t::warning ? std::string::npos : 600;
}

// ---- shared pieces ----

bool register_file_t::secure_access(const pv::TransactionBase& tx) const { return ses_ && !is_non_secure(tx); }


// SMMU_SCR1.GASRAE locks non-secure accesses out of the register file.
bool register_file_t::check_gasrae(access_t& a) {
    // The lock-out needs all three conditions: ses_ set, a non-secure access and bit 24 of the
    // register set. If one of them is missing the access passes and its results stay untouched.
    if (!ses_ || !is_non_secure(*a.transaction) || !(SMMU_sCR1.value() & (1u << 24)))
        return true;
    fire_denied_access_due_to_smmu_scr1_gasrae(denied_access_due_to_smmu_scr1_gasrae, a.transaction->getAddress());
    // The denial goes into the results whatever the implementation says; its answer only decides
    // whether is_faulting is added. The caller must stop when this returns false and let the entry
    // turn the results into the bus answer.
    a.results |= 0x41000000u | (implementation_->gasrae_denial_faults() ? results::is_faulting : 0u);
    return false;
}

// The implementation-defined access check of an area: 1 a configuration fault, 0 ignored. The
// refusal is traced as the area's pseudo-register with the value 0.
bool register_file_t::check_imp_def_access(bool is_debug, access_t& a, imp_def_if::access_check_t check,
                                           const char* pseudo_register) {
    a.debug = is_debug;
    const pv::TransactionBase& t = *a.transaction;
    // Every area's check hears of cache maintenance (bit 19) and the operation itself.
    const ACE::ace_operation_t op =
        ACE::adjustOperationForDomain(t.record() ? t.record()->aceOperation : ACE::Default,
                                      t.getAttributes() ? *t.getAttributes() : pv::TransactionAttributes());
    const bool maintenance = op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid;
    // Bit 19 is cleared first and then set from the adjusted operation alone, so that whatever
    // check_attributes left in it does not reach the check.
    const uint32_t attributes =
        (check_attributes(t, a.debug) & ~(1u << 19)) | (maintenance ? 1u << 19 : 0u);
    // An answer kept in area_answer_ is used up by the exchange, which puts -1 back. It therefore
    // serves this one access, and the next one asks the implementation again.
    const unsigned operation = unsigned(op);
    // The quick read path may have asked already for this access.
    const unsigned answer = area_answer_ >= 0 ? unsigned(std::exchange(area_answer_, -1))
                                              : (implementation_->*check)(uint32_t(t.getAddress() & 0xFFF),
                                                                          attributes, operation);
    // Answers of 2 and above let the access through. Only 0 and 1 go on to be reported and
    // recorded.
    if (answer > 1)
        return true;
    // The text is built only when the event is heard, but the results below are set either way, so
    // listening does not change the outcome of the access.
    if (heard(denied_access_due_to_imp_def_reason)) {
        std::ostringstream os;
        os << (answer == 1 ? "Config fault: " : "Ignored: ");
        print_all_word(os, pseudo_register, 0);
        std::string text = os.str();
        if (text.size() > 199)
            text.resize(199);  // the field's capacity
        fire_denied_access_due_to_imp_def_reason(denied_access_due_to_imp_def_reason, t.getAddress(), text.c_str());
    }
    // Answer 1 gives the same value for reads and writes, with the faulting bit set. Answer 0
    // leaves that bit clear and differs by direction, so an ignored access still ends with OK on
    // the bus.
    a.results |= answer == 1 ? 0xC2000000u : (a.is_read ? 0x40000001u : 0x40000002u);
    return false;
}

pv::Tx_Result register_file_t::convert_refusal(access_t& a, bool is_read, bool from_window) {
    // The data is filled before the result is chosen, so a read that ends in a fault has defined
    // bytes as well. The identification window gives zeros even when the results ask for ones.
    if (is_read)
        smmuv3::fill_read_data(*a.transaction, !from_window && (a.results & results::read_as_one) ? 0xFF : 0);
    const bool faulting = a.results & results::is_faulting;
    // Debug accesses return here and so do not report a configuration fault: a faulting one gets
    // ABORT, any other refusal OK.
    if (a.debug)
        return faulting ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    // A normal access needs both bits to be reported as a fault. With is_faulting alone it falls
    // through and answers OK.
    if (faulting && (a.results & results::force_fault)) {
        pv::Tx_Result r = pv::Tx_Result::OK;
        return report_configuration_access_fault(r, *a.transaction, is_read, false);
    }
    return pv::Tx_Result::OK;
}

// ---- the entries ----

namespace {
// The record of one access, every option clear.
template <class Tx>
register_access_t record_of(Tx& tx, bool debug) {
    register_access_t a;
    a.transaction = &tx;
    a.is_read = reading<Tx>();
    // The access starts out unchecked; the page handlers set this once their access checks have
    // passed.
    a.access_checked = false;
    a.debug = debug;
    return a;
}
}  // namespace

pv::Tx_Result register_file_t::read_register(bool debug, pv::ReadTransaction& tx, uint16_t& bank,
                                             const access_callback_t* on_access) {
    access_t a = record_of(tx, debug);
    // The sink and the callback are set before the decode, so every path below finds them in the
    // record. The callback's arguments are copied, and the record does not refer to the caller's
    // array.
    a.sink = &sink_;  // the register's own operations report through the accessor
    if (on_access) {
        a.on_access = on_access->call;
        std::copy(std::begin(on_access->args), std::end(on_access->args), a.callback_args);
    }
    // Unsigned arithmetic: an address below the base wraps to a very large offset, so it fails the
    // range tests below as one beyond the end does.
    const uint64_t rel = tx.getAddress() - smmu_base_;
    // One comparison covers both ends of the window, since an offset below its start wraps to a
    // large number. The window is tested before the pages and so takes precedence over a page that
    // contains it.
    if (rel - id_window_offset < 4 * uint64_t(id_window.size()))
        return id_window_access(a, true);
    const uint64_t global = page_size_ * num_pages_;
    if (rel < global) {
        // The page size is 4 or 64 KiB: a shift, not a division, on every access.
        const uint64_t page = rel >> (page_size_ == 4096 ? 12 : 16);
        // Keeps the offset within the page, rounded down to a word. With 64 KiB pages, 0x10006 is
        // page 1 and offset 4; the alignment checks have to use the transaction's own address, as
        // the low bits are lost here.
        a.offset = uint32_t(rel & (page_size_ - 1) & ~uint64_t(3));
        a.offset_valid = true;
        pv::Tx_Result r = pv::Tx_Result::OK;
        try {
            switch (page) {
            case 0: r = read_gr0(a); break;
            case 1: r = read_gr1_register(a); break;
            case 2: r = read_imp_def_space_register(a); break;
            case 3: r = read_performance_space_register(a); break;
            case 4: r = read_ssd_index_table(a); break;
            default:  // pages 5 to NUMPAGE - 1: zeros, no record, no line
                smmuv3::fill_read_data(tx, 0);
                return pv::Tx_Result::OK;
            }
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
            a.results = refused.results();  // the completion traced it; the entry answers it
        }
        // A refusal wins over r, which is still OK when a handler returned early or a completion
        // threw.
        return results::refused(a.results) ? convert_refusal(a, true, false) : r;
    }
    if (rel < 2 * global) {
        // The second half holds one context bank per page, and bank is written only here. With 4
        // KiB pages and 16 global pages the half starts at 0x10000, so 0x12000 is bank 2.
        bank = uint16_t((rel - global) >> (page_size_ == 4096 ? 12 : 16));
        try {
            return read_context_bank_register(a, bank);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
            a.results = refused.results();
            // Refused bank reads have their own ending and do not pass through convert_refusal as
            // the global pages do.
            return abandon_bank_access(a);
        }
    }
    return out_of_range(a, true);
}

pv::Tx_Result register_file_t::write_register(bool debug, pv::WriteTransaction& tx, uint16_t& bank,
                                               const access_callback_t* on_access) {
    access_t a = record_of(tx, debug);
    a.sink = &sink_;  // the register's own operations report through the accessor
    if (on_access) {
        a.on_access = on_access->call;
        std::copy(std::begin(on_access->args), std::end(on_access->args), a.callback_args);
    }
    const uint64_t rel = tx.getAddress() - smmu_base_;
    if (rel - id_window_offset < 4 * uint64_t(id_window.size()))
        return id_window_access(a, false);
    // The decode is the same as for reads and has to stay in step with it, or a register would be
    // read at one address and written at another.
    const uint64_t global = page_size_ * num_pages_;
    if (rel < global) {
        const uint64_t page = rel >> (page_size_ == 4096 ? 12 : 16);
        a.offset = uint32_t(rel & (page_size_ - 1) & ~uint64_t(3));
        a.offset_valid = true;
        pv::Tx_Result r = pv::Tx_Result::OK;
        switch (page) {
        case 0: r = write_gr0_register(a); break;
        case 1: r = write_gr1_register(a); break;
        case 2: r = write_imp_def_page(a); break;
        case 3: r = write_pm_page(a); break;
        case 4: r = write_ssd_index_table(a); break;
        // Writes to page 5 and above are dropped and answer OK, without a trace line.
        default: return pv::Tx_Result::OK;
        }
        // The write handlers of the global pages leave a refusal in the results and return OK, so
        // the results have to be looked at before r is used.
        return results::refused(a.results) ? convert_refusal(a, false, false) : r;
    }
    if (rel < 2 * global) {
        bank = uint16_t((rel - global) >> (page_size_ == 4096 ? 12 : 16));
        return write_context_bank(a, bank);
    }
    return out_of_range(a, false);
}

bool register_file_t::check_id_window_read_access(bool is_debug, access_t& a) {
    return check_id_window_access(is_debug, a);
}

bool register_file_t::check_id_window_write_access(bool is_debug, access_t& a) {
    return check_id_window_access(is_debug, a);
}

bool register_file_t::check_id_window_access(bool is_debug, access_t& a) {
    a.debug = is_debug;
    // The refusal is traced in this function, so id_window_access only has to convert it. The data
    // a refused read returns is filled by convert_refusal.
    if (check_imp_def_access(a.debug, a, &imp_def_if::check_gr0_access, "SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS"))
        return true;
    // The refusal is reported as the pseudo-register with the value 0.
    trace_v2_register_refusal(sink_, a, printer_member(print_SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS).slot, 0, true);
    return false;
}

// The peripheral and component identification words: read-only, single 32-bit accesses.
pv::Tx_Result register_file_t::id_window_access(access_t& a, bool is_read) {
    pv::TransactionBase& t = *a.transaction;
    // Only architecture version 7 applies the lock-out to this window; for other versions the area
    // check alone decides.
    if (architecture_version_ == 7 && !check_gasrae(a))
        return convert_refusal(a, is_read, true);
    if (!(is_read ? check_id_window_read_access(a.debug, a) : check_id_window_write_access(a.debug, a)))
        return convert_refusal(a, is_read, true);
    a.access_checked = true;
    a.offset = uint32_t(t.getAddress() & 0xFFC);
    a.offset_valid = true;
    // The window lies inside one 4 KiB block (configuration refuses any other), so the index is
    // below the table's size; it is bounded again here.
    const uint32_t index = (uint32_t(t.getAddress() & 0xFFC) - uint32_t(id_window_offset & 0xFFF)) >> 2;
    // Stands in for the table when the index is out of bounds, so the reference below always has a
    // word to bind to and such an index reads as zero.
    uint32_t none = 0;
    uint32_t& word = index < id_window.size() ? id_window[index] : none;
    register_member_t m = printer_member(print_SMMU_PERIPHERAL_OR_COMPONENT_ID);
    // The size is tested before the direction: an access of the wrong size gets the faulting bit
    // for reads and writes alike, while a write of the right size is refused without it.
    if (!single_word(t))
        a.results |= is_read ? 0xC4000000u : 0xCC000002u;
    else if (!is_read)
        a.results |= 0x48000002u;
    // The line shows the word the window holds, though a refused read returns zeros. Writes always
    // end here, so the table is never changed through this function.
    if (results::refused(a.results)) {
        if (is_read) {
            smmuv3::fill_read_data(t, 0);
            trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_read(a, word);
        } else {
            trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_write(a, word);
        }
        return convert_refusal(a, is_read, true);
    }
    return smmuv3::finish_register_read_on(sink_, a, m, word);
}

// Beyond the register file: tolerated it reads zero and writes nothing; otherwise the base address
// is reported once on the error stream and the access answers DECODEABORT.
pv::Tx_Result register_file_t::out_of_range(access_t& a, bool is_read) {
    pv::TransactionBase& t = *a.transaction;
    const uint64_t address = t.getAddress();
    if (implementation_->reject_out_of_range_access(address, address - smmu_base_)) {
        if (is_read)
            smmuv3::fill_read_data(t, 0);
        std::ostream& os = get_streams().error_stream();
        hex16(os << "SMMU: has been configured with SMMU_BASE = ", smmu_base_) << "\n";
        hex16(os << "      However, has received a transaction for address = ", address) << "\n";
        os << "      This means that the decoder for the bus transaction entering the\n"
           << "      the SMMU register file is not present addresses in the right range.\n";
        os.flush();
        return pv::Tx_Result::DECODEABORT;
    }
    // Set only for the trace, so that the access is reported as refused. The entry returns this
    // function's result directly and does not convert these bits.
    a.results = is_read ? 0x40000001u : 0x40000002u;
    if (is_read) {
        smmuv3::fill_read_data(t, 0);
        trace_SMMU_OUT_OF_RANGE_read(a, 0);
    } else {
        trace_SMMU_OUT_OF_RANGE_write(a, 0);
    }
    return pv::Tx_Result::OK;
}

uint32_t& register_file_t::complete_out_of_range_write(uint32_t& status, access_t& a, uint32_t* cell, bool trace) {
    const register_member_t m = name_member("SMMU_OUT_OF_RANGE");
    const auto done = [&]() -> uint32_t& {
        // The status is 2 for a faulting access and 1 otherwise, whether it was refused or
        // completed.
        status = (a.results & results::is_faulting) ? 2u : 1u;
        return status;
    };
    // A refused write leaves the cell as it was and is at most traced; the clearing and the
    // callback further down are not reached.
    if (results::refused(a.results)) {
        if (trace)
            trace_v2_register_write(sink_, a, m.slot, *cell, true);
        return done();
    }
    pv::TransactionBase& t = *a.transaction;
    // Moves the data to its place in the word. A two-byte write of 0x1234 at an address ending in
    // 2 has lane 16, so w becomes 0xFFFF0000 and d 0x12340000.
    const unsigned lane = unsigned(t.getAddress() & 3) * 8;
    const uint64_t lanes = smmuv3::access_lane_mask(a, true);
    const uint64_t raw = smmuv3::load_write_data_value(a);
    uint64_t w = lanes << lane;
    uint64_t d = (raw & lanes) << lane;
    a.write_performed = true;
    uint64_t mk = w & 0xFFFFFFFFu & ~(a.override_mask | a.write_exclude_mask);
    // The upper half counts as written with zeros: its mask bits are set and its data bits
    // cleared.
    if (a.zero_upper) {
        mk |= 0xFFFFFFFF00000000ull;
        w |= 0xFFFFFFFF00000000ull;
        d &= 0xFFFFFFFFu;
    }
    // Only the bits written as one count, and they write zero. With d 0x5 under a mask of 0xFF, mk
    // becomes 0x5 and d becomes 0. The masks must be narrowed before d is cleared, or they would
    // end up empty.
    if (a.write_one_to_clear) {
        mk &= d;
        w &= d;
        d = 0;
    }
    // Here too only the bits written as one count, but d keeps them.
    if (a.write_one_to_set) {
        mk &= d;
        w &= d;
    }
    a.write_mask = mk;
    // Kept before the cell is cleared, because the report further down shows the prior value.
    const uint32_t prior = *cell;
    *cell = 0;  // whatever was written
    // Warns when a written bit differs from the value forced on it. With an override mask of 0xF0
    // and an override value of 0, writing 0x30 warns and writing 0x03 does not.
    if (trace && !a.no_ignore_check && ((a.override_value ^ d) & a.override_mask & w & 0xFFFFFFFFu) &&
        sink_.active(register_trace_t::warning)) {
        std::ostringstream os;
        os << "Some bits of the value written are ignored:-\n    write value : ";
        ::print_masked_hex_u64(os, ::MaskedHex64{d, mk});
        os << "\n";
        if (a.ignored_reason)
            os << "because:-\n    " << a.ignored_reason;
        os << "\n";
        sink_.fire(register_trace_t::warning, os.str());
    }
    // "Prior value: " when the write had any bit in its lanes; the line; nothing without `trace`.
    smmuv3::report_register_write(sink_, a, m, prior, d, w, 0, trace);
    if (a.on_access) {
        // The callback works on a 64-bit copy. What it leaves there is cut to 32 bits and stored,
        // so it can give the cell a value other than zero.
        uint64_t word = *cell;
        smmuv3::call_completion_on(a, word);
        *cell = uint32_t(word);
    }
    return done();
}

// Pages 1 to 3: the area's access check, then page 1 (the banks' registers, served with the
// context banks) reads zero and takes no write; the implementation-defined and performance pages
// hold no state: they read zero and a write is reported on a register that stays 0.
pv::Tx_Result register_file_t::read_gr1(access_t& a) {
    return special_page(a, imp_def_if::gr1_area, "SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS");
}
pv::Tx_Result register_file_t::write_gr1(access_t& a) {
    return special_page(a, imp_def_if::gr1_area, "SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS");
}
pv::Tx_Result register_file_t::read_imp_def_page(access_t& a) {
    return special_page(a, imp_def_if::imp_def_area, "SMMU_GID_IMP_DEF_DISALLOWED_ACCESS");
}
pv::Tx_Result register_file_t::write_imp_def_page(access_t& a) {
    return special_page(a, imp_def_if::imp_def_area, "SMMU_GID_IMP_DEF_DISALLOWED_ACCESS");
}
pv::Tx_Result register_file_t::read_pm_page(access_t& a) {
    return special_page(a, imp_def_if::pm_area, "SMMU_PM_IMP_DEF_DISALLOWED_ACCESS");
}
pv::Tx_Result register_file_t::write_pm_page(access_t& a) {
    return special_page(a, imp_def_if::pm_area, "SMMU_PM_IMP_DEF_DISALLOWED_ACCESS");
}

pv::Tx_Result register_file_t::special_page(access_t& a, imp_def_if::register_area_t area, const char* pseudo) {
    std::ostream& (*printer)(std::ostream&, uint64_t) = area == imp_def_if::gr1_area  ? print_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS
                                                         : area == imp_def_if::pm_area ? print_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS
                                                                                       : print_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS;
    // The write side has its own name for the same lock-out.
    auto gasrae = [&] { return a.is_read ? check_gasrae(a) : check_gasrae_for_write(a); };
    // The first and the performance page test the lock-out before the area check. The
    // implementation-defined page runs its area check first and tests the lock-out after it, and
    // only if the implementation says that the page is covered. OK is returned in each case
    // because the entry converts the refusal held in the results.
    if (area != imp_def_if::imp_def_area && !gasrae())
        return pv::Tx_Result::OK;
    if (!check_imp_def_access(a.debug, a, imp_def_if::area_check(area), pseudo)) {
        if (a.is_read)
            trace_v2_register_read(sink_, a, printer_member(printer).slot, 0, true);
        else if (area == imp_def_if::gr1_area)
            trace_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
        else if (area == imp_def_if::pm_area)
            trace_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
        else
            trace_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
        return pv::Tx_Result::OK;
    }
    if (area == imp_def_if::imp_def_area && implementation_->gasrae_covers_imp_def_page() && !gasrae())
        return pv::Tx_Result::OK;
    if (area == imp_def_if::gr1_area)
        return gr1_access(a);
    // Set only once both checks have passed; page 1 has left for gr1_access before this point.
    a.access_checked = true;
    const register_member_t m =
        area == imp_def_if::imp_def_area ? name_member("SMMU_IMP_DEF_SPACE") : printer_member(print_SMMU_UNIMPLEMENTED_PERFORMANCE);
    if (a.is_read)
        return smmuv3::finish_register_read(sink_, a, m, 0);
    // The storage lives for this call only, so nothing written to these pages lasts.
    smmuv3::register_storage_t zero{32};
    if (area == imp_def_if::imp_def_area)
        zero.set_valid(0);  // stays 0 whatever is written
    return smmuv3::finish_register_write(sink_, a, m, zero);
}

// ---- the SSD index table (page 4) ----

bool register_file_t::check_ssd_read_access(bool is_debug, access_t& a) {
    a.debug = is_debug;
    if (check_imp_def_access(a.debug, a, &imp_def_if::check_ssd_access, "SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS"))
        return true;
    trace_v2_register_read(sink_, a, printer_member(print_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS).slot, 0, true);
    return false;
}

pv::Tx_Result register_file_t::read_ssd_index_table(access_t& a) {
    pv::TransactionBase& t = *a.transaction;
    // The two checks run in this order and the second is skipped when the first refuses, so a
    // locked-out access never reaches the implementation's area check.
    if (!check_gasrae(a) || !check_ssd_read_access(a.debug, a))
        return pv::Tx_Result::OK;
    a.access_checked = true;
    const bool v7 = architecture_version_ == 7;
    // This page reads a size without lanes (16 bytes, or none) as zero, where the register
    // completion stores nothing for it.
    const auto complete = [&](const register_member_t& m, uint64_t value) {
        if (!results::refused(a.results) && !smmuv3::access_lane_mask(a, true))
            smmuv3::fill_read_data(t, 0);
        return smmuv3::finish_register_read(sink_, a, m, value);
    };
    if (!ssdr.word_count()) {
        // No table: zeros on version 7, ones on a single word after.
        const register_member_t m = name_member("SMMU_SSD_INDEX_TABLE_DOESNT_EXIST");
        if (!v7 && !single_word(t))
            a.results |= 0x44000000u;
        // The value is zero on version 7 and all ones otherwise. The results are cleared
        // afterwards so that read_register does not convert a refusal that has already been
        // answered.
        const pv::Tx_Result r = complete(m, v7 ? 0 : 0xFFFFFFFFu);
        if (results::refused(a.results))
            a.results = 0;  // answered here: OK with zeros
        return r;
    }
    // One table word per four bytes of offset: offset 0x10 is word 4.
    const unsigned n = unsigned(a.offset >> 2);
    // Tested before the security check, so secure and non-secure reads get the same answer here.
    // The count of trailing zeros is the number of index bits when the index count is a power of
    // two: 1024 gives 10.
    if (n >= ssdr.word_count())  // beyond the table: the product's answer, for either world
        return complete(row_member(v2rows::kSMMU_SSDRn),
                        implementation_->read_ssd_beyond_table(n, t, unsigned(__builtin_ctz(ssdr.index_count()))));
    // With ses_ clear, secure_access is false for every access, so the table is then refused to
    // all readers. Version 7 reads zeros, the others ones.
    if (!secure_access(t))
        a.results |= v7 ? 0x60000000u : 0x60000020u;  // the entry fills zeros or ones
    // The word itself: a caller's callback gets it.
    if (!results::refused(a.results) && !smmuv3::access_lane_mask(a, true))
        smmuv3::fill_read_data(t, 0);
    return read_through_holder(a, row_member(v2rows::kSMMU_SSDRn), ssdr.entry(n).value);
}

pv::Tx_Result register_file_t::write_SMMU_SSD_INDEX_TABLE_DOESNT_EXIST_value(pv::Tx_Result& result, access_t& a,
                                                                             uint32_t word, bool report) {
    // Nothing is stored: the attempt is traced with the word given, and the answer is OK whatever
    // the results hold. The caller clears the results itself.
    trace_v2_register_write(sink_, a, name_member("SMMU_SSD_INDEX_TABLE_DOESNT_EXIST").slot, word, report);
    result = pv::Tx_Result::OK;
    return result;
}

pv::Tx_Result register_file_t::write_SMMU_SSD_INDEX_ENTRY_DOESNT_EXIST_value(pv::Tx_Result& result, access_t& a,
                                                                             uint32_t word, bool report) {
    trace_v2_register_write(sink_, a, name_member("SMMU_SSD_INDEX_ENTRY_DOESNT_EXIST").slot, word, report);
    result = pv::Tx_Result::OK;
    return result;
}

pv::Tx_Result register_file_t::write_ssd_index_table(access_t& a) {
    pv::TransactionBase& t = *a.transaction;
    // The same order as for reads: the lock-out first, then the area check. Both return OK and
    // leave the refusal in the results for write_register to convert.
    if (!check_gasrae_for_write(a))
        return pv::Tx_Result::OK;
    if (!check_imp_def_access(a.debug, a, &imp_def_if::check_ssd_access, "SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS")) {
        trace_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
        return pv::Tx_Result::OK;
    }
    a.access_checked = true;
    if (!ssdr.word_count()) {
        a.results |= 0x48000002u;
        // Apart from version 7, a write that is not a single 32-bit word gets further refusal
        // bits, which only the trace sees, as the results are cleared below.
        if (architecture_version_ != 7 && !single_word(t))
            a.results |= 0x44000000u;
        pv::Tx_Result r;
        write_SMMU_SSD_INDEX_TABLE_DOESNT_EXIST_value(r, a, architecture_version_ == 7 ? 0 : 0xFFFFFFFFu, true);
        a.results = 0;  // answered here
        return pv::Tx_Result::OK;
    }
    const unsigned n = unsigned(a.offset >> 2);
    // As for reads, an index beyond the table is settled before the security check, so both worlds
    // get the same answer.
    if (n >= ssdr.word_count()) {
        a.results |= 0x48000002u;
        pv::Tx_Result r;
        write_SMMU_SSD_INDEX_ENTRY_DOESNT_EXIST_value(r, a, 0, true);
        a.results = 0;
        return pv::Tx_Result::OK;
    }
    if (!secure_access(t)) {
        // The line shows the word the table holds, which stays as it is. These results are not
        // cleared, unlike in the two cases above, so write_register still converts them.
        a.results |= 0x60000000u;
        trace_SMMU_SSDRn_write(a, ssdr.read_word(n));
        return pv::Tx_Result::OK;
    }
    // The value write on a copy, then the implementation's fixed bits and the word's condition.
    smmuv3::register_storage_t copy{32};
    // The copy starts from the present word, so what the value write leaves alone goes back
    // unchanged. It is loaded silently, because this is no write by the caller.
    copy.set_silently(ssdr.read_word(n));
    pv::Tx_Result r = pv::Tx_Result::OK;
    write_SMMU_SSDRn_value(r, a, copy);
    ssdr.write_word(n, uint32_t(copy.get()));
    return r;
}

}  // namespace SMMU
