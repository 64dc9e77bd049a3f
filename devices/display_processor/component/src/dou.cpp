/*
 * Models a display output unit with its registers, image-processing stage and backend, and shows
 * finished frames on the host's raster. latchConfiguration decodes the registers, and the frame
 * loop in run() then works from those decoded values. A paced pass arms a timer for the length of
 * a frame, pulls a picture through the image-processing stage, waits for the timer, copies the
 * picture to the locked raster and raises the frame interrupts. The timer callback and the unit's
 * thread meet through two flags, waitingForFrameEnd and frameEndMissed. Without a thread, a start
 * produces at most one frame inside the caller.
 */
#include "dpu/dou.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dpu/gcu.h"
#include "mfw/component_trace.h"

namespace DPU_V1 {

namespace {

enum : uint32_t { kBank = 17, kIpsBank = 18, kFtBank = 19, kBackendBank = 20 };
enum : uint32_t { RAW = 0xA0, CLEAR = 0xA4, MASK = 0xA8, STATUS = 0xAC, DOU_STATUS = 0xB0 };
// kFrameBits lies inside kIrqBits. A frame bit outside it would be dropped from STATUS by
// updateInterrupt and from RAW by the next write to CLEAR.
constexpr uint32_t kIrqBits = 0x6900, kFrameBits = 0x6000, kActive = 0x80000000u;

const TraceRow kWrongBufferRow{nullptr, "ArchMsg.Warning.WrongVisualisationBuffer",
                               "Incorrect buffer returned by Visualisation, skipping frame output.\nDISPLAY Incorrect "
                               "buffer returned by Visualisation, skipping frame output",
                               nullptr, 0};
const TraceRow kBackendDisabledRow{nullptr, "ArchMsg.Info.BackendDisabled", "Backend disabled.\nDISPLAY Backend disabled",
                                   nullptr, 0};
const TraceRow kCmdModeRow{nullptr, "ArchMsg.Info.CmdModeNoCval",
                           "No next frame validated in command mode.\nDISPLAY No next frame validated in command mode",
                           nullptr, 0};
const TraceRow kLockRow{nullptr, "ArchMsg.Info.UnsuccessfulDisplayLock",
                        "Unable to access visualisation component.\nDISPLAY Unable to access visualisation component",
                        nullptr, 0};
const TraceRow kNullBufferRow{nullptr, "ArchMsg.Warning.NullBufferToDisplay",
                              "Unable to create output data, displaying background colour.\nDISPLAY Unable to create "
                              "output data, displaying background colour",
                              nullptr, 0};
const TraceRow kSbsRow{nullptr, "ArchMsg.Warning.SBSWithDLDisabled",
                       "Invalid configuration of Side-by-side processing. Dual link disabled but SBS enabled. Disabling "
                       "SBS\nDISPLAY Invalid configuration of Side-by-side processing. Dual-link-display disabled but "
                       "Side-by-side enabled. Disabling Side-by-side processing.",
                       nullptr, 0};

// Colours are 0x00RRGGBB, as the raster takes them. The length must match the % 8 in
// drawColourBars.
constexpr uint32_t kColourBars[8] = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00};

// Turns a block name into a trace path: "DOU_0:IPS" becomes "DOU_0.IPS".
std::string dotted(std::string s) {
    std::replace(s.begin(), s.end(), ':', '.');
    return s;
}

// The static rows give every instance of a source the same default name, so the instance's own
// name is set before the source is added.
void addNamed(mfw::ComponentTrace& trace, TableTrace<void()>& source, const std::string& name) {
    source.setName(name);
    source.defineFields();
    trace.addTraceSource(&source);
}

// The top byte of red, green and blue: 0x00RRGGBB.
inline uint32_t toRaster(const dplib::pixel_t& p) {
    // c1 needs no shift, as its top byte already sits where green belongs. For c0 = 0x1234, c1 =
    // 0x5678, c2 = 0x9ABC the result is 0x0012569A. The SSE2 path in copyPicture must give the
    // same value, since one row can mix both.
    return uint32_t(p.c0 >> 8) << 16 | uint32_t(p.c1 & 0xFF00) | uint32_t(p.c2 >> 8);
}

} // namespace

