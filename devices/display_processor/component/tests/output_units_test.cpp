// The display output units: their register blocks, the backend's timing, the copy into the LCD
// port's raster with its error cases, side by side, and frames paced by a real 100 MHz pixel clock
// on the SystemC kernel with the unit's own scheduler thread and clock timer.
#include <gtest/gtest.h>
#include <systemc>

#include "dpu/adu.h"
#include "dpu_rig.h"
#include "mfw/clock.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/lcd_sink.h"
#include "vp_testing/model_context.h"

// SystemC declares sc_main with C linkage and its library refers to it, so the symbol has to exist
// although the tests advance the kernel themselves with sc_start. Default visibility keeps it
// exported for a shared library to find.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

using dputest::Listener;
using dputest::Rig;

namespace {

// Base addresses of the two units' register banks; the offsets below are added to them. Pipeline
// 0's input id register is 0x1800 + 0x200 + 0x80 = 0x1A80.
constexpr uint64_t kDou[2] = {0x1800, 0x3800};
// Offsets in the unit's own block. Frames set bits in RAW, CLEAR drops the bits written as one,
// MASK lets bits through to STATUS, and STATUS follows a mask change at the next clear.
constexpr uint64_t RAW = 0xA0, CLEAR = 0xA4, MASK = 0xA8, STATUS = 0xAC, DOU_STATUS = 0xB0;
constexpr uint64_t IPS = 0x200, FT = 0x400, BS = 0x600;
// Absolute addresses, shared by both units. Writing 1 to kCval0 commits the configuration, so the
// setups here write it last.
constexpr uint64_t kGcuControl = 0xD0, kCval0 = 0xD4, kGlbIrq = 0x10;

// A producer of a w x h picture, every pixel `p`.
class Picture : public DPU_V1::Block_Intf {
public:
    Picture(uint32_t w, uint32_t h, dplib::pixel_t p = {0x5678, 0x1234, 0xABCD, 0}) : w_(w), h_(h), p_(p) {}
    DPU_V1::ImageBuffer* getLayer() override { return &image; }
    pv::Tx_Result produce() override {
        ++produced;
        image.allocate(w_, h_);
        // The second channel grows with the column and the third with the row, which makes a
        // shifted or transposed copy show up. Both wrap at 16 bits; an empty picture skips the
        // loops.
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x) image.at(x, y) = {p_.c0, uint16_t(p_.c1 + x), uint16_t(p_.c2 + y), 0};
        return pv::Tx_Result::OK;
    }
    DPU_V1::ImageBuffer image;
    int produced = 0;

private:
    uint32_t w_, h_;
    dplib::pixel_t p_;
};

TEST(W39OutputRegisters, MasksResetsAndBlockTypes) {
    Rig rig({}, "css:display_processor", false);
    struct Case {
        // Reading before the write checks the reset value, and reading after it checks the
        // writable bits. Rows that write 0 prove that a nonzero reset value can be cleared; the
        // row with 0x100 before and after writing all ones is a register that ignores the write.
        uint64_t offset;
        uint32_t written, reset, readBack;
    };
    for (uint64_t d : kDou) {
        SCOPED_TRACE(d);
        const Case cases[] = {
            {d + MASK, 0xFFFFFFFF, 0, 0x6900},        {d + RAW, 0xFFFFFFFF, 0, 0x6900},
            {d + DOU_STATUS, 0x7FFFFFFF, 0, 0x3177},   {d + FT + 0x180, 0xFFFF, 0, 0x1FFF},
            {d + FT + 0x080, 0xFFFF, 0, 0x1FFF},       {d + IPS + 0xD4, 0xFFFFFFFF, 0x01E00280, 0x1FFF1FFF},
            {d + IPS + 0xD8, 0xFF, 0xA, 0xF},          {d + IPS + 0x130, 0xFFFFFFFF, 0x1000, 0x7FFF},
            {d + IPS + 0x13C, 0xFFFFFFFF, 0, 0x7FFF},  {d + IPS + 0x140, 0, 0x1000, 0},
            {d + IPS + 0x150, 0, 0x1000, 0},           {d + IPS + 0x158, 0xFFFFFFFF, 0, 0x1FFF},
            {d + IPS + 0x17C, 0xFFFFFFFF, 0, 0x3FFF},  {d + IPS + 0x170, 0, 0x1000, 0},
            {d + IPS + 0xD0, 0xFFFFFFFF, 0, 0x31F11},  {d + IPS + 0xC0, 0xFFFFFFFF, 0, 0},
            {d + BS + 0xC0, 0xFFFFFFFF, 0x100, 0x100}, {d + BS + 0xD0, 0xFFFFFFFF, 0x2, 0x171337},
            {d + BS + 0xE0, 0, 0x01E00280, 0},         {d + BS + 0xE4, 0, 0x00300010, 0},
            {d + BS + 0xE8, 0, 0x0021000A, 0},         {d + BS + 0xEC, 0xFFFFFFFF, 0x00020060, 0x10FF13FF},
            {d + BS + 0xD8, 0, 4, 0},                  {d + BS + 0x120, 0xFFFFFFFF, 0, 0},
            {d + BS + 0x12C, 0xFFFFFFFF, 0, 0},        {d + BS + 0x130, 0xFFFFFFFF, 0, 0xFFFFFFFF},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(rig.read(c.offset), c.reset) << std::hex << c.offset;
            rig.write(c.offset, c.written);
            EXPECT_EQ(rig.read(c.offset), c.readBack) << std::hex << c.offset;
        }
        // The clear register keeps nothing readable.
        EXPECT_EQ(rig.read(d + CLEAR), 0u);
        const std::pair<uint64_t, uint32_t> types[] = {{d, 3}, {d + IPS, 0x30}, {d + FT, 0x32}, {d + BS, 0x31}};
        for (const auto& t : types) EXPECT_EQ((rig.read(t.first) >> 8) & 0xFF, t.second) << std::hex << t.first;
        EXPECT_EQ(rig.read(d + IPS + 4), 0x501u); // 5 inputs, 1 output
    }
    Rig split(mfw::Params{{"display_split_en", "true"}}, "css:display_processor", false);
    EXPECT_EQ(split.read(kDou[0] + IPS + 0xC0), 0x400u);
}

