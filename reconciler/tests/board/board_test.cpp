// The reconciler in the real platform: a cluster core's program plays the graphics shim through
// hostwire and the stand-in core's semihosting, and the reconciler writes the settings straight
// into the core's memory while the core waits in its read.
#include <gtest/gtest.h>

#include <unistd.h>
#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "board_stream.h"
#include "olzc/olzc.h"
#include "vk_wire.h"
#include "vp_testing/golden_image.h"

namespace {

using namespace board_stream;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(ReconcilerBoard, ACoreProgramPlaysTheShim) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/reconciler/tests/peers/shim_program.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    std::ofstream(dir.file("settings.ini")) << "hostwireLogLevel 2\ndirectTargetMemoryWrites 1\n";
    vp_testing::ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.setEnv["RECONCILER_SETTINGS_PATH"] = dir.file("settings.ini");
    o.setEnv["EGL_PLATFORM"] = "surfaceless";
    o.setEnv["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C",
                                           "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a",
                                           "css.cluster0.cpu0=" + dir.file("program.elf")}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "INFO [RECONCILER] Reconciler revision ")) << r.out;
    EXPECT_TRUE(has(r.out, "[SHIM MSG]hello from the core\n")) << r.out;
    EXPECT_TRUE(has(r.out, "INFO [RECONCILER] Shim revision x\n")) << r.out;
    EXPECT_TRUE(has(r.out, "shim program ok\n")) << r.out;
}

uint32_t bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The pad word of a call whose answer the frame program checks, as a program checks what EGL
// returns (a 0 answer makes it print the EGL error and fail).
constexpr uint32_t kChecked = 3;
// The pad bit of an EGL call whose first 8 bytes name the display: the frame program puts there
// the display the stream's eglGetDisplay answered, as a program passes on the handle EGL gave it.
constexpr uint32_t kNamesDisplay = 4;

// The pad word of a call of the GL streams: checked when asked; every EGL call of theirs but
// eglGetDisplay names the display first.
uint32_t padOf(uint32_t type, bool checked) {
    return (checked ? kChecked : 0) | (type < 57 && type != 20 ? kNamesDisplay : 0);
}

// Hexadecimal of a 32 x 16 RGBA frame, one text per row: `outside`, with `inside` in the
// rectangle whose rows count from the bottom, as GL's do.
std::vector<std::string> frameRows(const std::string& outside, const std::string& inside = "", uint32_t x0 = 0,
                                   uint32_t y0 = 0, uint32_t w = 0, uint32_t h = 0) {
    std::vector<std::string> rows;
    for (uint32_t row = 0; row < 16; ++row) {
        const uint32_t glRow = 15 - row;
        std::string text;
        for (uint32_t x = 0; x < 32; ++x)
            text += (!inside.empty() && x >= x0 && x < x0 + w && glRow >= y0 && glRow < y0 + h) ? inside : outside;
        rows.push_back(text);
    }
    return rows;
}

// The clear-and-swap stream a target program sends: the first frame cleared to (1, 0, 0.2, 0.6),
// the second to (0, 1, 0, 1) inside a scissor box, each ended by a 0 record; written to `path`.
// The clears are glClearColor and glClear, or (perBuffer) glClearBufferfv of draw buffer 0 with
// the colour carried in the message. The program checks each EGL call's answer unless told not to.
void writeClearStream(const std::string& path, bool perBuffer = false, bool checkEgl = true) {
    const uint32_t width = 32, height = 16;
    Bytes stream, p;
    auto call = [&](uint32_t type, std::initializer_list<std::pair<int, uint64_t>> fields) {
        p.clear();
        for (const auto& f : fields)
            f.first == 8 ? put64(p, f.second) : put32(p, uint32_t(f.second));
        // EGL's calls are the types below 57.
        record(stream, type, p, padOf(type, checkEgl && type < 57));
    };
    // The frame buffer is at 0x8010_0000, where the program's layer reads.
    auto clearAndSwap = [&](float r, float g, float b, float a) {
        if (perBuffer) {
            p.clear();
            put32(p, 0x1800); // GL_COLOR
            put32(p, 0);
            put64(p, 0x1000); // the target's array, carried
            for (float c : {r, g, b, a})
                put32(p, bits(c));
            record(stream, 257, p); // glClearBufferfv
        } else {
            call(73, {{4, bits(r)}, {4, bits(g)}, {4, bits(b)}, {4, bits(a)}}); // glClearColor
            call(72, {{4, 0x4000}});                                            // glClear
        }
        call(28, {{8, 1}, {8, 1}, {8, 0x80100000}, {4, width * height * 4}, {8, 0}, {8, 0}, {4, 32}, {4, height},
                  {4, width}, {4, width}});                                 // eglSwapBuffers
        put64(stream, 0);                                                   // the display shows it
    };
    // The display is the one eglGetDisplay answered; context 1 and surface 1 are the reconciler's
    // first; config 9 (RGBA8888, depth 24, stencil 8) is one llvmpipe serves.
    call(20, {{8, 0}});                                  // eglGetDisplay
    call(23, {{8, 1}, {8, 0}, {8, 0}});                  // eglInitialize
    call(10, {{8, 1}, {8, 9}, {8, 0}, {8, 0}});          // eglCreateContext
    call(13, {{8, 1}, {8, 9}, {8, 0x77}, {8, 0}});       // eglCreateWindowSurface
    call(24, {{8, 1}, {8, 1}, {8, 1}, {8, 1}});          // eglMakeCurrent
    clearAndSwap(1.0f, 0.0f, 0.2f, 0.6f);
    call(99, {{4, 0x0C11}});                             // glEnable(GL_SCISSOR_TEST)
    call(153, {{4, 4}, {4, 2}, {4, 8}, {4, 3}});         // glScissor
    clearAndSwap(0.0f, 1.0f, 0.0f, 1.0f);
    put64(stream, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                             std::streamsize(stream.size()));
}

// The two frames of the clear stream, as the core printed them from the writeback: (1, 0, 0.2) and
// (0, 1, 0) as R, G, B bytes; the writeback writes its own alpha (0xFF).
void expectClearedFrames(const std::string& out) {
    const std::vector<std::string> shown = writebackRows(out);
    std::vector<std::string> expected = frameRows("ff0033ff");
    const std::vector<std::string> second = frameRows("ff0033ff", "00ff00ff", 4, 2, 8, 3);
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_EQ(shown.size(), expected.size()) << out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(shown[i], expected[i]) << "frame " << i / 16 + 1 << ", row " << i % 16;
}

