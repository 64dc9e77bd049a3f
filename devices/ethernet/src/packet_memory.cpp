#include "ethernet/packet_memory.h"

#include "vqm/environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace eth {

namespace {

// The frame dump: chosen once per process, shared by every controller.
struct Dump {
    bool chosen = false;
    std::FILE* to = nullptr;
    unsigned counter = 0;
};
Dump& dumpState() {
    static Dump d;
    return d;
}

// The library's copy: short copies of a known bound are otherwise inlined as a slow string move.
void* (*const volatile copyBytes)(void*, const void*, size_t) = std::memcpy;

std::string format(const char* fmt, unsigned a, unsigned b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

} // namespace

MMU::MMU(PacketMemoryHost& host, size_t memoryBytes)
    : host_(host), regs_(host.registerBytes()), staging_(size_t(kPackets) * 2048) {
    const size_t bytes = (memoryBytes + 2047) / 2048 * 2048;
    memory_.assign(bytes, 0xCC);
    free_.assign(bytes / kPageBytes, kNone);
    Dump& d = dumpState();
    if (!d.chosen) {
        std::string where;
        if (VQMEnvironmentVariables::get_env_optional("KELVANE_ETH_DUMP", where)) {
            d.chosen = true;
            d.to = where == "stderr" ? stderr : stdout;
        }
    }
    reset();
}

MMU::~MMU() = default;

void MMU::reset() {
    std::fill(memory_.begin(), memory_.end(), 0xCC);
    const uint32_t pages = uint32_t(free_.size());
    for (uint32_t i = 0; i < pages; ++i) free_[i] = pages - 1 - i; // page 0 taken first
    freePages_ = pages;
    for (uint32_t i = 0; i < kPackets; ++i) nextPacket_[i] = i + 1 < kPackets ? i + 1 : kNone;
    packetHead_ = 0;
    for (auto& p : slots_)
        for (uint32_t& s : p) s = kNone;
    pendingTx_.reset();
    txDone_.reset();
    rx_.reset();
    busy_ = 0;
    host_.clearStatusBits(0x1F);
}

uint32_t MMU::takePage() { return free_[--freePages_]; }

int MMU::takePacket() {
    const uint32_t pn = packetHead_;
    packetHead_ = nextPacket_[pn];
    nextPacket_[pn] = kNone;
    return int(pn);
}

void MMU::release(unsigned pn) {
    pn &= 63;
    // Locals: each store into the free stack could otherwise alias the members read next.
    uint32_t* const slots = slots_[pn];
    const size_t count = free_.size();
    if (slots[0] >= count) return;
    uint32_t* const top = free_.data() + freePages_;
    unsigned s = 0;
    for (; s < unsigned(kSlots) && slots[s] < count; ++s) top[s] = slots[s];
    freePages_ += s;
    for (unsigned i = 0; i < unsigned(kSlots); ++i) slots[i] = kNone;
    nextPacket_[pn] = packetHead_;
    packetHead_ = pn;
}

void MMU::startCommand() {
    const uint8_t code = host_.regByte(reg::MMU_COMMAND) >> 5;
    if (code == 0) return;
    command_ = code;
    busy_ = 1;
    if (code == 1) host_.clearStatusBits(reg::ALLOC_INT);
    host_.mmuCommandDone();
}

void MMU::completeCommand() {
    if (!busy_) return;
    busy_ = 0;
    switch (command_) {
    case 1:
        if (freePages_ >= kSlots && packetHead_ < kPackets) {
            const int pn = takePacket();
            for (uint32_t& s : slots_[pn]) s = takePage();
            host_.setRegByte(reg::ARR, uint8_t(pn));
        } else {
            host_.setRegByte(reg::ARR, 0x80);
        }
        host_.setStatusBits(reg::ALLOC_INT);
        break;
    case 2: reset(); break;
    case 3:
    case 4:
        if (!rx_.empty()) {
            const unsigned pn = rx_.front();
            rx_.pop();
            if (command_ == 4) release(pn);
            host_.deliverReceivedPackets();
        }
        break;
    case 5: release(host_.regByte(reg::PNR) & 0x3F); break;
    case 6: {
        const unsigned pn = host_.regByte(reg::PNR) & 0x3F;
        if (host_.regByte(reg::TCR) & 1)
            transmit(pn);
        else if (!pendingTx_.push(pn))
            host_.debugMessage("MMU: FIFO for pending Tx is full");
        break;
    }
    case 7:
        txDone_.reset();
        pendingTx_.reset();
        if (rx_.empty())
            host_.clearStatusBits(reg::RCV_INT);
        else
            host_.setStatusBits(reg::RCV_INT);
        host_.setStatusBits(reg::TX_EMPTY_INT);
        host_.clearStatusBits(reg::TX_INT);
        break;
    default: break;
    }
}

void MMU::advancePointer(uint16_t p) {
    if (p & 0x4000) host_.setReg16(reg::POINTER, uint16_t((p & 0xF800) | ((p + 1) & 0x7FF)));
}

bool MMU::locate(unsigned pn, uint16_t p, bool write, size_t* at) {
    if (!allocated(pn)) {
        host_.debugMessage(format(write ? "MMU: DataWrite on unalloc packet x%X" : "MMU: DataRead on unalloc packet x%X", pn));
        return false;
    }
    const uint32_t page = slots_[pn][(p >> 8) & 7];
    if (!valid(page)) {
        host_.debugMessage(format(write ? "MMU: DataWrite beyond end of packet x%X (pointer x%X)"
                                               : "MMU: DataRead beyond end of packet x%X (point x%X)",
                                  pn, p));
        return false;
    }
    *at = size_t(page) * kPageBytes + (p & 0xFF);
    return true;
}

void MMU::writeData(uint8_t byte) {
    const unsigned pn = host_.regByte(reg::PNR) & 0x3F;
    const uint16_t p = host_.reg16(reg::POINTER);
    size_t at;
    if (!locate(pn, p, true, &at)) return;
    memory_[at] = byte;
    advancePointer(p);
}

void MMU::writeDataBytes(const uint8_t* bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i) writeData(bytes[i]);
}

