// The trace server plugin: packets, filters, capture, commands and a python3 trace client
// over a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_trace.h"
#include "mfw/event_source.h"
#include "tracedock/trace_packet.h"
#include "tracedock/tracedock_plugin.h"
#include "vrtapi/huve_proxy.h"
#include "vrtapi/huve_simulation.h"
#include "vp_testing/child_process.h"
#include "vp_testing/trace_plugin_run.h"

namespace {

using namespace tracedock;

std::vector<uint8_t> bytesOf(const TraceEncoder& e) { return std::vector<uint8_t>(e.data(), e.data() + e.size()); }

TEST(TracePacket, EncoderLayoutsAndTheSizeLimit) {
    TraceEncoder e;
    e.begin(0x20);
    e.addInt32(0x11223344);
    EXPECT_EQ(bytesOf(e), (std::vector<uint8_t>{0x20, 0x08, 0x02, 0x04, 0x44, 0x33, 0x22, 0x11}));
    e.begin(0x12);
    e.addTextZ("START");
    EXPECT_EQ(bytesOf(e), (std::vector<uint8_t>{0x12, 0x0a, 0x16, 0x06, 'S', 'T', 'A', 'R', 'T', 0}));
    e.begin(0x20);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(e.addInt64(i)); // 2 + 9 * 10 = 92 bytes
    EXPECT_TRUE(e.addInt8(1));      // 95
    EXPECT_TRUE(e.addBool(true));   // 98
    EXPECT_FALSE(e.addInt8(2));     // 101 would pass 99
    EXPECT_EQ(e.size(), 98u);
    EXPECT_EQ(e.data()[1], 98);
}

TEST(TracePacket, DecoderStaysInsideTheBytesPresent) {
    EXPECT_EQ(TraceDecoder(nullptr, 0).packetLength(), 0u);
    EXPECT_EQ(TraceDecoder(nullptr, 0).type(), 0u);
    const uint8_t bad1[] = {0x17, 8, 0, 0, 0, 0, 0, 0};
    const uint8_t bad2[] = {0x30, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TraceDecoder(bad1, 8).packetLength(), 0u);
    EXPECT_EQ(TraceDecoder(bad2, 8).packetLength(), 0u);
    TraceEncoder e;
    e.begin(0x11);
    e.addTextZ("WRAP_ON_FULL");
    TraceDecoder one(e.data(), e.size());
    EXPECT_EQ(one.itemText(0), "WRAP_ON_FULL");
    EXPECT_EQ(one.itemText(1), "not_found");
    // A length byte beyond the bytes present: items past the end read as absent.
    e.addTextZ("OFF");
    TraceDecoder cut(e.data(), e.size() - 2);
    EXPECT_EQ(cut.packetLength(), e.size() - 2);
    EXPECT_EQ(cut.itemText(1), "not_found");
    // A text item without its zero is read by its size.
    TraceEncoder t;
    t.begin(0x11);
    t.addText("abc");
    EXPECT_EQ(TraceDecoder(t.data(), t.size()).itemText(0), "abc");
    TraceEncoder n;
    n.begin(0x16);
    n.addInt8(7);
    n.addInt32(300);
    n.addInt64(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(TraceDecoder(n.data(), n.size()).itemInt(0), 7u);
    EXPECT_EQ(TraceDecoder(n.data(), n.size()).itemInt(1), 300u);
    EXPECT_EQ(TraceDecoder(n.data(), n.size()).itemInt(2), 0xFFFFFFFEu); // 0xFFFFFFFF twice, carried out
    EXPECT_EQ(TraceDecoder(n.data(), n.size()).itemInt(3), 0u);
}

TEST(TraceFilters, StartStopPointsRangesAndTriggers) {
    g_traceLog = false;
    TracePoint p;
    p.addStart(0, 0x1000);
    p.addStop(0, 0x2000);
    EXPECT_FALSE(p.check(0, 0xFFC));
    EXPECT_TRUE(p.check(0, 0x1000));
    EXPECT_TRUE(p.check(1, 0x5000)); // other slots record while active
    EXPECT_FALSE(p.check(0, 0x2000));
    EXPECT_FALSE(p.check(0, 0x2008));
    p.check(0, 0x1000);
    p.addStart(0, 0x1000); // already there: one entry, inactive again
    EXPECT_FALSE(p.isActive());
    testing::internal::CaptureStdout();
    p.removeStart(0, 0x3000);
    p.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to find Trace start address core:0 0x3000 \nTrace point STOPPED\nTracePoint Start 1 \n"
              "TracePoint Stop 1 \n");

    TraceRange r;
    r.add(1, 0x100, 0x1FF);
    EXPECT_TRUE(r.contains(1, 0x100));
    EXPECT_TRUE(r.contains(1, 0x1FF));
    EXPECT_FALSE(r.contains(0, 0x100));
    testing::internal::CaptureStdout();
    r.add(1, 0x100, 0x1FF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already entry for ");

    TraceTrigger t;
    t.add(0, 0x8000);
    testing::internal::CaptureStdout();
    t.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TracePoint Trigger 1 \ncore:0 0x8000 \n");
}

// A plugin bound to fake cores, listening on a port the system chooses, logging off.
struct Fixture {
    fake::System system;
    std::unique_ptr<TracedockPlugin> plugin;
    std::vector<fake::Component*> cores;

    explicit Fixture(int coreCount = 1, const std::vector<std::string>& types = {}, bool registered = true) {
        for (int i = 0; i < coreCount; ++i)
            cores.push_back(system.add("top.cpu" + std::to_string(i),
                                       fake::Component::core(i < int(types.size()) ? types[i] : "QEVTest")));
        vrtapi::HUVEParameterValue_t values[] = {{0, vrtapi::HUVE_PARAM_STRING, 0, "127.0.0.1"},
                                                 {1, vrtapi::HUVE_PARAM_INT, 0, ""},
                                                 {2, vrtapi::HUVE_PARAM_BOOL, 0, ""}};
        testing::internal::CaptureStdout();
        plugin.reset(static_cast<TracedockPlugin*>(
            static_cast<RZO::v0::PluginInstance*>(factory()->instantiate("TRACE.tracedock", 3, values))));
        plugin->server().socket().waitWhileNotListening(5000);
        if (registered) {
            EXPECT_EQ(plugin->RegisterSimulation(&system), 0u);
        }
        banner = testing::internal::GetCapturedStdout();
    }
    void inst(int core, uint64_t pc, uint64_t iset = 0) {
        cores[core]->inst()->fire({{"PC", pc}, {"ISET", iset}, {"MODE", 0x13}, {"NS", 1}});
    }
    uint32_t queued() { return plugin->server().socket().transmitRing().used(); }
    std::string banner;
};

// A python3 script over the trace client module, given the server's port as its second argument.
vp_testing::ChildResult runClientScript(Fixture& f, const std::string& script) {
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(30000);
    return vp_testing::runChild("/usr/bin/python3",
                                {"-c", script, vp_testing::sourceDir() + "/plugins/tracedock/tests",
                                 std::to_string(f.plugin->server().socket().getPort())},
                                opts);
}

TEST(TracedockCapture, InstructionAndExceptionRecords) {
    Fixture f(3);
    EXPECT_NE(f.banner.find("Tavro Models v0.11.34 TRACEDOCK trace server\n"), std::string::npos) << f.banner;
    EXPECT_EQ(f.plugin->slotCount(), 3u);
    f.plugin->start();
    EXPECT_EQ(f.cores[0]->inst()->callbackCount(), 1u);
    f.inst(0, 0x8000);
    f.inst(1, 0x123456789A, 4);
    f.cores[2]->inst()->fire({{"PC", 0x300}});
    f.cores[2]->exception()->fire({{"PC", 0x304}, {"VECTOR", 8}});
    const uint8_t* b = f.plugin->buffer();
    EXPECT_EQ(std::vector<uint8_t>(b, b + 20), (std::vector<uint8_t>{0x20, 20, 2, 4, 0x00, 0x80, 0, 0, 2, 1, 1, 2, 1, 0,
                                                                     2, 1, 0x13, 3, 1, 1}));
    EXPECT_EQ(b[20], 0x21);
    EXPECT_EQ(b[21], 24);
    EXPECT_EQ(b[23], 8); // a 64-bit PC for instruction set 4
    EXPECT_EQ(b[24 + 20], 0x22);
    EXPECT_EQ(b[64], 0x22); // the exception record carries the slot's type
    EXPECT_EQ(b[65], 14);
    EXPECT_EQ(b[65 + 12], 10); // VECTOR 8 is code 10
    EXPECT_EQ(f.plugin->writePos(), 78u);
    f.plugin->stop();
    EXPECT_EQ(f.cores[0]->inst()->callbackCount(), 0u);
    f.inst(0, 0x8008);
    EXPECT_EQ(f.plugin->writePos(), 78u);
}

TEST(TracedockCapture, ExceptionCodesComeFromTheVectorsLowByte) {
    Fixture f;
    f.plugin->start();
    f.inst(0, 0x8000);
    const struct {
        uint64_t vector;
        uint8_t code;
    } cases[] = {{0, 8}, {8, 10}, {0x108, 10}, {0x1FC, 5}, {0x200, 8}, {0x280, 13}, {3, 13}};
    uint32_t at = f.plugin->writePos();
    for (const auto& c : cases) {
        f.cores[0]->exception()->fire({{"PC", 0x8004}, {"VECTOR", c.vector}});
        ASSERT_EQ(f.plugin->writePos(), at + 14) << c.vector;
        EXPECT_EQ(f.plugin->buffer()[at + 13], c.code) << std::hex << c.vector;
        at += 14;
    }
    f.plugin->stop();
}

TEST(TracedockCapture, AStartBeforeTheSimulationIsRegisteredCapturesOnceItIs) {
    // The server listens from the plugin's creation: a client may start before the
    // simulation hands over its cores.
    Fixture f(2, {}, false);
    f.plugin->start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.plugin->RegisterSimulation(&f.system), 0u);
    testing::internal::GetCapturedStdout();
    for (fake::Component* core : f.cores)
        EXPECT_EQ(core->inst()->callbackCount(), 1u);
    f.inst(1, 0x8000);
    EXPECT_EQ(f.plugin->writePos(), 20u);
    f.plugin->stop();
    EXPECT_EQ(f.cores[0]->inst()->callbackCount(), 0u);
    f.plugin->start(); // registers once again, not twice
    EXPECT_EQ(f.cores[1]->inst()->callbackCount(), 1u);
    f.plugin->stop();
}

TEST(TracedockCapture, WrapsOrStopsOnceWhenFull) {
    Fixture f;
    f.plugin->setConfigItem("fmTraceBufferSize", "1");
    EXPECT_EQ(f.plugin->bufferSize(), 256u);
    f.plugin->start();
    const uint32_t before = f.queued();
    for (int i = 0; i < 13; ++i) // 12 records fit below 256 bytes, the 13th wraps
        f.inst(0, 0x1000 + 8 * i);
    EXPECT_TRUE(f.plugin->isWrapped());
    EXPECT_EQ(f.plugin->writePos(), 20u);
    EXPECT_EQ(f.queued() - before, 22u); // one status event

    f.plugin->setConfigItem("WRAP_ON_FULL", "1");
    f.plugin->start();
    const uint32_t base = f.queued();
    for (int i = 0; i < 30; ++i)
        f.inst(0, 0x1000 + 8 * i);
    EXPECT_TRUE(f.plugin->isFull());
    EXPECT_FALSE(f.plugin->isWrapped());
    EXPECT_EQ(f.plugin->writePos(), 240u);
    EXPECT_EQ(f.queued() - base, 22u); // exactly one FULL event
    for (const char* on : {"True", "ON", "on"}) {
        f.plugin->setConfigItem("WRAP_ON_FULL", on);
        f.plugin->start();
        for (int i = 0; i < 13; ++i)
            f.inst(0, 0x1000);
        EXPECT_TRUE(f.plugin->isWrapped()) << on;
    }
}

TEST(TracedockCapture, BufferSizesAreBoundedAndSlotsAreSixteen) {
    Fixture f(17);
    EXPECT_EQ(f.plugin->slotCount(), 16u);
    testing::internal::CaptureStdout();
    for (const char* bad : {"0", "abc", "16777216", "99999999999"}) // none, or more bytes than 32 bits hold
        f.plugin->setConfigItem("fmTraceBufferSize", bad);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Trace buffer size of 0 blocks refused"), std::string::npos) << out;
    EXPECT_NE(out.find("Trace buffer size of 16777216 blocks refused: 1 to 16777215 blocks"), std::string::npos)
        << out;
    EXPECT_EQ(f.plugin->bufferSize(), 1048576u);
    f.plugin->setConfigItem("fmTraceBufferSize", "262145"); // larger than 64 MiB is no limit
    EXPECT_EQ(f.plugin->bufferSize(), 67109120u);
    f.plugin->setConfigItem("fmTraceBufferSize", "4096");
    EXPECT_EQ(f.plugin->bufferSize(), 1048576u);
    f.plugin->start();
    EXPECT_EQ(f.cores[16]->inst(), nullptr); // the 17th core has no subscription at all
    EXPECT_EQ(f.plugin->writePos(), 0u);
}

TEST(TracedockCapture, TriggersAndStopAfterTrigger) {
    Fixture f;
    f.plugin->setConfigItem("tracepoint_trigger", "ON,0,32768,0");
    f.plugin->start();
    const uint32_t before = f.queued();
    f.inst(0, 0x8000);
    EXPECT_EQ(f.plugin->buffer()[0], 0x20);
    EXPECT_EQ(f.plugin->buffer()[1], 18); // the trigger hit first, then the instruction
    EXPECT_EQ(f.plugin->buffer()[18 + 1], 20);
    EXPECT_EQ(f.queued() - before, 22u); // the TRIGGERED event

    f.plugin->setConfigItem("STOP_AFTER_TRIGGER", "True");
    f.plugin->setConfigItem("TRIGGER_RUN_LENGTH", "1");
    f.plugin->start();
    f.inst(0, 0x7000);
    EXPECT_EQ(f.plugin->writePos(), 0u); // nothing before the first hit
    f.inst(0, 0x8000);
    for (int i = 0; i < 40; ++i)
        f.inst(0, 0x8008);
    EXPECT_GE(f.plugin->writePos(), 256u);
    EXPECT_LT(f.plugin->writePos(), 256u + 20u);

    f.plugin->setConfigItem("tracepoint_trigger_clearall", "");
    f.plugin->start();
    f.inst(0, 0x100);
    f.cores[0]->exception()->fire({{"PC", 0x104}, {"VECTOR", 4}});
    EXPECT_EQ(f.plugin->writePos(), 20u); // the instruction, not the exception
}

TEST(TracedockCapture, RangesAndRangeFilter) {
    Fixture f;
    f.plugin->setConfigItem("trace_range_enable", "on");
    f.plugin->start();
    f.inst(0, 0x100000);
    EXPECT_EQ(f.plugin->writePos(), 0u);
    f.inst(0, 0xFFFFF);
    EXPECT_EQ(f.plugin->writePos(), 20u);
    f.plugin->setConfigItem("trace_range_enable", "ON"); // upper case switches it off
    f.plugin->setConfigItem("tracepoint_range", "ON,0,4096,8191");
    f.plugin->start();
    f.inst(0, 0x800);
    f.inst(0, 0x1000);
    EXPECT_EQ(f.plugin->writePos(), 20u);
}

TEST(TracedockCapture, RunAndStopNotificationsSendOneEventEach) {
    Fixture f;
    const uint32_t before = f.queued();
    f.plugin->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0); // nothing is running: nothing sent
    EXPECT_EQ(f.queued(), before);
    f.plugin->modeChange(vrtapi::HUVE_EXECMODE_Run, 0);
    f.plugin->modeChange(vrtapi::HUVE_EXECMODE_RunUnconditionally, 0);
    f.plugin->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0);
    EXPECT_EQ(f.queued() - before, 22u);
    f.plugin->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0);
    EXPECT_EQ(f.queued() - before, 22u + 21u);
}

