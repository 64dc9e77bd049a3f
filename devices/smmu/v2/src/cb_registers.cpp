// A context bank's page, register by register: each operation the access-report shape over its
// register's member as the page's dispatch shows it; the lines go to the record's sink.
#include "smmuv2/cb_registers.h"

#include <stdexcept>

#include "smmuv2/register_file.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
namespace v2rows = smmuv3::v2;
namespace layouts = smmuv3::v2_layouts;

namespace {

// Rows of the layouts table get members of their own here, for registers whose reports do not come
// from cb_register_member. The array is filled once, on the first call, and is const from then on,
// so a returned reference stays good for the rest of the run.
const register_member_t& layout_member(layouts::row r) {
    static const struct members_t {
        register_member_t m[layouts::kRows];
        members_t() {
            for (std::size_t i = 0; i < layouts::kRows; ++i) {
                // The slot points at the table's row and does not copy it, while the width is
                // copied. The table's rows must therefore stay where they are for as long as these
                // members are used.
                m[i].slot.row = &layouts::table().rows[i];
                m[i].width = layouts::table().rows[i].width;
                m[i].v2 = true;
            }
        }
    } all;
    // There is no range check: r must be below kRows.
    return all.m[r];
}

// A refused write's report; SMMU_CBn_TLBSTATUS, read-only, is heard as a plain write line showing
// SACTIVE.
void report_bank_write(const register_access_t& a, const register_member_t& m, uint64_t value, bool report) {
    // The test is on the member's address, not its contents. It holds only while
    // cb_register_member hands back the same object for the row on each call; a copy of the member
    // passed in here would fall through to the refused report.
    if (&m == &cb_register_member(v2rows::kSMMU_CBn_TLBSTATUS)) {
        if (report)
            smmuv3::trace_register_value(smmuv3::sink_of(a), a, m.slot, value);
        // The return is taken with report false too, so a silent write to this register does
        // nothing at all.
        return;
    }
    // The flag is passed on, not tested here, so report_disallowed_write is called for silent
    // writes as well.
    report_disallowed_write(a, m, value, report);
}

// R only forms the function names, while MEMBER is the expression that finds the member, evaluated
// again at each call. Keeping the two apart lets a name without a row of its own borrow one:
// trace_SMMU_CBn_TLBIVA_32_write reports through the kSMMU_CBn_TLBIVA row.
#define VP_SMMU_V2_CB_DEFINE(R, MEMBER)                                                                     \
    void trace_##R##_write(const register_access_t& a, uint64_t value, bool report) {                      \
        report_bank_write(a, MEMBER, value, report);                                                        \
    }                                                                                                       \
    pv::Tx_Result write_##R##_value(pv::Tx_Result& result, register_access_t& a,                           \
                                    smmuv3::register_storage_t& reg, bool report) {                         \
        return write_register_value(result, a, MEMBER, reg, report);                                        \
    }                                                                                                       \
    void report_register_read_##R(const register_access_t& a, uint64_t value) {                            \
        report_register_read(a, MEMBER, value);                                                             \
    }                                                                                                       \
    void print_##R##_differences(std::ostream& os, uint64_t first, uint64_t second) {                      \
        smmuv3::print_difference_entries(os, MEMBER, first, second);                                        \
    }

}  // namespace

// The row constant is pasted from the register's name, so a name added to the list needs a
// matching k-prefixed constant in v2rows or the expansion does not compile.
#define VP_SMMU_V2_CB_OPERATIONS(R) VP_SMMU_V2_CB_DEFINE(R, cb_register_member(v2rows::k##R))
VP_SMMU_V2_CB_REGISTERS(VP_SMMU_V2_CB_OPERATIONS)
#undef VP_SMMU_V2_CB_OPERATIONS
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_TLBIVA_32, cb_register_member(v2rows::kSMMU_CBn_TLBIVA))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_TLBIVAAL_32, cb_register_member(v2rows::kSMMU_CBn_TLBIVAA))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_UNIMPLEMENTED_PERFORMANCE, cb_register_member(v2rows::kSMMU_CBn_PERFORMANCE_MONITOR))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS, layout_member(layouts::kSMMU_CBn_IMP_DEF_DISALLOWED_ACCESS))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_IGNORED, layout_member(layouts::kSMMU_CBn_IGNORED))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_TLBInvalidate_BadAddress_32, layout_member(layouts::kSMMU_CBn_TLBInvalidate_BadAddress_32))
VP_SMMU_V2_CB_DEFINE(SMMU_CBn_TLBInvalidate_BadAddress_64, layout_member(layouts::kSMMU_CBn_TLBInvalidate_BadAddress_64))
#undef VP_SMMU_V2_CB_DEFINE

