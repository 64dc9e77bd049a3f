// The SDL window layer against the real library under its dummy video driver: binding, regions
// and their rasters, presenting, the shared event pass, key translation and mouse routing.
#include "vis/sdl_api.h"
#include "vis/visualisation.h"
#include "vp_testing/fresh_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

struct DummyDriver {
    DummyDriver() { setenv("SDL_VIDEODRIVER", "dummy", 0); }
} dummyDriver;

// The library's own event injection: the window system's side of the queue.
int pushEvent(vis::sdl::Event& e) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    static auto push = h ? reinterpret_cast<int (*)(vis::sdl::Event*)>(dlsym(h, "SDL_PushEvent")) : nullptr;
    return push ? push(&e) : -1;
}

vis::sdl::Event keyEvent(uint32_t type, uint32_t window, int scancode) {
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.key.type = type;
    e.key.windowID = window;
    e.key.scancode = scancode;
    return e;
}

vis::sdl::Event mouseEvent(uint32_t type, uint32_t window, int x, int y) {
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    if (type == vis::sdl::kMouseMotion) {
        e.motion.windowID = window;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = 3;
        e.motion.yrel = -2;
    } else {
        e.button.windowID = window;
        e.button.button = 1;
        e.button.x = x;
        e.button.y = y;
    }
    return e;
}

// Polls until an event of this window arrives (the queue is shared and may hold host events).
bool pollTyped(Visualisation& v, VisEvent& e) {
    for (int i = 0; i < 100; ++i)
        if (v.pollEvent(e) && e.eventType != VisEvent::None) return true;
    return false;
}

