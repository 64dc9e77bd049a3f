// Baking the walk's raw attributes: stage-2 MemAttr, stage-1 MAIR, the short descriptor with
// and without TEX remap, the hook rows and the text forms.
#include <gtest/gtest.h>

#include <sstream>

#include "smmu/packed_memory_attributes.h"
#include "smmu/walk_records.h"

using namespace SMMU;
using namespace SMMU::memory_type;

namespace {

std::string text(const packed_memory_attributes_t& a) {
    std::ostringstream os;
    a.print(os);
    return os.str();
}

struct Hooks : ::testing::Test {
    std::unique_ptr<MemoryAttributeImpDef> v3 = create_smmuv3_memory_attribute_impdef();
    std::unique_ptr<MemoryAttributeImpDef> v7 = create_memory_attribute_impdef("v7");
    std::unique_ptr<MemoryAttributeImpDef> v8 = create_memory_attribute_impdef("v8");
    std::unique_ptr<MemoryAttributeImpDef> t090 = create_memory_attribute_impdef("TLU-090");
    std::unique_ptr<MemoryAttributeImpDef> t095 = create_memory_attribute_impdef("TLU-095");
};

TEST_F(Hooks, FactoryNamesTheKnownTypes) {
    for (auto* h : {v3.get(), v7.get(), v8.get(), t090.get(), t095.get()})
        ASSERT_NE(h, nullptr);
    std::ostringstream err;
    EXPECT_EQ(create_memory_attribute_impdef("v9", err), nullptr);
    EXPECT_EQ(err.str(), "Unsupported MemoryAttributeImpDef 'v9'\nKnown types are:-\n    v7\n    v8\n    TLU-090\n    TLU-095\n");
    // Each name gives its rule set's class; the default and the products' stand on must_have.
    EXPECT_NE(dynamic_cast<smmuv3::smmuv3_MemoryAttributeImpDef*>(v3.get()), nullptr);
    EXPECT_EQ(dynamic_cast<must_have*>(v3.get()), nullptr);
    EXPECT_NE(dynamic_cast<default_MemoryAttributeImpDef*>(v7.get()), nullptr);
    EXPECT_NE(dynamic_cast<default_MemoryAttributeImpDef*>(v8.get()), nullptr);
    EXPECT_NE(dynamic_cast<TLU_090_MemoryAttributeImpDef*>(t090.get()), nullptr);
    EXPECT_NE(dynamic_cast<TLU_095_MemoryAttributeImpDef*>(t095.get()), nullptr);
    for (auto* h : {v7.get(), v8.get(), t090.get(), t095.get()}) {
        EXPECT_NE(dynamic_cast<default_MemoryAttributeImpDef*>(h), nullptr);
        EXPECT_NE(dynamic_cast<must_have*>(h), nullptr);
    }
    EXPECT_NE(dynamic_cast<smmuv3::smmuv3_MemoryAttributeImpDef*>(&smmuv3_memory_attribute_impdef()), nullptr);
    EXPECT_FALSE(v7->v8_device_types());
    EXPECT_TRUE(v8->v8_device_types());
    EXPECT_FALSE(t090->v8_device_types());
    EXPECT_TRUE(t095->v8_device_types());
    EXPECT_EQ(t095->short_normal_shareability(true), 2u);
    EXPECT_EQ(t095->short_normal_shareability(false), 0u);
    EXPECT_EQ(t095->reserved_tr_attributes(1, 0, 1), (1ull << 32) | 2);
    EXPECT_EQ(t095->reserved_tr_attributes(1, 0, 0), (2ull << 32) | 2);
    EXPECT_EQ(t095->mair_device_type(0x21, true), 209);
    EXPECT_EQ(t095->mair_device_type(0x21, false), 177);
    EXPECT_EQ(t090->reserved_memattr_type(8), 0xf0000000f0ull);
    EXPECT_EQ(t090->reserved_memattr_type(4), 0x11000000f1ull);
    EXPECT_EQ(t090->reserved_memattr_type(12), 0xf1000000f1ull);
}

TEST_F(Hooks, Stage2Forms) {
    struct Row {
        MemoryAttributeImpDef* hook;
        uint32_t memattr, sh, hints;
        bool fwb;
        const char* want;
        uint32_t w1_bits;  // expected set in word 1
        uint32_t hint_nibble;
    } rows[] = {
        {v3.get(), 0b0101, 3, 0, false, "s-nc-osh", 0, 0},
        {v3.get(), 0b1111, 3, 0, false, "s-inaWB-onaWB-ish", 0, 0},
        {v3.get(), 0b1111, 1, 0, false, "s-inaWB-onaWB-nsh", 1u << 19, 0},
        {v3.get(), 0b0110, 2, 0, true, "s-inaWB-onaWB-osh-force-by-FWB", (1u << 22) | (1u << 23), 0},
        {v3.get(), 0b1101, 2, 0, true, "s-nc-osh-FWB", (1u << 22) | (1u << 17), 0},
        {v3.get(), 0b0010, 0, 0, false, "s-nGRE-osh", 0, 0},
        {v7.get(), 0b0010, 0, 0, false, "s-so-osh", 1u << 17, 0},  // no v8 types: the hook's type
        {v3.get(), 0b1111, 0, 0xA, false, "s-inaWB-onaWB-nsh", 0, 0},   // the v3 hook drops overrides
        {v7.get(), 0b1111, 0, 0xA, false, "s-inaWB-onaWB-nsh", 0, 0xA}, // the default keeps them
        {t090.get(), 0b1111, 0, 0xE, false, "s-inaWB-onaWB-nsh", 0, 0xC},  // only "clear" stays
        {t090.get(), 0b1000, 0, 0, false, "s-irawaWT-orawaWT-nsh", 1u << 17, 0},
    };
    for (const Row& r : rows) {
        packed_memory_attributes_t a = raw_stage2_attributes(r.memattr, r.sh, r.hints, false);
        bake_memory_attributes(*&a, *r.hook, r.fwb);
        EXPECT_TRUE(a.baked());
        EXPECT_EQ(text(a), r.want) << r.memattr;
        EXPECT_EQ(a.w1 & r.w1_bits, r.w1_bits) << r.memattr;
        EXPECT_EQ((a.w1 >> 12) & 0xF, r.hint_nibble) << r.memattr;
    }
    packed_memory_attributes_t s1 = raw_stage1_attributes(1, 0, true);
    bake_memory_attributes(s1, *v3, false);
    EXPECT_FALSE(s1.baked()) << "another form is left alone";
}

TEST_F(Hooks, Stage1Mair) {
    struct Row {
        MemoryAttributeImpDef* hook;
        uint32_t mair;
        uint32_t sh;
        const char* want;
        bool hook_used;
    } rows[] = {
        {v3.get(), 0x44, 3, "s-nc-osh", false},
        {v3.get(), 0xff, 3, "s-irawaWB-orawaWB-ish", false},
        {v3.get(), 0x04, 3, "s-dv-osh", false},
        {v3.get(), 0x40, 2, "s-irawaWT-onc-osh", true},  // the inner reserved nibble: the hook's rawaWT
        {v3.get(), 0x0C, 0, "s-GRE-osh", false},
        {v7.get(), 0x0C, 0, "s-so-osh", true},
        {v3.get(), 0x02, 0, "s-so-osh", true},   // reserved Device byte: the v3 hook reads bits 3:2
        {v3.get(), 0xAA, 0, "s-iraWT-oraWT-nsh", false},
        {v3.get(), 0x11, 0, "s-iwaWTtr-owaWTtr-nsh", false},  // transient, the hook keeps the table's
    };
    for (const Row& r : rows) {
        packed_memory_attributes_t a = raw_stage1_attributes(5, r.sh, false);
        const uint64_t mair1 = uint64_t(r.mair) << 8;  // AttrIndx 5: MAIR1 byte 1
        EXPECT_EQ(bake_stage1_memory_attributes(a, 0, mair1, *r.hook), 1);
        EXPECT_EQ(text(a), r.want) << std::hex << r.mair;
        EXPECT_EQ(bool(a.w1 & (1u << 18)), r.hook_used) << std::hex << r.mair;
        if (r.hook_used) {
            EXPECT_EQ(a.w1 >> 24, r.mair);
        }
    }
    packed_memory_attributes_t a = raw_stage1_attributes(0, 0, false);
    bake_stage1_memory_attributes(a, 0x40, 0, *v3);
    EXPECT_EQ(a.outer(), nc);
    EXPECT_EQ(a.inner(), rawaWT);
    uint32_t flags = 0;
    collect_attribute_flags(a, flags);
    EXPECT_EQ(flags, 0x40000u);
}

TEST_F(Hooks, ShortDescriptors) {
    struct Row {
        MemoryAttributeImpDef* hook;
        uint32_t texcb;
        bool s;
        const char* want;
    } rows[] = {
        {v7.get(), 0b00000, false, "s-so-osh"},
        {v7.get(), 0b00001, false, "s-dv-osh"},
        {v7.get(), 0b00011, true, "s-iraWB-oraWB-ish"},
        {t095.get(), 0b00011, true, "s-iraWB-oraWB-osh"},
        {t095.get(), 0b00011, false, "s-iraWB-oraWB-nsh"},
        {v7.get(), 0b00100, false, "s-nc-osh"},
        {v7.get(), 0b00110, false, "s-FAULT-osh"},
        {t095.get(), 0b00110, false, "s-irawaWB-orawaWB-nsh"},
        {v7.get(), 0b10111, false, "s-iraWB-orawaWB-ish"},  // TEX[2]: outer from TEX[1:0], inner from C:B
        {v7.get(), 0b10000, false, "s-nc-osh"},
    };
    for (const Row& r : rows) {
        packed_memory_attributes_t a = raw_short_attributes(r.texcb, r.s, false);
        resolve_short_attributes(a, false, *r.hook);
        EXPECT_EQ(text(a), r.want) << r.texcb;
    }
    // TEX remap: region 3 Normal with IR 1 and OR 3, shareable by PRRR NS1 and NOS3 clear.
    const uint64_t prrr = (2ull << 6) | (1ull << 19) | (1ull << 2);
    const uint64_t nmrr = (1ull << 6) | (3ull << 22);
    packed_memory_attributes_t a = raw_short_attributes(0b00011, true, true);
    EXPECT_EQ(text(a), "ns-texcb:00011-S:1");
    a.w0 |= 1u << 24;  // TEX remap enabled
    EXPECT_EQ(bake_stage1_memory_attributes(a, prrr, nmrr, *v7), 0) << "recorded, not yet requested";
    EXPECT_EQ(text(a), "ns-texcb:00011-S:1-normal-IR:rawaWB-OR:raWB-remapped_sh_if_normal:osh-remapped_sh_if_device:nsh");
    resolve_short_attributes(a, true, *v7);
    EXPECT_EQ(text(a), "ns-irawaWB-oraWB-osh");
    packed_memory_attributes_t d = raw_short_attributes(0b00001, false, false);
    resolve_short_attributes(d, true, *v7);
    EXPECT_EQ(bake_stage1_memory_attributes(d, 1ull << 2, 0, *v7), 1);
    EXPECT_EQ(text(d), "s-dv-osh") << "TR 1: Device with the hook's remapped shareability";
    packed_memory_attributes_t six = raw_short_attributes(0b00110, false, false);
    resolve_short_attributes(six, true, *v7);
    EXPECT_EQ(bake_stage1_memory_attributes(six, 0, 0, *v7), 1);
    EXPECT_TRUE(six.w1 & (1u << 11)) << "the default hook answers region 6 completely";
}

TEST_F(Hooks, TextForms) {
    packed_memory_attributes_t f;
    set_default_memory_attributes(f);
    EXPECT_EQ(f.w0, 0xc400ffffu);
    EXPECT_EQ(f.w1, 0u);
    // A failed walk's attributes, baked or not, and the result that carries them.
    EXPECT_EQ(text(f), "InitFault");
    packed_memory_attributes_t init{0xc000ffffu, 0};
    EXPECT_EQ(text(init), "InitFault");
    walk_result_t failed;
    failed.attributes = f;
    std::ostringstream result;
    failed.print(result);
    EXPECT_EQ(result.str(), "faulting");
    EXPECT_EQ(text(raw_stage1_attributes(6, 0, true)), "ns-AttrIndex:6");
    EXPECT_EQ(text(raw_stage2_attributes(0b1011, 3, 0, true)), "MemAttr:memattr_oWT_iWB-out:ns-iso-oso-nsh");
    uint32_t flags = 0;
    collect_attribute_flags(raw_stage2_attributes(0, 1, 0x1, false), flags);
    EXPECT_EQ(flags, 0x300u);
}

} // namespace
