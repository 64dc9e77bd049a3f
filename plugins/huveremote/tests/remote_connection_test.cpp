// The remote connection plugin as the plugin manager drives it: loaded by its built-in name,
// instantiated with the manager's parameter values, registered with a simulation of fake
// targets and a broker, reached by a loopback client's port-map request, and released.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "huveremote/remote_connection.h"
#include "huveserver/registry.h"
#include "mfw/shuve.h"
#include "mfw/simple_component_registry.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve_simulation.h"

namespace {

using namespace vrtapi;

struct FakeTarget : ::HUVEAllUnsupported {
    HUVEReturn_t addStatus = HUVE_STATUS_OK;
    std::vector<HUVECallbackObj*> callbacks;
    int added = 0, removed = 0, infoAsked = 0;
    std::string own; // the name the target gives itself
    HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t* info) override {
        ++infoAsked;
        setText(info->instanceName, own);
        return HUVE_STATUS_OK;
    }
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override {
        return name && !std::strcmp(name, HUVE::IFNAME()) && minRev == 0 ? this : nullptr;
    }
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* cb, const uint8_t*) override {
        ++added;
        if (addStatus == HUVE_STATUS_OK) callbacks.push_back(cb);
        return addStatus;
    }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj* cb) override {
        ++removed;
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), cb), callbacks.end());
        return HUVE_STATUS_OK;
    }
};

// The simulation's "huveSimulation" component: its targets and its broker.
struct FakeSimulation : HUVESimulation, HUVEBroker {
    std::vector<std::unique_ptr<FakeTarget>> targets;
    std::vector<std::string> names;
    std::vector<uint32_t> starts; // where each list request began
    int missingTarget = -1;       // a target id without a debug interface
    bool offerBroker = true;

