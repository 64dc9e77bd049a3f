// Runs a program as a child process for end-to-end tests: arguments, environment,
// captured standard output and error, exit status or terminating signal.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vp_testing/sanitizers.h"

namespace vp_testing {

struct ChildResult {
    std::string out;
    std::string err;
    int exitCode = -1;   // valid when exited
    int termSignal = 0;  // non-zero when killed by a signal
    bool exited = false;
    bool timedOut = false;
};

struct ChildOptions {
    std::map<std::string, std::string> setEnv;   // added or replaced
    std::vector<std::string> unsetEnv;
    std::string stdinText;
    std::string workDir;
    // Only catches a hang: a whole-board run of ten seconds' CPU took over a minute on a machine
    // with four runnable threads a core. Below CTest's own limit of 120 s (both longer under the
    // sanitizers).
    std::chrono::milliseconds timeout{110000 * kHangGuardScale};
};

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildOptions& opts = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Sends a signal to the child.
    void signal(int sig);
    // Reads output until `text` appears on stdout or stderr, or the timeout passes.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the end of the child (killing it on timeout) and returns everything.
    ChildResult wait();
    // What the child wrote to stdout so far.
    const std::string& out() const { return result_.out; }

private:
    bool pump(int timeoutMs);
    // Tells on the test's standard error and in the result's `err` what the child wrote and
    // where its threads wait, before the hang guard kills it.
    void reportHang();
    int pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    ChildResult result_;
    std::chrono::steady_clock::time_point deadline_;
    bool done_ = false;
    std::string command_;
    std::chrono::milliseconds timeout_{0};
};

// Arguments that let a platform's debug server (-I -p) take the first free port of a range
// that no test probes and no client socket is given: the server binds it itself, so no
// neighbour can take it between a choice and the bind.
std::vector<std::string> ownServerPort();
// The port a platform started with "-I -p" says it listens on, once it does ("" when it does
// not within `bound`).
std::string waitForServerPort(ChildProcess& platform, std::chrono::milliseconds bound = std::chrono::milliseconds(30000));
// A free port of 127.0.0.1 for a server that must be told its port, outside the host's
// ephemeral range (where neighbours' client sockets and probes land) and outside the
// servers' own ranges; chosen from the process id, so tests running at once differ.
uint32_t reservedLoopbackPort();

// Runs to completion.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& opts = {});

// The platform binary under test (VP_PLATFORM overrides the built one).
std::string platformPath();
// The build and source trees (VP_BUILD_DIR / VP_SOURCE_DIR override).
std::string buildDir();
std::string sourceDir();
// The default run's settings ("-f" the settings file of this build, which names the system
// control processor's boot image by its full path), then `more`.
std::vector<std::string> withBoardDemoSettings(const std::vector<std::string>& more);
// Runs the platform with the copyright message of SystemC silenced.
ChildResult runPlatform(const std::vector<std::string>& args, ChildOptions opts = {});
// Runs the platform as a user whose rights over files are the files' modes: as the caller, or,
// when the caller is root (whose rights override them), as the user nobody, to whom `owned`
// (files and folders the run works in, the caller's own) are given first.
ChildResult runPlatformUnprivileged(const std::vector<std::string>& args, const std::vector<std::string>& owned,
                                    ChildOptions opts = {});
// The block of one instance in a `--list-regs` listing: its heading up to the next instance's
// ("" when the listing lacks it).
std::string listedInstanceBlock(const std::string& listing, const std::string& path);
// Single-quoted for /bin/sh.
std::string shellQuoted(const std::string& s);
// The platform under test with `args`, as one /bin/sh command.
std::string platformCommand(const std::vector<std::string>& args);
// A program of the stand-in cores: `source` (absolute, or a path below the checkout) assembled by
// outside/tools/qasm.py to `out`, loaded at `base`.
ChildResult assembleCoreProgram(const std::string& source, const std::string& out,
                                const std::string& base = "0x08000000");
// A /bin/sh script run on a display of its own Xvfb server (a screen of `screen`, WxHxD) from
// the checkout's top, with the copyright message of SystemC silenced; `bound` catches a hang.
ChildResult runUnderXvfb(const std::string& script, std::chrono::milliseconds bound,
                         const std::string& screen = "1920x1080x24");

// A fresh temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    static std::string read(const std::string& path);
private:
    std::string path_;
};

} // namespace vp_testing
