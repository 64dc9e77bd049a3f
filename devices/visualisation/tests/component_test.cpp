// The visualisation component in a window of the real library (dummy video driver): parameters
// through its debug routines, layout and rebuilds, the LCD port as a display controller uses it,
// and host input reaching the board's PS/2 keyboard and mouse through their real models.
#include "mfw/idle_handlers.h"
#include "gen/factory_registry.h"
#include "vis/child_huve.h"
#include "vis/gui_poll.h"
#include "vis/sdl_api.h"
#include "vis/visualisation_component.h"

#include <gtest/gtest.h>

#include <utility>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input_harness.h"
#include "serial/ps2.h"

using Quorvel_Top_NMS::Component__GUIPoll;
using Quorvel_Top_NMS::Component__Visualisation_sdl2;

namespace {

struct DummyDriver {
    // Runs as a static initialiser, before the tests, so the driver is chosen before SDL opens its
    // video. The last argument 0 keeps a driver already set in the environment.
    DummyDriver() { setenv("SDL_VIDEODRIVER", "dummy", 0); }
} dummyDriver;

// Puts an event in SDL's own queue, where the component's next GUI pass finds it. The library and
// the function are looked up once, on the first call; if either is missing the result is -1.
int pushEvent(vis::sdl::Event& e) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    static auto push = h ? reinterpret_cast<int (*)(vis::sdl::Event*)>(dlsym(h, "SDL_PushEvent")) : nullptr;
    return push ? push(&e) : -1;
}

void pushKey(uint32_t window, uint32_t type, int usage) {
    vis::sdl::Event e;
    // The event is a union, so it is cleared first and the fields not set below read as zero.
    std::memset(&e, 0, sizeof e);
    e.key.type = type;
    e.key.windowID = window;
    // SDL scancodes follow the USB usage numbers: 4 is the "a" key, 224 left Ctrl and 226 left
    // Alt.
    e.key.scancode = usage;
    pushEvent(e);
}

void pushMouse(uint32_t window, uint32_t type, int x, int y) {
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    // Motion and button events keep their window and position in different members of the union,
    // so each has to be filled through its own. Button 1 is the left one; x and y count from the
    // window's corner.
    if (type == vis::sdl::kMouseMotion) {
        e.motion.windowID = window;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.windowID = window;
        e.button.button = 1;
        e.button.x = x;
        e.button.y = y;
    }
    pushEvent(e);
}

// A visualisation with its parent's "$control", started like the platform starts it.
struct VisRig : input_test::Rig {
    std::unique_ptr<Component__Visualisation_sdl2> vis;
    mfw::MFWControlProtocol parent;
    int quits = 0;
    // With start false the component is built but not started, which is enough for tests of
    // parameters and port names.
    explicit VisRig(mfw::Params params, bool start = true) {
        params.emplace("idler.has_gui", "false"); // the test drives the GUI callback itself
        vis = std::make_unique<Component__Visualisation_sdl2>("top:vis", &ctx, params);
        vis->clock_50Hz.connectTo(clock.clockOut());
        parent.quit.bindFunction([this]() { ++quits; });
        // Written with this-> because the parameter start hides the method of the same name.
        if (start) this->start(parent, *vis, params);
    }
    // Runs before the members are destroyed, so the component is still there when it is told to
    // terminate.
    ~VisRig() { parent.terminate(); }
    // Several passes use up the events that opening the window itself causes, so that later passes
    // handle just what a test pushes.
    void drain() {
        for (int i = 0; i < 5; ++i) vis->onGuiCallback();
    }
};

