// Separable programs in pipelines, compute dispatch with indirect draws, and debug output, as the
// target sends the calls, through the library as hostwire loads it, on the host's llvmpipe; scenes
// are compared with the same calls made in the test's own context.
#include <algorithm>

#include "gles_fixture.h"

namespace {

// The trailing underscores keep these names from being replaced by GL header macros that have the
// same spelling without one.
constexpr uint32_t GL_VERTEX_SHADER_ = 0x8B31, GL_FRAGMENT_SHADER_ = 0x8B30, GL_COMPUTE_SHADER_ = 0x91B9,
                   GL_GEOMETRY_SHADER_ = 0x8DD9, GL_ACTIVE_PROGRAM_ = 0x8259, GL_VALIDATE_STATUS_ = 0x8B83,
                   GL_PROGRAM_PIPELINE_BINDING_ = 0x825A;
// The BINDING value serves two queries: glGetIntegerv with it gives the generic binding,
// glGetIntegeri_v the buffer at one index. The SIZE value is asked per index and in 64 bits.
constexpr uint32_t GL_SHADER_STORAGE_BUFFER_ = 0x90D2, GL_SHADER_STORAGE_BUFFER_BINDING_ = 0x90D3,
                   GL_SHADER_STORAGE_BUFFER_SIZE_ = 0x90D5, GL_DRAW_INDIRECT_BUFFER_ = 0x8F3F,
                   GL_COPY_READ_ = 0x8F36, GL_COPY_WRITE_ = 0x8F37, GL_DYNAMIC_COPY_ = 0x88EA;

// Three x, y pairs, 24 bytes in all. The triangle leaves the corners of the surface uncovered, so
// a test that draws it has to sample a pixel inside it.
const float kTriangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};

// A full-screen triangle from the vertex index alone; a fragment program of one colour.
const char* kScreenVertex = "#version 310 es\n"
                            "void main() {\n"
                            "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
                            "    gl_Position = vec4(p, 0.0, 1.0);\n"
                            "}\n";
// Carried in two strings: the second begins with a line the host compiler would refuse.
const char* kColourHead = "#version 310 es\n// one colour\n";
// The head ends in a newline, so once joined the #include line stands on a line of its own. The
// output is the same as that of kColour, which the oracle compiles in its place.
const char* kColourBody = "#include \"colours.h\"\nprecision mediump float;\nout vec4 o;\n"
                          "void main() { o = vec4(1.0, 0.5, 0.0, 1.0); }\n";
// On an 8-bit surface the colour reads back as 255, 128, 0, 255, since 0.5 * 255 = 127.5 rounds to
// 128. The pixel checks below rest on those four bytes.
const char* kColour = "#version 310 es\nprecision mediump float;\nout vec4 o;\n"
                      "void main() { o = vec4(1.0, 0.5, 0.0, 1.0); }\n";
// Passes each triangle through unchanged. Nothing is drawn with it: it is attached to a pipeline
// so that the geometry stage query has a name to answer.
const char* kGeometry = "#version 320 es\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                        "in gl_PerVertex { vec4 gl_Position; } gl_in[];\nout gl_PerVertex { vec4 gl_Position; };\n"
                        "void main() {\n"
                        "    for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
                        "    EndPrimitive();\n"
                        "}\n";
// Passes a three-point patch through with all levels at 1. Like the geometry program it is only
// attached and queried, since a pipeline with this stage and no evaluation stage could not draw.
const char* kTessControl = "#version 320 es\nlayout(vertices = 3) out;\n"
                           "in gl_PerVertex { vec4 gl_Position; } gl_in[gl_MaxPatchVertices];\n"
                           "out gl_PerVertex { vec4 gl_Position; } gl_out[];\n"
                           "void main() {\n"
                           "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
                           "    gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
                           "    gl_TessLevelInner[0] = 1.0;\n"
                           "}\n";
// Writes a draw command (3 vertices, 1 instance) after three words of its own, and indices 0 1 2.
const char* kCommand = "#version 310 es\nlayout(local_size_x = 1) in;\n"
                       "layout(std430, binding = 1) buffer Command { uint words[]; };\n"
                       "void main() {\n"
                       "    words[0] = 0xC0FFEEu; words[1] = 3u; words[2] = 0u;\n"
                       "    words[3] = 3u; words[4] = 1u; words[5] = 0u; words[6] = 0u; words[7] = 0u;\n"
                       "}\n";

// Helpers for target calls answer in one of two ways: a return value arrives in returned_ and is
// taken with result32(), while an output parameter is written to target memory and is taken with
// read32(). Calls on oracle_.gl go straight to the host in the test's own context.
class Gles31 : public Gles2 {
protected:
    // Strings carried one after another, each with its NUL.
    static Bytes strings(std::initializer_list<const char*> texts) {
        // For {"ab", "c"} this gives the five bytes 'a' 'b' 0 'c' 0. The number of strings is not
        // in the bytes, so the caller sends it as an argument.
        Bytes b;
        for (const char* t : texts) {
            // The range stops before the terminator, which is why the next line adds one; an empty
            // text still adds its single 0.
            b.insert(b.end(), t, t + strlen(t));
            b.push_back(0);
        }
        return b;
    }
    // The address argument points at 16 zero bytes, room for two string pointers, so the sources
    // can only be taken from the trailer. The returned name is 0 if no program was made, and
    // callers check that or error() themselves.
    uint32_t separable(uint32_t type, std::initializer_list<const char*> texts) {
        call("glCreateShaderProgramv", {u32(type), i32(int32_t(texts.size())), u64(put(Bytes(16, 0)))},
             strings(texts));
        return result32();
    }
    // Works for any glGen* call of the form (count, address) and asks for one name. The trailer
    // has room for that one name, and the answer is read from target memory at `out`.
    uint32_t gen(const char* what) {
        const uint64_t out = put(Bytes(4, 0));
        call(what, {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    }
    int32_t pipelineiv(uint32_t pipeline, uint32_t pname) {
        // Filled with 0xEE so that silence can be told from an answer of 0: if nothing is written,
        // the result is 0xEEEEEEEE, which is -286331154 as an int32_t.
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetProgramPipelineiv", {u32(pipeline), u32(pname), u64(out)});
        return int32_t(read32(out));
    }
    int32_t integer(uint32_t pname) {
        // The same 0xEE filling as in pipelineiv(), so a refused query cannot pass for a binding
        // of 0.
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetIntegerv", {u32(pname), u64(out)});
        return int32_t(read32(out));
    }
    // The oracle's separable program, made as GL defines glCreateShaderProgramv.
    GLuint oracleSeparable(GLenum type, const char* text) {
        // The address of the parameter serves as an array of one string, which is enough because
        // the host reads the sources during the call.
        return oracle_.gl->glCreateShaderProgramv(type, 1, &text);
    }
    // What the reconciler keeps of a target buffer: its data copy and its host name.
    struct Record {
        // Stays empty when the buffer has no record and also when its record is not marked as
        // cached, so tests compare the size before they slice it.
        Bytes copy;
        // 0 means that the reconciler has no record of the name. The deletion test relies on this
        // to see that a record is gone.
        uint32_t host = 0;
    };
    // Takes a snapshot under the context lock, on the worker. The bytes are copied out, so a
    // Record stays as it was when later calls change the buffer, and two of them can be compared.
    Record record(uint32_t buffer) {
        Record r;
        // The functions are found by their mangled C++ names, which encode the parameter types:
        // "im" is int, unsigned long. The cast is not checked against the library, so a change of
        // signature there needs both the string and the cast changed here.
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        // The real parameter is a context data pointer, as the mangled name shows; the cast takes
        // void* instead.
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        // The lambda fills the local r by reference, so it has to finish before record() returns.
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            auto it = d->data_shared->buffers.find(buffer);
            // An unknown or deleted name is an ordinary case here and leaves r at its defaults.
            if (it != d->data_shared->buffers.end()) {
                if (it->second.cached)
                    r.copy = it->second.cache;
                r.host = it->second.host;
            }
            // Reached whether or not the buffer was found. A path that skipped it would leave the
            // context locked for the calls that follow.
            unlock(d);
        });
        return r;
    }
    // Reading a counter also sets it back to zero. A call whose result is dropped is therefore a
    // reset, placed just before the calls to be counted.
    uint32_t hostCalls(uint32_t id) {
        return fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter")(id);
    }
    // A buffer of `bytes` bytes at `target`, with the target's data or none.
    uint32_t buffer(uint32_t target, uint64_t bytes, const Bytes* data) {
        // The new buffer stays bound to `target` when this returns. Callers use that, or bind
        // another buffer afterwards when they need the binding to be different.
        const uint32_t b = gen("glGenBuffers");
        call("glBindBuffer", {u32(target), u32(b)});
        // With no data the address is 0, which allocates the storage and leaves its contents
        // undefined. Otherwise the bytes are put in target memory and only their address is sent.
        call("glBufferData", {u32(target), u64(bytes), u64(data ? put(*data) : 0), u32(GL_DYNAMIC_COPY_)});
        return b;
    }
};

