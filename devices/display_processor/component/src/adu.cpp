/*
 * Fetches one frame from memory, brings it into the pixel layout the encoder takes, encodes it and
 * writes the result back. Writing 0xD4 of the DMA subsystem with bit 0 set makes
 * ADU::onConfigValid copy both subsystems' registers into members, then run processFrame on the
 * frame thread, or within the same call when there is no thread. The encoder gets a pointer into
 * the DMA subsystem's buffers, so these must stay untouched until the encode ends. Stops are
 * deferred: a busy subsystem calls ADU::completeStop as it goes idle, and that acts only once the
 * unit and both subsystems are idle.
 */
#include "dpu/adu.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "dpu/dou.h"
#include "mfw/component_trace.h"

namespace DPU_V1 {

namespace {

// The field name must match the %{FORMAT} placeholder in the row's description, and the width of 4
// bytes fits the uint32_t that latchConfig passes to fire().
const TraceField kFormatField[] = {{"FORMAT", "Pixel Format", 4}};

const TraceRow kCvalWhileActiveRow{"ArchMsg.Warning.ADU.CVALReceivedWhileActive",
                                   "ArchMsg.Warning.CVALReceivedWhileActive",
                                   "OLZC DMA Unit received CVAL event while being active. This is illegal.\nDISPLAY "
                                   "FOLZC DMA Unit received CVAL event while being active. This is illegal.",
                                   nullptr, 0};
const TraceRow kUnsupportedRow{"ArchMsg.Warning.ADU.ADU_DS.UnsupportedInputFormat",
                               "ArchMsg.Warning.UnsupportedInputFormat",
                               "Format is not supported for ADU DMA Subsystem read.\nDISPLAY Format %{FORMAT} is not "
                               "supported for ADU DMA Subsystem read",
                               kFormatField, 1};
const TraceRow kDisabledRow{"ArchMsg.Warning.ADU.ADU_DS.DisabledDMAReadRequest",
                            "ArchMsg.Warning.DisabledDMAReadRequest",
                            "Data fetch request received while DMA Subsystem disabled. Will return a solid GOLD color "
                            "if/when getLayer() is called.\nDISPLAY Data fetch request received while DMA Subsystem "
                            "disabled. Will return a solid GOLD color if/when getLayer() is called",
                            nullptr, 0};

// Busy flag in the status word at 0xB0 of both the unit and the DMA subsystem; the encoder uses
// bit 0 of its own 0x118 instead.
constexpr uint32_t kActive = 0x80000000u;
// Channels hold 8-bit values in their upper byte: convert() writes this as Y 0xD2, U 0x10, V 0x92.
// The 0xFF00 in c3 is the exact value convert() tests for when it sets a one-bit alpha.
constexpr dplib::pixel_t kYuvGold{0xD200, 0x1000, 0x9200, 0xFF00};

// The encoder's input formats by AES_FORMAT bits 3:0; -1: none.
const int32_t kAesFormats[16] = {35, 33, 1, 55, -1, 9, -1, -1, -1, 46, -1, 42, -1, -1, -1, -1};

// The formats the encoder takes as the DMA subsystem fetched them.
bool passedThrough(uint32_t f) { return f == 1 || f == 9 || f == 17 || f == 33 || f == 35; }

// A memory type from an AXI control field, as the layers' rule takes it from bits 31:28.
uint32_t asControl(uint32_t memoryType) { return (memoryType & 0xF) << 28; }

// Rounds to nearest while dropping `bits` low bits, then clamps, because rounding up can leave the
// range: with bits 8, 0x1280 gives 0x13, but 0xFF80 gives 256 and is held at 255.
uint32_t round8(uint32_t v, uint32_t bits, uint32_t top) { return std::min<uint32_t>((v + (1u << (bits - 1))) >> bits, top); }

} // namespace

ADU_DS::traceUnsupportedInputFormat_t::traceUnsupportedInputFormat_t() : TableTrace(kUnsupportedRow) {}
ADU_DS::traceDisabledDMAReadRequest_t::traceDisabledDMAReadRequest_t() : TableTrace(kDisabledRow) {}
ADU::traceCVALWhileActive_t::traceCVALWhileActive_t() : TableTrace(kCvalWhileActiveRow) {}

// ---------------------------------------------------------------------------------------------
// Trusted block

ADU_Trusted::ADU_Trusted(GlobalSharedBlock& shared, const std::string& aduName, const AduParameters& params)
    : TableBlock(shared, aduName + ":ADU_TRUSTED", 0x18000, kAduTrusted, 16, 0, 0),
      nsaidControl_(*findRegister(0x18000 + 0xC0)) {
    // The reset value is fixed when the block is built; later parameter changes do not move it.
    nsaidControl_.configure("NSAID_CONTROL", nsaidControl_.description(), nsaidControl_.access(),
                            ((params[0] << 4) & 0xF0) | (params[1] & 0xF), false);
}

// Protected accesses use bits 7:4 and the others bits 3:0. Parameters 5 and 3 give the reset value
// 0x53, so true returns 5 and false returns 3 until software rewrites the register.
uint32_t ADU_Trusted::getNSAID(bool protectedMode) const {
    const uint32_t v = nsaidControl_.value();
    return protectedMode ? (v >> 4) & 0xF : v & 0xF;
}

// ---------------------------------------------------------------------------------------------
// DMA subsystem

ADU_DS::ADU_DS(GlobalSharedBlock& shared, ADU& adu, uint64_t base, const AduParameters& params)
    : TableBlock(shared, adu.name() + ":DS", base, kAduDs, 14, 0, 0), adu_(adu) {
    bus_.attributeWord = 0; // secure, unprivileged, data
    bus_.s1Stream = params[2];
    using namespace std::placeholders;
    // The handlers hold a raw `this`, so the block must stay at its address for as long as its
    // registers can be written.
    r(0xD4).setHandler(std::bind(&ADU_DS::configValidWrite, this, _1, _2, _3));
    r(0xA4).setHandler(std::bind(&ADU_DS::irqClearWrite, this, _1, _2, _3));
}

// Stores with setValue, since write() would enter this handler again. The start test reads the
// stored value, after the mask of defined bits has been applied.
void ADU_DS::configValidWrite(unsigned int v, const pv::TransactionAttributes&, IRegister* self) {
    self->setValue(v);
    if (self->value() & 1) adu_.onConfigValid();
}

// Write one to clear: with raw status 0x104, writing 0x100 leaves 0x004. The clear register itself
// stores nothing, as the handler replaces the store.
void ADU_DS::irqClearWrite(unsigned int v, const pv::TransactionAttributes&, IRegister*) {
    IRegister& raw = r(0xA0);
    raw.setValue(raw.value() & ~(v & 0x304));
    updateInterrupt();
}

void ADU_DS::registerTraces(mfw::ComponentTrace& trace) {
    unsupported_.defineFields();
    disabled_.defineFields();
    trace.addTraceSource(&unsupported_);
    trace.addTraceSource(&disabled_);
}

// Must follow each change to the raw status at 0xA0; the masked status and the interrupt are
// worked out here, not when they are read.
void ADU_DS::updateInterrupt() { adu_.setDSInterrupt(updateMaskedStatus(r(0xA0), r(0xA8), r(0xAC), 0x304)); }

// Called once both subsystems have latched. Clearing bit 0 of 0xD4 and raising bit 8 of the raw
// status tells software that the configuration was taken and its registers may be rewritten for a
// later frame.
void ADU_DS::acceptConfig() {
    r(0xD4).setValue(r(0xD4).value() & ~1u);
    r(0xA0).setValue(r(0xA0).value() | 0x100);
    updateInterrupt();
}

// Fills planes_ from the latched size and format and returns how many planes the format has; 0
// marks a format that cannot be fetched.
uint32_t ADU_DS::setupPlanes() {
    const uint32_t f = format_;
    // q counts the bytes of four pixels, so a line takes width * q / 4: with q = 16, 100 pixels
    // take 400 bytes.
    const uint32_t q = DPU_V1::bytesPer2x2Block(f, 0);
    const uint32_t b0 = uint32_t(uint64_t(width_) * q / 4);
    uint32_t count = 0;
    uint32_t lines[3] = {height_, 0, 0}, bytes[3] = {b0, 0, 0};
    if (f <= 3 || (f >= 8 && f <= 11) || (f >= 16 && f <= 19) || (f >= 32 && f <= 35) || f == 42 || f == 43) {
        count = 1;
    } else if (f == 46 || f == 55) {
        count = 2;
        lines[1] = (height_ + 1) / 2, bytes[1] = b0;
    } else if (f == 47) {
        // Chroma sizes round up so that odd frames keep their last row and column: with b0 = 101
        // and height 5, planes 1 and 2 have 3 lines of 51 bytes each.
        count = 3;
        lines[1] = lines[2] = (height_ + 1) / 2;
        bytes[1] = bytes[2] = (b0 + 1) / 2;
    }
    const uint32_t ptr[3] = {r(0x100).value(), r(0x110).value(), r(0x120).value()};
    // Planes 1 and 2 share the stride register at 0x118.
    const uint32_t stride[3] = {r(0x108).value(), r(0x118).value(), r(0x118).value()};
    for (uint32_t k = 0; k < 3; ++k) {
        Plane& p = planes_[k];
        if (k < count) {
            p.address = ptr[k];
            p.stride = stride[k];
            p.lines = lines[k];
            p.lineBytes = bytes[k];
        } else {
            // Drops the address, sizes and buffer that an earlier format with more planes left
            // behind.
            p = Plane{};
        }
    }
    return count;
}

// Copies the registers into members and sizes the buffers, so that register writes during the
// frame do not change it. Runs only through onConfigValid, which turns a new configuration down
// while the unit is active.
void ADU_DS::latchConfig() {
    enabled_ = r(0xD0).value() & 1;
    const uint32_t size = r(0xE4).value();
    // Width and height are 13 bits each, at most 8191: 0x04380780 gives a width of 0x780 = 1920
    // and a height of 0x438 = 1080.
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    format_ = r(0xE0).value() & 0x3F;
    planeCount_ = setupPlanes();
    if (planeCount_ == 0) unsupported_.fire(format_);
    // A null unpacker makes getLayer hand plane 0 to the encoder as fetched, with no unpack or
    // convert step.
    unpacker_ = passedThrough(format_) ? nullptr : DPU_V1::unpackerForFormat(format_);

    const uint64_t pixels = uint64_t(width_) * height_;
    // Planar 8-bit output holds all three planes; every other format packs into plane 0's size.
    const uint64_t plane0Bytes = planeCount_ ? uint64_t(planes_[0].lines) * planes_[0].lineBytes : 0;
    // Formats 46 and 47 both leave convert() as Y, U and V planes, though 46 is fetched as two: 8
    // x 4 pixels need 32 + 8 + 8 = 48 bytes.
    const uint64_t outBytes = (format_ == 46 || format_ == 47) ? pixels * 3 / 2 : plane0Bytes;
    unallocated_ = false;
    try {
        // Padded so the unpackers of two-pixel units may read a whole last unit.
        for (uint32_t k = 0; k < planeCount_; ++k)
            planes_[k].bytes.assign(std::size_t(planes_[k].lines) * planes_[k].lineBytes + 8, 0);
        if (unpacker_) {
            frame_.allocate(width_, height_);
            out_.assign(std::size_t(outBytes), 0);
        }
    } catch (const std::bad_alloc&) {
        // Buffers the host cannot hold: the frame is not fetched and the encoder writes nothing.
        for (Plane& p : planes_) p = Plane{};
        planeCount_ = 0;
        unpacker_ = nullptr;
        frame_ = ImageBuffer{};
        out_.clear();
        unallocated_ = true;
    }
    // Sets the ids of both subsystems, so the fetch and the encoder's write of this frame use the
    // same protected state.
    adu_.updateStreamIds();
    // The memory type comes from bits 15:12 of 0xDC; asControl moves it to bits 31:28, where
    // latchMemoryType looks for it.
    bus_.latchMemoryType(asControl(r(0xDC).value() >> 12));
}

void ADU_DS::setStreamIds(uint32_t nsaid, uint32_t s2Stream) {
    bus_.nsaid = nsaid;
    bus_.s2Stream = s2Stream;
}

// Reads the planes line by line. The stride applies to memory only; in the buffer the lines lie
// close together. The first failing line raises raw status bit 2 and ends the fetch, and lines not
// reached keep the zeros from latchConfig. processFrame goes on with getLayer whatever the result.
pv::Tx_Result ADU_DS::fetch() {
    if (stopPending_) return pv::Tx_Result::OK;
    if (!enabled_) {
        disabled_.fire();
        return pv::Tx_Result::OK;
    }
    for (uint32_t k = 0; k < planeCount_; ++k) {
        Plane& p = planes_[k];
        for (uint32_t i = 0; i < p.lines; ++i) {
            const pv::Tx_Result res = bus_.transfer(kRead, p.address + uint64_t(i) * p.stride,
                                                    p.bytes.data() + std::size_t(i) * p.lineBytes, p.lineBytes);
            if (!res.isOK()) {
                r(0xA0).setValue(r(0xA0).value() | 0x4);
                updateInterrupt();
                return res;
            }
        }
    }
    return pv::Tx_Result::OK;
}

void ADU_DS::unpack() {
    if (!frame_.pixels || !unpacker_) return;
    // Two-pixel units may write one pixel past an odd width: unpack into a line with room.
    std::vector<dplib::pixel_t> line(std::size_t((width_ + 1) & ~1u) * 2 + 2, dplib::pixel_t{0, 0, 0, 0});
    // Each half holds the width rounded up to even, plus one: width 5 gives 14 entries in halves
    // of 7, room for the sixth pixel of a two-pixel unit. Only the first half reaches the frame.
    const std::size_t half = line.size() / 2;
    for (uint32_t j = 0; j < height_ && j < frame_.height; ++j) {
        DPU_V1::PixelSource s{{nullptr, nullptr, nullptr}};
        for (uint32_t k = 0; k < planeCount_; ++k) {
            const uint32_t l = k == 0 ? j : j / 2;
            s.plane[k] = planes_[k].bytes.data() + std::size_t(l) * planes_[k].lineBytes;
        }
        DPU_V1::PixelDest d{{line.data(), line.data() + half}};
        unpacker_(s, d, width_, 0);
        std::copy(line.begin(), line.begin() + std::min<std::size_t>(width_, frame_.width), &frame_.at(0, j));
    }
}

// Packs frame_ into out_ in the latched format, reducing each 16-bit channel to the width that
// format gives it.
void ADU_DS::convert() {
    const uint32_t f = format_;
    if (f > 47 || !frame_.pixels) return;
    const uint32_t w = std::min(frame_.width, width_), h = std::min(frame_.height, height_);
    uint8_t* out = out_.data();
    const std::size_t n = out_.size();
    // Skips a write that would pass the end of out_, which is empty for a format without planes.
    // The callers still advance their position, so later pixels keep their places.
    auto put = [&](std::size_t at, const void* v, std::size_t bytes) {
        if (at + bytes <= n) std::memcpy(out + at, v, bytes);
    };
    std::size_t at = 0;
    if (f <= 3 || (f >= 8 && f <= 11) || (f >= 32 && f <= 35)) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const dplib::pixel_t& p = frame_.at(x, y);
                if (f <= 3) {
                    // c0 lies in bits 9:0, c1 in 19:10 and c2 in 29:20, all rounded; alpha is cut
                    // to its top two bits without rounding.
                    const uint32_t v = round8(p.c0, 6, 1023) | round8(p.c1, 6, 1023) << 10 |
                                       round8(p.c2, 6, 1023) << 20 | uint32_t(p.c3 >> 14) << 30;
                    put(at, &v, 4), at += 4;
                } else if (f <= 11) {
                    const uint8_t v[4] = {uint8_t(round8(p.c0, 8, 255)), uint8_t(round8(p.c1, 8, 255)),
                                          uint8_t(round8(p.c2, 8, 255)), uint8_t(round8(p.c3, 8, 255))};
                    put(at, v, 4), at += 4;
                } else if (f <= 33) {
                    // Alpha is one bit, set only when c3 is exactly 0xFF00; the colours are cut to
                    // 5 bits, so 0xFF00 becomes 31.
                    const uint16_t v = uint16_t((p.c0 >> 11) | (p.c1 >> 11) << 5 | (p.c2 >> 11) << 10 |
                                                (p.c3 == 0xFF00 ? 0x8000 : 0));
                    put(at, &v, 2), at += 2;
                } else {
                    // Here c1 has 6 bits and there is no alpha: 0xFF00 in all three colours gives
                    // 31, 63 and 31, together 0xFFFF.
                    const uint16_t v = uint16_t((p.c0 >> 11) | (p.c1 >> 10) << 5 | (p.c2 >> 11) << 11);
                    put(at, &v, 2), at += 2;
                }
            }
    } else if (f == 46 || f == 47) {
        // Planar 8-bit: Y, then U from w x h and V from w x h + (w x h) / 4, each from the pixels
        // of even rows and columns. With odd sizes the chroma runs into the next plane; nothing
        // is written past the buffer.
        const std::size_t l = std::size_t(w) * h;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t v = uint8_t(frame_.at(x, y).c0 >> 8);
                put(std::size_t(y) * w + x, &v, 1);
            }
        // For 8 x 4 pixels l is 32, so U starts at byte 32 and V at byte 40.
        std::size_t u = l, v = l + l / 4;
        for (uint32_t y = 0; y < h; y += 2)
            for (uint32_t x = 0; x < w; x += 2) {
                const uint8_t cu = uint8_t(frame_.at(x, y).c1 >> 8), cv = uint8_t(frame_.at(x, y).c2 >> 8);
                put(u++, &cu, 1);
                put(v++, &cv, 1);
            }
    }
}

