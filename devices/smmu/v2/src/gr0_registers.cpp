// Global register space 0's per-register operations, each the access-report shape over its
// register's member; the access's lines go to the record's sink (the register file's accessor).
#include "smmuv2/gr0_registers.h"

#include <stdexcept>

#include "smmuv2/register_printers.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
namespace v2rows = smmuv3::v2;

// ---- the shapes ----

void report_disallowed_write(const register_access_t& a, const register_member_t& m, uint64_t value,
                             bool report) {
    // Only the member's slot is passed on, here and in the two reports below, so a member with
    // nothing but its slot filled in is enough for them. The value is shown and not stored.
    trace_v2_register_write(smmuv3::sink_of(a), a, m.slot, value, report);
}

void report_disallowed_read(register_access_t& a, const register_member_t& m, uint64_t value, bool report) {
    trace_v2_register_read(smmuv3::sink_of(a), a, m.slot, value, report);
}

void report_register_read(const register_access_t& a, const register_member_t& m, uint64_t value) {
    smmuv3::trace_register_value(smmuv3::sink_of(a), a, m.slot, value);
}

// The outcome goes both into result and into the return value, so a caller may use either. The
// storage is a parameter of its own, which lets the registers that keep nothing pass a local one
// in place of a real cell.
pv::Tx_Result write_register_value(pv::Tx_Result& result, register_access_t& a, const register_member_t& m,
                                   smmuv3::register_storage_t& reg, bool report) {
    result = smmuv3::finish_register_write(smmuv3::sink_of(a), a, m, reg, report);
    return result;
}

// The type of the caller's variable picks the overload: a non-const reference does not convert, so
// a uint32_t binds only here and a uint64_t only to the one below. Both return the caller's own
// result by reference, unlike the write.
pv::Tx_Result& read_register_value(pv::Tx_Result& result, register_access_t& a, const register_member_t& m,
                                   uint32_t& value, bool report) {
    result = smmuv3::finish_register_read_on(smmuv3::sink_of(a), a, m, value, report);
    return result;
}

pv::Tx_Result& read_register_value(pv::Tx_Result& result, register_access_t& a, const register_member_t& m,
                                   uint64_t& value, bool report) {
    result = smmuv3::finish_register_read_on(smmuv3::sink_of(a), a, m, value, report);
    return result;
}

// This short form has no value to show, so it reports 0 against the kReserved row. The member
// still comes from the register table, so that row has to stay in it.
void trace_v2_register_write(const register_access_t& a, bool report) {
    report_disallowed_write(a, gr0_register_member(v2rows::kReserved), 0, report);
}

void trace_v2_register_read(register_access_t& a, bool report) {
    report_disallowed_read(a, gr0_register_member(v2rows::kReserved), 0, report);
}

// ---- each register's own ----