TEST(W39OutputRegisters, TheBackendLatchesItsTiming) {
    struct Case {
        // The frame length is the total width times the total height, with both halves of h, v and
        // sync added to the active size. First case: (640 + 48 + 16 + 96) * (480 + 33 + 10 + 2) =
        // 800 * 525 = 420000 ticks. Bit 16 of control halves it: with 641 columns, 801 * 525 =
        // 420525 gives 210262, the odd tick dropped.
        uint32_t control, activeSize, h, v, sync, bg;
        uint32_t width, height, ticks, colour;
    };
    const Case cases[] = {
        {0x2, 0x01E00280, 0x00300010, 0x0021000A, 0x00020060, 0, 640, 480, 420000, 0},
        {0x10002, 0x01E00280, 0x00300010, 0x0021000A, 0x00020060, 0, 640, 480, 210000, 0},
        {0x10002, 0x01E00281, 0x00300010, 0x0021000A, 0x00020060, 0x3FFFFFFF, 641, 480, 210262, 0xFFFFFF},
        {0x2, 0, 0, 0, 0, 0x04834158, 0, 0, 0, 0x123456},
        {0x2, 0x00010001, 0, 0, 0, 0x00300C03, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const DPU_V1::BackendTiming t = DPU_V1::DOU_BS::fromRegisters(c.control, c.activeSize, c.h, c.v, c.sync, c.bg);
        EXPECT_EQ(t.activeWidth, c.width);
        EXPECT_EQ(t.activeHeight, c.height);
        EXPECT_EQ(t.framePixels, c.ticks) << std::hex << c.activeSize;
        // The background has 10 bits per channel, of which the upper 8 are kept: 0x04834158 splits
        // into 0x048, 0x0D0 and 0x158, which shift right by 2 to 0x12, 0x34 and 0x56. With 3 in
        // each channel, as in 0x00300C03, the result is 0.
        EXPECT_EQ(t.backgroundColour, c.colour) << std::hex << c.bg;
        EXPECT_EQ(t.dualLink, (c.control >> 16) & 1);
    }
}

// Pipeline 0 with a producer at id 0x200 named by the image processor, a 640 x 480 raster.
struct Frame {
    Rig rig;
    vp_testing::LcdSink sink;
    Picture picture;
    // The raster defaults to the size the registers hold after reset, since a raster of another
    // size is not drawn. The id map stores the address of picture, so a Frame must stay where it
    // was built.
    explicit Frame(uint32_t w, uint32_t h, int rw = 640, int rh = 480) : sink(rw, rh), picture(w, h) {
        rig.component->findPort("display[0]").connectTo(sink.port);
        rig.dpu->shared().idMap()[0x200] = &picture;
        rig.write(kDou[0] + IPS + 0x80, 0x200);
        rig.write(kDou[0] + BS + 0xDC, 0x04834158); // background 0x123456
        rig.write(kGcuControl, 3);
    }
    // No scheduler thread runs in this rig, so the frame is finished when the write returns.
    void commit() { rig.write(kCval0, 1); }
};

TEST(W39OutputFrames, ThePictureIsCopiedAndTheBackgroundFillsTheRest) {
    Frame f(600, 400);
    f.commit();
    // Red 15:8 of 0x5678, green 31:24 of 0x1234 + x, blue 47:40 of 0xABCD + y.
    EXPECT_EQ(f.sink.pixel(0, 0), 0x005612ABu);
    // The picture's far corner: 0x1234 + 599 = 0x148B gives green 14 and 0xABCD + 399 = 0xAD5C
    // gives blue AD, so the pixel is 0x5614AD.
    EXPECT_EQ(f.sink.pixel(599, 399), uint32_t(0x560000 | ((0x1234 + 599) >> 8) << 8 | ((0xABCD + 399) >> 8)));
    for (const auto& xy : {std::make_pair(600, 0), std::make_pair(639, 399), std::make_pair(0, 400),
                           std::make_pair(639, 479)})
        EXPECT_EQ(f.sink.pixel(xy.first, xy.second), 0x123456u) << xy.first << "," << xy.second;
    EXPECT_TRUE(f.sink.paddingUntouched());
    EXPECT_EQ(f.rig.dpu->pipelines()[0].dou->rowsDrawn(), 400u);
    ASSERT_EQ(f.sink.updates.size(), 1u);
    EXPECT_EQ(f.sink.updates[0].w, 640u);
    EXPECT_EQ(f.sink.updates[0].h, 480u);
}

TEST(W39OutputFrames, WithoutAPictureTheBackgroundIsShown) {
    Frame f(8, 8);
    Listener none;
    none.listen(f.rig.source("ArchMsg.Warning.DOU_0.NullBufferToDisplay"));
    f.rig.write(kDou[0] + IPS + 0x80, 0x7777); // names no block
    f.commit();
    EXPECT_EQ(none.events.size(), 1u);
    // The block is still registered under 0x200, but the input no longer names it, so it is not
    // asked for a picture.
    EXPECT_EQ(f.picture.produced, 0);
    EXPECT_EQ(f.sink.pixel(0, 0), 0x123456u);
    EXPECT_EQ(f.sink.pixel(639, 479), 0x123456u);
}

TEST(W39OutputFrames, ARasterOfAnotherSizeIsReleasedUnwritten) {
    Frame f(8, 8, 320, 240);
    Listener wrong;
    // The unit learns the raster's size from the layout that lock returns, so it has to lock
    // first, compare, and unlock again without reporting an update.
    wrong.listen(f.rig.source("ArchMsg.Warning.DOU_0.WrongVisualisationBuffer"));
    f.commit();
    EXPECT_EQ(wrong.events.size(), 1u);
    EXPECT_EQ(f.sink.locks, 1);
    EXPECT_EQ(f.sink.unlocks, 1);
    EXPECT_TRUE(f.sink.updates.empty());
    EXPECT_EQ(f.sink.pixel(0, 0), 0u);
    EXPECT_EQ(f.rig.read(kDou[0] + RAW), 0x6000u) << "the frame interrupts still come";
}

TEST(W39OutputFrames, FrameInterruptsClearAndMaskByTheirRules) {
    Frame f(8, 8);
    f.commit();
    const uint64_t d = kDou[0];
    EXPECT_EQ(f.rig.read(d + RAW), 0x6000u);
    EXPECT_EQ(f.rig.read(kGlbIrq) & (1u << 24), 0u); // masked
    // A mask write alone changes neither the status nor the line.
    f.rig.write(d + MASK, 0x4000);
    EXPECT_EQ(f.rig.read(d + STATUS), 0u);
    EXPECT_EQ(f.rig.read(kGlbIrq) & (1u << 24), 0u);
    // Clearing bit 13 leaves bit 14 pending, unmasked: the line rises.
    f.rig.write(d + CLEAR, 0x2000);
    EXPECT_EQ(f.rig.read(d + RAW), 0x4000u);
    EXPECT_EQ(f.rig.read(d + STATUS), 0x4000u);
    EXPECT_EQ(f.rig.read(kGlbIrq) & (1u << 24), 1u << 24);
    f.rig.write(d + CLEAR, 0x4000);
    EXPECT_EQ(f.rig.read(kGlbIrq) & (1u << 24), 0u);
    // Pipeline 1's unit drives bit 25.
    f.rig.write(kDou[1] + MASK, 0x6000);
    // The raw register accepts written bits, so the sources are raised here without waiting for a
    // frame. The zero written to the clear register drops none of them, but brings status and line
    // up to date with the mask.
    f.rig.write(kDou[1] + RAW, 0x6000);
    f.rig.write(kDou[1] + CLEAR, 0);
    EXPECT_EQ(f.rig.read(kGlbIrq) & (3u << 24), 1u << 25);
}

TEST(W39OutputFrames, SideBySideNeedsDualLink) {
    Frame f(8, 8);
    Listener sbs;
    sbs.listen(f.rig.source("ArchMsg.Warning.DOU_0.IPS.SBSWithDLDisabled"));
    // Bit 17 asks for side by side, but the backend's dual link bit 16 is still 0 after reset, so
    // the latch refuses the request and warns.
    f.rig.write(kDou[0] + IPS + 0xD0, 1u << 17);
    f.commit();
    EXPECT_EQ(sbs.events.size(), 1u);
    EXPECT_FALSE(f.rig.dpu->pipelines()[0].dou->ips().sideBySide());
}

// Pipeline 0's image processor at 100 x 40, side by side with dual link, `left` named by input 0
// (id 0x200) and `right` by input 1 (id 0x210), committed once.
void commitSideBySide(Rig& rig, DPU_V1::Block_Intf& left, DPU_V1::Block_Intf& right) {
    rig.dpu->shared().idMap()[0x200] = &left;
    rig.dpu->shared().idMap()[0x210] = &right;
    const uint64_t d = kDou[0];
    rig.write(d + IPS + 0x80, 0x200);
    rig.write(d + IPS + 0x84, 0x210);
    rig.write(d + IPS + 0xD0, 1u << 17);
    // Height 40 in the upper half and width 100 in the lower. This is the size of one half; the
    // output is 2 * 100 = 200 columns wide.
    rig.write(d + IPS + 0xD4, 40 << 16 | 100);
    rig.write(d + BS + 0xD0, 0x10003); // dual link, video mode, enabled
    rig.write(kGcuControl, 3);
    rig.write(kCval0, 1);
}

// The unit's latch takes its blocks' registers, under either name of the block operation; the
// pipeline's new frame reaches the unit's newFrame, after which its image processor pulls again.
TEST(W39OutputFrames, TheUnitLatchesAndItsNewFrameMakesTheImageProcessorPullAgain) {
    Frame f(64, 32);
    DPU_V1::DOU& dou = *f.rig.dpu->pipelines()[0].dou;
    DPU_V1::DOU_IPS& ips = dou.ips();
    f.rig.write(kDou[0] + BS + 0xE0, 0x00200040); // 64 x 32
    const uint32_t latches = dou.latches();
    dou.latchConfiguration();
    EXPECT_EQ(dou.latches(), latches + 1);
    EXPECT_EQ(dou.backend().timing().activeWidth, 64u);
    EXPECT_EQ(dou.backend().timing().activeHeight, 32u);
    f.rig.write(kDou[0] + BS + 0xE0, 0x00100020);
    // The same latch called through the base class. The active size goes from 64 x 32 to 32 x 16,
    // which proves that the registers were taken again.
    static_cast<DPU_V1::Header&>(dou).latchConfig();
    EXPECT_EQ(dou.latches(), latches + 2);
    EXPECT_EQ(dou.backend().timing().activeWidth, 32u);

    f.rig.write(kDou[0] + IPS + 0xD4, 0x00200040);
    ips.latchConfiguration();
    EXPECT_EQ(ips.width(), 64u);
    // process pulls the layer and marks the block as fetched. The mark has to be cleared before
    // another pull does work, and the steps below clear it in three ways: through the unit, on the
    // block itself, and through the pipeline.
    EXPECT_EQ(ips.process(), pv::Tx_Result::OK);
    EXPECT_TRUE(ips.fetched());
    EXPECT_EQ(ips.output(), ips.getLayer());
    dou.newFrame();
    EXPECT_FALSE(ips.fetched());
    ips.process();
    ips.clearProcessed();
    EXPECT_FALSE(ips.fetched());
    ips.process();
    f.rig.dpu->pipelines()[0].resetFetch(); // the global control unit's new-frame callback
    EXPECT_FALSE(ips.fetched());
}

TEST(W39OutputFrames, SideBySidePutsTheSecondPictureRightOfTheFirst) {
    Rig rig({}, "css:display_processor", false);
    // Both pictures exceed the block's 40 rows, while the right one is narrower than its 100
    // columns. The copy is min(100, 120, 80) = 80 columns by min(40, 50, 60) = 40 rows, placed at
    // columns 0 and 100.
    Picture left(120, 50, {0x1100, 0, 0, 0}), right(80, 60, {0x2200, 0, 0, 0});
    commitSideBySide(rig, left, right);
    const uint64_t d = kDou[0];
    DPU_V1::DOU_IPS& ips = rig.dpu->pipelines()[0].dou->ips();
    ASSERT_TRUE(ips.sideBySide());
    const DPU_V1::ImageBuffer* out = ips.getLayer();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 200u);
    EXPECT_EQ(out->height, 40u);
    // out is captured by reference, so after the reassignment further down the same lambda reads
    // the new layer.
    auto px = [&](uint32_t x, uint32_t y) { return (*out->pixels)[out->offset + std::size_t(y) * out->stride + x]; };
    EXPECT_EQ(px(0, 0).c0, 0x1100);
    EXPECT_EQ(px(79, 39).c0, 0x1100);
    EXPECT_EQ(px(79, 39).c1, 79);
    EXPECT_EQ(px(100, 0).c0, 0x2200);
    EXPECT_EQ(px(179, 39).c0, 0x2200);
    // Beyond the 80 columns both pictures share: zero, from the zero-filled array.
    EXPECT_EQ(px(80, 0).c0, 0);
    EXPECT_EQ(px(199, 39).c0, 0);
    // A half without a picture is zero, whatever it held.
    rig.dpu->shared().idMap().erase(0x210);
    rig.write(d + IPS + 0x84, 0x7777);
    rig.write(kCval0, 1);
    out = ips.getLayer();
    ASSERT_NE(out, nullptr);
    // A missing picture does not stop the copy of the other half, unlike the empty picture in the
    // next test.
    EXPECT_EQ(px(0, 0).c0, 0x1100);
    EXPECT_EQ(px(100, 0).c0, 0);
    EXPECT_EQ(px(150, 20).c0, 0);
}