DOU_IPS::traceSBSWithDLDisabled_t::traceSBSWithDLDisabled_t() : TableTrace(kSbsRow) {}
DOU::traceWrongVisualisationBuffer_t::traceWrongVisualisationBuffer_t() : TableTrace(kWrongBufferRow) {}
DOU::traceBackendDisabled_t::traceBackendDisabled_t() : TableTrace(kBackendDisabledRow) {}
DOU::traceCmdModeNoCval_t::traceCmdModeNoCval_t() : TableTrace(kCmdModeRow) {}
DOU::traceUnsuccessfulDisplayLock_t::traceUnsuccessfulDisplayLock_t() : TableTrace(kLockRow) {}
DOU::traceNullBufferToDisplay_t::traceNullBufferToDisplay_t() : TableTrace(kNullBufferRow) {}

// Writes all w x h raster pixels: the picture at the top left, bg everywhere else. A null picture,
// or one without its array, gives a raster of pure background. The return value is the number of
// rows taken from the picture, after clipping.
uint32_t copyPicture(const ImageBuffer* picture, uint8_t* raster, std::ptrdiff_t pitch, uint32_t w, uint32_t h,
                     uint32_t bg) {
    const bool have = picture && picture->pixels;
    uint32_t rows = have ? std::min(h, picture->height) : 0;
    const uint32_t cols = have ? std::min(w, picture->width) : 0;
    if (have && cols && rows) {
        // Rows whose end lies past the pixel array are dropped from the bottom up. With offset 0,
        // stride 100, cols 100 and 950 pixels, 10 rows would need 1000, so rows falls to 9, which
        // needs 900.
        const std::size_t size = picture->pixels->size();
        while (rows && picture->offset + std::size_t(rows - 1) * picture->stride + cols > size) --rows;
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(raster + std::ptrdiff_t(y) * pitch);
        uint32_t x = 0;
        if (y < rows) {
            const dplib::pixel_t* src = picture->pixels->data() + picture->offset + std::size_t(y) * picture->stride;
#if defined(__SSE2__)
            // Four pixels a step: blue, green, red into lanes 0 to 2, their top bytes packed.
            const __m128i keep = _mm_set_epi16(0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF);
            // Lanes 0 and 2 swap, so c0, c1, c2 become c2, c1, c0, and little-endian storage then
            // reads as 0x00RRGGBB. The keep mask zeroes the fourth lane, and after the shift by 8
            // no lane exceeds 255, so the later pack cannot saturate.
            constexpr int kOrder = _MM_SHUFFLE(3, 0, 1, 2);
            auto two = [&](const dplib::pixel_t* p) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kOrder), kOrder);
                return _mm_and_si128(_mm_srli_epi16(v, 8), keep);
            };
            // Whole frames are far larger than the caches: the raster is written past them.
            for (; x < cols && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0; ++x) row[x] = toRaster(src[x]);
            // The streaming store demands a 16-byte aligned address, which the single-pixel loop
            // above reaches first: a row starting at an address ending in 8 takes two single
            // pixels. A raster that is not even 4-byte aligned never gets there, and that loop
            // then copies the whole row.
            for (; x + 4 <= cols; x += 4)
                _mm_stream_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(two(src + x), two(src + x + 2)));
#endif
            for (; x < cols; ++x) row[x] = toRaster(src[x]);
        }
        // x is still 0 on rows below the picture, so they are filled whole; on picture rows this
        // fills the part right of it.
        std::fill(row + x, row + w, bg);
    }
#if defined(__SSE2__)
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as one that hands the raster to another thread.
    _mm_sfence();
#endif
    return rows;
}

// ---- backend -------------------------------------------------------------------------------

DOU_FTCoeffs::DOU_FTCoeffs(GlobalSharedBlock& shared, std::string name, uint64_t base)
    : TableBlock(shared, std::move(name), base, kFtCoeffs, kFtBank) {}

DOU_BS::DOU_BS(GlobalSharedBlock& shared, std::string name, uint64_t base)
    : TableBlock(shared, std::move(name), base, kBackend, kBackendBank) {}

