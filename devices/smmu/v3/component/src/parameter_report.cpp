// The parameter report: one entry per described parameter, in byte-wise name order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smmuv3wrx/validation.h"
#include "static_descriptions.h"
#include "vqm/printers.h"
#include "vqm/strings.h"
#include "vrtapi/huve_types.h"

namespace SMMUv3WRX {

namespace {

// The 32-bit integers the report calls "unsigned" (the choices and small counts); the other
// 32-bit ones are "uint32_t". Integers wider than 32 bits are "uint64_t".
const char* const kUnsignedNames[] = {
    "ats_split_stage_dbm_update_do_with_ATSRequest",
    "behaviour_of_sampled_at_reset_signals",
    "httu_early_st2_permission_fault_if_af_update_at_stage1",
    "imp_def_L1CD_L2Ptr_out_of_range",
    "imp_def_PID0",
    "imp_def_PID1",
    "imp_def_PID2",
    "imp_def_PID3",
    "imp_def_PID4",
    "imp_def_S1ContextPtr_out_of_range",
    "imp_def_alloccfg",
    "imp_def_ats_attribute_stashing",
    "imp_def_cohacc_effect",
    "imp_def_v3_atos_fault",
    "number_of_ports",
    "out_of_range_CMD_ATC_INV_Size",
    "prefetch_only_requests",
    "sup_oas",
    "support_for_httu_when_starts_disallowed",
    "tlb_when_do_f_tlb_conflict_on_overlap",
    "unpred_httu_percent_do_discretionary_AF",
    "unpred_httu_percent_do_discretionary_DBM",
    "unpred_translated_access_out_of_range_of_oas",
    "when_fetch_vms",
};

// A negative bound counts as wide because it is printed as a uint64_t, where INT64_MIN becomes
// 2^63. A maximum of 0xFFFFFFFF still fits 32 bits; 0x100000000 does not. The sign of the maximum
// is tested first, so the cast sees no negative value.
bool wide(const static_descriptions::ParameterRow& r) {
    return r.maxValue < 0 || uint64_t(r.maxValue) > 0xFFFFFFFFu || r.minValue < 0;
}

// The kind decides before the bounds, and the width before the name list: a name in kUnsignedNames
// whose range is wide would still print as "uint64_t".
const char* printed_type(const static_descriptions::ParameterRow& r) {
    if (r.kind == vrtapi::HUVE_PARAM_BOOL) return "bool";
    if (r.kind == vrtapi::HUVE_PARAM_STRING) return "std::string";
    if (wide(r)) return "uint64_t";
    for (const char* n : kUnsignedNames)
        if (std::strcmp(n, r.name) == 0) return "unsigned";
    return "uint32_t";
}

// 15 is written plainly as 15, while 16 and above go through the hex printer.
void print_value(std::ostream& os, uint64_t v) {
    if (v < 16)
        os << v;
    else
        print_hex64(os, Hex64{v});
}

// Parameters the component reads that its factories leave undeclared; its report lists them.
const static_descriptions::ParameterRow kUndeclared[] = {
    {0x1000074c, "has_rme", vrtapi::HUVE_PARAM_BOOL, INT64_MIN, INT64_MAX, 0, "false", 0,
     "Realm Management Extension; not supported, so the model always runs with 0.", 64, false},
    {0x10000767, "rscb_base_addr", vrtapi::HUVE_PARAM_INT, 0, 0xFFFFFFFFFFFFF, 0, "0", 0,
     "Base address of the RSCB; kept for reference, nothing else reads it.", 64, false},
    {0x10000769, "thread_randomization", vrtapi::HUVE_PARAM_STRING, INT64_MIN, INT64_MAX, 0, "default-randomization", 0,
     "How the work fibers are scheduled; kept for reference, nothing else reads it.", 64, false},
};

} // namespace

// Returns 0 once the report is written. An unknown kind, or a type with no description, returns 1
// before anything reaches the stream. An empty kind selects the component itself.
int print_parameter_report(std::ostream& os, const std::string& kind) {
    const char* type = kind.empty() ? "SMMUv3WRX" : kind == "TLU_170" ? "TLU_170" : nullptr;
    const static_descriptions::TypeRow* t = type ? static_descriptions::findType(type) : nullptr;
    if (!t) return 1;
    // Only pointers are collected, so the sort leaves the description tables as they are.
    std::vector<const static_descriptions::ParameterRow*> rows;
    for (uint32_t i = 0; i < t->parameterCount; ++i) rows.push_back(&t->parameters[i]);
    // The undeclared rows belong to the component alone, so a TLU_170 report goes without them.
    // They must join before the sort to land at their place by name.
    if (kind.empty())
        for (const static_descriptions::ParameterRow& r : kUndeclared) rows.push_back(&r);
    // Byte order puts capitals before lower case, so SMMU_IDR0 comes ahead of
    // ats_split_stage_dbm_update_do_with_ATSRequest.
    std::sort(rows.begin(), rows.end(), [](const static_descriptions::ParameterRow* a,
                                           const static_descriptions::ParameterRow* b) {
        return std::strcmp(a->name, b->name) < 0;
    });
    for (const static_descriptions::ParameterRow* r : rows) {
        os << "Parameter  : " << r->name << "\n";
        os << "Type       : " << printed_type(*r) << "\n";
        // Bool and string rows show no range; the INT64_MIN and INT64_MAX in such rows above never
        // reach the report.
        if (r->kind == vrtapi::HUVE_PARAM_INT) {
            os << "Min        : ";
            print_value(os, uint64_t(r->minValue));
            os << "\nMax        : ";
            print_value(os, uint64_t(r->maxValue));
            os << "\n";
        }
        // The field read depends on the kind: strings use defaultText, with null shown as a quoted
        // empty string, while the others use defaultValue. A bool therefore prints 0 or 1, not its
        // text "false".
        os << "Default    : ";
        if (r->kind == vrtapi::HUVE_PARAM_STRING)
            os << QuoteCString(r->defaultText ? r->defaultText : "");
        else if (r->kind == vrtapi::HUVE_PARAM_BOOL)
            os << (r->defaultValue ? 1 : 0);
        else
            print_value(os, uint64_t(r->defaultValue));
        os << "\n";
        // The empty line after the text separates the entries; a null text still leaves its own
        // line.
        os << "Description:-\n" << (r->text ? r->text : "") << "\n\n";
    }
    return 0;
}

} // namespace SMMUv3WRX
