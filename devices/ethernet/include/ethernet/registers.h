// The ethernet controller's register file: four banks of sixteen byte registers, the bank
// select, the interrupt status and mask, and the effects of every read and write. It owns the
// packet memory and the PHY. Simulation thread only.
#pragma once

#include "ethernet/host_interface.h"
#include "ethernet/packet_memory.h"
#include "ethregisters_registers.h"

#include <cstdint>
#include <memory>
#include <string>

namespace eth {

// What the register file needs of the controller component.
class EthRegistersOwner {
public:
    virtual ~EthRegistersOwner() = default;
    virtual void setInterrupt(bool asserted) = 0;
    virtual void debugMessage(const std::string& text) = 0;
    // 1 soft reset, 2 MMU command, 3 multicast table changed; handled at once.
    virtual void raiseEvent(int code) = 0;
    virtual void mmuCommandDone() = 0;
    // An EEPROM request ended (there is no serial EEPROM: requests end inside their write).
    virtual void eepromDone() {}
    virtual void deliverReceivedPackets() = 0;
    virtual HSIF& hostInterface() = 0;
    virtual size_t packetMemoryBytes() const = 0;
};

class EthRegisters : public PacketMemoryHost {
public:
    static constexpr unsigned kBytes = 64;

    explicit EthRegisters(EthRegistersOwner& owner);
    ~EthRegisters() override;

    bool read(uint32_t offset, uint32_t* value, unsigned size);
    // In line for the data register of bank 2, the bulk of a transmit: one run into packet memory.
    bool write(uint32_t offset, const uint32_t* value, unsigned size) {
        if (bytes_[14] == 2 && offset >= 8 && offset + size <= 12 && (size == 1 || size == 2 || size == 4)) {
            const uint8_t run[4] = {uint8_t(*value), uint8_t(*value >> 8), uint8_t(*value >> 16), uint8_t(*value >> 24)};
            mmu_->writeDataRun(run, size);
            return true;
        }
        return writeOther(offset, value, size);
    }
    // A whole word to the data register while bank 2 is selected, when it stays inside its page:
    // write(8, value, 4) there. False, with nothing written, when it does not.
    bool writeDataWordInPage(uint32_t value) {
        const uint8_t run[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        return mmu_->writeDataRunInPage(run, 4);
    }
    bool debugRead(uint32_t index, uint32_t* value, unsigned size);
    bool debugWrite(uint32_t index, const uint32_t* value, unsigned size);
    uint8_t readByte(unsigned index);
    void writeByte(unsigned index, uint8_t value);

    // After every bus access: the status, then the line when its level changed.
    void updateInterrupt() {
        if (updateStatus()) changeLevel();
    }
    // updateInterrupt's first step: the status, answering whether the line's level must change.
    bool updateStatus() {
        mmu_->updateInterruptStatus();
        return ((bytes_[44] & bytes_[45]) != 0) != level_;
    }
    // updateInterrupt's second step, out of line so that the quiet path needs no frame.
    void changeLevel();
    void resetRegisters();
    void resetBusInterface();
    void resetMmuAndPhy();
    void startMmuCommand() { mmu_->startCommand(); }
    void completeMmuCommand() { mmu_->completeCommand(); }
    // An EEPROM request has no lasting busy state: STORE and RELOAD already read 0.
    void finishEepromOperation() {}
    bool canReceive(size_t length) const { return mmu_->canReceive(length); }
    void receiveFrame(size_t length, uint16_t status, const uint8_t* frame) { mmu_->receive(length, status, frame); }
    void getMulticastTable(uint64_t* table) const;
    void updateLoopback() override;
    bool interruptLevel() const { return level_; }
    uint8_t bank() const { return bytes_[14]; }
    MMU& mmu() { return *mmu_; }
    PHY& phy() { return *phy_; }

    // PacketMemoryHost.
    bool sendFrame(const uint8_t* frame, size_t length) override { return owner_.hostInterface().Send(frame, length); }
    void debugMessage(const std::string& text) override { owner_.debugMessage(text); }
    void mmuCommandDone() override { owner_.mmuCommandDone(); }
    void deliverReceivedPackets() override { owner_.deliverReceivedPackets(); }

private:
    uint8_t readAt(uint32_t bank, uint32_t offset, bool debug);
    void writeAt(uint32_t bank, uint32_t offset, uint8_t v);
    bool writeOther(uint32_t offset, const uint32_t* value, unsigned size);
    void unsupported(unsigned index, uint8_t value);

    EthRegistersOwner& owner_;
    std::unique_ptr<MMU> mmu_;
    std::unique_ptr<PHY> phy_;
    bool level_ = false;
    uint8_t bytes_[kBytes] = {};
};

} // namespace eth
