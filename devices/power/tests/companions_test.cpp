// The P-Channel listener and the cluster wake-request logic, built by type name and driven
// through their ports.
#include "ppu_bench.h"

#include "gen/factory_registry.h"
#include "power/cluster_wake_logic.h"
#include "power/pchannel_listener.h"

namespace {

using namespace power_test;
using Events = std::vector<std::string>;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

TEST(PChannelListener, AcceptsTracesAndReports) {
    struct Row {
        const char* diagnostics;
        std::vector<uint32_t> pstates;
        Events trace;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        {"0", {0x8, 0x8, 0x0}, {"8,8"}, {}},
        {"1", {0x8}, {}, {": Got PREQ with PSTATE: 0x8: ON - Executing Static transition\n"}},
        {"4", {0x18}, {}, {": Got PREQ with PSTATE: 0x18: <unknown> - Executing Static transition\n"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.diagnostics);
        SharedBench bench("PChannelListener", {{"diagnostics", r.diagnostics}});
        mfw::PChannel unit;
        unit.connectTo(bench.port("dev_pchannel_s"));
        auto& l = bench.as<PChannelListener_Component::PChannelListener>();
        mfw::HUVEBase* huve = nullptr;
        for (auto& e : [&] {
                 mfw::Component::HUVEMap m;
                 l.populateHUVEMap(m, "");
                 return m;
             }())
            huve = dynamic_cast<mfw::HUVEBase*>(e.second);
        ASSERT_NE(huve, nullptr);
        TraceRecorder rec;
        rec.subscribe(huve->componentTrace(), {"PSTATE_STATIC_POWER_TRANSITION", "PSTATE_PACTIVE_POWER_TRANSITION"});
        std::vector<std::string> expectTrace;
        uint32_t previous = 0;
        for (uint32_t p : r.pstates) {
            EXPECT_EQ(unit.prequest(p), 0u);
            std::ostringstream s;
            s << "PSTATE_STATIC_POWER_TRANSITION " << std::hex << previous << "," << p;
            expectTrace.push_back(s.str());
            previous = p;
        }
        EXPECT_EQ(rec.events, expectTrace);
        EXPECT_EQ(l.lastPstate(), r.pstates.back());
        std::vector<std::string> got;
        for (const auto& m : bench.messages) {
            EXPECT_EQ(m.first, 1);
            got.push_back(m.second.substr(m.second.find(':')));
        }
        EXPECT_EQ(got, r.messages);
    }
}

// The traces name the power modes by the enumeration the listener's messages use.
TEST(PChannelListener, PowerModesAreTheEnumerationOfTheTraces) {
    using namespace mfw::pchannel;
    const std::pair<power_mode_enum_t, const char*> modes[] = {
        {OFF, "OFF"},           {OFF_EMU, "OFF_EMU"}, {MEM_RET, "MEM_RET"}, {MEM_RET_EMU, "MEM_RET_EMU"},
        {LOGIC_RET, "LOGIC_RET"}, {FULL_RET, "FULL_RET"}, {MEM_OFF, "MEM_OFF"}, {FUNC_RET, "FUNC_RET"},
        {ON, "ON"},             {WARM_RST, "WARM_RST"}, {DBG_RECOV, "DBG_RECOV"}};
    uint32_t expected = 0;
    for (const auto& m : modes) {
        EXPECT_EQ(static_cast<uint32_t>(m.first), expected++) << m.second;
        EXPECT_STREQ(powerModeName(m.first), m.second);
    }
    static_pchannel_power_trace_t t;
    t.defineFields();
    ASSERT_EQ(t.getNumFields(), 2u);
    for (uint32_t f = 0; f < 2; ++f)
        for (const auto& m : modes) EXPECT_STREQ(t.getField(f)->getEnumName(m.first), m.second) << f;
}

// The factory by its own name and by the type's name make the same kind of factory.
TEST(ClusterWakeLogic, FactoryByItsNameAndByTheTypeName) {
    power::linkModels();
    for (mfw::ComponentFactory* f :
         {new_PPUv1_Cluster_Wakerequest_LogicFactory(), gen::newComponentFactory("PPUv1_Cluster_Wakerequest_Logic")}) {
        ASSERT_NE(f, nullptr);
        EXPECT_NE(dynamic_cast<PPUv1_Cluster_Wakerequest_Logic_::PPUv1_Cluster_Wakerequest_LogicFactory*>(f), nullptr);
        f->release();
    }
}

struct Wake {
    SharedBench bench;
    Signal_93 in[8], resetIn;
    Quorvel_Top_NMS::Value_93 status;
    Probe out[8], cluster;
    std::vector<std::string> driven; // "core3 Set", "cluster Clear"
    explicit Wake(const mfw::Params& p = {}) : bench("PPUv1_Cluster_Wakerequest_Logic", p) {
        auto& c = bench.as<PPUv1_Cluster_Wakerequest_Logic_::PPUv1_Cluster_Wakerequest_Logic>();
        for (unsigned n = 0; n < 8; ++n) {
            in[n].connectTo(*c.lookupPort("core_wake_request_in[" + std::to_string(n) + "]"));
            Signal_93* probe = new Signal_93;
            probes.emplace_back(probe);
            probe->setValue.bindFunction([this, n](S s) { record("core" + std::to_string(n), s); });
            c.lookupPort("core_wake_request_out[" + std::to_string(n) + "]")->connectTo(*probe);
        }
        Signal_93* cl = new Signal_93;
        probes.emplace_back(cl);
        cl->setValue.bindFunction([this](S s) { record("cluster", s); });
        bench.port("cluster_wake_request").connectTo(*cl);
        status.connectTo(bench.port("ppuhwstat"));
        resetIn.connectTo(bench.port("reset_in"));
    }
    void record(const std::string& who, S s) { driven.push_back(who + (s == Set ? " Set" : " Clear")); }
    std::vector<std::unique_ptr<Signal_93>> probes;
};

TEST(ClusterWakeLogic, EightRowsOfTheTable) {
    struct Row {
        const char* what;
        bool stall;        // a status without FUNC_RET or ON first
        bool assertedFirst; // core 2 asserted before the step
        S state;
        Events driven;
        uint32_t asserted, held;
    };
    const Row rows[] = {
        {"Set, new, passing", false, false, Set, {"core2 Set", "cluster Set"}, 0x4, 0},
        {"Set, new, held", true, false, Set, {"cluster Set"}, 0x4, 0x4},
        {"Set, asserted, passing", false, true, Set, {"core2 Set"}, 0x4, 0},
        {"Set, asserted, held", true, true, Set, {}, 0x4, 0x4},
        {"Clear, asserted, passing", false, true, Clear, {"core2 Clear", "cluster Clear"}, 0, 0},
        {"Clear, asserted, held", true, true, Clear, {"cluster Clear"}, 0, 0},
        {"Clear, not asserted, passing", false, false, Clear, {"core2 Clear"}, 0, 0},
        {"Clear, not asserted, held", true, false, Clear, {}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Wake w;
        if (r.stall) w.status.setValue(0x1);
        if (r.assertedFirst) w.in[2].setValue(Set);
        w.driven.clear();
        w.in[2].setValue(r.state);
        EXPECT_EQ(w.driven, r.driven);
        auto& c = w.bench.as<PPUv1_Cluster_Wakerequest_Logic_::PPUv1_Cluster_Wakerequest_Logic>();
        EXPECT_EQ(c.assertedRequests(), r.asserted);
        EXPECT_EQ(c.heldRequests(), r.held);
    }
}

TEST(ClusterWakeLogic, HeldRequestsGoOutWhenTheClusterComesUp) {
    Wake w;
    w.status.setValue(0x1);
    w.in[5].setValue(Set);
    w.in[3].setValue(Set);
    w.in[6].setValue(Set);
    w.in[6].setValue(Clear); // withdrawn while held: never forwarded
    EXPECT_EQ(w.driven, (Events{"cluster Set"}));
    w.driven.clear();
    w.status.setValue(0x80); // FUNC_RET
    EXPECT_EQ(w.driven, (Events{"core3 Set", "core5 Set"}));
}

TEST(ClusterWakeLogic, ParametersAndReset) {
    {
        // Stall after reset until the first status that shows the cluster up.
        Wake w(mfw::Params{{"core_ppu_wakerequest_stall_condition_after_reset", "1"}});
        w.in[0].setValue(Set);
        EXPECT_EQ(w.driven, (Events{"cluster Set"}));
        w.status.setValue(0x100);
        EXPECT_EQ(w.driven, (Events{"cluster Set", "core0 Set"}));
        // A reset forgets the requests but drives nothing: the cluster request stays Set
        // until the next first assertion and last withdrawal drive it again.
        w.driven.clear();
        w.resetIn.setValue(Clear);
        EXPECT_TRUE(w.driven.empty());
        w.resetIn.setValue(Set);
        EXPECT_TRUE(w.driven.empty());
        w.status.setValue(0x100);
        w.in[2].setValue(Set);
        w.in[2].setValue(Clear);
        EXPECT_EQ(w.driven, (Events{"core2 Set", "cluster Set", "core2 Clear", "cluster Clear"}));
    }
    {
        Wake w(mfw::Params{{"disable_core_ppu_wakerequest_input_stall", "1"},
                {"core_ppu_wakerequest_stall_condition_after_reset", "1"}});
        w.status.setValue(0x1);
        w.in[1].setValue(Set);
        EXPECT_EQ(w.driven, (Events{"core1 Set", "cluster Set"}));
    }
    {
        // Cluster logic off: straight through, and an after-reset stall drops; the first
        // status ends the stall and releases nothing.
        Wake w(mfw::Params{{"enable_cluster_wakeup_if_cluster_on_funcret", "0"},
                {"core_ppu_wakerequest_stall_condition_after_reset", "1"}});
        w.in[4].setValue(Set);
        EXPECT_TRUE(w.driven.empty());
        w.status.setValue(0x1);
        EXPECT_TRUE(w.driven.empty());
        w.in[4].setValue(Clear);
        w.in[5].setValue(Set);
        EXPECT_EQ(w.driven, (Events{"core4 Clear", "core5 Set"}));
        w.resetIn.setValue(Set);
        w.in[5].setValue(Clear);
        w.status.setValue(0x100);
        EXPECT_EQ(w.driven, (Events{"core4 Clear", "core5 Set"}));
    }
}

} // namespace

CLOCKS_TEST_SC_MAIN
