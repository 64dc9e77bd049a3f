#include "standin_plugin_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Instance : public RZO::v0::PluginInstance {
public:
    Instance(std::string name, vrtapi::HUVEReturn_t answer, std::vector<std::string>* log)
        : name_(std::move(name)), answer_(answer), log_(log) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override {
        // A request for revision 1 or higher gets null even under the right name, and the third
        // argument is never written.
        return (minRev == 0 && !std::strcmp(name, IFNAME())) ? this : nullptr;
    }
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface*) override {
        log_->push_back("register " + name_);
        return answer_;
    }
    void release() override { log_->push_back("release " + name_); }
    const char* getName() const override { return name_.c_str(); }

private:
    std::string name_;
    vrtapi::HUVEReturn_t answer_;
    std::vector<std::string>* log_;
};

} // namespace

TEST(StandinPluginManager, LoadsAndInstantiatesNothing) {
    std::unique_ptr<mfw::TracePluginManager> manager(mfw::TracePluginManager::create());
    ASSERT_NE(manager, nullptr);
    manager->setOnivInstance(nullptr);
    EXPECT_TRUE(manager->loadPlugins("a.so", "b.so"));
    EXPECT_TRUE(manager->getPluginParameterInfos().empty());
    std::vector<RZO::v0::PluginInstance*> instances = manager->createInstances({});
    EXPECT_TRUE(instances.empty());

    TracePluginInstancesManager pim(instances);
    EXPECT_TRUE(pim.RegisterSimulation(nullptr));
    EXPECT_TRUE(pim.createParameterAdapters().empty());
    EXPECT_EQ(pim.getParameterAdapter(0), nullptr);
    pim.releaseInstances();
}

TEST(StandinPluginManager, InstancesAreRegisteredAndReleasedOnce) {
    std::vector<std::string> log;
    Instance ok("TRACE.a", vrtapi::HUVE_STATUS_OK, &log), bad("TRACE.b", vrtapi::HUVE_STATUS_GeneralError, &log);
    {
        TracePluginInstancesManager pim({&ok, &bad});
        EXPECT_FALSE(pim.RegisterSimulation(nullptr)); // every instance still asked
        // The second call must add nothing: the expected log holds one release line per instance,
        // in list order, also for the one whose registration failed.
        pim.releaseInstances();
        pim.releaseInstances();
    }
    const std::vector<std::string> expected = {"register TRACE.a", "register TRACE.b", "release TRACE.a",
                                               "release TRACE.b"};
    EXPECT_EQ(log, expected);
}
