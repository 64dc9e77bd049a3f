// The display output unit of one pipeline: its interrupt and status registers, the image
// processing block that pulls the composed picture (two side by side with dual link), the
// forward-transform coefficients (storage only) and the backend with the display timing. While
// active, its thread outputs one frame every `framePixels` ticks of the pipeline's pixel clock:
// it takes a validated configuration, pulls the picture, waits for the frame's end, copies the
// picture into the LCD port's raster and raises the frame interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dpu/blocks.h"
#include "gen/device_protocols.h"
#include "mfw/clock_timer.h"
#include "mfw/v1_scheduler.h"

namespace DPU_V1 {

class GCU;
class DOU;

// Copies `picture` (none: nothing) into a w x h raster of 0x00RRGGBB pixels whose rows lie
// `pitch` bytes apart, the top byte of each of red, green and blue; the rest of the raster takes
// `background`. Rows the picture's array does not hold in full are background. Returns the
// picture rows copied.
uint32_t copyPicture(const ImageBuffer* picture, uint8_t* raster, std::ptrdiff_t pitch, uint32_t w, uint32_t h,
                     uint32_t background);

// What the backend's registers give at a latch.
struct BackendTiming {
    uint32_t activeWidth = 0, activeHeight = 0;
    uint32_t framePixels = 0;      // pixel-clock ticks a frame
    uint32_t backgroundColour = 0; // 0x00RRGGBB
    bool enabled = false, videoMode = false, testPattern = false, dualLink = false, handOverBit = false;
};

// The output's filter-transform coefficient block: its table bank and nothing more.
class DOU_FTCoeffs : public TableBlock {
public:
    DOU_FTCoeffs(GlobalSharedBlock& shared, std::string name, uint64_t base);
    // The coefficients are storage only: nothing to latch.
    void latchConfiguration() {}
    void latchConfig() override { latchConfiguration(); }
};

class DOU_BS : public TableBlock {
public:
    DOU_BS(GlobalSharedBlock& shared, std::string name, uint64_t base);
    void latchConfiguration();
    void latchConfig() override { latchConfiguration(); }
    const BackendTiming& timing() const { return timing_; }
    // The timing the registers give now, without latching.
    static BackendTiming fromRegisters(uint32_t control, uint32_t activeSize, uint32_t hIntervals,
                                       uint32_t vIntervals, uint32_t sync, uint32_t background);

private:
    BackendTiming timing_;
};

// The image processor: passes the block named by IPS_INPUT_ID0 through, or with side-by-side
// and dual link puts IPS_INPUT_ID1's picture to its right.
class DOU_IPS : public TableBlock, public Block_Intf {
public:
    DOU_IPS(GlobalSharedBlock& shared, std::string name, uint64_t base, bool split);
    // The backend whose latched dual-link flag allows side by side; the unit builds it after.
    void attachBackend(const DOU_BS& backend) { backend_ = &backend; }
    ImageBuffer* getLayer() override { return sideBySide_ ? &combined_ : input0Buffer_; }
    void latchConfiguration();
    void latchConfig() override { latchConfiguration(); }
    void registerTraces(mfw::ComponentTrace& trace) override;
    bool sideBySide() const { return sideBySide_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The trace sources' classes.
    class traceSBSWithDLDisabled_t : public TableTrace<void()> {
    public:
        traceSBSWithDLDisabled_t();
    };
    using NoFieldTrace = TableTrace<void()>;
    NoFieldTrace& sbsWithDualLinkDisabledTrace() { return traceSBSWithDLDisabled; }

protected:
    pv::Tx_Result produce() override;

private:
    void combine(const ImageBuffer* left, const ImageBuffer* right);

    const DOU_BS* backend_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    Block_Intf* input0_ = nullptr;
    Block_Intf* input1_ = nullptr;
    bool sideBySide_ = false;
    ImageBuffer* input0Buffer_ = nullptr;
    ImageBuffer combined_;
    traceSBSWithDLDisabled_t traceSBSWithDLDisabled;
};

// The scheduler-runnable base of units that run frames on a thread of their own.
class SimpleThread : public mfw::v1_scheduler::SchedulerRunnable {
public:
    SimpleThread(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, std::string threadName,
                 const std::string& owner)
        : scheduler_(scheduler), threadName_(std::move(threadName)), schedulerName_(owner + "." + threadName_),
          runnableName_(schedulerName_ + "_Anchor") {}
    ~SimpleThread() override { delete thread_; }
    const char* getName() override { return runnableName_.c_str(); }
    bool getThreadProperty(uint32_t property, uint64_t* value) override {
        if (property != mfw::v1_scheduler::TP_STACK_SIZE) return false;
        *value = 65536;
        return true;
    }
    // Creates and starts the scheduler thread; false without a scheduler.
    bool launch() {
        if (!scheduler_ || thread_) return thread_ != nullptr;
        thread_ = scheduler_->createThread(schedulerName_.c_str(), this);
        if (thread_) thread_->start();
        return thread_ != nullptr;
    }
    // What a thread's scheduler lookup names in its failure message.
    static std::string lookupLabel(const std::string& unit, const char* thread) {
        return unit + "." + thread + "_SchedulerIF";
    }
    // The scheduler's record of the thread; null until launched.
    mfw::v1_scheduler::SchedulerThread* schedulerThread() const { return thread_; }

protected:
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    mfw::v1_scheduler::SchedulerThread* thread_ = nullptr;
    // The scheduler knows the thread as the unit's name, "." and the thread's own name.
    std::string threadName_, schedulerName_, runnableName_;
};

class DOU : public TableBlock {
public:
    DOU(GlobalSharedBlock& shared, GCU& gcu, uint32_t index, uint64_t base, Quorvel_Top_NMS::LCD_93* lcd, bool split);
    ~DOU() override;