void ADU_DS::fillGold() {
    if (!frame_.pixels) return;
    const dplib::pixel_t gold = DPU_V1::isYuvFormat(format_) ? kYuvGold : kGold;
    std::fill(frame_.pixels->begin(), frame_.pixels->end(), gold);
}

// The returned pointer refers to this block's own buffers and holds until the next latchConfig. A
// pending stop, a disabled subsystem or a format without planes takes the gold path at the end
// instead of the fetched data.
AduInput ADU_DS::getLayer() {
    if (!stopPending_ && enabled_ && planeCount_ != 0) {
        // Plane 0 as fetched, without the unpackers' padding.
        if (!unpacker_) return {planes_[0].bytes.data(), std::size_t(planes_[0].lines) * planes_[0].lineBytes};
        unpack();
        convert();
        return {out_.data(), out_.size()};
    }
    fillGold();
    convert();
    return {out_.data(), out_.size()};
}

// Going idle also finishes a stop that came during the work. The flag is cleared before
// completeStop, which still does nothing while the unit or the encoder is active.
void ADU_DS::setActive(bool on) {
    IRegister& s = r(0xB0);
    s.setValue(on ? s.value() | kActive : s.value() & ~kActive);
    if (!on && stopPending_) {
        stopPending_ = false;
        adu_.completeStop();
    }
}

