// The SMMUv3 test engine on the real scheduler: software's master on the register window, RAM
// behind pvbus_m[0] through a decoder (addresses above the RAM abort), the trace sources heard by
// a subscriber.
#include <gtest/gtest.h>

#include <systemc>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "pv/huve_trace_stub.h"
#include "pv/transaction_generator.h"
#include "mfw/bypass_trace_consumer.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "smmuv3testengine/test_engine.h"
#include "smmu/memory_attributes.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"

using namespace SMMUv3TestEngine;

namespace {

// One megabyte, so 0x100000 is both the size of the RAM and the first address behind the decoder
// that aborts. Several tests use it as an address just past the RAM, or map a device of their own
// there.
constexpr uint64_t kRam = 0x100000;

// A complete bench around one engine. Software's accesses go cpu, then the engine's register
// window; the engine's own accesses go pvbus_m[0], then decoder, then RAM. A second master,
// direct, reaches the RAM without passing the engine or the decoder, so tests can prepare and
// check memory independently of what they test. Members are destroyed in reverse order of
// declaration, so the kernel, the controller and the context outlive the components built on them.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    // Built from the controller's scheduler mapping, so ctrl has to be declared before it.
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<Component_t> engine;
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", &ctx)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("top.direct", &ctx)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", &ctx)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", &ctx, kRam, 3)};
    // Created by the two masters' control objects but deleted by the destructor here, whose body
    // runs before the unique_ptr members release those masters.
    pv::TransactionGenerator *sw = nullptr, *raw = nullptr;

    // `bring_up` false: constructed only, for what the engine offers before the run control's calls.
    explicit Rig(mfw::Params p = {}, bool bring_up = true) {
        // The parameters are given here and not again in bringUp, which configures with an empty
        // set. Tests that pass p therefore rely on the constructor's values surviving
        // controlConfigure.
        engine.reset(new Component_t("top.engine", &ctx, p));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        // Index 0 is the one master port of the engine that is connected, so a pair that is meant
        // to reach memory has to keep downstream_port_index at 0.
        engine->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(engine->pvbus_control_s);
        direct->pvbus_m.connectTo(ram->pvbus_s);
        sw = cpu->control.createTransactionGenerator();
        raw = direct->control.createTransactionGenerator();
        // With bring_up false the test calls bringUp itself, after it has attached a parent or a
        // trace listener that must already be there during configure, init or the first reset.
        if (bring_up) bringUp();
    }
    // Runs the run control's three calls in their order: configure, init, reset. Tests may call
    // controlReset again later on the same engine.
    void bringUp() {
        engine->controlConfigure(mfw::Params());
        engine->controlInit();
        engine->controlReset(0);
    }
    ~Rig() {
        delete sw;
        delete raw;
    }
    // Builds a register address. Frames are 0x80 bytes apart, 512 of them to a 64 KB page, and a
    // group's user page is followed by its privileged page. Frame 3 at offset 0x78 gives 0x1F8,
    // privileged frame 5 gives 0x10280, and privileged frame 4095 gives 0xFFF80, the last frame of
    // the 1 MB window. The offset must stay below 0x80, or it would be ORed into the frame number.
    static uint64_t at(unsigned frame, bool priv, unsigned offset) {
        return (uint64_t(frame / 512) << 17) | (uint64_t(priv) << 16) | (uint64_t(frame % 512) << 7) | offset;
    }
    // ASSERT_TRUE returns from this helper and not from the test that called it, so a refused
    // write is recorded as a failure while the test goes on.
    void w32(unsigned frame, bool priv, unsigned off, uint32_t v) { ASSERT_TRUE(sw->write32(at(frame, priv, off), v)); }
    void w64(unsigned frame, bool priv, unsigned off, uint64_t v) { ASSERT_TRUE(sw->write64(at(frame, priv, off), v)); }
    // Uses EXPECT_TRUE because a fatal assertion needs a function that returns void. After a
    // refused read the caller gets the initial 0.
    uint32_t r32(unsigned frame, bool priv, unsigned off) {
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(at(frame, priv, off), &v));
        return v;
    }
    uint64_t r64(unsigned frame, unsigned off) {
        uint64_t v = 0;
        EXPECT_TRUE(sw->read64(at(frame, false, off), &v));
        return v;
    }
    // Programs a pair and writes its command last.
    void start(unsigned frame, uint32_t cmd, uint64_t begin, uint64_t end, uint64_t stride = 1, uint64_t dest = 0,
               uint32_t seed = 0) {
        // Writing cmd launches the pair, so these registers must be in place first. Attributes,
        // port, substream, MSI and in-flight limit are left as they are: a test sets those before
        // calling start. The defaulted arguments are written too, so a second start on a frame
        // clears an earlier stride, udata or seed.
        w64(frame, false, user::begin, begin);
        w64(frame, false, user::end_incl, end);
        w64(frame, false, user::stride, stride);
        w64(frame, false, user::udata, dest);
        w32(frame, false, user::seed, seed);
        w32(frame, false, user::cmd, cmd);
    }
    // Advances simulated time. Register writes and reads take effect without it, but the units'
    // work needs the scheduler to run, so tests call this between starting a pair and checking its
    // result.
    void run(double us = 20) { sc_core::sc_start(sc_core::sc_time(us, sc_core::SC_US)); }
    // Reads RAM through the direct master. The third argument of readBurst is the log2 of the beat
    // size, so 0 with n beats reads n single bytes.
    std::vector<uint8_t> ramBytes(uint64_t a, uint32_t n) {
        std::vector<uint8_t> b(n);
        EXPECT_TRUE(raw->readBurst(a, b.data(), 0, n, true, nullptr));
        return b;
    }
    void fill(uint64_t a, uint32_t n, uint8_t first) {
        std::vector<uint8_t> b(n);
        // The step of 7 is odd, so the pattern takes all 256 byte values before it repeats, and
        // neighbouring bytes differ. From 3 the bytes run 3, 10, 17 and so on, modulo 256.
        for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(first + i * 7);
        ASSERT_TRUE(raw->writeBurst(a, b.data(), 0, n, true, nullptr));
    }
};

