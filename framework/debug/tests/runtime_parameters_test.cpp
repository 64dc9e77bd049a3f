// Run-time parameters of a hand-written component, served through the debug interface.
#include "mfw/runtime_parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mfw/component.h"
#include "mfw/huve_base.h"

using namespace vrtapi;
using mfw::ComponentRuntimeParameters;

namespace {

// Exercises a table of named parameters from both ends: what the table pushes into a component,
// and what a debug client can list, read and set through HUVEBase. CacheParams plays the
// component, keeping accepted values in a map and logging the set calls it receives, so the tests
// can tell a value stopped by the table from one the component refused. The first four tests share
// the seven parameters of Rig; the last builds its own single one. The table is constructed with
// the debug object's port and the owner's address, so both are created before it.
class CacheParams : public ComponentRuntimeParameters {
public:
    using ComponentRuntimeParameters::ComponentRuntimeParameters;
    // A name nobody has stored yields false and leaves v and text untouched. The fixed text "now"
    // marks an answer as coming from here and not from the instantiation values.
    bool getRuntimeParameter(const std::string& name, int64_t& v, std::string& text) override {
        auto it = current.find(name);
        if (it == current.end())
            return false;
        v = it->second;
        text = "now";
        return true;
    }
    bool setRuntimeParameter(const std::string& name, int64_t v, const std::string& text) override {
        // Logged before the refusal below, so a refused attempt still shows up in sets, for
        // example as "stubborn=1/1".
        sets.push_back(name + "=" + std::to_string(v) + "/" + text);
        if (name == "lost" || name == "stubborn")
            return false;
        current[name] = v;
        return true;
    }
    std::map<std::string, int64_t> current;
    std::vector<std::string> sets;
};

// Bounds left out become 0 and 0. They do not hold back a BOOL: "modelled" has them and is still
// pushed with the value 1.
HUVEParameterInfo_t info(uint32_t id, const char* name, uint32_t type, const char* description, uint32_t runTime,
                         int64_t min = 0, int64_t max = 0) {
    return HUVEParameterInfo_t(id, name, type, description, runTime, min, max, 0, "");
}

// One owner, "l2", whose name prefixes the expected messages, and seven parameters whose IDs are
// 0x10000000 plus their index. The flag after the description separates run-time parameters (1)
// from init-time ones (0). The description of "size" is the text "null", not a null pointer, and
// that text is what keeps it out of the listing. Members initialise in declaration order, so
// params is complete when desc receives it.
struct Rig {
    Rig()
        : owner("l2", nullptr),
          params{info(0x10000000, "modelled", HUVE_PARAM_BOOL, "Model state", 1),
                 info(0x10000001, "size", HUVE_PARAM_INT, "null", 0, 0, 1 << 20),
                 info(0x10000002, "ways", HUVE_PARAM_INT, "Ways", 0, 1, 16),
                 info(0x10000003, "policy", HUVE_PARAM_STRING, "Policy", 0),
                 info(0x10000004, "lost", HUVE_PARAM_BOOL, "Not given", 1),
                 info(0x10000005, "latency", HUVE_PARAM_INT, "Latency", 1, 0, 100),
                 info(0x10000006, "stubborn", HUVE_PARAM_INT, "Refuses", 1, 0, 100)},
          desc{nullptr, 7, params, ""} {}
    mfw::Component owner;
    HUVEParameterInfo_t params[7];
    mfw::SubcomponentInfo desc;
    // There is no entry for "lost", and 250 for "latency" lies above its maximum of 100; applying
    // these values must produce a message for each.
    mfw::Params values{{"modelled", "true"}, {"size", "8192"}, {"ways", "4"}, {"policy", "lru"},
                       {"latency", "250"}, {"stubborn", "1"}};
};

TEST(RuntimeParameters, ApplyPushesRunTimeValuesAndWarnsOnProblems) {
    Rig r;
    mfw::HUVEBase debug("top.l2", nullptr);
    CacheParams table(r.desc, r.values, &debug.huveProtocolPort(), &r.owner);
    // Both streams are captured and joined, so the checks hold whichever of them a message goes
    // to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    table.applyParameters();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Only two of the seven reach the component: "size", "ways" and "policy" are init-time, "lost"
    // has no value and "latency" is out of range. The text "true" arrives as the number 1 with its
    // original text beside it.
    EXPECT_EQ((std::vector<std::string>{"modelled=1/true", "stubborn=1/1"}), table.sets);
    EXPECT_NE(std::string::npos, out.find("l2: internal error: parameter 'lost' not found (runtime parameters will "
                                          "not be properly initialized from init-time params)"))
        << out;
    EXPECT_NE(std::string::npos, out.find("l2: 'latency': ")) << "250 is out of range: " << out;
    EXPECT_NE(std::string::npos, out.find("l2: 'stubborn': error while setting parameter")) << out;
}

TEST(RuntimeParameters, ListingHidesNullDescriptionsButNamesFindThem) {
    Rig r;
    mfw::HUVEBase debug("top.l2", nullptr);
    CacheParams table(r.desc, r.values, &debug.huveProtocolPort(), &r.owner);
    HUVEParameterInfo_t list[8];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, debug.HUVEGetParameters(0, 8, &n, list));
    // Seven are declared and "size" is left out, so six remain and "ways" moves up to index 1.
    ASSERT_EQ(6u, n);
    EXPECT_STREQ("ways", list[1].name);
    // A start index equal to the count is a valid, empty page; one past it is an error.
    ASSERT_EQ(HUVE_STATUS_OK, debug.HUVEGetParameters(6, 8, &n, list));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVEGetParameters(7, 8, &n, list));
    HUVEParameterInfo_t one;
    EXPECT_EQ(HUVE_STATUS_OK, debug.HUVEGetParameterInfo("size", &one));
    EXPECT_EQ(0x10000001u, one.id);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVEGetParameterInfo("nope", &one));

    // Asking for the value by ID fails as well, although the lookup by name above finds the same
    // parameter.
    HUVEParameterValue_t hidden(0x10000001, HUVE_PARAM_INT, 0, "");
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVEGetParameterValues(1, &n, &hidden));
}

