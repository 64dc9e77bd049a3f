// The exerciser behind an endpoint behind the host-to-PCIe bridge, with a RAM on the DMA port:
// registers, DMA cut at 4 KiB with the requester id and PASID, MSI-X, INTx and its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "exerciser_rig.h"
#include "pv/huve_trace_stub.h"

using namespace rig;


TEST(Exerciser, RegistersKeepTheirMasks) {
    Bench b;
    struct Case {
        uint32_t reg, write, read;
    } cases[] = {{0x00, 0x7FFFFFFF, 0x000007FF}, {0x04, 0xFFFFFFF8, 0x00000000}, {0x08, 0xFFFFFFFE, 0xFFFFF3FE},
                 {0x1C, 0xFFFFFFFF, 0x00000000}, {0x40, 0xFFFFFFFF, 0x00000000}};
    for (const Case& c : cases) {
        b.fabric.w32(kRegs + c.reg, c.write);
        EXPECT_EQ(b.fabric.r32(kRegs + c.reg), c.read) << std::hex << c.reg;
    }
    // An access running past the block is cut there.
    uint64_t v = ~uint64_t(0);
    ASSERT_TRUE(b.fabric.gen->read64(kRegs + 0x18, &v));
    EXPECT_EQ(v >> 32, 0u);
}

TEST(Exerciser, DmaIsCutAt4KiBAndCarriesTheRequesterIdAndPasid) {
    Bench b;
    // Fill local memory through its BAR, then write it out across a page boundary.
    for (uint32_t i = 0; i < 0x20; i += 4) b.fabric.w32(kLocal + i, 0xA0A0A000 + i);
    b.dma(0x80FF0, 0, 0x20, 0x11);
    EXPECT_EQ(b.status(), 0u);
    EXPECT_EQ(b.fabric.r32(kRegs + 0x08) & 1, 0u);
    uint32_t first = 0, last = 0;
    std::memcpy(&first, b.fabric.ram(0x80FF0), 4);
    std::memcpy(&last, b.fabric.ram(0x8100C), 4);
    EXPECT_EQ(first, 0xA0A0A000u);
    EXPECT_EQ(last, 0xA0A0A01Cu);
    // Read back from the RAM into local memory at 0x100.
    std::memcpy(b.fabric.ram(0x90000), "\x11\x22\x33\x44", 4);
    b.dma(0x90000, 0x100, 4, 0x01);
    EXPECT_EQ(b.status(), 0u);
    EXPECT_EQ(b.fabric.r32(kLocal + 0x100), 0x44332211u);
}

TEST(Exerciser, StreamWordOfItsDma) {
    // A recording sink instead of the RAM shows the stream word.
    Fabric f(mfw::Params{{"id", "1"}}, {}, false);
    Part ep(f.context, "PCIeEndpoint", "pci:ep",
            {{"device", "1"}, {"bar0_log2_size", "12"}, {"bar1_log2_size", "14"}}, f.messages);
    Part ex(f.context, "Exerciser", "pci:ex", {{"memory_log2_size", "14"}}, f.messages);
    f.host->port("aggregate", 0).connectTo(ep.port("aggregate"));
    ep.port("pvbus_m").connectTo(ex.port("pvbus_s"));
    ex.port("pvbus_m").connectTo(ep.port("pvbus_dma_s"));
    ep.port("client_m").connectTo(ex.port("client_s"));
    for (Part* q : {f.host.get(), &ep, &ex}) q->control.configure({});
    for (Part* q : {f.host.get(), &ep, &ex}) q->control.init();
    for (Part* q : {f.host.get(), &ep, &ex}) q->control.reset(0);
    f.w32(ecam(0, 1, 0, 0x10), 0x50100000);
    f.w32(ecam(0, 1, 0, 0x14), 0x50104000);
    f.w32(ecam(0, 1, 0, 0x04), 0x0006);
    f.w32(kRegs + 0x18, 4);
    ASSERT_TRUE(f.gen->write64(kRegs + 0x10, 0x2000));
    // What the PASID capability sets up in the cache.
    pcie::pcie_atc_if& atc = dynamic_cast<pcie::PCIeEndpoint_t&>(*ep.component).atc();
    atc.set_pasid_supported(true);
    atc.set_max_pasid_width(20);
    atc.write_pasid_enable(true);
    f.w32(kRegs + 0x08, 0x00123041); // PASID 0x123 present, start, read
    ASSERT_FALSE(f.dmaWrites.empty());
    // Requester 0:1.0, plus the host bridge's stream offset 0x10000.
    EXPECT_EQ(f.dmaWrites.back().stream, (uint64_t(0x123) << 32) | (uint64_t(1) << 62) | 0x10008);
    f.w32(kRegs + 0x08, 0x00000011);
    EXPECT_EQ(f.dmaWrites.back().stream, 0x10008u);
}

