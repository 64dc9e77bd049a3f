/*
 * Prints the configuration held in an smmu_ids_t as text: one aligned line per listed member, then
 * ID registers decoded field by field, then the performance monitor text if there is some. A table
 * of member pointers drives the first part, so one loop handles integers, flags and strings alike.
 * print_features sets the print flags and the stream format before that loop and restores the
 * stream's flags and fill at the end. The number helper relies on this setup and leaves the stream
 * in decimal with a space fill.
 */
#include <iomanip>

#include "smmu_registers.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_file.h"
#include "vqm/strings.h"

namespace smmuv3 {

namespace {

using F = smmu_ids_t;

// One output line: a label and a pointer to the member it shows. The printing loop takes the first
// non-null pointer of u64, u32 and flag, and otherwise uses text without testing it, so a row must
// set one of the four. revision2_only hides the row unless feature_revision is 2.
struct feature_line_t {
    const char* name;
    uint64_t F::*u64;
    uint32_t F::*u32;
    bool F::*flag;
    std::string F::*text;
    bool revision2_only;
};

// These makers fix the pointer type per kind, so a row naming a member of another type does not
// compile.
constexpr feature_line_t U64(const char* n, uint64_t F::*m, bool r2 = false) { return {n, m, nullptr, nullptr, nullptr, r2}; }
constexpr feature_line_t U32(const char* n, uint32_t F::*m) { return {n, nullptr, m, nullptr, nullptr, false}; }
constexpr feature_line_t B(const char* n, bool F::*m, bool r2 = false) { return {n, nullptr, nullptr, m, nullptr, r2}; }
feature_line_t T(const char* n, std::string F::*m) { return {n, nullptr, nullptr, nullptr, m, false}; }

// The label is the stringised member name, so the two cannot drift apart. BL(has_rme, true)
// becomes B("has_rme", &F::has_rme, true); without a second argument, ## drops the comma before
// the empty __VA_ARGS__.
#define U64L(m, ...) U64(#m, &F::m, ##__VA_ARGS__)
#define U32L(m) U32(#m, &F::m)
#define BL(m, ...) B(#m, &F::m, ##__VA_ARGS__)
#define TL(m) T(#m, &F::m)

// Rows print in this order, and a member of smmu_ids_t gets a line in this list only through a row
// here.
const feature_line_t kLines[] = {
    U64L(PRESET_REL_base_address), U64L(QUEUES_PRESET_smmu_cmdq_base), U64L(QUEUES_PRESET_smmu_eventq_base),
    U64L(QUEUES_PRESET_smmu_priq_base), U64L(QUEUES_PRESET_smmu_s_cmdq_base), U64L(QUEUES_PRESET_smmu_s_eventq_base),
    U32L(SMMU_AIDR), U32L(SMMU_IDR0), U32L(SMMU_IDR1), U32L(SMMU_IDR2), U32L(SMMU_IDR3), U32L(SMMU_IDR4),
    U32L(SMMU_IDR5), U32L(SMMU_IIDR), U32L(SMMU_MPAMIDR), U32L(SMMU_S_IDR0), U32L(SMMU_S_IDR1), U32L(SMMU_S_IDR2),
    U32L(SMMU_S_IDR3), U32L(SMMU_S_IDR4), U32L(SMMU_S_MPAMIDR), U64L(TABLES_PRESET_smmu_s_strtab_base),
    U32L(TABLES_PRESET_smmu_s_strtab_base_cfg), U64L(TABLES_PRESET_smmu_strtab_base),
    U32L(TABLES_PRESET_smmu_strtab_base_cfg), BL(all_error_messages_through_trace),
    BL(allow_non_secure_access_to_SMMU_S_INIT), U32L(ats_split_stage_dbm_update_do_with_ATSRequest),
    U32L(behaviour_of_sampled_at_reset_signals), U32L(cmdq_max_number_of_commands_to_buffer),
    BL(enable_device_id_checks), BL(has_rme, true), TL(howto_identify),
    U32L(httu_early_st2_permission_fault_if_af_update_at_stage1), TL(httu_memory_types_supported),
    U32L(imp_def_L1CD_L2Ptr_out_of_range), U32L(imp_def_PID0), U32L(imp_def_PID1), U32L(imp_def_PID2),
    U32L(imp_def_PID3), U32L(imp_def_PID4), U32L(imp_def_S1ContextPtr_out_of_range), U32L(imp_def_alloccfg),
    U32L(imp_def_ats_attribute_stashing), U32L(imp_def_cohacc_effect),
    TL(imp_def_effective_ATTR_TYPES_OVR_is_false_per_port), BL(imp_def_has_PID_CID),
    U32L(imp_def_ns_bit_for_s_vatos_on_s1_bypass), BL(imp_def_ras_allow_non_secure_accesses_if_supports_secure),
    BL(imp_def_reset_unknown_fields_to_zero), BL(imp_def_split_ATS_attributes_is_stage1),
    BL(imp_def_truncate_out_of_range_streamids_on_invalidate_commands), U32L(imp_def_v3_atos_fault),
    TL(mpam_attribute_transform), TL(msi_attribute_transform), U32L(msi_ra_wa_tr),
    TL(non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger), U32L(number_of_ports),
    U32L(out_of_range_CMD_ATC_INV_Size), TL(output_attribute_transform), U32L(percent_commit),
    U32L(percent_commit_Update_clear), TL(pmu), TL(ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID),
    U32L(prefetch_only_requests), TL(ras), U32L(reset_value_of_SMMU_GBPA), U32L(reset_value_of_SMMU_S_GBPA),
    U64L(rscb_base_addr, true), U32L(seed), BL(separate_tw_msi_qs_port), U32L(size_of_cd_cache),
    U32L(size_of_l1cd_cache), U32L(size_of_l1ste_cache), U32L(size_of_ste_cache), U32L(size_of_tlb),
    U64L(size_of_register_file), U32L(smmu_msi_device_id), U32L(support_for_httu_when_starts_disallowed),
    U32L(tlb_when_do_f_tlb_conflict_on_overlap), U32L(translated_device_id_base),
    BL(treat_debug_read_accesses_as_speculative_accesses), TL(tw_qs_attribute_transform),
    U32L(unpred_httu_percent_do_discretionary_AF), U32L(unpred_httu_percent_do_discretionary_DBM),
    U32L(unpred_translated_access_out_of_range_of_oas), U64L(wait_atos_ticks), U64L(wait_cmdq_ticks),
    U64L(wait_eventq_ticks), U64L(wait_msi_ticks), U64L(wait_pri_req_ticks), U64L(wait_pri_resp_ticks),
    U32L(when_fetch_vms), U32L(width_of_agbpa_impdef),
};

// Values below 10 print in decimal, others in padded hex: with 8 digits, 9 gives "9" and 10 gives
// "0x0000000a". The fill goes back to a space because the name column of the next row is padded
// with it.
void number(std::ostream& os, uint64_t v, int digits) {
    if (v < 10)
        os << std::dec << v;
    else
        os << "0x" << std::hex << std::setw(digits) << std::setfill('0') << v << std::setfill(' ') << std::dec;
}

} // namespace

// print_format selects the print flags (1 gives 2, 2 gives 4, other values give 1), while
// feature_revision separately selects which rows and ID registers appear.
std::ostream& print_features(std::ostream& os, const smmu_ids_t& f) {
    // The describers and whatever the stream runs see the printout's own flags.
    const print_flags_scope_t print_flags(f.print_format == 1 ? 2 : f.print_format == 2 ? 4 : 1);
    const std::ios::fmtflags flags = os.flags();
    const char fill = os.fill();
    // The caller's base, fill or adjustment must not reach the columns.
    os.flags(std::ios::dec);
    os.fill(' ');
    for (const feature_line_t& l : kLines) {
        if (l.revision2_only && f.feature_revision != 2)
            continue;
        // The width is a minimum, so a name longer than 40 characters pushes its colon to the
        // right. Right adjustment must come back before the value, or the zeros of a hex number
        // would follow its digits.
        os << "    " << std::left << std::setw(40) << l.name << std::right << ": ";
        if (l.u64)
            number(os, f.*l.u64, 16);
        else if (l.u32)
            number(os, f.*l.u32, 8);
        else if (l.flag)
            os << (f.*l.flag ? 1 : 0);
        else
            os << QuoteCString(f.*l.text);
        os << "\n";
    }
    os << "  ID codes give:-\n";
    // r is a row index into v3::table() and v the value to decode with that row.
    const struct {
        std::size_t r;
        uint32_t v;
    } ids[] = {{v3::kSMMU_IDR0, f.SMMU_IDR0}, {v3::kSMMU_IDR1, f.SMMU_IDR1},     {v3::kSMMU_IDR2, f.SMMU_IDR2},
               {v3::kSMMU_IDR3, f.SMMU_IDR3}, {v3::kSMMU_IDR4, f.SMMU_IDR4},     {v3::kSMMU_IDR5, f.SMMU_IDR5},
               {v3::kSMMU_IIDR, f.SMMU_IIDR}, {v3::kSMMU_AIDR, f.SMMU_AIDR},     {v3::kSMMU_S_IDR0, f.SMMU_S_IDR0},
               {v3::kSMMU_S_IDR1, f.SMMU_S_IDR1}, {v3::kSMMU_MPAMIDR, f.SMMU_MPAMIDR},
               {v3::kSMMU_S_MPAMIDR, f.SMMU_S_MPAMIDR}};
    // The last two entries are the MPAMIDR pair, so revisions up to 1 stop after ten. Entries for
    // all revisions must go in before that pair.
    const std::size_t count = f.feature_revision > 1 ? 12 : 10;
    for (std::size_t i = 0; i < count; ++i) {
        os << "    ";
        print_register(os, v3::table().rows[ids[i].r], ids[i].v, current_print_flags());
        os << "\n";
    }
    if (!f.pmu_description.empty())
        os << "  Performance Monitor Unit configured as:-\n" << f.pmu_description;
    os.flags(flags);
    os.fill(fill);
    return os;
}

} // namespace smmuv3
