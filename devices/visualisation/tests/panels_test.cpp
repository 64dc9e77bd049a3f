// The status panels of a visualisation in a window of the real library (dummy video driver):
// the processor tree, the general panel's layout and buttons driven by window events, the
// statistics read from the cores' counters, and the rate limiter with a host clock of the test's.
#include "vis/sdl_api.h"
#include "vis/visualisation_component.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input_harness.h"

using Quorvel_Top_NMS::Component__Visualisation_sdl2;

namespace {

struct DummyDriver {
    DummyDriver() { setenv("SDL_VIDEODRIVER", "dummy", 0); }
} dummyDriver;

int pushEvent(vis::sdl::Event& e) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    static auto push = h ? reinterpret_cast<int (*)(vis::sdl::Event*)>(dlsym(h, "SDL_PushEvent")) : nullptr;
    return push ? push(&e) : -1;
}

void pushButton(uint32_t window, uint32_t type, int x, int y) {
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.button.windowID = window;
    e.button.button = 1;
    e.button.x = x;
    e.button.y = y;
    pushEvent(e);
}

// A core as the panels see it: its instruction counter and run state.
struct Core {
    Quorvel_Top_NMS::InstructionCount_93 port;
    uint64_t count = 0;
    unsigned state = 1;
    Core() {
        port.getValue.bindFunction([this]() -> unsigned long { return count; });
        port.getRunState.bindFunction([this]() -> unsigned { return state; });
    }
};

struct PanelRig : input_test::Rig {
    std::unique_ptr<Component__Visualisation_sdl2> vis;
    mfw::MFWControlProtocol parent;
    std::vector<Core> cores;
    Core scp;
    uint32_t now = 1000;
    std::vector<uint32_t> sleeps;
    PanelRig(mfw::Params params, std::vector<unsigned> perCluster) {
        params.emplace("idler.has_gui", "false");
        params.emplace("display_object", "2");
        vis = std::make_unique<Component__Visualisation_sdl2>("top:vis", &ctx, params);
        vis->clock_50Hz.connectTo(clock.clockOut());
        vis->setHostClock([this] { return now; }, [this](uint32_t ms) {
            sleeps.push_back(ms);
            now += ms;
        });
        size_t total = 0;
        for (unsigned n : perCluster) total += n;
        cores = std::vector<Core>(total);
        size_t i = 0;
        for (size_t c = 0; c < perCluster.size(); ++c)
            for (unsigned k = 0; k < perCluster[c]; ++k) cores[i++].port.connectTo(vis->findPortArrayElement("cluster" + std::to_string(c) + "_ticks", static_cast<int>(k))); // the core side connects, by name as the board does
        scp.port.connectTo(vis->scp_ticks);
        start(parent, *vis, params);
    }
    ~PanelRig() { parent.terminate(); }
    const Component__Visualisation_sdl2::PanelView view() const { return vis->panels(); }
};

#define NEED_WINDOW(r)                                                                                                  \
    if (!(r).vis->hasWindow()) GTEST_SKIP() << "no window library"

