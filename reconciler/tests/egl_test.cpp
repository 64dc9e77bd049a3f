// A target program's EGL and GLES calls through the library as hostwire loads it, the shim
// played by the harness over a fake target memory, rendered on llvmpipe: displays,
// configurations, contexts, window surfaces, the cleared frame in the target frame buffer, the
// error answers and the frame dumps.
#include <gtest/gtest.h>
#include <EGL/egl.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "olzc/olzc.h"
#include "reconciler_calls.h"
#include "shimharness/harness.h"
#include "working_folder.h"

using namespace shimharness;

namespace {

constexpr int kPid = 71;
constexpr uint64_t kTid = 0x0A0B0C0D0E0F1011ull;
constexpr uint64_t kWindow = 0x5150;
constexpr uint64_t kFrameBuffer = 0x50000000;

Bytes le(std::initializer_list<std::pair<int, uint64_t>> fields) {
    Bytes b;
    for (const auto& f : fields) {
        if (f.first == 8)
            append64(b, f.second);
        else
            append32(b, uint32_t(f.second));
    }
    return b;
}
uint64_t floatBits(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}
uint32_t u32At(const Bytes& b, size_t at) {
    uint32_t v = 0;
    memcpy(&v, &b[at], 4);
    return v;
}

struct Target {
    uint32_t width = 64, height = 48, stride = 72, bpp = 32;
    uint32_t bytes() const { return stride * height * ((bpp + 7) / 8); }
};

class EglRoad : public testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    // Workers released after eglTerminate tear down their host state on threads of their own: the
    // teardown waits for them, since the host's graphics libraries do not survive an exit that
    // runs beside such a teardown.
    void TearDown() override {
        if (!lib_) return;
        // This test's target leaves with its channel; the next test brings the library up afresh.
        if (channel_) channel_->close();
        auto inFlight = lib_->function<int (*)()>("reconciler_context_worker_releases_in_flight");
        auto deinit = lib_->function<void (*)()>("_Z17reconciler_deinitv");
        ASSERT_NE(inFlight, nullptr);
        ASSERT_NE(deinit, nullptr);
        testing::internal::CaptureStdout();
        deinit();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(inFlight(), 0);
    }
    void start(const std::string& settings = "hostwireLogLevel 2\n", int pointerBytes = 8) {
        std::ofstream(dir_ + "/settings.ini") << settings;
        memory_.reset(new FakeMemory(pointerBytes));
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        testing::internal::CaptureStdout();
        plugin_ = lib_->enter();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(plugin_, nullptr);
        channel_.reset(new Channel(plugin_->open(), *memory_, 0x40000000));
        shim_.reset(new Shim(*channel_, *memory_, kPid, kTid));
        shim_->answers.windows[kWindow] = {target_.width, target_.height};
        shim_->answers.fbWidth = target_.width;
        shim_->answers.fbHeight = target_.height;
    }
    Shim::Result call(const char* name, const Bytes& payload) {
        uint32_t type = typeOf(name);
        EXPECT_NE(type, 0u) << name;
        Shim::Result r = shim_->call(type, payload);
        EXPECT_TRUE(r.left) << name;
        return r;
    }
    uint32_t eglError() { return call("eglGetError", {}).u32(); }
    uint32_t glError() { return call("glGetError", {}).u32(); }

    // Display, initialisation, the first configuration of the choice, a context, a window
    // surface made current.
    void bringUp(const std::vector<int32_t>& attributes = {EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE,
                                                           EGL_OPENGL_ES2_BIT, EGL_NONE},
                uint64_t window = kWindow) {
        display_ = call("eglGetDisplay", le({{8, 0}})).u64();
        ASSERT_NE(display_, 0u);
        uint64_t versions = shim_->allocate(8);
        ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, versions}, {8, versions + 4}})).u32(), 1u);
        EXPECT_EQ(u32At(memory_->get(versions, 8), 0), 1u);
        EXPECT_EQ(u32At(memory_->get(versions, 8), 4), 5u);
        uint64_t list = putWords(attributes);
        uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
        ASSERT_EQ(call("eglChooseConfig", le({{8, display_}, {8, list}, {8, configs}, {4, 26}, {8, count}})).u32(), 1u);
        ASSERT_GT(u32At(memory_->get(count, 4), 0), 0u);
        config_ = pointerAt(configs, 0);
        uint64_t contextList = putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
        context_ = call("eglCreateContext", le({{8, display_}, {8, config_}, {8, 0}, {8, contextList}})).u64();
        ASSERT_NE(context_, 0u);
        surface_ = call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, window}, {8, 0}})).u64();
        ASSERT_NE(surface_, 0u);
        ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, surface_}, {8, surface_}, {8, context_}})).u32(), 1u);
    }
    uint64_t putWords(const std::vector<int32_t>& words) {
        uint64_t at = shim_->allocate(uint32_t(words.size() * 4));
        Bytes b;
        for (int32_t w : words)
            append32(b, uint32_t(w));
        memory_->put(at, b);
        return at;
    }
    uint64_t pointerAt(uint64_t array, int index) {
        int w = memory_->pointerBytes();
        Bytes b = memory_->get(array + uint64_t(index) * w, uint32_t(w));
        uint64_t v = 0;
        memcpy(&v, b.data(), size_t(w));
        return v;
    }
    void clear(float r, float g, float b, float a) {
        call("glClearColor", le({{4, floatBits(r)}, {4, floatBits(g)}, {4, floatBits(b)}, {4, floatBits(a)}}));
        call("glClear", le({{4, 0x4000}}));
    }
    uint32_t swap() {
        return call("eglSwapBuffers",
                    le({{8, display_}, {8, surface_}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0},
                        {4, target_.bpp}, {4, target_.height}, {4, target_.width}, {4, target_.stride}}))
            .u32();
    }
    // The frame buffer as it should be: `inside` in the rectangle (rows counted from the
    // bottom, as GL does), `outside` elsewhere, zero padding.
    Bytes expected(const Bytes& outside, const Bytes& inside = {}, uint32_t x0 = 0, uint32_t y0 = 0, uint32_t w = 0,
                   uint32_t h = 0) {
        const uint32_t bpp = (target_.bpp + 7) / 8;
        Bytes out(target_.bytes(), 0);
        for (uint32_t row = 0; row < target_.height; ++row) {
            uint32_t glRow = target_.height - 1 - row;
            for (uint32_t x = 0; x < target_.width; ++x) {
                bool in = !inside.empty() && x >= x0 && x < x0 + w && glRow >= y0 && glRow < y0 + h;
                memcpy(&out[(uint64_t(row) * target_.stride + x) * bpp], (in ? inside : outside).data(), bpp);
            }
        }
        return out;
    }

    WorkingFolder work_;
    std::string dir_;
    std::unique_ptr<FakeMemory> memory_;
    std::unique_ptr<Library> lib_;
    scPluginInterface* plugin_ = nullptr;
    std::unique_ptr<Channel> channel_;
    std::unique_ptr<Shim> shim_;
    Target target_;
    uint64_t display_ = 0, config_ = 0, context_ = 0, surface_ = 0;
};

// Colour bytes of (1, 0, 0.2, 0.6) and (0, 1, 0, 1) in each frame-buffer depth.
struct Depth {
    uint32_t bpp;
    Bytes first, second;
};
class ClearedFrame : public EglRoad, public testing::WithParamInterface<Depth> {};

TEST_P(ClearedFrame, LandsWholeThenAsChangedWordsInTheBuffersRowOrderAndStride) {
    target_.bpp = GetParam().bpp;
    start();
    bringUp();
    clear(1.0f, 0.0f, 0.2f, 0.6f);
    memory_->clearWriteLog();
    ASSERT_EQ(swap(), 1u);
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected(GetParam().first));
    uint64_t written = 0;
    for (const auto& w : memory_->writeLog())
        if (w.first >= kFrameBuffer && w.first < kFrameBuffer + target_.bytes())
            written += w.second;
    EXPECT_EQ(written, target_.bytes());

    // A scissored clear near the bottom-left of the GL frame: only its words go out again, and
    // they land in the last rows of the buffer.
    call("glEnable", le({{4, 0x0C11}}));
    call("glScissor", le({{4, 4}, {4, 2}, {4, 8}, {4, 3}}));
    clear(0.0f, 1.0f, 0.0f, 1.0f);
    memory_->clearWriteLog();
    ASSERT_EQ(swap(), 1u);
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected(GetParam().first, GetParam().second, 4, 2, 8, 3));
    written = 0;
    int runs = 0;
    for (const auto& w : memory_->writeLog()) {
        if (w.first >= kFrameBuffer && w.first < kFrameBuffer + target_.bytes()) {
            written += w.second;
            ++runs;
        }
    }
    EXPECT_EQ(runs, 3);
    EXPECT_LT(written, uint64_t(3) * target_.stride * 4);
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(Depths, ClearedFrame,
                         testing::Values(Depth{32, {255, 0, 51, 153}, {0, 255, 0, 255}},
                                         Depth{24, {255, 0, 51}, {0, 255, 0}},
                                         // 5:6:5 little-endian: R 31, G 0, B 6; then G 63.
                                         Depth{16, {0x06, 0xF8}, {0xE0, 0x07}}),
                         [](const testing::TestParamInfo<Depth>& i) { return "Bpp" + std::to_string(i.param.bpp); });

// The host list as the host's EGL gives it: pbuffer-capable configurations in its order, the
// RGB888 D24 S8 window-and-pixmap one in front.
struct HostConfig {
    int r, g, b, a, d, s, n;
};
std::vector<HostConfig> hostList() {
    std::vector<HostConfig> out;
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major, minor, n = 0;
    if (!eglInitialize(d, &major, &minor) || !eglGetConfigs(d, nullptr, 0, &n))
        return out;
    std::vector<EGLConfig> configs(static_cast<size_t>(n));
    eglGetConfigs(d, configs.data(), n, &n);
    for (EGLConfig c : configs) {
        EGLint v[8];
        const EGLint names[] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE,
                                EGL_DEPTH_SIZE, EGL_STENCIL_SIZE, EGL_SAMPLES, EGL_SURFACE_TYPE};
        for (int i = 0; i < 8; ++i)
            eglGetConfigAttrib(d, c, names[i], &v[i]);
        if (!(v[7] & EGL_PBUFFER_BIT))
            continue;
        HostConfig h{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
        bool front = h.a == 0 && h.r == 8 && h.g == 8 && h.b == 8 && h.d == 24 && h.s == 8 && h.n == 0 &&
                     (v[7] & EGL_WINDOW_BIT) && (v[7] & EGL_PIXMAP_BIT);
        out.insert(front ? out.begin() : out.end(), h);
    }
    return out;
}

// The rows of the simulated GPU's 26: red, green, blue, alpha, depth, stencil, samples.
const int kRows[26][7] = {
    {5, 6, 5, 0, 24, 8, 0},  {5, 6, 5, 0, 24, 8, 4},  {5, 6, 5, 0, 24, 8, 16}, {5, 5, 5, 1, 24, 8, 0},
    {5, 5, 5, 1, 24, 8, 4},  {5, 5, 5, 1, 24, 8, 16}, {4, 4, 4, 4, 24, 8, 0},  {4, 4, 4, 4, 24, 8, 4},
    {4, 4, 4, 4, 24, 8, 16}, {8, 8, 8, 8, 24, 8, 0},  {8, 8, 8, 0, 24, 8, 0},  {8, 8, 8, 0, 24, 8, 4},
    {8, 8, 8, 0, 24, 8, 16}, {8, 8, 8, 8, 24, 8, 4},  {8, 8, 8, 8, 24, 8, 16}, {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 8, 0, 0, 0},   {5, 6, 5, 0, 0, 0, 0},   {8, 8, 8, 8, 0, 0, 0},   {8, 8, 8, 0, 0, 0, 0},
    {8, 8, 8, 0, 24, 0, 0},  {8, 8, 8, 8, 24, 8, 0},  {8, 8, 8, 8, 24, 8, 4},  {8, 8, 8, 0, 24, 8, 4},
    {8, 8, 8, 8, 24, 8, 0},  {8, 8, 8, 8, 24, 8, 0},
};

class Configurations : public EglRoad, public testing::WithParamInterface<int> {};

TEST_P(Configurations, OnlyTheRowsTheHostCanServeAreReportedInTheirOrder) {
    start("hostwireLogLevel 2\n", GetParam());
    // Which rows the host serves: each host configuration takes the first free row of its exact
    // sizes; RGBA8888 ones left over then take the first free RGB565 row of equal depth,
    // stencil and samples.
    std::vector<HostConfig> host = hostList();
    ASSERT_FALSE(host.empty());
    std::vector<bool> taken(26, false), used(host.size(), false);
    for (size_t h = 0; h < host.size(); ++h) {
        const HostConfig& c = host[h];
        for (int r = 0; r < 26; ++r) {
            const int* w = kRows[r];
            if (!taken[size_t(r)] && w[0] == c.r && w[1] == c.g && w[2] == c.b && w[3] == c.a && w[4] == c.d &&
                w[5] == c.s && w[6] == c.n) {
                taken[size_t(r)] = used[h] = true;
                break;
            }
        }
    }
    for (size_t h = 0; h < host.size(); ++h) {
        const HostConfig& c = host[h];
        if (used[h] || !(c.r == 8 && c.g == 8 && c.b == 8 && c.a == 8))
            continue;
        for (int r = 0; r < 26; ++r) {
            const int* w = kRows[r];
            if (!taken[size_t(r)] && w[0] == 5 && w[1] == 6 && w[2] == 5 && w[3] == 0 && w[4] == c.d &&
                w[5] == c.s && w[6] == c.n) {
                taken[size_t(r)] = true;
                break;
            }
        }
    }
    std::vector<uint64_t> want;
    uint64_t front = 99;
    for (int r = 0; r < 26; ++r) {
        const int* w = kRows[r];
        if (taken[size_t(r)] && front == 99 && w[0] == 8 && w[1] == 8 && w[2] == 8 && w[3] == 0 && w[4] == 24 &&
            w[5] == 8 && w[6] == 0)
            front = uint64_t(r);
    }
    if (front != 99)
        want.push_back(front);
    ASSERT_NE(front, 99u) << "the host offers no RGB888 D24 S8 configuration";
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 0; r < 26; ++r) {
            bool rgb565 = kRows[r][0] == 5 && kRows[r][1] == 6 && kRows[r][2] == 5 && kRows[r][3] == 0;
            if (taken[size_t(r)] && uint64_t(r) != front && rgb565 == (pass == 1))
                want.push_back(uint64_t(r));
        }
    }

    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    uint64_t configs = shim_->allocate(8 * 32), count = shim_->allocate(4);
    ASSERT_EQ(call("eglGetConfigs", le({{8, display_}, {8, 0}, {4, 0}, {8, count}})).u32(), 1u);
    EXPECT_EQ(u32At(memory_->get(count, 4), 0), want.size());
    memory_->put(configs, Bytes(8 * 32, 0xEE));
    ASSERT_EQ(call("eglGetConfigs", le({{8, display_}, {8, configs}, {4, 26}, {8, count}})).u32(), 1u);
    ASSERT_EQ(u32At(memory_->get(configs, 4), 0), want.size());
    std::vector<uint64_t> got;
    for (size_t i = 0; i < want.size(); ++i)
        got.push_back(pointerAt(configs, int(i)));
    EXPECT_EQ(got, want);
    // Handles are written in the target's width, and nothing past the count.
    EXPECT_EQ(memory_->get(configs + want.size() * uint32_t(GetParam()), 1)[0], 0xEE);
    // A smaller array takes the first rows in row order, then puts them in the same order.
    std::vector<uint64_t> rows;
    for (int r = 0; r < 26; ++r)
        if (taken[size_t(r)])
            rows.push_back(uint64_t(r));
    for (size_t size = 1; size < rows.size(); ++size) {
        std::vector<uint64_t> first, middle, last;
        for (size_t i = 0; i < size; ++i) {
            const int* w = kRows[rows[i]];
            if (first.empty() && w[0] == 8 && w[1] == 8 && w[2] == 8 && w[3] == 0 && w[4] == 24 && w[5] == 8 &&
                w[6] == 0)
                first.push_back(rows[i]);
            else if (w[0] == 5 && w[1] == 6 && w[2] == 5 && w[3] == 0)
                last.push_back(rows[i]);
            else
                middle.push_back(rows[i]);
        }
        first.insert(first.end(), middle.begin(), middle.end());
        first.insert(first.end(), last.begin(), last.end());
        ASSERT_EQ(call("eglGetConfigs", le({{8, display_}, {8, configs}, {4, uint32_t(size)}, {8, count}})).u32(), 1u);
        ASSERT_EQ(u32At(memory_->get(count, 4), 0), size);
        std::vector<uint64_t> part;
        for (size_t i = 0; i < size; ++i)
            part.push_back(pointerAt(configs, int(i)));
        EXPECT_EQ(part, first) << "array of " << size;
    }

    // Each reported configuration answers with its own row's sizes and can back a window.
    uint64_t value = shim_->allocate(4);
    for (uint64_t row : want) {
        const EGLint attributes[] = {EGL_RED_SIZE, EGL_DEPTH_SIZE, EGL_SAMPLES};
        const int column[] = {0, 4, 6};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(call("eglGetConfigAttrib", le({{8, display_}, {8, row}, {4, uint32_t(attributes[i])}, {8, value}}))
                          .u32(),
                      1u);
            EXPECT_EQ(int(u32At(memory_->get(value, 4), 0)), kRows[row][column[i]]) << row;
        }
        call("eglGetConfigAttrib", le({{8, display_}, {8, row}, {4, EGL_SURFACE_TYPE}, {8, value}}));
        EXPECT_TRUE(u32At(memory_->get(value, 4), 0) & EGL_WINDOW_BIT);
    }
}

