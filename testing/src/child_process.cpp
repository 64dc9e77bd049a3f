/*
 * Runs programs for tests, collects what they write and bounds how long they take. A child starts
 * with pipes on its three standard streams; its input is written and closed at once, and its
 * output is drawn in by one poll step that both the text search and the final wait repeat. The
 * wait ends when both output pipes have closed or when the deadline, counted from the start, has
 * passed; in that case the state of the process tree is recorded before the kill. The other
 * helpers build command lines and environments for such runs, or provide temporary directories and
 * ports.
 */
#include "vp_testing/child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vp_testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& opts) {
    int outp[2], errp[2], inp[2];
    if (pipe(outp) || pipe(errp) || pipe(inp)) throw std::runtime_error("pipe failed");
    // All strings and arrays are built before fork(): in a process with several threads, the child
    // may make only async-signal-safe calls until execve(), and allocating memory is not one.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        bool drop = opts.setEnv.count(key) > 0;
        // An inherited variable that is to be set is dropped here and added once below, so the
        // child sees one value. A name in both lists ends up set.
        for (auto& u : opts.unsetEnv) drop = drop || u == key;
        if (!drop) envStore.push_back(kv);
    }
    for (auto& kv : opts.setEnv) envStore.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp, argv;
    // The pointers are taken only after the last push_back, since growing the vector would move
    // the strings they point into.
    for (auto& s : envStore) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    command_ = program;
    for (const auto& a : args) command_ += " " + a;
    timeout_ = opts.timeout;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(inp[0], 0);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        // The child must not keep the write end of its own input, or it would never see the end of
        // that input.
        close(inp[0]); close(inp[1]); close(outp[0]); close(outp[1]); close(errp[0]); close(errp[1]);
        // A process group of its own lets wait() kill the child together with the helpers it
        // started.
        setpgid(0, 0);
        // The parent learns of a failed start only through the exit code: 126 when the working
        // directory cannot be entered, 127 when the program cannot be run.
        if (!opts.workDir.empty() && chdir(opts.workDir.c_str()) != 0) _exit(126);
        // The parent's masks must not leak into the child.
        sigset_t none;
        // Blocked and ignored signals both survive execve(), so the mask is emptied and the two
        // stop signals get their default action back.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's copies of the write ends open, its reads would never report the end of
    // output, and wait() would run to its deadline.
    close(inp[0]); close(outp[1]); close(errp[1]);
    if (!opts.stdinText.empty()) {
        ssize_t w = write(inp[1], opts.stdinText.data(), opts.stdinText.size());
        (void)w;
    }
    // Closed even when there is no text, so a child that reads its input gets an end of file and
    // does not wait.
    close(inp[1]);
    outFd_ = outp[0];
    errFd_ = errp[0];
    // Non-blocking, so that a read in pump() with nothing to fetch returns EAGAIN and cannot
    // outlast the time given to poll().
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    // Time spent in waitForOutput() counts against this deadline too.
    deadline_ = std::chrono::steady_clock::now() + opts.timeout;
}

