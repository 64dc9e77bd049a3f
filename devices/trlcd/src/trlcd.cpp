/*
 * Models a display controller that copies a frame buffer from memory into a window once per timer
 * tick. Register writes store their value at once and note in pending_ what has to be derived from
 * it; frameTick applies those notes, draws the frame and returns the ticks until the next one. A
 * frame runs from the stream through fetchLine and LineConverter into the raster that
 * display.lock() gave, then to unlock, update and the interrupt. Writes to the command and
 * interrupt clear registers act immediately. The stream is created in initCode, so init has to
 * come before the first frame.
 */
#include "trlcd/trlcd.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "clocks/clock_controls.h"
#include "gen/component_factory.h"
#include "mfw/v1_scheduler.h"
#include "pv/streaming_generator.h"

namespace trlcd {

#if defined(__x86_64__)
namespace {

// Sixteen 16-bit pixels a step into 0x00RRGGBB; `count` holds each channel's offset, up and
// repeat shifts, `masks` its mask and kept bits, `fixed` the size-0 bytes of the low and high
// halves. Returns the pixels done.
__attribute__((target("avx2"))) uint32_t convert16Avx2(const uint8_t* src, uint32_t* dst, uint32_t pixels,
                                                       const uint32_t (*shift)[3], const uint32_t (*masks)[2],
                                                       uint32_t lowFixed, uint32_t highFixed) {
    // The vector shifts take one run-time count for all lanes from the low half of a 128-bit
    // register. A count of 16 or more gives 0, as the scalar code does for a 16-bit pixel.
    __m128i offset[3], up[3], repeat[3];
    __m256i mask[3], keep[3];
    for (int c = 0; c < 3; ++c) {
        offset[c] = _mm_cvtsi32_si128(int(shift[c][0]));
        up[c] = _mm_cvtsi32_si128(int(shift[c][1]));
        repeat[c] = _mm_cvtsi32_si128(int(shift[c][2]));
        mask[c] = _mm256_set1_epi16(short(masks[c][0]));
        keep[c] = _mm256_set1_epi16(short(masks[c][1]));
    }
    const __m256i low0 = _mm256_set1_epi16(short(lowFixed)), high0 = _mm256_set1_epi16(short(highFixed));
    uint32_t i = 0;
    // Only full groups of 16 are done, so nothing is read or written past `pixels`. The caller
    // continues from the returned index.
    for (; i + 16 <= pixels; i += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        __m256i ch[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i g = _mm256_sll_epi16(_mm256_and_si256(_mm256_srl_epi16(s, offset[c]), mask[c]), up[c]);
            ch[c] = _mm256_or_si256(g, _mm256_srl_epi16(_mm256_and_si256(g, keep[c]), repeat[c]));
        }
        // Blue fills the low byte and green the high byte of the lower half, and red goes into the
        // upper half. Interleaving the halves gives 0x00RRGGBB.
        const __m256i low = _mm256_or_si256(_mm256_or_si256(ch[2], _mm256_slli_epi16(ch[1], 8)), low0);
        const __m256i high = _mm256_or_si256(ch[0], high0);
        // AVX2 unpacks within each 128-bit lane, so `a` holds pixels 0-3 and 8-11 and `b` holds
        // 4-7 and 12-15. The two permutes join the low lanes and then the high lanes to restore
        // the order 0-7, 8-15.
        const __m256i a = _mm256_unpacklo_epi16(low, high), b = _mm256_unpackhi_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_permute2x128_si256(a, b, 0x31));
    }
    return i;
}

// convert16Avx2 is compiled for AVX2 whatever the rest of the build targets, so it may be called
// only after this check. The static keeps the answer after the first call.
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

} // namespace
#endif

