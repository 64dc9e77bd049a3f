// The board's LCD controller on the real platform binary: a program on a cluster core programs a
// 640x480 RGB565 frame buffer in DRAM (loaded with --data) and waits for the frame interrupt at
// the board's interrupt controller; under Xvfb the TRLCD window then shows exactly that picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The core's program and the frame with the picture expected of it. With `hold` the program
// keeps the picture up until a key comes from the window, so a capture never races its end.
struct Inputs {
    vp_testing::TempDir dir;
    std::string core, frame, rgb;
    explicit Inputs(bool hold = false) : core(dir.file("core.elf")), frame(dir.file("frame.bin")), rgb(dir.file("frame.rgb")) {
        std::string program = vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/lcd_frame.s");
        const std::string mark = "LI   r11, 0                 ; wait for a key";
        const std::size_t at = program.find(mark);
        EXPECT_NE(at, std::string::npos) << mark;
        if (hold && at != std::string::npos) program.replace(at, mark.size(), "LI   r11, 1");
        dir.write("core.s", program);
        dir.write("uart_puts.inc",
                  vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/uart_puts.inc"));
        const ChildResult as = vp_testing::assembleCoreProgram(dir.file("core.s"), core);
        EXPECT_EQ(as.exitCode, 0) << as.out << as.err;
        const ChildResult py = vp_testing::runChild(
            "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/lcd_frame.py", frame, rgb});
        EXPECT_EQ(py.exitCode, 0) << py.out << py.err;
    }
    std::vector<std::string> arguments(std::vector<std::string> more) const {
        more.insert(more.end(), {"-a", "css.cluster0.cpu0=" + core, "--data", "board.dram=" + frame + "@0x0"});
        return vp_testing::withBoardDemoSettings(more);
    }
};

// Runs `platform` under Xvfb: the window is rebuilt once at its picture's size (640 x 480 below a
// 3-line top); the visible TRLCD window of that size is raised (nothing places the board's windows
// apart on a server without a window manager) and captured and the pixels that differ from
// `rgb` (640 x 480, 8-bit RGB) counted, until none do or the platform ends ("differing=N" on
// standard error); then a key typed into the window lets the core's program end.
ChildResult showInWindow(const vp_testing::TempDir& dir, const std::string& rgb, const std::string& platform) {
    const ChildResult png =
        vp_testing::runChild("/usr/bin/convert", {"-size", "640x480", "-depth", "8", "rgb:" + rgb, dir.file("expected.png")});
    EXPECT_EQ(png.exitCode, 0) << png.err;
    dir.write("run.sh",
              "export SDL_VIDEODRIVER=x11\n" + platform + " &\npid=$!\ncd " + vp_testing::shellQuoted(dir.path()) +
                  "\nae=none\nfor i in $(seq 1 300); do\n"
                  "  for w in $(xdotool search --onlyvisible --name 'Quorvel TRLCD' 2>/dev/null); do\n"
                  "    xdotool getwindowgeometry \"$w\" 2>/dev/null | grep -q 'Geometry: 640x483' || continue\n"
                  "    xdotool windowraise \"$w\" 2>/dev/null\n"
                  "    timeout 10 import -window \"$w\" shot.png 2>/dev/null || continue\n"
                  "    convert shot.png -crop 640x480+0+3 +repage actual.png || continue\n"
                  "    ae=$(compare -metric AE expected.png actual.png null: 2>&1)\n"
                  "  done\n"
                  "  [ \"$ae\" = 0 ] && break\n"
                  "  kill -0 $pid 2>/dev/null || break\n"
                  "  sleep 0.1\ndone\n"
                  "echo \"differing=$ae\" >&2\n" +
                  e2e::releaseWith("Quorvel TRLCD") + "wait $pid\n");
    return vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(100000));
}

TEST(LcdWindow, TheFrameBufferAppearsInTheWindowWithItsInterrupt) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/compare"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (xvfb, xdotool, imagemagick)";
    Inputs in(true);
    const ChildResult r =
        showInWindow(in.dir, in.rgb, vp_testing::platformCommand(in.arguments({"-C", "disable_visualisation=false"})));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "differing=0\n")) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "lcd irq ok\nDemo done.\n")) << r.out;
}

