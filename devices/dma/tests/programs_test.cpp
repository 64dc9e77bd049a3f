// DMA programs run by the controller's channels from RAM below its bus master: loop copies,
// nested loops, burst shapes, events and interrupts, and the faults that abort a channel.
#include "dma_rig.h"

using namespace dma_test;

namespace {

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

constexpr uint32_t kProgram = 0x1000, kSource = 0x8000, kDest = 0x20000;

} // namespace

TEST(DmaPrograms, LoopCopyRunsTheLoadStorePairFourTimes) {
    Rig r;
    Recorder reads, writes;
    reads.listen(r.source("channel_read"));
    writes.listen(r.source("channel_write"));
    Program p;
    p.movSAR(kSource).movDAR(kDest).movCCR(ccr(true, 2, 4, true, 2, 4)).lp(0, 3).ld().st().lpend(0, 2).end();
    r.load(kProgram, p);
    r.load(kSource, pattern(64, 1));
    r.go(2, kProgram);
    r.runUntilSettled();
    EXPECT_EQ(r.memory(kDest, 64), pattern(64, 1));
    EXPECT_EQ(r.memory(kDest + 64, 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(reads.events.size(), 16u);  // 4 iterations of 16 bytes in 4-byte reads
    EXPECT_EQ(writes.events.size(), 16u);
    ASSERT_FALSE(reads.events.empty());
    EXPECT_EQ(reads.events[0][0], 2u);       // channel
    EXPECT_EQ(reads.events[0][1], kSource);  // address
    EXPECT_EQ(reads.events[0][2], 4u);       // width
    EXPECT_EQ(reads.events[0][6], 0u);       // no error
    EXPECT_EQ(r.model().channel(2).status, qzs_kd133::DMAC::Stopped);
    EXPECT_EQ(r.read(SAR0 + 2 * 0x20), kSource + 64);
    EXPECT_EQ(r.read(DAR0 + 2 * 0x20), kDest + 64);
    EXPECT_EQ(r.read(CPC0 + 2 * 8), kProgram + p.size());  // DMAEND advances it too
    EXPECT_FALSE(r.abort.high());
}

DMA_TEST_SC_MAIN

// One instruction followed by DMAEND, on a channel and on the manager: what the decoder and the
// executors make of each encoding class.
TEST(DmaPrograms, EveryEncodingClassEndsAsItsThreadAllows) {
    using S = qzs_kd133::DMAC::thread_status_t;
    const S ok = qzs_kd133::DMAC::Stopped, fault = qzs_kd133::DMAC::Faulting, wait = qzs_kd133::DMAC::WaitingForEvent;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        S channel, manager;
    } cases[] = {
        {"DMAEND", {0x02}, ok, ok},
        {"DMANOP", {0x18}, ok, ok},
        {"DMALD", {0x04}, ok, fault},
        {"DMAST after nothing loaded", {0x0C}, ok, fault},  // DMASTZ: zeros, nothing needed
        {"0x0E", {0x0E}, fault, fault},
        {"0x10 decodes but is undefined", {0x10}, fault, fault},
        {"DMARMB", {0x12}, ok, fault},
        {"0x14", {0x14}, fault, fault},
        {"0x1C", {0x1C}, fault, fault},
        {"DMALP", {0x20, 0x03}, ok, fault},
        {"0x21", {0x21, 0x00}, fault, fault},
        {"DMALDP", {0x25, 0x08}, ok, fault},
        {"DMAWFP", {0x31, 0x08}, ok, fault},
        {"DMASEV 5", {0x34, 5 << 3}, ok, ok},
        {"DMAWFE 6", {0x36, 6 << 3}, wait, wait},
        {"0x37", {0x37, 0x00}, fault, fault},
        {"DMALPEND bs without x", {0x3A, 0x02}, fault, fault},
        {"DMAADDH", {0x54, 0x01, 0x00}, ok, fault},
        {"0x40", {0x40, 0x00, 0x00}, fault, fault},
        {"length 4", {0x60, 0, 0, 0}, fault, fault},
        {"DMAGO", {0xA0, 1, 0x00, 0x30, 0x00, 0x00}, fault, ok},
        {"DMAGO to channel 9", {0xA0, 9, 0x00, 0x30, 0x00, 0x00}, fault, fault},
        {"DMAMOV SAR", {0xBC, 0x00, 1, 2, 3, 4}, ok, fault},
        {"DMAMOV register 3", {0xBC, 0x03, 1, 2, 3, 4}, fault, fault},
        {"0xA4", {0xA4, 0, 0, 0, 0, 0}, fault, fault},
        {"length 8", {0xE0, 0, 0, 0, 0, 0, 0, 0}, fault, fault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> program = c.bytes;
        program.push_back(0x00);
        {
            Rig r;
            r.load(0x3000, {0x00});
            r.load(kProgram, program);
            r.go(4, kProgram);
            r.runUntilSettled(2000);
            EXPECT_EQ(r.model().channel(4).status, c.channel);
            EXPECT_EQ(r.abort.high(), c.channel == fault);
        }
        {
            Rig r({{"p_controller_boots", "true"}, {"p_reset_pc", std::to_string(kProgram)}}, false);
            r.load(0x3000, {0x00});
            r.load(kProgram, program);
            r.start();
            r.control.reset(0); // the first reset after init runs nothing; this one steps once
            r.read(DSR);        // and a register access keeps the heartbeat going
            r.runUntilSettled(2000);
            EXPECT_EQ(r.model().managerStatus(), c.manager);
            EXPECT_EQ(r.read(FSRD), c.manager == fault ? 1u : 0u);
        }
    }
}

// Bursts: the addresses and widths of the single transactions a load or store makes.
TEST(DmaPrograms, BurstShapesSplitIntoOneAndFourByteTransactions) {
    struct Case {
        const char* what;
        uint32_t ccrValue, sar, dar;
        bool store;
        std::vector<std::pair<uint32_t, uint32_t>> accesses; // address, width
        uint32_t sarAfter;
    } cases[] = {
        {"aligned, 8 single bytes", ccr(true, 0, 8, true, 0, 8), 0x8000, 0, false, {{0x8000, 4}, {0x8004, 4}}, 0x8008},
        {"unaligned start", ccr(true, 0, 8, true, 0, 8), 0x1001, 0, false,
         {{0x1001, 1}, {0x1002, 1}, {0x1003, 1}, {0x1004, 4}, {0x1008, 1}}, 0x1009},
        {"one 8-byte beat", ccr(true, 3, 1, true, 0, 8), 0x8000, 0, false, {{0x8000, 4}, {0x8004, 4}}, 0x8008},
        {"fixed source, two 8-byte beats", ccr(false, 3, 2, true, 0, 8), 0x8000, 0, false,
         {{0x8000, 4}, {0x8004, 4}, {0x8000, 4}, {0x8004, 4}}, 0x8000},
        {"fixed source, 2-byte beats", ccr(false, 1, 3, true, 0, 8), 0x8002, 0, false,
         {{0x8002, 2}, {0x8002, 2}, {0x8002, 2}}, 0x8002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        Recorder reads;
        reads.listen(r.source("start_channel_read"));
        Program p;
        p.movSAR(c.sar).movDAR(c.dar).movCCR(c.ccrValue).ld().end();
        r.load(kProgram, p);
        r.go(0, kProgram);
        r.runUntilSettled();
        ASSERT_EQ(reads.events.size(), c.accesses.size());
        for (std::size_t i = 0; i < c.accesses.size(); ++i) {
            EXPECT_EQ(reads.events[i][1], c.accesses[i].first) << i;
            EXPECT_EQ(reads.events[i][2], c.accesses[i].second) << i;
        }
        EXPECT_EQ(r.read(SAR0), c.sarAfter);
        EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Stopped);
    }
}

TEST(DmaPrograms, NestedLoopsReloadTheInnerCounterOnEveryOuterPass) {
    Rig r;
    Recorder stores;
    stores.listen(r.source("inst_dmast"));
    // Outer 3 times, inner 2 times: 6 stores of 4 zero-or-loaded bytes.
    Program p;
    p.movSAR(kSource).movDAR(kDest).movCCR(ccr(true, 2, 1, true, 2, 1));
    const std::size_t outer = p.size();
    p.lp(1, 2);
    const std::size_t inner = p.size();
    p.lp(0, 1).ld().st().lpend(0, 2);
    p.lpend(1, uint8_t(p.size() - inner));
    (void)outer;
    p.end();
    r.load(kProgram, p);
    r.load(kSource, pattern(32, 9));
    r.go(0, kProgram);
    r.runUntilSettled();
    EXPECT_EQ(stores.events.size(), 6u);
    EXPECT_EQ(r.memory(kDest, 24), pattern(24, 9));
    EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Stopped);
}

TEST(DmaPrograms, StoresThatOutrunTheLoadsAbortTheChannel) {
    Rig r;
    // 6 bytes loaded, 8 stored: one word written, then the FIFO runs dry after two more bytes.
    Program p;
    p.movSAR(kSource).movDAR(kDest).movCCR(ccr(true, 0, 6, true, 0, 8)).ld().st().end();
    r.load(kProgram, p);
    r.load(kSource, pattern(8, 3));
    r.go(1, kProgram);
    r.runUntilSettled();
    EXPECT_EQ(r.model().channel(1).status, qzs_kd133::DMAC::Faulting);
    const std::vector<uint8_t> expected = {3, 10, 17, 24, 0, 0, 0, 0};
    EXPECT_EQ(r.memory(kDest, 8), expected);
    EXPECT_NE(r.text(-1).find("Thread 1: DMAST not balanced by DMALD\n"), std::string::npos) << r.text(-1);
    EXPECT_TRUE(r.abort.high());
    EXPECT_EQ(r.read(DAR0 + 0x20), kDest) << "the store's destination stays";
    EXPECT_EQ(r.read(FSRC), 1u << 1);
}

TEST(DmaPrograms, ZeroStoresLeaveTheFifoAndWriteZeros) {
    Rig r;
    Program p;
    p.movDAR(kDest).movCCR(ccr(true, 2, 4, true, 2, 4)).stz().end();
    r.load(kDest, pattern(16, 1));
    r.load(kProgram, p);
    r.go(0, kProgram);
    r.runUntilSettled();
    EXPECT_EQ(r.memory(kDest, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Stopped);
}

// Events: a signalled event with nobody waiting is kept for the next wait; an enabled
// interrupt is raised instead of waking anyone, and cleared through INTCLR.
TEST(DmaPrograms, EventsWakeWaitersAndEnabledOnesRaiseInterrupts) {
    Rig r;
    Recorder wfe;
    wfe.listen(r.source("inst_dmawfe"));
    // Channel 0 signals event 5 before anyone waits; channel 1 then waits twice.
    Program a, b;
    a.sev(5).end();
    b.wfe(5).wfe(5).end();
    r.load(kProgram, a);
    r.load(kProgram + 0x100, b);
    r.go(0, kProgram);
    r.runUntilSettled();
    r.go(1, kProgram + 0x100);
    r.runFor(1e-4);
    ASSERT_EQ(wfe.events.size(), 2u);
    EXPECT_EQ(wfe.events[0][1], 1u) << "the pending event is consumed";
    EXPECT_EQ(wfe.events[1][1], 0u) << "the second waits";
    EXPECT_EQ(r.model().channel(1).status, qzs_kd133::DMAC::WaitingForEvent);
    EXPECT_EQ(r.read(CSR0 + 8) & 0xF, 4u);
    EXPECT_EQ((r.read(CSR0 + 8) >> 4) & 0x1F, 5u);
    // A debug DMASEV for the manager wakes it.
    r.debugInstruction(false, 0, {0x34, 5 << 3});
    r.runUntilSettled();
    EXPECT_EQ(r.model().channel(1).status, qzs_kd133::DMAC::Stopped);

    // With the interrupt enabled the event raises line 5 once and wakes nobody.
    r.write(INTEN, 0xFFFFFFFFu);
    r.load(kProgram + 0x200, Program().wfe(5).end().bytes);
    r.go(2, kProgram + 0x200);
    r.runFor(1e-4);
    r.debugInstruction(false, 0, {0x34, 5 << 3});
    r.debugInstruction(false, 0, {0x34, 5 << 3});
    r.runFor(1e-4);
    EXPECT_EQ(r.irq[5].levels, std::vector<bool>({true}));
    EXPECT_EQ(r.model().channel(2).status, qzs_kd133::DMAC::WaitingForEvent);
    EXPECT_EQ(r.read(INT_EVENT_RIS), 1u << 5);
    EXPECT_EQ(r.read(INTMIS), 1u << 5);
    r.write(INTCLR, 1u << 5);
    r.write(INTCLR, 1u << 5);
    EXPECT_EQ(r.irq[5].levels, std::vector<bool>({true, false}));
    EXPECT_EQ(r.read(INT_EVENT_RIS), 0u);
}

// Faults stop the running thread, print their texts and raise the abort line once; DMAKILL
// through the debug registers ends them and lowers the line when no thread faults any more.
TEST(DmaPrograms, FaultsAbortTheThreadAndDebugKillsClearThem) {
    Rig r;
    Recorder exec;
    exec.listen(r.source("exec_channel_instruction"));
    r.load(kProgram, Program().nop().b({0x0E}).end().bytes);
    r.load(kProgram + 0x100, Program().movSAR(uint32_t(Rig::kErrorBase)).ld().end().bytes);
    r.go(3, kProgram);
    r.runUntilSettled();
    EXPECT_EQ(r.model().channel(3).status, qzs_kd133::DMAC::Faulting);
    EXPECT_EQ(r.read(CPC0 + 3 * 8), kProgram + 1) << "the program counter stays at the faulting instruction";
    EXPECT_EQ(r.text(-1), "DMAC133 channel thread abort.\nDMAC133: channel thread 3 undefined instruction. Thread set "
                          "to faulting state ... needs to be killed.\n");
    EXPECT_EQ(r.abort.levels, std::vector<bool>({true}));
    EXPECT_EQ(r.read(CSR0 + 3 * 8) & 0xF, 15u);
    // A second fault keeps the line up without a second edge.
    r.go(5, kProgram + 0x100);
    r.runUntilSettled();
    EXPECT_EQ(r.model().channel(5).status, qzs_kd133::DMAC::Faulting);
    EXPECT_NE(r.text(-1).find("Memory read error (DMALD) while trying to read from: 4026531840\n"), std::string::npos);
    EXPECT_EQ(r.abort.levels, std::vector<bool>({true}));
    EXPECT_EQ(r.read(FSRC), (1u << 3) | (1u << 5));
    // Killing one leaves the line up; killing the other lowers it.
    r.debugInstruction(true, 3, {0x01});
    EXPECT_EQ(r.model().channel(3).status, qzs_kd133::DMAC::Stopped);
    EXPECT_EQ(r.abort.levels, std::vector<bool>({true}));
    r.debugInstruction(true, 5, {0x01});
    EXPECT_EQ(r.abort.levels, std::vector<bool>({true, false}));
    EXPECT_EQ(r.read(FSRC), 0u);
    // The killed channels leave the queue at their next turn; then no heartbeat is due.
    EXPECT_TRUE(r.model().hasWork());
    r.runFor(1e-5);
    EXPECT_EQ(r.model().runQueueLength(), 0u);
    EXPECT_FALSE(r.model().hasWork());
}

// Channels that wait or fault keep taking their turn at every heartbeat, so which one a later
// event finds at the front of the queue depends on how many heartbeats passed meanwhile.
TEST(DmaPrograms, WaitingAndFaultingChannelsKeepTakingTheirTurn) {
    struct Case {
        const char* what;
        bool faulting; // channel 1 faults instead of waiting
    } cases[] = {{"two waiting channels", false}, {"a waiting and a faulting channel", true}};
    for (const Case& c : cases) {
        // The first channel to execute once event 0 is signalled, after the given wait.
        auto first = [&](double wait) {
            Rig r;
            r.load(kProgram, Program().wfe(0).nop().end().bytes);
            r.load(kProgram + 0x100, c.faulting ? Program().b({0x0E}).bytes : Program().wfe(0).nop().end().bytes);
            r.go(0, kProgram);
            r.go(1, kProgram + 0x100);
            r.runFor(1e-5);
            EXPECT_EQ(r.model().runQueueLength(), 2u) << c.what;
            EXPECT_EQ(r.model().channel(1).status,
                      c.faulting ? qzs_kd133::DMAC::Faulting : qzs_kd133::DMAC::WaitingForEvent)
                << c.what;
            EXPECT_TRUE(r.model().hasWork()) << c.what;
            r.runFor(wait);
            Recorder exec;
            exec.listen(r.source("exec_channel_instruction"));
            r.debugInstruction(false, 0, {0x34, 0});
            // Heartbeat by heartbeat until a channel executes: which one, and at which.
            unsigned beats = 0;
            while (exec.events.empty() && beats < 10) {
                r.runFor(1e-6);
                ++beats;
            }
            return exec.events.empty() ? std::string("none")
                                       : std::to_string(exec.events[0][0]) + " at " + std::to_string(beats);
        };
        // One heartbeat more turns the queue once more.
        const std::string even = first(20e-6), odd = first(21e-6);
        EXPECT_NE(even, odd) << c.what << ": " << even << ", " << odd;
        EXPECT_NE(even, "none") << c.what;
        EXPECT_NE(odd, "none") << c.what;
        if (!c.faulting) {
            EXPECT_NE(even.substr(0, 1), odd.substr(0, 1)) << c.what << ": " << even << ", " << odd;
        }
    }
}

TEST(DmaPrograms, AChannelKilledInTheQueueAndStartedAgainIsQueuedTwice) {
    Rig r;
    // Two channels so the second one is still queued when it is killed.
    Program spin;
    spin.nop().nop().nop().nop().nop().nop().nop().nop().end();
    r.load(kProgram, spin);
    r.go(0, kProgram);
    r.go(1, kProgram);
    EXPECT_EQ(r.model().runQueueLength(), 2u);
    r.debugInstruction(true, 1, {0x01});
    r.go(1, kProgram);
    EXPECT_EQ(r.model().runQueueLength(), 3u);
    Recorder exec;
    exec.listen(r.source("exec_channel_instruction"));
    r.runUntilSettled();
    // Channel 1 takes two turns per pass until its DMAEND; its stale place is then passed over.
    const std::vector<unsigned> order = {0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(exec.events.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(exec.events[i][0], order[i]) << i;
    EXPECT_EQ(r.model().runQueueLength(), 0u);
    EXPECT_EQ(r.model().channel(1).status, qzs_kd133::DMAC::Stopped);
}

// Bytes a program loaded and did not store wait in the MFIFO for the channel's next program.
TEST(DmaPrograms, TheFifoCarriesItsBytesIntoTheChannelsNextProgram) {
    struct Case {
        const char* what;
        std::vector<uint8_t> ending;
        bool debugKill;
    } cases[] = {
        {"DMAEND", {0x00}, false},
        {"the channel's own DMAKILL", {0x01}, false},
        {"a debug DMAKILL while it waits", {0x36, 5 << 3, 0x00}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        const uint32_t control = ccr(true, 2, 2, true, 2, 2);
        Program loads;
        loads.movSAR(kSource).movCCR(control).ld();
        loads.bytes.insert(loads.bytes.end(), c.ending.begin(), c.ending.end());
        r.load(kProgram, loads);
        r.load(kProgram + 0x100, Program().movDAR(kDest).movCCR(control).st().end());
        r.load(kSource, pattern(8, 0x40));
        r.load(kDest, std::vector<uint8_t>(8, 0xEE));
        r.go(3, kProgram);
        r.runUntilSettled();
        if (c.debugKill) r.debugInstruction(true, 3, {0x01});
        ASSERT_EQ(r.model().channel(3).status, qzs_kd133::DMAC::Stopped);
        EXPECT_EQ(r.model().channel(3).mfifo.size(), 8u);
        r.go(3, kProgram + 0x100);
        r.runUntilSettled();
        EXPECT_EQ(r.model().channel(3).status, qzs_kd133::DMAC::Stopped);
        EXPECT_FALSE(r.abort.high());
        EXPECT_EQ(r.memory(kDest, 8), pattern(8, 0x40));
        EXPECT_EQ(r.text(-1).find("not balanced"), std::string::npos) << r.text(-1);
    }
}

TEST(DmaPrograms, AProgramThatOnlyLoadsIsStoppedAtTheFifoCap) {
    Rig r;
    // A load of 16 x 8 bytes, repeated for ever (DMALPFE-style loop without a last request).
    Program p;
    p.movSAR(kSource).movCCR(ccr(false, 3, 16, true, 0, 1)).ld().b({0x2C, 0x01});
    r.load(kProgram, p);
    r.go(0, kProgram);
    r.runUntilSettled(2000000);
    EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Faulting);
    EXPECT_LE(r.model().channel(0).mfifo.size(), qzs_kd133::DMAC::kMfifoCapacity);
    EXPECT_NE(r.text(-1).find("Thread 0: DMALD overflows the MFIFO"), std::string::npos);
}

// The attributes a channel's reads and writes carry, from its CCR protection and cache fields
// and its security state.
TEST(DmaPrograms, TransfersCarryTheAttributesTheirControlRegisterGives) {
    using A = pv::TransactionAttributes;
    struct Case {
        const char* what;
        bool nsChannel;
        unsigned srcProt, srcCache, dstProt, dstCache;
        uint32_t readWord, writeWord;
        bool warns;
    } cases[] = {
        {"cleared", false, 0, 0, 0, 0, 0x200, 0x200, false},
        {"cache 2 is memory type 0, outer shareable", false, 1, 2, 4, 2, 0x200 | A::PRIVILEGED,
         0x200 | A::INSTRUCTION, false},
        {"cache 7 is type 7, non-shareable; cache 11 on writes", false, 0, 7, 2, 11, 0x77,
         0xBB | A::NON_SECURE, false},
        {"cache 3 stays outer shareable", false, 0, 3, 0, 3, 0x233, 0x233, false},
        {"a non-secure channel's secure request is made non-secure", true, 0, 0, 0, 0, 0x200 | A::NON_SECURE,
         0x200 | A::NON_SECURE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(mfw::Params{{"p_controller_boots", "false"}});
        Program p;
        p.movSAR(kSource).movDAR(kDest).movCCR(ccr(true, 2, 1, true, 2, 1, c.srcProt, c.dstProt, c.srcCache, c.dstCache))
            .ld().st().end();
        r.load(kProgram, p);
        r.tap.recording = true;
        r.go(6, kProgram, c.nsChannel);
        r.runUntilSettled();
        EXPECT_EQ(r.model().channel(6).status, qzs_kd133::DMAC::Stopped);
        std::vector<uint32_t> data;
        for (const A& a : r.tap.seen)
            if (a.masterId == 6) data.push_back(a.attributeWord);
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0], c.readWord);
        EXPECT_EQ(data[1], c.writeWord);
        for (const A& a : r.tap.seen)
            if (a.masterId == 0xFFFF) { EXPECT_EQ(a.attributeWord, c.nsChannel ? 0x1C66u : 0x1466u); }
        EXPECT_EQ(r.text(0).find("Non-secure channel attempting to configure CCR for secure accesses") !=
                      std::string::npos,
                  c.warns);
    }
}

// One channel instruction per heartbeat, the channels taking turns, the manager first.
TEST(DmaPrograms, ChannelsTakeTurnsOneInstructionPerHeartbeat) {
    Rig r(mfw::Params{{"p_controller_boots", "true"}, {"p_reset_pc", std::to_string(kProgram)}}, false);
    Recorder manager, channel;
    Program m;
    m.go(0, kProgram + 0x100).go(1, kProgram + 0x100).nop().nop().end();
    r.load(kProgram, m);
    r.load(kProgram + 0x100, Program().nop().nop().end().bytes);
    r.start();
    manager.listen(r.source("exec_manager_instruction"));
    channel.listen(r.source("exec_channel_instruction"));
    EXPECT_EQ(r.model().managerPc(), kProgram) << "the first reset after init runs nothing";
    r.control.reset(0);
    EXPECT_EQ(manager.events.size(), 1u) << "the second runs the manager's first instruction";
    EXPECT_EQ(channel.events.size(), 1u) << "and the channel it started, in the same heartbeat";
    r.read(DSR);
    r.runUntilSettled();
    // Manager: GO GO NOP NOP END. Channel 0 runs alone in the first two heartbeats; from the
    // second GO on the two alternate until channel 0 ends and channel 1 runs alone.
    const std::vector<std::vector<uint64_t>> managerKinds = {{5}, {5}, {11}, {11}, {2}};
    EXPECT_EQ(manager.events, managerKinds);
    std::vector<uint64_t> order;
    for (const auto& e : channel.events) order.push_back(e[0]);
    EXPECT_EQ(order, std::vector<uint64_t>({0, 0, 1, 0, 1, 1}));
    EXPECT_FALSE(r.model().hasExecutingThread());
}

// Events a thread's security state does not allow: the refused thread or, for a debug
// instruction, the manager faults; the fault-type flags say why.
TEST(DmaPrograms, RefusedEventsFaultWithTheirTypeFlags) {
    struct Case {
        const char* what;
        bool fromProgram; // a channel program's DMASEV, or a debug DMASEV for the channel
        uint32_t irqNonSecure;
        uint32_t csrCode, ftr;
        bool managerFaults;
    } cases[] = {
        {"a non-secure channel signals a secure event", true, 0, 15, 1u << 5, false},
        {"the event is non-secure", true, 1u << 4, 0, 0, false},
        {"a debug DMASEV for the waiting non-secure channel", false, 1u << 0, 14, 1u << 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(mfw::Params{{"p_controller_boots", "false"}, {"p_irq_nsecure", std::to_string(c.irqNonSecure)}});
        Recorder err;
        err.listen(r.source("ch_evnt_err"));
        if (c.fromProgram) {
            r.load(kProgram, Program().sev(4).end().bytes);
        } else {
            r.load(kProgram, Program().wfe(0).end().bytes);
        }
        // Event 0 is allowed for the waiting channel in the debug case.
        r.go(3, kProgram, true);
        r.runUntilSettled();
        if (!c.fromProgram) r.debugInstruction(true, 3, {0x34, 4 << 3});
        EXPECT_EQ(r.read(CSR0 + 3 * 8) & 0xF, c.fromProgram || c.managerFaults ? c.csrCode : 4u);
        EXPECT_EQ(r.read(FTR0 + 3 * 4), c.ftr);
        EXPECT_EQ(r.model().managerStatus() == qzs_kd133::DMAC::Faulting, c.managerFaults);
        if (c.ftr) {
            const std::vector<std::vector<uint64_t>> expected = {{3, 4, 14}};
            EXPECT_EQ(err.events, expected);
            EXPECT_NE(r.text(-1).find("DMAC133: Channel thread 3 in the Non-secure state attempted"), std::string::npos);
        }
    }
}

TEST(DmaPrograms, AFetchThatTheBusRefusesFaultsTheChannel) {
    Rig r;
    Recorder fetches;
    fetches.listen(r.source("fetch_instruction_byte"));
    r.go(7, uint32_t(Rig::kErrorBase));
    r.runUntilSettled();
    EXPECT_EQ(r.model().channel(7).status, qzs_kd133::DMAC::Faulting);
    EXPECT_EQ(r.text(-1), "DMAC133 channel thread abort.\nDMAC133: Instruction fetch ERROR, thread set to FAULTING state\n");
    ASSERT_EQ(fetches.events.size(), 1u);
    EXPECT_EQ(fetches.events[0], std::vector<uint64_t>({0, Rig::kErrorBase, 0, 0}));
    EXPECT_EQ(r.read(CPC0 + 7 * 8), uint32_t(Rig::kErrorBase));
}

TEST(DmaPrograms, FixedDestinationsRewriteTheirBeatAndWarnWhenUnaligned) {
    struct Case {
        const char* what;
        uint32_t ccrValue, dar;
        std::vector<std::pair<uint32_t, uint32_t>> accesses; // address, width
        bool warns;
    } cases[] = {
        {"two 8-byte beats", ccr(true, 2, 4, false, 3, 2), 0x9000, {{0x9000, 4}, {0x9004, 4}, {0x9000, 4}, {0x9004, 4}},
         false},
        {"unaligned 4-byte beats", ccr(true, 2, 2, false, 2, 2), 0x9002, {{0x9002, 4}, {0x9002, 4}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        Recorder writes;
        writes.listen(r.source("start_channel_write"));
        Program p;
        p.movSAR(kSource).movDAR(c.dar).movCCR(c.ccrValue).ld().st().end();
        r.load(kProgram, p);
        r.go(0, kProgram);
        r.runUntilSettled();
        EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Stopped);
        ASSERT_EQ(writes.events.size(), c.accesses.size());
        for (std::size_t i = 0; i < c.accesses.size(); ++i) {
            EXPECT_EQ(writes.events[i][1], c.accesses[i].first) << i;
            EXPECT_EQ(writes.events[i][2], c.accesses[i].second) << i;
        }
        EXPECT_EQ(r.read(DAR0), c.dar) << "a fixed destination stays";
        const std::string warning = "DMAC133: DMAC does not support unaligned transfers to fixed destination - please "
                                    "see TRM\nInstruction DMAST/DMASTZ is performing an access to address " +
                                    std::to_string(c.dar) + " in fixed mode, transfer size: 4 bytes.\nThis transfer "
                                    "may go totally wrong ...\n";
        EXPECT_EQ(r.text(0) == warning, c.warns) << r.text(0);
    }
}

// A load the bus refuses part-way faults the channel before its store: the destination keeps its
// bytes, and the words read before the error do not wait in the FIFO for the channel's next
// program, which finds nothing to store.
TEST(DmaPrograms, ALoadTheBusRefusesStoresNothing) {
    constexpr uint32_t kError = uint32_t(Rig::kErrorBase);
    struct Case {
        const char* what;
        uint32_t source, control;
        uint32_t failsAt;
        // Bytes the restarted store writes: whole words of what the refused load left in the MFIFO.
        std::size_t stored;
    } cases[] = {
        {"words, the fourth refused", kError - 12, ccr(true, 2, 4, true, 2, 4), kError, 12},
        {"bytes of an unaligned source", kError - 3, ccr(true, 0, 16, true, 0, 16), kError, 0},
        {"a fixed 8-byte beat, its second word refused", kError - 4, ccr(false, 3, 2, true, 3, 2), kError, 4},
        {"nothing readable", kError, ccr(true, 2, 4, true, 2, 4), kError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        const std::vector<uint8_t> before = pattern(32, 0x90);
        r.load(kDest, before);
        const std::vector<uint8_t> readable = pattern(16, 0x11);
        r.load(kError - 16, readable); // readable up to the error
        r.load(kProgram, Program().movSAR(c.source).movDAR(kDest).movCCR(c.control).ld().st().end());
        r.go(4, kProgram);
        r.runUntilSettled();
        EXPECT_EQ(r.model().channel(4).status, qzs_kd133::DMAC::Faulting);
        EXPECT_EQ(r.read(CSR0 + 4 * 8) & 0xF, 15u);
        EXPECT_EQ(r.read(FSRC), 1u << 4);
        EXPECT_TRUE(r.abort.high());
        EXPECT_NE(r.text(-1).find("Memory read error (DMALD) while trying to read from: " + std::to_string(c.failsAt)),
                  std::string::npos)
            << r.text(-1);
        EXPECT_EQ(r.memory(kDest, 32), before);

        r.debugInstruction(true, 4, {0x01});
        EXPECT_FALSE(r.abort.high());
        r.load(kProgram + 0x100, Program().movDAR(kDest).movCCR(c.control).st().end());
        r.go(4, kProgram + 0x100);
        r.runUntilSettled();
        EXPECT_EQ(r.model().channel(4).status, qzs_kd133::DMAC::Faulting);
        EXPECT_NE(r.text(-1).find("Thread 4: DMAST not balanced by DMALD\n"), std::string::npos) << r.text(-1);
        std::vector<uint8_t> after = before;
        const std::size_t from = c.source - (kError - 16);
        std::copy(readable.begin() + from, readable.begin() + from + c.stored, after.begin());
        EXPECT_EQ(r.memory(kDest, 32), after);
    }
}