// Values out of range are pulled to the nearest limit instead of being refused: 9 becomes 4 for
// diagnostics, and -1 becomes 0 for display_object. trap_key is not clamped; -1 reads back as its
// unsigned 32-bit pattern.
TEST(VisualisationComponent, ParametersAreClampedAndUndefinedIdsRefused) {
    const struct {
        const char* name;
        const char* given;
        uint32_t id;
        int64_t read;
    } cases[] = {
        {"diagnostics", "9", 0x10000000, 4},
        {"display_object", "-1", 0x1000000b, 0},
        {"display_object", "7", 0x1000000b, 2},
        {"trap_key", "-1", 0x10000161, 0xFFFFFFFF},
        {"disable_visualisation", "true", 0x10000003, 1},
    };
    for (const auto& c : cases) {
        VisRig r(mfw::Params{{c.name, c.given}, {"disable_visualisation", "true"}}, false);
        // A value that no case expects, so a read that reports success without storing anything is
        // noticed.
        int64_t v = -7;
        EXPECT_EQ(r.vis->parameter_read_func(c.id, &v), mfw::AccessFuncResult(0)) << c.name;
        EXPECT_EQ(v, c.read) << c.name << "=" << c.given;
    }
    VisRig r(mfw::Params{{"disable_visualisation", "true"}}, false);
    testing::internal::CaptureStdout();
    int64_t v = 0;
    const auto res = r.vis->parameter_read_func(0x10000173, &v);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<int>(res), 1);
    EXPECT_EQ(out, "error: Component__Visualisation_sdl2::parameter_read_func: undefined parameter id '0x10000173'\n");
    // A switch keeps only whether the value is non-zero: 2 is accepted and reads back as 1.
    const int64_t two = 2;
    ASSERT_EQ(static_cast<int>(r.vis->parameter_write_func(0x10000003, &two)), 0);
    ASSERT_EQ(static_cast<int>(r.vis->parameter_read_func(0x10000003, &v)), 0);
    EXPECT_EQ(v, 1);
}

// Group and core numbers run from 0 to 15 and are written without leading zeros; nothing may
// follow the closing bracket. The two kinds of port also have different prefixes, so
// "cluster1_core_freq[0]" names none.
TEST(VisualisationComponent, PerCorePortsAreFoundByTheirNamesOnlyAndAllListed) {
    VisRig r(mfw::Params{}, false);
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"cluster0_ticks[0]", true}, {"cluster15_ticks[15]", true}, {"c7_core_freq[9]", true},
        {"c15_core_freq[0]", true}, {"cluster16_ticks[0]", false}, {"cluster1_ticks[16]", false},
        {"cluster01_ticks[1]", false}, {"cluster1_ticks[01]", false}, {"cluster1_ticks", false},
        {"cluster1_ticks[]", false}, {"c1_core_freq[2]x", false}, {"cluster_ticks[0]", false},
        {"c_core_freq[0]", false}, {"cluster1_core_freq[0]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(r.vis->lookupPort(c.name) != nullptr, c.found) << c.name;
    EXPECT_EQ(r.vis->lookupPortArrayElement("cluster15_ticks", 15), &r.vis->cluster_ticks[15][15]);
    EXPECT_EQ(&r.vis->findPort("c7_core_freq[9]"), &r.vis->core_freq[7][9]);
    EXPECT_EQ(&r.vis->findPortArrayElement("cluster2_ticks", 3), &r.vis->cluster_ticks[2][3]);

    // The listing holds every per-core port, whether looked up before or not.
    const auto& ports = r.vis->getPublishedPorts();
    size_t ticks = 0, freqs = 0;
    for (const auto& p : ports) {
        // Each comparison adds 0 or 1. There are 16 groups of 16 cores, hence 256 of either kind,
        // which leaves 44 other ports in the total of 556.
        ticks += p.first.find("_ticks[") != std::string::npos;
        freqs += p.first.find("_core_freq[") != std::string::npos;
    }
    EXPECT_EQ(ticks, 256u);
    EXPECT_EQ(freqs, 256u);
    EXPECT_EQ(ports.size(), 556u); // with the shell's own "$control"
    EXPECT_EQ(ports.at("cluster3_ticks[4]"), &r.vis->cluster_ticks[3][4]);
    EXPECT_EQ(ports.at("c15_core_freq[15]"), &r.vis->core_freq[15][15]);
    // Per-core ports can be found by name without having been listed, so this checks that a lookup
    // does not bring back one that was taken out.
    EXPECT_EQ(r.vis->unpublishPort("c0_core_freq[1]"), &r.vis->core_freq[0][1]);
    EXPECT_EQ(r.vis->lookupPort("c0_core_freq[1]"), nullptr) << "unpublished stays unpublished";
}

