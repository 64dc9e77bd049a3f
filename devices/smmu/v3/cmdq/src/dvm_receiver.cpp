/*
 * Turns a broadcast TLB invalidate into the SMMU command with the same effect and runs it, holding
 * the sender until the translations it removed are out of use. receive_dvm_message first applies
 * the register gates, then decode_dvm_operands unpacks the operands and dvm_equivalent_command
 * picks an opcode and builds its two words. The command queues carry that command out, and
 * wait_for_marker then blocks on the current hazard marker. The request object carries the
 * operands, trace id and outcome between these steps, so its model, message and id must be set
 * before it traces or executes.
 */
#include "smmuv3/dvm_receiver.h"

#include "smmu/printers.h"

namespace smmuv3 {

namespace {

// Both ends are inclusive: field(x, 38, 37) yields two bits, 0 to 3. The span must stay below 64
// bits, since the mask shifts by its width.
inline uint64_t field(uint64_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1); }
inline bool bit(uint64_t w, unsigned b) { return (w >> b) & 1; }

// Exception levels and worlds as the DVM message carries them.
constexpr uint32_t kEl1 = 2, kEl2 = 3, kEl3 = 4, kSecure = 2, kNonSecure = 3;

// These three tables decide which operands build() places in a command, so an opcode newly chosen
// in dvm_equivalent_command must be entered here too or its operands are dropped.
bool has_vmid(uint32_t op) {
    switch (op) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x28: case 0x2A: case 0x58: case 0x5A: return true;
    default: return false;
    }
}
bool has_asid(uint32_t op) {
    switch (op) {
    case 0x11: case 0x12: case 0x21: case 0x22: case 0x51: case 0x52: return true;
    default: return false;
    }
}
bool has_address(uint32_t op) {
    switch (op) {
    case 0x12: case 0x13: case 0x1A: case 0x22: case 0x23: case 0x2A: case 0x52: case 0x53: case 0x5A: return true;
    default: return false;
    }
}

// Leaves the VMID and ASID fields of word 0 at zero; build() ORs them in afterwards.
command_t make_tlbi_nh(uint32_t op, const dvm_tlbi_request_t& range) {
    command_t c;
    c.words[0] = op | (uint64_t(range.num & 0x1F) << 12) | (uint64_t(range.scale & 0x1F) << 20);
    c.words[1] = (range.address & ~uint64_t(0xFFF)) | uint64_t(range.leaf) | (uint64_t(range.ttl & 3) << 8) |
                 (uint64_t(range.tg & 3) << 10);
    return c;
}

command_t build(uint32_t op, uint32_t vmid, uint32_t asid, const dvm_tlbi_request_t& o) {
    command_t c;
    if (op == 0x12 || op == 0x13) c = op == 0x12 ? make_tlbi_nh_va(o) : make_tlbi_nh_vaa(o);
    else c.words[0] = op;
    if (has_vmid(op)) c.words[0] |= uint64_t(vmid & 0xFFFF) << 32;
    if (has_asid(op)) c.words[0] |= uint64_t(asid & 0xFFFF) << 48;
    // 0x12 and 0x13 already got their range and address fields from the builders above.
    if (has_address(op) && op != 0x12 && op != 0x13) {
        c.words[0] |= (uint64_t(o.num & 0x1F) << 12) | (uint64_t(o.scale & 0x1F) << 20);
        const bool ipa = op == 0x2A || op == 0x5A;
        // Stage 2 commands keep address bits 51:12 only; the others keep everything above bit 11,
        // upper bits included.
        const uint64_t mask = ipa ? 0x000FFFFFFFFFF000ull : ~uint64_t(0xFFF);
        // The level as given: the command's own decoding takes level 1 of 16KiB pages as any level.
        c.words[1] = (o.address & mask) | uint64_t(o.leaf) | (uint64_t(o.ttl & 3) << 8) |
                     (uint64_t(o.tg & 3) << 10);
        if (op == 0x5A && o.ipa_space) c.words[1] |= 2;
    }
    return c;
}

} // namespace

command_t make_tlbi_nh_va(const dvm_tlbi_request_t& range) { return make_tlbi_nh(0x12, range); }
command_t make_tlbi_nh_vaa(const dvm_tlbi_request_t& range) { return make_tlbi_nh(0x13, range); }

