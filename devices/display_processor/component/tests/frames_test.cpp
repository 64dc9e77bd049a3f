// Frames through pipeline 0: layers read pixels from a memory slave over the LPU's bus master,
// the composition unit blends them, and the writeback packs the composed frame back into the
// same memory at the end of the frame. Every expectation is computed here from the integer rules
// of unpacking, blending and narrowing, and compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dpu_rig.h"
#include "dplib/olzc_frame.h"
#include "dpu/cu.h"
#include "dpu/gcu.h"
#include "dpu/lpu.h"
#include "pv/bus_slave.h"
#include "vp_testing/lcd_sink.h"

using dputest::Listener;
using dputest::Rig;

namespace {

constexpr uint64_t kSrc0 = 0x10000, kSrc1 = 0x40000, kDst = 0x80000, kDst1 = 0xC0000;
constexpr uint32_t kGcuControl = 0xD0, kCval0 = 0xD4;
constexpr uint32_t kLpu = 0x200, kWb = 0xC00, kCu = 0xE00;
constexpr uint32_t layer(int i) { return 0x400 + 0x200 * i; }

// Pipeline 0 with plain memory behind its AXI master; the test loads and inspects the memory's
// own storage, the display reaches it only over the bus.
class Board {
public:
    Board() : ram(pv::BusSlave::create("css.ram", nullptr, 0x100000, 8)) {
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(ram->pvbus_s);
        rig.write(kGcuControl, 3); // DO0_ACTIVE
    }
    void poke(uint64_t a, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) *storage(a + i) = bytes[i];
    }
    std::vector<uint8_t> peek(uint64_t a, std::size_t n) {
        std::vector<uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = *storage(a + i);
        return v;
    }
    void w(uint32_t offset, uint32_t v) { rig.write(offset, v); }
    uint32_t r(uint32_t offset) { return rig.read(offset); }
    // A layer of w x h pixels at `addr` with its stride, enabled with `control` bits.
    void layerAt(int i, uint32_t format, uint32_t width, uint32_t height, uint64_t addr, uint32_t stride,
                 uint32_t control = 0x30000001) {
        w(layer(i) + 0xD0, control);
        w(layer(i) + 0xD8, format);
        w(layer(i) + 0xE0, height << 16 | width);
        w(layer(i) + 0x100, uint32_t(addr));
        w(layer(i) + 0x108, stride);
    }
    // CU input n from block id at (x, y), slot size w x h, control (enable, flags, layer alpha).
    void input(int n, uint32_t id, uint32_t width, uint32_t height, uint32_t x = 0, uint32_t y = 0,
               uint32_t control = 0xFF01) {
        w(kCu + 0x80 + 4 * n, id);
        w(kCu + 0xE0 + 0x10 * n, height << 16 | width);
        w(kCu + 0xE4 + 0x10 * n, y << 16 | x);
        w(kCu + 0xE8 + 0x10 * n, control);
    }
    void cuSize(uint32_t width, uint32_t height, uint32_t bg = 0) {
        w(kCu + 0xD4, height << 16 | width);
        w(kCu + 0xDC, bg);
    }
    // Writeback of block `id` in `format`, truncating, to kDst (and kDst1 for a second plane).
    void writeback(uint32_t id, uint32_t format, uint32_t width, uint32_t height, uint32_t stride,
                   uint32_t control = 0x3000FF03) {
        w(kWb + 0x80, id);
        w(kWb + 0xD0, control);
        w(kWb + 0xD8, format);
        w(kWb + 0xE0, height << 16 | width);
        w(kWb + 0x100, uint32_t(kDst));
        w(kWb + 0x108, stride);
        w(kWb + 0x110, uint32_t(kDst1));
        w(kWb + 0x118, width);
    }
    void commit() { w(kCval0, 1); }

    Rig rig;
    std::unique_ptr<pv::BusSlave> ram;

private:
    uint8_t* storage(uint64_t a) {
        uint64_t limit = 0;
        uint8_t* p = ram->getWriteStorage(a, &limit);
        if (!p) throw std::runtime_error("no storage");
        return p;
    }
};

constexpr uint32_t kCuId = 0x200, kLayer0 = 0x1000, kLayer1 = 0x1010;

struct Rgb {
    uint32_t r, g, b; // 16-bit channels
};
uint32_t blendChannel(uint32_t f, uint32_t b, uint32_t wf, uint32_t wb) {
    if (wb == 0) return f;
    if (wb == 4095) return b;
    return std::min<uint32_t>((f * wf + b * wb) >> 16, 4095) << 4;
}
uint32_t weight(uint32_t v) { return ((v << 4) | (v >> 4)) & 0xFFF; }

// ARGB_8888 in memory: B, G, R, A.
std::vector<uint8_t> argb(const std::vector<uint32_t>& px) {
    std::vector<uint8_t> v;
    for (uint32_t p : px)
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(p >> (8 * i)));
    return v;
}

} // namespace

TEST(W39Frames, BackgroundFillReachesMemoryInXrgb) {
    Board b;
    b.cuSize(3, 2, 0x200u << 20 | 0x100u << 10 | 0x3FF);
    b.writeback(kCuId, 16, 3, 2, 12, 0x3000FF01); // rounding
    b.commit();
    const std::vector<uint8_t> px{0xFF, 0x40, 0x80, 0xFF};
    std::vector<uint8_t> want;
    for (int i = 0; i < 6; ++i) want.insert(want.end(), px.begin(), px.end());
    EXPECT_EQ(b.peek(kDst, 24), want);
    EXPECT_EQ(b.r(kLpu + 0xA0), 0x1000u); // writeback done
}

TEST(W39Frames, AnOpaqueLayerIsCopiedByteForByte) {
    Board b;
    const uint32_t W = 5, H = 3, stride = 32;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | ((i * 0x0B1D2F) & 0xFFFFFF));
    for (uint32_t y = 0; y < H; ++y)
        b.poke(kSrc0 + y * stride, argb(std::vector<uint32_t>(px.begin() + y * W, px.begin() + (y + 1) * W)));
    b.layerAt(0, 8, W, H, kSrc0, stride);
    b.cuSize(W, H);
    b.input(0, kLayer0, W, H);
    b.writeback(kCuId, 8, W, H, W * 4);
    b.commit();
    EXPECT_EQ(b.peek(kDst, W * H * 4), argb(px));
    // The writeback may also take the layer itself.
    b.writeback(kLayer0, 8, W, H, W * 4);
    b.poke(kDst, std::vector<uint8_t>(W * H * 4, 0));
    b.commit();
    EXPECT_EQ(b.peek(kDst, W * H * 4), argb(px));
}

// A frame after a good one whose layer read the bus refuses from line 3 on: the layer's lines
// after the refusal keep the bytes its plane held (the last frame's), and every stage above it
// answers the failure at once and keeps the output it made for the last frame, which the
// writeback, pulling after the failed fetch, writes again.
TEST(W39Frames, AFailedFetchLeavesEachStageWithItsLastOutput) {
    constexpr uint32_t W = 8, H = 6, stride = 0x100, kSc0 = 0x1200, kMg = 0x1600;
    auto picture = [](uint32_t seed) {
        std::vector<uint32_t> px;
        for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | ((i * 0x0B1D2F + seed) & 0xFFFFFF));
        return px;
    };
    const std::vector<uint32_t> first = picture(1), second = picture(0x5A5A5A);
    struct Case {
        const char* what;
        uint32_t block;                      // the writeback's input
        std::function<void(Board&)> program; // what lies between the layer and the writeback
        bool commit;                         // the failed frame follows a commit, not the next frame
        bool layerMix;                       // the layer itself: this frame's lines before the refusal
        bool blends = false;                 // the first frame is a blend, not the layer's pixels
    } cases[] = {
        {"the layer", kLayer0, [](Board&) {}, true, true},
        {"the layer's next frame", kLayer0, [](Board&) {}, false, true},
        {"the composition of the layer alone", kCuId, [](Board&) {}, false, false},
        {"the composition blending the layer over its background", kCuId,
         [](Board& b) { b.input(0, kLayer0, W, H, 0, 0, 0x8001); }, false, false, true},
        {"a scaler of the layer", 0x2100,
         [](Board& b) {
             b.w(kSc0 + 0x80, kLayer0);
             b.w(kSc0 + 0xD0, 0x11);
             b.w(kSc0 + 0xE0, H << 16 | W);
             b.w(kSc0 + 0xE4, H << 16 | W);
             b.w(kSc0 + 0xF4, 0x10000);
             b.w(kSc0 + 0xFC, 0x10000);
         },
         false, false},
        {"the merger of the layer and layer 1", 0x2200,
         [](Board& b) {
             b.layerAt(1, 8, W, H, kSrc1, stride);
             b.w(kMg + 0x80, kLayer0);
             b.w(kMg + 0x84, kLayer1);
             b.w(kMg + 0xD0, 1);
             b.w(kMg + 0xD4, H << 16 | W);
             b.w(kSc0 + 0xD0, 0x2); // a layer split: both scalers' split bits, the scalers off
             b.w(kSc0 + 0x2D0, 0x2);
             b.input(0, 0x2200, W, H);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        auto load = [&](const std::vector<uint32_t>& px) {
            for (uint32_t y = 0; y < H; ++y)
                for (uint64_t base : {kSrc0, kSrc1})
                    b.poke(base + y * stride, argb(std::vector<uint32_t>(px.begin() + y * W, px.begin() + (y + 1) * W)));
        };
        load(first);
        b.layerAt(0, 8, W, H, kSrc0, stride);
        b.cuSize(W, H, 0x3FF);
        b.input(0, kLayer0, W, H);
        c.program(b);
        b.writeback(c.block, 8, W, H, W * 4);
        b.commit();
        const std::vector<uint8_t> last = b.peek(kDst, W * H * 4);
        // The first frame: the layer's pixels, the merger's two left halves, or a blend.
        std::vector<uint32_t> shown = first;
        if (c.block == 0x2200)
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = W / 2; x < W; ++x) shown[y * W + x] = first[y * W + x - W / 2];
        if (c.blends) {
            ASSERT_NE(last, argb(first));
            ASSERT_NE(std::vector<uint8_t>(last.begin(), last.begin() + 4), std::vector<uint8_t>(last.end() - 4, last.end()));
        } else {
            ASSERT_EQ(last, argb(shown));
        }

        load(second);
        b.poke(kDst, std::vector<uint8_t>(W * H * 4, 0xEE));
        b.ram->setAccess(kSrc0 + 3 * stride, kSrc0 + H * stride, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        if (c.commit) {
            b.commit();
        } else {
            DPU_V1::DisplayPipeline& pipeline = b.rig.dpu->pipelines()[0];
            pipeline.resetFetch();
            pipeline.writeBack();
        }
        std::vector<uint8_t> want = last;
        if (c.layerMix) {
            std::vector<uint32_t> mix = first;
            std::copy(second.begin(), second.begin() + 3 * W, mix.begin());
            want = argb(mix);
        }
        EXPECT_EQ(b.peek(kDst, W * H * 4), want);
        EXPECT_EQ(b.r(kLpu + 0xA0) & 0x1000, 0x1000u) << "done is raised";
    }
}

// A line of more than 4 KiB whose second piece the bus refuses: the layer's plane holds this
// frame's bytes up to the refusal and the last frame's after it, whether the layer unpacks each
// line as it reads it or only when its image is asked for (mirrored).
TEST(W39Frames, ARefusalWithinALineKeepsTheBytesAfterIt) {
    constexpr uint32_t W = 1100, H = 3, stride = 0x2000;
    std::vector<uint32_t> first, second;
    for (uint32_t i = 0; i < W * H; ++i) {
        first.push_back(0xFF000000u | ((i * 0x0B1D2F + 1) & 0xFFFFFF));
        second.push_back(0xFF000000u | ((i * 0x030507 + 0x5A5A5A) & 0xFFFFFF));
    }
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as read");
        Board b;
        auto load = [&](const std::vector<uint32_t>& px) {
            for (uint32_t y = 0; y < H; ++y)
                b.poke(kSrc0 + y * stride, argb(std::vector<uint32_t>(px.begin() + y * W, px.begin() + (y + 1) * W)));
        };
        const uint32_t control = 0x30000001 | (mirrored ? 0x400 : 0);
        load(first);
        b.layerAt(0, 8, W, H, kSrc0, stride, control);
        b.writeback(kLayer0, 8, W, H, W * 4);
        b.commit();
        load(second);
        b.ram->setAccess(kSrc0 + stride + 4096, kSrc0 + H * stride, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        DPU_V1::DisplayPipeline& pipeline = b.rig.dpu->pipelines()[0];
        pipeline.resetFetch();
        pipeline.writeBack();
        std::vector<uint32_t> held = first;
        std::copy(second.begin(), second.begin() + W + 1024, held.begin());
        std::vector<uint32_t> want = held;
        if (mirrored)
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x) want[y * W + x] = held[y * W + W - 1 - x];
        EXPECT_EQ(b.peek(kDst, W * H * 4), argb(want));
    }
}

