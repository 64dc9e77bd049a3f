// The hot paths of a frame, each beside its baseline in one run: a generated state handler
// (glCullFace) from its decoder to a fake host entry against that entry called directly; a
// 1280 x 720 RGBA swap with 1 % of the frame changed (read-back, flip, compare, write) against
// the host's glReadPixels of the frame, on llvmpipe; and hostRenderer_getHostPixels in the
// frame's own layout against a memcpy of the frame.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "best_time.h"
#include "reconciler/egl_handlers.h"
#include "reconciler/frame.h"
#include "reconciler/gl_decode.h"
#include "reconciler/host_renderer.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixel_transfer.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

void batched() {
    hostwire_log_level = 0;
    reconciler_test_support_enable_fake_targetside_calls(true);
    recon::Settings s = recon::defaultSettings();
    s.reconciler_settings.batchCommands = 1; // no leave per call: the handler alone
    recon::publishSettings(std::make_shared<recon::Settings>(s));
}

unsigned g_cullFaces = 0;
void GL_APIENTRY fakeCullFace(GLenum mode) { g_cullFaces += mode; }
GLenum GL_APIENTRY fakeGetError() { return GL_NO_ERROR; }

void BM_R2_CullFaceThroughItsHandler(benchmark::State& state) {
    batched();
    reconciler_object_manager_init(true);
    hostwire_gles_imports gles{};
    gles.glCullFace = fakeCullFace;
    gles.glGetError = fakeGetError;
    hostwire_set_imports_init(nullptr, &gles);
    recon::registerGlesStateHandlers();
    std::vector<uint8_t> m(24, 0);
    uint32_t n = 24, type = 0;
    for (int t = 0; t < 604; ++t) {
        const recon::calls::DecodeRow* r = recon::decodeRowForType(t);
        if (r && strcmp(r->handler, "gles20_glCullFace") == 0)
            type = uint32_t(t);
    }
    memcpy(&m[0], &n, 4);
    memcpy(&m[4], &type, 4);
    uint32_t mode = GL_BACK;
    memcpy(&m[20], &mode, 4);
    reconciler_decoder d = recon::calls::kGlDecoderByType[type];
    const hostwire_gles_imports* table = reconciler_imports_get_gles_ptrs();
    double handler = 0, direct = 0;
    for (auto _ : state) {
        handler = bench::bestNs(100000, [&] { d(1, 2, m.data(), n); });
        direct = bench::bestNs(100000, [&] {
            table->glCullFace(GL_BACK);
            benchmark::DoNotOptimize(table->glGetError());
        });
    }
    state.counters["handler_ns"] = handler;
    state.counters["direct_ns"] = direct;
    state.counters["handler_vs_baseline(report)"] = handler / direct;
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
}
BENCHMARK(BM_R2_CullFaceThroughItsHandler)->Iterations(1)->Unit(benchmark::kMicrosecond);

// A current llvmpipe context over a 1280 x 720 pixel buffer on this thread.
bool hostSurface() {
    static bool made = [] {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (!eglInitialize(d, nullptr, nullptr))
            return false;
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8,
                               EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
        EGLConfig c;
        EGLint n = 0;
        if (!eglChooseConfig(d, want, &c, 1, &n) || n < 1)
            return false;
        const EGLint size[] = {EGL_WIDTH, EGLint(kWidth), EGL_HEIGHT, EGLint(kHeight), EGL_NONE};
        EGLSurface s = eglCreatePbufferSurface(d, c, size);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
        EGLContext x = eglCreateContext(d, c, EGL_NO_CONTEXT, version);
        return s && x && eglMakeCurrent(d, s, s, x);
    }();
    return made;
}

int sinkWrite(void* context, uint64_t address, const uint8_t* bytes, uint32_t length) {
    memcpy(static_cast<uint8_t*>(context) + address, bytes, length);
    return int(length);
}

