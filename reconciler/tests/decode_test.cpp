// The EGL and GLES decoders as the dispatcher reaches them (through reconciler_LUT), against a
// recording handler: offsets under each prefix-word setting, trailer rules and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reconciler/calls.h"
#include "reconciler/gl_decode.h"
#include "reconciler/inbound.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

// Builds a message byte by byte. The first 20 bytes are the header: total size at 0, type at 4,
// pid 7 at 8 and tid 99 at 12. Whatever is appended afterwards starts at offset 20, which is the
// base for the offsets the cases check.
struct Msg {
    std::vector<uint8_t> b;
    explicit Msg(uint32_t type) {
        b.resize(20);
        memcpy(&b[4], &type, 4);
        int pid = 7;
        uint64_t tid = 99;
        memcpy(&b[8], &pid, 4);
        memcpy(&b[12], &tid, 8);
    }
    // Appends the value at the current end with no padding, so a field's offset is 20 plus the
    // widths of what was put before it. The copy goes through memcpy because a single byte can
    // leave later fields at odd offsets.
    template <typename T> Msg& put(T v) {
        size_t at = b.size();
        b.resize(at + sizeof v);
        memcpy(&b[at], &v, sizeof v);
        return *this;
    }
    Msg& u8(uint8_t v) { return put(v); }
    Msg& u32(uint32_t v) { return put(v); }
    Msg& u64(uint64_t v) { return put(v); }
    Msg& f32(float v) { return put(v); }
    // Passing nul as false leaves the terminator off, which is how the refusal cases build a name
    // that runs to the end of the message.
    Msg& text(const char* s, bool nul = true) {
        b.insert(b.end(), s, s + strlen(s) + (nul ? 1 : 0));
        return *this;
    }
    Msg& fill(size_t n) {
        b.resize(b.size() + n, 0xA5);
        return *this;
    }
    // The size word is written here, once the length is known; until then it is zero. The bytes
    // are returned as a copy.
    std::vector<uint8_t> done() {
        uint32_t n = uint32_t(b.size());
        memcpy(&b[0], &n, 4);
        return b;
    }
};

// The prefix-word setting a message is decoded under. With Off the arguments start at 20. With
// OnListed a call that has a result and an error check carries the result and then the error word
// ahead of its arguments. With OnNotListed the error word is left out.
enum Mode { Off, OnListed, OnNotListed };

// Keeps a copy of the last call, but trailers and blocks in that copy still point into the message
// buffer, so the buffer must outlive any look at them.
struct Recorded {
    int calls = 0;
    recon::GlCall last{};
} g_rec;

void record(const recon::GlCall& c) {
    ++g_rec.calls;
    g_rec.last = c;
}

// Typed recording handlers for every row: the arguments as the row's adaptor passes them, each
// widened to 64 bits (floats by their bits, blocks and trailers by address, trailers then size).
struct TypedRecorded {
    int calls = 0;
    int row = -1;
    std::vector<uint64_t> args;
} g_typed;

// The push overloads have to stand above Recorder: its fold names push with dependent arguments,
// and argument-dependent lookup would not find functions of this namespace for built-in types or
// for recon types.
void push(uint64_t v) { g_typed.args.push_back(v); }
void push(uint32_t v) { g_typed.args.push_back(v); }
void push(uint8_t v) { g_typed.args.push_back(v); }
// The float is stored as its 32 bits zero-extended, not converted to an integer, so it compares
// equal to the raw field the interpreter kept.
void push(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    g_typed.args.push_back(bits);
}
void push(const uint8_t* p) { g_typed.args.push_back(uint64_t(uintptr_t(p))); }
// One trailer becomes two entries, address and then size, the same order typedArgsOf uses.
void push(recon::GlBytes b) {
    push(b.data);
    push(b.size);
}
// The Vulkan rows' views and signed words.
template <typename T> void push(T* p) { g_typed.args.push_back(uint64_t(uintptr_t(p))); }
// Going through uint32_t prevents sign extension: -1 is stored as 0xFFFFFFFF and not as sixty-four
// set bits.
void push(int32_t v) { g_typed.args.push_back(uint32_t(v)); }

