// GLES 3.x calls as the target sends them, through the library as hostwire loads it, with the
// harness playing the shim over a fake target memory, on the host's llvmpipe. Scenes are compared
// with the same calls made directly in the test's own context; results land in target memory.
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "gles_fixture.h"

namespace {

// The trailing underscore keeps these constants usable even where a GL header defines the plain
// name as a macro: the preprocessor would replace the plain name before the compiler could see it
// as a constant. The values go on the wire as 32-bit fields, so they are uint32_t.
constexpr uint32_t GL_ANY_SAMPLES_PASSED_ = 0x8C2F, GL_CURRENT_QUERY_ = 0x8865, GL_QUERY_RESULT_ = 0x8866;
constexpr uint32_t GL_SYNC_GPU_COMMANDS_COMPLETE_ = 0x9117, GL_SYNC_STATUS_ = 0x9114, GL_SIGNALED_ = 0x9119;
// Access bits, combined with OR in the last field of glMapBufferRange: 0x1 | 0x2 = 0x3 maps for
// reading and writing, and 0x2 | 0x10 = 0x12 maps write-only with explicit flushes.
constexpr uint32_t GL_MAP_READ_ = 0x1, GL_MAP_WRITE_ = 0x2,
                   GL_MAP_FLUSH_EXPLICIT_ = 0x10;
// Binding points appear in decimal in many of the expected log lines, so 0x8F37 has to be looked
// for as 36663 there and 0x8A11 as 35345.
constexpr uint32_t GL_COPY_WRITE_ = 0x8F37, GL_UNIFORM_BUFFER_ = 0x8A11;
constexpr uint32_t GL_OUT_OF_MEMORY_ = 0x0505;

// The shader has one attribute of each kind the tests care about: a per-vertex position at
// location 0, a shift at 1 and an integer colour at 2. The vertex (-1, -1) with the shift (-0.6,
// -0.6) lands at -0.25 - 0.6 = -0.85. The colour is a uvec4, so it must be specified through
// glVertexAttribIPointer, and an integer output between the stages has to be flat.
const char* kVertex3 = "#version 300 es\n"
                       "layout(location = 0) in vec2 pos;\n"
                       "layout(location = 1) in vec2 shift;\n"
                       "layout(location = 2) in uvec4 colour;\n"
                       "flat out uvec4 c;\n"
                       "void main() { gl_Position = vec4(pos * 0.25 + shift, 0.0, 1.0); c = colour; }\n";
// Colour bytes arrive as whole numbers and are scaled here: 255 becomes 1.0 and 128 about 0.502.
// An integer attribute wrongly delivered as normalised floats would therefore show up in the
// pixels, not just in an error code.
const char* kFragment3 = "#version 300 es\nprecision mediump float;\nflat in uvec4 c;\nout vec4 o;\n"
                         "void main() { o = vec4(c) / 255.0; }\n";

// Six vertices: two triangles, the second upside down.
const float kPositions[] = {-1, -1, 1, -1, 0, 1, -1, 1, 1, 1, 0, -1};
// Per instance: a shift, and a colour of four integers.
const float kShifts[] = {-0.6f, -0.6f, 0.6f, -0.6f, -0.6f, 0.6f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 0.3f};
// Six colours of four bytes, one for each of the six shift pairs above, so a draw may make up to
// six instances. Instance 5 is the grey one and sits at the shift (0.0, 0.3). More instances would
// read past both arrays.
const uint8_t kColours[] = {255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 0, 255,
                            0, 255, 255, 255, 255, 0, 255, 255, 128, 128, 128, 255};
// Indices 0 to 2 are the first triangle and 3 to 5 the second. The second can be reached in two
// ways the tests compare: by starting 3 indices in, which is byte 6, or by using indices 0 to 2
// with a base vertex of 3.
const uint16_t kElements[] = {0, 1, 2, 3, 4, 5};
// Three vertices of two floats, 24 bytes, forming a triangle that covers the middle of the
// surface. A draw of 3 vertices from it therefore gives both covered and uncovered pixels.
const float kTriangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};

// Gives the tests two sides to compare. A call made with `call` or `callArgs` is packed into a
// message, sent and pumped through the library; its answer is then found in `returned_`, `memory_`
// or `error()`. The same GL call made through `oracle_.gl` goes straight to the host. `reads_`
// lists the (address, length) pairs read from target memory, and `onWorker` is used where a test
// must look into the library's own context or model.
class Gles3 : public Gles2 {
protected:
    // Attribute arrays on both sides: positions per vertex, shifts and colours per instance
    // starting at `instance`, from client memory (addresses in target memory) or from buffers.
    struct Arrays {
        // `pos` is the origin of the other two. `attributes` passes the oracle only the
        // differences `shift - pos` and `colour - pos`, so the three arrays must lie at the same
        // distances from one another on both sides, with `pos` the lowest.
        uint64_t pos, shift, colour; // target addresses or buffer offsets
    };
    // Builds the program through the handlers, in the order the target would. Nothing is checked
    // here, so a failure to compile or link would first show as a pending error; callers that
    // depend on the program assert `error()` afterwards. The program is left in use.
    uint32_t program3() {
        const uint32_t vs = shader(0x8B31, kVertex3), fs = shader(0x8B30, kFragment3);
        call("glCreateProgram", {});
        // The program's name is this call's answer and has to be taken before the next call is
        // sent, as every later step names the program by it.
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        call("glLinkProgram", {u32(p)});
        call("glUseProgram", {u32(p)});
        return p;
    }
    // A program of the two sources made directly with a host table, linked and in use.
    static void useHostProgram(hostwire_gles_imports* g, const char* vertex, const char* fragment) {
        // The text is passed with a null length array, which makes GL take it as NUL-terminated.
        // The compile status is not asked: a shader that did not compile leaves the program
        // unlinked, and glUseProgram then raises an error in the context of `g`.
        auto make = [&](GLenum type, const char* text) {
            GLuint s = g->glCreateShader(type);
            g->glShaderSource(s, 1, &text, nullptr);
            g->glCompileShader(s);
            return s;
        };
        // Works on whichever context is current on the calling thread, so the table and the thread
        // must match: callers pass `target_.gl` from inside `onWorker` and `oracle_.gl` directly
        // from the test's thread.
        GLuint p = g->glCreateProgram();
        g->glAttachShader(p, make(0x8B31, vertex));
        g->glAttachShader(p, make(0x8B30, fragment));
        g->glLinkProgram(p);
        g->glUseProgram(p);
    }
    // Uses the same two sources as `program3`, since a comparison of the two images means
    // something only when both sides run the same shaders.
    void oracleProgram3() { useHostProgram(oracle_.gl, kVertex3, kFragment3); }
    // The same attribute set-up through the handlers and on the oracle; `base` is where the arrays
    // start on the oracle's side (client memory or buffer offsets), `at` on the target's.
    void attributes(const Arrays& at, const uint8_t* base, bool instanceShift) {
        // A stride of 0 means tightly packed, so GL steps 8 bytes for each position and shift and
        // 4 bytes for each colour. The pointer field is 64 bits wide in the message: it holds a
        // target address without a bound array buffer and an offset with one.
        call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(at.pos)});
        call("glVertexAttribPointer", {u32(1), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(at.shift)});
        // The integer form has no `normalized` field, so its message is one byte shorter than that
        // of glVertexAttribPointer. The bytes must reach the shader unconverted, as its input is a
        // uvec4.
        call("glVertexAttribIPointer", {u32(2), i32(4), u32(GL_UNSIGNED_BYTE), i32(0), u64(at.colour)});
        for (uint32_t i = 0; i < 3; ++i)
            call("glEnableVertexAttribArray", {u32(i)});
        // With a divisor of 1 the shift advances once per instance; with 0 it advances with each
        // vertex, and the corners of one triangle then take different shifts. Switching it lets a
        // test see whether a divisor belongs to its own vertex array.
        call("glVertexAttribDivisor", {u32(1), u32(instanceShift ? 1 : 0)});
        call("glVertexAttribDivisor", {u32(2), u32(1)});
        hostwire_gles_imports* g = oracle_.gl;
        // A null base is a buffer's offset 0: the offsets are added as numbers, not to a pointer.
        auto from = [base](uint64_t offset) {
            // With a client array the result is an address inside it; with a null base it is the
            // bare offset. For the arrays used here a shift offset of 48 gives `base + 48` in the
            // first case and the pointer value 48 in the second.
            return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(offset));
        };
        // `base` stands for the same byte as `at.pos`, so positions need no offset. Passing
        // `from(at.pos)` would add the target's address to a host pointer.
        g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, base);
        // The difference is 48 both for client addresses and for buffer offsets, as kPositions is
        // 12 floats of 4 bytes. The colours follow another 48 bytes on, at 96.
        g->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, from(at.shift - at.pos));
        g->glVertexAttribIPointer(2, 4, GL_UNSIGNED_BYTE, 0, from(at.colour - at.pos));
        for (uint32_t i = 0; i < 3; ++i)
            g->glEnableVertexAttribArray(i);
        g->glVertexAttribDivisor(1, instanceShift ? 1 : 0);
        g->glVertexAttribDivisor(2, 1);
    }
    // Runs one draw both ways: the message fields, and the oracle's own call.
    struct Draw {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // The table comes in as a parameter so that most rows can use lambdas without captures,
        // and so that a row cannot run on another table than the one `draw` gives it.
        std::function<void(hostwire_gles_imports*)> oracle;
    };
    // Draws into both surfaces but compares nothing itself. The images build up over several
    // draws, and the caller compares them once at the end, so a mismatch there may come from any
    // draw of the list; the trace names only draws whose error check failed.
    void draw(const Draw& d) {
        SCOPED_TRACE(d.what);
        // Cleared here because `callArgs` does not clear it: otherwise the answer of an earlier
        // call could be taken for one of this draw.
        returned_.clear();
        callArgs(d.call, d.args);
        // The pending code is read straight after the handler's call, so that an error is charged
        // to this draw and not to the next one.
        EXPECT_EQ(error(), 0u);
        d.oracle(oracle_.gl);
    }
    void callArgs(const char* name, const std::vector<Arg>& args) {
        // Packs the fields as a message carries them: each takes the low `w` bytes of its value,
        // least significant first, with no padding between fields. The value 0x1403 at width 4
        // becomes 03 14 00 00, and a one-byte flag really takes one byte.
        Bytes p;
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        // `send` gives back the whole message's length, the payload and 20 bytes before it, so
        // anything else means it was not sent whole. A failed ASSERT leaves only this helper; the
        // calling test carries on.
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, p)), int(p.size() + 20)) << name;
        // Has to follow every send, as the test reads the results on its next line.
        pump();
    }
    // The data copy the reconciler keeps of a target buffer.
    Bytes dataCopy(uint32_t buffer) {
        // Stays empty both for a buffer the model does not know and for one it holds without
        // cached data, so a caller that needs to tell these two apart cannot do it from this
        // result.
        Bytes out;
        // The model's functions are found by their mangled C++ names: the number is the length of
        // the identifier, and the letters after it are the parameter types, here `i` for int and
        // `m` for unsigned long. The cast has to agree with them, since nothing else checks it.
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        // The context data is looked at on the worker and under its lock, and the bytes are copied
        // out before the unlock, so the caller holds nothing that belongs to the model.
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            // `find` and not `operator[]`: indexing would add an entry for a missing buffer and so
            // change the model that is being examined.
            auto it = d->data_shared->buffers.find(buffer);
            if (it != d->data_shared->buffers.end() && it->second.cached)
                out = it->second.cache;
            // The lambda has no early return, so the unlock is reached whether or not the buffer
            // was found. A lock left held here would stop the calls that follow.
            unlock(d);
        });
        return out;
    }
    // Pixels not of the clear colour.
    static size_t drawn(const Bytes& pixels) {
        // Used to make sure that two equal images are not merely two empty ones. Red 0, green 0,
        // blue 255 is counted as background whatever the alpha, so a black pixel counts as drawn.
        // The bound `i + 3 < size` skips a tail shorter than one pixel.
        size_t n = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            n += !(pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0xFF);
        return n;
    }
    // Reads the eight answered bytes as a 64-bit value, for handles and addresses. Without exactly
    // eight bytes the expectation fails and 0 is returned, so that the test goes on with a value
    // it can recognise instead of reading past the vector.
    uint64_t returned64() {
        uint64_t v = 0;
        EXPECT_EQ(returned_.size(), 8u);
        if (returned_.size() == 8)
            memcpy(&v, returned_.data(), 8);
        return v;
    }
    uint32_t genBuffer() {
        // Four bytes of target memory for the name. The call's message carries a zeroed array of
        // the same size after its fields, and the new name is then found at the address, not in
        // `returned_`.
        const uint64_t out = put(Bytes(4, 0));
        call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    }
};

// The same draws are made from client memory on the default vertex array and then from buffers on
// one of its own. The two halves check different paths: in the first the arrays and indices come
// out of target memory, in the second the pointers are offsets into buffers already held by the
// host.
TEST_P(Gles3, InstancedRangeAndBaseVertexDrawsMatchTheSameCallsOnTheHost) {
    program3();
    ASSERT_EQ(error(), 0u);
    oracleProgram3();
    // The library's surface has to be cleared on the worker, where its context is current, and the
    // oracle's on this thread. Both must start from the same colour, because the undrawn pixels
    // are compared too.
    onWorker([&] { clear(target_); });
    clear(oracle_);

    // Client arrays of the default vertex array: positions, shifts and colours back to back.
    Bytes client = le(kPositions, sizeof kPositions);
    // Laid out as 48 bytes of positions, 48 of shifts and 24 of colours, 120 in all. One block
    // serves the client arrays here and the array buffer further down without change.
    const Bytes shifts = le(kShifts, sizeof kShifts), colours = le(kColours, sizeof kColours);
    client.insert(client.end(), shifts.begin(), shifts.end());
    client.insert(client.end(), colours.begin(), colours.end());
    const uint64_t at = put(client);
    // The target addresses are `at`, `at + 48` and `at + 96`; `client.data()` is the matching
    // start on the oracle's side.
    const Arrays clientArrays{at, at + sizeof kPositions, at + sizeof kPositions + sizeof kShifts};
    attributes(clientArrays, client.data(), true);
    // Twelve bytes of indices in target memory. A draw of the second triangle adds 6 bytes to this
    // address where the oracle adds 3 elements to `kElements`.
    const uint64_t indices = put(le(kElements, sizeof kElements));
    ASSERT_EQ(error(), 0u);

    // The rows draw on top of one another into the same surface. Their order matters to the final
    // image, as a later triangle may hide an earlier one and so hide a mistake in it.
    const Draw fromClient[] = {
        {"instanced arrays", "glDrawArraysInstanced", {u32(GL_TRIANGLES), i32(0), i32(3), i32(2)},
         [](hostwire_gles_imports* g) { g->glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 2); }},
        {"instanced elements", "glDrawElementsInstanced",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indices + 6), i32(3)},
         [](hostwire_gles_imports* g) {
             // `kElements + 3` advances by elements of two bytes, so it is the same place as
             // `indices + 6` in the message.
             g->glDrawElementsInstanced(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kElements + 3, 3);
         }},
        {"base vertex", "glDrawElementsBaseVertex",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indices), i32(3)},
         [](hostwire_gles_imports* g) { g->glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kElements, 3); }},
        {"range with base vertex", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(0), u32(2), i32(3), u32(GL_UNSIGNED_SHORT), u64(indices), i32(3)},
         [](hostwire_gles_imports* g) {
             // The range 0 to 2 bounds the indices as written, before the base vertex is added.
             // With base vertex 3 the vertices fetched are 3, 4 and 5.
             g->glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, kElements, 3);
         }},
        {"instanced with base vertex", "glDrawElementsInstancedBaseVertex",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indices), i32(6), i32(3)},
         [](hostwire_gles_imports* g) {
             // The instance count comes before the base vertex: 6 instances, each of the vertices
             // 3 to 5. This is the row that uses all six shifts and colours.
             g->glDrawElementsInstancedBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kElements, 6, 3);
         }},
        // Last, so that no later draw covers it: per-instance arrays read instance 0.
        {"range elements", "glDrawRangeElements",
         {u32(GL_TRIANGLES), u32(3), u32(5), i32(3), u32(GL_UNSIGNED_SHORT), u64(indices + 6)},
         [](hostwire_gles_imports* g) { g->glDrawRangeElements(GL_TRIANGLES, 3, 5, 3, GL_UNSIGNED_SHORT, kElements + 3); }},
    };
    for (const Draw& d : fromClient)
        draw(d);
    // Compares every pixel after the whole list has run. Equality alone would also hold if neither
    // side had drawn, which the count on the next line rules out.
    EXPECT_EQ(readBack(), oracleRead()) << "client arrays";
    EXPECT_GT(drawn(oracleRead()), 100u);

    // A vertex array of its own over buffers; the shift stops being per instance.
    onWorker([&] { clear(target_); });
    // The second half starts from a clear surface again; otherwise triangles left from the first
    // half could stand in for ones that are missing.
    clear(oracle_);
    const uint64_t out = put(Bytes(4, 0));
    call("glGenVertexArrays", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t va = read32(out);
    // Bound before the buffers, because the element array binding is part of the vertex array's
    // state. Bound the other way round, the indices would belong to the default vertex array and
    // the draws below would find none.
    call("glBindVertexArray", {u32(va)});
    const uint32_t arrays = genBuffer(), elements = genBuffer();
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(arrays)});
    // The bytes come from the block that served as client arrays, so the picture depends on the
    // same data and only the way it is fetched differs.
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(client.size()), u64(at), u32(GL_STATIC_DRAW)});
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(elements)});
    call("glBufferData", {u32(GL_ELEMENT_ARRAY_BUFFER), u64(sizeof kElements), u64(indices), u32(GL_STATIC_DRAW)});
    hostwire_gles_imports* g = oracle_.gl;
    // The oracle follows the same order: its vertex array first, then the two buffers, then the
    // attributes.
    GLuint ova, ob[2];
    g->glGenVertexArrays(1, &ova);
    g->glBindVertexArray(ova);
    g->glGenBuffers(2, ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob[0]);
    g->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(client.size()), client.data(), GL_STATIC_DRAW);
    g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ob[1]);
    g->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kElements, kElements, GL_STATIC_DRAW);
    // Offsets into the buffer, as GL takes them.
    const uint8_t* none = nullptr;
    // The offsets are 0, 48 and 96 over a null base. With `false` the shift takes divisor 0, so
    // vertex i uses shift i: vertex 4 at (1, 1) goes to (0.25 + 0.0, 0.25 + 0.0).
    attributes({0, sizeof kPositions, sizeof kPositions + sizeof kShifts}, none, false);
    call("glIsVertexArray", {u32(va)});
    EXPECT_EQ(returned_, Bytes({1}));
    ASSERT_EQ(error(), 0u);
    // Here the index field is an offset into the element buffer: 6 starts at the fourth index. The
    // vertex array stays bound through the whole list, as the offsets mean nothing without its
    // element buffer.
    const Draw fromBuffers[] = {
        {"instanced elements", "glDrawElementsInstanced",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(6), i32(4)},
         [](hostwire_gles_imports* o) {
             o->glDrawElementsInstanced(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(uintptr_t(6)), 4);
         }},
        {"range with base vertex", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(0), u32(2), i32(3), u32(GL_UNSIGNED_SHORT), u64(0), i32(3)},
         [none](hostwire_gles_imports* o) {
             o->glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, none, 3);
         }},
        {"instanced arrays", "glDrawArraysInstanced", {u32(GL_TRIANGLES), i32(0), i32(3), i32(2)},
         [](hostwire_gles_imports* o) { o->glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 2); }},
    };
    for (const Draw& d : fromBuffers)
        draw(d);
    // Compared separately from the client-array half, so that the message shows which of the two
    // ways of fetching went wrong.
    EXPECT_EQ(readBack(), oracleRead()) << "buffers";
    EXPECT_GT(drawn(oracleRead()), 100u);

    // Each vertex array answers its own divisor; a divisor beyond the attributes is refused.
    call("glBindVertexArray", {u32(0)});
    // Attribute 1 was given divisor 1 on the default vertex array and divisor 0 on the other one.
    // Rebinding each in turn shows that setting the second did not overwrite the first.
    call("glGetVertexAttribIiv", {u32(1), u32(0x88FE), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 1u);
    call("glBindVertexArray", {u32(va)});
    call("glGetVertexAttribIuiv", {u32(1), u32(0x88FE), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 0u);
    // Attribute 64 is beyond what this host offers. The code is read at once, so that the next
    // refusal is seen on its own.
    call("glVertexAttribDivisor", {u32(64), u32(1)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_);
    call("glVertexAttribIPointer", {u32(2), i32(4), u32(GL_FLOAT), i32(0), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_ENUM_) << "integer types only";
}

// A per-instance client array is read for the instances an instanced draw makes, and not at all
// when a strided one feeds a draw of no vertices.
TEST_P(Gles3, InstancedClientArraysReadOnlyTheElementsTheDrawUses) {
    // Attribute 2 is the only one enabled, so the reads of a draw can be compared as a whole: one
    // expected entry means that one read was made and no other.
    program3();
    const uint64_t at = put(Bytes(256, 0x11));
    // With divisor 1 the number of colours needed follows the instance count, 5 in each row, and
    // not the vertex count. That is what separates the expected lengths below from those of an
    // ordinary array.
    call("glVertexAttribDivisor", {u32(2), u32(1)});
    call("glEnableVertexAttribArray", {u32(2)});
    ASSERT_EQ(error(), 0u);
    using Reads = std::vector<std::pair<uint64_t, uint32_t>>;
    const struct {
        const char* what;
        // A stride of 8 leaves a gap of 4 bytes after each colour, while 0 packs them. `count` is
        // the number of vertices and is varied to show when it matters at all.
        int32_t stride, count;
        // The strided read ends with the last colour and not with its gap: 4 strides of 8 plus 4
        // bytes are 36. The packed one is 5 × 4 = 20 bytes and is read even with no vertices,
        // whereas the strided array is then left alone.
        Reads want;
    } cases[] = {
        {"strided, no vertices", 8, 0, Reads{}},
        {"strided, three vertices: five instances", 8, 3, Reads{{at, 4 + 4 * 8}}},
        {"packed, no vertices: five instances", 0, 0, Reads{{at, 5 * 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call("glVertexAttribIPointer", {u32(2), i32(4), u32(GL_UNSIGNED_BYTE), i32(c.stride), u64(at)});
        // Cleared after the attribute was specified, so that only reads made by the draw itself
        // are compared.
        reads_.clear();
        call("glDrawArraysInstanced", {u32(GL_TRIANGLES), i32(0), i32(c.count), i32(5)});
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(reads_, c.want);
    }
}

// A base-vertex draw reads each client vertex its range names, shifted by the base vertex: a range
// draw's from vertex 0 (start bounds nothing the host fetches), a scanned draw's from its smallest
// index.
TEST_P(Gles3, BaseVertexDrawsReadTheClientVerticesOfTheirRange) {
    // Checks the extent of the reads and not the picture, so no oracle takes part. The positions
    // are a constant fill, and the rows differ in the range, the indices and the base vertex.
    program3();
    constexpr uint64_t kVertex = 8; // two floats
    // Room for 128 vertices. The farthest row reaches vertex 102, so each expected read lies
    // wholly inside the block and can be recognised by its address.
    const uint64_t positions = put(Bytes(128 * kVertex, 0x11));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(positions)});
    call("glEnableVertexAttribArray", {u32(0)});
    // `high` lies inside the range 5 to 9 and `low` below its start. As both give a read of the
    // same shape, the indices of a range draw cannot have decided it.
    const uint16_t high[] = {5, 7, 9}, low[] = {0, 1, 2};
    const uint64_t highAt = put(le(high, sizeof high)), lowAt = put(le(low, sizeof low));
    ASSERT_EQ(error(), 0u);
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // For the range 5 to 9 with base vertex 10 the read starts at vertex 0 + 10 and covers the
        // indices 0 to 9, so 10 vertices: 80 bytes at offset 80. Without indices a single vertex
        // is read. The scanned draw knows its indices 0 to 2 and reads three vertices from 100.
        uint64_t first, vertices;
    } cases[] = {
        {"range 5..9, base vertex 10", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(5), u32(9), i32(3), u32(GL_UNSIGNED_SHORT), u64(highAt), i32(10)}, 10, 10},
        {"range 5..9 with indices below start", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(5), u32(9), i32(3), u32(GL_UNSIGNED_SHORT), u64(lowAt), i32(20)}, 20, 10},
        {"range of no indices", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(5), u32(9), i32(0), u32(GL_UNSIGNED_SHORT), u64(lowAt), i32(10)}, 10, 1},
        {"scanned, base vertex 100", "glDrawElementsBaseVertex",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(lowAt), i32(100)}, 100, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, as the reads of the row before would otherwise be found again by
        // the filter below.
        reads_.clear();
        callArgs(c.call, c.args);
        EXPECT_EQ(error(), 0u);
        std::vector<std::pair<uint64_t, uint32_t>> vertexReads;
        // The indices lie in target memory too and are read by these draws, so `reads_` also has
        // entries for them. Only those that start inside the position block are kept.
        for (const auto& r : reads_)
            if (r.first >= positions && r.first < positions + 128 * kVertex)
                vertexReads.push_back(r);
        // The comparison asks for exactly one read, so the same vertices fetched in two pieces or
        // twice would fail as well.
        EXPECT_EQ(vertexReads, (std::vector<std::pair<uint64_t, uint32_t>>{
                                   {positions + c.first * kVertex, uint32_t(c.vertices * kVertex)}}));
    }
}

// An element buffer whose store was made without data (its indices written on the host side, by
// a copy or a shader) has no copy of them here: range draws, which read none of them, still draw
// as the host does; a draw that must scan them is refused.
TEST_P(Gles3, RangeDrawsOverAnElementBufferWithoutADataCopyDrawAsTheHostDoes) {
    // The oracle makes the same buffer and the same draws, and its error is what the range rows
    // are measured against. The scanned row has no oracle call, as the reconciler is expected to
    // refuse it on its own.
    program3();
    constexpr uint64_t kVertex = 8; // two floats
    const uint64_t positions = put(Bytes(16 * kVertex, 0x11));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(positions)});
    call("glEnableVertexAttribArray", {u32(0)});
    const uint32_t elements = genBuffer();
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(elements)});
    // Address 0 asks for a store of 6 bytes, three 16-bit indices, without contents. Its data is
    // undefined, so the test compares reads and errors and not pixels.
    call("glBufferData", {u32(GL_ELEMENT_ARRAY_BUFFER), u64(6), u64(0), u32(GL_STATIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    // The precondition of everything below: if the model did have a copy of these bytes, the
    // scanned draw could succeed and the rows would show nothing.
    ASSERT_TRUE(dataCopy(elements).empty());
    hostwire_gles_imports* g = oracle_.gl;
    oracleProgram3();
    GLuint b;
    g->glGenBuffers(1, &b);
    g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
    g->glBufferData(GL_ELEMENT_ARRAY_BUFFER, 6, nullptr, GL_STATIC_DRAW);
    // Must outlive the draws, because for a client array GL keeps only the pointer and fetches the
    // vertices at the draw.
    const Bytes vertices(16 * kVertex, 0x11);
    g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, vertices.data());
    g->glEnableVertexAttribArray(0);
    const struct {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // Null for a row on which the host has no say; `error` then holds the expected code.
        // Otherwise the oracle's own code is used and `error` is not looked at.
        std::function<void()> host;
        uint64_t first, count; // the client vertices read; no read when count is 0
        uint32_t error;        // the target's, when the host is not asked
    } cases[] = {
        {"range 0..2", "glDrawRangeElements",
         {u32(GL_TRIANGLES), u32(0), u32(2), i32(3), u32(GL_UNSIGNED_SHORT), u64(0)},
         [&] { g->glDrawRangeElements(GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, nullptr); }, 0, 3, 0},
        {"range 0..2, base vertex 3", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(0), u32(2), i32(3), u32(GL_UNSIGNED_SHORT), u64(0), i32(3)},
         [&] { g->glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, nullptr, 3); }, 3, 3, 0},
        {"scanned", "glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(0)}, nullptr, 0, 0,
         0x502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reads_.clear();
        // The fields are sent before the oracle runs, and each side's error is then read once. The
        // order does not matter to the result, since the two contexts do not share their error
        // state.
        callArgs(c.call, c.args);
        uint32_t expected = c.error;
        if (c.host) {
            c.host();
            // Reading the code also clears it, so an error in one row is not found again by the
            // next.
            expected = g->glGetError();
        }
        EXPECT_EQ(error(), expected);
        std::vector<std::pair<uint64_t, uint32_t>> vertexReads, want;
        for (const auto& r : reads_)
            if (r.first >= positions && r.first < positions + 16 * kVertex)
                vertexReads.push_back(r);
        // A row with count 0 wants no vertex read at all. The base-vertex row wants 24 bytes from
        // offset 24: three vertices of 8 bytes from vertex 3 on.
        if (c.count)
            want.push_back({positions + c.first * kVertex, uint32_t(c.count * kVertex)});
        EXPECT_EQ(vertexReads, want);
    }
}

// The client arrays of a draw are taken to the host one attribute at a time, in the program's
// order of attribute locations: those before an attribute the draw cannot take are read and
// specified first, whichever of the program's attributes it is.
TEST_P(Gles3, ClientArraysAreTakenAttributeByAttributeInTheProgramsOrder) {
    // Makes one attribute at a time too large for the draw and looks at which arrays had been read
    // by then. The order comes from the model itself, since it is the host's linker that decides
    // in which order a program lists its attributes.
    const uint32_t program = program3();
    ASSERT_EQ(error(), 0u);
    std::vector<uint32_t> order;
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        // `at` throws for a program the model does not hold, where `operator[]` would add an empty
        // one. The vector is copied, as it is used after the unlock.
        order = d->data_shared->programs.at(program).attributeLocations;
        unlock(d);
    });
    // The shader uses all three inputs, so each of them must be listed. The loops below index
    // `arrays` by these locations and rely on them being 0, 1 and 2.
    ASSERT_EQ(order.size(), 3u);
    // For the wide attribute the draw would need about 2048 × 200000 = 409,600,000 bytes, while a
    // packed one needs 8 × 200000 = 1,600,000 at most.
    constexpr int32_t kVertices = 200000, kWide = 2048; // 2048 × 200000 bytes pass the limit
    // Three separate blocks, so that the start address of a read tells which attribute it was made
    // for.
    const uint64_t arrays[] = {put(Bytes(64, 1)), put(Bytes(64, 2)), put(Bytes(64, 3))};
    // `wide` is a position in the program's order and not a location; `order[wide]` gives the
    // location. Going through every position covers a failure at the first, a middle and the last
    // attribute.
    for (size_t wide = 0; wide < order.size(); ++wide) {
        SCOPED_TRACE("the draw cannot take location " + std::to_string(order[wide]));
        for (uint32_t location = 0; location < 3; ++location) {
            // Only the stride makes the attribute too large. Its format and its address stay the
            // same in every round, so the rounds differ in nothing else.
            const int32_t stride = location == order[wide] ? kWide : 0;
            if (location == 2)
                call("glVertexAttribIPointer", {u32(2), i32(4), u32(GL_UNSIGNED_BYTE), i32(stride), u64(arrays[2])});
            else
                call("glVertexAttribPointer",
                     {u32(location), i32(2), u32(GL_FLOAT), u8(0), i32(stride), u64(arrays[location])});
            // Divisor 0 makes every attribute advance with the vertices. An instanced one would
            // need a single element in a plain draw, and the wide stride would then cost nothing.
            call("glVertexAttribDivisor", {u32(location), u32(0)});
            call("glEnableVertexAttribArray", {u32(location)});
        }
        ASSERT_EQ(error(), 0u);
        reads_.clear();
        callArgs("glDrawArrays", {u32(GL_POINTS), i32(0), i32(kVertices)});
        EXPECT_EQ(error(), GL_OUT_OF_MEMORY_);
        std::vector<uint64_t> read, want;
        // Reads that begin elsewhere are dropped. The order of what is left is kept, as it is part
        // of what is checked.
        for (const auto& r : reads_)
            for (uint64_t at : arrays)
                if (r.first == at)
                    read.push_back(at);
        // For an order of 0, 1, 2 and `wide` 1 only the array of location 0 is expected; for
        // `wide` 0 none is. Anything more would mean that arrays are gathered after the draw is
        // already known to fail.
        for (size_t i = 0; i < wide; ++i)
            want.push_back(arrays[order[i]]);
        EXPECT_EQ(read, want);
    }
}