#define VP_SMMU_V2_GR0_OPERATIONS(R)                                                                           \
    void trace_##R##_write(const register_access_t& a, uint64_t value, bool report) {                       \
        report_disallowed_write(a, gr0_register_member(v2rows::k##R), value, report);                         \
    }                                                                                                          \
    pv::Tx_Result write_##R##_value(pv::Tx_Result& result, register_access_t& a,                            \
                                    smmuv3::register_storage_t& reg, bool report) {                            \
        return write_register_value(result, a, gr0_register_member(v2rows::k##R), reg, report);               \
    }                                                                                                          \
    void report_register_read_##R(const register_access_t& a, uint64_t value) {                             \
        report_register_read(a, gr0_register_member(v2rows::k##R), value);                                     \
    }                                                                                                          \
    void print_##R##_differences(std::ostream& os, uint64_t first, uint64_t second) {                         \
        smmuv3::print_difference_entries(os, gr0_register_member(v2rows::k##R), first, second);                \
    }
// Each register R in the list gets trace_R_write, write_R_value, report_register_read_R and
// print_R_differences. There is no trace_R_read as in the second list's expansion below, so a
// denied read of this page calls report_disallowed_read directly, as
// throw_read_failure_NSTLBGSTATUS does.
VP_SMMU_V2_GR0_REGISTERS(VP_SMMU_V2_GR0_OPERATIONS)
#undef VP_SMMU_V2_GR0_OPERATIONS

namespace {
// Four parallel tables indexed by row number, one function pointer of each kind per row. The empty
// initialisers matter: a row that the first register list does not name keeps null in all four.
struct row_operations_t {
    write_trace_t trace[v2rows::kRows] = {};
    value_write_t write[v2rows::kRows] = {};
    read_report_t read[v2rows::kRows] = {};
    differences_printer_t differences[v2rows::kRows] = {};
    row_operations_t() {
// Entries are placed by row constant and not by position, so the order of the list is free. The
// same list generates the functions and fills the tables, so a register added to it gets both at
// once.
#define VP_SMMU_V2_GR0_ROW(R)                                 \
    trace[v2rows::k##R] = &trace_##R##_write;                 \
    write[v2rows::k##R] = &write_##R##_value;                 \
    read[v2rows::k##R] = &report_register_read_##R;           \
    differences[v2rows::k##R] = &print_##R##_differences;
        VP_SMMU_V2_GR0_REGISTERS(VP_SMMU_V2_GR0_ROW)
#undef VP_SMMU_V2_GR0_ROW
    }
};
// Filled by its constructor during static initialisation, so the lookups below can be relied on
// only once that has finished.
const row_operations_t kRowOperations;
}  // namespace

// Null has two sources here and in the three lookups below: a row at or past kRows, and a row
// inside the table that has no entry. Row kRows - 1 is the last one read. Callers have to test the
// pointer before calling through it.
write_trace_t write_trace_of(std::size_t row) { return row < v2rows::kRows ? kRowOperations.trace[row] : nullptr; }
value_write_t value_write_of(std::size_t row) { return row < v2rows::kRows ? kRowOperations.write[row] : nullptr; }
read_report_t read_report_of(std::size_t row) { return row < v2rows::kRows ? kRowOperations.read[row] : nullptr; }
differences_printer_t differences_printer_of(std::size_t row) {
    return row < v2rows::kRows ? kRowOperations.differences[row] : nullptr;
}

// The same shapes over gr1_register_member, with a denied-read trace added. The generated names
// share one namespace with the first list's, so a register named in both lists would be defined
// twice. These functions are not entered in kRowOperations; they are reached by name.
#define VP_SMMU_V2_GR1_OPERATIONS(R)                                                                       \
    void trace_##R##_write(const register_access_t& a, uint64_t value, bool report) {                    \
        report_disallowed_write(a, gr1_register_member(v2rows::k##R), value, report);                      \
    }                                                                                                       \
    void trace_##R##_read(register_access_t& a, uint64_t value, bool report) {                           \
        report_disallowed_read(a, gr1_register_member(v2rows::k##R), value, report);                       \
    }                                                                                                       \
    pv::Tx_Result write_##R##_value(pv::Tx_Result& result, register_access_t& a,                         \
                                    smmuv3::register_storage_t& reg, bool report) {                         \
        return write_register_value(result, a, gr1_register_member(v2rows::k##R), reg, report);            \
    }                                                                                                       \
    void report_register_read_##R(const register_access_t& a, uint64_t value) {                          \
        report_register_read(a, gr1_register_member(v2rows::k##R), value);                                  \
    }                                                                                                       \
    void print_##R##_differences(std::ostream& os, uint64_t first, uint64_t second) {                      \
        smmuv3::print_difference_entries(os, gr1_register_member(v2rows::k##R), first, second);             \
    }
VP_SMMU_V2_GR1_REGISTERS(VP_SMMU_V2_GR1_OPERATIONS)
#undef VP_SMMU_V2_GR1_OPERATIONS

namespace {
// Makes a member for an access that has no register row: just a printer and the v2 flag, the rest
// left at its defaults. That suits report_disallowed_write, which looks at the slot alone.
register_member_t denied_member(std::ostream& (*printer)(std::ostream&, uint64_t)) {
    register_member_t d;
    d.slot.printer = printer;
    d.v2 = true;
    return d;
}
}  // namespace

// The member is built on the first call and reused by later ones. The three functions after this
// one differ only in the printer, which decides the name shown for the denied access.
void trace_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report) {
    static const register_member_t m = denied_member(print_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS);
    report_disallowed_write(a, m, value, report);
}
void trace_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report) {
    static const register_member_t m = denied_member(print_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS);
    report_disallowed_write(a, m, value, report);
}
void trace_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report) {
    static const register_member_t m = denied_member(print_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS);
    report_disallowed_write(a, m, value, report);
}
void trace_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report) {
    static const register_member_t m = denied_member(print_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS);
    report_disallowed_write(a, m, value, report);
}

// ---- the page's pseudo-registers ----

std::ostream& print_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value) {
    os << "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ ";
    // The value is cut to its low 32 bits: 0x100000005 reaches the field printer as 5.
    print_All_field(os, uint32_t(value));
    return os << " ]";
}

namespace {
const register_member_t& gr0_denied_member() {
    static const register_member_t m = [] {
        register_member_t d;
        d.slot.printer = print_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS;
        d.v2 = true;
        return d;
    }();
    return m;
}
}  // namespace

void trace_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report) {
    report_disallowed_write(a, gr0_denied_member(), value, report);
}

pv::Tx_Result write_SMMU_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report) {
    // The storage lives for this call only. The write still takes the ordinary finishing path,
    // with its checks and reports, but leaves no state behind.
    smmuv3::register_storage_t zero{32};
    zero.set_valid(0);  // reads zero whatever is written
    return write_SMMU_RESERVED_value(result, a, zero, report);
}

// Finishes a reserved write that was kept in a holder. Both holder.access and holder.word are
// dereferenced without a test, so they must be set on entry. A refused access is reported and
// leaves by exception, with status, the word and the holder untouched; otherwise all three are
// updated.
pv::Tx_Result complete_held_reserved_write(pv::Tx_Result& status, held_reserved_write_t& holder, bool report) {
    register_access_t& a = *holder.access;
    if (results::refused(a.results)) {
        trace_SMMU_RESERVED_write(a, *holder.word, report);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    smmuv3::register_storage_t zero{32};
    zero.set_valid(0);  // reads zero whatever is written
    zero.set_silently(*holder.word);
    pv::Tx_Result own = pv::Tx_Result::OK;
    write_SMMU_RESERVED_value(own, a, zero, true);
    *holder.word = uint32_t(zero.get());
    // The status comes from the access's result flags and not from own. It is worked out after the
    // write, so a faulting flag raised while finishing it counts too.
    status = (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    // Marks the holder as empty. It must be given a new access before it is passed here again.
    holder.access = nullptr;
    return status;
}

// Does not return: it reports the value shown, then throws the access's result flags to the
// caller. Code after a call to it is not reached.
void throw_read_failure_NSTLBGSTATUS(register_access_t& a, const uint32_t& shown, bool report) {
    report_disallowed_read(a, gr0_register_member(v2rows::kSMMU_NSTLBGSTATUS), shown, report);
    throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
}

pv::Tx_Result& read_SMMU_RESERVED(pv::Tx_Result& result, register_access_t& a, uint32_t& word, bool report) {
    return read_register_value(result, a, gr0_register_member(v2rows::kSMMU_RESERVED), word, report);
}

pv::Tx_Result write_SMMU_ATS_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report) {
    smmuv3::register_storage_t zero{32};
    zero.set_valid(0);  // keeps nothing, reads 0
    return write_SMMU_ATS_RESERVED_value(result, a, zero, report);
}

// The caller gets no word from this read, only the result: the value finished and reported is the
// constant 0. The SMMU_RESERVED read above works on the caller's word instead.
pv::Tx_Result& read_SMMU_ATS_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report) {
    result = smmuv3::finish_register_read(smmuv3::sink_of(a), a, gr0_register_member(v2rows::kSMMU_ATS_RESERVED), 0,
                                          report);
    return result;
}

// Unlike the denied members, this one describes itself by a layout row and not by a printer.
// Building it inside the function puts off the call to the layout table until the first use, so it
// does not depend on the order of static initialisation.
const register_member_t& gr0_imp_def_register_member() {
    static const register_member_t m = [] {
        register_member_t d;
        d.slot.row = &smmuv3::v2_layouts::table().rows[smmuv3::v2_layouts::kSMMU_GR0_IMP_DEF_REGISTER];
        d.v2 = true;
        return d;
    }();
    return m;
}

pv::Tx_Result& read_SMMU_GR0_IMP_DEF_REGISTER(pv::Tx_Result& result, register_access_t& a, bool report) {
    result = smmuv3::finish_register_read(smmuv3::sink_of(a), a, gr0_imp_def_register_member(), 0, report);
    return result;
}

pv::Tx_Result write_SMMU_GR0_IMP_DEF_REGISTER(pv::Tx_Result& result, register_access_t& a, bool report) {
    // A refused write is reported and stops before any storage is involved. Refused does not
    // always mean an error on the bus: the answer is ABORT only if a faulting flag is among the
    // results, and otherwise the write is dropped with OK.
    if (results::refused(a.results)) {
        report_disallowed_write(a, gr0_imp_def_register_member(), 0, report);
        result = (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
        return result;
    }
    // An accepted write lands in a local that is gone on return, so nothing is kept and the
    // matching read goes on answering 0.
    smmuv3::register_storage_t scratch{32};
    return write_register_value(result, a, gr0_imp_def_register_member(), scratch, report);
}

// ---- the address-translation operation registers ----

#define VP_SMMU_V2_GATS_ALIAS_PRINTER(N)                                 \
    std::ostream& print_SMMU_NS##N(std::ostream& os, uint64_t value) {   \
        os << "(as SMMU_NS" #N ")";                                      \
        return print_SMMU_##N(os, value);                                \
    }
// Each NS name prints its alias prefix and then hands the value to the plain register's printer,
// so a change to print_SMMU_N shows under both names.
VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ALIAS_PRINTER)
#undef VP_SMMU_V2_GATS_ALIAS_PRINTER

// ---- the width checks ----

namespace {
// The record's own check; a size it does not know is refused as a wrong size on the bus rather
// than left to end the run as an exception.
bool checked(register_access_t& a, bool read) {
    try {
        // Only runtime_error and types derived from it are turned into a refusal; other exceptions
        // pass through. The flags are ORed in, so results already recorded on the access stay. A
        // true return means just that the check did not throw.
        a.check_64bit_register_access(read);
    } catch (const std::runtime_error&) {
        a.results |= 0xC4000000u;
        return false;
    }
    return true;
}
}  // namespace

bool check_64bit_register_access(register_access_t& a) { return checked(a, true); }

bool check_64bit_register_write(register_access_t& a) {
    // The check comes first, so a write it rejects leaves zero_upper as it was. This function sets
    // that flag but never clears it.
    if (!checked(a, false))
        return false;
    // A single 32-bit beat leaves the upper word zero.
    if (a.low_word_only)
        a.zero_upper = true;
    return true;
}

}  // namespace SMMU