template <int Row, typename Fn> struct Recorder;
// The specialisation takes the argument types out of the row's handler type, and the row number is
// part of the template, so each row gets a function of its own that can tell which row was
// reached. The primary template has no body, so a handler type of another shape does not compile.
template <int Row, typename... A> struct Recorder<Row, void (*)(const recon::GlCall&, A...)> {
    // The old arguments are cleared first, and the comma fold pushes left to right, so args ends
    // up in parameter order.
    static void fn(const recon::GlCall&, A... a) {
        ++g_typed.calls;
        g_typed.row = Row;
        g_typed.args.clear();
        (push(a), ...);
    }
};

// Puts a Recorder into the typed slot of each row in the sequence. This displaces the untyped
// recorders, so a caller that still needs those must install them again.
template <int... Rows>
void setTypedRecorders(std::integer_sequence<int, Rows...>) {
    // An initialiser list rather than a fold: a fold over every row nests too deep for clang.
    const int set[] = {
        (recon::setTypedGlHandler<Rows>(&Recorder<Rows, typename recon::handlers::Typed<Rows>::Fn>::fn), 0)...};
    (void)set;
}

// What the typed handler must receive, from the call as the interpreter took it apart.
std::vector<uint64_t> typedArgsOf(const recon::GlCall& c) {
    using recon::calls::TrailerRule;
    // The raw fields come first, one 64-bit word per field of the row.
    std::vector<uint64_t> want(c.field, c.field + c.row->fieldCount);
    TrailerRule r = c.row->trailer;
    // How many trailer slots the row's rule has: none, three for Binary and ResourceIv, two for
    // InfoLog and ResourceName, and one for the other rules.
    int n = r == TrailerRule::None ? 0
          : r == TrailerRule::Binary || r == TrailerRule::ResourceIv ? 3
          : r == TrailerRule::InfoLog || r == TrailerRule::ResourceName ? 2
                                                                       : 1;
    // A slot whose trailer is absent still adds two entries, a zero address and its byte count,
    // because the typed handler has a parameter for it either way.
    for (int i = 0; i < n; ++i) {
        want.push_back(uint64_t(uintptr_t(c.trailer[i])));
        want.push_back(c.trailerBytes[i]);
    }
    return want;
}

// Handlers, settings, the white list and the leave counter are global to the process. The fixture
// sets them to a known state before a test and puts back the defaults afterwards.
class Decoding : public testing::Test {
protected:
    void SetUp() override {
        hostwire_log_level = 2;
        reconciler_test_support_enable_fake_targetside_calls(true);
        recon::clearGlHandlers();
        // The untyped recorder goes into every row, so a message that is decoded as the wrong row
        // is still recorded and shows up in the row comparison.
        for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
            recon::setGlHandler(r.handler, &record);
        g_rec = Recorded();
        // Reading the counter resets it, so leaves counted before the test are dropped here.
        leaves();
    }
    void TearDown() override {
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
        recon::white_list().clear();
        recon::clearGlHandlers();
        reconciler_test_support_enable_fake_targetside_calls(false);
    }
    // Publishes settings for one mode, starting from the defaults so nothing carries over from an
    // earlier call. The handler name matters for OnListed alone, where it becomes the white list's
    // single entry; batch is applied in any mode.
    void settle(Mode m, const char* handler, uint8_t batch = 0) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.batchCommands = batch;
        if (m != Off) {
            s.reconciler_settings.callOnTargetAPI = 1;
            s.reconciler_settings.callOnTargetAPIEnabled = 1;
            s.reconciler_settings.checkErrorCode = 1;
            s.reconciler_settings.enableErrorCheckWhiteList = 1;
        }
        recon::white_list().clear();
        if (m == OnListed)
            recon::white_list()[handler] = true;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
    }
    // Returns the leaves since the previous call and sets the counter back to zero, so each
    // expectation covers just the runs made since the last one.
    uint32_t leaves() {
        return reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_LEAVE_MESSAGE_PROCESSING_LOOP);
    }
    // Runs the message through the dispatcher's table, as a worker would.
    void run(const std::vector<uint8_t>& m) {
        // The type is read back from the message, and the table starts at type 1, so type 8 is
        // found at index 7. The pid and tid passed along are the ones Msg writes into the header.
        uint32_t type;
        memcpy(&type, &m[4], 4);
        reconciler_LUT[type - 1](7, 99, m.data(), uint32_t(m.size()));
    }
};

