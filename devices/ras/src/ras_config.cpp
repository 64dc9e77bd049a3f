/*
 * Turns a bracketed text specification into RAS modules, one for each group in the text. The text
 * becomes a tree in run, which checks the configuration name and passes the children of the root
 * to parse_RAS_group. From there plain items go through key_value to the group key table, and
 * node(...) items go to node, which fills ERRFR through apply_RAS_node_key. Problems are written
 * to the parser's diagnostics stream and do not stop the parse, so one run can show several.
 * Modules are handed back only if that stream is still empty at the end.
 */
#include "ras/ras_config.h"

#include <algorithm>
#include <sstream>

#include "vqm/list_parsers.h"
#include "vqm/strings.h"

namespace ras {
namespace {

constexpr const char* kShape = "(group0(node(<n>,...), node(<n>,...), ...), group1(...))";
// As a position this means the end of the text, which marker clips to the text size. As a GroupKey
// maximum it means that the key has no upper limit.
constexpr uint64_t kEnd = ~uint64_t{0};

// One ERRFR field that a node key can set. The value goes in at bit lo, so maximum has to fit in
// width bits, or apply_RAS_node_key would spill into the neighbouring field. Refused values lie
// within the maximum but are still rejected: CEC has maximum 7 and refuses 1, 3, 5, 6 and 7, which
// leaves 0, 2 and 4.
struct NodeKey {
  const char* key;
  unsigned lo, width;
  uint64_t maximum;
  std::vector<uint64_t> refused;
  const char* description;
};

// The order of this table matters, because descriptions are later picked from a copy of it by
// index. RP sits directly above the three CEC bits and the model reads the four bits together as
// the counter format, so RP=1 with CEC=2 gives 0xA.
const std::vector<NodeKey>& node_keys() {
  static const std::vector<NodeKey> keys = {
      {"CI", 22, 2, 3, {3}, "Critical error interrupt support ID field."},
      {"CEO", 18, 2, 3, {2, 3}, "Corrected error override support ID field."},
      {"DUI",
       16,
       2,
       3,
       {1},
       "Deferred errors can trigger error recovery interrupts and this details\nhow the interrupts are controlled.\n"},
      {"RP", 15, 1, 1, {}, "Repeat Counter"},
      {"CEC", 12, 3, 7, {1, 3, 5, 6, 7}, "Corrected Error Counter Support."},
      {"CFI",
       10,
       2,
       3,
       {1},
       "Corrected errors can trigger a fault handling interrupt and this details\nhow the interrupts are "
       "controlled.\n"},
      {"UE", 8, 2, 3, {}, "The in-band uncorrected error reporting support ID field."},
      {"FI", 6, 2, 3, {}, "The fault handling interrupt support ID field."},
      {"UI", 4, 2, 3, {}, "The error recovery interrupt support ID field for non-deferred uncorrected errors."},
      {"ED", 0, 2, 3, {0, 3}, "Error detection and reporting support ID field."},
  };
  return keys;
}

constexpr const char* kPaInBitsMessage =
    "PAInBits is the size of the PA space in bits and should be one of: 32, 36, 40, 42, 44, 48, 52:-\n";

// One key that stands directly inside a group. A key with listed set to false is accepted like the
// others, but is left out of the key list that is printed after an unknown key.
struct GroupKey {
  const char* key;
  uint64_t maximum;
  bool listed;
  void (*apply)(RAS_error_record_group_t&, RAS_module_options_t&, uint64_t);
};

// Builds a table row whose key text is the name of the option's field, so renaming the field also
// changes the accepted configuration text.
#define RAS_BOOL_OPTION(name)                                                                                \
  {                                                                                                          \
#name, 1, true, [](RAS_error_record_group_t&, RAS_module_options_t & o, uint64_t v) { o.name = v != 0; } \
  }
#define RAS_HIDDEN_BOOL_OPTION(name)                                                                          \
  {                                                                                                           \
#name, 1, false, [](RAS_error_record_group_t&, RAS_module_options_t & o, uint64_t v) { o.name = v != 0; } \
  }

const std::vector<GroupKey>& group_keys() {
  static const std::vector<GroupKey> keys = {
      {"minor_arch", 1, true,
       [](RAS_error_record_group_t& g, RAS_module_options_t&, uint64_t v) {
         // Bits 16 to 19 hold the revision that the module constructor reads to choose its
         // recording and write rules, so they have to be in place before make_module runs.
         g.ERRDEVARCH = (g.ERRDEVARCH & ~(0xFu << 16)) | (static_cast<uint32_t>(v) << 16);
       }},
      {"ERRIIDR", 0xFFFFFFFFull, true,
       [](RAS_error_record_group_t& g, RAS_module_options_t&, uint64_t v) {
         // The low 12 bits stay at the group's default whatever the text says, and the upper
         // digits are mirrored into the ERRPIDR registers so that the two agree. For 0x12345678
         // this puts 0x23 in ERRPIDR0, 1 in ERRPIDR1, 4 in bits 4 to 7 of ERRPIDR2 and 5 in the
         // same bits of ERRPIDR3.
         uint32_t iidr = (static_cast<uint32_t>(v) & ~0xFFFu) | (RAS_error_record_group_t{}.ERRIIDR & 0xFFFu);
         g.ERRIIDR = iidr;
         g.ERRPIDR0 = (g.ERRPIDR0 & ~0xFFu) | ((iidr >> 20) & 0xFF);
         g.ERRPIDR1 = (g.ERRPIDR1 & ~0xFu) | ((iidr >> 28) & 0xF);
         g.ERRPIDR2 = (g.ERRPIDR2 & ~0xF0u) | (((iidr >> 16) & 0xF) << 4);
         g.ERRPIDR3 = (g.ERRPIDR3 & ~0xF0u) | (((iidr >> 12) & 0xF) << 4);
       }},
      {"ERRDEVAFF", kEnd, true,
       [](RAS_error_record_group_t& g, RAS_module_options_t&, uint64_t v) { g.ERRDEVAFF = v; }},
      RAS_BOOL_OPTION(MSI),
      {"PAInBits", 52, true,
       [](RAS_error_record_group_t&, RAS_module_options_t& o, uint64_t v) { o.PAInBits = static_cast<uint32_t>(v); }},
      RAS_BOOL_OPTION(K_v10_should_set_OF),
      RAS_BOOL_OPTION(W_v10_should_clear_OF),
      RAS_BOOL_OPTION(CK_v10_should_set_OF),
      RAS_BOOL_OPTION(CW_v10_should_clear_OF),
      RAS_BOOL_OPTION(error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV),
      {"ERRnSTATUS_CE_written_as_not_00_or_11_behaviour", 2, true,
       [](RAS_error_record_group_t&, RAS_module_options_t& o, uint64_t v) {
         o.ERRnSTATUS_CE_written_as_not_00_or_11_behaviour = static_cast<int32_t>(v);
       }},
      RAS_HIDDEN_BOOL_OPTION(non_arch_err_n_status_ierr_serr_is_read_only),
      RAS_HIDDEN_BOOL_OPTION(non_arch_err_n_status_is_v11_write_behaviour_if_v10),
      RAS_BOOL_OPTION(MV_prevents_writes_to_MISC_non_counter_fields),
      RAS_HIDDEN_BOOL_OPTION(err_n_status_er_is_sticky),
  };
  return keys;
}

#undef RAS_BOOL_OPTION
#undef RAS_HIDDEN_BOOL_OPTION

// Looks the key up and applies the value if it passes. Otherwise the group and the options stay
// unchanged, and the returned status tells report what to print.
RAS_key_check_t check_group_key(RAS_error_record_group_t& g, RAS_module_options_t& o, const std::string& key,
                                uint64_t value, bool is_number) {
  RAS_key_check_t c;
  for (const auto& k : group_keys()) {
    if (key != k.key) continue;
    c.key = k.key;
    c.maximum = k.maximum;
    // With no upper limit there is no maximum to quote, so for such a key a value that is not a
    // number returns OK without being applied; key_value has already reported it.
    bool any = k.maximum == kEnd;
    if (!any && (!is_number || value > k.maximum)) {
      c.status = RAS_key_status::AboveMaximum;
    } else if (std::string(k.key) == "PAInBits" && value != 32 && value != 36 && value != 40 && value != 42 &&
               value != 44 && value != 48 && value != 52) {
      // The maximum alone cannot express the list of sizes: 50 is below 52 but not permitted, so
      // it ends up here, while 60 was caught by the maximum.
      c.status = RAS_key_status::Message;
      c.description = kPaInBitsMessage;
    } else if (is_number) {
      k.apply(g, o, value);
    }
    return c;
  }
  c.status = RAS_key_status::Unrecognised;
  return c;
}

// Trailing newlines are dropped first, so that a text with one and a text without one both end in
// a single line break.
void print_indented(std::ostream& os, std::string text) {
  while (!text.empty() && (text.back() == '\n')) text.pop_back();
  os << "        ";
  for (char ch : text) {
    os << ch;
    if (ch == '\n') os << "        ";
  }
  os << "\n";
}

// Clips the end to the text size, which lets callers pass kEnd, an npos or a position just past
// the last character. The start is not clipped, so callers have to keep it within the text.
void marker(RAS_config_parser_t& p, uint64_t begin, uint64_t end, bool trim) {
  size_t e = end == kEnd || end > p.text.size() ? p.text.size() : static_cast<size_t>(end);
  PrintSpanMarker(p.diagnostics, p.text, static_cast<size_t>(begin), e, trim, "    ");
}
void element_marker(RAS_config_parser_t& p, const BracketNode& n) { marker(p, n.start, n.end, true); }

// Prints the outcome of a key check and marks the piece of text concerned: the key if it was not
// recognised, otherwise the value. Only the unrecognised case raises the counter that key_lists
// looks at.
void report(RAS_config_parser_t& p, const RAS_key_check_t& c, const std::string& written_key, uint64_t key_start,
            uint64_t key_end, uint64_t value_start, uint64_t value_end, uint32_t& unrecognised) {
  auto description_block = [&] {
    if (c.description.empty()) return;
    p.diagnostics << "The parameter's description is:-\n";
    print_indented(p.diagnostics, c.description);
  };
  switch (c.status) {
    case RAS_key_status::OK:
      return;
    case RAS_key_status::Unrecognised:
      ++unrecognised;
      p.diagnostics << "Didn't recognise the key '" << written_key << "':-\n";
      marker(p, key_start, key_end, false);
      return;
    case RAS_key_status::AboveMaximum:
      p.diagnostics << "Max value of " << c.key << " is " << c.maximum << ":-\n";
      break;
    case RAS_key_status::DisallowedValue: {
      p.diagnostics << "This value for " << c.key << " is one of the disallowed values ";
      for (size_t i = 0; i < c.disallowed.size(); ++i) p.diagnostics << (i ? ", " : "") << c.disallowed[i];
      p.diagnostics << ":-\n";
      break;
    }
    case RAS_key_status::Message:
      p.diagnostics << c.description;
      break;
  }
  description_block();
  marker(p, value_start, value_end, false);
}

// A key=value item: the value read as a number, then the key looked up by `apply`.
template <typename Apply>
void key_value(RAS_config_parser_t& p, const BracketNode& e, uint32_t& unrecognised, Apply apply) {
  size_t end = e.end == std::string::npos ? p.text.size() : e.end;
  KeyValueItem item = ParseKeyValueItem(p.text, nullptr, e.start, end);
  const size_t key_end = item.nameStart + item.nameLength;
  const size_t eq = item.hasValue ? p.text.find('=', key_end) : std::string::npos;
  // Only spaces may stand on either side of the '=': a tab or newline ends the key, or the value.
  auto spaces = [&](size_t from, size_t to) {
    return std::all_of(p.text.begin() + from, p.text.begin() + to, [](char ch) { return ch == ' '; });
  };
  if (!item.hasName || !item.hasValue || !spaces(key_end, eq)) {
    p.diagnostics << "This should be of the form key=value:-\n";
    element_marker(p, e);
    return;
  }
  std::string key = p.text.substr(item.nameStart, item.nameLength);
  const bool has_value = item.valueLength != 0 && spaces(eq + 1, item.valueStart);
  // An empty value is marked at the position right after the '='.
  uint64_t vs = has_value ? item.valueStart : eq + 1;
  // One character wide, so that the marker has something to point at. If the '=' is the last
  // character, this lies past the text and marker clips it.
  uint64_t ve = has_value ? item.valueStart + item.valueLength : eq + 2;
  UnsignedToken number;
  if (has_value) number = ParseUnsignedToken(p.text, vs, ve, false);
  bool is_number = has_value && number.ok;
  if (!is_number) {
    p.diagnostics << "Bad value, expected a reasonable number:-\n";
    marker(p, vs, ve, false);
  }
  // The key is looked up even after a bad value, so that a misspelt key in the same item is
  // reported in the same run.
  RAS_key_check_t c = apply(key, is_number ? number.value : 0, is_number);
  report(p, c, key, item.nameStart, key_end, vs, ve, unrecognised);
}

// Adds one node to the group from node(<n>, key=value, ...). The element must have children,
// because the first one is read without a check. The subtraction cannot wrap: counted holds the
// records of the earlier nodes, and a request beyond the remaining room is refused.
void node(RAS_config_parser_t& p, const BracketNode& n, RAS_error_record_group_t& group, uint32_t& counted) {
  uint32_t remaining = kMaxRecordsPerGroup - counted;
  if (remaining == 0) {
    p.diagnostics << "We already have the maximum number of records allowed in this group.\n"
                  << "Therefore we cannot have a node here:-\n";
    element_marker(p, n);
  }
  RAS_node_t node;
  node.ERRFR = p.settings.default_ERRFR;
  // Starting from no records means that a node whose count is rejected adds nothing to counted.
  node.records.clear();
  const BracketNode& f = *n.children.front();
  if (!f.children.empty()) {
    p.diagnostics << "This should be the number of records:-\n";
    element_marker(p, f);
  } else {
    size_t end = f.end == std::string::npos ? p.text.size() : f.end;
    UnsignedToken t = ParseUnsignedToken(p.text, f.start, end, false);
    if (!t.ok) {
      p.diagnostics << "Expected the number of records in this node, but not a number:-\n";
      element_marker(p, f);
    } else if (t.value > remaining) {
      // With no room left, the message at the top has already been given and is not repeated for
      // the count.
      if (remaining != 0) {
        p.diagnostics << "Expected the number of records in this node to be <= " << remaining << " as we already have "
                      << counted << " records so far:-\n";
        element_marker(p, f);
      }
    } else if (t.value == 0) {
      p.diagnostics << "Expected the number of records in this node to be > 0:-\n";
      element_marker(p, f);
    } else {
      node.records.resize(t.value);
    }
  }
  for (size_t i = 1; i < n.children.size(); ++i) {
    const BracketNode& c = *n.children[i];
    if (!c.children.empty()) {
      p.diagnostics << "This should be of the form key=value:-\n";
      element_marker(p, c);
      continue;
    }
    // The key changes this node's ERRFR on top of the default, so fields that are not mentioned
    // keep their default and a repeated key takes the later value.
    key_value(p, c, p.unrecognised_node_keys, [&](const std::string& key, uint64_t v, bool num) {
      return apply_RAS_node_key(node.ERRFR, key, v, num, p.recognised_node_keys);
    });
  }
  counted += static_cast<uint32_t>(node.records.size());
  // The node is kept even if its count was wrong, which stops parse_RAS_group from also
  // complaining that the group has no node. The message already written makes run drop the
  // modules.
  group.nodes.push_back(std::move(node));
}

}  // namespace

RAS_key_check_t apply_RAS_node_key(uint64_t& errfr, const std::string& key, uint64_t value, bool is_number,
                                   const std::vector<std::pair<std::string, std::string>>& recognised_node_keys) {
  RAS_key_check_t c;
  const auto& keys = node_keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const NodeKey& k = keys[i];
    if (key != k.key) continue;
    c.key = k.key;
    c.maximum = k.maximum;
    // The caller's list is matched by position and not by key, so it has to keep the order of
    // node_keys. Past its end the built-in text is used.
    c.description = i < recognised_node_keys.size() ? recognised_node_keys[i].second : k.description;
    if (!is_number || value > k.maximum) {
      c.status = RAS_key_status::AboveMaximum;
    } else if (std::find(k.refused.begin(), k.refused.end(), value) != k.refused.end()) {
      c.status = RAS_key_status::DisallowedValue;
      c.disallowed = k.refused;
    } else {
      // For CEC=4 the mask is 7 shifted left by 12, or 0x7000, so the old field is cleared and
      // 0x4000 goes in without touching RP at bit 15.
      uint64_t mask = ((uint64_t{1} << k.width) - 1) << k.lo;
      errfr = (errfr & ~mask) | (value << k.lo);
    }
    return c;
  }
  c.status = RAS_key_status::Unrecognised;
  return c;
}

