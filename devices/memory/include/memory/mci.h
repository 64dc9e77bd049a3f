// The host side of a card slot: command and response registers, a programmed-I/O FIFO over
// the card's buffers, and two interrupt lines.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__KM118_MCI : public gen::ComponentShell {
public:
    Component__KM118_MCI(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    void initCode() override;
    void resetCode(int level) override;

    bool rx(const unsigned char* data, unsigned int length);
    bool tx(unsigned char* buffer, unsigned int length);

    Signal_93 MCIINTR[2];
    MMC_Protocol_93 mmc_m;
    PVBus_93 pvbus;
    PVDevice_93 device; // internal

private:
    void clearAll();
    void registerReset();
    void update();
    void command(uint32_t v);
    void dataCtrl(uint32_t v);
    uint32_t fifoRead();
    void fifoWrite(uint32_t v);

    uint32_t power_ = 0, clock_ = 0, argument_ = 0, command_ = 0, respCmd_ = 0, response_[4] = {};
    uint32_t dataTimer_ = 0, dataLength_ = 0, dataCtrl_ = 0, dataCnt_ = 0, status_ = 0, mask_[2] = {};
    uint32_t fifoCnt_ = 0;
    uint8_t periphId_[4] = {}, cellId_[4] = {};
    bool cmdSent_ = false, cmdTimeout_ = false, cmdRespEnd_ = false, dataEnd_ = false, dataBlockEnd_ = false;
    const unsigned char* rxBuffer_ = nullptr;
    uint32_t rxLength_ = 0;
    unsigned char* txBuffer_ = nullptr;
    uint32_t wordCount_ = 0, wordPos_ = 0;
    bool rxActive_ = false, txActive_ = false;
    uint32_t depth_ = 16, halfDepth_ = 8;
    int lineState_[2] = {1, 1};
};

} // namespace Quorvel_Top_NMS