// The copied rectangle is the smallest of the block's size and both pictures': an empty picture
// on either side leaves both halves as they were (zero, in the array a latch makes).
TEST(W39OutputFrames, AnEmptyPictureOnEitherSideCopiesNothing) {
    // The first case gives a common width of min(100, 0, 80) = 0, the second a common height of
    // min(40, 50, 0) = 0.
    const struct {
        uint32_t lw, lh, rw, rh;
    } cases[] = {{0, 50, 80, 60}, {120, 50, 80, 0}};
    for (const auto& c : cases) {
        Rig rig({}, "css:display_processor", false);
        Picture left(c.lw, c.lh, {0x1100, 0, 0, 0}), right(c.rw, c.rh, {0x2200, 0, 0, 0});
        commitSideBySide(rig, left, right);
        EXPECT_EQ(left.produced, 1);
        EXPECT_EQ(right.produced, 1);
        const DPU_V1::ImageBuffer* out = rig.dpu->pipelines()[0].dou->ips().getLayer();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width, 200u);
        for (uint32_t x : {0u, 79u, 100u, 179u})
            EXPECT_EQ((*out->pixels)[out->offset + x].c0, 0) << x << " with " << c.lw << "x" << c.lh << " and " << c.rw
                                                              << "x" << c.rh;
    }
}

