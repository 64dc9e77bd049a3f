// Export-layer parameter and request functions: model parameters by full
// name ("instance.parameter"), the parameter listing, and the requests that
// configure the run (loads, limits, breakpoints, dumps, listings,
// checkpoint directories). Each needs vdl_initialize to have run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vdl {

// One parameter as the listing shows it (from vrtapi::HUVEParameterInfo_t).
struct ParameterDescription {
    std::string name;          // full name
    int type = 0;              // 0 invalid, 1 string, 2 bool, 3 int
    std::string description;
    bool runTime = false;
    int64_t defaultInt = 0;
    std::string defaultString;
};

// Where the parameters live. Until one is set, the functions below go to the
// engine's own parameter services.
class ParameterAccess {
public:
    virtual ~ParameterAccess() = default;
    virtual bool setParameter(const std::string& name, const std::string& value) = 0;
    virtual bool getParameter(const std::string& name, std::string& value) = 0;
    virtual std::map<std::string, std::string> getParameterValues() = 0;
    virtual std::vector<ParameterDescription> getParameterInfos() = 0;
    // Ends the process on any error in the file. With `say`, each error is one line given
    // to it (SimulationEngine::readConfigurationFile).
    virtual void readConfigurationFile(const std::string& file,
                                       const std::function<void(const std::string&)>& say) = 0;
};
void set_parameter_access(ParameterAccess* access);
ParameterAccess* parameter_access();
// Every parameter the engine knows: what the functions use while none is set.
ParameterAccess& engine_parameter_access();
// The parameters of one exported subsystem (standalone names) and of the
// plugins; the entry installs it for the platform's top.
class ExportedVirtualSubsystem;
std::unique_ptr<ParameterAccess> make_subsystem_parameter_access(ExportedVirtualSubsystem* evs);

bool vdl_set_parameter(const std::string& name, const std::string& value);
bool vdl_get_parameter(const std::string& name, std::string& value);
// Typed reads: false when the read fails (variable untouched) or the text does
// not convert (integers: untouched; bool: given the parsed value, false).
// Integers accept 0x/octal and must fit the type.
bool vdl_get_parameter(const std::string& name, bool& value);
bool vdl_get_parameter(const std::string& name, int16_t& value);
bool vdl_get_parameter(const std::string& name, uint16_t& value);
bool vdl_get_parameter(const std::string& name, int32_t& value);
bool vdl_get_parameter(const std::string& name, uint32_t& value);
bool vdl_get_parameter(const std::string& name, long& value);
bool vdl_get_parameter(const std::string& name, unsigned long& value);
bool vdl_get_parameter(const std::string& name, long long& value);
bool vdl_get_parameter(const std::string& name, unsigned long long& value);
std::map<std::string, std::string> vdl_get_parameter_values();
std::vector<ParameterDescription> vdl_get_parameter_infos();
// Full name -> description; the first of two equal names wins.
std::map<std::string, std::string> vdl_get_parameter_descriptions();
// "# Parameters:" listing, sorted by name.
void vdl_print_parameters(std::ostream& out);
void vdl_load_parameter_file(const std::string& file,
                             const std::function<void(const std::string&)>& say = nullptr);

// Pure helpers behind the above, for tests.
void write_parameter_listing(std::ostream& out, const std::vector<ParameterDescription>& infos,
                             const std::map<std::string, std::string>& values);
// bits: 16, 32 or 64; isSigned selects the signed range. Returns false for
// trailing text, errno or out of range; value is the truncated result.
bool convert_parameter_integer(const std::string& text, unsigned bits, bool isSigned,
                               uint64_t& value);

// Requests.
void vdl_load_application(const std::string& instance, const std::string& file);
void vdl_load_application(const std::string& file);
void vdl_load_data(const std::string& instance, const std::string& file, const std::string& address);
void vdl_load_data(const std::string& file, const std::string& address);
void vdl_set_cpi_file(const std::string& file);
void vdl_set_cpu_time_limit(double seconds);
void vdl_set_wall_time_limit(double seconds);
void vdl_set_cycle_limit(uint64_t cycles);
void vdl_add_breakpoint(const std::string& instance, uint64_t address, bool threadGiven,
                        int32_t thread);
void vdl_set_start_address(const std::string& instance, uint64_t address);
void vdl_add_memory_dump(const std::string& instance, const std::string& file,
                         const std::string& memorySpace, uint64_t address, uint64_t size);
void vdl_request_instance_list(const std::string& file);
void vdl_request_register_list(const std::string& file);
void vdl_request_register_list(const std::string& file, bool checkRegisters);
void vdl_request_memory_list(const std::string& file);
void vdl_set_restore_directory(const std::string& dir);
void vdl_set_save_directory(const std::string& dir);
void vdl_register_synchronous_thread(std::thread::id thread);
// Errors and fatal messages counted by the engine.
uint64_t vdl_get_error_count();

} // namespace vdl

using vdl::vdl_set_parameter;
using vdl::vdl_get_parameter;
using vdl::vdl_get_parameter_values;
using vdl::vdl_get_parameter_infos;
using vdl::vdl_get_parameter_descriptions;
using vdl::vdl_print_parameters;
using vdl::vdl_load_parameter_file;
using vdl::vdl_load_application;
using vdl::vdl_load_data;
using vdl::vdl_set_cpi_file;
using vdl::vdl_set_cpu_time_limit;
using vdl::vdl_set_wall_time_limit;
using vdl::vdl_set_cycle_limit;
using vdl::vdl_add_breakpoint;
using vdl::vdl_set_start_address;
using vdl::vdl_add_memory_dump;
using vdl::vdl_request_instance_list;
using vdl::vdl_request_register_list;
using vdl::vdl_request_memory_list;
using vdl::vdl_set_restore_directory;
using vdl::vdl_set_save_directory;
using vdl::vdl_register_synchronous_thread;
using vdl::vdl_get_error_count;
