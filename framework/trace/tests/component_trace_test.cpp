/*
 * Checks how a component's set of trace sources sorts, hides, finds and releases them, and when it
 * turns to its owner. Owner plays the component: a test sets its fields, attaches it with
 * setOwnerInterface and then reads labels, features or interfaces through the set. Most sources
 * are locals that the set merely points to, so both sides must cope with the other going first.
 * Hidden sources also depend on an environment variable, which is process state and is cleared
 * again after use.
 */
#include "mfw/component_trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../debug/tests/fake_huve.h"
#include "mfw/event_source.h"
#include "vqm/environment.h"

namespace {

// A component debug interface with an instance name and a features record.
class Owner : public testing_huve::NullHUVE {
public:
    // While this is empty, labels fall back to the target name, as in "<UNKNOWN TargetT>.ev".
    std::string instance;
    std::string target = "TargetT";
    // Counts failed calls too, which makes both the retry and the caching visible.
    int featureCalls = 0;
    vrtapi::HUVEReturn_t featureResult = vrtapi::HUVE_STATUS_OK;
    vrtapi::CAInterface* other = nullptr;
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // This name is answered at whatever revision is asked, so a request for 7 succeeds once
        // other is set; until then the answer is null.
        if (name && std::string(name) == "other.If")
            return other;
        return NullHUVE::ObtainInterface(name, minRev, revOut);
    }
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* f) override {
        ++featureCalls;
        // The record is filled even when featureResult is an error. An empty text after a failed
        // call therefore shows that the set ignores what was written.
        std::snprintf(f->targetName, sizeof f->targetName, "%s", target.c_str());
        std::snprintf(f->targetVersion, sizeof f->targetVersion, "%s", "v9");
        return featureResult;
    }
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t* info) override {
        std::snprintf(info->instanceName, sizeof info->instanceName, "%s", instance.c_str());
        return vrtapi::HUVE_STATUS_OK;
    }
};

std::vector<std::string> names(mfw::ComponentTrace& t) {
    std::vector<std::string> out;
    // Walks by index, so the result shows the order in which the set hands out its sources.
    for (uint32_t i = 0; i < t.getNumOfTraceSources(); ++i)
        out.push_back(t.getTraceSource(i)->getName());
    return out;
}

} // namespace

TEST(ComponentTrace, ListsSourcesSortedByName) {
    VQMEnvironmentVariables::unset_env("KELVANE_SHOW_HIDDEN_TRACE_SOURCES");
    mfw::ComponentTrace t;
    mfw::EventSourceBase b("b", ""), a("a", ""), c("c", ""), aa("aa", "");
    t.addTraceSource(&b);
    t.addTraceSource(&a);
    t.addTraceSource(&c);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names(t));
    // Added after the list was already read: "aa" sorts between "a" and "b", which moves b from
    // index 1 to 2 and c from 2 to 3.
    t.addTraceSource(&aa);
    EXPECT_EQ((std::vector<std::string>{"a", "aa", "b", "c"}), names(t));
    // Four sources take indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(nullptr, t.getTraceSource(4));
    EXPECT_EQ(&t, b.getOwner());
    EXPECT_EQ(2, b.getIndex());
    EXPECT_EQ(2, t.indexOfTraceSource("b"));
    EXPECT_EQ(-1, t.indexOfTraceSource("zz"));
    EXPECT_EQ(&c, t.getTraceSourceByName("c"));
    EXPECT_EQ(nullptr, t.getTraceSourceByName("cc"));
    EXPECT_EQ(nullptr, t.getTraceSourceByName(nullptr));
    EXPECT_EQ(nullptr, t.getReserved());
}

TEST(ComponentTrace, HiddenSourcesAreFoundByNameOnly) {
    for (const char* env : {static_cast<const char*>(nullptr), "0", "1", "0x2"}) {
        if (env)
            VQMEnvironmentVariables::set_env_nonempty("KELVANE_SHOW_HIDDEN_TRACE_SOURCES", env);
        else
            VQMEnvironmentVariables::unset_env("KELVANE_SHOW_HIDDEN_TRACE_SOURCES");
        // Base 0 lets strtol read hexadecimal, so "0x2" gives 2 and shows the source, while "0"
        // and an unset variable hide it.
        const bool shown = env && std::strtol(env, nullptr, 0) != 0;
        mfw::ComponentTrace t;
        mfw::EventSourceBase v("v", ""), h("h", "");
        t.addTraceSource(&v);
        t.addHiddenTraceSource(&h);
        EXPECT_EQ(shown ? 2u : 1u, t.getNumOfTraceSources()) << (env ? env : "unset");
        EXPECT_EQ(&h, t.getTraceSourceByName("h"));
        // A shown source joins the sorted list, where "h" comes before "v" and gets index 0. A
        // hidden one has index -1 and is counted apart.
        EXPECT_EQ(shown ? 0 : -1, h.getIndex());
        EXPECT_EQ(shown ? 0u : 1u, t.getNumOfHiddenTraceSources());
    }
    // Every trace made later in the process reads it.
    VQMEnvironmentVariables::unset_env("KELVANE_SHOW_HIDDEN_TRACE_SOURCES");
}