// normalise_range changes begin and end in place and returns 0, or returns a non-zero code and
// leaves both untouched. The rejected rows cover the whole 64-bit space (2), a stride of 12 (3), a
// stride of 0 (1) and an end below its begin (4). The accepted row with stride 16 is widened to
// whole 8-byte words: 0x1003 goes down to 0x1000 and 0x1030 up to 0x1037. With stride 1 the range
// 0x1F00 to 0x30FF stays as given.
TEST(SMMUv3TestEngineRules, RangeNormalisation) {
    struct Row {
        uint64_t b, e, s;
        unsigned code;
        uint64_t nb, ne;
    } rows[] = {
        {0, ~0ull, 1, 2, 0, ~0ull},
        {0x1003, 0x1030, 16, 0, 0x1000, 0x1037},
        {0x2000, 0x1FFF, 8, 4, 0x2000, 0x1FFF},
        {0x1000, 0x2000, 12, 3, 0x1000, 0x2000},
        {0x1000, 0x2000, 0, 1, 0x1000, 0x2000},
        {0x10, 0x8, 1, 4, 0x10, 0x8},
        {0x1F00, 0x30FF, 1, 0, 0x1F00, 0x30FF},
    };
    for (const Row& r : rows) {
        // Copies are passed because the function writes to its arguments; the row keeps the
        // originals for the failure message.
        uint64_t b = r.b, e = r.e;
        EXPECT_EQ(normalise_range(b, e, r.s), r.code) << std::hex << r.b << " " << r.e << " " << r.s;
        EXPECT_EQ(b, r.nb);
        EXPECT_EQ(e, r.ne);
    }
}

// A unit is cut at page boundaries and taken from the front or the back of what remains. From
// 0x1F00 to 0x30FF that makes 0x100 bytes, a full page of 0x1000 and 0x100 bytes. Seed 0 takes
// them front to back and seed 0xFFFFFFFF back to front. With stride 16 the units are single 8-byte
// words, 16 bytes apart.
TEST(SMMUv3TestEngineRules, WorkUnitOrderFollowsTheSeed) {
    struct Row {
        uint32_t seed;
        uint64_t stride, b, e;
        std::vector<std::pair<uint64_t, uint32_t>> units;
    } rows[] = {
        {0, 1, 0x1F00, 0x30FF, {{0x1F00, 0x100}, {0x2000, 0x1000}, {0x3000, 0x100}}},
        {0xFFFFFFFF, 1, 0x1F00, 0x30FF, {{0x3000, 0x100}, {0x2000, 0x1000}, {0x1F00, 0x100}}},
        {0, 16, 0x1000, 0x1037, {{0x1000, 8}, {0x1010, 8}, {0x1020, 8}, {0x1030, 8}}},
        // Seed 5 draws back, front, front, back.
        {5, 1, 0x1000, 0x4FFF, {{0x4000, 0x1000}, {0x1000, 0x1000}, {0x2000, 0x1000}, {0x3000, 0x1000}}},
    };
    for (const Row& row : rows) {
        frame_record_t r;
        r.put(r.user_frame, user::seed, row.seed);
        r.put(r.user_frame, user::stride, row.stride);
        // The cursor holds the range still to be handed out and next_work_unit shrinks it, so the
        // record needs no command and no engine around it.
        r.cursor_begin = row.b;
        r.cursor_end_incl = row.e;
        // The usual srand48 seeding: the 32-bit seed above the fixed low halfword 0x330E, making a
        // 48-bit state.
        r.frame_rand48_state = (uint64_t(row.seed) << 16) | 0x330E;
        std::vector<std::pair<uint64_t, uint32_t>> got;
        // The bound of 8 ends the loop even if the cursor fails to become empty; the longest row
        // has four units, so a runaway shows up as a mismatch.
        while (!r.cursor_empty() && got.size() < 8) {
            const work_unit_t u = next_work_unit(r);
            got.emplace_back(u.address, u.size);
        }
        EXPECT_EQ(got, row.units) << "seed " << row.seed;
    }
    // The xor gives 0x26ADB69F, which the shift places above 0x330E. The draw from that state is
    // then checked both as a raw value and reduced modulo 3.
    uint64_t s = (uint64_t(0x12345678u ^ 0x3499E0E7u) << 16) | 0x330E;
    EXPECT_EQ(s, 0x26ADB69F330Eull);
    const uint32_t d = draw32(s);
    EXPECT_EQ(d, 0xF92C7F47u);
    EXPECT_EQ(d % 3, 2u);
    // Frame seed 5's direction draws, each one draw on the frame's state.
    uint64_t frame_state = (uint64_t(5) << 16) | 0x330E;
    std::vector<uint32_t> draws;
    for (int i = 0; i < 4; ++i) draws.push_back(draw32(frame_state));
    // These line up with the seed 5 row above: the even draws, first and fourth, go with a unit
    // from the back, and the odd ones, second and third, with a unit from the front. By the fourth
    // draw one page is left, so either direction would give 0x3000.
    EXPECT_EQ(draws, (std::vector<uint32_t>{0xC32DF17Eu, 0xE4F0D3CFu, 0x42557569u, 0x95A764F6u}));
}

// Checks the packing in one direction against fixed words and in the other by a round trip. Kind 0
// puts the stream in bits 24 and up, the substream in the low 20 bits, sets bit 20 for no
// substream and bit 63 for non-secure: stream 5 without substream is 0x8000000005100000. Kind 1
// puts the stream in the low 32 bits and the substream in bits 51 to 32, where all ones mean none.
TEST(SMMUv3TestEngineRules, AttributeHalfwordsAndStreamPackings) {
    struct Row {
        uint32_t kind;
        uint16_t h;
        bool ns;
        uint32_t sid, ssid;
        uint32_t word;
        uint64_t extended;
    } rows[] = {
        {0, 0x0000, true, 5, 0xFFFFFFFF, 0x200, 0x8000000005100000ull},
        {1, 0x0000, true, 5, 0xFFFFFFFF, 0x200, 0x000FFFFF00000005ull},
        {1, 0xC022, false, 7, 3, 0x222, 0xC000000300000007ull},      // non-cacheable: outer shareable
        {1, 0x40FF | 0x3000 | 0x0300, true, 1, 0xFFFFFFFF, 0xFF | (1u << 8) | (1u << 10) | (1u << 11) | (3u << 15), 0x000FFFFF00000001ull},
        {0, 0x0014, true, 2, 9, 0x211 | (1u << 13), 0x8000000002000009ull},  // device, reorder bit from bit 2
    };
    for (const Row& r : rows) {
        const pv::TransactionAttributes a = build_attributes(r.kind, r.h, r.ns, r.sid, r.ssid);
        EXPECT_EQ(a.attributeWord, r.word) << std::hex << r.h;
        EXPECT_EQ(a.extraWord, r.extended) << std::hex << r.h;
        EXPECT_EQ(a.masterId, 0xFFFFFFFFu);
        // Starts as the opposite of the expected value, so an identify_stream that failed to write
        // it would be caught.
        bool ns = !r.ns;
        uint32_t sid = 0, ssid = 0;
        identify_stream(r.kind, a.extraWord, &ns, &sid, &ssid);
        EXPECT_EQ(ns, r.ns);
        EXPECT_EQ(sid, r.sid);
        // A substream has 20 bits. The value 0xFFFFFFFF stands for none, and it must come back as
        // 0xFFFFFFFF, not as the 0xFFFFF that the kind 1 packing stores.
        EXPECT_EQ(ssid, r.ssid > 0xFFFFF ? 0xFFFFFFFFu : r.ssid);
    }
    EXPECT_TRUE(attributes_halfword_is_illegal(0x0018));
    EXPECT_FALSE(attributes_halfword_is_illegal(0x0007));
}