// The clear-and-swap stream, replayed by a core through semihosting and hostwire: after each swap
// the display processor's layer reads the frame buffer through the mesh and its writeback copies
// it out, and the core prints that copy; the output unit shows each frame too (without a window
// here). The first frame goes whole; the second, a scissored clear, only as its changed runs.
void clearedFramesReachTheWriteback(bool perBuffer) {
    vp_testing::TempDir dir;
    writeClearStream(dir.file("stream.bin"), perBuffer);
    // The first frame is also dumped, under the name the program gives its process.
    const vp_testing::ChildResult r =
        replay(dir, "hostwireLogLevel 2\ndumpNFrames 1\ndumpFramesDir " + dir.file("dumps") + "\n");
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "frame shown\n"), 2u) << r.out;
    // A run that ends well says nothing is wrong.
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
    std::ifstream dump(dir.file("dumps/frame_program_0_32x16.dump"), std::ios::binary);
    EXPECT_TRUE(dump.good()) << r.out;
    expectClearedFrames(r.out);
}

TEST(ReconcilerBoard, AClearedFrameReachesTheDisplayProcessorsOutput) { clearedFramesReachTheWriteback(false); }

// The same frames cleared per draw buffer, with the colour the message carries (GLES 3.0).
TEST(ReconcilerBoard, ACarriedColourClearReachesTheDisplayProcessorsOutput) { clearedFramesReachTheWriteback(true); }

