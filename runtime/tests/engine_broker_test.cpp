// The engine as debuggers see it: broker, simulation interface, target
// registry, run-control delegates, plugin lists and the initial cycle stepping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../../framework/debug/tests/exec_fixture.h"
#include "../../framework/debug/tests/fake_huve.h"
#include "engine_test_helpers.h"
#include "mode_debugger.h"
#include "mfw/huve_base.h"
#include "mfw/trace_plugin_manager.h"
#include "rzo/plugin_interfaces.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_received_request.h"
#include "mfw/json_writer.h"
#include "vdl/oniv_proxy.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simulation_context.h"
#include "vrtapi/huve_simulation.h"
#include "vp_testing/fresh_process.h"
#include "vp_testing/child_process.h"

using engine_test::At;
using engine_test::bringUp;
using engine_test::engineOnly;
using engine_test::tearDown;
using vdl::SimulationEngine;
using namespace std::chrono_literals;

// Drives the simulation engine from the outside, as debuggers, plugins and debug-server clients
// do, and checks what they are told and on which thread. The cases run in processes of their own
// because engine and kernel are process-wide. Requests from other threads wait in the engine's
// queue until the simulation thread takes it, so many cases start a helper thread and pump the
// queue on the main thread until a flag is set. Cases that need simulated time bring up a top
// module, schedule an action at a given time, run the kernel and then tear down. Targets
// registered as caller-owned are deleted after the engine has gone.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// Counts what the engine tells a debugger. The counters are atomic so that a notification may come
// from another thread; messages is a plain vector, so the cases send and check messages on one
// thread.
struct Callback : vrtapi::HUVESimulationCallback {
    std::atomic<int> shutdowns{0}, kills{0};
    std::vector<std::string> messages;
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simShutdown() override { ++shutdowns; }
    void simMessage(const char* m) override { messages.push_back(m); }
    void simKilled() override { ++kills; }
};

// Returns a heap object whose owner is settled at registration: with true as the last argument of
// registerTarget the test deletes it, with false the engine does. The id is left alone here and is
// given by the engine.
vrtapi::HUVETargetInfo_t* target(const std::string& name, bool software = false) {
    auto* t = new vrtapi::HUVETargetInfo_t();
    vrtapi::setText(t->instanceName, name);
    vrtapi::setText(t->targetName, name);
    t->executesSoftware = software;
    return t;
}

} // namespace

// The engine and the SystemC kernel are the process's, and a run leaves them started: each case
// runs in a process of its own.
TEST(Broker, ListsAndSelectsTheOneSimulation) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        // ObtainInterface returns the common base type, so the cast also proves that the object
        // behind the name really is a broker.
        auto* broker = dynamic_cast<vrtapi::HUVEBroker*>(e->ObtainInterface("vrtapi.HUVEBroker2", 0, nullptr));
        ASSERT_NE(broker, nullptr);
        auto* sim = dynamic_cast<vrtapi::HUVESimulation*>(broker->ObtainInterface("vrtapi.HUVESimulation2", 0, nullptr));
        ASSERT_EQ(sim, e->getHUVESimulation());

        // One call of GetSimulationInfos: the arguments, which pointers are passed as null, and
        // the expected status and count.
        struct Case {
            uint32_t start, desired;
            bool nullInfos, nullActual;
            uint32_t status, actual;
        };
        // There is one simulation, so asking for five yields one, and starting at index 1 yields
        // none and is still OK. A desired count of 0 or a null pointer is an illegal argument, and
        // the count then keeps its starting value of 77.
        const Case cases[] = {
            {0, 1, false, false, vrtapi::HUVE_STATUS_OK, 1},
            {0, 5, false, false, vrtapi::HUVE_STATUS_OK, 1},
            {1, 1, false, false, vrtapi::HUVE_STATUS_OK, 0},
            {0, 0, false, false, vrtapi::HUVE_STATUS_IllegalArgument, 77},
            {0, 1, true, false, vrtapi::HUVE_STATUS_IllegalArgument, 77},
            {0, 1, false, true, vrtapi::HUVE_STATUS_IllegalArgument, 77},
        };
        for (const Case& c : cases) {
            // Two entries are enough even for the request of five, because no more than the
            // existing simulation is written.
            vrtapi::HUVESimulationInfo_t info[2];
            uint32_t actual = 77;
            EXPECT_EQ(broker->GetSimulationInfos(c.start, c.desired, c.nullInfos ? nullptr : info,
                                                 c.nullActual ? nullptr : &actual),
                      c.status)
                << c.start << "/" << c.desired;
            EXPECT_EQ(actual, c.actual);
            if (c.actual == 1) {
                EXPECT_EQ(info[0].id, 0u);
                EXPECT_EQ(vrtapi::getText(info[0].name), "Quorvel_Top");
                EXPECT_EQ(vrtapi::getText(info[0].description), "Quorvel_Top");
            }
        }
        vrtapi::HUVESimulationFactory* f[1];
        uint32_t n = 0;
        // Factories are not supported, but the arguments are checked first: a null array gives the
        // argument error instead.
        EXPECT_EQ(broker->GetSimulationFactories(0, 1, f, &n), vrtapi::HUVE_STATUS_CmdNotSupported);
        EXPECT_EQ(broker->GetSimulationFactories(0, 1, nullptr, &n), vrtapi::HUVE_STATUS_IllegalArgument);

        Callback cb;
        // Id 1 does not exist, so nothing is selected, and neither the selection count nor the
        // callback list may change. The single message per later selection relies on that.
        EXPECT_EQ(broker->SelectSimulation(1, nullptr, &cb), nullptr);
        EXPECT_EQ(e->getSelectCount(), 0u);
        EXPECT_EQ(broker->SelectSimulation(0, nullptr, &cb), sim);
        EXPECT_EQ(broker->SelectSimulation(0, nullptr, &cb), sim);
        EXPECT_EQ(e->getSelectCount(), 2u);
        e->simExecPortSimMessage("hello");
        EXPECT_EQ(cb.messages, (std::vector<std::string>{"hello", "hello"})); // added twice, told twice
        // Gives back one of two selections. The callback stays registered, since selections and
        // callbacks are counted apart.
        sim->Release(false);
        EXPECT_EQ(e->getSelectCount(), 1u);
        EXPECT_FALSE(e->isShuttingDown());
        // One removal takes out both entries of this callback: the next message leaves the list at
        // two.
        sim->RemoveCallbackObject(&cb);
        e->simExecPortSimMessage("nobody listens");
        EXPECT_EQ(cb.messages.size(), 2u);
        broker->SelectSimulation(0, nullptr, &cb);
        broker->Release(); // every selection and callback at once
        EXPECT_EQ(e->getSelectCount(), 0u);
        // With no callback left a message goes to standard output, framed by line breaks, so it
        // has to be captured to be checked.
        testing::internal::CaptureStdout();
        e->simExecPortSimMessage("to the console");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nto the console\n");
        EXPECT_EQ(cb.messages.size(), 2u);
        SimulationEngine::destroy();
    });
}

