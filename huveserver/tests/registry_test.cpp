// The component-debug registry as the plugin drives it: targets in, server started on a
// loopback port, clients bound through the connection server, shut-down notices, stop.
#include "huveserver/registry.h"
#include "mfw/shuve.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vrtapi;

struct Target : ::HUVEAllUnsupported {
    std::vector<HUVECallbackObj*> callbacks;
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* cb, const uint8_t*) override {
        callbacks.push_back(cb);
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj* cb) override {
        for (auto it = callbacks.begin(); it != callbacks.end(); ++it)
            if (*it == cb) {
                callbacks.erase(it);
                break;
            }
        return HUVE_STATUS_OK;
    }
};

struct Wrapper : HUVEWrapperHostInterface {
    explicit Wrapper(HUVE* t) : target(t) {}
    HUVE* target;
    IRequestServer* server = nullptr;
    std::vector<std::string> texts;
    std::atomic<int> released{0};
    void attachServer(IRequestServer* s) override { server = s; }
    HUVE* getDebugInterface() override { return target; }
    HUVEReturn_t xfaceAddRef(uint16_t* v) override {
        *v = 5; // the host's own count goes back to the client
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t xfaceRelease(uint16_t*) override { return HUVE_STATUS_OK; }
    void clientReleased() override { ++released; }
    void setProtocolVersion(uint32_t) override {}
    HUVEReturn_t setApplication(const char*) override { return HUVE_STATUS_OK; }
    void postText(const std::string& t) override { texts.push_back(t); }
    void readInput(uint32_t, uint32_t, uint32_t* a, char*) override { *a = 0; }
};

struct Host : HUVEHostInterface {
    std::atomic<int> forwarded{0};
    std::mutex m;
    std::vector<bool> shutdowns;
    std::vector<bool> shutdownsSeen() {
        std::lock_guard<std::mutex> g(m);
        return shutdowns;
    }
    void simulationSelected() override {}
    void shutdownRequested(bool f) override {
        std::lock_guard<std::mutex> g(m);
        shutdowns.push_back(f);
    }
    void forwardRequest(IRequestServer& s, const RequestPacket& r) override {
        ++forwarded;
        s.handleRequest(r);
    }
    void lookupTargetInfo(const std::string& type, const std::string& id, HUVETargetInfo_t& info) override {
        setText(info.targetName, type);
        setText(info.instanceName, id);
    }
};

std::string words(std::initializer_list<uint32_t> ws) {
    std::string b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(char(w >> (8 * i)));
    return b;
}

// A client of the server: frames in and out.
struct Client {
    int fd;
    std::string acc;
    explicit Client(int32_t port) : fd(vp_testing::connectLoopback(uint32_t(port))) {}
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& payload) {
        const std::string f = words({uint32_t(payload.size())}) + payload;
        (void)!::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    std::string recv() {
        char buf[65536];
        for (;;) {
            if (acc.size() >= 4) {
                uint32_t n = 0;
                std::memcpy(&n, acc.data(), 4);
                if (acc.size() >= 4 + n) {
                    std::string out = acc.substr(4, n);
                    acc.erase(0, 4 + n);
                    return out;
                }
            }
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return "closed";
            acc.append(buf, size_t(r));
        }
    }
};

int32_t firstPort() { return int32_t(vp_testing::reservedLoopbackPort()); }

struct Registered {
    Target ta, tb, tc;
    Wrapper a{&ta}, b{&tb}, c{&tc};
    Host host;
    DefaultRQBRegistry& reg = DefaultRQBRegistry::instance();
    Registered() {
        reg.SetHostInterface(&host);
        reg.AddTarget("top.b", &b, "Core");
        reg.AddTarget("top.a", &a, "Core");
        reg.AddTarget("top.c", &c, "Cache");
    }
    ~Registered() { DefaultRQBRegistry::destroyInstance(); }
};

// The server port and the port-map server belong to the process: a start that fails in a later
// registry leaves the port of the last start that listened.
TEST(HuveRegistry, TheServerPortAndThePortMapServerOutliveTheRegistry) {
    EXPECT_EQ(DefaultRQBRegistry::serverPort(), -1);
    EXPECT_EQ(DefaultRQBRegistry::portmapServer(), nullptr);
    int32_t port = -1;
    HUVEConnServer* first = nullptr;
    {
        Registered r;
        port = r.reg.StartServer("127.0.0.1", firstPort(), firstPort() + 20);
        ASSERT_GT(port, 0);
        first = DefaultRQBRegistry::portmapServer();
        ASSERT_NE(first, nullptr);
        r.reg.StopServer();
        EXPECT_EQ(DefaultRQBRegistry::portmapServer(), first);
        ASSERT_NE(DefaultRQBRegistry::portmap(), nullptr);
        EXPECT_EQ(DefaultRQBRegistry::portmap()->instances().size(), 3u);
    }
    EXPECT_EQ(DefaultRQBRegistry::serverPort(), port);
    EXPECT_EQ(DefaultRQBRegistry::portmapServer(), first);
    Registered again;
    EXPECT_EQ(again.reg.StartServer("127.0.0.1", 47011, 47010), -1); // no port in an empty range
    EXPECT_EQ(DefaultRQBRegistry::serverPort(), port);
    // This start published a port-map server of its own, with this registry's entries.
    EXPECT_NE(DefaultRQBRegistry::portmapServer(), first);
    EXPECT_EQ(DefaultRQBRegistry::portmap()->instances().size(), 3u);
}

TEST(HuveRegistry, StartsServesAndStops) {
    Registered r;
    EXPECT_EQ(r.reg.GetTargetInterface("top.a"), &r.ta);
    EXPECT_EQ(r.reg.GetTargetInterface("nobody"), nullptr);
    const int32_t port = r.reg.StartServer("127.0.0.1", firstPort(), firstPort() + 20);
    ASSERT_GT(port, 0);
    EXPECT_EQ(r.reg.serverPort(), port);
    // Servers and wrappers in the byte order of the instance names; no broker, no broker server.
    ASSERT_EQ(r.reg.servers().size(), 3u);
    EXPECT_EQ(r.reg.GetWrappers(), (std::vector<HUVEWrapperHostInterface*>{&r.a, &r.b, &r.c}));
    EXPECT_EQ(r.a.server, r.reg.servers()[0].get());
    EXPECT_EQ(r.reg.brokerServer(), nullptr);
    EXPECT_EQ(r.reg.callSender()->timeout(), 5000);
    for (const PortmapInstance& e : r.reg.portmap()->instances()) EXPECT_EQ(e.port, std::to_string(port)) << e.id;
    EXPECT_EQ(r.ta.callbacks.size(), 1u);

    // Nobody is let in before the connections are accepted; then a bound client's requests
    // pass the host side and the wrapper answers reference counts.
    r.reg.AcceptConnections();
    Client cl(port);
    ASSERT_GE(cl.fd, 0);
    EXPECT_EQ(cl.recv().size(), 8u); // the greeting
    cl.send(words({7}) + std::string("top.b") + '\0');
    EXPECT_EQ(cl.recv(), words({7, 0}));
    cl.send(words({0, 0}));
    EXPECT_EQ(cl.recv(), words({0, 0}).append("\x05\0\0\0\0\0", 6));
    cl.send(words({0, 1}) + std::string("\x02\0", 2));
    EXPECT_EQ(cl.recv(), words({0, 1}).append("\x02\0\0\0\0\0", 6));
    cl.send(words({0, 4}) + std::string(14, '\1')); // every callback, 2.0's fourteen flags
    EXPECT_EQ(cl.recv(), words({0, 4, 0}));
    Client broker(port);
    broker.recv();
    broker.send(words({7}) + std::string("_BROKER_CHANNEL_") + '\0');
    EXPECT_EQ(r.host.forwarded, 3);
    EXPECT_EQ(r.b.released, 1);

    // The end: every client hears of the kill and is let go; the targets keep nothing.
    r.reg.NotifySimulationShutdown();
    r.reg.KillInterfaces(nullptr);
    r.reg.CloseConnections();
    EXPECT_EQ(cl.recv(), words({1, 8})); // the kill, as the only callback
    EXPECT_EQ(cl.recv(), "closed");
    r.reg.StopServer();
    for (Target* t : {&r.ta, &r.tb, &r.tc}) EXPECT_TRUE(t->callbacks.empty());
    EXPECT_TRUE(r.reg.servers().empty());
    EXPECT_EQ(r.reg.GetTargetName("top.c"), "Cache"); // the maps keep their entries
}

TEST(HuveRegistry, BrokerChannelAndShutdown) {
    struct Simulation : HUVESimulation {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void Release(bool) override {}
        void AddCallbackObject(HUVESimulationCallback*) override {}
        void RemoveCallbackObject(HUVESimulationCallback*) override {}
        HUVEReturn_t GetTargetInfos(uint32_t, uint32_t, HUVETargetInfo_t*, uint32_t* a) override {
            *a = 0;
            return HUVE_STATUS_OK;
        }
        HUVE* GetTarget(uint32_t) override { return nullptr; }
    } simulation;
    struct Factory : HUVESimulationFactory {
        Simulation* made = nullptr;
        std::vector<uint32_t> instantiated; // the parameter ids of each instantiation
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        const char* GetName() override { return "fab"; }
        const char* GetDescription() override { return "made here"; }
        HUVEReturn_t GetParameterInfos(uint32_t start, uint32_t desired, HUVEParameterInfo_t*, uint32_t* a) override {
            *a = start == 0 && desired > 0 ? 1 : 0;
            return HUVE_STATUS_OK;
        }
        HUVESimulation* Instantiate(const HUVEParameterValue_t* values, HUVEErrorCallback*, HUVESimulationCallback*,
                                    const uint8_t*) override {
            for (const HUVEParameterValue_t* v = values;; ++v) {
                instantiated.push_back(v->parameterID);
                if (v->parameterID == 0xFFFFFFFFu) break;
            }
            return made;
        }
    } factory;
    factory.made = &simulation;
    struct Broker : HUVEBroker {
        HUVESimulationFactory* factory = nullptr;
        std::vector<uint32_t> starts;
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void Release() override {}
        // The one factory, then a failure past it.
        HUVEReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, HUVESimulationFactory** f,
                                            uint32_t* a) override {
            starts.push_back(start);
            *a = 0;
            if (start != 0 || desired == 0) return HUVE_STATUS_IllegalArgument;
            f[0] = factory;
            *a = 1;
            return HUVE_STATUS_OK;
        }
        HUVEReturn_t GetSimulationInfos(uint32_t, uint32_t, HUVESimulationInfo_t*, uint32_t* a) override {
            *a = 0;
            return HUVE_STATUS_OK;
        }
        HUVESimulation* SelectSimulation(uint32_t, HUVEErrorCallback*, HUVESimulationCallback*) override {
            return nullptr;
        }
    } broker;
    broker.factory = &factory;
    Registered r;
    r.reg.SetBroker(&broker);
    const int32_t port = r.reg.StartServer("localhost", firstPort(), firstPort() + 20);
    ASSERT_GT(port, 0);
    ASSERT_NE(r.reg.brokerServer(), nullptr);
    EXPECT_EQ(r.reg.brokerServer()->broker(), &broker);
    r.reg.AcceptConnections();
    // An unbound channel hears of the broker's factories, asked of the broker itself.
    {
        Client fc(port);
        fc.recv();
        fc.send(words({0, 9}));
        const std::string feature = "SUPPORTS_HUVE20_FACTORY";
        EXPECT_EQ(fc.recv(), words({0, 9, uint32_t(feature.size() + 1)}) + feature + '\0');
        fc.send(words({0, 11}));
        const uint64_t handle = uint64_t(reinterpret_cast<uintptr_t>(static_cast<HUVESimulationFactory*>(&factory)));
        EXPECT_EQ(fc.recv(), words({0, 11, uint32_t(handle), uint32_t(handle >> 32), 4}) + "fab" + '\0' +
                                 words({10}) + "made here" + '\0' + std::string(8, '\0'));
        EXPECT_EQ(broker.starts, (std::vector<uint32_t>{0}));
    }
    Client cl(port);
    cl.recv();
    cl.send(words({7}) + std::string("_BROKER_CHANNEL_") + '\0');
    EXPECT_EQ(cl.recv(), words({7, 0}));
    cl.send(words({0, 161, 1}));
    // Requests are served in order: the answer to the next one means the shut-down was served.
    cl.send(words({0, 164, 0, 0, 10}));
    EXPECT_EQ(cl.recv().substr(0, 12), words({0, 164, HUVE_STATUS_GeneralError}));
    // A port-map client's shut-down request reaches the host too, with false.
    Client pm(port);
    pm.recv();
    pm.send(words({0, 5}));
    EXPECT_EQ(pm.recv(), words({0, 5, 0}));
    EXPECT_EQ(r.host.shutdownsSeen(), (std::vector<bool>{true, false}));
    // The factory the listing handed out serves its calls; any other handle names none.
    {
        Client bc(port);
        bc.recv();
        bc.send(words({7}) + std::string("_BROKER_CHANNEL_") + '\0');
        EXPECT_EQ(bc.recv(), words({7, 0}));
        const std::string version = std::string("ZOBI_VERSION 2.1") + '\0';
        bc.send(words({0, 6, uint32_t(version.size())}) + version + words({64}));
        bc.recv();
        const uint64_t handle = uint64_t(reinterpret_cast<uintptr_t>(static_cast<HUVESimulationFactory*>(&factory)));
        const uint64_t other = handle + 8;
        auto u64 = [](uint64_t v) { return words({uint32_t(v), uint32_t(v >> 32)}); };
        bc.send(words({0, 170}) + u64(other) + words({0, 4}));
        EXPECT_EQ(bc.recv(), words({0, 170, HUVE_STATUS_GeneralError, 0}));
        bc.send(words({0, 170}) + u64(handle) + words({0, 4}));
        EXPECT_EQ(bc.recv(), words({0, 170, HUVE_STATUS_OK, 1})); // no records before 6.0
        const std::string callbacks = u64(0xE1) + u64(0x51) + std::string(3, '\1');
        bc.send(words({0, 171}) + u64(other) + callbacks);
        EXPECT_EQ(bc.recv(), words({0, 171}) + u64(0));
        for (int i = 0; i < 2; ++i) {
            bc.send(words({0, 171}) + u64(handle) + callbacks);
            EXPECT_EQ(bc.recv(), words({0, 171}) + u64(1));
        }
        EXPECT_EQ(factory.instantiated, (std::vector<uint32_t>{0xFFFFFFFFu})); // once, the terminator alone
        bc.send(words({0, 164}) + u64(0) + words({0, 10}));
        EXPECT_EQ(bc.recv(), words({0, 164, HUVE_STATUS_OK, 0}));
    }
    r.reg.CloseConnections();
    r.reg.StopServer();
}