// The check receives the start of the message along with the call, so that a trailer's address can
// be stated as an offset, such as m + 32.
struct Case {
    const char* what;
    Mode mode;
    std::function<std::vector<uint8_t>()> message;
    std::function<void(const recon::GlCall&, const uint8_t*)> check;
};

// Each case is sent twice: first to the untyped recorder, where its own check looks at offsets and
// values, then to the row's typed handler, whose arguments must match what the first pass
// recorded.
TEST_F(Decoding, EveryCaseReachesItsHandlerWithItsArguments) {
    // Eight different bytes, so a read at a wrong offset or of a wrong width cannot give the same
    // value.
    const uint64_t D = 0x1122334455667788ull;
    std::vector<Case> cases = {
        {"eglChooseConfig, prefix words off", Off,
         [&] { return Msg(8).u64(D).u64(0xA0).u64(0xB0).u32(5).u64(0xC0).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.u64(0), D);
             EXPECT_EQ(c.u64(1), 0xA0u);
             EXPECT_EQ(c.u64(2), 0xB0u);
             EXPECT_EQ(c.i32(3), 5);
             EXPECT_EQ(c.u64(4), 0xC0u);
             // The message holds neither prefix word, so both are defaults: result 0 and, for this
             // EGL row, error 0x3000. The glIsBuffer case below shows a GL row defaulting to 0.
             EXPECT_EQ(c.result, 0u);
             EXPECT_EQ(c.error, 0x3000u);
         }},
        {"eglChooseConfig, on and listed", OnListed,
         [&] { return Msg(8).u32(1).u32(0x3004).u64(D).u64(0xA0).u64(0xB0).u32(5).u64(0xC0).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The result is at 20 and the error word at 24, which moves the first argument from
             // 20 to 28.
             EXPECT_EQ(c.result, 1u);
             EXPECT_EQ(c.error, 0x3004u);
             EXPECT_EQ(c.u64(0), D);
             EXPECT_EQ(c.u64(4), 0xC0u);
         }},
        {"eglChooseConfig, on and not listed", OnNotListed,
         [&] { return Msg(8).u32(1).u64(D).u64(0xA0).u64(0xB0).u32(5).u64(0xC0).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // With no error word the first argument is at 24, right after the result, and the
             // error falls back to its default.
             EXPECT_EQ(c.result, 1u);
             EXPECT_EQ(c.error, 0x3000u);
             EXPECT_EQ(c.u64(0), D);
             EXPECT_EQ(c.u64(4), 0xC0u);
         }},
        {"eglCreateContext, on and listed: an 8-byte result", OnListed,
         [&] { return Msg(10).u64(D).u32(0x3009).u64(1).u64(2).u64(3).u64(4).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The result fills 20 to 27, so the error word is at 28 and the arguments start at
             // 32. Reading a 4-byte result would shift everything after it.
             EXPECT_EQ(c.result, D);
             EXPECT_EQ(c.error, 0x3009u);
             EXPECT_EQ(c.u64(0), 1u);
             EXPECT_EQ(c.u64(3), 4u);
         }},
        {"glGetError reads only its result even when listed", OnListed,
         [&] { return Msg(117).u32(0x502).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The message ends at 24, so there is no room for a separate error word; demanding
             // one would refuse this message.
             EXPECT_EQ(c.result, 0x502u);
             EXPECT_EQ(c.error, 0u);
         }},
        {"glVertexAttribPointer: the byte at 32", Off,
         [&] { return Msg(197).u32(3).u32(4).u32(0x1406).u8(1).u32(16).u64(0xDEAD0000).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.u32(0), 3u);
             EXPECT_EQ(c.u32(1), 4u);
             EXPECT_EQ(c.u32(2), 0x1406u);
             // Three words end at 32, where the single byte sits. The next word is therefore at 33
             // and the pointer at 37, ending the message at 45.
             EXPECT_EQ(c.u8(3), 1u);
             EXPECT_EQ(c.u32(4), 16u);
             EXPECT_EQ(c.u64(5), 0xDEAD0000u);
         }},
        {"glColorMask: four single bytes", Off, [&] { return Msg(76).u8(1).u8(0).u8(1).u8(0).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.u8(0), 1u);
             EXPECT_EQ(c.u8(1), 0u);
             EXPECT_EQ(c.u8(2), 1u);
         }},
        {"glBlendColor: floats and the error word after them", OnListed,
         [&] { return Msg(64).u32(0x500).f32(0.25f).f32(0.5f).f32(0.75f).f32(1.0f).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The call has no result, so the error word is at 20 and the four floats run from 24
             // to 40.
             EXPECT_EQ(c.error, 0x500u);
             EXPECT_FLOAT_EQ(c.f32(0), 0.25f);
             EXPECT_FLOAT_EQ(c.f32(3), 1.0f);
         }},
        {"glIsBuffer on and not listed: the field at 21", OnNotListed,
         [&] { return Msg(138).u8(1).u32(42).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The result is a single byte at 20, which leaves the name unaligned at 21.
             EXPECT_EQ(c.result, 1u);
             EXPECT_EQ(c.u32(0), 42u);
             EXPECT_EQ(c.error, 0u);
         }},
        {"glGenBuffers, two names follow at 32", Off,
         [&] { return Msg(106).u32(2).u64(0x1000).u32(11).u32(12).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The count at 20 and the pointer at 24 end at 32; two names of 4 bytes make 8.
             EXPECT_EQ(c.trailer[0], m + 32);
             EXPECT_EQ(c.trailerBytes[0], 8u);
         }},
        {"glGenBuffers with n 0: no trailer", Off, [&] { return Msg(106).u32(0).u64(0x1000).fill(8).done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"glGenBuffers with a null pointer field: no trailer", Off,
         [&] { return Msg(106).u32(2).u64(0).done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"glGetAttribLocation with a null name field: no trailer", Off,
         [&] { return Msg(114).u32(5).u64(0).text("pos").done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"glGetAttribLocation with a name", Off, [&] { return Msg(114).u32(5).u64(0x2000).text("pos").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The pointer field just has to be non-zero: its value belongs to the sender and is
             // not an address to read here. The name itself is in the message, after the fixed
             // part.
             EXPECT_EQ(c.trailer[0], m + 32);
             EXPECT_STREQ(reinterpret_cast<const char*>(c.trailer[0]), "pos");
         }},
        {"glGetVertexAttribiv has a trailer, glGetVertexAttribfv none", Off,
         [&] { return Msg(135).u32(0).u32(0x8622).u64(0x10).fill(16).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The fixed part is 20 + 4 + 4 + 8 = 36 bytes, followed by four values of 4 bytes.
             EXPECT_EQ(c.trailer[0], m + 36);
             EXPECT_EQ(c.trailerBytes[0], 16u);
         }},
        {"glGetVertexAttribfv", Off, [&] { return Msg(134).u32(0).u32(0x8622).u64(0x10).fill(16).done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"glUniformMatrix4fv: the trailer at 37", Off,
         [&] { return Msg(186).u32(3).u32(1).u8(0).u64(0x30).fill(64).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The one-byte flag at 28 puts the pointer at 29 and the trailer at 37. One matrix is
             // 16 floats, or 64 bytes.
             EXPECT_EQ(c.trailer[0], m + 37);
             EXPECT_EQ(c.trailerBytes[0], 64u);
         }},
        {"eglGetProcAddress of 28 bytes: no trailer", Off, [&] { return Msg(22).u64(0x40).done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"eglGetProcAddress with a name", Off, [&] { return Msg(22).u64(0x40).text("eglFoo").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) { EXPECT_EQ(c.trailer[0], m + 28); }},
        {"eglGetProcAddress on and listed: the name at 40", OnListed,
         [&] { return Msg(22).u64(0).u32(0x3000).u64(0x40).text("eglFoo").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) { EXPECT_EQ(c.trailer[0], m + 40); }},
        {"eglSwapBuffers: the frame-buffer fields", Off,
         [&] {
             // The widths alternate: 8-byte fields at 20, 28 and 36, a word at 44, 8-byte fields
             // at 48 and 56, then words at 64, 68, 72 and 76. The checked fields lie on both sides
             // of these changes.
             return Msg(28).u64(1).u64(2).u64(0xF000).u32(4096).u64(0x34325241).u64(0).u32(32).u32(16).u32(64).u32(64)
                 .done();
         },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.u64(2), 0xF000u);
             EXPECT_EQ(c.u32(3), 4096u);
             EXPECT_EQ(c.u32(6), 32u);
             EXPECT_EQ(c.u32(9), 64u);
         }},
        {"ubm_surface_create on: no error word, the block from 32", OnListed,
         [&] {
             Msg m(442);
             // Although the row is listed, its 8-byte result at 20 is followed directly by the
             // argument at 28, and the block starts at 32.
             m.u64(0x77).u32(9);
             // Each byte holds its own index, so block(1)[24] being 24 shows that the block starts
             // exactly where it should.
             for (int i = 0; i < 36; ++i)
                 m.u8(uint8_t(i));
             return m.done();
         },
         [&](const recon::GlCall& c, const uint8_t* m) {
             EXPECT_EQ(c.result, 0x77u);
             EXPECT_EQ(c.u32(0), 9u);
             EXPECT_EQ(c.block(1), m + 32);
             EXPECT_EQ(c.block(1)[24], 24u);
         }},
        {"wl_egl_window_destroy: no result word, the error word at 20", OnListed,
         [&] { return Msg(441).u32(0x300D).u64(0x55).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // The error word at 20 moves the 8-byte argument to 24.
             EXPECT_EQ(c.error, 0x300Du);
             EXPECT_EQ(c.u64(0), 0x55u);
         }},
        {"glCopyTexSubImage3DOES keeps its offsets in order", Off,
         [&] { return Msg(419).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7).u32(8).u32(9).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.u32(2), 3u);
             EXPECT_EQ(c.u32(3), 4u);
             EXPECT_EQ(c.u32(4), 5u);
         }},
        {"glReadBuffer on and listed: the error word at 20", OnListed, [&] { return Msg(199).u32(0x500).u32(0x405).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             EXPECT_EQ(c.error, 0x500u);
             EXPECT_EQ(c.u32(0), 0x405u);
         }},
        {"glUnmapBuffer on and listed", OnListed,
         [&] { return Msg(213).u8(1).u32(0x502).u32(0x8892).u32(2).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // A one-byte result puts the error word at 21 and the two arguments at 25 and 29.
             EXPECT_EQ(c.result, 1u);
             EXPECT_EQ(c.error, 0x502u);
             EXPECT_EQ(c.u32(0), 0x8892u);
             EXPECT_EQ(c.u32(1), 2u);
         }},
        {"glMapBufferRange on and listed: an 8-byte result", OnListed,
         [&] { return Msg(225).u64(D).u32(0).u32(0x8892).u64(16).u64(32).u32(1).done(); },
         [&](const recon::GlCall& c, const uint8_t*) {
             // After the 8-byte result and the error word at 28, the arguments sit at 32, 36, 44
             // and 52.
             EXPECT_EQ(c.result, D);
             EXPECT_EQ(c.u32(0), 0x8892u);
             EXPECT_EQ(c.u64(1), 16u);
             EXPECT_EQ(c.u32(3), 1u);
         }},
        {"glGenQueries: three names at block offset 12", Off,
         [&] { return Msg(206).u32(3).u64(0x10).u32(1).u32(2).u32(3).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             EXPECT_EQ(c.trailer[0], m + 32);
             EXPECT_EQ(c.trailerBytes[0], 12u);
         }},
        {"glGetFragDataLocation of 32 bytes: no name", Off, [&] { return Msg(246).u32(1).u64(0x10).done(); },
         [&](const recon::GlCall& c, const uint8_t*) { EXPECT_EQ(c.trailer[0], nullptr); }},
        {"glGetFragDataLocation with a name", Off, [&] { return Msg(246).u32(1).u64(0x10).text("").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) { EXPECT_EQ(c.trailer[0], m + 32); }},
        {"glGetProgramResourceiv, prefix words off: props only", Off,
         [&] { return Msg(312).u32(1).u32(2).u32(3).u32(2).u64(0x10).u32(4).u64(0x20).u64(0x30).u32(7).u32(8).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The fixed part ends at 64, and two props take 8 bytes. The other two trailers are
             // null even though their pointer fields, 0x20 and 0x30, are not.
             EXPECT_EQ(c.trailer[0], m + 64);
             EXPECT_EQ(c.trailerBytes[0], 8u);
             EXPECT_EQ(c.trailer[1], nullptr);
             EXPECT_EQ(c.trailer[2], nullptr);
         }},
        {"glGetProgramResourceiv on: props, length and params", OnNotListed,
         [&] {
             return Msg(312).u32(1).u32(2).u32(3).u32(2).u64(0x10).u32(4).u64(0x20).u64(0x30).u32(7).u32(8).u32(2)
                 .u32(5).u32(6).done();
         },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // This call has no result, so the mode adds no prefix word and props stays at 64. The
             // length is at 72 and params at 76, holding two values in 8 bytes rather than the 16
             // that the size argument of 4 would give.
             EXPECT_EQ(c.trailer[0], m + 64);
             EXPECT_EQ(c.trailer[1], m + 72);
             EXPECT_EQ(c.trailerBytes[1], 4u);
             EXPECT_EQ(c.trailer[2], m + 76);
             EXPECT_EQ(c.trailerBytes[2], 8u);
         }},
        {"glGetProgramBinary: length, format and binary", Off,
         [&] { return Msg(295).u32(1).u32(64).u64(1).u64(2).u64(3).u32(4).u32(0x8741).u32(0xAABBCCDD).done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // Length, format and binary follow each other at 52, 56 and 60. The binary's size
             // comes from the length data, 4, and not from the argument of 64, which would run
             // past the end of the message.
             EXPECT_EQ(c.trailer[0], m + 52);
             EXPECT_EQ(c.trailer[1], m + 56);
             EXPECT_EQ(c.trailer[2], m + 60);
             EXPECT_EQ(c.trailerBytes[2], 4u);
         }},
        {"glGetProgramResourceName with its length: length data, then the name", Off,
         [&] { return Msg(311).u32(1).u32(2).u32(3).u32(8).u64(0x10).u64(0x20).u32(2).text("ab").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // The name starts after the 4 bytes of length data, and its 3 bytes include the
             // terminator.
             EXPECT_EQ(c.trailer[0], m + 52);
             EXPECT_EQ(c.trailerBytes[0], 4u);
             EXPECT_EQ(c.trailer[1], m + 56);
             EXPECT_EQ(c.trailerBytes[1], 3u);
         }},
        {"glGetProgramResourceName without its length: no length data, the name at the end of the fixed part", Off,
         [&] { return Msg(311).u32(1).u32(2).u32(3).u32(8).u64(0).u64(0x20).text("ab").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // A zero length pointer at 36 means no length data was sent, so the name moves up
             // from 56 to 52. It still uses slot 1, so a slot keeps its meaning.
             EXPECT_EQ(c.trailer[0], nullptr);
             EXPECT_EQ(c.trailer[1], m + 52);
             EXPECT_EQ(c.trailerBytes[1], 3u);
         }},
        {"glTransformFeedbackVaryings: two strings", Off,
         [&] { return Msg(236).u32(1).u32(2).u64(0x10).u32(0x8C8C).text("a").text("bc").done(); },
         [&](const recon::GlCall& c, const uint8_t* m) {
             // Both strings count as one trailer with their terminators: 2 bytes for "a" and 3 for
             // "bc".
             EXPECT_EQ(c.trailer[0], m + 40);
             EXPECT_EQ(c.trailerBytes[0], 5u);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // This buffer has to live to the end of the loop body, because the recorded calls point
        // into it in both passes.
        std::vector<uint8_t> m = k.message();
        uint32_t type;
        memcpy(&type, &m[4], 4);
        // The row is looked up first because the white list is keyed by its handler name.
        const recon::calls::DecodeRow* row = recon::decodeRowForType(int(type));
        ASSERT_NE(row, nullptr);
        settle(k.mode, row->handler);
        g_rec = Recorded();
        run(m);
        // Stops here if nothing arrived, as the last call is filled in by the recorder and the
        // checks below read it.
        ASSERT_EQ(g_rec.calls, 1);
        EXPECT_EQ(g_rec.last.pid, 7);
        EXPECT_EQ(g_rec.last.tid, 99u);
        EXPECT_EQ(g_rec.last.row, row);
        k.check(g_rec.last, m.data());
        // Besides checking the first pass, this sets the counter back to zero, so the second pass
        // is counted on its own.
        EXPECT_EQ(leaves(), 1u);

        // The same message through the row's adaptor into its typed handler.
        setTypedRecorders(std::make_integer_sequence<int, recon::calls::kDecodeCount>());
        g_typed = TypedRecorded();
        run(m);
        // Still 1: the typed handler took the call and the untyped recorder was not run as well.
        EXPECT_EQ(g_rec.calls, 1);
        ASSERT_EQ(g_typed.calls, 1);
        // The row's position in the table is the same number that the typed handlers are
        // instantiated with.
        EXPECT_EQ(g_typed.row, int(row - recon::calls::kDecodeRows));
        EXPECT_EQ(g_typed.args, typedArgsOf(g_rec.last));
        EXPECT_EQ(leaves(), 1u);
        // Puts the untyped recorders back in place of the typed ones, since the next case starts
        // with them.
        for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
            recon::setGlHandler(r.handler, &record);
    }
}

