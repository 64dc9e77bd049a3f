/*
 * Defines, as constant data, the trace events that the SMMUv3 model can report and the text names
 * of the codes they carry. The data is built in layers: tables pair a code with a name, list_of
 * wraps a table as a value list, field rows describe one column of an event and may point at a
 * list, and make_row joins a name, a description and a set of field rows into a trace source. The
 * definitions run in that order because each layer refers to the one above it. Related events
 * share field rows through macros or shared arrays, so one edit there changes several events.
 * Nothing here emits an event or keeps changing state; code that reports an event has to agree
 * with the columns and codes fixed here.
 */
#include "smmuv3/model_traces.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;
namespace vl = SMMU::value_lists;

namespace {
// Codes 0 to 11 name the interrupt in the sent, returned and address-truncated events. The
// msi_lost table below repeats codes 0 to 6 with the same meanings, so renumbering one of these
// entries means changing both tables.
const value_name_t k_interrupt_kind[] = {
    {0, "event_queue_s"}, {1, "event_queue_ns"}, {2, "pri_queue"}, {3, "command_queue_sync_s"},
    {4, "command_queue_sync_ns"}, {5, "gerror_s"}, {6, "gerror_ns"}, {7, "pmcg_s"}, {8, "pmcg_ns"},
    {9, "ras_fhi"}, {10, "ras_eri"}, {11, "ras_cri"},
};
// Registered in this order, so plugins list 6 before 5.
const value_name_t k_msi_lost_kind[] = {
    {0, "event_queue_s"}, {1, "event_queue_ns"}, {2, "pri_queue"}, {3, "command_queue_sync_s"},
    {4, "command_queue_sync_ns"}, {6, "gerror_ns"}, {5, "gerror_s"},
};
// Covers all sixteen values of a 4-bit field, so no code is left without a name. Reserved entries
// spell out their own bits: 13 is binary 1101 and prints as "res-1101". The same table decodes
// both inner_cache and outer_cache.
const value_name_t k_cache_attr_4bit[] = {
    {0, "so"}, {1, "dv"}, {2, "nc-nb"}, {3, "nc"}, {4, "res-0100"}, {5, "res-0101"}, {6, "raWT"}, {7, "raWB"},
    {8, "res-1000"}, {9, "res-1001"}, {10, "waWT"}, {11, "waWB"}, {12, "res-1100"}, {13, "res-1101"},
    {14, "rawaWT"}, {15, "rawaWB"},
};
// The code is three packed bits: bit 2 selects instruction over data, bit 1 Non-secure over
// Secure, and bit 0 privileged over user. For example 5 is binary 101, which gives "ISP", and 6 is
// binary 110, which gives "INU". Entries must stay at these values for the letters to match the
// bits.
const value_name_t k_ind_ns_pnu[] = {
    {0, "DSU"}, {1, "DSP"}, {2, "DNU"}, {3, "DNP"}, {4, "ISU"}, {5, "ISP"}, {6, "INU"}, {7, "INP"},
};
// Serves both the sev and the sev_lost event, since they share one set of field rows; a new cause
// added here shows up in both.
const value_name_t k_sev_why[] = {{0, "CMD_SYNC"}, {1, "CMDQ_became_non_full"}};
// Used for the "what" column of the poisoned table walk event, to tell which structure the walk
// was fetching. The matching list is placed in model_value_lists, outside the unnamed namespace,
// so a change to a code is not private to this table.
const value_name_t k_tw_read_kind[] = {
    {0, "kind_l1ste"}, {1, "kind_ste"}, {2, "kind_l1cd"}, {3, "kind_cd"}, {4, "kind_st1"}, {5, "kind_st2"},
    {6, "kind_cmdq"}, {7, "kind_vms"}, {8, "asfdgrtweh"}, {9, "sdft453dfg"}, {10, "sdrew234fg"},
};
// Keyed by the field_values constants instead of literal numbers, so a name stays attached to its
// code if a constant's value changes. It decodes the cerror column of the CMD_SYNC error events.
const value_name_t k_cmdq_cons_err[] = {
    {smmuv3::field_values::CERROR_NONE, "CERROR_NONE"},
    {smmuv3::field_values::CERROR_ILL, "CERROR_ILL"},
    {smmuv3::field_values::CERROR_ABT, "CERROR_ABT"},
    {smmuv3::field_values::CERROR_ATC_INV_SYNC, "CERROR_ATC_INV_SYNC"},
    {smmuv3::field_values::baaBBccDD, "baaBBccDD"},
};
// Shares one number space with k_why_report. Apart from 0, "default", which is in both, no code
// occurs twice: this table holds 1, 2, 3, 7, 9, 10, 13, 14 and 16, and the other fills the gaps up
// to 18. A new reason needs a number that is free in both tables to keep that property.
const value_name_t k_why_abort[] = {
    {0, "default"}, {1, "is_S2"}, {2, "CD_A"}, {3, "IDR0_TERM_MODEL_forces_abort"}, {7, "forced-by-GBPA-and-SIF"},
    {9, "forced-by-bypass-by-STE-and-SIF"}, {10, "forced-by-C_BAD_STREAMID"}, {13, "forced-by-speculative-access"},
    {14, "forced-by-translated-access"}, {16, "forced-by-bypass-st1-trans-st2-SIF"},
};
// The same cause can have a different number here than in k_why_abort. "forced-by-GBPA-and-SIF" is
// 6 for the report decision but 7 for the abort decision, and "forced-by-translated-access" is 15
// here but 14 there. A code must therefore be looked up in the table that belongs to its own
// column.
const value_name_t k_why_report[] = {
    {0, "default"}, {4, "STE_S2R"}, {5, "CD_R"}, {6, "forced-by-GBPA-and-SIF"}, {8, "forced-by-bypass-by-STE-and-SIF"},
    {11, "forced-by-C_BAD_STREAMID-and-RECINVSID-set"}, {12, "forced-by-C_BAD_STREAMID-and-RECINVSID-clear"},
    {15, "forced-by-translated-access"}, {17, "forced-by-bypass-st1-trans-st2-SIF"}, {18, "forced-by-TransFaultFlow"},
};
// The values are PCIe completion status codes, 001b for Unsupported Request and 100b for Completer
// Abort, which is why they are not consecutive.
const value_name_t k_ats_failure[] = {{1, "UnsupportedRequest"}, {4, "CompleterAbort"}};
// Used only where ssd_ns is an enumerated column, in the initial and final transaction events.
// Other events declare ssd_ns as a boolean, so its kind cannot be inferred from the column name.
const value_name_t k_ns[] = {{0, "s"}, {1, "ns"}};
// The type decides what the input address of the operation is: with 2 it is an IPA, with 1 or 3 a
// VA. Type 0 is reserved and has its own INV_REQ reason, code 0 in the next table.
const value_name_t k_atos_type[] = {
    {0, "atostype_reserved"}, {1, "atostype_va_ipa"}, {2, "atostype_ipa_pa"}, {3, "atostype_va_pa"}};
// Reasons for refusing a request because of what it asks for or what the implementation supports.
// Reason 6, for example, concerns a VATOS request whose type is not 1, the VA to IPA lookup.
const value_name_t atos_inv_req_why[] = {
    {0, "type_was_reserved"}, {1, "no_stage1_implemented"}, {2, "no_stage2_implemented"},
    {3, "ipa_pa_but_substream_supplied"}, {4, "two_stages_not_implemented"},
    {5, "stage1_stage2_request_incompatible_with_secure_translation"}, {6, "vatos_requires_atos_type_va_ipa"},
};
// The low codes are the SMMUv3 event numbers in decimal: 16 is 0x10, F_TRANSLATION, and 37 is
// 0x25, F_VMS_FETCH. The three ATOS-specific codes count down from 0xFF, well away from the event
// numbers. The largest, 255, still fits the enum8 column that carries it.
const value_name_t atos_fault_code[] = {
    {255, "atosfault_INV_REQ"}, {254, "atosfault_INV_STAGE"}, {253, "atosfault_INTERNAL_ERR"},
    {2, "atosfault_C_BAD_STREAMID"}, {3, "atosfault_F_STE_FETCH"}, {4, "atosfault_C_BAD_STE"},
    {6, "atosfault_F_STREAM_DISABLED"}, {8, "atosfault_C_BAD_SUBSTREAMID"}, {9, "atosfault_F_CD_FETCH"},
    {10, "atosfault_C_BAD_CD"}, {11, "atosfault_F_WALK_EABT"}, {16, "atosfault_F_TRANSLATION"},
    {17, "atosfault_F_ADDR_SIZE"}, {18, "atosfault_F_ACCESS"}, {19, "atosfault_F_PERMISSION"},
    {32, "atosfault_F_TLB_CONFLICT"}, {33, "atosfault_F_CFG_CONFLICT"}, {37, "atosfault_F_VMS_FETCH"},
};
// Qualifies the fault code in the ATOS fault event: the code says what went wrong, and this says
// during which part of the translation it happened.
const value_name_t k_atos_reason[] = {
    {0, "atosreason_st1"}, {1, "atosreason_CD"}, {2, "atosreason_TT"}, {3, "atosreason_IN"}};
// Two-bit shareability encoding as held in the PAR register, where 1 is a reserved value. The
// other shareability columns that are enumerated use the shared vl::shareability list instead.
const value_name_t k_par_sh[] = {{0, "nsh"}, {1, "reserved"}, {2, "osh"}, {3, "ish"}};
const value_name_t k_dvm_prot[] = {{2, "el1_os"}, {3, "el2_hyp"}, {4, "v8_el3_monitor"}};
// Secure is 2 and Non-secure is 3 here, unlike k_ns, where they are 0 and 1. A DVM world value
// therefore cannot be decoded with, or compared directly to, an ssd_ns value.
const value_name_t k_dvm_world[] = {{2, "S"}, {3, "NS"}};
// Code 0 means that the message was not ignored, so the "ignored" column is a reason code and not
// a flag. Codes 1 to 4 stem from the configuration or the features present, while 5 stems from the
// message itself.
const value_name_t k_dvm_ignored[] = {
    {0, "not_ignored"}, {1, "ignored-by-PTM"}, {2, "ignored-by-BTM"}, {3, "ignored-as-no-secure-side"},
    {4, "ignored-as-no-SEL2"}, {5, "bad-format-DVM"},
};
// A nonzero code n stands for a granule of 1 KiB shifted left by 2n: 1 gives 4 KiB, 2 gives 16 KiB
// and 3 gives 64 KiB. Zero has two meanings, either not a range operation or a single-address
// operation without a hint.
const value_name_t k_dvm_tg[] = {{0, "not-a-range-or-not-hinted"}, {1, "4KiB"}, {2, "16KiB"}, {3, "64KiB"}};
// Zero places no limit on the level, so it must not be read as a level 0 table.
const value_name_t k_dvm_level[] = {{0, "any-level"}, {1, "level-1"}, {2, "level-2"}, {3, "level-3"}};
// A permission mask with read in bit 2, write in bit 1 and execute in bit 0. For example 5 is
// binary 101 and prints "r-x", while 3 is binary 011 and prints "-wx". All eight combinations are
// listed, so no mask lacks a name.
const value_name_t k_rwx[] = {{0, "---"}, {1, "--x"}, {2, "-w-"}, {3, "-wx"}, {4, "r--"}, {5, "r-x"}, {6, "rw-"}, {7, "rwx"}};
// Keyed by the SMMU enumerators, as is the INSTCFG table after it, so neither table repeats the
// numeric encoding of the STE field.
const value_name_t k_privcfg[] = {{SMMU::privcfg_use_trans, "privcfg_use_trans"},
                                   {SMMU::privcfg_reserved, "privcfg_reserved"},
                                   {SMMU::privcfg_user, "privcfg_user"},
                                   {SMMU::privcfg_privileged, "privcfg_privileged"}};
const value_name_t k_instcfg[] = {{SMMU::instcfg_use_trans, "instcfg_use_trans"},
                                   {SMMU::instcfg_reserved, "instcfg_reserved"},
                                   {SMMU::instcfg_data, "instcfg_data"},
                                   {SMMU::instcfg_instruction, "instcfg_instruction"}};
// Each reason is a separate bit, but only single bits have names: 2 is "streamid-too-large", while
// 3 would match no entry. A command ignored for two reasons is thus reported as two events with
// one reason each.
const value_name_t k_atc_nop_why[] = {{1, "smmuen-0"}, {2, "streamid-too-large"}, {4, "substream-too-large"}, {8, "size_too_large"}};
const value_name_t k_atc_response[] = {{0, "success"}, {1, "no-atc-UnsupportedRequest"}, {2, "timeout"}};
// These reasons are numbered in sequence, not as bits, so they differ from k_atc_nop_why:
// "streamid-too-large" is 1 here and 2 there. The two tables cannot replace each other although
// their texts overlap.
const value_name_t k_pri_nop_why[] = {{0, "smmuen-0"}, {1, "streamid-too-large"}, {2, "substream-too-large"}};
// Codes run from 128 to 131, which is 0x80 to 0x83, so each has the top bit of a byte set and none
// falls in the range 0 to 127.
const value_name_t k_tlb_reasons[] = {{128, "httu_not_tried"}, {129, "httu_unsuccessful"}, {130, "httu"}, {131, "tlb_conflict"}};

// Named objects are needed because the field rows below store the address of a list. They live for
// the whole program, so those pointers stay valid. Lists that only the rows in these sources need
// stay in the unnamed namespace. Adding a table means adding its list here before a row can point
// at it.
const value_list_t l_msi_lost_kind = list_of(k_msi_lost_kind), l_sev_why = list_of(k_sev_why),
                   l_why_abort = list_of(k_why_abort), l_why_report = list_of(k_why_report),
                   l_ats_failure = list_of(k_ats_failure), l_ns = list_of(k_ns), l_atos_type = list_of(k_atos_type),
                   l_atos_inv_req_why = list_of(atos_inv_req_why), l_atos_fault_code = list_of(atos_fault_code),
                   l_atos_reason = list_of(k_atos_reason), l_par_sh = list_of(k_par_sh),
                   l_dvm_prot = list_of(k_dvm_prot), l_dvm_world = list_of(k_dvm_world),
                   l_dvm_ignored = list_of(k_dvm_ignored), l_dvm_tg = list_of(k_dvm_tg),
                   l_dvm_level = list_of(k_dvm_level), l_rwx = list_of(k_rwx),
                   l_privcfg = list_of(k_privcfg), l_instcfg = list_of(k_instcfg),
                   l_atc_nop_why = list_of(k_atc_nop_why), l_atc_response = list_of(k_atc_response),
                   l_pri_nop_why = list_of(k_pri_nop_why);
} // namespace