// Some rows break two rules at once to pin the order of the checks: port 64 with substream
// 0x100000 reports the port, and a sum64 with a misaligned begin and an illegal halfword reports
// the begin. The range rejections appear here as normalise_range's code plus 8, so a stride of 0,
// code 1 there, is reason 9. Substream 0xFFFFF, the largest that fits 20 bits, passes and lets the
// sum64 end check speak.
TEST(SMMUv3TestEngine, StartChecksNameTheFirstBrokenRule) {
    struct Row {
        const char* what;
        uint32_t cmd;
        uint32_t port, ssid;
        uint64_t begin, end, stride;
        uint32_t attributes;
        int why;  // -1: silent
        uint64_t data;
    } rows[] = {
        {"port and substream", 2, 64, 0x100000, 0, 7, 1, 0, 4, 64},
        {"substream", 2, 0, 0x100000, 0, 7, 1, 0, 5, 0x100000},
        {"sum64 begin", 4, 0, 0xFFFFFFFF, 0x1004, 0x1FFF, 8, 0x18, 6, 0x1004},
        {"sum64 end", 4, 0, 0xFFFFF, 0x1000, 0x1FF8, 8, 0, 20, 0x1FF8},
        {"not a command", 7, 0, 0xFFFFFFFF, 0, 7, 1, 0, -1, 0},
        {"source halfword", 2, 0, 0xFFFFFFFF, 0, 7, 1, 0x18, 0, 0x18},
        {"destination halfword", 2, 0, 0xFFFFFFFF, 0, 7, 1, 0x180000, 1, 0x18},
        {"too huge", 2, 0, 0xFFFFFFFF, 0, ~0ull, 1, 0, 10, ~0ull},
        {"stride 12", 2, 0, 0xFFFFFFFF, 0x1000, 0x2000, 12, 0, 11, 0x2000},
        {"backwards", 2, 0, 0xFFFFFFFF, 0x2000, 0x1FFF, 8, 0, 12, 0x1FFF},
        {"stride 0", 3, 0, 0xFFFFFFFF, 0x1000, 0x2000, 0, 0, 9, 0x2000},
    };
    Rig rig;
    vp_testing::TraceListener heard;
    heard.listen(rig.engine->sources().frame_misconfigured);
    // Moves on by one for every row, so no row sees registers left by an earlier one.
    unsigned frame = 1;
    for (const Row& r : rows) {
        heard.events.clear();
        rig.w32(frame, true, privileged::downstream_port_index, r.port);
        rig.w32(frame, true, privileged::substreamid, r.ssid);
        rig.w32(frame, false, user::attributes, r.attributes);
        rig.start(frame, r.cmd, r.begin, r.end, r.stride);
        // Read without running simulated time: the checks happen within the write of cmd itself,
        // and their outcome replaces the command at once.
        EXPECT_EQ(rig.r32(frame, false, user::cmd), cmd_misconfigured) << r.what;
        // An unknown command value also ends as misconfigured, but no trace event is sent for it.
        if (r.why < 0) {
            EXPECT_TRUE(heard.events.empty()) << r.what;
        } else {
            // One event at most per start: the checks stop at the first broken rule. Fields 3, 4
            // and 5 carry the command, the reason and the offending value; for the destination
            // halfword that is 0x18, taken from the upper half of 0x180000.
            ASSERT_EQ(heard.events.size(), 1u) << r.what;
            EXPECT_EQ(heard.events[0][4], std::to_string(r.why)) << r.what;
            EXPECT_EQ(heard.events[0][5], std::to_string(r.data)) << r.what;
            EXPECT_EQ(heard.events[0][3], std::to_string(r.cmd)) << r.what;
        }
        ++frame;
    }
    // Another command value starts nothing: rand48 ignores the source halfword.
    rig.w32(frame, false, user::attributes, 0x18);
    rig.start(frame, cmd_rand48, 0x8000, 0x80FF);
    // The pair is accepted and still shows its command because no simulated time has passed since
    // the write.
    EXPECT_EQ(rig.r32(frame, false, user::cmd), cmd_rand48);
}