// The two appenders no path calls: a value record in the trigger-hit layout while the capture gate
// is open, and a named event, numbered from 0, while the flag of its name is on (no entry: on).
TEST(TracedockCapture, ValueRecordsAndNamedEventsReachTheBuffer) {
    Fixture f;
    f.plugin->start();
    f.plugin->setConfigItem("QUIET", "off");
    using Bytes = std::vector<uint8_t>;
    const struct {
        std::function<void()> append;
        Bytes bytes; // what lands in the buffer
    } cases[] = {
        {[&] { f.plugin->appendValueRecord(3, 0x1122334455667788ull); },
         {0x23, 18, 2, 8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 2, 4, 6, 0, 0, 0}},
        {[&] { f.plugin->appendValueRecord(16, 1); }, {}},
        {[&] { f.plugin->appendNamedEvent("TICK"); }, {0x10, 14, 2, 4, 0, 0, 0, 0, 22, 4, 'T', 'I', 'C', 'K'}},
        {[&] { f.plugin->appendNamedEvent("QUIET"); }, {}},
        {[&] { f.plugin->appendNamedEvent("GO"); }, {0x10, 12, 2, 4, 1, 0, 0, 0, 22, 2, 'G', 'O'}},
        // Stop after a trigger not yet hit: the gate is closed for value records, not for events.
        {[&] {
             f.plugin->setConfigItem("tracepoint_trigger", "ON,0,0x9000");
             f.plugin->setConfigItem("STOP_AFTER_TRIGGER", "True");
             f.plugin->appendValueRecord(0, 5);
         },
         {}},
        {[&] { f.plugin->appendNamedEvent("GO"); }, {0x10, 12, 2, 4, 2, 0, 0, 0, 22, 2, 'G', 'O'}},
    };
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        const uint32_t before = f.plugin->writePos();
        c.append();
        EXPECT_EQ(Bytes(f.plugin->buffer() + before, f.plugin->buffer() + f.plugin->writePos()), c.bytes);
    }
    testing::internal::GetCapturedStdout();
}

