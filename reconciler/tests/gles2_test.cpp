// GLES 2.0 calls as the target sends them, through the library as hostwire loads it, with the
// harness playing the shim over a fake target memory, on the host's own llvmpipe. The oracle is
// the same calls made directly on llvmpipe in a context of the test's own.
#include <atomic>
#include <thread>

#include "gles_fixture.h"
#include "reconciler/deferral.h"

// gcc and clang tell of the address sanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define RECONCILER_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own, nested under the check that __has_feature exists. A
// preprocessor without that operator could not parse the call, not even behind && in the same
// expression. The macro set here leaves out the loop of
// BufferUploadsAreBoundedByWhatTheHostCanAllocate that asks for a store of 2^62 bytes.
#define RECONCILER_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Three x, y pairs in clip space: a base at y = -0.8 and an apex at y = 0.8. The middle of the
// drawing surface is therefore covered and its corners are not, which is what the hand-checked
// pixels of the scenes rely on.
const float kTriangle[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
// Five vertices: the first and the last are never drawn.
const float kFive[] = {5.0f, 5.0f, -0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f, -5.0f, 9.0f};
// These pick vertices 1 to 3 of kFive, which are the same three points as kTriangle, so an indexed
// draw gives the same picture. If an index were off by one, an outlier at 5, 5 or -5, 9 would come
// into the picture.
const uint16_t kIndices[] = {1, 2, 3};

// The objects are made once, up front, and the scenes then set the array buffer binding and
// attribute 0 for themselves, so no scene leans on what the one before it left there. Client-side
// indices do need the element buffer point empty, so the one scene that binds an element buffer
// unbinds it again at its end. A new scene has to keep to both rules.
TEST_P(Gles2, ScenesMatchTheSameCallsOnTheHostByteForByte) {
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const uint32_t p = program();
    colour(p, red);
    ASSERT_EQ(error(), 0u);
    const GLuint op = oracleProgram();
    oracleColour(op, red);

    // Target buffers: one with the triangle, one with the five vertices, one with the indices.
    const uint64_t names = put(Bytes(12, 0));
    // The bytes after the arguments stand for the array the pointer names, here twelve for three
    // names. The generated names are then read from target memory at that address, four bytes
    // apart.
    call("glGenBuffers", {i32(3), u64(names)}, Bytes(12, 0));
    const uint32_t tri = read32(names), five = read32(names + 4), elements = read32(names + 8);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(tri)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kTriangle), u64(put(le(kTriangle, sizeof kTriangle))),
                          u32(GL_STATIC_DRAW)});
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(five)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kFive), u64(put(le(kFive, sizeof kFive))),
                          u32(GL_STATIC_DRAW)});
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(elements)});
    call("glBufferData", {u32(GL_ELEMENT_ARRAY_BUFFER), u64(sizeof kIndices),
                          u64(put(le(kIndices, sizeof kIndices))), u32(GL_STATIC_DRAW)});
    // With an element buffer bound, GL takes the pointer of glDrawElements as an offset into that
    // buffer. It has to be unbound before the scene that passes the address of indices in target
    // memory.
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    ASSERT_EQ(error(), 0u);
    // The same three arrays once more as plain target memory with no buffer object around them.
    // The client-side scenes pass these addresses where the buffer scenes pass offset 0.
    const uint64_t clientTri = put(le(kTriangle, sizeof kTriangle));
    const uint64_t clientFive = put(le(kFive, sizeof kFive));
    const uint64_t clientIndices = put(le(kIndices, sizeof kIndices));

    GLuint ob[3];
    // The oracle's context belongs to the test's own thread, so its entry points are called
    // directly. The host context behind the handlers is current on the library's worker thread,
    // which is why direct calls on target_ are wrapped in onWorker.
    hostwire_gles_imports* g = oracle_.gl;
    g->glGenBuffers(3, ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob[0]);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob[1]);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kFive, kFive, GL_STATIC_DRAW);
    g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ob[2]);
    g->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
    g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    g->glEnableVertexAttribArray(0);

    // The two functions of a scene have to describe the same draw, since their read-backs are
    // compared byte by byte. The target one speaks in target names and target addresses, the
    // oracle one in host names and the test's own pointers.
    struct Scene {
        const char* what;
        std::function<void()> target, oracle;
    } scenes[] = {
        {"a triangle from a buffer object",
         [&] {
             call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(tri)});
             call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         [&] {
             g->glBindBuffer(GL_ARRAY_BUFFER, ob[0]);
             g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, nullptr);
             g->glDrawArrays(GL_TRIANGLES, 0, 3);
         }},
        {"a triangle from a client-side array",
         [&] {
             call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
             call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(clientFive)});
             // Starting at vertex 1 passes over the outlier at vertex 0. With two packed floats a
             // vertex takes 8 bytes, so the three vertices drawn are bytes 8 to 31 of the 40-byte
             // array.
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(1), i32(3)});
         },
         [&] {
             g->glBindBuffer(GL_ARRAY_BUFFER, 0);
             g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, kFive);
             g->glDrawArrays(GL_TRIANGLES, 1, 3);
         }},
        {"indices in target memory over a client-side array",
         [&] {
             call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
             // A stride of 8 says outright what a stride of 0 means for two packed floats, so the
             // vertices are the same as in the scene before while the stride argument is not.
             call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(8), u64(clientFive)});
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(clientIndices)});
         },
         [&] {
             g->glBindBuffer(GL_ARRAY_BUFFER, 0);
             g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 8, kFive);
             g->glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kIndices);
         }},
        {"indices in an element buffer over a buffer object",
         [&] {
             call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(five)});
             call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
             call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(elements)});
             // With the element buffer bound the last argument is an offset, so 0 means the first
             // index of the buffer and not a null address.
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(0)});
             call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(0)});
         },
         [&] {
             g->glBindBuffer(GL_ARRAY_BUFFER, ob[1]);
             g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, nullptr);
             g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ob[2]);
             g->glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
             g->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
         }},
        {"a client-side triangle read from its start",
         [&] {
             call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
             call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(clientTri)});
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         [&] {
             g->glBindBuffer(GL_ARRAY_BUFFER, 0);
             g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, kTriangle);
             g->glDrawArrays(GL_TRIANGLES, 0, 3);
         }},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.what);
        // The read-back area is filled with 0xEE first. Should a read-back write nothing, or too
        // little, these bytes stay and the comparison fails; without the fill, the pixels of the
        // scene before could pass for this one's.
        memory_.put(kPixels, Bytes(kSize * kSize * 4, 0xEE));
        // The clear is made straight on the host, on the worker where its context is current, and
        // the oracle is cleared by the same helper. Both pictures thus start alike without a
        // handler taking part.
        onWorker([&] { clear(target_); });
        s.target();
        // Reading the error also takes it off the context, as glGetError does, so the next scene
        // starts with none pending.
        EXPECT_EQ(error(), 0u);
        const Bytes got = readBack();
        clear(oracle_);
        s.oracle();
        const Bytes want = oracleRead();
        EXPECT_EQ(got, want);
        // By hand: the middle is red, a corner keeps the clear colour; the rows are bottom-up.
        auto pixel = [&](int x, int y) { return Bytes(got.begin() + (y * kSize + x) * 4, got.begin() + (y * kSize + x) * 4 + 4); };
        // The coordinates count from the lower left: row 12 at x = 16 lies inside the triangle.
        // Checking a few pixels by hand guards against a case the comparison cannot see, in which
        // neither side draws and the two pictures still agree.
        EXPECT_EQ(pixel(16, 12), Bytes({255, 0, 0, 255}));
        EXPECT_EQ(pixel(0, kSize - 1), Bytes({0, 0, 255, 255}));
        EXPECT_EQ(pixel(kSize - 1, kSize - 1), Bytes({0, 0, 255, 255}));
        // An edge pixel is near one of the two colours.
        const Bytes edge = pixel(16, 29);
        // Neither red nor blue has any green, so whatever mix an edge pixel shows, its green has
        // to stay near 0. The red and blue values are printed when the check fails.
        EXPECT_TRUE(edge[1] < 8) << int(edge[0]) << " " << int(edge[2]);
    }

    // A read-back under the pack state glPixelStorei set: rows of 7 pixels, 2 skipped in each and
    // 1 row skipped, alignment 8; the bytes between rows stay the target's.
    const GLint packs[][2] = {{0x0D02, 7}, {0x0D04, 2}, {0x0D03, 1}, {0x0D05, 8}};
    // The pack state is set on both sides, so the oracle lays its rows out under the same rules
    // and the two blocks can be compared whole, gaps included.
    for (const auto& pk : packs) {
        call("glPixelStorei", {u32(uint32_t(pk[0])), i32(pk[1])});
        g->glPixelStorei(GLenum(pk[0]), pk[1]);
    }
    ASSERT_EQ(error(), 0u);
    // A row of 7 RGBA pixels is 28 bytes, which alignment 8 rounds up to 32. One skipped row and
    // the three that are read make four rows, hence 32 * 4 = 128 bytes.
    const size_t packed = 32 * 4;
    memory_.put(kPixels, Bytes(packed, 0xEE));
    call("glReadPixels", {i32(14), i32(10), i32(3), i32(3), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
    EXPECT_EQ(error(), 0u);
    Bytes want(packed, 0xEE);
    // The oracle reads into a block filled with the same 0xEE, so the bytes GL passes over hold
    // the same value on both sides and a stray write on either one shows.
    g->glReadPixels(14, 10, 3, 3, GL_RGBA, GL_UNSIGNED_BYTE, want.data());
    const Bytes got = memory_.get(kPixels, packed);
    EXPECT_EQ(got, want);
    // Row stride 32 bytes: the first pixel sits one row and two pixels in.
    EXPECT_EQ(Bytes(got.begin() + 32 + 8, got.begin() + 32 + 12), Bytes({255, 0, 0, 255}));
    // The first 40 bytes are the skipped row of 32 and the two skipped pixels of 8. They have to
    // keep the target's own bytes, so a read-back that copies its whole temporary block over them
    // would fail here.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 40), Bytes(40, 0xEE));
}

// The library torn down and brought up again in one process (a board reset, a second simulation,
// a reloaded plug-in) draws the same scene to the same pixels and hands out the same names: its
// teardown leaves no worker, channel, host table or registry entry in the way.
TEST_P(Gles2, ASecondBringUpDrawsTheSceneAsTheFirst) {
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    struct Run {
        uint32_t program = 0;
        Bytes pixels, oracle;
    };
    // The scene is a function, so both bring-ups run the very same calls. It builds its own
    // program and oracle program each time, because the objects of the first run go with their
    // contexts.
    auto scene = [&] {
        Run r;
        r.program = program();
        colour(r.program, red);
        call("glEnableVertexAttribArray", {u32(0)});
        call("glVertexAttribPointer",
             {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(put(le(kTriangle, sizeof kTriangle)))});
        onWorker([&] { clear(target_); });
        call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
        EXPECT_EQ(error(), 0u);
        r.pixels = readBack();
        hostwire_gles_imports* g = oracle_.gl;
        oracleColour(oracleProgram(), red);
        g->glEnableVertexAttribArray(0);
        g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, kTriangle);
        clear(oracle_);
        g->glDrawArrays(GL_TRIANGLES, 0, 3);
        r.oracle = oracleRead();
        return r;
    };
    const Run first = scene();
    EXPECT_EQ(first.pixels, first.oracle);

    // After the teardown the process has no worker left and the table of host entry points is
    // cleared. Between here and SetUp no handler may be called, while plain lookups of library
    // functions still work.
    TearDown();
    EXPECT_EQ(fn<int (*)(int)>("_Z38reconciler_object_manager_worker_counti")(kPid), 0);
    EXPECT_EQ(fn<hostwire_gles_imports* (*)()>("reconciler_imports_get_gles_ptrs")()->glReadPixels, nullptr);
    memory_.put(kPixels, Bytes(kSize * kSize * 4, 0xEE));
    // The allocator of fake target memory goes back to its start, so the second run puts its
    // arrays at the same addresses as the first and the two runs differ in nothing but the
    // bring-up.
    nextData_ = kData;
    SetUp();
    // A failed ASSERT inside SetUp leaves SetUp alone, not this test, and so does a skip. Without
    // this check the second scene would go on with contexts that were never made.
    if (HasFatalFailure() || IsSkipped())
        return;

    const Run second = scene();
    // Equal program names show that the name tables started afresh. A record left over from the
    // first bring-up would push the second program to a higher name.
    EXPECT_EQ(second.program, first.program);
    EXPECT_EQ(second.pixels, first.pixels);
    EXPECT_EQ(second.oracle, first.oracle);
}

// The fifteen kept capabilities are valid and a fresh context has only GL_DITHER on; a change is
// read back as the target made it; any other capability is warned of, reads false and is ignored.
TEST_P(Gles2, KeptCapabilitiesReadAsTheTargetSetThem) {
    // The functions are looked up by their mangled C++ names, and the pointer type given to fn is
    // not checked against them. The letters after the name have to agree with the cast: j is an
    // unsigned int, i an int, m an unsigned long, b a bool. A changed signature in the library
    // needs both the string and the type changed.
    auto valid = fn<bool (*)(uint32_t)>("_Z34reconciler_data_model_is_cap_validj");
    auto enabled = fn<bool (*)(_reconciler_context_data*, uint32_t)>(
        "_Z47reconciler_data_model_is_rendering_mode_enabledP24_reconciler_context_dataj");
    auto update = fn<void (*)(_reconciler_context_data*, uint32_t, bool)>(
        "_Z50reconciler_data_model_update_rendering_mode_statusP24_reconciler_context_datajb");
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    ASSERT_TRUE(valid && enabled && update && lock && unlock);
    const uint32_t kept[] = {GL_BLEND,
                             GL_CULL_FACE,
                             GL_DEPTH_TEST,
                             GL_DITHER,
                             GL_POLYGON_OFFSET_FILL,
                             GL_PRIMITIVE_RESTART_FIXED_INDEX,
                             GL_RASTERIZER_DISCARD,
                             GL_SAMPLE_ALPHA_TO_COVERAGE,
                             GL_SAMPLE_COVERAGE,
                             GL_SCISSOR_TEST,
                             GL_STENCIL_TEST,
                             GL_SAMPLE_MASK,
                             GL_DEBUG_OUTPUT,
                             GL_DEBUG_OUTPUT_SYNCHRONOUS,
                             GL_SAMPLE_SHADING};
    // The lock returns the context record of this process and thread, and unlock has to get the
    // same pointer back. It is held over the whole check because the three model functions work on
    // the record passed to them and not on a name.
    auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
    ASSERT_NE(d, nullptr);
    for (uint32_t cap : kept) {
        SCOPED_TRACE(cap);
        EXPECT_TRUE(valid(cap));
        EXPECT_EQ(enabled(d, cap), cap == GL_DITHER);
        // The state is turned to the opposite of its default, checked, and turned back. For
        // GL_DITHER that means off and on again, for the others on and off, so each capability is
        // found in its fresh state whatever came before it in the list.
        update(d, cap, cap != GL_DITHER);
        EXPECT_EQ(enabled(d, cap), cap != GL_DITHER);
        update(d, cap, cap == GL_DITHER);
    }
    EXPECT_FALSE(valid(0x0DE1)); // GL_TEXTURE_2D
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 3;
    // The update and the query each print the warning once, so the expected text holds the same
    // line twice. The log level is a variable of the library that outlives the test, which is why
    // its old value is kept and written back.
    testing::internal::CaptureStdout();
    update(d, 0x0DE1, true);
    EXPECT_FALSE(enabled(d, 0x0DE1));
    const std::string out = testing::internal::GetCapturedStdout();
    *level = saved;
    unlock(d);
    EXPECT_EQ(out, "WARN [RECONCILER] Unrecognized \"mode\" argument\n"
                   "WARN [RECONCILER] Unrecognized \"mode\" argument\n");
}

// Names and bindings are followed through one long chain of calls: what a step binds or deletes is
// what the next ones ask about. Moving or dropping a step changes the answers expected further
// down.
TEST_P(Gles2, NamesAndBindingsAnswerWithTargetNames) {
    const uint64_t out = put(Bytes(64, 0xEE));
    // The 64 bytes are refilled before a query so that both a missing write and one that is too
    // wide can be told from the answer.
    auto fresh = [&] { memory_.put(out, Bytes(64, 0xEE)); };
    // Generation hands out the target's own names, whatever the host's are.
    call("glGenBuffers", {i32(2), u64(out)}, Bytes(8, 0));
    EXPECT_EQ(read32(out), 1u);
    EXPECT_EQ(read32(out + 4), 2u);
    call("glGenBuffers", {i32(3), u64(0)});
    EXPECT_EQ(error(), 0u);
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    EXPECT_EQ(read32(out), 3u) << "a call without an array takes no names";

    // The rows run in order and keep the state of the rows before them; those with an empty
    // function just ask again in another form. The wanted bytes end in one 0xEE, which shows that
    // no more than the element was written: buffer 2 as a boolean is the single byte 1, as a float
    // the four bytes of 2.0, 0 0 0 0x40.
    struct Get {
        const char* what;
        std::function<void()> before;
        const char* call;
        uint32_t pname;
        Bytes want;
    } gets[] = {
        {"nothing bound", [] {}, "glGetIntegerv", 0x8894, Bytes({0, 0, 0, 0, 0xEE})},
        {"buffer 2 bound, as an integer", [&] { call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(2)}); },
         "glGetIntegerv", 0x8894, Bytes({2, 0, 0, 0, 0xEE})},
        {"buffer 2 bound, as a boolean", [] {}, "glGetBooleanv", 0x8894, Bytes({1, 0xEE})},
        {"buffer 2 bound, as a float", [] {}, "glGetFloatv", 0x8894, Bytes({0, 0, 0, 0x40, 0xEE})},
        {"a buffer bound before it was made", [&] { call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(77)}); },
         "glGetIntegerv", 0x8894, Bytes({77, 0, 0, 0, 0xEE})},
        {"the element buffer", [&] { call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(3)}); },
         "glGetIntegerv", 0x8895, Bytes({3, 0, 0, 0, 0xEE})},
        {"deleting unbinds", [&] {
             // The list mixes the bound buffer 3 with 0 and with 99, a name nobody made. The last
             // two have to be passed over without an error while 3 is still deleted and unbound.
             const uint32_t gone[] = {3, 0, 99};
             call("glDeleteBuffers", {i32(3), u64(put(le(gone, 12)))}, le(gone, 12));
         },
         "glGetIntegerv", 0x8895, Bytes({0, 0, 0, 0, 0xEE})},
        {"a host limit stays the host's", [] {}, "glGetIntegerv", 0x0D33 /* GL_MAX_TEXTURE_SIZE */, Bytes()},
    };
    for (const Get& g : gets) {
        SCOPED_TRACE(g.what);
        g.before();
        fresh();
        call(g.call, {u32(g.pname), u64(out)});
        EXPECT_EQ(error(), 0u);
        // An empty list of wanted bytes marks the row whose value depends on the host. There the
        // answer only has to be a plausible limit, above 1024, and no target name put in its
        // place.
        if (!g.want.empty())
            EXPECT_EQ(memory_.get(out, uint32_t(g.want.size())), g.want);
        else
            EXPECT_GT(read32(out), 1024u);
    }

    // A name becomes a buffer at its first bind, not when it is generated: 1 was generated but not
    // bound and gives 0, 2 was bound and gives 1, 77 was made by binding alone and gives 1. Name 0
    // is no object and 3 has been deleted.
    struct Is {
        uint32_t name;
        uint8_t want;
    } isBuffer[] = {{1, 0}, {2, 1}, {77, 1}, {0, 0}, {3, 0}};
    for (const Is& c : isBuffer) {
        call("glIsBuffer", {u32(c.name)});
        EXPECT_EQ(returned_, Bytes({c.want})) << "glIsBuffer(" << c.name << ")";
    }

    // Only the element buffer belongs to the vertex array; the other points are the context's, so
    // a buffer bound before the vertex array is still the one an attribute takes.
    call("glGenVertexArraysOES", {i32(1), u64(out)}, Bytes(4, 0));
    ASSERT_EQ(error(), 0u);
    const uint32_t va = read32(out);
    call("glBindVertexArrayOES", {u32(va)});
    // Buffer 77 is still bound from the rows above. The new vertex array is bound after it, and
    // attribute 2 has to take 77 all the same, as the query two calls on shows.
    call("glVertexAttribPointer", {u32(2), i32(4), u32(GL_FLOAT), u8(0), i32(0), u64(16)});
    EXPECT_EQ(error(), 0u) << "the array buffer bound before the vertex array serves it";
    call("glGetVertexAttribiv", {u32(2), u32(0x889F), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 77u);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(2)});
    // The element buffer 77 goes into the vertex array bound now, and attribute 1 of the same
    // array takes buffer 2. These two entries are what the deletions below are checked against.
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(77)});
    call("glVertexAttribPointer", {u32(1), i32(4), u32(GL_FLOAT), u8(0), i32(0), u64(16)});
    call("glBindVertexArrayOES", {u32(0)});
    struct Binding {
        const char* what;
        uint32_t pname, want;
    } afterSwitch[] = {{"the array buffer stays the context's", 0x8894, 2},
                       {"the element buffer is the default vertex array's", 0x8895, 0}};
    for (const Binding& b : afterSwitch) {
        fresh();
        call("glGetIntegerv", {u32(b.pname), u64(out)});
        EXPECT_EQ(read32(out), b.want) << b.what;
    }
    const uint32_t two = 2;
    // Buffer 2 is deleted while vertex array 0 is bound. The other array still names 2 in its
    // attribute 1, so that entry has to survive; the context's own binding point, which also held
    // 2, drops to 0.
    call("glDeleteBuffers", {i32(1), u64(put(le(&two, 4)))}, le(&two, 4));
    call("glBindVertexArrayOES", {u32(va)});
    const Binding afterDelete[] = {{"deleting unbinds the context's point", 0x8894, 0},
                                   {"the vertex array keeps its element buffer", 0x8895, 77}};
    for (const Binding& b : afterDelete) {
        fresh();
        call("glGetIntegerv", {u32(b.pname), u64(out)});
        EXPECT_EQ(read32(out), b.want) << b.what;
    }
    // As on the host, only the bound vertex array's attributes let go of a deleted buffer.
    call("glGetVertexAttribiv", {u32(1), u32(0x889F), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 2u) << "an array not bound at the deletion keeps its attribute's source";
    const uint32_t seventySeven = 77;
    // Now the vertex array that uses 77 is the bound one, so this deletion clears both its
    // attribute 2 and its element buffer. Attribute 1, which names buffer 2, is not touched by it.
    call("glDeleteBuffers", {i32(1), u64(put(le(&seventySeven, 4)))}, le(&seventySeven, 4));
    call("glGetVertexAttribiv", {u32(2), u32(0x889F), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 0u) << "the bound array's attribute no longer sources the deleted buffer";
    call("glGetVertexAttribiv", {u32(1), u32(0x889F), u64(out)}, Bytes(16, 0));
    EXPECT_EQ(read32(out), 2u) << "an attribute of another buffer keeps it";
    fresh();
    call("glGetIntegerv", {u32(0x8895), u64(out)});
    EXPECT_EQ(read32(out), 0u) << "the element buffer goes with it";
    EXPECT_EQ(error(), 0u);
    fresh();
    call("glGetIntegerv", {u32(0x85B5), u64(out)});
    EXPECT_EQ(read32(out), va);
    // A buffer is bound again before the vertex array goes. With the point at 0, the check that it
    // survives the deletion of the array could not fail.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(1)});
    call("glDeleteVertexArraysOES", {i32(1), u64(put(le(&va, 4)))}, le(&va, 4));
    fresh();
    call("glGetIntegerv", {u32(0x85B5), u64(out)});
    EXPECT_EQ(read32(out), 0u) << "deleting the bound vertex array binds 0";
    fresh();
    call("glGetIntegerv", {u32(0x8894), u64(out)});
    EXPECT_EQ(read32(out), 1u) << "the context's array buffer stays bound";
    call("glIsVertexArrayOES", {u32(va)});
    EXPECT_EQ(returned_, Bytes({0}));
    EXPECT_EQ(error(), 0u);
}

// One table of refusals, each row with the error GL has to report, 0 for calls that are ignored in
// silence. The rows share one context and run in order, so a row that changes a binding or the
// program decides what the following rows meet.
TEST_P(Gles2, RefusedCallsReportTheirErrors) {
    const uint32_t p = program();
    const uint64_t out = put(Bytes(64, 0));
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t buffer = read32(out);
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    // The store is 16 bytes long, and several rows count on it: an update of 8 bytes at offset 12
    // would end at 20, and nine 16-bit indices need 18.
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(16), u64(put(Bytes(16, 1))), u32(GL_STATIC_DRAW)});
    // The same 16 bytes serve as array and as element buffer, so the update rows and the index
    // rows are judged against one known size.
    call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(buffer)});
    ASSERT_EQ(error(), 0u);
    const uint64_t data = put(Bytes(64, 0));
    struct Case {
        const char* what;
        std::function<void()> run;
        uint32_t error;
    } cases[] = {
        {"negative n", [&] { call("glGenBuffers", {i32(-1), u64(out)}); }, GL_INVALID_VALUE_},
        {"negative deletion", [&] { call("glDeleteTextures", {i32(-2), u64(out)}); }, GL_INVALID_VALUE_},
        {"unknown names to delete", [&] {
             const uint32_t none[] = {0, 4242};
             call("glDeleteBuffers", {i32(2), u64(out)}, le(none, 8));
         },
         0},
        {"negative size", [&] { call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(uint64_t(-4)), u64(data), u32(GL_STATIC_DRAW)}); },
         GL_INVALID_VALUE_},
        {"unknown binding point", [&] { call("glBufferData", {u32(0x1234), u64(4), u64(data), u32(GL_STATIC_DRAW)}); },
         GL_INVALID_ENUM_},
        {"negative offset", [&] { call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(uint64_t(-1)), u64(4), u64(data)}); },
         GL_INVALID_VALUE_},
        {"an update without data", [&] { call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(0), u64(4), u64(0)}); },
         GL_INVALID_VALUE_},
        {"an update past the end", [&] { call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(12), u64(8), u64(data)}); },
         GL_INVALID_VALUE_},
        {"size 5", [&] { call("glVertexAttribPointer", {u32(0), i32(5), u32(GL_FLOAT), u8(0), i32(0), u64(0)}); },
         GL_INVALID_VALUE_},
        {"a bad type and a bad size: the later check", [&] {
             // A wrong type alone gives GL_INVALID_ENUM and a wrong size alone GL_INVALID_VALUE,
             // as the rows on either side show. With both wrong the size decides the error that is
             // reported.
             call("glVertexAttribPointer", {u32(0), i32(5), u32(0x1234), u8(0), i32(0), u64(0)});
         },
         GL_INVALID_VALUE_},
        {"a bad type", [&] { call("glVertexAttribPointer", {u32(0), i32(2), u32(0x1234), u8(0), i32(0), u64(0)}); },
         GL_INVALID_ENUM_},
        {"packed type of size 3", [&] {
             call("glVertexAttribPointer", {u32(0), i32(3), u32(0x8368), u8(0), i32(0), u64(0)});
         },
         GL_INVALID_OPERATION_},
        {"negative stride", [&] { call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(-4), u64(0)}); },
         GL_INVALID_VALUE_},
        {"attribute beyond the limit", [&] { call("glVertexAttribPointer", {u32(4096), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)}); },
         GL_INVALID_VALUE_},
        {"draw mode 7", [&] { call("glDrawArrays", {u32(7), i32(0), i32(3)}); }, GL_INVALID_ENUM_},
        {"negative count", [&] { call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(-3)}); }, GL_INVALID_VALUE_},
        {"negative first", [&] { call("glDrawArrays", {u32(GL_TRIANGLES), i32(-1), i32(3)}); }, GL_INVALID_VALUE_},
        {"index type float", [&] { call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_FLOAT), u64(0)}); },
         GL_INVALID_ENUM_},
        {"indices past the element buffer's data", [&] {
             call("glDrawElements", {u32(GL_TRIANGLES), i32(9), u32(GL_UNSIGNED_SHORT), u64(0)});
         },
         GL_INVALID_OPERATION_},
        {"indices at an offset past the data", [&] {
             // As an unsigned offset this lies far beyond the 16 bytes. Taken as a signed number
             // it is -16, and its end at -12 would pass a comparison with 16, so the check has to
             // be made unsigned.
             call("glDrawElements", {u32(GL_TRIANGLES), i32(1), u32(GL_UNSIGNED_INT), u64(0xFFFFFFFFFFFFFFF0ull)});
         },
         GL_INVALID_OPERATION_},
        {"indices at 0 without an element buffer", [&] {
             // The element buffer is unbound here and stays so for the rest of the table. The two
             // rows above need it bound and have to come first.
             call("glBindBuffer", {u32(GL_ELEMENT_ARRAY_BUFFER), u32(0)});
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(0)});
         },
         GL_INVALID_OPERATION_},
        {"negative read-back", [&] {
             call("glReadPixels", {i32(0), i32(0), i32(-1), i32(4), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
         },
         GL_INVALID_VALUE_},
        {"read-back format without a size", [&] {
             call("glReadPixels", {i32(0), i32(0), i32(4), i32(4), u32(0x1234), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
         },
         GL_INVALID_ENUM_},
        {"anisotropy limit", [&] { call("glGetIntegerv", {u32(0x84FF), u64(out)}); }, GL_INVALID_ENUM_},
        {"unknown pname", [&] { call("glGetIntegerv", {u32(0x1234), u64(out)}); }, GL_INVALID_ENUM_},
        {"a uniform at -1", [&] { call("glUniform4f", {i32(-1), f32(1), f32(1), f32(1), f32(1)}); }, 0},
        {"a uniform the program lacks", [&] { call("glUniform4f", {i32(1000), f32(1), f32(1), f32(1), f32(1)}); },
         GL_INVALID_OPERATION_},
        {"a matrix below -1", [&] {
             // Location -1 is the one negative location GL ignores in silence. -2 is just an
             // unknown location and has to give an error.
             call("glUniformMatrix2fv", {i32(-2), i32(1), u8(0), u64(data)}, Bytes(16, 0));
         },
         GL_INVALID_OPERATION_},
        {"a uniform without a program", [&] {
             // Program 0 is made current just for the uniform call, and p is put back before the
             // row ends. The error of the middle call stays pending until the loop reads it, since
             // the later glUseProgram succeeds.
             call("glUseProgram", {u32(0)});
             call("glUniform1f", {i32(0), f32(1)});
             call("glUseProgram", {u32(p)});
         },
         GL_INVALID_OPERATION_},
        {"a shader used as a program", [&] { call("glUseProgram", {u32(1)}); }, GL_INVALID_OPERATION_},
        {"an unknown program", [&] { call("glDeleteProgram", {u32(999)}); }, GL_INVALID_VALUE_},
        {"a program deleted as a shader", [&] { call("glDeleteShader", {u32(999)}); }, GL_INVALID_VALUE_},
        {"shader binaries", [&] { call("glShaderBinary", {i32(1), u64(out), u32(0), u64(data), i32(4)}); },
         GL_INVALID_ENUM_},
        {"negative source count", [&] { call("glShaderSource", {u32(1), i32(-1), u64(data), u64(0)}); },
         GL_INVALID_VALUE_},
        // Program 0 is no value GL generated: that is judged before what the shader name is.
        {"a program attached to program 0", [&] { call("glAttachShader", {u32(0), u32(p)}); }, GL_INVALID_VALUE_},
        {"a program detached from program 0", [&] { call("glDetachShader", {u32(0), u32(p)}); }, GL_INVALID_VALUE_},
        {"an unknown shader on program 0", [&] { call("glAttachShader", {u32(0), u32(4343)}); }, GL_INVALID_VALUE_},
        {"a program attached to a program", [&] { call("glAttachShader", {u32(p), u32(p)}); }, GL_INVALID_OPERATION_},
        {"query id 0", [&] { call("glBeginQueryEXT", {u32(0x8C2F), u32(0)}); }, GL_INVALID_OPERATION_},
        {"a query never generated", [&] { call("glBeginQueryEXT", {u32(0x8C2F), u32(55)}); }, GL_INVALID_OPERATION_},
        {"negative info-log size", [&] { call("glGetProgramInfoLog", {u32(p), i32(-1), u64(0), u64(data)}); },
         GL_INVALID_VALUE_},
    };
    for (const Case& c : cases) {
        // The library's output is held back for each row and added to the message only when the
        // check fails, so a passing run is not buried in the lines these refusals print.
        testing::internal::CaptureStdout();
        c.run();
        const uint32_t got = error();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.error) << c.what << "\n" << log;
    }
    // An update the host refuses says so in its own words.
    testing::internal::CaptureStdout();
    // The same update past the end as in the table, made again for the text of its line: the host
    // is the one that refuses it, and the reconciler says that its own record was left alone.
    call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(12), u64(8), u64(data)});
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("ERROR [RECONCILER] glBufferSubData() failed on host side, host side context data will not "
                           "update.\n"),
              std::string::npos)
        << refused;
    EXPECT_NE(error(), 0u);

    // An upload to a point outside the thirteen says so in its one line; a buffer the host fails
    // to make for its first binding is named as missing and left unbound.
    testing::internal::CaptureStdout();
    call("glBufferData", {u32(0x1234), u64(4), u64(data), u32(GL_STATIC_DRAW)});
    const std::string unknownLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(unknownLog.find("ERROR [RECONCILER] Invalid taget buffer object, GL_INVALID_ENUM is generated.\n"),
              std::string::npos)
        << unknownLog;
    // The refusal has to be told once. This second message would mean that the lookup of the
    // binding point ran as well after the enum had already been refused.
    EXPECT_EQ(unknownLog.find("Unrecognized buffer binding point"), std::string::npos) << unknownLog;
    testing::internal::CaptureStdout();
    // The error of the upload is taken off first. Otherwise it would be the one reported after the
    // bind below, and the two could not be told apart.
    const uint32_t unknownPoint = error();
    onWorker([&] { target_.gl->glBindBuffer(0x1234, 0); }); // an error left pending on the host
    // Name 4321 has no host buffer yet, so the bind first makes one and then reads the host's
    // error. It finds the error left pending just above, takes it for its own and gives the
    // creation up, which is how a failure to create is brought about here.
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(4321)});
    const uint32_t notMade = error();
    call("glGetIntegerv", {u32(0x8894), u64(out)});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(unknownPoint, GL_INVALID_ENUM_);
    EXPECT_EQ(notMade, GL_INVALID_ENUM_);
    EXPECT_EQ(read32(out), buffer) << "the earlier binding stays";
    char missing[160];
    snprintf(missing, sizeof missing,
             "FATAL [RECONCILER] Could not find host-side buffer object for target-side buffer object id [4321] for "
             "process id [%d]\n",
             kPid);
    // Two lines are wanted and their order is left open: one that the creation at the first bind
    // failed, one that the lookup then found no host buffer for 4321.
    for (const std::string& line :
         {std::string("ERROR [RECONCILER] Error while executing create-upon-binding path for target-side buffer object "
                      "id [4321]. Host-side will NOT execute the call!\n"),
          std::string(missing)})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// A test's queued answer to the post-link step stands for the uniform queries: the one unnamed