// Goes through the register window's rules in turn: splitting at frame borders, exclusive
// accesses, address decoding, security, and writes to a running pair. The exclusive and non-secure
// settings stay on the generator until they are changed, so each section has to put them back
// before the next one relies on them.
TEST(SMMUv3TestEngine, RegisterWindowPiecesSecurityAndRunningPairs) {
    Rig rig;
    vp_testing::TraceListener reads, denied, ignored, running;
    reads.listen(rig.engine->sources().read_access);
    denied.listen(rig.engine->sources().access_denied_due_to_security);
    ignored.listen(rig.engine->sources().write_to_PCTRL_SSD_NS_ignored);
    running.listen(rig.engine->sources().write_denied_as_running);
    rig.w64(3, false, 0x78, 0x1111);
    rig.w64(4, false, 0x00, 0x222200000000ull);
    // Two beats across two frames: two pieces.
    uint64_t two[2] = {};
    // Two beats of 8 bytes from 0x1F8: the first is the last word of frame 3 and the second, at
    // 0x200, the first word of frame 4. The burst succeeds and is traced as two reads.
    ASSERT_TRUE(rig.sw->readBurst(Rig::at(3, false, 0x78), two, 3, 2, false, nullptr));
    EXPECT_EQ(two[0], 0x1111u);
    EXPECT_EQ(two[1], 0x222200000000ull);
    EXPECT_EQ(reads.events.size(), 2u);
    // Exclusive across a frame: refused whole; inside one frame: served.
    rig.sw->setExclusive(true);
    reads.events.clear();
    EXPECT_FALSE(rig.sw->readBurst(Rig::at(3, false, 0x78), two, 3, 2, false, nullptr));
    // The refusal comes before any piece is served, so no read is traced, not even for the half
    // that lies in frame 3.
    EXPECT_TRUE(reads.events.empty());
    uint64_t one = 0;
    EXPECT_TRUE(rig.sw->read64(Rig::at(3, false, 0x78), &one));
    EXPECT_EQ(one, 0x1111u);
    rig.sw->setExclusive(false);
    // Only address bits 19:0 are decoded.
    EXPECT_TRUE(rig.sw->read64(Rig::at(3, false, 0x78) + kWindowSize, &one));
    EXPECT_EQ(one, 0x1111u);

    // Non-secure: a write of 0 to PCTRL keeps the pair non-secure; a secure write makes it secure.
    rig.sw->setNonSecure(true);
    rig.w32(5, true, privileged::PCTRL, 0x10);
    // The non-secure write of 0x10 is stored with bit 0 forced on, which gives 0x11 and one trace
    // event. The rest of the written value is kept.
    EXPECT_EQ(rig.r32(5, true, privileged::PCTRL), 0x11u);
    EXPECT_EQ(ignored.events.size(), 1u);
    rig.w64(5, false, user::udata, 7);
    EXPECT_EQ(ignored.events.size(), 1u);
    rig.sw->setNonSecure(false);
    // A secure write is free to clear bit 0, which makes pair 5 secure and closes it to non-secure
    // software.
    rig.w32(5, true, privileged::PCTRL, 0);
    rig.sw->setNonSecure(true);
    // The denied read still completes successfully on the bus: r64 expects success and gets zeros.
    // The denied write below likewise succeeds and changes nothing.
    EXPECT_EQ(rig.r64(5, user::udata), 0u) << "a non-secure read of a secure pair reads zeros";
    ASSERT_EQ(denied.events.size(), 1u);
    EXPECT_EQ(denied.events[0][6], "1") << "is_read";
    rig.w64(5, false, user::udata, 9);
    rig.sw->setNonSecure(false);
    EXPECT_EQ(rig.r64(5, user::udata), 7u) << "the non-secure write was dropped";

    // A running pair refuses writes to both frames: hold it in a unit whose read blocks.
    rig.fill(0x4000, 0x100, 1);
    rig.start(6, cmd_memcpy, 0x4000, 0x40FF, 1, 0x6000);
    rig.w32(6, false, user::cmd, cmd_rand48);
    rig.w32(6, true, privileged::streamid, 9);
    // The refusals are counted only if the pair was still running after the two writes, because a
    // pair that has finished accepts writes.
    if (rig.r32(6, false, user::cmd) == cmd_memcpy) {
        EXPECT_EQ(running.events.size(), 2u);
        EXPECT_EQ(running.events[0][4], "2");
    }
    rig.run();
    // Had either refused write reached its register, the command or the stream would have changed
    // under the copy. Stopped with matching bytes shows that the pair ran on as it was started.
    EXPECT_EQ(rig.r32(6, false, user::cmd), cmd_stopped);
    EXPECT_EQ(rig.ramBytes(0x6000, 0x100), rig.ramBytes(0x4000, 0x100));
}

// Runs three kinds of work side by side on separate frames and checks each result in memory or
// registers, together with the trace counts. Frames 2 and 3 are given no MSI address, so three
// completions go with a single MSI.
TEST(SMMUv3TestEngine, WorkCopiesFillsAndSums) {
    Rig rig;
    vp_testing::TraceListener finished, completed, msis;
    finished.listen(rig.engine->sources().work_unit_memcpy_finished);
    completed.listen(rig.engine->sources().work_completed);
    msis.listen(rig.engine->sources().msi_generated);
    // A copy whose destination crosses a page, with its completion MSI.
    rig.fill(0x10000, 0x2000, 3);
    rig.w64(1, false, user::msiaddress, 0xF000);
    rig.w32(1, false, user::msidata, 0xABCD);
    rig.start(1, cmd_memcpy, 0x10000, 0x11FFF, 1, 0x20800);
    // rand48 over one page with seed 0; sum64 that wraps.
    rig.start(2, cmd_rand48, 0x1000, 0x1FFF);
    ASSERT_TRUE(rig.raw->write64(0x30000, ~0ull));
    ASSERT_TRUE(rig.raw->write64(0x30008, 2));
    // The two words are all ones and 2, and the sum is taken modulo 2^64, so the result found at
    // udata + 8 is 1.
    rig.start(3, cmd_sum64, 0x30000, 0x3000F, 8);
    rig.run();
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_stopped);
    EXPECT_EQ(rig.ramBytes(0x20800, 0x2000), rig.ramBytes(0x10000, 0x2000));
    // Units follow the pages of the source, not those of the destination. The source covers two
    // pages and the destination, 0x20800 to 0x227FF, touches three, yet two units are launched and
    // two return.
    ASSERT_EQ(finished.events.size(), 2u);
    EXPECT_EQ(rig.r32(1, false, user::units_launched), 2u);
    EXPECT_EQ(rig.r32(1, false, user::units_returned), 2u);
    EXPECT_EQ(msis.events.size(), 1u);
    uint32_t msi = 0;
    ASSERT_TRUE(rig.raw->read32(0xF000, &msi));
    EXPECT_EQ(msi, 0xABCDu);
    EXPECT_EQ(rig.r32(2, false, user::cmd), cmd_stopped);
    EXPECT_EQ(rig.ramBytes(0x1000, 8), (std::vector<uint8_t>{0x6E, 0x0A, 0xD0, 0x69, 0xBA, 0x48, 0x0B, 0xEA}));
    EXPECT_EQ(rig.r32(3, false, user::cmd), cmd_stopped);
    EXPECT_EQ(rig.r64(3, user::udata + 8), 1u);
    EXPECT_EQ(completed.events.size(), 3u);
}

// Three of the four source pages lie beyond the RAM, so more than one unit can fail, but the pair
// must complete once, send one MSI and leave the queue.
TEST(SMMUv3TestEngine, AFailedUnitEndsThePairOnceWithItsAddress) {
    Rig rig;
    vp_testing::TraceListener completed, msis;
    completed.listen(rig.engine->sources().work_completed);
    msis.listen(rig.engine->sources().msi_generated);
    rig.w64(1, false, user::msiaddress, 0xF000);
    rig.w32(1, false, user::msidata, 0x55);
    // Raises the pair's own limit, so that it does not keep the units from being in flight
    // together when the failure arrives.
    rig.w32(1, false, user::inflight_limit, 0xFFFF);
    // The second page of the source lies beyond the RAM.
    rig.start(1, cmd_memcpy, kRam - 0x1000, kRam + 0x2FFF, 1, 0x40000);
    rig.run();
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_error);
    // The address of the failed unit is kept at udata + 16. With seed 0 the units go out front to
    // back, so the first one to fail starts exactly at kRam.
    EXPECT_EQ(rig.r64(1, user::udata + 16), kRam);
    EXPECT_EQ(completed.events.size(), 1u) << "one completion per run";
    EXPECT_EQ(msis.events.size(), 1u) << "a failed pair still sends its MSI";
    uint32_t msi = 0;
    ASSERT_TRUE(rig.raw->read32(0xF000, &msi));
    EXPECT_EQ(msi, 0x55u);
    EXPECT_EQ(rig.engine->queuedFrames(), 0u);
}

