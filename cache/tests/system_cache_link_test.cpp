// The mesh's system cache as the slave of coherency links: what a link change does to a port's
// snoops and DVM messages, masters entering over "sci_s[i]", and the cache's reset edges.
#include "cache/hln310_cache.h"
#include "hln310/system_cache_routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_node.h"
#include "quorvel_top_factory.h"

namespace {

using HLN310Interconnect::Cache;
using namespace SystemCoherency;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

struct Snooped : pv::pvbusmaster_t::device_if {
    void aceSnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
    void debugACESnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
};

// Ports 0-2 follow their links; 0 and 2 have snoop channels, but only 0 and 1 are full ACE ports;
// 0 and 1 take DVM messages. Port 3 is not managed by the links. Every upstream port snoops.
struct Rig {
    std::unique_ptr<mfw::ComponentBase> component;
    Cache* cache = nullptr;
    Snooped device;
    pv::pvbusmaster_t masters[4];
    mfw::MFWControlProtocol control;
    mfw::Signal resetPin;

    explicit Rig(mfw::Params extra = {}) {
        Quorvel_Top_NMS::registerPlatformFactories();
        static NoEngine context;
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        mfw::Params p{{"num_upstream_ports", "4"}, {"num_downstream_ports", "1"}, {"sci_enable", "7"},
                      {"acchannelen_snoop", "5"}, {"acchannelen_dvm", "3"}, {"num_full_ace_ports", "2"},
                      {"reentrancy_support", "off"}};
        for (const auto& e : extra) p[e.first] = e.second;
        component.reset(f->instantiate("top:mesh:hln310_cache", &context, p));
        f->release();
        cache = dynamic_cast<Cache*>(component.get());
        for (uint32_t p = 0; p < 4; ++p) {
            masters[p].initialiseWithoutLogger(p, "cpu", nullptr, &device);
            masters[p].connectTo(component->findPort("upstream[" + std::to_string(p) + "]"));
        }
        control.connectTo(component->findPort("$control"));
        resetPin.connectTo(component->findPort("reset_in"));
        control.configure({});
        control.init();
        control.reset(0);
    }
    bool snooped(uint32_t p) { return cache::portBit(cache->engine().snoopTargets, p); }
    bool dvm(uint32_t p) { return cache::portBit(cache->dvmTargets(false, 0), p); }
};

TEST(SystemCacheLink, EffectsOfALinkChangeOnEachKindOfPort) {
    struct Case {
        const char* what;
        uint32_t port;
        bool enable;
        uint32_t snoops, dvm;
    } cases[] = {
        {"full ACE port with both channels, enabled", 0, true, 0, 0},
        {"the same port, disabled", 0, false, 1, 1},
        {"no snoop channel: DVM only", 1, true, 11, 0},
        {"snoop channel above the full ACE ports, no DVM channel", 2, true, 11, 11},
        {"outside the managed ports", 3, true, 10, 10},
        {"beyond every port", 300, true, 10, 10},
    };
    Rig rig;
    for (const Case& c : cases) {
        uint32_t snoops = 99, dvm = 99;
        rig.cache->changeCoherencyLink(c.port, c.enable, snoops, dvm);
        EXPECT_EQ(snoops, c.snoops) << c.what;
        EXPECT_EQ(dvm, c.dvm) << c.what;
        // The cache's own name for the interface's request gives the same effects.
        sci_effect::effect_t onSnoops = sci_effect::effect_t(99), onDvm = sci_effect::effect_t(99);
        rig.cache->sciRequest(c.port, c.enable, &onSnoops, &onDvm);
        EXPECT_EQ(uint32_t(onSnoops), c.snoops) << c.what;
        EXPECT_EQ(uint32_t(onDvm), c.dvm) << c.what;
        if (c.port == 0) {
            EXPECT_EQ(rig.snooped(0), c.enable) << c.what;
            EXPECT_EQ(rig.dvm(0), c.enable) << c.what;
        }
    }
    // Port 3 is left to the mesh's registers; the link changes nothing there.
    EXPECT_FALSE(rig.snooped(3));
    EXPECT_FALSE(rig.snooped(2));
}

TEST(SystemCacheLink, MastersEnterOverTheirPortsAndHearTheCachesResetFirst) {
    Rig rig;
    system_coherency_master_port_t clusters[4];
    for (uint32_t p = 0; p < 4; ++p) ASSERT_TRUE(clusters[p].port.connectTo(rig.component->findPort("sci_s[" + std::to_string(p) + "]")));
    std::vector<uint32_t> heard;
    pv::SystemCoherencyInterfacePort listener;
    listener.doUpstreamAction.bindFunction([&](const UpstreamAction& a) {
        heard.push_back(a.type);
        std::ostringstream name;
        a.origin->print_name(name);
        EXPECT_EQ(name.str(), rig.cache->getHierarchicalName());
        EXPECT_EQ(a.origin, rig.cache->getOriginObject()) << "the cache is the origin of its own edges";
        return true;
    });
    ASSERT_TRUE(listener.connectTo(rig.component->findPort("sci_s[0]")));
    for (auto& c : clusters) c.request_enter();
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(clusters[p].link_state, coherency_enabled) << p;
    EXPECT_TRUE(rig.snooped(0));
    EXPECT_TRUE(rig.dvm(0) && rig.dvm(1));
    EXPECT_EQ(heard, std::vector<uint32_t>{entered_coherency_domain});
    // In reset the links fall back to connect and nothing is snooped; on release they enter again.
    heard.clear();
    rig.resetPin.setValue(mfw::Signal::Set);
    EXPECT_EQ(heard, std::vector<uint32_t>{slave_signal_reset_rising_edge});
    EXPECT_EQ(rig.cache->sciLinks().record(0).link_state, coherency_connect);
    EXPECT_FALSE(rig.snooped(0));
    EXPECT_FALSE(rig.dvm(0));
    rig.resetPin.setValue(mfw::Signal::Clear);
    EXPECT_EQ(heard, (std::vector<uint32_t>{slave_signal_reset_rising_edge, slave_signal_reset_falling_edge,
                                            entered_coherency_domain}));
    EXPECT_TRUE(rig.snooped(0));
    EXPECT_TRUE(rig.dvm(1));
    // Leaving stops the snoops and DVM messages; the answer comes back at once.
    clusters[0].request_leave();
    EXPECT_EQ(clusters[0].link_state, coherency_disabled);
    EXPECT_FALSE(rig.snooped(0));
    EXPECT_FALSE(rig.dvm(0));
    EXPECT_TRUE(rig.dvm(1));
}

// What the links' owner answers under the cache's own names: its name, its deferred records'
// allocator, and which upstream ports have a bound connection (port 4 has no master).
TEST(SystemCacheLink, TheOwnersAnswersUnderTheCachesNames) {
    Rig rig(mfw::Params{{"num_upstream_ports", "5"}});
    std::ostringstream a, b;
    rig.cache->printName(a);
    rig.cache->print_name(b);
    EXPECT_EQ(a.str(), rig.cache->getHierarchicalName());
    EXPECT_EQ(a.str(), b.str());
    EXPECT_EQ(rig.cache->getOriginTraceAllocator(), rig.cache->get_deferred_allocator());
    EXPECT_EQ(rig.cache->getOriginTraceAllocator(), &rig.cache->engine().deferred());
    HLN310Interconnect::control_if& mesh = *rig.cache;
    for (uint32_t p = 0; p < 6; ++p) EXPECT_EQ(mesh.isUpstreamConnectionPresent(p), p < 4) << p;
    pv::pvbusmaster_t late;
    late.initialiseWithoutLogger(4, "cpu", nullptr, &rig.device);
    late.connectTo(rig.component->findPort("upstream[4]"));
    EXPECT_TRUE(mesh.isUpstreamConnectionPresent(4)) << "bound now";
}

// Leaving reset, the cache announces itself again to the DVM neighbours of its bound ports.
TEST(SystemCacheLink, LeavingResetAnnouncesTheDvmPorts) {
    Rig rig(mfw::Params{{"num_upstream_ports", "5"}});
    pv::Bus neighbour;
    uint32_t walks = 0;
    neighbour.discoverUpstreamParentDVMNodes.bindFunction([&walks](DVM::UpstreamVisitor*) { ++walks; });
    ASSERT_TRUE(neighbour.connectTo(rig.component->findPort("upstream[4]")));
    rig.resetPin.setValue(mfw::Signal::Set);
    EXPECT_EQ(walks, 0u) << "not on entering reset";
    rig.resetPin.setValue(mfw::Signal::Clear);
    EXPECT_EQ(walks, 1u);
    rig.cache->engine().announceDvmPorts();
    EXPECT_EQ(walks, 2u);
}

// Each end asks a behaviour whether it is bound and only then invokes it: the master's
// "doDownstreamAction" into the cache's port, the cache's "doUpstreamAction" back to the master.
TEST(SystemCacheLink, BothBehavioursAreInvokedOnlyWhenBound) {
    Rig rig;
    std::vector<uint32_t> heard;
    pv::SystemCoherencyInterfacePort answered, silent, alone;
    answered.doUpstreamAction.bindFunction([&heard](const UpstreamAction& a) {
        heard.push_back(a.type);
        return true;
    });
    ASSERT_TRUE(answered.connectTo(rig.component->findPort("sci_s[0]")));
    ASSERT_TRUE(silent.connectTo(rig.component->findPort("sci_s[1]")));
    pv::SystemCoherencyInterfacePort& cacheSide0 = rig.cache->sciLinks().port(0);
    pv::SystemCoherencyInterfacePort& cacheSide1 = rig.cache->sciLinks().port(1);
    struct Case {
        const char* what;
        pv::SystemCoherencyInterfacePort* master; // the end that sends downstream
        unsigned port;                            // the cache's port it reaches, if any
        bool downstreamBound, upstreamBound;
        std::vector<uint32_t> heard;
    } cases[] = {
        {"both bound: entering is answered", &answered, 0, true, true, {entered_coherency_domain}},
        {"the master's answer unbound: the cache enters and sends nothing", &silent, 1, true, false, {}},
        {"the master unconnected: nothing is sent", &alone, 2, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        ASSERT_EQ(c.master->doDownstreamAction.isUnbound(), !c.downstreamBound);
        ASSERT_EQ(rig.cache->sciLinks().port(c.port).doUpstreamAction.isUnbound(), !c.upstreamBound);
        testing::internal::CaptureStderr();
        if (!c.master->doDownstreamAction.isUnbound()) {
            EXPECT_TRUE(c.master->doDownstreamAction.invoke(DownstreamAction{nullptr, enter_coherency_domain}));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no call reached an undefined behaviour";
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(rig.cache->sciLinks().record(c.port).link_state,
                  c.downstreamBound ? coherency_enabled : coherency_disabled);
    }
    // The cache's own port invokes the master's handler with its result.
    heard.clear();
    ASSERT_FALSE(cacheSide0.doUpstreamAction.isUnbound());
    EXPECT_TRUE(cacheSide0.doUpstreamAction.invoke(UpstreamAction{nullptr, left_coherency_domain}));
    EXPECT_EQ(heard, std::vector<uint32_t>{left_coherency_domain});
    EXPECT_TRUE(cacheSide1.doUpstreamAction.isUnbound());
    // A master end with its port unconnected asks and sends nothing; the cache's reset edges go
    // only to the bound master.
    system_coherency_master_port_t lone;
    lone.request_enter();
    EXPECT_EQ(lone.link_state, coherency_connect);
    heard.clear();
    rig.resetPin.setValue(mfw::Signal::Set);
    rig.resetPin.setValue(mfw::Signal::Clear);
    EXPECT_EQ(heard, (std::vector<uint32_t>{slave_signal_reset_rising_edge, slave_signal_reset_falling_edge,
                                            entered_coherency_domain}));
}

TEST(SystemCacheLink, AViolationIsReportedUnderTheCachesName) {
    Rig rig;
    pv::SystemCoherencyInterfacePort raw;
    raw.doUpstreamAction.bindFunction([](const UpstreamAction&) { return true; });
    ASSERT_TRUE(raw.connectTo(rig.component->findPort("sci_s[1]")));
    EXPECT_FALSE(raw.doDownstreamAction(DownstreamAction{nullptr, 5}));
    // Leaving a link that never entered.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(raw.doDownstreamAction(DownstreamAction{nullptr, leave_coherency_domain}));
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              rig.cache->getHierarchicalName() + ": System Coherency Interface protocol violation");
    EXPECT_NE(text.find("Master '<unknown>' on upstream port 1\n"), std::string::npos);
    EXPECT_NE(text.find("    master_requests_leave_coherency_domain\n"), std::string::npos);
}

// The mesh routes the page to HN-I 3.
struct ToHni3 : HLN310Interconnect::TargetRemap {
    uint32_t remap(uint32_t, uint64_t, uint32_t& hni) override {
        hni = 3;
        return 7;
    }
    int32_t regionOf(uint64_t) override { return -1; }
};

void keepText(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
    const uint8_t* at = record + k->getFieldOffset(0);
    uint16_t n;
    std::memcpy(&n, at - 2, 2);
    static_cast<std::vector<std::string>*>(user)->emplace_back(reinterpret_cast<const char*>(at), n ? n - 1 : 0);
}

// A routing decision is taken under the conditions it depends on; whether each still holds is
// what a master's cached route asks before it is used again.
struct Decision : pv::RemapRequest {
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
    // True while every condition still holds.
    bool standing() {
        bool all = true;
        for (Condition& c : conditions)
            if (c.group->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), c.token)) all = false;
        conditions.clear();
        return all;
    }
};