// uniform it gives is what the uniform calls translate.
TEST_P(Gles2, AQueuedPostLinkAnswerStandsForTheUniformTables) {
    // The library can be told to take the result of a model step from a queue instead of working
    // it out. A call is queued first, then its result, and the switch is thrown around the one
    // step that should use them.
    auto enableModel = fn<bool (*)(bool)>("reconciler_test_support_enable_fake_reconciler_data_model_calls");
    auto enqueueCall = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_data_model_call");
    auto enqueueResult = fn<bool (*)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*, uint32_t)>(
        "reconciler_test_support_enqueue_reconciler_data_model_call_result");
    ASSERT_TRUE(enableModel && enqueueCall && enqueueResult);
    enableModel(true);
    // The queued pair maps target location 77 to host location -1. GL ignores a uniform set at -1
    // without an error, so a call at 77 passes exactly when the pair was taken over, while 78 is
    // in no table and gives GL_INVALID_OPERATION.
    const int32_t host = -1, target = 77;
    enqueueCall(1, true);
    enqueueResult(2, nullptr, 0, &host, 4, &target, 4);
    // The helper links a program, and the post-link step takes the queued answer there. The switch
    // goes back right after it, so the rest of the test runs on the real model.
    program();
    enableModel(false);
    ASSERT_EQ(error(), 0u);
    call("glUniform1f", {i32(77), f32(1.0f)});
    EXPECT_EQ(error(), 0u) << "the queued uniform is known";
    call("glUniform1f", {i32(78), f32(1.0f)});
    EXPECT_EQ(error(), uint32_t(GL_INVALID_OPERATION)) << "and nothing else is";
}

// A current program without its record is named before location -1 lets a vector setter pass;
// a matrix setter lets -1 pass first. Neither reaches the host or sets an error.
TEST_P(Gles2, ACurrentProgramWithoutItsRecordIsNamedBeforeLocationMinusOne) {
    program();
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // The record is changed on the worker, under the lock, so that no handler can be halfway
    // through it. 999 is a name no program has, which leaves a current program the model cannot
    // find.
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        ASSERT_NE(d, nullptr);
        d->current_program = 999;
        unlock(d);
    });
    const float m[4] = {1, 0, 0, 1};
    // The four rows pair a vector and a matrix setter with locations -1 and 5. The order of the
    // checks shows in the -1 rows: the vector setter looks for the program first and prints, the
    // matrix setter returns on -1 before it looks. The arguments are kept as a vector so that one
    // loop can send all four.
    struct Case {
        const char* what;
        const char* call;
        std::vector<Arg> args;
        Bytes trailer;
        const char* line; // or null for none
    } cases[] = {
        {"glUniform1f at -1", "glUniform1f", {i32(-1), f32(1.0f)}, {},
         "FATAL [RECONCILER] [999] is not the name of a program object generated by the GL!\n"},
        {"glUniform1f at 5", "glUniform1f", {i32(5), f32(1.0f)}, {},
         "FATAL [RECONCILER] [999] is not the name of a program object generated by the GL!\n"},
        {"glUniformMatrix2fv at -1", "glUniformMatrix2fv", {i32(-1), i32(1), u8(0), u64(put(le(m, 16)))}, le(m, 16),
         nullptr},
        {"glUniformMatrix2fv at 5", "glUniformMatrix2fv", {i32(5), i32(1), u8(0), u64(put(le(m, 16)))}, le(m, 16),
         "FATAL [RECONCILER] Could not find PO descriptor for target-side program id [999]. Host-side will NOT "
         "execute the call.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string printed = printedBy(c.call, c.args, c.trailer);
        if (c.line)
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
        // The failure is one of the model and not of the target's call, so GL's error stays clear
        // even where a FATAL line was printed.
        EXPECT_EQ(error(), 0u);
    }
}

// A failed compile reads the host's log length and log, each host call followed by its error
// read; an info-log query is one host call with the target's own size, however long the log.
GLsizei g_infoLogSize = -1;
// GL entry points are plain function pointers and cannot carry any state of a test. The real
// function and the size it was given are therefore kept in variables of this file, which the
// replacement below reads and writes.
void (*g_realShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
// Notes the size and passes the call on unchanged, so the host's answer stays real. Its type has
// to match the table entry it is put into, GL_APIENTRY included.
void GL_APIENTRY shaderInfoLogSized(GLuint shader, GLsizei size, GLsizei* length, GLchar* text) {
    g_infoLogSize = size;
    g_realShaderInfoLog(shader, size, length, text);
}

TEST_P(Gles2, InfoLogsAreOneHostCallWithTheTargetsSize) {
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    call("glCreateShader", {u32(0x8B30)});
    const uint32_t s = result32();
    const char* broken = "void main() { this is no shader; }\n";
    const uint64_t text = putText(broken);
    call("glShaderSource", {u32(s), i32(1), u64(put(le(&text, 8))), u64(0)});
    // Reading a counter also sets it to zero. These two reads drop what the calls so far have
    // counted, so that the numbers below belong to the compile alone.
    counter(CALL_HOST_glGetError);
    counter(CALL_HOST_glGetShaderiv);
    call("glCompileShader", {u32(s)});
    EXPECT_EQ(counter(CALL_HOST_glGetShaderiv), 2u) << "the status and the log length";
    EXPECT_EQ(counter(CALL_HOST_glGetError), 3u) << "after the compile, the log length and the log";

    g_realShaderInfoLog = target_.gl->glGetShaderInfoLog;
    // The table entry is swapped for the rest of the test and put back at its end. The same table
    // serves the tests that follow.
    target_.gl->glGetShaderInfoLog = shaderInfoLogSized;
    const uint64_t length = put(Bytes(4, 0xEE)), log = put(Bytes(16, 0xEE));
    // A size of 6 holds five characters and the NUL, so the length written is 5. A size of 0
    // leaves no room even for the NUL, so the length is 0 and the text buffer keeps its bytes.
    for (int32_t size : {6, 0}) {
        SCOPED_TRACE(size);
        memory_.put(log, Bytes(16, 0xEE));
        // No size the test passes is -1, so finding -1 afterwards would mean that the replacement
        // was not called.
        g_infoLogSize = -1;
        call("glGetShaderInfoLog", {u32(s), i32(size), u64(length), u64(log)});
        EXPECT_EQ(g_infoLogSize, size) << "the host is given the target's size";
        EXPECT_EQ(counter(CALL_HOST_glGetShaderiv), 0u) << "no length asked first";
        EXPECT_EQ(counter(CALL_HOST_glGetError), 1u);
        EXPECT_EQ(error(), 0u);
        const uint32_t written = read32(length);
        if (size == 0) {
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(memory_.get(log, 16), Bytes(16, 0xEE)) << "a size of 0 writes no log";
        } else {
            EXPECT_EQ(written, 5u) << "the log cut to the size, its NUL included";
            // Seven bytes are read back for a size of six: five of text, the NUL at index 5 and,
            // at index 6, the first byte beyond the buffer, which has to be the 0xEE put there
            // before.
            const Bytes got = memory_.get(log, 7);
            EXPECT_EQ(got[5], 0);
            EXPECT_EQ(got[6], 0xEE);
        }
    }
    target_.gl->glGetShaderInfoLog = g_realShaderInfoLog;
}

// With printShaderSource the target's strings print one line each as they came, and the fixed
// text after them; a control byte other than a line end never reaches the terminal raw.
class Gles2PrintedSources : public Gles2 {
protected:
    // Settings are lines of a name, a space and a value. A derived fixture turns on what its tests
    // need by returning such lines here.
    std::string extraSettings() override { return "printShaderSource 1\n"; }
};
TEST_P(Gles2PrintedSources, EachStringPrintsAsItsOwnLine) {
    call("glCreateShader", {u32(0x8B31)});
    const uint32_t s = result32();
    // The second string carries an escape sequence that would clear a terminal. In the expected
    // output it stands as the four characters \x1b, followed by the harmless rest.
    const uint64_t strings[] = {putText("void main()\n"), putText("{ gl_Position = vec4(0.0); } // \x1b[2J\n")};
    testing::internal::CaptureStdout();
    // A null array of lengths means that both strings end at their NUL. The message carries one
    // array of two 8-byte addresses and the text itself is found in target memory.
    call("glShaderSource", {u32(s), i32(2), u64(put(le(strings, 16))), u64(0)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), 0u);
    EXPECT_NE(printed.find("DEBUG [RECONCILER] Original shader from target:\n"
                           "DEBUG [RECONCILER] void main()\n"
                           "DEBUG [RECONCILER] { gl_Position = vec4(0.0); } // \\x1b[2J\n"
                           "DEBUG [RECONCILER] Fixed shader from reconciler:\n"
                           "DEBUG [RECONCILER] void main"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
}
// A separable program's source is prepared as a shader's, but not printed.
TEST_P(Gles2PrintedSources, ASeparableProgramsSourceIsNotPrinted) {
    const char text[] = "#version 310 es\nvoid main() { gl_Position = vec4(0.0); }\n";
    testing::internal::CaptureStdout();
    // The source travels in the bytes after the arguments, its NUL included, while the array of
    // string addresses holds zeros. The program that comes back nonzero shows that the text was
    // taken from the message.
    call("glCreateShaderProgramv", {u32(0x8B31), i32(1), u64(put(Bytes(16, 0)))}, Bytes(text, text + sizeof text));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), 0u) << printed;
    EXPECT_NE(result32(), 0u) << printed;
    EXPECT_EQ(printed.find("Original shader from target:"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Fixed shader from reconciler:"), std::string::npos) << printed;
}
// These tests run on the ES 3.1 host alone, because the separable program's shader is written in
// #version 310 es, which an ES 2.0 context cannot take.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2PrintedSources, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "Es31Host"; });

// The host's attribute list, read after a link: a program without attributes says so and links;
// a host error while an attribute is read fails the list, with the index and the error.
GLint (*g_realAttribLocation)(GLuint, const GLchar*) = nullptr;
// The real entry point is asked about a program name that does not exist, so the host raises an
// error of its own. That matters because the library sees a failure through the host's glGetError;
// a made-up return value would leave no error there.
GLint GL_APIENTRY attribLocationOfNoProgram(GLuint, const GLchar* name) {
    return g_realAttribLocation(0x7FFFFFFF, name); // GL_INVALID_VALUE on the host
}

TEST_P(Gles2, TheHostsAttributeListReportsAnEmptyProgramAndAFailedRead) {
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // Builds a fresh program from the given vertex shader and returns its name with what the link
    // printed. The level is raised for the link alone, so the lines of shader creation and
    // compilation stay out of the text searched below.
    auto link = [&](const char* vertex) {
        const uint32_t vs = shader(0x8B31, vertex), fs = shader(0x8B30, kFragment);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        *level = 6565; // INFO
        const std::string printed = printedBy("glLinkProgram", {u32(p)});
        *level = saved;
        return std::make_pair(p, printed);
    };
    // The vertex shader reads no attribute, so the list is empty, which is a fact worth an INFO
    // line and no failure. The two checks after it keep apart the program with no attributes and
    // the one whose list could not be read.
    auto empty = link("void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    EXPECT_NE(empty.second.find("INFO [RECONCILER] There are no attributes described for this program object [id=" +
                                std::to_string(empty.first) + "].\n"),
              std::string::npos)
        << empty.second;
    EXPECT_EQ(empty.second.find("Cannot retrieve attributes list."), std::string::npos) << empty.second;

    g_realAttribLocation = target_.gl->glGetAttribLocation;
    // The failing entry is in place for this one link and taken out before the checks. The
    // attribute of kVertex is index 0, hence the index in the expected line.
    target_.gl->glGetAttribLocation = attribLocationOfNoProgram;
    auto failed = link(kVertex);
    target_.gl->glGetAttribLocation = g_realAttribLocation;
    EXPECT_NE(failed.second.find("ERROR [RECONCILER] Cannot retrieve attribute properties for attribute index [0] - "
                                 "GL error [0501] was reported\n"),
              std::string::npos)
        << failed.second;
    EXPECT_NE(failed.second.find("FATAL [RECONCILER] Cannot retrieve attributes list.\n"), std::string::npos)
        << failed.second;
    EXPECT_EQ(error(), 0u);

    // A program without its record has no list.
    auto read = fn<bool (*)(int, uint64_t, _reconciler_context_data*, uint32_t)>(
        "_Z46reconciler_data_model_init_attributes_locationimP24_reconciler_context_dataj");
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // The flag starts as true, so the false checked below has to come from the function and cannot
    // be a call that did not happen.
    bool listed = true;
    testing::internal::CaptureStdout();
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        listed = read(kPid, kTid, d, 4711);
        unlock(d);
    });
    const std::string missing = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(listed);
    EXPECT_NE(missing.find("ERROR [RECONCILER] Cannot find descriptor for target-side program object ID [4711]\n"),
              std::string::npos)
        << missing;
}

// A program's uniform blocks are read only where the host context is a 3.x one: on a 2.0 host
// the link asks for no block at all, whatever the shaders hold.
TEST_P(Gles2, BlocksAreReadOnlyInA3xHostContext) {
    // The vertex shader holds one block, Tint, and passes its value through to the fragment
    // shader, so the block is active after the link. That makes exactly one question for a block's
    // name on a 3.x host.
    static const char kBlockVs[] = "#version 300 es\nlayout(std140) uniform Tint { vec4 tint; };\n"
                                   "in vec4 pos;\nout vec4 v;\nvoid main() { v = tint; gl_Position = pos; }\n";
    static const char kBlockFs[] = "#version 300 es\nprecision mediump float;\nin vec4 v;\nout vec4 o;\n"
                                   "void main() { o = v; }\n";
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(counter, nullptr);
    const uint32_t vs = shader(0x8B31, kBlockVs), fs = shader(0x8B30, kBlockFs);
    call("glCreateProgram", {});
    const uint32_t p = result32();
    call("glAttachShader", {u32(p), u32(vs)});
    call("glAttachShader", {u32(p), u32(fs)});
    counter(CALL_HOST_glGetActiveUniformBlockName);
    call("glLinkProgram", {u32(p)});
    ASSERT_EQ(error(), 0u);
    // The parameter is true for the ES 2.0 host. The link itself succeeds on both, so what is told
    // apart is the question alone and not a failed program.
    EXPECT_EQ(counter(CALL_HOST_glGetActiveUniformBlockName), GetParam() ? 0u : 1u);
}

// A link's uniform pass asks the host each active uniform's description and location once, each
// followed by the host's error, and holds one 20-byte block of target memory for the pass, also
// while the target runs no library of its own; without that block the earlier tables stay.
TEST_P(Gles2, TheUniformPassAsksOncePerUniformAndHoldsItsScratchBlock) {
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    ASSERT_NE(counter, nullptr);
    const uint32_t p = program();
    // The helper has already linked the program once. Its questions are dropped here, so the
    // counts below are those of the second link.
    for (uint32_t id : {CALL_HOST_glGetActiveUniform, CALL_HOST_glGetUniformLocation})
        counter(id);
    // The harness hands out target memory from nextBlock_ upwards and lists what is given back in
    // frees_. Noting both before the link tells which block the pass took and whether it returned
    // just that one.
    const size_t freed = frees_.size();
    const uint64_t blockBefore = nextBlock_;
    call("glLinkProgram", {u32(p)});
    ASSERT_EQ(error(), 0u);
    // colours[3] and dim: the elements of colours are not asked one by one.
    EXPECT_EQ(counter(CALL_HOST_glGetActiveUniform), 2u);
    EXPECT_EQ(counter(CALL_HOST_glGetUniformLocation), 2u);
    ASSERT_EQ(frees_.size(), freed + 1) << "the pass's block goes back";
    EXPECT_EQ(frees_.back(), blockBefore);
    // Blocks are handed out at steps of 32 in this harness, as the 20 bytes asked for here show. A
    // second block taken during the link would move the address further.
    EXPECT_EQ(nextBlock_, blockBefore + 32) << "one block of 20 bytes";

    // Without the block the relink keeps the tables: colours[2] still lands where the host has it.
    refuseBlocksOf_ = 20;
    // The harness refuses blocks of 20 bytes for this link, so the uniform pass ends before its
    // first question. The link as a whole still has to leave a usable program.
    call("glLinkProgram", {u32(p)});
    refuseBlocksOf_ = 0;
    EXPECT_EQ(counter(CALL_HOST_glGetActiveUniform), 0u) << "the pass ended before the host was asked";
    // A block that was refused must not be given back, so the list of freed blocks stays as long
    // as it was.
    EXPECT_EQ(frees_.size(), freed + 1);
    call("glUseProgram", {u32(p)});
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    colour(p, green);
    EXPECT_EQ(error(), 0u);
}

// A tour through the queries of one program: its state, its sources, its attached shaders, its
// uniforms and an occlusion query over a draw. The tail checks depend on the program being current
// and on the uniform set first.
TEST_P(Gles2, ProgramsUniformsAndQueriesAnswer) {
    const uint32_t p = program();
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    colour(p, green);
    const uint64_t out = put(Bytes(64, 0xEE));
    call("glGetProgramiv", {u32(p), u32(0x8B82), u64(out)});
    EXPECT_EQ(read32(out), 1u) << "linked";
    call("glGetShaderiv", {u32(1), u32(0x8B88), u64(out)});
    // The length counts the terminating NUL, hence one more than strlen. It has to be that of the
    // text the target sent, not of the prepared text the host was given.
    EXPECT_EQ(read32(out), uint32_t(strlen(kVertex) + 1)) << "the source as the target gave it, comments and all";
    call("glGetShaderSource", {u32(1), i32(5), u64(out), u64(out + 8)});
    // With room for five bytes four characters and a NUL fit. The length that is written leaves
    // the NUL out, so it is 4, and the byte after the NUL keeps its fill.
    EXPECT_EQ(read32(out), 4u);
    EXPECT_EQ(memory_.get(out + 8, 6), Bytes({'a', 't', 't', 'r', 0, 0xEE}));
    // The program has two shaders and the target has room for one name, so the count written is 1
    // and the name is that of the first shader attached.
    call("glGetAttachedShaders", {u32(p), i32(1), u64(out), u64(out + 4)});
    EXPECT_EQ(read32(out), 1u);
    EXPECT_EQ(read32(out + 4), 1u);
    call("glIsProgram", {u32(p)});
    EXPECT_EQ(returned_, Bytes({1}));
    call("glIsShader", {u32(p)});
    EXPECT_EQ(returned_, Bytes({0}));
    call("glGetAttribLocation", {u32(p), u64(put(nameBytes("pos")))}, nameBytes("pos"));
    EXPECT_EQ(result32(), 0u);

    // The reader translates the element's location and writes the uniform's own size.
    call("glGetUniformLocation", {u32(p), u64(put(nameBytes("colours[2]")))}, nameBytes("colours[2]"));
    const uint32_t at = result32();
    memory_.put(out, Bytes(64, 0xEE));
    call("glGetUniformfv", {u32(p), u32(at), u64(out)});
    // A vec4 read as floats is 16 bytes. The seventeenth is checked to be the fill, so a write of
    // the size of the whole array would be noticed.
    EXPECT_EQ(memory_.get(out, 17), [&] {
        Bytes b = le(green, 16);
        b.push_back(0xEE);
        return b;
    }());
    // A whole array set from element 0: each element lands where the host has it.
    const float three[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0.5f, 0.5f, 0.5f, 1};
    call("glGetUniformLocation", {u32(p), u64(put(nameBytes("colours")))}, nameBytes("colours"));
    const uint32_t base = result32();
    // Three elements of four floats are 48 bytes, set from the location of element 0. Reading at
    // the location of element 2 then has to give the last four floats, which start at three + 8.
    call("glUniform4fv", {u32(base), i32(3), u64(put(le(three, 48)))}, le(three, 48));
    call("glGetUniformfv", {u32(p), u32(at), u64(out)});
    EXPECT_EQ(memory_.get(out, 16), le(three + 8, 16));
    EXPECT_EQ(error(), 0u);

    // An occlusion query over a drawn triangle.
    const uint64_t tri = put(le(kTriangle, sizeof kTriangle));
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(tri)});
    call("glEnableVertexAttribArray", {u32(0)});
    // Host query names run ahead of the target's, so a host name given back shows.
    onWorker([&] {
        GLuint spare[7];
        // Seven names are used up on the host, so its next query name differs from the target's
        // first one. If both were 1, a host name given back by mistake could not be seen.
        target_.gl->glGenQueriesEXT(7, spare);
    });
    call("glGenQueriesEXT", {i32(1), u64(out)}, Bytes(4, 0));
    ASSERT_EQ(error(), 0u) << "occlusion queries";
    const uint32_t q = read32(out);
    call("glIsQueryEXT", {u32(q)});
    const Bytes before = returned_;
    // Beginning the query makes the name an object and also the active one. The query of the
    // active name right after it has to translate back from the host's name to q.
    call("glBeginQueryEXT", {u32(0x8C2F), u32(q)});
    const uint64_t current = put(Bytes(4, 0xEE));
    call("glGetQueryivEXT", {u32(0x8C2F), u32(0x8865 /* GL_CURRENT_QUERY_EXT */), u64(current)});
    EXPECT_EQ(read32(current), q) << "the active query by the target's own name";
    EXPECT_EQ(error(), 0u);
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    call("glEndQueryEXT", {u32(0x8C2F)});
    call("glIsQueryEXT", {u32(q)});
    EXPECT_EQ(returned_, Bytes({1}));
    call("glGetQueryObjectuivEXT", {u32(q), u32(GL_QUERY_RESULT_EXT), u64(out)});
    // The triangle covers part of the surface, so at least one sample passes and the result is 1.
    EXPECT_EQ(read32(out), 1u);
    call("glIsQueryEXT", {u32(4711)});
    EXPECT_EQ(returned_, Bytes({0}));
    // For a name that is no query the result call gives an error, while the plain question whether
    // it is a query, just above, answers 0 without one.
    call("glGetQueryObjectuivEXT", {u32(4711), u32(GL_QUERY_RESULT_EXT), u64(out)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    call("glGetQueryivEXT", {u32(0x8C2F), u32(0x8865), u64(current)});
    EXPECT_EQ(read32(current), 0u) << "no active query";
    (void)before;
}

// A store made without data moves nothing, whatever its size; an update's offset is the host's
// to judge, and its refusal is told as the host's.
TEST_P(Gles2, BufferStoresWithoutDataAndUpdateOffsetsAreTheHostsToJudge) {
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(4, 0));
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(read32(out))});
    ASSERT_EQ(error(), 0u);
    // The store is a quarter of a gibibyte and a page, 268439552 bytes. With a null data pointer
    // there is nothing to fetch, so the size must not matter to the reading side.
    const uint64_t large = (256ull << 20) + 4096; // past what one call may read from the target
    reads_.clear();
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(large), u64(0), u32(GL_STATIC_DRAW)});
    EXPECT_EQ(error(), 0u);
    // The harness notes each read of target memory as an address and a length. An empty list shows
    // that nothing was fetched from address 0.
    EXPECT_TRUE(reads_.empty());
    call("glGetBufferParameteriv", {u32(GL_ARRAY_BUFFER), u32(0x8764 /* GL_BUFFER_SIZE */), u64(out)});
    EXPECT_EQ(read32(out), uint32_t(large)) << "the host made the store";
    const uint64_t data = put(Bytes(16, 7));
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(16), u64(data), u32(GL_STATIC_DRAW)});
    ASSERT_EQ(error(), 0u);
    counted(CALL_HOST_glBufferSubData);
    testing::internal::CaptureStdout();
    // The size of 4 is in order and only the offset is negative, so the reconciler's own checks on
    // size and data pass. The counter below shows that the host got the call and made the refusal.
    call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(uint64_t(-1)), u64(4), u64(data)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), GL_INVALID_VALUE_);
    EXPECT_EQ(counted(CALL_HOST_glBufferSubData), 1u);
    EXPECT_NE(printed.find("ERROR [RECONCILER] glBufferSubData() failed on host side, host side context data will not "
                           "update."),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("size < 0"), std::string::npos) << printed;
}

// An upload with data is bounded only by what the host can allocate: a large one is read in one
// request and stored, one the host cannot allocate says so in its FATAL line, makes no host call
// and reports no error.
TEST_P(Gles2, BufferUploadsAreBoundedByWhatTheHostCanAllocate) {
    // The three parts build on one another: a large upload, an update of the same store, then two
    // requests that cannot be met. The last check asks the store's size once more to show that the
    // failed ones left it alone.
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(4, 0));
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(read32(out))});
    ASSERT_EQ(error(), 0u);
    const uint64_t large = (256ull << 20) + 4096;
    // Memory never written reads as zeros: the fixture keeps no bytes for it.
    uint64_t data = 0x200000000ull;
    reads_.clear();
    counted(CALL_HOST_glBufferData);
    testing::internal::CaptureStdout();
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(large), u64(data), u32(GL_STATIC_DRAW)});
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), 0u) << printed;
    EXPECT_EQ(counted(CALL_HOST_glBufferData), 1u);
    // The list is searched for the exact pair of address and full length. One match means that the
    // data came in one piece; a transfer split into parts would give none.
    EXPECT_EQ(std::count(reads_.begin(), reads_.end(), std::make_pair(data, uint32_t(large))), 1);
    call("glGetBufferParameteriv", {u32(GL_ARRAY_BUFFER), u32(0x8764 /* GL_BUFFER_SIZE */), u64(out)});
    EXPECT_EQ(read32(out), uint32_t(large)) << "the host made the store";
    call("glBufferSubData", {u32(GL_ARRAY_BUFFER), u64(0), u64(large), u64(data)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(counted(CALL_HOST_glBufferSubData), 1u);
    // The impossible uploads need a non-null address, or they would count as stores without data.
    // The 16 bytes behind it do not matter, because the allocation fails before anything is read.
    data = put(Bytes(16, 7));
    char fatal[160];
    // The library prints the size through %p. Casting the same number to a pointer and formatting
    // it the same way gives the text to search for without writing down how the C library shows
    // pointers.
    snprintf(fatal, sizeof fatal,
             "FATAL [RECONCILER] Could not allocate %p bytes for host-side buffer storage. Host-side will NOT execute "
             "the call.\n",
             reinterpret_cast<void*>(uintptr_t(1) << 62));
    // The sanitizer's operator new ends the program where the host's throws bad_alloc: a store no
    // host can allocate is shown by the plain build alone.
#ifdef RECONCILER_TEST_ADDRESS_SANITIZER
    (void)fatal;
#else
    // The two names take their arguments in a different order: the update has an offset of 0 first
    // and its size second, the upload starts with its size. Both ask for 2^62 bytes, and for both
    // the host call counter has to stay at 0.
    for (const char* name : {"glBufferData", "glBufferSubData"}) {
        SCOPED_TRACE(name);
        const bool sub = std::string(name) == "glBufferSubData";
        const uint64_t huge = 1ull << 62;
        testing::internal::CaptureStdout();
        if (sub)
            call(name, {u32(GL_ARRAY_BUFFER), u64(0), u64(huge), u64(data)});
        else
            call(name, {u32(GL_ARRAY_BUFFER), u64(huge), u64(data), u32(GL_STATIC_DRAW)});
        printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(fatal), std::string::npos) << printed;
        EXPECT_EQ(error(), 0u);
        EXPECT_EQ(counted(sub ? CALL_HOST_glBufferSubData : CALL_HOST_glBufferData), 0u);
    }
#endif
    call("glGetBufferParameteriv", {u32(GL_ARRAY_BUFFER), u32(0x8764), u64(out)});
    EXPECT_EQ(read32(out), uint32_t(large)) << "the store stays";
}

// Deleting framebuffers reads their names from target memory and looks up the calling thread's
// contexts for pixels cached of them; without a context it says so, and the names still go.
TEST_P(Gles2, DeletingFramebuffersReadsTheirNamesAndTellsAMissingContext) {
    // Internal calls of the library can be made to fail by number. One function turns this on or
    // off for a call, the other queues the outcome of its next use. It has to be turned off again,
    // or later tests in this process would meet it.
    auto enableFail = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto failNext = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    constexpr uint32_t kGetTargetContext = 33;
    const std::string missing = "ERROR [RECONCILER] Could not retrieve target context handle in glDeleteFramebuffers - "
                                "will not attempt to retrieve host pixel containers";
    for (const bool contextFound : {true, false}) {
        SCOPED_TRACE(contextFound ? "context found" : "no target context");
        const uint64_t names = put(Bytes(8, 0));
        // The names are generated before the failure is queued, so that it is the deletion that
        // meets it.
        call("glGenFramebuffers", {i32(2), u64(names)}, Bytes(8, 0));
        const Bytes list = memory_.get(names, 8);
        // Binding the first name makes it a framebuffer object; without that glIsFramebuffer would
        // answer 0 before the deletion as well and the last check would prove nothing. It is
        // unbound again so that the deletion does not concern the current framebuffer.
        call("glBindFramebuffer", {u32(0x8D40), u32(read32(names))});
        call("glBindFramebuffer", {u32(0x8D40), u32(0)});
        ASSERT_EQ(error(), 0u);
        if (!contextFound) {
            ASSERT_TRUE(enableFail(kGetTargetContext, true));
            ASSERT_TRUE(failNext(kGetTargetContext, true));
        }
        reads_.clear();
        testing::internal::CaptureStdout();
        call("glDeleteFramebuffers", {i32(2), u64(names)}, list);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (!contextFound)
            enableFail(kGetTargetContext, false);
        EXPECT_EQ(error(), 0u);
        // The whole log has to be this single read: two names of four bytes, eight in one go. It
        // is the same with and without a context, so the failed lookup does not cost a second
        // read.
        EXPECT_EQ(reads_, (std::vector<std::pair<uint64_t, uint32_t>>{{names, 8u}}));
        EXPECT_EQ(printed.find(missing) != std::string::npos, !contextFound) << printed;
        call("glIsFramebuffer", {u32(read32(names))});
        EXPECT_EQ(returned_, Bytes({0})) << "deleted";
    }
}

TEST_P(Gles2, DrawsReadOnlyTheVerticesTheyTouch) {
    // The program is made for its attribute 0, which the draws below need to be active. Attributes
    // that the program does not read would not be fetched for it.
    const uint32_t p = program();
    call("glEnableVertexAttribArray", {u32(0)});
    const uint64_t array = put(Bytes(4096, 0));
    using Reads = std::vector<std::pair<uint64_t, uint32_t>>;
    struct Case {
        const char* what;
        std::function<void()> run;
        Reads want;
    } cases[] = {
        {"glDrawArrays(GL_TRIANGLES, 3, 6) of a packed vec3",
         [&] {
             // A packed vec3 of floats takes 12 bytes. First 3 starts the read at 3 * 12 = 36, and
             // six vertices make 72 bytes, which is the one read expected.
             call("glVertexAttribPointer", {u32(0), i32(3), u32(GL_FLOAT), u8(0), i32(0), u64(array)});
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(3), i32(6)});
         },
         Reads{{array + 36, 72}}},
        {"indices {5, 9, 7} over one float with stride 16",
         [&] {
             // The read spans the lowest to the highest index and not the order they come in: 5 to
             // 9 at a stride of 16 starts at 80 and ends with the single float of vertex 9, (9 -
             // 5) * 16 + 4 = 68 bytes.
             const uint16_t idx[] = {5, 9, 7};
             const uint64_t at = put(le(idx, 6));
             call("glVertexAttribPointer", {u32(0), i32(1), u32(GL_FLOAT), u8(0), i32(16), u64(array)});
             reads_.clear();
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(at)});
             ASSERT_FALSE(reads_.empty());
             EXPECT_EQ(reads_[0], std::make_pair(at, 6u));
             // The fetch of the three indices, six bytes, comes first because the range of
             // vertices is found from them. It is checked and taken off the list, so the common
             // check in the loop sees the vertices alone.
             reads_.erase(reads_.begin());
         },
         Reads{{array + 80, 68}}},
        {"an empty draw reads nothing", [&] { call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(0)}); }, Reads{}},
        {"a refused draw reads nothing", [&] { call("glDrawArrays", {u32(9), i32(0), i32(3)}); }, Reads{}},
        {"without a current program the bound pipeline's stages are read",
         [&] {
             call("glVertexAttribPointer", {u32(0), i32(3), u32(GL_FLOAT), u8(0), i32(0), u64(array)});
             call("glUseProgram", {u32(0)});
             // The pipeline runs the program at two stages; its attributes are read once.
             auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
             auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
             auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
             ASSERT_NE(d, nullptr);
             // Pipeline 9 is written into the model and does not exist on the host. That is
             // enough, because what is watched is which attributes the reconciler reads for the
             // draw.
             d->nonshared.pipelines[9].stages[0] = p;
             d->nonshared.pipelines[9].stages[1] = p;
             d->bound_program_pipeline = 9;
             unlock(d);
             reads_.clear();
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(3), i32(6)});
             d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
             // The record goes back to no pipeline, and the program is made current again. The
             // draws after the loop rely on the program.
             d->bound_program_pipeline = 0;
             unlock(d);
             call("glUseProgram", {u32(p)});
         },
         Reads{{array + 36, 72}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reads_.clear();
        c.run();
        EXPECT_EQ(reads_, c.want);
    }
    // The errors of the cases are left pending through the loop. GL keeps the first one, and here
    // that is the one of draw mode 9.
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    // A client-side array reaches the host as a pointer to its temporary block, no buffer of the
    // host's: one attribute call per draw, no buffer store made.
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    for (uint32_t id : {CALL_HOST_glVertexAttribPointer, CALL_HOST_glBufferData, CALL_HOST_glBufferSubData,
                        CALL_HOST_glGenBuffers, CALL_HOST_glDrawArrays})
        counter(id);
    call("glVertexAttribPointer", {u32(0), i32(3), u32(GL_FLOAT), u8(0), i32(0), u64(array)});
    // The pointer call of the target may itself reach the host. Its count is dropped here, so the
    // one counted after the draw is the call the draw makes to point the host at the temporary
    // copy.
    counter(CALL_HOST_glVertexAttribPointer);
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(3), i32(6)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(counter(CALL_HOST_glDrawArrays), 1u);
    EXPECT_EQ(counter(CALL_HOST_glVertexAttribPointer), 1u) << "the draw's own";
    EXPECT_EQ(counter(CALL_HOST_glBufferData) + counter(CALL_HOST_glBufferSubData) + counter(CALL_HOST_glGenBuffers),
              0u);
    GLint source = -1;
    // The host is asked which buffer stands behind attribute 0. The start value of -1 could not be
    // mistaken for an answer, and 0 means a client pointer.
    onWorker([&] { target_.gl->glGetVertexAttribiv(0, 0x889F, &source); });
    EXPECT_EQ(source, 0) << "no host buffer behind the attribute";
}

