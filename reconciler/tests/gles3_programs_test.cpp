// GLES 3.x programs as the target sends their calls, through the library as hostwire loads it,
// with the harness playing the shim over a fake target memory, on the host's llvmpipe: uniform
// blocks, the uniform queries by index, program uniforms and the program interface queries. The
// oracle is the same program on a context of the test's own; with the target's own library
// played by the harness, its numbering differs from the host's.
#include <array>

#include "gles_fixture.h"

namespace {

// The trailing underscore keeps these names clear of the macros that GLES 3 headers define under
// the plain names; a macro of the same name would be expanded inside the declaration itself and
// break it.
constexpr uint32_t GL_UNIFORM_BUFFER_ = 0x8A11, GL_UNIFORM_BUFFER_BINDING_ = 0x8A28;
constexpr uint32_t GL_UNIFORM_BLOCK_BINDING_ = 0x8A3F, GL_UNIFORM_BLOCK_DATA_SIZE_ = 0x8A40,
                   GL_UNIFORM_BLOCK_NAME_LENGTH_ = 0x8A41, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS_ = 0x8A42,
                   GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES_ = 0x8A43;
// The first two are property names for glGetActiveUniformsiv, asked about a list of uniforms.
// GL_ACTIVE_UNIFORMS_ goes to glGetProgramiv and asks about the whole program.
constexpr uint32_t GL_UNIFORM_TYPE_ = 0x8A37, GL_UNIFORM_OFFSET_ = 0x8A3B, GL_ACTIVE_UNIFORMS_ = 0x8B86;
// The first three are interfaces, passed as the second argument of the program interface queries.
// GL_ACTIVE_RESOURCES_ is asked about a whole interface, the last two about a single resource in
// it.
constexpr uint32_t GL_UNIFORM_ = 0x92E1, GL_UNIFORM_BLOCK_ = 0x92E2, GL_PROGRAM_INPUT_ = 0x92E3,
                   GL_ACTIVE_RESOURCES_ = 0x92F5, GL_BUFFER_BINDING_ = 0x9302, GL_NUM_ACTIVE_VARIABLES_ = 0x9304;
// This is the value of GL_INVALID_INDEX, which GL answers for a name it does not find, and
// targetIndex() below uses it in the same way. Passed on as an index it shows up in the library's
// lines as a signed number, hence the expected "[-1]".
constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

// Attribute 0 is fixed in the source, so neither side has to bind or query it before drawing.
// Under std140 offset takes bytes 0 to 7 and scale bytes 8 to 11, and the block is padded to 16
// bytes, so a buffer of four floats fills it.
const char* kBlockVertex = "#version 300 es\n"
                           "layout(location = 0) in vec2 pos;\n"
                           "layout(std140) uniform Shift { vec2 offset; float scale; };\n"
                           "void main() { gl_Position = vec4(pos * scale + offset, 0.0, 1.0); }\n";
// main() reads from each uniform declared here, because a linker may drop an unused one from the
// active uniforms and the index queries would then have nothing to find. Reading tints[2], the
// last element, keeps all three elements of the array active. Uniforms that are not set hold zero
// after a link, so a draw that sets nothing shows the colour of the block alone.
const char* kBlockFragment = "#version 300 es\nprecision mediump float;\n"
                             "layout(std140) uniform Colour { vec4 colour; };\n"
                             "uniform uvec4 bits;\n"
                             "uniform mat2x3 shape;\n"
                             "uniform vec4 tints[3];\n"
                             "out vec4 o;\n"
                             "void main() { o = colour + tints[2] + vec4(vec3(bits.xyz) / 255.0, 0.0) +"
                             " vec4(shape[1], 0.0); }\n";
// Corners in triangle strip order: bottom left, bottom right, top left, top right. With offset
// (0.25, 0.125) and scale 1.5 the quad covers x from -0.5 to 1.0 and y from -0.625 to 0.875.
const float kQuad[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

// Builds the same block program twice: through the library's handlers, which gives a target name,
// and by direct GL calls on oracle_, which gives a name of that context. The two kinds of name
// must not be mixed: call() takes the first, oracle_.gl the second. The remaining helpers look
// behind the handlers, at the library's records and at its counters of host calls.
class Programs : public Gles2 {
protected:
    // The name comes back through target memory: a zeroed four-byte cell is put there, its address
    // goes into the call, and the cell is read once the handler has written to it.
    uint32_t genBuffer() {
        const uint64_t out = put(Bytes(4, 0));
        call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    }
    // The block program through the handlers (linked, not in use); its target name.
    uint32_t blockProgram() {
        const uint32_t vs = shader(0x8B31, kBlockVertex), fs = shader(0x8B30, kBlockFragment);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        call("glLinkProgram", {u32(p)});
        return p;
    }
    // Returns a program of the oracle context, linked and not in use. A test that draws or sets
    // uniforms by location with it has to call glUseProgram first, as it does for the program of
    // blockProgram().
    GLuint oracleBlockProgram() {
        hostwire_gles_imports* g = oracle_.gl;
        // glShaderSource gets a null length array, which means that the text ends at its NUL.
        auto make = [&](GLenum type, const char* text) {
            GLuint s = g->glCreateShader(type);
            g->glShaderSource(s, 1, &text, nullptr);
            g->glCompileShader(s);
            return s;
        };
        GLuint p = g->glCreateProgram();
        g->glAttachShader(p, make(0x8B31, kBlockVertex));
        g->glAttachShader(p, make(0x8B30, kBlockFragment));
        g->glLinkProgram(p);
        return p;
    }
    // A name the handler takes from the message, after its field in target memory.
    void callWithName(const char* what, std::initializer_list<Arg> fields, const std::string& name) {
        // nameBytes() ends the text with its NUL, so "bits" travels as five bytes. Callers also
        // place the same text in target memory for the address field, and the two copies have to
        // agree.
        call(what, fields, nameBytes(name));
    }
    // The answer is in the target's numbering and unsigned, so a name without a location comes
    // back as 0xFFFFFFFF. Callers cast it to int32_t before passing it as a location, which turns
    // that value back into -1.
    uint32_t uniformLocation(uint32_t program, const std::string& name) {
        callWithName("glGetUniformLocation", {u32(program), u64(putText(name))}, name);
        return result32();
    }
    // Gives the raw bytes as they lie in target memory, four for each value: 1.0f becomes 00 00 80
    // 3F.
    Bytes floats(std::initializer_list<float> v) {
        std::vector<float> f(v);
        return le(f.data(), f.size() * 4);
    }
    // The host program paired with a target program.
    uint32_t hostProgram(uint32_t program) {
        // The library's internal functions are found by their mangled names, so the compiler
        // cannot check the casts. The letters at the end of the name are the parameters and have
        // to match the cast: i is int and m is unsigned long. If a parameter changes in the
        // library, both the name and the cast change here.
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        // Stays 0 when the library has no record of the program. GL gives no program the name 0,
        // so a caller can test the result against it.
        uint32_t host = 0;
        // The lock, the lookup and the unlock form one piece of work, so the record is read while
        // the lock is held. host is captured by reference and read after onWorker() returns.
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            auto it = d->data_shared->programs.find(program);
            if (it != d->data_shared->programs.end())
                host = it->second.host;
            // Reached whether or not the program was found, so that the handler of the next call
            // can lock the context data again.
            unlock(d);
        });
        return host;
    }
    // The counter runs on over the whole test and is not reset by reading it. Callers read it
    // before and after a call and compare, for instance queries + 1 for exactly one host call.
    uint32_t hostCalls(_reconciler_call id) {
        return fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_hostside_call_counter")(uint32_t(id));
    }
};

// The scene draws a quad whose place comes from one block and whose colour from another, the
// buffers bound at indexed points before the vertex array changes: those bindings are the
// context's, so the draw under the new vertex array still sees them.
TEST_P(Programs, UniformBlocksDrawLikeTheOracleWithBindingsKeptByTheContext) {
    const uint32_t p = blockProgram();
    call("glUseProgram", {u32(p)});
    ASSERT_EQ(error(), 0u);
    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleBlockProgram();
    g->glUseProgram(op);
    // No target library takes part in this fixture, so the index handed back is the host's own,
    // and the oracle must give the same one for the same sources. The numberings differ only in
    // ProgramsOnTarget.
    callWithName("glGetUniformBlockIndex", {u32(p), u64(putText("Colour"))}, "Colour");
    const uint32_t colour = result32();
    callWithName("glGetUniformBlockIndex", {u32(p), u64(putText("Shift"))}, "Shift");
    const uint32_t shift = result32();
    EXPECT_EQ(colour, g->glGetUniformBlockIndex(op, "Colour"));
    EXPECT_EQ(shift, g->glGetUniformBlockIndex(op, "Shift"));
    // Points 2 and 5 differ from each other and from the default 0, and neither can be a block
    // index, since two blocks have the indices 0 and 1. A lost call, a swap, or an index taken for
    // a binding point would therefore change the picture.
    call("glUniformBlockBinding", {u32(p), u32(colour), u32(2)});
    call("glUniformBlockBinding", {u32(p), u32(shift), u32(5)});
    g->glUniformBlockBinding(op, colour, 2);
    g->glUniformBlockBinding(op, shift, 5);
    ASSERT_EQ(error(), 0u);

    // The blend of the two blocks' data is easy to work out by hand: 0.25 * 255 = 63.75 is stored
    // as 64 and 0.5 * 255 = 127.5 as 128, which gives the bytes checked at the end.
    const Bytes colourData = floats({0.25f, 0.5f, 0.0f, 1.0f});
    // Offset x and y, then scale, then one float of padding that std140 adds to fill the block to
    // 16 bytes.
    const Bytes shiftData = floats({0.25f, 0.125f, 1.5f, 0.0f});
    const uint32_t colourBuffer = genBuffer(), shiftBuffer = genBuffer(), quad = genBuffer();
    // The first element spells out its pair type, from which the type of the list is deduced; the
    // second is a bare brace list converted to it. The data goes by address with no trailing
    // bytes, so the handler has to fetch it from target memory.
    for (auto [buffer, data] : {std::pair<uint32_t, Bytes>{colourBuffer, colourData}, {shiftBuffer, shiftData}}) {
        call("glBindBuffer", {u32(GL_UNIFORM_BUFFER_), u32(buffer)});
        call("glBufferData", {u32(GL_UNIFORM_BUFFER_), u64(data.size()), u64(put(data)), u32(GL_STATIC_DRAW)});
    }
    call("glBindBufferBase", {u32(GL_UNIFORM_BUFFER_), u32(2), u32(colourBuffer)});
    call("glBindBufferBase", {u32(GL_UNIFORM_BUFFER_), u32(5), u32(shiftBuffer)});
    const uint64_t arrays = put(Bytes(4, 0));
    call("glGenVertexArrays", {i32(1), u64(arrays)}, Bytes(4, 0));
    call("glBindVertexArray", {u32(read32(arrays))});
    // The quad has to be bound to GL_ARRAY_BUFFER before glVertexAttribPointer, which records the
    // buffer bound at that moment and takes its address argument, here 0, as an offset into it.
    // Both this and the enabled attribute belong to the new vertex array.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(quad)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kQuad), u64(put(le(kQuad, sizeof kQuad))),
                          u32(GL_STATIC_DRAW)});
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    ASSERT_EQ(error(), 0u);
    // Filled with 0xEE so that a cell the handler did not write is told apart from an answer: it
    // would read back as 0xEEEEEEEE. The other queries in these tests use the same filling.
    const uint64_t bound = put(Bytes(4, 0xEE));
    call("glGetIntegeri_v", {u32(GL_UNIFORM_BUFFER_BINDING_), u32(2), u64(bound)});
    EXPECT_EQ(read32(bound), colourBuffer) << "the target's name of the buffer at the indexed point";
    // A direct GL call acts on the context current on the calling thread, so the ones that go to
    // target_ are run through onWorker(). The oracle's calls are made from the test's own thread.
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLE_STRIP), i32(0), i32(4)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();

    GLuint ob[3], ova;
    // ob[0] holds the colour, ob[1] the shift and ob[2] the quad. The steps keep the order of the
    // target's calls, with the indexed bindings made before the vertex array is bound.
    g->glGenBuffers(3, ob);
    g->glBindBuffer(GL_UNIFORM_BUFFER_, ob[0]);
    g->glBufferData(GL_UNIFORM_BUFFER_, GLsizeiptr(colourData.size()), colourData.data(), GL_STATIC_DRAW);
    g->glBindBuffer(GL_UNIFORM_BUFFER_, ob[1]);
    g->glBufferData(GL_UNIFORM_BUFFER_, GLsizeiptr(shiftData.size()), shiftData.data(), GL_STATIC_DRAW);
    g->glBindBufferBase(GL_UNIFORM_BUFFER_, 2, ob[0]);
    g->glBindBufferBase(GL_UNIFORM_BUFFER_, 5, ob[1]);
    g->glGenVertexArrays(1, &ova);
    g->glBindVertexArray(ova);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob[2]);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    g->glEnableVertexAttribArray(0);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    const Bytes want = oracleRead();
    EXPECT_EQ(got, want);
    // The quad is shifted right and up, in the blocks' colour.
    const size_t inside = (size_t(kSize) * 3 / 4 * kSize + kSize * 3 / 4) * 4;
    // The pixel lies three quarters along both axes: row * kSize + column, times 4 bytes. For a
    // side of 64 that is (48 * 64 + 48) * 4 = 12480. Its centre is a little beyond 0.5 in clip
    // space, inside the shifted and scaled quad but just outside the plain one, which ends at 0.5.
    // The check thus also shows that the Shift block was applied and that the two pictures are not
    // merely equal and empty.
    EXPECT_EQ(Bytes(got.begin() + long(inside), got.begin() + long(inside) + 4), Bytes({64, 128, 0, 255}));
}

