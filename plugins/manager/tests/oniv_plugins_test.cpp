/*
 * Runs TracePluginManagerImpl over plugins whose library has an Oniv entry, with the debug server
 * faked at one of two levels. FakeHost answers the manager's typed calls itself, while
 * RecordingServer sits below a real InstancePluginHost and sees the JSON requests. Apart from the
 * first test, which sets no host, the order is setOnivHost, loadPlugins, getPluginParameterInfos,
 * then createInstances with one value built from each description. The checks compare what reached
 * the fake and what was printed, since createInstances returns an empty list for these plugins
 * whether instantiation succeeds or not.
 */
#include <gtest/gtest.h>

#include "mfw/instance_plugin_host.h"
#include "mfw/json_reader.h"
#include "mfw/json_writer.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "vp_testing/child_process.h"

namespace {

std::string onivPlugin() { return vp_testing::buildDir() + "/bin/plugins/oniv_plugin.so"; }

// Accepts every call and copies the values of each instantiation in call order, so a test can
// compare complete lists afterwards.
struct FakeHost : mfw::OnivPluginHost {
    int loads = 0;
    std::vector<std::pair<std::string, std::vector<mfw::OnivParameterValue>>> instantiated;

    bool pluginLoad(const std::string&, std::vector<std::pair<uint64_t, std::string>>& instances) override {
        ++loads;
        // Both ids need more than 32 bits. If 0x200000002 were cut to 32 bits it would arrive as
        // 2, and supportsInstantiate would no longer recognise it.
        instances = {{INT64_C(0x100000001), "nofactory"}, {INT64_C(0x200000002), "factory"}};
        return true;
    }
    bool supportsInstantiate(uint64_t id, bool& supported) override {
        supported = id == INT64_C(0x200000002);
        return true;
    }
    // The id is ignored, so each entry in the load string gets the same three descriptions; two
    // entries give six.
    bool getInstantiationParameterInfo(uint64_t, std::vector<mfw::OnivResource>& out) override {
        mfw::OnivResource port;
        port.rscId = 5;
        port.name = "port";
        port.description = "listening port";
        port.type = "numeric";
        port.bitWidth = 64;
        // As 64 bits this is 0xFFFFFFFFFFFFFFFD. Its low word is 0xFFFFFFFD, which the test
        // expects as the positive number 4294967293 and not as -3.
        port.min = {uint64_t(-3)};
        port.max = {UINT64_C(0x123456789)};
        // 2^32 + 5, so the description's default becomes 5 once the high word is dropped.
        port.defaultData = {UINT64_C(0x100000005)};
        // Numeric like "port", but one bit wide; the test expects a boolean description for this
        // one and an integer for the 64-bit "port".
        mfw::OnivResource on;
        on.rscId = 6;
        on.name = "on";
        on.type = "numeric";
        on.bitWidth = 1;
        mfw::OnivResource host;
        host.rscId = 7;
        host.name = "host";
        host.type = "string";
        host.defaultString = "localhost";
        out = {port, on, host};
        return true;
    }
    bool instantiate(uint64_t, const std::string& name, const std::vector<mfw::OnivParameterValue>& values,
                     bool& success, std::vector<mfw::OnivError>& errors) override {
        instantiated.emplace_back(name, values);
        success = true;
        errors.clear();
        return true;
    }
};

} // namespace