// Each handler prints its own DEBUG line, its arguments as the message carries them, and its
// refusals in their own words.
TEST_P(Gles2, HandlersPrintTheirLines) {
    // The texts have to match to the letter, odd spellings and missing brackets included, because
    // whoever reads these logs may compare them as text. Values that change from run to run, such
    // as ids and addresses, are formatted here with the same widths as in the library.
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    const uint64_t out = put(Bytes(64, 0));
    char ids[96];
    snprintf(ids, sizeof ids, "(target_process_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    char proces[96];
    snprintf(proces, sizeof proces, "(target_proces_id=[%d] target_thread_id=[%ld]", kPid, long(kTid));
    char address[32];
    // The address is printed in a field 16 characters wide, filled with blanks on the left. A null
    // pointer thus shows as fifteen blanks and a 0, as in the matrix line below.
    snprintf(address, sizeof address, "[%16ld]", long(out));
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"generation names its array", [&] { call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0)); },
         std::string("DEBUG [RECONCILER] gles20_glGenBuffers") + ids + " n=[1] targetside_buffers=" + address + ")"},
        {"framebuffer generation keeps its spelling",
         [&] { call("glGenFramebuffers", {i32(1), u64(out)}, Bytes(4, 0)); },
         std::string("DEBUG [RECONCILER] gles20_glGenFramebuffers") + proces + " n=[1] target_framebuffers=" +
             address + ")"},
        {"a float uniform prints its values", [&] { call("glUniform2f", {i32(-1), f32(0.5f), f32(2.0f)}); },
         std::string("DEBUG [RECONCILER] gles20_glUniform2f") + ids + " location=[-1] x=[0.500000] y=[2.000000])"},
        {"glUniform4i prints three values", [&] { call("glUniform4i", {i32(-1), i32(1), i32(2), i32(3), i32(4)}); },
         std::string("DEBUG [RECONCILER] gles20_glUniform4i") + ids + " target_location=[-1] x=[1] y=[2] z=[3])"},
        {"a matrix line has no closing bracket",
         [&] { call("glUniformMatrix2fv", {i32(-1), i32(0), u8(0), u64(0)}); },
         std::string("DEBUG [RECONCILER] gles20_glUniformMatrix2fv") + ids +
             " location=[-1] count=[0] transpose=[0] value=[               0]\n"},
        {"a vertex attribute", [&] { call("glVertexAttrib3f", {u32(1), f32(1), f32(0), f32(-1)}); },
         std::string("DEBUG [RECONCILER] gles20_glVertexAttrib3f") + ids +
             " indx=[1] x=[1.000000] y=[0.000000] z=[-1.000000])"},
        {"a query", [&] { call("glGetQueryivEXT", {u32(0x8C2F), u32(0x8865), u64(out)}); },
         std::string("DEBUG [RECONCILER] gles20_glGetQueryivEXT") + ids + " target=[35887] panme=[34917] params=[" +
             std::to_string(out) + "])"},
        {"a program query", [&] { call("glIsShader", {u32(4711)}); },
         std::string("DEBUG [RECONCILER] gles20_glIsShader") + ids + " target_shader=[4711])"},
        {"a state setter", [&] { call("glCullFace", {u32(GL_FRONT)}); },
         std::string("DEBUG [RECONCILER] gles20_glCullFace") + ids + " mode=[1028])"},
        {"a string query", [&] { call("glGetString", {u32(GL_VENDOR)}); },
         std::string("DEBUG [RECONCILER] gles20_glGetString") + ids + " name=[7936])"},
        {"a capability reads in hexadecimal", [&] { call("glIsEnabled", {u32(GL_BLEND)}); },
         std::string("DEBUG [RECONCILER] gles20_glIsEnabled") + ids + " cap=[0xbe2])"},
        {"glEnable goes through the routine the indexed form shares", [&] { call("glEnable", {u32(GL_BLEND)}); },
         std::string("DEBUG [RECONCILER] gles20_glEnable") + ids + " cap=[0xbe2])\n" +
             "DEBUG [RECONCILER] gles20_shared_enable_helper" + ids + " cap=[0xbe2] index=[0])"},
        {"and glDisable", [&] { call("glDisable", {u32(GL_BLEND)}); },
         std::string("DEBUG [RECONCILER] gles20_glDisable") + ids + " cap=[0xbe2])\n" +
             "DEBUG [RECONCILER] gles20_shared_disable_helper(cap=[0xbe2] index=[0])"},
        {"and glColorMask", [&] { call("glColorMask", {u8(1), u8(0), u8(1), u8(0)}); },
         std::string("DEBUG [RECONCILER] gles20_glColorMask") + ids + " red=[1] green=[0] blue=[1] alpha=[0])\n" +
             "DEBUG [RECONCILER] gles20_shared_color_mask" + ids + " index=[0] r=[1] g=[0] b=[1] a=[0])"},
        {"a uniform without a program", [&] { call("glUniform1i", {i32(3), i32(1)}); },
         "ERROR [RECONCILER] Attempt to set uniform while no program is used. Reporting error code [0x502]."},
        {"a negative uniform count", [&] { call("glUniform1iv", {i32(3), i32(-1), u64(0)}); },
         "ERROR [RECONCILER] count[-1] is negative, GL_INVALID_VALUE is generated"},
        {"a uniform read of an unknown program", [&] { call("glGetUniformfv", {u32(4711), i32(0), u64(out)}); },
         "ERROR [RECONCILER] A program mapping for target-side program id [4711] does not exist!"},
        {"an attribute past the limit", [&] { call("glGetVertexAttribiv", {u32(4096), u32(0x8622), u64(out)}); },
         "ERROR [RECONCILER] gles20_shared_get_vertex_attrib_handle: Index [4096] should be less than [16]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *level = 6566;
        testing::internal::CaptureStdout();
        c.run();
        *level = saved;
        const std::string printed = testing::internal::GetCapturedStdout();
        // A newline is added to the wanted text unless it already has one, so a match also proves
        // that the line ends there. The matrix row brings its own newline to show that no bracket
        // follows its last value.
        EXPECT_NE(printed.find(c.line + (c.line.back() == '\n' ? "" : "\n")), std::string::npos) << printed;
    }
    // The uniform routines the GLES 3.x setters share name themselves with their selector.
    *level = 6567;
    testing::internal::CaptureStdout();
    call("glUniform2f", {i32(-1), f32(0.5f), f32(2.0f)});
    call("glUniformMatrix3fv", {i32(-1), i32(0), u8(0), u64(0)});
    *level = saved;
    const std::string shared = testing::internal::GetCapturedStdout();
    // The shared routines print a number in front of the ids, so the opening bracket that ids
    // starts with is stepped over with ids + 1.
    for (const std::string& line :
         {std::string("DEBUG [RECONCILER] gles20_shared_uniform_handle(handler=[1] ") + (ids + 1) +
              " target_location=[-1] count=[1] target_input=[00000000])\n",
          std::string("TRACE [RECONCILER] gles20_shared_uniform_matrix_handle(handler=[1] ") + (ids + 1) +
              " target_location=[-1] count=[0] transpose=[0] target_value=[00000000])\n"})
        EXPECT_NE(shared.find(line), std::string::npos) << line << shared;
    // Linking traces each pass that reads the program back, naming the target program.
    *level = 6567;
    testing::internal::CaptureStdout();
    // The helper compiles and links a program while tracing is on, and the returned name is then
    // looked for at the end of a trace line. This ties the traces to the target's name of the
    // program rather than the host's.
    const uint32_t linked = program();
    *level = saved;
    const std::string traced = testing::internal::GetCapturedStdout();
    char attributes[160];
    snprintf(attributes, sizeof attributes,
             "TRACE [RECONCILER] _init_attributes_location(process_id=%d, thread_id=%ld, context_data_ptr=", kPid,
             long(kTid));
    const std::string target = " target_program_id=" + std::to_string(linked) + ")\n";
    for (const std::string& line :
         {std::string(attributes), std::string("TRACE [RECONCILER] reconciler_get_n_indice_from_GLSL_type()\n"),
          std::string("TRACE [RECONCILER] _init_reconciler_program_uniforms(data_ptr="),
          target})
        EXPECT_NE(traced.find(line), std::string::npos) << line << traced;
    // Blocks are read back only on a 3.x host context.
    EXPECT_EQ(traced.find("TRACE [RECONCILER] _init_reconciler_program_uniform_blocks(data_ptr=") != std::string::npos,
              !GetParam())
        << traced;
    // Several rows above end in an error, and none of them read it. It is dropped here so that it
    // does not stay pending any further.
    error();
    // An extension list the target has no room for says how much it asked.
    refuseBlocks_ = true;
    testing::internal::CaptureStdout();
    // The extension string has to be copied into a block of target memory, which the harness now
    // refuses. The call still has to be answered, with a null address, because the target waits
    // for one.
    call("glGetString", {u32(0x1F03)});
    refuseBlocks_ = false;
    const std::string printed = testing::internal::GetCapturedStdout();
    char head[256];
    snprintf(head, sizeof head,
             "FATAL [RECONCILER] Could not allocate memory on target for <%d, %ld> pid/tid pair. Target side "
             "glGetString(GL_EXTENSIONS) returns NULL for allocation of ",
             kPid, long(kTid));
    const size_t at = printed.find(head);
    ASSERT_NE(at, std::string::npos) << printed;
    // The size asked for depends on the host's list of extensions, so just the number after the
    // fixed text is taken and has to be more than the single byte of an empty string.
    EXPECT_GT(std::atoi(printed.c_str() + at + strlen(head)), 1) << printed;
    EXPECT_FALSE(returned_.empty());
    EXPECT_EQ(std::count(returned_.begin(), returned_.end(), 0), std::ptrdiff_t(returned_.size())) << "a null answer";
}

// The host's own entry points behind wrappers that make the host refuse a call.
decltype(hostwire_gles_imports::glEnable) g_realEnable = nullptr;
// The real entry points are kept by the tests before they swap the table entries. They are null
// until then, so a replacement must not be installed before its original has been stored.
decltype(hostwire_gles_imports::glDisable) g_realDisable = nullptr;
decltype(hostwire_gles_imports::glVertexAttribPointer) g_realPointer = nullptr;
decltype(hostwire_gles_imports::glLinkProgram) g_realLink = nullptr;
// The capability asked for is dropped and an enum unknown to GL is passed on, which makes the host
// raise a real GL_INVALID_ENUM. The library reads it as the answer to its own call.
void GL_APIENTRY refusedEnable(GLenum) { g_realEnable(0x1234); }
void GL_APIENTRY refusedDisable(GLenum) { g_realDisable(0x1234); }
// The number of components is replaced with 5, which GL refuses, and the rest is passed on as it
// came.
void GL_APIENTRY refusedPointer(GLuint index, GLint, GLenum type, GLboolean normalized, GLsizei stride,
                                const void* pointer) {
    g_realPointer(index, 5, type, normalized, stride, pointer);
}
// Program 0 is no program, so the host answers with GL_INVALID_VALUE, the 1281 in the line
// expected for the refused link.
void GL_APIENTRY refusedLink(GLuint) { g_realLink(0); }

// Refusals and failures print their lines whole: handlers without context data, hosts that
// refuse a call, names the host does not know, framebuffers that are not complete.
TEST_P(Gles2, RefusalsPrintTheirLines) {
    const uint32_t p = program();
    char pair[64];
    snprintf(pair, sizeof pair, "<%d, %ld> pid/tid pair. ", kPid, long(kTid));
    const std::string acquire = std::string("FATAL [RECONCILER] Could not acquire context data for ") + pair;
    const std::string retrieve = std::string("FATAL [RECONCILER] Could not retrieve context data for current ") + pair;
    auto enableFail = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    constexpr uint32_t kLockContextData = 37;
    ASSERT_TRUE(enableFail(kLockContextData, true));
    struct Locked {
        const char* call;
        std::vector<Arg> args;
        std::string line;
    } locked[] = {
        {"glActiveTexture", {u32(0x84C0)}, acquire + "glActiveTexture() will not execute.\n"},
        {"glClear", {u32(0x4000)}, acquire + "glClear() will not execute.\n"},
        {"glHint", {u32(0x8192), u32(0x1100)}, acquire + "glHint() will not execute.\n"},
        {"glEnable", {u32(GL_BLEND)}, acquire + "glEnable() will not execute.\n"},
        {"glDisable", {u32(GL_BLEND)}, acquire + "glDisable() will not execute.\n"},
        {"glCullFace", {u32(GL_FRONT)}, retrieve + "glCullFace() will not execute.\n"},
        {"glIsEnabled", {u32(GL_BLEND)}, acquire + "glIsEnabled() will not execute.\n"},
    };
    for (const Locked& l : locked) {
        SCOPED_TRACE(l.call);
        // One failure is queued per handler, for the first lock it takes. It has to be queued
        // inside the loop because the handler before it has used up its own.
        ASSERT_TRUE(failNextLock(kLockContextData, true));
        Bytes payload;
        // The arguments are packed by hand, lowest byte first and each at its own width. The
        // message comes to 20 bytes more than this payload, which is the length send has to
        // report.
        for (const Arg& a : l.args)
            for (int i = 0; i < a.w; ++i)
                payload.push_back(uint8_t(a.v >> (8 * i)));
        testing::internal::CaptureStdout();
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(l.call), kPid, tid_, payload)), int(payload.size() + 20));
        pump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(l.line), std::string::npos) << out;
        // No answer at all comes back, not even for glIsEnabled, which has a result. A test that
        // waited for one here would hang.
        EXPECT_TRUE(returned_.empty()) << "no answer without context data";
    }
    enableFail(kLockContextData, false);
    EXPECT_EQ(error(), 0u);

    const uint64_t client = put(Bytes(256, 0));
    const uint16_t indices[] = {0, 1, 2};
    const uint64_t indexAt = put(le(indices, sizeof indices));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(0)});
    call("glEnableVertexAttribArray", {u32(0)});
    // Attribute 0 is enabled with its data in target memory. The draws of the second table then
    // have to give the host a pointer of their own, which is the call that refusedPointer spoils.
    call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(client)});
    const uint32_t fb = [&] {
        const uint64_t at = put(Bytes(4, 0));
        call("glGenFramebuffers", {i32(1), u64(at)}, Bytes(4, 0));
        return read32(at);
    }();
    hostwire_gles_imports* g = target_.gl;
    g_realEnable = g->glEnable;
    g_realDisable = g->glDisable;
    g_realPointer = g->glVertexAttribPointer;
    g_realLink = g->glLinkProgram;
    // Attribute 0's recorded type, as a model out of step with the target may hold it.
    auto attributeType = [&](uint32_t type) {
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            d->nonshared.vertexArrays[d->bound_vertex_array].attributes[0].type = type;
            unlock(d);
        });
    };
    // Some rows come in pairs and must stay together and in order. The array draw binds the
    // incomplete framebuffer and the element draw unbinds it; the array draw installs
    // refusedPointer and the element draw removes it; the array draw sets the odd type and the
    // element draw puts GL_FLOAT back.
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string line;
        uint32_t error;
    } cases[] = {
        {"an enable the host refuses",
         [&] {
             g->glEnable = refusedEnable;
             call("glEnable", {u32(GL_BLEND)});
             g->glEnable = g_realEnable;
         },
         "ERROR [RECONCILER] glEnable() failed, host side rendering mode status won't be updated.\n", GL_INVALID_ENUM_},
        {"a disable the host refuses",
         [&] {
             // The capability is turned on through the real entry point first, so that there is
             // something to turn off when the host refuses.
             call("glEnable", {u32(GL_CULL_FACE)});
             g->glDisable = refusedDisable;
             call("glDisable", {u32(GL_CULL_FACE)});
             g->glDisable = g_realDisable;
         },
         "ERROR [RECONCILER] glDisable() failed, host side rendering mode status won't be updated.\n", GL_INVALID_ENUM_},
        {"an attribute array beyond the host's", [&] { call("glEnableVertexAttribArray", {u32(4096)}); },
         "ERROR [RECONCILER] glEnableVertexAttribArray() failed on host side, host side context data won't be "
         "updated.\n",
         GL_INVALID_VALUE_},
        {"and its disable", [&] { call("glDisableVertexAttribArray", {u32(4096)}); },
         "ERROR [RECONCILER] glDisableVertexAttribArray() failed on host side, host side context data won't be "
         "updated.\n",
         GL_INVALID_VALUE_},
        {"a generic attribute the arrays do not have", [&] { call("glVertexAttrib1fv", {u32(4096), u64(client)}, Bytes(4, 0)); },
         "ERROR [RECONCILER] Could not find vertex attribute array descriptor for index [4096]. Host-side won't "
         "execute the call. Try to revert target-side call.\nERROR [RECONCILER] index[4096] may be greater than or "
         "equal to GL_MAX_VERTEX_ATTRIBS, GL_INVALID_VALUE is generated.\n",
         GL_INVALID_VALUE_},
        {"a query never generated", [&] { call("glBeginQueryEXT", {u32(0x8C2F), u32(55)}); },
         "ERROR [RECONCILER] The id[55] is not a name returned from a previous call to glGenQueriesEXT. "
         "GL_INVALID_OPERATION is generated and Host-side will NOT execute the call!\n",
         GL_INVALID_OPERATION_},
        {"an active attribute beyond the program's",
         [&] { call("glGetActiveAttrib", {u32(p), u32(99), i32(16), u64(client), u64(client), u64(client), u64(client)}); },
         "ERROR [RECONCILER] glGetActiveAttrib() failed on host side, return values won't be written to target side.\n",
         GL_INVALID_VALUE_},
        {"an active uniform beyond the program's",
         [&] { call("glGetActiveUniform", {u32(p), u32(99), i32(16), u64(client), u64(client), u64(client), u64(client)}); },
         "ERROR [RECONCILER] glGetActiveUniform() failed on host side, return values won't be written to target "
         "side.\n",
         GL_INVALID_VALUE_},
        {"a link the host refuses",
         [&] {
             g->glLinkProgram = refusedLink;
             call("glLinkProgram", {u32(p)});
             g->glLinkProgram = g_realLink;
         },
         "ERROR [RECONCILER] Host-side glLinkProgram() reported error code [1281].\n", GL_INVALID_VALUE_},
        {"an array draw into a framebuffer without attachments",
         [&] {
             // The row before left the program with a link the host refused. Linking it again
             // gives the draws below a program that runs.
             call("glLinkProgram", {u32(p)});
             call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(fb)});
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         "ERROR [RECONCILER] glDrawArray*: Currently bound framebuffer is not framebuffer complete, host_status is "
         "0x8CD7.\n",
         0x0506},
        {"and an element draw",
         [&] {
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indexAt)});
             call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(0)});
         },
         "ERROR [RECONCILER] glDrawElement*: Currently bound framebuffer is not framebuffer complete, host_status is "
         "0x8CD7.\n",
         0x0506},
        // The array draws tell a client array the host will not take as FATAL, the element draws as ERROR.
        {"a client array the host refuses in an array draw",
         [&] {
             // The replacement stays in the table when this row ends, because the element draw of
             // the next row needs it as well.
             g->glVertexAttribPointer = refusedPointer;
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         "FATAL [RECONCILER] Could not configure vertex attribute array for index [0]. The call will not be "
         "executed.\n",
         0},
        {"and in an element draw",
         [&] {
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indexAt)});
             g->glVertexAttribPointer = g_realPointer;
         },
         "ERROR [RECONCILER] Could not configure vertex attribute array for index [0]. The call will not be "
         "executed.\n",
         0},
        // A record whose type has no size reaches the host, which refuses it: no draw and no error.
        {"a client array of a type without a size in an array draw",
         [&] {
             // The size of the data cannot be worked out for this type, yet the call is not judged
             // by the reconciler. The host refuses it, which gives the same line as a refused
             // pointer and no GL error for the target.
             attributeType(0x140A /* GL_DOUBLE */);
             call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
         },
         "FATAL [RECONCILER] Could not configure vertex attribute array for index [0]. The call will not be "
         "executed.\n",
         0},
        {"and in an element draw",
         [&] {
             call("glDrawElements", {u32(GL_TRIANGLES), i32(3), u32(GL_UNSIGNED_SHORT), u64(indexAt)});
             attributeType(GL_FLOAT);
         },
         "ERROR [RECONCILER] Could not configure vertex attribute array for index [0]. The call will not be "
         "executed.\n",
         0},
    };
    // The error is read while the output is still captured, so a line printed by the error call
    // itself also ends up in the text that is searched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.run();
        const uint32_t got = error();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(got, c.error);
    }
}

// A kind the shared routines do not know is told where its host call would be: the checks before
// it still run, the texture routines still take the host's pending error as the call's, and a
// state query writes nothing.
TEST_P(Gles2, AnUnknownRoutineKindIsToldWhereItsHostCallWouldBe) {
    using Tex = void (*)(int, const char*, int, uint64_t, const _shared_tex_handler_input&, uint32_t);
    using TexParameter = bool (*)(int, const char*, int, uint64_t, const _shared_tex_parameter_handler_input&,
                                  uint32_t);
    using GetTexParameter = void (*)(int, const char*, int, uint64_t, const _shared_get_tex_parameter_handler_input&,
                                     uint32_t);
    using Storage = void (*)(int, const char*, int, uint64_t, uint32_t, int32_t, uint32_t, const int32_t*, uint32_t);
    using Get = void (*)(int, const char*, int, uint64_t, uint32_t, uint32_t, uint64_t, const uint8_t*, uint64_t,
                         uint32_t);
    // The shared routines are called directly, without a message, because no message could carry
    // an unknown kind. The pointer types above have to agree with the mangled names, and the name
    // passed in is used as the handler's name.
    auto tex = fn<Tex>("_Z24gles20_shared_tex_handleiPKcimRK25_shared_tex_handler_inputj");
    auto texParameter =
        fn<TexParameter>("_Z34gles20_shared_tex_parameter_handleiPKcimRK35_shared_tex_parameter_handler_inputj");
    auto getTexParameter = fn<GetTexParameter>(
        "_Z38gles20_shared_get_tex_parameter_handleiPKcimRK39_shared_get_tex_parameter_handler_inputj");
    auto storage = fn<Storage>("_Z36gles20_shared_tex_storage_ext_handleiPKcimjijPKij");
    auto get = fn<Get>("_Z24gles20_shared_get_handleiPKcimjjmPKhmj");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    const uint64_t out = put(Bytes(16, 0xEE));
    // Width, height and depth of the storage call. The two-dimensional name is used, so depth 1 is
    // there to fill the array.
    const int32_t sizes[3] = {4, 4, 1};
    const std::string unknown = "FATAL [RECONCILER] Unrecognized handler [99]\n";
    struct Case {
        const char* what;
        std::function<void()> run;
        bool hostError; // the host holds an error of its own when the routine runs
        std::string line;
        uint32_t error;
    } cases[] = {
        {"a texture upload",
         [&] {
             // Just the texture target is set and the other members keep what the structure starts
             // with, because with kind 99 no host call is made that would use them.
             _shared_tex_handler_input in;
             in.target = 0x0DE1;
             tex(99, "gles20_glTexImage2D", kPid, kTid, in, 0);
         },
         true, unknown, GL_INVALID_ENUM_},
        {"a texture parameter",
         [&] {
             const _shared_tex_parameter_handler_input in{0x2801, 0x0DE1, 0};
             texParameter(99, "gles20_glTexParameteri", kPid, kTid, in, 0);
         },
         true, unknown, GL_INVALID_ENUM_},
        {"a texture parameter query",
         [&] {
             const _shared_get_tex_parameter_handler_input in{0x0DE1, 0x2801, 0, out};
             getTexParameter(99, "gles20_glGetTexParameteriv", kPid, kTid, in, 0);
         },
         true, unknown, GL_INVALID_ENUM_},
        {"a texture storage",
         [&] { storage(99, "gles30_glTexStorage2D", kPid, kTid, 0x0DE1, 1, 0x8058, sizes, 0); }, true, unknown,
         GL_INVALID_ENUM_},
        {"a state query the host answers",
         [&] { get(99, "gles20_glGetIntegerv", kPid, kTid, 0x0BA2 /* GL_VIEWPORT */, 0, out, nullptr, 0, 0); }, false,
         unknown, 0},
        {"a state query the record answers",
         [&] { get(99, "gles20_glGetIntegerv", kPid, kTid, 0x8B8D /* GL_CURRENT_PROGRAM */, 0, out, nullptr, 0, 0); },
         false, unknown, 0},
        {"a state query refused before its answer is fetched",
         [&] { get(99, "gles20_glGetIntegerv", kPid, kTid, 0x84FF, 0, out, nullptr, 0, 0); }, false,
         "WARN [RECONCILER] Cannot execute glGet*v(), as GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, as the "
         "EXT_texture_filter_anisotropic is not supported. \n",
         GL_INVALID_ENUM_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *level = 3;
        testing::internal::CaptureStdout();
        // The routines run on the worker, where the host's context is current. For the texture
        // rows an error is left pending on the host just before, and the routine has to pass it on
        // as though its own call had raised it.
        onWorker([&] {
            if (c.hostError)
                target_.gl->glEnable(0x1234);
            c.run();
        });
        const std::string printed = testing::internal::GetCapturedStdout();
        *level = saved;
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        // The last row is refused before the kind is looked at, so besides its own line the text
        // about the unknown handler has to be missing.
        if (c.line != unknown) {
            EXPECT_EQ(printed.find("Unrecognized handler"), std::string::npos) << printed;
        }
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(memory_.get(out, 16), Bytes(16, 0xEE)) << "nothing written";
        // A host error that the routine did not take is removed, or the next row would find it
        // pending.
        onWorker([&] { target_.gl->glGetError(); });
    }
}

// Queries of what the context recorded answer from the record, without asking the host: the
// dither flag, the texture bound on the active unit, the framebuffer and renderbuffer bindings.
// The offset alignments are the host's 64-bit answers, and the image bindings, which the host
// names by its own names, are not answered while the target runs no library.
TEST_P(Gles2, StateQueriesAnswerWhatTheContextRecorded) {
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(16, 0xEE));
    // Generates one name with the given call and reads it from the shared output block. The name
    // has to be used before the block is written again, which returning it by value takes care of.
    auto gen = [&](const char* name) {
        call(name, {i32(1), u64(out)}, Bytes(4, 0));
        return read32(out);
    };
    const uint32_t texture = gen("glGenTextures"), framebuffer = gen("glGenFramebuffers"),
                   renderbuffer = gen("glGenRenderbuffers");
    call("glBindTexture", {u32(0x0DE1), u32(texture)});
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(framebuffer)});
    call("glBindRenderbuffer", {u32(0x8D41), u32(renderbuffer)});
    struct Case {
        uint32_t pname, want;
    } cases[] = {{0x0BD0 /* GL_DITHER */, 1}, {0x8069 /* GL_TEXTURE_BINDING_2D */, texture},
                 {0x8CA6 /* GL_FRAMEBUFFER_BINDING */, framebuffer}, {0x8CA7 /* GL_RENDERBUFFER_BINDING */, renderbuffer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pname);
        // The counter is cleared before each query, so a 0 after it means that this very answer
        // came from the record.
        counted(CALL_HOST_glGetIntegerv);
        memory_.put(out, Bytes(16, 0xEE));
        call("glGetIntegerv", {u32(c.pname), u64(out)});
        EXPECT_EQ(read32(out), c.want);
        EXPECT_EQ(counted(CALL_HOST_glGetIntegerv), 0u);
    }
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(0)});
    EXPECT_EQ(error(), 0u);
    if (GetParam())
        return; // an ES 2 host has neither uniform buffers nor image units
    counted(CALL_HOST_glGetInteger64v);
    call("glGetIntegerv", {u32(0x8A34 /* GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT */), u64(out)});
    // The alignment is asked for as a 32-bit integer, but one 64-bit question is what reaches the
    // host.
    EXPECT_EQ(counted(CALL_HOST_glGetInteger64v), 1u);
    EXPECT_GT(read32(out), 0u);
    memory_.put(out, Bytes(16, 0xEE));
    // The reconciler keeps no image units: the host answers for the target (no texture bound).
    call("glGetIntegeri_v", {u32(0x8F3A /* GL_IMAGE_BINDING_NAME */), u32(0), u64(out)});
    // The answer is four zero bytes with the fill after them, so no more than one 32-bit element
    // may have been written.
    Bytes want(16, 0xEE);
    std::fill(want.begin(), want.begin() + 4, 0);
    EXPECT_EQ(memory_.get(out, 16), want);
    EXPECT_EQ(error(), 0u);
}

// A texture binding is answered from the active unit's record: a target never bound there answers
// 0, and a unit or a target the record lacks is named in a FATAL line, with nothing written and
// no error.
TEST_P(Gles2, TextureBindingQueriesReadTheActiveUnitsRecord) {
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint64_t out = put(Bytes(8, 0xEE));
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t texture = read32(out);
    call("glActiveTexture", {u32(0x84C1 /* GL_TEXTURE1 */)});
    call("glBindTexture", {u32(0x0DE1), u32(texture)});
    ASSERT_EQ(error(), 0u);
    // Unit 2 loses its 3D target, unit 3 its whole record.
    onWorker([&] {
        _reconciler_context_data* d = lock(kPid, kTid);
        ASSERT_NE(d, nullptr);
        // These are records a context normally has for its units. Taking them out by hand is how
        // the two failure texts are reached: with the unit still there but one target missing, and
        // with the unit missing as a whole.
        d->texture_bindings.at(0x84C2).erase(0x806F);
        d->texture_bindings.erase(0x84C3);
        unlock(d);
    });
    // A row without a line wants an answer; a row with one wants silence towards the target, its
    // memory as it was. Unit 1 holds the bound texture, so it shows both a recorded name and a
    // target that was not bound, which gives 0.
    struct Case {
        uint32_t unit, pname;
        bool written;
        uint32_t want;
        const char* line; // or null for none
    } cases[] = {
        {1, 0x8069 /* GL_TEXTURE_BINDING_2D */, true, texture, nullptr},
        {1, 0x8514 /* GL_TEXTURE_BINDING_CUBE_MAP */, true, 0, nullptr},
        {2, 0x8C1D /* GL_TEXTURE_BINDING_2D_ARRAY */, true, 0, nullptr},
        {2, 0x806A /* GL_TEXTURE_BINDING_3D */, false, 0,
         "FATAL [RECONCILER] Could not recognize texture target [806f] for texture unit [2] \n"},
        {3, 0x8069, false, 0, "FATAL [RECONCILER] Failed to find descriptor of texture unit [3]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " pname " << std::hex << c.pname);
        call("glActiveTexture", {u32(0x84C0 + c.unit)});
        memory_.put(out, Bytes(8, 0xEE));
        const uint32_t saved = *level;
        *level = 2;
        const std::string printed = printedBy("glGetIntegerv", {u32(c.pname), u64(out)});
        *level = saved;
        Bytes want(8, 0xEE);
        // The name is copied over the first four bytes of the wanted block and the other four stay
        // fill, so the width of the write is checked along with the value.
        if (c.written)
            memcpy(want.data(), &c.want, 4);
        EXPECT_EQ(memory_.get(out, 8), want);
        if (c.line)
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
        EXPECT_EQ(error(), 0u);
    }
}

// A binding the host is asked for and refuses reports the host's error to the target, as the host
// itself does for the same query; the bindings still answer 0, the vertex binding nothing.
TEST_P(Gles2, RefusedHostBindingQueriesReportTheHostsError) {
    const uint64_t out = put(Bytes(8, 0xEE));
    struct Case {
        uint32_t pname;
        bool zero; // the answer written on refusal
    } cases[] = {{0x8C8F /* GL_TRANSFORM_FEEDBACK_BUFFER_BINDING */, true},
                 {0x8A28 /* GL_UNIFORM_BUFFER_BINDING */, true},
                 {0x92C1 /* GL_ATOMIC_COUNTER_BUFFER_BINDING */, true},
                 {0x90D3 /* GL_SHADER_STORAGE_BUFFER_BINDING */, true},
                 {0x8F4F /* GL_VERTEX_BINDING_BUFFER */, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pname);
        GLint v = 0;
        // The oracle is asked the same impossible index first, and its error becomes the one
        // expected. The test therefore holds on both host versions without naming the error, and
        // it stops if a host should accept index 999.
        oracle_.gl->glGetIntegeri_v(c.pname, 999, &v);
        const uint32_t hostRefusal = oracle_.gl->glGetError();
        ASSERT_NE(hostRefusal, 0u) << "the host takes index 999";
        memory_.put(out, Bytes(8, 0xEE));
        call("glGetIntegeri_v", {u32(c.pname), u32(999), u64(out)});
        EXPECT_EQ(error(), hostRefusal);
        Bytes want(8, 0xEE);
        if (c.zero)
            std::fill(want.begin(), want.begin() + 4, 0);
        EXPECT_EQ(memory_.get(out, 8), want);
    }
}

// Another context of the share group deleted a texture this context still has bound (its record
// went with it); deleting the name here still lets this context's units go.
TEST_P(Gles2, DeletingATextureAnotherContextDeletedFirstUnbindsIt) {
    const uint64_t out = put(Bytes(8, 0xEE));
    call("glGenTextures", {i32(1), u64(out)}, Bytes(4, 0));
    const uint32_t texture = read32(out);
    call("glBindTexture", {u32(0x0DE1), u32(texture)});
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->data_shared->textures.count(texture), 1u);
    // This is what the other context's deletion leaves behind: the host name is entered among the
    // deleted ones and the record then erased. The order matters, since the host name is read from
    // the record that goes.
    d->data_shared->deletedTextures.enter(d->data_shared->textures[texture].host, texture);
    d->data_shared->textures.erase(texture);
    unlock(d);
    call("glGetIntegerv", {u32(0x8069 /* GL_TEXTURE_BINDING_2D */), u64(out)});
    ASSERT_EQ(read32(out), texture) << "still bound here";
    // The name has no record any more, but the binding of this context still holds it. The
    // deletion has to look at the bindings by name and may not stop at the missing record.
    call("glDeleteTextures", {i32(1), u64(put(le(&texture, 4)))}, le(&texture, 4));
    memory_.put(out, Bytes(8, 0xEE));
    call("glGetIntegerv", {u32(0x8069), u64(out)});
    EXPECT_EQ(read32(out), 0u);
    EXPECT_EQ(error(), 0u);
}

