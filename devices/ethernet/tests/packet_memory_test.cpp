// The packet memory and PHY behind a register file of their own: the controller's register
// model is not built yet, so a 64-byte register array with the controller's callbacks stands in.
#include "ethernet/packet_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace eth;

struct Controller : PacketMemoryHost {
    uint8_t regs[64] = {};
    std::unique_ptr<MMU> mmu;
    std::unique_ptr<PHY> phy;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::string> messages;
    bool sendOk = true;
    int delivered = 0, loopbacks = 0;

    explicit Controller(size_t bytes = 8192) : PacketMemoryHost(regs) {
        mmu = std::make_unique<MMU>(*this, bytes);
        phy = std::make_unique<PHY>(*this);
        regs[reg::ARR] = 0x80;
    }
    bool sendFrame(const uint8_t* f, size_t n) override {
        sent.emplace_back(f, f + n);
        return sendOk;
    }
    void debugMessage(const std::string& t) override { messages.push_back(t); }
    void mmuCommandDone() override { mmu->completeCommand(); }
    void deliverReceivedPackets() override { ++delivered; }
    void updateLoopback() override { ++loopbacks; }

    void command(unsigned code) {
        regs[reg::MMU_COMMAND] = uint8_t(code << 5);
        mmu->startCommand();
    }
    int allocate() {
        command(1);
        return regs[reg::ARR];
    }
    uint8_t status() const { return regs[reg::INT_STATUS]; }
    void pointer(uint16_t p) { setReg16(reg::POINTER, p); }
    // Writes a packet for transmit through the data register: status, count, data, control.
    void writePacket(unsigned pn, size_t n, uint8_t control) {
        regs[reg::PNR] = uint8_t(pn);
        pointer(0x4000);
        const unsigned c = unsigned(n + 6) & ~1u;
        std::vector<uint8_t> bytes = {0, 0, uint8_t(c), uint8_t(c >> 8)};
        for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(i + 1));
        if (!(n & 1)) bytes.push_back(0);
        bytes.push_back(control);
        for (uint8_t b : bytes) mmu->writeData(b);
    }
    std::vector<uint8_t> readPacket(size_t bytes) {
        pointer(0xE000); // RCV, AUTO INCR, READ
        std::vector<uint8_t> out;
        for (size_t i = 0; i < bytes; ++i) out.push_back(mmu->readData());
        return out;
    }
};

TEST(EthPacketMemory, SizesAllocationAndRelease) {
    struct Size {
        size_t bytes;
        uint32_t pages;
        uint8_t mir;
    } sizes[] = {{8192, 32, 4}, {65536, 256, 32}, {9000, 40, 5}, {131072, 512, 64}, {0, 0, 0}};
    for (const Size& s : sizes) {
        Controller c(s.bytes);
        EXPECT_EQ(s.pages, c.mmu->pageCount()) << s.bytes;
        EXPECT_EQ(s.mir, c.mmu->memorySize());
        EXPECT_EQ(s.mir, c.mmu->freeMemory());
    }
    Controller c;
    EXPECT_EQ(0, c.allocate());
    EXPECT_EQ(3, c.mmu->freeMemory()); // MIR 0x0304
    EXPECT_TRUE(c.status() & reg::ALLOC_INT);
    EXPECT_EQ(1, c.allocate());
    EXPECT_EQ(2, c.allocate());
    EXPECT_EQ(3, c.allocate());
    c.regs[reg::INT_STATUS] = 0;
    EXPECT_EQ(0x80, c.allocate());
    EXPECT_TRUE(c.status() & reg::ALLOC_INT);
    c.regs[reg::PNR] = 2;
    c.command(5);
    EXPECT_EQ(1, c.mmu->freeMemory());
    c.command(5); // releasing a free packet changes nothing
    EXPECT_EQ(1, c.mmu->freeMemory());
    EXPECT_EQ(2, c.allocate());
    // No memory at all: nothing is allocated and nothing received.
    Controller none(0);
    EXPECT_EQ(0x80, none.allocate());
    EXPECT_FALSE(none.mmu->canReceive(60));
    // Reset (command 2) frees everything.
    c.command(2);
    EXPECT_EQ(4, c.mmu->freeMemory());
    EXPECT_FALSE(c.mmu->allocated(0));
}

