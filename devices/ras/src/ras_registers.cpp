/*
 * Names, looks up and prints RAS error-record registers. A map keyed by group and offset starts
 * with default-group entries built from the layout tables. A lookup that finds no entry of the
 * group's own searches the templates, clones the match into the group at the concrete offset and
 * returns the clone, so even queries can add to the map. The descriptor found computes its name on
 * first use and prints a value field by field from its layout row. Lookups read the group's
 * configuration, so the modules must be set beforehand.
 */
#include "ras/ras_registers.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "smmuv3/register_access.h"

namespace ras {

const smmuv3::register_table_t& record_layouts() { return smmuv3::ras_record::table(); }
const smmuv3::register_table_t& group_layouts() { return smmuv3::ras_group::table(); }

// Linear search by exact name in either the record or the group table. The returned reference
// points into the table itself, so callers that want a variant must copy the row first. An unknown
// name throws instead of returning a null row.
const smmuv3::register_row_t& ras_layout_row(bool per_record, const char* name) {
  const smmuv3::register_table_t& table = per_record ? record_layouts() : group_layouts();
  for (std::size_t i = 0; i < table.count; ++i)
    if (std::strcmp(table.rows[i].name, name) == 0) return table.rows[i];
  throw std::logic_error(std::string("no RAS register layout ") + name);
}

// Walks the fields in table order, extracts each one's bits with `of` and lets `field_printed`
// decide whether it appears. Each printed field is followed by a space, which is why callers open
// with "[ " and close with a bare "]".
void print_row_fields(const smmuv3::register_row_t& row, bitfield_print_context_t& context, uint64_t value) {
  std::ostream& os = *context.out;
  for (uint16_t i = 0; i < row.field_count; ++i) {
    const smmuv3::field_row_t& f = row.fields[i];
    const uint64_t v = f.of(value);
    if (!smmuv3::field_printed(f, v, 0)) continue;
    smmuv3::print_field_label(os, f);
    smmuv3::print_field_value(os, f, v);
    os << ' ';
  }
}

// Borrows the ERRFHICR0 row from the group table on each call, so a change to that row changes
// this output, and renaming it there makes this throw.
void template_ERR_irq_CR0_t_traits::printFields(bitfield_print_context_t& context, uint64_t value) {
  print_row_fields(ras_layout_row(false, "ERRFHICR0"), context, value);
}
void template_ERR_irq_CR1_t_traits::printFields(bitfield_print_context_t& context, uint32_t value) {
  print_row_fields(ras_layout_row(false, "ERRFHICR1"), context, value);
}
void template_ERR_irq_CR2_t_traits::printFields(bitfield_print_context_t& context, uint32_t value) {
  print_row_fields(ras_layout_row(false, "ERRFHICR2"), context, value);
}

// Copies the first ERRDEVID field and clears one policy bit in the copy, leaving the shared table
// as it was for other users. The lambda runs once, on first call, and the static keeps the address
// valid for the row that points to it.
const smmuv3::field_row_t& template_ERRDEVID_t_traits::NUM_traits::field() {
  static const smmuv3::field_row_t num = [] {
    smmuv3::field_row_t f = ras_layout_row(false, "ERRDEVID").fields[0];
    f.policies &= ~uint32_t{smmuv3::kPolicyAbbrevAtStart};
    return f;
  }();
  return num;
}

const smmuv3::register_row_t& template_ERRDEVID_t_traits::row() {
  static const smmuv3::register_row_t devid = [] {
    smmuv3::register_row_t r = ras_layout_row(false, "ERRDEVID");
    r.fields = &NUM_traits::field();
    // The pointer refers to a single static object and not an array, so the field count must stay
    // 1.
    r.field_count = 1;
    return r;
  }();
  return devid;
}

void template_ERRDEVID_t_traits::printFields(bitfield_print_context_t& context, uint32_t value) {
  print_row_fields(row(), context, value);
}

// Prints 0x and four zero-padded lowercase digits, so 0x1F comes out as 0x001f. The caller's flags
// and fill are put back afterwards.
std::ostream& printHex16(std::ostream& os, uint16_t value) {
  const std::ios::fmtflags flags = os.flags();
  const char fill = os.fill();
  os << "0x";
  // Replaces all flags instead of adding hex, so a caller's showbase or uppercase cannot alter the
  // digits.
  os.flags(std::ios::hex | std::ios::right);
  os.fill('0');
  os.width(4);
  os << value;
  os.flags(flags);
  os.fill(fill);
  return os;
}

namespace {

// Distance from a register's first byte to its last: a 64-bit register at 0x10 ends at 0x17, a
// 32-bit one at 0x13.
uint64_t span(const smmuv3::register_row_t& r) { return r.width == 32 ? 3 : 7; }

// An entry whose last byte would wrap covers nothing: first 1, last 0.
bool wraps(uint64_t offset, uint64_t span) { return offset > ~uint64_t{0} - span; }

// Every register type of the default map, with the layout that prints it.
template <class... Types>
struct type_list {};

using record_types =
    type_list<template2_ERRnFR_t<int>, template2_ERRnCTLR_t<int>, template2_ERRnSTATUS_t<int>,
              template2_ERRnADDR_t<int>, template2_ERRnMISC0_t<int>, template2_ERRnMISC1_t<int>,
              template2_ERRnMISC2_t<int>, template2_ERRnMISC3_t<int>>;
using group_types =
    type_list<template2_ERRGSR_t<int>, template2_ERRIIDR_t<int>, template2_ERRFHICR0_t<int>,
              template2_ERRFHICR1_t<int>, template2_ERRFHICR2_t<int>, template2_ERRERICR0_t<int>,
              template2_ERRERICR1_t<int>, template2_ERRERICR2_t<int>, template2_ERRCRICR0_t<int>,
              template2_ERRCRICR1_t<int>, template2_ERRCRICR2_t<int>, template2_ERRIRQSR_t<int>,
              template2_ERRDEVAFF_t<int>, template2_ERRDEVARCH_t<int>, template2_ERRDEVID_test_t<int>,
              template2_ERRPIDR4_t<int>, template2_ERRPIDR0_t<int>, template2_ERRPIDR1_t<int>,
              template2_ERRPIDR2_t<int>, template2_ERRPIDR3_t<int>, template2_ERRCIDR0_t<int>,
              template2_ERRCIDR1_t<int>, template2_ERRCIDR2_t<int>, template2_ERRCIDR3_t<int>>;

}  // namespace

// ---- descriptors ----------------------------------------------------------------------------

ras_reg_accessor_t::reg_if::reg_if(ras_reg_accessor_t& owner, const smmuv3::register_row_t& generic,
                                   bool per_record, const smmuv3::register_row_t& layout, ras_group_t g,
                                   uint64_t offset)
    : is_ras_record(per_record),
      relative(g == DEFAULT_GROUP || (offset & RECORD_TEMPLATE_BIT) != 0),
      first_offset(wraps(offset, span(generic)) ? 1 : offset),
      last_offset(wraps(offset, span(generic)) ? 0 : offset + span(generic)),
      accessor(&owner),
      group(g),
      record(per_record && !relative ? static_cast<uint32_t>(offset / 64) : 0xFFFFFFFFu),
      generic_(&generic),
      layout_(&layout) {}

// Fills both name and description but returns the description. Default-group entries return before
// the group configuration is read, so they can be named without modules; the other cases need it
// for the prefix. The result depends on ERRDEVID at the time of the call, and callers here skip
// the call once a name exists.
std::string ras_reg_accessor_t::reg_if::compute_names() {
  description = layout_->description ? layout_->description : "";
  const std::string base = generic_->name;
  if (relative && group == DEFAULT_GROUP) {
    name = "DEFAULT " + base;
    return description;
  }
  auto config = accessor->group_config(group);
  const std::string prefix = config->prefix;
  if (relative) {
    name = "DEFAULT " + prefix + base;
  } else if (!is_ras_record) {
    name = prefix + base;
  } else {
    // Drops the first four characters of the generic name to make room for the record number. With
    // base ERRnSTATUS, record 3 becomes prefix + ERR3STATUS, while a group with a single record
    // omits the number and gives prefix + ERRSTATUS.
    const std::string suffix = base.size() > 4 ? base.substr(4) : std::string();
    const uint32_t records = config->ERRDEVID & 0xFFFF;
    name = prefix + "ERR" + (records == 1 ? std::string() : std::to_string(record)) + suffix;
  }
  return description;
}

// Writes the specific register name, then the text from the first colon onwards, so the generic
// name at the front of the scratch text is replaced by the specific one. The generic name must
// therefore contain no colon.
std::ostream& ras_reg_accessor_t::reg_if::print_value_with(std::ostream& os, const char* generic_name,
                                                         const fields_printer_t& printFields, uint64_t value) {
  if (name.empty()) compute_names();
  os << name;
  if (layout_->width == 32) value &= 0xFFFFFFFFu;
  for (uint16_t i = 0; i < layout_->field_count; ++i) {
    const smmuv3::field_row_t& f = layout_->fields[i];
    if (!f.has_constant) continue;
    // Bits of a constant field are overwritten with the constant, whatever value was passed in.
    // Width 4 at lsb 8 gives mask 0xF00. Width 64 is handled apart because shifting a 64-bit value
    // by 64 is undefined.
    const uint64_t mask = (f.width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << f.width) - 1)) << f.lsb;
    value = (value & ~mask) | ((f.constant << f.lsb) & mask);
  }
  // A fresh stream, so the fields print in decimal whatever the caller's stream is set to.
  std::ostringstream text;
  text << generic_name << ":[ ";
  // Taken after the constants are applied, so the context and the value argument agree. The
  // context points at locals and must not be kept beyond the printFields call.
  const uint32_t value32 = static_cast<uint32_t>(value);
  bitfield_print_context_t context{layout_->width == 32 ? static_cast<const void*>(&value32)
                                                        : static_cast<const void*>(&value),
                                   &text};
  printFields(context, value);
  text << "]";
  const std::string s = text.str();
  const std::size_t colon = s.find(':');
  return os << (colon == std::string::npos ? s : s.substr(colon));
}

