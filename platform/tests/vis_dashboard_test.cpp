// The dashboard window on the real platform binary under Xvfb: screenshots taken with `import`
// show the processor tree (opened by clicks on its markers), a running core's green state icon and the rate-limit button, which an
// xdotool click switches on; a click on the power-on-reset button restarts the board, and a close
// request from the window system ends the run with status 0. Every window the run shows stays
// until the run ends: none appears and vanishes while it is set up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The decimal window ids after each "mapped " (or on each line, without a word).
std::multiset<unsigned long> ids(const std::string& text, const std::string& word) {
    std::multiset<unsigned long> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.compare(0, word.size(), word) == 0)
            out.insert(std::stoul(line.substr(word.size())));
    return out;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A binary PPM (8 or 16 bits a channel), kept as 8-bit RGB.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxval = 0;
        if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || width <= 0 || height <= 0) return false;
        in.get();
        const int bytes = maxval > 255 ? 2 : 1;
        std::vector<unsigned char> raw(static_cast<size_t>(width) * height * 3 * bytes);
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return false;
        rgb.resize(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = raw[i * bytes];
        return true;
    }
    std::vector<int> at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // The rectangle as a PPM text, to compare with and to store as the expected image.
    std::string crop(int x, int y, int w, int h) const {
        std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int r = y; r < y + h; ++r)
            out.append(reinterpret_cast<const char*>(&rgb[(static_cast<size_t>(r) * width + x) * 3]),
                       static_cast<size_t>(w) * 3);
        return out;
    }
};

void expectLike(const Image& shot, const std::string& name, int x, int y, int w, int h) {
    const std::string got = shot.crop(x, y, w, h), golden = e2e::dataFile(name);
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << got;
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_TRUE(want.str() == got) << "the window differs from " << golden
                                   << " (after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites it)";
}

