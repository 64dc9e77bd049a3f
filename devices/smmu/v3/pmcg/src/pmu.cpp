/*
 * Models the counter groups at run time: their registers, the counting of events, and the
 * interrupts sent on overflow. Register writes run thunks that keep the derived state in step,
 * namely the owning world, the acknowledgement of IRQEN and the notifications to a listener.
 * update_active_counters turns the control registers into a short list of event and StreamID
 * ranges per world, and trigger walks that list instead of decoding registers for each event. An
 * overflow may capture the counters and raise an interrupt, whose later completion lets a pending
 * IRQEN change be acknowledged. A separate monitor follows which security world wrote what and
 * reports risky handovers without altering the model's behaviour.
 */
#include "smmuv3/pmu.h"
#include <algorithm>

#include "pv/drand48.h"
#include "smmu_registers.h"
#include "smmu/assert.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {

// Address width in bits for each three-bit output size code. build masks the code with 7, which
// keeps the index in range.
constexpr uint32_t kOasBits[8] = {32, 36, 40, 42, 44, 48, 52, 52};

// Gives width one-bits starting at bit lsb; bits_from(48, 4) is 0x000F000000000000 and a width of
// 0 gives 0. The range checks avoid shifts by 64 or more, which are undefined.
uint64_t bits_from(unsigned lsb, unsigned width) {
    if (lsb >= 64)
        return 0;
    const uint64_t all = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    return all << lsb;
}

// The bits from bit up to width - 1: above(32, 64) is 0xFFFFFFFF00000000, and above(64, 64) is 0.
uint64_t above(unsigned bit, unsigned width) { return bit >= width ? 0 : bits_from(bit, width - bit); }

// The names of the notifications, by the register's page offset.
struct named_code_t {
    uint32_t offset;
    const char* name;
};

} // namespace

// Storage exists for 64 counters however many the group has, so code may index any of them;
// configure sets the real count.
pmcg_t::pmcg_t() {
    for (unsigned n = 0; n < 64; ++n) {
        evcntr[n] = register_storage_t(64);
        svr[n] = register_storage_t(64);
        evtyper[n] = register_storage_t(32);
        smr[n] = register_storage_t(32);
    }
}

// Turns a page and address into a register code, the code base plus the offset in the page. With
// two pages, a relocated register asked for in page 0 gives -1; a register that was not relocated
// gives -2 in page 1. A page number above 1 gives 0.
int64_t pmcg_t::pmcg_decode_register_offset(unsigned page, uint64_t offset) const {
    const uint64_t first = page == 0 ? page0_first : page1_first;
    if (page > 1)
        return 0;
    const uint64_t d = offset - first;
    const uint64_t c = kPmcgCodeBase + d;
    // Room for 64 counters of the stride's size: 0x100 bytes at 4 bytes each, otherwise 0x200.
    const uint64_t area = stride() == 4 ? 0x100 : 0x200;
    const bool relocated = d < area || (d >= 0x600 && d < 0x600 + area) || d == 0xC80 || d == 0xC84 ||
                           d == 0xCC0 || d == 0xCC4 || d == 0xD88;
    if (page == 0)
        return has_page1() && relocated ? -1 : int64_t(c);
    return relocated ? int64_t(c) : -2;
}

// ---- building, configuring and resetting ----
void pmu_t::build(pmu_to_system_if* system, const std::vector<pmcg_description_t>* descriptions, unsigned oas) {
    system_ = system;
    traces_ = system ? system->traces() : nullptr;
    pmcgs_.clear();
    all_passed_ = false;
    lists_.clear();
    active_[0] = active_[1] = 0;
    touched_.clear();
    // Null descriptions leave a PMU without groups; all earlier state has been dropped by this
    // point.
    if (!descriptions) {
        building_ = false;
        return;
    }
    // active_ holds one bit per group in a 64-bit word for each world.
    SMMU_ASSERT(descriptions->size() <= 64);
    lists_.resize(descriptions->size());
    // configure resets its group, and that reset asks for the active counters to be updated. The
    // flag turns those calls into no-ops until every group exists; the loop at the end then does
    // the update once for each.
    building_ = true;
    for (std::size_t j = 0; j < descriptions->size(); ++j) {
        // Thunks keep raw pointers into the group, so it is allocated on its own and does not move
        // when the vector grows.
        pmcgs_.push_back(std::make_unique<pmcg_t>());
        pmcgs_.back()->configure(uint32_t(j), (*descriptions)[j], oas & 7, this, system_, listener_);
    }
    building_ = false;
    quick_miss_ = 0;
    // Marks 4 KiB pages that hold group registers: address 0x42E04 falls under flag 0x42. The
    // vector grows only as far as the highest page marked.
    auto touch = [this](uint64_t first, uint64_t last) {
        if (first > last || (last >> 12) >= (uint64_t(1) << 24)) return;  // bounded by the register file's reach
        if (touched_.size() <= (last >> 12)) touched_.resize((last >> 12) + 1);
        for (uint64_t k = first >> 12; k <= last >> 12; ++k) touched_[k] = 1;
    };
    for (const auto& up : pmcgs_) {
        build_quick_words(*up);
        touch(up->page0_first, up->page0_last);
        if (up->has_page1()) touch(up->page1_first, up->page1_last);
    }
    for (uint32_t j = 0; j < count(); ++j)
        update_active_counters(j);
}


