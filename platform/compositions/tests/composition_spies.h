// Shared by the composition tests: spies that record the parameter map every child of a
// composition is built with, scenarios run in a process of their own, and a client command run
// in the background.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gen/component_shell.h"
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"

namespace composition_spies {

// The one simulation of a test program, with the platform's factories registered first.
inline vp_outside::TestSimulation& simulation() {
    static vp_outside::TestSimulation* sim = [] {
        Quorvel_Top_NMS::registerPlatformFactories();
        return new vp_outside::TestSimulation;
    }();
    return *sim;
}

// A test double of a described type: the ports a test drives, and an inert port (no
// behaviour) for every other name the wiring asks of it.
class Double : public gen::ComponentShell {
public:
    Double(const char* type, const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : gen::ComponentShell(type, name, c, p, properties(type)) {
        finishControl();
    }
    static gen::ShellProperties properties(const char* type) {
        gen::ShellProperties p;
        p.componentName = type;
        return p;
    }
    mfw::Port* lookupPort(const std::string& name) override {
        if (mfw::Port* p = gen::ComponentShell::lookupPort(name)) return p;
        spares_.emplace_back(new mfw::Port);
        return spares_.back().get();
    }

private:
    std::vector<std::unique_ptr<mfw::Port>> spares_;
};

// A test master bound to a port, with its transaction generator.
struct TestMaster {
    explicit TestMaster(mfw::Port& target) : master(new pv::BusMaster("test:master", simulation().context())) {
        master->pvbus_m.connectTo(target);
        gen = master->control.createTransactionGenerator();
    }
    ~TestMaster() { delete gen; }
    std::unique_ptr<pv::BusMaster> master;
    pv::TransactionGenerator* gen = nullptr;
};

// Parameter maps handed to the factories of the children (and their own children), by full name.
inline std::map<std::string, mfw::Params>& received() {
    static std::map<std::string, mfw::Params> r;
    return r;
}

// The value the child `fullName` was built with for `name`, or "<absent>".
inline const std::string& receivedParameter(const std::string& fullName, const std::string& name) {
    static const std::string absent = "<absent>";
    auto c = received().find(fullName);
    if (c == received().end()) return absent;
    auto p = c->second.find(name);
    return p == c->second.end() ? absent : p->second;
}

// Wraps a child type's real factory and records the map of every instance it builds.
class SpyFactory : public mfw::ComponentFactory {
public:
    explicit SpyFactory(mfw::ComponentFactory* inner) : inner_(inner) {}
    void release() override {
        inner_->release();
        delete this;
    }
    uint32_t getSubcomponentCount() override { return inner_->getSubcomponentCount(); }
    const mfw::SubcomponentInfo* getSubcomponentInfo(uint32_t i) override { return inner_->getSubcomponentInfo(i); }
    const mfw::SubcomponentInfo* findSubcomponentInfo(const std::string& n) override {
        return inner_->findSubcomponentInfo(n);
    }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* c, const mfw::Params& p) override {
        received()[name] = p;
        return inner_->instantiate(name, c, p);
    }

private:
    mfw::ComponentFactory* inner_;
};

constexpr int kTestRank = gen::kModelRank + 1;
constexpr std::size_t kMaxSpied = 48;
inline gen::FactoryCreator gOriginal[kMaxSpied];

template <std::size_t I> mfw::ComponentFactory* spyCreator() { return new SpyFactory(gOriginal[I]()); }

// Puts a spy in front of the factory of every child type of `composition`, except `skip`.
template <std::size_t... I>
void installSpies(const char* composition, const std::set<std::string>& skip, std::index_sequence<I...>) {
    const gen::FactoryCreator creators[] = {&spyCreator<I>...};
    const static_descriptions::TypeRow* row = static_descriptions::findType(composition);
    ASSERT_NE(nullptr, row) << composition;
    std::set<std::string> types;
    for (uint32_t i = 0; i < row->childCount; ++i)
        if (!skip.count(row->children[i].type)) types.insert(row->children[i].type);
    std::size_t n = 0;
    for (const std::string& t : types) {
        ASSERT_LT(n, kMaxSpied);
        gOriginal[n] = gen::findComponentFactory(t);
        ASSERT_NE(gOriginal[n], nullptr) << t;
        gen::registerComponentFactory(t, creators[n], kTestRank);
        ++n;
    }
}
inline void installSpies(const char* composition, const std::set<std::string>& skip = {}) {
    installSpies(composition, skip, std::make_index_sequence<kMaxSpied>());
}

// Runs a scenario in a child process; it passes when the scenario returns no error text.
inline void runInOwnProcess(std::string (*scenario)()) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            const std::string errors = scenario();
            std::fputs(errors.c_str(), stderr);
            std::_Exit(errors.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A shell command started at construction; its standard output is what text() returns once
// the command has ended.
class BackgroundCommand {
public:
    explicit BackgroundCommand(const std::string& command) {
        thread_ = std::thread([this, command] {
            FILE* p = popen(command.c_str(), "r");
            if (!p) return;
            char buf[256];
            std::size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) received_.append(buf, n);
            pclose(p);
        });
    }
    ~BackgroundCommand() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& text() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    std::thread thread_;
    std::string received_;
};

} // namespace composition_spies