// Only a busy subsystem has to remember the stop. The valid bit in 0xD4 is dropped in both cases.
void ADU_DS::stop() {
    if (active()) stopPending_ = true;
    r(0xD4).setValue(r(0xD4).value() & ~1u);
}

// ---------------------------------------------------------------------------------------------
// Encoder subsystem

ADU_AES::ADU_AES(GlobalSharedBlock& shared, ADU& adu, uint64_t base, const AduParameters& params)
    : TableBlock(shared, adu.name() + ":AES", base, kAduAes, 15, 0, 0), adu_(adu) {
    bus_.attributeWord = 0;
    bus_.s1Stream = params[3];
    using namespace std::placeholders;
    r(0x108).setHandler(std::bind(&ADU_AES::irqClearWrite, this, _1, _2, _3));
    r(0x114).setHandler(std::bind(&ADU_AES::commandWrite, this, _1, _2, _3));
}

void ADU_AES::irqClearWrite(unsigned int v, const pv::TransactionAttributes&, IRegister*) {
    IRegister& raw = r(0x104);
    raw.setValue(raw.value() & ~(v & 0xF));
    updateInterrupt();
}

// A command that comes during an encode is held, with bit 0 still set, and runs when
// setActive(false) ends that encode. A second one in that time merges with it, as there is one
// flag.
void ADU_AES::commandWrite(unsigned int v, const pv::TransactionAttributes&, IRegister* self) {
    self->setValue(v & 1);
    if (!(v & 1)) return;
    if (active()) commandPending_ = true;
    else executeCommand();
}