TEST(Exerciser, BoundsAndEmptyTransfers) {
    Bench b(mfw::Params{{"diagnostics", "1"}});
    b.dma(0x1000, 0x3FF0, 0x10, 0x11); // ends exactly at the memory's end
    EXPECT_EQ(b.status(), 0u);
    b.dma(0x1000, 0x3FF0, 0x11, 0x11);
    EXPECT_EQ(b.status(), 1u);
    EXPECT_NE(b.fabric.text(-1).find("Exerciser DMA transaction length out of bounds."), std::string::npos);
    b.dma(0x1000, 0, 0, 0x11);
    EXPECT_EQ(b.status(), 2u);
    b.fabric.w32(ecam(0, 1, 0, 0x04), 0x0002); // bus mastering off: the endpoint refuses the transfer
    b.dma(0x1000, 0, 4, 0x11);
    EXPECT_EQ(b.status(), 2u);
    EXPECT_NE(b.fabric.text(-1).find("Exerciser DMA transaction failed!!\n"), std::string::npos);
    EXPECT_EQ(b.device().pagesTouched(), 0u); // nothing written to local memory yet
}

// A burst that writes the block acts once, after its last beat, on the values it wrote: the
// transfer takes the new address and length, and INTx and the MSI trigger follow it. Bursts of
// four and of eight beats (the latter running past the block).
TEST(Exerciser, ABurstActsAfterItsLastBeat) {
    for (uint32_t beats : {4u, 8u}) {
        SCOPED_TRACE(testing::Message() << beats << " beats");
        Bench b;
        for (uint32_t i = 0; i < 0x20; i += 4) b.fabric.w32(kLocal + i, 0xC0DE0000 + i);
        const uint64_t block[8] = {uint64_t(1) << 32 /* INTx raised */, 0x11 /* start, out, offset 0 */, 0x90000,
                                   0x20 /* length */};
        ASSERT_TRUE(b.fabric.gen->writeBurst(kRegs, block, 3, beats, false, nullptr));
        EXPECT_EQ(b.status(), 0u);
        EXPECT_EQ(b.fabric.r32(kRegs + 0x08), 0x10u);
        uint32_t first = 0, last = 0;
        std::memcpy(&first, b.fabric.ram(0x90000), 4);
        std::memcpy(&last, b.fabric.ram(0x9001C), 4);
        EXPECT_EQ(first, 0xC0DE0000u);
        EXPECT_EQ(last, 0xC0DE001Cu);
        EXPECT_EQ(b.fabric.intx[1].level, mfw::Signal::Set);
    }
}

TEST(Exerciser, ItsOwnTransferCannotStartAnother) {
    Bench b;
    // DMA comes back into the system bus, so the exerciser can reach its own registers.
    b.fabric.host->port("pvbus_dma_m").disconnectFrom(b.fabric.dmaRam->pvbus_s);
    b.fabric.host->port("pvbus_dma_m").connectTo(b.fabric.decoder->pvbus_s);
    // Local memory holds a start command; the transfer writes it onto the exerciser's own DMA_CONTROL.
    b.fabric.w32(kLocal + 0x40, 0x00000011);
    TraceRecorder writes;
    writes.attach(b.device().register_write);
    b.dma(kRegs + 0x08, 0x40, 4, 0x11);
    // The nested write arrived (and was stored) but started nothing; the outer transfer finished.
    ASSERT_GE(writes.records.size(), 5u);
    EXPECT_EQ(b.status(), 0u);
    EXPECT_EQ(b.fabric.r32(kRegs + 0x08) & 1, 0u);
}

TEST(Exerciser, MsiAndIntx) {
    Bench b;
    pcie::PCIeEndpoint_t& ep = dynamic_cast<pcie::PCIeEndpoint_t&>(*b.ep->component);
    ASSERT_TRUE(b.fabric.gen->write64(kTable + 16 * 5, 0x3000));
    b.fabric.w32(kTable + 16 * 5 + 8, 0x5A);
    b.fabric.w32(kTable + 16 * 5 + 12, 0);
    b.fabric.w32(ecam(0, 1, 0, 0x48), 0x80000000);
    b.fabric.w32(kRegs + 0x00, 0x80000005);
    EXPECT_EQ(b.fabric.r32(kRegs + 0x00), 5u);
    uint32_t v = 0;
    std::memcpy(&v, b.fabric.ram(0x3000), 4);
    EXPECT_EQ(v, 0x5Au);
    // INTx: MSI-X off first; device 1's INTA is the host's INTB.
    b.fabric.w32(ecam(0, 1, 0, 0x48), 0);
    b.fabric.w32(kRegs + 0x04, 1);
    EXPECT_EQ(b.fabric.intx[1].level, mfw::Signal::Set);
    EXPECT_EQ(ep.image().get(0x06, 1) & 8, 8u);
    b.fabric.w32(kRegs + 0x04, 0);
    EXPECT_EQ(b.fabric.intx[1].level, mfw::Signal::Clear);
}