// A robust read into a pack buffer is judged on the size the pack state gives before the host
// is asked.
TEST_P(Gles2, ARobustReadIntoAPackBufferIsJudgedOnItsSize) {
    if (GetParam())
        return; // an ES 2 host has no pack buffers
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(4, 0));
    call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
    call("glBindBuffer", {u32(0x88EB /* GL_PIXEL_PACK_BUFFER */), u32(read32(out))});
    // A store of 1024 bytes with no data is large enough for the read, so the refusal below can
    // only come from bufSize.
    call("glBufferData", {u32(0x88EB), u64(1024), u64(0), u32(0x88E1 /* GL_STREAM_READ */)});
    ASSERT_EQ(error(), 0u);
    counted(CALL_HOST_glReadnPixels);
    testing::internal::CaptureStdout();
    // Four by four RGBA pixels are 64 bytes. With bufSize at 63 the reconciler has to refuse by
    // itself, so the host call counter stays at 0; the second read allows 64 and goes through.
    call("glReadnPixels", {i32(0), i32(0), i32(4), i32(4), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(63), u64(0)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR [RECONCILER] bufSize (63bytes) is smaller than the data (64bytes), glReadnPixels "
                           "will not be executed\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    EXPECT_EQ(counted(CALL_HOST_glReadnPixels), 0u);
    call("glReadnPixels", {i32(0), i32(0), i32(4), i32(4), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(64), u64(0)});
    EXPECT_EQ(counted(CALL_HOST_glReadnPixels), 1u);
    EXPECT_EQ(error(), 0u);
    call("glBindBuffer", {u32(0x88EB), u32(0)});
}

// A robust read of a format the size table does not know is judged on one byte a pixel, before
// the host is asked, a pack buffer bound or not.
TEST_P(Gles2, ARobustReadOfAnUnsizedFormatIsJudgedOnOneByteAPixel) {
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    const uint64_t out = put(Bytes(4, 0));
    // Target memory comes first because the second round binds a pack buffer and leaves it bound,
    // which would turn the address of a read into an offset.
    for (const bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "into a pack buffer" : "into target memory");
        if (pack) {
            if (GetParam())
                return; // an ES 2 host has no pack buffers
            call("glGenBuffers", {i32(1), u64(out)}, Bytes(4, 0));
            call("glBindBuffer", {u32(0x88EB /* GL_PIXEL_PACK_BUFFER */), u32(read32(out))});
            call("glBufferData", {u32(0x88EB), u64(1024), u64(0), u32(0x88E1 /* GL_STREAM_READ */)});
            ASSERT_EQ(error(), 0u);
        }
        // With the pack buffer bound, 0 is the offset at its start. Without it the pixels need a
        // real address, whose 64 bytes are checked afterwards to be untouched.
        const uint64_t pixels = pack ? 0 : put(Bytes(64, 0xEE));
        counted(CALL_HOST_glReadnPixels);
        testing::internal::CaptureStdout();
        // Four rows of four one-byte pixels at the alignment of 4: 16 bytes.
        call("glReadnPixels", {i32(0), i32(0), i32(4), i32(4), u32(0x1234), u32(GL_UNSIGNED_BYTE), i32(15), u64(pixels)});
        // The wanted size is 16, four rows of four bytes, and 15 is one too few. The refusal
        // speaks of the size even though the format itself is unknown, so the size is what is
        // judged first.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("ERROR [RECONCILER] bufSize (15bytes) is smaller than the data (16bytes), "
                               "glReadnPixels will not be executed\n"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(error(), GL_INVALID_OPERATION_);
        EXPECT_EQ(counted(CALL_HOST_glReadnPixels), 0u);
        if (!pack) {
            EXPECT_EQ(memory_.get(pixels, 64), Bytes(64, 0xEE));
        }
    }
    // The pack buffer would otherwise stay bound and take the place of target memory in later
    // reads.
    call("glBindBuffer", {u32(0x88EB), u32(0)});
}