// Draws first with the vertex and fragment stages alone, then adds the geometry and tessellation
// stages for the queries. The order matters: with those stages attached, the pipeline would no
// longer be the one the oracle draws.
TEST_P(Gles31, SeparableProgramsInAPipelineDrawAndAnswerInTargetNames) {
    // Both counters are emptied here so that the checks after the four separable() calls see
    // nothing from the setup.
    hostCalls(CALL_HOST_glCreateShaderProgramv);
    hostCalls(CALL_HOST_glLinkProgram);
    const uint32_t vp = separable(GL_VERTEX_SHADER_, {kScreenVertex});
    // The only program sent as two strings, so it checks the joining and the handling of the
    // #include line at once.
    const uint32_t fp = separable(GL_FRAGMENT_SHADER_, {kColourHead, kColourBody});
    const uint32_t gp = separable(GL_GEOMETRY_SHADER_, {kGeometry});
    const uint32_t tp = separable(0x8E88 /* GL_TESS_CONTROL_SHADER */, {kTessControl});
    ASSERT_EQ(error(), 0u);
    // The host makes and links each program in its own one call, the joined source one string.
    EXPECT_EQ(hostCalls(CALL_HOST_glCreateShaderProgramv), 4u);
    EXPECT_EQ(hostCalls(CALL_HOST_glLinkProgram), 0u);
    ASSERT_NE(vp, 0u);
    ASSERT_NE(fp, 0u);
    const uint32_t pipeline = gen("glGenProgramPipelines");
    // The stage argument is a bit mask: 0x1 vertex, 0x2 fragment, 0x4 geometry, 0x8 tessellation
    // control. One bit is set per call here, and 0x3 further down names two stages.
    call("glUseProgramStages", {u32(pipeline), u32(0x1), u32(vp)});
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(fp)});
    call("glBindProgramPipeline", {u32(pipeline)});
    ASSERT_EQ(error(), 0u);
    // A GL context is current to one thread, so direct calls on the target's context are made
    // through onWorker.
    onWorker([&] { clear(target_); });
    // No vertex arrays are needed: indices 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1,
    // 3), and that triangle covers the whole -1 to 1 square.
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();

    hostwire_gles_imports* g = oracle_.gl;
    GLuint op;
    g->glGenProgramPipelines(1, &op);
    g->glUseProgramStages(op, 0x1, oracleSeparable(GL_VERTEX_SHADER_, kScreenVertex));
    // kColour instead of the two strings, because this call goes straight to the host compiler,
    // which takes no #include line.
    g->glUseProgramStages(op, 0x2, oracleSeparable(GL_FRAGMENT_SHADER_, kColour));
    g->glBindProgramPipeline(op);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    // Compares every byte of the two surfaces. The pixel check that follows is still needed,
    // because two surfaces that were only cleared would be equal too.
    EXPECT_EQ(got, oracleRead());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({255, 128, 0, 255})) << "the whole surface is covered";

    // The vertex and fragment pair validates.
    call("glValidateProgramPipeline", {u32(pipeline)});
    // Validation reports through this status and not through an error, so the value has to be
    // queried.
    EXPECT_EQ(pipelineiv(pipeline, GL_VALIDATE_STATUS_), 1);

    // Every stage query answers the target's names, the geometry stage too; the host's numbering
    // runs ahead of the target's.
    call("glUseProgramStages", {u32(pipeline), u32(0x4), u32(gp)});
    // The tessellation control stage joins after the draw and the validation, and no draw follows
    // in this test.
    call("glUseProgramStages", {u32(pipeline), u32(0x8), u32(tp)});
    // Makes fp the program that glUniform* calls would reach through this pipeline. It is chosen
    // apart from the stages, so it has a query of its own below.
    call("glActiveShaderProgram", {u32(pipeline), u32(fp)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(pipelineiv(pipeline, GL_VERTEX_SHADER_), int32_t(vp));
    EXPECT_EQ(pipelineiv(pipeline, GL_FRAGMENT_SHADER_), int32_t(fp));
    EXPECT_EQ(pipelineiv(pipeline, GL_GEOMETRY_SHADER_), int32_t(gp));
    EXPECT_EQ(pipelineiv(pipeline, 0x8E88 /* GL_TESS_CONTROL_SHADER */), int32_t(tp));
    EXPECT_EQ(pipelineiv(pipeline, GL_ACTIVE_PROGRAM_), int32_t(fp));
    // A stage with no program answers 0, so the translation to target names has to let 0 through.
    EXPECT_EQ(pipelineiv(pipeline, GL_COMPUTE_SHADER_), 0);
    EXPECT_EQ(integer(GL_PROGRAM_PIPELINE_BINDING_), int32_t(pipeline));
    // The text buffer is exactly the 8 bytes offered as its size, filled with 0xEE so that the
    // terminator can be recognised as written.
    const uint64_t length = put(Bytes(4, 0xEE)), text = put(Bytes(8, 0xEE));
    call("glGetProgramPipelineInfoLog", {u32(pipeline), i32(8), u64(length), u64(text)});
    const uint32_t written = read32(length);
    // The reported length leaves out the NUL, so a buffer of 8 holds at most 7 characters. This
    // also fails if the length was never written, as it would then read 0xEEEEEEEE.
    EXPECT_LT(written, 8u);
    EXPECT_EQ(memory_.get(text + written, 1)[0], 0) << "the log ends where the host's ends";
    call("glIsProgramPipeline", {u32(pipeline)});
    EXPECT_EQ(returned_, Bytes({1}));
    // A name 40 past the only pipeline made here, so neither side has generated it.
    call("glIsProgramPipeline", {u32(pipeline + 40)});
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u);

    // Stage bits 0x3 with program 0 clear the vertex and fragment stages only.
    call("glUseProgramStages", {u32(pipeline), u32(0x3), u32(0)});
    EXPECT_EQ(pipelineiv(pipeline, GL_VERTEX_SHADER_), 0);
    // The mask named two stages, so the geometry program must still be there; clearing the whole
    // pipeline would show up here.
    EXPECT_EQ(pipelineiv(pipeline, GL_GEOMETRY_SHADER_), int32_t(gp));

    // The call to an undeclared function stops compilation. GL still returns a program name, with
    // its link status false, and the table below uses that name for the unlinked case.
    const uint32_t unlinked = separable(GL_FRAGMENT_SHADER_, {"#version 310 es\nvoid main() { undefined(); }\n"});
    EXPECT_NE(unlinked, 0u) << "a program that did not compile is still a program";
    EXPECT_EQ(error(), 0u);
    // Each row is one call that must leave the given error and send no answer. The rows run in
    // order on the same pipeline, so none of them may change it.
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
        {"a program the host cannot make", "glCreateShaderProgramv", {u32(0x1234), i32(0), u64(0)},
         GL_INVALID_ENUM_},
    };
    for (const auto& r : refused) {
        Bytes p;
        // Packs the arguments without padding, low byte first, each in its own width: u32(0x1234)
        // becomes 34 12 00 00 and i32(-1) becomes four FF bytes.
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        // Cleared by hand because this loop sends the message itself; an answer left from an
        // earlier call would otherwise look like one to the refused call.
        returned_.clear();
        // A message is 20 bytes longer than its packed fields, and send() must report all of it as
        // sent.
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        EXPECT_TRUE(returned_.empty()) << r.what << ": a refusal answers nothing";
        // error() fetches the pending error and so leaves the next row to start from none.
        EXPECT_EQ(error(), r.error) << r.what;
    }

    // Deleting the bound pipeline unbinds it.
    call("glDeleteProgramPipelines", {i32(1), u64(put(le(&pipeline, 4)))}, le(&pipeline, 4));
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(integer(GL_PROGRAM_PIPELINE_BINDING_), 0);
    // Binding is used as the probe because it refuses a name without a record, as the "unknown
    // pipeline" row showed.
    call("glBindProgramPipeline", {u32(pipeline)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the deleted pipeline is gone from the record";
}

// A stage query whose host program has no target name answers the host's name, after the line
// that says so.
TEST_P(Gles31, AStageQueryOfAProgramTheTargetNeverMadeAnswersTheHostsName) {
    const uint32_t fp = separable(GL_FRAGMENT_SHADER_, {kColour});
    const uint32_t pipeline = gen("glGenProgramPipelines");
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(fp)});
    ASSERT_EQ(error(), 0u);
    // Looked up again here because record() only reports buffers, and this test needs the
    // pipeline's host name.
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    GLuint hostPipeline = 0, stray = 0;
    // The reconciler's records still name fp for the fragment stage while the host's pipeline now
    // holds `stray`. Only a query that asks the host can see the difference.
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        // at() throws for an unknown name, so a pipeline without a record ends the test here
        // instead of going on with host name 0.
        hostPipeline = d->nonshared.pipelines.at(pipeline).host;
        // The lock covers only the lookup; the host calls that follow need nothing but the copied
        // name.
        unlock(d);
        // Made on the host behind the reconciler's back: no target name stands for it.
        const char* text = kColour;
        stray = target_.gl->glCreateShaderProgramv(GL_FRAGMENT_SHADER_, 1, &text);
        target_.gl->glUseProgramStages(hostPipeline, 0x2, stray);
        target_.gl->glActiveShaderProgram(hostPipeline, stray);
        // Drops any error the direct calls may have left, which the error() checks below would
        // otherwise report as the query's.
        target_.gl->glGetError();
    });
    ASSERT_NE(stray, 0u);
    // The active program and the stage programs are asked under different names, and both have to
    // fall back to the host's name.
    for (uint32_t pname : {GL_ACTIVE_PROGRAM_, GL_FRAGMENT_SHADER_}) {
        SCOPED_TRACE(pname);
        // Captured around this one query only, since the text is compared whole: one extra line
        // would fail the check.
        testing::internal::CaptureStdout();
        const int32_t answer = pipelineiv(pipeline, pname);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer, int32_t(stray));
        EXPECT_EQ(out, "FATAL [RECONCILER] glGetProgramPipelineiv(): can not find mapped target program for host "
                       "program [" + std::to_string(stray) + "]\n");
        EXPECT_EQ(error(), 0u);
    }
}

