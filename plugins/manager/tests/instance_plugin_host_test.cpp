// The hosted plugins' requests as the debug server receives them, and its answers as the
// plugin manager reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mfw/instance_plugin_host.h"
#include "mfw/json_reader.h"
#include "mfw/json_writer.h"

namespace {

mfw::JSONValue json(const std::string& text) {
    mfw::JSONValue v;
    mfw::JSONStringReader r(text);
    EXPECT_TRUE(r.readDocument(v)) << text;
    return v;
}

// Answers each method with a canned text; records the parameters it was sent.
struct Server : dbgsrv::InstanceRequests {
    std::map<std::string, std::string> answers;
    std::map<std::string, std::string> sent;
    bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                 int32_t& error) override {
        sent[method] = mfw::JSONStreamWriter().toString(params);
        auto it = answers.find(method);
        if (it == answers.end()) {
            error = 57601;
            return false;
        }
        result = json(it->second);
        return true;
    }
};

TEST(InstancePluginHost, SendsTheFourRequestsAndReadsTheirAnswers) {
    Server server;
    server.answers = {
        {"plugin_load", "[{\"instId\":7,\"instName\":\"plugin.factory\"},{\"instId\":8,\"instName\":\"plugin.other\"}]"},
        {"instance_checkFunctionSupport", "true"},
        {"plugin_getInstantiationParameterInfo",
         "[{\"rscId\":3,\"name\":\"depth\",\"description\":\"d\",\"bitWidth\":64,\"type\":\"numeric\","
         "\"parameterInfo\":{\"defaultData\":[5],\"min\":[1],\"max\":[9],\"initOnly\":true}},"
         "{\"rscId\":4,\"name\":\"label\",\"type\":\"string\",\"parameterInfo\":{\"defaultString\":\"x\"}}]"},
        {"plugin_instantiate",
         "{\"success\":false,\"errors\":[{\"code\":\"E_x\",\"message\":\"bad\",\"severity\":\"error\"}]}"},
    };
    mfw::InstancePluginHost host(&server);
    std::vector<std::pair<uint64_t, std::string>> instances;
    ASSERT_TRUE(host.pluginLoad("/p/lib.so", instances));
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[1], std::make_pair(uint64_t(8), std::string("plugin.other")));
    EXPECT_EQ(server.sent["plugin_load"], "{\"instId\":0,\"path\":\"/p/lib.so\"}");

    bool supported = false;
    ASSERT_TRUE(host.supportsInstantiate(7, supported));
    EXPECT_TRUE(supported);
    EXPECT_EQ(server.sent["instance_checkFunctionSupport"],
              "{\"functions\":[{\"name\":\"plugin_instantiate\"}],\"instId\":7}");

    std::vector<mfw::OnivResource> params;
    ASSERT_TRUE(host.getInstantiationParameterInfo(7, params));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].rscId, 3u);
    EXPECT_EQ(params[0].bitWidth, 64u);
    EXPECT_EQ(params[0].defaultData, std::vector<uint64_t>{5});
    EXPECT_EQ(params[0].max, std::vector<uint64_t>{9});
    EXPECT_TRUE(params[0].initOnly);
    EXPECT_EQ(params[1].type, "string");
    EXPECT_EQ(params[1].defaultString, "x");
    EXPECT_FALSE(params[1].initOnly);

    bool success = true;
    std::vector<mfw::OnivError> errors;
    ASSERT_TRUE(host.instantiate(7, "w",
                                 {{"depth", "6", "numeric"},
                                  {"on", "true", "numeric"},
                                  {"label", "a b", "string"},
                                  {"neg", "-2", "numeric"},
                                  {"code", "42", "string"}},
                                 success, errors));
    EXPECT_FALSE(success);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, "E_x");
    EXPECT_EQ(errors[0].parameterName, ""); // absent
    EXPECT_EQ(server.sent["plugin_instantiate"],
              "{\"instId\":7,\"instName\":\"w\",\"paramValues\":[{\"name\":\"depth\",\"value\":6},{\"name\":\"on\","
              "\"value\":1},{\"name\":\"label\",\"value\":\"a b\"},{\"name\":\"neg\",\"value\":-2},"
              "{\"name\":\"code\",\"value\":\"42\"}]}");
}

TEST(InstancePluginHost, AFailedRequestOrNoServerIsAFailedCall) {
    Server server; // answers nothing
    bool flag = false;
    std::vector<std::pair<uint64_t, std::string>> instances;
    std::vector<mfw::OnivResource> params;
    std::vector<mfw::OnivError> errors;
    for (dbgsrv::InstanceRequests* r : {static_cast<dbgsrv::InstanceRequests*>(&server),
                                        static_cast<dbgsrv::InstanceRequests*>(nullptr)}) {
        mfw::InstancePluginHost host(r);
        EXPECT_FALSE(host.pluginLoad("/p", instances));
        EXPECT_FALSE(host.supportsInstantiate(1, flag));
        EXPECT_FALSE(host.getInstantiationParameterInfo(1, params));
        EXPECT_FALSE(host.instantiate(1, "w", {}, flag, errors));
    }
}

} // namespace
