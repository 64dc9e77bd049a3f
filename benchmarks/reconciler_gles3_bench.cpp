// GLES 3.x handlers on the host's own llvmpipe, each beside its baseline, in one run:
// glDrawElementsInstancedBaseVertex of 64 K client vertices with client indices through its
// handler's routine against glDrawElements of the same data through the GLES 2.0 one (target reads
// played by the fake dispatch), and a mapping of 1 MiB written by the target and unmapped through
// both stages, decoded from messages with direct target memory on, against two memcpy of 1 MiB;
// glProgramUniform4f through its handler against glUniform4f through the GLES 2.0 one, its host
// call swapped for the host's glProgramUniform4f;
// glDispatchCompute with one recorded 16 MiB shader-storage buffer against none, and
// glDrawArraysIndirect through its handler against the host's own call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "best_time.h"
#include "reconciler_host.h"
#include "reconciler/gl_decode.h"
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
    static Host h = bench::makeReconcilerHost(true, reconciler_gles3_register_handlers);
    return h;
}

// A program reading attribute 0, recorded as the handlers would leave it; in use.
void useProgram(Host& h) {
    const char* vs = "attribute vec4 p; void main() { gl_Position = p; gl_PointSize = 1.0; }";
    const char* fs = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    GLuint program = h.gl->glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        GLuint s = h.gl->glCreateShader(type);
        h.gl->glShaderSource(s, 1, &text, nullptr);
        h.gl->glCompileShader(s);
        h.gl->glAttachShader(program, s);
    }
    h.gl->glBindAttribLocation(program, 0, "p");
    h.gl->glLinkProgram(program);
    h.gl->glUseProgram(program);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    reconciler_data_model_init_program_descriptor_prelink(d, 900, program);
    reconciler_data_model_init_program_descriptor_postlink(kPid, kTid, d, 900);
    d->current_program = 900;
    d->current_host_program = program;
    d->data_shared->programs[900].attributeLocations = {0};
    reconciler_object_manager_unlock_context_data(d);
}

void BM_DrawElementsInstancedBaseVertex64K(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    useProgram(h);
    constexpr int kVertices = 65536;
    std::vector<float> vertices(size_t(kVertices) * 3, 0.25f);
    std::vector<uint32_t> indices(kVertices);
    for (int i = 0; i < kVertices; ++i)
        indices[size_t(i)] = uint32_t(i);
    gles20_shared_vertex_attrib_pointer(VERTEX_ATTRIB_POINTER, "gles20_glVertexAttribPointer", kPid, kTid, 0, 3,
                                        GL_FLOAT, 0, 0, 0x100000, 0);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->nonshared.vertexArrays[0].attributes[0].enabled = true;
    reconciler_object_manager_unlock_context_data(d);
    h.gl->glEnableVertexAttribArray(0);
    reconciler_test_support_enable_fake_targetside_calls(true);
    // The target's indices, then its array, as the shim would deliver them.
    auto deliver = [&] {
        reconciler_test_support_enqueue_fake_targetside_call_result(
            CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, indices.data(), uint32_t(indices.size() * 4),
            nullptr, 0, nullptr, 0, nullptr, 0);
        reconciler_test_support_enqueue_fake_targetside_call_result(
            CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, vertices.data(), uint32_t(vertices.size() * 4),
            nullptr, 0, nullptr, 0, nullptr, 0);
    };
    double instanced = 0, plain = 0;
    for (auto _ : state) {
        // Both sides are almost all the host's own drawing, the same for each: single draws take
        // turns, the best of 50 each, so that a change of load during the runs falls on both.
        std::tie(instanced, plain) = bench::bestNsPair(
            1,
            [&] {
                deliver();
                gles20_shared_draw_element(DRAW_ELEMENTS_INSTANCED_BASE_VERTEX,
                                           "gles32_glDrawElementsInstancedBaseVertex", kPid, kTid, GL_POINTS, 0, 0,
                                           kVertices, GL_UNSIGNED_INT, 0x200000, 1, 0, 0, 0);
                h.gl->glFinish();
            },
            [&] {
                deliver();
                gles20_shared_draw_element(DRAW_ELEMENTS, "gles20_glDrawElements", kPid, kTid, GL_POINTS, 0, 0,
                                           kVertices, GL_UNSIGNED_INT, 0x200000, 0, 0, 0, 0);
                h.gl->glFinish();
            },
            50);
    }
    reconciler_test_support_enable_fake_targetside_calls(false);
    state.counters["instanced_base_vertex_ns"] = instanced;
    state.counters["draw_elements_ns"] = plain;
    state.counters["G3-1_ratio(<=1.2)"] = instanced / plain;
}
BENCHMARK(BM_DrawElementsInstancedBaseVertex64K)->Iterations(1)->Unit(benchmark::kMicrosecond);