ChildProcess::~ChildProcess() {
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaped after the kill, so no zombie is left when a test drops the child without waiting.
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::signal(int sig) {
    // Once wait() has reaped the child, its id may belong to another process, so nothing is sent
    // any more.
    if (pid_ > 0 && !done_) kill(pid_, sig);
}

bool ChildProcess::pump(int timeoutMs) {
    pollfd fds[2];
    int n = 0;
    // Closed streams are left out, so a slot's index does not tell which stream it holds; the code
    // below compares descriptors.
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) return false;
    int r = poll(fds, n, timeoutMs);
    // Running out of time counts as success; false means that poll() failed or, above, that both
    // streams are closed.
    if (r <= 0) return r == 0;
    for (int i = 0; i < n; ++i) {
        // A pipe whose writer has gone may report POLLHUP without POLLIN. It must still be read,
        // because only the 0 from read() leads to closing it.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        std::string& dst = fds[i].fd == outFd_ ? result_.out : result_.err;
        if (got > 0) {
            dst.append(buf, got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The -1 marks a finished stream; the loops stop when both have it.
            if (fds[i].fd == outFd_) { close(outFd_); outFd_ = -1; }
            else { close(errFd_); errFd_ = -1; }
        }
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Searched before the clock is looked at, so text already collected is found even with a
        // timeout of 0. The search covers everything since the start, so text found once is found
        // again.
        if (result_.out.find(text) != std::string::npos || result_.err.find(text) != std::string::npos)
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end || (outFd_ < 0 && errFd_ < 0)) return false;
        pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

namespace {

// Gives the first line only, and "" when the file cannot be opened, as when the process has just
// ended.
std::string readSmall(const std::string& path) {
    std::ifstream f(path);
    std::string text;
    std::getline(f, text);
    return text;
}

// The last `n` bytes of `text`, whole lines.
std::string tail(const std::string& text, std::size_t n) {
    if (text.size() <= n)
        return text;
    // The cut moves on to the next line start: for "one\ntwo\nthree\n" and n = 8 it falls at
    // offset 6, inside "two", and "three" is kept. Without a line break after the cut, the last n
    // bytes are returned as they are.
    const std::size_t eol = text.find('\n', text.size() - n);
    return "[...]\n" + text.substr(eol == std::string::npos ? text.size() - n : eol + 1);
}

// One process's CPU time, its threads' states and wait channels, then its children's, each
// indented below it: a process busy all along ran long, one that used none is blocked (the wait
// channel says on what).
void describeProcess(std::ostream& r, int pid, int depth) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(proc + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with zero bytes.
    for (char& c : command)
        if (c == '\0') c = ' ';
    const std::string stat = readSmall(proc + "/stat");
    // The program's name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one.
    const std::size_t close = stat.rfind(')');
    unsigned long long utime = 0, stime = 0;
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // The first field after the name is number 3, the state; 14 and 15 are user and system
        // time in clock ticks. At 100 ticks a second, 250 ticks print as 2.5 s.
        for (int i = 3; fields >> field && i <= 15; ++i) {
            if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    const long tick = ::sysconf(_SC_CLK_TCK);
    const std::string indent(2 * depth, ' ');
    r << indent << "process " << pid << " (" << command << "), CPU used "
      << double(utime + stime) / double(tick > 0 ? tick : 100) << " s; threads (id name state wait channel):\n";
    std::vector<std::string> children;
    if (DIR* dir = ::opendir((proc + "/task").c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = proc + "/task/" + e->d_name;
            const std::string line = readSmall(task + "/stat");
            const std::size_t open = line.find('('), end = line.rfind(')');
            const bool parsed = open != std::string::npos && end != std::string::npos && end + 2 < line.size();
            r << indent << "  " << e->d_name << " " << (parsed ? line.substr(open + 1, end - open - 1) : "?") << " "
              << (parsed ? line.substr(end + 2, 1) : "?") << " " << readSmall(task + "/wchan") << "\n";
            // The kernel lists children by the thread that started them, so those of all threads
            // are gathered.
            std::istringstream kids(readSmall(task + "/children"));
            for (std::string kid; kids >> kid;)
                children.push_back(kid);
        }
        ::closedir(dir);
    }
    // reportHang() starts at depth 1, so at most four generations are printed.
    if (depth < 4)
        for (const std::string& kid : children)
            describeProcess(r, std::atoi(kid.c_str()), depth + 1);
}

} // namespace

void ChildProcess::reportHang() {
    std::ostringstream r;
    r << "\n[hang guard] " << command_ << " was still running after "
      << std::chrono::duration_cast<std::chrono::seconds>(timeout_).count() << " s; killed. It was:\n";
    // Must run before the kill, while /proc still shows the threads and children.
    describeProcess(r, pid_, 1);
    // What it wrote so far: what the pipes hold now (a child that writes on is cut short).
    for (int i = 0; i < 64; ++i) {
        // poll() skips negative descriptors, so a closed stream needs no special case. Each round
        // takes up to 4096 bytes from a stream, at most 256 KiB over the 64 rounds.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (::poll(fds, 2, 0) <= 0)
            break;
        pump(0);
    }
    r << "[hang guard] its standard output so far (" << result_.out.size() << " bytes):\n" << tail(result_.out, 3000)
      << "\n[hang guard] its standard error so far (" << result_.err.size() << " bytes):\n" << tail(result_.err, 3000)
      << "\n";
    // On the test's own standard error too: a test that shows neither stream still names it.
    std::fputs(r.str().c_str(), stderr);
    std::fflush(stderr);
    // Appended only after the tails were taken, so the report does not quote itself.
    result_.err += r.str();
}

ChildResult ChildProcess::wait() {
    // A child can be reaped only once; later calls get the stored result.
    if (done_) return result_;
    while (outFd_ >= 0 || errFd_ >= 0) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) {
            result_.timedOut = true;
            reportHang();
            // The negative id reaches the whole group. The second kill covers a child that has not
            // yet got as far as setpgid().
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            break;
        }
        // The cast rounds down: with 0.4 ms left it gives 0, and the loop would spin until the
        // deadline. One more millisecond makes poll() sleep past it.
        pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count()) + 1);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.termSignal = WTERMSIG(status);
    }
    return result_;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& opts) {
    ChildProcess p(program, args, opts);
    return p.wait();
}

