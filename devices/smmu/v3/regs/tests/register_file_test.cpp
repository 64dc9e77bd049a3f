// The register file configured from a feature record: identification block reads, the reset's
// reproducible draws, zeros with the same generator advance, and the mended VATOS reset.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "pv/drand48.h"
#include "smmu_registers.h"
#include "smmuv3/register_file.h"

using namespace smmuv3;

namespace {

smmuv3_features_t features() {
    smmuv3_features_t f;
    f.SMMU_IDR0 = (1u << 20) | (1u << 15) | (1u << 13);  // VATOS, ATOS, MSI
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | (6u << 11);
    f.SMMU_IDR5 = 5;  // 48 bits
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0x32;
    f.imp_def_PID0 = 0x1AB;  // only the low 8 bits count
    f.imp_def_PID4 = 0x4;
    return f;
}

uint32_t read32(v3_register_file_t& rf, uint64_t addr, uint32_t* results = nullptr, bool write = false) {
    uint8_t buf[8] = {0xEE, 0xEE, 0xEE, 0xEE};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    access_status_t st;
    uint32_t r = 0;
    if (write) {
        pv::WriteTransaction tx(addr, &rec, &at);
        rf.bank().write(0, tx, &st, &r);
    } else {
        pv::ReadTransaction tx(addr, &rec, &at);
        rf.bank().read(0, tx, &st, &r);
    }
    if (results)
        *results = r;
    uint32_t v;
    std::memcpy(&v, buf, 4);
    return v;
}

} // namespace

TEST(SmmuRegisterFile, IdentificationBlock) {
    v3_register_file_t rf(features());
    rf.configure();
    const uint32_t expected[12] = {0x4, 0, 0, 0, 0xAB, 0, 0, 0, 0x0D, 0xF0, 0x05, 0xB1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(read32(rf, 0xFD0 + 4 * i), expected[i]) << i;
    uint32_t results = 0;
    read32(rf, 0xFF0, &results, true);
    EXPECT_EQ(results, 0x48000002u);  // read-only
    smmuv3_features_t f = features();
    f.imp_def_has_PID_CID = false;
    v3_register_file_t none(f);
    none.configure();
    EXPECT_EQ(read32(none, 0xFF0, &results), 0u);
    EXPECT_EQ(results, 0x40000011u);  // an ordinary reserved offset
    std::ostringstream aidr;
    print_register(aidr, v3::table().rows[v3::kSMMU_AIDR], rf.get(v3::kSMMU_AIDR));
    EXPECT_EQ(aidr.str(), "SMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]");
}

TEST(SmmuRegisterFile, ResetDrawsReproduciblyAndZerosAdvanceAlike) {
    smmuv3_features_t zero_f = features();
    zero_f.imp_def_reset_unknown_fields_to_zero = true;
    v3_register_file_t a(features()), b(features()), z(zero_f);
    for (auto* rf : {&a, &b, &z})
        rf->configure();
    for (int round = 0; round < 2; ++round) {
        a.reset();
        b.reset();
        z.reset();
        EXPECT_EQ(a.random_state(), b.random_state());
        EXPECT_EQ(a.random_state(), z.random_state()) << "zeros advance the generator alike";
        for (std::size_t row = 0; row < v3::kRows; ++row)
            EXPECT_EQ(a.get(row), b.get(row)) << v3::table().rows[row].name;
        EXPECT_EQ(z.get(v3::kSMMU_CR2), 4u);
        EXPECT_EQ(z.get(v3::kSMMU_CR1), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_STRTAB_BASE), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_GATOS_PAR), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_EVENTQ_IRQ_CFG1), 0u);
    }
    // The first draws of the first reset: two saved command errors, then SMMU_CR1's eight.
    v3_register_file_t c(features());
    c.configure();
    c.reset();
    uint64_t s = v3_register_file_t::kRandomSeed;
    pv::drand48Draw(s);
    pv::drand48Draw(s);
    register_storage_t cr1(32);
    randomise_cr1_fields({&s, true}, cr1);
    EXPECT_EQ(c.get(v3::kSMMU_CR1), cr1.get());
    // Random fields stay inside their registers' bits and the output-address size.
    EXPECT_EQ(a.get(v3::kSMMU_STRTAB_BASE) & ~((uint64_t(1) << 62) | (((uint64_t(1) << 48) - 1) & ~0x3Full)), 0u);
    EXPECT_LE(a.get(v3::kSMMU_CMDQ_BASE) & 0x1F, 8u);
    EXPECT_LE(a.get(v3::kSMMU_EVENTQ_BASE) & 0x1F, 7u);
    EXPECT_EQ(a.get(v3::kSMMU_CR2) & ~0x7ull, 0u);
    EXPECT_EQ(a.get(v3::kSMMU_CR2) & 0x4, 0x4u);
}

