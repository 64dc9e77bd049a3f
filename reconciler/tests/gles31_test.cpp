// Separable programs in pipelines, compute dispatch with indirect draws, and debug output, as the
// target sends the calls, through the library as hostwire loads it, on the host's llvmpipe; scenes
// are compared with the same calls made in the test's own context.
#include "gles_fixture.h"

namespace {

constexpr uint32_t GL_VERTEX_SHADER_ = 0x8B31, GL_FRAGMENT_SHADER_ = 0x8B30, GL_COMPUTE_SHADER_ = 0x91B9,
                   GL_GEOMETRY_SHADER_ = 0x8DD9, GL_ACTIVE_PROGRAM_ = 0x8259, GL_VALIDATE_STATUS_ = 0x8B83,
                   GL_PROGRAM_PIPELINE_BINDING_ = 0x825A;
constexpr uint32_t GL_SHADER_STORAGE_BUFFER_ = 0x90D2, GL_SHADER_STORAGE_BUFFER_BINDING_ = 0x90D3,
                   GL_SHADER_STORAGE_BUFFER_SIZE_ = 0x90D5, GL_DRAW_INDIRECT_BUFFER_ = 0x8F3F,
                   GL_COPY_READ_ = 0x8F36, GL_COPY_WRITE_ = 0x8F37, GL_DYNAMIC_COPY_ = 0x88EA;

// A full-screen triangle from the vertex index alone; a fragment program of one colour.
const char* kScreenVertex = "#version 310 es\n"
                            "void main() {\n"
                            "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
                            "    gl_Position = vec4(p, 0.0, 1.0);\n"
                            "}\n";
// Carried in two strings: the second begins with a line the host compiler would refuse.
const char* kColourHead = "#version 310 es\n// one colour\n";
const char* kColourBody = "#include \"colours.h\"\nprecision mediump float;\nout vec4 o;\n"
                          "void main() { o = vec4(1.0, 0.5, 0.0, 1.0); }\n";
const char* kColour = "#version 310 es\nprecision mediump float;\nout vec4 o;\n"
                      "void main() { o = vec4(1.0, 0.5, 0.0, 1.0); }\n";
const char* kGeometry = "#version 320 es\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                        "in gl_PerVertex { vec4 gl_Position; } gl_in[];\nout gl_PerVertex { vec4 gl_Position; };\n"
                        "void main() {\n"
                        "    for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
                        "    EndPrimitive();\n"
                        "}\n";
// Writes a draw command (3 vertices, 1 instance) after three words of its own, and indices 0 1 2.
const char* kCommand = "#version 310 es\nlayout(local_size_x = 1) in;\n"
                       "layout(std430, binding = 1) buffer Command { uint words[]; };\n"
                       "void main() {\n"
                       "    words[0] = 0xC0FFEEu; words[1] = 3u; words[2] = 0u;\n"
                       "    words[3] = 3u; words[4] = 1u; words[5] = 0u; words[6] = 0u; words[7] = 0u;\n"
                       "}\n";

class Gles31 : public Gles2 {
protected:
    // Strings carried one after another, each with its NUL.
    static Bytes strings(std::initializer_list<const char*> texts) {
        Bytes b;
        for (const char* t : texts) {
            b.insert(b.end(), t, t + strlen(t));
            b.push_back(0);
        }
        return b;
    }
    uint32_t separable(uint32_t type, std::initializer_list<const char*> texts) {
        call("glCreateShaderProgramv", {u32(type), i32(int32_t(texts.size())), u64(put(Bytes(16, 0)))},
             strings(texts));
        return result32();
    }
    uint32_t gen(const char* what) {
        const uint64_t out = put(Bytes(4, 0));
        call(what, {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    }
    int32_t pipelineiv(uint32_t pipeline, uint32_t pname) {
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetProgramPipelineiv", {u32(pipeline), u32(pname), u64(out)});
        return int32_t(read32(out));
    }
    int32_t integer(uint32_t pname) {
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetIntegerv", {u32(pname), u64(out)});
        return int32_t(read32(out));
    }
    // The oracle's separable program, made as GL defines glCreateShaderProgramv.
    GLuint oracleSeparable(GLenum type, const char* text) {
        return oracle_.gl->glCreateShaderProgramv(type, 1, &text);
    }
    // What the reconciler keeps of a target buffer: its data copy and its host name.
    struct Record {
        Bytes copy;
        uint32_t host = 0;
        bool stale = false;
    };
    Record record(uint32_t buffer) {
        Record r;
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            auto it = d->shared->buffers.find(buffer);
            if (it != d->shared->buffers.end()) {
                if (it->second.cached)
                    r.copy = it->second.cache;
                r.host = it->second.host;
                r.stale = it->second.stale;
            }
            unlock(d);
        });
        return r;
    }
    uint32_t hostCalls(uint32_t id) {
        return fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter")(id);
    }
    // A buffer of `bytes` bytes at `target`, with the target's data or none.
    uint32_t buffer(uint32_t target, uint64_t bytes, const Bytes* data) {
        const uint32_t b = gen("glGenBuffers");
        call("glBindBuffer", {u32(target), u32(b)});
        call("glBufferData", {u32(target), u64(bytes), u64(data ? put(*data) : 0), u32(GL_DYNAMIC_COPY_)});
        return b;
    }
};

TEST_P(Gles31, SeparableProgramsInAPipelineDrawAndAnswerInTargetNames) {
    const uint32_t vp = separable(GL_VERTEX_SHADER_, {kScreenVertex});
    const uint32_t fp = separable(GL_FRAGMENT_SHADER_, {kColourHead, kColourBody});
    const uint32_t gp = separable(GL_GEOMETRY_SHADER_, {kGeometry});
    ASSERT_EQ(error(), 0u);
    ASSERT_NE(vp, 0u);
    ASSERT_NE(fp, 0u);
    const uint32_t pipeline = gen("glGenProgramPipelines");
    call("glUseProgramStages", {u32(pipeline), u32(0x1), u32(vp)});
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(fp)});
    call("glBindProgramPipeline", {u32(pipeline)});
    ASSERT_EQ(error(), 0u);
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();

    hostwire_gles_imports* g = oracle_.gl;
    GLuint op;
    g->glGenProgramPipelines(1, &op);
    g->glUseProgramStages(op, 0x1, oracleSeparable(GL_VERTEX_SHADER_, kScreenVertex));
    g->glUseProgramStages(op, 0x2, oracleSeparable(GL_FRAGMENT_SHADER_, kColour));
    g->glBindProgramPipeline(op);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(got, oracleRead());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({255, 128, 0, 255})) << "the whole surface is covered";

    // Every stage query answers the target's names, the geometry stage too; the host's numbering
    // runs ahead of the target's.
    call("glUseProgramStages", {u32(pipeline), u32(0x4), u32(gp)});
    call("glActiveShaderProgram", {u32(pipeline), u32(fp)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(pipelineiv(pipeline, GL_VERTEX_SHADER_), int32_t(vp));
    EXPECT_EQ(pipelineiv(pipeline, GL_FRAGMENT_SHADER_), int32_t(fp));
    EXPECT_EQ(pipelineiv(pipeline, GL_GEOMETRY_SHADER_), int32_t(gp));
    EXPECT_EQ(pipelineiv(pipeline, GL_ACTIVE_PROGRAM_), int32_t(fp));
    EXPECT_EQ(pipelineiv(pipeline, GL_COMPUTE_SHADER_), 0);
    EXPECT_EQ(integer(GL_PROGRAM_PIPELINE_BINDING_), int32_t(pipeline));
    call("glValidateProgramPipeline", {u32(pipeline)});
    EXPECT_EQ(pipelineiv(pipeline, GL_VALIDATE_STATUS_), 1);
    const uint64_t length = put(Bytes(4, 0xEE)), text = put(Bytes(8, 0xEE));
    call("glGetProgramPipelineInfoLog", {u32(pipeline), i32(8), u64(length), u64(text)});
    const uint32_t written = read32(length);
    EXPECT_LT(written, 8u);
    EXPECT_EQ(memory_.get(text + written, 1)[0], 0) << "the log ends where the host's ends";
    call("glIsProgramPipeline", {u32(pipeline)});
    EXPECT_EQ(returned_, Bytes({1}));
    call("glIsProgramPipeline", {u32(pipeline + 40)});
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u);

    // Stage bits 0x3 with program 0 clear the vertex and fragment stages only.
    call("glUseProgramStages", {u32(pipeline), u32(0x3), u32(0)});
    EXPECT_EQ(pipelineiv(pipeline, GL_VERTEX_SHADER_), 0);
    EXPECT_EQ(pipelineiv(pipeline, GL_GEOMETRY_SHADER_), int32_t(gp));

    const uint32_t unlinked = separable(GL_FRAGMENT_SHADER_, {"#version 310 es\nvoid main() { undefined(); }\n"});
    EXPECT_NE(unlinked, 0u) << "a program that did not compile is still a program";
    EXPECT_EQ(error(), 0u);
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } refused[] = {
        {"an unknown pipeline", "glBindProgramPipeline", {u32(pipeline + 40)}, GL_INVALID_OPERATION_},
        {"validating pipeline 0", "glValidateProgramPipeline", {u32(0)}, GL_INVALID_OPERATION_},
        {"an unknown active program", "glActiveShaderProgram", {u32(pipeline), u32(999)}, GL_INVALID_VALUE_},
        {"stages of an unknown program", "glUseProgramStages", {u32(pipeline), u32(1), u32(999)},
         GL_INVALID_OPERATION_},
        {"stages of an unlinked program", "glUseProgramStages", {u32(pipeline), u32(2), u32(unlinked)},
         GL_INVALID_OPERATION_},
        {"a negative log size", "glGetProgramPipelineInfoLog", {u32(pipeline), i32(-1), u64(0), u64(0)},
         GL_INVALID_VALUE_},
        {"a negative string count", "glCreateShaderProgramv", {u32(GL_VERTEX_SHADER_), i32(-1), u64(0)},
         GL_INVALID_VALUE_},
    };
    for (const auto& r : refused) {
        Bytes p;
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        EXPECT_EQ(error(), r.error) << r.what;
    }

    // Deleting the bound pipeline unbinds it.
    call("glDeleteProgramPipelines", {i32(1), u64(put(le(&pipeline, 4)))}, le(&pipeline, 4));
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(integer(GL_PROGRAM_PIPELINE_BINDING_), 0);
    call("glBindProgramPipeline", {u32(pipeline)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the deleted pipeline is gone from the record";
}

TEST_P(Gles31, ComputeWritesReachTheDataCopiesAndDriveIndirectDraws) {
    const uint32_t cp = separable(GL_COMPUTE_SHADER_, {kCommand});
    ASSERT_EQ(error(), 0u);
    // The command buffer: 64 bytes the target never wrote, the shaders' 32 through a range.
    const uint32_t command = buffer(GL_SHADER_STORAGE_BUFFER_, 64, nullptr);
    const uint32_t other = buffer(GL_SHADER_STORAGE_BUFFER_, 16, nullptr);
    call("glBindBufferRange", {u32(GL_SHADER_STORAGE_BUFFER_), u32(1), u32(command), u64(0), u64(32)});
    call("glBindBuffer", {u32(GL_SHADER_STORAGE_BUFFER_), u32(other)});
    call("glUseProgram", {u32(cp)});
    ASSERT_EQ(error(), 0u);
    hostCalls(CALL_HOST_glDispatchCompute);
    hostCalls(CALL_HOST_glMapBufferRange);
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    call("glMemoryBarrier", {u32(0xFFFFFFFF)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(hostCalls(CALL_HOST_glDispatchCompute), 1u);
    EXPECT_EQ(hostCalls(CALL_HOST_glMapBufferRange), 0u) << "a dispatch copies nothing of its own";
    EXPECT_TRUE(record(command).stale);

    // The indirect draw reads its command from the data copy, which the host's bytes refresh.
    const uint32_t vp = separable(GL_VERTEX_SHADER_, {kScreenVertex}), fp = separable(GL_FRAGMENT_SHADER_, {kColour});
    const uint32_t pipeline = gen("glGenProgramPipelines");
    call("glUseProgramStages", {u32(pipeline), u32(0x1), u32(vp)});
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(fp)});
    call("glUseProgram", {u32(0)});
    call("glBindProgramPipeline", {u32(pipeline)});
    const uint32_t array = gen("glGenVertexArrays");
    call("glBindVertexArray", {u32(array)});
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(command)});
    ASSERT_EQ(error(), 0u);
    onWorker([&] { clear(target_); });
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(12)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({255, 128, 0, 255})) << "three vertices were drawn";
    EXPECT_EQ(got, [&] {
        hostwire_gles_imports* g = oracle_.gl;
        GLuint op;
        g->glGenProgramPipelines(1, &op);
        g->glUseProgramStages(op, 0x1, oracleSeparable(GL_VERTEX_SHADER_, kScreenVertex));
        g->glUseProgramStages(op, 0x2, oracleSeparable(GL_FRAGMENT_SHADER_, kColour));
        g->glBindProgramPipeline(op);
        clear(oracle_);
        g->glDrawArrays(GL_TRIANGLES, 0, 3);
        return oracleRead();
    }());
    const Record after = record(command);
    EXPECT_FALSE(after.stale);
    ASSERT_EQ(after.copy.size(), 64u);
    const uint32_t words[8] = {0xC0FFEE, 3, 0, 3, 1, 0, 0, 0};
    EXPECT_EQ(Bytes(after.copy.begin(), after.copy.begin() + 32), le(words, 32)) << "the host's bytes";
    // The read-back moved only the generic binding, and put it back; the range stays a range.
    const Record generic = record(other);
    GLint hostGeneric = -1, hostIndexed = -1;
    GLint64 rangeSize = -1;
    onWorker([&] {
        target_.gl->glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING_, &hostGeneric);
        target_.gl->glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING_, 1, &hostIndexed);
        target_.gl->glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_SIZE_, 1, &rangeSize);
    });
    EXPECT_EQ(hostGeneric, GLint(generic.host));
    EXPECT_EQ(hostIndexed, GLint(after.host));
    EXPECT_EQ(rangeSize, 32);

    // A second dispatch, then a copy reads the source's refreshed copy.
    call("glUseProgram", {u32(cp)});
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    call("glUseProgram", {u32(0)});
    call("glBindBuffer", {u32(GL_COPY_READ_), u32(command)});
    call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(other)});
    call("glCopyBufferSubData", {u32(GL_COPY_READ_), u32(GL_COPY_WRITE_), u64(12), u64(0), u64(16)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(record(other).copy, le(words + 3, 16));

    // Element draws: the index offset without an element buffer is no address.
    const uint16_t indices[3] = {0, 1, 2};
    const Bytes indexBytes = le(indices, 6);
    call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(12)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "no element buffer";
    buffer(GL_ELEMENT_ARRAY_BUFFER, 6, &indexBytes);
    call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(12)});
    EXPECT_EQ(error(), 0u);

    // The command's bounds, checked against the data copy in 64 bits.
    const Bytes commands(40, 0);
    const uint32_t fixed = buffer(GL_DRAW_INDIRECT_BUFFER_, 40, &commands);
    const Bytes short15(15, 0);
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } bounds[] = {
        {"arrays at size - 16", "glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(24)}, 0},
        {"arrays one byte on", "glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(25)}, GL_INVALID_OPERATION_},
        {"elements at size - 20", "glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(20)}, 0},
        {"elements one byte on", "glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(21)},
         GL_INVALID_OPERATION_},
        {"an offset that wraps", "glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(~uint64_t(0) - 7)},
         GL_INVALID_OPERATION_},
    };
    for (const auto& b : bounds) {
        Bytes p;
        for (const Arg& a : b.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        ASSERT_EQ(channel_->send(message(typeOf(b.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        EXPECT_EQ(error(), b.error) << b.what;
    }
    (void)fixed;
    buffer(GL_DRAW_INDIRECT_BUFFER_, 15, &short15);
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "a 15-byte buffer holds no command";
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(0)});
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "no draw-indirect buffer";
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(command)});
    call("glBindVertexArray", {u32(0)});
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(12)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the default vertex array";

    call("glBindImageTexture", {u32(0), u32(0), i32(0), u8(0), i32(0), u32(0x88B8), u32(0x8058)});
    EXPECT_EQ(error(), 0u) << "texture 0";
    call("glBindImageTexture", {u32(0), u32(77), i32(0), u8(0), i32(0), u32(0x88B8), u32(0x8058)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "a texture never made";
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles31, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

} // namespace
