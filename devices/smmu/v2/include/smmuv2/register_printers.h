// The SMMUv2 register texts: NAME:[ FIELD:value ... ] from the rows of the SMMU register data
// (blocks v2 and v2_layouts), wherever a value is shown. Registers whose layout follows a format
// or a type choose their view here; the named field printers serve handlers and dumps that
// write one field on its own; the value-trace line is the text of a traced register access.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv2/trace_rows.h"
#include "smmuv3/register_access.h"

namespace SMMU {

// A register's text from its row.
std::ostream& print_v2_register(std::ostream& os, smmuv3::v2::row r, uint64_t value);
std::ostream& print_v2_register(std::ostream& os, smmuv3::v2_layouts::row r, uint64_t value);

// The registers other code names, each its row's text.
#define SMMUV2_NAMED_REGISTER_PRINTERS(X)                                                                     \
    X(SMMU_CR0, uint32_t) X(SMMU_SCR0, uint32_t) X(SMMU_SCR1, uint32_t) X(SMMU_IDR0, uint32_t)               \
    X(SMMU_IDR1, uint32_t) X(SMMU_IDR2, uint32_t) X(SMMU_IDR3, uint32_t) X(SMMU_IDR6, uint32_t)              \
    X(SMMU_IDR7, uint32_t) X(SMMU_GFAR, uint64_t) X(SMMU_SGFAR, uint64_t) X(SMMU_GFSR, uint32_t)             \
    X(SMMU_SGFSR, uint32_t) X(SMMU_GFSYNR0, uint32_t) X(SMMU_SGFSYNR0, uint32_t) X(SMMU_GFSYNR1, uint32_t)   \
    X(SMMU_SGFSYNR1, uint32_t) X(SMMU_GFSYNR2, uint32_t) X(SMMU_SGFSYNR2, uint32_t)                          \
    X(SMMU_TLBGSTATUS, uint32_t) X(SMMU_STLBGSTATUS, uint32_t) X(SMMU_SSDRn, uint32_t)                       \
    X(SMMU_CBA2Rn, uint32_t) X(SMMU_CBFRSYNRAn, uint32_t) X(SMMU_CBn_ACTLR, uint32_t)                        \
    X(SMMU_CBn_TTBCR2, uint32_t) X(SMMU_CBn_CONTEXTIDR, uint32_t) X(SMMU_CBn_PRRR_MAIR0, uint32_t)           \
    X(SMMU_CBn_NMRR_MAIR1, uint32_t) X(SMMU_CBn_FSR, uint32_t) X(SMMU_CBn_FAR, uint64_t)                     \
    X(SMMU_CBn_FSYNR0, uint32_t) X(SMMU_CBn_FSYNR1, uint32_t)                                             \
    X(SMMU_CBn_TLBSTATUS, uint32_t) X(SMMU_CBn_RESUME, uint32_t) X(SMMU_CBn_ATSR, uint32_t)                  \
    X(SMMU_GATS1PR, uint64_t) X(SMMU_GATS1PW, uint64_t) X(SMMU_GATS1UR, uint64_t) X(SMMU_GATS1UW, uint64_t)  \
    X(SMMU_GATS12PR, uint64_t) X(SMMU_GATS12PW, uint64_t) X(SMMU_GATS12UR, uint64_t)                         \
    X(SMMU_GATS12UW, uint64_t) X(SMMU_GATSR, uint32_t) X(SMMU_SGATSR, uint32_t) X(SMMU_NSGATSR, uint32_t)
#define SMMUV2_DECLARE_PRINTER(name, type)                                            \
    inline std::ostream& print_##name(std::ostream& os, type value) {                 \
        return print_v2_register(os, smmuv3::v2::k##name, value);                     \
    }
SMMUV2_NAMED_REGISTER_PRINTERS(SMMUV2_DECLARE_PRINTER)
#undef SMMUV2_DECLARE_PRINTER
inline std::ostream& print_SMMU_CBn_TTBR(std::ostream& os, uint64_t value) {
    return print_v2_register(os, smmuv3::v2_layouts::kSMMU_CBn_TTBR, value);
}
// The invalidation registers, each its row's text, and the pseudo-registers of the bank pages'
// refusals, each its layout's.
#define SMMUV2_ROW_PRINTERS(X)                                                                            \
    X(SMMU_TLBIVMID) X(SMMU_TLBIVMIDS1) X(SMMU_TLBIVAH_32) X(SMMU_TLBIVAH64) X(SMMU_TLBIVALH64)           \
    X(SMMU_STLBIVAM) X(SMMU_STLBIVALM) X(SMMU_CBn_TLBIVA_64) X(SMMU_CBn_TLBIVAAL_64) X(SMMU_CBn_TLBIASID) \
    X(SMMU_CBn_TLBIIPAS2) X(SMMU_CBn_TLBIIPAS2L)
#define SMMUV2_LAYOUT_PRINTERS(X)                                                                          \
    X(SMMU_CBn_TLBIVA_32) X(SMMU_CBn_TLBIVAAL_32) X(SMMU_CBn_TLBInvalidate_BadAddress_32)                   \
    X(SMMU_CBn_TLBInvalidate_BadAddress_64) X(SMMU_CBn_UNIMPLEMENTED_PERFORMANCE) X(SMMU_CBn_IGNORED)       \
    X(SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS) X(SMMU_GR0_IMP_DEF_REGISTER)
#define SMMUV2_DECLARE_ROW_PRINTER(name)                                      \
    inline std::ostream& print_##name(std::ostream& os, uint64_t value) {     \
        return print_v2_register(os, smmuv3::v2::k##name, value);             \
    }
#define SMMUV2_DECLARE_LAYOUT_PRINTER(name)                                   \
    inline std::ostream& print_##name(std::ostream& os, uint64_t value) {     \
        return print_v2_register(os, smmuv3::v2_layouts::k##name, value);     \
    }
SMMUV2_ROW_PRINTERS(SMMUV2_DECLARE_ROW_PRINTER)
SMMUV2_LAYOUT_PRINTERS(SMMUV2_DECLARE_LAYOUT_PRINTER)
#undef SMMUV2_DECLARE_ROW_PRINTER
#undef SMMUV2_DECLARE_LAYOUT_PRINTER
// The global pages' refusals by the product's access check, "NAME:[ All:0x........ ]", and the
// performance monitor page's word, "SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x........ ]".
std::ostream& print_SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_GR1_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_GID_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_PM_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_UNIMPLEMENTED_PERFORMANCE(std::ostream& os, uint64_t value);

// Field printers: name ":" and the value (already shifted down, not masked), no blank after;
// each answers true. A null name puts the stream into its bad state.
bool print_named_u32_field(const char* name, std::ostream& os, uint32_t value);
bool print_named_bool_field(const char* name, std::ostream& os, bool bit);
bool print_named_hex2_field(const char* name, std::ostream& os, uint32_t value);
bool print_named_hex5_field(const char* name, std::ostream& os, uint32_t value);
bool print_named_hex9_field(const char* name, std::ostream& os, uint64_t value);
bool print_named_hex16_field(const char* name, std::ostream& os, uint64_t value);
// A page number: 9 digits, then the page offset's three zeros in brackets ("FADDR:0x000012345[000]").
// The register's name is not written.
bool print_named_hex9_page_field(const char* register_name, const char* name, std::ostream& os, uint64_t value);
bool print_named_cbartype_field(const char* name, std::ostream& os, uint32_t value);
bool print_named_region_field(const char* name, std::ostream& os, uint32_t value);
// The SL0/TG and address-size encodings, for the walk commentary and the register printers.
bool print_sl0_tg(const char* name, std::ostream& os, uint32_t value);
bool print_addrsize(const char* name, std::ostream& os, uint32_t value);
bool print_All_field(std::ostream& os, uint32_t value);
// A peripheral or component ID register: its whole 32-bit word as one field.
std::ostream& print_SMMU_PERIPHERAL_OR_COMPONENT_ID(std::ostream& os, uint64_t value);
bool print_Address55_12_field(std::ostream& os, uint64_t value);
// Address63_12:0x + 13 digits + "[000]".
bool print_Address63_12_field(std::ostream& os, uint64_t value);
bool print_Reserved_field(std::ostream& os, uint64_t value);

// ---- registers of several layouts ----
// Bit 31 (EAE) clear: the short-descriptor view; set: the long-descriptor view, "-", the 64-bit view.
std::ostream& print_SMMU_CBn_TTBCR(std::ostream& os, uint32_t value);
// The view a bank of this type and format reads: stage-2-only banks (TYPE 0) the stage-2 view
// (64-bit with RW64); stage-1 and nested banks a blank and the 64-bit (RW64), long (EAE) or
// short view; TYPE 2 and anything else nothing.
std::ostream& print_SMMU_CBn_TTBCR_of_bank(uint32_t value, std::ostream& os, bool rw64, uint32_t cbar_type);
// The stage-1 view, "-", the stage-2 view of the same value.
std::ostream& print_SMMU_CBn_SCTLR_Stage1(std::ostream& os, uint32_t value);
// The view of the TYPE in bits 17:16.
std::ostream& print_SMMU_CBARn(std::ostream& os, uint32_t value);
// Bit 0 the fault view; else bit 11 the long-descriptor view; else the 32-bit view.
std::ostream& print_SMMU_GPAR(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_SGPAR(std::ostream& os, uint64_t value);
std::ostream& print_SMMU_CBn_PAR(std::ostream& os, uint64_t value);
// "SMMU_CBn_IPAFAR:[ ", the page number as FADDR (print_named_hex9_page_field), SharedWithFAR
// (bits 11:0) and "]".
std::ostream& print_SMMU_CBn_IPAFAR(std::ostream& os, uint64_t value);
// A translation-table base cell: 0x + 16 digits, its 64 preserved bits ("-" where writable),
// and the SMMU_CBn_TTBR text of the value.
std::ostream& print_SMMU_CBn_TTBR_with_preserved_bits(std::ostream& os, uint64_t value, uint64_t preserved_mask,
                                                      uint64_t preserved_value);

// Non-secure aliases: "(as ALIAS)" and at once the text of the register the alias stands for.
#define SMMUV2_ALIAS_PRINTERS(X)                                                                            \
    X(SMMU_NSTLBGSTATUS, SMMU_TLBGSTATUS, uint32_t) X(SMMU_NSGFAR, SMMU_GFAR, uint64_t)                     \
    X(SMMU_NSGATS1PR, SMMU_GATS1PR, uint64_t) X(SMMU_NSGATS1PW, SMMU_GATS1PW, uint64_t)                     \
    X(SMMU_NSGATS1UR, SMMU_GATS1UR, uint64_t) X(SMMU_NSGATS1UW, SMMU_GATS1UW, uint64_t)                     \
    X(SMMU_NSGATS12PR, SMMU_GATS12PR, uint64_t) X(SMMU_NSGATS12PW, SMMU_GATS12PW, uint64_t)                 \
    X(SMMU_NSGATS12UR, SMMU_GATS12UR, uint64_t) X(SMMU_NSGATS12UW, SMMU_GATS12UW, uint64_t)
#define SMMUV2_DECLARE_ALIAS(alias, target, type)                                     \
    inline std::ostream& print_##alias(std::ostream& os, const type& value) {         \
        return print_##target(os << "(as " #alias ")", value);                        \
    }
SMMUV2_ALIAS_PRINTERS(SMMUV2_DECLARE_ALIAS)
#undef SMMUV2_DECLARE_ALIAS

// ---- traced register accesses ----
// The value-trace line: the transaction summary, "->", the register text that `print` writes,
// "->", and the results text.
template <class Print>
std::string value_trace_line(const pv::TransactionBase& tx, Print&& print, uint32_t results) {
    std::ostringstream os;
    pv::printTransactionSummary(os, tx);
    print(os << "->");
    smmuv3::print_access_results(os << "->", results);
    return os.str();
}

// The register accessor's text sources (register_read_string, register_write_string, ...).
using register_string_trace_t = deferred_table_trace_t<void(trace_fixed_length_string<600>)>;
// Heard: a subscriber, or the stderr bypass on (an undecided bypass is settled first).
bool is_heard(register_string_trace_t& source);

// SMMU_CBn_TLBSTATUS accesses: the value-trace line on the source, built only when it is heard.
void trace_SMMU_CBn_TLBSTATUS_read(register_string_trace_t& source, const pv::ReadTransaction& tx, uint32_t value,
                                   uint32_t results);
void trace_SMMU_CBn_TLBSTATUS_write(register_string_trace_t& source, const pv::WriteTransaction& tx,
                                    uint32_t value, uint32_t results);

}  // namespace SMMU
