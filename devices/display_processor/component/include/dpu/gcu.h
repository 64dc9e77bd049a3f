// The global control unit: identification and global interrupt registers, the operating-mode
// state machine of the two pipelines, the configuration commit (CVAL) and the interrupt line
// irq0_gcu_out. It hands each pipeline's output unit its bound services.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dpu/blocks.h"
#include "gen/device_protocols.h"
#include "mfw/standard_ports.h"

namespace DPU_V1 {

class DOU;
class LPU;
class CU;

// The operating mode; GCU_mode_t_last counts the modes and is never one.
enum GCU_mode_t : uint32_t { INACTIVE = 0, TBU_CONNECT = 1, TBU_DISCONNECT = 2, DO0_ACTIVE = 3, DO1_ACTIVE = 4,
                          DO01_ACTIVE = 5, GCU_mode_t_last = 6 };

class GCU;

// The three units of one display pipeline.
struct DisplayPipeline {
    // Builds the LPU at base, the CU at base + 0xC00 and the DOU at base + 0x1600, in this
    // order; the record holds them until addChildren hands them to their owner.
    void create(GlobalSharedBlock& shared, GCU& gcu, uint32_t index, uint64_t base, uint32_t numRichLayers,
                bool split, Quorvel_Top_NMS::LCD_93* display, const std::array<uint32_t, 9>& params);
    // The LPU, the CU and the DOU become the owner's, in this order.
    void addChildren(GlobalSharedBlock& owner);
    void registerTraces(mfw::ComponentTrace& trace);
    // The units create made and addChildren has not handed on yet.
    std::size_t pendingChildren() const { return children_.size(); }
    std::vector<Header*> lpuBlocks; // the LPU and its sub-blocks, latched in this order (all but the trusted block)
    std::vector<Header*> cuBlocks;  // the CU and its sub-blocks
    DOU* dou = nullptr;
    LPU* lpu = nullptr;
    CU* cu = nullptr;
    void latchConfig();
    void resetFetch();
    void writeBack();
    void setProtectedMode(bool on);
    bool protectedMode = false;

private:
    std::vector<std::unique_ptr<BlockComponent>> children_;
};

class GCU : public BlockComponent {
public:
    GCU(GlobalSharedBlock& shared, std::vector<DisplayPipeline>& pipelines, mfw::Signal* irq);

    void registerTraces(mfw::ComponentTrace& trace) override;
    // After every block register has been reset.
    void reset();

    // Services for the pipeline units.
    std::function<void(bool)> getGLB_IRQUpdateFunction(uint32_t type, uint32_t index);
    std::function<bool()> getConfigValidConsumer(uint32_t index) {
        return [this, index] { return consumeConfigValid(index); };
    }
    std::function<void(bool)> getProtectedModeSetter(uint32_t index) {
        return [this, index](bool f) { applyProtectedMode(index, f); };
    }
    std::function<void()> getWriteBackFlusher(uint32_t index) {
        return [this, index] { flushWriteBack(index); };
    }
    std::function<void()> getMidFrameConfigClearer(uint32_t index) {
        return [this, index] { clearMidFrameConfig(index); };
    }
    void outputInactive();
    bool isTBUConnected() const { return (status().value() & 0x300) == 0x300; }

    bool consumeConfigValid(uint32_t index);
    GCU_mode_t mode() const { return GCU_mode_t(status().value() & 7); }
    bool irqLevel() const { return line_.level(); }
    bool softResetPending() const { return softResetPending_; }
    // The shared block the GCU entered itself in.
    GlobalSharedBlock* sharedBlock() const { return sharedBlock_; }
    // The write handlers of GCU_IRQ_CLEAR, GCU_STATUS and GCU_CONTROL.
    void irqClearWritten(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);
    void statusWritten(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);
    void controlWritten(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);

    // The trace sources' classes; each field a mode.
    class traceConfigValidInWrongMode_t : public TableTrace<void(GCU_mode_t)> {
    public:
        traceConfigValidInWrongMode_t();
    };
    class traceInvalidModeChangeRequest_t : public TableTrace<void(GCU_mode_t, GCU_mode_t)> {
    public:
        traceInvalidModeChangeRequest_t();
    };
    class traceModeChange_t : public TableTrace<void(GCU_mode_t, GCU_mode_t)> {
    public:
        traceModeChange_t();
    };

private:
    // The ten fixed registers, in offset order.
    enum Reg { ARCH_ID, CORE_ID, CORE_INFO, GLB_IRQ_STATUS, RAW, CLEAR, MASK, IRQ_STATUS, STATUS, CONTROL, kFixed };
    IRegister& r(Reg i) { return regs_[i]; }
    const IRegister& status() const { return regs_[STATUS]; }
    void irqUpdate();
    void lineStep();
    void setMode(GCU_mode_t m);
    void evaluateModeRequest();
    void startSoftReset();
    void softResetCheck();
    void configValidWritten(uint32_t index);
    template <class F> void forSelected(uint32_t index, F f);
    void applyProtectedMode(uint32_t index, bool flag);
    void flushWriteBack(uint32_t index);
    void clearMidFrameConfig(uint32_t index);
    bool douActive(std::size_t n) const;

    RegisterArray regs_;
    // GCU_CONFIG_VALIDi, one per pipeline, index = pipeline index.
    std::vector<Register<DPU_V1::CONFIG_VALID_t_tmpl_namespace::CONFIG_VALID_t_with_accessors>> configValid;
    std::vector<DisplayPipeline>& pipelines_;
    InterruptLine line_;
    bool softResetPending_ = false;
    GlobalSharedBlock* sharedBlock_;
    traceConfigValidInWrongMode_t traceConfigValidInWrongMode;
    traceInvalidModeChangeRequest_t traceInvalidModeChangeRequest;
    traceModeChange_t traceModeChange;
};

} // namespace DPU_V1