// The context counts the enabled attribute arrays of all its vertex arrays, each once however
// often it is enabled: a draw's table of temporary blocks has a slot for each.
TEST_P(Gles3, TheContextCountsTheEnabledArraysOfAllItsVertexArrays) {
    // The rows run as one sequence on one context, and each count builds on the state left by the
    // rows before it.
    program3();
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // Reads the counter under the context's lock and on the worker, after the step's calls have
    // been pumped.
    auto counted = [&] {
        uint32_t n = 0;
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            n = d->enabled_vertex_attrib_arrays;
            unlock(d);
        });
        return n;
    };
    const uint64_t out = put(Bytes(4, 0));
    call("glGenVertexArrays", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t va = read32(out);
    const uint64_t positions = put(le(kPositions, sizeof kPositions));
    const struct {
        // The counts follow from two vertex arrays: the default one enables attribute 1, the other
        // one 0 and 1, giving 1 + 2 = 3. Disabling 1 on the second leaves 2, and a repeated enable
        // or disable changes nothing. The closing draw uses a client array and has to leave the
        // count alone.
        const char* what;
        std::function<void()> step;
        uint32_t count;
    } steps[] = {
        {"one of the default vertex array", [&] { call("glEnableVertexAttribArray", {u32(1)}); }, 1},
        {"enabled again", [&] { call("glEnableVertexAttribArray", {u32(1)}); }, 1},
        {"two of another vertex array",
         [&] {
             call("glBindVertexArray", {u32(va)});
             call("glEnableVertexAttribArray", {u32(0)});
             call("glEnableVertexAttribArray", {u32(1)});
         },
         3},
        {"one disabled", [&] { call("glDisableVertexAttribArray", {u32(1)}); }, 2},
        {"disabled again", [&] { call("glDisableVertexAttribArray", {u32(1)}); }, 2},
        {"a draw of the default vertex array's client array",
         [&] {
             call("glBindVertexArray", {u32(0)});
             call("glVertexAttribPointer", {u32(1), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(positions)});
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The step runs before the count is taken; the error check between them makes sure the
        // count is not that of a refused call.
        s.step();
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(counted(), s.count);
    }
}

TEST_P(Gles3, QueriesAndSyncsAnswerInTargetMemory) {
    program3();
    // The fill of 0xEE makes bytes that were not written recognisable, which a fill of zeros would
    // not, as many of the answers contain zeros.
    const uint64_t out = put(Bytes(64, 0xEE));
    call("glGenQueries", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t query = read32(out);
    ASSERT_NE(query, 0u);
    call("glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(query)});
    ASSERT_EQ(error(), 0u);
    // Asked between begin and end, as there is a current query only then. The host knows the query
    // by a name of its own, so the answer has to be translated back.
    call("glGetQueryiv", {u32(GL_ANY_SAMPLES_PASSED_), u32(GL_CURRENT_QUERY_), u64(out)});
    EXPECT_EQ(read32(out), query) << "the current query answers the target's name";
    const uint64_t at = put(le(kPositions, sizeof kPositions));
    // Only the positions are enabled. The shift then comes from the attribute's current value, 0
    // by default, so the triangle lies around the centre and covers samples.
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(at)});
    call("glEnableVertexAttribArray", {u32(0)});
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    call("glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)});
    // GL_QUERY_RESULT waits for the host to finish, so no polling is needed; the expected value is
    // 1 because at least one sample passed.
    call("glGetQueryObjectuiv", {u32(query), u32(GL_QUERY_RESULT_), u64(out)});
    EXPECT_EQ(read32(out), 1u);
    call("glIsQuery", {u32(query)});
    EXPECT_EQ(returned_, Bytes({1}));
    EXPECT_EQ(error(), 0u);

    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // The code pending after the call; 0 marks a row where GL ignores the call silently, as it
        // does for the deletion of sync 0.
        uint32_t error;
    } refused[] = {
        {"query 0", "glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(0)}, GL_INVALID_OPERATION_},
        {"an unknown query", "glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(99)}, GL_INVALID_OPERATION_},
        {"the result of an unknown query", "glGetQueryObjectuiv", {u32(99), u32(GL_QUERY_RESULT_), u64(out)},
         GL_INVALID_OPERATION_},
        {"no active query", "glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)}, GL_INVALID_OPERATION_},
        {"waiting for an unknown sync", "glClientWaitSync", {u64(99), u32(0), u64(0)}, GL_INVALID_VALUE_},
        {"deleting an unknown sync", "glDeleteSync", {u64(99)}, GL_INVALID_VALUE_},
        {"deleting sync 0", "glDeleteSync", {u64(0)}, 0},
        {"a negative bufSize", "glGetSynciv", {u64(1), u32(GL_SYNC_STATUS_), i32(-1), u64(0), u64(out)},
         GL_INVALID_VALUE_},
    };
    for (const Refused& r : refused) {
        // Each row's code is read on the next line. GL keeps an error until it is read, so one
        // left over would be charged to the next row.
        callArgs(r.call, r.args);
        EXPECT_EQ(error(), r.error) << r.what;
    }
    call("glIsQuery", {u32(99)});
    EXPECT_EQ(returned_, Bytes({0}));

    // Fences: handles counted from 1 in the share group; a fence the host refused still takes its
    // handle, which names no sync.
    call("glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    // The handles are asserted one by one because later lines use them as plain numbers: 1 is
    // waited for, 2 is deleted, and 3 belongs to the refused fence.
    EXPECT_EQ(returned64(), 1u);
    call("glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    EXPECT_EQ(returned64(), 2u);
    call("glFenceSync", {u32(0x1234), u32(0)});
    EXPECT_EQ(returned64(), 3u) << "the handle goes back although the host refused the fence";
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    call("glIsSync", {u64(3)});
    EXPECT_EQ(returned_, Bytes({0})) << "a refused fence's handle names no sync";
    call("glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    EXPECT_EQ(returned64(), 4u);
    // A timeout of 1,000,000,000 ns is one second. The flag bit 1 flushes first, so the fence is
    // sure to reach the host's queue and the wait does not depend on another flush.
    call("glClientWaitSync", {u64(1), u32(1), u64(1000000000)});
    const uint32_t waited = result32();
    // Both values mean that the fence is signalled: either before the wait began or during it.
    // Which of the two comes back depends on timing, so both are accepted.
    EXPECT_TRUE(waited == 0x911A || waited == 0x911C) << waited;
    memory_.put(out, Bytes(64, 0xEE));
    call("glGetSynciv", {u64(1), u32(GL_SYNC_STATUS_), i32(8), u64(out), u64(out + 4)});
    EXPECT_EQ(error(), 0u);
    // Ten words. The first is the length, 1 value; the next 8 are the whole of `bufSize`, the
    // host's value followed by seven zeros; the last one, at byte 36, keeps its fill and shows
    // that nothing went beyond.
    const uint32_t signalled[] = {1, GL_SIGNALED_, 0, 0, 0, 0, 0, 0, 0, 0xEEEEEEEE};
    EXPECT_EQ(memory_.get(out, 40), le(signalled, 40)) << "the length and bufSize values, the host's first";
    // 2^30 values of 4 bytes would be 4 GiB. The call has to fail before a buffer of that size is
    // made.
    call("glGetSynciv", {u64(1), u32(GL_SYNC_STATUS_), i32(1 << 30), u64(0), u64(out + 4)});
    EXPECT_EQ(error(), GL_OUT_OF_MEMORY_) << "a values buffer beyond any transfer";
    call("glIsSync", {u64(2)});
    EXPECT_EQ(returned_, Bytes({1}));
    call("glDeleteSync", {u64(2)});
    // The log level is a variable of the loaded library, changed through its address. It is saved
    // and put back around the captured call, so the rest of the test logs as before.
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    const uint32_t saved = *level;
    *level = 6566;
    testing::internal::CaptureStdout();
    call("glIsSync", {u64(2)});
    const std::string told = testing::internal::GetCapturedStdout();
    *level = saved;
    EXPECT_NE(told.find("DEBUG [RECONCILER] Can't find target fence sync object [0x2], GL_FALSE is returned.\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u) << "a deleted sync is no error";
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    // Reading the counter also resets it, so this call only throws away what came before. The next
    // reading then counts nothing but the deletion in between.
    counter(CALL_HOST_glDeleteSync);
    call("glDeleteSync", {u64(0)});
    EXPECT_EQ(counter(CALL_HOST_glDeleteSync), 0u) << "sync 0 reaches no host";
    // The server-side wait takes no flags and the timeout of all ones, the only combination GL
    // allows for it.
    call("glWaitSync", {u64(1), u32(0), u64(~0ull)});
    EXPECT_EQ(error(), 0u);
}

// What glBindBuffer recorded, asked of the bound vertex array's entry by binding point: the
// element array buffer, the texture buffer's own point, none at a point never bound, an unknown
// point refused with its line, and nothing without an entry.
TEST_P(Gles3, TheBufferBoundAtEachPointIsFoundByItsPoint) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // The function is called directly with an entry of the model, because no GL call asks the
    // model for a binding in this form. It answers in two ways: whether the point is known, and
    // the buffer's name.
    auto bound = fn<bool (*)(const _reconciler_vertex_array_object_descriptor*, uint32_t, uint32_t*)>(
        "_Z38reconciler_data_get_target_bind_bufferPK42_reconciler_vertex_array_object_descriptorjPj");
    ASSERT_NE(bound, nullptr);
    constexpr uint32_t kTextureBuffer = 0x8C2A, kUniform = 0x8A11;
    const uint32_t arrays = genBuffer(), elements = genBuffer(), texels = genBuffer();
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(arrays)});
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(elements)});
    call("glBindBuffer", {u32(kTextureBuffer), u32(texels)});
    ASSERT_EQ(error(), 0u);
    // A known point where nothing was bound gives true and 0, which is different from an unknown
    // point: that one gives false and leaves the caller's variable, preset to 77, as it was.
    struct Case {
        uint32_t point;
        bool known;
        uint32_t buffer;
    } cases[] = {
        {GL_ARRAY_BUFFER, true, arrays}, {GL_ELEMENT_ARRAY_BUFFER, true, elements}, {kTextureBuffer, true, texels},
        {kUniform, true, 0},             {0x1234, false, 77},
    };
    *level = 2;
    testing::internal::CaptureStdout();
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        // The reference points into the model and is valid only while the lock is held, so all the
        // questions are asked inside this lambda.
        const _reconciler_vertex_array_object_descriptor& entry = d->nonshared.vertexArrays.at(d->bound_vertex_array);
        for (const Case& c : cases) {
            // Preset anew for each row, so that a value written for an earlier point cannot pass
            // for this one's.
            uint32_t buffer = 77;
            EXPECT_EQ(bound(&entry, c.point, &buffer), c.known) << std::hex << c.point;
            EXPECT_EQ(buffer, c.buffer) << std::hex << c.point;
        }
        uint32_t buffer = 77;
        // Without an entry the variable is set to 0, unlike at an unknown point, where it keeps
        // its 77.
        EXPECT_FALSE(bound(nullptr, GL_ARRAY_BUFFER, &buffer)) << "no vertex array, no binding";
        EXPECT_EQ(buffer, 0u);
        unlock(d);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    *level = saved;
    // The whole output is compared and not searched, so the one unknown point must be the only
    // thing that logs. 0x1234 is printed in decimal, 4660.
    EXPECT_EQ(out, "ERROR [RECONCILER] Unrecognized buffer binding point [4660]\n");
}

// Mapping calls on a bound buffer that is not mapped, or that the model lost: each its line, its
// code and no host call.
TEST_P(Gles3, MappingRefusalsPrintTheirLinesAndSkipTheHost) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    constexpr uint32_t GL_COPY_READ_ = 0x8F36, GL_BUFFER_MAP_POINTER_ = 0x88BD;
    // `buffer` is an ordinary buffer that is not mapped. `lost` will stay bound at its point while
    // its entry is taken out of the model, a state no sequence of GL calls would produce.
    const uint32_t buffer = genBuffer(), lost = genBuffer();
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(16), u64(put(Bytes(16, 7))), u32(GL_STATIC_DRAW)});
    call("glBindBuffer", {u32(GL_COPY_READ_), u32(lost)});
    call("glBufferData", {u32(GL_COPY_READ_), u64(16), u64(put(Bytes(16, 9))), u32(GL_STATIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        // Only the model's entry goes; the host still has the buffer and the binding. The loss
        // therefore shows only when a handler looks the buffer up.
        d->data_shared->buffers.erase(lost);
        unlock(d);
    });
    // Filled with 0xEE so that the null pointer written by glGetBufferPointerv can be told from
    // memory left alone.
    const uint64_t out = put(Bytes(8, 0xEE));
    // Flushing and unmapping report an unmapped buffer with the same line, so it is put together
    // once, with the buffer's name in decimal.
    const std::string unmapped = "ERROR [RECONCILER] Could not find mapped area for buffer id [" +
                                 std::to_string(buffer) +
                                 "], or buffer is already in an unmapped state. GL_INVALID_OPERATION is generated.\n";
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        std::string line;
        uint32_t pending;
        // 0 for the row that makes no statement about a host call. The loop tests for it before it
        // touches a counter.
        uint32_t skipped; // the host call not made
    } cases[] = {
        {"a mapping of no length", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(0), u32(GL_MAP_READ_)},
         "ERROR [RECONCILER] Length is [0], INVALID_OPERATION is generated.\n", GL_INVALID_OPERATION_,
         CALL_HOST_glMapBufferRange},
        {"a mapping of a buffer the model lost", "glMapBufferRange",
         {u32(GL_COPY_READ_), u64(0), u64(4), u32(GL_MAP_READ_)},
         "FATAL [RECONCILER] Host buffer id not found or invalid\n", GL_OUT_OF_MEMORY_, CALL_HOST_glMapBufferRange},
        {"a flush of a buffer not mapped", "glFlushMappedBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(4)}, unmapped,
         GL_INVALID_OPERATION_, CALL_HOST_glFlushMappedBufferRange},
        {"an unmap of a buffer not mapped", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)}, unmapped,
         GL_INVALID_OPERATION_, CALL_HOST_glUnmapBuffer},
        {"the pointer of a buffer not mapped", "glGetBufferPointerv",
         {u32(GL_ARRAY_BUFFER), u32(GL_BUFFER_MAP_POINTER_), u64(out)},
         "ERROR [RECONCILER] Could not find mapped area for buffer id [" + std::to_string(buffer) + "].\n", 0, 0},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the counter, so that calls made while the test was set up do not count against
        // this row.
        if (c.skipped)
            counter(c.skipped);
        testing::internal::CaptureStdout();
        callArgs(c.call, c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        if (c.skipped) {
            EXPECT_EQ(counter(c.skipped), 0u) << "no host call";
        }
        EXPECT_TRUE(returned_.empty()) << "no mapping handed out";
        EXPECT_EQ(error(), c.pending);
    }
    // Checked after the loop, as the last row is the one that writes: the pointer of an unmapped
    // buffer is answered as eight zero bytes together with an ERROR line, but without a pending GL
    // error.
    EXPECT_EQ(memory_.get(out, 8), Bytes(8, 0)) << "no mapping: a null pointer";
    *level = saved;
}

// The handlers are found in the module by their plain names, and one called so does what its
// decoder's call does.
TEST_P(Gles3, HandlersAreFoundByTheirPlainNames) {
    // Looks for one or more handlers of each family, as the names are an interface of their own
    // beside the messages.
    for (const char* name : {"gles20_glCreateShader", "gles20_glLinkProgram", "gles20_glBindTexture",
                             "gles30_glMapBufferRange", "gles31_glDispatchCompute", "gles32_glBlendBarrier",
                             "egl_eglInitialize", "egl_eglMakeCurrent", "egl_eglSwapBuffers",
                             "egl_wl_egl_window_create", "ubm_ubm_surface_create"})
        EXPECT_NE(fn<void*>(name), nullptr) << name;
    // An EGL handler called so answers as through the message: the bound API. Its result word
    // has the width of its type, and a call without an error word takes none.
    using QueryApi = void (*)(int, uint64_t, uint32_t, uint32_t);
    // The arguments are the process, the thread, the target's result word and its error word. The
    // handler is run on the worker, as it would be when it is reached through a message.
    const QueryApi queryApi = fn<QueryApi>("egl_eglQueryAPI");
    ASSERT_NE(queryApi, nullptr);
    onWorker([&] { queryApi(kPid, kTid, 0, 0); });
    EXPECT_EQ(result32(), 0x30A0u /* EGL_OPENGL_ES_API */);
    using GetError = void (*)(int, uint64_t, uint32_t);
    const GetError getError = fn<GetError>("egl_eglGetError");
    ASSERT_NE(getError, nullptr);
    onWorker([&] { getError(kPid, kTid, 0); });
    EXPECT_EQ(result32(), 0x3000u /* EGL_SUCCESS */);
    const uint64_t out = put(Bytes(4, 0));
    call("glGenQueries", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t query = read32(out);
    using Begin = void (*)(int, uint64_t, uint32_t, uint32_t, uint32_t);
    using End = void (*)(int, uint64_t, uint32_t, uint32_t);
    const Begin begin = fn<Begin>("gles30_glBeginQuery");
    const End end = fn<End>("gles30_glEndQuery");
    ASSERT_NE(begin, nullptr);
    ASSERT_NE(end, nullptr);
    // The last argument is the target's error code, 0 here. Calling the handler directly has to
    // leave the same state as the message, which the glGetQueryiv below then confirms through the
    // ordinary path.
    onWorker([&] { begin(kPid, kTid, GL_ANY_SAMPLES_PASSED_, query, 0); });
    EXPECT_EQ(error(), 0u);
    call("glGetQueryiv", {u32(GL_ANY_SAMPLES_PASSED_), u32(GL_CURRENT_QUERY_), u64(out)});
    EXPECT_EQ(read32(out), query) << "the host's query began";
    onWorker([&] { end(kPid, kTid, GL_ANY_SAMPLES_PASSED_, 0); });
    EXPECT_EQ(error(), 0u);
    onWorker([&] { begin(kPid, kTid, GL_ANY_SAMPLES_PASSED_, 99, 0); });
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "an unknown query, refused as through the message";

    // A handler with a trailer takes its address, then its length in bytes. The length bounds
    // the read: names past it are not taken, though the bytes there name a live query, and a
    // length shorter than n names is refused whole.
    using Delete = void (*)(int, uint64_t, uint32_t, uint64_t, const uint8_t*, uint64_t, uint32_t);
    // After the process and the thread come the count, the array's address in the target, a host
    // pointer to the carried copy, that copy's length in bytes and the error word.
    const Delete deleteQueries = fn<Delete>("gles30_glDeleteQueries");
    ASSERT_NE(deleteQueries, nullptr);
    const struct {
        const char* what;
        uint32_t n;
        size_t from;     // the first name given, of the three made
        uint64_t bytes;  // the length passed
        // Worked from the bytes given: two names need 8 bytes, so a length of 4 deletes none, not
        // even the first. One name with 8 bytes given deletes one and leaves the next, so the
        // count also bounds what is taken.
        bool left[3];    // which queries live on
    } rows[] = {
        {"two names in four bytes: refused", 2, 0, 4, {true, true, true}},
        {"one name in four bytes, a live name after them", 1, 0, 4, {false, true, true}},
        {"one name from the second, eight bytes given", 1, 1, 8, {true, false, true}},
        {"three names in twelve bytes", 3, 0, 12, {false, false, false}},
        {"no array", 2, 0, 0, {true, true, true}},
    };
    for (const auto& r : rows) {
        const uint64_t made = put(Bytes(12, 0));
        call("glGenQueries", {i32(3), u64(made)}, Bytes(12, 0));
        uint32_t names[3];
        for (int k = 0; k < 3; ++k) {
            names[k] = read32(made + 4 * k);
            // A generated name becomes a query object only once it has been begun. Without this
            // pair glIsQuery would answer 0 for all three names, and a deletion could not be seen.
            call("glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(names[k])});
            call("glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)});
        }
        ASSERT_EQ(error(), 0u) << r.what;
        // A null copy goes with length 0, which stands for a message without an array; the names
        // are then left alone although the count is 2.
        const uint8_t* copy = r.bytes ? reinterpret_cast<const uint8_t*>(names + r.from) : nullptr;
        // The address and the copy are moved on by the same number of names, so both describe the
        // same part of the array.
        onWorker([&] { deleteQueries(kPid, kTid, r.n, made + 4 * r.from, copy, r.bytes, 0); });
        // None of the rows leaves an error, the refused ones included. What was done can be told
        // only from the names that are still alive.
        EXPECT_EQ(error(), 0u) << r.what;
        for (int k = 0; k < 3; ++k) {
            call("glIsQuery", {u32(names[k])});
            EXPECT_EQ(returned_, Bytes({uint8_t(r.left[k])})) << r.what << ": query " << k;
        }
        // What is left goes, so the next row starts from nothing live.
        call("glDeleteQueries", {i32(3), u64(made)}, le(names, sizeof names));
    }
}

// Follows one buffer through several mappings. `want` is the expected content and is updated after
// each write by the target, so every later check also covers the steps before it.
TEST_P(Gles3, MappingRoundTripsThroughTargetMemory) {
    const uint32_t buffer = genBuffer(), other = genBuffer();
    Bytes bytes(64);
    // Byte i holds the value i, so a mapping at the wrong offset gives different bytes and not
    // just the same fill.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(bytes.size()), u64(put(bytes)), u32(GL_DYNAMIC_DRAW)});
    ASSERT_EQ(error(), 0u);

    // A read and write mapping shows the host's bytes; what the target writes comes back.
    memory_.put(nextBlock_, Bytes(64, 0xEE));
    // Maps 32 bytes from offset 16, so the block must show the bytes 16 to 47. An offset other
    // than 0 tells the start of the range from the start of the buffer.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(16), u64(32), u32(GL_MAP_READ_ | GL_MAP_WRITE_)});
    const uint64_t block = returned64();
    ASSERT_NE(block, 0u);
    EXPECT_EQ(memory_.get(block, 32), Bytes(bytes.begin() + 16, bytes.begin() + 48));
    // `kPixels` serves only as a place in target memory for the eight bytes of the pointer.
    call("glGetBufferPointerv", {u32(GL_ARRAY_BUFFER), u32(0x88BD), u64(kPixels)});
    EXPECT_EQ(memory_.get(kPixels, 8), le(&block, 8));
    // The target writes straight into its block, without a call. The library can learn of it only
    // when the mapping is flushed or ended.
    memory_.put(block, Bytes(32, 0xA5));
    // The call comes in two stages. Stage 1 carries the target's bytes over and answers 1; stage 2
    // follows it and leaves no error after a stage 1 that worked.
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    EXPECT_EQ(returned_, Bytes({1}));
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});
    EXPECT_EQ(error(), 0u);
    Bytes want = bytes;
    // Offsets 16 to 47 now hold 0xA5, the 16 bytes on either side are as they were. `dataCopy`
    // returns the whole store, so both borders are checked.
    std::fill(want.begin() + 16, want.begin() + 48, 0xA5);
    EXPECT_EQ(dataCopy(buffer), want) << "the data copy holds what the target wrote";
    call("glGetBufferPointerv", {u32(GL_ARRAY_BUFFER), u32(0x88BD), u64(kPixels)});
    EXPECT_EQ(memory_.get(kPixels, 8), Bytes(8, 0)) << "no mapping, no pointer";
    // The data copy and the host's buffer are two separate stores. This second mapping reads the
    // host's, so an update of only one of them would be found.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(64), u32(GL_MAP_READ_)});
    EXPECT_EQ(memory_.get(returned64(), 64), want) << "the host buffer holds what the target wrote";
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});

    // A write-only mapping also shows the host's bytes, so the ones the target leaves alone come
    // back unchanged; a flush carries the whole range.
    memory_.put(nextBlock_, Bytes(16, 0xEE));
    // Explicit flushing is asked for, so one part is flushed below and another is left for the
    // unmap to carry over.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(16), u32(GL_MAP_WRITE_ | GL_MAP_FLUSH_EXPLICIT_)});
    const uint64_t writeOnly = returned64();
    EXPECT_EQ(memory_.get(writeOnly, 16), Bytes(want.begin(), want.begin() + 16));
    memory_.put(writeOnly, Bytes(4, 0x3C));
    // The offset counts from the start of the mapping. With the mapping at 0 it is the same as the
    // offset in the buffer.
    call("glFlushMappedBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(4)});
    EXPECT_EQ(error(), 0u);
    std::fill(want.begin(), want.begin() + 4, 0x3C);
    EXPECT_EQ(dataCopy(buffer), want);
    // Bytes 8 and 9 are written after the flush and never flushed themselves, yet the checks below
    // expect them in both stores once the buffer has been unmapped.
    memory_.put(writeOnly + 8, Bytes(2, 0x4B));
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});
    std::fill(want.begin() + 8, want.begin() + 10, 0x4B);
    EXPECT_EQ(dataCopy(buffer), want) << "an unmap keeps the bytes the target did not write";
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(64), u32(GL_MAP_READ_)});
    EXPECT_EQ(memory_.get(returned64(), 64), want) << "so does the host buffer";
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});

    // A new store ends the mapping: nothing is written through the host's old one.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(16), u32(GL_MAP_WRITE_ | GL_MAP_FLUSH_EXPLICIT_)});
    // The new store has the same bytes as the old one, so any change in the data copy afterwards
    // could come only from the flush that follows.
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(want.size()), u64(put(want)), u32(GL_DYNAMIC_DRAW)});
    call("glFlushMappedBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(4)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    EXPECT_EQ(dataCopy(buffer), want);

    // A copy between buffers follows in the data copies.
    call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(other)});
    // A store of 8 bytes without data. The copy fills it completely, and the model must then hold
    // data for a buffer that had none.
    call("glBufferData", {u32(GL_COPY_WRITE_), u64(8), u64(0), u32(GL_DYNAMIC_DRAW)});
    call("glBindBufferBase", {u32(GL_UNIFORM_BUFFER_), u32(0), u32(buffer)});
    // The indexed bindings also put `buffer` at the generic uniform point. They must not disturb
    // the bindings at the two points the copy below uses.
    call("glBindBufferRange", {u32(GL_UNIFORM_BUFFER_), u32(1), u32(buffer), u64(0), u64(64)});
    // Copies 8 bytes from offset 12. The source holds the original 12 to 15 and then four bytes of
    // 0xA5, so the copied piece goes across a border and an offset mistake shows.
    call("glCopyBufferSubData", {u32(GL_ARRAY_BUFFER), u32(GL_COPY_WRITE_), u64(12), u64(0), u64(8)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(dataCopy(other), Bytes(want.begin() + 12, want.begin() + 20));
    call("glGetBufferParameteri64v", {u32(GL_COPY_WRITE_), u32(0x8764 /* GL_BUFFER_SIZE */), u64(kPixels)},
         Bytes(8, 0));
    const uint64_t eight = 8;
    EXPECT_EQ(memory_.get(kPixels, 8), le(&eight, 8));

    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // The rows share one state: the buffer is bound and not mapped. The two stages of the
        // refused unmap are neighbours because stage 2 reports what stage 1 recorded; the same
        // stage on its own a row later leaves no error.
        uint32_t error;
    } refused[] = {
        {"length 0", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(0), u32(GL_MAP_READ_)},
         GL_INVALID_OPERATION_},
        {"no buffer at a known point", "glMapBufferRange", {u32(0x88EB), u64(0), u64(4), u32(GL_MAP_READ_)},
         GL_INVALID_OPERATION_},
        {"an unknown point", "glMapBufferRange", {u32(0x1234), u64(0), u64(4), u32(GL_MAP_READ_)}, GL_INVALID_ENUM_},
        {"beyond the cap", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(1ull << 40), u32(GL_MAP_READ_)},
         GL_OUT_OF_MEMORY_},
        {"a negative offset", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(~0ull), u64(4), u32(GL_MAP_READ_)},
         GL_INVALID_VALUE_},
        {"beyond the buffer", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(60), u64(8), u32(GL_MAP_READ_)},
         GL_INVALID_VALUE_},
        {"flushing an unmapped buffer", "glFlushMappedBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(4)},
         GL_INVALID_OPERATION_},
        {"unmapping an unmapped buffer", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)}, GL_INVALID_OPERATION_},
        {"its stage 2, which reports the stage's error again", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)},
         GL_INVALID_OPERATION_},
        {"stage 2 without stage 1", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)}, 0},
        {"an unknown stage", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(7)}, 0},
        {"copying beyond the read buffer", "glCopyBufferSubData",
         {u32(GL_ARRAY_BUFFER), u32(GL_COPY_WRITE_), u64(60), u64(0), u64(8)}, GL_INVALID_VALUE_},
    };
    for (const Refused& r : refused) {
        // `callArgs` does not clear it, and the next check wants it empty. A refused mapping must
        // not give the target an address to write to.
        returned_.clear();
        callArgs(r.call, r.args);
        EXPECT_TRUE(returned_.empty()) << r.what << ": a refusal answers nothing";
        EXPECT_EQ(error(), r.error) << r.what;
    }
    // `want[12..20)` was copied before the refusals. The last row would read up to byte 68 of a
    // 64-byte buffer, so the host refuses it and the model has to keep its copy too.
    EXPECT_EQ(dataCopy(other), Bytes(want.begin() + 12, want.begin() + 20)) << "a refused copy changes nothing";
}

