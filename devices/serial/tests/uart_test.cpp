// KU101 UART: registers, FIFOs, interrupts and the character path against a scripted peer.
#include "uart_harness.h"
#include "cp/serialization.h"
#include "gen/factory_registry.h"
#include "quorvel_top_factory.h"
#include "mfw/factory.h"
#include "mfw/component_trace.h"
#include "mfw/exec_protocols.h"
#include "rzo/trace_interface.h"
#include "vp_testing/child_process.h"

#include <gtest/gtest.h>

#include <systemc>

using namespace ku101;
using uart_test::Harness;

namespace {

constexpr uint32_t kEnable = 0x0301; // UART, transmit and receive enabled

struct ResetCase {
    const char* name;
    mfw::Params params;
    std::vector<std::pair<uint32_t, uint32_t>> expect; // offset, value
};

} // namespace

TEST(KU101Uart, ResetValuesPerRevisionAndParameters) {
    const std::vector<ResetCase> cases = {
        {"defaults",
         {},
         {{UARTFR, 0x91}, {UARTCR, 0x0B00}, {UARTIBRD, 0}, {UARTFBRD, 0}, {UARTIFLS, 0x12}, {UARTLCR_H, 0},
          {0xFE0, 0x01}, {0xFE4, 0x11}, {0xFE8, 0x25}, {0xFEC, 0}, {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05},
          {0xFFC, 0xB1}, {0x100, 0}}},
        {"uart_enable", {{"uart_enable", "true"}}, {{UARTCR, 0x0B01}, {UARTIBRD, 24}, {UARTFBRD, 0}}},
        {"115200 baud", {{"uart_enable", "1"}, {"baud_rate", "115200"}}, {{UARTIBRD, 8}, {UARTFBRD, 0}}},
        {"fractional", {{"uart_enable", "1"}, {"clock_rate", "24000000"}, {"baud_rate", "115200"}},
         {{UARTIBRD, 13}, {UARTFBRD, 1}}},
        // 16 x baud_rate wraps to 16 in 32 bits: 14745600 / 16 = 921600, kept to 16 bits.
        {"wrapping baud", {{"uart_enable", "1"}, {"baud_rate", "268435457"}}, {{UARTIBRD, 0x1000}, {UARTFBRD, 0}}},
        {"r1p5", {{"revision", "r1p5"}}, {{0xFE8, 0x35}, {0xFEC, 0}}},
        {"sbsa",
         {{"revision", "sbsa"}},
         {{UARTIBRD, 0}, {UARTFBRD, 0}, {UARTLCR_H, 0}, {UARTCR, 0}, {UARTIFLS, 0}, {UARTMIS, 0}, {UARTFR, 0x91}}},
    };
    for (const auto& c : cases) {
        Harness h(c.params);
        for (auto [offset, value] : c.expect) EXPECT_EQ(h.read(offset), value) << c.name << " @0x" << std::hex << offset;
    }
}

TEST(KU101Uart, TypeIsRegisteredAsAModelByName) {
    Quorvel_Top_NMS::registerPlatformFactories(); // the children's types
    for (const char* type : {"KU101_Uart"}) {
        EXPECT_TRUE(gen::isModelFactory(type)) << type;
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        ASSERT_NE(f, nullptr) << type;
        EXPECT_STREQ(f->getSubcomponent(0)->targetInfo->targetName, type);
        f->release();
    }
}

TEST(KU101Uart, ZeroBaudRateIsReplacedByTheDefaultNotDividedBy) {
    for (const char* baud : {"0", "268435456", "3221225472"}) {
        Harness h({{"uart_enable", "true"}, {"baud_rate", baud}});
        EXPECT_EQ(h.messageText(), std::string("0: uart0: baud_rate ") + baud +
                                       " is not usable (16 x baud_rate is 0 in 32 bits); using 38400\n");
        EXPECT_EQ(h.read(UARTIBRD), 24u) << baud; // the default 38400
    }
    Harness h({{"uart_enable", "true"}, {"baud_rate", "268435457"}});
    EXPECT_EQ(h.messageText(), "");
}

TEST(KU101Uart, TransmitsAtOnceInUntimedModeAndWritesTheOutputFile) {
    vp_testing::TempDir dir;
    Harness h({{"out_file", dir.file("out.txt")}});
    h.writeText("x"); // disabled: stays in the FIFO
    EXPECT_EQ(h.peer.fromUart, "");
    h.write(UARTCR, kEnable);
    h.read(UARTDR); // the step sends the waiting 'x'
    h.writeText("Hi");
    h.write(UARTDR, 0x100); // bits 7:0 only: a NUL
    EXPECT_EQ(h.peer.fromUart, std::string("xHi\0", 4));
    EXPECT_EQ(h.read(UARTFR) & (FR_TXFE | FR_BUSY), FR_TXFE);
    h.parent.terminate();
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("out.txt")), "xHi<NUL>");
    h.uart.reset();
}

