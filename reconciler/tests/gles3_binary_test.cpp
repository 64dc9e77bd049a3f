// Program binaries as the target sends their calls, through the library as hostwire loads it, on
// the host's llvmpipe. llvmpipe makes binaries only with its shader cache on, so this program
// turns the cache on, in a directory of its own, before the library (and with it the host's
// graphics stack) is loaded; the other suites keep it off.
#include <filesystem>

#include "gles_fixture.h"
#include "vp_testing/host_graphics.h"

namespace {

constexpr uint32_t GL_PROGRAM_BINARY_LENGTH_ = 0x8741, GL_LINK_STATUS_ = 0x8B82,
                   GL_NUM_PROGRAM_BINARY_FORMATS_ = 0x87FE, GL_PROGRAM_BINARY_FORMATS_ = 0x87FF,
                   GL_PROGRAM_BINARY_RETRIEVABLE_HINT_ = 0x8257;

// The host's link-status query refused (a program it does not know: GL_INVALID_VALUE).
PFNGLGETPROGRAMIVPROC g_realProgramiv = nullptr;
void linkStatusRefused(GLuint program, GLenum pname, GLint* value) {
    g_realProgramiv(pname == GL_LINK_STATUS_ ? 0 : program, pname, value);
}
// The host's load refused (a format it does not know: GL_INVALID_ENUM, nothing changed), or given
// a binary whose bytes were damaged on the way (no error, the program does not link).
PFNGLPROGRAMBINARYPROC g_realProgramBinary = nullptr;
void loadRefused(GLuint program, GLenum, const void* binary, GLsizei length) {
    g_realProgramBinary(program, 0, binary, length);
}
void loadDamaged(GLuint program, GLenum format, const void* binary, GLsizei length) {
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(binary), static_cast<const uint8_t*>(binary) + length);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i)
        bytes[i] ^= 0xA5;
    g_realProgramBinary(program, format, bytes.data(), length);
}

// The host's own entry, watched for the buffer size it is handed.
PFNGLGETPROGRAMBINARYPROC g_realGetProgramBinary = nullptr;
GLsizei g_binaryBufSize = -1;
void binaryWatched(GLuint program, GLsizei bufSize, GLsizei* length, GLenum* format, void* binary) {
    g_binaryBufSize = bufSize;
    g_realGetProgramBinary(program, bufSize, length, format, binary);
}

class Binaries : public Gles2 {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/recon_shader_cache_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        cache_ = pattern;
        setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
        setenv("MESA_SHADER_CACHE_DIR", cache_.c_str(), 1);
        Gles2::SetUp();
    }
    void TearDown() override {
        Gles2::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(cache_, ignored);
    }
    uint32_t programiv(uint32_t program, uint32_t pname) {
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetProgramiv", {u32(program), u32(pname), u64(out)});
        return read32(out);
    }
    size_t storedBinaries() {
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        size_t n = 0;
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            n = d->data_shared->programBinaries.size();
            unlock(d);
        });
        return n;
    }
    // The binary of a linked program as the target receives it; false when the host makes none.
    bool handOut(uint32_t program, uint32_t* format, Bytes* binary) {
        const uint32_t length = programiv(program, GL_PROGRAM_BINARY_LENGTH_);
        if (length == 0 || length == 0xEEEEEEEE)
            return false;
        const uint64_t lengthAt = put(Bytes(4, 0)), formatAt = put(Bytes(4, 0)), binaryAt = put(Bytes(length, 0));
        call("glGetProgramBinary", {u32(program), i32(int32_t(length)), u64(lengthAt), u64(formatAt), u64(binaryAt)});
        *format = read32(formatAt);
        *binary = memory_.get(binaryAt, read32(lengthAt));
        return error() == 0 && !binary->empty();
    }
    std::string cache_;
};

