// The security filters on their bus paths: the controller filter inside a data path and the
// stand-alone filter unit built by type name as the compositions build it, in front of a real
// slave, with the composition's side of "control" played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "interconnect_test_util.h"
#include "memory_controllers/debug_view.h"
#include "memory_controllers/qf_filter.h"
#include "mfw/huve_interface.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/transaction_attributes.h"
#include "vp_testing/model_context.h"

namespace {

using Quorvel_Top_NMS::QFFilterControl_93;

// The composition's side of "control": passes pages below `limit`, asks for an abort or not.
struct Controller {
    QFFilterControl_93 port;
    int enabled = 1;      // -1 unbound, else the answer
    int secureSlave = -1; // -1 unbound, else the answer
    bool bindCheck = true;
    uint64_t limit = 0;
    bool abortFlag = false;
    std::vector<uint64_t> pages;
    void bind() {
        if (enabled >= 0) port.isEnabled.bindFunction([this] { return enabled == 1; });
        if (secureSlave >= 0) port.isSecureSlave.bindFunction([this] { return secureSlave == 1; });
        if (bindCheck)
            port.checkPermission.bindFunction(
                [this](const pv::TransactionAttributes*, unsigned long page, bool, pv::RemapRequest&, bool& abort) {
                    pages.push_back(page);
                    if (page < limit) return true;
                    abort = abortFlag;
                    return false;
                });
    }
};

enum Outcome { Passed, Aborted, OkZeros };

const char* name(Outcome o) {
    static const char* const n[] = {"passed", "aborted", "completed OK with zeros"};
    return n[o];
}

// What a 4-byte read at 0x5000 became: the slave answers 0x5A5A5A5A and records the access.
Outcome readOutcome(pv::TransactionGenerator& g, ictest::RecordingSlave& sink, uint64_t address = 0x5000) {
    const std::size_t before = sink.accesses.size();
    uint32_t v = 0xDEADBEEF;
    if (!g.read32(address, &v)) return Aborted;
    if (sink.accesses.size() != before) return v == 0x5A5A5A5A ? Passed : Aborted;
    return v == 0 ? OkZeros : Aborted;
}

Outcome onTheBus(uint32_t answer) {
    return answer == 0 ? Passed : answer == pv::REMAP_TO_ABORT_SINK ? Aborted : OkZeros;
}

// A remap request offered straight to a filter, as its mapper offers one.
struct Request : pv::RemapRequest {
    Request() {
        attributes = &attrs;
        address = 0x5A7C;
        attrs.setBit(pv::TransactionAttributes::NON_SECURE, true);
    }
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
    pv::TransactionAttributes attrs;
};

// ---- the controller filter ------------------------------------------------------------------

struct FilterBench {
    explicit FilterBench(Controller& c) : context(nullptr), filter("ctl:QFFilter", &context, {}) {
        filter.control.connectTo(c.port);
        c.bind();
        control.connectTo(filter.findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        master.pvbus_m.connectTo(filter.pvbus_s);
        filter.pvbus_m.connectTo(sink.slave->pvbus_s);
        sink.readValue = 0x5A5A5A5A;
        g = master.control.createTransactionGenerator();
    }
    vp_testing::ModelContext context;
    QFFilter::QFFilter filter;
    mfw::MFWControlProtocol control;
    pv::BusMaster master{"bench.cpu", nullptr};
    ictest::RecordingSlave sink{"bench.sink"};
    pv::TransactionGenerator* g = nullptr;
};

struct DecisionCase {
    const char* what;
    int enabled; // -1: "isEnabled" unbound
    int secureSlave;
    bool bindCheck;
    bool allowed;
    bool abortFlag;
    bool setWord;
    uint32_t word;
    uint32_t filter; // the controller filter's answer
    uint32_t unit;   // the filter unit's: a refusal asking for OK goes to the dummy (1)
};

constexpr uint32_t kIgnore = pv::REMAP_TO_OK_SINK, kAbort = pv::REMAP_TO_ABORT_SINK;

const DecisionCase kDecisions[] = {
    {"disabled", 0, -1, true, true, false, false, 0, kIgnore, kIgnore},
    {"isEnabled unbound: its default handler answers false", -1, -1, true, true, false, false, 0, kIgnore, kIgnore},
    {"secure slave passes though refused", 1, 1, true, false, true, false, 0, 0, 0},
    {"not a secure slave: asked", 1, 0, true, false, true, false, 0, kAbort, kAbort},
    {"checkPermission unbound", 1, -1, false, true, true, false, 0, kIgnore, kIgnore},
    {"permitted", 1, -1, true, true, false, true, 1, 0, 0},
    {"refused, no word, no abort flag", 1, -1, true, false, false, false, 0, kIgnore, kIgnore},
    {"refused, no word, abort flag", 1, -1, true, false, true, false, 0, kAbort, kAbort},
    {"refused, word 0", 1, -1, true, false, true, true, 0, kIgnore, 1},
    {"refused, word 2", 1, -1, true, false, true, true, 2, kIgnore, 1},
    {"refused, word 1", 1, -1, true, false, false, true, 1, kAbort, kAbort},
    {"refused, word 3", 1, -1, true, false, false, true, 3, kAbort, kAbort},
    {"refused, word 0xFFFFFFFF is none", 1, -1, true, false, false, true, 0xFFFFFFFF, kIgnore, kIgnore},
};

void configure(Controller& k, const DecisionCase& c) {
    k.enabled = c.enabled;
    k.secureSlave = c.secureSlave;
    k.bindCheck = c.bindCheck;
    k.limit = c.allowed ? ~uint64_t(0) : 0;
    k.abortFlag = c.abortFlag;
}

TEST(SecurityFilter, DecisionTable) {
    for (const DecisionCase& c : kDecisions) {
        Controller k;
        configure(k, c);
        FilterBench b(k);
        if (c.setWord) k.port.setConfig(false, false, c.word);
        Request r;
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.filter.remap(r), c.filter) << c.what;
        EXPECT_STREQ(name(readOutcome(*b.g, b.sink)), name(onTheBus(c.filter))) << c.what;
        // An unbound "isEnabled" is still asked: its connector reports the call.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:\n") == 0,
                  c.enabled < 0)
            << c.what;
    }
}

