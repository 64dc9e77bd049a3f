// KG106 GPIO block and the test-bench connector, driven through their ports and the bus.
#include "serial/gpio.h"
#include "serial/ku101_uart.h"

#include "input_harness.h"
#include "mfw/exec_protocols.h"
#include "vrtapi/huve.h"

#include <gtest/gtest.h>

using namespace kg106;
using Quorvel_Top_NMS::Component__KG106_GPIO;
using Quorvel_Top_NMS::Component__TestbedGPIOConnector;

namespace {

struct GpioRig : input_test::Rig {
    std::unique_ptr<Component__KG106_GPIO> gpio;
    mfw::MFWControlProtocol parent;
    Quorvel_Top_NMS::Value_93 in, out, mis;
    Quorvel_Top_NMS::Signal_93 intr;
    std::vector<uint32_t> outs, misValues;
    std::vector<mfw::Signal::State> irqs;

    explicit GpioRig(const mfw::Params& params = {}) {
        gpio = std::make_unique<Component__KG106_GPIO>("board:gpio", &ctx, params);
        out.setValue.bindFunction([this](unsigned int v) { outs.push_back(v); });
        mis.setValue.bindFunction([this](unsigned int v) { misValues.push_back(v); });
        intr.setValue.bindFunction([this](mfw::Signal::State s) { irqs.push_back(s); });
        in.connectTo(gpio->GPIO_In);
        gpio->GPIO_Out.connectTo(out);
        gpio->GPIO_MIS.connectTo(mis);
        gpio->GPIO_Intr.connectTo(intr);
        start(parent, *gpio, params);
    }
    ~GpioRig() { parent.terminate(); }
    uint32_t read(uint32_t offset) {
        uint64_t v = 0;
        EXPECT_EQ(input_test::busRead(*gpio, offset, 4, v), pv::Tx_Result::OK);
        return static_cast<uint32_t>(v);
    }
    void write(uint32_t offset, uint32_t v) { EXPECT_EQ(input_test::busWrite(*gpio, offset, 4, v), pv::Tx_Result::OK); }
};

} // namespace

TEST(KG106Gpio, DataRegisterIsMaskedByTheAddressAndInputsShowThroughOnInputPins) {
    GpioRig r(mfw::Params{{"init_inputs", "0x5A"}});
    EXPECT_EQ(r.read(0x3FC), 0x5Au);
    EXPECT_EQ(r.read(0x000), 0u);
    EXPECT_EQ(r.read(0x004), 0x00u); // pin 0 only: 0x5A has it clear
    EXPECT_EQ(r.read(0x008), 0x02u); // pin 1
    EXPECT_EQ(r.read(GPIORIS), 0u);
    EXPECT_TRUE(r.outs.empty() && r.irqs.empty()); // init and reset drive nothing

    r.write(GPIODIR, 0x0F); // no GPIO_Out for a direction write
    EXPECT_TRUE(r.outs.empty());
    r.write(0x3FC, 0xFF);
    r.write(0x020, 0x00); // mask 0x08: only pin 3 changes
    EXPECT_EQ(r.outs, (std::vector<uint32_t>{0x0F, 0x07}));
    r.write(0x020, 0x00); // every data write sends, changed or not
    EXPECT_EQ(r.outs.size(), 3u);
    EXPECT_EQ(r.read(0x3FC), 0x57u); // outputs 0..3 from the latch (0xF7 & 0x0F), inputs 4..7 from 0x5A
    r.in.setValue(0x1FF);            // wider values keep their low eight bits
    EXPECT_EQ(r.read(0x3FC), 0xF7u);
    // Reset keeps the inputs, clears the rest.
    r.parent.reset(0);
    EXPECT_EQ(r.read(GPIODIR), 0u);
    EXPECT_EQ(r.read(0x3FC), 0xFFu);
    EXPECT_EQ(r.read(0xFE0), 0x06u);
    EXPECT_EQ(r.read(0xFFC), 0xB1u);
}