TEST_P(Gles3, HandlersPrintTheirLinesAndIntegerAttributesTakeWholeValues) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    const uint64_t out = put(Bytes(64, 0));
    char ids[96];
    // The lines of the handlers share this beginning. It has no closing bracket, as the arguments
    // go on after it.
    snprintf(ids, sizeof ids, "(target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    // The address is printed in decimal behind a `0x`, so the expected text is made with to_string
    // and not with a hexadecimal format.
    const std::string at = "[[0x" + std::to_string(out) + "]]";
    // Each row holds the call as a closure, since the argument types differ, and the line it has
    // to print. Numbers appear without their prefix in some of the fields: a base vertex of -2 is
    // `fffffffe`.
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"addresses in double brackets", [&] { call("glGetQueryiv", {u32(0x8C2F), u32(0x8865), u64(out)}); },
         std::string("DEBUG [RECONCILER] gles30_glGetQueryiv") + ids + " target=[8c2f] pname=[8865] target_params=" +
             at + ")"},
        {"64-bit sizes in hexadecimal",
         [&] { call("glBindBufferRange", {u32(0x8A11), u32(2), u32(0), u64(0x40), u64(0x100)}); },
         std::string("DEBUG [RECONCILER] gles30_glBindBufferRange") + ids +
             " target=[8a11] index=[2] buffer=[0] offset=[0x40] size=[0x100])"},
        {"a sync handle and a timeout", [&] { call("glClientWaitSync", {u64(5), u32(1), u64(0x10)}); },
         std::string("DEBUG [RECONCILER] gles30_glClientWaitSync") + ids + " sync=[[0x5]] flags=[1] timeout=[0x10])"},
        {"a base-vertex draw",
         [&] { call("glDrawElementsBaseVertex", {u32(4), i32(3), u32(0x1403), u64(0), i32(-2)}); },
         std::string("DEBUG [RECONCILER] gles32_glDrawElementsBaseVertex") + ids +
             " mode=[4] count=[3] type=[1403] indices=[[0x0]] basevertex=[fffffffe])"},
        {"an unknown sync", [&] { call("glWaitSync", {u64(5), u32(0), u64(0)}); },
         "ERROR [RECONCILER] Can't find target fence sync object [0x5], GL_INVALID_VALUE is returned."},
        {"a divisor beyond the attributes", [&] { call("glVertexAttribDivisor", {u32(16), u32(1)}); },
         "ERROR [RECONCILER] Vertex attribute array [16] not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *level = 6566;
        testing::internal::CaptureStdout();
        c.run();
        *level = saved;
        const std::string printed = testing::internal::GetCapturedStdout();
        // The newline is part of the text looked for, so a line that goes on after the expected
        // end does not match.
        EXPECT_NE(printed.find(c.line + "\n"), std::string::npos) << printed;
    }
    // Drops the code left by the last rows, which are refused calls. Otherwise the final check
    // below would find it.
    error();

    // The vector forms carry exactly four values: a short message reaches no handler.
    const int32_t values[4] = {7, -8, 9, -10};
    call("glVertexAttribI4iv", {u32(3), u64(put(le(values, 16)))}, le(values, 16));
    call("glGetVertexAttribIiv", {u32(3), u32(0x8626 /* GL_CURRENT_VERTEX_ATTRIB */), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(memory_.get(out, 16), le(values, 16));
    const int32_t other[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    // The address names 16 good bytes, but the message carries only 8 of them. The length of what
    // is carried has to decide, and the attribute keeps the values it had.
    call("glVertexAttribI4iv", {u32(3), u64(put(le(other, 16)))}, le(other, 8));
    testing::internal::GetCapturedStdout();
    call("glGetVertexAttribIiv", {u32(3), u32(0x8626), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(memory_.get(out, 16), le(values, 16)) << "the short message was refused";
    // The first value has just its highest bit set, which would come back negative or changed if
    // the unsigned form were handled as signed.
    const uint32_t unsignedValues[4] = {1u << 31, 2, 3, 4};
    call("glVertexAttribI4ui", {u32(3), u32(unsignedValues[0]), u32(2), u32(3), u32(4)});
    call("glGetVertexAttribIuiv", {u32(3), u32(0x8626), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(memory_.get(out, 16), le(unsignedValues, 16));
    EXPECT_EQ(error(), 0u);
}

// The line a handler prints at DEBUG level: "DEBUG [RECONCILER] ", its name, the ids, then its
// arguments as the handler's family prints them, filled for the scene.
template <typename... A>
std::string debugLine(const char* handler, const char* arguments, A... a) {
    char ids[96], text[512];
    // The same beginning for each handler: process and thread in decimal, and still no closing
    // bracket, which belongs to `arguments`.
    snprintf(ids, sizeof ids, "(target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    // Without values the text is copied through "%s" and not used as a format itself. The test is
    // made at compile time, so the call with an empty argument list is not even built.
    if constexpr (sizeof...(a) == 0)
        snprintf(text, sizeof text, "%s", arguments);
    else
        snprintf(text, sizeof text, arguments, a...);
    // A call without arguments gives ")" alone, directly after the thread's bracket; all others
    // get a space first. For example `n=[1] ids=[[0x4096]])` follows as ` n=[1] ids=[[0x4096]])`.
    return std::string("DEBUG [RECONCILER] ") + handler + ids + (strcmp(text, ")") == 0 ? "" : " ") + text;
}

// A GLES 3.x scene logged at DEBUG level: every call prints its own line once, as its family
// gives it (hexadecimal enums, decimal counts where said, addresses as "[[0x<decimal>]]", the
// indexed blend calls' buffers in decimal and enums with 0x), the pass-through calls included;
// the routines a call runs through name themselves on lines of their own.
TEST_P(Gles3, ASceneLogsOneDebugLinePerCallWithItsArguments) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // Made before the capture begins, so the many calls that build a program do not appear in the
    // log that is compared.
    const uint32_t program = program3();
    const uint64_t out = put(Bytes(64, 0)), values = put(Bytes(16, 0)), text = putText("hello");
    const uint64_t props = put(Bytes(4, 0)), length = put(Bytes(4, 0));
    // Written as literals because the expected lines are put together before any call of the scene
    // has run. They hold only as long as the test generates no query or feedback object earlier.
    const uint32_t kQuery = 1, kFeedback = 1; // the first names handed out
    const uint32_t GL_RENDERBUFFER_ = 0x8D41, GL_RGBA8_ = 0x8058, GL_BLEND_ = 0x0BE2;
    const uint32_t referenced = 0x92E3 /* GL_PROGRAM_INPUT */, location = 0x930E /* GL_LOCATION */;
    // `trailer` is what the message carries after its fields, and `lines` all GLES 3.x lines
    // expected of the call, in order. An empty list means that none may appear.
    struct Step {
        const char* call;
        std::vector<Arg> args;
        Bytes trailer;
        std::vector<std::string> lines;
    };
    // The steps are one scene: later ones use the query, the feedback object and the bindings made
    // by earlier ones. Some of them are refused by the host, which does not matter here, as the
    // line is printed either way.
    const std::vector<Step> steps = {
        {"glGenQueries", {i32(1), u64(out)}, Bytes(4, 0),
         {debugLine("gles30_glGenQueries", "n=[%x] ids=[[0x%ld]])", 1, long(out))}},
        {"glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(kQuery)}, {},
         {debugLine("gles30_glBeginQuery", "target=[%x] id=[%x])", GL_ANY_SAMPLES_PASSED_, kQuery)}},
        {"glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)}, {},
         {debugLine("gles30_glEndQuery", "target=[%x])", GL_ANY_SAMPLES_PASSED_)}},
        {"glGetQueryObjectuiv", {u32(kQuery), u32(GL_QUERY_RESULT_), u64(out)}, {},
         {debugLine("gles30_glGetQueryObjectuiv", "id=[%x] pname=[%x] target_params=[[0x%ld]])", kQuery,
                    GL_QUERY_RESULT_, long(out))}},
        {"glGenTransformFeedbacks", {i32(1), u64(out)}, Bytes(4, 0),
         {debugLine("gles30_glGenTransformFeedbacks", "n=[%x] ids=[[0x%ld]])", 1, long(out))}},
        {"glBindTransformFeedback", {u32(0x8E22), u32(kFeedback)}, {},
         {debugLine("gles30_glBindTransformFeedback", "target=[%x] id=[%x])", 0x8E22, kFeedback)}},
        {"glPauseTransformFeedback", {}, {}, {debugLine("gles30_glPauseTransformFeedback", ")")}},
        {"glResumeTransformFeedback", {}, {}, {debugLine("gles30_glResumeTransformFeedback", ")")}},
        {"glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)}, {},
         {debugLine("gles30_glFenceSync", "condition=[%x] flags=[%d])", GL_SYNC_GPU_COMMANDS_COMPLETE_, 0)}},
        {"glBindBufferRange", {u32(GL_UNIFORM_BUFFER_), u32(2), u32(0), u64(0x40), u64(0x100)}, {},
         {debugLine("gles30_glBindBufferRange", "target=[%x] index=[%x] buffer=[%x] offset=[0x%lx] size=[0x%lx])",
                    GL_UNIFORM_BUFFER_, 2, 0, 0x40ul, 0x100ul)}},
        {"glRenderbufferStorageMultisample", {u32(GL_RENDERBUFFER_), i32(4), u32(GL_RGBA8_), i32(16), i32(16)}, {},
         {debugLine("gles30_glRenderbufferStorageMultisample",
                    "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x])", GL_RENDERBUFFER_, 4,
                    GL_RGBA8_, 16, 16)}},
        {"glCopyTexSubImage3D", {u32(0x806F), i32(0), i32(1), i32(2), i32(3), i32(0), i32(0), i32(4), i32(4)}, {},
         {debugLine("gles30_glCopyTexSubImage3D",
                    "target=[%x] level=[%x] xoffset=[%x] yoffset=[%x] zoffset=[%x] x=[%x] y=[%x] width=[%x] "
                    "height=[%x])",
                    0x806F, 0, 1, 2, 3, 0, 0, 4, 4)}},
        {"glClearBufferfv", {u32(0x1800), i32(0), u64(values)}, Bytes(16, 0),
         {debugLine("gles30_glClearBufferfv", "buffer=[%x] drawbuffer=[%x] value=[[0x%ld]])", 0x1800, 0,
                    long(values))}},
        {"glClearBufferfi", {u32(0x84F9), i32(0), f32(0.5f), i32(3)}, {},
         {debugLine("gles30_glClearBufferfi", "buffer=[%x] drawbuffer=[%x] depth=[%f] stencil=[%x])", 0x84F9, 0, 0.5,
                    3)}},
        {"glTexStorage2DMultisample", {u32(0x9100), i32(4), u32(GL_RGBA8_), i32(16), i32(16), u8(1)}, {},
         {debugLine("gles31_glTexStorage2DMultisample",
                    "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x] fixedsamplelocations=[%d])",
                    0x9100, 4, GL_RGBA8_, 16, 16, 1)}},
        {"glTexStorage3DMultisample", {u32(0x9102), i32(4), u32(GL_RGBA8_), i32(16), i32(16), i32(2), u8(0)}, {},
         {debugLine("gles32_glTexStorage3DMultisample",
                    "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x] depth=[%x] "
                    "fixedsamplelocations=[%d])",
                    0x9102, 4, GL_RGBA8_, 16, 16, 2, 0)}},
        {"glSampleMaski", {u32(0), u32(0xFF)}, {},
         {debugLine("gles31_glSampleMaski", "maskNumber=[%x] mask=[%d])", 0, 0xFF)}},
        {"glFramebufferParameteri", {u32(0x8D40), u32(0x9310), i32(16)}, {},
         {debugLine("gles31_glFramebufferParameteri", "target=[%x] pname=[%x] param=[%x])", 0x8D40, 0x9310, 16)}},
        {"glVertexAttribFormat", {u32(1), i32(4), u32(GL_FLOAT), u8(0), u32(8)}, {},
         {debugLine("gles31_glVertexAttribFormat",
                    "attribindex=[%x] size=[%x] type=[%x] normalized=[%d] relativeoffset=[%x])", 1, 4, GL_FLOAT, 0,
                    8)}},
        {"glVertexAttribIFormat", {u32(2), i32(4), u32(GL_UNSIGNED_BYTE), u32(4)}, {},
         {debugLine("gles31_glVertexAttribIFormat", "attribindex=[%x] size=[%x] type=[%x] relativeoffset=[%x])", 2, 4,
                    GL_UNSIGNED_BYTE, 4)}},
        {"glVertexBindingDivisor", {u32(1), u32(2)}, {},
         {debugLine("gles31_glVertexBindingDivisor", "bindingindex=[%x] divisor=[%x])", 1, 2)}},
        {"glMemoryBarrier", {u32(0xFFFFFFFF)}, {},
         {debugLine("gles31_glMemoryBarrier", "barriers=[%d])", -1)}},
        {"glMemoryBarrierByRegion", {u32(0x2000)}, {},
         {debugLine("gles31_glMemoryBarrierByRegion", "barriers=[%d])", 0x2000)}},
        {"glPatchParameteri", {u32(0x8E72), i32(3)}, {},
         {debugLine("gles32_glPatchParameteri", "pname=[%x] value=[%x])", 0x8E72, 3)}},
        {"glPrimitiveBoundingBox", {f32(-1), f32(-0.5f), f32(0), f32(1), f32(1), f32(0.5f), f32(0), f32(1)}, {},
         {debugLine("gles32_glPrimitiveBoundingBox",
                    "minX=[%f] minY=[%f] minZ=[%f] minW=[%f] maxX=[%f] maxY=[%f] maxZ=[%f] maxW=[%f])", -1.0, -0.5, 0.0,
                    1.0, 1.0, 0.5, 0.0, 1.0)}},
        {"glBlendEquationi", {u32(1), u32(0x8008)}, {},
         {debugLine("gles32_glBlendEquationi", "buf=[%d] mode=[0x%x])", 1, 0x8008)}},
        {"glBlendEquationSeparatei", {u32(1), u32(0x8006), u32(0x8007)}, {},
         {debugLine("gles32_glBlendEquationSeparatei", "buf=[%d] modeRGB=[0x%x] modeAlpha=[0x%x])", 1, 0x8006,
                    0x8007)}},
        {"glBlendFunci", {u32(2), u32(1), u32(0)}, {},
         {debugLine("gles32_glBlendFunci", "buf=[%d] src=[0x%x] dst=[0x%x])", 2, 1, 0)}},
        {"glBlendFuncSeparatei", {u32(2), u32(0x302), u32(0x303), u32(1), u32(0)}, {},
         {debugLine("gles32_glBlendFuncSeparatei", "buf=[%d] srcRGB=[0x%x] dstRGB=[0x%x] srcAlpha=[0x%x] dstAlpha=[0x%x])",
                    2, 0x302, 0x303, 1, 0)}},
        {"glColorMaski", {u32(1), u8(1), u8(0), u8(1), u8(1)}, {},
         {debugLine("gles32_glColorMaski", "index=[%d] r=[%d] g=[%d] b=[%d] a=[%d])", 1, 1, 0, 1, 1)}},
        {"glEnablei", {u32(GL_BLEND_), u32(1)}, {},
         {debugLine("gles32_glEnablei", "cap=[0x%x] index=[%d])", GL_BLEND_, 1)}},
        {"glDisablei", {u32(GL_BLEND_), u32(1)}, {},
         {debugLine("gles32_glDisablei", "cap=[0x%x] index=[%d])", GL_BLEND_, 1)}},
        {"glIsEnabledi", {u32(GL_BLEND_), u32(1)}, {},
         {debugLine("gles32_glIsEnabledi", "cap=[0x%x] index=[%d])", GL_BLEND_, 1)}},
        {"glBlendBarrier", {}, {}, {debugLine("gles32_glBlendBarrier", ")")}},
        {"glMinSampleShading", {f32(0.5f)}, {}, {debugLine("gles32_glMinSampleShading", "value=[%f])", 0.5)}},
        {"glDrawElementsBaseVertex", {u32(GL_TRIANGLES), i32(0), u32(GL_UNSIGNED_SHORT), u64(0), i32(5)}, {},
         {debugLine("gles32_glDrawElementsBaseVertex", "mode=[%x] count=[%x] type=[%x] indices=[[0x%lx]] basevertex=[%x])",
                    GL_TRIANGLES, 0, GL_UNSIGNED_SHORT, 0ul, 5)}},
        {"glProgramUniform4f", {u32(program), i32(3), f32(1), f32(0), f32(0.25f), f32(1)}, {},
         {debugLine("gles31_glProgramUniform4f", "program=[%x] location=[%x] v0=[%f] v1=[%f] v2=[%f] v3=[%f])",
                    program, 3, 1.0, 0.0, 0.25, 1.0),
          "DEBUG [RECONCILER] gles31_shared_program_uniform_handle(handler=[3] target_process_id=[77] "
          "target_thread_id=[" + std::to_string(long(kTid)) + "] target_location=[3] count=[1] "
          "target_input=[00000000])"}},
        {"glGetProgramResourceiv",
         {u32(program), u32(referenced), u32(0), i32(1), u64(props), i32(1), u64(length), u64(out)},
         le(&location, 4),
         {debugLine("gles31_glGetProgramResourceiv",
                    "program=[%x] programInterface=[%x] index=[%x] propCount=[%x] props=[[0x%ld]] bufSize=[%x] "
                    "length=[[0x%ld]] params=[[0x%ld]]) target_props=<p> target_length=(nil) target_params=(nil)",
                    program, referenced, 0, 1, long(props), 1, long(length), long(out))}},
        {"glDebugMessageInsert", {u32(0x824A), u32(0x8251), u32(7), u32(0x9148), i32(5), u64(text)}, {},
         {[&] {
             // Built by hand because this handler prints the thread and the buffer's address in
             // hexadecimal, where `debugLine` would give the thread in decimal.
             char line[256];
             snprintf(line, sizeof line,
                      "DEBUG [RECONCILER] gles32_glDebugMessageInsert(target_process_id=[%d] target_thread_id=[%lx] "
                      "source=[%x] type=[%x] id=[%d] severity=[%x] length=[%d] buf=[[0x%lx]])",
                      kPid, long(kTid), 0x824A, 0x8251, 7, 0x9148, 5, (unsigned long)text);
             return std::string(line);
         }()}},
        // No line at all: the call is refused as unsupported.
        {"glGetPointerv", {u32(0x8244), u64(out)}, {}, {}},
    };
    std::vector<std::string> want;
    *level = 6566;
    testing::internal::CaptureStdout();
    for (const Step& step : steps) {
        Bytes p;
        for (const Arg& a : step.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        // The carried data follows the fields directly, which `callArgs` cannot do; that is why
        // the payload is put together here.
        p.insert(p.end(), step.trailer.begin(), step.trailer.end());
        ASSERT_EQ(channel_->send(message(typeOf(step.call), kPid, tid_, p)), int(p.size() + 20)) << step.call;
        pump();
        // Collected in the order of the steps, so the comparison at the end checks the sequence of
        // the lines as well as their text.
        want.insert(want.end(), step.lines.begin(), step.lines.end());
    }
    *level = saved;
    const std::string printed = testing::internal::GetCapturedStdout();
    // The GLES 3.x lines of the log, in order; where carried data lies in the message is the
    // host's own address.
    std::vector<std::string> got;
    // The address of the carried data lies in the host's memory and changes from run to run. It is
    // replaced by `<p>`, the text the expected line holds.
    const std::regex pointer("(target_props=)0x[0-9a-f]+");
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        // The prefix lets through the names that start with gles30, gles31 and gles32. Lines of
        // the gles20 routines and of other levels stay out, and so do lines that merely mention
        // such a name further on.
        if (line.rfind("DEBUG [RECONCILER] gles3", 0) == 0)
            got.push_back(std::regex_replace(line, pointer, "$1<p>"));
    }
    // Equality of the whole lists finds a missing line, a second copy of one and a wrong order,
    // none of which a search for single lines would notice.
    EXPECT_EQ(got, want) << printed;
    // glMinSampleShading tells why it may do nothing, and still reaches the host.
    EXPECT_NE(printed.find("DEBUG [RECONCILER] GL_SAMPLE_SHADING is not enabled. glMinSampleShading will do "
                           "nothing.\nDEBUG [RECONCILER] GL_SAMPLE_BUFFERS == 0. glMinSampleShading will do nothing.\n"),
              std::string::npos)
        << printed;
    // The scene leaves an error behind, at the latest from its last step, which is refused as
    // unsupported. It is read here so that it is not carried on.
    error();
}

// At TRACE level the routines the calls share name themselves, with the kind of the call.
TEST_P(Gles3, SharedRoutinesNameThemselvesAtTraceLevel) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    const uint32_t program = program3();
    const uint64_t out = put(Bytes(16, 0)), values = put(Bytes(16, 0));
    call("glGenSamplers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t sampler = read32(out);
    char ids[96];
    snprintf(ids, sizeof ids, "target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    // `before` goes ahead of the process and thread and `after` behind them, because the routines
    // differ in where they print the kind of the call. The closing bracket and the newline are
    // added here.
    auto line = [&](const char* routine, const std::string& before, const std::string& after) {
        return std::string("TRACE [RECONCILER] ") + routine + "(" + before + ids + after + ")\n";
    };
    char matrix[32];
    // The matrix routine prints its address in hexadecimal with at least eight digits, filled up
    // with zeros, unlike the clear routine, which puts a decimal number behind `0x`.
    snprintf(matrix, sizeof matrix, "%08lx", (unsigned long)values);
    // The `handler` number tells which of the calls sharing a routine was made; the dispatch rows
    // give 0 with counts and 1 for the indirect form. The pname 0x2801 is printed in decimal,
    // 10241.
    struct Case {
        const char* call;
        std::vector<Arg> args;
        Bytes trailer;
        std::string line;
    } cases[] = {
        {"glClearBufferfv", {u32(0x1800), i32(0), u64(values)}, Bytes(16, 0),
         line("gles30_shared_clear_buffer", "handler=[2] ",
              " buffer=[1800] drawbuffer=[0] value=[0x" + std::to_string(values) + "] depth=[0.000000] stencil=[0]")},
        {"glSamplerParameteri", {u32(sampler), u32(0x2801), i32(0x2600)}, {},
         line("gles30_shared_sampler_parameter", "handler=[2] ",
              " sampler=[" + std::to_string(sampler) + "] pname=[10241]")},
        {"glGetSamplerParameteriv", {u32(sampler), u32(0x2801), u64(out)}, {},
         line("gles30_shared_get_sampler_parameter", "handler=[1] ",
              " sampler=[" + std::to_string(sampler) + "] pname=[10241]")},
        {"glProgramUniformMatrix2fv", {u32(program), i32(5), i32(1), u8(0), u64(values)}, Bytes(16, 0),
         line("gles31_shared_program_uniform_matrix_handle", "handler=[0] ",
              std::string(" target_location=[5] count=[1] transpose=[0] target_value=[") + matrix + "]")},
        {"glDispatchCompute", {u32(2), u32(3), u32(4)}, {},
         line("gles31_glDispatchCompute", "",
              " handler=[0] num_groups_x=[2] num_groups_y=[3] num_groups_z=[4] indirect=[0]")},
        {"glDispatchComputeIndirect", {u64(16)}, {},
         line("gles31_glDispatchCompute", "",
              " handler=[1] num_groups_x=[0] num_groups_y=[0] num_groups_z=[0] indirect=[16]")},
        {"glVertexAttribFormat", {u32(1), i32(4), u32(GL_FLOAT), u8(1), u32(8)}, {},
         line("gles31_shared_vertex_attrib_format_handle", "handler=[0] ",
              " attribindex=[1] size=[4] type=[1406] normalized=[1] relativeoffset=[8]")},
        {"glVertexAttribIFormat", {u32(2), i32(4), u32(GL_UNSIGNED_BYTE), u32(4)}, {},
         line("gles31_shared_vertex_attrib_format_handle", "handler=[1] ",
              " attribindex=[2] size=[4] type=[1401] normalized=[0] relativeoffset=[4]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Bytes p;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        p.insert(p.end(), c.trailer.begin(), c.trailer.end());
        *level = 6567;
        // The output of each row is captured by itself. At this level other routines log as well,
        // so the expected line is searched for and not compared with the whole.
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        *level = saved;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    }
    // Some of these calls are refused by the host, as no program has a uniform or a compute stage
    // for them; the code left over is thrown away.
    error();
}

// glColorMask and glColorMaski run through the one routine they share: its line with the index,
// the host call of the kind, its own name on the error check; a kind it does not know calls
// nothing.
TEST_P(Gles3, BothColourMasksRunThroughTheRoutineTheyShare) {
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    char ids[96];
    snprintf(ids, sizeof ids, "target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    // Eight bytes, of which the mask takes four, so the fifth can show whether more was written.
    const uint64_t out = put(Bytes(8, 0xEE));
    struct Case {
        const char* call;
        std::vector<Arg> args;
        // The plain form reports index 0, since the shared line has an index in any case.
        const char* masks; // index r g b a of the line
        _reconciler_call host;
        uint32_t index;
        // Asked of the host at `index` after the call. The two rows use opposite values for red,
        // green and blue, so the second cannot pass on what the first left behind.
        Bytes mask; // what the host's GL_COLOR_WRITEMASK at the index then reads
    } cases[] = {
        {"glColorMask", {u8(1), u8(0), u8(1), u8(1)}, " index=[0] r=[1] g=[0] b=[1] a=[1])", CALL_HOST_glColorMask,
         0, Bytes({1, 0, 1, 1})},
        {"glColorMaski", {u32(1), u8(0), u8(1), u8(0), u8(1)}, " index=[1] r=[0] g=[1] b=[0] a=[1])",
         CALL_HOST_glColorMaski, 1, Bytes({0, 1, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Bytes p;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        // Set back to zero here, so the check below sees exactly the one host call this row makes.
        counter(c.host);
        *level = 6566;
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        *level = saved;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string("DEBUG [RECONCILER] gles20_shared_color_mask(") + ids + c.masks + "\n"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(counter(c.host), 1u);
        EXPECT_EQ(error(), 0u);
        memory_.put(out, Bytes(8, 0xEE));
        // The answer is four booleans of one byte each. Five bytes are compared: the four of the
        // mask and one 0xEE that must have been left alone.
        call("glGetBooleani_v", {u32(GL_COLOR_WRITEMASK), u32(c.index), u64(out)});
        Bytes want = c.mask;
        want.push_back(0xEE);
        EXPECT_EQ(memory_.get(out, 5), want) << "the host's mask";
    }
    // A host refusal is reported under the routine's name.
    testing::internal::CaptureStdout();
    // Index 100 is beyond the draw buffers of the host, which answers with GL_INVALID_VALUE,
    // 0x0501. The line names the shared routine and not glColorMaski.
    call("glColorMaski", {u32(100), u8(1), u8(1), u8(1), u8(1)});
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR [RECONCILER] gles20_shared_color_mask on host returns error code 0x0501\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(error(), GL_INVALID_VALUE_);
    // The parameters are the kind of the call, the process, the thread, the index, four mask
    // values and the target's error word. Kind 2 is used below as one the routine does not know.
    auto routine = fn<void (*)(int, int, uint64_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t)>(
        "gles20_shared_color_mask");
    ASSERT_NE(routine, nullptr);
    counter(CALL_HOST_glColorMask);
    counter(CALL_HOST_glColorMaski);
    testing::internal::CaptureStdout();
    onWorker([&] { routine(2, kPid, kTid, 0, 1, 1, 1, 1, 0); });
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR [RECONCILER] Unrecognized handler [2] requested\n"), std::string::npos) << printed;
    // Both counters were cleared before the call, so their sum is 0 only if neither host function
    // was reached.
    EXPECT_EQ(counter(CALL_HOST_glColorMask) + counter(CALL_HOST_glColorMaski), 0u) << "no host call";
    EXPECT_EQ(error(), 0u);
}

// A host whose context was reset: the status goes to the target, and an INFO line tells it.
TEST_P(Gles3, AResetStatusOfTheHostReachesTheTargetAndIsTold) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // This is the table through which the library reaches the host, so replacing an entry changes
    // what its handlers get. The oracle has a table of its own and is not affected.
    hostwire_gles_imports* g = target_.gl;
    const auto real = g->glGetGraphicsResetStatus;
    // A lambda without captures turns into a plain function pointer, which is what the table
    // holds. The real function is kept, as a context that was really reset could not be used for
    // the rest of the test.
    g->glGetGraphicsResetStatus = [] { return GLenum(0x8253); }; // GL_GUILTY_CONTEXT_RESET
    *level = 6565;
    testing::internal::CaptureStdout();
    call("glGetGraphicsResetStatus", {});
    const std::string printed = testing::internal::GetCapturedStdout();
    *level = saved;
    // Put back before anything is checked, so the table is whole again even if an expectation
    // fails.
    g->glGetGraphicsResetStatus = real;
    EXPECT_EQ(result32(), 0x8253u);
    EXPECT_NE(printed.find("INFO [RECONCILER] glGetGraphicsResetStatus() reports 0x8253 reset status from the host "
                           "driver\n"),
              std::string::npos)
        << printed;
    // The status is an answer and not an error, so it must not be left pending as well.
    EXPECT_EQ(error(), 0u) << "no host error is read";
}

// The lines of refusals and desyncs, whose texts are put together at run time: each case's
// line in full, its pending error, and no host call where the call is refused.
TEST_P(Gles3, RefusalsAndDesyncsPrintTheirLines) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    constexpr uint32_t GL_FRAMEBUFFER_ = 0x8D40, GL_TEXTURE_2D_ = 0x0DE1, GL_BLEND_ = 0x0BE2,
                       GL_DRAW_INDIRECT_ = 0x8F3F, GL_ELEMENT_ARRAY_ = 0x8893;
    // The thread as text, for lines that are put together from string pieces instead of by
    // snprintf.
    char tid[32];
    snprintf(tid, sizeof tid, "%ld", long(kTid));
    // A texture to copy from, and one object of each kind the indirect draws need.
    const uint64_t out = put(Bytes(4, 0));
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t texture = read32(out);
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(texture)});
    // Immutable storage of one level, 4 × 4, gives the copy rows a complete texture: the only
    // thing wrong with each of these copies is then the target or the name it was built to test.
    call("glTexStorage2D", {u32(GL_TEXTURE_2D_), i32(1), u32(0x8058), i32(4), i32(4)});
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t framebuffer = read32(out);
    call("glGenVertexArrays", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t array = read32(out);
    // The indirect draws are refused on the default vertex array, so one of its own has to be
    // bound before the element buffer.
    call("glBindVertexArray", {u32(array)});
    const uint32_t commands = genBuffer(), elements = genBuffer(), lost = genBuffer();
    // Arrays: 3 vertices, 1 instance, first 0, reserved 7; elements: the same with base vertex 0.
    const uint32_t words[] = {3, 1, 0, 7, 3, 1, 0, 0, 7};
    call("glBindBuffer", {u32(GL_DRAW_INDIRECT_), u32(commands)});
    call("glBufferData", {u32(GL_DRAW_INDIRECT_), u64(sizeof words), u64(put(le(words, sizeof words))),
                          u32(GL_STATIC_DRAW)});
    const uint16_t indices[] = {0, 1, 2};
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_), u32(elements)});
    call("glBufferData", {u32(GL_ELEMENT_ARRAY_), u64(sizeof indices), u64(put(le(indices, sizeof indices))),
                          u32(GL_STATIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    // A buffer the model lost while it stays bound.
    auto forget = [&](uint32_t buffer) {
        // Removes the entry only from the model. The buffer still exists on the host and stays
        // bound, so the handler gets as far as the lookup that fails.
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            d->data_shared->buffers.erase(buffer);
            unlock(d);
        });
    };
    // Two names that were not handed out. 999 is also far from the names the test did make, so it
    // cannot meet one of them by chance.
    const uint32_t missing = 999, feedback = 77;
    // `run` may make several calls and checks of its own; the loop then looks for `line` and for
    // the pending code left at the end.
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string line;
        uint32_t pending;
        // Naming the counter here lets the loop clear it before and read it after the row. Rows in
        // which the host is reached on purpose leave it 0.
        uint32_t counter; // a host call that must not be made (0: none checked)
    } cases[] = {
        {"an unknown query", [&] { call("glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(99)}); },
         "ERROR [RECONCILER] The id[99] is not a name returned from a previous call to glGenQueries. "
         "GL_INVALID_OPERATION is generated and Host-side will NOT execute the call!\n",
         GL_INVALID_OPERATION_, CALL_HOST_glBeginQuery},
        {"deleting an unknown transform feedback",
         [&] { call("glDeleteTransformFeedbacks", {i32(1), u64(put(le(&feedback, 4)))}, le(&feedback, 4)); },
         std::string("WARN [RECONCILER] Can't find target transform feedback object [77] for pid/tid pair (77, ") +
             tid + ")!  Desync ahead.\n",
         0, CALL_HOST_glDeleteTransformFeedbacks},
        {"a negative compressed 3D image",
         [&] {
             // The size -1 is below zero and cannot be a number of bytes to fetch, so the image
             // address is of no importance.
             call("glCompressedTexImage3D", {u32(0x806F), i32(0), u32(0x9274), i32(4), i32(4), i32(1), i32(0), i32(-1),
                                             u64(out)});
         },
         "ERROR [RECONCILER] glCompressedTexImage3D() report error code [0x0501]. Host-side will NOT execute the "
         "call.\n",
         GL_INVALID_VALUE_, CALL_HOST_glCompressedTexImage3D},
        {"a negative compressed 3D sub-image",
         [&] {
             // The same code as in the row before, but this family prints it in decimal: 1281 is
             // 0x0501.
             call("glCompressedTexSubImage3D", {u32(0x806F), i32(0), i32(0), i32(0), i32(0), i32(4), i32(4), i32(1),
                                                u32(0x9274), i32(-8), u64(out)});
         },
         "ERROR [RECONCILER] glCompressedTexSubImage3D() report error code [1281]. Host-side will NOT execute the "
         "call.\n",
         GL_INVALID_VALUE_, CALL_HOST_glCompressedTexSubImage3D},
        {"an element draw into an incomplete framebuffer",
         [&] {
             call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(framebuffer)});
             call("glDrawElementsBaseVertex", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(0), i32(0)});
             // The error is taken inside the row, before the default framebuffer is bound again,
             // so that it clearly belongs to the draw. The loop then finds nothing pending and
             // expects 0.
             const uint32_t pending = error();
             // Bound back for the sake of the rows that follow, whose draws need a complete
             // framebuffer.
             call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(0)});
             EXPECT_EQ(pending, 0x0506u);
         },
         "ERROR [RECONCILER] glDrawElement*: Currently bound framebuffer is not framebuffer complete, host_status is "
         "0x8CD7.\n",
         0, CALL_HOST_glDrawElementsBaseVertex},
        {"an image copy from an unknown target",
         [&] {
             // The fields are source name, target, level and x, y, z, then the same six for the
             // destination, then the size. Here the name is good and only the source target 0x1234
             // is unknown.
             call("glCopyImageSubData", {u32(texture), u32(0x1234), i32(0), i32(0), i32(0), i32(0), u32(texture),
                                         u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1)});
         },
         "ERROR [RECONCILER] Unknown source target [0x1234] for object [" + std::to_string(texture) + "]\n",
         GL_INVALID_ENUM_, CALL_HOST_glCopyImageSubData},
        {"an image copy from an unknown name",
         [&] {
             // The reverse of the row before: a known target with a name that does not exist. The
             // code differs too, INVALID_VALUE for a name and INVALID_ENUM for a target.
             call("glCopyImageSubData", {u32(missing), u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0),
                                         u32(texture), u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0), i32(1),
                                         i32(1), i32(1)});
         },
         "ERROR [RECONCILER] Unknown source object name [999] for target [0xde1].\n", GL_INVALID_VALUE_,
         CALL_HOST_glCopyImageSubData},
        {"an image copy to an unknown target",
         [&] {
             // The source is good in this row and the next, so the check of the destination is
             // what has to stop the copy.
             call("glCopyImageSubData", {u32(texture), u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0),
                                         u32(texture), u32(0x1234), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1),
                                         i32(1)});
         },
         "ERROR [RECONCILER] Unknown destination target [0x1234] for object [" + std::to_string(texture) + "]\n",
         GL_INVALID_ENUM_, CALL_HOST_glCopyImageSubData},
        {"an image copy to an unknown name",
         [&] {
             call("glCopyImageSubData", {u32(texture), u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0),
                                         u32(missing), u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(0), i32(1),
                                         i32(1), i32(1)});
         },
         "ERROR [RECONCILER] Unknown destination object name [999] for target [0xde1].\n", GL_INVALID_VALUE_,
         CALL_HOST_glCopyImageSubData},
        {"an indexed enable the host refuses", [&] { call("glEnablei", {u32(GL_BLEND_), u32(100)}); },
         "ERROR [RECONCILER] glEnablei() failed, host side rendering mode status won't be updated.\n",
         GL_INVALID_VALUE_, 0},
        {"an indexed disable the host refuses", [&] { call("glDisablei", {u32(GL_BLEND_), u32(100)}); },
         "ERROR [RECONCILER] glDisablei() failed, host side rendering mode status won't be updated.\n",
         GL_INVALID_VALUE_, 0},
        {"a colour mask the host refuses",
         [&] { call("glColorMaski", {u32(100), u8(1), u8(1), u8(1), u8(1)}); },
         "ERROR [RECONCILER] gles20_shared_color_mask on host returns error code 0x0501\n", GL_INVALID_VALUE_, 0},
        {"a reserved word in an array command", [&] {
             hostwire_gles_imports* g = target_.gl;
             // Reading the counter resets it, so the 1 expected after the draw stands for this
             // draw alone.
             EXPECT_EQ(counter(CALL_HOST_glDrawArraysIndirect), 0u);
             call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
             EXPECT_EQ(counter(CALL_HOST_glDrawArraysIndirect), 1u) << "the draw goes on";
             (void)g;
         },
         "WARN [RECONCILER] glDrawArraysIndirect(): The reserved member of the DrawArraysIndirectCommand structure is "
         "not zero, behavior is undefined\n",
         0, 0},
        {"a reserved word in an element command", [&] {
             // Byte 16 is where the element command starts in the shared buffer. The reserved word
             // is only warned about; the draw must still reach the host.
             call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(16)});
             EXPECT_EQ(counter(CALL_HOST_glDrawElementsIndirect), 1u) << "the draw goes on";
         },
         "WARN [RECONCILER] glDrawElementsIndirect(): The reserved member of the DrawArraysIndirectCommand structure "
         "is not zero, behavior is undefined\n",
         0, 0},
        {"an array command in a buffer the model lost", [&] {
             // The buffer is bound first and forgotten afterwards. It stays bound for the
             // following row, which relies on it.
             call("glBindBuffer", {u32(GL_DRAW_INDIRECT_), u32(lost)});
             forget(lost);
             call("glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)});
         },
         "FATAL [RECONCILER] Can't find target buffer[" + std::to_string(lost) +
             "], glDrawArraysIndirect() will not execute.\n",
         0, CALL_HOST_glDrawArraysIndirect},
        {"an element command in a buffer the model lost",
         [&] { call("glDrawElementsIndirect", {u32(GL_TRIANGLES), u32(GL_UNSIGNED_SHORT), u64(0)}); },
         "FATAL [RECONCILER] Can't find target buffer[" + std::to_string(lost) +
             "], glDrawElementsIndirect() will not execute.\n",
         0, CALL_HOST_glDrawElementsIndirect},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero counter is cleared just before the row runs, so calls from the set-up or from
        // other rows do not count.
        if (c.counter)
            counter(c.counter);
        testing::internal::CaptureStdout();
        c.run();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        if (c.counter) {
            EXPECT_EQ(counter(c.counter), 0u) << "no host call";
        }
        // Read after every row, also where 0 is expected: a desync prints its FATAL line but sets
        // no GL error.
        EXPECT_EQ(error(), c.pending);
    }
    *level = saved;
}