// A target that counts the callback objects added to it; only those calls are made.
struct CountingTarget : vrtapi::HUVE2Proxy {
    explicit CountingTarget(bool answers) : HUVE2Proxy(nullptr), answers(answers) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        return answers && !std::strcmp(n, IFNAME()) ? this : nullptr;
    }
    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj*, const uint8_t*) override {
        ++added;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj*) override {
        ++removed;
        return vrtapi::HUVE_STATUS_OK;
    }
    bool answers;
    int added = 0;
    int removed = 0;
};

// "huveSimulation" over a list of targets, beside the trace interface of the fake system.
struct TargetRegistry : mfw::ComponentRegistry, vrtapi::HUVESimulation {
    TargetRegistry(fake::System& system, std::vector<std::pair<CountingTarget*, bool>> targets)
        : system(system), targets(std::move(targets)) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t minRev, uint32_t* rev) override {
        if (!std::strcmp(n, mfw::ComponentRegistry::IFNAME()))
            return static_cast<mfw::ComponentRegistry*>(this);
        if (!std::strcmp(n, vrtapi::HUVESimulation::IFNAME()))
            return static_cast<vrtapi::HUVESimulation*>(this);
        return system.ObtainInterface(n, minRev, rev);
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        return !std::strcmp(name, "huveSimulation") ? static_cast<vrtapi::HUVESimulation*>(this) : nullptr;
    }
    void registerComponent(const char*, vrtapi::CAInterface*) override {}
    void unregisterComponent(const char*) override {}
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    void Release(bool) override {}
    void AddCallbackObject(vrtapi::HUVESimulationCallback*) override {}
    void RemoveCallbackObject(vrtapi::HUVESimulationCallback*) override {}
    vrtapi::HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, vrtapi::HUVETargetInfo_t* infos,
                                        uint32_t* actual) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < targets.size() && n < desired; ++i, ++n) {
            infos[n] = vrtapi::HUVETargetInfo_t();
            infos[n].id = i;
            infos[n].executesSoftware = targets[i].second;
        }
        *actual = n;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVE* GetTarget(uint32_t id) override { return id < targets.size() ? targets[id].first : nullptr; }

    fake::System& system;
    std::vector<std::pair<CountingTarget*, bool>> targets;
};

