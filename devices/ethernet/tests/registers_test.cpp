// The register file through its bus window (read and write by offset in the current bank), with
// the packet memory, the PHY and the host-interface holder behind it. The controller component is
// not built yet: a small owner does what it does (events, interrupt line, receive drain).
#include "ethernet/registers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace eth;

struct Owner : EthRegistersOwner, PktInterface::Listener {
    HSIF hsif{this};
    std::unique_ptr<EthRegisters> regs;
    std::vector<bool> lines;
    std::vector<std::string> messages;
    size_t bytes;
    int softResets = 0;

    explicit Owner(size_t memory = 8192, const char* type = "none") : bytes(memory) {
        hsif.Init(type, "", false);
        regs = std::make_unique<EthRegisters>(*this);
        hardReset();
    }
    void hardReset() {
        regs->resetMmuAndPhy();
        regs->resetRegisters();
        regs->resetBusInterface();
        lines.clear();
    }
    void setInterrupt(bool on) override { lines.push_back(on); }
    void debugMessage(const std::string& t) override { messages.push_back(t); }
    void raiseEvent(int code) override {
        if (code == 1) {
            ++softResets;
            regs->resetMmuAndPhy();
        } else if (code == 2) {
            regs->startMmuCommand();
        } else if (code == 3) {
            uint64_t t;
            regs->getMulticastTable(&t);
            hsif.SetMulticastTable(&t);
        }
    }
    void mmuCommandDone() override { regs->completeMmuCommand(); }
    void deliverReceivedPackets() override {
        while (hsif.HasPacket() && regs->canReceive(hsif.NextPacketSize())) {
            PktBuffer* b = hsif.TakePacket();
            regs->receiveFrame(b->length, b->status, b->data);
            hsif.ReleasePacket(b);
        }
        regs->updateInterrupt();
    }
    HSIF& hostInterface() override { return hsif; }
    size_t packetMemoryBytes() const override { return bytes; }

    // Bus accesses, as the component routes them: each followed by the interrupt update.
    uint32_t rd(uint32_t off, unsigned size) {
        uint32_t v = 0;
        EXPECT_TRUE(regs->read(off, &v, size));
        regs->updateInterrupt();
        return v;
    }
    void wr(uint32_t off, uint32_t v, unsigned size) {
        EXPECT_TRUE(regs->write(off, &v, size));
        regs->updateInterrupt();
    }
    void bank(uint32_t b) { wr(0xE, b, 2); }
};

TEST(EthRegisterWindow, ResetValuesAndBankSelect) {
    struct Case {
        uint32_t bank, offset;
        unsigned size;
        uint32_t value;
    } cases[] = {
        {1, 0x0, 2, 0xA0B1}, {1, 0x2, 2, 0x1800}, {1, 0xC, 2, 0x1210}, {3, 0xA, 2, 0x3391}, {3, 0xC, 2, 0x001F},
        {0, 0x8, 2, 0x0404}, {2, 0x4, 2, 0x8080}, {2, 0xC, 1, 0x04},   {2, 0x3, 1, 0x80},   {3, 0x8, 1, 0x00},
        {0, 0xE, 2, 0x3300}, {1, 0xE, 2, 0x3301}, {2, 0xE, 2, 0x3302}, {3, 0xE, 2, 0x3303}, {3, 0x9, 1, 0x33},
    };
    Owner o;
    for (const Case& c : cases) {
        o.bank(c.bank);
        EXPECT_EQ(c.value, o.rd(c.offset, c.size)) << c.bank << ":" << c.offset;
    }
    Owner big(65536);
    EXPECT_EQ(0x2020u, big.rd(0x8, 2));
    // A 32-bit write at 0xC selects the bank from bits 23-16 and leaves status and mask alone.
    o.bank(2);
    o.wr(0xD, 0x00, 1);
    o.wr(0xC, 0x00020000 | 0xFF, 4);
    EXPECT_EQ(2u, o.regs->bank());
    EXPECT_EQ(0x04u, o.rd(0xC, 1));
    // Accesses the window refuses: sizes other than 1, 2, 4, offsets above 15; 80 reads nothing.
    uint32_t v = 0x55;
    EXPECT_FALSE(o.regs->read(0x10, &v, 1));
    EXPECT_FALSE(o.regs->read(0x0, &v, 3));
    EXPECT_FALSE(o.regs->write(0x0, &v, 8));
    EXPECT_TRUE(o.regs->read(80, &v, 4));
    EXPECT_EQ(0x55u, v);
    // Banks above 3 hold no registers; the bank byte still reads back.
    o.bank(7);
    EXPECT_EQ(0x33070000u, o.rd(0xC, 4));
    o.wr(0x0, 0xFFFF, 2);
    o.bank(0);
    EXPECT_EQ(0u, o.rd(0x0, 2));
    // A 32-bit read at 0xC of bank 3 runs past the last register: those bytes read 0x33 and bank.
    o.bank(3);
    EXPECT_EQ(0x3303001Fu, o.rd(0xC, 4));
}

