// The OLZC DMA unit through its own window and its bus master: a configuration-valid write
// reads a frame from memory, compresses it and writes it back; the interrupts reach
// irq1_adu_out. Every compressed frame is compared with the display's own frame encoder run
// on the same picture, and the layers' decoder reads an ADU frame back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <systemc>

#include "dplib/olzc_frame.h"
#include "dpu/adu.h"
#include "dpu_rig.h"
#include "pv/bus_slave.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"

// The SystemC library asks for an entry point; the tests run from GoogleTest's main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

using dputest::Listener;
using dputest::Rig;

namespace {

// The unit's registers as offsets of the display processor's register space.
enum : uint32_t {
    ADU_IRQ_STATUS = 0x8010, ADU_STATUS = 0x80B0, ADU_CONTROL = 0x80D0,
    DS_RAW = 0x82A0, DS_CLEAR = 0x82A4, DS_MASK = 0x82A8, DS_IRQ = 0x82AC, DS_STATUS = 0x82B0, DS_CONTROL = 0x82D0,
    DS_CVAL = 0x82D4, DS_AXI = 0x82DC, DS_FORMAT = 0x82E0, DS_SIZE = 0x82E4, DS_P0 = 0x8300, DS_P0_HIGH = 0x8304,
    DS_P0_STRIDE = 0x8308, DS_P1 = 0x8310, DS_P1_STRIDE = 0x8318, DS_P2 = 0x8320,
    AES_BLOCK_ID = 0x8500, AES_RAW = 0x8504, AES_CLEAR = 0x8508, AES_MASK = 0x850C, AES_IRQ = 0x8510,
    AES_COMMAND = 0x8514, AES_STATUS = 0x8518, AES_AXI = 0x8520, AES_OUT = 0x8540, AES_FORMAT = 0x8550,
    AES_HSIZE = 0x8554, AES_VSIZE = 0x8558, NSAID_CONTROL = 0x180C0,
};

struct Access {
    bool read;
    uint64_t address;
    uint32_t bytes;
    pv::TransactionAttributes attributes;
};

// Memory in device mode behind the unit's master: it stores bytes, records each run of
// accesses, aborts from an address on and lets a test act in the middle of a frame.
class Memory {
public:
    explicit Memory(std::size_t size = 0x100000)
        : bytes(size, 0), slave(pv::BusSlave::create("css.ram", nullptr, size, 3)) {
        device.read.bindFunction([this](pv::ReadTransaction t) {
            return on(true, t.getAddress(), t.getBeatBytes(), *t.getAttributes(), [&](uint8_t* p) {
                t.setData(p, t.getBeatBytes());
            });
        });
        device.write.bindFunction([this](pv::WriteTransaction t) {
            return on(false, t.getAddress(), t.getBeatBytes(), *t.getAttributes(),
                      [&](uint8_t* p) { t.getData(p, t.getBeatBytes()); });
        });
        slave->device.connectTo(device);
        slave->setAccess(0, size, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    template <class F>
    pv::Tx_Result on(bool read, uint64_t a, uint32_t n, const pv::TransactionAttributes& attrs, F move) {
        if (accesses.empty() || accesses.back().address + accesses.back().bytes != a || accesses.back().read != read)
            accesses.push_back({read, a, 0, attrs});
        accesses.back().bytes += n;
        if (hook) hook(read, a);
        if ((a >= failFrom && a < failUntil) || a + n > bytes.size()) return pv::Tx_Result::ABORT;
        move(bytes.data() + a);
        return pv::Tx_Result::OK;
    }
    void poke(uint64_t a, const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), bytes.begin() + a); }
    std::vector<uint8_t> peek(uint64_t a, std::size_t n) const {
        return {bytes.begin() + a, bytes.begin() + a + n};
    }
    std::size_t reads() const {
        std::size_t n = 0;
        for (const Access& x : accesses) n += x.read;
        return n;
    }

    std::vector<uint8_t> bytes;
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    std::vector<Access> accesses;
    uint64_t failFrom = ~uint64_t(0), failUntil = ~uint64_t(0);
    std::function<void(bool, uint64_t)> hook;
};

constexpr uint64_t kSrc = 0x1000, kSrc1 = 0x40000, kSrc2 = 0x60000, kOut = 0x80000, kOut2 = 0xC0000;

// The display processor with memory on axi_pvbus_adu_m and a listener on irq1_adu_out.
class Board {
public:
    explicit Board(const mfw::Params& params = {}, std::size_t memory = 0x100000) : rig(params), mem(memory) {
        rig.component->findPort("axi_pvbus_adu_m").connectTo(mem.slave->pvbus_s);
        irq.setValue.bindFunction([this](mfw::Signal::State s) { irqCalls.push_back(s); });
        irq.connectTo(rig.component->findPort("irq1_adu_out"));
    }
    void w(uint32_t offset, uint32_t v) { rig.write(offset, v, true); }
    uint32_t r(uint32_t offset) { return rig.read(offset, true); }
    // The DMA subsystem reads w x h of `format` from kSrc; the encoder writes selector `aes` to kOut.
    void program(uint32_t format, uint32_t width, uint32_t height, uint32_t stride, uint32_t aes, uint64_t out = kOut,
                 uint32_t chromaStride = 0) {
        w(DS_CONTROL, 1);
        w(DS_FORMAT, format);
        w(DS_SIZE, height << 16 | width);
        w(DS_P0, uint32_t(kSrc));
        w(DS_P0_STRIDE, stride);
        w(DS_P1, uint32_t(kSrc1));
        w(DS_P1_STRIDE, chromaStride ? chromaStride : stride);
        w(DS_P2, uint32_t(kSrc2));
        w(AES_FORMAT, aes);
        w(AES_HSIZE, width);
        w(AES_VSIZE, height);
        w(AES_OUT, uint32_t(out));
    }
    void cval() { w(DS_CVAL, 1); }
    DPU_V1::ADU& adu() { return rig.dpu->adu(); }

