// The road of one transaction group through the SMMUv3 model: StreamID classification against
// the stream table, the L1STE and STE fetches through their caches, the STE configuration
// (global bypass, Config dispatch, S1DSS), the context descriptor (linear or two-level), and
// stage 1 through the TLB or a table walk. Every structure read goes through the model's own
// accesses, so through the bus.
#pragma once

#include <cstdint>
#include <ostream>

#include "pv/remap.h"
#include "pv/transaction_attributes.h"

#include "smmuv3/event_records.h"
#include "smmuv3/structure_describers.h"
#include "smmuv3/transaction.h"
#include "smmuv3/translation_states.h"

namespace smmuv3 {

class smmuv3_arch_model_t;

// The results of classifying a StreamID against its stream table.
namespace classification {
constexpr int32_t ok = 0, ok_but_used_reserved_encoding = 1, out_of_range = 2, invalid_l1ste = 4,
                  span_too_big = 5, l2table_too_small = 6;
}
// "classifyandsplitstreamidresult_..." or "<unknown>".
const char* classification_name(int32_t result);

// The structures the model fetches, numbered as their poison annotations are.
enum structure_kind_t : int32_t { structure_l1ste = 1, structure_ste = 2, structure_vms = 3, structure_l1cd = 4, structure_cd = 5 };
const char* structure_name(structure_kind_t k);

// The stream-table registers of one security state.
struct stream_table_registers_t {
    uint64_t idr1 = 0, cr1 = 0, strtab_base = 0, strtab_base_cfg = 0;
};

// CR1 TABLE_IC/OC/SH as the bus attribute word of a structure read; `reserved` flags a reserved
// encoding.
uint32_t table_fetch_attributes(uint64_t cr1, bool non_secure, bool& reserved);

// Fills the first fetch record for `stream_id`; answers a classification result.
int32_t from_stream_table(uint32_t stream_id, bool non_secure, const stream_table_registers_t& r,
                           uint64_t address_mask, uint64_t relative_base, structure_fetch_record_t& out);
// Checks an L1 stream-table descriptor against the first record and fills the STE record.
int32_t from_l1std(const structure_fetch_record_t& first, uint64_t descriptor, uint64_t address_mask,
                    structure_fetch_record_t& second);
// STE.S1CIR/S1COR and STE.S1CSH of a CD read as a memory type (0 nc, 1 rawaWB, 2 raWT, 3 raWB)
// and a domain (nsh, nsh, osh, ish); and the read's attributes from the three fields: a
// privileged data read in the stream's world, outer shareable when Device or non-cacheable.
SMMU::full_attr_t structure_cacheability_to_full_attr(uint32_t field);
ACE::adomain_t structure_sh_to_domain(uint32_t field);
SMMU::memory_attributes_t structure_fetch_attributes(bool non_secure, uint32_t cir, uint32_t cor, uint32_t csh);

// A VMS read: its attributes and address (the structure is 64 bytes).
struct vms_fetch_t {
    pv::TransactionAttributes attributes;
    uint64_t address = 0;
};

// Reads one structure into `words` with the model's commentary; on an abort or poisoned data
// the transaction ends with the structure's fetch event and false is returned.
bool fetch_structure(smmuv3_arch_model_t& model, v3_transaction_t& t, structure_kind_t kind,
                     const structure_fetch_record_t& record, uint64_t* words, uint32_t count);

// The fetch descriptions of the stream table's and the CD table's reads: one record serves them.
using ste_fetch_descriptor_t = structure_fetch_record_t;
using ste_fetch_t = structure_fetch_record_t;
using cd_fetch_t = structure_fetch_record_t;
// The fetches with report: null when the structure was read and may be used, else the
// transaction, now ended with the structure's fetch fault. fetch_STE reads one word for a
// descriptor with a next-level index, the whole entry otherwise.
v3_transaction_t* fetch_STE(smmuv3_arch_model_t& model, v3_transaction_t& transaction, template_ste_t& ste,
                            const ste_fetch_descriptor_t& descriptor);
v3_transaction_t* fetch_l1ste(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t& descriptor,
                              const ste_fetch_t& fetch);
v3_transaction_t* fetch_l1cd(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t& descriptor,
                             const cd_fetch_t& fetch);

// The attribute overrides of GBPA and the STE: `fields` is GBPA, or STE word 1.
struct attribute_override_fields_t {
    uint32_t mtcfg, memattr, alloccfg, shcfg, nscfg, privcfg, instcfg;
};
attribute_override_fields_t gbpa_override_fields(uint64_t gbpa);
attribute_override_fields_t ste_override_fields(uint64_t ste_word1);
// `types_override`: MTCFG, ALLOCCFG and SHCFG apply; `alloc_override`: ALLOCCFG too.
void apply_attribute_overrides(SMMU::memory_attributes_t& a, const attribute_override_fields_t& f, int32_t kind,
                               int32_t access, bool non_secure_stream, bool perms_override, bool types_override,
                               bool alloc_override = true);
// GBPA's or the STE's attribute fields on the transaction's output attributes, the type fields
// only where its port and access may take them; `nscfg` stands for the register's NSCFG field
// (3 for Non-secure streams). `ste` is the stream-table entry, whose word 1 holds the fields.
void apply_gbpa_attributes(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t gbpa_register,
                           uint32_t nscfg);
void apply_ste_attribute_overrides(smmuv3_arch_model_t& model, v3_transaction_t& transaction, const uint64_t* ste,
                                   uint32_t nscfg);

// One transaction group as the host hands it over.
struct translation_request_t {
    uint32_t port = 0;
    bool non_secure = true;
    uint32_t stream_id = 0;
    int64_t substream_id = -1;  // -1 or anything above 0xFFFFF: none
    uint64_t address = 0;
    uint32_t bytes = 4;
    int32_t access = access_kind::read;
    uint32_t attributes = 0;  // bus attribute word
    int32_t kind = 0;         // 0 ordinary, 7 ATS, 8 translated access, ...
    // The host named the kind (even 0): cache maintenance attributes do not choose kind_cmo.
    bool kind_given = false;
    uint32_t flow = 0;        // AxMMUFLOW: 0 stallable, 1 translated access, 2 non-stallable, 3 TransFaultFlow
    int32_t vatos_vmid = -1;  // the VMID a VATOS operation (kind 1) asks for, -1 for none
    // The interface of an address translation operation, for its HTTUI: 0 SMMU_GATOS,
    // 1 SMMU_S_GATOS, 2 SMMU_VATOS, 3 SMMU_S_VATOS.
    uint32_t atos_interface = 0;
    bool debug = false;
    // A request for no data (a prefetch hint), and the operation class of the bus's service
    // word: 0 ordinary, 1 not to be translated, 2 far atomic, 3 and above by bit 22.
    bool prefetch_only = false;
    uint32_t operation_class = 0;
    const ats_request_t* ats = nullptr;  // what an ATS request (kind 7) asks for
    int64_t trans_id = -1;               // the group's identifier, or -1 for the next one
    uint64_t hook_value = 0;             // what the host's request hands the test hook
    // The bus's remap request of the group, when there is one: a translated group hands it every
    // condition it depended on, so that invalidating any of them drops the cached route.
    pv::RemapRequest* request = nullptr;
};

// What became of it.
struct translation_result_t {
    // 0 translated or completed, -1 refused, -2 a no-operation, 1 terminated (read as zero, write
    // ignored), 2 aborted, 3 a reset overtook it
    int32_t status = 0;
    transaction_state_v3_t state = ts::input;
    event_record_t event;
    bool event_mev = false;  // the event's stream allows it to merge with a like one (STE.MEV)
    uint64_t output_address = 0;
    uint64_t trans_id = 0;
    uint32_t mpam = 0;
    bool event_recorded = false;  // decision 3: the event goes to the event queue
    int32_t decision = -1;        // of a terminated transaction with an event, else -1
    // An abort that a TransFaultFlow access made of a read-as-zero fault: the access ends with
    // TRANSFAULT rather than ABORT.
    bool transfault = false;
    bool stalled = false;
    uint16_t stag = 0;
    int32_t kind = 0;  // after downgrades
    bool vatos_denied = false;
    // The group missed in the TLB, or in the STE or CD cache.
    bool tlb_miss = false, config_miss = false;
    // The walks it made by kind, four bits each: stage 2 in 3:0, L1CD 11:8, CD 15:12, stage 1
    // 19:16 (a stage-2 or descriptor count keeps bit 3 once it has passed 7).
    uint32_t walk_counts = 0;
    // For address translation operations: the output range and attributes, and the STE's
    // Config (-1 without an STE).
    uint64_t output_lo = 1, output_hi = 0;
    SMMU::memory_attributes_t output_attributes;
    // For the output transform: the PBHA of each stage's leaf descriptor and the STE's
    // IMPLEMENTATION DEFINED bits [127:116] (0 where there was none).
    uint32_t stage1_pbha = 0, stage2_pbha = 0, ste_impdef1 = 0;
    // The implementation-defined output attribute (HWATTR_KIND_0).
    uint32_t hwattr = 0;
    int32_t ste_config = -1;
    // For ATS: what each stage granted (a stage that was not applied grants everything), the
    // STE's PRIVCFG and INSTCFG, and the size of the naturally aligned block that holds the
    // translation (0 when no stage gave one).
    SMMU::access_permissions_t stage1_permissions, stage2_permissions;
    uint8_t privcfg = 0, instcfg = 0;
    uint64_t block_size = 0;
    // An ATS request at an STE whose EATS splits the stages: the answer is stage 1's, stage 2
    // applies to the translated accesses. `ipa` is stage 1's output (the input without stage 1).
    bool split_stage = false;
    uint64_t ipa = 0, stage1_block = 0;
    SMMU::memory_attributes_t stage1_attributes;
    // What the translation found, as its observers are told it.
    outcome_description_t outcome;
};

// What happens to a terminated transaction's event: 0 a debug transaction that would stall,
// 1 an ask-for-translation request that would stall, 2 the stall list is full, 3 the event is
// recorded (stalled when its stall flag is set), 4 no event. The state takes its read-as-zero
// or abort form here.
int32_t decide_terminated_event(smmuv3_arch_model_t& model, v3_transaction_t& t, uint32_t flow,
                                const uint64_t* ste, const uint64_t* cd);

// Runs the group as one model operation.
translation_result_t translate_transaction_group(smmuv3_arch_model_t& model, const translation_request_t& request);
// Another access of the same group: `address` and `bytes` with the rest of `group`'s own
// fields (port, world, stream, access, attributes, flow and the rest).
translation_result_t translate_transaction_group(smmuv3_arch_model_t& model, const translation_request_t& group,
                                                 uint64_t address, uint32_t bytes);

// What a host asking for one address's translation may choose: the kind of the group (0 for an
// ordinary access), its identifier (-1: the next one) and a value handed to the test hook.
struct extended_transaction_t {
    int32_t kind = 0;
    int64_t trans_id = -1;
    uint64_t hook_value = 0;
};
// Translates the one address `address` as a group of its page; on success bits [63:12] of
// `address` become the output page and 0 is answered. A group read as zero answers 0xFFFFFFFE,
// any other abort 0xFFFFFFFF; a refusal or a no-operation answers -1 or -2 as a group does.
uint32_t ask_for_translation(smmuv3_arch_model_t& model, uint32_t port, bool non_secure, bool read,
                             const pv::TransactionAttributes& attributes, uint64_t& address, uint32_t stream_id,
                             uint32_t substream_id, const extended_transaction_t* descriptor);

// The stream tag: bit 63 Non-secure, StreamID 55:24, bit 20 without SubstreamID, SubstreamID 19:0.
uint64_t make_streamtag(bool non_secure, uint32_t stream_id, int64_t substream_id);

} // namespace smmuv3