// A writeback area larger than its input: the bytes of each line beyond the image, and the lines
// below it, repeat what the buffer held, whether the last frame's pixels or a grey fill.
TEST(W39Frames, AnAreaLargerThanTheInputRepeatsWhatTheBufferHeld) {
    constexpr uint32_t W = 8, H = 6, w = 4, h = 3, stride = 0x100;
    std::vector<uint32_t> first, second;
    for (uint32_t i = 0; i < W * H; ++i) {
        first.push_back(0xFF000000u | ((i * 0x0B1D2F + 1) & 0xFFFFFF));
        second.push_back(0xFF000000u | ((i * 0x030507 + 0x5A5A5A) & 0xFFFFFF));
    }
    struct Case {
        const char* what;
        uint32_t firstInput; // the writeback's input in the first frame
        uint32_t fill;       // what the first frame wrote, 0: the first picture
    } cases[] = {
        {"after the layer's full frame", kLayer0, 0},
        {"after an input that names no block", 0x7777, 0x40404040},
        {"after an input that gives no image", 0x2000, 0x80808080}, // a disabled splitter's output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        for (uint32_t y = 0; y < H; ++y)
            b.poke(kSrc0 + y * stride, argb(std::vector<uint32_t>(first.begin() + y * W, first.begin() + (y + 1) * W)));
        b.layerAt(0, 8, W, H, kSrc0, stride);
        b.writeback(c.firstInput, 8, W, H, W * 4);
        b.commit();
        const std::vector<uint8_t> last = b.peek(kDst, W * H * 4);
        ASSERT_EQ(last, c.fill ? argb(std::vector<uint32_t>(W * H, c.fill)) : argb(first));

        for (uint32_t y = 0; y < h; ++y)
            b.poke(kSrc0 + y * stride, argb(std::vector<uint32_t>(second.begin() + y * w, second.begin() + (y + 1) * w)));
        b.poke(kDst, std::vector<uint8_t>(W * H * 4, 0xEE));
        b.layerAt(0, 8, w, h, kSrc0, stride);
        b.w(kWb + 0x80, kLayer0);
        b.commit();
        std::vector<uint8_t> want = last;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k) want[(y * W + x) * 4 + k] = uint8_t(second[y * w + x] >> (8 * k));
        EXPECT_EQ(b.peek(kDst, W * H * 4), want);
    }
}

TEST(W39Frames, OverlappingLayersAndPlaneAlpha) {
    struct Case {
        const char* what;
        uint32_t alpha1;     // layer alpha of input 1
        uint32_t pixelAlpha; // pixel alpha of layer 1
    } cases[] = {{"opaque, higher slot on top", 0xFF, 0xFF}, {"plane alpha 128", 0x80, 0xFF},
                 {"pixel and plane alpha 128", 0x80, 0x80}, {"pixel alpha 0 keeps the output", 0xFF, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        const uint32_t A = 0xFF2060A0, B = (c.pixelAlpha << 24) | 0x00F0C010;
        b.poke(kSrc0, argb(std::vector<uint32_t>(16, A)));
        b.poke(kSrc1, argb(std::vector<uint32_t>(16, B)));
        b.layerAt(0, 8, 4, 4, kSrc0, 16);
        b.layerAt(1, 8, 4, 4, kSrc1, 16);
        b.cuSize(8, 6);
        b.input(0, kLayer0, 4, 4, 1, 0);
        b.input(1, kLayer1, 4, 4, 3, 2, c.alpha1 << 8 | 1);
        b.writeback(kCuId, 9, 8, 6, 32); // ABGR_8888: R, G, B, A
        b.commit();
        const std::vector<uint8_t> got = b.peek(kDst, 8 * 6 * 4);
        auto ch = [](uint32_t p, int s) { return ((p >> s) & 0xFF) * 257; };
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                Rgb o{0, 0, 0};
                if (x >= 1 && x < 5 && y < 4) o = {ch(A, 16), ch(A, 8), ch(A, 0)};
                if (x >= 3 && x < 7 && y >= 2) {
                    const uint32_t p = c.pixelAlpha, a = c.alpha1;
                    const uint32_t e = (p == 255 || a == 255) ? std::min(p, a) : (p * a) >> 8;
                    const uint32_t wf = weight(e), wb = weight(255 - e);
                    o = {blendChannel(ch(B, 16), o.r, wf, wb), blendChannel(ch(B, 8), o.g, wf, wb),
                         blendChannel(ch(B, 0), o.b, wf, wb)};
                }
                const std::size_t at = (y * 8 + x) * 4;
                EXPECT_EQ(got[at], o.r >> 8) << x << "," << y;
                EXPECT_EQ(got[at + 1], o.g >> 8) << x << "," << y;
                EXPECT_EQ(got[at + 2], o.b >> 8) << x << "," << y;
                EXPECT_EQ(got[at + 3], 0xFF);
            }
    }
}

// Frames one after another through the same composition: one layer covering the output, the
// same layer with translucent pixels on the next frame, then a second layer over it, then the
// first alone again. Each frame's writeback is compared pixel by pixel with a plain composition
// over the background, whatever the frames before it left in the pipeline's images.
TEST(W39Frames, FramesOfOneAndTwoLayersMatchAPlainComposition) {
    constexpr uint32_t W = 10, H = 5, W1 = 5, H1 = 2, X1 = 2, Y1 = 1;
    std::vector<uint32_t> opaque, translucent, top;
    for (uint32_t i = 0; i < W * H; ++i) {
        opaque.push_back(0xFF000000u | ((i * 0x0B1D2F) & 0xFFFFFF));
        translucent.push_back(i % 4 == 1 ? (opaque.back() & 0xFFFFFF) | uint32_t(i * 37 % 255) << 24 : opaque.back());
    }
    for (uint32_t i = 0; i < W1 * H1; ++i) top.push_back(uint32_t(i * 51 % 256) << 24 | ((i * 0x3A0917 + 5) & 0xFFFFFF));
    const uint32_t bg = 0x123u << 20 | 0x2A5u << 10 | 0x3C7; // 10-bit R, G, B
    auto reference = [&](const std::vector<uint32_t>& under, bool withTop) {
        // 8 bits widened to 12, in bits 15:4.
        auto ch = [](uint32_t p, int s) { return ((p >> s) & 0xFF) * 257 & 0xFFF0; };
        auto over = [&](uint32_t p, Rgb o) {
            const uint32_t e = p >> 24, wf = weight(e), wb = weight(255 - e);
            return Rgb{blendChannel(ch(p, 16), o.r, wf, wb), blendChannel(ch(p, 8), o.g, wf, wb),
                       blendChannel(ch(p, 0), o.b, wf, wb)};
        };
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                Rgb o{((bg >> 20) & 0x3FF) << 6, ((bg >> 10) & 0x3FF) << 6, (bg & 0x3FF) << 6};
                o = over(under[y * W + x], o);
                if (withTop && x >= X1 && x < X1 + W1 && y >= Y1 && y < Y1 + H1)
                    o = over(top[(y - Y1) * W1 + x - X1], o);
                // ARGB_8888, truncated, the writeback's alpha 0xFF.
                for (uint32_t c : {o.b, o.g, o.r}) want.push_back(uint8_t(c >= 0xFF01 ? 255 : c >> 8));
                want.push_back(0xFF);
            }
        return want;
    };
    Board b;
    auto load = [&](const std::vector<uint32_t>& px) {
        for (uint32_t y = 0; y < H; ++y)
            b.poke(kSrc0 + y * 64, argb(std::vector<uint32_t>(px.begin() + y * W, px.begin() + (y + 1) * W)));
    };
    for (uint32_t y = 0; y < H1; ++y)
        b.poke(kSrc1 + y * 32, argb(std::vector<uint32_t>(top.begin() + y * W1, top.begin() + (y + 1) * W1)));
    b.layerAt(0, 8, W, H, kSrc0, 64);
    b.layerAt(1, 8, W1, H1, kSrc1, 32);
    b.cuSize(W, H, bg);
    b.input(0, kLayer0, W, H);
    b.writeback(kCuId, 8, W, H, W * 4);
    struct Frame {
        const char* what;
        const std::vector<uint32_t>* under;
        int topSlot; // -1: one layer; 1: layer 1 in slot 1; 0 and under: see `commit`
        bool commit;
    } frames[] = {{"one opaque layer covering the output", &opaque, -1, true},
                  {"the same layer with translucent pixels, no new commit", &translucent, -1, false},
                  {"a second layer over the first", &opaque, 1, true},
                  {"the first alone again", &opaque, -1, true},
                  {"translucent again after it", &translucent, -1, false}};
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        load(*f.under);
        b.poke(kDst, std::vector<uint8_t>(W * H * 4, 0xEE));
        if (f.commit) {
            if (f.topSlot == 1) b.input(1, kLayer1, W1, H1, X1, Y1);
            else b.w(kCu + 0xE8 + 0x10, 0xFF00);
            b.commit();
        } else {
            b.rig.dpu->pipelines()[0].dou->start();
        }
        EXPECT_EQ(b.peek(kDst, W * H * 4), reference(*f.under, f.topSlot == 1));
    }
    // The same bytes read as XRGB_8888: the alpha bytes are no alpha.
    b.layerAt(0, 16, W, H, kSrc0, 64);
    b.commit();
    EXPECT_EQ(b.peek(kDst, W * H * 4), reference(opaque, false));
    // The layer itself written back after the CU took it whole: its own pixels, untouched.
    load(opaque);
    b.layerAt(0, 8, W, H, kSrc0, 64);
    b.writeback(kLayer0, 8, W, H, W * 4);
    b.commit();
    EXPECT_EQ(b.peek(kDst, W * H * 4), argb(opaque));
}