// Has to run before convert(). deliverFrame calls it for every frame, so unchanged settings return
// early. bpp_ starts at 0, which lets the first real configuration through.
void LineConverter::configure(uint32_t bytesPerPixel, const std::array<Channel, 3>& rgb,
                              const std::array<int, 3>& shifts) {
    auto same = [](const Channel& a, const Channel& b) {
        return a.fallback == b.fallback && a.size == b.size && a.offset == b.offset;
    };
    if (bytesPerPixel == bpp_ && shifts == shifts_ && same(rgb[0], rgb_[0]) && same(rgb[1], rgb_[1]) &&
        same(rgb[2], rgb_[2]))
        return;
    bpp_ = bytesPerPixel;
    rgb_ = rgb;
    shifts_ = shifts;
    if (bpp_ == 1) {
        whole_.resize(0x100);
        // pixelOf reads rgb_ and shifts_, so both are stored before this loop. ops_ and part_ may
        // stay stale here because convert() reads only whole_ for this size, and a later change of
        // size rebuilds them.
        for (uint32_t s = 0; s < whole_.size(); ++s) whole_[s] = pixelOf(s);
        return;
    }
    whole_.clear();
    for (int c = 0; c < 3; ++c) {
        const Channel& ch = rgb_[c];
        Op& op = ops_[c];
        op = Op();
        // The mask keeps the count within 0 to 31, since shifting by a negative count or by 32 and
        // more is undefined in C++.
        op.place = uint32_t(shifts_[c]) & 31;
        if (ch.size == 0) {
            // The default byte is kept twice: unshifted for the 16-bit lanes, which place it
            // themselves, and shifted for the 32-bit and scalar paths. The mask stays 0, so no
            // source bits mix in.
            op.fallback = ch.fallback;
            op.constant = ch.fallback << op.place;
        } else if (ch.size <= 8) { // wider channels keep no bits in their byte
            // Example for 5 bits at offset 11: mask 0x1F, up 3, keep 0xE0, repeat 5. Pixel 0x8000
            // gives 0x10, then 0x80, and its top bits 0x80 >> 5 = 4 fill the gap to make 0x84.
            // With 8 bits, keep is 0 and nothing is repeated.
            op.offset = ch.offset;
            op.mask = (1u << ch.size) - 1;
            op.up = 8 - ch.size;
            op.keep = (0xFFu << ch.size) & 0xFF;
            op.repeat = ch.size;
        }
    }
    // Wide sources: each channel's value is at most 8 bits after its mask, so one small table
    // per channel gives its shifted byte.
    for (int c = 0; c < 3; ++c) {
        const Channel& ch = rgb_[c];
        // The final 0xFF keeps the index inside the 256 entries even for a channel of more than 8
        // bits. A size-0 channel uses entry 0, which holds its default byte.
        mask_[c] = ch.size == 0 ? 0 : ((1u << ch.size) - 1) & 0xFF;
        for (uint32_t v = 0; v < 256; ++v) {
            // The value is put back at its offset because byteOf shifts it down again. With a high
            // offset some bits fall off the top, but such indexes cannot come from a 32-bit pixel.
            const uint32_t byte = ch.size == 0 ? ch.fallback : ch.byteOf(v << ch.offset);
            part_[c][v] = byte << (shifts_[c] & 31);
        }
    }
}

// This is the plain definition of the conversion, and the faster paths in convert() have to agree
// with it. With 5-6-5 channels and shifts 16, 8 and 0, source 0x07E0 gives green 0x3F, which
// widens to 0xFF, so the result is 0x0000FF00.
uint32_t LineConverter::pixelOf(uint32_t s) const {
    return rgb_[0].byteOf(s) << (shifts_[0] & 31) | rgb_[1].byteOf(s) << (shifts_[1] & 31) |
           rgb_[2].byteOf(s) << (shifts_[2] & 31);
}

