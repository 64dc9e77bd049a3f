/*
 * Describes the SMMU's trace sources as constant data and registers them with a component. Small
 * tables give names to numbers, lists wrap those tables, field tables point at the lists, and a
 * source row joins a name, a text and a field table, which several sources may share. The
 * registration order is generated from SMMUV2_TRACE_SOURCES and fixes one index per source.
 * Registration walks that order, skips sources whose condition is not met, and uses the same index
 * into the caller's slots to define each remaining source and add it to the trace.
 */
#include "smmuv2/trace_rows.h"

#include "vqm/environment.h"

namespace SMMU {

namespace {
using fk = field_kind;
namespace vl = v2_value_lists;

// The numbers agree with a flag that is true for non-secure, so 1 prints as ns. The fields that
// use this list go by several names, such as ssd_ns, is_non_secure and upstream_ns, but they all
// read the same way round.
const value_name_t k_s_ns[] = {{0, "s"}, {1, "ns"}};
// Fits a flag that is true for a read, so 0 is W and 1 is R. The next table runs the other way,
// with 0 for a read and 1 for a write; a value made for one list would come out reversed through
// the other.
const value_name_t k_w_r[] = {{0, "W"}, {1, "R"}};
const value_name_t k_kind_addressed[] = {{0, "read"}, {1, "write"}, {2, "CMO"}};
const value_name_t k_multiple_match_action[] = {
    {0, "multiple_stream_match_condition"}, {1, "apply_bypass_from_SMMU_xCR0"}, {2, "continue_with_one_match"}};
// The first two outcomes both end in a fault, of different kinds; 2 is the one that lets the
// transaction go on.
const value_name_t k_cbar_action[] = {
    {0, "produce_invalid_context_fault"}, {1, "produce_unimplemented_context_fault"}, {2, "allow_to_continue"}};
// These are the raw descriptor bits, where 2 is outer and 3 is inner shareable. The
// shareability_domain list has 1 for inner, 2 for outer and 3 for system, so sending a
// descriptor's 3 through that list would print sys instead of ish.
const value_name_t k_sh10[] = {{0, "sh10_nsh"}, {1, "sh10_unpred"}, {2, "sh10_osh"}, {3, "sh10_ish"}};
// The first pair of letters is the privileged access and the second the unprivileged one. Bit 1
// takes writing away and bit 0 opens the page to unprivileged code: 2 is read-only for privileged
// code alone, 3 is read-only for both.
const value_name_t k_ap21[] = {{0, "ap21_rw___"}, {1, "ap21_rw_rw"}, {2, "ap21_r____"}, {3, "ap21_r__r_"}};
// Here the bits grant rights: bit 0 allows reads and bit 1 allows writes, so 3 is full access and
// 0 is none. That is the opposite sense to bit 1 of the stage 1 table above, where 0 already means
// read and write, so the two lists can't be swapped.
const value_name_t k_hap21[] = {
    {0, "hap21_no_access"}, {1, "hap21_read_only"}, {2, "hap21_write_only"}, {3, "hap21_read_write"}};
// Values 0 to 3 are the device types. From 4 up the top two bits give the outer and the bottom two
// the inner cacheability, each with 1 for NC, 2 for WT and 3 for WB: 14 is 3 * 4 + 2 and so
// oWB_iWT. Inner bits of 0 under a non-zero outer part leave 4, 8 and 12 reserved.
const value_name_t k_memattr[] = {
    {0, "memattr_so"},          {1, "memattr_dv"},          {2, "memattr_v8_nGRE"},     {3, "memattr_v8_GRE"},
    {4, "memattr_reserved_4"},  {5, "memattr_oNC_iNC"},     {6, "memattr_oNC_iWT"},     {7, "memattr_oNC_iWB"},
    {8, "memattr_reserved_8"},  {9, "memattr_oWT_iNC"},     {10, "memattr_oWT_iWT"},    {11, "memattr_oWT_iWB"},
    {12, "memattr_reserved_12"}, {13, "memattr_oWB_iNC"},   {14, "memattr_oWB_iWT"},    {15, "memattr_oWB_iWB"},
};
// Each bit removes something from the levels below: bit 0 takes away all unprivileged access and
// bit 1 takes away writing. 3 does both, which leaves privileged reads.
const value_name_t k_aptable[] = {
    {0, "aptable_no_effect"}, {1, "aptable____nrnw"}, {2, "aptable_nw_nw"}, {3, "aptable_nw_nrnw"}};
// Numbering starts at 2, so a field left at zero has no name in this list.
const value_name_t k_dvm_prot[] = {{2, "el1_os"}, {3, "el2_hyp"}, {4, "v8_el3_monitor"}};
// Secure is 2 and non-secure is 3 here, so the 0 and 1 of k_s_ns can't be used for a DVM message
// without a conversion.
const value_name_t k_dvm_world[] = {{2, "S"}, {3, "NS"}};
// 0 is the ordinary case in which the message takes effect. The other two values say which setting
// made it drop out, so a test for non-zero is enough to find ignored messages.
const value_name_t k_dvm_ignored[] = {{0, "not_ignored"}, {1, "ignored-by-PTM"}, {2, "ignored-by-VMIDPNE"}};
// Replay and terminate are the two answers that a head-of-line transaction can get. 0 covers the
// transactions that were stalled behind it and go round again without an answer of their own.
const value_name_t k_unstall_state[] = {
    {1, "terminate"}, {2, "replay"}, {0, "not_head_of_line_therefore_replaying"}};
// The same numbers as k_cb_cmo below, with other wording. The texts are part of what a trace
// prints, so the two tables are kept apart, and a new operation has to be given a number in both.
const value_name_t k_cmo_operation[] = {{8, "invalidate"}, {7, "clean-invalidate"}, {6, "clean"}};
// The low three bits add up as r = 4, w = 2 and x = 1, so 5 prints r-x. The last two entries are
// markers at the top of the 32-bit range, which is why fields with this list are enum32: cut down
// to eight bits they would become 0xFE and 0xFF and match nothing here.
const value_name_t k_permissions[] = {
    {0, "---"}, {1, "--x"}, {2, "-w-"}, {3, "-wx"}, {4, "r--"}, {5, "r-x"}, {6, "rw-"}, {7, "rwx"},
    {0xFFFFFFFEu, "mmu-off"}, {0xFFFFFFFFu, "not-valid"},
};
// 2 is the good case. Zero already means a stage 1 permission fault, so a field left at zero reads
// as a fault and not as success.
const value_name_t k_fault_action[] = {{2, "ok"}, {0, "permission_fault_stage1"}, {1, "permission_fault_stage2"}};
// The value is the exponent of the size in bytes: 0 is one byte, 3 is 1 << 3 = 8 bytes and so
// uint64_t, and 4 is 16 bytes.
const value_name_t k_ln2_width[] = {
    {0, "uint8_t"}, {1, "uint16_t"}, {2, "uint32_t"}, {3, "uint64_t"}, {4, "uint128_t"}};
// There is no entry for 0 and there are gaps after 2, so the result must be passed on as it is and
// not turned into an index or a success flag.
const value_name_t k_register_result[] = {{1, "ok"}, {2, "abort"}, {6, "decerr"}};
// Four checks of stage 2 register fields come first, then four address size faults that are told
// apart by the register or descriptor that supplied the address.
const value_name_t k_misprogramming[] = {
    {0, "vtcr_sl0_and_t0sz_are_incompatible"},  {1, "vtcr_sl0_encoding_is_reserved"},
    {2, "vtcr_s_and_t0sz_disagree"},            {3, "vttbr_bottom_bits_are_non_zero"},
    {4, "vexa32_AddressSizeFault_due_to_httbr"}, {5, "vexa32_AddressSizeFault_due_to_ttbr"},
    {6, "vexa32_AddressSizeFault_due_to_vttbr"}, {7, "vexa32_AddressSizeFault_due_to_descriptor"},
};
const value_name_t k_cb_cmo[] = {{8, "invalidate-only"}, {7, "clean-and-invalidate"}, {6, "clean-only"}};
// Names the register change that made stalled transactions run again. The first two are direct
// writes to a bank's attribute registers. The third is a side effect of moving the line between
// the non-secure and the secure banks, so that write need not name the bank at all.
const value_name_t k_replay_why[] = {
    {0, "write_of_SMMU_CBARn"}, {1, "write_of_SMMU_CBA2Rn"}, {2, "change_of_SMMU_SCR1_NSNUMCBO_changes_SSD_of_bank"}};
// Says why an entry left the TLB. Just 3 comes from an invalidate command; the others are the
// TLB's own doing or a reset, so a missing entry does not by itself prove that software asked for
// it to go.
const value_name_t k_invalidation_reason[] = {
    {0, "victim"}, {1, "reset"}, {2, "infinite_size_reached"}, {3, "hit_by_tlbi_command"}};
// Non-secure is 1 and secure is 2, and the sync list below keeps to that. k_ats_group has them the
// other way round, with 1 for secure and 2 for non-secure, so a group number can't be carried from
// one kind of event to the other.
const value_name_t k_queue_type[] = {{0, "dvm"}, {1, "global_ns"}, {2, "global_s"}, {3, "context_bank"}};
// Spelled as print_tlb_invalidate_command spells them, without the world prefix and the ids, so a
// trace and a queue listing can be matched by eye. The world and the ids travel in fields of their
// own.
const value_name_t k_tlb_command[] = {
    {0, "tlbivmid"}, {1, "tlbiallh"},    {2, "stlbiallm"},   {3, "tlbiasid"},    {4, "tlbiva"},     {5, "tlbivaa"},
    {6, "tlbivah"},  {7, "stlbivam"},    {8, "tlbiallnsnh"}, {9, "tlbivmids1"},  {10, "tlbiipas2"}, {11, "stlbiall"},
};
// Unlike the queue list above, 1 and 2 stand for a whole group here: the global queue of one world
// together with the banks of that world.
const value_name_t k_sync_queues[] = {
    {0, "dvm"}, {1, "ns_global_and_ns_banks"}, {2, "s_global_and_s_banks"}, {3, "context_bank"}};
// The plain SMMU_GATSR is a separate entry beside the two that name a world, so a reader of the
// trace sees which of the three registers was addressed and not just which world it reports on.
const value_name_t k_global_atsr[] = {{0, "SMMU_GATSR"}, {1, "SMMU_NSGATSR"}, {2, "SMMU_SGATSR"}};
const value_name_t k_ats_group[] = {{0, "context_bank"}, {2, "global_non_secure"}, {1, "global_secure"}};
const value_name_t k_exid_which[] = {{0, "SMMU_SCR0"}, {1, "SMMU_CR0"}};
// Fired with the new EXIDENABLE: 1 turns extended ids on.
const value_name_t k_exid_value[] = {{0, "disable"}, {1, "enable"}};
// Outcomes of comparing a replayed walk with the one recorded before it. 1 is the full match; 2
// and 3 are about length, one trace being shorter or longer than the other, and 4 is about
// content.
const value_name_t k_what_happened[] = {
    {0, "no_previous_trace"}, {1, "current_and_previous_end_at_same_time"}, {2, "current_trace_ends_prematurely"},
    {3, "current_trace_extends_beyond_previous_trace"}, {4, "trace_diverges"}};

// Field rows store the address of a list, so each table needs a named list object with static
// lifetime; a temporary made inside a row would not do. The lists have to come before the field
// tables that point at them.
const value_list_t k_s_ns_list = list_of(k_s_ns);
const value_list_t k_w_r_list = list_of(k_w_r);
const value_list_t k_kind_addressed_list = list_of(k_kind_addressed);
const value_list_t k_multiple_match_action_list = list_of(k_multiple_match_action);
const value_list_t k_cbar_action_list = list_of(k_cbar_action);
const value_list_t k_sh10_list = list_of(k_sh10);
const value_list_t k_ap21_list = list_of(k_ap21);
const value_list_t k_hap21_list = list_of(k_hap21);
const value_list_t k_memattr_list = list_of(k_memattr);
const value_list_t k_aptable_list = list_of(k_aptable);
const value_list_t k_dvm_prot_list = list_of(k_dvm_prot);
const value_list_t k_dvm_world_list = list_of(k_dvm_world);
const value_list_t k_dvm_ignored_list = list_of(k_dvm_ignored);
const value_list_t k_unstall_state_list = list_of(k_unstall_state);
const value_list_t k_cmo_operation_list = list_of(k_cmo_operation);
const value_list_t k_permissions_list = list_of(k_permissions);
const value_list_t k_fault_action_list = list_of(k_fault_action);
const value_list_t k_ln2_width_list = list_of(k_ln2_width);
const value_list_t k_register_result_list = list_of(k_register_result);
const value_list_t k_misprogramming_list = list_of(k_misprogramming);
const value_list_t k_cb_cmo_list = list_of(k_cb_cmo);
const value_list_t k_replay_why_list = list_of(k_replay_why);
const value_list_t k_invalidation_reason_list = list_of(k_invalidation_reason);
const value_list_t k_queue_type_list = list_of(k_queue_type);
const value_list_t k_tlb_command_list = list_of(k_tlb_command);
const value_list_t k_sync_queues_list = list_of(k_sync_queues);
const value_list_t k_global_atsr_list = list_of(k_global_atsr);
const value_list_t k_ats_group_list = list_of(k_ats_group);
const value_list_t k_exid_which_list = list_of(k_exid_which);
const value_list_t k_exid_value_list = list_of(k_exid_value);
const value_list_t k_what_happened_list = list_of(k_what_happened);

// ---- transaction attributes, lifecycle and configuration errors ----

const trace_field_row_t k_initial_transaction[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"tbu", fk::u8, "Translation Buffer Unit number."},
    {"original_attributes", fk::u32, "The original unmapped attributes of the transaction."},
    {"stream_id", fk::u16, "The stream id of the transaction."},
    {"ssd_index", fk::u16, "The Security State Determination Index if applicable."},
    {"ssd_ns", fk::enum8, "The Security State Determination of the transaction.", &k_s_ns_list},
    {"type_of_transaction", fk::enum8, "The type of transaction.", &vl::transaction_kind},
    {"input_address", fk::u64, "The input address of the transaction group."},
    {"kind_addressed", fk::enum8, "The kind of transaction this represents if it is an addressed transaction",
     &k_kind_addressed_list},
};
// There is no transaction id among these fields, so a record can't be tied to a transaction by its
// contents alone. The start and end groups hold the same three attributes before and after the
// change, which lets one record show the whole effect.
const trace_field_row_t k_implementation_postprocess[] = {
    {"is_read", fk::boolean, "Is a read transaction."},
    {"start_inner_acache", fk::enum8, "Start inner acache value.", &vl::cache_encoding},
    {"start_outer_acache", fk::enum8, "Start outer acache value.", &vl::cache_encoding},
    {"start_adomain", fk::enum8, "Start adomain value.", &vl::shareability_domain},
    {"end_inner_acache", fk::enum8, "End inner acache value.", &vl::cache_encoding},
    {"end_outer_acache", fk::enum8, "End outer acache value.", &vl::cache_encoding},
    {"end_adomain", fk::enum8, "End adomain value.", &vl::shareability_domain},
};
// Carries the id and the decision but not the stream id. To see which stream matched more than
// once, look up the id in the record that smmu_initial_transaction produced.
const trace_field_row_t k_multiple_match[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"action", fk::enum8, "Action taken.", &k_multiple_match_action_list},
};
// The register value is recorded along with the decision, since software may have rewritten the
// register by the time the trace is read.
const trace_field_row_t k_invalid_cbar[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"context_id", fk::u32, "Context ID."},
    {"SMMU_CBARn", fk::u32, "The corresponding SMMU_CBARn for the context."},
    {"action", fk::enum8, "Action taken.", &k_cbar_action_list},
};
// Both bank numbers are needed to find the mistake: the stage 1 bank names the stage 2 bank in its
// own register, while the type that disagrees is in the other bank's register.
const trace_field_row_t k_nested_st2[] = {
    {"st1_context_bank_id", fk::u32, "The context bank id of the stage 1 bank."},
    {"st2_context_bank_id", fk::u32, "The context bank id of the stage 2 bank."},
};
// One text for the cache, protection and domain fields of several tables. It is a macro so that it
// can stand inside other field macros, and it has to be defined wherever those are expanded, not
// just where they are written.
#define SMMUV2_AFTER_MANGLING "The actual attributes of the access that was used, after IMP DEF mangling."
// The cache, protection and domain values are split into separate fields here, unlike the packed
// 32-bit attribute word of the transaction records. The transient hint has an inner and an outer
// flag with the same text, so the field name is what tells them apart.
const trace_field_row_t k_post_s2crn[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"inner_cache", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::cache_encoding},
    {"outer_cache", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::cache_encoding},
    {"aprot", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::protection},
    {"adomain", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::shareability_domain},
    {"inner_transient", fk::boolean, "Is the transaction marked with the transient hint?"},
    {"outer_transient", fk::boolean, "Is the transaction marked with the transient hint?"},
    {"v8_dev_reordering", fk::boolean, "Is the transaction marked with the V8 Device Reordering property?"},
    {"v8_dev_gathering", fk::boolean, "Is the transaction marked with the V8 Device Gathering property?"},
};
// A single flag lets one source mark both ends: a record with true opens the reset and one with
// false closes it. Events between the two belong to the reset.
const trace_field_row_t k_reset_sequence[] = {
    {"starting", fk::boolean, "True if starting the reset sequence, false when finished."},
};
// A string field has no value list, so nullptr fills that place to reach the number after it.
// String and bytes fields give a number there; the plain numeric fields leave it out.
const trace_field_row_t k_smrg_matched[] = {
    {"trans_id", fk::u64, "The transaction id that we are matching against."},
    {"n", fk::u8, "The SMRG that we matched against."},
    {"desc", fk::string, "A textual description of the register group", nullptr, 400},
};

