/*
 * Checks two wrappers that stand in front of a HUVE target: HUVE2Proxy, which hands calls on but
 * refuses the cache query, and HUVEParameterProxy, which rewrites parameter listings and clamps
 * integer values through a ParameterFilter. Target sits at the end of the chain and its integer
 * hook appends what arrives to seen, so a test can compare the value sent with the value
 * delivered. Proxies take target and filter by pointer, so both are declared first and outlive the
 * proxy.
 */
#include "vrtapi/huve_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_huve.h"
#include "mfw/huve_base.h"

using namespace vrtapi;

namespace {

// A target that records the parameter values it was given and answers cache queries.
class Target : public mfw::HUVEBase {
public:
    Target() : mfw::HUVEBase("top.child", nullptr) {
        // The child allows up to 64 while the parent's record stops at 16, so a 99 that arrives as
        // 16 was cut by the filter.
        infos.emplace_back(0, "ways", HUVE_PARAM_INT, "child ways", 0, 0, 64, 4, "");
        infos.emplace_back(1, "secret", HUVE_PARAM_INT, "hidden by the parent", 0, 0, 9, 0, "");
        infos.emplace_back(2, "plain", HUVE_PARAM_STRING, "untouched", 0, 0, 0, 0, "x");
        mfw::ParameterAccessEntry e;
        e.setInt = [this](uint32_t, int64_t v) {
            seen.push_back(v);
            return mfw::AccessFuncResult(0);
        };
        e.setString = [](uint32_t, const std::string&) { return mfw::AccessFuncResult(0); };
        std::vector<mfw::ParameterAccessEntry> entries(3, e);
        for (uint32_t i = 0; i < 3; ++i)
            entries[i].id = i;
        registerParameterTables(entries.data(), 3, infos.data(), 3);
        AddMemorySpace("mem", "", 0, 8, 0xFF, 1);
    }
    HUVEReturn_t HUVEGetCacheInfo(uint32_t, HUVECacheInfo_t* info) override {
        info->cacheLineSize = 64;
        return HUVE_STATUS_OK;
    }
    std::vector<HUVEParameterInfo_t> infos;
    std::vector<int64_t> seen;
};

// Entries are matched by the child's parameter name: the record filed under ways calls itself
// cache_ways, yet the listing keeps the child's name and takes description and maximum from the
// record.
ParameterFilter parentFilter() {
    ParameterFilter f;
    f.add("ways", HUVEParameterInfo_t(0, "cache_ways", HUVE_PARAM_INT, "ways as the parent sees them", 0, 1, 16,
                                      8, ""));
    f.add("secret", HUVEParameterInfo_t(0x40000001, "secret", HUVE_PARAM_INT, "", 0, 0, 9, 0, ""));
    return f;
}

TEST(HUVEProxies, ForwardEverythingButCacheInfo) {
    Target t;
    HUVE2Proxy inner(&t);
    HUVE2Proxy outer(&inner);
    // Asking for the interface by name through two proxies gives the target's own pointer, so
    // calls made on it bypass both.
    EXPECT_EQ(static_cast<CAInterface*>(static_cast<HUVE*>(&t)), outer.ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    HUVEMemSpaceInfo_t s;
    uint32_t n = 0;
    EXPECT_EQ(HUVE_STATUS_OK, outer.HUVEMemGetSpaces(0, 1, &n, &s));
    EXPECT_EQ(1u, n);
    EXPECT_STREQ("mem", s.memSpaceName);
    // A refusal comes back unchanged.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, outer.HUVERegGetGroups(0, 1, nullptr, nullptr));
    HUVECacheInfo_t c;
    c.cacheLineSize = 7;
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEGetCacheInfo(0, &c));
    // The direct call stored 64, so the field is set back to 7; a 7 after the refused call shows
    // that the target was not reached.
    c.cacheLineSize = 7;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, outer.HUVEGetCacheInfo(0, &c));
    EXPECT_EQ(7, c.cacheLineSize);
    HUVEOverlayAddr_t a;
    EXPECT_EQ(0xFFFFFFFFu, outer.HUVEPhysicalToVirtual(a).location.spaceId);
}

TEST(HUVEProxies, DeletingAProxyLeavesTheTargetUsable) {
    Target t;
    // The target lives on the stack and is used after the delete, so the proxy must not own it.
    auto* p = new HUVEParameterProxy(&t, nullptr);
    delete p;
    HUVETargetFeatures_t f;
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEXfaceGetFeatures(&f));
}

