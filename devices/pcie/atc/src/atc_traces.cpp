/*
 * Holds the constant rows that describe the ATC's trace sources and message streams; there is no
 * run-time logic here. Value lists turn enumerated numbers into names, field tables give a source
 * its fields and point at those lists, and the rows in atc_rows join a source's name and
 * description to one field table through make_row. The tables stay private to the anonymous
 * namespace, while the rows get external linkage from the extern declarations in the header.
 * Definitions run from lists to tables to rows because later ones copy from or refer to earlier
 * ones.
 */
#include "atc_traces.h"

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
// Names for the outcome of a translation, shared by the result field of k_final and the fault
// field of k_none_formed, so a change here alters both traces. Zero is the one success value; a
// recorded 6, for example, reads as PermissionFault. An entry must keep its number when others are
// added, because the number is what ties it to the recorded value.
const value_name_t k_faults[] = {{0, "ok"},
                                 {1, "Reset"},
                                 {2, "NoTranslationAgent"},
                                 {3, "ATS_UnsupportedRequest"},
                                 {4, "ATS_CompleterAbort"},
                                 {5, "ATS_PrivilegedModeBroken"},
                                 {6, "PermissionFault"},
                                 {7, "PASID_used_when_not_supported"},
                                 {8, "PASID_used_when_not_enabled"},
                                 {9, "Execute_Permission_Requested_when_not_supported"},
                                 {10, "Execute_Permission_Requested_when_not_enabled"},
                                 {11, "Privileged_Mode_Requested_when_not_supported"},
                                 {12, "Privileged_Mode_Requested_when_not_enabled"},
                                 {13, "No_PASID_but_Execute_Permission_or_Privileged_Mode"},
                                 {14, "PASID_larger_than_max_pasid_width"},
                                 {15, "PRI_Reset_or_Response_Failure_killed_transaction"}};
// The sixteen entries cover every value of a 4-bit attribute and serve both the inner and the
// outer field. From 4 up, bit 2 adds ra, bit 3 adds wa, and the low two bits choose WT (2) or WB
// (3): 11 is binary 1011, hence waWB, and 14 is 1110, hence rawaWT. Low bits of 0 or 1 are
// reserved in that range and keep the bit pattern in the name, as in res-1101 for 13.
const value_name_t k_types[] = {{0, "so"},        {1, "dv"},        {2, "nc-nb"},     {3, "nc"},
                                {4, "res-0100"},  {5, "res-0101"},  {6, "raWT"},      {7, "raWB"},
                                {8, "res-1000"},  {9, "res-1001"},  {10, "waWT"},     {11, "waWB"},
                                {12, "res-1100"}, {13, "res-1101"}, {14, "rawaWT"},   {15, "rawaWB"}};
// Values of the which field in k_control. The value columns of that table are plain numbers, so
// they can only be read together with this name.
const value_name_t k_controls[] = {{0, "ATS-Enable"},
                                   {1, "ATS-STU"},
                                   {2, "PASID-Enable"},
                                   {3, "PASID-Execute-Permission-Enable"},
                                   {4, "PASID-Privileged-Mode-Enable"}};
// Reason codes that accompany a control write; 0 is the entry for a write that needs no
// explanation.
const value_name_t k_comments[] = {{0, "no_comment"},
                                   {1, "ats_not_supported"},
                                   {2, "ats_enabled_and_so_cant_change_pasid_controls"},
                                   {3, "pasid_execution_permission_is_not_supported"},
                                   {4, "pasid_privileged_mode_is_not_supported"}};
// Referred to by k_woken alone. Retrying ATS and retrying PRI are separate outcomes, and so are
// the two ways of ending in a fault.
const value_name_t k_actions[] = {
    {0, "signal_reset"}, {1, "retry_ats"}, {2, "retry_pri"}, {3, "fault_killed"}, {4, "fault_invalid_request"}};
