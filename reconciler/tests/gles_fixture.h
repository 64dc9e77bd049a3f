// The fixture of the GLES suites: calls as the target sends them, through the library as hostwire
// loads it, with the harness playing the shim over a fake target memory, on the host's own
// llvmpipe; the oracle is a context of the test's own on the same host.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "reconciler/calls.h"
#include "reconciler/context_data.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "olzc/olzc.h"
#include "reconciler/shim_dispatch.h"
#include "shimharness/harness.h"
#include "vp_testing/host_graphics.h"
#include "working_folder.h"

using namespace shimharness;

namespace {

constexpr int kPid = 77;
constexpr uint64_t kTid = 0x0A0B0C0D01020304ull;
constexpr int kSize = 32;
constexpr uint64_t kPixels = 0x10000000;  // where read-backs land
constexpr uint64_t kData = 0x11000000;    // the target program's own memory
constexpr uint64_t kBlocks = 0x12000000;  // blocks the shim hands out

constexpr uint32_t GL_INVALID_ENUM_ = 0x0500, GL_INVALID_VALUE_ = 0x0501, GL_INVALID_OPERATION_ = 0x0502;

std::function<void()> g_work;
void (*g_leave)(int, uint64_t) = nullptr;
void runWork(int pid, uint64_t tid, const uint8_t*, uint32_t) {
    g_work();
    g_leave(pid, tid);
}

// One argument of a call, little-endian in its width.
struct Arg {
    uint64_t v;
    int w;
};
Arg u8(uint32_t v) { return {v, 1}; }
Arg u32(uint32_t v) { return {v, 4}; }
Arg i32(int32_t v) { return {uint32_t(v), 4}; }
Arg u64(uint64_t v) { return {v, 8}; }
Arg f32(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return {b, 4};
}

Bytes le(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

const char* kVertex = "attribute vec2 pos;\n// the position only\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* kFragment = "precision mediump float;\nuniform vec4 colours[3];\nuniform float dim;\n"
                        "void main() { gl_FragColor = colours[2] * dim; }\n";

struct Egl {
    hostwire_egl_imports* egl = nullptr;
    hostwire_gles_imports* gl = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
    // A pixel buffer of kSize x kSize and a context of the given version, current on this thread.
    bool open(int major, int minor) {
        display = egl->eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint a, b;
        if (display == EGL_NO_DISPLAY || !egl->eglInitialize(display, &a, &b))
            return false;
        egl->eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                               EGL_DEPTH_SIZE, 0, EGL_NONE};
        EGLint n = 0;
        if (!egl->eglChooseConfig(display, want, &config, 1, &n) || n < 1)
            return false;
        const EGLint size[] = {EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_NONE};
        surface = egl->eglCreatePbufferSurface(display, config, size);
        const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_NONE};
        context = egl->eglCreateContext(display, config, EGL_NO_CONTEXT, version);
        return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
               egl->eglMakeCurrent(display, surface, surface, context);
    }
    void close() {
        if (context == EGL_NO_CONTEXT)
            return;
        egl->eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        egl->eglDestroyContext(display, context);
        egl->eglDestroySurface(display, surface);
        context = EGL_NO_CONTEXT;
    }
};