TEST(Broker, AComponentShutdownWaitsForTheLastDebuggerRelease) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        Callback cb;
        vrtapi::HUVESimulation* sim = e->getHUVEBroker()->SelectSimulation(0, nullptr, &cb);
        // A second selection without a callback: it raises the count to two but adds nobody to
        // notify, so the shutdown count below belongs to the first selection alone.
        e->getHUVEBroker()->SelectSimulation(0, nullptr, nullptr);
        std::thread debugger;
        std::atomic<bool> stillRunning{false};
        // Runs on the simulation thread at 5 us. The shutdown is asked for before the debugger
        // thread starts, so that thread sees a request which is already pending.
        At component("component", sc_core::sc_time(5, sc_core::SC_US), [&] {
            e->simExecPortSimShutdown();
            debugger = std::thread([&] {
                std::this_thread::sleep_for(20ms);
                // Sampled twice, before any release and after the first of two. Both samples must
                // show an engine that is not shutting down, so the second is combined with the
                // first.
                stillRunning = !e->isShuttingDown();
                sim->Release(false);
                std::this_thread::sleep_for(20ms);
                stillRunning = stillRunning && !e->isShuttingDown();
                sim->Release(false); // the last one carries the shutdown out
            });
        });
        // 1000 simulated seconds is just an upper limit; the time check below shows that the
        // shutdown ended the run earlier.
        sc_core::sc_start(sc_core::sc_time(1000, sc_core::SC_SEC));
        // The thread writes stillRunning and uses the engine, so it must be finished before the
        // results are read and the engine is torn down.
        debugger.join();
        // Told by the component, and again by the end phase.
        EXPECT_EQ(cb.shutdowns.load(), 2);
        EXPECT_TRUE(stillRunning);
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(1000, sc_core::SC_SEC));
        tearDown(top);
    });
}

TEST(Broker, SimKilledDropsTheCallbacksAndEndsTheRun) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        Callback cb;
        e->getHUVEBroker()->SelectSimulation(0, nullptr, &cb);
        // Unlike a component's shutdown, a kill does not wait for the open selection: the run
        // stops at exactly the 5 us at which it is called.
        At killer("killer", sc_core::sc_time(5, sc_core::SC_US), [e] { e->simExecPortSimKilled(); });
        sc_core::sc_start(sc_core::sc_time(1000, sc_core::SC_SEC));
        EXPECT_EQ(cb.kills.load(), 1);
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(5, sc_core::SC_US));
        e->simExecPortSimMessage("after"); // no callback left
        EXPECT_TRUE(cb.messages.empty());
        tearDown(top);
    });
}

TEST(TargetRegistry, ListsTargetsInOrderAndIsSafeFromDebuggerThreads) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        // One interface per target, so that a lookup by id can be told apart by the address it
        // returns.
        testing_huve::NullHUVE huves[3];
        const char* names[] = {"Quorvel_Top.css.cpu0", "Quorvel_Top", "Quorvel_Top.board.uart"};
        std::vector<vrtapi::HUVETargetInfo_t*> mine;
        for (int i = 0; i < 3; ++i) {
            mine.push_back(target(names[i], i == 0));
            // The last argument keeps ownership with the test; the pointers in mine have to stay
            // valid until the engine is destroyed.
            e->registerTarget(mine.back(), &huves[i], true);
        }
        vrtapi::HUVESimulation* sim = e->getHUVESimulation();

        struct Case {
            uint32_t start, desired, actual;
        };
        // With three targets, starting at 3 gives none and starting at 2 with five wanted gives
        // one. Unlike the broker's list of simulations, a desired count of 0 is accepted here.
        for (const Case& c : {Case{0, 100, 3}, Case{3, 1, 0}, Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 5, 1}}) {
            vrtapi::HUVETargetInfo_t infos[4];
            uint32_t n = 99;
            EXPECT_EQ(sim->GetTargetInfos(c.start, c.desired, infos, &n), vrtapi::HUVE_STATUS_OK);
            EXPECT_EQ(n, c.actual) << c.start << "/" << c.desired;
            // The list keeps the order of registration. The names are not in alphabetical order,
            // so a sorted list would be noticed.
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(vrtapi::getText(infos[i].instanceName), names[c.start + i]);
        }
        uint32_t n = 0;
        EXPECT_EQ(sim->GetTargetInfos(0, 1, nullptr, &n), vrtapi::HUVE_STATUS_IllegalArgument);
        EXPECT_EQ(sim->GetTarget(mine[2]->id), &huves[2]);
        EXPECT_EQ(sim->GetTarget(99), nullptr);

        // On the standalone platform the top's name is not shown.
        e->setStandalonePlatform(true);
        // The prefix "Quorvel_Top." is dropped, so "Quorvel_Top.css.cpu0" reads "css.cpu0". The
        // target that is the top itself has no such prefix and keeps its name.
        vrtapi::HUVETargetInfo_t infos[3];
        ASSERT_EQ(sim->GetTargetInfos(0, 3, infos, &n), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(vrtapi::getText(infos[0].instanceName), "css.cpu0");
        EXPECT_EQ(vrtapi::getText(infos[1].instanceName), "Quorvel_Top");
        EXPECT_EQ(vrtapi::getText(infos[2].instanceName), "board.uart");
        e->setStandalonePlatform(false);

        // Debuggers read while the simulation thread registers and removes targets;
        // ids are never shared by two registered targets.
        std::atomic<bool> stop{false};
        // Set by any reader that meets a failed call or a repeated id, and judged once after all
        // readers are joined.
        std::atomic<bool> clash{false};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r)
            readers.emplace_back([&] {
                // At most eight targets are registered at a time, the three fixed ones and up to
                // five temporary ones, so one call with 16 entries sees the whole list.
                vrtapi::HUVETargetInfo_t buf[16];
                while (!stop) {
                    uint32_t got = 0;
                    if (sim->GetTargetInfos(0, 16, buf, &got) != vrtapi::HUVE_STATUS_OK)
                        clash = true;
                    std::set<uint32_t> ids;
                    for (uint32_t i = 0; i < got; ++i)
                        if (!ids.insert(buf[i].id).second)
                            clash = true;
                    // The result is ignored because the target may have been removed since the
                    // list was read; what counts is that the lookup runs while the registry
                    // changes.
                    sim->GetTarget(got ? buf[got - 1].id : 0);
                }
            });
        testing_huve::NullHUVE extra;
        // 2000 rounds register tmp0 to tmp4 in turn, and every fifth round removes all five. The
        // names are therefore free again when they are reused, and none is left over at the end.
        for (int i = 0; i < 2000; ++i) {
            auto* t = target("Quorvel_Top.tmp" + std::to_string(i % 5));
            e->registerTarget(t, &extra, false);
            if (i % 5 == 4)
                for (int k = 0; k < 5; ++k)
                    e->unregisterTarget("Quorvel_Top.tmp" + std::to_string(k)); // engine-owned: freed here
        }
        // The readers loop until they see this flag, so it has to be set before they are joined.
        stop = true;
        for (auto& t : readers)
            t.join();
        EXPECT_FALSE(clash);
        EXPECT_EQ(e->getTargets().size(), 3u);
        // The engine still refers to the three targets in mine, so it goes first and they are
        // deleted afterwards.
        SimulationEngine::destroy();
        for (auto* t : mine)
            delete t;
    });
}

