#include "vqm/option_table.h"

#include <cstring>

namespace {

// Byte 1 separates the help text from the argument's placeholder.
#define ARG "\x01"

const mfw::OptionSpec kMain[] = {
    {"application", 1, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a "
     "INST*=FILE to match multiple instances using wildcards e.g. for SMP cores)" ARG "FILE"},
    {"data", 1, nullptr, kOptData,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may be "
     "specified multiple times)" ARG "FILE@ADDRESS"},
    {"dump", 1, nullptr, kOptDump,
     "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may be "
     "specified multiple times)" ARG "FILE@ADDRESS,SIZE"},
    {"break", 1, nullptr, 'b',
     "set breakpoint, format: -b [INST=]ADDRESS (may be specified multiple times)" ARG "ADDRESS"},
    {"start", 1, nullptr, kOptStart,
     "set initial PC to application start address, format: --start [INST=]ADDRESS" ARG "ADDRESS"},
    {"parameter", 1, nullptr, 'C', "set parameter, format: -C INST.PARAM=VALUE" ARG "SPEC"},
    {"list-instances", 0, nullptr, kOptListInstances, "print list of target instances to standard output"},
    {"list-params", 0, nullptr, 'l', "print list of model parameters to standard output"},
    {"list-memory", 0, nullptr, kOptListMemory, "print model memory information to standard output"},
    {"list-regs", 0, nullptr, kOptListRegs, "print model register information to standard output"},
    {"check-regs", 0, nullptr, kOptCheckRegs,
     "same as --list-regs but do more consistency checks on the HUVE register API"},
    {"config-file", 1, nullptr, 'f', "load model parameters from configuration file FILE" ARG "FILE"},
    {"output", 1, nullptr, 'o', "redirect parameters, memory and instance lists to output file FILE" ARG "FILE"},
    {"stat", 0, nullptr, kOptStat, "print some run statistics on simulation exit"},
    {"trace-plugin", 1, nullptr, kOptTracePlugin, "load trace plugin FILE" ARG "FILE (DEPRECATED: use --plugin)"},
    {"plugin", 1, nullptr, kOptPlugin, "load plugin FILE" ARG "FILE"},
    {"help", 0, nullptr, 'h', "print this help message and exit"},
    {"verbose", 0, nullptr, 'V', "be more verbose about what is going on"},
    {"version", 0, nullptr, 'v', "print version and exit"},
    {"quiet", 0, nullptr, 'q', "run quiet, suppress informational output"},
    {"timelimit", 1, nullptr, 'T',
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\n"
     "Ignored when debug server started (default: unlimited)" ARG "N"},
    {"cyclelimit", 1, nullptr, kOptCycleLimit,
     "number of cycles to run, ignored when debug server started (default: unlimited)" ARG "N"},
    {"keep-console", 0, nullptr, 'K', "keep console window open after completion (Windows only)"},
    {"huve-log", 0, nullptr, 'L', "log all HUVE calls into an XML logfile"},
    {nullptr, 0, nullptr, 0, nullptr},
};

const mfw::OptionSpec kExtended[] = {
    {"allow-debug-plugin", 0, nullptr, 'D', "allow a plugin to debug the simulation"},
    {"cpulimit", 1, nullptr, kOptCpuLimit,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup and "
     "shutdown.\nIgnored when debug server started (default: unlimited)" ARG "N"},
    {"oniv-server", 0, nullptr, 'I', "Start Oniv server allowing debuggers to connect to targets in the simulation"},
    {"oniv-log", 0, nullptr, 'i', "Oniv log level (may be specified multiple times), example: -ii for level 2"},
    {"oniv-allow-remote", 0, nullptr, 'A',
     "Allow remote connections from other machine to Oniv server (default: disabled)"},
    {"oniv-print-port-number", 0, nullptr, 'n', "print port number Oniv server is listening to"},
    {"prefix", 0, nullptr, 'P', "prefix semihosting output with target instance name"},
    {"print-port-number", 0, nullptr, 'p',
     "print port number debug server is listening to. Use in combination with --huve-server or --oniv-server"},
    {"huve-trace", 0, nullptr, 't', "enable diagnostic output of HUVE calls and callbacks"},
    {"huve-server", 0, nullptr, 'S', "start HUVE server allowing debuggers to connect to targets in the simulation"},
    {"save", 1, nullptr, 's', "Save checkpoint to DIR on simulation exit" ARG "DIR"},
    {"restore", 1, nullptr, 'r', "Restore checkpoint from DIR on simulation startup" ARG "DIR"},
    {"run", 0, nullptr, 'R',
     "run the simulation immediately at start of simulation when a debug server is started. Use in "
     "combination with --huve-server or --oniv-server"},
    {"disable-analytics", 0, nullptr, kOptDisableAnalytics, ""},
    {"skip-value-check", 0, nullptr, kOptSkipValueCheck,
     "@Allow setting parameter values that are out of range reported by the model"},
    {nullptr, 0, nullptr, 0, nullptr},
};

#undef ARG

const mfw::OptionSpec* find(const mfw::OptionSpec* table, const char* name) {
    for (; table->name; ++table)
        if (std::strcmp(table->name, name) == 0)
            return table;
    return nullptr;
}

} // namespace

const mfw::OptionSpec* mainCommandLineOptions() { return kMain; }
const mfw::OptionSpec* extendedCommandLineOptions() { return kExtended; }

bool CommandLineOptionList::add(const char* name, bool includeExtended) {
    if (!name)
        return false;
    const mfw::OptionSpec* spec = find(kMain, name);
    if (!spec && includeExtended)
        spec = find(kExtended, name);
    if (!spec)
        return false;
    list_.push_back(*spec);
    return true;
}

void CommandLineOptionList::end() { list_.push_back({nullptr, 0, nullptr, 0, nullptr}); }
