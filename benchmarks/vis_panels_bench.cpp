// The dashboard's rate limiter and the event recorder, each beside its baseline in one run:
//   B5 limited_ratio(0.95..1.05)  simulated over host time of a 10 s run with the limiter on, the
//                                 simulation's own work taking a quarter of real time (a host 4x
//                                 faster than the board); free_ratio is the same run with it off.
//   B6 recorded_vs_plain(<=20)    one pointer motion through the window's event processing with
//                                 the recorder writing it (file kept open, flushed per line),
//                                 against the same event with recording off.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "best_time.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vis/sdl_api.h"
#include "vis/visualisation_component.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Board {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock50{"top:clk50", &ctx, 50, 1};
    std::unique_ptr<Quorvel_Top_NMS::Component__Visualisation_sdl2> vis;
    mfw::MFWControlProtocol parent;
    explicit Board(mfw::Params params) {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        params.emplace("idler.has_gui", "false");
        clock50.clockIn().connectTo(master.clockOut());
        vis = std::make_unique<Quorvel_Top_NMS::Component__Visualisation_sdl2>("top:vis", &ctx, params);
        vis->clock_50Hz.connectTo(clock50.clockOut());
        parent.message.bindFunction([](const std::string& t, int s) { if (std::getenv("VIS_BENCH_VERBOSE")) std::fprintf(stderr, "%d: %s", s, t.c_str()); });
        parent.quit.bindFunction([] {});
        parent.connectTo(vis->findPort("$control"));
        parent.configure(params);
        parent.init();
        parent.reset(0);
    }
    ~Board() { parent.terminate(); }
};

void spin(std::chrono::microseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {}
}

// Simulated seconds per host second over `hostSeconds`, the model's work being a quarter of real time.
double run(bool limited, double hostSeconds) {
    Board b(mfw::Params{{"display_object", "2"}, {"rate_limit-enable", limited ? "true" : "false"}});
    if (!b.vis->hasWindow()) return 0;
    const auto start = Clock::now();
    double sim = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < hostSeconds) {
        sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_MS));
        sim += 0.010;
        spin(std::chrono::microseconds(2500));
    }
    return sim / std::chrono::duration<double>(Clock::now() - start).count();
}

void RateLimiter(benchmark::State& state) {
    double limited = 0, free = 0;
    for (auto _ : state) {
        limited = run(true, 10.0);
        free = run(false, 10.0);
    }
    if (limited == 0) {
        state.SkipWithError("no window library");
        return;
    }
    state.counters["B5 limited_ratio(0.95..1.05)"] = limited;
    state.counters["free_ratio"] = free;
}
BENCHMARK(RateLimiter)->Iterations(1)->Unit(benchmark::kSecond);

int pushMotion(uint32_t window, int x) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    static auto push = h ? reinterpret_cast<int (*)(vis::sdl::Event*)>(dlsym(h, "SDL_PushEvent")) : nullptr;
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.type = vis::sdl::kMouseMotion;
    e.motion.windowID = window;
    e.motion.x = x;
    e.motion.y = 100;
    return push ? push(&e) : -1;
}

double motionNs(Board& b) {
    const uint32_t id = b.vis->window()->windowId();
    int x = 0;
    return bench::bestNs(2000, [&] {
        pushMotion(id, 10 + (x++ & 63));
        b.vis->onGuiCallback();
    });
}

void RecordedMotion(benchmark::State& state) {
    const std::string path = bench::scratchDir() + "/vis_panels_bench_" + std::to_string(getpid()) + ".txt";
    double recorded = 0, plain = 0;
    for (auto _ : state) {
        Board off(mfw::Params{{"display_object", "1"}});
        Board on(mfw::Params{{"display_object", "1"}, {"recorder.recordingFileName", path}});
        if (!off.vis->hasWindow()) {
            state.SkipWithError("no window library");
            return;
        }
        plain = motionNs(off);
        recorded = motionNs(on);
    }
    FILE* f = std::fopen(path.c_str(), "r");
    int lines = 0;
    for (int c; f && (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    if (f) std::fclose(f);
    state.counters["recorded_lines"] = lines;
    std::remove(path.c_str());
    state.counters["recorded_ns"] = recorded;
    state.counters["plain_ns"] = plain;
    state.counters["B6 recorded_vs_plain(<=20)"] = recorded / plain;
}
BENCHMARK(RecordedMotion)->Iterations(1);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