// Sets up one group from its description: fixed ID values, the masks of bits that writes cannot
// change, the interrupt side, and the thunks. It ends with a reset, so the order matters: masks
// and thunks have to be in place before the reset writes the registers.
void pmcg_t::configure(uint32_t group_index, const pmcg_description_t& d, unsigned oas, pmcg_to_pmu_if* engine,
                       pmu_to_system_if* system_side, register_change_listener_if* register_listener) {
    pmcg_t& p = *this;
    pmcg_traces_t* const group_traces = system_side ? system_side->traces() : nullptr;
    p.owner = engine;
    p.index = group_index;
    p.listener = register_listener;
    // Put in front of register names for the listener. A name that already ends in an underscore
    // gets no second one, so "TBU0" becomes "TBU0_".
    p.prefix = d.name;
    if (p.prefix.empty() || p.prefix.back() != '_')
        p.prefix += "_";
    p.page0_first = d.page0_first;
    p.page0_last = d.page0_last;
    p.page1_first = d.page1_first;
    p.page1_last = d.page1_last;
    p.has_pmauthstatus = d.has_pmauthstatus;
    // Clamped to 1..64, the size of the register arrays and of the one-bit-per-counter words.
    p.counters = d.counters < 1 ? 1 : d.counters > 64 ? 64 : d.counters;
    p.counter_bits = d.counter_bits < 1 ? 1 : d.counter_bits > 64 ? 64 : d.counter_bits;

    if (d.secure_impl) {
        // Bit 31 is fixed at 1 to show that Secure state is implemented, and bit 2 can be written
        // only if the group has MSIs.
        p.scr.set_preserved(0x80000000u | (d.msi ? 0 : 0x4u));
        p.scr.set_silently(0x80000000u);
        p.scr.add_thunk({~uint64_t(0), true, &p, &pmcg_t::pmcg_scr_world_thunk});
    } else {
        // Without Secure state the register is fixed at 0, and ssd_ns is derived as true from its
        // clear bit 31.
        p.scr.set_preserved(0xFFFFFFFFu);
        p.scr.set_silently(0);
    }
    // Packs the group's features back into register form, with both counts stored minus one.
    // Sharing the filter, capture, MSIs, a second page and four 32-bit counters give 0xF01F03.
    const uint32_t cfgr = (uint32_t(d.mpam) << 24) | (uint32_t(d.sid_filter_type) << 23) |
                          (uint32_t(d.capture) << 22) | (uint32_t(d.msi) << 21) | (uint32_t(d.has_page1()) << 20) |
                          ((p.counter_bits - 1) << 8) | (p.counters - 1);
    p.cfgr.set_silently(cfgr);
    p.cfgr.set_preserved(0xFFFFFFFFu);
    uint64_t ceid[2] = {0, 0};
    p.events.clear();
    for (const pmcg_event_support_t& e : d.events) {
        // One bit per event over two 64-bit words. Events 1, 2 and 7 give 0x86 in CEID0; an event
        // of 128 or more has no bit here but is still entered in the map below.
        if (e.event < 128)
            ceid[e.event / 64] |= uint64_t(1) << (e.event % 64);
        // 1 marks an event filtered by StreamID and 2 one without; pmcg_refresh_event_kind uses 0
        // for an event missing from the map.
        p.events[e.event] = e.has_streamid ? 1 : 2;
    }
    p.ceid0.set_silently(ceid[0]);
    p.ceid1.set_silently(ceid[1]);
    p.ceid0.set_preserved(~uint64_t(0));
    p.ceid1.set_preserved(~uint64_t(0));
    p.aidr.set_silently(((d.arch_major & 0xF) << 4) | (d.arch_minor & 0xF));
    p.aidr.set_preserved(0xFFFFFFFFu);

    // Counter masks: bits the group does not implement stay 0.
    const unsigned w = p.counter_bits;
    // The match registers serve both worlds, so they are as wide as the larger StreamID space that
    // the group can see.
    const unsigned s_bits = std::max(d.ns_streamids.bits, d.secure_impl ? d.s_streamids.bits : 0u);
    for (unsigned n = 0; n < p.counters; ++n) {
        p.evcntr[n].set_preserved(above(w, 64));
        p.svr[n].set_preserved(d.capture ? above(w, 64) : ~uint64_t(0));
        uint64_t ev = 0x1FFF0000u;  // bits 28:16 always read 0
        if (!d.capture) ev |= 1u << 31;
        if (!d.secure_impl) ev |= 1u << 30;
        // With a shared filter, counters from 1 up lose their own world and span bits, 30 and 29,
        // because counter 0's are used for them.
        if (n >= 1 && d.sid_filter_type) ev |= 3u << 29;
        p.evtyper[n].set_preserved(ev);
        p.smr[n].set_preserved(n >= 1 && d.sid_filter_type ? 0xFFFFFFFFu : above(s_bits, 32));
        // Clears whatever the new masks forbid, so that no stale bit stays stuck where software
        // can no longer write it.
        for (register_storage_t* s : {&p.evcntr[n], &p.svr[n], &p.evtyper[n], &p.smr[n]})
            s->set_silently(s->get() & ~s->preserved());
    }
    // The match value that means "any StreamID" in span mode, 0xFFFF for 16 bits. A width of 32 is
    // split off because shifting a 32-bit value by 32 is undefined.
    p.streamid_ones = s_bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << s_bits) - 1;

    uint32_t* id = p.id_words;
    for (int i = 0; i < 20; ++i) id[i] = 0;
    id[3] = 0x47702A56;
    id[7] = 0x56;
    id[12] = d.pidr[0];
    id[13] = d.pidr[1];
    id[14] = d.pidr[2] | 0x08;
    id[15] = d.pidr[3];
    id[8] = d.pidr[4] & 0x0F;
    id[16] = 0x0D;
    id[17] = 0x90;
    id[18] = 0x05;
    id[19] = 0xB1;
    p.s_span = d.s_streamids;
    p.ns_span = d.ns_streamids;

    // The interrupt side.
    pmcg_irq_t& q = p.irq;
    // Starts the interrupt side from a fresh object, which also drops old thunks and pointers;
    // everything it needs is therefore set again below.
    q = pmcg_irq_t();
    q.system = system_side;
    q.traces = group_traces;
    q.index = group_index;
    q.msi = d.msi;
    q.mpam = d.mpam;  // the limits and labels are the group's own, with or without MSIs
    // With size code 5, which is 48 bits, bits 51:48 of the address cannot be written. In
    // IRQ_STATUS only bit 0 can change.
    if (q.msi) {
        // An MSI address beyond the output address size cannot be stored; the bits outside the
        // address and the fields keep what software writes (the MSI takes bits 51:2 only).
        q.irq_cfg0.set_preserved(bits_from(kOasBits[oas], 52 - kOasBits[oas]));
        q.irq_status.set_preserved(~uint64_t(1));
    } else {
        // Without MSIs these registers are fully write-protected.
        for (register_storage_t* s : {&q.irq_cfg0, &q.irq_cfg1, &q.irq_cfg2, &q.irq_status})
            s->set_preserved(~uint64_t(0));
    }
    // IRQ_CTRL's bits above IRQEN read back as written; only IRQEN is acknowledged.
    q.irq_ctrlack.set_preserved(~uint64_t(1));
    if (q.mpam) {
        q.mpamidr.set_silently(((d.ns_pmg_max & 0xFF) << 16) | (d.ns_partid_max & 0xFFFF));
        q.s_mpamidr.set_silently(d.secure_impl ? ((d.s_pmg_max & 0xFF) << 16) | (d.s_partid_max & 0xFFFF) : 0);
        // The labels are as wide as the larger world's limits need; bits 30:24 are writable.
        const uint32_t ns = uint32_t(q.mpamidr.get()), s = uint32_t(q.s_mpamidr.get());
        const uint32_t pmg = covering_mask_u32((ns >> 16) & 0xFF) | covering_mask_u32((s >> 16) & 0xFF);
        const uint32_t partid = covering_mask_u32(ns & 0xFFFF) | covering_mask_u32(s & 0xFFFF);
        q.gmpam.set_preserved(((~pmg & 0xFFu) << 16) | (~partid & 0xFFFFu));
    } else {
        q.gmpam.set_preserved(~uint64_t(0));
    }
    q.mpamidr.set_preserved(~uint64_t(0));
    q.s_mpamidr.set_preserved(~uint64_t(0));
    q.irq_ctrl.add_thunk({~uint64_t(0), true, &q, &pmcg_irq_t::irq_ctrl_thunk});
    if (q.mpam) q.gmpam.add_thunk({~uint64_t(0), true, &q, &pmcg_irq_t::gmpam_written});
    if (q.msi)
        for (register_storage_t* r : {&q.irq_cfg0, &q.irq_cfg1, &q.irq_cfg2})
            r->add_thunk({~uint64_t(0), true, &q, &pmcg_irq_t::config_thunk});
    // The monitor was wiped along with the interrupt side, so its links are made anew. It is
    // enabled only for a group with MSIs, as its reports concern MSI writes.
    pmcg_world_change_monitor_t& m = q.monitor;
    m.violation = group_traces ? &group_traces->programming_violates_security : nullptr;
    m.non_secure = group_traces ? &group_traces->non_secure_world : nullptr;
    m.pmcg = group_index;
    m.irq = &q;
    m.enabled = q.msi;
    m.has_mpam = p.has_gmpam();
    // Brings the interrupt side in line with SCR before any access. The NS attribute is set for
    // the Non-secure world or when SCR bit 2 asks for it.
    q.pmcg_change_world(p.ssd_ns(), p.ssd_ns() || (p.scr.get() >> 2 & 1));

    // Register-change notifications.
    auto attach = [&](register_storage_t& s, uint32_t offset,
                      void (*thunk)(void*, uint64_t, uint64_t) = &pmcg_t::pmcg_register_data_changed_thunk) {
        // The thunk keeps the address of this binding, so bindings must stay in place for as long
        // as the register can call it.
        notify_bindings.push_back({&p, offset});
        s.add_thunk({~uint64_t(0), true, &notify_bindings.back(), thunk});
    };
    if (d.secure_impl) attach(p.scr, 0xDF8);
    attach(p.cr, 0xE04);
    attach(q.irq_ctrl, 0xE50);
    attach(q.irq_ctrlack, 0xE54);
    if (d.msi) {
        // IRQ_CFG0 has its own thunk, which passes a fixed name instead of searching the register
        // table.
        attach(q.irq_cfg0, 0xE58, &pmcg_t::pmcg_irq_cfg0_data_changed_thunk);
        attach(q.irq_cfg1, 0xE60);
        attach(q.irq_cfg2, 0xE64);
        attach(q.irq_status, 0xE68);
        if (d.mpam) attach(q.gmpam, 0xE6C);
    }
    p.ovs = 0;
    p.cnten = 0;
    p.reset();
    if (p.has_pmauthstatus) {
        // Starts with Non-secure counting allowed and Secure counting refused, which makes the
        // status word 0xAF. A group without the status register permits both and reads 0 there.
        p.set_authentication(false, true, false, true);
    } else {
        for (bool& a : p.auth) a = true;
        p.id_words[2] = 0;
    }
}