std::ostream& ras_reg_accessor_t::reg_if::print_value(std::ostream& os, uint64_t value) {
  const smmuv3::register_row_t& layout = *layout_;
  return print_value_with(
      os, generic_->name,
      [&layout](bitfield_print_context_t& context, uint64_t v) { print_row_fields(layout, context, v); }, value);
}

// Builds a new descriptor from the same generic row and layout. The constructor works out the
// range, relative flag and record number again from the new key, and the name is left to be
// computed for the new group.
void ras_reg_accessor_t::reg_if::clone_to(ras_group_t g, uint64_t offset) {
  accessor->install_register(g, offset,
                             std::make_unique<reg_if>(*accessor, *generic_, is_ras_record, *layout_, g, offset));
}

void ras_reg_accessor_t::reg_if::print_description(std::ostream& os, const std::string& indent) {
  if (name.empty()) compute_names();
  // A descriptor whose range would wrap has first 1 and last 0, which makes this 0, so no width is
  // printed.
  const uint64_t size = last_offset - first_offset + 1;
  os << indent << name << " (" << (size == 4 ? "32 bits" : size == 8 ? "64 bits" : "")
     << (is_ras_record ? " is_ras_record" : "") << ")\n";
  std::string text = description;
  // One trailing newline is removed, since the output adds its own. Remaining newlines are
  // followed by the indent so that continuation lines align with the first.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string shown;
  for (char c : text) {
    shown += c;
    if (c == '\n') shown += indent + "    ";
  }
  os << indent << "    " << shown << "\n";
}