TEST(TracedockCapture, ExecutionCallbacksGoToTargetsThatAnswerTheDebugInterface) {
    // A software target without a debug interface ends the walk: the one after it gets nothing.
    CountingTarget first(true), idle(true), silent(false), after(true);
    {
        Fixture f(1, {}, false);
        TargetRegistry registry(f.system, {{&first, true}, {&idle, false}, {&silent, true}, {&after, true}});
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.plugin->RegisterSimulation(static_cast<mfw::ComponentRegistry*>(&registry)), 0u);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(first.added, 1);
        EXPECT_EQ(idle.added, 0);
        EXPECT_EQ(silent.added, 0);
        EXPECT_EQ(after.added, 0);
    }
    EXPECT_EQ(first.removed, 1);
    EXPECT_EQ(silent.removed + after.removed, 0);
}

TEST(TracedockServerTest, DataWindowsBeginAtPacketStarts) {
    Fixture f;
    f.plugin->start();
    for (int i = 0; i < 20; ++i) // 400 bytes of records: 256 lies inside the 13th
        f.inst(0, 0x1000 + 8 * i);
    // The ring is the plugin's; its socket drains it.
    TransmitRing& ring = f.plugin->transmitRing();
    EXPECT_EQ(&ring, &f.plugin->server().socket().transmitRing());
    EXPECT_EQ(ring.size(), kTransmitRingBytes);
    ring.clear();
    f.plugin->requestData(1, 1);
    std::vector<uint8_t> got(256);
    ASSERT_EQ(ring.read(got.data(), 256), 256u);
    EXPECT_EQ(got[0], 0x20);
    EXPECT_EQ(got[1], 20);
    EXPECT_EQ(got[4] | got[5] << 8, 0x1000 + 8 * 12); // the record that holds byte 256

    // Wrapped: the window starts at the oldest packet, behind the write position.
    f.plugin->setConfigItem("fmTraceBufferSize", "1");
    f.plugin->start();
    for (int i = 0; i < 13; ++i)
        f.inst(0, 0x1000 + 8 * i);
    ring.clear();
    f.plugin->requestData(0, 1);
    ASSERT_EQ(ring.read(got.data(), 256), 256u);
    EXPECT_EQ(got[4] | got[5] << 8, 0x1008);               // the oldest record left
    EXPECT_EQ(got[240] | got[241] << 8, 0x1000 + 8 * 12);  // the newest, from offset 0 on
    f.plugin->setConfigItem("fmTraceBufferSize", "4096");

    testing::internal::CaptureStdout();
    f.plugin->requestData(4096, 300);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR:requesting data starting from 1048576 which beyond end of buffer 1048576"),
              std::string::npos);
    EXPECT_NE(out.find("ERROR:Maximum data per read is 65536 requested 76800"), std::string::npos);
    EXPECT_EQ(ring.used(), 65536u);
}