namespace {
// The word's register of the pair: bit 3 of the offset is SMMU_CBn_TTBR1's.
const register_member_t& ttbr_member(const register_access_t& a) {
    // Bit 2, the upper half of a register, plays no part: offsets 0x20 and 0x24 both give TTBR0,
    // 0x28 and 0x2C both give TTBR1.
    return cb_register_member((a.offset & 8) ? v2rows::kSMMU_CBn_TTBR1 : v2rows::kSMMU_CBn_TTBR0);
}
}  // namespace

void trace_SMMU_CBn_TTBR_write(const register_access_t& a, uint64_t value, bool report) {
    report_disallowed_write(a, ttbr_member(a), value, report);
}

// The member is picked from a.offset at the time of the call, so the offset must still be that of
// the access being written.
pv::Tx_Result write_SMMU_CBn_TTBR_value(pv::Tx_Result& result, register_access_t& a,
                                        smmuv3::register_storage_t& reg, bool report) {
    return write_register_value(result, a, ttbr_member(a), reg, report);
}

void trace_v2_register_write_unpredictable(const register_access_t& a, bool report) {
    report_disallowed_write(a, cb_register_member(v2rows::kUnpredictable), 0, report);
}

void trace_v2_register_read_unpredictable(register_access_t& a, bool report) {
    report_disallowed_read(a, cb_register_member(v2rows::kUnpredictable), 0, report);
}

void trace_read_SMMU_CBn_TLBIIPAS2_BadAddress(register_access_t& a, uint64_t value, bool report) {
    report_disallowed_read(a, cb_register_member(v2rows::kSMMU_CBn_TLBIIPAS2_BadAddress), value, report);
}

void trace_read_SMMU_CBn_TLBIIPAS2L_BadAddress(register_access_t& a, uint64_t value, bool report) {
    report_disallowed_read(a, cb_register_member(v2rows::kSMMU_CBn_TLBIIPAS2L_BadAddress), value, report);
}

// Never returns normally. The line has to come first, as nothing after the throw runs, and the
// exception is built from the access's results.
void throw_after_ignored_write_trace(register_access_t& a, bool report) {
    trace_SMMU_CBn_IGNORED_write(a, 0, report);
    throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
}

void throw_after_tlbstatus_write_trace(register_access_t& a, uint32_t sactive) {
    // Only bit 0 is shown: a value of 3 is reported as 1, and 2 as 0.
    trace_SMMU_CBn_TLBSTATUS_write(a, sactive & 1u);
    throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
}

