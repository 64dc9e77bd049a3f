#include "dpu/dou.h"

#include <algorithm>
#include <cstring>

#include "dpu/gcu.h"

namespace dpu {

Ips::Ips(SharedBlock& shared, std::string name, uint64_t base) : Header(shared, std::move(name), base, kIps, 5, 1) {
    mapId(blockId(), this);
}

pv::Tx_Result Ips::produce() {
    image_ = nullptr;
    BlockIntf* in = lookupId(validInputs().empty() ? 0 : validInputs()[0].value());
    if (!in || in == this) return pv::Tx_Result::OK;
    const pv::Tx_Result r = in->fetchLayer();
    image_ = in->getLayer();
    return r;
}

Dou::Dou(SharedBlock& shared, Gcu& gcu, uint32_t index, uint64_t base, Quorvel_Top_NMS::LCD_93* lcd, bool split)
    : Header(shared, "DOU_" + std::to_string(index), base, kDou, 0, 0), gcu_(gcu), index_(index), lcd_(lcd) {
    (void)split;
    const std::string prefix = "DOU_" + std::to_string(index);
    ips_ = shared.own(std::make_unique<Ips>(shared, prefix + ":IPS", base + 0x200));
    ftCoeffs_ = shared.own(std::make_unique<Header>(shared, prefix + ":FT_COEFFS", base + 0x400, kFtCoeffs, 0, 0));
    backend_ = shared.own(std::make_unique<Header>(shared, prefix + ":Backend", base + 0x600, kBackend, 0, 0));
    irq_ = gcu.getGLB_IRQUpdateFunction(kDou, index);
    consumeConfigValid_ = gcu.getConfigValidConsumer(index);
    flushWriteBack_ = gcu.getWriteBackFlusher(index);
    clearMidFrame_ = gcu.getMidFrameConfigClearer(index);
    setProtectedMode_ = gcu.getProtectedModeSetter(index);
}

class Dou::Thread : public SimpleThread {
public:
    Thread(Dou& dou, mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner)
        : SimpleThread(scheduler, "DisplayOutputThread", owner), dou_(dou) {
        wake_ = scheduler->createThreadSignal((owner + ".DisplayOutputThread_wake").c_str());
    }
    ~Thread() override { delete wake_; }
    void threadProc() override {
        for (;;) {
            // A start that came while no frame waited is kept in the flag, not lost.
            if (!pending_) scheduler_->wait(wake_);
            if (pending_) {
                pending_ = false;
                dou_.frame();
            }
        }
    }
    void wake() {
        pending_ = true;
        if (wake_) wake_->notify();
    }

private:
    Dou& dou_;
    mfw::v1_scheduler::ThreadSignal* wake_ = nullptr;
    bool pending_ = false;
};

Dou::~Dou() = default;

void Dou::attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner) {
    if (!scheduler || thread_) return;
    thread_ = std::make_unique<Thread>(*this, scheduler, owner + "." + name());
    if (!thread_->launch()) thread_.reset();
}

void Dou::latchConfig() {
    ++latches_;
    backend_->latchConfig();
    ftCoeffs_->latchConfig();
    ips_->latchConfig();
    // The back end has no protected-mode register yet.
    setProtectedMode_(false);
}

void Dou::start() {
    if (active_) return;
    if (thread_) thread_->wake();
    else frame();
}

void Dou::frame() {
    active_ = true;
    abandon_ = false;
    consumeConfigValid_();
    rowsDrawn_ = 0;
    ips_->fetchLayer();
    if (abandon_) {
        clearMidFrame_();
    } else {
        if (ImageBuffer* img = ips_->getLayer()) draw(*img);
        ++framesShown_;
        flushWriteBack_();
        clearMidFrame_();
    }
    active_ = false;
    abandon_ = false;
    gcu_.outputInactive();
}

void Dou::draw(const ImageBuffer& img) {
    if (!lcd_ || !img.pixels) return;
    if (!lcd_->setPreferredLayout.isUnbound()) lcd_->setPreferredLayout(img.width, img.height, 24);
    if (lcd_->lock.isUnbound()) return;
    const VisRasterLayout* l = lcd_->lock();
    if (l && l->buffer && l->width > 0 && l->height > 0 && l->pitch >= 4 * l->width) {
        const uint32_t w = std::min<uint32_t>(uint32_t(l->width), img.width);
        const uint32_t h = std::min<uint32_t>(uint32_t(l->height), img.height);
        const dplib::pixel_t* src = img.pixels->data() + img.offset;
        for (uint32_t y = 0; y < h; ++y) {
            // Rows start a pitch apart: the surface may be wider than the picture.
            uint8_t* row = static_cast<uint8_t*>(l->buffer) + std::size_t(y) * uint32_t(l->pitch);
            for (uint32_t x = 0; x < w; ++x) {
                const dplib::pixel_t& p = src[std::size_t(y) * img.stride + x];
                const uint32_t v = uint32_t(p.c0 >> 8) << 16 | uint32_t(p.c1 >> 8) << 8 | uint32_t(p.c2 >> 8);
                std::memcpy(row + 4 * x, &v, 4);
            }
        }
        rowsDrawn_ = h;
    }
    if (!lcd_->unlock.isUnbound()) lcd_->unlock();
    if (l && rowsDrawn_ && !lcd_->update.isUnbound()) lcd_->update(0, 0, img.width, img.height);
}

} // namespace dpu
