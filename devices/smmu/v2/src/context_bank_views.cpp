// The registers of a context bank as the shared table walker asks for them.
#include "smmu/assert.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/support.h"

namespace SMMU {

namespace {
inline uint64_t bit_of(uint64_t v, unsigned n) { return (v >> n) & 1; }
}  // namespace

// The registers are read afresh on every call, so a write to CBAR, CBA2R, SCTLR or the MAIRs takes
// effect at the next bake. The bank must have been configured first: both its container and the
// memory attributes are dereferenced.
int context_bank_t::fully_bake(access_permissions_t& permissions, packed_memory_attributes_t& attributes) {
    SMMU_ASSERT(banks_ && env_->memory_attributes);
    bake_facts_t facts;
    facts.cbar = uint32_t(cbar.get());
    facts.cba2r = uint32_t(cba2r.get());
    facts.sctlr = uint32_t(sctlr.get());
    facts.prrr_mair0 = uint32_t(prrr_mair0.get());
    facts.nmrr_mair1 = uint32_t(nmrr_mair1.get());
    facts.non_secure = is_non_secure();
    return bake_permissions_and_attributes(facts, permissions, attributes, *env_->memory_attributes,
                                           banks_->bake_context);
}

// A 64-bit bank's view joins two registers: TTBCR loses bits 6 and 15 and has bit 31 forced to
// one, and TTBCR2 bits 2:0, 4, 5 and 6 land 32 places higher. TTBCR2 bit 3 is dropped. With TTBCR
// zero and TTBCR2 0x15 the result is 0x1580000000.
uint64_t context_bank_t::stage1_ttbcr() {
    const uint64_t t = ttbcr.get();
    if (!rw64())
        return t;
    const uint64_t t2 = ttbcr2.get();
    return (t & 0x7FFFFFFF & ~uint64_t(0x8040)) | (uint64_t(1) << 31) | ((t2 & 7) << 32) | (bit_of(t2, 4) << 36) |
           (bit_of(t2, 5) << 37) | (bit_of(t2, 6) << 38);
}

bool context_bank_t::stage1_nscfg0() { return bit_of(rw64() ? ttbcr2.get() : ttbcr.get(), 14); }
bool context_bank_t::stage1_nscfg1() { return bit_of(rw64() ? ttbcr2.get() : ttbcr.get(), 30); }

// A TYPE 0 bank answers from its own TTBCR and a nested one from the bank its CBAR names. Zero
// comes back when that number is out of range.
uint64_t context_bank_t::stage2_ttbcr() {
    SMMU_ASSERT(type() == 0 || type() == 3);
    const context_bank_t* s2 = stage2_bank();
    return s2 ? s2->ttbcr.get() : 0;
}

// The base comes from the stage-2 bank but the VMID from this bank's own CBAR, placed at bit 48. A
// TTBR0 of 0x80001000 with a CBAR low byte of 0x2A gives 0x002A000080001000.
uint64_t context_bank_t::stage2_vttbr() {
    SMMU_ASSERT(type() == 0 || type() == 3);
    const context_bank_t* s2 = stage2_bank();
    const uint64_t base = s2 ? (s2->ttbr0.get() & 0x0000FFFFFFFFFFF8) : 0;
    return base | ((cbar.get() & 0xFF) << 48);
}

// SCTLR bits 4 and 9 move to bits 25 and 19, where an HSCTLR keeps EE and WXN. A nested bank takes
// them from its stage-2 bank, a hypervisor bank from itself.
uint64_t context_bank_t::hyp_control() {
    const context_bank_t* from = nullptr;
    if (type() == 0 || type() == 3)
        from = stage2_bank();
    else if (type() == 1 && bit_of(cbar.get(), 10) && (is_non_secure() || (cba2r.get() & 3) != 3))
        from = this;
    else
        SMMU_ASSERT(!"a stage-2 or hypervisor control of a bank that has none");
    if (!from)
        return 0;
    const uint64_t c = from->sctlr.get();
    return (bit_of(c, 4) << 25) | (bit_of(c, 9) << 19);
}

// SCTLR bit 0 stays at bit 0 and bit 13 moves to bit 2, so an SCTLR of 0x2001 gives 5. A bank
// without a stage 2 gives zero, which reads as stage 2 off.
uint32_t context_bank_t::stage2_enables() {
    if (type() != 0 && type() != 3)
        return 0;
    const context_bank_t* s2 = stage2_bank();
    if (!s2)
        return 0;  // CBNDX names no bank: no stage 2 to walk
    const uint64_t c = s2->sctlr.get();
    return uint32_t(bit_of(c, 0) | (bit_of(c, 13) << 2));
}

uint32_t context_bank_t::stage2_vmid() {
    if (!is_non_secure() || (type() == 1 && bit_of(cbar.get(), 10)))
        return 0;
    return uint32_t(cbar.get() & 0xFF);
}

// True means `o` was filled in; on false it is left as it was. TYPE 1 takes its override from
// CBAR, and a nested bank has one only while its stage-2 bank's SCTLR bit 0 is clear.
bool context_bank_t::walk_read_override(attribute_override_t& o) const {
    if (!banks_ || !env_)
        return false;
    const uint32_t t = type();
    if (t == 1) {
        o = stage2_bypass_override(env_->attribute_policy, uint32_t(cbar.get()), is_non_secure());
        return true;
    }
    const context_bank_t* s2 = t == 3 ? stage2_bank() : nullptr;
    if (!s2 || (s2->sctlr.get() & 1u))
        return false;
    // That SCTLR read as a stage-2 bank's: only its attribute fields count.
    o = stage2_mmu_off_override(env_->attribute_policy, uint32_t((s2->sctlr.get() & 0x0FEFE1F9) | 0x6));
    return true;
}

// Returns 2 when there is no override to apply: TYPE 2, no environment, or a nested bank naming no
// stage-2 bank. Unlike walk_read_override, this does not look at the stage-2 enable bit, and it
// also answers for TYPE 0 from the bank's own SCTLR.
int context_bank_t::stage2_bypass_attributes(uint32_t& word, bool is_read) const {
    const uint32_t t = type();
    const context_bank_t* s2 = t == 1 ? nullptr : stage2_bank();
    if (t == 2 || !env_ || (t != 1 && !s2))
        return 2;
    // The SCTLR mask and the forced 0x6 match the fixed bits that configure_registers gives a
    // stage-2-only bank, so a stage-1-capable bank named as stage 2 is read by the same layout.
    const attribute_override_t o =
        t == 1 ? stage2_bypass_override(env_->attribute_policy, uint32_t(cbar.get()), is_non_secure())
               : stage2_mmu_off_override(env_->attribute_policy, uint32_t((s2->sctlr.get() & 0x0FEFE1F9) | 0x6));
    uint32_t report = 0;
    return o.apply(word, is_read, report);
}

// The nested case follows the format of the named bank, which may differ from this one's, and
// falls back to its own when CBNDX names none.
bool context_bank_t::stage2_rw64() {
    SMMU_ASSERT(type() != 2);
    if (type() == 3) {
        const context_bank_t* s2 = stage2_bank();
        return s2 ? s2->rw64() : rw64();
    }
    return rw64();
}

uint64_t context_bank_t::hyp_tcr() {
    if (!rw64())
        return (ttbcr.get() & 0x3F07) | 0x80000000;
    return el3_tcr();
}

bool context_bank_t::hyp_nscfg0() { return bit_of(rw64() ? ttbcr2.get() : ttbcr.get(), 14); }

bool context_bank_t::el3_nscfg0() { return bit_of(ttbcr2.get(), 14); }

// Rebuilds a TCR_EL3 layout: bits 31 and 23 are forced to one, TTBCR2 bits 2:0 go to 18:16 and bit
// 5 to 20, and TTBCR keeps bits 14:8 and 5:0. TTBCR 0x3519 with TTBCR2 0x22 gives 0x80923519.
uint64_t context_bank_t::el3_tcr() {
    const uint64_t t = ttbcr.get(), t2 = ttbcr2.get();
    return 0x80800000 | ((t2 & 7) << 16) | (bit_of(t2, 5) << 20) | (t & 0x4000) | (t & 0x3000) | (t & 0xC00) |
           (t & 0x300) | (t & 0x3F);
}

int context_bank_t::report_bad_contiguous_bit(table_walk_t& walk, bool inconsistent, bool out_of_range,
                                              uint64_t mask, uint64_t* output, uint32_t log2_region, bool too_high) {
    const uint64_t input = walk.input_address;
    const uint16_t stage_and_level = uint16_t((walk.level & 0xFF) | ((uint32_t(walk.stage) & 0xFF) << 8));
    const uint64_t out = output ? *output : 0;
    // Fired before any trimming below, so the event carries the mask and region size as the walker
    // passed them.
    if ((inconsistent || out_of_range) && banks_)
        banks_->error_contiguous_bit_is_bad.fire(stage_and_level, inconsistent, out_of_range, mask, out, log2_region,
                                                 too_high, input, (out & ~mask) | (input & mask));
    // Version 7 ignores `too_high` in its result and merges the address with the untrimmed mask.
    // Bits under the mask come from the input: output 0x80000000, mask 0xFFFF and input 0x12345678
    // give 0x80005678.
    if (env_ && env_->version == 7) {
        if (output)
            *output = (out & ~mask) | (input & mask);
        return (inconsistent || out_of_range) ? 0 : int(log2_region);
    }
    // A 16 GiB region is returned as 1 GiB. The address mask is cut separately, to 34 bits when
    // `wide` and to 30 otherwise; a nested bank is wide only with both stages enabled.
    if (log2_region == 34) {
        log2_region = 30;
        bool wide;
        if (walk.regime == 0 || walk.regime == 2) {
            wide = false;
        } else if (type() != 3) {
            wide = true;
        } else {
            const context_bank_t* s2 = stage2_bank();
            wide = s2 && bit_of(s2->sctlr.get(), 0) && bit_of(sctlr.get(), 0);
        }
        mask &= wide ? 0x3FFFFFFFFull : 0x3FFFFFFFull;
    }
    if (output)
        *output = (out & ~mask) | (input & mask);
    return (inconsistent || out_of_range || too_high) ? 0 : int(log2_region);
}

int context_bank_t::report_txsz_boundary_crossing(table_walk_t& walk, const address_ranges_t& ranges,
                                                  const memory_attributes_t&, uint64_t allowed_lo,
                                                  uint64_t allowed_hi) {
    if (banks_) {
        const uint16_t stage_and_level = uint16_t((walk.level & 0xFF) | ((uint32_t(walk.stage) & 0xFF) << 8));
        // With no walk result the usable range is given as 1 to 0, which is empty, rather than as
        // a range starting at address zero.
        const uint64_t lo = walk.result ? walk.result->usable_lo : 1, hi = walk.result ? walk.result->usable_hi : 0;
        banks_->error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary.fire(
            uint8_t(index_), stage_and_level, allowed_lo, allowed_hi, lo, hi, ranges.input_lo, ranges.input_hi);
    }
    return 0;
}

ACE::adomain_t context_bank_t::page_walk_attributes() {
    MemoryAttributeImpDef* m = env_ ? env_->memory_attributes : nullptr;
    return m ? ACE::adomain_t(m->reserved_sh_shareability() & 3) : ACE::NonShareable;
}

bool context_bank_t::decide_sl0_t0sz_incompatible(int32_t& sl0, int32_t& t0sz) {
    return env_ && env_->imp_def ? env_->imp_def->stage2_unpredictable_choice(sl0, t0sz) : true;
}

bool context_bank_t::decide_sl0_reserved(int32_t& sl0) {
    return env_ && env_->imp_def ? env_->imp_def->stage2_unpredictable_choice(sl0) : true;
}

bool context_bank_t::decide_s_t0sz_disagree(int32_t& t0sz, bool s, uint64_t vtcr) {
    return env_ && env_->imp_def ? env_->imp_def->stage2_unpredictable_choice(t0sz, s, vtcr) : true;
}

// With no implementation to ask, this answers false, whereas the three choices above answer true.
bool context_bank_t::decide_vttbr_low_bits(uint64_t vttbr, uint32_t bits, uint32_t low) {
    return env_ && env_->imp_def ? env_->imp_def->stage2_unpredictable_choice(vttbr, bits, low) : false;
}

walk_interfaces_t context_bank_t::walk_interfaces() {
    walk_interfaces_t w;
    w.features = this;
    switch (type()) {
    case 3: {
        // Stage 2 is the named bank's own view (its AFFD, its VTTBR and VMID). A bank software
        // marked otherwise would refuse its stage-2 operations, so the nested bank's own view,
        // which answers from that bank's registers, stands in for it. No EL3 regime behind it.
        context_bank_t* s2 = const_cast<context_bank_t*>(stage2_bank());
        w.stage1 = this;
        w.stage2 = s2 && s2->type() == 0 ? s2 : this;
        w.hyp = this;
        break;
    }
    case 1:
    case 2:
        w.stage1 = this;
        w.stage2 = this;
        // The hypervisor test comes first and already excludes monitor banks, so those reach the
        // second branch. That branch needs only a secure 64-bit bank, with or without MONC.
        if (is_hypervisor_context())
            w.hyp = this;
        else if (rw64() && !is_non_secure())
            w.el3 = this;
        break;
    default:  // TYPE 0: stage 2 only
        w.stage2 = this;
        w.hyp = this;
        break;
    }
    return w;
}

}  // namespace SMMU