// The host's link-status query refused (a program it does not know: GL_INVALID_VALUE).
PFNGLGETPROGRAMIVPROC g_realProgramiv = nullptr;
// Swapping the program for 0 makes the host itself raise the error and leave *value alone, so the
// caller sees a genuine refusal. Other queries go through unchanged, which lets the rest of the
// program setup work.
void linkStatusRefused(GLuint program, GLenum pname, GLint* value) {
    g_realProgramiv(pname == 0x8B82 /* GL_LINK_STATUS */ ? 0 : program, pname, value);
}

// glCreateShaderProgramv tells its failures in its own words: a program the host cannot make is
// the host's error alone, and a link status the host will not tell leaves the program made, with
// its records and its name, and the call's own FATAL line.
TEST_P(Gles31, ASeparableProgramTellsItsOwnFailures) {
    // The capture starts before the call, and the text is compared whole further down, so the
    // host's error line must be the only thing printed.
    testing::internal::CaptureStdout();
    // Emptied first, since an empty returned_ is the evidence that no program name was sent back.
    returned_.clear();
    call("glCreateShaderProgramv", {u32(0x1234), i32(1), u64(put(Bytes(8, 0)))}, strings({kColour}));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned_.empty()) << "no name";
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    EXPECT_EQ(out, "ERROR [RECONCILER] gles31_glCreateShaderProgramv on host returns error code 0x0500\n");

    // Has a uniform, unlike kColour, so that the test can later ask whether the program's uniform
    // records exist.
    const char* tinted = "#version 310 es\nprecision mediump float;\nuniform vec4 tint;\nout vec4 o;\n"
                         "void main() { o = tint; }\n";
    hostwire_gles_imports* g = target_.gl;
    // Saved in a global because the replacement is a plain function pointer and cannot capture
    // anything.
    g_realProgramiv = g->glGetProgramiv;
    g->glGetProgramiv = linkStatusRefused;
    testing::internal::CaptureStdout();
    const uint32_t program = separable(GL_FRAGMENT_SHADER_, {tinted});
    out = testing::internal::GetCapturedStdout();
    // Put back before the first ASSERT. An ASSERT that fails leaves the test at once and would
    // otherwise leave the replacement in the table for later calls.
    g->glGetProgramiv = g_realProgramiv;
    ASSERT_NE(program, 0u) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] glCreateShaderProgramv(): failed to get link status for target program "
                       "object [" + std::to_string(program) + "]\n"),
              std::string::npos)
        << out;
    // The reason must be told once, in the call's own line, without a second message for the same
    // failure.
    EXPECT_EQ(out.find("Could not retrieve host-side link status"), std::string::npos) << out;
    // The refused query raised GL_INVALID_VALUE on the host, so this shows that the error was
    // taken away and not handed to the target.
    EXPECT_EQ(error(), 0u) << "the status query's error is not the call's";
    // Its uniform records were made before the status was asked.
    const uint64_t name = putText("tint");
    call("glGetUniformLocation", {u32(program), u64(name)}, nameBytes("tint"));
    const int32_t tint = int32_t(result32());
    // Emptied after the location query, so the count below belongs to the one uniform call.
    hostCalls(CALL_HOST_glProgramUniform4f);
    testing::internal::CaptureStdout();
    call("glProgramUniform4f", {u32(program), i32(tint), f32(1), f32(0), f32(0), f32(1)});
    out = testing::internal::GetCapturedStdout();
    // One host call shows that the program and the location were both found in the records. The
    // program did link on the host; only the answer about it was refused.
    EXPECT_EQ(hostCalls(CALL_HOST_glProgramUniform4f), 1u) << out;
    EXPECT_EQ(error(), 0u) << out;
}

