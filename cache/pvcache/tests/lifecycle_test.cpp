// The cache component in the life cycle: a bad reentrancy_support at init, the run-time
// parameter "cache_state_modelled", its bus-map node and its teardown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mfw/singleton.h"
#include "mfw/standard_ports.h"
#include "pv/bus_node.h"
#include "pvcache_rig.h"

namespace {

using namespace pvcache_rig;

// Two routes to the same error are tried: with a receiver on the control port it arrives as a
// message of severity -2, and with none bound it must end the process. The second component is
// therefore built on its own, without the rig.
TEST(PVCacheLifeCycle, ABadReentrancySettingIsFatalAtInit) {
    Rig rig(mfw::Params{{"reentrancy_support", "sometimes"}});
    ASSERT_FALSE(rig.messages.empty());
    EXPECT_EQ(rig.messages.back().second, -2);
    // Searching backwards from position 0 can match only at index 0, so a result of 0 means that
    // the message starts with this text. What follows the prefix is left open.
    EXPECT_EQ(rig.messages.back().first.rfind("top.l2: unknown value 'sometimes' for reentrancy_support parameter", 0),
              0u)
        << rig.messages.back().first;
    // Without a receiver on the control port the run ends with the fatal text.
    std::unique_ptr<mfw::ComponentBase> lone(build("PVCache", {{"reentrancy_support", "sometimes"}}, "top:lone"));
    auto* shell = dynamic_cast<gen::ComponentShell*>(lone.get());
    ASSERT_NE(shell, nullptr);
    // The statement runs in a child process whose standard error is matched against the text.
    // Standard output is joined to it first, so the message is found whichever of the two streams
    // it is written to. The parent's descriptors stay as they were.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            shell->controlInit();
        },
        "FATAL ERROR: top.lone: unknown value 'sometimes'");
}

// The held configuration error is the first thing "init" does: a fatal message ends the run, and
// nothing of the cache's own start (a walk to the master above) may come before it.
TEST(PVCacheLifeCycle, TheConfigurationErrorGoesBeforeAnythingElseOfInit) {
    std::unique_ptr<mfw::ComponentBase> c(build("PVCache", {{"reentrancy_support", "sometimes"}}, "top:early"));
    auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*c);
    // The master keeps pointers to this holder and its dvm member, so the holder is declared first
    // and is destroyed after the master.
    rig::Holder holder;
    pv::pvbusmaster_t master;
    master.initialiseWithDVMWithoutLogger(0, "cpu", nullptr, &holder, &holder.dvm);
    master.connectTo(c->findPort("upstream[0]"));
    mfw::MFWControlProtocol control;
    std::vector<std::string> neighboursAtFatal;
    // The node is printed inside the receiver, at the moment the fatal message arrives. This
    // receiver returns, so init can run on, and a print taken after init would no longer show
    // which of the two came first.
    control.message.bindFunction([&](const std::string&, int severity) {
        if (severity != -2) return;
        std::ostringstream os;
        cache.dvmNode().print(os, "");
        neighboursAtFatal.push_back(os.str());
    });
    control.connectTo(c->findPort("$control"));
    control.configure({});
    control.init();
    ASSERT_EQ(neighboursAtFatal.size(), 1u);
    // The same text is looked for in TheDvmNeighboursAreFoundAtResetNotAtInit, where it must
    // appear after the reset. That makes its absence here meaningful; if the print format changes,
    // both tests have to follow.
    EXPECT_EQ(neighboursAtFatal[0].find(" : 0x1 : "), std::string::npos)
        << "the master above was walked to before the fatal message:\n" << neighboursAtFatal[0];
}