TEST(EthPacketMemory, ReceiveLayouts) {
    struct Case {
        size_t n;
        uint16_t status, count;
        size_t controlAt;
        uint8_t control;
    } cases[] = {{60, 0x0000, 66, 65, 0x40}, {61, 0x1000, 66, 65, 0x60}, {1, 0x1000, 6, 5, 0x60},
                 {2043, 0x1000, 2048, 2047, 0x60}, {300, 0, 306, 305, 0x40}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        Controller c;
        std::vector<uint8_t> frame(k.n);
        for (size_t i = 0; i < k.n; ++i) frame[i] = uint8_t(0x10 + i);
        ASSERT_TRUE(c.mmu->canReceive(k.n));
        c.mmu->receive(k.n, 0, frame.data());
        EXPECT_TRUE(c.status() & reg::RCV_INT);
        EXPECT_EQ(0, c.mmu->receivePort());
        std::vector<uint8_t> p = c.readPacket(k.count);
        EXPECT_EQ(k.status, p[0] | p[1] << 8);
        EXPECT_EQ(k.count, p[2] | p[3] << 8);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), p.begin() + 4));
        EXPECT_EQ(k.control, p[k.controlAt]);
        if (!(k.n & 1)) {
            EXPECT_EQ(0, p[k.n + 4]);
        }
        EXPECT_EQ(p.back(), c.mmu->lastDataByte());
    }
    Controller c;
    EXPECT_FALSE(c.mmu->canReceive(2044));
    // 60 bytes need one page plus the eight of an allocation.
    for (int i = 0; i < 2; ++i) c.allocate();
    c.allocate();
    EXPECT_EQ(8u, c.mmu->freePages());
    EXPECT_FALSE(c.mmu->canReceive(60));
    c.regs[reg::PNR] = 2;
    c.command(5);
    EXPECT_TRUE(c.mmu->canReceive(60));
}

// Pages come back to the free list in release order, so a long frame lands on pages in
// runs of every shape; its bytes read back the same whichever.
TEST(EthPacketMemory, LongFramesReadBackAcrossScatteredPages) {
    Controller c;
    const int a = c.allocate(), b = c.allocate(), d = c.allocate();
    ASSERT_TRUE(a != 0x80 && b != 0x80 && d != 0x80);
    for (int pn : {d, a}) {
        c.regs[reg::PNR] = uint8_t(pn);
        c.command(5);
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> frame(2043);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + round);
        ASSERT_TRUE(c.mmu->canReceive(frame.size()));
        c.mmu->receive(frame.size(), 0, frame.data());
        const std::vector<uint8_t> p = c.readPacket(2048);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), p.begin() + 4));
        c.command(4);
    }
}

// A received frame changes exactly its packet's bytes, on whatever pages it was given: pages in
// address order (a fresh memory), the same pages in reverse (taken back after a release), and
// pages out of any order; lengths on each side of a page's end.
TEST(EthPacketMemory, ReceivedFramesChangeOnlyTheirOwnBytes) {
    const size_t lengths[] = {1, 2, 251, 252, 253, 254, 507, 508, 509, 510, 763, 764, 765, 1514, 2042, 2043};
    for (int order = 0; order < 3; ++order) {
        for (size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", " << n << " bytes");
            Controller c;
            if (order == 2) { // free pages shuffled by allocations released out of turn
                const int a = c.allocate(), b = c.allocate(), d = c.allocate();
                ASSERT_TRUE(a != 0x80 && b != 0x80 && d != 0x80);
                for (int pn : {b, d, a}) {
                    c.regs[reg::PNR] = uint8_t(pn);
                    c.command(5);
                }
            }
            std::vector<uint8_t> frame(n);
            for (size_t i = 0; i < n; ++i) frame[i] = uint8_t(i * 13 + n);
            if (order == 1) { // the same pages again, now taken last page first
                c.mmu->receive(n, 0, frame.data());
                c.command(4);
            }
            const std::vector<uint8_t> before(c.mmu->memory(), c.mmu->memory() + c.mmu->pageCount() * MMU::kPageBytes);
            ASSERT_TRUE(c.mmu->canReceive(n));
            c.mmu->receive(n, 0x0100, frame.data());
            ASSERT_EQ(0, c.mmu->receivePort());
            const unsigned count = unsigned(n + 6) & ~1u;
            // The status given, the odd-length bit added; the count; the data; the control byte.
            std::vector<uint8_t> packet = {0x00, uint8_t((n & 1) ? 0x11 : 0x01), uint8_t(count), uint8_t(count >> 8)};
            packet.insert(packet.end(), frame.begin(), frame.end());
            if (!(n & 1)) packet.push_back(0x00);
            packet.push_back((n & 1) ? 0x60 : 0x40);
            ASSERT_EQ(count, packet.size());
            std::vector<uint8_t> expected = before;
            for (size_t o = 0; o < count; ++o)
                expected[size_t(c.mmu->slot(0, unsigned(o >> 8))) * MMU::kPageBytes + (o & 0xFF)] = packet[o];
            const std::vector<uint8_t> after(c.mmu->memory(), c.mmu->memory() + expected.size());
            EXPECT_EQ(expected, after);
            EXPECT_EQ(packet, c.readPacket(count)); // and software reads it so
        }
    }
}