uint8_t MMU::readData() {
    const uint16_t p = host_.reg16(reg::POINTER);
    unsigned pn;
    if (p & 0x8000) {
        if (rx_.empty()) return lastData_ = 0;
        pn = rx_.front() & 63;
    } else {
        pn = host_.regByte(reg::PNR) & 0x3F;
    }
    size_t at;
    if (!locate(pn, p, false, &at)) return lastData_ = 0;
    lastData_ = memory_[at];
    advancePointer(p);
    return lastData_;
}

void MMU::transmit(unsigned pn) {
    pn &= 63;
    bool sent = false;
    if (!valid(slots_[pn][0])) {
        host_.debugMessage(format("MMU: Invalid Tx Packet #x%X", pn));
    } else {
        uint8_t* area = staging_.data() + size_t(pn) * 2048;
        std::fill(area, area + 2048, 0xAA);
        const uint8_t* first = memory_.data() + size_t(slots_[pn][0]) * kPageBytes;
        const unsigned c = (first[2] | first[3] << 8) & 0x7FF;
        bool ok = c != 0;
        for (unsigned s = 0; ok && s < (c + 255) / 256; ++s) {
            if (!valid(slots_[pn][s])) ok = false;
            else std::memcpy(area + s * kPageBytes, memory_.data() + size_t(slots_[pn][s]) * kPageBytes, kPageBytes);
        }
        const int n = ok ? int(c) - 6 + ((area[c - 1] & 0x20) ? 1 : 0) : -1;
        if (n < 0) {
            host_.debugMessage(format("MMU: Invalid Tx Packet #x%X len x%X", pn, c));
        } else {
            sent = host_.sendFrame(area + 4, size_t(n));
            dump("Send Packet", area + 4, size_t(n));
            if (sent && (host_.regByte(reg::CONTROL_HI) & 0x08)) {
                release(pn);
                return;
            }
        }
    }
    if (!txDone_.push(pn)) host_.debugMessage("MMU: TxFIFO is full");
    host_.setStatusBits(reg::TX_INT);
    host_.clearStatusBits(reg::TX_EMPTY_INT);
}