// An exerciser whose client port is not connected still asks for the message: the port reports
// the unbound call on the error output, and the trigger bit clears as after a sent message.
TEST(Exerciser, AnUnconnectedClientPortReportsTheMessageItCannotSend) {
    Bench b;
    ASSERT_TRUE(b.ep->port("client_m").disconnectFrom(b.exerciser->port("client_s")));
    testing::internal::CaptureStderr();
    b.fabric.w32(kRegs + 0x00, 0x80000005);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos) << err;
    EXPECT_EQ(b.fabric.r32(kRegs + 0x00), 5u);
}

TEST(Exerciser, RefusesMemoryOfFourGiB) {
    NoEngine context;
    std::vector<Message> log;
    EXPECT_DEATH((dup2(2, 1), Part(context, "Exerciser", "pci:x", {{"memory_log2_size", "32"}}, log)),
                 "Exerciser memory_log2_size must be below 32");
}

TEST(Exerciser, TraceSources) {
    Bench b;
    auto* shell = dynamic_cast<gen::ComponentShell*>(b.exerciser->component.get());
    auto* stub = dynamic_cast<exerciser_ns::exerciser_huve_t*>(shell->debugObject());
    ASSERT_NE(stub, nullptr);
    const char* names[] = {"register_read", "register_write", "memory_read", "memory_write"};
    ASSERT_EQ(stub->traceSources().size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(stub->traceSources()[i]->getName(), names[i]);
    // Each source is a class of its own.
    using X = exerciser_ns::exerciser_t;
    X& x = b.device();
    const std::vector<mfw::EventSourceBase*> declared = {
        static_cast<X::register_read_trace_t*>(&x.register_read), static_cast<X::register_write_trace_t*>(&x.register_write),
        static_cast<X::memory_read_trace_t*>(&x.memory_read), static_cast<X::memory_write_trace_t*>(&x.memory_write)};
    EXPECT_EQ(stub->traceSources(), declared);
    // What it makes inside itself is named after it ("owner:suffix"): the slaves among its
    // children, as a debugger walking the component tree finds them, by the suffix under its path.
    std::map<std::string, std::string> children;  // own name -> hierarchical name
    for (const mfw::ComponentBase* c : x.getChildren()) children[c->getName()] = c->getHierarchicalName();
    for (const char* n : {"exerciser_regs_slave", "exerciser_memory_slave"}) {
        ASSERT_EQ(children.count(n), 1u) << n;
        EXPECT_EQ(children[n], x.getHierarchicalName() + "." + n);
        EXPECT_EQ(x.makeScopedName(n), x.getHierarchicalName() + ":" + n);
    }
    TraceRecorder writes;
    writes.attach(b.device().register_write);
    b.fabric.w32(kRegs + 0x0C, 0x10);
    ASSERT_EQ(writes.records.size(), 1u);
    EXPECT_EQ(writes.records[0][0], 0x0Cu);
}

// A register written as one word, as halves or as bytes: the same stored value, the same one
// action, and one write record per piece with its address and bytes.
TEST(Exerciser, RegisterWritesOfEachWidthStoreActAndTraceAlike) {
    struct Case {
        uint32_t reg, value, readBack;
    } const cases[] = {
        {0x00, 0x80000005, 0x00000005}, // MSI-X vector 5 sent, trigger bit cleared
        {0x04, 0x00000001, 0x00000001}, // INTx raised
        {0x08, 0x00000011, 0x00000010}, // 0x20 bytes out to the RAM, start bit cleared
        {0x0C, 0x00000040, 0x00000040},
        {0x18, 0x00000020, 0x00000020},
        {0x1C, 0xFFFFFFFF, 0x00000000}, // status: software cannot write it
    };
    for (const Case& c : cases) {
        for (uint32_t width : {4u, 2u, 1u}) {
            SCOPED_TRACE(testing::Message() << std::hex << "register 0x" << c.reg << " in pieces of " << width);
            Bench b;
            ASSERT_TRUE(b.fabric.gen->write64(kTable + 16 * 5, 0x3000));
            b.fabric.w32(kTable + 16 * 5 + 8, 0x5A);
            b.fabric.w32(kTable + 16 * 5 + 12, 0);
            // MSI-X on for the trigger only: with it on, the endpoint sends no INTx.
            b.fabric.w32(ecam(0, 1, 0, 0x48), c.reg == 0x00 ? 0x80000000 : 0);
            for (uint32_t i = 0; i < 0x20; i += 4) b.fabric.w32(kLocal + i, 0xC0DE0000 + i);
            ASSERT_TRUE(b.fabric.gen->write64(kRegs + 0x10, 0x80000));
            b.fabric.w32(kRegs + 0x18, 0x20);
            TraceRecorder writes;
            writes.attach(b.device().register_write);
            for (uint32_t k = 0; k < 4; k += width) {
                const uint64_t a = kRegs + c.reg + k;
                const uint32_t piece = c.value >> (8 * k);
                const bool ok = width == 4   ? b.fabric.gen->write32(a, piece)
                                : width == 2 ? b.fabric.gen->write16(a, uint16_t(piece))
                                             : b.fabric.gen->write8(a, uint8_t(piece));
                ASSERT_TRUE(ok);
            }
            EXPECT_EQ(b.fabric.r32(kRegs + c.reg), c.readBack);
            ASSERT_EQ(writes.records.size(), 4u / width);
            const uint64_t seen = width == 4 ? 0xFFFFFFFF : (1ull << (8 * width)) - 1;
            for (uint32_t k = 0; k < 4 / width; ++k) {
                EXPECT_EQ(writes.records[k][0], c.reg + k * width);
                EXPECT_EQ(writes.records[k][1], (c.value >> (8 * k * width)) & seen);
                EXPECT_EQ(writes.blocks[k][0].size(), width);
            }
            uint32_t msi = 0, first = 0, last = 0;
            std::memcpy(&msi, b.fabric.ram(0x3000), 4);
            std::memcpy(&first, b.fabric.ram(0x80000), 4);
            std::memcpy(&last, b.fabric.ram(0x8001C), 4);
            EXPECT_EQ(msi, c.reg == 0x00 ? 0x5Au : 0u);
            EXPECT_EQ(b.fabric.intx[1].level == mfw::Signal::Set, c.reg == 0x04);
            EXPECT_EQ(first, c.reg == 0x08 ? 0xC0DE0000u : 0u);
            EXPECT_EQ(last, c.reg == 0x08 ? 0xC0DE001Cu : 0u);
            EXPECT_EQ(b.status(), 0u);
        }
    }
}

// Transfers that go back and forth between local pages each reach their own page: one never
// written reads as zeros, one written keeps its bytes.
TEST(Exerciser, TransfersReachEachLocalPageInTurn) {
    Bench b;
    std::memcpy(b.fabric.ram(0x90000), "\x11\x22\x33\x44", 4);
    std::memcpy(b.fabric.ram(0x90010), "\x55\x66\x77\x88", 4);
    struct Step {
        uint64_t bus;
        uint32_t offset, control;
        uint32_t expectLocal0, expectLocal1; // local words at 0x000 and 0x1000 afterwards
    } const steps[] = {
        {0xA0000, 0x0000, 0x11, 0, 0},                   // page 0 never written: zeros out
        {0x90000, 0x1000, 0x01, 0, 0x44332211},          // into page 1
        {0xA0010, 0x0000, 0x11, 0, 0x44332211},          // page 0 still reads as zeros
        {0x90010, 0x0000, 0x01, 0x88776655, 0x44332211}, // into page 0
        {0xA0020, 0x1000, 0x11, 0x88776655, 0x44332211}, // page 1 out
        {0xA0030, 0x0000, 0x11, 0x88776655, 0x44332211}, // page 0 out
    };
    for (const Step& s : steps) {
        b.dma(s.bus, s.offset, 4, s.control);
        EXPECT_EQ(b.status(), 0u);
        EXPECT_EQ(b.fabric.r32(kLocal + 0x0000), s.expectLocal0);
        EXPECT_EQ(b.fabric.r32(kLocal + 0x1000), s.expectLocal1);
    }
    uint32_t out[4] = {};
    for (int i = 0; i < 4; ++i) std::memcpy(&out[i], b.fabric.ram(0xA0000 + 0x10 * i), 4);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0x44332211u);
    EXPECT_EQ(out[3], 0x88776655u);
    EXPECT_EQ(b.device().pagesTouched(), 2u);
}
