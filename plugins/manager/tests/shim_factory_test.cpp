// ShimFactory over a library factory object: copied descriptions named from the target
// records, instantiate's error texts, and the reference count that releases the library's
// factory exactly once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/shim_factory.h"
#include "vrtapi/huve_types.h"

namespace {

class FakeCore : public mfw::ComponentWithPorts {
public:
    explicit FakeCore(const std::string& name) : mfw::ComponentWithPorts(name) {}
};

// Plays the library's side. Tests set status, errorText and answerComponent before a call to
// choose its outcome, and read lastParams after it. It deletes itself on release, so it has to be
// created with new.
class FakeLibraryFactory final : public mfw::CoreModelFactory {
public:
    FakeLibraryFactory(std::vector<mfw::SubcomponentInfo> entries, int* releases)
        : entries_(std::move(entries)), releases_(releases) {}
    void reserved() override { ADD_FAILURE() << "the platform never calls the first operation"; }
    void release() override {
        // The counter belongs to the test and not to this object, so it can still be read once the
        // factory is gone.
        ++*releases_;
        delete this;
    }
    uint32_t getEntryCount() override { return static_cast<uint32_t>(entries_.size()); }
    // The pointer leads into entries_ and is valid until release. A wrong index throws from at()
    // instead of reading past the end.
    const mfw::SubcomponentInfo* getEntry(uint32_t i) override { return &entries_.at(i); }
    uint32_t instantiate(mfw::ComponentBase** out, const std::string& name, mfw::SimulationContext*,
                         const mfw::Params& params, std::string& error) override {
        // Recorded before the outcome is chosen, so refused calls leave their parameters here too.
        lastParams = params;
        *out = nullptr;
        if (status != 0) {
            error = errorText;
            return status;
        }
        // With status 0 and answerComponent false the call claims success but delivers null, a
        // case the shim has to detect itself.
        if (answerComponent) *out = new FakeCore(name);
        return 0;
    }
    uint32_t status = 0;
    std::string errorText;
    bool answerComponent = true;
    mfw::Params lastParams;

private:
    std::vector<mfw::SubcomponentInfo> entries_;
    int* releases_;
};

const vrtapi::HUVEParameterInfo_t kParams[] = {{0x10000000u, "CLUSTER_ID", "Cluster", 0, 65535, 0, "0x0"}};
// The third argument is what the shim turns into the path: empty here, "cpu1" in the next record.
// Entries point at these static records, so the tests can compare addresses.
const vrtapi::HUVETargetInfo_t kSelf(0, "QEVTobrunx2CT", "", "0.11.34", "cluster", "Core", 1, true, 1, "", 0, "");
const vrtapi::HUVETargetInfo_t kCpu1(0, "core", "cpu1", "0.11.34", "core", "Core", 0, true, 1, "", 0, "");

mfw::SubcomponentInfo entry(const vrtapi::HUVETargetInfo_t* t, const char* ownName, uint32_t count,
                            const vrtapi::HUVEParameterInfo_t* params) {
    mfw::SubcomponentInfo e;
    e.targetInfo = t;
    e.parameterCount = count;
    e.parameterInfos = params;
    e.instancePath = ownName;
    return e;
}

TEST(ShimFactory, CopiesTheEntriesNamedFromTheirTargetRecords) {
    int releases = 0;
    // The entries' own names are ignored: paths come from the target records.
    auto* lib = new FakeLibraryFactory({entry(&kSelf, "ignored", 1, kParams), entry(&kCpu1, "also ignored", 0, nullptr)},
                                       &releases);
    // The shim takes over the library factory, so the test frees neither of them directly; the
    // single release below ends both.
    auto* shim = new mfw::ShimFactory(lib);
    ASSERT_EQ(2u, shim->getSubcomponentCount());
    EXPECT_EQ("", shim->getSubcomponent(0)->instancePath);
    // The same address is expected back: the shim copies the entry, but not the target and
    // parameter records it points to.
    EXPECT_EQ(&kSelf, shim->getSubcomponent(0)->targetInfo);
    EXPECT_EQ(kParams, shim->getSubcomponent(0)->parameterInfos);
    EXPECT_EQ(1u, shim->getSubcomponent(0)->parameterCount);
    ASSERT_NE(nullptr, shim->findSubcomponent("cpu1"));
    EXPECT_EQ(&kCpu1, shim->findSubcomponent("cpu1")->targetInfo);
    shim->release();
    EXPECT_EQ(1, releases);
}

TEST(ShimFactory, EmptyLibraryListStillForwardsInstantiate) {
    int releases = 0;
    auto* lib = new FakeLibraryFactory({}, &releases);
    auto* shim = new mfw::ShimFactory(lib);
    EXPECT_EQ(0u, shim->getSubcomponentCount());
    // "top.gic" appears in no entry, as the list is empty, and still the name and parameters have
    // to reach the library. The caller owns the returned component.
    std::unique_ptr<mfw::ComponentBase> c(shim->instantiate("top.gic", nullptr, {{"NUM_SPIS", "64"}}));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("top.gic", c->getName());
    // Reading lib is possible only before the shim's release, which destroys the library factory.
    EXPECT_EQ("64", lib->lastParams["NUM_SPIS"]);
    shim->release();
    // The component outlives the factories that made it.
    EXPECT_EQ("top.gic", c->getName());
    EXPECT_EQ(1, releases);
}

TEST(ShimFactory, InstantiateErrorsCarryTheLibrarysTextAndLeaveTheShimUsable) {
    struct Case {
        uint32_t status;
        const char* text;
        bool component;
        const char* expected;
    };
    // In the first case the status decides although a component would be available, and the text
    // keeps its newline. The second shows that an empty library text stays empty. Only the third,
    // status 0 without a component, brings the shim's own message.
    const Case cases[] = {{3, "NUM_IRQ out of range\n", true, "NUM_IRQ out of range\n"},
                          {1, "", true, ""},
                          {0, "", false, "Couldn't instantiate VKModel core from DLL.\n"}};
    int releases = 0;
    auto* lib = new FakeLibraryFactory({entry(&kSelf, "", 1, kParams)}, &releases);
    auto* shim = new mfw::ShimFactory(lib);
    for (const Case& c : cases) {
        lib->status = c.status;
        lib->errorText = c.text;
        lib->answerComponent = c.component;
        try {
            // Should no exception come, the component is deleted and the next line records a
            // failure without ending the loop.
            delete shim->instantiate("x", nullptr, {});
            ADD_FAILURE() << "no error for status " << c.status;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.expected, std::string(e.what()));
        }
    }
    // After three errors the same shim must still work, so an exception may not cost it its
    // reference to the library factory.
    lib->status = 0;
    lib->answerComponent = true;
    delete shim->instantiate("again", nullptr, {});
    shim->release();
    EXPECT_EQ(1, releases);
}

TEST(ShimFactory, LastReleaseDestroysTheShimAndReleasesTheLibraryFactoryOnce) {
    int releases = 0;
    // A new shim starts with one reference, so addReference makes two. The first release leaves
    // the library factory alone, and the second ends both objects, after which shim must not be
    // used.
    auto* shim = new mfw::ShimFactory(new FakeLibraryFactory({}, &releases));
    shim->addReference();
    EXPECT_EQ(2, shim->referenceCount());
    shim->release();
    EXPECT_EQ(0, releases);
    shim->release();
    EXPECT_EQ(1, releases);
}

} // namespace
