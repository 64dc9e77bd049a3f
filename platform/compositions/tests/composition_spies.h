// Shared by the composition tests: spies that record the parameter map every child of a
// composition is built with, scenarios run in a process of their own, and a client command run
// in the background.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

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
#include "mfw/connector.h"
#include "mfw/factory.h"
#include "mfw/port.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"
#include "vp_testing/forwarding_factory.h"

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

// A remap request offered straight to a mapper's controller.
struct Request : pv::RemapRequest {
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

// A test master on a composition's (or a child's) bus port.
struct PortMaster {
    explicit PortMaster(mfw::Port& target, bool nonSecure = false)
        : master(new pv::BusMaster("test:master", simulation().context())) {
        master->pvbus_m.connectTo(target);
        gen.reset(master->control.createTransactionGenerator());
        gen->setNonSecure(nonSecure);
    }
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<pv::TransactionGenerator> gen;
};

// A slave on an outgoing bus port that records the addresses it sees (reads give 0).
struct Exit {
    explicit Exit(mfw::Port& from) : slave(pv::BusSlave::create("test.exit", nullptr, ~uint64_t(0), 4)) {
        slave->device->read.bindFunction([this](pv::ReadTransaction tx) {
            seen.push_back(tx.getAddress());
            gen::setData32(tx, 0);
            return pv::Tx_Result::OK;
        });
        slave->device->write.bindFunction([this](pv::WriteTransaction tx) {
            seen.push_back(tx.getAddress());
            return pv::Tx_Result::OK;
        });
        from.connectTo(slave->pvbus_s);
    }
    std::unique_ptr<pv::BusSlave> slave;
    std::vector<uint64_t> seen;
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
class SpyFactory : public vp_testing::ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* c, const mfw::Params& p) override {
        received()[name] = p;
        return ForwardingFactory::instantiate(name, c, p);
    }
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

// Run as a death-test body: opens the broken core library `path` first (null: none is opened,
// so the loader finds none), builds `type` as `instance` with spies on its children's factories
// and ends the process: 7 with "thrown: <text>; children built: <n>" on stderr when the
// construction throws, 0 when it succeeds, 3 when the library cannot be opened.
[[noreturn]] inline void buildWithBrokenCoreLibrary(const char* path, const char* type, const char* instance) {
    if (path && !dlopen(path, RTLD_NOW | RTLD_LOCAL)) std::_Exit(3);
    Quorvel_Top_NMS::registerPlatformFactories();
    vp_outside::TestSimulation sim;
    installSpies(type);
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    try {
        delete f->instantiate(instance, sim.context(), {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thrown: %s; children built: %zu", e.what(), received().size());
        std::_Exit(7);
    }
    std::_Exit(0);
}

// What a test captured from stdout, less the terminals' "Listening for serial connection on port"
// lines: their own threads print them whenever they find a free port, so one may land in any capture.
inline std::string withoutPortLines(const std::string& out) {
    std::string kept;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.substr(at, end - at).find(": Listening for serial connection on port ") == std::string::npos)
            kept.append(out, at, end - at);
        at = end;
    }
    return kept;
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

// A python3 client of a terminal's TCP port: what arrives up to the first line end, from "from"
// on (the telnet negotiation before it is dropped).
class TcpClient {
public:
    explicit TcpClient(uint32_t port)
        : command_("python3 -c 'import socket,sys\n"
                   "s=socket.create_connection((\"127.0.0.1\"," + std::to_string(port) + "),10)\n"
                   "s.settimeout(10)\nd=b\"\"\n"
                   "while not d.endswith(" + std::string("b\"") + "\\n\"):\n"
                   "  c=s.recv(256)\n  if not c: break\n  d+=c\n"
                   "sys.stdout.write(d[d.find(b\"from\"):].decode())'") {}
    std::string line() { return command_.text(); }

private:
    BackgroundCommand command_;
};

// How the wiring joined a mapper child's "control" to the composition's own port for it: the
// mapper's port is the end that connects, so each of its behaviours links out to the partner's
// namesake (behaviours the partner lacks stay unlinked) and nothing links in. Empty when so,
// else the first behaviour that differs.
inline std::string mapperControlWiring(mfw::ComponentBase* mapper, const mfw::Port& partner) {
    if (!mapper) return "no such mapper";
    const mfw::Port* control = mapper->lookupPort("control");
    if (!control) return mapper->getName() + " has no control port";
    for (const auto& b : control->behaviors()) {
        const std::string name(b.first.view());
        const mfw::DirectedConnectorBase* d = b.second->asDirectedConnector();
        const mfw::Connectable* other = partner.findBehavior(name);
        const std::size_t expected = other ? 1 : 0;
        if (!d) return name + " is not directed";
        if (!d->incoming().empty()) return name + ": linked in from " + d->incoming().front()->getHierarchicalName();
        if (d->outgoing().size() != expected)
            return name + ": " + std::to_string(d->outgoing().size()) + " links out, not " + std::to_string(expected);
        if (other && d->outgoing().front() != other->asDirectedConnector())
            return name + ": linked out to " + d->outgoing().front()->getHierarchicalName();
    }
    return "";
}

// A composition's debug view holds only "ETFR", in a pseudo-register group, with side effects.
inline void expectOnlyFeaturesRegister(vrtapi::HUVE* huve) {
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 4, &n, groups));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("ExtendedTargetFeatureRegisterGroup", groups[0].name);
    EXPECT_EQ(1, groups[0].isPseudo);
    vrtapi::HUVERegInfo_t etfr[1];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(groups[0].groupID, 0, 1, &n, etfr));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("ETFR", etfr[0].name);
    EXPECT_EQ(1, etfr[0].hasSideEffects);
    EXPECT_EQ(uint32_t(vrtapi::HUVE_REGTYPE_STRING), etfr[0].display);
}

} // namespace composition_spies