// A request's integers are read as 32-bit sums of their bytes, byte k shifted by 8 x (k mod 4):
// an 8-byte item's upper half is added onto its lower one, never dropped.
TEST(TracedockServerTest, RequestItemsOfEveryWidthFoldInto32Bits) {
    Fixture f;
    f.plugin->start();
    for (int i = 0; i < 40; ++i) // 800 bytes of 20-byte records: byte 256 lies in the 13th, 512 in the 26th
        f.inst(0, 0x1000 + 8 * i);
    const struct {
        uint64_t start;
        int startSize;
        uint64_t length;
        int lengthSize;
        uint64_t pc; // of the record the answer begins with
    } cases[] = {
        {1, 1, 1, 1, 0x1000 + 8 * 12},
        {1, 4, 1, 4, 0x1000 + 8 * 12},
        {0x100000001ull, 8, 1, 8, 0x1000 + 8 * 25}, // 1 + 1 = block 2
        {0x200000000ull, 8, 1, 1, 0x1000 + 8 * 25}, // only the upper half: block 2
        {2, 8, 0x100000000ull, 8, 0x1000 + 8 * 25}, // a length of 1 block in the upper half
    };
    std::string script = "import sys; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
                         "c = t.Connection(int(sys.argv[2]))\n";
    std::string expected;
    for (const auto& c : cases) {
        script += "a = c.request(" + std::to_string(c.start) + ", 1, (" + std::to_string(c.startSize) + ", " +
                  std::to_string(c.lengthSize) + "), " + std::to_string(c.length) + ")\n"
                  "print(len(a), hex(int.from_bytes(a[4:8], 'little')))\n";
        char line[64];
        std::snprintf(line, sizeof line, "256 0x%llx\n", static_cast<unsigned long long>(c.pc));
        expected += line;
    }
    const vp_testing::ChildResult r = runClientScript(f, script);
    EXPECT_TRUE(r.exited) << r.err; // a length read as 0 is never answered
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected) << r.err;
}

// Start and length are block counts times 256 in 32 bits, printed signed: from 2^24 blocks on
// they wrap, so a length of 2^24 + 1 blocks is one block and 2^24 blocks is none at all.
TEST(TracedockServerTest, BlockCountsMultiplyIn32Bits) {
    Fixture f;
    f.plugin->start();
    for (int i = 0; i < 20; ++i) // byte 256 lies in the 13th record
        f.inst(0, 0x1000 + 8 * i);
    const struct {
        uint64_t start, length;
        int answerBlocks;     // what the client reads back (0: no answer, the next request's)
        const char* printed;  // a line the request prints
    } cases[] = {
        {0x1000001, 1, 1, "Request data start:256 length:256 settings:"},
        {0, 0x1000001, 1, "Request data start:0 length:256 settings:"},
        {0, 0x1000000, 0, "Request data start:0 length:0 settings:"},
        {0x800000, 1, 1, "ERROR:requesting data starting from -2147483648 which beyond end of buffer 1048576\n"},
        {0, 0x800000, 256, "ERROR:Maximum data per read is 65536 requested -2147483648\n"},
    };
    std::string script = "import sys; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
                         "c = t.Connection(int(sys.argv[2]))\n";
    for (const auto& c : cases) {
        if (c.answerBlocks == 0) // nothing comes back: the block-1 request behind it answers first
            script += "c.send(t.packet(0x16, t.item_int(0, 4) + t.item_int(" + std::to_string(c.length) +
                      ", 4)))\na = c.request(1, 1)\n";
        else
            script += "a = c.request(" + std::to_string(c.start) + ", " + std::to_string(c.answerBlocks) +
                      ", (4, 4), " + std::to_string(c.length) + ")\n";
        script += "print(len(a), hex(int.from_bytes(a[4:8], 'little')))\n";
    }
    g_traceLog = true; // TRACEDOCK_log on, for the request lines
    testing::internal::CaptureStdout();
    const vp_testing::ChildResult r = runClientScript(f, script);
    const std::string out = testing::internal::GetCapturedStdout();
    g_traceLog = false;
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "256 0x1060\n256 0x1000\n256 0x1060\n256 0x1000\n65536 0x1000\n") << r.err;
    for (const auto& c : cases)
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.printed << " in\n" << out;
    EXPECT_EQ(out.find("ERROR:Maximum data per read is 65536 requested 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("4294967"), std::string::npos) << out;
}

// An item that begins before the end its packet's length byte gives is read on past that end:
// a request whose length byte stops inside its second item is still answered with that length.
TEST(TracedockServerTest, AnItemBeginningInsideAShortPacketIsRead) {
    Fixture f;
    f.plugin->start();
    for (int i = 0; i < 20; ++i) // byte 256 lies in the 13th record
        f.inst(0, 0x1000 + 8 * i);
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
        "c = t.Connection(int(sys.argv[2]))\n"
        "c.send(bytes([0x16, 9, 2, 4, 1, 0, 0, 0, 2, 4, 1, 0, 0, 0]))\n" // block 1, 1 block; length byte 9
        "a = c.request(0, 1)\n"
        "print(hex(int.from_bytes(a[4:8], 'little')))\n"
        "if a[4:8] != bytes(4) and int.from_bytes(a[4:8], 'little') != 0x1000:\n"
        "    b = c.recv_exact(256)\n"
        "    print(hex(int.from_bytes(b[4:8], 'little')))\n";
    const vp_testing::ChildResult r = runClientScript(f, script);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0x1060\n0x1000\n") << r.err;
}

// No packet is longer than 99 bytes: a length byte above that starts no command, so the commands
// behind it are carried out at once instead of waiting for bytes that never come.
TEST(TracedockServerTest, ALengthBeyondTheLargestPacketStartsNoCommand) {
    Fixture f;
    f.plugin->start();
    f.inst(0, 0x1000);
    std::string script = "import sys; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
                         "c = t.Connection(int(sys.argv[2]))\n";
    for (int length : {100, 150, 255}) // a reset would clear the record
        script += "c.send(bytes([0x13, " + std::to_string(length) + "]))\n"
                  "a = c.request(0, 1)\n"
                  "print(len(a), hex(int.from_bytes(a[4:8], 'little')))\n";
    const vp_testing::ChildResult r = runClientScript(f, script);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "256 0x1000\n256 0x1000\n256 0x1000\n") << r.err;
}

