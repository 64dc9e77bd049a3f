/*
 * Turns the user's parameter set into the full set the SMMUv3 component is built from, by writing
 * product constants, values derived from the revision, address size and port count, and port
 * renames into the same params object. applyProductConfiguration drives it: it has
 * readProductVersion check the version text through parseRevisionText, then writes the entries
 * group by group. A bad value does not stop the run. Its message is added to
 * __extra_error_message__ and a usable value takes its place.
 */
#include "tlu170/product_configuration.h"

#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "smmu/parameters.h"

namespace TLU170 {

// The order of this table is also the order in which readProductVersion lists the supported
// versions in its error message.
const revision_t supportedProductRevisions[6] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}, {2, 1}};

namespace {

// As strtoull reads it (blanks and a sign before the digits), but a number must be there.
bool read_decimal(const char*& s, uint32_t& out) {
    // strtoull leaves end equal to s when it finds no digits, which is how an empty number is told
    // from a real 0. On success s moves past the digits, so the caller can check the next
    // character.
    char* end = nullptr;
    out = static_cast<uint32_t>(std::strtoull(s, &end, 10));
    if (end == s) return false;
    s = end;
    return true;
}

// The entries every instance gets whatever its parameters say, in the order they are written.
// Revision-, port- and OAS-dependent values are filled in by the caller.
const std::pair<const char*, const char*> kFixedEntries[] = {
    {"SMMU_IDR1", "242457880"},  // 0x0E739D18
    {"SMMU_IDR2", "0"},
    {"SMMU_IDR3", "28"},
    {"SMMU_IDR4", "0"},
    {"SMMU_IIDR", "1517291052"},  // 0x5A70062C
    {"SMMU_AIDR", "1"},
    {"SMMU_S_IDR0", "8192"},
    {"SMMU_S_IDR1", "2147483672"},  // 0x80000018
    {"SMMU_S_IDR2", "0"},
    {"SMMU_S_IDR3", "64"},
    {"SMMU_S_IDR4", "0"},
    {"TABLES_PRESET_smmu_strtab_base", "0"},
    {"TABLES_PRESET_smmu_strtab_base_cfg", "0"},
    {"TABLES_PRESET_smmu_s_strtab_base", "0"},
    {"TABLES_PRESET_smmu_s_strtab_base_cfg", "0"},
    {"QUEUES_PRESET_smmu_cmdq_base", "0"},
    {"QUEUES_PRESET_smmu_s_cmdq_base", "0"},
    {"QUEUES_PRESET_smmu_eventq_base", "0"},
    {"QUEUES_PRESET_smmu_s_eventq_base", "0"},
    {"QUEUES_PRESET_smmu_priq_base", "0"},
    {"PRESET_REL_base_address", "0"},
    {"httu_memory_types_supported", ""},
    {"imp_def_L1CD_L2Ptr_out_of_range", "1"},
    {"imp_def_PID0", "167"},
    {"imp_def_PID1", "197"},
};
const std::pair<const char*, const char*> kLaterEntries[] = {
    {"imp_def_PID4", "6"},
    {"imp_def_S1ContextPtr_out_of_range", "0"},
    {"imp_def_alloccfg", "1"},
    {"imp_def_cohacc_effect", "1"},
    {"imp_def_has_PID_CID", "1"},
    {"imp_def_reset_unknown_fields_to_zero", "1"},
    {"imp_def_split_ATS_attributes_is_stage1", "1"},
    {"imp_def_truncate_out_of_range_streamids_on_invalidate_commands", "1"},
    {"msi_ra_wa_tr", "6"},
    {"out_of_range_CMD_ATC_INV_Size", "1"},
    {"reset_value_of_SMMU_GBPA", "0"},
    {"reset_value_of_SMMU_S_GBPA", "0"},
    {"separate_tw_msi_qs_port", "1"},
};
const std::pair<const char*, const char*> kLastEntries[] = {
    {"support_for_httu_when_starts_disallowed", "0"},
    {"treat_debug_read_accesses_as_speculative_accesses", "0"},
    {"unpred_httu_percent_do_discretionary_AF", "100"},
    {"unpred_httu_percent_do_discretionary_DBM", "100"},
    {"unpred_translated_access_out_of_range_of_oas", "1"},
    {"width_of_agbpa_impdef", "0"},
    {"allow_non_secure_access_to_SMMU_S_INIT", "0"},
    {"percent_commit", "100"},
    {"percent_commit_Update_clear", "100"},
    {"imp_def_v3_atos_fault", "0"},
    {"pmu", "distributed-0"},
    {"imp_def_ats_attribute_stashing", "1"},
    {"SMMU_MPAMIDR", "0"},
    {"SMMU_S_MPAMIDR", "0"},
    {"thread_randomization", ""},
    {"mpam_attribute_transform", ""},
    {"imp_def_ns_bit_for_s_vatos_on_s1_bypass", "0"},
    {"has_rme", "0"},
    {"rscb_base_addr", "0"},
    {"when_fetch_vms", "0"},
    {"ras", "tlu170"},
    {"imp_def_ras_allow_non_secure_accesses_if_supports_secure", "0"},
    {"ats_split_stage_dbm_update_do_with_ATSRequest", "0"},
    {"httu_early_st2_permission_fault_if_af_update_at_stage1", "0"},
    {"wait_atos_ticks", "1"},
};
// The SMMUv3 component's ports under the product's names.
const std::pair<const char*, const char*> kPortNames[] = {
    {"pvbus_control_s", "prog_pvbus_s"},
    {"pvbus_m_tw_msi_qs", "qtw_pvbus_m"},
    {"irq_out_event_queue_s", "event_q_irpt_s"},
    {"irq_out_event_queue_ns", "event_q_irpt_ns"},
    {"irq_out_pri_queue", "pri_q_irpt_ns"},
    {"irq_out_command_queue_sync_s", "cmd_sync_irpt_s"},
    {"irq_out_command_queue_sync_ns", "cmd_sync_irpt_ns"},
    {"irq_out_gerror_s", "global_irpt_s"},
    {"irq_out_gerror_ns", "global_irpt_ns"},
    {"reset_in", "tcu_reset_in"},
    {"irq_out_s", "cmb_irpt_s"},
    {"irq_out_ns", "cmb_irpt_ns"},
    {"sev_out", "evento"},
    {"conf_system_supports_sev", "sup_sev"},
    {"conf_system_supports_btm", "sup_btm"},
    {"conf_system_supports_cohacc", "sup_cohacc"},
};

// Construction problems accumulate in the set's reserved entry, which the component tells at
// its start after what the entry already held.
void append_extra_error_message(mfw::Params& params, const std::string& line) {
    // The old text is read first and the line added behind it, so several problems in one set are
    // all told. Each caller ends its own line with a newline.
    std::string text = SMMU::getStringParameter(params, "__extra_error_message__", "");
    params["__extra_error_message__"] = text + line;
}

} // namespace

