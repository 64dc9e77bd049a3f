// GLES 2.0 handlers on the host's own llvmpipe, each beside the host call it replays, in one run:
// glUniform4f on programs of 4 and of 256 uniforms, glDrawArrays of 64 K vertices from a
// client-side array (its target read played by the fake dispatch, one copy per draw) against the
// same draw from a buffer object, and glGenBuffers(1000) with its deletion.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "best_time.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/test_support.h"

namespace {

constexpr int kPid = 5;
constexpr uint64_t kTid = 6;

struct Host {
    hostwire_egl_imports* egl = nullptr;
    hostwire_gles_imports* gl = nullptr;
    bool ready = false;
};

// One host context of 64 x 64 pixels, current on the benchmark's thread and known to the object
// manager as the thread's target context 1.
Host& host() {
    static Host h = [] {
        Host made;
        hostwire_log_level = 0;
        reconciler_imports_init();
        made.egl = reconciler_imports_get_egl_ptrs();
        made.gl = reconciler_imports_get_gles_ptrs();
        if (!made.egl || !made.egl->eglGetDisplay || !made.gl || !made.gl->glDrawArrays)
            return made;
        EGLDisplay d = made.egl->eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint a, b;
        if (d == EGL_NO_DISPLAY || !made.egl->eglInitialize(d, &a, &b))
            return made;
        made.egl->eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE, 8, EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        if (!made.egl->eglChooseConfig(d, want, &config, 1, &n) || n < 1)
            return made;
        const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
        EGLSurface s = made.egl->eglCreatePbufferSurface(d, config, size);
        const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
        EGLContext c = made.egl->eglCreateContext(d, config, EGL_NO_CONTEXT, version);
        if (!made.egl->eglMakeCurrent(d, s, s, c))
            return made;
        reconciler_object_manager_init(true);
        reconciler_object_manager_add_context(kPid, d, c, config, 1, 0, 2, 0, 3, 1);
        reconciler_object_manager_bind_context_to_thread(kPid, 1, kTid, s, s, 0);
        reconciler_gles2_register_handlers();
        made.ready = true;
        return made;
    }();
    return h;
}

// A program of `uniforms` vec4 uniforms, made through the handlers and in use; its target name.
uint32_t programOf(int uniforms, GLint* hostLocation, GLuint* hostProgram) {
    Host& h = host();
    std::string fs = "precision mediump float;\n";
    std::string sum = "vec4(0.0)";
    for (int i = 0; i < uniforms; ++i) {
        fs += "uniform vec4 u" + std::to_string(i) + ";\n";
        sum += " + u" + std::to_string(i);
    }
    fs += "void main() { gl_FragColor = " + sum + "; }\n";
    const char* vs = "attribute vec4 p; void main() { gl_Position = p; }";
    GLuint program = h.gl->glCreateProgram();
    auto make = [&](GLenum type, const char* text) {
        GLuint s = h.gl->glCreateShader(type);
        h.gl->glShaderSource(s, 1, &text, nullptr);
        h.gl->glCompileShader(s);
        h.gl->glAttachShader(program, s);
    };
    make(GL_VERTEX_SHADER, vs);
    make(GL_FRAGMENT_SHADER, fs.c_str());
    h.gl->glLinkProgram(program);
    h.gl->glUseProgram(program);
    // The records the handlers keep for it, as glCreateProgram, glLinkProgram and glUseProgram
    // leave them with the target's library absent.
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    const uint32_t target = 1000 + uint32_t(uniforms);
    reconciler_data_model_init_program_descriptor_prelink(d, target, program);
    reconciler_data_model_init_program_descriptor_postlink(kPid, kTid, d, target);
    d->current_program = target;
    d->current_host_program = program;
    reconciler_object_manager_unlock_context_data(d);
    *hostLocation = h.gl->glGetUniformLocation(program, ("u" + std::to_string(uniforms / 2)).c_str());
    *hostProgram = program;
    return target;
}

void BM_Uniform4f(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    const int uniforms = int(state.range(0));
    GLint location = -1;
    GLuint program = 0;
    programOf(uniforms, &location, &program);
    const float v[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    double handler = 0, direct = 0;
    for (auto _ : state) {
        handler = bench::bestNs(20000, [&] {
            gles20_shared_uniform_handle(3, "gles20_glUniform4f", kPid, kTid, location, 1, 0, v, 0);
        });
        direct = bench::bestNs(20000, [&] { h.gl->glUniform4f(location, v[0], v[1], v[2], v[3]); });
    }
    state.counters["handler_ns"] = handler;
    state.counters["host_ns"] = direct;
    state.counters["handler_vs_host"] = handler / direct;
}
BENCHMARK(BM_Uniform4f)->Arg(4)->Arg(256)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_DrawArrays64K(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    const bool client = state.range(0) != 0;
    GLint location;
    GLuint program;
    programOf(1, &location, &program);
    constexpr int kVertices = 65536;
    std::vector<float> vertices(size_t(kVertices) * 3, 0.25f);
    GLuint buffer = 0;
    h.gl->glGenBuffers(1, &buffer);
    h.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    h.gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    h.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->shared->programs[d->current_program].attributeLocations = {0};
    reconciler_object_manager_unlock_context_data(d);
    gles20_shared_vertex_attrib_pointer(0, "gles20_glVertexAttribPointer", kPid, kTid, 0, 3, GL_FLOAT, 0, 0, 0x100000,
                                        0);
    d = reconciler_object_manager_lock_context_data(kPid, kTid);
    auto& a = d->nonshared.vertexArrays[0].attributes[0];
    a.enabled = true;
    reconciler_object_manager_unlock_context_data(d);
    h.gl->glEnableVertexAttribArray(0);
    reconciler_test_support_enable_fake_targetside_calls(true);
    double ns = 0;
    for (auto _ : state) {
        ns = bench::bestNs(20, [&] {
            if (client) {
                // The target's array, as the shim would deliver it.
                reconciler_test_support_enqueue_fake_targetside_call_result(
                    CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, vertices.data(),
                    uint32_t(vertices.size() * 4), nullptr, 0, nullptr, 0, nullptr, 0);
                gles20_shared_draw_array(0, "gles20_glDrawArrays", kPid, kTid, GL_POINTS, 0, kVertices, 0, 0, 0);
            } else {
                h.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
                h.gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
                h.gl->glDrawArrays(GL_POINTS, 0, kVertices);
            }
            h.gl->glFinish();
        });
    }
    reconciler_test_support_enable_fake_targetside_calls(false);
    state.counters[client ? "client_array_ns" : "buffer_object_ns"] = ns;
}
BENCHMARK(BM_DrawArrays64K)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_GenBuffers1000(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    std::vector<uint32_t> names(1000);
    double handler = 0, direct = 0;
    for (auto _ : state) {
        handler = bench::bestNs(50, [&] {
            gles20_shared_gen_handle(GEN_BUFFER, "gles20_glGenBuffers", kPid, kTid, 1000, 0x1000, nullptr, 0);
            _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
            uint32_t i = 0;
            for (const auto& b : d->shared->buffers)
                if (i < 1000)
                    names[i++] = b.first;
            reconciler_object_manager_unlock_context_data(d);
            gles20_shared_delete_handle(GEN_BUFFER, "gles20_glDeleteBuffers", kPid, kTid, int32_t(i), 0x1000,
                                        names.data(), 0);
        });
        direct = bench::bestNs(50, [&] {
            h.gl->glGenBuffers(1000, names.data());
            h.gl->glDeleteBuffers(1000, names.data());
        });
    }
    state.counters["handler_ns"] = handler;
    state.counters["host_ns"] = direct;
    state.counters["gen_delete_vs_host(<=2)"] = handler / direct;
}
BENCHMARK(BM_GenBuffers1000)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