TEST(ComponentTrace, AnswersItsInterfaceUpToRevisionTwoAndForwardsTheRest) {
    Owner owner;
    mfw::ComponentTrace t;
    t.setOwnerInterface(&owner);
    for (uint32_t rev : {0u, 1u, 2u}) {
        uint32_t got = 99;
        EXPECT_EQ(static_cast<vrtapi::CAInterface*>(&t), t.ObtainInterface("ComponentTraceInterface1", rev, &got));
        EXPECT_EQ(2u, got);
    }
    EXPECT_EQ(nullptr, t.ObtainInterface("ComponentTraceInterface1", 3, nullptr)); // owner does not know it
    EXPECT_EQ(static_cast<vrtapi::CAInterface*>(&owner), t.ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    owner.other = &t;
    EXPECT_EQ(static_cast<vrtapi::CAInterface*>(&t), t.ObtainInterface("other.If", 7, nullptr));
    // With no owner to forward to, a foreign interface name ends in null.
    mfw::ComponentTrace lonely;
    EXPECT_EQ(nullptr, lonely.ObtainInterface("vrtapi.HUVE2", 0, nullptr));
}

TEST(ComponentTrace, FeaturesAreFetchedOnceOnSuccess) {
    Owner owner;
    mfw::ComponentTrace t;
    t.setOwnerInterface(&owner);
    // Two owner calls are expected in all: this failing one and the successful one after it. The
    // read of targetName is then served from the kept record.
    owner.featureResult = vrtapi::HUVE_STATUS_GeneralError;
    EXPECT_STREQ("", t.getComponentFeaturesText()); // failed fetch: empty, asked again later
    owner.featureResult = vrtapi::HUVE_STATUS_OK;
    EXPECT_STREQ("v9", t.getComponentFeaturesText());
    EXPECT_STREQ("TargetT", t.getComponentFeatures()->targetName);
    EXPECT_EQ(2, owner.featureCalls);

    std::string longText(2000, 'x');
    mfw::ComponentTrace fixed("Name", longText.c_str());
    fixed.setOwnerInterface(&owner);
    // 2000 characters are cut to 1023, which leaves one byte for the terminator in a room of 1024.
    EXPECT_EQ(1023u, std::strlen(fixed.getComponentFeaturesText()));
    EXPECT_STREQ("Name", fixed.getComponentFeatures()->targetName);
    EXPECT_EQ(2, owner.featureCalls) << "a set built from texts never asks";
    mfw::ComponentTrace nulls(nullptr, nullptr);
    EXPECT_STREQ("", nulls.getComponentFeaturesText());
}

TEST(ComponentTrace, LabelsNameTheInstanceOrSayUnknown) {
    Owner owner;
    mfw::EventSourceBase s("ev", ""), unnamed("", "");
    EXPECT_EQ("<UNKNOWN COMPONENT>.ev", s.describeForBypass());
    mfw::ComponentTrace t;
    t.setOwnerInterface(&owner);
    t.addTraceSource(&s);
    t.addTraceSource(&unnamed);
    EXPECT_EQ("<UNKNOWN TargetT>.ev", s.describeForBypass());
    // The label is built when asked for: a name set after the sources were added shows up at once.
    owner.instance = "top.cpu";
    EXPECT_EQ("top.cpu.ev", s.getFullName());
    EXPECT_EQ("top.cpu.<UNNAMED TRACE>", unnamed.describeForBypass());
}

TEST(ComponentTrace, OwnsAndForgetsSources) {
    auto t = std::make_unique<mfw::ComponentTrace>();
    // The set deletes the two sources added as owned, so they must come from new and must not be
    // deleted here.
    auto* owned = new mfw::EventSourceBase("owned", "");
    auto* ownedHidden = new mfw::EventSourceBase("oh", "");
    mfw::EventSourceBase outside("outside", "");
    t->addOwnedTraceSource(owned);
    t->addOwnedHiddenTraceSource(ownedHidden);
    t->addTraceSource(&outside);
    {
        mfw::EventSourceBase brief("brief", "");
        t->addTraceSource(&brief);
        // Counts owned, outside and brief; the hidden source is not part of this number.
        EXPECT_EQ(3u, t->getNumOfTraceSources());
    }
    EXPECT_EQ(2u, t->getNumOfTraceSources()) << "a destroyed source leaves the set";
    EXPECT_EQ(nullptr, t->getTraceSourceByName("brief"));
    t.reset(); // deletes the owned ones (leak checkers watch this)
    // This source outlives the set, so the set has to clear the source's link to it on the way
    // out.
    EXPECT_EQ(nullptr, outside.getOwner());
    EXPECT_EQ(-1, outside.getIndex());
}