// list_of takes the array itself with no separate count, so adding an entry above needs no change
// here. The field tables below store the addresses of these lists, which therefore have to live as
// long as the rows do; static storage gives them that.
const value_list_t l_faults = list_of(k_faults), l_types = list_of(k_types), l_controls = list_of(k_controls),
                   l_comments = list_of(k_comments), l_actions = list_of(k_actions);

// The nullptr fills the value-list column, which a string field has no use for, so that 120 lands
// in the column after it. The same 120 is the argument of message_stream_t in atc_stream_t, so
// change the two together.
const trace_field_row_t k_debug[] = {{"output", field_kind::string, "The stream output.", nullptr, 120}};
// One table serves the info, warning and error streams, so an edit here reaches all three.
const trace_field_row_t k_stream[] = {{"output", field_kind::string, "The stream output", nullptr, 120}};

// These texts are shared by k_initial and k_final, which keeps the wording of the two traces
// identical.
const char* const kSubstream = "Substream ID of the request (or ~0u if no SubstreamID).";
const char* const kRetry = "The number of times this transaction has retried.";
// Rows that stop after three columns leave the value list and the length at their defaults; only
// enumerated fields need the first and only strings here give the second.
const trace_field_row_t k_initial[] = {
    {"id", field_kind::u64, "Unique ID of this request."},
    {"substreamid", field_kind::u32, kSubstream},
    {"address", field_kind::u64, "Address of the request."},
    {"is_read", field_kind::boolean, "Is a read request."},
    {"is_debug", field_kind::boolean, "Is a debug."},
    {"instruction", field_kind::boolean, "Is an instruction access."},
    {"privileged", field_kind::boolean, "Is a privileged access."},
    {"retry_number", field_kind::u32, kRetry},
};
// Repeats the request fields of k_initial so that a final record can be read alone, then adds the
// outcome. Records of the two traces are paired by id, with retry_number telling the repeats of
// one request apart.
const trace_field_row_t k_final[] = {
    {"id", field_kind::u64, "ID of ATC transaction."},
    {"substreamid", field_kind::u32, kSubstream},
    {"address", field_kind::u64, "Address of the request."},
    {"is_read", field_kind::boolean, "Is a read request."},
    {"is_debug", field_kind::boolean, "Is a debug."},
    {"instruction", field_kind::boolean, "Is an instruction access."},
    {"privileged", field_kind::boolean, "Is a privileged access."},
    {"result", field_kind::enum32, "The result of the translation.", &l_faults},
    {"output_address", field_kind::u64, "Output address."},
    {"inner", field_kind::enum32, "The inner memory attribute.", &l_types},
    {"outer", field_kind::enum32, "The outer memory attribute.", &l_types},
    {"retry_number", field_kind::u32, kRetry},
};
const trace_field_row_t k_same_as[] = {
    {"id", field_kind::u64, "ID of ATC transaction."},
    {"same_as_id", field_kind::u64, "ID of the ATC transaction it is the same as."},
    {"atc_entry_id", field_kind::u64, "ID of the ATC Entry that it uses (or ~0ull if not relevant)."},
};
// The written value and the value held afterwards are separate fields because a write may not take
// effect as given; the comments field carries the reason.
const trace_field_row_t k_control[] = {
    {"which", field_kind::enum32, "Which control field was written to", &l_controls},
    {"written_value", field_kind::u32, "The value that was written"},
    {"value_after_write", field_kind::u32, "The value that the field was after the write."},
    {"comments", field_kind::enum32, "Comments on the change", &l_comments},
};
const char* const kInRange = "The input address range covered by this entry.";
const char* const kOutRange = "The output address range covered by this entry.";
// Both ranges are inclusive at the end, so a 4 KiB page starting at 0x1000 is recorded as 0x1000
// to 0x1FFF, and a range reaching the top of the 64-bit space needs no value beyond 64 bits.
const trace_field_row_t k_entry[] = {
    {"id", field_kind::u64, "The ID of the transaction that caused this fill."},
    {"atc_entry_id", field_kind::u64, "An ID identifying this entry."},
    {"substreamid", field_kind::u32, "The SubstreamID of the entry."},
    {"input_address_begin", field_kind::u64, kInRange},
    {"input_address_end_incl", field_kind::u64, kInRange},
    {"output_address_begin", field_kind::u64, kOutRange},
    {"output_address_end_incl", field_kind::u64, kOutRange},
    {"change_inconsistent_nug", field_kind::boolean,
     "The change was inconsistent in NUG, and was ignored.  This is almost certainly an error."},
    {"change_inconsistent_permissions", field_kind::boolean,
     "The change was inconsistent in the permissions granted that were known before.  The change was rejected for "
     "known changes.  This may represent an error."},
    {"change_inconsistent_remap", field_kind::boolean,
     "The input and/or output address ranges were changed.  This may represent an error."},
    {"reply_is_cacheable", field_kind::boolean, "The reply was cacheable and so changed the known permissions."},
    {"nugrwxrwx_change", field_kind::string, "The N, U, G and rwxrwx flags before and after any change.", nullptr, 22},
};
// There is no atc_entry_id as in k_entry, since no entry came into being; the fault field says
// why.
const trace_field_row_t k_none_formed[] = {
    {"id", field_kind::u64, "The ID of the transaction that caused this fill."},
    {"substreamid", field_kind::u32, "The SubstreamID that would have been used."},
    {"input_address", field_kind::u64, kInRange},
    {"fault", field_kind::enum32, "Fault reason", &l_faults},
};
// A macro rather than a shared array, because the same rows must open two tables of different
// length. It ends without a comma, so a user that adds rows has to supply one, as k_kills does.
#define INVALIDATE_FIELDS                                                                                  \
    {"atc_inv_id", field_kind::u64, "The ID of this ATC Invalidate message."},                             \
        {"substreamid", field_kind::u32, "The SubstreamID (or ~0u if no SubstreamID)"},                     \
        {"aligned_address", field_kind::u64, "The aligned address to invalidate."},                         \
        {"size_mask", field_kind::u64, "The mask implied by the Size field."},                              \
    {                                                                                                      \
        "Global_if_substreamid", field_kind::boolean, "If has a SubstreamID then the Global flag."         \
    }
