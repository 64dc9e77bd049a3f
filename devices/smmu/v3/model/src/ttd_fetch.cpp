/*
 * Performs a single translation table descriptor read with its tracing, and completes the result
 * of a walk that has succeeded. The read goes through the fetch_ttd of the interface passed in,
 * with a start event and an optional monitor call before it and result and decode events after it.
 * The decode feeds the trace events alone; the caller gets raw bytes and a status. Completing a
 * result applies the execute and PAN restrictions and resolves memory attributes, in an order that
 * the permission rules depend on.
 */
#include "smmuv3/ttd_fetch.h"

#include "smmuv3/model_support.h"

namespace smmuv3 {

void ttd_fetch_if::register_trace_sources(mfw::ComponentTrace* trace) {
    if (trace)
        traces->register_trace_sources(*trace);
    else
        traces->define_fields();  // no trace set: the sources stay without an owner
}

namespace {
uint64_t swapped(uint64_t v) { return __builtin_bswap64(v); }

uint64_t value_of(const uint8_t (&d)[8]) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | d[i];
    return v;
}

} // namespace

// A poisoned read can return OK, so the caller must test annotations.poisoned as well as the
// result. The bytes in data stay in memory order; only the local value is swapped for a big-endian
// walk.
pv::Tx_Result fetch_descriptor(ttd_fetch_if& fetch, const walk_read_t& w, const structure_access_tag_t& tag,
                               const pv::TransactionAttributes& attributes, uint64_t pa, const uint32_t (&detail)[2],
                               uint8_t (&data)[8], read_annotations_t& annotations) {
    walk_trace_t& t = *fetch.traces;
    const uint32_t stage = tag.kind() == structure_access_tag_t::stage1_table ? 1 : 2;
    const uint32_t level = tag.level();
    const uint64_t st = tag.streamtag;
    const uint32_t word = attributes.attributeWord;
    const uint32_t sid = uint32_t(st >> 24), ssid = trace_substreamid(st);
    const uint32_t tgsl = ttb_grain_stage_and_level(w.ttb1, w.granule, stage, level);
    const bool ssd_ns = st >> 63, ns = (word >> 11) & 1;
    const uint8_t desckind = uint8_t(tag.regime());
    // ns (bit 11) is also the middle bit of the protection field in 12:10. With bits 11 and 10 set
    // and bit 12 clear, aprot is 3, which the trace names DNP.
    const uint8_t inner = word & 0xF, outer = (word >> 4) & 0xF, aprot = (word >> 10) & 7, adomain = (word >> 8) & 3;

    if (trace_event_is_active(t.start_ptw_read))
        t.start_ptw_read.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind, inner, outer,
                              aprot, adomain, detail[1]);
    if (fetch.about_to_walk_monitor) {
        about_to_walk_t r;
        r.stage = int32_t(stage);
        r.regime = w.regime;
        r.vmid = w.vmid;
        r.asid = w.asid;
        // All ones marks an input address that does not apply, such as the stage-1 input of a
        // stage-2 walk that is not nested.
        r.stage1_input = stage == 1 ? w.input_address : (w.nested ? w.stage1_input : ~uint64_t(0));
        r.stage2_input = stage == 1 ? ~uint64_t(0) : w.input_address;
        r.mpam = detail[1];
        fetch.about_to_walk_monitor->about_to_walk(attributes, pa, r);
    }
    const pv::Tx_Result result = fetch.fetch_ttd(tag, attributes, pa, detail, data, annotations);
    // After a failed or poisoned read the caller and the ptw_read event see 0xfa in each byte, not
    // whatever the fetch left behind.
    const bool good = result == pv::Tx_Result::OK && annotations.poisoned == 0;
    if (!good)
        for (uint8_t& b : data)
            b = 0xfa;
    uint64_t v = value_of(data);
    if (tag.big_endian_walk())
        v = swapped(v);
    if (trace_event_is_active(t.ptw_read)) {
        uint8_t abort = 0;
        // Poison is tested after the two named aborts, so a poisoned read that also returned ABORT
        // is traced as 2, not 4.
        if (!good)
            abort = result == pv::Tx_Result::EXCLUSIVEABORT ? 1 : result == pv::Tx_Result::ABORT ? 2
                                                             : annotations.poisoned   ? 4
                                                                                      : 3;
        t.ptw_read.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind, inner, outer, aprot,
                        adomain, abort, v);
    }
    if (!good)
        return result;
    const uint64_t address = descriptor_address(v, w.granule);
    switch (classify_descriptor(level, v)) {
    case descriptor_kind_t::table:
        if (stage == 1 && trace_event_is_active(t.st1_table))
            t.st1_table.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind, (v >> 63) & 1,
                             uint8_t((v >> 61) & 3), (v >> 60) & 1, (v >> 59) & 1, address);
        else if (stage == 2 && trace_event_is_active(t.st2_table))
            t.st2_table.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind,
                             uint8_t((v >> 61) & 3), (v >> 60) & 1, (v >> 59) & 1, address);
        break;
    case descriptor_kind_t::leaf: {
        // At level 3 bit 16 belongs to the output address, so nT is taken from blocks only.
        const bool nt = level < 3 && ((v >> 16) & 1);
        const uint8_t sh = (v >> 8) & 3;
        if (stage == 1 && trace_event_is_active(t.st1_leaf))
            t.st1_leaf.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind, (v >> 54) & 1,
                            (v >> 53) & 1, (v >> 52) & 1, (v >> 11) & 1, (v >> 10) & 1, sh, (v >> 51) & 1,
                            uint8_t((v >> 6) & 3), (v >> 5) & 1, uint8_t((v >> 2) & 7), address, nt, trace_pbha(v, w.hwu));
        else if (stage == 2 && trace_event_is_active(t.st2_leaf))
            t.st2_leaf.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind,
                            uint8_t((v >> 53) & 3), (v >> 52) & 1, (v >> 10) & 1, sh, (v >> 51) & 1,
                            uint8_t((v >> 6) & 3), trace_memattr(v, w.fwb), address, nt, trace_pbha(v, w.hwu));
        break;
    }
    case descriptor_kind_t::invalid:
        if (stage == 1 && trace_event_is_active(t.st1_invalid))
            t.st1_invalid.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind);
        else if (stage == 2 && trace_event_is_active(t.st2_invalid))
            t.st2_invalid.fire(tag.trans_id, sid, ssid, tgsl, pa, w.input_address, ssd_ns, ns, desckind);
        break;
    }
    return result;
}