// The source must hold `pixels` times the configured pixel size in bytes, and the destination
// `pixels` words. Neither needs vector alignment, because the vector paths use unaligned loads and
// stores.
void LineConverter::convert(const uint8_t* src, uint32_t* dst, uint32_t pixels) const {
    switch (bpp_) {
    case 1:
        for (uint32_t i = 0; i < pixels; ++i) dst[i] = whole_[src[i]];
        return;
    case 2: {
        // `i` carries over from stage to stage. With AVX2 and the usual layout, 30 pixels are done
        // as 16, then 8, then 6 one by one.
        uint32_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i offset[3], mask[3], up[3], keep[3], repeat[3], place[3], constant[3];
        for (int c = 0; c < 3; ++c) {
            offset[c] = _mm_cvtsi32_si128(int(ops_[c].offset));
            mask[c] = _mm_set1_epi32(int(ops_[c].mask));
            up[c] = _mm_cvtsi32_si128(int(ops_[c].up));
            keep[c] = _mm_set1_epi32(int(ops_[c].keep));
            repeat[c] = _mm_cvtsi32_si128(int(ops_[c].repeat));
            place[c] = _mm_cvtsi32_si128(int(ops_[c].place));
            constant[c] = _mm_set1_epi32(int(ops_[c].constant));
        }
        // Both fast paths write this byte order as a fixed layout, so any other set of shifts has
        // to take the 32-bit path below.
        if (shifts_[0] == 16 && shifts_[1] == 8 && shifts_[2] == 0) {
            // The window's usual 0x00RRGGBB: every channel of a 16-bit source fits 16-bit lanes,
            // eight pixels a step.
            __m128i m16[3], k16[3];
            for (int c = 0; c < 3; ++c) {
                m16[c] = _mm_set1_epi16(short(ops_[c].mask));
                k16[c] = _mm_set1_epi16(short(ops_[c].keep));
            }
            // Size-0 channels: their default bytes, in the two halves of each pixel.
            const __m128i lowFixed = _mm_set1_epi16(short(ops_[2].fallback | ops_[1].fallback << 8));
            const __m128i highFixed = _mm_set1_epi16(short(ops_[0].fallback));
            // Extracts one channel in 16-bit lanes. The widened value is at most 0xFF, so no bits
            // are lost before green is moved up by 8.
            auto channel = [&](__m128i s, int c) {
                const __m128i g = _mm_sll_epi16(_mm_and_si128(_mm_srl_epi16(s, offset[c]), m16[c]), up[c]);
                return _mm_or_si128(g, _mm_srl_epi16(_mm_and_si128(g, k16[c]), repeat[c]));
            };
#if defined(__x86_64__)
            if (haveAvx2()) {
                const uint32_t shift[3][3] = {{ops_[0].offset, ops_[0].up, ops_[0].repeat},
                                              {ops_[1].offset, ops_[1].up, ops_[1].repeat},
                                              {ops_[2].offset, ops_[2].up, ops_[2].repeat}};
                const uint32_t masks[3][2] = {
                    {ops_[0].mask, ops_[0].keep}, {ops_[1].mask, ops_[1].keep}, {ops_[2].mask, ops_[2].keep}};
                i = convert16Avx2(src, dst, pixels, shift, masks, ops_[2].fallback | ops_[1].fallback << 8,
                                  ops_[0].fallback);
            }
#endif
            for (; i + 8 <= pixels; i += 8) {
                const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
                const __m128i low =
                    _mm_or_si128(_mm_or_si128(channel(s, 2), _mm_slli_epi16(channel(s, 1), 8)), lowFixed);
                const __m128i high = _mm_or_si128(channel(s, 0), highFixed);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(low, high));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(low, high));
            }
        }
        // Handles any channel placement. The lanes are 32 bits wide because a byte may have to
        // land anywhere in the output word.
        auto four = [&](__m128i s) {
            __m128i out = zero;
            for (int c = 0; c < 3; ++c) {
                const __m128i g = _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(s, offset[c]), mask[c]), up[c]);
                const __m128i byte = _mm_or_si128(g, _mm_srl_epi32(_mm_and_si128(g, keep[c]), repeat[c]));
                out = _mm_or_si128(out, _mm_or_si128(_mm_sll_epi32(byte, place[c]), constant[c]));
            }
            return out;
        };
        // After the fast path fewer than 8 pixels remain, so this loop then does nothing.
        for (; i + 8 <= pixels; i += 8) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), four(_mm_unpacklo_epi16(s, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), four(_mm_unpackhi_epi16(s, zero)));
        }
#endif
        // Finishes the last pixels of a line, or does the whole line where SSE2 is missing. It
        // must give the same result as the vector code, or the right edge of the picture would
        // differ in colour.
        for (; i < pixels; ++i) {
            const uint32_t s = uint32_t(src[2 * i]) | uint32_t(src[2 * i + 1]) << 8;
            uint32_t out = 0;
            for (const Op& op : ops_) {
                const uint32_t g = ((s >> op.offset) & op.mask) << op.up;
                out |= ((g | ((g & op.keep) >> op.repeat)) << op.place) | op.constant;
            }
            dst[i] = out;
        }
        return;
    }
    default: {
        const uint32_t step = bpp_;
        const uint32_t o0 = rgb_[0].offset, o1 = rgb_[1].offset, o2 = rgb_[2].offset;
        for (uint32_t i = 0; i < pixels; ++i, src += step) {
            uint32_t s = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16;
            // The fourth byte is read only when the pixel has one; otherwise the last 3-byte pixel
            // would read beyond the line.
            if (step == 4) s |= uint32_t(src[3]) << 24;
            dst[i] = part_[0][(s >> o0) & mask_[0]] | part_[1][(s >> o1) & mask_[1]] | part_[2][(s >> o2) & mask_[2]];
        }
    }
    }
}

} // namespace trlcd

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties trlcdProperties() {
    gen::ShellProperties p;
    p.componentName = "KH137_TRLCD";
    return p;
}

constexpr uint32_t RO = 1, WO = 2, RW = 0;