// A host without a display, where EGL_PLATFORM is not set, renders on the surfaceless platform.
TEST(ReconcilerBoard, WithoutADisplayOrAPlatformTheHostRendersOnTheSurfacelessPlatform) {
    vp_testing::TempDir dir;
    writeClearStream(dir.file("stream.bin"));
    const vp_testing::ChildResult r =
        replay(dir, "hostwireLogLevel 6565\n", {{"EGL_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "INFO [RECONCILER] The host has no display and EGL_PLATFORM is not set: EGL runs on the "
                           "surfaceless platform.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
    expectClearedFrames(r.out);
}

// A host display that cannot open (X11 asked for, no X display): the host's configurations are
// read as the library starts, and that eglInitialize fails first, with its FATAL line; the
// target's own eglInitialize then fails with EGL_NOT_INITIALIZED. A program that checks stops
// there with the error; one that does not gets the failure of each later call on the
// uninitialised display, with no other FATAL line but its glEnable's, which finds no draw surface
// bound. Either way the failure is the target's: the run itself ends with status 0 and hostwire
// raises no error of its own.
TEST(ReconcilerBoard, AHostDisplayThatCannotOpenFailsTheTargetsEglCalls) {
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "the program checks" : "the program does not check");
        vp_testing::TempDir dir;
        writeClearStream(dir.file("stream.bin"), false, checked);
        const vp_testing::ChildResult r =
            replay(dir, "hostwireLogLevel 2\n", {{"EGL_PLATFORM", "x11"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(occurrences(r.out + r.err, "hostwire: "), 0u) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "ERROR [RECONCILER] egl_eglInitialize on host returns error code 0x3001\n")) << r.out;
        const std::string noSurface = "FATAL [RECONCILER] Bound draw surface or its config data validation failed.\n";
        EXPECT_EQ(occurrences(r.out, "FATAL [RECONCILER] Could not initialize EGL: 0\n"), 1u) << r.out;
        EXPECT_EQ(occurrences(r.out, "FATAL [RECONCILER]"), checked ? 1u : 2u) << r.out;
        EXPECT_EQ(occurrences(r.out, noSurface), checked ? 0u : 1u) << r.out;
        if (checked) {
            EXPECT_TRUE(has(r.out, "egl error 0x3001\nframe program failed at 8\n")) << r.out;
            EXPECT_FALSE(has(r.out, "frame program ok")) << r.out;
            EXPECT_FALSE(has(r.out, "frame shown")) << r.out;
        }
    }
}

// Two separable programs made from carried source, joined in a pipeline, draw a full-surface
// triangle from the vertex index in the colour a program uniform sets, twice: the writeback shows
// both colours exactly. The vertex source comes as three strings, joined as they are (one splits
// a name) and with comments to drop; the first colour is set before the program is in any
// pipeline, the second while the pipeline is bound. Names go back as return values and through
// memory writes, so the stream needs no allocation answers: programs 1 and 2, pipeline 1.
TEST(ReconcilerBoard, SeparableProgramsInAPipelineDrawBothColours) {
    vp_testing::TempDir dir;
    const std::vector<std::string> vertex = {
        "#version 310 es\n// a triangle over the whole surface, from the vertex index alone\n",
        "void main() {\n    vec2 p = vec2(float((gl_Vert",
        "exID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1)); /* (-1, -1) (3, -1) (-1, 3) */\n"
        "    gl_Position = vec4(p, 0.0, 1.0);\n}\n"};
    const std::vector<std::string> fragment = {"#version 310 es\nprecision mediump float;\n"
                                               "layout(location = 0) uniform vec4 colour;\n"
                                               "out vec4 o;\nvoid main() { o = colour; }\n"};
    Bytes stream, p;
    auto call = [&](uint32_t type, std::initializer_list<std::pair<int, uint64_t>> fields, const Bytes& trailer = {}) {
        p.clear();
        for (const auto& f : fields)
            f.first == 8 ? put64(p, f.second) : put32(p, uint32_t(f.second));
        p.insert(p.end(), trailer.begin(), trailer.end());
        record(stream, type, p, padOf(type, type < 57)); // the EGL calls' answers are checked
    };
    // glCreateShaderProgramv with its strings carried one after another, each with its NUL.
    auto createProgram = [&](uint32_t type, const std::vector<std::string>& strings) {
        Bytes carried;
        for (const std::string& s : strings)
            carried.insert(carried.end(), s.c_str(), s.c_str() + s.size() + 1);
        call(316, {{4, type}, {4, strings.size()}, {8, 0x1000}}, carried);
    };
    using Colour = std::array<float, 4>;
    auto programUniform = [&](const Colour& c) { // glProgramUniform4f of program 2, location 0
        call(333, {{4, 2}, {4, 0}, {4, bits(c[0])}, {4, bits(c[1])}, {4, bits(c[2])}, {4, bits(c[3])}});
    };
    auto drawAndSwap = [&] {
        call(97, {{4, 4}, {4, 0}, {4, 3}}); // glDrawArrays(GL_TRIANGLES, 0, 3)
        call(28, {{8, 1}, {8, 1}, {8, 0x80100000}, {4, 32 * 16 * 4}, {8, 0}, {8, 0}, {4, 32}, {4, 16}, {4, 32},
                  {4, 32}}); // eglSwapBuffers
        put64(stream, 0);
    };
    call(20, {{8, 0}});                            // eglGetDisplay
    call(23, {{8, 1}, {8, 0}, {8, 0}});            // eglInitialize
    // A 3.1 context, its attribute list read from the core's memory at the end of the stream's file.
    const uint64_t attribs = 0xF000;
    call(10, {{8, 1}, {8, 9}, {8, 0}, {8, 0x80000000 + attribs}}); // eglCreateContext
    call(13, {{8, 1}, {8, 9}, {8, 0x77}, {8, 0}}); // eglCreateWindowSurface
    call(24, {{8, 1}, {8, 1}, {8, 1}, {8, 1}});    // eglMakeCurrent
    createProgram(0x8B31, vertex);                 // program 1
    createProgram(0x8B30, fragment);               // program 2
    // Channels of 0.2 steps land on whole bytes: 51, 102, 153.
    programUniform({1.0f, 0.0f, 0.2f, 1.0f});
    call(319, {{4, 1}, {8, 0x80300000}}, Bytes(4, 0)); // glGenProgramPipelines: pipeline 1
    call(314, {{4, 1}, {4, 0x1}, {4, 1}});             // glUseProgramStages
    call(314, {{4, 1}, {4, 0x2}, {4, 2}});
    call(317, {{4, 1}}); // glBindProgramPipeline
    drawAndSwap();
    programUniform({0.2f, 0.6f, 0.4f, 1.0f});
    drawAndSwap();
    put64(stream, 0);
    ASSERT_LE(stream.size(), attribs);
    stream.resize(attribs);
    for (uint32_t word : {0x3098u, 3u, 0x30FBu, 1u, 0x3038u}) // client version 3, minor 1, EGL_NONE
        put32(stream, word);
    std::ofstream(dir.file("stream.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const vp_testing::ChildResult r = replay(dir, "hostwireLogLevel 3\ndirectTargetMemoryReads 1\n");
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "frame shown\n"), 2u) << r.out;
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "WARN [RECONCILER]")) << r.out;
    std::vector<std::string> expected = frameRows("ff0033ff");
    const std::vector<std::string> second = frameRows("339966ff");
    expected.insert(expected.end(), second.begin(), second.end());
    const std::vector<std::string> shown = writebackRows(r.out);
    ASSERT_EQ(shown.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(shown[i], expected[i]) << "frame " << i / 16 + 1 << ", row " << i % 16;
}

// The 32 x 16 frame of the writeback rows, its alpha left aside.
vp_testing::RgbImage writebackPicture(const std::vector<std::string>& rows) {
    vp_testing::RgbImage picture(32, 16);
    for (int y = 0; y < 16 && y < int(rows.size()); ++y)
        for (int x = 0; x < 32 && std::size_t(8 * x + 8) <= rows[std::size_t(y)].size(); ++x)
            picture.set(x, y, uint32_t(std::stoul(rows[std::size_t(y)].substr(std::size_t(8 * x), 6), nullptr, 16)));
    return picture;
}

// A GLES stream with its data: the calls as records, then the data the calls point at (shader
// text, pointer arrays, vertices, texels) from 0x8000 on in the stream's file, at the target
// addresses the core sees it at.
struct GlesStream {
    Bytes records, data;
    static constexpr uint64_t kData = 0x8000, kDram = 0x80000000, kOut = 0x80300000;
    void call(uint32_t type, std::initializer_list<std::pair<int, uint64_t>> fields, const Bytes& trailer = {}) {
        Bytes p;
        for (const auto& f : fields) {
            if (f.first == 8)
                put64(p, f.second);
            else if (f.first == 1)
                p.push_back(uint8_t(f.second));
            else
                put32(p, uint32_t(f.second));
        }
        p.insert(p.end(), trailer.begin(), trailer.end());
        record(records, type, p, padOf(type, type < 57)); // the EGL calls' answers are checked
    }
    uint64_t put(const Bytes& bytes) {
        while (data.size() % 16)
            data.push_back(0);
        const uint64_t at = kDram + kData + data.size();
        data.insert(data.end(), bytes.begin(), bytes.end());
        return at;
    }
    uint64_t text(const std::string& s) { return put(Bytes(s.c_str(), s.c_str() + s.size() + 1)); }
    template <typename T>
    uint64_t array(const std::vector<T>& values) {
        Bytes b(values.size() * sizeof(T));
        std::memcpy(b.data(), values.data(), b.size());
        return put(b);
    }
    // A context of the given client version on a 32 x 16 window on the display eglGetDisplay
    // answered; the other names are the reconciler's first of each kind.
    void open(uint32_t major) {
        const uint64_t attribs = array<uint32_t>({0x3098 /* EGL_CONTEXT_CLIENT_VERSION */, major, 0x3038});
        call(20, {{8, 0}});                                // eglGetDisplay
        call(23, {{8, 1}, {8, 0}, {8, 0}});                // eglInitialize
        call(10, {{8, 1}, {8, 9}, {8, 0}, {8, attribs}});  // eglCreateContext
        call(13, {{8, 1}, {8, 9}, {8, 0x77}, {8, 0}});     // eglCreateWindowSurface
        call(24, {{8, 1}, {8, 1}, {8, 1}, {8, 1}});        // eglMakeCurrent
    }
    // A shader whose source the reconciler reads from the core's memory (one string, NUL-ended).
    void shader(uint32_t name, uint32_t type, const std::string& source) {
        call(83, {{4, type}});                                             // glCreateShader: name
        const uint64_t strings = array<uint64_t>({text(source)});
        call(155, {{4, name}, {4, 1}, {8, strings}, {8, 0}});              // glShaderSource
        call(77, {{4, name}});                                             // glCompileShader
    }
    // Shaders 1 and 2 of the sources and program 3 of both, linked and in use, its attribute
    // `bound` (when given) at location 0.
    void program(const std::string& vertex, const std::string& fragment, const std::string& bound = "") {
        shader(1, 0x8B31, vertex);
        shader(2, 0x8B30, fragment);
        call(82, {});                 // glCreateProgram: 3
        call(58, {{4, 3}, {4, 1}});   // glAttachShader
        call(58, {{4, 3}, {4, 2}});
        if (!bound.empty())
            call(59, {{4, 3}, {4, 0}, {8, text(bound)}}, Bytes(bound.c_str(), bound.c_str() + bound.size() + 1));
        call(146, {{4, 3}});          // glLinkProgram
        call(187, {{4, 3}});          // glUseProgram
    }
    // Texture 1 bound to `target`, sampled nearest both ways.
    void texture(uint32_t target) {
        call(110, {{4, 1}, {8, kOut}}, Bytes(4, 0));      // glGenTextures: 1
        call(63, {{4, target}, {4, 1}});                  // glBindTexture
        call(165, {{4, target}, {4, 0x2801}, {4, 0x2600}}); // glTexParameteri: GL_NEAREST
        call(165, {{4, target}, {4, 0x2800}, {4, 0x2600}});
    }
    void swap() {
        call(28, {{8, 1}, {8, 1}, {8, 0x80100000}, {4, 32 * 16 * 4}, {8, 0}, {8, 0}, {4, 32}, {4, 16}, {4, 32},
                  {4, 32}}); // eglSwapBuffers
        put64(records, 0);   // the display shows it
    }
    // An L over the frame, open to the upper right in GL's rows (from the bottom): its upright in
    // one colour, its foot in another, each a scissored clear (by glClear, or by glClearBufferfv
    // of draw buffer 0 with the colour carried).
    void shape(bool perBuffer) {
        call(99, {{4, 0x0C11}}); // glEnable(GL_SCISSOR_TEST)
        const struct {
            uint32_t x, y, w, h;
            float r, g, b;
        } bars[] = {{2, 2, 3, 11, 1.0f, 1.0f, 0.0f}, {2, 2, 18, 3, 0.0f, 0.4f, 1.0f}};
        for (const auto& bar : bars) {
            call(153, {{4, bar.x}, {4, bar.y}, {4, bar.w}, {4, bar.h}}); // glScissor
            if (perBuffer) {
                Bytes colour;
                for (float c : {bar.r, bar.g, bar.b, 1.0f})
                    put32(colour, bits(c));
                call(257, {{4, 0x1800}, {4, 0}, {8, put(colour)}}, colour); // glClearBufferfv(GL_COLOR, 0)
            } else {
                call(73, {{4, bits(bar.r)}, {4, bits(bar.g)}, {4, bits(bar.b)}, {4, bits(1.0f)}}); // glClearColor
                call(72, {{4, 0x4000}});                                                           // glClear
            }
        }
    }
    // The stream's file: the records, ended, then the data at its place.
    void write(const std::string& path) {
        put64(records, 0);
        EXPECT_LE(records.size(), kData);
        Bytes file = records;
        file.resize(kData, 0);
        file.insert(file.end(), data.begin(), data.end());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    std::streamsize(file.size()));
    }
};