// A host program of one stage, recorded under a target name, in use.
GLuint hostProgram(Host& h, GLenum type, const char* text, uint32_t target) {
    GLuint program = h.gl->glCreateShaderProgramv(type, 1, &text);
    h.gl->glUseProgram(program);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    reconciler_data_model_init_program_descriptor_prelink(d, target, program);
    d->current_program = target;
    d->current_host_program = program;
    reconciler_object_manager_unlock_context_data(d);
    return program;
}
void decodeMessage(const std::vector<uint8_t>& m);
std::vector<uint8_t> makeMessage(uint32_t type, const std::vector<std::pair<uint64_t, int>>& fields);

// A dispatch reads each recorded shader-storage buffer back whole: what one recorded 16 MiB buffer
// costs a dispatch against none recorded.
void BM_DispatchWith16MiBStorage(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    const char* cs = "#version 310 es\nlayout(local_size_x = 64) in;\n"
                     "layout(std430, binding = 1) buffer B { uint words[]; };\n"
                     "void main() { words[gl_GlobalInvocationID.x] += 1u; }\n";
    hostProgram(h, GL_COMPUTE_SHADER, cs, 910);
    constexpr uint32_t kStorage = 0x90D2, kBytes = 16u << 20;
    gles20_shared_bindbuffer_handle(BIND_BUFFER_BASE, "gles30_glBindBufferBase", kPid, kTid, kStorage, 1, 41, 0, 0, 0);
    h.gl->glBufferData(kStorage, kBytes, nullptr, GL_DYNAMIC_COPY);
    const auto dispatch = makeMessage(303, {{64, 4}, {1, 4}, {1, 4}});
    auto recorded = [&](bool on) {
        _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
        auto& indexed = d->nonshared.vertexArrays[d->bound_vertex_array].indexedShaderStorage;
        if (on)
            indexed[41] = 1;
        else
            indexed.erase(41);
        d->data_shared->buffers[41].cachedSize = kBytes;
        reconciler_object_manager_unlock_context_data(d);
    };
    // Rounds taken in turn, the best of each side kept: the two differ by less than the noise.
    double one = 1e30, none = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < 4; ++round) {
            recorded(true);
            one = std::min(one, bench::bestNs(20, [&] {
                decodeMessage(dispatch);
                h.gl->glFinish();
            }));
            recorded(false);
            none = std::min(none, bench::bestNs(20, [&] {
                decodeMessage(dispatch);
                h.gl->glFinish();
            }));
        }
    }
    // A dispatch and the first reader after it (a 16-byte glCopyBufferSubData out of the buffer),
    // which finds the copy already read back.
    recorded(true);
    gles20_shared_bindbuffer_handle(BIND_BUFFER, "gles20_glBindBuffer", kPid, kTid, 0x8F37, 0, 43, 0, 0, 0);
    h.gl->glBufferData(0x8F37, 16, nullptr, GL_DYNAMIC_COPY);
    gles20_shared_bindbuffer_handle(BIND_BUFFER, "gles20_glBindBuffer", kPid, kTid, 0x8F36, 0, 41, 0, 0, 0);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->data_shared->buffers[43].cachedSize = 16;
    reconciler_object_manager_unlock_context_data(d);
    const auto copy = makeMessage(260, {{0x8F36, 4}, {0x8F37, 4}, {0, 8}, {0, 8}, {16, 8}});
    const double withReader = bench::bestNs(5, [&] {
        decodeMessage(dispatch);
        decodeMessage(copy);
        h.gl->glFinish();
    });
    h.gl->glUseProgram(0);
    state.counters["dispatch_then_first_reader_ns"] = withReader;
    state.counters["one_recorded_16MiB_ns"] = one;
    state.counters["none_recorded_ns"] = none;
    state.counters["G3-4_ratio(report)"] = one / none;
}
BENCHMARK(BM_DispatchWith16MiBStorage)->Iterations(1)->Unit(benchmark::kMicrosecond);