TEST(RuntimeParameters, ValuesComeFromInstantiationOrTheComponent) {
    Rig r;
    mfw::HUVEBase debug("top.l2", nullptr);
    CacheParams table(r.desc, r.values, &debug.huveProtocolPort(), &r.owner);
    // Stored straight into the map, so the read below does not depend on a set having worked.
    table.current["modelled"] = 1;
    HUVEParameterValue_t v[4] = {HUVEParameterValue_t(0x10000002, 0, 0, ""),
                                 HUVEParameterValue_t(0x10000003, 0, 0, ""),
                                 HUVEParameterValue_t(0x10000000, 0, 0, ""),
                                 HUVEParameterValue_t(0x10000005, 0, 0, "")};
    uint32_t n = 0;
    // The entries are served in order until one fails. The count then says how many are valid:
    // three here, with "latency" the fourth.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVEGetParameterValues(4, &n, v))
        << "latency was never delivered by the component";
    EXPECT_EQ(3u, n);
    EXPECT_EQ(4, v[0].intValue);
    // The request carried type 0; the answer fills in the declared type.
    EXPECT_EQ(HUVE_PARAM_INT, v[0].dataType);
    EXPECT_STREQ("lru", v[1].stringValue);
    EXPECT_EQ(1, v[2].intValue);
    EXPECT_STREQ("now", v[2].stringValue);
}