TEST_F(Decoding, ARowHasOneHandlerTypedOrNotAndTheTableNamesItsAdaptor) {
    settle(Off, "");
    using recon::handlers::k_gles20_glClear;
    // The same enumerator has to index both tables; if they were ordered differently, a typed
    // handler would be installed for another call.
    EXPECT_STREQ(recon::calls::kHandlerRows[k_gles20_glClear].handler, "gles20_glClear");
    EXPECT_EQ(recon::calls::kDecodeRows[k_gles20_glClear].handler, std::string("gles20_glClear"));
    // Static so that the lambda can write it without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static uint32_t mask;
    recon::setTypedGlHandler<k_gles20_glClear>([](const recon::GlCall&, uint32_t m) { mask = m; });
    run(Msg(72).u32(0x4100).done());
    EXPECT_EQ(mask, 0x4100u);
    EXPECT_EQ(g_rec.calls, 0);
    recon::setGlHandler("gles20_glClear", &record); // takes the typed one's place
    run(Msg(72).u32(0x4000).done());
    // The second message carries 0x4000, so an unchanged mask shows that the typed handler did not
    // run.
    EXPECT_EQ(mask, 0x4100u);
    EXPECT_EQ(g_rec.calls, 1);
    // One past the last row is turned down with false.
    EXPECT_FALSE(recon::setTypedGlHandlerAt(recon::calls::kDecodeCount, nullptr));
    // One leave for each of the two runs above, whichever kind of handler took the call.
    EXPECT_EQ(leaves(), 2u);

    // Without either, the table's default says so once and the wait still ends.
    recon::clearGlHandlers();
    testing::internal::CaptureStdout();
    run(Msg(72).u32(0x4000).done());
    run(Msg(72).u32(0x4000).done());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(leaves(), 2u);
    EXPECT_EQ(mask, 0x4100u);
    size_t first = out.find("gles20_glClear is not available");
    ASSERT_NE(first, std::string::npos) << out;
    // The search resumes at the end of the first line, so finding nothing means that the second
    // run stayed quiet.
    EXPECT_EQ(out.find("not available", out.find('\n', first)), std::string::npos);
}