TEST(KU101Uart, PeerWithoutCtsHoldsTransmissionAndAFullFifoLosesTheWrite) {
    Harness h;
    h.peer.lines = 0x0C; // CTS clear
    h.write(UARTCR, kEnable);
    h.writeText("ab"); // FIFOs off: capacity 1, the second write is lost
    EXPECT_EQ(h.uart->transmitFifo().count, 1u);
    EXPECT_EQ(h.read(UARTFR) & (FR_TXFF | FR_BUSY | FR_CTS), FR_TXFF | FR_BUSY);
    EXPECT_EQ(h.read(UARTRIS) & INT_CTS, INT_CTS); // CTS dropped while something waited
    h.peer.lines = 0x0E;
    h.writeText("c"); // lost as well, but the step sends the waiting 'a'
    EXPECT_EQ(h.peer.fromUart, "a");
    EXPECT_EQ(h.uart->lineBuffer(), "abc"); // lost characters are still recorded
}

TEST(KU101Uart, ReceiveOverrunLatchesOnceAndMarksTheNextEntry) {
    Harness h;
    h.write(UARTCR, kEnable);
    h.write(UARTIMSC, INT_OE);
    h.peer.send("abc");
    EXPECT_EQ(h.read(UARTDR), 0u); // empty; the step then takes 'a'
    EXPECT_EQ(h.read(UARTRSR), 0u);
    h.writeText("1"); // step: 'b' meets a full FIFO (capacity 1)
    h.writeText("2"); // 'c' lost too
    EXPECT_EQ(h.read(UARTRIS) & INT_OE, INT_OE);
    EXPECT_EQ(h.irq.changes, (std::vector<mfw::Signal::State>{mfw::Signal::Set}));
    EXPECT_EQ(h.read(UARTRSR), 0x8u);
    EXPECT_EQ(h.read(UARTDR), uint32_t('a'));
    h.peer.send("d");
    h.writeText("3");
    EXPECT_EQ(h.read(UARTDR), 0x800u | 'd'); // overrun bit on the first entry after the loss
    h.write(UARTRSR, 0);
    EXPECT_EQ(h.read(UARTRSR), 0u);
    EXPECT_EQ(h.read(UARTRIS) & INT_OE, INT_OE); // RSR does not clear the interrupt
    h.write(UARTICR, 0x7FF);
    EXPECT_EQ(h.read(UARTRIS), 0u);
    EXPECT_EQ(h.irq.changes.back(), mfw::Signal::Clear);
}