TEST(WindowLayer, MissingLibraryReportsEveryFunctionAndDrawsNothing) {
    testing::internal::CaptureStderr();
    auto v = vis::createSDLVisualisation("cpu", "t", {"libvp-no-such-window-library.so"});
    const std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    for (size_t at = 0; (at = err.find("##########----- Error loading sdl function ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 38);
    EXPECT_NE(err.find("##########----- Error loading sdl function SDL_Init()\n"), std::string::npos);
    EXPECT_NE(err.find("libvp-no-such-window-library.so"), std::string::npos) << "the loader's own text";
    EXPECT_FALSE(v->isAvailable());
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 10, 10);
    EXPECT_EQ(r->lock(), nullptr);
    VisEvent e;
    EXPECT_FALSE(v->pollEvent(e));
    EXPECT_EQ(r->mapColour(255, 0, 0), 0u);
}

// Whatever the environment names, the library is started for video and left to pick its own
// driver; one that shows nothing, chosen without being asked for, makes no window.
TEST(WindowLayer, TheLibraryIsStartedWithoutADisplayAndPicksItsOwnDriver) {
    for (const char* display : {static_cast<const char*>(nullptr), ":32099"}) {
        SCOPED_TRACE(display ? display : "no DISPLAY");
        vp_testing::inFreshProcess([display] {
            for (const char* v : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) unsetenv(v);
            if (display) setenv("DISPLAY", display, 1);
            auto v = vis::createSDLVisualisation("cpu", "t");
            void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
            ASSERT_NE(h, nullptr);
            auto wasInit = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(h, "SDL_WasInit"));
            auto hint = reinterpret_cast<const char* (*)(const char*)>(dlsym(h, "SDL_GetHint"));
            ASSERT_TRUE(wasInit && hint);
            EXPECT_NE(wasInit(vis::sdl::kInitVideo), 0u);
            EXPECT_EQ(hint("SDL_VIDEODRIVER"), nullptr);
            EXPECT_FALSE(v->isAvailable());
            v.reset();
            dlclose(h);
        });
    }
}

// Events of no window (a mouse wheel) go to the window with input focus and are taken there with
// type 0. Input focus needs a real display server: a private Xvfb, when the host has one.
TEST(WindowLayer, OtherEventsAreTakenByTheFocusedWindowWithTypeZero) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb on this host";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t server = fork();
    ASSERT_NE(server, -1);
    if (server == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes its number and the line end apart, and dies if the second write finds the
    // pipe closed: read up to the line end before closing it.
    char number[16] = {};
    ssize_t got = 0;
    while (got < ssize_t(sizeof number - 1) && !std::memchr(number, '\n', size_t(got))) {
        const ssize_t n = read(fds[0], number + got, sizeof number - 1 - size_t(got)); // blocks until ready
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    if (got > 0) {
        const std::string display = ":" + std::string(number, std::strcspn(number, "\n"));
        vp_testing::inFreshProcess([display] {
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("DISPLAY", display.c_str(), 1);
            auto v = vis::createSDLVisualisation("focus", "%cpu%");
            ASSERT_TRUE(v->isAvailable());
            v->configureWindow(40, 30, 24);
            void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
            auto fromId = reinterpret_cast<void* (*)(uint32_t)>(dlsym(h, "SDL_GetWindowFromID"));
            auto focus = reinterpret_cast<int (*)(void*)>(dlsym(h, "SDL_SetWindowInputFocus"));
            auto flags = reinterpret_cast<uint32_t (*)(void*)>(dlsym(h, "SDL_GetWindowFlags"));
            ASSERT_TRUE(fromId && focus && flags);
            void* w = fromId(v->windowId());
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(focus(w), 0);
            VisEvent ev;
            for (int i = 0; i < 2000 && !(flags(w) & vis::sdl::kWindowInputFocus); ++i) { // bounded: a hang
                v->pollEvent(ev);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(flags(w) & vis::sdl::kWindowInputFocus);
            while (v->pollEvent(ev)) {}
            vis::sdl::Event wheel;
            std::memset(&wheel, 0, sizeof wheel);
            wheel.type = 0x403;
            ASSERT_EQ(pushEvent(wheel), 1);
            EXPECT_TRUE(v->pollEvent(ev)) << "the wheel is taken";
            EXPECT_EQ(ev.eventType, VisEvent::None);
            v.reset();
            dlclose(h);
        });
    }
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    ASSERT_GT(got, 0) << "Xvfb gave no display";
}

TEST(WindowLayer, TitleReplacesOnlyTheFirstPlaceholder) {
    const struct {
        const char* tmpl;
        const char* title;
    } cases[] = {
        {"Tavro Models - %cpu%", "Tavro Models - Quorvel TRLCD (Quorvel)"},
        {"plain", "plain"},
        {"%cpu% and %cpu%", "Quorvel TRLCD (Quorvel) and %cpu%"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vis::windowTitle("Quorvel TRLCD (Quorvel)", c.tmpl), c.title) << c.tmpl;
}

TEST(WindowLayer, KeyTableMapsHostUsagesToBoardKeyCodes) {
    const struct {
        int usage;
        uint32_t code;
    } cases[] = {
        {4, 49},    // A
        {41, 1},    // Escape
        {224, 48},  // left Ctrl
        {226, 74},  // left Alt: the default trap key
        {118, 106}, // Menu
        {154, 14},  // SysReq
        {70, 0},    // Print Screen has no code
        {227, 0},   // left GUI
        {103, 0},   // keypad equals
        {0, 0},     {511, 0}, {512, 0}, {-1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vis::keyCodeOfUsage(c.usage), c.code) << "usage " << c.usage;
    bool seen[107] = {};
    for (int u = 0; u < 512; ++u) {
        uint32_t k = vis::keyCodeOfUsage(u);
        ASSERT_LE(k, 106u);
        if (k) {
            EXPECT_FALSE(seen[k]) << "code " << k << " twice";
            seen[k] = true;
        }
    }
    for (int k = 1; k <= 106; ++k) EXPECT_TRUE(seen[k]) << "code " << k << " missing";
}

TEST(WindowLayer, RegionRastersAreClippedToTheWindow) {
    auto v = vis::createSDLVisualisation("cpu", "raster %cpu%");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(200, 100, 24);
    ASSERT_NE(v->windowId(), 0u);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setVisible(true);
    const struct {
        int x, y, w, h;
        bool locks;
        int width, height, column, row; // the raster's size and where its first pixel lies
    } cases[] = {
        {10, 20, 50, 40, true, 50, 40, 10, 20},
        {150, 80, 100, 100, true, 50, 20, 150, 80}, // reaches past the right and bottom edges
        {-10, -5, 30, 20, true, 20, 15, 0, 0},      // a negative origin starts at the edge
        {-40, 0, 30, 20, false, 0, 0, 0, 0},        // wholly left of the window
        {0, 101, 10, 10, false, 0, 0, 0, 0},        // wholly below
    };
    for (const auto& c : cases) {
        r->setBounds(c.x, c.y, c.w, c.h);
        const VisRasterLayout* l = r->lock();
        ASSERT_EQ(l != nullptr, c.locks) << c.x << "," << c.y;
        if (!l) continue;
        std::unique_ptr<VisRenderRegion> whole(v->createRenderRegion());
        EXPECT_EQ(l->width, c.width);
        EXPECT_EQ(l->height, c.height);
        EXPECT_EQ(l->bytesPerPixel, 4);
        r->unlock();
        whole->setBounds(0, 0, 200, 100);
        const VisRasterLayout* w = whole->lock();
        ASSERT_NE(w, nullptr) << "the window surface was left locked";
        const uint8_t* base = static_cast<const uint8_t*>(w->buffer);
        whole->unlock();
        const VisRasterLayout* again = r->lock();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(again->buffer) - base, c.row * w->pitch + c.column * 4);
        r->unlock();
    }
    // A wholly outside region leaves the surface free for the next lock.
    r->setBounds(-40, 0, 30, 20);
    EXPECT_EQ(r->lock(), nullptr);
    r->setBounds(0, 0, 10, 10);
    EXPECT_NE(r->lock(), nullptr);
    r->unlock();
}

// Two regions of one window may hold their rasters at once (the LCD area and a panel); the
// surface is free again only once both have let go, and drawing then reaches it.
TEST(WindowLayer, RegionsHoldTheirRastersAtOnce) {
    auto v = vis::createSDLVisualisation("cpu", "two rasters");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(200, 100, 24);
    std::unique_ptr<VisRenderRegion> lcd(v->createRenderRegion()), panel(v->createRenderRegion());
    lcd->setVisible(true);
    lcd->setBounds(0, 0, 100, 100);
    panel->setVisible(true);
    panel->setBounds(100, 0, 100, 100);
    const uint32_t white = panel->mapColour(255, 255, 255);
    auto pixel = [&](VisRenderRegion& r, int x, int y) {
        const VisRasterLayout* l = r.lock();
        uint32_t p = 0;
        if (l) std::memcpy(&p, static_cast<const uint8_t*>(l->buffer) + y * l->pitch + x * 4, 4);
        r.unlock();
        return l ? p & 0xFFFFFF : 0xDEAD;
    };
    const VisRasterLayout* a = lcd->lock();
    const VisRasterLayout* b = panel->lock();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << "a second region's lock refused";
    std::memset(static_cast<uint8_t*>(b->buffer) + 5 * b->pitch, 0xFF, 4);
    panel->unlock();
    // The LCD still holds the surface: text waits, as the library cannot draw into it.
    panel->drawText(white, 0, "#", 20, 20);
    std::memset(static_cast<uint8_t*>(a->buffer) + 5 * a->pitch, 0xFF, 4);
    lcd->unlock();
    EXPECT_EQ(pixel(*lcd, 0, 5), 0xFFFFFFu);
    EXPECT_EQ(pixel(*panel, 0, 5), 0xFFFFFFu);
    // Locked twice without an unlock, a region still lets go with one unlock.
    ASSERT_NE(lcd->lock(), nullptr);
    ASSERT_NE(lcd->lock(), nullptr);
    lcd->unlock();
    panel->drawText(white, 0, "#", 20, 20);
    int lit = 0;
    for (int y = 21; y < 29; ++y)
        for (int x = 20; x < 27; ++x) lit += pixel(*panel, x, y) == 0xFFFFFFu;
    EXPECT_GT(lit, 0) << "the surface was left locked";
}

TEST(WindowLayer, FirstLockAfterConfigureReportsChanged) {
    auto v = vis::createSDLVisualisation("cpu", "changed");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(64, 32, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 64, 32);
    ASSERT_TRUE(r->lock()->changed);
    r->unlock();
    ASSERT_FALSE(r->lock()->changed);
    r->unlock();
    v->configureWindow(80, 40, 24);
    EXPECT_TRUE(r->lock()->changed);
    r->unlock();
}

// Every configure builds the host window anew, at the size it already has too: the old window
// is gone, the new one is shown even where the old one was hidden, and regions redraw.
TEST(WindowLayer, ConfigureAtTheSameSizeBuildsANewShownWindow) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    ASSERT_NE(h, nullptr);
    const auto fromId = reinterpret_cast<void* (*)(uint32_t)>(dlsym(h, "SDL_GetWindowFromID"));
    const auto hide = reinterpret_cast<void (*)(void*)>(dlsym(h, "SDL_HideWindow"));
    const auto flags = reinterpret_cast<uint32_t (*)(void*)>(dlsym(h, "SDL_GetWindowFlags"));
    ASSERT_TRUE(fromId && hide && flags);
    auto v = vis::createSDLVisualisation("cpu", "same");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(64, 32, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 64, 32);
    ASSERT_NE(r->lock(), nullptr);
    r->unlock();
    const uint32_t first = v->windowId();
    hide(fromId(first));
    ASSERT_EQ(flags(fromId(first)) & vis::sdl::kWindowShown, 0u);
    v->configureWindow(64, 32, 24);
    const uint32_t second = v->windowId();
    EXPECT_NE(second, first);
    EXPECT_EQ(fromId(first), nullptr) << "the old window is destroyed";
    ASSERT_NE(fromId(second), nullptr);
    EXPECT_NE(flags(fromId(second)) & vis::sdl::kWindowShown, 0u);
    const VisRasterLayout* l = r->lock();
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->changed);
    EXPECT_EQ(l->width, 64);
    r->unlock();
}

TEST(WindowLayer, ClosingOneWindowKeepsTheOthersWorking) {
    auto a = vis::createSDLVisualisation("a", "%cpu%");
    auto b = vis::createSDLVisualisation("b", "%cpu%");
    ASSERT_TRUE(a->isAvailable() && b->isAvailable());
    a->configureWindow(40, 30, 24);
    b->configureWindow(40, 30, 24);
    a.reset();
    std::unique_ptr<VisRenderRegion> r(b->createRenderRegion());
    r->setBounds(0, 0, 40, 30);
    const VisRasterLayout* l = r->lock();
    ASSERT_NE(l, nullptr);
    std::memset(l->buffer, 0xFF, 4);
    r->unlock();
    r->update(0, 0, 1, 1);
    auto e = keyEvent(vis::sdl::kKeyDown, b->windowId(), 4);
    ASSERT_EQ(pushEvent(e), 1) << "the library still runs";
    VisEvent ev;
    ASSERT_TRUE(pollTyped(*b, ev));
    EXPECT_EQ(ev.keysym, 49u);
    auto c = vis::createSDLVisualisation("c", "%cpu%");
    EXPECT_TRUE(c->isAvailable());
}

// Where the library has put a window of this process, by its id.
struct Place {
    int x = 0, y = 0, w = 0, h = 0;
    bool meets(const Place& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};
Place placeOf(uint32_t id) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    using Get = void (*)(void*, int*, int*);
    static auto fromId = h ? reinterpret_cast<void* (*)(uint32_t)>(dlsym(h, "SDL_GetWindowFromID")) : nullptr;
    static auto position = h ? reinterpret_cast<Get>(dlsym(h, "SDL_GetWindowPosition")) : nullptr;
    static auto size = h ? reinterpret_cast<Get>(dlsym(h, "SDL_GetWindowSize")) : nullptr;
    Place p;
    void* w = fromId && position && size ? fromId(id) : nullptr;
    if (!w) return p;
    position(w, &p.x, &p.y);
    size(w, &p.w, &p.h);
    return p;
}

// Windows name no place: the library puts each where it puts any such window of its size, so
// two of one size lie alike, and a rebuilt window is placed as a new one of its new size.
TEST(WindowLayer, WindowsArePlacedByTheLibrary) {
    auto a = vis::createSDLVisualisation("a", "%cpu%");
    auto b = vis::createSDLVisualisation("b", "%cpu%");
    auto c = vis::createSDLVisualisation("c", "%cpu%");
    ASSERT_TRUE(a->isAvailable() && b->isAvailable() && c->isAvailable());
    a->configureWindow(300, 200, 24);
    b->configureWindow(300, 200, 24);
    const Place pa = placeOf(a->windowId()), pb = placeOf(b->windowId());
    ASSERT_EQ(pa.w, 300);
    EXPECT_EQ(pb.x, pa.x);
    EXPECT_EQ(pb.y, pa.y);
    c->configureWindow(280, 180, 24);
    const Place fresh = placeOf(c->windowId());
    b->configureWindow(280, 180, 24);
    const Place rebuilt = placeOf(b->windowId());
    EXPECT_EQ(rebuilt.w, 280);
    EXPECT_EQ(rebuilt.x, fresh.x);
    EXPECT_EQ(rebuilt.y, fresh.y);
    EXPECT_TRUE(fresh.x != pa.x || fresh.y != pa.y) << "the library centres windows: sizes differ, so do places";
}

TEST(WindowLayer, EachWindowTakesOnlyItsOwnEventsAndNothingBlocksTheQueue) {
    auto a = vis::createSDLVisualisation("a", "%cpu%");
    auto b = vis::createSDLVisualisation("b", "%cpu%");
    ASSERT_TRUE(a->isAvailable() && b->isAvailable());
    a->configureWindow(40, 30, 24);
    b->configureWindow(40, 30, 24);
    VisEvent ev;
    while (a->pollEvent(ev) || b->pollEvent(ev)) {} // the windows' own start-up events
    auto stray = keyEvent(vis::sdl::kKeyDown, 0x7FFF, 4); // a window that does not exist
    auto forB = keyEvent(vis::sdl::kKeyUp, b->windowId(), 224);
    auto forA = keyEvent(vis::sdl::kKeyDown, a->windowId(), 70);
    pushEvent(stray);
    pushEvent(forB);
    pushEvent(forA);
    ASSERT_TRUE(pollTyped(*a, ev)) << "an event of no window held the queue";
    EXPECT_EQ(ev.eventType, VisEvent::KeyDown);
    EXPECT_EQ(ev.keysym, 0u) << "a key without a code still arrives";
    ASSERT_TRUE(pollTyped(*b, ev));
    EXPECT_EQ(ev.eventType, VisEvent::KeyUp);
    EXPECT_EQ(ev.keysym, 48u);
    EXPECT_FALSE(a->pollEvent(ev) && ev.eventType != VisEvent::None);
}

// Idle passes skip the queue while no push was seen; events that reach it otherwise (another
// thread's push, an event added straight into the queue) still arrive within a few passes.
TEST(WindowLayer, EventsAfterIdlePassesArriveAtTheNextPollWhicheverWayTheyWereQueued) {
    auto v = vis::createSDLVisualisation("idle", "%cpu%");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(40, 30, 24);
    VisEvent ev;
    while (v->pollEvent(ev)) {}
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(v->pollEvent(ev));
    auto pushed = keyEvent(vis::sdl::kKeyDown, v->windowId(), 4);
    std::thread([&] { pushEvent(pushed); }).join();
    ASSERT_TRUE(v->pollEvent(ev)) << "another thread's push, on the next poll";
    EXPECT_EQ(ev.keysym, 49u);
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(v->pollEvent(ev));
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    auto peep = reinterpret_cast<int (*)(vis::sdl::Event*, int, int, uint32_t, uint32_t)>(dlsym(h, "SDL_PeepEvents"));
    ASSERT_NE(peep, nullptr);
    auto added = keyEvent(vis::sdl::kKeyUp, v->windowId(), 4);
    ASSERT_EQ(peep(&added, 1, 0 /* add */, 0, 0), 1);
    ASSERT_TRUE(v->pollEvent(ev)) << "an event added straight into the queue, on the next poll";
    EXPECT_EQ(ev.eventType, VisEvent::KeyUp);
}

TEST(WindowLayer, MouseGoesToTheRegionUnderItAndDragsStayWithTheirRegion) {
    auto v = vis::createSDLVisualisation("m", "%cpu%");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(400, 200, 24);
    std::unique_ptr<VisRenderRegion> left(v->createRenderRegion()), right(v->createRenderRegion());
    left->setBounds(0, 0, 100, 100);
    right->setBounds(100, 50, 200, 100);
    VisEvent ev;
    while (v->pollEvent(ev)) {}
    const uint32_t id = v->windowId();
    const struct {
        uint32_t type;
        int x, y;
        int eventType;
        VisRegion* region;
        int absX, absY;
    } steps[] = {
        {vis::sdl::kMouseMotion, 20, 30, VisEvent::Motion, left.get(), 20, 30},
        {vis::sdl::kMouseMotion, 350, 190, VisEvent::None, nullptr, 0, 0}, // over no region
        {vis::sdl::kMouseButtonDown, 150, 60, VisEvent::ButtonDown, right.get(), 50, 10},
        {vis::sdl::kMouseMotion, 20, 10, VisEvent::Motion, right.get(), 0, 0},     // dragged out: clamped
        {vis::sdl::kMouseMotion, 390, 199, VisEvent::Motion, right.get(), 199, 99}, // the other edge
        {vis::sdl::kMouseButtonUp, 20, 10, VisEvent::ButtonUp, right.get(), 0, 0},
        {vis::sdl::kMouseMotion, 20, 10, VisEvent::Motion, left.get(), 20, 10}, // released: under the pointer again
    };
    for (const auto& s : steps) {
        auto e = mouseEvent(s.type, id, s.x, s.y);
        pushEvent(e);
        ASSERT_TRUE(v->pollEvent(ev));
        EXPECT_EQ(ev.eventType, s.eventType) << s.x << "," << s.y;
        EXPECT_EQ(ev.region, s.region) << s.x << "," << s.y;
        EXPECT_EQ(ev.abs_x, s.absX) << s.x << "," << s.y;
        EXPECT_EQ(ev.abs_y, s.absY) << s.x << "," << s.y;
    }
    // While a region holds the mouse every movement goes there, with its relative motion.
    v->lockMouse(left.get());
    auto e = mouseEvent(vis::sdl::kMouseMotion, id, 250, 120);
    pushEvent(e);
    ASSERT_TRUE(v->pollEvent(ev));
    EXPECT_EQ(ev.region, left.get());
    EXPECT_EQ(ev.rel_x, 3);
    EXPECT_EQ(ev.rel_y, -2);
    v->unlockMouse();
}

// The pixel of (x, y) in a 24- or 32-bit BMP as the dummy driver saves its presented frames, or ~0u.
uint32_t bmpPixel(const std::string& path, int x, int y) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return ~0u;
    std::string d;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.append(buf, n);
    std::fclose(f);
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, d.data() + at, 4); return v; };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return ~0u;
    const uint32_t offset = u32(10);
    const int32_t w = static_cast<int32_t>(u32(18)), h = static_cast<int32_t>(u32(22));
    const int bpp = static_cast<uint16_t>(u32(28));
    if ((bpp != 32 && bpp != 24) || x >= w) return ~0u;
    const int row = h > 0 ? h - 1 - y : y; // bottom-up unless the height is negative
    const size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) & ~size_t(3);
    const size_t at = offset + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * (bpp / 8);
    if (at + 3 > d.size()) return ~0u;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])); };
    return b(2) << 16 | b(1) << 8 | b(0); // stored blue, green, red
}