TEST(HUVEProxies, ParameterProxyFiltersListingsAndClampsValues) {
    Target t;
    ParameterFilter filter = parentFilter();
    HUVEParameterProxy proxy(&t, &filter);
    HUVEParameterInfo_t out[3];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, proxy.HUVEGetParameters(0, 3, &n, out));
    ASSERT_EQ(2u, n); // "secret" is the parent's own
    EXPECT_STREQ("ways", out[0].name);
    EXPECT_EQ(0u, out[0].id);
    EXPECT_STREQ("ways as the parent sees them", out[0].description);
    EXPECT_EQ(16, out[0].maxValue);
    EXPECT_STREQ("plain", out[1].name);

    HUVEParameterValue_t v[2] = {{0, HUVE_PARAM_INT, 99, ""}, {1, HUVE_PARAM_INT, 99, ""}};
    HUVEFactoryErrorMessage_t err;
    ASSERT_EQ(HUVE_STATUS_OK, proxy.HUVESetParameters(2, v, &err));
    // Both values were 99: ways is cut to 16 and secret to 9, so a parameter left out of the
    // listing can still be set and is clamped too.
    EXPECT_EQ((std::vector<int64_t>{16, 9}), t.seen);
    // The caller's records hold what the child was given.
    EXPECT_EQ(16, v[0].intValue);
    EXPECT_EQ(9, v[1].intValue);

    // A chain: the outer proxy clamps first, the inner one after it.
    ParameterFilter tighter;
    tighter.add("ways", HUVEParameterInfo_t(0, "ways", HUVE_PARAM_INT, "", 0, 2, 4, 2, ""));
    HUVEParameterProxy outer(&proxy, &tighter);
    t.seen.clear();
    HUVEParameterValue_t small = {0, HUVE_PARAM_INT, 0, ""};
    ASSERT_EQ(HUVE_STATUS_OK, outer.HUVESetParameters(1, &small, &err));
    // The outer range 2 to 4 raises 0 to 2, which the inner range 1 to 16 leaves alone; the inner
    // filter by itself would give 1.
    EXPECT_EQ((std::vector<int64_t>{2}), t.seen);
    EXPECT_EQ(2, small.intValue);
    // A text value is never clamped, also under the id of a clamped entry.
    HUVEParameterValue_t text = {0, HUVE_PARAM_STRING, 99, "abc"};
    proxy.HUVESetParameters(1, &text, &err);
    EXPECT_EQ(99, text.intValue);
    EXPECT_STREQ("abc", text.stringValue);

    // No filter, or an empty one: the target's answer stands.
    ParameterFilter empty;
    HUVEParameterProxy plain(&t, &empty);
    ASSERT_EQ(HUVE_STATUS_OK, plain.HUVEGetParameters(0, 3, &n, out));
    EXPECT_EQ(3u, n);
    // A failing target passes its status through.
    testing_huve::NullHUVE null;
    HUVEParameterProxy failing(&null, &filter);
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, failing.HUVEGetParameters(0, 3, &n, out));
}

// Windows count the target's records: each page holds what the parent shows of that window.
TEST(HUVEProxies, ParameterProxyFiltersTheTargetsWindow) {
    Target t;
    const ParameterFilter filter = parentFilter();
    HUVEParameterProxy proxy(&t, &filter);
    const struct {
        uint32_t start, desired;
        std::vector<std::string> names;
    } cases[] = {{0, 1, {"ways"}},          {1, 1, {}},  {1, 5, {"plain"}}, {0, 2, {"ways"}},
                 {0, 3, {"ways", "plain"}}, {2, 1, {"plain"}}, {3, 1, {}},        {7, 3, {}}};
    // An empty page does not mean the end of the list: start 1, count 1 covers just secret and
    // gives nothing, though plain follows at 2. A caller that pages must advance by the count it
    // asked for, not by n.
    for (const auto& c : cases) {
        HUVEParameterInfo_t out[5];
        uint32_t n = 99;
        ASSERT_EQ(HUVE_STATUS_OK, proxy.HUVEGetParameters(c.start, c.desired, &n, out)) << c.start;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < n; ++i) names.push_back(out[i].name);
        EXPECT_EQ(c.names, names) << c.start << "+" << c.desired;
    }
}

} // namespace
