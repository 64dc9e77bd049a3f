// The per-simulation singleton registry, seen through its static operations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/simulation_singleton.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

using Reg = mfw::details::SimulationSingletonRegistry;

struct Components : mfw::ComponentRegistry {
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (name && std::strcmp(name, IFNAME()) == 0 && minRev == 0) {
            if (revOut) *revOut = 0;
            return this;
        }
        return nullptr;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        auto it = entries.find(name ? name : "");
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, vrtapi::CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    std::map<std::string, vrtapi::CAInterface*> entries;
};

struct Simulation : mfw::SimulationContext {
    Simulation() : global("global") { global.registerInterface("mfw.ComponentRegistry", 0, &components); }
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return &global; }
    bool published() { return components.lookupComponent("SingletonRegistry") != nullptr; }
    Components components;
    vrtapi::CAInterfaceRegistry global;
};

int destroyed = 0;
struct Shared {
    virtual ~Shared() { ++destroyed; }
};

struct Callback : Reg::DestroySingletonCallback {
    explicit Callback(Shared* s) : s(s) {}
    void destroy() override { delete s; }
    Shared* s;
};

TEST(SimulationRegistry, ThreeHoldersShareOneObject) {
    destroyed = 0;
    Simulation sim;
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", true), nullptr);
    EXPECT_TRUE(sim.published());
    auto* s = new Shared;
    Reg::addSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", s, new Callback(s));
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", true), s);
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", true), s);
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", false), s); // no count
    vrtapi::CAInterface* registry = sim.components.lookupComponent("SingletonRegistry");
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(registry->ObtainInterface("mfw.SingletonRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(registry->ObtainInterface("mfw.SingletonRegistry", 1, nullptr), nullptr);
    for (int i = 0; i < 2; ++i) {
        Reg::releaseSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE");
        EXPECT_TRUE(sim.published());
    }
    EXPECT_EQ(destroyed, 0);
    Reg::releaseSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE");
    EXPECT_EQ(destroyed, 0); // the last holder's release leaves it dormant
    EXPECT_TRUE(sim.published());
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", false), s);
    Reg::releaseRegistry(&sim); // the engine's, later: ends it with the dormant object
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(sim.published());
}

TEST(SimulationRegistry, ReleaseRegistryWhileANameIsHeldLeavesItToTheLastHolder) {
    destroyed = 0;
    Simulation sim;
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", true), nullptr);
    auto* s = new Shared;
    Reg::addSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", s, new Callback(s));
    EXPECT_EQ(Reg::findSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE", true), s);
    // The engine ends the simulation while both holders remain.
    Reg::releaseRegistry(&sim);
    EXPECT_TRUE(sim.published());
    EXPECT_EQ(destroyed, 0); // held: the object stays with its holders
    // The last holder's release ends the registry, with the object nobody holds any more.
    Reg::releaseSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE");
    EXPECT_TRUE(sim.published());
    Reg::releaseSingleton(&sim, "N2pv26VerifyCacheConfigSingletonE");
    EXPECT_FALSE(sim.published());
    EXPECT_TRUE(sim.components.entries.empty());
    EXPECT_EQ(destroyed, 1);
}

TEST(SimulationRegistry, EveryNameHoldsTheRegistryUntilItsLastHolderGoes) {
    destroyed = 0;
    Simulation sim;
    auto* a = new Shared;
    auto* b = new Shared;
    Reg::addSingleton(&sim, "A", a, new Callback(a));
    Reg::addSingleton(&sim, "B", b, new Callback(b));
    Reg::releaseSingleton(&sim, "A");
    EXPECT_TRUE(sim.published()) << "B's holder keeps the registry";
    EXPECT_EQ(Reg::findSingleton(&sim, "B", false), b);
    EXPECT_EQ(destroyed, 0); // A is dormant
    Reg::releaseRegistry(&sim);
    EXPECT_TRUE(sim.published());
    Reg::releaseSingleton(&sim, "B");
    EXPECT_FALSE(sim.published());
    EXPECT_EQ(destroyed, 2); // both dormant objects go with the registry
}

TEST(SimulationRegistry, ReleaseRegistryWithoutOneChangesNothing) {
    Simulation sim;
    Reg::releaseRegistry(&sim);
    EXPECT_FALSE(sim.published());
    EXPECT_TRUE(sim.components.entries.empty());
}

TEST(SimulationRegistry, TypedHolder) {
    destroyed = 0;
    Simulation sim;
    Shared* first = mfw::SimulationSingleton<Shared>::acquire(&sim);
    EXPECT_EQ(mfw::SimulationSingleton<Shared>::acquire(&sim), first);
    mfw::SimulationSingleton<Shared>::release(&sim);
    mfw::SimulationSingleton<Shared>::release(&sim);
    Reg::releaseRegistry(&sim);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(sim.published());
}

} // namespace