// Each family's refusals, run: the call's line as its family gives it, and its code.
TEST_P(Gles3, RefusedCallsPrintTheirFamilysLines) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // A linked program whose shaders have no uniforms. Rows on programs can so be refused for the
    // reason they name and not because the program is missing.
    const uint32_t program = program3();
    const uint64_t out = put(Bytes(64, 0));
    char pidTid[64];
    snprintf(pidTid, sizeof pidTid, "%d", kPid);
    struct Case {
        // Names the row in the trace. The rows need no object beyond `program`, and most of them
        // rely on nothing being bound: the mapping rows, for one, expect no buffer at
        // GL_ARRAY_BUFFER.
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // Looked for as one piece, so a row that expects two lines also fixes their order and that
        // nothing stands between them. The families print enums differently: 0x1234 appears as
        // 4660 in one line and as 0x1234 in another.
        std::string line;
        // The one code the target then gets from glGetError. Where two checks fail in one call it
        // is the later one's: an unknown mode with the count -2 gives INVALID_VALUE. Rows with 0
        // are told in the log alone.
        uint32_t pending;
    } cases[] = {
        {"a feedback target", "glBindTransformFeedback", {u32(0x1234), u32(0)},
         "WARN [RECONCILER] target [4660] is not GL_TRANSFORM_FEEDBACK.\n", GL_INVALID_ENUM_},
        {"an unknown feedback object", "glBindTransformFeedback", {u32(0x8E22), u32(42)},
         "ERROR [RECONCILER] Can't find target transform feedback object 42.\n", GL_INVALID_OPERATION_},
        {"a negative varying count", "glTransformFeedbackVaryings", {u32(program), i32(-1), u64(0), u32(0x8C8C)},
         "WARN [RECONCILER] Negative number of varying variables specified [-1].\n", GL_INVALID_VALUE_},
        {"a varying of no program", "glTransformFeedbackVaryings", {u32(999), i32(0), u64(0), u32(0x8C8C)},
         "ERROR [RECONCILER] program: [999] is not the name of a program object generated by the GL! [1281]\n",
         GL_INVALID_VALUE_},
        {"a negative varying size", "glGetTransformFeedbackVarying",
         {u32(program), u32(0), i32(-1), u64(0), u64(out), u64(out), u64(out)},
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [-1] is less than 0! [1281]\n", GL_INVALID_VALUE_},
        {"a varying of an unlinked program", "glGetTransformFeedbackVarying",
         {u32(999), u32(0), i32(8), u64(0), u64(out), u64(out), u64(out)},
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [999] is not the name of a program object generated by "
         "the GL! [1281]\n",
         GL_INVALID_VALUE_},
        {"an unknown sync", "glClientWaitSync", {u64(5), u32(0), u64(0)},
         "ERROR [RECONCILER] Can't find target fence sync object [0x5], GL_INVALID_VALUE is returned.\n",
         GL_INVALID_VALUE_},
        {"a negative sync size", "glGetSynciv", {u64(5), u32(0x9114), i32(-1), u64(0), u64(out)},
         "ERROR [RECONCILER] bufSize[-1] is negative, GL_INVALID_VALUE error is generated.\n", GL_INVALID_VALUE_},
        {"a mapping without a buffer", "glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(0), u32(GL_MAP_READ_)},
         "ERROR [RECONCILER] Invalid target buffer specified [34962].\n", GL_INVALID_OPERATION_},
        {"a flush without a buffer", "glFlushMappedBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(4)},
         "ERROR [RECONCILER] Invalid target buffer specified [34962]. Returning error code for glGetError [1282]\n",
         GL_INVALID_OPERATION_},
        {"an unmap's stage 2 alone", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)},
         "FATAL [RECONCILER] Unexpected enter gles30_glUnmapBuffer() stage 2 by skipping stage 1.\n", 0},
        {"an unmap stage of no kind", "glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(7)},
         "FATAL [RECONCILER] Unrecognized stage 7\n", 0},
        {"a pointer query of no kind", "glGetBufferPointerv", {u32(GL_ARRAY_BUFFER), u32(0x1234), u64(out)},
         "ERROR [RECONCILER] Invalid target [34962] or buffer id [0] specified. Setting host glGetError as [1280].\n",
         GL_INVALID_ENUM_},
        {"a binary of no room", "glGetProgramBinary", {u32(program), i32(0), u64(out), u64(out), u64(out)},
         "ERROR [RECONCILER] bufSize[0] is less than or equal to 0. GL_INVALID_OPERATION is generated\n",
         GL_INVALID_OPERATION_},
        {"a binary of negative length", "glProgramBinary", {u32(program), u32(0), u64(out), i32(-1)},
         "ERROR [RECONCILER] length[-1] is less or equal to 0, glProgramBinary() may go wrong.\n", GL_INVALID_VALUE_},
        // The two buffers the message carries follow the fields.
        {"draw buffers on the default framebuffer", "glDrawBuffers", {i32(2), u64(out), u32(0x8CE0), u32(0x8CE1)},
         "ERROR [RECONCILER] GL is bound to the default framebuffer and n is not 1, GL_INVALID_OPERATION is "
         "generated. glDrawBuffers() will not execute.\n",
         GL_INVALID_OPERATION_},
        {"a negative invalidation", "glInvalidateFramebuffer", {u32(0x8D40), i32(-1), u64(out)},
         "ERROR [RECONCILER] numAttachments[-1] is negative, glInvalidateFramebuffer() may go wrong\n",
         GL_INVALID_VALUE_},
        {"a negative sub-invalidation", "glInvalidateSubFramebuffer",
         {u32(0x8D40), i32(0), u64(out), i32(0), i32(0), i32(4), i32(-2)},
         "ERROR [RECONCILER] numAttachments[0], width[4] or height[-2] is negative, glInvalidateSubFramebuffer() may "
         "go wrong\n",
         GL_INVALID_VALUE_},
        {"a negative format query", "glGetInternalformativ", {u32(0x8D41), u32(0x8058), u32(0x80A9), i32(-1), u64(out)},
         "ERROR [RECONCILER] bufSize[-1] is negative, GL_INVALID_VALUE is generated\n", GL_INVALID_VALUE_},
        {"a string of no list", "glGetStringi", {u32(0x1F00), u32(0)},
         "ERROR [RECONCILER] glGetStringi() accepts only the GL_EXTENSIONS token, but the name = [7936].\n",
         GL_INVALID_ENUM_},
        {"an unknown sampler", "glBindSampler", {u32(0), u32(99)},
         "ERROR [RECONCILER] Could not find target sampler id [99], GL_INVALID_OPERATION is generated.\n",
         GL_INVALID_OPERATION_},
        {"a parameter of an unknown sampler", "glSamplerParameteri", {u32(99), u32(0x2801), i32(0x2600)},
         "ERROR [RECONCILER] Could not find target sampler id [99], GL_INVALID_OPERATION is generated\n",
         GL_INVALID_OPERATION_},
        {"a block query of no kind", "glGetActiveUniformBlockiv", {u32(program), u32(0), u32(0x8A45), u64(out)},
         "ERROR [RECONCILER] glGetActiveUniformBlockiv: unrecognized pname[35397], error code[1280] is generated.\n",
         GL_INVALID_ENUM_},
        {"a negative uniform count", "glGetUniformIndices", {u32(program), i32(-1), u64(out), u64(out)},
         "ERROR [RECONCILER] Negative number of uniform count specified [-1].\n", GL_INVALID_VALUE_},
        {"a negative count of indices", "glGetActiveUniformsiv", {u32(program), i32(-1), u64(out), u32(0x8A37), u64(out)},
         "ERROR [RECONCILER] uniformCount[-1] is negative, GL_INVALID_VALUE is generated\n", GL_INVALID_VALUE_},
        {"a vertex buffer never made", "glBindVertexBuffer", {u32(0), u32(99), u64(0), i32(8)},
         "ERROR [RECONCILER] Target buffer object[99] not found. Reporting error code [0x502].\n",
         GL_INVALID_OPERATION_},
        {"an attribute beyond the array's", "glVertexAttribBinding", {u32(99), u32(0)},
         "ERROR [RECONCILER] Vertex attribute array index [99] not found. Reporting error code [0x501].\n",
         GL_INVALID_VALUE_},
        {"an element type of no kind", "glDrawElementsBaseVertex", {u32(GL_TRIANGLES), i32(3), u32(GL_FLOAT), u64(0), i32(0)},
         "ERROR [RECONCILER] Type [5126] can't be recognized.\n", GL_INVALID_ENUM_},
        {"a draw of no mode", "glDrawArraysInstanced", {u32(7), i32(0), i32(3), i32(1)},
         "ERROR [RECONCILER] Mode [7] can't be recognized.\n", GL_INVALID_ENUM_},
        {"an indirect draw on the default vertex array", "glDrawArraysIndirect", {u32(GL_TRIANGLES), u64(0)},
         "ERROR [RECONCILER] glDrawElementsIndirect() may not be called when the default vertex array object is "
         "bound. GL_INVALID_OPERATION is generated.\n",
         GL_INVALID_OPERATION_},
        {"an image of an unknown texture", "glBindImageTexture",
         {u32(0), u32(77), i32(0), u8(0), i32(0), u32(0x88B8), u32(0x8058)},
         std::string("FATAL [RECONCILER] Could not find host-side texture object for target-side texture object id "
                     "[77] for process id [") + pidTid + "], GL_INVALID_VALUE is generated.\n",
         GL_INVALID_VALUE_},
        {"a negative program uniform count", "glProgramUniform1fv", {u32(program), i32(0), i32(-1), u64(out)},
         "ERROR [RECONCILER] count[-1] is negative, GL_INVALID_VALUE is generated\n", GL_INVALID_VALUE_},
        {"a uniform of no program", "glProgramUniform1f", {u32(999), i32(0), f32(1)},
         "FATAL [RECONCILER] [999] is not the name of a program object generated by the GL!\n", 0},
        {"a matrix of no program", "glProgramUniformMatrix2fv", {u32(999), i32(0), i32(0), u8(0), u64(out)},
         "FATAL [RECONCILER] Could not find PO descriptor for target-side program id [999]. Host-side will NOT "
         "execute the call.\n",
         0},
        {"a location no uniform covers", "glProgramUniform1f", {u32(program), i32(5), f32(1)},
         "ERROR [RECONCILER] No uniform mapping exists for uniform location [5] of program with target-side id [" +
             std::to_string(program) + "]\n",
         GL_INVALID_OPERATION_},
        {"a pipeline never made", "glUseProgramStages", {u32(99), u32(1), u32(program)},
         "ERROR [RECONCILER] Can't find target program pipeline object 99.\n", GL_INVALID_OPERATION_},
        {"an active program never made", "glActiveShaderProgram", {u32(0), u32(999)},
         "ERROR [RECONCILER] glActiveShaderProgram: program = [999] is not the name of a program object generated "
         "by the GL! [1281]\n",
         GL_INVALID_VALUE_},
        {"a negative pipeline log", "glGetProgramPipelineInfoLog", {u32(1), i32(-1), u64(0), u64(0)},
         "ERROR [RECONCILER] maxLength[-1] is less than 0, GL_INVALID_VALUE is generated\n", GL_INVALID_VALUE_},
        {"a negative resource name size", "glGetProgramResourceName",
         {u32(program), u32(0x92E1), u32(0), i32(-1), u64(0), u64(0)},
         "ERROR [RECONCILER] maxLength[-1] is less than 0, GL_INVALID_VALUE is generated\n", GL_INVALID_VALUE_},
        {"an interface of no program", "glGetProgramInterfaceiv", {u32(999), u32(0x92E1), u32(0x92F5), u64(out)},
         "ERROR [RECONCILER] glGetProgramInterfaceiv() Could not find program object descriptor for target-side "
         "program id [999].\n",
         GL_INVALID_VALUE_},
        {"a negative log size", "glGetDebugMessageLog",
         {i32(1), i32(-1), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0)},
         "ERROR [RECONCILER] glGetDebugMessageLog() does not accept negative string buffer size\n",
         GL_INVALID_VALUE_},
        {"a negative label size", "glGetObjectLabel", {u32(0x82E0), u32(1), i32(-1), u64(0), u64(0)},
         "ERROR [RECONCILER] glGetObjectLabel() does not accept negative string buffer size\n", GL_INVALID_VALUE_},
        {"a label in no namespace", "glObjectLabel", {u32(0x1234), u32(1), i32(1), u64(0)},
         "ERROR [RECONCILER] Unknown namespace [0x1234] for object [1]\n", GL_INVALID_ENUM_},
        {"a label of no object", "glObjectLabel", {u32(0x82E0), u32(999), i32(1), u64(0)},
         "ERROR [RECONCILER] Unknown object name [999] for namespace [0x82e0].\n", GL_INVALID_OPERATION_},
        {"a label of no sync", "glObjectPtrLabel", {u64(77), i32(1), u64(0)},
         "ERROR [RECONCILER] The given pointer [[0x4d]] is not a valid sync object\n", GL_INVALID_VALUE_},
        {"a label query of no sync", "glGetObjectPtrLabel", {u64(77), i32(4), u64(0), u64(0)},
         "ERROR [RECONCILER] The given pointer [0x4d] is not a valid sync object\n", GL_INVALID_VALUE_},
        {"a message callback", "glDebugMessageCallback", {u64(0x1000), u64(0)},
         "ERROR [RECONCILER] host-only mode does not support glDebugMessageCallback()\n", GL_INVALID_OPERATION_},
        {"an end of no query", "glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)},
         "ERROR [RECONCILER] gles30_glEndQuery on host returns error code 0x0502\n", GL_INVALID_OPERATION_},
        {"a negative count with a base vertex", "glDrawElementsBaseVertex",
         {u32(GL_TRIANGLES), i32(-1), u32(GL_UNSIGNED_SHORT), u64(0), i32(0)},
         "ERROR [RECONCILER] count [-1] can't be a negative value.\n", GL_INVALID_VALUE_},
        // The last failing check's code stands.
        {"no mode and a negative count", "glDrawElementsBaseVertex",
         {u32(7), i32(-2), u32(GL_UNSIGNED_SHORT), u64(0), i32(0)},
         "ERROR [RECONCILER] Mode [7] can't be recognized.\nERROR [RECONCILER] count [-2] can't be a negative "
         "value.\n",
         GL_INVALID_VALUE_},
        {"a negative instance count with a base vertex", "glDrawElementsInstancedBaseVertex",
         {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(0), i32(-1), i32(0)},
         "ERROR [RECONCILER] primcount [-1] can't be a negative value.\n", GL_INVALID_VALUE_},
        {"a range ending before its start", "glDrawRangeElements",
         {u32(GL_TRIANGLES), u32(5), u32(1), i32(3), u32(GL_UNSIGNED_SHORT), u64(0)},
         "ERROR [RECONCILER] End [1] can't be smaller than Start [5].\n", GL_INVALID_VALUE_},
        // With a base vertex the host judges the range.
        {"a base-vertex range ending before its start", "glDrawRangeElementsBaseVertex",
         {u32(GL_TRIANGLES), u32(5), u32(1), i32(3), u32(GL_UNSIGNED_SHORT), u64(out), i32(0)},
         "ERROR [RECONCILER] gles32_glDrawRangeElementsBaseVertex on host returns error code 0x0501\n",
         GL_INVALID_VALUE_},
        {"a texture buffer never made", "glTexBuffer", {u32(0x8C2A), u32(0x8058), u32(99)},
         "ERROR [RECONCILER] Could not find buffer id [99].\n", GL_INVALID_OPERATION_},
        {"a texture buffer range never made", "glTexBufferRange",
         {u32(0x8C2A), u32(0x8058), u32(99), u64(0), u64(16)}, "ERROR [RECONCILER] Could not find buffer id [99].\n",
         GL_INVALID_OPERATION_},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        // Sends just the fields, so no array is carried after them. The rows are refused before
        // any such data would be needed.
        callArgs(c.call, c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(error(), c.pending);
    }
    *level = saved;
}

// A call without context data ends at its error check: its FATAL line, no host call and no
// answer, also where the call returns a value.
TEST_P(Gles3, CallsWithoutContextDataPrintTheirLineAndAnswerNothing) {
    call("glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    // A real sync made while the context data can still be had, so that the sync rows fail for
    // want of the context and not because of an unknown handle.
    const uint64_t sync = returned64();
    // Two switches of the test support: one turns the forced failures of an internal call on or
    // off, the other queues the outcome of its next run. Both have to be set before a lock fails.
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    constexpr uint32_t kLockContextData = 37;
    ASSERT_TRUE(failLocks(kLockContextData, true));
    char ids[64];
    snprintf(ids, sizeof ids, "<%d, %ld>", kPid, long(kTid));
    // The handlers use three different beginnings for the same failure, kept here as three
    // strings. Each row picks the one its handler prints.
    const std::string retrieve = std::string("FATAL [RECONCILER] Could not retrieve context data for current ") + ids +
                                 " pid/tid pair. ";
    const std::string acquire = std::string("FATAL [RECONCILER] Could not acquire context data for ") + ids +
                                " pid/tid pair. ";
    char byIdsText[160];
    snprintf(byIdsText, sizeof byIdsText,
             "FATAL [RECONCILER] Could not retrieve context data for process id [%d] and thread id [%ld]\n", kPid,
             long(kTid));
    const std::string byIds = byIdsText;
    // `line` holds the name each handler gives itself, and this is not always the call's own:
    // glGetTransformFeedbackVarying, for example, reports as glGetUniformIndices.
    struct Case {
        const char* call;
        std::vector<Arg> args;
        std::string line;
    } cases[] = {
        {"glIsQuery", {u32(1)}, retrieve + "glIsQuery() will not execute.\n"},
        {"glIsTransformFeedback", {u32(1)}, retrieve + "glIsTransformFeedback() will not execute.\n"},
        {"glIsSync", {u64(sync)}, retrieve + "glIsSync() will not execute.\n"},
        {"glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)}, retrieve + "glFenceSync() will not execute.\n"},
        {"glEnablei", {u32(0x0BE2), u32(1)}, acquire + "glEnablei() will not execute.\n"},
        {"glDisablei", {u32(0x0BE2), u32(1)}, acquire + "glDisablei() will not execute.\n"},
        {"glBindTransformFeedback", {u32(0x8E22), u32(0)}, retrieve + "glBindTransformFeedbacks() will not execute.\n"},
        {"glBeginTransformFeedback", {u32(GL_POINTS)}, byIds},
        {"glEndTransformFeedback", {}, byIds},
        {"glTransformFeedbackVaryings", {u32(1), i32(0), u64(0), u32(0x8C8C)},
         std::string("FATAL [RECONCILER] glTransformFeedbackVaryings: Could not retrieve context data for current ") +
             ids + ".\n"},
        {"glGetTransformFeedbackVarying", {u32(1), u32(0), i32(4), u64(16), u64(16), u64(16), u64(16)},
         std::string("FATAL [RECONCILER] glGetUniformIndices: Could not retrieve context data for current ") + ids +
             ".\n"},
        {"glClientWaitSync", {u64(sync), u32(0), u64(0)}, retrieve + "glClientWaitSync() will not execute.\n"},
        {"glWaitSync", {u64(sync), u32(0), u64(~0ull)}, retrieve + "glWaitSync() will not execute.\n"},
        {"glDeleteSync", {u64(sync)}, retrieve + "glDeleteSync() will not execute.\n"},
        {"glGetSynciv", {u64(sync), u32(GL_SYNC_STATUS_), i32(1), u64(0), u64(16)},
         retrieve + "glGetSynciv() will not execute.\n"},
        {"glIsEnabledi", {u32(0x0BE2), u32(0)}, acquire + "glIsEnabledi() will not execute.\n"},
        {"glCopyImageSubData",
         {u32(1), u32(0x0DE1), i32(0), i32(0), i32(0), i32(0), u32(2), u32(0x0DE1), i32(0), i32(0), i32(0), i32(0),
          i32(1), i32(1), i32(1)},
         retrieve + "glCopyImageSubData() will not execute.\n"},
        {"glTexBuffer", {u32(0x8C2A), u32(0x8058), u32(0)}, acquire + "glTexBuffer() will not execute.\n"},
        {"glBindSampler", {u32(0), u32(0)}, retrieve + "glBindSampler() will not execute.\n"},
        {"glIsSampler", {u32(1)}, retrieve + "glIsSampler() will not execute.\n"},
        {"glSamplerParameteri", {u32(1), u32(0x2801), i32(0x2600)},
         retrieve + "glSamplerParameter*() will not execute.\n"},
        {"glSamplerParameterIiv", {u32(1), u32(0x2801), u64(16)}, retrieve + "glSamplerParameter*() will not execute.\n"},
        {"glGetSamplerParameteriv", {u32(1), u32(0x2801), u64(16)},
         retrieve + "glGetSamplerParameter*() will not execute.\n"},
        {"glGetSamplerParameterIuiv", {u32(1), u32(0x2801), u64(16)},
         retrieve + "glGetSamplerParameter*() will not execute.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // One failure is queued per row, so the call's lock fails and the log has to show it. The
        // switch set before the loop stays on throughout.
        ASSERT_TRUE(failNextLock(kLockContextData, true));
        // Needed because an old answer would look like one given by this call, and the point of
        // the test is that there is none.
        returned_.clear();
        testing::internal::CaptureStdout();
        callArgs(c.call, c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_TRUE(returned_.empty()) << "no answer";
    }
    // A draw asks the host's framebuffer status first: into an incomplete framebuffer it fails as
    // such, into a complete one it then stops at the context data.
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(4, 0));
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t incomplete = read32(out);
    struct Draw {
        const char* call;
        std::vector<Arg> args;
        uint32_t host;
        // The two families of draws differ in the name they print in front of the framebuffer
        // complaint.
        const char* kind;
    } draws[] = {
        {"glDrawArraysInstanced", {u32(GL_TRIANGLES), i32(0), i32(3), i32(1)}, CALL_HOST_glDrawArraysInstanced,
         "glDrawArray*"},
        {"glDrawElementsBaseVertex", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(out), i32(0)},
         CALL_HOST_glDrawElementsBaseVertex, "glDrawElement*"},
    };
    for (const Draw& d : draws) {
        // The incomplete framebuffer comes first, then framebuffer 0. The same draw so stops at
        // two different places, and the expected line tells which.
        for (uint32_t framebuffer : {incomplete, 0u}) {
            SCOPED_TRACE(std::string(d.call) + (framebuffer ? " into an incomplete framebuffer" : ""));
            // Forced failures are turned off for the binding, which needs the context data itself,
            // and turned on again for the draw.
            failLocks(kLockContextData, false);
            call("glBindFramebuffer", {u32(0x8D40), u32(framebuffer)});
            ASSERT_EQ(error(), 0u);
            ASSERT_TRUE(failLocks(kLockContextData, true));
            ASSERT_TRUE(failNextLock(kLockContextData, true));
            counter(CALL_HOST_glCheckFramebufferStatus);
            counter(d.host);
            testing::internal::CaptureStdout();
            callArgs(d.call, d.args);
            const std::string printed = testing::internal::GetCapturedStdout();
            failLocks(kLockContextData, false);
            // Chosen by the framebuffer: the complaint of the status check if it is incomplete,
            // otherwise that of the context data, which can be reached only after the check has
            // passed.
            const std::string line =
                framebuffer ? std::string("ERROR [RECONCILER] ") + d.kind +
                                  ": Currently bound framebuffer is not framebuffer complete, host_status is 0x8CD7.\n"
                            : std::string("FATAL [RECONCILER] Could not retrieve context data for ") + ids +
                                  " pid/tid pair.\n";
            EXPECT_NE(printed.find(line), std::string::npos) << printed;
            // Exactly one status query in both cases. For the complete framebuffer it proves that
            // the host was asked before the lock was tried.
            EXPECT_EQ(counter(CALL_HOST_glCheckFramebufferStatus), 1u);
            EXPECT_EQ(counter(d.host), 0u) << "no draw";
            // An incomplete framebuffer leaves 0x0506 pending; missing context data leaves
            // nothing, as it is not an error GL knows.
            EXPECT_EQ(error(), framebuffer ? 0x0506u : 0u);
        }
    }
    failLocks(kLockContextData, false);
    EXPECT_EQ(error(), 0u);
}

// The failures of the query calls, each with its line: no host call (not even the host's error
// read), the code it leaves pending, and no lock taken before the name is seen to be 0.
TEST_P(Gles3, RefusedQueryCallsPrintTheirLinesAndSkipTheHost) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    constexpr uint32_t kLockContextData = 37;
    const uint64_t out = put(Bytes(4, 0));
    call("glGenQueries", {i32(1), u64(out)}, Bytes(4, 0));
    // A name that was really handed out and then deleted. It cannot be confused with one that was
    // never generated, and nothing else in the test uses it.
    const uint32_t gone = read32(out);
    call("glDeleteQueries", {i32(1), u64(out)}, le(&gone, 4));
    ASSERT_EQ(error(), 0u);
    // Stands for the target's result. It is compared after every row, so even a row that has
    // nothing to do with it would be caught writing there.
    const uint64_t params = put(Bytes(4, 0xEE));
    char ids[64];
    snprintf(ids, sizeof ids, "<%d, %ld>", kPid, long(kTid));
    const std::string retrieve =
        std::string("FATAL [RECONCILER] Could not retrieve context data for current ") + ids + " pid/tid pair. ";
    const std::string name = std::to_string(gone);
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        Bytes carried;
        // Queues a failure of the next lock. In the row for id 0 the failure must go unused, since
        // that row expects the line of the id and not the one of the context data.
        bool noContext; // the next lock fails
        std::string line;
        uint32_t pending;
        uint32_t skipped; // the host call not made
        // True where the handler goes on to read the host's error although it made no call for the
        // name. The counter of glGetError is then not checked.
        bool readsHostError;
    } cases[] = {
        // The next lock would fail: the line proves none was taken.
        {"a query of id 0", "glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(0)}, {}, true,
         "ERROR [RECONCILER] id can't be 0\n", GL_INVALID_OPERATION_, CALL_HOST_glBeginQuery, false},
        {"a deleted name asked", "glIsQuery", {u32(gone)}, {}, false,
         "DEBUG [RECONCILER] Can't find target query object " + name + ", GL_FALSE is returned.\n", 0,
         CALL_HOST_glIsQuery, false},
        {"a deleted name deleted", "glDeleteQueries", {i32(1), u64(out)}, le(&gone, 4), false,
         "WARN [RECONCILER] Query object id [" + name + "] is not recognized for pid/tid pair (" +
             std::to_string(kPid) + ", " + std::to_string(long(kTid)) + ")! Desync ahead\n",
         0, CALL_HOST_glDeleteQueries, true},
        {"the result of a deleted name", "glGetQueryObjectuiv", {u32(gone), u32(GL_QUERY_RESULT_), u64(params)}, {},
         false,
         "FATAL [RECONCILER] Could not find target<=>host query object ID mapping! glGetQueryObjectuivEXT() call "
         "will not be executed.\n",
         GL_INVALID_OPERATION_, CALL_HOST_glGetQueryObjectuiv, false},
        {"a query begun without context data", "glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(gone)}, {}, true,
         retrieve + "glBeginQuery() will not execute.\n", 0, CALL_HOST_glBeginQuery, false},
        {"a result asked without context data", "glGetQueryObjectuiv",
         {u32(gone), u32(GL_QUERY_RESULT_), u64(params)}, {}, true, retrieve + "glQueryObjectuiv() will not execute.\n",
         0, CALL_HOST_glGetQueryObjectuiv, false},
    };
    *level = 6566;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Turned on before each row and off after it, because the calls made by the checks
        // themselves must find the context data.
        ASSERT_TRUE(failLocks(kLockContextData, true));
        if (c.noContext) {
            ASSERT_TRUE(failNextLock(kLockContextData, true));
        }
        counter(c.skipped);
        // Cleared right before the message is sent: the test's own use of `error()` in the row
        // before may have reached the host.
        counter(CALL_HOST_glGetError);
        Bytes payload;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        payload.insert(payload.end(), c.carried.begin(), c.carried.end());
        returned_.clear();
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string printed = testing::internal::GetCapturedStdout();
        failLocks(kLockContextData, false);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(counter(c.skipped), 0u) << "no host call";
        if (!c.readsHostError) {
            EXPECT_EQ(counter(CALL_HOST_glGetError), 0u) << "no host error read";
        }
        // The one row whose refusal is also an answer. An unknown name is a plain GL_FALSE, a
        // single byte and not a 32-bit word.
        if (std::string(c.call) == "glIsQuery") {
            EXPECT_EQ(returned_, Bytes({0})) << "GL_FALSE, one byte";
        }
        EXPECT_EQ(memory_.get(params, 4), Bytes(4, 0xEE)) << "nothing written";
        EXPECT_EQ(error(), c.pending);
    }
    *level = saved;
}

// Invalidation: a bound framebuffer takes any list to the host, an empty one too; the default
// framebuffer takes only GL_COLOR, GL_DEPTH and GL_STENCIL. Layers of textures the model does
// not know, and calls without context data, are refused with their lines.
TEST_P(Gles3, InvalidationAndLayersFollowTheBoundFramebuffer) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    constexpr uint32_t kLockContextData = 37;
    constexpr uint32_t GL_FRAMEBUFFER_ = 0x8D40, GL_COLOR_ = 0x1800, GL_DEPTH_ = 0x1801, GL_STENCIL_ = 0x1802,
                       GL_COLOR_ATTACHMENT0_ = 0x8CE0, GL_READ_FRAMEBUFFER_ = 0x8CA8;
    const uint64_t out = put(Bytes(4, 0));
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t framebuffer = read32(out);
    ASSERT_EQ(error(), 0u);
    // Turns a list of enums into the bytes a message carries, four for each and the lowest first:
    // 0x1800 becomes 00 18 00 00.
    auto list = [](std::initializer_list<uint32_t> a) {
        Bytes b;
        for (uint32_t v : a)
            for (int i = 0; i < 4; ++i)
                b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    char ids[64];
    snprintf(ids, sizeof ids, "<%d, %ld>", kPid, long(kTid));
    // Both invalidation calls print this same line, and the rectangle form too names itself
    // glInvalidateFramebuffer in it.
    const std::string noContext = std::string("FATAL [RECONCILER] Could not acquire context data for ") + ids +
                                  " pid/tid pair. glInvalidateFramebuffer() will not execute.\n";
    const std::string notDefault = "ERROR [RECONCILER] An INVALID_ENUM error is generated if the default framebuffer "
                                   "is bound to target and attachments are not one of GL_COLOR, GL_DEPTH, GL_STENCIL.\n";
    const uint64_t at = put(Bytes(16, 0));
    struct Case {
        const char* what;
        // Bound to GL_FRAMEBUFFER, which sets the draw and the read binding together. `read` can
        // then move the read binding alone.
        uint32_t bound; // the framebuffer bound first
        bool failLock;
        const char* call;
        std::vector<Arg> args;
        Bytes carried;
        // Where it is empty the loop asks instead that no FATAL line appears.
        std::string line; // empty: none asked
        uint32_t pending;
        uint32_t host;
        // 1 also for calls that end in an error from the host, such as an attachment the host
        // itself refuses. The count is what tells a refusal by the reconciler from one by the
        // host.
        uint32_t made;          // host calls of `host`
        // ~0 is used as "leave it" because 0 is a real choice here, the default framebuffer. As it
        // is the default, most rows need not mention it.
        uint32_t read = ~0u;    // then bound to GL_READ_FRAMEBUFFER alone, unless ~0
    } cases[] = {
        {"no attachments, framebuffer bound", framebuffer, false, "glInvalidateFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(0), u64(0)}, {}, "", 0, CALL_HOST_glInvalidateFramebuffer, 1},
        {"no attachments in a rectangle, framebuffer bound", framebuffer, false, "glInvalidateSubFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(0), u64(0), i32(0), i32(0), i32(4), i32(4)}, {}, "", 0,
         CALL_HOST_glInvalidateSubFramebuffer, 1},
        {"a colour attachment, framebuffer bound", framebuffer, false, "glInvalidateFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(1), u64(at)}, list({GL_COLOR_ATTACHMENT0_}), "", 0,
         CALL_HOST_glInvalidateFramebuffer, 1},
        {"the default's buffers", 0, false, "glInvalidateFramebuffer", {u32(GL_FRAMEBUFFER_), i32(3), u64(at)},
         list({GL_COLOR_, GL_DEPTH_, GL_STENCIL_}), "", 0, CALL_HOST_glInvalidateFramebuffer, 1},
        {"a colour attachment of the default", 0, false, "glInvalidateFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(1), u64(at)}, list({GL_COLOR_ATTACHMENT0_}), notDefault, GL_INVALID_ENUM_,
         CALL_HOST_glInvalidateFramebuffer, 0},
        {"a colour attachment of the default after its colour", 0, false, "glInvalidateFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(2), u64(at)}, list({GL_COLOR_, GL_COLOR_ATTACHMENT0_}), notDefault,
         GL_INVALID_ENUM_, CALL_HOST_glInvalidateFramebuffer, 0},
        {"a colour attachment of the default in a rectangle", 0, false, "glInvalidateSubFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(1), u64(at), i32(0), i32(0), i32(4), i32(4)}, list({GL_COLOR_ATTACHMENT0_}),
         notDefault, GL_INVALID_ENUM_, CALL_HOST_glInvalidateSubFramebuffer, 0},
        // The draw binding decides, also for GL_READ_FRAMEBUFFER.
        {"a colour attachment of a bound read framebuffer, the draw framebuffer the default", 0, false,
         "glInvalidateFramebuffer", {u32(GL_READ_FRAMEBUFFER_), i32(1), u64(at)}, list({GL_COLOR_ATTACHMENT0_}),
         notDefault, GL_INVALID_ENUM_, CALL_HOST_glInvalidateFramebuffer, 0, framebuffer},
        {"the same in a rectangle", 0, false, "glInvalidateSubFramebuffer",
         {u32(GL_READ_FRAMEBUFFER_), i32(1), u64(at), i32(0), i32(0), i32(4), i32(4)}, list({GL_COLOR_ATTACHMENT0_}),
         notDefault, GL_INVALID_ENUM_, CALL_HOST_glInvalidateSubFramebuffer, 0, framebuffer},
        {"a colour attachment of the default read framebuffer, a draw framebuffer bound: the host judges",
         framebuffer, false, "glInvalidateFramebuffer", {u32(GL_READ_FRAMEBUFFER_), i32(1), u64(at)},
         list({GL_COLOR_ATTACHMENT0_}), "", GL_INVALID_ENUM_, CALL_HOST_glInvalidateFramebuffer, 1, 0},
        {"a layer of a texture never made", framebuffer, false, "glFramebufferTextureLayer",
         {u32(GL_FRAMEBUFFER_), u32(GL_COLOR_ATTACHMENT0_), u32(999), i32(0), i32(0)}, {},
         "ERROR [RECONCILER] RBO/TO iterator not found. Host-side will NOT execute the call. GL_INVALID_OPERATION "
         "is generated.\n",
         GL_INVALID_OPERATION_, CALL_HOST_glFramebufferTextureLayer, 0},
        {"an invalidation without context data", framebuffer, true, "glInvalidateFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(0), u64(0)}, {}, noContext, 0, CALL_HOST_glInvalidateFramebuffer, 0},
        {"a rectangle's invalidation without context data", framebuffer, true, "glInvalidateSubFramebuffer",
         {u32(GL_FRAMEBUFFER_), i32(0), u64(0), i32(0), i32(0), i32(4), i32(4)}, {}, noContext, 0,
         CALL_HOST_glInvalidateSubFramebuffer, 0},
        // These two take no lock.
        {"multisample storage without context data", 0, true, "glRenderbufferStorageMultisample",
         {u32(0x8D41), i32(0), u32(0x8058), i32(4), i32(4)}, {}, "", GL_INVALID_OPERATION_ /* no renderbuffer bound */,
         CALL_HOST_glRenderbufferStorageMultisample, 1},
        {"a format query without context data", 0, true, "glGetInternalformativ",
         {u32(0x8D41), u32(0x8058), u32(0x9380), i32(0), u64(0)}, {}, "", 0, CALL_HOST_glGetInternalformativ, 1},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(c.bound)});
        if (c.read != ~0u)
            call("glBindFramebuffer", {u32(GL_READ_FRAMEBUFFER_), u32(c.read)});
        ASSERT_EQ(error(), 0u);
        // Reset after the bindings and before the switch is turned on, so just the call under test
        // is counted.
        counter(c.host);
        ASSERT_TRUE(failLocks(kLockContextData, true));
        // For a row without `failLock` the switch is on but no failure is queued, and the call
        // must go through as usual.
        if (c.failLock) {
            ASSERT_TRUE(failNextLock(kLockContextData, true));
        }
        Bytes payload;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        payload.insert(payload.end(), c.carried.begin(), c.carried.end());
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string printed = testing::internal::GetCapturedStdout();
        failLocks(kLockContextData, false);
        // The multisample storage and format rows depend on this branch: a failure is queued for
        // them, and that no FATAL line shows up means they did not ask for the lock.
        if (c.line.empty())
            EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
        else
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        // Checked for every row, refused or not, so a row that expects a host call fails if the
        // call was swallowed without a line.
        EXPECT_EQ(counter(c.host), c.made);
        EXPECT_EQ(error(), c.pending);
    }
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(0)});
    *level = saved;
}