// The table describes the registers but holds no values. registerRead and registerWrite switch on
// the offsets themselves, so a moved register has to be changed here and there.
std::vector<gen::ShellRegister> trlcdRegisters() {
    return {
        {"TRLCD_VERSION", 0x000, 32, "Version(RO)", RO},
        {"TRLCD_INT_RAWSTAT", 0x010, 32, "Int Raw Status(RW)", RW},
        {"TRLCD_INT_CLEAR", 0x014, 32, "Int Clear(WO)", WO},
        {"TRLCD_INT_MASK", 0x018, 32, "Int Mask(RW)", RW},
        {"TRLCD_INT_STATUS", 0x01C, 32, "Int Status(RW)", RW},
        {"TRLCD_FB_BASE", 0x100, 32, "Frame Buffer Base Address(RW)", RW},
        {"TRLCD_FB_LINE_LENGTH", 0x104, 32, "Frame Buffer Line Length(RW)", RW},
        {"TRLCD_FB_LINE_COUNT", 0x108, 32, "Frame Buffer Line Count(RW)", RW},
        {"TRLCD_FB_LINE_PITCH", 0x10C, 32, "Frame Buffer Line Pitch(RW)", RW},
        {"TRLCD_BUS_OPTIONS", 0x110, 32, "Bus Options(RW)", RW},
        {"TRLCD_V_SYNC", 0x200, 32, "Vertical Synch Width(RW)", RW},
        {"TRLCD_V_BACK_PORCH", 0x204, 32, "Vertical Back Porch(RW)", RW},
        {"TRLCD_V_DATA", 0x208, 32, "Vertical Data Width(RW)", RW},
        {"TRLCD_V_FRONT_PORCH", 0x20C, 32, "Vertical Front Porch(RW)", RW},
        {"TRLCD_H_SYNC", 0x210, 32, "Horizontal Synch Width(RW)", RW},
        {"TRLCD_H_BACK_PORCH", 0x214, 32, "Horizontal Back Porch(RW)", RW},
        {"TRLCD_H_DATA", 0x218, 32, "Horizontal Data Width(RW)", RW},
        {"TRLCD_H_FRONT_PORCH", 0x21C, 32, "Horizontal Front Porch(RW)", RW},
        {"TRLCD_POLARITIES", 0x220, 32, "Polarities(RW)", RW},
        {"TRLCD_COMMAND", 0x230, 32, "Command(RW)", RW},
        {"TRLCD_PIXELFORMAT", 0x240, 32, "Pixel Format(RW)", RW},
        {"TRLCD_REDSELECT", 0x244, 32, "Red Select(RW)", RW},
        {"TRLCD_GREENSELECT", 0x248, 32, "Green Select(RW)", RW},
        {"TRLCD_BLUESELECT", 0x24C, 32, "Blue Select(RW)", RW},
        {"TRLCDPERIPHID0", 0xFE0, 8, "Peripheral identification register bits [7:0](RO)", RO},
        {"TRLCDPERIPHID1", 0xFE4, 8, "Peripheral identification register bits [15:8](RO)", RO},
        {"TRLCDPERIPHID2", 0xFE8, 8, "Peripheral identification register bits [23:16](RO)", RO},
        {"TRLCDPERIPHID3", 0xFEC, 8, "Peripheral identification register bits [31:23](RO)", RO},
        {"TRLCDPCELLID0", 0xFF0, 8, "Quintor identification register bits [7:0](RO)", RO},
        {"TRLCDPCELLID1", 0xFF4, 8, "Quintor identification register bits [15:8](RO)", RO},
        {"TRLCDPCELLID2", 0xFF8, 8, "Quintor identification register bits [23:16](RO)", RO},
        {"TRLCDPCELLID3", 0xFFC, 8, "Quintor identification register bits [31:23](RO)", RO},
    };
}

// One entry per word from 0xFE0 to 0xFFC, in register order: offset 0xFE8 picks entry 2, which is
// 0x0D.
constexpr uint32_t kIdentification[8] = {0x37, 0x51, 0x0D, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
constexpr int kWarning = 0, kInfo = 1;

} // namespace

Component__KH137_TRLCD::Component__KH137_TRLCD(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell("KH137_TRLCD", name, context, params, trlcdProperties(), trlcdRegisters()) {
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* busmaster = createChild("busmaster");
    mfw::ComponentBase* timer = createChild("timer");
    finishControl();
    bindRegisterDevice(device_);
    // The timer calls back here on each tick and takes the return value as the time until the next
    // one, so frameTick controls its own pace.
    timer_in_.signal.bindFunction([this]() -> unsigned int { return frameTick(); });
    publishPort("clk_in", &clk_in);
    publishPort("pvbus", &pvbus);
    publishPort("display", &display);
    publishPort("intr", &intr);
    publishPort("pvbus_m", &pvbus_m);
    // A failed connection throws, so a component that is only partly wired never finishes
    // construction.
    auto connect = [&](mfw::Port& a, mfw::Port& b) {
        if (!a.connectTo(b)) throw std::runtime_error(std::string(name) + ": a KH137_TRLCD connection failed");
    };
    connect(pvbus, busslave->findPort("pvbus_s"));
    connect(busslave->findPort("device"), device_);
    connect(busmaster->findPort("pvbus_m"), pvbus_m);
    connect(master_control_, busmaster->findPort("control"));
    connect(clk_in, timer->findPort("clk_in"));
    connect(timer->findPort("timer_callback"), timer_in_);
    connect(timer_control_, timer->findPort("timer_control"));
    reapplyParameters();
}

// The header only forward-declares the stream's class, so the delete has to stand here, where the
// full type is known. After terminateCode the pointer is null and this does nothing.
Component__KH137_TRLCD::~Component__KH137_TRLCD() { delete stream_; }

// The parameter is read afresh at each call. Any non-zero level reports the DMA range, 2 and up
// adds register accesses, 3 and up adds resets, and exactly 4 adds timer, frame and interrupt
// messages.
int Component__KH137_TRLCD::diagnostics() const { return static_cast<int>(intParameter("diagnostics")); }

pv::Tx_Result Component__KH137_TRLCD::deviceRead(pv::ReadTransaction tx) {
    // registerRead drops the low address bits, so without this check a byte read at 0x011 would
    // return the whole word at 0x010.
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3) != 0) return pv::Tx_Result::ABORT;
    return gen::ComponentShell::deviceRead(tx);
}