// The drawn frame shown, then the L over it (by per-buffer clears or not) shown, replayed by a
// core: both frames, as the writeback showed them, against their reviewed golden images
// (reconciler/tests/board/<name>_1.ppm and _2.ppm); the run ends well and says nothing is wrong.
void expectGoldenFrames(GlesStream& s, bool perBuffer, const std::string& name) {
    vp_testing::TempDir dir;
    s.swap();
    s.shape(perBuffer);
    s.swap();
    s.write(dir.file("stream.bin"));
    const vp_testing::ChildResult r = replay(dir, "hostwireLogLevel 2\ndirectTargetMemoryReads 1\n");
    ASSERT_TRUE(endedWell(r));
    EXPECT_EQ(occurrences(r.out, "frame shown\n"), 2u) << r.out;
    const std::vector<std::string> shown = writebackRows(r.out);
    ASSERT_EQ(shown.size(), 32u) << r.out;
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<std::string> rows(shown.begin() + 16 * frame, shown.begin() + 16 * (frame + 1));
        EXPECT_TRUE(vp_testing::matchesGolden(writebackPicture(rows), vp_testing::sourceDir() +
                                                                          "/reconciler/tests/board/" + name + "_" +
                                                                          std::to_string(frame + 1) + ".ppm"))
            << "frame " << frame + 1;
    }
}

// A GLES 2.0 target's frames on the board: a quad over the whole surface textured from a 32 x 16
// texture whose every texel differs (red grows to the right, green upwards, blue with both), each
// pixel taking its own texel; then an L of two scissored clears over it. The program's source,
// the vertices (a client array) and the texels are read from the core's memory.
TEST(ReconcilerBoard, AGles2TexturedQuadAndAnAsymmetricShapeReachTheWritebackAsTheirGoldenImages) {
    GlesStream s;
    s.open(2);
    s.program("attribute vec2 pos;\nvarying vec2 uv;\n"
              "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n",
              "precision mediump float;\nuniform sampler2D texels;\nvarying vec2 uv;\n"
              "void main() { gl_FragColor = texture2D(texels, uv); }\n",
              "pos");
    Bytes texels;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            for (uint32_t c : {8 * x, 16 * y, ((x + 2 * y) * 5) & 0xFF, 255u})
                texels.push_back(uint8_t(c));
    s.texture(0x0DE1); // GL_TEXTURE_2D
    s.call(162, {{4, 0x0DE1}, {4, 0}, {4, 0x1908}, {4, 32}, {4, 16}, {4, 0}, {4, 0x1908}, {4, 0x1401},
                 {8, s.put(texels)}});                            // glTexImage2D, RGBA bytes
    const uint64_t quad = s.array<float>({-1, -1, 1, -1, -1, 1, 1, 1});
    s.call(197, {{4, 0}, {4, 2}, {4, 0x1406}, {1, 0}, {4, 0}, {8, quad}}); // glVertexAttribPointer
    s.call(100, {{4, 0}});                                        // glEnableVertexAttribArray
    s.call(97, {{4, 5}, {4, 0}, {4, 4}});                         // glDrawArrays(GL_TRIANGLE_STRIP, 0, 4)
    expectGoldenFrames(s, false, "gles2_textured_quad");
}

// A GLES 3.0 target's frames on the board: two instances of a quad in a vertex array, each
// shifted by its own attribute (divisor 1) onto its half of the surface and textured from its own
// layer of an immutable 16 x 16 x 2 array texture (every texel of both layers differs); then an L
// of two scissored per-buffer clears, their colours carried in the messages.
TEST(ReconcilerBoard, AGles3InstancedArrayTextureAndAnAsymmetricShapeReachTheWritebackAsTheirGoldenImages) {
    GlesStream s;
    s.open(3);
    s.program("#version 300 es\nlayout(location = 0) in vec2 pos;\nlayout(location = 1) in vec2 shift;\n"
              "out vec2 uv;\nflat out int layer;\n"
              "void main() {\n    uv = pos;\n    layer = gl_InstanceID;\n"
              "    gl_Position = vec4(pos.x + shift.x - 1.0, pos.y * 2.0 - 1.0, 0.0, 1.0);\n}\n",
              "#version 300 es\nprecision mediump float;\nprecision mediump sampler2DArray;\n"
              "uniform sampler2DArray texels;\nin vec2 uv;\nflat in int layer;\nout vec4 o;\n"
              "void main() { o = texture(texels, vec3(uv, float(layer))); }\n");
    Bytes texels;
    for (uint32_t layer = 0; layer < 2; ++layer)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (uint32_t c : {layer ? 255 - 16 * x : 16 * x, 16 * y + 8 * layer, layer ? 0xC0u : 0x40u, 255u})
                    texels.push_back(uint8_t(c));
    s.texture(0x8C1A); // GL_TEXTURE_2D_ARRAY
    s.call(301, {{4, 0x8C1A}, {4, 1}, {4, 0x8058}, {4, 16}, {4, 16}, {4, 2}}); // glTexStorage3D, RGBA8
    s.call(202, {{4, 0x8C1A}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 16}, {4, 16}, {4, 2}, {4, 0x1908}, {4, 0x1401},
                 {8, s.put(texels)}});                                  // glTexSubImage3D, both layers
    s.call(229, {{4, 1}, {8, GlesStream::kOut}}, Bytes(4, 0));          // glGenVertexArrays: 1
    s.call(227, {{4, 1}});                                              // glBindVertexArray
    // The unit quad's corners, then each instance's shift: the left half, the right half.
    const std::vector<float> vertices = {0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0};
    s.call(106, {{4, 1}, {8, GlesStream::kOut}}, Bytes(4, 0));          // glGenBuffers: 1
    s.call(60, {{4, 0x8892}, {4, 1}});                                  // glBindBuffer(GL_ARRAY_BUFFER)
    s.call(69, {{4, 0x8892}, {8, vertices.size() * 4}, {8, s.array(vertices)}, {4, 0x88E4}}); // glBufferData
    s.call(197, {{4, 0}, {4, 2}, {4, 0x1406}, {1, 0}, {4, 0}, {8, 0}});  // glVertexAttribPointer: corners
    s.call(197, {{4, 1}, {4, 2}, {4, 0x1406}, {1, 0}, {4, 0}, {8, 32}}); // shifts, after the corners
    s.call(100, {{4, 0}});                                              // glEnableVertexAttribArray
    s.call(100, {{4, 1}});
    s.call(288, {{4, 1}, {4, 1}});                                      // glVertexAttribDivisor(1, 1)
    s.call(267, {{4, 5}, {4, 0}, {4, 4}, {4, 2}});                      // glDrawArraysInstanced: strip, 2
    expectGoldenFrames(s, true, "gles3_instanced_layers");
}