// On a target of the native-buffer system a configuration's native visual is the buffer pixel
// format of its colour bits (RGB_565 4, RGB_888 3, RGBA_8888 1); on any other target it is 0.
// With a host configuration forced, a configuration the table lacks has no data: no stand-in
// is taken and it is not told unknown, only missing.
TEST_F(EglRoad, AForcedHostConfigurationStandsForNoConfigurationTheTableLacks) {
    EGLDisplay host = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0, n = 0;
    ASSERT_TRUE(eglInitialize(host, &major, &minor));
    EGLConfig first = nullptr;
    const EGLint pbuffer[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    ASSERT_TRUE(eglChooseConfig(host, pbuffer, &first, 1, &n));
    ASSERT_EQ(n, 1);
    EGLint id = 0;
    ASSERT_TRUE(eglGetConfigAttrib(host, first, EGL_CONFIG_ID, &id));
    start("hostwireLogLevel 2\nforceHostEGLConfigID " + std::to_string(id) + "\n");
    testing::internal::CaptureStdout(); // the forced setting lists the host's configurations
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    testing::internal::GetCapturedStdout();
    // Row 15 asks for no colour, depth or stencil at all: no host configuration has it.
    const uint64_t value = shim_->allocate(4);
    testing::internal::CaptureStdout();
    call("eglGetConfigAttrib", le({{8, display_}, {8, 15}, {4, EGL_RED_SIZE}, {8, value}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find the data for EGLConfig [0xf]!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("was not recognized"), std::string::npos) << out;
    EXPECT_EQ(out.find("Mapping target EGLConfig"), std::string::npos) << out;
}

TEST_F(EglRoad, ANativeVisualIsTheBufferPixelFormatOnTheNativeBufferSystem) {
    for (uint32_t os : {2u, 1u}) {
        SCOPED_TRACE(os);
        if (lib_) {
            channel_->close();
            channel_.reset();
            auto deinit = lib_->function<void (*)()>("_Z17reconciler_deinitv");
            ASSERT_NE(deinit, nullptr);
            testing::internal::CaptureStdout();
            deinit();
            testing::internal::GetCapturedStdout();
        }
        start();
        shim_->answers.osVersion = os;
        display_ = call("eglGetDisplay", le({{8, 0}})).u64();
        ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
        const uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4), value = shim_->allocate(4);
        ASSERT_EQ(call("eglGetConfigs", le({{8, display_}, {8, configs}, {4, 26}, {8, count}})).u32(), 1u);
        const uint32_t n = u32At(memory_->get(count, 4), 0);
        ASSERT_GT(n, 0u);
        std::set<int> seen;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t row = pointerAt(configs, int(i));
            const int bits = kRows[row][0] + kRows[row][1] + kRows[row][2] + kRows[row][3];
            const int visual = os != 2 ? 0 : bits == 16 ? 4 : bits == 24 ? 3 : bits == 32 ? 1 : 0;
            memory_->put(value, Bytes(4, 0xEE));
            call("eglGetConfigAttrib", le({{8, display_}, {8, row}, {4, EGL_NATIVE_VISUAL_ID}, {8, value}}));
            EXPECT_EQ(int(u32At(memory_->get(value, 4), 0)), visual) << "row " << row;
            seen.insert(visual);
        }
        if (os == 2) {
            EXPECT_EQ(seen, (std::set<int>{1, 3, 4})) << "this host serves rows of each colour size";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PointerWidths, Configurations, testing::Values(4, 8),
                         [](const testing::TestParamInfo<int>& i) { return "Pointer" + std::to_string(i.param * 8); });

TEST_F(EglRoad, BadCallsAnswerTheirFailureValueAndError) {
    start();
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    uint64_t list = putWords({EGL_RED_SIZE, 8, EGL_NONE});
    std::vector<int32_t> longList;
    for (int i = 0; i < 300; ++i)
        longList.insert(longList.end(), {EGL_RED_SIZE, 8});
    longList.push_back(EGL_NONE);
    uint64_t tooLong = putWords(longList);
    uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
    struct Case {
        const char* what;
        const char* call;
        Bytes payload;
        uint64_t result;
        uint32_t error;
    } cases[] = {
        {"initialize an unknown display", "eglInitialize", le({{8, 77}, {8, 0}, {8, 0}}), 0, EGL_BAD_DISPLAY},
        {"terminate a display never initialised", "eglTerminate", le({{8, display_}}), 1, EGL_SUCCESS},
        {"terminate an unknown display", "eglTerminate", le({{8, 77}}), 0, EGL_BAD_DISPLAY},
        {"initialise", "eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}), 1, EGL_SUCCESS},
        {"config -1", "eglGetConfigAttrib", le({{8, display_}, {8, ~0ull}, {4, EGL_RED_SIZE}, {8, count}}), 0,
         EGL_BAD_CONFIG},
        {"negative config size", "eglGetConfigs", le({{8, display_}, {8, configs}, {4, uint32_t(-1)}, {8, count}}), 0,
         EGL_BAD_PARAMETER},
        {"attributes past the bound", "eglChooseConfig",
         le({{8, display_}, {8, tooLong}, {8, configs}, {4, 26}, {8, count}}), 0, EGL_BAD_ATTRIBUTE},
        {"a fitting choice", "eglChooseConfig", le({{8, display_}, {8, list}, {8, configs}, {4, 26}, {8, count}}), 1,
         EGL_SUCCESS},
        {"pixmap surface", "eglCreatePixmapSurface", le({{8, display_}, {8, 9}, {8, 1}, {8, 0}}), 0, EGL_BAD_MATCH},
        {"pbuffer from a client buffer", "eglCreatePbufferFromClientBuffer",
         le({{8, display_}, {4, 0x3142}, {8, 1}, {8, 9}, {8, 0}}), 0, EGL_BAD_ACCESS},
        {"copy buffers", "eglCopyBuffers", le({{8, display_}, {8, 1}, {8, 1}}), 0, EGL_BAD_NATIVE_PIXMAP},
        {"window 0", "eglCreateWindowSurface", le({{8, display_}, {8, 9}, {8, 0}, {8, 0}}), 0, EGL_SUCCESS},
        {"a window of size 0", "eglCreateWindowSurface", le({{8, display_}, {8, 9}, {8, 0x999}, {8, 0}}), 0,
         EGL_SUCCESS},
    };
    for (const Case& c : cases) {
        Shim::Result r = call(c.call, c.payload);
        EXPECT_EQ(r.u64(), c.result) << c.what;
        EXPECT_EQ(eglError(), c.error) << c.what;
    }
    // The error is taken once.
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

// A host whose display cannot be initialised, as one whose EGL opens no display: its
// eglInitialize fails with EGL_NOT_INITIALIZED, on the thread that called it.
thread_local EGLint g_hostPending = EGL_SUCCESS;
PFNEGLGETERRORPROC g_hostGetError = nullptr;
EGLBoolean failingInitialize(EGLDisplay, EGLint*, EGLint*) {
    g_hostPending = EGL_NOT_INITIALIZED;
    return EGL_FALSE;
}
EGLint pendingGetError() {
    const EGLint e = g_hostPending;
    g_hostPending = EGL_SUCCESS;
    return e != EGL_SUCCESS ? e : g_hostGetError();
}

// Host calls seen on their way to the host's library, by the reconciler's call identifier.
std::atomic<uint32_t> g_seen[4];
PFNEGLGETERRORPROC g_realGetError = nullptr;
PFNEGLGETCURRENTDISPLAYPROC g_realCurrentDisplay = nullptr;
PFNEGLGETCURRENTCONTEXTPROC g_realCurrentContext = nullptr;
PFNEGLGETCURRENTSURFACEPROC g_realCurrentSurface = nullptr;
EGLint seenGetError() {
    ++g_seen[0];
    return g_realGetError();
}
EGLDisplay seenCurrentDisplay() {
    ++g_seen[1];
    return g_realCurrentDisplay();
}
EGLContext seenCurrentContext() {
    ++g_seen[2];
    return g_realCurrentContext();
}
EGLSurface seenCurrentSurface(EGLint which) {
    ++g_seen[3];
    return g_realCurrentSurface(which);
}

// Reading the host's configurations and telling its stack, as the object manager starts, counts
// every host call it makes; the probe context leaves the starting thread's binding alone.
TEST_F(EglRoad, ReadingTheHostsConfigurationsCountsEveryHostCall) {
    start("hostwireLogLevel 2\n");
    auto egl = lib_->function<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    auto counted = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto init = lib_->function<void (*)(bool)>("_Z30reconciler_object_manager_initb");
    ASSERT_NE(egl, nullptr);
    ASSERT_NE(counted, nullptr);
    ASSERT_NE(init, nullptr);
    hostwire_egl_imports* table = egl();
    g_realGetError = table->eglGetError;
    g_realCurrentDisplay = table->eglGetCurrentDisplay;
    g_realCurrentContext = table->eglGetCurrentContext;
    g_realCurrentSurface = table->eglGetCurrentSurface;
    table->eglGetError = seenGetError;
    table->eglGetCurrentDisplay = seenCurrentDisplay;
    table->eglGetCurrentContext = seenCurrentContext;
    table->eglGetCurrentSurface = seenCurrentSurface;
    const uint32_t ids[4] = {CALL_HOST_eglGetError, CALL_HOST_eglGetCurrentDisplay, CALL_HOST_eglGetCurrentContext,
                             CALL_HOST_eglGetCurrentSurface};
    for (int i = 0; i < 4; ++i) {
        counted(ids[i]);
        g_seen[i] = 0;
    }
    counted(CALL_HOST_eglCreateContext);
    counted(CALL_HOST_eglMakeCurrent);
    init(false);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(counted(ids[i]), g_seen[i].load()) << "host call " << ids[i];
    EXPECT_GT(g_seen[0].load(), 0u);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(g_seen[i].load(), 0u) << "host call " << ids[i];
    EXPECT_EQ(counted(CALL_HOST_eglCreateContext), 1u) << "the probe context";
    EXPECT_EQ(counted(CALL_HOST_eglMakeCurrent), 1u) << "made current once, never undone";
    table->eglGetError = g_realGetError;
    table->eglGetCurrentDisplay = g_realCurrentDisplay;
    table->eglGetCurrentContext = g_realCurrentContext;
    table->eglGetCurrentSurface = g_realCurrentSurface;
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    EXPECT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
}

EGLBoolean noConfigs(EGLDisplay, EGLConfig*, EGLint, EGLint* n) {
    *n = 0;
    return EGL_TRUE;
}

// A host with no configuration at all is no failure to count them: the empty list is told, and
// the host's stack still reported.
TEST_F(EglRoad, AHostWithoutConfigurationsIsToldEmptyAndStillReported) {
    start("hostwireLogLevel 6565\n");
    auto egl = lib_->function<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    ASSERT_NE(egl, nullptr);
    auto init = lib_->function<void (*)(bool)>("_Z30reconciler_object_manager_initb");
    ASSERT_NE(init, nullptr);
    const auto realGetConfigs = egl()->eglGetConfigs;
    egl()->eglGetConfigs = noConfigs;
    testing::internal::CaptureStdout();
    init(false); // the host's configurations are read afresh
    const std::string out = testing::internal::GetCapturedStdout();
    egl()->eglGetConfigs = realGetConfigs;
    EXPECT_EQ(out.find("Could not retrieve amount of configurations"), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] List of host egl configs is empty. eglChooseConfig() or eglGetConfigs() "
                       "will fail.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("INFO [RECONCILER] EGL vendor is "), std::string::npos) << out;
}

// The target sees what EGL says: eglInitialize fails with the host's EGL_NOT_INITIALIZED, and
// every later call on the display fails with EGL_NOT_INITIALIZED too, without a FATAL line;
// releasing the context and terminating still succeed. The library tells the failure once.
TEST_F(EglRoad, AHostDisplayThatCannotBeInitialisedFailsEveryCallOnItAsEglSays) {
    start();
    auto egl = lib_->function<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    auto failure = lib_->function<const char* (*)()>("reconciler_host_graphics_failure");
    ASSERT_NE(egl, nullptr);
    ASSERT_NE(failure, nullptr);
    g_hostGetError = egl()->eglGetError;
    egl()->eglInitialize = failingInitialize;
    egl()->eglGetError = pendingGetError;
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_NE(display_, 0u);
    EXPECT_EQ(failure(), nullptr);
    uint64_t versions = shim_->allocate(8);
    memory_->put(versions, Bytes(8, 0xEE));
    uint64_t list = putWords({EGL_RED_SIZE, 8, EGL_NONE});
    uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
    struct Case {
        const char* call;
        Bytes payload;
        uint64_t result;
        uint32_t error;
    } cases[] = {
        {"eglInitialize", le({{8, display_}, {8, versions}, {8, versions + 4}}), 0, EGL_NOT_INITIALIZED},
        {"eglChooseConfig", le({{8, display_}, {8, list}, {8, configs}, {4, 26}, {8, count}}), 0, EGL_NOT_INITIALIZED},
        {"eglGetConfigs", le({{8, display_}, {8, configs}, {4, 26}, {8, count}}), 0, EGL_NOT_INITIALIZED},
        {"eglCreateContext", le({{8, display_}, {8, 9}, {8, 0}, {8, 0}}), 0, EGL_NOT_INITIALIZED},
        {"eglCreateWindowSurface", le({{8, display_}, {8, 9}, {8, kWindow}, {8, 0}}), 0, EGL_NOT_INITIALIZED},
        {"eglCreatePbufferSurface", le({{8, display_}, {8, 9}, {8, 0}}), 0, EGL_NOT_INITIALIZED},
        {"eglMakeCurrent", le({{8, display_}, {8, 1}, {8, 1}, {8, 1}}), 0, EGL_NOT_INITIALIZED},
        {"eglQueryString", le({{8, display_}, {4, EGL_VENDOR}}), 0, EGL_NOT_INITIALIZED},
        {"eglSwapInterval", le({{8, display_}, {4, 1}}), 0, EGL_NOT_INITIALIZED},
        {"eglSwapBuffers",
         le({{8, display_}, {8, 1}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0}, {4, target_.bpp},
             {4, target_.height}, {4, target_.width}, {4, target_.stride}}),
         0, EGL_NOT_INITIALIZED},
        {"eglCreateSyncKHR", le({{8, display_}, {4, 0x30F9}, {8, 0}}), 0, EGL_NOT_INITIALIZED},
        {"eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}}), 1, EGL_SUCCESS},
        {"eglTerminate", le({{8, display_}}), 1, EGL_SUCCESS},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.call, c.payload).u64(), c.result) << c.call;
        EXPECT_EQ(eglError(), c.error) << c.call;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("FATAL [RECONCILER]"), std::string::npos) << out;
    // Nothing was written where the versions go.
    EXPECT_EQ(memory_->get(versions, 8), Bytes(8, 0xEE));
    ASSERT_NE(failure(), nullptr);
    EXPECT_STREQ(failure(), "the host's eglInitialize failed with EGL error 0x3001 (platform: EGL_PLATFORM surfaceless)");
    egl()->eglGetError = g_hostGetError;
}

// A host whose EGL library was not found has empty EGL and GLES tables (as the harness sets them
// here): every EGL call fails as EGL fails on a display it cannot initialise, eglGetDisplay with
// EGL_NO_DISPLAY, and nothing calls through an empty slot. The run is told of it once.
TEST_F(EglRoad, WithoutAHostEglLibraryEveryCallFailsWithoutCallingAnEmptySlot) {
    start();
    auto set = lib_->function<void (*)(const hostwire_egl_imports*, const hostwire_gles_imports*)>(
        "hostwire_set_imports_init");
    auto failure = lib_->function<const char* (*)()>("reconciler_host_graphics_failure");
    ASSERT_NE(set, nullptr);
    ASSERT_NE(failure, nullptr);
    const hostwire_egl_imports noEgl{};
    const hostwire_gles_imports noGles{};
    set(&noEgl, &noGles);
    const uint64_t versions = shim_->allocate(8), configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
    const uint64_t list = putWords({EGL_RED_SIZE, 8, EGL_NONE});
    memory_->put(versions, Bytes(8, 0xEE));
    struct Case {
        const char* call;
        Bytes payload;
        uint32_t error;
    } cases[] = {
        {"eglGetDisplay", le({{8, 0}}), EGL_SUCCESS},
        {"eglInitialize", le({{8, 1}, {8, versions}, {8, versions + 4}}), EGL_NOT_INITIALIZED},
        {"eglBindAPI", le({{4, EGL_OPENGL_ES_API}}), EGL_NOT_INITIALIZED},
        {"eglQueryAPI", {}, EGL_NOT_INITIALIZED},
        {"eglChooseConfig", le({{8, 1}, {8, list}, {8, configs}, {4, 26}, {8, count}}), EGL_NOT_INITIALIZED},
        {"eglGetConfigs", le({{8, 1}, {8, configs}, {4, 26}, {8, count}}), EGL_NOT_INITIALIZED},
        {"eglCreateContext", le({{8, 1}, {8, 9}, {8, 0}, {8, 0}}), EGL_NOT_INITIALIZED},
        {"eglCreateWindowSurface", le({{8, 1}, {8, 9}, {8, kWindow}, {8, 0}}), EGL_NOT_INITIALIZED},
        {"eglCreatePbufferSurface", le({{8, 1}, {8, 9}, {8, 0}}), EGL_NOT_INITIALIZED},
        {"eglMakeCurrent", le({{8, 1}, {8, 1}, {8, 1}, {8, 1}}), EGL_NOT_INITIALIZED},
        {"eglGetCurrentContext", {}, EGL_NOT_INITIALIZED},
        {"eglQueryString", le({{8, 1}, {4, EGL_VENDOR}}), EGL_NOT_INITIALIZED},
        {"eglSwapInterval", le({{8, 1}, {4, 1}}), EGL_NOT_INITIALIZED},
        {"eglSwapBuffers",
         le({{8, 1}, {8, 1}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0}, {4, target_.bpp},
             {4, target_.height}, {4, target_.width}, {4, target_.stride}}),
         EGL_NOT_INITIALIZED},
        {"eglCreateImageKHR", le({{8, 1}, {8, 0}, {4, 0x3140}, {8, 0xB0F}, {8, 0}}), EGL_NOT_INITIALIZED},
        {"eglCreateSyncKHR", le({{8, 1}, {4, 0x30F9}, {8, 0}}), EGL_NOT_INITIALIZED},
        {"eglWaitClient", {}, EGL_NOT_INITIALIZED},
        {"eglReleaseThread", {}, EGL_NOT_INITIALIZED},
        {"eglTerminate", le({{8, 1}}), EGL_NOT_INITIALIZED},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.call, c.payload).u64(), 0u) << c.call;
        EXPECT_EQ(eglError(), c.error) << c.call;
    }
    // GLES calls without a context and a host find nothing to run either.
    call("glClear", le({{4, 0x4000}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] egl_eglInitialize: the host has no EGL library to run it on; "
                       "EGL_NOT_INITIALIZED is generated.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] egl_eglGetDisplay: the host has no EGL library to run it on; "
                       "EGL_NO_DISPLAY is returned.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(memory_->get(versions, 8), Bytes(8, 0xEE));
    ASSERT_NE(failure(), nullptr);
    // The tables were emptied after the start-up read had chosen a platform, which the text names.
    EXPECT_STREQ(failure(), "the host's EGL library could not be loaded (platform: EGL_PLATFORM surfaceless)");
}

TEST_F(EglRoad, AnEnableTheHostSkipsStaysDisabledAndUnknownCapsAreRefused) {
    start("hostwireLogLevel 6566\n");
    // Row 19 is RGB888 without depth or stencil: the host skips the depth test.
    bringUp({EGL_RED_SIZE, 8, EGL_DEPTH_SIZE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE});
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    const uint32_t glEnable = CALL_HOST_glEnable, glIsEnabled = CALL_HOST_glIsEnabled;
    hostCalls(glEnable);
    hostCalls(glIsEnabled);
    // Each enable tests the surface again, since the skipped test stays disabled.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("enable " + std::to_string(i));
        testing::internal::CaptureStdout();
        call("glEnable", le({{4, 0x0B71}}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("DEBUG [RECONCILER] Target side EGLConfig has no depth size"), std::string::npos) << out;
        EXPECT_EQ(out.find("is already enabled"), std::string::npos) << out;
        EXPECT_EQ(hostCalls(glEnable), 0u);
        EXPECT_EQ(call("glIsEnabled", le({{4, 0x0B71}})).u32() & 0xFF, 0u) << "the host's answer";
        EXPECT_EQ(hostCalls(glIsEnabled), 1u);
        EXPECT_EQ(glError(), 0u);
    }
    call("glEnable", le({{4, 0x1234}}));
    EXPECT_EQ(glError(), 0x0500u);
    EXPECT_EQ(glError(), 0u);
    call("glDisable", le({{4, 0x0B71}}));
    EXPECT_EQ(call("glIsEnabled", le({{4, 0x0B71}})).u32() & 0xFF, 0u);

    // The recorded depth function spares the host a call that changes nothing.
    const uint32_t glDepthFunc = CALL_HOST_glDepthFunc;
    hostCalls(glDepthFunc);
    call("glDepthFunc", le({{4, 0x0201}}));
    EXPECT_EQ(hostCalls(glDepthFunc), 0u);
    call("glDepthFunc", le({{4, 0x0203}}));
    call("glDepthFunc", le({{4, 0x0203}}));
    EXPECT_EQ(hostCalls(glDepthFunc), 1u);
}

// glEnable and glDisable reach the host only when they change the capability, and the target
// reads back what it set: blend (kept per draw buffer) as any other.
TEST_F(EglRoad, EnablesAndDisablesReachTheHostOnlyWhenTheyChangeTheCapability) {
    start();
    bringUp();
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    struct Step {
        const char* call;
        bool hostCalled, enabledAfter;
    };
    const std::vector<Step> fromOff = {{"glDisable", false, false},
                                       {"glEnable", true, true},
                                       {"glEnable", false, true},
                                       {"glDisable", true, false},
                                       {"glDisable", false, false}};
    const std::vector<Step> fromOn = {{"glEnable", false, true}, {"glDisable", true, false}, {"glEnable", true, true}};
    const struct {
        uint32_t cap;
        const char* what;
        const std::vector<Step>& steps;
    } caps[] = {{0x0BE2, "GL_BLEND", fromOff}, {0x0B44, "GL_CULL_FACE", fromOff}, {0x0BD0, "GL_DITHER", fromOn}};
    for (const auto& c : caps) {
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(std::string(c.what) + " step " + std::to_string(i) + " " + s.call);
            const uint32_t counter = strcmp(s.call, "glEnable") == 0 ? CALL_HOST_glEnable : CALL_HOST_glDisable;
            hostCalls(counter);
            call(s.call, le({{4, c.cap}}));
            EXPECT_EQ(hostCalls(counter), s.hostCalled ? 1u : 0u);
            hostCalls(CALL_HOST_glIsEnabled);
            EXPECT_EQ(call("glIsEnabled", le({{4, c.cap}})).u32() & 0xFF, s.enabledAfter ? 1u : 0u);
            // The host answers every capability but dithering, which is the recorded flag.
            EXPECT_EQ(hostCalls(CALL_HOST_glIsEnabled), c.cap == 0x0BD0 ? 0u : 1u);
            EXPECT_EQ(glError(), 0u);
        }
    }
}

// Other strings are copied once per context; the extension list gets a block of its own on every
// call, and the earlier ones stay with the target, which may still read them.
TEST_F(EglRoad, StringsAreCopiedOnceAndEachExtensionAnswerHasItsOwnBlock) {
    start();
    bringUp();
    Shim::Result first = call("eglQueryString", le({{8, display_}, {4, EGL_EXTENSIONS}}));
    Shim::Result second = call("eglQueryString", le({{8, display_}, {4, EGL_EXTENSIONS}}));
    const uint64_t a = first.u64(), b = second.u64();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::count(second.requests.begin(), second.requests.end(), 442u), 1) << "a new block";
    EXPECT_TRUE(second.freed.empty()) << "the earlier block stays";
    for (uint64_t at : {a, b}) {
        Bytes text = memory_->get(at, 256);
        EXPECT_NE(std::string(reinterpret_cast<const char*>(text.data())).find("EGL_KHR_image_base"),
                  std::string::npos);
    }
    // Every other name: the host's text, copied into target memory once.
    struct Other {
        EGLint name;
        const char* holds;
    } others[] = {{EGL_VENDOR, "Mesa"}, {EGL_VERSION, "1."}, {EGL_CLIENT_APIS, "OpenGL_ES"}};
    for (const Other& o : others) {
        SCOPED_TRACE(o.holds);
        Shim::Result once = call("eglQueryString", le({{8, display_}, {4, uint64_t(o.name)}}));
        const uint64_t v1 = once.u64();
        ASSERT_NE(v1, 0u);
        EXPECT_EQ(std::count(once.requests.begin(), once.requests.end(), 442u), 1) << "a block of its own";
        EXPECT_NE(std::string(reinterpret_cast<const char*>(memory_->get(v1, 128).data())).find(o.holds),
                  std::string::npos);
        Shim::Result again = call("eglQueryString", le({{8, display_}, {4, uint64_t(o.name)}}));
        EXPECT_EQ(again.u64(), v1);
        EXPECT_EQ(std::count(again.requests.begin(), again.requests.end(), 442u), 0);
    }
    uint64_t r1 = call("glGetString", le({{4, 0x1F01}})).u64();
    EXPECT_EQ(call("glGetString", le({{4, 0x1F01}})).u64(), r1);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(memory_->get(r1, 64).data())).find("llvmpipe"),
              std::string::npos);
}