TEST(W39OutputFrames, TheTestPatternDrawsColourBarsAtALatch) {
    Rig rig;
    std::vector<uint32_t> pixels(640 * 480, 0);
    ::VisRasterLayout layout;
    layout.buffer = pixels.data();
    layout.width = 640;
    layout.height = 480;
    layout.pitch = 640 * 4;
    std::vector<std::vector<uint32_t>> shown; // the raster at each unlock
    int updates = 0;
    Quorvel_Top_NMS::LCD_93 port;
    port.lock.bindFunction([&]() -> const ::VisRasterLayout* { return &layout; });
    // The next drawing overwrites the raster, so a full copy is kept at the moment of release.
    port.unlock.bindFunction([&] { shown.push_back(pixels); });
    port.update.bindFunction([&](int, int, unsigned, unsigned) { ++updates; });
    rig.component->findPort("display[0]").connectTo(port);
    Listener none;
    none.listen(rig.source("ArchMsg.Warning.DOU_0.NullBufferToDisplay"));
    rig.write(kDou[0] + BS + 0xDC, 0x04834158);
    rig.write(kDou[0] + BS + 0xD0, 0x1003); // test pattern, video mode, enabled
    rig.write(kGcuControl, 3);
    rig.write(kCval0, 1);
    // The bars, then the same frame's background over them (the pattern pulls no picture).
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(updates, 2);
    // The warning belongs to the second drawing, which looks for a picture and finds none.
    EXPECT_EQ(none.events.size(), 1u);
    const uint32_t bars[8] = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00};
    // Pixel k of the run is row k / 640, column k % 640, colour ((k % 480) / 16) % 8.
    for (uint32_t k : {0u, 15u, 16u, 127u, 128u, 479u, 480u, 640u, 1000u, 307199u})
        EXPECT_EQ(shown[0][k], bars[((k % 480) / 16) % 8]) << k;
    EXPECT_EQ(shown[1][0], 0x123456u);
    EXPECT_EQ(shown[1][307199], 0x123456u);
    // Later frames without a latch only raise the frame interrupts.
    rig.write(kDou[0] + CLEAR, 0x6000);
    // The clear just before makes the raw bits read below belong to this frame. start is called
    // without a commit, so there is no latch and nothing is drawn.
    rig.dpu->pipelines()[0].dou->start();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(rig.read(kDou[0] + RAW), 0x6000u);
}