// The host's own entry, watched for the buffer size it is handed.
void (*g_hostBlockName)(GLuint, GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
// Starts at -1, a size that none of the name cases passes, so that a first call which did not
// reach the host would be noticed.
GLsizei g_blockNameBufSize = -1;
// A GL entry point is a plain function pointer and cannot carry captured state, so the size and
// the real entry are kept in globals. g_hostBlockName has to be set before this function is put in
// the table, since the call is passed on through it.
void GL_APIENTRY blockNameWatched(GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLchar* name) {
    g_blockNameBufSize = bufSize;
    g_hostBlockName(program, index, bufSize, length, name);
}

// Each block and index query writes what GL writes, refuses what GL refuses, in the order the
// handlers check.
TEST_P(Programs, BlockAndIndexQueriesAnswerInTargetMemory) {
    const uint32_t p = blockProgram();
    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleBlockProgram();
    const uint32_t colour = g->glGetUniformBlockIndex(op, "Colour"), shift = g->glGetUniformBlockIndex(op, "Shift");
    // Gives Shift a binding other than the default 0, so that the GL_UNIFORM_BLOCK_BINDING_ case
    // below can tell an answer from an initial value.
    call("glUniformBlockBinding", {u32(p), u32(shift), u32(5)});
    ASSERT_EQ(error(), 0u);

    // Names: the length, then the name with its NUL, never beyond.
    struct NameCase {
        // bufSize counts the NUL and length does not. A size of 3 leaves room for "Co" and its
        // NUL, so the length is 2; a size of 0 leaves room for nothing, so the length is 0 and the
        // name's memory stays as it was.
        int32_t bufSize;
        uint32_t length;
        Bytes name;
    } names[] = {{8, 6, nameBytes("Colour")}, {64, 6, nameBytes("Colour")}, {3, 2, nameBytes("Co")}, {0, 0, {}}};
    // Saved once before the loop. Inside it the table entry is replaced for a single call and put
    // back at once, so that the other calls go straight to the host.
    g_hostBlockName = target_.gl->glGetActiveUniformBlockName;
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.bufSize);
        const uint64_t length = put(Bytes(4, 0xEE)), text = put(Bytes(16, 0xEE));
        // The host gets the target's buffer size, and is asked only for its block count besides.
        const uint32_t queries = hostCalls(CALL_HOST_glGetProgramiv);
        target_.gl->glGetActiveUniformBlockName = blockNameWatched;
        call("glGetActiveUniformBlockName", {u32(p), u32(colour), i32(n.bufSize), u64(length), u64(text)});
        target_.gl->glGetActiveUniformBlockName = g_hostBlockName;
        EXPECT_EQ(g_blockNameBufSize, n.bufSize);
        EXPECT_EQ(hostCalls(CALL_HOST_glGetProgramiv), queries + 1);
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(read32(length), n.length);
        Bytes want = n.name;
        // The rest of the 16 bytes has to be untouched: after "Colour" and its NUL, seven bytes,
        // nine bytes of 0xEE are expected.
        want.resize(16, 0xEE);
        EXPECT_EQ(memory_.get(text, 16), want);
    }
    // Block properties, the indices of a block's uniforms as many as it has.
    GLint members = 0, size = 0;
    g->glGetActiveUniformBlockiv(op, shift, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS_, &members);
    g->glGetActiveUniformBlockiv(op, shift, GL_UNIFORM_BLOCK_DATA_SIZE_, &size);
    // Has to come before the index query below, which writes one value for each uniform of the
    // block into a vector with room for two.
    ASSERT_EQ(members, 2);
    std::vector<GLint> memberIndices(2);
    g->glGetActiveUniformBlockiv(op, shift, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES_, memberIndices.data());
    struct PropertyCase {
        uint32_t pname;
        // The expected bytes before the 0xEE padding. Binding 5 was set above, and the name length
        // 6 is the five letters of "Shift" with the NUL. The property that lists the uniforms'
        // indices yields two values, 8 bytes, and the others one value of 4 bytes.
        Bytes want;
    } properties[] = {
        {GL_UNIFORM_BLOCK_BINDING_, le("\x05\0\0\0", 4)},
        {GL_UNIFORM_BLOCK_DATA_SIZE_, le(&size, 4)},
        {GL_UNIFORM_BLOCK_NAME_LENGTH_, le("\x06\0\0\0", 4)},
        {GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS_, le(&members, 4)},
        {GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES_, le(memberIndices.data(), 8)},
    };
    for (const PropertyCase& c : properties) {
        SCOPED_TRACE(c.pname);
        const uint64_t out = put(Bytes(16, 0xEE));
        call("glGetActiveUniformBlockiv", {u32(p), u32(shift), u32(c.pname), u64(out)});
        EXPECT_EQ(error(), 0u);
        Bytes want = c.want;
        want.resize(16, 0xEE);
        EXPECT_EQ(memory_.get(out, 16), want);
    }

    // Refusals, each with its line: an unlinked program is refused after the range check by the
    // name query, before it by the properties query.
    call("glCreateProgram", {});
    // This program has no shaders and is not linked in this test. It has no blocks either, so for
    // it even index 0 is at the block count, and the code that comes back shows which of the two
    // checks ran first.
    const uint32_t unlinked = result32();
    // A shader and a program draw their names from one space in GL, so this is a name that exists
    // but is not a program. That is refused with another code than the name 999, which does not
    // exist at all.
    const uint32_t aShader = shader(0x8B31, kBlockVertex);
    const std::string U = std::to_string(unlinked), S = std::to_string(aShader);
    const std::string notLinked = "], glLinkProgram has not been called in the past! [1282]\n";
    const std::string beyondBlocks = "is greater than or equal to the value of GL_ACTIVE_UNIFORM_BLOCKS";
    // Rows pair a call with the GL error and the log line it must leave. The lines print pnames in
    // decimal, so 0x8A45 appears as 35397 and 0x8A36 as 35382. Block index 2 is the first one out
    // of range, because the program's two blocks are 0 and 1.
    struct Refusal {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
        // Looked for anywhere in what was printed, so that other lines may stand around it. The
        // final newline is part of the text, which pins the end of the line.
        std::string line;
    } refusals[] = {
        {"pname 0x8A45", "glGetActiveUniformBlockiv", {u32(p), u32(0), u32(0x8A45), u64(kData)}, GL_INVALID_ENUM_,
         "ERROR [RECONCILER] glGetActiveUniformBlockiv: unrecognized pname[35397], error code[1280] is generated.\n"},
        {"a block index at the count", "glGetActiveUniformBlockiv", {u32(p), u32(2), u32(GL_UNIFORM_BLOCK_BINDING_),
                                                                      u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetActiveUniformBlockiv: uniformBlockIndex [2] " + beyondBlocks +
             ", error code[1281] is generated.\n"},
        {"block index -1", "glUniformBlockBinding", {u32(p), u32(kInvalidIndex), u32(1)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glUniformBlockBinding(): uniformBlockIndex [-1] " + beyondBlocks +
             "! error code [1281] is generated\n"},
        {"block index -1 by name", "glGetActiveUniformBlockName", {u32(p), u32(kInvalidIndex), i32(8), u64(0),
                                                                     u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetActiveUniformBlockName: uniformBlockIndex [-1] " + beyondBlocks +
             ", error code[1281] is generated.\n"},
        {"no program", "glUniformBlockBinding", {u32(999), u32(0), u32(1)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] program: [999] is not the name of a program object generated by the GL! [1281]\n"},
        {"no program, properties", "glGetActiveUniformBlockiv", {u32(999), u32(0), u32(GL_UNIFORM_BLOCK_BINDING_),
                                                                  u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] program: [999] is not the name of a program object generated by the GL! [1281]\n"},
        {"a shader", "glGetActiveUniformBlockName", {u32(aShader), u32(0), i32(8), u64(0), u64(kData)},
         GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] program [" + S + "] is not zero and is the name of a shader object generated by the "
         "GL! [1282]\n"},
        {"unlinked, by name: the range first", "glGetActiveUniformBlockName", {u32(unlinked), u32(0), i32(8), u64(0),
                                                                              u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetActiveUniformBlockName: uniformBlockIndex [0] " + beyondBlocks +
             ", error code[1281] is generated.\n"},
        {"unlinked, properties: the link first", "glGetActiveUniformBlockiv", {u32(unlinked), u32(0),
                                                                                u32(GL_UNIFORM_BLOCK_BINDING_),
                                                                                u64(kData)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetActiveUniformBlockiv: for program [" + U +
             "], glLinkProgram has not been called in the past, error code[1282] is generated.\n"},
        {"a negative name size", "glGetActiveUniformBlockName", {u32(p), u32(0), i32(-1), u64(0), u64(kData)},
         GL_INVALID_VALUE_, "ERROR [RECONCILER] bufSize[-1] is negative, GL_INVALID_VALUE is generated\n"},
        {"uniform count -1", "glGetActiveUniformsiv", {u32(p), i32(-1), u64(0), u32(GL_UNIFORM_TYPE_), u64(kData)},
         GL_INVALID_VALUE_, "ERROR [RECONCILER] uniformCount[-1] is negative, GL_INVALID_VALUE is generated\n"},
        {"program 0x80000000", "glGetActiveUniformsiv", {u32(0x80000000u), i32(0), u64(0), u32(GL_UNIFORM_TYPE_),
                                                          u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] uniformCount[0] is negative, GL_INVALID_VALUE is generated\n"},
        {"no program, by index", "glGetActiveUniformsiv", {u32(999), i32(0), u64(0), u32(GL_UNIFORM_TYPE_),
                                                            u64(kData)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetActiveUniformsiv: [999] is not a program object! [1282]\n"},
        {"an index property beyond the list", "glGetActiveUniformsiv", {u32(p), i32(0), u64(0), u32(0x8A36),
                                                                         u64(kData)}, GL_INVALID_ENUM_,
         "ERROR [RECONCILER] glGetActiveUniformsiv: [35382] is not an accepted token! [1280]\n"},
        {"a negative names count", "glGetUniformIndices", {u32(p), i32(-1), u64(0), u64(kData)}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] Negative number of uniform count specified [-1].\n"},
        {"no program, indices", "glGetUniformIndices", {u32(999), i32(0), u64(0), u64(kData)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetUniformIndices: [999] is not the name of a program object generated by the GL! "
         "[1282]\n"},
        {"unlinked, indices", "glGetUniformIndices", {u32(unlinked), i32(0), u64(0), u64(kData)},
         GL_INVALID_OPERATION_, "ERROR [RECONCILER] glGetUniformIndices: for program [" + U + notLinked},
        {"no program, block index", "glGetUniformBlockIndex", {u32(999), u64(0)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetUniformBlockIndex: [999] is not the name of a program object generated by the GL! "
         "[1282]\n"},
        {"unlinked, block index", "glGetUniformBlockIndex", {u32(unlinked), u64(0)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetUniformBlockIndex: for program [" + U + notLinked},
        {"no program, output location", "glGetFragDataLocation", {u32(999), u64(0)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetFragDataLocation: [999] is not the name of a program object generated by the GL! "
         "[1282]\n"},
        {"unlinked, output location", "glGetFragDataLocation", {u32(unlinked), u64(0)}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetFragDataLocation: for program [" + U + notLinked},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const std::string printed = printedBy(r.call, r.args);
        EXPECT_NE(printed.find(r.line), std::string::npos) << printed;
        // Refused calls send nothing back, and that includes glGetUniformBlockIndex,
        // glGetFragDataLocation and the others that have a return value.
        EXPECT_TRUE(returned_.empty()) << "no answer";
        // Reading the GL error also clears it, so the next row starts without one.
        EXPECT_EQ(error(), r.error);
    }

    // An unknown block name is no error; the index is GL_INVALID_INDEX.
    callWithName("glGetUniformBlockIndex", {u32(p), u64(putText("Nothing"))}, "Nothing");
    EXPECT_EQ(result32(), kInvalidIndex);
    EXPECT_EQ(error(), 0u);
    // Indices by name, an unknown name among them.
    Bytes asked;
    // The names follow one another in the trailing bytes, each ended by its NUL and with no
    // lengths: 9 + 8 + 5 = 22 bytes here. The count of 3 in the call tells the handler how many to
    // take.
    for (const char* n : {"tints[0]", "nothing", "bits"}) {
        Bytes b = nameBytes(n);
        asked.insert(asked.end(), b.begin(), b.end());
    }
    // Room for four indices where three are asked for. The fourth must keep its 0xEE bytes, and
    // the oracle's array is preset to the same value so that all 16 bytes can be compared.
    const uint64_t indices = put(Bytes(16, 0xEE));
    call("glGetUniformIndices", {u32(p), i32(3), u64(kData), u64(indices)}, asked);
    const char* oracleNames[] = {"tints[0]", "nothing", "bits"};
    GLuint want[4] = {0, 0, 0, 0xEEEEEEEE};
    g->glGetUniformIndices(op, 3, oracleNames, want);
    // Makes sure that the list really holds an unknown name by the oracle's judgement, and that it
    // neither stops the query nor shifts the answers after it.
    EXPECT_EQ(want[1], kInvalidIndex);
    EXPECT_EQ(memory_.get(indices, 16), le(want, 16));
    EXPECT_EQ(error(), 0u);
    // Every active uniform at once: a count equal to GL_ACTIVE_UNIFORMS is a query, not a fault.
    GLint active = 0;
    // The sources use six uniforms: offset, scale, colour, bits, shape and tints, where an array
    // counts once.
    g->glGetProgramiv(op, GL_ACTIVE_UNIFORMS_, &active);
    ASSERT_GT(active, 3);
    std::vector<uint32_t> all(static_cast<size_t>(active));
    for (GLint i = 0; i < active; ++i)
        all[size_t(i)] = uint32_t(i);
    // The two properties differ in kind: a type is an enum value, while the offset is -1 for
    // uniforms outside a block, so negative answers have to pass through unchanged as well.
    for (uint32_t pname : {GL_UNIFORM_TYPE_, GL_UNIFORM_OFFSET_}) {
        SCOPED_TRACE(pname);
        // One word more than there are answers, to show that the handler stops at the count. The
        // expected vector below carries the same extra word.
        const uint64_t out = put(Bytes(size_t(active) * 4 + 4, 0xEE));
        call("glGetActiveUniformsiv", {u32(p), i32(active), u64(kData), u32(pname), u64(out)}, le(all.data(), all.size() * 4));
        EXPECT_EQ(error(), 0u);
        std::vector<GLint> expected(size_t(active) + 1, GLint(0xEEEEEEEE));
        g->glGetActiveUniformsiv(op, active, all.data(), pname, expected.data());
        EXPECT_EQ(memory_.get(out, size_t(active) * 4 + 4), le(expected.data(), expected.size() * 4));
    }
    // Index 0 is valid, and the second index equals the count and so is the first one out of
    // range. A single bad index is enough for the whole call to be refused.
    const uint32_t beyond[] = {0, uint32_t(active)};
    call("glGetActiveUniformsiv", {u32(p), i32(2), u64(kData), u32(GL_UNIFORM_TYPE_), u64(kData)}, le(beyond, 8));
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "an index beyond the active uniforms";
    // Sends just the first four bytes of beyond, that is the valid index 0, so that the property
    // name is the one thing left to refuse.
    call("glGetActiveUniformsiv", {u32(p), i32(1), u64(kData), u32(0x8A36), u64(kData)}, le(beyond, 4));
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    callWithName("glGetFragDataLocation", {u32(p), u64(putText("o"))}, "o");
    EXPECT_EQ(result32(), 0u);
    EXPECT_EQ(error(), 0u);
}

// Without context data each call prints its line and answers nothing; a host that cannot count
// the program's blocks ends the call with its error and the line naming the host program.
TEST_P(Programs, BlockCallsWithoutContextDataOrHostCountPrintTheirLines) {
    const uint32_t p = blockProgram();
    ASSERT_EQ(error(), 0u);
    // The two switches work together: failLocks turns failing on for one internal call, and
    // failNextLock queues the result for one use of it. The loop below queues one failure for each
    // handler call, and the switch is turned off afterwards because error() has to lock the
    // context data again.
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    constexpr uint32_t kLockContextData = 37;
    // The pid and tid pair as the library prints it, put together at run time because the numbers
    // belong to the running harness.
    char idsText[64];
    snprintf(idsText, sizeof idsText, "<%d, %ld>", kPid, long(kTid));
    const std::string ids = idsText;
    // Six of the seven calls share this wording. glGetUniformBlockIndex has a line of its own,
    // which is written out in the table.
    auto retrieve = [&](const char* call) {
        return std::string("FATAL [RECONCILER] ") + call + ": Could not retrieve context data for current " + ids +
               ".\n";
    };
    struct Case {
        const char* call;
        std::vector<Arg> args;
        std::string line;
    } locked[] = {
        {"glGetActiveUniformBlockName", {u32(p), u32(0), i32(8), u64(0), u64(kData)},
         retrieve("glGetActiveUniformBlockName")},
        {"glGetActiveUniformBlockiv", {u32(p), u32(0), u32(GL_UNIFORM_BLOCK_BINDING_), u64(kData)},
         retrieve("glGetActiveUniformBlockiv")},
        {"glGetUniformBlockIndex", {u32(p), u64(0)},
         "FATAL [RECONCILER] Could not retrieve context data for current " + ids +
             " pid/tid pair. glGetUniformBlockIndex() will not execute.\n"},
        {"glUniformBlockBinding", {u32(p), u32(0), u32(1)}, retrieve("glUniformBlockBinding")},
        {"glGetUniformIndices", {u32(p), i32(0), u64(0), u64(kData)}, retrieve("glGetUniformIndices")},
        {"glGetActiveUniformsiv", {u32(p), i32(0), u64(0), u32(GL_UNIFORM_TYPE_), u64(kData)},
         retrieve("glGetActiveUniformsiv")},
        {"glGetFragDataLocation", {u32(p), u64(0)}, retrieve("glGetFragDataLocation")},
    };
    ASSERT_TRUE(failLocks(kLockContextData, true));
    for (const Case& c : locked) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(failNextLock(kLockContextData, true));
        const std::string printed = printedBy(c.call, c.args);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        // Calls with a return value send none in this case either.
        EXPECT_TRUE(returned_.empty()) << "no answer";
    }
    failLocks(kLockContextData, false);
    // Without context data there was nowhere to record a GL error, so none may show up once
    // locking works again.
    EXPECT_EQ(error(), 0u);

    // The host program gone behind the library's back: the host's count fails.
    const uint32_t host = hostProgram(p);
    ASSERT_NE(host, 0u);
    // The program was not put in use, so GL deletes it at once and does not merely mark it for
    // later.
    onWorker([&] { target_.gl->glDeleteProgram(host); });
    const std::string H = std::to_string(host);
    // 1281 is GL_INVALID_VALUE, the host's error for a name that is not a program. The end is left
    // open because the queries say "returned." and the binding call says "generated.".
    const std::string cannot = "ERROR [RECONCILER] glGetProgramiv(): Can't get uniform blocks number for host program [" +
                               H + "], error code [1281] is ";
    const Case counted[] = {
        {"glGetActiveUniformBlockName", {u32(p), u32(0), i32(8), u64(0), u64(kData)}, cannot + "returned.\n"},
        {"glGetActiveUniformBlockiv", {u32(p), u32(0), u32(GL_UNIFORM_BLOCK_BINDING_), u64(kData)},
         cannot + "returned.\n"},
        {"glUniformBlockBinding", {u32(p), u32(0), u32(1)}, cannot + "generated.\n"},
    };
    for (const Case& c : counted) {
        SCOPED_TRACE(c.call);
        const uint64_t out = put(Bytes(16, 0xEE));
        std::vector<Arg> args = c.args;
        // The last argument of the two queries is the 8-byte output address, which is replaced by
        // a fresh cell so that a write would be noticed. The last argument of
        // glUniformBlockBinding is a 4-byte binding point and stays as it is.
        if (args.back().w == 8)
            args.back() = u64(out);
        const std::string printed = printedBy(c.call, args);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(memory_.get(out, 16), Bytes(16, 0xEE)) << "nothing written";
        EXPECT_EQ(error(), GL_INVALID_VALUE_);
    }
}

// The unsigned and non-square setters reach the program in use; the program setters reach a
// named program that is not, each array element at its own host location.
TEST_P(Programs, UnsignedNonSquareAndProgramUniformsReachTheirPrograms) {
    const uint32_t p = blockProgram();
    call("glUseProgram", {u32(p)});
    const uint32_t bits = uniformLocation(p, "bits"), shape = uniformLocation(p, "shape");
    // The largest unsigned value is among the four, so a handler that took the values through a
    // signed or floating type on the way could not give it back unchanged.
    call("glUniform4ui", {i32(int32_t(bits)), u32(1), u32(2), u32(3), u32(0xFFFFFFFFu)});
    // mat2x3 has two columns of three rows, so one matrix is six floats, 24 bytes, with 1, 2, 3 as
    // the first column. The transpose argument is 0, and the bytes therefore come back in the same
    // order.
    const Bytes matrix = floats({1, 2, 3, 4, 5, 6});
    call("glUniformMatrix2x3fv", {i32(int32_t(shape)), i32(1), u8(0), u64(put(matrix))}, matrix);
    call("glUniform3ui", {i32(-1), u32(1), u32(2), u32(3)});
    EXPECT_EQ(error(), 0u) << "location -1 sets nothing";
    // One cell of 32 bytes serves the reads in this test, enough for the 24 bytes of the matrix.
    // It is not filled afresh in between, so each check covers just the bytes its own query
    // writes.
    const uint64_t out = put(Bytes(32, 0xEE));
    call("glGetUniformuiv", {u32(p), i32(int32_t(bits)), u64(out)});
    const uint32_t wantBits[] = {1, 2, 3, 0xFFFFFFFFu};
    EXPECT_EQ(memory_.get(out, 16), le(wantBits, 16));
    call("glGetUniformfv", {u32(p), i32(int32_t(shape)), u64(out)});
    EXPECT_EQ(memory_.get(out, 24), matrix);
    EXPECT_EQ(error(), 0u);

    // A second program, linked and not in use.
    const uint32_t vs = shader(0x8B31, kVertex), fs = shader(0x8B30, kFragment);
    call("glCreateProgram", {});
    const uint32_t q = result32();
    call("glAttachShader", {u32(q), u32(vs)});
    call("glAttachShader", {u32(q), u32(fs)});
    // Has to come before the link, because GL applies an attribute binding at the next link. The
    // draw at the end of the test relies on pos being attribute 0.
    callWithName("glBindAttribLocation", {u32(q), u32(0), u64(putText("pos"))}, "pos");
    call("glLinkProgram", {u32(q)});
    const uint32_t colours0 = uniformLocation(q, "colours[0]"), colours2 = uniformLocation(q, "colours[2]"),
                   dim = uniformLocation(q, "dim");
    const float red[4] = {1, 0, 0, 1};
    // Twelve floats, three elements of four. Element 1 is bytes 16 to 31, that is 0.5, 0.6, 0.7
    // and 0.8, all different from the other elements, so a wrong step from one element to the next
    // would show.
    const Bytes three = floats({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.0f, 1.0f});
    call("glProgramUniform4fv", {u32(q), i32(int32_t(colours0)), i32(3), u64(put(three))}, three);
    const uint32_t colours1 = uniformLocation(q, "colours[1]");
    call("glGetUniformfv", {u32(q), i32(int32_t(colours1)), u64(out)});
    EXPECT_EQ(memory_.get(out, 16), Bytes(three.begin() + 16, three.begin() + 32)) << "element 1 of the array";
    // Replaces element 2, which the array call had set to 0.9, 1.0, 0.0, 1.0, with the red that
    // the draw at the end is expected to show.
    call("glProgramUniform4f", {u32(q), i32(int32_t(colours2)), f32(red[0]), f32(red[1]), f32(red[2]), f32(red[3])});
    const Bytes one = floats({1.0f});
    call("glProgramUniform1fv", {u32(q), i32(int32_t(dim)), i32(1), u64(put(one))}, one);
    EXPECT_EQ(error(), 0u);
    // The program in use, named: its uniform changes as through glUniform*.
    call("glProgramUniform4ui", {u32(p), i32(int32_t(bits)), u32(7), u32(8), u32(9), u32(10)});
    call("glGetUniformuiv", {u32(p), i32(int32_t(bits)), u64(out)});
    const uint32_t wantNamed[] = {7, 8, 9, 10};
    EXPECT_EQ(memory_.get(out, 16), le(wantNamed, 16));
    EXPECT_EQ(error(), 0u);
    const Bytes identity = floats({1, 0, 0, 1});
    struct Refusal {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        Bytes trailer;
        // 0 stands for calls that leave the target without an error: location -1, and the two rows
        // that name program 999, which the library has no record of. In the last row the count is
        // 0 but the setter does not fit the type of dim, and the host refuses it for that.
        uint32_t error;
    } refusals[] = {
        {"an unmapped location", "glProgramUniform4f", {u32(q), i32(1000), f32(0), f32(0), f32(0), f32(0)}, {},
         GL_INVALID_OPERATION_},
        {"count -1", "glProgramUniform4fv", {u32(q), i32(int32_t(colours0)), i32(-1), u64(0)}, {}, GL_INVALID_VALUE_},
        {"location -1", "glProgramUniform4f", {u32(q), i32(-1), f32(0), f32(0), f32(0), f32(0)}, {}, 0},
        {"an unknown program is the model's desync, not the target's error", "glProgramUniform1f",
         {u32(999), i32(0), f32(0)}, {}, 0},
        {"matrix location -1 of an unknown program", "glProgramUniformMatrix2fv",
         {u32(999), i32(-1), i32(1), u8(0), u64(0)}, identity, 0},
        {"matrix count 0 of a float, which the host refuses", "glProgramUniformMatrix2fv",
         {u32(q), i32(int32_t(dim)), i32(0), u8(0), u64(0)}, {}, GL_INVALID_OPERATION_},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        callFields(r.call, r.args, r.trailer);
        EXPECT_EQ(error(), r.error);
    }
    // The program set while another was in use draws like the oracle's.
    call("glUseProgram", {u32(q)});
    const uint32_t buffer = genBuffer();
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    // The triangle reaches from y = -0.8 to 0.8 and covers the middle of the picture, where a
    // single pixel is checked at the end.
    const float triangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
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
    // The pixel at row kSize / 2 and column kSize / 2, four bytes each. It fails if neither side
    // drew anything, a case in which the comparison of the two pictures alone would pass.
    EXPECT_EQ(Bytes(got.begin() + long(centre), got.begin() + long(centre) + 4), Bytes({255, 0, 0, 255}));
}
// A named program is set through the host's glProgramUniform*, also while it is in use, and a
// count of 0 still reaches the host, which judges the location and the type as the oracle does.
TEST_P(Programs, UniformSettersReachTheirHostSetterWithEveryCount) {
    const uint32_t q = program(); // in use
    // Kept signed, as the setters take their locations. Both sides look up their own numbers by
    // name, so a target location is not used on the oracle or the other way round.
    const int32_t colours1 = int32_t(uniformLocation(q, "colours[1]")), dim = int32_t(uniformLocation(q, "dim"));
    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleProgram();
    const GLint oracleColours1 = g->glGetUniformLocation(op, "colours[1]"), oracleDim = g->glGetUniformLocation(op, "dim");
    // Gives the oracle a valid pointer for its calls of count 0, none of which reads from it. The
    // target's calls pass address 0 and no trailing bytes instead.
    const float none[16] = {};
    // Unlike hostCalls(), this counter goes back to 0 when it is read, so a count taken after a
    // call covers that call alone.
    auto counts = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        _reconciler_call host, other; // the setter the host is asked through, and the one it is not
        // The same call made directly on the oracle. Its GL error is the expected one, so the
        // table does not have to state a code of its own.
        std::function<void()> oracle;
    } cases[] = {
        {"a scalar of the program in use", "glProgramUniform1f", {u32(q), i32(dim), f32(0.5f)},
         CALL_HOST_glProgramUniform1f, CALL_HOST_glUniform1f, [&] { g->glProgramUniform1f(op, oracleDim, 0.5f); }},
        {"a vector of count 0", "glProgramUniform4fv", {u32(q), i32(colours1), i32(0), u64(0)},
         CALL_HOST_glProgramUniform4fv, CALL_HOST_glUniform4fv,
         [&] { g->glProgramUniform4fv(op, oracleColours1, 0, none); }},
        {"a vector of count 0 and another type", "glProgramUniform4fv", {u32(q), i32(dim), i32(0), u64(0)},
         CALL_HOST_glProgramUniform4fv, CALL_HOST_glUniform4fv, [&] { g->glProgramUniform4fv(op, oracleDim, 0, none); }},
        {"a matrix of count 0", "glProgramUniformMatrix2fv", {u32(q), i32(dim), i32(0), u8(0), u64(0)},
         CALL_HOST_glProgramUniformMatrix2fv, CALL_HOST_glUniformMatrix2fv,
         [&] { g->glProgramUniformMatrix2fv(op, oracleDim, 0, 0, none); }},
        {"glUniform of count 0", "glUniform4fv", {i32(colours1), i32(0), u64(0)}, CALL_HOST_glUniform4fv,
         CALL_HOST_glProgramUniform4fv, [&] { g->glUniform4fv(oracleColours1, 0, none); }},
        {"glUniform of count 0 and another type", "glUniform4fv", {i32(dim), i32(0), u64(0)}, CALL_HOST_glUniform4fv,
         CALL_HOST_glProgramUniform4fv, [&] { g->glUniform4fv(oracleDim, 0, none); }},
        {"glUniformMatrix of count 0", "glUniformMatrix2fv", {i32(dim), i32(0), u8(0), u64(0)},
         CALL_HOST_glUniformMatrix2fv, CALL_HOST_glProgramUniformMatrix2fv,
         [&] { g->glUniformMatrix2fv(oracleDim, 0, 0, none); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The results of these two reads are dropped; they reset the counters before the call
        // under test.
        counts(c.host);
        counts(c.other);
        callFields(c.call, c.args);
        EXPECT_EQ(counts(c.host), 1u);
        EXPECT_EQ(counts(c.other), 0u);
        // Drops an error the oracle may still hold from an earlier case, so that the comparison
        // below sees the one from c.oracle() alone.
        g->glGetError();
        c.oracle();
        EXPECT_EQ(error(), g->glGetError());
    }
}

// A setter kind the routines do not know is told only where the host setter would be called:
// after the count, the program and the location; the host's pending error is read there still.
TEST_P(Programs, AnUnknownSetterKindIsToldWhereTheHostWouldBeCalled) {
    const uint32_t q = program(); // in use
    const int32_t dim = int32_t(uniformLocation(q, "dim"));
    using Named = void (*)(int, const char*, int, uint64_t, uint32_t, int32_t, int32_t, uint64_t, const void*, uint32_t);
    using NamedMatrix = void (*)(int, const char*, int, uint64_t, uint32_t, int32_t, int32_t, uint8_t, uint64_t,
                                 const float*, uint32_t);
    using InUse = void (*)(int, const char*, int, uint64_t, int32_t, int32_t, uint64_t, const void*, uint32_t);
    using InUseMatrix = void (*)(int, const char*, int, uint64_t, int32_t, int32_t, uint8_t, uint64_t, const float*,
                                 uint32_t);
    // The letters at the end of the mangled names have to agree with the casts: j is the unsigned
    // program, h the one-byte transpose flag, PKf and PKv the values. The two routines for the
    // program in use have no j before the location, because they are not told a program.
    auto named = fn<Named>("_Z36gles31_shared_program_uniform_handleiPKcimjiimPKvj");
    auto namedMatrix = fn<NamedMatrix>("_Z43gles31_shared_program_uniform_matrix_handleiPKcimjiihmPKfj");
    auto inUse = fn<InUse>("_Z28gles20_shared_uniform_handleiPKcimiimPKvj");
    auto inUseMatrix = fn<InUseMatrix>("_Z35gles20_shared_uniform_matrix_handleiPKcimiihmPKfj");
    // The routines are called directly and not through the channel, so the values are passed as a
    // host pointer, with 0 for the target address.
    const float values[16] = {};
    struct Case {
        const char* what;
        // Leaves location and count open, so that one row can be run through the checks one after
        // another: a bad count, then location -1, then valid arguments.
        std::function<void(int32_t location, int32_t count)> set;
        // The scalar and vector routines end their line with "requested" and the matrix routines
        // do not.
        const char* line;
    } cases[] = {
        {"a program uniform",
         [&](int32_t at, int32_t n) { named(24, "gles31_glProgramUniform1f", kPid, kTid, q, at, n, 0, values, 0); },
         "FATAL [RECONCILER] Unrecognized handler [24] requested\n"},
        {"a program uniform matrix",
         [&](int32_t at, int32_t n) {
             namedMatrix(9, "gles31_glProgramUniformMatrix2fv", kPid, kTid, q, at, n, 0, 0, values, 0);
         },
         "FATAL [RECONCILER] Unrecognized handler [9]\n"},
        {"a uniform of the program in use",
         [&](int32_t at, int32_t n) { inUse(-1, "gles20_glUniform1f", kPid, kTid, at, n, 0, values, 0); },
         "FATAL [RECONCILER] Unrecognized handler [-1] requested\n"},
        {"a uniform matrix of the program in use",
         [&](int32_t at, int32_t n) { inUseMatrix(9, "gles20_glUniformMatrix2fv", kPid, kTid, at, n, 0, 0, values, 0); },
         "FATAL [RECONCILER] Unrecognized handler [9]\n"},
    };
    // The handler routines run on the worker, where the target's context is, while standard output
    // is captured around them for the whole process.
    auto printed = [&](std::function<void()> work) {
        testing::internal::CaptureStdout();
        onWorker(work);
        return testing::internal::GetCapturedStdout();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The location is valid and the count is not, so the count's line has to appear and the
        // line about the kind must not.
        std::string out = printed([&] { c.set(dim, -1); });
        EXPECT_NE(out.find("ERROR [RECONCILER] count[-1] is negative, GL_INVALID_VALUE is generated\n"),
                  std::string::npos) << out;
        EXPECT_EQ(out.find("Unrecognized"), std::string::npos) << out;
        EXPECT_EQ(error(), GL_INVALID_VALUE_);
        out = printed([&] { c.set(-1, 1); });
        EXPECT_EQ(out.find("Unrecognized"), std::string::npos) << "location -1 sets nothing: " << out;
        EXPECT_EQ(error(), 0u);
        // The host holds an error of its own when the kind is judged: it is the call's.
        out = printed([&] {
            // An unknown capability leaves GL_INVALID_ENUM pending on the host. The call after it
            // has valid arguments and gets as far as judging the kind, and the error found there
            // is reported as its own.
            target_.gl->glEnable(0x1234);
            c.set(dim, 1);
        });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(error(), GL_INVALID_ENUM_);
        // Takes from the host whatever error is still pending, so that the next case does not
        // inherit it.
        onWorker([&] { target_.gl->glGetError(); });
    }
}


// The interface queries answer as the host does, writing only what it wrote.
// The host's own entry, watched for the buffer size it is handed.
void (*g_hostResourceName)(GLuint, GLenum, GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
// Plays the same part for resource names as g_blockNameBufSize does for block names. It starts at
// -1, which the name cases below do not use.
GLsizei g_resourceNameBufSize = -1;
// Passes the call on unchanged after noting the size, through g_hostResourceName, which the test
// fills in before it puts this function in the table.
void GL_APIENTRY resourceNameWatched(GLuint program, GLenum interface, GLuint index, GLsizei bufSize,
                                     GLsizei* length, GLchar* name) {
    g_resourceNameBufSize = bufSize;
    g_hostResourceName(program, interface, index, bufSize, length, name);
}

// Most of the checks compare p with the oracle's program op, built from the same sources. In both,
// block 0 is bound to point 4, so that the buffer binding read back later is a number set here and
// not a default.
TEST_P(Programs, InterfaceQueriesAnswerInTargetMemory) {
    const uint32_t p = blockProgram();
    call("glUniformBlockBinding", {u32(p), u32(0), u32(4)});
    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleBlockProgram();
    g->glUniformBlockBinding(op, 0, 4);
    const uint64_t out = put(Bytes(16, 0xEE));
    call("glGetProgramInterfaceiv", {u32(p), u32(GL_UNIFORM_BLOCK_), u32(GL_ACTIVE_RESOURCES_), u64(out)});
    EXPECT_EQ(read32(out), 2u);
    // "missing" is active on neither side: its index must be GL_INVALID_INDEX and its location -1,
    // and neither answer counts as an error. An input is asked for as well as uniforms, since each
    // interface numbers its resources separately.
    struct IndexCase {
        uint32_t interface;
        const char* name;
    } indexCases[] = {{GL_UNIFORM_BLOCK_, "Colour"}, {GL_UNIFORM_, "bits"}, {GL_UNIFORM_, "missing"},
                      {GL_PROGRAM_INPUT_, "pos"}};
    for (const IndexCase& c : indexCases) {
        SCOPED_TRACE(c.name);
        callWithName("glGetProgramResourceIndex", {u32(p), u32(c.interface), u64(putText(c.name))}, c.name);
        EXPECT_EQ(result32(), g->glGetProgramResourceIndex(op, c.interface, c.name));
        if (c.interface == GL_UNIFORM_BLOCK_)
            continue; // blocks have no location
        callWithName("glGetProgramResourceLocation", {u32(p), u32(c.interface), u64(putText(c.name))}, c.name);
        // The cast restores the sign, so that a location of -1 compares equal to the oracle's.
        EXPECT_EQ(int32_t(result32()), g->glGetProgramResourceLocation(op, c.interface, c.name));
    }
    EXPECT_EQ(error(), 0u);
    // The writes into target memory outside the channel's area since the last look, in order.
    using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
    // Returns what was written since the previous look and empties the log, so each look covers
    // what happened in between. Called as a statement of its own it just drops what put() and
    // earlier calls left there.
    auto writes = [&] {
        Writes seen;
        // An entry is an address and a size. The addresses from 0x40000000 on belong to the
        // channel and say nothing about what the handler wrote for the target.
        for (const auto& w : memory_.writeLog())
            if (w.first < 0x40000000)
                seen.push_back(w);
        memory_.clearWriteLog();
        return seen;
    };
    // Names: bufSize 0 writes the length and no bytes of name; a full buffer ends in the host's NUL.
    struct NameCase {
        // The buffer size counts the NUL and the length does not: 4 gives "Col" with its NUL and a
        // length of 3.
        int32_t bufSize;
        uint32_t length;
        Bytes name;
    } names[] = {{0, 0, {}}, {4, 3, nameBytes("Col")}, {32, 6, nameBytes("Colour")}};
    const uint32_t colour = g->glGetProgramResourceIndex(op, GL_UNIFORM_BLOCK_, "Colour");
    g_hostResourceName = target_.gl->glGetProgramResourceName;
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.bufSize);
        const uint64_t length = put(Bytes(4, 0xEE)), text = put(Bytes(16, 0xEE));
        // The host gets the target's buffer size and no question of its own.
        const uint32_t queries = hostCalls(CALL_HOST_glGetProgramInterfaceiv);
        target_.gl->glGetProgramResourceName = resourceNameWatched;
        // Has to stand after the two put() calls, which would otherwise be able to appear in the
        // log next to the handler's writes.
        writes();
        call("glGetProgramResourceName", {u32(p), u32(GL_UNIFORM_BLOCK_), u32(colour), i32(n.bufSize), u64(length),
                                          u64(text)});
        target_.gl->glGetProgramResourceName = g_hostResourceName;
        // The order is checked too, the length first and then the name. With a buffer size of 0 a
        // write of zero bytes to the name's address is still expected in the log.
        EXPECT_EQ(writes(), (Writes{{length, 4}, {text, uint32_t(n.name.size())}}));
        EXPECT_EQ(g_resourceNameBufSize, n.bufSize);
        // In contrast to glGetActiveUniformBlockName, which asks the host for its block count,
        // this query leads to no further question.
        EXPECT_EQ(hostCalls(CALL_HOST_glGetProgramInterfaceiv), queries);
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(read32(length), n.length);
        Bytes want = n.name;
        want.resize(16, 0xEE);
        EXPECT_EQ(memory_.get(text, 16), want);
    }
    // Properties: as many values as the host wrote.
    const uint32_t props[] = {GL_BUFFER_BINDING_, GL_NUM_ACTIVE_VARIABLES_};
    // There is room for four values, of which the call below offers three and needs two. The other
    // two must keep their 0xEE bytes, as the oracle's array does.
    const uint64_t length = put(Bytes(4, 0xEE)), params = put(Bytes(16, 0xEE));
    call("glGetProgramResourceiv", {u32(p), u32(GL_UNIFORM_BLOCK_), u32(0), i32(2), u64(kData), i32(3), u64(length),
                                    u64(params)}, le(props, 8));
    EXPECT_EQ(error(), 0u);
    GLint want[4] = {GLint(0xEEEEEEEE), GLint(0xEEEEEEEE), GLint(0xEEEEEEEE), GLint(0xEEEEEEEE)};
    GLsizei wantLength = 0;
    g->glGetProgramResourceiv(op, GL_UNIFORM_BLOCK_, 0, 2, props, 3, &wantLength, want);
    EXPECT_EQ(read32(length), uint32_t(wantLength));
    EXPECT_EQ(memory_.get(params, 16), le(want, 16));
    // The first property asked for is the buffer binding, so this is the point set at the start of
    // the test; it guards against both sides answering alike by default.
    EXPECT_EQ(want[0], 4);
    // No room: the length 0, then no bytes of values.
    writes();
    // The buffer size is 0, so no value fits although two properties are asked for. The length is
    // written as 0, and the write to params is there with a size of zero.
    call("glGetProgramResourceiv", {u32(p), u32(GL_UNIFORM_BLOCK_), u32(0), i32(2), u64(kData), i32(0), u64(length),
                                    u64(params)}, le(props, 8));
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(writes(), (Writes{{length, 4}, {params, 0}}));
    EXPECT_EQ(read32(length), 0u);
    struct Refusal {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } refusals[] = {
        {"no props: the host refuses", "glGetProgramResourceiv",
         {u32(p), u32(GL_UNIFORM_BLOCK_), u32(0), i32(0), u64(0), i32(3), u64(0), u64(kData)}, GL_INVALID_VALUE_},
        {"a negative bufSize", "glGetProgramResourceiv",
         {u32(p), u32(GL_UNIFORM_BLOCK_), u32(0), i32(0), u64(0), i32(-1), u64(0), u64(kData)}, GL_INVALID_VALUE_},
        {"a negative name bufSize", "glGetProgramResourceName",
         {u32(p), u32(GL_UNIFORM_BLOCK_), u32(0), i32(-1), u64(0), u64(kData)}, GL_INVALID_VALUE_},
        {"no program", "glGetProgramInterfaceiv", {u32(999), u32(GL_UNIFORM_), u32(GL_ACTIVE_RESOURCES_), u64(kData)},
         GL_INVALID_VALUE_},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        callFields(r.call, r.args);
        EXPECT_EQ(error(), r.error);
    }
    // An index the program's records do not hold goes through them all the same: the host is
    // not asked, nothing is written, and the call answers with no error of its own.
    struct Unknown {
        const char* what;
        uint32_t interface;
        const char* line; // printed, or null
    } unknowns[] = {
        {"a uniform", GL_UNIFORM_, "WARN [RECONCILER] The uniform with index[77] is not active on host side, host "
                                   "call will not execute.\n"},
        {"a block", GL_UNIFORM_BLOCK_, nullptr},
    };
    for (const Unknown& u : unknowns) {
        SCOPED_TRACE(u.what);
        const uint32_t names = hostCalls(CALL_HOST_glGetProgramResourceName);
        const uint32_t queries = hostCalls(CALL_HOST_glGetProgramResourceiv);
        // Clears the log once for both queries that follow, so the check at the end of the loop
        // body shows that neither of them wrote anything.
        writes();
        const std::string out =
            printedBy("glGetProgramResourceName", {u32(p), u32(u.interface), u32(77), i32(16), u64(length), u64(params)});
        EXPECT_EQ(error(), 0u);
        if (u.line) {
            EXPECT_NE(out.find(u.line), std::string::npos) << out;
        }
        call("glGetProgramResourceiv", {u32(p), u32(u.interface), u32(77), i32(2), u64(kData), i32(3), u64(length),
                                        u64(params)}, le(props, 8));
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(hostCalls(CALL_HOST_glGetProgramResourceName), names);
        EXPECT_EQ(hostCalls(CALL_HOST_glGetProgramResourceiv), queries);
        EXPECT_EQ(writes(), Writes{});
    }
}

// The target's own library runs the calls and numbers the program its own way, played by the
// harness: its uniforms in the reverse of the host's order at locations of its own (the elements
// of tints[] at 200, 201 and 202, one after another as drivers number them), its blocks as Dropped (which the host does not have), Colour,
// Shift.
class ProgramsOnTarget : public Programs {
protected:
    // callOnTargetAPI 1 makes the library forward its own questions to the target, where library_
    // answers them. Without it the tests would run as in Programs, on the host's numbers alone.
    std::string extraSettings() override { return "callOnTargetAPI 1\nhostwireLogLevel 3\n"; }
    // What glGetActiveUniform tells of one uniform. The position in uniforms_ is the target's
    // index for it.
    struct Uniform {
        std::string name;
        GLint size;
        GLenum type;
    };
    std::vector<Uniform> uniforms_; // in the target's order
    // The position is the target's block index: Dropped 0, Colour 1, Shift 2. The host has two
    // blocks, so the target's index 2 is valid although it is not below the host's count.
    const std::vector<std::string> blocks_ = {"Dropped", "Colour", "Shift"};
    // 0 means that the query succeeds, and the same holds for the other error members below. Tests
    // set one of them for a link or a query and then put it back to 0.
    uint32_t blocksError_ = 0; // what the target's block count query reports
    uint32_t linkStatusQueries_ = 0; // GL_LINK_STATUS asked of the target's library
    // Here the location is still answered and the error comes with it, whereas locateError_ makes
    // the answer -1 as well.
    std::string locationErrorOf_; // the uniform whose location the target's library refuses
    // The payloads of the glGetActiveUniformBlockName calls forwarded to the target, and how many
    // target reads had been made when each came.
    std::vector<Bytes> blockNameCalls_;
    // Each entry is a position in reads_: the reads the library makes after that call begin there,
    // which lets a test check what was read back and in what order.
    std::vector<size_t> readsAtBlockName_;
    // The target addresses of each forwarded glGetActiveUniform's outputs, and the reads made
    // before it came.
    struct UniformCall {
        uint64_t length, size, type, name;
        size_t nameLength;
    };
    std::vector<UniformCall> uniformCalls_;
    std::vector<size_t> readsAtUniform_;
    // With the names above this is 8: the seven letters of "Dropped" and the NUL.
    uint32_t longestBlockName() const {
        size_t n = 0;
        for (const std::string& b : blocks_)
            n = std::max(n, b.size());
        return uint32_t(n + 1); // with the terminating zero
    }
    // The target's answer to GL_ACTIVE_UNIFORMS after the link (its uniforms' count when negative),
    // and the error that query reports.
    int32_t activeUniforms_ = -1;
    uint32_t activeUniformsError_ = 0;
    // The errors the target reports for its longest uniform name, for one uniform's description
    // (by index) and for one uniform's location (by name).
    uint32_t longestNameError_ = 0, describeError_ = 0, locateError_ = 0;
    // An index in the target's numbering, looked at only while describeError_ is set, because 0 is
    // itself a valid index.
    uint32_t describeFailing_ = 0;
    std::string locateFailing_;
    // The target's location for a name. "tints" and "tints[0]" mean the same element, as in GL.
    // The uniforms inside blocks have no location and get -1, as does any other name. The number
    // after the array, 203, belongs to no uniform, which a test below makes use of.
    static int32_t targetLocation(const std::string& name) {
        if (name == "tints" || name == "tints[0]")
            return 200;
        if (name == "tints[1]")
            return 201;
        if (name == "tints[2]")
            return 202;
        if (name == "bits")
            return 300;
        if (name == "shape")
            return 310;
        return -1;
    }
    // Target program 200 of target shaders 101 and 102 of these sources, not yet linked.
    void unlinkedProgram(const char* vertex, const char* fragment) {
        // The target names are chosen by the harness: 101 for the vertex shader and 102 for the
        // fragment shader, counted up in the loop and used again by the attach calls.
        uint32_t shader = 101;
        for (const auto& source : {std::make_pair(0x8B31u, vertex), std::make_pair(0x8B30u, fragment)}) {
            callWithResult("glCreateShader", shader, {u32(source.first)});
            // The source argument is an array of pointers, so one 64-bit address is placed in
            // target memory that points to the text. The address 0 for the lengths means that the
            // text ends at its NUL.
            call("glShaderSource", {u32(shader), i32(1),
                                    u64(put(le(std::array<uint64_t, 1>{putText(source.second)}.data(), 8))), u64(0)});
            call("glCompileShader", {u32(shader)});
            ++shader;
        }
        callWithResult("glCreateProgram", 200, {});
        call("glAttachShader", {u32(200), u32(101)});
        call("glAttachShader", {u32(200), u32(102)});
    }
    void SetUp() override {
        // Needed before the base SetUp, during which the target can already be asked for its
        // formats. The full answers have to wait, since they rest on uniforms_, which is read from
        // an oracle program that exists only after that SetUp.
        library_ = [this](uint32_t type, const Bytes& body, Bytes*, uint32_t*) { return formats(type, body); };
        Programs::SetUp();
        // A failed or skipped base SetUp returns here like a successful one, and the oracle's
        // context could then not be used below.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The host's own report of the program, reversed.
        const GLuint op = oracleBlockProgram();
        GLint n = 0;
        oracle_.gl->glGetProgramiv(op, GL_ACTIVE_UNIFORMS_, &n);
        // Walks the host's indices from the last to the first, so with six uniforms host index 0
        // becomes target index 5. With an even count no uniform keeps its number, and an index
        // that crosses untranslated names the wrong uniform.
        for (GLint i = n - 1; i >= 0; --i) {
            char name[64] = {};
            GLint size = 0;
            GLenum t = 0;
            oracle_.gl->glGetActiveUniform(op, GLuint(i), sizeof name, nullptr, &size, &t, name);
            uniforms_.push_back({name, size, t});
        }
        // Plays the target's library. The body holds the call's arguments, output goes to target
        // memory at the addresses among them, a return value goes to answer and a GL error to
        // error. Returning true means that the call was handled here. The messages are recognised
        // by typeOf() of the call's name less 7, the same offset in each branch.
        library_ = [this](uint32_t type, const Bytes& body, Bytes* answer, uint32_t* error) {
            if (formats(type, body))
                return true;
            // The arguments are packed without padding, so an 8-byte address can stand at offset
            // 12. memcpy reads it there without asking for alignment.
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
            // Reads the name from target memory byte by byte until its NUL, since the message
            // carries just the address.
            auto text = [&](uint64_t at) {
                std::string s;
                for (uint8_t c; (c = memory_.get(at + s.size(), 1)[0]) != 0;)
                    s.push_back(char(c));
                return s;
            };
            if (type == typeOf("glGetProgramiv") - 7) {
                // The body is the program at offset 0, the property at 4 and the output address at
                // 8.
                const uint32_t pname = field32(4);
                linkStatusQueries_ += pname == 0x8B82;
                // The error is set beside the answer and not in its place: the value below is
                // written all the same, so the library has to look at the error to notice the
                // failure.
                if (pname == 0x8A36 && blocksError_ && error)
                    *error = blocksError_;
                if (pname == 0x8B86 && activeUniformsError_ && error)
                    *error = activeUniformsError_;
                if (pname == 0x8B87 && longestNameError_ && error)
                    *error = longestNameError_;
                // Properties not listed here are answered with 1, the link status among them, so
                // the target's link counts as successful.
                write32(field64(8), pname == 0x8B89   ? 1
                                    : pname == 0x8B8A ? 4 // "pos" and its terminator
                                    : pname == 0x8B86 ? uint32_t(activeUniforms_ >= 0 ? activeUniforms_
                                                                                      : int32_t(uniforms_.size()))
                                    : pname == 0x8A36 ? uint32_t(blocks_.size())
                                    : pname == 0x8A35 ? longestBlockName()
                                                      : 1);
                return true;
            }
            if (type == typeOf("glGetActiveAttrib") - 7) {
                // GL allows a null address for the length, so that output is written only when an
                // address was given. The other outputs are written in any case.
                if (field64(12))
                    write32(field64(12), 3);
                write32(field64(20), 1);
                write32(field64(28), 0x8B50);
                memory_.put(field64(36), nameBytes("pos"));
                return true;
            }
            if (type == typeOf("glGetAttribLocation") - 7) {
                // Both programs the tests build have pos as their one attribute, and the target
                // puts it at location 0.
                const int32_t at = text(field64(4)) == "pos" ? 0 : -1;
                *answer = le(&at, 4);
                return true;
            }
            if (type == typeOf("glGetActiveUniform") - 7) {
                // Fails before anything is written or recorded, so a failed description leaves no
                // entry in uniformCalls_.
                if (describeError_ && field32(4) == describeFailing_) {
                    *error = describeError_;
                    return true;
                }
                const Uniform& u = uniforms_.at(field32(4));
                uniformCalls_.push_back({field64(12), field64(20), field64(28), field64(36), u.name.size()});
                // Noted while the call is being answered, before the library can read the results,
                // so reads_[size] will be the first read that belongs to this call.
                readsAtUniform_.push_back(reads_.size());
                write32(field64(12), uint32_t(u.name.size()));
                write32(field64(20), uint32_t(u.size));
                write32(field64(28), u.type);
                memory_.put(field64(36), nameBytes(u.name));
                return true;
            }
            if (type == typeOf("glGetUniformLocation") - 7) {
                // The answer is set to -1 along with the error, as GL does when
                // glGetUniformLocation fails.
                if (locateError_ && text(field64(4)) == locateFailing_) {
                    const int32_t none = -1;
                    *answer = le(&none, 4);
                    *error = locateError_;
                    return true;
                }
                if (error && text(field64(4)) == locationErrorOf_)
                    *error = 0x0502;
                const int32_t at = targetLocation(text(field64(4)));
                *answer = le(&at, 4);
                return true;
            }
            if (type == typeOf("glGetActiveUniformBlockName") - 7) {
                // The whole body is kept, 28 bytes: program, index and buffer size of 4 bytes
                // each, then the two 8-byte addresses of the length and the name.
                blockNameCalls_.push_back(body);
                readsAtBlockName_.push_back(reads_.size());
                const std::string& b = blocks_.at(field32(4));
                write32(field64(12), uint32_t(b.size()));
                memory_.put(field64(20), nameBytes(b));
                return true;
            }
            // Leaves the call to the harness's own handling.
            return false;
        };
    }
    // Answers two glGetIntegerv properties: the first with 0, the second by accepting the call
    // without writing anything. It is used both during the base SetUp and by the full library_. A
    // body shorter than 12 bytes cannot hold the property and the address and is not taken.
    bool formats(uint32_t type, const Bytes& body) {
        if (type != typeOf("glGetIntegerv") - 7 || body.size() < 12)
            return false;
        uint32_t pname;
        uint64_t at;
        memcpy(&pname, body.data(), 4);
        memcpy(&at, body.data() + 4, 8);
        if (pname == 0x86A2) {
            const uint32_t none = 0;
            memory_.put(at, le(&none, 4));
            return true;
        }
        return pname == 0x86A3;
    }
    // Sends a call together with the result the target's library gave, for calls in which the
    // target's own name or index matters. The result comes first as 4 bytes, then the arguments,
    // each low byte first in its own width, then the trailing bytes: result 200 begins the body
    // with C8 00 00 00.
    void callWithResult(const char* name, uint32_t result, std::initializer_list<Arg> args, const Bytes& trailer = {}) {
        Bytes all = le(&result, 4);
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                all.push_back(uint8_t(a.v >> (8 * i)));
        all.insert(all.end(), trailer.begin(), trailer.end());
        // Empties the previous answer, so that returned_ holds what this call sends back, if
        // anything. The sent size is the body and 20 bytes more for the message around it. An
        // ASSERT here leaves just this helper; the test that called it goes on.
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, all)), int(all.size() + 20)) << name;
        pump();
    }
    // Translates a name into the target's index. It gives kInvalidIndex when the driver did not
    // list the uniform as active, so tests check for that before they rely on the index.
    uint32_t targetIndex(const std::string& name) {
        for (size_t i = 0; i < uniforms_.size(); ++i)
            if (uniforms_[i].name == name)
                return uint32_t(i);
        return kInvalidIndex;
    }
    // The program's records, read under the context's lock.
    template <typename Read>
    void records(uint32_t program, Read read) {
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            auto it = d->data_shared->programs.find(program);
            ASSERT_NE(it, d->data_shared->programs.end());
            // The reference is good only while the lock is held, so read() has to check or copy
            // what it needs. It must not send calls itself, because their handlers lock the same
            // data.
            read(it->second);
            unlock(d);
        });
    }
};

// What the target's own library cannot tell of its uniforms is left out, with its lines: a longest
// name it cannot give ends its side at once, a uniform it cannot describe or locate is named by
// its index; the uniforms it did tell still cross.
TEST_P(ProgramsOnTarget, UniformsTheTargetCannotTellAreLeftOutWithTheirLines) {
    unlinkedProgram(kBlockVertex, kBlockFragment);
    const uint32_t bits = targetIndex("bits"), shape = targetIndex("shape");
    ASSERT_NE(bits, kInvalidIndex);
    ASSERT_NE(shape, kInvalidIndex);
    struct Case {
        const char* what;
        // GL error codes for the three ways a target can fail, with 0 for none. Each row sets a
        // single one, so the lines printed belong to that failure.
        uint32_t longest, describe, locate;
        std::vector<std::string> lines;
        // Whether the uniform is still among the program's records after the link. Failing the
        // longest name loses both, while the other two failures lose just the uniform they
        // concern.
        bool bitsKnown, shapeKnown;
    } cases[] = {
        {"no longest name", 0x0502, 0, 0,
         {"ERROR [RECONCILER] Cannot initialize reconciler-side program uniform storage - GL error 0502 was reported "
          "for glGetProgramiv() call <1>\n"},
         false, false},
        {"bits not described", 0, 0x0501, 0,
         {"ERROR [RECONCILER] Failed to retrieve target-side uniform location for uniform index [" +
              std::to_string(bits) + "]\n",
          "ERROR [RECONCILER] Cannot retrieve host-side uniform properties for uniform index [" + std::to_string(bits) +
              "] - GL error [0501] was reported\n"},
         false, true},
        {"shape not located", 0, 0, 0x0502,
         {"ERROR [RECONCILER] Cannot retrieve host-side uniform properties for uniform index [" + std::to_string(shape) +
          "] - GL error [0502] was reported\n"},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        longestNameError_ = c.longest;
        describeError_ = c.describe;
        // Set in each case, also where it has no effect: the index and the name below count only
        // while their error is set.
        describeFailing_ = bits;
        locateError_ = c.locate;
        locateFailing_ = "shape";
        testing::internal::CaptureStdout();
        // The same program is linked again in each case, and the records checked afterwards are
        // those of the latest link.
        call("glLinkProgram", {u32(200)});
        const std::string printed = testing::internal::GetCapturedStdout();
        longestNameError_ = describeError_ = locateError_ = 0;
        for (const std::string& line : c.lines)
            EXPECT_NE(printed.find(line), std::string::npos) << printed;
        records(200, [&](const _reconciler_program_descriptor& p) {
            // 300 and 310 are the locations that targetLocation() gives bits and shape, so the
            // records are checked in the target's numbering.
            EXPECT_EQ(p.targetUniformLocations.count(300), c.bitsKnown ? 1u : 0u);
            EXPECT_EQ(p.targetUniformLocations.count(310), c.shapeKnown ? 1u : 0u);
        });
    }
}

// The target is asked for its blocks even when the host program has none: each block only the
// target has is told, after the count that differs.
TEST_P(ProgramsOnTarget, BlocksOnlyTheTargetHasAreTold) {
    // The attribute is called pos here too, because that is the one attribute the played target
    // library describes.
    static const char kPlainVertex[] = "#version 300 es\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
    static const char kPlainFragment[] = "#version 300 es\nprecision mediump float;\nout vec4 o;\n"
                                         "void main() { o = vec4(1.0); }\n";
    unlinkedProgram(kPlainVertex, kPlainFragment);
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    const std::string printed = testing::internal::GetCapturedStdout();
    // 0 is the host's count for this program and 3 the size of blocks_, which the target reports
    // whatever program it is asked about.
    EXPECT_NE(printed.find("WARN [RECONCILER] Potential problem: host-side reported [0] uniform_blocks whereas "
                           "target-side recognizes [3] uniform_blocks.\n"),
              std::string::npos)
        << printed;
    // Each of the three lines is looked for on its own, so the order in which the blocks are told
    // does not matter.
    for (const char* block : {"Colour", "Dropped", "Shift"})
        EXPECT_NE(printed.find(std::string("WARN [RECONCILER] Target-side uniform_block [") + block +
                               "] was not reported by host-side! Host-side recognized uniform_blocks are:\n"),
                  std::string::npos)
            << block << printed;
    records(200, [](const _reconciler_program_descriptor& p) { EXPECT_TRUE(p.uniformBlocks.empty()); });
    error();
}

// The block count compared is the one the host reported, not the blocks that could be read.
void (*g_realBlockName)(GLuint, GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
// For block 1 the program is swapped for a name that does not exist, so that the host's real entry
// fails by itself with GL_INVALID_VALUE, printed as 0501. The other blocks are read as usual.
void GL_APIENTRY blockNameFailingAtOne(GLuint program, GLuint index, GLsizei size, GLsizei* length, GLchar* name) {
    g_realBlockName(index == 1 ? 0x7FFFFFFF : program, index, size, length, name);
}

// Block 1 of the host cannot be read during this link, yet the warning about the counts has to say
// 2 for the host and not 1.
TEST_P(ProgramsOnTarget, AHostBlockThatCannotBeReadIsStillCounted) {
    unlinkedProgram(kBlockVertex, kBlockFragment);
    g_realBlockName = target_.gl->glGetActiveUniformBlockName;
    target_.gl->glGetActiveUniformBlockName = blockNameFailingAtOne;
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    const std::string linked = testing::internal::GetCapturedStdout();
    target_.gl->glGetActiveUniformBlockName = g_realBlockName;
    EXPECT_NE(linked.find("ERROR [RECONCILER] Cannot retrieve host-side uniform properties for uniform_block index "
                          "[1] - GL error [0501] was reported\n"),
              std::string::npos)
        << linked;
    EXPECT_NE(linked.find("WARN [RECONCILER] Potential problem: host-side reported [2] uniform_blocks whereas "
                          "target-side recognizes [3] uniform_blocks.\n"),
              std::string::npos)
        << linked;
    error();
}

// loadLinks() has a fixed GL signature and cannot capture anything, so the work it does reaches it
// through this global, which the test sets before it changes the table.
std::function<void(GLuint)> g_linkForLoad;
// A host whose load of a binary links the program the shaders attached to it make.
PFNGLPROGRAMBINARYPROC g_realLoad = nullptr;
// Ignores the format and the bytes. The small arrays of the test therefore need not be a binary
// that the driver would accept, and the host program still ends up linked.
void GL_APIENTRY loadLinks(GLuint program, GLenum, const void*, GLsizei) { g_linkForLoad(program); }

// While the target runs its calls too, a program that never linked and is loaded from a binary
// gets the records of a link: its uniforms cross to the host at the host's locations.
TEST_P(ProgramsOnTarget, AProgramLoadedFromABinaryGetsTheRecordsOfALink) {
    unlinkedProgram(kBlockVertex, kBlockFragment);
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // The target's bytes and the host's differ in content and in length, 4 against 3, as the
    // binaries of two different drivers would.
    const Bytes theirs = {1, 2, 3, 4}, hosts = {5, 6, 7};
    onWorker([&] {
        // Places the record of a binary straight into the shared data, as if one had been fetched
        // earlier. Its format and bytes are the ones that the glProgramBinary call below sends.
        _reconciler_context_data* d = lock(kPid, kTid);
        _reconciler_program_binary_descriptor& b = d->data_shared->programBinaries[1];
        b.format = 0x1234;
        b.bytes = theirs;
        b.hostFormat = 0x5678;
        b.hostBytes = hosts;
        unlock(d);
    });
    const uint32_t host = hostProgram(200);
    hostwire_gles_imports* gl = target_.gl;
    // Captures the table's pointer by value and links through the host's own entry, so the
    // library's handlers see no link call.
    g_linkForLoad = [gl](GLuint program) { gl->glLinkProgram(program); };
    g_realLoad = gl->glProgramBinary;
    gl->glProgramBinary = loadLinks;
    // Set to 0 just before the load, since the count may have grown earlier in the test.
    linkStatusQueries_ = 0;
    call("glProgramBinary", {u32(200), u32(0x1234), u64(put(theirs)), i32(4)}, theirs);
    gl->glProgramBinary = g_realLoad;
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(linkStatusQueries_, 0u) << "the target's own load answers for itself";
    GLint status = 0;
    onWorker([&] { gl->glGetProgramiv(host, 0x8B82, &status); });
    ASSERT_EQ(status, 1) << "the host program linked";
    records(200, [](const _reconciler_program_descriptor& p) {
        EXPECT_TRUE(p.linkStatus);
        EXPECT_FALSE(p.uniforms.empty());
    });
    // Asked of the host directly, as the reference for where the value set at the target's
    // location 202 has to arrive.
    GLint hostTints2 = -1;
    onWorker([&] { hostTints2 = gl->glGetUniformLocation(host, "tints[2]"); });
    // The third value is 0.5 so that the four floats differ from a plain red and from a uniform
    // that was never set.
    const Bytes red = le(std::array<float, 4>{1, 0, 0.5f, 1}.data(), 16);
    call("glProgramUniform4fv", {u32(200), i32(202), i32(1), u64(put(red))}, red);
    EXPECT_EQ(error(), 0u);
    float got[4] = {};
    onWorker([&] { gl->glGetUniformfv(host, hostTints2, got); });
    EXPECT_EQ(le(got, 16), red);
}

// Runs from one link of the target's program through translations, range checks and setters. The
// links with failing queries come last, because each of them replaces the records that the parts
// before it depend on.
TEST_P(ProgramsOnTarget, BlocksUniformsAndLocationsCrossInTheirOwnNumbering) {
    unlinkedProgram(kBlockVertex, kBlockFragment);
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    const std::string linked = testing::internal::GetCapturedStdout();
    EXPECT_NE(linked.find("WARN [RECONCILER] Potential problem: host-side reported [2] uniform_blocks whereas "
                          "target-side recognizes [3] uniform_blocks.\n"),
              std::string::npos)
        << linked;
    ASSERT_EQ(error(), 0u);
    const uint32_t host = hostProgram(200);
    ASSERT_NE(host, 0u);
    GLuint hostColour = 0, hostShift = 0, hostBits = 0;
    GLint hostTints2 = -1;
    // Taken from the host directly and not through the library, so that the translations below are
    // compared with numbers the library had no part in.
    onWorker([&] {
        hostColour = target_.gl->glGetUniformBlockIndex(host, "Colour");
        hostShift = target_.gl->glGetUniformBlockIndex(host, "Shift");
        const char* bits = "bits";
        target_.gl->glGetUniformIndices(host, 1, &bits, &hostBits);
        hostTints2 = target_.gl->glGetUniformLocation(host, "tints[2]");
    });

    // The numbers the target gets back are its own.
    auto blockByHost = fn<bool (*)(const _reconciler_program_descriptor*, uint32_t, uint32_t*)>(
        "_Z80reconciler_data_model_get_target_uniform_block_index_by_host_uniform_block_indexPK30_reconciler_program_descriptorjPj");
    auto uniformByHost = fn<bool (*)(const _reconciler_program_descriptor*, uint32_t, uint32_t*)>(
        "_Z68reconciler_data_model_get_target_uniform_index_by_host_uniform_indexPK30_reconciler_program_descriptorjPj");
    auto locationByHost = fn<bool (*)(const _reconciler_program_descriptor*, int32_t, int32_t*)>(
        "_Z74reconciler_data_model_get_target_uniform_location_by_host_uniform_locationPK30_reconciler_program_descriptoriPi");
    // The three lookups go from the host's number to the target's and return false when there is
    // none. The expected numbers follow from the played library: Colour is 1 and Shift 2 in
    // blocks_, and tints[2] is at 202.
    records(200, [&](const _reconciler_program_descriptor& p) {
        uint32_t v = 0;
        EXPECT_TRUE(blockByHost(&p, hostColour, &v));
        EXPECT_EQ(v, 1u);
        EXPECT_TRUE(blockByHost(&p, hostShift, &v));
        EXPECT_EQ(v, 2u);
        EXPECT_TRUE(uniformByHost(&p, hostBits, &v));
        EXPECT_EQ(v, targetIndex("bits"));
        int32_t location = 0;
        EXPECT_TRUE(locationByHost(&p, hostTints2, &location));
        EXPECT_EQ(location, 202);
        EXPECT_EQ(p.uniformBlocks.size(), 2u) << "the block the host dropped has no record";
    });
    // Each block name is asked for with the target's longest name as the buffer size; right after
    // each call its length and then that many bytes and one of the name are read back.
    ASSERT_EQ(blockNameCalls_.size(), 3u);
    ASSERT_EQ(readsAtBlockName_.size(), 3u);
    for (size_t i = 0; i < blockNameCalls_.size(); ++i) {
        const Bytes& c = blockNameCalls_[i];
        // Three 4-byte fields and two 8-byte addresses: the buffer size is at offset 8, the
        // address of the length at 12 and that of the name at 20.
        ASSERT_EQ(c.size(), 28u);
        int32_t bufSize;
        uint64_t length, name;
        memcpy(&bufSize, c.data() + 8, 4);
        memcpy(&length, c.data() + 12, 8);
        memcpy(&name, c.data() + 20, 8);
        EXPECT_EQ(bufSize, int32_t(longestBlockName()));
        EXPECT_NE(length, 0u);
        EXPECT_NE(name, 0u);
        // The first read after the call was answered. For Dropped the library reads 4 bytes of
        // length and then 7 + 1 = 8 bytes of name, fewer than the buffer could hold for the
        // shorter names.
        const size_t at = readsAtBlockName_[i];
        ASSERT_GE(reads_.size(), at + 2);
        EXPECT_EQ(reads_[at], std::make_pair(length, 4u));
        EXPECT_EQ(reads_[at + 1], std::make_pair(name, uint32_t(blocks_[i].size() + 1)));
    }

    // After each uniform's description its length, array size and type are read back, 4 bytes
    // each, then the name and its NUL.
    ASSERT_EQ(uniformCalls_.size(), readsAtUniform_.size());
    ASSERT_FALSE(uniformCalls_.empty());
    for (size_t i = 0; i < uniformCalls_.size(); ++i) {
        const UniformCall& c = uniformCalls_[i];
        const size_t at = readsAtUniform_[i];
        // Checked before the entries are used, so that missing reads end the test and do not lead
        // past the end of the list.
        ASSERT_GE(reads_.size(), at + 4);
        EXPECT_EQ(reads_[at], std::make_pair(c.length, 4u));
        EXPECT_EQ(reads_[at + 1], std::make_pair(c.size, 4u));
        EXPECT_EQ(reads_[at + 2], std::make_pair(c.type, 4u));
        EXPECT_EQ(reads_[at + 3], std::make_pair(c.name, uint32_t(c.nameLength + 1)));
    }

    // The target's block index addresses the host's block of that name.
    call("glUniformBlockBinding", {u32(200), u32(1), u32(6)});
    EXPECT_EQ(error(), 0u);
    GLint binding = -1;
    onWorker([&] { target_.gl->glGetActiveUniformBlockiv(host, hostColour, GL_UNIFORM_BLOCK_BINDING_, &binding); });
    EXPECT_EQ(binding, 6);
    // Also a target index at or past the host's block count, where the host dropped a block before it.
    call("glUniformBlockBinding", {u32(200), u32(2), u32(5)});
    EXPECT_EQ(error(), 0u);
    onWorker([&] { target_.gl->glGetActiveUniformBlockiv(host, hostShift, GL_UNIFORM_BLOCK_BINDING_, &binding); });
    EXPECT_EQ(binding, 5);
    testing::internal::CaptureStdout();
    // The trailing bytes are the target's own answer, which the library compares with the name the
    // host gives for the paired block. The first call agrees and must print nothing about Shift;
    // the second is given a wrong name on purpose to bring out the line that names both numbers.
    call("glGetActiveUniformBlockName", {u32(200), u32(2), i32(32), u64(kData), u64(kData + 4)}, nameBytes("Shift"));
    call("glGetActiveUniformBlockName", {u32(200), u32(1), i32(32), u64(kData), u64(kData + 4)}, nameBytes("Wrong"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("uniform_block name[" + std::to_string(hostShift)), std::string::npos) << printed;
    EXPECT_NE(printed.find("Host-side result [uniform_block name[" + std::to_string(hostColour) +
                           "] = Colour] is not equal to the Target-side result [uniform_block name[1] = Wrong]."),
              std::string::npos)
        << printed;

    // The target's own resource name follows its length data when the call asked for the length,
    // and stands alone where the fixed part ends when it did not.
    auto* level = static_cast<uint32_t*>(lib_->symbol("hostwire_log_level"));
    ASSERT_NE(level, nullptr);
    // The level belongs to the loaded library and not to this test, so it is kept and put back
    // once the two outputs are taken. In between it is set so that the DEBUG lines are printed.
    const uint32_t kept = *level;
    *level = 6566;
    testing::internal::CaptureStdout();
    // The length address is 0, so the target has sent no length and the trailing bytes begin with
    // the name itself.
    call("glGetProgramResourceName", {u32(200), u32(GL_UNIFORM_BLOCK_), u32(1), i32(32), u64(0), u64(kData + 4)},
         nameBytes("Colour"));
    const std::string alone = testing::internal::GetCapturedStdout();
    Bytes counted = le(std::array<uint32_t, 1>{6}.data(), 4), colour = nameBytes("Colour");
    // The form sent when a length was asked for: four bytes holding 6, then the six letters and
    // the NUL. Reading the name from the start of these bytes would take the length for text.
    counted.insert(counted.end(), colour.begin(), colour.end());
    testing::internal::CaptureStdout();
    call("glGetProgramResourceName", {u32(200), u32(GL_UNIFORM_BLOCK_), u32(1), i32(32), u64(kData), u64(kData + 4)},
         counted);
    const std::string withLength = testing::internal::GetCapturedStdout();
    *level = kept;
    EXPECT_NE(alone.find("DEBUG [RECONCILER] Target-side result [name[1] = Colour].\n"), std::string::npos) << alone;
    EXPECT_EQ(alone.find("Target returned length"), std::string::npos) << alone;
    EXPECT_NE(withLength.find("DEBUG [RECONCILER] Target returned length of 6\n"), std::string::npos) << withLength;
    EXPECT_NE(withLength.find("DEBUG [RECONCILER] Target-side result [name[1] = Colour].\n"), std::string::npos)
        << withLength;
    EXPECT_EQ(error(), 0u);

    // A block the host dropped: no host call, its WARN line, GL_INVALID_INDEX from the host.
    const uint32_t bindings = hostCalls(CALL_HOST_glUniformBlockBinding);
    // One capture spans the four calls that follow, and the lines they print are all looked for in
    // the same text further down.
    testing::internal::CaptureStdout();
    // Target index 0 is Dropped, a valid block of the target with no counterpart on the host.
    call("glUniformBlockBinding", {u32(200), u32(0), u32(7)});
    // The target found the name at index 0 and says so in the result, while the host does not know
    // it.
    callWithResult("glGetProgramResourceIndex", 0, {u32(200), u32(GL_UNIFORM_BLOCK_), u64(putText("Dropped"))},
                   nameBytes("Dropped"));
    // A name is kept only as the program's records spell it: the array by its first element.
    Bytes asked = nameBytes("tints[0]"), ghost = nameBytes("Gh\nost"), bare = nameBytes("tints");
    // The three names in a row cover a name spelled as the records have it, one with a line break,
    // which must be printed escaped, and the array's bare name, which is not matched.
    asked.insert(asked.end(), ghost.begin(), ghost.end());
    asked.insert(asked.end(), bare.begin(), bare.end());
    call("glGetUniformIndices", {u32(200), i32(3), u64(kData), u64(kData)}, asked);
    // Index 99 is beyond the host's uniforms: the target's own count (100 here, its library keeps
    // a uniform the host dropped) judges it, and the host lacks it.
    const uint32_t indices[] = {targetIndex("bits"), 99};
    // With a count of 100 the index 99 is the last valid one for the target, so the call goes
    // through with a warning and raises no error.
    activeUniforms_ = 100;
    call("glGetActiveUniformsiv", {u32(200), i32(2), u64(kData), u32(GL_UNIFORM_TYPE_), u64(kData)}, le(indices, 8));
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("WARN [RECONCILER] glGetActiveUniformsiv: target uniformCount[99] is greater than or equal "
                           "to the value of GL_ACTIVE_UNIFORMS[" + std::to_string(uniforms_.size()) +
                           "] on host side!"), std::string::npos) << printed;
    EXPECT_NE(printed.find("WARN [RECONCILER] The uniform with index[99] is not active on host side, this indice will "
                           "be ignored in host call."), std::string::npos) << printed;
    // The other index of the same call has to be translated and kept, so that ignoring one index
    // does not drop its neighbour.
    EXPECT_EQ(printed.find("The uniform with index[" + std::to_string(indices[0]) + "] is not active"),
              std::string::npos) << "the target's index of bits has the host's: " << printed;
    EXPECT_EQ(hostCalls(CALL_HOST_glUniformBlockBinding), bindings);
    EXPECT_NE(printed.find("WARN [RECONCILER] The uniform block with index[0] is not active on host side, host call "
                           "will not execute."), std::string::npos) << printed;
    EXPECT_NE(printed.find("WARN [RECONCILER] The resource[Dropped] is not the name of an active resource on host "
                           "side. The special value GL_INVALID_INDEX is returned."), std::string::npos) << printed;
    EXPECT_NE(printed.find("The uniform with name [Gh\\nost] is not active on host side"), std::string::npos)
        << "the target's name, escaped: " << printed;
    EXPECT_NE(printed.find("WARN [RECONCILER] The uniform with name [tints] is not active on host side, this uniform "
                           "will be ignored in host call.\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("The uniform with name [tints[0]]"), std::string::npos) << printed;
    EXPECT_EQ(error(), 0u) << printed;
    // Beyond the target's count too, or with a target that cannot tell its count: GL_INVALID_VALUE
    // and no host query.
    struct Beyond {
        const char* what;
        // The first row lowers the count to 99, which makes index 99 the first one out of range.
        // The second keeps 100, which would admit it, so there the refusal comes from the failed
        // count query.
        int32_t count;
        uint32_t error;
        const char* line;
    } beyond[] = {
        {"beyond both counts", 99, 0, nullptr},
        {"a target that cannot tell", 100, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] Cannot get the GL_ACTIVE_UNIFORMS on target side, GL error 0502 was reported.\n"},
    };
    for (const Beyond& b : beyond) {
        SCOPED_TRACE(b.what);
        activeUniforms_ = b.count;
        activeUniformsError_ = b.error;
        const uint32_t queried = hostCalls(CALL_HOST_glGetActiveUniformsiv);
        testing::internal::CaptureStdout();
        call("glGetActiveUniformsiv", {u32(200), i32(2), u64(kData), u32(GL_UNIFORM_TYPE_), u64(kData)},
             le(indices, 8));
        printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("ERROR [RECONCILER] glGetActiveUniformsiv: [99] is greater than or equal to the value "
                               "of GL_ACTIVE_UNIFORMS! Error code [1281] is returned.\n"),
                  std::string::npos) << printed;
        if (b.line) {
            EXPECT_NE(printed.find(b.line), std::string::npos) << printed;
        }
        // The refusal has to come before the host is asked, so its counter stays where it was.
        EXPECT_EQ(hostCalls(CALL_HOST_glGetActiveUniformsiv), queried);
        EXPECT_EQ(error(), GL_INVALID_VALUE_);
    }
    // Back to a negative count and no error, so that the links further down see the real number of
    // uniforms.
    activeUniforms_ = -1;
    activeUniformsError_ = 0;

    // A block index the records do not know is judged by the host's count: -1 and one beyond the
    // target's three blocks are GL_INVALID_VALUE with the range line, and the host is not asked.
    struct Outside {
        // Holds the complete call, since the rows differ in the function they call as well as in
        // their arguments.
        std::function<void()> call;
        const char* line;
        // The host entry whose counter must not move while the call is refused.
        _reconciler_call host;
    } outside[] = {
        {[&] { call("glUniformBlockBinding", {u32(200), u32(0xFFFFFFFF), u32(0)}); },
         "ERROR [RECONCILER] glUniformBlockBinding(): uniformBlockIndex [-1] is greater than or equal to the value of "
         "GL_ACTIVE_UNIFORM_BLOCKS! error code [1281] is generated\n",
         CALL_HOST_glUniformBlockBinding},
        {[&] { call("glUniformBlockBinding", {u32(200), u32(3), u32(0)}); },
         "ERROR [RECONCILER] glUniformBlockBinding(): uniformBlockIndex [3] is greater than or equal to the value of "
         "GL_ACTIVE_UNIFORM_BLOCKS! error code [1281] is generated\n",
         CALL_HOST_glUniformBlockBinding},
        {[&] {
             call("glGetActiveUniformBlockName", {u32(200), u32(0xFFFFFFFF), i32(32), u64(kData), u64(kData + 4)});
         },
         "ERROR [RECONCILER] glGetActiveUniformBlockName: uniformBlockIndex [-1] is greater than or equal to the value "
         "of GL_ACTIVE_UNIFORM_BLOCKS, error code[1281] is generated.\n",
         CALL_HOST_glGetActiveUniformBlockName},
        {[&] {
             call("glGetActiveUniformBlockiv", {u32(200), u32(0xFFFFFFFF), u32(GL_UNIFORM_BLOCK_BINDING_), u64(kData)});
         },
         "ERROR [RECONCILER] glGetActiveUniformBlockiv: uniformBlockIndex [-1] is greater than or equal to the value "
         "of GL_ACTIVE_UNIFORM_BLOCKS, error code[1281] is generated.\n",
         CALL_HOST_glGetActiveUniformBlockiv},
    };
    for (const Outside& o : outside) {
        SCOPED_TRACE(o.line);
        const uint32_t made = hostCalls(o.host);
        testing::internal::CaptureStdout();
        o.call();
        printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(o.line), std::string::npos) << printed;
        // Tells these indices apart from index 0 above: a block the target knows and the host
        // dropped gets that warning and no error, while an index unknown to both is an error.
        EXPECT_EQ(printed.find("is not active on host side"), std::string::npos) << printed;
        EXPECT_EQ(hostCalls(o.host), made);
        EXPECT_EQ(error(), GL_INVALID_VALUE_);
    }

    // The third element of tints[], at the target's location 202, is set at the host's own.
    const Bytes red = le(std::array<float, 4>{1, 0, 0.5f, 1}.data(), 16);
    call("glProgramUniform4fv", {u32(200), i32(202), i32(1), u64(put(red))}, red);
    // 203 belongs to no uniform. The read below also shows that this call's ones did not land in
    // tints[2], which still has to hold the values set just before.
    call("glProgramUniform4f", {u32(200), i32(203), f32(1), f32(1), f32(1), f32(1)});
    EXPECT_EQ(error(), 0u) << "a location one past the last element takes the target's own code";
    float got[4] = {};
    onWorker([&] { target_.gl->glGetUniformfv(host, hostTints2, got); });
    EXPECT_EQ(le(got, 16), red);

    // A target that fails its block count is named, its side ends there (no count to compare) and
    // its blocks are taken as none.
    blocksError_ = 0x0502;
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    printed = testing::internal::GetCapturedStdout();
    // Put back right after the link, so that the later link in this test gets its block count
    // again.
    blocksError_ = 0;
    EXPECT_NE(printed.find("ERROR [RECONCILER] Cannot initialize reconciler-side program uniform_block storage - GL "
                           "error 0502 was reported for glGetProgramiv(,GL_ACTIVE_UNIFORM_BLOCKS,) call on target "
                           "side.\n"),
              std::string::npos)
        << printed;
    // With no count from the target there is nothing to compare, so the warning seen after the
    // first link must not appear.
    EXPECT_EQ(printed.find("uniform_blocks whereas target-side recognizes"), std::string::npos) << printed;
    records(200, [](const _reconciler_program_descriptor& p) {
        EXPECT_TRUE(p.uniformBlocks.empty());
        EXPECT_TRUE(p.targetBlockIndices.empty());
    });
    error();

    // A uniform whose location the target cannot give is left out of the program's records.
    locationErrorOf_ = "bits";
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    printed = testing::internal::GetCapturedStdout();
    locationErrorOf_.clear();
    // Built at run time because the index of bits depends on the order in which the host's driver
    // lists the uniforms.
    char line[160];
    snprintf(line, sizeof line,
             "ERROR [RECONCILER] Cannot retrieve host-side uniform properties for uniform index [%u] - GL error [0502] "
             "was reported\n",
             targetIndex("bits"));
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    records(200, [&](const _reconciler_program_descriptor& p) {
        // The failure concerns bits alone: the records must still hold other uniforms, which the
        // check after the loop makes sure of.
        for (const _reconciler_program_uniform_descriptor& u : p.uniforms)
            EXPECT_NE(u.name, "bits");
        EXPECT_FALSE(p.uniforms.empty());
    });
    error();
}

// A TEST_P body runs only for suites instantiated by name, and ProgramsOnTarget does not inherit
// the instantiation of Programs, so each class has its own. The single parameter value gives one
// run of each test, with the name ending in Es31Host.
INSTANTIATE_TEST_SUITE_P(HostVersions, Programs, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
INSTANTIATE_TEST_SUITE_P(HostVersions, ProgramsOnTarget, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

} // namespace