// Pipeline 0 and the empty answers: binding 0 unbinds, the active program of pipeline 0 is the
// host's to refuse, every other use of pipeline 0 is refused before the host; empty logs and
// empty sources still answer.
TEST_P(Gles31, PipelineZeroAndEmptyAnswersFollowTheHost) {
    // A valid program, so that in the table below the pipeline name is the only reason for a
    // refusal.
    const uint32_t vp = separable(GL_VERTEX_SHADER_, {kScreenVertex});
    const uint32_t pipeline = gen("glGenProgramPipelines");
    call("glBindProgramPipeline", {u32(pipeline)});
    call("glBindProgramPipeline", {u32(0)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(integer(GL_PROGRAM_PIPELINE_BINDING_), 0);
    // Eight 0xEE bytes shared by two refused queries; they are compared again after each to show
    // that nothing was written.
    const uint64_t untouched = put(Bytes(8, 0xEE));
    // Each row ends with GL_INVALID_OPERATION, so the error alone does not tell who refused. The
    // count of host calls does: 1 when the host was asked, 0 when the call stopped before it.
    const struct {
        const char* call;
        std::vector<Arg> args;
        uint32_t hostCall;
        uint32_t hostCalls;
    } zero[] = {
        {"glActiveShaderProgram", {u32(0), u32(vp)}, CALL_HOST_glActiveShaderProgram, 1},
        {"glActiveShaderProgram", {u32(pipeline + 9), u32(vp)}, CALL_HOST_glActiveShaderProgram, 0},
        {"glUseProgramStages", {u32(0), u32(1), u32(vp)}, CALL_HOST_glUseProgramStages, 0},
        {"glGetProgramPipelineiv", {u32(0), u32(GL_ACTIVE_PROGRAM_), u64(untouched)}, CALL_HOST_glGetProgramPipelineiv,
         0},
    };
    for (const auto& z : zero) {
        SCOPED_TRACE(z.call);
        Bytes fields;
        for (const Arg& a : z.args)
            for (int i = 0; i < a.w; ++i)
                fields.push_back(uint8_t(a.v >> (8 * i)));
        // Reading the counter here empties it, so the count after pump() belongs to this row
        // alone.
        hostCalls(z.hostCall);
        ASSERT_EQ(channel_->send(message(typeOf(z.call), kPid, tid_, fields)), int(fields.size() + 20));
        pump();
        EXPECT_EQ(hostCalls(z.hostCall), z.hostCalls);
        EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    }
    // The last row passed this address for its answer, and the refusal must not have written
    // there.
    EXPECT_EQ(memory_.get(untouched, 8), Bytes(8, 0xEE));
    EXPECT_EQ(pipelineiv(pipeline, GL_ACTIVE_PROGRAM_), 0) << "no active program";
    call("glIsProgramPipeline", {u32(0)});
    EXPECT_EQ(returned_, Bytes({0}));

    // A log of size 0 answers its length only; without a length address the text only.
    const uint64_t length = put(Bytes(4, 0xEE)), text = put(Bytes(8, 0xEE));
    call("glGetProgramPipelineInfoLog", {u32(pipeline), i32(0), u64(length), u64(text)});
    // 0 and not 0xEEEEEEEE: the length is written even when there is no room for text.
    EXPECT_EQ(read32(length), 0u);
    EXPECT_EQ(memory_.get(text, 8), Bytes(8, 0xEE));
    call("glGetProgramPipelineInfoLog", {u32(pipeline), i32(8), u64(0), u64(text)});
    // The log is empty, so the text is a single NUL, written although no length was asked for.
    EXPECT_EQ(memory_.get(text, 1), Bytes(1, 0));
    EXPECT_EQ(error(), 0u);

    // No strings make a program of one empty string.
    call("glCreateShaderProgramv", {u32(GL_VERTEX_SHADER_), i32(0), u64(0)});
    // Checks that an answer of four bytes came at all before result32() reads it.
    ASSERT_EQ(returned_.size(), 4u);
    EXPECT_NE(result32(), 0u);
    EXPECT_EQ(error(), 0u);

    // The pointer query writes nothing; its error is the target's next.
    call("glGetPointerv", {u32(0x8244), u64(untouched)});
    EXPECT_EQ(memory_.get(untouched, 8), Bytes(8, 0xEE));
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    // Asking twice shows that the error was recorded once and that the first query consumed it.
    EXPECT_EQ(error(), 0u);
}

// Follows one buffer that only a shader writes. Its bytes must reach the reconciler's data copy
// after the dispatch, because the indirect draws, the buffer copy and the bounds checks below all
// work from that copy.
TEST_P(Gles31, ComputeWritesReachTheDataCopiesAndDriveIndirectDraws) {
    const uint32_t cp = separable(GL_COMPUTE_SHADER_, {kCommand});
    ASSERT_EQ(error(), 0u);
    // The command buffer: 64 bytes the target never wrote, the shaders' 32 through a range.
    const uint32_t command = buffer(GL_SHADER_STORAGE_BUFFER_, 64, nullptr);
    // A second buffer whose only task at first is to hold the generic binding, so that a read-back
    // that failed to restore it would show.
    const uint32_t other = buffer(GL_SHADER_STORAGE_BUFFER_, 16, nullptr);
    // Index 1 matches "binding = 1" in the shader, and 32 bytes are the eight words it writes.
    // This call sets the generic binding as well, which is why another buffer is bound next.
    call("glBindBufferRange", {u32(GL_SHADER_STORAGE_BUFFER_), u32(1), u32(command), u64(0), u64(32)});
    call("glBindBuffer", {u32(GL_SHADER_STORAGE_BUFFER_), u32(other)});
    call("glUseProgram", {u32(cp)});
    ASSERT_EQ(error(), 0u);
    hostCalls(CALL_HOST_glDispatchCompute);
    // Emptied just before the dispatch, so that the one mapping counted below is the read-back.
    hostCalls(CALL_HOST_glMapBufferRange);
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    call("glMemoryBarrier", {u32(0xFFFFFFFF)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(hostCalls(CALL_HOST_glDispatchCompute), 1u);
    EXPECT_EQ(hostCalls(CALL_HOST_glMapBufferRange), 1u) << "the dispatch reads its one recorded buffer back";
    EXPECT_EQ(hostCalls(CALL_HOST_glUnmapBuffer), 1u);
    // The eight words the shader stores. From word 3, which is byte 12, they read as a draw
    // command: 3 vertices, 1 instance, then zeros. An array draw uses words 3 to 6, and an element
    // draw words 3 to 7, which end exactly at byte 32.
    const uint32_t words[8] = {0xC0FFEE, 3, 0, 3, 1, 0, 0, 0};
    {
        const Record read = record(command);
        ASSERT_EQ(read.copy.size(), 64u);
        // Only the first 32 bytes are compared. The copy covers all 64, but the rest was never
        // written, so its contents are undefined.
        EXPECT_EQ(Bytes(read.copy.begin(), read.copy.begin() + 32), le(words, 32)) << "the host's bytes, at once";
    }

    // The indirect draw reads its command from the data copy, which the host's bytes refresh.
    const uint32_t vp = separable(GL_VERTEX_SHADER_, {kScreenVertex}), fp = separable(GL_FRAGMENT_SHADER_, {kColour});
    const uint32_t pipeline = gen("glGenProgramPipelines");
    call("glUseProgramStages", {u32(pipeline), u32(0x1), u32(vp)});
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(fp)});
    // A current program takes precedence over a bound pipeline. With the compute program still
    // current, the draw would not use the pipeline's stages.
    call("glUseProgram", {u32(0)});
    call("glBindProgramPipeline", {u32(pipeline)});
    // Indirect draws in OpenGL ES need a vertex array other than 0, even when the shader reads no
    // attributes. The refusal with array 0 is checked near the end.
    const uint32_t array = gen("glGenVertexArrays");
    call("glBindVertexArray", {u32(array)});
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(command)});
    ASSERT_EQ(error(), 0u);
    onWorker([&] { clear(target_); });
    // Offset 12 skips the three words the shader puts in front of the command.
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(12)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({255, 128, 0, 255})) << "three vertices were drawn";
    // The oracle draws directly with the numbers the command holds, 3 vertices from index 0. Equal
    // surfaces therefore mean that the command was read from the right offset.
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
    ASSERT_EQ(after.copy.size(), 64u);
    EXPECT_EQ(Bytes(after.copy.begin(), after.copy.begin() + 32), le(words, 32)) << "the host's bytes";
    // The read-back moved only the generic binding, and put it back; the range stays a range.
    const Record generic = record(other);
    // Start at -1, which no check below accepts, so a query that writes nothing fails.
    GLint hostGeneric = -1, hostIndexed = -1;
    GLint64 rangeSize = -1;
    onWorker([&] {
        target_.gl->glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING_, &hostGeneric);
        target_.gl->glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING_, 1, &hostIndexed);
        target_.gl->glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_SIZE_, 1, &rangeSize);
    });
    // The host answers in its own names, so the expected values come from the records and not from
    // the target's names.
    EXPECT_EQ(hostGeneric, GLint(generic.host));
    EXPECT_EQ(hostIndexed, GLint(after.host));
    // 32 and not 64: binding the whole buffer again at index 1 would have widened the range.
    EXPECT_EQ(rangeSize, 32);
    // A dispatch the host refuses (no compute stage anywhere) reads nothing back.
    hostCalls(CALL_HOST_glMapBufferRange);
    // No program is current, and the pipeline has only its vertex and fragment stages.
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    EXPECT_EQ(hostCalls(CALL_HOST_glMapBufferRange), 0u);
    // Compared with the copy from before the refused dispatch, all 64 bytes of it.
    EXPECT_EQ(record(command).copy, after.copy);

    // A second dispatch, then a copy reads the source's refreshed copy.
    call("glUseProgram", {u32(cp)});
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    call("glUseProgram", {u32(0)});
    call("glBindBuffer", {u32(GL_COPY_READ_), u32(command)});
    call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(other)});
    // Takes the 16 bytes at offset 12, words 3 to 6, and fills the whole of the 16-byte buffer.
    call("glCopyBufferSubData", {u32(GL_COPY_READ_), u32(GL_COPY_WRITE_), u64(12), u64(0), u64(16)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(record(other).copy, le(words + 3, 16));

    // Element draws: the index offset without an element buffer is no address.
    const uint16_t indices[3] = {0, 1, 2};
    const Bytes indexBytes = le(indices, 6);
    call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(12)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "no element buffer";
    // The element buffer binding belongs to the bound vertex array, so this one lasts as long as
    // `array` is bound. The call is otherwise the same as the refused one before it.
    buffer(GL_ELEMENT_ARRAY_BUFFER, 6, &indexBytes);
    call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(12)});
    EXPECT_EQ(error(), 0u);

    // The command's bounds, checked against the data copy in 64 bits.
    const Bytes commands(40, 0);
    // Left bound as the draw-indirect buffer for the rows below. Its commands are all zeros, so an
    // accepted draw has a count of 0 and draws nothing.
    const uint32_t fixed = buffer(GL_DRAW_INDIRECT_BUFFER_, 40, &commands);
    const Bytes short15(15, 0);
    // With 40 bytes, an array command of 16 fits up to offset 24 and an element command of 20 up
    // to offset 20. The wrapping offset is 2^64 - 8: adding 16 in 64 bits gives 8, which would
    // look like an end inside the buffer.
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
        // The accepted rows expect 0, so this also shows that the error of the row before did not
        // carry over.
        EXPECT_EQ(error(), b.error) << b.what;
    }
    (void)fixed;
    // One byte less than an array command needs. A bound computed as size - 16 in unsigned numbers
    // would wrap here and let offset 0 through.
    buffer(GL_DRAW_INDIRECT_BUFFER_, 15, &short15);
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "a 15-byte buffer holds no command";
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(0)});
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "no draw-indirect buffer";
    // The valid command and offset 12 again, so that the vertex array is the only thing left to
    // refuse.
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_BUFFER_), u32(command)});
    call("glBindVertexArray", {u32(0)});
    call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(12)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the default vertex array";

    // Texture 0 unbinds the image unit, so it needs no record, unlike the name in the next call.
    call("glBindImageTexture", {u32(0), u32(0), i32(0), u8(0), i32(0), u32(0x88B8), u32(0x8058)});
    EXPECT_EQ(error(), 0u) << "texture 0";
    call("glBindImageTexture", {u32(0), u32(77), i32(0), u8(0), i32(0), u32(0x88B8), u32(0x8058)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "a texture never made";
}

// The host refusing a step of the read-back of a dispatch's output: the step's line, the dispatch
// ended with that step's error, the copy as it was unless the bytes were already taken.
PFNGLBINDBUFFERPROC g_realBind = nullptr;
PFNGLGETBUFFERPARAMETERI64VPROC g_realSize = nullptr;
PFNGLUNMAPBUFFERPROC g_realUnmap = nullptr;
// Calls the host with an impossible target, so the error is raised by the host itself and the
// current binding stays as it was.
void bindRefused(GLenum, GLuint b) { g_realBind(0 /* no binding point: GL_INVALID_ENUM */, b); }
// The buffer target is kept and only the parameter is spoiled; the host raises its error and
// leaves *v unwritten.
void sizeRefused(GLenum t, GLenum, GLint64* v) { g_realSize(t, 0 /* no parameter: GL_INVALID_ENUM */, v); }
// Never reaches the host, so there is no GL error to report. That is why the mapping case expects
// error 0.
void* mapRefused(GLenum, GLintptr, GLsizeiptr, GLbitfield) { return nullptr; }
// Unmaps for real and then reports failure. Without the real call the buffer would stay mapped,
// and the later dispatches would have to work on a mapped buffer.
GLboolean unmapRefused(GLenum t) {
    g_realUnmap(t);
    return GL_FALSE;
}

TEST_P(Gles31, AReadBackTheHostRefusesNamesItsStep) {
    const uint32_t cp = separable(GL_COMPUTE_SHADER_, {kCommand});
    const uint32_t command = buffer(GL_SHADER_STORAGE_BUFFER_, 32, nullptr);
    const uint32_t other = buffer(GL_SHADER_STORAGE_BUFFER_, 16, nullptr);
    call("glBindBufferBase", {u32(GL_SHADER_STORAGE_BUFFER_), u32(1), u32(command)});
    call("glUseProgram", {u32(cp)});
    ASSERT_EQ(error(), 0u);
    // The data copy before any dispatch. It is the expected value for each case that fails before
    // the bytes are taken.
    const Bytes before = record(command).copy;
    const uint32_t words[8] = {0xC0FFEE, 3, 0, 3, 1, 0, 0, 0};
    hostwire_gles_imports* g = target_.gl;
    g_realBind = g->glBindBuffer;
    g_realSize = g->glGetBufferParameteri64v;
    g_realUnmap = g->glUnmapBuffer;
    const auto realMap = g->glMapBufferRange;
    // `refuse` replaces one host function, `line` is the message for that step, `error` is what
    // the target reads afterwards, and `copied` tells whether the bytes had been taken by then.
    struct Case {
        const char* what;
        std::function<void()> refuse;
        const char* line;
        uint32_t error;
        bool copied;
    } cases[] = {
        {"binding", [&] { g->glBindBuffer = bindRefused; },
         "ERROR [RECONCILER] Failed to bind generic GL_SHADER_STORAGE_BUFFER binding point. DSYNC ahead.\n",
         GL_INVALID_ENUM_, false},
        {"the length", [&] { g->glGetBufferParameteri64v = sizeRefused; },
         "ERROR [RECONCILER] Failed to retrieve GL_SHADER_STORAGE_BUFFER buffer length. DSYNC ahead.\n",
         GL_INVALID_ENUM_, false},
        {"mapping", [&] { g->glMapBufferRange = mapRefused; },
         "ERROR [RECONCILER] Failed to map GL_SHADER_STORAGE_BUFFER buffer. DSYNC ahead.\n", 0, false},
        {"unmapping", [&] { g->glUnmapBuffer = unmapRefused; },
         "ERROR [RECONCILER] Failed to unmap GL_SHADER_STORAGE_BUFFER buffer. DSYNC ahead.\n", 0, true},
    };
    // The order of the cases matters: only the last one changes the data copy. If it ran earlier,
    // the others would find the shader's words where they expect `before`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.refuse();
        testing::internal::CaptureStdout();
        call("glDispatchCompute", {u32(1), u32(1), u32(1)});
        const std::string printed = testing::internal::GetCapturedStdout();
        // All four functions are put back whichever was replaced, and before the checks, since
        // error() and record() should meet the real host.
        g->glBindBuffer = g_realBind;
        g->glGetBufferParameteri64v = g_realSize;
        g->glMapBufferRange = realMap;
        g->glUnmapBuffer = g_realUnmap;
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(error(), c.error) << "the dispatch ends with the refused step's error";
        // A failed unmap comes after the bytes were copied, so the new words are kept; the three
        // earlier steps must leave the old copy whole.
        EXPECT_EQ(record(command).copy, c.copied ? le(words, 32) : before);
    }
    // With the real functions back, the same dispatch must work, which shows that the refused
    // steps left no lasting state behind.
    call("glDispatchCompute", {u32(1), u32(1), u32(1)});
    call("glMemoryBarrier", {u32(0xFFFFFFFF)});
    call("glUseProgram", {u32(0)});
    call("glBindBuffer", {u32(GL_COPY_READ_), u32(command)});
    call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(other)});
    call("glCopyBufferSubData", {u32(GL_COPY_READ_), u32(GL_COPY_WRITE_), u64(12), u64(0), u64(16)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(record(other).copy, le(words + 3, 16)) << "the command the shader wrote";
}

// A vertex array that is not bound keeps a deleted buffer at its vertex binding, and the host
// answers with the deleted buffer's host name: the query still gives its target name, and a name
// the reconciler never knew gives 0.
TEST_P(Gles31, VertexBindingOfADeletedBufferAnswersItsTargetName) {
    constexpr uint32_t GL_VERTEX_BINDING_BUFFER_ = 0x8F4F;
    // Asks for the buffer name at one vertex binding of the current vertex array. The 0xEE filling
    // tells an answer of 0 from no answer.
    auto binding = [&](uint32_t index) {
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetIntegeri_v", {u32(GL_VERTEX_BINDING_BUFFER_), u32(index), u64(out)}, Bytes(4, 0));
        return read32(out);
    };
    const uint32_t array = gen("glGenVertexArrays");
    const uint32_t kept = buffer(GL_ARRAY_BUFFER, 64, nullptr), gone = buffer(GL_ARRAY_BUFFER, 64, nullptr);
    // Clears the generic binding, so that the vertex array's binding is the only thing that still
    // refers to the buffer to be deleted.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
    call("glBindVertexArray", {u32(array)});
    call("glBindVertexBuffer", {u32(0), u32(kept), u64(0), i32(16)});
    call("glBindVertexBuffer", {u32(1), u32(gone), u64(0), i32(16)});
    // Needed before the deletion: GL detaches a deleted buffer from the vertex array that is bound
    // at that moment, and from no other.
    call("glBindVertexArray", {u32(0)});
    call("glDeleteBuffers", {i32(1), u64(put(le(&gone, 4)))}, le(&gone, 4));
    call("glBindVertexArray", {u32(array)});
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(binding(0), kept);
    // The record has to be resolved although the buffer was deleted, so the way from host name
    // back to target name must outlast the deletion.
    EXPECT_EQ(binding(1), gone) << "the deleted buffer's host name goes back to its target name";
    EXPECT_EQ(binding(2), 0u) << "nothing bound";
    // A host buffer the target never named.
    GLuint stray = 0;
    // Generated and bound on the host directly, so it occupies binding 2 without a record in the
    // reconciler.
    onWorker([&] {
        target_.gl->glGenBuffers(1, &stray);
        target_.gl->glBindVertexBuffer(2, stray, 0, 16);
    });
    testing::internal::CaptureStdout();
    // The host answers with a nonzero name here. The 0 comes from the translation, together with
    // the line checked below.
    EXPECT_EQ(binding(2), 0u);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("FATAL [RECONCILER] Could not find mapped target buffer for host buffer [" +
                           std::to_string(stray) + "]"),
              std::string::npos)
        << printed;
    EXPECT_EQ(error(), 0u);
}

