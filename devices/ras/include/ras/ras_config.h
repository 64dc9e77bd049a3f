// The RAS configuration string: "name(group(node(<records>, key=value, ...), key=value, ...), ...)"
// turned into error-record groups and their modules. A faulty string builds nothing; every fault
// is listed with a caret line under its place.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ras/ras_model.h"

struct NameTreeNode;
using BracketNode = NameTreeNode; // as vqm/list_parsers.h names it

namespace ras {

struct RAS_config_settings_t {
  RAS_module_options_t default_options;
  uint64_t default_ERRFR = 1;  // every node's ERRFR before its own keys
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

// The outcome of looking one key up.
enum class RAS_key_status { OK = 0, Unrecognised = 1, AboveMaximum = 2, DisallowedValue = 3, Message = 4 };

struct RAS_key_check_t {
  RAS_key_status status = RAS_key_status::OK;
  std::string key;  // as the table spells it
  uint64_t maximum = 0;
  std::string description;
  std::vector<uint64_t> disallowed;  // refused although not above the maximum
};

// The state of one parse.
struct RAS_config_parser_t {
  RAS_config_parser_t(const std::string& text, const RAS_config_settings_t& settings);

  const std::string& text;
  const RAS_config_settings_t& settings;
  std::ostringstream diagnostics;
  std::vector<RAS_module_entry_t> modules;
  std::string config_name;
  std::vector<std::pair<std::string, std::string>> recognised_node_keys;  // (key, description)
  uint32_t unrecognised_node_keys = 0;
  std::vector<std::string> recognised_group_keys;
  uint32_t unrecognised_group_keys = 0;
};

// Sets the ERRFR field of a good value; the key's description comes from the list.
RAS_key_check_t apply_RAS_node_key(uint64_t& errfr, const std::string& key, uint64_t value, bool is_number,
                                   const std::vector<std::pair<std::string, std::string>>& recognised_node_keys);

// One group element of the configuration: adds at most one module entry to the parser.
void parse_RAS_group(RAS_config_parser_t& parser, const BracketNode& group, const RAS_config_settings_t& settings);

// Never throws on bad text; the diagnostics go to `diagnostics`.
RAS_config_result_t parse_RAS_configuration(const std::string& text, std::ostream& diagnostics,
                                            const RAS_config_settings_t& settings);
inline RAS_config_result_t parse_ras_specification(const std::string& text, std::ostream& messages,
                                                   const RAS_config_settings_t& defaults) {
  return parse_RAS_configuration(text, messages, defaults);
}

}  // namespace ras