TEST(DebugServer, TheEngineIsInstanceOneOfTheGlobalInstanceItPublishes) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        oniv::r0master::OnivConnectionInterface* connection = published->getConnectionInterface();
        ASSERT_NE(connection, nullptr);
        oniv::r0master::OnivLocalInstance client(*connection, "client.test");
        // Ids are given in order of registration: the global instance has 0, the engine 1, and
        // this first client gets 2.
        EXPECT_EQ(client.instId(), 2u);
        std::vector<oniv::InstanceInfo> list;
        // Built with false, this caller returns a failure as a code, which the last check of the
        // case depends on.
        oniv::OnivCaller quiet(client.caller().channel, false);
        ASSERT_EQ(quiet.instanceRegistry_getList(list, ""), 0);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].instName, "framework.GlobalInstance");
        EXPECT_EQ(list[1].instName, "framework.SimulationEngine");
        EXPECT_EQ(list[1].instId, 1u);
        oniv::SimulationTimeObject time;
        ASSERT_EQ(client.caller().simulationTime_get(1, time), 0);
        EXPECT_EQ(time.ticks, 0u);
        // 10^12 ticks per second, so one tick of simulation time is a picosecond.
        EXPECT_EQ(time.tickHz, 1000000000000ull);
        EXPECT_FALSE(time.running);
        // A target that does not exist is answered by the routing.
        EXPECT_EQ(quiet.simulationTime_get(57, time), oniv::E_unknown_instance_id);
    });
}

TEST(DebugServer, ComponentsInstancesAreFoundByNameAndAnswerThroughTheirCallAdapter) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        // Registered (with its shutdown subscription) from a thread the engine does not run: its
        // answers wait in the engine's queue for this thread, the engine's own.
        std::unique_ptr<oniv::r0master::OnivInstance> uart;
        // Tells this thread that the constructor on the other one has returned. It is atomic
        // because both threads use it without a lock.
        std::atomic<bool> made{false};
        // The constructor registers with the debug server and waits for the answers, which need
        // this thread to take the queue.
        std::thread maker([&] {
            uart.reset(new oniv::r0master::OnivInstance(published->getConnectionInterface(), "component.top.uart", 2));
            made = true;
        });
        // Joining the maker right away would leave both threads waiting for each other. The queue
        // has to be processed until the registration is done.
        while (!made.load()) {
            e->processOnivMessages(false);
            std::this_thread::yield();
        }
        maker.join();
        ASSERT_TRUE(uart->isRegistered());
        dbgsrv::InstanceRequests* requests = dbgsrv::instanceDirectory()->findInstance("component.top.uart");
        ASSERT_NE(requests, nullptr);
        EXPECT_EQ(dbgsrv::instanceDirectory()->findInstance("component.top.none"), nullptr);
        mfw::JSONValue result;
        int32_t error = 0;
        // The request goes out in the name of the component's instance and is addressed to
        // instance 1, the engine.
        ASSERT_TRUE(requests->request("instance_getProperties", dbgsrv::instanceParams(1), result, error)) << error;
        EXPECT_TRUE(result.isObject());
        EXPECT_EQ(dbgsrv::valueText(result["instName"]), "framework.SimulationEngine");
        // No instance has id 77. The request returns false and the reason arrives in error, not in
        // result.
        EXPECT_FALSE(requests->request("instance_getProperties", dbgsrv::instanceParams(77), result, error));
        EXPECT_EQ(error, oniv::E_unknown_instance_id);
        // The instance uses the engine's connection, so it is dropped here, on the engine's own
        // thread and while the engine still exists.
        uart.reset();
    });
}

// A client saves and restores the engine's own checkpoint through the engine's instance.
TEST(DebugServer, TheEngineInstanceSavesAndRestoresTheEngineCheckpoint) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->getEngineCheckpoint(), nullptr);
        dbgsrv::InstanceRequests* engine = dbgsrv::instanceDirectory()->findInstance("framework.SimulationEngine");
        ASSERT_NE(engine, nullptr);
        vp_testing::TempDir dir;
        mfw::v1_scheduler::SchedulerInterfaceForComponents* s = e->getScheduler();
        ASSERT_NE(s, nullptr);
        // An easily recognised value that the first save has to put into the stream file and the
        // last restore has to bring back.
        s->setGlobalQuantum(424242);
        // Installed at construction; installing them again changes nothing.
        e->registerCheckpointDelegates();
        struct Case {
            const char* function;
            std::string directory;
            int32_t error; // 0: answered
        };
        // The order matters: the first entry writes the checkpoint that the last one reads. The
        // two in between name directories that do not exist and must be answered with their own
        // error codes.
        const Case cases[] = {
            {"checkpoint_save", dir.path(), 0},
            {"checkpoint_save", dir.file("no/such"), 57681},
            {"checkpoint_restore", dir.file("nothing"), 57682},
            {"checkpoint_restore", dir.path(), 0},
        };
        for (const Case& c : cases) {
            // Changes the quantum just before the restore that should succeed. If the restore did
            // nothing, the final check would find 5 instead of 424242.
            if (c.error == 0 && std::string(c.function) == "checkpoint_restore")
                s->setGlobalQuantum(5);
            mfw::JSONValue params = dbgsrv::instanceParams(1);
            params["checkpointDir"] = mfw::JSONValue(c.directory);
            mfw::JSONValue result;
            int32_t error = 0;
            EXPECT_EQ(engine->request(c.function, params, result, error), c.error == 0) << c.function << " " << c.directory;
            if (c.error != 0) {
                EXPECT_EQ(error, c.error) << c.function << " " << c.directory;
            }
        }
        // The engine's component name and the stream "root" make up the file name. The search
        // depends on the exact spacing of the stream's text.
        EXPECT_NE(vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root")).find("\"global_quantum\" : 424242"),
                  std::string::npos);
        EXPECT_EQ(s->getGlobalQuantum(), 424242u);
    });
}