TEST(SmmuRegisterFile, ResetStopsASecureVatosOperation) {
    v3_register_file_t rf(features());
    rf.configure();
    rf.bank().storage(v3::kSMMU_S_VATOS_CTRL).set_silently(1);  // RUN during an operation
    rf.bank().storage(v3::kSMMU_GATOS_CTRL).set_silently(1);
    rf.reset();
    EXPECT_EQ(rf.get(v3::kSMMU_S_VATOS_CTRL), 0u);
    EXPECT_EQ(rf.get(v3::kSMMU_GATOS_CTRL), 0u);
}

namespace {
struct Overlapping : v3_register_file_t {
    using v3_register_file_t::v3_register_file_t;
    bool pmu_reserved_overlap(uint64_t first, uint64_t) const override { return first == 0x20000; }
};
} // namespace

TEST(SmmuRegisterFile, VatosPmuOverlapWarning) {
    Overlapping rf(features());
    rf.configure();
    std::ostringstream err;
    rf.set_error_stream(&err);
    rf.reset();
    EXPECT_EQ(err.str(),
              "The VATOS region of the SMMUv3 is at register offset 0x0000000000020000\n"
              "However, this collides with a region that the implementation has reserved\nfor the PMU.\n");
}

TEST(SmmuRegisterFile, ConfigurationReportAndDerivedLimits) {
    smmuv3_features_t f = features();
    f.SMMU_IDR0 |= 3u << 2;  // AArch32 and AArch64 tables
    f.SMMU_IDR5 = 0;         // 32-bit output
    v3_register_file_t rf(f);
    std::ostringstream info;
    rf.configure(&info);
    std::ostringstream features_text;
    print_features(features_text, f);
    EXPECT_EQ(info.str(), "SMMU Configured as (0.11.34):-\n" + features_text.str() + "\n");
    EXPECT_EQ(rf.oas_bits(), 32u);
    EXPECT_EQ(rf.ias_bits(), 40u);
    f.SMMU_IDR5 = 6;
    v3_register_file_t wide(f);
    wide.configure();
    EXPECT_EQ(wide.oas_bits(), 52u);
    EXPECT_EQ(wide.ias_bits(), 52u);
    f.SMMU_IDR0 &= ~(3u << 2);
    v3_register_file_t none(f);
    none.configure();
    EXPECT_EQ(none.ias_bits(), 0u);
}

TEST(SmmuRegisterFile, PrintRegistersGolden) {
    smmuv3_features_t f = features();
    f.imp_def_reset_unknown_fields_to_zero = true;
    v3_register_file_t rf(f);
    rf.configure();
    rf.reset();
    std::ostringstream os;
    rf.print_registers(os);
    const std::string text = os.str();
    EXPECT_EQ(text.rfind("\tSMMU_IDR0:[ stlevel_linear TERM_MODEL:0 stallmodel_stall_and_terminate ttendian_mixed VATOS:1 ", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n\tSMMU_CR2:[ PTM:1 RECINVSID:0 E2H:0 ]\n"), std::string::npos);
    EXPECT_NE(text.find("\n\tSMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]\n\tSMMU_S_IDR0:[ "), std::string::npos);
    const std::string errors = "SFM_ERR:0 MSI_GERROR_ABT_ERR:0 MSI_EVENTQ_ABT_ERR:0 MSI_CMDQ_ABT_ERR:0 EVENTQ_ABT_ERR:0 "
                               "CMDQ_ERR:0 MSI_PRIQ_ABT_ERR:0 PRIQ_ABT_ERR:0 ]";
    EXPECT_NE(text.find("\n\tSMMU_GERROR:[ " + errors + ", SMMU_GERRORN:[ " + errors + "\n\tSMMU_S_GERROR:[ "),
              std::string::npos)
        << text;
    const std::string last = "\n\tSMMU_S_GBPMPAM:[ Update:0 GBP_PMG:0x00 GBP_PARTID:0x0000 ]";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 91u);  // one a line, an error set on one line
}

namespace {
// A consistent SMMUv3.2-style set: both stages, 2-level stream tables for 16-bit StreamIDs, 4K
// granule, stall model "terminate only".
smmuv3_features_t consistent() {
    smmuv3_features_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27);
    f.SMMU_IDR1 = (8u << 21) | (8u << 16) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR0 |= 1u << 9;                                            // Hyp with both stages
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);  // HAD XNX FWB STT RIL BBML
    return f;
}
} // namespace