// Finishes a write whose access was parked in the holder. holder.access must not be null, since it
// is dereferenced at once. A refused access leaves by exception, with status untouched and
// holder.access still set.
pv::Tx_Result complete_held_ignored_write(pv::Tx_Result& status, held_ignored_write_t& holder, bool report) {
    register_access_t& a = *holder.access;
    if (results::refused(a.results))
        throw_after_ignored_write_trace(a, report);
    // The held word goes through a temporary 32-bit storage, because write_SMMU_CBn_IGNORED_value
    // works on a storage and not on a plain integer. Whatever the storage holds afterwards is
    // copied back to the holder.
    smmuv3::register_storage_t word{32};
    word.set_silently(holder.word);
    write_SMMU_CBn_IGNORED_value(status, a, word, true);
    holder.word = uint32_t(word.get());
    // Read only after the write, which takes the access by non-const reference and may add to its
    // results.
    status = (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    // Clearing the pointer marks the write as done; a second completion with the same holder would
    // dereference null.
    holder.access = nullptr;
    return status;
}

pv::Tx_Result write_ignored_word(pv::Tx_Result& status, register_file_t& file, register_access_t& a) {
    if (file.architecture_version() == 7) {
        // The flags are set before the trace call, so the access handed to it already carries
        // them. They are added with OR, which keeps results recorded earlier.
        a.results |= results::is_non_updating | results::reserved | results::write_ignored;
        trace_v2_register_write(smmuv3::sink_of(a), a, cb_register_member(v2rows::kReserved).slot, 0, true);
        status = pv::Tx_Result::OK;
        return status;
    }
    // In the other versions the write is completed on the spot: the holder lives only for this
    // call, starts with word 0, and its word is dropped on return. A refused access therefore
    // throws out of this function too.
    held_ignored_write_t holder{&a, 0};
    return complete_held_ignored_write(status, holder, true);
}

void trace_read_value_SMMU_CBn_TLBSTATUS(const register_access_t& a, const uint32_t* value) {
    report_register_read(a, cb_register_member(v2rows::kSMMU_CBn_TLBSTATUS), *value & 1u);
}

// Completes a pending read in a fixed order: store the value, write its line, call the callback,
// then set status. pending_access and value_location must both be non-null. A refused access
// throws after finish_register_read and leaves pending_access set.
uint32_t& read_SMMU_CBn_TLBSTATUS(uint32_t& status, read_completion_t<uint32_t*>& holder, bool trace) {
    register_access_t& a = *holder.pending_access;
    const register_member_t& m = cb_register_member(v2rows::kSMMU_CBn_TLBSTATUS);
    if (results::refused(a.results)) {
        smmuv3::finish_register_read(smmuv3::sink_of(a), a, m, *holder.value_location, trace);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    // The store alone here: the value line comes before the callback.
    const auto callback = a.on_access;
    // With the callback taken off and the trace flag false, finish_register_read can neither call
    // it nor print the line, both of which are done below. The callback must be put back before
    // call_completion is reached.
    a.on_access = nullptr;
    smmuv3::finish_register_read(smmuv3::sink_of(a), a, m, *holder.value_location, false);
    a.on_access = callback;
    if (trace)
        trace_read_value_SMMU_CBn_TLBSTATUS(a, holder.value_location);
    smmuv3::call_completion(a, *holder.value_location);
    // Tested after the callback, so a fault it records in the access still counts. Status is 2 for
    // a faulting access and 1 otherwise.
    status = (a.results & results::is_faulting) ? 2u : 1u;
    holder.pending_access = nullptr;
    return status;
}

void print_TLBSTATUS_write_line(const register_access_t& a, uint32_t value) {
    smmuv3::trace_register_value(smmuv3::sink_of(a), a, cb_register_member(v2rows::kSMMU_CBn_TLBSTATUS).slot,
                                 value & 1u);
}

// No storage is involved and a refused access does not throw here, unlike in
// complete_held_ignored_write; the outcome rests on the faulting flag alone.
pv::Tx_Result write_SMMU_CBn_IGNORED(pv::Tx_Result& result, register_access_t& a, bool report) {
    trace_SMMU_CBn_IGNORED_write(a, 0, report);
    result = (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    return result;
}

// ---- the address-translation operation registers ----

#define VP_SMMU_V2_CB_ATS_HANDLER(N)                                                                       \
    pv::Tx_Result write_SMMU_CBn_##N(pv::Tx_Result& result, register_file_t& file, register_access_t& a, \
                                     uint64_t& storage, uint16_t bank, bool is_debug, bool is_privileged, \
                                     bool is_read) {                                                        \
        return file.write_cb_ats_operation(result, a, "SMMU_CBn_" #N, storage, bank, is_debug, is_privileged, \
                                           is_read);                                                        \
    }
// N is used twice, pasted into the function's name and turned into text, so ATS1PR gives
// write_SMMU_CBn_ATS1PR and passes the string "SMMU_CBn_ATS1PR" to the register file.
VP_SMMU_V2_CB_ATS_HANDLER(ATS1PR)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1PW)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1UR)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1UW)
#undef VP_SMMU_V2_CB_ATS_HANDLER

pv::Tx_Result write_SMMU_CBn_ATSR(pv::Tx_Result& result, register_file_t& file, register_access_t& a, uint16_t bank,
                                  bool /*is_debug*/) {
    return file.write_cb_atsr(result, a, bank);
}

pv::Tx_Result read_ats_operation_register(pv::Tx_Result& result, register_file_t& file, register_access_t& a,
                                          uint64_t* cell, uint16_t bank, bool is_debug, bool is_privileged,
                                          bool is_read) {
    // The cell is dereferenced here without a test, so callers must pass a real one.
    return file.read_cb_ats_operation(result, a, *cell, bank, is_debug, is_privileged, is_read);
}

pv::Tx_Result read_SMMU_CBn_ATSR(pv::Tx_Result& result, register_file_t& file, register_access_t& a, uint16_t bank,
                                 bool is_debug) {
    return file.read_cb_atsr(result, a, bank, is_debug);
}

pv::Tx_Result read_ignored_word(pv::Tx_Result& result, register_file_t& file, register_access_t& a) {
    return file.read_cb_ignored_word(result, a);
}

// ---- the access checks ----

