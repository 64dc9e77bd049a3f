// SMMU_IDR0, SMMU_S_IDR0 and the stream-table registers through the register port: refusals,
// guards, presets and the printed forms.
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

smmu_ids_t features(bool secure, bool tables_preset = false) {
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27) | (1u << 9);
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | 16 | (tables_preset ? 1u << 30 : 0);
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    f.SMMU_S_IDR0 = secure ? 1u << 24 : 0;
    f.SMMU_S_IDR1 = secure ? 1u << 31 : 0;
    f.TABLES_PRESET_smmu_strtab_base_cfg = 0x10206;
    return f;
}

struct Rig {
    v3_register_file_t rf;
    vp_testing::TraceListener disallowed;
    uint32_t results = 0;
    explicit Rig(bool secure = true, bool preset = false) : rf(features(secure, preset)) {
        std::ostringstream errors;
        EXPECT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        disallowed.listen(rf.tracer().register_disallowed_write_string);
    }
    uint64_t access(uint32_t addr, bool write, uint64_t value = 0, bool ns = true, uint32_t bytes = 4,
                    uint32_t beats = 1) {
        const uint64_t v = smmuv3::v3::port_rig::bankAccess(rf, addr, write, value, {1, ns, bytes, beats, 0xA5, nullptr, &results});
        return bytes * beats >= 8 ? v : v & 0xFFFFFFFFu;
    }
};

TEST(IdentificationRegister0, Refusals) {
    const struct {
        const char* what;
        bool secure;
        uint32_t addr;
        bool write, ns;
        uint32_t bytes, beats, results;
    } rows[] = {
        {"IDR0 write", true, 0x0, true, true, 4, 1, 0x48000002},
        {"IDR0 8-byte read", true, 0x0, false, true, 8, 1, 0x44000022},
        {"IDR0 two-beat read", true, 0x0, false, true, 4, 2, 0x44000022},
        {"S_IDR0 read, no Secure side", false, 0x8000, false, false, 4, 1, 0x40000011},
        {"S_IDR0 write, no Secure side", false, 0x8000, true, false, 4, 1, 0x40000012},
        {"S_IDR0 Non-secure read", true, 0x8000, false, true, 4, 1, 0x60000000},
    };
    for (const auto& r : rows) {
        Rig g(r.secure);
        const uint64_t before = g.rf.get(r.addr == 0 ? kSMMU_IDR0 : kSMMU_S_IDR0);
        const uint64_t v = g.access(r.addr, r.write, ~uint64_t(0), r.ns, r.bytes, r.beats);
        EXPECT_EQ(g.results, r.results) << r.what;
        if (!r.write) {
            EXPECT_EQ(v, 0u) << r.what << ": zeroed data";
        }
        EXPECT_EQ(g.rf.get(r.addr == 0 ? kSMMU_IDR0 : kSMMU_S_IDR0), before) << r.what;
    }
    Rig g;
    g.access(0x0, true, 0);
    ASSERT_FALSE(g.disallowed.events.empty());
    const std::string line = g.disallowed.events.back().back();
    EXPECT_NE(line.find("SMMU_IDR0:[ "), std::string::npos) << line;
    EXPECT_NE(line.find(" (read/write violation)"), std::string::npos) << line;
    EXPECT_EQ(g.access(0x8000, false, 0, false), 1u << 24) << "a Secure read returns the stored word";
}

TEST(StreamTableRegisters, ConfigurationWrites) {
    Rig g;
    g.access(0x88, true, 0x00010210);
    EXPECT_EQ(g.results, 0u);
    std::ostringstream os;
    print_register(os, table().rows[kSMMU_STRTAB_BASE_CFG], g.rf.get(kSMMU_STRTAB_BASE_CFG));
    EXPECT_EQ(os.str(), "SMMU_STRTAB_BASE_CFG:[ strtabfmt_two_level SPLIT:8 LOG2SIZE:16 ]");
    // SMMUEN written 0 but not yet acknowledged.
    g.rf.bank().storage(kSMMU_CR0ACK).set_silently(1);
    g.access(0x88, true, 0x6);
    EXPECT_EQ(g.results, 0x4000000Au);
    EXPECT_EQ(g.rf.get(kSMMU_STRTAB_BASE_CFG), 0x00010210u);
    EXPECT_NE(g.disallowed.events.back().back().find("Guarded by SMMU_CR0.SMMUEN"), std::string::npos);
    // Presets: refused whatever SMMUEN holds.
    Rig p(true, true);
    p.access(0x88, true, 0x6);
    EXPECT_EQ(p.results, 0x48000002u);
    EXPECT_EQ(p.rf.get(kSMMU_STRTAB_BASE_CFG), 0x10206u);
    EXPECT_NE(p.disallowed.events.back().back().find("SMMU_IDR1.TABLES_PRESET == 1"), std::string::npos);
}

} // namespace