// What a display controller writes into the raster is what the window shows after the next poll:
// the dummy driver's saved frame holds the bars, outside the dirty rectangle too after a full update.
TEST(WindowLayer, BarsWrittenIntoTheRasterArePresented) {
    char dirTemplate[] = "/tmp/vp_vis_frames_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    auto v = vis::createSDLVisualisation("bars", "%cpu%");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(64, 32, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 64, 32);
    const VisRasterLayout* l = r->lock();
    ASSERT_NE(l, nullptr);
    const uint32_t bars[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int y = 0; y < l->height; ++y)
        for (int x = 0; x < l->width; ++x) {
            const uint32_t c = bars[x / 16];
            const uint32_t px = ((c >> 16 & 0xFF) >> (8 - l->redBits) << l->redShift) |
                                ((c >> 8 & 0xFF) >> (8 - l->greenBits) << l->greenShift) |
                                ((c & 0xFF) >> (8 - l->blueBits) << l->blueShift);
            std::memcpy(static_cast<uint8_t*>(l->buffer) + y * l->pitch + x * 4, &px, 4);
        }
    r->unlock();
    r->update(0, 0, 64, 32);
    VisEvent e;
    while (v->pollEvent(e)) {}
    std::string newest;
    for (int n = 0; n < 100; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "SDL_window%u-%8.8d.bmp", v->windowId(), n);
        if (access((dir + "/" + name).c_str(), R_OK) == 0) newest = dir + "/" + name;
    }
    if (newest.empty()) GTEST_SKIP() << "this library's dummy driver saves no frames";
    const struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {{0, 0, 0xFF0000}, {15, 31, 0xFF0000}, {16, 5, 0x00FF00}, {40, 10, 0x0000FF}, {63, 31, 0xFFFFFF}};
    for (const auto& p : probes) EXPECT_EQ(bmpPixel(newest, p.x, p.y), p.rgb) << p.x << "," << p.y << " in " << newest;
    std::system(("rm -rf " + dir).c_str());
}

