// The simulation-time and simulation add-ons on an engine-like instance 1: their functions
// called on instance 0 (through the proxies) and on instance 1, the delegates' codes, the
// owner's misuse, the time events with their fields, REASON and trace ranges, the phases, the
// waits for instantiation and the swap to simulation_reset, all through an in-process debugger
// that calls the way clients do.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_simulation.h"
#include "dbgsrv/instance_simulation_time.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace oniv;
using namespace oniv::r0master;

namespace {

struct Clock {
    uint64_t ticks = 7, hz = 1000000000000ull;
    bool running = false;
    int gets = 0, runs = 0, stops = 0;
};

struct Engine {
    explicit Engine(OnivConnectionInterface* c) : instance(c, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR) {
        time.reset(new OnivInstanceSimulationTime(&instance));
        time->setEventHandler(&instance.getServices().event());
    }
    void installDelegates() {
        time->setSimulationTimeRunDelegate(&clock, [](void* c) {
            ++static_cast<Clock*>(c)->runs;
            return int32_t(E_ok);
        });
        time->setSimulationTimeStopDelegate(&clock, [](void* c) {
            ++static_cast<Clock*>(c)->stops;
            return int32_t(E_ok);
        });
        time->setSimulationTimeGetDelegate(&clock, [](void* p, uint64_t* t, uint64_t* hz, bool* running) {
            Clock& c = *static_cast<Clock*>(p);
            ++c.gets;
            *t = c.ticks;
            *hz = c.hz;
            *running = c.running;
            return int32_t(E_ok);
        });
    }
    OnivInstance instance;
    std::unique_ptr<OnivInstanceSimulationTime> time;
    Clock clock;
};

struct Debugger {
    explicit Debugger(OnivConnectionInterface* c) : client(c, "client.dbg", OnivInstance::THROW_ON_ERROR), calls(&client) {
        client.registerEventCallback("ec_T", "Time events.",
                                     [this](uint64_t esId, const OnivValueMap& f, uint64_t time, uint64_t, bool,
                                            std::string&) {
                                         std::string text = std::to_string(esId) + "@" + std::to_string(time);
                                         for (const auto& m : f) text += " " + m.first + "=" + valueText(m.second);
                                         events.push_back(text);
                                         return int32_t(E_ok);
                                     });
    }
    static std::string valueText(const OnivValue& v) {
        if (v.kind == OnivValue::Boolean) return v.number ? "true" : "false";
        if (v.kind == OnivValue::NumberS64) return std::to_string(static_cast<int64_t>(v.number));
        return std::to_string(v.number);
    }
    std::string call(const std::string& method, const std::string& params, int32_t expect = E_ok) {
        std::string out;
        EXPECT_EQ(calls.call(method, params, out), expect) << method << " " << params << ": " << out;
        return out;
    }
    std::string stream(const std::string& more = "", const std::string& source = "ONIV_SIMULATION_TIME_EVENT") {
        const std::string src = call("event_getEventSource", "{instId:1,name:'" + source + "'}");
        const size_t at = src.find("\"evSrcId\":");
        return call("eventStream_create", "{instId:1,evSrcId:" + src.substr(at + 10, src.find_first_of(",}", at) - at - 10) +
                                               ",ecInstId:" + std::to_string(client.getInstId()) + ",ecFunc:'ec_T'" + more + "}");
    }
    OnivInstance client;
    dbgsrv::InstanceCallRequests calls;
    std::vector<std::string> events;
};

// The message of what f throws.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const OnivErrorException& x) {
        return x.getMessage();
    }
    return "no error";
}

} // namespace