TEST(DebugServer, TheEngineInstanceOffersItsThreadIdsAsReadOnlyResources) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        ASSERT_NE(e, nullptr);
        dbgsrv::InstanceRequests* engine = dbgsrv::instanceDirectory()->findInstance("framework.SimulationEngine");
        ASSERT_NE(engine, nullptr);
        // Turns each result back into text, so that the checks can look for fragments without
        // depending on where they sit in the structure.
        mfw::JSONStreamWriter writer;
        mfw::JSONValue result;
        int32_t error = 0;
        ASSERT_TRUE(engine->request("instance_getProperties", dbgsrv::instanceParams(1), result, error)) << error;
        EXPECT_EQ(dbgsrv::valueText(result["componentName"]), "vdl::SimulationEngine");

        ASSERT_TRUE(engine->request("resource_getListOfResourceGroups", dbgsrv::instanceParams(1), result, error)) << error;
        const std::string groups = writer.toString(result);
        EXPECT_NE(groups.find("\"name\":\"Simulation\""), std::string::npos) << groups;
        EXPECT_NE(groups.find("\"description\":\"Internal state of the simulation engine. This is mainly for debugging "
                              "purposes and the interface may change any time.\""),
                  std::string::npos)
            << groups;
        ASSERT_TRUE(engine->request("resource_getList", dbgsrv::instanceParams(1), result, error)) << error;
        const std::string list = writer.toString(result);
        for (const char* text :
             {"\"name\":\"ThreadIdSimulation\"", "\"name\":\"ThreadIdResourceRd\"",
              "Thread id (as in std::this_thread::get_id() of the simulation thread.\"",
              "Thread id (as in std::this_thread::get_id() of the thread which read this register. This should be "
              "identical to ThreadIdSimulation.\""})
            EXPECT_NE(list.find(text), std::string::npos) << text << "\n" << list;

        // Read as a debugger would: both ids, as text, read on this (the simulation) thread.
        mfw::JSONValue read = dbgsrv::instanceParams(1);
        // Ids 0 and 1 are the two thread id resources, in the order in which the answer lists
        // their strings.
        read["rscIds"] = mfw::JSONValue::makeArray();
        read["rscIds"].pushBack(mfw::JSONValue(0ull));
        read["rscIds"].pushBack(mfw::JSONValue(1ull));
        ASSERT_TRUE(engine->request("resource_read", read, result, error)) << error;
        std::string sim;
        // The expected text comes from the engine itself, since the printed form of a thread id
        // differs from platform to platform and run to run.
        e->readEngineResource("ThreadIdSimulation", sim);
        const std::string values = writer.toString(result);
        EXPECT_NE(values.find("\"strings\":[\"" + sim + "\",\"" + sim + "\"]"), std::string::npos) << values;
        SimulationEngine::destroy();
    });
}

TEST(RunControlDelegates, ResourcesTimeAndReset) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        std::string sim, rd1, rd2;
        EXPECT_EQ(e->readEngineResource("ThreadIdSimulation", sim), 0u);
        EXPECT_EQ(e->readEngineResource("ThreadIdResourceRd", rd1), 0u);
        // The temporary thread is joined within the statement, so rd2 is complete before it is
        // compared.
        std::thread([&] { EXPECT_EQ(e->readEngineResource("ThreadIdResourceRd", rd2), 0u); }).join();
        EXPECT_EQ(sim, rd1); // read on the thread that made the engine
        EXPECT_NE(rd1, rd2);
        std::string v;
        // An unknown name gives the same code for reading and writing. The read-only error is kept
        // for names that exist.
        EXPECT_EQ(e->readEngineResource("Bogus", v), vdl::E_unknown_resource_id);
        EXPECT_EQ(e->writeEngineResource("ThreadIdSimulation", "1"), vdl::E_error_writing_read_only_resource);
        EXPECT_EQ(e->writeEngineResource("ThreadIdResourceRd", "1"), vdl::E_error_writing_read_only_resource);
        EXPECT_EQ(e->writeEngineResource("Bogus", "1"), vdl::E_unknown_resource_id);

        // The starting values are the opposite of the expected ones (1 for 0, true for false), so
        // each check proves that the call wrote its output.
        uint64_t t = 1, tps = 0;
        bool running = true;
        EXPECT_EQ(e->getSimulationTime(&t, &tps, &running), 0u);
        EXPECT_EQ(t, 0u);
        EXPECT_EQ(tps, 1000000000000ull);
        EXPECT_FALSE(running);

        // Argument 0 asks for the full reset, which is refused until the engine is marked as a
        // standalone platform; argument 1 is accepted without that.
        EXPECT_EQ(e->simulationReset(0), vdl::E_full_reset_not_supported);
        EXPECT_EQ(e->simulationReset(1), 0u);
        e->setStandalonePlatform(true);
        EXPECT_EQ(e->simulationReset(0), 0u);
        EXPECT_EQ(e->huveExecPortStepCycle(), vrtapi::HUVE_STATUS_CmdNotSupported);
        SimulationEngine::destroy();
    });
}

namespace {

// A plugin manager that records what the engine hands it.
struct FakeInstance : RZO::v0::PluginInstance {
    explicit FakeInstance(std::string n) : name(std::move(n)) {}
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface*) override { return vrtapi::HUVE_STATUS_OK; }
    void release() override {}
    const char* getName() const override { return name.c_str(); }
    std::string name;
};

// Global because the engine creates the manager itself through a plain function, which leaves the
// test no object to ask. It also holds the two plugin instances, which therefore outlive every
// engine in the process.
struct FakeManagerLog {
    std::string plugins, tracePlugins;
    std::vector<vrtapi::HUVEParameterValue_t> values;
    FakeInstance server{"REMOTE_CONNECTION.HUVEServer"}, trace{"TRACE.counter"};
} g_log;