void parse_RAS_group(RAS_config_parser_t& p, const BracketNode& g, const RAS_config_settings_t& settings) {
  if (g.children.empty()) {
    p.diagnostics << "Expected 'group_name(...)':-\n";
    element_marker(p, g);
    return;
  }
  auto group = std::make_shared<RAS_error_record_group_t>();
  group->name = g.name;
  group->prefix = g.name + "_";
  group->format = 0;
  // Each group gets a fresh copy, so an option set in one group does not carry over to the next.
  RAS_module_options_t options = settings.default_options;
  uint32_t counted = 0;
  for (const auto& child : g.children) {
    if (child->children.empty()) {
      key_value(p, *child, p.unrecognised_group_keys, [&](const std::string& key, uint64_t v, bool num) {
        return check_group_key(*group, options, key, v, num);
      });
    } else if (child->name == "node") {
      node(p, *child, *group, counted);
    } else {
      p.diagnostics << "Expected 'node(...)':-\n";
      element_marker(p, *child);
    }
  }
  bool has_nodes = !group->nodes.empty();
  // Tested after the loop because the two keys may come in either order and PAInBits can also come
  // from the default options.
  if (options.MSI && options.PAInBits == 0) {
    p.diagnostics << "MSIs have been configured by setting MSI=1 but, you must also configure\n"
                  << "the Output Address Size PA address with PAInBits=<width>\n";
    element_marker(p, g);
  } else if (has_nodes) {
    RAS_module_entry_t entry;
    // The module constructor reads both the group and the options, so both must be complete by
    // now.
    entry.module = make_module(group, options);
    entry.options = options;
    entry.group_start = g.start;
    entry.group_end = g.end == std::string::npos ? kEnd : g.end;
    size_t s = g.start;
    while (s < p.text.size() && p.text[s] == ' ') ++s;
    entry.group_name_start = s;
    entry.group_name_end = s + g.name.size();
    p.modules.push_back(std::move(entry));
  }
  if (!has_nodes) {
    p.diagnostics << "Each group needs at least one node(<number-of-records>, ...):-\n";
    element_marker(p, g);
  }
}