void ADU_AES::updateInterrupt() { adu_.setAESInterrupt(updateMaskedStatus(r(0x104), r(0x10C), r(0x110), 0xF)); }

void ADU_AES::raise(uint32_t bits) {
    r(0x104).setValue(r(0x104).value() | bits);
    updateInterrupt();
}

// Takes the current registers as the encoder's configuration without starting a frame, then clears
// the command and raises raw status bit 1.
void ADU_AES::executeCommand() {
    latchConfig();
    r(0x114).setValue(0);
    raise(0x2);
}

void ADU_AES::latchConfig() {
    width_ = r(0x154).value() & 0x3FFF;
    height_ = r(0x158).value() & 0x3FFFF;
    address_ = r(0x140).value();
    format_ = kAesFormats[r(0x150).value() & 0xF];
    frame_ = olzc_frame_info{};
    // A zero size or a layout that the setup refuses does not stop the frame here; encodeAndWrite
    // reports it later as a write error.
    layoutValid_ = width_ > 0 && height_ > 0 &&
                   DPU_V1::setupOlzcEncodeLayout(frame_, int(width_), int(height_), dplib::pixfmt_t(format_), 0);
    bus_.latchMemoryType(asControl(r(0x120).value() >> 4));
}

void ADU_AES::setStreamIds(uint32_t nsaid, uint32_t s2Stream) {
    bus_.nsaid = nsaid;
    bus_.s2Stream = s2Stream;
}

