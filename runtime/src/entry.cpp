/*
 * Runs one whole simulation from the command line and turns its outcome into an exit status. The
 * options this layer owns are taken out of argv first, so that the general parser sees only the
 * rest. The report handler and engine are then set up, the top is built, and the time quantum and
 * synchronization latency are set before SystemC starts. Afterwards the top is deleted and the
 * report handler closed, and only then are the error counts read, because late reports must still
 * count.
 */
#include "vdl/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <systemc>
#include <tlm>

#include "vdl/command_line.h"
#include "vdl/export_layer.h"
#include "vdl/qpx_wrapper.h"
#include "vdl/report_handler.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vqm/environment.h"

namespace vdl {

const char* const kEntryUsageTrailer =
    "-Q, --quantum N            Number of ticks to simulate per quantum (default to 10000)\n"
    "-M, --min-sync-latency N   Number of ticks to simulate before synchronizing. Events occurring\n"
    "                           at a higher frequency than this are missed\n"
    "                           (default to 100)\n"
    "    --log FILE             Log all SystemC reports into given FILE\n"
    "    --version              Print version info\n";

namespace {

// Ticks of 10 ns.
constexpr double kTicksPerSecond = 100000000.0;

// "-Q" matches "-Q" (value follows) or "-Q=..." (joined value).
enum class Form { None, Bare, Joined };

// Only the full option text matches, alone or followed by '='. "-Q5" gives None, so it stays in
// argv for the later parser.
Form matchOption(const char* arg, const char* option)
{
    const size_t n = std::strlen(option);
    if (std::strncmp(arg, option, n) != 0)
        return Form::None;
    if (arg[n] == '\0')
        return Form::Bare;
    if (arg[n] == '=')
        return Form::Joined;
    return Form::None;
}

} // namespace

// Compacts argv in place: arguments that are not taken slide down over the taken ones, and the new
// count is returned. argv[0] is left where it is and null entries are dropped. If -Q or -M is
// repeated, the last one wins.
int take_entry_options(int argc, char** argv, EntryOptions& out)
{
    static const char* const kValued[][2] = {
        {"-Q", "q"}, {"--quantum", "q"}, {"-M", "m"}, {"--min-sync-latency", "m"}, {"--log", "l"},
    };
    int write = 1;
    bool logNamed = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        if (std::strcmp(arg, "--version") == 0) {
            ::unsetenv("VQM_VDL_DISABLE_BANNER");
            VQMEnvironmentVariables::set_env_nonempty("QEV_DISABLE_ANALYTICS", "1");
            out.versionRequested = true;
            continue;
        }
        const char* kind = nullptr;
        const char* value = nullptr;
        const char* optionName = nullptr;
        for (const auto& option : kValued) {
            Form form = matchOption(arg, option[0]);
            if (form == Form::None)
                continue;
            kind = option[1];
            optionName = option[0];
            if (form == Form::Joined) {
                // The option names hold no '=', so the first one found is the separator:
                // "--log=a=b" gives the value "a=b".
                value = std::strchr(arg, '=') + 1;
            } else if (i + 1 < argc && argv[i + 1]) {
                // The next argument is consumed whatever it looks like. "-Q --log" takes "--log"
                // as the number, which reads as 0 ticks.
                value = argv[++i];
            } else {
                std::cerr << (argv[0] ? argv[0] : "") << ": option '" << arg << "' requires an argument\n";
                std::cerr.flush();
                std::exit(1);
            }
            break;
        }
        if (!kind) {
            argv[write++] = argv[i];
            continue;
        }
        double ticks = 0;
        if (kind[0] == 'q' || kind[0] == 'm') {
            // The leading number counts; text that starts with none gives 0 ticks.
            const long read = std::strtol(value, nullptr, 10);
            // strtol stops at the first non-digit and clamps on overflow, so "500abc" gives 500
            // and an overlong number gives LONG_MAX rather than an error.
            if (read < 0) {
                // SystemC would wrap a negative time round to centuries.
                std::cerr << program_base_name(argv[0]) << ": option '" << optionName << "': invalid value '"
                          << value << "' (a number of ticks, 0 or more)\n";
                std::cerr.flush();
                std::exit(1);
            }
            ticks = double(read);
        }
        switch (kind[0]) {
        case 'q': out.quantum = ticks; break;
        case 'm': out.minSyncLatency = ticks; break;
        case 'l':
            // SystemC keeps the first log file name it is given, and one it cannot open loses
            // every report silently: that one must be writable.
            if (!logNamed) {
                logNamed = true;
                // This open is only a test, and the descriptor is closed at once. It creates a
                // missing file, and without O_TRUNC it leaves existing content alone.
                const int fd = ::open(value, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                if (fd < 0) {
                    const int error = errno;
                    std::cerr << program_base_name(argv[0]) << ": option '" << optionName << "': cannot write '"
                              << value << "': " << std::strerror(error) << "\n";
                    std::cerr.flush();
                    std::exit(1);
                }
                ::close(fd);
            }
            sc_core::sc_report_handler::set_log_file_name(value);
            sc_core::sc_report_handler::suppress(sc_core::SC_DISPLAY);
            break;
        }
    }
    // Clears the slots left over by the compaction. With "prog -Q 500 -x", argv[1] becomes "-x",
    // argv[2] and argv[3] become null, and 2 is returned.
    for (int i = write; i < argc; ++i)
        argv[i] = nullptr;
    return write;
}

// Returns 0 for a clean run and 1 otherwise. With --version the platform is still built and torn
// down, but the simulation is not started.
int run_platform(int argc, char** argv)
{
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    sc_core::sc_report_handler::force(sc_core::SC_DISPLAY);
    if (!VQMEnvironmentVariables::is_env_present("KELVANE_DISABLE_TA"))
        VQMEnvironmentVariables::set_env_nonempty("KELVANE_DISABLE_TA", "1");

    EntryOptions options;
    const int count = take_entry_options(argc, argv, options);

    // vdl_initialize() installs the report handler and creates the engine, so it must come before
    // vdl_set_single_qpx(), which works on that engine.
    vdl_simcontroller* controller = vdl_simcontroller_instance();
    vdl_initialize("Quorvel_Top", controller);
    vdl_set_single_qpx();

    if (!VQMEnvironmentVariables::is_env_present("VQM_VDL_DISABLE_NON_DEFAULT_SYSC_ACTIONS")) {
        // With throw and abort removed, an error or fatal report returns to the code that raised
        // it. Such code must stop by itself, and the counts read at the end make the run fail.
        for (sc_core::sc_severity severity : {sc_core::SC_FATAL, sc_core::SC_ERROR}) {
            // set_actions hands back the previous set; store it back without throw/abort.
            const sc_core::sc_actions actions =
                sc_core::sc_report_handler::set_actions(severity, sc_core::SC_UNSPECIFIED);
            sc_core::sc_report_handler::set_actions(
                severity, actions & ~sc_core::sc_actions(sc_core::SC_THROW | sc_core::SC_ABORT));
        }
    }

    auto* top = new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Quorvel_Top"));

    std::unique_ptr<ParameterAccess> parameters;
    // An accessor that is already installed is kept. Otherwise `parameters` owns the new one, and
    // its being non-null later tells the cleanup to uninstall it before it is freed.
    if (!parameter_access()) {
        parameters = make_subsystem_parameter_access(top->subsystem());
        set_parameter_access(parameters.get());
    }

    vdl_parse_command_line(count, argv, kEntryUsageTrailer, true);

    // A quantum longer than SystemC's time can hold is that longest time, not a wrapped one.
    const double units =
        options.quantum / kTicksPerSecond / sc_core::sc_get_time_resolution().to_seconds() + 0.5;
    // 10000 ticks are 100 us, which at a resolution of 1 ps is 100000000 units; the added 0.5
    // rounds to the nearest unit. Values from 2^64 up cannot be converted to uint64_t, hence the
    // test before the cast.
    tlm::tlm_global_quantum::instance().set(
        units < 0x1p64 ? sc_core::sc_time::from_value(uint64_t(units)) : sc_core::sc_max_time());
    vdl_set_min_sync_latency(options.minSyncLatency / kTicksPerSecond);

    int failed = 0;
    if (!options.versionRequested) {
        // Exceptions end here as a failed run, so that the cleanup below still takes place.
        try {
            sc_core::sc_start();
        } catch (const std::exception& e) {
            std::cerr << "ERROR: uncaught exception occured. Exception message follows:\n"
                      << e.what() << "\n";
            std::cerr.flush();
            failed = 1;
        } catch (...) {
            std::cerr << "ERROR: uncaught exception occured. Terminating program!\n";
            std::cerr.flush();
            failed = 1;
        }
    }

    // A file the run needed was not loaded or restored, or a plugin: each said so in a warning or
    // the manager's lines, not in a report that the counts would hold.
    if (SimulationEngine* engine = SimulationEngine::instance();
        engine && (engine->loadFailed() || engine->restoreFailed() || engine->pluginsFailed()))
        failed = 1;

    delete top;
    if (parameters)
        set_parameter_access(nullptr);
    destroy_simlimit();
    // Drain an asynchronous writer before the counts are read.
    vdl_report_handler::instance().close();
    std::cout.flush();
    std::fflush(stdout);

    const auto errors = sc_core::sc_report_handler::get_count(sc_core::SC_ERROR);
    const auto fatals = sc_core::sc_report_handler::get_count(sc_core::SC_FATAL);
    // The sum is reduced to 0 or 1 because a shell sees only the low eight bits of an exit status:
    // 256 errors would otherwise look like success.
    return (failed + errors + fatals) != 0 ? 1 : 0;
}

} // namespace vdl