// A read into address 0 without a pack buffer makes no block, so no size is too large for it: the
// host is handed the null pointer and its answer stands.
TEST_P(Gles2, AReadIntoNothingIsTheHostsAtAnySize) {
    // Address 0 with no pack buffer gives the read no place to go. Since no temporary block is
    // needed, the size of 1073807360 bytes must not lead to an out-of-memory line.
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    counted(CALL_HOST_glReadPixels);
    testing::internal::CaptureStdout();
    // 16384 x 16385 RGBA pixels: a little over 1 GiB.
    call("glReadPixels", {i32(0), i32(0), i32(16384), i32(16385), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(0)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(counted(CALL_HOST_glReadPixels), 1u);
    EXPECT_EQ(printed.find("GL_OUT_OF_MEMORY"), std::string::npos) << printed;
}

// A read-back into target memory is bounded by what the host can allocate, not by a size of its
// own, and the robust read's host is held to the target's bufSize: a pack row length below the
// width makes GL store more than the pack state's size, which the host then refuses.
TEST_P(Gles2, AReadBackIsHeldToTheTargetsBufSizeAndToNoSizeOfItsOwn) {
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    // The surface is cleared to opaque blue, so the pixels that arrive are known: 00 00 FF FF in
    // each of them.
    call("glClearColor", {f32(0.0f), f32(0.0f), f32(1.0f), f32(1.0f)});
    call("glClear", {u32(GL_COLOR_BUFFER_BIT)});
    ASSERT_EQ(error(), 0u);
    if (GetParam())
        return; // an ES 2 host has no pack row length or skipped rows
    // 2^24 skipped rows of four RGBA pixels: a little over 256 MiB, of which GL stores the last row.
    call("glPixelStorei", {u32(0x0D03 /* GL_PACK_SKIP_ROWS */), i32(1 << 24)});
    ASSERT_EQ(error(), 0u);
    // A row is 16 bytes, so 2^24 skipped rows put the one row that is stored at kPixels +
    // 268435456. Just 32 bytes there are filled: 16 for the row and 16 behind it that must stay.
    const uint64_t last = kPixels + (16ull << 24);
    memory_.put(last, Bytes(32, 0xEE));
    counted(CALL_HOST_glReadPixels);
    testing::internal::CaptureStdout();
    call("glReadPixels", {i32(0), i32(0), i32(4), i32(1), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), u64(kPixels)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(counted(CALL_HOST_glReadPixels), 1u);
    EXPECT_EQ(printed.find("GL_OUT_OF_MEMORY"), std::string::npos) << printed;
    EXPECT_EQ(memory_.get(last, 4), (Bytes{0x00, 0x00, 0xFF, 0xFF})) << "the host's pixels arrive";
    EXPECT_EQ(memory_.get(last + 16, 16), Bytes(16, 0xEE));
    // The skipped rows are reset before the row length is tried, or both would act on the next
    // read.
    call("glPixelStorei", {u32(0x0D03), i32(0)});
    // Four pixels a row at a row length of one: n is 8 bytes, GL stores 20.
    call("glPixelStorei", {u32(0x0D02 /* GL_PACK_ROW_LENGTH */), i32(1)});
    ASSERT_EQ(error(), 0u);
    const uint64_t pixels = put(Bytes(64, 0xEE));
    counted(CALL_HOST_glReadnPixels);
    // At a row length of one pixel the stride is 4 bytes. The pack state gives 2 * 4 = 8 bytes,
    // which bufSize 8 satisfies, but the second row starts at 4 and is 16 long, so GL writes up to
    // 20. The reconciler lets the call through and the host refuses it.
    call("glReadnPixels", {i32(0), i32(0), i32(4), i32(2), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(8), u64(pixels)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "the host's answer to a bufSize of 8";
    EXPECT_EQ(counted(CALL_HOST_glReadnPixels), 1u);
    EXPECT_EQ(memory_.get(pixels, 64), Bytes(64, 0xEE)) << "nothing reaches the target";
    // With bufSize at 20 the host accepts. The 44 bytes after that have to keep their fill, so the
    // copy into target memory may not be longer than what GL stored.
    call("glReadnPixels", {i32(0), i32(0), i32(4), i32(2), u32(GL_RGBA), u32(GL_UNSIGNED_BYTE), i32(20), u64(pixels)});
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(memory_.get(pixels, 4), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(memory_.get(pixels + 20, 44), Bytes(44, 0xEE)) << "nothing past what GL stores";
    call("glPixelStorei", {u32(0x0D02), i32(0)});
}

// The strings a context copied into target memory go back to the target when the context is
// deleted: each block once, the extension string first, then the others by name.
TEST_P(Gles2, ADeletedContextGivesItsStringCopiesBackOnce) {
    // Asks for one string and returns the target address from the eight-byte answer. The copy is
    // cut to the bytes that really came, so a short answer gives a failed check and no read past
    // the end.
    auto answer = [this](uint32_t name) {
        call("glGetString", {u32(name)});
        uint64_t v = 0;
        EXPECT_EQ(returned_.size(), 8u);
        memcpy(&v, returned_.data(), std::min<size_t>(returned_.size(), 8));
        return v;
    };
    call("glGetError", {}); // what earlier contexts of this process gave back goes here
    frees_.clear();
    const uint64_t vendor = answer(GL_VENDOR), renderer = answer(GL_RENDERER), extensions = answer(GL_EXTENSIONS);
    ASSERT_NE(vendor, 0u);
    ASSERT_NE(renderer, 0u);
    ASSERT_NE(extensions, 0u);
    // Asking again gives the same address, so the context keeps one copy for each name and does
    // not leave a new block behind with every query.
    EXPECT_EQ(answer(GL_VENDOR), vendor);
    EXPECT_TRUE(frees_.empty());
    auto remove = fn<bool (*)(int, uint64_t, bool)>("_Z47reconciler_object_manager_delete_target_contextimb");
    bool removed = false;
    // The context is removed on the worker, the thread it is current on. The flag that comes back
    // is checked afterwards on the test's thread.
    onWorker([&] { removed = remove(kPid, 1, true); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(frees_, (std::vector<uint64_t>{extensions, vendor, renderer}));
    // One more call gives the library the chance to send frees it may have put off. The list has
    // to stay at three blocks.
    call("glGetError", {});
    EXPECT_EQ(frees_.size(), 3u) << "nothing is freed twice";
}

// The target's own library runs every call and chooses its names and locations; the harness
// plays it: "pos" at attribute 3, the elements of colours[] at 10, 13 and 17, dim at 30.
class Gles2OnTarget : public Gles2 {
protected:
    // With these settings the target's library runs the calls as well, and its names and locations
    // are the ones that count. The level lets warnings and errors through, which several tests
    // look for.
    std::string extraSettings() override { return "callOnTargetAPI 1\nhostwireLogLevel 3\n"; }
    // The target's compressed texture formats: one every GLES 3 host has, one no host has.
    std::vector<uint32_t> targetFormats_ = {0x9274 /* GL_COMPRESSED_RGB8_ETC2 */, 0x1234};
    uint32_t formatsError_ = 0;
    std::map<uint32_t, uint32_t> limitErrors_; // the GL error the target reports for a limit's pname
    // The payloads of the glGetActiveAttrib calls forwarded to the target.
    std::vector<Bytes> activeAttribs_;
    // The target program's active attributes by index, with their locations.
    std::vector<std::pair<std::string, int32_t>> targetAttributes_ = {{"pos", 3}};
    uint32_t attribLocationError_ = 0; // what the target's glGetAttribLocation reports
    uint32_t linkStatusError_ = 0; // what the target's GL_LINK_STATUS query reports
    uint32_t dimType_ = 0x1406; // the type the target's library gives its uniform "dim"
    std::vector<uint32_t> programQueries_; // the pnames of the target's glGetProgramiv calls, in order
    // The answering function is set twice. During the base SetUp just the limits are answered,
    // since the context asks for them then; afterwards the full one takes over, which calls limits
    // first and then goes on to programs and uniforms.
    void SetUp() override {
        // A context first made current asks the target for its formats.
        library_ = [this](uint32_t type, const Bytes& body, Bytes* answer, uint32_t* error) {
            return limits(type, body, answer, error);
        };
        Gles2::SetUp();
        // Returning true means that the request was answered here, false leaves it to the
        // fixture's own answer. Results go into answer or into target memory at the addresses
        // found in the request, and an error goes through the last pointer, which can be null.
        library_ = [this](uint32_t type, const Bytes& body, Bytes* answer, uint32_t* error) {
            if (limits(type, body, answer, error))
                return true;
            // The arguments lie packed in the request without padding, so an 8-byte address can
            // start at an offset such as 12. That is why the values are copied out with memcpy and
            // not read through a cast pointer.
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
            // Reads a string of unknown length from target memory one byte at a time up to its
            // NUL.
            auto text = [&](uint64_t at) {
                std::string s;
                for (uint8_t c; (c = memory_.get(at + s.size(), 1)[0]) != 0;)
                    s.push_back(char(c));
                return s;
            };
            // A request to the target carries a type 7 below that of the message for the same
            // call. The comparisons in this function all use that distance.
            if (type == typeOf("glGetProgramiv") - 7) {
                const uint32_t pname = field32(4);
                programQueries_.push_back(pname);
                if (pname == 0x8B82 && error)
                    *error = linkStatusError_;
                // The longest attribute name counted with its NUL, as GL reports it. For the
                // single attribute pos this is 4, which the test of the linking pass expects as
                // the buffer size.
                size_t longest = 0;
                for (const auto& attribute : targetAttributes_)
                    longest = std::max(longest, attribute.first.size() + 1);
                // The program has no blocks (nor a longest block name).
                write32(field64(8), pname == 0x8B89   ? uint32_t(targetAttributes_.size())
                                    : pname == 0x8B86 ? 2
                                    : pname == 0x8B8A ? uint32_t(longest)
                                    : pname == 0x8A35 || pname == 0x8A36 ? 0
                                                                           : 1);
                return true;
            }
            if (type == typeOf("glGetActiveAttrib") - 7) {
                // The whole request is kept, so that a test can check the arguments the reconciler
                // sent and not just their effect.
                activeAttribs_.push_back(body);
                const uint32_t index = field32(4);
                const std::string n = index < targetAttributes_.size() ? targetAttributes_[index].first : "";
                // The address for the length may be null and is then left out. The other three
                // outputs are written without a check, so the request has to bring real addresses
                // for them.
                if (field64(12))
                    write32(field64(12), uint32_t(n.size()));
                write32(field64(20), 1);
                write32(field64(28), 0x8B50);
                memory_.put(field64(36), nameBytes(n));
                return true;
            }
            if (type == typeOf("glGetAttribLocation") - 7) {
                if (error)
                    *error = attribLocationError_;
                const std::string n = text(field64(4));
                int32_t at = -1;
                // Looks the name up in the same list the counts come from, so the attributes a
                // test sets are consistent across all three queries. A name not in the list gives
                // -1.
                for (const auto& attribute : targetAttributes_)
                    if (attribute.first == n)
                        at = attribute.second;
                *answer = le(&at, 4);
                return true;
            }
            if (type == typeOf("glGetActiveUniform") - 7) {
                // Index 0 is the array of three and every other index is dim. The count of two
                // given for the uniforms makes 0 and 1 the indices that are asked for.
                const bool first = field32(4) == 0;
                const std::string n = first ? "colours[0]" : "dim";
                write32(field64(12), uint32_t(n.size()));
                write32(field64(20), first ? 3 : 1);
                write32(field64(28), first ? 0x8B52 : dimType_);
                memory_.put(field64(36), nameBytes(n));
                return true;
            }
            if (type == typeOf("glGetUniformLocation") - 7) {
                // The array's three elements are at 10, 11 and 12, and dim is at 30, far enough
                // away that a location worked out from the wrong uniform would not hit a valid one
                // by chance.
                const std::string n = text(field64(4));
                // Elements one after another from element 0, as drivers number them; the
                // host's own numbers differ.
                const int32_t at = n == "colours[0]" || n == "colours" ? 10 : n == "colours[1]" ? 11
                                   : n == "colours[2]"                 ? 12
                                   : n == "dim"                        ? 30
                                                                       : -1;
                *answer = le(&at, 4);
                return true;
            }
            return false;
        };
    }
    // Answers the questions a context asks about the target's limits, here the compressed formats
    // and whatever limit a test wants to fail. For the rest it returns false and the fixture's own
    // table of limits answers.
    bool limits(uint32_t type, const Bytes& body, Bytes*, uint32_t* error) {
        if (type != typeOf("glGetIntegerv") - 7)
            return false;
        uint32_t pname;
        uint64_t at;
        memcpy(&pname, body.data(), 4);
        memcpy(&at, body.data() + 4, 8);
        auto failed = limitErrors_.find(pname);
        // A limit that is to fail writes nothing at its address and sets just the error. The block
        // therefore keeps whatever the question before it left there, which is the situation the
        // limit test needs.
        if (failed != limitErrors_.end()) {
            *error = failed->second;
        } else if (pname == 0x86A2 /* GL_NUM_COMPRESSED_TEXTURE_FORMATS */) {
            const uint32_t n = uint32_t(targetFormats_.size());
            memory_.put(at, le(&n, 4));
        } else if (pname == 0x86A3 && formatsError_) {
            *error = formatsError_;
        } else if (pname == 0x86A3) {
            memory_.put(at, le(targetFormats_.data(), uint32_t(targetFormats_.size() * 4)));
        } else {
            return false;
        }
        return true;
    }
    // A call whose result word the target's library gave.
    void callWithResult(const char* name, uint32_t result, std::initializer_list<Arg> args, const Bytes& trailer = {}) {
        // The target's library has already run the call, so the message begins with its result
        // word. The arguments follow, lowest byte first and each at its own width, and then the
        // bytes that stand for arrays or strings.
        Bytes all = le(&result, 4);
        for (const Arg& a : args)
            for (int i = 0; i < a.w; ++i)
                all.push_back(uint8_t(a.v >> (8 * i)));
        all.insert(all.end(), trailer.begin(), trailer.end());
        returned_.clear();
        ASSERT_EQ(channel_->send(message(typeOf(name), kPid, tid_, all)), int(all.size() + 20)) << name;
        pump();
    }
    // The name is the target's choice and is handed back as given. Tests use numbers from 101 up,
    // which the host will not give out for its first shaders, so mixed-up names show.
    uint32_t targetShader(uint32_t name, uint32_t type, const char* source) {
        callWithResult("glCreateShader", name, {u32(type)});
        const uint64_t str = putText(source);
        call("glShaderSource", {u32(name), i32(1), u64(put(le(&str, 8))), u64(0)});
        call("glCompileShader", {u32(name)});
        return name;
    }
};

// Every active attribute is asked for and told to the shim, built-ins among them: a program that
// fills the target's attribute slots and reads gl_VertexID has one active attribute more than the
// slots, and its last attribute is bound too.
TEST_P(Gles2OnTarget, EveryActiveAttributeIsAskedForPastTheAttributeLimit) {
    GLint slots = 0;
    onWorker([&] { target_.gl->glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &slots); });
    ASSERT_GT(slots, 0);
    // The built-in has no location, hence -1. With one attribute for each slot added below, the
    // list is one longer than the host's limit.
    targetAttributes_ = {{"gl_VertexID", -1}};
    for (int32_t k = 0; k < slots; ++k)
        targetAttributes_.push_back({"a" + std::to_string(k), k});
    // The host compiles the ordinary shaders, which know nothing of a0, a1 and the rest; those
    // names exist in the harness alone. GL accepts a location bound for a name that no shader has,
    // so the link goes through all the same.
    const uint32_t vs = targetShader(101, 0x8B31, kVertex), fs = targetShader(102, 0x8B30, kFragment);
    callWithResult("glCreateProgram", 200, {});
    call("glAttachShader", {u32(200), u32(vs)});
    call("glAttachShader", {u32(200), u32(fs)});
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    counter(CALL_HOST_glBindAttribLocation);
    call("glLinkProgram", {u32(200)});
    EXPECT_EQ(activeAttribs_.size(), targetAttributes_.size());
    // The shim is told a pair of program and location for each attribute, in index order. The
    // built-in's -1 goes along as an unsigned number and is not left out.
    std::vector<std::pair<uint32_t, uint32_t>> told;
    for (const auto& attribute : targetAttributes_)
        told.push_back({200, uint32_t(attribute.second)});
    EXPECT_EQ(attributeIndices_, told);
    EXPECT_EQ(counter(CALL_HOST_glBindAttribLocation), uint32_t(slots)) << "every attribute but the built-in";
}

TEST_P(Gles2OnTarget, LinkingImposesTheTargetsLocationsAndUniformsTranslate) {
    const uint32_t vs = targetShader(101, 0x8B31, kVertex), fs = targetShader(102, 0x8B30, kFragment);
    callWithResult("glCreateProgram", 200, {});
    call("glAttachShader", {u32(200), u32(vs)});
    call("glAttachShader", {u32(200), u32(fs)});
    call("glLinkProgram", {u32(200)});
    // The shim's context is told the location of the program's one active attribute.
    EXPECT_EQ(attributeIndices_, (std::vector<std::pair<uint32_t, uint32_t>>{{200, 3}}));
    // The attribute and uniform passes learn the longest name before the count.
    auto before = [&](uint32_t first, uint32_t second) {
        auto a = std::find(programQueries_.begin(), programQueries_.end(), first);
        auto b = std::find(programQueries_.begin(), programQueries_.end(), second);
        return a != programQueries_.end() && b != programQueries_.end() && a < b;
    };
    EXPECT_TRUE(before(0x8B8A /* GL_ACTIVE_ATTRIBUTE_MAX_LENGTH */, 0x8B89 /* GL_ACTIVE_ATTRIBUTES */));
    EXPECT_TRUE(before(0x8B87 /* GL_ACTIVE_UNIFORM_MAX_LENGTH */, 0x8B86 /* GL_ACTIVE_UNIFORMS */));
    // The attribute is asked for with the program's longest name as the buffer size, no length
    // output, and its array size, type and name in one block of that size and 8 bytes.
    ASSERT_EQ(activeAttribs_.size(), 1u);
    const Bytes& a = activeAttribs_[0];
    // Four bytes each for program, index and buffer size and four addresses of eight bytes make
    // 44. The offsets used below, 8, 12, 20, 28 and 36, follow from that.
    ASSERT_EQ(a.size(), 44u);
    int32_t bufSize;
    uint64_t length, size, type, name;
    memcpy(&bufSize, a.data() + 8, 4);
    memcpy(&length, a.data() + 12, 8);
    memcpy(&size, a.data() + 20, 8);
    memcpy(&type, a.data() + 28, 8);
    memcpy(&name, a.data() + 36, 8);
    EXPECT_EQ(bufSize, 4);
    EXPECT_EQ(length, 0u);
    EXPECT_NE(size, 0u);
    // The size and type take four bytes each and the name comes right behind them, so the three
    // addresses differ by 4 and 8. One block of target memory serves all of them.
    EXPECT_EQ(type, size + 4);
    EXPECT_EQ(name, size + 8);
    // An attribute the target cannot place ends the pass, and the host does not link.
    attribLocationError_ = 0x0502;
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    const std::string refused = testing::internal::GetCapturedStdout();
    attribLocationError_ = 0;
    EXPECT_NE(refused.find("ERROR [RECONCILER] Cannot retrieve attribute properties for attribute index [0] - GL error "
                           "[0502] was reported\n"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("FATAL [RECONCILER] Cannot call glLinkProgram() on host-side as we cannot force the "
                           "host-side to use the same indices as target-side while linking program object.\n"),
              std::string::npos)
        << refused;
    // A link status the target cannot give is reported and its block is not read.
    linkStatusError_ = 0x0502;
    // The log is noted before the link so that just the reads of this link are looked at. The
    // status block is known afterwards as the last one given back.
    const size_t readsBefore = reads_.size();
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(200)});
    const std::string unknown = testing::internal::GetCapturedStdout();
    linkStatusError_ = 0;
    EXPECT_NE(unknown.find("ERROR [RECONCILER] Could not retrieve target-side link status - error code [            "
                           "1282] was reported\n"),
              std::string::npos)
        << unknown;
    ASSERT_FALSE(frees_.empty());
    const uint64_t statusBlock = frees_.back();
    for (size_t i = readsBefore; i < reads_.size(); ++i)
        EXPECT_NE(reads_[i].first, statusBlock);
    // The two links before were made to fail on purpose. This one runs with the harness in order
    // and gives the program the rest of the test draws with.
    call("glLinkProgram", {u32(200)});
    call("glUseProgram", {u32(200)});
    ASSERT_EQ(error(), 0u);
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f}, grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // An element's target location is element 0's plus its offset, and so is its host location.
    call("glUniform4f", {i32(11), f32(grey[0]), f32(grey[1]), f32(grey[2]), f32(grey[3])});
    call("glUniform4f", {i32(12), f32(red[0]), f32(red[1]), f32(red[2]), f32(red[3])});
    call("glUniform1f", {i32(30), f32(1.0f)});
    ASSERT_EQ(error(), 0u);
    const uint32_t buffer = 500;
    // The bytes behind the arguments carry the name the target's library chose, 500. The record is
    // kept under that name, whatever the host calls its buffer.
    call("glGenBuffers", {i32(1), u64(put(Bytes(4, 0)))}, le(&buffer, 4));
    call("glBindBuffer", {u32(GL_ARRAY_BUFFER), u32(buffer)});
    call("glBufferData", {u32(GL_ARRAY_BUFFER), u64(sizeof kTriangle), u64(put(le(kTriangle, sizeof kTriangle))),
                          u32(GL_STATIC_DRAW)});
    call("glVertexAttribPointer", {u32(3), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
    call("glEnableVertexAttribArray", {u32(3)});
    memory_.put(kPixels, Bytes(kSize * kSize * 4, 0xEE));
    onWorker([&] { clear(target_); });
    call("glDrawArrays", {u32(GL_TRIANGLES), i32(0), i32(3)});
    EXPECT_EQ(error(), 0u);
    const Bytes got = readBack();

    hostwire_gles_imports* g = oracle_.gl;
    const GLuint op = oracleProgram();
    g->glBindAttribLocation(op, 3, "pos");
    // A bound location takes effect at the next link, so the oracle's program is linked again
    // after it. The colour is set after that, because linking resets the uniforms.
    g->glLinkProgram(op);
    g->glUseProgram(op);
    oracleColour(op, red);
    GLuint ob;
    g->glGenBuffers(1, &ob);
    g->glBindBuffer(GL_ARRAY_BUFFER, ob);
    g->glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    g->glVertexAttribPointer(3, 2, GL_FLOAT, 0, 0, nullptr);
    g->glEnableVertexAttribArray(3);
    clear(oracle_);
    g->glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(got, oracleRead());
    EXPECT_EQ(Bytes(got.begin() + (12 * kSize + 16) * 4, got.begin() + (12 * kSize + 16) * 4 + 4),
              Bytes({255, 0, 0, 255}));
}

// A context keeps only the compressed formats both the target's own library and the host's report;
// a list the target cannot give leaves the context with none.
// What the target names and what the host says of the target's objects reach the log escaped,
// one line per record: a uniform the host does not know, and the host's log of a link the
// target's library took.
// The count the uniform pass compares is the one each side reported, not the uniforms one side
// could read: a host index that fails to read is told as such, not as a count mismatch.
void (*g_realActiveUniform)(GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*) = nullptr;
// For index 1 the real entry point is asked about a program that does not exist, which raises
// GL_INVALID_VALUE on the host. Index 0 is read as usual, so the host still reports two uniforms
// while just one can be read.
void GL_APIENTRY activeUniformFailingAtOne(GLuint program, GLuint index, GLsizei size, GLsizei* length, GLint* count,
                                           GLenum* type, GLchar* name) {
    g_realActiveUniform(index == 1 ? 0x7FFFFFFF : program, index, size, length, count, type, name);
}

// While the target runs its calls a bind is the target's alone, yet it still asks for its context
// data first: without any it says so.
// A uniform's component size is the size of the type the target's library gives it: 4 for a
// float, 1 for a boolean, and 0, with the type table's ERROR line, for a type it does not know.
TEST_P(Gles2OnTarget, AUniformsComponentSizeIsThatOfTheTargetsType) {
    auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    const uint32_t vs = targetShader(101, 0x8B31, kVertex), fs = targetShader(102, 0x8B30, kFragment);
    callWithResult("glCreateProgram", 200, {});
    call("glAttachShader", {u32(200), u32(vs)});
    call("glAttachShader", {u32(200), u32(fs)});
    struct Case {
        uint32_t type, size;
        const char* line; // or null for none
    } cases[] = {
        {0x1406 /* GL_FLOAT */, 4, nullptr},
        {0x8B56 /* GL_BOOL */, 1, nullptr},
        {0x8B5D, 0,
         "ERROR [RECONCILER] GLSL type [35677] was not recognized - returning 0 for the \"GLSL type size\" query but "
         "that could be wrong!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The type of dim as the target reports it is changed and the program linked again; the
        // uniform table is built anew with that link. The shaders stay the same, so it is the
        // target's word and not the host's that decides the size.
        dimType_ = c.type;
        const std::string out = printedBy("glLinkProgram", {u32(200)});
        if (c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("was not recognized"), std::string::npos) << out;
        onWorker([&] {
            _reconciler_context_data* d = lock(kPid, kTid);
            ASSERT_NE(d, nullptr);
            const auto& uniforms = d->data_shared->programs.at(200).uniforms;
            // The uniform is looked up by name in the record, under the lock and on the worker,
            // because the list belongs to the shared data of the context.
            auto dim = std::find_if(uniforms.begin(), uniforms.end(),
                                    [](const _reconciler_program_uniform_descriptor& u) { return u.name == "dim"; });
            ASSERT_NE(dim, uniforms.end());
            EXPECT_EQ(dim->componentSize, c.size);
            EXPECT_EQ(dim->type, c.type);
            unlock(d);
        });
    }
    dimType_ = 0x1406;
}

TEST_P(Gles2OnTarget, AnAttributeBindWithoutContextDataSaysSo) {
    auto enableFail = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto failNextLock = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    constexpr uint32_t kLockContextData = 37;
    // The lock is made to fail once, for the bind that follows. The switch goes back before the
    // error is read, as reading it may take the same lock.
    ASSERT_TRUE(enableFail(kLockContextData, true));
    ASSERT_TRUE(failNextLock(kLockContextData, true));
    const std::string out = printedBy("glBindAttribLocation", {u32(200), u32(3), u64(putText("pos"))}, nameBytes("pos"));
    enableFail(kLockContextData, false);
    char line[160];
    snprintf(line, sizeof line,
             "FATAL [RECONCILER] Could not acquire context data for <%d, %ld> pid/tid pair. glBindAttribLocation() "
             "will not execute.\n",
             kPid, long(kTid));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(error(), 0u);
}

TEST_P(Gles2OnTarget, AHostUniformThatCannotBeReadIsNoCountMismatch) {
    const uint32_t vs = targetShader(101, 0x8B31, kVertex), fs = targetShader(102, 0x8B30, kFragment);
    callWithResult("glCreateProgram", 200, {});
    call("glAttachShader", {u32(200), u32(vs)});
    call("glAttachShader", {u32(200), u32(fs)});
    // The original goes into the file's variable before the table entry is changed, and the entry
    // is put back as soon as the link is over.
    g_realActiveUniform = target_.gl->glGetActiveUniform;
    target_.gl->glGetActiveUniform = activeUniformFailingAtOne;
    const std::string out = printedBy("glLinkProgram", {u32(200)});
    target_.gl->glGetActiveUniform = g_realActiveUniform;
    EXPECT_NE(out.find("ERROR [RECONCILER] Cannot retrieve host-side uniform properties for uniform index [1] - GL "
                       "error [0501] was reported\n"),
              std::string::npos)
        << out;
    // These words belong to the line about differing counts. Both sides reported two uniforms, so
    // the line must not appear although one of them could not be read.
    EXPECT_EQ(out.find("Potential problem"), std::string::npos) << out;
}

TEST_P(Gles2OnTarget, TargetNamesAndHostLogsReachTheLogEscaped) {
    // Tells whether the line at the given place is followed by a new record: the next line has to
    // begin with one of the six level names, or the output has to end there. A line break that
    // slipped through from foreign text would leave a line that starts with something else.
    auto nextIsRecord = [](const std::string& out, size_t at) {
        const size_t end = out.find('\n', at);
        if (end == std::string::npos)
            return false;
        if (end + 1 == out.size())
            return true;
        for (const char* level : {"FATAL ", "ERROR ", "WARN ", "INFO ", "DEBUG ", "TRACE "})
            if (out.compare(end + 1, strlen(level), level) == 0)
                return true;
        return false;
    };
    const uint32_t vs = targetShader(101, 0x8B31, kVertex), fs = targetShader(102, 0x8B30, kFragment);
    callWithResult("glCreateProgram", 200, {});
    call("glAttachShader", {u32(200), u32(vs)});
    call("glAttachShader", {u32(200), u32(fs)});
    call("glLinkProgram", {u32(200)});
    ASSERT_EQ(error(), 0u);
    const std::string name = "tint\n\x1b[31m";
    testing::internal::CaptureStdout();
    // The target's library says that the uniform is at 7 while the host's program has none of that
    // name. The line about it shows the line feed and the escape byte of the name as the texts \n
    // and \x1b.
    callWithResult("glGetUniformLocation", 7, {u32(200), u64(putText(name))}, nameBytes(name));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN [RECONCILER] The uniform[tint\\n\\x1b[31m] is valid on Target side with location[7]"),
              std::string::npos)
        << out;

    // Varyings of other types in the two stages: the host's link fails, with a line for each;
    // the target's library linked them.
    const uint32_t vs2 = targetShader(103, 0x8B31,
                                      "attribute vec2 pos;\nvarying vec3 a;\nvarying vec3 b;\n"
                                      "void main() { a = vec3(1.0); b = vec3(1.0); gl_Position = vec4(pos, 0.0, 1.0); }\n");
    const uint32_t fs2 = targetShader(104, 0x8B30,
                                      "precision mediump float;\nvarying vec2 a;\nvarying vec2 b;\n"
                                      "void main() { gl_FragColor = vec4(a, b); }\n");
    callWithResult("glCreateProgram", 201, {});
    call("glAttachShader", {u32(201), u32(vs2)});
    call("glAttachShader", {u32(201), u32(fs2)});
    testing::internal::CaptureStdout();
    call("glLinkProgram", {u32(201)});
    out = testing::internal::GetCapturedStdout();
    const size_t at = out.find("ERROR [RECONCILER] Host-side error is: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The line has to hold more than its fixed beginning, so the host's own words are in it and
    // are not pushed to a line of their own.
    EXPECT_GT(out.find('\n', at) - at, strlen("ERROR [RECONCILER] Host-side error is: ")) << out;
    EXPECT_TRUE(nextIsRecord(out, at)) << out;
}

// A query's result is the host's, written over the target's own also while the target runs its calls.
TEST_P(Gles2OnTarget, AQueryResultIsTheHostsAlsoWhileTheTargetRunsItsCalls) {
    const uint32_t q = 9;
    call("glGenQueriesEXT", {i32(1), u64(put(le(&q, 4)))}, le(&q, 4));
    ASSERT_EQ(error(), 0u);
    // The query begins and ends with no draw between, so the host's answer is 0. The four bytes of
    // the result become zero and the next four keep their fill.
    call("glBeginQueryEXT", {u32(GL_ANY_SAMPLES_PASSED_EXT), u32(q)});
    call("glEndQueryEXT", {u32(GL_ANY_SAMPLES_PASSED_EXT)});
    const uint64_t out = put(Bytes(8, 0xEE));
    call("glGetQueryObjectuivEXT", {u32(q), u32(GL_QUERY_RESULT_EXT), u64(out)});
    EXPECT_EQ(memory_.get(out, 8), Bytes({0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE})) << "nothing drawn: no sample passed";
    EXPECT_EQ(error(), 0u);
}

TEST_P(Gles2OnTarget, TheCompressedFormatsAreThoseBothSidesHave) {
    GLint n = 0;
    std::vector<GLint> host;
    // The host's list is read directly on the worker to work out what the test may expect. The
    // error read at the end drops whatever an older host has raised for these questions.
    onWorker([&] {
        target_.gl->glGetIntegerv(0x86A2, &n);
        host.resize(size_t(std::max(n, 0)));
        target_.gl->glGetIntegerv(0x86A3, host.data());
        target_.gl->glGetError();
    });
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    auto kept = [&] {
        auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
        // A record that cannot be had gives a list with the single entry 9, which matches none of
        // the expected lists. The check then fails with a value that can be recognised.
        std::vector<uint32_t> formats = d ? d->target_constants.compressed_formats : std::vector<uint32_t>{9};
        unlock(d);
        return formats;
    };
    const bool both = std::find(host.begin(), host.end(), 0x9274) != host.end();
    EXPECT_EQ(kept(), both ? std::vector<uint32_t>{0x9274} : std::vector<uint32_t>{});
    if (host.empty())
        return; // without a host list the target's is never asked for

    // More contexts made current on this thread, each asking again.
    auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
        "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
    auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
        "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
    // Makes a further context under a new number current on the thread and returns what was
    // printed. A new number is needed for each trial, because the formats are fetched when a
    // context is first made current. All of them share the one host context of target_.
    auto madeCurrent = [&](uint64_t context) {
        testing::internal::CaptureStdout();
        onWorker([&] {
            add(kPid, target_.display, target_.context, target_.config, context, 0, 2, 0, GetParam() ? 2 : 3,
                GetParam() ? 0 : 1);
            bind(kPid, context, kTid, target_.surface, target_.surface, 0);
        });
        return testing::internal::GetCapturedStdout();
    };
    targetFormats_ = {0x9274, uint32_t(host[0])};
    madeCurrent(2);
    std::vector<uint32_t> want = {0x9274, uint32_t(host[0])};
    // The host's first format may be the very one the target names anyway. Sorting and removing
    // doubles gives the right list in both cases; if the host lacks 0x9274, its first format is
    // all that is left.
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    if (!both)
        want = {uint32_t(host[0])};
    EXPECT_EQ(kept(), want) << "sorted";
    formatsError_ = 0x502;
    std::string log = madeCurrent(3);
    formatsError_ = 0;
    EXPECT_NE(log.find("ERROR [RECONCILER] glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS) failed on target with error "
                       "[1282]. Supported texture compression formats set to none.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(kept(), std::vector<uint32_t>{});
    // Two formats need a list of 8 bytes, and the harness refuses blocks of that size. The count
    // before it is asked into a block of another size and still works.
    refuseBlocksOf_ = 8;
    log = madeCurrent(4);
    refuseBlocksOf_ = 0;
    EXPECT_NE(log.find("ERROR [RECONCILER] Not enough memory on target side. Supported texture compression formats "
                       "set to none.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(kept(), std::vector<uint32_t>{});
}

// A limit the target answers with a GL error stays zero, told, rather than taking what the
// previous limit left in the shared block; the others keep the target's values.
TEST_P(Gles2OnTarget, ALimitTheTargetFailsToTellIsNotTheOneBeforeIt) {
    auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
        "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
    auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
        "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    const GLint box[4] = {1, 2, 3, 4};
    // The scissor box gets four values that are easy to recognise. It is asked for just before the
    // viewport and into the same block, so a failed viewport that took the old content would show
    // 1, 2, 3, 4.
    hostLimits_[GL_SCISSOR_BOX] = le(box, 16);
    const struct {
        GLenum failing;
        const char* name;
        uint64_t context;
    } cases[] = {{GL_VIEWPORT, "GL_VIEWPORT", 2}, {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit that is to fail gets its error for the time the new context is made current.
        // After that the list is emptied, so that later queries are answered again.
        limitErrors_ = {{c.failing, 0x500}};
        testing::internal::CaptureStdout();
        onWorker([&] {
            add(kPid, target_.display, target_.context, target_.config, c.context, 0, 2, 0, GetParam() ? 2 : 3,
                GetParam() ? 0 : 1);
            bind(kPid, c.context, kTid, target_.surface, target_.surface, 0);
        });
        const std::string out = testing::internal::GetCapturedStdout();
        limitErrors_.clear();
        EXPECT_NE(out.find(std::string("ERROR [RECONCILER] Failed to retrieve ") + c.name + " pname value on target side\n"),
                  std::string::npos)
            << out;
        auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::vector<GLint>(d->scissor, d->scissor + 4), std::vector<GLint>(box, box + 4));
        // For the failed viewport the unit count has to be there, and the other way round for the
        // failed unit count. In this way each row shows both that its own limit stays zero and
        // that the failure does not spread.
        if (c.failing == GL_VIEWPORT) {
            EXPECT_EQ(std::vector<GLint>(d->viewport, d->viewport + 4), std::vector<GLint>(4, 0));
            EXPECT_NE(d->target_constants.max_combined_texture_image_units, 0u);
        } else {
            EXPECT_NE(std::vector<GLint>(d->viewport, d->viewport + 4), std::vector<GLint>(4, 0));
            EXPECT_EQ(d->target_constants.max_combined_texture_image_units, 0u);
        }
        EXPECT_NE(d->target_constants.max_vertex_attribs, 0u);
        unlock(d);
    }
}

// A target that tells fewer than 8 texture units is told of, not stopped on: its context has
// bindings for the units it told.
TEST_P(Gles2OnTarget, FewerThanEightTextureUnitsAreToldAndKept) {
    auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
        "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
    auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
        "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    const GLint four = 4;
    // The fixture's answer is kept and put back after the context has been made, since the table
    // also answers later questions.
    const Bytes told = hostLimits_[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS];
    hostLimits_[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = le(&four, 4);
    testing::internal::CaptureStdout();
    onWorker([&] {
        add(kPid, target_.display, target_.context, target_.config, 2, 0, 2, 0, GetParam() ? 2 : 3,
            GetParam() ? 0 : 1);
        bind(kPid, 2, kTid, target_.surface, target_.surface, 0);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    hostLimits_[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = told;
    EXPECT_NE(out.find("ERROR [RECONCILER] Assertion data_ptr->target_constants.max_combined_texture_image_units >= 8 "
                       "fails with [4] texture image units; going on with them.\n"),
              std::string::npos)
        << out;
    auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->target_constants.max_combined_texture_image_units, 4u);
    // The record has one entry per texture unit, from GL_TEXTURE0 up. Four entries with
    // GL_TEXTURE0 + 3 among them mean that the units 0 to 3 are there and no others.
    EXPECT_EQ(d->texture_bindings.size(), 4u);
    EXPECT_EQ(d->texture_bindings.count(GL_TEXTURE0 + 3), 1u);
    unlock(d);
}

// A target that cannot hold the block its limits are asked into leaves them at zero, each told;
// the host's own are not taken for the target's.
TEST_P(Gles2OnTarget, LimitsTheTargetCannotTellStayZero) {
    auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
        "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
    auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
        "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    // The limits are asked into a block of 16 bytes, enough for the four integers of a box.
    // Refusing blocks of that size stops all of these questions at once, and each limit still gets
    // its own line.
    refuseBlocksOf_ = 16;
    testing::internal::CaptureStdout();
    onWorker([&] {
        add(kPid, target_.display, target_.context, target_.config, 2, 0, 2, 0, GetParam() ? 2 : 3,
            GetParam() ? 0 : 1);
        bind(kPid, 2, kTid, target_.surface, target_.surface, 0);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    refuseBlocksOf_ = 0;
    for (const char* name : {"GL_SCISSOR_BOX", "GL_VIEWPORT", "GL_NUM_COMPRESSED_TEXTURE_FORMATS",
                             "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", "GL_MAX_VERTEX_ATTRIBS"})
        EXPECT_NE(out.find(std::string("ERROR [RECONCILER] Failed to retrieve ") + name + " pname value on target side\n"),
                  std::string::npos)
            << out;
    auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::vector<GLint>(d->viewport, d->viewport + 4), std::vector<GLint>(4, 0));
    EXPECT_EQ(std::vector<GLint>(d->scissor, d->scissor + 4), std::vector<GLint>(4, 0));
    EXPECT_EQ(d->target_constants.max_combined_texture_image_units, 0u);
    EXPECT_EQ(d->target_constants.max_vertex_attribs, 0u);
    EXPECT_TRUE(d->target_constants.compressed_formats.empty());
    unlock(d);
}

TEST_P(Gles2OnTarget, LimitsAreReconciledWithTheTargetsOwnAnswers) {
    GLint attribs = 0, alignment = 0;
    GLfloat widths[2] = {};
    onWorker([&] {
        target_.gl->glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attribs);
        target_.gl->glGetIntegerv(0x8A34, &alignment);
        target_.gl->glGetFloatv(0x846E, widths);
        target_.gl->glGetError();
    });
    const uint64_t out = put(Bytes(16, 0xEE));
    // The target's own answer comes behind the arguments, and the output block is filled before
    // the call. A block that still holds the fill means that the reconciler let the target's value
    // stand, since it writes just when it overrides.
    auto asked = [&](const char* name, uint32_t pname, const Bytes& target) {
        memory_.put(out, Bytes(16, 0xEE));
        testing::internal::CaptureStdout();
        call(name, {u32(pname), u64(out)}, target);
        return testing::internal::GetCapturedStdout();
    };
    // A limit 16 above the host's has to be cut down to the host's, while a limit of 1 is below it
    // and stays. The lower of the two is the one both sides can keep.
    const int32_t more = attribs + 16, fewer = 1;
    std::string log = asked("glGetIntegerv", GL_MAX_VERTEX_ATTRIBS, le(&more, 4));
    EXPECT_EQ(int32_t(read32(out)), attribs) << "the host's lower limit replaces the target's";
    EXPECT_NE(log.find("The value for GL_MAX_VERTEX_ATTRIBS is lower on the host"), std::string::npos) << log;
    asked("glGetIntegerv", GL_MAX_VERTEX_ATTRIBS, le(&fewer, 4));
    EXPECT_EQ(read32(out), 0xEEEEEEEEu) << "the target's own answer stands";
    // The wide range ends above twice the host's largest width, so the host's has to replace it.
    // The narrow one, 1 to 1, lies within the host's and is left alone.
    const float wide[2] = {1.0f, widths[1] * 2 + 1}, narrow[2] = {1.0f, 1.0f};
    log = asked("glGetFloatv", 0x846E, le(wide, 8));
    EXPECT_EQ(memory_.get(out, 8), le(widths, 8));
    // The target's values print as its call's element type has them.
    char line[300];
    snprintf(line, sizeof line,
             "WARN [RECONCILER] GL_ALIASED_LINE_WIDTH_RANGE: target side returns value [ [%f], [%f] ], host side "
             "returns value [ [%f], [%f] ]. Host side value will override target side value.\n",
             double(wide[0]), double(wide[1]), double(widths[0]), double(widths[1]));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Asked as integers, the target's values print as whole numbers while the host's still print
    // as floats. Both forms are in the line that is expected next.
    const int32_t wideInt[2] = {1, int32_t(widths[1]) * 2 + 1};
    log = asked("glGetIntegerv", 0x846E, le(wideInt, 8));
    snprintf(line, sizeof line,
             "WARN [RECONCILER] GL_ALIASED_LINE_WIDTH_RANGE: target side returns value [ [1], [%d] ], host side "
             "returns value [ [%f], [%f] ]. Host side value will override target side value.\n",
             wideInt[1], double(widths[0]), double(widths[1]));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    asked("glGetFloatv", 0x846E, le(narrow, 8));
    EXPECT_EQ(read32(out), 0xEEEEEEEEu);
    if (GetParam())
        return; // an ES 2 host has no uniform buffers
    ASSERT_GT(alignment, 0);
    // A multiple of the host's alignment already serves both sides and stays. Otherwise the least
    // common multiple is taken: at a host alignment of 256 a target's 3 gives 768, as no smaller
    // number is a multiple of both. A target's 0 gives the host's own value.
    struct Case {
        int32_t target, want;
        bool warns;
    } cases[] = {{alignment * 4, alignment * 4, false},
                 {3, alignment % 3 ? alignment * 3 : alignment, true},
                 {-3, alignment * 3, true}, // no divisor of a negative value: their product
                 {0, alignment, true}};
    for (const Case& c : cases) {
        log = asked("glGetIntegerv", 0x8A34, le(&c.target, 4));
        EXPECT_EQ(int32_t(read32(out)), c.want) << c.target;
        EXPECT_EQ(log.find("least common multiple") != std::string::npos, c.warns) << log;
    }
    // A float query prints the target's value as a float.
    const float three = 3.0f;
    log = asked("glGetFloatv", 0x8A34, le(&three, 4));
    snprintf(line, sizeof line,
             "WARN [RECONCILER] GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT: target side returns value [3.000000], host side "
             "returns value [%d]. Target side value will be overrided by their least common multiple [%d].\n",
             alignment, cases[1].want);
    // If the host's alignment were itself a multiple of 3 the row would expect that alignment, and
    // the text still has to name it. The line is looked for just where the table says that one is
    // printed.
    if (cases[1].warns) {
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_EQ(error(), 0u);
}

// The glGet routines shared with the GLES 3.x forms: each model value type to each element type,
// and the divisor the alignments are reconciled with.
TEST(Gles2Get, ModelValuesConvertToEachElementTypeAndAlignmentsTakeEuclidsDivisor) {
    enum class From { Uint, Int, Float, Int64 };
    // The value is held as raw bits and the enum says how to read them, so one table can carry the
    // four model types. A float is put in through its bit pattern and taken out the same way.
    struct Case {
        const char* what;
        From from;
        uint64_t bits; // the value's bits (a float's in the low half)
        int kind;
        Bytes want;
    };
    auto f32 = [](float v) {
        uint32_t b;
        memcpy(&b, &v, 4);
        return uint64_t(b);
    };
    // Some rows fix the way a conversion goes. A float becomes a boolean by way of its whole part,
    // so 0.5 gives 0 and 1.5 gives 1. A 64-bit value becomes one by its low 32 bits, so
    // 0x100000000 gives 0. An unsigned value widens with zeros, a signed one with its sign.
    const Case cases[] = {
        {"uint to boolean", From::Uint, 7, GET_BOOLEANV, Bytes({1})},
        {"uint 0 to boolean", From::Uint, 0, GET_BOOLEANI_V, Bytes({0})},
        {"uint to float", From::Uint, 3, GET_FLOATV, le(std::vector<float>{3.0f}.data(), 4)},
        {"uint to int, same bits", From::Uint, 0xFFFFFFFF, GET_INTEGERV, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"uint to int64, zero-extended", From::Uint, 0xFFFFFFFF, GET_INTEGER64V,
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
        {"int to boolean", From::Int, uint32_t(-2), GET_BOOLEANV, Bytes({1})},
        {"int to float", From::Int, uint32_t(-2), GET_FLOATV, le(std::vector<float>{-2.0f}.data(), 4)},
        {"int to int", From::Int, uint32_t(-2), GET_INTEGERI_V, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"int to int64, sign-extended", From::Int, uint32_t(-2), GET_INTEGER64I_V,
         Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"float below 1 to boolean", From::Float, f32(0.5f), GET_BOOLEANV, Bytes({0})},
        {"float to boolean", From::Float, f32(1.5f), GET_BOOLEANV, Bytes({1})},
        {"float to float", From::Float, f32(2.75f), GET_FLOATV, le(std::vector<float>{2.75f}.data(), 4)},
        {"float truncated toward zero", From::Float, f32(-2.75f), GET_INTEGERV, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"float to int64 truncated", From::Float, f32(7.9f), GET_INTEGER64V, Bytes({7, 0, 0, 0, 0, 0, 0, 0})},
        {"int64 with low half 0 to boolean", From::Int64, 0x100000000ull, GET_BOOLEANV, Bytes({0})},
        {"int64 to float", From::Int64, 192, GET_FLOATV, le(std::vector<float>{192.0f}.data(), 4)},
        {"int64 to int, low half", From::Int64, 0x100000005ull, GET_INTEGERV, Bytes({5, 0, 0, 0})},
        {"int64 to int64", From::Int64, 0x100000005ull, GET_INTEGER64V, Bytes({5, 0, 0, 0, 1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight bytes are the widest element. The fill shows how many of them the conversion
        // wrote, since the expected bytes are padded to eight with the same value.
        Bytes out(8, 0xEE);
        bool ok = false;
        switch (c.from) {
        case From::Uint: ok = gles20_shared_get_convert_from_uint(c.kind, uint32_t(c.bits), out.data()); break;
        case From::Int: ok = gles20_shared_get_convert_from_int(c.kind, int32_t(uint32_t(c.bits)), out.data()); break;
        case From::Float: {
            float v;
            const uint32_t b = uint32_t(c.bits);
            memcpy(&v, &b, 4);
            ok = gles20_shared_get_convert_from_float(c.kind, v, out.data());
            break;
        }
        case From::Int64: ok = gles20_shared_get_convert_from_int64(c.kind, int64_t(c.bits), out.data()); break;
        }
        EXPECT_TRUE(ok);
        Bytes want = c.want;
        want.resize(8, 0xEE);
        EXPECT_EQ(out, want) << "only the element's own bytes are written";
    }
    Bytes untouched(8, 0xEE);
    // For a kind outside the table the routine returns false and writes nothing, which the check
    // of the untouched bytes confirms for both calls.
    EXPECT_FALSE(gles20_shared_get_convert_from_uint(7, 1, untouched.data())) << "no kind 7";
    EXPECT_FALSE(gles20_shared_get_convert_from_float(-1, 1.0f, untouched.data()));
    EXPECT_EQ(untouched, Bytes(8, 0xEE));

    // Euclid's steps for 96 and 64: 96 % 64 is 32, 64 % 32 is 0, so the divisor is 32, and the
    // order of the two does not matter. With 0 as the second value the first is returned. A
    // negative value on either side gives -1.
    struct Gcd {
        int64_t a, b, want;
    } gcds[] = {{96, 64, 32}, {64, 96, 32}, {256, 64, 64}, {7, 3, 1}, {5, 0, 5}, {-4, 8, -1}, {8, -4, -1}};
    for (const Gcd& g : gcds)
        EXPECT_EQ(gles20_shared_get_gcd(g.a, g.b), g.want) << g.a << ", " << g.b;
}

// ---- textures, framebuffers, EGL images and EGL syncs ----

const char* kTexVertex = "attribute vec2 pos;\nvarying vec2 uv;\n"
                         "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
// The picture is the texture alone, with no colour of its own mixed in. The vertex shader takes
// positions from -1 to 1 to texture coordinates from 0 to 1, so a quad over the whole surface
// shows the whole texture once.
const char* kTexFragment = "precision mediump float;\nvarying vec2 uv;\nuniform sampler2D tex;\n"
                           "void main() { gl_FragColor = texture2D(tex, uv); }\n";
// The corners come in the order a triangle strip needs: lower left, lower right, upper left, upper
// right. As a strip they make two triangles that share the diagonal.
const float kQuad[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

// The trailing underscore keeps these apart from the macros of the GL and EGL headers, which would
// otherwise replace the names before the compiler saw them.
constexpr uint32_t GL_TEXTURE_2D_ = 0x0DE1, GL_TEXTURE_MIN_FILTER_ = 0x2801, GL_TEXTURE_MAG_FILTER_ = 0x2800;
constexpr uint32_t GL_NEAREST_ = 0x2600, GL_FRAMEBUFFER_ = 0x8D40, GL_RENDERBUFFER_ = 0x8D41;
constexpr uint32_t GL_COLOR_ATTACHMENT0_ = 0x8CE0, GL_COLOR_ATTACHMENT1_ = 0x8CE1;
constexpr uint32_t EGL_SUCCESS_ = 0x3000, EGL_BAD_ATTRIBUTE_ = 0x3004, EGL_BAD_PARAMETER_ = 0x300C;
constexpr uint32_t EGL_BAD_MATCH_ = 0x3009;

class Gles2Textures : public Gles2 {
protected:
    // The textured quad's program through the handlers (and on the oracle), current on both.
    void texturedProgram() {
        const uint32_t vs = shader(0x8B31, kTexVertex), fs = shader(0x8B30, kTexFragment);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        const uint64_t pos = putText("pos");
        // The location has to be bound before the link to take effect. With pos at 0 on both
        // sides, the two draw helpers can use attribute 0 without asking.
        call("glBindAttribLocation", {u32(p), u32(0), u64(pos)}, nameBytes("pos"));
        call("glLinkProgram", {u32(p)});
        call("glUseProgram", {u32(p)});
        call("glEnableVertexAttribArray", {u32(0)});
        hostwire_gles_imports* g = oracle_.gl;
        auto make = [&](GLenum type, const char* text) {
            GLuint s = g->glCreateShader(type);
            g->glShaderSource(s, 1, &text, nullptr);
            g->glCompileShader(s);
            return s;
        };
        GLuint op = g->glCreateProgram();
        g->glAttachShader(op, make(0x8B31, kTexVertex));
        g->glAttachShader(op, make(0x8B30, kTexFragment));
        g->glBindAttribLocation(op, 0, "pos");
        g->glLinkProgram(op);
        g->glUseProgram(op);
        g->glEnableVertexAttribArray(0);
        // The corner array is put into target memory once, and its address kept. drawQuad uses it,
        // so texturedProgram has to have run before any quad is drawn.
        quad_ = put(le(kQuad, sizeof kQuad));
    }
    // Generates n names with the given call and returns the first one. The others can be read from
    // target memory but are not handed out, so callers that need more than one name call it
    // repeatedly.
    uint32_t gen(const char* call_, int n = 1) {
        const uint64_t at = put(Bytes(4 * n, 0));
        call(call_, {i32(n), u64(at)}, Bytes(4 * n, 0));
        return read32(at);
    }
    // A texture with its base level alone is incomplete under the default minification filter,
    // which wants mipmaps, and would be sampled as black. Nearest filtering also keeps each texel
    // a flat colour, which the counting of distinct pixels needs.
    void nearest(uint32_t target = GL_TEXTURE_2D_) {
        call("glTexParameteri", {u32(target), u32(GL_TEXTURE_MIN_FILTER_), i32(GL_NEAREST_)});
        call("glTexParameteri", {u32(target), u32(GL_TEXTURE_MAG_FILTER_), i32(GL_NEAREST_)});
    }
    void oracleNearest() {
        oracle_.gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        oracle_.gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // The attribute pointer is set before each draw, so a test may bind or change other arrays in
    // between. It relies on no array buffer being bound, as the quad's address is a client-side
    // one.
    void drawQuad() {
        call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(quad_)});
        call("glDrawArrays", {u32(GL_TRIANGLE_STRIP), i32(0), i32(4)});
    }
    void oracleQuad() {
        oracle_.gl->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, kQuad);
        oracle_.gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    uint32_t eglError() {
        uint32_t e = 0;
        // The EGL error is taken from the library's record of this thread and not asked by a
        // message, so no handler runs between the call under test and the check.
        auto get = fn<bool (*)(int, uint64_t, uint32_t*)>("_Z39reconciler_object_manager_get_egl_errorimPj");
        onWorker([&] { get(kPid, kTid, &e); });
        return e;
    }
    // An answer of another length gives a failed check and the value 0, which callers then meet as
    // no handle.
    uint64_t result64() {
        uint64_t v = 0;
        EXPECT_EQ(returned_.size(), 8u);
        if (returned_.size() == 8)
            memcpy(&v, returned_.data(), 8);
        return v;
    }
    // The target's display through the handlers: the host's default display.
    uint64_t display() {
        call("eglGetDisplay", {u64(0)});
        const uint64_t d = result64();
        // The two version numbers go into one block of eight bytes, the minor one four bytes after
        // the major. They are not looked at; the display just has to be initialised before images
        // or syncs are made on it.
        const uint64_t versions = put(Bytes(8, 0));
        call("eglInitialize", {u64(d), u64(versions), u64(versions + 4)});
        return d;
    }
    uint64_t quad_ = 0;
};

// The number of different RGBA values in a read-back: a textured quad shows every texel.
size_t distinctPixels(const Bytes& b) {
    // The pixels are taken as 32-bit numbers, sorted, and equal neighbours dropped. What is left
    // is the number of different colours, so a picture with one texel missing or doubled gives
    // another count.
    std::vector<uint32_t> v(b.size() / 4);
    memcpy(v.data(), b.data(), v.size() * 4);
    std::sort(v.begin(), v.end());
    return size_t(std::unique(v.begin(), v.end()) - v.begin());
}

// Pixels of a 5 x 3 texture, one distinct colour each, laid out under an unpack state with the
// bytes GL skips filled with a colour that must not show.
Bytes unpackLayout(int bpp, int width, int height, int alignment, int rowLength, int skipPixels, int skipRows) {
    // A row is rounded up to the alignment: five RGB pixels are 15 bytes and take 16 at an
    // alignment of 4. With a row length of 7 RGBA pixels the row is 28 bytes and takes 32 at an
    // alignment of 8.
    const int row = (rowLength ? rowLength : width) * bpp;
    const int stride = (row + alignment - 1) / alignment * alignment;
    Bytes out(size_t(stride * (height + skipRows)), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bpp; ++c)
                out[size_t((y + skipRows) * stride + (x + skipPixels) * bpp + c)] =
                    uint8_t(40 * x + 70 * y + 90 * c + 17);
    return out;
}

TEST_P(Gles2Textures, UploadsFromTargetMemoryFollowTheUnpackState) {
    texturedProgram();
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    nearest();
    GLuint ot;
    oracle_.gl->glGenTextures(1, &ot);
    oracle_.gl->glBindTexture(GL_TEXTURE_2D, ot);
    oracleNearest();
    struct Case {
        uint32_t format;
        int bpp, alignment, rowLength, skipPixels, skipRows;
        bool es3; // row length and skips are ES 3 state
    } cases[] = {
        {GL_RGBA, 4, 4, 0, 0, 0, false}, {GL_RGB, 3, 4, 0, 0, 0, false}, {GL_RGB, 3, 1, 0, 0, 0, false},
        {GL_RGB, 3, 8, 0, 0, 0, false},  {GL_RGBA, 4, 8, 7, 1, 2, true},  {GL_RGB, 3, 2, 6, 1, 1, true},
    };
    for (const Case& k : cases) {
        // An ES 2.0 context has no unpack row length or skips, so the last two rows of the table
        // are left to the ES 3.1 host.
        if (k.es3 && GetParam())
            continue;
        SCOPED_TRACE(testing::Message() << "format " << k.format << " alignment " << k.alignment << " row length "
                                        << k.rowLength << " skips " << k.skipPixels << "," << k.skipRows);
        const Bytes layout = unpackLayout(k.bpp, 5, 3, k.alignment, k.rowLength, k.skipPixels, k.skipRows);
        const uint64_t at = put(layout);
        const int32_t store[][2] = {{GL_UNPACK_ALIGNMENT, k.alignment},
                                    {0x0CF2, k.rowLength},
                                    {0x0CF4, k.skipPixels},
                                    {0x0CF3, k.skipRows}};
        for (const auto& s : store) {
            if (s[0] != GL_UNPACK_ALIGNMENT && GetParam())
                continue;
            call("glPixelStorei", {u32(s[0]), i32(s[1])});
            // The oracle gets the same unpack state and later the same block with its gaps, so GL
            // itself decides which bytes count. The picture of the handlers has to agree with it.
            oracle_.gl->glPixelStorei(s[0], s[1]);
        }
        reads_.clear();
        call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(k.format), i32(5), i32(3), i32(0), u32(k.format),
                              u32(GL_UNSIGNED_BYTE), u64(at)});
        ASSERT_EQ(error(), 0u);
        // One read, from the first byte GL takes to the last.
        const int row = (k.rowLength ? k.rowLength : 5) * k.bpp;
        const int stride = (row + k.alignment - 1) / k.alignment * k.alignment;
        const uint64_t from = uint64_t(k.skipRows * stride + k.skipPixels * k.bpp);
        ASSERT_EQ(reads_.size(), 1u);
        EXPECT_EQ(reads_[0].first, at + from);
        // For the RGBA row with length 7 and skips 1 and 2 the stride is 32. The read starts at 2
        // * 32 + 4 = 68 and ends after the third row's fifth pixel at 4 * 32 + 24 = 152, so it is
        // 84 bytes long.
        EXPECT_EQ(reads_[0].second, uint32_t((k.skipRows + 2) * stride + (k.skipPixels + 5) * k.bpp - from));
        oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, k.format, 5, 3, 0, k.format, GL_UNSIGNED_BYTE, layout.data());
        drawQuad();
        oracleQuad();
        const Bytes shown = readBack();
        EXPECT_EQ(shown, oracleRead());
        // Fifteen texels with fifteen colours: fewer would mean a texel left out, and more that
        // bytes from the gaps had come in.
        EXPECT_EQ(distinctPixels(shown), 15u);
    }
    // A sub-image with no pixels and no unpack buffer reads nothing; a negative compressed size is refused.
    reads_.clear();
    call("glTexSubImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(1), i32(1), u32(GL_RGBA),
                             u32(GL_UNSIGNED_BYTE), u64(0)});
    EXPECT_TRUE(reads_.empty());
    // The error is dropped without a check. What matters for this call is the read that did not
    // happen, and what the host says to a null pointer is its own affair.
    error();
    call("glCompressedTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), u32(0x8D64), i32(4), i32(4), i32(0), i32(-1),
                                    u64(0)});
    EXPECT_EQ(error(), GL_INVALID_VALUE_);
    call("glCompressedTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), u32(0x8D64), i32(4), i32(4), i32(0), i32(8),
                                    u64(0)});
    EXPECT_TRUE(reads_.empty()) << "nothing is read from address 0";
    error();
    // Names: a name never generated is made at its first bind; glIsTexture follows the bind.
    const uint32_t fresh = gen("glGenTextures");
    call("glIsTexture", {u32(fresh)});
    ASSERT_EQ(returned_.size(), 1u);
    EXPECT_EQ(returned_[0], 0);
    // Generating a name does not make it a texture, and the first bind does. The name 4242 below
    // goes further: nobody generated it, and binding it still makes a texture.
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(fresh)});
    call("glIsTexture", {u32(fresh)});
    EXPECT_EQ(returned_[0], 1);
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(4242)});
    EXPECT_EQ(error(), 0u);
    call("glIsTexture", {u32(4242)});
    EXPECT_EQ(returned_[0], 1);
    const uint64_t value = put(Bytes(4, 0));
    call("glGetTexParameteriv", {u32(GL_TEXTURE_2D_), u32(GL_TEXTURE_MIN_FILTER_), u64(value)}, Bytes(4, 0));
    EXPECT_EQ(read32(value), 0x2702u) << "a fresh texture's default minification filter";
    call("glBindTexture", {u32(0x8D65), u32(fresh)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_) << "external textures need the extension on both sides";
}

// Compressed data larger than a transfer may be is never read: each of the four handlers prints
// its out-of-memory line (ERROR only in glCompressedTexSubImage3DOES) and makes no host call; the
// two-dimensional ones report no error.
TEST_P(Gles2Textures, CompressedDataBeyondTheTransferLimitGivesTheOutOfMemoryLine) {
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    // 300 MiB, the 314572800 bytes named in the line below. Only 16 bytes are there at the
    // address, and that does no harm because no read is made.
    const int32_t size = 300 << 20;
    const uint64_t data = put(Bytes(16, 0));
    struct Case {
        const char* call;
        std::vector<Arg> args;
        const char* level;
        uint32_t error;
    } cases[] = {
        {"glCompressedTexImage2D",
         {u32(GL_TEXTURE_2D_), i32(0), u32(0x8D64), i32(4), i32(4), i32(0), i32(size), u64(data)}, "FATAL", 0},
        {"glCompressedTexImage3DOES",
         {u32(0x806F), i32(0), u32(0x8D64), i32(4), i32(4), i32(1), i32(0), i32(size), u64(data)}, "FATAL",
         0x0505},
        {"glCompressedTexSubImage2D",
         {u32(GL_TEXTURE_2D_), i32(0), i32(0), i32(0), i32(4), i32(4), u32(0x8D64), i32(size), u64(data)}, "FATAL",
         0},
        {"glCompressedTexSubImage3DOES",
         {u32(0x806F), i32(0), i32(0), i32(0), i32(0), i32(4), i32(4), i32(1), u32(0x8D64), i32(size), u64(data)},
         "ERROR", 0x0505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        reads_.clear();
        // The arguments are packed from a vector here, because the rows of the table differ in
        // their number and width.
        Bytes p;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, p)), int(p.size() + 20));
        pump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string(c.level) +
                           " [RECONCILER] Out of memory (314572800 bytes needed) while trying to allocate space for "
                           "host-side data storage. Host-side will NOT execute the call\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(reads_.empty());
        EXPECT_EQ(error(), c.error);
    }
}

// Every texture handler prints its DEBUG line, with its name and arguments, before it runs.
TEST_P(Gles2Textures, EveryTextureHandlerPrintsItsDebugLine) {
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    const uint64_t at = put(Bytes(64, 0));
    // Short names for three values that nearly all rows use, to keep the table legible.
    const uint32_t T = GL_TEXTURE_2D_, RGBA = GL_RGBA, UB = GL_UNSIGNED_BYTE;
    // In the expected text % stands for a part that changes from run to run, such as the thread id
    // or an address. Whether the call itself succeeds is of no interest: the line is printed
    // before the handler acts.
    struct Case {
        const char* call;
        std::vector<Arg> args;
        std::string line;
    } cases[] = {
        {"glBindTexture", {u32(T), u32(tex)}, "gles20_glBindTexture(target_process_id=[77] target_thread_id=[%] "
                                              "target=[3553] target_texture=[1])"},
        {"glTexImage2D", {u32(T), i32(0), i32(RGBA), i32(1), i32(1), i32(0), u32(RGBA), u32(UB), u64(0)},
         "gles20_glTexImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] "
         "internalformat=[6408] width=[1] height=[1] border=[0] format=[6408] type=[5121] target_pixels=[               0])"},
        {"glTexSubImage2D", {u32(T), i32(0), i32(0), i32(0), i32(1), i32(1), u32(RGBA), u32(UB), u64(0)},
         "gles20_glTexSubImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] xoffset=[0] "
         "yoffset=[0] width=[1] height=[1] format=[6408] type=[5121] target_pixels=[               0])"},
        {"glTexImage3DOES",
         {u32(0x806F), i32(0), i32(RGBA), i32(1), i32(1), i32(1), i32(0), u32(RGBA), u32(UB), u64(0)},
         "gles20_glTexImage3DOES(target_process_id=[77] target_thread_id=[%] target=[32879] level=[0] "
         "internalformat=[6408] width=[1] height=[1] depth=[1] border=[0] format=[6408] type=[5121] "
         "target_pixels=[               0])"},
        {"glTexSubImage3DOES",
         {u32(0x806F), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1), i32(1), u32(RGBA), u32(UB), u64(0)},
         "gles20_glTexSubImage3DOES(target_process_id=[77] target_thread_id=[%] target=[32879] level=[0] "
         "xoffset=[0] yoffset=[0] zoffset=[0] width=[1] height=[1] depth=[1] format=[6408] type=[5121] "
         "target_pixels=[               0])"},
        {"glCompressedTexImage2D", {u32(T), i32(0), u32(0x8D64), i32(4), i32(4), i32(0), i32(8), u64(at)},
         "gles20_glCompressedTexImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] "
         "internalformat=[36196] width=[4] height=[4] border=[0] imageSize=[8] target_data=[%])"},
        {"glCompressedTexImage3DOES",
         {u32(0x806F), i32(0), u32(0x8D64), i32(4), i32(4), i32(1), i32(0), i32(8), u64(at)},
         "gles20_glCompressedTexImage3DOES(target_process_id=[77] target_thread_id=[%] target=[32879] level=[0] "
         "internalformat=[36196] width=[4] height=[4] depth=[1] border=[0] imageSize=[8] target_data=[%])"},
        {"glCompressedTexSubImage2D",
         {u32(T), i32(0), i32(0), i32(0), i32(4), i32(4), u32(0x8D64), i32(8), u64(at)},
         "gles20_glCompressedTexSubImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] "
         "xoffset=[0] yoffset=[0] width=[4] height=[4] format=[36196] imageSize=[8] target_data=[%])"},
        {"glCompressedTexSubImage3DOES",
         {u32(0x806F), i32(0), i32(0), i32(0), i32(0), i32(4), i32(4), i32(1), u32(0x8D64), i32(8), u64(at)},
         "gles20_glCompressedTexSubImage3DOES(target_process_id=[77] target_thread_id=[%] target=[32879] "
         "level=[0] xoffset=[0] yoffset=[0] zoffset=[0] width=[4] height=[4] depth=[1] format=[36196] "
         "imageSize=[8] target_data=[%])"},
        {"glCopyTexImage2D", {u32(T), i32(0), u32(RGBA), i32(0), i32(0), i32(2), i32(2), i32(0)},
         "gles20_glCopyTexImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] "
         "internalformat=[6408] x=[0] y=[0] width=[2] height=[2] border=[0])"},
        {"glCopyTexSubImage2D", {u32(T), i32(0), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1)},
         "gles20_glCopyTexSubImage2D(target_process_id=[77] target_thread_id=[%] target=[3553] level=[0] "
         "xoffset=[0] yoffset=[0] x=[0] y=[0] width=[1] height=[1])"},
        {"glCopyTexSubImage3DOES", {u32(0x806F), i32(0), i32(0), i32(0), i32(0), i32(0), i32(0), i32(1), i32(1)},
         "gles20_glCopyTexSubImage3DOES(target_process_id=[77] target_thread_id=[%] target=[32879] level=[0] "
         "xoffset=[0] yoffset=[0] zoffset=[0] x=[0] y=[0] width=[1] height=[1])"},
        {"glGenerateMipmap", {u32(T)}, "gles20_glGenerateMipmap(target_process_id=[77] target_thread_id=[%] "
                                       "target=[3553])"},
        {"glTexParameterf", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), f32(9728.0f)},
         "gles20_glTexParameterf(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "param=[9728.000000])"},
        {"glTexParameteri", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), i32(GL_NEAREST_)},
         "gles20_glTexParameteri(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "param=[9728])"},
        {"glTexParameterfv", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), u64(at)},
         "gles20_glTexParameterfv(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "target_params=[%])"},
        {"glTexParameteriv", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), u64(at)},
         "gles20_glTexParameteriv(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "target_params=[%])"},
        {"glGetTexParameterfv", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), u64(at)},
         "gles20_glGetTexParameterfv(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "target_params=[%])"},
        {"glGetTexParameteriv", {u32(T), u32(GL_TEXTURE_MIN_FILTER_), u64(at)},
         "gles20_glGetTexParameteriv(target_process_id=[77] target_thread_id=[%] target=[3553] pname=[10241] "
         "target_params=[%])"},
        {"glTexStorage1DEXT", {u32(T), i32(1), u32(0x8058), i32(4)},
         "gles20_glTexStorage1DEXT(target_process_id=[77] target_thread_id=[%] target=[3553] levels=[1] "
         "internalformat=[32856] width=[4])"},
        {"glTexStorage2DEXT", {u32(T), i32(1), u32(0x8058), i32(4), i32(4)},
         "gles20_glTexStorage2DEXT(target_process_id=[77] target_thread_id=[%] target=[3553] levels=[1] "
         "internalformat=[32856] width=[4] height=[4])"},
        {"glTexStorage3DEXT", {u32(0x806F), i32(1), u32(0x8058), i32(4), i32(4), i32(1)},
         "gles20_glTexStorage3DEXT(target_process_id=[77] target_thread_id=[%] target=[32879] levels=[1] "
         "internalformat=[32856] width=[4] height=[4] depth=[1])"},
        {"glIsTexture", {u32(tex)}, "gles20_glIsTexture(target_process_id=[77] target_thread_id=[%] texture=[1])"},
    };
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // The parts between the marks (the thread id, target addresses) vary; the rest is exact.
    auto matches = [](const std::string& out, const std::string& want) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t at; (at = want.find('%', from)) != std::string::npos; from = at + 1)
            parts.push_back(want.substr(from, at - from));
        parts.push_back(want.substr(from));
        for (size_t start = out.find("DEBUG [RECONCILER] " + parts[0]); start != std::string::npos;
             start = out.find("DEBUG [RECONCILER] " + parts[0], start + 1)) {
            // The search begins again behind the level prefix, which is 19 characters long, and
            // behind the first fixed part. Each further part has to be found after the one before
            // it and before the end of the same line.
            size_t at = start + 19 + parts[0].size();
            bool ok = true;
            for (size_t i = 1; i < parts.size() && ok; ++i) {
                at = out.find(parts[i], at);
                ok = at != std::string::npos && out.find('\n', start) > at;
                if (ok) at += parts[i].size();
            }
            // After the last fixed part the line has to end at once. Without this a line with
            // something more at its end would also match.
            if (ok && out.compare(at, 1, "\n") == 0)
                return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        Bytes p;
        for (const Arg& a : c.args)
            for (int i = 0; i < a.w; ++i)
                p.push_back(uint8_t(a.v >> (8 * i)));
        *level = 6566;
        testing::internal::CaptureStdout();
        ASSERT_EQ(channel_->send(message(typeOf(c.call), kPid, tid_, p)), int(p.size() + 20)) << c.call;
        pump();
        *level = saved;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(matches(out, c.line)) << c.call << "\n" << out;
        // Many of these calls are refused, for instance those on a three-dimensional target with
        // nothing bound. The error is dropped so that it does not reach the next row.
        error();
    }
}