// Accepts r<number>p<number> and nothing after it, so "r2p1" gives {2, 1} while "r2p1x" and "2p1"
// fail. out is written only on success; on failure the caller's value stays as it was.
bool parseRevisionText(const std::string& text, revision_t& out) {
    if (text.size() < 4 || text[0] != 'r') return false;
    const char* s = text.c_str() + 1;
    revision_t v;
    if (!read_decimal(s, v.r) || *s != 'p') return false;
    ++s;
    if (!read_decimal(s, v.p) || *s != '\0') return false;
    out = v;
    return true;
}

// Returns the table entry equal to the parsed version. Text that does not parse and text that
// parses to an unlisted revision, such as "r3p0", end in the same message and a value-initialised
// revision_t, so the caller has to check nothing.
revision_t readProductVersion(mfw::Params& params, const revision_t* table, std::size_t entry_count) {
    const std::string text = SMMU::getStringParameter(params, "version", "r0p0");
    revision_t v;
    if (parseRevisionText(text, v))
        for (std::size_t i = 0; i < entry_count; ++i)
            if (table[i].r == v.r && table[i].p == v.p) return table[i];
    std::string list;
    for (std::size_t i = 0; i < entry_count; ++i) {
        if (!list.empty()) list += ", ";
        list += "r" + std::to_string(table[i].r) + "p" + std::to_string(table[i].p);
    }
    append_extra_error_message(params, "Bad parameter 'version' = " + text + " (supported versions: " + list + ")\n");
    return revision_t{};
}