TEST_P(Binaries, TheBinaryTheTargetReceivedLoadsTheHostsAndDrawsLikeTheOriginal) {
    const uint32_t p = program();
    const uint32_t length = programiv(p, GL_PROGRAM_BINARY_LENGTH_);
    if (length == 0 || length == 0xEEEEEEEE)
        VP_WITHOUT_HOST_GRAPHICS("the host makes no program binaries");
    // No binary format is offered to the target, and no format list is written.
    const uint64_t formatsCount = put(Bytes(4, 0xEE));
    call("glGetIntegerv", {u32(GL_NUM_PROGRAM_BINARY_FORMATS_), u64(formatsCount)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(read32(formatsCount), 0u) << "no program binary formats";
    const uint64_t formats = put(Bytes(16, 0xEE));
    call("glGetIntegerv", {u32(GL_PROGRAM_BINARY_FORMATS_), u64(formats)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(memory_.get(formats, 16), Bytes(16, 0xEE)) << "no format list";

    const uint64_t lengthAt = put(Bytes(4, 0xEE)), formatAt = put(Bytes(4, 0xEE)), binaryAt = put(Bytes(length + 16, 0xEE));
    // The host is handed the target's bufSize, and asked nothing else.
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    counted(CALL_HOST_glGetProgramiv);
    g_realGetProgramBinary = target_.gl->glGetProgramBinary;
    target_.gl->glGetProgramBinary = binaryWatched;
    call("glGetProgramBinary", {u32(p), i32(int32_t(length) + 16), u64(lengthAt), u64(formatAt), u64(binaryAt)});
    target_.gl->glGetProgramBinary = g_realGetProgramBinary;
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(g_binaryBufSize, GLsizei(length + 16));
    EXPECT_EQ(counted(CALL_HOST_glGetProgramiv), 0u);
    EXPECT_EQ(read32(lengthAt), length);
    const uint32_t format = read32(formatAt);
    const Bytes binary = memory_.get(binaryAt, length);
    EXPECT_EQ(memory_.get(binaryAt + length, 16), Bytes(16, 0xEE)) << "nothing beyond the binary";
    call("glGetProgramBinary", {u32(p), i32(int32_t(length)), u64(lengthAt), u64(formatAt), u64(binaryAt)});
    EXPECT_EQ(storedBinaries(), 1u) << "the same binary keeps its one entry";

    // A program of no shaders, loaded from the binary the target received.
    call("glCreateProgram", {});
    const uint32_t loaded = result32();
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(int32_t(length))}, binary);
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(programiv(loaded, GL_LINK_STATUS_), 1u);
    call("glUseProgram", {u32(loaded)});
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    colour(loaded, red);
    const float triangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
    const uint64_t out = put(Bytes(4, 0));
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(read32(out))});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof triangle), u64(put(le(triangle, sizeof triangle))),
                          u32(GL_STATIC_DRAW)});
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();
    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleProgram();
    oracleColour(op, red);
    GLuint ob;
    g->glGenBuffers(1, &ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, nullptr);
    g->glEnableVertexAttribArray(0);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(got, oracleRead());
    const size_t centre = (size_t(kSize) / 2 * kSize + kSize / 2) * 4;
    EXPECT_EQ(Bytes(got.begin() + long(centre), got.begin() + long(centre) + 4), Bytes({255, 0, 0, 255}));

    // The status query after the load refused: its error is the call's, and the program is not linked.
    g_realProgramiv = target_.gl->glGetProgramiv;
    target_.gl->glGetProgramiv = linkStatusRefused;
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(int32_t(length))}, binary);
    target_.gl->glGetProgramiv = g_realProgramiv;
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "the status query's error";
    EXPECT_EQ(programiv(loaded, GL_LINK_STATUS_), 0u);
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(int32_t(length))}, binary);
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(programiv(loaded, GL_LINK_STATUS_), 1u) << "loaded again once the host answers";

    // One byte changed: never handed out, so refused, and the program no longer counts as linked.
    Bytes changed = binary;
    changed[changed.size() / 2] ^= 0x01;
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(int32_t(length))}, changed);
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    EXPECT_EQ(programiv(loaded, GL_LINK_STATUS_), 0u);
    call("glProgramBinary", {u32(loaded), u32(format + 1), u64(binaryAt), i32(int32_t(length))}, binary);
    EXPECT_EQ(error(), GL_INVALID_ENUM_) << "another format";
}

// A program that never linked, loaded from a binary, draws from client-side arrays: its
// attributes are read at the load, so the draw copies the vertices it reads.
TEST_P(Binaries, AProgramLoadedFromABinaryDrawsFromClientArrays) {
    uint32_t format = 0;
    Bytes binary;
    if (!handOut(program(), &format, &binary))
        VP_WITHOUT_HOST_GRAPHICS("the host makes no program binaries");
    call("glCreateProgram", {});
    const uint32_t loaded = result32();
    call("glProgramBinary", {u32(loaded), u32(format), u64(put(binary)), i32(int32_t(binary.size()))}, binary);
    ASSERT_EQ(error(), 0u);
    call("glUseProgram", {u32(loaded)});
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    colour(loaded, green);
    const float triangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
    const uint64_t vertices = put(le(triangle, sizeof triangle));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(vertices)});
    call("glEnableVertexAttribArray", {u32(0)});
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();
    hostwire_gles_imports* g = oracle_.gl;
    oracleColour(oracleProgram(), green);
    g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, triangle);
    g->glEnableVertexAttribArray(0);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(got, oracleRead());
    const size_t centre = (size_t(kSize) / 2 * kSize + kSize / 2) * 4;
    EXPECT_EQ(Bytes(got.begin() + long(centre), got.begin() + long(centre) + 4), Bytes({0, 255, 0, 255}));
}

