// The debug and execution-control protocols' connectors, seen from outside.
#include <gtest/gtest.h>

#include <memory>

#include "exec_fixture.h"
#include "mfw/huve_protocols.h"

using namespace vrtapi;
using namespace fixture;

namespace {

// The two methods return different values, 6 and 7, and log their name and argument, so a test can
// tell which ran, in what order, and whose result came back.
struct Impl {
    HUVEReturn_t first(uint32_t id) {
        calls.push_back("first:" + std::to_string(id));
        return 6;
    }
    HUVEReturn_t second(uint32_t id) {
        calls.push_back("second:" + std::to_string(id));
        return 7;
    }
    std::vector<std::string> calls;
};

TEST(DebugConnectors, UnboundBehaviourReportsAndAnswersZero) {
    mfw::UserHUVEImplementationProtocol port;
    EXPECT_TRUE(port.HUVEBptClear.isUnbound());
    testing::internal::CaptureStderr();
    // Standard output is captured and dropped; the check concerns standard error, where the report
    // must be the first thing written.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, port.HUVEBptClear(3));
    // A behaviour that returns a pointer answers null when unbound, as the integer one answers 0.
    EXPECT_EQ(nullptr, port.HUVEGetDisassembler());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("*** Call to undefined behaviour:\n")) << err;
}

TEST(DebugConnectors, BoundImplementationsRunInBindingOrder) {
    mfw::UserHUVEImplementationProtocol port;
    Impl impl;
    port.HUVEBptClear.bindImplementation(&impl, &Impl::first);
    EXPECT_FALSE(port.HUVEBptClear.isUnbound());
    EXPECT_EQ(6u, port.HUVEBptClear(1));
    port.HUVEBptClear.bindImplementation(&impl, &Impl::second);
    // Binding adds to the earlier implementation and does not replace it. Both run for argument 2,
    // and the caller gets 7, the result of the last one bound.
    EXPECT_EQ(7u, port.HUVEBptClear(2));
    EXPECT_EQ((std::vector<std::string>{"first:1", "first:2", "second:2"}), impl.calls);
}

TEST(DebugConnectors, ClonedConnectorIsUnconnected) {
    mfw::UserHUVEImplementationProtocol port;
    Impl impl;
    port.HUVEBptClear.bindImplementation(&impl, &Impl::first);
    // The caller owns the clone, so it goes into a unique_ptr.
    std::unique_ptr<mfw::Connectable> copy(port.HUVEBptClear.clone());
    // The cast needs the exact signature of the behaviour; another one would be a different type
    // and give null.
    auto* slave = dynamic_cast<mfw::SlaveConnector<HUVEReturn_t(uint32_t)>*>(copy.get());
    ASSERT_NE(nullptr, slave);
    EXPECT_TRUE(slave->isUnbound());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, (*slave)(1));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"));
    // The call through the copy must not reach the implementation bound to the original.
    EXPECT_TRUE(impl.calls.empty());
}

TEST(DebugConnectors, EngineNotificationsReachEveryConnectedInterface) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target a(&context);
    Recorder ra, rb;
    auto en = enableAll();
    a.HUVEXfaceAddCallback(&ra, en.data());
    engine.huveExec.callbackModeChangeStop(); // resolves to the one interface
    {
        // Declared in an inner scope, so b is destroyed and disconnected while the engine and
        // context still exist.
        Target b(&context); // connecting another one is seen by the next call
        b.HUVEXfaceAddCallback(&rb, en.data());
        engine.huveExec.callbackModeChangeRun();
        b.HUVEXfaceRemoveCallback(&rb);
    }
    engine.huveExec.callbackModeChangeStop(); // b is gone: only a is told
    // Stop arrives as "mode:0,0" and run as "mode:1,0". Recorder a sees all three notifications,
    // while rb sees just the run sent while b was connected.
    EXPECT_EQ((std::vector<std::string>{"mode:0,0", "mode:1,0", "mode:0,0"}), ra.events);
    EXPECT_EQ((std::vector<std::string>{"mode:1,0"}), rb.events);
    a.HUVEXfaceRemoveCallback(&ra);
    EXPECT_FALSE(a.executionControlPort().run.isUnbound()) << "the engine implements run";
}

} // namespace