// Active size, both porches and the sync width add up to the frame length in ticks. For example
// activeSize 0x01E00280, h 0x00300010, v 0x0021000A and sync 0x00020060 give 640+16+48+96 = 800
// ticks by 480+10+33+2 = 525 lines, so 420000 ticks, or 210000 with control bit 16 set. The field
// masks keep the product below 2^28, so 32 bits are enough.
BackendTiming DOU_BS::fromRegisters(uint32_t control, uint32_t activeSize, uint32_t h, uint32_t v, uint32_t sync,
                                     uint32_t bg) {
    BackendTiming t;
    t.activeWidth = activeSize & 0x1FFF;
    t.activeHeight = (activeSize >> 16) & 0x1FFF;
    const uint32_t lineTicks = t.activeWidth + (h & 0xFFF) + ((h >> 16) & 0x3FF) + (sync & 0x3FF);
    const uint32_t lines = t.activeHeight + (v & 0xFFF) + ((v >> 16) & 0xFF) + ((sync >> 16) & 0xFF);
    t.framePixels = lineTicks * lines;
    if (control & (1u << 16)) t.framePixels >>= 1; // two pixels a tick
    t.enabled = control & 1;
    t.videoMode = control & 2;
    t.testPattern = control & (1u << 12);
    t.dualLink = control & (1u << 16);
    t.handOverBit = control & (1u << 20);
    // Takes the upper eight bits of each 10-bit step in the register: bits 29-22, 19-12 and 9-2. A
    // value of 0x3FF00000 becomes 0xFF0000.
    t.backgroundColour = ((bg >> 22) & 0xFF) << 16 | ((bg >> 12) & 0xFF) << 8 | ((bg >> 2) & 0xFF);
    return t;
}

void DOU_BS::latchConfiguration() {
    // The lookup result is used unchecked, so each offset read below has to exist in the block's
    // register table.
    auto v = [this](uint32_t off) { return findRegister(base() + off)->value(); };
    timing_ = fromRegisters(v(0xD0), v(0xE0), v(0xE4), v(0xE8), v(0xEC), v(0xDC));
}

// ---- image processing ------------------------------------------------------------------------

DOU_IPS::DOU_IPS(GlobalSharedBlock& shared, std::string name, uint64_t base, bool split)
    : TableBlock(shared, std::move(name), base, kIps, kIpsBank, 5, 1) {
    IRegister* info = findRegister(base + 0xC0);
    // The value of this register depends on split, so it is set for each instance while its name,
    // description and access stay as the table gave them.
    info->configure(info->name(), info->description(), info->access(), split ? 0x400 : 0, false);
    mapId(blockId(), this);
}

void DOU_IPS::registerTraces(mfw::ComponentTrace& trace) {
    addNamed(trace, traceSBSWithDLDisabled, "ArchMsg.Warning." + dotted(name()) + ".SBSWithDLDisabled");
}

// The backend must have been latched first, because the side-by-side decision reads its dualLink
// value. DOU::latchConfiguration keeps that order.
void DOU_IPS::latchConfiguration() {
    auto v = [this](uint32_t off) { return findRegister(base() + off)->value(); };
    width_ = v(0xD4) & 0x1FFF;
    height_ = (v(0xD4) >> 16) & 0x1FFF;
    input0_ = lookupId(v(0x80) & 0xFFFF);
    input1_ = lookupId(v(0x84) & 0xFFFF);
    // An input that names this very block counts as unconnected, since pulling from it would make
    // the block pull from itself.
    if (input0_ == this) input0_ = nullptr;
    if (input1_ == this) input1_ = nullptr;
    // The layer pointer belongs to the previous configuration's input and must not outlive it.
    // With no new input it stays null and the background is shown.
    input0Buffer_ = nullptr;
    sideBySide_ = false;
    if (!(v(0xD0) & (1u << 17))) return;
    if (!backend_ || !backend_->timing().dualLink) {
        traceSBSWithDLDisabled.fireNoFields();
        return;
    }
    // Up to 2 x 8191 x 8191 pixels: a failed allocation leaves side-by-side off.
    try {
        // Both halves share one buffer, twice as wide as a single half: a width of 960 makes rows
        // of 1920 pixels, the right half starting at 960.
        combined_.allocate(2 * width_, height_);
        sideBySide_ = true;
    } catch (const std::bad_alloc&) {
        combined_ = ImageBuffer();
        traceSBSWithDLDisabled.fireNoFields();
    }
}