TEST(SmmuRegisterFile, OneRowPerIdRule) {
    struct Case {
        const char* what;
        uint32_t smmu_idr0_set, smmu_idr0_clear, idr1_set, idr2, idr3, idr5_clear, s_idr0, s_idr1;
        uint64_t size;
        const char* message;
    } cases[] = {
        {"no SubstreamIDs without stage 1", 0, 0x2, 3u << 6, 0, 0, 0, 0, 0, 0x100000,
         "Stage 1 is not present, so therefore there is no meaning to SubstreamIDs.\n"
         "However, the SubstreamID width, SMMU_IDR1.SSIDSIZE, is 3.\n"},
        {"no stage", 0, 0x3, 0, 0, 0, 0, 0, 0, 0x100000,
         "SMMU_IDR0.S1P and S2P indicate neither stage 1 nor stage 2 translations are\nsupported.\n\n"},
        {"BA_VATOS without VATOS", 0, 0, 0, 1, 0, 0, 0, 0, 0x100000,
         "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS is non-zero.\n"
         "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS != 0\n\n"},
        {"window not a power of two", 0, 0, 0, 0, 0, 0, 0, 0, 0x30000,
         "The size_of_register_file given to the SMMU model is:-\n    0x0000000000030000\n"},
        {"PRI without ATS", 1u << 16, 0, 0, 0, 0, 0, 0, 0, 0x100000,
         "SMMU_IDR0.PRI indicates that the Page Request Interface is supported but ATS is not.\n"
         "PRI cannot exist without ATS.\n\n"},
        {"ST_LEVEL 2", 2u << 27, 1u << 27, 0, 0, 0, 0, 0, 0, 0x100000, "SMMU_IDR0.ST_LEVEL has an illegal value 2\n\n"},
        {"16-bit StreamIDs with linear tables", 0, 3u << 27, 0, 0, 0, 0, 0, 0, 0x100000,
         "SMMU_IDR1.SIDSIZE is 16 but SMMU_IDR0.ST_LEVEL indicates only linear Stream Tables\n"
         "are supported.  A StreamID wider than 6 bits requires 2-level Stream Tables.\n\n"},
        {"CMDQS 20", 0, 0, 20u << 21, 0, 0, 0, 0, 0, 0x100000,
         "SMMU_IDR1.CMDQS = 28 is greater than the maximum of 19.\n\n"},
        {"no granule", 0, 0, 0, 0, 0, 1u << 4, 0, 0, 0x100000,
         "SMMU_IDR5.GRAN{4,16,64}K indicate no granules sizes are supported, at least one has to be.\n\n"},
        {"Secure ID registers without a Secure side", 0, 0, 0, 0, 0, 0, 0x5, 0, 0x100000,
         "SMMU_S_IDR1.SECURE_IMPL indicates that no secure side is implemented. Thus all secure ID registers\n"
         "should read as zero.  However, one or more do not:-\n    SMMU_S_IDR0:[ STALL_MODEL:stallmodel_stall_and_terminate MSI:0 ]\n"},
        {"SMMUv3.2 without range invalidation", 0, 0, 0, 0, (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 11),
         0, 0, 0, 0x100000,
         "SMMU_IDR3.RIL is false indicating no support for range-based TLB invalidation\n"
         "and level hints.  However, this feature must be supported for SMMUv3.2.\n\n"},
        {"SMMUv3.2 without BBML", 0, 0, 0, 0, (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10), 0, 0, 0,
         0x100000,
         "SMMU_IDR3.BBML indicates no support for Break Before Make.\nHowever, for an SMMUv3.2 implementation then it "
         "must be supported as\nLevel 1 or Level 2.\n\n"},
        {"stall models differ", 0, 0, 0, 0, 0, 0, 0, 1u << 31, 0x100000,
         "SMMU_IDR0.STALL_MODEL is stallmodel_terminate_only and SMMU_S_IDR0.STALL_MODEL is "
         "stallmodel_stall_and_terminate\n"},
    };
    {
        v3_register_file_t ok(consistent());
        ok.configure();
        std::ostringstream err;
        EXPECT_TRUE(ok.check_id_registers(&err)) << err.str();
        EXPECT_TRUE(err.str().empty());
    }
    for (const Case& c : cases) {
        smmuv3_features_t f = consistent();
        f.SMMU_IDR0 = (f.SMMU_IDR0 | c.smmu_idr0_set) & ~c.smmu_idr0_clear;
        f.SMMU_IDR1 |= c.idr1_set;
        f.SMMU_IDR2 = c.idr2;
        if (c.idr3)
            f.SMMU_IDR3 = c.idr3;
        f.SMMU_IDR5 &= ~c.idr5_clear;
        f.SMMU_S_IDR0 = c.s_idr0;
        f.SMMU_S_IDR1 = c.s_idr1;
        f.size_of_register_file = c.size;
        v3_register_file_t rf(f);
        rf.configure();
        std::ostringstream err;
        EXPECT_FALSE(rf.check_id_registers(&err)) << c.what;
        const std::string text = err.str();
        EXPECT_EQ(text.rfind("Illegal configuration give to the model:-\n   SMMU_IDR0:[ ", 0), 0u) << text;
        const std::size_t at = text.find("Detected errors are:-\n");
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_NE(text.find(c.message, at), std::string::npos) << c.what << "\n" << text;
    }
    smmuv3_features_t f = consistent();
    f.SMMU_IDR5 |= 7;  // OAS encoding 7 names no size
    v3_register_file_t rf(f);
    rf.configure();
    std::ostringstream err;
    EXPECT_FALSE(rf.check_id_registers(&err));
    EXPECT_NE(err.str().find("SMMU_IDR5.OAS has an illegal value 7\n\n"), std::string::npos) << err.str();
    f.SMMU_IDR1 = (f.SMMU_IDR1 & ~0x3Fu) | 6;  // six bits fit a linear table
    f.SMMU_IDR0 &= ~(3u << 27);
    f.SMMU_IDR5 &= ~7u;
    v3_register_file_t six(f);
    six.configure();
    std::ostringstream none;
    EXPECT_TRUE(six.check_id_registers(&none)) << none.str();
}