TEST(StatusPanels, TheTreeListsClustersAndCores) {
    const struct {
        const char* hetero;
        std::vector<std::string> texts; // cluster 0, its cores, cluster 1, its cores
    } cases[] = {
        {"false", {"Cluster0: big", "Core0", "Core1", "Cluster1: little", "Core0", "Core1"}},
        {"true", {"big", "Core0", "Core1", "little", "Core2", "Core3"}},
    };
    for (const auto& c : cases) {
        PanelRig r({{"cluster0_name", "big"}, {"cluster1_name", "little"}, {"is_heterogeneous_cluster", c.hetero}},
                   {2, 2});
        NEED_WINDOW(r);
        const vis::CTreeView* t = r.view().tree;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rootLabel()->text(), "+ Application Processors");
        EXPECT_EQ(t->visibleRows(), 1) << "collapsed";
        // Open the root and both clusters with clicks on their markers, as the window delivers them.
        vis::Clabel* root = t->rootLabel();
        r.vis->onTreePress(root->x + 5, root->y + 3);
        r.vis->onTreeRelease(root->x + 5, root->y + 3);
        EXPECT_EQ(t->visibleRows(), 3);
        r.vis->onTreePress(root->x + 23, root->y + 14 * 2 + 3);
        r.vis->onTreeRelease(root->x + 23, root->y + 14 * 2 + 3); // the second cluster first
        r.vis->onTreePress(root->x + 23, root->y + 14 + 3);
        r.vis->onTreeRelease(root->x + 23, root->y + 14 + 3);
        EXPECT_EQ(t->visibleRows(), 7);
        EXPECT_EQ(t->rootLabel()->text(), "- Application Processors");
        // A press, a 13-pixel move and a release is no click.
        r.vis->onTreePress(root->x + 60, root->y + 3);
        r.vis->onTreeMove(root->y + 16);
        r.vis->onTreeRelease(root->x + 60, root->y + 16);
        EXPECT_EQ(r.view().selected, 0);
        // Selecting the second cluster by its text.
        r.vis->onTreePress(root->x + 60, root->y + 14 * 4 + 3);
        r.vis->onTreeRelease(root->x + 60, root->y + 14 * 4 + 3);
        EXPECT_EQ(r.view().selected, 1);
        r.vis->onTreePress(root->x + 60, root->y + 3);
        r.vis->onTreeRelease(root->x + 60, root->y + 3);
        EXPECT_EQ(r.view().selected, -1) << "the root selects none";
        std::vector<std::string> texts;
        for (const vis::Clabel* l : t->labels()) texts.push_back(l->text().substr(2));
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.texts);
    }
}

// Clearing the tree before it is drawn again (here after a click that opens the root) paints
// only the tree's own region: the cluster-status panel's top separator line, six pixels of which
// lie below the tree view's rectangle taken from the tree region's corner, stays drawn.
TEST(StatusPanels, ATreeRedrawLeavesTheNeighbouringPanelsAsTheyWere) {
    PanelRig r({}, {2});
    NEED_WINDOW(r);
    std::unique_ptr<VisRenderRegion> all(r.vis->window()->createRenderRegion());
    all->setVisible(true);
    all->setBounds(0, 0, static_cast<int>(r.vis->windowWidth()), static_cast<int>(r.vis->windowHeight()));
    auto pixel = [&](int x, int y) {
        const VisRasterLayout* l = all->lock();
        uint32_t v = 0;
        if (l) std::memcpy(&v, static_cast<const uint8_t*>(l->buffer) + y * l->pitch + x * l->bytesPerPixel, l->bytesPerPixel);
        all->unlock();
        return v;
    };
    const uint32_t white = all->mapColour(255, 255, 255), black = all->mapColour(0, 0, 0);
    // The separator's first pixels (window 256 to 261 of row 303), the tree's last column beside them.
    ASSERT_EQ(pixel(256, 303), white);
    ASSERT_EQ(pixel(261, 304), white);
    const vis::Clabel* root = r.view().tree->rootLabel();
    r.vis->onTreePress(root->x + 5, root->y + 3);
    r.vis->onTreeRelease(root->x + 5, root->y + 3);
    ASSERT_EQ(r.view().tree->visibleRows(), 2) << "the root opened, so the tree was cleared and drawn";
    for (int x = 256; x < 262; ++x) {
        EXPECT_EQ(pixel(x, 303), white) << x;
        EXPECT_EQ(pixel(x, 304), white) << x;
    }
    EXPECT_EQ(pixel(12, 600), black) << "the tree's own region is cleared";
}