// Vertex buffer bindings: the format and divisor calls need no context data; the calls that
// do print their line without it, and so do a lost vertex array and the host's refusal.
TEST_P(Gles3, VertexBufferBindingCallsPrintTheirLinesAndNeedContextDataOnlyWhereTheyLock) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    constexpr uint32_t kLockContextData = 37, GL_INT_ = 0x1404;
    const uint64_t out = put(Bytes(4, 0));
    call("glGenVertexArrays", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t array = read32(out);
    // A vertex array of its own, because GL refuses the vertex buffer binding calls while the
    // default one is bound.
    call("glBindVertexArray", {u32(array)});
    const uint32_t buffer = genBuffer();
    ASSERT_EQ(error(), 0u);
    char ids[64];
    snprintf(ids, sizeof ids, "<%d, %ld>", kPid, long(kTid));
    const std::string noContext = std::string("FATAL [RECONCILER] Could not retrieve context data for current ") +
                                  ids + ".\n";
    // Takes the bound vertex array out of the model and leaves the context's note of which one is
    // bound. It is not used before the loop is done, as the rows need the entry.
    auto lose = [&] {
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            d->nonshared.vertexArrays.erase(array);
            unlock(d);
        });
    };
    struct Case {
        const char* what;
        // Set both for calls expected to fail and for those expected not to notice. In the format
        // and divisor rows the queued failure stays unused, and this is what shows that they take
        // no lock.
        bool failLock;
        const char* call;
        std::vector<Arg> args;
        std::string line; // empty: none asked
        uint32_t pending;
        uint32_t host;
        // The refused binding also expects 1: index 999 is passed on, and the refusal comes back
        // from the host.
        uint32_t made; // host calls of `host`
    } cases[] = {
        {"a format without context data", true, "glVertexAttribFormat",
         {u32(1), i32(2), u32(GL_FLOAT), u8(0), u32(0)}, "", 0, CALL_HOST_glVertexAttribFormat, 1},
        {"an integer format without context data", true, "glVertexAttribIFormat", {u32(1), i32(4), u32(GL_INT_), u32(0)},
         "", 0, CALL_HOST_glVertexAttribIFormat, 1},
        {"a divisor without context data", true, "glVertexBindingDivisor", {u32(1), u32(1)}, "", 0,
         CALL_HOST_glVertexBindingDivisor, 1},
        {"buffer 0", false, "glBindVertexBuffer", {u32(1), u32(0), u64(0), i32(8)}, "", 0,
         CALL_HOST_glBindVertexBuffer, 1},
        {"a buffer bound without context data", true, "glBindVertexBuffer", {u32(1), u32(buffer), u64(0), i32(8)},
         noContext, 0, CALL_HOST_glBindVertexBuffer, 0},
        {"an attribute bound without context data", true, "glVertexAttribBinding", {u32(1), u32(1)}, noContext, 0,
         CALL_HOST_glVertexAttribBinding, 0},
        {"an attribute's divisor without context data", true, "glVertexAttribDivisor", {u32(1), u32(1)},
         std::string("FATAL [RECONCILER] Could not retrieve context data for current ") + ids +
             " pid/tid pair. glVertexAttribDivisor() will not execute.\n",
         0, CALL_HOST_glVertexAttribDivisor, 0},
        {"a binding the host refuses", false, "glVertexAttribBinding", {u32(1), u32(999)},
         "ERROR [RECONCILER] Host-side glVertexAttribBinding() call failed with error [1281]. \n", GL_INVALID_VALUE_,
         CALL_HOST_glVertexAttribBinding, 1},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        counter(c.host);
        // The switch is turned on in each row, also where no failure is queued, and off again
        // before the error is read.
        ASSERT_TRUE(failLocks(kLockContextData, true));
        if (c.failLock) {
            ASSERT_TRUE(failNextLock(kLockContextData, true));
        }
        Bytes payload;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string printed = testing::internal::GetCapturedStdout();
        failLocks(kLockContextData, false);
        // Rows with no line of their own must at least be free of FATAL, the level at which
        // missing context data is told.
        if (c.line.empty())
            EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
        else
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(counter(c.host), c.made);
        EXPECT_EQ(error(), c.pending);
    }
    // The bound vertex array lost from the model: the host is not told, and no error follows.
    lose();
    // Cleared before the call. From here on the model has no entry for the bound vertex array, and
    // the two calls below must each stop at that lookup.
    counter(CALL_HOST_glVertexAttribBinding);
    testing::internal::CaptureStdout();
    call("glVertexAttribBinding", {u32(1), u32(1)});
    const std::string printed = testing::internal::GetCapturedStdout();
    // The line names the vertex array that is bound according to the context, though its entry is
    // gone. That number is how a reader of the log would find the object concerned.
    EXPECT_NE(printed.find("FATAL [RECONCILER] Could not find currently bound vertex array object descriptor id [" +
                           std::to_string(array) + "]. Host-side will NOT be aware of the call\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(counter(CALL_HOST_glVertexAttribBinding), 0u);
    EXPECT_EQ(error(), 0u);
    counter(CALL_HOST_glVertexAttribDivisor);
    testing::internal::CaptureStdout();
    call("glVertexAttribDivisor", {u32(1), u32(1)});
    const std::string divisor = testing::internal::GetCapturedStdout();
    // The same loss, but the divisor call ends its line in another way, so the two are checked
    // separately.
    EXPECT_NE(divisor.find("FATAL [RECONCILER] Could not find currently bound vertex array object descriptor id [" +
                           std::to_string(array) + "]. DESYNC AHEAD.\n"),
              std::string::npos)
        << divisor;
    EXPECT_EQ(counter(CALL_HOST_glVertexAttribDivisor), 0u);
    EXPECT_EQ(error(), 0u);
    call("glBindVertexArray", {u32(0)});
    *level = saved;
}

// The host's wait stands in for one that blocks: while it runs, another host thread takes the
// waiting thread's context lock.
GLenum (*g_realWait)(GLsync, GLbitfield, GLuint64) = nullptr;
std::function<bool()> g_duringWait;
bool g_lockFree = false;
// Runs the probe first and then the real wait. As it is called from inside the handler, the probe
// sees the lock in the state the handler leaves it in while the host is busy.
GLenum waitWatchingTheLock(GLsync s, GLbitfield f, GLuint64 t) {
    g_lockFree = g_duringWait();
    return g_realWait(s, f, t);
}

// Whether another host thread takes the calling thread's context lock while the host call runs.
std::function<bool()> anotherThreadLocks(void* (*lock)(int, uint64_t), bool (*unlock)(void*)) {
    return [lock, unlock] {
        // Shared between this closure and the thread, since the thread may outlive the closure: if
        // the wait below runs out, the promise is still there when the thread sets it later.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> locked = done->get_future();
        // Detached: with the lock held across the host call it gets it only after the call.
        std::thread([lock, unlock, done] {
            // Takes the lock of the same process and thread that is waiting, and gives it back at
            // once. Reaching the next line is the whole proof needed.
            unlock(lock(kPid, kTid));
            done->set_value();
        }).detach();
        // Only a hang is bounded: a lock held across the call never comes free while it lasts.
        return locked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
}

TEST_P(Gles3, ClientWaitSyncWaitsOutsideTheContextLock) {
    call("glFenceSync", {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    const uint64_t sync = returned64();
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    g_duringWait = anotherThreadLocks(lock, unlock);
    g_realWait = target_.gl->glClientWaitSync;
    // Swapped in the library's table only for the one call below and put back right after it,
    // before the checks.
    target_.gl->glClientWaitSync = waitWatchingTheLock;
    // One millisecond is enough for the real wait. How long the probe takes does not count towards
    // it, as the probe is over before the host is asked.
    call("glClientWaitSync", {u64(sync), u32(1), u64(1000000)});
    target_.gl->glClientWaitSync = g_realWait;
    EXPECT_TRUE(g_lockFree);
    EXPECT_EQ(error(), 0u);
}

// The compressed 3D uploads read their image under the context's lock and call the host without
// it: the host's entry stands in for one that takes its time, while another thread takes the lock.
void (*g_realCompressed)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLsizei, const void*) = nullptr;
// One pointer for each of the two calls, since their parameter lists differ: the sub-image form
// has three offsets and gives the size after them.
void (*g_realCompressedSub)(GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLsizei,
                            const void*) = nullptr;
bool g_compressedLockFree = false;
// Notes whether the lock was free and then hands every argument on unchanged, so the upload really
// takes place and the test can check that no error is pending.
void compressedWatchingTheLock(GLenum t, GLint l, GLenum f, GLsizei w, GLsizei h, GLsizei d, GLint b, GLsizei n,
                               const void* p) {
    g_compressedLockFree = g_duringWait();
    g_realCompressed(t, l, f, w, h, d, b, n, p);
}
// Needs `g_realCompressedSub` to be set first. It uses the same probe as the full upload.
void compressedSubWatchingTheLock(GLenum t, GLint l, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d,
                                  GLenum f, GLsizei n, const void* p) {
    g_compressedLockFree = g_duringWait();
    g_realCompressedSub(t, l, x, y, z, w, h, d, f, n, p);
}

TEST_P(Gles3, CompressedThreeDimensionalUploadsCallTheHostOutsideTheContextLock) {
    constexpr uint32_t GL_TEXTURE_2D_ARRAY_ = 0x8C1A, GL_COMPRESSED_RGBA8_ETC2_EAC_ = 0x9278;
    const uint64_t out = put(Bytes(4, 0));
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindTexture", {u32(GL_TEXTURE_2D_ARRAY_), u32(read32(out))});
    const uint64_t image = put(Bytes(32, 0x5A)); // two 4 x 4 layers of 16 bytes
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    g_duringWait = anotherThreadLocks(lock, unlock);
    g_realCompressed = target_.gl->glCompressedTexImage3D;
    g_realCompressedSub = target_.gl->glCompressedTexSubImage3D;
    target_.gl->glCompressedTexImage3D = compressedWatchingTheLock;
    target_.gl->glCompressedTexSubImage3D = compressedSubWatchingTheLock;
    // Without this a true left from before could pass for the result of the coming upload.
    g_compressedLockFree = false;
    // Width 4, height 4, depth 2: two blocks of 16 bytes are the 32 bytes passed as the image
    // size. The store is needed for the sub-image upload that follows.
    call("glCompressedTexImage3D", {u32(GL_TEXTURE_2D_ARRAY_), i32(0), u32(GL_COMPRESSED_RGBA8_ETC2_EAC_), i32(4),
                                    i32(4), i32(2), i32(0), i32(32), u64(image)});
    EXPECT_TRUE(g_compressedLockFree) << "glCompressedTexImage3D";
    g_compressedLockFree = false;
    // Replaces the second layer alone, z offset 1 and depth 1, so the size is one block of 16
    // bytes.
    call("glCompressedTexSubImage3D", {u32(GL_TEXTURE_2D_ARRAY_), i32(0), i32(0), i32(0), i32(1), i32(4), i32(4),
                                       i32(1), u32(GL_COMPRESSED_RGBA8_ETC2_EAC_), i32(16), u64(image)});
    EXPECT_TRUE(g_compressedLockFree) << "glCompressedTexSubImage3D";
    target_.gl->glCompressedTexImage3D = g_realCompressed;
    target_.gl->glCompressedTexSubImage3D = g_realCompressedSub;
    EXPECT_EQ(error(), 0u);
}

TEST_P(Gles3, TransformFeedbackCapturesIntoABufferReadBackByMapping) {
    // Each vertex gives its position, its number and 1.0, so the captured values show which vertex
    // they came from and in which order they were written.
    const char* vs = "#version 300 es\nlayout(location = 0) in vec2 pos;\nout vec4 v;\n"
                     "void main() { v = vec4(pos, float(gl_VertexID), 1.0); gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const char* fs = "#version 300 es\nprecision mediump float;\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n";
    const uint32_t vert = shader(0x8B31, vs), frag = shader(0x8B30, fs);
    call("glCreateProgram", {});
    const uint32_t p = result32();
    call("glAttachShader", {u32(p), u32(vert)});
    call("glAttachShader", {u32(p), u32(frag)});
    const Bytes varying = nameBytes("v");
    // Has to come before the link: GL takes the list of captured varyings into account only when
    // the program is linked.
    call("glTransformFeedbackVaryings", {u32(p), i32(1), u64(put(varying)), u32(0x8C8C /* interleaved */)}, varying);
    ASSERT_EQ(error(), 0u);
    call("glLinkProgram", {u32(p)});
    call("glUseProgram", {u32(p)});
    const uint64_t out = put(Bytes(64, 0xEE));
    // The four addresses lie in one block: the length at 0, the size at 4, the type at 8 and the
    // name from 12 on.
    call("glGetTransformFeedbackVarying", {u32(p), u32(0), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(out + 12)});
    const uint32_t answer[] = {1, 1, 0x8B52 /* GL_FLOAT_VEC4 */};
    EXPECT_EQ(memory_.get(out, 12), le(answer, 12));
    // Sixteen bytes, `v` and 15 zeros, followed by one that must still be 0xEE. The whole
    // `bufSize` is written, though the name needs only two bytes of it.
    Bytes name(16, 0);
    name[0] = 'v';
    name.push_back(0xEE);
    EXPECT_EQ(memory_.get(out + 12, 17), name) << "the whole bufSize bytes of the name, zero after its NUL";

    call("glGenTransformFeedbacks", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t feedback = read32(out);
    call("glGenTransformFeedbacks", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t idle = read32(out);
    // The second object stays idle during the capture and is used to see whether a refused
    // deletion spares objects that are not involved.
    ASSERT_NE(idle, feedback);
    call("glBindTransformFeedback", {u32(0x8E22), u32(idle)}); // bound once, so the host knows it
    call("glBindTransformFeedback", {u32(0x8E22), u32(feedback)});
    const uint32_t buffer = genBuffer();
    // Binding at index 0 also binds the buffer at the generic point, which is why glBufferData and
    // the mapping can use the same target without another glBindBuffer.
    call("glBindBufferBase", {u32(0x8C8E /* GL_TRANSFORM_FEEDBACK_BUFFER */), u32(0), u32(buffer)});
    // Three vertices of four floats make 48 bytes.
    call("glBufferData", {u32(0x8C8E), u64(48), u64(0), u32(GL_DYNAMIC_READ)});
    const uint64_t at = put(le(kPositions, sizeof kPositions));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(at)});
    call("glEnableVertexAttribArray", {u32(0)});
    // The mode has to agree with that of the draw, GL_POINTS in both, which also makes the capture
    // one record per vertex.
    call("glBeginTransformFeedback", {u32(GL_POINTS)});
    // Pausing and resuming brings the object back to the active state, so the deletions below
    // still meet a capture in progress.
    call("glPauseTransformFeedback", {});
    call("glResumeTransformFeedback", {});
    testing::internal::CaptureStdout();
    // The output is captured because the refusal is told in two ways, by its line and by the
    // pending code.
    call("glDeleteTransformFeedbacks", {i32(1), u64(put(le(&feedback, 4)))}, le(&feedback, 4));
    const std::string refusal = testing::internal::GetCapturedStdout();
    EXPECT_NE(refusal.find("ERROR [RECONCILER] Transform feedback is active, the underlying object is not deleted for "
                           "pid/tid pair (" + std::to_string(kPid) + ", " + std::to_string(long(kTid)) + ")!\n"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the capturing object stays";
    // While one captures, the call is refused whole: an object that does not capture stays too.
    call("glDeleteTransformFeedbacks", {i32(1), u64(put(le(&idle, 4)))}, le(&idle, 4));
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "an idle object while another captures";
    // Answers 1 for an object that has been bound at least once, so the early binding of `idle` is
    // what makes this check possible.
    call("glIsTransformFeedback", {u32(idle)});
    EXPECT_EQ(returned_, Bytes({1})) << "the idle object is still there";
    call("glDrawArrays", {u32(GL_POINTS), i32(0), i32(3)});
    call("glEndTransformFeedback", {});
    ASSERT_EQ(error(), 0u);
    call("glMapBufferRange", {u32(0x8C8E), u64(0), u64(48), u32(GL_MAP_READ_)});
    // The records of vertices 0 to 2: (-1, -1), (1, -1) and (0, 1), each followed by its number
    // and 1. The capture has come through a pause and a resume without loss.
    const float captured[] = {-1, -1, 0, 1, 1, -1, 1, 1, 0, 1, 2, 1};
    EXPECT_EQ(memory_.get(returned64(), 48), le(captured, 48));
    call("glUnmapBuffer", {u32(0x8C8E), u32(1)});
    call("glUnmapBuffer", {u32(0x8C8E), u32(2)});
    call("glIsTransformFeedback", {u32(feedback)});
    EXPECT_EQ(returned_, Bytes({1}));
    // The default object is bound first, so the deletion meets an object that is neither active
    // nor in use.
    call("glBindTransformFeedback", {u32(0x8E22), u32(0)});
    call("glDeleteTransformFeedbacks", {i32(1), u64(put(le(&feedback, 4)))}, le(&feedback, 4));
    call("glIsTransformFeedback", {u32(feedback)});
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u);

    const Bytes two = nameBytes("v");
    Bytes five; // more names than the host's 4 separate attributes
    // Five names back to back, all `v`. The host's limit for separate capture is counted against
    // the number of names.
    for (int i = 0; i < 5; ++i)
        five.insert(five.end(), two.begin(), two.end());
    call("glCreateProgram", {});
    // Created but not linked, for the rows that ask about its varyings.
    const uint32_t unlinked = result32();
    char addresses[96];
    // The size and type addresses are printed in decimal and the missing name as 0. This text
    // follows the handler's name in the line checked further down.
    snprintf(addresses, sizeof addresses, "size [%ld], type [%ld], or name [0] is null! [1281]\n", long(out + 4),
             long(out + 8));
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    const uint32_t saved = *level;
    *level = 3;
    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // The names the message carries. Where there are none, the row is refused by what its
        // fields say.
        Bytes trailer;
        uint32_t error;
        std::string line;
    } refused[] = {
        {"another target", "glBindTransformFeedback", {u32(0x8892), u32(0)}, {}, GL_INVALID_ENUM_,
         "WARN [RECONCILER] target [34962] is not GL_TRANSFORM_FEEDBACK.\n"},
        {"an unknown object", "glBindTransformFeedback", {u32(0x8E22), u32(99)}, {}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] Can't find target transform feedback object 99.\n"},
        {"a negative count", "glTransformFeedbackVaryings", {u32(p), i32(-1), u64(0), u32(0x8C8C)}, {},
         GL_INVALID_VALUE_, "WARN [RECONCILER] Negative number of varying variables specified [-1].\n"},
        {"more separate attributes than the host has", "glTransformFeedbackVaryings",
         {u32(p), i32(5), u64(1), u32(0x8C8D)}, five, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glTransformFeedbackVaryings: [5] is greater than the implementation-dependent limit "
         "GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS! [1281]\n"},
        {"a shader's name", "glTransformFeedbackVaryings", {u32(vert), i32(1), u64(1), u32(0x8C8C)}, two,
         GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] program [" + std::to_string(vert) +
             "] is not zero and is the name of a shader object generated by the GL! [1282]\n"},
        {"an unknown program", "glTransformFeedbackVaryings", {u32(4711), i32(1), u64(1), u32(0x8C8C)}, two,
         GL_INVALID_VALUE_,
         "ERROR [RECONCILER] program: [4711] is not the name of a program object generated by the GL! [1281]\n"},
        {"an index beyond the varyings", "glGetTransformFeedbackVarying",
         {u32(p), u32(1), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(out + 12)}, {}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [1] is greater or equal to the value of "
         "GL_TRANSFORM_FEEDBACK_VARYINGS! [1281]\n"},
        {"a negative bufSize", "glGetTransformFeedbackVarying",
         {u32(p), u32(0), i32(-1), u64(out), u64(out + 4), u64(out + 8), u64(out + 12)}, {}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [-1] is less than 0! [1281]\n"},
        {"a varying of no program", "glGetTransformFeedbackVarying",
         {u32(4711), u32(0), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(out + 12)}, {}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [4711] is not the name of a program object generated by "
         "the GL! [1281]\n"},
        {"a varying of a program never linked", "glGetTransformFeedbackVarying",
         {u32(unlinked), u32(0), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(out + 12)}, {},
         GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetUniformIndices: for program [" + std::to_string(unlinked) +
             "], glLinkProgram has not been called in the past! [1282]\n"},
        // A missing address is judged after the program and the index, as the host would judge them.
        {"no name address, of a program never linked", "glGetTransformFeedbackVarying",
         {u32(unlinked), u32(0), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(0)}, {}, GL_INVALID_OPERATION_,
         "ERROR [RECONCILER] glGetUniformIndices: for program [" + std::to_string(unlinked) +
             "], glLinkProgram has not been called in the past! [1282]\n"},
        {"no name address, beyond the varyings", "glGetTransformFeedbackVarying",
         {u32(p), u32(1), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(0)}, {}, GL_INVALID_VALUE_,
         "ERROR [RECONCILER] glGetTransformFeedbackVarying: [1] is greater or equal to the value of "
         "GL_TRANSFORM_FEEDBACK_VARYINGS! [1281]\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        Bytes payload;
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        payload.insert(payload.end(), r.trailer.begin(), r.trailer.end());
        // Written anew for every row, since the answers checked before this loop left other bytes
        // there.
        memory_.put(out, Bytes(16, 0xEE));
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(r.line), std::string::npos) << printed;
        EXPECT_EQ(memory_.get(out, 16), Bytes(16, 0xEE)) << "nothing written";
        EXPECT_EQ(error(), r.error);
    }
    // No name address: the host is asked, the length written, then GL_INVALID_VALUE and nothing more.
    {
        auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
        counter(CALL_HOST_glGetTransformFeedbackVarying);
        memory_.put(out, Bytes(16, 0xEE));
        testing::internal::CaptureStdout();
        // All the addresses are given except the name's, so the host can be asked and the length
        // stored before the missing one is noticed.
        call("glGetTransformFeedbackVarying", {u32(p), u32(0), i32(16), u64(out), u64(out + 4), u64(out + 8), u64(0)});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string("ERROR [RECONCILER] glGetTransformFeedbackVarying: ") + addresses),
                  std::string::npos)
            << printed;
        EXPECT_EQ(error(), GL_INVALID_VALUE_);
        EXPECT_EQ(counter(CALL_HOST_glGetTransformFeedbackVarying), 1u) << "the host call runs first";
        // Length 1 in little-endian bytes, then 12 bytes of fill: the size and the type were not
        // written.
        Bytes want = {1, 0, 0, 0};
        want.insert(want.end(), 12, 0xEE);
        EXPECT_EQ(memory_.get(out, 16), want) << "the length alone";
        // A bufSize of 0 still needs a name address.
        memory_.put(out, Bytes(16, 0xEE));
        // With `bufSize` 0 no byte of the name could be stored. The missing address is still
        // refused, and the length written is 0 and not 1.
        call("glGetTransformFeedbackVarying", {u32(p), u32(0), i32(0), u64(out), u64(out + 4), u64(out + 8), u64(0)});
        EXPECT_EQ(error(), GL_INVALID_VALUE_) << "bufSize 0 without a name address";
        want = {0, 0, 0, 0};
        want.insert(want.end(), 12, 0xEE);
        EXPECT_EQ(memory_.get(out, 16), want) << "the length alone, 0";
    }
    // An unknown object is no error: GL_FALSE, told at DEBUG level.
    *level = 6566;
    testing::internal::CaptureStdout();
    // 99 was not handed out. The question is answered with one zero byte and leaves no error,
    // unlike binding the same name, which is refused.
    call("glIsTransformFeedback", {u32(99)});
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_NE(told.find("DEBUG [RECONCILER] Can't find target transform feedback object 99, GL_FALSE is returned.\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u);
    *level = saved;
}

// Refusals the reconciler makes itself: blits between incomplete framebuffers make only the
// status queries (no blit, no host error read), and glDrawBuffers refuses before the host.
TEST_P(Gles3, BlitsAndDrawBuffersRefusedBeforeTheHostPrintTheirLines) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    constexpr uint32_t GL_FRAMEBUFFER_ = 0x8D40, GL_READ_FRAMEBUFFER_ = 0x8CA8, GL_DRAW_FRAMEBUFFER_ = 0x8CA9;
    const uint64_t out = put(Bytes(4, 0));
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    // Without an attachment it can be bound but not used, which is all that the blit rows need.
    // For glDrawBuffers it just counts as a framebuffer other than the default one.
    const uint32_t empty = read32(out); // no attachment: never complete
    ASSERT_EQ(error(), 0u);
    // A copy of 4 × 4 pixels onto itself; everything about it is in order apart from the
    // framebuffers bound in the row.
    const std::vector<Arg> blit = {i32(0), i32(0), i32(4), i32(4), i32(0), i32(0), i32(4), i32(4), u32(0x4000),
                                   u32(0x2600)};
    const uint32_t back = 0x0405, attachments[] = {0x8CE0, 0x8CE1};
    struct Case {
        const char* what;
        // Bound separately, so a row can make one side incomplete and leave the other one on the
        // default framebuffer.
        uint32_t read, draw; // the framebuffers bound first
        const char* call;
        std::vector<Arg> args;
        Bytes carried;
        std::string line;
        uint32_t pending;
        // The read side is looked at first: if it is incomplete one query is enough. For an
        // incomplete draw side there are two, the first of which passed. The glDrawBuffers rows
        // make none.
        uint32_t statusQueries; // host glCheckFramebufferStatus calls
        uint32_t skipped;       // the host call not made
    } cases[] = {
        {"a blit from an incomplete framebuffer", empty, 0, "glBlitFramebuffer", blit, {},
         "ERROR [RECONCILER] GL_READ_FRAMEBUFFER is not framebuffer complete.\n", 0x0506, 1, CALL_HOST_glBlitFramebuffer},
        {"a blit into an incomplete framebuffer", 0, empty, "glBlitFramebuffer", blit, {},
         "ERROR [RECONCILER] GL_DRAW_FRAMEBUFFER is not framebuffer complete.\n", 0x0506, 2,
         CALL_HOST_glBlitFramebuffer},
        {"a negative count with a framebuffer bound", 0, empty, "glDrawBuffers", {i32(-1), u64(out)}, {},
         "ERROR [RECONCILER]  n is less than 0, GL_INVALID_VALUE is generated. glDrawBuffers() will not execute.\n",
         GL_INVALID_VALUE_, 0, CALL_HOST_glDrawBuffers},
        {"two buffers of the default framebuffer", 0, 0, "glDrawBuffers", {i32(2), u64(out)}, le(attachments, 8),
         "ERROR [RECONCILER] GL is bound to the default framebuffer and n is not 1, GL_INVALID_OPERATION is "
         "generated. glDrawBuffers() will not execute.\n",
         GL_INVALID_OPERATION_, 0, CALL_HOST_glDrawBuffers},
        {"no buffer of the default framebuffer", 0, 0, "glDrawBuffers", {i32(0), u64(0)}, {},
         "ERROR [RECONCILER] GL is bound to the default framebuffer and n is not 1", GL_INVALID_OPERATION_, 0,
         CALL_HOST_glDrawBuffers},
    };
    *level = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call("glBindFramebuffer", {u32(GL_READ_FRAMEBUFFER_), u32(c.read)});
        call("glBindFramebuffer", {u32(GL_DRAW_FRAMEBUFFER_), u32(c.draw)});
        // Also clears what the bindings may have left, so the code checked at the end of the row
        // is that of the call alone.
        ASSERT_EQ(error(), 0u);
        counter(c.skipped);
        counter(CALL_HOST_glCheckFramebufferStatus);
        counter(CALL_HOST_glGetError);
        Bytes payload;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        payload.insert(payload.end(), c.carried.begin(), c.carried.end());
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(counter(c.skipped), 0u) << "no host call";
        EXPECT_EQ(counter(CALL_HOST_glCheckFramebufferStatus), c.statusQueries);
        // The code is the reconciler's own and not the host's, and the host must not be asked for
        // one: reading would also clear an error waiting there.
        EXPECT_EQ(counter(CALL_HOST_glGetError), 0u) << "no host error read";
        EXPECT_EQ(error(), c.pending);
    }
    // One back buffer of the default framebuffer reaches the host.
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(0)});
    counter(CALL_HOST_glDrawBuffers);
    // The counterpart of the refusals: n is 1 and the buffer is the back one, so the same call
    // goes through to the host.
    call("glDrawBuffers", {i32(1), u64(out)}, le(&back, 4));
    EXPECT_EQ(counter(CALL_HOST_glDrawBuffers), 1u);
    EXPECT_EQ(error(), 0u);
    *level = saved;
}

TEST_P(Gles3, PerBufferClearsAndBlitsMatchTheSameCallsOnTheHost) {
    constexpr uint32_t kColour = 0x1800, GL_FRAMEBUFFER_ = 0x8D40, GL_RENDERBUFFER_ = 0x8D41,
                       GL_READ_FRAMEBUFFER_ = 0x8CA8, GL_DRAW_FRAMEBUFFER_ = 0x8CA9, GL_ATTACHMENT0 = 0x8CE0;
    hostwire_gles_imports* g = oracle_.gl;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
    // Clears both sides with the same values: through the handler, where the sixteen bytes travel
    // with the message, and on the oracle through a plain pointer.
    auto clearColour = [&](int32_t drawbuffer, const float* rgba) {
        call("glClearBufferfv", {u32(kColour), i32(drawbuffer), u64(put(le(rgba, 16)))}, le(rgba, 16));
        g->glClearBufferfv(kColour, drawbuffer, rgba);
    };
    // The default framebuffer, whole and then scissored.
    clearColour(0, red);
    call("glEnable", {u32(GL_SCISSOR_TEST)});
    // Restricts the grey clear to the pixels 4 to 11 in both directions. The red outside must
    // survive, which shows that a per-buffer clear respects the scissor.
    call("glScissor", {i32(4), i32(4), i32(8), i32(8)});
    g->glEnable(GL_SCISSOR_TEST);
    g->glScissor(4, 4, 8, 8);
    clearColour(0, grey);
    // Turned off again on both sides. Otherwise the later clears and the blit would be cut to that
    // square as well.
    call("glDisable", {u32(GL_SCISSOR_TEST)});
    g->glDisable(GL_SCISSOR_TEST);
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(readBack(), oracleRead()) << "clears of the default framebuffer";

    // A framebuffer of two colour renderbuffers, each cleared by its draw buffer; the second is
    // blitted onto the default framebuffer.
    const uint64_t out = put(Bytes(16, 0));
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t fbo = read32(out);
    // Two names at once, so the carried array has 8 bytes and the second name is read 4 bytes
    // further on.
    call("glGenRenderbuffers", {i32(2), u64(out)}, Bytes(8, 0));
    const uint32_t rb[2] = {read32(out), read32(out + 4)};
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(fbo)});
    GLuint ofbo, orb[2];
    g->glGenFramebuffers(1, &ofbo);
    g->glGenRenderbuffers(2, orb);
    g->glBindFramebuffer(GL_FRAMEBUFFER_, ofbo);
    // Both sides build the attachments in the same order: renderbuffer i at attachment point i,
    // which the draw buffer list then relies on.
    for (int i = 0; i < 2; ++i) {
        call("glBindRenderbuffer", {u32(GL_RENDERBUFFER_), u32(rb[i])});
        call("glRenderbufferStorage", {u32(GL_RENDERBUFFER_), u32(0x8058 /* GL_RGBA8 */), i32(kSize), i32(kSize)});
        call("glFramebufferRenderbuffer", {u32(GL_FRAMEBUFFER_), u32(GL_ATTACHMENT0 + i), u32(GL_RENDERBUFFER_), u32(rb[i])});
        g->glBindRenderbuffer(GL_RENDERBUFFER_, orb[i]);
        g->glRenderbufferStorage(GL_RENDERBUFFER_, 0x8058, kSize, kSize);
        g->glFramebufferRenderbuffer(GL_FRAMEBUFFER_, GL_ATTACHMENT0 + i, GL_RENDERBUFFER_, orb[i]);
    }
    const uint32_t both[2] = {GL_ATTACHMENT0, GL_ATTACHMENT0 + 1};
    // Without this list only the first attachment would be a draw buffer, and the clear of index 1
    // would reach nothing.
    call("glDrawBuffers", {i32(2), u64(put(le(both, 8)))}, le(both, 8));
    g->glDrawBuffers(2, both);
    ASSERT_EQ(error(), 0u);
    // Two different colours, so a clear that went to the wrong draw buffer shows in the blit,
    // which takes the green one.
    clearColour(0, grey);
    clearColour(1, green);
    // Only the draw binding moves to the default framebuffer. The object stays bound for reading
    // and becomes the source of the blit.
    call("glBindFramebuffer", {u32(GL_DRAW_FRAMEBUFFER_), u32(0)});
    call("glReadBuffer", {u32(GL_ATTACHMENT0 + 1)});
    // Moves a 16 × 16 square from the corner to the pixels 8 to 23. Part of the grey square from
    // before stays visible next to it, so the position is checked too.
    call("glBlitFramebuffer", {i32(0), i32(0), i32(16), i32(16), i32(8), i32(8), i32(24), i32(24),
                               u32(0x4000 /* GL_COLOR_BUFFER_BIT */), u32(0x2600 /* GL_NEAREST */)});
    call("glBindFramebuffer", {u32(GL_READ_FRAMEBUFFER_), u32(0)});
    g->glBindFramebuffer(GL_DRAW_FRAMEBUFFER_, 0);
    g->glReadBuffer(GL_ATTACHMENT0 + 1);
    g->glBlitFramebuffer(0, 0, 16, 16, 8, 8, 24, 24, 0x4000, 0x2600);
    g->glBindFramebuffer(GL_READ_FRAMEBUFFER_, 0);
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(readBack(), oracleRead()) << "the blit of the second draw buffer";
    EXPECT_GT(drawn(readBack()), 100u);

    // Kept for the end of the test: refusals must be visible in the error codes and in nothing
    // else.
    const Bytes before = readBack();
    call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t empty = read32(out);
    struct Refused {
        const char* what;
        // Each row binds what it needs and undoes it, so the default framebuffer is bound again
        // before the next one.
        std::function<void()> run;
        uint32_t error;
    } refused[] = {
        {"a colour clear carrying two components",
         [&] { call("glClearBufferfv", {u32(kColour), i32(0), u64(put(le(green, 16)))}, le(green, 8)); },
         GL_INVALID_VALUE_},
        {"a clear of no buffer",
         [&] { call("glClearBufferiv", {u32(0x1234), i32(0), u64(put(le(green, 16)))}, le(green, 16)); },
         GL_INVALID_ENUM_},
        {"two draw buffers on the default framebuffer",
         [&] { call("glDrawBuffers", {i32(2), u64(put(le(both, 8)))}, le(both, 8)); }, GL_INVALID_OPERATION_},
        {"an incomplete read framebuffer",
         [&] {
             // Bound for reading only, so the blit fails on its source while its destination is
             // complete.
             call("glBindFramebuffer", {u32(GL_READ_FRAMEBUFFER_), u32(empty)});
             call("glBlitFramebuffer", {i32(0), i32(0), i32(1), i32(1), i32(0), i32(0), i32(1), i32(1), u32(0x4000),
                                        u32(0x2600)});
             call("glBindFramebuffer", {u32(GL_READ_FRAMEBUFFER_), u32(0)});
         },
         0x0506},
        {"a negative count on a framebuffer",
         [&] {
             call("glBindFramebuffer", {u32(GL_DRAW_FRAMEBUFFER_), u32(fbo)});
             call("glDrawBuffers", {i32(-1), u64(0)});
             call("glBindFramebuffer", {u32(GL_DRAW_FRAMEBUFFER_), u32(0)});
         },
         GL_INVALID_VALUE_},
    };
    for (const Refused& r : refused) {
        r.run();
        EXPECT_EQ(error(), r.error) << r.what;
    }
    // Taken again after all the refusals and compared with the picture from before them.
    EXPECT_EQ(readBack(), before) << "refused clears reach no pixel";
}