// The shell's operations as its faces reach them: the life-cycle behaviours and "reset_in" call
// the hooks, a derived cache's own among them, and a page is given no decision of its own.
TEST(SystemCacheLink, TheShellsHooksAndFacesReachTheirNamedOperations) {
    struct Hooked : Cache {
        using Cache::Cache;
        std::vector<std::string> log;
        void onInit() override { log.push_back("init"); }
        void onInterconnect() override { log.push_back("interconnect"); }
        void onSimulationReset() override {
            log.push_back("simulation reset");
            Cache::onSimulationReset();
        }
        void onResetAsserted() override {
            log.push_back("reset asserted");
            Cache::onResetAsserted();
        }
        void onResetReleased() override {
            log.push_back("reset released");
            Cache::onResetReleased();
        }
        void onTerminate() override { log.push_back("terminate"); }
        void onDisconnect() override { log.push_back("disconnect"); }
        void exclusiveMonitorRequest(uint32_t master, uint64_t address, uint32_t log2Width, bool ns) override {
            log.push_back("monitor request " + std::to_string(master) + " " + std::to_string(address) + " " +
                          std::to_string(log2Width) + (ns ? " ns" : " s"));
            Cache::exclusiveMonitorRequest(master, address, log2Width, ns);
        }
        DVM::error_response_t receiveDvmMessage(int arc, DVM::Message* m) override {
            log.push_back("dvm message on arc " + std::to_string(arc));
            return Cache::receiveDvmMessage(arc, m);
        }
        std::vector<std::pair<int, uint32_t>> events; // the bus map's, kept apart: its first build
                                                      // may come at any reset
        uint32_t onBusMapEvent(int code) override {
            const uint32_t answer = Cache::onBusMapEvent(code);
            events.emplace_back(code, answer);
            return answer;
        }
    };
    Quorvel_Top_NMS::registerPlatformFactories();
    static NoEngine context;
    Hooked c("top:mesh:hln310_cache", &context, {{"num_upstream_ports", "1"}, {"reentrancy_support", "off"}});
    mfw::MFWControlProtocol control;
    mfw::Signal resetPin;
    control.connectTo(c.findPort("$control"));
    resetPin.connectTo(c.findPort("reset_in"));
    control.configure({});
    control.init();
    control.interconnect();
    c.events.clear();
    pv::BusMapSingleton::instance().broadcast(pv::DiscoverDownstream, "");
    pv::BusMapSingleton::instance().broadcast(pv::MapReady, "");
    const std::vector<std::pair<int, uint32_t>> answered = {{pv::DiscoverDownstream, 1}, {pv::MapReady, 0}};
    EXPECT_EQ(c.events, answered);
    control.reset(0);
    resetPin.setValue(mfw::Signal::Set);
    resetPin.setValue(mfw::Signal::Clear);
    pv::ExclusiveMonitor::ExternalInterface& monitorFace = c;
    monitorFace.monitorCleared(3, 0x7000, 6, true);
    // The node's local step is the cache's, though neither message path of the cache runs it.
    DVM::TLBInvalidate tlbi;
    EXPECT_EQ(c.dvmNode().handleMessageLocally(nullptr, 2, &tlbi), DVM::ok);
    control.terminate();
    control.disconnect();
    const std::vector<std::string> expected = {"init",
                                               "interconnect",
                                               "simulation reset",
                                               "reset asserted",
                                               "reset released",
                                               "monitor request 3 28672 6 ns",
                                               "dvm message on arc 2",
                                               "terminate",
                                               "disconnect"};
    EXPECT_EQ(c.log, expected);

    // Device memory goes past the cache when asked per request; per page nothing is decided.
    pv::pvbusslave_t::device_if& face = c;
    pv::TransactionAttributes device;
    Decision request;
    request.attributes = &device;
    request.address = 0x9000;
    request.isRead = true;
    EXPECT_NE(face.remap(0, request), 0u);
    request.standing();
    EXPECT_EQ(face.remapPage(0, &device, 0x9000, true), 0u);
    pv::CacheBase& shell = c;
    EXPECT_EQ(&shell.verboseStream(), &std::cerr);
    EXPECT_EQ(&shell.errorStream(), &std::cerr);
}

