// A model's events reach a debugger over TCP: a python3 socket client subscribes with a
// synchronous stream, answers the callback the model waits for, and its stream goes when it
// leaves.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/tcp_server.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace oniv;
using namespace oniv::r0master;

TEST(InstanceOverTcp, ASynchronousCallbackIsAnsweredByAPythonClient) {
    OnivGlobalInstance gi;
    EnabledStreamSet enabled;
    OnivInstance model(&gi, "component.top.m", OnivInstance::THROW_ON_ERROR);
    EventSourceInfo& s = model.getServices().event().addEventSource("S");
    s.addField("A", "uint", 8, "");
    s.createDelegate = [&](std::unique_ptr<EventStream>& out, const EventSourceInfo&, const std::vector<std::string>&) {
        out.reset(new OnivEventStream(enabled));
        return int32_t(E_ok);
    };
    std::atomic<bool> go{false};
    model.decoder().registerFunction("test_go", [&](OnivReceivedRequest&) { go = true; },
                                     "{\"description\":\"The client is ready.\"}", "Test");
    impl::OnivTcpServer server(&gi);
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    std::string out;
    std::thread client([&] {
        out = runCommand("timeout 20 /usr/bin/python3 " VP_EVENT_PEER " " + std::to_string(server.port()) + " " +
                         std::to_string(model.getInstId()) + " 2>&1");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!go && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(go.load());
    // The event waits for the client's answer.
    emitEventBeginAll(enabled, 7, ~uint64_t(0));
    for (size_t i = 0; i < enabled.size(); ++i) enabled[i]->addFieldU64("A", 5);
    emitEventEndAll(enabled);
    client.join();
    EXPECT_NE(out.find("created {\"id\": "), std::string::npos) << out;
    EXPECT_NE(out.find("\"result\": 0}"), std::string::npos) << out;
    EXPECT_NE(out.find("callback {\"esId\": 0, \"fields\": {\"A\": 5}, \"syncEc\": true}"), std::string::npos) << out;
    EXPECT_NE(out.find("left"), std::string::npos) << out;
    // Its stream goes with it once the server has seen the connection close.
    OnivInstanceEvent& events = model.getServices().event();
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events.getEventStream(0) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events.getEventStream(0), nullptr);
    EXPECT_TRUE(gi.listInstances("client").empty());
}

// A connection is a channel of the global instance from its accept on, before any handshake, and
// one that fails its handshake gives its channel back.
TEST(InstanceOverTcp, AConnectionIsAChannelFromItsAcceptOn) {
    OnivGlobalInstance gi;
    impl::OnivTcpServer server(&gi);
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    auto channels = [&] {
        std::vector<uint64_t> ids;
        for (uint64_t id = 0; id < 64; ++id)
            if (gi.hasChannel(id)) ids.push_back(id);
        return ids;
    };
    const std::vector<uint64_t> before = channels();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Bounds that only catch a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server.connectionCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(channels().size(), before.size() + 1);
    const std::string refused = "BREW / OnivRpc/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, refused.data(), refused.size(), MSG_NOSIGNAL), ssize_t(refused.size()));
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    while (channels() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(channels(), before);
}
