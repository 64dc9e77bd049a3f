// The SMMUv3 component's debug interface: a trace stub with the register view,
// filled at the end of init from the component's own features, reading and writing the register
// file that software sees on the register port.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mfw/control_protocol.h"
#include "pv/bus_master.h"
#include "pv/huve_trace_stub.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "smmuv3wrx/smmuv3wrx_huve.h"

namespace {

mfw::Params parameters(bool secure, const char* pmu = "") {
    mfw::Params p;
    p["pmu"] = pmu;
    p["number_of_ports"] = "1";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    p["SMMU_S_IDR0"] = std::to_string(1u << 24);
    p["SMMU_S_IDR1"] = std::to_string(secure ? 1u << 31 : 0);
    return p;
}

struct Rig {
    // `before` sees the component before it is configured.
    explicit Rig(bool secure, const char* pmu = "", const std::function<void(SMMUv3WRX::SMMUv3WRX_t&)>& before = {})
        : smmu("top.smmu", nullptr, parameters(secure, pmu)), cpu("top.cpu", nullptr) {
        if (before) before(smmu);
        cpu.pvbus_m.connectTo(smmu.pvbus_control_s);
        sw = cpu.control.createTransactionGenerator();
        smmu.controlConfigure(parameters(secure, pmu));
        smmu.controlInit();
    }
    mfw::HUVEBase& huve() { return *smmu.debugObject(); }
    uint32_t regNumber(const char* name) {
        std::vector<vrtapi::HUVERegInfo_t> all(1000);
        uint32_t n = 0;
        huve().HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &n, all.data());
        for (uint32_t i = 0; i < n; ++i)
            if (std::strcmp(all[i].name, name) == 0) return all[i].regNumber;
        ADD_FAILURE() << name;
        return 0;
    }
    std::vector<std::string> groups() {
        std::vector<vrtapi::HUVERegGroup_t> g(20);
        uint32_t n = 0;
        huve().HUVERegGetGroups(0, 20, &n, g.data());
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(g[i].name);
        return out;
    }
    vrtapi::HUVEReturn_t read(const char* name, uint64_t& v) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regNumber(name);
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = huve().HUVERegRead(1, &q, &n, 1);
        std::memcpy(&v, q.bytes, 8);
        return s;
    }
    vrtapi::HUVEReturn_t write(const char* name, uint64_t v) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regNumber(name);
        std::memcpy(q.bytes, &v, 8);
        uint32_t n = 0;
        return huve().HUVERegWrite(1, &q, &n, 1);
    }
    SMMUv3WRX::SMMUv3WRX_t smmu;
    pv::BusMaster cpu;
    pv::TransactionGenerator* sw = nullptr;
};

TEST(DebugInterface, GroupsFollowTheComponentsFeatures) {
    const struct {
        bool secure;
        std::size_t groups;
        const char* last;
    } cases[] = {{false, 5, "Non-secure GERROR group"}, {true, 8, "Secure GERROR group"}};
    for (const auto& c : cases) {
        Rig rig(c.secure);
        ASSERT_NE(dynamic_cast<SMMUv3WRX::SMMUv3WRX_HUVE_t*>(&rig.huve()), nullptr);
        auto* h = dynamic_cast<SMMUv3WRX::SMMUv3WRX_HUVE_t*>(&rig.huve());
        EXPECT_GT(h->view().records(), 0u) << "the view took the walk";
        const auto g = rig.groups();
        ASSERT_EQ(g.size(), c.groups) << c.secure;  // with the extended-features group first
        EXPECT_EQ(g.back(), c.last) << c.secure;
    }
}

// Debuggers see the model kind as the target's name: "SMMUv3WRX" unless "kind_name" replaces
// it (as the product does), at most 1023 characters of it.
TEST(DebugInterface, TheTargetIsNamedByTheModelKind) {
    const struct {
        const char* kind;  // null: not given
        std::string name;
    } cases[] = {{nullptr, "SMMUv3WRX"}, {"TLU_170", "TLU_170"}, {"", ""}};
    for (const auto& c : cases) {
        mfw::Params p = parameters(false);
        if (c.kind) p["kind_name"] = c.kind;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.controlConfigure(p);
        vrtapi::HUVETargetFeatures_t f;
        ASSERT_EQ(smmu.debugObject()->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(std::string(f.targetName), c.name) << (c.kind ? c.kind : "(none)");
        EXPECT_STREQ(f.targetVersion, "0.11.34");
    }
    mfw::Params p = parameters(false);
    p["kind_name"] = std::string(1100, 'k');
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.controlConfigure(p);
    auto* h = dynamic_cast<SMMUv3WRX::SMMUv3WRX_HUVE_t*>(smmu.debugObject());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->typeName()), std::string(1023, 'k'));
}