// One deletion call deletes each buffer it names once, on the host too, whatever the order of
// its names, repeated, zero or unknown ones among them, and leaves the buffers it does not name.
TEST_P(Gles31, DeletingBuffersInAnyOrderDeletesEachNamedOnce) {
    struct Case {
        const char* what;
        std::vector<int> picks; // indices into the five buffers made for the case; -1 names 0, 9 an unknown name
    } cases[] = {
        {"ascending", {0, 1, 2, 3, 4}}, {"descending", {4, 3, 2, 1, 0}},     {"repeated", {1, 1, 2, 1}},
        {"alternate", {3, 0, 4, 1}},    {"zero and unknown", {0, -1, 2, 9, 3}}, {"none found", {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for five names of 4 bytes. Each case makes its own five buffers, so what an earlier
        // case deleted or left alive does not matter.
        const uint64_t out = put(Bytes(20, 0));
        call("glGenBuffers", {i32(5), u64(out)}, Bytes(20, 0));
        uint32_t made[5], hosts[5];
        for (int k = 0; k < 5; ++k) {
            made[k] = read32(out + 4 * uint64_t(k));
            // A generated name becomes a buffer object when it is first bound. Without this,
            // glIsBuffer would answer 0 for a buffer that was never deleted.
            call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(made[k])});
            // Kept from before the deletion, because afterwards the record no longer gives the
            // host name that the host is to be asked about.
            hosts[k] = record(made[k]).host;
            ASSERT_NE(hosts[k], 0u);
        }
        call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
        std::vector<uint32_t> names;
        // For "zero and unknown" the picks 0, -1, 2, 9, 3 become the names made[0], 0, made[2],
        // 0xFFFF0, made[3].
        for (int p : c.picks)
            names.push_back(p < 0 ? 0 : p == 9 ? 0xFFFF0 : made[p]);
        const Bytes trailer = le(names.data(), uint32_t(4 * names.size()));
        call("glDeleteBuffers", {i32(int32_t(names.size())), u64(put(trailer))}, trailer);
        // GL ignores zero and unknown names in a deletion, so even the case that finds none must
        // end without an error.
        EXPECT_EQ(error(), 0u);
        for (int k = 0; k < 5; ++k) {
            // For the picks 1, 1, 2, 1 this is true for buffers 1 and 2, while 0, 3 and 4 must
            // survive.
            const bool named = std::find(c.picks.begin(), c.picks.end(), k) != c.picks.end();
            call("glIsBuffer", {u32(made[k])});
            EXPECT_EQ(returned_, Bytes({uint8_t(named ? 0 : 1)})) << "buffer " << k;
            // A buffer that survives must keep the same host name, not merely have one.
            EXPECT_EQ(record(made[k]).host, named ? 0u : hosts[k]) << "buffer " << k;
            GLboolean onHost = GL_FALSE;
            // Asks the host directly, since a record could be gone while the host's buffer still
            // lives.
            onWorker([&] { onHost = target_.gl->glIsBuffer(hosts[k]); });
            EXPECT_EQ(onHost, named ? GL_FALSE : GL_TRUE) << "buffer " << k;
        }
    }
}