void pmu_t::set_authentication(uint32_t index, bool s_inv, bool ns_inv, bool s_ninv, bool ns_ninv) {
    SMMU_ASSERT(index < count());
    pmcgs_[index]->set_authentication(s_inv, ns_inv, s_ninv, ns_ninv);
}

// Stores the four authentication signals, rebuilds the status word and refreshes the active
// counters, since permission decides what may count. A group without the status register ignores
// the arguments and permits everything.
void pmcg_t::set_authentication(bool s_inv, bool ns_inv, bool s_ninv, bool ns_ninv) {
    pmcg_t& p = *this;
    if (!p.has_pmauthstatus) {
        for (bool& a : p.auth) a = true;
        p.id_words[2] = 0;
        return;
    }
    p.auth[0] = s_inv;
    p.auth[1] = ns_inv;
    p.auth[2] = s_ninv;
    p.auth[3] = ns_ninv;
    // Each two-bit field reads 3 when the feature is enabled and 2 when it is implemented but
    // disabled.
    auto f = [](bool on) { return on ? 3u : 2u; };
    // Secure non-invasive debug needs a Non-secure permission as well: s_ninv alone gives false,
    // while s_ninv together with ns_ninv or ns_inv gives true.
    const bool snid = ns_inv ? (s_inv || s_ninv) : (ns_ninv && s_ninv);
    const uint32_t old = p.id_words[2];
    p.id_words[2] = f(ns_inv) | (f(ns_inv || ns_ninv) << 2) | (f(ns_inv && s_inv) << 4) | (f(snid) << 6);
    pmcg_notify_register_changed(0xFB8, old, p.id_words[2], "SMMU_PMCG_PMAUTHSTATUS");
    owner->update_active_counters(index);
}

void pmu_t::reset(uint32_t index) {
    quick_miss_ = 0;  // the idle flags come back: the next search must clear them again
    if (index == kAll) {
        for (auto& p : pmcgs_) reset_one(*p);
        return;
    }
    SMMU_ASSERT(index < count());
    reset_one(*pmcgs_[index]);
}

void pmu_t::reset_one(pmcg_t& p) {
    all_passed_ = false;
    quick_miss_ = 0;  // the next search must clear the idle flag again
    p.reset();
}

// Clears every bit that software could have set and keeps the fixed ones, telling the listener
// about each change. Old values are saved before clearing, because the listener is given both. The
// interrupt side is reset after SCR, and the active lists are rebuilt last, from the final
// register state.
void pmcg_t::reset() {
    pmcg_t& p = *this;
    const uint32_t w = p.stride();
    for (unsigned n = 0; n < 64; ++n) {
        struct {
            register_storage_t* s;
            uint32_t base, step;
            const char* name;
        } regs[4] = {{&p.evcntr[n], 0x000, w, "SMMU_PMCG_EVCNTR"},
                     {&p.evtyper[n], 0x400, 4, "SMMU_PMCG_EVTYPER"},
                     {&p.svr[n], 0x600, w, "SMMU_PMCG_SVR"},
                     {&p.smr[n], 0xA00, 4, "SMMU_PMCG_SMR"}};
        for (auto& r : regs) {
            const uint64_t old = r.s->get();
            // Writing back just the preserved bits zeroes the rest without touching what the mask
            // protects.
            r.s->write(r.s->get() & r.s->preserved());
            pmcg_notify_register_changed(r.base + n * r.step, old, r.s->get(), r.name, int(n));
        }
        // kind is a cache of the event number's support class, so it has to follow each change of
        // EVTYPER.
        pmcg_refresh_event_kind(n);
    }
    const uint64_t cnten = p.cnten, ovs = p.ovs;
    p.cnten = 0;
    p.ovs = 0;
    // The set and clear registers are two views of one word, so a change is announced at both
    // offsets.
    pmcg_notify_register_changed(0xC00, cnten, 0, "SMMU_PMCG_CNTENSET0");
    pmcg_notify_register_changed(0xC20, cnten, 0, "SMMU_PMCG_CNTENCLR0");
    pmcg_notify_register_changed(0xCC0, ovs, 0, "SMMU_PMCG_OVSSET0");
    pmcg_notify_register_changed(0xC80, ovs, 0, "SMMU_PMCG_OVSCLR0");
    // Bit 1 hands the group to the Non-secure world after a reset, and bit 2 follows the MSI
    // feature. Bit 0 is clear, which keeps Secure counting off until software enables it.
    if (p.secure_impl())
        p.scr.write(0x80000002u | (((p.cfgr.get() >> 21) & 1) << 2));
    p.cr.write(0);

    pmcg_irq_t& q = p.irq;
    const uint64_t inten = q.inten;
    q.reset();
    // The interrupt side's reset assumes Non-secure ownership; this call applies the world and
    // attribute that SCR now states.
    q.pmcg_change_world(p.ssd_ns(), p.ssd_ns() || (p.scr.get() >> 2 & 1));
    pmcg_notify_register_changed(0xC40, inten, 0, "SMMU_PMCG_INTENSET0");
    pmcg_notify_register_changed(0xC60, inten, 0, "SMMU_PMCG_INTENCLR0");
    owner->update_active_counters(index);
}

// Looks up the low 16 bits of EVTYPER in the supported events. Without the cached result,
// collect_active_counters would need a map search for each counter.
void pmcg_t::pmcg_refresh_event_kind(uint32_t n) {
    auto it = events.find(uint32_t(evtyper[n].get() & 0xFFFF));
    kind[n] = it == events.end() ? 0 : it->second;
}

