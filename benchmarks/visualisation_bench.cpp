// The visualisation window on the dummy video driver, side by side with its baselines in one run:
//   poll_vs_pump(<=1.5)  an event poll with nothing dirty and no events (the whole of an idle GUI
//                        callback) against one bare SDL_PumpEvents.
//   label_vs_full(<=0.05) presenting one 84 x 14 label against presenting the full 800 x 600 area
//                        (only the dirty rectangle is uploaded).
//   full_vs_memcpy       the full present against memcpy of its bytes (reported).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "best_time.h"
#include "vis/visualisation.h"

namespace {

using bench::bestNs;

struct Window {
    std::unique_ptr<Visualisation> vis;
    std::unique_ptr<VisRenderRegion> lcd;
    Window() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        vis = vis::createSDLVisualisation("bench", "%cpu%");
        if (!vis->isAvailable()) return;
        vis->configureWindow(800, 600, 24);
        lcd.reset(vis->createRenderRegion());
        lcd->setVisible(true);
        lcd->setBounds(0, 0, 800, 600);
        VisEvent e;
        while (vis->pollEvent(e)) {}
    }
    ~Window() {
        lcd.reset();
        vis.reset();
    }
};

void PollIdle(benchmark::State& state) {
    Window w;
    if (!w.lcd) {
        state.SkipWithError("no window library");
        return;
    }
    void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    auto pump = reinterpret_cast<void (*)()>(dlsym(h, "SDL_PumpEvents"));
    double mine = 0, base = 0;
    for (auto _ : state) {
        // Short turns, each side keeping its best, so that both meet the same stretches of the
        // shared machine's load; 2,000 turns span about 0.3 s, longer than most slow stretches.
        const auto best = bench::bestNsTurns(
            4000, 2000,
            [&] {
                VisEvent e;
                benchmark::DoNotOptimize(w.vis->pollEvent(e));
            },
            [&] { pump(); });
        mine = best[0];
        base = best[1];
    }
    state.counters["poll_ns"] = mine;
    state.counters["pump_ns"] = base;
    state.counters["poll_vs_pump(<=1.5)"] = mine / base;
}
BENCHMARK(PollIdle)->Iterations(1);

void Present(benchmark::State& state) {
    Window w;
    if (!w.lcd) {
        state.SkipWithError("no window library");
        return;
    }
    const VisRasterLayout* l = w.lcd->lock();
    const size_t bytes = size_t(l->pitch) * l->height;
    std::vector<uint8_t> copy(bytes);
    const uint8_t* pixels = static_cast<const uint8_t*>(l->buffer);
    w.lcd->unlock();
    double label = 0, full = 0, base = 0;
    VisEvent e;
    for (auto _ : state) {
        label = bestNs(2000, [&] {
            w.lcd->update(300, 200, 84, 14);
            w.vis->pollEvent(e);
        });
        full = bestNs(50, [&] {
            w.lcd->update(0, 0, 800, 600);
            w.vis->pollEvent(e);
        });
        base = bestNs(50, [&] {
            std::memcpy(copy.data(), pixels, bytes);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["label_ns"] = label;
    state.counters["full_ns"] = full;
    state.counters["memcpy_ns"] = base;
    state.counters["label_vs_full(<=0.05)"] = label / full;
    state.counters["full_vs_memcpy"] = full / base;
}
BENCHMARK(Present)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