// Pulls input 0, and input 1 only when side-by-side is on. The first failing fetch ends the pull
// and its result is returned, so combine() runs only after all connected inputs have delivered.
pv::Tx_Result DOU_IPS::produce() {
    if (input0_) {
        const pv::Tx_Result r = input0_->fetchLayer();
        if (!r.isOK()) return r;
        input0Buffer_ = input0_->getLayer();
    }
    if (!sideBySide_) return pv::Tx_Result::OK;
    ImageBuffer* right = nullptr;
    if (input1_) {
        const pv::Tx_Result r = input1_->fetchLayer();
        if (!r.isOK()) return r;
        right = input1_->getLayer();
    }
    combine(input0Buffer_, right);
    return pv::Tx_Result::OK;
}

void DOU_IPS::combine(const ImageBuffer* left, const ImageBuffer* right) {
    if (!combined_.pixels) return;
    dplib::pixel_t* out = combined_.pixels->data();
    // An empty picture still bounds the copy; only a missing one (or one without its array) is left out.
    auto given = [](const ImageBuffer* b) { return b && (b->pixels || !b->width || !b->height); };
    const bool haveLeft = given(left), haveRight = given(right);
    uint32_t rows = height_, cols = width_;
    // Both halves are cut to the size common to the block and the given pictures. With a 960 x
    // 1080 half, a left picture of 960 x 1080 and a right one of 800 x 600, each half receives 800
    // columns by 600 rows.
    if (haveLeft) rows = std::min(rows, left->height), cols = std::min(cols, left->width);
    if (haveRight) rows = std::min(rows, right->height), cols = std::min(cols, right->width);
    // A half without a picture is zero.
    for (int half = 0; half < 2; ++half) {
        const ImageBuffer* src = half ? right : left;
        const bool have = half ? haveRight : haveLeft;
        const uint32_t x0 = half ? width_ : 0;
        for (uint32_t r = 0; r < height_; ++r) {
            dplib::pixel_t* row = out + combined_.offset + std::size_t(r) * combined_.stride + x0;
            if (!have) {
                std::fill(row, row + width_, dplib::pixel_t{0, 0, 0, 0});
                continue;
            }
            // This also keeps a missing array from being dereferenced: given() admits a picture
            // without pixels only if its width or height is zero, and then cols or rows is zero
            // too.
            if (r >= rows || !cols) continue;
            const std::size_t from = src->offset + std::size_t(r) * src->stride;
            // The stride may take a row past the end of the source's array, so each row is checked
            // before it is copied.
            if (from + cols > src->pixels->size()) continue;
            std::memcpy(row, src->pixels->data() + from, std::size_t(cols) * sizeof(dplib::pixel_t));
        }
    }
}

// ---- output unit --------------------------------------------------------------------------------

class DOU::Thread : public SimpleThread {
public:
    Thread(DOU& dou, mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner)
        : SimpleThread(scheduler, kThreadName, owner), dou_(dou) {
        startEvent = scheduler->createThreadSignal((owner + ".startProcessing").c_str());
        frameEndEvent = scheduler->createThreadSignal((owner + ".startProcessing").c_str());
    }
    // The thread owns both signals that its constructor had the scheduler create.
    ~Thread() override {
        delete startEvent;
        delete frameEndEvent;
    }
    void threadProc() override {
        scheduler_->wait(uint64_t(0));
        for (;;) {
            // A start that came while the thread ran is kept in the flag, not lost.
            if (!startPending_) scheduler_->wait(startEvent);
            // Cleared before the run rather than after it, so a start() arriving meanwhile
            // survives and the next pass skips its wait. Several starts before that pass merge
            // into one run.
            startPending_ = false;
            dou_.run(true);
        }
    }
    void start() {
        // The flag is set before the signal, so the request is kept even if the thread is not
        // waiting on startEvent at that moment.
        startPending_ = true;
        if (startEvent) startEvent->notify();
    }
    void waitForFrameEnd() {
        if (frameEndEvent) scheduler_->wait(frameEndEvent);
    }
    void frameEnded() {
        if (frameEndEvent) frameEndEvent->notify();
    }
    std::vector<std::string> signalNames() const {
        std::vector<std::string> names;
        for (mfw::v1_scheduler::ThreadSignal* s : {startEvent, frameEndEvent}) {
            const char* n = s ? s->getName() : nullptr;
            names.push_back(n ? n : "");
        }
        return names;
    }

private:
    DOU& dou_;
    mfw::v1_scheduler::ThreadSignal* startEvent = nullptr;
    mfw::v1_scheduler::ThreadSignal* frameEndEvent = nullptr;
    bool startPending_ = false;
};