void MMU::transmitPending() {
    while (!pendingTx_.empty()) {
        const unsigned pn = pendingTx_.front();
        pendingTx_.pop();
        transmit(pn);
    }
}

void MMU::popTransmitDone() {
    if (txDone_.empty()) return;
    txDone_.pop();
    if (txDone_.empty()) host_.setStatusBits(reg::TX_EMPTY_INT);
}

bool MMU::canReceive(size_t n) const {
    return n <= 2043 && ((n + 261) >> 8) + kSlots <= freePages_ && packetHead_ < kPackets;
}

void MMU::receive(size_t n, uint16_t status, const uint8_t* frame) {
    if (!canReceive(n)) return;
    const unsigned c = unsigned(n + 6) & ~1u;
    const int pn = takePacket();
    // Locals throughout: every byte store into the packet memory could otherwise alias the
    // free stack and the slots, and reload them.
    uint32_t* const slots = slots_[pn];
    uint8_t* const mem = memory_.data();
    const unsigned pages = (c + 255) / 256;
    // One load per entry: release pushed them one store at a time, and a wider load spanning
    // several such stores is not forwarded from them but waits for all to reach the cache.
    const volatile uint32_t* const top = free_.data() + freePages_ - 1;
    for (unsigned s = 0; s < pages; ++s) slots[s] = top[-int(s)];
    freePages_ -= pages;
    const uint16_t st = uint16_t(status | ((n & 1) ? 0x1000 : 0));
    const uint8_t header[4] = {uint8_t(st), uint8_t(st >> 8), uint8_t(c), uint8_t(c >> 8)};
    std::memcpy(mem + size_t(slots[0]) * kPageBytes, header, 4);
    // The data: the first page holds 252 bytes after the header, each next 256. Pages taken in
    // address order are one copy; in reverse address order (as release gives them back), a copy
    // per page without looking for runs; otherwise a copy per run of adjacent pages.
    const size_t end = n + 4;
    bool up = true, down = true;
    for (unsigned s = 1; s < pages; ++s) {
        up &= slots[s] == slots[s - 1] + 1;
        down &= slots[s] + 1 == slots[s - 1];
    }
    uint8_t* page = mem + size_t(slots[0]) * kPageBytes;
    if (up) {
        copyBytes(page + 4, frame, n);
    } else if (down) {
        copyBytes(page + 4, frame, kPageBytes - 4);
        for (size_t o = kPageBytes; o < end; o += kPageBytes) {
            page -= kPageBytes;
            copyBytes(page, frame + (o - 4), std::min<size_t>(kPageBytes, end - o));
        }
    } else {
        for (unsigned s = 0, o = 4; o < end;) {
            unsigned e = s + 1; // past the run of pages adjacent to s
            while (e < pages && slots[e] == slots[s] + (e - s)) ++e;
            const unsigned stop = unsigned(std::min<size_t>(size_t(e) * kPageBytes, end));
            copyBytes(mem + size_t(slots[s]) * kPageBytes + (o & 0xFF), frame + (o - 4), stop - o);
            o = stop;
            s = e;
        }
    }
    auto put = [mem, slots](size_t o, uint8_t b) { mem[size_t(slots[o >> 8]) * kPageBytes + (o & 0xFF)] = b; };
    if (n & 1) {
        put(n + 4, 0x60);
    } else {
        put(n + 4, 0x00);
        put(n + 5, 0x40);
    }
    if (dumpState().to) dump("Recv Packet", frame, n);
    if (!rx_.push(uint32_t(pn))) {
        host_.debugMessage("MMU: RxFIFO full. Packet lost");
        release(unsigned(pn));
        return;
    }
    host_.setStatusBits(reg::RCV_INT);
}