TEST(W39OutputFrames, TheSixSourcesExistForBothUnits) {
    Rig rig;
    for (const char* unit : {"DOU_0", "DOU_1"}) {
        const std::string u = unit;
        for (const std::string& name :
             {"ArchMsg.Warning." + u + ".WrongVisualisationBuffer", "ArchMsg.Info." + u + ".BackendDisabled",
              "ArchMsg.Info." + u + ".CmdModeNoCval", "ArchMsg.Info." + u + ".UnsuccessfulDisplayLock",
              "ArchMsg.Warning." + u + ".NullBufferToDisplay", "ArchMsg.Warning." + u + ".IPS.SBSWithDLDisabled"}) {
            mfw::EventSourceBase& s = rig.source(name.c_str());
            EXPECT_EQ(std::string(s.getDescription()).find("\nDISPLAY ") != std::string::npos, true) << name;
        }
    }
    EXPECT_STREQ(rig.source("ArchMsg.Info.DOU_0.BackendDisabled").getDescription(),
                 "Backend disabled.\nDISPLAY Backend disabled");
    // A source without fields fires by its own name and reaches its subscriber with no field.
    DPU_V1::DOU& dou = *rig.dpu->pipelines()[0].dou;
    Listener heard;
    heard.listen(rig.source("ArchMsg.Info.DOU_0.BackendDisabled"));
    // Both sources are fired directly instead of through the condition they report. The listener
    // is on the first alone, so the second must not add to its count.
    dou.backendDisabledTrace().fireNoFields();
    dou.cmdModeNoCvalTrace().fireNoFields();
    EXPECT_EQ(heard.events.size(), 1u);
}