TEST(RuntimeParameters, SetStopsAtTheFirstRefusalWithoutRollback) {
    Rig r;
    mfw::HUVEBase debug("top.l2", nullptr);
    CacheParams table(r.desc, r.values, &debug.huveProtocolPort(), &r.owner);
    // The init-time "ways" sits in the middle: "latency" before it is already applied and stays
    // so, while "modelled" after it is never tried.
    HUVEParameterValue_t v[3] = {HUVEParameterValue_t(0x10000005, HUVE_PARAM_INT, 7, ""),
                                 HUVEParameterValue_t(0x10000002, HUVE_PARAM_INT, 8, ""),
                                 HUVEParameterValue_t(0x10000000, HUVE_PARAM_BOOL, 0, "")};
    HUVEFactoryErrorMessage_t err;
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVESetParameters(3, v, &err));
    EXPECT_EQ(11u, err.errorCode);
    EXPECT_EQ(0x10000002u, err.erroneousParameterId);
    EXPECT_STREQ("cannot set init-time parameter", err.message);
    EXPECT_EQ(HUVEFACT_SEVERITY_ERROR, err.severity);
    EXPECT_EQ((std::vector<std::string>{"latency=7/"}), table.sets);

    // This is the ID of "size", which is declared but hidden, and it gets the same answer as an ID
    // that does not exist.
    HUVEParameterValue_t unknown(0x10000001, HUVE_PARAM_INT, 1, "");
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVESetParameters(1, &unknown, &err));
    EXPECT_EQ(10u, err.errorCode);
    EXPECT_STREQ("unknown parameter ID", err.message);

    HUVEParameterValue_t tooBig(0x10000005, HUVE_PARAM_INT, 101, "");
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVESetParameters(1, &tooBig, &err));
    // 5 is within 0 to 100, so unlike 101 above it passes the range check and the refusal comes
    // from the component itself.
    HUVEParameterValue_t refused(0x10000006, HUVE_PARAM_INT, 5, "");
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, debug.HUVESetParameters(1, &refused, &err));
    EXPECT_EQ(11u, err.errorCode);
    EXPECT_STREQ("error while setting parameter", err.message);

    // The error record is optional: with a null pointer the failure shows in the status alone. A
    // count of zero succeeds without looking at v.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, table.setParameters(1, v, nullptr));
    EXPECT_EQ(HUVE_STATUS_OK, table.setParameters(0, v, &err));
}

// Instantiation texts read as the default implementation reads them: "true" in any case is 1
// and 64-bit masks keep their top bit.
TEST(RuntimeParameters, InitTimeIntegersReadAsTheDefaultImplementationReadsThem) {
    // The 64-bit pattern is kept and read as signed, so sixteen F digits give -1. Reading stops at
    // the first character that does not fit, so "12abc" gives 12.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"TRUE", 1}, {"True", 1}, {"true", 1}, {"false", 0}, {"0x10", 16}, {"-3", -3}, {"0xFFFFFFFFFFFFFFFF", -1},
        {"0x8000000000000000", INT64_MIN}, {"12abc", 12}};
    for (const auto& c : cases) {
        HUVEParameterInfo_t p[1] = {info(0, "mask", HUVE_PARAM_INT, "Mask", 0)};
        mfw::SubcomponentInfo desc{nullptr, 1, p, ""};
        mfw::Params values{{"mask", c.first}};
        mfw::Component owner("l2", nullptr);
        mfw::HUVEBase withTable("top.l2", nullptr);
        CacheParams table(desc, values, &withTable.huveProtocolPort(), &owner);
        mfw::HUVEBase plain("top.l3", nullptr);
        // This object gets the default implementation instead of CacheParams; both must give the
        // same number for the same text.
        plain.createRuntimeParameters(desc, values);
        for (mfw::HUVEBase* debug : {&withTable, &plain}) {
            HUVEParameterValue_t v(0, HUVE_PARAM_INT, 0, "");
            uint32_t n = 0;
            ASSERT_EQ(HUVE_STATUS_OK, debug->HUVEGetParameterValues(1, &n, &v)) << c.first;
            EXPECT_EQ(c.second, v.intValue) << c.first << (debug == &plain ? " (default)" : " (run-time table)");
        }
    }
}

} // namespace