// Runs the same debug calls on both contexts and compares the logs, then checks labels against the
// same host, then separates the calls the host refuses from those refused before it.
TEST_P(Gles31, DebugGroupsMessagesLogsAndLabelsRoundTrip) {
    constexpr uint32_t kApplication = 0x824A, kMarker = 0x8268, kNotification = 0x826B, kDontCare = 0x1100;
    call("glEnable", {u32(0x92E0 /* GL_DEBUG_OUTPUT */)});
    // Turns on messages of any source, type and severity, so that none of the test's own are
    // filtered from the log.
    call("glDebugMessageControl", {u32(kDontCare), u32(kDontCare), u32(kDontCare), i32(0), u64(0), u8(1)});
    // Longer than the length passed with it: only "group" belongs to the message, and reading
    // further would show in reads_.
    const uint64_t group = putText("group-and-more");
    reads_.clear();
    call("glPushDebugGroup", {u32(kApplication), u32(7), i32(5), u64(group)});
    // reads_ holds pairs of address and length, so this finds the one read of five bytes at the
    // text.
    EXPECT_NE(std::find(reads_.begin(), reads_.end(), std::make_pair(group, 5u)), reads_.end())
        << "exactly the five bytes of the message";
    // Length -1 means that the text runs to its NUL, so here the length has to be found in target
    // memory.
    call("glDebugMessageInsert", {u32(kApplication), u32(kMarker), u32(9), u32(kNotification), i32(-1),
                                  u64(putText("hello"))});
    call("glPopDebugGroup", {});
    ASSERT_EQ(error(), 0u);

    // The oracle's log after the same calls.
    hostwire_gles_imports* g = oracle_.gl;
    g->glEnable(0x92E0);
    g->glDebugMessageControl(kDontCare, kDontCare, kDontCare, 0, nullptr, GL_TRUE);
    g->glPushDebugGroup(kApplication, 7, 5, "group-and-more");
    g->glDebugMessageInsert(kApplication, kMarker, 9, kNotification, -1, "hello");
    g->glPopDebugGroup();
    // Five arrays of ten entries, in the order sources, types, ids, severities, lengths. They
    // start at zero because the target's arrays are expected to hold zeros past the last message.
    GLuint want[5][10] = {};
    GLchar wantText[256] = {};
    const GLuint n = g->glGetDebugMessageLog(10, 256, want[0], want[1], want[2], want[3],
                                             reinterpret_cast<GLsizei*>(want[4]), wantText);
    // The group message and the marker at least; with fewer, the comparison below would show
    // little.
    ASSERT_GE(n, 2u);
    uint64_t arrays[5];
    for (uint64_t& a : arrays)
        a = put(Bytes(48, 0xEE));
    // 256 bytes of text and 16 more of 0xEE, so that a write past the buffer shows.
    const uint64_t text = put(Bytes(272, 0xEE));
    call("glGetDebugMessageLog", {i32(10), i32(256), u64(arrays[0]), u64(arrays[1]), u64(arrays[2]), u64(arrays[3]),
                                  u64(arrays[4]), u64(text)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(result32(), n);
    uint32_t total = 0;
    // The whole arrays and text buffer, zero past what the host fetched.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(memory_.get(arrays[k], 40), le(want[k], 40)) << "array " << k;
        EXPECT_EQ(memory_.get(arrays[k] + 40, 4), Bytes(4, 0xEE)) << "nothing past the array, array " << k;
    }
    // Log lengths include each message's NUL, so `total` is the number of text bytes the host
    // wrote.
    for (GLuint i = 0; i < n; ++i)
        total += want[4][i];
    EXPECT_EQ(memory_.get(text, 256), le(wantText, 256));
    EXPECT_EQ(memory_.get(text + total, 1), Bytes(1, 0)) << "zero past the text the host wrote";
    EXPECT_EQ(memory_.get(text + 256, 1), Bytes(1, 0xEE)) << "nothing past the buffer";

    // A log with no text address fetches as GL does without one: messages whatever their length,
    // even with a text buffer size of 0.
    call("glDebugMessageInsert", {u32(kApplication), u32(kMarker), u32(10), u32(kNotification), i32(-1),
                                  u64(putText("no text wanted"))});
    g->glDebugMessageInsert(kApplication, kMarker, 10, kNotification, -1, "no text wanted");
    // Fetching messages also takes them out of the log, so one message is waiting on each side:
    // the one with id 10.
    GLuint wantIds[4] = {};
    const GLuint fetchedWithoutText = g->glGetDebugMessageLog(4, 0, nullptr, nullptr, wantIds, nullptr, nullptr, nullptr);
    ASSERT_EQ(fetchedWithoutText, 1u);
    const uint64_t ids = put(Bytes(16, 0xEE));
    call("glGetDebugMessageLog", {i32(4), i32(0), u64(0), u64(0), u64(ids), u64(0), u64(0), u64(0)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(result32(), fetchedWithoutText);
    // The id 10, then three zeros: the whole array of four is written, not only the entry for the
    // message found.
    EXPECT_EQ(memory_.get(ids, 16), le(wantIds, 16));

    // Labels: of a buffer, a program and a sync; a null label removes one.
    const uint32_t buffer = gen("glGenBuffers");
    // The name has to be bound once before it is a buffer object that can carry a label.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    const uint32_t program = separable(GL_VERTEX_SHADER_, {kScreenVertex});
    call("glFenceSync", {u32(0x9117), u32(0)});
    uint64_t sync = 0;
    ASSERT_EQ(returned_.size(), 8u);
    // A sync is an 8-byte handle and not a 32-bit name, so it is taken from the answer as it
    // stands.
    memcpy(&sync, returned_.data(), 8);
    // An identifier of 0 chooses the sync, which is labelled by handle. `size` must not exceed 64,
    // the bytes set aside for the text.
    auto label = [&](uint32_t identifier, uint32_t name, int32_t size) {
        const uint64_t length = put(Bytes(4, 0xEE)), at = put(Bytes(64, 0xEE));
        if (identifier)
            call("glGetObjectLabel", {u32(identifier), u32(name), i32(size), u64(length), u64(at)});
        else
            call("glGetObjectPtrLabel", {u64(sync), i32(size), u64(length), u64(at)});
        const uint32_t n = read32(length);
        // One byte more than the length, to take in the NUL. If the length was never written, it
        // reads as 0xEEEEEEEE and the whole 64 bytes are compared.
        Bytes got = memory_.get(at, n < 64 ? n + 1 : 64);
        // The whole buffer: zero past the label, nothing beyond it.
        Bytes whole = got;
        // For "ver" with size 4 this expects 'v' 'e' 'r' 0 and then sixty 0xEE bytes; with size 64
        // it expects zeros from the end of the label to the end of the buffer.
        whole.resize(size_t(size), 0);
        whole.resize(64, 0xEE);
        EXPECT_EQ(memory_.get(at, 64), whole);
        return std::string(got.begin(), got.end() - (got.empty() ? 0 : 1));
    };
    call("glObjectLabel", {u32(0x82E0 /* GL_BUFFER */), u32(buffer), i32(-1), u64(putText("vertices"))});
    // Length 4 cuts "screen" to "scre", which shows that the length is honoured and not the NUL.
    call("glObjectLabel", {u32(0x82E2 /* GL_PROGRAM */), u32(program), i32(4), u64(putText("screen"))});
    call("glObjectPtrLabel", {u64(sync), i32(-1), u64(putText("fence"))});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(label(0x82E0, buffer, 64), "vertices");
    EXPECT_EQ(label(0x82E2, program, 64), "scre");
    EXPECT_EQ(label(0, 0, 64), "fence");
    EXPECT_EQ(label(0x82E0, buffer, 4), "ver") << "a short buffer";
    // The length is the host's answer for a buffer of the size asked for, with or without a
    // label address: a buffer of 0 takes no label, and the label stays untouched.
    GLuint oracleBuffer = 0;
    g->glGenBuffers(1, &oracleBuffer);
    g->glBindBuffer(GL_ARRAY_BUFFER, oracleBuffer);
    g->glObjectLabel(0x82E0, oracleBuffer, -1, "vertices");
    for (int32_t size : {0, 4}) {
        for (bool withLabel : {true, false}) {
            SCOPED_TRACE(testing::Message() << "size " << size << (withLabel ? "" : ", no label address"));
            GLchar sink[8] = {};
            GLsizei want = -1;
            // The oracle is given a label address in both rounds, so `want` depends on the size
            // alone, and the target's length must match it with and without an address.
            g->glGetObjectLabel(0x82E0, oracleBuffer, size, &want, sink);
            const uint64_t length = put(Bytes(4, 0xEE)), at = put(Bytes(16, 0xEE));
            call("glGetObjectLabel", {u32(0x82E0), u32(buffer), i32(size), u64(length), u64(withLabel ? at : 0)});
            EXPECT_EQ(error(), 0u);
            EXPECT_EQ(read32(length), uint32_t(want));
            // Size 4 leaves room for three characters and the NUL. With size 0, or without an
            // address, the 16 bytes must stay 0xEE.
            Bytes label = withLabel && size ? Bytes({'v', 'e', 'r', 0}) : Bytes();
            label.resize(16, 0xEE);
            EXPECT_EQ(memory_.get(at, 16), label);
        }
    }
    g->glDeleteBuffers(1, &oracleBuffer);
    // The null address removes the label whatever length is sent with it.
    call("glObjectLabel", {u32(0x82E0), u32(buffer), i32(3), u64(0)});
    EXPECT_EQ(label(0x82E0, buffer, 64), "");
    EXPECT_EQ(error(), 0u);

    // Texts past the host's limits and lists at address 0 go to the host as read from target
    // memory (zeros at address 0), and the host answers them; nothing of the reconciler's own.
    GLint longest = 0, labelLimit = 0;
    // Asked of the host, so the test follows the limits of the driver it runs on.
    g->glGetIntegerv(0x9143, &longest);
    g->glGetIntegerv(0x82E8, &labelLimit);
    // One text for all the long cases, 8 bytes longer than the message limit. Its address also
    // serves to find the reads in reads_.
    const uint64_t big = put(Bytes(size_t(longest) + 8, 'x'));
    // Lengths equal to the limit are already refused, because the host wants them below it. These
    // rows expect one host call each, including those that end in an error.
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t host;
        uint32_t bytesRead; // at `big`
        uint32_t error;
    } answered[] = {
        {"a message of the host's limit", "glDebugMessageInsert",
         {u32(kApplication), u32(kMarker), u32(1), u32(kNotification), i32(longest), u64(big)},
         CALL_HOST_glDebugMessageInsert, uint32_t(longest), GL_INVALID_VALUE_},
        {"a group message of the host's limit", "glPushDebugGroup", {u32(kApplication), u32(1), i32(longest), u64(big)},
         CALL_HOST_glPushDebugGroup, uint32_t(longest), GL_INVALID_VALUE_},
        {"a label of the host's limit", "glObjectLabel", {u32(0x82E0), u32(buffer), i32(labelLimit), u64(big)},
         CALL_HOST_glObjectLabel, uint32_t(labelLimit), GL_INVALID_VALUE_},
        {"two ids at address 0", "glDebugMessageControl",
         {u32(kApplication), u32(kMarker), u32(kDontCare), i32(2), u64(0), u8(1)}, CALL_HOST_glDebugMessageControl, 0,
         0},
        {"an empty message at address 0", "glDebugMessageInsert",
         {u32(kApplication), u32(kMarker), u32(1), u32(kNotification), i32(0), u64(0)}, CALL_HOST_glDebugMessageInsert,
         0, 0},
        {"an empty group message at address 0", "glPushDebugGroup", {u32(kApplication), u32(1), i32(0), u64(0)},
         CALL_HOST_glPushDebugGroup, 0, 0},
    };
    for (const auto& a : answered) {
        hostCalls(a.host);
        reads_.clear();
        const std::string printed = printedBy(a.call, a.args);
        EXPECT_EQ(hostCalls(a.host), 1u) << a.what;
        EXPECT_EQ(error(), a.error) << a.what;
        // With a length, exactly one read of that many bytes; for the rows that expect 0 bytes, no
        // entry at `big` at all.
        EXPECT_EQ(std::count(reads_.begin(), reads_.end(), std::make_pair(big, a.bytesRead)), a.bytesRead ? 1 : 0)
            << a.what;
        // Only the error check's line of the host's error.
        EXPECT_EQ(printed, a.error ? std::string("ERROR [RECONCILER] gles32_") + a.call +
                                         " on host returns error code 0x0501\n"
                                   : std::string())
            << a.what;
    }
    // Matches the last row. The long group message was refused and pushed nothing, so one pop is
    // the right number, and a second would raise an error.
    call("glPopDebugGroup", {});
    EXPECT_EQ(error(), 0u) << "the empty group was pushed";

    // Negative sizes and counts, lists, texts and buffers past the 256 MiB transfer cap, unknown
    // objects and the unsupported calls are refused before anything is read.
    constexpr uint32_t kOutOfMemory = 0x0505;
    // 268435457, one byte past 256 MiB, and still a positive int32_t, so it is refused as too
    // large and not as negative.
    constexpr int32_t kPastTheCap = (256 << 20) + 1;
    // The list rows reach the cap by their element size. An id takes 4 bytes: 67108865 ids make
    // 268435460 bytes. A log entry takes 20, five arrays of 4 bytes: 13421773 entries make
    // 268435460 as well.
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } refused[] = {
        {"a negative control count", "glDebugMessageControl",
         {u32(kDontCare), u32(kDontCare), u32(kDontCare), i32(-1), u64(big), u8(1)}, GL_INVALID_VALUE_},
        {"a negative log size", "glGetDebugMessageLog",
         {i32(1), i32(-1), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0)}, GL_INVALID_VALUE_},
        {"a negative log count", "glGetDebugMessageLog",
         {i32(-1), i32(8), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0)}, GL_INVALID_VALUE_},
        {"a negative label size", "glGetObjectLabel", {u32(0x82E0), u32(buffer), i32(-1), u64(0), u64(0)},
         GL_INVALID_VALUE_},
        {"an id list past the cap", "glDebugMessageControl",
         {u32(kDontCare), u32(kDontCare), u32(kDontCare), i32(kPastTheCap / 4 + 1), u64(big), u8(1)}, kOutOfMemory},
        {"a message past the cap", "glDebugMessageInsert",
         {u32(kApplication), u32(kMarker), u32(1), u32(kNotification), i32(kPastTheCap), u64(big)}, kOutOfMemory},
        {"a group message past the cap", "glPushDebugGroup", {u32(kApplication), u32(1), i32(kPastTheCap), u64(big)},
         kOutOfMemory},
        {"a label past the cap", "glObjectLabel", {u32(0x82E0), u32(buffer), i32(kPastTheCap), u64(big)}, kOutOfMemory},
        {"a log past the cap", "glGetDebugMessageLog",
         {i32(kPastTheCap / 20 + 1), i32(0), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0)}, kOutOfMemory},
        {"a label buffer past the cap", "glGetObjectLabel",
         {u32(0x82E0), u32(buffer), i32(kPastTheCap), u64(0), u64(big)}, kOutOfMemory},
        {"an unknown namespace", "glObjectLabel", {u32(0x1234), u32(buffer), i32(1), u64(big)}, GL_INVALID_ENUM_},
        {"an unknown object", "glGetObjectLabel", {u32(0x8D41), u32(55), i32(8), u64(0), u64(0)},
         GL_INVALID_OPERATION_},
        {"an unknown sync", "glObjectPtrLabel", {u64(sync + 1), i32(1), u64(big)}, GL_INVALID_VALUE_},
        {"a callback", "glDebugMessageCallback", {u64(0x1000), u64(0)}, GL_INVALID_OPERATION_},
        {"the pointer query", "glGetPointerv", {u32(0x8244), u64(put(Bytes(8, 0xEE)))}, GL_INVALID_OPERATION_},
    };
    for (const auto& r : refused) {
        Bytes p;
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        // Cleared for each row, since the check at the end wants no read of target memory at all,
        // at any address.
        reads_.clear();
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        EXPECT_TRUE(returned_.empty()) << r.what << ": a refusal answers nothing";
        EXPECT_EQ(error(), r.error) << r.what;
        EXPECT_TRUE(reads_.empty()) << r.what << ": nothing read";
    }
}

