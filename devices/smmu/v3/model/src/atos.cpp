/*
 * Runs address translations that software asks for through registers and leaves the result in PAR.
 * Setting bit 0 (RUN) of a CTRL register fires a thunk that reports the waiting groups to the
 * signal mechanism; run_atos or run_pending then does the work. Both reach run_operation, which
 * decodes SID and ADDR, translates, and writes either a packed address or a fault code. One group
 * number, 0 to 3, ties together the register rows, the busy flags and the thunk bindings. attach
 * must be called before register writes can raise a signal.
 */
#include "smmuv3/atos.h"

#include <cstring>

#include "smmu/translation_helpers.h"
#include "smmu_registers.h"
#include "smmuv3/register_access.h"
#include "smmuv3/translation_path.h"

namespace smmuv3 {

namespace {

// Takes bits hi down to lo, both included. The range must be narrower than 64 bits, as a shift by
// 64 is undefined.
inline uint64_t field(uint64_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1); }
inline bool bit(uint64_t w, unsigned b) { return (w >> b) & 1; }
inline uint64_t low_mask(uint64_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

constexpr uint64_t kAddress51_12 = 0x000FFFFFFFFFF000ull;

// The registers of each group: Secure GATOS, GATOS, Secure VATOS, VATOS.
struct rows_t {
    std::size_t ctrl, sid, addr, par, sel;
};
// The index carries meaning: bit 0 set is Non-secure, and 2 or more is VATOS. Code below tests the
// number directly, so reordering rows breaks it.
const rows_t kRows[4] = {
    {v3::kSMMU_S_GATOS_CTRL, v3::kSMMU_S_GATOS_SID, v3::kSMMU_S_GATOS_ADDR, v3::kSMMU_S_GATOS_PAR, v3::kSMMU_S_VATOS_SEL},
    {v3::kSMMU_GATOS_CTRL, v3::kSMMU_GATOS_SID, v3::kSMMU_GATOS_ADDR, v3::kSMMU_GATOS_PAR, v3::kSMMU_VATOS_SEL},
    {v3::kSMMU_S_VATOS_CTRL, v3::kSMMU_S_VATOS_SID, v3::kSMMU_S_VATOS_ADDR, v3::kSMMU_S_VATOS_PAR,
     v3::kSMMU_S_VATOS_SEL},
    {v3::kSMMU_VATOS_CTRL, v3::kSMMU_VATOS_SID, v3::kSMMU_VATOS_ADDR, v3::kSMMU_VATOS_PAR, v3::kSMMU_VATOS_SEL},
};

// Builds one half of the attribute byte from one cacheability value. A non-transient write-back
// type with bits 5 and 6 set gives 0xC | 3 = 0xF.
uint8_t nibble(SMMU::full_attr_t c) {
    if (!SMMU::is_cacheable(c)) return 0x4;  // Normal non-cacheable
    const uint8_t allocate = uint8_t((bit(uint64_t(c), 5) ? 2 : 0) | (bit(uint64_t(c), 6) ? 1 : 0));
    const bool write_back = c & 1, transient = bit(uint64_t(c), 3);
    return uint8_t((transient ? (write_back ? 0x4 : 0x0) : (write_back ? 0xC : 0x8)) | allocate);
}

} // namespace

// A device type at either level makes the whole result device, with the outer one deciding if both
// are. Otherwise outer fills the high nibble and inner the low: 0xF and 0x4 give 0xF4. Device
// results keep a zero high nibble, which run_operation tests for.
uint8_t par_attributes(const SMMU::memory_attributes_t& a) {
    if (SMMU::is_device(a.inner) || SMMU::is_device(a.outer)) {
        static const uint8_t device[8] = {0x00, 0x04, 0x04, 0x08, 0x08, 0x08, 0x08, 0x0C};
        return device[SMMU::is_device(a.outer) ? (a.outer & 7) : (a.inner & 7)];
    }
    return uint8_t((nibble(a.outer) << 4) | nibble(a.inner));
}

// Repeated calls do nothing, so each CTRL register gets one thunk. The thunks hold pointers to
// this object and to its bindings_ entries, so neither may move while the thunks can fire.
void atos_operations_t::attach() {
    if (attached_) return;
    attached_ = true;
    for (unsigned g = 0; g < 4; ++g) {
        bindings_[g] = {this, g};
        data_changed_thunk_t t;
        t.mask = ~uint64_t(0);
        t.always = true;
        t.context = &bindings_[g];
        t.fn = &atos_operations_t::atos_run_set_thunk;
        model_.registers().bank().storage(kRows[g].ctrl).add_thunk(t);
    }
}

// Clears only the flags; RUN bits are left to the register side.
void atos_operations_t::reset() {
    for (bool& b : busy_) b = false;
}

void atos_operations_t::atos_run_set_thunk(void* binding, uint64_t, uint64_t) {
    auto* b = static_cast<binding_t*>(binding);
    b->owner->run_set(b->group);
}

// Signals even when this group has nothing to run, because the masks are worked out afresh from
// the registers. Only the trace depends on a new request.
void atos_operations_t::run_set(unsigned group) {
    const bool run = bit(model_.registers().get(kRows[group].ctrl), 0);
    if (run && !busy_[group] && model_.atos_run_set_trace().isActive())
        model_.atos_run_set_trace().fire((group & 1) != 0, group >= 2);
    signal_atos_work();
}

// Bit 0 stands for GATOS and bit 1 for VATOS of one security state. With ns true and only group 3
// waiting, the result is 2.
uint32_t atos_operations_t::pending_mask(bool ns) const {
    uint32_t mask = 0;
    for (unsigned kind = 0; kind < 2; ++kind) {
        const unsigned g = kind * 2 + (ns ? 1 : 0);
        if (!busy_[g] && bit(model_.registers().get(kRows[g].ctrl), 0)) mask |= 1u << kind;
    }
    return mask;
}

// Without a signal mechanism the request simply stays in CTRL, where run_pending can find it. A
// request still waiting is signalled again on each call.
void atos_operations_t::signal_atos_work() {
    smmuv3_signal_mechanism_if* signals = model_.signal_mechanism();
    if (!signals) return;
    for (bool ns : {false, true})
        if (const uint32_t mask = pending_mask(ns)) signals->signal_process_some_atos(ns, mask);
}

// Counts security states handled, not operations: Non-secure GATOS and VATOS together add 1. A
// state counts even if run_atos was stopped.
uint32_t atos_operations_t::run_pending() {
    uint32_t ran = 0;
    for (bool ns : {false, true})
        if (const uint32_t mask = pending_mask(ns)) {
            run_atos(ns, mask);
            ++ran;
        }
    return ran;
}

// Returns the mask of requests still waiting for this security state. Bits in which without a
// matching RUN are harmless, since run_operation checks RUN again.
uint32_t atos_operations_t::run_atos(bool ns, uint32_t which) {
    bool stopped = false;
    model_.run_operation([&] {
        if (model_.stopped_by_service_failure_mode(kSfmStopping, ns ? "ns" : "s", " (V)ATOS")) {
            stopped = true;
            return;
        }
        if (which & 1) run_ATOS_operation(ns ? 1 : 0);
        // Secure VATOS exists only with Secure EL2.
        if ((which & 2) && (ns || bit(model_.registers().get(v3::kSMMU_S_IDR1), 29))) run_ATOS_operation(ns ? 3 : 2);
    });
    // No new signal is sent here and RUN bits may still be set, so 0 does not prove that nothing
    // is waiting.
    if (stopped) return 0;
    // Also after a reset overtook the run: a request software made since must not wait unseen.
    signal_atos_work();
    return pending_mask(ns);
}

void atos_operations_t::run_ATOS_operation(unsigned group) {
    const rows_t& rows = kRows[group];
    if ((group & 1) == 0)
        run_secure_atos(rows.sid, rows.addr, rows.ctrl, rows.par, group >= 2);
    else
        run_atos(rows.sid, rows.addr, rows.ctrl, rows.par, group >= 2);
}

void atos_operations_t::run_atos(std::size_t sid_register, std::size_t addr_register, std::size_t ctrl_register,
                                 std::size_t par_register, bool is_vatos) {
    run_operation(is_vatos ? 3 : 1, sid_register, addr_register, ctrl_register, par_register);
}

void atos_operations_t::run_secure_atos(std::size_t sid_register, std::size_t addr_register,
                                        std::size_t ctrl_register, std::size_t par_register, bool is_vatos) {
    run_operation(is_vatos ? 2 : 0, sid_register, addr_register, ctrl_register, par_register);
}

// Returns 0 for success, otherwise the complete fault value for PAR. A negative ste_config means
// there is no configuration to report, so ste becomes -1 and stage 2 counts as not applied.
uint64_t atos_operations_t::atos_result_to_par(const translation_result_t& t, uint32_t type) const {
    SMMU::atos_transaction_t a;
    a.kind = type;
    a.state = uint32_t(t.state);
    a.ste = t.ste_config >= 0 ? 0 : -1;
    a.ste_config = uint8_t(t.ste_config >= 0 ? t.ste_config : 0);
    a.stage2_applied = t.ste_config >= 0 && (t.ste_config & 2);
    std::memcpy(a.event_record, t.event.w, sizeof a.event_record);
    SMMU::atos_features_t f;
    f.arch_minor_rev = uint32_t(model_.registers().get(v3::kSMMU_AIDR) & 0xF);
    f.imp_def_v3_atos_fault = model_.features().imp_def_v3_atos_fault;
    const uint64_t value = SMMU::compute_atos_par_fault(a, f);
    // A failed translation for which no fault was worked out must not pass as success, so it
    // becomes an internal error.
    return value == 0 && t.status != 0 ? 0xFD1 : value;
}

void atos_operations_t::run_operation(unsigned group, std::size_t sid_register, std::size_t addr_register,
                                      std::size_t ctrl_register, std::size_t par_register) {
    v3_register_file_t& r = model_.registers();
    v3_register_bank_t& bank = r.bank();
    const rows_t rows{ctrl_register, sid_register, addr_register, par_register, kRows[group].sel};
    const bool secure_op = (group & 1) == 0, vatos = group >= 2;
    const uint64_t idr0 = r.get(v3::kSMMU_IDR0), idr1 = r.get(v3::kSMMU_IDR1), s_idr1 = r.get(v3::kSMMU_S_IDR1);
    // VMIDs are 16 or 8 bits wide depending on IDR0 bit 18. All ones marks a GATOS request, which
    // has none.
    const uint32_t vmid = vatos ? uint32_t(r.get(rows.sel) & (bit(idr0, 18) ? 0xFFFF : 0xFF)) : 0xFFFFFFFFu;
    const uint64_t ctrl = r.get(rows.ctrl);
    // This must come before done is created, or a call that is turned away would clear the flag
    // and RUN of the operation in progress.
    if (busy_[group] || !bit(ctrl, 0)) return;
    busy_[group] = true;
    // The destructor runs after PAR is written on each return below, so software that sees RUN at
    // 0 can read the result.
    struct done_t {
        // RUN clears and the group is free again on every way out, a reset's too.
        atos_operations_t& self;
        unsigned group;
        std::size_t ctrl;
        ~done_t() {
            self.busy_[group] = false;
            register_storage_t& c = self.model_.registers().bank().storage(ctrl);
            c.write(c.get() & ~uint64_t(1));
        }
    } done{*this, group, rows.ctrl};

    const uint64_t sid = r.get(rows.sid), addr = r.get(rows.addr);
    const bool sel2 = bit(s_idr1, 29);
    // Secure VATOS always means a Secure stream, while Secure GATOS chooses with SID bit 53.
    const bool secure_stream = secure_op && (vatos || bit(sid, 53));
    const uint64_t ssidsize = field(idr1, 10, 6);
    const bool ssid_valid = bit(sid, 52);
    // The substream is cut to the implemented width: a size of 8 keeps the low 8 bits. All ones
    // means none.
    const uint32_t substream = ssidsize && ssid_valid ? uint32_t(field(sid, 51, 32) & low_mask(ssidsize)) : 0xFFFFFFFFu;
    const uint32_t stream =
        uint32_t(field(sid, 31, 0) & low_mask(secure_stream ? field(s_idr1, 5, 0) : field(idr1, 5, 0)));
    const uint32_t type = uint32_t(field(addr, 11, 10));
    const bool pnu = bit(addr, 9), rnw = bit(addr, 8), ind = bit(addr, 7), httui = bit(addr, 6);
    const uint64_t address = addr & ~uint64_t(0xFFF);
    if (model_.atos_starting_trace().isActive())
        model_.atos_starting_trace().fire(!secure_op, vmid, uint8_t(type), pnu, rnw, ind, httui, secure_stream, stream,
                                          substream, address);
    register_storage_t& par = bank.storage(rows.par);
    // The enable bit belongs to the stream's security state, not the group's, so a Secure request
    // for a Non-secure stream depends on the Non-secure CR0.
    const std::size_t cr0 = secure_stream ? v3::kSMMU_S_CR0 : v3::kSMMU_CR0;
    if (!bit(r.get(cr0), 0)) {
        preserved_and_thunk_storage_write_indexed_u64(par, 0, 0xFD1);  // INTERNAL_ERR
        return;
    }
    auto refuse = [&](uint8_t why, uint64_t value) {
        preserved_and_thunk_storage_write_indexed_u64(par, 0, value);
        if (model_.atos_inv_req_trace().isActive()) model_.atos_inv_req_trace().fire(!secure_op, vmid, why);
    };
    const bool s1p = bit(idr0, 1), s2p = bit(idr0, 0);
    // The first failing check decides the reported reason. Type 1 asks for stage 1, 2 for stage 2
    // and 3 for both, so the later bit tests on type rely on 0 being gone.
    if (type == 0) return refuse(atos_inv_req::type_was_reserved, 0xFF1);
    if (vatos && type != 1) return refuse(atos_inv_req::vatos_requires_va_ipa, 0xFF1);
    if (type == 1 && !s1p) return refuse(atos_inv_req::no_stage1, 0xFF1);
    if (type == 2 && !s2p) return refuse(atos_inv_req::no_stage2, 0xFF1);
    if (type == 2 && ssid_valid) return refuse(atos_inv_req::ipa_pa_but_substream, 0xFF1);
    if (type == 3 && !(s1p && s2p)) return refuse(atos_inv_req::two_stages_not_implemented, 0xFF1);
    if (secure_op && type >= 2 && secure_stream && !sel2)
        return refuse(atos_inv_req::secure_stage2_without_sel2, 0xFE1);  // INV_STAGE

    // PAR holds nothing meaningful while the operation runs.
    const uint64_t high = model_.random32();
    preserved_and_thunk_storage_write_indexed_u64(par, 0, (high << 32) | model_.random32());
    bool ns_attribute = true;
    if (secure_op) {
        if (sel2 && !vatos) {
            ns_attribute = bit(addr, 4);
        } else {
            // Choice 1 gives Non-secure, 2 picks either with even odds, and other values give
            // Secure. A random number is used up only for choice 2.
            const uint32_t choice = model_.features().imp_def_ns_bit_for_s_vatos_on_s1_bypass;
            ns_attribute = choice == 1 || (choice == 2 && model_.random32() % 100 < 50);
        }
    }
    translation_request_t q;
    q.non_secure = !secure_stream;
    q.stream_id = stream;
    q.substream_id = substream == 0xFFFFFFFFu ? -1 : int64_t(substream);
    q.address = address;
    q.bytes = 1;
    q.access = rnw ? access_kind::read : access_kind::write;
    // Bit 10 is privileged, 11 Non-secure and 12 instruction. A privileged Non-secure data access
    // gives 0xCFF.
    q.attributes = 0xFF | (uint32_t(ns_attribute) << 11) | (uint32_t(pnu) << 10) | (uint32_t(ind) << 12);
    q.kind = int32_t(type);
    q.flow = 2;  // never stalls
    q.vatos_vmid = vatos && type == 1 ? int32_t(vmid) : -1;
    // Interfaces put Non-secure first in each pair, the reverse of the group order.
    static const uint32_t interface_of[4] = {1, 0, 3, 2};
    q.atos_interface = interface_of[group];
    const translation_result_t t = translate_transaction_group(model_, q);

    uint64_t value = atos_result_to_par(t, type);
    const bool st1 = type & 1, st2 = type & 2, effective_st1 = st1 && t.ste_config >= 0 && (t.ste_config & 1);
    if (value == 0) {
        static const uint8_t sh[4] = {0, 3, 2, 1};
        uint8_t s = sh[uint32_t(t.output_attributes.shareability) & 3];
        // The size of the translation: the block it came from (the smaller of the two stages'),
        // whole even where the output size cuts it; without a block, the output range.
        uint64_t size =
            t.block_size ? t.block_size : t.output_hi >= t.output_lo ? t.output_hi - t.output_lo + 1 : 0;
        uint8_t attr = par_attributes(t.output_attributes);
        // Runs before the steps below, so they work on whatever values the hook leaves.
        if (atos_result_hook_if* hook = model_.features().atos_result_hook) hook->adjust_atos_result(s, attr, size);
        // Device memory, and memory non-cacheable at both levels, is reported as outer shareable
        // whatever the translation said.
        if ((attr >> 4) == 0 || attr == 0x44) s = 2;
        // Rounds down to the start of the block: with 2MB, 0x40234000 becomes 0x40200000. A size
        // that is zero or not a power of two leaves the address alone.
        const uint64_t out = size && !(size & (size - 1)) ? t.output_address & ~(size - 1) : t.output_address;
        const bool par_ns = secure_op && t.output_attributes.non_secure;
        value = (uint64_t(attr) << 56) | (out & kAddress51_12) | (uint64_t(par_ns) << 10) | (uint64_t(s) << 8);
        const bool large = size > 4096 && !(size & (size - 1));
        // Bit 11 says a size is encoded, and the lowest set address bit gives it: 2MB is 1 << 21,
        // so bit 20 is set. Rounding has already cleared the bits below 21, so nothing collides.
        if (large) value |= (uint64_t(1) << 11) | (uint64_t(1) << (__builtin_ctzll(size) - 1));
        // The enable bit is read again because it may have been cleared during the translation.
        // The result is then dropped and control falls through to the fault trace.
        if (!bit(r.get(cr0), 0)) value = 0xFD1;
        preserved_and_thunk_storage_write_indexed_u64(par, 0, value);
        if (value != 0xFD1 && model_.atos_success_trace().isActive())
            model_.atos_success_trace().fire(!secure_op, vmid, st1, effective_st1, st2, uint8_t(t.state), par_ns, s,
                                             attr, large, value & kAddress51_12, out, size);
        if (value != 0xFD1) return;
    }
    // Faults get the same second check, so a disabled SMMU reports 0xFD1 in place of the fault
    // found. The trace then shows code 0xFD, from bits 11 to 4.
    if (!bit(r.get(cr0), 0)) value = 0xFD1;
    preserved_and_thunk_storage_write_indexed_u64(par, 0, value);
    if (model_.atos_fault_trace().isActive())
        model_.atos_fault_trace().fire(!secure_op, vmid, st1, effective_st1, st2, uint8_t(t.state),
                                       value & kAddress51_12, uint8_t(field(value, 11, 4)), uint8_t(field(value, 2, 1)));
}

} // namespace smmuv3