TEST(EthRegisterWindow, AllocateTransmitAndReceiveThroughLoopback) {
    Owner o;
    o.bank(2);
    o.wr(0xD, 0x0F, 1); // unmask RCV, TX, TX_EMPTY and ALLOC
    o.wr(0x0, 1 << 5, 1); // allocate
    EXPECT_EQ(0u, o.rd(0x3, 1));
    EXPECT_TRUE(o.rd(0xC, 1) & reg::ALLOC_INT);
    o.bank(0);
    EXPECT_EQ(0x0304u, o.rd(0x8, 2));
    // Loopback through PHY register 0 is the same as TCR EPH_LOOP: the frame comes back.
    o.wr(0x0, 0x2000 | 1, 2); // EPH_LOOP and TXENA
    EXPECT_TRUE(o.hsif.loopback());
    o.bank(2);
    o.wr(0x2, 0, 1);      // PNR 0
    o.wr(0x6, 0x4000, 2); // AUTO INCR, offset 0
    // Status, byte count 66, 60 data bytes, 0x00, control 0x00.
    std::vector<uint8_t> packet = {0, 0, 66, 0};
    for (int i = 0; i < 60; ++i) packet.push_back(uint8_t(0x30 + i));
    packet.push_back(0);
    packet.push_back(0);
    for (size_t i = 0; i < packet.size(); i += 2) o.wr(0x8, uint32_t(packet[i] | packet[i + 1] << 8), 2);
    EXPECT_EQ(0x4000u + 66, o.rd(0x6, 2));
    o.wr(0x0, 6 << 5, 1); // enqueue
    EXPECT_EQ(0x00u, o.rd(0x4, 1)); // completion FIFO: packet 0
    EXPECT_TRUE(o.regs->interruptLevel());
    // The component's drain moves the looped frame into packet memory.
    o.deliverReceivedPackets();
    EXPECT_EQ(0x01u, o.rd(0x5, 1)); // RX FIFO: packet 1
    o.wr(0x6, 0xE000, 2);           // RCV, AUTO INCR, READ
    EXPECT_EQ(0x00420000u, o.rd(0x8, 4)); // status 0, byte count 66
    const uint32_t data = o.rd(0x8, 4);
    EXPECT_EQ(0x33323130u, data);
    // A debug read of DATA returns the last byte read and does not move POINTER.
    uint32_t dbg = 0;
    const uint32_t before = o.rd(0x6, 2);
    EXPECT_TRUE(o.regs->debugRead(40, &dbg, 1));
    EXPECT_EQ(0x33u, dbg);
    EXPECT_EQ(before, o.rd(0x6, 2));
    // Remove and release the received packet, acknowledge the transmit.
    o.wr(0x0, 4 << 5, 1);
    EXPECT_EQ(0x80u, o.rd(0x5, 1));
    o.wr(0xC, reg::TX_INT, 1);
    EXPECT_EQ(0x80u, o.rd(0x4, 1));
    EXPECT_TRUE(o.rd(0xC, 1) & reg::TX_EMPTY_INT);
}

