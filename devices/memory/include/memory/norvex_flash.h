// Boot flash: two 16-bit Norvex Flash J3 devices side by side on a 32-bit bus, with
// the command state machine, query tables, block locking and image load and save.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/huve_component.h"

namespace Quorvel_Top_NMS {

class Component__NorvexFlashJ3 : public gen::ComponentShell {
public:
    Component__NorvexFlashJ3(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;

    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;
    pv::Tx_Result debugWriteAccess(pv::WriteTransaction tx);

    // Image transfer with 64-bit counts: `read` fills a buffer and answers the bytes delivered,
    // `write` takes a buffer and answers the bytes accepted.
    uint64_t loadImage(const std::function<uint64_t(uint8_t*, uint64_t)>& read);
    uint64_t saveImage(const std::function<uint64_t(const uint8_t*, uint64_t)>& write);

    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    mfw::AccessFuncResult debugWrite(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                     const uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);
    mfw::AccessFuncResult debugRead(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                    uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);

    uint32_t statusRegister() const { return status_; }
    uint32_t lockState(uint32_t block) const { return block < locks_.size() ? locks_[block] : 0; }
    uint32_t editState() const { return editState_; }

    PVBus_93 pvbus;
    PVBusSlaveControl_93 mbs_control;
    PVDevice_93 mem_port;
    FlashLoaderPort_93 flashloader;

private:
    void initState();
    void writeStep(uint64_t address, uint32_t width, uint32_t value);
    uint32_t readStep(uint64_t address, uint32_t width);
    void program(uint64_t address, uint32_t width, uint32_t value);
    void erase(uint32_t block);
    void lockCycle(uint64_t address, uint32_t block, uint32_t value);
    void selectBlock(uint32_t block);
    void deselect();
    uint64_t copy(uint64_t address, uint8_t* buffer, uint64_t bytes, bool write);
    bool locked(uint32_t block) const { return block < locks_.size() && locks_[block] != 0; }
    void say(int minLevel, int severity, const std::string& text);
    int diagnostics() const { return static_cast<int>(intParameter("diagnostics")); }

    uint64_t size_ = 0;
    uint32_t blockShift_ = 18, blockCount_ = 0;
    std::vector<uint32_t> locks_;
    uint32_t editState_ = 0x00FF00FF;
    uint32_t currentBlock_ = 0xFFFFFFFFu;
    bool selected_ = false;
    uint32_t status_ = 0x80;
    uint32_t bufferPhase_ = 0, bufferStart_ = 0, bufferLeft_ = 0;
    uint32_t halfBlock_ = 0x20000;
    uint8_t query_[64] = {};
};

} // namespace Quorvel_Top_NMS

GEN_MEMORY_HUVE_CLASS(NorvexFlashJ3)