TEST(TracedockServerTest, Python3ClientDrivesTheProtocol) {
    Fixture f;
    const uint32_t port = f.plugin->server().socket().getPort();
    ASSERT_NE(port, 0u);
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(30000);
    vp_testing::ChildProcess client("/usr/bin/python3", {vp_testing::sourceDir() + "/plugins/tracedock/tests/trace_client.py",
                                                std::to_string(port)},
                                    opts);
    if (!client.waitForOutput("STARTED", std::chrono::milliseconds(15000))) {
        vp_testing::ChildResult r = client.wait();
        FAIL() << r.out << r.err;
    }
    {
        // The record callback runs on the simulation thread; here the test's own.
        f.inst(0, 0x100);
        f.inst(0, 0x108, 4);
        f.cores[0]->exception()->fire({{"PC", 0x10C}, {"VECTOR", 252}});
        f.inst(0, 0x110);
    }
    vp_testing::ChildResult r = client.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(f.plugin->bufferSize(), 4096u); // the split item arrived whole
    for (const char* line :
         {"EVENT START pos=0 bits=0x0\n", "REC type=0x20 len=20 items=0x100,0x1,0x0,0x13,0x1\n",
          "REC type=0x20 len=24 items=0x108,0x1,0x4,0x13,0x1\n", "REC type=0x20 len=18 items=0x10c,0x2,0x5\n",
          "REC type=0x20 len=20 items=0x110,0x1,0x0,0x13,0x1\n", "PADDED size=4352 tail_zero=True\n",
          "EVENT STOP pos=82 bits=0x102\n", "AFTER_RESET zero=True\n", "SHORT_HEAD START\n",
          "DONE\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
}

// The python3 client reads a buffer in one answer, wrapped or not, and hands out its whole records
// oldest first: every record still whole in the buffer, nothing else. Every other PC ends in
// 0x1420, whose bytes 20 14 look like the head of a record, so the server may start its answer
// inside one.
TEST(TracedockServerTest, Python3ClientReadsAWrappedBufferWhole) {
    struct Case {
        const char* name;
        int records;
        // Repeated: i a 20-byte instruction record, s one of the secure state (it ends in a zero
        // byte, as the buffer does), w a 24-byte one, e an exception.
        const char* kinds;
        char last;         // the last record's kind, when it differs
    };
    // 204 records of 20 bytes fill a buffer of 4096: the 205th wraps.
    const Case cases[] = {
        {"not wrapped", 100, "i", 0},
        {"one record since the wrap", 205, "i", 0},
        {"a longer record since the wrap", 205, "i", 'w'},
        {"wrapped, records of one size", 450, "i", 0},
        {"wrapped, records ending in zeros", 450, "s", 0},
        {"wrapped, records of three sizes", 700, "iwsei", 0},
        {"wrapped many times", 3001, "iwieseiws", 0},
    };
    Fixture f;
    f.plugin->setConfigItem("fmTraceBufferSize", "16");
    const uint32_t size = f.plugin->bufferSize();
    const std::string port = std::to_string(f.plugin->server().socket().getPort());
    for (const Case& c : cases) {
        f.plugin->start();
        // Where each record went, by the write position before and after it.
        struct Placed {
            uint64_t pc;
            int kind, pass;
            uint32_t at;
        };
        std::vector<Placed> placed;
        int pass = 0;
        const std::string pattern = c.kinds;
        for (int i = 0; i < c.records; ++i) {
            const uint64_t pc = (i % 2 ? 0x1000 : 0x1420) | uint64_t(i) << 16;
            const char k = i == c.records - 1 && c.last ? c.last : pattern[i % pattern.size()];
            const uint32_t before = f.plugin->writePos();
            if (k == 'e')
                f.cores[0]->exception()->fire({{"PC", pc}, {"VECTOR", 252}});
            else
                f.cores[0]->inst()->fire({{"PC", pc}, {"ISET", k == 'w' ? 4 : 0}, {"MODE", 0x13}, {"NS", k != 's'}});
            const uint32_t after = f.plugin->writePos();
            if (after < before)
                ++pass;
            placed.push_back({pc, k == 'e' ? 2 : 1, pass, after < before ? 0 : before});
        }
        const uint32_t pos = f.plugin->writePos();
        std::string expected = std::string("WRAPPED ") + (f.plugin->isWrapped() ? "True" : "False") + " POS " +
                               std::to_string(pos) + "\n";
        for (const Placed& p : placed)
            if (p.pass == pass || (p.pass == pass - 1 && p.at >= pos)) {
                char line[64];
                std::snprintf(line, sizeof line, "R 0x%llx %d\n", static_cast<unsigned long long>(p.pc), p.kind);
                expected += line;
            }
        vp_testing::ChildOptions opts;
        opts.timeout = std::chrono::milliseconds(30000);
        const vp_testing::ChildResult r = vp_testing::runChild(
            "/usr/bin/python3",
            {"-c", "import sys; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
                   "s = t.read_whole(t.Connection(int(sys.argv[2])), int(sys.argv[3]))\n"
                   "print('WRAPPED', s.wrapped, 'POS', s.write_pos)\n"
                   "for _, _, _, its in s.records: print('R', hex(its[0]), its[1])\n",
             vp_testing::sourceDir() + "/plugins/tracedock/tests", port, std::to_string(size / 256)},
            opts);
        ASSERT_TRUE(r.exited) << c.name << "\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, expected) << c.name;
    }
}

// The client's walk-through as the README runs it, on the board running the demo: the 16-block
// buffer wraps many times while the client reads it.
TEST(TracedockPlatform, TheWalkThroughReadsTheRunningDemo) {
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    opts.timeout = std::chrono::milliseconds(90000);
    const std::string port = std::to_string(vp_testing::reservedLoopbackPort());
    // The run goes on past the demo's last line, so the client's last commands find it.
    vp_testing::ChildProcess platform(
        vp_testing::platformPath(),
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "--plugin", vp_testing::buildDir() + "/bin/plugins/libtracedock.so", "-C",
                                           "TRACE.libtracedock.QT7_trace_port=" + port, "-C",
                                           "board.uart0.shutdown_tag=", "--timelimit", "60"}),
        opts);
    ASSERT_TRUE(platform.waitForOutput("Tavro Models Trace: Listening on:127.0.0.1 port:" + port + "\n",
                                       std::chrono::milliseconds(30000)))
        << platform.out();
    vp_testing::ChildOptions client;
    client.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/plugins/tracedock/tests/trace_client.py", port}, client);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"EVENT START pos=0 bits=0x0\nSTARTED\nBUFFER wrapped=", "PADDED size=4352 tail_zero=True\n",
                             "AFTER_RESET zero=True\nSHORT_HEAD START\nDONE\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
    // Every record it hands out is one of the buffer's, and as many as it counted.
    const std::size_t counted = r.out.find(" records=");
    ASSERT_NE(counted, std::string::npos) << r.out;
    const long records = std::strtol(r.out.c_str() + counted + 9, nullptr, 10);
    EXPECT_GE(records, 4) << r.out;
    long seen = 0;
    for (std::size_t at = r.out.find("\nREC "); at != std::string::npos; at = r.out.find("\nREC ", at + 1)) {
        ++seen;
        unsigned type = 0, length = 0;
        unsigned long long pc = 0, kind = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\nREC type=0x%x len=%u items=0x%llx,0x%llx", &type, &length, &pc, &kind),
                  4)
            << r.out.substr(at, 80);
        EXPECT_TRUE(type >= 0x20 && type <= 0x2F) << r.out.substr(at, 80);
        if (kind == 1) { // the stand-in cores' instructions are 8 bytes long
            EXPECT_TRUE(pc % 8 == 0 && (length == 20 || length == 24)) << r.out.substr(at, 80);
        }
    }
    EXPECT_EQ(seen, records) << r.out;
    const std::size_t stop = r.out.find("EVENT STOP pos=");
    ASSERT_NE(stop, std::string::npos) << r.out;
    EXPECT_NE(std::strtoul(r.out.c_str() + r.out.find("bits=", stop) + 5, nullptr, 16) & 0x2, 0u) << r.out;
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