// A load the host refuses is the host's error alone: the program stays linked, so the host is
// still asked for its binary. A load that does not link unlinks the program but leaves the records of its
// last link: its uniforms still reach the host, which refuses them itself.
TEST_P(Binaries, ALoadTheHostRefusesOrCannotLinkLeavesTheProgramsRecords) {
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint32_t p = program();
    uint32_t format = 0;
    Bytes binary;
    if (!handOut(p, &format, &binary))
        VP_WITHOUT_HOST_GRAPHICS("the host makes no program binaries");
    const uint64_t binaryAt = put(binary);
    const int32_t length = int32_t(binary.size());
    call("glCreateProgram", {});
    const uint32_t loaded = result32();
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(length)}, binary);
    ASSERT_EQ(error(), 0u);
    ASSERT_EQ(programiv(loaded, GL_LINK_STATUS_), 1u);
    const uint64_t name = putText("colours[2]");
    call("glGetUniformLocation", {u32(loaded), u64(name)}, nameBytes("colours[2]"));
    const int32_t colour = int32_t(result32());
    ASSERT_GE(colour, 0);

    g_realProgramBinary = target_.gl->glProgramBinary;
    target_.gl->glProgramBinary = loadRefused;
    testing::internal::CaptureStdout();
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(length)}, binary);
    std::string out = testing::internal::GetCapturedStdout();
    target_.gl->glProgramBinary = g_realProgramBinary;
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    EXPECT_EQ(out, "ERROR [RECONCILER] gles30_glProgramBinary on host returns error code 0x0500\n");
    // Still linked: the host is asked for its binary (which it may not keep for a loaded program).
    counted(CALL_HOST_glGetProgramBinary);
    const uint64_t at = put(Bytes(binary.size() + 8, 0));
    testing::internal::CaptureStdout();
    call("glGetProgramBinary", {u32(loaded), i32(length), u64(at), u64(at + 4), u64(at + 8)});
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(counted(CALL_HOST_glGetProgramBinary), 1u) << out;
    EXPECT_EQ(out.find("GL_LINK_STATUS for program object id"), std::string::npos) << out;
    error();

    target_.gl->glProgramBinary = loadDamaged;
    call("glProgramBinary", {u32(loaded), u32(format), u64(binaryAt), i32(length)}, binary);
    target_.gl->glProgramBinary = g_realProgramBinary;
    EXPECT_EQ(error(), 0u) << "a binary that does not link is no error";
    EXPECT_EQ(programiv(loaded, GL_LINK_STATUS_), 0u);
    counted(CALL_HOST_glProgramUniform4f);
    testing::internal::CaptureStdout();
    call("glProgramUniform4f", {u32(loaded), i32(colour), f32(1), f32(0), f32(0), f32(1)});
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(counted(CALL_HOST_glProgramUniform4f), 1u) << out;
    EXPECT_EQ(out.find("No uniform mapping"), std::string::npos) << out;
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the host's own refusal of an unlinked program";
}

TEST_P(Binaries, RefusalsComeBeforeTheHost) {
    const uint32_t p = program();
    call("glCreateProgram", {});
    const uint32_t unlinked = result32();
    call("glCreateShader", {u32(0x8B31)});
    const uint32_t aShader = result32();
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } cases[] = {
        {"bufSize 0", "glGetProgramBinary", {u32(p), i32(0), u64(kData), u64(kData), u64(kData)},
         GL_INVALID_OPERATION_},
        {"no program", "glGetProgramBinary", {u32(999), i32(64), u64(kData), u64(kData), u64(kData)},
         GL_INVALID_OPERATION_},
        {"an unlinked program", "glGetProgramBinary", {u32(unlinked), i32(64), u64(kData), u64(kData), u64(kData)},
         GL_INVALID_OPERATION_},
        {"a negative length", "glProgramBinary", {u32(unlinked), u32(0x875F), u64(kData), i32(-1)}, GL_INVALID_VALUE_},
        {"a binary to no program", "glProgramBinary", {u32(999), u32(0x875F), u64(kData), i32(0)},
         GL_INVALID_OPERATION_},
        {"a binary never handed out", "glProgramBinary", {u32(unlinked), u32(0x875F), u64(kData), i32(0)},
         GL_INVALID_ENUM_},
        {"a parameter of a shader", "glProgramParameteri", {u32(aShader), u32(GL_PROGRAM_BINARY_RETRIEVABLE_HINT_),
                                                             i32(1)}, GL_INVALID_OPERATION_},
        {"a parameter of no program", "glProgramParameteri", {u32(999), u32(GL_PROGRAM_BINARY_RETRIEVABLE_HINT_),
                                                               i32(1)}, GL_INVALID_VALUE_},
        {"a parameter the host takes", "glProgramParameteri", {u32(p), u32(GL_PROGRAM_BINARY_RETRIEVABLE_HINT_),
                                                                i32(1)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes fields;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                fields.push_back(uint8_t(a.v >> (8 * i)));
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, fields)), int(fields.size() + 20));
        pump();
        EXPECT_EQ(error(), c.error);
    }
    EXPECT_EQ(storedBinaries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Binaries, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

} // namespace
