/*
 * Looks up a component's interface through two levels and checks the result or error text of each
 * outcome. The global registry answers "mfw.ComponentRegistry" with a map of components, the map
 * answers a component name, and the component answers an interface name with a minimum revision.
 * Fixture wires the three together for one test. The pointers they hold to each other are plain
 * and not owned, so nothing is freed through them.
 */
#include "mfw/component_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "mfw/component_registry.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

// A component answering one named interface at one revision.
class Component : public vrtapi::CAInterface {
public:
    Component(const char* ifName, uint32_t rev) : ifName_(ifName), rev_(rev) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // The request is met when minRev is at most rev_: with rev_ 1, requests for 0 and 1
        // succeed and 2 gets null. On a refusal revOut is left as it was.
        if (std::strcmp(name, ifName_) != 0 || minRev > rev_)
            return nullptr;
        if (revOut)
            *revOut = rev_;
        return this;
    }

private:
    const char* ifName_;
    uint32_t rev_;
};

class MapRegistry : public mfw::ComponentRegistry {
public:
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        // Uses find rather than operator[], so a failed lookup adds no null entry. The match is
        // exact in case: "Scheduler" misses what was stored as "scheduler".
        auto it = map.find(name);
        return it == map.end() ? nullptr : it->second;
    }
    // The key is copied into a string, so name need not outlive the call. Registering a name again
    // replaces its pointer.
    void registerComponent(const char* name, vrtapi::CAInterface* c) override { map[name] = c; }
    void unregisterComponent(const char* name) override { map.erase(name); }
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    std::map<std::string, vrtapi::CAInterface*> map;
};

struct Fixture {
    // The members below are fully built before this body runs, so both registrations take
    // addresses of finished objects.
    Fixture() {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        components.registerComponent("scheduler", &scheduler);
    }
    vrtapi::CAInterfaceRegistry global{"global"};
    MapRegistry components;
    Component scheduler{"mfw.SchedulerInterfaceForComponents", 1};
};

} // namespace

TEST(ObtainComponentInterface, FindsTheInterfaceAndItsRevision) {
    Fixture f;
    // 99 differs from the revision held, so reading 1 afterwards proves that it was written.
    uint32_t rev = 99;
    const char* err = "untouched";
    EXPECT_EQ(mfw::obtainComponentInterface(&f.global, "scheduler", "mfw.SchedulerInterfaceForComponents", 1, &rev,
                                            &err),
              &f.scheduler);
    EXPECT_EQ(rev, 1u);
    EXPECT_STREQ(err, "untouched");
    EXPECT_EQ(mfw::obtainComponentInterface(&f.global, "scheduler", "mfw.SchedulerInterfaceForComponents", 0),
              &f.scheduler);
}

TEST(ObtainComponentInterface, EachFailedStepHasItsText) {
    Fixture f;
    vrtapi::CAInterfaceRegistry empty("empty");
    struct Case {
        vrtapi::CAInterface* registry;
        const char* component;
        const char* ifName;
        uint32_t minRev;
        const char* text;
    };
    // The rows follow the order of the checks. The first passes null for all three pointers and
    // still expects the registry's text, so that pointer is examined first. The last asks for
    // revision 2 of an interface held at 1 and gets the same text as an unknown name.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 0, "componentRegistryInterface pointer may not be NULL"},
        {&f.global, nullptr, "x", 0, "componentName pointer may not be NULL"},
        {&f.global, "scheduler", nullptr, 0, "ifName pointer may not be NULL"},
        {&empty, "scheduler", "x", 0, "ComponentRegistry interface not found"},
        {&f.global, "Scheduler", "mfw.SchedulerInterfaceForComponents", 0, "component not found in component registry"},
        {&f.global, "scheduler", "other", 0, "interface not found"},
        {&f.global, "scheduler", "mfw.SchedulerInterfaceForComponents", 2, "interface not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* err = nullptr;
        EXPECT_EQ(mfw::obtainComponentInterface(c.registry, c.component, c.ifName, c.minRev, nullptr, &err), nullptr);
        EXPECT_STREQ(err, c.text);
        // without a text pointer the call still just fails
        EXPECT_EQ(mfw::obtainComponentInterface(c.registry, c.component, c.ifName, c.minRev), nullptr);
    }
}