// Ends with raw status bit 0 for a written frame or bit 2 for an error, raised before the encoder
// goes idle, because going idle may run a held command that latches new settings over those of
// this frame.
void ADU_AES::encodeAndWrite(const AduInput& input, bool skip) {
    setActive(true);
    if (stopPending_) {
        setActive(false);
        return;
    }
    lastBytes_ = 0;
    lastInputBytes_ = input.size;
    // `skip` is set when latchConfig could not allocate the buffers, so there is no input to
    // encode.
    if (skip || !layoutValid_) {
        raise(0x4);
        setActive(false);
        return;
    }
    try {
        const uint64_t bound = DPU_V1::maxOlzcFrameSize(frame_);
        // The buffer only grows and is reused by later frames, so its size can exceed this frame's
        // bound; n tells how many bytes are valid.
        if (encoded_.size() < bound) encoded_.resize(std::size_t(bound));
        const uint64_t n = DPU_V1::encodeOlzcFrame(frame_, encoded_.data(), encoded_.size(),
                                                   {input.data, input.size, dplib::pixfmt_t(format_)}, 0);
        const pv::Tx_Result res = bus_.transfer(kWrite, address_, encoded_.data(), n);
        lastBytes_ = res.isOK() ? n : 0;
        raise(res.isOK() ? 0x1 : 0x4);
    } catch (const std::range_error&) {
        // Too large a frame or a payload that overflows: the write error, never the end of the run.
        raise(0x4);
    } catch (const std::bad_alloc&) {
        raise(0x4);
    }
    setActive(false);
}