// ---- transaction end records ----

const trace_field_row_t k_transaction_record[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"tbu", fk::u8, "Translation Buffer Unit number."},
    {"original_attributes", fk::u32, "The original unmapped attributes of the transaction."},
    {"mapped_attributes", fk::u32, "The mapped attributes of the transaction."},
    {"stream_id", fk::u16, "The stream id of the transaction"},
    {"ssd_index", fk::u16, "The Security State Determination Index if applicable."},
    {"ssd_ns", fk::enum8, "The Security State Determination of the transaction.", &k_s_ns_list},
    {"type_of_transaction", fk::enum8, "The type of transaction.", &vl::transaction_kind},
    {"input_address", fk::u64, "The input address of the transaction group."},
    {"output_address", fk::u64, "The output address of the transaction group."},
    {"context_id", fk::u32, "The context id of the transaction used, if we failed to immediately hit in the TLB."},
    {"tlb_entry_index_st1", fk::u64,
     "If this was mapped by a TLB entry index then this is the one used for the stage 1 translation."},
    {"tlb_entry_index_st2", fk::u64,
     "If this was mapped by a TLB entry index then this is the one used for the stage 2 translation."},
    {"state", fk::enum8, "The state of the transaction.", &vl::transaction_state},
};

// ---- page-table-walk reads ----

#define SMMUV2_PTW_READ_FIELDS(banks_description)                                                            \
    {"trans_id", fk::u64, "Transaction id."},                                                                \
    {"st2_st1_context_banks", fk::u16, banks_description},                                                   \
    {"stage_and_level", fk::u16, "Stage and level that this walk is for. Top byte is stage, bottom is level."}, \
    {"pa_address", fk::u64, "Physical address."},                                                            \
    {"input_address", fk::u64, "Input address this lookup is for."},                                         \
    {"ns", fk::boolean, "This is for SSD Non-secure."},                                                      \
    {"hyp", fk::boolean, "Current mode is hyp."},                                                            \
    {"inner_cache", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::cache_encoding},                                  \
    {"outer_cache", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::cache_encoding},                                  \
    {"aprot", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::protection},                                            \
    {"adomain", fk::enum8, SMMUV2_AFTER_MANGLING, &vl::shareability_domain},                                 \
    {"auser", fk::u32, "The AUSER fields."}

// The start of a read has no data or result yet, so this table is the shared part alone. The bank
// field packs two numbers: a walk for stage 1 bank 5 with no stage 2 bank is 0xFF05. Stage and
// level are packed too, with stage 1 level 3 as 0x0103.
const trace_field_row_t k_start_ptw_read[] = {
    SMMUV2_PTW_READ_FIELDS("The stage 1 and 2 context bank that this walk is for (if there is one, otherwise "
                           "0xFF). Stage 1 is the lowest byte, stage 2 the highest."),
};
// The same twelve fields as the start record, then what came back. The text for the bank field is
// a macro argument because the two sources differ in the spacing of that sentence. A start and its
// completion can be paired by transaction id and physical address.
const trace_field_row_t k_ptw_read[] = {
    SMMUV2_PTW_READ_FIELDS("The stage 1 and 2 context bank that this walk is for (if there is one, otherwise "
                           "0xFF).  Stage 1 is the lowest byte, stage 2 the highest."),
    {"data", fk::u64, "The data read in little-endian format."},
    {"result", fk::enum8, "The PTW result.", &vl::bus_response},
};
#undef SMMUV2_PTW_READ_FIELDS

// Opening fields of each decoded long descriptor. The two banks are separate bytes here, not one
// packed value as in the read records, and 0xFF stands for no bank in either. The list ends
// without a comma, so a table that uses it writes its own. The text for ns is an argument since
// the stage 1 leaf table words it differently.
#define SMMUV2_DESCRIPTOR_FIELDS(ns_description)                                                             \
    {"trans_id", fk::u64, "Transaction id."},                                                                \
    {"st1_context_bank", fk::u8,                                                                             \
     "The stage 1 context bank that this walk is for (if there is one, otherwise 0xFF)."},                   \
    {"st2_context_bank", fk::u8,                                                                             \
     "The stage 2 context bank that this walk is for (if there is one, otherwise 0xFF)."},                   \
    {"level", fk::u8, "The page table level this walk is for."},                                             \
    {"pa_address", fk::u64, "Physical address."},                                                            \
    {"input_address", fk::u64, "Input address this lookup is for."},                                         \
    {"ns", fk::boolean, ns_description},                                                                     \
    {"hyp", fk::boolean, "Current mode is hyp."}

// An invalid descriptor has nothing to decode, so the shared fields are all there is. The stage 1
// and the stage 2 source both use this table; the source name tells which stage it was.
const trace_field_row_t k_invalid_descriptor[] = {
    SMMUV2_DESCRIPTOR_FIELDS("This is for SSD Non-secure."),
};
// ns and NS are two different fields: the first describes the walk, the second is the bit in the
// descriptor, so names must be compared with their case. AttrIndx210 picks one of the eight bytes
// in MAIR0 and MAIR1, and mair holds the byte found: index 5 is the second byte of MAIR1.
const trace_field_row_t k_st1_leaf_descriptor[] = {
    SMMUV2_DESCRIPTOR_FIELDS("The agent is Non-Secure."),
    {"XN", fk::boolean, "eXecute Never."},
    {"PXN", fk::boolean, "Privileged eXecute Never."},
    {"contiguous", fk::boolean, "Contiguous hint."},
    {"nG", fk::boolean, "not Global."},
    {"AF", fk::boolean, "Access Flag."},
    {"SH10", fk::enum8, "The shareability.", &k_sh10_list},
    {"AP21", fk::enum8, "The access permissions.", &k_ap21_list},
    {"NS", fk::boolean, "The encoding is for non-secure if this is a secure fetch."},
    {"AttrIndx210", fk::u8, "The attribute index into the MAIR0/1."},
    {"mair", fk::u8, "The MAIRn encoding attribute."},
    {"output_address", fk::u64, "Output address."},
};
// Stage 2 descriptors carry their memory type directly in four bits, so there is no index and no
// MAIR byte as in stage 1. The privileged execute, not-global and non-secure bits have no place
// here either. HAP21 needs its own list because its bits grant access instead of taking it away.
const trace_field_row_t k_st2_leaf_descriptor[] = {
    SMMUV2_DESCRIPTOR_FIELDS("This is for SSD Non-secure."),
    {"XN", fk::boolean, "eXecute Never."},
    {"contiguous", fk::boolean, "Contiguous hint."},
    {"AF", fk::boolean, "Access Flag."},
    {"SH10", fk::enum8, "The shareability.", &k_sh10_list},
    {"HAP21", fk::enum8, "The access permissions.", &k_hap21_list},
    {"MemAttr3_0", fk::enum8, "The memory attributes.", &k_memattr_list},
    {"RACFG", fk::enum8, "The extra SMMU RACFG field.", &vl::allocation_configuration},
    {"WACFG", fk::enum8, "The extra SMMU WACFG field.", &vl::allocation_configuration},
    {"output_address", fk::u64, "Output address."},
};
// Used by the table sources of both stages. The four fields before the address are limits passed
// down to the levels below, so the rights in a leaf record may be wider than what the walk ends up
// with.
const trace_field_row_t k_table_descriptor[] = {
    SMMUV2_DESCRIPTOR_FIELDS("This is for SSD Non-secure."),
    {"NSTable", fk::boolean, "The next level table descriptor is forced to non-secure."},
    {"APTable", fk::enum8, "Remove permissions independently of subsequent descriptors.", &k_aptable_list},
    {"XNTable", fk::boolean, "Force XN independently of subsequent descriptors."},
    {"PXNTable", fk::boolean, "Force PXN independently of subsequent descriptors."},
    {"TableAddress", fk::u64, "Address of the next table."},
};
#undef SMMUV2_DESCRIPTOR_FIELDS