// A display's EGL extensions are built when it is first initialised and answered from there;
// eglTerminate gives their target copy back, and the display then has none.
TEST_F(EglRoad, DisplayExtensionsLiveFromInitialisationToTermination) {
    start("hostwireLogLevel 6567\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    auto said = [&](const char* name, const Bytes& payload, Shim::Result* r = nullptr) {
        testing::internal::CaptureStdout();
        Shim::Result got = call(name, payload);
        if (r)
            *r = got;
        return testing::internal::GetCapturedStdout();
    };
    std::string out = said("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    // The line is followed by an empty one.
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_data_model_init_extensions_data()\n\n"), std::string::npos)
        << out;
    out = said("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    EXPECT_NE(out.find("INFO [RECONCILER] There is already extensions info retrieved for a given display."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("init_extensions_data"), std::string::npos) << "built once: " << out;
    Shim::Result first;
    out = said("eglQueryString", le({{8, display_}, {4, EGL_EXTENSIONS}}), &first);
    char trace[160];
    snprintf(trace, sizeof trace,
             "TRACE [RECONCILER] reconciler_object_manager_get_egl_extensions_string(process_id=%d target_display=%08lx",
             kPid, long(display_));
    EXPECT_NE(out.find(trace), std::string::npos) << out;
    const uint64_t block = first.u64();
    ASSERT_NE(block, 0u);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(memory_->get(block, 256).data())).find("EGL_KHR_image_base "),
              std::string::npos);
    Shim::Result ended;
    said("eglTerminate", le({{8, display_}}), &ended);
    EXPECT_EQ(ended.u32(), 1u);
    EXPECT_EQ(std::count(ended.requests.begin(), ended.requests.end(), 443u), 1) << "the copy is given back";
    // Terminated, the display (borrowed again from the global mapping) has no list to show.
    Shim::Result after;
    out = said("eglQueryString", le({{8, display_}, {4, EGL_EXTENSIONS}}), &after);
    EXPECT_EQ(after.u64(), 0u);
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find display extension data for target display"),
              std::string::npos)
        << out;
}

// The strings a context copied go back to the target when it is destroyed, and a display that
// comes back after eglTerminate starts with no cached query strings, their blocks freed: each
// block once.
TEST_F(EglRoad, StringCopiesGoBackOnceWithTheirContextOrAnEarlierLifeOfTheirDisplay) {
    start();
    // A process of its own: this one's placeholder and display table start empty.
    shim_.reset(new Shim(*channel_, *memory_, kPid + 1000, kTid));
    shim_->answers.windows[kWindow] = {target_.width, target_.height};
    shim_->answers.fbWidth = target_.width;
    shim_->answers.fbHeight = target_.height;
    bringUp();
    const uint64_t vendor = call("glGetString", le({{4, 0x1F00}})).u64();
    const uint64_t extensions = call("glGetString", le({{4, 0x1F03}})).u64();
    ASSERT_NE(vendor, 0u);
    ASSERT_NE(extensions, 0u);
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}})).u32(), 1u);
    Shim::Result gone = call("eglDestroyContext", le({{8, display_}, {8, context_}}));
    EXPECT_EQ(gone.u32(), 1u);
    EXPECT_EQ(gone.freed, (std::vector<uint64_t>{extensions, vendor}));

    // Without a context the thread's own copies are kept, per display.
    const uint64_t eglVendor = call("eglQueryString", le({{8, display_}, {4, EGL_VENDOR}})).u64();
    ASSERT_NE(eglVendor, 0u);
    Shim::Result ended = call("eglTerminate", le({{8, display_}}));
    EXPECT_EQ(ended.u32(), 1u);
    EXPECT_EQ(std::count(ended.freed.begin(), ended.freed.end(), eglVendor), 0);
    Shim::Result back = call("eglGetDisplay", le({{8, 0}}));
    EXPECT_EQ(back.u64(), display_);
    EXPECT_EQ(back.freed, (std::vector<uint64_t>{eglVendor}));
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    Shim::Result fresh = call("eglQueryString", le({{8, display_}, {4, EGL_VENDOR}}));
    EXPECT_NE(fresh.u64(), 0u);
    EXPECT_EQ(std::count(fresh.requests.begin(), fresh.requests.end(), 442u), 1) << "asked and copied anew";
    EXPECT_TRUE(call("eglGetError", {}).freed.empty());
    EXPECT_TRUE(call("eglTerminate", le({{8, display_}})).freed.empty());
}

// A destroyed context is torn down (its share group going with it as its last context) before
// it is told no longer valid.
TEST_F(EglRoad, ADestroyedContextIsToldGoneAfterItsTeardown) {
    start("hostwireLogLevel 6567\n");
    testing::internal::CaptureStdout();
    bringUp();
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}})).u32(), 1u);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("eglDestroyContext", le({{8, display_}, {8, context_}})).u32(), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    char gone[128];
    snprintf(gone, sizeof gone, "INFO [RECONCILER] Context [%16ld] of process [%d] is no longer considered valid.\n",
             long(context_), kPid);
    size_t at = 0;
    for (const char* line : {"TRACE [RECONCILER] _deinit_reconciler_object_manager_context()\n",
                             "TRACE [RECONCILER] reconciler_data_model_deinit_reconciler_data_shared()\n",
                             "TRACE [RECONCILER] reconciler_data_model_deinit_reconciler_context_data()\n",
                             static_cast<const char*>(gone)}) {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << "in order: " << line << out;
    }
}

// The display mapping and the host display counts stay when the library ends: the teardown
// terminates no host display a target left initialised, the next bring-up's target reuses the
// mapping, and the earlier reference still holds the host display after its eglTerminate.
TEST_F(EglRoad, HostDisplayReferencesAndTheMappingOutliveATeardown) {
    start("hostwireLogLevel 6565\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    channel_->close();
    shim_.reset();
    channel_.reset();
    auto deinit = lib_->function<void (*)()>("_Z17reconciler_deinitv");
    ASSERT_NE(deinit, nullptr);
    testing::internal::CaptureStdout();
    deinit();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("] terminated."), std::string::npos) << out;

    start("hostwireLogLevel 6565\n");
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("eglGetDisplay", le({{8, 0}})).u64(), display_);
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN [RECONCILER] Reuse the global host-side<=>target-side mapping for host side display"),
              std::string::npos)
        << out;
    hostCalls(CALL_HOST_eglTerminate);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("eglTerminate", le({{8, display_}})).u32(), 1u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] retained."), std::string::npos) << out;
    EXPECT_EQ(hostCalls(CALL_HOST_eglTerminate), 0u);
}

// Each successful eglInitialize holds the host display once more: after two, one eglTerminate
// keeps the host display initialised.
TEST_F(EglRoad, InitialisingTwiceTakesTwoHostReferences) {
    start("hostwireLogLevel 6565\n");
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    testing::internal::CaptureStdout();
    ASSERT_EQ(call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}})).u32(), 1u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN [RECONCILER] Attempt to initialize already initialized display"), std::string::npos)
        << out;
    hostCalls(CALL_HOST_eglTerminate);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("eglTerminate", le({{8, display_}})).u32(), 1u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] retained."), std::string::npos) << out;
    EXPECT_EQ(out.find("] terminated."), std::string::npos) << out;
    EXPECT_EQ(hostCalls(CALL_HOST_eglTerminate), 0u);
}

// The host stack is told once, as the library starts and reads the host's configurations, with
// those configurations listed under the reconciler's own log level.
TEST_F(EglRoad, TheHostStackIsToldOnceWithItsConfigurations) {
    start("hostwireLogLevel 6566\nreconcilerLogLevel 6566\n");
    // Afresh, so that this run is the one that reads the host's configurations.
    channel_->close();
    shim_.reset();
    channel_.reset();
    auto deinit = lib_->function<void (*)()>("_Z17reconciler_deinitv");
    ASSERT_NE(deinit, nullptr);
    deinit();
    testing::internal::CaptureStdout();
    plugin_ = lib_->enter();
    const std::string started = testing::internal::GetCapturedStdout();
    ASSERT_NE(plugin_, nullptr);
    testing::internal::CaptureStdout();
    channel_.reset(new Channel(plugin_->open(), *memory_, 0x40000000));
    shim_.reset(new Shim(*channel_, *memory_, kPid, kTid));
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    const uint64_t count = shim_->allocate(4);
    call("eglGetConfigs", le({{8, display_}, {8, 0}, {4, 0}, {8, count}}));
    call("eglGetConfigs", le({{8, display_}, {8, 0}, {4, 0}, {8, count}}));
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"INFO [RECONCILER] EGL vendor is ", "INFO [RECONCILER] GL Vendor: ",
                             "INFO [RECONCILER] GL Renderer: llvmpipe", "INFO [RECONCILER] GL Version: OpenGL ES ",
                             "INFO [RECONCILER] GL Shading Language Version: OpenGL ES GLSL ES ",
                             "DEBUG [RECONCILER] Begin dump host_display_configs for host display [",
                             "DEBUG [RECONCILER]   1. host_config=0x", "DEBUG [RECONCILER] End dump for host_display_configs configs\n"})
        EXPECT_NE(started.find(line), std::string::npos) << line << "\n" << started;
    EXPECT_EQ(started.find("EGL vendor is", started.find("EGL vendor is") + 1), std::string::npos) << started;
    EXPECT_EQ(out.find("EGL vendor is"), std::string::npos) << out;
    EXPECT_EQ((started + out).find("Could not"), std::string::npos) << started << out;
    EXPECT_GT(u32At(memory_->get(count, 4), 0), 0u);
}

// A forced host configuration that the host does not have is told with the list it could have
// been, whatever the log level, when the display's configurations are matched: at eglInitialize,
// once.
TEST_F(EglRoad, AForcedHostConfigurationTheHostLacksIsToldWithTheChoices) {
    start("hostwireLogLevel 2\nforceHostEGLConfigID 987654\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    testing::internal::CaptureStdout();
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    std::string out = testing::internal::GetCapturedStdout();
    const char* const told =
        "FATAL [RECONCILER] reconciler_only_settings.forceHostEGLConfigID is enabled, but the specified value 987654 "
        "does not have a valid host side config.\nThe valid host side EGLConfigs are:\n\n";
    for (const char* line : {told, " with configID: ", "DEBUG [RECONCILER] Begin dump host_display_configs for host display [0x"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The table lives with the process: neither a later call nor a new initialisation matches again.
    const uint64_t count = shim_->allocate(4);
    testing::internal::CaptureStdout();
    call("eglGetConfigs", le({{8, display_}, {8, 0}, {4, 0}, {8, count}}));
    call("eglTerminate", le({{8, display_}}));
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(told), std::string::npos) << out;
}

// The process's name is asked once, at its first initialised display, and kept.
TEST_F(EglRoad, TheProcessNameIsAskedOnceAndKept) {
    start("hostwireLogLevel 6566\n");
    testing::internal::CaptureStdout();
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    call("eglTerminate", le({{8, display_}}));
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string reported = "DEBUG [RECONCILER] Shim reported app name [target]\n";
    const std::string added = "INFO [RECONCILER] Process name [target] is added to pid_to_process_data_map\n";
    ASSERT_NE(out.find(reported), std::string::npos) << out;
    EXPECT_EQ(out.find(reported, out.find(reported) + 1), std::string::npos) << out;
    ASSERT_NE(out.find(added), std::string::npos) << out;
    EXPECT_NE(out.find(added, out.find(added) + 1), std::string::npos) << "each initialisation says it" << out;
}

// A platform display is the host's default display, told to be out of reach without the
// target's own library.
TEST_F(EglRoad, APlatformDisplayIsTheDefaultDisplay) {
    start("hostwireLogLevel 2\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    testing::internal::CaptureStdout();
    const uint64_t platform = call("eglGetPlatformDisplayEXT", le({{4, 0x31D7}, {8, 0x99}, {8, 0}})).u64();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(platform, display_);
    EXPECT_NE(out.find("FATAL [RECONCILER] egl_eglGetPlatformDisplayEXT is not supported for host-only!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("display_id"), std::string::npos) << "the native display is not the target's" << out;
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

// While the reconciler answers alone, the default display's target handle is the host's display
// value itself, the same for every process of this host.
TEST_F(EglRoad, TheDefaultDisplayIsTheHostsDisplayValue) {
    start();
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    ASSERT_NE(display_, 0u);
    auto hostOf = lib_->function<bool (*)(int, uint64_t, uint64_t, void**)>(
        "_Z42reconciler_object_manager_get_host_displayimmPPv");
    auto generate = lib_->function<uint64_t (*)(int, uint64_t, void*)>(
        "_Z49reconciler_object_manager_generate_target_displayimPv");
    ASSERT_TRUE(hostOf && generate);
    void* host = nullptr;
    ASSERT_TRUE(hostOf(kPid, kTid, display_, &host));
    EXPECT_EQ(display_, uint64_t(uintptr_t(host)));
    EXPECT_EQ(generate(kPid + 1, 0, host), display_);
}

TEST_F(EglRoad, AContextCountsItsTextureUnitsWhenItIsFirstMadeCurrent) {
    start("hostwireLogLevel 6565\n");
    testing::internal::CaptureStdout();
    bringUp();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("INFO [RECONCILER] Initializing "), std::string::npos) << out;
    EXPECT_NE(out.find(" texture image unit bindings..\n"), std::string::npos) << out;
}

// A 2.0 host context has the driver's luminance depth-texture mode turned off through the
// driver's own entry points where it offers both, and says it cannot where it does not.
std::vector<std::string> g_driverRequests;
int requestFor(const char* name) {
    g_driverRequests.push_back(name);
    return 77;
}
unsigned char driverSet(int request, int zero, unsigned char* value) {
    g_driverRequests.push_back(std::to_string(request) + " " + std::to_string(zero) + " " + std::to_string(*value));
    return 1;
}

TEST_F(EglRoad, ATwoZeroHostContextTurnsTheDriversLuminanceDepthModeOff) {
    const std::string warning = "WARN [RECONCILER] Ignoring hook for 'disable use luminance depth texture mode'.";
    start("hostwireLogLevel 3\nforceHostContext2 1\n");
    auto* gles = lib_->function<hostwire_gles_imports* (*)()>("reconciler_imports_get_gles_ptrs")();
    ASSERT_NE(gles, nullptr);
    ASSERT_EQ(gles->GLES2_Set, nullptr) << "Mesa offers neither";
    g_driverRequests.clear();
    testing::internal::CaptureStdout();
    bringUp();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    // The same context made current again, now with a driver that offers both.
    gles->GLES2_GetSetRequestEnumForName = reinterpret_cast<HostEntry>(&requestFor);
    gles->GLES2_Set = reinterpret_cast<HostEntry>(&driverSet);
    testing::internal::CaptureStdout();
    const uint32_t made = call("eglMakeCurrent", le({{8, display_}, {8, surface_}, {8, surface_}, {8, context_}})).u32();
    out = testing::internal::GetCapturedStdout();
    gles->GLES2_GetSetRequestEnumForName = nullptr;
    gles->GLES2_Set = nullptr;
    EXPECT_EQ(made, 1u);
    EXPECT_EQ(g_driverRequests, (std::vector<std::string>{"GLES_SET_REQUEST_USE_LUMINANCE_DEPTH_TEXTURE_MODE", "77 0 0"}));
    EXPECT_EQ(out.find(warning), std::string::npos) << out;
}

// A surface's life in the surface table, and the native-window table asked for its size.
TEST_F(EglRoad, SurfacesAndNativeWindowsAreTracedInTheirTables) {
    start("hostwireLogLevel 6567\n");
    testing::internal::CaptureStdout();
    bringUp();
    std::string out = testing::internal::GetCapturedStdout();
    char missing[200], adding[160];
    snprintf(missing, sizeof missing,
             "DEBUG [RECONCILER] reconciler_object_manager_get_target_native_window_properties didn't find match for "
             "pid=[%d] and win=[0x%lx]\n\n",
             kPid, long(kWindow));
    snprintf(adding, sizeof adding, "] of type [%d] and size (%d x %d) for target native window [%#lx]\n",
             2 /* a window */, int(target_.width), int(target_.height), long(kWindow));
    EXPECT_NE(out.find(missing), std::string::npos) << out;
    EXPECT_NE(out.find("TRACE [RECONCILER] Adding surface [0x"), std::string::npos) << out;
    EXPECT_NE(out.find(adding), std::string::npos) << out;
    // While the target's own library does not run the calls a Wayland window has no handle (its
    // record lands on window 0), so a window surface made on it asks the shim for the size.
    EXPECT_TRUE(call("wl_egl_window_create", le({{8, 0x7700}, {4, 64}, {4, 32}})).value.empty()) << "no answer";
    shim_->answers.windows[0x7700] = {target_.width, target_.height};
    testing::internal::CaptureStdout();
    const uint64_t second = call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, 0x7700}, {8, 0}})).u64();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(second, 0u);
    snprintf(missing, sizeof missing,
             "DEBUG [RECONCILER] reconciler_object_manager_get_target_native_window_properties didn't find match for "
             "pid=[%d] and win=[0x7700]\n\n",
             kPid);
    EXPECT_NE(out.find(missing), std::string::npos) << out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("eglDestroySurface", le({{8, display_}, {8, second}})).u32(), 1u);
    out = testing::internal::GetCapturedStdout();
    char gone[120];
    snprintf(gone, sizeof gone, "INFO [RECONCILER] Surface [%16ld] of process [%d] is no longer considered valid.\n",
             long(second), kPid);
    EXPECT_NE(out.find(gone), std::string::npos) << out;
}

// A thread that let its context go, by eglMakeCurrent without one or by eglReleaseThread, has no
// bound surfaces left.
TEST_F(EglRoad, AThreadWithoutACurrentContextHasNoBoundSurfaces) {
    start();
    bringUp();
    auto bound = lib_->function<bool (*)(int, uint64_t, uint64_t*, uint64_t*, uint64_t*)>(
        "_Z51reconciler_object_manager_get_bound_target_surfacesimPmS_S_");
    ASSERT_NE(bound, nullptr);
    const Bytes release = le({{8, display_}, {8, 0}, {8, 0}, {8, 0}});
    const Bytes makeCurrent = le({{8, display_}, {8, surface_}, {8, surface_}, {8, context_}});
    struct Case {
        const char* how;
        const char* call;
        Bytes payload;
    } cases[] = {{"eglMakeCurrent without a context", "eglMakeCurrent", release},
                 {"eglReleaseThread", "eglReleaseThread", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(call("eglMakeCurrent", makeCurrent).u32(), 1u);
        uint64_t display = 0, draw = 0, read = 0;
        ASSERT_TRUE(bound(kPid, kTid, &display, &draw, &read));
        EXPECT_EQ(draw, surface_);
        EXPECT_EQ(call(c.call, c.payload).u32(), 1u);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bound(kPid, kTid, &display, &draw, &read));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// On a target that runs the native-buffer system a window surface is connected to its window
// before it is made and let go of when it is destroyed; a window the shim will not connect makes
// no surface and asks nothing more. Other targets are never asked to connect.
TEST_F(EglRoad, ANativeBufferWindowIsConnectedToItsSurface) {
    start();
    uint32_t os = 2;
    uint8_t connects = 1;
    std::vector<std::pair<uint64_t, uint64_t>> connected;
    std::vector<uint64_t> disconnected;
    shim_->library = [&](uint32_t type, const Bytes& m, Bytes* answer, uint32_t*) {
        uint64_t a = 0, b = 0;
        if (m.size() >= 28) memcpy(&a, &m[20], 8);
        if (m.size() >= 36) memcpy(&b, &m[28], 8);
        if (type == 464) {
            answer->clear();
            append32(*answer, os);
        } else if (type == 462) {
            connected.push_back({a, b});
            *answer = Bytes{connects};
        } else if (type == 463) {
            disconnected.push_back(a);
        } else {
            return false;
        }
        return true;
    };
    bringUp();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0], std::make_pair(kWindow, surface_));
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}})).u32(), 1u);
    EXPECT_EQ(call("eglDestroySurface", le({{8, display_}, {8, surface_}})).u32(), 1u);
    EXPECT_EQ(disconnected, std::vector<uint64_t>{surface_});

    connects = 0;
    testing::internal::CaptureStdout();
    Shim::Result r = call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, kWindow}, {8, 0}}));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_EQ(r.u64(), 0u);
    char line[160];
    snprintf(line, sizeof line,
             "FATAL [RECONCILER] Failed to establish connection for target surface [%ld] and target window [%ld].\n",
             long(connected[1].second), long(kWindow));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), 465u) + std::count(r.requests.begin(), r.requests.end(), 466u),
              0);
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

// A target without the native-buffer system: windows are neither connected nor let go of.
TEST_F(EglRoad, AWindowOfAnotherSystemIsNotConnected) {
    start();
    bringUp();
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}})).u32(), 1u);
    Shim::Result r = call("eglDestroySurface", le({{8, display_}, {8, surface_}}));
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), 463u), 0);
    r = call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, kWindow}, {8, 0}}));
    EXPECT_NE(r.u64(), 0u);
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), 462u), 0);
}