// ---- the world of a group and its interrupt side ----
void pmcg_t::pmcg_scr_world_thunk(void* c, uint64_t, uint64_t new_value) {
    pmcg_t& p = *static_cast<pmcg_t*>(c);
    const bool ssd_ns = !(new_value >> 31 & 1) || (new_value >> 1 & 1);
    p.irq.pmcg_change_world(ssd_ns, ssd_ns || (new_value >> 2 & 1));
}

namespace {

const char* provenance_text(uint8_t v) {
    switch (v) {
    case 1: return "written by non-secure world";
    case 2: return "potentially set by async other-world agent during world-change";
    case 3: return "set by secure-world";
    default: return "reset value (unwritten)";
    }
}

// The Secure world may rely on its own writes and on unwritten reset values, the Non-secure world
// on its own writes alone. A value marked 2, possibly altered during a handover, is consistent
// with neither.
bool consistent(uint8_t provenance, unsigned world) {
    return world ? provenance == 1 : (provenance == 0 || provenance == 3);
}

std::ostream& value(std::ostream& os, int row, uint64_t v) {
    return print_register(os, pmcg::table().rows[row], v, current_print_flags());
}

// The MSI address of IRQ_CFG0, bits 51:2.
constexpr uint64_t kMsiAddress = 0xFFFFFFFFFFFFCull;

} // namespace

// Back to a group owned by the Non-secure world, with nothing written and no handover pending.
void pmcg_world_change_monitor_t::reset() {
    owner = msi_world = 1;
    hazard = false;
    for (uint8_t& v : provenance) v = 0;
}

bool pmcg_world_change_monitor_t::pmcg_irq_cfg0_consistent_with(unsigned world) const {
    return consistent(provenance[cfg0_lo], world) && consistent(provenance[cfg0_hi], world);
}

bool pmcg_world_change_monitor_t::pmcg_gmpam_consistent_with(unsigned world) const {
    return consistent(provenance[gmpam_slot], world);
}

std::ostream& pmcg_world_change_monitor_t::pmcg_print_owner_header(uint32_t pmcg, bool non_secure, std::ostream& os) {
    return os << "PMCG" << pmcg << ": Currently owned by " << (non_secure ? "non-secure world\n" : "secure world\n");
}

void pmcg_world_change_monitor_t::pmcg_print_msi_configuration(std::ostream& os) const {
    const pmcg_irq_t& q = *irq;
    os << "    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CFG0, q.irq_cfg0.get()) << "\n        -- ";
    // The two halves of the address can be written separately, possibly by different worlds; they
    // share one line only if their origin is the same.
    if (provenance[cfg0_lo] == provenance[cfg0_hi])
        os << provenance_text(provenance[cfg0_lo]);
    else
        os << "64 bit register: low half is " << provenance_text(provenance[cfg0_lo]) << ", top half is "
           << provenance_text(provenance[cfg0_hi]);
    os << "\n    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CFG1, q.irq_cfg1.get()) << "\n        -- " << provenance_text(provenance[cfg1_slot])
                                                          << "\n    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CFG2, q.irq_cfg2.get()) << "\n        -- " << provenance_text(provenance[cfg2_slot])
                                                          << "\n";
    if (has_mpam) {
        os << "    ";
        value(os, pmcg::kSMMU_PMCG_GMPAM, q.gmpam.get()) << "\n        -- " << provenance_text(provenance[gmpam_slot])
                                                        << "\n";
    }
    os << "When a security world receives a PMCG from the other world then\n"
       << "it should write to SMMU_PMCG_CFG0.IRQEN to first disable interrupts\n"
       << "and wait for it to ACK.  Then it should write to all of the registers\n"
       << "to put them in a known state.\n"
       << "NOTE that reading a value from a register, that is the desired value and\n"
       << "then not writing the same value back is potentially a security hole as the\n"
       << "value read may not be the value that is in effect.\n"
       << "For registers that are 'guarded' by another bit then a write might not take\n"
       << "effect if it is in the guarded state, but might read back as the new value.\n"
       << "This can also include SMMU_PMCG_IRQ_CTRL.\n";
}

// Records a change of owner and decides whether interrupts of the previous world may still be on
// their way. The hazard flag set here stays up until one of the register hooks sees the new owner
// deal with it.
void pmcg_world_change_monitor_t::world_changed(uint8_t new_owner, bool nsmsi) {
    if (!enabled) return;
    const uint8_t old_owner = owner;
    // Updated even if the owner stays the same, since SCR bit 2 can change on its own.
    msi_world = nsmsi || new_owner;
    owner = new_owner;
    if (old_owner == owner) return;
    if (owner == 0) {
        if (!nsmsi && violation && violation->active()) {
            std::ostream& os = violation->stream();
            pmcg_print_owner_header(pmcg, false, os)
                << "The PMCG was moved from the non-secure world to the secure world but\n"
                << "SMMU_PMCG_SCR.NSMSI was set to 0.\n"
                << "This might allow the non-secure world to have caused an MSI to be generated\n"
                << "to a secure address with data where are both the address and data are under\n"
                << "control of the non-secure world.\n"
                << "This might not be an error if it is known that no asynchronous non-secure\n"
                << "agent could be running and the secure world knows that no non-secure\n"
                << "MSI could be in the process of being generated, for example, during\n"
                << "cold boot and no non-secure code has run yet.\n";
            os.flush();
        }
        hazard = true;
        // Once the Secure world takes over, every slot from ctrl_slot on is suspect until it is
        // rewritten, because a late Non-secure access might have changed it.
        for (unsigned i = ctrl_slot; i < slots; ++i) provenance[i] = 2;
    } else {
        // In this direction there is a hazard only if IRQEN is requested or still acknowledged and
        // the MSI address is not 0.
        hazard = ((irq->irq_ctrl.get() | irq->irq_ctrlack.get()) & 1) && (irq->irq_cfg0.get() & kMsiAddress) != 0;
    }
}

// Reports a handover to the Non-secure world that left a Secure MSI possible. It relies on
// world_changed having already handled the write, as it tests the new owner. The hazard is cleared
// first, so one handover gives one report even with no listener.
void pmcg_world_change_monitor_t::pmcg_world_hook_scr(const access_t& a) {
    if (!enabled || !a.is_write) return;
    provenance[scr_slot] = a.non_secure ? 1 : 3;
    if (owner != 1 || !hazard) return;
    hazard = false;
    if (!non_secure || !non_secure->active()) return;
    std::ostream& os = non_secure->stream();
    pmcg_print_owner_header(pmcg, true, os) << "The SMMU gave a the non-secure world a PMCG with:\n    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CTRL, irq->irq_ctrl.get()) << "\n    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CTRLACK, irq->irq_ctrlack.get()) << "\n    ";
    value(os, pmcg::kSMMU_PMCG_IRQ_CFG0, irq->irq_cfg0.get())
        << "\ni.e. an active MSI generated by the secure world is potentially\n"
        << "possible.  Whilst not impossible that this is safe, it is unusual.\n";
    os.flush();
}

// Reads count as well as writes here: looking at the acknowledgement is how software learns that
// interrupts have stopped. The hazard ends once the owner has dealt with both registers and IRQEN
// is 0 in both.
void pmcg_world_change_monitor_t::pmcg_world_hook_irq_ctrlack(const access_t& a) {
    if (!enabled) return;
    provenance[ctrlack_slot] = a.non_secure ? 1 : 3;
    if (consistent(provenance[ctrl_slot], owner) && consistent(provenance[ctrlack_slot], owner) &&
        !(irq->irq_ctrl.get() & 1) && !(irq->irq_ctrlack.get() & 1))
        hazard = false;
}