TEST_F(Decoding, ShortOrUnterminatedMessagesAreRefusedAndStillEndTheWait) {
    // The needed sizes follow from the layout. Two matrices need 37 + 2 × 64 = 165 bytes. The huge
    // count needs 36 + 2147483647 × 16 = 34359738388, which a 32-bit sum could not hold. With one
    // of three strings missing, 40 + 2 + 3 bytes are present and at least one more is needed for
    // the last terminator, hence 46.
    struct Bad {
        const char* what;
        std::vector<uint8_t> message;
        // Matched as a substring. Where a name has no terminator, the expected text stops before
        // any needed size.
        const char* line;
    } bad[] = {
        {"fixed part cut", Msg(197).u32(3).u32(4).done(), "gles20_vertex_attrib_pointer: a message of 28 bytes is refused: it needs 45."},
        {"header only", Msg(8).done(), "egl_choose_config: a message of 20 bytes is refused: it needs 56."},
        {"two names announced, one sent", Msg(106).u32(2).u64(0x1000).u32(11).done(),
         "gles20_gen_buffers: a message of 36 bytes is refused: it needs 40."},
        {"matrix values cut", Msg(186).u32(3).u32(2).u8(0).u64(0x30).fill(64).done(),
         "gles20_uniform_matrix_4fv: a message of 101 bytes is refused: it needs 165."},
        {"huge count", Msg(181).u32(0).u32(0x7fffffff).u64(1).done(),
         "gles20_uniform_4fv: a message of 36 bytes is refused: it needs 34359738388."},
        {"name without its end", Msg(114).u32(5).u64(0x2000).text("pos", false).done(),
         "gles20_get_attrib_location: a message of 35 bytes is refused"},
        {"attribute name without its end", Msg(59).u32(1).u32(2).u64(3).text("a", false).done(),
         "gles20_bind_attrib_location: a message of 37 bytes is refused"},
        {"one string of three", Msg(236).u32(1).u32(3).u64(0x10).u32(0x8C8C).text("a").text("bc").done(),
         "gles30_transform_feedback_varyings: a message of 45 bytes is refused: it needs 46."},
        {"props cut", Msg(312).u32(1).u32(2).u32(3).u32(2).u64(0x10).u32(4).u64(0x20).u64(0x30).u32(7).done(),
         "gles31_get_program_resourceiv: a message of 68 bytes is refused: it needs 72."},
    };
    settle(Off, "");
    for (Bad& b : bad) {
        SCOPED_TRACE(b.what);
        g_rec = Recorded();
        // Capturing afresh for each message keeps a line printed for one case from satisfying the
        // next.
        testing::internal::CaptureStdout();
        run(b.message);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_rec.calls, 0);
        EXPECT_NE(out.find(std::string("ERROR [RECONCILER] ") + b.line), std::string::npos) << out;
        // The refusal must still leave the loop exactly once, or the sender would go on waiting.
        EXPECT_EQ(leaves(), 1u);
    }
}