// glDrawArraysIndirect through its handler, its command checked in the data copy, against the
// host's own call; 64 draws of a full-surface triangle, then the host finishes.
void BM_DrawArraysIndirect(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    const char* vs = "#version 310 es\nvoid main() {\n"
                     "    gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), "
                     "0.0, 1.0);\n}\n";
    const char* fs = "#version 310 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    GLuint program = h.gl->glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        GLuint s = h.gl->glCreateShader(type);
        h.gl->glShaderSource(s, 1, &text, nullptr);
        h.gl->glCompileShader(s);
        h.gl->glAttachShader(program, s);
    }
    h.gl->glLinkProgram(program);
    h.gl->glUseProgram(program);
    GLuint array = 0;
    h.gl->glGenVertexArrays(1, &array);
    h.gl->glBindVertexArray(array);
    constexpr uint32_t kIndirect = 0x8F3F;
    const uint32_t command[4] = {3, 1, 0, 0};
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    reconciler_data_model_init_program_descriptor_prelink(d, 920, program);
    d->current_program = 920;
    d->current_host_program = program;
    auto& va = d->nonshared.vertexArrays[60];
    va.host = array;
    d->bound_vertex_array = 60;
    reconciler_object_manager_unlock_context_data(d);
    gles20_shared_bindbuffer_handle(BIND_BUFFER, "gles20_glBindBuffer", kPid, kTid, kIndirect, 0, 42, 0, 0, 0);
    h.gl->glBufferData(kIndirect, sizeof command, command, GL_STATIC_DRAW);
    d = reconciler_object_manager_lock_context_data(kPid, kTid);
    auto& b = d->data_shared->buffers[42];
    b.cached = true;
    b.cache.assign(reinterpret_cast<const uint8_t*>(command), reinterpret_cast<const uint8_t*>(command) + 16);
    b.cachedSize = 16;
    reconciler_object_manager_unlock_context_data(d);
    const auto draw = makeMessage(305, {{GL_TRIANGLES, 4}, {0, 8}});
    constexpr int kDraws = 64;
    double handler = 0, direct = 0;
    for (auto _ : state) {
        handler = bench::bestNs(10, [&] {
            for (int i = 0; i < kDraws; ++i)
                decodeMessage(draw);
            h.gl->glFinish();
        });
        direct = bench::bestNs(10, [&] {
            for (int i = 0; i < kDraws; ++i)
                h.gl->glDrawArraysIndirect(GL_TRIANGLES, nullptr);
            h.gl->glFinish();
        });
    }
    // The handler's own share, seen with a command of no vertices (no rasterisation).
    const uint32_t empty[4] = {0, 1, 0, 0};
    h.gl->glBufferSubData(kIndirect, 0, sizeof empty, empty);
    d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->data_shared->buffers[42].cache.assign(reinterpret_cast<const uint8_t*>(empty),
                                             reinterpret_cast<const uint8_t*>(empty) + 16);
    reconciler_object_manager_unlock_context_data(d);
    const double emptyHandler = bench::bestNs(10, [&] {
        for (int i = 0; i < kDraws; ++i)
            decodeMessage(draw);
        h.gl->glFinish();
    });
    const double emptyDirect = bench::bestNs(10, [&] {
        for (int i = 0; i < kDraws; ++i)
            h.gl->glDrawArraysIndirect(GL_TRIANGLES, nullptr);
        h.gl->glFinish();
    });
    state.counters["empty_handler_ns_per_draw"] = emptyHandler / kDraws;
    state.counters["empty_host_call_ns_per_draw"] = emptyDirect / kDraws;
    state.counters["handler_ns_per_draw"] = handler / kDraws;
    state.counters["host_call_ns_per_draw"] = direct / kDraws;
    state.counters["G3-5_ratio(<=1.5)"] = handler / direct;
    h.gl->glUseProgram(0);
    h.gl->glBindVertexArray(0);
    d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->bound_vertex_array = 0;
    d->current_program = 0;
    reconciler_object_manager_unlock_context_data(d);
}
BENCHMARK(BM_DrawArraysIndirect)->Iterations(1)->Unit(benchmark::kMicrosecond);

