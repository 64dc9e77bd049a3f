#include "vdl/command_line.h"
#include "vqm/option_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mfw/huve_parameters.h"
#include "mfw/options.h"
#include "vdl/export_layer.h"
#include "vdl/oniv_switches.h"
#include "vdl/report_handler.h"
#include "vdl/run_requests.h"
#include "vdl/simcontroller.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vqm/environment.h"
#include "vqm/os.h"

namespace vdl {

// ---------------------------------------------------------------------------
// Quiet switch and stop signals

namespace {

std::atomic<bool> g_quiet{false};
std::atomic<bool> g_signalSeen{false};
std::atomic<int> g_recordedSignal{0};
int g_wakePipe[2] = {-1, -1};
std::once_flag g_handlerOnce;

// Guards the engine against being destroyed while the watcher posts to it.
std::mutex& engineUseMutex()
{
    static std::mutex m;
    return m;
}

void writeAll(int fd, const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        len -= size_t(n);
    }
}

// Decimal text of a small non-negative number, without stdio (signal context).
size_t formatDecimal(int value, char* buf)
{
    char tmp[16];
    size_t n = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof tmp);
    for (size_t i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    return n;
}

// Takes the first stop signal's work out of signal context.
void signalWatcher()
{
    for (;;) {
        char sig = 0;
        ssize_t n = ::read(g_wakePipe[0], &sig, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> lock(engineUseMutex());
        // The engine carries the shutdown out on the simulation thread, running or stopped.
        if (SimulationEngine* engine = SimulationEngine::instance())
            engine->requestShutdown();
    }
}

void destroyEngine()
{
    std::lock_guard<std::mutex> lock(engineUseMutex());
    SimulationEngine::destroy();
}

} // namespace

bool is_quiet() { return g_quiet.load(); }
void set_quiet(bool quiet) { g_quiet.store(quiet); }
int recorded_stop_signal() { return g_recordedSignal.load(); }

void on_stop_signal(int sig)
{
    const int savedErrno = errno;
    if (!g_signalSeen.exchange(true)) {
        if (!g_quiet.load()) {
            static const char msg[] = "\nStopping simulation...\n\n";
            writeAll(STDOUT_FILENO, msg, sizeof msg - 1);
        }
        g_recordedSignal.store(sig);
        if (g_wakePipe[1] >= 0) {
            char c = char(sig);
            (void)!::write(g_wakePipe[1], &c, 1);
        }
        errno = savedErrno;
        return;
    }
    // Second signal: end at once by that signal.
    ::signal(sig, SIG_DFL);
    if (!g_quiet.load()) {
        char buf[96];
        size_t n = 0;
        static const char head[] = "\nSimulation received signal ";
        static const char tail[] = "\nTerminating simulation...\n\n";
        std::memcpy(buf, head, sizeof head - 1);
        n += sizeof head - 1;
        n += formatDecimal(sig, buf + n);
        std::memcpy(buf + n, tail, sizeof tail - 1);
        n += sizeof tail - 1;
        writeAll(STDOUT_FILENO, buf, n);
    }
    ::raise(sig);
    errno = savedErrno;
}

void on_exit_resignal()
{
    const int sig = g_recordedSignal.load();
    if (sig == 0)
        return;
    ::signal(sig, SIG_DFL);
    std::fflush(stdout);
    std::fflush(stderr);
    destroyEngine();
    ::raise(sig);
}

void install_stop_signal_handler()
{
    std::call_once(g_handlerOnce, [] {
        if (::pipe2(g_wakePipe, O_CLOEXEC) == 0) {
            ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);
            std::thread(signalWatcher).detach();
        }
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    });
}


// ---------------------------------------------------------------------------
// Export-layer functions of this group

void vdl_enable_debug(bool huveServer, bool runSimulation, bool debugOnly)
{
    SimulationEngine* engine = SimulationEngine::get();
    RunRequests& r = run_requests();
    r.huveServer = huveServer;
    r.runSimulation = runSimulation;
    r.debugOnly = debugOnly;
    engine->enableDebug(huveServer, runSimulation, debugOnly);
}

void vdl_enable_huve_log(bool enable)
{
    SimulationEngine* engine = SimulationEngine::get();
    engine->enableLogging(enable);
    run_requests().huveLog = engine->isLoggingEnabled();
}