pv::Tx_Result Component__KH137_TRLCD::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3) != 0) return pv::Tx_Result::ABORT;
    return gen::ComponentShell::deviceWrite(tx);
}

uint32_t Component__KH137_TRLCD::registerRead(uint32_t offset) {
    // Folds the address into the 4 KiB block and down to its word, which also keeps the
    // identification index below within 0 to 7.
    offset &= 0xFFC;
    uint32_t v = 0;
    if (offset >= 0xFE0) {
        v = kIdentification[(offset - 0xFE0) / 4];
    } else {
        switch (offset) {
        case 0x000: v = 0x4A6E0000; break;
        case 0x010: v = rawStatus_; break;
        case 0x018: v = mask_; break;
        // The masked status is worked out on each read and not stored, so it follows rawStatus_
        // and mask_ without delay.
        case 0x01C: v = rawStatus_ & mask_; break;
        case 0x020: v = output_; break;
        case 0x100: v = base_; break;
        case 0x104: v = lineLength_; break;
        case 0x108: v = lineCount_ - 1; break;
        case 0x10C: v = pitch_; break;
        case 0x110: v = busOptions_; break;
        case 0x200: v = vSync_; break;
        case 0x204: v = vBack_; break;
        case 0x208: v = vData_; break;
        case 0x20C: v = vFront_; break;
        case 0x210: v = hSync_; break;
        case 0x214: v = hBack_; break;
        case 0x218: v = hData_; break;
        case 0x21C: v = hFront_; break;
        case 0x220: v = polarities_; break;
        case 0x230: v = command_; break;
        case 0x240: v = pixelFormat_; break;
        case 0x244: v = select_[0]; break;
        case 0x248: v = select_[1]; break;
        case 0x24C: v = select_[2]; break;
        default: v = 0; break;
        }
    }
    if (diagnostics() >= 2)
        printMessage(kInfo, "%s: TRLCD register read %03x -> %08x\n", getInstancePath().c_str(), offset, v);
    return v;
}

// A new value can be read back at once, but the pixel size, channels, memory range and interrupt
// level that depend on it wait for applyPending at the next frame tick. Writes to offsets without
// a case are ignored.
void Component__KH137_TRLCD::registerWrite(uint32_t offset, uint32_t value) {
    offset &= 0xFFC;
    if (diagnostics() >= 2)
        printMessage(kInfo, "%s: TRLCD register write %03x -> %08x\n", getInstancePath().c_str(), offset, value);
    auto timing = [&](uint32_t& r) {
        r = value & 0xFFF;
        pending_ |= kOther;
    };
    switch (offset) {
    case 0x010: rawStatus_ = value & 0xF; pending_ |= kStatus; break;
    case 0x014:
        // Each 1 written clears that status bit: 0x5 with 0x4 written becomes 0x1. The output is
        // updated right here and does not wait for a frame.
        rawStatus_ &= ~(value & 0xF);
        updateInterrupt();
        break;
    case 0x018: mask_ = value & 0xF; pending_ |= kMask; break;
    case 0x020: output_ = value; pending_ |= kOther; break;
    // The low three bits are dropped, so the base is a multiple of 8: 0x80000007 is stored as
    // 0x80000000.
    case 0x100: base_ = value & 0xFFFFFFF8u; pending_ |= kBase; break;
    case 0x104: lineLength_ = value & 0xFFFFFFF8u; pending_ |= kOther; break;
    case 0x108: lineCount_ = (value & 0xFFF) + 1; pending_ |= kOther; break;
    case 0x10C: pitch_ = value & 0xFFFFFFF8u; pending_ |= kOther; break;
    case 0x110: busOptions_ = value & 0xFFF; pending_ |= kOther; break;
    case 0x200: timing(vSync_); break;
    case 0x204: timing(vBack_); break;
    // Stored as the count itself, so writing 479 gives 480 lines. The result is at least 1, which
    // leaves 0 to mean "not written since reset"; command() depends on that.
    case 0x208: vData_ = (value & 0xFFF) + 1; pending_ |= kOther; break;
    case 0x20C: timing(vFront_); break;
    case 0x210: timing(hSync_); break;
    case 0x214: timing(hBack_); break;
    case 0x218: hData_ = (value & 0xFFF) + 1; pending_ |= kOther; break;
    case 0x21C: timing(hFront_); break;
    case 0x220: polarities_ = value & 0x1F; pending_ |= kOther; break;
    case 0x230: command(value); break;
    case 0x240: pixelFormat_ = value & 0x80000018u; pending_ |= kFormat; break;
    // Keeps just the fields that Channel::fromSelect reads. For example, 0x0000050B describes 5
    // bits starting at bit 11, with default byte 0.
    case 0x244: select_[0] = value & 0x00FF0F1F; pending_ |= kRed; break;
    case 0x248: select_[1] = value & 0x00FF0F1F; pending_ |= kGreen; break;
    case 0x24C: select_[2] = value & 0x00FF0F1F; pending_ |= kBlue; break;
    default: break;
    }
}