// One decoded message of the type: the header, then the fields.
std::vector<uint8_t> message(uint32_t type, const std::vector<std::pair<uint64_t, int>>& fields) {
    std::vector<uint8_t> m(20, 0);
    for (const auto& [value, width] : fields)
        for (int i = 0; i < width; ++i)
            m.push_back(uint8_t(value >> (8 * i)));
    const uint32_t size = uint32_t(m.size());
    const int32_t pid = kPid;
    memcpy(m.data(), &size, 4);
    memcpy(m.data() + 4, &type, 4);
    memcpy(m.data() + 8, &pid, 4);
    memcpy(m.data() + 12, &kTid, 8);
    return m;
}
void decode(const std::vector<uint8_t>& m) {
    uint32_t type;
    memcpy(&type, m.data() + 4, 4);
    recon::decodeGlCall(*recon::decodeRowForType(int(type)), kPid, kTid, m.data(), uint32_t(m.size()));
}
void decodeMessage(const std::vector<uint8_t>& m) { decode(m); }
std::vector<uint8_t> makeMessage(uint32_t type, const std::vector<std::pair<uint64_t, int>>& fields) {
    return message(type, fields);
}

void BM_MapWriteUnmap1MiB(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    constexpr uint32_t kBytes = 1u << 20;
    const uint32_t kArrayBuffer = 0x8892;
    gles20_shared_bindbuffer_handle(BIND_BUFFER, "gles20_glBindBuffer", kPid, kTid, kArrayBuffer, 0, 40, 0, 0, 0);
    h.gl->glBufferData(kArrayBuffer, kBytes, nullptr, GL_DYNAMIC_DRAW);
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    d->data_shared->buffers[40].cachedSize = kBytes;
    reconciler_object_manager_unlock_context_data(d);
    // What the target wrote into its block, and where the shim put the block.
    std::vector<uint8_t> written(kBytes, 0x5A), host(kBytes), copy(kBytes);
    const uint64_t block = 0x40000000;
    const auto map = message(225, {{kArrayBuffer, 4}, {0, 8}, {kBytes, 8}, {0x3 /* read, write */, 4}});
    const auto stage1 = message(213, {{kArrayBuffer, 4}, {1, 4}});
    const auto stage2 = message(213, {{kArrayBuffer, 4}, {2, 4}});
    reconciler_test_support_enable_fake_targetside_calls(true);
    double handlers = 0, memcpys = 0;
    for (auto _ : state) {
        handlers = bench::bestNs(20, [&] {
            reconciler_test_support_enqueue_fake_targetside_call_result(CALL_ALLOCATE_MEMORY_BLOCK, nullptr, 0, &block,
                                                                        8, nullptr, 0, nullptr, 0, nullptr, 0,
                                                                        nullptr, 0);
            // The host's bytes into the block, and the target's bytes back at the unmap.
            reconciler_test_support_enqueue_fake_targetside_call_result(CALL_WRITE_TO_SHIM_ADDRESS_SPACE,
                                                                        nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                                                        0, nullptr, 0, nullptr, 0);
            reconciler_test_support_enqueue_fake_targetside_call_result(
                CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr, 0, written.data(), kBytes, nullptr, 0,
                nullptr, 0, nullptr, 0);
            decode(map);
            decode(stage1);
            decode(stage2);
        });
        memcpys = bench::bestNs(20, [&] {
            memcpy(host.data(), written.data(), kBytes);
            memcpy(copy.data(), host.data(), kBytes);
            benchmark::DoNotOptimize(copy.data());
        });
    }
    reconciler_test_support_enable_fake_targetside_calls(false);
    d = reconciler_object_manager_lock_context_data(kPid, kTid);
    const auto& b = d->data_shared->buffers[40];
    state.counters["copy_holds_the_target_bytes"] = b.cached && b.cache.size() == kBytes && b.cache[kBytes - 1] == 0x5A;
    reconciler_object_manager_unlock_context_data(d);
    state.counters["map_write_unmap_ns"] = handlers;
    state.counters["two_memcpy_ns"] = memcpys;
    state.counters["G3-2_ratio(report)"] = handlers / memcpys;
}
BENCHMARK(BM_MapWriteUnmap1MiB)->Iterations(1)->Unit(benchmark::kMicrosecond);