// Two cores whose instruction and exception sources hold the named fields in other orders, each
// lacking one the other has, traced by the module the plugin manager loads: every record is read
// at the offsets of its own source, and a field its source lacks reads as 0 (NS as false).
TEST(TracedockBinding, EachCoreIsReadAtTheOffsetsOfItsOwnSources) {
    const uint32_t U = RZO::v1::FIELD_UNSIGNED;
    struct CoreA : vp_testing::TracedComponent {
        // PC OPCODE ISET MODE CORE_NUM: no NS
        mfw::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, uint8_t> inst{"INST", ""};
        mfw::EventSource<uint64_t, uint32_t> exception{"EXCEPTION", ""}; // PC VECTOR
        explicit CoreA(uint32_t u) : TracedComponent("CoreA") {
            for (const char* f : {"PC", "OPCODE", "ISET", "MODE", "CORE_NUM"})
                inst.addField(f, "", u, std::strcmp(f, "PC") ? std::strcmp(f, "OPCODE") ? 1 : 4 : 8);
            exception.addField("PC", "", u, 8);
            exception.addField("VECTOR", "", u, 4);
            trace.addTraceSource(&inst);
            trace.addTraceSource(&exception);
        }
    } a(U);
    struct CoreB : vp_testing::TracedComponent {
        // NS ISET CORE_NUM PC: no MODE
        mfw::EventSource<uint8_t, uint8_t, uint8_t, uint64_t> inst{"INST", ""};
        mfw::EventSource<uint8_t, uint32_t, uint64_t> exception{"EXCEPTION", ""}; // CORE_NUM VECTOR PC
        explicit CoreB(uint32_t u) : TracedComponent("CoreB") {
            for (const char* f : {"NS", "ISET", "CORE_NUM"})
                inst.addField(f, "", u, 1);
            inst.addField("PC", "", u, 8);
            exception.addField("CORE_NUM", "", u, 1);
            exception.addField("VECTOR", "", u, 4);
            exception.addField("PC", "", u, 8);
            trace.addTraceSource(&inst);
            trace.addTraceSource(&exception);
        }
    } b(U);
    const std::string port = std::to_string(vp_testing::reservedLoopbackPort());
    vp_testing::TracePluginRun run({{"top.a.cpu0", &a}, {"top.b.cpu0", &b}},
                                   "|QT7_trace_port=" + port + "|" + vp_testing::buildDir() +
                                       "/bin/plugins/libtracedock.so");
    ASSERT_TRUE(run.registered) << run.out << run.err;

    // The listener thread opens the port on its own time: the client tries until it is there.
    const char* script = "import sys, time; sys.path.insert(0, sys.argv[1]); import trace_client as t\n"
                         "while True:\n"
                         "    try: c = t.Connection(int(sys.argv[2])); break\n"
                         "    except ConnectionRefusedError:\n"
                         "        if time.time() > t.DEADLINE: raise\n"
                         "        time.sleep(0.05)\n"
                         "c.send(t.packet(0x11, t.item_text('fmTraceBufferSize') + t.item_text('16')))\n"
                         "c.send(t.packet(0x14)); t.print_event(c.event()); print('STARTED', flush=True)\n"
                         "while True:\n"
                         "    s = t.read_whole(c, 16)\n"
                         "    if len(s.records) >= 6 or time.time() > t.DEADLINE: break\n"
                         "    time.sleep(0.05)\n"
                         "for _, ty, n, its in s.records:\n"
                         "    print('REC type=0x%x len=%d items=%s' % (ty, n, ','.join(hex(i) for i in its)))\n";
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess client("/usr/bin/python3",
                                    {"-c", script, vp_testing::sourceDir() + "/plugins/tracedock/tests", port}, opts);
    if (!client.waitForOutput("STARTED", std::chrono::milliseconds(30000))) {
        const vp_testing::ChildResult r = client.wait();
        FAIL() << r.out << r.err;
    }
    // The records, fired here as the simulation thread would: PC ISET MODE NS, then exceptions.
    a.inst.fire(0x8000, 0xe3a00000u, 0, 0x13, 0);
    b.inst.fire(1, 4, 1, 0x123456789Aull);
    b.exception.fire(1, 8, 0x12345678A0ull); // after a 64-bit PC: the exception's is 64-bit too
    a.inst.fire(0x8004, 0xe3a00000u, 0, 0x10, 0);
    a.exception.fire(0x8008, 24);
    b.inst.fire(0, 1, 1, 0x4000);
    const vp_testing::ChildResult r = client.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "EVENT START pos=0 bits=0x0\nSTARTED\n"
                     "REC type=0x20 len=20 items=0x8000,0x1,0x0,0x13,0x0\n"
                     "REC type=0x21 len=24 items=0x123456789a,0x1,0x4,0x0,0x1\n"
                     "REC type=0x21 len=18 items=0x12345678a0,0x2,0xa\n"
                     "REC type=0x20 len=20 items=0x8004,0x1,0x0,0x10,0x0\n"
                     "REC type=0x20 len=14 items=0x8008,0x2,0xe\n"
                     "REC type=0x21 len=20 items=0x4000,0x1,0x1,0x0,0x0\n")
        << r.err;
}