TEST(SecurityFilter, SecureSlaveClearsTheNonSecureAttribute) {
    Controller k;
    k.secureSlave = 1;
    FilterBench b(k);
    b.g->setNonSecure(true);
    uint32_t v = 0;
    ASSERT_TRUE(b.g->read32(0x5000, &v));
    ASSERT_EQ(b.sink.accesses.size(), 1u);
    EXPECT_EQ(b.sink.accesses[0].attributes & pv::TransactionAttributes::NON_SECURE, 0u);
    EXPECT_TRUE(k.pages.empty());
}

TEST(SecurityFilter, AsksWithThePageAndAsksAgainAfterSetConfig) {
    Controller k;
    k.abortFlag = true;
    FilterBench b(k);
    uint32_t v = 0;
    EXPECT_FALSE(b.g->read32(0x5A7C, &v));
    ASSERT_EQ(k.pages.size(), 1u);
    EXPECT_EQ(k.pages[0], 0x5000u);
    EXPECT_FALSE(b.g->read32(0x5A80, &v));
    EXPECT_EQ(k.pages.size(), 1u); // the route is kept
    // Under word 0 the same page is no longer aborted.
    k.port.setConfig(false, false, 0);
    EXPECT_STREQ(name(readOutcome(*b.g, b.sink, 0x5A80)), name(OkZeros));
    EXPECT_EQ(k.pages.size(), 2u);
}

// ---- the filter unit --------------------------------------------------------------------------

struct UnitBench {
    explicit UnitBench(Controller& c, const mfw::Params& params = {}) : h("QFFilterUnit", params, "css:scp_filter") {
        h.start();
        h.component->findPort("control").connectTo(c.port);
        c.bind();
        h.sink.readValue = 0x5A5A5A5A;
        g = &h.bus();
    }
    gen::ComponentShell& shell() { return dynamic_cast<gen::ComponentShell&>(*h.component); }
    ictest::Harness h;
    pv::TransactionGenerator* g = nullptr;
};