// The hazard checker speaks as its cache: its own control port hangs from the cache's
// "$control", so a message it sends arrives where the cache's arrive, and its held
// configuration error goes out once, at the first "init".
TEST(PVCacheLifeCycle, TheHazardCheckerSendsThroughItsControlPortAsItsOwner) {
    // The expectations are the same for both set counts, so the checker's owner and its control
    // port may not depend on how many sets the cache has.
    for (const char* sets : {"8", "0"}) {
        std::unique_ptr<mfw::ComponentBase> c(
            build("PVCache", {{"reentrancy_support", "sometimes"}, {"number_of_sets", sets}}, "top:early"));
        auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*c);
        cache::simple_hazard_checker& checker = cache.engine().hazards();
        EXPECT_EQ(checker.owner(), &cache) << sets;
        mfw::MFWControlProtocol control;
        std::vector<std::pair<std::string, int>> heard;
        control.message.bindFunction([&](const std::string& text, int severity) { heard.emplace_back(text, severity); });
        control.connectTo(c->findPort("$control"));
        control.configure({});
        control.init();
        // The second init must add nothing: the size check below allows one message for the two
        // calls.
        control.init();
        ASSERT_EQ(heard.size(), 1u) << sets;
        EXPECT_EQ(heard[0].second, -2);
        EXPECT_EQ(heard[0].first.rfind("top.early: unknown value 'sometimes' for reentrancy_support parameter", 0), 0u)
            << heard[0].first;
        // The text has to arrive unchanged as the second entry, without the "top.early: " that the
        // configuration error carries, and with its severity of 1 kept.
        checker.controlPort().message("said by the checker", 1);
        ASSERT_EQ(heard.size(), 2u) << sets;
        EXPECT_EQ(heard[1], std::make_pair(std::string("said by the checker"), 1)) << sets;
    }
}

// The shell's hooks as the cache component's behaviours and "reset_in" reach them, a derived
// component's own, and the bus map's events through the shell's operation.
TEST(PVCacheLifeCycle, TheShellsHooksAreCalledByTheBehavioursTheyBelongTo) {
    // All the life-cycle hooks write to one log, so a single comparison at the end catches a hook
    // that is missing, called twice or called out of order.
    struct Hooked : ZeroAndNonZeroCache {
        using ZeroAndNonZeroCache::ZeroAndNonZeroCache;
        std::vector<std::string> log;
        void onInit() override { log.push_back("init"); }
        void onInterconnect() override { log.push_back("interconnect"); }
        void onSimulationReset() override { log.push_back("simulation reset"); }
        void onResetAsserted() override { log.push_back("reset asserted"); }
        void onResetReleased() override { log.push_back("reset released"); }
        void onTerminate() override { log.push_back("terminate"); }
        void onDisconnect() override { log.push_back("disconnect"); }
        std::vector<std::pair<int, uint32_t>> events; // the bus map's, kept apart: its first build
                                                      // may come at any reset
        uint32_t onBusMapEvent(int code) override {
            // The base class answers first and its answer is handed back untouched, so recording
            // the events does not alter what the bus map gets from the cache.
            const uint32_t answer = ZeroAndNonZeroCache::onBusMapEvent(code);
            events.emplace_back(code, answer);
            return answer;
        }
    };
    // The component is given this object's address, so it is declared first and outlives the
    // component.
    rig::NoEngine context;
    Hooked c("top:hooked", "PVCache", &context, 8, 2, 64, true, false, cache::PortSet{}, 1, 1,
             {{"reentrancy_support", "off"}});
    mfw::MFWControlProtocol control;
    mfw::Signal resetPin;
    control.connectTo(c.findPort("$control"));
    resetPin.connectTo(c.findPort("reset_in"));
    control.configure({});
    control.init();
    control.interconnect();
    // Events that init or interconnect may have caused are dropped here, which leaves just the two
    // broadcasts below to compare.
    c.events.clear();
    pv::BusMapSingleton::instance().broadcast(pv::DiscoverDownstream, "");
    pv::BusMapSingleton::instance().broadcast(pv::MapReady, "");
    const std::vector<std::pair<int, uint32_t>> answered = {{pv::DiscoverDownstream, 1}, {pv::MapReady, 0}};
    EXPECT_EQ(c.events, answered);
    // The simulation reset must log one entry of its own and neither of the pin's hooks. Those
    // come from the edges of reset_in: Set gives "reset asserted" and Clear gives "reset
    // released".
    control.reset(0);
    resetPin.setValue(mfw::Signal::Set);
    resetPin.setValue(mfw::Signal::Clear);
    control.terminate();
    control.disconnect();
    const std::vector<std::string> expected = {"init",
                                               "interconnect",
                                               "simulation reset",
                                               "reset asserted",
                                               "reset released",
                                               "terminate",
                                               "disconnect"};
    EXPECT_EQ(c.log, expected);
}

