// Global register space 0, register by register: every register's own write report, value write,
// read report and field-difference listing, declared and defined from the generated register list,
// each an instance of one of the access-report shapes over the register as its lines show it (an
// alias: "(as ALIAS)" and the register it shows). The page's dispatch reaches each register
// through them.
#pragma once

#include <cstdint>
#include <ostream>

#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv2/read_completion.h"
#include "smmuv3/register_access.h"

namespace SMMU {

// SMMU_IDR2 bits 14:12, the 4 KiB, 16 KiB and 64 KiB granule flags read together: not 0 when the
// implementation has the v8 translation table formats.
inline uint32_t PTFSv8_supported(uint32_t idr2) { return (idr2 >> 12) & 7u; }

class register_file_t;

// The eight global address-translation operation registers; each has a non-secure alias SMMU_NS...
#define VP_SMMU_V2_GATS_REGISTERS(X) \
    X(GATS1UR) X(GATS1UW) X(GATS1PR) X(GATS1PW) X(GATS12UR) X(GATS12UW) X(GATS12PR) X(GATS12PW)

// The register as the page's lines show it.
const smmuv3::register_member_t& gr0_register_member(smmuv3::v2::row r);

// ---- the shapes ----
// The line of a write ending with an error word (and, unpredictable or reserved, on the reserved
// source with "write: " first); nothing is formatted while no source takes it.
void report_disallowed_write(const register_access_t& a, const smmuv3::register_member_t& m, uint64_t value,
                             bool report);
// The same for a read, after the read data are filled with ones (read_as_one) or zeros.
void report_disallowed_read(register_access_t& a, const smmuv3::register_member_t& m, uint64_t value,
                            bool report);
// The line of a read that succeeds.
void report_register_read(const register_access_t& a, const smmuv3::register_member_t& m, uint64_t value);
// The value write: an error word only reports; else lanes, masks and write options, the
// ignored-bits and read-back reports, the store and the success line. 2 (ABORT) when is_faulting
// is set, else 1, also in `result`.
pv::Tx_Result write_register_value(pv::Tx_Result& result, register_access_t& a,
                                   const smmuv3::register_member_t& m, smmuv3::register_storage_t& reg, bool report);
// The read of a register word: an error word reports and is raised; else the merge, lane and
// store, the read line and the callback with the word. The result as for a value write.
pv::Tx_Result& read_register_value(pv::Tx_Result& result, register_access_t& a,
                                   const smmuv3::register_member_t& m, uint32_t& value, bool report);
pv::Tx_Result& read_register_value(pv::Tx_Result& result, register_access_t& a,
                                   const smmuv3::register_member_t& m, uint64_t& value, bool report);
// The reserved-address reports: "Reserved" in place of a register.
void trace_v2_register_write(const register_access_t& a, bool report);
void trace_v2_register_read(register_access_t& a, bool report);

// ---- each register's own ----
// trace_R_write reports a refused write of `value`; write_R_value is the value write into `reg`
// (through an alias: the register it shows); report_register_read_R the line of a read of
// `value`; print_R_differences the register's field-difference listing from one value to
// another ("[FIELD:a -> FIELD:b]" per field that differs, the whole value for a register
// without fields).
#define VP_SMMU_V2_GR0_OPERATIONS(R)                                                                          \
    void trace_##R##_write(const register_access_t& a, uint64_t value, bool report = true);        \
    pv::Tx_Result write_##R##_value(pv::Tx_Result& result, register_access_t& a,                   \
                                    smmuv3::register_storage_t& reg, bool report = true);                     \
    void report_register_read_##R(const register_access_t& a, uint64_t value);                     \
    void print_##R##_differences(std::ostream& os, uint64_t first, uint64_t second);
VP_SMMU_V2_GR0_REGISTERS(VP_SMMU_V2_GR0_OPERATIONS)

// The registers of global register space 1 and the SSD table: the same four, and trace_R_read
// the report of a refused read of `value`, each over the register as those pages show it.
const smmuv3::register_member_t& gr1_register_member(smmuv3::v2::row r);
#define VP_SMMU_V2_GR1_OPERATIONS(R)                                                               \
    VP_SMMU_V2_GR0_OPERATIONS(R)                                                                   \
    void trace_##R##_read(register_access_t& a, uint64_t value, bool report = true);
VP_SMMU_V2_GR1_REGISTERS(VP_SMMU_V2_GR1_OPERATIONS)
#undef VP_SMMU_V2_GR1_OPERATIONS
#undef VP_SMMU_V2_GR0_OPERATIONS
// The refusals of the global pages by the product's access check, each with its pseudo-register.
void trace_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value,
                                                     bool report = true);

// A row's own operations, for the page's dispatch (null for a row outside the page).
using write_trace_t = void (*)(const register_access_t&, uint64_t, bool);
using value_write_t = pv::Tx_Result (*)(pv::Tx_Result&, register_access_t&, smmuv3::register_storage_t&,
                                        bool);
