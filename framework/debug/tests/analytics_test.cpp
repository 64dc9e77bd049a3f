/*
 * Checks that records sent with sendAnalyticsRecord arrive at an engine that publishes a port
 * named "$analytics". The engine binds its own method to the port's track_data behaviour, stores
 * what arrives as "category/name", and returns a settable answer that the sender passes back. The
 * tests compare that answer and the stored list, with and without an engine, and with the
 * environment switch set.
 */
#include "mfw/analytics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using mfw::AnalyticsPort;

namespace {

// The engine's end of "$analytics".
class Engine : public mfw::ComponentWithPorts {
public:
    Engine() : mfw::ComponentWithPorts("engine") {
        // Bound before the port is published, so whoever finds "$analytics" finds a working
        // behaviour.
        port.track_data.bindImplementation(this, &Engine::track);
        publishPort("$analytics", &port);
    }
    bool track(const std::string& category, const std::string& name) {
        records.push_back(category + "/" + name);
        return accept;
    }
    AnalyticsPort port;
    std::vector<std::string> records;
    bool accept = true;
};

TEST(Analytics, RecordReachesTheEngineOnlyAndLeavesNoConnection) {
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    Engine engine;
    EXPECT_TRUE(mfw::sendAnalyticsRecord(&engine, "QevIP", "SMMUv3"));
    // A refusal by the engine comes back to the sender as false, yet the record is still stored.
    engine.accept = false;
    EXPECT_FALSE(mfw::sendAnalyticsRecord(&engine, "QevIP", "PCIeATC"));
    EXPECT_EQ((std::vector<std::string>{"QevIP/SMMUv3", "QevIP/PCIeATC"}), engine.records);
    // The temporary sender is gone: calling the engine's behaviour reaches only itself.
    engine.records.clear();
    engine.port.track_data("a", "b");
    EXPECT_EQ(1u, engine.records.size());
}

TEST(Analytics, NothingToSendTo) {
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    EXPECT_FALSE(mfw::sendAnalyticsRecord(nullptr, "QevIP", "x"));
    // A component that publishes no "$analytics" port gives the same false as a null one.
    mfw::ComponentWithPorts bare("bare");
    EXPECT_FALSE(mfw::sendAnalyticsRecord(&bare, "QevIP", "x"));
}

// The switch that --version sets is the receiver's business, not the sender's.
TEST(Analytics, TheRecordReachesTheEngineWhateverTheEnvironmentSays) {
    ::setenv("QEV_DISABLE_ANALYTICS", "1", 1);
    Engine engine;
    EXPECT_TRUE(mfw::sendAnalyticsRecord(&engine, "QevIP", "x"));
    EXPECT_EQ((std::vector<std::string>{"QevIP/x"}), engine.records);
    ::unsetenv("QEV_DISABLE_ANALYTICS");
}

} // namespace