void pmcg_world_change_monitor_t::pmcg_world_hook_irq_cfg0(const access_t& a) {
    if (!enabled || !a.is_write) return;
    const uint8_t mark = a.non_secure ? 1 : 3;
    // Bit 2 of the offset selects the half for a 4-byte write: 0xE5C marks the high half and 0xE58
    // the low one. An 8-byte write marks both.
    if ((a.offset & 4) || a.bytes == 8) provenance[cfg0_hi] = mark;
    if (a.bytes == 8 || !(a.offset & 4)) provenance[cfg0_lo] = mark;
}

void pmcg_world_change_monitor_t::pmcg_world_hook_irq_cfg1(const access_t& a) {
    if (enabled && a.is_write) provenance[cfg1_slot] = a.non_secure ? 1 : 3;
}

void pmcg_world_change_monitor_t::pmcg_world_hook_irq_cfg2(const access_t& a) {
    if (enabled && a.is_write) provenance[cfg2_slot] = a.non_secure ? 1 : 3;
}

void pmcg_world_change_monitor_t::pmcg_world_hook_gmpam(const access_t& a) {
    if (!enabled || !a.is_write) return;
    provenance[gmpam_slot] = a.non_secure ? 1 : 3;
    // The acknowledgement counts too: with IRQEN lowered but not yet acknowledged, an MSI may
    // still be in flight and pick up the new labels.
    const bool irqen = (irq->irq_ctrl.get() | irq->irq_ctrlack.get()) & 1;
    if (!has_mpam || owner != 0 || !hazard || !irqen || !(irq->irq_cfg0.get() & kMsiAddress) || !violation ||
        !violation->active())
        return;
    std::ostream& os = violation->stream();
    pmcg_print_owner_header(pmcg, false, os) << "The SMMU_PMCG_IRQ_GMPAM register was changed whilst there might\n"
                                             << "be MSIs that were generated by the other security world.\n"
                                             << "This might make the MSIs be emitted with the wrong MPAM information.\n"
                                             << "When receiving a PMCG from a different security world, then software\n"
                                             << "should first lower SMMU_PMCG_IRQ_CTRL.IRQEN and wait for it to be\n"
                                             << "acknowledged before altering these properties.\n";
    os.flush();
}

// Checks the order in which a new owner takes over the interrupts. Lowering IRQEN and seeing it
// acknowledged ends the hazard quietly. If the Secure world finds or sets IRQEN at 1, the checks
// below run from the most to the least serious, and at most one report is made per access.
void pmcg_world_change_monitor_t::pmcg_world_hook_irq_ctrl(const access_t& a) {
    if (!enabled) return;
    if (a.is_write) provenance[ctrl_slot] = a.non_secure ? 1 : 3;
    const bool irqen = irq->irq_ctrl.get() & 1, acken = irq->irq_ctrlack.get() & 1;
    if (consistent(provenance[ctrl_slot], owner) && consistent(provenance[ctrlack_slot], owner) && !irqen) {
        // While the acknowledgement is still 1 the hazard stays, and a later read of IRQ_CTRL or
        // IRQ_CTRLACK can clear it.
        if (!acken) hazard = false;
        return;
    }
    if (owner != 0 || !irqen) return;
    auto enabled_text = [&](std::ostream& os) {
        pmcg_print_owner_header(pmcg, false, os) << "The PMCG has enabled interrupts using:-\n"
                                                 << "    SMMU_PMCG_IRQ_CTRL.IRQEN = 1.\n";
    };
    const bool heard = violation && violation->active();
    if (hazard) {
        if (!a.is_write) return;
        if (heard) {
            std::ostream& os = violation->stream();
            enabled_text(os);
            os << "However, the secure world should have written IRQEN 0 and\n"
               << "acked it before trying to write IRQEN to 1.  This would have\n"
               << "caused any potential MSIs left over from the non-secure world\n"
               << "to complete.  By writing one then it might enable interrupts\n"
               << "for the secure world events but an MSI triggered by the\n"
               << "non-secure world might still be able to produce an MSI now.\n";
            pmcg_print_msi_configuration(os);
            os.flush();
        }
        // Cleared even if nobody is listening, so that later accesses move on to the checks of the
        // configuration.
        hazard = false;
        return;
    }
    // The address comes first, since a foreign address decides where the write lands; the other
    // registers affect only its data and attributes.
    if (!pmcg_irq_cfg0_consistent_with(0)) {
        if (heard) {
            std::ostream& os = violation->stream();
            enabled_text(os);
            os << "However, the SMMU_PMCG_IRQ_CFG0 is (potentially) controlled by\n"
               << "the non-secure security world.  CFG0 holds the MSI address and so might\n"
               << "potentially be used to form an arbitrary write into the secure world.\n"
               << "The secure world should have written to this register before\n"
               << "enabling interrupts:-\n";
            pmcg_print_msi_configuration(os);
            os.flush();
        }
        return;
    }
    auto other = [](uint8_t v) { return v == 1 || v == 2; };
    // An address of 0 means no MSI is written, so the origin of the other registers does not
    // matter then.
    if ((irq->irq_cfg0.get() & kMsiAddress) &&
        (other(provenance[cfg1_slot]) || other(provenance[cfg2_slot]) ||
         (has_mpam && !pmcg_gmpam_consistent_with(0))) &&
        heard) {
        std::ostream& os = violation->stream();
        pmcg_print_owner_header(pmcg, false, os) << "The PMCG has enabled MSI interrupts but some aspect(s) of the\n"
                                                 << "MSI are affected by the non-secure world:-\n";
        pmcg_print_msi_configuration(os);
        os.flush();
    }
}

// Passes an access to the monitor's hook for that register; other rows have no effect on the
// handover checks.
void pmu_t::world_hook(pmcg_t& p, int row, const pmcg_world_change_monitor_t::access_t& a) {
    pmcg_world_change_monitor_t& m = p.irq.monitor;
    switch (row) {
    case pmcg::kSMMU_PMCG_SCR: m.pmcg_world_hook_scr(a); break;
    case pmcg::kSMMU_PMCG_IRQ_CTRL: m.pmcg_world_hook_irq_ctrl(a); break;
    case pmcg::kSMMU_PMCG_IRQ_CTRLACK: m.pmcg_world_hook_irq_ctrlack(a); break;
    case pmcg::kSMMU_PMCG_IRQ_CFG0: m.pmcg_world_hook_irq_cfg0(a); break;
    case pmcg::kSMMU_PMCG_IRQ_CFG1: m.pmcg_world_hook_irq_cfg1(a); break;
    case pmcg::kSMMU_PMCG_IRQ_CFG2: m.pmcg_world_hook_irq_cfg2(a); break;
    case pmcg::kSMMU_PMCG_GMPAM: m.pmcg_world_hook_gmpam(a); break;
    default: break;
    }
}

