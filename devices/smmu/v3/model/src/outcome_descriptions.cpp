#include "smmuv3/outcome_descriptions.h"

#include "smmu/assert.h"
#include "smmu/page_table_identifier.h"
#include "smmuv3/transaction.h"

namespace smmuv3 {

namespace {
bool top_bits_all(uint32_t address, unsigned n, bool ones) {
    if (n == 0)
        return true;
    const uint32_t top = address >> (32 - n);
    return ones ? top == (uint32_t(1) << n) - 1 : top == 0;
}
} // namespace

int32_t select_ttb(uint64_t address, uint64_t cd0) {
    if ((cd0 >> 41) & 1)
        return int32_t((address >> 55) & 1);
    if (address > 0xFFFFFFFFull)
        return -1;
    const uint32_t a = uint32_t(address);
    const unsigned t0 = unsigned(cd0 & 7), t1 = unsigned((cd0 >> 16) & 7);
    if (t0 == 0 || top_bits_all(a, t0, false))
        return (t0 == 0 && t1 != 0 && top_bits_all(a, t1, true)) ? 1 : 0;
    if (t1 != 0)
        return top_bits_all(a, t1, true) ? 1 : -1;
    return 1;
}

identifier_description_t describe_identifier(uint64_t id, const uint64_t* cd, uint64_t address, bool e2h,
                                             bool sel2) {
    identifier_description_t d;
    const uint32_t kind = SMMU::ptid::kind_of(id);
    if (id == ~uint64_t(0) || kind == 0)
        return d;
    if (kind == 3 || kind == 8 || kind == 12 || kind == 18)
        d.asid = SMMU::ptid::asid_of(id);
    if ((kind >= 4 && kind <= 8) || (sel2 && kind >= 13 && kind <= 18))
        d.vmid = SMMU::ptid::vmid_of(id);
    const bool el2 = kind == 1 || kind == 2 || kind == 3 || kind == 10 || kind == 11 || kind == 12;
    const bool el1 = (kind >= 4 && kind <= 8) || (kind >= 13 && kind <= 18);
    if (el2)
        d.exception_level = 2;
    else if (el1)
        d.exception_level = 1;
    else if (kind == 9)
        d.exception_level = 3;
    if (!cd) {
        // Without a descriptor the kinds that use TTB0 alone, and the EL2 kinds 1, 2, 10 and 11
        // whatever E2H says, report TTB0; the others select none.
        d.ttb_selected = (kind == 1 || kind == 2 || kind == 10 || kind == 11 || kind == 9 || kind == 4 || kind == 5 ||
                          kind == 13 || kind == 14 || kind == 15)
                             ? 0
                             : -1;
        return d;
    }
    d.aset = uint8_t((cd[0] >> 47) & 1);
    const bool vexa64 = (cd[0] >> 41) & 1;
    auto tbi_of = [&](int32_t ttb) -> int32_t {
        if (!vexa64 || ttb < 0)
            return -1;
        return int32_t((cd[0] >> (ttb == 0 ? 38 : 39)) & 1);
    };
    switch (kind) {
    case 1: case 2: case 10: case 11:
        d.ttb_selected = e2h ? select_ttb(address, cd[0]) : 0;
        break;
    case 3: case 12: case 6: case 7: case 8: case 16: case 17: case 18:
        d.ttb_selected = select_ttb(address, cd[0]);
        break;
    case 4: case 5: case 13: case 14: case 15: case 9:
        d.ttb_selected = 0;
        break;
    default:
        return d;
    }
    d.tbi = tbi_of(d.ttb_selected);
    return d;
}

uint64_t stage1_attribute_summary(const SMMU::walk_result_t& r, const uint64_t* cd, bool global) {
    const uint32_t w0 = r.attributes.w0;
    const bool indexed = (w0 >> 30) == 2;
    const uint32_t index = indexed ? (w0 >> 16) & 7 : 7;
    uint64_t mair = 255, amair = 255;
    if (cd) {
        mair = (cd[3] >> (8 * index)) & 0xFF;
        amair = (cd[4] >> (8 * index)) & 0xFF;
    }
    return (indexed ? index : 255) | (mair << 32) | (amair << 40) | (uint64_t(r.upper_attributes) << 48) |
           (uint64_t(global) << 56);
}

uint64_t stage2_attribute_summary(const SMMU::walk_result_t& r) {
    const uint32_t w0 = r.attributes.w0, w1 = r.attributes.w1;
    const uint64_t memattr = (w0 >> 30) == 1 ? (w0 >> 16) & 0xF : 0xFFFFFFFFull;
    return memattr | (uint64_t((w1 >> 22) & 1) << 32) | (uint64_t(((w1 >> 23) & 1) ^ 1) << 40) |
           (uint64_t(r.upper_attributes) << 48);
}

namespace {
stage_description_t describe_stage(const v3_transaction_t& t, const SMMU::walk_result_t* e, bool stage1, bool e2h,
                                   bool sel2) {
    SMMU_ASSERT(e != nullptr);
    const uint64_t* cd = t.cd_words();
    stage_description_t d;
    d.identifier = describe_identifier(t.page_table_identifier(), cd, t.input().addr, e2h, sel2);
    d.permissions = permission_summary(e->permissions.denied);
    d.usable_lo = e->usable_lo;
    d.usable_hi = e->usable_hi;
    d.block_lo = e->block_lo;
    d.block_hi = e->block_hi;
    d.output_lo = e->output_lo;
    const uint64_t share = packed_shareability(e->attributes.w0);
    if (stage1) {
        d.attributes = stage1_attribute_summary(*e, cd, stage1_global(SMMU::ptid::kind_of(e->identifier), e2h));
        d.last = (share << 32) | uint64_t(e2h);
    } else {
        d.attributes = stage2_attribute_summary(*e);
        d.last = share;
    }
    return d;
}
} // namespace

stage_description_t describe_stage1(const v3_transaction_t& t, bool e2h, bool sel2) {
    return describe_stage(t, t.stage1_entry(), true, e2h, sel2);
}

stage_description_t describe_stage2(const v3_transaction_t& t, bool e2h, bool sel2) {
    return describe_stage(t, t.stage2_entry(), false, e2h, sel2);
}

void describe_identifier_into_result(const v3_transaction_t& t, bool e2h, bool sel2, v3_result_record_t& record) {
    record.outcome.identifier = describe_identifier(t.page_table_identifier(), t.cd_words(), t.input().addr, e2h, sel2);
}

namespace {
uint64_t bits_of(uint64_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((uint64_t(2) << (hi - lo)) - 1); }
} // namespace

void describe_outcome(const v3_transaction_t& t, uint8_t stage1_aset, bool e2h, bool sif, bool sel2,
                      v3_result_record_t& record) {
    outcome_description_t& d = record.outcome;
    d = outcome_description_t();
    const uint64_t* ste = t.ste_words();
    const uint64_t* cd = t.cd_words();
    const uint64_t id = t.page_table_identifier();
    d.trans_id = t.trans_id();
    describe_identifier_into_result(t, e2h, sel2, record);
    const bool id_valid = id != ~uint64_t(0) && SMMU::ptid::kind_of(id) != 0;
    if (id_valid) {
        if (const SMMU::walk_result_t* e = t.stage1_entry()) {
            d.stage1_present = true;
            d.stage1_global = stage1_global(SMMU::ptid::kind_of(e->identifier), e2h);
            d.stage1_aset = stage1_aset;
            d.stage1_usable_lo = e->usable_lo;
            d.stage1_usable_hi = e->usable_hi;
            d.stage1_block_lo = e->block_lo;
            d.stage1_block_hi = e->block_hi;
            const uint64_t summary = stage1_attribute_summary(*e, cd, d.stage1_global);
            d.stage1_attr_index = uint32_t(summary & 0xFF);
            d.stage1_mair = uint32_t((summary >> 32) & 0xFF);
            d.stage1_amair = uint32_t((summary >> 40) & 0xFF);
            d.stage1_upper_attributes = e->upper_attributes;
            d.stage1_shareability = packed_shareability(e->attributes.w0);
        }
    }
    if (const SMMU::walk_result_t* e = t.stage2_entry()) {
        d.stage2_present = true;
        d.stage2_usable_lo = e->usable_lo;
        d.stage2_usable_hi = e->usable_hi;
        d.stage2_block_lo = e->block_lo;
        d.stage2_block_hi = e->block_hi;
        const uint32_t w0 = e->attributes.w0, w1 = e->attributes.w1;
        d.stage2_memattr = (w0 >> 30) == 1 ? (w0 >> 16) & 0xF : 255;
        d.stage2_fwb = (w1 >> 22) & 1;
        d.stage2_not_forced_by_fwb = !((w1 >> 23) & 1);
        d.stage2_upper_attributes = e->upper_attributes;
        d.stage2_shareability = packed_shareability(w0);
    }
    if (ste) {
        const uint64_t w1 = ste[1];
        d.ste_present = true;
        d.cont = uint32_t(bits_of(w1, 16, 13));
        d.instcfg = uint32_t(bits_of(w1, 51, 50));
        d.privcfg = uint32_t(bits_of(w1, 49, 48));
        d.nscfg = (t.streamtag() >> 63) ? 3 : uint32_t(bits_of(w1, 47, 46));
        d.memattr = uint32_t(bits_of(w1, 35, 32));
        d.alloccfg = uint32_t(bits_of(w1, 40, 37));
        d.shcfg = uint32_t(bits_of(w1, 45, 44));
        d.eats = uint32_t(bits_of(w1, 29, 28));
        d.mtcfg = uint32_t(bits_of(w1, 36, 36));
        d.hwu = uint32_t(bits_of(w1, 11, 8));
        d.ppar = uint32_t(bits_of(w1, 18, 18));
        d.s2ttb = ste[3] & 0x000FFFFFFFFFFFF0ull;
        static const int64_t s2tg[4] = {4096, 65536, 16384, -1};
        d.s2_granule = ((ste[2] >> 51) & 1) ? s2tg[bits_of(ste[2], 47, 46)] : 4096;
        d.config = uint32_t(bits_of(ste[0], 3, 1));
    }
    if (cd) {
        const int32_t ttb = d.identifier.ttb_selected;
        d.cd_present = true;
        d.ttb_top_nibble = uint32_t(bits_of(ttb != 0 ? cd[2] : cd[1], 63, 60));
        d.cd_bit40 = (cd[0] >> 40) & 1;
        const uint64_t base = ttb == 1 ? cd[2] : cd[1];
        d.ttb_base = base & 0x0000FFFFFFFFFFF0ull;
        static const int64_t tg0[4] = {4096, 65536, 16384, -1}, tg1[4] = {-1, 16384, 4096, 65536};
        if (!((cd[0] >> 41) & 1))
            d.ttb_granule = 4096;
        else
            d.ttb_granule = ttb == 1 ? tg1[bits_of(cd[0], 23, 22)] : tg0[bits_of(cd[0], 7, 6)];
    }
    record.secure_instruction_fetch = sif;
    d.secure_instruction_fetch = sif;
    const SMMU::memory_attributes_t& o = t.output_attributes();
    d.inner_no_hints = o.inner == 144 || o.inner == 145;
    d.outer_no_hints = o.outer == 144 || o.outer == 145;
    d.pbha = t.pbha();
}

} // namespace smmuv3