// ---- paced by the pixel clock -------------------------------------------------------------------

struct Paced {
    // Declared first, so it is built before the clocks and the component and destroyed after them.
    // Later members lean on earlier ones: ctx needs the controller's scheduler mapping, and the
    // clocks need ctx.
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    // 100 MHz makes a tick 10 ns, so the 420000-tick frame of the reset timing lasts 4.2 ms.
    mfw::ClockDivider clock{"top:pxlclk", &ctx, 100000000, 1};
    std::unique_ptr<mfw::ComponentBase> component;
    W39::W39* dpu = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;
    vp_testing::LcdSink sink{640, 480};
    Picture picture{640, 480};

    Paced() {
        mfw::ComponentFactory* f = gen::newComponentFactory("W39");
        component.reset(f->instantiate("css:display_processor", &ctx, {}));
        f->release();
        dpu = dynamic_cast<W39::W39*>(component.get());
        // The control protocol and the ports are connected before configure, init and reset, which
        // run in that order. The id map and the registers are filled afterwards, so that the reset
        // cannot undo them.
        control.connectTo(component->findPort("$control"));
        clock.clockIn().connectTo(master.clockOut());
        clock.clockOut().connectTo(component->findPort("pixelclock_in[0]"));
        cpu.reset(new pv::BusMaster("css.cpu", nullptr));
        cpu->pvbus_m.connectTo(component->findPort("apb_pvbus_s_dpu"));
        bus = cpu->control.createTransactionGenerator();
        component->findPort("display[0]").connectTo(sink.port);
        control.configure({});
        control.init();
        control.reset(0);
        dpu->shared().idMap()[0x200] = &picture;
        write(kDou[0] + IPS + 0x80, 0x200);
        write(kDou[0] + MASK, 0x6000);
    }
    ~Paced() {
        // Runs while the component, the clocks and the kernel still exist; the members are
        // destroyed after this body, in reverse order of declaration. The bus master goes first,
        // so bus must not be used from here on.
        cpu.reset();
        control.terminate();
    }
    uint32_t read(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(bus->read32(a, &v));
        return v;
    }
    void write(uint64_t a, uint32_t v) { EXPECT_TRUE(bus->write32(a, v)); }
    // Paced frames advance here, as simulated time passes; the commit alone does not output one.
    void runFor(double ms) { sc_core::sc_start(sc_core::sc_time(ms, sc_core::SC_MS)); }
    DPU_V1::DOU& dou() { return *dpu->pipelines()[0].dou; }
    void start(uint32_t control) {
        write(kDou[0] + BS + 0xD0, control);
        write(kGcuControl, 3);
        write(kCval0, 1);
    }
};