TEST(OnivInstanceSimulationTime, FunctionsOnBothInstancesAndDelegateCodes) {
    OnivGlobalInstance gi;
    Engine e(&gi);
    Debugger d(&gi);
    ASSERT_EQ(e.instance.getInstId(), 1u);
    struct Case {
        const char* method;
        const char* params;
        int32_t code;
        const char* answer;
    };
    // No delegates: every function answers E_not_implemented with its message.
    const Case without[] = {
        {"simulationTime_get", "{}", E_not_implemented, "Failed to get simulation time"},
        {"simulationTime_run", "{instId:0}", E_not_implemented, "Failed to run simulation time"},
        {"simulationTime_stop", "{instId:1}", E_not_implemented, "Failed to stop simulation time"},
    };
    for (const Case& c : without) EXPECT_EQ(d.call(c.method, c.params, c.code), c.answer) << c.method;
    // A get delegate that writes nothing leaves the all-ones ticks and tickHz and running false.
    e.time->setSimulationTimeGetDelegate(nullptr, [](void*, uint64_t*, uint64_t*, bool*) { return int32_t(E_ok); });
    EXPECT_EQ(d.call("simulationTime_get", "{}"),
              "{\"ticks\":18446744073709551615,\"tickHz\":18446744073709551615,\"running\":false}");
    e.installDelegates();
    const Case with[] = {
        {"simulationTime_get", "{}", E_ok, "{\"ticks\":7,\"tickHz\":1000000000000,\"running\":false}"},
        {"simulationTime_get", "{instId:1}", E_ok, "{\"ticks\":7,\"tickHz\":1000000000000,\"running\":false}"},
        {"simulationTime_run", "{}", E_ok, "null"},
        {"simulationTime_stop", "{instId:0}", E_ok, "null"},
        {"simulationTime_stop", "{instId:1}", E_ok, "null"},
    };
    for (const Case& c : with) EXPECT_EQ(d.call(c.method, c.params, c.code), c.answer) << c.method << c.params;
    EXPECT_EQ(e.clock.runs, 1);
    EXPECT_EQ(e.clock.stops, 2);
    // A delegate's own code reaches the client unchanged.
    e.time->setSimulationTimeStopDelegate(nullptr, [](void*) { return int32_t(E_simulation_running); });
    EXPECT_EQ(d.call("simulationTime_stop", "{}", E_simulation_running), "Failed to stop simulation time");
    // The description names instId as optional; the proxy on instance 0 copies it.
    for (const char* inst : {"0", "1"}) {
        const std::string info = d.call("instance_getFunctionInfo", std::string("{instId:") + inst + ",prefix:'simulationTime_get'}");
        for (const char* part : {"\"description\":\"Clients should omit this argument or specify 0 because this is a "
                                 "global function.\"",
                                 "\"optional\":true", "\"type\":\"SimulationTimeObject\""})
            EXPECT_NE(info.find(part), std::string::npos) << inst << ": " << info;
    }
}

TEST(OnivInstanceSimulationTime, OwnerMisuseIsRefused) {
    OnivGlobalInstance gi;
    Engine e(&gi);
    EXPECT_EQ(message([&] { e.time->attachTo(&e.instance); }), "SimulationTime add-on already attached to OnivInstance");
    EXPECT_EQ(message([&] { e.time->setEventHandler(&e.instance.getServices().event()); }),
              "SimulationTime event handler is already set");
    EXPECT_EQ(message([&] { OnivInstanceSimulationTime second(&e.instance); }),
              "OnivFunctionDecoder::registerFunction(simulationTime_run): function is already registered");
    OnivInstanceSimulationTime bare;
    EXPECT_EQ(message([&] { bare.emitSimulationTimeEvent(0); }), "Event handler not set on SimulationTime add-on");
    // A second owner's functions are refused as global ones, silently: the global instance keeps
    // reaching the first owner, the second answers by its own id.
    OnivInstance other(&gi, "framework.OtherEngine", OnivInstance::THROW_ON_ERROR);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OnivInstanceSimulationTime late(&other);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "");
    e.installDelegates();
    Debugger d(&gi);
    d.call("simulationTime_get", "{}");
    EXPECT_EQ(d.call("simulationTime_get", "{instId:" + std::to_string(other.getInstId()) + "}", E_not_implemented),
              "Failed to get simulation time");
}

