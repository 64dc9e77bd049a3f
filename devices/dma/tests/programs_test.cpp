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
