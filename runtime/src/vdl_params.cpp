#include "vdl/vdl_params.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "mfw/text.h"
#include "vdl/command_line.h"
#include "vdl/export_layer.h"
#include "vdl/report_handler.h"
#include "vdl/run_requests.h"
#include "vdl/simulation_engine.h"

namespace vdl {

namespace {

ParameterAccess* g_access = nullptr;

SimulationEngine& engine() { return *SimulationEngine::get(); }

// The one the entry installs, else the engine's own.
ParameterAccess& access()
{
    engine();
    return g_access ? *g_access : engine_parameter_access();
}

template <typename T>
bool readInteger(const std::string& name, T& value, unsigned bits, bool isSigned)
{
    std::string text;
    if (!vdl_get_parameter(name, text))
        return false;
    uint64_t v = 0;
    if (!convert_parameter_integer(text, bits, isSigned, v))
        return false;
    value = static_cast<T>(v);
    return true;
}

} // namespace

RunRequests& run_requests()
{
    static RunRequests requests;
    return requests;
}

void set_parameter_access(ParameterAccess* access) { g_access = access; }
ParameterAccess* parameter_access() { return g_access; }

bool vdl_set_parameter(const std::string& name, const std::string& value)
{
    return access().setParameter(name, value);
}

bool vdl_get_parameter(const std::string& name, std::string& value)
{
    return access().getParameter(name, value);
}

bool vdl_get_parameter(const std::string& name, bool& value)
{
    std::string text;
    if (!vdl_get_parameter(name, text))
        return false;
    // The caller gets the parsed value (false for a text that is no bool);
    // the result says whether it parsed.
    bool error = false;
    value = mfw::parseBool(text, &error);
    return !error;
}

bool vdl_get_parameter(const std::string& n, int16_t& v) { return readInteger(n, v, 16, true); }
bool vdl_get_parameter(const std::string& n, uint16_t& v) { return readInteger(n, v, 16, false); }
bool vdl_get_parameter(const std::string& n, int32_t& v) { return readInteger(n, v, 32, true); }
bool vdl_get_parameter(const std::string& n, uint32_t& v) { return readInteger(n, v, 32, false); }
bool vdl_get_parameter(const std::string& n, long& v) { return readInteger(n, v, 64, true); }
bool vdl_get_parameter(const std::string& n, unsigned long& v) { return readInteger(n, v, 64, false); }
bool vdl_get_parameter(const std::string& n, long long& v) { return readInteger(n, v, 64, true); }
bool vdl_get_parameter(const std::string& n, unsigned long long& v) { return readInteger(n, v, 64, false); }

std::map<std::string, std::string> vdl_get_parameter_values()
{
    return access().getParameterValues();
}

std::vector<ParameterDescription> vdl_get_parameter_infos()
{
    return access().getParameterInfos();
}

std::map<std::string, std::string> vdl_get_parameter_descriptions()
{
    std::map<std::string, std::string> out;
    for (const auto& info : vdl_get_parameter_infos())
        out.emplace(info.name, info.description);   // first one wins
    return out;
}

void vdl_print_parameters(std::ostream& out)
{
    write_parameter_listing(out, vdl_get_parameter_infos(), vdl_get_parameter_values());
}

void vdl_load_parameter_file(const std::string& file, const std::function<void(const std::string&)>& say)
{
    access().readConfigurationFile(file, say);
}

void vdl_load_application(const std::string& instance, const std::string& file)
{
    run_requests().loads.push_back(LoadRequest{false, instance, file, {}});
    if (instance.empty())
        engine().loadApplicationEverywhere(file);
    else
        engine().loadApplicationAt(instance, file);
}

void vdl_load_application(const std::string& file) { vdl_load_application(std::string(), file); }

void vdl_load_data(const std::string& instance, const std::string& file, const std::string& address)
{
    run_requests().loads.push_back(LoadRequest{true, instance, file, address});
    if (instance.empty())
        engine().loadDataEverywhere(file, address);
    else
        engine().loadDataAt(instance, file, address);
}

void vdl_load_data(const std::string& file, const std::string& address)
{
    vdl_load_data(std::string(), file, address);
}

void vdl_set_cpi_file(const std::string& file)
{
    const std::string spec = "|cpi_file=" + file + "|CPIPerClass=<<internal><CPIPerClass>>";
    vdl_load_plugin(spec.c_str());
}

void vdl_set_cpu_time_limit(double seconds) { engine().setCpuTimeLimit(seconds); }
void vdl_set_wall_time_limit(double seconds) { engine().setRunTimeLimit(seconds); }
void vdl_set_cycle_limit(uint64_t cycles) { engine().setInitialStepCycles(cycles); }

void vdl_add_breakpoint(const std::string& instance, uint64_t address, bool threadGiven,
                        int32_t thread)
{
    engine().addBreakpointRequest(instance, address, threadGiven, thread);
}

void vdl_set_start_address(const std::string& instance, uint64_t address)
{
    engine().addStartAddressRequest(instance, address);
}

void vdl_add_memory_dump(const std::string& instance, const std::string& file,
                         const std::string& memorySpace, uint64_t address, uint64_t size)
{
    engine().addDumpRequest(instance, file, memorySpace, address, size);
}

void vdl_request_instance_list(const std::string& file) { engine().requestInstanceList(file); }
void vdl_request_register_list(const std::string& file) { engine().requestRegisterList(file, false); }
void vdl_request_register_list(const std::string& file, bool checkRegisters)
{
    engine().requestRegisterList(file, checkRegisters);
}
void vdl_request_memory_list(const std::string& file) { engine().requestMemoryList(file); }
void vdl_set_restore_directory(const std::string& dir) { engine().setRestoreDirectory(dir); }
void vdl_set_save_directory(const std::string& dir) { engine().setSaveDirectory(dir); }

void vdl_register_synchronous_thread(std::thread::id thread)
{
    engine().addSynchronousThread(thread);
}

uint64_t vdl_get_error_count() { return engine().getErrorCount(); }

} // namespace vdl
