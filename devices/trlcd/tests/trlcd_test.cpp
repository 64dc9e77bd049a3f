// The LCD controller built through its registered factory, with real neighbours: RAM behind its
// bus master, a bus master on its register port, a 50 MHz clock into its timer, a probe on its
// interrupt and a window-like raster on its display port.
#include <gtest/gtest.h>
#include <systemc>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "trlcd/trlcd.h"
#include "vis/visualisation_component.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/lcd_sink.h"
#include "vp_testing/model_context.h"

// SystemC's library expects the application to define sc_main. The cases advance the kernel
// themselves through sc_start, so the body has nothing to do. C linkage and default visibility
// keep the symbol findable from a shared library even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Lcd = Quorvel_Top_NMS::Component__KH137_TRLCD;

// Byte offsets on the register port. The fixed uint32_t type lets them go straight into read() and
// write() and into the case tables without casts.
enum : uint32_t {
    VERSION = 0x000, RAWSTAT = 0x010, CLEAR = 0x014, MASK = 0x018, STATUS = 0x01C, OUTPUT = 0x020, BASE = 0x100,
    LINE_LENGTH = 0x104, LINE_COUNT = 0x108, PITCH = 0x10C, BUS_OPTIONS = 0x110, V_SYNC = 0x200, V_DATA = 0x208,
    H_DATA = 0x218, POLARITIES = 0x220, COMMAND = 0x230, FORMAT = 0x240, RED = 0x244, GREEN = 0x248, BLUE = 0x24C
};

// Keeps the whole history of levels driven on the interrupt line, in order.
struct Probe {
    Quorvel_Top_NMS::Signal_93 port;
    std::vector<bool> levels;
    Probe() {
        // The callback captures this, so a Probe has to stay at the address where it was built. As
        // a plain member of Rig it does.
        port.setValue.bindFunction([this](mfw::Signal::State s) { levels.push_back(s == mfw::Signal::Set); });
    }
    // A line that was never driven counts as low, so a case can ask before the first frame.
    bool high() const { return !levels.empty() && levels.back(); }
};

// Selects which neighbours the Rig connects. The flags are read during construction, so a case
// clears them beforehand.
struct Wiring {
    bool clock = true, display = true, irq = true;
};