DOU::DOU(GlobalSharedBlock& shared, GCU& gcu, uint32_t index, uint64_t base, Quorvel_Top_NMS::LCD_93* lcd, bool split)
    : TableBlock(shared, "DOU_" + std::to_string(index), base, kDou, kBank), gcu_(gcu), index_(index), lcd_(lcd) {
    // Writing a 1 to CLEAR clears that bit in RAW: with RAW at 0x6900, writing 0x2000 leaves
    // 0x4900. STATUS and the interrupt line are then worked out again.
    reg(CLEAR).setHandler([this](uint32_t v, const pv::TransactionAttributes&, IRegister*) {
        IRegister& raw = reg(RAW);
        raw.setValue(raw.value() & ~v & kIrqBits);
        updateInterrupt();
    });
    timerCallback_.signal.bindFunction([this]() -> uint32_t { return timerExpired(); });
    irq_ = gcu.getGLB_IRQUpdateFunction(kDou, index);
    consumeConfigValid_ = gcu.getConfigValidConsumer(index);
    writeBack_ = gcu.getWriteBackFlusher(index);
    newFrame_ = gcu.getMidFrameConfigClearer(index);
    handOver_ = gcu.getProtectedModeSetter(index);
    const std::string prefix = name();
    // The shared block takes ownership of the three sub-blocks. The backend is attached to the
    // image-processing stage because that stage reads its timing when latching.
    ips_ = shared.own(std::make_unique<DOU_IPS>(shared, prefix + ":IPS", base + 0x200, split));
    ftCoeffs_ = shared.own(std::make_unique<DOU_FTCoeffs>(shared, prefix + ":FT_COEFFS", base + 0x400));
    backend_ = shared.own(std::make_unique<DOU_BS>(shared, prefix + ":Backend", base + 0x600));
    ips_->attachBackend(*backend_);
}

DOU::~DOU() {
    // The thread never runs again once the unit goes; the timer may still be pending.
    if (timer_ && !timerControl_.cancel.isUnbound()) timerControl_.cancel();
}

const mfw::v1_scheduler::SchedulerThread* DOU::schedulerThread() const {
    return thread_ ? thread_->schedulerThread() : nullptr;
}

std::vector<std::string> DOU::threadSignalNames() const {
    return thread_ ? thread_->signalNames() : std::vector<std::string>{};
}

void DOU::attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner,
                          mfw::SimulationContext* context, mfw::ClockSignal* pixelClock) {
    // A second call is ignored once a thread runs, so the timer and its connections are not
    // replaced under it.
    if (!scheduler || thread_) return;
    timer_ = std::make_unique<mfw::ClockTimer>(owner + ":Timer_" + std::to_string(index_), context);
    if (pixelClock) pixelClock->connectTo(timer_->clockIn());
    timerControl_.connectTo(timer_->timerControlPort());
    timer_->timerCallbackPort().connectTo(timerCallback_);
    thread_ = std::make_unique<Thread>(*this, scheduler, threadUnit());
    // If the launch fails the thread is dropped, and start() falls back to running a single
    // unpaced frame in the caller.
    if (!thread_->launch()) thread_.reset();
}

void DOU::registerTraces(mfw::ComponentTrace& trace) {
    const std::string p = dotted(name());
    addNamed(trace, traceWrongVisualisationBuffer, "ArchMsg.Warning." + p + ".WrongVisualisationBuffer");
    addNamed(trace, traceBackendDisabled, "ArchMsg.Info." + p + ".BackendDisabled");
    addNamed(trace, traceCmdModeNoCval, "ArchMsg.Info." + p + ".CmdModeNoCval");
    addNamed(trace, traceUnsuccessfulDisplayLock, "ArchMsg.Info." + p + ".UnsuccessfulDisplayLock");
    addNamed(trace, traceNullBufferToDisplay, "ArchMsg.Warning." + p + ".NullBufferToDisplay");
    ips_->registerTraces(trace);
}

void DOU::latchConfiguration() {
    ++latches_;
    // The backend comes first, since the image-processing stage consults its dual-link setting
    // while latching and would otherwise judge by the old one.
    backend_->latchConfiguration();
    ftCoeffs_->latchConfiguration();
    ips_->latchConfiguration();
    handOver_(backend_->timing().handOverBit);
    // Makes the next frameOutput announce the layout again and, in test pattern mode, redraw the
    // bars.
    layoutChanged_ = true;
}