// Domain, non-secure and privileged execute bits of the short format belong to this first-level
// entry and apply to each page in the table it points to. That is why the large and small page
// tables below don't have them.
const trace_field_row_t k_v7s_page_table[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"l2_table_address", fk::u32, "L2 page table address."},
    {"domain", fk::u8, "Domain."},
    {"NS", fk::boolean, "Encodes a non-secure entry."},
    {"PXN", fk::boolean, "Privileged eXecute Never."},
};
// A section is a first-level leaf, so it carries domain and security itself. TEX210CB packs five
// bits with B lowest: TEX 001 with C and B set is 00111, or 7. AP210 is three bits in one byte.
const trace_field_row_t k_v7s_section[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"section_base_address", fk::u32, "Base address of section."},
    {"NS", fk::boolean, "Encodes a non-secure entry."},
    {"nG", fk::boolean, "not Global."},
    {"S", fk::boolean, "Shareable."},
    {"AP210", fk::u8, "AP[2:0]."},
    {"TEX210CB", fk::u8, "{TEX[2:0],C,B}."},
    {"domain", fk::u8, "Domain."},
    {"XN", fk::boolean, "eXecute Never."},
    {"PXN", fk::boolean, "Privileged eXecute Never."},
};
// The base address is 64 bits wide where the section has 32, because a super section can map
// memory above 4 GiB. It has no domain field, as the short format uses those bits for the extra
// address.
const trace_field_row_t k_v7s_super_section[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"super_section_base_address", fk::u64, "Base address of the super section."},
    {"NS", fk::boolean, "Encodes a non-secure entry."},
    {"nG", fk::boolean, "not Global."},
    {"S", fk::boolean, "Shareable."},
    {"AP210", fk::u8, "AP[2:0]."},
    {"TEX210CB", fk::u8, "{TEX[2:0],C,B}."},
    {"XN", fk::boolean, "eXecute Never."},
    {"PXN", fk::boolean, "Privileged eXecute Never."},
};
// For the domain, the security and the privileged execute bit of this page, look at the page table
// record with the same transaction id.
const trace_field_row_t k_v7s_large_page[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"large_page_base_address", fk::u32, "Base address of the large page."},
    {"XN", fk::boolean, "eXecute Never."},
    {"TEX210CB", fk::u8, "{TEX[2:0],C,B}."},
    {"nG", fk::boolean, "not Global."},
    {"S", fk::boolean, "Shareable."},
    {"AP210", fk::u8, "AP[2:0]."},
};
// The same attributes as for a large page but in another order. The order in a table is the order
// in which the fields are declared, so code that goes by position can't treat the two page records
// alike.
const trace_field_row_t k_v7s_small_page[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"small_page_base_address", fk::u32, "Base address of the small page."},
    {"nG", fk::boolean, "not Global."},
    {"S", fk::boolean, "Shareable."},
    {"AP210", fk::u8, "AP[2:0]."},
    {"TEX210CB", fk::u8, "{TEX[2:0],C,B}."},
    {"XN", fk::boolean, "eXecute Never."},
};
// The level tells a hole in the first-level table from one in the second. A fault entry carries no
// attributes, so there is nothing more to report.
const trace_field_row_t k_v7s_fault[] = {
    {"trans_id", fk::u64, "Transaction id."},
    {"level", fk::u8, "The level of the page table."},
};

// ---- model events ----

#define SMMUV2_GLOBAL_FAULT_FIELDS(fsr, fsr_description, fsynr0, fsynr1, far)                                \
    {fsr, fk::u32, fsr_description},                                                                         \
    {fsynr0, fk::u32, "The syndrome we are attempting to record."},                                          \
    {fsynr1, fk::u32, "The syndrome we are attempting to record."},                                          \
    {far, fk::u64, "The fault address that we are attempting to record."},                                   \
    {"going_to_be_lost", fk::boolean,                                                                        \
     "This fault record is going to be lost as there is already an unhandled fault record."}

// The register names are macro arguments because they become the field names themselves.
// going_to_be_lost tells that an earlier fault is still waiting, so the values here are what the
// SMMU tried to record and need not be what software later reads from the registers.
const trace_field_row_t k_add_ns_global_fault[] = {
    SMMUV2_GLOBAL_FAULT_FIELDS("SMMU_GFSR", "The bits that we are attempting to set in the SMMU_GFSR.",
                               "SMMU_GFSYNR0", "SMMU_GFSYNR1", "SMMU_GFAR"),
};
// Same layout as the non-secure table, with the names of the secure registers. The fields differ
// in name, so a reader that handles both sources must look them up by position or by both sets of
// names.
const trace_field_row_t k_add_s_global_fault[] = {
    SMMUV2_GLOBAL_FAULT_FIELDS("SMMU_SGFSR", "The bits that we are attempting to set in the SMMU_SGFSR.",
                               "SMMU_SGFSYNR0", "SMMU_SGFSYNR1", "SMMU_SGFAR"),
};
#undef SMMUV2_GLOBAL_FAULT_FIELDS

// The group number is the one that the address would stand for if the group existed. The raw
// address is kept beside it, so an access that missed the intended register can be recognized.
const trace_field_row_t k_unimplemented_smrg[] = {
    {"group_number", fk::u32, "Group number if it were to exist/be accessible."},
    {"address", fk::u64, "Address that was used."},
    {"is_non_secure", fk::boolean, "Is the configuration access non-secure?"},
    {"is_read", fk::boolean, "Is the configuration access a read?"},
};
// Three security states appear side by side: the one the stream was classified as, the one on the
// upstream access and the one on the downstream access. They may differ, since translation can
// change the last. All ones in a syndrome field mean that the register is left alone, so that
// value must not be decoded as a syndrome.
const trace_field_row_t k_external_fault[] = {
    {"ssd_ns", fk::enum8, "SSD.", &k_s_ns_list},
    {"is_read", fk::enum8, "Is the transaction a read?", &k_w_r_list},
    {"upstream_ns", fk::enum8, "The upstream NS state. This is not the SSD.", &k_s_ns_list},
    {"upstream_address", fk::u64, "The upstream address."},
    {"downstream_ns", fk::enum8, "The downstream NS state. This is not the SSD.", &k_s_ns_list},
    {"downstream_address", fk::u64, "The downstream address."},
    {"smmu_scr1_gefro", fk::boolean, "The value of SMMU_SCR1.GEFRO."},
    {"sGFSYNR0", fk::u32,
     "The value of sGFSYNR0 that will attempt to be recorded (all 1s mean it will not be updated)."},
    {"sGFSYNR1", fk::u32,
     "The value of sGFSYNR1 that will attempt to be recorded (all 1s mean it will not be updated)."},
    {"smmu_xcr0_gfre", fk::boolean,
     "The appropriate SMMU_sCR0.GFRE bit.  If this is 0 then it squash the downstream abort."},
    {"result_reported_upstream", fk::enum8, "The result that is reported upstream.", &vl::bus_response},
};
// Each match flag says whether the value after it counts: a vmid of 0 with match_vmid false is no
// request for VMID 0. by_ipa in turn has a meaning just when match_address is set, and says which
// kind of address the field holds.
const trace_field_row_t k_dvm_received[] = {
    {"prot", fk::enum8, "The protection level for which this TLB Invalidate will operate on.", &k_dvm_prot_list},
    {"security_world", fk::enum8, "The security world that this will apply to.", &k_dvm_world_list},
    {"match_vmid", fk::boolean, "Match the vmid field."},
    {"vmid", fk::u16, "The VMID to match if match_vmid."},
    {"match_asid", fk::boolean, "Match the asid field."},
    {"asid", fk::u16, "The ASID to match if match_asid."},
    {"match_address", fk::boolean, "Match the address field."},
    {"address", fk::u64, "The VA or IPA to use if match_address."},
    {"by_ipa", fk::boolean, "The operation is for an IPA operation if match_address."},
    {"stage1_only", fk::boolean, "The operation is for stage 1 only if supported."},
    {"last_level", fk::boolean, "The operation is for last level if supported."},
    {"ignored", fk::enum8, "The DVM message was ignored.", &k_dvm_ignored_list},
};
// Used for both stages, one source each, so the table has no stage field. The register value
// recorded is the one that was applied, which matters if software changes it later.
const trace_field_row_t k_mmu_off[] = {
    {"trans_id", fk::u64, "Transaction ID."},
    {"context_id", fk::u8, "Context bank id the transaction has been mapped to."},
    {"SMMU_CBn_SCTLR", fk::u32, "Value of the SMMU_CBn_SCTLR used."},
};
// One text field shared by six sources: the context bank and TLB commentaries and debug, info,
// warning and error. A change to this table changes all six.
const trace_field_row_t k_stream_output[] = {
    {"output", fk::string, "The stream output.", nullptr, 120},
};
// inner and outer are the fields that set the last flag of a row; to reach it they also write out
// the 0 before it. The list they use has two names each for 0 and 1, unlike the other lists here.
const trace_field_row_t k_stage_attributes[] = {
    {"trans_id", fk::u64, "Transaction ID this is for."},
    {"stage", fk::u8, "Stage that this record is for."},
    {"inner", fk::enum8, "Inner cacheability.", &vl::stage_memory_type, 0, true},
    {"outer", fk::enum8, "Outer cacheability.", &vl::stage_memory_type, 0, true},
    {"shareability", fk::enum8, "Shareability.", &vl::shareability_domain},
    {"ns", fk::boolean, "NS/S security state."},
    {"racfg", fk::enum8, "RACFG from descriptor (if exists).", &vl::allocation_configuration},
    {"wacfg", fk::enum8, "WACFG from descriptor (if exists).", &vl::allocation_configuration},
};
// The permission fields are 32 bits wide so that the mmu-off and not-valid markers fit. The
// operation appears twice, before and after the check, because the model may pass on another
// operation than the one that came in: an incoming 8 can be compared with an outgoing 7.
const trace_field_row_t k_cmo_permission_model[] = {
    {"incoming_cmo_operation", fk::enum8, "The CMO operation.", &k_cmo_operation_list},
    {"stage1_perms", fk::enum32, "The permissions at stage 1.", &k_permissions_list},
    {"stage2_perms", fk::enum32, "The permissions at stage 1.", &k_permissions_list},
    {"privileged", fk::boolean, "Is the CMO privileged?"},
    {"instruction", fk::boolean, "Is the CMO instruction?"},
    {"vexa64", fk::boolean, "Is the initial context bank vexa64?"},
    {"fault_action", fk::enum8, "Whether there is a fault or not.", &k_fault_action_list},
    {"outgoing_cmo_operation", fk::enum8, "The CMO operation.", &k_cmo_operation_list},
};
// The transaction that is head of line is the one that the resume register speaks to; the others
// in the same bank wait behind it. The reason uses the full state list, so the fault that caused
// the stall is named exactly.
const trace_field_row_t k_start_stall[] = {
    {"trans_id", fk::u64, "Transaction id of replaying transaction."},
    {"context_id", fk::u32, "The context id that we are stalling against."},
    {"head_of_line", fk::boolean,
     "The transaction is the head-of-line to stall -- it is the one that will pick up the value of "
     "SMMU_CBn_RESUME."},
    {"reason_for_stall", fk::enum8, "The state of the transaction as to why it stalled.", &vl::transaction_state},
};
// Pairs with the start record through transaction id and bank. A start without an end is a
// transaction that is still stalled.
const trace_field_row_t k_end_stall[] = {
    {"trans_id", fk::u64, "Transaction id of replaying transaction."},
    {"context_id", fk::u32, "The context id that we are stalling against."},
    {"unstall_state", fk::enum8,
     "Describes why we unstalled. If we are head of line then we are either replay/terminate, otherwise we will "
     "be not be.",
     &k_unstall_state_list},
};
// The count tells a transaction that was replayed once from one that keeps going round, which the
// id alone would not show.
const trace_field_row_t k_replay_transaction[] = {
    {"trans_id", fk::u64, "Transaction id of replaying transaction."},
    {"replay_number", fk::u32, "The number of times the transaction has been replayed."},
};

