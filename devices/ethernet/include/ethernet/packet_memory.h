// The ethernet controller's packet memory with its memory management unit, and its internal
// PHY as software sees it through the MII management register. Simulation thread only.
#pragma once

#include "dplib/packet_fifo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace eth {

// Register-file indices (bank x 16 + offset) and bits the packet memory reads and writes.
namespace reg {
constexpr unsigned TCR = 0;          // bit 0 TXENA
constexpr unsigned CONTROL_HI = 29;  // bit 3 AUTO_RELEASE (CONTROL bit 11)
constexpr unsigned MMU_COMMAND = 32; // bits 7-5 the command
constexpr unsigned PNR = 34;
constexpr unsigned ARR = 35;
constexpr unsigned POINTER = 38; // 16 bits: 15 RCV, 14 AUTO INCR, 13 READ, 10-0 offset
constexpr unsigned INT_STATUS = 44;
constexpr uint8_t RCV_INT = 0x01, TX_INT = 0x02, TX_EMPTY_INT = 0x04, ALLOC_INT = 0x08;
} // namespace reg

// What the packet memory and the PHY need of the controller around them.
class PacketMemoryHost {
public:
    // The controller's 64 register bytes, read and written in place: every data access of the
    // packet memory reads and writes several.
    explicit PacketMemoryHost(uint8_t* registerBytes) : regs_(registerBytes) {}
    virtual ~PacketMemoryHost() = default;
    uint8_t regByte(unsigned index) const { return regs_[index & 63]; }
    uint8_t* registerBytes() const { return regs_; }
    void setRegByte(unsigned index, uint8_t value) { regs_[index & 63] = value; }
    uint16_t reg16(unsigned index) const { return uint16_t(regByte(index) | regByte(index + 1) << 8); }
    void setReg16(unsigned index, uint16_t v) { storeLow16(&regs_[index & 63], &regs_[(index + 1) & 63], v); }
    // Low byte first. A pair read back soon as one 16-bit load (the pointer at the next data
    // access) is stored as one 16-bit store where the host's order allows: two byte stores
    // under a wider load are not forwarded to it, and the load waits for them to reach the cache.
    static void storeLow16(uint8_t* low, uint8_t* high, uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (high == low + 1) {
            std::memcpy(low, &v, 2);
            return;
        }
#endif
        *low = uint8_t(v);
        *high = uint8_t(v >> 8);
    }
    void setStatusBits(uint8_t bits) { setRegByte(reg::INT_STATUS, regByte(reg::INT_STATUS) | bits); }
    void clearStatusBits(uint8_t bits) { setRegByte(reg::INT_STATUS, uint8_t(regByte(reg::INT_STATUS) & ~bits)); }
    // The host packet interface's send; true when the frame left.
    virtual bool sendFrame(const uint8_t* frame, size_t length) = 0;
    // The controller's debug stream (prints nothing).
    virtual void debugMessage(const std::string& text) = 0;
    // Completes the command that was just started (at once).
    virtual void mmuCommandDone() = 0;
    // Stores every frame waiting on the host side that the packet memory now admits.
    virtual void deliverReceivedPackets() = 0;
    // The PHY's loopback bit changed.
    virtual void updateLoopback() = 0;

private:
    uint8_t* const regs_;
};

class MMU {
public:
    static constexpr int kPackets = 64;
    static constexpr int kSlots = 8;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr unsigned kPageBytes = 256;

    // memoryBytes is rounded up to a multiple of 2048.
    MMU(PacketMemoryHost& host, size_t memoryBytes);
    virtual ~MMU();