TEST(KU101Uart, InterruptMaskDrivesTheLineOnEdgesOnly) {
    Harness h;
    h.write(UARTCR, kEnable);
    h.writeText("x"); // untimed: transmit interrupt raised
    EXPECT_EQ(h.read(UARTRIS) & INT_TX, INT_TX);
    EXPECT_TRUE(h.irq.changes.empty());
    h.write(UARTIMSC, INT_TX);
    h.write(UARTIMSC, INT_TX | INT_RX);
    EXPECT_EQ(h.read(UARTMIS), INT_TX);
    EXPECT_EQ(h.irq.changes, (std::vector<mfw::Signal::State>{mfw::Signal::Set}));
    h.write(UARTICR, INT_TX);
    EXPECT_EQ(h.irq.changes, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
}

TEST(KU101Uart, FifoLevelsLineControlAndFlowControlMask) {
    Harness h;
    h.write(UARTIFLS, 0x3F);
    h.write(UARTLCR_H, 0x70); // FIFOs on, 8 bits
    h.write(UARTCR, kEnable);
    h.peer.lines = 0x0C;
    h.writeText("0123456789abcdefXY"); // 16 fit, two lost
    EXPECT_EQ(h.uart->transmitFifo().count, 16u);
    EXPECT_EQ(h.read(UARTFR) & FR_TXFF, FR_TXFF);
    h.write(UARTLCR_H, 0x70); // unchanged FIFO bit: nothing flushed
    EXPECT_EQ(h.uart->transmitFifo().count, 16u);
    h.write(UARTLCR_H, 0x60); // toggled: both flushed
    EXPECT_EQ(h.uart->transmitFifo().count, 0u);
    EXPECT_EQ(h.read(UARTFR) & (FR_TXFE | FR_RXFE), FR_TXFE | FR_RXFE);

    Harness m(mfw::Params{{"flow_ctrl_mask_en", "true"}});
    m.write(UARTCR, 0xC301);
    EXPECT_EQ(m.read(UARTCR), 0x0B01u);
    EXPECT_EQ(m.peer.lastSet & 0x20, 0x20); // RTS asserted
    Harness r;
    r.write(UARTCR, 0x4301); // RTSen: RTS drops, reception stops
    EXPECT_EQ(r.peer.lastSet & 0x20, 0);
    r.peer.send("z");
    r.writeText("q");
    EXPECT_EQ(r.uart->receiveFifo().count, 0u);
}

TEST(KU101Uart, BusAccessWidthsAndAlignment) {
    Harness h;
    h.write(UARTLCR_H, 0x10);
    h.write(UARTCR, kEnable);
    h.peer.send(std::string(1, '\x41'));
    uint64_t v = 0;
    EXPECT_EQ(h.busRead(UARTDR, 4, v), pv::Tx_Result::OK); // empty; the step takes 'A'
    EXPECT_EQ(h.busRead(UARTFR, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(h.busRead(0x19, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(h.busRead(0xFE8, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x25u);
    EXPECT_EQ(h.busRead(0x001, 1, v), pv::Tx_Result::OK); // pops, answers bits 15:8
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(h.uart->receiveFifo().count, 0u);
    EXPECT_EQ(h.busWrite(UARTDR, 1, 'H'), pv::Tx_Result::OK);
    EXPECT_EQ(h.busWrite(UARTDR, 8, 0xFFFFFFFF00000069ull), pv::Tx_Result::OK);
    EXPECT_EQ(h.peer.fromUart, "Hi");
    // The debug view of DR answers the last value without popping.
    h.peer.send("Q");
    h.writeText("!");
    EXPECT_EQ(h.uart->registerRead(UARTDR), uint32_t('!'));
    EXPECT_EQ(h.uart->receiveFifo().count, 1u);
}

TEST(KU101Uart, LineBufferKeeps256CharactersThenMarksTheCut) {
    Harness h;
    h.writeText(std::string(300, 'x'));
    EXPECT_EQ(h.uart->lineBuffer(), std::string(256, 'x') + "...");
    h.writeText("\r");
    EXPECT_EQ(h.uart->lineBuffer(), "");
    h.writeText("\ttab\x7f\xff");
    EXPECT_EQ(h.uart->lineBuffer(), "\ttab\x7f\xff");
}

TEST(KU101Uart, InputFileWaitsForThePrompt) {
    vp_testing::TempDir dir;
    dir.write("in.txt", "##  WaitForPrompt   login:\nroot\n");
    Harness h({{"in_file", dir.file("in.txt")}});
    h.write(UARTLCR_H, 0x70);
    h.write(UARTCR, kEnable);
    auto drain = [&] {
        std::string got;
        for (int i = 0; i < 20; ++i) {
            uint32_t v = h.read(UARTDR);
            if (v) got += static_cast<char>(v);
        }
        return got;
    };
    EXPECT_EQ(drain(), ""); // escape line consumed, prompt not yet seen
    h.writeText("llogin:"); // after the mismatch the matcher starts again behind it
    EXPECT_EQ(drain(), "");
    h.writeText("login:");
    EXPECT_EQ(drain(), "root\n");
    // After the end of the file the serial port is asked.
    h.peer.send("p");
    EXPECT_EQ(drain(), "p");
}

TEST(KU101Uart, ACharacterFromTheInputFileRaisesTheModemFlags) {
    vp_testing::TempDir dir;
    dir.write("in.txt", "a");
    Harness h({{"in_file", dir.file("in.txt")}, {"untimed_fifos", "false"}});
    h.peer.lines = 0; // the serial port shows no modem line
    h.write(UARTLCR_H, 0x70);
    h.write(UARTCR, kEnable);
    const uint32_t modem = FR_CTS | FR_DSR | FR_DCD;
    h.uart->characterStep(); // takes 'a' from the file
    EXPECT_EQ(h.read(UARTFR) & modem, modem);
    h.uart->characterStep(); // end of the file: nothing taken, the port's lines again
    EXPECT_EQ(h.read(UARTFR) & (FR_DSR | FR_DCD), 0u);
    EXPECT_EQ(h.read(UARTDR), uint32_t('a'));
}

TEST(KU101Uart, AnEscapeLineOfTheFullLengthIsRecognised) {
    // 498 characters before the line end: the longest line the reader takes whole.
    for (std::size_t length : {498u, 499u}) {
        vp_testing::TempDir dir;
        std::string line = "WaitForPrompt " + std::string(length - 14, 'p');
        dir.write("in.txt", line + "\nok\n");
        Harness h({{"in_file", dir.file("in.txt")}, {"in_file_escape_sequence", ""}});
        h.write(UARTLCR_H, 0x70);
        h.write(UARTCR, kEnable);
        uint32_t first = h.read(UARTDR);
        for (int i = 0; i < 4; ++i) first = first ? first : h.read(UARTDR);
        // A longer line is not an escape line and is delivered as it stands.
        EXPECT_EQ(first, length == 498 ? 0u : uint32_t('W')) << length;
    }
}

TEST(KU101Uart, UnopenableFilesAreReportedAndTheUartRuns) {
    Harness h({{"out_file", "/nonexistent/dir/out"}, {"in_file", "/nonexistent/in"}});
    h.write(UARTCR, kEnable);
    h.writeText("k");
    std::string out = h.messageText();
    EXPECT_NE(out.find("-1: uart0: could not open output file </nonexistent/dir/out> for writing"), std::string::npos)
        << out;
    EXPECT_NE(out.find("uart0: could not open input file </nonexistent/in> for reading"), std::string::npos) << out;
    EXPECT_EQ(h.peer.fromUart, "k");
}

// Nothing on the serial port: its calls reach the framework's report for unbound calls, whose
// answer is a line with every modem signal down, so the first character waits for a CTS that
// never comes; the receive side finds no character rather than a NUL at each step.
TEST(KU101Uart, UnconnectedSerialPortReportsItsCallsAndHoldsTransmission) {
    vp_testing::TempDir dir;
    Harness h({{"out_file", dir.file("o")}, {"unbuffered_output", "true"}}, false);
    ::testing::internal::CaptureStderr();
    h.write(UARTCR, kEnable);
    h.writeText("ok"); // FIFOs off: capacity 1, the second write is lost
    const uint32_t fr = h.read(UARTFR);
    const uint32_t dr = h.read(UARTDR);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos) << err;
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("o")), "");
    EXPECT_EQ(h.uart->transmitFifo().count, 1u);
    EXPECT_EQ(fr & (FR_TXFF | FR_BUSY | FR_CTS | FR_DSR | FR_DCD | FR_RXFE), FR_TXFF | FR_BUSY | FR_RXFE);
    EXPECT_EQ(dr, 0u);
}

TEST(KU101Uart, TimedModeSendsOneCharacterPerTenBaudTicks) {
    Harness h({{"untimed_fifos", "false"}, {"uart_enable", "true"}});
    h.write(UARTLCR_H, 0x70);
    std::vector<uint64_t> times;
    h.peer.port.dataTransmit.unbindImplementation(h.peer.port.dataTransmit.implementations().front());
    h.peer.port.dataTransmit.bindFunction([&](uint16_t c) {
        times.push_back(sc_core::sc_time_stamp().value());
        h.peer.fromUart += static_cast<char>(c);
        if (h.peer.fromUart.size() == 3) sc_core::sc_stop();
    });
    h.writeText("abc");
    EXPECT_EQ(h.peer.fromUart, ""); // nothing leaves before its character time
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
    ASSERT_EQ(h.peer.fromUart, "abc");
    // 38400 baud: 10 bits take 260.4 us.
    ASSERT_EQ(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        double us = double(times[i] - times[i - 1]) / 1e6;
        EXPECT_NEAR(us, 260.4, 1.0);
    }
    EXPECT_GE(h.uart->ticks(), 3u);
}

namespace {

struct Recorder {
    std::vector<std::vector<uint8_t>> records;
    static void cb(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        static_cast<Recorder*>(user)->records.emplace_back(record, record + k->getRecordSize());
    }
};

struct Messages : cp::SerializationInterface::Callback {
    std::string text;
    void message(const char* t) override { text += t; }
};

} // namespace

TEST(KU101Uart, TraceSourcesRecordEveryWriteAndEachLine) {
    Harness h;
    Recorder out, lines;
    ASSERT_EQ(0u, h.uart->characterOut.getEventClass(7)->RegisterCallback(Recorder::cb, &out));
    ASSERT_EQ(0u, h.uart->lineBufferedOut.getEventClass(3)->RegisterCallback(Recorder::cb, &lines));
    // The debug object's component trace lists the three sources.
    mfw::ComponentTrace& trace = h.uart->debugObject()->componentTrace();
    for (const char* name : {"ku101_character_in", "ku101_character_out", "ku101_line_buffered_out"})
        EXPECT_NE(trace.getTraceSourceByName(name), nullptr) << name;
    h.writeText("ab"); // disabled UART: 'b' is lost (capacity 1) but recorded with overflow
    h.writeText("\n");
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[0][10], 'a');
    EXPECT_EQ(out.records[0][11], 0);
    EXPECT_EQ(out.records[1][10], 'b');
    EXPECT_EQ(out.records[1][11], 1);
    ASSERT_EQ(lines.records.size(), 1u);
    std::string rec(lines.records[0].begin(), lines.records[0].end());
    EXPECT_NE(rec.find("ab"), std::string::npos);
}

TEST(KU101Uart, ShutdownTagAndEotEndTheSimulation) {
    for (auto params : {mfw::Params{{"shutdown_tag", "DONE"}}, mfw::Params{{"shutdown_on_eot", "true"}}}) {
        Harness h(params);
        mfw::SimExecutionControlProtocolModelForge engine;
        int shutdowns = 0;
        engine.simShutdown.bindFunction([&] { ++shutdowns; });
        h.uart->debugObject()->simulationExecutionPort().connectTo(engine);
        h.writeText("DON\x04"); // written while the transmit enable is off: nothing leaves
        EXPECT_EQ(shutdowns, 0);
        h.write(UARTCR, kEnable);
        h.read(UARTDR);
        h.writeText("DODONE");
        EXPECT_EQ(shutdowns, params.count("shutdown_tag") ? 1 : 0);
        h.writeText("\x04");
        EXPECT_EQ(shutdowns, 1);
    }
}

TEST(KU101Uart, ShutdownOnEotShowsTheEotTagToADebugger) {
    Harness h(mfw::Params{{"shutdown_on_eot", "true"}});
    vrtapi::HUVE& huve = *h.uart->debugObject();
    vrtapi::HUVEParameterInfo_t info;
    ASSERT_EQ(huve.HUVEGetParameterInfo("shutdown_tag", &info), vrtapi::HUVE_STATUS_OK);
    vrtapi::HUVEParameterValue_t v;
    v.parameterID = info.id;
    v.dataType = info.dataType;
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVEGetParameterValues(1, &n, &v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(std::string(v.stringValue), "\x04");
}

TEST(KU101Uart, CheckpointRestoresRegistersAndFifosCappedAtTheDepth) {
    Messages msgs;
    mfw::JSONValue saved;
    {
        Harness a(mfw::Params{{"revision", "r1p5"}});
        a.write(UARTLCR_H, 0x70);
        a.write(UARTIMSC, 0x7F0);
        a.write(UARTCR, kEnable);
        a.peer.lines = 0x0C; // CTS clear: characters wait in the transmit FIFO
        a.writeText("0123456789abcdefghijk");
        ASSERT_EQ(a.uart->transmitFifo().count, 21u);
        cp::SaveSerializer save(&msgs);
        a.uart->serialize("root", &save);
        saved = save.document();
    }
    Harness b; // r1p4: 16 entries
    // The engine finds the checkpoint through the debug interface.
    uint32_t rev = 99;
    EXPECT_NE(b.uart->debugObject()->ObtainInterface("CheckpointInterface0", 0, &rev), nullptr);
    EXPECT_EQ(rev, 0u);
    cp::RestoreSerializer restore(&msgs, saved);
    b.uart->serialize("root", &restore);
    EXPECT_EQ(b.uart->transmitFifo().count, 16u);
    EXPECT_EQ(b.uart->transmitFifo().entries().front(), uint32_t('0'));
    EXPECT_NE(msgs.text.find("checkpoint FIFO \"out\" holds more entries than the FIFO"), std::string::npos)
        << msgs.text;
    EXPECT_EQ(b.read(UARTLCR_H), 0x70u);
    EXPECT_EQ(b.read(UARTIMSC), 0x7F0u);
    EXPECT_EQ(b.read(UARTCR), 0x0B01u);
    EXPECT_EQ(b.uart->lineBuffer(), "0123456789abcdefghijk");
    b.peer.lines = 0x0E;
    b.writeText("!"); // the FIFO is full: lost, but the step sends the oldest
    EXPECT_EQ(b.peer.fromUart, "0");
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
