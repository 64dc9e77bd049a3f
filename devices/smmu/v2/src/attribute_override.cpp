/*
 * Applies the SMMUv2 attribute overrides and a finished walk's result to a transaction's bus
 * attribute word. An override is built by set_up, which resolves reserved encodings by the
 * product's policy and architecture version, may be turned into upgrades by convert_to_upgrades,
 * may be merged with a second stage's override, and is then applied to the word. A fault flag
 * raised while building survives merging and makes apply refuse. apply_walk_result stands apart:
 * it checks permissions, writes the walk's attributes into the word and cuts the output range to
 * what was requested.
 */
#include "smmuv2/attribute_override.h"

#include <algorithm>

#include "pv/transaction_attributes.h"

namespace SMMU {
namespace {

using namespace memory_type;

// The same attribute-word bit makes apply_walk_result skip its permission checks.
constexpr uint32_t kCmo = 1u << 19;
// Hint bits of a cacheable attribute; apply_walk_result uses the same ones as 0x08 and 0x60.
constexpr full_attr_t kTransient = 0x08, kReadAllocate = 0x20, kWriteAllocate = 0x40;

const char* const kMemAttrNames[16] = {
    "memattr_so",         "memattr_dv",      "memattr_v8_nGRE", "memattr_v8_GRE",
    "memattr_reserved_4", "memattr_oNC_iNC", "memattr_oNC_iWT", "memattr_oNC_iWB",
    "memattr_reserved_8", "memattr_oWT_iNC", "memattr_oWT_iWT", "memattr_oWT_iWB",
    "memattr_reserved_12", "memattr_oWB_iNC", "memattr_oWB_iWT", "memattr_oWB_iWB",
};

// Bus domain codes of word bits 9:8: 0 nsh, 1 ish, 2 osh, 3 sys; by shareability override and
// incoming domain (a table: every transaction of a translated stream asks).
uint32_t shared_domain(uint32_t kind, uint32_t domain) {
    // Rows 1 to 3 replace the incoming domain, rows 4 to 7 set a minimum and rows 0 and 6 keep it.
    // Row 5 (at least ish) turns domain 0 into 1 but leaves 2 and 3 alone.
    static const uint8_t table[8][4] = {
        {0, 1, 2, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}, {0, 0, 0, 0},
        {2, 2, 2, 3}, {1, 1, 2, 3}, {0, 1, 2, 3}, {3, 3, 3, 3},
    };
    return table[kind & 7][domain & 3];
}

full_attr_t transient_applied(full_attr_t c, uint32_t transient) {
    // The hint has a meaning just for cacheable attributes, so others pass unchanged.
    if (!is_cacheable(c))
        return c;
    return transient == 3 ? (c | kTransient) : (c & ~kTransient);
}

full_attr_t allocation_applied(full_attr_t c, uint32_t ra, uint32_t wa) {
    if (!is_cacheable(c))
        return c;
    // Code 2 sets the hint and 3 clears it; 0 keeps what the transaction brought.
    if (ra == 2) c |= kReadAllocate;
    if (ra == 3) c &= ~kReadAllocate;
    if (wa == 2) c |= kWriteAllocate;
    if (wa == 3) c &= ~kWriteAllocate;
    return c;
}

}  // namespace

void smmuv2_memattr_pair(uint32_t memattr, full_attr_t& outer, full_attr_t& inner) {
    // Each pair is outer, then inner. From 4 up, bits 3:2 of the index choose the outer and bits
    // 1:0 the inner attribute: 7 gives outer 17 (non-cacheable) and inner 145 (write-back). The
    // entries 4, 8 and 12 are reserved encodings.
    static const full_attr_t table[16][2] = {
        {0, 0},     {1, 1},     {3, 3},     {7, 7},       {255, 255}, {17, 17},   {17, 144},  {17, 145},
        {255, 255}, {144, 17},  {144, 144}, {144, 145},   {255, 255}, {145, 17},  {145, 144}, {145, 145},
    };
    outer = table[memattr & 15][0];
    inner = table[memattr & 15][1];
}

attribute_override_t stage2_bypass_override(const attribute_policy_t* policy, uint32_t cbar, bool non_secure) {
    attribute_override_t o(policy);
    uint32_t shareability = (cbar >> 8) & 3u;  // BPSHCFG
    const bool reserved = shareability == 0;
    bool faults = false;
    if (reserved) {
        // BPSHCFG 0 is reserved: architecture 8 reads it as 1 (osh), earlier ones take the
        // policy's substitute. A substitute outside 1 to 3, or having no policy at all, makes the
        // override fault.
        const int32_t substitute = policy && policy->arch == 8 ? 1 : policy ? policy->reserved_bpshcfg : 0;
        faults = substitute <= 0 || substitute > 3;
        shareability = uint32_t(substitute) & 3u;
    }
    o.set_up(non_secure ? 3u : 0u, 0, 0, 2, (cbar >> 20) & 3u, (cbar >> 22) & 3u, shareability, 0, (cbar >> 12) & 0xFu);
    o.convert_to_upgrades(false);
    // Added after set_up, which starts the flags from zero and would wipe them.
    if (reserved)
        o.flags |= attribute_override_t::reserved_seen;
    if (faults)
        o.flags |= attribute_override_t::fault;
    return o;
}

attribute_override_t stage2_mmu_off_override(const attribute_policy_t* policy, uint32_t sctlr) {
    attribute_override_t o(policy);
    // Shareability 0 is no reserved value here, unlike in the bypass case: it means no override.
    // set_up must run before the conversion, so that reserved encodings are resolved before the
    // fields are reduced to upgrades.
    o.set_up(3, 0, 0, 2, (sctlr >> 24) & 3u, (sctlr >> 26) & 3u, (sctlr >> 22) & 3u, 0, (sctlr >> 16) & 0xFu);
    o.convert_to_upgrades(true);
    return o;
}

void merge_override_flags(uint32_t& result_flags, const attribute_override_t& o) {
    // Bits 12 to 14 are replaced, so marks of an earlier override do not linger, while bit 22 is
    // only ever added. These are the positions apply reports as 0x1000, 0x2000, 0x4000 and
    // 0x400000.
    result_flags = (result_flags & ~(7u << 12)) | (uint32_t((o.flags >> 2) & 7u) << 12);
    if (o.mtcfg == 1)
        result_flags |= 1u << 22;
}

bool attribute_policy_t::memattr_reserved(uint32_t m) const {
    if (m == 4 || m == 8 || m == 12)
        return true;
    // Encodings 2 and 3 are the nGRE and GRE device types, which exist from architecture 8 on.
    return arch <= 7 && (m == 2 || m == 3);
}

std::ostream& attribute_policy_t::print(std::ostream& os) const {
    // The caller's stream formatting is put back at the end.
    const std::ios::fmtflags f = os.flags();
    os << std::dec << std::noboolalpha << "arch:" << arch << ", reserved_ra_wa_cfg:" << reserved_ra_wa_cfg
       << ", reserved_2_memattr:" << reserved_2_memattr << ", reserved_3_memattr:" << reserved_3_memattr
       << ", reserved_4_memattr:" << reserved_4_memattr << ", reserved_8_memattr:" << reserved_8_memattr
       << ", reserved_12_memattr:" << reserved_12_memattr << ", reserved_instcfg:" << reserved_instcfg
       << ", reserved_nscfg:" << reserved_nscfg << ", reserved_privcfg:" << reserved_privcfg
       << ", reserved_transientcfg:" << reserved_transientcfg << ", reserved_bpshcfg:" << reserved_bpshcfg
       << ", shareability_upgrade_will_affect_iNC_oNC:" << shareability_upgrade_will_affect_iNC_oNC;
    os.flags(f);
    return os;
}

void attribute_override_t::set_up(uint32_t ns, uint32_t inst, uint32_t priv, uint32_t mt, uint32_t ra, uint32_t wa,
                                  uint32_t sh, uint32_t transient, uint32_t attr) {
    static const attribute_policy_t defaults;
    const attribute_policy_t& p = policy ? *policy : defaults;
    nscfg = ns & 3;
    instcfg = inst & 3;
    privcfg = priv & 3;
    // A memory type configuration of 3 counts as no override, which leaves 0 none, 1 replace and 2
    // combine.
    mtcfg = mt > 2 ? 0 : mt;
    racfg = ra & 3;
    wacfg = wa & 3;
    shcfg = sh & 3;
    transientcfg = transient & 3;
    memattr = attr & 15;
    flags = 0;
    // A reserved MemAttr matters only when the field is in use. From architecture 8 it becomes 0,
    // strongly ordered. Before that the policy decides: a negative substitute drops the memory
    // type override, and one that is itself reserved faults, so 4 replaced by 5 is fine but 4
    // replaced by 12 is a fault.
    if (mtcfg && p.memattr_reserved(memattr)) {
        flags = reserved_memattr | reserved_seen;
        if (p.arch > 7) {
            memattr = 0;
            if (racfg == 1) {
                flags |= reserved_racfg;
                racfg = 0;
            }
        } else {
            int32_t substitute = memattr;
            switch (memattr) {
            case 2: substitute = p.reserved_2_memattr; break;
            case 3: substitute = p.reserved_3_memattr; break;
            case 4: substitute = p.reserved_4_memattr; break;
            case 8: substitute = p.reserved_8_memattr; break;
            case 12: substitute = p.reserved_12_memattr; break;
            }
            if (substitute < 0) {
                mtcfg = 0;
            } else {
                memattr = uint32_t(substitute) & 15;
                if (p.memattr_reserved(memattr))
                    flags |= fault;
            }
        }
    }
    // A field holding its reserved encoding 1, replaced; a substitute of 1 stays reserved: fault.
    struct field_t {
        // A reference, so the loop below rewrites the override's own member.
        uint32_t& value;
        uint16_t flag;
        uint32_t later_value;
        int32_t substitute;
    } fields[] = {
        {racfg, reserved_racfg, 0, p.reserved_ra_wa_cfg},
        {wacfg, reserved_wacfg, 0, p.reserved_ra_wa_cfg},
        {instcfg, reserved_instcfg, 3, p.reserved_instcfg},
        {nscfg, reserved_nscfg, 3, p.reserved_nscfg},
        {privcfg, reserved_privcfg, 2, p.reserved_privcfg},
        {transientcfg, reserved_transientcfg, 0, p.reserved_transientcfg},
    };
    // With architecture 8 a reserved privcfg of 1 becomes 2 and a reserved instcfg becomes 3,
    // whatever the policy says; up to architecture 7 the policy's substitute is used. The reserved
    // flag stays set after the replacement, for apply to report.
    for (field_t& f : fields) {
        if (f.value != 1)
            continue;
        flags |= reserved_seen | f.flag;
        if (p.arch > 7) {
            f.value = f.later_value;
        } else {
            f.value = uint32_t(f.substitute) & 3;
            if (f.substitute == 1)
                flags |= fault;
        }
    }
}

void attribute_override_t::barrier_upgrade(uint32_t bsu) {
    // Maps the barrier's code to a minimum domain; a table is needed because codes 1 and 2 (ish,
    // osh) run opposite to the shareability codes.
    static const uint32_t codes[4] = {sh_none, sh_at_least_ish, sh_at_least_osh, sh_at_least_sys};
    flags = upgrade_flags = 0;
    mtcfg = racfg = wacfg = instcfg = nscfg = privcfg = transientcfg = memattr = 0;
    shcfg = codes[bsu & 3];
}

void attribute_override_t::convert_to_upgrades(bool second) {
    // Moves the replacing codes 1 to 3 onto their "at least" counterparts 4 to 6, so osh (1)
    // becomes >=osh (4). Code 0 and codes already above 3 stay.
    if (shcfg >= sh_osh && shcfg <= sh_nsh)
        shcfg += 3;
    if (!second)
        return;
    // A second stage may not replace the memory type, only combine with it. Up to architecture 7
    // it may also only take allocation hints away, so any code but 3 is dropped.
    if (mtcfg == 1)
        mtcfg = 2;
    nscfg = 3;
    if (arch() <= 7) {
        if (racfg != 3)
            racfg = 0;
        if (wacfg != 3)
            wacfg = 0;
    }
}

void attribute_override_t::merge(const attribute_override_t& o) {
    // The stronger type wins. If either value is below 4 (ordered or device) the smaller number is
    // the stronger. Otherwise outer and inner are compared separately: 7 (oNC_iWB) with 13
    // (oWB_iNC) gives 4 | 1 = 5, oNC_iNC, where a plain minimum would have kept the inner
    // write-back.
    if (mtcfg && o.mtcfg) {
        if (memattr < 4 || o.memattr < 4)
            memattr = std::min(memattr, o.memattr);
        else
            memattr = std::min(memattr & 0xC, o.memattr & 0xC) | std::min(memattr & 3, o.memattr & 3);
    } else if (o.mtcfg) {
        // With no type of its own, this override takes the other's, but as a combination with the
        // incoming attributes, not as a replacement.
        memattr = o.memattr;
        mtcfg = 2;
    }
    if (arch() > 7) {
        if (o.racfg) racfg = o.racfg;
        if (o.wacfg) wacfg = o.wacfg;
    } else {
        if (o.racfg == 3) racfg = 3;
        if (o.wacfg == 3) wacfg = 3;
    }
    if (o.instcfg) instcfg = o.instcfg;
    if (o.nscfg) nscfg = o.nscfg;
    if (o.privcfg) privcfg = o.privcfg;
    if (o.transientcfg) transientcfg = o.transientcfg;
    // A replacing code taken from the other override becomes its "at least" form. When both hold
    // such codes, the smaller is the wider domain: >=osh (4) with >=ish (5) gives 4.
    if (o.shcfg != sh_none)
        shcfg = shcfg == sh_none ? (o.shcfg <= sh_nsh ? o.shcfg + 3 : o.shcfg) : std::min(shcfg, o.shcfg);
    upgrade_flags |= o.upgrade_flags;
    flags |= o.flags;
}

int attribute_override_t::apply(uint32_t& word, bool is_read, uint32_t& report) const {
    // A refused override returns 0 with the word and the report untouched; otherwise the result is
    // 1 and report bits are added to those already there.
    if (flags & fault)
        return 0;
    const uint32_t a = arch();
    if ((flags & (reserved_memattr | reserved_seen)) == (reserved_memattr | reserved_seen))
        report |= 0x400;
    // From architecture 8 a write always loses its instruction mark, whatever instcfg says; reads,
    // and writes before that, follow instcfg. Codes 2 and 3 clear and set a bit, 0 keeps it.
    auto instruction_and_privilege = [&]() {
        if (is_read || a <= 7) {
            if (instcfg == 2) word &= ~uint32_t(pv::TransactionAttributes::INSTRUCTION);
            if (instcfg == 3) word |= pv::TransactionAttributes::INSTRUCTION;
        } else {
            word &= ~uint32_t(pv::TransactionAttributes::INSTRUCTION);
        }
        if (privcfg == 2) word &= ~uint32_t(pv::TransactionAttributes::PRIVILEGED);
        if (privcfg == 3) word |= pv::TransactionAttributes::PRIVILEGED;
    };
    // On architecture 7 such an operation has just its domain, instruction and privilege bits
    // rewritten. It returns before the memory type, security state and later reports are
    // considered.
    if ((word & kCmo) && a == 7) {
        const uint32_t domain = shared_domain(shcfg, (word >> 8) & 3);
        word = (word & ~(3u << 8)) | (domain << 8);
        instruction_and_privilege();
        return 1;
    }
    memory_attributes_t m;
    ACE::adomain_t word_domain;
    m.from_bus_attributes(word, word_domain);
    // Kept because the combining case needs the attributes as they arrived.
    const full_attr_t incoming_inner = m.inner, incoming_outer = m.outer;
    if (mtcfg == 1) {
        smmuv2_memattr_pair(memattr, m.outer, m.inner);
        report |= 0x400000;
    } else if (mtcfg == 2) {
        full_attr_t outer, inner;
        smmuv2_memattr_pair(memattr, outer, inner);
        // Write allocation sits in bits 3:2 and read allocation in bits 1:0: wacfg 3 with racfg 2
        // gives 14.
        const uint32_t hints = wacfg * 4 + racfg;
        m.inner = combine_full_attr(incoming_inner, inner, hints, false);
        m.outer = combine_full_attr(incoming_outer, outer, hints, false);
    } else {
        m.inner = allocation_applied(m.inner, racfg, wacfg);
        m.outer = allocation_applied(m.outer, racfg, wacfg);
    }
    const uint32_t domain = uint32_t(word_domain) & 3;
    // Decided on the attributes after the override, not the incoming ones. Fully non-cacheable
    // memory is outer shareable (2) regardless of shcfg, unless the policy lets upgrades act on it
    // before architecture 8; device memory is outer shareable as well.
    if (is_normal_non_cacheable(m.inner) && is_normal_non_cacheable(m.outer)) {
        const bool upgrade = a <= 7 && policy && policy->shareability_upgrade_will_affect_iNC_oNC;
        m.shareability = ACE::adomain_t(upgrade ? shared_domain(shcfg, domain) : 2);
    } else if (is_device(m.inner)) {
        m.shareability = ACE::OuterShareable;
    } else {
        m.shareability = ACE::adomain_t(shared_domain(shcfg, domain));
    }
    if (transientcfg == 1) {
        m.inner = m.outer = UNPRED;
    } else if (transientcfg) {
        m.inner = transient_applied(m.inner, transientcfg);
        m.outer = transient_applied(m.outer, transientcfg);
    }
    if (nscfg == 2) m.non_secure = 0;
    if (nscfg == 3) m.non_secure = 1;
    m.permission = 0;
    combine_memory_attribute_flags(m, word, is_read);
    instruction_and_privilege();
    // A read looks at the read-allocate field and a write at the write-allocate one. A reserved
    // hint is reported only for a side that ends cacheable, where the hint counts.
    const uint16_t direction = is_read ? reserved_racfg : reserved_wacfg;
    if (flags & direction) {
        if (is_cacheable(m.inner)) report |= 0x100;
        if (is_cacheable(m.outer)) report |= 0x200;
    }
    if (flags & reserved_privcfg) report |= 0x1000;
    if (flags & reserved_nscfg) report |= 0x2000;
    if ((flags & reserved_instcfg) && a == 7 && !is_read) report |= 0x4000;
    return 1;
}

std::ostream& attribute_override_t::print(std::ostream& os) const {
    if (flags & fault)
        return os << "fault";
    bool any = false;
    // Parts are joined by dashes: shcfg 4, racfg 2, wacfg 3 and privcfg 3 print ">=osh-ranwa-P".
    // The "[res]" mark does not count as a part, so no dash follows it.
    auto item = [&](const char* text) {
        if (any) os << "-";
        os << text;
        any = true;
    };
    if (flags & reserved_seen) {
        os << "[res]";
    }
    static const char* const sh_names[8] = {nullptr, "osh", "ish", "nsh", ">=osh", ">=ish", ">=nsh", ">=sys"};
    if (shcfg && shcfg < 8)
        item(sh_names[shcfg]);
    static const char* const tr[4] = {nullptr, "RES[tr]", "ntr", "tr"};
    if (transientcfg) item(tr[transientcfg]);
    if (racfg || wacfg) {
        static const char* const ra[4] = {"", "RES[ra]", "ra", "nra"};
        static const char* const wa[4] = {"", "RES[wa]", "wa", "nwa"};
        if (any) os << "-";
        os << ra[racfg] << wa[wacfg];
        any = true;
    }
    static const char* const pr[4] = {nullptr, "RES[P]", "p", "P"};
    if (privcfg) item(pr[privcfg]);
    static const char* const ns[4] = {nullptr, "RES[N]", "S", "N"};
    if (nscfg) item(ns[nscfg]);
    static const char* const in[4] = {nullptr, "RES[I]", "D", "I"};
    if (instcfg) item(in[instcfg]);
    if (mtcfg) {
        if (any) os << "-";
        if (mtcfg == 2) os << "stronger-than-";
        os << (memattr < 16 ? kMemAttrNames[memattr] : "<unknown>");
        any = true;
    }
    if (!any && !(flags & reserved_seen))
        os << "none";
    return os;
}

}  // namespace SMMU