    void add(const std::string& name) {
        names.push_back(name);
        targets.push_back(std::make_unique<FakeTarget>());
        targets.back()->own = "top." + name;
    }
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        if (!std::strcmp(name, HUVESimulation::IFNAME())) return static_cast<HUVESimulation*>(this);
        if (!std::strcmp(name, HUVEBroker::IFNAME()) && offerBroker) return static_cast<HUVEBroker*>(this);
        return nullptr;
    }
    void Release(bool) override {}
    void AddCallbackObject(HUVESimulationCallback*) override {}
    void RemoveCallbackObject(HUVESimulationCallback*) override {}
    HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, HUVETargetInfo_t* infos, uint32_t* actual) override {
        starts.push_back(start);
        if (start > 0 && start >= names.size()) {
            *actual = 0;
            return HUVE_STATUS_IllegalArgument;
        }
        uint32_t n = 0;
        for (size_t i = start; i < names.size() && n < desired; ++i, ++n)
            infos[n] = HUVETargetInfo_t(uint32_t(i), ("T" + names[i]).c_str(), names[i].c_str(), "1", "", "Core", 0,
                                        true, 0, "", 0, "");
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVE* GetTarget(uint32_t id) override {
        return id < targets.size() && int(id) != missingTarget ? targets[id].get() : nullptr;
    }
    void Release() override {}
    HUVEReturn_t GetSimulationFactories(uint32_t, uint32_t, HUVESimulationFactory**, uint32_t* actual) override {
        *actual = 0;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t GetSimulationInfos(uint32_t, uint32_t, HUVESimulationInfo_t*, uint32_t* actual) override {
        *actual = 0;
        return HUVE_STATUS_OK;
    }
    HUVESimulation* SelectSimulation(uint32_t, HUVEErrorCallback*, HUVESimulationCallback*) override { return this; }
};

// The plugin manager with the built-in plugin loaded, and the simulation it registers with.
struct Session {
    FakeSimulation sim;
    mfw::SimpleComponentRegistry components;
    CAInterfaceRegistry global{"test"};
    CAInterfaceRegistry rzo{"rzo"}; // what the manager hands every plugin besides the components
    std::unique_ptr<mfw::TracePluginManager> manager{mfw::TracePluginManager::create()};
    std::unique_ptr<TracePluginInstancesManager> instances;
    bool withComponents = true;
    std::string err;

    Session() {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        rzo.registerInterface("SystemTraceInterface1", 0, &rzo);
        components.registerComponent("rzoRegistry", &rzo);
    }
    ~Session() {
        if (instances) instances->releaseInstances();
    }
    // Parameters by short name, as "-C REMOTE_CONNECTION.HUVEServer.<name>=..." sets them.
    bool start(const std::vector<std::pair<std::string, int64_t>>& params) {
        components.registerComponent("huveSimulation", static_cast<HUVESimulation*>(&sim));
        EXPECT_TRUE(manager->loadPlugins("HUVEServer=<<internal><HUVEIPCRemoteConnection>>", ""));
        std::vector<HUVEParameterValue_t> values;
        for (const HUVEParameterInfo_t& p : manager->getPluginParameterInfos()) {
            HUVEParameterValue_t v(p.id, p.dataType, p.defaultValue, p.defaultString);
            for (const auto& kv : params)
                if (getText(p.name) == "REMOTE_CONNECTION.HUVEServer." + kv.first) v.intValue = kv.second;
            values.push_back(v);
        }
        std::vector<RZO::v0::PluginInstance*> created = manager->createInstances(values);
        EXPECT_EQ(created.size(), 1u);
        instances = std::make_unique<TracePluginInstancesManager>(created);
        testing::internal::CaptureStderr();
        const bool ok = instances->RegisterInstances(withComponents ? &global : nullptr);
        err = testing::internal::GetCapturedStderr();
        return ok;
    }
    HUVEIPCRemoteConnection::Plugin* plugin() {
        return static_cast<HUVEIPCRemoteConnection::Plugin*>(instances->instances().at(0));
    }
};

std::vector<std::pair<std::string, int64_t>> ownPort(int32_t range = 20) {
    return {{"enable_remote_huve", 1}, {"port", int64_t(vp_testing::reservedLoopbackPort())}, {"range", range}};
}

std::string frame(const std::vector<uint32_t>& words) {
    std::string b;
    auto put = [&b](uint32_t w) {
        for (int i = 0; i < 4; ++i) b.push_back(char(w >> (8 * i)));
    };
    put(uint32_t(words.size() * 4));
    for (uint32_t w : words) put(w);
    return b;
}

// The answer to a port-map request of the given id, read until the peer has sent it whole.
std::string portMap(int32_t port, uint32_t id) {
    const int fd = vp_testing::connectLoopback(uint32_t(port));
    if (fd < 0) return "refused";
    std::string got;
    char buf[65536];
    auto readFrame = [&](std::string& out) {
        std::string acc;
        for (;;) {
            if (acc.size() >= 4) {
                uint32_t n = 0;
                std::memcpy(&n, acc.data(), 4);
                if (acc.size() >= 4 + n) {
                    out = acc.substr(4, n);
                    return true;
                }
            }
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return false;
            acc.append(buf, size_t(r));
        }
    };
    std::string greeting;
    if (!readFrame(greeting)) got = "no greeting";
    const std::string req = frame({0, id});
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (got.empty() && !readFrame(got)) got = "no answer";
    ::close(fd);
    return got;
}

// The answer to binding a channel by name ("" when none comes within a second).
std::string bind(int32_t port, const std::string& name) {
    const int fd = vp_testing::connectLoopback(uint32_t(port), 1);
    if (fd < 0) return "refused";
    std::string acc;
    char buf[4096];
    auto frame = [&](std::string& out) {
        for (;;) {
            if (acc.size() >= 4) {
                uint32_t n = 0;
                std::memcpy(&n, acc.data(), 4);
                if (acc.size() >= 4 + n) {
                    out = acc.substr(4, n);
                    acc.erase(0, 4 + n);
                    return true;
                }
            }
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return false;
            acc.append(buf, size_t(r));
        }
    };
    std::string greeting, got;
    frame(greeting);
    std::string req = std::string("\x07\0\0\0", 4) + name + '\0';
    req = std::string(1, char(req.size())) + std::string(3, '\0') + req;
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!frame(got)) got.clear();
    ::close(fd);
    return got;
}