TEST(W39Frames, FlipsAndHalfTurn) {
    struct Case {
        uint32_t control;
        bool h, v;
    } cases[] = {{0x000, false, false}, {0x400, true, false}, {0x800, false, true},
                 {0xC00, true, true},   {0x200, true, true},  {0xE00, false, false}, {0x100, false, false}};
    const uint32_t W = 3, H = 2;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | (0x10 * (i + 1)) << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Board b;
        b.poke(kSrc0, argb(px));
        b.layerAt(0, 8, W, H, kSrc0, W * 4, 0x30000001 | c.control);
        b.writeback(kLayer0, 8, W, H, W * 4);
        b.commit();
        std::vector<uint32_t> want(W * H);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                want[(c.v ? H - 1 - y : y) * W + (c.h ? W - 1 - x : x)] = px[y * W + x];
        EXPECT_EQ(b.peek(kDst, W * H * 4), argb(want));
    }
}

TEST(W39Frames, Yuv420TwoPlaneThroughTheResetMatrix) {
    Board b;
    const uint32_t W = 4, H = 2;
    const std::vector<uint8_t> luma{10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<uint8_t> chroma{100, 200, 110, 210};
    b.poke(kSrc0, luma);
    b.poke(kSrc1, chroma);
    b.layerAt(0, 46, W, H, kSrc0, W);
    b.w(layer(0) + 0x110, uint32_t(kSrc1));
    b.w(layer(0) + 0x118, W);
    b.writeback(kLayer0, 9, W, H, W * 4);
    b.commit();
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t pair = x / 2 * 2;
            want.insert(want.end(), {luma[y * W + x], chroma[pair], chroma[pair + 1], 0xFF});
        }
    EXPECT_EQ(b.peek(kDst, W * H * 4), want);
}

TEST(W39Frames, WritebackFormats) {
    // One pixel R = 0x12, G = 0x34, B = 0x56 widened to 16 bits, truncated back.
    struct Case {
        uint32_t format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {8, {0x56, 0x34, 0x12, 0xA4}},  {9, {0x12, 0x34, 0x56, 0xA4}},  {10, {0xA4, 0x56, 0x34, 0x12}},
        {11, {0xA4, 0x12, 0x34, 0x56}}, {16, {0x56, 0x34, 0x12, 0xFF}}, {17, {0x12, 0x34, 0x56, 0xFF}},
        {18, {0xFF, 0x56, 0x34, 0x12}}, {19, {0xFF, 0x12, 0x34, 0x56}}, {24, {0x56, 0x34, 0x12}},
        {25, {0x12, 0x34, 0x56}},
    };
    auto ten = [](uint32_t v8) { return (v8 * 257) >> 6; };
    const uint32_t R = ten(0x12), G = ten(0x34), B = ten(0x56), A2 = 0xA4 >> 6;
    auto le = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({0, le(A2 << 30 | R << 20 | G << 10 | B)});
    all.push_back({1, le(A2 << 30 | B << 20 | G << 10 | R)});
    all.push_back({2, le(R << 22 | G << 12 | B << 2 | A2)});
    all.push_back({3, le(B << 22 | G << 12 | R << 2 | A2)});
    for (const Case& c : all) {
        SCOPED_TRACE(c.format);
        Board b;
        b.poke(kSrc0, {0x56, 0x34, 0x12, 0xFF});
        b.layerAt(0, 8, 1, 1, kSrc0, 4);
        b.writeback(kLayer0, c.format, 1, 1, 4, 0x3000A403);
        b.poke(kDst, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        b.commit();
        std::vector<uint8_t> want = c.bytes;
        want.resize(5, 0xEE);
        EXPECT_EQ(b.peek(kDst, 5), want);
    }
}

// The 32-bit formats of 8-bit channels: a line of many pixels, rounded or truncated, holds the
// bytes each of its pixels gives written back alone. 10-bit channels reach every rounding case
// and the values past 0xFF00.
TEST(W39Frames, AWideWritebackLineHoldsWhatEachPixelGivesAlone) {
    const uint32_t W = 13, H = 2;
    std::mt19937 rng(3);
    std::vector<uint8_t> src(4 * W * H);
    for (uint8_t& v : src) v = uint8_t(rng());
    // Red at full scale (past 0xFF00 once widened) in the first four.
    for (uint32_t i = 0; i < 4; ++i) src[4 * i + 3] = 0xFF, src[4 * i + 2] = uint8_t(0xF0 | i);
    for (uint32_t format : {8u, 9u, 10u, 11u, 16u, 17u, 18u, 19u})
        for (uint32_t control : {0x3000A401u, 0x3000A403u}) {
            SCOPED_TRACE(format);
            SCOPED_TRACE(control);
            Board b;
            b.poke(kSrc0, src);
            b.layerAt(0, 0, W, H, kSrc0, 4 * W);
            b.writeback(kLayer0, format, W, H, 4 * W, control);
            b.commit();
            const std::vector<uint8_t> wide = b.peek(kDst, 4 * W * H);
            for (uint32_t i = 0; i < W * H; ++i) {
                b.layerAt(0, 0, 1, 1, kSrc0 + 4 * i, 4);
                b.writeback(kLayer0, format, 1, 1, 4, control);
                b.poke(kDst, {0xEE, 0xEE, 0xEE, 0xEE});
                b.commit();
                EXPECT_EQ(b.peek(kDst, 4), std::vector<uint8_t>(wide.begin() + 4 * i, wide.begin() + 4 * i + 4))
                    << "pixel " << i;
            }
        }
}

TEST(W39Frames, YuvWritebackOfOddWidthClipsTheLastChromaPair) {
    Board b;
    const uint32_t W = 5, H = 3;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | (i * 16) << 16 | (i * 8) << 8 | (255 - i * 4));
    b.poke(kSrc0, argb(px));
    b.layerAt(0, 8, W, H, kSrc0, W * 4);
    b.writeback(kLayer0, 46, W, H, W);
    b.poke(kDst1, std::vector<uint8_t>(2 * W + 1, 0xEE));
    b.commit();
    // Reset matrix: Y, U, V are R, G, B as 12-bit values, to bytes by (v + 7) >> 4.
    auto byte = [](uint32_t v8) {
        const int v = int((v8 * 257) >> 4);
        return uint8_t(v > 4088 ? 255 : (v + 7) >> 4);
    };
    std::vector<uint8_t> luma, chroma(2 * W + 1, 0xEE);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t p = px[y * W + x];
            luma.push_back(byte((p >> 16) & 0xFF));
            if (y % 2 == 0 && x % 2 == 0) {
                chroma[y / 2 * W + x] = byte((p >> 8) & 0xFF);
                if (x + 1 < W) chroma[y / 2 * W + x + 1] = byte(p & 0xFF);
            }
        }
    EXPECT_EQ(b.peek(kDst, W * H), luma);
    EXPECT_EQ(b.peek(kDst1, 2 * W + 1), chroma);
}