// ---- register accesses ----

const trace_field_row_t k_register_access[] = {
    {"register_trans_id", fk::u64, "Register transaction ID (if top bit set then a debug transaction)"},
    {"context_id", fk::u8, "Context id bank (or 0xFF if not a context bank)"},
    {"address", fk::u64, "The address of the register."},
    {"ns", fk::enum8, "The security state of the transaction addressing the register", &k_s_ns_list},
    {"ln2_width", fk::enum8, "The log2 width of the access", &k_ln2_width_list},
    {"result", fk::enum8, "The result of the access", &k_register_result_list},
    {"value", fk::bytes, "The byte-stream of all the data (little-endian)", nullptr, 4096},
};
// Just the text of a read. The numeric side, with address, width and result, is in the records of
// register_read.
const trace_field_row_t k_read_string[] = {
    {"out", fk::string, "The text description of the register value read", nullptr, 600},
};
// Same shape as the read text but with the field named in, so a tool that prints both has to ask
// for out or in depending on the source.
const trace_field_row_t k_write_string[] = {
    {"in", fk::string, "The text description of the register value written", nullptr, 600},
};
// A reserved address has no register layout, yet it keeps its own table here because its field
// name differs from that of a normal read.
const trace_field_row_t k_reserved_read[] = {
    {"in", fk::string, "The text description of the register value", nullptr, 600},
};
// Differs from the reserved read in the number given for the text, 400 against 600, so the two
// can't share one table.
const trace_field_row_t k_reserved_write[] = {
    {"in", fk::string, "The text description of the register value", nullptr, 400},
};
// Free text instead of numeric fields, so a tool can show this warning but has to parse the
// sentence to get at the register or the bits.
const trace_field_row_t k_not_written[] = {
    {"desc", fk::string, "The textual description of what happened.", nullptr, 120},
};

// ---- context banks ----

const trace_field_row_t k_raw_interrupt[] = {
    {"context_bank", fk::u16, "Context bank attempting to change the interrupt pin."},
    {"interrupt_id", fk::u16, "The interrupt ID it is attempting to change."},
    {"accessible", fk::boolean, "Is the interrupt ID accessible to this context bank?"},
    {"asserted", fk::boolean, "Is this context bank attempting to assert the interrupt?"},
};
// The tables for context banks carry no transaction id. A record is tied to its cause by the bank
// and, where there is one, the input address. For a disabled walk just the bank is known.
const trace_field_row_t k_v7sd_walk_disabled[] = {
    {"context_bank", fk::u16, "Context bank."},
};
// Both forms of the descriptor's address are given because a stage 2 translation may lie between
// them. If the two agree, the failure can be looked up in physical memory straight away.
const trace_field_row_t k_v7sd_fetch_failed[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"level", fk::u8, "Level of walk."},
    {"ipa_address", fk::u64, "IPA of the descriptor address."},
    {"pa_address", fk::u64, "PA of the descriptor address."},
    {"is_non_secure", fk::boolean, "Is the page walk and input addresses non-secure?"},
};
// Serves the faulting descriptor and the access flag fault alike, since both need the same four
// facts. It holds the input address, not the address of the descriptor.
const trace_field_row_t k_v7sd_descriptor[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"level", fk::u8, "Level of walk."},
    {"input_address", fk::u64, "The input address used for this descriptor."},
    {"is_non_secure", fk::boolean, "Is this for the Non-secure side?"},
};
// Stage 2 has a single table base, so ttbr_id is 0 there and carries no information. For stage 1
// it says whether the lower or the upper part of the address space was switched off.
const trace_field_row_t k_ld_walk_disabled[] = {
    {"context_bank", fk::u16, "The context bank."},
    {"stage", fk::u8, "Which change this corresponds to."},
    {"ttbr_id", fk::u8, "Which TTBR we are using (is 0 for a stage 2)."},
    {"input_address", fk::u64, "The input address used."},
    {"is_non_secure", fk::boolean, "Is this for the Non-secure side?"},
};
// No TTBR field, because the point of this event is that neither of them covered the address.
const trace_field_row_t k_no_ttbr_match[] = {
    {"context_bank", fk::u16, "The context bank."},
    {"input_address", fk::u64, "The input address used."},
    {"is_non_secure", fk::boolean, "Is this for the Non-secure side?"},
};
// Two sources use this table: an ordinary stage 2 input, and the address of a stage 1 table when
// stage 2 does not translate. The source name is the only thing that separates them.
const trace_field_row_t k_ipa_out_of_range[] = {
    {"context_bank", fk::u16, "The context bank."},
    {"input_address_ipa", fk::u64, "The IPA input address used for this descriptor."},
    {"is_non_secure", fk::boolean, "Is this for the Non-secure side?"},
};
// The same three kinds of value as the table before it, but the address is virtual and the field
// has another name, so the two are not interchangeable.
const trace_field_row_t k_hyp_out_of_range[] = {
    {"context_bank", fk::u16, "The context bank."},
    {"input_address", fk::u64, "The VA input address used for this descriptor."},
    {"is_non_secure", fk::boolean, "Is this for the Non-secure side?"},
};
// Where the descriptor was found, shared by three tables. There are no parentheses after the name
// since no text varies. As with the other field macros, the comma after it is up to the user.
#define SMMUV2_LD_DESCRIPTOR_FIELDS                                                                          \
    {"context_bank", fk::u16, "Context bank."},                                                              \
    {"level", fk::u8, "Level of walk."},                                                                     \
    {"stage", fk::u8, "Stage of walk."},                                                                     \
    {"ipa_address", fk::u64, "IPA of the descriptor address."},                                              \
    {"pa_address", fk::u64, "PA of the descriptor address."}
const trace_field_row_t k_ld_fetch_failed[] = {
    SMMUV2_LD_DESCRIPTOR_FIELDS,
    {"is_non_secure", fk::boolean, "Is the page walk and input addresses non-secure?"},
};
// The same as the table after it except for the punctuation of one description, which is enough to
// need a table of its own as long as the printed texts are kept as they are.
const trace_field_row_t k_ld_invalid[] = {
    SMMUV2_LD_DESCRIPTOR_FIELDS,
    {"ssd_ns", fk::boolean, "Is the transaction classified as non-secure."},
};
const trace_field_row_t k_ld_not_a_page[] = {
    SMMUV2_LD_DESCRIPTOR_FIELDS,
    {"ssd_ns", fk::boolean, "Is the transaction classified as non-secure?"},
};
#undef SMMUV2_LD_DESCRIPTOR_FIELDS
// The descriptor was read successfully here, so the input address is reported in place of the two
// descriptor addresses.
const trace_field_row_t k_ld_access_fault[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"level", fk::u8, "Level of walk."},
    {"stage", fk::u8, "Stage of walk."},
    {"input_address", fk::u64, "The input address used for this descriptor."},
    {"is_non_secure", fk::boolean, "Is the input address non-secure?"},
};
// The stage is not a field because it is fixed: the event is about stage 2 working on the address
// of a stage 1 table. The input address leads back to the access that started the walk.
const trace_field_row_t k_st1ptw_at_st2[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"level", fk::u8, "Level of walk."},
    {"input_address", fk::u64, "The input address used for this descriptor."},
};
// why takes its names from the misprogramming list, whose first four entries concern stage 2
// registers, so for those the bank to look at is the stage 2 one.
const trace_field_row_t k_misprogramming_fault[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"input_address", fk::u64, "Input address."},
    {"stage", fk::u8, "Stage."},
    {"why", fk::enum8, "Why the fault occurred.", &k_misprogramming_list},
};
// The values a context fault wants to write, one field per register and named after it. The text
// for IPAFAR is an argument because its meaning depends on the world of the bank. If
// going_to_be_lost is set, an earlier fault still occupies the registers and these values show up
// in the trace alone.
#define SMMUV2_CONTEXT_FAULT_FIELDS(ipafar_description)                                                      \
    {"context_bank", fk::u16, "Context bank."},                                                              \
    {"SMMU_CBn_FSR", fk::u32, "SMMU_CBn_FSR value that it wishes to write."},                                \
    {"SMMU_CBn_FSYNR0", fk::u32, "SMMU_CBn_FSYNR0 value that it wishes to write."},                          \
    {"SMMU_CBn_FSYNR1", fk::u32, "SMMU_CBn_FSYNR1 value that it wishes to write."},                          \
    {"SMMU_CBFRSYNRAn", fk::u32, "SMMU_CBFRSYNRAn value that it wishes to write."},                          \
    {"SMMU_CBn_FAR", fk::u64, "SMMU_CBn_FAR value that it wishes to write."},                                \
    {"SMMU_CBn_IPAFAR", fk::u64, ipafar_description},                                                        \
    {"going_to_be_lost", fk::boolean,                                                                        \
     "This fault record is going to be lost as there is already an unhandled fault record."}