// With the target's own library, separable programs get the target's attribute locations before
// the link, and debug output stays the target's.
class Gles31OnTarget : public Gles31 {
protected:
    // The first setting selects the host+target mode, the one named in the message expected at the
    // end of the test.
    std::string extraSettings() override { return "callOnTargetAPI 1\nhostwireLogLevel 3\n"; }
    void SetUp() override {
        // Answers calls made on the target's own library. It gets the call's type and packed
        // arguments, writes results to target memory or to *answer, and returns true for the calls
        // it handles. It is set before the base SetUp() runs, so it is in place for calls made
        // during the setup.
        library_ = [this](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
            // Copied with memcpy because the arguments are packed: an 8-byte address can begin at
            // offset 4 or 12, where a direct load would be misaligned.
            auto field32 = [&](size_t at) {
                uint32_t v;
                memcpy(&v, body.data() + at, 4);
                return v;
            };
            auto field64 = [&](size_t at) {
                uint64_t v;
                memcpy(&v, body.data() + at, 8);
                return v;
            };
            auto write32 = [&](uint64_t at, uint32_t v) { memory_.put(at, le(&v, 4)); };
            // The types that arrive here are 7 below what typeOf() gives for the same call name,
            // so each comparison takes 7 off.
            if (type == typeOf("glGetIntegerv") - 7) {
                if (field32(0) == 0x86A2)
                    write32(field64(4), 0);
                return field32(0) == 0x86A2 || field32(0) == 0x86A3;
            }
            // Arguments lie at 0 (program), 4 (pname) and 8 (address). The answers describe one
            // attribute with a longest name of 4, "pos" and its NUL, and no uniforms; other names
            // get 1, which also reports a successful link.
            if (type == typeOf("glGetProgramiv") - 7) {
                const uint32_t pname = field32(4);
                // The program has no blocks (nor a longest block name).
                write32(field64(8), pname == 0x8B89   ? 1
                                    : pname == 0x8B86 ? 0
                                    : pname == 0x8B8A ? 4
                                    : pname == 0x8A35 || pname == 0x8A36 ? 0
                                                                           : 1);
                return true;
            }
            // The addresses begin at 12, after the program, the index and the buffer size, and
            // follow in steps of 8: length, size, type, name. The length address may be 0 and is
            // then skipped.
            if (type == typeOf("glGetActiveAttrib") - 7) {
                if (field64(12))
                    write32(field64(12), 3);
                write32(field64(20), 1);
                // The type code of a vec2, in agreement with the declaration of `pos` in the
                // test's vertex shader.
                write32(field64(28), 0x8B50);
                memory_.put(field64(36), nameBytes("pos"));
                return true;
            }
            if (type == typeOf("glGetAttribLocation") - 7) {
                // Location 3, because a shader with one attribute would usually get 0 from the
                // host. Only a program that took the target's answer finds its data at 3.
                const int32_t at = 3;
                *answer = le(&at, 4);
                return true;
            }
            return false;
        };
        Gles31::SetUp();
    }
    // For calls the target's library has already answered: the result comes first as 4 bytes, then
    // the packed arguments, then the trailer. The reconciler so learns the name the target uses
    // instead of choosing one.
    void callWithResult(const char* name, uint32_t result, std::vector<Arg> args, const Bytes& trailer = {}) {
        Bytes all = le(&result, 4);
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                all.push_back(uint8_t(a.v >> (8 * i)));
        all.insert(all.end(), trailer.begin(), trailer.end());
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, all)), int(all.size() + 20)) << name;
        pump();
    }
};