const trace_field_row_t k_invalidate[] = {INVALIDATE_FIELDS};
const trace_field_row_t k_kills[] = {INVALIDATE_FIELDS,
                                     {"atc_id", field_kind::u64, "The ID of the ATC that caused the ATS request."}};
#undef INVALIDATE_FIELDS
// Also the source of rows for k_outputting and k_woken, which copy them by position. Inserting or
// reordering rows here silently changes those tables; the order now is id, sleeping, substreamid,
// prgindex, number_of_PRG_members.
const trace_field_row_t k_waiting[] = {
    {"id", field_kind::u64, "The ID of this request."},
    {"sleeping", field_kind::boolean, "True if this is the trace of the transaction sleeping, false if it is waking."},
    {"substreamid", field_kind::u32, "The expected PASID on the _response_."},
    {"prgindex", field_kind::u32, "The PRGIndex expected, or ~0u if run out of credits or PRGIndexes."},
    {"number_of_PRG_members", field_kind::u32,
     "The number of members of the PRG, or 0 if run out of credits or PRGIndexes."},
};
// Index 1, sleeping, is left out because it applies only to the waiting trace. The copies need
// k_waiting to be defined earlier in the same source file.
const trace_field_row_t k_outputting[] = {
    k_waiting[0], k_waiting[2], k_waiting[3], k_waiting[4],
    {"which_member_was_being_sent", field_kind::u32,
     "The index of which member of the PRG was being sent whilst we received\nreset.\nAll subsequent members of the "
     "PRG will not be sent."},
    {"signal_reset", field_kind::boolean,
     "True if it was a signal reset, false if it was a PRI Reset via the PRI Capability Header."},
};
// Takes id, substreamid and prgindex from k_waiting, so a wake-up can be matched to the earlier
// wait.
const trace_field_row_t k_woken[] = {
    k_waiting[0], k_waiting[2], k_waiting[3],
    {"action", field_kind::enum32, "The action now to take now woken.", &l_actions},
};
} // namespace

