/*
 * Exercises a registry that maps names to CAInterface pointers and keeps an enabled state and a
 * reference count for each entry. Dummy objects serve as identities compared by address, Recorder
 * notes what a visit passes and in which order, and Unregisterer changes the registry in the
 * middle of a visit. The components are locals of each test, so the registry must not delete what
 * it holds. The last test places it under a global interface registry and resolves an interface
 * through both.
 */
#include "mfw/simple_component_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mfw/component_interface.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

// Offers no interface at all; the tests need it only for its address.
class Dummy : public vrtapi::CAInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

class Recorder : public mfw::ComponentRegistryVisitor {
public:
    // The name is copied into a string, so the record does not depend on the registry keeping its
    // entry.
    void visit(const char* name, vrtapi::CAInterface* component) override { seen.emplace_back(name, component); }
    std::vector<std::pair<std::string, vrtapi::CAInterface*>> seen;
};

// Unregisters every entry it visits, as a plugin tearing itself down might.
class Unregisterer : public mfw::ComponentRegistryVisitor {
public:
    explicit Unregisterer(mfw::ComponentRegistry& r) : reg(r) {}
    void visit(const char* name, vrtapi::CAInterface*) override {
        // Counts first and does not touch the name after the call below, since removing the entry
        // may end the storage behind it.
        ++count;
        reg.unregisterComponent(name);
    }
    mfw::ComponentRegistry& reg;
    int count = 0;
};

} // namespace

TEST(SimpleComponentRegistry, RegisterReplacesWholeEntry) {
    mfw::SimpleComponentRegistry reg;
    // Declared after reg and so destroyed before it, which means the registry's destructor must
    // not touch its components.
    Dummy a, b;
    reg.registerComponent("scheduler", &a);
    EXPECT_EQ(reg.addComponentReference("scheduler", 2), 2);
    reg.disableComponent("scheduler");
    // The second registration has to reset three things: the pointer, the count of 2 and the
    // disabled state. The checks below take them in turn.
    reg.registerComponent("scheduler", &b);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg.lookupComponent("scheduler"), &b);
    // Adding 0 reads the count without changing it.
    EXPECT_EQ(reg.addComponentReference("scheduler", 0), 0); // count back to 0
    Recorder r;
    reg.forEachComponent(&r);
    ASSERT_EQ(r.seen.size(), 1u); // enabled again
    EXPECT_EQ(r.seen[0].second, &b);
}

TEST(SimpleComponentRegistry, NullArgumentsChangeNothing) {
    mfw::SimpleComponentRegistry reg;
    Dummy a;
    reg.registerComponent(nullptr, &a);
    // A null component does not even reserve the name, as the size check shows.
    reg.registerComponent("x", nullptr);
    EXPECT_EQ(reg.size(), 0u);
    // From here on there is one valid entry, and the null calls that follow must leave both it and
    // the size alone.
    reg.registerComponent("x", &a);
    reg.unregisterComponent(nullptr);
    reg.disableComponent(nullptr);
    reg.forEachComponent(nullptr);
    EXPECT_EQ(reg.lookupComponent(nullptr), nullptr);
    EXPECT_EQ(reg.addComponentReference(nullptr, 5), 0);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg.lookupComponent("x"), &a);
}

TEST(SimpleComponentRegistry, CaseMattersAndVisitsGoInNameOrder) {
    mfw::SimpleComponentRegistry reg;
    Dummy a, b, c, d;
    reg.registerComponent("rzoRegistry", &a);
    reg.registerComponent("Scheduler", &b);
    reg.registerComponent("scheduler", &c);
    reg.registerComponent("huveSimulation", &d);
    EXPECT_EQ(reg.lookupComponent("Scheduler"), &b);
    EXPECT_EQ(reg.lookupComponent("scheduler"), &c);
    EXPECT_EQ(reg.lookupComponent("SCHEDULER"), nullptr);
    // Disabling affects visits but not lookup: four names are registered and three are visited.
    reg.disableComponent("rzoRegistry");
    EXPECT_EQ(reg.lookupComponent("rzoRegistry"), &a); // still found when disabled
    Recorder r;
    reg.visitComponents(&r);
    ASSERT_EQ(r.seen.size(), 3u);
    // 'S' is 0x53, below 'h' (0x68) and 's' (0x73), so "Scheduler" leads although it was
    // registered second.
    EXPECT_EQ(r.seen[0].first, "Scheduler"); // byte order: upper case first
    EXPECT_EQ(r.seen[1].first, "huveSimulation");
    EXPECT_EQ(r.seen[2].first, "scheduler");
}