// Declaration order matters here: members are built from top to bottom and destroyed in reverse.
// The fresh kernel therefore exists before any simulation object and goes last, and ctx can take
// the scheduler mapping from ctrl.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    // The ratio 50000000/1 makes the 50 MHz clock. One tick is 20 ns, and a frame at 50 Hz lasts
    // 50000000 / 50 = 1000000 ticks.
    mfw::ClockDivider clock{"top:clk", &ctx, 50000000, 1};
    // The board's visualisation on the display port, when a case asks for it; it outlives the
    // controller.
    std::unique_ptr<Quorvel_Top_NMS::Component__Visualisation_sdl2> vis;
    mfw::MFWControlProtocol visControl;
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    // Severity first, then text, the reverse of the callback's argument order. Warnings arrive
    // with severity 0.
    std::vector<std::pair<int, std::string>> messages;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0, 3)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* bus = nullptr;
    Probe irq;
    vp_testing::LcdSink sink{640, 480};

    // Brings the device up in a fixed order: create it, bind the message callback, wire the ports,
    // then configure, init and reset. Binding first means messages from the later steps are
    // recorded, and wiring first means reset already sees the neighbours. A missing factory
    // throws, which fails the case before anything uses the device.
    explicit Rig(const mfw::Params& params = {}, Wiring w = Wiring()) {
        trlcd::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("KH137_TRLCD");
        if (!f) throw std::runtime_error("no factory for KH137_TRLCD");
        device.reset(f->instantiate("top:trlcd", &ctx, params));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(device->findPort("$control"));
        clock.clockIn().connectTo(master.clockOut());
        if (w.clock) clock.clockOut().connectTo(device->findPort("clk_in"));
        // Opens the full 64-bit address range as read-write memory, so a frame may be placed at
        // any base. Cases that need a failing fetch close a part of it again afterwards.
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        device->findPort("pvbus_m").connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(device->findPort("pvbus"));
        bus = cpu->control.createTransactionGenerator();
        if (w.irq) device->findPort("intr").connectTo(irq.port);
        if (w.display) device->findPort("display").connectTo(sink.port);
        control.configure({});
        control.init();
        control.reset(0);
    }
    // The register bus master goes first, so nothing can reach the controller while it terminates.
    // The controller terminates before the visualisation on its display port, and both do so
    // before their members are destroyed.
    ~Rig() {
        cpu.reset();
        control.terminate();
        if (vis) visControl.terminate();
    }
    // A visualisation made as the board makes one, on the display port (left unwired).
    void showIn(const mfw::Params& params) {
        // The display port must still be free, so the Rig has to be built with Wiring::display
        // false. The same parameters go to the constructor and to configure().
        vis = std::make_unique<Quorvel_Top_NMS::Component__Visualisation_sdl2>("top:vis", &ctx, params);
        // Swallows the visualisation's own messages, which keeps them out of the controller's list
        // that the cases search.
        visControl.message.bindFunction([](const std::string&, int) {});
        visControl.connectTo(vis->findPort("$control"));
        visControl.configure(params);
        visControl.init();
        visControl.reset(0);
        device->findPort("display").connectTo(vis->findPort("lcd"));
    }
    Lcd& lcd() { return *dynamic_cast<Lcd*>(device.get()); }
    // For accesses that must succeed. A refused one is recorded as a failure with its offset and
    // the case carries on; cases that expect an abort call bus directly.
    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(bus->read32(offset, &v)) << std::hex << offset;
        return v;
    }
    void write(uint32_t offset, uint32_t v) { EXPECT_TRUE(bus->write32(offset, v)) << std::hex << offset; }
    // Puts pixels into RAM through its storage pointer, without a bus transaction, low byte first:
    // 0xF800 is stored as 0x00, then 0xF8. The pointer is asked for again at each byte, so a frame
    // may cross any storage boundary. A null pointer ends only this function, not the calling
    // case.
    void load16(uint64_t address, const std::vector<uint16_t>& pixels) {
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            for (int b = 0; b < 2; ++b) {
                uint64_t limit = 0;
                uint8_t* p = ram->getWriteStorage(address + 2 * i + b, &limit);
                ASSERT_NE(p, nullptr);
                *p = uint8_t(pixels[i] >> (8 * b));
            }
        }
    }
    // A 565 frame of w x h at `base`, enabled.
    void program565(uint32_t base, uint32_t w, uint32_t h) {
        // The data registers take the size minus one and read back the size: 640 is written as 639
        // and reads 640.
        write(H_DATA, w - 1);
        write(V_DATA, h - 1);
        write(FORMAT, 0x8);
        // A select holds the field's lowest bit in its low byte and the field's width in the next
        // one. 0x50B is five bits from bit 11, 0x605 six bits from bit 5 and 0x500 five bits from
        // bit 0.
        write(RED, 0x50B);
        write(GREEN, 0x605);
        write(BLUE, 0x500);
        // Comes after the data registers because the range the controller may fetch follows from
        // the sizes in force when the base is written. With the base first, the range would not
        // fit the new frame.
        write(BASE, base);
        write(LINE_COUNT, h - 1);
        write(MASK, 0x1);
        // Has to be last: enabling is refused while V_DATA or H_DATA has not been written.
        write(COMMAND, 1);
    }
    // Advances simulated time from where the last call stopped, so successive calls add up. The
    // first frame comes one clock tick after enabling, the next ones 20 ms apart at the default
    // rate.
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
    std::string text(int severity) const {
        std::string s;
        for (const auto& m : messages)
            if (m.first == severity) s += m.second;
        return s;
    }
    // Searches on from one character after each hit, so overlapping occurrences would count too.
    static std::size_t count(const std::string& s, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
        return n;
    }
};