// ---- the accessor -----------------------------------------------------------------------------

namespace {

template <class... Types>
void add_templates(ras_reg_accessor_t& accessor, type_list<Types...>) {
  auto add = [&accessor](auto type) {
    using A = decltype(type);
    // Record types carry the template bit in their key, which separates an offset within a record
    // from the same offset in the group's register frame.
    const uint64_t key = (A::is_ras_record ? RECORD_TEMPLATE_BIT : 0) | A::row().key;
    accessor.install_register(DEFAULT_GROUP, key,
                         std::make_unique<ras_reg_accessor_t::reg_t<A>>(accessor, DEFAULT_GROUP, key));
  };
  (add(Types{}), ...);
}

}  // namespace

// Each descriptor stores a pointer to this accessor, so the accessor must stay at the same address
// for as long as its descriptors are used.
ras_reg_accessor_t::ras_reg_accessor_t() {
  add_templates(*this, group_types{});
  add_templates(*this, record_types{});
}

// Installing over an existing key destroys the old descriptor, and pointers to it obtained from an
// earlier lookup become invalid.
void ras_reg_accessor_t::install_register(ras_group_t group, uint64_t offset, std::unique_ptr<reg_if> descriptor) {
  registers_[{group, offset}] = std::move(descriptor);
}

RAS_module_if& ras_reg_accessor_t::module_at(ras_group_t group) {
  if (!modules_) throw std::logic_error("RAS register accessor used before its modules were set");
  if (group >= modules_->module_count()) throw std::out_of_range("RAS group out of range");
  return modules_->module(group);
}