// On going idle, a held stop is completed before a held command is run. Both flags are cleared
// before the calls they lead to.
void ADU_AES::setActive(bool on) {
    IRegister& s = r(0x118);
    s.setValue(on ? s.value() | 1u : s.value() & ~1u);
    if (on) return;
    if (stopPending_) {
        stopPending_ = false;
        adu_.completeStop();
    }
    if (commandPending_) {
        commandPending_ = false;
        executeCommand();
    }
}

void ADU_AES::stop() {
    if (active()) stopPending_ = true;
}

// ---------------------------------------------------------------------------------------------
// The unit and its frame thread

class ADU::Thread : public SimpleThread {
public:
    // The signal created here belongs to the thread object, whose destructor deletes it.
    Thread(ADU& adu, mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& owner)
        : SimpleThread(scheduler, kThreadName, owner), adu_(adu) {
        signal_ = scheduler->createThreadSignal((owner + ".processFrame").c_str());
    }
    ~Thread() override { delete signal_; }
    void threadProc() override {
        for (;;) {
            // A notification that came while the thread was busy is kept in the flag.
            if (!pending_) scheduler_->wait(signal_);
            if (pending_) {
                // Cleared before the frame runs: a notification during processFrame sets it again
                // and gives another pass, while clearing it afterwards would lose that one.
                // Several notifications before the thread wakes give one frame.
                pending_ = false;
                adu_.processFrame();
            }
        }
    }
    void notify() {
        pending_ = true;
        if (signal_) signal_->notify();
    }
    std::vector<std::string> signalNames() const {
        const char* n = signal_ ? signal_->getName() : nullptr;
        return {n ? n : ""};
    }

private:
    ADU& adu_;
    mfw::v1_scheduler::ThreadSignal* signal_ = nullptr;
    bool pending_ = false;
};

