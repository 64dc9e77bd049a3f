// SMMU_S_CR2 and the identification registers SMMU_S_IDR1, SMMU_S_IDR2 and SMMU_IDR3 through the
// register port: what a write changes or why it is refused, and the revision-dependent fields.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "bank_access.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;
using namespace smmuv3::v3;

namespace {

smmu_ids_t features(bool secure) {
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27) | (1u << 9);
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    f.SMMU_S_IDR0 = secure ? 1u << 24 : 0;
    f.SMMU_S_IDR1 = secure ? 1u << 31 : 0;  // no Secure EL2
    return f;
}

struct Rig {
    v3_register_file_t rf;
    vp_testing::TraceListener warning;
    uint32_t results = 0;
    explicit Rig(bool secure = true) : rf(features(secure)) {
        std::ostringstream errors;
        EXPECT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        for (mfw::EventSourceBase* s : rf.tracer().sources())
            if (std::string(s->getName()) == "warning_reg_after_doesnt_match_written_value")
                warning.listen(*s);
    }
    uint32_t access(uint32_t addr, bool write, uint32_t value = 0, bool ns = false, uint32_t beats = 1) {
        return uint32_t(smmuv3::v3::port_rig::bankAccess(rf, addr, write, value, {1, ns, 4, beats, 0, nullptr, &results}));
    }
    std::string warnings() {
        std::string all;
        for (const auto& e : warning.events)
            all += e.back() + "\n";
        return all;
    }
};

TEST(SecureRegisters, SCr2Writes) {
    const struct {
        const char* what;
        bool secure;
        uint32_t s_cr0, s_cr0ack;
        bool ns;
        uint32_t results, after;
    } rows[] = {
        {"E2H held at 0 without Secure EL2", true, 0, 0, false, 0, 0x2},
        {"no Secure side", false, 0, 0, false, 0x40000012, 0},
        {"SMMUEN not yet acknowledged off", true, 0, 1, false, 0x4000000A, 0},
        {"Non-secure access", true, 0, 0, true, 0x60000000, 0},
    };
    for (const auto& r : rows) {
        Rig g(r.secure);
        g.rf.bank().storage(kSMMU_S_CR2).set_silently(0);
        g.rf.bank().storage(kSMMU_S_CR0).set_silently(r.s_cr0);
        g.rf.bank().storage(kSMMU_S_CR0ACK).set_silently(r.s_cr0ack);
        g.access(0x802C, true, 0x3, r.ns);
        EXPECT_EQ(g.results, r.results) << r.what;
        EXPECT_EQ(g.rf.get(kSMMU_S_CR2), r.after) << r.what;
    }
    Rig g;
    g.rf.bank().storage(kSMMU_S_CR2).set_silently(0);
    g.access(0x802C, true, 0x3);
    const std::string w = g.warnings();
    EXPECT_NE(w.find("E2H:[1 -> 0]"), std::string::npos) << w;
    EXPECT_NE(w.find("current value:-\n    SMMU_S_CR2:[ PTM:0 RECINVSID:1 E2H:0 ]"), std::string::npos) << w;
}

TEST(SecureRegisters, IdentificationWritesAreRefused) {
    const struct {
        uint32_t addr;
        bool ns;
        uint32_t beats, results;  // two 4-byte beats are one 64-bit access
    } rows[] = {
        {0x000C, true, 1, 0x48000002},  {0x000C, true, 2, 0x4C000022}, {0x8004, false, 1, 0x48000002},
        {0x8008, true, 1, 0x68000002},
    };
    for (const auto& r : rows) {
        Rig g;
        const uint32_t before = g.access(r.addr, false, 0, false);
        g.access(r.addr, true, 0xFFFFFFFFu, r.ns, r.beats);
        EXPECT_EQ(g.results, r.results) << std::hex << r.addr;
        EXPECT_EQ(g.access(r.addr, false, 0, false), before);
    }
}