uint8_t MMU::memorySize() const { return uint8_t(memory_.size() / 2048); }
uint8_t MMU::freeMemory() const { return uint8_t(size_t(freePages_) * kPageBytes / 2048); }
uint8_t MMU::transmitDonePort() const { return txDone_.empty() ? 0x80 : uint8_t(txDone_.front()); }
uint8_t MMU::receivePort() const { return rx_.empty() ? 0x80 : uint8_t(rx_.front()); }

void MMU::dump(const char* what, const uint8_t* frame, size_t n) {
    Dump& d = dumpState();
    if (!d.to) return;
    std::fprintf(d.to, "\n#%06u %s len=%04u\n", ++d.counter, what, unsigned(n));
    for (size_t i = 0; i < n; ++i) {
        if (i % 16 == 0) std::fprintf(d.to, "%s%04x ", i ? "\n" : "", unsigned(i));
        std::fprintf(d.to, " %02x", frame[i]);
    }
    std::fprintf(d.to, "\n");
    std::fflush(d.to);
}

namespace {
const uint16_t kPhyReset[32] = {0x3000, 0x782D, 0x0016, 0xF840, 0x01E1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0x0022, 0xFF00, 0x0080, 0xFFC0, 0x00A0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

PHY::PHY(PacketMemoryHost& host) : host_(host) { reset(); }
PHY::~PHY() = default;

void PHY::reset() {
    std::memcpy(regs_, kPhyReset, sizeof regs_);
    state_ = 0;
    counter_ = 32;
    read_ = write_ = false;
    regAddr_ = 0;
    shift_ = readValue_ = 0;
    mdi_ = 0;
    last_ = 0;
}

uint8_t PHY::readManagement() const { return uint8_t((last_ & ~2u) | (mdi_ ? 2u : 0u)); }

void PHY::writeManagement(uint8_t v) {
    const uint8_t prev = last_;
    last_ = v;
    if (!(v & 4) || (prev & 4)) return; // only a rising MCLK clocks the frame
    const int d = v & 1;
    switch (state_) {
    case 0:
        if (!d) counter_ = 32;
        else if (--counter_ == 0) state_ = 1;
        break;
    case 1:
        if (!d) state_ = 2;
        break;
    case 2:
        if (d) state_ = 3;
        break;
    case 3:
        read_ = d;
        state_ = 4;
        break;
    case 4:
        write_ = d;
        shift_ = 0;
        counter_ = 5;
        state_ = 5;
        break;
    case 5:
        shift_ = uint16_t((shift_ << 1) | d);
        if (--counter_ == 0) {
            if (shift_ & 31) {
                counter_ = 32; // another PHY's frame: wait for a new preamble
                state_ = 0;
            } else {
                regAddr_ = 0;
                counter_ = 5;
                state_ = 6;
            }
        }
        break;
    case 6:
        regAddr_ = uint8_t(((regAddr_ << 1) | d) & 31);
        if (--counter_ == 0) state_ = 7;
        break;
    case 7:
        if (read_) mdi_ = 0;
        state_ = 8;
        break;
    case 8:
        counter_ = 16;
        state_ = 9;
        if (read_) {
            readValue_ = regs_[regAddr_];
            mdi_ = (readValue_ >> 15) & 1;
        }
        break;
    case 9:
        --counter_;
        if (read_) mdi_ = counter_ > 0 ? (readValue_ >> (counter_ - 1)) & 1 : 0;
        if (write_) shift_ = uint16_t((shift_ << 1) | d);
        if (counter_ == 0) {
            if (write_) {
                uint16_t value = shift_;
                const bool oldLoop = loopback();
                if (regAddr_ == 0) value &= 0x7FFF;
                regs_[regAddr_] = value;
                if (regAddr_ == 0 && loopback() != oldLoop) host_.updateLoopback();
            }
            counter_ = 32;
            state_ = 0;
        }
        break;
    default: state_ = 0; break;
    }
}

} // namespace eth