// The same with a frame the core draws itself in DDR3, pixel by pixel.
TEST(LcdWindow, AFrameTheCoreDrawsAppearsInTheWindowWithItsInterrupt) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/compare"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (xvfb, xdotool, imagemagick)";
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::assembleCoreProgram("platform/tests/peers/lcd_core_frame.s", dir.file("core.elf"));
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/lcd_frame.py", "core", dir.file("frame.rgb")});
    ASSERT_EQ(py.exitCode, 0) << py.out << py.err;
    const ChildResult r = showInWindow(
        dir, dir.file("frame.rgb"),
        vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
            {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")})));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "differing=0\n")) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "lcd irq ok\nDemo done.\n")) << r.out;
}

TEST(LcdWindow, WithTheVisualisationOffTheFrameInterruptStillComes) {
    Inputs in;
    const ChildResult r =
        vp_testing::runPlatform(in.arguments({"-C", "board.trlcd.diagnostics=1"}));
    ASSERT_TRUE(r.exited) << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    const std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "board.trlcd: engaging DMA for range 0080000000:0080096000\nbuffer is 640 by 480 by 16bpp\n"))
        << all.substr(0, 4000);
    EXPECT_FALSE(has(all, "trlcd is a placeholder")) << all.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "lcd irq ok\nDemo done.\n")) << r.out;
}

} // namespace

namespace {

// The display processor's outputs in their windows under Xvfb: with no picture source an output
// shows its backend's background colour over the whole 640 x 480 raster. Each output alone, and
// both at once, where each of the two windows must show its own output (each raised before it is
// captured: without a window manager windows of one size lie on top of each other).
TEST(LcdWindow, ADisplayOutputShowsItsBackgroundInItsWindow) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/compare"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (xvfb, xdotool, imagemagick)";
    struct Window {
        const char* name;
        const char* colour;
    };
    struct Case {
        uint32_t mode;
        std::vector<uint32_t> commits;
        std::vector<Window> windows;
    };
    const Window dp0{"Quorvel DP0", "#123456"}, dp1{"Quorvel DP1", "#FF0000"};
    for (const Case& c : {Case{3, {0xD4}, {dp0}}, Case{4, {0xD8}, {dp1}}, Case{5, {0xD4, 0xD8}, {dp0, dp1}}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        vp_testing::TempDir dir;
        // The program with the output's mode and commit registers in its two marked lines.
        std::string program =
            vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/display_window_core.s");
        auto put = [&](const std::string& from, const std::string& to) {
            const std::size_t at = program.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            program.replace(at, from.size(), to);
        };
        char line[64];
        std::snprintf(line, sizeof line, "LI   r3, %u                  ; mode", c.mode);
        put("LI   r3, 3                  ; mode", line);
        std::string commits;
        for (uint32_t reg : c.commits) {
            std::snprintf(line, sizeof line, "STW  r3, [r7, 0x%X]         ; commit\n        ", reg);
            commits += line;
        }
        put("STW  r3, [r7, 0xD4]         ; commit\n        ", commits);
        dir.write("core.s", program);
        dir.write("uart_puts.inc",
                  vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/uart_puts.inc"));
        const ChildResult as = vp_testing::assembleCoreProgram(dir.file("core.s"), dir.file("core.elf"));
        ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
        const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
            {"-C", "disable_visualisation=false", "-C", "displayController=1", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")}));
        // Each window in turn: the visible one of its name at its picture's size, captured until
        // it matches or the platform ends.
        std::string script = "export SDL_VIDEODRIVER=x11\n" + platform + " &\npid=$!\ncd " + vp_testing::shellQuoted(dir.path()) + "\n";
        for (std::size_t k = 0; k < c.windows.size(); ++k) {
            const std::string n = std::to_string(k), expected = "expected" + n + ".png";
            const ChildResult png = vp_testing::runChild(
                "/usr/bin/convert", {"-size", "640x480", std::string("xc:") + c.windows[k].colour, dir.file(expected)});
            ASSERT_EQ(png.exitCode, 0) << png.err;
            script += "ae=none\nfor i in $(seq 1 300); do\n"
                      "  for w in $(xdotool search --onlyvisible --name '" +
                      std::string(c.windows[k].name) +
                      "' 2>/dev/null); do\n"
                      "    xdotool getwindowgeometry \"$w\" 2>/dev/null | grep -q 'Geometry: 640x483' || continue\n"
                      "    xdotool windowraise \"$w\" 2>/dev/null\n"
                      "    timeout 10 import -window \"$w\" shot.png 2>/dev/null || continue\n"
                      "    convert shot.png -crop 640x480+0+3 +repage actual.png || continue\n"
                      "    ae=$(compare -metric AE " +
                      expected +
                      " actual.png null: 2>&1)\n"
                      "  done\n"
                      "  [ \"$ae\" = 0 ] && break\n"
                      "  kill -0 $pid 2>/dev/null || break\n"
                      "  sleep 0.1\ndone\n"
                      "echo \"" +
                      c.windows[k].name + " differing=$ae\" >&2\n";
        }
        dir.write("run.sh", script + e2e::releaseWith("Quorvel DP") + "wait $pid\n");
        const ChildResult r =
            vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(100000), "2560x1440x24");
        ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
        for (const Window& w : c.windows)
            EXPECT_TRUE(has(r.err, std::string(w.name) + " differing=0\n")) << r.err.substr(0, 4000);
        EXPECT_TRUE(has(r.out, "outputs on\nDemo done.\n")) << r.out;
    }
}

} // namespace
