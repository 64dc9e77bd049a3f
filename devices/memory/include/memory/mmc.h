// The multimedia card: SD/SDHC command set over its image file, with paced or immediate
// block transfers handed to the card interface by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "memory/mmc_backing_store.h"

namespace Quorvel_Top_NMS {

class Component__MMC : public gen::ComponentShell {
public:
    enum State : uint32_t {
        IDLE = 0, READY, ID, STANDBY, TRANSFER, DATA, RECEIVE, PROGRAM, DISABLED, BTEST, SLEEP, INACTIVE, IRQWAIT
    };
    enum Mode : uint32_t { MODE_READ = 0, MODE_WRITE = 1, MODE_IDLE = 2 };

    Component__MMC(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__MMC() override;

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;
    // Debug view: the card registers by id, without side effects.
    uint32_t registerRead(uint32_t id) override;
    void registerWrite(uint32_t id, uint32_t value) override;

    mmc_resp_t cmd(mmc_cmd_t command, unsigned int argument, void* response);
    const char* cmdName(mmc_cmd_t command) const;
    void rxRdy();
    void txDone();
    unsigned int timerHandler();

    State state() const { return state_; }
    uint32_t status() const { return status_; }
    bool present() const { return present_; }
    bool writeProtected() const;
    bool sectorAddressing() const { return sector_; }
    uint32_t csd(int i) const { return csd_[i]; }
    uint32_t cid(int i) const { return cid_[i]; }
    uint32_t ocr() const { return ocr_; }
    const MMCBackingStore* store() const { return store_.get(); }

    MMC_Protocol_93 mmc;
    StateSignal_93 card_present;
    ClockSignal_93 clk_in;
    TimerCallback_93 callbackA; // internal
    TimerControl_93 timerControl; // internal
    TimerCallback_93 callbackB; // internal

private:
    void clearRegisters();
    void commonReset();
    void buildCSD();
    void buildCID();
    void resetTransfer();
    void setState(State s);
    bool guard(mmc_cmd_t c, State to);
    uint32_t composeStatus();
    bool addressCheck(uint64_t a);
    mmc_resp_t startRBlock(mmc_cmd_t c, unsigned int a, uint32_t* w);
    mmc_resp_t startWBlock(mmc_cmd_t c, unsigned int a, uint32_t* w);
    void readStep();
    void writeStep();
    void startTimer(uint32_t ticks);
    void stopTimer();
    void reportStore();
    void dump(uint64_t offset, const uint8_t* data);
    void endTransferOnMapFailure();
    void trace(int level, const std::string& text);
    int diagnostics() const { return static_cast<int>(intParameter("diagnostics")); }
    std::string path() const { return getInstancePath(); }

    bool sdhc_ = false;
    uint32_t readBlLen_ = 11;
    bool present_ = false;
    uint64_t imageSize_ = 0, usable_ = 0;
    bool sector_ = false;
    State state_ = IDLE, entryState_ = IDLE;
    uint32_t ocr_ = 0, cid_[4] = {}, csd_[4] = {};
    uint32_t rca_ = 0, dsr_ = 0, blockLen_ = 0, status_ = 0, blockCount_ = 0;
    uint32_t multipleBlocks_ = 0;
    uint64_t blockOffset_ = 0;
    uint8_t* dataPointer_ = nullptr;
    Mode mode_ = MODE_IDLE;
    std::unique_ptr<MMCBackingStore> store_;
};

} // namespace Quorvel_Top_NMS