std::shared_ptr<RAS_error_record_group_t> ras_reg_accessor_t::group_config(ras_group_t group) {
  return module_at(group).error_record_group_for_access();
}

// Finds the entry with the greatest key not above the requested one, then checks that it belongs
// to the same group and that its range covers the offset. An offset in the middle of a register
// therefore matches too: 0x14 finds a 64-bit entry at 0x10.
ras_reg_accessor_t::reg_if* ras_reg_accessor_t::candidate(const key_t& key) {
  auto it = registers_.upper_bound(key);
  if (it == registers_.begin()) return nullptr;
  --it;
  if (it->first.first != key.first) return nullptr;
  reg_if* r = it->second.get();
  return r->first_offset <= key.second && key.second <= r->last_offset ? r : nullptr;
}

// Returns null for a reserved offset. The group's own entries win over templates, so an installed
// override or an earlier clone is found first.
ras_reg_accessor_t::reg_if* ras_reg_accessor_t::find_register(ras_group_t group, uint64_t offset) {
  auto config = group_config(group);
  const uint64_t frame_offset = offset & 0xFFF;
  // Records take 64 bytes each from the start of the frame: with a count of 2, frame offsets below
  // 128 are record space.
  const uint64_t records_end = 64 * uint64_t(config->ERRDEVID & 0xFFFF);
  const bool in_records = frame_offset < records_end;
  const uint64_t record_key = RECORD_TEMPLATE_BIT | (offset & 0x3F);
  if (reg_if* own = candidate({group, offset})) return own;
  // Tried in order of precedence: the group's own record template, the default register at this
  // exact offset, then the default record template. The two record templates apply only inside
  // record space.
  const key_t templates[] = {{group, record_key}, {DEFAULT_GROUP, offset}, {DEFAULT_GROUP, record_key}};
  for (const key_t& k : templates) {
    if (!in_records && (k.second & RECORD_TEMPLATE_BIT)) continue;
    reg_if* t = candidate(k);
    if (!t) continue;
    // In a format 1 group, default registers outside the records are treated as reserved; only
    // entries installed for the group itself are found there.
    if (config->format == 1 && !in_records) return nullptr;
    const uint64_t size = t->last_offset - t->first_offset + 1;
    // Rounds down to the register's start, relying on a power-of-two size. Offset 0x54 matches a
    // 64-bit record template at 0x10, is cloned at 0x50, and the constructor derives record 1 from
    // 0x50 / 64.
    const uint64_t at = offset & ~(size - 1);
    t->clone_to(group, at);
    return registers_.at({group, at}).get();
  }
  return nullptr;
}

bool ras_reg_accessor_t::is_32_bit(ras_group_t group, uint64_t offset) {
  reg_if* r = find_register(group, offset);
  // Reserved offsets count as 32-bit.
  return !r || r->last_offset - r->first_offset + 1 == 4;
}