TEST(FilterUnit, DecisionTable) {
    for (const DecisionCase& c : kDecisions) {
        Controller k;
        configure(k, c);
        UnitBench b(k);
        if (c.setWord) k.port.setConfig(false, false, c.word);
        Request r;
        testing::internal::CaptureStderr();
        EXPECT_EQ(dynamic_cast<Quorvel_Top_NMS::QFFilterUnit&>(*b.h.component).remap(r), c.unit) << c.what;
        EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(onTheBus(c.unit))) << c.what;
        // An unbound "isEnabled" is still asked: its connector reports the call.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:\n") == 0,
                  c.enabled < 0)
            << c.what;
    }
}

TEST(FilterUnit, TheDummyAnswersEveryWidthWithZerosAndTakesWrites) {
    Controller k;
    UnitBench b(k);
    k.port.setConfig(false, false, 2);
    uint64_t v64 = ~uint64_t(0);
    ASSERT_TRUE(b.g->read64(0x7000, &v64));
    EXPECT_EQ(v64, 0u);
    uint8_t v8 = 0xFF;
    ASSERT_TRUE(b.g->read8(0x7003, &v8));
    EXPECT_EQ(v8, 0u);
    uint16_t v16 = 0xFFFF;
    ASSERT_TRUE(b.g->read16(0x7006, &v16));
    EXPECT_EQ(v16, 0u);
    EXPECT_TRUE(b.g->write64(0x7008, 0x1122334455667788ull));
    EXPECT_TRUE(b.g->write32(0x7008, 1, true)); // debug writes too
    uint32_t v32 = 1;
    ASSERT_TRUE(b.g->read32(0x7008, &v32, true));
    EXPECT_EQ(v32, 0u);
    // Wide reads, from 16 to 256 bytes, bus and debug: every byte comes back zero, none is left
    // as the reader's buffer held it.
    for (const bool debug : {false, true})
        for (int32_t code = 4; code <= 8; ++code) {
            std::vector<uint8_t> data(std::size_t(1) << code, 0xAB);
            ASSERT_TRUE(b.g->read(0x7100, code, data.data(), debug, nullptr)) << code << " " << debug;
            EXPECT_EQ(std::count(data.begin(), data.end(), 0), long(data.size())) << code << " " << debug;
        }
    EXPECT_TRUE(b.h.sink.accesses.empty());
}

TEST(FilterUnit, ConfigurationChangesAndInitDropOldDecisions) {
    Controller k;
    k.abortFlag = true;
    UnitBench b(k);
    auto& unit = dynamic_cast<Quorvel_Top_NMS::QFFilterUnit&>(*b.h.component);
    k.port.setConfig(false, false, 1);
    EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(Aborted));
    // The same page, refused as before, now reads zeros: the route was asked again.
    k.port.setConfig(true, false, 0);
    EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(OkZeros));
    // Permitting the page takes effect once the word changes again.
    k.limit = ~uint64_t(0);
    k.port.setConfig(false, false, 2);
    EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(Passed));
    // "$control" init: the word is unset again and cached routes are dropped; a refusal then
    // follows the abort flag.
    k.limit = 0;
    k.port.setConfig(false, false, 0);
    EXPECT_EQ(unit.configWord(), 0u);
    b.h.control.init();
    EXPECT_EQ(unit.configWord(), QFFilter::kNoConfig);
    EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(Aborted));
    const std::size_t asked = k.pages.size();
    EXPECT_STREQ(name(readOutcome(*b.g, b.h.sink)), name(Aborted));
    EXPECT_EQ(k.pages.size(), asked); // kept until the next change
}