struct FakeManager : mfw::TracePluginManager {
    bool loadPlugins(const std::string& p, const std::string& t) override {
        g_log.plugins = p;
        g_log.tracePlugins = t;
        return true;
    }
    // Describes one integer and one string parameter. The prefix "TRACE.counter" matches the name
    // of the trace instance in g_log.
    std::vector<vrtapi::HUVEParameterInfo_t> getPluginParameterInfos() override {
        vrtapi::HUVEParameterInfo_t n;
        n.id = 0;
        vrtapi::setText(n.name, "TRACE.counter.limit");
        vrtapi::setText(n.description, "how far to count");
        n.dataType = vrtapi::HUVE_PARAM_INT;
        n.defaultValue = 5;
        // Starts as a copy of the integer entry, so the description carries over; id, name, type
        // and default text are then replaced.
        vrtapi::HUVEParameterInfo_t s = n;
        s.id = 1;
        vrtapi::setText(s.name, "TRACE.counter.label");
        s.dataType = vrtapi::HUVE_PARAM_STRING;
        vrtapi::setText(s.defaultString, "none");
        return {n, s};
    }
    // Keeps the values for the test to inspect and returns pointers into g_log, which the receiver
    // must not delete.
    std::vector<RZO::v0::PluginInstance*> createInstances(const std::vector<vrtapi::HUVEParameterValue_t>& v) override {
        g_log.values = v;
        return {&g_log.server, &g_log.trace};
    }
    void setOnivInstance(oniv::r0master::OnivInstance*) override {}
    bool loadOnivPlugin(const std::string&) override { return false; }
    bool instantiateOnivPlugin(const std::string&, const std::string&) override { return false; }
};

// A plain function because that is what setPluginManagerFactory is given; each call makes a new
// manager on the heap.
mfw::TracePluginManager* makeFake() { return new FakeManager(); }

} // namespace

TEST(Plugins, TheEngineHandsBothListsToTheManagerAndItsValuesToThePlugins) {
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_PLUGINS", "a.so", 1);
        ::setenv("VQM_TRACE_PLUGINS", "t1.so;t2.so", 1);
        ::setenv("KELVANE_DISABLE_TA", "1", 1); // no prefetch plugin on the list
        // The factory and the environment variables are set before the engine is made, so that it
        // finds them whenever it first looks.
        SimulationEngine::setPluginManagerFactory(makeFake);
        SimulationEngine* e = engineOnly();
        // Added to the list that starts with a.so from the environment; the built-in server is
        // appended behind it when the plugins are loaded.
        e->loadPlugin("b.so");
        e->loadPlugins();
        EXPECT_EQ(g_log.plugins, "a.so;b.so;HUVEServer=<<internal><HUVEIPCRemoteConnection>>");
        EXPECT_EQ(g_log.tracePlugins, "t1.so;t2.so");
        e->loadPlugin("late.so"); // the list is closed
        EXPECT_EQ(std::string(std::getenv("VQM_PLUGINS")).find("late.so"), std::string::npos);

        std::string v;
        ASSERT_TRUE(e->getPluginParameter("TRACE.counter.limit", v));
        // The integer default 5 is handed out as text, in the same form in which values are set.
        EXPECT_EQ(v, "5");
        EXPECT_EQ(e->getPluginParameterDescriptions()["TRACE.counter.limit"], "how far to count");
        // The prefix 0x is understood: the manager later receives the number 32.
        EXPECT_TRUE(e->setPluginParameter("TRACE.counter.limit", "0x20"));
        EXPECT_TRUE(e->setPluginParameter("TRACE.counter.label", "ticks"));
        EXPECT_FALSE(e->setPluginParameter("TRACE.counter.nothing", "1"));

        // Hands the values over in the order of the parameter descriptions, so index 0 is the
        // limit and index 1 the label.
        ASSERT_TRUE(e->instantiatePlugins());
        ASSERT_EQ(g_log.values.size(), 2u);
        EXPECT_EQ(g_log.values[0].intValue, 32u);
        EXPECT_EQ(vrtapi::getText(g_log.values[1].stringValue), "ticks");
        SimulationEngine::destroy();
        // The factory is a static setting that would outlast the engine, so it is taken back once
        // the engine is gone.
        SimulationEngine::setPluginManagerFactory(nullptr);
    });
}

// A client's instantiation values reach the parameters through the simulation service; one
// the engine cannot set is answered as an error naming it, not as a success.
TEST(DebugServer, InstantiationValuesTheEngineRefusesAreAnsweredAsErrors) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine::setPluginManagerFactory(makeFake);
        SimulationEngine* e = engineOnly();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        // With THROW_ON_ERROR a failed registration raises an exception here, so the calls below
        // cannot run on an unregistered client.
        oniv::r0master::OnivInstance client(published->getConnectionInterface(), "client.values",
                                            oniv::r0master::OnivInstance::THROW_ON_ERROR);
        dbgsrv::InstanceCallRequests calls(&client);
        const std::string param = "TRACE.counter.limit";
        // The cases build on one another, since the parameter keeps its value. After 3 and then 4,
        // both refused cases must still leave 4. A value may be text or a number, but a list of
        // two values is answered as a size error.
        const struct {
            std::string data;
            int32_t code;
            const char* value; // the parameter's text afterwards
        } cases[] = {
            {"[{name:'" + param + "',value:'3'}]", 0, "3"},
            {"[{name:'" + param + "',value:4}]", 0, "4"},
            {"[{name:'nobody.param',value:'1'}]", oniv::E_unsupported_argument_value, "4"},
            {"[{name:'" + param + "',value:[5,6]}]", oniv::E_data_size_error, "4"},
        };
        for (const auto& c : cases) {
            std::string answer;
            // The request is addressed to instance 1, the engine, and its text form allows
            // unquoted keys and single quotes.
            EXPECT_EQ(calls.call("simulation_setInstantiationParameterValues", "{instId:1,data:" + c.data + "}", answer),
                      c.code)
                << c.data << ": " << answer;
            if (c.code != 0) {
                EXPECT_NE(answer.find("Failed to set instantiation parameter value."), std::string::npos) << answer;
            }
            std::string value;
            // Reads the parameter from the engine directly, not from the answer, to see what
            // really took effect.
            EXPECT_TRUE(e->getParameter(param, value));
            EXPECT_EQ(value, c.value) << c.data;
        }
        SimulationEngine::destroy();
        SimulationEngine::setPluginManagerFactory(nullptr);
    });
}

namespace {

// Records the steps it is asked for and the state of the engine at that moment. The mutex guards
// steps against the thread that polls its size during the run.
struct SteppedCore : testing_huve::NullHUVE {
    std::mutex m;
    std::vector<std::pair<uint32_t, int>> steps;
    std::vector<bool> onSimThread, afterReset;
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t n, int8_t cycle, int8_t over) override {
        std::lock_guard<std::mutex> l(m);
        // Packs both flags into one number: 10 means a cycle step that does not step over, 11
        // would be a cycle step that does.
        steps.emplace_back(n, cycle * 10 + over);
        SimulationEngine* e = SimulationEngine::get();
        onSimThread.push_back(e->isSimulationThread());
        afterReset.push_back(e->isResetDone());
        // The step has been added by now, so a size of 1 means the first call, and that one
        // reports an error.
        return steps.size() == 1 ? vrtapi::HUVE_STATUS_GeneralError : vrtapi::HUVE_STATUS_OK;
    }
};

} // namespace