// First a texture is cleared through a framebuffer and drawn with, and the picture compared. Then
// texture and renderbuffer are deleted while another framebuffer is bound, to see what the
// attachment queries say about names that no longer exist.
TEST_P(Gles2Textures, RenderToTextureThenDrawWithIt) {
    texturedProgram();
    const float red[4] = {1.0f, 0.2f, 0.0f, 1.0f};
    const uint32_t tex = gen("glGenTextures"), fb = gen("glGenFramebuffers"), rb = gen("glGenRenderbuffers");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    nearest();
    // The level is made without data, so what the texture shows later can only come from the clear
    // through the framebuffer.
    call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(GL_RGBA), i32(kSize), i32(kSize), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(0)});
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(fb)});
    call("glFramebufferTexture2D", {u32(GL_FRAMEBUFFER_), u32(GL_COLOR_ATTACHMENT0_), u32(GL_TEXTURE_2D_), u32(tex),
                                    i32(0)});
    call("glCheckFramebufferStatus", {u32(GL_FRAMEBUFFER_)});
    EXPECT_EQ(result32(), 0x8CD5u) << "complete";
    call("glClearColor", {f32(red[0]), f32(red[1]), f32(red[2]), f32(red[3])});
    call("glClear", {u32(GL_COLOR_BUFFER_BIT)});
    const uint64_t value = put(Bytes(4, 0));
    call("glGetFramebufferAttachmentParameteriv", {u32(GL_FRAMEBUFFER_), u32(GL_COLOR_ATTACHMENT0_), u32(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                                                   u64(value)});
    EXPECT_EQ(read32(value), tex) << "the target's name, not the host's";
    // The default framebuffer has to be bound again before the draw, otherwise the texture would
    // be drawn into itself.
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(0)});
    call("glViewport", {i32(0), i32(0), i32(kSize), i32(kSize)});
    drawQuad();
    ASSERT_EQ(error(), 0u);
    hostwire_gles_imports* g = oracle_.gl;
    GLuint ot, of;
    g->glGenTextures(1, &ot);
    g->glBindTexture(GL_TEXTURE_2D, ot);
    oracleNearest();
    g->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g->glGenFramebuffers(1, &of);
    g->glBindFramebuffer(GL_FRAMEBUFFER, of);
    g->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ot, 0);
    g->glClearColor(red[0], red[1], red[2], red[3]);
    g->glClear(GL_COLOR_BUFFER_BIT);
    g->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    oracleQuad();
    const Bytes shown = readBack();
    EXPECT_EQ(shown, oracleRead());
    // The texture holds one colour and the quad covers the whole surface, so there is exactly one
    // colour in the picture.
    EXPECT_EQ(distinctPixels(shown), 1u);
    EXPECT_EQ(shown[0], 255) << "the colour cleared into the texture";

    // Attachment queries answer with target names, also once the objects are deleted.
    call("glBindRenderbuffer", {u32(GL_RENDERBUFFER_), u32(rb)});
    call("glRenderbufferStorage", {u32(GL_RENDERBUFFER_), u32(0x8D48), i32(kSize), i32(kSize)}); // GL_STENCIL_INDEX8
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(fb)});
    call("glFramebufferRenderbuffer", {u32(GL_FRAMEBUFFER_), u32(GL_STENCIL_ATTACHMENT), u32(GL_RENDERBUFFER_), u32(rb)});
    ASSERT_EQ(error(), 0u);
    // Deleting from another framebuffer's binding keeps the attachments of this one.
    const uint32_t other = gen("glGenFramebuffers");
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(other)});
    const uint64_t names = put(le(&tex, 4));
    call("glDeleteTextures", {i32(1), u64(names)}, le(&tex, 4));
    const uint64_t rbNames = put(le(&rb, 4));
    call("glDeleteRenderbuffers", {i32(1), u64(rbNames)}, le(&rb, 4));
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER_), u32(fb)});
    struct Query {
        uint32_t attachment, want;
    } queries[] = {{GL_COLOR_ATTACHMENT0_, tex}, {GL_STENCIL_ATTACHMENT, rb}};
    // The host still has the objects, because fb holds on to them, and answers with its own names.
    // The reconciler has to turn those into target names although the records of the names are
    // gone.
    for (const Query& q : queries) {
        call("glGetFramebufferAttachmentParameteriv", {u32(GL_FRAMEBUFFER_), u32(q.attachment), u32(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                                                       u64(value)});
        EXPECT_EQ(read32(value), q.want) << std::hex << q.attachment;
    }
    EXPECT_EQ(error(), 0u);
    // Attaching an unknown texture is refused before the host sees it.
    call("glFramebufferTexture2D", {u32(GL_FRAMEBUFFER_), u32(GL_COLOR_ATTACHMENT1_), u32(GL_TEXTURE_2D_),
                                    u32(777), i32(0)});
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    call("glIsFramebuffer", {u32(fb)});
    ASSERT_EQ(returned_.size(), 1u);
    EXPECT_EQ(returned_[0], 1);
    // The fresh name is generated inside the argument and handed straight to the query. It has not
    // been bound, so it is no framebuffer yet.
    call("glIsFramebuffer", {u32(gen("glGenFramebuffers"))});
    EXPECT_EQ(returned_[0], 0) << "generated, never bound";
}

// An image destroyed on the host whose record cannot be removed (a test fails the removal by its
// number) says so and stays postponed; the destruction and the removal are traced under their
// names.
TEST_P(Gles2Textures, AnImageWhoseRecordCannotGoStaysPostponed) {
    const uint64_t d = display();
    ASSERT_NE(d, 0u);
    const uint32_t texture = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(texture)});
    // An image needs a texture with a level to show. The pixels do not matter here, so none are
    // given.
    call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(0)});
    call("eglCreateImageKHR", {u64(d), u64(1), u32(0x30B1), u64(texture), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    auto postponed = fn<uint32_t (*)(int)>("_Z51reconciler_object_manager_postponed_egl_image_counti");
    auto enable = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto enqueue = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_TRUE(postponed && enable && enqueue && level);
    // The removal of the record is the internal call with number 8. It fails once, after the host
    // has already destroyed the image, so the record is left without its image and is listed among
    // the postponed ones.
    enable(8, true);
    ASSERT_TRUE(enqueue(8, true));
    const uint32_t saved = *level;
    *level = 6567;
    testing::internal::CaptureStdout();
    call("eglDestroyImageKHR", {u64(d), u64(image)});
    *level = saved;
    const std::string out = testing::internal::GetCapturedStdout();
    enable(8, false);
    // The target still gets success, since the image is gone as far as it can tell. The record
    // that stayed is a matter of the library's own.
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(postponed(kPid), 1u);
    const size_t destroy = out.find("TRACE [RECONCILER] reconciler_object_manager_destroy_eglimage_common\n");
    ASSERT_NE(destroy, std::string::npos) << out;
    // Each search starts where the one before it ended, so the test also fixes the order: the
    // destruction is traced first, the removal after it, and the error comes last.
    const size_t removal = out.find("TRACE [RECONCILER] reconciler_object_manager_delete_target_egl_image\n", destroy);
    ASSERT_NE(removal, std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] An error occurred while deleting internal EGL image representation. It may "
                       "result in desynchronization.\n",
                       removal),
              std::string::npos)
        << out;
}

namespace destroying {
// The replacement for the host's entry point is a plain function and cannot hold anything itself.
// What it shares with the test, the real entry, the question to ask and the second thread, is kept
// in this namespace.
EGLBoolean (*real)(EGLDisplay, EGLImageKHR) = nullptr;
uint32_t (*postponed)(int) = nullptr;
std::thread looker;
std::atomic<bool> entered{false};
// The start value of all ones cannot be a count of images, so it marks that the other thread has
// not looked yet.
std::atomic<uint32_t> seen{~0u};
// The host destruction lets another thread look at the postponed images meanwhile.
EGLBoolean destroyImage(EGLDisplay display, EGLImageKHR image) {
    // The thread marks its start before it asks for the count, and this function goes on only
    // after that mark. The question is then under way while the host destroys the image, and it
    // has to wait if the records are locked.
    looker = std::thread([] {
        entered = true;
        seen = postponed(kPid);
    });
    while (!entered)
        std::this_thread::yield();
    return real(display, image);
}
} // namespace destroying

// A destroyed image is destroyed on the host under the lock of the image records: a thread that
// looks at them meanwhile sees them only once the record is gone.
TEST_P(Gles2Textures, AnImageIsDestroyedOnTheHostUnderTheRecordsLock) {
    const uint64_t d = display();
    ASSERT_NE(d, 0u);
    const uint32_t texture = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(texture)});
    call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(0)});
    call("eglCreateImageKHR", {u64(d), u64(1), u32(0x30B1), u64(texture), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    auto egl = fn<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    destroying::postponed = fn<uint32_t (*)(int)>("_Z51reconciler_object_manager_postponed_egl_image_counti");
    ASSERT_TRUE(egl && destroying::postponed);
    hostwire_egl_imports* table = egl();
    destroying::real = table->eglDestroyImageKHR;
    // The shared variables are set afresh, because the test runs once for each host version in the
    // same process.
    destroying::entered = false;
    destroying::seen = ~0u;
    table->eglDestroyImageKHR = destroying::destroyImage;
    call("eglDestroyImageKHR", {u64(d), u64(image)});
    table->eglDestroyImageKHR = destroying::real;
    EXPECT_EQ(result32(), 1u);
    ASSERT_TRUE(destroying::looker.joinable()) << "the host destroyed the image";
    // The other thread has to be joined before its answer is read. Until then it may still be
    // waiting for the lock, and a joinable thread must not be started over or destroyed.
    destroying::looker.join();
    EXPECT_EQ(destroying::seen.load(), 0u);
    EXPECT_EQ(destroying::postponed(kPid), 0u);
}

TEST_P(Gles2Textures, AnImageOfATextureShowsItsPixelsInASecondTexture) {
    texturedProgram();
    const uint64_t d = display();
    ASSERT_NE(d, 0u);
    const uint32_t first = gen("glGenTextures"), second = gen("glGenTextures");
    // Tightly packed RGBA with neither row length nor skips, so the same bytes can go to the
    // handlers and to the oracle with default unpack state.
    const Bytes pixels = unpackLayout(4, 5, 3, 4, 0, 0, 0);
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(first)});
    nearest();
    call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(GL_RGBA), i32(5), i32(3), i32(0), u32(GL_RGBA),
                          u32(GL_UNSIGNED_BYTE), u64(put(pixels))});
    call("eglCreateImageKHR", {u64(d), u64(1), u32(0x30B1), u64(first), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    EXPECT_EQ(eglError(), EGL_SUCCESS_);
    // The second texture gets no pixels of its own. That it shows the fifteen colours of the first
    // one means that the image was really taken over.
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(second)});
    nearest();
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    ASSERT_EQ(error(), 0u);
    drawQuad();
    GLuint ot;
    oracle_.gl->glGenTextures(1, &ot);
    oracle_.gl->glBindTexture(GL_TEXTURE_2D, ot);
    oracleNearest();
    oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 5, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    oracleQuad();
    const Bytes shown = readBack();
    EXPECT_EQ(shown, oracleRead());
    EXPECT_EQ(distinctPixels(shown), 15u);

    // A renderbuffer given the image keeps it on the host after the target destroys it, until
    // the renderbuffer goes.
    auto postponed = fn<uint32_t (*)(int)>("_Z51reconciler_object_manager_postponed_egl_image_counti");
    // The image has two users on the host now, the second texture and this renderbuffer.
    // Destroying it for the target leaves it in the postponed list until the record of its sibling
    // is gone.
    const uint32_t rb = gen("glGenRenderbuffers");
    call("glBindRenderbuffer", {u32(GL_RENDERBUFFER_), u32(rb)});
    call("glEGLImageTargetRenderbufferStorageOES", {u32(GL_RENDERBUFFER_), u64(image)});
    EXPECT_EQ(error(), 0u);
    call("eglDestroyImageKHR", {u64(d), u64(image)});
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(postponed(kPid), 1u);
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    EXPECT_EQ(error(), 0u) << "the handle no longer names an image: no host call";
    const uint64_t names = put(le(&rb, 4));
    call("glDeleteRenderbuffers", {i32(1), u64(names)}, le(&rb, 4));
    EXPECT_EQ(postponed(kPid), 0u) << "destroyed with its last sibling";
    // The handle has been used up by the first destruction. A second one returns 0, yet the EGL
    // error stays at success.
    call("eglDestroyImageKHR", {u64(d), u64(image)});
    EXPECT_EQ(result32(), 0u);
    EXPECT_EQ(eglError(), EGL_SUCCESS_);
    // A cube face and a renderbuffer are images too.
    const uint32_t cube = gen("glGenTextures"), storage = gen("glGenRenderbuffers");
    call("glBindTexture", {u32(0x8513), u32(cube)});
    // The six faces are given the same size, as a cube map is complete only when all of them are
    // there and alike.
    for (uint32_t face = 0x8515; face <= 0x851A; ++face)
        call("glTexImage2D", {u32(face), i32(0), i32(GL_RGBA), i32(4), i32(4), i32(0), u32(GL_RGBA),
                              u32(GL_UNSIGNED_BYTE), u64(0)});
    call("glBindRenderbuffer", {u32(GL_RENDERBUFFER_), u32(storage)});
    call("glRenderbufferStorage", {u32(GL_RENDERBUFFER_), u32(0x8D62), i32(4), i32(4)}); // GL_RGB565
    ASSERT_EQ(error(), 0u);
    const struct {
        uint32_t kind, name;
    } kinds[] = {{0x30B3, cube}, {0x30B9, storage}};
    // Both images are made and destroyed at once. Nothing was given their content, so they must
    // not be left among the postponed ones.
    for (const auto& k : kinds) {
        call("eglCreateImageKHR", {u64(d), u64(1), u32(k.kind), u64(k.name), u64(0)});
        const uint64_t made = result64();
        EXPECT_NE(made, 0u) << std::hex << k.kind;
        call("eglDestroyImageKHR", {u64(d), u64(made)});
        EXPECT_EQ(result32(), 1u);
    }
    EXPECT_EQ(postponed(kPid), 0u);
    // Kinds the host cannot import are refused before any host call.
    call("eglCreateImageKHR", {u64(d), u64(1), u32(0x30B0), u64(first), u64(0)});
    EXPECT_EQ(result64(), 0u);
    EXPECT_EQ(eglError(), EGL_BAD_PARAMETER_);
}

// A target thread waits in two steps: the first call says through a word in target memory whether
// the thread has to block in the shim, and a second call after waking fetches the result. The
// counts sent with a signal say how many threads are to be woken.
TEST_P(Gles2Textures, SyncObjectsBlockInTheTargetThroughTheTwoStepWait) {
    const uint64_t d = display();
    // The harness hands out shim handles from 0x5000 upwards in steps of 0x10, so that they do not
    // resemble other names.
    uint64_t nextSync = 0x5000;
    std::vector<std::pair<uint32_t, Bytes>> requests;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        requests.push_back({type, body});
        if (type == 455) {
            *answer = le(&nextSync, 8);
            nextSync += 0x10;
        } else if (type == 444) {
            // This request asks how long an attribute list is. The list is walked in steps of four
            // bytes to the closing 0x3038, and the size returned includes that entry; without the
            // entry the loop would not end.
            uint64_t at;
            memcpy(&at, body.data(), 8);
            uint32_t n = 0;
            while (read32(at + n) != 0x3038)
                n += 4;
            n += 4;
            *answer = le(&n, 4);
        }
        return type == 455 || type == 456 || type == 457 || type == 444;
    };
    auto create = [&](uint32_t type, uint64_t list = 0) {
        // The log of requests is emptied first, so the counts after a creation tell what this
        // creation alone asked of the shim.
        requests.clear();
        call("eglCreateSyncKHR", {u64(d), u32(type), u64(list)});
        return result64();
    };
    const uint64_t control = put(Bytes(4, 0xAB));
    // The first step of a wait. The control word is filled with 0xAB when it is made, so the 0 or
    // 1 read from it has to have been written by the handler.
    auto wait = [&](uint64_t sync, uint64_t timeout, uint32_t* block) {
        call("eglClientWaitSyncKHR", {u64(d), u64(sync), u32(0), u64(timeout), u64(control)});
        *block = read32(control);
        return result32();
    };
    // The second step is the same call with no control word and a timeout of 0. It collects the
    // result and lets go of the reference that the first step took.
    auto finish = [&](uint64_t sync) {
        call("eglClientWaitSyncKHR", {u64(d), u64(sync), u32(0), u64(0), u64(0)});
        return result32();
    };
    // Picks the signal requests out of the log and returns the number of waiters that each one
    // carries at byte 8. An empty list means that the shim was not told at all.
    auto signals = [&]() {
        std::vector<uint32_t> counts;
        for (const auto& r : requests) {
            if (r.first == 457) {
                uint32_t n;
                memcpy(&n, r.second.data() + 8, 4);
                counts.push_back(n);
            }
        }
        return counts;
    };
    auto count = [&](uint32_t type) {
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.first == type; });
    };

    // A fence is signalled at creation: no block.
    const uint64_t fence = create(0x30F9);
    ASSERT_NE(fence, 0u);
    EXPECT_EQ(count(455), 1);
    uint32_t block = 9;
    EXPECT_EQ(wait(fence, 1000, &block), 0x30F6u);
    EXPECT_EQ(block, 0u);
    call("eglSignalSyncKHR", {u64(d), u64(fence), u32(0x30F2)});
    EXPECT_EQ(result32(), 0u);
    EXPECT_EQ(eglError(), EGL_BAD_MATCH_);
    const uint64_t value = put(Bytes(4, 0));
    // The same attribute can be asked of a fence, where it gives an answer, but not of a reusable
    // sync, where the same question further down is an error.
    call("eglGetSyncAttribKHR", {u64(d), u64(fence), u32(0x30F8), u64(value)});
    EXPECT_EQ(read32(value), 0x30F0u);

    // A reusable sync: timeout 0 expires; two waiters block and are woken by one signal of 2.
    const uint64_t reusable = create(0x30FA);
    // With a timeout of 0 the call only looks. It expires at once, takes no reference and does not
    // ask the thread to block.
    EXPECT_EQ(wait(reusable, 0, &block), 0x30F5u);
    EXPECT_EQ(block, 0u);
    // Two waits that have to block, each of which counts as one waiter. The result 0 is not final;
    // it comes with the second step.
    EXPECT_EQ(wait(reusable, 1000, &block), 0u);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(wait(reusable, 1000, &block), 0u);
    EXPECT_EQ(block, 1u);
    requests.clear();
    call("eglSignalSyncKHR", {u64(d), u64(reusable), u32(0x30F2)});
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(signals(), std::vector<uint32_t>{2});
    requests.clear();
    call("eglSignalSyncKHR", {u64(d), u64(reusable), u32(0x30F2)});
    EXPECT_TRUE(signals().empty()) << "already signalled";
    // Both waiters come back for their result after the signal. Each of the two blocked waits
    // needs exactly one second step, or a reference would stay behind.
    EXPECT_EQ(finish(reusable), 0x30F6u);
    EXPECT_EQ(finish(reusable), 0x30F6u);
    call("eglGetSyncAttribKHR", {u64(d), u64(reusable), u32(0x30F8), u64(value)});
    EXPECT_EQ(eglError(), EGL_BAD_ATTRIBUTE_);
    // Signalled again with nobody waiting: the shim's object still hears of it, with a count of 0.
    call("eglSignalSyncKHR", {u64(d), u64(reusable), u32(0x30F3)});
    requests.clear();
    call("eglSignalSyncKHR", {u64(d), u64(reusable), u32(0x30F2)});
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(signals(), std::vector<uint32_t>{0});

    // Destroyed while a thread waits: the waiter is woken, the record lives until its second step.
    call("eglSignalSyncKHR", {u64(d), u64(reusable), u32(0x30F3)});
    EXPECT_EQ(wait(reusable, 1000, &block), 0u);
    EXPECT_EQ(block, 1u);
    requests.clear();
    // Destroying the sync wakes the one thread still waiting and makes the handle invalid for the
    // target. The shim's object is kept all the same, as the woken thread has still to make its
    // second step.
    call("eglDestroySyncKHR", {u64(d), u64(reusable)});
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(signals(), std::vector<uint32_t>{1});
    EXPECT_EQ(count(456), 0) << "the waiter still holds it";
    call("eglDestroySyncKHR", {u64(d), u64(reusable)});
    EXPECT_EQ(result32(), 0u);
    EXPECT_EQ(eglError(), EGL_BAD_PARAMETER_);
    requests.clear();
    // The woken waiter is told that the sync is signalled, and with it the last reference goes.
    // Now the request to destroy the shim's object is sent.
    EXPECT_EQ(finish(reusable), 0x30F6u);
    EXPECT_EQ(count(456), 1) << "the last reference destroys the shim's object";
    call("eglDestroySyncKHR", {u64(d), u64(reusable)});
    EXPECT_EQ(eglError(), EGL_BAD_PARAMETER_);

    // Refused creations: an unsupported type gets no answer; attributes make nothing.
    requests.clear();
    call("eglCreateSyncKHR", {u64(d), u32(0x1234), u64(0)});
    EXPECT_TRUE(returned_.empty()) << "no answer for an unsupported type";
    EXPECT_EQ(count(455), 0) << "no shim object";
    EXPECT_EQ(eglError(), EGL_BAD_ATTRIBUTE_);
    const int32_t attributes[] = {0x30F8, 0x30F0, 0x3038};
    // The fence type is in order, but it takes no attributes, so even a well-formed list makes no
    // sync. No object is asked of the shim either, so none has to be taken back.
    EXPECT_EQ(create(0x30F9, put(le(attributes, sizeof attributes))), 0u);
    EXPECT_EQ(count(455), 0);
    requests.clear();
    call("eglDestroySyncKHR", {u64(d), u64(fence)});
    EXPECT_EQ(count(456), 1);
}

// The shim is asked for the target's OS version until it names one; the process keeps that one.
TEST_P(Gles2Textures, TheTargetOsVersionIsAskedUntilKnownThenKept) {
    const uint64_t d = display();
    uint32_t os = 0;
    int asked = 0;
    // Counts how often the version is asked and answers with whatever os holds at that moment. The
    // variable is changed between the calls, so the test can tell a kept answer from a new one.
    library_ = [&](uint32_t type, const Bytes&, Bytes* answer, uint32_t*) {
        if (type != 464)
            return false;
        ++asked;
        *answer = le(&os, 4);
        return true;
    };
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // Making an image of a native buffer is what needs the version. What it printed is returned,
    // and the result of the call is still there for result64 to read.
    auto create = [&] {
        *level = 6566;
        testing::internal::CaptureStdout();
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
        *level = saved;
        return testing::internal::GetCapturedStdout();
    };
    std::string out = create();
    EXPECT_NE(out.find("ERROR [RECONCILER] Failed to query target OS version for process process id [" +
                       std::to_string(kPid) + "]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Failed to retrieve target OS version or version is undefined.\n"),
              std::string::npos)
        << out;
    // Version 0 counted as unknown, so this second try asks again and gets 1. That answer is a
    // real one and is kept.
    os = 1;
    out = create();
    EXPECT_NE(out.find("DEBUG [RECONCILER] Shim reported target OS version [1]\n"), std::string::npos) << out;
    // Without the native-buffer system the kind is refused.
    EXPECT_EQ(result64(), 0u);
    EXPECT_EQ(eglError(), EGL_BAD_PARAMETER_);
    // The shim would now say 2, but it is not asked any more. Two questions in all, one without an
    // answer and one with, are what the counter has to show.
    os = 2;
    out = create();
    EXPECT_EQ(out.find("Shim reported"), std::string::npos) << out;
    EXPECT_EQ(result64(), 0u) << "the version first told is kept";
    EXPECT_EQ(asked, 2);
    eglError();
}

// A native buffer of 32-bit RGBA pixels, `stride` bytes a row, as the target's window system
// describes it.
winsys_buffer_object_descriptor rgbaBuffer(uint32_t width, uint32_t height, uint32_t stride) {
    // The braces set all members to zero, the remaining ones among them, such as the address, the
    // mapped flag and the allocation format. A caller adds the address of the pixels.
    winsys_buffer_object_descriptor buffer{};
    buffer.image_target = 0x3140;
    buffer.format = GL_RGBA;
    buffer.type = GL_UNSIGNED_BYTE;
    buffer.width = width;
    buffer.height = height;
    buffer.stride = stride;
    buffer.bpp = 32;
    return buffer;
}

// The target library's answers for a native buffer: the system `os`, the buffer's descriptor,
// the end of its use (its handle added to `ended`) and its mapping as described.
std::function<bool(uint32_t, const Bytes&, Bytes*, uint32_t*)> nativeBufferLibrary(
    const winsys_buffer_object_descriptor& buffer, const uint32_t& os, std::vector<uint64_t>& ended) {
    // The descriptor, the version and the list are held by reference. A test can change them
    // between calls and the next request sees it, but they have to live as long as library_ may be
    // called.
    return [&buffer, &os, &ended](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&buffer, sizeof buffer);
        if (type == 461) {
            uint64_t handle;
            memcpy(&handle, body.data(), 8);
            // The handle is noted when the target is told that the buffer is no longer used. The
            // tests read the list to see when that happens and that it happens once.
            ended.push_back(handle);
            const uint32_t done = 1;
            *answer = le(&done, 4);
        }
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        // A mapping request is answered with the 64 bytes of descriptor it brought, unchanged, so
        // for these plain buffers mapping gives nothing new. Other request types fall through to
        // the fixture.
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
}