// A target's window-system buffer in the Olzc layout whose second superblock is damaged (its
// payload lies past the frame): an EGL image of it becomes a texture, which is blitted to the
// window and swapped. The writeback shows the picture, upside down as GL's rows go, with the
// damaged superblock's pixels zero, and the codec's line for each unreadable sub-block is printed.
TEST(ReconcilerBoard, ADamagedCompressedWindowSystemBufferShowsItsPictureAndSaysWhy) {
    vp_testing::TempDir dir;
    const uint32_t width = 32, height = 16;
    Bytes picture;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c : {x * 8, y * 16, (x * 5 + y * 11) & 0xFF, 0xFFu})
                picture.push_back(uint8_t(c));
    olzc_opts opts;
    OlzcEncoder encoder(3, int(width), int(height), &opts, &olzc_discard_sink);
    ASSERT_TRUE(encoder.isValid());
    Bytes frame(encoder.getMaxFrameSize(), 0);
    ASSERT_TRUE(encoder.encode(picture.data(), frame.data(), frame.size(), false));
    for (int b = 0; b < 4; ++b) // superblock 1's body offset, past the frame
        frame[16 + b] = uint8_t(0x7FFFFFF0u >> (8 * b));
    const uint64_t pixels = 0x80010000, described = 0xE000, attribs = 0xF000;
    Bytes stream, p;
    auto call = [&](uint32_t type, std::initializer_list<std::pair<int, uint64_t>> fields, const Bytes& trailer = {},
                    bool checked = false) {
        p.clear();
        for (const auto& f : fields)
            f.first == 8 ? put64(p, f.second) : put32(p, uint32_t(f.second));
        p.insert(p.end(), trailer.begin(), trailer.end());
        record(stream, type, p, padOf(type, checked || type < 57));
    };
    call(20, {{8, 0}});                                            // eglGetDisplay
    call(23, {{8, 1}, {8, 0}, {8, 0}});                            // eglInitialize
    call(10, {{8, 1}, {8, 9}, {8, 0}, {8, 0x80000000 + attribs}}); // eglCreateContext, ES 3.0
    call(13, {{8, 1}, {8, 9}, {8, 0x77}, {8, 0}});                 // eglCreateWindowSurface
    call(24, {{8, 1}, {8, 1}, {8, 1}, {8, 1}});                    // eglMakeCurrent
    // eglCreateImageKHR of a window-system (Wayland) buffer: image 1, described by the shim.
    call(45, {{8, 1}, {8, 0}, {4, 0x31D5}, {8, 0xB0F}, {8, 0}}, {}, true);
    call(110, {{4, 1}, {8, 0x80300000}}, Bytes(4, 0));  // glGenTextures: texture 1
    call(63, {{4, 0x0DE1}, {4, 1}});                     // glBindTexture
    call(415, {{4, 0x0DE1}, {8, 1}});                    // glEGLImageTargetTexture2DOES: the buffer is read
    call(108, {{4, 1}, {8, 0x80300010}}, Bytes(4, 0));  // glGenFramebuffers: framebuffer 1
    call(61, {{4, 0x8CA8}, {4, 1}});                     // glBindFramebuffer(GL_READ_FRAMEBUFFER)
    call(104, {{4, 0x8CA8}, {4, 0x8CE0}, {4, 0x0DE1}, {4, 1}, {4, 0}}); // glFramebufferTexture2D
    call(222, {{4, 0}, {4, 0}, {4, width}, {4, height}, {4, 0}, {4, 0}, {4, width}, {4, height}, {4, 0x4000},
               {4, 0x2600}});                            // glBlitFramebuffer, GL_NEAREST
    call(28, {{8, 1}, {8, 1}, {8, 0x80100000}, {4, width * height * 4}, {8, 0}, {8, 0}, {4, 32}, {4, height},
              {4, width}, {4, width}});                  // eglSwapBuffers
    put64(stream, 0);
    put64(stream, 0);
    ASSERT_LE(stream.size(), described);
    // The buffer's description, as the shim answers its begin-use and its map: RGBA bytes, 32 x 16,
    // stride 128, 32 bits, the pixels at 0x8001_0000, nothing to unmap, the Olzc layout (bit 32).
    stream.resize(described);
    for (uint32_t word : {0x31D5u, 0x1908u, height, 0x1401u, width, width * 4})
        put32(stream, word);
    stream.push_back(0);
    stream.push_back(32);
    stream.resize(described + 40, 0);
    put64(stream, pixels);
    put64(stream, 0);
    put64(stream, uint64_t(1) << 32);
    stream.resize(attribs);
    for (uint32_t word : {0x3098u, 3u, 0x3038u}) // client version 3, EGL_NONE
        put32(stream, word);
    stream.resize(pixels - 0x80000000);
    stream.insert(stream.end(), frame.begin(), frame.end());
    std::ofstream(dir.file("stream.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const vp_testing::ChildResult r =
        replay(dir, "hostwireLogLevel 2\ndirectTargetMemoryReads 1\ndirectTargetMemoryWrites 1\n");
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "frame shown\n"), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
    // Each of superblock 1's sub-blocks, as the codec says it, once.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(occurrences(r.out, "ERROR: Subblock outside the frame mbx=1 mby=0 i=" + std::to_string(i) + " "), 1u)
            << i << "\n" << r.out;
    EXPECT_TRUE(has(r.out, " frame_size=" + std::to_string(frame.size()) + "\n")) << r.out;
    // The writeback's rows, the frame buffer's from the top: GL's row 15 first. The intact left
    // superblock shows the buffer's pixels, the damaged right one zeros; alpha is the writeback's.
    std::vector<std::string> expected;
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        std::string text;
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t v = c == 3 ? 0xFF : x < 16 ? picture[(y * width + x) * 4 + uint32_t(c)] : 0;
                text += kHex[v >> 4];
                text += kHex[v & 15];
            }
        expected.push_back(text);
    }
    EXPECT_EQ(writebackRows(r.out), expected) << r.out;
}