// command_ keeps the bit software wrote even when enabling is refused, so reading it back does not
// tell whether frames are running; enabled_ does.
void Component__KH137_TRLCD::command(uint32_t value) {
    command_ = value & 1;
    enabled_ = (value & 1) != 0;
    pending_ |= kCommand;
    if (value & 1) {
        if (vData_ == 0) {
            enabled_ = false;
            printMessage(kWarning, "%s: TRLCD_ENABLE: not enabling because v_data uninitialised\n",
                         getInstancePath().c_str());
        }
        if (hData_ == 0) {
            enabled_ = false;
            printMessage(kWarning, "%s: TRLCD_ENABLE: not enabling because h_data uninitialised\n",
                         getInstancePath().c_str());
        }
    }
    if (timer_control_.set.isUnbound()) return;
    // A count of 1 brings the first frame almost at once, and from then on frameTick's return
    // value sets the interval. When the controller is off or was refused, a running timer is
    // cancelled.
    if (enabled_)
        timer_control_.set(1);
    else
        timer_control_.cancel();
}

// Any noted write marks the frame as changed, so the window is updated even if the pixels in
// memory are the same. The pixel format has to be handled before the base, because the range size
// uses the new bytesPerPixel_.
void Component__KH137_TRLCD::applyPending() {
    if (pending_ != 0) frameChanged_ = true;
    // Bits 3 and 4 hold the pixel size in bytes less one: 0x08 gives 2 and 0x18 gives 4.
    if (pending_ & kFormat) bytesPerPixel_ = ((pixelFormat_ >> 3) & 3) + 1;
    if (pending_ & kRed) channels_[0] = trlcd::Channel::fromSelect(select_[0]);
    if (pending_ & kGreen) channels_[1] = trlcd::Channel::fromSelect(select_[1]);
    if (pending_ & kBlue) channels_[2] = trlcd::Channel::fromSelect(select_[2]);
    if (pending_ & kBase) {
        // Both dimensions are at most 4096 and a pixel at most 4 bytes, so the product is at most
        // 64 MiB and fits in 32 bits.
        const uint32_t size = vData_ * hData_ * bytesPerPixel_;
        if (diagnostics() != 0)
            printMessage(kInfo, "%s: engaging DMA for range %010" PRIx64 ":%010" PRIx64 "\nbuffer is %u by %u by %ubpp\n",
                         getInstancePath().c_str(), uint64_t(base_), uint64_t(base_) + size, hData_, vData_,
                         bytesPerPixel_ * 8);
        if (stream_) stream_->setRange(base_, size);
        rangeStale_ = false;
    }
    if (pending_ & (kStatus | kMask)) updateInterrupt();
    pending_ = 0;
}

uint32_t Component__KH137_TRLCD::framePeriod() {
    const int64_t forced = intParameter("force_frame_rate");
    if (forced > 0) {
        mfw::v1_scheduler::FrequencySource* source = clk_in.getClock.isUnbound() ? nullptr : clk_in.getClock();
        // Without a clock there is no rate to divide: the timing registers give the period.
        if (source) {
            const double rate = source->getFrequency();
            // Adding 0.5 before truncating rounds to the nearest tick: 1,000,000 Hz at 60 frames
            // gives 16667. The line below caps the result, because converting a double too large
            // for 32 bits is undefined.
            const double ticks = rate > 0 ? std::trunc(rate / double(forced) + 0.5) : 0; // 0 Hz stops the timer
            return ticks >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                         : static_cast<uint32_t>(ticks);
        }
    }
    // Ticks per line times lines per frame, with one clock tick per pixel. For example, (96 + 48 +
    // 640 + 16) * (2 + 33 + 480 + 10) = 800 * 525 = 420000. The largest register values give about
    // 268 million, which still fits.
    return (hSync_ + hBack_ + hData_ + hFront_) * (vSync_ + vBack_ + vData_ + vFront_);
}