TEST(OnivInstanceSimulationTime, EventsCarryTimeStateAndReason) {
    OnivGlobalInstance gi;
    Engine e(&gi);
    e.installDelegates();
    Debugger d(&gi);
    // No enabled stream: nothing is read or sent; a stream created disabled gets nothing.
    e.time->emitSimulationTimeEvent(0);
    EXPECT_EQ(e.clock.gets, 0);
    const std::string off = d.stream(",disable:true");
    e.time->emitSimulationTimeEvent(2);
    EXPECT_EQ(e.clock.gets, 0);
    const std::string all = d.stream(",fields:['RUNNING']");
    const std::string starts = d.stream();
    d.call("eventStream_setTraceRanges", "{instId:1,esId:" + starts + ",aspect:'RUNNING',ranges:[1,1,18446744073709551615]}");
    const std::string reason = d.stream();
    d.call("eventStream_setTraceRanges", "{instId:1,esId:" + reason + ",aspect:'REASON',ranges:[5,5,18446744073709551615]}");
    struct Case {
        bool running;
        int32_t reason;
        std::vector<std::string> got; // by stream: all, starts, reason
    } cases[] = {
        {false, 2, {"@7 REASON=2 RUNNING=false TICKS=7 TICK_HZ=1000000000000", "",
                    "@7 REASON=2 RUNNING=false TICKS=7 TICK_HZ=1000000000000"}},
        {false, 0, {"@7 RUNNING=false TICKS=7 TICK_HZ=1000000000000", "", "@7 RUNNING=false TICKS=7 TICK_HZ=1000000000000"}},
        {true, 3, {"@7 RUNNING=true TICKS=7 TICK_HZ=1000000000000", "@7 RUNNING=true TICKS=7 TICK_HZ=1000000000000",
                   "@7 RUNNING=true TICKS=7 TICK_HZ=1000000000000"}},
    };
    const std::string ids[] = {all, starts, reason};
    for (const Case& c : cases) {
        d.events.clear();
        e.clock.running = c.running;
        e.time->emitSimulationTimeEvent(c.reason);
        std::vector<std::string> want;
        for (size_t i = 0; i < 3; ++i)
            if (!c.got[i].empty()) want.push_back(ids[i] + c.got[i]);
        // The streams are served in the order of their addresses, which the allocator decides.
        std::vector<std::string> got = d.events;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.running << " " << c.reason;
    }
    EXPECT_NE(off, all);
}

TEST(OnivInstanceSimulation, WaitsAreAnsweredAtTheInitialResetAndPhasesAreEvents) {
    OnivGlobalInstance gi;
    OnivInstance engine(&gi, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    Debugger d(&gi);
    EXPECT_EQ(message([&] { sim.notifySimulationPhase(0, 12); }),
              "OnivInstanceSimulation has not been set up to emit events.");
    EXPECT_EQ(message([&] { sim.attachTo(&engine); }), "OnivInstanceSimulation object already attached to an Oniv instance.");
    EXPECT_EQ(message([&] { OnivInstanceSimulation().attachTo(nullptr); }), "Cannot attach to a nullptr Oniv instance");
    sim.setEventHandler(&engine.getServices().event());
    EXPECT_EQ(message([&] { sim.setEventHandler(&engine.getServices().event()); }),
              "Simulation event handler is already set");
    EXPECT_EQ(message([&] { sim.notifySimulationPhase(0, 20); }), "Invalid simulation phase");
    const std::string init = d.stream("", "ONIV_SIM_PHASE_INIT");
    d.stream(",disable:true", "ONIV_SIM_PHASE_INIT_LEAVE");
    // Two waits before the initial reset is left: both answered then, not before.
    std::atomic<int> answered{0};
    std::vector<std::thread> waits;
    for (int i = 0; i < 2; ++i)
        waits.emplace_back([&] {
            OnivInstance client(&gi, "client.wait", OnivInstance::UNIQUIFY | OnivInstance::THROW_ON_ERROR);
            dbgsrv::InstanceCallRequests calls(&client);
            std::string out;
            EXPECT_EQ(calls.call("simulation_waitForInstantiation", "{}", out), E_ok);
            EXPECT_EQ(out, "null");
            ++answered;
        });
    for (int phase = 0; phase < 11; ++phase) sim.notifySimulationPhase(100 + phase, phase);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered.load(), 0);
    EXPECT_FALSE(sim.isInstantiated());
    sim.notifySimulationPhase(111, 11);
    for (std::thread& t : waits) t.join();
    EXPECT_EQ(answered.load(), 2);
    EXPECT_EQ(d.call("simulation_waitForInstantiation", "{}"), "null"); // at once now
    // Only the enabled stream of its own phase gets an event, with the phase's time and no fields.
    EXPECT_EQ(d.events, std::vector<std::string>{init + "@105"});
}