// An image made on a thread without a current context says so and goes on.
TEST_F(EglRoad, AnImageMadeWithoutACurrentContextSaysSo) {
    start("hostwireLogLevel 6566\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    testing::internal::CaptureStdout();
    call("eglCreateImageKHR", le({{8, display_}, {8, 0}, {4, 0x31D5}, {8, 0x99}, {8, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DEBUG [RECONCILER] There is no current context on entry to EGLImage. This should be okay but "
                       "was considered a reason to exit early previously\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("eglGetCurrentContext() call failed"), std::string::npos) << out;
}

// The window-system calls the target's own implementation serves are logged with what they carry,
// the Wayland window with the window it made; none of them fails for want of a host handler.
TEST_F(EglRoad, WindowSystemCallsPrintTheirLines) {
    start("hostwireLogLevel 6566\n");
    const uint64_t value = putWords({0x3057});
    char ids[96];
    snprintf(ids, sizeof ids, "(target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    struct Case {
        const char* call;
        Bytes payload;
        std::string line;
    } cases[] = {
        {"wl_egl_window_create", le({{8, 0x7700}, {4, 800}, {4, 480}}),
         std::string("egl_wl_egl_window_create") + ids +
             " target_surface=[30464] target_width=[800] target_height=[480] = target_window [(nil)]\n"},
        {"wl_egl_window_destroy", le({{8, 0x7700}}),
         std::string("egl_wl_egl_window_destroy") + ids + " target_window=[30464]\n"},
        {"eglBindWaylandDisplayWL", le({{8, 1}, {8, 0x55}}),
         std::string("egl_eglBindWaylandDisplayWL") + ids + " dpy=[               1] display=[              85])\n"},
        {"eglUnbindWaylandDisplayWL", le({{8, 1}, {8, 0x55}}),
         std::string("egl_eglUnbindWaylandDisplayWL") + ids +
             " dpy=[               1] display=[              85])\n"},
        {"eglQueryWaylandBufferWL", le({{8, 1}, {8, 0x66}, {4, 0x3057}, {8, value}}),
         std::string("egl_eglQueryWaylandBufferWL") + ids + " target_display=[1] target_wl_resource=[102] " +
             "target_attribute=[3057] target_value=[" + [&] {
                 char t[24];
                 snprintf(t, sizeof t, "%x", unsigned(value));
                 return std::string(t);
             }() + "] result_value=[12375]\n"},
        {"eglQueryDmaBufFormatsEXT", le({{8, 1}, {4, 4}, {8, 0}, {8, 0}}),
         "FATAL [RECONCILER] eglQueryDmaBufFormatsEXT is unsupported in host_only-mode\n"},
        {"eglQueryDmaBufModifiersEXT", le({{8, 1}, {4, 0x34325241}, {4, 4}, {8, 0}, {8, 0}, {8, 0}}),
         "FATAL [RECONCILER] eglQueryDmaBufModifiersEXT is unsupported in host_only-mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStdout();
        call(c.call, c.payload);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("not available"), std::string::npos) << out;
    }
}

// The host's own EGL entry points, for wrappers that make the host refuse a call.
PFNEGLGETCONFIGATTRIBPROC g_hostGetConfigAttrib = nullptr;
EGLBoolean refusingVisualId(EGLDisplay d, EGLConfig c, EGLint attribute, EGLint* value) {
    if (attribute == EGL_NATIVE_VISUAL_ID) {
        g_hostPending = EGL_BAD_ATTRIBUTE;
        return EGL_FALSE;
    }
    return g_hostGetConfigAttrib(d, c, attribute, value);
}
EGLBoolean refusingWait() { return EGL_FALSE; }

// Lines a test compares whole: the process and thread as the handlers print them.
std::string ids() {
    char s[96];
    snprintf(s, sizeof s, "(target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    return s;
}
std::string pidTid() {
    char s[64];
    snprintf(s, sizeof s, "<%d, %ld>", kPid, long(kTid));
    return s;
}

class EglLines : public EglRoad {
protected:
    // The next context-data lock of the reconciler fails once.
    void failNextLock() {
        auto enable = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
        auto next = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
        ASSERT_NE(enable, nullptr);
        ASSERT_NE(next, nullptr);
        constexpr uint32_t kLockContextData = 37;
        ASSERT_TRUE(enable(kLockContextData, true));
        ASSERT_TRUE(next(kLockContextData, true));
    }
    void stopFailing() {
        auto enable = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
        enable(37, false);
    }
    hostwire_egl_imports* egl() {
        return lib_->function<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs")();
    }
    // The call's output, its requests kept in `last_`.
    std::string printed(const char* name, const Bytes& payload) {
        testing::internal::CaptureStdout();
        last_ = call(name, payload);
        return testing::internal::GetCapturedStdout();
    }
    // A target of the native-buffer system: the shim connects every window.
    void nativeBufferSystem() {
        shim_->answers.osVersion = 2;
        shim_->library = [](uint32_t type, const Bytes&, Bytes* answer, uint32_t*) {
            if (type != 462)
                return false;
            *answer = Bytes{1};
            return true;
        };
    }
    // EGL_NATIVE_VISUAL_ID: the native-buffer pixel format of the configuration's depth on a target of
    // that system, 0 on any other; the value is written even when the host refuses the query.
    void visualIds(uint32_t os) {
        start("hostwireLogLevel 2\n");
        shim_->answers.osVersion = os;
        display_ = call("eglGetDisplay", le({{8, 0}})).u64();
        call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
        const uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4), value = shim_->allocate(4);
        ASSERT_EQ(call("eglGetConfigs", le({{8, display_}, {8, configs}, {4, 26}, {8, count}})).u32(), 1u);
        const uint32_t n = u32At(memory_->get(count, 4), 0);
        ASSERT_GT(n, 0u);
        std::set<int32_t> seen;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t config = pointerAt(configs, int(i));
            int32_t bits = 0;
            for (EGLint a : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}) {
                ASSERT_EQ(call("eglGetConfigAttrib", le({{8, display_}, {8, config}, {4, uint64_t(a)}, {8, value}}))
                              .u32(),
                          1u);
                bits += int32_t(u32At(memory_->get(value, 4), 0));
            }
            const int32_t want = os != 2 ? 0 : bits == 24 ? 3 : bits == 32 ? 1 : bits == 16 ? 4 : 0;
            memory_->put(value, Bytes(4, 0xEE));
            ASSERT_EQ(
                call("eglGetConfigAttrib", le({{8, display_}, {8, config}, {4, EGL_NATIVE_VISUAL_ID}, {8, value}})).u32(),
                1u);
            EXPECT_EQ(int32_t(u32At(memory_->get(value, 4), 0)), want) << "config " << config << ", " << bits << " bits";
            seen.insert(want);
        }
        if (os == 2) {
            EXPECT_TRUE(seen.count(1)) << "an RGBA8888 configuration";
        }
        // A host that refuses the query: the answer and error are its own, the value still goes.
        g_hostGetError = egl()->eglGetError;
        g_hostGetConfigAttrib = egl()->eglGetConfigAttrib;
        egl()->eglGetConfigAttrib = refusingVisualId;
        egl()->eglGetError = pendingGetError;
        memory_->put(value, Bytes(4, 0xEE));
        const uint64_t first = pointerAt(configs, 0);
        EXPECT_EQ(call("eglGetConfigAttrib", le({{8, display_}, {8, first}, {4, EGL_NATIVE_VISUAL_ID}, {8, value}})).u32(),
                  0u);
        EXPECT_EQ(eglError(), uint32_t(EGL_BAD_ATTRIBUTE));
        EXPECT_NE(memory_->get(value, 4), Bytes(4, 0xEE));
        egl()->eglGetConfigAttrib = g_hostGetConfigAttrib;
        egl()->eglGetError = g_hostGetError;
    }
    Shim::Result last_;
};

// The display and thread calls print their lines as their arguments fill them; a host that
// refuses a wait says which.
TEST_F(EglLines, DisplayAndThreadCallsPrintTheirLines) {
    start("hostwireLogLevel 6566\n");
    std::string out = printed("eglBindAPI", le({{4, EGL_OPENGL_ES_API}}));
    EXPECT_NE(out.find("DEBUG [RECONCILER] egl_eglBindAPI" + ids() + " api=[12448])\n"), std::string::npos) << out;
    const auto waitClient = egl()->eglWaitClient, waitGl = egl()->eglWaitGL;
    egl()->eglWaitClient = refusingWait;
    egl()->eglWaitGL = refusingWait;
    for (const char* wait : {"eglWaitClient", "eglWaitGL"}) {
        out = printed(wait, {});
        EXPECT_NE(out.find(std::string("ERROR [RECONCILER] Host-side ") + wait +
                           "() call failed with error code [12288]\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(last_.u32(), 0u) << wait;
    }
    egl()->eglWaitClient = waitClient;
    egl()->eglWaitGL = waitGl;
}

// An attribute list the shim reports with a length is rewritten, even one holding only EGL_NONE:
// EGL's default renderable type is OpenGL ES 1.x, which the host cannot serve. Only the absent
// list is an empty one.
TEST_F(EglLines, AListOfOnlyEglNoneIsRewrittenAsAnyOther) {
    start("hostwireLogLevel 3\n");
    display_ = call("eglGetDisplay", le({{8, 0}})).u64();
    call("eglInitialize", le({{8, display_}, {8, 0}, {8, 0}}));
    const uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
    struct Case {
        const char* what;
        uint64_t list;
        const char* line;
        const char* absent;
    } cases[] = {
        {"only EGL_NONE", putWords({EGL_NONE}), "WARN [RECONCILER] Unsupported OpenGL ES 1.0 config.\n",
         "WARN [RECONCILER] Empty configuration list provided by target.\n"},
        {"no list", 0, "WARN [RECONCILER] Empty configuration list provided by target.\n",
         "WARN [RECONCILER] Unsupported OpenGL ES 1.0 config.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out =
            printed("eglChooseConfig", le({{8, display_}, {8, c.list}, {8, configs}, {4, 26}, {8, count}}));
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
        EXPECT_EQ(last_.u32(), 1u);
        EXPECT_GT(u32At(memory_->get(count, 4), 0), 0u);
    }
}

TEST_F(EglLines, NativeVisualIdsAreTheNativeBufferFormatsOfTheirDepth) { visualIds(2); }
TEST_F(EglLines, NativeVisualIdsAreZeroOnATargetOfAnotherSystem) { visualIds(1); }

// A make-current that cannot be translated says so in its four lines, the third one empty; one
// whose context data cannot be had afterwards asks nothing of the screensaver.
TEST_F(EglLines, MakeCurrentRefusalsPrintTheirLines) {
    start("hostwireLogLevel 2\n");
    bringUp();
    char context[200];
    snprintf(context, sizeof context, "FATAL [RECONCILER] context [%16ld], display [%16ld], draw surface [%16ld], read "
                                      "surface [%16ld]\n",
             99L, long(display_), long(surface_), long(surface_));
    std::string out = printed("eglMakeCurrent", le({{8, display_}, {8, surface_}, {8, surface_}, {8, 99}}));
    EXPECT_NE(out.find(std::string("FATAL [RECONCILER] Could not retrieve host-side representation for either one of "
                                   "the objects: \n") +
                       context + "FATAL [RECONCILER] \nFATAL [RECONCILER] eglMakeCurrent() will not be called on "
                                 "host-side!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(last_.u32(), 0u);
    failNextLock();
    out = printed("eglMakeCurrent", le({{8, display_}, {8, surface_}, {8, surface_}, {8, context_}}));
    stopFailing();
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not retrieve context data for " + pidTid() + " pid/tid pair.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(last_.u32(), 1u) << "the host made it current";
    EXPECT_EQ(std::count(last_.requests.begin(), last_.requests.end(), 454u), 0);
    // With its context data the make-current turns the screensaver off again.
    last_ = call("eglMakeCurrent", le({{8, display_}, {8, surface_}, {8, surface_}, {8, context_}}));
    EXPECT_EQ(std::count(last_.requests.begin(), last_.requests.end(), 454u), 1);
}

// The attribute list each host context was made with, recorded around the host's own entry point.
PFNEGLCREATECONTEXTPROC g_hostCreateContext = nullptr;
std::vector<EGLint> g_hostContextList;
EGLContext recordingCreateContext(EGLDisplay d, EGLConfig c, EGLContext share, const EGLint* list) {
    g_hostContextList.clear();
    for (const EGLint* a = list; a && *a != EGL_NONE; a += 2) {
        g_hostContextList.push_back(a[0]);
        g_hostContextList.push_back(a[1]);
    }
    return g_hostCreateContext(d, c, share, list);
}

// A context's version on the host follows the settings; the target's minor version and the IMG
// priority reach the host only as the appended minor version, any other pair as it came, and the
// context reads back as the version the target asked for.
TEST_F(EglLines, AContextsHostVersionFollowsTheSettingsAndReadsBackAsTheTargetsOwn) {
    constexpr EGLint kMinor = 0x30FB, kPriority = EGL_CONTEXT_PRIORITY_LEVEL_IMG;
    const char* warn2 = "WARN [RECONCILER] Target side creates OpenGL ES 2.0 context. But host side forces to create "
                        "3.1 context instead.\n";
    struct Case {
        const char* settings;
        std::vector<int32_t> target;
        std::vector<EGLint> host;
        const char* warning;  // or null: none
        EGLint clientVersion; // eglQueryContext's answer
    } cases[] = {
        {"", {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE}, {EGL_CONTEXT_CLIENT_VERSION, 3, kMinor, 1}, warn2, 2},
        {"forceHostContext2 1\n", {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE}, {EGL_CONTEXT_CLIENT_VERSION, 2, kMinor, 0},
         nullptr, 2},
        {"forceHostContext32 1\n", {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE},
         {EGL_CONTEXT_CLIENT_VERSION, 3, kMinor, 2}, nullptr, 3},
        {"forceHostContext32 1\nforceHostContext2 1\n", {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE},
         {EGL_CONTEXT_CLIENT_VERSION, 2, kMinor, 0}, nullptr, 2},
        {"",
         {kMinor, 1, kPriority, 2, EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_DEBUG, EGL_FALSE,
          EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_NO_RESET_NOTIFICATION, EGL_NONE},
         {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_OPENGL_DEBUG, EGL_FALSE,
          EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_NO_RESET_NOTIFICATION, kMinor, 1},
         "WARN [RECONCILER] Target side creates OpenGL ES 2.1 context. But host side forces to create 3.1 context "
         "instead.\n",
         2},
        // Without a client version the host still gets the host major version.
        {"", {kMinor, 1, EGL_NONE}, {EGL_CONTEXT_CLIENT_VERSION, 3, kMinor, 1},
         "WARN [RECONCILER] Target side creates OpenGL ES 2.1 context. But host side forces to create 3.1 context "
         "instead.\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + ", " + std::to_string(c.target.size() / 2) + " pairs");
        start(std::string("hostwireLogLevel 6565\n") + c.settings);
        g_hostCreateContext = egl()->eglCreateContext;
        egl()->eglCreateContext = recordingCreateContext;
        testing::internal::CaptureStdout();
        bringUp();
        testing::internal::GetCapturedStdout();
        // The context of bringUp() asked for 2.0 with no other pair; this case's own comes now.
        const std::string made = printed(
            "eglCreateContext", le({{8, display_}, {8, config_}, {8, 0}, {8, putWords(c.target)}}));
        egl()->eglCreateContext = g_hostCreateContext;
        const uint64_t context = last_.u64();
        ASSERT_NE(context, 0u) << made;
        EXPECT_EQ(g_hostContextList, c.host);
        // The list is read one word at a time up to its EGL_NONE; its length is not asked for.
        EXPECT_EQ(std::count(last_.requests.begin(), last_.requests.end(), 444u), 0);
        EXPECT_EQ(std::count(last_.requests.begin(), last_.requests.end(), 440u), long(c.target.size()));
        char pairs[96];
        snprintf(pairs, sizeof pairs, "INFO [RECONCILER] Attribute list for eglCreateContext (length %d pairs)\n",
                 int(c.target.size() / 2));
        EXPECT_NE(made.find(pairs), std::string::npos) << made;
        if (c.warning)
            EXPECT_NE(made.find(c.warning), std::string::npos) << made;
        else
            EXPECT_EQ(made.find("But host side forces"), std::string::npos) << made;
        const uint64_t value = shim_->allocate(4);
        ASSERT_EQ(call("eglQueryContext", le({{8, display_}, {8, context}, {4, EGL_CONTEXT_CLIENT_VERSION}, {8, value}}))
                      .u32(),
                  1u);
        EXPECT_EQ(int32_t(u32At(memory_->get(value, 4), 0)), c.clientVersion);
        TearDown();
        lib_.reset();
    }
}

// A host context that cannot be registered is answered EGL_NO_CONTEXT and left to the host; a
// list that cannot be read is refused without an error of its own.
TEST_F(EglLines, ContextRefusalsLeaveTheHostContextAndTheErrorAlone) {
    start("hostwireLogLevel 2\n");
    bringUp();
    auto enable = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto next = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(hostCalls, nullptr);
    constexpr uint32_t kAddContext = 2;
    ASSERT_TRUE(enable(kAddContext, true));
    ASSERT_TRUE(next(kAddContext, true));
    hostCalls(CALL_HOST_eglCreateContext);
    hostCalls(CALL_HOST_eglDestroyContext);
    std::string out = printed("eglCreateContext", le({{8, display_}, {8, config_}, {8, 0},
                                                      {8, putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE})}}));
    enable(kAddContext, false);
    EXPECT_EQ(last_.u64(), 0u);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not create a host<=>target context mapping"), std::string::npos)
        << out;
    EXPECT_EQ(hostCalls(CALL_HOST_eglCreateContext), 1u);
    EXPECT_EQ(hostCalls(CALL_HOST_eglDestroyContext), 0u) << "the host context is not destroyed";

    // A list with no EGL_NONE within the reader's 4096 words: the list is refused, and no error is
    // set for it.
    std::vector<int32_t> words;
    for (int i = 0; i < 2100; ++i) {
        words.push_back(EGL_CONTEXT_OPENGL_DEBUG);
        words.push_back(EGL_FALSE);
    }
    words.push_back(EGL_NONE);
    out = printed("eglCreateContext", le({{8, display_}, {8, config_}, {8, 0}, {8, putWords(words)}}));
    EXPECT_EQ(last_.u64(), 0u);
    EXPECT_NE(out.find("has no EGL_NONE within 4096 words; it is refused."), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not retrieve host-side attribute list from address"),
              std::string::npos)
        << out;
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

// Without the caller's context data a swap and a string query are not answered at all.
TEST_F(EglLines, WithoutContextDataASwapAndAStringQueryAreNotAnswered) {
    start("hostwireLogLevel 2\n");
    bringUp();
    struct Case {
        const char* call;
        Bytes payload;
        const char* line;
    } cases[] = {
        {"eglSwapBuffers",
         le({{8, display_}, {8, surface_}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0}, {4, target_.bpp},
             {4, target_.height}, {4, target_.width}, {4, target_.stride}}),
         "FATAL [RECONCILER] Could not retrieve context data for <"},
        {"eglQueryString", le({{8, display_}, {4, EGL_VENDOR}}),
         "FATAL [RECONCILER] Could not retrieve context data for current <"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        failNextLock();
        const std::string out = printed(c.call, c.payload);
        stopFailing();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_TRUE(last_.value.empty()) << last_.value.size() << " bytes answered";
        EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
    }
}

// The current context maps back to its target handle; with nothing current there is no mapping,
// and the call says so and answers EGL_NO_CONTEXT.
TEST_F(EglLines, TheCurrentContextMapsBackAndNothingCurrentIsToldAsUnmapped) {
    start("hostwireLogLevel 2\n");
    bringUp();
    std::string out = printed("eglGetCurrentContext", {});
    EXPECT_EQ(last_.u64(), context_);
    EXPECT_EQ(out.find("Cannot find target<=>host context mapping"), std::string::npos) << out;
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, 0}})).u32(), 1u);
    out = printed("eglGetCurrentContext", {});
    EXPECT_EQ(last_.u64(), 0u);
    EXPECT_NE(out.find("FATAL [RECONCILER] Cannot find target<=>host context mapping in eglGetCurrentContext().\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(eglError(), uint32_t(EGL_SUCCESS));
}

// Names and logs that come from the target reach the log escaped, one line per record: an
// attribute name, a procedure name, a host info log that quotes the target's source, and what
// the source rewriting says of the target's lines.
TEST_F(EglLines, TargetTextReachesTheLogEscaped) {
    start("hostwireLogLevel 6567\nshaderFilter 1\n");
    bringUp();
    auto text = [&](const std::string& s) {
        const uint64_t at = shim_->allocate(uint32_t(s.size() + 1));
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        memory_->put(at, b);
        return at;
    };
    // The message carries the name after its target address.
    auto withName = [&](Bytes fields, const std::string& name) {
        fields.insert(fields.end(), name.begin(), name.end());
        fields.push_back(0);
        return fields;
    };
    const std::string name = "a\nb\x1b[31m";
    const uint32_t program = call("glCreateProgram", {}).u32();
    std::string out =
        printed("glBindAttribLocation", withName(le({{4, program}, {4, 0}, {8, text(name)}}), name));
    EXPECT_NE(out.find(" name=[a\\nb\\x1b[31m]\n"), std::string::npos) << out;
    out = printed("eglGetProcAddress", withName(le({{8, text(name)}}), name));
    EXPECT_NE(out.find(" host_proc_name=[a\\nb\\x1b[31m], "), std::string::npos) << out;

    // A source the host refuses: its info log, several lines on the host, is one line here.
    const uint32_t shader = call("glCreateShader", le({{4, 0x8B30}})).u32();
    const uint64_t source = text("precision mediump float;\nvoid main() { gl_FragColor = vec4(undeclared); }\n");
    const uint64_t pointers = shim_->allocate(8);
    memory_->put(pointers, le({{8, source}}));
    call("glShaderSource", le({{4, shader}, {4, 1}, {8, pointers}, {8, 0}}));
    out = printed("glCompileShader", le({{4, shader}}));
    const std::string refused = "Host-side error is: ";
    const size_t at = out.find(refused);
    ASSERT_NE(at, std::string::npos) << out;
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(out.find("undeclared", at), std::string::npos) << out;
    EXPECT_LT(out.find("undeclared", at), end) << "the log stays on its line: " << out;
    bool record = false;
    for (const char* level : {"FATAL ", "ERROR ", "WARN ", "INFO ", "DEBUG ", "TRACE "})
        record = record || out.compare(end + 1, strlen(level), level) == 0;
    EXPECT_TRUE(record) << "the next line is a record of its own: " << out;
    const uint64_t length = shim_->allocate(4), log = shim_->allocate(512);
    out = printed("glGetShaderInfoLog", le({{4, shader}, {4, 512}, {8, length}, {8, log}}));
    const std::string begin = "==== Shader info log begin\n", finish = "\n==== Shader info log end\n";
    const size_t from = out.find(begin), to = out.find(finish);
    ASSERT_NE(from, std::string::npos) << out;
    ASSERT_NE(to, std::string::npos) << out;
    const std::string shown = out.substr(from + begin.size(), to - from - begin.size());
    EXPECT_NE(shown.find("undeclared"), std::string::npos) << out;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << out;
    // The target still gets the host's log as it is.
    const uint32_t n = u32At(memory_->get(length, 4), 0);
    ASSERT_GT(n, 0u);
    const Bytes written = memory_->get(log, n);
    EXPECT_NE(std::string(written.begin(), written.end()).find('\n'), std::string::npos);

    // What the source rewriting says of the target's lines.
    const uint32_t again = call("glCreateShader", le({{4, 0x8B30}})).u32();
    const uint64_t odd = text("#version 999\x1b[31m\n#include <\x1b[32m>\nvoid main() {}\nlayout(location = 0\n");
    const uint64_t oddPointers = shim_->allocate(8);
    memory_->put(oddPointers, le({{8, odd}}));
    out = printed("glShaderSource", le({{4, again}, {4, 1}, {8, oddPointers}, {8, 0}}));
    EXPECT_NE(out.find("WARN [RECONCILER] Unrecognized shader language version: `#version 999\\x1b[31m`, use default "
                       "version instead.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("WARN [RECONCILER] Unsupported directive: `#include <\\x1b[32m>`, remove it.\n"),
              std::string::npos)
        << out;
    const std::string syntax = "ERROR [RECONCILER] The shader source [";
    const size_t bad = out.find(syntax);
    ASSERT_NE(bad, std::string::npos) << out;
    const size_t eol = out.find('\n', bad);
    EXPECT_NE(out.find("void main() {}", bad), std::string::npos) << out;
    EXPECT_LT(out.find("void main() {}", bad), eol) << "the source stays on its line: " << out;
}

// Every enable the host would run looks up the draw surface the thread has bound; a context made
// current without one says so for any capability, the depth and stencil tests with a line of
// their own, and the host still enables.
TEST_F(EglLines, EveryEnableLooksUpTheBoundDrawSurface) {
    start("hostwireLogLevel 2\n");
    bringUp();
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    const std::string lost = "FATAL [RECONCILER] Bound draw surface or its config data validation failed.\n";
    const std::string depth = "FATAL [RECONCILER] Could not retrieve depth size for currently bound draw surface.\n";
    const std::string stencil = "FATAL [RECONCILER] Could not retrieve stencil size for currently bound draw surface.\n";
    std::string out = printed("glEnable", le({{4, 0x0BE2}}));
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << "the window surface is found: " << out;
    call("glDisable", le({{4, 0x0BE2}}));
    ASSERT_EQ(call("eglMakeCurrent", le({{8, display_}, {8, 0}, {8, 0}, {8, context_}})).u32(), 1u)
        << "the host makes the context current without surfaces";
    struct Case {
        uint32_t cap;
        const char* what;
        std::string own; // the capability's own second line, or empty
    } cases[] = {
        {0x0BE2, "GL_BLEND", ""},
        {0x0B44, "GL_CULL_FACE", ""},
        {0x0C11, "GL_SCISSOR_TEST", ""},
        {0x0B71, "GL_DEPTH_TEST", depth},
        {0x0B90, "GL_STENCIL_TEST", stencil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostCalls(CALL_HOST_glEnable);
        out = printed("glEnable", le({{4, c.cap}}));
        EXPECT_NE(out.find(lost + c.own), std::string::npos) << out;
        for (const std::string* other : {&depth, &stencil})
            if (*other != c.own) {
                EXPECT_EQ(out.find(*other), std::string::npos) << out;
            }
        EXPECT_EQ(hostCalls(CALL_HOST_glEnable), 1u) << "the host enables";
        EXPECT_EQ(call("glIsEnabled", le({{4, c.cap}})).u32() & 0xFF, 1u);
        EXPECT_EQ(glError(), 0u);
    }
}

// A window surface's handle is taken as soon as the window is known, so a creation that fails
// later still uses one; EGL_NO_SURFACE reaches the host, which refuses it; the platform variant
// reports under the window surface's name.
TEST_F(EglLines, SurfaceHandlesAndTheNullSurface) {
    start("hostwireLogLevel 6566\n");
    bringUp();
    const uint64_t first = call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, kWindow}, {8, 0}})).u64();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(call("eglCreateWindowSurface", le({{8, display_}, {8, 0x7777}, {8, kWindow}, {8, 0}})).u64(), 0u);
    EXPECT_EQ(call("eglCreateWindowSurface", le({{8, display_}, {8, config_}, {8, kWindow}, {8, 0}})).u64(), first + 2);
    for (const char* name : {"eglDestroySurface", "eglSwapBuffers"}) {
        SCOPED_TRACE(name);
        Bytes payload = le({{8, display_}, {8, 0}});
        if (strcmp(name, "eglSwapBuffers") == 0)
            payload = le({{8, display_}, {8, 0}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0},
                          {4, target_.bpp}, {4, target_.height}, {4, target_.width}, {4, target_.stride}});
        EXPECT_EQ(call(name, payload).u32(), 0u);
        EXPECT_EQ(eglError(), uint32_t(EGL_BAD_SURFACE));
    }
    // A window the host cannot back, through the platform variant: the host itself is asked and its
    // refusal is the answer.
    auto hostCalls = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(hostCalls, nullptr);
    constexpr uint64_t kHuge = 0x5160;
    shim_->answers.windows[kHuge] = {0x80000000u, 16};
    hostCalls(CALL_HOST_eglCreatePbufferSurface);
    hostCalls(CALL_HOST_eglGetConfigAttrib);
    const std::string out =
        printed("eglCreatePlatformWindowSurfaceEXT", le({{8, display_}, {8, config_}, {8, kHuge}, {8, 0}}));
    EXPECT_EQ(last_.u64(), 0u);
    EXPECT_EQ(hostCalls(CALL_HOST_eglCreatePbufferSurface), 1u) << "the host decides";
    EXPECT_EQ(hostCalls(CALL_HOST_eglGetConfigAttrib), 0u);
    EXPECT_NE(out.find("DEBUG [RECONCILER] egl_eglCreatePlatformWindowSurfaceEXT" + ids()), std::string::npos) << out;
    EXPECT_NE(out.find("DEBUG [RECONCILER] egl_eglCreateWindowSurface" + ids()), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not create a pbuffer surface on host side\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] egl_eglCreateWindowSurface on host returns error code 0x300C\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(eglError(), uint32_t(EGL_BAD_PARAMETER));
}

// A pack buffer the target bound is put aside on the host for the swap's read and bound back,
// the buffer taken from the context's record without asking the host.
TEST_F(EglLines, ASwapPutsTheTargetsPackBufferAsideAndBack) {
    start();
    bringUp();
    auto counted = lib_->function<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(counted, nullptr);
    // What a swap asks of the host without a pack buffer.
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    counted(CALL_HOST_glGetIntegerv);
    ASSERT_EQ(swap(), 1u);
    const uint32_t asked = counted(CALL_HOST_glGetIntegerv);
    const uint64_t names = shim_->allocate(4);
    call("glGenBuffers", le({{4, 1}, {8, names}, {4, 0} /* the names array the message carries */}));
    const uint32_t buffer = u32At(memory_->get(names, 4), 0);
    call("glBindBuffer", le({{4, 0x88EB /* GL_PIXEL_PACK_BUFFER */}, {4, buffer}}));
    call("glBufferData", le({{4, 0x88EB}, {8, target_.bytes()}, {8, 0}, {4, 0x88E1 /* GL_STREAM_READ */}}));
    ASSERT_EQ(glError(), 0u);
    clear(0.0f, 1.0f, 0.0f, 1.0f);
    counted(CALL_HOST_glBindBuffer);
    counted(CALL_HOST_glGetIntegerv);
    ASSERT_EQ(swap(), 1u);
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected({0, 255, 0, 255}));
    EXPECT_EQ(counted(CALL_HOST_glBindBuffer), 2u) << "put aside and bound back";
    EXPECT_EQ(counted(CALL_HOST_glGetIntegerv), asked) << "the host is not asked which buffer";
    EXPECT_EQ(glError(), 0u);
}

// Whether a draw surface was bound since the last swap is one flag for the whole library: a
// swap asks the target for the frame-buffer resolution only while it is set, so after one
// thread's swap another thread that bound before it reuses the resolution found, and its frame
// arrives whole.
TEST_F(EglLines, TheFrameBufferResolutionIsAskedOnlyAfterABindingSinceTheLastSwap) {
    start();
    bringUp();
    std::unique_ptr<Shim> first = std::move(shim_);
    const uint64_t firstDisplay = display_, firstSurface = surface_;
    shim_.reset(new Shim(*channel_, *memory_, kPid, kTid + 1));
    shim_->answers.windows[kWindow + 1] = {target_.width, target_.height};
    shim_->answers.fbWidth = target_.width;
    shim_->answers.fbHeight = target_.height;
    bringUp({EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE}, kWindow + 1);
    std::unique_ptr<Shim> second = std::move(shim_);
    const uint64_t secondDisplay = display_, secondSurface = surface_;
    auto swapOn = [&](std::unique_ptr<Shim>& who, uint64_t display, uint64_t surface, float red = 0.0f) {
        shim_ = std::move(who);
        display_ = display;
        surface_ = surface;
        clear(red, 1.0f, 0.0f, 1.0f);
        Shim::Result r = call("eglSwapBuffers", le({{8, display_}, {8, surface_}, {8, kFrameBuffer},
                                                    {4, target_.bytes()}, {8, 0}, {8, 0}, {4, target_.bpp},
                                                    {4, target_.height}, {4, target_.width}, {4, target_.stride}}));
        EXPECT_EQ(r.u32(), 1u);
        who = std::move(shim_);
        return std::count(r.requests.begin(), r.requests.end(), 445u /* frame-buffer height */);
    };
    EXPECT_EQ(swapOn(first, firstDisplay, firstSurface), 1) << "bound since the start";
    EXPECT_EQ(swapOn(second, secondDisplay, secondSurface, 1.0f), 0) << "no binding since the last swap";
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected({255, 255, 0, 255}));
    EXPECT_EQ(swapOn(first, firstDisplay, firstSurface), 0);
    // A binding on the second thread sets it for the first one's next swap too.
    shim_ = std::move(second);
    ASSERT_EQ(call("eglMakeCurrent", le({{8, secondDisplay}, {8, secondSurface}, {8, secondSurface}, {8, context_}}))
                  .u32(),
              1u);
    second = std::move(shim_);
    EXPECT_EQ(swapOn(first, firstDisplay, firstSurface), 1);
    shim_ = std::move(first);
}

