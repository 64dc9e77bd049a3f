// Frames and memory: the output unit's frame through the real LCD port into a window-like sink,
// the pull interface's once-per-frame rule, and memory transfers through the display's own bus
// masters to a slave that records every transaction.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "dpu_rig.h"
#include "pv/bus_slave.h"
#include "vp_testing/child_process.h"
#include "vp_testing/lcd_sink.h"

using dputest::Rig;

namespace {

// Stands in for the composition unit of pipeline 0 until it lands: a 5 x 3 picture.
class Picture : public DPU_V1::Block_Intf {
public:
    DPU_V1::ImageBuffer* getLayer() override { return &image; }
    // Rebuilds the picture on a call and counts it, so a test can tell a fresh pull from a
    // repeated one. The pixels are written even when result is set to a failure.
    pv::Tx_Result produce() override {
        ++produced;
        image.allocate(5, 3);
        // The low byte 0xF0 in the first channel tells truncation from rounding: column 3 holds
        // 0x30F0, which must come out as 0x30.
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                image.at(x, y) = {uint16_t(0x1000 * x + 0x0F0), uint16_t(0x4000 * y), 0xABCD, 0xFF00};
        return result;
    }
    DPU_V1::ImageBuffer image;
    int produced = 0;
    pv::Tx_Result result = pv::Tx_Result::OK;
};

// A run of beats in one direction at consecutive addresses, cut at 4 KiB boundaries. The
// attributes are those of the beat that opened the run.
struct Access {
    bool read;
    uint64_t address;
    uint32_t bytes;
    pv::TransactionAttributes attributes;
};

class RecordingSlave {
public:
    // The two lambdas hold this, so the object must stay at the address it was built at. Device
    // mode over the whole 2^40 range sends the transactions to those functions.
    RecordingSlave() : slave(pv::BusSlave::create("css.ram", nullptr, uint64_t(1) << 40, 3)) {
        device.read.bindFunction([this](pv::ReadTransaction t) { return on(true, t.getAddress(), t, t.getAttributes()); });
        device.write.bindFunction([this](pv::WriteTransaction t) { return on(false, t.getAddress(), t, t.getAttributes()); });
        slave->device.connectTo(device);
        slave->setAccess(0, uint64_t(1) << 40, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    // Beats come singly, so a run is rebuilt from its addresses. After 0x1F00 to 0x1FFF the beat
    // at 0x2000 follows on directly, yet it opens a new entry because it sits on a page start.
    template <class T> pv::Tx_Result on(bool read, uint64_t a, T& t, const pv::TransactionAttributes* attrs) {
        if (accesses.empty() || accesses.back().address + accesses.back().bytes != a ||
            accesses.back().read != read || a % 4096 == 0)
            accesses.push_back({read, a, 0, *attrs});
        // Counted before the answer is chosen, so aborted beats are part of the record too.
        accesses.back().bytes += t.getBeatBytes();
        return a >= failFrom ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    std::vector<Access> accesses;
    uint64_t failFrom = ~uint64_t(0);
};

} // namespace

TEST(W39Output, OneFramePerStartReachesTheLcdByPitch) {
    Rig rig;
    // One column and one row smaller than the picture, so the copy has to clip on both axes.
    vp_testing::LcdSink sink(4, 2);
    rig.component->findPort("display[0]").connectTo(sink.port);
    Picture cu;
    rig.dpu->shared().idMap()[0x200] = &cu;
    rig.write(0x1A80, 0x200);          // IPS_INPUT_ID0: the stand-in
    // Height in the upper half, width in the lower: 0x00020004. It must match the raster and be
    // written before the commit below, which latches it.
    rig.write(0x1EE0, 2 << 16 | 4);    // BS_ACTIVESIZE: the window's 4 x 2
    rig.write(0xD0, 3); // DO0_ACTIVE
    // With no scheduler thread the whole frame runs inside this write, so the results can be read
    // straight after it.
    rig.write(0xD4, 1);
    EXPECT_EQ(cu.produced, 1);
    // The new size at the first frame after the latch, the inactive one at the stop.
    ASSERT_EQ(sink.preferred.size(), 2u);
    EXPECT_EQ(sink.preferred[0].w, 4u);
    EXPECT_EQ(sink.preferred[0].h, 2u);
    EXPECT_EQ(sink.preferred[0].depth, 24u);
    EXPECT_EQ(sink.preferred[1].w, 640u);
    EXPECT_EQ(sink.preferred[1].h, 1u);
    EXPECT_EQ(sink.locks, 1);
    EXPECT_EQ(sink.unlocks, 1);
    ASSERT_EQ(sink.updates.size(), 1u);
    EXPECT_EQ(sink.updates[0].w, 4u);
    EXPECT_EQ(sink.updates[0].h, 2u);
    // Clipped to the raster, rows a pitch apart, red 23:16, green 15:8, blue 7:0.
    EXPECT_EQ(sink.pixel(0, 0), 0x0000ABu);
    // Column 3, row 1 is {0x30F0, 0x4000, 0xABCD}; the top byte of each channel gives 30, 40, AB.
    EXPECT_EQ(sink.pixel(3, 1), 0x3040ABu);
    EXPECT_TRUE(sink.paddingUntouched());
    EXPECT_EQ(rig.dpu->pipelines()[0].dou->rowsDrawn(), 2u);
    EXPECT_EQ(rig.dpu->pipelines()[1].dou->framesShown(), 1u); // its port is unbound: nothing drawn
    EXPECT_EQ(rig.dpu->pipelines()[1].dou->rowsDrawn(), 0u);
    EXPECT_EQ(rig.read(0xA0) & 1, 1u); // the commit was consumed at the frame start
    EXPECT_EQ(rig.read(0x18A0), 0x6000u); // both frame bits
    EXPECT_FALSE(rig.dpu->pipelines()[0].dou->isActive());
    vp_testing::TempDir dir;
    ASSERT_TRUE(sink.writePpm(dir.file("frame.ppm")));
    const std::string ppm = vp_testing::TempDir::read(dir.file("frame.ppm"));
    // The header takes 3 + 4 + 4 = 11 bytes, then come 4 x 2 pixels of 3 bytes, 35 bytes in total.
    EXPECT_EQ(ppm.substr(0, 11), "P6\n4 2\n255\n");
    EXPECT_EQ(ppm.size(), 11u + 4 * 2 * 3);
    // An outside reader of the format takes it as a 4 x 2 picture of 8-bit channels.
    if (access("/usr/bin/identify", X_OK) == 0) {
        const vp_testing::ChildResult id =
            vp_testing::runChild("/usr/bin/identify", {"-format", "%m %wx%h %z\n", dir.file("frame.ppm")});
        EXPECT_EQ(id.exitCode, 0) << id.err;
        EXPECT_EQ(id.out, "PPM 4x2 8\n") << id.err;
    }
    // The next start pulls again: the frame state was cleared at the frame output.
    rig.write(0xD4, 1);
    EXPECT_EQ(cu.produced, 2);
    EXPECT_EQ(sink.locks, 2);
}

TEST(W39Output, NoSurfaceNoDrawing) {
    // Either the lock hands back no layout, or one whose pixel size is not the 4 bytes the unit
    // draws.
    struct Case {
        bool nullLayout;
        int bytesPerPixel;
    };
    for (const Case c : {Case{true, 4}, Case{false, 2}, Case{false, 0}}) {
        Rig rig;
        Picture cu;
        rig.dpu->shared().idMap()[0x200] = &cu;
        std::vector<uint8_t> pixels(640 * 480 * 4, 0);
        ::VisRasterLayout layout;
        layout.buffer = pixels.data();
        // The same 640 x 480 that the size register holds after reset, so a mismatch in size
        // cannot be what refuses the surface.
        layout.width = 640;
        layout.height = 480;
        layout.pitch = 640 * 4;
        layout.bytesPerPixel = c.bytesPerPixel;
        int locks = 0, unlocks = 0, updates = 0;
        Quorvel_Top_NMS::LCD_93 port;
        port.lock.bindFunction([&]() -> const ::VisRasterLayout* {
            ++locks;
            return c.nullLayout ? nullptr : &layout;
        });
        port.unlock.bindFunction([&] { ++unlocks; });
        port.update.bindFunction([&](int, int, unsigned, unsigned) { ++updates; });
        rig.component->findPort("display[0]").connectTo(port);
        dputest::Listener refused;
        refused.listen(rig.source("ArchMsg.Info.DOU_0.UnsuccessfulDisplayLock"));
        rig.write(0x1A80, 0x200);
        rig.write(0xD0, 3);
        rig.write(0xD4, 1);
        EXPECT_EQ(locks, 1);
        // A null layout means that nothing was locked, so an unlock would then be one too many.
        EXPECT_EQ(unlocks, c.nullLayout ? 0 : 1) << "every lock is released";
        EXPECT_EQ(updates, 0);
        EXPECT_EQ(refused.events.size(), 1u);
        // ASSERT ends the test at the first changed byte instead of reporting up to 1,228,800 of
        // them.
        for (uint8_t b : pixels) ASSERT_EQ(b, 0);
        EXPECT_EQ(rig.dpu->pipelines()[0].dou->rowsDrawn(), 0u);
        EXPECT_EQ(rig.read(0x18A0), 0x6000u) << "the frame interrupts still come";
    }
}

TEST(W39Pull, ARepeatedFetchAnswersOkWithoutWorkingAgain) {
    Picture p;
    p.result = pv::Tx_Result::ABORT;
    EXPECT_EQ(p.fetchLayer(), pv::Tx_Result::ABORT);
    EXPECT_EQ(p.fetchLayer(), pv::Tx_Result::OK); // the frame is fetched, though it failed
    EXPECT_EQ(p.produced, 1);
    p.result = pv::Tx_Result::OK;
    // Clears the fetched mark, as a new frame does; the next call then runs produce again and
    // returns its result.
    p.resetFetch();
    EXPECT_EQ(p.fetchLayer(), pv::Tx_Result::OK);
    EXPECT_EQ(p.produced, 2);
    // Every allocated pixel starts as zero; a window narrowed by 2 columns and 1 row starts at 7.
    DPU_V1::ImageBuffer b;
    b.allocate(5, 3);
    for (const auto& px : *b.pixels) EXPECT_EQ(px, (dplib::pixel_t{0, 0, 0, 0}));
    // at() works relative to offset, so (0, 0) lands on element 1 * 5 + 2 = 7 of the array.
    b.offset = 1 * b.stride + 2;
    b.at(0, 0) = DPU_V1::kGold;
    EXPECT_EQ((*b.pixels)[7], DPU_V1::kGold);
}

// A transfer from 0x1F00 with length 0x1800 ends at 0x3700 and splits into 0x100 bytes up to
// 0x2000, a full page, then 0x700. Zero length succeeds without a beat; direction 2, neither read
// (0) nor write (1), aborts without one.
TEST(W39Memory, TransfersNeverCrossA4KiBBoundary) {
    struct Case {
        uint64_t address, length;
        uint32_t direction;
        // First address that aborts. With 0x2000 the piece there is still recorded whole, but the
        // one at 0x3000 is not issued.
        uint64_t failFrom;
        pv::Tx_Result result;
        std::vector<std::pair<uint64_t, uint32_t>> chunks;
    } cases[] = {
        {0x1F00, 0x1800, 0, ~0ull, pv::Tx_Result::OK, {{0x1F00, 0x100}, {0x2000, 0x1000}, {0x3000, 0x700}}},
        {0x5000, 0x1000, 1, ~0ull, pv::Tx_Result::OK, {{0x5000, 0x1000}}},
        {0x5000, 0, 0, ~0ull, pv::Tx_Result::OK, {}},
        {0x5000, 16, 2, ~0ull, pv::Tx_Result::ABORT, {}},
        {0x1F00, 0x1800, 0, 0x2000, pv::Tx_Result::ABORT, {{0x1F00, 0x100}, {0x2000, 0x1000}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        RecordingSlave ram;
        rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(ram.slave->pvbus_s);
        ram.failFrom = c.failFrom;
        std::vector<uint8_t> buf(0x2000);
        const pv::TransactionAttributes a = DPU_V1::displayAttributes(0x233, 3, 7, 9);
        EXPECT_EQ(DPU_V1::transferMemory(rig.dpu->lpuMaster(0), c.direction, c.address, buf.data(), c.length, a), c.result);
        ASSERT_EQ(ram.accesses.size(), c.chunks.size()) << std::hex << c.address;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(ram.accesses[i].address, c.chunks[i].first);
            EXPECT_EQ(ram.accesses[i].bytes, c.chunks[i].second);
            EXPECT_EQ(ram.accesses[i].read, c.direction == 0);
        }
    }
}

TEST(W39Memory, TheStreamTravelsInTheExtendedId) {
    Rig rig;
    RecordingSlave ram;
    rig.component->findPort("axi_pvbus_lpu_m[1]").connectTo(ram.slave->pvbus_s);
    uint8_t buf[8] = {};
    struct Case {
        uint32_t word;
        // The stream 7 sits in the low bits; bit 63 is set when the word lacks NON_SECURE.
        uint64_t extended;
    } cases[] = {{0x233, (uint64_t(1) << 63) | 7}, {0x233 | pv::TransactionAttributes::NON_SECURE, 7}};
    for (const Case& c : cases) {
        ram.accesses.clear();
        ASSERT_EQ(DPU_V1::transferMemory(rig.dpu->lpuMaster(1), 0, 0x8000, buf, 8, DPU_V1::displayAttributes(c.word, 3, 7, 9)),
                  pv::Tx_Result::OK);
        ASSERT_EQ(ram.accesses.size(), 1u);
        const pv::TransactionAttributes& a = ram.accesses[0].attributes;
        EXPECT_EQ(a.masterId, 0x3FFFFu);
        EXPECT_EQ(a.userFlags, 9u);
        EXPECT_EQ(a.extraWord, c.extended);
        EXPECT_EQ(a.attributeWord & 0xFFF, c.word & 0xFFF);
    }
}

TEST(W39Output, ThreadsAnswerTheSchedulersQueries) {
    struct Body : DPU_V1::SimpleThread {
        Body() : DPU_V1::SimpleThread(nullptr, "DisplayOutputThread", "DOU_0") {}
        void threadProc() override {}
    } t;
    EXPECT_STREQ(t.getName(), "DOU_0.DisplayOutputThread_Anchor");
    struct Case {
        uint32_t property;
        bool known;
        uint64_t value;
    } cases[] = {{0x80, true, 65536}, {0x7F, false, 7}, {0, false, 7}};
    for (const Case& c : cases) {
        // A 7 that survives shows that an unknown property leaves the output value untouched.
        uint64_t v = 7;
        EXPECT_EQ(t.getThreadProperty(c.property, &v), c.known) << c.property;
        EXPECT_EQ(v, c.value) << c.property;
    }
    EXPECT_FALSE(t.setThreadProperty(0, 1));
    EXPECT_FALSE(t.launch()); // no scheduler: frames run at the start notification
    Rig rig;
    EXPECT_FALSE(rig.dpu->pipelines()[0].dou->threaded());
}