TEST(WindowLayer, QuitAndCloseRequestQuit) {
    auto v = vis::createSDLVisualisation("q", "%cpu%");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(40, 30, 24);
    VisEvent ev;
    while (v->pollEvent(ev)) {}
    EXPECT_FALSE(v->quitRequested());
    vis::sdl::Event close;
    std::memset(&close, 0, sizeof close);
    close.window.type = vis::sdl::kWindowEventType;
    close.window.windowID = v->windowId();
    close.window.event = vis::sdl::kWindowClose;
    pushEvent(close);
    ASSERT_TRUE(pollTyped(*v, ev));
    EXPECT_EQ(ev.eventType, VisEvent::Quit);
    EXPECT_TRUE(v->quitRequested());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// The colour at (x, y) of the window as 0xRRGGBB, read through a region's raster.
uint32_t windowPixel(Visualisation& v, int x, int y) {
    std::unique_ptr<VisRenderRegion> whole(v.createRenderRegion());
    whole->setBounds(0, 0, v.windowWidth(), v.windowHeight());
    const VisRasterLayout* l = whole->lock();
    if (!l) return ~0u;
    uint32_t p = 0;
    std::memcpy(&p, static_cast<const uint8_t*>(l->buffer) + y * l->pitch + x * l->bytesPerPixel, 4);
    const uint32_t rgb = ((p >> l->redShift) & 0xFF) << 16 | ((p >> l->greenShift) & 0xFF) << 8 | ((p >> l->blueShift) & 0xFF);
    whole->unlock();
    return rgb;
}

// A 24-bit BMP written by python3's own packing: 3 by 2 pixels, top row red, magenta, blue,
// bottom row green, white, black.
std::string writeBmp(const std::string& dir) {
    const std::string path = dir + "/six.bmp";
    const std::string script =
        "import struct,sys\n"
        "rows=[[(0,255,0),(255,255,255),(0,0,0)],[(255,0,0),(255,0,255),(0,0,255)]]\n" // bottom row first
        "data=b''.join(b''.join(bytes((b,g,r)) for r,g,b in row)+b'\\0'*3 for row in rows)\n"
        "head=struct.pack('<2sIHHI',b'BM',54+len(data),0,0,54)+struct.pack('<IiiHHIIiiII',40,3,2,1,24,0,len(data),2835,2835,0,0)\n"
        "open(sys.argv[1],'wb').write(head+data)\n";
    const std::string py = dir + "/bmp.py";
    FILE* f = std::fopen(py.c_str(), "w");
    if (!f) return "";
    std::fputs(script.c_str(), f);
    std::fclose(f);
    return std::system(("cd / && python3 " + py + " " + path).c_str()) == 0 ? path : "";
}

struct TempDir {
    TempDir() {
        char t[] = "/tmp/vis_images.XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("cd / && rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

} // namespace

TEST(WindowLayer, ImagesLoadFromBmpFilesAndAKeyColourLeavesTheWindowShowing) {
    TempDir dir;
    const std::string bmp = writeBmp(dir.path);
    ASSERT_FALSE(bmp.empty());
    auto v = vis::createSDLVisualisation("img", "images");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(32, 16, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 32, 16);
    r->setVisible(true);
    r->fillRect(r->mapColour(0x11, 0x22, 0x33), 0, 0, 32, 16);

    EXPECT_EQ(nullptr, v->loadImage(dir.path + "/none.bmp"));
    EXPECT_EQ(nullptr, v->loadImageKeyed(dir.path + "/none.bmp", 255, 0, 255));
    const auto plain = v->loadImage(bmp);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(3, plain->width);
    EXPECT_EQ(2, plain->height);
    r->drawImage(plain.get(), 0, 0);
    const auto keyed = v->loadImageKeyed(bmp, 255, 0, 255);
    ASSERT_NE(nullptr, keyed);
    r->drawImage(keyed.get(), 10, 0);
    const struct {
        int x, y;
        uint32_t rgb;
    } pixels[] = {
        {0, 0, 0xFF0000}, {1, 0, 0xFF00FF}, {2, 0, 0x0000FF}, {0, 1, 0x00FF00}, {1, 1, 0xFFFFFF}, {2, 1, 0x000000},
        {10, 0, 0xFF0000}, {11, 0, 0x112233}, // the key colour is not drawn
        {12, 0, 0x0000FF}, {11, 1, 0xFFFFFF}, {3, 0, 0x112233},
    };
    for (const auto& p : pixels) EXPECT_EQ(p.rgb, windowPixel(*v, p.x, p.y)) << p.x << "," << p.y;

    // A relative path not beside the executable is read as given.
    char cwd[4096];
    const std::string back = getcwd(cwd, sizeof cwd) ? cwd : "/"; // another test may have removed it
    ASSERT_EQ(0, chdir(dir.path.c_str()));
    const auto relative = v->loadImage("six.bmp");
    ASSERT_EQ(0, chdir(back.c_str()));
    ASSERT_NE(nullptr, relative);
    r->drawImage(relative.get(), 20, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(windowPixel(*v, x, y), windowPixel(*v, 20 + x, y)) << x << "," << y;
}

namespace {
// BMP files of the library's other pixel formats, 3 by 2 (top row red, green, blue; bottom row
// white, black, magenta): 8-bit with a palette and 16-bit 5-5-5; and one 4097 by 1 (blue, the
// last pixel red).
bool writeOtherBmps(const std::string& dir) {
    const std::string script =
        "import struct,sys\n"
        "d=sys.argv[1]\n"
        "top=[(255,0,0),(0,255,0),(0,0,255)];low=[(255,255,255),(0,0,0),(255,0,255)]\n"
        "def bmp(name,w,rows,bits,pal,pix):\n"
        "  data=b''\n"
        "  for row in reversed(rows):\n"
        "    r=b''.join(pix(c) for c in row); data+=r+b'\\0'*((4-len(r)%4)%4)\n"
        "  off=54+len(pal)\n"
        "  head=struct.pack('<2sIHHI',b'BM',off+len(data),0,0,off)+struct.pack('<IiiHHIIiiII',40,w,len(rows),1,bits,0,len(data),2835,2835,len(pal)//4,0)\n"
        "  open(d+'/'+name,'wb').write(head+pal+data)\n"
        "cols=top+low\n"
        "pal=b''.join(bytes((b,g,r,0)) for r,g,b in cols)+b'\\0'*4*(256-len(cols))\n"
        "bmp('pal8.bmp',3,[top,low],8,pal,lambda c:bytes((cols.index(c),)))\n"
        "bmp('rgb16.bmp',3,[top,low],16,b'',lambda c:struct.pack('<H',(c[0]>>3)<<10|(c[1]>>3)<<5|c[2]>>3))\n"
        "bmp('wide.bmp',4097,[[(0,0,255)]*4096+[(255,0,0)]],24,b'',lambda c:bytes((c[2],c[1],c[0])))\n";
    const std::string py = dir + "/bmps.py";
    FILE* f = std::fopen(py.c_str(), "w");
    if (!f) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    return std::system(("cd / && python3 " + py + " " + dir).c_str()) == 0;
}
} // namespace

// Whatever pixel format a BMP holds, and however large it is, it loads, before the window exists
// too, and draws in the window's colours.
TEST(WindowLayer, EveryBmpTheLibraryReadsLoadsBeforeTheWindowExists) {
    TempDir dir;
    ASSERT_TRUE(writeOtherBmps(dir.path));
    auto v = vis::createSDLVisualisation("img", "images");
    ASSERT_TRUE(v->isAvailable());
    const auto pal8 = v->loadImage(dir.path + "/pal8.bmp");
    const auto rgb16 = v->loadImageKeyed(dir.path + "/rgb16.bmp", 255, 0, 255);
    const auto wide = v->loadImage(dir.path + "/wide.bmp");
    ASSERT_NE(nullptr, pal8);
    ASSERT_NE(nullptr, rgb16);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(3, pal8->width);
    EXPECT_EQ(2, rgb16->height);
    EXPECT_EQ(4097, wide->width);
    v->configureWindow(32, 16, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 32, 16);
    r->setVisible(true);
    r->fillRect(r->mapColour(0x11, 0x22, 0x33), 0, 0, 32, 16);
    r->drawImage(pal8.get(), 0, 0);
    r->drawImage(rgb16.get(), 10, 0);
    const auto last = v->subImage(wide, 4095, 0, 2, 1);
    r->drawImage(last.get(), 20, 0);
    const uint32_t colours[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0xFF00FF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(colours[y][x], windowPixel(*v, x, y)) << "8-bit " << x << "," << y;
            // Five bits a channel: the low bits are the library's to fill.
            const uint32_t want = x == 2 && y == 1 ? 0x112233 : colours[y][x]; // the key colour is not drawn
            EXPECT_EQ(want & 0xF8F8F8, windowPixel(*v, 10 + x, y) & 0xF8F8F8) << "16-bit " << x << "," << y;
        }
    EXPECT_EQ(0x0000FFu, windowPixel(*v, 20, 0));
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 21, 0)) << "the 4097th column";
    EXPECT_EQ(0x112233u, windowPixel(*v, 22, 0));
}

// Handles on one picture live and go on their own: a view outlives the image it was cut from,
// and a released handle is gone for its holder only.
TEST(WindowLayer, ReleasedHandlesLeaveTheOthersOnTheirPicture) {
    auto v = vis::createSDLVisualisation("img", "images");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(16, 8, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(0, 0, 16, 8);
    r->setVisible(true);
    const uint32_t red = r->mapColour(255, 0, 0), green = r->mapColour(0, 255, 0);
    const uint32_t pixels[4] = {red, green, green, red};
    auto image = v->createImage(2, 2, pixels);
    ASSERT_NE(nullptr, image);
    auto view = v->subImage(image, 1, 0, 1, 2);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(image->body, view->body) << "a view shares the picture";
    EXPECT_EQ(1, view->x);
    v->setBackground(image, 8, 0);
    v->releaseImage(image);
    EXPECT_EQ(nullptr, image);
    std::shared_ptr<VisImage> none;
    v->releaseImage(none);
    r->fillRect(0, 0, 0, 16, 8);
    r->drawImage(view.get(), 0, 0);
    EXPECT_EQ(0x00FF00u, windowPixel(*v, 0, 0));
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 0, 1));
    v->setBackground(nullptr, 0, 0);
    v->releaseImage(view);
    auto again = v->createImage(2, 2, pixels);
    r.reset(); // regions go before the layer that made them
    v.reset(); // a handle kept past its window layer is harmless
    EXPECT_NE(nullptr, again);
}

