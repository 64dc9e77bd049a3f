// Data files and shared pieces of the end-to-end tests.
#pragma once

#include <string>

#include "vp_testing/child_process.h"

namespace e2e {

// A file under platform/tests/data.
inline std::string dataFile(const std::string& name)
{
    return vp_testing::sourceDir() + "/platform/tests/data/" + name;
}

// The keyboard program (peers/kmi_keys.s) assembled into `dir`. With `waitForEachByte` it waits
// for each byte as long as it takes (for a test that types the keys itself); without, it gives
// up after a while and ends the run.
inline std::string keyProgram(const vp_testing::TempDir& dir, bool waitForEachByte)
{
    std::string program = vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/kmi_keys.s");
    const std::string mark = "LI   r10, 1                 ; give up";
    const std::size_t at = program.find(mark);
    if (at == std::string::npos) return "";
    if (waitForEachByte) {
        program.replace(at, mark.size(), "LI   r10, 0");
    } else {
        // Nobody types: a short wait keeps the run to a fraction of a second of host time, where
        // the long one took seconds and outlasted the hang guard on a loaded host.
        const std::string polls = "LA   r8, 30000000";
        const std::size_t p = program.find(polls);
        if (p == std::string::npos) return "";
        program.replace(p, polls.size(), "LA   r8, 100000");
    }
    dir.write("kmi_keys.s", program);
    dir.write("uart_puts.inc",
              vp_testing::TempDir::read(vp_testing::sourceDir() + "/platform/tests/peers/uart_puts.inc"));
    const vp_testing::ChildResult as = vp_testing::assembleCoreProgram(dir.file("kmi_keys.s"), dir.file("core.elf"));
    return as.exitCode == 0 ? dir.file("core.elf") : "";
}

// A script that starts `platform` in the background (its output kept in `dir`/platform.out and
// printed at the end), finds the visible window named `window` and, once the core's program has
// printed "keys ready", types one key into it; it ends with the platform's status. Each wait is
// on the event itself; the bounds only catch a hang.
inline std::string typeAKeyScript(const std::string& platform, const std::string& window, const std::string& dir)
{
    const std::string out = vp_testing::shellQuoted(dir + "/platform.out");
    return "export SDL_VIDEODRIVER=x11\n" + platform + " >" + out +
           " &\npid=$!\nw=\nready=\n"
           "for i in $(seq 1 900); do\n"
           // Looked up again each pass: every configure replaces the window, so one found early
           // may be gone by the time the program is ready.
           "  w=$(xdotool search --onlyvisible --name '" + window + "' 2>/dev/null | head -1)\n"
           "  grep -q 'keys ready' " + out + " && ready=1\n"
           "  [ -n \"$w\" ] && [ -n \"$ready\" ] && break\n"
           "  kill -0 $pid 2>/dev/null || break\n"
           "  sleep 0.1\n"
           "done\n"
           "echo \"window=$w\" >&2\n"
           "[ -n \"$w\" ] && [ -n \"$ready\" ] && xdotool windowfocus --sync \"$w\" key a >&2\n"
           // Nothing reached the program: end the run instead of leaving it waiting.
           "[ -n \"$w\" ] && [ -n \"$ready\" ] || kill $pid 2>/dev/null\n"
           "wait $pid\nstatus=$?\ncat " + out + "\nexit $status\n";
}

// Shell lines that type a key into each visible window whose name matches `name` until the
// platform ($pid) has ended, for a core's program that holds its picture until a key reaches
// the board's keyboard.
inline std::string releaseWith(const std::string& name)
{
    return "for i in $(seq 1 600); do\n"
           "  kill -0 $pid 2>/dev/null || break\n"
           "  for w in $(xdotool search --onlyvisible --name '" + name + "' 2>/dev/null); do\n"
           "    timeout 10 xdotool windowfocus --sync \"$w\" key a 2>/dev/null\n"
           "  done\n"
           "  sleep 0.1\n"
           "done\n";
}

} // namespace e2e