// The per-buffer clears hand the host what they were given: glClearBufferfi the depth as a float
// and the stencil as an integer, glClearBufferfv and glClearBufferiv their carried depth and
// stencil. A scene that passes the depth test only in front of the cleared depth, and the stencil
// test only on the cleared stencil, draws what the same clears draw on the oracle; an unsigned
// colour buffer holds the four values glClearBufferuiv carried.
TEST_P(Gles3, PerBufferClearsHandTheHostTheirValues) {
    constexpr uint32_t GL_FRAMEBUFFER_ = 0x8D40, GL_RENDERBUFFER_ = 0x8D41, GL_RGBA8_ = 0x8058, GL_RGBA8UI_ = 0x8D7C,
                       GL_DEPTH24_STENCIL8_ = 0x88F0, GL_COLOR_ATTACHMENT0_ = 0x8CE0,
                       GL_DEPTH_STENCIL_ATTACHMENT_ = 0x821A, GL_COLOR_ = 0x1800, GL_DEPTH_ = 0x1801,
                       GL_STENCIL_ = 0x1802, GL_DEPTH_STENCIL_ = 0x84F9;
    const float black[4] = {0, 0, 0, 1};
    hostwire_gles_imports* o = oracle_.gl;
    // A framebuffer of the given colour format and a depth-stencil buffer, made through the handlers
    // and on the oracle alike, and bound on both.
    auto framebuffers = [&](uint32_t colour) {
        // Leaves the new framebuffer bound on both sides and gives nothing back. Each case starts
        // with new objects, so a clear in one cannot help the next.
        const uint64_t out = put(Bytes(8, 0));
        call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0));
        const uint32_t fbo = read32(out);
        call("glGenRenderbuffers", {i32(2), u64(out)}, Bytes(8, 0));
        const uint32_t rb[2] = {read32(out), read32(out + 4)};
        // Index 0 is the colour buffer and index 1 the combined depth and stencil buffer. The two
        // arrays are read side by side in the loop.
        const uint32_t formats[2] = {colour, GL_DEPTH24_STENCIL8_},
                       attachments[2] = {GL_COLOR_ATTACHMENT0_, GL_DEPTH_STENCIL_ATTACHMENT_};
        call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(fbo)});
        GLuint ofbo, orb[2];
        o->glGenFramebuffers(1, &ofbo);
        o->glGenRenderbuffers(2, orb);
        o->glBindFramebuffer(GL_FRAMEBUFFER_, ofbo);
        for (int i = 0; i < 2; ++i) {
            call("glBindRenderbuffer", {u32(GL_RENDERBUFFER_), u32(rb[i])});
            call("glRenderbufferStorage", {u32(GL_RENDERBUFFER_), u32(formats[i]), i32(kSize), i32(kSize)});
            call("glFramebufferRenderbuffer",
                 {u32(GL_FRAMEBUFFER_), u32(attachments[i]), u32(GL_RENDERBUFFER_), u32(rb[i])});
            o->glBindRenderbuffer(GL_RENDERBUFFER_, orb[i]);
            o->glRenderbufferStorage(GL_RENDERBUFFER_, formats[i], kSize, kSize);
            o->glFramebufferRenderbuffer(GL_FRAMEBUFFER_, attachments[i], GL_RENDERBUFFER_, orb[i]);
        }
    };
    // Depth rises from 0 at the left edge to 1 at the right: red where it lies in front of the
    // cleared depth, green where the stencil holds `stencil`.
    auto scene = [&](Egl& e, int32_t stencil) {
        // Takes the side as a parameter so the same scene runs on both, directly on the host's
        // functions. Only the clears before it differ in how they were made.
        hostwire_gles_imports* g = e.gl;
        // z equals x, so the window depth is (x + 1) / 2. At x = -0.5 it is 0.25, the depth the
        // first case clears to.
        const char* vs = "#version 300 es\nlayout(location = 0) in vec2 pos;\n"
                         "void main() { gl_Position = vec4(pos, pos.x, 1.0); }\n";
        const char* fs = "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
        GLuint p = g->glCreateProgram();
        for (auto [type, text] : {std::pair<GLenum, const char*>{0x8B31, vs}, {0x8B30, fs}}) {
            GLuint sh = g->glCreateShader(type);
            g->glShaderSource(sh, 1, &text, nullptr);
            g->glCompileShader(sh);
            g->glAttachShader(p, sh);
        }
        g->glLinkProgram(p);
        g->glUseProgram(p);
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        GLuint vbo;
        g->glGenBuffers(1, &vbo);
        g->glBindBuffer(GL_ARRAY_BUFFER, vbo);
        g->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, nullptr);
        g->glEnableVertexAttribArray(0);
        g->glViewport(0, 0, kSize, kSize);
        // Depth writes are off, so the first draw tests against the cleared depth without
        // replacing it.
        g->glDepthMask(GL_FALSE);
        g->glEnable(GL_DEPTH_TEST);
        g->glDepthFunc(GL_LESS);
        // The two draws write to different channels. One picture so holds both results: red for
        // the depth test and green for the stencil test.
        g->glColorMask(1, 0, 0, 0);
        g->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        g->glDisable(GL_DEPTH_TEST);
        g->glEnable(GL_STENCIL_TEST);
        // Passes where the stencil has exactly the cleared value. With the mask 0xFF all eight
        // bits take part.
        g->glStencilFunc(GL_EQUAL, stencil, 0xFF);
        g->glColorMask(0, 1, 0, 0);
        g->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        g->glDisable(GL_STENCIL_TEST);
        // The masks are put back because they also apply to clears, and the next case clears
        // colour and depth on this same context.
        g->glColorMask(1, 1, 1, 1);
        g->glDepthMask(GL_TRUE);
        g->glUseProgram(0);
        Bytes pixels(size_t(kSize) * kSize * 4);
        g->glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    struct Case {
        const char* what;
        // The same clear twice: `clear` goes through the handlers, `oracle` straight to the host.
        std::function<void()> clear, oracle;
        // The value that was cleared to; the number of red pixels is worked out from it.
        float depth;
        int32_t stencil;
    } cases[] = {
        {"glClearBufferfi", [&] { call("glClearBufferfi", {u32(GL_DEPTH_STENCIL_), i32(0), f32(0.25f), i32(0x5A)}); },
         [&] { o->glClearBufferfi(GL_DEPTH_STENCIL_, 0, 0.25f, 0x5A); }, 0.25f, 0x5A},
        {"glClearBufferfv and glClearBufferiv",
         [&] {
             // Other values than in the first case, so a clear that did nothing would leave pixels
             // that do not fit.
             const float depth = 0.75f;
             const int32_t stencil = 0x33;
             call("glClearBufferfv", {u32(GL_DEPTH_), i32(0), u64(put(le(&depth, 4)))}, le(&depth, 4));
             call("glClearBufferiv", {u32(GL_STENCIL_), i32(0), u64(put(le(&stencil, 4)))}, le(&stencil, 4));
         },
         [&] {
             const float depth = 0.75f;
             const int32_t stencil = 0x33;
             o->glClearBufferfv(GL_DEPTH_, 0, &depth);
             o->glClearBufferiv(GL_STENCIL_, 0, &stencil);
         },
         0.75f, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framebuffers(GL_RGBA8_);
        // Gives the colour buffer a known start, as a new renderbuffer's content is undefined and
        // every pixel is compared.
        call("glClearBufferfv", {u32(GL_COLOR_), i32(0), u64(put(le(black, 16)))}, le(black, 16));
        o->glClearBufferfv(GL_COLOR_, 0, black);
        c.clear();
        c.oracle();
        ASSERT_EQ(error(), 0u);
        Bytes got;
        // The library's context is current on the worker, so the scene must run there; the
        // framebuffer bound through the handlers is still the current one.
        onWorker([&] { got = scene(target_, c.stencil); });
        const Bytes want = scene(oracle_, c.stencil);
        EXPECT_EQ(got, want);
        size_t red = 0, green = 0;
        for (size_t i = 0; i + 3 < want.size(); i += 4) {
            // Counted in the oracle's picture. As the two pictures were found equal before, the
            // counts hold for both.
            red += want[i] == 0xFF;
            green += want[i + 1] == 0xFF;
        }
        // In a picture W pixels wide the centre of column i has the depth (i + 0.5) / W. That is
        // below 0.25 for the first W / 4 columns, hence a quarter of all pixels in the first case
        // and three quarters in the second.
        EXPECT_EQ(red, size_t(kSize * kSize * c.depth)) << "the columns in front of the cleared depth";
        EXPECT_EQ(green, size_t(kSize) * kSize) << "the stencil holds the cleared value everywhere";
    }

    framebuffers(GL_RGBA8UI_);
    // Different values that do not all fit a float between 0 and 1, so a conversion or a changed
    // order on the way would be seen.
    const uint32_t values[4] = {1, 200, 3, 255};
    call("glClearBufferuiv", {u32(GL_COLOR_), i32(0), u64(put(le(values, 16)))}, le(values, 16));
    ASSERT_EQ(error(), 0u);
    std::vector<uint32_t> got(size_t(kSize) * kSize * 4);
    // Read straight from the host, in the integer format such a buffer requires, so that only the
    // clear has gone through the handlers.
    onWorker([&] { target_.gl->glReadPixels(0, 0, kSize, kSize, 0x8D99 /* GL_RGBA_INTEGER */, GL_UNSIGNED_INT,
                                            got.data()); });
    // Compares pixel by pixel and stops at the first difference, so the message gives one position
    // instead of thousands of lines.
    for (size_t i = 0; i < got.size(); i += 4)
        ASSERT_EQ(std::vector<uint32_t>(got.begin() + long(i), got.begin() + long(i) + 4),
                  std::vector<uint32_t>(values, values + 4))
            << "pixel " << i / 4;
}