// The panels are 456 wide and the LCD stands beside them: 456 + 800 = 1256, and 456 + 1024 = 1480.
// The height is the larger of 603 and the LCD's height plus 3. Mode 1 has the LCD alone, mode 2
// the panels alone.
TEST(VisualisationComponent, WindowSizeFollowsTheModeAndTheLcdSize) {
    const struct {
        const char* mode;
        unsigned w, h;           // at init (LCD 800 by 600)
        unsigned w2, h2;         // after the controller asks for 1024 by 768
        bool lcd;                // the LCD area exists
    } cases[] = {
        {"0", 1256, 603, 1480, 771, true}, // the panels' 603 lines, or the whole LCD below its 3-line top
        {"1", 800, 603, 1024, 771, true},  // LCD height + 3: the whole picture fits
        {"2", 456, 603, 456, 603, false},
    };
    for (const auto& c : cases) {
        VisRig r(mfw::Params{{"display_object", c.mode}, {"diagnostics", "1"}});
        ASSERT_TRUE(r.vis->hasWindow()) << r.text();
        EXPECT_EQ(r.vis->windowWidth(), c.w) << "mode " << c.mode;
        EXPECT_EQ(r.vis->windowHeight(), c.h) << "mode " << c.mode;
        Quorvel_Top_NMS::LCD_93 display;
        display.connectTo(r.vis->lcd);
        const VisRasterLayout* l = display.lock();
        ASSERT_NE(l, nullptr);
        // The port hands out a layout in mode 2 as well, but one marked disabled; a controller has
        // to look at the flag and not at the pointer.
        EXPECT_EQ(l->disabled, !c.lcd) << "mode " << c.mode;
        if (c.lcd) {
            EXPECT_EQ(l->width, 800);
            EXPECT_EQ(l->height, 600) << "mode " << c.mode << ": the LCD area is cut by the window";
        }
        display.unlock();
        // Messages from the start are dropped here so that the exact count below sees the
        // rebuild's alone.
        r.messages.clear();
        display.setPreferredLayout(800, 600, 32); // the size it has: no rebuild
        r.vis->onGuiCallback();
        EXPECT_TRUE(r.messages.empty()) << r.text();
        display.setPreferredLayout(640, 480, 16);
        // An ask is only noted until the next GUI pass, so the later one wins and 640 by 480 never
        // takes effect.
        display.setPreferredLayout(1024, 768, 16); // two asks before the next pass: one rebuild
        r.vis->onGuiCallback();
        EXPECT_EQ(r.vis->windowWidth(), c.w2) << "mode " << c.mode;
        EXPECT_EQ(r.vis->windowHeight(), c.h2) << "mode " << c.mode;
        ASSERT_EQ(r.messages.size(), 1u) << r.text();
        EXPECT_EQ(r.messages[0].first, 1);
        EXPECT_EQ(r.messages[0].second, "vis::reconfigureWindow( width=1024, height=768)\n");
        if (c.lcd) {
            l = display.lock();
            ASSERT_NE(l, nullptr);
            // Tells the controller that the size it knew is out of date and that it has to read
            // the layout again.
            EXPECT_TRUE(l->changed);
            EXPECT_EQ(l->width, 1024);
            EXPECT_EQ(l->height, 768);
            display.unlock();
        }
    }
}

// A smaller LCD in a window that keeps its size (mode 0's 603 lines) leaves no part of the old
// picture behind: the rebuilt window starts black, as a new window does.
TEST(VisualisationComponent, ARebuildAtTheSameWindowSizeClearsTheOldPicture) {
    VisRig r(mfw::Params{{"display_object", "0"}});
    ASSERT_TRUE(r.vis->hasWindow()) << r.text();
    Quorvel_Top_NMS::LCD_93 display;
    display.connectTo(r.vis->lcd);
    const VisRasterLayout* l = display.lock();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->bytesPerPixel, 4);
    // Filled line by line, since the pitch from one line to the next may be larger than the
    // visible width.
    for (int y = 0; y < l->height; ++y)
        std::memset(static_cast<uint8_t*>(l->buffer) + y * l->pitch, 0xFF, static_cast<size_t>(l->width) * 4);
    display.unlock();
    // The white picture has to be presented once; otherwise there would be nothing old for the
    // rebuild to leave behind.
    display.update(0, 0, 800, 600);
    r.vis->onGuiCallback();
    const unsigned w = r.vis->windowWidth(), h = r.vis->windowHeight();
    // 300 lines plus the 3 at the top stay below the panels' 603, so the window remains 1256 by
    // 603.
    display.setPreferredLayout(800, 300, 24);
    r.vis->onGuiCallback();
    ASSERT_EQ(r.vis->windowWidth(), w);
    ASSERT_EQ(r.vis->windowHeight(), h) << "the window keeps its size";
    // Where the old picture's lower half was, below the new LCD area.
    std::unique_ptr<VisRenderRegion> below(r.vis->window()->createRenderRegion());
    below->setVisible(true);
    below->setBounds(456, 3 + 300, 800, 300);
    const VisRasterLayout* b = below->lock();
    ASSERT_NE(b, nullptr);
    int lit = 0;
    // Samples the area instead of reading all of it: 9 lines with 16 points each, 144 pixels in
    // total.
    for (int y = 0; y < b->height; y += 37)
        for (int x = 0; x < b->width; x += 53) {
            uint32_t v = 0;
            // Copied by bytes, which is valid whatever the alignment of the pixel's address.
            std::memcpy(&v, static_cast<uint8_t*>(b->buffer) + y * b->pitch + x * 4, 4);
            lit += v != 0;
        }
    below->unlock();
    EXPECT_EQ(lit, 0) << "pixels of the old picture stay in the rebuilt window";
}