// Makes new_ssd_ns the owner and sets the NS attribute for that world alone. The old values are
// read first, because the trace at the end depends on what really changed. The system is told on
// each call, changed or not.
void pmcg_irq_t::pmcg_change_world(bool new_ssd_ns, bool nsmsi) {
    pmcg_irq_t& q = *this;
    const bool old_ssd = q.ssd_ns, old_ns = q.ns_attribute[old_ssd];
    q.ssd_ns = new_ssd_ns;
    q.ns_attribute[q.ssd_ns] = nsmsi || q.ssd_ns;
    q.monitor.world_changed(q.ssd_ns, nsmsi);
    if (system) system->set_pmcg_world(index, q.ssd_ns);
    const bool new_ns = q.ns_attribute[q.ssd_ns];
    // Traced only if the attribute or the choice of label space differs. A move from Non-secure to
    // Secure with nsmsi set changes neither and stays silent.
    if ((old_ssd || old_ns) != (q.ssd_ns || new_ns) || old_ns != new_ns)
        q.trace_config();
}

void pmcg_irq_t::config_thunk(void* c, uint64_t, uint64_t) { static_cast<pmcg_irq_t*>(c)->trace_config(); }

void pmcg_irq_t::trace_config() const {
    // Tested first so that the fields are not gathered when nobody listens.
    if (!traces || !traces->irq_config.isActive()) return;
    const bool ns = ns_attribute[ssd_ns];
    traces->irq_config.fire(index, ssd_ns, irq_cfg0.get() & 0xFFFFFFFFFFFFCull, uint32_t(irq_cfg1.get()), msi,
                            irq_ctrl.get() & 1, uint8_t(irq_cfg2.get() & 0xF), ns, uint8_t((irq_cfg2.get() >> 4) & 3),
                            mpam ? uint32_t(gmpam.get() & 0xFFFFFF) : 0, ssd_ns || ns, (gmpam.get() >> 31) & 1,
                            in_flight);
}

void pmcg_irq_t::irq_ctrl_thunk(void* c, uint64_t old_value, uint64_t new_value) {
    static_cast<pmcg_irq_t*>(c)->irq_ctrl_changed(uint32_t(old_value), uint32_t(new_value));
}

// Handles a write to IRQ_CTRL. Raising IRQEN from 0 to 1 clears bit 0 of IRQ_STATUS, so a failure
// noted earlier is not carried into the new session.
void pmcg_irq_t::irq_ctrl_changed(uint32_t old_value, uint32_t new_value) {
    const bool changed = (old_value ^ new_value) & 1;
    if (!(old_value & 1) && (new_value & 1))
        irq_status.write(irq_status.get() & ~uint64_t(1));
    if (changed && traces && traces->irqen.isActive())
        traces->irqen.fire(index, ssd_ns, new_value & 1);
    // With interrupts in flight the acknowledgement waits, and interrupt_completed gives it after
    // the last one. Software that sees the acknowledgement of 0 may thus assume that no MSI is
    // outstanding.
    if (in_flight == 0)
        acknowledge_irqen();
    if (changed)
        trace_config();
}

void pmcg_irq_t::gmpam_written(void* c, uint64_t, uint64_t) {
    pmcg_irq_t& q = *static_cast<pmcg_irq_t*>(c);
    // The reset's own write to GMPAM arrives here too and must not start a countdown.
    if (q.idle_after_reset) return;
    // The new label takes effect after 1 to 10 reads, drawn from a generator that reset seeds
    // again, so runs repeat exactly.
    q.gmpam_countdown = pv::drand48Draw(q.countdown_state) % 10 + 1;
    q.trace_config();
}

// Each read counts down, and the last one clears bit 31: after a draw of 3, the third call does
// it. Calls with no countdown running change nothing but the idle flag.
void pmcg_irq_t::gmpam_read() {
    idle_after_reset = false;
    if (gmpam_countdown == 0 || --gmpam_countdown != 0) return;
    // An ordinary write would run gmpam_written and start another countdown.
    gmpam.set_silently(gmpam.get() & ~(uint64_t(1) << 31));  // no thunk sees the settling
    trace_config();
}

// Copies IRQEN into the acknowledgement register. If they agree it returns at once, which avoids a
// needless write and trace.
void pmcg_irq_t::acknowledge_irqen() {
    using ack = template_SMMU_PMCG_IRQ_CTRLACK_traits::IRQEN_traits;
    const uint32_t irqen = template_SMMU_PMCG_IRQ_CTRL_traits::IRQEN_traits::get(uint32_t(irq_ctrl.get()));
    if (ack::get(uint32_t(irq_ctrlack.get())) == irqen)
        return;
    irq_ctrlack.write(ack::set(uint32_t(irq_ctrlack.get()), irqen));
    if (traces && traces->irqen_ack.isActive())
        traces->irqen_ack.fire(index, ssd_ns, irq_ctrlack.get() & 1);
}

// Tries to send the overflow interrupt of counter n and says what became of it. IRQEN is tested
// before the counter's own enable bit, so with both clear the result names IRQEN.
interrupt_action_t pmcg_irq_t::raise(uint32_t n) {
    idle_after_reset = false;
    if (!template_SMMU_PMCG_IRQ_CTRL_traits::IRQEN_traits::get(uint32_t(irq_ctrl.get())))
        return interrupt_action_t::no_interrupt_by_irqen;
    if (!((inten >> n) & 1))
        return interrupt_action_t::no_interrupt_by_inten;
    pmcg_interrupt_request_t r;
    r.world = ssd_ns ? 1 : 0;
    r.pmcg = index;
    r.token = token;
    r.counter = n;
    r.address = irq_cfg0.get() & 0xFFFFFFFFFFFFCull;
    // An address of 0 stands for no MSI address; the request is passed on all the same, with the
    // flag clear.
    r.has_address = r.address != 0;
    r.data = uint32_t(irq_cfg1.get());
    r.sh = uint32_t(irq_cfg2.get() >> 4) & 3;
    r.memattr = uint32_t(irq_cfg2.get()) & 0xF;
    r.ns = ns_attribute[r.world];
    // With no system, or one that declines, the interrupt counts as merged and in_flight stays as
    // it was, since no completion is expected.
    if (!system || !system->raise_pmcg_interrupt(r)) {
        if (traces && traces->merging_interrupts.isActive())
            traces->merging_interrupts.fire(index, ssd_ns);
        return interrupt_action_t::interrupt_will_be_merged;
    }
    // The system must report completion after the call above has returned: interrupt_completed
    // ignores a completion that finds the count at 0.
    ++in_flight;
    return interrupt_action_t::interrupt_will_be_sent;
}

// Clears the interrupt side and cuts it off from interrupts sent earlier. The caller must apply
// the world from SCR afterwards, because this leaves the group Non-secure.
void pmcg_irq_t::reset() {
    // Requests carry the token, so a completion that belongs to the time before the reset no
    // longer matches and is ignored.
    ++token;
    idle_after_reset = true;
    if (system) system->drop_pmcg_interrupts(index);
    // Must be 0 before the writes below: clearing IRQ_CTRL runs its thunk, which lowers the
    // acknowledgement only with nothing in flight.
    in_flight = 0;
    countdown_state = 0x1234ABCD330Eull;
    gmpam_countdown = 0;
    inten = 0;
    for (register_storage_t* s : {&irq_ctrl, &irq_ctrlack, &irq_cfg0, &irq_cfg1, &irq_cfg2, &irq_status, &gmpam})
        s->write(s->get() & s->preserved());
    ns_attribute[0] = ns_attribute[1] = true;
    ssd_ns = true;
    monitor.reset();
}