// "init" only starts the cache; its DVM neighbours are found when it leaves reset.
TEST(PVCacheLifeCycle, TheDvmNeighboursAreFoundAtResetNotAtInit) {
    std::unique_ptr<mfw::ComponentBase> c(build("PVCache", {}, "top:early"));
    auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*c);
    rig::Holder holder;
    pv::pvbusmaster_t master;
    master.initialiseWithDVMWithoutLogger(0, "cpu", nullptr, &holder, &holder.dvm);
    master.connectTo(c->findPort("upstream[0]"));
    mfw::MFWControlProtocol control;
    control.connectTo(c->findPort("$control"));
    // Each call prints the node afresh, so the same lambda shows its state before and after the
    // reset.
    auto node = [&] {
        std::ostringstream os;
        cache.dvmNode().print(os, "");
        return os.str();
    };
    control.configure({});
    control.init();
    EXPECT_EQ(node().find(" : 0x1 : "), std::string::npos) << "walked at init:\n" << node();
    control.reset(0);
    EXPECT_NE(node().find(" : 0x1 : "), std::string::npos) << "the master above, after the reset:\n" << node();
}

// A fatal "init" that leaves by an exception (the receiver of its message throws) still delivers.
TEST(PVCacheLifeCycle, AnInitLeftByAnExceptionDeliversTheDeferredRecords) {
    std::unique_ptr<mfw::ComponentBase> c(build("PVCache", {{"reentrancy_support", "sometimes"}}, "top:early"));
    auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*c);
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string& text, int severity) {
        if (severity == -2) throw std::runtime_error(text);
    });
    control.connectTo(c->findPort("$control"));
    control.configure({});
    int delivered = 0;
    // The call is queued after configure, so the count checked below can come only from init. The
    // receiver throws in the middle of init, so a delivery written as a plain last statement there
    // would be skipped; it has to happen while the exception unwinds.
    cache.engine().deferred().deferCall([&delivered] { ++delivered; });
    EXPECT_THROW(control.init(), std::runtime_error);
    EXPECT_EQ(delivered, 1);
}

// A deferred pulse waiting in the cache goes out when any life-cycle behaviour returns.
TEST(PVCacheLifeCycle, BehavioursDeliverTheDeferredRecords) {
    for (const char* behaviour : {"interconnect", "disconnect", "terminate"}) {
        // A new rig for each behaviour keeps a pulse delivered by one from being counted for the
        // next.
        Rig rig(mfw::Params{{"enable_global_monitor_registers_and_tracker", "true"}});
        mfw::ValuePort sink;
        std::vector<unsigned> values;
        sink.setValue.bindFunction([&](unsigned v) { values.push_back(v); });
        sink.connectTo(rig.component->findPort("exclusive_monitor_cleared"));
        // The range includes both ends: 0x4000 to 0x403F is 64 bytes. The 9 is the value that must
        // later arrive at the sink, once; the sink is still empty right after this call because
        // the pulse is only queued.
        rig.cache->reservationCleared(9, cache::AddrRange{0x4000, 0x403F}); // deferred while modelled
        EXPECT_TRUE(values.empty()) << behaviour;
        if (std::string(behaviour) == "interconnect")
            rig.control.interconnect();
        else if (std::string(behaviour) == "disconnect")
            rig.control.disconnect();
        else
            rig.control.terminate();
        EXPECT_EQ(values, std::vector<unsigned>{9}) << behaviour;
    }
}