TEST_P(Gles2Textures, NativeBuffersInTargetMemoryBecomeServiceTextures) {
    texturedProgram();
    const uint64_t d = display();
    // A 5 x 3 RGBA buffer with rows of 6 pixels, in target memory.
    winsys_buffer_object_descriptor buffer = rgbaBuffer(5, 3, 24);
    Bytes rows = unpackLayout(4, 5, 3, 8, 6, 0, 0);
    buffer.target_data_address = put(rows);
    uint32_t os = 2;
    std::vector<uint64_t> ended;
    library_ = nativeBufferLibrary(buffer, os, ended);
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    nearest();
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    ASSERT_EQ(error(), 0u);
    // The oracle gets a packed copy, 20 of each 24 bytes, at an alignment of 1. It thus does not
    // depend on a row length, which an ES 2.0 host lacks.
    auto oracleDraw = [&](const Bytes& from) {
        GLuint ot;
        oracle_.gl->glGenTextures(1, &ot);
        oracle_.gl->glBindTexture(GL_TEXTURE_2D, ot);
        oracleNearest();
        oracle_.gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        Bytes packed;
        for (int y = 0; y < 3; ++y)
            packed.insert(packed.end(), from.begin() + y * 24, from.begin() + y * 24 + 20);
        oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 5, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, packed.data());
        oracleQuad();
        return oracleRead();
    };
    drawQuad();
    Bytes shown = readBack();
    EXPECT_EQ(shown, oracleDraw(rows));
    EXPECT_EQ(distinctPixels(shown), 15u);
    // The buffer changes in target memory; the next call shows the new pixels.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(255 - rows[i]);
    // The new pixels go to the same address. Nothing tells the reconciler about the change, so
    // they show up only because the next image call reads the buffer again.
    memory_.put(buffer.target_data_address, rows);
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 6566;
    testing::internal::CaptureStdout();
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    *level = saved;
    const std::string printed = testing::internal::GetCapturedStdout();
    // The refresh says what it read and which row stride it uploads with.
    for (const char* line : {"DEBUG [RECONCILER] Native or Wayland window buffer parameters: format=[0x1908] "
                             "type=[0x1401] width=[5] height=[3] bpp=[32] remove_alpha=0 can_continue=1\n",
                             "DEBUG [RECONCILER] target_buffer = 0xb0f\n\n",
                             "INFO [RECONCILER] Updating texture pixel data: alloc_format 0 width 5 reported stride 24 "
                             "using actual stride 24\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
    drawQuad();
    shown = readBack();
    EXPECT_EQ(shown, oracleDraw(rows));
    EXPECT_EQ(error(), 0u);

    // Destroyed by the target, the image waits for its texture; deleting it ends the buffer's use.
    auto postponed = fn<uint32_t (*)(int)>("_Z51reconciler_object_manager_postponed_egl_image_counti");
    // The texture still shows the image, so the host's image and the use of the buffer both
    // outlast the target's destruction. The list of ended buffers stays empty until the texture
    // goes.
    call("eglDestroyImageKHR", {u64(d), u64(image)});
    EXPECT_EQ(result32(), 1u);
    EXPECT_EQ(postponed(kPid), 1u);
    EXPECT_TRUE(ended.empty());
    const uint64_t names = put(le(&tex, 4));
    call("glDeleteTextures", {i32(1), u64(names)}, le(&tex, 4));
    EXPECT_EQ(postponed(kPid), 0u);
    EXPECT_EQ(ended, std::vector<uint64_t>{0xB0F});

    // Descriptions that do not hold their rows are refused before any upload.
    struct Bad {
        const char* what;
        uint32_t stride, height;
    } bad[] = {{"stride below a row", 16, 3}};
    // A stride of 16 cannot hold a row of 20 bytes. The image is made all the same, and the buffer
    // is judged when a texture asks for its content, before anything is read.
    for (const Bad& b : bad) {
        buffer.stride = b.stride;
        buffer.height = b.height;
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB10), u64(0)});
        const uint64_t refused = result64();
        ASSERT_NE(refused, 0u) << "the image itself is made";
        const uint32_t t2 = gen("glGenTextures");
        call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(t2)});
        reads_.clear();
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(refused)});
        EXPECT_TRUE(reads_.empty()) << b.what;
    }
    // (Without the native-buffer system the kind is refused: TheTargetOsVersionIsAskedUntilKnownThenKept.)
    // A dma-buf without its attributes makes no image; its descriptor never reaches host EGL.
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3270), u64(0), u64(0)});
    EXPECT_EQ(result64(), 0u);
}

namespace refusing {
// Answers that no image was made without asking the host, so the host raises no error of its own
// and nothing has to be cleaned up there.
EGLImageKHR refuse(EGLDisplay, EGLContext, EGLenum, EGLClientBuffer, const EGLint*) { return EGL_NO_IMAGE_KHR; }
} // namespace refusing

// A service texture whose host image failed is deleted, but its name stays in the kind's list:
// the next service texture passes over it. A dma-buf whose fourcc names no format still has all
// its attributes; its buffer is what cannot be mapped.
TEST_P(Gles2Textures, AFailedServiceTextureKeepsItsNameListedAndAnUnknownFourccIsPresent) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor buffer = rgbaBuffer(4, 4, 16);
    buffer.target_data_address = put(Bytes(64, 0x40));
    uint32_t os = 2;
    std::vector<uint64_t> ended;
    library_ = nativeBufferLibrary(buffer, os, ended);
    auto egl = fn<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    ASSERT_NE(egl, nullptr);
    hostwire_egl_imports* table = egl();
    const auto real = table->eglCreateImageKHR;
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    *level = 6566;
    table->eglCreateImageKHR = refusing::refuse;
    testing::internal::CaptureStdout();
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
    // The real entry goes back right after the one call, as the next image has to be made by the
    // host.
    table->eglCreateImageKHR = real;
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result64(), 0u);
    const std::string listed = "DEBUG [RECONCILER] Host resource with the Texture ID[";
    const size_t at = refused.find(listed);
    ASSERT_NE(at, std::string::npos) << refused;
    // The host's name of the service texture is not given to the target, so it is read from the
    // log line: the number stands right behind the opening bracket, and stoul stops at the closing
    // one.
    const uint32_t name = uint32_t(std::stoul(refused.substr(at + listed.size())));
    auto listedAs = fn<bool (*)(uint32_t, uint32_t)>("_Z42reconciler_object_manager_is_image_siblingjj");
    ASSERT_NE(listedAs, nullptr);
    bool stays = false;
    onWorker([&] { stays = listedAs(0x3140, name); });
    EXPECT_TRUE(stays) << "the deleted service texture " << name << " is still listed";
    // The same buffer is used again, and now the image is made. The name left in the list does not
    // get in the way of the next service texture.
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
    EXPECT_NE(result64(), 0u) << "the next image is made";

    // The display offers dma-buf import (EGL_KHR_image, then the kind's extension).
    auto enable = fn<bool (*)(bool)>("reconciler_test_support_enable_fake_reconciler_internal_calls");
    auto enqueue = fn<bool (*)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*)>(
        "reconciler_test_support_enqueue_fake_reconciler_internal_call_result");
    ASSERT_TRUE(enable && enqueue);
    constexpr uint32_t kIsEglExtensionSupported = 0;
    const uint64_t yes = 1;
    // From here on the library takes the answers of the chosen internal call from a queue. Two of
    // yes are put there because two extensions are asked about; the switch is turned off after the
    // call.
    enable(true);
    ASSERT_TRUE(enqueue(kIsEglExtensionSupported, &yes, 8, nullptr, 0, nullptr));
    ASSERT_TRUE(enqueue(kIsEglExtensionSupported, &yes, 8, nullptr, 0, nullptr));
    // The five attributes that describe the buffer are there: width, height, fourcc, file
    // descriptor and pitch. Only the value of the fourcc names no format, which must not be
    // reported as a missing attribute.
    const int32_t attributes[] = {0x3057 /* EGL_WIDTH */, 4, 0x3056 /* EGL_HEIGHT */, 4,
                                  0x3271 /* EGL_LINUX_DRM_FOURCC_EXT */, 0x12345678, 0x3272 /* PLANE0_FD */, 7,
                                  0x3274 /* PLANE0_PITCH */, 16, 0x3038};
    testing::internal::CaptureStdout();
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3270), u64(0), u64(put(le(attributes, sizeof attributes)))});
    const std::string unknown = testing::internal::GetCapturedStdout();
    enable(false);
    *level = saved;
    EXPECT_EQ(result64(), 0u);
    EXPECT_EQ(unknown.find("requires presence of"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("ERROR [RECONCILER] Cannot map target-side native window buffer. Reported target-side "
                           "buffer parameters: format=[0] "),
              std::string::npos)
        << unknown;
}

namespace restoring {
EGLBoolean (*real)(EGLDisplay, EGLSurface, EGLSurface, EGLContext) = nullptr;
int calls = 0;
// The second make-current (the one that puts the caller's context back after the service
// context) is made, then answered as failed.
EGLBoolean makeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    // The switch is made for real, so the thread does have its context back. Only the answer is
    // changed, which brings about the failure path without leaving the following calls on the
    // wrong context.
    const EGLBoolean made = real(display, draw, read, context);
    return ++calls == 2 ? EGL_FALSE : made;
}
} // namespace restoring

// Destroying a native buffer's image switches to the service context and back: when the way back
// fails the destruction says so and fails, the host's own answer still reaches the caller, the
// record is gone, and a clean-up still ends the buffer's use.
TEST_P(Gles2Textures, AFailedReturnToTheCallersContextFailsTheImagesDestruction) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor buffer = rgbaBuffer(4, 4, 16);
    buffer.target_data_address = put(Bytes(64, 0x40));
    uint32_t os = 2;
    std::vector<uint64_t> ended;
    library_ = nativeBufferLibrary(buffer, os, ended);
    // The common routine behind the destruction is called directly. In this way its own result and
    // the host's answer, written through a pointer, can be looked at separately, which a message
    // would not allow.
    auto destroy = fn<bool (*)(int, uint64_t, uint64_t, uint64_t, uint32_t*, void*)>(
        "_Z49reconciler_object_manager_destroy_eglimage_commonimmmPjPv");
    auto remove = fn<bool (*)(int, uint64_t)>("_Z49reconciler_object_manager_delete_target_egl_imageim");
    auto postponed = fn<uint32_t (*)(int)>("_Z51reconciler_object_manager_postponed_egl_image_counti");
    auto egl = fn<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    ASSERT_TRUE(destroy && remove && postponed && egl);
    hostwire_egl_imports* table = egl();
    restoring::real = table->eglMakeCurrent;

    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    // The count has to start at 0 for each trial, as it is the second switch since then that
    // fails: the first one goes to the service context, the second one back.
    restoring::calls = 0;
    table->eglMakeCurrent = restoring::makeCurrent;
    // The 7 is neither of the two answers the host can give, so the 1 found afterwards has to have
    // been written.
    uint32_t host = 7;
    testing::internal::CaptureStdout();
    const bool destroyed = destroy(kPid, kTid, d, image, &host, nullptr);
    table->eglMakeCurrent = restoring::real;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(host, 1u) << "the host destroyed the image";
    EXPECT_NE(out.find("FATAL [RECONCILER] Failed to set back current context. Contexts desync ahead."),
              std::string::npos)
        << out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(remove(kPid, image)) << "the record went with the image";
    // For a process the library does not know the removal fails without a line, while for the
    // known one it says which image it did not find.
    EXPECT_FALSE(remove(kPid + 1, image)) << "an unknown process";
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] for process [77] - cannot find the image!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("process [78]"), std::string::npos) << out;
    EXPECT_TRUE(ended.empty()) << "only a clean-up ends a buffer's use";

    // Destroyed by the target with no sibling, the image goes at once: its buffer's use ends
    // although the way back failed.
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB11), u64(0)});
    const uint64_t second = result64();
    ASSERT_NE(second, 0u);
    // The second trial goes through the handler. Unlike the direct call before it, it also runs
    // the clean-up, and the handle 0xB11 is then the one buffer whose use has ended.
    restoring::calls = 0;
    table->eglMakeCurrent = restoring::makeCurrent;
    testing::internal::CaptureStdout();
    call("eglDestroyImageKHR", {u64(d), u64(second)});
    table->eglMakeCurrent = restoring::real;
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to set back current context."), std::string::npos) << out;
    EXPECT_EQ(postponed(kPid), 0u);
    EXPECT_EQ(ended, std::vector<uint64_t>{0xB11});
}

// A native buffer's image takes the target's own attributes to the host with its service
// texture: a level the texture lacks is refused there, while a Wayland buffer's attributes never
// reach the host.
TEST_P(Gles2Textures, ANativeBufferImageTakesItsOwnAttributes) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor buffer{};
    buffer.format = GL_RGBA;
    buffer.type = GL_UNSIGNED_BYTE;
    buffer.width = 4;
    buffer.height = 4;
    buffer.stride = 16;
    buffer.bpp = 32;
    buffer.target_data_address = put(Bytes(64, 0x40));
    uint32_t os = 2;
    // Just the version and the descriptor are answered here. The images are made and not given to
    // a texture, so there is nothing to map.
    library_ = [&](uint32_t type, const Bytes&, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&buffer, sizeof buffer);
        return type == 464 || type == 460;
    };
    // The list asks for level 1 of the texture, ended by 0x3038. The service texture has its base
    // level alone, so the host has to refuse an image of level 1 if the list reaches it.
    const int32_t level1[] = {0x30BC /* EGL_GL_TEXTURE_LEVEL_KHR */, 1, 0x3038};
    const uint64_t list = put(le(level1, sizeof level1));
    struct Case {
        uint32_t kind;
        bool made;
    } cases[] = {{0x3140 /* EGL_NATIVE_BUFFER_ANDROID */, false}, {0x31D5 /* EGL_WAYLAND_BUFFER_WL */, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The same buffer is described once as each kind. That the Wayland one succeeds with the
        // same list shows that its attributes were left behind.
        buffer.image_target = c.kind;
        testing::internal::CaptureStdout();
        call("eglCreateImageKHR", {u64(d), u64(0), u32(c.kind), u64(0xB0F), u64(list)});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result64() != 0, c.made);
        EXPECT_EQ(printed.find("ERROR [RECONCILER] An error ocurred during host-side glCreateImageKHR() call.") !=
                      std::string::npos,
                  !c.made)
            << printed;
        // Even the refused image leaves the EGL error at success, so the target learns of the
        // failure from the handle 0 alone.
        EXPECT_EQ(eglError(), EGL_SUCCESS_);
    }
}

decltype(hostwire_gles_imports::glTexSubImage2D) g_realTexSubImage = nullptr;
void GL_APIENTRY refusedTexSubImage(GLenum target, GLint level, GLint x, GLint y, GLsizei, GLsizei height, GLenum format,
                                    GLenum type, const void* pixels) {
    // A width of -1 is passed on in place of the real one, so the host refuses the upload with an
    // error of its own and leaves the texture as it was.
    g_realTexSubImage(target, level, x, y, -1, height, format, type, pixels);
}

// A native buffer whose pixels the host will not take is not given to the texture: the upload
// says so and the host's image call is not made; a buffer that cannot be read says only that.
TEST_P(Gles2Textures, ANativeBufferThatCannotBeUploadedIsNotGivenToItsTexture) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor buffer = rgbaBuffer(5, 3, 20);
    buffer.target_data_address = put(Bytes(60, 0x40));
    uint32_t os = 2;
    // The descriptor is captured by reference and its stride is changed for each row of the table
    // below.
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&buffer, sizeof buffer);
        if (type == 461) {
            const uint32_t done = 1;
            *answer = le(&done, 4);
        }
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
    auto counted = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // In the first row the stride of 20 fits the five pixels and it is the host that refuses. In
    // the second one 16 bytes are too few for a row, so reading fails before the host is asked for
    // an upload.
    struct Case {
        const char* what;
        bool refuseUpload;
        uint32_t stride;
        const char* line;
    } cases[] = {
        {"the host refuses the upload", true, 20, "FATAL [RECONCILER] Failed to update service texture pixel data.\n"},
        {"the buffer cannot be read", false, 16, "FATAL [RECONCILER] Failed to read pixels data from target side.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buffer.stride = c.stride;
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB0F), u64(0)});
        const uint64_t image = result64();
        ASSERT_NE(image, 0u);
        const uint32_t tex = gen("glGenTextures");
        call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
        // The original is stored in each round, before the entry may be replaced, and put back
        // after the call in both rounds.
        g_realTexSubImage = target_.gl->glTexSubImage2D;
        if (c.refuseUpload)
            target_.gl->glTexSubImage2D = refusedTexSubImage;
        counted(CALL_HOST_glEGLImageTargetTexture2DOES);
        *level = 6566;
        testing::internal::CaptureStdout();
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
        *level = saved;
        const std::string printed = testing::internal::GetCapturedStdout();
        target_.gl->glTexSubImage2D = g_realTexSubImage;
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        if (!c.refuseUpload) {
            EXPECT_EQ(printed.find("Failed to update service texture pixel data."), std::string::npos) << printed;
        }
        EXPECT_EQ(printed.find("Creating association between target EGLImage"), std::string::npos) << printed;
        // A texture given the image in spite of the failure would show old or undefined pixels, so
        // the host's image call must not be made. The target gets no GL error for it.
        EXPECT_EQ(counted(CALL_HOST_glEGLImageTargetTexture2DOES), 0u);
        EXPECT_EQ(error(), 0u);
    }
}

// An Olzc-compressed buffer: the shim maps it, the encoded frame is read and decoded, the
// texture shows the picture, and the buffer is unmapped; descriptions that cannot hold their
// frame are refused before any read.
TEST_P(Gles2Textures, CompressedNativeBuffersAreDecodedIntoTheirTexture) {
    texturedProgram();
    const uint64_t d = display();
    const int w = 16, h = 32; // two rows of superblocks
    Bytes picture(size_t(w * h * 4));
    // The channels run with different steps, so neighbouring pixels and whole blocks differ and a
    // block put in the wrong place cannot go unnoticed.
    for (int i = 0; i < w * h; ++i) {
        picture[size_t(i * 4)] = uint8_t(i * 7);
        picture[size_t(i * 4 + 1)] = uint8_t(i * 13 + 5);
        picture[size_t(i * 4 + 2)] = uint8_t(255 - i);
        picture[size_t(i * 4 + 3)] = uint8_t(i); // shown opaque: remove_alpha is set
    }
    olzc_opts opts;
    // The crop fields are set to one less than the size: 31 for the height of 32 and 15 for the
    // width of 16.
    opts.crop_height = h - 1;
    opts.crop_width = w - 1;
    opts.version = OLZC_VERSION_1_2;
    OlzcEncoder encoder(3, w, h, &opts, &olzc_discard_sink);
    ASSERT_TRUE(encoder.isValid());
    // The buffer has the largest size a frame of these dimensions can take. The reading side knows
    // the dimensions only and not the length of the encoded data, so it fetches this many bytes.
    Bytes frame(encoder.getMaxFrameSize(), 0);
    ASSERT_TRUE(encoder.encode(picture.data(), frame.data(), frame.size(), false));

    winsys_buffer_object_descriptor kept{};
    kept.image_target = 0x3140;
    kept.format = GL_RGBA;
    kept.type = GL_UNSIGNED_BYTE;
    kept.width = w;
    kept.height = h;
    kept.stride = w * 4;
    kept.bpp = 32;
    kept.remove_alpha = 1;
    kept.alloc_format = 1ull << 32; // compressed
    // Two descriptions of one buffer: the first is what the target tells when the image is made,
    // the second what mapping it returns, with an address and the flag that it has to be unmapped.
    winsys_buffer_object_descriptor mapped = kept;
    mapped.target_data_address = put(frame);
    mapped.mapped = 1;
    uint32_t os = 2;
    std::vector<uint32_t> asked;
    std::vector<std::pair<uint64_t, uint32_t>> unmapped;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        const uint32_t done = 1;
        asked.push_back(type);
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&kept, sizeof kept);
        if (type == 461 || type == 468)
            *answer = le(&done, 4);
        if (type == 467)
            *answer = le(&mapped, sizeof mapped);
        // The address and size of each unmap request are kept. A request that is too short leaves
        // both at 0, which matches no real mapping.
        if (type == 468) {
            // The address, then the 32-bit size.
            uint64_t at = 0;
            uint32_t size = 0;
            if (body.size() >= 12) {
                memcpy(&at, body.data(), 8);
                memcpy(&size, body.data() + 8, 4);
            }
            unmapped.push_back({at, size});
        }
        return type == 464 || type == 460 || type == 461 || type == 467 || type == 468;
    };
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xB20), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    nearest();
    reads_.clear();
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    ASSERT_EQ(error(), 0u);
    ASSERT_EQ(reads_.size(), 1u);
    // The frame is fetched in one read at its full size, from the address that the mapping gave
    // and not from the first description, which has none.
    EXPECT_EQ(reads_[0], std::make_pair(mapped.target_data_address, uint32_t(frame.size())));
    EXPECT_EQ(unmapped, (std::vector<std::pair<uint64_t, uint32_t>>{{mapped.target_data_address, uint32_t(frame.size())}}));
    // The picture as it should show: the colours of the original with full alpha, because the
    // description says that the alpha channel is to be removed.
    Bytes opaque = picture;
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 0xFF;
    GLuint ot;
    oracle_.gl->glGenTextures(1, &ot);
    oracle_.gl->glBindTexture(GL_TEXTURE_2D, ot);
    oracleNearest();
    oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, opaque.data());
    oracleQuad();
    drawQuad();
    const Bytes shown = readBack();
    EXPECT_EQ(shown, oracleRead());
    EXPECT_GT(distinctPixels(shown), 200u);

    // Refusals: nothing is read; a mapped buffer is still unmapped.
    struct Refused {
        const char* what;
        std::function<void()> setUp;
        bool mapAsked, unmapAsked;
    } refused[] = {
        {"no pixel format for 8 bits", [&] { kept.bpp = 8; }, false, false},
        {"mapped without an address", [&] { mapped.target_data_address = 0; }, true, true},
        {"mapped a superblock row short", [&] { mapped.height = h / 2; }, true, true},
        {"mapped uncompressed", [&] { mapped.alloc_format = 0; }, true, true},
    };
    const winsys_buffer_object_descriptor keptOk = kept, mappedOk = mapped;
    uint64_t handle = 0xB21;
    for (const Refused& r : refused) {
        // Both descriptions start from the good copies, so the fault of one row does not carry
        // over into the next. Each image also gets a new handle, so that no record of an earlier
        // buffer is met.
        kept = keptOk;
        mapped = mappedOk;
        r.setUp();
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(handle++), u64(0)});
        const uint64_t other = result64();
        ASSERT_NE(other, 0u) << r.what;
        const uint32_t t2 = gen("glGenTextures");
        call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(t2)});
        reads_.clear();
        asked.clear();
        unmapped.clear();
        testing::internal::CaptureStdout();
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(other)});
        const std::string said = testing::internal::GetCapturedStdout();
        if (kept.bpp == 8) {
            // The description's size says so at the ERROR level, and the codec in its own words.
            EXPECT_NE(said.find("ERROR [RECONCILER] OLZC pixel format unknown: 8\n"), std::string::npos) << said;
            EXPECT_NE(said.find("[OLZC] format unknown for encoder: 0.\n"), std::string::npos) << said;
        }
        EXPECT_TRUE(reads_.empty()) << r.what;
        // The log of request types tells whether the mapping was asked for at all. With 8 bits a
        // pixel it is not, so there is also nothing to unmap.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), 467u), r.mapAsked ? 1 : 0) << r.what;
        EXPECT_EQ(unmapped.size(), r.unmapAsked ? 1u : 0u) << r.what;
    }

    // A damaged frame still shows: the lower superblock's payload lies past the frame, so its
    // sub-blocks are zero and the codec's line for each is printed as it is.
    kept = keptOk;
    mapped = mappedOk;
    // A copy is damaged, as the good frame is needed again for the rows on the mapped flag. The
    // word written at byte 16 is the payload offset of the lower superblock, and 0x7FFFFFF0 is far
    // past any frame of this size.
    Bytes damaged = frame;
    const uint32_t past = 0x7FFFFFF0;
    memcpy(damaged.data() + 16, &past, 4);
    mapped.target_data_address = put(damaged);
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(handle++), u64(0)});
    const uint64_t broken = result64();
    ASSERT_NE(broken, 0u);
    const uint32_t t3 = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(t3)});
    nearest();
    testing::internal::CaptureStdout();
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(broken)});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error(), 0u);
    // A superblock of 16 by 16 pixels has sixteen sub-blocks, and each of them prints a line of
    // its own. Column 0 and row 1 in the text are the lower of the two superblocks.
    for (int i = 0; i < 16; ++i) {
        const std::string line = "ERROR: Subblock outside the frame mbx=0 mby=1 i=" + std::to_string(i) +
                                 " subblock_offset=";
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_NE(out.find("frame_size=" + std::to_string(frame.size()) + "\n"), std::string::npos) << out;
    // The upper 16 rows keep the picture. From byte 16 * 16 * 4 = 1024 on the colours are zero,
    // and alpha is still full because it is removed after decoding.
    Bytes zeroed = opaque;
    for (size_t i = size_t(w * 16 * 4); i < zeroed.size(); ++i)
        zeroed[i] = (i % 4 == 3) ? 0xFF : 0;
    oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeroed.data());
    oracleQuad();
    drawQuad();
    EXPECT_EQ(readBack(), oracleRead());

    // The mapped flag is the byte at offset 48 alone: padding after it asks for no unmap, and the
    // flag asks for one whatever the padding holds.
    struct Flagged {
        uint8_t flag;
        uint8_t padding;
        size_t unmaps;
    } flags[] = {{0, 1, 0}, {0, 0xFF, 0}, {1, 0xFF, 1}};
    for (const Flagged& f : flags) {
        mapped = mappedOk;
        // The flag and the seven bytes after it are written as raw memory, since the structure's
        // member would not let the padding be set apart from it.
        uint8_t* raw = reinterpret_cast<uint8_t*>(&mapped);
        raw[48] = f.flag;
        memset(raw + 49, f.padding, 7);
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(handle++), u64(0)});
        const uint64_t flagged = result64();
        ASSERT_NE(flagged, 0u);
        call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(gen("glGenTextures"))});
        unmapped.clear();
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(flagged)});
        EXPECT_EQ(error(), 0u);
        // The row with padding of 0xFF and a flag of 0 is the telling one: read as a wider number
        // the flag would not be zero and an unmap would be asked for by mistake.
        EXPECT_EQ(unmapped.size(), f.unmaps) << int(f.flag) << " " << int(f.padding);
    }
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2Textures, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

// Two texture units, fixed state and its queries, a deletion and a name bound again, drawn with
// arrays and with client-side elements. The same calls on the oracle give the same answers and
// pixels, whether the reconciler sends the state at once or keeps it back.
const char* kTwoUnitFragment = "precision mediump float;\nvarying vec2 uv;\nuniform sampler2D left;\n"
                               "uniform sampler2D right;\n"
                               "void main() { gl_FragColor = uv.x < 0.5 ? texture2D(left, uv) : texture2D(right, uv); }\n";
// Two triangles that share the edge between corners 1 and 2. They cover the same area as the strip
// of kQuad, so both ways of drawing give the same picture.
const uint16_t kQuadIndices[] = {0, 1, 2, 2, 1, 3};

class Gles2Units : public Gles2Textures {
protected:
    // glVertexAttribPointer while the model has lost the bound vertex array: `line` is printed,
    // the host is not called and no error is recorded.
    void pointerWithoutItsVertexArray(const std::string& line) {
        auto lock = fn<_reconciler_context_data* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
        auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
        auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_and_reset_hostside_call_counter");
        // Changes the number of the bound vertex array in the model alone. The host's own binding
        // stays as it is, so putting 0 back is enough to bring both into line again.
        auto bound = [&](uint32_t array) {
            onWorker([&] {
                _reconciler_context_data* d = lock(kPid, kTid);
                d->bound_vertex_array = array;
                unlock(d);
            });
        };
        bound(4243);
        counter(CALL_HOST_glVertexAttribPointer);
        testing::internal::CaptureStdout();
        call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(0)});
        const std::string printed = testing::internal::GetCapturedStdout();
        bound(0);
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        // The first occurrence is found and the search goes on right behind it. A second one would
        // mean that the failed lookup was reported twice.
        const size_t first = printed.find("descriptor id [4243]");
        EXPECT_EQ(printed.find("descriptor id [4243]", first + 1), std::string::npos) << "one FATAL line: " << printed;
        EXPECT_EQ(counter(CALL_HOST_glVertexAttribPointer), 0u);
        EXPECT_EQ(error(), 0u);
    }
    // Target-side answers of glGetIntegerv and glIsEnabled, each beside the oracle's.
    void expectAnswers(const char* where) {
        SCOPED_TRACE(where);
        const uint32_t pnames[] = {0x0B45, 0x0B74, 0x80C8, 0x80C9, 0x80CA, 0x80CB, 0x84E0, 0x8069, 0x0BD0};
        // The texture binding is among the names, and it is compared as a plain number. That works
        // because the test generates its textures in the same order on both sides and so gets
        // equal names.
        for (uint32_t pname : pnames) {
            const uint64_t out = put(Bytes(4, 0xEE));
            call("glGetIntegerv", {u32(pname), u64(out)});
            GLint want = -1;
            oracle_.gl->glGetIntegerv(pname, &want);
            EXPECT_EQ(read32(out), uint32_t(want)) << std::hex << pname;
        }
        const uint32_t caps[] = {GL_BLEND, GL_CULL_FACE, GL_DITHER, GL_SCISSOR_TEST};
        for (uint32_t cap : caps) {
            call("glIsEnabled", {u32(cap)});
            ASSERT_EQ(returned_.size(), 1u);
            EXPECT_EQ(returned_[0], oracle_.gl->glIsEnabled(cap)) << std::hex << cap;
        }
        EXPECT_EQ(error(), 0u);
    }
    // Makes one call through the handlers and its twin on the oracle, side by side, so that the
    // states of the two do not drift apart in a long scene.
    void both(const char* name, std::initializer_list<Arg> args, const std::function<void(hostwire_gles_imports*)>& o) {
        call(name, args);
        o(oracle_.gl);
    }
    // Fills a 2 by 2 texture on both sides. Alpha is full in all texels, so the blending turned on
    // later still replaces what was there, and another seed gives four other colours.
    void upload(uint32_t tex, GLuint ot, uint8_t seed) {
        Bytes texels(16);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = i % 4 == 3 ? 255 : uint8_t(seed + 37 * i);
        call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
        nearest();
        call("glTexImage2D", {u32(GL_TEXTURE_2D_), i32(0), i32(GL_RGBA), i32(2), i32(2), i32(0), u32(GL_RGBA),
                              u32(GL_UNSIGNED_BYTE), u64(put(texels))});
        oracle_.gl->glBindTexture(GL_TEXTURE_2D, ot);
        oracleNearest();
        oracle_.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    // The order of the steps is the point of this scene: units are switched, state is set, a bound
    // texture is deleted and its name used again, and vertex arrays come and go. The same steps
    // run in the classes with and without deferring, and the results have to be the same.
    void scene() {
        const uint32_t vs = shader(0x8B31, kTexVertex), fs = shader(0x8B30, kTwoUnitFragment);
        call("glCreateProgram", {});
        const uint32_t p = result32();
        call("glAttachShader", {u32(p), u32(vs)});
        call("glAttachShader", {u32(p), u32(fs)});
        call("glBindAttribLocation", {u32(p), u32(0), u64(putText("pos"))}, nameBytes("pos"));
        call("glLinkProgram", {u32(p)});
        call("glUseProgram", {u32(p)});
        hostwire_gles_imports* g = oracle_.gl;
        auto make = [&](GLenum type, const char* text) {
            GLuint sh = g->glCreateShader(type);
            g->glShaderSource(sh, 1, &text, nullptr);
            g->glCompileShader(sh);
            return sh;
        };
        GLuint op = g->glCreateProgram();
        g->glAttachShader(op, make(0x8B31, kTexVertex));
        g->glAttachShader(op, make(0x8B30, kTwoUnitFragment));
        g->glBindAttribLocation(op, 0, "pos");
        g->glLinkProgram(op);
        g->glUseProgram(op);
        // The left sampler reads unit 2 and the right one unit 0. Unit 1 stays empty, so a texture
        // bound on the wrong unit shows as a half that is missing.
        struct Sampler {
            const char* name;
            int unit;
        } samplers[] = {{"left", 2}, {"right", 0}};
        for (const Sampler& sm : samplers) {
            call("glGetUniformLocation", {u32(p), u64(putText(sm.name))}, nameBytes(sm.name));
            call("glUniform1i", {i32(int32_t(result32())), i32(sm.unit)});
            g->glUniform1i(g->glGetUniformLocation(op, sm.name), sm.unit);
        }
        both("glEnableVertexAttribArray", {u32(0)}, [](hostwire_gles_imports* o) { o->glEnableVertexAttribArray(0); });
        quad_ = put(le(kQuad, sizeof kQuad));
        expectAnswers("defaults");

        // Unit 2 gets the left texture, unit 0 the right one; the active unit ends at 0.
        const uint32_t left = gen("glGenTextures"), right = gen("glGenTextures");
        GLuint ot[2];
        g->glGenTextures(2, ot);
        both("glActiveTexture", {u32(GL_TEXTURE0 + 2)}, [](hostwire_gles_imports* o) { o->glActiveTexture(GL_TEXTURE0 + 2); });
        upload(left, ot[0], 11);
        expectAnswers("unit 2 current");
        both("glActiveTexture", {u32(GL_TEXTURE0)}, [](hostwire_gles_imports* o) { o->glActiveTexture(GL_TEXTURE0); });
        upload(right, ot[1], 90);
        both("glCullFace", {u32(GL_FRONT)}, [](hostwire_gles_imports* o) { o->glCullFace(GL_FRONT); });
        both("glDepthFunc", {u32(GL_LEQUAL)}, [](hostwire_gles_imports* o) { o->glDepthFunc(GL_LEQUAL); });
        both("glBlendFuncSeparate", {u32(GL_SRC_ALPHA), u32(GL_ONE_MINUS_SRC_ALPHA), u32(GL_ONE), u32(GL_ZERO)},
             [](hostwire_gles_imports* o) { o->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO); });
        both("glEnable", {u32(GL_BLEND)}, [](hostwire_gles_imports* o) { o->glEnable(GL_BLEND); });
        both("glDisable", {u32(GL_DITHER)}, [](hostwire_gles_imports* o) { o->glDisable(GL_DITHER); });
        expectAnswers("state set");
        call("glViewport", {i32(0), i32(0), i32(kSize), i32(kSize)});
        g->glViewport(0, 0, kSize, kSize);
        drawQuad();
        oracleQuad();
        Bytes shown = readBack();
        EXPECT_EQ(shown, oracleRead()) << "both units drawn";
        // Each half of the picture shows one column of its 2 by 2 texture, two texels from the
        // left one and two from the right one.
        EXPECT_EQ(distinctPixels(shown), 4u);

        // The right texture goes while bound; its name bound again is a new texture.
        call("glDeleteTextures", {i32(1), u64(put(le(&right, 4)))}, le(&right, 4));
        // The oracle deletes its texture at the same moment and then binds the old name again as
        // well. In both worlds the name then stands for a new texture without content, which
        // upload fills.
        g->glDeleteTextures(1, &ot[1]);
        expectAnswers("deleted");
        upload(right, ot[1], 200);
        expectAnswers("bound again");
        // Element draws from client memory, each with other vertices than the draw before, so an
        // array left unstreamed shows: array 0 of the default vertex array is enabled throughout.
        const float small[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        const uint64_t indices = put(le(kQuadIndices, sizeof kQuadIndices));
        auto drawElements = [&](const float* vertices, const char* what, size_t distinct) {
            SCOPED_TRACE(what);
            call("glVertexAttribPointer", {u32(0), i32(2), u32(GL_FLOAT), u8(0), i32(0), u64(put(le(vertices, 32)))});
            call("glDrawElements", {u32(GL_TRIANGLES), i32(6), u32(GL_UNSIGNED_SHORT), u64(indices)});
            // The oracle draws from the test's own arrays with no buffer bound, just as the
            // handlers read theirs from target memory. The number of colours is checked as well,
            // in case both sides should draw too little.
            g->glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, vertices);
            g->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kQuadIndices);
            const Bytes pixels = readBack();
            EXPECT_EQ(pixels, oracleRead()) << "the new texture on unit 0, the left one still on unit 2";
            EXPECT_EQ(distinctPixels(pixels), distinct);
        };
        // The last draw's right half stays outside the small quad beside the new texture's texels.
        drawElements(small, "a small quad", 6u);
        // Another vertex array, with array 0 disabled, bound and left (the oracle's state is the same
        // without the detour).
        const uint64_t vaOut = put(Bytes(4, 0));
        call("glGenVertexArraysOES", {i32(1), u64(vaOut)}, Bytes(4, 0));
        const uint32_t va = read32(vaOut);
        call("glBindVertexArrayOES", {u32(va)});
        call("glDisableVertexAttribArray", {u32(0)});
        call("glBindVertexArrayOES", {u32(0)});
        // The vertices are others than in the draw before. If the disabled array 0 of the other
        // vertex array were taken for the default one's, the host would draw with the old
        // positions or none at all.
        drawElements(kQuad, "the whole quad after binding 0", 4u);
        // Left by deleting it while bound; a clear first, so the small quad shows on its own.
        call("glBindVertexArrayOES", {u32(va)});
        call("glDeleteVertexArraysOES", {i32(1), u64(put(le(&va, 4)))}, le(&va, 4));
        call("glClear", {u32(GL_COLOR_BUFFER_BIT)});
        g->glClear(GL_COLOR_BUFFER_BIT);
        // Four texels and the clear colour around them make five. The vertex array that was
        // deleted while bound has left array 0 of the default one enabled.
        drawElements(small, "a small quad after the deletion", 5u);
        EXPECT_EQ(error(), 0u);
    }
};