// The swap reads whole frames whatever pack state the target set: the read puts the context's pack
// state aside and back, so rows the target spaced or skipped for its own reads neither spread the
// frame nor land past the read-back block.
TEST_F(EglLines, ASwapReadsWholeFramesUnderAnyPackStateTheTargetSet) {
    start();
    bringUp();
    const int32_t packs[][2] = {{0x0D02 /* GL_PACK_ROW_LENGTH */, int32_t(target_.width * 3)},
                                {0x0D03 /* GL_PACK_SKIP_ROWS */, 5},
                                {0x0D04 /* GL_PACK_SKIP_PIXELS */, 7},
                                {0x0D05 /* GL_PACK_ALIGNMENT */, 8}};
    for (const auto& p : packs)
        call("glPixelStorei", le({{4, uint32_t(p[0])}, {4, uint32_t(p[1])}}));
    ASSERT_EQ(glError(), 0u);
    const uint8_t colours[][4] = {{0, 255, 0, 255}, {255, 0, 0, 255}};
    for (const auto& c : colours) {
        SCOPED_TRACE(int(c[0]));
        clear(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
        ASSERT_EQ(swap(), 1u);
        EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected({c[0], c[1], c[2], c[3]}));
    }
    EXPECT_EQ(glError(), 0u);
}

// On a target of the native-buffer system each frame is a buffer of its own: it goes whole, at the
// size the swap names, and the frame buffer's size is never asked.
// A frame buffer larger than the host surface still gets its frame: what the surface covers is
// the picture, the rest is zero.
TEST_F(EglRoad, AFrameBufferLargerThanTheHostSurfaceGetsTheSurfaceAndZeroBeyond) {
    start("hostwireLogLevel 2\n");
    bringUp();
    const uint32_t width = target_.width * 2, height = target_.height * 2, bytes = width * height * 4;
    shim_->answers.fbWidth = width;
    shim_->answers.fbHeight = height;
    clear(1.0f, 0.0f, 0.0f, 1.0f);
    memory_->put(kFrameBuffer, Bytes(bytes, 0xEE));
    testing::internal::CaptureStdout();
    const uint32_t answer = call("eglSwapBuffers", le({{8, display_}, {8, surface_}, {8, kFrameBuffer}, {4, bytes},
                                                       {8, 0}, {8, 0}, {4, 32}, {4, height}, {4, width}, {4, width}}))
                                .u32();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(out.find("nothing is read"), std::string::npos) << out;
    const Bytes fb = memory_->get(kFrameBuffer, bytes);
    auto at = [&](uint32_t row, uint32_t x) { return Bytes(fb.begin() + (row * width + x) * 4, fb.begin() + (row * width + x + 1) * 4); };
    // Rows go top-down: the surface's rows are the buffer's last ones, from its left edge.
    const Bytes red = at(height - 1, 0);
    EXPECT_NE(red, Bytes(4, 0xEE));
    EXPECT_NE(red, Bytes(4, 0));
    EXPECT_EQ(at(height - target_.height, target_.width - 1), red);
    EXPECT_EQ(at(height - 1, target_.width), Bytes(4, 0)) << "beyond the surface's right edge";
    EXPECT_EQ(at(0, 0), Bytes(4, 0)) << "above the surface";
    EXPECT_EQ(at(height - target_.height - 1, 0), Bytes(4, 0));
}

// A draw surface whose configuration cannot be had gets nothing read back; the swap is still the
// host's, and the pack buffer the target bound goes back.
TEST_F(EglLines, ADrawSurfaceWithoutItsConfigurationGetsNoFrame) {
    start("hostwireLogLevel 2\n");
    bringUp();
    clear(0.0f, 1.0f, 0.0f, 1.0f);
    memory_->put(kFrameBuffer, Bytes(target_.bytes(), 0xEE));
    auto enable = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto next = lib_->function<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(next, nullptr);
    constexpr uint32_t kGetSurfaceConfig = 29;
    ASSERT_TRUE(enable(kGetSurfaceConfig, true));
    ASSERT_TRUE(next(kGetSurfaceConfig, true));
    testing::internal::CaptureStdout();
    const uint32_t answer = swap();
    const std::string out = testing::internal::GetCapturedStdout();
    enable(kGetSurfaceConfig, false);
    EXPECT_EQ(answer, 1u);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not retrieve details of bound draw surface. Visual data will not be "
                       "copied from host-side to target-side.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), Bytes(target_.bytes(), 0xEE));
    // The next swap reads as before.
    EXPECT_EQ(swap(), 1u);
    EXPECT_NE(memory_->get(kFrameBuffer, 4), Bytes(4, 0xEE));
}

TEST_F(EglLines, ANativeBufferTargetGetsWholeFramesOfTheSwapsSize) {
    target_.stride = target_.width;
    start("hostwireLogLevel 6566\n");
    nativeBufferSystem();
    bringUp();
    clear(1.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        memory_->clearWriteLog();
        testing::internal::CaptureStdout();
        Shim::Result r = call("eglSwapBuffers",
                              le({{8, display_}, {8, surface_}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0}, {8, 0},
                                  {4, target_.bpp}, {4, target_.height}, {4, target_.width}, {4, target_.stride}}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_NE(out.find("DEBUG [RECONCILER] Calling combiner to recover pixels, format, and write to target : "
                           "TARGET_GPU_NONE or _DUMMY\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), 445u), 0);
        uint64_t written = 0;
        for (const auto& w : memory_->writeLog())
            if (w.first >= kFrameBuffer && w.first < kFrameBuffer + target_.bytes())
                written += w.second;
        EXPECT_EQ(written, target_.bytes()) << "the whole frame, also the second time";
        EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), expected({255, 0, 0, 255}));
    }
}

// An image call without context data still answers; one of a buffer kind translates its context
// first as every kind does.
TEST_F(EglLines, ImageCallsTranslateTheirContextAndGoUnansweredWithoutContextData) {
    start("hostwireLogLevel 2\n");
    bringUp();
    failNextLock();
    std::string out = printed("eglCreateImageKHR", le({{8, display_}, {8, 0}, {4, 0x31D5}, {8, 0x99}, {8, 0}}));
    stopFailing();
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not acquire context data for " + pidTid() +
                       " pid/tid pair. eglCreateImageKHR() will not execute.\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(last_.value.empty()) << "no answer";
    char line[200];
    snprintf(line, sizeof line,
             "FATAL [RECONCILER] Could not retrieve host-side context instance for target-side context [%16ld] for "
             "process id [%d]\n",
             999L, kPid);
    out = printed("eglCreateImageKHR", le({{8, display_}, {8, 999}, {4, 0x31D5}, {8, 0x99}, {8, 0}}));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(last_.u64(), 0u);
    EXPECT_EQ(std::count(last_.requests.begin(), last_.requests.end(), 460u), 0) << "no buffer is asked for";
}

// eglTerminate releases the workers on threads of their own; a process that exits at once still
// waits for them before the host's libraries go.
TEST_F(EglRoad, ExitWaitsForTheWorkersStillBeingReleased) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            start("hostwireLogLevel 6565\n");
            lib_->function<void (*)(uint32_t)>("reconciler_context_worker_delay_releases")(300);
            bringUp();
            clear(0.0f, 1.0f, 0.0f, 1.0f);
            swap();
            call("eglTerminate", le({{8, display_}}));
            fflush(stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Waiting for [0-9]+ worker release\\(s\\) to end before exit.*Worker releases ended");
}

// With compression on, each frame goes whole in the Olzc layout and decodes back to the cleared
// frame; decoded in place, the buffer gets the plain picture. Either way the whole frame buffer
// is written, zero past the frame's own bytes.
struct Compression {
    const char* settings;
    bool encoded;
};
class CompressedFrame : public EglRoad, public testing::WithParamInterface<Compression> {};

TEST_P(CompressedFrame, GoesWholeAndDecodesBackToTheFrame) {
    target_.stride = target_.width;
    start(std::string("hostwireLogLevel 2\n") + GetParam().settings);
    bringUp();
    for (float green : {0.0f, 1.0f}) {
        clear(1.0f, green, 0.2f, 0.6f);
        memory_->put(kFrameBuffer, Bytes(target_.bytes(), 0xEE));
        memory_->clearWriteLog();
        ASSERT_EQ(swap(), 1u);
        uint64_t written = 0;
        for (const auto& w : memory_->writeLog())
            if (w.first == kFrameBuffer)
                written = w.second;
        EXPECT_EQ(written, target_.bytes());
        const Bytes want = expected({255, uint8_t(green * 255), 51, 153});
        if (!GetParam().encoded) {
            EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), want);
            continue;
        }
        EXPECT_EQ(memory_->get(kFrameBuffer + target_.bytes() - 16, 16), Bytes(16, 0));
        olzc_opts opts;
        opts.yuv_trans = 1;
        opts.version = 5;
        OlzcDecoder decoder(3, int(target_.width), int(target_.height), &opts, &olzc_discard_sink);
        ASSERT_TRUE(decoder.isValid());
        Bytes decoded(target_.bytes(), 0);
        const Bytes packed = memory_->get(kFrameBuffer, uint32_t(written));
        ASSERT_TRUE(decoder.decode(packed.data(), packed.size(), decoded.data()));
        EXPECT_EQ(decoded, want);
    }
}
INSTANTIATE_TEST_SUITE_P(Olzc, CompressedFrame,
                         testing::Values(Compression{"olzcForHostRenderer 1\n", true},
                                         Compression{"olzcForHostRenderer 1\nolzcDecodeInPlace 1\n", false}));