// A vector clear of a buffer the host does not take is the host's to refuse; only a copy shorter
// than what the host reads for a buffer it takes is refused before the host.
TEST_P(Gles3, VectorClearsLeaveTheBufferToTheHostAndRefuseOnlyShortCopies) {
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    constexpr uint32_t GL_COLOR_ = 0x1800, GL_DEPTH_STENCIL_ = 0x84F9, kNoBuffer = 0x1234;
    // Sixteen bytes are enough for any of the vector forms. The rows pass fewer through `carried`,
    // not through another address.
    const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const uint64_t at = put(le(values, 16));
    struct Case {
        const char* what;
        const char* call;
        uint32_t buffer;
        Bytes carried;
        uint32_t host; // counter of the host function
        // Rows with 1 and an error were judged by the host, the one with 0 by the reconciler. The
        // error code alone would not tell these apart.
        uint32_t made;
        // The short colour clear gives INVALID_VALUE, whereas an unknown buffer gives INVALID_ENUM
        // even when no values are carried: there is no length it could be too short for.
        uint32_t pending;
    } cases[] = {
        {"an unknown buffer, integer values", "glClearBufferiv", kNoBuffer, le(values, 16), CALL_HOST_glClearBufferiv,
         1, GL_INVALID_ENUM_},
        {"an unknown buffer, unsigned values", "glClearBufferuiv", kNoBuffer, le(values, 16),
         CALL_HOST_glClearBufferuiv, 1, GL_INVALID_ENUM_},
        {"depth and stencil through the float vector", "glClearBufferfv", GL_DEPTH_STENCIL_, le(values, 16),
         CALL_HOST_glClearBufferfv, 1, GL_INVALID_ENUM_},
        {"an unknown buffer without values", "glClearBufferfv", kNoBuffer, {}, CALL_HOST_glClearBufferfv, 1,
         GL_INVALID_ENUM_},
        {"a colour clear carrying 8 of its 16 bytes", "glClearBufferfv", GL_COLOR_, le(values, 8),
         CALL_HOST_glClearBufferfv, 0, GL_INVALID_VALUE_},
        {"a colour clear", "glClearBufferfv", GL_COLOR_, le(values, 16), CALL_HOST_glClearBufferfv, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        counter(c.host);
        call(c.call, {u32(c.buffer), i32(0), u64(at)}, c.carried);
        EXPECT_EQ(counter(c.host), c.made);
        EXPECT_EQ(error(), c.pending);
    }
}

TEST_P(Gles3, SamplersReachTheHostAndAnswerTheirParameters) {
    const char* vs = "#version 300 es\nlayout(location = 0) in vec2 pos;\nout vec2 uv;\n"
                     "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
    // The coordinates run from -1 to 2 and so leave the texture on every side. The wrap modes set
    // on the sampler are therefore visible in the picture, and not just its filters.
    const char* fs = "#version 300 es\nprecision mediump float;\nuniform sampler2D t;\nin vec2 uv;\nout vec4 o;\n"
                     "void main() { o = texture(t, uv * 3.0 - 1.0); }\n";
    const uint32_t vert = shader(0x8B31, vs), frag = shader(0x8B30, fs);
    call("glCreateProgram", {});
    const uint32_t p = result32();
    call("glAttachShader", {u32(p), u32(vert)});
    call("glAttachShader", {u32(p), u32(frag)});
    call("glLinkProgram", {u32(p)});
    call("glUseProgram", {u32(p)});
    hostwire_gles_imports* g = oracle_.gl;
    GLuint op = g->glCreateProgram();
    // The oracle's program is made from the same sources. The pair's type is written out because a
    // brace list alone would give the loop nothing to deduce it from.
    for (auto [type, text] : {std::pair<GLenum, const char*>{0x8B31, vs}, {0x8B30, fs}}) {
        GLuint sh = g->glCreateShader(type);
        g->glShaderSource(sh, 1, &text, nullptr);
        g->glCompileShader(sh);
        g->glAttachShader(op, sh);
    }
    g->glLinkProgram(op);
    g->glUseProgram(op);

    // A 2 x 2 texture whose own filter needs mipmaps: only the sampler makes it complete.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const uint64_t out = put(Bytes(64, 0xEE));
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t texture = read32(out);
    call("glBindTexture", {u32(GL_TEXTURE_2D), u32(texture)});
    // Just level 0 is given. With its default filter such a texture counts as incomplete and would
    // be sampled as black, so a sampler that did not arrive shows at once.
    call("glTexImage2D", {u32(GL_TEXTURE_2D), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(put(le(texels, sizeof texels)))});
    GLuint ot, os;
    g->glGenTextures(1, &ot);
    g->glBindTexture(GL_TEXTURE_2D, ot);
    g->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    call("glGenSamplers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t sampler = read32(out);
    g->glGenSamplers(1, &os);
    const struct {
        // Sent one by one to both sides. WRAP_S and WRAP_T get different modes, so a mix-up of the
        // two axes changes the picture.
        uint32_t pname;
        int32_t value;
    } params[] = {{0x2801 /* MIN_FILTER */, 0x2600}, {0x2800 /* MAG_FILTER */, 0x2600},
                  {0x2802 /* WRAP_S */, 0x812F /* CLAMP_TO_EDGE */}};
    for (const auto& q : params) {
        call("glSamplerParameteri", {u32(sampler), u32(q.pname), i32(q.value)});
        g->glSamplerParameteri(os, q.pname, q.value);
    }
    const int32_t mirrored = 0x8370;
    // The vector form carries no data in this message: the value is read from the target's memory
    // at the address given.
    call("glSamplerParameteriv", {u32(sampler), u32(0x2803 /* WRAP_T */), u64(put(le(&mirrored, 4)))});
    g->glSamplerParameteriv(os, 0x2803, &mirrored);
    // Unit 0 is the one the shader samples, as a sampler uniform starts at 0 and is not set here.
    call("glBindSampler", {u32(0), u32(sampler)});
    g->glBindSampler(0, os);
    ASSERT_EQ(error(), 0u);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(put(le(quad, sizeof quad)))});
    call("glEnableVertexAttribArray", {u32(0)});
    call("glDrawArrays", {u32(GL_TRIANGLE_STRIP), i32(0), i32(4)});
    g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    g->glEnableVertexAttribArray(0);
    g->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ASSERT_EQ(error(), 0u);
    EXPECT_EQ(readBack(), oracleRead());
    EXPECT_GT(drawn(readBack()), 100u);

    // A border colour moves four values each way; another parameter one.
    const float border[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    call("glSamplerParameterfv", {u32(sampler), u32(0x1004), u64(put(le(border, 16)))});
    memory_.put(out, Bytes(64, 0xEE));
    call("glGetSamplerParameterfv", {u32(sampler), u32(0x1004), u64(out)});
    // Twenty bytes: the four floats and 4 bytes of fill. The lambda puts the expected bytes
    // together where they are needed.
    EXPECT_EQ(memory_.get(out, 20), [&] {
        Bytes b = le(border, 16);
        b.insert(b.end(), 4, 0xEE);
        return b;
    }());
    memory_.put(out, Bytes(64, 0xEE));
    call("glGetSamplerParameteriv", {u32(sampler), u32(0x2803), u64(out)});
    // 0x8370 in little-endian order is 70 83 00 00. Four more bytes of fill show that one value
    // was written and not the four of a border colour.
    EXPECT_EQ(memory_.get(out, 8), Bytes({0x70, 0x83, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    const int32_t repeat = 0x2901;
    // Set through the signed integer form and read through the unsigned one. Both must act on the
    // same parameter of the same sampler.
    call("glSamplerParameterIiv", {u32(sampler), u32(0x2802), u64(put(le(&repeat, 4)))});
    call("glGetSamplerParameterIuiv", {u32(sampler), u32(0x2802), u64(out)});
    EXPECT_EQ(read32(out), 0x2901u);
    call("glIsSampler", {u32(sampler)});
    EXPECT_EQ(returned_, Bytes({1}));
    EXPECT_EQ(error(), 0u);

    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // 0 in the last row: unbinding is allowed even though nothing new was made for it, so the
        // name 0 must not be looked up like the others.
        uint32_t error;
    } refused[] = {
        {"binding an unknown sampler", "glBindSampler", {u32(0), u32(99)}, GL_INVALID_OPERATION_},
        {"a parameter of an unknown sampler", "glSamplerParameteri", {u32(99), u32(0x2801), i32(0x2600)},
         GL_INVALID_OPERATION_},
        {"reading an unknown sampler", "glGetSamplerParameteriv", {u32(99), u32(0x2801), u64(out)},
         GL_INVALID_OPERATION_},
        {"unbinding with none made", "glBindSampler", {u32(0), u32(0)}, 0},
    };
    for (const Refused& r : refused) {
        callArgs(r.call, r.args);
        EXPECT_EQ(error(), r.error) << r.what;
    }
    // Sampler 0 is no sampler: GL_FALSE without the host, told at DEBUG level.
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    const uint32_t saved = *level;
    // Clears the counter, as the glIsSampler call further up did reach the host.
    counter(CALL_HOST_glIsSampler);
    *level = 6566;
    testing::internal::CaptureStdout();
    call("glIsSampler", {u32(0)});
    const std::string told = testing::internal::GetCapturedStdout();
    *level = saved;
    EXPECT_NE(told.find("DEBUG [RECONCILER] Could not find target sampler id [0], glIsSampler() returned GL_FALSE.\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(counter(CALL_HOST_glIsSampler), 0u);
    EXPECT_EQ(returned_, Bytes({0}));
    // A getter of an unknown sampler writes nothing and tells why.
    memory_.put(out, Bytes(16, 0xEE));
    *level = 3;
    testing::internal::CaptureStdout();
    // This pname would bring 16 bytes back for a sampler that exists. The whole of that space is
    // compared to see that nothing came.
    call("glGetSamplerParameterfv", {u32(99), u32(0x1004), u64(out)});
    const std::string refused99 = testing::internal::GetCapturedStdout();
    *level = saved;
    EXPECT_NE(refused99.find("ERROR [RECONCILER] Could not find target sampler id [99], GL_INVALID_OPERATION is "
                             "generated\n"),
              std::string::npos)
        << refused99;
    EXPECT_EQ(memory_.get(out, 16), Bytes(16, 0xEE));
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    // The sampler is still bound to unit 0 when it is deleted. Afterwards its name must be refused
    // like one that was never made.
    call("glDeleteSamplers", {i32(1), u64(put(le(&sampler, 4)))}, le(&sampler, 4));
    call("glBindSampler", {u32(0), u32(sampler)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "a deleted sampler";
}

TEST_P(Gles3, ExtensionNamesAndIndexedQueriesAnswerInTargetMemory) {
    const uint64_t out = put(Bytes(64, 0xEE));
    call("glGetIntegerv", {u32(0x821D /* GL_NUM_EXTENSIONS */), u64(out)});
    const uint32_t count = read32(out);
    call("glGetString", {u32(0x1F03)});
    // glGetString answers with an address in target memory. The text is collected from there one
    // byte at a time up to its NUL, as its length is not told.
    const std::string list = [&] {
        uint64_t at = 0;
        memcpy(&at, returned_.data(), 8);
        std::string s;
        for (uint8_t ch; (ch = memory_.get(at + s.size(), 1)[0]) != 0;)
            s.push_back(char(ch));
        return s;
    }();
    ASSERT_GT(count, 0u);
    // Each name is followed by a space, the last one included, so the number of spaces is the
    // number of names.
    EXPECT_EQ(size_t(std::count(list.begin(), list.end(), ' ')), count) << "the count is that of the list shown";
    // Each index names one of the list; a second call gives the same copy without allocating.
    std::string joined;
    // Puts the list together again from its single names, with the same space after each. Equality
    // with the list then covers the order as well as the names.
    for (uint32_t i = 0; i < count; ++i) {
        call("glGetStringi", {u32(0x1F03), u32(i)});
        const uint64_t at = returned64();
        std::string s;
        for (uint8_t ch; (ch = memory_.get(at + s.size(), 1)[0]) != 0;)
            s.push_back(char(ch));
        joined += s + " ";
    }
    EXPECT_EQ(joined, list);
    call("glGetStringi", {u32(0x1F03), u32(0)});
    const uint64_t first = returned64();
    // Remembers where the next block of target memory would go. If this has not moved after the
    // second call, the string was not copied again.
    const uint64_t blocks = nextBlock_;
    call("glGetStringi", {u32(0x1F03), u32(0)});
    EXPECT_EQ(returned64(), first);
    EXPECT_EQ(nextBlock_, blocks) << "no second allocation";
    EXPECT_EQ(error(), 0u);
    struct Refused {
        const char* what;
        // The first refused index is `count` itself, so the test adapts to however many names the
        // host leaves. 0xFFFFFFFF is printed as -1.
        uint32_t name, index, error;
    } refused[] = {{"the first index beyond", 0x1F03, count, GL_INVALID_VALUE_},
                   {"a negative index", 0x1F03, 0xFFFFFFFFu, GL_INVALID_VALUE_},
                   {"another name", 0x1F00 /* GL_VENDOR */, 0, GL_INVALID_ENUM_}};
    for (const Refused& r : refused) {
        testing::internal::CaptureStdout();
        call("glGetStringi", {u32(r.name), u32(r.index)});
        const std::string out = testing::internal::GetCapturedStdout();
        // A refused call must not answer at all: eight bytes of any kind would be taken for the
        // address of a string.
        EXPECT_TRUE(returned_.empty()) << r.what;
        EXPECT_EQ(error(), r.error) << r.what;
        // The range told is that of the 28 extensions the reconciler knows, whatever it serves.
        if (r.error == GL_INVALID_VALUE_) {
            EXPECT_NE(out.find("ERROR [RECONCILER] Index[" + std::to_string(int32_t(r.index)) +
                               "] is outside the valid range [0:28]. GL_INVALID_VALUE is generated.\n"),
                      std::string::npos)
                << r.what << ": " << out;
        }
    }

    // Indexed bindings answer target names at their own index; 64-bit answers take 8 bytes.
    const uint32_t a = genBuffer(), b = genBuffer();
    call("glBindBufferBase", {u32(GL_UNIFORM_BUFFER_), u32(1), u32(a)});
    call("glBindBufferBase", {u32(GL_UNIFORM_BUFFER_), u32(2), u32(b)});
    memory_.put(out, Bytes(16, 0xEE));
    call("glGetIntegeri_v", {u32(0x8A28 /* GL_UNIFORM_BUFFER_BINDING */), u32(1), u64(out)}, Bytes(4, 0));
    // The name is written as four bytes with the fill behind it. Only its lowest byte is filled in
    // here, which is enough for the small names a test gets.
    EXPECT_EQ(memory_.get(out, 8), Bytes({uint8_t(a), 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    // The same question in 64 bits: the name has to be widened with zeros to 8 bytes, not copied
    // as 4.
    call("glGetInteger64i_v", {u32(0x8A28), u32(2), u64(out)}, Bytes(8, 0));
    const uint64_t wide = b;
    EXPECT_EQ(memory_.get(out, 8), le(&wide, 8));
    call("glGetInteger64v", {u32(0x8A28), u64(out)}, Bytes(8, 0));
    EXPECT_EQ(memory_.get(out, 8), le(&wide, 8)) << "the generic point holds the last buffer bound";
    EXPECT_EQ(error(), 0u);
}

TEST_P(Gles3, BlendAndEnableStateIsKeptPerDrawBuffer) {
    // The host's own state of one draw buffer, read on the worker's context.
    auto hostEnabled = [&](uint32_t buffer) {
        GLboolean on = 0;
        onWorker([&] { on = target_.gl->glIsEnabledi(GL_BLEND, buffer); });
        return int(on);
    };
    // The host's answer is a signed integer and is turned into unsigned, as the enums it is
    // compared with are.
    auto hostInteger = [&](uint32_t pname, uint32_t buffer) {
        GLint v = 0;
        onWorker([&] { target_.gl->glGetIntegeri_v(pname, buffer, &v); });
        return uint32_t(v);
    };
    // Turns blending on for all buffers and off again for 0 and 1, leaving 2 as the one that still
    // has it.
    call("glEnable", {u32(GL_BLEND)});
    call("glDisablei", {u32(GL_BLEND), u32(0)});
    call("glDisablei", {u32(GL_BLEND), u32(1)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(hostEnabled(0), 0);
    EXPECT_EQ(hostEnabled(1), 0) << "a buffer's own flag decides, not buffer 0's";
    EXPECT_EQ(hostEnabled(2), 1);
    const struct {
        const char* call;
        std::vector<Arg> args;
        // The plain question glIsEnabled answers for buffer 0, hence 0 although buffer 2 has
        // blending on. Dithering, the last row, is on from the start and shows that other
        // capabilities can be asked by index.
        uint8_t want;
    } answers[] = {{"glIsEnabledi", {u32(GL_BLEND), u32(1)}, 0},
                   {"glIsEnabledi", {u32(GL_BLEND), u32(2)}, 1},
                   {"glIsEnabled", {u32(GL_BLEND)}, 0},
                   {"glIsEnabledi", {u32(GL_DITHER), u32(0)}, 1}};
    for (const auto& a : answers) {
        callArgs(a.call, a.args);
        EXPECT_EQ(returned_, Bytes({a.want})) << a.call;
    }
    // The host answers for a buffer, not the record: a flag set behind the reconciler's back shows.
    onWorker([&] { target_.gl->glDisablei(GL_BLEND, 3); });
    callArgs("glIsEnabledi", {u32(GL_BLEND), u32(3)});
    EXPECT_EQ(returned_, Bytes({0})) << "the host's own flag of buffer 3";
    // Puts the flag back the same way, directly on the host, so the record and the host agree
    // again.
    onWorker([&] { target_.gl->glEnablei(GL_BLEND, 3); });
    call("glEnablei", {u32(GL_BLEND), u32(1)});
    EXPECT_EQ(hostEnabled(1), 1);
    // The three indexed calls go to different buffers, 2 and 1, and the checks ask for just those;
    // buffer 0 is then looked at to see that it kept its factor.
    call("glBlendFunci", {u32(2), u32(GL_SRC_ALPHA), u32(GL_ONE_MINUS_SRC_ALPHA)});
    call("glBlendEquationi", {u32(1), u32(0x8008 /* GL_MAX */)});
    call("glColorMaski", {u32(1), u8(1), u8(0), u8(1), u8(0)});
    call("glBlendBarrier", {});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(hostInteger(0x80C9 /* GL_BLEND_SRC_RGB */, 2), uint32_t(GL_SRC_ALPHA));
    EXPECT_EQ(hostInteger(0x80C9, 0), uint32_t(GL_ONE)) << "buffer 0 keeps its factors";
    EXPECT_EQ(hostInteger(0x8009 /* GL_BLEND_EQUATION_RGB */, 1), 0x8008u);
    const struct {
        const char* what;
        // The second row uses an index well beyond the buffers of the host, so the code shows that
        // an index is judged apart from a capability.
        uint32_t cap, index, error;
    } refused[] = {{"an unknown capability", 0x1234, 0, GL_INVALID_ENUM_},
                   {"a buffer beyond the host's", GL_BLEND, 99, GL_INVALID_VALUE_}};
    for (const auto& r : refused) {
        call("glEnablei", {u32(r.cap), u32(r.index)});
        EXPECT_EQ(error(), r.error) << r.what;
    }
}

// A capability the host keeps per index other than GL_BLEND (the scissor test, per viewport) is
// followed per index too: the plain calls reach every index, and glIsEnabled tells index 0.
TEST_P(Gles3, IndexedEnablesOfAnyCapabilityAreKeptPerIndex) {
    // Tries the oracle first, to learn whether this host keeps the scissor test per index. If it
    // does not, the call raises an error and the test is skipped.
    oracle_.gl->glEnablei(GL_SCISSOR_TEST, 1);
    const bool perIndex = oracle_.gl->glGetError() == 0;
    // Undone at once, so the trial leaves no trace on the oracle.
    oracle_.gl->glDisablei(GL_SCISSOR_TEST, 1);
    if (!perIndex)
        GTEST_SKIP() << "the host keeps the scissor test for all viewports at once";
    auto hostEnabled = [&](uint32_t index) {
        GLboolean on = 0;
        onWorker([&] { on = target_.gl->glIsEnabledi(GL_SCISSOR_TEST, index); });
        return int(on);
    };
    const struct {
        const char* call;
        std::vector<Arg> args;
        // The expected flags after the step, with all the earlier ones applied. The rows alternate
        // between plain and indexed calls: for instance glDisablei on 0 after glEnable leaves (0,
        // 1), and the next glEnable has to bring back (1, 1).
        int index0, index1;
    } steps[] = {
        {"glEnable", {u32(GL_SCISSOR_TEST)}, 1, 1},
        {"glDisablei", {u32(GL_SCISSOR_TEST), u32(0)}, 0, 1},
        {"glEnable", {u32(GL_SCISSOR_TEST)}, 1, 1},
        {"glDisable", {u32(GL_SCISSOR_TEST)}, 0, 0},
        {"glEnablei", {u32(GL_SCISSOR_TEST), u32(1)}, 0, 1},
        {"glDisable", {u32(GL_SCISSOR_TEST)}, 0, 0},
        {"glEnablei", {u32(GL_SCISSOR_TEST), u32(0)}, 1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.call) + " after the steps before it");
        callArgs(s.call, s.args);
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(hostEnabled(0), s.index0);
        EXPECT_EQ(hostEnabled(1), s.index1);
        callArgs("glIsEnabled", {u32(GL_SCISSOR_TEST)});
        // glIsEnabled must follow index 0 even when index 1 has the other value, as after the
        // fifth step.
        EXPECT_EQ(returned_, Bytes({uint8_t(s.index0)})) << "index 0 answers for the capability";
    }
    // The routine the indexed forms share names the call's own index.
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 6566;
    // The capability 0x0C11 is printed without leading zeros. Index 1 is used, since 0 would also
    // appear if the index were not passed on.
    const std::string printed = printedBy("glDisablei", {u32(GL_SCISSOR_TEST), u32(1)});
    *level = saved;
    EXPECT_NE(printed.find("DEBUG [RECONCILER] gles20_shared_disable_helper(cap=[0xc11] index=[1])\n"),
              std::string::npos)
        << printed;
}

TEST_P(Gles3, ThreeDimensionalArrayAndCompressedTexturesMatchTheSameCallsOnTheHost) {
    hostwire_gles_imports* g = oracle_.gl;
    const char* vs = "#version 300 es\nlayout(location = 0) in vec2 pos;\nout vec2 uv;\n"
                     "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
    // One program per sampler kind, made the same on both sides and used.
    auto use = [&](const char* fs) {
        // Leaves the new program in use on both sides, so a draw after it samples with the right
        // kind of sampler. The vertex shader is shared; only the fragment text changes.
        const uint32_t vert = shader(0x8B31, vs), frag = shader(0x8B30, fs);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vert)});
        call("glAttachShader", {u32(p), u32(frag)});
        call("glLinkProgram", {u32(p)});
        call("glUseProgram", {u32(p)});
        GLuint op = g->glCreateProgram();
        for (auto [type, text] : {std::pair<GLenum, const char*>{0x8B31, vs}, {0x8B30, fs}}) {
            GLuint sh = g->glCreateShader(type);
            g->glShaderSource(sh, 1, &text, nullptr);
            g->glCompileShader(sh);
            g->glAttachShader(op, sh);
        }
        g->glLinkProgram(op);
        g->glUseProgram(op);
    };
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // One quad serves every draw. The attribute belongs to the vertex array and not to the
    // program, so it need not be set again when the program changes.
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(put(le(quad, sizeof quad)))});
    call("glEnableVertexAttribArray", {u32(0)});
    g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    g->glEnableVertexAttribArray(0);
    // The quarter nothing draws is compared too: a new surface's pixels are undefined until cleared.
    onWorker([&] { clear(target_); });
    clear(oracle_);
    // Gives every texture a tile of 16 × 16 pixels of its own. The pictures stand side by side,
    // and one comparison at the end covers all of them.
    auto drawAt = [&](int32_t x, int32_t y) {
        call("glViewport", {i32(x), i32(y), i32(16), i32(16)});
        call("glDrawArrays", {u32(GL_TRIANGLE_STRIP), i32(0), i32(4)});
        g->glViewport(x, y, 16, 16);
        g->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    };
    // Sets both filters to nearest. Without mipmaps the texture would otherwise be incomplete, and
    // filtering would blur differences between single texels.
    auto nearest = [&](uint32_t target) {
        for (uint32_t pname : {0x2801u, 0x2800u}) {
            call("glTexParameteri", {u32(target), u32(pname), i32(0x2600)});
            g->glTexParameteri(target, pname, 0x2600);
        }
    };
    const uint64_t out = put(Bytes(16, 0));
    // Makes and binds a new texture on each side. The names may differ between the two, so they
    // are not handed out of the lambda.
    auto texture = [&](uint32_t target) {
        call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
        call("glBindTexture", {u32(target), u32(read32(out))});
        GLuint t;
        g->glGenTextures(1, &t);
        g->glBindTexture(target, t);
    };
    // Two slices of 2 × 2 texels, 32 bytes. Adding 37 each time gives 32 different values modulo
    // 256, so no two bytes can be mixed up unnoticed.
    Bytes texels(2 * 2 * 2 * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(37 * i + 11);
    const uint8_t one[4] = {255, 255, 0, 255};
    constexpr uint32_t kTexture3D = 0x806F, kArray = 0x8C1A;

    // A 3D image from target memory with one texel replaced, read at its second slice.
    use("#version 300 es\nprecision mediump float;\nuniform mediump sampler3D t;\nin vec2 uv;\nout vec4 o;\n"
        "void main() { o = texture(t, vec3(uv, 0.75)); }\n");
    texture(kTexture3D);
    call("glTexImage3D", {u32(kTexture3D), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(2), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(put(texels))});
    // Replaces the single texel (1, 1, 1), which lies in the second slice. The shader reads at
    // 0.75, the middle of that slice, so the change is in the picture.
    call("glTexSubImage3D", {u32(kTexture3D), i32(0), i32(1), i32(1), i32(1), i32(1), i32(1), i32(1), u32(GL_RGBA),
                             u32(GL_UNSIGNED_BYTE), u64(put(le(one, 4)))});
    g->glTexImage3D(kTexture3D, 0, GL_RGBA, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    g->glTexSubImage3D(kTexture3D, 0, 1, 1, 1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, one);
    nearest(kTexture3D);
    drawAt(0, 0);
    ASSERT_EQ(error(), 0u);

    // Immutable array storage with its second layer uploaded.
    use("#version 300 es\nprecision mediump float;\nuniform mediump sampler2DArray t;\nin vec2 uv;\nout vec4 o;\n"
        "void main() { o = texture(t, vec3(uv, 1.0)); }\n");
    texture(kArray);
    call("glTexStorage3D", {u32(kArray), i32(1), u32(0x8058 /* GL_RGBA8 */), i32(2), i32(2), i32(2)});
    // Uploads 16 bytes to layer 1, the layer the shader reads. The other layer is left without
    // content and is not drawn.
    call("glTexSubImage3D", {u32(kArray), i32(0), i32(0), i32(0), i32(1), i32(2), i32(2), i32(1), u32(GL_RGBA),
                             u32(GL_UNSIGNED_BYTE), u64(put(texels))});
    g->glTexStorage3D(kArray, 1, 0x8058, 2, 2, 2);
    g->glTexSubImage3D(kArray, 0, 0, 0, 1, 2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    nearest(kArray);
    drawAt(16, 0);
    ASSERT_EQ(error(), 0u);
    // The same call that worked on the 3D texture must fail here. It comes after the draw, so the
    // refusal cannot affect the tile.
    call("glTexImage3D", {u32(kArray), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(2), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "immutable storage takes no new image";

    // A compressed array of two ETC2 blocks, the second replaced by a sub-image.
    texture(kArray);
    // Two blocks of 8 bytes, one for each layer of 4 × 4 texels. Any bytes make a valid block, so
    // a running pattern will do.
    Bytes blocks(16);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(91 * i + 5);
    const Bytes other(8, 0x6C);
    call("glCompressedTexImage3D", {u32(kArray), i32(0), u32(0x9274 /* GL_COMPRESSED_RGB8_ETC2 */), i32(4), i32(4),
                                    i32(2), i32(0), i32(16), u64(put(blocks))});
    // Layer 1 is replaced and layer 1 is also what the shader reads, so the tile shows whether the
    // sub-image arrived.
    call("glCompressedTexSubImage3D", {u32(kArray), i32(0), i32(0), i32(0), i32(1), i32(4), i32(4), i32(1),
                                       u32(0x9274), i32(8), u64(put(other))});
    g->glCompressedTexImage3D(kArray, 0, 0x9274, 4, 4, 2, 0, 16, blocks.data());
    g->glCompressedTexSubImage3D(kArray, 0, 0, 0, 1, 4, 4, 1, 0x9274, 8, other.data());
    nearest(kArray);
    drawAt(0, 16);
    ASSERT_EQ(error(), 0u);
    // The viewport goes back to the whole surface after the tiles.
    call("glViewport", {i32(0), i32(0), i32(kSize), i32(kSize)});
    EXPECT_EQ(readBack(), oracleRead());
    // Three tiles of 256 pixels make 768. More than 500 of them must differ from the background,
    // so no two tiles may be missing.
    EXPECT_GT(drawn(readBack()), 500u);

    call("glCompressedTexImage3D", {u32(kArray), i32(0), u32(0x9274), i32(4), i32(4), i32(2), i32(0), i32(-1), u64(0)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "a negative image size";
    // The 3D texture from the beginning is still bound at its own target, as the array textures
    // were bound at another one.
    call("glCopyTexSubImage3D", {u32(kTexture3D), i32(0), i32(0), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1)});
    EXPECT_EQ(error(), 0u) << "a copy into the bound 3D texture";
    // x offset 2 plus width 1 ends at 3, while the image is 2 wide. The row before is the same
    // copy inside the image.
    call("glCopyTexSubImage3D", {u32(kTexture3D), i32(0), i32(2), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_) << "beyond the image: the host judges";
}

TEST_P(Gles3, MultisampleResolvesLayersAndInvalidationMatchTheHost) {
    constexpr uint32_t kFb = 0x8D40, kRb = 0x8D41, kRead = 0x8CA8, kDraw = 0x8CA9, kAtt0 = 0x8CE0, kArray = 0x8C1A;
    hostwire_gles_imports* g = oracle_.gl;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    // Uses the program with a uniform colour, the same on both sides, so that the triangle's
    // colour differs from the cleared one and the resolved edges are comparable.
    const uint32_t p = program();
    colour(p, red);
    const GLuint op = oracleProgram();
    oracleColour(op, red);
    onWorker([&] { clear(target_); });
    clear(oracle_);
    const uint64_t out = put(Bytes(64, 0xEE));
    // All generating calls have the same form, so the name of the call is the parameter. The new
    // name is read from the start of `out`, which is used again each time.
    auto gen = [&](const char* what) {
        call(what, {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    };
    // A multisample renderbuffer drawn into, then resolved onto the default framebuffer.
    const uint32_t msFb = gen("glGenFramebuffers"), msRb = gen("glGenRenderbuffers");
    call("glBindFramebuffer", {u32(kFb), u32(msFb)});
    call("glBindRenderbuffer", {u32(kRb), u32(msRb)});
    // Four samples per pixel. The oracle must ask for the same number, since the values along the
    // triangle's edges depend on it.
    call("glRenderbufferStorageMultisample", {u32(kRb), i32(4), u32(0x8058), i32(kSize), i32(kSize)});
    call("glFramebufferRenderbuffer", {u32(kFb), u32(kAtt0), u32(kRb), u32(msRb)});
    call("glClearBufferfv", {u32(0x1800), i32(0), u64(put(le(green, 16)))}, le(green, 16));
    const uint64_t tri = put(le(kTriangle, sizeof kTriangle));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(tri)});
    call("glEnableVertexAttribArray", {u32(0)});
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    // The multisample framebuffer stays bound for reading. A resolve needs source and destination
    // rectangles of the same size, hence the same four numbers twice.
    call("glBindFramebuffer", {u32(kDraw), u32(0)});
    call("glBlitFramebuffer", {i32(0), i32(0), i32(kSize), i32(kSize), i32(0), i32(0), i32(kSize), i32(kSize),
                               u32(0x4000), u32(0x2600)});
    ASSERT_EQ(error(), 0u);
    GLuint ofb[2], orb;
    g->glGenFramebuffers(2, ofb);
    g->glGenRenderbuffers(1, &orb);
    g->glBindFramebuffer(kFb, ofb[0]);
    g->glBindRenderbuffer(kRb, orb);
    g->glRenderbufferStorageMultisample(kRb, 4, 0x8058, kSize, kSize);
    g->glFramebufferRenderbuffer(kFb, kAtt0, kRb, orb);
    g->glClearBufferfv(0x1800, 0, green);
    // The oracle reads the triangle straight from `kTriangle`, a constant that outlives the draw.
    g->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kTriangle);
    g->glEnableVertexAttribArray(0);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    g->glBindFramebuffer(kDraw, 0);
    g->glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, 0x4000, 0x2600);

    // With the read framebuffer bound and the draw one the default, a read invalidation is judged
    // as one of the default framebuffer: an attachment of a framebuffer object is refused.
    const uint32_t att0 = kAtt0;
    call("glInvalidateFramebuffer", {u32(kRead), i32(1), u64(put(le(&att0, 4)))}, le(&att0, 4));
    EXPECT_EQ(error(), GL_INVALID_ENUM_) << "the draw binding decides";

    // One layer of an array texture as the attachment, cleared and blitted into a corner.
    const uint32_t layerFb = gen("glGenFramebuffers"), array = gen("glGenTextures");
    call("glBindFramebuffer", {u32(kFb), u32(layerFb)});
    call("glBindTexture", {u32(kArray), u32(array)});
    call("glTexStorage3D", {u32(kArray), i32(1), u32(0x8058), i32(8), i32(8), i32(2)});
    // Level 0, layer 1. A clear that hit layer 0 would not show in the blit, which reads what is
    // attached.
    call("glFramebufferTextureLayer", {u32(kFb), u32(kAtt0), u32(array), i32(0), i32(1)});
    call("glClearBufferfv", {u32(0x1800), i32(0), u64(put(le(red, 16)))}, le(red, 16));
    call("glBindFramebuffer", {u32(kDraw), u32(0)});
    // The red square goes to the pixels 2 to 9, inside the picture made by the resolve, so its
    // position can be seen in the comparison.
    call("glBlitFramebuffer", {i32(0), i32(0), i32(8), i32(8), i32(2), i32(2), i32(10), i32(10), u32(0x4000),
                               u32(0x2600)});
    call("glBindFramebuffer", {u32(kRead), u32(0)});
    ASSERT_EQ(error(), 0u);
    GLuint ot;
    g->glBindFramebuffer(kFb, ofb[1]);
    g->glGenTextures(1, &ot);
    g->glBindTexture(kArray, ot);
    g->glTexStorage3D(kArray, 1, 0x8058, 8, 8, 2);
    g->glFramebufferTextureLayer(kFb, kAtt0, ot, 0, 1);
    g->glClearBufferfv(0x1800, 0, red);
    g->glBindFramebuffer(kDraw, 0);
    g->glBlitFramebuffer(0, 0, 8, 8, 2, 2, 10, 10, 0x4000, 0x2600);
    g->glBindFramebuffer(kRead, 0);
    EXPECT_EQ(readBack(), oracleRead());

    // The sample counts: only what the host wrote.
    memory_.put(out, Bytes(64, 0xEE));
    // Asked with room for one value; the four bytes behind it must keep their fill.
    call("glGetInternalformativ", {u32(kRb), u32(0x8058), u32(0x9380 /* GL_NUM_SAMPLE_COUNTS */), i32(1), u64(out)},
         Bytes(4, 0));
    const uint32_t counts = read32(out);
    ASSERT_GE(counts, 1u);
    EXPECT_EQ(memory_.get(out + 4, 4), Bytes(4, 0xEE));
    // Room for 16 counts is offered, but only as many as the first query told may be written. The
    // first one not covered is then checked.
    call("glGetInternalformativ", {u32(kRb), u32(0x8058), u32(0x80A9 /* GL_SAMPLES */), i32(16), u64(out)},
         Bytes(64, 0));
    EXPECT_EQ(memory_.get(out + 4 * counts, 4), Bytes(4, 0xEE)) << "no value beyond the counts";
    // The list starts with the largest count, which on this host is 4, the number the renderbuffer
    // above used.
    EXPECT_EQ(read32(out), 4u);
    memory_.put(out, Bytes(8, 0xEE));
    call("glGetInternalformativ", {u32(kRb), u32(0x8058), u32(0x9380), i32(0), u64(out)});
    EXPECT_EQ(memory_.get(out, 4), Bytes(4, 0xEE)) << "bufSize 0 writes nothing";
    EXPECT_EQ(error(), 0u);

    // The two buffers the default framebuffer does have. Their first four bytes serve as a list of
    // one in the row with the negative width.
    const uint32_t defaults[] = {0x1800, 0x1801};
    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // Carried after the fields. In the rows refused for a negative number the list is good or
        // missing, which makes no difference to them.
        Bytes trailer;
        uint32_t error;
    } refused[] = {
        {"colour and depth of the default framebuffer", "glInvalidateFramebuffer",
         {u32(kFb), i32(2), u64(put(le(defaults, 8)))}, le(defaults, 8), 0},
        {"an attachment the default framebuffer lacks", "glInvalidateFramebuffer",
         {u32(kFb), i32(1), u64(put(le(&att0, 4)))}, le(&att0, 4), GL_INVALID_ENUM_},
        {"a negative count", "glInvalidateFramebuffer", {u32(kFb), i32(-1), u64(0)}, {}, GL_INVALID_VALUE_},
        {"a negative width", "glInvalidateSubFramebuffer",
         {u32(kFb), i32(1), u64(put(le(defaults, 4))), i32(0), i32(0), i32(-1), i32(4)}, le(defaults, 4),
         GL_INVALID_VALUE_},
        {"a negative bufSize", "glGetInternalformativ", {u32(kRb), u32(0x8058), u32(0x80A9), i32(-1), u64(out)}, {},
         GL_INVALID_VALUE_},
    };
    for (const Refused& r : refused) {
        Bytes payload;
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        payload.insert(payload.end(), r.trailer.begin(), r.trailer.end());
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        EXPECT_EQ(error(), r.error) << r.what;
    }
}

// A host that knows more format properties than GL ES: its answer stands in for one. It writes
// the values it has, at most bufSize, and leaves the rest.
std::vector<GLint> g_formatAnswer;
// Stands in for the host's entry. Its answer lies in a global, as the table holds plain function
// pointers.
void formatAnswer(GLenum, GLenum, GLenum, GLsizei bufSize, GLint* params) {
    // A negative `bufSize` is raised to 0 before the conversion to size_t, which would otherwise
    // turn it into a huge number and let every value be written.
    for (size_t i = 0; i < g_formatAnswer.size() && i < size_t(std::max(bufSize, 0)); ++i)
        params[i] = g_formatAnswer[i];
}

// The sample list stops at its first -1; another property is bufSize values whatever they hold;
// nothing lies beyond bufSize.
TEST_P(Gles3, InternalFormatQueriesWriteWhatTheirPropertyHolds) {
    constexpr uint32_t kRb = 0x8D41, GL_SAMPLES_ = 0x80A9, kOther = 0x8FFF;
    struct Case {
        const char* what;
        uint32_t pname;
        int32_t bufSize;
        std::vector<GLint> answer;
        // A host that gives one value of three leads to 9, -1, -1. For the sample counts the same
        // -1 is the end of the list, so 8, 4, -1, 2 arrives as 8 and 4 alone.
        std::vector<int32_t> written; // what the target's memory holds after
    } cases[] = {
        {"another property, a -1 among its values", kOther, 3, {4, -1, 7}, {4, -1, 7}},
        {"another property the host answers in part", kOther, 3, {9}, {9, -1, -1}},
        {"another property, bufSize below the answer", kOther, 2, {1, 2, 3}, {1, 2}},
        {"another property, bufSize 0", kOther, 0, {1, 2}, {}},
        {"the sample counts up to the first -1", GL_SAMPLES_, 4, {8, 4, -1, 2}, {8, 4}},
    };
    auto real = target_.gl->glGetInternalformativ;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new block for each row, so nothing written by an earlier one can be found in it.
        const uint64_t out = put(Bytes(32, 0xEE));
        g_formatAnswer = c.answer;
        // Swapped only for the one call, so that `error()` and all else run on the real table.
        target_.gl->glGetInternalformativ = formatAnswer;
        call("glGetInternalformativ", {u32(kRb), u32(0x8058), u32(c.pname), i32(c.bufSize), u64(out)});
        target_.gl->glGetInternalformativ = real;
        EXPECT_EQ(error(), 0u);
        Bytes expected = le(c.written.data(), c.written.size() * 4);
        // Pads the expected values with fill up to 32 bytes. The comparison then covers both the
        // values and everything behind them.
        expected.resize(32, 0xEE);
        EXPECT_EQ(memory_.get(out, 32), expected);
    }
}

TEST_P(Gles3, RobustnessVertexBufferBindingsAndMultisampleStateReachTheHost) {
    const uint32_t p = program();
    const float red[4] = {1, 0, 0, 1};
    colour(p, red);
    const GLuint op = oracleProgram();
    oracleColour(op, red);
    onWorker([&] { clear(target_); });
    clear(oracle_);
    hostwire_gles_imports* g = oracle_.gl;
    const uint64_t out = put(Bytes(256, 0xEE));
    call("glGetGraphicsResetStatus", {});
    EXPECT_EQ(result32(), 0u) << "GL_NO_ERROR from the host";

    // An attribute on a vertex buffer binding reads its buffer: the draw reads nothing of the
    // target's memory for it.
    call("glGenVertexArrays", {i32(1), u64(out)}, Bytes(4, 0));
    // The binding calls below are refused on the default vertex array, so a new one is bound
    // first.
    call("glBindVertexArray", {u32(read32(out))});
    const uint32_t buffer = genBuffer();
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kTriangle), u64(put(le(kTriangle, sizeof kTriangle))),
                          u32(GL_STATIC_DRAW)});
    // Nothing is bound at the array point during the draw. The attribute must find its buffer
    // through its vertex buffer binding, not through the last glBindBuffer.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
    // The stride has to be given here, 8 bytes for two floats; in this form 0 does not mean
    // tightly packed.
    call("glBindVertexBuffer", {u32(0), u32(buffer), u64(0), i32(8)});
    call("glVertexAttribFormat", {u32(0), i32(2), u32(GL_FLOAT), u8(0), u32(0)});
    call("glVertexAttribBinding", {u32(0), u32(0)});
    call("glVertexBindingDivisor", {u32(0), u32(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    ASSERT_EQ(error(), 0u);
    // Emptied just before the draw, as the upload of the buffer did read target memory.
    reads_.clear();
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_TRUE(reads_.empty()) << "no client array read";
    EXPECT_EQ(error(), 0u);
    GLuint ova, ob;
    g->glGenVertexArrays(1, &ova);
    g->glBindVertexArray(ova);
    g->glGenBuffers(1, &ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    g->glBindBuffer(GL_ARRAY_BUFFER, 0);
    g->glBindVertexBuffer(0, ob, 0, 8);
    g->glVertexAttribFormat(0, 2, GL_FLOAT, GL_FALSE, 0);
    g->glVertexAttribBinding(0, 0);
    g->glEnableVertexAttribArray(0);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);

    // Reading back with a size bound: short is refused, the rest writes only the pixels.
    call("glReadnPixels", {i32(0), i32(0), i32(4), i32(4), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(63), u64(out)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    call("glReadnPixels", {i32(12), i32(12), i32(4), i32(4), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(100), u64(out)});
    Bytes want(64);
    g->glReadPixels(12, 12, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, want.data());
    // The bound is 100, yet only the 64 bytes of the pixels may be written; 4 bytes of fill are
    // checked behind them.
    want.insert(want.end(), 4, 0xEE);
    EXPECT_EQ(memory_.get(out, 68), want);
    EXPECT_EQ(readBack(), oracleRead());

    // glGetnUniform with its bound: the value's 4 bytes fit in 4, not in 2.
    const uint64_t dimName = putText("dim");
    call("glGetUniformLocation", {u32(p), u64(dimName)}, nameBytes("dim"));
    // Taken before any other call, as it is needed as a field in all of the reads below.
    const int32_t dim = int32_t(result32());
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    // Clears the counter, so the 1 on the next check is the read made here.
    counted(CALL_HOST_glGetnUniformfv);
    call("glGetnUniformfv", {u32(p), i32(dim), i32(4), u64(out)});
    EXPECT_EQ(counted(CALL_HOST_glGetnUniformfv), 1u) << "the host's robust reader";
    const float one = 1.0f;
    EXPECT_EQ(memory_.get(out, 4), le(&one, 4));
    // Two bytes cannot hold a float of four. The value read before must not be written in part.
    call("glGetnUniformfv", {u32(p), i32(dim), i32(2), u64(out)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    // A bound beyond the value writes the whole bound, zero after the value.
    memory_.put(out, Bytes(20, 0xEE));
    call("glGetnUniformfv", {u32(p), i32(dim), i32(16), u64(out)});
    // Twenty bytes: 4 of the value, 12 zeros up to the bound of 16, and 4 of fill behind it.
    Bytes value = le(&one, 4);
    value.insert(value.end(), 12, 0);
    value.insert(value.end(), 4, 0xEE);
    EXPECT_EQ(memory_.get(out, 20), value);
    // And the bound may pass any value's size.
    memory_.put(out, Bytes(132, 0xEE));
    // 128 bytes are more than even a 4 × 4 matrix of floats, 64 bytes, would need. The rest is
    // again zeros up to the bound, then fill.
    call("glGetnUniformfv", {u32(p), i32(dim), i32(128), u64(out)});
    EXPECT_EQ(error(), 0u);
    value = le(&one, 4);
    value.insert(value.end(), 124, 0);
    value.insert(value.end(), 4, 0xEE);
    EXPECT_EQ(memory_.get(out, 132), value);

    // Multisample textures and their level parameters.
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindTexture", {u32(0x9100 /* GL_TEXTURE_2D_MULTISAMPLE */), u32(read32(out))});
    call("glTexStorage2DMultisample", {u32(0x9100), i32(4), u32(0x8058), i32(8), i32(8), u8(1)});
    memory_.put(out, Bytes(8, 0xEE));
    call("glGetTexLevelParameteriv", {u32(0x9100), i32(0), u32(0x1000 /* GL_TEXTURE_WIDTH */), u64(out)},
         Bytes(4, 0));
    // The width 8 as one 32-bit value; the next four bytes keep their fill.
    EXPECT_EQ(memory_.get(out, 8), Bytes({8, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    // These calls give no answer that could be compared. Only the missing error shows that the
    // host took them.
    call("glSampleMaski", {u32(0), u32(0xFF)});
    call("glMinSampleShading", {f32(0.5f)});
    call("glPatchParameteri", {u32(0x8E72 /* GL_PATCH_VERTICES */), i32(3)});
    call("glPrimitiveBoundingBox", {f32(-1), f32(-1), f32(-1), f32(1), f32(1), f32(1), f32(1), f32(1)});
    EXPECT_EQ(error(), 0u);

    struct Refused {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        uint32_t error;
    } refused[] = {
        {"an unknown vertex buffer", "glBindVertexBuffer", {u32(0), u32(99), u64(0), i32(8)}, GL_INVALID_OPERATION_},
        {"an attribute beyond the vertex array's", "glVertexAttribBinding", {u32(64), u32(0)}, GL_INVALID_VALUE_},
        {"no patch vertices", "glPatchParameteri", {u32(0x8E72), i32(0)}, GL_INVALID_VALUE_},
        {"a sample the default framebuffer lacks", "glGetMultisamplefv", {u32(0x8E50), u32(64), u64(out)},
         GL_INVALID_VALUE_},
        {"parameters of the default framebuffer", "glFramebufferParameteri", {u32(0x8D40), u32(0x9310), i32(8)},
         GL_INVALID_OPERATION_},
    };
    for (const Refused& r : refused) {
        Bytes payload;
        // Built by hand, as one of the rows needs data after its fields.
        for (const Arg& a : r.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        // glGetMultisamplefv answers with two floats, and its message carries the same 8 bytes
        // behind the fields. Without them the message would be too short for its call.
        if (std::string(r.call) == "glGetMultisamplefv")
            payload.insert(payload.end(), 8, 0);
        ASSERT_EQ(channel_->send(message(typeOf(r.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        EXPECT_EQ(error(), r.error) << r.what;
    }
}

TEST_P(Gles3, ImageCopiesTextureBuffersAndIntegerParametersReachTheHost) {
    constexpr uint32_t kFb = 0x8D40, kRb = 0x8D41, kAtt0 = 0x8CE0, kCubeArray = 0x9009, kTexBuffer = 0x8C2A;
    const uint64_t out = put(Bytes(64, 0xEE));
    auto gen = [&](const char* what) {
        call(what, {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    };
    // A 2D texture copied into a renderbuffer from row 32 on, read back through a framebuffer.
    Bytes texels(8 * 8 * 4);
    // Adding 13 each time gives every pixel other bytes than its neighbours, so a copy shifted by
    // a row or a pixel would be found.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(13 * i + 1);
    const uint32_t texture = gen("glGenTextures"), rb = gen("glGenRenderbuffers"), fb = gen("glGenFramebuffers");
    call("glBindTexture", {u32(GL_TEXTURE_2D), u32(texture)});
    call("glTexStorage2D", {u32(GL_TEXTURE_2D), i32(1), u32(0x8058), i32(8), i32(8)});
    call("glTexSubImage2D", {u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(8), i32(8), u32(GL_RGBA),
                             u32(GL_UNSIGNED_BYTE), u64(put(texels))});
    call("glBindRenderbuffer", {u32(kRb), u32(rb)});
    // 64 rows high, so the copy can be placed at row 32 and still fit with its 8 rows.
    call("glRenderbufferStorage", {u32(kRb), u32(0x8058), i32(kSize), i32(64)});
    // The source and the destination are objects of different kinds, whose names are counted
    // separately. Each name must be looked up by its own target.
    call("glCopyImageSubData", {u32(texture), u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), u32(rb), u32(kRb),
                                i32(0), i32(0), i32(32), i32(0), i32(8), i32(8), i32(1)});
    ASSERT_EQ(error(), 0u);
    call("glBindFramebuffer", {u32(kFb), u32(fb)});
    call("glFramebufferRenderbuffer", {u32(kFb), u32(kAtt0), u32(kRb), u32(rb)});
    // Starts at row 32, where the copy was put. Reading from row 0 would give undefined content.
    call("glReadPixels", {i32(0), i32(32), i32(8), i32(8), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
    EXPECT_EQ(memory_.get(kPixels, uint32_t(texels.size())), texels) << "the copy lands from row 32 on";

    // A cube-map array is no image-copy target: refused before its name is looked up, no host copy.
    const uint32_t cubes = gen("glGenTextures");
    call("glBindTexture", {u32(kCubeArray), u32(cubes)});
    call("glTexStorage3D", {u32(kCubeArray), i32(1), u32(0x8058), i32(8), i32(8), i32(6)});
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    // Cleared because the copy above did reach the host.
    counter(CALL_HOST_glCopyImageSubData);
    testing::internal::CaptureStdout();
    call("glCopyImageSubData", {u32(cubes), u32(kCubeArray), i32(0), i32(0), i32(0), i32(0), u32(texture),
                                u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), i32(8), i32(8), i32(1)});
    const std::string printed = testing::internal::GetCapturedStdout();
    // Position 0 means that the output begins with this line, so no other complaint came before
    // it, such as one about the object's name.
    EXPECT_EQ(printed.find("ERROR [RECONCILER] Unknown source target [0x9009] for object [" + std::to_string(cubes) +
                           "]\n"),
              0u)
        << printed;
    EXPECT_EQ(error(), GL_INVALID_ENUM_) << "a cube-map array is no source";
    EXPECT_EQ(counter(CALL_HOST_glCopyImageSubData), 0u);

    // A texture buffer over a buffer's first 16 bytes.
    const uint32_t buffer = genBuffer(), bufferTexture = gen("glGenTextures");
    call("glBindBuffer", {u32(kTexBuffer), u32(buffer)});
    // 64 bytes without content. The size is what matters, as the texture below takes only part of
    // it.
    call("glBufferData", {u32(kTexBuffer), u64(64), u64(0), u32(GL_STATIC_DRAW)});
    call("glBindTexture", {u32(kTexBuffer), u32(bufferTexture)});
    call("glTexBufferRange", {u32(kTexBuffer), u32(0x8058), u32(buffer), u64(0), u64(16)});
    memory_.put(out, Bytes(8, 0xEE));
    call("glGetTexLevelParameteriv", {u32(kTexBuffer), i32(0), u32(0x919E /* GL_TEXTURE_BUFFER_SIZE */), u64(out)},
         Bytes(4, 0));
    // The size told is that of the range, 16, and not the 64 bytes of the buffer.
    EXPECT_EQ(memory_.get(out, 8), Bytes({16, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    // Buffer 0 takes the store away from the texture. It is no name to look up and must not be
    // refused like an unknown one.
    call("glTexBuffer", {u32(kTexBuffer), u32(0x8058), u32(0)});
    EXPECT_EQ(error(), 0u);

    // Integer border colours: four values in, sixteen bytes out.
    call("glBindTexture", {u32(GL_TEXTURE_2D), u32(texture)});
    // Negative numbers and none between 0 and 1: passed through a float form they would come back
    // changed.
    const int32_t border[4] = {-7, 8, -9, 10};
    call("glTexParameterIiv", {u32(GL_TEXTURE_2D), u32(0x1004), u64(put(le(border, 16)))});
    memory_.put(out, Bytes(20, 0xEE));
    call("glGetTexParameterIiv", {u32(GL_TEXTURE_2D), u32(0x1004), u64(out)});
    Bytes want = le(border, 16);
    want.insert(want.end(), 4, 0xEE);
    EXPECT_EQ(memory_.get(out, 20), want);
    const uint32_t nearest = 0x2600;
    // The unsigned form for a parameter of one value: four bytes are read and four come back,
    // beside the sixteen of a border colour.
    call("glTexParameterIuiv", {u32(GL_TEXTURE_2D), u32(0x2801), u64(put(le(&nearest, 4)))});
    call("glGetTexParameterIuiv", {u32(GL_TEXTURE_2D), u32(0x2801), u64(out)});
    EXPECT_EQ(read32(out), nearest);

    // A whole texture attached, cleared, read back; multisample array storage.
    call("glFramebufferTexture", {u32(kFb), u32(kAtt0), u32(texture), i32(0)});
    const float green[4] = {0, 1, 0, 1};
    call("glClearBufferfv", {u32(0x1800), i32(0), u64(put(le(green, 16)))}, le(green, 16));
    call("glReadPixels", {i32(0), i32(0), i32(8), i32(8), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
    Bytes greens;
    // 64 pixels of 4 bytes, the 256 that are read back. Before the clear the texture held the
    // pattern uploaded above.
    for (int i = 0; i < 64; ++i)
        greens.insert(greens.end(), {0, 255, 0, 255});
    EXPECT_EQ(memory_.get(kPixels, 256), greens);
    call("glBindFramebuffer", {u32(kFb), u32(0)});
    const uint32_t msArray = gen("glGenTextures");
    call("glBindTexture", {u32(0x9102), u32(msArray)});
    call("glTexStorage3DMultisample", {u32(0x9102), i32(4), u32(0x8058), i32(8), i32(8), i32(2), u8(1)});
    EXPECT_EQ(error(), 0u);

    struct Refused {
        const char* what;
        // All fifteen fields are written out in each row, so a row differs from a good copy in one
        // target or one name.
        std::vector<Arg> args;
        uint32_t error;
    } refused[] = {
        {"the buffer target", {u32(buffer), u32(kTexBuffer), i32(0), i32(0), i32(0), i32(0), u32(texture),
                               u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1)},
         GL_INVALID_ENUM_},
        {"source name 0", {u32(0), u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), u32(texture), u32(GL_TEXTURE_2D),
                           i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1)},
         GL_INVALID_VALUE_},
        {"an unknown destination", {u32(texture), u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), u32(99),
                                    u32(kRb), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1)},
         GL_INVALID_VALUE_},        {"a multisample source", {u32(texture), u32(0x9100), i32(0), i32(0), i32(0), i32(0), u32(texture),
                                  u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1)},
         GL_INVALID_ENUM_},
        {"a multisample array destination", {u32(texture), u32(GL_TEXTURE_2D), i32(0), i32(0), i32(0), i32(0),
                                             u32(msArray), u32(0x9102), i32(0), i32(0), i32(0), i32(0), i32(1),
                                             i32(1), i32(1)},
         GL_INVALID_ENUM_},
    };
    for (const Refused& r : refused) {
        callArgs("glCopyImageSubData", r.args);
        EXPECT_EQ(error(), r.error) << r.what;
    }
    // The row for buffer 0 above is accepted, the name 99 is not: it was not handed out, and the
    // code is that of a bad operation and not of a bad value.
    call("glTexBuffer", {u32(kTexBuffer), u32(0x8058), u32(99)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "an unknown buffer";
}

// A call the reconciler does not carry out says so with its arguments, makes no host call and
// leaves GL_INVALID_OPERATION for the target's next glGetError.
TEST_P(Gles3, AnUnsupportedCallIsRefusedWithInvalidOperation) {
    const uint64_t params = put(Bytes(8, 0xEE));
    testing::internal::CaptureStdout();
    call("glGetPointerv", {u32(0x8244 /* GL_DEBUG_CALLBACK_FUNCTION */), u64(params)});
    const std::string printed = testing::internal::GetCapturedStdout();
    char want[400];
    // The whole line is expected with its arguments, the enum in hexadecimal and the address in
    // decimal behind `0x`.
    snprintf(want, sizeof want,
             "FATAL [RECONCILER] OpenGLES 3.2 is currently unsupported by the Tavro Models reconciler. Setting error "
             "code to GL_INVALID_OPERATION - gles32_glGetPointerv(target_process_id=[%d] target_thread_id=[%ld] "
             "pname=[8244] params=[[0x%ld]])",
             kPid, long(kTid), long(params));
    EXPECT_NE(printed.find(want), std::string::npos) << printed;
    // The call must be told as unsupported, and not as a function missing in the host's library.
    EXPECT_EQ(printed.find("not available"), std::string::npos) << printed;
    EXPECT_TRUE(returned_.empty());
    // The target's pointer keeps its fill. A caller that does not look at the error then finds its
    // own value and no address.
    EXPECT_EQ(memory_.get(params, 8), Bytes(8, 0xEE)) << "nothing is written";
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    // Every call says it, not only the first.
    testing::internal::CaptureStdout();
    call("glGetPointerv", {u32(0x8244), u64(params)});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("currently unsupported"), std::string::npos);
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
}

// A copy the host made that the model cannot follow leaves the data copies as they were: a binding
// the model lost is the binding point's error, a buffer it lost GL_OUT_OF_MEMORY, and missing data
// or a range past it only a desync. The host's table entry is replaced by one that copies nothing
// and succeeds, as a host whose state the model lost would.
TEST_P(Gles3, ACopyTheModelCannotFollowLeavesTheDataCopies) {
    constexpr uint32_t GL_COPY_READ_ = 0x8F36;
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // `empty` is not given a store at all, and the two lost ones are removed from the model later.
    // They must be separate buffers, because a lost one cannot be used again by the rows after it.
    const uint32_t read = genBuffer(), write = genBuffer(), empty = genBuffer(), lostRead = genBuffer(),
                   lostWrite = genBuffer();
    const Bytes bytes(16, 0x42);
    call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(write)});
    call("glBufferData", {u32(GL_COPY_WRITE_), u64(64), u64(put(Bytes(64, 0))), u32(GL_DYNAMIC_DRAW)});
    // `read` comes last, so it is the one bound when the loop ends. Both get the same 16 bytes.
    for (uint32_t b : {lostRead, read}) {
        call("glBindBuffer", {u32(GL_COPY_READ_), u32(b)});
        call("glBufferData", {u32(GL_COPY_READ_), u64(bytes.size()), u64(put(bytes)), u32(GL_DYNAMIC_DRAW)});
    }
    ASSERT_EQ(error(), 0u);
    // Bound, and then lost by the model (binding it again would make it afresh).
    auto lose = [&](uint32_t buffer) {
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            d->data_shared->buffers.erase(buffer);
            unlock(d);
        });
    };
    // With the real function the rows without a buffer would be refused by the host, and the
    // model's own check would not be reached.
    auto saved = target_.gl->glCopyBufferSubData;
    target_.gl->glCopyBufferSubData = [](GLenum, GLenum, GLintptr, GLintptr, GLsizeiptr) {};
    struct Case {
        const char* what;
        uint32_t from, to; // bound at GL_COPY_READ_BUFFER and GL_COPY_WRITE_BUFFER, 0 for none
        uint32_t lost;     // one of them the model then loses
        // 8 fits into the 16 bytes known of a source. The last row asks for 32, which is within
        // the 64 of the destination but beyond the source.
        uint64_t size;
        std::string line;
        uint32_t error;
    } cases[] = {
        {"no read buffer in the model", 0, write, 0, 8,
         "ERROR [RECONCILER] Invalid target buffer specified [36662]. Returning error code for glGetError [1282]\n",
         GL_INVALID_OPERATION_},
        {"no write buffer in the model", read, 0, 0, 8,
         "ERROR [RECONCILER] Invalid target buffer specified [36663]. Returning error code for glGetError [1282]\n",
         GL_INVALID_OPERATION_},
        {"a read buffer the model lost", lostRead, write, lostRead, 8,
         "FATAL [RECONCILER] Host read buffer id not found or invalid\n", GL_OUT_OF_MEMORY_},
        {"a write buffer the model lost", read, lostWrite, lostWrite, 8,
         "FATAL [RECONCILER] Host write buffer id not found or invalid\n", GL_OUT_OF_MEMORY_},
        {"a read buffer without data", empty, write, 0, 8, "Can't find cached host read buffer data. DESYNC AHEAD.",
         0},
        {"a range past the data known", read, write, 0, 32, "passes the 16 bytes known of buffer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bound anew in each row, and this has to happen before the entry is removed.
        call("glBindBuffer", {u32(GL_COPY_READ_), u32(c.from)});
        call("glBindBuffer", {u32(GL_COPY_WRITE_), u32(c.to)});
        if (c.lost)
            lose(c.lost);
        testing::internal::CaptureStdout();
        call("glCopyBufferSubData", {u32(GL_COPY_READ_), u32(GL_COPY_WRITE_), u64(0), u64(0), u64(c.size)});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(error(), c.error);
        // The destination starts as 64 zeros while the sources hold 0x42, so even one copied byte
        // would be seen. It is checked after every row, also after the desyncs, which leave no
        // error.
        EXPECT_EQ(dataCopy(write), Bytes(64, 0)) << "the data copy is left as it was";
    }
    target_.gl->glCopyBufferSubData = saved;
}

// With direct target memory the same round trips hold.
class Gles3Direct : public Gles3 {
    // Two settings, each on a line of its own, are added to those of the base. The library then
    // reaches target memory directly, and the calls of the test stay the same.
    std::string extraSettings() override { return "directTargetMemoryReads 1\ndirectTargetMemoryWrites 1\n"; }
};
TEST_P(Gles3Direct, MappingRoundTripsThroughTargetMemory) {
    const uint32_t buffer = genBuffer();
    const Bytes bytes(32, 0x11);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(bytes.size()), u64(put(bytes)), u32(GL_DYNAMIC_DRAW)});
    // Eight bytes from offset 8, so the bytes on both sides of the range must survive the round
    // trip.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(8), u64(8), u32(GL_MAP_READ_ | GL_MAP_WRITE_)});
    const uint64_t block = returned64();
    EXPECT_EQ(memory_.get(block, 8), Bytes(8, 0x11));
    memory_.put(block, Bytes(8, 0x77));
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    call("glUnmapBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});
    EXPECT_EQ(error(), 0u);
    Bytes want = bytes;
    std::fill(want.begin() + 8, want.begin() + 16, 0x77);
    EXPECT_EQ(dataCopy(buffer), want);
    // Maps the whole buffer again and so reads what the host holds, after the model's copy has
    // been checked.
    call("glMapBufferRange", {u32(GL_ARRAY_BUFFER), u64(0), u64(32), u32(GL_MAP_READ_)});
    EXPECT_EQ(memory_.get(returned64(), 32), want);
}

// With the target's own library running the calls, the target's own mapping shows the host's
// bytes and gives back what the target wrote; nothing is returned to it.
class Gles3OnTarget : public Gles3 {
protected:
    // The target now runs the calls itself. Its messages carry the results it got, and the library
    // must use those names and addresses instead of handing out its own.
    std::string extraSettings() override { return "callOnTargetAPI 1\nhostwireLogLevel 3\n"; }
    void SetUp() override {
        // A context first made current asks the target's own library for its compressed
        // formats: it has none.
        library_ = [this](uint32_t type, const Bytes& body, Bytes*, uint32_t*) {
            // The hook gets a number that is 7 below the one typeOf gives for the same call. Its
            // body holds a 32-bit name and a 64-bit address, 12 bytes; anything shorter or any
            // other call is left to the default by returning false.
            if (type != typeOf("glGetIntegerv") - 7 || body.size() < 12)
                return false;
            uint32_t pname;
            uint64_t at;
            memcpy(&pname, body.data(), 4);
            memcpy(&at, body.data() + 4, 8);
            if (pname == 0x86A2 /* GL_NUM_COMPRESSED_TEXTURE_FORMATS */) {
                const uint32_t none = 0;
                // The count is written into target memory, where the caller expects it, and true
                // says that the call has been dealt with.
                memory_.put(at, le(&none, 4));
                return true;
            }
            // The list itself is accepted without writing, which fits the count of 0 given before.
            return pname == 0x86A3;
        };
        // The hook has to be in place before this runs, as the question comes when the context is
        // first made current, during the set-up.
        Gles3::SetUp();
    }
    // A call whose result word (of the row's width) the target's library gave.
    void callWithResult(const char* name, const Bytes& result, std::vector<Arg> args, const Bytes& trailer = {}) {
        // The target's own result comes first in the payload, ahead of the fields; carried data
        // still goes last. The result must have the width of the call's answer: 8 bytes for an
        // address, 1 for a boolean.
        Bytes all = result;
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                all.push_back(uint8_t(a.v >> (8 * i)));
        all.insert(all.end(), trailer.begin(), trailer.end());
        // Cleared because the tests want to see that nothing is sent back to a target that already
        // has its answer.
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, all)), int(all.size() + 20)) << name;
        pump();
    }
};
TEST_P(Gles3OnTarget, MappingRoundTripsThroughTheTargetsOwnMapping) {
    const uint32_t buffer = 5;
    // The name is chosen by the target, 5, and travels in the array behind the fields. Later calls
    // use this number, so the library must have taken it over.
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    const Bytes bytes(32, 0x11);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(bytes.size()), u64(put(bytes)), u32(GL_DYNAMIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    // Stands for the memory the target's own library mapped. Its address is passed as the result
    // of the mapping call.
    const uint64_t mine = put(Bytes(16, 0));
    callWithResult("glMapBufferRange", le(&mine, 8),
                   {u32(GL_ARRAY_BUFFER), u64(4), u64(16), u32(GL_MAP_READ_ | GL_MAP_WRITE_)});
    EXPECT_TRUE(returned_.empty()) << "the target keeps its own mapping";
    EXPECT_EQ(memory_.get(mine, 16), Bytes(16, 0x11)) << "the target's mapping shows the host's bytes";
    memory_.put(mine, Bytes(16, 0x5A));
    // Stage 1 comes before the target has unmapped, so its result is still 0; stage 2 brings the
    // final 1. No message is due unless the two libraries differ.
    callWithResult("glUnmapBuffer", Bytes({0}), {u32(GL_ARRAY_BUFFER), u32(1)});
    callWithResult("glUnmapBuffer", Bytes({1}), {u32(GL_ARRAY_BUFFER), u32(2)});
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(error(), 0u);
    Bytes want = bytes;
    // The mapping began at offset 4 and is 16 bytes long, so the bytes 4 to 19 change.
    std::fill(want.begin() + 4, want.begin() + 20, 0x5A);
    EXPECT_EQ(dataCopy(buffer), want);
    const uint64_t again = put(Bytes(32, 0));
    // A second mapping with another address of the target's. It is filled from the host's buffer
    // and so shows what was stored there.
    callWithResult("glMapBufferRange", le(&again, 8), {u32(GL_ARRAY_BUFFER), u64(0), u64(32), u32(GL_MAP_READ_)});
    EXPECT_EQ(memory_.get(again, 32), want) << "the host buffer holds what the target wrote";
}

TEST_P(Gles3OnTarget, QueryResultsReachTheTargetAndSyncsTakeItsHandles) {
    const uint32_t query = 9;
    call("glGenQueries", {i32(1), u64(put(Bytes(4, 0)))}, le(&query, 4));
    call("glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(query)});
    // Nothing was drawn between begin and end, so no sample passed and the result has to be 0. The
    // fill of 0xEE tells this 0 from memory left alone.
    call("glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)});
    const uint64_t out = put(Bytes(4, 0xEE));
    call("glGetQueryObjectuiv", {u32(query), u32(GL_QUERY_RESULT_), u64(out)});
    EXPECT_EQ(read32(out), 0u) << "the host's result, written although the target ran the call";
    // A handle the host would not give out. It has to be recorded as the name of the sync the host
    // made for the same call.
    const uint64_t handle = 0x7700;
    callWithResult("glFenceSync", le(&handle, 8), {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    EXPECT_TRUE(returned_.empty());
    // The four bytes are 0x911A, the target's answer, lowest byte first. The message starts with
    // them, as for every call that has a result.
    callWithResult("glClientWaitSync", Bytes({0x1A, 0x91, 0, 0}), {u64(handle), u32(1), u64(1000000000)});
    call("glDeleteSync", {u64(handle)});
    EXPECT_EQ(error(), 0u) << "the target's handle names the host's sync";
}

// A target whose host renderer is ignored runs its own calls: its names and handles are the ones
// the reconciler maps, though callOnTargetAPI stays 0.
class Gles3HostIgnored : public Gles3OnTarget {
protected:
    // Replaces the settings of the base and does not add to them, so the log level has to be named
    // again. The hook installed by the base's SetUp is still in use.
    std::string extraSettings() override { return "ignoreHostRenderer 1\nhostwireLogLevel 3\n"; }
};
TEST_P(Gles3HostIgnored, TheTargetsNamesAndHandlesAreTheOnesMapped) {
    // Names far from the small ones a library would count up by itself, so using one proves that
    // the target's own name was taken over.
    const uint32_t query = 0x77, feedback = 0x66;
    call("glGenQueries", {i32(1), u64(put(Bytes(4, 0)))}, le(&query, 4));
    EXPECT_TRUE(returned_.empty());
    call("glBeginQuery", {u32(GL_ANY_SAMPLES_PASSED_), u32(query)});
    EXPECT_EQ(error(), 0u) << "the target's query name is known";
    call("glEndQuery", {u32(GL_ANY_SAMPLES_PASSED_)});
    call("glGenTransformFeedbacks", {i32(1), u64(put(Bytes(4, 0)))}, le(&feedback, 4));
    call("glBindTransformFeedback", {u32(0x8E22 /* GL_TRANSFORM_FEEDBACK */), u32(feedback)});
    EXPECT_EQ(error(), 0u) << "the target's transform feedback name is known";
    const uint64_t handle = 0x5555;
    callWithResult("glFenceSync", le(&handle, 8), {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    EXPECT_TRUE(returned_.empty()) << "the target keeps its own handle";
    // The target's answer, one byte. Since its handle is known the two sides agree, and no error
    // may remain.
    callWithResult("glIsSync", Bytes({1}), {u64(handle)});
    EXPECT_EQ(error(), 0u);
    call("glDeleteSync", {u64(handle)});
    EXPECT_EQ(error(), 0u) << "the target's handle names the host's sync";
}

// Host answers the test chooses, in the library's own table.
GLenum g_hostWait = 0, g_hostReset = 0;
// Ignores its arguments and gives the value the test has set, so any pair of target and host
// answers can be tried without a real timeout or reset.
GLenum chosenWait(GLsync, GLbitfield, GLuint64) { return g_hostWait; }
GLenum chosenReset() { return g_hostReset; }

// Where the host's answer differs from the one the target's own library gave, the target keeps
// its own: a wait's difference is told whatever the log level (how the two were settled, in one
// line), a reset status's at WARN level; nothing goes back.
TEST_P(Gles3OnTarget, AnswersThatDifferFromTheTargetsAreToldAndTheTargetKeepsItsOwn) {
    // The log prints these in decimal: 0x911A is 37146 and the others follow up to 0x911D, 37149.
    constexpr uint32_t kAlready = 0x911A, kTimeout = 0x911B, kSatisfied = 0x911C, kFailed = 0x911D;
    const uint64_t handle = 0x7700;
    callWithResult("glFenceSync", le(&handle, 8), {u32(GL_SYNC_GPU_COMMANDS_COMPLETE_), u32(0)});
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    hostwire_gles_imports* g = target_.gl;
    // Both real functions are kept, since both are replaced for the whole of the loop and are
    // needed again by later calls.
    const auto realWait = g->glClientWaitSync;
    const auto realReset = g->glGetGraphicsResetStatus;
    g->glClientWaitSync = chosenWait;
    g->glGetGraphicsResetStatus = chosenReset;
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        // `target` is sent as the call's result, `host` is what the replaced function gives, and
        // `level` is set for this row. The wait rows use 0 to show that their lines do not depend
        // on it.
        uint32_t target, host, level;
        // Each is looked for separately. For two answers that agree there is none, and the loop
        // then makes sure that no difference is reported.
        std::vector<std::string> lines; // none: nothing is told
    } cases[] = {
        {"a wait the host timed out", "glClientWaitSync", {u64(handle), u32(1), u64(0)}, kAlready, kTimeout, 0,
         {"WARN [RECONCILER] Inconsistent happens on glClientWaitSync(), target returns [37146], host returns "
          "[37147]. Try to sync.\n",
          "WARN [RECONCILER] Sync success. GL_TIMEOUT_EXPIRED is returned.\n"}},
        {"a wait that failed on the target", "glClientWaitSync", {u64(handle), u32(1), u64(0)}, kFailed, kTimeout, 0,
         {"WARN [RECONCILER] Inconsistent happens on glClientWaitSync(), target returns [37149], host returns "
          "[37147]. Try to sync.\n",
          "ERROR [RECONCILER] Sync failed. Inconsistent error state.\n"}},
        {"a wait satisfied on one side", "glClientWaitSync", {u64(handle), u32(1), u64(0)}, kSatisfied, kAlready, 0,
         {"WARN [RECONCILER] Inconsistent happens on glClientWaitSync(), target returns [37148], host returns "
          "[37146]. Try to sync.\n",
          "WARN [RECONCILER] Sync success. GL_CONDITION_SATISFIED is returned.\n"}},
        {"the same wait on both sides", "glClientWaitSync", {u64(handle), u32(1), u64(0)}, kAlready, kAlready, 0, {}},
        {"a reset only the target saw", "glGetGraphicsResetStatus", {}, 0x8254, 0, 3,
         {"WARN [RECONCILER] glGetGraphicsResetStatus(): host result (0x0) has diverged from vesk result (0x8254). "
          "Using vesk result\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both get the row's value, though a row uses only one of them, so the loop need not know
        // which call it makes.
        g_hostWait = c.host;
        g_hostReset = c.host;
        *level = c.level;
        testing::internal::CaptureStdout();
        // The target's answer goes in front as four bytes. Nothing may come back, whatever the
        // host said.
        callWithResult(c.call, le(&c.target, 4), c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        *level = saved;
        for (const std::string& line : c.lines)
            EXPECT_NE(printed.find(line), std::string::npos) << printed;
        if (c.lines.empty()) {
            EXPECT_EQ(printed.find("Inconsistent"), std::string::npos) << printed;
        }
        EXPECT_TRUE(returned_.empty()) << "the target keeps its own answer";
    }
    g->glClientWaitSync = realWait;
    g->glGetGraphicsResetStatus = realReset;
    EXPECT_EQ(error(), 0u);
}

// The host's results of occlusion queries over draws reach the target's memory although its own
// library ran the calls: a draw that covers pixels answers true, one that covers none false, as
// the same queries answer on the oracle. The draws take a program made on the host directly.
TEST_P(Gles3OnTarget, OcclusionQueriesOverDrawsReachTheTargetWithTheHostsResult) {
    constexpr uint32_t GL_ANY_SAMPLES_PASSED_CONSERVATIVE_ = 0x8D6A;
    const char* vs = "#version 300 es\nlayout(location = 0) in vec2 pos;\n"
                     "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const char* fs = "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    // A program made on the host directly, in the worker's context, because the target's calls
    // would only describe one made by its own library. It stays in use for the draws sent later.
    onWorker([&] { useHostProgram(target_.gl, vs, fs); });
    useHostProgram(oracle_.gl, vs, fs);
    const uint32_t buffer = 5;
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kTriangle), u64(put(le(kTriangle, sizeof kTriangle))),
                          u32(GL_STATIC_DRAW)});
    // Offset 0 into the buffer bound above. The draws then need nothing from target memory and
    // depend on the model's buffer alone.
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    ASSERT_EQ(error(), 0u);
    GLuint ob = 0;
    oracle_.gl->glGenBuffers(1, &ob);
    oracle_.gl->glBindBuffer(GL_ARRAY_BUFFER, ob);
    oracle_.gl->glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    oracle_.gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    oracle_.gl->glEnableVertexAttribArray(0);
    struct Case {
        const char* what;
        uint32_t target;
        // A draw of 0 vertices is still a draw inside the query, so the second row tells a result
        // of 0 from a missing one.
        int32_t vertices; // the draw's count: 3 covers the triangle's pixels, 0 none
        uint32_t want;
    } cases[] = {
        {"a draw that covers pixels", GL_ANY_SAMPLES_PASSED_, 3, 1},
        {"a draw that covers none", GL_ANY_SAMPLES_PASSED_, 0, 0},
        {"a conservative query over pixels", GL_ANY_SAMPLES_PASSED_CONSERVATIVE_, 3, 1},
    };
    uint32_t query = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 21, 22 and 23: every case takes a new name, so no result of an earlier query can be met
        // again.
        ++query;
        call("glGenQueries", {i32(1), u64(put(Bytes(4, 0)))}, le(&query, 4));
        call("glBeginQuery", {u32(c.target), u32(query)});
        call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(c.vertices)});
        call("glEndQuery", {u32(c.target)});
        const uint64_t result = put(Bytes(4, 0xEE)), available = put(Bytes(4, 0xEE));
        // Asked for first. Waiting for the result means that the host is done, so the availability
        // asked next is 1 without polling.
        call("glGetQueryObjectuiv", {u32(query), u32(GL_QUERY_RESULT_), u64(result)});
        call("glGetQueryObjectuiv", {u32(query), u32(0x8867 /* GL_QUERY_RESULT_AVAILABLE */), u64(available)});
        EXPECT_EQ(error(), 0u);
        // Preset to a value no query gives, so an oracle call that wrote nothing would be noticed.
        GLuint oq = 0, oracle = 0xEEEEEEEE;
        oracle_.gl->glGenQueries(1, &oq);
        oracle_.gl->glBeginQuery(c.target, oq);
        oracle_.gl->glDrawArrays(GL_TRIANGLES, 0, c.vertices);
        oracle_.gl->glEndQuery(c.target);
        oracle_.gl->glGetQueryObjectuiv(oq, GL_QUERY_RESULT_, &oracle);
        // Checks the expectation itself: if the host drew something else than assumed, this fails
        // and points at the test's numbers and not at the library.
        EXPECT_EQ(oracle, c.want) << "the oracle's answer";
        EXPECT_EQ(read32(result), c.want) << "the host's result, written although the target ran the call";
        EXPECT_EQ(read32(available), 1u);
    }
}

// A stage 1 that fails while the target runs its calls leaves the report to stage 2, which
// compares the host's result with the target's.
TEST_P(Gles3OnTarget, AFailedFirstUnmapStageIsReportedOnceByTheSecond) {
    const uint32_t buffer = 6;
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    // The buffer has a store but is not mapped, which is what makes stage 1 fail.
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(16), u64(put(Bytes(16, 1))), u32(GL_DYNAMIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    // Tried with both answers of the target: 0 agrees with the host's failure, 1 does not.
    for (uint8_t targetResult : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(targetResult));
        testing::internal::CaptureStdout();
        callWithResult("glUnmapBuffer", Bytes({targetResult}), {u32(GL_ARRAY_BUFFER), u32(1)});
        EXPECT_TRUE(returned_.empty()) << "the target keeps its own result";
        // Reading the code here must give nothing, and the same code must still be there after
        // stage 2. A report by both stages would be seen by the target as two errors.
        EXPECT_EQ(error(), 0u) << "stage 1 leaves the report to stage 2";
        callWithResult("glUnmapBuffer", Bytes({targetResult}), {u32(GL_ARRAY_BUFFER), u32(2)});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Could not find mapped area for buffer id [6]"), std::string::npos) << printed;
        // Compares two truth values: the line must be there for a target result of 1 and must be
        // missing for 0.
        EXPECT_EQ(printed.find("inconsistent result. host=0, target=1") != std::string::npos, targetResult == 1)
            << printed;
        EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "reported once, by stage 2";
    }
}

// A stage 1 that found no context data did not run: stage 2 finds no stage to compare with, and
// says so, rather than a host result no host gave.
TEST_P(Gles3OnTarget, AFirstUnmapStageWithoutContextDataLeavesNoStage) {
    const uint32_t buffer = 6;
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(16), u64(put(Bytes(16, 1))), u32(GL_DYNAMIC_DRAW)});
    const uint64_t mapping = put(Bytes(16, 0));
    // Really mapped this time, so that nothing but the missing context data can keep stage 1 from
    // running.
    callWithResult("glMapBufferRange", le(&mapping, 8), {u32(GL_ARRAY_BUFFER), u64(0), u64(16), u32(GL_MAP_WRITE_)});
    ASSERT_EQ(error(), 0u);
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    auto failLocks = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    constexpr uint32_t kLockContextData = 37;
    ASSERT_TRUE(failLocks(kLockContextData, true));
    // One failure is queued, and stage 1 uses it up.
    ASSERT_TRUE(failNextLock(kLockContextData, true));
    testing::internal::CaptureStdout();
    callWithResult("glUnmapBuffer", Bytes({1}), {u32(GL_ARRAY_BUFFER), u32(1)});
    // Turned off between the stages, since stage 2 has to find the context data and fail for the
    // other reason: that no stage 1 is recorded.
    failLocks(kLockContextData, false);
    callWithResult("glUnmapBuffer", Bytes({1}), {u32(GL_ARRAY_BUFFER), u32(2)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("pid/tid pair. glUnmapBuffer() will not execute.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("FATAL [RECONCILER] Unexpected enter gles30_glUnmapBuffer() stage 2 by skipping stage 1.\n"),
              std::string::npos)
        << printed;
    // A comparison would need a result from the host, and none was obtained. Stage 2 has to say
    // that stage 1 is missing instead.
    EXPECT_EQ(printed.find("inconsistent result"), std::string::npos) << printed;
    EXPECT_EQ(error(), 0u);
}

// While the target runs its calls the context's GL list is what both libraries offer and the
// reconciler knows, asked of the target's own library once, when the context is first made
// current; the lists are traced.
class Gles3OnTargetTraced : public Gles3OnTarget {
protected:
    std::string extraSettings() override { return "callOnTargetAPI 1\nhostwireLogLevel 6567\n"; }
    // The target library's answer to glGetString(GL_EXTENSIONS): this text (none when null) and
    // this error; counts the times it is asked.
    void targetList(const char* text, uint32_t targetError) {
        // No text is passed on as address 0, the way glGetString itself shows a failure.
        const uint64_t at = text ? putText(text) : 0;
        // The hook installed before is copied and asked for everything but glGetString, so its
        // answer about the compressed formats stays in force.
        auto base = library_;
        library_ = [=](uint32_t type, const Bytes& body, Bytes* answer, uint32_t* error) {
            if (type != typeOf("glGetString") - 7)
                return base(type, body, answer, error);
            // Counts every request, so a test can tell a list asked once from one asked again for
            // each later question.
            ++asked_;
            *answer = le(&at, 8);
            *error = targetError;
            return true;
        };
    }
    std::string stringAt(uint64_t at) {
        // An address of 0 gives an empty string, as the test of `at` comes first and no memory is
        // read then.
        std::string s;
        for (uint8_t ch; at && (ch = memory_.get(at + s.size(), 1)[0]) != 0;)
            s.push_back(char(ch));
        return s;
    }
    // Target context 2, on the host's context, made current on the thread for the first time.
    void firstMakeCurrent() {
        auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
            "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
        auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
            "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
        onWorker([&] {
            // The context number 2 is new to the model, while the display, the config and the host
            // context are those already in use. Only a context that has not been current before
            // leads to the question about the target's list.
            ASSERT_TRUE(add(kPid, target_.display, target_.context, target_.config, 2, 0, 3, 0, 3, 1));
            ASSERT_TRUE(bind(kPid, 2, kTid, target_.surface, target_.surface, 0));
        });
    }
    // The answer is the length of the list the reconciler shows to the target, not the host's own
    // count.
    uint32_t extensionCount() {
        const uint64_t out = put(Bytes(4, 0xEE));
        call("glGetIntegerv", {u32(0x821D /* GL_NUM_EXTENSIONS */), u64(out)});
        return read32(out);
    }
    int asked_ = 0;
};
TEST_P(Gles3OnTargetTraced, TheGlListIsWhatBothLibrariesOfferAndIsAskedOnce) {
    const std::string host = reinterpret_cast<const char*>(oracle_.gl->glGetString(0x1F03));
    // The expected list depends on the host offering these names too. Without them the test would
    // fail further down for a reason that is hard to see.
    ASSERT_NE(host.find("GL_OES_depth24"), std::string::npos);
    ASSERT_NE(host.find("GL_OES_texture_3D"), std::string::npos);
    // Holds two names the host has, one that nobody has, and a double space. The result must skip
    // the made-up name and must not count an empty one.
    targetList("GL_OES_texture_3D GL_EXT_made_up  GL_OES_depth24", 0);
    testing::internal::CaptureStdout();
    firstMakeCurrent();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked_, 1) << "asked as the context is first made current";
    // The eight zero bytes are the target's own answer to this call, which is not what it is given
    // back.
    callWithResult("glGetString", Bytes(8, 0), {u32(0x1F03)});
    // The two common names, in another order than the target listed them and each followed by a
    // space.
    EXPECT_EQ(stringAt(returned64()), "GL_OES_depth24 GL_OES_texture_3D ");
    const size_t hostAt = printed.find("TRACE [RECONCILER]   host GL ext : ");
    const size_t targetAt = printed.find("TRACE [RECONCILER] target GL ext : ");
    // Both headings have to be found before their positions are used below to cut the output into
    // the host's part and the target's.
    ASSERT_NE(hostAt, std::string::npos) << printed;
    ASSERT_NE(targetAt, std::string::npos) << printed;
    EXPECT_NE(printed.find("TRACE [RECONCILER] reconciler_data_model_init_extensions_data()\n\n"), std::string::npos);
    // Both lists are traced, sorted.
    const std::string targets = printed.substr(targetAt);
    // The made-up name comes first in the sorted trace, although GL_OES_texture_3D leads the
    // target's own text. It is traced, even though it does not reach the final list.
    EXPECT_LT(targets.find("TRACE [RECONCILER] GL_EXT_made_up\n"), targets.find("TRACE [RECONCILER] GL_OES_depth24\n"));
    EXPECT_NE(printed.substr(hostAt, targetAt - hostAt).find("TRACE [RECONCILER] GL_OES_texture_3D\n"),
              std::string::npos);
    // Two names are left of the three given.
    EXPECT_EQ(extensionCount(), 2u);
    // Index 1 is the second name of the list above, so the indexed form and the whole string rest
    // on the same list.
    callWithResult("glGetStringi", Bytes(8, 0), {u32(0x1F03), u32(1)});
    EXPECT_EQ(stringAt(returned64()), "GL_OES_texture_3D");
    // The handlers ask the same list: an extension only the host has is refused.
    ASSERT_NE(host.find("GL_OES_vertex_array_object"), std::string::npos);
    const uint32_t array = 3;
    // The host has this extension and the target's list does not name it, so the call has to be
    // refused although the host could carry it out.
    call("glGenVertexArraysOES", {i32(1), u64(put(Bytes(4, 0)))}, le(&array, 4));
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    EXPECT_EQ(asked_, 1) << "asked once per context";
}

// A target list that cannot be had leaves the context with no GL extensions.
TEST_P(Gles3OnTargetTraced, ATargetListThatFailsShowsNone) {
    // The text is good, but the call comes with an error. The error has to count for more, and the
    // list must stay empty.
    targetList("GL_OES_depth24", GL_INVALID_OPERATION_);
    testing::internal::CaptureStdout();
    firstMakeCurrent();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(extensionCount(), 0u);
    EXPECT_NE(printed.find("ERROR [RECONCILER] reconciler_data_model_init_gl_extensions_data(): glGetString() on "
                           "target returns error 0x502"),
              std::string::npos)
        << printed;
    callWithResult("glGetString", Bytes(8, 0), {u32(0x1F03)});
    // An empty string at a valid address or no address at all look the same here, as `stringAt`
    // gives "" for both.
    EXPECT_EQ(stringAt(returned64()), "");
    callWithResult("glGetStringi", Bytes(8, 0), {u32(0x1F03), u32(0)});
    // With no names even index 0 is beyond the end.
    EXPECT_EQ(error(), GL_INVALID_VALUE_);
}
TEST_P(Gles3OnTargetTraced, AnEmptyTargetListIsToldAndShowsNone) {
    // No error this time, just no text, which is told with another line and at WARN level. The
    // result for the target is the same as in the test before.
    targetList(nullptr, 0);
    testing::internal::CaptureStdout();
    firstMakeCurrent();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(extensionCount(), 0u);
    EXPECT_NE(printed.find("WARN [RECONCILER] Target returned 0 length GL extensions string!?"), std::string::npos)
        << printed;
}

// With the error check on, each message carries the target's own code after its result, and a
// code the host's differs from is reported under the handler's name.
class Gles3Checked : public Gles3OnTarget {
    // The target's error code becomes part of every message. All calls of this suite therefore go
    // through `callWithResult`, even those without a result of their own.
    std::string extraSettings() override { return "callOnTargetAPI 1\ncheckErrorCode 1\nhostwireLogLevel 3\n"; }
};
TEST_P(Gles3Checked, TheTargetsErrorCodesAreCompared) {
    const uint32_t none = 0, invalidOperation = GL_INVALID_OPERATION_;
    struct Case {
        const char* what;
        const char* call;
        // For a call without a result just the code's four bytes; for one with a result the code
        // comes after it. In the last row that is one byte and then four.
        Bytes words; // the target's result (when the call has one), then its error code
        std::vector<Arg> args;
        // Null where the codes agree. The loop then makes sure that no inconsistency is told, and
        // does not merely skip the check.
        const char* line; // expected in the output, or null for none
        // The host's code whatever the target's was: in the second row the target reports none and
        // INVALID_OPERATION is still recorded.
        uint32_t pending;
    } cases[] = {
        {"the same code", "glBeginQuery", le(&invalidOperation, 4), {u32(GL_ANY_SAMPLES_PASSED_), u32(0)}, nullptr,
         GL_INVALID_OPERATION_},
        {"a code the host does not share", "glBeginQuery", le(&none, 4), {u32(GL_ANY_SAMPLES_PASSED_), u32(0)},
         "ERROR [RECONCILER] gles30_glBeginQuery Inconsistent error code detected. host=0x0502, target=0x0000",
         GL_INVALID_OPERATION_},
        {"a result, then the code", "glIsSync", [&] {
             // A false answer in one byte, then a code of 0 in four, five bytes in all. The sync 5
             // is unknown, which is no error for this question.
             Bytes b{0};
             b.insert(b.end(), 4, 0);
             return b;
         }(), {u64(5)}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        callWithResult(c.call, c.words, c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.line)
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("Inconsistent"), std::string::npos) << printed;
        EXPECT_EQ(error(), c.pending) << "the host's code is the one recorded";
    }
}

// On the default framebuffer GL_BACK is the target library's own surface, so its code stands;
// glReadBuffer judges by the read binding, glDrawBuffers by the draw binding.
TEST_P(Gles3Checked, BackBufferCallsOnTheDefaultFramebufferTakeTheTargetsCode) {
    constexpr uint32_t GL_READ_FB = 0x8CA8, GL_DRAW_FB = 0x8CA9, GL_BACK_ = 0x0405;
    const uint32_t none = 0, invalidOperation = GL_INVALID_OPERATION_;
    // A name given by the target; it is carried behind the fields of glGenFramebuffers, while the
    // code of 0 goes in front.
    const uint32_t fbo = 4;
    Bytes gen = le(&none, 4);
    callWithResult("glGenFramebuffers", gen, {i32(1), u64(put(Bytes(4, 0)))}, le(&fbo, 4));
    const uint32_t back = GL_BACK_;
    struct Case {
        const char* what;
        // Bound separately because the two calls look at different bindings. In the second row the
        // draw binding is the object, and glReadBuffer must not care.
        uint32_t readFb, drawFb;
        const char* call;
        // Sent with the call. It is the expected code only in rows where the binding that matters
        // is the default framebuffer; in the others it must be ignored.
        uint32_t targetError;
        uint32_t pending;
    } cases[] = {
        {"read default, the target refused", 0, 0, "glReadBuffer", invalidOperation, GL_INVALID_OPERATION_},
        {"read default, draw bound: the host's code, not the target's refusal", 0, fbo, "glReadBuffer",
         invalidOperation, 0},
        {"read bound, draw default: the target's code", fbo, 0, "glReadBuffer", none, 0},
        {"read and draw bound: the host's refusal", fbo, fbo, "glReadBuffer", none, GL_INVALID_OPERATION_},
        {"draw default, the target refused", fbo, 0, "glDrawBuffers", invalidOperation, GL_INVALID_OPERATION_},
        {"draw default, the target accepted", 0, 0, "glDrawBuffers", none, 0},
        {"draw bound: the host's refusal", 0, fbo, "glDrawBuffers", none, GL_INVALID_OPERATION_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callWithResult("glBindFramebuffer", le(&none, 4), {u32(GL_READ_FB), u32(c.readFb)});
        callWithResult("glBindFramebuffer", le(&none, 4), {u32(GL_DRAW_FB), u32(c.drawFb)});
        // Both bindings were sent with a code of 0, and none may be pending, or it would be taken
        // for the code of the call below.
        ASSERT_EQ(error(), 0u);
        if (strcmp(c.call, "glReadBuffer") == 0)
            callWithResult(c.call, le(&c.targetError, 4), {u32(GL_BACK_)});
        else
            callWithResult(c.call, le(&c.targetError, 4), {i32(1), u64(put(le(&back, 4)))}, le(&back, 4));
        EXPECT_EQ(error(), c.pending);
    }
}

// The host's sample position is compared with the one the target's library wrote; nothing is
// written to the target, and after a host error there is nothing to compare.
// A compressed 3D upload whose bound vertex array the model lost is a desync: its FATAL line, no
// host call, and the target's code is left unchecked (no inconsistency is reported).
TEST_P(Gles3Checked, ACompressedUploadWithoutItsVertexArrayLeavesTheTargetsCodeUnchecked) {
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    // Changes the context's note of the bound vertex array to a number without an entry. Nothing
    // on the host changes.
    auto bound = [&](uint32_t array) {
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            d->bound_vertex_array = array;
            unlock(d);
        });
    };
    // The code the target is said to have got. If it were compared with the host's, the difference
    // would be reported, so the missing report is meaningful.
    const uint32_t invalidValue = GL_INVALID_VALUE_;
    const uint64_t image = put(Bytes(16, 0));
    // Both uploads are well formed, one 4 × 4 layer of 16 bytes, so that they can fail at the
    // vertex array only.
    struct Case {
        const char* call;
        std::vector<Arg> args;
        uint32_t counter;
    } cases[] = {
        {"glCompressedTexImage3D",
         {u32(0x8C1A), i32(0), u32(0x9278), i32(4), i32(4), i32(1), i32(0), i32(16), u64(image)},
         CALL_HOST_glCompressedTexImage3D},
        {"glCompressedTexSubImage3D",
         {u32(0x8C1A), i32(0), i32(0), i32(0), i32(0), i32(4), i32(4), i32(1), u32(0x9278), i32(16), u64(image)},
         CALL_HOST_glCompressedTexSubImage3D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        bound(4242);
        counter(c.counter);
        testing::internal::CaptureStdout();
        callWithResult(c.call, le(&invalidValue, 4), c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Put back before the checks, as `error()` is a call on the same context and the next row
        // starts from the default vertex array.
        bound(0);
        EXPECT_NE(printed.find("FATAL [RECONCILER] Could not find currently bound vertex array object descriptor id "
                               "[4242].\n"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("Inconsistent"), std::string::npos) << printed;
        EXPECT_EQ(counter(c.counter), 0u);
        // Neither the host's code nor the target's INVALID_VALUE may be left pending.
        EXPECT_EQ(error(), 0u) << "no error was recorded";
    }
}

TEST_P(Gles3Checked, MultisamplePositionsAreComparedWithTheTargets) {
    constexpr uint32_t GL_SAMPLE_POSITION_ = 0x8E50, kFb = 0x8D40, kRb = 0x8D41, kRgba8 = 0x8058, kAtt0 = 0x8CE0;
    const uint32_t none = 0, invalidValue = GL_INVALID_VALUE_;
    // Sample positions belong to a multisample draw framebuffer, made the same way on both sides.
    const uint32_t rb = 3, fbo = 4;
    callWithResult("glGenRenderbuffers", le(&none, 4), {i32(1), u64(put(Bytes(4, 0)))}, le(&rb, 4));
    callWithResult("glBindRenderbuffer", le(&none, 4), {u32(kRb), u32(rb)});
    // Four samples, as on the oracle below, since the position of sample 1 depends on their
    // number.
    callWithResult("glRenderbufferStorageMultisample", le(&none, 4), {u32(kRb), i32(4), u32(kRgba8), i32(8), i32(8)});
    callWithResult("glGenFramebuffers", le(&none, 4), {i32(1), u64(put(Bytes(4, 0)))}, le(&fbo, 4));
    callWithResult("glBindFramebuffer", le(&none, 4), {u32(kFb), u32(fbo)});
    callWithResult("glFramebufferRenderbuffer", le(&none, 4), {u32(kFb), u32(kAtt0), u32(kRb), u32(rb)});
    ASSERT_EQ(error(), 0u);
    hostwire_gles_imports* g = oracle_.gl;
    GLuint orb = 0, ofbo = 0;
    g->glGenRenderbuffers(1, &orb);
    g->glBindRenderbuffer(kRb, orb);
    g->glRenderbufferStorageMultisample(kRb, 4, kRgba8, 8, 8);
    g->glGenFramebuffers(1, &ofbo);
    g->glBindFramebuffer(kFb, ofbo);
    g->glFramebufferRenderbuffer(kFb, kAtt0, kRb, orb);
    GLfloat host[2] = {};
    // The position as the host gives it, read on the oracle. It is the value the library's own
    // context should get, so sending it as the target's answer must cause no report.
    g->glGetMultisamplefv(GL_SAMPLE_POSITION_, 1, host);
    ASSERT_EQ(g->glGetError(), 0u);
    // Moved by a quarter of a pixel in x. One coordinate that differs has to be enough.
    const GLfloat other[2] = {host[0] + 0.25f, host[1]};
    struct Case {
        const char* what;
        uint32_t index, targetError;
        // Sent behind the fields as the two floats the target's library wrote.
        const GLfloat* theirs;
        // False in the last row although `other` is sent: the host refuses sample 1000, so it has
        // no position to compare with.
        bool compared; // the ERROR line of a difference
        uint32_t pending;
    } cases[] = {
        {"the same position", 1, none, host, false, 0},
        {"another position", 1, none, other, true, 0},
        {"an index the host refuses", 1000, invalidValue, other, false, GL_INVALID_VALUE_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t val = put(Bytes(8, 0xEE));
        testing::internal::CaptureStdout();
        // The payload is the target's code, the fields and then the target's two floats, eight
        // bytes.
        callWithResult("glGetMultisamplefv", le(&c.targetError, 4), {u32(GL_SAMPLE_POSITION_), u32(c.index), u64(val)},
                       le(c.theirs, 8));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("is not equal to the Target-side result") != std::string::npos, c.compared) << printed;
        EXPECT_EQ(printed.find("Inconsistent"), std::string::npos) << printed;
        // The address is passed but must not be written to: the target already has its own values
        // there.
        EXPECT_EQ(memory_.get(val, 8), Bytes(8, 0xEE)) << "the target keeps its own answer";
        EXPECT_EQ(error(), c.pending);
    }
}

// Every fixture class needs its own instantiation, or its TEST_P cases are not run. A derived
// suite runs just the tests written for its own name, not those of Gles3. One parameter value
// gives one run, which the lambda names.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
// Runs the mapping test under the direct memory settings; the other tests of the base do not run
// again here.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3Direct, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
// Covers the tests in which the target's library runs the calls and the messages carry its
// results.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3OnTarget, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
// A suite of its own because the settings are read once per fixture, so another mode cannot be
// chosen inside a test.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3HostIgnored, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
// Kept apart from Gles3OnTarget because it needs the trace level from the very start, before the
// first context is made current.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3OnTargetTraced, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });
// Here every message must carry an error code, so tests written for the other suites could not be
// run with these settings unchanged.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles3Checked, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

} // namespace