void BM_R5_SwapWithOnePercentChanged(benchmark::State& state) {
    hostwire_log_level = 0;
    reconciler_imports_init();
    if (!hostSurface() || !reconciler_imports_get_gles_ptrs()->glReadPixels) {
        state.SkipWithError("no host EGL");
        return;
    }
    recon::buffer_info t;
    t.address = 0;
    t.width = t.stride = kWidth;
    t.height = kHeight;
    t.bitsPerPixel = 32;
    t.length = kWidth * kHeight * 4;
    std::vector<uint8_t> target(t.length);
    std::vector<uint8_t> host(t.length), rows;
    current_pack_params pack;
    int frame = 0;
    // 1 % of the rows change from one frame to the next.
    auto draw = [&] {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, (frame++ * 7) % (kHeight - 8), kWidth, kHeight / 100);
        glClearColor(float(frame % 2), 0.5f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    };
    // The swap's own steps: the read in the host's order, then the changed rows or the whole frame.
    auto swap = [&] {
        bool swapped = false;
        recon::readPixelsInto(rows, kWidth, kHeight, 4, 3, pack, GL_RGBA, GL_UNSIGNED_BYTE, &swapped);
        if (!recon::combineChangedRowsWith(5, t, rows.data(), sinkWrite, target.data(), swapped)) {
            if (swapped)
                recon::swapRedAndBlue(rows.data(), rows.data(), rows.size());
            recon::combineFrameWith(5, 5, t, std::vector<uint8_t>(rows), true, false, sinkWrite, target.data());
        }
    };
    draw();
    swap(); // the whole frame once
    double swapNs = 0, readNs = 0;
    for (auto _ : state) {
        swapNs = readNs = 1e300;
        for (int i = 0; i < 20; ++i) {
            draw();
            auto a = std::chrono::steady_clock::now();
            swap();
            auto b = std::chrono::steady_clock::now();
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, host.data());
            auto c = std::chrono::steady_clock::now();
            swapNs = std::min(swapNs, double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()));
            readNs = std::min(readNs, double(std::chrono::duration_cast<std::chrono::nanoseconds>(c - b).count()));
        }
    }
    state.counters["swap_us"] = swapNs / 1000;
    state.counters["read_pixels_us"] = readNs / 1000;
    state.counters["swap_vs_baseline(<=1.2)"] = swapNs / readNs;
}
BENCHMARK(BM_R5_SwapWithOnePercentChanged)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_R7_HostPixelsInTheFramesLayout(benchmark::State& state) {
    hostwire_log_level = 0;
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4, 0x5A), copy(frame.size());
    reconciler_host_pixel_container* container = reconciler_object_manager_get_host_pixel_container(9, 1, 0x77, 0, true);
    reconciler_object_manager_set_host_pixel_container_desc(container, 32);
    reconciler_object_manager_set_host_pixel_container_width(container, kWidth);
    reconciler_object_manager_set_host_pixel_container_height(container, kHeight);
    reconciler_object_manager_set_host_pixel_container_data(container, std::vector<uint8_t>(frame));
    hostRenderer_renderRequest_t q{};
    q.major = 3;
    q.minor = 2;
    q.pid = 9;
    q.handle = 0x77;
    q.label_type = HOST_RENDERER_ORIGIN_SURFACE;
    q.drm_format = 0x34324241; // AB24: RGBA bytes
    q.bpp = 32;
    double deliver = 0, base = 0;
    for (auto _ : state) {
        deliver = bench::bestNs(2000, [&] {
            hostRenderer_renderReply_t r{};
            hostRenderer_getHostPixels(&q, &r);
            benchmark::DoNotOptimize(r.pixels);
            hostRenderer_releaseHostPixels(r.handle);
        });
        base = bench::bestNs(200, [&] {
            memcpy(copy.data(), frame.data(), frame.size());
            benchmark::ClobberMemory();
        });
    }
    state.counters["deliver_ns"] = deliver;
    state.counters["memcpy_ns"] = base;
    state.counters["deliver_vs_baseline(<=1.2)"] = deliver / base;
}
BENCHMARK(BM_R7_HostPixelsInTheFramesLayout)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