// No setOnivHost call comes before loadPlugins here. The plugin still stays in the list with its
// oniv flag set, so a missing host must not make the manager drop the entry.
TEST(OnivPlugins, WithoutTheDebugServerTheEntryIsReported) {
    mfw::TracePluginManagerImpl m;
    testing::internal::CaptureStderr();
    m.loadPlugins(onivPlugin(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "When loading plugin \"" + onivPlugin() +
                  "\":\nNo simlulation engine Oniv instance provided to TracePluginManager.\nForgot to call "
                  "setOnivInstance()?\n");
    ASSERT_EQ(m.plugins().size(), 1u);
    EXPECT_TRUE(m.plugins()[0]->oniv);
    // Reported once: the instance is not created, and instantiation has nothing more to say.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.createInstances({}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OnivPlugins, DescriptionsTakeTheLow32BitsAndAnInstanceSendsTheEarlierInstancesValuesFirst) {
    FakeHost host;
    mfw::TracePluginManagerImpl m;
    m.setOnivHost(&host);
    // Entries are separated by ";" and each may carry "|key=value|" presets before its
    // "name=path". Here "a" presets port and on, "b" presets nothing, and both use the same
    // library path.
    m.loadPlugins("|port=0x10||on=no|a=" + onivPlugin() + ";b=" + onivPlugin(), "");
    EXPECT_EQ(host.loads, 1); // loaded once per path
    std::vector<vrtapi::HUVEParameterInfo_t> infos = m.getPluginParameterInfos();
    // Three descriptions for each of the two entries. The assertion stops the test before the
    // fixed indices below could run past the end.
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(vrtapi::getText(infos[0].name), "a.port");
    EXPECT_EQ(vrtapi::getText(infos[0].description), "a.listening port");
    EXPECT_EQ(infos[0].dataType, uint32_t(vrtapi::HUVE_PARAM_INT));
    // The low 32 bits of each first word, unsigned.
    EXPECT_EQ(infos[0].minValue, INT64_C(0xFFFFFFFD));
    EXPECT_EQ(infos[0].maxValue, INT64_C(0x23456789));
    EXPECT_EQ(infos[0].defaultValue, 5);
    EXPECT_EQ(infos[1].dataType, uint32_t(vrtapi::HUVE_PARAM_BOOL));
    EXPECT_EQ(vrtapi::getText(infos[5].defaultString), "localhost");
    // Index 3 is the first description of "b", and its id is the rscId that the host reported for
    // "port".
    EXPECT_EQ(m.parameterDescriptions()[3].id, 5u);

    // Every description is handed back with its own default, so any difference in what the host
    // receives comes from the presets in the load string.
    std::vector<vrtapi::HUVEParameterValue_t> values;
    for (const auto& p : infos)
        values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
    EXPECT_TRUE(m.createInstances(values).empty()); // created inside the debug server
    ASSERT_EQ(host.instantiated.size(), 2u);
    using V = std::vector<mfw::OnivParameterValue>;
    // The preset wins over the value passed in: port was given as 5 but is sent as "16", the
    // decimal form of 0x10. The preset "no" is sent as "false".
    EXPECT_EQ(host.instantiated[0].first, "a");
    EXPECT_EQ(host.instantiated[0].second,
              (V{{"port", "16", "numeric"}, {"on", "false", "numeric"}, {"host", "localhost", "string"}}));
    // The values belong to the plugin's path: the second instance's own come last.
    EXPECT_EQ(host.instantiated[1].first, "b");
    // Names repeat in this list, so the order matters. The first three values are those of "a",
    // and the last three show that "b" did not take over the preset, as its port is "5".
    EXPECT_EQ(host.instantiated[1].second,
              (V{{"port", "16", "numeric"}, {"on", "false", "numeric"}, {"host", "localhost", "string"},
                 {"port", "5", "numeric"}, {"on", "false", "numeric"}, {"host", "localhost", "string"}}));
}

namespace {

// The debug server's side as the manager's requests reach it: canned answers, the last
// "plugin_instantiate" parameters kept.
struct RecordingServer : dbgsrv::InstanceRequests {
    // JSON text of the latest "plugin_instantiate" parameters; stays empty until such a request
    // arrives.
    std::string instantiated;
    // Holds the same texts in call order, because a second instance overwrites the field above.
    std::vector<std::string> everyInstantiation;
    bool refuse = false; // answer "plugin_instantiate" with no success and an error
    // Chooses a canned JSON text by method name and parses it into the result. The parameters are
    // looked at for "plugin_instantiate" only, so the other answers do not depend on which plugin
    // or instance was asked about.
    bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                 int32_t& error) override {
        const char* answer = nullptr;
        // Each load reports the same instance id 9, which is why both instances in the two-entry
        // test are sent with instId 9.
        if (method == "plugin_load")
            answer = "[{\"instId\":9,\"instName\":\"plugin.factory\"}]";
        else if (method == "instance_checkFunctionSupport")
            answer = "true";
        else if (method == "plugin_getInstantiationParameterInfo")
            answer = "[{\"rscId\":1,\"name\":\"label\",\"type\":\"string\",\"parameterInfo\":{\"defaultString\":\"42\"}},"
                     "{\"rscId\":2,\"name\":\"opt.depth\",\"bitWidth\":64,\"type\":\"numeric\","
                     "\"parameterInfo\":{\"defaultData\":[4294967301]}},"
                     "{\"rscId\":3,\"name\":\"level\",\"bitWidth\":64,\"type\":\"numeric\","
                     "\"parameterInfo\":{\"defaultData\":[7]}}]";
        else if (method == "plugin_instantiate") {
            // Comparing the serialised text also checks member order and the difference between 7
            // and "7".
            instantiated = mfw::JSONStreamWriter().toString(params);
            everyInstantiation.push_back(instantiated);
            // A refusal is still a request that succeeded: the method returns true, and the
            // failure is found only in the body of the answer.
            answer = refuse ? "{\"success\":false,\"errors\":[{\"code\":\"E42\",\"message\":\"port in use\","
                              "\"parameterName\":\"label\",\"severity\":\"error\"}]}"
                            : "{\"success\":true,\"errors\":[]}";
        }
        // A method without a canned answer fails the request, so a new kind of request from the
        // host needs a branch above.
        if (!answer) {
            error = 57601;
            return false;
        }
        mfw::JSONStringReader reader(answer);
        return reader.readDocument(result);
    }
};

} // namespace

