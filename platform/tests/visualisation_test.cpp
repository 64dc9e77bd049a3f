// The board's windows on the real platform binary: a key typed into the TRLCD window under Xvfb
// reaches the board's PS/2 keyboard, which a core reads through KMI0; without a display the run
// goes on windowless after one warning per visualisation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string assemble(const vp_testing::TempDir& dir) {
    const ChildResult as = vp_testing::assembleCoreProgram("platform/tests/peers/kmi_keys.s", dir.file("core.elf"));
    EXPECT_EQ(as.exitCode, 0) << as.out << as.err;
    return dir.file("core.elf");
}

TEST(Visualisation, AKeyTypedIntoTheWindowReachesTheBoardKeyboard) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/setup.sh installs them)";
    vp_testing::TempDir dir;
    const std::string core = assemble(dir);
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + core}));
    // The platform in the background; xdotool finds its TRLCD window, focuses it and types "a".
    dir.write("run.sh", "export SDL_VIDEODRIVER=x11\n" + platform +
                            " &\npid=$!\nw=\nfor i in $(seq 1 200); do\n"
                            "  w=$(xdotool search --onlyvisible --name 'Quorvel TRLCD' 2>/dev/null | head -1)\n"
                            "  [ -n \"$w\" ] && break\n  sleep 0.1\ndone\n"
                            "echo \"window=$w\" >&2\n"
                            "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" key a >&2\n"
                            "wait $pid\n");
    const ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(90000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_FALSE(has(r.err, "window=\n")) << "no TRLCD window appeared\n" << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "keys ready\n1C F0 1C \nDemo done.\n")) << r.out << r.err.substr(0, 4000);
}

TEST(Visualisation, WithoutADisplayTheRunGoesOnAfterOneWarningPerWindow) {
    vp_testing::TempDir dir;
    const std::string core = assemble(dir);
    ChildOptions o;
    o.setEnv["SDL_VIDEODRIVER"] = "x11";
    o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + core}), o);
    ASSERT_TRUE(r.exited) << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    const std::string all = r.out + r.err;
    const std::string warning = ":: Visualisation setup failed - the model will run with the Visualisation window disabled";
    // The board's LCD window and the dashboard; the two display-processor windows are off.
    EXPECT_EQ(count(all, warning), 2u) << all.substr(0, 4000);
    EXPECT_TRUE(has(all, "vis_trlcd" + warning)) << all.substr(0, 4000);
    EXPECT_TRUE(has(all, "vis_dashboard" + warning)) << all.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "keys ready\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Demo done.\n")) << r.out;
}

} // namespace
