#include "ras/ras_registers.h"

#include <sstream>
#include <stdexcept>

#include "smmuv3/register_access.h"

namespace ras {

const smmuv3::register_table_t& record_layouts() { return smmuv3::ras_record::table(); }
const smmuv3::register_table_t& group_layouts() { return smmuv3::ras_group::table(); }

namespace {

// The fields of a layout, constants forced, each printed entry followed by a space.
void print_fields(std::ostream& os, const smmuv3::register_row_t& layout, uint64_t value) {
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const smmuv3::field_row_t& f = layout.fields[i];
    const uint64_t v = f.has_constant ? f.constant : f.of(value);
    if (!smmuv3::field_printed(f, v, 0)) continue;
    smmuv3::print_field_label(os, f);
    smmuv3::print_field_value(os, f, v);
    os << ' ';
  }
}

uint64_t span(const smmuv3::register_row_t& r) { return r.width == 32 ? 3 : 7; }

}  // namespace

void print_errnaddr_fields(std::ostream& os, uint64_t value) {
  print_fields(os, record_layouts().rows[smmuv3::ras_record::kERRnADDR], value);
}

// ---- descriptors ----------------------------------------------------------------------------

ras_reg_accessor_t::reg_if::reg_if(ras_reg_accessor_t& owner, const smmuv3::register_row_t& generic,
                                   bool per_record, const smmuv3::register_row_t& layout, ras_group_t g,
                                   uint64_t offset)
    : is_ras_record(per_record),
      is_default(g == DEFAULT_GROUP || (offset & RECORD_TEMPLATE_BIT) != 0),
      first_offset(offset),
      last_offset(offset + span(generic)),
      accessor(&owner),
      group(g),
      record(per_record && !is_default ? static_cast<uint32_t>(offset / 64) : 0xFFFFFFFFu),
      generic_(&generic),
      layout_(&layout) {}

void ras_reg_accessor_t::reg_if::describe() {
  description = layout_->description ? layout_->description : "";
  const std::string base = generic_->name;
  if (is_default && group == DEFAULT_GROUP) {
    name = "DEFAULT " + base;
    return;
  }
  auto config = accessor->groupConfig(group);
  const std::string prefix = config->prefix;
  if (is_default) {
    name = "DEFAULT " + prefix + base;
  } else if (!is_ras_record) {
    name = prefix + base;
  } else {
    const std::string suffix = base.size() > 4 ? base.substr(4) : std::string();
    const uint32_t records = config->ERRDEVID & 0xFFFF;
    name = prefix + "ERR" + (records == 1 ? std::string() : std::to_string(record)) + suffix;
  }
}

void ras_reg_accessor_t::reg_if::printValue(std::ostream& os, uint64_t value) {
  if (name.empty()) describe();
  // Fields print in decimal whatever the caller's stream is set to, and its settings stay.
  const std::ios::fmtflags flags = os.flags();
  os.flags(std::ios::dec);
  os << name << ":[ ";
  print_fields(os, *layout_, layout_->width == 32 ? value & 0xFFFFFFFFu : value);
  os << "]";
  os.flags(flags);
}

ras_reg_accessor_t::reg_if& ras_reg_accessor_t::reg_if::instantiate(ras_group_t g, uint64_t offset) {
  auto bound = std::make_unique<reg_if>(*accessor, *generic_, is_ras_record, *layout_, g, offset);
  reg_if& r = *bound;
  accessor->addRegister(g, offset, std::move(bound));
  return r;
}

void ras_reg_accessor_t::reg_if::printDescription(std::ostream& os, const std::string& indent) {
  if (name.empty()) describe();
  const uint64_t size = last_offset - first_offset + 1;
  os << indent << name << " (" << (size == 4 ? "32 bits" : size == 8 ? "64 bits" : "")
     << (is_ras_record ? " is_ras_record" : "") << ")\n";
  std::string text = description;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string shown;
  for (char c : text) {
    shown += c;
    if (c == '\n') shown += indent + "    ";
  }
  os << indent << "    " << shown << "\n";
}

// ---- the accessor -----------------------------------------------------------------------------

ras_reg_accessor_t::ras_reg_accessor_t() {
  const smmuv3::register_table_t& groups = group_layouts();
  for (std::size_t i = 0; i < groups.count; ++i) {
    const smmuv3::register_row_t& r = groups.rows[i];
    registers_[{DEFAULT_GROUP, r.key}] = std::make_unique<reg_if>(*this, r, false, r, DEFAULT_GROUP, r.key);
  }
  const smmuv3::register_table_t& records = record_layouts();
  for (std::size_t i = 0; i < records.count; ++i) {
    const smmuv3::register_row_t& r = records.rows[i];
    const uint64_t key = RECORD_TEMPLATE_BIT | r.key;
    registers_[{DEFAULT_GROUP, key}] = std::make_unique<reg_if>(*this, r, true, r, DEFAULT_GROUP, key);
  }
}

