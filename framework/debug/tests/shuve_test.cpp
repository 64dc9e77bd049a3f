// The system debug view, the global name filter and the version line.
#include <gtest/gtest.h>

#include "exec_fixture.h"
#include "mfw/shuve.h"
#include "vqm/banner.h"

using namespace vrtapi;
using namespace fixture;

namespace {

// Checks the debug view a target hands out by interface name, the stub that refuses debug calls,
// the process-wide name filter and the version line. Where an engine is needed, a fake engine, a
// context and a target are built in that order, each given the one before. Calls then go through
// the view, and the engine's counters or the target's own state show where they ended up.
TEST(SystemView, RegisteredAndReducedToWhatModelsMayDo) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    auto* view = static_cast<HUVE*>(t.ObtainInterface("vrtapi.SHUVE2", 0, nullptr));
    ASSERT_EQ(static_cast<HUVE*>(&t.systemView()), view);
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, view->HUVEExecContinue());
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, view->HUVEXfaceBypass(4, "abc", 0, nullptr));
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, view->HUVEExecReset(0));
    // The status alone would not show this: the refused continue must not have reached the engine
    // either.
    EXPECT_EQ(0, engine.runs);
    EXPECT_EQ(HUVE_STATUS_OK, view->HUVEExecStop());
    EXPECT_EQ(1, engine.simStops) << "stop goes to the simulation-execution port";
    EXPECT_EQ(0, engine.stops);
    EXPECT_EQ(nullptr, view->HUVEGetDisassembler());
    EXPECT_EQ(0x100u, view->HUVEGetPC());

    // Breakpoints go to the owner.
    auto r = programAt(0x10);
    uint32_t id = 0;
    ASSERT_EQ(HUVE_STATUS_OK, view->HUVEBptSet(&r, &id));
    EXPECT_EQ(1u, t.programBreakpoints().size());
}

TEST(SystemView, StopWithNoEngineReportsTheUnboundCall) {
    // With no context there is no engine to stop, yet the view is still handed out and the stop
    // still returns OK; only the text on stderr tells that nothing was bound.
    Target t(nullptr);
    auto* view = static_cast<HUVE*>(t.ObtainInterface("vrtapi.SHUVE2", 0, nullptr));
    ASSERT_NE(nullptr, view);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HUVE_STATUS_OK, view->HUVEExecStop());
    // Position 0 means the output starts with this line, not merely that it contains it.
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:\n"));
}

TEST(SystemView, MemoryRunsInTheCallingThreadEvenWhenTheEngineWantsItMoved) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    // Set before the read, so a view that honoured it would raise runnablesRun and could read from
    // another thread.
    engine.proxy = true;
    t.ram[4] = 9;
    HUVEOverlayAddr_t a;
    a.location.addr = 4;
    uint8_t b = 0;
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, t.systemView().HUVEMemRead(a, 1, 1, &b, &n, 0));
    EXPECT_EQ(9, b);
    EXPECT_EQ(std::this_thread::get_id(), t.readThread);
    EXPECT_EQ(0, engine.runnablesRun);
    // The status differs from CmdNotSupported: memory reads are available, but this address is
    // refused.
    a.location.addr = 0x1800;
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.systemView().HUVEMemRead(a, 1, 1, &b, &n, 0));
}

TEST(AllUnsupported, EverythingAnswersNotSupported) {
    HUVEAllUnsupported u;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, u.HUVEExecContinue());
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, u.HUVEExecStop());
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, u.HUVEBptClear(1));
    EXPECT_EQ(0u, u.HUVEGetPC());
    EXPECT_EQ(nullptr, u.HUVEGetDisassembler());
    HUVEOverlayAddr_t a;
    a.location.addr = 5;
    // Address 5 goes in and 0 comes out, so the stub returns an empty address and does not echo
    // its argument.
    EXPECT_EQ(0u, u.HUVEVirtualToPhysical(a).location.addr);
}

TEST(GlobalSystemAttributes, LastMatchingRuleDecides) {
    // The instance exists only while an object is alive, so no other may be live when this test
    // starts.
    EXPECT_EQ(nullptr, GlobalSystemAttributes::instance());
    {
        // The inner scope destroys g before h is built, which lets the null check after it see the
        // instance withdrawn.
        GlobalSystemAttributes g;
        EXPECT_EQ(&g, GlobalSystemAttributes::instance());
        // With no rules a name is enabled, but the empty name is not.
        EXPECT_TRUE(g.isEnabled("anything"));
        EXPECT_FALSE(g.isEnabled(""));
        g.addEnablingRule("*");
        // "top.cpu0.x" matches both rules and the later one disables it; "top.uart.x" matches only
        // "*".
        g.addDisablingRule("top.cpu*");
        g.addDisablingRule(""); // ignored
        EXPECT_FALSE(g.isEnabled("top.cpu0.x"));
        EXPECT_TRUE(g.isEnabled("top.uart.x"));
    }
    EXPECT_EQ(nullptr, GlobalSystemAttributes::instance());
    GlobalSystemAttributes h;
    // The same two rules in the opposite order: "*" is now last and enables the cpu names again.
    h.addDisablingRule("top.cpu*");
    h.addEnablingRule("*");
    EXPECT_TRUE(h.isEnabled("top.cpu0.x"));
    EXPECT_TRUE(h.isEnabled("top.uart.x"));
    h.addDisablingRule("[abc"); // a malformed pattern matches nothing
    EXPECT_TRUE(h.isEnabled("a"));
}

TEST(VersionLine, IsTheBannerLine) {
    const std::string line = mfw::versionLine();
    EXPECT_EQ(vqm::platformVersionLine(), line);
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_NE(std::string::npos, line.find(vqm::platformVersion()));
}

} // namespace