// Both asks are too large, yet they come before the same GUI pass and must lead to one message of
// level 0. The last is 100000 wide and 2 high, so the width is the side that has to be capped.
TEST(VisualisationComponent, HugeLcdSizesAreCappedWithOneWarning) {
    VisRig r(mfw::Params{{"display_object", "1"}});
    Quorvel_Top_NMS::LCD_93 display;
    display.connectTo(r.vis->lcd);
    r.messages.clear();
    display.setPreferredLayout(8191, 8191, 32);
    display.setPreferredLayout(100000, 2, 32);
    r.vis->onGuiCallback();
    int warnings = 0;
    for (const auto& m : r.messages) warnings += m.first == 0;
    EXPECT_EQ(warnings, 1) << r.text();
    EXPECT_LE(r.vis->windowWidth(), unsigned(vis::kMaxWindowSide));
}

// The LCD can be absent in two ways: no window at all, or the dashboard's window, which has no LCD
// area. A controller must be able to lock, unlock and update in both without a check of its own.
TEST(VisualisationComponent, WithoutAWindowTheLcdPortHandsOutThePlaceholder) {
    const struct {
        const char* disable;
        const char* mode;
    } cases[] = {{"true", "0"}, {"false", "2"}};
    for (const auto& c : cases) {
        VisRig r(mfw::Params{{"disable_visualisation", c.disable}, {"display_object", c.mode}});
        Quorvel_Top_NMS::LCD_93 display;
        display.connectTo(r.vis->lcd);
        Quorvel_Top_NMS::LCDLayoutInfo_93 info;
        int infos = 0;
        info.setLayoutInfo.bindFunction([&](int, int, unsigned, unsigned) { ++infos; });
        r.vis->lcd_layout.connectTo(info);
        const VisRasterLayout* l = display.lock();
        // The lock must not fail: the layout is a real object with no buffer and width 0.
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->disabled);
        EXPECT_EQ(l->buffer, nullptr);
        EXPECT_EQ(l->width, 0);
        display.unlock();
        display.update(0, 0, 10, 10);
        // With no LCD shown, an update is not passed on to the layout port.
        EXPECT_EQ(infos, 0);
        for (const auto& m : r.messages) EXPECT_EQ(m.second.find("setup failed"), std::string::npos);
    }
}

TEST(VisualisationComponent, UpdateForwardsTheRectangleToTheLayoutPort) {
    VisRig r(mfw::Params{{"display_object", "1"}});
    Quorvel_Top_NMS::LCD_93 display;
    display.connectTo(r.vis->lcd);
    Quorvel_Top_NMS::LCDLayoutInfo_93 info;
    std::vector<int> got;
    info.setLayoutInfo.bindFunction([&](int x, int y, unsigned w, unsigned h) { got = {x, y, int(w), int(h)}; });
    r.vis->lcd_layout.connectTo(info);
    const VisRasterLayout* l = display.lock();
    ASSERT_NE(l, nullptr);
    // 16 bytes are the four pixels of 4 bytes that the update below announces.
    std::memset(l->buffer, 0xFF, 16);
    display.unlock();
    display.update(0, 0, 4, 1);
    // Checked before the GUI pass, so the rectangle has to be forwarded by update itself and not
    // by the later presentation.
    EXPECT_EQ(got, (std::vector<int>{0, 0, 4, 1}));
    r.vis->onGuiCallback(); // presents without complaint
}