// Clearing the cluster-status panel (here when the tree's root is selected) paints only its own
// region: the LCD area beside it, which an unchanged picture does not draw again, keeps its
// pixels.
TEST(StatusPanels, AClearedStatusPanelLeavesTheLcdAreaBesideIt) {
    PanelRig r({{"display_object", "0"}}, {2});
    NEED_WINDOW(r);
    std::unique_ptr<VisRenderRegion> all(r.vis->window()->createRenderRegion());
    all->setVisible(true);
    all->setBounds(0, 0, static_cast<int>(r.vis->windowWidth()), static_cast<int>(r.vis->windowHeight()));
    auto pixel = [&](int x, int y) {
        const VisRasterLayout* l = all->lock();
        uint32_t v = 0;
        if (l) std::memcpy(&v, static_cast<const uint8_t*>(l->buffer) + y * l->pitch + x * l->bytesPerPixel, l->bytesPerPixel);
        all->unlock();
        return v;
    };
    const uint32_t white = all->mapColour(255, 255, 255), black = all->mapColour(0, 0, 0);
    // A picture in the LCD area (window x 456 on) and a stray pixel inside the panel.
    all->fillRect(white, 456, 309, 6, 294);
    all->fillRect(white, 300, 400, 1, 1);
    const vis::Clabel* root = r.view().tree->rootLabel();
    r.vis->onTreePress(root->x + 60, root->y + 3);
    r.vis->onTreeRelease(root->x + 60, root->y + 3);
    ASSERT_EQ(r.view().selected, -1) << "the root selected: the panel was cleared";
    EXPECT_EQ(pixel(300, 400), black) << "the panel is cleared";
    for (int y : {309, 400, 602})
        for (int x = 456; x < 462; ++x) EXPECT_EQ(pixel(x, y), white) << x << "," << y;
}

TEST(StatusPanels, TheGeneralPanelMakesRoomForTheResetButton) {
    const struct {
        const char* button;
        int capture, time, temperature, scpTitle, mcpTitle;
    } cases[] = {{"false", 18, 48, 63, 97, 209}, {"true", 33, 63, 78, 113, 225}};
    for (const auto& c : cases) {
        PanelRig r({{"display_poreset_button", c.button}, {"scp_name", "SCP: Trevik-M3"}, {"num_cps", "2"}}, {2});
        NEED_WINDOW(r);
        const auto v = r.view();
        EXPECT_EQ(v.captureCaption->y, c.capture);
        EXPECT_EQ(v.captureCaption->text(), "Grab mouse:");
        EXPECT_EQ(v.captureHint->y, c.capture + 15);
        EXPECT_EQ(v.timeCaption->y, c.time);
        EXPECT_EQ(v.timeCaption->text(), "Total Time: ");
        EXPECT_EQ(v.temperatureValue->y, c.temperature);
        EXPECT_EQ(v.scp->title->y, c.scpTitle);
        EXPECT_EQ(v.scp->title->text(), "Cluster0: SCP: Trevik-M3");
        // The MCP block starts one row below the row the SCP block ends on.
        ASSERT_NE(v.mcp->title, nullptr);
        EXPECT_EQ(v.mcp->title->y, c.mcpTitle);
        EXPECT_EQ(v.rateCaption->text(), "Rate Limit OFF");
        EXPECT_EQ(v.poresetButton != nullptr, std::string(c.button) == "true");
    }
}

TEST(StatusPanels, WindowClicksToggleTheLimiterAndPulseTheReset) {
    PanelRig r({{"display_poreset_button", "true"}}, {2});
    NEED_WINDOW(r);
    std::vector<std::string> resets;
    Quorvel_Top_NMS::Signal_93 line;
    line.setValue.bindFunction([&](mfw::Signal::State s) { resets.push_back(s == mfw::Signal::Set ? "Set" : "Clear"); });
    r.vis->poreset.connectTo(line);
    // A reset leaves the line released; the button's release asserts it and releases it again.
    r.parent.reset(0);
    EXPECT_EQ(resets, std::vector<std::string>{"Clear"});
    r.vis->onGuiCallback();
    const uint32_t id = r.vis->window()->windowId();
    // The general panel lies at (256, 3) of the window.
    const struct {
        uint32_t type;
        int x, y;
        const char* rate;
        bool pressed;
        std::vector<std::string> resets;
    } steps[] = {
        {vis::sdl::kMouseButtonDown, 256 + 175, 3 + 8, "Rate Limit  ON", false, {}},
        {vis::sdl::kMouseButtonUp, 256 + 175, 3 + 8, "Rate Limit  ON", false, {}},
        {vis::sdl::kMouseButtonDown, 256 + 175, 3 + 8, "Rate Limit OFF", false, {}},
        {vis::sdl::kMouseButtonUp, 256 + 175, 3 + 8, "Rate Limit OFF", false, {}},
        {vis::sdl::kMouseButtonDown, 256 + 175, 3 + 22, "Rate Limit OFF", true, {}},
        {vis::sdl::kMouseButtonUp, 256 + 175, 3 + 22, "Rate Limit OFF", false, {"Set", "Clear"}},
        {vis::sdl::kMouseButtonDown, 256 + 175, 3 + 22, "Rate Limit OFF", true, {}},
        {vis::sdl::kMouseButtonUp, 256 + 100, 3 + 22, "Rate Limit OFF", true, {}}, // released elsewhere
    };
    for (const auto& s : steps) {
        resets.clear();
        pushButton(id, s.type, s.x, s.y);
        r.vis->onGuiCallback();
        EXPECT_EQ(r.view().rateCaption->text(), s.rate);
        EXPECT_EQ(r.view().poresetButton->state(), s.pressed);
        EXPECT_EQ(resets, s.resets);
    }
}