    void reset();
    void startCommand();
    void completeCommand();
    void writeData(uint8_t byte);
    // The same as writeData for each byte in turn, one copy when the run stays inside a page
    // (in line: it is the bulk of every transmit).
    void writeDataRun(const uint8_t* bytes, unsigned n) {
        if (!writeDataRunInPage(bytes, n)) writeDataBytes(bytes, n);
    }
    // writeDataRun's one copy: false, with nothing written, when the run leaves its page.
    bool writeDataRunInPage(const uint8_t* bytes, unsigned n) {
        const unsigned pn = regs_[reg::PNR] & 0x3F;
        const uint16_t p = uint16_t(regs_[reg::POINTER] | regs_[reg::POINTER + 1] << 8);
        const uint32_t page = slots_[pn][(p >> 8) & 7];
        if (!(p & 0x4000) || (p & 0xFF) + n > 256 || !allocated(pn) || !valid(page)) return false;
        uint8_t* const at = memory_.data() + size_t(page) * kPageBytes + (p & 0xFF);
        // Constant sizes: a run of a bus access is a store, not a library call.
        switch (n) {
        case 4: std::memcpy(at, bytes, 4); break;
        case 2: std::memcpy(at, bytes, 2); break;
        default: std::memcpy(at, bytes, n); break;
        }
        const uint16_t next = uint16_t((p & 0xF800) | ((p + n) & 0x7FF));
        PacketMemoryHost::storeLow16(&regs_[reg::POINTER], &regs_[reg::POINTER + 1], next);
        return true;
    }
    uint8_t readData();
    void transmitPending();
    void popTransmitDone();
    bool canReceive(size_t length) const;
    void receive(size_t length, uint16_t status, const uint8_t* frame);
    uint8_t memorySize() const;
    uint8_t freeMemory() const;
    uint8_t transmitDonePort() const;
    uint8_t receivePort() const;
    // Every bus access ends here: the three bits in one read and one write of the status.
    void updateInterruptStatus() {
        uint8_t s = regs_[reg::INT_STATUS];
        s = rx_.empty() ? uint8_t(s & ~reg::RCV_INT) : uint8_t(s | reg::RCV_INT);
        s = txDone_.empty() ? uint8_t((s | reg::TX_EMPTY_INT) & ~reg::TX_INT) : uint8_t(s & ~reg::TX_EMPTY_INT);
        regs_[reg::INT_STATUS] = s;
    }
    uint8_t lastDataByte() const { return lastData_; }
    bool busy() const { return busy_ != 0; }

    // Inspection for the debug view and tests.
    uint32_t pageCount() const { return uint32_t(free_.size()); }
    uint32_t freePages() const { return freePages_; }
    bool allocated(unsigned packet) const { return packet < kPackets && valid(slots_[packet][0]); }
    const uint8_t* memory() const { return memory_.data(); }
    uint32_t slot(unsigned packet, unsigned s) const { return slots_[packet & 63][s & 7]; }

private:
    bool valid(uint32_t page) const { return page < free_.size(); }
    uint32_t takePage();
    int takePacket();
    void release(unsigned packet);
    void transmit(unsigned packet);
    void dump(const char* what, const uint8_t* frame, size_t length);
    void advancePointer(uint16_t pointer);
    void writeDataBytes(const uint8_t* bytes, unsigned n);
    bool locate(unsigned packet, uint16_t pointer, bool write, size_t* at);

    PacketMemoryHost& host_;
    uint8_t* const regs_; // the host's register bytes, for the paths every access takes
    std::vector<uint8_t> memory_;
    // The free pages as a stack, the next to take on top (free_[freePages_ - 1]): taking several
    // is independent loads where a linked chain would be one dependent load after another.
    std::vector<uint32_t> free_;
    uint32_t freePages_ = 0;
    uint32_t nextPacket_[kPackets];
    uint32_t packetHead_ = kNone;
    uint32_t slots_[kPackets][kSlots];
    PacketFIFO pendingTx_, txDone_, rx_;
    std::vector<uint8_t> staging_; // 64 areas of 2048 bytes
    uint8_t command_ = 0;
    uint32_t busy_ = 0;
    uint8_t lastData_ = 0;
};

class PHY {
public:
    explicit PHY(PacketMemoryHost& host);
    virtual ~PHY();
    void reset();
    void writeManagement(uint8_t value);
    uint8_t readManagement() const;
    bool loopback() const { return (regs_[0] >> 14) & 1; }
    uint16_t reg(unsigned i) const { return regs_[i & 31]; }

private:
    PacketMemoryHost& host_;
    uint16_t regs_[32];
    int state_ = 0;
    int counter_ = 32;
    bool read_ = false, write_ = false;
    uint8_t regAddr_ = 0;
    uint16_t shift_ = 0, readValue_ = 0;
    uint8_t mdi_ = 0;
    uint8_t last_ = 0;
};

} // namespace eth