TEST_F(Decoding, BatchedCallsLeaveNothingAndMissingHandlersSayItOnce) {
    settle(Off, "", 1);
    run(Msg(72).u32(0x4000).done());
    EXPECT_EQ(g_rec.calls, 1);
    // With batchCommands at 1 the handler runs, but no leave is made.
    EXPECT_EQ(leaves(), 0u);
    settle(Off, "", 2); // any value but 1 leaves
    run(Msg(72).u32(0x4000).done());
    EXPECT_EQ(leaves(), 1u);

    // The settings still have batchCommands at 2, so the two unhandled calls below are expected to
    // make two leaves.
    recon::clearGlHandlers();
    testing::internal::CaptureStdout();
    run(Msg(72).u32(0x4000).done());
    run(Msg(72).u32(0x4000).done());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(leaves(), 2u);
    size_t first = out.find("gles20_glClear is not available");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("not available", out.find('\n', first)), std::string::npos);
    // A Vulkan call of a process that has not announced its pointer width is refused, and still
    // ends the wait.
    testing::internal::CaptureStdout();
    run(Msg(443).u64(0).u64(0).u64(0).done());
    // The output is captured to keep it out of the test log; its text is not checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(leaves(), 1u);
}

// Types 1 to 5 and type 7 must have no decoder here, so an entry added for one of them fails the
// test just as a missing one does.
TEST(DecodeTable, EveryEglGlesWindowAndVulkanTypeHasItsDecoder) {
    for (int t = 1; t <= 603; ++t) {
        bool ours = t == 6 || (t >= 8 && t <= 603);
        EXPECT_EQ(recon::calls::kGlDecoderByType[t] != nullptr, ours) << t;
        if (ours) {
            // The two tables are offset by one: the decoder table is indexed by the type itself,
            // the dispatcher's by type minus one.
            EXPECT_EQ(reconciler_LUT[t - 1], recon::calls::kGlDecoderByType[t]) << t;
        }
    }
}

TEST(DecodeTable, MatchesItsGoldenListing) {
    // The decoders, then the handler table's rows with their adaptors' typed arguments.
    for (const char* kind : {"decode", "handler"}) {
        SCOPED_TRACE(kind);
        // The listing is opened again for each kind, so both passes read it from the top.
        std::ifstream listing(RECON_LISTING),
            golden(std::string(RECON_SOURCE_DIR "/data/golden/") + kind + "_listing.txt");
        ASSERT_TRUE(listing && golden);
        // The stream iterators copy the golden file unchanged, line breaks included. The
        // parentheses around the first one keep the line from being parsed as a function
        // declaration.
        std::string line, rows, want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
        while (std::getline(listing, line)) {
            // rfind at position 0 tests for a prefix, and the space makes the kind match as a
            // whole word. getline strips the line break, so it is added back for the comparison.
            if (line.rfind(std::string(kind) + " ", 0) == 0)
                rows += line + "\n";
        }
        // The whole text is compared, so a change in the order of rows fails as well.
        EXPECT_EQ(rows, want);
    }
}

} // namespace