uint32_t Component__KH137_TRLCD::frameTick() {
    if (diagnostics() == 4) printMessage(kInfo, "%s: timer fired; enabled=%d\n", getInstancePath().c_str(), enabled_);
    if (!enabled_) return 0;
    // Pending writes go in before the drawing, so the frame uses one consistent set of derived
    // values. The period is computed afterwards from the registers as they then stand.
    applyPending();
    deliverFrame();
    return framePeriod();
}

// Asks the stream for the rest of the line until it is complete. A line of 1280 bytes may come as
// 1000 and then 280; the pieces are joined in lineBuffer_, which deliverFrame has already sized.
// The buffer is reused, so a line has to be converted before the next is fetched.
bool Component__KH137_TRLCD::fetchLine(uint32_t bytes, const uint8_t** line) {
    uint32_t filled = 0;
    while (filled < bytes) {
        const uint8_t* p = nullptr;
        uint32_t got = bytes - filled;
        const bool changed = stream_ && stream_->next(&p, &got);
        // A piece without data ends the line as a failure; otherwise `filled` would not grow and
        // the loop would never end.
        if (!stream_ || got == 0 || !p) {
            printMessage(kWarning, "%s: DMA failed in TRLCD blit (fb_base=0x%08x)\n", getInstancePath().c_str(), base_);
            return false;
        }
        // One changed piece is enough to mark the whole frame, so the flag is only ever set here;
        // endOfFrame clears it.
        frameChanged_ = frameChanged_ || changed;
        // A line inside one window is converted where it lies.
        if (filled == 0 && got == bytes) {
            *line = p;
            return true;
        }
        std::memcpy(lineBuffer_.data() + filled, p, got);
        filled += got;
    }
    *line = lineBuffer_.data();
    return true;
}

void Component__KH137_TRLCD::deliverFrame() {
    const std::string path = diagnostics() == 4 ? getInstancePath() : std::string();
    if (diagnostics() == 4) printMessage(kInfo, "%s: blit frame\n", path.c_str());
    if (!display.setPreferredLayout.isUnbound()) display.setPreferredLayout(hData_, vData_, 24);
    // Once lock() has returned a layout, every way out of this method has to release it, either
    // directly or through endOfFrame.
    const ::VisRasterLayout* layout = display.lock.isUnbound() ? nullptr : display.lock();
    // Without a layout the frame ends here: nothing drawn, unlocked or updated, no interrupt.
    if (!layout) return;
    if (layout->disabled) {
        // Nothing is drawn, but the interrupt still rises, so software that waits for each frame
        // keeps running while the window is off.
        endOfFrame(true);
        if (diagnostics() == 4)
            printMessage(kInfo, "%s: blit frame -- simply returned with irq fired because the Visualisation is disabled\n",
                         path.c_str());
        return;
    }
    // An empty layout ends the frame too, with no interrupt; the lock it answered is released.
    if (layout->width <= 0 || layout->height <= 0 || layout->bytesPerPixel <= 0) {
        if (!display.unlock.isUnbound()) display.unlock();
        return;
    }
    // The conversion writes 32-bit pixels: any other raster would be overrun.
    if (layout->bytesPerPixel != 4) {
        // The warning comes once and not on every tick. A later frame with a fitting raster resets
        // the flag, so a new mismatch is reported again.
        if (!rasterWarned_) {
            rasterWarned_ = true;
            printMessage(kWarning, "%s: the display offers %d bytes per pixel, not 4: frames are not drawn\n",
                         getInstancePath().c_str(), layout->bytesPerPixel);
        }
        if (!display.unlock.isUnbound()) display.unlock();
        // endOfFrame is not used here, so frameChanged_ stays set and the picture is passed on
        // once the raster fits.
        raiseFrameInterrupt();
        return;
    }
    rasterWarned_ = false;
    // Draws only what both the window and the frame have. The casts to unsigned rely on the check
    // above: a negative width would turn into a huge one.
    const uint32_t pixels = std::min<uint32_t>(uint32_t(layout->width), hData_);
    const uint32_t lines = std::min<uint32_t>(uint32_t(layout->height), lineCount_);
    // The whole source line is fetched even when the window is narrower, because the stream moves
    // on by as much as is fetched.
    const uint32_t lineBytes = hData_ * bytesPerPixel_;
    // A window rebuilt since the last frame (a new size) lost its picture: draw it again.
    frameChanged_ = frameChanged_ || forceUpdate_ || layout->changed;
    // Covers a base that was not written after reset, for instance a frame buffer at address 0.
    // applyPending then had no base change to act on, and the stream would still have the empty
    // range from the reset.
    if (rangeStale_) {
        if (stream_) stream_->setRange(base_, uint64_t(lineBytes) * vData_);
        rangeStale_ = false;
    }
    // The last frame left the stream at its end, so each frame starts again from the base.
    if (stream_) stream_->seek(base_);
    // The shifts belong to the window's layout and may change from one lock to the next, so they
    // are passed in for every frame.
    converter_.configure(bytesPerPixel_, channels_, {layout->redShift, layout->greenShift, layout->blueShift});
    lineBuffer_.resize(lineBytes);
    uint8_t* raster = static_cast<uint8_t*>(layout->buffer);
    for (uint32_t n = 0; n < lines; ++n) {
        const uint8_t* line = nullptr;
        // After a failed fetch the remaining lines keep their old content, but the frame still
        // ends normally with its interrupt.
        if (!fetchLine(lineBytes, &line)) break;
        converter_.convert(line, reinterpret_cast<uint32_t*>(raster + std::ptrdiff_t(n) * layout->pitch), pixels);
    }
    endOfFrame(true);
}

