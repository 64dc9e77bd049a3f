// The simulator's command line (41 options) and the export-layer functions it
// calls to configure the engine. vdl_parse_command_line either returns with
// everything applied or ends the process (0 after help/listing, 1 on error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrtapi {
class CAInterface;
class CAInterfaceRegistry;
struct HUVETargetInfo_t;
} // namespace vrtapi

namespace vdl {

// argv[0] is the program path; argv is copied, never reordered in place.
// helpTrailer (may be null) is appended to the help listing; with
// installStopHandler the SIGINT/SIGTERM handling below is installed.
void vdl_parse_command_line(int argc, char** argv, const char* helpTrailer,
                            bool installStopHandler);

// Process-wide quiet switch (--quiet); also read by the stop-signal path.
bool is_quiet();
void set_quiet(bool quiet);

// Stop signals. The first SIGINT/SIGTERM asks the engine to shut down (done
// on a watcher thread, never inside the handler); a second one restores the
// default disposition and re-raises at once. At exit a recorded signal is
// re-raised so the process ends by it.
void install_stop_signal_handler();
void on_stop_signal(int sig);
void on_exit_resignal();
// The first stop signal received, 0 when none.
int recorded_stop_signal();

// Export-layer functions of the command line group. Until the engine offers
// the matching services they are recorded in run_requests() (run_requests.h).
void vdl_enable_debug(bool huveServer, bool runSimulation, bool debugOnly);
void vdl_enable_huve_log(bool enable);
void vdl_print_port_number(bool enable);
// A true request made after the engine's init is recorded as false.
void vdl_print_statistics(bool enable);
// Adds a plugin entry to the engine's list, loaded at connect.
void vdl_load_plugin(const char* spec);
// Deprecated form of vdl_load_plugin (warns once per process).
void vdl_load_trace_plugin(const char* spec);

// Debug targets registered from outside the engine (external); a null
// description does nothing.
void vdl_register_target(vrtapi::HUVETargetInfo_t* info, vrtapi::CAInterface* target);
void vdl_unregister_target(const std::string& name);
// The engine's top interface registry.
vrtapi::CAInterfaceRegistry* vdl_get_interface_registry();

// A whole unsigned number in `base` (0: C notation), the whole text and nothing else: no
// sign, no blank, no trailing text, no overflow. Every numeric option is read with it.
bool parse_unsigned_value(const std::string& text, int base, uint64_t& out);

// The program's base name (text after the last '/').
std::string program_base_name(const char* argv0);

} // namespace vdl

using vdl::vdl_parse_command_line;
using vdl::vdl_enable_debug;
using vdl::vdl_enable_huve_log;
using vdl::vdl_print_port_number;
using vdl::vdl_print_statistics;
using vdl::vdl_load_trace_plugin;
using vdl::vdl_load_plugin;
using vdl::vdl_register_target;
using vdl::vdl_unregister_target;
using vdl::vdl_get_interface_registry;