// With a PCIe client connected, completion goes out as a call carrying a vector number and not as
// a memory write. The MSI registers change meaning with it: msiaddress is the enable, 0 or 1, and
// msidata the vector.
TEST(SMMUv3TestEngine, PCIeModeSendsVectorsAndReportsRefusals) {
    mfw::Params p;
    p["output_attribute_transform"] = "pcie";
    Rig rig(p);
    mfw::PCIDevice2Client_port_t endpoint;
    std::vector<unsigned> vectors;
    endpoint.generate_MSI_X.bindFunction([&](unsigned v) {
        vectors.push_back(v);
        // The client's answer of 0 counts as a refusal. The vector is still recorded, and the
        // engine reports the refusal through msi_aborted and the status flag.
        return 0;
    });
    // The dispatcher answers for the engine; its bare base knows no PCIe client.
    EXPECT_FALSE(rig.engine->sources().pcie_mode());
    ASSERT_TRUE(endpoint.connectTo(rig.engine->client_s));
    EXPECT_TRUE(rig.engine->pcie_mode());
    EXPECT_TRUE(rig.engine->sources().pcie_mode());
    EXPECT_FALSE(rig.engine->sources().frames_with_work_if::pcie_mode());
    vp_testing::TraceListener aborted;
    aborted.listen(rig.engine->sources().msi_aborted);
    rig.w64(1, false, user::msiaddress, 2);
    rig.start(1, cmd_rand48, 0x1000, 0x10FF);
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_misconfigured) << "MSI-X enable is 0 or 1";
    // A misconfigured pair accepts writes again, so correcting the enable and writing the command
    // once more is enough to run it.
    rig.w64(1, false, user::msiaddress, 1);
    rig.w32(1, false, user::msidata, 12);
    rig.start(1, cmd_rand48, 0x1000, 0x10FF);
    rig.run();
    // A refused MSI does not fail the work: the pair ends as stopped, with the abort visible in
    // status_flags.
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_stopped);
    EXPECT_EQ(vectors, std::vector<unsigned>{12});
    ASSERT_EQ(aborted.events.size(), 1u);
    EXPECT_EQ(aborted.events[0][6], "0") << "suppressed";
    EXPECT_EQ(rig.r32(1, false, user::status_flags) & user::msi_abort_seen, 1u);
}

