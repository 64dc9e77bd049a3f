// Broadcast TLB maintenance: a DVM TLB invalidate from another master becomes the CMD_TLBI_*
// command with the same effect, carried out by the command queues' DVM form, and the receiver
// returns only once no transaction can still use a removed translation.
#pragma once

#include <cstdint>

#include "pv/dvm_message.h"
#include "smmuv3/command_queues.h"

namespace smmuv3 {

// The "ignored" codes of "dvm_tlbinvalidate_received".
namespace dvm_status {
constexpr uint8_t not_ignored = 0, ignored_by_ptm = 1, ignored_by_btm = 2, ignored_as_no_secure_side = 3,
                  ignored_as_no_sel2 = 4, bad_format = 5;
// Not a code of the trace: a level or world that no DVM encoding carries, accepted with no
// command and no received event.
constexpr uint8_t nothing_to_do = 0xFF;
}

// What the receiver decodes of one TLB invalidate before converting it. The range-hint word
// (the message's `extension`): bit 0 range, 36:35 TTL, 38:37 TG, 43:39 NUM, 45:44 scale,
// 47:46 the granule again, bit 63 the IPA space.
struct dvm_tlbi_request_t {
    uint32_t tg = 0;      // 0 none, 1 4KiB, 2 16KiB, 3 64KiB
    uint8_t num = 0;
    uint8_t scale = 0;    // (NUM + 1) x 2^SCALE pages
    uint8_t ttl = 0;      // as given
    uint8_t effective_ttl = 0;  // 0 for level 1 of a 16KiB granule
    uint64_t address = 0;  // aligned down to the granule when one is known
    bool has_address = false;
    bool leaf = false;
    bool sel2 = false;
    bool ipa_space = false;
    // Set by the receiver: the model, the message, its id, and the outcome (1 handed on, 0
    // ignored by the translation, 2 badly formed).
    smmuv3_arch_model_t* model = nullptr;
    const DVM::TLBInvalidate* message = nullptr;
    uint64_t id = 0;
    uint32_t outcome = 1;

    // Emits "dvm_tlbinvalidate_received" for the message with the ignore code `reason`.
    void trace_received(uint8_t reason) const;
    // Carries the message out as its equivalent command on `executor`, the request being its
    // range: false when the message cannot be translated (the caller reports it badly formed),
    // true otherwise, also when it is ignored for want of secure EL2.
    bool execute_as_command(const DVM::TLBInvalidate& message, command_queues_t& executor);
};
// The receiver's name for what it decodes.
using dvm_tlbi_operands_t = dvm_tlbi_request_t;
dvm_tlbi_request_t decode_dvm_operands(const DVM::TLBInvalidate& m, bool sel2);

// CMD_TLBI_NH_VA and CMD_TLBI_NH_VAA from a message's range fields, address and Leaf (fields
// cut to their slots); the VMID and ASID are the caller's to add.
command_t make_tlbi_nh_va(const dvm_tlbi_request_t& range);
command_t make_tlbi_nh_vaa(const dvm_tlbi_request_t& range);

// The equivalent command of a message: `status` is not_ignored with the command and its world,
// ignored_as_no_sel2 or nothing_to_do with no command, or bad_format for exception levels 0 and
// 1 and for an el1_os message in world 0 or 1.
struct dvm_command_t {
    uint8_t status = dvm_status::bad_format;
    bool non_secure = true;
    command_t command;
};
dvm_command_t dvm_equivalent_command(const DVM::TLBInvalidate& m, const dvm_tlbi_request_t& o);

// Where a receiver blocks while a removed translation is still in use.
class dvm_wait_host_if {
public:
    virtual ~dvm_wait_host_if() = default;
    // Whether the calling thread may block (a scheduler thread of the component); when it may
    // not, a message whose removed translation is still in use is answered without the wait.
    virtual bool may_wait() = 0;
    // Blocks until wake() or a reset; may return early, the caller checks again.
    virtual void wait() = 0;
    virtual void wake() = 0;
};

class dvm_receiver_t : public dvm_message_receiver_if {
public:
    dvm_receiver_t(smmuv3_arch_model_t& model, command_queues_t& queues) : model_(model), queues_(queues) {}
    void set_wait_host(dvm_wait_host_if* h) { host_ = h; }
    // 1 once the message is handled (every kind but TLB invalidate needs nothing), 0 when a
    // reset overtook the wait.
    uint32_t receive_dvm_message(const DVM::Message& m) override;

private:
    // Done: nothing removed is in use any more; reset: a reset ended the wait; not waited: the
    // caller may not block (reported on the error stream).
    enum class wait_t { done, reset, not_waited };
    wait_t wait_for_marker(uint64_t id);

    smmuv3_arch_model_t& model_;
    command_queues_t& queues_;
    dvm_wait_host_if* host_ = nullptr;
};

} // namespace smmuv3
