#include "vqm/time_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

namespace v1 = mfw::v1_scheduler;

struct Scheduler : v1::SchedulerInterfaceForComponents {
    explicit Scheduler(double r) : resolution(r) {}
    double getSimulatedTimeResolution() override { return resolution; }
    double resolution;
};

struct Registry : mfw::ComponentRegistry {
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (name && std::strcmp(name, IFNAME()) == 0 && minRev == 0) {
            if (revOut) *revOut = 0;
            return this;
        }
        return nullptr;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        ++lookups;
        auto it = entries.find(name ? name : "");
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, vrtapi::CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    std::map<std::string, vrtapi::CAInterface*> entries;
    int lookups = 0;
};

struct Simulation : mfw::SimulationContext {
    explicit Simulation(double r) : scheduler(r), global("global") {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        components.registerComponent("scheduler", &scheduler);
    }
    ~Simulation() override { mfw::forgetSimulationScheduler(&global); }
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return &global; }
    Scheduler scheduler;
    Registry components;
    vrtapi::CAInterfaceRegistry global;
};

struct Source : v1::FrequencySource {
    explicit Source(double hz) : hz(hz) {}
    const char* getName() override { return "src"; }
    double getFrequency() override { return hz; }
    void addObserver(v1::FrequencyObserver*) override {}
    void removeObserver(v1::FrequencyObserver*) override {}
    double hz;
};

TEST(TimeUnits, ConversionsRoundHalvesUp) {
    Simulation sim(1e-12);
    struct Case {
        uint64_t cycles;
        double hz;
        uint64_t units;
    } cases[] = {{3, 100e6, 30000}, {1, 3e9, 333}, {1, 2e12, 1}, {0, 100e6, 0}, {5, 0.0, 0}};
    for (const Case& c : cases) {
        Source src(c.hz);
        EXPECT_EQ(mfw::clockCyclesToTimeUnits(c.cycles, c.hz, &sim), c.units) << c.cycles << "@" << c.hz;
        EXPECT_EQ(mfw::clockCyclesToTimeUnits(c.cycles, &src, &sim), c.units);
        EXPECT_EQ(mfw::clockCyclesToTimeUnits(c.cycles, c.hz, &sim.scheduler), c.units);
    }
    EXPECT_EQ(mfw::secondsToTimeUnits(2.5e-9, &sim), 2500u);
    EXPECT_EQ(mfw::secondsToTimeUnits(2.5e-9, &sim.scheduler), 2500u);
    Source hundred(100e6);
    EXPECT_EQ(mfw::timeUnitsToClockCycles(30000, 100e6, &sim), 3u);
    EXPECT_EQ(mfw::timeUnitsToClockCycles(30000, &hundred, &sim), 3u);
    EXPECT_EQ(mfw::timeUnitsToClockCycles(30000, &hundred, &sim.scheduler), 3u);
    EXPECT_EQ(mfw::timeUnitsToClockCycles(1, 100e6, &sim), 0u);
    EXPECT_DOUBLE_EQ(mfw::timeUnitsToSeconds(2500, &sim), 2.5e-9);
    EXPECT_DOUBLE_EQ(mfw::timeResolution(&sim), 1e-12);
    EXPECT_EQ(mfw::timeUnitsToString(1500000000, &sim), "0.0015");
    EXPECT_EQ(mfw::timeUnitsToString(1500000000, &sim.scheduler), "0.0015");

    sim.scheduler.resolution = 0.0;
    EXPECT_EQ(mfw::clockCyclesToTimeUnits(3, 100e6, &sim), 0u);
    EXPECT_EQ(mfw::secondsToTimeUnits(1.0, &sim), 0u);
}

TEST(TimeUnits, UnitNames) {
    struct Case {
        double r;
        const char* name;
    } cases[] = {{1e-15, "fs"}, {1e-12, "ps"}, {1e-9, "ns"}, {1e-6, "us"},
                 {0.001, "ms"}, {1.0, "s"},    {1e-10, "tic"}};
    for (const Case& c : cases) {
        Scheduler s(c.r);
        EXPECT_STREQ(mfw::timeResolutionUnitName(&s), c.name);
    }
    EXPECT_STREQ(mfw::timeResolutionUnitName(nullptr), "tic");
}

TEST(TimeUnits, WithoutSchedulerEverythingIsZero) {
    EXPECT_EQ(mfw::clockCyclesToTimeUnits(3, 100e6, static_cast<mfw::SimulationContext*>(nullptr)), 0u);
    EXPECT_EQ(mfw::secondsToTimeUnits(1.0, static_cast<mfw::SimulationContext*>(nullptr)), 0u);
    EXPECT_EQ(mfw::timeResolution(nullptr), 0.0);
    EXPECT_EQ(mfw::timeUnitsToString(5, static_cast<mfw::SimulationContext*>(nullptr)), "0");

    Simulation empty(1e-12);
    empty.components.entries.clear();
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-9, &empty), 0u);
    // A scheduler that appears later is found: failures are not cached.
    empty.components.registerComponent("scheduler", &empty.scheduler);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-9, &empty), 1000u);
}

TEST(TimeUnits, OneCachedSchedulerServesEveryContext) {
    Simulation ps(1e-12), ns(1e-9);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, &ps), 1000000u);
    // Found once, then served from the cache whatever context is passed.
    int before = ps.components.lookups;
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, &ns), 1000000u);
    EXPECT_EQ(mfw::clockCyclesToTimeUnits(3, 100e6, static_cast<mfw::SimulationContext*>(nullptr)), 30000u);
    EXPECT_EQ(mfw::timeUnitsToClockCycles(30000, 100e6, static_cast<mfw::SimulationContext*>(nullptr)), 3u);
    EXPECT_DOUBLE_EQ(mfw::timeResolution(nullptr), 1e-12);
    EXPECT_EQ(mfw::timeUnitsToString(1500000000, static_cast<mfw::SimulationContext*>(nullptr)), "0.0015");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, &ps), 1000000u);
    EXPECT_EQ(ps.components.lookups, before);
    EXPECT_EQ(ns.components.lookups, 0);

    // Only the end of the simulation it was found in drops it.
    mfw::forgetSimulationScheduler(&ns.global);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, static_cast<mfw::SimulationContext*>(nullptr)), 1000000u);
    mfw::forgetSimulationScheduler(&ps.global);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, static_cast<mfw::SimulationContext*>(nullptr)), 0u);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, &ns), 1000u);
    EXPECT_EQ(mfw::secondsToTimeUnits(1e-6, &ps), 1000u);
    mfw::forgetSimulationScheduler(nullptr);

    // Concurrent first lookups from many threads agree.
    Simulation us(1e-6);
    std::vector<std::thread> threads;
    std::vector<uint64_t> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { results[i] = mfw::secondsToTimeUnits(1.0, &us); });
    for (auto& t : threads)
        t.join();
    for (uint64_t r : results)
        EXPECT_EQ(r, 1000000u);
}

} // namespace