// The intermediate address has no meaning when the bank does stage 1, so it should be read
// together with the type of the bank.
const trace_field_row_t k_add_ns_context_fault[] = {
    SMMUV2_CONTEXT_FAULT_FIELDS("(SMMUv2 only) SMMU_CBn_IPAFAR value that it wishes to write. The value is UNKNOWN "
                                "if this is a stage 1 context."),
};
const trace_field_row_t k_add_s_context_fault[] = {
    SMMUV2_CONTEXT_FAULT_FIELDS("(SMMUv2) SMMU_CBn_IPAFAR value that it wishes to read. This becomes UNKNOWN as "
                                "this is a secure bank."),
};
#undef SMMUV2_CONTEXT_FAULT_FIELDS
// The security state is that of the bank, not of the transaction, and the address is the one that
// goes into the stage named here. For stage 2 that is an intermediate address.
const trace_field_row_t k_vexa64_input_out_of_range[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "Stage."},
    {"input_address", fk::u64, "Input address to stage."},
    {"ns", fk::boolean, "Security state of context bank."},
};
// CPAMax is the limit that software set and PAMax the one that the hardware has. An output address
// may exceed the first and still lie below the second, so both are needed to see which limit was
// broken.
const trace_field_row_t k_vexa64_final_block[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "Stage."},
    {"output_address", fk::u64, "Output address from stage."},
    {"CPAMax", fk::u8, "Configured PAMax."},
    {"PAMax", fk::u8, "Actual PAMax."},
};
// No address is reported, because the clash is between two register fields and does not depend on
// what was being translated.
const trace_field_row_t k_vexa64_st2_start_level[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "Stage."},
};
// The address itself is missing from this record. The offending base is in the TTBR of the named
// bank.
const trace_field_row_t k_vexa64_base_out_of_range[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "Stage."},
    {"CPAMax", fk::u8, "Configured PAMax."},
    {"PAMax", fk::u8, "Actual PAMax."},
};
// Gives the place of the table descriptor, in both address forms, and not the address inside it
// that was too large. To see that one, read the descriptor or find the walk's own record.
const trace_field_row_t k_vexa64_table_descriptor[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "Stage."},
    {"ipa_address", fk::u64, "IPA of descriptor."},
    {"pa_address", fk::u64, "PA of descriptor."},
    {"ns", fk::boolean, "Descriptor address is non-secure."},
    {"CPAMax", fk::u8, "Configured PAMax."},
    {"PAMax", fk::u8, "Actual PAMax."},
};
// The level decides the size of a block, so together with the stage it tells which size was
// refused.
const trace_field_row_t k_vexa64_block_too_large[] = {
    {"context_bank", fk::u16, "context_bank."},
    {"stage", fk::u8, "stage."},
    {"level", fk::u8, "level."},
};
// The reason tells virtual from intermediate addresses and whether the MMU was off, so one table
// does for the checks of several stages and formats.
const trace_field_row_t k_invalid_address_range[] = {
    {"context_bank", fk::u16, "Context bank."},
    {"offending_address", fk::u64, "The address that failed the address check."},
    {"why", fk::enum32, "The reason why the address was invalid.", &vl::why_invalid_reason},
};
// Collects all that is needed to judge a contiguous hint without the page tables at hand. The
// three flags are separate reasons and more than one may be set. The size is an exponent: 16 means
// a region of 1 << 16 bytes, or 64 KiB, so the low 16 address bits are the offset. Stage and level
// are packed, with stage 2 level 3 as 0x0203.
const trace_field_row_t k_contiguous_bit[] = {
    {"stage_and_level", fk::u16, "Top 8 bits are the stage, bottom 8 bits are level."},
    {"output_address_inconsistent", fk::boolean,
     "The output address in the descriptor is inconsistent with its position in the table."},
    {"out_of_range_of_input", fk::boolean,
     "The range mapped by a contiguous bit being on is larger than the input range for this stage."},
    {"B_mask", fk::u64, "The mask of the address that is zapped if we were to use the contiguous bit."},
    {"output_address", fk::u64, "The output address as contained in the descriptor."},
    {"ln2_size_in_bytes_of_region_if_contiguous", fk::u32,
     "The number of address bits that form the 'offset' within the contiguous region."},
    {"vexa64_contig_bit_too_high", fk::boolean,
     "Vexa64 claims that the contig bit can't be set for this particular set of start levels and input address "
     "size."},
    {"input_address", fk::u64, "The input address that will be combined with the output address."},
    {"output_address_if_contig_bit_uses_input_address", fk::u64,
     "Output address if contig bit was fully taken (maximally sized region) and those bits came from the input "
     "address."},
};
// Three ranges for comparison: what the TxSZ fields allow, what the descriptor maps, and what it
// would map with the contiguous hint. The ends are inclusive, so 0x1000 bytes from 0x80000000 end
// at 0x80000FFF, and a range that reaches the top of the 64-bit space can be written without its
// end wrapping to 0.
const trace_field_row_t k_txsz_boundary[] = {
    {"context_id", fk::u8, "Context bank of translation."},
    {"stage_and_level", fk::u16, "Top 8 bits are the stage, bottom 8 bits are level."},
    {"txsz_begin_address", fk::u64, "The starting address that the TxSZ fields encode."},
    {"txsz_end_incl_address", fk::u64, "The end inclusive address that the TxSZ fields encode."},
    {"descriptor_begin_address", fk::u64, "The starting address that this descriptor encodes."},
    {"descriptor_end_incl_address", fk::u64, "The end inclusive address that this descriptor encodes."},
    {"descriptor_contig_bit_begin_address", fk::u64,
     "The starting address that this descriptor encodes if there is a contig bit."},
    {"descriptor_contig_bit_end_incl_address", fk::u64,
     "The end inclusive address that this descriptor encodes if there is a contig bit."},
};
// Whether the device gets an abort is a separate flag, because the fault can be recorded against
// the bank without the device being told.
const trace_field_row_t k_cmo_permission_fault[] = {
    {"context_id", fk::u8, "Context ID that receives the fault."},
    {"input_address", fk::u64, "The address of the CMO."},
    {"cmo", fk::enum8, "Cache Maintenance Operation.", &k_cb_cmo_list},
    {"abort_returned_to_device", fk::boolean, "An abort is returned to the device."},
};
// The status bits that are no faults are left out, so any bit set in this value is a fault that
// software has yet to clear.
const trace_field_row_t k_fsr_not_cleared[] = {
    {"context_id", fk::u8, "Context ID of the FSR."},
    {"fault_flags_of_fsr", fk::u32, "Value of the fault bits of the FSR (excludes SS and the Format field)."},
};
// One record is for one bank. A change that touches several banks therefore can't be told in full
// from a single record.
const trace_field_row_t k_forced_replay[] = {
    {"context_id", fk::u8, "Context ID of affected bank."},
    {"why", fk::enum8, "Why did this replay occur?", &k_replay_why_list},
};

// ---- TLB and register file ----

const trace_field_row_t k_tlb_entry_allocated[] = {
    {"index", fk::u64, "Index of TLB entry."},
    {"input_start_address", fk::u64, "The start address of the input range that this matches."},
    {"input_end_incl_address", fk::u64, "The end inclusive address of the input range that this matches."},
    {"output_start_address", fk::u64, "The start address of the output range."},
    {"output_end_incl_address", fk::u64, "The end inclusive address of the output range."},
};
// New and old entry are described alike, so the common part of the two ranges can be worked out
// from one record. The indexes lead back to the allocation records for the output side.
const trace_field_row_t k_tlb_overlap[] = {
    {"index_of_new_entry", fk::u64, "Index of new entry."},
    {"start_address_of_new_entry", fk::u64, "Start address of new entry."},
    {"end_address_of_new_entry", fk::u64, "End address of new entry."},
    {"index_of_old_entry", fk::u64, "Index of old entry."},
    {"start_address_of_old_entry", fk::u64, "Start address of old entry."},
    {"end_address_of_old_entry", fk::u64, "End address of old entry."},
};
// The index is what links this to the allocation record; the address range is not repeated. The
// reason separates a command from a reset or a lack of room.
const trace_field_row_t k_tlb_entry_invalidated[] = {
    {"index", fk::u64, "Index of TLB entry."},
    {"reason", fk::enum8, "The reason why it was invalidated.", &k_invalidation_reason_list},
};
// Shared by the queued and the executed source so that the two can be compared field by field.
// seq_id pairs them. asid, vmid and address are present whatever the command is, so the command
// has to be read first to know which of them count.
const trace_field_row_t k_tlb_command_fields[] = {
    {"seq_id", fk::u64, "Sequence id for this TLB invalidate."},
    {"queue_type", fk::enum8, "Queue added to", &k_queue_type_list},
    {"context_bank", fk::u8, "Context bank number if queue_type is 'context_bank'."},
    {"command", fk::enum8, "Command queued", &k_tlb_command_list},
    {"asid", fk::u16, "ASID if appropriate."},
    {"vmid", fk::u16, "VMID if appropriate."},
    {"address", fk::u64, "Address if appropriate."},
    {"ns", fk::boolean, "Security world if appropriate."},
    {"last_level", fk::boolean, "Last level if appropriate."},
};
// A sync has no sequence id: it covers what is in the chosen queues at that moment. The bank
// number counts just for the single-bank type, and is 16 bits wide here against 8 in the command
// table.
const trace_field_row_t k_tlb_sync[] = {
    {"queue_type", fk::enum8, "Queues that will be synced", &k_sync_queues_list},
    {"context_bank", fk::u16, "Context bank number if queue_type is 'context_bank'."},
    {"ns", fk::boolean, "Security world"},
};
// Both the old and the new world are given, so a record can be understood without following the
// register that draws the line between the banks.
const trace_field_row_t k_bank_world_change[] = {
    {"context_bank", fk::u8, "Context bank number."},
    {"prev_is_non_secure", fk::boolean,
     "Prior to this change in the SMMU_SCR1.NSNUMCBO then the bank was non-secure."},
    {"now_is_non_secure", fk::boolean, "The context bank is now non-secure."},
};
// No value or direction is recorded, just where the access went.
const trace_field_row_t k_denied_gasrae[] = {
    {"address", fk::u64, "Address of register access."},
};
// Has a text beside the address, unlike the table before it, because the reason lies in the
// implementation and the address alone may not explain it.
const trace_field_row_t k_denied_imp_def[] = {
    {"address", fk::u64, "Address of register access."},
    {"desc", fk::string, "Description of register.", nullptr, 200},
};
// A flag is enough since there are two page sizes to choose from; false is the smaller one, 4 KiB.
const trace_field_row_t k_pagesize[] = {
    {"is_64KiB", fk::boolean, "The PAGESIZE is 64 KiB."},
};

// ---- address translation operations ----

const trace_field_row_t k_cb_doesnt_exist[] = {
    {"context_id", fk::u8, "Context bank ID."},
    {"desc", fk::string, "Description of why it doesn't exist.", nullptr, 200},
};
// The bank is that of the operation that came too late, and the text describes the new operation,
// not the one still running.
const trace_field_row_t k_cb_in_progress[] = {
    {"context_id", fk::u8, "Context bank ID."},
    {"desc", fk::string, "Description of new ATS operation.", nullptr, 200},
};
// Read and privileged are separate flags, which gives the four kinds of operation. is_debug marks
// a request that did not come from ordinary software.
const trace_field_row_t k_cb_queued[] = {
    {"context_id", fk::u8, "Context bank ID."},
    {"VA", fk::u64, "Virtual Address."},
    {"is_debug", fk::boolean, "Is for a debug request."},
    {"ats_is_read", fk::boolean, "The ATS operation is asking for a 'read' access."},
    {"ats_is_privileged", fk::boolean, "The ATS operation is asking for a 'privileged' access."},
};
// The ACTIVE bit is the one a polling loop waits on, so a run of these records with true shows
// software waiting for the operation to end.
const trace_field_row_t k_cb_atsr_read[] = {
    {"context_id", fk::u8, "Context bank ID."},
    {"is_debug", fk::boolean, "The access was a debug access."},
    {"ACTIVE", fk::boolean, "The ACTIVE bit returned."},
};
// is_non_secure is an enumeration here and prints s or ns, while fields of that name in the
// context bank tables are booleans.
const trace_field_row_t k_global_doesnt_exist[] = {
    {"is_non_secure", fk::enum8, "Is the operation non-secure.", &k_s_ns_list},
    {"desc", fk::string, "Description of why it doesn't exist.", nullptr, 200},
};
// Compared with the table for a bank, the world comes first: a global operation belongs to a
// world, and the bank is just its target.
const trace_field_row_t k_global_in_progress[] = {
    {"is_non_secure", fk::enum8, "Is the operation non-secure.", &k_s_ns_list},
    {"context_id", fk::u8, "Context bank ID of new operation."},
    {"desc", fk::string, "Description of new ATS operation.", nullptr, 200},
};
// is_s12 is what the bank version lacks: a global operation can ask for stage 1 alone or for both
// stages.
const trace_field_row_t k_global_queued[] = {
    {"is_non_secure", fk::enum8, "Is the operation non-secure.", &k_s_ns_list},
    {"context_id", fk::u8, "Context bank ID."},
    {"VA", fk::u64, "Virtual Address."},
    {"is_s12", fk::boolean, "Is a stage 1 and stage 2 translation."},
    {"is_debug", fk::boolean, "Is for a debug request."},
    {"ats_is_read", fk::boolean, "The ATS operation is asking for a 'read' access."},
    {"ats_is_privileged", fk::boolean, "The ATS operation is asking for a 'privileged' access."},
};
// Names the register and not a bank, since the global status registers are not tied to one.
const trace_field_row_t k_global_atsr_read[] = {
    {"which", fk::enum8, "Which global ATSR register?", &k_global_atsr_list},
    {"is_debug", fk::boolean, "The access was a debug access."},
    {"ACTIVE", fk::boolean, "The ACTIVE bit returned."},
};
// One table for operations of banks and of both global groups. The bank number counts just when
// which says context_bank. In that list 1 is secure and 2 is non-secure, so go by the printed
// names and not by the numbers of another event.
const trace_field_row_t k_ats_op_started[] = {
    {"which", fk::enum8, "Which group of operations?", &k_ats_group_list},
    {"VA", fk::u64, "Input virtual address."},
    {"is_debug", fk::boolean, "The operation is a debug ATS command."},
    {"context_bank", fk::u8, "Context bank if which == 'context_bank'."},
    {"is_privileged", fk::boolean, "Is a privileged operation."},
    {"is_read", fk::boolean, "Is a read operation."},
    {"is_s12", fk::boolean, "Is for a stage 1 and 2 translation."},
};

// ---- interrupt pins ----