TEST(WindowLayer, TextAdvancesInWindowCoordinatesAndSubImagesShowPartOfAnImage) {
    auto v = vis::createSDLVisualisation("text", "text");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(48, 16, 24);
    std::unique_ptr<VisRenderRegion> r(v->createRenderRegion());
    r->setBounds(8, 2, 40, 14);
    r->setVisible(true);
    EXPECT_EQ(0, r->textWidth("abc")) << "no font before the first text";
    EXPECT_EQ(8 + 4 + 18, r->drawText(r->mapColour(255, 255, 255), 0, "a b", 4, 0)) << "the window x after the text";
    EXPECT_EQ(18, r->textWidth("abc"));
    EXPECT_EQ(0, r->textWidth(""));
    // Only the window bounds text: a region's edge does not cut it.
    std::unique_ptr<VisRenderRegion> narrow(v->createRenderRegion());
    narrow->setBounds(0, 2, 8, 14);
    narrow->setVisible(true);
    narrow->fillRect(0, 0, -2, 48, 16);
    narrow->drawText(r->mapColour(255, 255, 255), 0, "WW", 4, 0); // glyph cells at window x 4 and 10
    int beyond = 0;
    for (int y = 3; y < 11; ++y)
        for (int x = 8; x < 17; ++x) beyond += windowPixel(*v, x, y) == 0xFFFFFFu;
    EXPECT_GT(beyond, 0) << "text cut at the region's right edge";

    const uint32_t red = r->mapColour(255, 0, 0), green = r->mapColour(0, 255, 0), blue = r->mapColour(0, 0, 255);
    const uint32_t pixels[6] = {red, green, blue, blue, green, red};
    const auto image = v->createImage(3, 2, pixels);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(nullptr, v->subImage(nullptr, 0, 0, 1, 1));
    const auto part = v->subImage(image, 1, 0, 2, 2);
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(2, part->width);
    EXPECT_EQ(2, part->height);
    EXPECT_EQ(image->body, part->body);
    const auto cut = v->subImage(image, 2, 1, 5, 5);
    ASSERT_NE(nullptr, cut);
    EXPECT_EQ(5, cut->width) << "the rectangle asked for";
    r->fillRect(0, 0, 0, 40, 14);
    r->drawImage(part.get(), 0, 10);
    EXPECT_EQ(0x00FF00u, windowPixel(*v, 8, 12));
    EXPECT_EQ(0x0000FFu, windowPixel(*v, 9, 12));
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 9, 13));
    EXPECT_EQ(0x000000u, windowPixel(*v, 10, 12));
    r->drawImage(image.get(), -2, 0); // its first two columns lie left of the region
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 6, 2));
    EXPECT_EQ(0x00FF00u, windowPixel(*v, 7, 2));
    EXPECT_EQ(0x0000FFu, windowPixel(*v, 8, 2));
    r->drawImage(image.get(), 38, 12); // cut at the region's right and bottom edges
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 46, 14));
    EXPECT_EQ(0x00FF00u, windowPixel(*v, 47, 14));
    r->drawImage(cut.get(), 20, 0); // only the part of the picture there is shows
    EXPECT_EQ(0xFF0000u, windowPixel(*v, 28, 2));
    EXPECT_EQ(0x000000u, windowPixel(*v, 29, 2));
    EXPECT_EQ(0x000000u, windowPixel(*v, 28, 3));

    auto none = vis::createSDLVisualisation("cpu", "t", {"libvp-no-such-window-library.so"});
    std::unique_ptr<VisRenderRegion> n(none->createRenderRegion());
    n->setBounds(5, 0, 10, 10);
    EXPECT_EQ(5 + 2, n->drawText(0, 0, "abc", 2, 0)) << "without a window the pen does not move";
    EXPECT_EQ(0, n->textWidth("abc"));
}

