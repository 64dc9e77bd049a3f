// A rig for one DMA controller built through its registered factory: RAM below its bus master
// port, bus masters on its secure and non-secure register ports, a clock into its timer, probes
// on its interrupt lines, trace recorders, and an encoder of DMA programs.
#pragma once

#include <gtest/gtest.h>
#include <systemc>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dma/kd133_dmac.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "mfw/clock.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"

namespace dma_test {

// Every event of one source, each as its field values.
struct Recorder {
    // One entry per event, in arrival order. Tests index the inner vector by field position, so
    // events[0][1] of a channel_read is the address of the first read.
    std::vector<std::vector<uint64_t>> events;
    RZO::v1::EventClass* ec = nullptr;
    // Static because the callback interface takes a plain function pointer. The Recorder comes
    // back through `u`, which listen() registered as `this`.
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<uint64_t> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) f.push_back(vp_testing::TraceListener::number(ec, rec, i));
        static_cast<Recorder*>(u)->events.push_back(f);
    }
    void listen(RZO::v1::TraceSource* s) {
        // An unknown name reaches here as a null source, so it ends the test with an exception
        // instead of a null dereference.
        if (!s) throw std::logic_error("no such trace source");
        // Builds a mask with one bit set per field, so every field is delivered: 4 fields give (1
        // << 4) - 1 = 0xF.
        ec = s->getEventClass((1u << s->getNumFields()) - 1);
        // The source now holds this object's address, so a listening Recorder must stay where it
        // is. `ec` remembers one registration, so call listen() once per Recorder.
        ec->RegisterCallback(&Recorder::on, this);
    }
    ~Recorder() {
        // Needs the event class to be still alive. Declare a Recorder after its Rig, so that it is
        // destroyed first.
        if (ec) ec->UnregisterCallback(&Recorder::on, this);
    }
};

// Levels driven on one signal.
struct Probe {
    Quorvel_Top_NMS::Signal_93 port;
    // Every drive is appended, even one that repeats the level, so comparing the whole vector also
    // proves that no extra edge came: {true, false} is one raise and one clear.
    std::vector<bool> levels;
    Probe() {
        port.setValue.bindFunction([this](mfw::Signal::State s) { levels.push_back(s == mfw::Signal::Set); });
    }
    // A line that was never driven counts as low.
    bool high() const { return !levels.empty() && levels.back(); }
};

// A bus modifier that records the attributes of the transactions passing it while recording.
struct AttributeTap {
    std::unique_ptr<mfw::ComponentBase> modifier;
    Quorvel_Top_NMS::PVBusMapperControl_93 control;
    bool recording = false;
    std::vector<pv::TransactionAttributes> seen;
    AttributeTap(mfw::SimulationContext* ctx, const std::string& name) {
        mfw::QZSComponentFactory* f = pv::makePVBusModifierFactory();
        modifier.reset(f->instantiate(name, ctx, {}));
        f->release();
        control.remap.bindFunction([this](pv::RemapRequest& r) {
            // Recording starts off, so a test can set up first and then capture just the traffic
            // it is about.
            if (recording) {
                seen.push_back(r.attributes ? *r.attributes : r.incoming);
                // Asks for this answer not to be cached, so that later transactions come through
                // here as well and are recorded.
                r.doNotCache = true;
            }
            return 0u;
        });
        modifier->findPort("control").connectTo(control);
    }
};

