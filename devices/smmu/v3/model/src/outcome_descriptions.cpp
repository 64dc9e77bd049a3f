#include "smmuv3/outcome_descriptions.h"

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
        // Without a descriptor no range can be selected.
        d.ttb_selected = (kind == 1 || kind == 2 || kind == 10 || kind == 11 || kind == 9 || kind == 4 || kind == 5 ||
                          kind == 13 || kind == 14 || kind == 15)
                             ? 0
                             : -1;
        if ((kind == 1 || kind == 2 || kind == 10 || kind == 11) && e2h)
            d.ttb_selected = -1;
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

stage_description_t describe_stage(const SMMU::walk_result_t& e, bool stage1, const uint64_t* cd, uint64_t address,
                                   bool e2h, bool sel2) {
    stage_description_t d;
    d.identifier = describe_identifier(e.identifier, cd, address, e2h, sel2);
    d.permissions = permission_summary(e.permissions.denied);
    d.usable_lo = e.usable_lo;
    d.usable_hi = e.usable_hi;
    d.block_lo = e.block_lo;
    d.block_hi = e.block_hi;
    d.output_lo = e.output_lo;
    const uint64_t share = packed_shareability(e.attributes.w0);
    if (stage1) {
        d.attributes = stage1_attribute_summary(e, cd, stage1_global(SMMU::ptid::kind_of(e.identifier), e2h));
        d.last = (share << 32) | uint64_t(e2h);
    } else {
        d.attributes = stage2_attribute_summary(e);
        d.last = share;
    }
    return d;
}

} // namespace smmuv3