// The shared block owns the three sub-blocks, and the unit keeps only pointers to them. They take
// the unit's name, so they are made in the body, after the base class is built.
ADU::ADU(GlobalSharedBlock& shared, const AduParameters& params, mfw::Signal* irq)
    : TableBlock(shared, "ADU", 0x8000, kAdu, 13, 0, 0), params_(params), line_(irq) {
    r(0xD0).setHandler(std::bind(&ADU::controlWrite, this, std::placeholders::_1, std::placeholders::_2,
                                 std::placeholders::_3));
    ds_ = shared.own(std::make_unique<ADU_DS>(shared, *this, base() + 0x200, params));
    aes_ = shared.own(std::make_unique<ADU_AES>(shared, *this, base() + 0x400, params));
    trusted_ = shared.own(std::make_unique<ADU_Trusted>(shared, name(), params));
}

ADU::~ADU() = default;

// Setting bit 16 requests a stop; completeStop clears the bit, so software can poll it to learn
// when the stop is done.
void ADU::controlWrite(unsigned int v, const pv::TransactionAttributes&, IRegister* self) {
    self->setValue(v);
    if (self->value() & 0x10000) requestStop();
}

void ADU::registerTraces(mfw::ComponentTrace& trace) {
    cvalWhileActive_.defineFields();
    trace.addTraceSource(&cvalWhileActive_);
    ds_->registerTraces(trace);
}