TEST(HuveRemotePlugin, FactoryAndInstanceInterfaces) {
    auto& f = HUVEIPCRemoteConnection::PluginFactory::instance();
    uint32_t rev = 99;
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, &rev), &f);
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(f.getNumberOfParameters(), 4u);
    // The plugin's own names for the factory's operations answer as the manager's do.
    EXPECT_EQ(f.GetParameterCount(), 4u);
    EXPECT_STREQ(f.GetType(), f.getType());
    EXPECT_EQ(f.getParameterInfos(nullptr), HUVE_STATUS_IllegalArgument);
    HUVEParameterInfo_t infos[4];
    ASSERT_EQ(f.getParameterInfos(infos), HUVE_STATUS_OK);
    struct Want {
        const char* name;
        uint32_t type;
        int64_t min, max, def;
        const char* text;
    };
    const Want want[4] = {{"enable_remote_huve", HUVE_PARAM_BOOL, 0, 1, 0, ""},
                          {"listen_address", HUVE_PARAM_STRING, 0, 0, 0, "127.0.0.1"},
                          {"port", HUVE_PARAM_INT, 1, 65535, 31627, ""},
                          {"range", HUVE_PARAM_INT, 0, 100, 0, ""}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(infos[i].id, i);
        EXPECT_EQ(getText(infos[i].name), want[i].name);
        EXPECT_EQ(infos[i].dataType, want[i].type) << i;
        EXPECT_EQ(infos[i].minValue, want[i].min) << i;
        EXPECT_EQ(infos[i].maxValue, want[i].max) << i;
        EXPECT_EQ(infos[i].defaultValue, want[i].def) << i;
        EXPECT_EQ(getText(infos[i].defaultString), want[i].text) << i;
        EXPECT_EQ(infos[i].isRunTime, 0u);
    }
    EXPECT_STREQ(f.getType(), "REMOTE_CONNECTION");
    // Later values override earlier ones; unknown ids are ignored; nothing is opened.
    const HUVEParameterValue_t values[] = {HUVEParameterValue_t(2, HUVE_PARAM_INT, 100, ""),
                                           HUVEParameterValue_t(0, HUVE_PARAM_BOOL, 1, ""),
                                           HUVEParameterValue_t(1, HUVE_PARAM_STRING, 0, "0.0.0.0"),
                                           HUVEParameterValue_t(9, HUVE_PARAM_INT, 5, ""),
                                           HUVEParameterValue_t(2, HUVE_PARAM_INT, 0x100000200, "")};
    auto* p = static_cast<HUVEIPCRemoteConnection::Plugin*>(f.instantiate("X.Y", 5, values));
    EXPECT_TRUE(p->remoteEnabled());
    EXPECT_EQ(p->listenAddress(), "0.0.0.0");
    EXPECT_EQ(p->port(), 0x200);
    EXPECT_EQ(p->range(), 0);
    EXPECT_STREQ(p->getName(), "X.Y");
    EXPECT_EQ(p->ObtainInterface("PluginInstance0", 0, nullptr), p);
    EXPECT_EQ(p->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
    EXPECT_FALSE(DefaultRQBRegistry::hasInstance());
    p->release();
}

TEST(HuveRemotePlugin, TargetsComeInBatchesOfAHundred) {
    struct Case {
        uint32_t targets;
        std::vector<uint32_t> starts;
    };
    for (const Case& c : {Case{0, {0}}, Case{3, {0}}, Case{100, {0, 100}}, Case{250, {0, 100, 200}}}) {
        Session run;
        for (uint32_t i = 0; i < c.targets; ++i) run.sim.add("t" + std::to_string(1000 + i));
        ASSERT_TRUE(run.start(ownPort())) << run.err;
        EXPECT_EQ(run.sim.starts, c.starts) << c.targets;
        EXPECT_EQ(run.plugin()->targetCount(), c.targets);
        EXPECT_EQ(DefaultRQBRegistry::instance().servers().size(), c.targets);
        // Each target holds the plugin's silent callback and its request server.
        for (const auto& t : run.sim.targets) EXPECT_EQ(t->callbacks.size(), 2u);
        run.instances->releaseInstances();
        for (const auto& t : run.sim.targets) EXPECT_TRUE(t->callbacks.empty()) << c.targets;
        EXPECT_FALSE(DefaultRQBRegistry::hasInstance());
    }
}