void vdl_print_port_number(bool enable)
{
    SimulationEngine::get()->printPortNumber(enable);
    if (enable)
        run_requests().printPortNumber = true;
}

void vdl_print_statistics(bool enable)
{
    SimulationEngine* engine = SimulationEngine::get();
    engine->setStatEnabled(enable && !engine->isInitialized());
}

void vdl_load_plugin(const char* spec)
{
    SimulationEngine::get()->loadPlugin(spec ? spec : "");
}

void vdl_register_target(vrtapi::HUVETargetInfo_t* info, vrtapi::CAInterface* target)
{
    SimulationEngine* engine = SimulationEngine::get();
    if (info)
        engine->registerTarget(info, target, true);
}

void vdl_unregister_target(const std::string& name)
{
    SimulationEngine::get()->unregisterTarget(name);
}

vrtapi::CAInterfaceRegistry* vdl_get_interface_registry()
{
    return &SimulationEngine::get()->getInterfaceRegistry();
}

void vdl_load_trace_plugin(const char* spec)
{
    static std::once_flag warned;
    std::call_once(warned, [] {
        current_report_handler()->warning(VDL_ID_VQM_DEPRECATION, "Framework/Runtime/vdl_simconfig",
                                          __LINE__, "%s",
                                          "vdl_load_trace_plugin() is deprecated. Use vdl_load_plugin() instead.");
    });
    vdl_load_plugin(spec);
}

std::string program_base_name(const char* argv0)
{
    if (!argv0)
        return std::string();
    const char* slash = std::strrchr(argv0, '/');
    return slash ? std::string(slash + 1) : std::string(argv0);
}

