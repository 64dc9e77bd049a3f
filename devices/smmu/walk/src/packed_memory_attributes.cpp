/*
 * Turns raw attribute fields from page tables into final inner and outer types plus shareability,
 * packed into two words. bake_stage1_memory_attributes resolves an index through MAIR bytes or
 * through PRRR and NMRR, and bake_memory_attributes resolves stage 2 fields. Both end in
 * set_types, which marks the value baked, and a baked value is not decoded again.
 * Implementation-defined cases go to a MemoryAttributeImpDef hook, whose answers come from table
 * rows. Marks in w1 record where a hook was asked, for printing and for collect_attribute_flags.
 */
#include "smmu/packed_memory_attributes.h"

namespace SMMU {

using namespace memory_type;

namespace {

// ---- the hook implementations, one row each ----

uint32_t one(bool) { return 1; }
uint32_t zero(bool) { return 0; }
uint32_t two_if(bool s) { return s ? 2 : 0; }
// For apply_short_remap the low word picks the type and the high word the shareability:
// 0x200000000 has low word 0, so nGnRnE, and high word 2, outer shareable.
uint64_t tr_default(uint32_t, uint32_t, uint32_t) { return 0x200000000ull; }
uint64_t tr_zero(uint32_t, uint32_t, uint32_t) { return 0; }
uint64_t tr_095(uint32_t a, uint32_t b, uint32_t c) { return (uint64_t(b || c ? a : 2) << 32) | 2; }
// -1 tells decode_mair_byte to keep the type from its own table.
int32_t keep(uint32_t, bool) { return -1; }
int32_t nibble_095(uint32_t n, bool inner) { return inner && n == 0 ? 145 : -1; }
int32_t nibble_v3(uint32_t n, bool inner) { return inner && n == 0 ? 240 : -1; }
int32_t device_zero(uint32_t, bool) { return 0; }
// Answers a Device-style byte with cacheable types. decode_mair_byte asks for these only when the
// outer nibble is 0, so the outer answer is 145 and the low two bits pick the inner: 0x03 gives
// inner 241, outer 145.
int32_t device_095(uint32_t mair, bool inner) {
    static const int32_t t[4] = {145, 209, 177, 241};
    return t[inner ? (mair & 3) : ((mair >> 4) & 3)];
}
int32_t device_v3(uint32_t mair, bool) {
    static const int32_t t[4] = {nGnRnE, nGnRE, nGRE, GRE};
    return t[(mair >> 2) & 3];
}
uint64_t memattr_zero(uint32_t) { return 0; }
uint64_t memattr_090(uint32_t m) {
    if (m == 8) return 0xf0000000f0ull;
    if (m == 4) return 0x11000000f1ull;
    return 0xf1000000f1ull;
}

// The constructors and create_memory_attribute_impdef address these rows by position, so
// reordering them would pair a name with the wrong class.
const impdef_row_t k_rows[] = {
    {"v7", one, 2, 2, true, 255, 255, 2, tr_default, 2, -1, keep, device_zero, 2, false, memattr_zero, 1},
    {"v8", one, 2, 2, true, 255, 255, 2, tr_default, 2, -1, keep, device_zero, 2, true, memattr_zero, 1},
    {"TLU-090", one, 2, 2, true, 255, 255, 2, tr_default, 2, -1, keep, device_zero, 0, false, memattr_090, 2},
    {"TLU-095", two_if, 2, 2, true, 241, 241, 0, tr_095, 2, 7, nibble_095, device_095, 0, true, memattr_zero, 1},
};
// Kept out of k_rows, so create_memory_attribute_impdef neither accepts nor lists this name.
const impdef_row_t k_smmuv3_row = {"smmuv3", zero, 0, 0, false, 0, 0, 0, tr_zero, 0, 0,
                                   nibble_v3, device_v3, 0, true, memattr_zero, 0};


// ---- word fields ----
constexpr uint32_t kBaked = 1u << 26, kRequested = 1u << 25, kTexRemap = 1u << 24;
// These flags live in w1, the three before them in w0. w1 also holds the remap fields in bits
// 10:1, the hint nibble in 15:12 and a MAIR byte in 31:24, so a new flag must avoid those.
constexpr uint32_t kRemapInfo = 1u << 0, kCompleteFromHook = 1u << 11, kReservedTr = 1u << 16,
                   kHookType = 1u << 17, kHookMair = 1u << 18, kHookSh = 1u << 19, kFwb = 1u << 22,
                   kFwbForced = 1u << 23;

// Replaces the two type bytes and the shareability in bits 23:22, and leaves the raw index, S, SH
// and NS bits as they were. Setting kBaked here is what stops a second decode.
void set_types(packed_memory_attributes_t& a, uint32_t inner, uint32_t outer, uint32_t sh) {
    a.w0 = (a.w0 & ~(0xFFFFu | (3u << 22))) | (inner & 0xFF) | ((outer & 0xFF) << 8) | ((sh & 3) << 22) | kBaked;
}

uint32_t raw_index(const packed_memory_attributes_t& a) { return (a.w0 >> 16) & 0x1F; }
uint32_t sh_field(const packed_memory_attributes_t& a) { return (a.w0 >> 27) & 3; }

// Device types and Normal non-cacheable at both levels are outer shareable; else the SH field.
uint32_t long_shareability(packed_memory_attributes_t& a, full_attr_t inner, full_attr_t outer,
                           MemoryAttributeImpDef& hook) {
    if (is_device(inner) || (is_normal_non_cacheable(inner) && is_normal_non_cacheable(outer)))
        return ACE::OuterShareable;
    // SH value 1 is reserved, so the hook decides and kHookSh records it. Types already forced to
    // outer shareable return earlier and leave no mark.
    switch (sh_field(a)) {
    case 1: a.w1 |= kHookSh; return hook.reserved_sh_shareability();
    case 0: return ACE::NonShareable;
    case 2: return ACE::OuterShareable;
    default: return ACE::InnerShareable;
    }
}

const full_attr_t k_region[4] = {nc, rawaWB, raWT, raWB};

const char* shareability_name(uint32_t sh) {
    static const char* const n[4] = {"nsh", "ish", "osh", "sys"};
    return n[sh & 3];
}
} // namespace

default_MemoryAttributeImpDef::default_MemoryAttributeImpDef(bool variant)
    : impdef_by_row<must_have>(k_rows[variant ? 1 : 0]) {}
TLU_090_MemoryAttributeImpDef::TLU_090_MemoryAttributeImpDef() : default_MemoryAttributeImpDef(k_rows[2]) {}
TLU_095_MemoryAttributeImpDef::TLU_095_MemoryAttributeImpDef() : default_MemoryAttributeImpDef(k_rows[3]) {}

std::unique_ptr<MemoryAttributeImpDef> create_memory_attribute_impdef(const std::string& name, std::ostream& err) {
    if (name == k_rows[0].name || name == k_rows[1].name)
        return std::unique_ptr<MemoryAttributeImpDef>(new default_MemoryAttributeImpDef(name == k_rows[1].name));
    if (name == k_rows[2].name)
        return std::unique_ptr<MemoryAttributeImpDef>(new TLU_090_MemoryAttributeImpDef);
    if (name == k_rows[3].name)
        return std::unique_ptr<MemoryAttributeImpDef>(new TLU_095_MemoryAttributeImpDef);
    err << "Unsupported MemoryAttributeImpDef '" << name << "'\n"
        << "Known types are:-\n";
    for (const impdef_row_t& r : k_rows)
        err << "    " << r.name << "\n";
    return nullptr;
}

std::unique_ptr<MemoryAttributeImpDef> create_smmuv3_memory_attribute_impdef() {
    return std::unique_ptr<MemoryAttributeImpDef>(new smmuv3::smmuv3_MemoryAttributeImpDef);
}

// One instance, built on first use and shared by all callers;
// create_smmuv3_memory_attribute_impdef instead returns a new one that the caller owns.
MemoryAttributeImpDef& smmuv3_memory_attribute_impdef() {
    static smmuv3::smmuv3_MemoryAttributeImpDef hook;
    return hook;
}

void set_default_memory_attributes(packed_memory_attributes_t& a) {
    // Both type bytes are 255, FAULT, and bit 26 marks the value baked, so the bake functions
    // leave it alone.
    a.w0 = 0xc400ffffu;
    a.w1 = 0;
}

packed_memory_attributes_t raw_short_attributes(uint32_t texcb, bool s, bool ns) {
    return {((texcb & 0x1F) << 16) | (uint32_t(s) << 21) | (uint32_t(ns) << 29), 0};
}

void bake_memory_attributes(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook, bool fwb) {
    if (a.form() != packed_memory_attributes_t::stage2_form || a.baked())
        return;
    const uint32_t memattr = raw_index(a) & 0xF;
    uint32_t index = memattr;
    if (fwb) {
        // Under FWB the low three bits choose the row: 4 and 5 both give nc, 6 and 7 both give row
        // 15, write-back. None of them lands on a reserved row.
        static const uint32_t fwb_index[8] = {0, 1, 2, 3, 5, 5, 15, 15};
        index = fwb_index[memattr & 7];
        a.w1 |= kFwb;
        if ((memattr & 7) == 6)
            a.w1 |= kFwbForced;
        if (memattr & 8)
            a.w1 |= kHookType;
    }
    struct lv {
        full_attr_t outer, inner;
    };
    // Outer comes first in this table, so {nc, naWT} at index 6 is outer nc, inner naWT. -1 marks
    // the reserved rows.
    static const lv table[16] = {
        {nGnRnE, nGnRnE}, {nGnRE, nGnRE}, {nGRE, nGRE}, {GRE, GRE},    {-1, -1},     {nc, nc},
        {nc, naWT},       {nc, naWB},     {-1, -1},     {naWT, nc},    {naWT, naWT}, {naWT, naWB},
        {-1, -1},         {naWB, nc},     {naWB, naWT}, {naWB, naWB},
    };
    lv t = table[index];
    const bool v8 = index == 2 || index == 3;
    // Rows 2 and 3, nGRE and GRE, count as reserved unless the hook reports the v8 device types.
    // The hook receives memattr as it was read, not the row chosen under FWB.
    if (t.inner < 0 || (v8 && !hook.v8_device_types())) {
        const uint64_t r = hook.reserved_memattr_type(memattr);
        t.inner = full_attr_t(r & 0xFF);
        t.outer = full_attr_t((r >> 32) & 0xFF);
        a.w1 |= kHookType;
    }
    const uint32_t sh = long_shareability(a, t.inner, t.outer, hook);
    // Mode 0 drops the hint nibble, mode 2 keeps a two-bit half only if it is 3, and other modes
    // leave it. In mode 2 the nibble 0b1101 becomes 0b1100, so collect_attribute_flags finds no
    // half equal to 1.
    switch (hook.hint_override_mode()) {
    case 0: a.w1 &= ~0xF000u; break;
    case 2: {
        uint32_t n = (a.w1 >> 12) & 0xF, kept = 0;
        if ((n & 3) == 3) kept |= 3;
        if (((n >> 2) & 3) == 3) kept |= 0xC;
        a.w1 = (a.w1 & ~0xF000u) | (kept << 12);
        break;
    }
    default: break;
    }
    set_types(a, uint32_t(t.inner), uint32_t(t.outer), sh);
}

void decode_mair_byte(packed_memory_attributes_t& a, uint32_t mair, MemoryAttributeImpDef& hook) {
    mair &= 0xFF;
    full_attr_t inner, outer;
    auto mark = [&] { a.w1 = (a.w1 & 0x00FFFFFFu) | kHookMair | (mair << 24); };
    if ((mair >> 4) == 0) {
        static const full_attr_t device[4] = {nGnRnE, nGnRE, nGRE, GRE};
        const bool known = (mair & 3) == 0;
        const full_attr_t d = device[(mair >> 2) & 3];
        // The comparison uses the code order nGnRnE 0, nGnRE 1, nGRE 3, GRE 7, so the last two
        // need the v8 types. 0x04 is nGnRE, 0x08 depends on the hook, and 0x05 goes to the hook
        // because its low two bits are not zero.
        if (known && (d <= nGnRE || hook.v8_device_types())) {
            inner = outer = d;
        } else {
            inner = hook.mair_device_type(mair, true);
            outer = hook.mair_device_type(mair, false);
            mark();
        }
    } else {
        static const full_attr_t normal[16] = {UNPRED, waWTtr, raWTtr, rawaWTtr, nc,   waWBtr, raWBtr, rawaWBtr,
                                               naWT,   waWT,   raWT,   rawaWT,   naWB, waWB,   raWB,   rawaWB};
        // Nibbles 1 to 3 and 5 to 7 are the transient types, which a hook may replace. Inner
        // nibble 0 is UNPRED in the table, so it is offered to the hook too.
        auto impdef = [](uint32_t n, bool is_inner) { return (n >= 1 && n <= 3) || (n >= 5 && n <= 7) || (is_inner && n == 0); };
        // An answer that is Device, UNPRED or FAULT is copied to the other level, so that the pair
        // agrees.
        auto settled = [](full_attr_t c) { return is_device(c) || c >= 254; };
        const uint32_t on = mair >> 4, in = mair & 0xF;
        outer = normal[on];
        inner = normal[in];
        bool outer_took = false;
        if (impdef(on, false)) {
            const int32_t r = hook.mair_normal_nibble(on, false);
            if (r != -1) {
                outer = r;
                mark();
                if (settled(outer)) {
                    inner = outer;
                    outer_took = true;
                }
            }
        }
        // Skipped once the outer answer has settled both levels, since an inner answer could split
        // the pair again. For 0xF0, nibble_v3 turns the inner UNPRED into 240 while the outer
        // stays 241.
        if (!outer_took && impdef(in, true)) {
            const int32_t r = hook.mair_normal_nibble(in, true);
            if (r != -1) {
                inner = r;
                mark();
                if (settled(inner))
                    outer = inner;
            }
        }
    }
    set_types(a, uint32_t(inner), uint32_t(outer), long_shareability(a, inner, outer, hook));
}

// Decodes TEX:C:B for use without TEX remap. Apart from 00000, which is fixed as outer shareable,
// the shareability comes from the hook.
void decode_short_attributes(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook) {
    const uint32_t texcb = raw_index(a);
    const bool s = (a.w0 >> 21) & 1;
    int32_t i = 0, o = 0, sh = 0;
    switch (texcb) {
    case 0b00000: i = o = nGnRnE; sh = ACE::OuterShareable; break;
    case 0b00001: i = o = nGnRE; sh = int32_t(hook.short_device_shareability(true)); break;
    case 0b01000: i = o = nGnRE; sh = int32_t(hook.short_device_shareability(false)); break;
    case 0b00010: i = o = raWT; sh = int32_t(hook.short_normal_shareability(s)); break;
    case 0b00011: i = o = raWB; sh = int32_t(hook.short_normal_shareability(s)); break;
    case 0b00111: i = o = rawaWB; sh = int32_t(hook.short_normal_shareability(s)); break;
    case 0b00100: i = o = nc; sh = int32_t(hook.short_noncacheable_shareability(s)); break;
    case 0b00110: hook.short_impdef_attributes(i, o, sh); break;
    default:
        // With TEX[2] set the levels are separate: bits 3:2 are the outer region and bits 1:0 the
        // inner, so 0b10110 is outer rawaWB, inner raWT.
        if (texcb & 0x10) {
            o = k_region[(texcb >> 2) & 3];
            i = k_region[texcb & 3];
            sh = int32_t((texcb & 0xF) == 0 ? hook.short_noncacheable_shareability(s) : hook.short_normal_shareability(s));
        } else {
            hook.short_other_attributes(texcb, i, o, sh);
        }
    }
    set_types(a, uint32_t(i), uint32_t(o), uint32_t(sh));
}

// Needs the fields that record_short_remap stored in w1. TR then picks the type: 0 is nGnRnE, 1
// nGnRE, 2 Normal with the IR and OR regions, and 3 is reserved and left to the hook.
void apply_short_remap(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook) {
    const uint32_t ir = (a.w1 >> 1) & 3, orr = (a.w1 >> 3) & 3, tr = (a.w1 >> 5) & 3;
    const uint32_t sh_normal = (a.w1 >> 7) & 3, sh_device = (a.w1 >> 9) & 3;
    switch (tr) {
    case 2: set_types(a, uint32_t(k_region[ir]), uint32_t(k_region[orr]), sh_normal); break;
    case 3: {
        a.w1 |= kReservedTr;
        const uint64_t r = hook.reserved_tr_attributes(sh_normal, sh_device, (a.w0 >> 21) & 1);
        const uint32_t sh = uint32_t(r >> 32) & 3;
        if ((r & 0xFFFFFFFF) == 2)
            set_types(a, uint32_t(k_region[ir]), uint32_t(k_region[orr]), sh);
        else if ((r & 0xFFFFFFFF) == 1)
            set_types(a, nGnRE, nGnRE, sh);
        else
            set_types(a, nGnRnE, nGnRnE, sh);
        break;
    }
    case 1: set_types(a, nGnRE, nGnRE, hook.remapped_device_shareability(sh_device)); break;
    default: set_types(a, nGnRnE, nGnRnE, ACE::OuterShareable); break;
    }
}

namespace {
// Records the remap information of the short form from PRRR and NMRR.
bool record_short_remap(packed_memory_attributes_t& a, uint64_t prrr, uint64_t nmrr, MemoryAttributeImpDef& hook) {
    uint32_t n = raw_index(a) & 7;  // TEX[0]:C:B
    const bool s = (a.w0 >> 21) & 1;
    // Region 6 is implementation defined. The hook either returns -1 with complete attributes,
    // which bakes the value at once, or names another region whose register fields are used
    // instead.
    if (n == 6) {
        int32_t i = 0, o = 0, sh = 0;
        const int32_t r = hook.remap_impdef_region(i, o, sh);
        if (r == -1) {
            a.w1 |= kCompleteFromHook;
            set_types(a, uint32_t(i), uint32_t(o), uint32_t(sh));
            return false;
        }
        n = uint32_t(r) & 7;
    }
    // For n = 3, TR is PRRR bits 7:6, IR is NMRR bits 7:6, OR is NMRR bits 23:22 and NOS is PRRR
    // bit 27.
    const uint32_t tr = (prrr >> (2 * n)) & 3, ir = (nmrr >> (2 * n)) & 3, orr = (nmrr >> (2 * n + 16)) & 3;
    const bool nos = (prrr >> (24 + n)) & 1;
    // PRRR DS0/DS1 (bits 16/17) and NS0/NS1 (bits 18/19), chosen by S; NOSn picks inner.
    auto mapped = [&](unsigned base) -> uint32_t {
        if (!((prrr >> (base + (s ? 1 : 0))) & 1))
            return ACE::NonShareable;
        return nos ? ACE::InnerShareable : ACE::OuterShareable;
    };
    const uint32_t sh_device = mapped(16), sh_normal = mapped(18);
    a.w1 = (a.w1 & ~0x7FFu) | kRemapInfo | (ir << 1) | (orr << 3) | (tr << 5) | (sh_normal << 7) | (sh_device << 9);
    return true;
}
} // namespace

// Records the TEX remap setting, then bakes if it can. With remap on and no register fields
// recorded yet, a short-form value stays unbaked, and kRequested lets
// bake_stage1_memory_attributes finish it later.
void resolve_short_attributes(packed_memory_attributes_t& a, bool tex_remap, MemoryAttributeImpDef& hook) {
    a.w0 = (a.w0 & ~kTexRemap) | kRequested | (tex_remap ? kTexRemap : 0);
    switch (a.form()) {
    case packed_memory_attributes_t::stage2_form: bake_memory_attributes(a, hook, false); break;
    case packed_memory_attributes_t::short_form:
        if (a.baked())
            break;
        if (!tex_remap)
            decode_short_attributes(a, hook);
        else if (a.w1 & kRemapInfo)
            apply_short_remap(a, hook);
        break;
    default: break;
    }
}

// Returns 1 when this call baked the value and 0 otherwise. The 0 case includes a short form whose
// remap fields were recorded but which resolve_short_attributes has not yet requested. The
// register arguments are read as a MAIR pair for the stage 1 form and as PRRR and NMRR for the
// short form.
int bake_stage1_memory_attributes(packed_memory_attributes_t& a, uint64_t mair0_or_prrr, uint64_t mair1_or_nmrr,
                                  MemoryAttributeImpDef& hook) {
    if (a.baked())
        return 0;
    if (a.form() == packed_memory_attributes_t::stage1_form) {
        // Bit 2 of the index picks the register and bits 1:0 the byte in it: index 6 is bits 23:16
        // of the second register.
        const uint32_t idx = raw_index(a) & 7;
        const uint64_t mair = (idx & 4) ? mair1_or_nmrr : mair0_or_prrr;
        decode_mair_byte(a, uint32_t(mair >> (8 * (idx & 3))) & 0xFF, hook);
        return 1;
    }
    if (a.form() == packed_memory_attributes_t::short_form) {
        if (!(a.w0 & kTexRemap)) {
            decode_short_attributes(a, hook);
            return 1;
        }
        if (!record_short_remap(a, mair0_or_prrr, mair1_or_nmrr, hook))
            return 1;
        if (a.w0 & kRequested) {
            apply_short_remap(a, hook);
            return 1;
        }
    }
    return 0;
}

std::ostream& print_full_attributes(std::ostream& os, const packed_memory_attributes_t& a) {
    os << (a.non_secure() ? "ns-" : "s-");
    if (is_cacheable(a.inner()))
        os << "i" << memory_type_name(a.inner()) << "-o";
    os << memory_type_name(a.outer()) << "-" << shareability_name(a.shareability());
    if (a.w1 & kReservedTr)
        os << "-used_reserved_TRn_encoding";
    if (a.w1 & kFwb)
        os << ((a.w1 & kFwbForced) ? "-force-by-FWB" : "-FWB");
    return os;
}

std::ostream& packed_memory_attributes_t::print(std::ostream& os) const {
    // A failed walk's value is marked baked (its types are final), yet prints as what it is.
    if (form() == initial_fault)
        return os << "InitFault";
    if (baked())
        return print_full_attributes(os, *this);
    const uint32_t idx = raw_index(*this);
    switch (form()) {
    case stage1_form: return os << (non_secure() ? "ns" : "s") << "-AttrIndex:" << (idx & 7);
    case initial_fault: break;
    case short_form: {
        os << (non_secure() ? "ns-" : "s-") << "texcb:";
        for (int b = 4; b >= 0; --b)
            os << ((idx >> b) & 1);
        os << "-S:" << ((w0 >> 21) & 1);
        if (w0 & kRequested)
            os << "-TRE:" << ((w0 >> 24) & 1);
        if (w1 & kRemapInfo) {
            static const char* const tr_names[4] = {"so", "dv", "normal", "reserved-mem-type"};
            const uint32_t tr = (w1 >> 5) & 3;
            os << "-" << tr_names[tr];
            if (tr == 2)
                os << "-IR:" << memory_type_name(k_region[(w1 >> 1) & 3]) << "-OR:"
                   << memory_type_name(k_region[(w1 >> 3) & 3]);
            os << "-remapped_sh_if_normal:" << shareability_name((w1 >> 7) & 3) << "-remapped_sh_if_device:"
               << shareability_name((w1 >> 9) & 3);
        }
        if (w1 & kReservedTr)
            os << "-used_reserved_TRn_encoding";
        if (w1 & kCompleteFromHook)
            os << "-imp-def-supplied-complete-attributes";
        return os;
    }
    case stage2_form: {
        static const char* const names[16] = {
            "memattr_so",         "memattr_dv",      "memattr_v8_nGRE", "memattr_v8_GRE",
            "memattr_reserved_4", "memattr_oNC_iNC", "memattr_oNC_iWT", "memattr_oNC_iWB",
            "memattr_reserved_8", "memattr_oWT_iNC", "memattr_oWT_iWT", "memattr_oWT_iWB",
            "memattr_reserved_12", "memattr_oWB_iNC", "memattr_oWB_iWT", "memattr_oWB_iWB"};
        return os << "MemAttr:" << names[idx & 0xF] << (non_secure() ? "-out:ns" : "-out:s") << "-i"
                  << memory_type_name(inner()) << "-o" << memory_type_name(outer()) << "-"
                  << shareability_name(shareability());
    }
    }
    return os;
}

// Bits are added to flags and never cleared, so one word can collect over several values. A
// short-form value adds nothing.
void collect_attribute_flags(const packed_memory_attributes_t& a, uint32_t& flags) {
    if (a.form() == packed_memory_attributes_t::stage2_form) {
        const uint32_t n = (a.w1 >> 12) & 0xF;
        if ((n & 3) == 1 || ((n >> 2) & 3) == 1)
            flags |= 0x300;
        if (a.w1 & kHookType)
            flags |= 0x400;
    }
    if (a.form() == packed_memory_attributes_t::stage1_form && (a.w1 & kHookMair))
        flags |= 0x40000;
    if ((a.form() == packed_memory_attributes_t::stage2_form || a.form() == packed_memory_attributes_t::stage1_form) &&
        (a.w1 & kHookSh))
        flags |= 0x10000;
}

} // namespace SMMU

namespace smmuv3 {
// k_smmuv3_row sits in an unnamed namespace, so this constructor has to stay in the same source
// file as the row.
smmuv3_MemoryAttributeImpDef::smmuv3_MemoryAttributeImpDef()
    : SMMU::impdef_by_row<SMMU::MemoryAttributeImpDef>(SMMU::k_smmuv3_row) {}
} // namespace smmuv3