TEST(CycleLimit, StepsTheFirstSoftwareTargetOnTheSimulationThreadAfterReset) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        // other serves the hardware target and the second processor, so a step arriving there
        // would show that the wrong target was chosen.
        SteppedCore core, other;
        auto* hw = target("Quorvel_Top.board.uart", false);
        auto* cpu = target("Quorvel_Top.css.cpu0", true);
        auto* cpu1 = target("Quorvel_Top.css.cpu1", true);
        e->registerTarget(hw, &other, true);
        e->registerTarget(cpu, &core, true);
        e->registerTarget(cpu1, &other, true);
        // 4294967295 is the largest count one 32-bit step call can take. The total is two full
        // calls and a remainder of 7, so without an error there would be three calls.
        e->setInitialStepCycles(2 * 4294967295ull + 7);
        std::thread ender;
        At watcher("watcher", sc_core::sc_time(1, sc_core::SC_US), [&] {
            // A separate thread has to watch, because the steps run on the simulation thread. It
            // asks for the shutdown after two steps or after about five seconds, so the run ends
            // even if the steps never come.
            ender = std::thread([&] {
                for (int i = 0; i < 5000; ++i) {
                    {
                        // The lock covers just the look at the size and is released before
                        // sleeping, so the step call is never held up for long.
                        std::lock_guard<std::mutex> l(core.m);
                        if (core.steps.size() == 2)
                            break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                e->requestShutdown();
            });
        });
        testing::internal::CaptureStderr();
        sc_core::sc_start(sc_core::sc_time(1000, sc_core::SC_SEC));
        ender.join();
        const std::string err = testing::internal::GetCapturedStderr();

        // The first full-size step fails: the loop of full steps ends, the last call is made.
        const std::vector<std::pair<uint32_t, int>> expected = {{4294967295u, 10}, {7u, 10}};
        EXPECT_EQ(core.steps, expected);
        EXPECT_EQ(core.onSimThread, std::vector<bool>(2, true));
        EXPECT_EQ(core.afterReset, std::vector<bool>(2, true));
        EXPECT_TRUE(other.steps.empty());
        EXPECT_NE(err.find("Fatal Error: HUVEExecSingleStep(..) returned error.\n"), std::string::npos) << err;
        // The engine holds the three targets without owning them, so it has to be gone before they
        // are deleted.
        tearDown(top);
        delete hw;
        delete cpu;
        delete cpu1;
    });
}

TEST(DebugServer, MessagesFromOtherThreadsReachTheEngineThroughItsOneQueue) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        oniv::r0master::OnivConnectionInterface& connection = *published->getConnectionInterface();
        std::atomic<bool> done{false};
        // Plain variables, written by the helper thread and read after it is joined. ticks starts
        // at 1 so that the expected 0 must come from an answer.
        uint64_t instId = 0, ticks = 1;
        // Registering and asking for the time both wait for an answer, so this thread cannot get
        // past its first line until the queue is taken.
        std::thread far([&] {
            oniv::r0master::OnivLocalInstance client(connection, "client.far");
            instId = client.instId();
            oniv::SimulationTimeObject time;
            if (client.caller().simulationTime_get(1, time) == 0)
                ticks = time.ticks;
            done = true;
        });
        // Nothing moves until the simulation thread takes its queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The helper has had 50 ms, yet it is still waiting for its registration.
        EXPECT_FALSE(done.load());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Pumps the queue on this thread until the helper has its answers, for ten seconds at
        // most.
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            e->processOnivMessages(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        far.join();
        EXPECT_TRUE(done.load());
        EXPECT_EQ(instId, 2u);
        EXPECT_EQ(ticks, 0u);
        // A queued request that the engine drops is answered, not left waiting.
        int32_t code = 0;
        // Three steps of a handshake: the client is registered, it may now ask, and it has its
        // answer.
        std::atomic<bool> registered{false}, asking{false}, answered{false};
        std::thread late([&] {
            oniv::r0master::OnivLocalInstance client(connection, "client.late");
            registered = true;
            // The request is held back until this thread has stopped pumping. Sent earlier, it
            // could be answered normally by the loop below.
            while (!asking.load())
                std::this_thread::yield();
            oniv::SimulationTimeObject time;
            oniv::OnivCaller quiet(client.caller().channel, false);
            code = quiet.simulationTime_get(1, time);
            answered = true;
        });
        while (!registered.load()) {
            e->processOnivMessages(false);
            std::this_thread::yield();
        }
        asking = true;
        // Gives the request time to reach the queue. Since nothing takes the queue now, it must
        // still be unanswered afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(answered.load());
        // With true the queue is dropped, not carried out. The waiting client has to receive an
        // interruption code, or the join that follows would never return.
        e->processDebug(true);
        late.join();
        EXPECT_EQ(code, vdl::E_operation_interrupted);
        SimulationEngine::destroy();
    });
}

namespace {

// A client of the process's debug server that notes the thread each answer reaches it on.
struct AnswerWatcher : oniv::r0master::OnivInterface {
    oniv::r0master::OnivRequestChannel channel;
    std::atomic<std::thread::id> answeredOn{};
    void onivHandleMessage(const uint64_t* m) override {
        // Looks at the top byte of the first word: a word of 0xE200000000000005 passes, while
        // other kinds of message are ignored.
        if ((m[0] >> 56) != 0xE2)
            return;
        // Noted before the message is passed on, because passing it on can wake the caller that
        // waits for it.
        answeredOn = std::this_thread::get_id();
        channel.pending.onivHandleMessage(m);
    }
    // Carries out the registration as an ordinary request and returns false if it gets no proper
    // response. The channel must be connected first, as the request itself goes through it.
    bool registerAs(oniv::r0master::OnivConnectionInterface& connection, const std::string& name) {
        channel.connection = &connection;
        channel.peer = connection.getOnivInterface();
        // No id has been given yet, so the registration request is sent with a prefix of 0.
        channel.idPrefix = 0;
        oniv::r0master::OnivRequest r;
        r.beginWithMethodName("instanceRegistry_registerInstance", 0);
        r.writer.putMemberString(oniv::U64JsonMemberKey::make("instName"), name);
        // registerChannel makes this object known to the connection and returns the id to put into
        // the request, so the answer already has somewhere to go.
        r.writer.addMemberU64(oniv::U64JsonMemberKey::make("channelId"), connection.registerChannel(this));
        if (!oniv::sendRequestAndWaitForResponse(channel, r, false))
            return false;
        // Reads straight from the result range held by the request, so r has to stay alive until
        // the values are copied out.
        oniv::r0master::OnivU64JsonReader reader(r.resultBegin, r.resultEnd);
        oniv::U64JsonReader o = reader.openObject();
        oniv::InstanceInfo info;
        oniv::readInstanceInfo(o, info);
        // The instance id goes into the upper 32 bits: instance 2 gives 0x200000000. The lower
        // half stays free.
        channel.idPrefix = info.instId << 32;
        return true;
    }
};

} // namespace

