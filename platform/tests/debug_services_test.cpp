// The services of the platform's debug targets as a debugger calls them over the real server
// (python3 sockets): memory, resources, tables and the engine's global functions, each answer
// compared whole.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

// One call, [method, params] in JSON, and its answer: the result or the error object.
struct Call {
    std::string call;
    std::string answer;
};

const char kRam[] = "\"component.Quorvel_Top.css.scp.ITCRAM\"";
const char kEngine[] = "\"framework.SimulationEngine\"";

std::string on(const char* inst, const std::string& method, const std::string& params) {
    return "[\"" + method + "\",{\"instId\":" + inst + (params.empty() ? "" : "," + params) + "}]";
}

// The answers, a line each, of the calls made by one client of a freshly started platform
// (its process id in `pid` when asked).
std::vector<std::string> answers(const std::vector<Call>& calls, const std::map<std::string, std::string>& env = {},
                                 int* pid = nullptr, const std::vector<std::string>& options = {}) {
    ChildOptions po;
    po.setEnv = env;
    po.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    po.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args{"-I", "-p"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    ChildProcess platform(vp_testing::platformPath(), args, po);
    if (pid) *pid = platform.pid();
    const std::string port = vp_testing::waitForServerPort(platform);
    EXPECT_FALSE(port.empty()) << platform.out();
    std::string list = "[";
    for (const Call& c : calls) list += (list.size() > 1 ? "," : "") + c.call;
    list += "]";
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(30000);
    const ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/service_calls.py", port, list}, o);
    EXPECT_EQ(r.err, "");
    platform.signal(SIGINT);
    platform.wait();
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expectAnswers(const std::vector<Call>& calls, const std::vector<std::string>& options = {}) {
    const std::vector<std::string> got = answers(calls, {}, nullptr, options);
    ASSERT_EQ(got.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(got[i], calls[i].answer) << calls[i].call;
}

// The system cache names its own instance; the bridge that attaches to it later fills in the
// rest from the target description, and names the instances it makes itself after their target.
TEST(DebugServices, TheSystemCacheKeepsItsOwnComponentName) {
    const char cache[] = "\"component.Quorvel_Top.css.hln310.hln310_cache\"";
    const std::vector<std::string> got =
        answers({{on(cache, "instance_getProperties", ""), ""}, {on(kRam, "instance_getProperties", ""), ""}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("\"componentName\":\"PVCache\""), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\"componentType\":"), std::string::npos) << got[0];
    EXPECT_EQ(got[1].find("\"componentName\":\"PVCache\""), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("\"componentName\":\""), std::string::npos) << got[1];
}

// A memory's checks in their order: a count of 0 is refused before attrib is read.
TEST(DebugServices, MemoryRefusesInTheOrderOfItsArguments) {
    expectAnswers({
        {on(kRam, "memory_read", R"("spaceId":0,"address":0,"byteWidth":4,"count":0,"attrib":5)"),
         R"({"code":57602,"message":"Count must be non-zero"})"},
        {on(kRam, "memory_write", R"("spaceId":0,"address":0,"byteWidth":4,"count":0,"attrib":5,"data":[0])"),
         R"({"code":57602,"message":"Count should be non-zero"})"},
        {on(kRam, "memory_read", R"("spaceId":0,"address":0,"byteWidth":4,"count":1,"attrib":5)"),
         R"({"code":57644,"message":"Expected object.","data":{"name":"attrib"}})"},
        {on(kRam, "memory_read", R"("spaceId":1,"count":0)"), R"({"code":57603,"message":"Unknown memory space id."})"},
        {on(kRam, "memory_translateAddress", R"("spaceId":0,"outSpaceId":0,"address":0)"),
         R"({"code":57637,"message":"Unsupported translation."})"},
        {on(kRam, "memory_getUsefulAddressTranslations", ""), "[]"},
        {on(kRam, "memory_getSidebandInfo", R"("spaceId":0,"address":3)"), "{}"},
    });
}

// A policy unit inside the system power block: its registers, then the parameters its block
// leaves open, with the values it was built with (read-only).
TEST(DebugServices, APolicyUnitListsTheParametersItsBlockLeavesOpen) {
    const char unit[] = "\"component.Quorvel_Top.css.scp.system_pik.ppu_sys_sram\"";
    expectAnswers(
        {
            {on(unit, "resource_getListOfResourceGroups", ""),
             R"([{"name":"Default","cname":"Default","description":"Default","resourceList":[0,1,2,3,4,5,6,7,8,9,)"
             R"(10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]},{"name":"Parameters","cname":"Parameters",)"
             R"("description":"Group containing parameters of this component.","resourceList":[26,27,28,29,30,31,)"
             R"(32,33]}])"},
            {on(unit, "resource_getList", R"("rscId":32)"),
             R"([{"rscId":32,"name":"lock_support","cname":"lock_support","description":"Whether to support OFF )"
             R"(lock feature","bitWidth":1,"rwMode":"r","subRscId":17,"parameterInfo":{"defaultData":[1],)"
             R"("initOnly":true}}])"},
            {on(unit, "resource_read", R"("rscIds":[26,32,33])"), R"({"data":[0,0,0]})"},
            {on(unit, "resource_write", R"("rscIds":[32],"data":[1])"), R"({"error":[32,57658]})"},
        },
        {"-C", "css.scp.system_pik.ppu_sys_sram.lock_support=0"});
}

// The engine's resources: the order of the refusals and the exact slot of a string resource.
TEST(DebugServices, ResourcesOfTheEngine) {
    expectAnswers({
        {on(kEngine, "resource_getList", R"("rscId":5,"group":"nope")"),
         R"({"code":57601,"message":"Unknown resource id."})"},
        {on(kEngine, "resource_getList", R"("group":"nope")"), R"({"code":57620,"message":"Unknown resource group."})"},
        {on(kEngine, "resource_read", R"("rscIds":[])"), R"({"data":[]})"},
        {on(kEngine, "resource_read", R"("rscIds":[0,9])"), R"({"code":57601,"message":"Unknown resource id."})"},
        {on(kEngine, "resource_write", R"("rscIds":[0],"data":[])"),
         R"({"code":57602,"message":"Not enough strings for specified resources."})"},
    });
}

// The engine's global functions after start-up: instantiation is over, so its functions are gone
// and simulation_reset is there; each is described as global.
TEST(DebugServices, TheEnginesGlobalFunctionsAfterInstantiation) {
    const std::vector<std::string> got = answers({
        {R"(["simulation_waitForInstantiation",{}])", "null"},
        {R"(["simulation_instantiate",{}])", R"({"code":57616,"message":"instance does not support this function"})"},
        {R"(["simulation_reset",{"allowPartialReset":"yes"}])",
         R"({"code":57644,"message":"Cannot convert value to bool.","data":{"name":"allowPartialReset"}})"},
        {R"(["instance_getFunctionInfo",{"instId":0,"prefix":"simulation_re"}])", ""},
    });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "null");
    EXPECT_EQ(got[1], R"({"code":57616,"message":"instance does not support this function"})");
    EXPECT_EQ(got[2], R"({"code":57644,"message":"Cannot convert value to bool.","data":{"name":"allowPartialReset"}})");
    const std::string global = "\"description\":\"Clients should omit this argument or specify 0 because this is a "
                               "global function.\"";
    for (const char* name : {"\"simulation_requestShutdown\":{", "\"simulation_reset\":{"}) {
        const size_t at = got[3].find(name);
        ASSERT_NE(at, std::string::npos) << got[3];
        EXPECT_NE(got[3].find(global, at), std::string::npos) << got[3];
    }
}

// Instance 0 answers the two functions of every instance: its properties, and a ping that
// returns its payload.
TEST(DebugServices, TheGlobalInstanceAnswersItsPropertiesAndPings) {
    int pid = 0;
    const std::vector<std::string> got = answers(
        {
            {R"(["instance_getProperties",{"instId":0}])", ""},
            {R"(["instance_ping",{"instId":0}])", ""},
            {R"(["instance_ping",{"instId":0,"payload":{"a":[1,"b"]}}])", ""},
        },
        {}, &pid);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "{\"componentName\":\"OnivGlobalInstance\",\"instId\":0,\"instName\":\"framework.GlobalInstance\","
                      "\"pid\":" + std::to_string(pid) + ",\"version\":\"1.0.145\"}");
    EXPECT_EQ(got[1], "null");
    EXPECT_EQ(got[2], R"({"a":[1,"b"]})");
}

// The first service_connect makes the simulator's service client whatever its arguments: after
// one refused for its port, a disconnect looks for the connection instead of the client.
TEST(DebugServices, TheFirstServiceConnectMakesTheClientEvenWhenItsPortIsRefused) {
    const std::vector<std::string> got = answers(
        {
            {R"(["service_disconnect",{"instId":0,"hostname":"127.0.0.1","port":1}])", ""},
            {R"(["service_connect",{"instId":0,"hostname":"127.0.0.1","port":70000}])", ""},
            {R"(["service_disconnect",{"instId":0,"hostname":"127.0.0.1","port":1}])", ""},
            {R"(["service_disconnect",{"instId":0,"hostname":"127.0.0.1","port":65537}])", ""},
        });
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"code":61184,"message":"Cannot disconnect Oniv Client.Oniv client not created"})",
                       R"({"code":57602,"message":"Port is too large"})",
                       R"({"code":57641,"message":"Failed to disconnect from OnivService."})",
                       R"({"code":57641,"message":"Failed to disconnect from OnivService."})",
                   }));
}

} // namespace