TEST(SimpleComponentRegistry, ReferenceCountsAndRemoval) {
    mfw::SimpleComponentRegistry reg;
    Dummy a;
    // Returns 0 and not 3, because an unknown name has no count to add to.
    EXPECT_EQ(reg.adjustCounter("nobody", 3), 0);
    EXPECT_EQ(reg.size(), 0u); // creates nothing
    reg.registerComponent("SingletonRegistry", &a);
    EXPECT_EQ(reg.addComponentReference("SingletonRegistry", 2), 2);
    // 2 - 3 = -1: the count is signed and is not held at 0.
    EXPECT_EQ(reg.addComponentReference("SingletonRegistry", -3), -1);
    reg.unregisterComponent("SingletonRegistry");
    reg.unregisterComponent("SingletonRegistry"); // unknown: nothing
    EXPECT_EQ(reg.lookupComponent("SingletonRegistry"), nullptr);
    EXPECT_EQ(reg.addComponentReference("SingletonRegistry", 1), 0);
}

TEST(SimpleComponentRegistry, VisitorMayUnregisterWhileVisited) {
    mfw::SimpleComponentRegistry reg;
    Dummy a, b, c;
    reg.registerComponent("a", &a);
    reg.registerComponent("b", &b);
    reg.registerComponent("c", &c);
    Unregisterer u(reg);
    // Each visit removes the entry being visited, which would break a plain loop that advances
    // from the erased element. A count of 3 shows that no entry was skipped on the way.
    reg.forEachComponent(&u);
    EXPECT_EQ(u.count, 3);
    EXPECT_EQ(reg.size(), 0u);
}

TEST(SimpleComponentRegistry, ObtainInterfaceWithoutParent) {
    mfw::SimpleComponentRegistry reg;
    // Preset to 77 so that a write is visible: success stores 0, while a refused request leaves
    // the 77 in place.
    uint32_t rev = 77;
    EXPECT_EQ(reg.ObtainInterface("mfw.ComponentRegistry", 0, &rev), &reg);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterface", 0, nullptr), &reg);
    rev = 77;
    EXPECT_EQ(reg.ObtainInterface("mfw.ComponentRegistry", 1, &rev), nullptr);
    EXPECT_EQ(rev, 77u);
    // Names have to match as a whole; neither a longer name nor the bare prefix "mfw" is accepted.
    EXPECT_EQ(reg.ObtainInterface("mfw.ComponentRegistryX", 0, nullptr), nullptr);
    EXPECT_EQ(reg.ObtainInterface("mfw", 0, nullptr), nullptr);
    EXPECT_EQ(reg.ObtainInterface(nullptr, 0, nullptr), nullptr);
}

TEST(SimpleComponentRegistry, EngineSetUpThroughTheGlobalRegistry) {
    // As the engine builds it: the global registry holds the component registry,
    // which answers ObtainInterface through the global registry.
    vrtapi::CAInterfaceRegistry global("vdl::SimulationContext::m_interfaceRegistry");
    // The registry refers to global when answering, so global is declared first and outlives it.
    mfw::SimpleComponentRegistry reg(&global);
    global.registerInterface("mfw.ComponentRegistry", 0, &reg);

    vrtapi::CAInterfaceRegistry huveSimulation("vdl::SimulationEngine::m_huveSimulationInterfaceRegistry");
    Dummy checkpoint;
    huveSimulation.registerInterface("CheckpointInterface0", 0, &checkpoint);
    // This component is itself an interface registry, so a lookup takes two steps: the component
    // by name, then the interface inside it.
    reg.registerComponent("huveSimulation", &huveSimulation);

    EXPECT_EQ(reg.ObtainInterface("mfw.ComponentRegistry", 0, nullptr), &reg);
    EXPECT_EQ(reg.ObtainInterface("SomethingElse", 0, nullptr), nullptr);
    uint32_t rev = 9;
    const char* err = nullptr;
    // Begins at the global registry, while the next lookup begins at reg. Both work as a starting
    // point because each answers to "mfw.ComponentRegistry".
    EXPECT_EQ(mfw::obtainComponentInterface(&global, "huveSimulation", "CheckpointInterface0", 0, &rev, &err),
              &checkpoint);
    EXPECT_EQ(rev, 0u);
    // The component exists but lacks this interface, so the error text names the second step of
    // the lookup.
    EXPECT_EQ(mfw::obtainComponentInterface(&reg, "huveSimulation", "vrtapi.HUVESimulation2", 0, nullptr, &err),
              nullptr);
    EXPECT_STREQ(err, "interface not found");
}