TEST(TrlcdRegisters, ResetValuesAndReadBack) {
    Rig rig;
    struct Case {
        uint32_t offset, written, expected;
    };
    // Reset values first (nothing written).
    const Case resets[] = {{VERSION, 0, 0x4A6E0000}, {BUS_OPTIONS, 0, 0x408}, {POLARITIES, 0, 7}, {LINE_COUNT, 0, 0},
                           {V_DATA, 0, 0}, {H_DATA, 0, 0}, {BASE, 0, 0}, {COMMAND, 0, 0}, {0xFE0, 0, 0x37},
                           {0xFE4, 0, 0x51}, {0xFE8, 0, 0x0D}, {0xFEC, 0, 0x00}, {0xFF0, 0, 0x0D}, {0xFF4, 0, 0xF0},
                           {0xFF8, 0, 0x05}, {0xFFC, 0, 0xB1}, {0x300, 0, 0}};
    for (const Case& c : resets) EXPECT_EQ(rig.read(c.offset), c.expected) << std::hex << c.offset;
    // The rows run in order on one device, and some depend on earlier ones. STATUS reads 0x6
    // because the RAWSTAT row just left 0x6 there; its own written 0x1 is ignored. Other rows show
    // unused bits being dropped, such as BASE losing its low three bits, so 0x1007 becomes 0x1000.
    const Case writes[] = {
        {LINE_COUNT, 0x12345, 0x345},    {V_DATA, 599, 600},           {H_DATA, 639, 640},
        {BASE, 0x1007, 0x1000},          {LINE_LENGTH, 0xFFF, 0xFF8},  {PITCH, 0x1283, 0x1280},
        {BUS_OPTIONS, 0xFFFF, 0xFFF},    {V_SYNC, 0x12345, 0x345},     {POLARITIES, 0xFF, 0x1F},
        {FORMAT, 0xFFFFFFFF, 0x80000018}, {RED, 0xFFFFFFFF, 0x00FF0F1F}, {OUTPUT, 0xDEADBEEF, 0xDEADBEEF},
        {MASK, 0xFF, 0xF},               {RAWSTAT, 0xF6, 0x6},         {STATUS, 0x1, 0x6},
        {VERSION, 1, 0x4A6E0000},        {0xFE0, 1, 0x37},             {0x300, 5, 0},
    };
    for (const Case& c : writes) {
        rig.write(c.offset, c.written);
        EXPECT_EQ(rig.read(c.offset), c.expected) << std::hex << c.offset;
    }
    // The clear register reads 0 and clears at once.
    rig.write(CLEAR, 0x2);
    EXPECT_EQ(rig.read(CLEAR), 0u);
    EXPECT_EQ(rig.read(RAWSTAT), 0x4u);
}

TEST(TrlcdRegisters, AnythingButAnAlignedWordAborts) {
    Rig rig;
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    EXPECT_FALSE(rig.bus->read8(VERSION, &b));
    EXPECT_FALSE(rig.bus->read16(VERSION, &h));
    EXPECT_FALSE(rig.bus->read32(0x102, &w));
    EXPECT_FALSE(rig.bus->write8(BASE, 0x55));
    EXPECT_FALSE(rig.bus->write16(BASE, 0x5555));
    EXPECT_FALSE(rig.bus->write32(0x102, 0x5555));
    // Shows that the refused writes left no trace. Had one been stored, it would be visible even
    // after the low three bits are dropped: 0x55 would read 0x50 and 0x5555 would read 0x5550.
    EXPECT_EQ(rig.read(BASE), 0u);
}