// The reset arrives on the fiber that is carrying out the access, so when the read returns, its
// pair is no longer running. The unit has to be given up without a finished event, and later work
// must still be served.
TEST(SMMUv3TestEngine, AResetDuringAUnitDropsItAndTheFiberServesOn) {
    Rig rig;
    // A slave whose read resets the engine, as if the reset came while the access was held.
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("top.dev", &rig.ctx, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    int reads = 0;
    port.read.bindFunction([&](pv::ReadTransaction) {
        ++reads;
        rig.engine->resetSignal(mfw::Signal::Set);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    ASSERT_TRUE(dev->device.connectTo(port));
    // Extends the decoder's map with the device directly above the RAM, where accesses would
    // otherwise abort.
    rig.decoder->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(dev->pvbus_s);
    vp_testing::TraceListener finished;
    finished.listen(rig.engine->sources().work_unit_memcpy_finished);
    rig.start(1, cmd_memcpy, kRam, kRam + 0xFF, 1, 0x8000);
    rig.run();
    EXPECT_GE(reads, 1);
    EXPECT_TRUE(finished.events.empty()) << "the unit was dropped";
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_stopped) << "the reset returned the pair to its reset value";
    rig.fill(0x2000, 0x40, 9);
    // A different pair started after the reset shows that the engine still takes work and copies
    // correctly.
    rig.start(2, cmd_memcpy, 0x2000, 0x203F, 1, 0x9000);
    rig.run();
    EXPECT_EQ(rig.r32(2, false, user::cmd), cmd_stopped);
    EXPECT_EQ(rig.ramBytes(0x9000, 0x40), rig.ramBytes(0x2000, 0x40));
    EXPECT_LE(rig.engine->liveFibers(), 10u);
}

// Resets that land while every fiber is held in an access leave no more fibers, and so no more
// accesses at a time, than the maximum: the fibers coming back fill the live count, and those
// beyond it retire.
TEST(SMMUv3TestEngine, ResetsDuringBusyWorkKeepTheFibersWithinTheMaximum) {
    mfw::Params p;
    p["max_number_of_inflight_transactions"] = "2";
    Rig rig(p);
    // A slave that holds every read for a microsecond, as a slow memory would.
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("top.dev", &rig.ctx, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    int held = 0;
    // Waits inside the access, so the fiber that made it is blocked for the whole microsecond and
    // counts as busy.
    port.read.bindFunction([&](pv::ReadTransaction) {
        ++held;
        sc_core::wait(sc_core::sc_time(1, sc_core::SC_US));
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    ASSERT_TRUE(dev->device.connectTo(port));
    rig.decoder->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(dev->pvbus_s);
    for (int round = 0; round < 5; ++round) {
        // Eight pairs of one 8-byte unit each compete for two fibers, so six are still waiting at
        // the reset. The reset returns them to stopped, which lets the next round start the same
        // frames again.
        for (unsigned f = 1; f <= 8; ++f) rig.start(2 * f, cmd_memcpy, kRam, kRam + 0x7, 8, 0x8000 + 0x100 * f);
        // Half a microsecond is shorter than the device's hold of one, so the reset lands while
        // both fibers are inside their reads. The 5 us after it give them time to come back.
        rig.run(0.5);
        rig.engine->resetSignal(mfw::Signal::Set);
        rig.run(5);
        EXPECT_LE(rig.engine->fiberCount(), 2u) << "round " << round;
    }
    // Five rounds of two reads. A higher count would mean that extra fibers had entered the
    // device, or that pairs waiting at a reset were served after it.
    EXPECT_EQ(held, 10) << "two reads held at each reset";
}

// The dispatcher's wake_or_spawn starts a fiber when none is idle and wakes the idle one
// otherwise; with nothing queued the fiber parks again.
TEST(SMMUv3TestEngine, WakeOrSpawnWakesTheIdleFiberBeforeStartingAnother) {
    Rig rig;
    // The cast to a reference throws std::bad_cast if the engine's sources are not the dispatcher
    // type, which would fail the test here.
    auto& dispatcher = dynamic_cast<frames_with_work_t&>(rig.engine->sources());
    EXPECT_EQ(rig.engine->liveFibers(), 0u);
    dispatcher.wake_or_spawn();
    rig.run(1);
    EXPECT_EQ(rig.engine->liveFibers(), 1u);
    EXPECT_EQ(rig.engine->idleFibers(), 1u);
    dispatcher.wake_or_spawn();
    // Checked before time runs: the wake removes the fiber from the idle list at once, so a second
    // wake could not pick the same one.
    EXPECT_EQ(rig.engine->idleFibers(), 0u) << "the idle fiber is taken off the list";
    rig.run(1);
    EXPECT_EQ(rig.engine->liveFibers(), 1u) << "no second fiber";
    EXPECT_EQ(rig.engine->idleFibers(), 1u);
}

// The work runs on fibers with the pool's default stack: the slave behind pvbus_m[0] asks the
// scheduler about the thread its access arrives on.
TEST(SMMUv3TestEngine, WorkFibersRunOnThePoolsDefaultStack) {
    Rig rig;
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("top.dev", &rig.ctx, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    std::vector<uint64_t> stacks;
    port.read.bindFunction([&](pv::ReadTransaction) {
        mfw::v1_scheduler::SchedulerThread* t = rig.ctrl.get_scheduler_mapping()->getCurrentThread();
        uint64_t size = 0;
        const bool answered =
            t && t->getRunnable() && t->getRunnable()->getThreadProperty(mfw::v1_scheduler::TP_STACK_SIZE, &size);
        // An unanswered query is recorded as 0, which the comparison at the end turns into a
        // failure.
        stacks.push_back(answered ? size : 0);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    ASSERT_TRUE(dev->device.connectTo(port));
    rig.decoder->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(dev->pvbus_s);
    rig.start(1, cmd_sum64, kRam, kRam + 0x3F, 8);
    rig.start(2, cmd_sum64, kRam + 0x100, kRam + 0x13F, 8);
    rig.run();
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_stopped);
    // Without this the loop below would pass when the device had not been read at all.
    ASSERT_FALSE(stacks.empty());
    // 0x200000 is 2 MB.
    for (uint64_t s : stacks) EXPECT_EQ(s, 0x200000u);
}

// The parameter is compared with its case: "PCIE" is not "pcie". The engine is still built, with
// packing kind 0, and keeps the message for later.
TEST(SMMUv3TestEngine, ABadTransformIsReportedAndTheDefaultPackingUsed) {
    mfw::Params p;
    p["output_attribute_transform"] = "PCIE";
    Rig rig(p);
    EXPECT_EQ(rig.engine->attributeTransformKind(), 0u);
    EXPECT_EQ(rig.engine->parameterErrors(),
              "Parameter 'output_attribute_transform' has value:-\n    PCIE\nbut the only valid values are:-\n"
              "    * <empty> or \"default\"\n    * \"pcie\"\n");
}

// The error text reaches the parent once per control-protocol reset, and only then.
TEST(SMMUv3TestEngine, ABadTransformIsReportedAtEachReset) {
    mfw::Params p;
    p["output_attribute_transform"] = "PCIE";
    // Not brought up yet, so that the parent can be connected before the first message is due.
    Rig rig(p, false);
    mfw::MFWControlProtocol parent;
    size_t told = 0;
    parent.message.bindFunction([&](const std::string& t, int severity) {
        // rfind with position 0 tests for a prefix, so messages other than the transform's are
        // passed over and do not count.
        if (t.rfind("top.engine: Parameter 'output_attribute_transform' has value:-\n    PCIE\n", 0) != 0) return;
        EXPECT_EQ(severity, -1);
        ++told;
    });
    ASSERT_TRUE(parent.connectTo(rig.engine->findPort("$control")));
    rig.bringUp();
    // The one report belongs to the reset: construction, configure and init add none, and the next
    // controlReset adds exactly one more.
    EXPECT_EQ(told, 1u) << "construction, configure, init and the first reset";
    rig.engine->controlReset(0);
    EXPECT_EQ(told, 2u);
}

// Any limit inside the described range is taken without a word to the parent.
TEST(SMMUv3TestEngine, InflightLimitsInTheirRangeAreTakenSilently) {
    for (const char* limit : {"1", "128", "129", "1000"}) {
        mfw::Params p;
        p["max_number_of_inflight_transactions"] = limit;
        Rig rig(p, false);
        mfw::MFWControlProtocol parent;
        std::vector<std::string> told;
        parent.message.bindFunction([&](const std::string& t, int) { told.push_back(t); });
        ASSERT_TRUE(parent.connectTo(rig.engine->findPort("$control")));
        rig.bringUp();
        // The streamed message is evaluated only when the expectation fails, and then told has at
        // least one element, so front() is not reached on an empty vector.
        EXPECT_TRUE(told.empty()) << limit << ": " << told.front();
    }
}

// Limits of 0 given to an engine constructed directly are brought to their minimum of 1 as the
// parameters are read: one fiber serves the pair and the pacing divides by 1.
TEST(SMMUv3TestEngine, ZeroLimitsAreReadAsTheirMinimum) {
    const std::pair<const char*, const char*> cases[] = {
        {"max_number_of_inflight_transactions", "0"}, {"bandwidth_per_transaction_in_bytes_per_tick", "0"}};
    for (const auto& c : cases) {
        mfw::Params p;
        p[c.first] = c.second;
        Rig rig(p);
        rig.fill(0x2000, 0x40, 3);
        rig.start(2, cmd_memcpy, 0x2000, 0x203F, 1, 0x9000);
        rig.run();
        EXPECT_EQ(rig.r32(2, false, user::cmd), cmd_stopped) << c.first;
        EXPECT_EQ(rig.ramBytes(0x9000, 0x40), rig.ramBytes(0x2000, 0x40)) << c.first;
        // The first case leaves room for one fiber. The second changes just the bandwidth, so the
        // looser bound of 10 applies; the first letter of the parameter's name tells the two
        // apart.
        EXPECT_LE(rig.engine->liveFibers(), c.first[0] == 'm' ? 1u : 10u) << c.first;
    }
}

// A trace printer attached to every source is let go as the engine is destroyed, in the reverse
// of the sources' own order (which is not their registration order).
TEST(SMMUv3TestEngine, SourcesLetAPrinterGoInReverseOfTheirOrder) {
    // A consumer that ignores all fields and events and records just the names of the sources that
    // let it go. It is declared before the rig, because the sources call detachSource while the
    // engine is destroyed and the consumer must still exist then.
    struct printer_t : mfw::BypassTraceConsumer {
        std::vector<std::string> detached;
        void putField(mfw::BypassRecord*, unsigned, bool) override {}
        void putField(mfw::BypassRecord*, unsigned, char) override {}
        void putField(mfw::BypassRecord*, unsigned, signed char) override {}
        void putField(mfw::BypassRecord*, unsigned, unsigned char) override {}
        void putField(mfw::BypassRecord*, unsigned, short) override {}
        void putField(mfw::BypassRecord*, unsigned, unsigned short) override {}
        void putField(mfw::BypassRecord*, unsigned, int) override {}
        void putField(mfw::BypassRecord*, unsigned, unsigned int) override {}
        void putField(mfw::BypassRecord*, unsigned, long) override {}
        void putField(mfw::BypassRecord*, unsigned, unsigned long) override {}
        void putField(mfw::BypassRecord*, unsigned, long long) override {}
        void putField(mfw::BypassRecord*, unsigned, unsigned long long) override {}
        void putBytes(mfw::BypassRecord*, unsigned, const unsigned char*, std::size_t) override {}
        void putString(mfw::BypassRecord*, unsigned, const char*) override {}
        void putPointer(mfw::BypassRecord*, unsigned, const void*) override {}
        void putEnum(mfw::BypassRecord*, unsigned, uint64_t, unsigned) override {}
        void endEvent(mfw::BypassRecord*) override {}
        void attachSource(mfw::EventSourceBase*) override {}
        void detachSource(mfw::EventSourceBase* source, mfw::BypassRecord*) override {
            detached.push_back(source->getName());
        }
    } printer;
    Rig rig;
    for (frames_with_work_if::entry_t& e : rig.engine->sources().all)
        e.source->setBypassConsumer(&printer, nullptr, false);
    // Destroys the engine early, while the rest of the rig and the printer are alive, so the
    // recorded order can be compared inside the test.
    rig.engine.reset();
    const std::vector<std::string> expected = {
        "work_completed", "msi_aborted", "msi_generated", "work_unit_sum64_finished", "work_unit_sum64_started",
        "work_sum64", "work_unit_rand48_finished", "work_unit_rand48_started", "work_rand48",
        "work_unit_memcpy_finished", "work_unit_memcpy_started", "work_memcpy", "frame_misconfigured_trace",
        "write_to_PCTRL_SSD_NS_ignored_trace", "write_denied_as_running", "access_denied_due_to_security",
        "write_access", "read_access"};
    // The one difference from the registration order is write_to_PCTRL_SSD_NS_ignored_trace: it is
    // registered third but stands fifth among the sources themselves, so in reverse it goes just
    // after frame_misconfigured_trace.
    EXPECT_EQ(printer.detached, expected);
}

// registerTraceSources adds the 18 sources to a trace interface, each with its name and fields;
// "work_completed" with its one field. The interface lists them by name.
TEST(SMMUv3TestEngine, RegisterTraceSourcesAddsEverySourceWithItsFields) {
    // The bare base is enough to register the sources; no engine, kernel or frame records are
    // needed.
    frames_with_work_if dispatcher;
    mfw::ComponentTrace trace;
    dispatcher.registerTraceSources(trace);
    std::vector<std::string> expected = {
        "read_access", "write_access", "write_to_PCTRL_SSD_NS_ignored_trace", "access_denied_due_to_security",
        "write_denied_as_running", "frame_misconfigured_trace", "work_memcpy", "work_unit_memcpy_started",
        "work_unit_memcpy_finished", "work_rand48", "work_unit_rand48_started", "work_unit_rand48_finished",
        "work_sum64", "work_unit_sum64_started", "work_unit_sum64_finished", "msi_generated", "msi_aborted",
        "work_completed"};
    // The list above is in registration order, while the interface is indexed by name, so it is
    // sorted before the two are compared index by index.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(trace.getNumOfTraceSources(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        RZO::v1::TraceSource* t = trace.getTraceSource(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getName(), expected[i]) << i;
        EXPECT_GT(t->getNumFields(), 0u) << expected[i];
    }
    RZO::v1::TraceSource* done = trace.getTraceSourceByName("work_completed");
    ASSERT_NE(done, nullptr);
    EXPECT_STREQ(done->getDescription(), "The specified work was completed.");
    ASSERT_EQ(done->getNumFields(), 1u);
    EXPECT_STREQ(done->getField(0)->getName(), "frame");
    EXPECT_STREQ(done->getField(0)->getDescription(), "Frame that completed.");
}

// A plugin or debugger that looks before the run control's configure and init finds the 18 trace
// sources; a listener taken then hears the frames' work once the engine runs.
TEST(SMMUv3TestEngine, TraceSourcesAreThereFromConstruction) {
    // Left without configure, init and reset, so that the sources are looked at in the state a
    // plugin would find right after construction.
    Rig rig({}, false);
    mfw::HUVEBase* huve = rig.engine->debugObject();
    ASSERT_NE(huve, nullptr);
    mfw::ComponentTrace& trace = huve->componentTrace();
    ASSERT_EQ(trace.getNumOfTraceSources(), 18u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 18; ++i) {
        RZO::v1::TraceSource* t = trace.getTraceSource(i);
        ASSERT_NE(t, nullptr);
        names.push_back(t->getName());
        EXPECT_FALSE(names.back().empty()) << i;
        EXPECT_GT(t->getNumFields(), 0u) << names.back();
    }
    // Each source is an object of its own class, nested in the dispatcher's base.
    static_assert(!std::is_same_v<frames_with_work_if::read_access_trace_t, frames_with_work_if::write_access_trace_t>,
                  "one signature, two sources, two classes");
    static_assert(std::is_same_v<decltype(frames_with_work_if::access_denied_due_to_security),
                                 frames_with_work_if::access_denied_due_to_security_trace_t>,
                  "");
    static_assert(std::is_same_v<decltype(frames_with_work_if::write_to_PCTRL_SSD_NS_ignored),
                                 frames_with_work_if::write_to_PCTRL_SSD_NS_ignored_trace_t>,
                  "");
    EXPECT_EQ(frames_with_work_if::kWindowSize, 0x100000u);
    // The dispatcher numbers the engine's frame records; the bare base's check fails.
    static_assert(std::is_base_of_v<frames_with_work_if, frames_with_work_t>);
    EXPECT_EQ(rig.engine->sources().frame_number(rig.engine->frame(7)), 7u);
    EXPECT_EQ(rig.engine->sources().frame_number(rig.engine->frame(4095)), 4095u);
    // The qualified call skips the virtual dispatch and runs the base's own body, which ends the
    // process. EXPECT_DEATH runs it in a child process, so the engine here is unaffected and the
    // test goes on.
    EXPECT_DEATH(rig.engine->sources().frames_with_work_if::frame_number(rig.engine->frame(7)), "0");
    EXPECT_DEATH(rig.engine->sources().frames_with_work_if::queue_frame(rig.engine->frame(7)), "0");
    RZO::v1::TraceSource* src = trace.getTraceSourceByName(rig.engine->sources().work_completed.getName());
    ASSERT_NE(src, nullptr);
    vp_testing::TraceListener completed;
    // The mask selects all of the source's fields, one bit each; with a single field it is 1. The
    // callback is registered by hand because the source was found through the trace interface and
    // not taken from the engine's dispatcher.
    completed.ec = src->getEventClass((1u << src->getNumFields()) - 1);
    completed.ec->RegisterCallback(&vp_testing::TraceListener::on, &completed);
    rig.bringUp();
    // If configure built a new debug object, the interface and the listener taken above would
    // belong to the old one, so the pointer must stay the same.
    ASSERT_EQ(rig.engine->debugObject(), huve) << "the first configure keeps the debug view";
    std::vector<std::string> after;
    for (uint32_t i = 0; i < trace.getNumOfTraceSources(); ++i) after.push_back(trace.getTraceSource(i)->getName());
    EXPECT_EQ(after, names);
    rig.fill(0x10000, 0x1000, 3);
    rig.start(1, cmd_memcpy, 0x10000, 0x10FFF, 1, 0x20000);
    rig.run();
    EXPECT_EQ(rig.r32(1, false, user::cmd), cmd_stopped);
    EXPECT_EQ(completed.events.size(), 1u);
}

// The master ports are pvbus_m[0] to pvbus_m[63], published beside the engine's other ports.
TEST(SMMUv3TestEngine, PublishesItsPortsByName) {
    Rig rig;
    for (const char* name : {"clk_in", "reset_in", "pvbus_m[0]", "pvbus_m[63]", "client_s", "identify",
                             "pvbus_control_s"})
        EXPECT_NE(rig.engine->lookupPort(name), nullptr) << name;
    EXPECT_EQ(rig.engine->lookupPort("pvbus_m[64]"), nullptr);
    // The array lookup and the indexed name must lead to the same port object. 63 is the last
    // index, and the name with 64 finds nothing.
    EXPECT_EQ(rig.engine->lookupPortArrayElement("pvbus_m", 63), rig.engine->lookupPort("pvbus_m[63]"));
    static_assert(std::is_same<decltype(rig.engine->identify), Identify_port_t>::value,
                  "the identify port is of the engine's identify port type");
    EXPECT_EQ(rig.engine->lookupPort("identify"), static_cast<mfw::Port*>(&rig.engine->identify));
}

// The factory describes the type in one entry under the empty instance name and makes engines
// under the instance name it is given; it goes at its last release.
TEST(SMMUv3TestEngine, TheFactoryMakesEnginesByName) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::ComponentFactory* f = makeSMMUv3TestEngineFactory();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* own = f->getSubcomponentInfo(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(f->findSubcomponentInfo(""), own);
    EXPECT_EQ(f->getSubcomponentInfo(1), nullptr);
    EXPECT_EQ(own->instancePath, "");
    ASSERT_NE(own->targetInfo, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "SMMUv3TestEngine");
    EXPECT_STREQ(own->targetInfo->description, "SMMUv3 Test Engine");
    EXPECT_STREQ(own->targetInfo->version, "");
    EXPECT_STREQ(own->targetInfo->componentType, "Peripheral");
    EXPECT_FALSE(own->targetInfo->executesSoftware);
    ASSERT_EQ(own->parameterCount, 4u);
    const char* params[] = {"seed", "max_number_of_inflight_transactions",
                            "bandwidth_per_transaction_in_bytes_per_tick", "output_attribute_transform"};
    // The order of the entries is fixed as well as their names. kind_name is accepted by the
    // engine but is not among the four parameters described here.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(own->parameterInfos[i].name, params[i]) << i;
    auto* counted = dynamic_cast<mfw::QZSComponentFactory*>(f);
    ASSERT_NE(counted, nullptr) << "reference counted";
    counted->addReference();
    f->release();  // one reference left
    EXPECT_EQ(f->getSubcomponentCount(), 1u);
    // The unique_ptr takes ownership of the instance. It is declared after the context, so the
    // engine is destroyed first.
    std::unique_ptr<mfw::ComponentBase> made(f->instantiate("top.made", &ctx, mfw::Params()));
    f->release();
    ASSERT_NE(made, nullptr);
    auto* engine = dynamic_cast<Component_t*>(made.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(made->lookupPort("identify"), static_cast<mfw::Port*>(&engine->identify));
}

// The kind_name parameter replaces the target name shown to a debugger, and the default stands
// when it is absent. A name of 2000 characters is cut to 1023, which leaves room for the
// terminating zero. The target version does not change with the name.
TEST(SMMUv3TestEngine, KindNameNamesTheDebugTarget) {
    const std::string longName(2000, 'k');
    struct Case {
        const char* what;
        bool given;
        std::string kind, target;
    } cases[] = {
        {"absent", false, "", "SMMUv3TestEngine"},
        {"given", true, "EngineUnderTest", "EngineUnderTest"},
        {"longer than the field", true, longName, std::string(1023, 'k')},
    };
    for (const Case& c : cases) {
        mfw::Params p;
        if (c.given) p["kind_name"] = c.kind;
        Rig rig(p);
        ASSERT_NE(rig.engine->debugObject(), nullptr) << c.what;
        vrtapi::HUVETargetFeatures_t f;
        ASSERT_EQ(rig.engine->debugObject()->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK) << c.what;
        EXPECT_EQ(std::string(f.targetName), c.target) << c.what;
        EXPECT_STREQ(f.targetVersion, "0.11.34") << c.what;
    }
}

// The engine's debug target, as a debugger finds it in the debug map, is a trace stub: no
// register group, no extended-features register, no feature command of its own.
TEST(SMMUv3TestEngine, TheDebugTargetHasNoRegisters) {
    Rig rig(mfw::Params{});
    mfw::MFWControlProtocol control;
    ASSERT_TRUE(control.connectTo(rig.engine->findPort("$control")));
    mfw::Component::HUVEMap map;
    // Fills the map through the control port, with the component's instance path as the key.
    control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count("top.engine"), 1u);
    EXPECT_NE(dynamic_cast<qzs::HUVETraceStub*>(map["top.engine"]), nullptr);
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(map["top.engine"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t f;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(f.nrRegisterGroups, 0u);
    EXPECT_FALSE(f.nExtendedTargetFeaturesRegNumValid);
    // The dash marks the buffer: an unknown command has to return its status and leave the answer
    // as it was.
    char answer[64] = "-";
    EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand);
    EXPECT_STREQ(answer, "-");
}

} // namespace

// The SystemC library expects the program to supply sc_main. The tests start the simulation
// themselves through sc_start, so this one has nothing to do; default visibility keeps the symbol
// exported even when a build hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
