// The board's windows on the real platform binary: a key typed into the TRLCD window under Xvfb
// reaches the board's PS/2 keyboard, which a core reads through KMI0; without a display the run
// goes on windowless after one line that says so; each listed window setting works or is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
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

TEST(Visualisation, AKeyTypedIntoTheWindowReachesTheBoardKeyboard) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/setup.sh installs them)";
    vp_testing::TempDir dir;
    const std::string core = e2e::keyProgram(dir, true);
    ASSERT_FALSE(core.empty());
    const std::string platform = vp_testing::platformCommand(vp_testing::withBoardDemoSettings(
        {"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + core}));
    // The platform in the background; xdotool finds its TRLCD window, focuses it and types "a".
    dir.write("run.sh", e2e::typeAKeyScript(platform, "Quorvel TRLCD", dir.path()));
    const ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(90000));
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_FALSE(has(r.err, "window=\n")) << "no TRLCD window appeared\n" << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "keys ready\n1C F0 1C \nDemo done.\n")) << r.out << r.err.substr(0, 4000);
}

// Without a display the run goes on windowless, and each window of the board warns through its
// message channel that it is not shown: a driver that cannot start, and the library's fallback to
// a driver that shows nothing, alike. A driver asked for by name (dummy: headless windows) says
// nothing.
TEST(Visualisation, WithoutADisplayEachWindowWarnsItIsNotShown) {
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER; null: unset
        const char* display; // DISPLAY; null: unset
        bool warns;
    } cases[] = {
        {"x11", nullptr, true},
        {nullptr, nullptr, true},
        {nullptr, ":32099", true}, // a display no server serves
        {"dummy", nullptr, false},
    };
    const char* const windows[] = {"vis_trlcd", "vis_dashboard"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver ? c.driver : "no driver named") + ", DISPLAY " + (c.display ? c.display : "unset"));
        vp_testing::TempDir dir;
        const std::string core = e2e::keyProgram(dir, false);
        ASSERT_FALSE(core.empty());
        ChildOptions o;
        o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
        if (c.display) o.setEnv["DISPLAY"] = c.display;
        if (c.driver) o.setEnv["SDL_VIDEODRIVER"] = c.driver;
        else o.unsetEnv.push_back("SDL_VIDEODRIVER");
        const ChildResult r = vp_testing::runPlatform(
            vp_testing::withBoardDemoSettings({"-C", "disable_visualisation=false", "-a", "css.cluster0.cpu0=" + core}), o);
        ASSERT_TRUE(r.exited) << r.err.substr(0, 4000);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
        // The board's LCD window and the dashboard each say so, as warnings of their own.
        EXPECT_EQ(count(r.out + r.err, "Visualisation setup failed"), c.warns ? 2u : 0u) << r.out << r.err.substr(0, 4000);
        if (c.warns) {
            for (const char* w : windows)
                EXPECT_TRUE(has(r.out, std::string("Warning: Quorvel_Top: ") + w +
                                           ":: Visualisation setup failed - the model will run with the "
                                           "Visualisation window disabled\n"))
                    << w << "\n" << r.out;
        }
        EXPECT_FALSE(has(r.err, "ERROR:")) << r.err.substr(0, 4000);
        EXPECT_TRUE(has(r.out, "keys ready\n")) << r.out;
        EXPECT_TRUE(has(r.out, "Demo done.\n")) << r.out;
    }
}

// Every setting `platform -l` lists for a window of the board (its own, not its children's) is
// taken, also where the window never shows it: the LCD windows show no status panels
// (display_object 1), the dashboard takes no keys (display_object 2) and the board has two
// clusters. All are given at once, a value other than the listed one each, and the run goes on.
TEST(Visualisation, EveryListedWindowSettingIsTakenAndTheRunGoesOn) {
    const ChildResult listing = vp_testing::runPlatform({"-l"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    const char* const panels[] = {"display_poreset_button", "is_heterogeneous_cluster", "mcp_name", "num_cps",
                                  "per_core_clock", "platform_name", "scp_name"};
    std::vector<std::string> unshown, shown;
    std::istringstream in(listing.out);
    for (std::string l; std::getline(in, l);) {
        const std::size_t dot = l.find('.'), eq = l.find('='), hash = l.find("# (");
        if (dot == std::string::npos || eq == std::string::npos || hash == std::string::npos || dot > eq) continue;
        const std::string window = l.substr(0, dot), name = l.substr(dot + 1, eq - dot - 1);
        if (window != "vis_trlcd" && window != "vis_dp0" && window != "vis_dp1" && window != "vis_dashboard") continue;
        if (name.find('.') != std::string::npos) continue; // idler.*, recorder.*: the children's
        std::string value = l.substr(eq + 1, l.find_last_not_of(' ', hash - 1) - eq);
        const std::string type = l.substr(hash + 3, l.find_first_of(" ,", hash + 3) - hash - 3);
        value = type == "bool" ? (value == "1" ? "0" : "1") : type == "int" ? std::to_string(std::stoll(value) + 1) : value + "X";
        const bool clusterName = name.compare(0, 7, "cluster") == 0 && name.size() > 5 &&
                                 name.compare(name.size() - 5, 5, "_name") == 0;
        bool unused;
        if (window == "vis_dashboard") {
            unused = name == "trap_key" || (clusterName && std::stoi(name.substr(7)) >= 2);
        } else {
            unused = clusterName;
            for (const char* p : panels) unused = unused || name == p;
        }
        (unused ? unshown : shown).push_back("-C");
        (unused ? unshown : shown).push_back(window + "." + name + "=" + value);
    }
    ASSERT_EQ(unshown.size() / 2, 3 * (16 + 7) + 1 + 14u) << "the panels' 23 settings of the three LCD windows, the "
                                                              "dashboard's trap key and its 14 cluster names";
    for (const std::vector<std::string>* settings : {&unshown, &shown}) {
        std::vector<std::string> args = {"--simlimit", "0.0001"};
        args.insert(args.end(), settings->begin(), settings->end());
        const ChildResult r = vp_testing::runPlatform(args);
        ASSERT_TRUE(r.exited) << r.err.substr(0, 4000);
        EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 4000) << r.err.substr(0, 4000);
        EXPECT_FALSE(has(r.err, "ERROR")) << r.err.substr(0, 4000);
        EXPECT_FALSE(has(r.out, "Shutting down due to prior errors.")) << r.out.substr(0, 4000);
    }
}

} // namespace