TEST(KG106Gpio, EdgeLevelAndBothEdgeInterrupts) {
    GpioRig r;
    r.write(GPIOIEV, 0x01);
    r.write(GPIOIE, 0x01);
    r.irqs.clear();
    r.in.setValue(0x01); // rising edge on pin 0
    EXPECT_EQ(r.read(GPIORIS), 0x01u);
    EXPECT_EQ(r.read(GPIOMIS), 0x01u);
    EXPECT_EQ(r.irqs.back(), mfw::Signal::Set);
    EXPECT_EQ(r.misValues.back(), 1u);
    r.write(GPIOIC, 0x01);
    EXPECT_EQ(r.read(GPIORIS), 0u);
    EXPECT_EQ(r.irqs.back(), mfw::Signal::Clear);
    r.in.setValue(0x00);
    r.in.setValue(0x01); // masked by IC until it is written with bit 0 clear
    EXPECT_EQ(r.read(GPIORIS), 0u);
    r.write(GPIOIC, 0x00);
    r.in.setValue(0x00);
    r.in.setValue(0x01);
    EXPECT_EQ(r.read(GPIORIS), 0x01u);
    // An edge is visible until the next evaluation, whatever triggers it.
    r.write(GPIOIE, 0x01);
    EXPECT_EQ(r.read(GPIORIS), 0u);

    // Level low on pin 1 stays through IC writes.
    r.write(GPIOIS, 0x02);
    r.write(GPIOIEV, 0x00);
    EXPECT_EQ(r.read(GPIORIS), 0x02u);
    r.write(GPIOIC, 0x02);
    EXPECT_EQ(r.read(GPIORIS), 0x02u);
    r.in.setValue(0x03);
    EXPECT_EQ(r.read(GPIORIS), 0x00u);

    // Both edges on pin 2, unaffected by IC.
    r.write(GPIOIS, 0);
    r.write(GPIOIBE, 0x04);
    r.write(GPIOIC, 0x04);
    r.in.setValue(0x07);
    EXPECT_EQ(r.read(GPIORIS), 0x04u);
    r.in.setValue(0x03);
    EXPECT_EQ(r.read(GPIORIS), 0x04u);
    EXPECT_EQ(r.read(GPIOMIS), 0x00u); // not enabled
    EXPECT_EQ(r.read(GPIOIC), 0u);     // write-only
}