// One port's routes go alone; the settings that change every route drop every port's, and the
// two per-port flags are kept as masks.
TEST(SystemCacheLink, RevocationsDropTheRoutesTheyNameAndNoOthers) {
    Rig rig;
    ToHni3 route;
    rig.cache->setTargetRemap(&route);
    const struct {
        const char* what;
        std::function<void(Cache&)> change;
        std::vector<bool> standing; // ports 0 to 3
    } cases[] = {
        {"port 2's routes", [](Cache& c) { c.revokeUpstreamPortRoutes(2); }, {true, true, false, true}},
        {"a port past the last", [](Cache& c) { c.revokeUpstreamPortRoutes(4); }, {true, true, true, true}},
        {"the address map rebuilt", [](Cache& c) { c.restartAddressMapSetup(); }, {false, false, false, false}},
        {"flag A of port 33", [](Cache& c) { c.changeUpstreamPortFlagA(33, true); }, {false, false, false, false}},
        {"flag B of port 5", [](Cache& c) { c.changeUpstreamPortFlagB(5, true); }, {false, false, false, false}},
        {"an HN-I flag set", [](Cache& c) { c.setHniCoherentRequestError(1, true); }, {false, false, false, false}},
        {"the same HN-I flag again", [](Cache& c) { c.setHniCoherentRequestError(1, true); }, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        Decision d[4];
        for (uint32_t p = 0; p < 4; ++p) {
            pv::TransactionAttributes a;
            d[p].attributes = &a;
            d[p].isRead = true;
            rig.cache->remap(p, d[p]);
            d[p].attributes = nullptr;
        }
        c.change(*rig.cache);
        std::vector<bool> standing;
        for (Decision& one : d) standing.push_back(one.standing());
        EXPECT_EQ(standing, c.standing) << c.what;
    }
    EXPECT_EQ(rig.cache->upstreamPortFlagsA(), 2u);
    EXPECT_EQ(rig.cache->upstreamPortFlagsB(), 32u);
    rig.cache->changeUpstreamPortFlagA(1, false);
    EXPECT_EQ(rig.cache->upstreamPortFlagsA(), 0u);
}

// Revoking all routing decisions asks each upstream port whose revocation behaviour is bound, in
// index order, over the whole 56-bit space; an unbound one is passed by, for one port too.
TEST(SystemCacheLink, RevocationsAskEachBoundPortInIndexOrderOverTheWholeSpace) {
    Rig rig;
    cache::simple_upstream& ports = rig.cache->upstreamRoutes();
    ASSERT_EQ(ports.revokeRoutes.size(), 4u);
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> asked;
    for (uint32_t p = 0; p < 4; ++p)
        ports.revokeRoutes[p] = [&asked, p](uint64_t start, uint64_t end) { asked.emplace_back(p, start, end); };
    ports.revokeRoutes[2] = nullptr;
    const uint64_t top = uint64_t(1) << 56;
    const struct {
        const char* what;
        std::function<void(Cache&)> change;
        std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> asked;
    } cases[] = {
        {"the address map rebuilt", [](Cache& c) { c.restartAddressMapSetup(); },
         {{0, 0, top}, {1, 0, top}, {3, 0, top}}},
        {"port 3's routes", [](Cache& c) { c.revokeUpstreamPortRoutes(3); }, {{3, 0, top}}},
        {"unbound port 2's routes", [](Cache& c) { c.revokeUpstreamPortRoutes(2); }, {}},
        {"a port past the last", [](Cache& c) { c.revokeUpstreamPortRoutes(4); }, {}},
    };
    for (const auto& c : cases) {
        asked.clear();
        c.change(*rig.cache);
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

TEST(SystemCacheLink, CoherentRequestsToAnHniWithItsErrorFlagGoToTheAbortPort) {
    Rig rig(mfw::Params{{"num_master_io_ports", "4"}});
    ToHni3 route;
    rig.cache->setTargetRemap(&route);
    // A flag that changes drops every upstream port's routing decisions; the same value again
    // drops none.
    const bool revoked[] = {true, false, true};
    const bool flags[] = {true, true, false};
    for (int k = 0; k < 3; ++k) {
        pv::RemapDecisionGroup& port0 = rig.cache->portDecisions(0);
        pv::RemapDecisionGroup& port1 = rig.cache->portDecisions(1);
        pv::RemapDecisionGroup::DecisionToken token0 = port0.beginDecision();
        pv::RemapDecisionGroup::DecisionToken token1 = port1.beginDecision();
        rig.cache->setHniCoherentRequestError(3, flags[k]);
        EXPECT_EQ(port0.recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), token0), revoked[k]) << k;
        EXPECT_EQ(port1.recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), token1), revoked[k]) << k;
    }
    HLN310Interconnect::Cache::remap_abort_trace_t& trace = rig.cache->remapAbortTrace();
    EXPECT_STREQ(trace.getName(), "HLN310_REMAP_ABORT_TRACE");
    EXPECT_STREQ(trace.getDescription(), "remap() returns abort port");
    ASSERT_EQ(trace.getNumFields(), 1u);
    EXPECT_STREQ(trace.getField(0)->getName(), "ABORT_REASON");
    EXPECT_STREQ(trace.getField(0)->getDescription(), "Reason for routing to ABORT port in HLN310Interconnect cache");
    std::vector<std::string> reasons;
    ASSERT_EQ(0u, trace.getEventClass(1)->RegisterCallback(keepText, &reasons));
    struct Case {
        const char* what;
        uint32_t hni, word, decision;
    } cases[] = {
        {"shareable, inner type with bit 2, flagged HN-I", 3, 0x204, 0xFFFFFFFF},
        {"the same, non-shareable: routed", 3, 0x004, 7},
        {"shareable but device memory: routed", 3, 0x200, 7},
        {"flag past the sixteen HN-Is changes nothing", 16, 0x204, 7},
    };
    for (const Case& c : cases) {
        rig.cache->setHniCoherentRequestError(3, false);
        rig.cache->setHniCoherentRequestError(c.hni, true);
        reasons.clear();
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        bool empty = false;
        EXPECT_EQ(rig.cache->remapUpstreamRequest(0, 0x1000, a, true, empty), c.decision) << c.what;
        EXPECT_EQ(reasons, c.decision == 0xFFFFFFFF
                               ? std::vector<std::string>{"Coherent access to HNI port with incorrect "
                                                          "HNI_CFG_CTL.reqerr_cohreq_en value"}
                               : std::vector<std::string>{})
            << c.what;
    }
}

} // namespace