TEST(StatusPanels, StatisticsShowCountsStatesRatesAndFrequencies) {
    PanelRig r({{"cluster0_name", "Quorvel"}}, {2});
    NEED_WINDOW(r);
    Quorvel_Top_NMS::ValueState_93 freq;
    freq.connectTo(r.vis->cluster_freq[0]);
    freq.setValue(2500000000u);
    r.cores[0].count = 1000000;
    r.cores[1].count = 234567;
    r.scp.count = 10;
    r.now += 500;
    r.vis->updateStatistics(true);
    const vis::ClusterState& c = r.view().clusters[0];
    EXPECT_EQ(c.coreCounters[0]->text(), "1,000,000");
    EXPECT_EQ(c.total->text(), "1,234,567");
    EXPECT_EQ(c.coreStates[0]->state(), 1) << "running: the green icon";
    EXPECT_EQ(c.frequencyValue->text(), "2500MHz");
    EXPECT_EQ(r.view().temperatureValue->text(), "0");
    // Rates: from 1000 to 3000 in 500 ms.
    r.cores[0].count = 1000;
    r.cores[1].count = 0;
    r.vis->onClusterStatusPress(c.caption->x + 2, c.caption->y + 2); // shows instructions per second
    r.now += 500;
    r.cores[0].count = 3000;
    r.vis->updateStatistics(true);
    EXPECT_EQ(c.rate, 4000u);
    EXPECT_EQ(c.total->text(), "4,000");
    EXPECT_EQ(c.caption->text(), "Instr / sec:");
    // The temperature is the average over the clusters.
    Quorvel_Top_NMS::ValueState_93 temp;
    temp.connectTo(r.vis->sys_temperature[0]);
    temp.setValue(45);
    r.vis->updateStatistics(true);
    EXPECT_EQ(r.view().temperatureValue->text(), "45");
    // Updates come at most every fourth callback and twice a second.
    r.cores[0].count = 5000;
    for (int i = 0; i < 3; ++i) r.vis->updateStatistics(false);
    EXPECT_EQ(c.coreCounters[0]->text(), "3,000");
    r.now += 499;
    r.vis->updateStatistics(false);
    EXPECT_EQ(c.coreCounters[0]->text(), "3,000") << "too early";
    for (int i = 0; i < 3; ++i) r.vis->updateStatistics(false);
    r.now += 1;
    r.vis->updateStatistics(false);
    EXPECT_EQ(c.coreCounters[0]->text(), "5,000");
}

TEST(StatusPanels, WithoutClustersTheTemperatureReadsZero) {
    PanelRig r({}, {});
    NEED_WINDOW(r);
    Quorvel_Top_NMS::ValueState_93 temp;
    temp.connectTo(r.vis->sys_temperature[0]);
    temp.setValue(45); // no cluster 0: ignored
    r.vis->updateStatistics(true);
    EXPECT_EQ(r.view().temperatureValue->text(), "0");
}