// The same stream with the display processor as the board's display: output 0 drives the LCD path
// into its window, which under Xvfb shows the second frame at its top left over the output's
// background, compared exactly; the program holds the picture until a key comes from the window.
TEST(ReconcilerBoard, AClearedFrameShowsInTheDisplayWindow) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/compare"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (xvfb, xdotool, imagemagick)";
    vp_testing::TempDir dir;
    std::string program =
        vp_testing::TempDir::read(vp_testing::sourceDir() + "/reconciler/tests/peers/frame_program.s");
    const std::string mark = "LI   r11, 0                 ; hold for a key";
    const std::size_t at = program.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    program.replace(at, mark.size(), "LI   r11, 1");
    dir.write("program.s", program);
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), dir.file("program.s")});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    writeClearStream(dir.file("stream.bin"));
    std::ofstream(dir.file("settings.ini")) << "hostwireLogLevel 2\n";
    // 640 x 480 of the background (0x123456) with the second frame's 32 x 16 at the top left.
    const std::vector<std::string> frame = frameRows("ff0033ff", "00ff00ff", 4, 2, 8, 3);
    std::string rgb;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(y < 16 && x < 32 ? char(std::stoul(frame[y].substr(8 * x + 2 * c, 2), nullptr, 16))
                                               : char("\x12\x34\x56"[c]));
    dir.write("expected.rgb", rgb);
    const vp_testing::ChildResult png = vp_testing::runChild(
        "/usr/bin/convert", {"-size", "640x480", "-depth", "8", "rgb:" + dir.file("expected.rgb"), dir.file("expected.png")});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-C", "displayController=1", "--plugin",
         vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C", "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a",
         "css.cluster0.cpu0=" + dir.file("program.elf"), "--data", "board.dram=" + dir.file("stream.bin") + "@0x0"}));
    // Once the program says both frames were shown, the visible window of the output at its
    // picture's size (below a 3-line top) is raised over the board's other windows and captured
    // until it matches or the platform ends; then a key into the window lets the program end.
    dir.write("run.sh",
              "unset VQM_PLUGINS VQM_TRACE_PLUGINS\nexport SDL_VIDEODRIVER=x11 EGL_PLATFORM=surfaceless "
              "LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true RECONCILER_SETTINGS_PATH=" +
                  vp_testing::shellQuoted(dir.file("settings.ini")) + "\ncd " + vp_testing::shellQuoted(dir.path()) +
                  "\n" + platform +
                  " >platform.out &\npid=$!\nae=none\nfor i in $(seq 1 300); do\n"
                  "  if [ \"$(grep -c '^frame shown$' platform.out)\" = 2 ]; then\n"
                  "    for w in $(xdotool search --onlyvisible --name 'Quorvel DP0' 2>/dev/null); do\n"
                  "      xdotool getwindowgeometry \"$w\" 2>/dev/null | grep -q 'Geometry: 640x483' || continue\n"
                  "      xdotool windowraise \"$w\" 2>/dev/null\n"
                  "      timeout 10 import -window \"$w\" shot.png 2>/dev/null || continue\n"
                  "      convert shot.png -crop 640x480+0+3 +repage actual.png || continue\n"
                  "      ae=$(compare -metric AE expected.png actual.png null: 2>&1)\n"
                  "    done\n"
                  "  fi\n"
                  "  [ \"$ae\" = 0 ] && break\n"
                  "  kill -0 $pid 2>/dev/null || break\n"
                  "  sleep 0.1\ndone\n"
                  "echo \"differing=$ae\" >&2\n" +
                  e2e::releaseWith("Quorvel DP") + "wait $pid\nstatus=$?\ncat platform.out\nexit $status\n");
    const vp_testing::ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(100000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "differing=0\n")) << r.err.substr(0, 4000) << r.out;
    EXPECT_EQ(occurrences(r.out, "frame shown\n"), 2u) << r.out;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out;
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
}

// The bytes of the core's "mem " lines, in order.
std::vector<Bytes> memoryLines(const std::string& out) {
    std::vector<Bytes> lines;
    for (std::size_t at = out.find("mem "); at != std::string::npos; at = out.find("mem ", at)) {
        const std::size_t end = out.find('\n', at);
        Bytes b;
        for (std::size_t i = at + 4; i + 1 < end; i += 2)
            b.push_back(uint8_t(std::stoul(out.substr(i, 2), nullptr, 16)));
        lines.push_back(b);
        at = end;
    }
    return lines;
}

// A 64-bit Vulkan target on the board: its stream announces the width, makes an instance and
// reads the physical device's properties into DRAM, then maps device memory, stores a pattern in
// its mapping, flushes it, wipes its copy and invalidates, and maps the memory again elsewhere.
// The core prints what its memory holds: the host's device name, and its pattern both times.
TEST(ReconcilerBoard, AVulkanStreamReadsTheDeviceNameAndAMappingRoundTripKeepsTheCoresPattern) {
    vp_testing::TempDir dir;
    using vkwire::Wire;
    VulkanStream vk;
    const uint64_t out = VulkanStream::out, device = VulkanStream::device, props = 0x80400000, first = 0x80500000,
                   second = 0x80600000, memory = 0x5000;
    auto range = [&](uint32_t type, uint64_t offset, uint64_t size) {
        Wire w(64);
        w.word(device).u32(1).u64(out + 0x400);
        w.fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {"memory", memory},
                                        {"offset", offset}, {"size", size}});
        vk.call(type, w);
    };
    auto map = [&](uint64_t at) {
        vk.call(466, Wire(64).word(device).u64(memory).u64(0).u64(4096).u32(0).u64(out + 0x500).u64(at));
    };
    vk.instanceAndPhysicalDevice();
    vk.call(449, Wire(64).word(VulkanStream::physical).u64(props));
    size_t nameAt = 0;
    unsigned nameBytes = 0;
    ASSERT_TRUE(vkwire::locate(recon::vk::structId("VkPhysicalDeviceProperties"), "deviceName", 64, &nameAt, &nameBytes));
    vk.print(props + nameAt, 64);
    vk.createDevice();
    // lavapipe's one memory type, host-visible and coherent.
    vk.create(464, "VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", 4096}},
              memory);
    Bytes pattern(64);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(0xA5 ^ (i * 13));
    map(first);
    vk.store(first + 64, pattern);
    range(468, 64, 64); // vkFlushMappedMemoryRanges
    vk.store(first + 64, Bytes(64, 0));
    range(469, 64, 64); // vkInvalidateMappedMemoryRanges
    vk.print(first + 64, 64);
    vk.call(467, Wire(64).word(device).u64(memory)); // vkUnmapMemory
    map(second);
    vk.print(second + 64, 64);
    vk.call(467, Wire(64).word(device).u64(memory));
    vk.call(465, Wire(64).word(device).u64(memory).u64(0)); // vkFreeMemory
    const vp_testing::ChildResult r = vk.run(dir);
    ASSERT_TRUE(endedWell(r));
    const std::vector<Bytes> lines = memoryLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string name(reinterpret_cast<const char*>(lines[0].data()), strnlen(reinterpret_cast<const char*>(lines[0].data()), 64));
    EXPECT_EQ(name.rfind("llvmpipe", 0), 0u) << name;
    EXPECT_EQ(lines[1], pattern);
    EXPECT_EQ(lines[2], pattern);
}