// DMA program bytes.
struct Program {
    std::vector<uint8_t> bytes;
    Program& b(std::initializer_list<uint8_t> l) {
        bytes.insert(bytes.end(), l);
        return *this;
    }
    // Least significant byte first: 0x8000 becomes 00 80 00 00.
    Program& word(uint32_t v) { return b({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    Program& movSAR(uint32_t v) { return b({0xBC, 0x00}).word(v); }
    Program& movCCR(uint32_t v) { return b({0xBC, 0x01}).word(v); }
    Program& movDAR(uint32_t v) { return b({0xBC, 0x02}).word(v); }
    // `count` is the number of passes minus one: lp(0, 3) runs its body four times. `lc` picks the
    // loop counter, 0 or 1, through bit 1 of the opcode.
    Program& lp(unsigned lc, uint8_t count) { return b({uint8_t(0x20 | lc << 1), count}); }
    // Finite, unconditional loop end jumping back `back` bytes.
    Program& lpend(unsigned lc, uint8_t back) { return b({uint8_t(0x38 | lc << 2), back}); }
    Program& ld() { return b({0x04}); }
    Program& st() { return b({0x08}); }
    Program& stz() { return b({0x0C}); }
    // The event number sits in the top five bits of the second byte: event 5 is encoded as 0x28.
    Program& sev(unsigned e) { return b({0x34, uint8_t(e << 3)}); }
    Program& wfe(unsigned e) { return b({0x36, uint8_t(e << 3)}); }
    // Six bytes in all, which is exactly what the debug instruction registers can hold. `ns` turns
    // the opcode 0xA0 into 0xA2.
    Program& go(unsigned ch, uint32_t pc, bool ns = false) { return b({uint8_t(0xA0 | (ns ? 2 : 0)), uint8_t(ch)}).word(pc); }
    Program& addh(bool dar, uint16_t v) { return b({uint8_t(0x54 | (dar ? 2 : 0)), uint8_t(v), uint8_t(v >> 8)}); }
    Program& nop() { return b({0x18}); }
    Program& end() { return b({0x00}); }
    // Also serves as a position while building: the difference of two sizes is the distance a loop
    // end jumps back.
    std::size_t size() const { return bytes.size(); }
};

// A CCR value: increments, log2 beat sizes, beats per burst, protection and cache per side.
inline uint32_t ccr(bool srcInc, unsigned srcSize, unsigned srcBeats, bool dstInc, unsigned dstSize, unsigned dstBeats,
                    unsigned srcProt = 0, unsigned dstProt = 0, unsigned srcCache = 0, unsigned dstCache = 0) {
    // Beats run from 1 to 16 and are stored minus one. ccr(true, 2, 4, true, 2, 4) gives 0x35 for
    // the source half and 0xD4000 for the destination half, together 0xD4035. Of dstCache, bits 0
    // and 1 land in bits 25 and 26, bit 3 in bit 27, and bit 2 is dropped: 11 sets all three.
    return uint32_t(srcInc) | (srcSize & 7) << 1 | ((srcBeats - 1) & 0xF) << 4 | (srcProt & 7) << 8 |
           (srcCache & 7) << 11 | uint32_t(dstInc) << 14 | (dstSize & 7) << 15 | ((dstBeats - 1) & 0xF) << 18 |
           (dstProt & 7) << 22 | (dstCache & 3) << 25 | ((dstCache >> 3) & 1) << 27;
}

// Register offsets.
enum : uint32_t {
    // The names ending in 0 from FTR0 on are those of channel 0 where the register exists per
    // channel. The stride is 4 for FTR, 8 for CSR and CPC, and 0x20 for SAR and DAR, so the SAR of
    // channel 2 is at 0x400 + 0x40 = 0x440.
    DSR = 0x000, DPC = 0x004, INTEN = 0x020, INT_EVENT_RIS = 0x024, INTMIS = 0x028, INTCLR = 0x02C, FSRD = 0x030,
    FSRC = 0x034, FTRD = 0x038, FTR0 = 0x040, CSR0 = 0x100, CPC0 = 0x104, SAR0 = 0x400, DAR0 = 0x404, CCR0 = 0x408,
    LC0_0 = 0x40C, LC1_0 = 0x410, DBGSTATUS = 0xD00, DBGCMD = 0xD04, DBGINST0 = 0xD08, DBGINST1 = 0xD0C,
    CR0 = 0xE00, CR1 = 0xE04, CR2 = 0xE08, CR3 = 0xE0C, CR4 = 0xE10, CRD = 0xE14, PERIPH_ID_2 = 0xFE8,
    PCELL_ID_0 = 0xFF0
};

// Member order matters: the kernel is built first and destroyed last, `ctx` takes its mapping from
// `ctrl`, and the clocks and the tap take `ctx`. A typical test loads a program, starts a channel
// with go(), calls runUntilSettled() and then checks registers, memory, probes and messages.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    // Tests count one heartbeat per microsecond, so a different ratio would shift their expected
    // turns.
    mfw::ClockDivider clock{"top:clk", &ctx, 1000000, 1};
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<int, std::string>> messages;
    AttributeTap tap{&ctx, "top:tap"};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0, 3)};
    std::unique_ptr<pv::BusMaster> secureMaster{new pv::BusMaster("top.cpu_s", nullptr)};
    std::unique_ptr<pv::BusMaster> nsMaster{new pv::BusMaster("top.cpu_ns", nullptr)};
    // Both generators come from the bus masters below and are not deleted here; do not use them
    // once the masters are reset.
    pv::TransactionGenerator* sbus = nullptr;
    pv::TransactionGenerator* nsbus = nullptr;
    Probe irq[32];
    Probe abort;

    // Memory at and above this address answers with a bus error.
    static constexpr uint64_t kErrorBase = 0xF0000000;