TEST(StatusPanels, TheElapsedTimeCountsOnlyWhileCoresRunAndThePerfIndexOnClick) {
    PanelRig r({}, {1});
    NEED_WINDOW(r);
    r.now += 600;
    r.vis->updateStatistics(true); // nothing executed: time stands
    EXPECT_EQ(r.view().timeValue->text(), "0s");
    r.cores[0].count = 100;
    for (int i = 0; i < 10; ++i) {
        r.now += 100;
        r.vis->onTimerTick();
    }
    r.vis->updateStatistics(true);
    EXPECT_EQ(r.view().timeValue->text(), "1s");
    const vis::Clabel* tv = r.view().timeValue;
    r.vis->onGeneralPanelPress(tv->x + 3, tv->y + 3);
    EXPECT_EQ(r.view().timeCaption->text(), "Perf Index:");
    EXPECT_EQ(r.view().timeValue->text(), "0.00") << "the forced update saw nothing executed";
    r.cores[0].count = 200;
    for (int i = 0; i < 10; ++i) {
        r.now += 400;
        r.vis->onTimerTick();
    }
    r.vis->updateStatistics(true);
    EXPECT_EQ(r.view().timeValue->text(), "0.25");
}

// Whether any pixel of the widget's box, in its region's raster, has colour c.
bool boxHolds(const vis::Cui& w, uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t c = w.region->mapColour(r, g, b);
    const VisRasterLayout* l = w.region->lock();
    bool found = false;
    for (int py = w.y; l && !found && py < w.y + static_cast<int>(w.height); ++py)
        for (int px = w.x; !found && px < w.x + static_cast<int>(w.width); ++px) {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t*>(l->buffer) + py * l->pitch + px * l->bytesPerPixel,
                        l->bytesPerPixel);
            found = v == c;
        }
    w.region->unlock();
    return found;
}

// A one-core block draws the state box beside its title with the state it was built with, while
// the core's own row follows the core; the statistics updates redraw neither that box's state
// nor the "Freq. " caption, which the cleared panel no longer shows, only the frequency value.
TEST(StatusPanels, AOneCoreBlockKeepsItsTitleBoxAndDrawsOnlyTheFrequencyValue) {
    PanelRig r({{"cluster0_name", "Solo"}}, {1});
    NEED_WINDOW(r);
    Quorvel_Top_NMS::ValueState_93 freq;
    freq.connectTo(r.vis->cluster_freq[0]);
    freq.setValue(1200000000u);
    r.cores[0].state = 1; // running
    r.cores[0].count = 500;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        r.now += 500;
        r.vis->updateStatistics(true);
        const vis::ClusterState& c = r.view().clusters[0];
        ASSERT_TRUE(c.single);
        ASSERT_TRUE(c.coreStates[0]);
        EXPECT_EQ(c.coreStates[0]->state(), 1);
        EXPECT_TRUE(boxHolds(*c.coreStates[0], 0, 255, 0)) << "the core's row shows the green arrow";
        EXPECT_EQ(c.single->state(), 0);
        EXPECT_TRUE(boxHolds(*c.single, 255, 255, 255)) << "the box beside the title shows the first icon";
        EXPECT_FALSE(boxHolds(*c.single, 0, 255, 0));
        EXPECT_EQ(c.frequencyValue->text(), "1200MHz");
        EXPECT_TRUE(boxHolds(*c.frequencyValue, 192, 192, 192));
        EXPECT_FALSE(boxHolds(*c.frequencyCaption, 192, 192, 192)) << "\"Freq. \" is not drawn again";
    }
}

TEST(StatusPanels, TenCoresScrollWithThePointerAndPerCoreClocksShow) {
    PanelRig r({{"per_core_clock", "true"}}, {10, 1});
    NEED_WINDOW(r);
    const vis::ClusterState& c = r.view().clusters[0];
    for (int y : {100, 90, 80, 70}) r.vis->onClusterStatusMove(y); // up three times
    for (int y : {100, 110, 120}) r.vis->onClusterStatusMove(y);   // then down
    EXPECT_EQ(c.scrollOffset, 0u);
    for (int y : {110, 100, 90, 80}) r.vis->onClusterStatusMove(y);
    EXPECT_EQ(c.scrollOffset, 3u) << "one row a motion, no further than the last seven";
    EXPECT_EQ(c.coreLabels[3]->y, 81);
    r.vis->onClusterStatusMove(70);
    EXPECT_EQ(c.scrollOffset, 3u);
    // Cluster 1's core 0 shows its own clock at the next update.
    Quorvel_Top_NMS::ValueState_93 f;
    f.connectTo(r.vis->findPort("c1_core_freq[0]"));
    f.setValue(1000000000u);
    const vis::Clabel* root = r.view().tree->rootLabel();
    r.vis->onTreePress(root->x + 5, root->y + 3);
    r.vis->onTreeRelease(root->x + 5, root->y + 3);
    r.vis->onTreePress(root->x + 60, root->y + 14 * 2 + 3); // "Cluster1: ..."
    r.vis->onTreeRelease(root->x + 60, root->y + 14 * 2 + 3);
    ASSERT_EQ(r.view().selected, 1);
    r.vis->updateStatistics(true);
    const vis::ClusterState& c1 = r.view().clusters[1];
    ASSERT_TRUE(c1.coreStates[0]->frequencyLabel());
    EXPECT_EQ(c1.coreStates[0]->frequencyLabel()->text(), "1000MHz");
}