// A null factory in a full batch is skipped and the listing goes on: the next batch starts at
// the broker's count, not at the number of factories written.
TEST(HuveRegistry, FactoryListingPagesByTheBrokersCount) {
    struct Factory : HUVESimulationFactory {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        const char* GetName() override { return "fab"; }
        const char* GetDescription() override { return "made here"; }
        HUVEReturn_t GetParameterInfos(uint32_t, uint32_t, HUVEParameterInfo_t*, uint32_t* actual) override {
            *actual = 0;
            return HUVE_STATUS_OK;
        }
        HUVESimulation* Instantiate(const HUVEParameterValue_t*, HUVEErrorCallback*, HUVESimulationCallback*,
                                    const uint8_t[3]) override {
            return nullptr;
        }
    } factory;
    // 150 places, the sixth of them null.
    struct Broker : HUVEBroker {
        HUVESimulationFactory* factory = nullptr;
        std::vector<uint32_t> starts;
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void Release() override {}
        HUVEReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, HUVESimulationFactory** f,
                                            uint32_t* a) override {
            starts.push_back(start);
            *a = 0;
            for (uint32_t i = start; i < 150 && *a < desired; ++i) f[(*a)++] = i == 5 ? nullptr : factory;
            return HUVE_STATUS_OK;
        }
        HUVEReturn_t GetSimulationInfos(uint32_t, uint32_t, HUVESimulationInfo_t*, uint32_t* a) override {
            *a = 0;
            return HUVE_STATUS_OK;
        }
        HUVESimulation* SelectSimulation(uint32_t, HUVEErrorCallback*, HUVESimulationCallback*) override {
            return nullptr;
        }
    } broker;
    broker.factory = &factory;
    Registered r;
    r.reg.SetBroker(&broker);
    const int32_t port = r.reg.StartServer("localhost", firstPort(), firstPort() + 20);
    ASSERT_GT(port, 0);
    r.reg.AcceptConnections();
    {
        Client fc(port);
        fc.recv();
        fc.send(words({0, 11}));
        const uint64_t handle = uint64_t(reinterpret_cast<uintptr_t>(static_cast<HUVESimulationFactory*>(&factory)));
        const std::string one = words({uint32_t(handle), uint32_t(handle >> 32), 4}) + "fab" + '\0' + words({10}) +
                                "made here" + '\0';
        std::string expected = words({0, 11});
        for (int i = 0; i < 149; ++i) expected += one;
        EXPECT_EQ(fc.recv(), expected + std::string(8, '\0'));
        EXPECT_EQ(broker.starts, (std::vector<uint32_t>{0, 100}));
    }
    r.reg.CloseConnections();
    r.reg.StopServer();
}