TEST(TrlcdEnable, MissingDataRegistersRefuseEnabling) {
    struct Case {
        bool vData, hData;
        std::size_t warnings;
    };
    for (const Case c : {Case{false, false, 2}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 0}}) {
        // A new device for each combination, because a data register once written stays
        // initialised.
        Rig rig;
        if (c.vData) rig.write(V_DATA, 479);
        if (c.hData) rig.write(H_DATA, 639);
        rig.write(COMMAND, 1);
        const std::string w = rig.text(0);
        EXPECT_EQ(Rig::count(w, "not enabling because"), c.warnings) << w;
        if (!c.vData) {
            EXPECT_NE(w.find("trlcd: TRLCD_ENABLE: not enabling because v_data uninitialised\n"), std::string::npos);
        }
        if (!c.hData) {
            EXPECT_NE(w.find("trlcd: TRLCD_ENABLE: not enabling because h_data uninitialised\n"), std::string::npos);
        }
        if (!c.vData && !c.hData) {
            // When both are missing, the vertical register is reported first.
            EXPECT_LT(w.find("v_data"), w.find("h_data"));
        }
        // The command register keeps the written 1 even when enabling was refused, so only
        // enabled() tells whether the controller runs.
        EXPECT_EQ(rig.read(COMMAND), 1u);
        EXPECT_EQ(rig.lcd().enabled(), c.warnings == 0);
    }
}