#include "smmu/page_table_identifier.h"

namespace SMMU {

// Returns 0 when the access is allowed, 1 for a faulting attribute, 2 for a denied permission and
// 3 when bit 19 of the word left permission untested. On 1 and 2 the output range is not written,
// so the caller must look at the result first.
int apply_walk_result(const walk_result_t& r, const walk_permission_context_t& permission, uint32_t& word,
                      bool is_read, uint64_t requested_lo, uint64_t requested_hi, uint64_t& out_lo, uint64_t& out_hi,
                      uint32_t& report) {
    const memory_attributes_t view = r.attribute_view();
    if (view.outer == memory_type::FAULT || view.inner == memory_type::FAULT)
        return 1;
    int result = 0;
    if (word & (1u << 19)) {
        result = 3;
    } else {
        const bool is_write = !is_read;
        if (!r.permissions.allows(word, is_write))
            return 2;
        // The bank's check is optional and runs after the walk's own permissions have allowed the
        // access; it may add report bits.
        if (permission.bank_check && !permission.bank_check(permission.bank, r.permissions, word, is_write, report))
            return 2;
    }
    const uint32_t kind = ptid::kind_of(r.identifier);
    // A walk of stage 2 alone is merged with the attributes the transaction carries; other walks
    // supply the attributes themselves.
    if (kind == ptid::stage2_only || kind == ptid::s_ns_stage2_only || kind == ptid::s_s_stage2_only) {
        merge_memory_attributes_into_bus_attributes(view, word, is_read);
    } else {
        memory_attributes_t m = view;
        if (!r.attributes.baked()) {
            // Levels that still carry allocation hints keep the transaction's own transient hint.
            memory_attributes_t incoming;
            ACE::adomain_t domain;
            // Must decode the word before the combination below rewrites it.
            incoming.from_bus_attributes(word, domain);
            auto keep = [](full_attr_t walk, full_attr_t in) {
                // 0x60 covers both allocation hints. Where the walk has either, bit 0x08 comes
                // from the transaction: a walk value with 0x08 set loses it if the incoming
                // attribute has it clear.
                return (is_cacheable(walk) && (walk & 0x60)) ? full_attr_t((walk & ~0x08) | (in & 0x08)) : walk;
            };
            m.inner = keep(m.inner, incoming.inner);
            m.outer = keep(m.outer, incoming.outer);
        }
        m.permission = 0;
        combine_memory_attribute_flags(m, word, is_read);
    }
    // The part of the request that the walk covers. With no overlap the output becomes 1 to 0, the
    // empty range, and the return value does not show it.
    const uint64_t lo = std::max(requested_lo, r.usable_lo), hi = std::min(requested_hi, r.usable_hi);
    if (requested_lo > requested_hi || r.usable_lo > r.usable_hi || lo > hi) {
        out_lo = 1;
        out_hi = 0;
    } else {
        // Unsigned wrap-around makes this right for outputs below the input too. A usable range
        // 0x1000 to 0x1FFF mapped to 0x9000 has offset 0x8000, so a request for 0x1800 to 0x2FFF
        // yields 0x9800 to 0x9FFF.
        const uint64_t offset = r.output_lo - r.usable_lo;
        out_lo = lo + offset;
        out_hi = hi + offset;
    }
    return result;
}

}  // namespace SMMU