// The request servers follow the byte order of the instance names; a repeated name is one
// target; the port-map lists every target with the port the server listens on.
TEST(HuveRemotePlugin, ServersInNameOrderAndThePortMap) {
    Session run;
    for (const char* n : {"b", "a", "c", "a", "B"}) run.sim.add(n);
    ASSERT_TRUE(run.start(ownPort())) << run.err;
    DefaultRQBRegistry& reg = DefaultRQBRegistry::instance();
    ASSERT_EQ(reg.servers().size(), 4u);
    std::vector<HUVE*> order;
    for (const auto& s : reg.servers()) order.push_back(s->target());
    // "a" is served by the later of its two targets.
    EXPECT_EQ(order, (std::vector<HUVE*>{run.sim.targets[4].get(), run.sim.targets[3].get(),
                                         run.sim.targets[0].get(), run.sim.targets[2].get()}));
    EXPECT_NE(reg.brokerServer(), nullptr);
    const int32_t port = run.plugin()->boundPort();
    ASSERT_GT(port, 0);
    const std::string answer = portMap(port, 1);
    std::string want;
    const std::string portText(reinterpret_cast<const char*>(&port), 4);
    for (const char* n : {"B", "a", "b", "c"}) want += std::string(n) + '\0' + "T" + n + '\0' + portText;
    EXPECT_NE(answer.find(want), std::string::npos);
    EXPECT_EQ(answer.substr(answer.size() - 4), std::string(4, '\0'));
    // A channel bears the listed name only: the plugin asks no target for a name of its own.
    const std::string bound = std::string("\x07\0\0\0\0\0\0\0", 8);
    for (const char* name : {"a", "B"}) EXPECT_EQ(bind(port, name), bound) << name;
    for (const char* name : {"top.a", "top.x"}) EXPECT_EQ(bind(port, name), "") << name;
    for (const auto& t : run.sim.targets) EXPECT_EQ(t->infoAsked, 0);
}

TEST(HuveRemotePlugin, RegistrationFailures) {
    struct Case {
        const char* what;
        std::function<void(Session&)> arrange;
        std::string message;
        bool started;
    };
    const std::vector<Case> cases = {
        {"no component registry", [](Session& r) { r.withComponents = false; }, "cannot get ComponentRegistry interface",
         false},
        {"no broker", [](Session& r) { r.sim.offerBroker = false; }, "cannot get HUVEBroker interface", false},
        {"a target without a debug interface", [](Session& r) { r.sim.missingTarget = 1; },
         "error: failed to get HUVE interface for target 1", false},
        {"a target refusing the callback",
         [](Session& r) { r.sim.targets[2]->addStatus = HUVE_STATUS_GeneralError; },
         "error: failed to set HUVE callback for target 2", false},
        {"a target without callbacks is served",
         [](Session& r) { r.sim.targets[2]->addStatus = HUVE_STATUS_CmdNotSupported; }, "", true},
    };
    for (const Case& c : cases) {
        Session run;
        for (const char* n : {"x", "y", "z"}) run.sim.add(n);
        c.arrange(run);
        const bool ok = run.start(ownPort());
        EXPECT_EQ(ok, c.started) << c.what << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "") << c.what;
        } else {
            EXPECT_EQ(run.err, "Error: REMOTE_CONNECTION.HUVEServer: " + c.message +
                                   "\nRegisterSimulation() call of plugin instance \"REMOTE_CONNECTION.HUVEServer\" "
                                   "returned error HUVE_STATUS_GeneralError.\nError in plugin detected, aborting.\n")
                << c.what;
            EXPECT_EQ(run.plugin()->boundPort(), -1) << c.what;
        }
        run.instances->releaseInstances();
        // Whatever was registered before the failure is withdrawn again.
        for (const auto& t : run.sim.targets) EXPECT_TRUE(t->callbacks.empty()) << c.what;
        EXPECT_FALSE(DefaultRQBRegistry::hasInstance()) << c.what;
    }
}