TEST(TrlcdFrames, A565FrameIsConvertedIntoTheRaster) {
    Rig rig;
    std::vector<uint16_t> frame(640 * 480, 0);
    frame[0] = 0xFFFF;
    frame[1] = 0xF800;
    // Mid-scale in all channels: red and blue are 0x10 of five bits and become 0x84, green is 0x20
    // of six bits and becomes 0x82. The raster then holds 0x848284.
    frame[2] = 0x8410;
    frame[3] = 0x07E0;
    // The last pixel of the last line shows whether the line step is right. LINE_LENGTH and PITCH
    // are not programmed, so the lines must follow each other without a gap, 1280 bytes apart.
    frame[640 * 479 + 639] = 0x001F;
    rig.load16(0x100000, frame);
    rig.program565(0x100000, 640, 480);
    // Long enough for the first frame and well short of the second at 20 ms, so exactly one update
    // is expected.
    rig.runFor(0.001);
    ASSERT_EQ(rig.sink.updates.size(), 1u);
    EXPECT_EQ(rig.sink.updates[0].w, 640u);
    EXPECT_EQ(rig.sink.updates[0].h, 480u);
    ASSERT_FALSE(rig.sink.preferred.empty());
    EXPECT_EQ(rig.sink.preferred[0].w, 640u);
    EXPECT_EQ(rig.sink.preferred[0].h, 480u);
    EXPECT_EQ(rig.sink.preferred[0].depth, 24u);
    EXPECT_EQ(rig.sink.pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(rig.sink.pixel(1, 0), 0x00FF0000u);
    EXPECT_EQ(rig.sink.pixel(2, 0), 0x00848284u);
    EXPECT_EQ(rig.sink.pixel(3, 0), 0x0000FF00u);
    EXPECT_EQ(rig.sink.pixel(639, 479), 0x000000FFu);
    EXPECT_TRUE(rig.sink.paddingUntouched());
    EXPECT_EQ(rig.sink.locks, rig.sink.unlocks);
    EXPECT_TRUE(rig.irq.high());
    // A finished frame sets raw bits 0 and 2. Bit 0 is the one program565 unmasks, which is why
    // the line is high.
    EXPECT_EQ(rig.read(RAWSTAT), 0x5u);
}

TEST(TrlcdFrames, FiftyFramesASimulatedSecondAndNoUpdateForAnUnchangedFrame) {
    Rig rig;
    rig.load16(0x100000, std::vector<uint16_t>(640 * 480, 0x1234));
    rig.program565(0x100000, 640, 480);
    EXPECT_EQ(rig.lcd().framePeriod(), 1000000u); // 50 MHz / 50
    rig.runFor(0.1);
    // Ticks at 1 clock tick, then every 20 ms: 0, 20, 40, 60, 80 ms.
    EXPECT_EQ(rig.sink.preferred.size(), 5u);
    EXPECT_EQ(rig.sink.locks, rig.sink.unlocks);
    EXPECT_EQ(rig.sink.updates.size(), 1u) << "an unchanged frame is not redrawn";
    // A register change is drawn at the next frame.
    rig.write(RED, 0x00FF0000);
    rig.runFor(0.02);
    EXPECT_EQ(rig.sink.updates.size(), 2u);
    EXPECT_EQ(rig.sink.pixel(5, 5) >> 16, 0xFFu) << "a size-0 select gives its default byte";
}

TEST(TrlcdFrames, ARebuiltWindowGetsAnUnchangedFrameAgain) {
    Rig rig;
    std::vector<uint32_t> pixels(640 * 480, 0);
    ::VisRasterLayout layout;
    layout.buffer = pixels.data();
    layout.width = 640;
    layout.height = 480;
    layout.pitch = 640 * 4;
    // Replaces the sink's own lock. The lambda returns the local layout by reference, so flags set
    // later in the case are seen at the next frame.
    rig.sink.port.lock.bindFunction([&]() -> const ::VisRasterLayout* { return &layout; });
    rig.load16(0x100000, std::vector<uint16_t>(640 * 480, 0xF800));
    rig.program565(0x100000, 640, 480);
    rig.runFor(0.05);
    ASSERT_EQ(rig.sink.updates.size(), 1u);
    // The window lost its picture (a new size): the next frame is drawn and updated again.
    std::fill(pixels.begin(), pixels.end(), 0);
    layout.changed = true;
    // Runs from 50 to 70 ms, so only the frame at 60 ms sees the changed flag.
    rig.runFor(0.02);
    layout.changed = false;
    EXPECT_EQ(rig.sink.updates.size(), 2u);
    EXPECT_EQ(pixels[640 * 100 + 7], 0x00FF0000u);
}

TEST(TrlcdFrames, TimingRegistersGiveThePeriodWithoutAForcedRate) {
    Rig rig(mfw::Params{{"force_frame_rate", "0"}});
    rig.write(H_DATA, 799);
    rig.write(V_DATA, 599);
    // 800 x 600 = 480000 clock ticks, one for each pixel, with the other timing registers left at
    // reset.
    EXPECT_EQ(rig.lcd().framePeriod(), 480000u);
}

// A forced rate divides the clock's rate: 0 Hz gives a period of 0, which stops the timer.
// Without a clock the timing registers give the period, silently.
TEST(TrlcdFrames, AForcedRateDividesTheClockEvenAtZeroHertz) {
    {
        Rig rig;
        rig.write(H_DATA, 799);
        rig.write(V_DATA, 599);
        EXPECT_EQ(rig.lcd().framePeriod(), 1000000u);
        // The rate changes after wiring, and framePeriod() follows it without any register being
        // written again.
        rig.clock.setRate(0, 1);
        EXPECT_EQ(rig.lcd().framePeriod(), 0u);
        EXPECT_EQ(rig.text(0), "");
    }
    {
        Wiring w;
        w.clock = false;
        // The earlier Rig is gone by now, since its block has closed; each Rig brings its own
        // fresh kernel, so two must not overlap.
        Rig rig({}, w);
        rig.write(H_DATA, 799);
        rig.write(V_DATA, 599);
        EXPECT_EQ(rig.lcd().framePeriod(), 480000u);
        EXPECT_EQ(rig.text(0), "");
    }
}

// Without a layout (no display, or a lock that answers none) or with an empty one a frame draws
// nothing and raises no interrupt bit; the frames keep their pace, and a lock that answered a
// layout is released.
TEST(TrlcdFrames, FramesWithoutAUsableLayoutRaiseNoInterrupt) {
    struct Case {
        const char* what;
        bool display, nullLayout;
        // Each row with its own layout has just one value at zero, so each of the three is shown
        // to be enough to stop the drawing.
        int width, height, bytesPerPixel; // 0, 0, 0: the sink's own layout
    } cases[] = {{"no display", false, false, 0, 0, 0},  {"no layout", true, true, 0, 0, 0},
                 {"no width", true, false, 0, 480, 4},   {"no height", true, false, 640, 0, 4},
                 {"no pixel size", true, false, 640, 480, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wiring w;
        w.display = c.display;
        Rig rig({}, w);
        std::vector<uint32_t> pixels(640 * 480, 0);
        ::VisRasterLayout layout;
        layout.buffer = pixels.data();
        layout.width = c.width;
        layout.height = c.height;
        layout.pitch = 640 * 4;
        layout.bytesPerPixel = c.bytesPerPixel;
        const bool own = c.width || c.height || c.bytesPerPixel;
        if (own) rig.sink.port.lock.bindFunction([&]() -> const ::VisRasterLayout* { return &layout; });
        rig.sink.nullLayout = c.nullLayout;
        // Building the Rig may already lock and unlock the raster, so only the calls after this
        // point are compared.
        const int unlocksAtReset = rig.sink.unlocks, locksAtReset = rig.sink.locks;
        // White pixels, so that anything drawn by mistake shows up against the zeroed buffer.
        rig.load16(0x100000, std::vector<uint16_t>(640 * 480, 0xFFFF));
        rig.program565(0x100000, 640, 480);
        rig.runFor(0.05);
        EXPECT_FALSE(rig.irq.high());
        EXPECT_EQ(rig.read(RAWSTAT), 0u);
        EXPECT_TRUE(rig.sink.updates.empty());
        for (uint32_t p : pixels) ASSERT_EQ(p, 0u);
        if (c.display) {
            EXPECT_EQ(rig.sink.preferred.size(), 3u) << "a frame every 20 ms";
            // A lock that answered null must not be followed by an unlock, hence the expected 0.
            EXPECT_EQ(rig.sink.unlocks - unlocksAtReset, own ? rig.sink.locks - locksAtReset : 0);
        }
    }
}

// A visualisation that reports itself disabled: the frame is not fetched, yet it is unlocked,
// updated when it changed, and raises its interrupts, with the diagnostic message at level 4.
// The board's own visualisation, disabled, answers every lock so.
TEST(TrlcdFrames, ADisabledVisualisationGetsTheEndOfFrameButNoFetch) {
    {
        Wiring w;
        w.display = false;
        Rig rig(mfw::Params{{"diagnostics", "4"}}, w);
        rig.showIn({{"disable_visualisation", "true"}, {"idler.has_gui", "false"}});
        // Nothing to read there: a fetch would fail with the DMA message.
        rig.ram->setAccess(0x100000, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        rig.program565(0x100000, 640, 480);
        rig.runFor(0.001);
        EXPECT_TRUE(rig.irq.high());
        EXPECT_EQ(rig.read(RAWSTAT), 0x5u);
        std::string all;
        for (const auto& m : rig.messages) all += m.second;
        EXPECT_NE(all.find("trlcd: blit frame -- simply returned with irq fired because the Visualisation is "
                           "disabled\n"),
                  std::string::npos)
            << all;
        EXPECT_EQ(all.find("DMA failed"), std::string::npos) << all;
    }
    Rig rig;
    ::VisRasterLayout layout;
    // These zeros alone would make the layout unusable, and the frame would raise no interrupt.
    // The disabled flag has to take precedence for the end of frame to happen.
    layout.width = layout.height = layout.bytesPerPixel = 0;
    layout.disabled = true;
    rig.sink.port.lock.bindFunction([&]() -> const ::VisRasterLayout* { return &layout; });
    rig.ram->setAccess(0x100000, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
    rig.program565(0x100000, 640, 480);
    rig.runFor(0.05);
    EXPECT_EQ(rig.sink.locks, rig.sink.unlocks);
    ASSERT_EQ(rig.sink.updates.size(), 1u) << "the first frame changed, the others did not";
    EXPECT_EQ(rig.sink.updates[0].w, 640u);
    EXPECT_TRUE(rig.irq.high());
    EXPECT_EQ(rig.text(0), "") << "no fetch, no DMA warning";
}

TEST(TrlcdFrames, InterruptMaskWaitsForTheFrameAndClearActsAtOnce) {
    Rig rig;
    rig.program565(0x100000, 640, 480);
    rig.runFor(0.001);
    ASSERT_TRUE(rig.irq.high());
    // Clearing all four raw bits drops the line immediately, without waiting for a frame.
    rig.write(CLEAR, 0xF);
    EXPECT_FALSE(rig.irq.high());
    rig.write(MASK, 0x0);
    rig.runFor(0.005); // before the next frame: the mask change is still pending
    EXPECT_EQ(rig.read(RAWSTAT), 0u);
    // Software can set raw bits itself. Bit 2 is now pending, but the mask in force is still the
    // 0x1 taken by the first frame, and 0x4 & 0x1 is 0, so the line stays low.
    rig.write(RAWSTAT, 0x4);
    rig.write(MASK, 0x4);
    EXPECT_FALSE(rig.irq.high()) << "a mask write waits for the next frame";
    // Passes the frame at 20 ms, which takes over the mask 0x4 and lets bit 2 through.
    rig.runFor(0.02);
    EXPECT_TRUE(rig.irq.high());
}

TEST(TrlcdFrames, ARasterOfAnotherPixelSizeIsLeftUnwrittenWithOneWarning) {
    Rig rig;
    rig.load16(0x100000, std::vector<uint16_t>(640 * 480, 0xFFFF));
    // The sink's raster reports 2 bytes a pixel.
    std::vector<uint8_t> pixels(640 * 480 * 2, 0);
    ::VisRasterLayout layout;
    layout.buffer = pixels.data();
    layout.width = 640;
    layout.height = 480;
    layout.pitch = 1280;
    layout.bytesPerPixel = 2;
    int unlocks = 0;
    rig.sink.port.lock.bindFunction([&]() -> const ::VisRasterLayout* { return &layout; });
    // The unlock is replaced as well, so this case counts releases itself.
    rig.sink.port.unlock.bindFunction([&] { ++unlocks; });
    rig.program565(0x100000, 640, 480);
    rig.runFor(0.05);
    EXPECT_EQ(Rig::count(rig.text(0), "bytes per pixel"), 1u) << rig.text(0);
    // Frames at 0, 20 and 40 ms each release the raster, although only the first one warns. Unlike
    // an empty layout, this one still raises the interrupt.
    EXPECT_EQ(unlocks, 3);
    for (uint8_t b : pixels) ASSERT_EQ(b, 0);
    EXPECT_TRUE(rig.irq.high());
}

TEST(TrlcdFrames, AFrameBeyondTheStreamedRangeFailsWithTheDmaWarning) {
    Rig rig;
    // The range becomes 64 x 48 x 2 = 6144 bytes, while the larger frame set below needs 614400.
    rig.program565(0x100000, 64, 48);
    rig.runFor(0.001);
    EXPECT_EQ(rig.text(0), "");
    // Larger data registers without rewriting the base keep the old range.
    rig.write(V_DATA, 479);
    rig.write(H_DATA, 639);
    rig.write(LINE_COUNT, 479);
    rig.runFor(0.02);
    EXPECT_NE(rig.text(0).find("trlcd: DMA failed in TRLCD blit (fb_base=0x00100000)\n"), std::string::npos)
        << rig.text(0);
    EXPECT_EQ(rig.sink.locks, rig.sink.unlocks);
    // The failed frame still reaches the update, so the count goes from one to two.
    EXPECT_EQ(rig.sink.updates.size(), 2u);
}

TEST(TrlcdConversion, ChannelBytesRepeatTheirTopBits) {
    struct Case {
        uint32_t select, source, expected;
    };
    // The field is moved to the top of the byte and repeated once below itself: 1 of one bit gives
    // 0x80 | 0x40 = 0xC0, and 0x10 of five bits gives 0x80 | 0x04 = 0x84. Widths above eight give
    // 0, and width 0 gives the default byte from bits 16 to 23.
    const Case cases[] = {
        {0x0100, 1, 0xC0},      {0x0200, 3, 0xF0},      {0x0300, 7, 0xFC},      {0x0400, 0xA, 0xAA},
        {0x0500, 0x10, 0x84},   {0x0600, 0x20, 0x82},   {0x0800, 0x5A, 0x5A},   {0x0900, 0x1FF, 0x00},
        {0x0F00, 0xFFFF, 0x00}, {0x00AB0000, 0xFFFF, 0xAB}, {0x050B, 0xF800, 0xFF}, {0x0418, 0x0F000000, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trlcd::Channel::fromSelect(c.select).byteOf(c.source), c.expected) << std::hex << c.select;
    // Every pixel size converts a line the same way as pixel by pixel.
    struct Layout {
        uint32_t red, green, blue;
        // Bit position of red, green and blue in the destination pixel. One layout uses 40,
        // outside a 32-bit pixel, where the line and the single-pixel conversion must still agree.
        std::array<int, 3> shifts;
    };
    const Layout layouts[] = {{0x0510, 0x0608, 0x00110500, {16, 8, 0}}, {0x050B, 0x0605, 0x0500, {16, 8, 0}},
                              {0x0903, 0x00AB0000, 0x0107, {16, 8, 0}}, {0x050B, 0x0605, 0x0500, {0, 8, 16}},
                              {0x0310, 0x0206, 0x00330000, {8, 40, 24}}};
    for (const Layout& lay : layouts)
    for (uint32_t bpp = 1; bpp <= 4; ++bpp) {
        trlcd::LineConverter conv;
        const std::array<trlcd::Channel, 3> ch{trlcd::Channel::fromSelect(lay.red), trlcd::Channel::fromSelect(lay.green),
                                               trlcd::Channel::fromSelect(lay.blue)};
        conv.configure(bpp, ch, lay.shifts);
        // 75 pixels: steps of sixteen and of eight, and a tail.
        std::vector<uint8_t> src(75 * bpp);
        // The factor 37 is odd, so the byte values do not repeat within 256 bytes and a misplaced
        // read is likely to show.
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
        std::vector<uint32_t> dst(75);
        // 75 is 4 x 16 + 8 + 3, so every step size is used within one line.
        conv.convert(src.data(), dst.data(), 75);
        for (uint32_t i = 0; i < 75; ++i) {
            uint32_t s = 0;
            // Assembles the source pixel low byte first, the same order load16 stores.
            for (uint32_t b = 0; b < bpp; ++b) s |= uint32_t(src[i * bpp + b]) << (8 * b);
            ASSERT_EQ(dst[i], conv.pixelOf(s)) << bpp << " " << i;
        }
    }
}

} // namespace

TEST(TrlcdParameters, ByIdAndUndefinedIds) {
    Rig r(mfw::Params{{"force_frame_rate", "25"}});
    Lcd& lcd = r.lcd();
    int64_t v = 0;
    EXPECT_EQ(static_cast<int>(lcd.parameter_read_func(0x1000003F, &v)), 0);
    EXPECT_EQ(v, 25);
    const int64_t seven = 7;
    EXPECT_EQ(static_cast<int>(lcd.parameter_write_func(0x1000003E, &seven)), 0);
    EXPECT_EQ(static_cast<int>(lcd.parameter_read_func(0x1000003E, &v)), 0);
    EXPECT_EQ(v, 1) << "any non-zero value is true";
    // A null value pointer is answered with 3, distinct from the 1 for an undefined id.
    EXPECT_EQ(static_cast<int>(lcd.parameter_read_func(0x10000000, nullptr)), 3);
    std::string text;
    const std::string given = "x";
    struct Call {
        const char* function;
        uint32_t id;
        std::function<int()> call;
    } calls[] = {
        {"parameter_read_func", 0x10000001, [&] { return int(lcd.parameter_read_func(0x10000001, &v)); }},
        {"parameter_write_func", 0x10000040, [&] { return int(lcd.parameter_write_func(0x10000040, &seven)); }},
        {"parameter_read_string_func", 0x10000000, [&] { return int(lcd.parameter_read_string_func(0x10000000, &text)); }},
        {"parameter_write_string_func", 0x1000003F,
         [&] { return int(lcd.parameter_write_string_func(0x1000003F, &given)); }},
    };
    for (const Call& c : calls) {
        // The error goes to standard output rather than to the message port, so each call is
        // captured on its own and compared as a whole.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), 1) << c.function;
        char expected[128];
        std::snprintf(expected, sizeof expected, "error: Component__KH137_TRLCD::%s: undefined parameter id '0x%08x'\n",
                      c.function, c.id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
}