// A new packet shows the old bytes of its pages, so the order pages are taken in is visible to
// software: the pages released last are taken first, the packet's last page on top.
TEST(EthPacketMemory, PagesReleasedLastAreTakenFirst) {
    Controller c;
    auto mark = [&](int pn, uint8_t base) {
        c.regs[reg::PNR] = uint8_t(pn);
        for (unsigned s = 0; s < 8; ++s) {
            c.pointer(uint16_t(s << 8 | 0xFF));
            c.mmu->writeData(uint8_t(base + s));
        }
    };
    // The last byte of each page, through the data register.
    auto marks = [&](uint16_t bits, int pn, unsigned pages) {
        c.regs[reg::PNR] = uint8_t(pn);
        std::vector<int> out;
        for (unsigned s = 0; s < pages; ++s) {
            c.pointer(uint16_t(bits | 0x2000 | s << 8 | 0xFF));
            out.push_back(c.mmu->readData());
        }
        return out;
    };
    auto release = [&](int pn) {
        c.regs[reg::PNR] = uint8_t(pn);
        c.command(5);
    };
    const int a = c.allocate(), b = c.allocate();
    mark(a, 0x10);
    mark(b, 0x20);
    release(b);
    release(a);
    const int x = c.allocate(), y = c.allocate();
    EXPECT_EQ((std::vector<int>{0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10}), marks(0, x, 8));
    EXPECT_EQ((std::vector<int>{0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x20}), marks(0, y, 8));
    // Received frames take pages from the same stack: x's last page (marked 0x10) comes first.
    release(y);
    release(x);
    const std::vector<uint8_t> frame(300, 0x5A);
    c.mmu->receive(frame.size(), 0, frame.data());
    EXPECT_EQ((std::vector<int>{0x5A, 0x11}), marks(0x8000, 0, 2));
    c.command(4); // remove and release: its two pages go back on top
    c.mmu->receive(1, 0, frame.data());
    EXPECT_EQ((std::vector<int>{0x11}), marks(0x8000, 0, 1));
    c.command(4);
    // The 0x11 page first again, then the 0x10 page, whose last byte the first frame wrote.
    const std::vector<uint8_t> other(300, 0x33);
    c.mmu->receive(other.size(), 0, other.data());
    EXPECT_EQ((std::vector<int>{0x33, 0x5A}), marks(0x8000, 0, 2));
}