    Rig rig;
    Memory mem;
    Quorvel_Top_NMS::Signal_93 irq;
    std::vector<mfw::Signal::State> irqCalls;
};

// The display's frame encoder on its own over `input` read as `format`.
std::vector<uint8_t> reference(uint32_t width, uint32_t height, dplib::pixfmt_t format,
                               const std::vector<uint8_t>& input) {
    olzc_frame_info fi{};
    if (!DPU_V1::setupOlzcEncodeLayout(fi, int(width), int(height), format, 0)) throw std::runtime_error("no layout");
    std::vector<uint8_t> out(DPU_V1::maxOlzcFrameSize(fi));
    out.resize(DPU_V1::encodeOlzcFrame(fi, out.data(), out.size(), {input.data(), input.size(), format}, 0));
    return out;
}

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 37 + seed * 11 + (i >> 5) * 3) & 0xFF);
    return v;
}

} // namespace

TEST(W39Adu, RegistersReadTheirResetsAndKeepTheirBits) {
    Board b({{"adu_prot_nsaid", "5"}, {"adu_nprot_nsaid", "3"}});
    EXPECT_EQ(b.r(DS_AXI), 0x0F203000u);
    EXPECT_EQ(b.r(AES_BLOCK_ID), 0x03002001u);
    b.w(AES_BLOCK_ID, 0);
    EXPECT_EQ(b.r(AES_BLOCK_ID), 0x03002001u);
    EXPECT_EQ(b.r(NSAID_CONTROL), 0x53u);
    EXPECT_EQ(b.adu().trusted().getNSAID(true), 5u);
    EXPECT_EQ(b.adu().trusted().getNSAID(false), 3u);
    // Idle: the stop request completes at once, the protected-mode bit stays.
    b.w(ADU_CONTROL, 0x12000);
    EXPECT_EQ(b.r(ADU_CONTROL), 0x2000u);
    b.w(DS_P0_HIGH, 0x1FF);
    EXPECT_EQ(b.r(DS_P0_HIGH), 0xFFu);
    // The block headers of the four blocks.
    EXPECT_EQ(b.r(0x8000) >> 8, 4u);
    EXPECT_EQ(b.r(0x8200) >> 8, 64u);
    EXPECT_EQ(b.r(0x8400) >> 8, 65u);
    EXPECT_EQ(b.r(0x18000) >> 8, 10u);
    // A reset restores the trusted block's value from construction.
    b.w(NSAID_CONTROL, 0x21);
    b.rig.dpu->resetBehaviour();
    EXPECT_EQ(b.r(NSAID_CONTROL), 0x53u);
}