// The switches read from the environment at construction and at the start.
TEST(HuveRegistry, EnvironmentSwitches) {
    struct Case {
        const char* debug;     // RQBSERVER_DEBUG, null for unset
        const char* printPort; // SERVER_HUVE_PRINT_PORT
        const char* timeout;   // SERVER_HUVE_TIMEOUT
        bool banner, portLine;
        int32_t wantTimeout;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, false, 5000},
        {"0x10", nullptr, "250", true, true, 250},
        {"0", "0", nullptr, false, true, 5000},
    };
    for (const Case& c : cases) {
        for (auto kv : {std::make_pair("RQBSERVER_DEBUG", c.debug), std::make_pair("SERVER_HUVE_PRINT_PORT", c.printPort),
                        std::make_pair("SERVER_HUVE_TIMEOUT", c.timeout)}) {
            if (kv.second)
                ::setenv(kv.first, kv.second, 1);
            else
                ::unsetenv(kv.first);
        }
        testing::internal::CaptureStdout();
        int32_t port = 0, timeout = 0;
        {
            Registered r;
            port = r.reg.StartServer("127.0.0.1", firstPort(), firstPort() + 20);
            timeout = r.reg.callSender()->timeout();
            r.reg.StopServer();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("HUVEServer: TCP-only-version p0\n") != std::string::npos, c.banner) << out;
        EXPECT_EQ(out.find("HUVE server started listening to port " + std::to_string(port) + "\n") != std::string::npos,
                  c.portLine)
            << out;
        EXPECT_EQ(timeout, c.wantTimeout);
    }
}

// This process writes no port-map file, so stopping removes none.
TEST(HuveRegistry, StopLeavesPortMapFilesAlone) {
    vp_testing::TempDir dir;
    dir.write("target.xml", "<x/>");
    ::setenv("VANTRIXPATH", dir.path().c_str(), 1);
    {
        Registered r;
        ASSERT_GT(r.reg.StartServer("127.0.0.1", firstPort(), firstPort() + 20), 0);
        r.reg.StopServer();
    }
    ::unsetenv("VANTRIXPATH");
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("target.xml")), "<x/>");
}

TEST(HuveRegistry, OutputText) {
    Registered r;
    r.reg.OutputText("nobody", nullptr); // no servers yet: nothing
    ASSERT_GT(r.reg.StartServer("127.0.0.1", firstPort(), firstPort() + 20), 0);
    r.reg.OutputText("to b", r.reg.servers()[1].get());
    EXPECT_EQ(r.b.texts, std::vector<std::string>{"to b"});
    HUVEServer stranger;
    testing::internal::CaptureStdout();
    r.reg.OutputText("lost", &stranger);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "HUVEServer: wrapper not found\n");
    EXPECT_EQ(r.a.texts, std::vector<std::string>{"lost"});
    r.reg.StopServer();
}

} // namespace
