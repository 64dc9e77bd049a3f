// A context bank's page, register by register: every register's (and pseudo-register's) own write
// report, value write, read report and field-difference listing, declared and defined from the
// generated register list as global register space 0's are, each the access-report shape over the
// register as the page's lines show it. The page's dispatch reaches each register through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv2/gr0_registers.h"
#include "smmuv3/register_access.h"

namespace SMMU {

// The register as a bank page's lines show it.
const smmuv3::register_member_t& cb_register_member(smmuv3::v2::row r);

// ---- each register's own ----
// As global register space 0's: trace_R_write reports a refused write of `value`, write_R_value
// is the value write into `reg`, report_register_read_R the line of a read of `value`,
// print_R_differences the field-difference listing from one value to another.
#define VP_SMMU_V2_CB_OPERATIONS(R)                                                                  \
    void trace_##R##_write(const register_access_t& a, uint64_t value, bool report = true);         \
    pv::Tx_Result write_##R##_value(pv::Tx_Result& result, register_access_t& a,                    \
                                    smmuv3::register_storage_t& reg, bool report = true);           \
    void report_register_read_##R(const register_access_t& a, uint64_t value);                      \
    void print_##R##_differences(std::ostream& os, uint64_t first, uint64_t second);
VP_SMMU_V2_CB_REGISTERS(VP_SMMU_V2_CB_OPERATIONS)
// The invalidations' 32-bit forms and the performance monitor's words under their lines' names.
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_TLBIVA_32)
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_TLBIVAAL_32)
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_UNIMPLEMENTED_PERFORMANCE)
// The pseudo-registers of the page's refusals, without storage of their own.
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS)
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_IGNORED)
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_TLBInvalidate_BadAddress_32)
VP_SMMU_V2_CB_OPERATIONS(SMMU_CBn_TLBInvalidate_BadAddress_64)
#undef VP_SMMU_V2_CB_OPERATIONS

// SMMU_CBn_TTBR0 and SMMU_CBn_TTBR1 share their operations: the access's offset tells which
// register the line names.
void trace_SMMU_CBn_TTBR_write(const register_access_t& a, uint64_t value, bool report = true);
pv::Tx_Result write_SMMU_CBn_TTBR_value(pv::Tx_Result& result, register_access_t& a,
                                        smmuv3::register_storage_t& reg, bool report = true);

// The report of an unpredictable write: "Unpredictable" in place of a register.
void trace_v2_register_write_unpredictable(const register_access_t& a, bool report = true);
// The same for a read, whose data read as zeros.
void trace_v2_register_read_unpredictable(register_access_t& a, bool report = true);
// The refused reads of the IPA invalidations' upper words (0x634, 0x63C), of a 64-bit value.
void trace_read_SMMU_CBn_TLBIIPAS2_BadAddress(register_access_t& a, uint64_t value, bool report = true);
void trace_read_SMMU_CBn_TLBIIPAS2L_BadAddress(register_access_t& a, uint64_t value, bool report = true);

// A write the bank ignores: its report on the ignored pseudo-register with the value 0; the
// result is the refusal's.
pv::Tx_Result write_SMMU_CBn_IGNORED(pv::Tx_Result& result, register_access_t& a, bool report = true);
// The refusals that end a write at once: the IGNORED write trace (of 0) or the TLBSTATUS one (of
// SACTIVE), then the access-result word thrown for the dispatch to answer.
[[noreturn]] void throw_after_ignored_write_trace(register_access_t& a, bool report);
[[noreturn]] void throw_after_tlbstatus_write_trace(register_access_t& a, uint32_t sactive);
// A word an ignored write completes on, and the record it holds until the completion lets go.
struct held_ignored_write_t {
    register_access_t* access;
    uint32_t word = 0;
};
// Refused already: the IGNORED write trace (with `report`) and the word thrown; else the IGNORED
// completion on the held word. 2 (ABORT) when is_faulting, else 1; the holder lets go.
pv::Tx_Result complete_held_ignored_write(pv::Tx_Result& status, held_ignored_write_t& holder, bool report);
// The upper words of the four operation registers: reserved on version 7 (the reserved write
// trace, status 1), else the IGNORED completion on a word holding 0 (refused: thrown as above).
pv::Tx_Result write_ignored_word(pv::Tx_Result& status, register_file_t& file, register_access_t& a);
// The bank page's name for it.
inline pv::Tx_Result write_SMMU_CBn_ATS_upper_word(pv::Tx_Result& status, register_file_t& file,
                                                   register_access_t& a) {
    return write_ignored_word(status, file, a);
}
// SMMU_CBn_TLBSTATUS's value lines: a read's on register_read_string, a write's on
// register_write_string, each built only when heard.
void trace_read_value_SMMU_CBn_TLBSTATUS(const register_access_t& a, const uint32_t* value);
// The SMMU_CBn_TLBSTATUS read completion on the status word the bank page composed: refused, its
// read trace and the results thrown; else the data stored, the value line above when `trace`, the
// callback, and the status (2 ABORT when is_faulting, else 1).
uint32_t& read_SMMU_CBn_TLBSTATUS(uint32_t& status, read_completion_t<uint32_t*>& holder, bool trace);
void print_TLBSTATUS_write_line(const register_access_t& a, uint32_t value);