TEST(OnivInstanceSimulation, EachPhaseIsTheEventSourceOfItsName) {
    OnivGlobalInstance gi;
    OnivInstance engine(&gi, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    Debugger d(&gi);
    sim.setEventHandler(&engine.getServices().event());
#define PHASE(n) std::make_pair(ONIV_SIM_PHASE_##n, "ONIV_SIM_PHASE_" #n)
    const std::pair<OnivSimulationPhase, const char*> phases[] = {
        PHASE(INITIAL_PLUGIN_LOADING_COMPLETE),
        PHASE(INSTANTIATE_ENTER),
        PHASE(INSTANTIATE),
        PHASE(INSTANTIATE_LEAVE),
        PHASE(INIT_ENTER),
        PHASE(INIT),
        PHASE(INIT_LEAVE),
        PHASE(BEFORE_END_OF_ELABORATION),
        PHASE(END_OF_ELABORATION),
        PHASE(INITIAL_RESET_ENTER),
        PHASE(INITIAL_RESET),
        PHASE(INITIAL_RESET_LEAVE),
        PHASE(START_OF_SIMULATION),
        PHASE(RESET_ENTER),
        PHASE(RESET),
        PHASE(RESET_LEAVE),
        PHASE(END_OF_SIMULATION),
        PHASE(TERMINATE_ENTER),
        PHASE(TERMINATE),
        PHASE(TERMINATE_LEAVE),
    };
#undef PHASE
    ASSERT_EQ(sizeof(phases) / sizeof(phases[0]), size_t(OnivInstanceSimulation::kPhaseCount));
    for (const auto& phase : phases) {
        const std::string id = d.stream("", phase.second);
        d.events.clear();
        sim.notifySimulationPhase(7, phase.first);
        EXPECT_EQ(d.events, std::vector<std::string>{id + "@7"}) << phase.second;
    }
}

TEST(OnivInstanceSimulation, ShutdownInstantiationAndTheSwapToReset) {
    OnivGlobalInstance gi;
    OnivInstance engine(&gi, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    Debugger d(&gi);
    EXPECT_EQ(d.call("simulation_requestShutdown", "{}", E_not_implemented), "Failed to request shutdown.");
    static int shutdowns = 0;
    sim.setShutdownDelegate(nullptr, [](void*) {
        ++shutdowns;
        return int32_t(E_ok);
    });
    EXPECT_EQ(d.call("simulation_requestShutdown", "{instId:0}"), "null");
    EXPECT_EQ(shutdowns, 1);
    // The default instantiation fails and keeps the function; one that succeeds answers, then
    // gives way to simulation_reset.
    EXPECT_EQ(d.call("simulation_instantiate", "{}"), "{\"success\":false,\"errors\":[]}");
    sim.setInstantiateDelegate(nullptr, [](void*, InstantiationResult* r) {
        r->errors.push_back({"warning", "W1", "late", ""});
        return int32_t(E_ok);
    });
    EXPECT_EQ(d.call("simulation_reset", "{}", E_function_not_supported_by_instance), "instance does not support this function");
    EXPECT_EQ(d.call("simulation_instantiate", "{}"),
              "{\"success\":true,\"errors\":[{\"code\":\"W1\",\"message\":\"late\",\"severity\":\"warning\"}]}");
    EXPECT_FALSE(engine.decoder().hasFunction("simulation_instantiate"));
    EXPECT_FALSE(gi.decoder().hasFunction("simulation_instantiate"));
    EXPECT_EQ(d.call("simulation_reset", "{}", E_not_implemented), "Failed to reset simulation.");
    static bool partial = false;
    sim.setResetDelegate(nullptr, [](void*, const SimulationResetArgs* a) {
        partial = a->allowPartialReset;
        return int32_t(a->allowPartialReset ? E_ok : E_full_reset_not_supported);
    });
    EXPECT_EQ(d.call("simulation_reset", "{}", E_full_reset_not_supported), "Failed to reset simulation.");
    EXPECT_EQ(d.call("simulation_reset", "{allowPartialReset:true}"), "null");
    EXPECT_TRUE(partial);
    EXPECT_EQ(d.call("simulation_reset", "{allowPartialReset:3}", E_argument_type_mismatch).empty(), false);
}

// Passes messages on to the global instance and runs `seen` before each one the instance sends.
struct Tap : OnivConnectionInterface, OnivInterface {
    explicit Tap(OnivGlobalInstance& g) : gi(g) {}
    void onivHandleMessage(const uint64_t* m) override {
        if (seen) seen();
        gi.onivHandleMessage(m);
    }
    uint64_t registerChannel(OnivInterface* r) override { return gi.registerChannel(r); }
    void unregisterChannel(uint64_t id) override { gi.unregisterChannel(id); }
    int32_t processMessages(bool wait) override { return gi.processMessages(wait); }
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface* p) override { gi.setOnivProxyInterface(p); }
    OnivGlobalInstance& gi;
    std::function<void()> seen;
};

// The three global names are withdrawn before the engine's instance drops any of its own, so a
// client that reaches a global name in between still finds the function behind it.
TEST(OnivInstanceSimulation, TheGlobalNamesGoBeforeTheInstancesOwn) {
    OnivGlobalInstance gi;
    Tap tap(gi);
    OnivInstance engine(&tap, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    const char* const names[] = {"simulation_getInstantiationParameterInfo", "simulation_setInstantiationParameterValues",
                                 "simulation_instantiate"};
    auto count = [&](OnivFunctionDecoder& d) {
        int n = 0;
        for (const char* name : names) n += d.hasFunction(name);
        return n;
    };
    std::vector<std::pair<int, int>> states; // (global, engine) before each message the engine sends
    tap.seen = [&] { states.emplace_back(count(gi.decoder()), count(engine.decoder())); };
    sim.registerPostInstantiationFunctions();
    tap.seen = nullptr;
    ASSERT_GE(states.size(), 3u);
    const std::vector<std::pair<int, int>> withdrawals(states.begin(), states.begin() + 3);
    EXPECT_EQ(withdrawals, (std::vector<std::pair<int, int>>{{3, 3}, {2, 3}, {1, 3}}));
    EXPECT_EQ(count(gi.decoder()), 0);
    EXPECT_EQ(count(engine.decoder()), 0);
    EXPECT_TRUE(gi.decoder().hasFunction("simulation_reset"));
}

// A second owner's functions are refused as global ones, silently; the last refusal's code is
// the attachment's answer, and the global instance keeps reaching the first owner.
TEST(OnivInstanceSimulation, ASecondOwnersRefusedProxiesAreNotReported) {
    OnivGlobalInstance gi;
    OnivInstance engine(&gi, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    static int shutdowns = 0;
    sim.setShutdownDelegate(nullptr, [](void*) {
        ++shutdowns;
        return int32_t(E_ok);
    });
    OnivInstance other(&gi, "framework.OtherEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation late;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t rc = late.attachTo(&other);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "");
    EXPECT_NE(rc, int32_t(E_ok));
    Debugger d(&gi);
    EXPECT_EQ(d.call("simulation_requestShutdown", "{}"), "null");
    EXPECT_EQ(shutdowns, 1);
}

TEST(OnivInstanceSimulation, InstantiationParametersByPrefixCachedAndSet) {
    OnivGlobalInstance gi;
    OnivInstance engine(&gi, "framework.SimulationEngine", OnivInstance::THROW_ON_ERROR);
    OnivInstanceSimulation sim(&engine);
    Debugger d(&gi);
    EXPECT_EQ(d.call("simulation_getInstantiationParameterInfo", "{}"), "[]");
    static int asked = 0;
    static std::vector<std::string> set;
    sim.setParameterInfoDelegate(nullptr, [](void*, std::vector<ResourceInfo>* list) {
        ++asked;
        for (const char* name : {"a.b", "a.b.c", "a.bc", "x"}) {
            ResourceInfo p;
            p.name = name;
            p.bitWidth = 64;
            p.hasParameterInfo = true;
            p.parameterInfo.defaultData = {3};
            list->push_back(p);
        }
        return int32_t(E_ok);
    });
    sim.setSetValueDelegate(nullptr, [](void*, const InstantiationParameterValue* v) {
        set.push_back(v->name + "=" + v->value.toDisplayString());
        return v->value.kind == OnivValue::String ? int32_t(E_ok) : int32_t(E_type_mismatch);
    });
    const std::string ab = "{\"name\":\"a.b\",\"cname\":\"\",\"bitWidth\":64,\"parameterInfo\":{\"defaultData\":[3]}}";
    // Mode 0: asked on every call.
    EXPECT_EQ(d.call("simulation_getInstantiationParameterInfo", "{prefix:'a.b'}"),
              "[" + ab + ",{\"name\":\"a.b.c\",\"cname\":\"\",\"bitWidth\":64,\"parameterInfo\":{\"defaultData\":[3]}}]");
    EXPECT_EQ(d.call("simulation_getInstantiationParameterInfo", "{}").find("a.bc") != std::string::npos, true);
    EXPECT_EQ(asked, 2);
    sim.setParameterInfoCacheMode(OnivInstanceSimulation::AskOnce);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.call("simulation_getInstantiationParameterInfo", "{instId:0,prefix:'x'}"),
                                          "[{\"name\":\"x\",\"cname\":\"\",\"bitWidth\":64,\"parameterInfo\":{\"defaultData\":[3]}}]");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(d.call("simulation_getInstantiationParameterInfo", "{prefix:1}", E_argument_type_mismatch).empty(), false);
    // Every value is passed on; the first refusal answers, naming its parameter.
    EXPECT_EQ(d.call("simulation_setInstantiationParameterValues", "{data:[]}"), "null");
    EXPECT_EQ(d.call("simulation_setInstantiationParameterValues",
                     "{data:[{name:'a.b',value:'7'},{name:'x',value:[1]},{name:'a.bc',value:2},{name:'z',value:'9'}]}",
                     E_type_mismatch),
              "Failed to set instantiation parameter value., data={name:\"x\"}");
    EXPECT_EQ(set, (std::vector<std::string>{"a.b=7", "x=[1]", "a.bc=0x2", "z=9"}));
    set.clear();
    EXPECT_EQ(d.call("simulation_setInstantiationParameterValues", "{data:[{name:'q',value:'1'},{name:'r'}]}",
                     E_unknown_member).empty(), false);
    EXPECT_EQ(d.call("simulation_setInstantiationParameterValues", "{data:['s']}", E_type_mismatch), "Expected object.");
    // A list of plain numbers travels packed; its elements are still no objects.
    for (const char* data : {"{data:[1,2]}", "{data:[7]}"})
        EXPECT_EQ(d.call("simulation_setInstantiationParameterValues", data, E_type_mismatch), "Expected object.") << data;
    EXPECT_EQ(d.call("simulation_setInstantiationParameterValues", "{}", E_missing_mandatory_argument).empty(), false);
    EXPECT_EQ(set, (std::vector<std::string>{"q=1"}));
    // After instantiation the three pre-instantiation functions are gone from both instances.
    sim.registerPostInstantiationFunctions();
    for (const char* f : {"simulation_getInstantiationParameterInfo", "simulation_setInstantiationParameterValues"}) {
        EXPECT_FALSE(engine.decoder().hasFunction(f)) << f;
        EXPECT_FALSE(gi.decoder().hasFunction(f)) << f;
    }
}