namespace model_value_lists {
// These lists sit in a named namespace and not in the unnamed one. The field rows below reach them
// through the ml alias, which makes it visible in a row whether its list is one of these or a
// private l_ list.
const value_list_t interrupt_kind = list_of(k_interrupt_kind), cache_attr_4bit = list_of(k_cache_attr_4bit),
                   ind_ns_pnu = list_of(k_ind_ns_pnu), tw_read_kind = list_of(k_tw_read_kind),
                   cmdq_cons_err = list_of(k_cmdq_cons_err);
} // namespace model_value_lists
const value_list_t tlb_extra_invalidation_reasons = list_of(k_tlb_reasons);

namespace model_sources {
namespace {
namespace ml = model_value_lists;
// Shared by the sent, returned and address-truncated events so that the packing is described once.
// As an example, 0x00020005 means counter 5 of PMCG 2. The column has meaning only when the kind
// is one of the PMCG interrupts, codes 7 and 8.
constexpr const char* kPmcg =
    "If this is a PMCG interrupt, then the top 16 bits are the PMCG index, the lower 16 bits are counter index.";
// Three bytes packed into one word. For example 0x00010203 is error group record 1, node 2, record
// index 3 in that node. It applies to the RAS kinds, codes 9 to 11.
constexpr const char* kRas = "If this is a RAS interrupt then this is the error group record id in bits[23:16], the "
                             "node_id in [15:8] and the record index in the node in [7:0].";
// One text serves input_prot and output_prot, which are also decoded by the same list,
// vl::input_prot, so the two columns can be compared directly.
constexpr const char* kProt = "The instruction/data, bus-ns/s and privileged/user marking";
// The line breaks and runs of spaces are part of the displayed text and line up the explanations.
// Adjacent literals are joined with nothing between them, so a space at the end of a piece must be
// kept when the text is re-wrapped.
constexpr const char* kAxmmuflow =
    "The AxMMUFLOW for this transaction group.\n   stallable         -- allow the transaction to be stalled if "
    "configured.\n   translated-access -- is a PCIe Translated Access\n   non-stallable     -- do not stall "
    "transaction even if configured.\n   transfault-flow   -- do not report for Translation Related Faults, but\n"
    "                        tell client device to use a page request mechanism\n                        instead "
    "(for example PRI).\n";

// Used by both sev and sev_lost, so the two events always have identical columns.
const trace_field_row_t f_sev[] = {{"why", field_kind::enum8, "Why the SEV was generated.", &l_sev_why}};
// Holds the twelve columns common to the sent and returned events, in one order. The last row has
// no trailing comma, so the user of the macro writes it. In mpam_pmg_and_partid, 0x00030010 stands
// for PMG 3 and PARTID 0x10.
#define SMMUV3_INTERRUPT_FIELDS                                                                                  \
    {"id", field_kind::u64, "ID of this interrupt transaction."},                                                \
        {"kind", field_kind::enum8, "What kind of interrupt.", &ml::interrupt_kind},                             \
        {"msi_valid", field_kind::boolean, "MSI will attempt to be sent."},                                      \
        {"address", field_kind::u64, "Address of the MSI."}, {"data", field_kind::u32, "Data payload of the MSI."}, \
        {"inner_cache", field_kind::enum8, "The actual attributes of the access.", &ml::cache_attr_4bit},        \
        {"outer_cache", field_kind::enum8, "The actual attributes of the access.", &ml::cache_attr_4bit},        \
        {"InD_NS_PnU", field_kind::enum8, "Instruction/Data, Non-secure/Secure, Privileged/User.", &ml::ind_ns_pnu}, \
        {"sh", field_kind::enum8, "Shareability", &vl::shareability},                                            \
        {"pmcg_index_and_counter", field_kind::u32, kPmcg},                                                      \
        {"ras_error_group_id_node_id_and_record_index_in_node", field_kind::u32, kRas},                          \
        {"mpam_pmg_and_partid", field_kind::u32, "Bits[23:16] are the MPAM PMG. Bits[15:0] are the physical PARTID."}
// Here mpam_ns directly follows the twelve shared columns, whereas the returned event puts "ok" in
// between. Code that fills or reads columns by position must not treat the two layouts as
// interchangeable.
const trace_field_row_t f_interrupt_sent[] = {
    SMMUV3_INTERRUPT_FIELDS,
    {"mpam_ns", field_kind::boolean, "The NS state of the MPAM PARTID and MPAM PMG."},
};
// Repeats all the columns of the sent event, so a returned interrupt can be understood alone; the
// id column ties it to the matching interrupt_sent. The "ok" column is what the return adds: false
// means that the access aborted.
const trace_field_row_t f_interrupt_returned[] = {
    SMMUV3_INTERRUPT_FIELDS,
    {"ok", field_kind::boolean, "Did the access return OK or an abort?"},
    {"mpam_ns", field_kind::boolean, "The security state associated with the MPAM PARTID/PMG."},
};
#undef SMMUV3_INTERRUPT_FIELDS
// Decodes kind with the shorter list, which stops at code 6, so the PMCG and RAS kinds have no
// name in this event.
const trace_field_row_t f_msi_lost[] = {
    {"id", field_kind::u64, "ID of this interrupt transaction."},
    {"kind", field_kind::enum8, "What kind of interrupt.", &l_msi_lost_kind},
};
// Gives the address before and after truncation, so the dropped upper bits can be seen by
// comparing the two. The column is called "which" here, but it takes the same codes as "kind" in
// the interrupt events.
const trace_field_row_t f_msi_truncated[] = {
    {"untruncated_address", field_kind::u64, "The untruncated address."},
    {"truncated_address", field_kind::u64, "The truncated address."},
    {"which", field_kind::enum8, "Which MSI this is", &ml::interrupt_kind},
    {"pmcg_index_and_counter", field_kind::u32, kPmcg},
    {"ras_error_group_id_node_id_and_record_index_in_node", field_kind::u32, kRas},
};

// Thirteen columns that describe the request as it arrived. They are the whole of the initial
// event and the start of the final one, so the same column positions hold in both. A trans_id such
// as 0x8000000000000001 belongs to a debug transaction because bit 63 is set. A substreamid of
// 0xFFFFFFFF means that none was supplied, which is different from SubstreamID 0.
#define SMMUV3_GROUP_FIELDS                                                                                         \
    {"trans_id", field_kind::u64, "Transaction id.  Top bit set if debug transaction."},                          \
        {"tbu", field_kind::u32, "Translation Buffer Unit number."},                                                \
        {"input_inner", field_kind::enum8, "Inner cacheability for the input attributes.", &vl::memory_type_8bit}, \
        {"input_outer", field_kind::enum8, "Outer cacheability for the input attributes.", &vl::memory_type_8bit}, \
        {"input_sh", field_kind::enum8, "Shareability for the input attributes.", &vl::shareability},              \
        {"input_prot", field_kind::enum8, kProt, &vl::input_prot},                                                 \
        {"streamid", field_kind::u32, "The StreamID of the transction."},                                           \
        {"substreamid", field_kind::u32, "The SubstreamID of the transaction or 0xFFFFffff if no SubstreamID."},    \
        {"ssd_ns", field_kind::enum8, "The security state of the transaction", &l_ns},                              \
        {"kind", field_kind::enum8, "The kind of access this transaction group that this represents.",              \
         &vl::access_kind},                                                                                       \
        {"operation", field_kind::enum8, "The kind of operation that this represents.", &vl::operation_kind},       \
        {"axmmuflow", field_kind::enum8, kAxmmuflow, &vl::axmmuflow},                                               \
        {"input_address", field_kind::u64, "The input address of the transaction group."}
const trace_field_row_t f_initial[] = {SMMUV3_GROUP_FIELDS};
// Adds the result to the request columns. Two of the added columns use ~0u for "no value":
// output_vmid when there is no valid VMID, and stag_if_stalling when the transaction does not
// stall. A STAG of 0 is therefore a real STAG and must not be taken as "not stalling".
const trace_field_row_t f_final[] = {
    SMMUV3_GROUP_FIELDS,
    {"output_inner", field_kind::enum8, "Inner cacheability for the output attributes.", &vl::memory_type_8bit},
    {"output_outer", field_kind::enum8, "Outer cacheability for the output attributes.", &vl::memory_type_8bit},
    {"output_sh", field_kind::enum8, "Shareability for the output attributes.", &vl::shareability},
    {"output_prot", field_kind::enum8, kProt, &vl::input_prot},
    {"output_vmid", field_kind::u32, "The output VMID/GBPA.IMPDEF or ~0u if not valid."},
    {"output_address", field_kind::u64, "The output address of the transaction group."},
    {"ipa_address", field_kind::u64, "The IPA of the transaction."},
    {"size_of_region_in_bytes", field_kind::u64, "An imp def size of region for which this translation is valid for."},
    {"state", field_kind::enum8, "The final transaction state.", &vl::transaction_state_v3},
    {"stag_if_stalling", field_kind::u32, "This is the STAG used by the transaction if it is going to stall.  It is ~0u if it is not going\nto stall."},
    {"mpam_pmg_and_partid", field_kind::u32, "Bits[23:16] are the MPAM PMG. Bits[15:0] are the physical PARTID."},
};
#undef SMMUV3_GROUP_FIELDS

// Tells the two interfaces apart with a boolean. The later ATOS events drop this flag and use the
// vatos_vmid column for the same purpose.
const trace_field_row_t f_atos_run_set[] = {
    {"ssd_ns", field_kind::boolean, "This is a non-secure ATOS operation."},
    {"vatos", field_kind::boolean, "This is a VATOS operation"},
};
// Opens the starting event and the three completion events, so they can be grouped by the same two
// columns. A vatos_vmid of ~0u marks an operation that is not a VATOS one; other values are the
// VMID in use.
#define SMMUV3_ATOS_HEAD                                                                        \
    {"ssd_ns", field_kind::boolean, "This is a non-secure ATOS operation."},                    \
        {"vatos_vmid", field_kind::u32, "The VMID of the VATOS operation, or ~0u if not a VATOS operation."}
// Records the request before any translation. The type column determines whether addr is a VA or
// an IPA, so addr should be read together with it.
const trace_field_row_t f_atos_starting[] = {
    SMMUV3_ATOS_HEAD,
    {"type", field_kind::enum8, "The requested ATOS type.", &l_atos_type},
    {"pnu", field_kind::boolean, "Privileged not User."},
    {"rnw", field_kind::boolean, "Read not Write."},
    {"ind", field_kind::boolean, "Instruction Data."},
    {"httui", field_kind::boolean, "Inhibit HTTU update."},
    {"ssec", field_kind::boolean, "If this is a secure ATOS operation then this is if it is secure or not."},
    {"streamid", field_kind::u32, "The StreamID requested."},
    {"substreamid", field_kind::u32, "The SubstreamID requested, or ~0u if no SubstreamID."},
    {"addr", field_kind::u64, "The input address to the ATOS operation."},
};
// Has no translation state or stage columns, since an INV_REQ rejects the request itself. The
// reason is given by its own list and not by the fault code list.
const trace_field_row_t f_atos_inv_req[] = {
    SMMUV3_ATOS_HEAD,
    {"why", field_kind::enum8, "Why the ATOS operation generated an INV_REQ", &l_atos_inv_req_why},
};
constexpr const char* kEffectiveSt1 =
    "Because of the settings and/or the ATOS type then the effective st1translate can be different.";
// Shared by the fault and success events. It keeps what the StreamID and SubstreamID called for
// apart from what was done: an ATOS type that asks only for IPA to PA, for instance, can leave
// st1translate set while effective_st1translate is clear.
#define SMMUV3_ATOS_STAGES                                                                      \
    {"st1translate", field_kind::boolean,                                                       \
     "The StreamID/SubstreamID combination should have been translated by stage 1."},           \
        {"effective_st1translate", field_kind::boolean, kEffectiveSt1},                         \
        {"st2translate", field_kind::boolean, "The translation suffered a stage 2 translation."}, \
        {"state", field_kind::enum8, "The final transaction state of the ATOS operation.",      \
         &vl::transaction_state_v3}
const trace_field_row_t f_atos_fault[] = {
    SMMUV3_ATOS_HEAD,
    SMMUV3_ATOS_STAGES,
    {"fault_faddr", field_kind::u64, "The fault FADDR."},
    {"fault_faultcode", field_kind::enum8, "The fault code.", &l_atos_fault_code},
    {"fault_reason", field_kind::enum8, "The fault reason.", &l_atos_reason},
};
// Reports the result twice. The par_ columns are the fields as the PAR register presents them,
// while base_addr and size_in_bytes give the region already worked out, so a reader need not
// decode the register form to learn what was mapped.
const trace_field_row_t f_atos_success[] = {
    SMMUV3_ATOS_HEAD,
    SMMUV3_ATOS_STAGES,
    {"par_ns", field_kind::boolean, "The PAR.NS field, for an SSD-ns request then this will always be 0."},
    {"par_sh", field_kind::enum8, "Shareability", &l_par_sh},
    {"par_mair", field_kind::u8, "The memory attributes encoded as a MAIR"},
    {"par_size", field_kind::boolean, "The PAR.Size field."},
    {"par_addr", field_kind::u64, "The PAR.ADDR field."},
    {"base_addr", field_kind::u64, "The actual base address of region."},
    {"size_in_bytes", field_kind::u64, "The actual size in bytes of the region."},
};
#undef SMMUV3_ATOS_HEAD
#undef SMMUV3_ATOS_STAGES
const trace_field_row_t f_vatos_vmid[] = {
    {"vmid", field_kind::u32, "The VMID programmed."},
    {"ssd_ns", field_kind::boolean, "The security state of the VATOS interface"},
};

// Serves five of the eight steps in the cmd_sync array: indices 0, 2, 5, 6 and 7. The value
// includes the wrap bit, which separates two commands that used the same slot on successive
// passes. With an 8-entry queue, slot 3 reads as 3 on one pass and as 11 on the next.
const trace_field_row_t f_cons[] = {{"cons_incl_wrap", field_kind::u32, "CONS pointer of CMD_SYNC."}};
// Adds the result of the accounting that began at the issuing step: when hazarded is true, earlier
// work still holds back the completion of this CMD_SYNC.
const trace_field_row_t f_issued[] = {
    {"cons_incl_wrap", field_kind::u32, "CONS pointer of CMD_SYNC."},
    {"hazarded", field_kind::boolean, "The CMD_SYNC is currently hazarded from completing."},
};
// The first column is the same as in the other CMD_SYNC layouts, so the error can be tied to the
// issuing and issued events of the same command.
const trace_field_row_t f_with_error[] = {
    {"cons_incl_wrap", field_kind::u32, "CONS pointer of CMD_SYNC."},
    {"cerror", field_kind::enum32, "The error associated with the CMD_SYNC", &ml::cmdq_cons_err},
};
// An address of 0 means that no MSI is sent, and msidata then has no use. The event is still
// reported, because the IRQ completion action can go ahead without an MSI.
const trace_field_row_t f_irq[] = {
    {"cons_incl_wrap", field_kind::u32, "CONS pointer of CMD_SYNC."},
    {"msiaddress", field_kind::u64, "The MSI address to use (or 0 if not sending an MSI)."},
    {"msidata", field_kind::u32, "The MSI data to send."},
};

// Several columns are valid only when a flag beside them is set: vmid needs match_vmid, asid needs
// match_asid, and address and by_ipa need match_address. A message with match_asid clear applies
// whatever the ASID, so an asid of 0 there is not a match on ASID 0. Zero in num and smmu_scale
// can also belong to a range operation, so zeros alone do not prove a single-address one.
const trace_field_row_t f_dvm_received[] = {
    {"id", field_kind::u64, "The unique id of this DVM message."},
    {"prot", field_kind::enum8, "The protection level for which this TLB Invalidate will operate on.", &l_dvm_prot},
    {"security_world", field_kind::enum8, "The security world that this will apply to.", &l_dvm_world},
    {"match_vmid", field_kind::boolean, "Match the vmid field."},
    {"vmid", field_kind::u16, "The VMID to match if match_vmid."},
    {"match_asid", field_kind::boolean, "Match the asid field."},
    {"asid", field_kind::u16, "The ASID to match if match_asid."},
    {"match_address", field_kind::boolean, "Match the address field."},
    {"address", field_kind::u64, "The VA or IPA to use if match_address."},
    {"by_ipa", field_kind::boolean, "The operation is for an IPA operation if match_address."},
    {"stage1_only", field_kind::boolean, "The operation is for stage 1 only if supported."},
    {"last_level", field_kind::boolean, "The operation is for last level if supported."},
    {"ignored", field_kind::enum8, "The DVM message was ignored", &l_dvm_ignored},
    {"tg", field_kind::enum32,
     "If a single-address or address-range operation, then the Translation Granule\nhint.  Address-range operations "
     "always supply a Translation Granule.",
     &l_dvm_tg},
    {"num", field_kind::u32, "If a range operation, the NUM field.  If a single-address operation this is 0."},
    {"smmu_scale", field_kind::u32,
     "If a range operation, then the SCALE field with the meaning in the SMMU architecture\nwhich is different to the "
     "PE architecture.  If a single-address operation this is 0."},
    {"translation_table_level", field_kind::enum32, "The leaf level of the translation table.", &l_dvm_level},
};
// The id is the one given in the received event and is the only link back to the scope of the
// invalidation, which is not repeated here.
const trace_field_row_t f_dvm_complete[] = {
    {"id", field_kind::u64, "The unique id of this DVM message."},
    {"ok", field_kind::boolean, "The DVM message was OK."},
};

// Aborting and reporting are two separate decisions, each with its own flag and reason, so a
// transaction can abort without a report. The reason is filled in whichever way the decision went
// and must be read with its flag. The STE and CD columns show the inputs to the decision, where
// they are available.
const trace_field_row_t f_terminated[] = {
    {"trans_id", field_kind::u64, "The transaction id."},
    {"ssd_ns", field_kind::boolean, "The transaction is classified as SSD non-secure."},
    {"supports_stall_model", field_kind::boolean, "The implementation supports the stall model."},
    {"is_tr_fault", field_kind::boolean, "Is a Translation Related fault."},
    {"S2", field_kind::boolean, "The event is related to Stage 2."},
    {"STE.S2S", field_kind::boolean, "The STE.S2S field if available."},
    {"STE.S1STALLD", field_kind::boolean, "The STE.S1STALLD field if available."},
    {"CD.S", field_kind::boolean, "The CD.S field if available."},
    {"axmmuflow", field_kind::enum8, kAxmmuflow, &vl::axmmuflow},
    {"aborts", field_kind::boolean, "The transaction will abort."},
    {"reports", field_kind::boolean, "The transaction will attempt to report."},
    {"why_abort_decision", field_kind::enum8, "The reason why the transaction aborted/did not abort.", &l_why_abort},
    {"why_report_decision", field_kind::enum8, "The reason why the transaction reported/did not report.",
     &l_why_report},
};
// The bitmap has one bit for a beat, so a 64-bit value can describe up to 64 beats; a fetch of 8
// beats covers 64 bytes. In both RAS columns ~0u means "not chosen", which leaves the placement of
// the error to the IMP DEF policy, while 0 is a real group or index.
const trace_field_row_t f_poison[] = {
    {"ns", field_kind::boolean, "Non-secure state of the bus transaction."},
    {"paddress", field_kind::u64, "Physical address of the table walk transaction."},
    {"number_of_64bit_beats", field_kind::u32, "Number of beats this transaction fetched."},
    {"what", field_kind::enum32, "What table walk was being performed.", &ml::tw_read_kind},
    {"is_cas", field_kind::boolean, "True if this is a compare-and-swap operation."},
    {"bitmap_of_poison", field_kind::u64, "The bitmap of which beats of the transaction where poisoned."},
    {"ras_group_id", field_kind::u32,
     "If non-~0u then is the RAS group that we wish to attach the error to.\nOtherwise will use the IMP DEF policy."},
    {"ras_record_index_in_group", field_kind::u32,
     "If non-~0u then is the RAS record index in the group that we wish to attach\nthe error to.\nOtherwise will use "
     "the IMP DEF policy."},
};
// The fifth value can be given only after the fourth, because the initializers are positional. The
// nullptr fills the value list slot, as a string column has no codes to name.
const trace_field_row_t f_commentary[] = {{"output", field_kind::string, "The stream output.", nullptr, 220}};

// The two pasid_ columns count only when substreamid is not ~0u; without a PASID they say nothing
// about the request. no_write has inverted sense: 0 announces that the requester intends to write,
// and 1 that it does not.
const trace_field_row_t f_ats_initial[] = {
    {"tbu", field_kind::u32, "Translation Buffer Unit number"},
    {"ssd_ns", field_kind::boolean, "Incoming SSD, only non-secure ATS requests are legal."},
    {"streamid", field_kind::u32, "StreamID of the ATS request."},
    {"substreamid", field_kind::u32,
     "SubstreamID (which is identical to the PASID) of the ATS request.\nIf no PASID-prefix is sent then this is ~0u"},
    {"ia", field_kind::u64, "Input address"},
    {"max_number_of_replies", field_kind::u32, "The maximum number of replies allowed to return"},
    {"no_write", field_kind::boolean, "The NW (no write flag) of the ATS request.\nIf clear then the requester is going to do a write."},
    {"pasid_privileged_mode_requested", field_kind::boolean, "If there is a PASID (substreamid != ~0u) then this represents\nthe requester asking for the privileged mode's "
     "permissions."},
    {"pasid_execute_requested", field_kind::boolean, "If there is a PASID (substreamid != ~0u) then this represents\nthe requester asking for execution "
     "permissions."},
};
// RWX can be 0 in this event, since some faults are answered with a success reply that grants
// nothing. Check it before using the address and attribute columns. The row has the input address
// but no StreamID, so the requester is not identified by these columns alone.
const trace_field_row_t f_ats_success[] = {
    {"N", field_kind::boolean,
     "Non-snooped access.  If one then the requester must clear the NoSnoop bit\non transactions, unless otherwise "
     "enabled in a Function-specific manner."},
    {"U", field_kind::boolean,
     "Untranslated access.  If one, and RW !=0 then use UntranslatedAccesses for\nthe allowed accesses by RW(X)."},
    {"P", field_kind::boolean, "Privileged mode. These permissions related to privileged mode."},
    {"RWX", field_kind::enum8, "Read/Write/Execute", &l_rwx},
    {"input_address", field_kind::u64, "Input address of the ATS request"},
    {"translated_address", field_kind::u64,
     "If RW!=0 && U != 0, then the Translated Address that a TranslatedAccess\ncan be made with"},
    {"size", field_kind::u64, "The size of the region covered by this translation."},
    {"inner", field_kind::enum32, "The inner cacheability attributes to use for TranslatedAccesses", &vl::full_attr},
    {"outer", field_kind::enum32, "The outer cacheability attributes to use for TranslatedAccesses", &vl::full_attr},
    {"shareability", field_kind::u32, "The shareability to use for TranslatedAccesses"},
    {"state", field_kind::enum32, "The transaction state of the successfully ATS request.", &vl::transaction_state_v3},
    {"privcfg", field_kind::enum32, "The STE.PRIVCFG field", &l_privcfg},
    {"instcfg", field_kind::enum32, "The STE.INSTCFG field", &l_instcfg},
};
// Describes one failure from two sides: "failure" is the code returned to the PCIe requester, and
// "event" is the number that an ordinary transaction failing in the same way would have recorded.
const trace_field_row_t f_ats_failure[] = {
    {"failure", field_kind::enum8, "What is the failure response code?", &l_ats_failure},
    {"event", field_kind::enum32,
     "Equivalent event number that would have been generated for an equivalent\nordinary transaction.\n",
     &vl::event_number},
    {"state", field_kind::enum32, "The transaction state of the successfully ATS request.", &vl::transaction_state_v3},
};

// Common start of the NOP and the sent events. The top bit of cmd_id identifies the queue:
// 0x8000000000000005 came from the Non-secure CMDQ and 0x5 from the Secure one. This differs from
// trans_id, where the top bit marks a debug transaction. The size is a logarithm, so 12 means 4096
// bytes.
#define SMMUV3_ATC_HEAD                                                                                       \
    {"cmd_id", field_kind::u64, "Command id, if top-bit is set then was issued from the Non-secure CMDQ."},   \
        {"cons", field_kind::u32, "CONS of the command."},                                                    \
        {"streamid", field_kind::u32, "StreamID in the invalidate command."},                                 \
        {"substreamid", field_kind::u32, "SubstreamID or ~0u if SSValid == false."},                          \
        {"address", field_kind::u64, "Untranslated Address to invalidate."},                                  \
        {"log2_size_in_bytes", field_kind::u32, "Log 2 of the size in bytes of the region to invalidate."},   \
        {"global", field_kind::boolean, "Global flag."}
// Kept apart from the head macro because the NOP event needs only the head, while the completion
// event needs only these counters. They count invalidates still held back, not those already in
// flight.
#define SMMUV3_ATC_WAITING                                                                                    \
    {"s_number_waiting_to_go_out", field_kind::u32,                                                           \
     "The total number of ATC invalidates waiting to be pushed out from the Secure CMDQ."},                   \
        {"ns_number_waiting_to_go_out", field_kind::u32,                                                      \
         "The total number of ATC invalidates waiting to be pushed out from the Non-secure CMDQ."}
// Carries a single reason, so several events with the same cmd_id can describe one ignored command
// and should not be counted as several commands.
const trace_field_row_t f_atc_nop[] = {
    SMMUV3_ATC_HEAD,
    {"why", field_kind::enum32, "Why was NOPped", &l_atc_nop_why},
};
// Shows the load at the moment of sending: per queue, how many invalidates are in flight and how
// many still wait. The completion event has the same four counters, so the progress of the two
// queues can be followed across both events.
const trace_field_row_t f_atc_inv[] = {
    SMMUV3_ATC_HEAD,
    {"s_number_in_flight", field_kind::u32, "Number of ATC invalidates in flight issued from the Secure CMDQ."},
    {"ns_number_in_flight", field_kind::u32, "Number of ATC invalidates in flight issued from the Non-secure CMDQ."},
    SMMUV3_ATC_WAITING,
};
// Leaves out the StreamID and address, which have to be found through cmd_id in the earlier
// atc_inv event. The in-flight counts no longer include the command that has just completed.
const trace_field_row_t f_atc_completed[] = {
    {"cmd_id", field_kind::u64, "Command id, if top-bit is set then was issued from the Non-secure CMDQ."},
    {"response", field_kind::enum32, "The response.", &l_atc_response},
    {"s_number_in_flight", field_kind::u32,
     "Number of ATC invalidates in flight now this one has completed, that were\nissued by the Secure CMDQ."},
    {"ns_number_in_flight", field_kind::u32,
     "Number of ATC invalidates in flight now this one has completed, that were\nissued by the Non-secure CMDQ."},
    SMMUV3_ATC_WAITING,
};
#undef SMMUV3_ATC_HEAD
#undef SMMUV3_ATC_WAITING
// The reason is free text and not a code, so nothing in the value lists needs extending when a new
// oddity is reported.
const trace_field_row_t f_atc_strange[] = {
    {"cmd_id", field_kind::u64, "Command id"},
    {"why", field_kind::string, "Why the CMD_ATC_INV was strange", nullptr, 120},
};
// Shared by the sent and NOPped page response events. The prgindex, together with the StreamID,
// ties a response to the page request group that it answers.
#define SMMUV3_PRI_FIELDS                                                                                    \
    {"cmd_id", field_kind::u64, "Command id"}, {"cons", field_kind::u32, "CONS of the command."},               \
        {"streamid", field_kind::u32, "StreamID in the invalidate command."},                                   \
        {"substreamid", field_kind::u32, "SubstreamID or ~0u if SSValid == false."},                            \
        {"prgindex", field_kind::u32, "PRG Index."}
const trace_field_row_t f_pri_resp[] = {
    SMMUV3_PRI_FIELDS,
    {"response", field_kind::enum8, "The PCIe page request group response code that the command sends.",
     &vl::pri_response},
};
// The response column shows what the command asked for, although nothing was sent because of it;
// "why" tells what stopped it.
const trace_field_row_t f_pri_resp_nop[] = {
    SMMUV3_PRI_FIELDS,
    {"response", field_kind::enum8, "The response the command asked for, as its Resp field holds it.",
     &vl::pri_response},
    {"why", field_kind::enum8, "Why the CMD_PRI_RESP was NOPped.", &l_pri_nop_why},
};
#undef SMMUV3_PRI_FIELDS
// Has no trans_id, so the event cannot be joined to a particular initial or final transaction by
// number. "terminated" tells the two outcomes apart: true for a transaction that ended at the
// SMMU, false for one that went on downstream. The kind column is enum32 here but enum8 in the
// transaction events, though both use the same list.
const trace_field_row_t f_similar[] = {
    {"tbu", field_kind::u32, "Translation Buffer Unit number."},
    {"kind", field_kind::enum32, "The kind of access this transaction group that this represents.", &vl::access_kind},
    {"pcie_translated_access", field_kind::boolean, "Is this a PCIe Translated Access?"},
    {"terminated", field_kind::boolean, "Did the transaction terminate at the SMMU?"},
    {"streamid", field_kind::u32, "StreamID of the ATS request."},
    {"substreamid", field_kind::u32,
     "SubstreamID (which is identical to the PASID) of the ATS request.\nIf no PASID-prefix is sent then this is ~0u"},
    {"input_address", field_kind::u64, "The input address of the transaction group."},
    {"output_address", field_kind::u64, "The output address of the transaction group."},
};
} // namespace

const SMMU::trace_source_row_t sev = make_row("sev", "Send a SEV.", f_sev);
// Takes the same columns as sev, so "why" shows which action wanted the SEV that could not be
// sent.
const SMMU::trace_source_row_t sev_lost = make_row(
    "ArchMsg.Warning.sev_lost", "A SEV was lost because it isn't supported according to SMMU_IDR0.SEV.", f_sev);
const SMMU::trace_source_row_t interrupt_sent = make_row(
    "interrupt_sent",
    "An interrupt is raised.  If it sends an MSI then this is _after_ any device-dependent\ntransform on the "
    "architectural attributes and so may differ from what is programmed.",
    f_interrupt_sent);
const SMMU::trace_source_row_t msi_lost = make_row(
    "ArchMsg.Warning.msi_lost", "An MSI was attempted to be sent, but the implementation doesn't support it.",
    f_msi_lost);
const SMMU::trace_source_row_t interrupt_returned =
    make_row("interrupt_returned", "An interrupt/MSI returned from downstream.", f_interrupt_returned);
const SMMU::trace_source_row_t msi_address_truncated = make_row(
    "ArchMsg.Warning.msi_address_truncated",
    "An MSI was generated, but the address was silently truncated due to the limited\ndownstream address bus width.",
    f_msi_truncated);

// One transaction can produce this event more than once, because a stalled transaction is reported
// again when it resumes. Counting these events therefore counts remapping attempts and not
// transactions.
const SMMU::trace_source_row_t initial_transaction =
    make_row("smmu_initial_transaction",
             "This is the transaction group request to remap is going to start one set of remapping.\nFor ordinary "
             "transactions, this represents a bundle of transactions with the same\nattributes but different "
             "addresses within a certain range around the address.\n  A\nstalling transaction will report through "
             "this trace source when it unstalls.\nThis trace source can also represent part of the process for "
             "ATOS/ATS or finding\nSTE.PPAR for PRI requests that need to be auto-responded to.",
             f_initial);
// For a transaction that stalls once, the sequence is an initial event, a final event with a real
// STAG, a second initial event after the resume, and a final event with stag_if_stalling equal to
// ~0u. Only the last of these gives the lasting outcome.
const SMMU::trace_source_row_t final_transaction =
    make_row("smmu_final_transaction",
             "This is the transaction group request to remap has completed one set of remapping.\nFor ordinary "
             "transactions, this represents a bundle of transactions with the same\nattributes but different "
             "addresses within a certain range around the address.\n  If it\nstalls then it will report through "
             "this trace source, stall (stag_if_stalling != ~0u)\nand when resume will issue another "
             "smmu_initial_transaction as it undergoes remapping\nagain.\nThis trace source can also represent part "
             "of the process for ATOS/ATS or finding\nSTE.PPAR for PRI requests that need to be auto-responded to.",
             f_final);

const SMMU::trace_source_row_t atos_run_set = make_row(
    "atos_run_set", "The SMMU_s_GATOS_CTRL.RUN field was set to start the ATOS operation.", f_atos_run_set);
const SMMU::trace_source_row_t atos_starting = make_row("atos_starting", "The ATOS operation is starting.", f_atos_starting);
// Separate from atos_complete_fault, with other columns, so a listener that wants every failed
// ATOS operation has to follow both sources.
const SMMU::trace_source_row_t atos_complete_fault_inv_req = make_row(
    "atos_complete_fault_inv_req", "The ATOS operation completed, faulted and generated an INV_REQ response.",
    f_atos_inv_req);
const SMMU::trace_source_row_t atos_complete_fault =
    make_row("atos_complete_fault", "The ATOS operation completed with a fault.\n", f_atos_fault);
const SMMU::trace_source_row_t atos_complete_success =
    make_row("atos_complete_success", "The ATOS operation completed successfully.\n", f_atos_success);
// With VMID16 equal to 0 a VMID has 8 bits, so 0xFF is the largest that fits and 0x100 is already
// too wide.
const SMMU::trace_source_row_t vatos_sel_vmid_out_of_range =
    make_row("ArchMsg.Error.vatos_sel_vmid_out_of_range",
             "The SMMU_(S_)VATOS_SEL.VMID field was programmed with a VMID that was too wide\nfor this "
             "implementation (SMMU_IDR0.VMID16 == 0).",
             f_vatos_vmid);

// Each step's Non-secure and Secure source; their texts differ only in the first word.
const SMMU::trace_source_row_t cmd_sync[8][2] = {
    {make_row("ns_cmd_sync_issuing",
              "Non-secure CMD_SYNC is starting to issue, we are going to start accounting for\nwhich things have to be part of the prior set of things that have to complete\nbefore the CMD_SYNC can complete.",
              f_cons),
     make_row("s_cmd_sync_issuing",
              "Secure CMD_SYNC is starting to issue, we are going to start accounting for\nwhich things have to be part of the prior set of things that have to complete\nbefore the CMD_SYNC can complete.",
              f_cons)},
    {make_row("ns_cmd_sync_issued",
              "Non-secure CMD_SYNC has now completed issuing and we now know if something is\nhazarding the CMD_SYNC from completing.",
              f_issued),
     make_row("s_cmd_sync_issued",
              "Secure CMD_SYNC has now completed issuing and we now know if something is\nhazarding the CMD_SYNC from completing.",
              f_issued)},
    {make_row("ns_cmd_sync_completed_no_action",
              "Non-secure CMD_SYNC completed, there was no CMD_SYNC action (SIG_NONE)",
              f_cons),
     make_row("s_cmd_sync_completed_no_action",
              "Secure CMD_SYNC completed, there was no CMD_SYNC action (SIG_NONE)",
              f_cons)},
    {make_row("ns_cmd_sync_completed_with_error",
              "Non-secure CMD_SYNC completed, however, there was an error associated\nwith the completion of the CMD_SYNC.",
              f_with_error),
     make_row("s_cmd_sync_completed_with_error",
              "Secure CMD_SYNC completed, however, there was an error associated\nwith the completion of the CMD_SYNC.",
              f_with_error)},
    {make_row("ns_cmd_sync_starting_completion_action_irq",
              "Non-secure CMD_SYNC starting IRQ completion action.",
              f_irq),
     make_row("s_cmd_sync_starting_completion_action_irq",
              "Secure CMD_SYNC starting IRQ completion action.",
              f_irq)},
    {make_row("ns_cmd_sync_completed_irq",
              "Non-secure CMD_SYNC completed its IRQ action.",
              f_cons),
     make_row("s_cmd_sync_completed_irq",
              "Secure CMD_SYNC completed its IRQ action.",
              f_cons)},
    {make_row("ns_cmd_sync_starting_completion_action_sev",
              "Non-secure CMD_SYNC starting its completion action of SIG_SEV.",
              f_cons),
     make_row("s_cmd_sync_starting_completion_action_sev",
              "Secure CMD_SYNC starting its completion action of SIG_SEV.",
              f_cons)},
    {make_row("ns_cmd_sync_completed_sev",
              "Non-secure CMD_SYNC completed its action of SIG_SEV.",
              f_cons),
     make_row("s_cmd_sync_completed_sev",
              "Secure CMD_SYNC completed its action of SIG_SEV.",
              f_cons)},
};

// Reported for messages that are then ignored as well, with the "ignored" column giving the
// reason, so receiving this event does not show that entries were invalidated.
const SMMU::trace_source_row_t dvm_tlbinvalidate_received =
    make_row("dvm_tlbinvalidate_received", "A DVM message for a TLB Invalidate has been received", f_dvm_received);
const SMMU::trace_source_row_t dvm_tlbinvalidate_complete =
    make_row("dvm_tlbinvalidate_complete", "The DVM TLB Invalidate message completed.", f_dvm_complete);
// Explains the decision about an event and not the fault itself; the paired reason columns let a
// user see which setting caused an expected abort or report to be absent.
const SMMU::trace_source_row_t what_going_to_do_with_terminated_event =
    make_row("what_going_to_do_with_terminated_event",
             "A terminating transaction has produced an event, this tells you what the model\nis going to do with "
             "the event.",
             f_terminated);
const SMMU::trace_source_row_t poison_tw_data =
    make_row("smmu_poison_tw_data", "Poison data has been returned to a table walk transaction.", f_poison);
const SMMU::trace_source_row_t verbose_commentary = make_row(
    "verbose_commentary", "This is a verbose commentary on the translation process the SMMU is performing.",
    f_commentary);
const SMMU::trace_source_row_t ats_initial =
    make_row("smmu_ats_initial", "This is the initial ATS request.", f_ats_initial);
const SMMU::trace_source_row_t ats_reply_success =
    make_row("smmu_ats_reply_success",
             "This is an ATS reply, typically the SMMU will only return a single response, even\nif the requester "
             "indicated it could accept more replies.  NOTE that the SMMU responds\nwith 'success' in some cases "
             "when a fault is encountered and RW==0.",
             f_ats_success);
const SMMU::trace_source_row_t ats_reply_failure =
    make_row("smmu_ats_reply_failure", "This is an ATS reply indicating failure", f_ats_failure);
// Follow this source as well as smmu_atc_inv to account for every CMD_ATC_INV, since an ignored
// command is reported here.
const SMMU::trace_source_row_t atc_inv_nop =
    make_row("atc_inv_nop",
             "The CMD_ATC_INV command is ignored as a NOP.  This may be emitted multiple times\n"
             "if the CMD_ATC_INV is being ignored for multiple reasons.",
             f_atc_nop);
const SMMU::trace_source_row_t atc_inv = make_row("smmu_atc_inv", "The CMD_ATC_INV command is sent.", f_atc_inv);
const SMMU::trace_source_row_t atc_inv_completed =
    make_row("smmu_atc_inv_completed", "The CMD_ATC_INV command completed.", f_atc_completed);
const SMMU::trace_source_row_t atc_inv_strange =
    make_row("ArchMsg.Warning.atc_inv_strange", "Something was odd about the CMD_ATC_INV.", f_atc_strange);
// Marks the point of queueing and not of delivery: the response may still be waiting to go out to
// the PCIe system when this is reported.
const SMMU::trace_source_row_t pri_resp =
    make_row("smmu_pri_resp", "The CMD_PRI_RESP command is queued to be sent to the PCIe system.", f_pri_resp);
const SMMU::trace_source_row_t pri_resp_nop =
    make_row("smmu_pri_resp_nop", "The CMD_PRI_RESP command was NOPped.", f_pri_resp_nop);
// Named at construction: the two instances carry their own names.
const SMMU::trace_source_row_t similar_mapped_transaction = make_row(
    "", "A transaction that is sufficiently similar to another that has either aborted/ignored or gone\ndownstream.",
    f_similar);

} // namespace model_sources

} // namespace smmuv3