    // By default the manager does not boot, and channels are started through the debug registers.
    // Pass start = false when a booting manager needs its program in RAM before the reset, then
    // call start() yourself.
    explicit Rig(const mfw::Params& params = {{"p_controller_boots", "false"}}, bool start = true) {
        dma::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("KD133_DMAC");
        if (!f) throw std::runtime_error("no factory for KD133_DMAC");
        device.reset(f->instantiate("top:dmac", &ctx, params));
        f->release();
        // Bound before start(), so messages issued during configuration and reset are captured
        // too.
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(device->findPort("$control"));
        clock.clockIn().connectTo(master.clockOut());
        clock.clockOut().connectTo(device->findPort("clk_in"));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        // Must follow the call for the whole range, because it overrides the upper part of it; in
        // the other order the error region would become ordinary memory.
        ram->setAccess(kErrorBase, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        // The controller's own traffic crosses the tap on its way to RAM. load() and memory() use
        // the RAM's storage directly, so they never show up in `seen`.
        device->findPort("pvbus_m").connectTo(tap.modifier->findPort("pvbus_s"));
        tap.modifier->findPort("pvbus_m").connectTo(ram->pvbus_s);
        secureMaster->pvbus_m.connectTo(device->findPort("pvbus_s"));
        nsMaster->pvbus_m.connectTo(device->findPort("pvbus_s_ns"));
        sbus = secureMaster->control.createTransactionGenerator();
        nsbus = nsMaster->control.createTransactionGenerator();
        nsbus->setNonSecure(true);
        for (unsigned i = 0; i < 32; ++i) device->findPortArrayElement("irq_master_port", i).connectTo(irq[i].port);
        device->findPort("irq_abort_master_port").connectTo(abort.port);
        // The parameter hides the method of the same name, hence `this->`.
        if (start) this->start();
    }
    ~Rig() {
        secureMaster.reset();
        nsMaster.reset();
        // Runs while the device still exists; the members, the device among them, are destroyed
        // after this body.
        if (device) control.terminate();
    }
    void start() {
        control.configure({});
        control.init();
        // The first reset after init executes no instruction, so tests of a booting manager issue
        // a second one.
        control.reset(0);
    }
    Quorvel_Top_NMS::Component__KD133_DMAC& dmac() {
        return *dynamic_cast<Quorvel_Top_NMS::Component__KD133_DMAC*>(device.get());
    }
    qzs_kd133::DMAC& model() { return dmac().model(); }
    mfw::ComponentTrace& trace() { return dmac().debugObject()->componentTrace(); }
    RZO::v1::TraceSource* source(const char* name) { return trace().getTraceSourceByName(name); }

    uint32_t read(uint32_t offset, bool ns = false) {
        uint32_t v = 0;
        // A refused access marks the test as failed but does not stop it; the caller then gets
        // whatever `v` holds, which starts as 0.
        EXPECT_TRUE((ns ? nsbus : sbus)->read32(offset, &v)) << std::hex << offset;
        return v;
    }
    void write(uint32_t offset, uint32_t v, bool ns = false) {
        EXPECT_TRUE((ns ? nsbus : sbus)->write32(offset, v)) << std::hex << offset;
    }
    // A debug instruction for the manager (thread 0) or channel `ch` (thread 1).
    void debugInstruction(bool channelThread, unsigned ch, const std::vector<uint8_t>& b, bool ns = false) {
        // Short instructions are padded with zeros and bytes past the sixth are ignored. {0x34,
        // 0x28} for the manager gives DBGINST0 = 0x28340000 and DBGINST1 = 0.
        uint8_t x[6] = {};
        for (std::size_t i = 0; i < b.size() && i < 6; ++i) x[i] = b[i];
        write(DBGINST0, uint32_t(channelThread) | ch << 8 | uint32_t(x[0]) << 16 | uint32_t(x[1]) << 24, ns);
        write(DBGINST1, uint32_t(x[2]) | uint32_t(x[3]) << 8 | uint32_t(x[4]) << 16 | uint32_t(x[5]) << 24, ns);
        // Comes last because this write makes the controller execute what the two registers hold.
        write(DBGCMD, 0, ns);
    }
    // Starts channel `ch` at `pc` through the debug instruction registers.
    void go(unsigned ch, uint32_t pc, bool ns = false, bool nsAccess = false) {
        Program p;
        p.go(ch, pc, ns);
        // Issued on the manager thread, since DMAGO faults on a channel. `ns` is the state the
        // channel gets, while `nsAccess` picks the port the registers are written through.
        debugInstruction(false, 0, p.bytes, nsAccess);
    }

    void load(uint64_t address, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            uint64_t limit = 0;
            // Storage is looked up again for each byte, so a load may cross from one storage block
            // into the next.
            uint8_t* p = ram->getWriteStorage(address + i, &limit);
            ASSERT_NE(p, nullptr);
            *p = bytes[i];
        }
    }
    void load(uint64_t address, const Program& p) { load(address, p.bytes); }
    std::vector<uint8_t> memory(uint64_t address, std::size_t n) {
        std::vector<uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            uint64_t limit = 0;
            const uint8_t* p = ram->getReadStorage(address + i, &limit);
            // A byte without readable storage is reported as 0.
            out[i] = p ? *p : 0;
        }
        return out;
    }
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
    // Runs 1 us steps until the channel stops or faults (bounded).
    void runUntilSettled(unsigned steps = 200000) {
        // A waiting thread does not count as executing, so this also returns when a channel blocks
        // on an event. Each step simulates 1e-5 s, so the default bound is 2 s of simulated time.
        for (unsigned i = 0; i < steps && model().hasExecutingThread(); ++i) runFor(1e-5);
    }
    // Joins the messages of exactly this severity in arrival order. Tests find fault texts under
    // -1 and warnings under 0.
    std::string text(int severity) const {
        std::string s;
        for (const auto& m : messages)
            if (m.first == severity) s += m.second;
        return s;
    }
};

} // namespace dma_test

// The tests drive the kernel themselves; libsystemc still wants the symbol.
#define DMA_TEST_SC_MAIN extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