TEST(TracedockPluginEntry, FactoryInterfacesAndParameters) {
    RZO::v1::PluginFactory* fac = factory();
    uint32_t rev = 0;
    EXPECT_EQ(fac->ObtainInterface("PluginFactory0", 1, &rev), fac);
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(fac->ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(fac->getNumberOfParameters(), 4u);
    EXPECT_EQ(fac->GetNumberOfParameters(), 4u);
    EXPECT_EQ(fac->getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    vrtapi::HUVEParameterInfo_t infos[4];
    EXPECT_EQ(fac->getParameterInfos(infos), 0u);
    EXPECT_STREQ(infos[0].name, "QT7_trace_listen_address");
    EXPECT_STREQ(infos[0].defaultString, "127.0.0.1");
    EXPECT_EQ(infos[1].defaultValue, 31628);
    EXPECT_EQ(infos[1].minValue, 1); // port 0 is no port a client can reach
    EXPECT_EQ(infos[1].maxValue, 65535);
    EXPECT_STREQ(fac->getType(), "TRACE");

    Fixture f;
    EXPECT_EQ(f.plugin->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
    EXPECT_NE(f.plugin->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
}

TEST(TracedockPluginEntry, UnparsableAddressIsRefusedAndAnotherIsTakenAsAsked) {
    vrtapi::HUVEParameterValue_t bad[] = {{0, vrtapi::HUVE_PARAM_STRING, 0, "not-an-address"},
                                          {1, vrtapi::HUVE_PARAM_INT, 0, ""}};
    testing::internal::CaptureStdout();
    std::unique_ptr<TracedockPlugin> p(static_cast<TracedockPlugin*>(
        static_cast<RZO::v0::PluginInstance*>(factory()->instantiate("TRACE.t", 2, bad))));
    EXPECT_EQ(p->server().socket().waitWhileNotListening(5000), uint32_t(Socket::kOpenFailed));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to open socket:not-an-address port:0 error:2"),
              std::string::npos);
    vrtapi::HUVEParameterValue_t any[] = {{0, vrtapi::HUVE_PARAM_STRING, 0, "0.0.0.0"},
                                          {1, vrtapi::HUVE_PARAM_INT, 0, ""}};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::unique_ptr<TracedockPlugin> q(static_cast<TracedockPlugin*>(
        static_cast<RZO::v0::PluginInstance*>(factory()->instantiate("TRACE.t", 2, any))));
    q->server().socket().waitWhileNotListening(5000);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Listening on:0.0.0.0 port:"), std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the address was asked for
}

} // namespace