// What a debugger finds in the debug map under the component's path: the trace stub named
// after the model kind, which knows no feature command of its own, reading the model's
// registers and offering the component's trace sources.
TEST(DebugInterface, TheMapHoldsATraceStubWithTheRegistersAndNoFeatureCommand) {
    Rig rig(true);
    rig.smmu.controlReset(0);
    mfw::MFWControlProtocol control;
    ASSERT_TRUE(control.connectTo(rig.smmu.findPort("$control")));
    mfw::MFWControlProtocol::HUVEMap map;
    control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count("top.smmu"), 1u);
    EXPECT_NE(dynamic_cast<qzs::HUVETraceStub*>(map["top.smmu"]), nullptr);
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(map["top.smmu"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t f;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "SMMUv3WRX");
    EXPECT_STREQ(f.targetVersion, "0.11.34");
    char answer[64] = "-";
    EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand);
    EXPECT_STREQ(answer, "-");
    ASSERT_TRUE(rig.sw->write32(0x8028, 0x15));
    uint32_t bus = 0;
    ASSERT_TRUE(rig.sw->read32(0x8028, &bus));
    vrtapi::HUVEReg_t q;
    q.regNumber = rig.regNumber("SMMU_S_CR1");
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVERegRead(1, &q, &n, 1), vrtapi::HUVE_STATUS_OK);
    uint32_t seen = 0;
    std::memcpy(&seen, q.bytes, 4);
    EXPECT_EQ(seen, bus);
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
        map["top.smmu"]->ObtainInterface("ComponentTraceInterface1", 0, &rev));
    ASSERT_NE(trace, nullptr);
    EXPECT_NE(trace->getTraceSourceByName("ArchMsg.Warning.warning"), nullptr);
}

TEST(DebugInterface, ReadsFailBeforeTheFirstResetThenMeetTheRegisterPort) {
    Rig rig(true);
    uint64_t v = 0;
    EXPECT_NE(rig.read("SMMU_CR2", v), vrtapi::HUVE_STATUS_OK);
    rig.smmu.controlReset(0);
    ASSERT_EQ(rig.write("SMMU_S_CR0", 0x1), vrtapi::HUVE_STATUS_OK);
    uint32_t bus = 0;
    // Software sees the debugger's write on the register port, as a Secure access.
    ASSERT_TRUE(rig.sw->read32(0x8020, &bus));
    EXPECT_EQ(bus, 1u);
    // And the debugger what software wrote (SMMU_S_CR1 keeps its table fields while SMMUEN is on).
    ASSERT_TRUE(rig.sw->write32(0x8028, 0x15));
    ASSERT_TRUE(rig.sw->read32(0x8028, &bus));
    EXPECT_EQ(bus & 0x3F, 0x15u);
    ASSERT_EQ(rig.read("SMMU_S_CR1", v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, bus);
}

// The counter groups follow the SMMU's groups, one per group, and a debugger's accesses reach the
// same registers as software's.
// A product's registers, described by its feature provider, follow the SMMU's and the counter
// groups' groups.
TEST(DebugInterface, AProvidersFurtherRegistersComeLast) {
    int calls = 0;
    Rig rig(true, "distributed-1", [&](SMMUv3WRX::SMMUv3WRX_t& smmu) {
        smmu.default_features().further_registers = [&](SMMU::debug_register_visitor_if& v) {
            ++calls;
            v.open_group("Product", "The product's own registers");
            v.add_register("PRODUCT_ID", "The product's identity", 0x80000000u | (4u << 27) | 0xF00, 0, 4);
            v.close_register();
            v.close_group();
        };
    });
    EXPECT_EQ(calls, 1);
    const auto g = rig.groups();
    ASSERT_EQ(g.size(), 11u);
    EXPECT_EQ(g[9], "TBU0 PMCG [0x42000-0x42fff][0x52000-0x52fff]");
    EXPECT_EQ(g[10], "Product");
    rig.regNumber("PRODUCT_ID");
}

TEST(DebugInterface, CounterGroupsAfterTheSmmuGroups) {
    Rig rig(true, "distributed-1");
    auto* h = dynamic_cast<SMMUv3WRX::SMMUv3WRX_HUVE_t*>(&rig.huve());
    ASSERT_NE(h, nullptr);
    const auto g = rig.groups();
    ASSERT_EQ(g.size(), 10u);
    EXPECT_EQ(g[8], "TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]");
    EXPECT_EQ(g[9], "TBU0 PMCG [0x42000-0x42fff][0x52000-0x52fff]");
    rig.smmu.controlReset(0);
    uint64_t v = 0;
    ASSERT_EQ(rig.read("SMMU_PMCG_CEID0", v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 0x4Eu);  // the TCU's group comes first
    ASSERT_EQ(rig.write("SMMU_PMCG_EVTYPER0", 0x2), vrtapi::HUVE_STATUS_OK);
    uint32_t bus = 0;
    ASSERT_TRUE(rig.sw->read32(0x2400, &bus));
    EXPECT_EQ(bus, 2u);
    ASSERT_TRUE(rig.sw->write32(0x22000, 77));
    ASSERT_EQ(rig.read("SMMU_PMCG_EVCNTR0", v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 77u);
}

} // namespace