// Keyboard and mouse ports recorded as the board's devices see the calls.
struct InputProbe {
    Quorvel_Top_NMS::KeyboardStatus_93 keys;
    Quorvel_Top_NMS::MouseStatus_93 mouse, touch;
    std::vector<std::string> calls;
    InputProbe() {
        keys.keyDown.bindFunction([this](ATKeyCode k) { calls.push_back("down " + std::to_string(k)); });
        keys.keyUp.bindFunction([this](ATKeyCode k) { calls.push_back("up " + std::to_string(k)); });
        mouse.mouseMove.bindFunction([this](int x, int y) { calls.push_back("move " + std::to_string(x) + "," + std::to_string(y)); });
        mouse.mouseButton.bindFunction([this](unsigned char b, bool d) { calls.push_back("button " + std::to_string(b) + (d ? " down" : " up")); });
        touch.mouseMove.bindFunction([this](int x, int y) { calls.push_back("touch " + std::to_string(x) + "," + std::to_string(y)); });
        touch.mouseButton.bindFunction([this](unsigned char b, bool d) { calls.push_back("tap " + std::to_string(b) + (d ? " down" : " up")); });
    }
};

// The steps build on each other, since the mouse reports distances from the last position and the
// touch screen absolute LCD positions. From 10,43 to 260,13 is 250 right and 30 up: the mouse gets
// it in parts of at most 100, with the whole vertical part in the first, while the touch screen
// gets 260,10 once.
TEST(VisualisationComponent, KeysMouseAndCaptureReachTheInputPorts) {
    VisRig r(mfw::Params{{"display_object", "1"}});
    InputProbe p;
    r.vis->keyboard.connectTo(p.keys);
    r.vis->mouse.connectTo(p.mouse);
    r.vis->touch_screen.connectTo(p.touch);
    r.drain();
    const uint32_t id = r.vis->window()->windowId();
    const struct {
        uint32_t type;
        int a, b;
        std::vector<std::string> calls;
        bool grabbed;
    } steps[] = {
        {vis::sdl::kKeyDown, 4, 0, {"down 49"}, false},
        {vis::sdl::kKeyUp, 4, 0, {"up 49"}, false},
        {vis::sdl::kMouseMotion, 10, 43, {"move 10,40", "touch 10,40"}, false}, // LCD starts 3 lines down
        {vis::sdl::kMouseMotion, 260, 13, {"move 100,-30", "move 100,0", "move 50,0", "touch 260,10"}, false},
        {vis::sdl::kMouseButtonDown, 260, 13, {"touch 260,10", "button 1 down", "tap 1 down"}, false},
        {vis::sdl::kMouseButtonUp, 261, 13, {"move 1,0", "touch 261,10", "button 1 up", "tap 1 up"}, false},
        {vis::sdl::kKeyDown, 224, 0, {"down 48"}, false},  // left Ctrl
        {vis::sdl::kKeyDown, 226, 0, {"down 74"}, true},   // + left Alt: captured
        {vis::sdl::kKeyUp, 226, 0, {"up 74"}, true},
        {vis::sdl::kKeyDown, 226, 0, {"down 74"}, false},  // again: released
        {vis::sdl::kKeyUp, 224, 0, {"up 48"}, false},
        {vis::sdl::kKeyDown, 226, 0, {"down 74"}, false},  // without Ctrl: nothing
    };
    for (const auto& s : steps) {
        // Each step has its own GUI pass and an empty list, so a call can't be credited to the
        // wrong event.
        p.calls.clear();
        if (s.type == vis::sdl::kKeyDown || s.type == vis::sdl::kKeyUp) pushKey(id, s.type, s.a);
        else pushMouse(id, s.type, s.a, s.b);
        r.vis->onGuiCallback();
        EXPECT_EQ(p.calls, s.calls) << "event " << std::hex << s.type << std::dec << " " << s.a << "," << s.b;
        // The Ctrl and Alt keys that switch the capture still reach the keyboard port; the capture
        // is an extra effect and does not swallow them.
        EXPECT_EQ(r.vis->mouseGrabbed(), s.grabbed) << s.a;
    }
}