TEST_P(Gles31OnTarget, SeparableProgramsTakeTheTargetsAttributeLocations) {
    // Declares `pos` without a layout location, which leaves the location open until the link.
    const char* vertex = "#version 310 es\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    callWithResult("glCreateShaderProgramv", 300, {u32(GL_VERTEX_SHADER_), i32(1), u64(put(Bytes(8, 0)))},
                   strings({vertex}));
    callWithResult("glCreateShaderProgramv", 301, {u32(GL_FRAGMENT_SHADER_), i32(1), u64(put(Bytes(8, 0)))},
                   strings({kColour}));
    EXPECT_TRUE(returned_.empty()) << "the target keeps its own name";
    // Names chosen by the test, as the target's library would have. They travel in the trailers of
    // the glGen* calls, while the memory at the addresses holds zeros.
    const uint32_t pipeline = 40, array = 41, buffer = 42;
    call("glGenProgramPipelines", {i32(1), u64(put(Bytes(4, 0)))}, le(&pipeline, 4));
    call("glUseProgramStages", {u32(pipeline), u32(0x1), u32(300)});
    call("glUseProgramStages", {u32(pipeline), u32(0x2), u32(301)});
    call("glBindProgramPipeline", {u32(pipeline)});
    call("glGenVertexArrays", {i32(1), u64(put(Bytes(4, 0)))}, le(&array, 4));
    call("glBindVertexArray", {u32(array)});
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kTriangle), u64(put(le(kTriangle, sizeof kTriangle))),
                          u32(GL_STATIC_DRAW)});
    // Two floats per vertex, tightly packed from offset 0, at attribute 3 as reported by the
    // library above.
    call("glVertexAttribPointer", {u32(3), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
    call("glEnableVertexAttribArray", {u32(3)});
    ASSERT_EQ(error(), 0u);
    const uint64_t answer = put(Bytes(4, 0xEE));
    call("glGetProgramPipelineiv", {u32(pipeline), u32(GL_VERTEX_SHADER_), u64(answer)});
    EXPECT_EQ(memory_.get(answer, 4), Bytes(4, 0xEE)) << "the target answers its own queries";
    // Fills the read-back area with 0xEE, so that pixels left from before cannot be taken for this
    // draw's.
    memory_.put(kPixels, Bytes(kSize * kSize * 4, 0xEE));
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();

    hostwire_gles_imports* g = oracle_.gl;
    // The steps of glCreateShaderProgramv written out, because the attribute location has to be
    // set between attaching and linking, and that call leaves no room for it.
    auto made = [&](GLenum type, const char* text) {
        GLuint s = g->glCreateShader(type);
        g->glShaderSource(s, 1, &text, nullptr);
        g->glCompileShader(s);
        GLuint p = g->glCreateProgram();
        // Marks the program as separable. Like the attribute location after it, this takes effect
        // only at the next link.
        g->glProgramParameteri(p, 0x8258, GL_TRUE);
        g->glAttachShader(p, s);
        // For the fragment program the binding names no attribute of its own and changes nothing.
        g->glBindAttribLocation(p, 3, "pos");
        g->glLinkProgram(p);
        return p;
    };
    GLuint op, ob;
    g->glGenProgramPipelines(1, &op);
    g->glUseProgramStages(op, 0x1, made(GL_VERTEX_SHADER_, vertex));
    g->glUseProgramStages(op, 0x2, made(GL_FRAGMENT_SHADER_, kColour));
    g->glBindProgramPipeline(op);
    GLuint ova;
    g->glGenVertexArrays(1, &ova);
    g->glBindVertexArray(ova);
    g->glGenBuffers(1, &ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    g->glVertexAttribPointer(3, 2, GL_FLOAT, 0, 0, nullptr);
    g->glEnableVertexAttribArray(3);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(got, oracleRead());
    // Row 12, column 16, at 4 bytes per pixel: a point inside the triangle. A corner would not do
    // here, since kTriangle does not reach it.
    EXPECT_EQ(Bytes(got.begin() + (12 * kSize + 16) * 4, got.begin() + (12 * kSize + 16) * 4 + 4),
              Bytes({255, 128, 0, 255})) << "the triangle sources attribute 3";

    // Debug output and labels stay on the target: nothing is read, nothing refused.
    reads_.clear();
    testing::internal::CaptureStdout();
    // Length -1 would make a reconciler that handled the call look for the NUL in target memory,
    // so an empty reads_ shows that it did not.
    call("glPushDebugGroup", {u32(0x824A), u32(7), i32(-1), u64(putText("group"))});
    call("glPopDebugGroup", {});
    call("glObjectLabel", {u32(0x82E0), u32(buffer), i32(-1), u64(putText("vertices"))});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reads_.empty());
    EXPECT_EQ(error(), 0u);
    // Only the line for glObjectLabel is looked for, as a part of the output, so other lines may
    // stand beside it.
    EXPECT_NE(printed.find("ERROR [RECONCILER] In the host+target mode, reconciler should not be called. "
                           "glObjectLabel() will not execute"),
              std::string::npos)
        << printed;
}

// One parameter value, so each test runs once, with "Es31Host" as the suffix of its name.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles31OnTarget, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles31, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

} // namespace