std::string ras_reg_accessor_t::register_name(ras_group_t group, uint64_t offset) {
  reg_if* r = find_register(group, offset);
  if (!r) return "Reserved";
  if (r->name.empty()) r->compute_names();
  return r->name;
}

std::string ras_reg_accessor_t::register_template_name(ras_group_t group, uint64_t offset) {
  reg_if* r = find_register(group, offset);
  if (!r) return "Reserved";
  // The name is tested rather than the description because a layout may have no description;
  // computing the names sets both.
  if (r->name.empty()) r->compute_names();
  return r->description;
}

void ras_reg_accessor_t::print_value_32(std::ostream& os, ras_group_t group, uint64_t offset, uint32_t value) {
  if (reg_if* r = find_register(group, offset)) {
    r->print_value(os, value);
    return;
  }
  // Reserved locations are reported by their word address, so 0x1006 is shown as 0x1004.
  os << "Reserved@";
  smmuv3::print_hex_with_width(os, offset & ~uint64_t{3}, 16) << ":[";
  smmuv3::print_hex_with_width(os, value, 8) << "]";
}

void ras_reg_accessor_t::print_value_64(std::ostream& os, ras_group_t group, uint64_t offset, uint64_t value) {
  if (reg_if* r = find_register(group, offset)) {
    r->print_value(os, value);
    return;
  }
  os << "Reserved@";
  smmuv3::print_hex_with_width(os, offset & ~uint64_t{3}, 16) << ":[";
  smmuv3::print_hex_with_width(os, value, 16) << "]";
}

// Lists the entries in key order, including clones made by earlier lookups, so the output grows as
// registers are accessed.
std::ostream& ras_reg_accessor_t::print_register_map(std::ostream& os, const std::string& indent) {
  bool first = true, in_templates = false;
  ras_group_t current = 0;
  for (auto& [key, r] : registers_) {
    // The `first` flag is needed because `current` starts at 0, which is also a valid group
    // number; without it group 0 would get no heading.
    if (first || key.first != current) {
      if (key.first == DEFAULT_GROUP) {
        os << indent << "Default group:-\n";
      } else {
        auto config = group_config(key.first);
        os << indent << "Group " << config->name << " (" << key.first << ")\n";
      }
      current = key.first;
      first = false;
      in_templates = false;
    }
    const bool is_template = (key.second & RECORD_TEMPLATE_BIT) != 0;
    if (is_template && !in_templates) os << indent << "    Default RAS record:-\n";
    in_templates = is_template;
    const std::string entry = indent + (is_template ? "        " : "    ");
    os << entry << "@";
    printHex16(os, static_cast<uint16_t>(key.second & 0xFFFF)) << "\n";
    r->print_description(os, entry + "    ");
  }
  return os;
}

// ---- the syndrome summary -----------------------------------------------------------------------

void RAS_error_syndrome_t::print(std::ostream& os) const {
  os << (is_read ? "read-" : "not-a-read-");
  const std::ios::fmtflags flags = os.flags();
  // Setting the whole flag word to dec keeps a caller's hex or showbase from changing the IERR and
  // SERR numbers; the saved flags return at the end.
  os.flags(std::ios::dec);
  std::ostream& line = os;
  line << "IERR:" << IERR << "-SERR:" << SERR;
  if (addr_valid) {
    line << "ERRnADDR" << ":[ ";
    bitfield_print_context_t context{&ADDR, &line};
    template2_ERRnADDR_t<int>::printFields(context, ADDR);
    line << "]";
  }
  if (misc_valid) {
    line << "-MISC:[";
    // The four values are written without a separator; the fixed width of 16 digits lets a reader
    // split them.
    for (uint64_t m : {MISC0, MISC1, MISC2, MISC3}) smmuv3::print_hex_with_width(line, m, 16);
    line << "]";
  }
  os.flags(flags);
}

std::ostream& operator<<(std::ostream& os, const RAS_error_syndrome_t& s) {
  s.print(os);
  return os;
}

}  // namespace ras