TEST(SecureRegisters, RevisionDependentFields) {
    const struct {
        std::size_t row;
        uint32_t value;
        uint64_t flags;
        const char* text;
    } rows[] = {
        {kSMMU_S_CR2, 0x4, 0, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 E2H:0 ]"},
        {kSMMU_S_CR2, 0x4, 0x1, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 ]"},
        {kSMMU_S_CR2, 0x5, 0x1, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 ]"},
        {kSMMU_S_CR2, 0x4, 0x2, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 ]"},
        {kSMMU_S_CR2, 0x5, 0x2, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 E2H:1 ]"},
        {kSMMU_S_CR2, 0x4, 0x4, "SMMU_S_CR2:[ PTM:1 RECINVSID:0 E2H:0 ]"},
        {kSMMU_S_IDR2, 0, 0, "SMMU_S_IDR2:[ Reserved:0 BA_S_VATOS:0 ]"},
        {kSMMU_S_IDR2, 0, 0x1, "SMMU_S_IDR2:[ Reserved:0 ]"},
        {kSMMU_S_IDR2, 0, 0x4, "SMMU_S_IDR2:[ BA_S_VATOS:0 ]"},
        {kSMMU_S_IDR2, 3, 0, "SMMU_S_IDR2:[ Reserved:3 BA_S_VATOS:3 ]"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        print_register(os, table().rows[r.row], r.value, r.flags);
        EXPECT_EQ(os.str(), r.text);
    }
}

// Without a Secure side a Secure register's write is refused as reserved, and its own guards
// are still tested and add their notes.
TEST(SecureRegisters, WritesWithoutASecureSideAreReservedAndGuarded) {
    const struct {
        const char* what;
        bool secure;
        uint32_t addr, bytes, results;
        const char* note;  // null: the line carries no note
    } rows[] = {
        {"S_GATOS_ADDR", false, 0x8110, 8, 0x48000012, "\nIgnored as: ATOS not supported\n"},
        {"S_GATOS_ADDR upper word", false, 0x8114, 4, 0x48000012, "\nIgnored as: ATOS not supported\n"},
        // Its line is cut inside the note.
        {"S_GATOS_PAR (read-only)", false, 0x8118, 8, 0x48000012, "violation)\nI"},
        {"S_GATOS_CTRL", false, 0x8100, 4, 0x4800001A,
         "\nIgnored as: ATOS not supported\n\nUnpredictable as: Guarded by SMMUEN == 1 and RUN == 0\n"},
        {"S_GERROR_IRQ_CFG0", false, 0x8068, 8, 0x48000012, "\nIgnored as: RES0 if MSIs not supported\n"},
        {"S_EVENTQ_IRQ_CFG1", false, 0x80B8, 4, 0x48000012, "\nIgnored as: RES0 if MSIs not supported\n"},
        {"S_GBPA", false, 0x8044, 4, 0x40000012, nullptr},
        // With the Secure side the same guards are tested.
        {"S_GATOS_ADDR, Secure side", true, 0x8110, 8, 0x48000002, "\nIgnored as: ATOS not supported\n"},
        // The PAR's line is long enough to be cut inside its note.
        {"S_GATOS_PAR, Secure side", true, 0x8118, 8, 0x48000002, "\nIgnored as: "},
        {"S_GERROR_IRQ_CFG0, Secure side", true, 0x8068, 8, 0x48000002, "\nIgnored as: RES0 if MSIs not supported\n"},
    };
    for (const auto& r : rows) {
        v3_register_file_t rf(features(r.secure));  // no ATOS, no Secure MSIs
        std::ostringstream errors;
        ASSERT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        vp_testing::TraceListener refused;
        refused.listen(rf.tracer().register_disallowed_write_string);
        uint32_t results = 0;
        smmuv3::v3::port_rig::bankAccess(rf, r.addr, true, 0x10, {1, false, r.bytes, 1, 0, nullptr, &results});
        EXPECT_EQ(results, r.results) << r.what;
        ASSERT_FALSE(refused.events.empty()) << r.what;
        const std::string line = refused.events.back().back();
        if (r.note)
            EXPECT_NE(line.find(r.note), std::string::npos) << r.what << ": " << line;
        else
            EXPECT_EQ(line.find("\nIgn"), std::string::npos) << r.what << ": " << line;
    }
}

} // namespace