namespace atc_rows {
const SMMU::trace_source_row_t debug = make_row(
    "debug",
    "This is the textual output of the debug messages of the ATC model, this need not necessarily\nmake much sense to "
    "the user, but is useful for sending to the model writers when reporting\nbugs.",
    k_debug);
const SMMU::trace_source_row_t info = make_row(
    "ArchMsg.Info.info", "These are information messages about what is happening in the ATC.", k_stream);
const SMMU::trace_source_row_t warning = make_row(
    "ArchMsg.Warning.warning",
    "These messages are about unusual (but not necessarily incorrect) activity occurring on the ATC.", k_stream);
const SMMU::trace_source_row_t error = make_row(
    "ArchMsg.Error.error", "These messages are about activity occurring on the ATC that is considered an error.\n",
    k_stream);
// The text and the table go with final_remap_request: one request seen before and after its
// translation.
const SMMU::trace_source_row_t initial_remap_request = make_row(
    "initial_remap_request",
    "The remap request for a bunch of transactions round this address.  PRI might\nmake this remap request retry "
    "multiple times and is tracked by the retry_number\nfield.",
    k_initial);
const SMMU::trace_source_row_t final_remap_request = make_row(
    "final_remap_request",
    "The final ATS result of the remap request.  If this fails then PRI might be applied.\nIn addition, PRI might "
    "make this remap request retry multiple times and is tracked\nby the retry_number\n",
    k_final);
const SMMU::trace_source_row_t same_as =
    make_row("same_as", "This request is the same as the specified other ATC transaction.", k_same_as);
const SMMU::trace_source_row_t control_write =
    make_row("control_write", "This indicates a write to one of the control field of the ATC", k_control);
const SMMU::trace_source_row_t atc_entry =
    make_row("atc_entry", "This monitors the formation or change of an atc entry.", k_entry);
const SMMU::trace_source_row_t atc_entry_none_formed = make_row(
    "atc_entry_none_formed", "An ATC entry was attempted to be created but the ATS request forbade it being created.",
    k_none_formed);
const SMMU::trace_source_row_t atc_invalidate =
    make_row("atc_invalidate", "An ATC Invalidate message was received.", k_invalidate);
const SMMU::trace_source_row_t atc_invalidate_kills_in_flight_ats = make_row(
    "atc_invalidate_kills_in_flight_ats",
    "If an ATC Invalidate comes in whilst an ATS request is in flight that\nis affected by that ATC invalidate then it "
    "is killed and will be remade.",
    k_kills);
const SMMU::trace_source_row_t atc_pri_waiting =
    make_row("atc_pri_waiting", "Track a transaction that is waiting for a PRI request.", k_waiting);
// Uses the same ArchMsg.Warning prefix as the warning stream, but with structured fields in place
// of a line of text.
const SMMU::trace_source_row_t atc_pri_reset_received_whilst_outputting_PRG = make_row(
    "ArchMsg.Warning.atc_pri_reset_received_whilst_outputting_PRG",
    "The ATC was in the process of sending the members of a PRG to the SMMU\nbut before it had finished sending "
    "them, then a PRI Reset or signal reset\noccurred and the rest of the PRG will not be sent.\nThe may leave a "
    "partial PRG in the PRI queue of the SMMU.\nNote the difference to having sent the entire PRG (including Last) "
    "and\nthen receiving some sort of reset.",
    k_outputting);
const SMMU::trace_source_row_t atc_pri_woken_response = make_row(
    "atc_pri_woken_response", "A transaction that was waiting for a PRI Response has been woken.", k_woken);
} // namespace atc_rows