namespace {
// The size check's verdict is read from the access's results, so an access already refused for
// another reason also gives false. An exception from the check is not caught here.
bool whole_or_word(register_access_t& a) {
    a.check_32_or_64bit_access();
    return !results::refused(a.results);
}

}  // namespace

// A std::runtime_error from the size check is turned into result bits and does not reach the
// caller; exceptions of other types still pass through.
bool check_tlbi64_access(register_access_t& a) {
    try {
        a.check_64bit_register_access(a.is_read);
    } catch (const std::runtime_error&) {
        a.results |= 0xC4000000u;
    }
    return !results::refused(a.results);
}

bool check_SMMU_CBn_TTBR_access(register_access_t& a) { return whole_or_word(a); }
bool check_SMMU_CBn_IPAFAR_access(register_access_t& a) { return whole_or_word(a); }
bool check_SMMU_CBn_TLBIVA_access(register_access_t& a) { return check_tlbi64_access(a); }
bool check_SMMU_CBn_TLBIVAA_access(register_access_t& a) { return check_tlbi64_access(a); }
bool check_SMMU_CBn_TLBIIPAS2_access(register_access_t& a) { return check_tlbi64_access(a); }
bool check_SMMU_CBn_TLBIIPAS2L_access(register_access_t& a) { return check_tlbi64_access(a); }

// ---- the dispatch's tables ----

namespace {
// One slot per row for each kind of operation. Slots start as null and stay so unless the
// constructor fills them, which is how a row without an operation is told apart.
struct row_operations_t {
    write_trace_t trace[v2rows::kRows] = {};
    value_write_t write[v2rows::kRows] = {};
    read_report_t read[v2rows::kRows] = {};
    differences_printer_t differences[v2rows::kRows] = {};
    access_check_t check[v2rows::kRows] = {};
    row_operations_t() {
#define VP_SMMU_V2_CB_ROW(R)                                  \
    trace[v2rows::k##R] = &trace_##R##_write;                 \
    write[v2rows::k##R] = &write_##R##_value;                 \
    read[v2rows::k##R] = &report_register_read_##R;           \
    differences[v2rows::k##R] = &print_##R##_differences;
        // Only names in the register list get these four slots. Operations defined separately
        // above, such as the _32 forms, are not entered here and have to be called by name.
        VP_SMMU_V2_CB_REGISTERS(VP_SMMU_V2_CB_ROW)
#undef VP_SMMU_V2_CB_ROW
        check[v2rows::kSMMU_CBn_TTBR0] = check[v2rows::kSMMU_CBn_TTBR1] = &check_SMMU_CBn_TTBR_access;
        check[v2rows::kSMMU_CBn_IPAFAR] = &check_SMMU_CBn_IPAFAR_access;
        // The check is entered for the _64 row, and the plain kSMMU_CBn_TLBIVA row gets none, so a
        // 64-bit size is demanded only through the former.
        check[v2rows::kSMMU_CBn_TLBIVA_64] = &check_SMMU_CBn_TLBIVA_access;
        check[v2rows::kSMMU_CBn_TLBIVAAL_64] = &check_SMMU_CBn_TLBIVAA_access;
        check[v2rows::kSMMU_CBn_TLBIIPAS2] = &check_SMMU_CBn_TLBIIPAS2_access;
        check[v2rows::kSMMU_CBn_TLBIIPAS2L] = &check_SMMU_CBn_TLBIIPAS2L_access;
    }
};
// Built on the first lookup and shared by the five functions below; it is const, so later lookups
// only read it.
const row_operations_t& operations() {
    static const row_operations_t o;
    return o;
}
}  // namespace

// Null has two meanings for callers: the row is out of range, with kRows itself already outside,
// or the row has no such operation. Test the pointer before calling through it.
write_trace_t cb_write_trace_of(std::size_t row) { return row < v2rows::kRows ? operations().trace[row] : nullptr; }
value_write_t cb_value_write_of(std::size_t row) { return row < v2rows::kRows ? operations().write[row] : nullptr; }
read_report_t cb_read_report_of(std::size_t row) { return row < v2rows::kRows ? operations().read[row] : nullptr; }
differences_printer_t cb_differences_printer_of(std::size_t row) {
    return row < v2rows::kRows ? operations().differences[row] : nullptr;
}
// Null is the common answer here, since only the few rows set by hand in the constructor have a
// check.
access_check_t cb_access_check_of(std::size_t row) { return row < v2rows::kRows ? operations().check[row] : nullptr; }

}  // namespace SMMU