namespace {

// Runs once after the groups, so each list appears a single time however many keys were unknown.
// The counters are raised only together with a message, so this cannot turn a successful parse
// into a failed one.
void key_lists(RAS_config_parser_t& p) {
  if (p.unrecognised_group_keys) {
    p.diagnostics << "Recognised group keys are:-\n";
    for (const auto& k : p.recognised_group_keys) p.diagnostics << "    " << k << "\n";
  }
  if (p.unrecognised_node_keys) {
    p.diagnostics << "Recognised node keys are:-\n";
    for (const auto& [key, description] : p.recognised_node_keys) {
      p.diagnostics << "    " << key << "\n";
      print_indented(p.diagnostics, description);
    }
  }
}

// Only a missing root ends the run early; after other errors the groups are still parsed to
// collect their messages too. The name, its span and has_body are filled in even if the parse then
// fails.
RAS_config_result_t run(RAS_config_parser_t& p, std::ostream& diagnostics) {
  RAS_config_result_t result;
  BracketTreeResult tree = ParseBracketTree(p.text);
  if (!tree.root) {
    diagnostics << "Failed to parse RAS module specification:-\n    " << p.text << "\n";
    return result;
  }
  if (tree.stop && tree.stop->parent) {
    p.diagnostics << "The brackets are not balanced, the last balanced expression is:-\n";
    element_marker(p, *tree.stop);
  }
  if (tree.position != std::string::npos) {
    p.diagnostics << "Don't know how to parse trailing characters:-\n";
    marker(p, tree.position, kEnd, false);
  }
  const BracketNode& root = *tree.root;
  result.config_name = root.name;
  p.config_name = root.name;
  size_t s = 0;
  while (s < p.text.size() && p.text[s] == ' ') ++s;
  result.name_start = s;
  result.name_end = s + root.name.size();
  result.has_body = !root.children.empty();
  const auto& names = p.settings.config_names;
  // If no names are configured, only a configuration without a name is accepted.
  bool accepted =
      std::find(names.begin(), names.end(), root.name) != names.end() || (names.empty() && root.name.empty());
  if (!result.has_body || !accepted) {
    if (names.empty())
      p.diagnostics << "Expected " << kShape << ":-\n";
    else if (names.size() == 1)
      p.diagnostics << "Expected " << names[0] << kShape << ":-\n";
    else {
      p.diagnostics << "Expected config_name" << kShape << "\nwhere config_name is one of:-\n        ";
      for (size_t i = 0; i < names.size(); ++i) p.diagnostics << (i ? ", " : "") << names[i];
      p.diagnostics << "\n";
    }
    if (!result.has_body)
      marker(p, root.start, root.end, true);
    else
      marker(p, result.name_start, result.name_end, false);
  }
  for (const auto& g : root.children) parse_RAS_group(p, *g, p.settings);
  key_lists(p);
  std::string text = p.diagnostics.str();
  // Text in the parser's own stream is what marks a failure, so a new check has to write a message
  // there or its error will go unnoticed.
  if (text.empty()) {
    result.modules = std::move(p.modules);
    return result;
  }
  diagnostics << "Failed to parse RAS module specification:-\n" << text << "\n";
  return result;
}

}  // namespace

RAS_config_parser_t::RAS_config_parser_t(const std::string& text_, const RAS_config_settings_t& settings_)
    : text(text_), settings(settings_) {
  for (const auto& k : node_keys()) recognised_node_keys.emplace_back(k.key, k.description);
  for (const auto& k : group_keys())
    if (k.listed) recognised_group_keys.emplace_back(k.key);
}

RAS_config_result_t parse_RAS_configuration(const std::string& text, std::ostream& diagnostics,
                                            const RAS_config_settings_t& settings) {
  RAS_config_parser_t parser(text, settings);
  return run(parser, diagnostics);
}

}  // namespace ras