// Gives the attribute and label for an MSI of the group in the stated world. Without MPAM the
// label field keeps its default.
pmu_irq_handler_if::route_t pmu_t::msi_mpam(uint32_t index, unsigned world) const {
    SMMU_ASSERT(index < count());
    const pmcg_irq_t& irq = pmcgs_[index]->irq;
    pmu_irq_handler_if::route_t r;
    r.attribute_non_secure = irq.ns_attribute[world & 1];
    // The labels are Non-secure ones when the world or the write's NS attribute is.
    r.non_secure = world != 0 || r.attribute_non_secure;
    if (irq.mpam) r.mpam = uint32_t(irq.gmpam.get() & 0xFFFFFF);
    return r;
}

// Takes the system's report that an interrupt has finished. The last one outstanding releases an
// IRQEN change that irq_ctrl_changed had to hold back, and outcome 1 is noted in bit 0 of
// IRQ_STATUS.
void pmu_t::interrupt_completed(uint32_t index, uint64_t token, unsigned outcome) {
    if (index >= count())
        return;
    pmcg_t& p = *pmcgs_[index];
    pmcg_irq_t& q = p.irq;
    // A completion after the count was forgotten finds nothing in flight: the count stays at 0.
    if (token != q.token || q.in_flight == 0)
        return;
    if (--q.in_flight == 0)
        q.acknowledge_irqen();
    if (outcome == 1)
        q.irq_status.write(q.irq_status.get() | 1);
}

// Drops the count of outstanding interrupts for one group or, with kAll, for all, and acknowledges
// IRQEN where that was waiting. Groups untouched since their reset are skipped, and an index out
// of range is ignored.
void pmu_t::forget_interrupts_in_flight(uint32_t index) {
    if (index != kAll && index >= count())
        return;
    for (uint32_t i = index == kAll ? 0 : index; i < (index == kAll ? count() : index + 1); ++i) {
        pmcg_t& p = *pmcgs_[i];
        if (p.irq.idle_after_reset)
            continue;
        p.irq.in_flight = 0;
        p.irq.acknowledge_irqen();
    }
}

// ---- active counters, counting and capture ----
void pmcg_t::collect_active_counters(pmcg_traces_t* traces, std::vector<pmu_active_entry_t> out[2]) const {
    // Works out which StreamIDs each enabled counter accepts, per world: out[0] is Secure and
    // out[1] Non-secure. Both lists are cleared first, so a disabled group yields two empty ones.
    // A counter may appear in both.
    const pmcg_t& p = *this;
    out[0].clear();
    out[1].clear();
    if (!template_SMMU_PMCG_CR_traits::E_traits::get(uint32_t(p.cr.get())) || !p.cnten || !p.counters)
        return;
    const bool ns_ok = p.auth[1] || p.auth[3];
    // Secure counting needs SCR bit 0, a Secure authentication signal and Non-secure permission as
    // well. A group without Secure state has SCR at 0 and so fails here.
    const bool s_ok = (p.scr.get() & 1) && (p.auth[0] || p.auth[2]) && ns_ok;
    const bool sft = (p.cfgr.get() >> 23) & 1;
    const streamid_span_t* span[2] = {&p.s_span, &p.ns_span};
    const bool permitted[2] = {s_ok, ns_ok};
    for (uint32_t n = 0; n < p.counters; ++n) {
        if (!((p.cnten >> n) & 1))
            continue;
        const uint32_t event = uint32_t(p.evtyper[n].get() & 0xFFFF);
        switch (p.kind[n]) {
        case 0:
            if (traces && traces->unsupported_event.isActive())
                traces->unsupported_event.fire(p.index, n, event);
            break;
        case 2:
            // An event without a StreamID is not filtered: its entry spans the full 32-bit range
            // in each permitted world.
            for (unsigned w = 0; w < 2; ++w)
                if (permitted[w]) out[w].push_back({0, 0xFFFFFFFFu, event, n});
            break;
        default: {
            // With a shared filter the world, span bit and match value come from counter 0, while
            // the event is still the counter's own.
            const uint32_t filter = uint32_t(p.evtyper[sft ? 0 : n].get());
            const uint32_t s = uint32_t(p.smr[sft ? 0 : n].get());
            const bool span_bit = (filter >> 29) & 1;
            // All ones in span mode means any StreamID, and then the world bit is not consulted:
            // the counter is entered for both worlds, as far as permitted.
            if (span_bit && (s & p.streamid_ones) == p.streamid_ones) {
                for (unsigned w = 0; w < 2; ++w) {
                    if (!permitted[w]) continue;
                    const uint32_t first = span[w]->base, last = span[w]->base | span[w]->mask();
                    // A range that would run backwards is stored as 1..0, which no StreamID can
                    // fall into. The entry remains, so the group still counts as active.
                    out[w].push_back(last < first ? pmu_active_entry_t{1, 0, event, n}
                                                  : pmu_active_entry_t{first, last, event, n});
                }
                break;
            }
            const unsigned w = (filter >> 30) & 1 ? 0 : 1;
            if (!permitted[w])
                break;
            const uint32_t m = span[w]->mask();
            // StreamID bits beyond the group's span are ignored and replaced by its base.
            const uint32_t v = (s & m) | span[w]->base;
            if (!span_bit) {
                out[w].push_back({v, v, event, n});
            } else {
                // In span mode the trailing ones of the match value and the 0 above them are
                // wildcards. For 0x27, s ^ (s + 1) is 0x0F, so with base 0 the range is
                // 0x20..0x2F; for 0x10 it is 0x10..0x11.
                const uint32_t t = m & (s ^ (s + 1));
                const uint32_t first = v & ~t, last = v | t;
                out[w].push_back(first > last ? pmu_active_entry_t{1, 0, event, n}
                                              : pmu_active_entry_t{first, last, event, n});
            }
            break;
        }
        }
    }
}

// Rebuilds one group's lists, or all with kAll, and passes on what changed. It has to run after
// any change to the enables, filters, world or authentication, as trigger looks at nothing but
// these lists.
void pmu_t::update_active_counters(uint32_t index) {
    if (building_)
        return;
    if (index == kAll) {
        for (uint32_t i = 0; i < count(); ++i) update_active_counters(i);
        return;
    }
    SMMU_ASSERT(index < count());
    pmcg_t& p = *pmcgs_[index];
    p.collect_active_counters(traces_, scratch_);
    const bool was_active = !lists_[index][0].empty() || !lists_[index][1].empty();
    bool changed[2];
    for (unsigned w = 0; w < 2; ++w) {
        changed[w] = scratch_[w] != lists_[index][w];
        // Swapping leaves the old list in scratch_, where the next collection clears it and can
        // reuse its memory.
        if (changed[w]) lists_[index][w].swap(scratch_[w]);
    }
    if (traces_) {
        if (lists_[index][0].empty() && lists_[index][1].empty()) {
            if (was_active && traces_->all_inactive.isActive()) traces_->all_inactive.fire(index);
        } else if (traces_->active_counter.isActive()) {
            for (unsigned w = 0; w < 2; ++w)
                for (const pmu_active_entry_t& e : lists_[index][w])
                    traces_->active_counter.fire(index, e.counter, w == 1, e.first, e.last, e.event,
                                                 p.evcntr[e.counter].get());
        }
    }
    // A listener of the traces above still reads the masks of before.
    const uint64_t bit = uint64_t(1) << index;
    // A bit is set while the group has an entry for that world, so callers can skip an idle group
    // with one test.
    for (unsigned w = 0; w < 2; ++w)
        active_[w] = lists_[index][w].empty() ? active_[w] & ~bit : active_[w] | bit;
    // Told on each update, even if nothing differs; the last two arguments say which world's list
    // changed.
    if (system_)
        system_->pmcg_activity_changed(index, !lists_[index][0].empty(), !lists_[index][1].empty(), changed[0],
                                       changed[1]);
}