TEST(W39Frames, ChromaNotCoveredByTheInputIsZeroAfterALatchOfAnotherPlaneCount) {
    // A white two-plane frame, a latch of `between`, then a two-plane frame of half the width:
    // chroma past the input comes from a fresh, zeroed plane, never from the first frame.
    constexpr uint32_t W = 4, H = 2;
    struct Case {
        const char* what;
        uint32_t between;
    } cases[] = {{"32-bit pixels", 8}, {"24-bit pixels", 24}, {"an unsupported format", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.cuSize(W, H, 0x3FFFFFFF);
        b.writeback(kCuId, 46, W, H, W);
        b.commit();
        ASSERT_EQ(b.peek(kDst1, W), std::vector<uint8_t>(W, 0xFF));
        b.w(kWb + 0xD8, c.between);
        b.commit();
        b.poke(kDst1, std::vector<uint8_t>(W, 0xEE));
        b.cuSize(W / 2, H, 0x3FFFFFFF);
        b.w(kWb + 0xD8, 46);
        b.commit();
        EXPECT_EQ(b.peek(kDst1, W), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
        EXPECT_EQ(b.peek(kDst, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    }
}

TEST(W39Frames, MisconfigurationShowsItsColourAndFiresItsTrace) {
    struct Case {
        const char* trace;
        std::function<void(Board&)> program;
        std::vector<uint8_t> pixel; // ABGR_8888 bytes of pixel 0, empty: nothing written
        std::vector<std::string> fields = {}; // the trace's first event, when it has fields
    } cases[] = {
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_0.DisabledLayerFetchRequest",
         [](Board& b) { b.layerAt(0, 8, 2, 2, kSrc0, 8, 0x30000000); b.writeback(kLayer0, 9, 2, 2, 8); },
         {0xFF, 0xD7, 0x00, 0xFF}},
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_0.UnsupportedInputFormat",
         [](Board& b) { b.layerAt(0, 44, 2, 2, kSrc0, 8); b.writeback(kLayer0, 9, 2, 2, 8); }, {0xFF, 0xD7, 0x00, 0xFF}},
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_1.SimpleLayerYUVConfig",
         [](Board& b) { b.layerAt(1, 46, 2, 2, kSrc0, 8); b.writeback(kLayer1, 9, 2, 2, 8); }, {0xFF, 0xD7, 0x00, 0xFF}},
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_0.TBUEnabledButDisonnected",
         [](Board& b) { b.layerAt(0, 8, 2, 2, kSrc0, 8, 0x30010001); b.writeback(kLayer0, 9, 2, 2, 8); },
         {0x11, 0x22, 0x33, 0xFF}},
        {"ArchMsg.Warning.LPU_0.LPU_0:WriteBack.InvalidInputBlockToWriteback",
         [](Board& b) { b.writeback(0x7777, 9, 2, 2, 8); }, {0x40, 0x40, 0x40, 0x40}, {"30583"}},
        // A disabled splitter's output offers no image.
        {"ArchMsg.Info.LPU_0.LPU_0:WriteBack.NullBufferInWriteback",
         [](Board& b) { b.writeback(0x2000, 9, 2, 2, 8); }, {0x80, 0x80, 0x80, 0x80}, {"8192"}},
        {"ArchMsg.Warning.LPU_0.LPU_0:WriteBack.UnsupportedWritebackFormat",
         [](Board& b) { b.layerAt(0, 8, 2, 2, kSrc0, 8); b.writeback(kLayer0, 34, 2, 2, 8); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        Board b;
        Listener l;
        l.listen(b.rig.source(c.trace));
        b.poke(kSrc0, argb({0xFF112233, 0xFF112233, 0xFF112233, 0xFF112233}));
        b.poke(kDst, {0xEE, 0xEE, 0xEE, 0xEE});
        c.program(b);
        b.commit();
        ASSERT_GE(l.events.size(), 1u);
        if (!c.fields.empty()) {
            EXPECT_EQ(l.events[0], c.fields);
        }
        EXPECT_EQ(b.peek(kDst, 4), c.pixel.empty() ? std::vector<uint8_t>(4, 0xEE) : c.pixel);
        EXPECT_EQ(b.r(kLpu + 0xA0), 0x1000u) << "done is raised";
    }
}

TEST(W39Frames, WritebackInterruptAndOneShot) {
    Board b;
    b.layerAt(0, 8, 1, 1, kSrc0, 4);
    b.writeback(kLayer0, 8, 1, 1, 4, 0x3000FF13); // one-shot
    b.w(kLpu + 0xA8, 0x1000);
    b.commit();
    EXPECT_EQ(b.r(kLpu + 0xA0), 0x1000u);
    EXPECT_EQ(b.r(kLpu + 0xAC), 0x1000u);
    EXPECT_EQ(b.r(0x10) & 0x100, 0x100u); // GLB_IRQ_STATUS: LPU 0
    b.w(kLpu + 0xA4, 0x1000);
    EXPECT_EQ(b.r(kLpu + 0xA0), 0u);
    EXPECT_EQ(b.r(kLpu + 0xAC), 0u);
    EXPECT_EQ(b.r(0x10) & 0x100, 0u);
    // A second frame without a new commit writes nothing and raises nothing.
    b.poke(kDst, {0xEE, 0xEE, 0xEE, 0xEE});
    b.rig.dpu->pipelines()[0].dou->start();
    EXPECT_EQ(b.r(kLpu + 0xA0), 0u);
    EXPECT_EQ(b.peek(kDst, 4), std::vector<uint8_t>(4, 0xEE));
    // Disabled: nothing at all.
    b.writeback(kLayer0, 8, 1, 1, 4, 0x3000FF00);
    b.commit();
    EXPECT_EQ(b.r(kLpu + 0xA0), 0u);
}

TEST(W39Frames, RegisterMasksAndResets) {
    struct Case {
        uint32_t offset, write, read;
    } cases[] = {
        {kWb + 0xD0, 0xFFFFFFFF, 0xF001FF13},    {layer(0) + 0xD0, 0xFFFFFFFF, 0xF0010F71},
        {layer(1) + 0xD0, 0xFFFFFFFF, 0xF0010F71}, {kLpu + 0xA8, 0xFFFFFFFF, 0x3C00},
        {layer(0) + 0x104, 0xFFFFFFFF, 0xFF},     {layer(0) + 0x108, 0xFFFFFFFF, 0x1FFFF},
        {kCu + 0xE8, 0xFFFFFFFF, 0xFF07},         {kCu + 0xDC, 0xFFFFFFFF, 0x3FFFFFFF},
        {kCu + 0x400 + 0xD0, 0xFFFFFFFF, 0x30113}, {kLpu + 0xC0, 0xFFFFFFFF, 1},
        {layer(0) + 0xC0, 0, 0x21},               {layer(1) + 0xC0, 0, 0x22},
        {layer(2) + 0xC0, 0, 0x21},               {layer(3) + 0xC0, 0, 0x22},
        {kCu + 0xD4, 0x7FFFFFFF, 0x1FFF1FFF},     {kWb + 0x130, 0x3FFF, 0x3FFF},
    };
    Board b;
    for (const Case& c : cases) {
        if (c.write) b.w(c.offset, c.write);
        EXPECT_EQ(b.r(c.offset), c.read) << std::hex << c.offset;
    }
    Rig fresh;
    EXPECT_EQ(fresh.read(kCu + 0xD4), 0x01E00280u);
    EXPECT_EQ(fresh.read(kWb + 0xD0), 0x3000FF00u);
    EXPECT_EQ(fresh.read(0x100C0), 0x10u); // NSAID_CONTROL from the two NSAID parameters
    EXPECT_EQ(fresh.read(kWb + 0x130), 0x1000u);
    EXPECT_EQ(fresh.read(kWb + 0x134), 0u);
    EXPECT_EQ(fresh.read(kCu + 0x400 + 0x134 + 16), 0x80u);
    EXPECT_EQ(fresh.read(kCu + 0x400 + 0xDC), 0x00680060u);
    // A simple layer has no rich registers.
    Listener ignored;
    ignored.listen(fresh.source("ArchMsg.Error.IgnoredRead"));
    EXPECT_EQ(fresh.read(layer(1) + 0xD4), 0u);
    EXPECT_EQ(fresh.read(layer(0) + 0x170), 0u);
    EXPECT_EQ(ignored.events.size(), 2u);
}

namespace {

// A device-mode slave that answers reads with zeros, records each access's attributes and
// aborts from a given address on.
class RecordingMemory {
public:
    RecordingMemory() : slave(pv::BusSlave::create("css.ram", nullptr, 0x100000, 8)) {
        device.read.bindFunction([this](pv::ReadTransaction t) { return on(t.getAddress(), t.getAttributes()); });
        device.write.bindFunction([this](pv::WriteTransaction t) { return on(t.getAddress(), t.getAttributes()); });
        slave->device.connectTo(device);
        slave->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    pv::Tx_Result on(uint64_t a, const pv::TransactionAttributes* attrs) {
        if (lines.empty() || lines.back() != (a & ~uint64_t(0xFF))) lines.push_back(a & ~uint64_t(0xFF));
        last = *attrs;
        return a >= failFrom ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    std::vector<uint64_t> lines; // 256-byte rows touched, in order
    pv::TransactionAttributes last;
    uint64_t failFrom = ~uint64_t(0);
};

} // namespace

TEST(W39Frames, LayerTransactionsCarryMemoryTypeAndNsaid) {
    struct Case {
        uint32_t control, word;
    } cases[] = {{0x30000001, 0xA33}, {0xF0000001, 0x8FF}, {0x00000001, 0xA00}, {0x40000001, 0x844}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Rig rig;
        RecordingMemory mem;
        rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(mem.slave->pvbus_s);
        rig.write(kGcuControl, 3);
        rig.write(0x100C0, 0xA5); // NSAID_CONTROL: protected 0xA, otherwise 0x5
        rig.write(layer(0) + 0xD0, c.control);
        rig.write(layer(0) + 0xD8, 8);
        rig.write(layer(0) + 0xE0, 1 << 16 | 4);
        rig.write(layer(0) + 0x100, 0x1000);
        rig.write(layer(0) + 0x108, 16);
        rig.write(kCu + 0x80, kLayer0);
        rig.write(kCu + 0xE8, 0xFF01);
        rig.write(kCu + 0xE0, 1 << 16 | 4);
        rig.write(kCval0, 1);
        ASSERT_FALSE(mem.lines.empty());
        EXPECT_EQ(mem.last.attributeWord & 0xFFF, c.word);
        EXPECT_EQ(mem.last.masterId >> 16, 0x5u); // the output unit switches to non-protected mode
        EXPECT_EQ(mem.last.extraWord & 0xFFFFFFFF, 0u); // layer 0's stage-1 stream
        // The trusted block, secure, gets the same NSAID.
        const DPU_V1::BusContext& trusted = rig.dpu->pipelines()[0].lpu->trusted().bus();
        EXPECT_EQ(trusted.nsaid, 0x5u);
        EXPECT_EQ(trusted.attributeWord & 0x800, 0u);
    }
}

TEST(W39Frames, TheTrustedBlockIsSecureAndLatchesOnlyThroughALinkedLayer) {
    constexpr uint32_t kTrustedControl = 0x100D0;
    struct Case {
        uint32_t control, word;
        bool enabled;
    } cases[] = {{0x30000001, 0x233, true}, {0xF0000000, 0x0FF, false}, {0x00000001, 0x200, true},
                 {0x40000F71, 0x044, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Board b;
        DPU_V1::LPU_Trusted& trusted = b.rig.dpu->pipelines()[0].lpu->trusted();
        auto attributes = [&] {
            const DPU_V1::BusContext& t = trusted.bus();
            return DPU_V1::displayAttributes(t.attributeWord, t.nsaid, t.s1Stream, t.s2Stream);
        };
        EXPECT_EQ(attributes().attributeWord, 0u); // secure
        EXPECT_EQ(attributes().masterId, 0xFFFFFFFFu);
        EXPECT_FALSE(trusted.trustedEnabled());

        // A commit latches the pipeline but not the trusted block; its NSAID still follows the switch.
        b.w(0x100C0, 0xA5);
        b.w(kTrustedControl, c.control);
        b.commit();
        EXPECT_FALSE(trusted.trustedEnabled());
        EXPECT_EQ(attributes().attributeWord, 0u);
        EXPECT_EQ(attributes().masterId, 0x0005FFFFu);

        // As a layer linked to the block latches it.
        trusted.latchConfig();
        EXPECT_EQ(trusted.trustedEnabled(), c.enabled);
        EXPECT_EQ(attributes().attributeWord, c.word);
        EXPECT_FALSE(attributes().isNonSecure());
        EXPECT_EQ(attributes().masterId, 0x0005FFFFu);
    }
}

TEST(W39Frames, ABusErrorEndsTheLayersReadsAndTheFrameStillEnds) {
    Rig rig;
    RecordingMemory mem;
    rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(mem.slave->pvbus_s);
    mem.failFrom = 0x10300; // line 3 of a 0x100 stride
    rig.write(kGcuControl, 3);
    rig.write(layer(0) + 0xD0, 0x30000001);
    rig.write(layer(0) + 0xD8, 8);
    rig.write(layer(0) + 0xE0, 6 << 16 | 8);
    rig.write(layer(0) + 0x100, 0x10000);
    rig.write(layer(0) + 0x108, 0x100);
    rig.write(kCu + 0x80, kLayer0);
    rig.write(kCu + 0xE8, 0xFF01);
    rig.write(kCu + 0xE0, 6 << 16 | 8);
    rig.write(kCval0, 1);
    EXPECT_EQ(mem.lines, (std::vector<uint64_t>{0x10000, 0x10100, 0x10200, 0x10300}));
    EXPECT_EQ(rig.dpu->pipelines()[0].lpu->writeBack().bus().port(), &rig.dpu->lpuMaster(0));
    // Within one frame the layer reads once: a repeated fetch makes no access.
    DPU_V1::LPU_Layer& l = rig.dpu->pipelines()[0].lpu->layer(0);
    l.resetFetch();
    mem.lines.clear();
    EXPECT_FALSE(l.fetchLayer().isOK());
    EXPECT_EQ(mem.lines.size(), 4u);
    EXPECT_TRUE(l.fetchLayer().isOK()) << "a repeated fetch answers OK";
    EXPECT_EQ(mem.lines.size(), 4u);
    EXPECT_EQ(rig.dpu->pipelines()[0].dou->framesShown(), 1u);
}

// The writeback's writes carry its own bus context: the memory type of LW_CONTROL, the NSAID
// of the trusted block's non-protected field, its own stage-1 stream and the non-protected
// stage-2 stream; they go through the TBU port only when it is asked for and connected, and the
// first refused write ends the frame's writes, the second plane's included, done still raised.
TEST(W39Frames, WritebackWritesCarryItsOwnContextAndStopAtTheFirstRefusal) {
    struct Case {
        const char* what;
        uint32_t control, format;
        bool tbuConnected;
        uint64_t failFrom;
        uint32_t word;                // attribute word, low 12 bits
        bool viaTbu;
        std::vector<uint64_t> lines;  // rows written, in order
    } cases[] = {
        {"memory type 3", 0x3000FF01, 16, false, ~uint64_t(0), 0xA33, false, {kDst, kDst + 0x100, kDst + 0x200}},
        {"memory type 5", 0x5000FF01, 16, false, ~uint64_t(0), 0x855, false, {kDst, kDst + 0x100, kDst + 0x200}},
        {"memory type 0", 0x0000FF01, 16, false, ~uint64_t(0), 0xA00, false, {kDst, kDst + 0x100, kDst + 0x200}},
        {"two planes", 0x3000FF01, 46, false, ~uint64_t(0), 0xA33, false,
         {kDst, kDst + 0x100, kDst + 0x200, kDst1, kDst1 + 0x100}},
        {"two planes, line 1 refused", 0x3000FF01, 46, false, kDst + 0x100, 0xA33, false, {kDst, kDst + 0x100}},
        {"the TBU asked for, not connected", 0x3001FF01, 16, false, ~uint64_t(0), 0xA33, false,
         {kDst, kDst + 0x100, kDst + 0x200}},
        {"the TBU asked for and connected", 0x3001FF01, 16, true, ~uint64_t(0), 0xA33, true,
         {kDst, kDst + 0x100, kDst + 0x200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(mfw::Params{{"lpu0_wr_s1_sid", "0x77"}, {"lpu0_nprot_s2_sid", "0x21"}});
        RecordingMemory axi, tbu;
        rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(axi.slave->pvbus_s);
        rig.component->findPort("pvbus_tbu_m[0]").connectTo(tbu.slave->pvbus_s);
        axi.failFrom = tbu.failFrom = c.failFrom;
        Listener disconnected;
        disconnected.listen(rig.source("ArchMsg.Warning.LPU_0.LPU_0:WriteBack.TBUEnabledButDisonnected"));
        if (c.tbuConnected) rig.write(kGcuControl, 1); // TBU_CONNECT, back to INACTIVE
        rig.write(kGcuControl, 3);
        rig.write(0x100C0, 0xA5); // NSAID_CONTROL: protected 0xA, otherwise 0x5
        rig.write(kCu + 0xD4, 3 << 16 | 4);
        rig.write(kWb + 0x80, kCuId);
        rig.write(kWb + 0xD0, c.control);
        rig.write(kWb + 0xD8, c.format);
        rig.write(kWb + 0xE0, 3 << 16 | 4);
        rig.write(kWb + 0x100, uint32_t(kDst));
        rig.write(kWb + 0x108, 0x100);
        rig.write(kWb + 0x110, uint32_t(kDst1));
        rig.write(kWb + 0x118, 0x100);
        rig.write(kCval0, 1);
        RecordingMemory& used = c.viaTbu ? tbu : axi;
        EXPECT_TRUE((c.viaTbu ? axi : tbu).lines.empty());
        // Each write-out of the commit writes the same rows.
        ASSERT_FALSE(used.lines.empty());
        ASSERT_EQ(used.lines.size() % c.lines.size(), 0u);
        for (std::size_t i = 0; i < used.lines.size(); ++i)
            EXPECT_EQ(used.lines[i], c.lines[i % c.lines.size()]) << i;
        EXPECT_EQ(used.last.attributeWord & 0xFFF, c.word);
        EXPECT_EQ(used.last.masterId, 0x5FFFFu);
        EXPECT_EQ(used.last.extraWord & 0xFFFFFFFF, 0x77u);
        EXPECT_EQ(used.last.userFlags, 0x21u);
        EXPECT_EQ(disconnected.events.size(), c.control & 0x10000 && !c.tbuConnected ? 1u : 0u);
        EXPECT_EQ(rig.read(kLpu + 0xA0), 0x1000u) << "done is raised";
    }
}

TEST(W39Frames, ScalerSamplesByPhase) {
    constexpr uint32_t kSc0 = 0x1200, kSc1 = 0x1400;
    struct Case {
        const char* what;
        uint32_t scaler, control, outW, outH, hInit, hDelta, vDelta, inputId;
        std::vector<int> cols, rows; // source column and row of each output column and row; -1: not written
        uint32_t red = 0;           // 1: the whole output is solid red
    } cases[] = {
        {"one to one", kSc0, 0x01, 4, 2, 0, 0x10000, 0x10000, kLayer0, {0, 1, 2, 3}, {0, 1}},
        {"x2", kSc0, 0x01, 8, 4, 0, 0x8000, 0x8000, kLayer0, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1}},
        {"x1/2", kSc0, 0x01, 2, 1, 0, 0x20000, 0x20000, kLayer0, {0, 2}, {0}},
        {"initial phase 1.5, clamped at the edge", kSc0, 0x01, 4, 2, 0x18000, 0x10000, 0x10000, kLayer0,
         {1, 2, 3, 3}, {0, 1}},
        {"edge trim on scaler 0 hides the last column", kSc0, 0x101, 4, 2, 0, 0x10000, 0x10000, kLayer0,
         {0, 1, 2, -1}, {0, 1}},
        {"edge trim on scaler 1 hides the first column", kSc1, 0x101, 4, 2, 0, 0x10000, 0x10000, kLayer0,
         {1, 2, 3, -1}, {0, 1}},
        {"disabled shows red", kSc0, 0x00, 4, 2, 0, 0x10000, 0x10000, kLayer0, {}, {0, 1}, 1},
        {"no input block shows red", kSc0, 0x01, 4, 2, 0, 0x10000, 0x10000, 0x7777, {}, {0, 1}, 1},
    };
    const uint32_t W = 4, H = 2;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | (0x10 * (i + 1)) << 16 | (0x11 * i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.poke(kSrc0, argb(px));
        b.layerAt(0, 8, W, H, kSrc0, W * 4);
        b.w(c.scaler + 0x80, c.inputId);
        b.w(c.scaler + 0xD0, c.control);
        b.w(c.scaler + 0xE0, H << 16 | W);
        b.w(c.scaler + 0xE4, c.outH << 16 | c.outW);
        b.w(c.scaler + 0xF0, c.hInit);
        b.w(c.scaler + 0xF4, c.hDelta);
        b.w(c.scaler + 0xFC, c.vDelta);
        b.writeback(c.scaler == kSc0 ? 0x2100 : 0x2110, 8, c.outW, c.outH, c.outW * 4);
        b.commit();
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < c.outH; ++y)
            for (uint32_t x = 0; x < c.outW; ++x) {
                if (c.red) {
                    want.insert(want.end(), {0x00, 0x00, 0xFF, 0xFF});
                } else if (c.cols[x] < 0) {
                    want.insert(want.end(), {0, 0, 0, 0});
                } else {
                    const uint32_t p = px[c.rows[y] * W + c.cols[x]];
                    want.insert(want.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), 0xFF});
                }
            }
        EXPECT_EQ(b.peek(kDst, want.size()), want);
    }
}

TEST(W39Frames, ADisabledScalerWarnsOfEveryFetchRequest) {
    // The composition unit and the writeback both pull the disabled scaler (edge trim set, so it
    // still scales) in a frame: every request warns, each frame scales once, and the size
    // warning counts the scales.
    Board b;
    Listener requests, scales;
    requests.listen(b.rig.source("ArchMsg.Warning.CU_0.Scaler_0.DisabledScalerFetchRequest"));
    scales.listen(b.rig.source("ArchMsg.Warning.CU_0.Scaler_0.WrongBufferSizeToScaler"));
    b.poke(kSrc0, argb({0xFF102030, 0xFF405060}));
    b.layerAt(0, 8, 2, 1, kSrc0, 8);
    b.w(0x1280, kLayer0);
    b.w(0x12D0, 0x100); // disabled, edge trim
    b.w(0x12E0, 1 << 16 | 3);
    b.w(0x12E4, 1 << 16 | 2);
    b.w(0x12F4, 0x10000);
    b.cuSize(2, 1);
    b.input(0, 0x2100, 2, 1);
    b.writeback(0x2100, 8, 2, 1, 8);
    b.commit();
    ASSERT_GE(scales.events.size(), 1u);
    EXPECT_GT(requests.events.size(), scales.events.size()) << "the second request of a frame warns too";
}

TEST(W39Frames, ADisabledLayerWarnsOfEveryFetchRequest) {
    // Composition unit inputs 0 and 1 both name the disabled layer: the one frame of the commit
    // requests it twice, and each request warns.
    Board b;
    Listener requests;
    requests.listen(b.rig.source("ArchMsg.Warning.LPU_0.LPU_0:Layer_0.DisabledLayerFetchRequest"));
    b.layerAt(0, 8, 2, 1, kSrc0, 8, 0x30000000);
    b.cuSize(2, 1);
    b.input(0, kLayer0, 2, 1);
    b.input(1, kLayer0, 2, 1);
    b.commit();
    EXPECT_EQ(requests.events.size(), 2u);
}

// A request turned away (a disabled layer, a scaler or merger blocked by an invalid split)
// leaves the frame unfetched: a commit that enables the block before the frame ends gets its
// one fetch of the frame, which the writeback then shows.
TEST(W39Frames, AFetchTurnedAwayLeavesTheFrameToTheNextEnablingCommit) {
    constexpr uint32_t kSc0 = 0x1200, kSc1 = 0x1400, kMg = 0x1600, kScaler0 = 0x2100, kMerger = 0x2200;
    const std::vector<uint32_t> px = {0xFF102030, 0xFF405060};
    struct Case {
        const char* what;
        uint32_t source;
        std::function<void(Board&)> turnAway, allow;
        bool merged = false;
    } cases[] = {
        {"disabled layer", kLayer0, [](Board& b) { b.w(layer(0) + 0xD0, 0x30000000); },
         [](Board& b) { b.w(layer(0) + 0xD0, 0x30000001); }},
        {"blocked scaler", kScaler0,
         [](Board& b) {
             b.w(kSc0 + 0x80, kLayer0);
             b.w(kSc0 + 0xE0, 1 << 16 | 2);
             b.w(kSc0 + 0xE4, 1 << 16 | 2);
             b.w(kSc0 + 0xF4, 0x10000);
             b.w(kSc0 + 0xFC, 0x10000);
             b.w(kSc0 + 0xD0, 3); // layer split with the merger off: invalid
         },
         [](Board& b) { b.w(kSc0 + 0xD0, 1); }},
        {"blocked merger", kMerger,
         [=](Board& b) {
             for (uint32_t sc : {kSc0, kSc1}) {
                 b.w(sc + 0x80, kLayer0);
                 b.w(sc + 0xE0, 1 << 16 | 2);
                 b.w(sc + 0xE4, 1 << 16 | 2);
                 b.w(sc + 0xF4, 0x10000);
                 b.w(sc + 0xFC, 0x10000);
             }
             b.w(kMg + 0x80, kScaler0);
             b.w(kMg + 0x84, kScaler0 + 0x10);
             b.w(kMg + 0xD0, 1);
             b.w(kMg + 0xD4, 1 << 16 | 4);
             b.w(kSc0 + 0xD0, 3);
             b.w(kSc1 + 0xD0, 1); // one layer-split scaler of two: invalid
         },
         [](Board& b) { b.w(kSc1 + 0xD0, 3); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.poke(kSrc0, argb(px));
        b.layerAt(0, 8, 2, 1, kSrc0, 8);
        c.turnAway(b);
        const uint32_t W = c.merged ? 4 : 2;
        std::vector<uint8_t> want = argb(px);
        if (c.merged) want = argb({px[0], px[1], px[0], px[1]});
        b.writeback(c.source, 8, W, 1, W * 4);
        b.commit();
        DPU_V1::DisplayPipeline& pipeline = b.rig.dpu->pipelines()[0];
        pipeline.resetFetch();
        pipeline.writeBack();
        ASSERT_NE(b.peek(kDst, want.size()), want);
        c.allow(b);
        pipeline.latchConfig();
        b.poke(kDst, std::vector<uint8_t>(want.size(), 0xEE));
        pipeline.writeBack();
        EXPECT_EQ(b.peek(kDst, want.size()), want);
    }
}

TEST(W39Frames, ScalerWarnsOfAnotherSizeAndSamplesWithinTheSource) {
    Board b;
    Listener l;
    l.listen(b.rig.source("ArchMsg.Warning.CU_0.Scaler_0.WrongBufferSizeToScaler"));
    b.poke(kSrc0, argb({0xFF102030, 0xFF405060}));
    b.layerAt(0, 8, 2, 1, kSrc0, 8);
    b.w(0x1280, kLayer0);
    b.w(0x12D0, 1);
    b.w(0x12E0, 1 << 16 | 4); // expects 4 x 1
    b.w(0x12E4, 1 << 16 | 4);
    b.w(0x12F4, 0x10000);
    b.writeback(0x2100, 8, 4, 1, 16);
    b.commit();
    // Once per scale: each frame of the commit scales once.
    ASSERT_GE(l.events.size(), 1u);
    for (const auto& e : l.events) EXPECT_EQ(e, (std::vector<std::string>{"4", "1", "2", "1"}));
    EXPECT_EQ(b.peek(kDst, 16), argb({0xFF102030, 0xFF405060, 0xFF405060, 0xFF405060}));
}

TEST(W39Frames, LineSplitOf640WithOverlap8MergesBackToTheSource) {
    // Layer 0 (640 x 2) -> splitter -> scalers 0 and 1 (one to one, cropping the overlap) ->
    // merger -> writeback.
    constexpr uint32_t kSp = 0x1000, kSc0 = 0x1200, kSc1 = 0x1400, kMg = 0x1600;
    const uint32_t W = 640, H = 2, v = 8, half = W / 2 + v;
    Board b;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | ((i * 0x010307) & 0xFFFFFF));
    b.poke(kSrc0, argb(px));
    b.layerAt(0, 8, W, H, kSrc0, W * 4);
    b.w(kSp + 0x80, kLayer0);
    b.w(kSp + 0xD0, 1);
    b.w(kSp + 0xD4, H << 16 | W);
    b.w(kSp + 0xD8, v);
    const uint32_t sc[2] = {kSc0, kSc1}, part[2] = {0x2000, 0x2001};
    for (int s = 0; s < 2; ++s) {
        b.w(sc[s] + 0x80, part[s]);
        b.w(sc[s] + 0xD0, 0x11);
        b.w(sc[s] + 0xE0, H << 16 | half);
        b.w(sc[s] + 0xE4, H << 16 | half);
        // Crop the overlap at the inner edge; the right scaler's phase starts past it.
        b.w(sc[s] + 0xE8, s == 0 ? v << 16 : v);
        b.w(sc[s] + 0xF0, s == 0 ? 0 : v << 16);
        b.w(sc[s] + 0xF4, 0x10000);
        b.w(sc[s] + 0xFC, 0x10000);
    }
    b.w(kMg + 0x80, 0x2100);
    b.w(kMg + 0x84, 0x2110);
    b.w(kMg + 0xD0, 1);
    b.w(kMg + 0xD4, H << 16 | W);
    b.writeback(0x2200, 8, W, H, W * 4);
    b.commit();
    const std::vector<uint8_t> got = b.peek(kDst, W * H * 4), want = argb(px);
    const auto miss = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_EQ(miss.first - got.begin(), got.end() - got.begin()) << "first differing byte";
}

TEST(W39Frames, SplitScenarios) {
    constexpr uint32_t kSp = 0x1000, kSc0 = 0x1200, kSc1 = 0x1400, kMg = 0x1600;
    struct Case {
        bool sp, mg, ls0, ls1;
        bool valid;
        uint32_t mode;
        std::vector<std::string> fields; // SP, LSE, LSD, MG when invalid
    } cases[] = {
        {false, false, false, false, true, 0, {}},
        {false, false, true, false, false, 0, {"0", "0", "0", "0"}},
        {true, false, false, false, false, 0, {"1", "0", "1", "0"}},
        {true, true, false, false, true, 1, {}},
        {true, true, true, true, false, 1, {"1", "1", "0", "1"}},
        {false, true, true, true, true, 2, {}},
        {false, true, true, false, false, 0, {"0", "0", "0", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sp) + std::to_string(c.mg) + std::to_string(c.ls0) + std::to_string(c.ls1));
        Board b;
        Listener l;
        l.listen(b.rig.source("ArchMsg.Warning.CU_0.InvalidSplitScenario"));
        b.w(kSp + 0xD0, c.sp);
        b.w(kMg + 0xD0, c.mg);
        b.w(kSc0 + 0xD0, 1 | (c.ls0 ? 2 : 0));
        b.w(kSc1 + 0xD0, 1 | (c.ls1 ? 2 : 0));
        b.commit();
        DPU_V1::CU& cu = *b.rig.dpu->pipelines()[0].cu;
        EXPECT_EQ(cu.splitMode(), c.mode);
        EXPECT_EQ(cu.scaler(0).getLayer() == nullptr, !c.valid);
        if (c.valid) {
            EXPECT_TRUE(l.events.empty());
        } else {
            ASSERT_FALSE(l.events.empty());
            EXPECT_EQ(l.events[0], c.fields);
        }
    }
}

// A splitter or merger input naming no block fires its block's own source with the identifier
// (and, for the merger, the input's number).
TEST(W39Frames, SplitterAndMergerInputsNamingNoBlockAreTraced) {
    constexpr uint32_t kSp = 0x1000, kMg = 0x1600;
    Board b;
    Listener sp, mg;
    sp.listen(b.rig.source("ArchMsg.Warning.CU_0.Splitter.InvalidInputBlockToSplitter"));
    mg.listen(b.rig.source("ArchMsg.Warning.CU_0.Merger.InvalidInputBlockToMerger"));
    b.w(kSp + 0x80, 0x7777);
    b.w(kSp + 0xD0, 1);
    b.w(kSp + 0xD4, 2 << 16 | 4);
    b.w(kMg + 0x80, 0x7778);
    b.w(kMg + 0x84, 0x7779);
    b.w(kMg + 0xD0, 1);
    b.w(kMg + 0xD4, 2 << 16 | 4);
    b.commit();
    ASSERT_FALSE(sp.events.empty());
    EXPECT_EQ(sp.events[0], (std::vector<std::string>{std::to_string(0x7777)}));
    ASSERT_GE(mg.events.size(), 2u);
    EXPECT_EQ(mg.events[0], (std::vector<std::string>{"0", std::to_string(0x7778)}));
    EXPECT_EQ(mg.events[1], (std::vector<std::string>{"1", std::to_string(0x7779)}));
}

// A block may name its own output as its input: that names a block, so nothing is replaced by a
// solid colour or warned about, and the block reads what its output holds.
TEST(W39Frames, ABlockNamingItsOwnOutputReadsIt) {
    constexpr uint32_t kSp = 0x1000, kSc0 = 0x1200, kSc1 = 0x1400, kMg = 0x1600;
    struct Case {
        const char* what;
        const char* trace; // the block's missing-input source: never fires
        std::function<void(Board&)> program;
        uint32_t block;             // written back, 1 x 2 or 2 x 1 ARGB_8888
        std::vector<uint32_t> want; // its pixels
    } cases[] = {
        {"a scaler", "ArchMsg.Warning.CU_0.Scaler_0.InvalidInputBlockToScaler",
         [](Board& b) {
             b.w(kSc0 + 0x80, 0x2100);
             b.w(kSc0 + 0xD0, 1);
             b.w(kSc0 + 0xE0, 1 << 16 | 2);
             b.w(kSc0 + 0xE4, 1 << 16 | 2);
             b.w(kSc0 + 0xF4, 0x10000);
         },
         0x2100, {0xFF000000, 0xFF000000}},
        {"the merger's left input", "ArchMsg.Warning.CU_0.Merger.InvalidInputBlockToMerger",
         [](Board& b) {
             b.w(kSc0 + 0xD0, 2), b.w(kSc1 + 0xD0, 2); // a layer split
             b.w(kMg + 0x80, 0x2200);
             b.w(kMg + 0x84, kLayer0);
             b.w(kMg + 0xD0, 1);
             b.w(kMg + 0xD4, 1 << 16 | 2);
         },
         0x2200, {0xFF000000, 0xFF112233}},
        {"the splitter, its left part", "ArchMsg.Warning.CU_0.Splitter.InvalidInputBlockToSplitter",
         [](Board& b) {
             b.w(kSp + 0x80, 0x2000);
             b.w(kSp + 0xD0, 1);
             b.w(kSp + 0xD4, 1 << 16 | 4);
             b.w(kMg + 0xD0, 1); // a line split
         },
         0x2000, {0xFF000000, 0xFF000000}},
        {"the composition unit, its top row into its bottom row", nullptr,
         [](Board& b) {
             b.cuSize(1, 2);
             b.input(1, kCuId, 1, 1, 0, 1);
         },
         kCuId, {0xFF112233, 0xFF112233}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        Listener l;
        if (c.trace) l.listen(b.rig.source(c.trace));
        b.poke(kSrc0, argb({0xFF112233, 0xFF445566}));
        b.layerAt(0, 8, 1, 2, kSrc0, 4);
        b.input(0, kLayer0, 1, 2);
        c.program(b);
        const bool wide = c.block != kCuId;
        b.writeback(c.block, 8, wide ? 2 : 1, wide ? 1 : 2, wide ? 8 : 4);
        b.commit();
        EXPECT_TRUE(l.events.empty());
        EXPECT_EQ(b.peek(kDst, 8), argb(c.want));
    }
}

namespace {

// A 32 x 16 ABGR_8888 picture and its OLZC encoding by the display's own frame encoder.
struct CompressedPicture {
    static constexpr uint32_t W = 32, H = 16;
    std::vector<uint8_t> plain, packed;
    CompressedPicture() {
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                plain.insert(plain.end(), {uint8_t(x * 7 + y), uint8_t(y * 13), uint8_t(x ^ (y << 3)), 0xFF});
        olzc_frame_info fi{};
        if (!DPU_V1::setupOlzcEncodeLayout(fi, W, H, 9, 0)) throw std::runtime_error("no layout");
        packed.assign(DPU_V1::maxOlzcFrameSize(fi), 0);
        const uint64_t used = DPU_V1::encodeOlzcFrame(fi, packed.data(), packed.size(), {plain.data(), plain.size(), 9}, 0);
        packed.resize(used);
    }
    // ABGR pixel (x, y) of the plain picture.
    std::vector<uint8_t> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &plain[(y * W + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

} // namespace

TEST(W39Frames, CompressedLayersDecodeToTheirPlainTwin) {
    const CompressedPicture pic;
    const uint32_t W = pic.W, H = pic.H;
    struct Case {
        const char* what;
        uint32_t control, hcrop;
        uint32_t outW, outH;
        std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> source; // output (x, y) -> source
    } cases[] = {
        {"as is", 0x30000001, 0, W, H, [](uint32_t x, uint32_t y) { return std::make_pair(x, y); }},
        {"90 degrees counter-clockwise", 0x30000101, 0, H, W,
         [=](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - y, x); }},
        {"180 degrees", 0x30000201, 0, W, H,
         [=](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
        {"left crop 2", 0x30000001, 2, W - 2, H, [](uint32_t x, uint32_t y) { return std::make_pair(x + 2, y); }},
        {"flipped, left crop 2 loses the right columns", 0x30000401, 2, W - 2, H,
         [=](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.poke(kSrc0, pic.packed);
        b.layerAt(0, 9, W, H, kSrc0, 0, c.control);
        b.w(layer(0) + 0x160, 1);
        b.w(layer(0) + 0x164, c.hcrop);
        b.writeback(kLayer0, 9, c.outW, c.outH, c.outW * 4);
        b.commit();
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < c.outH; ++y)
            for (uint32_t x = 0; x < c.outW; ++x) {
                const auto s = c.source(x, y);
                const std::vector<uint8_t> p = pic.at(s.first, s.second);
                want.insert(want.end(), p.begin(), p.end());
            }
        const std::vector<uint8_t> got = b.peek(kDst, want.size());
        const auto miss = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_EQ(miss.first - got.begin(), got.end() - got.begin()) << "first differing byte";
        EXPECT_EQ(b.r(kLpu + 0xA0) & 0x800, 0u);
    }
}

// A solid superblock's header records no payload position, so a frame that begins with one still
// reads every later payload; a tiled frame's fixed slots fill whole tiles, past the slot count of
// its superblocks.
TEST(W39Frames, CompressedFramesAreReadWholeWhateverTheirFirstSuperblock) {
    const uint32_t W = 48, H = 16;
    struct Case {
        const char* what;
        uint8_t tiled;
        bool solidFirst;
    } cases[] = {{"packed, solid first", 0, true}, {"tiled, solid first", 1, true}, {"tiled", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> plain;
        std::mt19937 rng(7);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                if (x < 16 && c.solidFirst) plain.insert(plain.end(), {10, 20, 30, 0xFF});
                else plain.insert(plain.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0xFF});
            }
        olzc_frame_info fi{};
        ASSERT_TRUE(DPU_V1::setupOlzcEncodeLayout(fi, W, H, 9, c.tiled));
        std::vector<uint8_t> packed(DPU_V1::maxOlzcFrameSize(fi));
        packed.resize(DPU_V1::encodeOlzcFrame(fi, packed.data(), packed.size(), {plain.data(), plain.size(), 9}, 0));
        Board b;
        b.poke(kSrc0, packed);
        b.layerAt(0, 9, W, H, kSrc0, 0);
        b.w(layer(0) + 0x160, c.tiled ? 0x11 : 0x1);
        b.writeback(kLayer0, 9, W, H, W * 4);
        b.commit();
        EXPECT_EQ(b.peek(kDst, plain.size()), plain);
        EXPECT_EQ(b.r(kLpu + 0xA0), 0x1000u); // writeback done, no decode error
    }
}

// Crop margins that reach the frame size empty that dimension only: a compressed 16 x 16 layer
// with left 6 and right 10 shows the scaler a view 0 wide and 16 - 2 - 3 high, which it warns of.
TEST(W39Frames, CropMarginsThatReachTheFrameEmptyOnlyTheirDimension) {
    constexpr uint32_t W = 16, H = 16;
    std::vector<uint8_t> plain(W * H * 4, 0x40);
    olzc_frame_info fi{};
    ASSERT_TRUE(DPU_V1::setupOlzcEncodeLayout(fi, W, H, 9, 0));
    std::vector<uint8_t> packed(DPU_V1::maxOlzcFrameSize(fi));
    packed.resize(DPU_V1::encodeOlzcFrame(fi, packed.data(), packed.size(), {plain.data(), plain.size(), 9}, 0));
    struct Case {
        const char* what;
        uint32_t hcrop, vcrop;
        std::vector<std::string> fields; // expected in, got
    } cases[] = {{"left and right reach the width", 10 << 16 | 6, 3 << 16 | 2, {"16", "16", "0", "11"}},
                 {"top and bottom reach the height", 1 << 16 | 2, 9 << 16 | 7, {"16", "16", "13", "0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        Listener l;
        l.listen(b.rig.source("ArchMsg.Warning.CU_0.Scaler_0.WrongBufferSizeToScaler"));
        b.poke(kSrc0, packed);
        b.layerAt(0, 9, W, H, kSrc0, 0);
        b.w(layer(0) + 0x160, 1);
        b.w(layer(0) + 0x164, c.hcrop);
        b.w(layer(0) + 0x168, c.vcrop);
        b.w(0x1280, kLayer0);
        b.w(0x12D0, 1);
        b.w(0x12E0, H << 16 | W);
        b.w(0x12E4, H << 16 | W);
        b.w(0x12F4, 0x10000);
        b.w(0x12FC, 0x10000);
        b.writeback(0x2100, 9, W, H, W * 4);
        b.commit();
        ASSERT_FALSE(l.events.empty());
        EXPECT_EQ(l.events[0], c.fields);
    }
}

// Wrecked headers that name more than the largest frame: only the headers are read.
TEST(W39Frames, DamagedCompressedInputRaisesTheDecodeError) {
    const CompressedPicture pic;
    Board b;
    std::vector<uint8_t> bad = pic.packed;
    for (std::size_t i = 0; i < 16 * 2; ++i) bad[i] = 0xFF; // two wrecked headers
    b.poke(kSrc0, bad);
    b.layerAt(2, 9, pic.W, pic.H, kSrc0, 0);
    b.w(layer(2) + 0x160, 1);
    b.writeback(0x1020, 9, pic.W, pic.H, pic.W * 4);
    b.commit();
    EXPECT_EQ(b.r(kLpu + 0xA0) & 0x800, 0x800u);
    EXPECT_EQ(b.r(kLpu + 0xB0), 0x40000u); // layer 2
    EXPECT_EQ(b.r(kLpu + 0xAC), 0u);       // masked
}

// The layer's codec flags nothing: a superblock whose payload is damaged, or a frame read with
// the YUV transform it was not encoded with, decodes on to the last superblock with no decode
// error. Superblock 0's payload is wrecked in the first case, so superblock 1 shows its plain
// twin; in the second each superblock shows what the codec decodes it to on its own.
TEST(W39Frames, DamagedOrMisreadCompressedInputDecodesEverySuperblockWithoutAnError) {
    const CompressedPicture pic;
    const DPU_V1::OlzcSuperblockDesc plainDesc{dplib::pixfmt_t(9), 0, 0, 0}, yuvDesc{dplib::pixfmt_t(9), 0, 1, 0};
    uint32_t first0 = 0, first1 = 0;
    const uint32_t payload0 = DPU_V1::olzcWindowPayload(plainDesc, pic.packed.data(), &first0, false);
    DPU_V1::olzcWindowPayload(plainDesc, pic.packed.data() + 16, &first1, false);
    ASSERT_GT(payload0, 0u);
    ASSERT_EQ(first0 + payload0, first1);
    struct Case {
        const char* what;
        bool wreckFirstPayload;
        uint32_t adControl;
    } cases[] = {{"superblock 0's payload wrecked", true, 1}, {"read with the YUV transform", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = pic.packed;
        if (c.wreckFirstPayload) std::fill(frame.begin() + first0, frame.begin() + first1, 0xFF);
        Board b;
        b.poke(kSrc0, frame);
        b.layerAt(0, 9, pic.W, pic.H, kSrc0, 0);
        b.w(layer(0) + 0x160, c.adControl);
        b.writeback(kLayer0, 9, pic.W, pic.H, pic.W * 4);
        b.commit();
        EXPECT_EQ(b.r(kLpu + 0xA0), 0x1000u) << "writeback done, no decode error";
        EXPECT_EQ(b.r(kLpu + 0xB0), 0u);
        const std::vector<uint8_t> got = b.peek(kDst, pic.plain.size());
        if (c.wreckFirstPayload) {
            for (uint32_t y = 0; y < pic.H; ++y)
                for (uint32_t x = 16; x < pic.W; ++x)
                    ASSERT_EQ(std::vector<uint8_t>(&got[(y * pic.W + x) * 4], &got[(y * pic.W + x) * 4 + 4]),
                              pic.at(x, y))
                        << x << "," << y;
            continue;
        }
        for (uint32_t sb = 0; sb < 2; ++sb) {
            static uint32_t samples[4][OLZC_SB_SAMPLES];
            const uint32_t first = sb ? first1 : first0;
            DPU_V1::decodeOlzcWindow(yuvDesc, frame.data() + 16 * sb, frame.data() + first, frame.size() - first,
                                     samples, false);
            // Out-of-range values reach the layer as they are and are widened like any other.
            auto byte = [](uint32_t v) { return uint8_t(DPU_V1::expandBits(v, 8, 16) >> 8); };
            for (uint32_t i = 0; i < OLZC_SB_SAMPLES; ++i) {
                const uint32_t x = sb * 16 + i % 16, y = i / 16;
                const uint8_t* p = &got[(y * pic.W + x) * 4];
                ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{byte(samples[0][i]), byte(samples[1][i]),
                                                                                 byte(samples[2][i]), byte(samples[3][i])}))
                    << x << "," << y;
            }
        }
    }
}

// The next frame of a compressed layer whose read the bus refuses decodes the bytes its buffer
// still holds: refused from the first byte (over memory since cleared) or only at the body's
// end, the writeback gets the last picture again and no decode error is raised.
TEST(W39Frames, ARefusedCompressedReadDecodesWhatTheBufferHeld) {
    const CompressedPicture pic;
    struct Case {
        const char* what;
        uint64_t refusedFrom; // offset in the compressed frame
        bool cleared;         // the memory holds zeros in the failed frame
    } cases[] = {{"every byte", 0, true}, {"the body's last 8 bytes", pic.packed.size() - 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.poke(kSrc0, pic.packed);
        b.layerAt(0, 9, pic.W, pic.H, kSrc0, 0);
        b.w(layer(0) + 0x160, 1);
        b.writeback(kLayer0, 9, pic.W, pic.H, pic.W * 4);
        b.commit();
        ASSERT_EQ(b.peek(kDst, pic.plain.size()), pic.plain);
        b.poke(kDst, std::vector<uint8_t>(pic.plain.size(), 0xEE));
        if (c.cleared) b.poke(kSrc0, std::vector<uint8_t>(pic.packed.size(), 0));
        b.ram->setAccess(kSrc0 + c.refusedFrom, kSrc0 + 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        DPU_V1::DisplayPipeline& pipeline = b.rig.dpu->pipelines()[0];
        pipeline.resetFetch();
        pipeline.writeBack();
        EXPECT_EQ(b.peek(kDst, pic.plain.size()), pic.plain);
        EXPECT_EQ(b.r(kLpu + 0xA0) & 0x800, 0u) << "no decode error";
    }
}

TEST(W39Frames, TheComposedFrameReachesTheLcd) {
    Board b;
    vp_testing::LcdSink sink(6, 4);
    b.rig.component->findPort("display[0]").connectTo(sink.port);
    b.poke(kSrc0, argb(std::vector<uint32_t>(4, 0xFF3366CC)));
    b.layerAt(0, 8, 2, 2, kSrc0, 8);
    b.cuSize(6, 4, 0x100u << 20); // red 0x100 of 0x3FF: 0x40 in 8 bits
    b.input(0, kLayer0, 2, 2, 3, 1);
    b.w(0x1EE0, 4 << 16 | 6); // BS_ACTIVESIZE: the output's picture is the window's 6 x 4
    b.commit();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool in = x >= 3 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(sink.pixel(x, y), in ? 0x3366CCu : 0x400000u) << x << "," << y;
        }
}

TEST(W39Frames, TheFirstInputBlendsOverTheBackground) {
    struct Case {
        uint32_t control, pixelAlpha;
    } cases[] = {{0xFF01, 0x80}, {0x8001, 0xFF}, {0xFF01, 0x00}, {0x4003, 0x10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Board b;
        const uint32_t px = c.pixelAlpha << 24 | 0xE0A020;
        b.poke(kSrc0, argb(std::vector<uint32_t>(4, px)));
        b.layerAt(0, 8, 2, 2, kSrc0, 8);
        b.cuSize(3, 2, 0x100u << 20 | 0x3FFu << 10 | 0x80); // background R 0x4000, G 0xFFC0, B 0x2000
        b.input(0, kLayer0, 2, 2, 1, 0, c.control);
        b.writeback(kCuId, 9, 3, 2, 12);
        b.commit();
        const uint32_t a = c.control >> 8, p = c.pixelAlpha;
        const uint32_t e = (c.control & 2) ? a : (p == 255 || a == 255) ? std::min(p, a) : (p * a) >> 8;
        const uint32_t wf = weight(e), wb = weight(255 - e);
        const Rgb bg{0x4000, 0xFFC0, 0x2000};
        const std::vector<uint8_t> got = b.peek(kDst, 24);
        for (uint32_t y = 0; y < 2; ++y) {
            EXPECT_EQ(got[y * 12 + 0], bg.r >> 8);
            EXPECT_EQ(got[y * 12 + 1], bg.g >> 8);
            for (uint32_t x = 1; x < 3; ++x) {
                const std::size_t at = y * 12 + x * 4;
                EXPECT_EQ(got[at], blendChannel(0xE0 * 257, bg.r, wf, wb) >> 8) << x;
                EXPECT_EQ(got[at + 1], blendChannel(0xA0 * 257, bg.g, wf, wb) >> 8) << x;
                EXPECT_EQ(got[at + 2], blendChannel(0x20 * 257, bg.b, wf, wb) >> 8) << x;
            }
        }
    }
}

// Pixel alphas that change along a line, opaque next to translucent in either order, over the
// background (the first input) and over an earlier input: each pixel of the line comes out as
// it does composed alone. Opaque runs of eight and more, each broken by one translucent pixel,
// and an even width that the layer unpacks in place.
TEST(W39Frames, PixelAlphasThatChangeAlongALine) {
    std::vector<uint32_t> alphas = {0xFF, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x40, 0xFF};
    for (uint32_t run : {9u, 16u, 7u}) {
        alphas.insert(alphas.end(), run, 0xFF);
        alphas.push_back(run == 9 ? 0x80 : run == 16 ? 0x00 : 0xFE);
    }
    const uint32_t W = uint32_t(alphas.size());
    std::vector<uint32_t> line;
    for (uint32_t i = 0; i < W; ++i) line.push_back(alphas[i] << 24 | (0x102030u + i * 0x0B0507u));
    for (bool overInput : {false, true}) {
        SCOPED_TRACE(overInput ? "over an earlier input" : "over the background");
        Board b;
        b.poke(kSrc0, argb(line));
        b.poke(kSrc1, argb(std::vector<uint32_t>(W, 0xFF4080C0u)));
        const auto compose = [&](uint32_t from, uint32_t width) {
            b.layerAt(0, 8, width, 1, kSrc0 + 4 * from, 4 * width);
            b.layerAt(1, 8, width, 1, kSrc1 + 4 * from, 4 * width);
            b.cuSize(width, 1, 0x100u << 20 | 0x3FFu << 10 | 0x80);
            b.input(0, overInput ? kLayer1 : kLayer0, width, 1);
            b.input(1, kLayer0, width, 1, 0, 0, overInput ? 0xFF01 : 0xFF00);
            b.writeback(kCuId, 9, width, 1, 4 * width);
            b.commit();
            return b.peek(kDst, 4 * width);
        };
        const std::vector<uint8_t> got = compose(0, W);
        for (uint32_t x = 0; x < W; ++x)
            EXPECT_EQ(compose(x, 1), std::vector<uint8_t>(got.begin() + 4 * x, got.begin() + 4 * x + 4)) << x;
    }
}

TEST(W39Frames, SplitterPartsStayWithinTheSource) {
    // Splitter outputs straight into the merger: the merger takes each part from its first column.
    constexpr uint32_t kSp = 0x1000, kMg = 0x1600;
    struct Case {
        uint32_t overlap;
        std::vector<uint32_t> cols; // source column of each merged column
    } cases[] = {{0, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, {0, 1, 2, 3, 2, 3, 4, 5}}, {6, {0, 1, 2, 3, 0, 1, 2, 3}},
                 {100, {0, 1, 2, 3, 0, 1, 2, 3}}};
    const uint32_t W = 8;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W; ++i) px.push_back(0xFF000000u | (0x11 * (i + 1)) << 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlap);
        Board b;
        b.poke(kSrc0, argb(px));
        b.layerAt(0, 8, W, 1, kSrc0, W * 4);
        b.w(kSp + 0x80, kLayer0);
        b.w(kSp + 0xD0, 1);
        b.w(kSp + 0xD4, 1 << 16 | W);
        b.w(kSp + 0xD8, c.overlap);
        b.w(kMg + 0x80, 0x2000);
        b.w(kMg + 0x84, 0x2001);
        b.w(kMg + 0xD0, 1);
        b.w(kMg + 0xD4, 1 << 16 | W);
        b.writeback(0x2200, 8, W, 1, W * 4);
        b.commit();
        std::vector<uint32_t> want;
        for (uint32_t col : c.cols) want.push_back(px[col]);
        EXPECT_EQ(b.peek(kDst, W * 4), argb(want));
    }
}

TEST(W39Frames, PortChoice) {
    struct Case {
        bool tbuConnected, layerTbu;
        bool viaTbu;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tbuConnected) + std::to_string(c.layerTbu));
        Rig rig;
        RecordingMemory axi, tbu;
        rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(axi.slave->pvbus_s);
        rig.component->findPort("pvbus_tbu_m[0]").connectTo(tbu.slave->pvbus_s);
        if (c.tbuConnected) rig.write(kGcuControl, 1); // TBU_CONNECT, back to INACTIVE
        rig.write(kGcuControl, 3);
        rig.write(layer(0) + 0xD0, 0x30000001 | (c.layerTbu ? 0x10000 : 0));
        rig.write(layer(0) + 0xD8, 8);
        rig.write(layer(0) + 0xE0, 1 << 16 | 4);
        rig.write(layer(0) + 0x100, 0x1000);
        rig.write(layer(0) + 0x108, 16);
        rig.write(kCu + 0x80, kLayer0);
        rig.write(kCu + 0xE8, 0xFF01);
        rig.write(kCu + 0xE0, 1 << 16 | 4);
        rig.write(kCval0, 1);
        EXPECT_EQ(axi.lines.empty(), c.viaTbu);
        EXPECT_EQ(tbu.lines.empty(), !c.viaTbu);
    }
}

// With the translation unit wired as a bypass (its master straight back into the TBU slave
// port), a translated layer's reads leave through the LPU's memory master and the frame is
// copied; the other pipeline's memory master sees nothing.
TEST(W39Frames, TranslatedReadsComeBackThroughTheLpusMemoryMaster) {
    Board b;
    RecordingMemory other;
    b.rig.component->findPort("axi_pvbus_lpu_m[1]").connectTo(other.slave->pvbus_s);
    b.rig.component->findPort("pvbus_tbu_m[0]").connectTo(b.rig.component->findPort("pvbus_tbu_s[0]"));
    b.w(kGcuControl, 1); // TBU_CONNECT
    b.w(kGcuControl, 3);
    const uint32_t W = 4, H = 2;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < W * H; ++i) px.push_back(0xFF000000u | (i * 0x231F0B));
    b.poke(kSrc0, argb(px));
    b.layerAt(0, 8, W, H, kSrc0, W * 4, 0x30010001);
    b.writeback(kLayer0, 8, W, H, W * 4);
    b.commit();
    EXPECT_EQ(b.peek(kDst, W * H * 4), argb(px));
    EXPECT_TRUE(other.lines.empty());
}

TEST(W39Frames, TranslatedReadsWithoutATranslationUnitAbortAndTheFrameEnds) {
    Rig rig;
    rig.write(kGcuControl, 1);
    rig.write(kGcuControl, 3);
    rig.write(layer(0) + 0xD0, 0x30010001);
    rig.write(layer(0) + 0xD8, 8);
    rig.write(layer(0) + 0xE0, 1 << 16 | 4);
    rig.write(kCu + 0x80, kLayer0);
    rig.write(kCu + 0xE8, 0xFF01);
    rig.write(kCu + 0xE0, 1 << 16 | 4);
    rig.write(kCval0, 1);
    DPU_V1::LPU_Layer& l = rig.dpu->pipelines()[0].lpu->layer(0);
    l.resetFetch();
    EXPECT_FALSE(l.fetchLayer().isOK());
    EXPECT_GE(rig.dpu->pipelines()[0].dou->framesShown(), 1u);
}

TEST(W39Frames, ScalerEdgeCasesTouchNothingOutsideTheirArrays) {
    struct Case {
        const char* what;
        uint32_t layerW, scControl, outW;
        std::vector<uint8_t> bytes; // first output pixel, ARGB_8888
    } cases[] = {
        // An empty source: no sample exists, the zeroed output stays.
        {"empty source", 0, 0x01, 2, {0x00, 0x00, 0x00, 0xFF}},
        // A trim as wide as the output: an empty view, so the writeback keeps its zeroed line.
        {"trim past the width", 4, 0x101, 1, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.poke(kSrc0, argb(std::vector<uint32_t>(4, 0xFF405060)));
        b.layerAt(0, 8, c.layerW, 1, kSrc0, 16);
        b.w(0x1280, kLayer0);
        b.w(0x12D0, c.scControl);
        b.w(0x12E0, 1 << 16 | 4);
        b.w(0x12E4, 1 << 16 | c.outW);
        b.w(0x12F4, 0x10000);
        b.writeback(0x2100, 8, c.outW, 1, c.outW * 4);
        b.poke(kDst, {0xEE, 0xEE, 0xEE, 0xEE});
        b.commit();
        EXPECT_EQ(b.peek(kDst, 4), c.bytes);
    }
}