TEST(StatusPanels, TheLimiterSwitchedOnStartsAfresh) {
    PanelRig r({}, {1});
    NEED_WINDOW(r);
    r.now += 5000; // a long pause with the limiter off
    const vis::Cbutton* b = r.view().rateButton;
    r.vis->onGeneralPanelPress(b->x + 2, b->y + 2);
    ASSERT_TRUE(r.view().rateLimit);
    r.now += 40;
    r.vis->onTimerTick();
    EXPECT_EQ(r.view().slack, 60) << "the pause before is not counted";
    EXPECT_EQ(r.sleeps, std::vector<uint32_t>{60});
}

TEST(StatusPanels, TheCaptureCaptionFollowsTheGrabInModeZero) {
    PanelRig r({{"display_object", "0"}}, {1});
    NEED_WINDOW(r);
    EXPECT_EQ(r.view().captureCaption->text(), "Grab mouse:");
    const uint32_t id = r.vis->window()->windowId();
    for (int usage : {224, 226}) { // left Ctrl, left Alt
        vis::sdl::Event e;
        std::memset(&e, 0, sizeof e);
        e.key.type = vis::sdl::kKeyDown;
        e.key.windowID = id;
        e.key.scancode = usage;
        pushEvent(e);
    }
    r.vis->onGuiCallback();
    EXPECT_TRUE(r.vis->mouseGrabbed());
    EXPECT_EQ(r.view().captureCaption->text(), "Release mouse:");
}

TEST(RateLimiter, SlackFollowsTheHostsPace) {
    const struct {
        const char* what;
        std::vector<uint32_t> work; // host ms of each tick's own work
        std::vector<int> slack;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {"host 4x faster", {40, 40, 40}, {60, 60, 60}, {60, 60, 60}},
        {"host 20x faster", {5, 5, 5}, {95, 95, 95}, {95, 95, 95}},
        {"host slower", {150, 150, 150}, {-50, -100, -150}, {}},
        {"a pause counts 1000", {100, 5000}, {0, -900}, {}},
    };
    for (const auto& c : cases) {
        PanelRig r({{"rate_limit-enable", "true"}}, {1});
        NEED_WINDOW(r);
        std::vector<int> slack;
        for (uint32_t w : c.work) {
            r.now += w;
            r.vis->onTimerTick();
            slack.push_back(r.view().slack);
        }
        EXPECT_EQ(slack, c.slack) << c.what;
        EXPECT_EQ(r.sleeps, c.sleeps) << c.what;
    }
    PanelRig slow({{"rate_limit-enable", "true"}}, {1});
    NEED_WINDOW(slow);
    for (int i = 0; i < 30; ++i) {
        slow.now += 150;
        slow.vis->onTimerTick();
    }
    EXPECT_EQ(slow.view().slack, -1000) << "a deficit is remembered up to a second";
    for (int i = 0; i < 10; ++i) {
        slow.now += 10;
        slow.vis->onTimerTick();
    }
    EXPECT_TRUE(slow.sleeps.empty()) << "catching up runs unhindered";
    PanelRig off({}, {1});
    off.now += 10;
    EXPECT_EQ(off.vis->onTimerTick(), 5u);
    EXPECT_TRUE(off.sleeps.empty());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