// The scheduler holds each unit's thread under the unit's component name, a "." and the thread's
// own name; the runnable adds "_Anchor", and the thread's signals carry the unit's name too.
TEST(W39OutputPaced, TheSchedulerNamesEachThreadAfterItsUnit) {
    Paced p;
    struct Case {
        const mfw::v1_scheduler::SchedulerThread* thread;
        const char* name;
        std::vector<std::string> signals;
    } cases[] = {
        {p.dpu->pipelines()[0].dou->schedulerThread(), "DOU_0.DisplayOutputThread",
         p.dpu->pipelines()[0].dou->threadSignalNames()},
        {p.dpu->pipelines()[1].dou->schedulerThread(), "DOU_1.DisplayOutputThread",
         p.dpu->pipelines()[1].dou->threadSignalNames()},
        {p.dpu->adu().schedulerThread(), "ADU.OLZC_DMA_Thread", p.dpu->adu().threadSignalNames()},
    };
    const std::vector<std::vector<std::string>> signals = {
        {"DOU_0.startProcessing", "DOU_0.startProcessing"},
        {"DOU_1.startProcessing", "DOU_1.startProcessing"},
        {"ADU.processFrame"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        ASSERT_NE(c.thread, nullptr) << c.name;
        auto* t = const_cast<mfw::v1_scheduler::SchedulerThread*>(c.thread);
        EXPECT_STREQ(t->getName(), c.name);
        EXPECT_EQ(std::string(t->getRunnable()->getName()), std::string(c.name) + "_Anchor");
        EXPECT_EQ(c.signals, signals[i]) << c.name;
    }
}

// A simulation without a scheduler: each thread's lookup names the thread and the unit it was for.
TEST(W39OutputPaced, EachThreadReportsAMissingScheduler) {
    vp_testing::ModelContext ctx{nullptr};
    mfw::ComponentFactory* f = gen::newComponentFactory("W39");
    std::unique_ptr<mfw::ComponentBase> component(f->instantiate("css:display_processor", &ctx, {}));
    f->release();
    mfw::MFWControlProtocol control;
    control.connectTo(component->findPort("$control"));
    control.configure({});
    testing::internal::CaptureStdout();
    control.init();
    const std::string out = testing::internal::GetCapturedStdout();
    const char* const what = "): global 'scheduler' component not available!\n";
    const std::string dou = "Fatal internal error: DisplayOutputThread(instance=DOU_";
    // The pieces join to "DisplayOutputThread(instance=DOU_0.DisplayOutputThread_SchedulerIF):
    // global ...". The comparison also fixes the order of the lookups: unit 0, unit 1, then the
    // ADU.
    EXPECT_EQ(out, dou + "0.DisplayOutputThread_SchedulerIF" + what + dou + "1.DisplayOutputThread_SchedulerIF" + what +
                       "Fatal internal error: OLZC_DMA_Thread(instance=ADU.OLZC_DMA_Thread_SchedulerIF" + what);
    auto* dpu = dynamic_cast<W39::W39*>(component.get());
    ASSERT_NE(dpu, nullptr);
    // Despite the wording of the message, init returns and the units go on without threads.
    EXPECT_FALSE(dpu->adu().threaded());
    EXPECT_FALSE(dpu->pipelines()[0].dou->threaded());
}

TEST(W39OutputPaced, AFrameTakesFramePixelsTicksOfThePixelClock) {
    struct Case {
        // Bit 0 enables the unit, bit 1 selects video mode and bit 16 dual link.
        uint32_t control;
        double ms;
        uint32_t frames;
    };
    // 420000 ticks at 100 MHz: 4.2 ms a frame, 2.1 ms with dual link.
    for (const Case c : {Case{0x3, 4.1, 0}, Case{0x3, 4.3, 1}, Case{0x3, 10.0, 2}, Case{0x10003, 2.0, 0},
                         Case{0x10003, 2.2, 1}, Case{0x10003, 10.0, 4}}) {
        Paced p;
        ASSERT_TRUE(p.dou().threaded());
        p.start(c.control);
        p.runFor(c.ms);
        // A frame counts at the end of its period: 4.1 ms is short of the first, 4.3 ms just past
        // it. In 10 ms, 10 / 4.2 fits 2 whole periods and 10 / 2.1 fits 4.
        EXPECT_EQ(p.dou().framesShown(), c.frames) << std::hex << c.control << " " << c.ms;
        EXPECT_TRUE(p.dou().isActive());
        EXPECT_EQ(p.read(kDou[0] + DOU_STATUS) >> 31, 1u);
        EXPECT_EQ(p.sink.updates.size(), c.frames);
        if (c.frames) {
            EXPECT_EQ(p.read(kDou[0] + RAW), 0x6000u);
            EXPECT_EQ(p.read(kGlbIrq) & (1u << 24), 1u << 24);
            EXPECT_EQ(p.sink.pixel(0, 0), 0x005612ABu);
        }
    }
}

TEST(W39OutputPaced, CommandModeOutputsOneFramePerValidatedConfiguration) {
    Paced p;
    Listener noCval;
    noCval.listen(dynamic_cast<mfw::EventSourceBase&>(*p.dpu->debugObject()->componentTrace().getTraceSourceByName(
        "ArchMsg.Info.DOU_0.CmdModeNoCval")));
    p.start(0x1); // enabled, command mode
    // Room for four periods of 4.2 ms, yet one frame comes out: in command mode the unit goes on
    // only when a new commit is waiting, and otherwise reports its absence and stops.
    p.runFor(20);
    EXPECT_EQ(p.dou().framesShown(), 1u);
    EXPECT_EQ(noCval.events.size(), 1u);
    EXPECT_FALSE(p.dou().isActive());
    EXPECT_EQ(p.read(kDou[0] + DOU_STATUS) >> 31, 0u);
    ASSERT_FALSE(p.sink.preferred.empty());
    EXPECT_EQ(p.sink.preferred.back().w, 640u);
    EXPECT_EQ(p.sink.preferred.back().h, 1u);
    // The next commit starts it again.
    p.write(kCval0, 1);
    p.runFor(20);
    EXPECT_EQ(p.dou().framesShown(), 2u);
    EXPECT_EQ(noCval.events.size(), 2u);
}

TEST(W39OutputPaced, AStopRequestDropsTheFrameInProgress) {
    Paced p;
    // A request made while idle is not remembered; otherwise it would end the output started next.
    p.dou().requestStop(); // idle: nothing
    EXPECT_FALSE(p.dou().stopRequested());
    p.start(0x3);
    p.runFor(1.0);
    ASSERT_TRUE(p.dou().isActive());
    p.dou().start(); // active: nothing
    p.dou().requestStop();
    p.runFor(10);
    EXPECT_EQ(p.dou().framesShown(), 0u);
    EXPECT_EQ(p.read(kDou[0] + RAW), 0u);
    EXPECT_FALSE(p.dou().isActive());
    EXPECT_EQ(p.sink.locks, 0);
    EXPECT_TRUE(p.sink.updates.empty());
    ASSERT_FALSE(p.sink.preferred.empty());
    EXPECT_EQ(p.sink.preferred.back().w, 640u);
    EXPECT_EQ(p.sink.preferred.back().h, 1u);
    EXPECT_EQ(p.sink.preferred.back().depth, 24u);
}

TEST(W39OutputPaced, AZeroFramePeriodStopsTheOutput) {
    Paced p;
    Listener off;
    off.listen(dynamic_cast<mfw::EventSourceBase&>(
        *p.dpu->debugObject()->componentTrace().getTraceSourceByName("ArchMsg.Info.DOU_0.BackendDisabled")));
    // Size, blanking and sync at zero give a frame of 0 ticks, as in the fourth case of the timing
    // test. That leaves no period to pace by, so the unit reports it once and stops.
    for (uint64_t r : {0xE0, 0xE4, 0xE8, 0xEC}) p.write(kDou[0] + BS + r, 0);
    p.start(0x3);
    p.runFor(5);
    EXPECT_EQ(off.events.size(), 1u);
    EXPECT_FALSE(p.dou().isActive());
    EXPECT_EQ(p.dou().framesShown(), 0u);
}

} // namespace
