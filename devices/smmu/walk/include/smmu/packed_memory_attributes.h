// The memory attributes a walk leaves in its result: the descriptor's raw index or encoding
// until they are baked into memory types and a shareability. The IMPLEMENTATION DEFINED hook
// decides the encodings the architecture leaves open; its implementations are rows of one
// table, chosen by name.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "smmu/memory_attributes.h"

namespace SMMU {

struct packed_memory_attributes_t {
    // Word 0: 7:0 inner, 15:8 outer, 20:16 raw index, 21 short S, 23:22 shareability,
    // 24 TEX remap, 25 resolution requested, 26 baked, 28:27 SH, 29 non-secure, 31:30 form.
    // Word 1: 0 remap information (2:1 IR, 4:3 OR, 6:5 TR, 8:7 / 10:9 remapped shareability
    // if Normal / Device, 11 complete attributes from the hook), 15:12 hint overrides,
    // 16 reserved TR, 17 hook gave the type, 18 hook in a MAIR decode, 19 hook gave the
    // shareability, 22 FWB applied, 23 FWB forced, 31:24 MAIR byte.
    uint32_t w0 = 0;
    uint32_t w1 = 0;

    enum form_t : uint32_t { short_form = 0, stage2_form = 1, stage1_form = 2, initial_fault = 3 };
    form_t form() const { return form_t(w0 >> 30); }
    bool baked() const { return (w0 >> 26) & 1; }
    full_attr_t inner() const { return full_attr_t(w0 & 0xFF); }
    full_attr_t outer() const { return full_attr_t((w0 >> 8) & 0xFF); }
    ACE::adomain_t shareability() const { return ACE::adomain_t((w0 >> 22) & 3); }
    bool non_secure() const { return (w0 >> 29) & 1; }
    std::ostream& print(std::ostream& os) const;
};

void set_default_memory_attributes(packed_memory_attributes_t& a);
inline packed_memory_attributes_t raw_stage1_attributes(uint32_t attr_indx, uint32_t sh, bool ns) {
    return {0x80000000u | ((attr_indx & 7) << 16) | ((sh & 3) << 27) | (uint32_t(ns) << 29), 0};
}
inline packed_memory_attributes_t raw_stage2_attributes(uint32_t memattr, uint32_t sh, uint32_t bits_63_60, bool ns) {
    return {(ns ? 0x60000000u : 0x40000000u) | ((memattr & 0xF) << 16) | ((sh & 3) << 27), (bits_63_60 & 0xF) << 12};
}
packed_memory_attributes_t raw_short_attributes(uint32_t texcb, bool s, bool ns);

class MemoryAttributeImpDef {
public:
    virtual ~MemoryAttributeImpDef() = default;
    virtual uint32_t short_normal_shareability(bool s) = 0;
    virtual uint32_t short_noncacheable_shareability(bool s) = 0;
    virtual uint32_t short_device_shareability(bool shareable) = 0;
    virtual void short_other_attributes(uint32_t texcb, int32_t& inner, int32_t& outer, int32_t& sh) = 0;
    virtual void short_impdef_attributes(int32_t& inner, int32_t& outer, int32_t& sh) = 0;
    // Low word: 1 Device, 2 Normal; high word: the shareability.
    virtual uint64_t reserved_tr_attributes(uint32_t sh_if_normal, uint32_t sh_if_device, uint32_t s) = 0;
    virtual uint32_t remapped_device_shareability(uint32_t recorded) = 0;
    // A replacement region, or -1 with the complete attributes in the outs.
    virtual int32_t remap_impdef_region(int32_t& inner, int32_t& outer, int32_t& sh) = 0;
    // -1 keeps the table's value.
    virtual int32_t mair_normal_nibble(uint32_t nibble, bool inner) = 0;
    virtual int32_t mair_device_type(uint32_t mair, bool inner) = 0;
    virtual uint32_t reserved_sh_shareability() = 0;
    virtual bool v8_device_types() = 0;
    // Inner in bits 7:0, outer in bits 39:32.
    virtual uint64_t reserved_memattr_type(uint32_t memattr) = 0;
    // 0 drop the stage-2 hint overrides, 1 keep them, 2 keep only "clear" overrides.
    virtual uint32_t hint_override_mode() = 0;
    // Whether a cache maintenance operation leaves with the transient hints it came with, as it
    // does with its memory types; no rule set keeps them.
    virtual bool cmo_keeps_transient_hints() { return false; }
};

// The answers of one rule set, a row of the attribute file's table.
struct impdef_row_t {
    const char* name;
    uint32_t (*short_normal_sh)(bool s);
    uint32_t short_noncacheable_sh;
    uint32_t short_device_sh;
    bool short_outs;  // false: the outs are left alone
    int32_t short_inner, short_outer, short_sh;
    uint64_t (*reserved_tr)(uint32_t a, uint32_t b, uint32_t c);
    uint32_t remapped_device_sh;
    int32_t remap_region;  // -1: complete attributes (short_inner, short_outer, short_sh)
    int32_t (*mair_normal)(uint32_t nibble, bool inner);
    int32_t (*mair_device)(uint32_t mair, bool inner);
    uint32_t reserved_sh;
    bool v8_types;
    uint64_t (*reserved_memattr)(uint32_t memattr);
    uint32_t hint_mode;
};

// A rule set answering every operation from its row.
template <class Base>
class impdef_by_row : public Base {
public:
    explicit impdef_by_row(const impdef_row_t& r) : r_(r) {}
    uint32_t short_normal_shareability(bool s) override { return r_.short_normal_sh(s); }
    uint32_t short_noncacheable_shareability(bool) override { return r_.short_noncacheable_sh; }
    uint32_t short_device_shareability(bool) override { return r_.short_device_sh; }
    void short_other_attributes(uint32_t, int32_t& i, int32_t& o, int32_t& s) override { outs(i, o, s); }
    void short_impdef_attributes(int32_t& i, int32_t& o, int32_t& s) override { outs(i, o, s); }
    uint64_t reserved_tr_attributes(uint32_t a, uint32_t b, uint32_t c) override { return r_.reserved_tr(a, b, c); }
    uint32_t remapped_device_shareability(uint32_t) override { return r_.remapped_device_sh; }
    int32_t remap_impdef_region(int32_t& i, int32_t& o, int32_t& s) override {
        if (r_.remap_region == -1)
            outs(i, o, s);
        return r_.remap_region;
    }
    int32_t mair_normal_nibble(uint32_t n, bool inner) override { return r_.mair_normal(n, inner); }
    int32_t mair_device_type(uint32_t m, bool inner) override { return r_.mair_device(m, inner); }
    uint32_t reserved_sh_shareability() override { return r_.reserved_sh; }
    bool v8_device_types() override { return r_.v8_types; }
    uint64_t reserved_memattr_type(uint32_t m) override { return r_.reserved_memattr(m); }
    uint32_t hint_override_mode() override { return r_.hint_mode; }

private:
    void outs(int32_t& i, int32_t& o, int32_t& s) {
        if (!r_.short_outs)
            return;
        i = r_.short_inner;
        o = r_.short_outer;
        s = r_.short_sh;
    }
    const impdef_row_t& r_;
};

// The base of the default rule set and the products' (no operations of its own).
class must_have : public MemoryAttributeImpDef {};
// The architecture's rule set; `variant` set: Device-nGRE and Device-GRE are supported ("v8").
class default_MemoryAttributeImpDef : public impdef_by_row<must_have> {
public:
    explicit default_MemoryAttributeImpDef(bool variant);

protected:
    explicit default_MemoryAttributeImpDef(const impdef_row_t& r) : impdef_by_row<must_have>(r) {}
};
// The earlier system-MMU products' rule sets.
class TLU_090_MemoryAttributeImpDef final : public default_MemoryAttributeImpDef {
public:
    TLU_090_MemoryAttributeImpDef();
};
class TLU_095_MemoryAttributeImpDef final : public default_MemoryAttributeImpDef {
public:
    TLU_095_MemoryAttributeImpDef();
};

// "v7", "v8", "TLU-090", "TLU-095"; any other name is reported on `err` and gives null.
std::unique_ptr<MemoryAttributeImpDef> create_memory_attribute_impdef(const std::string& name,
                                                                      std::ostream& err = std::cerr);
// The SMMUv3 model's own hook (a new object, or the one shared stateless instance).
std::unique_ptr<MemoryAttributeImpDef> create_smmuv3_memory_attribute_impdef();
MemoryAttributeImpDef& smmuv3_memory_attribute_impdef();

void bake_memory_attributes(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook, bool fwb);
int bake_stage1_memory_attributes(packed_memory_attributes_t& a, uint64_t mair0_or_prrr, uint64_t mair1_or_nmrr,
                                  MemoryAttributeImpDef& hook);
void resolve_short_attributes(packed_memory_attributes_t& a, bool tex_remap, MemoryAttributeImpDef& hook);
void decode_short_attributes(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook);
void apply_short_remap(packed_memory_attributes_t& a, MemoryAttributeImpDef& hook);
void decode_mair_byte(packed_memory_attributes_t& a, uint32_t mair, MemoryAttributeImpDef& hook);

std::ostream& print_full_attributes(std::ostream& os, const packed_memory_attributes_t& a);
void collect_attribute_flags(const packed_memory_attributes_t& a, uint32_t& flags);

} // namespace SMMU

namespace smmuv3 {
// The SMMUv3 model's rule set.
class smmuv3_MemoryAttributeImpDef : public SMMU::impdef_by_row<SMMU::MemoryAttributeImpDef> {
public:
    smmuv3_MemoryAttributeImpDef();
};
} // namespace smmuv3