const trace_field_row_t k_pin_drivers[] = {
    {"context_bank", fk::u16, "The context bank number changing its request for the pin"},
    {"interrupt_pin", fk::u16, "Interrupt pin number."},
    {"new_count_asserting_pin", fk::u16, "The number of banks asserting the pin"},
    {"this_context_asserting", fk::boolean,
     "The request that this context is making -- if this is true then the context bank is asserting a request"},
};
// About the pin as a whole, after all the banks that share it were taken together. For who drives
// it, see the record with the count of banks.
const trace_field_row_t k_context_pin[] = {
    {"interrupt_pin", fk::u16, "Interrupt pin number."},
    {"asserted", fk::boolean, "The interrupt is now asserted."},
};
// There is no pin number, as this output combines the pins of a whole world.
const trace_field_row_t k_combined_pin[] = {
    {"ns", fk::boolean, "Non-secure"},
    {"asserted", fk::boolean, "The interrupt is now asserted."},
};
// Has the same fields as the next table, but the text names another pin, so each pair of pins has
// a table of its own.
const trace_field_row_t k_global_pin[] = {
    {"is_non_secure", fk::boolean, "Identifies the pin as SMMU_NSgIrpt."},
    {"asserted", fk::boolean, "The interrupt is now asserted."},
};
const trace_field_row_t k_global_cfg_pin[] = {
    {"is_non_secure", fk::boolean, "Identifies the pin as SMMU_NSgCfgIrpt."},
    {"asserted", fk::boolean, "The interrupt is now asserted."},
};

// ---- stream mapping table and walk replays ----

const trace_field_row_t k_exidenable[] = {
    {"which", fk::enum8, "Which SMMU_sCR0.EXIDENABLE changed state", &k_exid_which_list},
    {"value", fk::enum8, "Whether to enable extended ID support", &k_exid_value_list},
};
// The first and second walk are given with address and security state, because the same address in
// the other world is different memory. If just the state differs, the replay still asked for other
// data.
const trace_field_row_t k_replay_different_data[] = {
    {"trans_id", fk::u64, "Transaction ID that was affected."},
    {"first_ns", fk::boolean, "The NS state of the first walk transaction that it performed."},
    {"first_address", fk::u64, "The address of the first walk transaction that it performed."},
    {"second_ns", fk::boolean, "The NS state that it is now walking for."},
    {"second_address", fk::u64, "The address that it is now walking for."},
};
// Holds the outcome alone, without a transaction id, so it has to be read in the context of the
// records around it.
const trace_field_row_t k_replay_notification[] = {
    {"what_happened", fk::enum8, "What happened.", &k_what_happened_list},
};

// A display format made of adjacent string literals, which the language joins with nothing between
// them; pieces may break in the middle of a word. A part such as [3]:(w|W) picks its text by the
// value of the bits, so low bits 1011 give WrMB. For two bits the value counts through the
// choices, so 2 in [9:8] gives osh.
#define SMMUV2_DISPLAY_OF_ORIGINAL                                                                           \
    "DISPLAY trans_id:%{trans_id}-tbu:%{tbu} i%{original_attributes[3]:(w|W)}%{original_attributes[2]:(r|" \
    "R)}%{original_attributes[1]:(m|M)}%{original_attributes[0]:(b|B)}%{original_attributes[14:13]:(|_nGR" \
    "E|_?|_GRE)}%{original_attributes[15]:(|_T)}-o%{original_attributes[7]:(w|W)}%{original_attributes[6]" \
    ":(r|R)}%{original_attributes[5]:(m|M)}%{original_attributes[4]:(b|B)}%{original_attributes[14:13]:(|" \
    "_nGRE|_?|_GRE)}%{original_attributes[16]:(|_T)}-%{original_attributes[9:8]:(nsh|ish|osh|sys)}-%{orig" \
    "inal_attributes[10]:(p|P)}%{original_attributes[11]:(S|N)}%{original_attributes[12]:(D|I)}%{original" \
    "_attributes[17]:(|-excl)}%{original_attributes[18]:(|-debug)}%{original_attributes[19]:(|-cmo)}%{ori" \
    "ginal_attributes[21.24]:(|-translated|-nonstallable|-transfaultflow)}%{original_attributes[22]:(|-no" \
    "n-address-based)}%{original_attributes[25]:(|-has-meta-data)}%{is_read:(W:|R)}-stream_id:%{stream_id" \
    "}-ssd_index:%{ssd_index}-ssd:%{ssd:( s-|ns-)}%{input_address:}"
// Prints the attributes twice, before and after mapping, with an arrow between, and then both
// addresses. A change to the attribute bits has to be made in both halves and in the format above.
// The key line is part of this text, while the format above leaves it to its user.
#define SMMUV2_DISPLAY_OF_RECORD                                                                             \
    "DISPLAY trans_id:%{trans_id}-tbu:%{tbu} i%{original_attributes[3]:(w|W)}%{original_attributes[2]:(r|" \
    "R)}%{original_attributes[1]:(m|M)}%{original_attributes[0]:(b|B)}%{original_attributes[14:13]:(|_nGR" \
    "E|_?|_GRE)}%{original_attributes[15]:(|_T)}-o%{original_attributes[7]:(w|W)}%{original_attributes[6]" \
    ":(r|R)}%{original_attributes[5]:(m|M)}%{original_attributes[4]:(b|B)}%{original_attributes[14:13]:(|" \
    "_nGRE|_?|_GRE)}%{original_attributes[16]:(|_T)}-%{original_attributes[9:8]:(nsh|ish|osh|sys)}-%{orig" \
    "inal_attributes[10]:(p|P)}%{original_attributes[11]:(S|N)}%{original_attributes[12]:(D|I)}%{original" \
    "_attributes[17]:(|-excl)}%{original_attributes[18]:(|-debug)}%{original_attributes[19]:(|-cmo)}%{ori" \
    "ginal_attributes[21.24]:(|-translated|-nonstallable|-transfaultflow)}%{original_attributes[22]:(|-no" \
    "n-address-based)}%{original_attributes[25]:(|-has-meta-data)} -> i%{mapped_attributes[3]:(w|W)}%{map" \
    "ped_attributes[2]:(r|R)}%{mapped_attributes[1]:(m|M)}%{mapped_attributes[0]:(b|B)}%{mapped_attribute" \
    "s[14:13]:(|_nGRE|_?|_GRE)}%{mapped_attributes[15]:(|_T)}-o%{mapped_attributes[7]:(w|W)}%{mapped_attr" \
    "ibutes[6]:(r|R)}%{mapped_attributes[5]:(m|M)}%{mapped_attributes[4]:(b|B)}%{mapped_attributes[14:13]" \
    ":(|_nGRE|_?|_GRE)}%{mapped_attributes[16]:(|_T)}-%{mapped_attributes[9:8]:(nsh|ish|osh|sys)}-%{mappe" \
    "d_attributes[10]:(p|P)}%{mapped_attributes[11]:(S|N)}%{mapped_attributes[12]:(D|I)}%{mapped_attribut" \
    "es[17]:(|-excl)}%{mapped_attributes[18]:(|-debug)}%{mapped_attributes[19]:(|-cmo)}%{mapped_attribute" \
    "s[21.24]:(|-translated|-nonstallable|-transfaultflow)}%{mapped_attributes[22]:(|-non-address-based)}" \
    "%{mapped_attributes[25]:(|-has-meta-data)}%{is_read:(W:|R)}-stream_id:%{stream_id}-ssd_index:%{ssd_i" \
    "ndex}-ssd:%{ssd:( s-|ns-)}%{input_address:}->%{output_address}\n\nPRIMARY KEY address"
} // namespace