void ADU::setPort(DisplayBusMaster_t* master) {
    ds_->bus().axi = master;
    aes_->bus().axi = master;
}

const mfw::v1_scheduler::SchedulerThread* ADU::schedulerThread() const {
    return thread_ ? thread_->schedulerThread() : nullptr;
}

std::vector<std::string> ADU::threadSignalNames() const {
    return thread_ ? thread_->signalNames() : std::vector<std::string>{};
}

// Further calls do nothing once a thread exists. If the launch fails the thread is dropped, and
// onConfigValid then runs each frame within the register write.
void ADU::attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    if (!scheduler || thread_) return;
    thread_ = std::make_unique<Thread>(*this, scheduler, threadUnit());
    if (!thread_->launch()) thread_.reset();
}

void ADU::reset() {
    line_.reset();
    stopPending_ = false;
}

// The line follows the whole status word, so clearing one source's bit leaves it driven while
// another bit is set.
void ADU::setStatusBit(uint32_t bit, bool on) {
    IRegister& s = r(0x10);
    s.setValue(on ? s.value() | (1u << bit) : s.value() & ~(1u << bit));
    line_.drive(s.value() != 0);
}

// A configuration that comes while the unit is active is traced and dropped, not queued. Otherwise
// both subsystems latch before the frame is started, since without a thread processFrame runs to
// its end inside this call.
void ADU::onConfigValid() {
    if (active()) {
        cvalWhileActive_.fire();
        return;
    }
    aes_->latchConfig();
    ds_->latchConfig();
    ds_->acceptConfig();
    if (thread_) thread_->notify();
    else processFrame();
}

// Bit 13 of 0xD0 selects the protected set: the NSAID from the trusted block and the low 16 bits
// of params_[4] rather than params_[5] as the stage-2 stream.
void ADU::updateStreamIds() {
    const bool prot = r(0xD0).value() & 0x2000;
    const uint32_t nsaid = trusted_->getNSAID(prot);
    const uint32_t s2 = (prot ? params_[4] : params_[5]) & 0xFFFF;
    ds_->setStreamIds(nsaid, s2);
    aes_->setStreamIds(nsaid, s2);
}

// The flag is set before the subsystems are told. When everything is idle, the last call completes
// the stop at once; otherwise the block that goes idle last does it.
void ADU::requestStop() {
    stopPending_ = true;
    ds_->stop();
    aes_->stop();
    completeStop();
}

void ADU::completeStop() {
    if (ds_->active() || aes_->active() || active()) return;
    stopPending_ = false;
    r(0xD0).setValue(r(0xD0).value() & ~0x10000u);
}

// Runs one frame from the latched settings, on the frame thread or inside the register write. A
// frame that was notified but not begun when a stop is pending is skipped.
void ADU::processFrame() {
    if (stopPending_) return;
    ++frames_;
    r(0xB0).setValue(r(0xB0).value() | kActive);
    ds_->setActive(true);
    ds_->fetch();
    const AduInput input = ds_->getLayer();
    // Tells the encoder that latchConfig found no room for the buffers, so it reports a write
    // error and does not touch the empty input.
    const bool refused = ds_->unallocated();
    // The fetch side goes idle before the encode, but its buffers stay in use: the unit's own
    // active bit is held until the encoder is done with `input`.
    ds_->setActive(false);
    aes_->encodeAndWrite(input, refused);
    r(0xB0).setValue(r(0xB0).value() & ~kActive);
    // Must come after the active bit is cleared, as completeStop returns early while the unit is
    // active and the stop request in 0xD0 would stay set.
    if (stopPending_) completeStop();
}

} // namespace DPU_V1