dvm_tlbi_request_t decode_dvm_operands(const DVM::TLBInvalidate& m, bool sel2) {
    dvm_tlbi_request_t o;
    const uint64_t x = m.extension;
    const bool range = x & 1;
    const uint32_t tg = uint32_t(field(x, 38, 37)), ttl = uint32_t(field(x, 36, 35));
    o.leaf = m.leaf;
    o.sel2 = sel2;
    o.ipa_space = bit(x, 63);
    o.has_address = m.addressPresent || range;
    o.address = m.address;
    // Aligns down to the granule: with tg 2 (16KiB), 0x12345678 becomes 0x12344000. A tg of 0
    // gives no granule, so the address stays as received.
    if (o.has_address && tg != 0) o.address &= ~((uint64_t(1) << (tg == 1 ? 12 : tg == 2 ? 14 : 16)) - 1);
    // Affects only what is traced; o.ttl keeps the raw level for the command.
    const uint8_t effective = uint8_t(ttl == 1 && tg == 2 ? 0 : ttl);
    if (range) {
        // A range whose two granule fields differ is no range: by ASID or VMID only.
        if (tg == 0 || tg != field(x, 47, 46)) {
            // Clearing this makes the opcode choice fall to the forms without an address, which
            // invalidate more, not less.
            o.has_address = false;
        } else {
            o.tg = tg;
            o.num = uint8_t(field(x, 43, 39));
            // Maps the two-bit scale 0, 1, 2, 3 to 1, 6, 11, 16, which fits the five-bit command
            // field.
            o.scale = uint8_t(5 * field(x, 45, 44) + 1);
            o.ttl = uint8_t(ttl);
            o.effective_ttl = effective;
        }
    } else if (tg != 0 && ttl >= (tg == 2 ? 2u : 1u)) {
        // Reached only when the level hint is usable: from level 1, or from level 2 with 16KiB
        // pages. Otherwise granule and level both stay at their defaults and the hint is dropped.
        o.tg = tg;
        o.ttl = uint8_t(ttl);
        o.effective_ttl = effective;
    }
    return o;
}

dvm_command_t dvm_equivalent_command(const DVM::TLBInvalidate& m, const dvm_tlbi_request_t& o) {
    dvm_command_t r;
    // The DVM validity rules only mark a message when it is printed: every regime this
    // translation knows is carried out, whatever those rules think of its flags.
    const bool vmid = m.vmidValid, asid = m.asidValid, addr = o.has_address, ipa = m.stage2Only,
               s1 = m.stage1Only;
    // Secure EL1 messages without a VMID still use opcodes that have the field, so they go out
    // with VMID 0.
    const uint32_t V = vmid ? m.vmid : 0;
    uint32_t op = 0;
    bool needs_sel2 = false;
    r.non_secure = false;
    // Levels and worlds that no encoding can carry are accepted with nothing to do; the two
    // reserved ones (and the unused levels 0 and 1) are refused.
    if (m.exceptionLevel > kEl3 || (m.exceptionLevel == kEl1 && m.security > kNonSecure)) {
        r.status = dvm_status::nothing_to_do;
        return r;
    }
    if (m.exceptionLevel == kEl1 && m.security == kNonSecure) {
        r.non_secure = true;
        // Without a VMID the widest opcode is taken, even if an ASID or address came along.
        if (!vmid) op = 0x30;
        else if (asid) op = addr ? 0x12 : 0x11;
        else if (addr) op = ipa ? 0x2A : 0x13;
        else op = s1 ? 0x10 : 0x28;
    } else if (m.exceptionLevel == kEl1 && m.security == kSecure) {
        if (asid) {
            op = addr ? 0x12 : 0x11;
            needs_sel2 = vmid;
        } else if (addr) {
            op = !vmid ? 0x13 : ipa ? 0x5A : 0x13;
            needs_sel2 = vmid;
        } else if (!vmid) {
            op = s1 ? 0x10 : 0x60;
            needs_sel2 = !s1;
        } else {
            op = s1 ? 0x10 : 0x58;
            needs_sel2 = true;
        }
    } else if (m.exceptionLevel == kEl2) {
        r.non_secure = m.security == kNonSecure;
        op = asid ? (addr ? 0x22 : 0x21) : (addr ? 0x23 : 0x20);
        if (!r.non_secure) {
            // Moves to the secure counterpart: 0x20 to 0x23 become 0x50 to 0x53.
            op += 0x30;
            needs_sel2 = true;
        }
    } else if (m.exceptionLevel == kEl3) {
        op = addr ? 0x1A : 0x18;
    } else {
        // The status is left as dvm_command_t initialises it.
        return r;
    }
    if (needs_sel2 && !o.sel2) {
        r.status = dvm_status::ignored_as_no_sel2;
        return r;
    }
    r.status = dvm_status::not_ignored;
    // m.asid needs no validity check here: opcodes with an ASID field are chosen only when
    // asidValid is set.
    r.command = build(op, V, m.asid, o);
    return r;
}

// Reports the address as it arrived, not the aligned one, but the decoded range fields and
// effective level.
void dvm_tlbi_request_t::trace_received(uint8_t reason) const {
    smmuv3_arch_model_t::dvm_tlbinvalidate_received_trace_t& s = model->dvm_received_trace();
    if (!s.isActive()) return;
    const DVM::TLBInvalidate& m = *message;
    s.fire(id, uint8_t(m.exceptionLevel), uint8_t(m.security), m.vmidValid, uint16_t(m.vmid), m.asidValid,
           uint16_t(m.asid), has_address, m.address, m.stage2Only, m.stage1Only, m.leaf, reason, tg, num, scale,
           effective_ttl);
}