// Counts one event in each counter whose entry fits. Several counters may watch the same event, so
// the walk does not stop at the first match. The world must be 0 or 1.
void pmu_t::trigger(unsigned world, uint32_t index, uint32_t event, uint32_t streamid) {
    SMMU_ASSERT(index < count());
    SMMU_ASSERT(world < 2);
    pmcg_t& p = *pmcgs_[index];
    const bool traced = traces_ && traces_->trigger.isActive();
    // Counting never changes the list, so it is walked in place.
    for (const pmu_active_entry_t& e : lists_[index][world]) {
        if (e.event != event || streamid < e.first || streamid > e.last)
            continue;
        if (traced) traces_->trigger.fire(index, e.counter, event, world == 1, streamid);
        p.count_event(e.counter);
    }
}


// Handles counter n wrapping round: sets its overflow bit, captures if asked to, then tries the
// interrupt. The bit is set before the interrupt is raised, so that a handler finds the cause
// already recorded.
void pmcg_t::count_overflow(uint32_t n) {
    pmcg_t& p = *this;
    pmcg_traces_t* traces = irq.traces;
    const uint64_t ovs = p.ovs;
    // Kept for the trace, which tells a new overflow from one that software had not yet cleared.
    const bool already = (ovs >> n) & 1;
    p.ovs |= uint64_t(1) << n;
    pmcg_notify_register_changed(0xCC0, ovs, p.ovs, "SMMU_PMCG_OVSSET0");
    pmcg_notify_register_changed(0xC80, ovs, p.ovs, "SMMU_PMCG_OVSCLR0");
    const bool ovfcap = (p.evtyper[n].get() >> 31) & 1;
    if (ovfcap)
        capture(1);
    const interrupt_action_t action = p.irq.raise(n);
    if (traces && traces->counter_overflowed.isActive())
        traces->counter_overflowed.fire(p.index, p.ssd_ns(), n, already, ovfcap,
                                        action == interrupt_action_t::interrupt_will_be_merged ||
                                            action == interrupt_action_t::interrupt_will_be_sent,
                                        uint32_t(action));
}

// Copies all implemented counters to their shadow registers; reason 1 is an overflow and 2 a
// request through capture_imp_def. Without the capture feature the shadow registers are
// write-protected, so the copy has no effect.
void pmcg_t::capture(unsigned reason) {
    pmcg_t& p = *this;
    pmcg_traces_t* traces = irq.traces;
    if (traces && traces->capture.isActive())
        traces->capture.fire(p.index, reason);
    for (uint32_t n = 0; n < p.counters; ++n) {
        const uint64_t old = p.svr[n].get();
        p.svr[n].write(p.evcntr[n].get());
        pmcg_notify_register_changed(0x600 + n * p.stride(), old, p.svr[n].get(), "SMMU_PMCG_SVR", int(n));
    }
}

void pmu_t::capture_imp_def(uint32_t index) {
    if (index < count()) pmcgs_[index]->capture(2);
}

// Collects the events that some counter in any group would count for this StreamID, as a bit set:
// events 1 and 2 give 0x6. Events from 8 up are left out.
uint64_t pmu_t::events_of_interest(unsigned world, uint32_t streamid) const {
    uint64_t set = 0;
    for (const auto& lists : lists_)
        for (const pmu_active_entry_t& e : lists[world & 1])
            if (e.event < 8 && e.first <= streamid && streamid <= e.last) set |= uint64_t(1) << e.event;
    return set;
}

// Both ends of each range are inclusive, so touching a single byte of a group's page is an
// overlap.
bool pmu_t::overlaps_pmcg_pages(uint64_t first, uint64_t last) const {
    for (const auto& p : pmcgs_) {
        if (p->page0_first <= p->page0_last && first <= p->page0_last && p->page0_first <= last) return true;
        if (p->has_page1() && first <= p->page1_last && p->page1_first <= last) return true;
    }
    return false;
}

void pmu_t::check_register_file_size(std::ostream& os, uint64_t size) const {
    bool any = false;
    for (uint32_t n = 0; n < count(); ++n) {
        const pmcg_t& p = *pmcgs_[n];
        const uint64_t pages[2][2] = {{p.page0_first, p.page0_last}, {p.page1_first, p.page1_last}};
        for (unsigned g = 0; g < 2; ++g) {
            // Skips a page that does not exist, shown by first above last, and one whose last byte
            // lies inside the file. For a size of 0x43000, a page ending at 0x42FFF still fits. A
            // size of 0 holds nothing, so every page is listed.
            if (pages[g][0] > pages[g][1] || (size != 0 && pages[g][1] < size))
                continue;
            // The introduction is held back until the first offending page, so a fitting
            // configuration prints nothing.
            if (!any)
                os << "The parameter size_of_register_file is " << size << ", however one or more\n"
                   << "Performance Monitor Counter Groups have registers that lie outside this size:-\n";
            any = true;
            os << "    PMCG" << n << " page " << g << " [";
            print_hex64(os, {pages[g][0]}) << ", ";
            print_hex64(os, {pages[g][1]}) << "]\n";
        }
    }
    if (any)
        os << "This suggests that either the size_of_register_file parameter is incorrect\n"
           << "or the configuration of the Performance Monitor Unit is incorrect.\n";
}

// ---- register-change notifications ----
namespace {

// The table row of a named register at a page offset, or null.
const register_row_t* row_at(uint32_t offset) {
    const register_table_t& t = pmcg::table();
    for (std::size_t r = 0; r < t.count; ++r)
        if (t.rows[r].key == offset) return &t.rows[r];
    return nullptr;
}

} // namespace

void pmcg_t::pmcg_register_data_changed_thunk(void* c, uint64_t old_value, uint64_t new_value) {
    const notify_binding_t& b = *static_cast<notify_binding_t*>(c);
    // The binding carries just the offset; the name is looked up on each change and is empty if
    // the table has no such row.
    const register_row_t* r = row_at(b.offset);
    b.pmcg->pmcg_notify_register_changed(b.offset, old_value, new_value, r ? r->name : "");
}

void pmcg_t::pmcg_irq_cfg0_data_changed_thunk(void* c, uint64_t old_value, uint64_t new_value) {
    const notify_binding_t& b = *static_cast<notify_binding_t*>(c);
    b.pmcg->pmcg_notify_register_changed(0xE58, old_value, new_value, "SMMU_PMCG_IRQ_CFG0");
}

// Sends one change to the listener, which must be set. Equal values are dropped, as are counters
// beyond the group's count, which lets reset run over all 64 slots. Counter 3 of "TBU0" is
// reported as TBU0_SMMU_PMCG_EVCNTR3.
void pmcg_t::tell_listener(uint32_t offset, uint64_t old_value, uint64_t new_value, const char* name,
                           int counter) const {
    const pmcg_t& p = *this;
    if (old_value == new_value || (counter >= 0 && uint32_t(counter) >= p.counters))
        return;
    std::string full = p.prefix + name;
    if (counter >= 0) full += std::to_string(counter);
    listener->pmcg_register_changed(p.index, kPmcgCodeBase + offset, new_value, full);
}

} // namespace smmuv3