using read_report_t = void (*)(const register_access_t&, uint64_t);
using differences_printer_t = void (*)(std::ostream&, uint64_t, uint64_t);
write_trace_t write_trace_of(std::size_t row);
value_write_t value_write_of(std::size_t row);
read_report_t read_report_of(std::size_t row);
differences_printer_t differences_printer_of(std::size_t row);

// ---- the entry's own registers ----
// The refusals of the identification window's words and of an access beyond the register file,
// each with the value shown; a read's data are filled first (ones with read_as_one, else zeros).
void trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_read(register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_PERIPHERAL_OR_COMPONENT_ID_write(const register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_OUT_OF_RANGE_read(register_access_t& a, uint64_t value, bool report = true);
void trace_SMMU_OUT_OF_RANGE_write(const register_access_t& a, uint64_t value, bool report = true);
inline void trace_write_SMMU_OUT_OF_RANGE(const register_access_t& a, uint64_t value, bool report = true) {
    trace_SMMU_OUT_OF_RANGE_write(a, value, report);
}

// ---- the page's pseudo-registers ----
// "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ All:0x........ ]", the area's refusal.
std::ostream& print_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
void trace_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS_write(const register_access_t& a, uint64_t value,
                                                    bool report = true);
// The reserved words that read zero and take any write ("SMMU_RESERVED:[ ]"): a value write on a
// word that keeps nothing, a read of the register file's reserved word.
pv::Tx_Result write_SMMU_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report = true);
// The register file's reserved word a write to a reserved word completes on, and the record it
// holds until the completion lets go.
struct held_reserved_write_t {
    register_access_t* access;
    uint32_t* word;
};
// Refused already: the SMMU_RESERVED write trace (with `report`) and the access-result word
// thrown; else the SMMU_RESERVED completion on the held word, which stays 0. 2 (ABORT) when
// is_faulting, else 1; the holder lets go.
pv::Tx_Result complete_held_reserved_write(pv::Tx_Result& status, held_reserved_write_t& holder, bool report);
// A refused read of SMMU_NSTLBGSTATUS: its read trace of the shown SMMU_TLBGSTATUS value, then the
// access-result word thrown.
[[noreturn]] void throw_read_failure_NSTLBGSTATUS(register_access_t& a, const uint32_t& shown, bool report);
pv::Tx_Result& read_SMMU_RESERVED(pv::Tx_Result& result, register_access_t& a, uint32_t& word,
                                  bool report = true);
// The address-translation register that stands in for all of them without the operations.
pv::Tx_Result write_SMMU_ATS_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report = true);
pv::Tx_Result& read_SMMU_ATS_RESERVED(pv::Tx_Result& result, register_access_t& a, bool report = true);
// The product's own register in an otherwise unassigned word: a scratch zero.
const smmuv3::register_member_t& gr0_imp_def_register_member();
pv::Tx_Result& read_SMMU_GR0_IMP_DEF_REGISTER(pv::Tx_Result& result, register_access_t& a,
                                              bool report = true);
pv::Tx_Result write_SMMU_GR0_IMP_DEF_REGISTER(pv::Tx_Result& result, register_access_t& a,
                                              bool report = true);

// ---- the address-translation operation registers ----
// A register's text through its alias: "(as SMMU_NSGATS1UR)" and the register's own.
#define VP_SMMU_V2_GATS_ALIAS_PRINTER(N) std::ostream& print_SMMU_NS##N(std::ostream& os, uint64_t value);
VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ALIAS_PRINTER)
#undef VP_SMMU_V2_GATS_ALIAS_PRINTER
// The sixteen write handlers: the register's storage (an alias: a pointer to it) and the
// operation's constants, as the page's dispatch hands them.
#define VP_SMMU_V2_GATS_WRITES(N)                                                                             \
    pv::Tx_Result write_SMMU_##N(pv::Tx_Result& result, register_file_t& file, register_access_t& a, \
                                 uint64_t& storage, bool is_s12, bool is_debug, bool is_privileged, bool is_read, \
                                 bool is_alias);                                                              \
    pv::Tx_Result write_SMMU_NS##N(pv::Tx_Result& result, register_file_t& file,                             \
                                   register_access_t& a, uint64_t* const& storage, bool is_s12,   \
                                   bool is_debug, bool is_privileged, bool is_read, bool is_alias);
VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_WRITES)
#undef VP_SMMU_V2_GATS_WRITES

// ---- the width checks of the 64-bit command registers ----
// Any size but 4 or 8 bytes is refused as a wrong size (0xC4000000; the record answers, nothing is
// thrown) and false is answered; a beat not aligned to its size is an alignment fault
// (0xD0000000); a single 32-bit beat of a write leaves the upper word zero.
bool check_64bit_register_write(register_access_t& a);
bool check_64bit_register_access(register_access_t& a);

}  // namespace SMMU