TEST_P(Gles2Units, AnswersAndPixelsMatchTheSameCallsOnTheHost) { scene(); }

TEST_P(Gles2Units, AnAttributePointerWithoutItsVertexArrayLeavesTheHostUnaware) {
    pointerWithoutItsVertexArray("FATAL [RECONCILER] Could not find currently bound vertex array object descriptor id "
                                 "[4243]. Host-side will NOT be aware of the call\n");
}

class Gles2Deferred : public Gles2Units {
protected:
    // With this setting state changes are kept back and sent with the call that needs them. The
    // tests inherited from the class above have to give the same answers all the same.
    std::string extraSettings() override { return "deferCommands 1\n"; }
    // The host's own state on the worker: active unit and the 2D binding of unit `unit`.
    std::pair<GLint, GLint> hostUnit(uint32_t unit) {
        // The host is asked on the worker, past the reconciler. To read the binding of another
        // unit that unit has to be made active for a moment, and the old one is put back so that
        // looking changes nothing.
        GLint active = 0, bound = -1;
        onWorker([&] {
            target_.gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            target_.gl->glActiveTexture(GL_TEXTURE0 + unit);
            target_.gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            target_.gl->glActiveTexture(GLenum(active));
        });
        return {active, bound};
    }
};

TEST_P(Gles2Deferred, AnswersAndPixelsMatchTheSameCallsOnTheHost) { scene(); }

// Deferred, the lookup belongs to the check for a repeated call, and its line says only that.
TEST_P(Gles2Deferred, AnAttributePointerWithoutItsVertexArrayFailsTheRepeatCheck) {
    pointerWithoutItsVertexArray("FATAL [RECONCILER] Could not find currently bound vertex array object descriptor id "
                                 "[4243].\n");
}

TEST_P(Gles2Deferred, TextureStateReachesTheHostWithTheCallThatNeedsIt) {
    const uint32_t tex = gen("glGenTextures");
    call("glActiveTexture", {u32(GL_TEXTURE0 + 3)});
    ASSERT_EQ(error(), 0u);
    // The target has made unit 3 active, but the host still has unit 0 and nothing bound there,
    // since no call has needed the unit yet.
    EXPECT_EQ(hostUnit(3), std::make_pair(GLint(GL_TEXTURE0), GLint(0))) << "kept back";
    // The bind itself reaches the host at once, on the unit the target made active.
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    ASSERT_EQ(error(), 0u);
    // The binding on the host is checked to be nonzero only, because the host's name of the
    // texture need not be the target's.
    const std::pair<GLint, GLint> bound = hostUnit(3);
    EXPECT_EQ(bound.first, GLint(GL_TEXTURE0 + 3));
    EXPECT_NE(bound.second, 0);
    const uint64_t out = put(Bytes(4, 0));
    call("glGetIntegerv", {u32(0x8069), u64(out)});
    EXPECT_EQ(read32(out), tex) << "the target sees its own binding";
    // A bind the host refuses is the target's error and leaves the binding as it was.
    testing::internal::CaptureStdout();
    // The texture became a two-dimensional one at its first bind, so binding it as a cube map is
    // refused by the host. The record of the cube binding must then stay at 0.
    call("glBindTexture", {u32(0x8513 /* GL_TEXTURE_CUBE_MAP */), u32(tex)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), GL_INVALID_OPERATION_);
    EXPECT_NE(printed.find("ERROR [RECONCILER] glBindTexture() failed, host side context data won't be updated."),
              std::string::npos)
        << printed;
    call("glGetIntegerv", {u32(0x8514 /* GL_TEXTURE_BINDING_CUBE_MAP */), u64(out)});
    EXPECT_EQ(read32(out), 0u);
    // A texture call leaves unit 3 current, as the target asked.
    nearest();
    const std::pair<GLint, GLint> after = hostUnit(3);
    EXPECT_EQ(after.first, GLint(GL_TEXTURE0 + 3));
    EXPECT_NE(after.second, 0);
    // An active unit beyond the units is refused by the reconciler itself.
    call("glActiveTexture", {u32(GL_TEXTURE0 + 4096)});
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    call("glGetIntegerv", {u32(0x84E0), u64(out)});
    EXPECT_EQ(read32(out), uint32_t(GL_TEXTURE0 + 3));
    // Deleting the bound texture and binding its name again reaches the host once more.
    call("glDeleteTextures", {i32(1), u64(put(le(&tex, 4)))}, le(&tex, 4));
    // The host drops the binding by itself when the bound texture is deleted. If the record kept
    // it, the bind below would look like a repetition and would not be sent.
    EXPECT_EQ(hostUnit(3).second, 0);
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    nearest();
    EXPECT_NE(hostUnit(3).second, 0) << "the name bound again is bound on the host";
    EXPECT_EQ(error(), 0u);
    if (GetParam())
        return; // an ES 2.0 host has no sampler objects
    // The sampler binding is the host's, of the unit the target made active while it is kept back.
    auto genHandle = fn<void (*)(int, const char*, int, uint64_t, int32_t, uint64_t, const uint32_t*, uint32_t)>(
        "_Z24gles20_shared_gen_handleiPKcimimPKjj");
    const uint64_t names = put(Bytes(4, 0));
    // There is no ES 2 message for samplers, so the shared routine is called directly with the
    // kind for samplers. It writes the new name into target memory, where it is read as usual.
    onWorker([&] { genHandle(GEN_SAMPLER, "gles30_glGenSamplers", kPid, kTid, 1, names, nullptr, 0); });
    const uint32_t sampler = read32(names);
    ASSERT_NE(sampler, 0u);
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
    ASSERT_NE(d, nullptr);
    const uint32_t host = d->data_shared->samplers[sampler].host;
    unlock(d);
    // The sampler is bound on the host alone, to unit 0, while unit 3 is current there. Answering
    // the query therefore needs the host to be switched to unit 0 first, which the target has
    // asked for and the reconciler has kept back.
    onWorker([&] { target_.gl->glBindSampler(0, host); });
    call("glActiveTexture", {u32(GL_TEXTURE0)});
    call("glGetIntegerv", {u32(0x8919), u64(out)});
    EXPECT_EQ(read32(out), sampler) << "unit 0's sampler";
    EXPECT_EQ(hostUnit(0).first, GLint(GL_TEXTURE0));
    EXPECT_EQ(error(), 0u);
}

// Two target contexts on one thread: what each keeps back is its own.
TEST_P(Gles2Deferred, EachContextKeepsItsOwnRecord) {
    auto add = fn<bool (*)(int, void*, void*, void*, uint64_t, uint64_t, int, int, int, int)>(
        "_Z37reconciler_object_manager_add_contextiPvS_S_mmiiii");
    auto bind = fn<bool (*)(int, uint64_t, uint64_t, void*, void*, uint32_t)>(
        "_Z48reconciler_object_manager_bind_context_to_threadimmPvS_j");
    const int major = GetParam() ? 2 : 3, minor = GetParam() ? 0 : 1;
    // A second host context with its own surface, made from the same tables of entry points. The
    // library knows it as context 2 and the fixture's own as context 1.
    Egl second{target_.egl, target_.gl};
    bool opened = false;
    onWorker([&] {
        opened = second.open(major, minor);
        if (opened) {
            add(kPid, second.display, second.context, second.config, 2, 0, 2, 0, major, minor);
            bind(kPid, 2, kTid, second.surface, second.surface, 0);
        }
    });
    ASSERT_TRUE(opened);
    auto use = [&](Egl& e, uint64_t context) {
        // Two steps are needed on the worker: the host's context is made current, and the library
        // is told which of its contexts now belongs to the thread. With only one of them the
        // records and the host would not speak of the same context.
        onWorker([&] {
            e.egl->eglMakeCurrent(e.display, e.surface, e.surface, e.context);
            bind(kPid, context, kTid, e.surface, e.surface, 0);
        });
    };
    struct Want {
        uint32_t active, cullMode, bound;
        bool cull, dither;
    };
    // Asks for three values and two capabilities through the handlers. The expected values are the
    // target's, kept back or not, so the caller does not have to know what has been sent.
    auto expectState = [&](const char* where, const Want& w) {
        SCOPED_TRACE(where);
        const uint64_t out = put(Bytes(4, 0xEE));
        const std::pair<uint32_t, uint32_t> pnames[] = {{0x84E0, w.active}, {0x0B45, w.cullMode}, {0x8069, w.bound}};
        for (const auto& p : pnames) {
            call("glGetIntegerv", {u32(p.first), u64(out)});
            EXPECT_EQ(read32(out), p.second) << std::hex << p.first;
        }
        const std::pair<uint32_t, bool> caps[] = {{GL_CULL_FACE, w.cull}, {GL_DITHER, w.dither}};
        for (const auto& c : caps) {
            call("glIsEnabled", {u32(c.first)});
            ASSERT_EQ(returned_.size(), 1u);
            EXPECT_EQ(returned_[0] != 0, c.second) << std::hex << c.first;
        }
        EXPECT_EQ(error(), 0u);
    };
    // The second context, current now, changes its own state.
    const uint32_t tex = gen("glGenTextures");
    call("glActiveTexture", {u32(GL_TEXTURE0 + 5)});
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    call("glEnable", {u32(GL_CULL_FACE)});
    call("glCullFace", {u32(GL_FRONT)});
    expectState("second context", {GL_TEXTURE0 + 5, GL_FRONT, tex, true, true});
    use(target_, 1);
    // The first context still has its defaults: unit 0, back faces culled but culling off,
    // dithering on, and no texture bound.
    expectState("first context untouched", {GL_TEXTURE0, GL_BACK, 0, false, true});
    call("glActiveTexture", {u32(GL_TEXTURE0 + 2)});
    call("glDisable", {u32(GL_DITHER)});
    // The changes just made in the first context are still kept back at this switch. They must not
    // be sent to the second one, and they have to be there when the first one comes back.
    use(second, 2);
    expectState("second context again", {GL_TEXTURE0 + 5, GL_FRONT, tex, true, true});
    use(target_, 1);
    expectState("first context again", {GL_TEXTURE0 + 2, GL_BACK, 0, false, false});
    onWorker([&] {
        // The second context is closed on the thread it was current on. The fixture's context is
        // made current again, as the teardown expects it there.
        second.close();
        target_.egl->eglMakeCurrent(target_.display, target_.surface, target_.surface, target_.context);
    });
}

// Deferred state while the target runs its own library, which the harness plays: it tells 8
// texture units and 8 attribute arrays (fewer than the host has), and every call the reconciler
// sends it is kept in order, as (name, arguments).
class Gles2DeferredOnTarget : public Gles2 {
protected:
    std::string extraSettings() override { return "deferCommands 1\ncallOnTargetAPI 1\nhostwireLogLevel 3\n"; }
    void SetUp() override {
        // Set before the base SetUp, because the limits are asked for while the context is first
        // made current. The same function then stays in place for the whole test.
        library_ = [this](uint32_t type, const Bytes& body, Bytes*, uint32_t* error) {
            auto field = [&](size_t at) {
                uint32_t v = 0;
                if (body.size() >= at + 4)
                    memcpy(&v, body.data() + at, 4);
                return v;
            };
            for (const char* name : {"glActiveTexture", "glBindTexture", "glBlendFuncSeparate", "glCullFace",
                                     "glDepthFunc", "glEnable", "glDisable", "glEnableVertexAttribArray",
                                     "glDisableVertexAttribArray"}) {
                if (type != typeOf(name) - 7)
                    continue;
                std::string text = name;
                // The arguments are written behind the name as decimal numbers, four bytes each. A
                // call is thus kept as one text, such as a bind with its target and name, and
                // whole sequences can be compared.
                for (size_t at = 0; at + 4 <= body.size(); at += 4)
                    text += " " + std::to_string(field(at));
                calls_.push_back(text);
                *error = failing_ == name ? 0x0500 : 0;
                return true;
            }
            if (type != typeOf("glGetIntegerv") - 7)
                return false;
            const uint32_t pname = field(0);
            uint64_t at = 0;
            memcpy(&at, body.data() + 4, 8);
            // The questions are noted in order, those that the fixture answers among them, so that
            // the test can check which limits are asked for and when.
            asked_.push_back(pname);
            const uint32_t eight = 8, none = 0;
            if (pname == 0x8B4D /* GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS */ || pname == 0x8869 /* GL_MAX_VERTEX_ATTRIBS */)
                memory_.put(at, le(&eight, 4));
            else if (pname == 0x86A2 /* GL_NUM_COMPRESSED_TEXTURE_FORMATS */)
                memory_.put(at, le(&none, 4));
            else
                return false; // the scissor box and viewport: the host's
            return true;
        };
        Gles2::SetUp();
    }
    // The host's own state on the worker: active unit and the 2D binding of unit `unit`.
    std::pair<GLint, GLint> hostUnit(uint32_t unit) {
        // Looks at the host directly on the worker, moves to the wanted unit to read its binding
        // and goes back to the unit found, so the check leaves no trace in the host's state.
        GLint active = 0, bound = -1;
        onWorker([&] {
            target_.gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            target_.gl->glActiveTexture(GL_TEXTURE0 + unit);
            target_.gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            target_.gl->glActiveTexture(GLenum(active));
        });
        return {active, bound};
    }
    std::vector<uint32_t> asked_;
    std::vector<std::string> calls_;
    std::string failing_; // the target's call that reports GL_INVALID_ENUM
};

TEST_P(Gles2DeferredOnTarget, RecordsTakeTheTargetsLimitsAndSyncsReachBothSides) {
    // The context's limits come from the target in turn, then its attribute arrays once more.
    EXPECT_EQ(asked_, (std::vector<uint32_t>{0x0C10, 0x0BA2, 0x86A2, 0x8B4D, 0x8869, 0x8869}));
    auto lock = fn<void* (*)(int, uint64_t)>("_Z43reconciler_object_manager_lock_context_dataim");
    auto unlock = fn<bool (*)(void*)>("_Z45reconciler_object_manager_unlock_context_dataP24_reconciler_context_data");
    GLint hostAttribs = 0;
    onWorker([&] { target_.gl->glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &hostAttribs); });
    ASSERT_GT(hostAttribs, 8);
    {
        auto* d = static_cast<_reconciler_context_data*>(lock(kPid, kTid));
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->deferred_global, nullptr);
        ASSERT_NE(d->deferred_vaa, nullptr);
        EXPECT_EQ(d->target_constants.max_combined_texture_image_units, 8u);
        // The target has 8 attribute arrays and the host more. Only the first 8 can be used by the
        // target, but there is room for all of the host's, so that each host array has its place
        // in the record.
        EXPECT_EQ(d->deferred_vaa->count, 8u) << "the smaller of the two";
        EXPECT_EQ(d->deferred_vaa->capacity, uint32_t(hostAttribs)) << "the larger of the two";
        unlock(d);
    }
    // A unit beyond the target's eight is refused.
    testing::internal::CaptureStdout();
    // Unit 10 is 0x84CA, which the host would accept. The limit that counts is the target's, and
    // the line names the 8 units it has.
    call("glActiveTexture", {u32(GL_TEXTURE0 + 10)});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), GL_INVALID_ENUM_);
    EXPECT_NE(out.find("glActiveTexture(0x84ca) names none of the context's 8 texture units"), std::string::npos)
        << out;

    // Texture 7 on unit 3, with unit 0 active again: the units are kept back until a call needs
    // them.
    const uint32_t tex = 7;
    call("glGenTextures", {i32(1), u64(put(Bytes(4, 0)))}, le(&tex, 4));
    calls_.clear();
    call("glActiveTexture", {u32(GL_TEXTURE0 + 3)});
    // The first recorded call is added to the message only if the check fails. Google Test does
    // not evaluate what follows the check when it passes, so front is not called on an empty list.
    EXPECT_TRUE(calls_.empty()) << calls_.front();
    EXPECT_EQ(hostUnit(3), std::make_pair(GLint(GL_TEXTURE0), GLint(0))) << "kept back";
    // The bind is made on the host at once, on unit 3, which goes to both sides first; the target's
    // bind and unit 0 follow with the next texture call, so the target sees the calls in order.
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    // The bind needs unit 3 on the host, so the unit goes to the target as well. The target's own
    // bind is not sent yet and therefore does not appear here.
    EXPECT_EQ(calls_, (std::vector<std::string>{"glActiveTexture " + std::to_string(GL_TEXTURE0 + 3)}));
    const std::pair<GLint, GLint> atBind = hostUnit(3);
    EXPECT_EQ(atBind.first, GLint(GL_TEXTURE0 + 3));
    EXPECT_NE(atBind.second, 0) << "bound on the host at once";
    calls_.clear();
    call("glActiveTexture", {u32(GL_TEXTURE0)});
    EXPECT_TRUE(calls_.empty()) << calls_.front();
    call("glTexParameteri", {u32(GL_TEXTURE_2D_), u32(GL_TEXTURE_MIN_FILTER_), i32(GL_NEAREST_)});
    // The bind comes first, while the target is still on unit 3, and then the switch to unit 0. In
    // the other order the target would bind texture 7 on unit 0.
    EXPECT_EQ(calls_, (std::vector<std::string>{"glBindTexture " + std::to_string(GL_TEXTURE_2D_) + " 7",
                                                "glActiveTexture " + std::to_string(GL_TEXTURE0)}));
    const std::pair<GLint, GLint> host = hostUnit(3);
    EXPECT_EQ(host.first, GLint(GL_TEXTURE0));
    EXPECT_NE(host.second, 0) << "the host's texture is bound on unit 3";
    EXPECT_EQ(error(), 0u);
    // Nothing more to send: another texture call sends nothing.
    calls_.clear();
    call("glTexParameteri", {u32(GL_TEXTURE_2D_), u32(GL_TEXTURE_MAG_FILTER_), i32(GL_NEAREST_)});
    EXPECT_TRUE(calls_.empty()) << calls_.front();

    // A target that refuses the deferred unit is told of, and the unit counts as sent anyway.
    failing_ = "glActiveTexture";
    call("glActiveTexture", {u32(GL_TEXTURE0 + 5)});
    testing::internal::CaptureStdout();
    call("glTexParameteri", {u32(GL_TEXTURE_2D_), u32(GL_TEXTURE_MIN_FILTER_), i32(GL_NEAREST_)});
    out = testing::internal::GetCapturedStdout();
    failing_.clear();
    EXPECT_NE(out.find("FATAL [RECONCILER] A deferred target-side glActiveTexture() call returned error code [1280]. "
                       "Cannot revert.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(calls_, (std::vector<std::string>{"glActiveTexture " + std::to_string(GL_TEXTURE0 + 5)}));
    EXPECT_EQ(hostUnit(5).first, GLint(GL_TEXTURE0 + 5));
    // A further texture call sends nothing, which shows that the refused switch is not left
    // waiting. The target sees no error from either call.
    calls_.clear();
    call("glTexParameteri", {u32(GL_TEXTURE_2D_), u32(GL_TEXTURE_MIN_FILTER_), i32(GL_NEAREST_)});
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2DeferredOnTarget, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2Units, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2Deferred, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

// The host's framebuffer work around giving a texture a buffer's image, recorded around the
// host's own entry points, and the host bindings the thread's worker finds.
hostwire_gles_imports* g_hostGl = nullptr;
// The real entry points, filled in by the test before it swaps the table. The replacements write
// down the call and pass it on, so the host really does what is recorded.
PFNGLBINDFRAMEBUFFERPROC g_hostBindFramebuffer = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DPROC g_hostFramebufferTexture2D = nullptr;
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC g_hostImageTarget = nullptr;
std::vector<std::string> g_framebufferCalls;
// The record is made before the host is called and holds the plain numbers, so a sequence can be
// compared as text in the order in which the calls were made.
void GL_APIENTRY recordingBindFramebuffer(GLenum target, GLuint name) {
    g_framebufferCalls.push_back("bind " + std::to_string(target) + " " + std::to_string(name));
    g_hostBindFramebuffer(target, name);
}
void GL_APIENTRY recordingFramebufferTexture2D(GLenum target, GLenum point, GLenum kind, GLuint texture, GLint level) {
    g_framebufferCalls.push_back("attach " + std::to_string(target) + " " + std::to_string(point) + " " +
                                 std::to_string(kind) + " " + std::to_string(texture) + " " + std::to_string(level));
    g_hostFramebufferTexture2D(target, point, kind, texture, level);
}
void GL_APIENTRY recordingImageTarget(GLenum target, GLeglImageOES image) {
    g_framebufferCalls.push_back("image " + std::to_string(target));
    g_hostImageTarget(target, image);
}
GLint g_hostBindings[3];
std::atomic<bool> g_bindingsRead{false};
// Runs on the worker, where the host's context is current. The three answers are stored before the
// atomic flag is set, so a thread that sees the flag can read them without a lock.
void readHostBindings(int, uint64_t, const uint8_t*, uint32_t) {
    const GLenum names[3] = {0x8CA6 /* draw */, 0x8CAA /* read */, 0x8069 /* GL_TEXTURE_BINDING_2D */};
    for (int i = 0; i < 3; ++i)
        g_hostGl->glGetIntegerv(names[i], &g_hostBindings[i]);
    g_bindingsRead = true;
}

// A framebuffer that has the texture at colour attachment 2 has it detached around the host's
// call and attached again at the same point and level; the host's read and draw framebuffer
// bindings are what they were before.
class Gles2ImageFramebuffers : public Gles2Textures {
protected:
    // Hands the function to the worker and waits for its flag. The result is the draw framebuffer,
    // the read framebuffer and the two-dimensional texture, in that order, as host names; the test
    // uses them by index.
    std::vector<GLint> hostBindings() {
        auto run = fn<bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t), const uint8_t*,
                               uint32_t)>("reconciler_test_support_run_on_worker");
        g_hostGl = oracle_.gl;
        g_bindingsRead = false;
        uint8_t none[1] = {};
        EXPECT_TRUE(run && run(kPid, kTid, &readHostBindings, none, 0));
        for (int i = 0; i < 60000 && !g_bindingsRead.load(); ++i) // the bound only catches a hang
            usleep(1000);
        EXPECT_TRUE(g_bindingsRead.load());
        return std::vector<GLint>(g_hostBindings, g_hostBindings + 3);
    }
};

TEST_P(Gles2ImageFramebuffers, TheAttachedTextureIsDetachedAndAttachedAgainAroundTheHostsCall) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor b = {};
    b.image_target = 0x3140;
    b.format = GL_RGBA;
    b.type = GL_UNSIGNED_BYTE;
    b.width = 4;
    b.height = 4;
    b.stride = 16;
    b.bpp = 32;
    b.target_data_address = put(Bytes(64, 0x33));
    const uint32_t os = 2, done = 1;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&b, sizeof b);
        if (type == 461)
            *answer = le(&done, 4);
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xC00), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    const uint32_t tex = gen("glGenTextures"), drawn = gen("glGenFramebuffers"), read = gen("glGenFramebuffers");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(read)});
    call("glBindFramebuffer", {u32(GL_FRAMEBUFFER), u32(drawn)});
    constexpr uint32_t kColour2 = 0x8CE2;
    call("glFramebufferTexture2D", {u32(GL_FRAMEBUFFER), u32(kColour2), u32(GL_TEXTURE_2D_), u32(tex), i32(0)});
    // The framebuffer drawn to was bound at both points just before. Moving the read point away
    // from it gives the two points different values, so a restore that sets both alike would be
    // noticed.
    call("glBindFramebuffer", {u32(0x8CA8 /* GL_READ_FRAMEBUFFER */), u32(read)});
    ASSERT_EQ(error(), 0u);
    const std::vector<GLint> before = hostBindings();
    ASSERT_NE(before[0], before[1]) << "distinct read and draw framebuffers";
    hostwire_gles_imports* g = oracle_.gl;
    g_framebufferCalls.clear();
    g_hostBindFramebuffer = g->glBindFramebuffer;
    g_hostFramebufferTexture2D = g->glFramebufferTexture2D;
    g_hostImageTarget = g->glEGLImageTargetTexture2DOES;
    g->glBindFramebuffer = recordingBindFramebuffer;
    g->glFramebufferTexture2D = recordingFramebufferTexture2D;
    g->glEGLImageTargetTexture2DOES = recordingImageTarget;
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
    g->glBindFramebuffer = g_hostBindFramebuffer;
    g->glFramebufferTexture2D = g_hostFramebufferTexture2D;
    g->glEGLImageTargetTexture2DOES = g_hostImageTarget;
    EXPECT_EQ(error(), 0u);
    const std::string fb = std::to_string(GL_FRAMEBUFFER), point = std::to_string(kColour2),
                      kind = std::to_string(GL_TEXTURE_2D_);
    // Step by step: the draw framebuffer is bound at the common point, the texture is detached,
    // the image is given, and the same texture is attached again at level 0. Binding at the common
    // point also moved the read framebuffer, so the read and the draw point are put back one by
    // one at the end.
    EXPECT_EQ(g_framebufferCalls,
              (std::vector<std::string>{"bind " + fb + " " + std::to_string(before[0]),
                                        "attach " + fb + " " + point + " " + kind + " 0 0", "image " + kind,
                                        "attach " + fb + " " + point + " " + kind + " " + std::to_string(before[2]) + " 0",
                                        "bind 36008 " + std::to_string(before[1]),
                                        "bind 36009 " + std::to_string(before[0])}));
    EXPECT_EQ(hostBindings(), before);
}

// Separate read and draw framebuffers and a colour attachment 2 are not part of ES 2.0, so this
// runs on the ES 3.1 host alone.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2ImageFramebuffers, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return std::string("Es31Host"); });

// With cacheNativeBuffer on, a buffer's copy serves nine uses of ten, and every buffer of its
// width, height and depth shares it; a buffer of another size has a copy of its own.
class Gles2TexturesCached : public Gles2Textures {
protected:
    // The cache is on for these tests, and a framebuffer size is given along with it. The buffers
    // used below are far smaller than these 64 by 64 pixels.
    std::string extraSettings() override { return "cacheNativeBuffer 1\nfbWidth 64\nfbHeight 64\n"; }
};

TEST_P(Gles2TexturesCached, ACopyServesNineUsesOfTenPerBuffer) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor buffers[3] = {};
    for (auto& b : buffers) {
        b.image_target = 0x3140;
        b.format = GL_RGBA;
        b.type = GL_UNSIGNED_BYTE;
        b.width = 4;
        // The third buffer is half as high as the other two and therefore needs a copy of its own.
        // Each buffer has its own address and its own fill byte, so the reads can be told apart by
        // address.
        b.height = &b == buffers + 2 ? 2 : 4;
        b.stride = 16;
        b.bpp = 32;
        b.target_data_address = put(Bytes(64, uint8_t(&b - buffers + 1)));
    }
    // Points at the descriptor to answer with. It has to be set before an image is made, as the
    // request for it is answered from here.
    const winsys_buffer_object_descriptor* next = nullptr;
    const uint32_t os = 2, done = 1;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(next, sizeof *next);
        if (type == 461)
            *answer = le(&done, 4);
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
    uint64_t images[3];
    for (int i = 0; i < 3; ++i) {
        next = &buffers[i];
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xC00 + i), u64(0)});
        images[i] = result64();
        ASSERT_NE(images[i], 0u);
    }
    const uint32_t tex = gen("glGenTextures");
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(tex)});
    auto readsOf = [&](const winsys_buffer_object_descriptor& b) {
        return std::count_if(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == b.target_data_address; });
    };
    reads_.clear();
    // Eleven uses of one image: the first reads the buffer, nine are served from the copy, and the
    // eleventh reads again. The counter of the copy has then just started anew, so the next buffer
    // of the same size is served from it.
    for (int use = 0; use < 11; ++use)
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(images[0])});
    EXPECT_EQ(readsOf(buffers[0]), 2) << "read at the first use and at the tenth reuse";
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(images[1])});
    EXPECT_EQ(readsOf(buffers[1]), 0) << "a buffer of the same size takes the copy";
    call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(images[2])});
    EXPECT_EQ(readsOf(buffers[2]), 1) << "a buffer of another size is read for itself";
    EXPECT_EQ(error(), 0u);
}

// With the cache on, every use that gives a texture the image says, after the upload and the
// texture's association, that it read the texture, whether its pixels came from the buffer or
// from the cached copy.
TEST_P(Gles2TexturesCached, EveryImageUseSaysItReadTheTextureAfterItsUpload) {
    const uint64_t d = display();
    winsys_buffer_object_descriptor b = {};
    b.image_target = 0x3140;
    b.format = GL_RGBA;
    b.type = GL_UNSIGNED_BYTE;
    b.width = 4;
    b.height = 2;
    b.stride = 16;
    b.bpp = 32;
    b.target_data_address = put(Bytes(32, 0x5A));
    const uint32_t os = 2, done = 1;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(&b, sizeof b);
        if (type == 461)
            *answer = le(&done, 4);
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
    call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xC00), u64(0)});
    const uint64_t image = result64();
    ASSERT_NE(image, 0u);
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(gen("glGenTextures"))});
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_NE(level, nullptr);
    const uint32_t saved = *level;
    // The line gives the height first and then the width: the buffer is 4 wide and 2 high and
    // shows as 2 * 4.
    const char* const read = "DEBUG [RECONCILER] Read texture on 32bpp 2 * 4\n";
    const char* const cached = "DEBUG [RECONCILER] Use cached texture on 32bpp 2 * 4\n";
    // Two uses in a row: the first has to fetch the pixels from the buffer, the second finds them
    // in the copy. The final line about the read is there both times, the one about the cache only
    // the second time.
    for (int use = 0; use < 2; ++use) {
        SCOPED_TRACE(use ? "from the cache" : "from the buffer");
        *level = 6566;
        const std::string out = printedBy("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(image)});
        *level = saved;
        const size_t upload = out.find("INFO [RECONCILER] Updating texture pixel data: ");
        const size_t association = out.find("DEBUG [RECONCILER] Creating association between target EGLImage ");
        ASSERT_NE(upload, std::string::npos) << out;
        ASSERT_NE(association, std::string::npos) << out;
        EXPECT_LT(upload, association) << out;
        // The search gives a position beyond any text when nothing is found, and that would pass
        // this comparison. The check that follows makes sure that the line is there at all.
        EXPECT_GT(out.find(read), association) << out;
        EXPECT_NE(out.find(read), std::string::npos) << out;
        EXPECT_EQ(out.find(cached) != std::string::npos, use == 1) << out;
        EXPECT_EQ(error(), 0u);
    }
}

// A buffer that another image describes with another size is read again for that size, whose copy
// then serves the next nine uses; the tenth reads the buffer again.
TEST_P(Gles2TexturesCached, ACopyReadAgainForAnotherDescriptionServesTheNextNineUses) {
    const uint64_t d = display();
    const uint64_t pixels = put(Bytes(64, 0x21));
    winsys_buffer_object_descriptor buffers[2] = {};
    for (auto& b : buffers) {
        b.image_target = 0x3140;
        b.format = GL_RGBA;
        b.type = GL_UNSIGNED_BYTE;
        b.width = 4;
        // Both descriptions point at the same pixels and differ in height only, 2 against 4. The
        // 64 bytes behind the address are enough for the taller one at 16 bytes a row.
        b.height = &b == buffers ? 2 : 4;
        b.stride = 16;
        b.bpp = 32;
        b.target_data_address = pixels;
    }
    const winsys_buffer_object_descriptor* next = nullptr;
    const uint32_t os = 2, done = 1;
    library_ = [&](uint32_t type, const Bytes& body, Bytes* answer, uint32_t*) {
        if (type == 464)
            *answer = le(&os, 4);
        if (type == 460)
            *answer = le(next, sizeof *next);
        if (type == 461)
            *answer = le(&done, 4);
        if (type == 467)
            *answer = Bytes(body.begin() + 8, body.begin() + 72);
        return type == 464 || type == 460 || type == 461 || type == 467;
    };
    uint64_t images[2];
    for (int i = 0; i < 2; ++i) {
        next = &buffers[i];
        call("eglCreateImageKHR", {u64(d), u64(0), u32(0x3140), u64(0xC00 + i), u64(0)});
        images[i] = result64();
        ASSERT_NE(images[i], 0u);
    }
    call("glBindTexture", {u32(GL_TEXTURE_2D_), u32(gen("glGenTextures"))});
    // The descriptor is set along with the image, so whatever the reconciler asks about the buffer
    // during the use gets the description that belongs to this image.
    auto use = [&](int i) {
        next = &buffers[i];
        call("glEGLImageTargetTexture2DOES", {u32(GL_TEXTURE_2D_), u64(images[i])});
    };
    auto readsOfBuffer = [&] {
        return std::count_if(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == pixels; });
    };
    reads_.clear();
    use(0);
    use(1);
    EXPECT_EQ(readsOfBuffer(), 2) << "the taller description reads the buffer again";
    reads_.clear();
    // The second description read the buffer just above, so its copy is new. Nine uses are served
    // from it without a read, and the one after them reads the buffer once more.
    for (int i = 0; i < 9; ++i)
        use(1);
    EXPECT_EQ(readsOfBuffer(), 0);
    use(1);
    EXPECT_EQ(readsOfBuffer(), 1);
    EXPECT_EQ(error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2TexturesCached, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2OnTarget, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

// The parameter picks the host context: true for ES 2.0, false for ES 3.1. The name function turns
// it into the ending of the test name, so a failure shows at once which host it belongs to.
INSTANTIATE_TEST_SUITE_P(HostVersions, Gles2, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Es2Host" : "Es31Host"; });

} // namespace
