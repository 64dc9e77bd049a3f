// GLES 2.0 handlers on the host's own llvmpipe, each beside the host call it replays, in one run:
// glUniform4f on programs of 4 and of 256 uniforms, glDrawArrays of 64 K vertices from a
// client-side array (its target read played by the fake dispatch, one copy per draw) against the
// same draw from a buffer object, glGenBuffers(1000) with its deletion, glTexImage2D of a
// 1024 x 1024 RGBA image from target memory against the host call from a host block, and the
// refresh of a 1280 x 720 native buffer's service texture (what glEGLImageTargetTexture2DOES does
// besides its context switch and image call) with the pixel cache off and on, against
// glTexSubImage2D of the same pixels.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "best_time.h"
#include "reconciler_host.h"
#include "reconciler/egl_images.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

constexpr int kPid = bench::kReconcilerPid;
constexpr uint64_t kTid = bench::kReconcilerTid;

using Host = bench::ReconcilerHost;

Host& host() {
    static Host h = bench::makeReconcilerHost(false);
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
    d->data_shared->programs[d->current_program].attributeLocations = {0};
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
        // The two sides take turns in short runs, so that both meet the same load.
        const auto best = bench::bestNsTurns(
            5, 100,
            [&] {
                gles20_shared_gen_handle(GEN_BUFFER, "gles20_glGenBuffers", kPid, kTid, 1000, 0x1000, nullptr, 0);
                _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
                uint32_t i = 0;
                for (const auto& b : d->data_shared->buffers)
                    if (i < 1000)
                        names[i++] = b.first;
                reconciler_object_manager_unlock_context_data(d);
                gles20_shared_delete_handle(GEN_BUFFER, "gles20_glDeleteBuffers", kPid, kTid, int32_t(i), 0x1000,
                                            names.data(), 0);
            },
            [&] {
                h.gl->glGenBuffers(1000, names.data());
                h.gl->glDeleteBuffers(1000, names.data());
            });
        handler = best[0];
        direct = best[1];
    }
    state.counters["handler_ns"] = handler;
    state.counters["host_ns"] = direct;
    state.counters["gen_delete_vs_host(<=2)"] = handler / direct;
}
BENCHMARK(BM_GenBuffers1000)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_TexImage2D1024(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    constexpr int kSide = 1024;
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4, 0x5A);
    GLuint texture = 0;
    h.gl->glGenTextures(1, &texture);
    h.gl->glBindTexture(GL_TEXTURE_2D, texture);
    _shared_tex_handler_input in;
    in.target = GL_TEXTURE_2D;
    in.internalformat = GL_RGBA;
    in.width = kSide;
    in.height = kSide;
    in.depth = 1;
    in.format = GL_RGBA;
    in.type = GL_UNSIGNED_BYTE;
    in.pixels = 0x200000;
    reconciler_test_support_enable_fake_targetside_calls(true);
    reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE);
    double handler = 0, direct = 0;
    uint32_t calls = 0;
    for (auto _ : state) {
        handler = bench::bestNs(10, [&] {
            // The target's image, as the shim would deliver it.
            reconciler_test_support_enqueue_fake_targetside_call_result(
                CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, pixels.data(), uint32_t(pixels.size()),
                nullptr, 0, nullptr, 0, nullptr, 0);
            gles20_shared_tex_handle(TEX_IMAGE_2D, "gles20_glTexImage2D", kPid, kTid, in, 0);
            h.gl->glFinish();
            ++calls;
        });
        direct = bench::bestNs(10, [&] {
            h.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            h.gl->glFinish();
        });
    }
    const uint32_t reads =
        reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE);
    reconciler_test_support_enable_fake_targetside_calls(false);
    h.gl->glDeleteTextures(1, &texture);
    state.counters["handler_ns"] = handler;
    state.counters["host_ns"] = direct;
    state.counters["teximage_vs_host(report)"] = handler / direct;
    state.counters["target_reads_per_call"] = calls ? double(reads) / calls : 0;
}
BENCHMARK(BM_TexImage2D1024)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_NativeBufferRefresh720p(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    constexpr int kWidth = 1280, kHeight = 720;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0x3C);
    GLuint texture = 0;
    h.gl->glGenTextures(1, &texture);
    h.gl->glBindTexture(GL_TEXTURE_2D, texture);
    h.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // An image of a native buffer whose service texture is that texture.
    constexpr uint64_t kImage = 0x77;
    winsys_buffer_object_descriptor buffer{};
    buffer.image_target = 0x3140;
    buffer.format = GL_RGBA;
    buffer.type = GL_UNSIGNED_BYTE;
    buffer.width = kWidth;
    buffer.height = kHeight;
    buffer.stride = kWidth * 4;
    buffer.bpp = 32;
    buffer.target_data_address = 0x400000;
    reconciler_object_manager_add_egl_image(kPid, nullptr, kImage);
    reconciler_object_manager_set_egl_image_target(kPid, kImage, 0x3140);
    reconciler_object_manager_set_egl_image_service_texture(kPid, kImage, texture);
    reconciler_object_manager_set_egl_image_native_window_buffer_parameters(kPid, kImage, 0xB0F, buffer);
    auto cache = [](bool on) {
        recon::Settings copy = *recon::settings();
        copy.reconciler_only_settings.cacheNativeBuffer = on;
        recon::publishSettings(std::make_shared<const recon::Settings>(std::move(copy)));
    };
    reconciler_test_support_enable_fake_targetside_calls(true);
    // One answer of the shim stays queued: a cached run leaves it for the next read.
    bool queued = false;
    uint32_t reads = reconciler_test_support_get_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE);
    auto refresh = [&] {
        if (!queued)
            reconciler_test_support_enqueue_fake_targetside_call_result(
                CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, pixels.data(), uint32_t(pixels.size()),
                nullptr, 0, nullptr, 0, nullptr, 0);
        queued = true;
        recon::refreshServiceTexture(kPid, kTid, nullptr, kImage, nullptr);
        const uint32_t now = reconciler_test_support_get_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE);
        if (now != reads)
            queued = false;
        reads = now;
        h.gl->glFinish();
    };
    double off = 0, on = 0, direct = 0;
    for (auto _ : state) {
        cache(false);
        off = bench::bestNs(10, refresh);
        cache(true);
        on = bench::bestNs(10, refresh);
        cache(false);
        direct = bench::bestNs(10, [&] {
            h.gl->glBindTexture(GL_TEXTURE_2D, texture);
            h.gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            h.gl->glFinish();
        });
    }
    reconciler_test_support_enable_fake_targetside_calls(false);
    reconciler_object_manager_forget_egl_images(kPid);
    h.gl->glDeleteTextures(1, &texture);
    state.counters["cache_off_ns"] = off;
    state.counters["cache_on_ns"] = on;
    state.counters["subimage_ns"] = direct;
    state.counters["cache_off_vs_subimage(report)"] = off / direct;
    state.counters["cache_on_vs_subimage(report)"] = on / direct;
}
BENCHMARK(BM_NativeBufferRefresh720p)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