TEST(VisDashboard, PanelsShowTheBoardAndItsButtonsWork) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
        access("/usr/bin/import", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool and imagemagick are needed (scripts/setup.sh installs them)";
    vp_testing::TempDir dir;
    // The program waits for keys that never come: the run ends only by the window's close.
    ASSERT_FALSE(e2e::keyProgram(dir, true).empty());
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")}));
    const std::string d = vp_testing::shellQuoted(dir.path()), data = vp_testing::sourceDir() + "/platform/tests/data/";
    // Each screenshot is taken again until the window shows the state it is for (ppm_check.py),
    // after the click that leads there; the bounds only catch a hang. `import` handed a window
    // that is gone waits for one picked by hand, holding the display: that ends the step at once.
    const std::string shots =
        "shot() {\n  for i in $(seq 1 300); do\n"
        "    xdotool getwindowname \"$w\" >/dev/null 2>&1 || { echo \"window $w is gone: $*\" >&2; return 1; }\n"
        "    import -window \"$w\" -depth 8 ppm:" + d + "/$1 2>/dev/null && python3 " + vp_testing::sourceDir() +
        "/platform/tests/peers/ppm_check.py " + d + "/\"$@\" && return 0\n"
        "    sleep 0.1\n  done\n  echo \"never shown: $*\" >&2\n}\n"
        // Each step is named as it starts, so that a run the hang guard ends says where it was.
        "step() { echo \"step: $*\" >&2; }\n";
    // The dashboard's window is "Tavro Models - Quorvel"; the rate button lies at (431, 11) of it
    // (general panel at 256, 3), the power-on-reset button at (431, 26); cluster 0's first core's
    // green arrow at (335, 388) once the status panel (256, 303) shows it running.
    dir.write("run.sh", shots + "export SDL_VIDEODRIVER=x11\n" + platform + " >" + d +
                            "/platform.out &\npid=$!\nw=\nfor i in $(seq 1 600); do\n"
                            // Every configure replaces the window: it is looked for once the run is steady.
                            "  grep -q 'keys ready' " + d + "/platform.out &&\n"
                            "    w=$(xdotool search --onlyvisible --name 'Models - Quorvel$' 2>/dev/null | head -1)\n"
                            "  [ -n \"$w\" ] && break\n  kill -0 $pid 2>/dev/null || break\n  sleep 0.1\ndone\n"
                            "[ -n \"$w\" ] && xdotool windowraise \"$w\"\n"
                            "echo \"window=$w\" >&2\n"
                            "if [ -n \"$w\" ]; then\n"
                            "  step first screenshot\n  shot before.ppm pixel:335,388,0,255,0 crop:0,0,250,20," + data + "dashboard_tree_root.ppm\n"
                            "  step rate button on\n  xdotool mousemove --window \"$w\" 431 11 click 1\n"
                            "  shot on.ppm crop:256,0,200,20," + data + "dashboard_rate_on.ppm\n"
                            "  step rate button off\n  xdotool mousemove --window \"$w\" 431 11 click 1\n"
                            "  shot off.ppm crop:256,0,200,20," + data + "dashboard_rate_off.ppm\n"
                            "  step tree root marker\n  xdotool mousemove --window \"$w\" 17 13 click 1\n"
                            "  shot root.ppm differs:0,0,250,80," + d + "/before.ppm\n"
                            "  step cluster marker\n  xdotool mousemove --window \"$w\" 35 27 click 1\n"
                            "  shot tree.ppm crop:0,0,250,80," + data + "dashboard_tree_open.ppm\n"
                            "  step power-on reset\n  xdotool mousemove --window \"$w\" 431 26 click 1\n"
                            // The power-on reset has restarted the core's program.
                            "  for i in $(seq 1 600); do\n"
                            "    [ \"$(grep -c 'keys ready' " + d + "/platform.out)\" -ge 2 ] && break\n    sleep 0.1\n  done\n"
                            "  step close request\n  python3 " + vp_testing::sourceDir() + "/platform/tests/peers/x11_close.py \"$w\" >&2\n"
                            "else\n  kill $pid 2>/dev/null\n"
                            "fi\nstep waiting for the platform to end\nwait $pid\necho \"status=$?\" >&2\ncat " + d + "/platform.out\n");
    const ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(90000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    ASSERT_FALSE(has(r.err, "window=\n")) << "no dashboard window appeared\n" << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "status=0\n")) << "closing the window ends the run with status 0\n" << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "Simulation stopped by user.")) << r.out;
    EXPECT_EQ(count(r.out, "keys ready\n"), 2u) << "the power-on reset restarts the core's program\n" << r.out;

    Image before, on, off, tree;
    ASSERT_TRUE(tree.load(dir.file("tree.ppm")));
    ASSERT_TRUE(before.load(dir.file("before.ppm")));
    ASSERT_TRUE(on.load(dir.file("on.ppm")));
    ASSERT_TRUE(off.load(dir.file("off.ppm")));
    EXPECT_EQ(before.width, 456);
    EXPECT_EQ(before.height, 603);
    const std::vector<int> dim = {63, 0, 0}, lit = {255, 0, 0}, green = {0, 255, 0};
    EXPECT_EQ(before.at(431, 11), dim) << "the limiter starts off";
    EXPECT_EQ(on.at(431, 11), lit);
    EXPECT_EQ(off.at(431, 11), dim);
    EXPECT_EQ(before.at(431, 26), dim) << "the power-on-reset button is up";
    // Cluster 0's first core runs: the green arrow at (78, 80) of its block (status panel at 256, 303).
    EXPECT_EQ(before.at(256 + 78 + 1, 303 + 80 + 5), green);
    // The tree's root line, and the general panel's first line in both states of the button.
    expectLike(before, "dashboard_tree_root.ppm", 0, 0, 250, 20);
    // Opened by clicks on the root's and the first cluster's markers: both clusters, two cores.
    expectLike(tree, "dashboard_tree_open.ppm", 0, 0, 250, 80);
    expectLike(on, "dashboard_rate_on.ppm", 256, 0, 200, 20);
    expectLike(off, "dashboard_rate_off.ppm", 256, 0, 200, 20);
}