bool parse_unsigned_value(const std::string& text, int base, uint64_t& out)
{
    // Read as strtoull reads it (blanks and a "+" in front), except that a minus sign is
    // refused: strtoull would wrap "-5" into a huge number.
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    if (*start == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(start, &end, base);
    if (errno == ERANGE || end == start || *end != '\0')
        return false;
    out = v;
    return true;
}

// ---------------------------------------------------------------------------
// The parser

namespace {

enum Code : int {
    C_CPULIMIT = 0,
    C_CYCLELIMIT = 1,
    C_LIST_INSTANCES = 2,
    C_LIST_MEMORY = 3,
    C_DATA = 4,
    C_DUMP = 5,
    C_STAT = 6,
    C_START = 7,
    C_LIST_REGS = 8,
    C_PLUGIN = 9,
    C_CHECK_REGS = 10,
    C_TRACE_PLUGIN = 11,
    C_DISABLE_ANALYTICS = 12,
    C_SKIP_VALUE_CHECK = 13,
    C_HHELP = 0x81,
    C_SHUTDOWN_ON_RELEASE = 0x82,
    C_SIMLIMIT = 0x83,
    C_CPI_FILE = 0x84,
    C_ONIV_PORT_RANGE = 0x85,
    C_ONIV_PORT = 0x86,
};

#define ARGNAME "\x01"

// The main and extended tables are the framework's own (vqm/option_table.h).
const mfw::OptionSpec kNumberedOptions[] = {
    {"hhelp", 0, nullptr, C_HHELP, "@Print this help message and exit"},
    {"shutdown-on-release", 0, nullptr, C_SHUTDOWN_ON_RELEASE,
     "@Shutdown simulation when all debuggers are disconnected"},
    {"simlimit", 1, nullptr, C_SIMLIMIT,
     "Number of seconds to simulate, ignored when debug server started (default: unlimited)" ARGNAME "N"},
    {"oniv-port-range", 1, nullptr, C_ONIV_PORT_RANGE,
     "Set the range of ports to scan when starting an Oniv server.\n"
     "The first available port found will be used." ARGNAME "MIN:MAX"},
    {"oniv-port", 1, nullptr, C_ONIV_PORT, "Set a specific port to use for the Oniv server." ARGNAME "PORT"},
    {nullptr, 0, nullptr, 0, nullptr},
};

const mfw::OptionSpec kCpiOptions[] = {
    {"cpi-file", 1, nullptr, C_CPI_FILE, "Use FILE to set Cycle Per Instruction class" ARGNAME "FILE"},
    {nullptr, 0, nullptr, 0, nullptr},
};

#undef ARGNAME

// Rows offered by name, in listing order; rows 39 and 40 only with subsystems.
const char* const kOfferedByName[] = {
    "huve-log", "huve-server", "oniv-server", "oniv-log", "oniv-allow-remote", "cpulimit",
    "cyclelimit", "help", "keep-console", "list-instances", "list-params", "list-regs",
    "check-regs", "list-memory", "output", "parameter", "prefix", "print-port-number", "run",
    "stat", "timelimit", "break", "start", "dump", "quiet", "config-file", "plugin",
    "trace-plugin", "application", "skip-value-check", "save", "restore", "disable-analytics",
};
const char* const kIfSubsystems[] = {"oniv-server", "oniv-log", "oniv-allow-remote", "save", "restore"};

const mfw::OptionSpec* findSpec(const mfw::OptionSpec* table, const char* name)
{
    for (; table->name; ++table)
        if (std::strcmp(table->name, name) == 0)
            return table;
    return nullptr;
}

std::vector<mfw::OptionSpec> buildOfferedOptions(bool subsystems)
{
    std::vector<mfw::OptionSpec> list;
    for (const char* name : kOfferedByName) {
        bool conditional = false;
        for (const char* c : kIfSubsystems)
            conditional = conditional || std::strcmp(c, name) == 0;
        if (conditional && !subsystems)
            continue;
        const mfw::OptionSpec* spec = findSpec(mainCommandLineOptions(), name);
        if (!spec)
            spec = findSpec(extendedCommandLineOptions(), name);
        if (spec)
            list.push_back(*spec);
    }
    for (const mfw::OptionSpec* s = kNumberedOptions; s->name; ++s)
        list.push_back(*s);
    if (subsystems) {
        list.push_back(*findSpec(mainCommandLineOptions(), "data"));
        list.push_back(*findSpec(extendedCommandLineOptions(), "allow-debug-plugin"));
        for (const mfw::OptionSpec* s = kCpiOptions; s->name; ++s)
            list.push_back(*s);
    }
    list.push_back({nullptr, 0, nullptr, 0, nullptr});
    return list;
}

struct Parser {
    std::string base;
    std::string usageHeader;
    std::string helpTrailer;

    struct InstFile { std::string instance, file; };
    struct Data { std::string instance, file, address; };
    std::vector<InstFile> instApps;
    std::vector<std::string> allApps;
    std::set<std::string> positionalApps;
    std::vector<Data> instData;
    std::vector<Data> allData;
    std::vector<std::string> plugins;
    std::vector<std::string> configFiles;
    std::vector<std::pair<std::string, std::string>> parameters;
    bool anyApplicationOption = false;

    double cpuLimit = -1.0, timeLimit = -1.0, simLimit = 0.0;
    uint64_t cycleLimit = 0;
    unsigned onivLogLevel = 0;
    std::string outputFile, saveDir, restoreDir;
    bool listInstances = false, listMemory = false, listRegs = false, checkRegs = false,
         listParams = false, stat = false, disableAnalytics = false, huveLog = false,
         huveServer = false, onivServer = false, run = false, allowDebugPlugin = false,
         printPortNumber = false, shutdownOnRelease = false, quiet = false;

    [[noreturn]] void fail(const std::string& text)
    {
        std::cerr << base << text << std::endl;
        std::exit(1);
    }
    void warn(const std::string& text) { std::cerr << base << text << std::endl; }
    [[noreturn]] void failTry(const std::string& text)
    {
        if (!text.empty())
            std::cerr << base << text << "\n";
        std::cerr << "Try '" << base << " --help' for more information." << std::endl;
        std::exit(1);
    }

    void handle(int code, const char* arg, const std::vector<mfw::OptionSpec>& offered);
    void finish(const std::vector<std::string>& positional);
};

// Finite decimal seconds; the whole text must be the number. A negative limit is no limit.
bool parseSeconds(const char* text, double& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return false;
    // strtod also reads hexadecimal ("0x10", "0x1p3"); a number of seconds is decimal.
    if (std::strpbrk(text, "xX"))
        return false;
    out = v;
    return true;
}

bool parseUnsigned(const std::string& text, int base, uint64_t& out)
{
    return parse_unsigned_value(text, base, out);
}

// A port is stored in 16 bits: a larger number would become another port. What the server
// cannot listen on (0, a reversed range) it says when it starts.
bool parsePort(const std::string& text, uint16_t& out)
{
    uint64_t v = 0;
    if (!parseUnsigned(text, 10, v) || v > 65535)
        return false;
    out = uint16_t(v);
    return true;
}

bool readable(const std::string& path)
{
    std::ifstream f(path);
    return bool(f);
}

// Why `path`, which is there, cannot be loaded as a file; empty when it can or when it is
// missing (the caller says "not found"). A directory opens as a stream on Linux.
std::string unreadableReason(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return std::string();
}

// INST before the first "=" (empty without one) and the rest.
std::pair<std::string, std::string> splitInstance(const std::string& arg)
{
    auto eq = arg.find('=');
    if (eq == std::string::npos)
        return {std::string(), arg};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

void Parser::handle(int code, const char* argText, const std::vector<mfw::OptionSpec>& offered)
{
    const std::string arg = argText ? argText : "";
    switch (code) {
    case C_CPULIMIT:
        if (!parseSeconds(argText, cpuLimit))
            fail(": --cpulimit: invalid value.");
        break;
    case 'T':
        if (!parseSeconds(argText, timeLimit))
            fail(": --timelimit: invalid value.");
        break;
    case C_SIMLIMIT:
        if (!parseSeconds(argText, simLimit))
            fail(": --simlimit: invalid value.");
        break;
    case C_CYCLELIMIT:
        if (!parseUnsigned(arg, 10, cycleLimit))
            fail(": --cyclelimit: invalid value.");
        break;
    case C_LIST_INSTANCES: listInstances = true; break;
    case C_LIST_MEMORY: listMemory = true; break;
    case 'l': listParams = true; break;
    case C_STAT: stat = true; break;
    case C_DISABLE_ANALYTICS: disableAnalytics = true; break;
    case 'L': huveLog = true; break;
    case 'S': huveServer = true; break;
    case 'I': onivServer = true; break;
    case 'R': run = true; break;
    case 'D': allowDebugPlugin = true; break;
    case 'p': printPortNumber = true; break;
    case C_SHUTDOWN_ON_RELEASE: shutdownOnRelease = true; break;
    case C_LIST_REGS: listRegs = true; break;
    case C_CHECK_REGS:
        checkRegs = true;
        listRegs = true;
        break;
    case 'A':
        VQMEnvironmentVariables::set_env_nonempty("ONIV_ALLOW_REMOTE_CONNECTION", "1");
        onivServer = true;
        break;
    case 'i': ++onivLogLevel; break;
    case C_SKIP_VALUE_CHECK:
        mfw::setSkipValueCheck();
        run_requests().skipValueCheck = true;
        break;
    case 'q':
        quiet = true;
        set_quiet(true);
        break;
    case 'P': warn(": --prefix has been removed. Use semihosting-prefix parameter instead."); break;
    case 'C': {
        auto eq = arg.find('=');
        if (eq == std::string::npos)
            fail(": --parameter: error in parameter specification, format is: INST.PARAM=VALUE.");
        std::string name = arg.substr(0, eq);
        std::string value = arg.substr(eq + 1);
        if (value.size() > 1 && ((value.front() == '"' && value.back() == '"') ||
                                 (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        parameters.emplace_back(name, value);
        break;
    }
    case 'a': {
        anyApplicationOption = true;
        auto eq = arg.find('=');
        if (eq != std::string::npos) {
            std::string inst = arg.substr(0, eq);
            std::string file = arg.substr(eq + 1);
            if (inst != "*" && inst != "*.*")
                instApps.push_back({inst, file});
            else
                allApps.push_back(file);
        } else {
            allApps.push_back(arg);
        }
        break;
    }
    case C_DATA: {
        auto eq = arg.find('=');
        std::string inst = eq == std::string::npos ? "*" : arg.substr(0, eq);
        std::string rest = eq == std::string::npos ? arg : arg.substr(eq + 1);
        auto at = rest.find('@');
        std::string file = rest.substr(0, at);
        std::string address = at == std::string::npos ? std::string() : rest.substr(at + 1);
        auto colon = address.find(':');
        if (address.empty() || (colon != std::string::npos && colon + 1 == address.size()))
            fail(": --data: no address value is given.");
        if (inst.empty() || inst == "*" || inst == "*.*")
            allData.push_back({std::string(), file, address});
        else
            instData.push_back({inst, file, address});
        break;
    }
    case C_DUMP: {
        auto [inst, rest] = splitInstance(arg);
        auto at = rest.find('@');
        if (at == std::string::npos || at + 1 == rest.size())
            fail(": --dump: no address and size is given");
        std::string file = rest.substr(0, at);
        std::string addressPart = rest.substr(at + 1);
        std::string memSpace;
        auto colon = addressPart.find(':');
        if (colon != std::string::npos) {
            memSpace = addressPart.substr(0, colon);
            addressPart = addressPart.substr(colon + 1);
            if (addressPart.empty())
                fail(": --dump: no address value is given");
        }
        auto comma = addressPart.find(',');
        if (comma == std::string::npos)
            fail(": --dump: no size value is given");
        std::string addressText = addressPart.substr(0, comma);
        std::string sizeText = addressPart.substr(comma + 1);
        uint64_t address = 0, size = 0;
        if (!parseUnsigned(addressText, 0, address))
            fail(": --dump: invalid address value " + addressText);
        if (!parseUnsigned(sizeText, 0, size))
            fail(": --dump: invalid size value " + sizeText);
        vdl_add_memory_dump(inst, file, memSpace, address, size);
        break;
    }
    case C_START: {
        auto [inst, addressText] = splitInstance(arg);
        uint64_t address = 0;
        if (!parseUnsigned(addressText, 0, address))
            fail(": --start: invalid address value " + addressText);
        vdl_set_start_address(inst, address);
        break;
    }
    case 'b': {
        auto [inst, rest] = splitInstance(arg);
        bool threadGiven = false;
        uint64_t thread = 0;
        std::string addressText = rest;
        auto colon = rest.find(':');
        if (colon != std::string::npos) {
            std::string threadText = rest.substr(0, colon);
            // The thread number is 32 bits wide: a larger one would name another thread.
            if (!parseUnsigned(threadText, 0, thread) || thread > 0xffffffffu)
                fail(": --break: invalid thread ID " + threadText);
            threadGiven = true;
            addressText = rest.substr(colon + 1);
        }
        uint64_t address = 0;
        if (!parseUnsigned(addressText, 0, address))
            fail(": --break: invalid address value " + addressText);
        vdl_add_breakpoint(inst, address, threadGiven, static_cast<int32_t>(static_cast<uint32_t>(thread)));
        break;
    }
    case 'f':
        if (const std::string why = unreadableReason(arg); !why.empty())
            fail(": --config-file: file " + arg + " cannot be read: " + why);
        if (!readable(arg))
            fail(": --config-file: file " + arg + " does not exist");
        configFiles.push_back(arg);
        break;
    case 'o': outputFile = arg; break;
    case 's':
    case 'r':
        if (!isDirectory(arg))
            fail(": The input argument provided is not a directory");
        (code == 's' ? saveDir : restoreDir) = arg;
        break;
    case C_PLUGIN: plugins.push_back(arg); break;
    case C_TRACE_PLUGIN: {
        static bool warned = false;
        if (!warned) {
            warned = true;
            warn(": --trace-plugin is deprecated. Use --plugin instead.");
        }
        plugins.push_back(arg);
        break;
    }
    case C_CPI_FILE:
        // The plug-in would say that it has no class file and the run would go on without one,
        // ending as if it had succeeded; a directory opens as an empty stream.
        if (const std::string why = unreadableReason(arg); !why.empty())
            fail(": '" + arg + "': CPI file cannot be read (--cpi-file): " + why);
        if (!readable(arg))
            fail(": '" + arg + "': CPI file not found (--cpi-file)");
        vdl_set_cpi_file(arg);
        break;
    case C_ONIV_PORT_RANGE: {
        auto colon = arg.find(':');
        if (colon == std::string::npos)
            fail(": --oniv-port-range: invalid format. Range should be MIN:MAX");
        uint16_t lo = 0, hi = 0;
        if (!parsePort(arg.substr(0, colon), lo))
            fail(": --oniv-port-range: invalid MIN value.");
        if (!parsePort(arg.substr(colon + 1), hi))
            fail(": --oniv-port-range: invalid MAX value.");
        vdl_set_oniv_port_range(lo, hi);
        break;
    }
    case C_ONIV_PORT: {
        uint16_t port = 0;
        if (!parsePort(arg, port))
            fail(": --oniv-port: invalid value.");
        vdl_set_oniv_port_range(port, port);
        break;
    }
    case 'h':
    case C_HHELP:
        std::fflush(stdout);
        mfw::printOptionHelp(usageHeader.c_str(), offered.data(), helpTrailer.c_str(),
                             code == C_HHELP, nullptr);
        std::fflush(stdout);
        std::exit(0);
    case '?':
        failTry(std::string());
    default:
        failTry(": invalid option -- " + std::to_string(code) + ".");
    }
}

void Parser::finish(const std::vector<std::string>& positional)
{
    // 1. Positional arguments are applications for every instance.
    for (const std::string& p : positional) {
        if (anyApplicationOption)
            warn(": command line parameter '" + p +
                 "' is appended to parameters specified by option --application");
        allApps.push_back(p);
        positionalApps.insert(p);
    }

    // 2. Plugins: the file part of each entry must exist.
    for (const std::string& spec : plugins) {
        std::string path = spec;
        auto eq = spec.rfind('=');
        if (eq != std::string::npos) {
            auto bar = spec.rfind('|');
            path = (bar != std::string::npos && bar > eq) ? spec.substr(bar + 1) : spec.substr(eq + 1);
        }
        const bool file = path.find("<<internal><") == std::string::npos;
        if (const std::string why = file ? unreadableReason(path) : std::string(); !why.empty())
            fail(": '" + spec + "': plug-in cannot be read (--plugin): " + path + ": " + why);
        if (file && !readable(path))
            fail(": '" + spec + "': plug-in not found with path: " + path);
        vdl_load_plugin(spec.c_str());
    }

    // 3. and 4. Configuration files, then single parameters. The models' own reports say why.
    for (const std::string& file : configFiles)
        vdl_load_parameter_file(file);
    for (const auto& [name, value] : parameters) {
        if (!vdl_set_parameter(name, value)) {
            std::fflush(stdout);
            std::cout.flush();
            std::cerr << "--parameter: parameter " << name << " not set" << std::endl;
            std::exit(1);
        }
    }

    // 5. The parameter listing ends the process.
    if (listParams) {
        std::fflush(stdout);
        if (outputFile.empty()) {
            vdl_print_parameters(std::cout);
            std::cout.flush();
        } else {
            std::ofstream out(outputFile, std::ios::out | std::ios::trunc);
            if (!out) {
                std::cerr << base << ": --output: cannot open file for writing '" << outputFile << "'"
                          << std::endl;
                std::exit(1);
            }
            vdl_print_parameters(out);
            out.flush();
            if (!out) {
                std::cerr << base << ": --output: cannot open file for writing '" << outputFile << "'"
                          << std::endl;
                std::exit(1);
            }
        }
        std::exit(0);
    }

    SimulationEngine* engine = SimulationEngine::get();

    // 6.1 Quiet start and checkpoint directories.
    engine->setQuietStart(quiet);
    run_requests().quietStart = quiet;
    if (!restoreDir.empty())
        vdl_set_restore_directory(restoreDir);
    if (!saveDir.empty())
        vdl_set_save_directory(saveDir);

    // 6.2 Listings at the start of the simulation.
    if (listInstances)
        vdl_request_instance_list(outputFile);
    if (checkRegs)
        vdl_request_register_list(outputFile, true);
    else if (listRegs)
        vdl_request_register_list(outputFile);
    if (listMemory)
        vdl_request_memory_list(outputFile);

    // 6.3 Applications and data.
    // A file that is there but cannot be loaded says why, and which option named it.
    auto check = [&](const std::string& file, const char* what, const std::string& option) {
        const std::string why = unreadableReason(file);
        if (!why.empty())
            fail(": '" + file + "': " + what + " file cannot be read (" + option + "): " + why);
        if (!readable(file))
            fail(": '" + file + "': " + what + " file not found");
    };
    for (const InstFile& a : instApps) {
        check(a.file, "application", "--application");
        vdl_load_application(a.instance, a.file);
    }
    for (const std::string& file : allApps) {
        check(file, "application", positionalApps.count(file) ? "application argument" : "--application");
        vdl_load_application(file);
    }
    for (const Data& d : instData) {
        check(d.file, "data", "--data");
        vdl_load_data(d.instance, d.file, d.address);
    }
    for (const Data& d : allData) {
        check(d.file, "data", "--data");
        vdl_load_data(d.file, d.address);
    }

    // 6.4 Debug.
    const bool debugOnly = allowDebugPlugin && !huveServer;
    if (allowDebugPlugin && huveServer)
        warn(": command line option --allow-debug-plugin ignored because --huve-server option specified");
    vdl_enable_debug(huveServer, run, debugOnly);
    vdl_enable_huve_log(huveLog);
    vdl_print_port_number(printPortNumber);
    run_requests().onivServer = onivServer;
    run_requests().onivLogLevel = onivLogLevel;
    // The level first: the server reads its verbosity when it starts.
    vdl_set_oniv_log_level(onivLogLevel);
    // A debug session asked for without its server is not run.
    if (!vdl_set_oniv_server_enabled(onivServer) && onivServer)
        fail(": --oniv-server: the debug server did not start; the run stops");
    if (printPortNumber && !huveServer && !onivServer)
        warn(": command line option --print-port-number ignored because no --huve-server or "
             "--oniv-server option specified");

    // 6.5
    run_requests().shutdownOnRelease = shutdownOnRelease;

    // 6.6 Host-time limits.
    if (timeLimit > 0 && cpuLimit > timeLimit) {
        warn(": command line option --cpulimit is ignored because it is greater than --timelimit");
        cpuLimit = -1.0;
    }
    vdl_set_cpu_time_limit(cpuLimit);
    vdl_set_wall_time_limit(timeLimit);

    // 6.7 Cycle and simulated-time limits.
    if (huveServer || onivServer) {
        const std::string server = huveServer ? "--huve-server" : "--oniv-server";
        if (cycleLimit != 0)
            warn(": command line option --cyclelimit ignored because " + server + " option specified");
        if (simLimit != 0)
            warn(": command line option --simlimit ignored because " + server + " option specified");
    } else {
        if (cycleLimit != 0)
            vdl_set_cycle_limit(cycleLimit);
        if (simLimit != 0 && debugOnly)
            warn(": command line option --simlimit ignored because --allow-debug-plugin option specified");
        else if (simLimit > 0)
            vdl_set_simlimit(simLimit);
    }

    // 6.8 and 6.9
    if (!disableAnalytics) {
        run_requests().analytics = true;
        engine->doAnalytics();
    }
    vdl_print_statistics(stat);
}

} // namespace

void vdl_parse_command_line(int argc, char** argv, const char* helpTrailer, bool installStopHandler)
{
    Parser p;
    // The option parser reorders its vector; keep the caller's intact.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    p.base = program_base_name(argc > 0 ? argv[0] : nullptr);
    run_requests().programName = p.base;
    p.usageHeader = "Usage: " + p.base + " [OPTION]... [APPLICATION]...\n";
    if (helpTrailer)
        p.helpTrailer = std::string(helpTrailer) + "\n";
    if (installStopHandler) {
        p.helpTrailer += "\nTo stop running simulation press Ctrl+C";
        install_stop_signal_handler();
    }
    std::atexit(on_exit_resignal);

    SimulationEngine* engine = SimulationEngine::get();
    const std::vector<mfw::OptionSpec> offered = buildOfferedOptions(engine->subsystemCount() > 0);

    mfw::optionIndex = 0;
    for (;;) {
        int code = mfw::parseOptions(argc, args.data(), nullptr, offered.data(), nullptr);
        if (code == -1)
            break;
        p.handle(code, mfw::optionArgument, offered);
    }
    std::vector<std::string> positional;
    for (int i = mfw::optionIndex; i > 0 && i < argc; ++i)
        if (args[size_t(i)])
            positional.emplace_back(args[size_t(i)]);
    p.finish(positional);
}

} // namespace vdl