// A variable that is set but empty counts as unset.
static std::string envOr(const char* name, const char* fallback) {
    const char* p = std::getenv(name);
    return p && *p ? p : fallback;
}

std::string platformPath() { return envOr("VP_PLATFORM", VP_DEFAULT_PLATFORM); }
std::string buildDir() { return envOr("VP_BUILD_DIR", VP_DEFAULT_BUILD_DIR); }
std::string sourceDir() { return envOr("VP_SOURCE_DIR", VP_DEFAULT_SOURCE_DIR); }

std::vector<std::string> withBoardDemoSettings(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"-f", buildDir() + "/bin/board_demo.params"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

ChildResult runPlatform(const std::vector<std::string>& args, ChildOptions opts) {
    // emplace() keeps a value the caller has already set.
    opts.setEnv.emplace("SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1");
    return runChild(platformPath(), args, opts);
}

ChildResult runPlatformUnprivileged(const std::vector<std::string>& args, const std::vector<std::string>& owned,
                                    ChildOptions opts) {
    // Without root there are no rights to give up: the platform runs as the current user and
    // `owned` is left untouched.
    if (::geteuid() != 0) return runPlatform(args, opts);
    constexpr uid_t kNobody = 65534;
    for (const std::string& path : owned)
        if (::chown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give " + path + " to nobody");
    // setpriv takes its own options first, then the program and its arguments. Without
    // --clear-groups root's supplementary groups would stay in force.
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", platformPath()};
    all.insert(all.end(), args.begin(), args.end());
    opts.setEnv.emplace("SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1");
    return runChild("/usr/bin/setpriv", all, opts);
}

std::string listedInstanceBlock(const std::string& listing, const std::string& path) {
    // The " (" after the path keeps "top.cpu" from matching the block of "top.cpu0".
    const std::size_t at = listing.find("# Instance " + path + " (");
    if (at == std::string::npos) return "";
    // The block runs up to the next heading and keeps its final line break; the last block runs to
    // the end of the listing.
    const std::size_t end = listing.find("\n# Instance ", at);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, a quoted
    // quote added and the string reopened: it's becomes 'it'\''s'. An empty string becomes '' and
    // stays an argument.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string platformCommand(const std::vector<std::string>& args) {
    std::string line = shellQuoted(platformPath());
    for (const auto& a : args) line += " " + shellQuoted(a);
    return line;
}

ChildResult assembleCoreProgram(const std::string& source, const std::string& out, const std::string& base) {
    const std::string path = !source.empty() && source[0] == '/' ? source : sourceDir() + "/" + source;
    return runChild("/usr/bin/python3", {sourceDir() + "/outside/tools/qasm.py", "--base", base, "-o", out, path});
}

// `bound` covers the server's start and the script together. Reading the fifo waits for the
// display number and yields nothing if the server ends first. The exit code is the script's, kept
// across the clean-up.
ChildResult runUnderXvfb(const std::string& script, std::chrono::milliseconds bound, const std::string& screen) {
    ChildOptions o;
    o.timeout = bound;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.workDir = sourceDir();
    // The X server picks a free display itself and names it once it accepts clients (many
    // tests start servers at once, and a display chosen before the server takes it can be lost).
    // No reset when its last client leaves: a script's short-lived xdotool calls would otherwise
    // reset it under the platform's first connection, which then fails.
    static const char* const run =
        "d=$(mktemp -d) && mkfifo \"$d/display\" || exit 1\n"
        "Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 \"$1\" 5>\"$d/display\" 2>\"$d/xvfb.log\" &\n"
        "x=$!\n"
        "read n < \"$d/display\"\n"
        "if [ -z \"$n\" ]; then echo 'Xvfb failed to start:' >&2; cat \"$d/xvfb.log\" >&2; rm -rf \"$d\"; exit 1; fi\n"
        "DISPLAY=:$n /bin/sh \"$2\"\n"
        "s=$?\n"
        "kill $x 2>/dev/null\nwait $x 2>/dev/null\nrm -rf \"$d\"\nexit $s\n";
    // The words after the shell text become $0, $1 and $2, so the screen and the script's path
    // need no quoting.
    return runChild("/bin/sh", {"-c", run, "xvfb", screen, script}, o);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vptest.XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests may compare it with paths the code under test resolves.
    char real[PATH_MAX];
    path_ = realpath(buf.data(), real) ? real : buf.data();
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    int r = std::system(cmd.c_str());
    (void)r;
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

std::string TempDir::read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace vp_testing

namespace vp_testing {

std::vector<std::string> ownServerPort() {
    // Each process starts its scan elsewhere: a port another test's server just gave up is
    // not at once the first one this one tries.
    const unsigned first = 21000 + static_cast<unsigned>(::getpid()) % 1500;
    // Process 4321 starts at 21000 + 1321 = 22321. The highest start is 22499, so at least 501
    // ports remain to try.
    return {"--oniv-port-range", std::to_string(first) + ":22999"};
}

std::string waitForServerPort(ChildProcess& platform, std::chrono::milliseconds bound) {
    static const std::string kListening = "Oniv server started listening to port ";
    const auto end = std::chrono::steady_clock::now() + bound;
    if (!platform.waitForOutput(kListening, bound))
        return "";
    while (true) {
        const std::string& out = platform.out();
        const size_t at = out.find(kListening) + kListening.size();
        // The port counts as complete only once its line break is there, as output may arrive cut
        // in the middle of the number.
        const size_t eol = out.find('\n', at);
        if (eol != std::string::npos)
            return out.substr(at, eol - at);
        if (std::chrono::steady_clock::now() >= end)
            return "";
        // The rest of the line: read on for a moment (the text asked for never comes).
        platform.waitForOutput(kListening + '\x01', std::chrono::milliseconds(100));
    }
}

uint32_t reservedLoopbackPort() {
    // Ports 23000 to 29999, just above the range ownServerPort() hands out.
    const uint32_t first = 23000, count = 7000;
    const uint32_t start = static_cast<uint32_t>(::getpid()) % count;
    for (uint32_t i = 0; i < count; ++i) {
        // 101 and 7000 share no factor, so the steps reach each port of the range exactly once.
        // Process 7100 tries 23100, then 23201.
        const uint32_t port = first + (start + i * 101) % count;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // The bind is only a probe: the socket is closed again so that the caller can take the
        // port.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

} // namespace vp_testing