    void latchConfiguration();
    void latchConfig() override { latchConfiguration(); }
    void registerTraces(mfw::ComponentTrace& trace) override;
    // DOU_STATUS bit 31.
    bool isActive() const;
    // Starts the output when idle; nothing while active.
    void start();
    // The output stops at the end of the current frame; nothing when idle.
    void requestStop();
    // The pipeline's next frame pulls the image processing block again.
    void newFrame() { ips_->clearProcessed(); }
    // Frames run on "DisplayOutputThread" from now on, paced by the timer on `pixelClock`;
    // without a scheduler each start outputs one frame at once.
    void attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner,
                         mfw::SimulationContext* context, mfw::ClockSignal* pixelClock);
    bool threaded() const { return thread_ != nullptr; }
    static constexpr const char* kThreadName = "DisplayOutputThread";
    // The name its thread and signals carry before their own: the unit's component name.
    const std::string& threadUnit() const { return name(); }
    const mfw::v1_scheduler::SchedulerThread* schedulerThread() const;
    // The signals the thread waits on, as the scheduler names them.
    std::vector<std::string> threadSignalNames() const;
    DOU_IPS& ips() { return *ips_; }
    DOU_BS& backend() { return *backend_; }
    std::vector<Header*> blocks() { return {this, ips_, ftCoeffs_, backend_}; }
    uint32_t framesShown() const { return framesShown_; }
    uint32_t latches() const { return latches_; }
    // Rows of the picture copied into the raster at the last frame output (0 when none).
    uint32_t rowsDrawn() const { return rowsDrawn_; }
    bool stopRequested() const { return stopRequested_; }

    // The trace sources' classes.
    class traceWrongVisualisationBuffer_t : public TableTrace<void()> {
    public:
        traceWrongVisualisationBuffer_t();
    };
    class traceBackendDisabled_t : public TableTrace<void()> {
    public:
        traceBackendDisabled_t();
    };
    class traceCmdModeNoCval_t : public TableTrace<void()> {
    public:
        traceCmdModeNoCval_t();
    };
    class traceUnsuccessfulDisplayLock_t : public TableTrace<void()> {
    public:
        traceUnsuccessfulDisplayLock_t();
    };
    class traceNullBufferToDisplay_t : public TableTrace<void()> {
    public:
        traceNullBufferToDisplay_t();
    };
    using NoFieldTrace = TableTrace<void()>;
    NoFieldTrace& wrongBufferTrace() { return traceWrongVisualisationBuffer; }
    NoFieldTrace& backendDisabledTrace() { return traceBackendDisabled; }
    NoFieldTrace& cmdModeNoCvalTrace() { return traceCmdModeNoCval; }
    NoFieldTrace& unsuccessfulLockTrace() { return traceUnsuccessfulDisplayLock; }
    NoFieldTrace& nullBufferTrace() { return traceNullBufferToDisplay; }

private:
    class Thread;
    friend class Thread;
    IRegister& reg(uint32_t offset) { return *findRegister(base() + offset); }
    void setActive(bool on);
    void raiseFrameInterrupts();
    void updateInterrupt();
    void notifyPreferredLayout();
    // Steps of the running output until it stops; `paced` waits for each frame's end.
    void run(bool paced);
    void frameOutput();
    void copyToDisplay(const ImageBuffer* picture);
    void drawColourBars();
    // A usable 32-bit raster, or null after the lock trace (every lock is released).
    const ::VisRasterLayout* lockRaster();
    uint32_t timerExpired();

    GCU& gcu_;
    uint32_t index_;
    Quorvel_Top_NMS::LCD_93* lcd_;
    DOU_IPS* ips_;
    DOU_FTCoeffs* ftCoeffs_;
    DOU_BS* backend_;
    std::function<void(bool)> irq_;
    std::function<bool()> consumeConfigValid_;
    std::function<void()> writeBack_, newFrame_;
    std::function<void(bool)> handOver_;
    std::unique_ptr<mfw::ClockTimer> timer_;
    mfw::TimerControl timerControl_;
    mfw::TimerCallbackPort timerCallback_;
    std::unique_ptr<Thread> thread_;
    bool stopRequested_ = false, layoutChanged_ = false;
    bool waitingForFrameEnd = false, frameEndMissed = false;
    uint32_t framesShown_ = 0, rowsDrawn_ = 0, latches_ = 0;
    traceWrongVisualisationBuffer_t traceWrongVisualisationBuffer;
    traceBackendDisabled_t traceBackendDisabled;
    traceCmdModeNoCval_t traceCmdModeNoCval;
    traceUnsuccessfulDisplayLock_t traceUnsuccessfulDisplayLock;
    traceNullBufferToDisplay_t traceNullBufferToDisplay;
};

} // namespace DPU_V1