// 32- and 16-bit DATA writes land as their bytes written one at a time would: across a page
// boundary of packet memory and without auto-increment.
TEST(EthRegisterWindow, DataWritesOfEveryWidthLandByteForByte) {
    struct Case {
        const char* name;
        uint16_t pointer;
        unsigned width;
        uint32_t value;
        uint16_t pointerAfter;
        std::vector<uint8_t> bytes; // read back from `pointer` with auto-increment
    } cases[] = {
        {"word inside a page", 0x4010, 4, 0x44332211, 0x4014, {0x11, 0x22, 0x33, 0x44}},
        {"word across a page", 0x40FE, 4, 0x44332211, 0x4102, {0x11, 0x22, 0x33, 0x44}},
        {"half word at a page end", 0x40FE, 2, 0x2211, 0x4100, {0x11, 0x22}},
        {"no auto-increment", 0x0020, 4, 0x44332211, 0x0020, {0x44, 0xCC, 0xCC, 0xCC}}, // the last byte wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o;
        o.bank(2);
        // Allocated, released and allocated again: the packet's pages are no longer in order.
        o.wr(0x0, 1 << 5, 1);
        o.wr(0x2, o.rd(0x3, 1), 1);
        o.wr(0x0, 5 << 5, 1);
        o.wr(0x0, 1 << 5, 1);
        const uint32_t pn = o.rd(0x3, 1);
        ASSERT_EQ(0u, pn & 0x80);
        o.wr(0x2, pn, 1);
        o.wr(0x6, c.pointer, 2);
        o.wr(0x8, c.value, c.width);
        EXPECT_EQ(c.pointerAfter, o.rd(0x6, 2));
        o.wr(0x6, uint32_t((c.pointer & 0x7FF) | 0x6000), 2); // AUTO INCR, READ
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.bytes.size(); ++i) got.push_back(uint8_t(o.rd(0x8, 1)));
        EXPECT_EQ(c.bytes, got);
    }
}

TEST(EthRegisterWindow, AcknowledgeInterruptLineAndResets) {
    Owner o;
    o.bank(2);
    // Writing 0x01 or 0x08 to ACK changes nothing.
    o.wr(0x0, 1 << 5, 1);
    const uint32_t st = o.rd(0xC, 1);
    o.wr(0xC, 0x01, 1);
    o.wr(0xC, 0x08, 1);
    EXPECT_EQ(st, o.rd(0xC, 1));
    // The line follows (status & mask) != 0 and changes only when that does.
    o.lines.clear();
    o.wr(0xD, reg::ALLOC_INT, 1);
    o.wr(0xD, reg::ALLOC_INT | reg::TX_EMPTY_INT, 1);
    o.wr(0xD, 0, 1);
    EXPECT_EQ(std::vector<bool>({true, false}), o.lines);
    // CONTROL low: exactly one of STORE and RELOAD is an EEPROM request; both read back clear.
    o.bank(1);
    o.messages.clear();
    o.wr(0xC, 0x03, 1);
    EXPECT_TRUE(o.messages.empty());
    o.wr(0xC, 0x11, 1);
    ASSERT_EQ(1u, o.messages.size());
    EXPECT_EQ("EEPROM op x11", o.messages[0]);
    EXPECT_EQ(0x10u, o.rd(0xC, 1));
    // RCR SOFT_RST resets the packet memory on a 0-to-1 write only.
    o.bank(0);
    o.wr(0x4, 0x8000, 2);
    o.wr(0x4, 0x8000, 2);
    EXPECT_EQ(1, o.softResets);
    o.wr(0x4, 0x0000, 2);
    o.wr(0x4, 0x8000, 2);
    EXPECT_EQ(2, o.softResets);
    EXPECT_EQ(0x0404u, o.rd(0x8, 2)); // the allocation is gone
    // Unsupported bits are stored and reported once per process.
    o.messages.clear();
    o.wr(0x0, 0x80, 1);
    o.wr(0x0, 0x80, 1);
    ASSERT_EQ(1u, o.messages.size());
    EXPECT_EQ("Ethernet controller model does not support TCR_LO_PAD_EN", o.messages[0]);
    EXPECT_EQ(0x80u, o.rd(0x0, 1));
    // REVISION ignores writes; MIR low ignores them too.
    o.bank(3);
    o.wr(0xA, 0x0000, 2);
    EXPECT_EQ(0x3391u, o.rd(0xA, 2));
}

TEST(EthRegisterWindow, MiiThroughTheManagementRegister) {
    Owner o;
    o.bank(3);
    auto bit = [&o](int d) {
        o.wr(0x8, uint32_t(0x30 | d), 1);
        o.wr(0x8, uint32_t(0x34 | d), 1);
        return (o.rd(0x8, 1) >> 1) & 1;
    };
    for (int i = 0; i < 32; ++i) bit(1);
    for (int d : {0, 1, 1, 0}) bit(d);          // start 01, read 10
    for (int i = 0; i < 5; ++i) bit(0);          // PHY address 0
    for (int d : {0, 0, 0, 1, 0}) bit(d);        // register 2
    bit(0);
    uint32_t v = uint32_t(bit(0));
    for (int i = 0; i < 15; ++i) v = v << 1 | uint32_t(bit(0));
    EXPECT_EQ(0x0016u, v);
}

} // namespace