// Returns false only for a bad format, which the caller must trace itself. An outcome of 0 tells
// the caller to skip both the wait and the completion trace.
bool dvm_tlbi_request_t::execute_as_command(const DVM::TLBInvalidate& m, command_queues_t& executor) {
    const dvm_command_t c = dvm_equivalent_command(m, *this);
    if (c.status == dvm_status::bad_format) return false;
    // A message accepted with nothing to do builds no command, so nothing reports it received;
    // the handler still completes it like one that was carried out.
    if (c.status == dvm_status::nothing_to_do) return true;
    trace_received(c.status);
    if (c.status == dvm_status::ignored_as_no_sel2) {
        outcome = 0;
        return true;
    }
    if (c.status == dvm_status::not_ignored) executor.execute_dvm_invalidation(c.non_secure, c.command);
    return true;
}

dvm_receiver_t::wait_t dvm_receiver_t::wait_for_marker(uint64_t id) {
    dvm_thing_being_hazarded_t& pool = model_.dvm_hazards();
    dvm_thing_being_hazarded_t::t_t* t = pool.current();
    // Nothing removed is still in use: no wait.
    if (!t || (!t->is_hazarded() && t->hazard_tokens == 0)) return wait_t::done;
    // The sender is blocked until the translations are gone: only a thread that may wait can be.
    if (!host_ || !host_->may_wait()) {
        SMMU::print_trans_id(id, queues_.error_stream())
            << ": a DVM TLB invalidate removed a translation that is still in use, but it arrived where\n"
            << "the SMMU cannot wait for that use to end.  It is answered at once and reported as not OK."
            << std::endl;
        return wait_t::not_waited;
    }
    struct waiter_t : dvm_waiter_if {
        dvm_wait_host_if* host = nullptr;
        bool done = false;
        void released() override {
            done = true;
            if (host) host->wake();
        }
    } w;
    w.host = host_;
    pool.retire_current();
    t->syncing = true;
    t->waiter = &w;
    // Taken before the first wait so that a reset during it shows as a changed number. Both
    // conditions are tested again after each wake-up, so a wake for another reason is harmless.
    const uint32_t generation = model_.reset_generation();
    while (!w.done && model_.reset_generation() == generation) host_->wait();
    // w lives on this stack frame, so a marker not yet released must forget it before returning.
    // After a release, t is not touched again.
    if (!w.done) t->waiter = nullptr;
    // A reset takes precedence even if the release came as well.
    return model_.reset_generation() == generation ? wait_t::done : wait_t::reset;
}

uint32_t dvm_receiver_t::receive_dvm_message(const DVM::Message& message) {
    // Syncs need nothing: every invalidate has finished waiting before its receive returns.
    const auto* m = message.kind == DVM::TLBInvalidateKind ? dynamic_cast<const DVM::TLBInvalidate*>(&message)
                                                          : nullptr;
    // Any other kind of message is acknowledged without using up a transaction id.
    if (!m) return 1;
    const uint64_t id = model_.next_trans_id();
    const bool finished = model_.run_operation([&] {
        v3_register_file_t& r = model_.registers();
        dvm_tlbi_request_t o = decode_dvm_operands(*m, bit(r.get(v3::kSMMU_S_IDR1), 29));
        o.model = &model_;
        o.message = m;
        o.id = id;
        const bool btm = bit(r.get(v3::kSMMU_IDR0), 5);
        // Everything else, EL3 included, counts as the secure side and is gated by the secure
        // registers.
        const bool ns_regime = m->security == kNonSecure && (m->exceptionLevel == kEl1 || m->exceptionLevel == kEl2);
        if (!ns_regime && !bit(r.get(v3::kSMMU_S_IDR1), 31)) {
            // With both reasons present, the missing BTM support is the one reported.
            o.trace_received(btm ? dvm_status::ignored_as_no_secure_side : dvm_status::ignored_by_btm);
            return;
        }
        if (!btm) {
            o.trace_received(dvm_status::ignored_by_btm);
            return;
        }
        // CR2.PTM is read from the side that owns the regime, so each side opts out of broadcasts
        // separately.
        if (bit(r.get(ns_regime ? v3::kSMMU_CR2 : v3::kSMMU_S_CR2), 2)) {
            o.trace_received(dvm_status::ignored_by_ptm);
            return;
        }
        // Must precede the call, which may overwrite it with 0.
        o.outcome = 1;
        if (!o.execute_as_command(*m, queues_)) {
            o.outcome = 2;
            o.trace_received(dvm_status::bad_format);
            if (model_.dvm_complete_trace().isActive()) model_.dvm_complete_trace().fire(id, false);
            return;
        }
        if (o.outcome == 0) return;
        const wait_t waited = wait_for_marker(id);
        // Leaves before the completion trace, so an invalidate cut short by a reset is not
        // reported complete.
        if (waited == wait_t::reset) throw reset_exception();
        // A wait that could not be made is traced as false, though the sender still gets its
        // normal answer.
        if (model_.dvm_complete_trace().isActive()) model_.dvm_complete_trace().fire(id, waited == wait_t::done);
    });
    return finished ? 1 : 0;
}

} // namespace smmuv3
