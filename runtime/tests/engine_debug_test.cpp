// The engine's debug mode: its switches, the callback object it puts on each target and the
// parameter delegates of the debug server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_value.h"
#include "engine_test_helpers.h"
#include "mfw/huve_base.h"
#include "vdl/huve_callback_obj.h"

using vdl::SimulationEngine;

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

TEST(EngineDebug, DebugModeFollowsTheServerTheDebugOnlyFlagAndTheDebugPluginVariable) {
    SimulationEngine* e = engine_test::engineOnly();
    const struct {
        bool huveServer, runSimulation, debugOnly, allowPlugin;
        bool debug, huve;
    } cases[] = {
        {true, false, false, false, true, true},  {true, true, true, true, true, true},
        {false, false, true, false, true, false}, {false, true, false, true, true, false},
        {false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        if (c.allowPlugin) ::setenv("VQM_ALLOW_DEBUG_PLUGIN", "1", 1);
        else ::unsetenv("VQM_ALLOW_DEBUG_PLUGIN");
        e->enableDebug(true, true, false); // set both first: the case must clear what it clears
        e->enableDebug(c.huveServer, c.runSimulation, c.debugOnly);
        EXPECT_EQ(e->isDebugEnabled(), c.debug) << c.huveServer << c.debugOnly << c.allowPlugin;
        EXPECT_EQ(e->isHuveServerRequested(), c.huve) << c.huveServer << c.debugOnly << c.allowPlugin;
    }
    ::unsetenv("VQM_ALLOW_DEBUG_PLUGIN");
    SimulationEngine::destroy();
}

TEST(EngineDebug, LoggingAndPortPrintingSetTheirVariables) {
    ::unsetenv("MFW_ENABLE_HUVE_LOG");
    ::unsetenv("ONIV_PRINT_PORT_NUMBER");
    ::unsetenv("SERVER_HUVE_PRINT_PORT");
    SimulationEngine* e = engine_test::engineOnly();
    e->enableLogging(false);
    EXPECT_FALSE(e->isLoggingEnabled());
    e->printPortNumber(false);
    EXPECT_EQ(std::getenv("ONIV_PRINT_PORT_NUMBER"), nullptr);
    e->enableLogging(true);
    EXPECT_TRUE(e->isLoggingEnabled());
    EXPECT_STREQ(std::getenv("MFW_ENABLE_HUVE_LOG"), "1");
    e->enableLogging(false); // the variable stays, so logging stays on
    EXPECT_TRUE(e->isLoggingEnabled());
    e->printPortNumber(true);
    EXPECT_STREQ(std::getenv("ONIV_PRINT_PORT_NUMBER"), "1");
    EXPECT_STREQ(std::getenv("SERVER_HUVE_PRINT_PORT"), "1");
    ::unsetenv("MFW_ENABLE_HUVE_LOG");
    SimulationEngine::destroy();
}

TEST(EngineDebug, DebugValuesOfParametersAreTextOrOneWord) {
    SimulationEngine* e = engine_test::engineOnly();
    const struct {
        oniv::OnivValue value;
        uint32_t code;
    } cases[] = {
        {oniv::OnivValue::str("on"), uint32_t(oniv::E_unsupported_argument_value)},
        {oniv::OnivValue::u(7), uint32_t(oniv::E_unsupported_argument_value)},
        {oniv::OnivValue::b(true), uint32_t(oniv::E_type_mismatch)},
        {oniv::OnivValue::null(), uint32_t(oniv::E_type_mismatch)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(e->setParameterFromDebugValue("nobody.param", c.value), c.code) << c.value.kind;
    SimulationEngine::destroy();
}

// A target that counts the callback objects leaving it.
struct Target : mfw::HUVEBase {
    int removed = 0;
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* c) override {
        ++removed;
        return mfw::HUVEBase::HUVEXfaceRemoveCallback(c);
    }
};

TEST(EngineDebug, TheCallbackObjectPrintsTargetTextAndLeavesOnlyARegisteredTarget) {
    SimulationEngine* e = engine_test::engineOnly();
    Target target;
    {
        vdl::HUVECallbackObj cb(e, &target, "top.cpu");
        uint32_t rev = 5;
        EXPECT_EQ(cb.ObtainInterface("vrtapi.HUVECallbackObj2", 0, &rev), &cb);
        EXPECT_EQ(rev, 0u);
        EXPECT_EQ(cb.ObtainInterface("vrtapi.HUVECallbackObj2", 1, nullptr), nullptr);
        EXPECT_EQ(cb.ObtainInterface("vrtapi.Other", 0, nullptr), nullptr);
        EXPECT_EQ(cb.ObtainInterface("", 0, nullptr), nullptr);
        EXPECT_EQ(cb.ObtainInterface(nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(cb.appliOpen("f", "r") + cb.appliClose(3) + cb.bypass(1, "x", 0, nullptr) +
                      cb.lookupSymbol(1, "y", 0, nullptr),
                  0u);
        testing::internal::CaptureStdout();
        cb.doString("no newline added");
        cb.doString(nullptr);
        cb.reset(3);
        cb.modeChange(4, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "no newline added");
    }
    EXPECT_EQ(target.removed, 0); // the engine has no target of that name
    SimulationEngine::destroy();
}

// A target unregistered during the run may be gone by the end of debugging: only the targets
// still registered are called to take their callback objects back.
TEST(EngineDebug, TheEndOfDebuggingLeavesOnlyTheTargetsStillRegistered) {
    SimulationEngine* e = engine_test::engineOnly();
    Target kept, gone;
    vrtapi::HUVETargetInfo_t keptInfo(0, "T", "top.kept", "1", "", "", 0, false, 0, "", 0, "");
    vrtapi::HUVETargetInfo_t goneInfo(0, "T", "top.gone", "1", "", "", 0, false, 0, "", 0, "");
    e->registerTarget(&keptInfo, &kept, true);
    e->registerTarget(&goneInfo, &gone, true);
    e->init();
    testing::internal::CaptureStdout();
    kept.callbackMessage("console text");
    gone.callbackMessage(" and more");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "console text and more");
    e->unregisterTarget("top.gone");
    e->end();
    EXPECT_EQ(kept.removed, 1);
    EXPECT_EQ(gone.removed, 0);
    SimulationEngine::destroy();
}

} // namespace