// ---- the address-translation operation registers ----
// The four operation registers' handlers: the register's storage in the bank, the bank, and the
// operation's constants as the dispatch hands them; SMMU_CBn_ATSR's refuses the write. Each
// answers `result`; a refusal leaves the record's results set for the dispatch.
#define VP_SMMU_V2_CB_ATS_HANDLER(N)                                                                       \
    pv::Tx_Result write_SMMU_CBn_##N(pv::Tx_Result& result, register_file_t& file, register_access_t& a, \
                                     uint64_t& storage, uint16_t bank, bool is_debug, bool is_privileged, \
                                     bool is_read);
VP_SMMU_V2_CB_ATS_HANDLER(ATS1PR)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1PW)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1UR)
VP_SMMU_V2_CB_ATS_HANDLER(ATS1UW)
#undef VP_SMMU_V2_CB_ATS_HANDLER
pv::Tx_Result write_SMMU_CBn_ATSR(pv::Tx_Result& result, register_file_t& file, register_access_t& a, uint16_t bank,
                                  bool is_debug);
// Their reads: one handler for the four operation registers, whose flags name the operation
// (privileged, read) and are the register's; SMMU_CBn_ATSR's; and the upper words' of the four
// (0x804, 0x80C, 0x814, 0x81C), which read as zero.
pv::Tx_Result read_ats_operation_register(pv::Tx_Result& result, register_file_t& file, register_access_t& a,
                                          uint64_t* cell, uint16_t bank, bool is_debug, bool is_privileged,
                                          bool is_read);
pv::Tx_Result read_SMMU_CBn_ATSR(pv::Tx_Result& result, register_file_t& file, register_access_t& a, uint16_t bank,
                                 bool is_debug);
pv::Tx_Result read_ignored_word(pv::Tx_Result& result, register_file_t& file, register_access_t& a);

// ---- the access checks of the 64-bit registers ----
// The registers written whole or by word take a beat of 4 or 8 bytes (anything else is a wrong
// size). The invalidations by address take a word at its own address and the whole register at an
// 8-aligned one; a size their check does not know is refused as a wrong size on the bus rather
// than left to end the run. Each answers whether the access may go on.
bool check_tlbi64_access(register_access_t& a);  // the invalidations by address' check
bool check_SMMU_CBn_TTBR_access(register_access_t& a);
bool check_SMMU_CBn_IPAFAR_access(register_access_t& a);
bool check_SMMU_CBn_TLBIVA_access(register_access_t& a);
bool check_SMMU_CBn_TLBIVAA_access(register_access_t& a);
bool check_SMMU_CBn_TLBIIPAS2_access(register_access_t& a);
bool check_SMMU_CBn_TLBIIPAS2L_access(register_access_t& a);

// A row's own operations, for the page's dispatch (null for a row outside the page).
write_trace_t cb_write_trace_of(std::size_t row);
value_write_t cb_value_write_of(std::size_t row);
read_report_t cb_read_report_of(std::size_t row);
differences_printer_t cb_differences_printer_of(std::size_t row);
// A 64-bit row's access check (null for a row without one).
using access_check_t = bool (*)(register_access_t&);
access_check_t cb_access_check_of(std::size_t row);

}  // namespace SMMU