// An answer made on a thread the engine does not run reaches its caller on the thread that
// takes the engine's queue, as every other message from there does; dropped with the queue,
// it still reaches its caller.
TEST(DebugServer, AnswersFromOtherThreadsReachTheirCallersThroughTheQueue) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        AnswerWatcher watcher;
        // Done on the engine's own thread, so no pumping is needed for the answer to arrive.
        ASSERT_TRUE(watcher.registerAs(*published->getConnectionInterface(), "client.watcher"));
        // The same exchange twice: once with the queue processed normally, once with it dropped.
        for (bool dropped : {false, true}) {
            // The registry answers an unknown instance on the asking thread.
            watcher.answeredOn = std::thread::id();
            std::atomic<bool> done{false};
            int32_t code = 0;
            std::thread asker([&] {
                oniv::SimulationTimeObject time;
                // Instance 999 does not exist, so the error is produced on this helper thread, but
                // the helper has to wait until the main thread delivers it.
                code = oniv::OnivCaller(&watcher.channel, false).simulationTime_get(999, time);
                done = true;
            });
            // Repeats until the answer is through, because the helper may not have asked yet when
            // the first round runs.
            while (!done.load()) {
                if (dropped)
                    e->processDebug(true);
                else
                    e->processOnivMessages(false);
                std::this_thread::yield();
            }
            asker.join();
            // Even with the queue dropped the original error arrives. A dropped request is
            // answered as interrupted, but this message is already an answer and keeps its code.
            EXPECT_EQ(code, oniv::E_unknown_instance_id) << dropped;
            EXPECT_EQ(watcher.answeredOn.load(), std::this_thread::get_id()) << dropped;
        }
        SimulationEngine::destroy();
    });
}

TEST(DebugServer, TheExecutionPortHearsOfARunAndAStopBeforeTheTimeEventSubscribers) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        {
            // A component's debug interface on the engine's execution port, a debugger's callback on it;
            // the time-event subscriber writes into the callback's log too.
            mfw::HUVEBase core("Quorvel_Top.core", &e->getSimulationContext());
            fixture::Recorder listener;
            // Both the mode callback and the time events write into this one list, which is how
            // their order relative to each other becomes visible.
            std::vector<std::string>& heard = listener.events;
            // One flag for each kind of callback, all off except the mode change, so no other
            // debug callback gets into the list.
            std::vector<uint8_t> enable(vrtapi::HUVE_CB_Count, 0);
            enable[vrtapi::HUVE_CB_ModeChange] = 1;
            ASSERT_EQ(core.HUVEXfaceAddCallback(&listener, enable.data()), vrtapi::HUVE_STATUS_OK);

            // A debug-server client with a stream of the engine's simulation-time events.
            auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
            ASSERT_NE(published, nullptr);
            oniv::r0master::OnivInstance client(published->getConnectionInterface(), "client.time",
                                                oniv::r0master::OnivInstance::THROW_ON_ERROR);
            client.registerEventCallback("ec_T", "Time events.",
                                         [&](uint64_t, const oniv::OnivValueMap& f, uint64_t, uint64_t, bool, std::string&) {
                                             // An event without the RUNNING field is logged as
                                             // "time:?", which makes the comparison fail visibly
                                             // instead of reading past the end of the map.
                                             const auto running = f.find("RUNNING");
                                             heard.push_back(running == f.end() ? "time:?"
                                                             : running->second.number ? "time:run"
                                                                                      : "time:stop");
                                             return int32_t(oniv::E_ok);
                                         });
            dbgsrv::InstanceCallRequests calls(&client);
            std::string source, stream;
            ASSERT_EQ(calls.call("event_getEventSource", "{instId:1,name:'ONIV_SIMULATION_TIME_EVENT'}", source), 0)
                << source;
            // The search text is ten characters long, hence the 10 in the next step. In
            // {"evSrcId":12,"a":0} it is found at 1, the number starts at 11 and the comma is at
            // 13, so the length is 13 - 1 - 10 = 2 and the id is "12".
            const size_t at = source.find("\"evSrcId\":");
            ASSERT_NE(at, std::string::npos) << source;
            const std::string id = source.substr(at + 10, source.find_first_of(",}", at) - at - 10);
            // Ties the engine's event source to the function ec_T of this client, which must
            // already be registered under that name. The client is named by its own instance id.
            ASSERT_EQ(calls.call("eventStream_create", "{instId:1,evSrcId:" + id + ",ecInstId:" +
                                                           std::to_string(client.getInstId()) + ",ecFunc:'ec_T'}",
                                 stream),
                      0)
                << stream;

            // Stops the run long before its limit of one second, so the list holds one start and
            // one stop.
            At stopper("stopper", sc_core::sc_time(10, sc_core::SC_US), [e] { e->huveExecPortStop(); });
            sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
            // Mode 1 is Run, 0 Stop.
            EXPECT_EQ(heard, (std::vector<std::string>{"mode:1,0", "time:run", "mode:0,0", "time:stop"}));
            // core and listener end with this block, before the engine is torn down. The callback
            // is removed first so that core is not left with a pointer to a destroyed listener.
            core.HUVEXfaceRemoveCallback(&listener);
        }
        tearDown(top);
    });
}

namespace {

// The simulation's stop callback, held by a surrounding tool for as long as `whileHeld` runs.
struct HeldStop : vdl::vdl_simcallback_if {
    std::function<void()> whileHeld;
    void notify_running() override {}
    void notify_stopped() override {
        // The function is moved out and the member cleared before the call, so it runs for the
        // first stop only, even if another stop is reported during the call.
        if (auto f = std::move(whileHeld)) {
            whileHeld = nullptr;
            f();
        }
    }
    void notify_idle() override {}
};

} // namespace