TEST(SmmuRegisterFile, RevisionZeroRules) {
    smmuv3_features_t f = consistent();
    f.SMMU_AIDR = 0x0;
    f.SMMU_IDR3 = (1u << 3) | (3u << 11);  // PBHA, BBML reserved
    v3_register_file_t rf(f);
    rf.configure();
    std::ostringstream err;
    EXPECT_FALSE(rf.check_id_registers(&err));
    const std::string text = err.str();
    EXPECT_NE(text.find("SMMU_IDR3.PBHA is set, but this is only supported in SMMUv3.1 and higher\n\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("SMMU_IDR3.BBML is bbml_l3_reserved, but this is only supported inSMMUv3.1 and higher\n\n"
                        "SMMU_IDR3.BBML is set to a reserved encoding (3)\n\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("must be true for an SMMUv3.1"), std::string::npos);
}

TEST(SmmuRegisterFile, RestrictionsByFeature) {
    struct Case {
        const char* what;
        void (*change)(smmuv3_features_t&);
        v3::row r;
        uint64_t before, after;  // the storage after writing all ones over `before`
    } cases[] = {
        {"no Secure side", [](smmuv3_features_t&) {}, v3::kSMMU_S_CR0, 0, 0},
        {"Secure side without SEL2: E2H and PTM fixed",
         [](smmuv3_features_t& f) { f.SMMU_S_IDR1 = 1u << 31; f.SMMU_S_IDR0 = 1u << 24; }, v3::kSMMU_S_CR2, 0,
         0xFFFFFFFAu},
        {"no PRI: PRIQEN", [](smmuv3_features_t&) {}, v3::kSMMU_CR0, 0, 0xFFFFFE2Du},
        {"no PRI: queue", [](smmuv3_features_t&) {}, v3::kSMMU_PRIQ_BASE, 0, 0},
        {"PRI without MSI", [](smmuv3_features_t& f) { f.SMMU_IDR0 |= (1u << 16) | (1u << 10); f.SMMU_IDR1 |= 5u << 11; },
         v3::kSMMU_PRIQ_IRQ_CFG2, 0, 0x80000000u},
        {"no ATOS", [](smmuv3_features_t&) {}, v3::kSMMU_GATOS_CTRL, 0, 0},
        {"ATOS", [](smmuv3_features_t& f) { f.SMMU_IDR0 |= 1u << 15; }, v3::kSMMU_GATOS_CTRL, 0, 0xFFFFFFFFu},
        {"no VATOS", [](smmuv3_features_t&) {}, v3::kSMMU_VATOS_SEL, 0, 0},
        {"MPAM limits",
         [](smmuv3_features_t& f) { f.SMMU_IDR3 |= 1u << 7; f.SMMU_MPAMIDR = 5; },
         v3::kSMMU_GMPAM, 0, 0xFF000007u},
        {"AGBPA of 16 bits", [](smmuv3_features_t& f) { f.width_of_agbpa_impdef = 16; }, v3::kSMMU_AGBPA, 0xFFFF0000u,
         0xFFFFu},
        {"no attribute overrides", [](smmuv3_features_t&) {}, v3::kSMMU_GBPA, 0, 0xFFF0C0E0u},
    };
    for (const Case& c : cases) {
        smmuv3_features_t f = consistent();
        f.SMMU_IDR0 |= 1u << 9;  // keeps the check content with the changes above
        c.change(f);
        v3_register_file_t rf(f);
        rf.bank().storage(c.r).set_silently(c.before);
        std::ostringstream err;
        ASSERT_TRUE(rf.configure(nullptr, &err)) << c.what << "\n" << err.str();
        rf.bank().storage(c.r).write(~uint64_t(0));
        EXPECT_EQ(rf.get(c.r), c.after) << c.what << std::hex << " got 0x" << rf.get(c.r);
    }
    smmuv3_features_t f = consistent();
    f.SMMU_IDR1 |= (1u << 30) | (1u << 28);  // tables preset, relative
    f.TABLES_PRESET_smmu_strtab_base = 0x40000;
    f.PRESET_REL_base_address = 0x1000000;
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    EXPECT_EQ(rf.get(v3::kSMMU_STRTAB_BASE), 0x40000u);
    rf.bank().storage(v3::kSMMU_STRTAB_BASE).write(0);
    EXPECT_EQ(rf.get(v3::kSMMU_STRTAB_BASE), 0x40000u);
    EXPECT_EQ(rf.strtab_preset_offset(), 0x1000000u);
}

TEST(SmmuRegisterFile, SInitEdgeCases) {
    smmuv3_features_t f = consistent();
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    // The invalidate-all double: the model completes INV_ALL within the write.
    int invalidations = 0;
    struct Ctx {
        v3_register_file_t* rf;
        int* n;
    } ctx{&rf, &invalidations};
    rf.bank().storage(v3::kSMMU_S_INIT).add_thunk({1, false, [](void* c, uint64_t, uint64_t now) {
        auto* x = static_cast<Ctx*>(c);
        if (now & 1) {
            ++*x->n;
            x->rf->bank().storage(v3::kSMMU_S_INIT).write(0);
        }
    }, &ctx});
    uint32_t results = 0;
    auto write = [&](uint32_t v, bool ns) {
        uint8_t buf[4];
        std::memcpy(buf, &v, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        pv::WriteTransaction tx(0x803C, &rec, &at);
        rf.bank().write(0, tx, nullptr, &results);
    };
    write(1, false);
    EXPECT_EQ(results, 0u);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(rf.get(v3::kSMMU_S_INIT), 0u);  // accepted and cleared within the write
    rf.bank().storage(v3::kSMMU_CR0ACK).set_silently(1);
    write(1, false);
    EXPECT_EQ(results, 0x4000000Au);  // enabled or unacknowledged in the Non-secure world
    EXPECT_EQ(invalidations, 1);
    rf.bank().storage(v3::kSMMU_CR0ACK).set_silently(0);
    write(1, true);
    EXPECT_EQ(results, 0x48000002u);  // Non-secure without the parameter
    EXPECT_EQ(invalidations, 1);
}

// Presets load only after a passing first check, so the check that follows sees them.
TEST(SmmuRegisterFile, PresetAddressesBeyondTheOutputSize) {
    struct Case {
        const char* what;
        uint32_t idr1_set, idr5_oas;
        uint64_t strtab, cmdq, rel;
        bool limit48;
        const char* message;  // empty: no preset message
    } cases[] = {
        {"table within 48 bits", 1u << 30, 5, 0xFFFFFFFFFFC0, 0, 0, false, ""},
        {"table beyond 32 bits", 1u << 30, 0, 0x100000000, 0, 0, false,
         "SMMU_IDR1.TABLES_PRESET and the parameters have forced SMMU_STRTAB_BASE\nto be read-only as:-\n"
         "    SMMU_STRTAB_BASE:[ "},
        {"relative table pushed beyond 32 bits", (1u << 30) | (1u << 28), 0, 0xFFFFF000, 0, 0x1000, false,
         "The address is relative to the base of the SMMU which has been\nconfigured as:-\n    4096\n"
         "But the output address is out of range of the OAS as given by:-\n    SMMU_IDR5:[ "},
        {"bits 51:48 ignored under the 48-bit limit", 1u << 30, 5, 0xF000000000000, 0, 0, true, ""},
        {"bits 51:48 beyond a 48-bit output", 1u << 30, 5, 0xF000000000000, 0, 0, false,
         "have forced SMMU_STRTAB_BASE\n"},
        {"command queue beyond 36 bits", 1u << 29, 1, 0, 0x1000000000, 0, false,
         "SMMU_IDR1.QUEUES_PRESET and the parameters have forced SMMU_CMDQ_BASE\nto be read-only as:-\n"},
    };
    for (const Case& c : cases) {
        smmuv3_features_t f = consistent();
        f.SMMU_IDR1 |= c.idr1_set;
        f.SMMU_IDR5 = (f.SMMU_IDR5 & ~7u) | c.idr5_oas;
        f.TABLES_PRESET_smmu_strtab_base = c.strtab;
        f.QUEUES_PRESET_smmu_cmdq_base = c.cmdq;
        f.PRESET_REL_base_address = c.rel;
        f.limit_preset_addresses_to_48_bits = c.limit48;
        v3_register_file_t rf(f);
        std::ostringstream first;
        ASSERT_TRUE(rf.configure(nullptr, &first)) << c.what << "\n" << first.str();
        std::ostringstream err;
        const bool ok = rf.check_id_registers(&err);
        if (!*c.message) {
            EXPECT_TRUE(ok) << c.what << "\n" << err.str();
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        const std::string text = err.str();
        const std::size_t at = text.find("Detected errors are:-\n");
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_NE(text.find(c.message, at), std::string::npos) << c.what << "\n" << text;
        EXPECT_NE(text.find("But the output address is out of range of the OAS as given by:-\n    SMMU_IDR5:[ ", at),
                  std::string::npos) << c.what;
    }
}

namespace {
struct RecordingReactions : register_file_reactions_if {
    std::vector<std::pair<reaction_t, std::size_t>> calls;
    void react(reaction_t what, std::size_t row, uint64_t, uint64_t) override { calls.emplace_back(what, row); }
};
} // namespace

// The reactions are installed once, at the first consistent configuration, and per register run
// in installation order: the enable update, the attribute check, the stream-table check, the
// queue re-check, the handshake.
TEST(SmmuRegisterFile, ReactionThunksInstalledOnceInOrder) {
    using R = register_file_reactions_if;
    smmuv3_features_t f = consistent();
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    v3_register_file_t rf(f);
    RecordingReactions rec;
    rf.set_reactions(&rec);
    std::ostringstream err;
    ASSERT_TRUE(rf.configure(nullptr, &err)) << err.str();
    EXPECT_TRUE(rec.calls.empty());  // the restrictions run before the thunks exist
    struct Case {
        v3::row r;
        uint64_t value;
        std::vector<R::reaction_t> expected;
    } cases[] = {
        {v3::kSMMU_CR0, 0x1,
         {R::enable_update_ns, R::cr1_check_ns, R::strtab_check_ns, R::queue_recheck_ns, R::handshake_ns}},
        {v3::kSMMU_S_CR0, 0x1, {R::enable_update_s, R::cr1_check_s, R::strtab_check_s, R::queue_recheck_s, R::handshake_s}},
        {v3::kSMMU_CR2, 0x2, {R::enable_update_ns}},
        {v3::kSMMU_CR1, 0x5, {R::cr1_check_ns}},
        {v3::kSMMU_S_CR1, 0x5, {R::cr1_check_s}},
        {v3::kSMMU_STRTAB_BASE, 0x40000, {R::strtab_check_ns}},
        {v3::kSMMU_S_STRTAB_BASE, 0x40000, {R::strtab_check_s}},
        {v3::kSMMU_STRTAB_BASE_CFG, 0x10, {R::strtab_check_ns}},
        {v3::kSMMU_S_STRTAB_BASE_CFG, 0x10, {R::strtab_check_s}},
        {v3::kSMMU_CR0, 0x1, {}},  // no change, no reaction
        {v3::kSMMU_GBPA, 0x100, {}},
    };
    for (const Case& c : cases) {
        rec.calls.clear();
        rf.bank().storage(c.r).write(c.value);
        std::vector<R::reaction_t> got;
        for (const auto& call : rec.calls) {
            got.push_back(call.first);
            EXPECT_EQ(call.second, std::size_t(c.r));
        }
        EXPECT_EQ(got, c.expected) << v3::table().rows[c.r].name;
    }
    const std::size_t cr0_thunks = rf.bank().storage(v3::kSMMU_CR0).thunk_count();
    EXPECT_EQ(cr0_thunks, 5u);
    rf.configure();
    rf.reset();
    EXPECT_EQ(rf.bank().storage(v3::kSMMU_CR0).thunk_count(), cr0_thunks);

    // An inconsistent configuration installs nothing.
    smmuv3_features_t bad = consistent();
    bad.SMMU_IDR0 &= ~0x3u;
    v3_register_file_t none(bad);
    EXPECT_FALSE(none.configure());
    EXPECT_EQ(none.bank().storage(v3::kSMMU_CR0).thunk_count(), 0u);
}

// The feature printout: names in a 40-character column, small numbers in decimal, others as
// fixed-width hexadecimal, texts quoted, revision-dependent lines, then the decoded ID registers.
TEST(SmmuRegisterFile, PrintFeatures) {
    smmuv3_features_t f = features();
    f.seed = 9;
    f.number_of_ports = 10;
    f.size_of_register_file = 0x100000;
    f.separate_tw_msi_qs_port = true;
    f.output_attribute_transform = "a\"b\n";
    f.rscb_base_addr = 0x1000;
    auto text_of = [](const smmuv3_features_t& x) {
        std::ostringstream os;
        os << std::hex;  // the printout does not depend on the stream's state and restores it
        print_features(os, x);
        EXPECT_TRUE(os.flags() & std::ios::hex);
        return os.str();
    };
    auto line = [](const std::string& name, const std::string& value) {
        std::string l = "    " + name;
        l.resize(44, ' ');
        return "\n" + l + ": " + value + "\n";
    };
    struct Case {
        uint32_t revision;
        std::string expected;
        bool present;
    } cases[] = {
        {0, line("seed", "9"), true},
        {0, line("number_of_ports", "0x0000000a"), true},
        {0, line("size_of_register_file", "0x0000000000100000"), true},
        {0, line("separate_tw_msi_qs_port", "1"), true},
        {0, line("output_attribute_transform", "\"a\\\"b\\n\""), true},
        {0, line("SMMU_AIDR", "0x00000032"), true},
        {0, line("enable_device_id_checks", "0") + "    howto_identify", true},
        {0, "rscb_base_addr", false},
        {2, line("enable_device_id_checks", "0") + "    has_rme", true},
        {2, line("reset_value_of_SMMU_S_GBPA", "0") + "    rscb_base_addr                          : 0x0000000000001000\n",
         true},
        {0, "\n  ID codes give:-\n    SMMU_IDR0:[ stlevel_linear ", true},
        {0, "\n    SMMU_IDR2:[ BA_VATOS:0 ]\n", true},
        {0, "\n    SMMU_S_IDR1:[ ", true},
        {0, "\n    SMMU_MPAMIDR:[", false},
        {2, "\n    SMMU_MPAMIDR:[ PMG_MAX:0x00 PARTID_MAX:0x0000 ]\n    SMMU_S_MPAMIDR:[ ", true},
    };
    for (const Case& c : cases) {
        smmuv3_features_t x = f;
        x.feature_revision = c.revision;
        const std::string text = text_of(x);
        EXPECT_EQ(text.find(c.expected) != std::string::npos, c.present) << c.expected << "\n" << text;
    }
    const std::string text = text_of(f);
    EXPECT_EQ(text.rfind("    PRESET_REL_base_address                 : 0\n    QUEUES_PRESET_smmu_cmdq_base", 0), 0u);
    std::size_t lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    EXPECT_EQ(lines, 92u + 1u + 10u);  // parameters, the heading, the ID registers
}