// Runs with the default 3.1 host context (false) and with forceHostContext2 (true).
class Gles2 : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::ofstream(dir_ + "/settings.ini")
            << "hostwireLogLevel 2\n" << (GetParam() ? "forceHostContext2 1\n" : "") << extraSettings();
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        testing::internal::CaptureStdout();
        plugin_ = lib_->enter();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(plugin_, nullptr);
        channel_.reset(new Channel(plugin_->open(), memory_, 0x40000000));
        g_leave = fn<void (*)(int, uint64_t)>("_Z54reconciler_shim_dispatch_leave_message_processing_loopim");
        channel_->send(message(5, kPid, kTid, {}));
        int rc;
        channel_->receive(20, &rc);
        target_.egl = oracle_.egl = fn<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs")();
        target_.gl = oracle_.gl = fn<hostwire_gles_imports* (*)()>("reconciler_imports_get_gles_ptrs")();
        if (!target_.egl || !target_.egl->eglGetDisplay || !target_.gl || !target_.gl->glReadPixels)
            VP_WITHOUT_HOST_GRAPHICS("no host EGL and GLES");
        const int major = GetParam() ? 2 : 3, minor = GetParam() ? 0 : 1;
        bool opened = false;
        onWorker([&] {
            opened = target_.open(major, minor);
            if (!opened)
                return;
            // The target's context: the host's stands for target context 1 on this thread.
            auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
            auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
            auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
                "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
            auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
                "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
            unlock(lock(kPid, kTid));
            // A target library that is not told otherwise tells the host's own limits.
            for (GLenum limit : {GLenum(GL_SCISSOR_BOX), GLenum(GL_VIEWPORT), GLenum(0x8B4D), GLenum(0x8869)}) {
                GLint v[4] = {};
                target_.gl->glGetIntegerv(limit, v);
                hostLimits_[limit] = le(v, limit == GL_SCISSOR_BOX || limit == GL_VIEWPORT ? 16 : 4);
            }
            const GLubyte* extensions = target_.gl->glGetString(GL_EXTENSIONS);
            hostExtensions_ = extensions ? reinterpret_cast<const char*>(extensions) : "";
            target_.gl->glGetError();
            add(kPid, target_.display, target_.context, target_.config, 1, 0, 2, 0, major, minor);
            bind(kPid, 1, kTid, target_.surface, target_.surface, 0);
            // Host names run ahead of the target's, so a mix-up shows.
            GLuint spare[5];
            target_.gl->glGenBuffers(5, spare);
            GLuint program = target_.gl->glCreateProgram();
            (void)program;
        });
        ASSERT_TRUE(opened) << "no host context on the worker";
        ASSERT_TRUE(oracle_.open(major, minor));
    }
    // The target ends its process and the library is torn down, so the next case (in the same
    // process) brings it up afresh with its own settings.
    void TearDown() override {
        if (target_.context != EGL_NO_CONTEXT)
            onWorker([&] { target_.close(); });
        oracle_.close();
        if (channel_)
            channel_->close();
        if (lib_ && lib_->loaded())
            fn<void (*)()>("_Z17reconciler_deinitv")();
    }
    template <typename F>
    F fn(const char* name) {
        F f = lib_->function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    virtual std::string extraSettings() { return ""; }

    // Plays the shim until the call leaves its loop: memory requests are confirmed, blocks handed
    // out, string lengths measured; the last return value is kept.
    void pump() {
        for (int i = 0; i < 4096; ++i) {
            int rc = 0;
            Bytes head = channel_->receive(20, &rc);
            ASSERT_EQ(rc, 20) << "the reconciler stopped talking";
            Header h = parse(head);
            Bytes body = h.bytes > 20 ? channel_->receive(h.bytes - 20) : Bytes();
            switch (h.type) {
            case 439: return;
            case 438: returned_.assign(body.begin() + 1, body.end()); break;
            case 440: {
                uint32_t n;
                uint64_t at;
                memcpy(&n, body.data(), 4);
                memcpy(&at, body.data() + 4, 8);
                reads_.push_back({at, n});
                channel_->send(confirmation(kPid, kTid, 0, {}));
                break;
            }
            case 441: channel_->send(confirmation(kPid, kTid, 0, {})); break;
            case 442: {
                uint32_t n;
                memcpy(&n, body.data(), 4);
                uint64_t at = refuseBlocks_ || n == refuseBlocksOf_ ? 0 : nextBlock_;
                if (at)
                    nextBlock_ += (uint64_t(n) + 15) & ~uint64_t(15);
                channel_->send(confirmation(kPid, kTid, 0, le(&at, 8)));
                break;
            }
            case 443: {
                uint64_t at;
                memcpy(&at, body.data(), 8);
                frees_.push_back(at);
                break;
            }
            case 447: {
                uint64_t at;
                memcpy(&at, body.data(), 8);
                uint32_t n = 0;
                while (memory_.get(at + n, 1)[0] != 0)
                    ++n;
                channel_->send(confirmation(kPid, kTid, 0, le(&n, 4)));
                break;
            }
            case 459: { // the attribute index a program uses, for the shim's context
                uint32_t program, index;
                memcpy(&program, body.data(), 4);
                memcpy(&index, body.data() + 4, 4);
                attributeIndices_.push_back({program, index});
                channel_->send(confirmation(kPid, kTid, 0, {}));
                break;
            }
            case 448: {
                uint32_t width = 8;
                channel_->send(confirmation(kPid, kTid, 0, le(&width, 4)));
                break;
            }
            case 471: { // the process's name, as the shim keeps it in target memory
                const char name[] = "gles2test";
                const uint64_t at = put(Bytes(name, name + sizeof name));
                channel_->send(confirmation(kPid, kTid, 0, le(&at, 8)));
                break;
            }
            default:
                if (library_) {
                    Bytes answer;
                    uint32_t error = 0;
                    if (library_(h.type, body, &answer, &error)) {
                        channel_->send(confirmation(kPid, kTid, error, answer));
                        break;
                    }
                }
                if (h.type == typeOf("glGetString") - 7 && body.size() >= 4 && read32of(body) == GL_EXTENSIONS) {
                    const uint64_t at = putText(hostExtensions_);
                    channel_->send(confirmation(kPid, kTid, 0, le(&at, 8)));
                    break;
                }
                if (h.type == typeOf("glGetIntegerv") - 7 && body.size() >= 12) {
                    uint32_t pname;
                    uint64_t at;
                    memcpy(&pname, body.data(), 4);
                    memcpy(&at, body.data() + 4, 8);
                    auto limit = hostLimits_.find(pname);
                    if (limit != hostLimits_.end()) {
                        memory_.put(at, limit->second);
                        channel_->send(confirmation(kPid, kTid, 0, {}));
                        break;
                    }
                }
                // Answered empty, so the reconciler goes on to its leave rather than wait.
                ADD_FAILURE() << "unexpected request " << h.type;
                channel_->send(confirmation(kPid, kTid, 0, {}));
                break;
            }
        }
        ADD_FAILURE() << "no leave arrived";
    }
    void onWorker(std::function<void()> work) {
        g_work = std::move(work);
        auto run = fn<bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t), const uint8_t*,
                               uint32_t)>("reconciler_test_support_run_on_worker");
        Bytes carrier = message(8, kPid, kTid, {});
        ASSERT_TRUE(run(kPid, kTid, &runWork, carrier.data(), uint32_t(carrier.size())));
        pump();
    }
    // Sends one call; `trailer` follows the fields.
    void call(const char* name, std::initializer_list<Arg> args, const Bytes& trailer = {}) {
        Bytes p;
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        p.insert(p.end(), trailer.begin(), trailer.end());
        const uint32_t type = typeOf(name);
        ASSERT_NE(type, 0u) << name;
        returned_.clear();
        ASSERT_EQ(channel_->send(message(type, kPid, tid_, p)), int(p.size() + 20)) << name;
        pump();
    }
    // A call whose fields a table holds; `trailer` follows the fields.
    void callFields(const char* name, const std::vector<Arg>& args, const Bytes& trailer = {}) {
        Bytes fields;
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                fields.push_back(uint8_t(a.v >> (8 * i)));
        fields.insert(fields.end(), trailer.begin(), trailer.end());
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, fields)), int(fields.size() + 20)) << name;
        pump();
    }
    // What such a call prints; its answer, if any, is kept.
    std::string printedBy(const char* name, const std::vector<Arg>& args, const Bytes& trailer = {}) {
        returned_.clear();
        testing::internal::CaptureStdout();
        callFields(name, args, trailer);
        return testing::internal::GetCapturedStdout();
    }
    uint32_t result32() {
        uint32_t v = 0;
        EXPECT_EQ(returned_.size(), 4u);
        if (returned_.size() == 4)
            memcpy(&v, returned_.data(), 4);
        return v;
    }
    // The pending GL error of the target's context, read and cleared.
    uint32_t error() {
        uint32_t e = 0;
        auto get = fn<bool (*)(int, uint64_t, uint32_t*)>("_Z40reconciler_object_manager_get_gles_errorimPj");
        onWorker([&] { get(kPid, kTid, &e); });
        return e;
    }
    uint64_t put(const Bytes& bytes) {
        uint64_t at = nextData_;
        memory_.put(at, bytes);
        nextData_ += (bytes.size() + 15) & ~size_t(15);
        return at;
    }
    uint64_t putText(const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return put(b);
    }
    static uint32_t read32of(const Bytes& b) {
        uint32_t v = 0;
        memcpy(&v, b.data(), 4);
        return v;
    }
    uint32_t read32(uint64_t at) {
        Bytes b = memory_.get(at, 4);
        uint32_t v;
        memcpy(&v, b.data(), 4);
        return v;
    }
    Bytes nameBytes(const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }

    uint32_t shader(uint32_t type, const char* text) {
        call("glCreateShader", {u32(type)});
        const uint32_t s = result32();
        const uint64_t str = putText(text);
        const uint64_t pointers = put(le(&str, 8));
        call("glShaderSource", {u32(s), i32(1), u64(pointers), u64(0)});
        call("glCompileShader", {u32(s)});
        return s;
    }
    // The scene's program through the handlers; its target name.
    uint32_t program() {
        const uint32_t vs = shader(0x8B31, kVertex), fs = shader(0x8B30, kFragment);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        const uint64_t pos = putText("pos");
        call("glBindAttribLocation", {u32(p), u32(0), u64(pos)}, nameBytes("pos"));
        call("glLinkProgram", {u32(p)});
        call("glUseProgram", {u32(p)});
        return p;
    }
    // Sets colours[2] through the location of that element and dim to 1.
    void colour(uint32_t program, const float rgba[4]) {
        const uint64_t name = putText("colours[2]");
        call("glGetUniformLocation", {u32(program), u64(name)}, nameBytes("colours[2]"));
        const int32_t at = int32_t(result32());
        call("glUniform4f", {i32(at), f32(rgba[0]), f32(rgba[1]), f32(rgba[2]), f32(rgba[3])});
        const uint64_t dimName = putText("dim");
        call("glGetUniformLocation", {u32(program), u64(dimName)}, nameBytes("dim"));
        const int32_t dim = int32_t(result32());
        const float one = 1.0f;
        call("glUniform1fv", {i32(dim), i32(1), u64(put(le(&one, 4)))}, le(&one, 4));
    }
    void clear(Egl& e) {
        e.gl->glViewport(0, 0, kSize, kSize);
        e.gl->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        e.gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    Bytes readBack() {
        call("glReadPixels", {i32(0), i32(0), i32(kSize), i32(kSize), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
        return memory_.get(kPixels, kSize * kSize * 4);
    }

    // The oracle's program: the same sources, compiled on the test's own context.
    GLuint oracleProgram() {
        hostwire_gles_imports* g = oracle_.gl;
        auto make = [&](GLenum type, const char* text) {
            GLuint s = g->glCreateShader(type);
            g->glShaderSource(s, 1, &text, nullptr);
            g->glCompileShader(s);
            return s;
        };
        GLuint p = g->glCreateProgram();
        g->glAttachShader(p, make(0x8B31, kVertex));
        g->glAttachShader(p, make(0x8B30, kFragment));
        g->glBindAttribLocation(p, 0, "pos");
        g->glLinkProgram(p);
        g->glUseProgram(p);
        return p;
    }
    void oracleColour(GLuint p, const float rgba[4]) {
        oracle_.gl->glUniform4fv(oracle_.gl->glGetUniformLocation(p, "colours[2]"), 1, rgba);
        oracle_.gl->glUniform1f(oracle_.gl->glGetUniformLocation(p, "dim"), 1.0f);
    }
    Bytes oracleRead() {
        Bytes out(kSize * kSize * 4);
        oracle_.gl->glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    WorkingFolder work_;
    std::string dir_;
    std::unique_ptr<Library> lib_;
    scPluginInterface* plugin_ = nullptr;
    FakeMemory memory_{8};
    std::unique_ptr<Channel> channel_;
    Bytes returned_;
    uint64_t nextData_ = kData, nextBlock_ = kBlocks;
    bool refuseBlocks_ = false; // the shim has no room for a block
    uint32_t refuseBlocksOf_ = 0; // nor for one of this size
    uint64_t tid_ = kTid;
    Egl target_, oracle_;
    // The target's own library: answers a forwarded call (true) with its result and error.
    std::function<bool(uint32_t, const Bytes&, Bytes*, uint32_t*)> library_;
    // The limits the target's library tells when a test's library does not answer them itself.
    std::map<uint32_t, Bytes> hostLimits_;
    // The GL extensions the target's library tells when a test's library does not answer them.
    std::string hostExtensions_;
    // The target-memory reads the reconciler asked for: address and length.
    std::vector<std::pair<uint64_t, uint32_t>> reads_;
    // The blocks the reconciler gave back, in order.
    std::vector<uint64_t> frees_;
    // Program and attribute index of each request 459, in order.
    std::vector<std::pair<uint32_t, uint32_t>> attributeIndices_;
};

} // namespace
