// Stepping and per-instance execution through a debugger's calls: the unit check before any
// delegate, the argument order, the delegates' codes with each function's message, the Boolean
// rule of enable, and the global fan-out over instances that have the service.
#include "dbgsrv/instance_execution.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

TEST(OnivInstanceStep, UnitsChecksAndDelegateCodes) {
    OnivGlobalInstance gi;
    Target t(&gi);
    Client d(&gi, t);
    OnivInstanceStep& step = t.services().step();
    EXPECT_EQ(&step, &t.services().step());
    runCases(d, {
        {"step_getRemainingSteps", "{instId:T,unit:'cycle'}", E_not_implemented, "Failed to get the remaining step count"},
        {"step_setup", "{instId:T,steps:1,unit:'instruction'}", E_not_implemented, "Failed to set the remaining step count"},
    });
    std::vector<std::string> calls;
    uint64_t remaining = 0;
    step.setStepSetupDelegate([&](uint64_t n, const std::string& unit) {
        calls.push_back(unit + std::to_string(n));
        remaining = n;
        return int32_t(E_ok);
    });
    step.setGetRemainingStepsDelegate([&](uint64_t& v, const std::string&) {
        v = remaining;
        return int32_t(E_ok);
    });
    step.setGetStepCounterValueDelegate([](uint64_t& v, const std::string& unit) {
        v = ~uint64_t(0);
        return unit == "cycle" ? int32_t(E_unit_not_supported) : int32_t(E_ok);
    });
    runCases(d, {
        {"step_setup", "{instId:T,steps:5,unit:'instruction'}", E_ok, "null"},
        {"step_getRemainingSteps", "{instId:T,unit:'instruction'}", E_ok, "5"},
        {"step_setup", "{instId:T,steps:0,unit:'cycle'}", E_ok, "null"},
        {"step_getStepCounterValue", "{instId:T,unit:'instruction'}", E_ok, "18446744073709551615"},
        {"step_getStepCounterValue", "{instId:T,unit:'cycle'}", E_unit_not_supported, "Failed to get the step count"},
        {"step_setup", "{instId:T,steps:1,unit:'Instruction'}", E_unit_not_supported,
         "The unit must be one of instruction or cycle"},
        {"step_getRemainingSteps", "{instId:T,unit:''}", E_unit_not_supported, "The unit must be one of instruction or cycle"},
        // steps is read first.
        {"step_setup", "{instId:T,unit:'x'}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"steps\"}"},
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"instruction5", "cycle0"}));
    for (const char* f : {"step_setup", "step_getRemainingSteps", "step_getStepCounterValue"}) expectFunctionInfo(d, f);
}

TEST(OnivInstancePerInstanceExecution, EnableRuleAndTheGlobalFanOut) {
    OnivGlobalInstance gi;
    Target a(&gi, "component.a"), b(&gi, "component.b"), plain(&gi, "component.plain");
    Client d(&gi, a);
    bool state[2] = {true, true};
    Target* targets[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        OnivInstancePerInstanceExecution& e = targets[i]->services().perInstanceExecution();
        if (i == 0) { EXPECT_EQ(d.call("perInstanceExecution_getState", "{instId:T}", E_not_implemented),
                              "Failed to get execution state");
        }
        bool* s = &state[i];
        e.setSetStateDelegate([s](bool enable) {
            *s = enable;
            return int32_t(E_ok);
        });
        e.setGetStateDelegate([s](bool& enable) {
            enable = *s;
            return int32_t(E_ok);
        });
    }
    runCases(d, {
        {"perInstanceExecution_setState", "{instId:T,enable:0}", E_ok, "null"},
        {"perInstanceExecution_getState", "{instId:T}", E_ok, "{\"enable\":false}"},
        {"perInstanceExecution_setState", "{instId:T,enable:1}", E_ok, "null"},
        {"perInstanceExecution_setState", "{instId:T,enable:2}", E_argument_type_mismatch,
         "Cannot convert value to bool., data={name:\"enable\"}"},
        {"perInstanceExecution_setState", "{instId:T,enable:'yes'}", E_argument_type_mismatch,
         "Cannot convert value to bool., data={name:\"enable\"}"},
        {"perInstanceExecution_setState", "{instId:T}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"enable\"}"},
    });
    EXPECT_TRUE(state[0]);
    // An empty set with enable false enables every instance that has the service.
    state[0] = state[1] = false;
    EXPECT_EQ(d.call("perInstanceExecution_setStateAll", "{instId:0,enable:false,instanceSet:[]}"), "null");
    EXPECT_TRUE(state[0] && state[1]);
    const std::string all = d.call("perInstanceExecution_getStateAll", "{instId:0}");
    EXPECT_NE(all.find("\"enabledSet\":[" + std::to_string(a.instance.getInstId()) + "," +
                       std::to_string(b.instance.getInstId()) + "]"),
              std::string::npos)
        << all;
    for (const char* f : {"perInstanceExecution_setState", "perInstanceExecution_getState"}) expectFunctionInfo(d, f);
}