// Without marshalling a debugger's thread is in step with the simulation thread by the user's
// word, and may hold it: its reset runs on its own thread and is answered while it holds it.
TEST(DebugServer, AResetWithoutMarshallingRunsOnTheAskingThreadWhileTheSimulationIsHeld) {
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_DISABLE_HUVE_PROXYING", "1", 1);
        testing::internal::CaptureStdout(); // the warning of the switch
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        // The switch is an environment variable set before the engine came up; if it had not been
        // taken over, the rest would test the wrong path.
        ASSERT_FALSE(e->isMarshallingEnabled());
        e->enableDebug(false, true, true); // a debugger holds the run: the stop does not end it
        // Without this the engine refuses simulationReset(0), as the run-control case above shows.
        e->setStandalonePlatform(true);
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        oniv::r0master::OnivLocalInstance client(*published->getConnectionInterface(), "client.tool");
        engine_test::ModeDebugger modes;
        vrtapi::HUVE* target = nullptr;
        // Attaches to the first target from the simulation thread and only then stops, so the mode
        // changes that follow the stop are recorded from the start.
        At asker("asker", sc_core::sc_time(5, sc_core::SC_US), [&] {
            vrtapi::HUVETargetInfo_t info;
            uint32_t n = 0;
            if (e->GetTargetInfos(0, 1, &info, &n) == vrtapi::HUVE_STATUS_OK && n == 1)
                target = e->GetTarget(info.id);
            if (target)
                modes.attach(target);
            e->huveExecPortStop();
        });
        // These two are written by the tool thread and read by others while it may still run. The
        // -1 stands until an answer comes in.
        std::atomic<bool> answered{false};
        std::atomic<int32_t> code{-1};
        bool answeredWhileHeld = false;
        std::vector<std::string> seenWhileHeld;
        std::thread tool;
        HeldStop held;
        // Runs inside the stop notification. It starts the tool and then blocks, so the simulation
        // thread takes no queue while the reset is under way.
        held.whileHeld = [&] {
            tool = std::thread([&] {
                oniv::r0master::OnivRequest request;
                request.beginWithMethodName("simulation_reset", 1);
                oniv::r0master::OnivU64JsonReader result(nullptr, nullptr);
                // Returns when the reset is answered. If the engine passed the request to the
                // simulation thread, the answer could not come before the hold ends.
                code = oniv::OnivCaller(client.caller().channel, false).call(request, result);
                answered = true;
            });
            // Bounds only a reset that waits for the thread it is held by.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!answered.load() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(1ms);
            answeredWhileHeld = answered.load();
            // Copied while the simulation is still held, so modes reported after it continues do
            // not get into the comparison.
            seenWhileHeld = modes.seen();
        };
        vdl::vdl_simcontroller_instance()->add_callback(&held);
        // The run does not end by itself, so this thread ends it once the reset is answered. Its
        // limit of 60 seconds is longer than the 20 seconds of the hold, so it does not cut the
        // hold short.
        std::thread ender([&] {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!answered.load() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(1ms);
            e->requestShutdown();
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        ender.join();
        // The tool thread exists only if the stop was reported; joining a thread that was never
        // started would throw.
        if (tool.joinable())
            tool.join();
        testing::internal::GetCapturedStdout();
        // held and modes are local objects, so each is taken off its list before it goes out of
        // scope.
        vdl::vdl_simcontroller_instance()->remove_callback(&held);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(answeredWhileHeld);
        EXPECT_EQ(code.load(), 0);
        EXPECT_EQ(seenWhileHeld, (std::vector<std::string>{"0,0", "5,0"})); // Stop, then ResetDone
        target->HUVEXfaceRemoveCallback(&modes);
        tearDown(top);
        ::unsetenv("VQM_VDL_DISABLE_HUVE_PROXYING");
    });
}

// An open selection does not hold the kernel: a run with nothing left to do ends as SystemC ends
// it, whoever has the simulation selected.
TEST(Broker, AnOpenSelectionLeavesAnIdleRunToEnd) {
    vp_testing::inFreshProcess([&] {
        SimulationEngine* e = engineOnly();
        auto* broker = dynamic_cast<vrtapi::HUVEBroker*>(e->ObtainInterface("vrtapi.HUVEBroker2", 0, nullptr));
        ASSERT_NE(broker, nullptr);
        Callback cb;
        vrtapi::HUVESimulation* sim = broker->SelectSimulation(0, nullptr, &cb);
        ASSERT_NE(sim, nullptr);
        // ended stops the helper early in the normal case; released records that the helper had to
        // step in.
        std::atomic<bool> ended{false}, released{false};
        // Bounds a run that the selection would hold: releasing it lets the kernel end.
        std::thread releaser([&] {
            // Watches for up to 20 seconds. If the run has not ended by then, it gives up the
            // selection so that the case fails with a result instead of hanging.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ended.load() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(1ms);
            if (!ended.load()) {
                released = true;
                sim->Release(false);
            }
        });
        // Started without a time limit, so it returns when no event is left, provided the engine
        // does not keep the kernel waiting.
        sc_core::sc_start();
        ended = true;
        releaser.join();
        EXPECT_FALSE(released.load()); // ended with the selection still open
        // The expected count follows what the helper did, so a run that was held is reported by
        // the check above and not a second time here.
        EXPECT_EQ(e->getSelectCount(), released.load() ? 0u : 1u);
        // The selection must be given back exactly once, so this is skipped if the helper has
        // already done it.
        if (!released.load())
            sim->Release(false);
        SimulationEngine::destroy();
    });
}

// A controller that finds no scheduler ends the engine's construction early: the debug server's
// instance 0 is there, the engine's own instance is not.
TEST(DebugServer, AnEngineWithoutSchedulerHasNoInstanceOfItsOwn) {
    vp_testing::inFreshProcess([&] {
        // Replaces the standard controller and has no scheduler to offer, which is the condition
        // that ends the construction early.
        struct NoScheduler : vdl::vdl_simcontroller {
            vdl::scheduler_mapping* get_scheduler_mapping() override { return nullptr; }
        } controller;
        engine_test::quietSystemCActions();
        // The failure is reported as text on standard output, not as a return value, so the output
        // is captured around the call.
        testing::internal::CaptureStdout();
        vdl::vdl_initialize("Quorvel_Top", &controller);
        const std::string reported = testing::internal::GetCapturedStdout();
        EXPECT_NE(reported.find("get scheduler failed"), std::string::npos) << reported;
        // The engine object can still be reached after the early end, and its debug server
        // connection works.
        SimulationEngine* e = SimulationEngine::get();
        oniv::r0master::OnivConnectionInterface* connection = e->getOnivConnectionInterface();
        ASSERT_NE(connection, nullptr);
        oniv::r0master::OnivLocalInstance client(*connection, "client.test");
        std::vector<oniv::InstanceInfo> list;
        ASSERT_EQ(oniv::OnivCaller(client.caller().channel, false).instanceRegistry_getList(list, ""), 0);
        std::vector<std::string> names;
        for (const oniv::InstanceInfo& i : list)
            names.push_back(i.instName);
        // The client comes directly after the global instance: with the engine's own instance
        // missing, the list has two entries where a complete engine gives three.
        EXPECT_EQ(names, (std::vector<std::string>{"framework.GlobalInstance", "client.test"}));
        SimulationEngine::destroy();
    });
}