// Whether this process holds `path` open.
bool heldOpen(const std::string& path) {
    for (const auto& f : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(f.path(), ec) == path) return true;
    }
    return false;
}

// With MFW_ENABLE_HUVE_LOG a target the engine logs nothing for gets the plugin's own logger,
// which the plugin never frees: its log stays open past Release. A later session in the same
// process logs its own target afresh.
TEST(HuveRemotePlugin, ItsOwnLoggersOutliveTheRelease) {
    vp_testing::TempDir dir;
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ::setenv("MFW_ENABLE_HUVE_LOG", "0", 1);
    const std::string log = dir.file("HUVElog-x-" + std::to_string(::getpid()) + ".xml");
    // The first session stays in place while the second runs: each has a target of its own.
    Session sessions[2];
    for (Session& run : sessions) {
        const int round = int(&run - sessions);
        run.sim.add("x");
        ASSERT_TRUE(run.start(ownPort())) << run.err;
        EXPECT_GT(run.sim.targets[0]->added, 0) << round; // through this session's own logger
        EXPECT_TRUE(heldOpen(log)) << round;
        run.instances->releaseInstances();
        EXPECT_EQ(run.sim.targets[0]->removed, run.sim.targets[0]->added) << round;
        EXPECT_TRUE(heldOpen(log)) << round;
    }
    const vp_testing::ChildResult lint = vp_testing::runChild("/usr/bin/xmllint", {"--noout", log});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    ::unsetenv("MFW_ENABLE_HUVE_LOG");
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

// Another listen address than loopback is the user's choice, with the platform's warning.
// Another listen address than loopback is the user's choice, with the platform's warning, and
// host paths its clients name pass the debug server's rule. (Tests listen on loopback only: an
// address this host does not serve shows both without a listener beyond it.)
TEST(HuveRemotePlugin, AnotherListenAddressIsTakenAsAskedWithOnlyTheFailureReported) {
    Session run;
    run.sim.add("x");
    ASSERT_TRUE(run.start(ownPort())) << run.err;
    EXPECT_EQ(run.err, "");
    for (const auto& s : DefaultRQBRegistry::instance().servers()) EXPECT_FALSE(s->refusesHostPath("/etc/passwd"));
    run.instances->releaseInstances();
    run.instances.reset();

    const HUVEParameterValue_t values[] = {HUVEParameterValue_t(0, HUVE_PARAM_BOOL, 1, ""),
                                           HUVEParameterValue_t(1, HUVE_PARAM_STRING, 0, "192.0.2.7"),
                                           HUVEParameterValue_t(2, HUVE_PARAM_INT, vp_testing::reservedLoopbackPort(), ""),
                                           HUVEParameterValue_t(3, HUVE_PARAM_INT, 20, "")};
    auto* p = static_cast<HUVEIPCRemoteConnection::Plugin*>(
        HUVEIPCRemoteConnection::PluginFactory::instance().instantiate("REMOTE_CONNECTION.HUVEServer", 4, values));
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->RegisterSimulation(&run.global), HUVE_STATUS_GeneralError);
    const std::string err = testing::internal::GetCapturedStderr();
    // The address was asked for: the only plugin line is the failure's.
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    const std::string error = "Error: REMOTE_CONNECTION.HUVEServer: failed to bind to specified port (";
    ASSERT_NE(err.find(error), std::string::npos) << err;
    EXPECT_EQ(err.find("REMOTE_CONNECTION.HUVEServer"), err.find(error) + 7) << err;
    ASSERT_EQ(DefaultRQBRegistry::instance().servers().size(), 1u);
    for (const auto& s : DefaultRQBRegistry::instance().servers()) EXPECT_TRUE(s->refusesHostPath("/etc/passwd"));
    p->release();
    EXPECT_TRUE(run.sim.targets[0]->callbacks.empty());
}