// The input formats: passed through, converted, planar, unsupported; each frame's bytes in
// memory against the frame encoder run on the picture the encoder should see.
TEST(W39Adu, FramesOfEachFormatMatchTheFrameEncoder) {
    struct Case {
        const char* what;
        uint32_t format, width, height, aes;
        dplib::pixfmt_t encoded;
        // the source bytes at kSrc, kSrc1, kSrc2 and the encoder's expected input
        std::function<void(Memory&, std::vector<uint8_t>&)> make;
        bool unsupported;
    } cases[] = {
        {"ABGR_8888 passed through", 9, 40, 20, 5, 9,
         [](Memory& m, std::vector<uint8_t>& in) {
             in = pattern(40 * 20 * 4, 1);
             m.poke(kSrc, in);
         },
         false},
        {"ARGB_8888 converted to R, G, B, A", 8, 33, 17, 5, 9,
         [](Memory& m, std::vector<uint8_t>& in) {
             const std::vector<uint8_t> src = pattern(33 * 17 * 4, 2);
             m.poke(kSrc, src);
             // The format's unpacker, then each 16-bit channel rounded to 8 bits: (v + 128) >> 8.
             std::vector<dplib::pixel_t> px(34);
             in.clear();
             for (std::size_t y = 0; y < 17; ++y) {
                 DPU_V1::unpackerForFormat(8)({{src.data() + y * 33 * 4, nullptr, nullptr}}, {{px.data(), nullptr}}, 33, 0);
                 for (std::size_t x = 0; x < 33; ++x)
                     for (uint16_t v : {px[x].c0, px[x].c1, px[x].c2, px[x].c3})
                         in.push_back(uint8_t(std::min<uint32_t>((v + 128u) >> 8, 255)));
             }
         },
         false},
        {"YUV_420_P2_8 laid out as planes", 46, 32, 16, 9, 46,
         [](Memory& m, std::vector<uint8_t>& in) {
             const std::vector<uint8_t> y = pattern(32 * 16, 3), uv = pattern(32 * 8, 4);
             m.poke(kSrc, y);
             m.poke(kSrc1, uv);
             in = y;
             for (int k = 0; k < 2; ++k)
                 for (std::size_t i = 0; i < uv.size(); i += 2) in.push_back(uv[i + k]);
         },
         false},
        {"YUV_420_P3_8 laid out as planes", 47, 32, 16, 9, 46,
         [](Memory& m, std::vector<uint8_t>& in) {
             const std::vector<uint8_t> y = pattern(32 * 16, 5), u = pattern(16 * 8, 6), v = pattern(16 * 8, 7);
             m.poke(kSrc, y);
             m.poke(kSrc1, u);
             m.poke(kSrc2, v);
             in = y;
             in.insert(in.end(), u.begin(), u.end());
             in.insert(in.end(), v.begin(), v.end());
         },
         false},
        {"a selector without a format: four components, one byte each from planes", 9, 24, 16, 4,
         DPU_V1::kNoEncoderFormat,
         [](Memory& m, std::vector<uint8_t>& in) {
             in = pattern(24 * 16 * 4, 9);
             m.poke(kSrc, in);
         },
         false},
        {"RGB_888 has no plane layout: an empty input", 24, 16, 16, 5, 9,
         [](Memory& m, std::vector<uint8_t>& in) {
             m.poke(kSrc, pattern(16 * 16 * 3, 8));
             in.clear();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        Listener unsupported;
        unsupported.listen(b.rig.source("ArchMsg.Warning.ADU.ADU_DS.UnsupportedInputFormat"));
        std::vector<uint8_t> input;
        c.make(b.mem, input);
        const uint32_t bpp = c.format == 9 || c.format == 8 ? 4 : c.format == 24 ? 3 : 1;
        b.program(c.format, c.width, c.height, c.width * bpp, c.aes, kOut, c.format == 47 ? c.width / 2 : 0);
        b.cval();
        const std::vector<uint8_t> want = reference(c.width, c.height, c.encoded, input);
        EXPECT_EQ(b.adu().framesRun(), 1u);
        EXPECT_EQ(b.adu().aes().lastFrameBytes(), want.size());
        EXPECT_TRUE(b.mem.peek(kOut, want.size()) == want);
        EXPECT_EQ(b.r(AES_RAW), 1u);
        EXPECT_EQ(b.r(DS_RAW), 0x100u);
        EXPECT_EQ(b.r(DS_CVAL), 0u);
        ASSERT_EQ(unsupported.events.size(), c.unsupported ? 1u : 0u);
        if (c.unsupported) { EXPECT_EQ(unsupported.events[0][0], "24"); }
        // Nothing past the frame was written.
        EXPECT_EQ(b.mem.peek(kOut + want.size(), 64), std::vector<uint8_t>(64, 0));
    }
}

// The buffer a frame hands the encoder: plane 0's bytes for every format but the planar 8-bit
// output (w x h x 3 / 2), whatever planes the fetch read; none for a format with no planes.
TEST(W39Adu, TheEncodersInputIsPlaneZeroSizedButForPlanarOutput) {
    struct Case {
        const char* what;
        uint32_t format, aes;
        uint64_t bytes; // at 8 x 4
    } cases[] = {
        {"ABGR_8888 passed through", 9, 5, 8 * 4 * 4},
        {"ARGB_8888 converted", 8, 5, 8 * 4 * 4},
        {"XRGB_8888 unpacked, not converted", 16, 5, 8 * 4 * 4},
        {"RGB_565 converted", 34, 0, 8 * 4 * 2},
        {"VYUY_422_P1_8 one plane", 42, 11, 8 * 4 * 2},
        {"YUV_420_P2_8 planar output", 46, 9, 8 * 4 * 3 / 2},
        {"YUV_420_P3_8 planar output", 47, 9, 8 * 4 * 3 / 2},
        {"YUV_420_P2_10 two planes, plane 0 handed over", 55, 3, 8 * 4 * 2},
        {"RGB_888 no planes", 24, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.mem.poke(kSrc, pattern(0x400, 12));
        b.mem.poke(kSrc1, pattern(0x400, 13));
        b.mem.poke(kSrc2, pattern(0x400, 14));
        b.program(c.format, 8, 4, 64, c.aes);
        b.cval();
        EXPECT_EQ(b.adu().framesRun(), 1u);
        EXPECT_EQ(b.adu().aes().lastInputBytes(), c.bytes);
        EXPECT_EQ(b.r(AES_RAW), 1u);
        // The frame is the encoder's over that many bytes (a format with no conversion hands zeros).
        if (c.format == 55) {
            const std::vector<uint8_t> want = reference(8, 4, 55, std::vector<uint8_t>(c.bytes, 0));
            EXPECT_TRUE(b.mem.peek(kOut, want.size()) == want);
        }
    }
}

// Planar output with odd sizes: the chroma of even rows and columns outnumbers a quarter plane;
// the frame completes and nothing outside the encoder's frame is touched.
TEST(W39Adu, OddPlanarSizesStayInsideTheirBuffers) {
    for (uint32_t format : {46u, 47u})
        for (auto size : {std::make_pair(5u, 3u), std::make_pair(1u, 1u), std::make_pair(17u, 9u)}) {
            SCOPED_TRACE(std::to_string(format) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
            Board b;
            b.mem.poke(kSrc, pattern(0x3000, 9));
            b.mem.poke(kSrc1, pattern(0x3000, 10));
            b.mem.poke(kSrc2, pattern(0x3000, 11));
            b.program(format, size.first, size.second, size.first, 9);
            b.cval();
            EXPECT_EQ(b.r(AES_RAW), 1u);
            const uint64_t n = b.adu().aes().lastFrameBytes();
            EXPECT_GT(n, 0u);
            EXPECT_EQ(b.mem.peek(kOut + n, 256), std::vector<uint8_t>(256, 0));
            for (const Access& a : b.mem.accesses)
                if (!a.read) { EXPECT_LE(a.address + a.bytes, kOut + n); }
        }
}

// CVAL handling: idle, while a frame runs (refused with the warning), and a stop request while
// a frame runs (bit 16 reads 1 until the unit is idle, the refused CVAL is dropped).
TEST(W39Adu, ConfigValidWhileIdleActiveAndStopping) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> midFrame; // written at the frame's first read
        uint32_t warnings, cvalAfter, controlDuring, controlAfter;
    } cases[] = {
        {"idle", {}, 0, 0, 0, 0},
        {"CVAL while active", {{DS_CVAL, 1}}, 1, 1, 0, 0},
        {"stop while active", {{DS_CVAL, 1}, {ADU_CONTROL, 0x10000}}, 1, 0, 0x10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        Listener warn;
        warn.listen(b.rig.source("ArchMsg.Warning.ADU.CVALReceivedWhileActive"));
        b.mem.poke(kSrc, pattern(16 * 16 * 4, 12));
        b.program(9, 16, 16, 64, 5);
        bool once = false;
        uint32_t statusDuring = 0, controlDuring = 0;
        b.mem.hook = [&](bool read, uint64_t) {
            if (!read || once) return;
            once = true;
            statusDuring = b.r(ADU_STATUS) | (b.r(DS_STATUS) >> 1);
            for (auto& wv : c.midFrame) b.w(wv.first, wv.second);
            controlDuring = b.r(ADU_CONTROL);
        };
        b.cval();
        EXPECT_EQ(statusDuring, 0xC0000000u);
        EXPECT_EQ(warn.events.size(), c.warnings);
        EXPECT_EQ(b.r(DS_CVAL), c.cvalAfter);
        EXPECT_EQ(controlDuring, c.controlDuring);
        EXPECT_EQ(b.r(ADU_CONTROL), c.controlAfter);
        EXPECT_EQ(b.r(ADU_STATUS), 0u);
        EXPECT_EQ(b.adu().framesRun(), 1u);
        EXPECT_FALSE(b.adu().stopPending());
    }
}

// Each write handler is the subsystem's named operation: a call of it acts as the bus write
// of its register does, and the two paths take turns on one state.
TEST(W39Adu, TheWriteHandlersAreTheSubsystemsOperations) {
    Board b;
    b.mem.poke(kSrc, pattern(16 * 16 * 4, 3));
    b.program(9, 16, 16, 64, 5);
    DPU_V1::ADU_DS& ds = b.adu().ds();
    DPU_V1::ADU_AES& aes = b.adu().aes();
    IRegister* dsCval = ds.findRegister(DS_CVAL);
    IRegister* dsClear = ds.findRegister(DS_CLEAR);
    IRegister* aesCommand = aes.findRegister(AES_COMMAND);
    IRegister* aesClear = aes.findRegister(AES_CLEAR);
    const pv::TransactionAttributes attrs{};

    ds.configValidWrite(1, attrs, dsCval);
    EXPECT_EQ(b.adu().framesRun(), 1u);
    EXPECT_EQ(b.r(DS_RAW) & 0x100, 0x100u);
    ds.irqClearWrite(0x100, attrs, dsClear);
    EXPECT_EQ(b.r(DS_RAW) & 0x100, 0u);
    b.cval();
    EXPECT_EQ(b.adu().framesRun(), 2u);
    EXPECT_EQ(b.r(DS_RAW) & 0x100, 0x100u);
    ds.irqClearWrite(0x100, attrs, dsClear);
    EXPECT_EQ(dsClear->value(), 0u) << "a clear is not stored";

    b.w(AES_CLEAR, 0xF);
    aes.commandWrite(1, attrs, aesCommand);
    EXPECT_EQ(b.r(AES_RAW), 0x2u);
    EXPECT_EQ(aesCommand->value(), 0u) << "the command bit clears itself";
    aes.irqClearWrite(0x2, attrs, aesClear);
    EXPECT_EQ(b.r(AES_RAW), 0u);
    b.w(AES_COMMAND, 1);
    EXPECT_EQ(b.r(AES_RAW), 0x2u);
    aes.irqClearWrite(0x2, attrs, aesClear);
    EXPECT_EQ(b.r(AES_RAW), 0u);
    EXPECT_EQ(aesClear->value(), 0u);

    IRegister* control = b.adu().findRegister(ADU_CONTROL);
    b.adu().controlWrite(0xFFFEFFFF, attrs, control);
    EXPECT_EQ(b.r(ADU_CONTROL), 0x2000u);
    b.adu().controlWrite(0x10000, attrs, control); // a stop while idle completes at once
    EXPECT_EQ(b.r(ADU_CONTROL), 0u);
    EXPECT_FALSE(b.adu().stopPending());
}

// On the scheduler's thread: two CVALs before it runs latch twice and give one frame, encoded
// with the second configuration.
TEST(W39Adu, TwoConfigValidsBeforeTheThreadRunsGiveOneFrame) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    Board b;
    b.adu().attachScheduler(ctrl.get_scheduler_mapping());
    ASSERT_TRUE(b.adu().threaded());
    const std::vector<uint8_t> src = pattern(32 * 16 * 4, 13);
    b.mem.poke(kSrc, src);
    b.program(9, 16, 16, 64, 5, kOut);
    b.cval();
    b.program(9, 32, 16, 128, 5, kOut2);
    b.cval();
    EXPECT_EQ(b.adu().framesRun(), 0u);
    EXPECT_EQ(b.r(DS_RAW), 0x100u);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(b.adu().framesRun(), 1u);
    const std::vector<uint8_t> want = reference(32, 16, 9, src);
    EXPECT_TRUE(b.mem.peek(kOut2, want.size()) == want);
    EXPECT_EQ(b.mem.peek(kOut, 64), std::vector<uint8_t>(64, 0));
}

// The interrupt block: DS bits 2 and 8, AES bits 0 to 2, the clears, and irq1_adu_out driven
// once per transition.
TEST(W39Adu, InterruptsFollowTheMaskedStatusesAndTheLineMovesOnTransitions) {
    Board b;
    b.mem.poke(kSrc, pattern(16 * 16 * 4, 14));
    b.program(9, 16, 16, 64, 5);
    b.w(DS_MASK, 0x304);
    b.w(AES_MASK, 0x7);
    b.cval();
    EXPECT_EQ(b.r(DS_RAW), 0x100u);
    EXPECT_EQ(b.r(DS_IRQ), 0x100u);
    EXPECT_EQ(b.r(AES_RAW), 0x1u);
    EXPECT_EQ(b.r(AES_IRQ), 0x1u);
    EXPECT_EQ(b.r(ADU_IRQ_STATUS), 3u);
    EXPECT_EQ(b.irqCalls, (std::vector<mfw::Signal::State>{mfw::Signal::Set}));
    b.w(DS_CLEAR, 0x100);
    EXPECT_EQ(b.r(ADU_IRQ_STATUS), 2u);
    b.w(AES_CLEAR, 0xF);
    EXPECT_EQ(b.r(ADU_IRQ_STATUS), 0u);
    EXPECT_EQ(b.irqCalls, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
    // A command while idle latches and raises bit 1; the stored command clears again.
    b.w(AES_COMMAND, 1);
    EXPECT_EQ(b.r(AES_RAW), 0x2u);
    b.w(AES_CLEAR, 0x2);
    // A read error and a write error: DS bit 2, AES bit 2.
    b.mem.failFrom = kSrc + 64 * 3;
    b.cval();
    EXPECT_EQ(b.r(DS_RAW), 0x104u);
    b.w(DS_CLEAR, 0x304);
    b.mem.failFrom = kOut;
    b.cval();
    EXPECT_EQ(b.r(AES_RAW), 0x4u);
    EXPECT_EQ(b.r(DS_RAW), 0x100u);
    // Mask writes only store: nothing moves until the next event.
    b.w(AES_CLEAR, 0xF);
    b.w(DS_CLEAR, 0x304);
    const std::size_t calls = b.irqCalls.size();
    b.w(AES_MASK, 0);
    EXPECT_EQ(b.irqCalls.size(), calls);
    EXPECT_EQ(calls % 2, 0u); // every rise was followed by its fall
    // A reset that finds the line set forgets its level and drives nothing.
    b.cval();
    ASSERT_EQ(b.irqCalls.back(), mfw::Signal::Set);
    const std::size_t beforeReset = b.irqCalls.size();
    b.rig.dpu->resetBehaviour();
    EXPECT_EQ(b.irqCalls.size(), beforeReset);
    EXPECT_EQ(b.r(ADU_IRQ_STATUS), 0u);
}

// A reset that finds both lines set forgets their levels and drives neither.
TEST(W39Adu, AResetForgetsBothLinesAndDrivesNeither) {
    Board b;
    std::vector<std::string> order;
    b.irq.setValue.bindFunction([&](mfw::Signal::State s) { order.push_back(std::string("adu ") + (s ? "0" : "1")); });
    b.rig.irq0.setValue.bindFunction([&](mfw::Signal::State s) { order.push_back(std::string("gcu ") + (s ? "0" : "1")); });
    b.mem.poke(kSrc, pattern(16 * 16 * 4, 3));
    b.program(9, 16, 16, 64, 5);
    b.w(DS_MASK, 0x100);
    b.cval();
    b.rig.write(0xA8, 1); // GCU_IRQ_MASK: the commit bit of pipeline 0
    b.rig.write(0xD0, 3); // DO0_ACTIVE
    b.rig.write(0xD4, 1); // GCU_CONFIG_VALID0
    ASSERT_EQ(order, (std::vector<std::string>{"adu 1", "gcu 1"}));
    order.clear();
    b.rig.dpu->resetBehaviour();
    EXPECT_TRUE(order.empty()) << order.front();
}

// A read error in plane 0 line 3: raw bit 2 once, later lines and planes are not read, and the
// frame still completes.
TEST(W39Adu, AReadErrorInPlaneZeroLineThreeEndsTheFetch) {
    Board b;
    b.program(47, 16, 8, 16, 9, kOut, 8);
    b.mem.failFrom = kSrc + 16 * 3;
    b.mem.failUntil = kSrc1;
    b.cval();
    EXPECT_EQ(b.r(DS_RAW), 0x104u);
    EXPECT_EQ(b.mem.reads(), 1u); // lines 0 to 3 of plane 0, one run
    ASSERT_FALSE(b.mem.accesses.empty());
    EXPECT_EQ(b.mem.accesses[0].address, kSrc);
    for (const Access& a : b.mem.accesses)
        if (a.read) { EXPECT_LE(a.address + a.bytes, kSrc + 16 * 4); }
    EXPECT_EQ(b.r(AES_RAW), 1u);
}

// NSAID and stage-2 stream by protected mode, taken at the CVAL; the stage-1 streams of reads
// and writes reach ExtendedID, with bit 63 for these secure transactions.
TEST(W39Adu, ProtectedModeChoosesTheNsaidAndStreamsAtTheCval) {
    struct Case {
        uint32_t control, nsaid, s2;
    } cases[] = {{0x2000, 5, 0xA3}, {0, 3, 0x56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Board b({{"adu_prot_nsaid", "5"}, {"adu_nprot_nsaid", "3"}, {"adu_rd_s1_sid", "12"},
                 {"adu_wr_s1_sid", "13"}, {"adu_prot_s2_sid", "0xA3"}, {"adu_nprot_s2_sid", "0x56"}});
        b.mem.poke(kSrc, pattern(16 * 16 * 4, 15));
        b.program(9, 16, 16, 64, 5);
        b.w(DS_AXI, 0x0F205000);
        b.w(AES_AXI, 0x70);
        b.w(ADU_CONTROL, c.control);
        b.cval();
        b.w(NSAID_CONTROL, 0x77); // takes effect at the next CVAL only
        ASSERT_GE(b.mem.accesses.size(), 2u);
        for (const Access& a : b.mem.accesses) {
            EXPECT_EQ(a.attributes.masterId >> 16, c.nsaid);
            EXPECT_EQ(a.attributes.userFlags, c.s2);
            EXPECT_EQ(a.attributes.extraWord, (a.read ? 12u : 13u) | uint64_t(1) << 63);
            const uint32_t t = a.read ? 5 : 7;
            EXPECT_EQ(a.attributes.attributeWord & 0x3FF, t | t << 4 | (t <= 3 ? 0x200u : 0u));
        }
    }
}

// Stream words beyond their described range reach the bus as given: the stage-2 stream is the
// low 16 bits of its word, the stage-1 streams whole.
TEST(W39Adu, StreamWordsOutsideTheirDescribedRangeTravelAsGiven) {
    Board b({{"adu_nprot_s2_sid", "0x12345"}, {"adu_rd_s1_sid", "300"}, {"adu_wr_s1_sid", "0x1FF"}});
    b.mem.poke(kSrc, pattern(16 * 16 * 4, 15));
    b.program(9, 16, 16, 64, 5);
    b.cval();
    ASSERT_GE(b.mem.accesses.size(), 2u);
    for (const Access& a : b.mem.accesses) {
        EXPECT_EQ(a.attributes.userFlags, 0x2345u);
        EXPECT_EQ(a.attributes.extraWord, (a.read ? 300u : 0x1FFu) | uint64_t(1) << 63);
    }
}

// AES_COMMAND written while the encoder writes its frame is deferred to the end of that stage and
// executed once there.
TEST(W39Adu, ACommandWhileActiveIsDeferredAndRunOnce) {
    Board b;
    b.mem.poke(kSrc, pattern(16 * 16 * 4, 16));
    b.program(9, 16, 16, 64, 5);
    uint32_t rawDuring = ~0u, statusDuring = 0;
    b.mem.hook = [&](bool read, uint64_t) {
        if (read || rawDuring != ~0u) return;
        statusDuring = b.r(AES_STATUS);
        b.w(AES_COMMAND, 1);
        b.w(AES_COMMAND, 1);
        rawDuring = b.r(AES_RAW);
    };
    b.cval();
    EXPECT_EQ(statusDuring, 1u);
    EXPECT_EQ(rawDuring, 0u);
    EXPECT_EQ(b.r(AES_RAW), 0x3u);
    EXPECT_EQ(b.r(AES_STATUS), 0u);
    b.w(AES_CLEAR, 0x3);
    b.cval();
    EXPECT_EQ(b.r(AES_RAW), 0x1u); // the command ran once, not again with the next frame
}

// Frames that cannot be encoded raise the write error, never the end of the run: no layout for
// the size and a bound past 4 GB. Nothing is written.
TEST(W39Adu, FramesThatCannotBeEncodedRaiseTheWriteErrorAndWriteNothing) {
    struct Case {
        const char* what;
        uint32_t format, width, height, aes, hsize, vsize;
    } cases[] = {
        {"empty encoder size", 9, 16, 16, 5, 0, 16},
        {"bound past 4 GB", 9, 16, 16, 5, 16383, 262143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        b.program(c.format, c.width, c.height, c.width * 4, c.aes);
        b.w(AES_HSIZE, c.hsize);
        b.w(AES_VSIZE, c.vsize);
        b.cval();
        EXPECT_EQ(b.r(AES_RAW), 0x4u);
        for (const Access& a : b.mem.accesses) EXPECT_TRUE(a.read);
        EXPECT_EQ(b.r(ADU_STATUS), 0u);
    }
}

// The largest frame the sizes allow (8191 x 8191, about 1.5 GB of buffers between the DMA
// subsystem and the encoder) is fetched, unpacked, encoded and written like any other.
TEST(W39Adu, TheLargestFrameIsFetchedAndEncoded) {
    Board b({}, 0x1000000);
    b.program(8, 8191, 8191, 0, 5); // stride 0: every line reads the same bytes
    b.cval();
    EXPECT_EQ(b.r(DS_RAW) & 0x4u, 0u) << "no fetch error";
    EXPECT_EQ(b.r(AES_RAW), 0x1u);
    const uint64_t written = b.adu().aes().lastFrameBytes();
    EXPECT_GT(written, 8191u / 16 * (8191u / 16) * 16) << "at least every superblock's header";
    uint64_t out = 0;
    for (const Access& a : b.mem.accesses)
        if (!a.read && a.address >= kOut) out += a.bytes;
    EXPECT_EQ(out, written);
}

// A disabled DMA subsystem warns at each frame and hands gold to the encoder.
TEST(W39Adu, ADisabledDmaSubsystemEncodesGold) {
    Board b;
    Listener warn;
    warn.listen(b.rig.source("ArchMsg.Warning.ADU.ADU_DS.DisabledDMAReadRequest"));
    b.program(8, 16, 16, 64, 5);
    b.w(DS_CONTROL, 0);
    b.cval();
    b.cval();
    EXPECT_EQ(warn.events.size(), 2u);
    EXPECT_EQ(b.mem.reads(), 0u);
    std::vector<uint8_t> gold;
    for (int i = 0; i < 16 * 16; ++i) gold.insert(gold.end(), {0xFF, 0xD8, 0x00, 0xFF});
    const std::vector<uint8_t> want = reference(16, 16, 9, gold);
    EXPECT_TRUE(b.mem.peek(kOut, want.size()) == want);
}

namespace {

// Plain memory whose storage the test fills and reads in page-sized pieces.
struct Ram {
    explicit Ram(uint64_t size) : slave(pv::BusSlave::create("css.ram", nullptr, size, 8)) {
        slave->setAccess(0, size, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    }
    template <class F> void pieces(uint64_t a, std::size_t n, F f) {
        for (std::size_t done = 0; done < n;) {
            uint64_t limit = 0;
            uint8_t* p = slave->getWriteStorage(a + done, &limit);
            if (!p) throw std::runtime_error("no storage");
            const std::size_t k = std::min<std::size_t>(
                {n - done, std::size_t(limit - (a + done)), std::size_t(4096 - ((a + done) & 0xFFF))});
            f(p, done, k);
            done += k;
        }
    }
    void poke(uint64_t a, const std::vector<uint8_t>& v) {
        pieces(a, v.size(), [&](uint8_t* p, std::size_t at, std::size_t k) { std::memcpy(p, v.data() + at, k); });
    }
    std::vector<uint8_t> peek(uint64_t a, std::size_t n) {
        std::vector<uint8_t> v(n);
        pieces(a, n, [&](uint8_t* p, std::size_t at, std::size_t k) { std::memcpy(v.data() + at, p, k); });
        return v;
    }
    std::unique_ptr<pv::BusSlave> slave;
};

} // namespace

// An ADU frame of 1920 x 1080 ABGR_8888 read back by a compressed layer that crops the 8 rows
// of padding above the picture, and written back by the LPU: it equals the source, compared by
// a python3 peer over the two files.
TEST(W39Adu, AFullHdFrameRoundTripsThroughACompressedLayer) {
    constexpr uint32_t W = 1920, H = 1080, Grid = 1088;
    constexpr uint64_t kIn = 0, kFrame = 0x1000000;
    Rig rig;
    Ram aduRam(0x2000000), lpuRam(0x2000000);
    rig.component->findPort("axi_pvbus_adu_m").connectTo(aduRam.slave->pvbus_s);
    rig.component->findPort("axi_pvbus_lpu_m[0]").connectTo(lpuRam.slave->pvbus_s);
    std::vector<uint8_t> src(std::size_t(W) * H * 4);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = &src[(std::size_t(y) * W + x) * 4];
            p[0] = uint8_t(x * 3 + y), p[1] = uint8_t(y * 5 ^ x), p[2] = uint8_t((x >> 3) + (y >> 2)), p[3] = 0xFF;
        }
    aduRam.poke(kIn, src);
    auto a = [&](uint32_t offset, uint32_t v) { rig.write(offset, v, true); };
    a(DS_CONTROL, 1);
    a(DS_FORMAT, 9);
    a(DS_SIZE, H << 16 | W);
    a(DS_P0, uint32_t(kIn));
    a(DS_P0_STRIDE, W * 4);
    a(AES_FORMAT, 5);
    a(AES_HSIZE, W);
    a(AES_VSIZE, H);
    a(AES_OUT, uint32_t(kFrame));
    a(DS_CVAL, 1);
    ASSERT_EQ(rig.read(AES_RAW, true), 1u);
    const uint64_t n = rig.dpu->adu().aes().lastFrameBytes();
    ASSERT_GT(n, 120u * 68 * 16);
    lpuRam.poke(kFrame, aduRam.peek(kFrame, n));

    // Layer 0 of pipeline 0 reads the compressed frame; the writeback takes the layer.
    constexpr uint32_t kLayer = 0x400, kWb = 0xC00;
    rig.write(0xD0, 3); // DO0_ACTIVE
    rig.write(kLayer + 0xD0, 0x30000001);
    rig.write(kLayer + 0xD8, 9);
    rig.write(kLayer + 0xE0, Grid << 16 | W);
    rig.write(kLayer + 0x100, uint32_t(kFrame));
    rig.write(kLayer + 0x160, 1);
    rig.write(kLayer + 0x168, Grid - H); // crop the padding rows at the top
    rig.write(kWb + 0x80, 0x1000);
    rig.write(kWb + 0xD0, 0x3000FF03);
    rig.write(kWb + 0xD8, 9);
    rig.write(kWb + 0xE0, H << 16 | W);
    rig.write(kWb + 0x100, uint32_t(kIn));
    rig.write(kWb + 0x108, W * 4);
    rig.write(0xD4, 1);
    EXPECT_EQ(rig.read(0x2A0) & 0x1800, 0x1000u); // written back, no decode error
    // LPU_IRQ_CLEAR's handler is the LPU's own operation.
    DPU_V1::LPU& lpu = *rig.dpu->pipelines()[0].lpu;
    lpu.writeIrqClear(0x1000, pv::TransactionAttributes{}, lpu.findRegister(0x2A4));
    EXPECT_EQ(rig.read(0x2A0) & 0x1000, 0u);

    vp_testing::TempDir dir;
    dir.write("source.bin", std::string(src.begin(), src.end()));
    const std::vector<uint8_t> back = lpuRam.peek(kIn, src.size());
    dir.write("back.bin", std::string(back.begin(), back.end()));
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {"-c",
         "import sys\n"
         "a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()\n"
         "d = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), None) if a != b else None\n"
         "print('equal %d' % len(a) if a == b else 'differ at %s' % d)\n",
         dir.file("source.bin"), dir.file("back.bin")});
    EXPECT_EQ(r.out, "equal " + std::to_string(src.size()) + "\n") << r.err;
}