// A key typed with nothing on the keyboard port is not dropped silently: the port's default
// handler reports each call; connected later, the same keys arrive.
TEST(VisualisationComponent, KeysWithTheKeyboardUnconnectedRunTheDefaultHandler) {
    VisRig r(mfw::Params{{"display_object", "1"}});
    r.drain();
    const uint32_t id = r.vis->window()->windowId();
    testing::internal::CaptureStderr();
    pushKey(id, vis::sdl::kKeyDown, 4);
    pushKey(id, vis::sdl::kKeyUp, 4);
    r.vis->onGuiCallback();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t reports = 0;
    // Counts how often the heading appears. One key-down and one key-up make two calls, hence two
    // reports.
    for (size_t at = err.find("*** Call to undefined behaviour:\n"); at != std::string::npos;
         at = err.find("*** Call to undefined behaviour:\n", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << err;
    InputProbe p;
    // The two earlier keys must not turn up now: the list below holds the second pair alone.
    r.vis->keyboard.connectTo(p.keys);
    pushKey(id, vis::sdl::kKeyDown, 4);
    pushKey(id, vis::sdl::kKeyUp, 4);
    r.vis->onGuiCallback();
    EXPECT_EQ(p.calls, (std::vector<std::string>{"down 49", "up 49"}));
}

// In dashboard mode the typed key stays in the window, even with a keyboard connected. A request
// to close is passed to the parent as quit; what follows is the parent's decision.
TEST(VisualisationComponent, TheDashboardForwardsNoKeysAndClosingAsksToQuit) {
    VisRig r(mfw::Params{{"display_object", "2"}});
    InputProbe p;
    r.vis->keyboard.connectTo(p.keys);
    r.drain();
    const uint32_t id = r.vis->window()->windowId();
    pushKey(id, vis::sdl::kKeyDown, 4);
    r.vis->onGuiCallback();
    EXPECT_TRUE(p.calls.empty());
    // The second round shows that the window still takes events after the first request and that
    // each request is reported.
    for (int i = 0; i < 2; ++i) {
        vis::sdl::Event e;
        std::memset(&e, 0, sizeof e);
        e.window.type = vis::sdl::kWindowEventType;
        e.window.windowID = id;
        e.window.event = vis::sdl::kWindowClose;
        pushEvent(e);
        r.vis->onGuiCallback();
    }
    EXPECT_EQ(r.quits, 2);
    EXPECT_TRUE(r.vis->hasWindow()) << "the window stays open";
}

// A key typed into the window arrives at the board's KMI as the PS/2 keyboard's set-2 codes.
TEST(VisualisationComponent, TypedKeysReachTheKeyboardInterface) {
    VisRig r(mfw::Params{{"display_object", "1"}});
    auto kmi = std::make_unique<Quorvel_Top_NMS::Component__KK105_KMI>("board:kmi", &r.ctx, mfw::Params{});
    auto kbd = std::make_unique<Quorvel_Top_NMS::Component__PS2Keyboard>("board:kbd", &r.ctx, mfw::Params{});
    kmi->clock.connectTo(r.clock.clockOut());
    kbd->clk_in.connectTo(r.clock.clockOut());
    // The path under test runs from the window through the keyboard port to the PS/2 model, over
    // its serial line to the interface, and is read back over the bus.
    kbd->ps2.connectTo(kmi->ps2device);
    r.vis->keyboard.connectTo(kbd->keyboard);
    mfw::MFWControlProtocol kmiParent, kbdParent;
    r.start(kbdParent, *kbd, {});
    r.start(kmiParent, *kmi, {});
    // 0x14 is 0x04 | 0x10, the enable bit and the receive interrupt bit. It is written before any
    // key is typed, so that the interface is already receiving.
    ASSERT_EQ(input_test::busWrite(*kmi, 0x00, 4, 0x14), pv::Tx_Result::OK); // enabled, receive interrupt
    r.drain();
    const uint32_t id = r.vis->window()->windowId();
    pushKey(id, vis::sdl::kKeyDown, 4); // "a"
    pushKey(id, vis::sdl::kKeyUp, 4);
    r.vis->onGuiCallback();
    std::vector<uint8_t> got;
    // Simulated time must pass for the serial line to deliver. A received byte sets quiet back to
    // 0, and reading ends after five empty checks in a row, 500 microseconds without a byte.
    for (int quiet = 0; quiet < 5;) {
        sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
        uint64_t stat = 0, data = 0;
        input_test::busRead(*kmi, 0x04, 4, stat);
        // Bit 0x10 of the status says that a byte is waiting; the read of 0x08 below fetches it.
        if (stat & 0x10) {
            input_test::busRead(*kmi, 0x08, 4, data);
            got.push_back(static_cast<uint8_t>(data));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    // 0x1C is the code of "a" in set 2; its release is sent as 0xF0 followed by the same code.
    EXPECT_EQ(got, (std::vector<uint8_t>{0x1C, 0xF0, 0x1C}));
    kmiParent.terminate();
    kbdParent.terminate();
}

// A child's debug interface is found by its exact key only, and parameters are set through it
// by name: unknown names fail, long texts are cut at 1023 characters.
TEST(VisualisationComponent, ChildDebugInterfacesAreFoundByExactNameAndTakeParameters) {
    VisRig r(mfw::Params{{"disable_visualisation", "true"}});
    mfw::MFWControlProtocol::HUVEMap map;
    // The map is filled with an empty prefix, so the keys start at the component's own name:
    // "vis", and "vis.idler" for its child.
    r.parent.populateHUVEMap(map, "");
    const struct {
        const char* key;
        bool found;
    } lookups[] = {{"vis", true}, {"vis.idler", true}, {"vis.idl", false}, {"vis.idler.x", false}, {"", false}};
    for (const auto& l : lookups)
        EXPECT_EQ(getChildHUVEInterface(r.vis.get(), l.key, map) != nullptr, l.found) << l.key;
    // The lookup goes by the map and key, so it works without a component to start from.
    vrtapi::HUVE* own = getChildHUVEInterface(nullptr, "vis", map);
    ASSERT_NE(own, nullptr);
    const std::string longTitle(2000, 't');
    EXPECT_TRUE(setHUVEStringParameter(own, "window_title", 0, longTitle.c_str()));
    EXPECT_EQ(r.vis->stringParameter("window_title"), longTitle.substr(0, 1023));
    // The call carries the value as a number and as a text; here both say 48, while for the title
    // above the text counts and the number is 0.
    EXPECT_TRUE(setHUVEStringParameter(own, "trap_key", 48, "48"));
    EXPECT_EQ(r.vis->intParameter("trap_key"), 48);
    EXPECT_FALSE(setHUVEStringParameter(own, "no_such_parameter", 1, "1"));
    // The refused name must not have changed a parameter that does exist.
    EXPECT_EQ(r.vis->intParameter("trap_key"), 48);
    EXPECT_FALSE(setHUVEStringParameter(nullptr, "trap_key", 1, "1"));
    // The string value may be none: an empty text.
    EXPECT_TRUE(setHUVEStringParameter(own, "window_title", 0, nullptr));
    EXPECT_EQ(r.vis->stringParameter("window_title"), "");
}

// The poll period is an unsigned 32-bit word: a debugger's wider write keeps the low 32 bits.
TEST(GuiPoll, ParametersAreHeldAs32BitWords) {
    input_test::Rig rig;
    Component__GUIPoll poll("top:vis:idler", &rig.ctx, {{"has_gui", "false"}});
    const uint32_t id = poll.parameter_name_to_id("delay_ms");
    // 0x100000064 loses its top bit and leaves 0x64, which is 100. 0x1ffffffff leaves 0xffffffff,
    // read back as a positive number and not as -1.
    for (auto [wide, kept] : {std::pair<int64_t, int64_t>{0x1ffffffff, 0xffffffff}, {0x100000064, 100}}) {
        int64_t back = 0;
        EXPECT_EQ(poll.parameter_write_func(id, &wide), 0u) << std::hex << wide;
        EXPECT_EQ(poll.parameter_read_func(id, &back), 0u) << std::hex << wide;
        EXPECT_EQ(back, kept) << std::hex << wide;
    }
}

// The type's factory is the GUI poll's own class, the one the registry hands out and the
// visualisation's idler is made with.
TEST(GuiPoll, TheFactoryIsItsOwnClass) {
    input_test::Rig rig;
    mfw::ComponentFactory* own = Quorvel_Top_NMS::newGUIPollFactory();
    EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::GUIPollFactory*>(own), nullptr);
    std::unique_ptr<mfw::ComponentBase> poll(own->instantiate("top:idler", &rig.ctx, {{"has_gui", "false"}}));
    EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::Component__GUIPoll*>(poll.get()), nullptr);
    // A factory is given back through release, while the component it made belongs to the caller
    // and is deleted by the unique_ptr.
    own->release();
    mfw::ComponentFactory* registered = gen::newComponentFactory("GUIPoll");
    EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::GUIPollFactory*>(registered), nullptr);
    // The expectation above does not end the test, so a null from the registry can still arrive
    // here.
    if (registered) registered->release();
}

// Only "false", "0" and the empty text, exactly, turn the GUI off; other words keep it on, silently.
TEST(GuiPoll, ServesTheCallbackOnTheSimulationThreadOrNotAtAll) {
    const struct {
        const char* hasGui;
        bool thread;
    } cases[] = {{"true", true}, {"false", false}, {"no", true}, {"off", true}, {"maybe", true},
                 {"0", false},    {"", false},      {"FALSE", true},  {"False", true}};
    for (const auto& c : cases) {
        input_test::Rig rig;
        testing::internal::CaptureStderr();
        Component__GUIPoll poll("top:vis:idler", &rig.ctx, {{"has_gui", c.hasGui}, {"delay_ms", "1"}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "has_gui " << c.hasGui;
        int64_t shown = -1;
        EXPECT_EQ(poll.parameter_read_func(poll.parameter_name_to_id("has_gui"), &shown), 0u);
        EXPECT_EQ(shown, c.thread ? 1 : 0) << "has_gui " << c.hasGui;
        Quorvel_Top_NMS::GUIPollCallback_93 sink;
        int calls = 0;
        // The poll has a thread of its own, but the callback has to run on the thread that
        // simulates. Its handler compares the thread it runs on with this one.
        const auto sim = std::this_thread::get_id();
        bool otherThread = false;
        sink.gui_callback.bindFunction([&]() {
            ++calls;
            otherThread |= std::this_thread::get_id() != sim;
        });
        poll.gui_callback.connectTo(sink);
        mfw::MFWControlProtocol parent;
        rig.start(parent, poll, {});
        EXPECT_EQ(poll.threadRunning(), c.thread);
        // Stopped simulation: idle serves the missed ticks.
        for (int i = 0; i < 200 && calls == 0; ++i) {
            // Waits at most 200 times 2 ms and stops at the first call. With the GUI off, the loop
            // runs to its end and gives an unwanted call time to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            parent.idle();
        }
        // Running: the signal's callback.
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
        EXPECT_EQ(calls > 0, c.thread) << "has_gui " << c.hasGui;
        EXPECT_FALSE(otherThread);
        parent.terminate();
        // terminate must have ended the thread by the time it returns.
        EXPECT_FALSE(poll.threadRunning());
        parent.terminate(); // a second terminate joins nothing
    }
}

// A debugger's write of the period reaches the poll thread: with 10 s configured and 1 ms
// written, several ticks arrive long before the first 10 s sleep would end.
TEST(GuiPoll, TheThreadTakesThePeriodADebuggerWrites) {
    input_test::Rig rig;
    Component__GUIPoll poll("top:vis:idler", &rig.ctx, {{"has_gui", "true"}, {"delay_ms", "10000"}});
    const int64_t one = 1;
    // Written before the start, so the thread must take the current parameter and not the 10000 ms
    // given to the constructor.
    ASSERT_EQ(poll.parameter_write_func(poll.parameter_name_to_id("delay_ms"), &one), 0u);
    Quorvel_Top_NMS::GUIPollCallback_93 sink;
    int calls = 0;
    sink.gui_callback.bindFunction([&]() { ++calls; });
    poll.gui_callback.connectTo(sink);
    mfw::MFWControlProtocol parent;
    rig.start(parent, poll, {});
    // The bound is 2500 times 2 ms, about 5 s of sleep and half the configured period, so five
    // calls in that time can come only from the written value.
    for (int i = 0; i < 2500 && calls < 5; ++i) { // bounded only to catch a stall
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        parent.idle();
    }
    EXPECT_GE(calls, 5);
    parent.terminate();
}

// While the simulation is stopped the controller's idle reaches only the top component; the
// poller is served through the idle handlers, which the controller runs, however deep it sits.
TEST(GuiPoll, AStoppedSimulationIsServedThroughTheIdleHandlers) {
    input_test::Rig rig;
    // Placed several levels below the top, where idle calls to the top component don't reach it.
    auto poll = std::make_unique<Component__GUIPoll>("top:a:b:vis:idler", &rig.ctx,
                                                     mfw::Params{{"has_gui", "true"}, {"delay_ms", "1"}});
    Quorvel_Top_NMS::GUIPollCallback_93 sink;
    int calls = 0;
    sink.gui_callback.bindFunction([&]() { ++calls; });
    poll->gui_callback.connectTo(sink);
    mfw::MFWControlProtocol parent;
    rig.start(parent, *poll, {});
    for (int i = 0; i < 500 && calls == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Runs the handlers directly instead of parent.idle(), so a call counted here has come by
        // that way.
        mfw::runIdleHandlers();
    }
    EXPECT_GT(calls, 0);
    parent.terminate();
    const int before = calls;
    // Five periods of 1 ms: a thread still running would have had a tick ready for the handlers by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mfw::runIdleHandlers();
    EXPECT_EQ(calls, before) << "a terminated poller has left the handlers";
    poll.reset();
    mfw::runIdleHandlers(); // and nothing refers to it any more
}

} // namespace

// SystemC expects the program to define sc_main. The tests advance time themselves with sc_start,
// so it has nothing to do but report success. Default visibility keeps it exported in a build that
// hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