namespace v2_rows {
// The format macro stands between two literals and is joined with them at compile time. The key is
// added by hand here because it is the input address; there is no output address at this point.
const trace_source_row_t smmu_initial_transaction = make_row(
    "smmu_initial_transaction",
    "This is the initial transaction group request to remap.  This represents a bundle of transactions with the "
    "same attributes but different addresses within a certain range around the address.\n" SMMUV2_DISPLAY_OF_ORIGINAL
    "\n\nPRIMARY KEY input_address",
    k_initial_transaction);
const trace_source_row_t implementation_postprocess = make_row(
    "implementation_postprocess", "This describes the non-architectural transformation that the implementation makes.",
    k_implementation_postprocess);
// Shares its record with the two sources after it. All three describe how a transaction ended, and
// the state field gives the exact reason, so tools can use one decoder for them.
const trace_source_row_t smmu_final_transaction = make_row(
    "smmu_final_transaction",
    "This is a trace of the SMMU transaction after it has been fully remapped.\n\n" SMMUV2_DISPLAY_OF_RECORD,
    k_transaction_record);
// Leaves out stage 2 faults as well as access flag and permission faults, so a count of these
// records is not a count of all the faults.
const trace_source_row_t smmu_faulting_transaction = make_row(
    "smmu_faulting_transaction",
    "This is a trace of transaction that are not expected to fault.\nThis does not include those transaction that "
    "are faulting by stage 2\nor where the access flag or permission model is not allowing the\ntransaction.\n"
    SMMUV2_DISPLAY_OF_RECORD,
    k_transaction_record);
const trace_source_row_t smmu_st1_st2fault_transaction = make_row(
    "smmu_st1_st2fault_transaction",
    "This is a trace of transactions that map to stage 1 with stage 2 faulting.\n\n" SMMUV2_DISPLAY_OF_RECORD,
    k_transaction_record);
const trace_source_row_t warning_multiple_match_transaction = make_row(
    "warning_multiple_match_transaction",
    "A transaction was encountered that multiple matched the stream id registers.", k_multiple_match);
const trace_source_row_t error_invalid_smmu_cbar = make_row(
    "error_invalid_smmu_cbar",
    "A SMMU_CBAR has been encountered for a secure stream that is not of the Stage 1 with Stage 2 bypass form.",
    k_invalid_cbar);
// The text uses n for the stage 1 bank's register and m for that of the stage 2 bank it points to;
// the two fields of the record are those two banks.
const trace_source_row_t unpred_nested_st2_bank_is_not_marked_as_st2 = make_row(
    "unpred_nested_st2_bank_is_not_marked_as_st2",
    "The Stage 1 context bank is marked as Stage 1 + Stage 2 by SMMU_CBARn.TYPE; however, the Stage 2 context bank "
    "marked by SMMU_CBARn.CBNDX is not marked in it's SMMU_CBARm.TYPE as a Stage 2 context.",
    k_nested_st2);
const trace_source_row_t post_s2crn_attributes = make_row(
    "post_s2crn_attributes", "The attributes after the SMMU_S2CRn transformation has been applied.", k_post_s2crn);
// Describes the read when it has finished, so it has data and a response. The source after it
// fires at the start, and a start without a match here is a read still under way.
const trace_source_row_t ptw_read = make_row(
    "ptw_read", "Page Table Walk (read). This is the physical access that the SMMU is making.", k_ptw_read);
const trace_source_row_t start_ptw_read = make_row(
    "start_ptw_read", "Page Table Walk (read). This is the start of the physical access that the SMMU is making.",
    k_start_ptw_read);
// Decoded records for stage 2 and long stage 1 descriptors come in threes: table, leaf and
// invalid. Table and invalid share their layouts between the stages, while the leaf needs one for
// each stage.
const trace_source_row_t ptw_read_st2_table_descriptor = make_row(
    "ptw_read_st2_table_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is a Table, this decodes the fields.",
    k_table_descriptor);
const trace_source_row_t ptw_read_st2_leaf_descriptor = make_row(
    "ptw_read_st2_leaf_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is a block or page and this is the decode.",
    k_st2_leaf_descriptor);
const trace_source_row_t ptw_read_st2_invalid_descriptor = make_row(
    "ptw_read_st2_invalid_descriptor", "Page Table Walk (read).  The descriptor that the PTW fetched is invalid.",
    k_invalid_descriptor);
// Uses the same fields as the stage 2 table record, so the source name has to be kept with a
// record to know its stage.
const trace_source_row_t ptw_read_st1_table_long_descriptor = make_row(
    "ptw_read_st1_table_long_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is a Table, this decodes the fields.",
    k_table_descriptor);
const trace_source_row_t ptw_read_st1_leaf_long_descriptor = make_row(
    "ptw_read_st1_leaf_long_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is a block or page and this is the decode.",
    k_st1_leaf_descriptor);
const trace_source_row_t ptw_read_st1_invalid_long_descriptor = make_row(
    "ptw_read_st1_invalid_long_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is invalid.", k_invalid_descriptor);
// The short format has a source for each kind of descriptor, each with a table of its own, because
// the fields differ in width and meaning from one kind to the next.
const trace_source_row_t ptw_read_st1_v7s_fault_descriptor = make_row(
    "ptw_read_st1_v7s_fault_descriptor", "Page Table Walk (read). The descriptor encodes a fault descriptor.",
    k_v7s_fault);
const trace_source_row_t ptw_read_st1_v7s_page_table_descriptor = make_row(
    "ptw_read_st1_v7s_page_table_descriptor",
    "Page Table Walk (read). The descriptor encodes a page table descriptor pointing to an L2 table.",
    k_v7s_page_table);
const trace_source_row_t ptw_read_st1_v7s_section_descriptor = make_row(
    "ptw_read_st1_v7s_section_descriptor", "Page Table Walk (read). The descriptor encodes a section descriptor.",
    k_v7s_section);
const trace_source_row_t ptw_read_st1_v7s_super_section_descriptor = make_row(
    "ptw_read_st1_v7s_super_section_descriptor",
    "Page Table Walk (read). The descriptor encodes a section descriptor.", k_v7s_super_section);
const trace_source_row_t ptw_read_st1_v7s_large_page_descriptor = make_row(
    "ptw_read_st1_v7s_large_page_descriptor",
    "Page Table Walk (read). The descriptor encodes a large page descriptor.", k_v7s_large_page);
const trace_source_row_t ptw_read_st1_v7s_small_page_descriptor = make_row(
    "ptw_read_st1_v7s_small_page_descriptor",
    "Page Table Walk (read). The descriptor encodes a small page descriptor.", k_v7s_small_page);
const trace_source_row_t reset_sequence =
    make_row("reset_sequence", "Marks the beginning and end of the reset sequence.", k_reset_sequence);
const trace_source_row_t add_ns_global_fault =
    make_row("add_ns_global_fault", "Attempt to raise a Non-Secure global fault.", k_add_ns_global_fault);
const trace_source_row_t add_s_global_fault =
    make_row("add_s_global_fault", "Attempt to raise a Secure global fault.", k_add_s_global_fault);
const trace_source_row_t configuration_access_fault_unimplemented_stream_mapping_register_group = make_row(
    "configuration_access_fault_unimplemented_stream_mapping_register_group",
    "This occurs when a configuration transaction attempts to access a stream\nmapping register group that doesn't "
    "exist and if the implementation treats\nthis as a Configuration Access Fault.",
    k_unimplemented_smrg);
const trace_source_row_t non_PTW_external_fault_recorded = make_row(
    "non_PTW_external_fault_recorded",
    "A non Page Table Walk access was recorded when a translated transaction went downstream, but the downstream "
    "system aborted it.  This is recorded as an asynchronous fault.  In the model, we can provide more information "
    "about the faulting transaction.",
    k_external_fault);
const trace_source_row_t dvm_tlbinvalidate_received = make_row(
    "dvm_tlbinvalidate_received", "A DVM message for a TLB Invalidate has been received.", k_dvm_received);
// Written out by hand instead of through make_row: the event has no fields, the other rows pass an
// array, and an array can't have zero elements. The null table and the count of 0 say that there
// is nothing to read. The event therefore can't say which message it completes.
const trace_source_row_t dvm_tlbinvalidate_complete =
    trace_source_row_t{"dvm_tlbinvalidate_complete", "The DVM TLB Invalidate message completed.", nullptr, 0};
// One source per stage over one shared table. In a nested translation both may fire for the same
// transaction id, with the bank number telling them apart.
const trace_source_row_t context_bank_mmu_off_stage2 = make_row(
    "context_bank_mmu_off_stage2", "This is the transformation applied by the stage 2 SMMU_CBn_SCTLR.", k_mmu_off);
const trace_source_row_t context_bank_mmu_off_stage1 = make_row(
    "context_bank_mmu_off_stage1", "This is the transformation applied by the stage 1 SMMU_CBn_SCTLR.", k_mmu_off);
const trace_source_row_t context_bank_commentary = make_row(
    "context_bank_commentary", "These messages are verbose commentary about what the context bank is doing.",
    k_stream_output);
const trace_source_row_t extended_attributes_for_stage = make_row(
    "extended_attributes_for_stage",
    "This gives the attributes that a particular stage gives prior to being applied to the incoming attributes.",
    k_stage_attributes);
const trace_source_row_t cmo_permission_model_being_applied = make_row(
    "cmo_permission_model_being_applied", "The cache maintenance operation permission model is being applied.",
    k_cmo_permission_model);
const trace_source_row_t start_stall_transaction =
    make_row("start_stall_transaction", "Indicating that a transaction is stalled.", k_start_stall);
const trace_source_row_t end_stall_transaction =
    make_row("end_stall_transaction", "Indicates a transaction unstalling.", k_end_stall);
// Counts the replay itself, whatever caused it. For a stall, the reason is in the record that
// ended the stall.
const trace_source_row_t internals_replay_transaction = make_row(
    "internals_replay_transaction", "This an internal trace source indicating the a transaction replayed.",
    k_replay_transaction);
const trace_source_row_t debug = make_row(
    "debug",
    "This is the textual output of the debug messages of the SMMU model, this need not necessarily\nmake much sense "
    "to the user, but is useful for sending to the model writers when reporting\nbugs.",
    k_stream_output);
const trace_source_row_t info =
    make_row("info", "These are information messages about what is happening in the SMMU.", k_stream_output);
const trace_source_row_t warning = make_row(
    "warning", "These messages are about unusual (but not necessarily incorrect) activity occurring on the SMMU.",
    k_stream_output);
const trace_source_row_t error = make_row(
    "error", "These messages are about activity occurring on the SMMU that is considered an error.", k_stream_output);
// Reads and writes share one table, so the direction is known from the source alone. The value is
// a run of bytes with the lowest first: a 32-bit 0x12345678 appears as 78 56 34 12. The top bit of
// the transaction id marks a debug access and should be masked off before ids are compared.
const trace_source_row_t register_read = make_row("register_read", "Read of the register file", k_register_access);
const trace_source_row_t register_write = make_row("register_write", "Write to the register file", k_register_access);
const trace_source_row_t register_read_string =
    make_row("register_read_string", "A text representation of the read of a register", k_read_string);
// A refused read has the same layout as a normal one, so a tool that mixes the two must keep the
// source name to know that the access had been refused.
const trace_source_row_t register_disallowed_read_string = make_row(
    "register_disallowed_read_string", "A text representation of the read of a register that was disallowed.",
    k_read_string);
const trace_source_row_t register_write_string =
    make_row("register_write_string", "A text representation of the write of a register", k_write_string);
const trace_source_row_t register_disallowed_write_string = make_row(
    "register_disallowed_write_string",
    "A text representation of the write of a register write that was disallowed.", k_write_string);
const trace_source_row_t register_read_reserved = make_row(
    "register_read_reserved", "A text representation of an access to a register address that is reserved.",
    k_reserved_read);
const trace_source_row_t register_write_reserved = make_row(
    "register_write_reserved", "A text representation of an access to a register address that is reserved.",
    k_reserved_write);
const trace_source_row_t warning_reg_after_doesnt_match_written_value = make_row(
    "warning_reg_after_doesnt_match_written_value",
    "A write occurred that tried to set bits in a register, that for one reason or another, failed to get written.",
    k_not_written);
// An intention and not a result: the bank may lack access to the interrupt or another bank may
// hold the pin already. The sources for the pins further down report what came of it.
const trace_source_row_t raw_want_to_change_context_interrupt = make_row(
    "raw_want_to_change_context_interrupt",
    "This represents a context's bank intent to want to change an interrupt pin.\nHowever, this doesn't take into "
    "account the accessibility of the bank, nor\nif other banks are driving the pin.",
    k_raw_interrupt);
const trace_source_row_t v7sd_walk_process_is_disabled = make_row(
    "v7sd_walk_process_is_disabled", "V7 Short Descriptor, walk process is disabled so producing a fault.",
    k_v7sd_walk_disabled);
const trace_source_row_t v7sd_descriptor_fetch_failed = make_row(
    "v7sd_descriptor_fetch_failed", "V7 Short Descriptor, level 'n' descriptor fetch failed.", k_v7sd_fetch_failed);
// The first of two sources on one table: here the entry itself says fault, in the next the entry
// is good but its access flag stops the use.
const trace_source_row_t v7sd_descriptor_faults = make_row(
    "v7sd_descriptor_faults", "V7 Short Descriptor, level 'n' descriptor is marked as faulting.", k_v7sd_descriptor);
const trace_source_row_t v7sd_access_fault = make_row(
    "v7sd_access_fault",
    "A L1 or L2 short descriptor access flag has disabled access for this (super-)section/page.", k_v7sd_descriptor);
const trace_source_row_t ld_walk_process_is_disabled = make_row(
    "ld_walk_process_is_disabled",
    "Long Descriptor, walk process for the selected translation table is disabled so producing a fault.",
    k_ld_walk_disabled);
const trace_source_row_t ld_stage1_non_hyp_no_ttbr_match = make_row(
    "ld_stage1_non_hyp_no_ttbr_match", "A stage 1 non-hyp entry failed to match TTBR0 or TTBR1.", k_no_ttbr_match);
const trace_source_row_t ld_ipa_out_of_range = make_row(
    "ld_ipa_out_of_range", "A stage 2 context bank was given an address that didn't match T0SZ.", k_ipa_out_of_range);
const trace_source_row_t ld_ipa_out_of_range_for_st1ptw_st2_mmu_off = make_row(
    "ld_ipa_out_of_range_for_st1ptw_st2_mmu_off",
    "(SMMUv2) The stage 2 context (nested with MMU off or bypass) for a stage 1 translation had an address that was "
    "out of the allowed range.",
    k_ipa_out_of_range);
const trace_source_row_t ld_hyp_mode_address_out_of_range = make_row(
    "ld_hyp_mode_address_out_of_range", "A hypervisor input address is out of range of T0SZ.", k_hyp_out_of_range);
const trace_source_row_t ld_descriptor_fetch_failed = make_row(
    "ld_descriptor_fetch_failed", "Long Descriptor Vexa32 or Vexa64, level 'n' descriptor fetch failed.",
    k_ld_fetch_failed);
const trace_source_row_t ld_descriptor_invalid = make_row(
    "ld_descriptor_invalid", "Long Descriptor Vexa32 or Vexa64 encodes an invalid entry.", k_ld_invalid);
const trace_source_row_t ld_last_level_descriptor_does_not_encode_a_page = make_row(
    "ld_last_level_descriptor_does_not_encode_a_page",
    "Long Descriptor, last level descriptor must encode a page but didn't.", k_ld_not_a_page);
const trace_source_row_t ld_access_fault = make_row("ld_access_fault", "An Access Fault occurred.", k_ld_access_fault);
// Shares its table with the source after it. Both are about stage 2 refusing the address of a
// stage 1 table, one for the memory type and the other for missing rights.
const trace_source_row_t ld_st2_produced_any_device_memory_for_st1ptw = make_row(
    "ld_st2_produced_any_device_memory_for_st1ptw",
    "A stage 2 translation process for a stage 1 page walk address produce a any-device memory type.",
    k_st1ptw_at_st2);
const trace_source_row_t ld_st2_s1ptw_has_no_access_rights = make_row(
    "ld_st2_s1ptw_has_no_access_rights",
    "A stage 2 translation process for a stage 1 page walk address produce a permission fault.", k_st1ptw_at_st2);
const trace_source_row_t ld_misprogramming_fault_trace = make_row(
    "ld_misprogramming_fault_trace", "A misprogramming occurred that the implementation faulted.",
    k_misprogramming_fault);
// Fires for the attempt, before it is known to software whether the registers took the values. The
// secure source that follows differs in the wording of one field.
const trace_source_row_t add_ns_context_fault = make_row(
    "add_ns_context_fault", "A context fault occurred and this is the record it wishes to generate.",
    k_add_ns_context_fault);
const trace_source_row_t add_s_context_fault = make_row(
    "add_s_context_fault", "A context fault occurred and this is the record it wishes to generate.",
    k_add_s_context_fault);
const trace_source_row_t vexa64_TranslationFault_input_address_out_of_range = make_row(
    "vexa64_TranslationFault_input_address_out_of_range",
    "An Vexa64 context received an address which was outside of the programmed TxSZ.", k_vexa64_input_out_of_range);
const trace_source_row_t vexa64_AddressSizeFault_in_final_block_address_trace = make_row(
    "vexa64_AddressSizeFault_in_final_block_address_trace",
    "An Vexa64 context got an AddressSizeFault in the final block descriptor.", k_vexa64_final_block);
const trace_source_row_t vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent = make_row(
    "vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent",
    "An Vexa64 context got a TranslationFault as the specified starting level and TxSZ field are inconsistent.",
    k_vexa64_st2_start_level);
const trace_source_row_t vexa64_AddressSizeFault_base_address_out_of_range = make_row(
    "vexa64_AddressSizeFault_base_address_out_of_range",
    "An Vexa64 context got an AddressSizeFault as the base address of the TTBR used is out of range.",
    k_vexa64_base_out_of_range);
const trace_source_row_t vexa64_AddressSizeFault_in_table_descriptor = make_row(
    "vexa64_AddressSizeFault_in_table_descriptor",
    "An Vexa64 context got an AddressSizeFault as a descriptor encoded a page and the table base address described "
    "was out of range.",
    k_vexa64_table_descriptor);
const trace_source_row_t vexa64_TranslationFault_as_block_too_large = make_row(
    "vexa64_TranslationFault_as_block_too_large", "The Vexa64 block described by a descriptor is too large.",
    k_vexa64_block_too_large);
// Covers input and output checks in one source. The kind of fault follows from the side that
// failed, so read the reason before deciding which it was.
const trace_source_row_t invalid_address_range = make_row(
    "invalid_address_range",
    "An input or output address range check failed.  Input address range checks are reported as TranslationFault, "
    "output ones as AddressSizeFault",
    k_invalid_address_range);
const trace_source_row_t error_contiguous_bit_is_bad = make_row(
    "error_contiguous_bit_is_bad", "The contiguous bit is inconsistent with the descriptor.", k_contiguous_bit);
const trace_source_row_t error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary = make_row(
    "error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary",
    "A leaf descriptor encodes an input address range that crosses the boundary determined by the appropriate "
    "SMMU_CBn_TTBCR.TxSZ fields.",
    k_txsz_boundary);
const trace_source_row_t cmo_permission_fault = make_row(
    "cmo_permission_fault", "A Cache Maintenance Operation (CMO) generated a permission fault.",
    k_cmo_permission_fault);
const trace_source_row_t warning_failed_to_clear_fsr_before_resuming = make_row(
    "warning_failed_to_clear_fsr_before_resuming",
    "The programming model expects for the user to clear the fault in the FSR before calling SMMU_CBn_RESUME to "
    "unstall a transaction.",
    k_fsr_not_cleared);
const trace_source_row_t imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay = make_row(
    "imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay",
    "There is an IMP DEF option to replay stalled transactions in affected banks. This records that the "
    "implementation has made use of this option.",
    k_forced_replay);
const trace_source_row_t tlb_commentary =
    make_row("tlb_commentary", "A commentary from the TLB about what is going on.", k_stream_output);
const trace_source_row_t tlb_entry_allocated =
    make_row("tlb_entry_allocated", "A TLB entry has been allocated.", k_tlb_entry_allocated);
// Reported when the entry is inserted, so the new entry is the one that triggered the check
// although the old one may be the stale one.
const trace_source_row_t error_tlb_entries_overlap = make_row(
    "error_tlb_entries_overlap",
    "A TLB entry was attempted to be inserted into the TLB and was determined that it overlaps an existing entry. "
    "This check is not perfect but will catch simple errors.",
    k_tlb_overlap);
const trace_source_row_t tlb_entry_invalidated =
    make_row("tlb_entry_invalidated", "A TLB entry has been invalidated for some reason.", k_tlb_entry_invalidated);
// Queued and executed are two sources with the same fields. A command seen here but not in the
// next one has not been synced and committed, or was dropped by a reset.
const trace_source_row_t tlb_invalidate_command_queued = make_row(
    "tlb_invalidate_command_queued", "A TLB Invalidate command was queued (but not synced).", k_tlb_command_fields);
const trace_source_row_t tlb_invalidate_command_executed =
    make_row("tlb_invalidate_command_executed", "A TLB Invalidate command was executed.", k_tlb_command_fields);
// Comes between the two sources above in the life of a command: what is queued takes effect after
// a sync. The record names a group of queues and not the commands in it.
const trace_source_row_t tlb_sync = make_row("tlb_sync", "A TLB Sync command was issued.", k_tlb_sync);
const trace_source_row_t ats_cb_operation_doesnt_exist = make_row(
    "ats_cb_operation_doesnt_exist",
    "An attempt was made to use a Context Bank Address Translation Operation that didn't exist for some reason.",
    k_cb_doesnt_exist);
const trace_source_row_t ats_cb_operation_received_while_ats_in_progress = make_row(
    "ats_cb_operation_received_while_ats_in_progress",
    "Another Context Bank Address Translation operation was received whilst one was currently in progress. This is "
    "UNPREDICTABLE.",
    k_cb_in_progress);
// Queued is not started. The start has its own source, shared with the global operations, so the
// delay between the two can be measured.
const trace_source_row_t ats_cb_operation_queued = make_row(
    "ats_cb_operation_queued", "A new Context Bank Address Translation Operation was queued.", k_cb_queued);
const trace_source_row_t ats_cb_atsr_read = make_row(
    "ats_cb_atsr_read",
    "A context bank Address Translation Status Register read occurred (Writes are reported through "
    "ats_cb_operation_doesnt_exist_trace).",
    k_cb_atsr_read);
const trace_source_row_t ats_global_operation_doesnt_exist = make_row(
    "ats_global_operation_doesnt_exist",
    "An attempt was made to use a Context Bank Address Translation Operation that didn't exist for some reason.",
    k_global_doesnt_exist);
const trace_source_row_t ats_global_operation_received_while_ats_in_progress = make_row(
    "ats_global_operation_received_while_ats_in_progress",
    "Another Global Address Translation operation was received whilst one was currently in progress. This is "
    "UNPREDICTABLE.",
    k_global_in_progress);
const trace_source_row_t ats_global_operation_queued = make_row(
    "ats_global_operation_queued", "A new Context Bank Address Translation Operation was queued.", k_global_queued);
const trace_source_row_t ats_global_atsr_read = make_row(
    "ats_global_atsr_read",
    "A Global Address Translation Status Register read occurred (Writes are reported through "
    "ats_cb_operation_doesnt_exist_trace).",
    k_global_atsr_read);
const trace_source_row_t ats_op_started =
    make_row("ats_op_started", "A queued address translation operation has started.", k_ats_op_started);
const trace_source_row_t changing_security_state_of_context_bank = make_row(
    "changing_security_state_of_context_bank", "The specified bank has changed its security state.",
    k_bank_world_change);
const trace_source_row_t denied_access_due_to_smmu_scr1_gasrae = make_row(
    "denied_access_due_to_smmu_scr1_gasrae",
    "The register access was denied because SMMU_SCR1.GASRAE has locked down the register.", k_denied_gasrae);
const trace_source_row_t denied_access_due_to_imp_def_reason = make_row(
    "denied_access_due_to_imp_def_reason",
    "The register access was denied because of some IMPLEMENTATION DEFINED reason due to the transaction "
    "attributes.",
    k_denied_imp_def);
const trace_source_row_t changed_PAGESIZE =
    make_row("changed_PAGESIZE", "The PAGESIZE has been told to change.", k_pagesize);
// Fires for a bank's change even when the pin keeps its level: if two banks drive it and one lets
// go, the count falls from 2 to 1 and the pin stays up. The source after this one reports the pin
// itself.
const trace_source_row_t smmu_irpt_context_interrupt_pin_drivers = make_row(
    "smmu_irpt_context_interrupt_pin_drivers",
    "This trace source records when a context bank tries to assert an interrupt.  Multiple\nbanks can drive the "
    "same pin and so long as one is driving it then it is asserted.",
    k_pin_drivers);
const trace_source_row_t smmu_irpt_context_interrupt_pin = make_row(
    "smmu_irpt_context_interrupt_pin", "This trace source records when a context bank interrupt pin changes state.",
    k_context_pin);
// A summary over all the pins of one world, so it stays asserted while any of them is up.
const trace_source_row_t smmu_irpt_combined_context_interrupt_pin = make_row(
    "smmu_irpt_combined_context_interrupt_pin",
    "This trace source records when there is at least one context bank in the specific world with an interrupt pin "
    "raised.",
    k_combined_pin);
const trace_source_row_t smmu_iprt_xgirpt = make_row(
    "smmu_iprt_xgirpt", "This trace source records the state of the SMMU_gIrpt/SMMU_NSgIrpt pins.", k_global_pin);
const trace_source_row_t smmu_irpt_xgcfgirpt = make_row(
    "smmu_irpt_xgcfgirpt", "This trace source records the state of the SMMU_gCfgIrpt/SMMU_NSgCfgIrpt pins.",
    k_global_cfg_pin);
const trace_source_row_t smrg_matched = make_row("smrg_matched", "Stream Match Register Group matched", k_smrg_matched);
const trace_source_row_t exidenable_changed =
    make_row("exidenable_changed", "SMMU_sCR0.EXIDENABLE changed its value.", k_exidenable);
// Both walks are traced because the outcome depends on which of them counts. It points at
// registers that were rewritten while a translation was running.
const trace_source_row_t unpred_ptw_replay_asked_for_different_data = make_row(
    "unpred_ptw_replay_asked_for_different_data",
    "A PTW was in progress and was restarted (for some reason), but this time it asked for different data\nthan "
    "last time.  This means that the register file changed during the walk process and so the result\nof the "
    "translation for this transaction is unpredictable as to whether it would have seen the first\nor second walk "
    "data.",
    k_replay_different_data);
const trace_source_row_t internals_trace_replay_notification =
    make_row("internals_trace_replay_notification", "(INTERNAL ONLY)", k_replay_notification);
} // namespace v2_rows