// The control processors' blocks in the general panel (256, 3 of the window) are titled with
// the names the board gives them: the first 120 pixels of each title's rectangle hold exactly the
// window font's glyphs of its text (platform/tests/peers/panel_text.py draws them from the font's
// table), and the one-core block's state box, 120 pixels in, stands over the rest of the title.
TEST(VisDashboard, TheControlProcessorsTitlesRunUnderTheirStateBoxes) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/import"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (scripts/setup.sh installs it)";
    vp_testing::TempDir dir;
    ASSERT_FALSE(e2e::keyProgram(dir, true).empty());
    const std::string peers = vp_testing::sourceDir() + "/platform/tests/peers/";
    struct Title {
        const char* text;
        int y; // in the window: the block's row r puts its title at 16 r - 15 of the panel
    } titles[] = {{"Cluster0: SCP: Trevik-M7", 3 + 16 * 8 - 15},
                  // the SCP block ends on row 14; the MCP block starts one row below
                  {"Cluster0: MCP: Trevik-M7", 3 + 16 * 15 - 15}};
    std::string checks;
    for (const Title& t : titles) {
        const std::string before = dir.file(std::to_string(t.y) + "_before_box.ppm"),
                          whole = dir.file(std::to_string(t.y) + "_whole.ppm");
        const int width = 6 * static_cast<int>(std::string(t.text).size()) + 6;
        for (const auto& [file, w] : {std::make_pair(before, 120), std::make_pair(whole, width)}) {
            const ChildResult drawn = vp_testing::runChild(
                "/usr/bin/python3", {peers + "panel_text.py", file, std::to_string(w), "14", t.text});
            ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
        }
        const std::string at = "262," + std::to_string(t.y) + ",";
        checks += " crop:" + at + "120,14," + before + " unlike:" + at + std::to_string(width) + ",14," + whole;
    }
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")}));
    const std::string d = vp_testing::shellQuoted(dir.path());
    // Screenshots until both titles show, for at most 40 s (a hang guard), then a close request.
    dir.write("run.sh", "export SDL_VIDEODRIVER=x11\n" + platform + " >" + d +
                            "/platform.out &\npid=$!\nw=\nfor i in $(seq 1 600); do\n"
                            // Every configure replaces the window: it is looked for once the run is steady.
                            "  grep -q 'keys ready' " + d + "/platform.out &&\n"
                            "    w=$(xdotool search --onlyvisible --name 'Models - Quorvel$' 2>/dev/null | head -1)\n"
                            "  [ -n \"$w\" ] && break\n  kill -0 $pid 2>/dev/null || break\n  sleep 0.1\ndone\n"
                            "[ -n \"$w\" ] && xdotool windowraise \"$w\"\n"
                            "shown=no\nif [ -n \"$w\" ]; then\n"
                            "  end=$(($(date +%s) + 40))\n"
                            "  while [ \"$(date +%s)\" -lt \"$end\" ]; do\n"
                            "    import -window \"$w\" -depth 8 ppm:" + d + "/shot.ppm 2>/dev/null && python3 " + peers +
                            "ppm_check.py " + d + "/shot.ppm" + checks + " && { shown=yes; break; }\n"
                            "    sleep 0.1\n  done\n"
                            "  python3 " + peers + "x11_close.py \"$w\" >&2\n"
                            "else\n  kill $pid 2>/dev/null\nfi\n"
                            "echo \"titles shown=$shown\" >&2\nwait $pid\necho \"status=$?\" >&2\n");
    const ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(90000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "titles shown=yes\n")) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "status=0\n")) << r.err.substr(0, 4000);
}

// Each window is built anew at every configure, so windows come and go until the run is steady:
// the windows shown then, the LCD's and the dashboard's, were each mapped once, and closing the
// dashboard ends the run.
TEST(VisDashboard, TheWindowsShownAtTheSteadyRunWereEachMappedOnce) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/setup.sh installs them)";
    vp_testing::TempDir dir;
    ASSERT_FALSE(e2e::keyProgram(dir, true).empty());
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")}));
    const std::string d = vp_testing::shellQuoted(dir.path()), peers = vp_testing::sourceDir() + "/platform/tests/peers/";
    // Each wait is on its event; the bounds only catch a hang.
    dir.write("run.sh", "export SDL_VIDEODRIVER=x11\npython3 " + peers + "x11_windows.py " + d + "/ready " + d +
                            "/stop >" + d + "/mapped.txt &\nwatcher=$!\n"
                            "for i in $(seq 1 600); do [ -e " + d + "/ready ] && break; sleep 0.1; done\n" +
                            platform + " >" + d + "/platform.out &\npid=$!\n"
                            "for i in $(seq 1 900); do\n"
                            "  grep -q 'keys ready' " + d + "/platform.out && [ \"$(xdotool search --onlyvisible --name "
                            "'^Tavro Models - ' 2>/dev/null | wc -l)\" -ge 2 ] && break\n"
                            "  kill -0 $pid 2>/dev/null || break\n  sleep 0.1\ndone\n"
                            "xdotool search --onlyvisible --name '^Tavro Models - ' >" + d + "/shown.txt 2>/dev/null\n"
                            "touch " + d + "/stop\nwait $watcher\n"
                            "w=$(xdotool search --onlyvisible --name 'Models - Quorvel$' 2>/dev/null | head -1)\n"
                            "if [ -n \"$w\" ]; then python3 " + peers + "x11_close.py \"$w\" >&2; else kill $pid 2>/dev/null; fi\n"
                            "wait $pid\necho \"status=$?\" >&2\n");
    const ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(90000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.err, "status=0\n")) << r.err.substr(0, 4000);
    const std::multiset<unsigned long> shown = ids(vp_testing::TempDir::read(dir.file("shown.txt")), "");
    const std::multiset<unsigned long> mapped = ids(vp_testing::TempDir::read(dir.file("mapped.txt")), "mapped ");
    EXPECT_EQ(shown.size(), 2u) << "the LCD window and the dashboard";
    for (unsigned long id : shown)
        EXPECT_EQ(mapped.count(id), 1u) << id << " in\n" << vp_testing::TempDir::read(dir.file("mapped.txt"));
}

} // namespace