std::vector<uint8_t> spirv(const char* name) {
    std::ifstream in(std::string(RECON_SPIRV_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 64-bit Vulkan target's frame on the board: its stream makes a window-system image of the
// frame buffer's size and draws into it, in a render pass that clears it first, a triangle
// placed off the centre and textured from a 2 x 2 texture of red, green, blue and white texels,
// filtered into a gradient; the texels and the placement are the core's own stores into its
// mapping of device memory, uploaded by a copy. The image is released; the core's program answers
// the release's request with the frame buffer, and the display processor's writeback is the
// reviewed picture, pixel for pixel.
TEST(ReconcilerBoard, AVulkanReleaseOfADrawnImageReachesTheDisplayProcessorsOutputAsItsGoldenImage) {
    vp_testing::TempDir dir;
    using vkwire::Wire;
    VulkanStream vk;
    const uint64_t out = VulkanStream::out, device = VulkanStream::device, cb = VulkanStream::cb,
                   mapping = 0x80500000;
    const uint64_t memory = 0x5100, uniform = 0x5001, staging = 0x5002, texture = 0x6001, frame = 0x6002,
                   textureView = 0x6101, frameView = 0x6102, sampler = 0x6201, vert = 0x7001, frag = 0x7002,
                   setLayout = 0x7101, layout = 0x7201, pass = 0x7301, framebuffer = 0x7401, pipeline = 0x7501,
                   descriptors = 0x7601, set = 0x7701;
    vk.instanceAndPhysicalDevice();
    vk.createDevice();
    vk.getQueue();

    // The placement (offset, then tint) and the texels, stored by the core into its mapping of
    // lavapipe's one host-visible, coherent memory type, and flushed.
    vk.create(464, "VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", 1 << 20}},
              memory);
    vk.call(466, Wire(64).word(device).u64(memory).u64(0).u64(VK_WHOLE_SIZE).u32(0).u64(out + 0x500).u64(mapping));
    Bytes placement;
    for (float v : {0.125f, -0.0625f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f})
        put32(placement, bits(v));
    vk.store(mapping, placement);
    vk.store(mapping + 4096, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    Wire flush(64);
    flush.word(device).u32(1).u64(out + 0x200).fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE},
                                                                            {"memory", memory}, {"size", 8192}});
    vk.call(468, flush);
    const std::pair<uint64_t, VkBufferUsageFlags> buffers[2] = {{uniform, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
                                                                {staging, VK_BUFFER_USAGE_TRANSFER_SRC_BIT}};
    for (int i = 0; i < 2; ++i) {
        vk.create(493, "VkBufferCreateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 4096}, {"usage", buffers[i].second}},
                  buffers[i].first);
        vk.call(471, Wire(64).word(device).u64(buffers[i].first).u64(memory).u64(4096 * uint64_t(i)));
    }
    vk.create(497, "VkImageCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
               {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", 2}, {"extent.height", 2}, {"extent.depth", 1},
               {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
               {"usage", VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT}},
              texture);
    vk.call(472, Wire(64).word(device).u64(texture).u64(memory).u64(65536));
    // The window-system image: the frame buffer's 32 x 16 ABGR_8888 picture is an R8G8B8A8 image.
    vk.windowImage(frame, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    for (auto v : {std::make_pair(textureView, texture), std::make_pair(frameView, frame)})
        vk.create(500, "VkImageViewCreateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", v.second},
                   {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                   {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"subresourceRange.levelCount", 1},
                   {"subresourceRange.layerCount", 1}},
                  v.first);
    vk.create(513, "VkSamplerCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO}, {"magFilter", VK_FILTER_LINEAR},
               {"minFilter", VK_FILTER_LINEAR}, {"addressModeU", VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
               {"addressModeV", VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
               {"addressModeW", VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE}},
              sampler);

    // The shaders (tests/shaders, compiled at build time), their descriptors and the pipeline.
    for (auto m : {std::make_pair(vert, "textured.vert.spv"), std::make_pair(frag, "textured.frag.spv")}) {
        Wire code(64);
        code.b = spirv(m.second);
        ASSERT_GT(code.b.size(), 20u) << m.second;
        vk.create(502, "VkShaderModuleCreateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO}, {"codeSize", code.b.size()},
                   {"pCode", out + 0x200}},
                  m.first, &code);
    }
    Wire bindings(64);
    bindings.fixed("VkDescriptorSetLayoutBinding", {{"binding", 0}, {"descriptorType", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                                    {"descriptorCount", 1}, {"stageFlags", VK_SHADER_STAGE_FRAGMENT_BIT}});
    bindings.fixed("VkDescriptorSetLayoutBinding",
                   {{"binding", 1}, {"descriptorType", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 1},
                    {"stageFlags", VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT}});
    vk.create(515, "VkDescriptorSetLayoutCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO}, {"bindingCount", 2},
               {"pBindings", out + 0x300}},
              setLayout, &bindings);
    Wire layouts(64);
    layouts.u64(setLayout);
    vk.create(511, "VkPipelineLayoutCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO}, {"setLayoutCount", 1}, {"pSetLayouts", out + 0x300}},
              layout, &layouts);
    // One colour attachment, cleared at the start and left presentable.
    Wire subpass(64);
    subpass.fixed("VkAttachmentDescription",
                  {{"format", VK_FORMAT_R8G8B8A8_UNORM}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                   {"loadOp", VK_ATTACHMENT_LOAD_OP_CLEAR}, {"storeOp", VK_ATTACHMENT_STORE_OP_STORE},
                   {"stencilLoadOp", VK_ATTACHMENT_LOAD_OP_DONT_CARE}, {"stencilStoreOp", VK_ATTACHMENT_STORE_OP_DONT_CARE},
                   {"initialLayout", VK_IMAGE_LAYOUT_UNDEFINED}, {"finalLayout", VK_IMAGE_LAYOUT_PRESENT_SRC_KHR}});
    subpass.fixed("VkSubpassDescription", {{"pipelineBindPoint", VK_PIPELINE_BIND_POINT_GRAPHICS},
                                           {"colorAttachmentCount", 1}, {"pColorAttachments", out + 0x500}});
    subpass.fixed("VkAttachmentReference", {{"attachment", 0}, {"layout", VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}});
    vk.create(525, "VkRenderPassCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO}, {"attachmentCount", 1}, {"pAttachments", out + 0x300},
               {"subpassCount", 1}, {"pSubpasses", out + 0x400}},
              pass, &subpass);
    Wire views(64);
    views.u64(frameView);
    vk.create(523, "VkFramebufferCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO}, {"renderPass", pass}, {"attachmentCount", 1},
               {"pAttachments", out + 0x300}, {"width", 32}, {"height", 16}, {"layers", 1}},
              framebuffer, &views);
    Wire graphics(64);
    graphics.word(device).u64(0).u32(1).u64(out + 0x800).u64(0).u64(out + 0x900);
    graphics.fixed("VkGraphicsPipelineCreateInfo",
                   {{"sType", VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO}, {"stageCount", 2},
                    {"pStages", out + 0x1000}, {"pVertexInputState", out + 0x1100},
                    {"pInputAssemblyState", out + 0x1200}, {"pViewportState", out + 0x1300},
                    {"pRasterizationState", out + 0x1400}, {"pMultisampleState", out + 0x1500},
                    {"pColorBlendState", out + 0x1600}, {"layout", layout}, {"renderPass", pass},
                    {"basePipelineIndex", uint32_t(-1)}});
    for (auto stage : {std::make_pair(VK_SHADER_STAGE_VERTEX_BIT, vert), std::make_pair(VK_SHADER_STAGE_FRAGMENT_BIT, frag)})
        graphics.fixed("VkPipelineShaderStageCreateInfo",
                       {{"sType", VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}, {"stage", stage.first},
                        {"module", stage.second}, {"pName", out + 0x1800}});
    graphics.str("main").str("main");
    graphics.fixed("VkPipelineVertexInputStateCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO}});
    graphics.fixed("VkPipelineInputAssemblyStateCreateInfo",
                   {{"sType", VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO},
                    {"topology", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST}});
    graphics.fixed("VkPipelineViewportStateCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO},
                                                         {"viewportCount", 1}, {"pViewports", out + 0x1B00},
                                                         {"scissorCount", 1}, {"pScissors", out + 0x1C00}});
    graphics.fixed("VkViewport", {{"width", bits(32.0f)}, {"height", bits(16.0f)}, {"maxDepth", bits(1.0f)}});
    graphics.fixed("VkRect2D", {{"extent.width", 32}, {"extent.height", 16}});
    graphics.fixed("VkPipelineRasterizationStateCreateInfo",
                   {{"sType", VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO},
                    {"polygonMode", VK_POLYGON_MODE_FILL}, {"cullMode", VK_CULL_MODE_NONE}, {"lineWidth", bits(1.0f)}});
    graphics.fixed("VkPipelineMultisampleStateCreateInfo",
                   {{"sType", VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO},
                    {"rasterizationSamples", VK_SAMPLE_COUNT_1_BIT}});
    graphics.fixed("VkPipelineColorBlendStateCreateInfo",
                   {{"sType", VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO}, {"attachmentCount", 1},
                    {"pAttachments", out + 0x1D00}});
    graphics.fixed("VkPipelineColorBlendAttachmentState", {{"colorWriteMask", 0xF}});
    vk.call(508, graphics.u64(pipeline));
    Wire sizes(64);
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {"descriptorCount", 1}});
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 1}});
    vk.create(517, "VkDescriptorPoolCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO}, {"maxSets", 1}, {"poolSizeCount", 2},
               {"pPoolSizes", out + 0x300}},
              descriptors, &sizes);
    Wire sets(64);
    sets.word(device).u64(out).u64(out + 0x100);
    sets.fixed("VkDescriptorSetAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO},
                                               {"descriptorPool", descriptors}, {"descriptorSetCount", 1},
                                               {"pSetLayouts", out + 0x200}})
        .u64(setLayout)
        .u64(set);
    vk.call(520, sets);
    Wire update(64);
    update.word(device).u32(2).u64(out + 0x100).u32(0).u64(0);
    update.fixed("VkWriteDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", set},
                                          {"dstBinding", 0}, {"descriptorCount", 1},
                                          {"descriptorType", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                          {"pImageInfo", out + 0x300}});
    update.fixed("VkWriteDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", set},
                                          {"dstBinding", 1}, {"descriptorCount", 1},
                                          {"descriptorType", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                                          {"pBufferInfo", out + 0x400}});
    update.fixed("VkDescriptorImageInfo", {{"sampler", sampler}, {"imageView", textureView},
                                           {"imageLayout", VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}});
    update.fixed("VkDescriptorBufferInfo", {{"buffer", uniform}, {"range", placement.size()}});
    vk.call(522, update);

    // The recording: the texels uploaded, then the draw in its render pass.
    vk.beginCommands();
    vk.barrier(texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    Wire upload(64);
    upload.word(cb).u64(staging).u64(texture).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(1).u64(out + 0x100);
    upload.fixed("VkBufferImageCopy", {{"imageSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                       {"imageSubresource.layerCount", 1}, {"imageExtent.width", 2},
                                       {"imageExtent.height", 2}, {"imageExtent.depth", 1}});
    vk.call(558, upload);
    vk.barrier(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
    Wire begin(64);
    begin.word(cb).u64(out + 0x100).u32(VK_SUBPASS_CONTENTS_INLINE);
    begin.fixed("VkRenderPassBeginInfo", {{"sType", VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO}, {"renderPass", pass},
                                          {"framebuffer", framebuffer}, {"renderArea.extent.width", 32},
                                          {"renderArea.extent.height", 16}, {"clearValueCount", 1},
                                          {"pClearValues", out + 0x200}});
    for (float c : {1.0f, 0.0f, 0.2f, 1.0f})
        begin.f32(c);
    vk.call(576, begin);
    vk.call(536, Wire(64).word(cb).u32(VK_PIPELINE_BIND_POINT_GRAPHICS).u64(pipeline));
    vk.call(546, Wire(64).word(cb).u32(VK_PIPELINE_BIND_POINT_GRAPHICS).u64(layout).u32(0).u32(1).u64(out + 0x100)
                  .u32(0).u64(0).u64(set));
    vk.call(549, Wire(64).word(cb).u32(3).u32(1).u32(0).u32(0)); // vkCmdDraw
    vk.call(578, Wire(64).word(cb));                             // vkCmdEndRenderPass
    vk.submitAndWait();
    vk.release(frame);
    const vp_testing::ChildResult r = vk.run(dir);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "FATAL [RECONCILER]")) << r.out;
    EXPECT_FALSE(has(r.out, "ERROR [RECONCILER]")) << r.out;
    const std::vector<std::string> rows = writebackRows(r.out);
    ASSERT_EQ(rows.size(), 16u) << r.out;
    // The writeback writes its own alpha (0xFF).
    for (const std::string& row : rows)
        for (std::size_t x = 0; x + 8 <= row.size(); x += 8)
            EXPECT_EQ(row.substr(x + 6, 2), "ff") << row;
    EXPECT_TRUE(vp_testing::matchesGolden(writebackPicture(rows),
                                          std::string(RECON_SOURCE_DIR) + "/tests/board/vulkan_drawn_frame.ppm"));
}

} // namespace