// Without remote access: the first free port of 7000-7063 on "localhost", which the listener
// binds as 127.0.0.1. (Under the lock that every run on the default range takes.)
TEST(HuveRemotePlugin, WithoutRemoteAccessItListensOnLocalhost) {
    const int lock = ::open("/tmp/vp-huve-default-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX);
    {
        Session run;
        run.sim.add("x");
        ASSERT_TRUE(run.start({})) << run.err;
        const int32_t port = run.plugin()->boundPort();
        EXPECT_GE(port, 7000);
        EXPECT_LE(port, 7063);
        EXPECT_EQ(ConnServer::getInstance().listenAddress(), "localhost");
        EXPECT_NE(portMap(port, 1).find(std::string("x") + '\0'), std::string::npos); // reached on 127.0.0.1
    }
    ::close(lock);
}

TEST(HuveRemotePlugin, SilentCallbackAndWrapperHost) {
    HUVEIPCRemoteConnection::HUVECallback cb;
    uint32_t rev = 7;
    EXPECT_EQ(cb.ObtainInterface("vrtapi.HUVECallbackObj2", 0, &rev), &cb);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(cb.ObtainInterface("vrtapi.HUVECallbackObj2", 1, &rev), nullptr);
    EXPECT_EQ(cb.ObtainInterface("vrtapi.HUVECallbackObj", 0, &rev), nullptr);
    uint32_t actual = 9;
    char buf[8] = "keep";
    cb.appliInput(0, 8, &actual, buf);
    EXPECT_EQ(actual, 0u);
    EXPECT_STREQ(buf, "keep");

    HUVEIPCRemoteConnection::HostInterface host;
    host.storeTargetInfo(HUVETargetInfo_t(4, "Core", "top.cpu", "2", "d", "Core", 1, true, 0, "", 0, ""));
    host.storeTargetInfo(HUVETargetInfo_t(5, "Core", "top.cpu", "3", "d", "Core", 1, true, 0, "", 0, ""));
    EXPECT_EQ(host.targetCount(), 1u);
    HUVETargetInfo_t known;
    host.lookupTargetInfo("X", "top.cpu", known);
    EXPECT_EQ(known.id, 5u);
    EXPECT_EQ(getText(known.version), "3");
    HUVETargetInfo_t unknown;
    unknown.id = 77;
    host.lookupTargetInfo("Type", std::string(1500, 'n'), unknown);
    EXPECT_EQ(getText(unknown.targetName), "Type");
    EXPECT_EQ(getText(unknown.instanceName), std::string(1023, 'n'));
    EXPECT_EQ(unknown.id, 77u);
}

// Console input nobody remote supplies: one line of standard input, in a child process whose
// input the test gives.
TEST(HuveRemotePlugin, WrapperReadsALineOfStandardInput) {
    if (std::getenv("VP_WRAPPER_INPUT_CHILD")) {
        HUVEIPCRemoteConnection::HUVEWrapperHostInterface w(nullptr);
        for (uint32_t count : {100u, 100u, 4u, 100u}) {
            char buf[100];
            std::memset(buf, 'x', sizeof buf);
            uint32_t actual = 99;
            w.readInput(0, count, &actual, buf);
            std::printf("%u:%s|", actual, std::string(buf, strnlen(buf, count)).c_str());
        }
        uint32_t actual = 99;
        char one[4] = "abc";
        w.readInput(1, 4, &actual, one);
        std::printf("s1:%u:%s\n", actual, one);
        std::fflush(stdout);
        std::exit(0);
    }
    vp_testing::ChildOptions o;
    o.setEnv["VP_WRAPPER_INPUT_CHILD"] = "1";
    o.stdinText = "abc\n\nlonger\n";
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/proc/self/exe", {"--gtest_filter=HuveRemotePlugin.WrapperReadsALineOfStandardInput"}, o);
    EXPECT_NE(r.out.find("4:abc\n|1:\n|3:lon|4:ger\n|s1:0:abc\n"), std::string::npos) << r.out;
}

} // namespace
