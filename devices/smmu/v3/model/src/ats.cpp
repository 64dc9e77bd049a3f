/*
 * Answers a PCIe address translation request by running it through the model's translation path
 * and turning the result into reply entries or a failure status. handle_ats_request drives this:
 * it normalises the request's flags and address, translates once, then builds one entry on success
 * or maps the fault to an answer. On failure the transaction state is consulted first, and the
 * event type only when the state settles nothing. The helpers ahead of it work from their
 * arguments alone. A failing status discards whatever entries were added.
 */
#include "smmuv3/ats.h"

#include "pv/pcie_service.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/translation_path.h"

namespace smmuv3 {

// Codes that no test here names, such as 0x02, 0x08 or 0x21, fall through to completer abort, so a
// new code below 0x28 gets that answer unless it is listed. Codes from 0x28 upwards keep the
// status.
ats_fault_outcome_t ats_fault_outcome(uint32_t n) {
    if (n >= 0x10 && n <= 0x12) return ats_fault_outcome_t::no_access;
    if (n == 0x13) return ats_fault_outcome_t::no_access_permission;
    switch (n) {
    case 0x01: case 0x05: case 0x07: case 0x24: case 0x27:
        return ats_fault_outcome_t::unsupported_request;
    default:
        break;
    }
    if (n == 0x00 || (n >= 0x0C && n <= 0x0F) || (n >= 0x14 && n <= 0x1F) || n == 0x22 || n == 0x23 || n >= 0x28)
        return ats_fault_outcome_t::keep_status;
    // Configuration and fetch errors.
    return ats_fault_outcome_t::completer_abort;
}

// The result is signed because -1 means that the state settles nothing and the caller has to look
// at the event type instead. Test for it before converting to the unsigned status.
int32_t ats_status_of_state(transaction_state_v3_t state) {
    if (state == ts::todo || state == ts::model_unusable || state == ts::ste_config_0_abort_no_event)
        return int32_t(ats_status::unsupported_request);
    if (state == ts::service_failure_mode) return int32_t(ats_status::completer_abort);
    return -1;
}

namespace {
// These reply bits run opposite to the denied masks: read is 4 and execute 1 here, while in a
// denied nibble read is 1 and execute 4. The two cannot be combined without translating bit by
// bit.
constexpr uint32_t kX = 1, kW = 2, kR = 4, kPrivileged = 16, kU = 32, kN = 64;
}

namespace {
// The stream's privcfg counts only when attr_perms_ovr is set: 2 forces unprivileged, 3 forces
// privileged, and other values keep what the request asked for.
bool effective_privilege(const translation_result_t& t, bool privileged, bool attr_perms_ovr) {
    if (attr_perms_ovr && t.privcfg == 2) return false;
    if (attr_perms_ovr && t.privcfg == 3) return true;
    return privileged;
}
// Denied rights: unprivileged R W X in bits 2:0, privileged in 6:4.
uint32_t denied_nibble(uint8_t denied, bool privileged) { return (privileged ? denied >> 4 : denied) & 7; }
} // namespace

// The denials of both stages are ORed, so a right survives only if neither stage refuses it.
// Example: a privileged request with a PASID, no execute, no override and a combined denied of
// 0x20 gives nibble 2, so write is refused and the result is 16 + 4 = 20.
uint32_t ats_permissions(const translation_result_t& t, bool has_pasid, bool privileged_requested,
                         bool execute_requested, bool attr_perms_ovr, bool ignore_stage2) {
    const bool privileged = effective_privilege(t, has_pasid && privileged_requested, attr_perms_ovr);
    const uint8_t denied = t.stage1_permissions.denied | (ignore_stage2 ? 0 : t.stage2_permissions.denied);
    const uint32_t nib = denied_nibble(denied, privileged);
    uint32_t p = privileged ? kPrivileged : 0;
    if (!(nib & 1)) p |= kR;
    if (!(nib & 2)) p |= kW;
    const bool data_only = attr_perms_ovr && t.instcfg == 2;
    // Read and write are reported whether or not they were asked for; execute needs an explicit
    // request with a PASID and is withheld when instcfg turns the access into data.
    if (has_pasid && execute_requested && !data_only && !(nib & 4)) p |= kX;
    return p;
}

// Bit 0 says stage 1 allows the access, bit 1 that stage 2 does, bit 2 that both do. A write
// refused by stage 1 alone gives 2; one that both stages allow gives 7.
uint8_t ats_permission_summary(const translation_result_t& t, bool privileged, bool write, bool attr_perms_ovr) {
    const bool p = effective_privilege(t, privileged, attr_perms_ovr);
    const uint32_t right = write ? 2 : 1;
    const bool s1 = !(denied_nibble(t.stage1_permissions.denied, p) & right);
    const bool s2 = !(denied_nibble(t.stage2_permissions.denied, p) & right);
    return uint8_t((s1 ? 1 : 0) | (s2 ? 2 : 0) | (s1 && s2 ? 4 : 0));
}

// The smallest supported granule wins: with bits 4 and 6 set the result is 0x1000. Zero means none
// of the three bits is set, and callers must test for it before using the value as a mask or a
// size.
uint64_t ats_smallest_translation_unit(uint64_t idr5) {
    return ((idr5 >> 4) & 1) ? 0x1000 : ((idr5 >> 5) & 1) ? 0x4000 : ((idr5 >> 6) & 1) ? 0x10000 : 0;
}

uint32_t handle_ats_request(smmuv3_arch_model_t& model, uint32_t port, bool non_secure, uint32_t stream_id,
                            uint32_t substream_id, uint32_t attributes, pv::ATSTranslationRequest& request,
                            translation_result_t* result) {
    // A SubstreamID wider than a PASID is no PASID.
    const bool has_pasid = substream_id <= 0xFFFFF;
    const bool privileged = has_pasid && request.privileged, execute = has_pasid && request.execute;
    // Bits 10 and 12 are rebuilt from the request so that the caller's values cannot leak through,
    // and bit 11 is set whatever was passed in.
    attributes &= ~((1u << 10) | (1u << 12));
    attributes |= (1u << 11) | (privileged ? 1u << 10 : 0) | (execute ? 1u << 12 : 0);
    const v3_register_file_t& regs = model.registers();
    const uint64_t stu = ats_smallest_translation_unit(regs.get(v3::kSMMU_IDR5));
    // With a unit of 0x1000, address 0x12345 becomes 0x12000. A unit of zero leaves the address as
    // it came, since stu - 1 would wrap.
    const uint64_t address = stu ? request.untranslatedAddress & ~(stu - 1) : request.untranslatedAddress;
    if (model.ats_initial_trace().isActive())
        model.ats_initial_trace().fire(port, non_secure, stream_id, has_pasid ? substream_id : 0xFFFFFFFFu, address,
                                       request.translationsRequested, request.noWrite, privileged, execute);

    // q points at this local, so the pointer is good only until this function returns.
    ats_request_t ask;
    ask.no_write = request.noWrite;
    ask.execute = execute;
    ask.privileged = privileged;
    ask.span = request.translationsRequested;
    translation_request_t q;
    q.port = port;
    q.non_secure = non_secure;
    q.stream_id = stream_id;
    q.substream_id = has_pasid ? int64_t(substream_id) : -1;
    q.address = address;
    q.bytes = 1;
    // A request that does not rule out writing is translated as a write.
    q.access = request.noWrite ? access_kind::read : access_kind::write;
    q.attributes = attributes;
    q.kind = 7;
    q.flow = 2;  // a translation request never stalls
    q.ats = &ask;
    const translation_result_t t = translate_transaction_group(model, q);
    // The caller's copy is taken before the reply is built, so it is filled for failed
    // translations too.
    if (result) *result = t;
    // Who answered and which translation it was, for the requester's reports.
    request.servicerId = model.identity().c_str();
    request.servicerPayload[0] = t.trans_id;

    const bool attr_perms_ovr = (regs.get(v3::kSMMU_IDR1) >> 26) & 1;
    // The bus word of a translation's attributes, without the request's own flags.
    auto bus_word = [](const SMMU::memory_attributes_t& m) {
        uint32_t word = 0;
        SMMU::combine_memory_attribute_flags(m, word, true);
        return word & ~uint32_t(pv::TransactionAttributes::NON_SECURE | pv::TransactionAttributes::PRIVILEGED |
                                pv::TransactionAttributes::INSTRUCTION);
    };
    uint32_t status = ats_status::success;
    request.outputAddress = 0;
    request.outputAttributes = 0;
    // One item of `size` bytes at `base`; a refused item turns the answer into Unsupported Request.
    auto add_item = [&](ats_reply_item_t& item) {
        pv::TransactionAttributes a;
        a.attributeWord = item.attributes;
        const uint32_t flags = item.permissions | (item.untranslated_only ? kU : 0) | (item.no_snoop ? kN : 0);
        // The end address is inclusive: base 0x12000 with size 0x1000 ends at 0x12FFF. A size of
        // zero is refused before that subtraction is made.
        if (!item.size || !request.addEntry(flags, item.base, item.base + item.size - 1, a, false, false, 0))
            status = ats_status::unsupported_request;
    };
    // Granting nothing: the requester faults when it uses the page.
    auto add_no_access = [&](uint8_t fault_permissions) {
        // With no granule size there is no range to describe, so no entry is added and the status
        // stays as it is.
        if (!stu) return;
        if (!request.addUntranslatedEntry(privileged, false, 0, stu - 1, 0)) {
            status = ats_status::unsupported_request;
            return;
        }
        // This reaches the entry just appended, so it must stay behind the check that the append
        // succeeded.
        request.entries[request.entryCount - 1].faultPermissions = fault_permissions;
    };
    if (t.status == 0) {
        ats_reply_item_t item;
        item.permissions =
            ats_permissions(t, has_pasid, request.privileged, request.execute, attr_perms_ovr, t.split_stage);
        // A split answer is stage 1's: the intermediate address and stage 1's block.
        const uint64_t out = t.split_stage ? t.ipa : t.output_address;
        const uint64_t block = t.split_stage ? t.stage1_block : t.block_size;
        // An unknown block size falls back to the smallest unit. If that is zero as well, add_item
        // refuses the item unless the hook has given it a size.
        item.size = block ? block : stu;
        item.base = item.size ? out & ~(item.size - 1) : 0;
        const uint32_t stashing = regs.features().imp_def_ats_attribute_stashing;
        item.attributes = bus_word(t.output_attributes);
        if (t.split_stage && regs.features().imp_def_split_ATS_attributes_is_stage1 && stashing == 0)
            item.attributes = bus_word(t.stage1_attributes);
        // A request that came as a translated access completes untranslated (states 7 and 8):
        // nothing was translated, so the range is for untranslated accesses only. (A split-stage
        // answer, the only case that took them before, never ends in these states.)
        item.untranslated_only = item.no_snoop = t.state == 7 || t.state == 8;
        // Both outputs are taken before the item is altered below, so they keep the exact
        // translated address and the attributes from before any stashing.
        request.outputAddress = out;
        request.outputAttributes = item.attributes;
        // The privileged flag alone is not a right. An item without read, write or execute shrinks
        // to one smallest unit at address zero, so the refused translation's address does not
        // appear in the entry.
        if (!(item.permissions & (kR | kW | kX))) {
            item.base = 0;
            item.size = stu;
        }
        // Stashing answers write-back memory whatever the tables say.
        if (stashing == 1 || stashing == 2) {
            // The low byte holds both cacheability nibbles and bits 9:8 the shareability, the same
            // layout the success trace takes apart at the end.
            item.attributes = 0xFF | (uint32_t(stashing == 1 ? ACE::OuterShareable : ACE::InnerShareable) << 8);
            item.untranslated_only = item.no_snoop = false;
        }
        // The hook runs last, so it sees the finished item and its changes go into the entry
        // unaltered.
        if (ats_reply_hook_if* hook = model.features().ats_reply_hook) hook->adjust_ats_reply(t, item);
        add_item(item);
    } else {
        const int32_t by_state = ats_status_of_state(t.state);
        if (by_state >= 0) {
            status = uint32_t(by_state);
        } else {
            // The fault's words travel with the answer.
            request.outputAddress = t.output_address;
            request.outputAttributes = bus_word(t.output_attributes);
            for (unsigned i = 0; i < 4; ++i) request.servicerPayload[1 + i] = t.event.w[i];
            switch (ats_fault_outcome(t.event.type())) {
            case ats_fault_outcome_t::no_access: add_no_access(0); break;
            case ats_fault_outcome_t::no_access_permission: {
                // A set bit 35 in the event's second word marks a read, hence the negation.
                const bool write = !((t.event.w[1] >> 35) & 1);
                add_no_access(ats_permission_summary(t, has_pasid && request.privileged, write, attr_perms_ovr));
                break;
            }
            case ats_fault_outcome_t::unsupported_request: status = ats_status::unsupported_request; break;
            case ats_fault_outcome_t::completer_abort: status = ats_status::completer_abort; break;
            // The status remains success here and no entry is added for the fault.
            case ats_fault_outcome_t::keep_status: break;
            }
        }
    }
    if (status != ats_status::success) {
        request.status = status;
        // An entry may have been added before a later step failed; clearing the count keeps it out
        // of a failing answer.
        request.entryCount = 0;
        if (model.ats_reply_failure_trace().isActive())
            model.ats_reply_failure_trace().fire(uint8_t(status), t.event.type(), uint32_t(t.state));
        return status;
    }
    request.status = ats_status::success;
    if (model.ats_reply_success_trace().isActive()) {
        // The loop is bounded by the array's capacity as well as by the count, so the trace cannot
        // index past the entries.
        for (uint32_t i = 0; i < request.entryCount && i < pv::ATSTranslationRequest::kMaxEntries; ++i) {
            const pv::ATSTranslationEntry& e = request.entries[i];
            const uint32_t w = e.attributes;
            model.ats_reply_success_trace().fire((e.permissions & kN) != 0, (e.permissions & kU) != 0,
                                                 (e.permissions & kPrivileged) != 0,
                                                 uint8_t(e.permissions & 7), address, e.translatedAddress,
                                                 request.translationSize, w & 0xF, (w >> 4) & 0xF, (w >> 8) & 3,
                                                 uint32_t(t.state), uint32_t(t.privcfg), uint32_t(t.instcfg));
        }
    }
    return status;
}

} // namespace smmuv3