bool DOU::isActive() const { return (findRegister(base() + DOU_STATUS)->value() & kActive) != 0; }

// Does nothing while a run is active. Without a thread the call returns only after the frame has
// been handled.
void DOU::start() {
    if (isActive()) return;
    if (thread_) thread_->start();
    else run(false);
}

void DOU::requestStop() {
    // A stop for an idle unit is ignored; if it were kept, it would end the next run before its
    // first frame.
    if (isActive()) stopRequested_ = true;
}

void DOU::setActive(bool on) {
    IRegister& s = reg(DOU_STATUS);
    // Only the active bit changes; the other status bits keep their values.
    s.setValue(on ? s.value() | kActive : s.value() & ~kActive);
    if (on) return;
    stopRequested_ = false;
    // The active bit has to be clear by now, because notifyPreferredLayout reads it to choose the
    // idle layout.
    notifyPreferredLayout();
    gcu_.outputInactive();
}

void DOU::raiseFrameInterrupts() {
    IRegister& raw = reg(RAW);
    raw.setValue(raw.value() | kFrameBits);
    updateInterrupt();
}

void DOU::updateInterrupt() {
    const uint32_t pending = reg(RAW).value() & reg(MASK).value();
    // STATUS shows the raw bits that MASK lets through: RAW 0x6000 with MASK 0x2000 gives STATUS
    // 0x2000 and an asserted line. Code that changes RAW has to call this afterwards, or the line
    // goes stale.
    reg(STATUS).setValue(pending & kIrqBits);
    irq_(pending != 0);
}

void DOU::notifyPreferredLayout() {
    if (!lcd_ || lcd_->setPreferredLayout.isUnbound()) return;
    const BackendTiming& t = backend_->timing();
    // An active unit asks for its latched frame size, an idle one for a token 640 x 1 window.
    if (isActive())
        lcd_->setPreferredLayout(t.activeWidth, t.activeHeight, 24);
    else
        lcd_->setPreferredLayout(640, 1, 24);
}

uint32_t DOU::timerExpired() {
    // If run() is already waiting, it is woken. Otherwise the picture is still being pulled, and
    // the flag tells run() that the frame end has passed, so that it does not wait for a signal
    // that has already gone.
    if (waitingForFrameEnd && thread_) thread_->frameEnded();
    else frameEndMissed = true;
    return 0;
}

void DOU::run(bool paced) {
    setActive(true);
    while (!stopRequested_) {
        // Taken on every pass, in video mode too, so that a validated configuration is used up
        // once and does not count for a later frame.
        const bool validated = consumeConfigValid_();
        const BackendTiming& t = backend_->timing();
        if (!t.enabled) {
            traceBackendDisabled.fireNoFields();
            break;
        }
        // Command mode shows a frame only for a newly validated configuration, whereas video mode
        // keeps repeating the current one.
        if (!t.videoMode && !validated) {
            traceCmdModeNoCval.fireNoFields();
            break;
        }
        // A frame of no ticks would repeat at one instant for ever: the output stops instead.
        if (paced && t.framePixels == 0) {
            traceBackendDisabled.fireNoFields();
            break;
        }
        if (paced) {
            // Cleared before the timer is armed, so that an expiry during process() below is not
            // wiped out. The timer is armed before the pull, so the time the pull takes counts
            // towards the frame.
            frameEndMissed = false;
            timerControl_.set(t.framePixels);
        }
        if (!t.testPattern) ips_->process();
        if (paced && frameEndMissed) {
            frameEndMissed = false; // the pull outlasted the frame: it is dropped
        } else {
            if (paced) {
                // Set before the wait, so that timerExpired wakes the thread instead of recording
                // a missed frame.
                waitingForFrameEnd = true;
                thread_->waitForFrameEnd();
                waitingForFrameEnd = false;
            }
            frameOutput();
        }
        if (stopRequested_) {
            // A frame that was dropped, or that frameOutput left early because of the stop, has
            // not made this call yet.
            newFrame_();
            break;
        }
        // Without a scheduler nothing paces the frames: one frame a start.
        if (!paced) break;
    }
    setActive(false);
}