// A 5:6:5 frame buffer gets its frame in the Olzc layout with each word's top bits, red, as the
// first component: decoded without reversal, red lands in the low bits.
TEST_F(EglRoad, AFiveSixFiveFrameGoesOutWithItsTopBitsAsTheFirstComponent) {
    target_.bpp = 16;
    target_.stride = target_.width;
    start("hostwireLogLevel 2\nolzcForHostRenderer 1\n");
    bringUp();
    clear(1.0f, 0.0f, 0.0f, 1.0f);
    memory_->clearWriteLog();
    ASSERT_EQ(swap(), 1u);
    uint64_t written = 0;
    for (const auto& w : memory_->writeLog())
        if (w.first == kFrameBuffer)
            written = w.second;
    ASSERT_EQ(written, target_.bytes());
    olzc_opts opts;
    opts.yuv_trans = 1;
    opts.version = 5;
    OlzcDecoder decoder(1, int(target_.width), int(target_.height), &opts, &olzc_discard_sink);
    ASSERT_TRUE(decoder.isValid());
    Bytes decoded(target_.bytes(), 0);
    const Bytes packed = memory_->get(kFrameBuffer, uint32_t(written));
    ASSERT_TRUE(decoder.decode(packed.data(), packed.size(), decoded.data()));
    EXPECT_EQ(decoded, expected({0x1F, 0x00}));
}

// A frame buffer of a depth no read format fits (8 or 40 bits) gets the read's zeroed frame, with
// the read's FATAL line and the combiner's two lines.
TEST_F(EglRoad, AFrameBufferOfAnUnknownDepthGetsAZeroedFrame) {
    start("hostwireLogLevel 2\nreconcilerLogLevel 6565\n");
    bringUp();
    clear(1.0f, 0.0f, 0.2f, 0.6f);
    for (const uint32_t bits : {8u, 40u}) {
        SCOPED_TRACE(bits);
        target_.bpp = bits;
        const std::string bytes = std::to_string((bits + 7) / 8);
        memory_->put(kFrameBuffer, Bytes(target_.bytes(), 0xEE));
        testing::internal::CaptureStdout();
        ASSERT_EQ(swap(), 1u);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("FATAL [RECONCILER] reconciler_helpers_read_pixels_from_host_GPU(): bytesPerPixel " + bytes +
                           " not supported\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("ERROR [RECONCILER] Unknown pixel format.\nERROR [RECONCILER] No "), std::string::npos)
            << out;
        EXPECT_NE(out.find("bytesPerPixel = " + bytes + " buffer=0x"), std::string::npos) << out;
        EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), Bytes(target_.bytes(), 0));
    }
}

// The encoder knows 16-, 24- and 32-bit pixels only: a compressed frame of another depth is not
// encoded (it would be read as 16-bit pixels past its end) and nothing is written.
TEST_F(EglRoad, ACompressedFrameOfAnUnknownDepthIsNotEncoded) {
    target_.bpp = 8;
    start("hostwireLogLevel 2\nolzcForHostRenderer 1\n");
    bringUp();
    clear(1.0f, 0.0f, 0.2f, 0.6f);
    memory_->put(kFrameBuffer, Bytes(target_.bytes(), 0xEE));
    testing::internal::CaptureStdout();
    ASSERT_EQ(swap(), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] [OLZC] framebuffer of 1 bytes per pixel cannot be encoded, at process:"),
              std::string::npos)
        << out;
    EXPECT_EQ(memory_->get(kFrameBuffer, target_.bytes()), Bytes(target_.bytes(), 0xEE));
}

TEST_F(EglRoad, DumpsFollowTheirCountersUnderSafeNames) {
    target_.stride = target_.width;
    start("hostwireLogLevel 2\ndumpNFrames 3\ndumpFramesDir " + dir_ + "/dumps\n");
    shim_->answers.processName = "../up/demo app";
    bringUp();
    // Only the first frame goes whole: the later ones go as their changed words, undumped.
    for (int i = 0; i < 5; ++i) {
        clear(0.0f, 0.0f, i == 4 ? 0.0f : 1.0f, 1.0f);
        swap();
    }
    std::set<std::string> names;
    if (DIR* d = opendir((dir_ + "/dumps").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || strlen(e->d_name) > 2)
                names.insert(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{".._up_demo app_0_64x48.dump"}));
    // The directory the dumps made is readable by others, as any directory the user makes.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/dumps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    ASSERT_EQ(stat((dir_ + "/dumps/.._up_demo app_0_64x48.dump").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), uint64_t(64) * 48 * 4);
    std::ifstream f(dir_ + "/dumps/.._up_demo app_0_64x48.dump", std::ios::binary);
    char px[4];
    f.read(px, 4);
    EXPECT_EQ(Bytes(px, px + 4), Bytes({0, 0, 255, 255}));
}

// A dump directory that cannot be made is told with the error of the failed creation, and the run
// goes on.
TEST_F(EglRoad, ADumpDirectoryThatCannotBeMadeIsToldWithTheCreationsError) {
    target_.stride = target_.width;
    std::ofstream(dir_ + "/plain") << "a file, not a directory";
    start("hostwireLogLevel 2\ndumpNFrames 1\ndumpFramesDir " + dir_ + "/plain/dumps\n");
    shim_->answers.processName = "demo";
    testing::internal::CaptureStdout();
    bringUp();
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    swap();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not create directory " + dir_ + "/plain/dumps. Failed with ERRNO " +
                       std::to_string(ENOTDIR) + ".\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Dumping image to disk failed."), std::string::npos) << out;
}

// A target whose process has no name: its frames are still dumped, under the empty name, and the
// run goes on without a FATAL line.
TEST_F(EglRoad, DumpsOfATargetWithoutANameGoUnderTheEmptyName) {
    target_.stride = target_.width;
    start("hostwireLogLevel 2\ndumpNFrames 1\ndumpFramesDir " + dir_ + "/dumps\n");
    shim_->answers.processName = "";
    testing::internal::CaptureStdout();
    bringUp();
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    swap();
    const std::string out = testing::internal::GetCapturedStdout();
    std::set<std::string> names;
    if (DIR* d = opendir((dir_ + "/dumps").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{"_0_64x48.dump"}));
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find process_name for PID: " + std::to_string(kPid) +
                       " in pid_to_process_data_map\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

// The name a frame is dumped under is the process record's at that frame: a process that had no
// name at its first frame and gives one later has its next frame dumped under the new name.
TEST_F(EglRoad, ANameTheProcessGivesLaterReachesItsNextFrame) {
    target_.stride = target_.width;
    // Compressed frames go whole, so every one is dumped.
    start("hostwireLogLevel 2\ndumpNFrames 2\nolzcForHostRenderer 1\ndumpFramesDir " + dir_ + "/dumps\n");
    shim_->answers.processName = "";
    bringUp();
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    testing::internal::CaptureStdout();
    swap();
    testing::internal::GetCapturedStdout();
    shim_->answers.processName = "viewer";
    clear(0.0f, 1.0f, 0.0f, 1.0f);
    swap();
    std::set<std::string> names;
    if (DIR* d = opendir((dir_ + "/dumps").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{"_0_64x48.dump", "viewer_0_64x48.dump"}));
}

// Settings that name dumpNFrames start every counter again: a library brought up afresh dumps
// its first frames anew.
TEST_F(EglRoad, SettingsNamingTheDumpCountStartTheCountersAgain) {
    target_.stride = target_.width;
    const std::string settings = "hostwireLogLevel 2\ndumpNFrames 1\ndumpFramesDir " + dir_ + "/dumps\n";
    const std::string file = dir_ + "/dumps/demo_0_64x48.dump";
    struct stat st;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run) {
            channel_->close();
            channel_.reset();
            auto deinit = lib_->function<void (*)()>("_Z17reconciler_deinitv");
            ASSERT_NE(deinit, nullptr);
            testing::internal::CaptureStdout();
            deinit();
            testing::internal::GetCapturedStdout();
        }
        start(settings);
        shim_->answers.processName = "demo";
        bringUp();
        for (int i = 0; i < 2; ++i) {
            clear(0.0f, 1.0f, 0.0f, 1.0f);
            swap();
        }
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), uint64_t(64) * 48 * 4);
        ASSERT_EQ(unlink(file.c_str()), 0);
    }
}

// The shim's settings request reads the settings again; setting dumpNFrames starts every
// application's count of dumped frames afresh.
TEST_F(EglRoad, ASettingsRequestThatSetsDumpNFramesStartsTheDumpsAfresh) {
    target_.stride = target_.width;
    start("hostwireLogLevel 2\ndumpNFrames 1\ndumpFramesDir " + dir_ + "/dumps\n");
    bringUp();
    const std::string first = dir_ + "/dumps/target_0_64x48.dump";
    struct stat st;
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    swap();
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    ASSERT_EQ(unlink(first.c_str()), 0);
    swap(); // the one frame asked for is dumped already
    EXPECT_NE(stat(first.c_str(), &st), 0);
    const uint64_t record = shim_->allocate(56), listAddress = shim_->allocate(8);
    Bytes request = settingsRequest(kPid, kTid, target_.width, target_.height, 64, "shim", record, listAddress);
    Shim::Result r = shim_->call(typeOf("get_settings"), Bytes(request.begin() + 20, request.end()));
    EXPECT_TRUE(r.left);
    swap(); // the same frame again goes as its changed words: none, and nothing is dumped
    EXPECT_NE(stat(first.c_str(), &st), 0);
    target_.stride = target_.width + 4; // a frame buffer laid out anew takes the next frame whole
    swap();
    EXPECT_EQ(stat(first.c_str(), &st), 0);
}

// eglChooseConfig asks the shim for the length of the target's attribute list even when the target
// passed none; eglCreatePbufferSurface asks only about a list it was given.
TEST_F(EglRoad, TheAttributeListLengthIsAskedForEveryChoiceAndForGivenPbufferLists) {
    start();
    bringUp();
    const uint64_t configs = shim_->allocate(8 * 26), count = shim_->allocate(4);
    auto asked = [](const Shim::Result& r) { return std::count(r.requests.begin(), r.requests.end(), 444u); };
    Shim::Result r = call("eglChooseConfig", le({{8, display_}, {8, 0}, {8, configs}, {4, 26}, {8, count}}));
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(asked(r), 1);
    EXPECT_GT(u32At(memory_->get(count, 4), 0), 0u);
    r = call("eglCreatePbufferSurface", le({{8, display_}, {8, config_}, {8, 0}}));
    EXPECT_NE(r.u64(), 0u);
    EXPECT_EQ(asked(r), 0);
    r = call("eglCreatePbufferSurface",
             le({{8, display_}, {8, config_}, {8, putWords({EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE})}}));
    EXPECT_NE(r.u64(), 0u);
    EXPECT_EQ(asked(r), 1);
}

TEST_F(EglRoad, DumpsAreOffByDefault) {
    start();
    bringUp();
    clear(0.0f, 0.0f, 1.0f, 1.0f);
    swap();
    struct stat st;
    EXPECT_NE(stat((dir_ + "/frame_dumps").c_str(), &st), 0);
}

} // namespace

namespace {

#pragma pack(push, 1)
struct Request {
    uint32_t major = 3, minor = 2, reserved8 = 0;
    int32_t pid = kPid;
    uint64_t tid = ~0ull, handle = 0;
    uint32_t reserved32 = 0, label = 1, drm = 0, bpp = 32, stride = 0, width = 0, height = 0, crop[4] = {};
    uint64_t context = 0;
    uint8_t reserved84[24] = {};
    uint32_t olzc = 0;
    uint8_t tiled = 0, split = 0, yuv = 0, wide = 0;
    uint32_t reserved116 = 0;
};
struct Reply {
    uint32_t major, minor;
    uint64_t pixels, handle;
    uint8_t bottomUp, reserved25[3];
    uint32_t frameSize, bodyOffset, reserved36;
};
#pragma pack(pop)
static_assert(sizeof(Request) == 120 && sizeof(Reply) == 40, "layouts");

constexpr uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Execution mode 2: the target runs its own driver, its results lead each message, and the frame
// goes to the GPU model through the host renderer.
class HostRenderer : public EglRoad {
protected:
    Shim::Result targetCall(const char* name, Bytes result, const Bytes& fields) {
        result.insert(result.end(), fields.begin(), fields.end());
        return call(name, result);
    }
    void frame(float r, float g, float b) {
        call("glClearColor", le({{4, floatBits(r)}, {4, floatBits(g)}, {4, floatBits(b)}, {4, floatBits(1.0f)}}));
        call("glClear", le({{4, 0x4000}}));
        targetCall("eglSwapBuffers", le({{4, 1}}),
                   le({{8, 0x1000}, {8, 0x5500}, {8, 0}, {4, 0}, {8, 0}, {8, 0}, {4, 32}, {4, 0}, {4, 0}, {4, 0}}));
    }
    // The target's own EGL: configurations 0x77 (RGBA8888, depth 24, stencil 8) and 0x78
    // (RGB565, no depth), its window surfaces 0x5500 and 0x5501 of the target's size.
    void playTargetEgl() {
        shim_->library = [this](uint32_t type, const Bytes& m, Bytes* result, uint32_t* error) {
            auto f32 = [&](size_t at) { return u32At(m, at); };
            auto f64 = [&](size_t at) {
                uint64_t v = 0;
                memcpy(&v, m.data() + at, 8);
                return v;
            };
            auto put32 = [&](uint64_t at, uint32_t v) {
                Bytes b;
                append32(b, v);
                memory_->put(at, b);
            };
            const std::map<uint64_t, std::map<int32_t, int32_t>> configs = {
                {0x77, {{EGL_RED_SIZE, 8}, {EGL_GREEN_SIZE, 8}, {EGL_BLUE_SIZE, 8}, {EGL_ALPHA_SIZE, 8},
                        {EGL_DEPTH_SIZE, 24}, {EGL_STENCIL_SIZE, 8}, {EGL_CONFIG_ID, 7}}},
                {0x78, {{EGL_RED_SIZE, 5}, {EGL_GREEN_SIZE, 6}, {EGL_BLUE_SIZE, 5}, {EGL_CONFIG_ID, 8}}},
            };
            if (type == typeOf("eglGetConfigs") - 7) {
                const uint64_t array = f64(28), count = f64(40);
                uint32_t n = 0;
                for (const auto& c : configs) {
                    if (array && n < f32(36)) {
                        Bytes b;
                        append32(b, uint32_t(c.first));
                        append32(b, 0);
                        b.resize(size_t(memory_->pointerBytes()));
                        memory_->put(array + n * uint32_t(memory_->pointerBytes()), b);
                    }
                    ++n;
                }
                put32(count, array ? std::min(n, f32(36)) : n);
            } else if (type == typeOf("eglGetConfigAttrib") - 7) {
                auto c = configs.find(f64(28));
                if (c == configs.end())
                    return false;
                auto a = c->second.find(int32_t(f32(36)));
                put32(f64(40), a == c->second.end() ? 0 : uint32_t(a->second));
            } else if (type == typeOf("eglQuerySurface") - 7) {
                if (f64(28) != 0x5500 && f64(28) != 0x5501)
                    return false;
                put32(f64(40), f32(36) == EGL_WIDTH ? target_.width : target_.height);
            } else {
                return false;
            }
            append32(*result, 1);
            *error = EGL_SUCCESS;
            return true;
        };
    }
    void bringUpOnTarget() {
        start("hostwireLogLevel 2\ncallOnTargetAPI 2\n");
        playTargetEgl();
        shim_->answers.windows.clear(); // the size comes from the target's own surface
        targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
        targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
        uint64_t list = putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
        targetCall("eglCreateContext", le({{8, 0xC0}}), le({{8, 0x1000}, {8, 0x77}, {8, 0}, {8, list}}));
        targetCall("eglCreateWindowSurface", le({{8, 0x5500}}), le({{8, 0x1000}, {8, 0x77}, {8, kWindow}, {8, 0}}));
        targetCall("eglMakeCurrent", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5500}, {8, 0x5500}, {8, 0xC0}}));
    }
    bool get(Request& q, Reply* r) {
        memset(r, 0, sizeof *r);
        auto fn = lib_->function<bool (*)(const Request*, Reply*)>("hostRenderer_getHostPixels");
        return fn && fn(&q, r);
    }
    void release(uint64_t handle) {
        auto fn = lib_->function<void (*)(uint64_t)>("hostRenderer_releaseHostPixels");
        fn(handle);
    }
    Bytes pixels(const Reply& r, uint32_t bytes) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(r.pixels));
        return Bytes(p, p + bytes);
    }
    Bytes filled(uint32_t n, const Bytes& px) {
        Bytes out;
        for (uint32_t i = 0; i < n; ++i)
            out.insert(out.end(), px.begin(), px.end());
        return out;
    }
};

// With the target's own EGL, a display shows what the target offers and the host carries (or
// needs no host for), and client extensions are the target's that the reconciler knows.
TEST_F(HostRenderer, TheTargetsOwnEglListsAreFilteredByWhatTheReconcilerCarries) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 2\n");
    playTargetEgl();
    auto text = [&](const std::string& t) {
        const uint64_t at = shim_->allocate(uint32_t(t.size() + 1));
        memory_->put(at, Bytes(t.begin(), t.end()));
        return at;
    };
    // Recordable needs no host; image crop does, and this host lacks it.
    const uint64_t own = text("EGL_ANDROID_image_crop EGL_KHR_image_base EGL_ANDROID_recordable");
    const uint64_t client = text("EGL_KHR_platform_wayland EGL_FOO EGL_EXT_platform_base");
    auto egl = shim_->library;
    int asked = 0;
    shim_->library = [&, egl](uint32_t type, const Bytes& m, Bytes* result, uint32_t* error) {
        if (type != typeOf("eglQueryString") - 7)
            return egl(type, m, result, error);
        ++asked;
        append64(*result, own);
        *error = EGL_SUCCESS;
        return true;
    };
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    EXPECT_EQ(asked, 1);
    auto shown = [&](uint64_t at) { return std::string(reinterpret_cast<const char*>(memory_->get(at, 256).data())); };
    const uint64_t list = targetCall("eglQueryString", le({{8, 0}}), le({{8, 0x1000}, {4, EGL_EXTENSIONS}})).u64();
    EXPECT_EQ(shown(list), "EGL_ANDROID_recordable EGL_KHR_image_base ");
    Shim::Result c1 = targetCall("eglQueryString", le({{8, client}}), le({{8, 0}, {4, EGL_EXTENSIONS}}));
    EXPECT_EQ(shown(c1.u64()), "EGL_KHR_platform_wayland EGL_EXT_platform_base ");
    Shim::Result c2 = targetCall("eglQueryString", le({{8, client}}), le({{8, 0}, {4, EGL_EXTENSIONS}}));
    EXPECT_NE(c2.u64(), c1.u64()) << "each answer has its own block";
    EXPECT_EQ(std::count(c2.requests.begin(), c2.requests.end(), 442u), 1);
    EXPECT_TRUE(c2.freed.empty()) << "the earlier block stays";
    EXPECT_EQ(shown(c1.u64()), shown(c2.u64()));
    EXPECT_EQ(asked, 1) << "the display's list is asked once";
    // Images ask the same list: the host's texture images are not the target's.
    testing::internal::CaptureStdout();
    targetCall("eglCreateImageKHR", le({{8, 0x990}}),
               le({{8, 0x1000}, {8, 0}, {4, EGL_GL_TEXTURE_2D_KHR}, {8, 5}, {8, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("there is no EGL extension support for such target"), std::string::npos) << out;
}

// A target that cannot tell its list leaves the display with no extensions.
TEST_F(HostRenderer, ADisplayWhoseTargetListFailsShowsNone) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 1\n");
    playTargetEgl();
    auto egl = shim_->library;
    shim_->library = [egl](uint32_t type, const Bytes& m, Bytes* result, uint32_t* error) {
        if (type != typeOf("eglQueryString") - 7)
            return egl(type, m, result, error);
        append64(*result, 0);
        *error = EGL_BAD_DISPLAY;
        return true;
    };
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    testing::internal::CaptureStdout();
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] reconciler_data_model_init_extensions_data(): eglQueryString() on target "
                       "returns error 0x3008\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(targetCall("eglQueryString", le({{8, 0}}), le({{8, 0x1000}, {4, EGL_EXTENSIONS}})).u64(), 0u);
}