// The switch is tried through two interfaces with opposite conventions: parameter_write_func
// returns 0 for success, while setRuntimeParameter returns true for it. Both must refuse to go
// from on to off and leave the state at 1.
TEST(PVCacheLifeCycle, RunTimeParameterSwitchesModellingOnOnly) {
    Rig rig(mfw::Params{{"cache_state_modelled", "false"}});
    ZeroAndNonZeroCache& c = *rig.cache;
    mfw::ComponentRuntimeParameters* p = c.runtimeParameters();
    ASSERT_NE(p, nullptr);
    // Starting from 7, a value the parameter never takes here, shows that the 0 read below was
    // really written by the call.
    int64_t v = 7;
    std::string text;
    ASSERT_TRUE(p->getRuntimeParameter("cache_state_modelled", v, text));
    EXPECT_EQ(v, 0);
    // Through the parameter accessors a debugger writes with.
    const uint32_t id = c.parameter_name_to_id("cache_state_modelled");
    const int64_t on = 1, off = 0;
    ASSERT_EQ(c.parameter_write_func(id, &on), 0);
    EXPECT_TRUE(c.cacheStateModelled());
    // Emptied so that the message checked below can only stem from the refused write. It has
    // severity 0, so the refusal is reported without being fatal.
    rig.messages.clear();
    EXPECT_NE(c.parameter_write_func(id, &off), 0) << "a debugger is told its write failed";
    EXPECT_TRUE(c.cacheStateModelled()) << "modelling is never switched off at run time";
    c.parameter_read_func(id, &v);
    EXPECT_EQ(v, 1) << "the parameter shows the state kept";
    ASSERT_FALSE(rig.messages.empty());
    EXPECT_EQ(rig.messages.back(),
              (std::pair<std::string, int>{"setCacheStateModelled() behaviour ignored. Cache state modelling can only "
                                           "be switched from off to on at runtime",
                                           0}));
    EXPECT_FALSE(p->setRuntimeParameter("cache_state_modelled", 0, text));
    ASSERT_TRUE(p->getRuntimeParameter("cache_state_modelled", v, text));
    EXPECT_EQ(v, 1);
    // Writing the value already held counts as success; only the change from on to off is refused.
    EXPECT_TRUE(p->setRuntimeParameter("cache_state_modelled", 1, text));
    v = 7;
    EXPECT_FALSE(p->getRuntimeParameter("number_of_sets", v, text));
    EXPECT_EQ(v, 7) << "not written for another name";
    EXPECT_FALSE(p->setRuntimeParameter("number_of_sets", 4, text));
}

// disable_runtime_params: no run-time parameter object, and a debugger's write changes nothing.
TEST(PVCacheLifeCycle, WithoutRunTimeParametersADebuggerWriteIsNotApplied) {
    Rig rig(mfw::Params{{"cache_state_modelled", "false"}, {"disable_runtime_params", "true"}});
    ZeroAndNonZeroCache& c = *rig.cache;
    EXPECT_EQ(c.runtimeParameters(), nullptr);
    const uint32_t id = c.parameter_name_to_id("cache_state_modelled");
    const int64_t on = 1;
    // The returned value is not looked at here; the test requires only that the state stays off.
    c.parameter_write_func(id, &on);
    EXPECT_FALSE(c.cacheStateModelled());
}

TEST(PVCacheLifeCycle, TheBusNodeIsDescribedAtDiscoveryOnly) {
    Rig rig(mfw::Params{{"number_of_ways", "4"}});
    ZeroAndNonZeroCache& c = *rig.cache;
    pv::CacheBusNode& n = c.busNode();
    // The name is kept as found, because the test asks only that DiscoveryComplete leaves it
    // alone, whatever it was before discovery.
    const std::string before = n.displayName();
    EXPECT_FALSE(c.describeBusNode(pv::DiscoveryComplete));
    EXPECT_EQ(n.displayName(), before);
    EXPECT_TRUE(c.describeBusNode(pv::DiscoverDownstream));
    EXPECT_EQ(n.displayName(), "top.l2");
    EXPECT_EQ(n.sets, 8u);
    // This is the 4 passed as number_of_ways above, which shows that the node describes the
    // configured cache. The 8 sets and the 64-byte line are not set by this test.
    EXPECT_EQ(n.ways, 4u);
    EXPECT_EQ(n.lineLength, 64u);
    EXPECT_TRUE(n.stateModelling);
}

TEST(PVCacheLifeCycle, TheLastCacheGoneReleasesTheConfigurationCheck) {
    const char* key = pv::VerifyCacheConfigSingleton::kRegistryKey;
    // Counts are compared with this starting value because other users may already hold the
    // singleton. Starting from 0, the expected run is 2 with both caches, 1 after the first goes,
    // 0 after the block and 1 for the new one.
    const uint64_t before = mfw::singletonUsageCount(key);
    {
        std::unique_ptr<mfw::ComponentBase> a(build("PVCache", {}, "top:a"));
        std::unique_ptr<mfw::ComponentBase> b(build("PVCache", {}, "top:b"));
        EXPECT_EQ(mfw::singletonUsageCount(key), before + 2);
        // One cache is destroyed early to show that each gives up a single use; the other goes at
        // the end of the block.
        a.reset();
        EXPECT_EQ(mfw::singletonUsageCount(key), before + 1);
    }
    EXPECT_EQ(mfw::singletonUsageCount(key), before);
    std::unique_ptr<mfw::ComponentBase> again(build("PVCache", {}, "top:c"));
    EXPECT_EQ(mfw::singletonUsageCount(key), before + 1) << "a new cache attaches again";
}

} // namespace