// glProgramUniform4f on a program of 256 vec4 uniforms through its handler, against glUniform4f on
// the same program, in use, through the GLES 2.0 handler: the same routine, given the program.
void BM_ProgramUniform4f256(benchmark::State& state) {
    Host& h = host();
    if (!h.ready) {
        state.SkipWithError("no host GLES context");
        return;
    }
    constexpr int kUniforms = 256;
    std::string fs = "precision mediump float;\n";
    std::string sum = "vec4(0.0)";
    for (int i = 0; i < kUniforms; ++i) {
        fs += "uniform vec4 u" + std::to_string(i) + ";\n";
        sum += " + u" + std::to_string(i);
    }
    fs += "void main() { gl_FragColor = " + sum + "; }\n";
    const char* vs = "attribute vec4 p; void main() { gl_Position = p; }";
    GLuint program = h.gl->glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs.c_str()}}) {
        GLuint s = h.gl->glCreateShader(type);
        h.gl->glShaderSource(s, 1, &text, nullptr);
        h.gl->glCompileShader(s);
        h.gl->glAttachShader(program, s);
    }
    h.gl->glLinkProgram(program);
    h.gl->glUseProgram(program);
    constexpr uint32_t kTarget = 1256;
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(kPid, kTid);
    reconciler_data_model_init_program_descriptor_prelink(d, kTarget, program);
    reconciler_data_model_init_program_descriptor_postlink(kPid, kTid, d, kTarget);
    d->current_program = kTarget;
    d->current_host_program = program;
    reconciler_object_manager_unlock_context_data(d);
    const GLint location = h.gl->glGetUniformLocation(program, "u128");
    const float v[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    double named = 0, current = 0, hostNamed = 0, hostCurrent = 0;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            5000, 20,
            [&] {
                gles31_shared_program_uniform_handle(3, "gles31_glProgramUniform4f", kPid, kTid, kTarget, location, 1, 0,
                                                     v, 0);
            },
            [&] { gles20_shared_uniform_handle(3, "gles20_glUniform4f", kPid, kTid, location, 1, 0, v, 0); },
            [&] { h.gl->glProgramUniform4f(program, location, v[0], v[1], v[2], v[3]); },
            [&] { h.gl->glUniform4f(location, v[0], v[1], v[2], v[3]); });
        named = best[0];
        current = best[1];
        hostNamed = best[2];
        hostCurrent = best[3];
    }
    GLfloat got[4] = {};
    h.gl->glGetUniformfv(program, location, got);
    state.counters["value_reached_the_host"] = got[3] == v[3];
    state.counters["program_uniform4f_ns"] = named;
    state.counters["uniform4f_ns"] = current;
    state.counters["host_program_uniform4f_ns"] = hostNamed;
    state.counters["host_uniform4f_ns"] = hostCurrent;
    // A named program is set through the host's glProgramUniform4f, whose own lookup of the program
    // the handler cannot spare: the baseline is the GLES 2.0 handler with its host call swapped for
    // that one.
    state.counters["G3-3_ratio(<=1.1)"] = named / (current - hostCurrent + hostNamed);
    state.counters["ratio_to_uniform4f_handler"] = named / current;
}
BENCHMARK(BM_ProgramUniform4f256)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