TEST(KG106Gpio, BusAccessRulesAndMisuseMessages) {
    GpioRig r;
    r.write(GPIODIR, 0xA5);
    uint64_t v = 0;
    EXPECT_EQ(input_test::busRead(*r.gpio, 0x401, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u); // byte lane 1 of GPIODIR
    EXPECT_EQ(input_test::busRead(*r.gpio, 0x400, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xA5u);
    EXPECT_EQ(input_test::busRead(*r.gpio, 0x401, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busRead(*r.gpio, 0x400, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busWrite(*r.gpio, 0x401, 1, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busWrite(*r.gpio, 0x400, 8, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busWrite(*r.gpio, 0x400, 1, 0x13F), pv::Tx_Result::OK); // truncated to 8 bits
    EXPECT_EQ(r.read(GPIODIR), 0x3Fu);
    EXPECT_EQ(r.read(0x500), 0u);

    testing::internal::CaptureStdout();
    r.write(GPIORIS, 1);
    r.write(0x500, 1);
    r.write(0xFE0, 1);
    r.write(0xFFC, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gpio Write register: Invalid address 0x414\n"
              "gpio Write register: Invalid address 0x500\n"
              "gpio Write to read only register 0xfe0.\n"
              "gpio Write to read only register 0xffc.\n");
    EXPECT_EQ(r.read(0xFE0), 0x06u);
    // The debug view: GPIODATA's id reads all pins; a debug write acts as a bus write.
    r.gpio->registerWrite(GPIODATA, 0x21);
    EXPECT_EQ(r.gpio->registerRead(GPIODATA), 0x21u);
    EXPECT_EQ(r.outs.back(), 0x21u);
}

namespace {

struct TestbedRig : input_test::Rig {
    std::unique_ptr<Component__KG106_GPIO> gpio0, gpio1;
    std::unique_ptr<Component__TestbedGPIOConnector> tb;
    mfw::MFWControlProtocol p0, p1, ptb;
    mfw::SimExecutionControlProtocolModelForge engine;
    int shutdowns = 0;

    explicit TestbedRig(const mfw::Params& params = {}) {
        gpio0 = std::make_unique<Component__KG106_GPIO>("board:gpio_0", &ctx, mfw::Params{});
        gpio1 = std::make_unique<Component__KG106_GPIO>("board:gpio_1", &ctx, mfw::Params{});
        tb = std::make_unique<Component__TestbedGPIOConnector>("board:tbgp", &ctx, params);
        gpio0->GPIO_Out.connectTo(tb->from_gpio0);
        gpio1->GPIO_Out.connectTo(tb->from_gpio1);
        start(p0, *gpio0, {});
        start(p1, *gpio1, {});
        start(ptb, *tb, params);
        engine.simShutdown.bindFunction([this] { ++shutdowns; });
        tb->debugObject()->simulationExecutionPort().connectTo(engine);
        for (auto* g : {gpio0.get(), gpio1.get()}) input_test::busWrite(*g, GPIODIR, 4, 0xFF);
        messages.clear();
    }
    ~TestbedRig() {
        ptb.terminate();
        p1.terminate();
        p0.terminate();
    }
    void out(Component__KG106_GPIO& g, uint32_t v) { input_test::busWrite(g, 0x3FC, 4, v); }
};

} // namespace

// "init_inputs" and the UART's rates are unsigned 32-bit words and the connector's "diagnostics"
// a signed one: a debugger's wider write keeps the low 32 bits.
TEST(GpioParameters, ParametersAreHeldAs32BitWords) {
    GpioRig g;
    TestbedRig r;
    Quorvel_Top_NMS::Component__KU101_Uart uart("board:uart0", &r.ctx, {});
    struct Case {
        gen::ComponentShell* shell;
        uint32_t id;
        int64_t written, kept;
    } cases[] = {
        {g.gpio.get(), 0x1000003D, 0x1ffffffff, 0xffffffff},
        {g.gpio.get(), 0x1000003D, 0x10000005A, 0x5A},
        {r.tb.get(), 0x10000000, 0x1ffffffff, -1},
        {r.tb.get(), 0x10000000, 0x100000003, 3},
        {&uart, 0x1000004A, 0x1ffffffff, 0xffffffff},
        {&uart, 0x1000004B, 0x100009600, 0x9600},
    };
    for (const Case& c : cases) {
        int64_t back = 0;
        EXPECT_EQ(c.shell->parameter_write_func(c.id, &c.written), 0u) << std::hex << c.written;
        EXPECT_EQ(c.shell->parameter_read_func(c.id, &back), 0u) << std::hex << c.written;
        EXPECT_EQ(back, c.kept) << std::hex << c.written;
    }
}

// What a debugger writes through the debug interface is what the devices use next: the block's
// inputs after init, the connector's level and activity from the next value on.
TEST(GpioParameters, ADebuggerWriteIsWhatTheDevicesUseNext) {
    auto set = [](gen::ComponentShell& shell, uint32_t id, int64_t value) {
        ASSERT_NE(shell.debugObject(), nullptr);
        vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(shell.debugObject()->HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    };
    GpioRig g;
    EXPECT_EQ(g.read(0x3FC), 0u);
    set(*g.gpio, 0x1000003D, 0x77); // init_inputs
    g.parent.init();
    EXPECT_EQ(g.read(0x3FC), 0x77u) << "the inputs start from the written value";

    TestbedRig r;
    set(*r.tb, 0x10000049, 0); // active
    set(*r.tb, 0x10000000, 1); // diagnostics
    testing::internal::CaptureStdout();
    r.out(*r.gpio0, 0x0D);
    r.out(*r.gpio1, 0x90);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tbgp received 13 on gpio0\ntbgp received 144 on gpio1\n");
    EXPECT_TRUE(r.messages.empty()) << r.text();
    EXPECT_EQ(r.shutdowns, 0);
    EXPECT_EQ(r.tb->received(), 2);
}

TEST(TestbedGPIOConnector, SuccessAndFailureCodesEndTheRun) {
    {
        TestbedRig r;
        r.out(*r.gpio0, 0x0D);
        EXPECT_EQ(r.shutdowns, 0);
        r.out(*r.gpio1, 0x90);
        EXPECT_EQ(r.text(), "1: tbgp received testbench code: 900d\n1: Test succeeded!\n");
        EXPECT_EQ(r.shutdowns, 1);
        EXPECT_EQ(r.tb->received(), 0);
    }
    {
        TestbedRig r;
        r.out(*r.gpio1, 0xDE);
        r.out(*r.gpio0, 0xAD);
        EXPECT_EQ(r.text(), "1: tbgp received testbench code: dead\n1: Test failed!\n");
        EXPECT_EQ(r.shutdowns, 1);
    }
    {
        // Two values on one port: the other keeps its last value (0).
        TestbedRig r;
        r.out(*r.gpio0, 0x01);
        r.out(*r.gpio0, 0x02);
        EXPECT_EQ(r.text(), "1: tbgp received testbench code: 0002\n");
        EXPECT_EQ(r.shutdowns, 0);
        EXPECT_EQ(r.tb->received(), 0);
    }
}

TEST(TestbedGPIOConnector, InactiveConnectorOnlyCountsAndDiagnosticsPrintEachValue) {
    TestbedRig r(mfw::Params{{"active", "false"}, {"diagnostics", "1"}});
    testing::internal::CaptureStdout();
    r.out(*r.gpio0, 0x0D);
    r.out(*r.gpio1, 0x90);
    r.out(*r.gpio1, 0x90);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tbgp received 13 on gpio0\ntbgp received 144 on gpio1\ntbgp received 144 on gpio1\n");
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.shutdowns, 0);
    EXPECT_EQ(r.tb->received(), 3);
    r.ptb.reset(0);
    EXPECT_EQ(r.tb->received(), 0);

    TestbedRig quiet(mfw::Params{{"diagnostics", "9"}}); // clamped to 4: still prints
    testing::internal::CaptureStdout();
    quiet.out(*quiet.gpio0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tbgp received 1 on gpio0\n");
    TestbedRig silent;
    testing::internal::CaptureStdout();
    silent.out(*silent.gpio0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