void finalise_walk_result(uint32_t kind, SMMU::walk_result_t& r, uint64_t cd0, uint64_t cd3, bool fwb,
                          SMMU::MemoryAttributeImpDef& hook) {
    uint8_t& flags = r.permissions.flags;
    uint8_t& denied = r.permissions.denied;
    const bool wxn = (cd0 >> 36) & 1, uwxn = (cd0 >> 37) & 1, pan = (cd0 >> 40) & 1;
    const uint64_t mair0 = cd3 & 0xFFFFFFFFull, mair1 = cd3 >> 32;
    // At each privilege where write is allowed, execute is denied.
    auto apply_wxn = [&] {
        if (!wxn)
            return;
        // The low nibble of denied is for unprivileged access and the high one for privileged,
        // with read, write and execute in bits 0 to 2 of each. Shifting the inverted mask left by
        // one turns an allowed write into a denied execute: 0x20 becomes 0x24.
        denied = uint8_t(denied | ((uint8_t(~denied) << 1) & 0x44));
        // Without kStage1Format64, a write allowed at either privilege denies execute at both.
        if (!(flags & SMMU::access_permissions_t::kStage1Format64) && (denied & 0x22) != 0x22)
            denied |= 0x44;
    };
    r.apply_contiguous_size();
    if (kind == SMMU::ptid::stage2_only || kind == SMMU::ptid::s_ns_stage2_only || kind == SMMU::ptid::s_s_stage2_only) {
        SMMU::bake_memory_attributes(r.attributes, hook, fwb);
        flags |= 0x30;
        return;
    }
    if (kind == SMMU::ptid::hyp || kind == SMMU::ptid::s_hyp) {
        flags |= 0x30;
        if (wxn && (denied & 0x22) != 0x22)
            denied |= 0x44;
        SMMU::bake_stage1_memory_attributes(r.attributes, mair0, mair1, hook);
        return;
    }
    if (kind == SMMU::ptid::el3) {
        flags |= 0x30;
        apply_wxn();
        SMMU::bake_stage1_memory_attributes(r.attributes, mair0, mair1, hook);
        return;
    }
    flags |= 0x10;
    apply_wxn();
    flags |= 0x20;
    // Unprivileged write (bit 1 clear) takes away privileged execute (bit 6).
    if (uwxn && !(denied & 0x02))
        denied |= 0x40;
    SMMU::resolve_short_attributes(r.attributes, true, hook);
    SMMU::bake_stage1_memory_attributes(r.attributes, mair0, mair1, hook);
    // PAN must stay after the WXN step, which reads the write bits set here. With denied at 0 and
    // kStage1Format64 set, WXN gives 0x44 and PAN then 0x74. The other way round, PAN's 0x30 would
    // hide the privileged write and the result would be 0x34, with privileged execute still
    // allowed.
    if (pan && !(flags & SMMU::access_permissions_t::kStage2) && !(flags & SMMU::access_permissions_t::kSinglePrivilege) &&
        (denied & 3) != 3)
        denied |= 0x30;
}

} // namespace smmuv3
