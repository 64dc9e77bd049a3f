// The ATS translation request service: a PCIe endpoint's request is translated as an ATS
// kind through the ordinary translation path and answered with items that carry the walk's
// permissions and attributes, or with a failure status. A request that did not translate is
// answered by the translation state first, then by the number of the event an ordinary
// transaction would have raised.
#pragma once

#include <cstdint>

#include "smmuv3/translation_states.h"

namespace pv {
class ATSTranslationRequest;
}

namespace smmuv3 {

class smmuv3_arch_model_t;
struct translation_result_t;

// PCIe completion status of an ATS translation completion.
namespace ats_status {
constexpr uint32_t success = 0, unsupported_request = 1, completer_abort = 4;
}

enum class ats_fault_outcome_t : uint8_t {
    no_access,             // success, one item granting nothing
    no_access_permission,  // as no_access, the item also carrying the permission-fault write hint
    unsupported_request,
    keep_status,           // the status stays as set
    completer_abort,
};

// The outcome for a failed translation's event number.
ats_fault_outcome_t ats_fault_outcome(uint32_t event_number);

// The status a failed translation's state decides by itself, or -1 when the event number decides.
int32_t ats_status_of_state(transaction_state_v3_t state);

// The permission bits of a reply item: bit 2 R, bit 1 W, bit 0 X (only with a PASID that asked
// for it), bit 4 privileged (the PASID's privileged mode, or the STE's PRIVCFG when
// `attr_perms_ovr`). Both stages must grant a right, stage 1 alone with `ignore_stage2`.
uint32_t ats_permissions(const translation_result_t& t, bool has_pasid, bool privileged_requested,
                         bool execute_requested, bool attr_perms_ovr, bool ignore_stage2 = false);

// For an item answering a permission fault: bit 0 stage 1, bit 1 stage 2, bit 2 both together
// would grant the faulting read, or write when `write`, at that privilege.
uint8_t ats_permission_summary(const translation_result_t& t, bool privileged, bool write, bool attr_perms_ovr);

// One successful reply item before it joins the list.
struct ats_reply_item_t {
    uint32_t permissions = 0;  // as ats_permissions
    uint64_t base = 0, size = 0;
    uint32_t attributes = 0;   // a bus attribute word
    bool untranslated_only = false, no_snoop = false;  // U and N
};

// A product may adjust each successful item before it is added.
class ats_reply_hook_if {
public:
    virtual ~ats_reply_hook_if() = default;
    virtual void adjust_ats_reply(const translation_result_t& t, ats_reply_item_t& item) = 0;
};

// The smallest translation unit: the smallest granule SMMU_IDR5 offers, 0 for none.
uint64_t ats_smallest_translation_unit(uint64_t idr5);

// Answers one request from `port` for StreamID `stream_id` (`substream_id` 0xFFFFFFFF without a
// PASID); `attributes` is the request's attribute word. Fires "smmu_ats_initial" and one reply
// source per item or the failure source. Answers the completion status it set; `result`, when
// given, receives the translation (an event it recorded is the caller's to queue).
uint32_t handle_ats_request(smmuv3_arch_model_t& model, uint32_t port, bool non_secure, uint32_t stream_id,
                            uint32_t substream_id, uint32_t attributes, pv::ATSTranslationRequest& request,
                            translation_result_t* result = nullptr);

} // namespace smmuv3