TEST(FilterUnit, MapperChildAndDebugView) {
    Controller k;
    // Parameters given to the unit reach nothing, its mapper's neither.
    UnitBench b(k, {{"BusMapper.handling_of_upstream_snoop_requests", "handle"}});
    ASSERT_EQ(b.shell().childComponents().size(), 1u);
    const std::string child = b.shell().childComponents()[0]->getHierarchicalName();
    EXPECT_EQ(child.substr(child.size() - 10), ".BusMapper") << child;
    auto* mapper = dynamic_cast<pv::PVBusMapper*>(b.shell().childComponents()[0]);
    ASSERT_NE(mapper, nullptr);
    EXPECT_EQ(mapper->snoopHandling(), pv::PVBusMapper::Forward);
    // Debuggers find the unit in the debug map as the hand-written components' register-table
    // interface under its instance name, with no feature command of its own.
    mfw::MFWControlProtocol::HUVEMap map;
    b.h.control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count(b.shell().getName()), 1u);
    vrtapi::CAInterface* entry = map[b.shell().getName()];
    EXPECT_NE(dynamic_cast<qzs::HUVEInterface*>(entry), nullptr);
    EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::QFFilterUnitHUVE*>(entry), nullptr);
    auto* view = dynamic_cast<mfw::HUVEBase*>(entry);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, b.shell().debugObject());
    EXPECT_EQ(view->getInstanceName(), "scp_filter");
    char answer[64] = "-";
    EXPECT_EQ(view->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand);
    EXPECT_STREQ(answer, "-");
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(view->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    // Debuggers see the unit under its instance name, not its path.
    EXPECT_STREQ(features.targetName, "scp_filter");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    // A debugger finds no register and no group in it.
    EXPECT_EQ(features.nrRegisterGroups, 0u);
    vrtapi::HUVERegGroup_t groups[2];
    uint32_t n = 0;
    view->HUVERegGetGroups(0, 2, &n, groups);
    EXPECT_EQ(n, 0u);
    vrtapi::HUVERegInfo_t regs[2];
    uint32_t listed = 0;
    view->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 2, &listed, regs);
    EXPECT_EQ(listed, 0u);
    for (const gen::ShellRegister& r : b.shell().debugRegisters()) ADD_FAILURE() << r.name;
}

// ---- on the board: the memory element's filter units ---------------------------------------------

TEST(FilterUnit, MemoryElementClosedChannelsAreIgnoredWithTheWarning) {
    ictest::Harness h("WYQ_204_MemoryElement",
                      mfw::Params{{"memory_controllers", "1"}, {"tmk0.tmk.override_default_config", "true"},
                                  {"tmk1.tmk.override_default_config", "true"}},
                      "css:mem");
    h.start();
    ictest::RecordingSlave ram0("s0"), ram1("s1");
    h.component->findPortArrayElement("memory_channel_pvbus_m", 0).connectTo(ram0.slave->pvbus_s);
    h.component->findPortArrayElement("memory_channel_pvbus_m", 1).connectTo(ram1.slave->pvbus_s);
    pv::BusMaster m0("css.cpu0", nullptr), m1("css.cpu1", nullptr);
    m0.pvbus_m.connectTo(h.component->findPortArrayElement("memory_channel_pvbus_s", 0));
    m1.pvbus_m.connectTo(h.component->findPortArrayElement("memory_channel_pvbus_s", 1));
    pv::TransactionGenerator* g0 = m0.control.createTransactionGenerator();
    pv::TransactionGenerator* g1 = m1.control.createTransactionGenerator();
    uint32_t v = 0;
    EXPECT_TRUE(g0->write32(0x80000000, 7));
    EXPECT_TRUE(g1->write32(0x80000000, 7));
    v = 0xDEAD;
    EXPECT_TRUE(g1->read32(0x80000000, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(ram0.accesses.size(), 1u);
    EXPECT_TRUE(ram1.accesses.empty());
    EXPECT_EQ(h.allText(0),
              "Memory Element number is configured to be:1 Access to memory Element:1 is not permitted!\n\n"
              "Memory Element number is configured to be:1 Access to memory Element:1 is not permitted!\n\n");
    // Every unit of the element is the moved model, with its mapper under its documented name.
    auto& element = dynamic_cast<gen::ComponentShell&>(*h.component);
    int units = 0;
    for (mfw::ComponentBase* c : element.childComponents())
        if (auto* u = dynamic_cast<Quorvel_Top_NMS::QFFilterUnit*>(c)) {
            ++units;
            EXPECT_EQ(u->childComponents().at(0)->getHierarchicalName(), u->getHierarchicalName() + ".BusMapper");
        }
    EXPECT_EQ(units, 20);
}

} // namespace