TEST(OnivPlugins, ValuesTravelUnderTheirShortNamesAsTheirDescriptionsType) {
    RecordingServer server;
    mfw::InstancePluginHost host(&server);
    mfw::TracePluginManagerImpl m;
    m.setOnivHost(&host);
    m.loadPlugins("w=" + onivPlugin(), "");
    std::vector<vrtapi::HUVEParameterInfo_t> infos = m.getPluginParameterInfos();
    ASSERT_EQ(infos.size(), 3u);
    // The entry name is put in front of the whole parameter name, including the dot it already
    // contains.
    EXPECT_EQ(vrtapi::getText(infos[1].name), "w.opt.depth");
    EXPECT_EQ(infos[1].defaultValue, 5); // 2^32 + 5: the low 32 bits
    std::vector<vrtapi::HUVEParameterValue_t> values;
    for (const auto& p : infos)
        values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
    EXPECT_TRUE(m.createInstances(values).empty());
    // A text that reads like a number stays text; "opt.depth" is matched on its short name
    // "depth", which no description has, so its entry goes out empty.
    EXPECT_EQ(server.instantiated, "{\"instId\":9,\"instName\":\"w\",\"paramValues\":[{\"name\":\"label\",\"value\":"
                                   "\"42\"},{\"name\":\"\",\"value\":\"\"},{\"name\":\"level\",\"value\":7}]}");
}

// As the debug server receives them: a second instance's parameters begin with the first's.
TEST(OnivPlugins, ASecondInstanceSendsTheFirstInstancesValuesThenItsOwn) {
    RecordingServer server;
    mfw::InstancePluginHost host(&server);
    mfw::TracePluginManagerImpl m;
    m.setOnivHost(&host);
    // Each entry has a preset of its own: label for "w", level for "v". That makes it visible
    // below which entry a value came from.
    m.loadPlugins("|label=first|w=" + onivPlugin() + ";|level=9|v=" + onivPlugin(), "");
    std::vector<vrtapi::HUVEParameterValue_t> values;
    for (const auto& p : m.getPluginParameterInfos())
        values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_TRUE(m.createInstances(values).empty());
    ASSERT_EQ(server.everyInstantiation.size(), 2u);
    EXPECT_EQ(server.everyInstantiation[0],
              "{\"instId\":9,\"instName\":\"w\",\"paramValues\":[{\"name\":\"label\",\"value\":\"first\"},"
              "{\"name\":\"\",\"value\":\"\"},{\"name\":\"level\",\"value\":7}]}");
    // The values of "w" come first, with label "first" and level 7. Then "v" sends its own, where
    // label is back at the default "42" and level is the preset 9.
    EXPECT_EQ(server.everyInstantiation[1],
              "{\"instId\":9,\"instName\":\"v\",\"paramValues\":[{\"name\":\"label\",\"value\":\"first\"},"
              "{\"name\":\"\",\"value\":\"\"},{\"name\":\"level\",\"value\":7},"
              "{\"name\":\"label\",\"value\":\"42\"},{\"name\":\"\",\"value\":\"\"},"
              "{\"name\":\"level\",\"value\":9}]}");
}

// A refused instantiation is the usual failure line alone: the answer's errors are read, not
// printed.
TEST(OnivPlugins, ARefusedInstantiationPrintsOnlyTheFailure) {
    RecordingServer server;
    // The flag is read when "plugin_instantiate" arrives, so it has to be set before
    // createInstances.
    server.refuse = true;
    mfw::InstancePluginHost host(&server);
    mfw::TracePluginManagerImpl m;
    m.setOnivHost(&host);
    m.loadPlugins("s=" + onivPlugin(), "");
    std::vector<vrtapi::HUVEParameterValue_t> values;
    for (const auto& p : m.getPluginParameterInfos())
        values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
    // Capturing begins after loading, so the comparison covers the output of createInstances
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.createInstances(values).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to instantiate plugin \"" + onivPlugin() + "\" instance \"s\".\n");
    // Shows that the request did reach the server, so the printed failure comes from the refusal
    // and not from a step before it.
    EXPECT_NE(server.instantiated.find("\"instName\":\"s\""), std::string::npos) << server.instantiated;
}