void DOU::frameOutput() {
    const BackendTiming& t = backend_->timing();
    if (layoutChanged_) {
        notifyPreferredLayout();
        if (t.testPattern) drawColourBars();
        layoutChanged_ = false;
    } else if (t.testPattern) {
        // While the layout stays the same the raster is left alone, but software still gets its
        // frame interrupts.
        raiseFrameInterrupts();
        return;
    }
    const ImageBuffer* picture = ips_->output();
    // The stop may have been requested during the wait for the frame end; the frame is then not
    // shown and raises no interrupts.
    if (stopRequested_) return;
    writeBack_();
    newFrame_();
    copyToDisplay(picture);
    ++framesShown_;
    // Comes last, so that software reacting to the interrupt finds the frame already copied and
    // counted.
    raiseFrameInterrupts();
}

// Callers check that lock is bound before calling. A non-null result means the raster is locked
// and the caller must unlock it; on null any lock taken has already been released. The pitch must
// hold a full row, so a width of 640 needs at least 2560 bytes, and a negative pitch is refused.
const ::VisRasterLayout* DOU::lockRaster() {
    const ::VisRasterLayout* l = lcd_->lock();
    // The copy writes 4-byte pixels: a raster of any other pixel size would be overrun.
    if (!l || !l->buffer || l->width <= 0 || l->height <= 0 || l->bytesPerPixel != 4 || l->pitch < 4 * l->width) {
        traceUnsuccessfulDisplayLock.fireNoFields();
        if (l && !lcd_->unlock.isUnbound()) lcd_->unlock();
        return nullptr;
    }
    return l;
}

void DOU::copyToDisplay(const ImageBuffer* picture) {
    // Reset first, so that the early returns below report no rows drawn.
    rowsDrawn_ = 0;
    if (!lcd_ || lcd_->lock.isUnbound()) return;
    const ::VisRasterLayout* l = lockRaster();
    if (!l) return;
    const BackendTiming& t = backend_->timing();
    // The raster must match the active size exactly. While the host still has a window of another
    // size, the frame is skipped and the raster stays untouched.
    if (uint32_t(l->width) != t.activeWidth || uint32_t(l->height) != t.activeHeight) {
        traceWrongVisualisationBuffer.fireNoFields();
        if (!lcd_->unlock.isUnbound()) lcd_->unlock();
        return;
    }
    // Only a trace: the copy still runs and fills the whole raster with the background colour.
    if (!picture || !picture->pixels) traceNullBufferToDisplay.fireNoFields();
    const uint32_t rows = copyPicture(picture, static_cast<uint8_t*>(l->buffer), l->pitch, uint32_t(l->width),
                                      uint32_t(l->height), t.backgroundColour);
    rowsDrawn_ = rows;
    if (!lcd_->unlock.isUnbound()) lcd_->unlock();
    // The update is requested after the unlock, once the pixels are complete, and covers the whole
    // active area.
    if (!lcd_->update.isUnbound()) lcd_->update(0, 0, t.activeWidth, t.activeHeight);
}

void DOU::drawColourBars() {
    if (!lcd_ || lcd_->lock.isUnbound()) return;
    const ::VisRasterLayout* l = lockRaster();
    if (!l) return;
    const BackendTiming& t = backend_->timing();
    // Pixel k of the run is row k / width, column k % width; its colour repeats every height pixels.
    const uint32_t w = std::min<uint32_t>(t.activeWidth, uint32_t(l->width));
    const uint32_t h = std::min<uint32_t>(t.activeHeight, uint32_t(l->height));
    uint8_t* raster = static_cast<uint8_t*>(l->buffer);
    if (t.activeWidth && t.activeHeight) {
        for (uint32_t y = 0; y < h; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(raster + std::ptrdiff_t(y) * l->pitch);
            for (uint32_t x = 0; x < w; ++x) {
                const uint64_t k = uint64_t(y) * t.activeWidth + x;
                // Bars are 16 pixels of the run wide. At 640 x 480, pixel (100, 0) has k = 100 and
                // takes entry 6, while pixel (0, 1) has k = 640, which leaves 160 after the
                // modulo, so 160 / 16 = 10 and entry 2.
                row[x] = kColourBars[((k % t.activeHeight) / 16) % 8];
            }
        }
    }
    if (!lcd_->unlock.isUnbound()) lcd_->unlock();
    if (!lcd_->update.isUnbound()) lcd_->update(0, 0, t.activeWidth, t.activeHeight);
}

} // namespace DPU_V1