// The plain assignments replace whatever the user set under the same names, so a user's value for
// a fixed entry has no effect. Inputs such as version, sup_oas and number_of_ports are read from
// the same set.
void applyProductConfiguration(mfw::Params& params) {
    params["kind_name"] = "TLU_170";
    const revision_t rev = readProductVersion(params, supportedProductRevisions, std::size(supportedProductRevisions));
    // The two values differ in bit 16 alone: clear for major revision 0, set for 1 and 2.
    params["SMMU_IDR0"] = std::to_string(rev.r == 0 ? 0x080E7E3Fu : 0x080F7E3Fu);
    // Only the low three bits count, so the OR into SMMU_IDR5 below cannot disturb other bits. The
    // default 5 gives 0x02000075, written as decimal 33554549.
    const uint32_t oas = SMMU::getUInt32Parameter(params, "sup_oas", 5) & 7;
    const uint32_t ports = SMMU::getUInt32Parameter(params, "number_of_ports", 1);
    for (const auto& e : kFixedEntries) params[e.first] = e.second;
    params["SMMU_IDR5"] = std::to_string(0x02000070u | oas);
    // The major revision goes into bits 7:4 here and the minor one into the same bits of PID3. For
    // r2p1 that is 0x2A (42) and 0x10 (16), matching what the register file answers for a TBU's
    // PIDR2 and PIDR3.
    params["imp_def_PID2"] = std::to_string((rev.r << 4) | 0xAu);
    params["imp_def_PID3"] = std::to_string(rev.p << 4);
    for (const auto& e : kLaterEntries) params[e.first] = e.second;
    // Every per-port array of the product has 62 entries; a larger count would run past them.
    if (ports > kMaxPorts) {
        append_extra_error_message(params, "Parameter number_of_ports = " + std::to_string(ports) + " is above the " +
                                               std::to_string(kMaxPorts) + " ports of the product; the model uses " +
                                               std::to_string(kMaxPorts) + ".\n");
        params["number_of_ports"] = std::to_string(kMaxPorts);
    } else if (SMMU::getULongParameter(params, "number_of_ports", 1) != ports) {
        // The SMMU reads the count in 64 bits: it gets the product's 32-bit reading, within 62.
        params["number_of_ports"] = std::to_string(ports);
    }
    // Bytes: 8 MiB above 14 ports, otherwise 2 MiB. The unclamped count may be used here, since a
    // count above 62 and its clamped value both pass 14.
    params["size_of_register_file"] = ports > 14 ? "8388608" : "2097152";
    for (const auto& e : kLastEntries) params[e.first] = e.second;
    for (const auto& e : kPortNames) params[std::string("rename_port.") + e.first] = e.second;
    // All 64 indices are renamed whatever the port count is, so these entries do not depend on
    // number_of_ports.
    for (unsigned i = 0; i < 64; ++i) {
        const std::string n = std::to_string(i);
        params["rename_port.pvbus_m[" + n + "]"] = "tbm_pvbus_m[" + n + "]";
        params["rename_port.pvbus_s[" + n + "]"] = "tbs_pvbus_s[" + n + "]";
    }
    params["rename_port.pvbus_id_routed_m"] = "UNUSED-pvbus_id_routed_m";
    const std::string pcie_mode = SMMU::getStringParameter(params, "list_of_pcie_mode", "");
    // The user's one list of PCIe-mode ports feeds three component parameters, so these follow
    // list_of_pcie_mode and cannot be set apart.
    params["ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"] = pcie_mode;
    params["imp_def_effective_ATTR_TYPES_OVR_is_false_per_port"] = pcie_mode;
    params["non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger"] = pcie_mode;
}

} // namespace TLU170
