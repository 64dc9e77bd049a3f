// The stand-in core's instruction and exception sources as the trace server binds them: one
// record per executed instruction, at the offsets and sizes the real sources give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mfw/component.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "rzo/system_trace_interface.h"
#include "tracedock/tracedock_plugin.h"
#include "vp_testing/child_process.h"
#include "vrtapi/huve.h"

namespace {

// The system's traced components as the trace server is handed them: here, one core.
class OneComponent : public RZO::v1::SystemTraceInterface {
public:
    explicit OneComponent(RZO::v1::ComponentTraceInterface* t) : trace_(t) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        return !std::strcmp(n, IFNAME()) ? this : nullptr;
    }
    uint32_t getComponentCount() override { return 1; }
    const char* getComponentPath(uint32_t i) override { return i == 0 ? "top.cpu" : nullptr; }
    RZO::v1::ComponentTraceInterface* getComponentTrace(uint32_t i) override { return i == 0 ? trace_ : nullptr; }
    RZO::v1::ComponentTraceInterface* findComponentTrace(const char*) override { return trace_; }

private:
    RZO::v1::ComponentTraceInterface* trace_;
};

TEST(TraceServerView, TheStandInsInstructionsBecomeRecords) {
    ASSERT_TRUE(vp_outside::preloadStandins());
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    core->findPort("pvbus_m").connectTo(ram->pvbus_s);
    vp_testing::TempDir dir;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf("NOP\nNOP\nLI r1, 3\nHALT\n", dir.file("p.elf"), 0x100));
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
        vp_outside::debugInterfaceOf(core.get())->ObtainInterface("ComponentTraceInterface1", 2, nullptr));
    ASSERT_NE(trace, nullptr);
    OneComponent system(trace);

    vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""}, {2, vrtapi::HUVE_PARAM_BOOL, 0, ""}};
    testing::internal::CaptureStdout();
    std::unique_ptr<tracedock::TracedockPlugin> plugin(static_cast<tracedock::TracedockPlugin*>(
        static_cast<RZO::v0::PluginInstance*>(tracedock::factory()->instantiate("TRACE.dock", 2, values))));
    ASSERT_EQ(plugin->RegisterSimulation(&system), 0u);
    EXPECT_EQ(plugin->slotCount(), 1u);
    plugin->start();
    sim.run(0.0005);
    plugin->stop();
    testing::internal::GetCapturedStdout();

    const uint8_t* b = plugin->buffer();
    ASSERT_EQ(plugin->writePos(), 4u * 20u);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* r = b + 20 * i;
        EXPECT_EQ(r[0], 0x20);
        EXPECT_EQ(r[1], 20);
        uint32_t pc = 0;
        std::memcpy(&pc, r + 4, 4);
        EXPECT_EQ(pc, 0x100u + 8 * i);
        EXPECT_EQ(r[10], 1); // instruction record
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
