// The RAS configuration string: "name(group(node(<records>, key=value, ...), key=value, ...), ...)"
// turned into error-record groups and their modules. A faulty string builds nothing; every fault
// is listed with a caret line under its place.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ras/ras_model.h"

namespace ras {

struct RAS_config_settings_t {
  RAS_module_options_t default_options;
  uint64_t default_ERRFR = 1;
  // Defaults of every group the text builds, before its own keys: the revision goes to
  // ERRDEVARCH, UI and UE are added to each node's ERRFR. FI at reset is left to the
  // group's reset, which clears every control word.
  RAS_single_record_params_t kind0_options;
  std::vector<std::string> config_names;
};

struct RAS_module_entry_t {
  std::unique_ptr<RAS_module_if> module;
  RAS_module_options_t options;
  uint64_t group_start = 0, group_end = 0;
  uint64_t group_name_start = 0, group_name_end = 0;
};

struct RAS_config_result_t {
  std::vector<RAS_module_entry_t> modules;  // empty whenever anything was wrong
  std::string config_name;
  uint64_t name_start = 0, name_end = 0;
  bool has_body = false;
};

// Never throws on bad text; the diagnostics go to `diagnostics`.
RAS_config_result_t parse_RAS_configuration(const std::string& text, std::ostream& diagnostics,
                                            const RAS_config_settings_t& settings);

}  // namespace ras
