// The display output unit of one pipeline, first form: its header with the image processor,
// coefficient and back-end blocks, and one frame per start notification: consume the pending
// configuration, pull the image processor, hand the frame to the LCD port, flush the
// write-back, clear the frame state, then report the output inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dpu/blocks.h"
#include "gen/device_protocols.h"
#include "mfw/v1_scheduler.h"

namespace dpu {

class Gcu;

// The image processor: passes the block named by VALID_INPUT_ID0 through.
class Ips : public Header, public BlockIntf {
public:
    Ips(SharedBlock& shared, std::string name, uint64_t base);
    ImageBuffer* getLayer() override { return image_; }

protected:
    pv::Tx_Result produce() override;

private:
    ImageBuffer* image_ = nullptr;
};

// The scheduler-runnable base of units that run frames on a thread of their own.
class SimpleThread : public mfw::v1_scheduler::SchedulerRunnable {
public:
    SimpleThread(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, std::string threadName,
                 const std::string& owner)
        : scheduler_(scheduler), threadName_(std::move(threadName)),
          runnableName_(owner + "." + threadName_ + "_Anchor") {}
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
        thread_ = scheduler_->createThread(threadName_.c_str(), this);
        if (thread_) thread_->start();
        return thread_ != nullptr;
    }

protected:
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    mfw::v1_scheduler::SchedulerThread* thread_ = nullptr;
    std::string threadName_, runnableName_;
};

class Dou : public Header {
public:
    Dou(SharedBlock& shared, Gcu& gcu, uint32_t index, uint64_t base, Quorvel_Top_NMS::LCD_93* lcd, bool split);
    ~Dou() override;

    void latchConfig() override;
    bool isActive() const { return active_; }
    // Runs a frame when idle; nothing while a frame runs.
    void start();
    // Abandons the frame in progress; nothing when idle.
    void requestStop() {
        if (active_) abandon_ = true;
    }
    // Frames run on "DisplayOutputThread" from now on; without a scheduler they run at the
    // start notification itself.
    void attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner);
    bool threaded() const { return thread_ != nullptr; }
    Ips& ips() { return *ips_; }
    std::vector<Header*> blocks() { return {this, ips_, ftCoeffs_, backend_}; }
    uint32_t framesShown() const { return framesShown_; }
    uint32_t latches() const { return latches_; }
    // Rows written to the LCD buffer in the last frame (0 when nothing was drawn).
    uint32_t rowsDrawn() const { return rowsDrawn_; }

private:
    class Thread;
    void frame();
    void draw(const ImageBuffer& img);

    Gcu& gcu_;
    uint32_t index_;
    Quorvel_Top_NMS::LCD_93* lcd_;
    Ips* ips_;
    Header* ftCoeffs_;
    Header* backend_;
    std::function<void(bool)> irq_;
    std::function<bool()> consumeConfigValid_;
    std::function<void()> flushWriteBack_, clearMidFrame_;
    std::function<void(bool)> setProtectedMode_;
    std::unique_ptr<Thread> thread_;
    bool active_ = false, abandon_ = false;
    uint32_t framesShown_ = 0, rowsDrawn_ = 0, latches_ = 0;
};

} // namespace dpu