void ras_reg_accessor_t::addRegister(ras_group_t group, uint64_t offset, std::unique_ptr<reg_if> descriptor) {
  registers_[{group, offset}] = std::move(descriptor);
}

RAS_module_if& ras_reg_accessor_t::moduleOfGroup(ras_group_t group) {
  if (!modules_) throw std::logic_error("RAS register accessor used before its modules were set");
  if (group >= modules_->module_count()) throw std::out_of_range("RAS group out of range");
  return modules_->module(group);
}

std::shared_ptr<RAS_error_record_group_t> ras_reg_accessor_t::groupConfig(ras_group_t group) {
  return moduleOfGroup(group).get_group();
}

ras_reg_accessor_t::reg_if* ras_reg_accessor_t::candidate(const key_t& key) {
  auto it = registers_.upper_bound(key);
  if (it == registers_.begin()) return nullptr;
  --it;
  if (it->first.first != key.first) return nullptr;
  reg_if* r = it->second.get();
  return r->first_offset <= key.second && key.second <= r->last_offset ? r : nullptr;
}

ras_reg_accessor_t::reg_if* ras_reg_accessor_t::findRegister(ras_group_t group, uint64_t offset) {
  auto config = groupConfig(group);
  const uint64_t frame_offset = offset & 0xFFF;
  const uint64_t records_end = 64 * uint64_t(config->ERRDEVID & 0xFFFF);
  const bool in_records = frame_offset < records_end;
  const uint64_t record_key = RECORD_TEMPLATE_BIT | (offset & 0x3F);
  if (reg_if* own = candidate({group, offset})) return own;
  const key_t templates[] = {{group, record_key}, {DEFAULT_GROUP, offset}, {DEFAULT_GROUP, record_key}};
  for (const key_t& k : templates) {
    if (!in_records && (k.second & RECORD_TEMPLATE_BIT)) continue;
    reg_if* t = candidate(k);
    if (!t) continue;
    if (config->format == 1 && !in_records) return nullptr;
    const uint64_t size = t->last_offset - t->first_offset + 1;
    return &t->instantiate(group, offset & ~(size - 1));
  }
  return nullptr;
}

bool ras_reg_accessor_t::is32BitRegister(ras_group_t group, uint64_t offset) {
  reg_if* r = findRegister(group, offset);
  return !r || r->last_offset - r->first_offset + 1 == 4;
}

std::string ras_reg_accessor_t::registerName(ras_group_t group, uint64_t offset) {
  reg_if* r = findRegister(group, offset);
  if (!r) return "Reserved";
  if (r->name.empty()) r->describe();
  return r->name;
}

std::string ras_reg_accessor_t::registerDescription(ras_group_t group, uint64_t offset) {
  reg_if* r = findRegister(group, offset);
  if (!r) return "Reserved";
  if (r->name.empty()) r->describe();
  return r->description;
}

std::ostream& ras_reg_accessor_t::printValue32(std::ostream& os, ras_group_t group, uint64_t offset, uint32_t value) {
  if (reg_if* r = findRegister(group, offset)) {
    r->printValue(os, value);
    return os;
  }
  os << "Reserved@";
  smmuv3::print_hex_with_width(os, offset & ~uint64_t{3}, 16) << ":[";
  return smmuv3::print_hex_with_width(os, value, 8) << "]";
}

std::ostream& ras_reg_accessor_t::printValue64(std::ostream& os, ras_group_t group, uint64_t offset, uint64_t value) {
  if (reg_if* r = findRegister(group, offset)) {
    r->printValue(os, value);
    return os;
  }
  os << "Reserved@";
  smmuv3::print_hex_with_width(os, offset & ~uint64_t{3}, 16) << ":[";
  return smmuv3::print_hex_with_width(os, value, 16) << "]";
}

void ras_reg_accessor_t::printRegisterMap(std::ostream& os, const std::string& indent) {
  bool first = true, in_templates = false;
  ras_group_t current = 0;
  for (auto& [key, r] : registers_) {
    if (first || key.first != current) {
      if (key.first == DEFAULT_GROUP) {
        os << indent << "Default group:-\n";
      } else {
        auto config = groupConfig(key.first);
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
    smmuv3::print_hex_with_width(os, key.second & 0xFFFF, 4) << "\n";
    r->printDescription(os, entry + "    ");
  }
}

// ---- the syndrome summary -----------------------------------------------------------------------

void RAS_error_syndrome_t::print(std::ostream& os) const {
  os << (is_read ? "read-" : "not-a-read-");
  const std::ios::fmtflags flags = os.flags();
  os.flags(std::ios::dec);
  std::ostream& line = os;
  line << "IERR:" << IERR << "-SERR:" << SERR;
  if (addr_valid) {
    line << "ERRnADDR:[ ";
    print_errnaddr_fields(line, ADDR);
    line << "]";
  }
  if (misc_valid) {
    line << "-MISC:[";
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
