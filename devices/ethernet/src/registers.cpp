#include "ethernet/registers.h"

#include <atomic>
#include <cstdio>

namespace eth {

namespace {

// Control bits stored without effect, reported once per process each.
struct Unsupported {
    uint8_t index;
    uint8_t mask;
    const char* name;
};
const Unsupported kUnsupported[] = {
    {0, 0x80, "TCR_LO_PAD_EN"},     {0, 0x04, "TCR_LO_FORCOL"},      {0, 0x02, "TCR_LO_LOOP"},
    {1, 0x80, "TCR_HI_SWFDUP"},     {1, 0x10, "TCR_HI_STP_SQET"},    {1, 0x04, "TCR_HI_MON_CSN"},
    {1, 0x01, "TCR_HI_NOCRC"},      {4, 0x01, "RCR_LO_RX_ABORT"},    {5, 0x40, "RCR_HI_FILT_CAR"},
    {5, 0x20, "RCR_HI_ABORT_ENB"},  {5, 0x02, "RCR_HI_STRIP_CRC"},   {17, 0x80, "CR_HI_EPH_POWER_EN"},
    {17, 0x10, "CR_HI_NO_WAIT"},    {17, 0x04, "CR_HI_GPCNTRL"},     {17, 0x02, "CR_HI_EXT_PHY"},
    {28, 0x80, "CTR_LO_LE_ENABLE"}, {28, 0x40, "CTR_LO_CR_ENABLE"},  {28, 0x20, "CTR_LO_TE_ENABLE"},
    {29, 0x40, "CTR_HI_RCV_BAD"},   {39, 0x10, "PTR_HI_ETEN"},       {57, 0x40, "MGMT_HI_MSK_CRS100"},
};
constexpr size_t kUnsupportedCount = sizeof kUnsupported / sizeof kUnsupported[0];
std::atomic<bool> g_reported[kUnsupportedCount];

bool isBankSelect(unsigned index) { return (index & 15) == 14; }

} // namespace

EthRegisters::EthRegisters(EthRegistersOwner& owner) : PacketMemoryHost(bytes_), owner_(owner) {
    mmu_ = std::make_unique<MMU>(*this, owner.packetMemoryBytes());
    phy_ = std::make_unique<PHY>(*this);
}

EthRegisters::~EthRegisters() {
    phy_.reset();
    mmu_.reset();
}

void EthRegisters::changeLevel() {
    level_ = (bytes_[44] & bytes_[45]) != 0;
    owner_.setInterrupt(level_);
}

void EthRegisters::unsupported(unsigned index, uint8_t v) {
    for (size_t i = 0; i < kUnsupportedCount; ++i)
        if (kUnsupported[i].index == index && (v & kUnsupported[i].mask) && !g_reported[i].exchange(true))
            owner_.debugMessage(std::string("Ethernet controller model does not support ") + kUnsupported[i].name);
}

uint8_t EthRegisters::readByte(unsigned index) {
    switch (index) {
    case 8: return mmu_->memorySize();
    case 9: return mmu_->freeMemory();
    case 36: return mmu_->transmitDonePort();
    case 37: return mmu_->receivePort();
    case 40: case 41: case 42: case 43: return mmu_->readData();
    case 44: mmu_->updateInterruptStatus(); return bytes_[44];
    case 32: return uint8_t((bytes_[32] & ~1u) | (mmu_->busy() ? 1u : 0u));
    case 39: return uint8_t(bytes_[39] & ~0x08u);
    case 56: return phy_->readManagement();
    case 58: return 0x91;
    case 15: case 31: case 47: case 63: case 59: return 0x33;
    case 14: case 30: case 46: case 62: return bytes_[14];
    default: return index < kBytes ? bytes_[index] : 0;
    }
}

void EthRegisters::writeByte(unsigned index, uint8_t v) {
    if (index >= kBytes) return;
    const uint8_t old = bytes_[index];
    HSIF& host = owner_.hostInterface();
    switch (index) {
    case 0:
        unsupported(0, v);
        if ((v & 1) && !(old & 1)) mmu_->transmitPending();
        bytes_[0] = v;
        break;
    case 1:
        bytes_[1] = v;
        unsupported(1, v);
        if ((v ^ old) & 0x20) updateLoopback();
        if ((v ^ old) & 0x08) host.SetFullDuplex((v & 0x08) != 0);
        break;
    case 4:
        if ((v ^ old) & 0x02) host.SetAddressFilter(!(v & 0x02));
        if ((v ^ old) & 0x04) host.SetAllMulticast((v & 0x04) != 0);
        unsupported(4, v);
        bytes_[4] = v;
        break;
    case 5:
        if ((v & 0x80) && !(old & 0x80)) owner_.raiseEvent(1);
        unsupported(5, v);
        if ((v ^ old) & 0x01) host.SetReceiveEnable((v & 0x01) != 0);
        bytes_[5] = v;
        break;
    case 17: case 29: case 39: case 57:
        unsupported(index, v);
        bytes_[index] = v;
        break;
    case 28: {
        unsupported(28, v);
        bytes_[28] = uint8_t(v & ~3u);
        const uint8_t op = v & 3;
        if (op == 1 || op == 2) {
            char text[32];
            std::snprintf(text, sizeof text, "EEPROM op x%X", unsigned(v));
            owner_.debugMessage(text); // no serial EEPROM is fitted
        }
        break;
    }
    case 32:
        bytes_[32] = v;
        owner_.raiseEvent(2);
        break;
    case 40: case 41: case 42: case 43: mmu_->writeData(v); break;
    case 44:
        if ((v & reg::TX_INT) && (bytes_[44] & reg::TX_INT)) mmu_->popTransmitDone();
        bytes_[44] = uint8_t(bytes_[44] & ~(v & 0xD6));
        break;
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55:
        bytes_[index] = v;
        owner_.raiseEvent(3);
        break;
    case 56: phy_->writeManagement(v); break;
    case 14: case 30: case 46: case 62: bytes_[14] = v; break;
    case 2: case 6: case 8: case 15: case 31: case 35: case 36: case 37: case 47: case 58: case 59: case 63: break;
    default: bytes_[index] = v; break;
    }
}

// Banks 4 to 255 have no registers, and nothing lies past the last bank: reads give 0 and writes
// go nowhere; the bank select answers in every bank.
uint8_t EthRegisters::readAt(uint32_t bank, uint32_t offset, bool debug) {
    const uint32_t index = bank * 16 + offset;
    if (bank > 3 || index >= kBytes) {
        if ((index & 15) == 14) return bytes_[14];
        if ((index & 15) == 15) return 0x33;
        return 0;
    }
    if (debug && index >= 40 && index <= 43) return mmu_->lastDataByte();
    return readByte(index);
}

void EthRegisters::writeAt(uint32_t bank, uint32_t offset, uint8_t v) {
    const uint32_t index = bank * 16 + offset;
    if (bank > 3 || index >= kBytes) {
        if (isBankSelect(index)) bytes_[14] = v;
        return;
    }
    writeByte(index, v);
}

bool EthRegisters::read(uint32_t offset, uint32_t* value, unsigned size) {
    if (offset == 80) return true;
    if (offset > 15 || (size != 1 && size != 2 && size != 4)) return false;
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(readAt(bytes_[14], offset + i, false)) << (8 * i);
    *value = v;
    return true;
}

bool EthRegisters::writeOther(uint32_t offset, const uint32_t* value, unsigned size) {
    if (offset > 15 || (size != 1 && size != 2 && size != 4)) return false;
    if (size == 4 && offset == 0xC) {
        bytes_[14] = uint8_t(*value >> 16);
        return true;
    }
    const uint32_t bank = bytes_[14];
    for (unsigned i = 0; i < size; ++i) writeAt(bank, offset + i, uint8_t(*value >> (8 * i)));
    return true;
}

bool EthRegisters::debugRead(uint32_t index, uint32_t* value, unsigned size) {
    if (index >= kBytes || (size != 1 && size != 2 && size != 4)) return false;
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(readAt(0, index + i, true)) << (8 * i);
    *value = v;
    return true;
}

bool EthRegisters::debugWrite(uint32_t index, const uint32_t* value, unsigned size) {
    if (index >= kBytes || (size != 1 && size != 2 && size != 4)) return false;
    if (size == 4 && (index & 15) == 0xC) {
        bytes_[14] = uint8_t(*value >> 16);
        return true;
    }
    for (unsigned i = 0; i < size; ++i) writeAt(0, index + i, uint8_t(*value >> (8 * i)));
    return true;
}

void EthRegisters::resetRegisters() {
    for (uint8_t& b : bytes_) b = 0;
    // The table's rows, little-endian; every byte not in a row resets to 0.
    for (const regs::Row& row : regs::kRows)
        for (unsigned i = 0; i < row.width / 8u && row.index + i < kBytes; ++i)
            bytes_[row.index + i] = uint8_t(row.reset >> (8 * i));
}

void EthRegisters::resetBusInterface() {
    level_ = false;
    owner_.setInterrupt(false);
    bytes_[18] = 0x00;
    bytes_[19] = 0x18;
    bytes_[14] = 0;
}

void EthRegisters::resetMmuAndPhy() {
    phy_->reset();
    mmu_->reset();
}

void EthRegisters::getMulticastTable(uint64_t* table) const {
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t |= uint64_t(bytes_[48 + i]) << (8 * i);
    *table = t;
}

void EthRegisters::updateLoopback() {
    const bool loop = (bytes_[1] & 0x20) || phy_->loopback();
    owner_.hostInterface().SetLoopback(loop);
}

} // namespace eth