TEST(EthPacketMemory, TransmitPaths) {
    struct Case {
        const char* name;
        size_t n;
        uint8_t control;
        bool txena, autoRelease, sendOk;
        size_t sentBytes;
        bool completion;
    } cases[] = {
        {"even", 60, 0x00, true, false, true, 60, true},
        {"odd", 61, 0x20, true, false, true, 61, true},
        {"auto release", 60, 0x00, true, true, true, 60, false},
        {"failed send keeps its completion", 60, 0x00, true, true, false, 60, true},
        {"queued while off", 100, 0x00, false, false, true, 100, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Controller c;
        c.sendOk = k.sendOk;
        const int pn = c.allocate();
        c.writePacket(unsigned(pn), k.n, k.control);
        if (k.txena) c.regs[reg::TCR] = 1;
        if (k.autoRelease) c.regs[reg::CONTROL_HI] = 0x08;
        c.regs[reg::PNR] = uint8_t(pn);
        c.command(6);
        if (!k.txena) {
            EXPECT_TRUE(c.sent.empty());
            c.regs[reg::TCR] = 1;
            c.mmu->transmitPending();
        }
        ASSERT_EQ(1u, c.sent.size());
        EXPECT_EQ(k.sentBytes, c.sent[0].size());
        EXPECT_EQ(1, c.sent[0][0]);
        EXPECT_EQ(k.completion ? pn : 0x80, c.mmu->transmitDonePort());
        EXPECT_EQ(k.completion, (c.status() & reg::TX_INT) != 0);
        EXPECT_EQ(!k.completion, c.mmu->freeMemory() == 4);
        if (k.completion) {
            c.mmu->popTransmitDone();
            EXPECT_TRUE(c.status() & reg::TX_EMPTY_INT);
        }
    }
}

TEST(EthPacketMemory, CommandsReportsAndPointer) {
    Controller c;
    // An invalid packet still lands in the completion FIFO with TX_INT.
    c.regs[reg::TCR] = 1;
    c.regs[reg::PNR] = 5;
    c.command(6);
    EXPECT_EQ("MMU: Invalid Tx Packet #x5", c.messages.back());
    EXPECT_EQ(5, c.mmu->transmitDonePort());
    EXPECT_TRUE(c.status() & reg::TX_INT);
    c.command(7);
    EXPECT_EQ(0x80, c.mmu->transmitDonePort());
    EXPECT_TRUE(c.status() & reg::TX_EMPTY_INT);
    EXPECT_FALSE(c.status() & reg::TX_INT);
    // A byte count of zero is an invalid packet too.
    const int pn = c.allocate();
    c.regs[reg::PNR] = uint8_t(pn);
    c.pointer(0x4000);
    for (int i = 0; i < 4; ++i) c.mmu->writeData(0);
    c.command(6);
    EXPECT_EQ("MMU: Invalid Tx Packet #x0 len x0", c.messages.back());
    EXPECT_TRUE(c.sent.empty());
    // Data register reports: unallocated packet, slot beyond the packet.
    c.regs[reg::PNR] = 9;
    c.pointer(0x4000);
    c.mmu->writeData(1);
    EXPECT_EQ("MMU: DataWrite on unalloc packet x9", c.messages.back());
    EXPECT_EQ(0, c.mmu->readData());
    EXPECT_EQ("MMU: DataRead on unalloc packet x9", c.messages.back());
    // Receive FIFO empty with RCV set: 0, pointer unchanged, no report.
    const size_t reports = c.messages.size();
    c.pointer(0xC010);
    EXPECT_EQ(0, c.mmu->readData());
    EXPECT_EQ(0xC010, c.reg16(reg::POINTER));
    EXPECT_EQ(reports, c.messages.size());
    // AUTO INCR wraps inside the 11-bit offset; bits 15-11 stay.
    c.regs[reg::PNR] = uint8_t(pn);
    c.pointer(0x47FF);
    c.mmu->writeData(7);
    EXPECT_EQ(0x4000, c.reg16(reg::POINTER));
    // Commands 3 and 4: remove the top of the receive FIFO; 4 also releases it.
    const uint8_t frame[60] = {};
    c.command(2);
    c.mmu->receive(60, 0, frame);
    c.mmu->receive(60, 0, frame);
    EXPECT_EQ(30u, c.mmu->freePages());
    c.command(3);
    EXPECT_EQ(1, c.delivered);
    EXPECT_EQ(1, c.mmu->receivePort());
    EXPECT_TRUE(c.mmu->allocated(0));
    c.command(4);
    EXPECT_EQ(2, c.delivered);
    EXPECT_FALSE(c.mmu->allocated(1));
    EXPECT_EQ(0x80, c.mmu->receivePort());
    c.mmu->updateInterruptStatus();
    EXPECT_FALSE(c.status() & reg::RCV_INT);
    // The pending-transmit FIFO holds 64 packets; one more is dropped with a report.
    c.regs[reg::TCR] = 0;
    for (int i = 0; i < 65; ++i) {
        c.regs[reg::PNR] = uint8_t(i & 63);
        c.command(6);
    }
    EXPECT_EQ("MMU: FIFO for pending Tx is full", c.messages.back());
    // Command 0 does nothing, not even busy.
    c.command(0);
    EXPECT_FALSE(c.mmu->busy());
}

// Clocks one bit into the PHY's management interface: MCLK low, then high with MDO = bit.
int clockBit(Controller& c, int bit) {
    c.phy->writeManagement(uint8_t(0x30 | bit));
    c.phy->writeManagement(uint8_t(0x34 | bit));
    return (c.phy->readManagement() >> 1) & 1;
}

uint16_t miiRead(Controller& c, unsigned phyAddr, unsigned reg) {
    for (int i = 0; i < 32; ++i) clockBit(c, 1);
    clockBit(c, 0);
    clockBit(c, 1); // start 01
    clockBit(c, 1);
    clockBit(c, 0); // read opcode 10
    for (int i = 4; i >= 0; --i) clockBit(c, (phyAddr >> i) & 1);
    for (int i = 4; i >= 0; --i) clockBit(c, (reg >> i) & 1);
    clockBit(c, 0);
    uint16_t v = uint16_t(clockBit(c, 0)); // the second turnaround shows bit 15
    for (int i = 0; i < 15; ++i) v = uint16_t(v << 1 | clockBit(c, 0));
    clockBit(c, 0);
    return v;
}

void miiWrite(Controller& c, unsigned reg, uint16_t value) {
    for (int i = 0; i < 32; ++i) clockBit(c, 1);
    clockBit(c, 0);
    clockBit(c, 1);
    clockBit(c, 0);
    clockBit(c, 1); // write opcode 01
    for (int i = 4; i >= 0; --i) clockBit(c, 0);
    for (int i = 4; i >= 0; --i) clockBit(c, (reg >> i) & 1);
    clockBit(c, 1);
    clockBit(c, 0);
    for (int i = 15; i >= 0; --i) clockBit(c, (value >> i) & 1);
}

TEST(EthPhy, ManagementFrames) {
    struct Case {
        unsigned reg;
        uint16_t value;
    } resets[] = {{0, 0x3000}, {1, 0x782D}, {2, 0x0016}, {3, 0xF840}, {4, 0x01E1}, {16, 0x0022},
                  {17, 0xFF00}, {18, 0x0080}, {19, 0xFFC0}, {20, 0x00A0}, {5, 0}, {31, 0}};
    Controller c;
    for (const Case& k : resets) EXPECT_EQ(k.value, miiRead(c, 0, k.reg)) << k.reg;
    // Another PHY address is ignored: nothing is driven.
    EXPECT_EQ(0, miiRead(c, 1, 2));
    EXPECT_EQ(0x0016, miiRead(c, 0, 2));
    // Every register accepts writes; register 0 drops bit 15, and a loopback change is told.
    miiWrite(c, 3, 0x1234);
    EXPECT_EQ(0x1234, miiRead(c, 0, 3));
    miiWrite(c, 0, 0xC000);
    EXPECT_EQ(0x4000, c.phy->reg(0));
    EXPECT_TRUE(c.phy->loopback());
    EXPECT_EQ(1, c.loopbacks);
    miiWrite(c, 0, 0x4100);
    EXPECT_EQ(1, c.loopbacks);
    // The management byte reads back with bit 1 as the PHY's output; 0 after a reset.
    c.phy->writeManagement(0x32);
    EXPECT_EQ(0x30, c.phy->readManagement());
    c.phy->reset();
    EXPECT_EQ(0, c.phy->readManagement());
    EXPECT_FALSE(c.phy->loopback());
}

TEST(EthPacketMemory, FrameDumpOnStandardOutput) {
    // The destination is chosen once per process: this test runs in a process of its own.
    ASSERT_EQ(0, setenv("KELVANE_ETH_DUMP", "stdout", 1));
    testing::internal::CaptureStdout();
    {
        Controller c;
        const int pn = c.allocate();
        c.writePacket(unsigned(pn), 18, 0x00);
        c.regs[reg::TCR] = 1;
        c.command(6);
        const uint8_t frame[3] = {0xAB, 0xCD, 0xEF};
        c.mmu->receive(3, 0, frame);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("\n#000001 Send Packet len=0018\n"
              "0000  01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
              "0010  11 12\n"
              "\n#000002 Recv Packet len=0003\n"
              "0000  ab cd ef\n",
              out);
}

} // namespace
