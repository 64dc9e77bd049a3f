// The frame pairs' rules: range normalisation, work units, attribute halfwords, the stream
// packings and the start checks.
#include "smmu/memory_attributes.h"
#include "smmuv3testengine/test_engine.h"

#include "pv/drand48.h"

namespace SMMUv3TestEngine {

// With stride 1 the bounds stay byte-exact; with other strides they snap outwards to whole 8-byte
// elements. The rounding happens in place before the later checks, so a caller that gets code 2 or
// 4 may see rounded bounds.
unsigned normalise_range(uint64_t& b, uint64_t& e, uint64_t s) {
    if (s == 0) return 1;
    if (s == 1) {
        if (b < 8 && e >= 0xFFFFFFFFFFFFFFF8ull) return 2;
        return b > e ? 4 : 0;
    }
    if (s % 8 != 0) return 3;
    b &= ~uint64_t(7);
    e |= 7;
    if (e < b) return 4;
    const uint64_t d = e - b;
    if (d == ~uint64_t(0)) return 2;
    // Pulls the end back to the last byte of the last element the stride reaches, so walking from
    // the back visits the same elements as from the front. Begin 0x1000, end 0x1018 and stride 16
    // give d = 31, (24 / 16) * 16 + 7 = 23 and a new end of 0x1017: elements 0x1000 and 0x1010.
    const uint64_t last = b + ((((d - 7) / s) * s + 7) | 7);
    if (last < b) return 4;
    e = last;
    return 0;
}

work_unit_t next_work_unit(frame_record_t& r) {
    const uint32_t seed = r.u32(user::seed);
    const uint64_t s = r.u64(user::stride);
    uint64_t& b = r.cursor_begin;
    uint64_t& e = r.cursor_end_incl;
    bool front = seed == 0;
    // Seed 0 walks upwards and 0xFFFFFFFF downwards. Another seed draws a direction for each unit
    // from the pair's own state, so the order does not depend on which fiber asks.
    if (seed != 0 && seed != 0xFFFFFFFFu) front = (draw32(r.frame_rand48_state) & 1) != 0;
    work_unit_t u;
    if (front && s == 1) {
        // A byte-stride unit stops at a 4 KiB boundary: the range 0x1F00 to 0x3000 first yields
        // 0x100 bytes at 0x1F00 and moves the cursor to 0x2000.
        const uint64_t last = std::min(e, b | 0xFFF);
        u = {b, uint32_t(last - b + 1)};
        b = last + 1;
    } else if (front) {
        u = {b, 8};
        const uint64_t next = (b + s) & ~uint64_t(7);
        // An empty cursor is stored as end == begin - 1, so running out, or wrapping past the top
        // of the address space, must leave exactly that form.
        if (e < (next | 7) || (next | 7) < b)
            b = e + 1;
        else
            b = next;
    } else if (s == 1) {
        const uint64_t first = std::max(e & ~uint64_t(0xFFF), b);
        u = {first, uint32_t(e - first + 1)};
        e = first - 1;
    } else {
        u = {e & ~uint64_t(7), 8};
        const uint64_t prev = (e & ~uint64_t(7)) - s;
        if (e < prev || prev < b)
            e = b - 1;
        else
            e = (e - s) | 7;
    }
    return u;
}

pv::TransactionAttributes build_attributes(uint32_t kind, uint16_t h, bool n, uint32_t sid, uint32_t ssid) {
    pv::TransactionAttributes a;
    a.attributeWord = 0;
    a.masterId = 0xFFFFFFFFu;
    a.userFlags = 0;
    const uint32_t O = (h >> 4) & 0xF, I = h & 0xF;
    uint32_t type, share;
    if (O >= 2) {
        type = (O << 4) | I;
        // Bits 15:14 give the shareability, except that it is forced to 2 when both nibbles are 2
        // or 3.
        share = (h & 0xEE) == 0x22 ? 2 : (h >> 14) & 3;
        if (I & 0xC) a.setBit(pv::TransactionAttributes::INNER_TRANSIENT, (h >> 12) & 1);
        if (O & 0xC) a.setBit(pv::TransactionAttributes::OUTER_TRANSIENT, (h >> 13) & 1);
    } else {
        type = (O << 4) | O;
        share = 2;
        if (O == 1) {
            a.setBit(pv::TransactionAttributes::DEV_REORDER, (h >> 2) & 1);
            a.setBit(pv::TransactionAttributes::DEV_GATHER, (h >> 3) & 1);
        }
    }
    a.attributeWord |= type | (share << 8);
    a.setBit(pv::TransactionAttributes::PRIVILEGED, (h >> 8) & 1);
    a.setBit(pv::TransactionAttributes::NON_SECURE, (h >> 9) & 1);
    a.setBit(pv::TransactionAttributes::INSTRUCTION, (h >> 10) & 1);
    // Kind 0 sets bit 20 when there is no SubstreamID: non-secure, StreamID 5 and SubstreamID 3
    // pack to 0x8000000005000003. Kind 1 packs the same stream to 0x4000000300000005, because
    // there bit 63 means secure and bit 62 marks a SubstreamID as present.
    if (kind == 0) {
        if (ssid > 0xFFFFF)
            a.extraWord = (uint64_t(n) << 63) | 0x100000 | (uint64_t(sid) << 24);
        else
            a.extraWord = (uint64_t(n) << 63) | (uint64_t(sid) << 24) | ssid;
    } else if (kind == 1) {
        a.extraWord = uint64_t(sid) | ((uint64_t(ssid) << 32) & 0xFFFFF00000000ull) | (uint64_t(!n) << 63) |
                      (uint64_t(ssid != 0xFFFFFFFFu) << 62);
    }
    return a;
}

// Null outputs are skipped, and an absent SubstreamID comes back as 0xFFFFFFFF.
void identify_stream(uint32_t kind, uint64_t x, bool* ns, uint32_t* sid, uint32_t* ssid) {
    if (kind == 1) {
        if (ns) *ns = (x >> 63) == 0;
        if (sid) *sid = uint32_t(x);
        if (ssid) *ssid = (x >> 62) & 1 ? uint32_t((x >> 32) & 0xFFFFF) : 0xFFFFFFFFu;
        return;
    }
    if (ns) *ns = (x >> 63) != 0;
    if (sid) *sid = uint32_t(x >> 24);
    if (ssid) *ssid = (x >> 20) & 1 ? 0xFFFFFFFFu : uint32_t(x & 0xFFFFF);
}

bool start_checks(frame_record_t& r, bool pcie_mode, uint8_t& why, uint64_t& data) {
    const uint32_t cmd = r.cmd();
    const uint32_t port = r.p32(privileged::downstream_port_index);
    const uint32_t ssid = r.p32(privileged::substreamid);
    const uint64_t msiaddress = r.u64(user::msiaddress);
    const uint32_t msidata = r.u32(user::msidata);
    const uint64_t begin = r.u64(user::begin), end = r.u64(user::end_incl);
    const uint32_t attributes = r.u32(user::attributes);
    const uint16_t src = uint16_t(attributes), dest = uint16_t(attributes >> 16);
    const uint16_t msiattr = uint16_t(r.u32(user::msiattr));
    why = 0xFF;
    auto fail = [&](uint8_t w, uint64_t v) {
        why = w;
        data = v;
        return false;
    };
    if (port > 63) return fail(why_port_index, port);
    if (ssid != 0xFFFFFFFFu && ssid >= (1u << 20)) return fail(why_substreamid, ssid);
    if (pcie_mode && msiaddress > 1) return fail(why_pcie_msiaddress, msiaddress);
    if (pcie_mode && msiaddress == 1 && msidata > 2047) return fail(why_pcie_msidata, msidata);
    if (cmd == cmd_sum64 && (begin & 7) != 0) return fail(why_sum64_begin, begin);
    if (cmd == cmd_sum64 && (end & 7) != 7) return fail(why_sum64_end, end);
    // Commands of 5 and above fail with `why` still 0xFF and `data` unwritten.
    if (cmd >= 5) return false;
    if ((cmd == cmd_memcpy || cmd == cmd_sum64) && attributes_halfword_is_illegal(src))
        return fail(why_src_attributes, src);
    if ((cmd == cmd_memcpy || cmd == cmd_rand48) && attributes_halfword_is_illegal(dest))
        return fail(why_dest_attributes, dest);
    if (msiaddress != 0 && attributes_halfword_is_illegal(msiattr)) return fail(why_msi_attributes, msiattr);
    r.bytes_in_flight = 0;
    r.cursor_begin = begin;
    r.cursor_end_incl = end;
    const unsigned code = normalise_range(r.cursor_begin, r.cursor_end_incl, r.u64(user::stride));
    // Codes 1 to 4 land on reasons 9 to 12: a stride of 12 gives code 3 and so reason 11.
    if (code != 0) return fail(uint8_t(8 + code), r.cursor_end_incl);
    return true;
}

} // namespace SMMUv3TestEngine