TEST_F(HostRenderer, DeliversTheSwappedFrameInTheAskedLayoutAsSnapshots) {
    bringUpOnTarget();
    frame(1.0f, 0.0f, 0.2f);
    int32_t major = 0, minor = 0;
    lib_->function<void (*)(int32_t*, int32_t*)>("hostRenderer_getAPIVersion")(&major, &minor);
    EXPECT_EQ(major * 10 + minor, 32);
    const uint32_t n = target_.width * target_.height;

    Request q;
    q.handle = 0x5500;
    q.drm = fourcc("AB24");
    Reply same;
    uint32_t* level = lib_->function<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 6566;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(get(q, &same));
    *level = saved;
    std::string out = testing::internal::GetCapturedStdout();
    char line[80];
    snprintf(line, sizeof line, "DEBUG [RECONCILER] host_pixels = %lx\n", long(same.pixels));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(same.major * 10 + same.minor, 32u);
    EXPECT_EQ(same.bottomUp, 1);
    EXPECT_EQ(same.handle, same.pixels);
    EXPECT_EQ(pixels(same, n * 4), filled(n, {255, 0, 51, 255}));

    // The next swap leaves the delivered picture as it was until it is released.
    frame(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(pixels(same, n * 4), filled(n, {255, 0, 51, 255}));
    *level = 6566;
    testing::internal::CaptureStdout();
    release(same.handle);
    *level = saved;
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("deleting buffer"), std::string::npos) << "a surface's pixels stay with it" << out;

    q.drm = fourcc("RG16");
    q.bpp = 16;
    Reply small;
    ASSERT_TRUE(get(q, &small));
    EXPECT_EQ(pixels(small, n * 2), filled(n, {0xE0, 0x07}));
    release(small.handle);

    // Olzc output decodes back to the frame.
    q.drm = fourcc("AB24");
    q.bpp = 32;
    q.olzc = 3;
    Reply packed;
    ASSERT_TRUE(get(q, &packed));
    EXPECT_EQ(packed.bottomUp, 0);
    ASSERT_GT(packed.frameSize, 0u);
    olzc_opts opts;
    opts.sparse_alloc = 1;
    OlzcDecoder decoder(3, int(target_.width), int(target_.height), &opts, &olzc_discard_sink);
    ASSERT_TRUE(decoder.isValid());
    Bytes decoded(n * 4, 0);
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(uintptr_t(packed.pixels)), packed.frameSize,
                               decoded.data()));
    EXPECT_EQ(decoded, filled(n, {0, 255, 0, 255}));
    release(packed.handle);

    auto next = lib_->function<void* (*)(uint64_t, int32_t, uint32_t)>("egl_getNextImage");
    const uint8_t* legacy = static_cast<const uint8_t*>(next(0x5500, kPid, fourcc("AB24")));
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(Bytes(legacy, legacy + 4), Bytes({0, 255, 0, 255}));
}

// An Olzc frame of 5:6:5 words decodes to the very words the plain request of that layout gets:
// red stays in the top bits.
TEST_F(HostRenderer, AFiveSixFiveOlzcFrameDecodesToTheWordsOfItsLayout) {
    bringUpOnTarget();
    frame(1.0f, 0.0f, 0.0f);
    const uint32_t n = target_.width * target_.height;
    Request q;
    q.handle = 0x5500;
    q.drm = fourcc("RG16");
    q.bpp = 16;
    Reply plain;
    ASSERT_TRUE(get(q, &plain));
    const Bytes words = pixels(plain, n * 2);
    EXPECT_EQ(words, filled(n, {0x00, 0xF8}));
    release(plain.handle);
    q.olzc = 1;
    Reply packed;
    ASSERT_TRUE(get(q, &packed));
    ASSERT_GT(packed.frameSize, 0u);
    olzc_opts opts;
    opts.sparse_alloc = 1;
    OlzcDecoder decoder(1, int(target_.width), int(target_.height), &opts, &olzc_discard_sink);
    ASSERT_TRUE(decoder.isValid());
    Bytes decoded(n * 2, 0);
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(uintptr_t(packed.pixels)), packed.frameSize,
                               decoded.data()));
    EXPECT_EQ(decoded, words);
    release(packed.handle);
}

std::atomic<bool> g_drained{false};
void drained(int, uint64_t, const uint8_t*, uint32_t) { g_drained = true; }

TEST_F(HostRenderer, AFramebufferIsReadOnItsThreadsWorker) {
    bringUpOnTarget();
    frame(0.0f, 0.0f, 1.0f);
    Request q;
    q.label = 4;
    q.tid = kTid;
    q.context = 0xC0;
    q.handle = 0; // the window's own
    q.drm = fourcc("AB24");
    q.width = target_.width;
    q.height = target_.height;
    Reply r;
    ASSERT_TRUE(get(q, &r));
    EXPECT_EQ(r.bottomUp, 0);
    EXPECT_EQ(pixels(r, target_.width * target_.height * 4), filled(target_.width * target_.height, {0, 0, 255, 255}));
    // The read puts the context's whole pack state aside: the target's own row length and skips
    // neither spread the picture nor take it past the delivered block.
    const int32_t packs[][2] = {{0x0D02 /* GL_PACK_ROW_LENGTH */, int32_t(target_.width * 3)},
                                {0x0D03 /* GL_PACK_SKIP_ROWS */, 5},
                                {0x0D04 /* GL_PACK_SKIP_PIXELS */, 7}};
    for (const auto& p : packs)
        call("glPixelStorei", le({{4, uint32_t(p[0])}, {4, uint32_t(p[1])}}));
    Reply spaced;
    ASSERT_TRUE(get(q, &spaced));
    EXPECT_EQ(pixels(spaced, target_.width * target_.height * 4),
              filled(target_.width * target_.height, {0, 0, 255, 255}));
    release(spaced.handle);
    auto level = lib_->function<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 6566;
    testing::internal::CaptureStdout();
    release(r.handle);
    *level = saved;
    const std::string out = testing::internal::GetCapturedStdout();
    char deleting[120];
    snprintf(deleting, sizeof deleting, "DEBUG [RECONCILER] hostRenderer_releaseHostPixels deleting buffer %lx, of type 4\n",
             long(r.handle));
    EXPECT_NE(out.find(deleting), std::string::npos) << out;
    // A name the context never made delivers nothing, and neither does a thread that has no
    // context: the worker of that thread, which has nothing bound, cannot be given its nothing
    // back.
    q.handle = 5;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(q, &r));
    testing::internal::GetCapturedStdout();
    q.handle = 0;
    q.tid = 0x999;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(q, &r));
    // The bindings are put back once the model's thread has its answer: what the worker does
    // next starts after that.
    auto runOnWorker = lib_->function<bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t),
                                               const uint8_t*, uint32_t)>("reconciler_test_support_run_on_worker");
    ASSERT_NE(runOnWorker, nullptr);
    uint8_t none[1] = {};
    g_drained = false;
    ASSERT_TRUE(runOnWorker(kPid, q.tid, &drained, none, 0));
    for (int i = 0; i < 60000 && !g_drained.load(); ++i) // the bound only catches a hang
        usleep(1000);
    const std::string unbound = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(g_drained.load()) << "the worker never came free";
    EXPECT_NE(unbound.find("FATAL [RECONCILER] Unable to restore display 0, draw surface 0 read surface 0 context 0 "
                           "returned 12296\n"),
              std::string::npos)
        << unbound;
}

// A read for the model, on demand or at the swap, puts the pack state the target set aside: a
// row length the frame's rows do not have leaves the picture whole.
TEST_F(HostRenderer, ReadsForTheModelPutTheTargetsPackStateAside) {
    bringUpOnTarget();
    frame(0.0f, 0.0f, 1.0f);
    call("glPixelStorei", le({{4, 0x0D02 /* GL_PACK_ROW_LENGTH */}, {4, 1}}));
    const uint32_t n = target_.width * target_.height;
    Request q;
    q.label = 4;
    q.tid = kTid;
    q.context = 0xC0;
    q.drm = fourcc("AB24");
    q.width = target_.width;
    q.height = target_.height;
    Reply r;
    ASSERT_TRUE(get(q, &r));
    EXPECT_EQ(pixels(r, n * 4), filled(n, {0, 0, 255, 255}));
    release(r.handle);
    frame(0.0f, 1.0f, 0.0f);
    Request s;
    s.handle = 0x5500;
    s.drm = fourcc("AB24");
    ASSERT_TRUE(get(s, &r));
    EXPECT_EQ(pixels(r, n * 4), filled(n, {0, 255, 0, 255}));
    release(r.handle);
}

// A read on demand of a framebuffer the target never named is told, and delivers nothing: the
// window's frame is no picture of that framebuffer.
TEST_F(HostRenderer, AReadOnDemandOfAnUnknownFramebufferDeliversNothing) {
    bringUpOnTarget();
    frame(0.0f, 0.0f, 1.0f);
    Request q;
    q.label = 4;
    q.tid = kTid;
    q.context = 0xC0;
    q.handle = 0x77;
    q.drm = fourcc("AB24");
    q.width = target_.width;
    q.height = target_.height;
    testing::internal::CaptureStdout();
    Reply r;
    const bool read = get(q, &r);
    const std::string out = testing::internal::GetCapturedStdout();
    char line[160];
    snprintf(line, sizeof line,
             "ERROR [RECONCILER] hostRenderer received target FBO handle %ld for PID,TID=(%d, %ld), for which there "
             "is no host equivalent.\n",
             0x77L, kPid, long(kTid));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_FALSE(read);
    EXPECT_EQ(r.pixels, 0u);
    EXPECT_EQ(r.handle, 0u);
}

// The read on demand saves the thread's bindings in a stash and puts them back: a request naming
// a context that is not the current one says so, and the framebuffer it read is bound no more.
TEST_F(HostRenderer, AReadOnDemandPutsTheThreadsBindingsBack) {
    bringUpOnTarget();
    // The target's own library named it.
    const uint32_t fbo = 0x33;
    call("glGenFramebuffers", le({{4, 1}, {8, shim_->allocate(4)}, {4, fbo}}));
    frame(1.0f, 0.0f, 0.0f);
    Request q;
    q.label = 4;
    q.tid = kTid;
    q.context = 0xC1; // not the thread's current context
    q.handle = fbo;
    q.drm = fourcc("AB24");
    q.width = target_.width;
    q.height = target_.height;
    uint32_t* level = lib_->function<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    *level = 6566;
    testing::internal::CaptureStdout();
    Reply r;
    const bool read = get(q, &r);
    *level = 2;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(read) << "a framebuffer without an attachment is not complete";
    EXPECT_NE(out.find("DEBUG [RECONCILER] Mismatch between current gl state (draw_fbo 0, context "), std::string::npos)
        << out;
    char requested[96];
    snprintf(requested, sizeof requested, " and request (draw_fbo %#lx, context%#lx)\n", long(fbo), 0xC1L);
    EXPECT_NE(out.find(requested), std::string::npos) << out;
    EXPECT_NE(out.find("DEBUG [RECONCILER] FBO handle received by hostRenderer was different than was is currently "
                       "bound. requested_fbo "),
              std::string::npos)
        << out;
    // The window's framebuffer is bound again: the next read of the window shows the frame.
    q.context = 0xC0;
    q.handle = 0;
    ASSERT_TRUE(get(q, &r));
    EXPECT_EQ(pixels(r, 4), Bytes({255, 0, 0, 255}));
    release(r.handle);
    // So is it for the target's own draws: a clear lands in the window, not in the framebuffer.
    frame(0.0f, 1.0f, 0.0f);
    ASSERT_TRUE(get(q, &r));
    EXPECT_EQ(pixels(r, 4), Bytes({0, 255, 0, 255}));
    release(r.handle);
}

// A surface's picture is told when a swap replaces it and when the surface goes.
TEST_F(HostRenderer, ASurfacesPicturesAreToldAsTheyGo) {
    bringUpOnTarget();
    uint32_t* level = lib_->function<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    *level = 6566;
    testing::internal::CaptureStdout();
    frame(1.0f, 0.0f, 0.0f);
    const std::string first = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    frame(0.0f, 1.0f, 0.0f);
    const std::string second = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    targetCall("eglDestroySurface", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5500}}));
    const std::string gone = testing::internal::GetCapturedStdout();
    *level = 2;
    EXPECT_EQ(first.find("Free host pixels"), std::string::npos) << first;
    EXPECT_NE(first.find("INFO [RECONCILER] Surface [0x5500] of process [71] of surface_label [1] and context [0] is "
                         "cached in host pixel map (1).\n"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find("INFO [RECONCILER] Free host pixels [0x"), std::string::npos) << second;
    EXPECT_NE(gone.find("DEBUG [RECONCILER] Surface [5500]  of process [71] of origin type [1] and context [0] is no "
                        "longer cached in host pixel map (0).\n"),
              std::string::npos)
        << gone;
}

// A picture delivered to the model is dumped as such, under the name the process gave (never
// asked of the shim on the model's thread), and the dump reads back as the frame.
TEST_F(HostRenderer, ADeliveredPictureIsDumpedUnderTheKnownName) {
    start("hostwireLogLevel 6565\ncallOnTargetAPI 2\ndumpNFrames 1\ndumpFramesDir " + dir_ + "/dumps\n");
    shim_->answers.processName = "viewer";
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    const uint64_t list = putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
    targetCall("eglCreateContext", le({{8, 0xC0}}), le({{8, 0x1000}, {8, 0x77}, {8, 0}, {8, list}}));
    targetCall("eglCreateWindowSurface", le({{8, 0x5500}}), le({{8, 0x1000}, {8, 0x77}, {8, kWindow}, {8, 0}}));
    targetCall("eglMakeCurrent", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5500}, {8, 0x5500}, {8, 0xC0}}));
    frame(1.0f, 0.0f, 0.2f);
    Request q;
    q.handle = 0x5500;
    q.drm = fourcc("AB24");
    testing::internal::CaptureStdout();
    Reply r;
    ASSERT_TRUE(get(q, &r));
    const std::string out = testing::internal::GetCapturedStdout();
    release(r.handle);
    EXPECT_NE(out.find("INFO [RECONCILER] Process name was cached in pid_to_process_data_map: [viewer]\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("INFO [RECONCILER] Initiating screenshot dump of image (size 64x48) for application viewer "
                       "from hostRenderer_getHostPixels to disk.\n"),
              std::string::npos)
        << out;
    const std::string file = dir_ + "/dumps/viewer_0_64x48.dump";
    std::ofstream(dir_ + "/read.py") << "import sys\nfrom PIL import Image\n"
                                        "im = Image.frombytes('RGBA', (64, 48), open(sys.argv[1], 'rb').read())\n"
                                        "print(im.getpixel((0, 0)), im.getpixel((63, 47)))\n";
    std::string read;
    if (FILE* p = popen(("/usr/bin/python3 " + dir_ + "/read.py " + file + " 2>&1").c_str(), "r")) {
        char b[256];
        while (fgets(b, sizeof b, p))
            read += b;
        pclose(p);
    }
    EXPECT_EQ(read, "(255, 0, 51, 255) (255, 0, 51, 255)\n");
}

// Dumps of delivered pictures keep the host's read-back order: the checkerboard of a framebuffer,
// made top-down, is dumped bottom row first, while the model gets it top-down.
TEST_F(HostRenderer, ATopDownPictureIsDumpedBottomRowFirst) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 2\nreconcilerAlwaysReturnCheckerboard 1\ndumpNFrames 1\n"
          "dumpFramesDir " + dir_ + "/dumps\n");
    playTargetEgl();
    Request q;
    q.label = 4;
    q.handle = 0x5500;
    q.drm = fourcc("AB24");
    q.width = 16;
    q.height = 16;
    testing::internal::CaptureStdout();
    Reply r;
    ASSERT_TRUE(get(q, &r));
    const std::string out = testing::internal::GetCapturedStdout();
    // Rows 0 to 7 start with a blank cell, rows 8 to 15 with a filled one.
    const Bytes filledPx(4, 0xCC), blank(4, 0);
    EXPECT_EQ(r.bottomUp, 0);
    EXPECT_EQ(pixels(r, 4), blank);
    release(r.handle);
    // The model's thread never asks the shim for a name: the one its process has cached (none
    // when this test runs alone; an earlier test's in a shared process) starts the file's.
    std::string name;
    if (DIR* d = opendir((dir_ + "/dumps").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() >= 13 && n.compare(n.size() - 13, 13, "_0_16x16.dump") == 0) name = n;
        }
        closedir(d);
    }
    ASSERT_FALSE(name.empty()) << out;
    std::ifstream f(dir_ + "/dumps/" + name, std::ios::binary);
    const Bytes dump((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(dump.size(), 16u * 16 * 4) << out;
    EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 4), filledPx) << "first dumped row is the picture's last";
    EXPECT_EQ(Bytes(dump.end() - 16 * 4, dump.end() - 15 * 4), blank) << "last dumped row is the picture's first";
}

// The checkerboard has the request's size and depth: 8 x 8 cells, rows 0 to 7 starting with blank
// pixels, told bottom-up for a surface as its swapped frames are and top-down for a framebuffer;
// one larger than a picture may be is refused with a line.
TEST_F(HostRenderer, TheCheckerboardHasTheRequestsSizeAndDepth) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 2\nreconcilerAlwaysReturnCheckerboard 1\n");
    playTargetEgl();
    struct Case {
        uint32_t drm, bpp;
        Bytes cell;
    } cases[] = {
        {fourcc("AB24"), 32, {0xCC, 0xCC, 0xCC, 0xCC}},
        {fourcc("BG24"), 24, {0xCC, 0xCC, 0xCC}},
        {fourcc("AB24"), 16, {0xCF, 0xCC}}, // the request's depth, whatever its format's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        Request q;
        q.handle = 0x5500;
        q.drm = c.drm;
        q.bpp = c.bpp;
        q.width = 4;
        q.height = 16;
        Reply r;
        ASSERT_TRUE(get(q, &r));
        const uint32_t bytes = c.bpp / 8, row = 4 * bytes;
        const Bytes all = pixels(r, 16 * row);
        EXPECT_EQ(Bytes(all.begin(), all.begin() + row), Bytes(row, 0));
        EXPECT_EQ(Bytes(all.begin() + 7 * row, all.begin() + 8 * row), Bytes(row, 0));
        EXPECT_EQ(Bytes(all.begin() + 8 * row, all.begin() + 9 * row), filled(4, c.cell));
        EXPECT_EQ(Bytes(all.begin() + 15 * row, all.end()), filled(4, c.cell));
        EXPECT_EQ(r.bottomUp, 1);
        release(r.handle);
        q.label = 4;
        ASSERT_TRUE(get(q, &r));
        EXPECT_EQ(pixels(r, 16 * row), all);
        EXPECT_EQ(r.bottomUp, 0);
        release(r.handle);
    }
    Request deep; // a depth without pixels of its own gives blank ones
    deep.handle = 0x5500;
    deep.drm = fourcc("AB24");
    deep.bpp = 8;
    deep.width = 4;
    deep.height = 16;
    Reply r;
    ASSERT_TRUE(get(deep, &r));
    EXPECT_EQ(pixels(r, 4 * 16), Bytes(4 * 16, 0));
    release(r.handle);
    Request huge;
    huge.handle = 0x5500;
    huge.drm = fourcc("AB24");
    huge.width = 1u << 14;
    huge.height = 1u << 13;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(huge, &r));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] A checkerboard of 16384 x 8192 pixels is more than the 67108864 pixels a "
                       "picture may hold.\n"),
              std::string::npos)
        << out;
}

// A surface's first swap takes its depth from the target's configuration: none is taken as 32
// bits, and one the container has no layout for is told of.
TEST_F(HostRenderer, ASurfacesDepthFromItsConfigurationIsForcedOrToldWhenItHasNoLayout) {
    struct Case {
        int32_t bits;
        const char* warning; // or null: none
    } cases[] = {{0, "WARN [RECONCILER] Force set 32bpp for host_pixel_container\n"},
                 {12, "WARN [RECONCILER] Unhandled config_bpp value: 12\n"},
                 {32, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        bringUpOnTarget();
        auto enable = lib_->function<bool (*)(bool)>("reconciler_test_support_enable_fake_reconciler_internal_calls");
        auto enqueue = lib_->function<bool (*)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*)>(
            "reconciler_test_support_enqueue_fake_reconciler_internal_call_result");
        ASSERT_NE(enable, nullptr);
        ASSERT_NE(enqueue, nullptr);
        constexpr uint32_t kGetTargetConfigBpp = 32;
        const uint8_t found = 1;
        enable(true);
        ASSERT_TRUE(enqueue(kGetTargetConfigBpp, &found, 1, &c.bits, 4, nullptr));
        *lib_->function<uint32_t*>("hostwire_log_level") = 3;
        testing::internal::CaptureStdout();
        frame(1.0f, 0.0f, 0.0f);
        const std::string first = testing::internal::GetCapturedStdout();
        enable(false);
        if (c.warning)
            EXPECT_NE(first.find(c.warning), std::string::npos) << first;
        else
            EXPECT_EQ(first.find("WARN [RECONCILER]"), std::string::npos) << first;
        // The depth is kept: the next swap neither asks nor warns again.
        testing::internal::CaptureStdout();
        frame(0.0f, 1.0f, 0.0f);
        const std::string second = testing::internal::GetCapturedStdout();
        EXPECT_EQ(second.find("WARN [RECONCILER]"), std::string::npos) << second;
        Request q;
        q.handle = 0x5500;
        q.drm = fourcc("AB24");
        Reply r;
        ASSERT_TRUE(get(q, &r));
        EXPECT_EQ(pixels(r, 4), Bytes({0, 255, 0, 255}));
        release(r.handle);
        TearDown();
        lib_.reset();
    }
}

// With target execution on, a window surface of the target's configuration gets the host
// configuration that suits it best (its size comes from the target's own surface).
TEST_F(HostRenderer, AWindowSurfaceFollowsTheTargetsOwnConfiguration) {
    struct Case {
        const char* what;
        uint64_t config, surface;
        EGLint red, green, blue, alpha, minDepth;
    } cases[] = {
        {"RGBA8888 with depth", 0x77, 0x5500, 8, 8, 8, 8, 24},
        {"RGB565", 0x78, 0x5501, 5, 6, 5, 0, 0},
    };
    start("hostwireLogLevel 6565\ncallOnTargetAPI 2\n");
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(d, nullptr, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        targetCall("eglCreateWindowSurface", le({{8, c.surface}}),
                   le({{8, 0x1000}, {8, c.config}, {8, kWindow}, {8, 0}}));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string mark = "which is mapped to the host-side config [";
        const size_t at = out.find(mark);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find("Could not query target-side surface"), std::string::npos) << out;
        EGLConfig config = reinterpret_cast<EGLConfig>(uintptr_t(std::stoull(out.substr(at + mark.size()), nullptr, 16)));
        EGLint v[5] = {};
        const EGLint names[] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE, EGL_DEPTH_SIZE};
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(eglGetConfigAttrib(d, config, names[i], &v[i]));
        EXPECT_EQ(std::vector<EGLint>(v, v + 4), std::vector<EGLint>({c.red, c.green, c.blue, c.alpha}));
        EXPECT_GE(v[4], c.minDepth);
    }
}