// The raster is released before the window is asked to show it, and the interrupt comes last, when
// the frame is complete. An unchanged frame skips the update but still raises the interrupt.
void Component__KH137_TRLCD::endOfFrame(bool locked) {
    if (locked && !display.unlock.isUnbound()) display.unlock();
    if (frameChanged_ && !display.update.isUnbound()) display.update(0, 0, hData_, vData_);
    frameChanged_ = false;
    forceUpdate_ = false;
    raiseFrameInterrupt();
}

void Component__KH137_TRLCD::raiseFrameInterrupt() {
    // The status bits are set whatever the mask holds, and they stay until software clears them.
    // With mask 0x1 the output rises; with mask 0x2 it does not, since 0x5 & 0x2 is 0.
    rawStatus_ |= 0x5;
    updateInterrupt();
}

// The output is the OR of the unmasked status bits. It is driven on every call, even when the
// level has not changed.
void Component__KH137_TRLCD::updateInterrupt() {
    if (intr.setValue.isUnbound()) return;
    const bool set = (rawStatus_ & mask_) != 0;
    if (diagnostics() == 4) printMessage(kInfo, set ? "%s: set IRQ\n" : "%s: clear IRQ\n", getInstancePath().c_str());
    intr.setValue(set ? mfw::Signal::Set : mfw::Signal::Clear);
}

void Component__KH137_TRLCD::initCode() {
    // The check on stream_ means a repeated init keeps the existing stream and does not leak it.
    if (!stream_ && !master_control_.createStreamingTransactionGenerator.isUnbound())
        stream_ = master_control_.createStreamingTransactionGenerator();
    if (stream_) stream_->setIgnoreWrites(boolParameter("disable_snooping_dma"));
    // Both flags make the first frame reach the window even if the stream reports no change.
    frameChanged_ = true;
    forceUpdate_ = true;
    forwardInit();
}

void Component__KH137_TRLCD::resetCode(int level) {
    // The children are reset first, then the model cancels the timer and empties the stream's
    // range on top of that.
    forwardReset(level);
    resetModel();
}

void Component__KH137_TRLCD::resetModel() {
    if (diagnostics() >= 3) printMessage(kInfo, "%s: reset\n", getInstancePath().c_str());
    if (!timer_control_.cancel.isUnbound()) timer_control_.cancel();
    // Empties the range so that nothing is read from the old frame buffer. The stale flag makes
    // the next frame set a new one.
    if (stream_) stream_->setRange(0, 0);
    rangeStale_ = true;
    rawStatus_ = mask_ = output_ = base_ = lineLength_ = pitch_ = 0;
    lineCount_ = 1;
    busOptions_ = 0x408;
    polarities_ = 7;
    command_ = pixelFormat_ = 0;
    // With both data widths at 0, command() refuses to enable the controller until software has
    // written them again.
    vSync_ = vBack_ = vData_ = vFront_ = hSync_ = hBack_ = hData_ = hFront_ = 0;
    select_ = {};
    bytesPerPixel_ = 1;
    channels_ = {};
    enabled_ = false;
    pending_ = 0;
    applyPending();
    if (display.lock.isUnbound()) return;
    const ::VisRasterLayout* layout = display.lock();
    if (!layout) return;
    // Remembers a changed window in forceUpdate_, so the next frame updates it even if the next
    // lock no longer reports the change.
    if (layout->width > 0 && layout->height > 0 && layout->bytesPerPixel > 0 && layout->changed) forceUpdate_ = true;
    if (!display.unlock.isUnbound()) display.unlock();
}

void Component__KH137_TRLCD::terminateCode() {
    // The stream came from the bus master child, so it is deleted before the children are
    // terminated. The null pointer keeps the destructor from deleting it twice.
    delete stream_;
    stream_ = nullptr;
    forwardTerminate();
}

} // namespace Quorvel_Top_NMS

// The creator stays global, as every model's does.
GEN_COMPONENT_FACTORY(KH137_TRLCD, Quorvel_Top_NMS::Component__KH137_TRLCD);

// Calling a function in this file makes the linker take its object from a static library, and the
// factory registration above comes with it. The call is passed on so that the clock models stay
// linked too.
void trlcd::linkModels() { clocks::linkModels(); }