TEST(WindowLayer, PushButtonsTurnPressesIntoKeysAndShowTheirStateImages) {
    auto v = vis::createSDLVisualisation("btn", "buttons");
    ASSERT_TRUE(v->isAvailable());
    v->configureWindow(100, 40, 24);
    std::unique_ptr<VisRenderRegion> area(v->createRenderRegion());
    area->setBounds(0, 0, 100, 40);
    area->setVisible(true);
    auto solid = [&](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint32_t> px(20 * 10, area->mapColour(r, g, b));
        return v->createImage(20, 10, px.data());
    };
    std::unique_ptr<VisPushButtonRegion> button(v->createPushButtonRegion());
    ASSERT_NE(nullptr, button);
    button->setBounds(40, 10, 20, 10);
    button->setVisible(true);
    button->setUpImage(solid(0, 0, 0xFF)); // visible in its state: drawn at once
    button->setOverImage(solid(0, 0xFF, 0));
    button->setDownImage(solid(0xFF, 0, 0));
    button->setKeyCode(0x4A);
    VisEvent ev;
    while (v->pollEvent(ev)) {}
    EXPECT_EQ(0x0000FFu, windowPixel(*v, 45, 15)) << "up";

    const uint32_t id = v->windowId();
    const struct {
        uint32_t type;
        int x, y;
        int eventType;
        uint32_t keysym;
        VisRegion* region;
        uint32_t shown; // the button's colour after the event
    } steps[] = {
        {vis::sdl::kMouseMotion, 45, 15, VisEvent::None, 0, nullptr, 0x00FF00},          // over
        {vis::sdl::kMouseButtonDown, 45, 15, VisEvent::KeyDown, 0x4A, nullptr, 0xFF0000}, // down
        {vis::sdl::kMouseMotion, 5, 5, VisEvent::None, 0, nullptr, 0xFF0000},             // dragged off: still pressed
        {vis::sdl::kMouseButtonUp, 5, 5, VisEvent::KeyUp, 0x4A, nullptr, 0x00FF00},       // released: over image
        {vis::sdl::kMouseMotion, 5, 5, VisEvent::Motion, 0, area.get(), 0x0000FF},        // left: up image
        {vis::sdl::kMouseMotion, 59, 19, VisEvent::None, 0, nullptr, 0x00FF00},          // its last pixel
        {vis::sdl::kMouseButtonDown, 59, 19, VisEvent::KeyDown, 0x4A, nullptr, 0xFF0000},
        {vis::sdl::kMouseButtonUp, 59, 19, VisEvent::KeyUp, 0x4A, nullptr, 0x00FF00},
        {vis::sdl::kMouseMotion, 60, 20, VisEvent::Motion, 0, area.get(), 0x0000FF}, // right/bottom exclusive
        {vis::sdl::kMouseButtonDown, 60, 20, VisEvent::ButtonDown, 0, area.get(), 0x0000FF},
        {vis::sdl::kMouseButtonUp, 60, 20, VisEvent::ButtonUp, 0, area.get(), 0x0000FF},
    };
    for (const auto& s : steps) {
        auto e = mouseEvent(s.type, id, s.x, s.y);
        pushEvent(e);
        ASSERT_TRUE(v->pollEvent(ev));
        EXPECT_EQ(s.eventType, ev.eventType) << s.type << " " << s.x << "," << s.y;
        EXPECT_EQ(s.keysym, ev.keysym) << s.x << "," << s.y;
        EXPECT_EQ(s.region, ev.region) << s.x << "," << s.y;
        EXPECT_EQ(s.shown, windowPixel(*v, 45, 15)) << s.type << " " << s.x << "," << s.y;
    }
    // A button wins over a render region that holds the mouse; elsewhere the holder gets it.
    v->lockMouse(area.get());
    auto over = mouseEvent(vis::sdl::kMouseMotion, id, 41, 11);
    pushEvent(over);
    ASSERT_TRUE(v->pollEvent(ev));
    EXPECT_EQ(VisEvent::None, ev.eventType);
    EXPECT_EQ(0x00FF00u, windowPixel(*v, 45, 15));
    auto away = mouseEvent(vis::sdl::kMouseMotion, id, 90, 30);
    pushEvent(away);
    ASSERT_TRUE(v->pollEvent(ev));
    EXPECT_EQ(area.get(), ev.region);
    v->unlockMouse();
    // Without an image for its state the button shows the background: here none, so the last pixels.
    button->setOverImage(nullptr);
    button.reset();
    auto after = mouseEvent(vis::sdl::kMouseMotion, id, 45, 15);
    pushEvent(after);
    ASSERT_TRUE(v->pollEvent(ev));
    EXPECT_EQ(area.get(), ev.region) << "a deleted button takes no events";
}