// The target's size query counts as answered only for the EGLBoolean 1 with EGL_SUCCESS: another
// true value is not read back as a size, and the surface is not made.
TEST_F(HostRenderer, AWindowSizeIsReadBackOnlyWhenTheTargetsQueryAnswersOne) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 2\n");
    playTargetEgl();
    auto egl = shim_->library;
    const uint32_t query = typeOf("eglQuerySurface") - 7;
    uint32_t answer = 0;
    // Every surface of the cases answers with the size of the target's first window surface.
    shim_->library = [egl, query, &answer](uint32_t type, const Bytes& m, Bytes* result, uint32_t* error) {
        Bytes asked = m;
        if (type == query) {
            const uint64_t first = 0x5500;
            memcpy(&asked[28], &first, 8);
        }
        bool ok = egl(type, asked, result, error);
        if (type == query) {
            result->clear();
            append32(*result, answer);
        }
        return ok;
    };
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    const struct {
        uint32_t answer;
        uint64_t surface;
        bool readBack;
    } cases[] = {{2, 0x5600, false}, {0, 0x5601, false}, {0xFFFFFFFF, 0x5602, false}, {1, 0x5603, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        testing::internal::CaptureStdout();
        Shim::Result r = targetCall("eglCreateWindowSurface", le({{8, c.surface}}),
                                    le({{8, 0x1000}, {8, 0x77}, {8, kWindow}, {8, 0}}));
        const std::string out = testing::internal::GetCapturedStdout();
        int reads = 0;
        for (size_t i = 0; i + 1 < r.requests.size(); ++i)
            reads += r.requests[i] == query && r.requests[i + 1] == 440;
        EXPECT_EQ(reads, c.readBack ? 2 : 0) << out;
        EXPECT_EQ(out.find("FATAL [RECONCILER] Could not query target-side surface width\n"
                           "FATAL [RECONCILER] Could not query target-side surface height\n") != std::string::npos,
                  !c.readBack)
            << out;
    }
}

// A surface of the target's buffer-manager window system is logged with the window the target's
// library made, and a window surface made on that window takes its size without asking the target.
TEST_F(HostRenderer, ABufferManagerSurfaceGivesItsWindowItsSize) {
    start("hostwireLogLevel 6566\ncallOnTargetAPI 2\n");
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    Bytes params(36, 0xA5);
    const uint32_t size[2] = {40, 30};
    memcpy(&params[24], size, 8);
    Bytes fields = le({{4, 9}});
    fields.insert(fields.end(), params.begin(), params.end());
    testing::internal::CaptureStdout();
    targetCall("ubm_surface_create", le({{8, 0x6600}}), fields);
    std::string out = testing::internal::GetCapturedStdout();
    char line[240];
    snprintf(line, sizeof line,
             "DEBUG [RECONCILER] ubm_ubm_surface_create(target_process_id=[%d] target_thread_id=[%ld] "
             "target_width=[40] target_height=[30] = target_window [0x6600]\n",
             kPid, long(kTid));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    testing::internal::CaptureStdout();
    Shim::Result r = targetCall("eglCreateWindowSurface", le({{8, 0x5501}}), le({{8, 0x1000}, {8, 0x77}, {8, 0x6600}, {8, 0}}));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DEBUG [RECONCILER] This is a UI window of size 40 x 30\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), typeOf("eglQuerySurface") - 7), 0);

    // The module's entry under its plain name, called as the window system's library calls it,
    // keeps the window's size the same way and answers with the window's record.
    struct UbmParam {
        uint8_t bytes[36];
    } byValue{};
    const uint32_t other[2] = {50, 20};
    memcpy(&byValue.bytes[24], other, 8);
    auto create = lib_->function<const void* (*)(int, uint64_t, uint64_t, uint64_t, uint64_t, UbmParam)>(
        "ubm_ubm_surface_create");
    ASSERT_NE(create, nullptr);
    testing::internal::CaptureStdout();
    const void* record = create(kPid, kTid, 9, 0x6601, 0, byValue);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(record, nullptr);
    snprintf(line, sizeof line,
             "DEBUG [RECONCILER] ubm_ubm_surface_create(target_process_id=[%d] target_thread_id=[%ld] "
             "target_width=[50] target_height=[20] = target_window [0x6601]\n",
             kPid, long(kTid));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(create(kPid, kTid, 9, 0x6601, 0, byValue), record) << "a later record replaces it in place";
    testing::internal::CaptureStdout();
    targetCall("eglCreateWindowSurface", le({{8, 0x5501}}), le({{8, 0x1000}, {8, 0x77}, {8, 0x6601}, {8, 0}}));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DEBUG [RECONCILER] This is a UI window of size 50 x 20\n"), std::string::npos) << out;
}

// A Wayland window the target's own library made is known by the handle that library returned:
// a window surface made on it takes its size without asking, a second record of the window
// replaces the first, and destroying the window keeps it.
TEST_F(HostRenderer, AWaylandWindowOfTheTargetGivesItsSurfaceItsSize) {
    start("hostwireLogLevel 6566\ncallOnTargetAPI 2\n");
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    char found[200];
    struct Case {
        uint64_t surface, made;
        uint32_t width, height;
        bool destroyed;
    } cases[] = {{0x9900, 0x5500, 40, 30, false}, {0x9901, 0x5501, 24, 16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        testing::internal::CaptureStdout();
        Shim::Result r = targetCall("wl_egl_window_create", le({{8, 0x7700}}),
                                    le({{8, c.surface}, {4, c.width}, {4, c.height}}));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r.value.empty()) << "no answer";
        char line[200];
        snprintf(line, sizeof line,
                 "DEBUG [RECONCILER] egl_wl_egl_window_create(target_process_id=[%d] target_thread_id=[%ld] "
                 "target_surface=[%ld] target_width=[%u] target_height=[%u] = target_window [0x7700]\n",
                 kPid, long(kTid), long(c.surface), c.width, c.height);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        if (c.destroyed)
            call("wl_egl_window_destroy", le({{8, 0x7700}}));
        testing::internal::CaptureStdout();
        r = targetCall("eglCreateWindowSurface", le({{8, c.made}}), le({{8, 0x1000}, {8, 0x77}, {8, 0x7700}, {8, 0}}));
        out = testing::internal::GetCapturedStdout();
        snprintf(found, sizeof found,
                 "DEBUG [RECONCILER] reconciler_object_manager_get_target_native_window_properties found pid=[%d] and "
                 "win=[0x7700] matched surface=[%#lx]\n\n",
                 kPid, long(c.surface));
        EXPECT_NE(out.find(found), std::string::npos) << out;
        snprintf(line, sizeof line, "DEBUG [RECONCILER] This is a UI window of size %u x %u\n", c.width, c.height);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), typeOf("eglQuerySurface") - 7), 0);
    }
}

// The first swap of a surface keeps the bits per pixel of its target configuration with its
// pixels; every swap tells what it reads and where the pixels went.
// A surface of a 16-bit configuration is read and kept as RGB565, two bytes a pixel, and goes to
// the model in its own layout.
TEST_F(HostRenderer, ASixteenBitSurfaceIsReadInItsOwnLayout) {
    start("hostwireLogLevel 6566\ncallOnTargetAPI 2\n");
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    const uint64_t list = putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
    targetCall("eglCreateContext", le({{8, 0xC0}}), le({{8, 0x1000}, {8, 0x78}, {8, 0}, {8, list}}));
    targetCall("eglCreateWindowSurface", le({{8, 0x5500}}), le({{8, 0x1000}, {8, 0x78}, {8, kWindow}, {8, 0}}));
    targetCall("eglMakeCurrent", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5500}, {8, 0x5500}, {8, 0xC0}}));
    testing::internal::CaptureStdout();
    frame(1.0f, 0.0f, 0.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    char bits[120], requesting[120];
    snprintf(bits, sizeof bits, "INFO [RECONCILER] Set 16bpp for surface [0x5500] of process [%d]\n", kPid);
    snprintf(requesting, sizeof requesting, "DEBUG [RECONCILER] Requesting %u x %u @ 2 Bpp to be written to ",
             target_.width, target_.height);
    EXPECT_NE(out.find(bits), std::string::npos) << out;
    EXPECT_NE(out.find(requesting), std::string::npos) << out;
    const uint32_t n = target_.width * target_.height;
    Request q;
    q.handle = 0x5500;
    q.drm = fourcc("RG16");
    q.bpp = 16;
    Reply r;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(get(q, &r));
    const std::string asked = testing::internal::GetCapturedStdout();
    *lib_->function<uint32_t*>("hostwire_log_level") = 2;
    EXPECT_EQ(asked.find("Switching"), std::string::npos) << "no conversion: " << asked;
    EXPECT_EQ(pixels(r, n * 2), filled(n, {0x00, 0xF8}));
    release(r.handle);
}

TEST_F(HostRenderer, TheFirstSwapOfASurfaceSetsItsBitsOnce) {
    bringUpOnTarget();
    uint32_t* level = lib_->function<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    *level = 6566;
    char bits[120], requesting[120], stored[120];
    snprintf(bits, sizeof bits, "INFO [RECONCILER] Set 32bpp for surface [0x5500] of process [%d]\n", kPid);
    snprintf(requesting, sizeof requesting, "DEBUG [RECONCILER] Requesting %u x %u @ 4 Bpp to be written to ",
             target_.width, target_.height);
    snprintf(stored, sizeof stored, "] for surface [0x5500] of process [%d]\n", kPid);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        testing::internal::CaptureStdout();
        frame(0.0f, 0.0f, 1.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(bits) != std::string::npos, i == 0) << out;
        EXPECT_NE(out.find("DEBUG [RECONCILER] Calling combiner to recover pixels but not writing them to target : "
                           "TARGET_GPU_REAL\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(requesting), std::string::npos) << out;
        const size_t at = out.find("DEBUG [RECONCILER] Set host pixels [0x");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(stored, at), std::string::npos) << out;
    }
    *level = 2;
}

// While the target runs its calls, a frame buffer of the Olzc layout is compressed from its
// second frame on; a surface destruction forgets which buffers were written, also one the host
// never sees, so the next frame goes plain again.
TEST_F(HostRenderer, DestroyingASurfaceForgetsTheBuffersWrittenBefore) {
    target_.stride = target_.width;
    start("hostwireLogLevel 2\ncallOnTargetAPI 1\n");
    playTargetEgl();
    shim_->answers.windows.clear();
    targetCall("eglGetDisplay", le({{8, 0x1000}}), le({{8, 0}}));
    targetCall("eglInitialize", le({{4, 1}}), le({{8, 0x1000}, {8, 0}, {8, 0}}));
    const uint64_t list = putWords({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
    targetCall("eglCreateContext", le({{8, 0xC0}}), le({{8, 0x1000}, {8, 0x77}, {8, 0}, {8, list}}));
    targetCall("eglCreateWindowSurface", le({{8, 0x5500}}), le({{8, 0x1000}, {8, 0x77}, {8, kWindow}, {8, 0}}));
    targetCall("eglMakeCurrent", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5500}, {8, 0x5500}, {8, 0xC0}}));
    clear(1.0f, 0.0f, 0.2f, 0.6f);
    const Bytes plain = expected({255, 0, 51, 153});
    auto swapOlzc = [&] {
        targetCall("eglSwapBuffers", le({{4, 1}}),
                   le({{8, 0x1000}, {8, 0x5500}, {8, kFrameBuffer}, {4, target_.bytes()}, {8, 0xD00000000ull}, {8, 0},
                       {4, target_.bpp}, {4, target_.height}, {4, target_.width}, {4, target_.stride}}));
        return memory_->get(kFrameBuffer, target_.bytes());
    };
    EXPECT_EQ(swapOlzc(), plain) << "the first frame of a buffer goes plain";
    EXPECT_NE(swapOlzc(), plain) << "the second is compressed";
    targetCall("eglDestroySurface", le({{4, 1}}), le({{8, 0x1000}, {8, 0x5599}}));
    EXPECT_EQ(swapOlzc(), plain) << "after a surface destruction the buffer is new again";
}

// The dma-buf queries are the target's own while it runs its calls: nothing is said of the host.
TEST_F(HostRenderer, DmaBufQueriesOfTheTargetsOwnSayNothingOfTheHost) {
    start("hostwireLogLevel 2\ncallOnTargetAPI 2\n");
    playTargetEgl();
    testing::internal::CaptureStdout();
    targetCall("eglQueryDmaBufFormatsEXT", le({{4, 1}}), le({{8, 0x1000}, {4, 4}, {8, 0}, {8, 0}}));
    targetCall("eglQueryDmaBufModifiersEXT", le({{4, 1}}), le({{8, 0x1000}, {4, 0x34325241}, {4, 4}, {8, 0}, {8, 0}, {8, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("is unsupported in host_only-mode"), std::string::npos) << out;
}

// The worker stays busy until the test lets it go, so the read's bound runs out whatever the
// host's speed; a mark queued behind the late read says when the worker is free again.
std::atomic<bool> g_workerHeld{false}, g_workerFree{false};
void heldWorker(int, uint64_t, const uint8_t*, uint32_t) {
    for (int i = 0; i < 60000 && g_workerHeld.load(); ++i) // the bound only catches a hang
        usleep(1000);
}
void markWorkerFree(int, uint64_t, const uint8_t*, uint32_t) { g_workerFree = true; }

// The model's thread waits a bounded time for a worker that is busy: the request fails, and
// the next one, once the worker is free, is served.
TEST_F(HostRenderer, AFramebufferReadThatDoesNotEndInTimeFailsAndCanBeAskedAgain) {
    bringUpOnTarget();
    frame(1.0f, 0.0f, 0.0f);
    Request q;
    q.label = 4;
    q.tid = kTid;
    q.context = 0xC0;
    q.drm = fourcc("AB24");
    q.width = target_.width;
    q.height = target_.height;
    auto runOnWorker = lib_->function<bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t),
                                               const uint8_t*, uint32_t)>("reconciler_test_support_run_on_worker");
    ASSERT_NE(runOnWorker, nullptr);
    uint8_t none[1] = {};
    g_workerHeld = true;
    g_workerFree = false;
    ASSERT_TRUE(runOnWorker(kPid, kTid, &heldWorker, none, 0));
    Reply r;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(q, &r));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("did not end in time; the model may ask again."), std::string::npos) << out;
    // The late read ends on the worker into its own record; the next request finds the worker free.
    g_workerHeld = false;
    ASSERT_TRUE(runOnWorker(kPid, kTid, &markWorkerFree, none, 0));
    for (int i = 0; i < 60000 && !g_workerFree.load(); ++i) // the bound only catches a hang
        usleep(1000);
    ASSERT_TRUE(g_workerFree.load()) << "the worker never came free";
    ASSERT_TRUE(get(q, &r));
    EXPECT_EQ(pixels(r, target_.width * target_.height * 4), filled(target_.width * target_.height, {255, 0, 0, 255}));
    release(r.handle);
}

TEST_F(HostRenderer, RefusesWhatItCannotServe) {
    bringUpOnTarget();
    frame(1.0f, 1.0f, 1.0f);
    Request q;
    q.handle = 0x5500;
    q.drm = fourcc("AB24");
    Reply r;
    struct Case {
        const char* what;
        Request request;
        bool delivered;
    } cases[] = {
        {"major version 2", [&] { Request x = q; x.major = 2; return x; }(), false},
        {"minor version 1 still delivers", [&] { Request x = q; x.minor = 1; return x; }(), true},
        {"an unknown surface", [&] { Request x = q; x.handle = 0x9999; return x; }(), false},
        {"an unknown origin", [&] { Request x = q; x.label = 2; return x; }(), false},
        {"an unknown format", [&] { Request x = q; x.drm = 0x12345678; return x; }(), false},
    };
    for (Case& c : cases) {
        EXPECT_EQ(get(c.request, &r), c.delivered) << c.what;
        if (c.delivered)
            release(r.handle);
    }
    // A layout no conversion reaches delivers nothing, and says so.
    Request red = q;
    red.drm = fourcc("R8  ");
    red.bpp = 8;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get(red, &r));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("ERROR [RECONCILER] The surface's pixels cannot be converted from format 1908 type 1401 at 32 "
                        "bpp to format 1903 type 1401 at 8 bpp; none are delivered.\n"),
              std::string::npos)
        << said;
    auto fn = lib_->function<bool (*)(const Request*, Reply*)>("hostRenderer_getHostPixels");
    EXPECT_FALSE(fn(nullptr, &r));
    testing::internal::CaptureStdout();
    release(0x1234);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("did not recognize buffer handle"), std::string::npos) << out;
}

} // namespace

#include "reconciler/worker.h"

namespace {

std::atomic<int> g_ran{0};
void slowCall(int, uint64_t, const uint8_t*, uint32_t) {
    usleep(5000);
    g_ran.fetch_add(1);
}

// eglTerminate releases the workers of its process: the calls other threads queued still run.
TEST(WorkerRelease, RunsWhatWasQueuedBeforeItStops) {
    _reconciler_context_worker* w = reconciler_context_worker_create();
    ASSERT_NE(w, nullptr);
    uint8_t m[20] = {};
    for (int i = 0; i < 4; ++i)
        reconciler_context_worker_enqueue(w, &slowCall, 1, 2, m, sizeof m);
    reconciler_context_worker_stop_and_free(w);
    EXPECT_EQ(g_ran.load(), 4);
}

} // namespace

#include "reconciler/extensions.h"

namespace {

TEST(Extensions, TheTargetSeesOnlyListedNamesTheHostCanCarry) {
    using recon::ExtensionKind;
    struct Case {
        const char* what;
        ExtensionKind kind;
        const char* host;
        const char* target;
        const char* shown;
    } cases[] = {
        {"sorted, each followed by a blank", ExtensionKind::Egl, "EGL_KHR_image_pixmap  EGL_KHR_image_base",
         " EGL_KHR_image_pixmap EGL_KHR_image_base ", "EGL_KHR_image_base EGL_KHR_image_pixmap "},
        {"a host-independent one without the host", ExtensionKind::Egl, "", "EGL_KHR_fence_sync", "EGL_KHR_fence_sync "},
        {"a host-bound one without the host", ExtensionKind::Egl, "", "EGL_KHR_create_context", ""},
        {"both have it but it is not listed", ExtensionKind::Egl, "EGL_MESA_query_driver", "EGL_MESA_query_driver", ""},
        {"GL has no host-independent names", ExtensionKind::Gl, "GL_OES_depth24", "GL_OES_depth24 GL_OES_texture_3D",
         "GL_OES_depth24 "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> host, target;
        recon::_split_extension_string(c.host, &host);
        recon::_split_extension_string(c.target, &target);
        _reconciler_extensions record;
        recon::_classify_extensions(c.kind, &record, host, target);
        EXPECT_EQ(record.text, c.shown) << c.what;
        // A flag per entry of the kind's list, set at the position of each name shown.
        const bool egl = c.kind == ExtensionKind::Egl;
        ASSERT_EQ(record.flags.size(), size_t(egl ? recon::kEglExtensionCount : recon::kGlExtensionCount)) << c.what;
        std::vector<std::string> shown;
        recon::_split_extension_string(c.shown, &shown);
        size_t flagged = 0;
        for (size_t i = 0; i < record.flags.size(); ++i) {
            const std::string name = egl ? recon::kEglExtensions[i] : recon::kGlExtensions[i];
            const bool listed = std::find(shown.begin(), shown.end(), name) != shown.end();
            EXPECT_EQ(record.flags[i] != 0, listed) << c.what << ": " << name;
            flagged += record.flags[i] ? 1 : 0;
        }
        EXPECT_EQ(flagged, shown.size()) << c.what;
    }
    // A null text adds no names; blanks alone give none, and names are appended to the list.
    std::vector<std::string> names{"kept"};
    recon::_split_extension_string(nullptr, &names);
    recon::_split_extension_string("   ", &names);
    recon::_split_extension_string(" a  b ", &names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b"}));
    EXPECT_EQ(recon::filterClientExtensions("EGL_KHR_platform_wayland EGL_FOO EGL_EXT_platform_base"),
              "EGL_KHR_platform_wayland EGL_EXT_platform_base ");
}

TEST(Extensions, ANameThatIsNotShownIsNotFoundByIndex) {
    _reconciler_extensions r;
    r.text = "GL_OES_depth24 GL_EXT_made_up ";
    const uint32_t level = hostwire_log_level;
    hostwire_log_level = 2;
    const char* name = "unchanged";
    reconciler_data_model_get_extension_by_index(r, 0, &name);
    EXPECT_STREQ(name, "GL_OES_depth24");
    for (uint32_t index : {1u, 2u}) {
        name = "unchanged";
        testing::internal::CaptureStdout();
        reconciler_data_model_get_extension_by_index(r, index, &name);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(name, "unchanged");
        EXPECT_NE(out.find("ERROR [RECONCILER] GL extension with index [" + std::to_string(index) + "] is not found."),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(reconciler_data_num_of_gl_extension_supported(1, 1, nullptr), 0u);
    hostwire_log_level = level;
}

} // namespace