// Each entry of the source list becomes a pointer to the row of that name, its condition and a
// flag from its kind, true for deferred and transaction_end and false for immediate. A name
// without a row or an unknown kind does not compile. The signature is not used here. The order of
// the list is the index that slots follow, and a list longer than kTraceSourceCount is an error.
const registration_entry_t k_registration_order[kTraceSourceCount] = {
#define SMMUV2_DEFERRED_deferred true
#define SMMUV2_DEFERRED_immediate false
#define SMMUV2_DEFERRED_transaction_end true
#define SMMUV2_ENTRY(name, kind, condition, signature)                                                       \
    {&v2_rows::name, registration_condition_t::condition, SMMUV2_DEFERRED_##kind},
    SMMUV2_TRACE_SOURCES(SMMUV2_ENTRY)
#undef SMMUV2_ENTRY
#undef SMMUV2_DEFERRED_deferred
#undef SMMUV2_DEFERRED_immediate
#undef SMMUV2_DEFERRED_transaction_end
};

// Returns how many sources were added, which is less than kTraceSourceCount when conditions leave
// some out. Slots must be filled in the order of the list above, because nothing but the index
// ties a slot to its row.
std::size_t register_trace_sources(mfw::ComponentTrace& trace, const source_slots_t& slots,
                                   smmu_allocator_t* allocator, uint8_t stream_mapping_flags) {
    std::size_t added = 0;
    for (std::size_t i = 0; i < kTraceSourceCount; ++i) {
        const registration_entry_t& e = k_registration_order[i];
        // Internal sources are added when the variable exists; its value is not looked at here.
        // The check is made per entry, inside the loop, so the other sources are not affected.
        if (e.condition == registration_condition_t::internal_only &&
            !VQMEnvironmentVariables::is_env_present("QEV_SMMU_INTERNAL"))
            continue;
        // A single bit of the stream mapping flags turns off the sources with this condition. The
        // other bits are ignored here.
        if (e.condition == registration_condition_t::unless_no_exid_trace &&
            (stream_mapping_flags & kSmtNoExidenableTrace))
            continue;
        // Indexed by the position in the full list and not by the number added so far. If entry 3
        // is skipped, entry 4 still uses slot 4.
        const source_slot_t& s = slots[i];
        // The definition has to come first, so that the trace component is handed a source that is
        // already set up.
        s.define(s.object);
        trace.addTraceSource(s.source);
        // Not every slot has a place for the allocator, so null means there is nothing to fill in.
        // It is the slot that decides this and not the flag in the entry. Just the pointer is
        // stored, so the allocator has to live as long as the source may use it.
        if (s.deferral_context)
            *s.deferral_context = allocator;
        // Reached by the entries that were registered; skipped ones leave through continue and are
        // not counted.
        ++added;
    }
    return added;
}

} // namespace SMMU
